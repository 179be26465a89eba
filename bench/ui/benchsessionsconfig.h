#pragma once

#include <QString>

// Writes a korvex.json of sessionCount password sessions (ids "session-N",
// 50 groups, one plain-text secret each) at path, creating its folder.
bool writeBenchSessionsConfig(const QString &path, int sessionCount);
