#pragma once

#include "ssh/approvedhostkey.h"
#include "ssh/sftpprogresscallback.h"

#include <QString>

struct SftpDownloadResult
{
    bool ok = false;
    bool cancelled = false;
    QString message;
    QString error;
    int libsshErrorCode = 0;
    int authReturnCode = 0;
    int sftpErrorCode = 0;
    bool hostKeyChecked = false;
    bool hostKeyVerified = false;
    QString hostKeyType;
    QString hostKeyFingerprint;
    QString remotePath;
    QString localPath; // as given, cleaned; empty when blank
    QString localLink; // a symbolic link found on the way to localPath; nothing was written
    quint64 bytesTransferred = 0;
    quint64 totalBytes = 0;
};

// Copies one remote file to localPath through an atomic save: an existing
// local file changes only when the whole download succeeded, and a symbolic
// link at localPath is then replaced, never written through. localPath lies
// below chosenFolder (by default its own folder), which is opened by path;
// every folder between them is opened through the one above it, and a link
// among them refuses the download (localLink).
SftpDownloadResult sftpDownloadFile(const QString &host, int port, const QString &username,
                                    int usePrivateKey, const QString &secret,
                                    const ApprovedHostKey &approvedHostKey,
                                    const QString &remotePath, const QString &localPath,
                                    SftpProgressCallback progress, const QString &chosenFolder = QString());
