#pragma once

#include "ssh/approvedhostkey.h"

#include <QString>

struct SftpMkdirResult
{
    bool ok = false;
    bool alreadyExists = false;      // a directory already stood there, or "." was named
    bool existsNotDirectory = false; // something other than a directory stands there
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

// Creates one remote directory (no missing parents) in its own connection.
SftpMkdirResult sftpMakeDirectory(const QString &host, int port, const QString &username,
                                  int usePrivateKey, const QString &secret,
                                  const ApprovedHostKey &approvedHostKey,
                                  const QString &remotePath);
