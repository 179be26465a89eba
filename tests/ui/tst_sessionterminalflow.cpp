#include "dialogform.h"
#include "messageboxdriver.h"
#include "secretscan.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "uitestconfig.h"

#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"
#include "ui/connectionpreflight.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QJsonDocument>
#include <QListWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>


// Qt WebEngine 6.4 frees some of its own objects with a mismatched size,
// which the address sanitizer build would report when a web terminal closes.
// Read only by a sanitizer run time; the environment's options still apply.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {
const QString kSessionId = QStringLiteral("main-road");
const QString kSessionName = QStringLiteral("Main road");

void writeRoot(const QJsonObject &root)
{
    UiTestConfig::writeRoot(TestEnvironment::configFile(), root);
}

// Follows one terminal tab's lifecycle texts.
struct TabWatch
{
    QObject context; // ends the connection when the watch goes, before the window
    QStringList statuses;
    // Stays true once a matching status has been seen, because statuses are added and not removed.
    // The match is case-sensitive and at the start of the text, so "Disconnected: timeout" does
    // not count as connected.
    bool connected() const
    {
        for (const QString &s : statuses)
            if (s.startsWith(QLatin1String("Connected")))
                return true;
        return false;
    }
    // The colon and the blank belong to the prefix, so a bare "Disconnected" without a reason
    // would not end the wait that polls this.
    bool finished() const
    {
        for (const QString &s : statuses)
            if (s.startsWith(QLatin1String("Disconnected: ")))
                return true;
        return false;
    }
};

// Records the texts emitted from now on. Earlier ones are lost, so tests attach it after the open
// call and before they run the event loop again. Tab must be the widget's class or a base of it:
// if the cast fails nothing is connected, the list stays empty and a wait on it runs into its
// timeout.
template <typename Tab>
void watchTab(QWidget *widget, TabWatch *watch)
{
    if (auto *tab = qobject_cast<Tab *>(widget))
        QObject::connect(tab, &Tab::lifecycleStatusChanged, &watch->context,
                         [watch](const QString &s) { watch->statuses.append(s); });
}
} // namespace

class TestSessionTerminalFlow : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trustOnceOpensShellAndLeavesFileUnchanged_data();
    void trustOnceOpensShellAndLeavesFileUnchanged();
    void trustPermanentlyThenNextOpenIsSilent();
    void additionalKeyTypeIsSavedBesideTheFirst();
    void changedKeyIsReplacedOnRequest();
    void refusedTrustOpensNothing_data();
    void refusedTrustOpensNothing();
    void keySwappedBeforeLoginIsRefusedBeforeAuthentication();
    void stopsBeforeTheTrustStep_data();
    void stopsBeforeTheTrustStep();
    void unreadableHostKeyIsAFailedHandshake_data();
    void unreadableHostKeyIsAFailedHandshake();
    void doubleClickInsideTheBlockingStepDoesNotRunItTwice();
    void logLinesKeepTheSessionNameOnOneLine();
    void tabTitlesShowTheNameLiterally_data();
    void tabTitlesShowTheNameLiterally();

private:
    QString target() const { return testServerTarget(server); }
    // Logging on, so that every flow is checked for secrets in the log.
    QJsonObject sessionRoot() const
    {
        return UiTestConfig::root(QJsonArray{UiTestConfig::session(kSessionId, kSessionName, QString(),
                                                                   server.host(), server.port(),
                                                                   SshTestServer::userName(),
                                                                   "secret-main-road-password")},
                                  UiTestConfig::settings(true, false), server.password());
    }
    // Stores `keys` (type -> fingerprint) as the trusted keys of the server.
    void storeKnownKeys(const QJsonObject &keys)
    {
        QJsonObject root = TestFiles::configFileObject();
        root.insert(QStringLiteral("known_hosts"),
                    QJsonObject{{hostId(), QJsonObject{{"first_seen", "2001-01-01T00:00:00Z"},
                                                       {"last_seen", "2001-01-01T00:00:00Z"},
                                                       {"keys", keys}}}});
        writeRoot(root);
    }
    QString hostId() const { return server.host() + QLatin1Char(':') + QString::number(server.port()); }
    QJsonObject knownHostEntry() const
    {
        return TestFiles::configFileObject().value(QStringLiteral("known_hosts")).toObject().value(hostId()).toObject();
    }
    QString edFingerprint() const { return server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519); }
    void expectNoWaitCursor() { QVERIFY(!QApplication::overrideCursor()); }

    SshTestServer server;
    bool serverStarted = false;
    // Set by a test before it restarts the server or replaces its key, and cleared in init once
    // the default options are back.
    bool serverChanged = false;
};

void TestSessionTerminalFlow::initTestCase()
{
    QString reason;
    // A skip at this point keeps Qt Test from running the test functions, so a machine without a
    // usable server reports a skip and not a row of failures.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    serverStarted = true;
}

void TestSessionTerminalFlow::init()
{
    TestEnvironment::resetFolders();
    // The flag is cleared after the restart has succeeded. If the restart fails, QVERIFY2 leaves
    // init with the flag still set, and the next test tries again.
    if (serverChanged) {
        QString error;
        // Taken before the restart, so the search below covers the lines which the restart
        // produces. The result of that wait is ignored: after 2000 ms without the line the test
        // goes ahead.
        const qint64 offset = server.logSize();
        QVERIFY2(server.restart(SshTestServer::Options(), &error), qPrintable(error));
        serverChanged = false;
        // Let the fixture's readiness probe reach the log before a test takes
        // its own offset.
        QTest::qWaitFor([&] { return server.logText(offset).contains(QLatin1String("Connection closed")); }, 2000);
    }
    // Comes after the restart because sessionRoot asks the server for its host, port and password.
    writeRoot(sessionRoot());
}

void TestSessionTerminalFlow::cleanup()
{
    expectNoWaitCursor();
    // Each test turns logging on through its own configuration.
    DiagnosticLog::setEnabled(false);
    QCOMPARE(SecretScan::leftBehind(server.secrets()), QStringList());
}

void TestSessionTerminalFlow::trustOnceOpensShellAndLeavesFileUnchanged_data()
{
    // Both rows run the same flow; the flag selects the expected tab class, title suffix and
    // status text.
    QTest::addColumn<bool>("useXtermJs");
    QTest::newRow("fallback shell") << false;
    QTest::newRow("xterm.js terminal") << true;
}

void TestSessionTerminalFlow::trustOnceOpensShellAndLeavesFileUnchanged()
{
    QFETCH(bool, useXtermJs);
    const QByteArray before = UiTestConfig::readFile(TestEnvironment::configFile());
    MainWindow window;
    const int tabsBefore = window.tabWidget()->count();
    MessageBoxDriver driver;
    // Queued before the open call, because that call does not return until the trust question has
    // been answered.
    driver.clickButton(QStringLiteral("Trust once"));

    window.openSavedSessionTerminal(kSessionId, useXtermJs);

    QCOMPARE(driver.count(), 1);
    const MessageBoxDriver::Record &box = driver.last();
    QCOMPARE(box.title, QStringLiteral("Unknown SSH host"));
    QVERIFY(box.informativeText.endsWith(QStringLiteral("Do you want to trust this host before opening a shell?")));
    QVERIFY(box.informativeText.contains(QStringLiteral("Fingerprint: ") + edFingerprint()));

    // The tab exists as soon as the open call returns, while its login is still to come. Title and
    // status text are therefore checked before the waits below run the event loop, which could let
    // later messages replace them.
    QCOMPARE(window.tabWidget()->count(), tabsBefore + 1);
    QWidget *tab = window.tabWidget()->currentWidget();
    TabWatch watch;
    if (useXtermJs) {
        QVERIFY(qobject_cast<WebTerminalTab *>(tab));
        QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), kSessionName + " xterm");
        QCOMPARE(window.statusBar()->currentMessage(), "Opening xterm.js terminal for " + target());
        watchTab<WebTerminalTab>(tab, &watch);
        // The web tab is asked for its connection state directly, whereas the basic tab is judged
        // by its recorded status texts. Either wait gives up after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<WebTerminalTab *>(tab)->isConnected(), 20000);
    } else {
        QVERIFY(qobject_cast<BasicTerminalTab *>(tab));
        QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), kSessionName + " shell");
        QCOMPARE(window.statusBar()->currentMessage(), "Opening basic shell for " + target());
        watchTab<BasicTerminalTab>(tab, &watch);
        QTRY_VERIFY_WITH_TIMEOUT(watch.connected(), 20000);
    }
    // Compared byte for byte after the shell has connected, so a write made during the login would
    // be noticed as well as one made by the trust step.
    QCOMPARE(UiTestConfig::readFile(TestEnvironment::configFile()), before);
}

void TestSessionTerminalFlow::trustPermanentlyThenNextOpenIsSilent()
{
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Trust permanently"));
    window.openSavedSessionTerminal(kSessionId, false);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(knownHostEntry().value("keys").toObject().value("ssh-ed25519").toString(), edFingerprint());

    // An old last-seen time shows the refresh without waiting for the clock.
    QJsonObject root = TestFiles::configFileObject();
    QJsonObject hosts = root.value("known_hosts").toObject();
    QJsonObject entry = hosts.value(hostId()).toObject();
    entry.insert("last_seen", "2001-01-01T00:00:00Z");
    hosts.insert(hostId(), entry);
    root.insert("known_hosts", hosts);
    writeRoot(root);

    const int tabsBefore = window.tabWidget()->count();
    window.openSavedSessionTerminal(kSessionId, false);
    QCOMPARE(driver.count(), 1);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(window.tabWidget()->count(), tabsBefore + 1);
    QVERIFY(knownHostEntry().value("last_seen").toString() != QStringLiteral("2001-01-01T00:00:00Z"));
    QCOMPARE(window.statusBar()->currentMessage(), "Opening basic shell for " + target());
    TabWatch watch;
    watchTab<BasicTerminalTab>(window.tabWidget()->currentWidget(), &watch);
    QTRY_VERIFY_WITH_TIMEOUT(watch.connected(), 20000);
}

void TestSessionTerminalFlow::additionalKeyTypeIsSavedBesideTheFirst()
{
    // The known entry has one key type and the restarted server offers another. This must lead to
    // the question about an additional key, not to the one about a changed key, which concerns a
    // different fingerprint for the same type.
    storeKnownKeys(QJsonObject{{"ssh-ed25519", edFingerprint()}});
    SshTestServer::Options rsaOnly;
    rsaOnly.hostKeys = {SshTestServer::HostKeyType::Rsa};
    QString error;
    // Set before the restart, so init restores the server even if the restart fails halfway.
    // Session and known key were written earlier, so the test depends on the server returning on
    // the same host and port.
    serverChanged = true;
    QVERIFY2(server.restart(rsaOnly, &error), qPrintable(error));

    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Trust additional key"));
    window.openSavedSessionTerminal(kSessionId, false);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Additional SSH host key"));
    QVERIFY(driver.last().informativeText.contains("Current key type: ssh-rsa"));
    const QJsonObject keys = knownHostEntry().value("keys").toObject();
    // The first key must survive next to the new one; replacing the whole keys object would lose
    // it.
    QCOMPARE(keys.value("ssh-ed25519").toString(), edFingerprint());
    QCOMPARE(keys.value("ssh-rsa").toString(), server.hostKeyFingerprint(SshTestServer::HostKeyType::Rsa));
    TabWatch watch;
    watchTab<BasicTerminalTab>(window.tabWidget()->currentWidget(), &watch);
    QTRY_VERIFY_WITH_TIMEOUT(watch.connected(), 20000);
}

void TestSessionTerminalFlow::changedKeyIsReplacedOnRequest()
{
    // Same key type as the server's but another fingerprint, which makes this a changed key. The
    // box has to show this stored value, so that the user can compare it with the current one.
    const QString stale = QStringLiteral("SHA256:staleStaleStaleStaleStaleStaleStaleStaleSt");
    storeKnownKeys(QJsonObject{{"ssh-ed25519", stale}});
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Replace stored key"));
    window.openSavedSessionTerminal(kSessionId, false);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("SSH host key changed"));
    QCOMPARE(driver.last().icon, QMessageBox::Critical);
    QVERIFY(driver.last().informativeText.contains("Stored fingerprint: " + stale));
    // The new fingerprint takes the old one's place under the same type, and the shell then has to
    // connect with it.
    QCOMPARE(knownHostEntry().value("keys").toObject().value("ssh-ed25519").toString(), edFingerprint());
    TabWatch watch;
    watchTab<BasicTerminalTab>(window.tabWidget()->currentWidget(), &watch);
    QTRY_VERIFY_WITH_TIMEOUT(watch.connected(), 20000);
}

void TestSessionTerminalFlow::refusedTrustOpensNothing_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Cancel") << "Cancel";
    QTest::newRow("Escape") << "<Escape>";
}

void TestSessionTerminalFlow::refusedTrustOpensNothing()
{
    QFETCH(QString, answer);
    const QByteArray before = UiTestConfig::readFile(TestEnvironment::configFile());
    MainWindow window;
    const int tabsBefore = window.tabWidget()->count();
    // Lines logged before this point belong to earlier connections and are left out of the check.
    const qint64 logOffset = server.logSize();
    MessageBoxDriver driver;
    // "<Escape>" is a marker from the data table, not a button label; it selects the key press
    // instead of a click.
    if (answer == QLatin1String("<Escape>"))
        driver.pressEscape();
    else
        driver.clickButton(answer);
    window.openSavedSessionTerminal(kSessionId, true);

    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.tabWidget()->count(), tabsBefore);
    QCOMPARE(window.statusBar()->currentMessage(),
             "Shell open cancelled by known-host decision for " + target());
    // The absence of a login cannot be waited for, so a stray one gets 300 ms to reach the log.
    // The host key check itself does connect to the server, which is why authentication lines are
    // counted and not connections.
    QTest::qWait(300);
    QCOMPARE(server.authenticationLogLines(logOffset), QStringList());
    QCOMPARE(UiTestConfig::readFile(TestEnvironment::configFile()), before);
}

void TestSessionTerminalFlow::keySwappedBeforeLoginIsRefusedBeforeAuthentication()
{
    MainWindow window;
    MessageBoxDriver driver;
    qint64 logOffset = 0;
    bool swapped = false;
    // While the trust box is open the server gets a new key: the shell's own
    // login then meets a key the user never approved.
    driver.clickButton(QStringLiteral("Trust once"), [this, &logOffset, &swapped] {
        serverChanged = true;
        QString error;
        // If the key cannot be replaced, && skips the restart. The outcome leaves the callback in
        // a flag, because a QVERIFY in here would return from the lambda and not from the test.
        swapped = server.replaceHostKey(SshTestServer::HostKeyType::Ed25519, &error)
                  && server.restart(SshTestServer::Options(), &error);
        // Taken after the restart, so the later check covers the shell's own login. The captured
        // locals are still alive, since the callback runs inside the open call below.
        logOffset = server.logSize();
    });
    window.openSavedSessionTerminal(kSessionId, false);
    QVERIFY(swapped);
    QCOMPARE(driver.count(), 1);

    auto *tab = qobject_cast<BasicTerminalTab *>(window.tabWidget()->currentWidget());
    QVERIFY(tab);
    TabWatch watch;
    watchTab<BasicTerminalTab>(tab, &watch);
    // Waits for the end of the attempt first, so that the error text searched for below has
    // already been recorded.
    QTRY_VERIFY_WITH_TIMEOUT(watch.finished(), 20000);
    QVERIFY(!watch.connected());
    bool refused = false;
    for (const QString &s : watch.statuses)
        refused = refused || s.startsWith(QLatin1String("Shell error: "));
    QVERIFY2(refused, qPrintable(watch.statuses.join('\n')));
    // Refusing the shell is not enough: the server must not have seen an authentication attempt,
    // or the password could have gone to a host with an unapproved key.
    QCOMPARE(server.authenticationLogLines(logOffset), QStringList());
}

void TestSessionTerminalFlow::stopsBeforeTheTrustStep_data()
{
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("secretType"); // stored type of the secret; "" removes the secret
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // start of the box text
    QTest::addColumn<QString>("status"); // status text without the target/id

    // This status names the session id, as no target can be built without a session. It has no %1,
    // so the replacement in the test leaves it unchanged.
    QTest::newRow("session gone") << "ghost" << "password" << false << "Could not load saved session"
                                  << "Saved session not found: ghost"
                                  << "Could not load saved session for shell: ghost";
    QTest::newRow("secret missing") << kSessionId << "" << false << "Could not load saved secret" << ""
                                    << "Could not load plaintext secret for shell: %1";
    // The session expects a password while the stored item says private_key, and the box must name
    // both types.
    QTest::newRow("secret of the wrong type")
        << kSessionId << "private_key" << false << "Saved secret type mismatch"
        << "Expected secret type: password\nActual secret type: private_key"
        << "Saved secret type mismatch for shell: %1";
    QTest::newRow("nothing listens") << kSessionId << "password" << true << "SSH handshake failed"
                                     << "Could not connect before opening shell.\n\nMessage: SSH handshake failed.\nError: "
                                     << "Shell handshake failed for %1";
}

void TestSessionTerminalFlow::stopsBeforeTheTrustStep()
{
    QFETCH(QString, sessionId);
    QFETCH(QString, secretType);
    QFETCH(bool, closedPort);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, status);

    QJsonObject root = sessionRoot();
    int port = server.port();
    if (closedPort) {
        // The session is pointed at this port while the test server keeps running on its own. A
        // result of zero or less means that no port was found.
        port = closedLoopbackPort();
        QVERIFY(port > 0);
        QJsonArray sessions = root.value("sessions").toArray();
        QJsonObject session = sessions.at(0).toObject();
        session.insert("port", port);
        sessions.replace(0, session);
        root.insert("sessions", sessions);
    }
    // Items are nested two levels down, and each object is a copy, so the changed one is inserted
    // back into secrets and then into the root.
    QJsonObject secrets = root.value("secrets").toObject();
    QJsonObject items = secrets.value("items").toObject();
    if (secretType.isEmpty()) {
        items.remove("secret-main-road-password");
    } else {
        QJsonObject item = items.value("secret-main-road-password").toObject();
        item.insert("type", secretType);
        items.insert("secret-main-road-password", item);
    }
    secrets.insert("items", items);
    root.insert("secrets", secrets);
    writeRoot(root);
    const QByteArray before = UiTestConfig::readFile(TestEnvironment::configFile());

    MainWindow window;
    const int tabsBefore = window.tabWidget()->count();
    const qint64 logOffset = server.logSize();
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    window.openSavedSessionTerminal(sessionId, false);

    QCOMPARE(driver.count(), 1);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(driver.last().title, title);
    QCOMPARE(driver.last().icon, QMessageBox::Warning);
    QCOMPARE(driver.last().buttons, QStringList{QStringLiteral("OK")});
    QVERIFY2(driver.last().text.startsWith(text), qPrintable(driver.last().text));
    // An empty expected start matches any text, so this asks separately that the box says
    // something.
    QVERIFY(!driver.last().text.isEmpty());
    // Built from the local port and not from target(), since the row with the closed port must
    // show that port and not the server's.
    const QString targetText = SshTestServer::userName() + '@' + server.host() + ':' + QString::number(port);
    QCOMPARE(window.statusBar()->currentMessage(), QString(status).replace(QLatin1String("%1"), targetText));
    QCOMPARE(window.tabWidget()->count(), tabsBefore);
    QCOMPARE(UiTestConfig::readFile(TestEnvironment::configFile()), before);
    // Nothing reached the test server: no connection at all.
    QVERIFY2(!server.logText(logOffset).contains(QStringLiteral("Connection from")),
             qPrintable(server.logText(logOffset)));
}

void TestSessionTerminalFlow::unreadableHostKeyIsAFailedHandshake_data()
{
    QTest::addColumn<QString>("keyType");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<bool>("readable");
    // Type and fingerprint both have to be real. The "type only" row shows that a single
    // placeholder is enough to turn a successful handshake into a failed one.
    QTest::newRow("both read") << "ssh-ed25519" << "SHA256:abc" << true;
    QTest::newRow("placeholders") << "(host key unavailable)" << "(fingerprint unavailable)" << false;
    QTest::newRow("type only") << "ssh-ed25519" << "(fingerprint unavailable)" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void TestSessionTerminalFlow::unreadableHostKeyIsAFailedHandshake()
{
    QFETCH(QString, keyType);
    QFETCH(QString, fingerprint);
    QFETCH(bool, readable);
    HandshakeResult handshake;
    handshake.ok = true;
    handshake.message = QStringLiteral("SSH handshake successful. Authentication was not attempted yet.");
    handshake.hostKeyType = keyType;
    handshake.hostKeyFingerprint = fingerprint;
    handshake.error = readable ? QString() : QStringLiteral("Could not get the server's public key");

    QCOMPARE(requireReadableHostKey(&handshake), readable);
    QCOMPARE(handshake.ok, readable);
    if (!readable) {
        QCOMPARE(handshake.error, QStringLiteral("Could not get the server's public key"));
        // No trust step runs on it: nothing asked, nothing stored, nothing approved.
        ConfigStore store;
        MessageBoxDriver driver;
        const HostKeyTrustStep step = settleHostKeyTrust(nullptr, store, "h", 22, handshake, true);
        QCOMPARE(driver.count(), 0);
        QVERIFY(!step.decision.allowed);
        QCOMPARE(step.decision.decision, QStringLiteral("Not checked"));
        QVERIFY(!step.approvedHostKey.approved);
        QVERIFY(!QFile::exists(TestEnvironment::configFile()) || !TestFiles::configFileObject().contains("known_hosts"));
        QCOMPARE(reportKnownHostBlock(handshake, step.decision, store.configFilePath()),
                 QStringLiteral("Known-host result:\nDecision: Not checked because handshake failed\n\n"));
    }
}

void TestSessionTerminalFlow::doubleClickInsideTheBlockingStepDoesNotRunItTwice()
{
    MainWindow window;
    // The list items carry their session id under Qt::UserRole. The search stops at the first
    // match and leaves item null if there is none.
    QListWidget *list = window.sessionListWidget();
    QListWidgetItem *item = nullptr;
    for (int i = 0; i < list->count() && !item; ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == kSessionId)
            item = list->item(i);
    QVERIFY(item);
    const int tabsBefore = window.tabWidget()->count();
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Trust once"));
    // A second double-click waiting in the queue is delivered while the first
    // one's handshake processes events.
    QMetaObject::invokeMethod(&window, [&window, item] { window.onSessionDoubleClicked(item); },
                              Qt::QueuedConnection);
    window.onSessionDoubleClicked(item);
    // Delivers the queued call if it is still waiting. A second open that was merely postponed
    // would then show up as another box or tab in the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(driver.count(), 1);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(window.tabWidget()->count(), tabsBefore + 1);
}

void TestSessionTerminalFlow::logLinesKeepTheSessionNameOnOneLine()
{
    // The line feed is followed by text shaped like a log line of its own. In the expected output
    // each control character becomes one blank: the feed gives a single blank, and "\r\t" gives
    // the two between "forged" and "line".
    const QString forged = QStringLiteral("Evil\n2001-01-01 00:00:00.000 - ERROR - forged\r\tline");
    QJsonObject root = UiTestConfig::root(
        QJsonArray{UiTestConfig::session(kSessionId, forged, QString(), server.host(), server.port(),
                                         SshTestServer::userName(), "secret-main-road-password")},
        UiTestConfig::settings(true, false), server.password());
    // With no stored items the open stops at the missing secret, after both log lines of interest
    // have been written and without a login.
    root.insert("secrets", QJsonObject{{"mode", "plain-v1"}, {"items", QJsonObject()}});
    writeRoot(root);

    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    window.openSavedSessionTerminal(kSessionId, false);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Could not load saved secret"));

    QStringList flowLines;
    for (const QString &message : UiTestConfig::logMessages())
        if (message.startsWith(QLatin1String("Open")))
            flowLines << message;
    QCOMPARE(flowLines,
             (QStringList{"Open saved session terminal requested: sessionId=main-road, terminal=basic",
                          "Opening terminal for saved session: session=\"Evil 2001-01-01 00:00:00.000 - ERROR - forged  line\", host="
                              + server.host() + ", port=" + QString::number(server.port())
                              + ", user=" + SshTestServer::userName()}));
    // If the line feed had reached the log, the rest of the name would count as a separate entry
    // whose message begins with "forged".
    for (const QString &message : UiTestConfig::logMessages())
        QVERIFY2(!message.startsWith(QLatin1String("forged")), qPrintable(message));
}

void TestSessionTerminalFlow::tabTitlesShowTheNameLiterally_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("useXtermJs");
    for (const QString &name : {QStringLiteral("R&D"), QStringLiteral("a&&b")}) {
        QTest::addRow("%s, fallback shell", qPrintable(name)) << name << false;
        QTest::addRow("%s, xterm.js terminal", qPrintable(name)) << name << true;
    }
}

void TestSessionTerminalFlow::tabTitlesShowTheNameLiterally()
{
    QFETCH(QString, name);
    QFETCH(bool, useXtermJs);
    writeRoot(UiTestConfig::root(QJsonArray{UiTestConfig::session(kSessionId, name, QString(), server.host(),
                                                                  server.port(), SshTestServer::userName(),
                                                                  "secret-main-road-password")},
                                 UiTestConfig::settings(true, false), server.password()));
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Trust once"));
    window.openSavedSessionTerminal(kSessionId, useXtermJs);
    QTabWidget *tabs = window.tabWidget();
    QCOMPARE(DialogForm::shownTabText(tabs, tabs->currentIndex()),
             name + (useXtermJs ? QStringLiteral(" xterm") : QStringLiteral(" shell")));
    // Connected, the tab retitles itself with its name and a dot.
    QTRY_COMPARE_WITH_TIMEOUT(DialogForm::shownTabText(tabs, tabs->currentIndex()), name + QStringLiteral(" \u25CF"),
                              20000);
    // The log, which the scan after the test reads, has the name unchanged.
    QVERIFY(UiTestConfig::logMessages().contains(
        QStringLiteral("Opening terminal for saved session: session=\"%1\", host=%2, port=%3, user=%4")
            .arg(name, server.host(), QString::number(server.port()), SshTestServer::userName())));
}

// Supplies main with a QApplication. The moc output is included after it because the Q_OBJECT
// class is defined in this source and not in a header.
QTEST_MAIN(TestSessionTerminalFlow)
#include "tst_sessionterminalflow.moc"
