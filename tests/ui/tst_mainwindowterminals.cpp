#include "config/byteformat.h"
#include "config/diagnosticlog.h"
#include "config/sessionrecord.h"
#include "messageboxdriver.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"
#include "testenvironment.h"
#include "ui/mainwindow.h"
#include "uitestconfig.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

// The window against live shells on the real OpenSSH server: the close
// confirmations, the exit guard and the traffic label.
class TestMainWindowTerminals : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls this static hook before it constructs the application object, so the test
    // environment is in place before any Qt application state exists.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closingConnectedTerminalAsks_data();
    void closingConnectedTerminalAsks();
    void exitGuardListsTenTerminalsAndEndsQuickly();
    void trafficLabelFollowsRunningShell();
    void doubleClickInsideBlockingStepRunsOnce();
    void closingWhileShellConnectsDoesNotHang_data();
    void closingWhileShellConnectsDoesNotHang();

private:
    SessionRecord sessionNamed(const QString &name) const;
    ApprovedHostKey approvedKey() const;
    // A tab of that kind on the test server, added and made current the way the
    // terminal-open flow does it.
    QWidget *openTerminal(MainWindow &window, bool web, const QString &name);
    // Returns true once the tab is connected and has received at least one byte, and false if that
    // has not happened when the timeout ends.
    static bool waitForOutput(QWidget *tab, int timeoutMs = 15000);

    // Created in initTestCase() and shared by the tests. The session and key helpers dereference
    // it without a check, so they may be called only after it has started.
    std::unique_ptr<SshTestServer> server;
};

void TestMainWindowTerminals::initTestCase()
{
    QString reason;
    // A skip inside initTestCase() skips the test functions as well, so a machine without a usable
    // server reports a skip with the reason and no failures.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    server = std::make_unique<SshTestServer>();
    QString error;
    QVERIFY2(server->start(&error), qPrintable(error));
}

void TestMainWindowTerminals::init()
{
    TestEnvironment::resetFolders();
    DiagnosticLog::setEnabled(false);
}

// Runs even when a test has returned early from a failed check, so logging that was switched on
// during one test does not carry over into the next.
void TestMainWindowTerminals::cleanup()
{
    DiagnosticLog::setEnabled(false);
}

SessionRecord TestMainWindowTerminals::sessionNamed(const QString &name) const
{
    return testServerSession(*server, name);
}

ApprovedHostKey TestMainWindowTerminals::approvedKey() const
{
    return testServerHostKey(*server);
}

QWidget *TestMainWindowTerminals::openTerminal(MainWindow &window, bool web, const QString &name)
{
    QWidget *tab = nullptr;
    if (web) {
        auto *terminal = new WebTerminalTab(sessionNamed(name), server->password(), approvedKey(), &window);
        // The window is the context object of the connection, so Qt drops it when either the tab
        // or the window is destroyed and the captured references are not used after that.
        QObject::connect(terminal, &WebTerminalTab::tabTitleChanged, &window,
                         [&window, terminal](const QString &title) { window.onTabTitleChanged(terminal, title); });
        tab = terminal;
    } else {
        auto *terminal = new BasicTerminalTab(sessionNamed(name), server->password(), approvedKey(), &window);
        QObject::connect(terminal, &BasicTerminalTab::tabTitleChanged, &window,
                         [&window, terminal](const QString &title) { window.onTabTitleChanged(terminal, title); });
        tab = terminal;
    }
    window.tabWidget()->addTab(tab, name);
    window.tabWidget()->setCurrentWidget(tab);
    return tab;
}

// Polls every 20 ms through qWait(), which keeps the event loop running so that the shell's
// signals can be delivered meanwhile. A tab that is not connected counts as zero bytes, so a shell
// that has printed something and then dropped makes the result false. The tab must be one of the
// two terminal kinds, because the second cast is used without a check.
bool TestMainWindowTerminals::waitForOutput(QWidget *tab, int timeoutMs)
{
    auto received = [tab] {
        if (auto *web = qobject_cast<WebTerminalTab *>(tab))
            return web->isConnected() ? web->receivedBytes() : 0;
        auto *basic = qobject_cast<BasicTerminalTab *>(tab);
        return basic->isConnected() ? basic->receivedBytes() : 0;
    };
    QElapsedTimer timer;
    timer.start();
    while (received() == 0 && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return received() > 0;
}

void TestMainWindowTerminals::closingConnectedTerminalAsks_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Both rows expect the tab name with its tags spelled out. Together with the plain text format
    // checked in the test, this shows that a name containing markup is not rendered as rich text.
    QTest::newRow("web terminal") << true << QStringLiteral("Close active SSH terminal?")
        << QStringLiteral("The SSH terminal '<b>web</b>' is still connected.\n\nDisconnect and close this tab?");
    QTest::newRow("fallback shell") << false << QStringLiteral("Close active SSH shell?")
        << QStringLiteral("The basic SSH shell '<b>web</b>' is still connected.\n\nDisconnect and close this tab?");
}

void TestMainWindowTerminals::closingConnectedTerminalAsks()
{
    QFETCH(bool, web);
    QFETCH(QString, title);
    QFETCH(QString, text);

    MessageBoxDriver driver;
    MainWindow window;
    window.show();
    // The guarded pointer becomes null when the tab is deleted, which lets the end of the test
    // tell a destroyed tab from one that was merely removed from the tab widget.
    QPointer<QWidget> tab = openTerminal(window, web, QStringLiteral("<b>web</b>"));
    QVERIFY(waitForOutput(tab));
    QTabWidget *tabs = window.tabWidget();

    // The reply is queued first because closeTab() returns only after the question has been
    // answered; the count is compared directly afterwards.
    driver.clickButton(QStringLiteral("No"));
    window.closeTab(tabs->indexOf(tab));
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, title);
    QCOMPARE(driver.last().text, text);
    QCOMPARE(driver.last().textFormat, Qt::PlainText);
    QCOMPARE(driver.last().defaultButton, QStringLiteral("No"));
    QCOMPARE(driver.last().icon, QMessageBox::Question);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Close tab cancelled: <b>web</b>"));
    QVERIFY(tabs->indexOf(tab) >= 0);
    // Gives a disconnect that was started by mistake time to take effect before the connection is
    // checked again.
    QTest::qWait(200);
    QVERIFY(tab && (web ? qobject_cast<WebTerminalTab *>(tab)->isConnected()
                        : qobject_cast<BasicTerminalTab *>(tab)->isConnected()));

    driver.clickButton(QStringLiteral("Yes"));
    window.closeTab(tabs->indexOf(tab));
    QCOMPARE(driver.count(), 2);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Welcome"));
    // The tab leaves the tab widget at once, but the object itself may be deleted later from the
    // event loop, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(tab.isNull(), 5000);
    QCOMPARE(window.trafficIndicator()->text(), QStringLiteral("Traffic: No active session"));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestMainWindowTerminals::exitGuardListsTenTerminalsAndEndsQuickly()
{
    // init() turned logging off and this test never turns it on itself, so the messages compared
    // at the end rely on these settings being written before the window is built.
    UiTestConfig::writeRoot(TestEnvironment::configFile(),
                            UiTestConfig::root(QJsonArray(), UiTestConfig::settings(true, false)));
    MessageBoxDriver driver;
    auto window = std::make_unique<MainWindow>();
    window->show();
    QStringList names;
    QList<QPointer<QWidget>> terminals;
    // One after the other, so sshd never sees many unauthenticated connections at once.
    for (int i = 1; i <= 12; ++i) {
        // Pads the number to two digits, so 1 becomes "shell-01" and 12 becomes "shell-12".
        names << QStringLiteral("shell-%1").arg(i, 2, 10, QLatin1Char('0'));
        terminals << openTerminal(*window, false, names.last());
        QVERIFY2(waitForOutput(terminals.last()), qPrintable(names.last()));
    }
    QCOMPARE(window->connectedTerminalNames(), names);

    // With twelve open shells the question lists ten, shell-01 to shell-10, and a single "- ..."
    // line stands for the remaining two.
    const QString expected = QStringLiteral("Korvex has open connection tab(s).\n\nClosing the application will close:"
                                            "\n\nSSH terminal session(s):")
        + QStringLiteral("\n- ") + names.mid(0, 10).join(QStringLiteral("\n- "))
        + QStringLiteral("\n- ...\n\nClose these tabs and exit Korvex?");

    // Queues one reply for each of the two close attempts below. Pressing Escape has to refuse the
    // exit just as the Cancel button does.
    driver.clickButton(QStringLiteral("Cancel")).pressEscape();
    QVERIFY(!window->close());
    QVERIFY(!window->close());
    QCOMPARE(driver.count(), 2);
    for (const MessageBoxDriver::Record &record : driver.records()) {
        QCOMPARE(record.title, QStringLiteral("Open connection tabs \u2014 Korvex"));
        QCOMPARE(record.text, expected);
        QCOMPARE(record.icon, QMessageBox::Warning);
        QCOMPARE(record.defaultButton, QStringLiteral("Cancel"));
    }
    QVERIFY(window->isVisible());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Exit cancelled because connection tabs are still open"));
    QCOMPARE(window->connectedTerminalNames().size(), 12);

    driver.clickButton(QStringLiteral("Close and Exit"));
    // The measured time covers both the accepted close and the destruction of the window with its
    // twelve shells.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(window->close());
    // Teardown as after main() returns: every tab's shell stops and its thread ends.
    window.reset();
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    for (const QPointer<QWidget> &terminal : terminals)
        QVERIFY(terminal.isNull());

    DiagnosticLog::setEnabled(false);
    const QStringList messages = UiTestConfig::logMessages();
    QStringList closing;
    for (const QString &message : messages) {
        // The prefix matches both "App close ..." and "App closing" and leaves out unrelated
        // messages. Each refused attempt adds a requested and cancelled pair, and the accepted one
        // adds a request followed by "App closing", which makes six entries.
        if (message.startsWith(QLatin1String("App clos")))
            closing << message;
    }
    QCOMPARE(closing, QStringList({ QStringLiteral("App close requested"),
                                    QStringLiteral("App close cancelled because connection tabs are still open"),
                                    QStringLiteral("App close requested"),
                                    QStringLiteral("App close cancelled because connection tabs are still open"),
                                    QStringLiteral("App close requested"), QStringLiteral("App closing") }));
}

void TestMainWindowTerminals::trafficLabelFollowsRunningShell()
{
    MainWindow window;
    window.show();
    // A name with a placeholder in it is shown literally.
    auto *tab = qobject_cast<BasicTerminalTab *>(openTerminal(window, false, QStringLiteral("%1 box")));
    QVERIFY(waitForOutput(tab));
    QLabel *label = window.trafficIndicator();
    const QRegularExpression pattern(QStringLiteral(
        "^Traffic: %1 box(?<idle> idle)? \u2193 (?<down>\\S+ [KMG]?B/s) \u2191 (?<up>\\S+ [KMG]?B/s)"
        " \\| Total \u2193 (?<total>\\S+ [KMG]?B) \u2191 (?<sent>\\S+ [KMG]?B)$"));

    // Let the login output settle, then switch tabs: the first sample of a tab shows no rate.
    QTest::qWait(500);
    window.tabWidget()->setCurrentIndex(0);
    QCOMPARE(label->text(), QStringLiteral("Traffic: No active session"));
    window.tabWidget()->setCurrentWidget(tab);
    QRegularExpressionMatch match = pattern.match(label->text());
    QVERIFY2(match.hasMatch(), qPrintable(label->text()));
    QCOMPARE(match.captured(QStringLiteral("down")), QStringLiteral("0 B/s"));
    QCOMPARE(match.captured(QStringLiteral("total")), formatByteSize(tab->receivedBytes()));
    QVERIFY(match.captured(QStringLiteral("idle")).isEmpty());

    // About 20 KB of output within the next sample.
    auto *input = tab->findChild<QLineEdit *>();
    QVERIFY(input);
    input->setText(QStringLiteral("head -c 20000 /dev/zero | tr '\\0' x; echo"));
    const qint64 before = tab->receivedBytes();
    const QString totalBefore = formatByteSize(before);
    window.updateTrafficLabel();
    tab->sendCurrentInput();
    QTRY_VERIFY_WITH_TIMEOUT(tab->receivedBytes() - before > 20000, 10000);
    // A sample taken here could find that the window's own timer took the new
    // bytes first; so the timer's samples are read instead, each shown for a
    // second: one after the send shows the upload, one after the output the
    // download.
    bool sawDown = false;
    bool sawUp = false;
    const auto sample = [&] {
        const QRegularExpressionMatch shown = pattern.match(label->text());
        if (!shown.hasMatch())
            return false;
        sawUp = sawUp || shown.captured(QStringLiteral("up")) != QLatin1String("0 B/s");
        sawDown = sawDown
                  || (shown.captured(QStringLiteral("down")) != QLatin1String("0 B/s")
                      && shown.captured(QStringLiteral("total")) != totalBefore);
        return sawUp && sawDown && shown.captured(QStringLiteral("total")) == formatByteSize(tab->receivedBytes())
               && shown.captured(QStringLiteral("sent")) == formatByteSize(tab->sentBytes());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(sample(), qPrintable(label->text()), 5000);

    // The timer keeps sampling once a second on its own.
    const QString sampled = label->text();
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != sampled, 2500);

    // A disconnected tab keeps its totals, shows " idle" and no rate.
    tab->requestDisconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!tab->isConnected(), 5000);
    const qint64 total = tab->receivedBytes();
    window.updateTrafficLabel();
    window.updateTrafficLabel();
    match = pattern.match(label->text());
    QVERIFY2(match.hasMatch(), qPrintable(label->text()));
    QCOMPARE(match.captured(QStringLiteral("idle")), QStringLiteral(" idle"));
    QCOMPARE(match.captured(QStringLiteral("down")), QStringLiteral("0 B/s"));
    QCOMPARE(match.captured(QStringLiteral("total")), formatByteSize(total));
}

void TestMainWindowTerminals::doubleClickInsideBlockingStepRunsOnce()
{
    // Written before the window is constructed, because the test takes the first entry of the
    // session list right after showing it.
    UiTestConfig::writeRoot(TestEnvironment::configFile(),
        UiTestConfig::root(QJsonArray{ UiTestConfig::session(QStringLiteral("srv"), QStringLiteral("srv"), QString(),
                                                             server->host(), server->port(), SshTestServer::userName(),
                                                             QStringLiteral("secret-srv-password")) },
                           QJsonObject(), server->password()));
    MessageBoxDriver driver;
    MainWindow window;
    window.show();
    QListWidgetItem *item = window.sessionListWidget()->item(0);
    QCOMPARE(item->data(Qt::UserRole).toString(), QStringLiteral("srv"));

    // The second double-click arrives while the first one's handshake is
    // pending (the step paints its status first); then the unknown key's
    // question is cancelled.
    driver.clickButton(QStringLiteral("Cancel")).clickButton(QStringLiteral("Cancel"));
    // The zero timer fires as soon as events are processed, which happens inside the direct call
    // on the next line. That is how the second double-click lands in the middle of the first.
    QTimer::singleShot(0, &window, [&window, item] { window.onSessionDoubleClicked(item); });
    window.onSessionDoubleClicked(item);
    QTest::qWait(200);

    QCOMPARE(driver.count(), 1);
    // The one remaining tab means that the cancelled attempt left no terminal tab behind, and the
    // next check makes sure that no busy cursor is left either.
    QCOMPARE(window.tabWidget()->count(), 1);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Shell open cancelled by known-host decision")),
             qPrintable(window.statusBar()->currentMessage()));
}

void TestMainWindowTerminals::closingWhileShellConnectsDoesNotHang_data()
{
    QTest::addColumn<QString>("kinds"); // one tab per letter: b fallback shell, w web terminal
    QTest::addColumn<bool>("closeWindow");
    // Upper bound for the whole close, from the reply being queued to the window being destroyed.
    QTest::addColumn<int>("limitMs");
    QTest::newRow("fallback shell tab") << QStringLiteral("b") << false << 6000;
    QTest::newRow("web terminal tab") << QStringLiteral("w") << false << 6000;
    // The window asks every shell to stop first, then waits once for all.
    QTest::newRow("window with five shells") << QStringLiteral("bwbwb") << true << 4000;
}

void TestMainWindowTerminals::closingWhileShellConnectsDoesNotHang()
{
    QFETCH(QString, kinds);
    QFETCH(bool, closeWindow);
    QFETCH(int, limitMs);

    // A server that never sends its banner: the shells stay in their connect.
    SilentTcpListener silent;
    QString error;
    QVERIFY2(silent.listen(&error), qPrintable(error));
    MessageBoxDriver driver;
    auto window = std::make_unique<MainWindow>();
    window->show();
    // Only the port differs from a normal session. The empty password and the real server's
    // approved key do not matter, since without a banner the SSH exchange never gets as far as the
    // host key or the login.
    SessionRecord session = sessionNamed(QStringLiteral("silent"));
    session.port = silent.port();
    QList<QPointer<QWidget>> watched;
    for (const QChar kind : kinds) {
        // The cast gives both branches a common type; pointers to two unrelated tab classes could
        // not be combined in one conditional expression.
        QWidget *tab = kind == u'w' ? static_cast<QWidget *>(new WebTerminalTab(session, QString(), approvedKey(), window.get()))
                                    : new BasicTerminalTab(session, QString(), approvedKey(), window.get());
        window->tabWidget()->addTab(tab, QStringLiteral("silent"));
        window->tabWidget()->setCurrentWidget(tab);
        watched << tab;
        // Waits until the listener has accepted this tab's connection, so each shell is known to
        // be inside its connect before the next one opens and before anything is closed.
        QTRY_COMPARE_WITH_TIMEOUT(silent.acceptedCount(), watched.size(), 15000);
    }
    QTest::qWait(100);

    QElapsedTimer timer;
    timer.start();
    // A shell that is still connecting counts as connected where the tab says so.
    driver.clickButton(closeWindow ? QStringLiteral("Close and Exit") : QStringLiteral("Yes"));
    if (closeWindow) {
        QVERIFY(window->close());
    } else {
        window->closeTab(window->tabWidget()->indexOf(watched.first()));
        // Here the tab has to disappear while the window is still alive; destroying the window
        // below would delete it anyway and hide a tab that lingers.
        QTRY_VERIFY_WITH_TIMEOUT(watched.first().isNull(), limitMs);
    }
    window.reset();
    // Read before the checks so that they do not count towards the limit.
    const qint64 elapsed = timer.elapsed();
    for (const QPointer<QWidget> &tab : watched)
        QVERIFY(tab.isNull());
    QVERIFY2(elapsed < limitMs, qPrintable(QString::number(elapsed)));
    // One question is enough even for the window with five shells; the tabs are not asked about
    // one by one.
    QCOMPARE(driver.count(), 1);
}

// Expands to a main() that creates the application and runs the private slots as tests. The moc
// output has to be included below because the Q_OBJECT class is declared in a source file, not in
// a header.
QTEST_MAIN(TestMainWindowTerminals)
#include "tst_mainwindowterminals.moc"
