/*
 * Takes key type and fingerprint from a handshake with the running server, so the approval
 * reflects what a client sees rather than the key files.
 */
#include "sshtesthostkey.h"

#include "ssh/handshakeresult.h"

ApprovedHostKey approveTestServerHostKey(const SshTestServer &server)
{
    const HandshakeResult handshake = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
    ApprovedHostKey key;
    key.approved = handshake.ok;
    key.host = server.host();
    key.port = server.port();
    key.keyType = handshake.hostKeyType;
    key.fingerprint = handshake.hostKeyFingerprint;
    key.decision = QStringLiteral("Trusted");
    return key;
}
