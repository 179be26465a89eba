#pragma once

#include <QString>

class QTemporaryDir;

// Points the configuration, log and home folders into root and picks the
// offscreen platform unless one is set; call before the application exists.
void useBenchFolders(const QTemporaryDir &root);
// The application names that place the configuration folder, as main() sets them.
void nameBenchApplication();

// Writes a korvex.json of sessionCount password sessions (ids "session-N",
// 50 groups, one plain-text secret each) at path, creating its folder.
bool writeBenchSessionsConfig(const QString &path, int sessionCount);
