#pragma once

#include "ssh/approvedhostkey.h"

#include <QString>

struct SftpDeleteResult
{
    bool ok = false;
    bool isDirectory = false;           // the target was a directory
    bool directoryDeleteFailed = false; // removing that directory failed
    QString message;
    QString error;
    int libsshErrorCode = 0;
    int authReturnCode = 0;
    int sftpErrorCode = 0;
    bool hostKeyChecked = false;
    bool hostKeyVerified = false;
    QString hostKeyType;
    QString hostKeyFingerprint;
    QString path;
};

// Removes one remote file, symbolic link (never its target) or empty
// directory in its own connection.
SftpDeleteResult sftpDeleteRemotePath(const QString &host, int port, const QString &username,
                                      int usePrivateKey, const QString &secret,
                                      const ApprovedHostKey &approvedHostKey,
                                      const QString &remotePath);
