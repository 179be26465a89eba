#pragma once

#include <QString>
#include <QStringList>

// Whether the active configuration file can be used at all.
struct ConfigHealth
{
    bool exists = false;
    bool readable = false;
    bool jsonValid = false;
    bool rootIsObject = false;
    bool hasProblem = false;
    QString title;
    QString details;
    QString configFilePath;
    QString configDirectory;
    // File names (no folder), newest first.
    QStringList backupFiles;
};
