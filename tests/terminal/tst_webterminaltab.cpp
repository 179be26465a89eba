// The web terminal tab against Debian's OpenSSH server: start order and PTY
// size, typing, paste, the shell lifecycle and closing while connecting.

#include "terminalpagedriver.h"
#include "terminaltestsession.h"

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"
#include "terminal/terminalbridge.h"
#include "terminal/webterminaltab.h"
#include "testenvironment.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QThread>
#include <QWebEngineView>

#include <memory>

namespace {

// Compared as a whole string against the recorded statuses, so any change to this text in the tab
// makes the waits for it time out.
const QString kConnected = QStringLiteral("Connected. SSH shell channel is open.");

// Matches the exact visible label, so renaming a button in the tab breaks the tests that look it
// up. Returns null when no label fits.
QPushButton *button(QWidget *tab, const QString &text)
{
    for (QPushButton *candidate : tab->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Lifecycle texts of one tab, in order.
struct LifecycleLog
{
    // The tab is the context object of each connection, so they end with it. The lambdas capture
    // this log by address, so the log has to outlive the tab. Create it before the page is shown,
    // or the first texts are missed.
    explicit LifecycleLog(WebTerminalTab *tab)
    {
        QObject::connect(tab, &WebTerminalTab::lifecycleStatusChanged, tab, [this](const QString &s) { statuses << s; });
        QObject::connect(tab, &WebTerminalTab::tabTitleChanged, tab, [this](const QString &t) { titles << t; });
        if (auto *bridge = tab->findChild<TerminalBridge *>())
            QObject::connect(bridge, &TerminalBridge::errorReceived, tab, [this](const QString &e) { errors << e; });
    }
    // Looks through everything recorded so far, so a text seen before the call counts at once. To
    // wait for a second occurrence, clear statuses first, as lifecycle() does before Reconnect. On
    // timeout it prints what was seen.
    bool waitFor(const QString &status, int timeoutMs = 15000) const
    {
        if (QTest::qWaitFor([&]() { return statuses.contains(status); }, timeoutMs))
            return true;
        qWarning("waited for \"%s\", saw: %s; errors: %s", qPrintable(status),
                 qPrintable(statuses.join(QStringLiteral(" | "))), qPrintable(errors.join(QStringLiteral(" | "))));
        return false;
    }
    QStringList statuses;
    QStringList titles;
    QStringList errors;
};

// Sends the text plus Return as real key events, so it runs as one shell command line. The focus
// has to move in order: window, view, then the terminal inside the page.
void typeKeys(TerminalPageDriver &page, const QString &text)
{
    // Keys go where the page has its keyboard focus: xterm's text area.
    page.view()->window()->activateWindow();
    page.view()->setFocus();
    page.evaluate(QStringLiteral("window.korvexFocusTerminal()"));
    // The script's focus change has to take effect in the page before keys are sent, otherwise
    // they would not land in the terminal.
    page.waitFor(QStringLiteral("document.activeElement && document.activeElement.classList.contains('xterm-helper-textarea')"), 3000);
    // QWebEngineView takes its input through a child widget set as its focus proxy. Key events
    // sent to the view itself would not reach the page.
    QWidget *target = page.view()->focusProxy() ? page.view()->focusProxy() : page.view();
    QTest::keyClicks(target, text);
    QTest::keyClick(target, Qt::Key_Return);
}

} // namespace

class WebTerminalTabTest : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, so the environment is in
    // place when Qt starts up.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase();
    // Runs before each test function and each data row, so no row sees folders left by the one
    // before.
    void init() { TestEnvironment::resetFolders(); }
    void startOrderAndPtySize();
    void paste_data();
    void paste();
    void copySelection();
    void lifecycle();
    void pageLockKeepsLiveShell_data();
    void pageLockKeepsLiveShell();
    void closeWhileConnecting();

private:
    SessionRecord serverSession() const;
    ApprovedHostKey serverKey() const;
    // stty size as the shell reports it, asked by keys typed into the page.
    QSize remoteTerminalSize(TerminalPageDriver &page, const QString &marker);
    std::unique_ptr<WebTerminalTab> connectedTab(LifecycleLog **log);

    // One server serves all tests; each test opens its own tab against it.
    std::unique_ptr<SshTestServer> server;
    // Held by the test object so that logs outlive the local tabs that report to them. The
    // unique_ptr keeps each log at a fixed address while the vector grows, which the captured
    // pointers rely on.
    std::vector<std::unique_ptr<LifecycleLog>> logs;
};

void WebTerminalTabTest::initTestCase()
{
    QString reason;
    // A skip in initTestCase skips the whole test class, so no test runs with a null server.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    server = std::make_unique<SshTestServer>();
    QString error;
    SshTestServer::Options options;
    options.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
    QVERIFY2(server->start(options, &error), qPrintable(error));
}

ApprovedHostKey WebTerminalTabTest::serverKey() const
{
    return testServerHostKey(*server);
}

SessionRecord WebTerminalTabTest::serverSession() const
{
    return testServerSession(*server, QStringLiteral("Web test"));
}

// The shell answers with, for example, KVA24 80KVA. The echoed command line has $( after the
// marker instead of digits, so the pattern matches only the output. Use a new marker for each call
// in a tab, since older output can still be in the buffer, and keep it to plain letters because it
// goes into the pattern unescaped.
QSize WebTerminalTabTest::remoteTerminalSize(TerminalPageDriver &page, const QString &marker)
{
    typeKeys(page, QStringLiteral("echo %1$(stty size)%1").arg(marker));
    const QRegularExpression pattern(marker + QStringLiteral("(\\d+) (\\d+)") + marker);
    QRegularExpressionMatch match;
    if (!QTest::qWaitFor([&]() {
            match = pattern.match(page.bufferText());
            return match.hasMatch();
        }, 10000))
        return QSize();
    // stty prints rows before columns, so "24 80" becomes QSize(80, 24). The invalid size returned
    // on timeout equals no real terminal size, so the caller's comparison fails.
    return QSize(match.captured(2).toInt(), match.captured(1).toInt());
}

// Returns a tab whose page is ready, whose shell is open and whose prompt has been printed, so
// callers can type at once. If one of these waits fails, the tab is destroyed and null returned;
// *log is set in both cases.
std::unique_ptr<WebTerminalTab> WebTerminalTabTest::connectedTab(LifecycleLog **log)
{
    auto tab = std::make_unique<WebTerminalTab>(serverSession(), server->password(), serverKey());
    logs.push_back(std::make_unique<LifecycleLog>(tab.get()));
    *log = logs.back().get();
    TerminalPageDriver page(tab.get());
    if (!page.showAndWaitReady() || !(*log)->waitFor(kConnected) || !page.waitForBufferText(QStringLiteral("$ ")))
        return nullptr;
    return tab;
}

void WebTerminalTabTest::startOrderAndPtySize()
{
    QStringList order; // outlives the tab, which still reports while it is destroyed
    auto tab = std::make_unique<WebTerminalTab>(serverSession(), server->password(), serverKey());
    logs.push_back(std::make_unique<LifecycleLog>(tab.get()));
    const LifecycleLog &log = *logs.back();
    TerminalPageDriver page(tab.get());
    // Both connections are made before the page is shown, because the first resize comes while it
    // loads.
    connect(page.bridge(), &TerminalBridge::resizeRequested, tab.get(), [&order](int c, int r) {
        order << QStringLiteral("resize %1x%2").arg(c).arg(r);
    });
    connect(page.bridge(), &TerminalBridge::ready, tab.get(), [&order]() { order << QStringLiteral("ready"); });
    QVERIFY(page.showAndWaitReady());
    QVERIFY(log.waitFor(kConnected));
    QVERIFY(page.waitForBufferText(QStringLiteral("$ ")));
    QVERIFY2(order.size() >= 2 && order.first().startsWith(QStringLiteral("resize")), qPrintable(order.join(u',')));
    // indexOf gives -1 when ready never came and 0 when it came first, so this one check demands
    // that it came after a resize.
    QVERIFY(order.indexOf(QStringLiteral("ready")) > 0);
    QVERIFY(tab->terminalColumns() > 0 && tab->terminalRows() > 0);
    QVERIFY(tab->isConnected());
    QCOMPARE(log.titles.last(), QStringLiteral("Web test \u25CF"));

    // Keys typed into the page reach the shell, and the PTY has the page's size.
    QCOMPARE(remoteTerminalSize(page, QStringLiteral("KVA")), QSize(tab->terminalColumns(), tab->terminalRows()));

    const QSize before(tab->terminalColumns(), tab->terminalRows());
    tab->resize(560, 360);
    QVERIFY(QTest::qWaitFor([&]() { return QSize(tab->terminalColumns(), tab->terminalRows()) != before; }, 5000));
    // The wait above ends at the first changed value. This pause lets further resize steps arrive
    // before the final size is read.
    QTest::qWait(100);
    const QSize after(tab->terminalColumns(), tab->terminalRows());
    QVERIFY(after.width() < before.width() && after.height() < before.height());
    QCOMPARE(remoteTerminalSize(page, QStringLiteral("KVB")), after);
}

// Each line starts with # so that the shell takes it as a comment and runs nothing. The status
// counts UTF-16 units, while sentBytes counts the UTF-8 bytes sent.
void WebTerminalTabTest::paste_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("sentBytes");
    // CR and LF both count as characters and both add to the bytes, but together they make one
    // line break: 6 characters, 2 lines.
    QTest::newRow("crlf lines") << QStringLiteral("#a\r\n#b")
                                << QStringLiteral("Sent clipboard text to remote shell (6 chars, 2 line(s)).") << 6;
    // A lone CR also separates lines, and one at the end does not open a third line.
    QTest::newRow("lone cr") << QStringLiteral("#a\r#b\r")
                             << QStringLiteral("Sent clipboard text to remote shell (6 chars, 2 line(s)).") << 6;
    QTest::newRow("one line") << QStringLiteral("#abc") << QStringLiteral("Sent clipboard text to remote shell (4 chars, 1 line(s)).")
                              << 4;
    QTest::newRow("final lf") << QStringLiteral("#abc\n")
                              << QStringLiteral("Sent clipboard text to remote shell (5 chars, 1 line(s)).") << 5;
    // One, two and three bytes for the three characters make 6 bytes.
    QTest::newRow("multibyte") << QStringLiteral("#\u00FC\u20AC")
                               << QStringLiteral("Sent clipboard text to remote shell (3 chars, 1 line(s)).") << 6;
    QTest::newRow("empty") << QString() << QStringLiteral("Clipboard is empty. Nothing pasted.") << 0;
}

void WebTerminalTabTest::paste()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, status);
    QFETCH(int, sentBytes);
    LifecycleLog *log = nullptr;
    auto tab = connectedTab(&log);
    QVERIFY(tab);
    TerminalPageDriver page(tab.get());
    QSignalSpy statuses(page.bridge(), &TerminalBridge::statusChanged);
    QTest::qWait(200); // the prompt's traffic settles
    // sentBytes is a running total that already includes earlier traffic, so the test compares the
    // difference.
    const qint64 sentBefore = tab->sentBytes();

    QGuiApplication::clipboard()->setText(clipboard);
    QPushButton *pasteButton = button(tab.get(), QStringLiteral("Paste"));
    QVERIFY(pasteButton && pasteButton->isEnabled());
    pasteButton->click();
    // No event loop runs between the click and this check, so the status has to be emitted within
    // the click itself.
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.at(0).at(0).toString(), status);
    // Waits for at least the expected bytes, then a little longer, so that the exact comparison
    // below also catches surplus bytes. The empty row passes this wait at once.
    QVERIFY(QTest::qWaitFor([&]() { return tab->sentBytes() - sentBefore >= sentBytes; }, 5000));
    QTest::qWait(100);
    QCOMPARE(tab->sentBytes() - sentBefore, qint64(sentBytes));

    // Once disconnected, a paste request from the page does nothing at all.
    tab->requestDisconnect();
    QVERIFY(log->waitFor(QStringLiteral("Disconnected: Web test")));
    statuses.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("#late"));
    // Emitted directly to bypass the Paste button. Even the "Clipboard is empty" kind of message
    // would fail the count below.
    emit page.bridge()->requestPaste();
    QCOMPARE(statuses.count(), 0);
}

void WebTerminalTabTest::copySelection()
{
    LifecycleLog *log = nullptr;
    auto tab = connectedTab(&log);
    QVERIFY(tab);
    TerminalPageDriver page(tab.get());
    QSignalSpy statuses(page.bridge(), &TerminalBridge::statusChanged);
    QPushButton *copy = button(tab.get(), QStringLiteral("Copy"));
    QVERIFY(copy && copy->isEnabled());
    // The shell computes the 6, so KVCOPY6 appears only in the output and not in the echoed
    // command. The newline in the search ties it to the start of a line.
    typeKeys(page, QStringLiteral("echo KVCOPY$((2*3))"));
    QVERIFY(page.waitForBufferText(QStringLiteral("\nKVCOPY6")));

    // A known old value, so the check on the clipboard cannot pass on text left from before.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    page.evaluate(QStringLiteral("window.__kvx.term.selectAll()"));
    copy->click();
    // The spy waits for a signal that comes after this call. The selection has to come back from
    // the page first, so the status arrives through the event loop and not during the click.
    QVERIFY(statuses.wait(5000));
    QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Copied selected terminal text to clipboard."));
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("\nKVCOPY6")));

    page.evaluate(QStringLiteral("window.__kvx.term.clearSelection()"));
    copy->click();
    QVERIFY(statuses.wait(5000));
    QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("No terminal selection to copy."));
}

void WebTerminalTabTest::lifecycle()
{
    LifecycleLog *log = nullptr;
    auto tab = connectedTab(&log);
    QVERIFY(tab);
    TerminalPageDriver page(tab.get());
    // Taken before the shell ends, to compare with the PTY of the second connection.
    const QSize size(tab->terminalColumns(), tab->terminalRows());
    QPushButton *reconnect = button(tab.get(), QStringLiteral("Reconnect"));
    QPushButton *disconnect = button(tab.get(), QStringLiteral("Disconnect"));
    QVERIFY(!reconnect->isEnabled() && disconnect->isEnabled());

    // Remote exit ends the shell; Reconnect opens when the thread is gone.
    typeKeys(page, QStringLiteral("exit"));
    QVERIFY(log->waitFor(QStringLiteral("Disconnected: Web test")));
    QVERIFY(log->statuses.contains(QStringLiteral("Remote shell channel closed.")));
    QCOMPARE(log->titles.last(), QStringLiteral("Web test \u00D7"));
    QVERIFY(!tab->isConnected());
    // The Disconnected status comes before the button is enabled, so this needs a wait of its own.
    QVERIFY(QTest::qWaitFor([&]() { return reconnect->isEnabled(); }, 5000));
    QVERIFY(!disconnect->isEnabled());

    // Reconnect uses the remembered page size for the new PTY.
    log->statuses.clear();
    reconnect->click();
    QVERIFY(log->waitFor(kConnected));
    QCOMPARE(log->statuses.first(), QStringLiteral("Connecting Web test"));
    page.clearWrittenText();
    QCOMPARE(remoteTerminalSize(page, QStringLiteral("KVC")), size);

    // Disconnect stops the shell.
    log->statuses.clear();
    disconnect->click();
    QVERIFY(log->waitFor(QStringLiteral("Disconnected: Web test")));
    QCOMPARE(log->statuses.first(), QStringLiteral("Disconnect requested for Web test"));
    QVERIFY(log->statuses.contains(QStringLiteral("Disconnecting SSH shell...")));
    QVERIFY(QTest::qWaitFor([&]() { return reconnect->isEnabled(); }, 5000));
}

void WebTerminalTabTest::pageLockKeepsLiveShell_data()
{
    QTest::addColumn<QString>("script"); // empty: the page menu's Reload
    QTest::newRow("reload from the page menu") << QString();
    QTest::newRow("about:blank by script") << QStringLiteral("location.assign('about:blank')");
}

void WebTerminalTabTest::pageLockKeepsLiveShell()
{
    QFETCH(QString, script);
    LifecycleLog *log = nullptr;
    auto tab = connectedTab(&log);
    QVERIFY(tab);
    TerminalPageDriver page(tab.get());
    // findChild returns the first QLabel it meets, so the state label has to stay the first one in
    // the tab.
    const QString state = QStringLiteral("State: connected | Target: ") + tab->targetText();
    QCOMPARE(tab->findChild<QLabel *>()->text(), state);
    QTest::qWait(200); // the page's own load has long ended
    log->statuses.clear();

    if (script.isEmpty())
        page.view()->page()->triggerAction(QWebEnginePage::Reload);
    else
        page.evaluate(script);
    // A fixed wait, because the expected outcome is that nothing happens and there is no signal to
    // wait for.
    QTest::qWait(400);

    // The page, the shell's state, its buttons and the status bar stay as they were.
    QVERIFY(page.evaluate(QStringLiteral("!!window.__kvx")).toBool());
    QCOMPARE(tab->findChild<QLabel *>()->text(), state);
    for (const QString &name : { QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Disconnect") })
        QVERIFY2(button(tab.get(), name)->isEnabled(), qPrintable(name));
    QVERIFY2(log->statuses.isEmpty(), qPrintable(log->statuses.join(QStringLiteral(" | "))));
    QVERIFY(tab->isConnected());
    // Proves that keys still reach the same shell and its output still reaches the page: 6*7 gives
    // 42 only if the shell ran the line.
    typeKeys(page, QStringLiteral("echo KVLOCK$((6*7))"));
    QVERIFY(page.waitForBufferText(QStringLiteral("\nKVLOCK42")));
}

void WebTerminalTabTest::closeWhileConnecting()
{
    // Stands in for the SSH server and sends no banner, which keeps the tab in its connecting
    // state for the whole test.
    SilentTcpListener silent;
    QString error;
    QVERIFY2(silent.listen(&error), qPrintable(error));
    SessionRecord session = serverSession();
    session.port = silent.port();

    // A raw pointer, because the test deletes the tab itself at a chosen moment and measures how
    // long that takes.
    auto *tab = new WebTerminalTab(session, QStringLiteral("pw"), serverKey());
    logs.push_back(std::make_unique<LifecycleLog>(tab));
    const LifecycleLog &log = *logs.back();
    TerminalPageDriver page(tab);
    QVERIFY(page.showAndWaitReady());
    QVERIFY(log.waitFor(QStringLiteral("Connecting to SSH server...")));
    // Once the connection is accepted, the worker is past the TCP connect and waiting for the
    // server's first bytes.
    QVERIFY(QTest::qWaitFor([&]() { return silent.acceptedCount() > 0; }, 5000));
    // While connecting the header shows the mapped state, not "disconnected".
    QVERIFY(page.waitFor(QStringLiteral("document.getElementById('header').textContent.indexOf('State: connecting \u00B7') >= 0")));
    QCOMPARE(tab->findChild<QLabel *>()->text(), QStringLiteral("State: connecting | Target: ") + tab->targetText());
    // isConnected is already true while connecting, so it does not tell whether the shell is open.
    QVERIFY(tab->isConnected());
    // Disconnect, Copy and Paste wait for the open shell; closing the tab still stops it.
    QVERIFY(!button(tab, QStringLiteral("Disconnect"))->isEnabled());
    QVERIFY(!button(tab, QStringLiteral("Copy"))->isEnabled() && !button(tab, QStringLiteral("Paste"))->isEnabled());

    // A second ready call starts no second shell.
    page.bridge()->terminalReady();
    QTest::qWait(100);
    // Direct children only, so that threads owned by objects deeper in the tab are not counted.
    const QList<QThread *> threads = tab->findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(threads.size(), 1);
    QCOMPARE(silent.acceptedCount(), 1);
    // Becomes null when the thread object is deleted, which lets the test follow it after the tab
    // is gone.
    QPointer<QThread> thread(threads.first());

    // The worker is stuck waiting for the banner: closing gives up after the
    // wait and leaves the thread to finish on its own.
    QElapsedTimer timer;
    timer.start();
    delete tab;
    // The destructor blocks the GUI thread while it waits for the worker, so its wait has to stay
    // short.
    QVERIFY(timer.elapsed() < 4000);
    QVERIFY(thread);
    QVERIFY(thread->isRunning());
    // The tab has to give up its parenthood first. A QObject deletes its children, and deleting a
    // QThread that still runs aborts the program.
    QVERIFY(!thread->parent());

    silent.close(); // the worker's connect fails now
    // The thread object has to delete itself after the worker ends, since no parent is left to do
    // it. Waiting here also keeps the worker from running on into the end of the test program.
    QVERIFY(QTest::qWaitFor([&]() { return thread.isNull(); }, 15000));
}

// The test class is declared in this .cpp file, so its moc output has to be included here as well.
QTEST_MAIN(WebTerminalTabTest)
#include "tst_webterminaltab.moc"
