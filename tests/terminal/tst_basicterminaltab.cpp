// The plain-text shell tab: its escape filter, UTF-8 across output chunks,
// and Send, Interrupt and closing against Debian's OpenSSH server.

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"
#include "terminal/basicterminaltab.h"
#include "sshtestfixtures.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

QPushButton *button(QWidget *tab, const QString &text)
{
    for (QPushButton *candidate : tab->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QString outputText(BasicTerminalTab *tab)
{
    return tab->findChild<QPlainTextEdit *>()->toPlainText();
}

bool waitForOutput(BasicTerminalTab *tab, const QString &needle, int timeoutMs = 10000)
{
    // qWaitFor handles events between its checks, so output queued by the shell thread can reach
    // the text widget while this waits.
    if (QTest::qWaitFor([&]() { return outputText(tab).contains(needle); }, timeoutMs))
        return true;
    qWarning("waited for \"%s\" in: %s", qPrintable(needle), qPrintable(outputText(tab).right(600)));
    return false;
}

} // namespace

// The test server is started on first need and kept for the later tests. The filter and UTF-8
// tests do without it, and closeWhileConnecting uses a listener of its own, so these also run
// where no OpenSSH server is available.
class BasicTerminalTabTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }
    void stripAnsiSequences_data();
    void stripAnsiSequences();
    void utf8AcrossChunks();
    void sendAndInterrupt();
    void closeWhileConnecting();

private:
    bool startServer();
    SessionRecord session(int port) const;
    ApprovedHostKey serverKey() const;

    std::unique_ptr<SshTestServer> server;
};

bool BasicTerminalTabTest::startServer()
{
    // A set pointer means a running server: a failed start resets it below, so a later call tries
    // again.
    if (server)
        return true;
    QString reason;
    if (!SshTestServer::isAvailable(&reason)) {
        qWarning("%s", qPrintable(reason));
        return false;
    }
    server = std::make_unique<SshTestServer>();
    SshTestServer::Options options;
    options.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
    QString error;
    if (!server->start(options, &error)) {
        qWarning("%s", qPrintable(error));
        server.reset();
        return false;
    }
    return true;
}

SessionRecord BasicTerminalTabTest::session(int port) const
{
    SessionRecord record;
    record.id = QStringLiteral("basic-test");
    record.name = QStringLiteral("Basic test");
    record.host = QStringLiteral("127.0.0.1");
    record.port = port;
    record.username = SshTestServer::userName();
    record.authType = AuthType::Password;
    return record;
}

ApprovedHostKey BasicTerminalTabTest::serverKey() const
{
    // Without a server the default key will do, as closeWhileConnecting never gets far enough to
    // compare one.
    return server ? testServerHostKey(*server) : ApprovedHostKey();
}

void BasicTerminalTabTest::stripAnsiSequences_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("colour") << QStringLiteral("\x1b[01;31mred\x1b[0m plain") << QStringLiteral("red plain");
    QTest::newRow("title with BEL") << QStringLiteral("\x1b]0;user@host: ~\x07$ ") << QStringLiteral("$ ");
    QTest::newRow("title with ST") << QStringLiteral("\x1b]2;t\x1b\\x") << QStringLiteral("x");
    // The title holds an ST after a and a BEL after b. Just c is expected, so the match runs on
    // past the ST to the BEL and takes b with it.
    QTest::newRow("command up to the last BEL-free run") << QStringLiteral("\x1b]0;a\x1b\\b\x07" "c") << QStringLiteral("c");
    QTest::newRow("private mode") << QStringLiteral("\x1b[?2004hls\x1b[?2004l") << QStringLiteral("ls");
    QTest::newRow("cursor and erase") << QStringLiteral("\x1b[2J\x1b[1;1H\x1b[K") << QString();
    QTest::newRow("two-character escapes") << QStringLiteral("\x1bMa\x1b\\b\x1b_c") << QStringLiteral("abc");
    QTest::newRow("other escapes stay") << QStringLiteral("\x1b=\x1b(Bx") << QStringLiteral("\x1b=\x1b(Bx");
    QTest::newRow("carriage return stays") << QStringLiteral("a\r\nb\r") << QStringLiteral("a\r\nb\r");
    // With no BEL or ST the title does not match as a whole; ESC ] then goes as a two-character
    // escape, which leaves 0;open.
    QTest::newRow("unterminated command loses its escape") << QStringLiteral("\x1b]0;open") << QStringLiteral("0;open");
}

void BasicTerminalTabTest::stripAnsiSequences()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The leading :: picks the free function; the plain name would find this test slot.
    QCOMPARE(::stripAnsiSequences(input), expected);
}

void BasicTerminalTabTest::utf8AcrossChunks()
{
    BasicTerminalTab tab(session(1), QStringLiteral("pw"), ApprovedHostKey()); // nothing listens on port 1
    // The status line shows server and error texts as text, never as markup.
    QCOMPARE(tab.findChild<QLabel *>()->textFormat(), Qt::PlainText);

    // These are 11 bytes: 1 for <, then 2, 3 and 4 for the characters, and 1 for >. Splits 2, 4,
    // 5, 7, 8 and 9 fall inside a character, so the tab has to keep its first bytes until the next
    // chunk.
    const QByteArray bytes = QStringLiteral("<\u00E9\u20AC\U0001F600>").toUtf8();
    for (int split = 1; split < bytes.size(); ++split) {
        tab.handleOutputBytes("[" + QByteArray::number(split) + bytes.left(split));
        tab.handleOutputBytes(bytes.mid(split) + "]\n");
    }
    const QString text = outputText(&tab);
    for (int split = 1; split < bytes.size(); ++split)
        QCOMPARE(text.count(QStringLiteral("[%1<\u00E9\u20AC\U0001F600>]").arg(split)), 1);
    QVERIFY(!text.contains(QChar(QChar::ReplacementCharacter)));
}

void BasicTerminalTabTest::sendAndInterrupt()
{
    if (!startServer())
        QSKIP("the OpenSSH test server is not available here");
    BasicTerminalTab tab(session(server->port()), server->password(), serverKey());
    QStringList titles;
    connect(&tab, &BasicTerminalTab::tabTitleChanged, &tab, [&titles](const QString &t) { titles << t; });
    QVERIFY(waitForOutput(&tab, QStringLiteral("[Korvex] Connected. SSH shell channel is open.")));
    // The title's mark shows the state: a filled circle while connected, a multiplication sign
    // once the shell has finished.
    QCOMPARE(titles.last(), QStringLiteral("Basic test \u25CF"));
    QVERIFY(tab.isConnected());

    auto *input = tab.findChild<QLineEdit *>();
    // The remote shell echoes the typed line, which holds the formula and not KV42; so KV42 proves
    // that the command ran.
    input->setText(QStringLiteral("echo KV$((6*7))"));
    button(&tab, QStringLiteral("Send"))->click();
    QVERIFY(input->text().isEmpty());
    QVERIFY(waitForOutput(&tab, QStringLiteral("KV42")));

    // Enter on an empty field sends one line feed.
    QTest::qWait(200);
    const qint64 sentBefore = tab.sentBytes();
    QTest::keyClick(input, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&]() { return tab.sentBytes() > sentBefore; }, 5000));
    // Time for a surplus byte, such as a carriage return before the line feed, to show up in the
    // count.
    QTest::qWait(100);
    QCOMPARE(tab.sentBytes() - sentBefore, qint64(1));

    // Interrupt ends a running program.
    input->setText(QStringLiteral("sleep 30; echo KVnot"));
    QTest::keyClick(input, Qt::Key_Return);
    // The sleep has to be running when Ctrl+C arrives, or the interrupt would hit the shell's
    // prompt instead.
    QTest::qWait(300);
    button(&tab, QStringLiteral("Interrupt"))->click();
    QVERIFY(outputText(&tab).contains(QStringLiteral("[Korvex] Sent Ctrl+C to remote shell.")));
    input->setText(QStringLiteral("echo KV$((7*7))"));
    QTest::keyClick(input, Qt::Key_Return);
    // Three seconds is far less than the 30 of the sleep, so KV49 comes in time only if the sleep
    // was ended.
    QVERIFY(waitForOutput(&tab, QStringLiteral("KV49"), 3000));
    QVERIFY(!outputText(&tab).contains(QStringLiteral("\nKVnot")));

    // After the shell has finished Interrupt does nothing; Clear still works.
    button(&tab, QStringLiteral("Disconnect"))->click();
    QVERIFY(waitForOutput(&tab, QStringLiteral("[Korvex] Shell worker finished.")));
    QCOMPARE(titles.last(), QStringLiteral("Basic test \u00D7"));
    QVERIFY(!tab.isConnected());
    QVERIFY(!input->isEnabled());
    // sendInterrupt is called directly, past the button; an unchanged text shows that not even the
    // notice about Ctrl+C is added.
    const QString finishedText = outputText(&tab);
    tab.sendInterrupt();
    QCOMPARE(outputText(&tab), finishedText);
    button(&tab, QStringLiteral("Clear"))->click();
    QVERIFY(outputText(&tab).isEmpty());
}

void BasicTerminalTabTest::closeWhileConnecting()
{
    SilentTcpListener silent;
    QString error;
    QVERIFY2(silent.listen(&error), qPrintable(error));
    auto *tab = new BasicTerminalTab(session(silent.port()), QStringLiteral("pw"), serverKey());
    QVERIFY(QTest::qWaitFor([&]() { return silent.acceptedCount() > 0; }, 5000));
    QTest::qWait(100);
    // Looked up while the thread is still the tab's child. The QPointer turns null when the thread
    // object is deleted, which is how its end is seen below.
    QPointer<QThread> thread(tab->findChild<QThread *>(QString(), Qt::FindDirectChildrenOnly));
    QVERIFY(thread && thread->isRunning());

    QElapsedTimer timer;
    timer.start();
    delete tab;
    QVERIFY(timer.elapsed() < 4000);
    // The thread must have lost its parent: deleting a QThread that still runs, as a child of the
    // tab, would abort the process.
    QVERIFY(thread && thread->isRunning() && !thread->parent());

    // Closing the listener lets the blocked connection attempt fail; the worker can then finish
    // and the thread object go.
    silent.close();
    QVERIFY(QTest::qWaitFor([&]() { return thread.isNull(); }, 15000));
}

QTEST_MAIN(BasicTerminalTabTest)
#include "tst_basicterminaltab.moc"
