#pragma once

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// What the suites that log in to the test server share: sessions, approved
// host keys and files placed on the server side as the login user's own.

// A password session on the test server (id: the name in lower case).
SessionRecord testServerSession(const SshTestServer &server, const QString &name);

// The target text the session flows show: user@host:port (the server's
// own port unless another is given).
QString testServerTarget(const SshTestServer &server, int port = 0);

// The server's key of that type as the trust step would approve it.
ApprovedHostKey testServerHostKey(const SshTestServer &server,
                                  SshTestServer::HostKeyType type = SshTestServer::HostKeyType::Ed25519);

// The key a connect-only handshake sees: approveTestServerHostKey in
// sshtesthostkey.h.

// Gives the path (not following a link) to the login user.
bool chownToLoginUser(const QString &path);

// Writes a file at an absolute server-side path, owned by the login user
// with that mode.
bool writeRemoteTestFile(const QString &path, const QByteArray &content, mode_t mode = 0644);

// Makes a folder (and its parents) owned by the login user.
bool makeRemoteTestDir(const QString &path);

// The same at a path given as raw bytes, for names that are not valid
// UTF-8; the folder's parent must exist.
bool writeRemoteTestFileRaw(const QByteArray &path, const QByteArray &content, mode_t mode = 0644);
bool makeRemoteTestDirRaw(const QByteArray &path, mode_t mode = 0755);

// Fresh, empty folders named after the running test function and data row:
// *remote in the server's scratch folder (owned by the login user), *local in
// this process's scratch folder.
bool makeTestFolderPair(const SshTestServer &server, QString *remote, QString *local);

// A loopback port that nothing listens on (bound, read, released): a
// connection to it is refused at once.
int closedLoopbackPort();
