#pragma once

#include <QString>

// The local file-name rules a remote entry name is checked against.
enum class LocalPathPlatform { Posix, Windows };

// The rules of the machine Korvex runs on.
LocalPathPlatform currentLocalPathPlatform();

// Turns a name that came from the server into a path inside folder. The name
// must be one plain entry name for the platform (never empty, ".", "..", a
// separator or NUL; on Windows no reserved character, device name or trailing
// dot or space), and the joined, cleaned path must stay inside folder. On
// success *path is that cleaned path; on refusal *path is left alone.
bool localTargetPath(const QString &folder, const QString &name, LocalPathPlatform platform, QString *path);
