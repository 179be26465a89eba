/*
 * Exercises SshTestServer and SilentTcpListener end to end, with libssh as the client. The tests
 * start a server or listener of their own and connect through connectTo(), which stops short of
 * authentication. They then compare what the client sees, such as a host key, a command's output
 * or a refused login, with what the server object reports. A Session owns its connection, so
 * resetting it or leaving the test body disconnects. A skip in initTestCase() skips the whole
 * class, so the tests do not check for availability again.
 */
#include "sshtestserver.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QtTest>

#include <libssh/libssh.h>

#include <memory>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

namespace {

// unique_ptr does not call its deleter for a null pointer, so the empty Session that connectTo()
// returns on failure never gets here.
struct SessionDeleter
{
    void operator()(ssh_session session) const
    {
        // This order matters, because the handle is invalid after ssh_free(). It also runs for a
        // session whose ssh_connect() failed, when connectTo() drops it.
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;

// Returns a connected session with no user authenticated yet, or an empty one when ssh_connect()
// fails. Callers must check it before using get().
Session connectTo(const QString &host, int port, long timeoutSeconds = 10)
{
    Session session(ssh_new());
    const QByteArray user = SshTestServer::userName().toUtf8();
    const QByteArray hostBytes = host.toUtf8();
    // libssh takes these option values by address and reads the type the option calls for: int for
    // the port and nodelay, long for the timeout, bool for the config switch. Changing a
    // variable's type would make it read the wrong size.
    int nodelay = 1;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, hostBytes.constData());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.constData());
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &nodelay);
    // Otherwise ssh_connect() reads the ssh config files of the user and the system, and the
    // outcome would depend on the machine.
    bool processConfig = false;
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    if (ssh_connect(session.get()) != SSH_OK)
        return Session();
    return session;
}

// Takes the key the server presented during the key exchange, so the session must be connected but
// need not be logged in. The type may be null, and it is left untouched when there is no key.
QString serverFingerprint(ssh_session session, QString *type)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return QString();
    unsigned char *hash = nullptr;
    size_t length = 0;
    ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    // QString copies the characters, so text, hash and key can be freed below.
    const QString fingerprint = QString::fromLatin1(text);
    if (type)
        *type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    ssh_key_free(key);
    return fingerprint;
}

// Runs one command in a channel of its own and returns its standard output. The session must be
// authenticated. A channel that cannot be opened gives an empty string, just like a command that
// prints nothing; killsOneConnection() relies on that.
QString runCommand(ssh_session session, const QByteArray &command)
{
    ssh_channel channel = ssh_channel_new(session);
    QByteArray output;
    if (channel && ssh_channel_open_session(channel) == SSH_OK && ssh_channel_request_exec(channel, command.constData()) == SSH_OK) {
        char buffer[4096];
        int n;
        // The last argument, 0, selects standard output rather than standard error. A result of 0
        // means the end of the output and a negative one an error; both end the loop and keep what
        // was read so far.
        while ((n = ssh_channel_read(channel, buffer, sizeof(buffer), 0)) > 0)
            output.append(buffer, n);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
    }
    if (channel)
        ssh_channel_free(channel);
    return QString::fromUtf8(output);
}

} // namespace

class TestSshTestServer : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain() before it creates the application object, so the environment is in
    // place when that object starts up.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase()
    {
        QString reason;
        if (!SshTestServer::isAvailable(&reason))
            QSKIP(qPrintable(reason));
    }

    void presentsItsHostKeys_data()
    {
        QTest::addColumn<SshTestServer::HostKeyType>("type");
        QTest::newRow("ed25519") << SshTestServer::HostKeyType::Ed25519;
        QTest::newRow("ecdsa") << SshTestServer::HostKeyType::Ecdsa;
        QTest::newRow("rsa") << SshTestServer::HostKeyType::Rsa;
    }

    // With a single host key configured the server has no other to offer, so the client must see
    // the key of this row's type.
    void presentsItsHostKeys()
    {
        QFETCH(SshTestServer::HostKeyType, type);
        SshTestServer server;
        SshTestServer::Options options;
        options.hostKeys = { type };
        QString error;
        QVERIFY2(server.start(options, &error), qPrintable(error));
        QVERIFY(server.port() > 0);
        // Taken before connecting, so that the log checks below start at this connection and leave
        // out what startup wrote.
        const qint64 logStart = server.logSize();
        Session session = connectTo(server.host(), server.port());
        QVERIFY(session);
        QString keyType;
        QCOMPARE(serverFingerprint(session.get(), &keyType), server.hostKeyFingerprint(type));
        QVERIFY(server.hostKeyFingerprint(type).startsWith(QLatin1String("SHA256:")));
        QCOMPARE(keyType, SshTestServer::hostKeyTypeName(type));
        session.reset();
        // The log line may arrive after the client has finished, so this polls for it instead of
        // checking once. No authentication line may follow, as this client never tried to log in.
        QTRY_VERIFY(server.logText(logStart).contains(QLatin1String("Connection from 127.0.0.1")));
        QVERIFY(server.authenticationLogLines(logStart).isEmpty());
    }

    void logsInByPasswordAndEveryKey_data()
    {
        QTest::addColumn<int>("method"); // -1 password, else ClientKey
        QTest::newRow("password") << -1;
        QTest::newRow("ed25519") << int(SshTestServer::ClientKey::Ed25519);
        QTest::newRow("rsa") << int(SshTestServer::ClientKey::Rsa);
        QTest::newRow("passphrase") << int(SshTestServer::ClientKey::Ed25519WithPassphrase);
        QTest::newRow("PEM, passphrase") << int(SshTestServer::ClientKey::RsaPemWithPassphrase);
        QTest::newRow("PKCS#8, passphrase") << int(SshTestServer::ClientKey::RsaPkcs8WithPassphrase);
    }

    // Logs in by the row's method, then proves that the session is usable: pwd must print the
    // user's home, and the scratch directory must lie below it and be writable.
    void logsInByPasswordAndEveryKey()
    {
        QFETCH(int, method);
        SshTestServer server;
        QString error;
        QVERIFY2(server.start({}, &error), qPrintable(error));
        Session session = connectTo(server.host(), server.port());
        QVERIFY(session);
        int rc = SSH_AUTH_ERROR;
        // The key travels as an int so that a negative number can mean the password. This holds as
        // long as no ClientKey value is negative.
        if (method < 0) {
            QVERIFY(!server.password().isEmpty());
            // With a null user name libssh uses the one that connectTo() set as SSH_OPTIONS_USER.
            rc = ssh_userauth_password(session.get(), nullptr, server.password().toUtf8().constData());
        } else {
            const auto key = SshTestServer::ClientKey(method);
            // A key type counts as protected unless it is listed here. A new unprotected ClientKey
            // has to be added, or the test would expect its first import to fail.
            const bool protectedKey = key != SshTestServer::ClientKey::Ed25519 && key != SshTestServer::ClientKey::Rsa;
            const QByteArray passphrase = protectedKey ? server.clientKeyPassphrase().toUtf8() : QByteArray();
            ssh_key privateKey = nullptr;
            QVERIFY(server.clientKeyText(key).contains(QLatin1String("PRIVATE KEY")));
            // Without the passphrase (and a callback that gives none) the key does not load.
            const ssh_auth_callback noPassphrase = [](const char *, char *, size_t, int, int, void *) { return -1; };
            if (!passphrase.isEmpty())
                QVERIFY(ssh_pki_import_privkey_base64(server.clientKeyText(key).toUtf8().constData(), nullptr,
                                                      noPassphrase, nullptr, &privateKey) != SSH_OK);
            QCOMPARE(ssh_pki_import_privkey_base64(server.clientKeyText(key).toUtf8().constData(),
                                                   passphrase.isEmpty() ? nullptr : passphrase.constData(),
                                                   nullptr, nullptr, &privateKey), SSH_OK);
            rc = ssh_userauth_publickey(session.get(), nullptr, privateKey);
            ssh_key_free(privateKey);
        }
        QCOMPARE(rc, int(SSH_AUTH_SUCCESS));
        QCOMPARE(runCommand(session.get(), "pwd").trimmed(), server.userHome());
        const QString scratch = server.remoteScratchDir();
        // The slash stops a sibling from passing: /home/ab begins with /home/a but does not lie
        // inside it.
        QVERIFY(scratch.startsWith(server.userHome() + QLatin1Char('/')));
        // The echo runs only when both tests succeed; otherwise the output is empty and the
        // comparison fails.
        QCOMPARE(runCommand(session.get(), "test -d '" + scratch.toUtf8() + "' && test -w '" + scratch.toUtf8() + "' && echo ok").trimmed(),
                 QStringLiteral("ok"));
        QVERIFY(!server.authenticationLogLines().isEmpty());
    }

    // Proves a config line by its effect: the right password must be refused. Start and connection
    // must still succeed, so a server that fails to come up cannot pass for a refused login.
    void extraConfigLinesApply()
    {
        SshTestServer server;
        SshTestServer::Options options;
        options.extraConfigLines << QStringLiteral("PasswordAuthentication no");
        QString error;
        QVERIFY2(server.start(options, &error), qPrintable(error));
        Session session = connectTo(server.host(), server.port());
        QVERIFY(session);
        QVERIFY(ssh_userauth_password(session.get(), nullptr, server.password().toUtf8().constData()) != SSH_AUTH_SUCCESS);
    }

    // Covers two changes behind one address: a new key of the same type, then a key of another
    // type. The port saved from the first start is used for both later connections.
    void restartsOnTheSamePortWithOtherKeys()
    {
        SshTestServer server;
        SshTestServer::Options options;
        options.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
        QString error;
        QVERIFY2(server.start(options, &error), qPrintable(error));
        const int port = server.port();
        const QString before = server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519);

        QVERIFY2(server.replaceHostKey(SshTestServer::HostKeyType::Ed25519, &error), qPrintable(error));
        QVERIFY2(server.restart(options, &error), qPrintable(error));
        QCOMPARE(server.port(), port);
        const QString after = server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519);
        QVERIFY(after != before);
        Session session = connectTo(server.host(), port);
        QVERIFY(session);
        QCOMPARE(serverFingerprint(session.get(), nullptr), after);
        session.reset();

        options.hostKeys = { SshTestServer::HostKeyType::Ecdsa };
        QVERIFY2(server.restart(options, &error), qPrintable(error));
        session = connectTo(server.host(), port);
        QVERIFY(session);
        QString type;
        QCOMPARE(serverFingerprint(session.get(), &type), server.hostKeyFingerprint(SshTestServer::HostKeyType::Ecdsa));
        QCOMPARE(type, QStringLiteral("ecdsa-sha2-nistp256"));
    }

    // Logs in two clients and kills the process serving one of them; the other must keep working.
    void killsOneConnection()
    {
        SshTestServer server;
        QString error;
        QVERIFY2(server.start({}, &error), qPrintable(error));
        Session kept = connectTo(server.host(), server.port());
        Session killed = connectTo(server.host(), server.port());
        QVERIFY(kept && killed);
        QCOMPARE(ssh_userauth_password(kept.get(), nullptr, server.password().toUtf8().constData()), int(SSH_AUTH_SUCCESS));
        QCOMPARE(ssh_userauth_password(killed.get(), nullptr, server.password().toUtf8().constData()), int(SSH_AUTH_SUCCESS));

        // The client's local port identifies its connection on the server side. It is stored in
        // network byte order, hence ntohs(): port 50000 is 0xC350, which a little-endian machine
        // would otherwise read as 0x50C3, or 20675.
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        QCOMPARE(getsockname(ssh_get_fd(killed.get()), reinterpret_cast<sockaddr *>(&address), &length), 0);
        const qint64 pid = server.connectionPidForClientPort(ntohs(address.sin_port));
        QVERIFY(pid > 0);
        QVERIFY(server.connectionPids().contains(pid));
        QVERIFY(server.killConnection(pid));
        // No channel can be opened on the dead connection, so the output is empty. The same
        // command on the other session shows that the command itself does print something.
        QVERIFY(runCommand(killed.get(), "echo alive").isEmpty());
        QCOMPARE(runCommand(kept.get(), "echo alive").trimmed(), QStringLiteral("alive"));
    }

    void silentListenerTimesOut()
    {
        SilentTcpListener listener;
        QString error;
        QVERIFY2(listener.listen(&error), qPrintable(error));
        QElapsedTimer timer;
        timer.start();
        Session session = connectTo(QStringLiteral("127.0.0.1"), listener.port(), 1);
        QVERIFY(!session);
        // The slack below the one-second timeout allows for coarse timers, while an immediate
        // refusal would still fail here. The accepted count then shows that the client did reach
        // the listener, and only once.
        QVERIFY(timer.elapsed() >= 900);
        QCOMPARE(listener.acceptedCount(), 1);
    }

    // The pid and port are read first, because the server object is destroyed before they are
    // checked.
    void stopsByItsOwnPid()
    {
        auto server = std::make_unique<SshTestServer>();
        QString error;
        QVERIFY2(server->start({}, &error), qPrintable(error));
        const qint64 pid = server->pid();
        const int port = server->port();
        server.reset();
        // Signal 0 delivers nothing and only asks whether the process exists. One that has exited
        // but was not reaped still counts as existing, so it must be fully gone when reset()
        // returns.
        QVERIFY(kill(pid_t(pid), 0) != 0);
        QVERIFY(!connectTo(QStringLiteral("127.0.0.1"), port, 2));
    }
};

// Runs on QCoreApplication, so no display is needed. The class is declared in this .cpp, so its
// moc file has to be included below.
QTEST_GUILESS_MAIN(TestSshTestServer)
#include "tst_sshtestserver.moc"
