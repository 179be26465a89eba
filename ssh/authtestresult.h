#pragma once

#include "ssh/approvedhostkey.h"

#include <QString>

// Outcome of testSshAuthentication.
struct AuthTestResult
{
    bool ok = false;
    QString message;
    QString error;
    int libsshErrorCode = 0;
    int authReturnCode = 0;
    bool hostKeyChecked = false;
    bool hostKeyVerified = false;
    QString hostKeyType;
    QString hostKeyFingerprint;
};

// Connects, re-verifies the approved host key and tries one password or
// private-key authentication, then disconnects. With usePrivateKey only
// privateKeyPath is used (a leading "~/" means the home folder), otherwise
// only password. Blocks the calling thread.
AuthTestResult testSshAuthentication(const QString &host, int port, const QString &username,
                                     bool usePrivateKey, const QString &password,
                                     const QString &privateKeyPath,
                                     const ApprovedHostKey &approvedHostKey);

// The same test with the private key imported from its text in memory (a
// saved session's key): no key file is written or read.
AuthTestResult testSshAuthenticationWithKeyText(const QString &host, int port,
                                                const QString &username,
                                                const QString &privateKeyText,
                                                const ApprovedHostKey &approvedHostKey);
