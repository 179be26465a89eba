/*
 * Builds the records and server-side files that login tests need, taking host, port, user and keys
 * from the running SshTestServer. The file helpers work directly on the local file system, since
 * the server runs on the same machine, and then hand ownership to the login user. That change of
 * owner needs root and an existing account.
 */
#include "sshtestfixtures.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

SessionRecord testServerSession(const SshTestServer &server, const QString &name)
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

ApprovedHostKey testServerHostKey(const SshTestServer &server, SshTestServer::HostKeyType type)
{
    ApprovedHostKey key;
    key.approved = true;
    key.host = server.host();
    key.port = server.port();
    key.keyType = SshTestServer::hostKeyTypeName(type);
    key.fingerprint = server.hostKeyFingerprint(type);
    key.decision = QStringLiteral("Trusted");
    return key;
}

bool chownToLoginUser(const QString &path)
{
    // getpwnam gives null while the account does not exist, and the result is then false.
    const passwd *account = getpwnam(SshTestServer::userName().toUtf8().constData());
    return account && ::lchown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

bool writeRemoteTestFile(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing flushes the content before owner and mode are changed by path.
    file.close();
    // The owner first: a change of owner clears set-uid.
    return chownToLoginUser(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool makeRemoteTestDir(const QString &path)
{
    return QDir().mkpath(path) && chownToLoginUser(path);
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; 0 means that
// failed.
int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString testServerTarget(const SshTestServer &server, int port)
{
    // Port 0 stands for the server's own port.
    return SshTestServer::userName() + QLatin1Char('@') + server.host() + QLatin1Char(':')
           + QString::number(port ? port : server.port());
}
