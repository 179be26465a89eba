#pragma once

#include "ssh/approvedhostkey.h"
#include "ssh/sftplistingresult.h"
#include "ssh/sftpprogresscallback.h"

#include <QString>

struct SftpUploadResult
{
    bool ok = false;
    bool cancelled = false;
    bool remoteExists = false;      // the target existed before the transfer
    bool remoteIsDirectory = false; // and is a directory
    quint64 remoteSize = 0;
    QString remoteModified;
    QString message;
    QString error;
    int libsshErrorCode = 0;
    int authReturnCode = 0;
    int sftpErrorCode = 0;
    bool hostKeyChecked = false;
    bool hostKeyVerified = false;
    QString hostKeyType;
    QString hostKeyFingerprint;
    QString localPath; // as given, cleaned; empty when blank
    QString localLink; // set when localPath is a symbolic link; nothing was sent
    QString remotePath;
    quint64 bytesTransferred = 0;
    quint64 totalBytes = 0;
};

// Copies one local regular file to remotePath; a symbolic link there is
// refused (localLink), never followed. An existing remote file is
// replaced only with allowOverwrite; a failed or cancelled upload may leave a
// partial remote file.
SftpUploadResult sftpUploadFile(const QString &host, int port, const QString &username,
                                int usePrivateKey, const QString &secret,
                                const ApprovedHostKey &approvedHostKey, const QString &localPath,
                                const QString &remotePath, bool allowOverwrite,
                                SftpProgressCallback progress);
