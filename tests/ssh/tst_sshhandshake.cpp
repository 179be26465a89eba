/*
 * Checks host-key approval, handshake and authentication by calling the connection code against a
 * locally started OpenSSH server and comparing the returned messages, errors and codes as exact
 * text. One shared server and its approved key are set up before the tests and reused, while cases
 * that need their own server configuration start a second server inside the test. The data
 * functions run after that set-up, so their rows can use the shared server's password, key paths
 * and host key. Many tests note the size of the server log before a call and then read only what
 * was added, which shows how far the connection got. Environment variables belong to the whole
 * process, so a value set by one test would be seen by later ones unless it is put back.
 */
#include "sshtesthostkey.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "unansweredstandardinput.h"

#include "config/diagnosticlog.h"
#include "ssh/approvedhostkey.h"
#include "ssh/authtestresult.h"
#include "ssh/handshakeresult.h"
#include "ssh/sshsession.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

// QTest::addColumn() and QFETCH carry values through the Qt meta-type system, so types used as
// test columns have to be declared to it.
Q_DECLARE_METATYPE(ApprovedHostKey)
Q_DECLARE_METATYPE(SshTestServer::HostKeyType)

// Connection set-up, host-key re-verification, the handshake and the
// authentication test, against a real OpenSSH server.
class TestSshHandshake : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain() before it creates the application object, so the environment is in
    // place before the application and the tests start.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void environmentSwitch_data();
    void environmentSwitch();
    void versionText();
    void invalidTargetFailsBeforeConnecting_data();
    void invalidTargetFailsBeforeConnecting();

    void handshakeReportsBannerAndHostKey_data();
    void handshakeReportsBannerAndHostKey();
    void handshakeTimesOutAgainstSilentListener();
    void keyExchangeSwitch();
    void cipherPreference_data();
    void cipherPreference();
    void sshConfigFilesAreIgnored();

    void authentication_data();
    void authentication();
    void partialAuthentication();
    void hostKeyReverification_data();
    void hostKeyReverification();

private:
    // Its log keeps growing from test to test, so checks on it need an offset taken just before
    // the call under test.
    SshTestServer m_server;
    // Reference for the key the shared server presents. The re-verification rows alter copies of
    // it and leave this one unchanged, because later comparisons still rely on it.
    ApprovedHostKey m_approved;
};

// Logging is switched on first, so that the tests produce the log output that cleanupTestCase()
// searches for secrets.
void TestSshHandshake::initTestCase()
{
    DiagnosticLog::setEnabled(true);
    QString reason;
    // A skip in initTestCase() skips the test functions as well, so a machine without a usable
    // server reports a skip and not a row of failures.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(m_server.start({}, &reason), qPrintable(reason));
    // Must follow a successful start, since the key is taken from the running server. Without an
    // approved key the authentication tests would stop at the host-key check.
    m_approved = approveTestServerHostKey(m_server);
    QVERIFY(m_approved.approved);
}

void TestSshHandshake::cleanupTestCase()
{
    // Whatever was logged, no secret may be in it.
    const QStringList leaked = m_server.filesContainingSecrets(TestEnvironment::logDir());
    // The paths of the offending files become the failure text, which shows where to look without
    // printing the secret itself.
    QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char(' '))));
    DiagnosticLog::setEnabled(false);
}

void TestSshHandshake::environmentSwitch_data()
{
    // A separate flag is needed because an unset variable and one set to an empty value are
    // different states, though both must count as off.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unset") << false << QByteArray() << false;
    QTest::newRow("empty") << true << QByteArray("") << false;
    QTest::newRow("1") << true << QByteArray("1") << true;
    QTest::newRow("true") << true << QByteArray("true") << true;
    QTest::newRow("TRUE") << true << QByteArray("TRUE") << true;
    QTest::newRow("yes") << true << QByteArray("yes") << true;
    // Blanks around the word are ignored and letter case does not matter: "  On\t" is read as
    // "on". The "o n" row below shows that a blank inside the word is not removed.
    QTest::newRow("On with blanks") << true << QByteArray("  On\t") << true;
    QTest::newRow("0") << true << QByteArray("0") << false;
    QTest::newRow("off") << true << QByteArray("off") << false;
    QTest::newRow("no") << true << QByteArray("no") << false;
    // Only the listed words count, not anything that looks like a yes: a number other than 1,
    // "enabled" and the short form "y" stay off.
    QTest::newRow("2") << true << QByteArray("2") << false;
    QTest::newRow("enabled") << true << QByteArray("enabled") << false;
    QTest::newRow("y") << true << QByteArray("y") << false;
    QTest::newRow("o n") << true << QByteArray("o n") << false;
}

// Runs each row against both switches, so the two variables are held to the same reading rules.
void TestSshHandshake::environmentSwitch()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    for (const char *name : { "KORVEX_LIBSSH_DEBUG", "KORVEX_DISABLE_WINDOWS_KEX_COMPAT" }) {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
        QCOMPARE(isEnvironmentFlagEnabled(name), enabled);
    }
    // The flag maps to just two verbosity levels, 2 when on and 0 when off.
    QCOMPARE(libsshLogVerbosity(), enabled ? 2 : 0);
    qunsetenv("KORVEX_LIBSSH_DEBUG");
    qunsetenv("KORVEX_DISABLE_WINDOWS_KEX_COMPAT");
    // In a row such as "1" the verbosity was 2 a moment ago and must now be 0. This fails if the
    // variable is read once and remembered, so the lookup has to happen on each call.
    QCOMPARE(libsshLogVerbosity(), 0);
}

void TestSshHandshake::versionText()
{
    // ssh_version(0) asks for no minimum version, so it returns the version text of the library in
    // use and the comparison needs no fixed number.
    QCOMPARE(libsshVersionText(), QString::fromUtf8(ssh_version(0)));
    QVERIFY(libsshVersionText().startsWith(QLatin1String("0.")));
}

void TestSshHandshake::invalidTargetFailsBeforeConnecting_data()
{
    QTest::addColumn<QString>("host"); // empty: the server's
    QTest::addColumn<int>("port");     // 0 in a row with a host: the server's
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("error");
    const QString user = SshTestServer::userName();
    const QString range = QStringLiteral("Invalid SSH port %1: the port must be between 1 and 65535.");
    // The limits are 1 and 65535, and the check has to see the full int. Cut to 16 bits, -1 would
    // become 65535, 65536 would become 0 and 70000 would become 4464, so two of them would pass as
    // valid ports.
    QTest::newRow("port 0") << QString() << 0 << user << range.arg(0);
    QTest::newRow("port -1") << QString() << -1 << user << range.arg(-1);
    QTest::newRow("port 65536") << QString() << 65536 << user << range.arg(65536);
    QTest::newRow("port 70000") << QString() << 70000 << user << range.arg(70000);
    // An empty host column already selects the server's host, so a marker is needed to ask for a
    // host that is really empty.
    QTest::newRow("empty host") << QStringLiteral("<none>") << 22 << user
                                << QStringLiteral("Could not set SSH host option: Invalid argument in ssh_options_set");
    // Errors are compared whole. This one ends after the sentence, while the empty host and empty
    // user rows also expect the detail text from libssh.
    QTest::newRow("host with blanks") << QStringLiteral("bad host!") << 22 << user
                                      << QStringLiteral("Could not set SSH host option.");
    // The port value 1 is swapped for the server's real port in the test, so the empty user is the
    // only thing wrong with this target.
    QTest::newRow("empty user") << QString() << 1 << QString()
                                << QStringLiteral("Could not set SSH user option: Invalid argument in ssh_options_set");
}

// Turns the placeholders of the row into a target, then sends it through both the handshake and
// the authentication entry point, which must report the same error under different messages.
void TestSshHandshake::invalidTargetFailsBeforeConnecting()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, error);
    if (host.isEmpty())
        host = m_server.host();
    else if (host == QLatin1String("<none>"))
        host.clear();
    // Only 1 is replaced. A port of 0 is passed on unchanged, because it is itself one of the
    // invalid values under test.
    if (port == 1)
        port = m_server.port();

    const qint64 logOffset = m_server.settledLogSize();
    const HandshakeResult result = testSshHandshake(host, port, user);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("SSH handshake failed."));
    QCOMPARE(result.error, error);
    QVERIFY(result.serverBanner.isEmpty());

    // The password and the approved key are the right ones, so only the target can be the cause of
    // the failure.
    const AuthTestResult auth =
        testSshAuthentication(host, port, user, false, m_server.password(), QString(), m_approved);
    QVERIFY(!auth.ok);
    QCOMPARE(auth.message, QStringLiteral("SSH connect failed during authentication test."));
    QCOMPARE(auth.error, error);
    QVERIFY(!m_server.logText(logOffset).contains(QLatin1String("Connection from"))); // nothing reached the server
}

void TestSshHandshake::handshakeReportsBannerAndHostKey_data()
{
    QTest::addColumn<SshTestServer::HostKeyType>("keyType");
    QTest::newRow("ed25519") << SshTestServer::HostKeyType::Ed25519;
    QTest::newRow("ecdsa") << SshTestServer::HostKeyType::Ecdsa;
    QTest::newRow("rsa") << SshTestServer::HostKeyType::Rsa;
}

// Each row starts a server with a single host key. The key exchange then has no choice of key
// type, and the reported type and fingerprint can be compared with that one key.
void TestSshHandshake::handshakeReportsBannerAndHostKey()
{
    QFETCH(SshTestServer::HostKeyType, keyType);
    SshTestServer server;
    SshTestServer::Options options;
    options.hostKeys = { keyType };
    QString error;
    QVERIFY2(server.start(options, &error), qPrintable(error));

    const qint64 logOffset = server.settledLogSize();
    const HandshakeResult result = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.message, QStringLiteral("SSH handshake successful. Authentication was not attempted yet."));
    QVERIFY2(result.serverBanner.startsWith(QLatin1String("SSH-2.0-OpenSSH")), qPrintable(result.serverBanner));
    QCOMPARE(result.hostKeyType, SshTestServer::hostKeyTypeName(keyType));
    QCOMPARE(result.hostKeyFingerprint, server.hostKeyFingerprint(keyType));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.libsshErrorCode, 0);
    // No authentication lines in the log confirms that the handshake test stops after the key
    // exchange, as its message says.
    QVERIFY(server.authenticationLogLines(logOffset).isEmpty());
}

// Covers a peer that can be reached but does not speak, where only a time limit can end the call.
void TestSshHandshake::handshakeTimesOutAgainstSilentListener()
{
    SilentTcpListener listener;
    QString error;
    QVERIFY2(listener.listen(&error), qPrintable(error));
    QElapsedTimer timer;
    timer.start();
    const HandshakeResult result = testSshHandshake(QStringLiteral("127.0.0.1"), listener.port(), QStringLiteral("nobody"));
    const qint64 elapsed = timer.elapsed();
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("SSH handshake failed."));
    QVERIFY(!result.error.isEmpty());
    // The range is 9000 ms up to, but not including, 14000 ms. The lower bound rejects a call that
    // fails at once, for example on a refused connection, and the upper one rejects a call that
    // waits on.
    QVERIFY2(elapsed >= 9000 && elapsed < 14000, qPrintable(QString::number(elapsed)));
}

// The server accepts a single key exchange method that the client's fixed list does not offer. The
// same server must therefore refuse the first handshake and accept the second, where the switch
// brings back the default list.
void TestSshHandshake::keyExchangeSwitch()
{
    SshTestServer server;
    SshTestServer::Options options;
    options.extraConfigLines = { QStringLiteral("KexAlgorithms diffie-hellman-group16-sha512") };
    QString error;
    QVERIFY2(server.start(options, &error), qPrintable(error));

    // Cleared explicitly, because the variable may have been set in the environment the test was
    // started from.
    qunsetenv("KORVEX_DISABLE_WINDOWS_KEX_COMPAT");
    const HandshakeResult fixedList = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
    QVERIFY(!fixedList.ok);
    QCOMPARE(fixedList.message, QStringLiteral("SSH handshake failed."));
    QVERIFY2(fixedList.error.contains(QLatin1String("kex"), Qt::CaseInsensitive), qPrintable(fixedList.error));

    // The blanks and capitals are deliberate input: the switch has to follow the same reading
    // rules that environmentSwitch() checks.
    qputenv("KORVEX_DISABLE_WINDOWS_KEX_COMPAT", " TRUE ");
    const HandshakeResult defaultList = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
    // Removed before the check, since a failing QVERIFY2 returns from the function and would leave
    // the switch on for later tests.
    qunsetenv("KORVEX_DISABLE_WINDOWS_KEX_COMPAT");
    QVERIFY2(defaultList.ok, qPrintable(defaultList.error));
}

// In SSH the first cipher on the client's list that the server also supports is chosen. The
// default row therefore shows what the client prefers, and the rows with one cipher show that it
// still offers the others.
void TestSshHandshake::cipherPreference_data()
{
    QTest::addColumn<QString>("serverCiphers"); // empty: the server's default list
    QTest::addColumn<QString>("negotiated");
    QTest::newRow("server default") << QString() << QStringLiteral("aes128-gcm@openssh.com");
    QTest::newRow("aes256-gcm only") << QStringLiteral("aes256-gcm@openssh.com") << QStringLiteral("aes256-gcm@openssh.com");
    QTest::newRow("chacha20 only") << QStringLiteral("chacha20-poly1305@openssh.com")
                                   << QStringLiteral("chacha20-poly1305@openssh.com");
    QTest::newRow("aes128-ctr only") << QStringLiteral("aes128-ctr") << QStringLiteral("aes128-ctr");
}

void TestSshHandshake::cipherPreference()
{
    QFETCH(QString, serverCiphers);
    QFETCH(QString, negotiated);
    SshTestServer server;
    SshTestServer::Options options;
    options.extraConfigLines << QStringLiteral("LogLevel DEBUG1"); // logs the negotiated ciphers
    // Left out when the column is empty, so the server keeps its built-in list.
    if (!serverCiphers.isEmpty())
        options.extraConfigLines << QStringLiteral("Ciphers ") + serverCiphers;
    QString error;
    QVERIFY2(server.start(options, &error), qPrintable(error));
    const HandshakeResult result = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
    QVERIFY2(result.ok, qPrintable(result.error));
    for (const char *direction : { "client->server", "server->client" }) {
        // Gives, for example, "kex: client->server cipher: aes128-ctr ". The blank at the end
        // makes the cipher name match as a whole and not as the start of a longer one. Each
        // direction is negotiated separately, so both are looked for.
        const QString line = QStringLiteral("kex: %1 cipher: %2 ").arg(QLatin1String(direction), negotiated);
        // The server writes its log on its own schedule, so the line may appear only after the
        // handshake has returned. The macro repeats the check until it holds or times out.
        QTRY_VERIFY2(server.logText().contains(line), qPrintable(server.logText()));
    }
}

// Succeeds only if the planted configuration has no effect: /bin/false exits at once, so a
// connection made through it could not reach the server.
void TestSshHandshake::sshConfigFilesAreIgnored()
{
    // A client configuration that would send the connection through a
    // failing proxy; libssh reads "config" from its ssh folder when allowed to.
    QTemporaryDir sshDir;
    QVERIFY(sshDir.isValid());
    QFile config(sshDir.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("Host *\n    ProxyCommand /bin/false\n");
    // Closing writes out the buffered text, so the complete file is on disk before the session is
    // opened.
    config.close();

    SshSession session;
    QString error;
    const QByteArray folder = QFile::encodeName(sshDir.path());
    const SshSession::OpenStatus status =
        session.open(m_server.host(), m_server.port(), SshTestServer::userName(), &error, nullptr, [&] {
            // The option needs a live session handle, so it is set from the callback that open()
            // receives. A failed QCOMPARE here is recorded but returns only from the lambda, and
            // open() carries on.
            QCOMPARE(ssh_options_set(session.handle(), SSH_OPTIONS_SSH_DIR, folder.constData()), SSH_OK);
        });
    QVERIFY2(status == SshSession::OpenStatus::Connected, qPrintable(error));
}

// A return code of 0 means success and 1 a refusal by the server. Rows where the key cannot be
// loaded expect SSH_EOF if there is no file at the path and -1 if the file is there but needs a
// passphrase.
void TestSshHandshake::authentication_data()
{
    QTest::addColumn<bool>("usePrivateKey");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("keyPath"); // "~/" is this test's own home folder
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("authReturnCode");
    QTest::addColumn<QString>("message");

    const QString ed25519 = m_server.clientKeyPath(SshTestServer::ClientKey::Ed25519);
    const QString rsa = m_server.clientKeyPath(SshTestServer::ClientKey::Rsa);
    const QString protectedKey = m_server.clientKeyPath(SshTestServer::ClientKey::Ed25519WithPassphrase);
    // A usable key path is passed along with the password, and the message must still be the
    // password one, so the flag decides the method and not which fields are filled.
    QTest::newRow("password") << false << m_server.password() << ed25519 << true << 0
                              << QStringLiteral("Password authentication successful.");
    QTest::newRow("wrong password") << false << (m_server.password() + QLatin1Char('x')) << QString() << false << 1
                                    << QStringLiteral("Authentication denied by server.");
    // A blank can be part of a password, so it must be sent exactly as given. Key paths are
    // treated differently: the "rsa key, path with blanks" row expects the blanks around the path
    // to be dropped.
    QTest::newRow("password with blanks is not trimmed")
        << false << (QLatin1Char(' ') + m_server.password()) << QString() << false << 1
        << QStringLiteral("Authentication denied by server.");
    QTest::newRow("ed25519 key") << true << QString() << ed25519 << true << 0
                                 << QStringLiteral("Private-key authentication successful.");
    QTest::newRow("rsa key, path with blanks") << true << QString() << (QStringLiteral("  ") + rsa + QLatin1Char(' '))
                                               << true << 0 << QStringLiteral("Private-key authentication successful.");
    QTest::newRow("key in home folder") << true << QString() << QStringLiteral("~/keys/id_test") << true << 0
                                        << QStringLiteral("Private-key authentication successful.");
    // Only a leading "~/" stands for the home folder. "~keys/id_test" is taken as an ordinary
    // relative path, so it ends like the missing file, with SSH_EOF.
    QTest::newRow("tilde without slash is literal")
        << true << QString() << QStringLiteral("~keys/id_test") << false << SSH_EOF
        << QStringLiteral("Could not load private key file.");
    QTest::newRow("passphrase-protected key") << true << QString() << protectedKey << false << -1
                                              << QStringLiteral("Could not load private key file.");
    // PEM and PKCS#8 store encrypted keys in different ways, so each has its own row to show that
    // loading fails without asking for a passphrase.
    QTest::newRow("passphrase-protected PEM key")
        << true << QString() << m_server.clientKeyPath(SshTestServer::ClientKey::RsaPemWithPassphrase) << false << -1
        << QStringLiteral("Could not load private key file.");
    QTest::newRow("passphrase-protected PKCS#8 key")
        << true << QString() << m_server.clientKeyPath(SshTestServer::ClientKey::RsaPkcs8WithPassphrase) << false << -1
        << QStringLiteral("Could not load private key file.");
    QTest::newRow("missing key file") << true << QString() << (ed25519 + QStringLiteral(".missing")) << false << SSH_EOF
                                      << QStringLiteral("Could not load private key file.");
}

// Runs one row with a temporary home folder and an input that gives no answer, then compares the
// result with what the server logged.
void TestSshHandshake::authentication()
{
    QFETCH(bool, usePrivateKey);
    QFETCH(QString, password);
    QFETCH(QString, keyPath);
    QFETCH(bool, ok);
    QFETCH(int, authReturnCode);
    QFETCH(QString, message);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("keys")));
    // Supplies the file behind "~/keys/id_test", so that row can succeed without touching the real
    // home folder.
    QVERIFY(QFile::copy(m_server.clientKeyPath(SshTestServer::ClientKey::Ed25519),
                        home.filePath(QStringLiteral("keys/id_test"))));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());

    const qint64 logOffset = m_server.settledLogSize();
    // Nothing may wait for a passphrase from standard input.
    UnansweredStandardInput input;
    QVERIFY(input.isValid());
    QElapsedTimer timer;
    timer.start();
    const AuthTestResult result = testSshAuthentication(m_server.host(), m_server.port(), SshTestServer::userName(),
                                                        usePrivateKey, password, keyPath, m_approved);
    const qint64 elapsed = timer.elapsed();
    // Put back before the results are compared, because a failing check returns at once and later
    // tests would inherit the temporary folder.
    qputenv("HOME", oldHome);

    QCOMPARE(result.ok, ok);
    QCOMPARE(result.message, message);
    QCOMPARE(result.authReturnCode, authReturnCode);
    // The host key is verified before any credential is used, so these four checks hold even in
    // rows where authentication is refused or the key file cannot be loaded.
    QVERIFY(result.hostKeyChecked);
    QVERIFY(result.hostKeyVerified);
    QCOMPARE(result.hostKeyType, m_approved.keyType);
    QCOMPARE(result.hostKeyFingerprint, m_approved.fingerprint);
    if (ok)
        QVERIFY(result.error.isEmpty());
    // A key that cannot be loaded never reaches the server.
    if (message == QLatin1String("Could not load private key file.")) {
        QVERIFY(m_server.authenticationLogLines(logOffset).isEmpty());
        // The time limit catches a load that sat waiting for a passphrase before it failed.
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
    } else
        QVERIFY(!m_server.authenticationLogLines(logOffset).isEmpty());
}

// The server demands a password and then a public key. Only the password is sent, so it is
// accepted but not sufficient, which is reported as code 2 and not as success.
void TestSshHandshake::partialAuthentication()
{
    SshTestServer server;
    SshTestServer::Options options;
    options.extraConfigLines = { QStringLiteral("AuthenticationMethods password,publickey") };
    QString error;
    QVERIFY2(server.start(options, &error), qPrintable(error));
    // The approval is taken from this server and not from m_approved, because the host key is
    // checked before the password is tried.
    const AuthTestResult result = testSshAuthentication(server.host(), server.port(), SshTestServer::userName(), false,
                                                        server.password(), QString(), approveTestServerHostKey(server));
    QVERIFY(!result.ok);
    QCOMPARE(result.authReturnCode, 2);
    QCOMPARE(result.message, QStringLiteral("Authentication partially successful; additional method required."));
}

// The rows change one approved key in different ways and list the full error text expected from
// the authentication test and from the shell check. The two texts differ in their opening but
// share the same details.
void TestSshHandshake::hostKeyReverification_data()
{
    QTest::addColumn<ApprovedHostKey>("approved");
    QTest::addColumn<QString>("authError");  // empty: authentication goes ahead
    QTest::addColumn<QString>("shellError"); // as the shell worker reports it

    const QString authLead = QStringLiteral(
        "The real authentication connection reported a different SSH host key than the key approved during the "
        "preflight check. Authentication was not attempted.\n");
    const QString shellLead = QStringLiteral(
        "SSH host key verification failed before authentication. Authentication was not attempted.\n\n"
        "The real shell connection reported a different SSH host key than the key approved during the preflight "
        "check.\n\n");
    // The expected values come from the altered key and the current ones from m_approved, which is
    // what the shared server presents. Each arg() call fills the lowest placeholders left, so the
    // order of the calls matters.
    auto mismatch = [&](const ApprovedHostKey &key) {
        return QStringLiteral("Expected host: %1:%2\nExpected key type: %3\nExpected fingerprint: %4\n"
                              "Current key type: %5\nCurrent fingerprint: %6")
            .arg(key.host)
            .arg(key.port)
            .arg(key.keyType, key.fingerprint, m_approved.keyType, m_approved.fingerprint);
    };

    QTest::newRow("same key") << m_approved << QString() << QString();

    ApprovedHostKey otherCase = m_approved;
    // The base64 part of a fingerprint uses letter case to carry data, so a lower-case copy is a
    // different value and must not match.
    otherCase.fingerprint = otherCase.fingerprint.toLower();
    QTest::newRow("fingerprint in other letter case")
        << otherCase << (authLead + mismatch(otherCase)) << (shellLead + mismatch(otherCase));

    ApprovedHostKey otherType = m_approved;
    // The type has to match as well as the fingerprint. The row works only while the shared
    // server's key is not itself of type "ssh-rsa".
    otherType.keyType = QStringLiteral("ssh-rsa");
    QTest::newRow("same fingerprint under another type")
        << otherType << (authLead + mismatch(otherType)) << (shellLead + mismatch(otherType));

    ApprovedHostKey otherFingerprint = m_approved;
    // The host is joined to the port as it stands: with port 22 the text would read "Expected
    // host: ::1:22".
    otherFingerprint.host = QStringLiteral("::1");
    otherFingerprint.fingerprint = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    QTest::newRow("other fingerprint, IPv6 host not bracketed")
        << otherFingerprint << (authLead + mismatch(otherFingerprint)) << (shellLead + mismatch(otherFingerprint));

    ApprovedHostKey trailingBlank = m_approved;
    // Fingerprints are compared without trimming, so even one extra blank counts as a different
    // key.
    trailingBlank.fingerprint += QLatin1Char(' ');
    QTest::newRow("fingerprint with a trailing blank")
        << trailingBlank << (authLead + mismatch(trailingBlank)) << (shellLead + mismatch(trailingBlank));

    const QString none = QString::fromLatin1(kNoApprovedHostKeyText);
    // A default-constructed key stands for no approval at all. Both paths then give the same fixed
    // text, with no lead and no comparison.
    QTest::newRow("no approved key") << ApprovedHostKey() << none << none;
}

// Checks the same approved key on two paths, first through the whole authentication test and then
// through verifyShellHostKey() on a separate session.
void TestSshHandshake::hostKeyReverification()
{
    QFETCH(ApprovedHostKey, approved);
    QFETCH(QString, authError);
    QFETCH(QString, shellError);

    const qint64 logOffset = m_server.settledLogSize();
    const AuthTestResult result = testSshAuthentication(m_server.host(), m_server.port(), SshTestServer::userName(),
                                                        false, m_server.password(), QString(), approved);
    if (authError.isEmpty()) {
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(result.hostKeyChecked);
        QVERIFY(result.hostKeyVerified);
    } else {
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("SSH host key verification failed before authentication."));
        QCOMPARE(result.error, authError);
        // The code stays 0 when authentication was not attempted, the same value as a success.
        // Callers have to look at ok first.
        QCOMPARE(result.authReturnCode, 0);
        QVERIFY(!result.hostKeyVerified);
        // With a different key the check took place and the server's actual key type is reported.
        // With no approved key there is nothing to compare, so the check counts as not done and
        // the type stays empty.
        QCOMPARE(result.hostKeyChecked, approved.approved);
        QCOMPARE(result.hostKeyType, approved.approved ? m_approved.keyType : QString());
        QVERIFY2(m_server.authenticationLogLines(logOffset).isEmpty(),
                 qPrintable(m_server.authenticationLogLines(logOffset).join(QLatin1Char('\n'))));
    }

    SshSession session;
    // The session has to be connected first, because the server's host key is known only after the
    // key exchange.
    QCOMPARE(session.open(m_server.host(), m_server.port(), SshTestServer::userName()),
             SshSession::OpenStatus::Connected);
    // Starts with leftover text so that the matching row, which expects an empty string, proves
    // that a successful check clears the error.
    QString error = QStringLiteral("stale");
    QCOMPARE(verifyShellHostKey(session.handle(), approved, &error), shellError.isEmpty());
    QCOMPARE(error, shellError);
}

// Provides a main() without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSshHandshake)
#include "tst_sshhandshake.moc"
