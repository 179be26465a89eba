#pragma once

#include <QString>

// Outcome of testSshHandshake.
struct HandshakeResult
{
    bool ok = false;
    QString message;
    QString serverBanner;
    QString hostKeyType;
    QString hostKeyFingerprint;
    QString error;
    int libsshErrorCode = 0;
};

// Connects without authenticating and reports the server banner, host-key
// type and SHA256 fingerprint. Blocks the calling thread.
HandshakeResult testSshHandshake(const QString &host, int port, const QString &username);
