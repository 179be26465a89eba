#include "sshtestfixtures.h"

#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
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

namespace {

bool chownRawToLoginUser(const QByteArray &path)
{
    const passwd *account = getpwnam(SshTestServer::userName().toUtf8().constData());
    return account && ::lchown(path.constData(), account->pw_uid, account->pw_gid) == 0;
}

} // namespace

bool chownToLoginUser(const QString &path)
{
    return chownRawToLoginUser(QFile::encodeName(path));
}

bool writeRemoteTestFile(const QString &path, const QByteArray &content, mode_t mode)
{
    return writeRemoteTestFileRaw(QFile::encodeName(path), content, mode);
}

bool writeRemoteTestFileRaw(const QByteArray &path, const QByteArray &content, mode_t mode)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    if (::close(fd) != 0 || !written)
        return false;
    // The owner first: a change of owner clears set-uid.
    return chownRawToLoginUser(path) && ::chmod(path.constData(), mode) == 0;
}

bool makeRemoteTestDir(const QString &path)
{
    return QDir().mkpath(path) && chownToLoginUser(path);
}

bool makeRemoteTestDirRaw(const QByteArray &path, mode_t mode)
{
    return ::mkdir(path.constData(), mode) == 0 && chownRawToLoginUser(path)
           && ::chmod(path.constData(), mode) == 0;
}

bool makeTestFolderPair(const SshTestServer &server, QString *remote, QString *local)
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction())
                         + QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
    *remote = server.remoteScratchDir() + QLatin1Char('/') + name;
    *local = TestEnvironment::scratchDir() + QLatin1Char('/') + name;
    return QDir(*remote).removeRecursively() && makeRemoteTestDir(*remote) && QDir(*local).removeRecursively()
           && QDir().mkpath(*local);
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
