#pragma once

// Small helpers shared by the configuration tests: real files in the test's
// private folders, and a file-size limit that makes writes come up short.

#include "testfiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace ConfigFixture {

constexpr QFile::Permissions ownerReadWrite = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

// Whole-file writes and reads and the file-size limit, shared with the other suites.
using TestFiles::FileSizeLimit;
using TestFiles::folderEntries;
using TestFiles::readFile;
using TestFiles::writeFile;

// Sets the modification time, so backup order does not depend on timing.
inline bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Occupies prefix + stamp for every UTC millisecond of the coming window, so
// a name taken "within the same millisecond" is certain, not a race.
inline bool occupyStamps(const QString &folder, const QString &prefix, int milliseconds = 3000)
{
    QDir().mkpath(folder);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < milliseconds; ++i) {
        const QString name = prefix + start.addMSecs(i).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// A valid configuration object large enough to cross a small size limit.
inline QByteArray largeConfig(int sessions = 400)
{
    QByteArray bytes = "{\"sessions\": [";
    for (int i = 0; i < sessions; ++i) {
        if (i)
            bytes += ',';
        bytes += "{\"id\": \"s" + QByteArray::number(i) + "\", \"name\": \"Session " + QByteArray::number(i)
            + "\", \"host\": \"host.example.org\", \"username\": \"admin\"}";
    }
    return bytes + "]}\n";
}

} // namespace ConfigFixture
