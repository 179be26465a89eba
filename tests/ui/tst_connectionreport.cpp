/*
 * Checks the exact wording of the connection report, block by block, including the blank lines
 * that separate the blocks. The report functions already run while blocks_data builds its rows,
 * and blocks() merely compares the two finished strings. A last test puts a report into a tab and
 * confirms that it is shown as plain text.
 */
#include "testenvironment.h"
#include "ui/connectionpreflight.h"

#include <QFontDatabase>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

namespace {
// The name contains tags to show that it passes into the report unchanged. keyRef holds "unused"
// so that a password session picking the wrong reference would show up in the text. The
// authentication type is left at its default, which the rows expect to be password.
SessionRecord passwordSession(const QString &group)
{
    SessionRecord s;
    s.id = QStringLiteral("web-1");
    s.name = QStringLiteral("Web <b>1</b>");
    s.group = group;
    s.host = QStringLiteral("web.example");
    s.port = 2200;
    s.username = QStringLiteral("deploy");
    s.secretRef = QStringLiteral("secret-web-1-password");
    s.keyRef = QStringLiteral("unused");
    return s;
}

// Builds the expected block around the two parts that vary. authLines must end with a newline,
// because the secret line is appended directly to it.
QString sessionBlockWith(const QString &groupLine, const QString &authLines)
{
    return "Session: Web <b>1</b>\nSession id: web-1\nGroup: " + groupLine
           + "\n\nHost: web.example\nPort: 2200\nUsername: deploy\n" + authLines + "Secret value: hidden\n";
}
} // namespace

class TestConnectionReport : public QObject
{
    Q_OBJECT
public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void blocks_data();
    void blocks();
    void reportTabShowsPlainText();
};

void TestConnectionReport::blocks_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    const QString passwordAuth = "Auth type: Password\nSecret ref: secret-web-1-password\n";
    // An empty group and a group of blanks both print "(none)", while " Ops " keeps its blanks:
    // trimming decides whether there is a group, but does not change what is printed.
    QTest::newRow("session, empty group") << reportSessionBlock(passwordSession(""), "Secret value: hidden")
                                          << sessionBlockWith("(none)", passwordAuth);
    QTest::newRow("session, group of blanks")
        << reportSessionBlock(passwordSession("   "), "Secret value: hidden") << sessionBlockWith("(none)", passwordAuth);
    QTest::newRow("session, group kept untrimmed")
        << reportSessionBlock(passwordSession(" Ops "), "Secret value: hidden") << sessionBlockWith(" Ops ", passwordAuth);
    SessionRecord keySession = passwordSession("Ops");
    keySession.authType = AuthType::PrivateKey;
    keySession.keyRef = QStringLiteral("secret-web-1-key");
    QTest::newRow("session, private key uses the key reference")
        << reportSessionBlock(keySession, "Secret value: hidden")
        << sessionBlockWith("Ops", "Auth type: Private key\nSecret ref: secret-web-1-key\n");

    // One object is reused for three rows. That works because each row stores the finished text,
    // so later changes to the object cannot reach it.
    SessionSecretLoad secret;
    secret.status = SessionSecretLoad::Status::LoadFailed;
    secret.message = QStringLiteral("Secret not found: x");
    QTest::newRow("secret, load failed") << reportSecretLoadBlock(secret)
                                         << "Secret load result:\nStatus: FAILED\nMessage: Secret not found: x\n\n";
    // The message from the previous row is still set, but for a mismatch the text is built from
    // the two type names instead.
    secret.status = SessionSecretLoad::Status::TypeMismatch;
    secret.expectedType = QStringLiteral("password");
    secret.type = QStringLiteral("private_key");
    QTest::newRow("secret, type differs")
        << reportSecretLoadBlock(secret)
        << "Secret load result:\nStatus: FAILED\nMessage: Secret type mismatch. Expected password, got private_key.\n\n";
    // The old message and type names are still set here too; a loaded secret has to ignore them
    // and print the fixed success text.
    secret.status = SessionSecretLoad::Status::Loaded;
    QTest::newRow("secret, loaded")
        << reportSecretLoadBlock(secret)
        << "Secret load result:\nStatus: SUCCESS\nMessage: Plaintext secret loaded from korvex.json. Value is hidden.\n\n";

    HandshakeResult ok;
    ok.ok = true;
    ok.message = QStringLiteral("SSH handshake successful. Authentication was not attempted yet.");
    ok.serverBanner = QStringLiteral("SSH-2.0-OpenSSH_9.2p1");
    ok.hostKeyType = QStringLiteral("ssh-ed25519");
    ok.hostKeyFingerprint = QStringLiteral("SHA256:abc");
    // ok stays at its default, false. The error code and error line appear only for this failed
    // result, and the banner and key lines only for the successful one.
    HandshakeResult failed;
    failed.message = QStringLiteral("SSH handshake failed.");
    failed.error = QStringLiteral("Connection refused");
    failed.libsshErrorCode = 2;
    QTest::newRow("handshake, success")
        << reportHandshakeBlock("SSH preflight result:", ok)
        << "SSH preflight result:\nStatus: SUCCESS\nMessage: " + ok.message
               + "\nServer banner: SSH-2.0-OpenSSH_9.2p1\nHost key type: ssh-ed25519\nHost key fingerprint: SHA256:abc\n\n";
    QTest::newRow("handshake, failure")
        << reportHandshakeBlock("SSH handshake result:", failed)
        << "SSH handshake result:\nStatus: FAILED\nMessage: SSH handshake failed.\nlibssh error code: 2\nError: Connection refused\n\n";

    HostKeyTrustDecision decision;
    decision.allowed = true;
    decision.decision = QStringLiteral("UNKNOWN - trusted once only");
    QTest::newRow("known host, no warning")
        << reportKnownHostBlock(ok, decision, "/c/korvex.json")
        << "Known-host result:\nDecision: UNKNOWN - trusted once only\nConfig file: /c/korvex.json\n\n";
    // The warning adds one "Extra:" line in front of the closing blank line; without a warning the
    // line is left out altogether, as the row above shows.
    decision.warning = QStringLiteral("Warning while updating last_seen: disk full");
    QTest::newRow("known host, with warning")
        << reportKnownHostBlock(ok, decision, "/c/korvex.json")
        << "Known-host result:\nDecision: UNKNOWN - trusted once only\nConfig file: /c/korvex.json\n"
           "Extra: Warning while updating last_seen: disk full\n\n";
    // With a failed handshake there was no key to compare, so neither the decision's own text nor
    // the configuration path is printed.
    QTest::newRow("known host, handshake failed")
        << reportKnownHostBlock(failed, HostKeyTrustDecision(), "/c/korvex.json")
        << "Known-host result:\nDecision: Not checked because handshake failed\n\n";

    // hostKeyChecked is not set, so the block has no host-key lines at all. A check that never ran
    // must not be reported as failed.
    AuthTestResult auth;
    auth.ok = true;
    auth.message = QStringLiteral("Authentication successful.");
    QTest::newRow("auth, key not checked")
        << reportAuthenticationBlock(auth)
        << "Authentication result:\nStatus: SUCCESS\nMessage: Authentication successful.\nAuth return code: 0\n\n";
    auth.ok = false;
    auth.hostKeyChecked = true;
    auth.hostKeyType = QStringLiteral("ssh-rsa");
    auth.hostKeyFingerprint = QStringLiteral("SHA256:def");
    auth.message = QStringLiteral("Refused.");
    auth.authReturnCode = 1;
    // The code is printed even when it is 0, because the result is a failure. The block ends with
    // the bare "Check:" heading, since the hints below it differ between a typed login and a saved
    // session.
    auth.libsshErrorCode = 0;
    auth.error = QStringLiteral("Host key mismatch");
    QTest::newRow("auth, refused after a failed key check")
        << reportAuthenticationBlock(auth)
        << "Authentication result:\nHost-key verification before auth: FAILED\nAuth connection key type: ssh-rsa\n"
           "Auth connection fingerprint: SHA256:def\nStatus: FAILED\nMessage: Refused.\nAuth return code: 1\n"
           "libssh error code: 0\nError: Host key mismatch\n\nCheck:\n";
    QTest::newRow("checklist") << reportUnreachableChecklist()
                               << "Check:\n- host/IP is correct\n- port is correct\n- SSH server is reachable\n"
                                  "- firewall allows connection\n";
    QTest::newRow("target") << connectionTargetText(passwordSession("")) << "deploy@web.example:2200";
}

void TestConnectionReport::blocks()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestConnectionReport::reportTabShowsPlainText()
{
    QWidget window;
    QTabWidget tabs(&window);
    // With a tab already present, the new one becomes current only if showReportTab selects it.
    tabs.addTab(new QWidget, QStringLiteral("Welcome"));
    const QString report = QStringLiteral("Session: <b>bold</b>\n");
    QTextEdit *view = showReportTab(&window, &tabs, QStringLiteral("Test deploy@web:22"), report);
    QCOMPARE(tabs.currentWidget(), view);
    QCOMPARE(tabs.tabText(tabs.currentIndex()), QStringLiteral("Test deploy@web:22"));
    QVERIFY(view->isReadOnly());
    // Had the report been set as HTML, the tags would have been consumed and would be missing from
    // the plain text.
    QCOMPARE(view->toPlainText(), QStringLiteral("Session: <b>bold</b>\n"));
    QCOMPARE(view->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

QTEST_MAIN(TestConnectionReport)
#include "tst_connectionreport.moc"
