#pragma once

#include "ssh/localfolderhandle.h"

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

// The first symbolic link on the way from folder down to path: a folder
// between them or path itself, a dangling link included. folder itself is
// not looked at (the user chose it); without folder, or for a path outside
// it, only path itself is. True when one is found, its path in *link.
bool findLocalSymlink(const QString &folder, const QString &path, QString *link);

// The refusal text (localLinkRefusalText) for a local target of that kind at
// path below folder when findLocalSymlink finds a link there; empty when
// there is none.
QString localSymlinkRefusal(const QString &folder, const QString &path, LocalTargetKind kind);
