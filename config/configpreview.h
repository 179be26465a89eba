/*
 * Carries the findings about one configuration file as plain data, without any logic of its own.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a configuration file holds, inspected before an export or import.
struct ConfigPreview
{
    // The flags start false and the counts at zero, so an unfilled value does not pass for a
    // usable file.
    bool exists = false;
    bool readable = false;
    bool jsonValid = false;
    bool rootIsObject = false;
    bool hasError = false;
    QString error;
    QString path;
    qint64 fileSize = 0;
    int sessionCount = 0;
    int knownHostCount = 0;
    int knownHostKeyCount = 0;
    QString secretsMode;
    int secretCount = 0;
    int passwordSecretCount = 0;
    int privateKeySecretCount = 0;
    bool hasPlaintextSecrets = false;
    bool hasSettings = false;
    bool hasMetadata = false;
    QString configVersion;
    QStringList warnings;
};
