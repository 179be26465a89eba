#pragma once

#include "ssh/approvedhostkey.h"

#include <QList>
#include <QString>

// One remote directory entry with display-ready texts.
struct SftpListingEntry
{
    QString name;
    QString type; // "file", "directory", "symlink", "special" or "unknown"
    quint64 size = 0;
    QString modified;    // local "yyyy-MM-ddTHH:mm:ss" or "(unknown)"
    QString permissions; // "0" + four octal digits, or "(unknown)"
    // False when the raw name bytes are not valid UTF-8: name then holds
    // U+FFFD in their place and, sent back, would name another entry or none.
    bool nameIsUtf8 = true;
};

struct SftpListingResult
{
    SftpListingResult() = default;

    bool ok = false;
    QString message;
    QString error;
    int libsshErrorCode = 0;
    int authReturnCode = 0;
    int sftpErrorCode = 0;
    bool hostKeyChecked = false;
    bool hostKeyVerified = false;
    QString hostKeyType;
    QString hostKeyFingerprint;
    QString path; // the listed path; "." when the request was blank
    QList<SftpListingEntry> entries; // in the server's order
};

// Lists one remote directory in its own SSH/SFTP connection.
SftpListingResult sftpListDirectory(const QString &host, int port, const QString &username,
                                    int usePrivateKey, const QString &secret,
                                    const ApprovedHostKey &approvedHostKey,
                                    const QString &remotePath);

// SFTP file type number to "file", "directory", "symlink", "special" or "unknown".
QString sftpEntryTypeName(int type);

// Seconds since the epoch as local "yyyy-MM-ddTHH:mm:ss"; "(unknown)" for 0.
QString remoteModifiedTimeText(quint32 seconds);

// Permission bits as "0" + four octal digits; "(unknown)" for 0.
QString remotePermissionsText(quint32 permissions);
