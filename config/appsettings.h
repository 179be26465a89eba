/*
 * Holds the user's settings, each starting at the value used when the configuration file gives
 * none.
 */
#pragma once

#include <QString>

struct AppSettings
{
    QString fontFamily = QStringLiteral("monospace");
    int fontSize = 14;
    QString appTheme = QStringLiteral("system");
    bool showQuickToolbar = false;
    bool loggingEnabled = false;
    bool backupsEnabled = true;
    int maxBackups = 10;
    QString doubleClickAction = QStringLiteral("open_terminal");
};
