#pragma once

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"

// A password session on the test server and its approved Ed25519 host key,
// the one key type the terminal tests start the server with.
inline SessionRecord testServerSession(const SshTestServer &server, const QString &name)
{
    SessionRecord session;
    session.id = name.toLower();
    session.name = name;
    session.host = server.host();
    session.port = server.port();
    session.username = SshTestServer::userName();
    session.authType = AuthType::Password;
    return session;
}

inline ApprovedHostKey testServerHostKey(const SshTestServer &server)
{
    ApprovedHostKey key;
    key.approved = true;
    key.host = server.host();
    key.port = server.port();
    key.keyType = SshTestServer::hostKeyTypeName(SshTestServer::HostKeyType::Ed25519);
    key.fingerprint = server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519);
    return key;
}
