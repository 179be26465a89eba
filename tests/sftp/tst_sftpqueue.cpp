#include "dialogform.h"
#include "messageboxdriver.h"
#include "sftpbrowsertabprobe.h"
#include "sftptabdriver.h"
#include "sshtestfixtures.h"
#include "sshtesthostkey.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testlog.h"

#include "config/diagnosticlog.h"
#include "sftp/sftpbrowsertab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a queue row without touching the disk: the /r/ and /l/ paths are made up, so such rows
// suit list and label checks, not a run. The fixed message "before" lets a test tell a row that a
// command rewrote from one it left alone.
TransferQueueItem item(const QString &status, const QString &name, bool scanFailure = false)
{
    TransferQueueItem it;
    it.direction = QStringLiteral("Download");
    it.name = name;
    it.source = QStringLiteral("/r/") + name;
    it.target = QStringLiteral("/l/") + name;
    it.status = status;
    it.message = QStringLiteral("before");
    it.scanFailure = scanFailure;
    return it;
}

QStringList statuses(SftpBrowserTab &tab)
{
    QStringList list;
    for (const TransferQueueItem &it : SftpBrowserTabProbe::queue(tab))
        list << it.status;
    return list;
}

} // namespace

// Queue editing, queueing transfers with folder scans, and queueing
// deletions, against the real test server and real local folders.
class TestSftpQueue : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls this before it creates the application object, so the private home folder is
    // in place before any code that needs the application runs. It has to stay public and static,
    // since QTEST_MAIN calls it without an object.
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHome();
    }

private slots:
    // Qt Test runs private slots in the order of their declaration: initTestCase once at the
    // start, init before every test function, the others as tests.
    void initTestCase();
    void init();

    void editing();
    void editingDuringRun();
    void queueUploadTree();
    void queueDownloadTree();
    void remoteScanStopsAtItsNextFolder();
    void unsafeRemoteNames();
    void folderScanSkipsNamesThatAreNotUtf8_data();
    void folderScanSkipsNamesThatAreNotUtf8();
    void selectionIsCopied();
    void folderLimits();
    void remoteFolderLimits();
    void remoteDepthLimit();
    void scanFailureIsNotRetried();
    void queueLocalDeletes();
    void danglingLocalLinkIsQueuedAndDeleted();
    void queueRemoteDeletes();
    void longStatusTextsKeepTheTabNarrow();

private:
    // A new tab per test means that no rows are carried over from an earlier one. The unique_ptr
    // destroys it when the test returns, also when a failed QVERIFY returns early. Relies on
    // initTestCase having started m_server and filled m_key.
    std::unique_ptr<SftpBrowserTab> openTab() { return SftpTabDriver::openTab(m_server, m_key); }

    // Its remote folders can also be reached through plain file paths, which is how the tests
    // prepare and inspect the remote side with QFile, QDir and mkfifo.
    SshTestServer m_server;
    ApprovedHostKey m_key;
    QString m_remote; // this test function's remote folder
    QString m_local;  // and its local one
};

// The outcome here decides for all tests: QSKIP skips the whole class, and a failed check keeps
// the tests from running as well.
void TestSftpQueue::initTestCase()
{
    QString reason;
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(m_server.start(&reason), qPrintable(reason));
    m_key = approveTestServerHostKey(m_server);
    QVERIFY(m_key.approved);
    // unsafeRemoteNames reads its evidence from the log, so logging has to be on before a tab
    // starts to work.
    DiagnosticLog::setEnabled(true);
}

void TestSftpQueue::init()
{
    QVERIFY(makeTestFolderPair(m_server, &m_remote, &m_local));
}

// Retry, remove and clear on hand-made rows, one for each counted status plus "Odd", which no
// counter covers. The steps build on each other: the rows left by one command are the input of the
// next.
void TestSftpQueue::editing()
{
    auto tab = openTab();
    // A reference to the tab's own list, so the assignment below replaces the real queue and later
    // reads see what the buttons did. Writing to the list directly does not redraw the table,
    // hence the refreshQueueTable calls.
    QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    queue = { item(QStringLiteral("Done"), QStringLiteral("a")),    item(QStringLiteral("Pending"), QStringLiteral("b")),
              item(QStringLiteral("Running"), QStringLiteral("c")), item(QStringLiteral("Failed"), QStringLiteral("d")),
              item(QStringLiteral("Odd"), QStringLiteral("e")),     item(QStringLiteral("Skipped"), QStringLiteral("f")),
              item(QStringLiteral("Cancelled"), QStringLiteral("g")) };
    SftpBrowserTabProbe::refreshQueueTable(*tab);
    // The six counters add up to 6 for 7 items, because "Odd" counts in the total but under no
    // status.
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue: 7 item(s): pending 1, running 1, done 1, failed 1, cancelled 1, skipped 1"));

    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "retrySelectedButton")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("No queue items selected — Korvex"));
    QCOMPARE(statuses(*tab).count(QStringLiteral("Pending")), 1);

    // Rows 0 to 4 cover the outcomes of retry: Done and Failed are requeued (2), Pending is
    // already waiting (1), Running is left alone (1) and Odd is not retryable (1). Rows 5 and 6
    // are not selected and keep their status.
    SftpTabDriver::selectQueueRows(*tab, { 0, 1, 2, 3, 4 });
    SftpTabDriver::button(*tab, "retrySelectedButton")->click();
    QCOMPARE(statuses(*tab), QStringList({ "Pending", "Pending", "Running", "Pending", "Odd", "Skipped", "Cancelled" }));
    QCOMPARE(queue.at(0).message, QStringLiteral("Requeued for retry"));
    QCOMPARE(queue.at(1).message, QStringLiteral("before"));
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue: requeued 2 item(s), already pending 1, running skipped 1, not retryable 1. 7 "
                            "item(s): pending 3, running 1, done 0, failed 0, cancelled 1, skipped 1"));
    // There is no refresh call after the retry, so these checks show that the button redrew the
    // table itself. Column 0 shows the status and carries the message as its tooltip.
    auto *table = tab->findChild<QTableWidget *>(QStringLiteral("queueTable"));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Pending"));
    QCOMPARE(DialogForm::shownToolTip(table->item(0, 0)->toolTip()), QStringLiteral("Requeued for retry"));
    // A path with markup in it shows as typed.
    queue[6].source = QStringLiteral("/r/<b>g</b>");
    SftpBrowserTabProbe::refreshQueueTable(*tab);
    QCOMPARE(DialogForm::shownToolTip(table->item(6, 4)->toolTip()), QStringLiteral("/r/<b>g</b>"));

    // Remove keeps the running item and the order of the rest.
    SftpTabDriver::selectQueueRows(*tab, { 1, 2, 4 });
    // Of the selected b, c and e, the running c stays and five rows are left. An unknown status
    // such as that of e does not protect a row.
    SftpTabDriver::button(*tab, "removeSelectedButton")->click();
    QStringList names;
    for (const TransferQueueItem &it : queue)
        names << it.name;
    QCOMPARE(names, QStringList({ "a", "c", "d", "f", "g" }));
    QCOMPARE(table->rowCount(), 5);
    QCOMPARE(table->item(4, 2)->text(), QStringLiteral("g"));

    // Drops f (Skipped) and g (Cancelled). a and d began as Done and Failed but survive, since the
    // retry above made them Pending.
    SftpTabDriver::button(*tab, "clearFinishedButton")->click();
    QCOMPARE(statuses(*tab), QStringList({ "Pending", "Running", "Pending" }));
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue: 3 item(s): pending 2, running 1, done 0, failed 0, cancelled 0, skipped 0"));
    QVERIFY(boxes.unexpected().isEmpty());
}

// While the running flag is set, the three editing commands have to leave the list alone, and do
// so without a message box.
void TestSftpQueue::editingDuringRun()
{
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = { item(QStringLiteral("Done"), QStringLiteral("a")),
                                         item(QStringLiteral("Failed"), QStringLiteral("b")) };
    SftpBrowserTabProbe::refreshQueueTable(*tab);
    SftpTabDriver::selectQueueRows(*tab, { 0, 1 });
    SftpBrowserTabProbe::setQueueRunning(*tab, true);
    MessageBoxDriver boxes;
    // click() does nothing on a disabled button, so the signal is emitted directly. It reaches the
    // connected slots whether or not the buttons are disabled, which puts the handlers themselves
    // to the test.
    for (const char *command : { "retrySelectedButton", "removeSelectedButton", "clearFinishedButton" })
        emit SftpTabDriver::button(*tab, command)->clicked();
    QCOMPARE(statuses(*tab), QStringList({ "Done", "Failed" }));
    QCOMPARE(boxes.count(), 0);
    SftpBrowserTabProbe::setQueueRunning(*tab, false);
}

void TestSftpQueue::queueUploadTree()
{
    // top/ with a file, sub/ with a file and deeper/ with a file, a link and a
    // pipe (a system entry: the walk does not list it).
    const QString top = m_local + QStringLiteral("/top");
    QVERIFY(TestFiles::writeFile(top + QStringLiteral("/a.txt"), "aaa"));
    QVERIFY(TestFiles::writeFile(top + QStringLiteral("/sub/b.txt"), "x"));
    QVERIFY(TestFiles::writeFile(top + QStringLiteral("/sub/deeper/c.txt"), "x"));
    QVERIFY(QFile::link(top + QStringLiteral("/a.txt"), top + QStringLiteral("/sub/link")));
    QVERIFY(::mkfifo(QFile::encodeName(top + QStringLiteral("/pipe")).constData(), 0600) == 0);
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/direct.txt"), "12345"));
    QVERIFY(QFile::link(m_local + QStringLiteral("/direct.txt"), m_local + QStringLiteral("/direct-link")));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectLocal(
        *tab, { top, m_local + QStringLiteral("/direct.txt"), m_local + QStringLiteral("/direct-link") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueUploadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.records().at(0).title, QStringLiteral("Queue local folder upload? — Korvex"));
    QCOMPARE(boxes.records().at(0).defaultButton, QStringLiteral("No"));
    QVERIFY(boxes.records().at(0).text.contains(QStringLiteral("Source:\n") + top + QStringLiteral("\n\nTarget:\n")
                                                + m_remote + QStringLiteral("/top\n")));
    QCOMPARE(boxes.records().at(1).title, QStringLiteral("Folder queue summary — Korvex"));
    QCOMPARE(boxes.records().at(1).text,
             QStringLiteral("Folder queue scan complete.\n\nDirection: upload\nDirect file item(s): 1\nFolder file "
                            "item(s): 3\nFolder create item(s): 3\nSkipped/unsupported/cancelled item(s): 2\n\nThe "
                            "queue was not started automatically. Review it, then click Start queue."));

    // Every folder's item comes before its contents; the walk's order is the file system's.
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    QCOMPARE(queue.size(), 7);
    QHash<QString, int> position;
    for (int i = 0; i < queue.size(); ++i) {
        QCOMPARE(queue.at(i).status, QStringLiteral("Pending"));
        position.insert(queue.at(i).target, i);
    }
    const QString r = m_remote + QStringLiteral("/top");
    QCOMPARE(queue.at(0).direction, QStringLiteral("Create remote dir"));
    QCOMPARE(queue.at(0).target, r);
    QVERIFY(position.value(r + QStringLiteral("/sub")) < position.value(r + QStringLiteral("/sub/b.txt")));
    QVERIFY(position.value(r + QStringLiteral("/sub/deeper")) < position.value(r + QStringLiteral("/sub/deeper/c.txt")));
    const TransferQueueItem &deep = queue.at(position.value(r + QStringLiteral("/sub/deeper/c.txt")));
    QCOMPARE(deep.name, QStringLiteral("sub/deeper/c.txt"));
    QCOMPARE(deep.message, QStringLiteral("Queued by folder upload scan"));
    const TransferQueueItem &direct = queue.last();
    QCOMPARE(SftpTabDriver::queueRow(direct), QStringLiteral("Pending|Upload|direct.txt|") + m_local
                                                  + QStringLiteral("/direct.txt|") + m_remote
                                                  + QStringLiteral("/direct.txt"));
    QCOMPARE(direct.sizeBytes, quint64(5));
    QVERIFY(SftpTabDriver::queueLabel(*tab).startsWith(
        QStringLiteral("Queue: added 1 direct upload file item(s), 3 folder file item(s), 3 folder item(s), skipped 2 "
                       "unsupported/cancelled item(s). 7 item(s): pending 7")));
    // The controls the scan locked are given back.
    QVERIFY(SftpTabDriver::button(*tab, "queueUploadButton")->isEnabled());
    QVERIFY(SftpTabDriver::button(*tab, "startQueueButton")->isEnabled());
    QVERIFY(!tab->isBusy());

    // Only direct files: no summary box.
    boxes.clear();
    QVERIFY(SftpTabDriver::selectLocal(*tab, { m_local + QStringLiteral("/direct.txt") }));
    SftpTabDriver::button(*tab, "queueUploadButton")->click();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(queue.size(), 8);
}

// Links are treated differently from upload: one picked by hand is queued as a direct file, while
// one met in the scan is skipped. The counts are 2 direct files (plain.txt, plain-link), 2 folder
// files (a.txt, b.txt), 2 folders (top, sub) and 3 skipped (top/link, top/pipe and the selected
// ".").
void TestSftpQueue::queueDownloadTree()
{
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/top")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/top/a.txt"), "aaa"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/top/sub")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/top/sub/b.txt"), "b"));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), m_remote + QStringLiteral("/top/link")));
    QVERIFY(chownToLoginUser(m_remote + QStringLiteral("/top/link")));
    QVERIFY(::mkfifo(QFile::encodeName(m_remote + QStringLiteral("/top/pipe")).constData(), 0600) == 0);
    QVERIFY(chownToLoginUser(m_remote + QStringLiteral("/top/pipe")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/plain.txt"), "12345"));
    QVERIFY(QFile::link(QStringLiteral("plain.txt"), m_remote + QStringLiteral("/plain-link")));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("top"), QStringLiteral("plain.txt"),
                                                QStringLiteral("plain-link"), QStringLiteral(".") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.records().at(0).title, QStringLiteral("Queue remote folder download? — Korvex"));
    QCOMPARE(boxes.records().at(1).text,
             QStringLiteral("Folder queue scan complete.\n\nDirection: download\nDirect file item(s): 2\nFolder file "
                            "item(s): 2\nFolder create item(s): 2\nSkipped/unsupported/cancelled item(s): 3\n\nThe "
                            "queue was not started automatically. Review it, then click Start queue."));
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    QStringList rows;
    for (const TransferQueueItem &it : queue)
        rows << SftpTabDriver::queueRow(it);
    const QString r = m_remote, l = m_local;
    // The remote table is sorted by name; the scan follows the server's order.
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows.at(0), "Pending|Create local dir|top|" + r + "/top|" + l + "/top");
    QVERIFY(rows.indexOf("Pending|Create local dir|sub|" + r + "/top/sub|" + l + "/top/sub")
            < rows.indexOf("Pending|Download|b.txt|" + r + "/top/sub/b.txt|" + l + "/top/sub/b.txt"));
    QVERIFY(rows.contains("Pending|Download|a.txt|" + r + "/top/a.txt|" + l + "/top/a.txt"));
    QVERIFY(rows.contains("Pending|Download|plain-link|" + r + "/plain-link|" + l + "/plain-link"));
    QVERIFY(rows.contains("Pending|Download|plain.txt|" + r + "/plain.txt|" + l + "/plain.txt"));
    // The table has to list the rows in queue order, because retry and remove pick their items by
    // table row.
    QCOMPARE(SftpTabDriver::queueRows(*tab), rows);
}

void TestSftpQueue::remoteScanStopsAtItsNextFolder()
{
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/top")));
    for (const QString &sub : { QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3") }) {
        QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/top/") + sub));
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/top/") + sub + QStringLiteral("/f"), "f"));
    }
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("top") }));
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    // The window asks the tab to stop once the first subfolder is queued.
    QTimer stopper;
    // With interval 0 the timer fires whenever the event loop gets a turn, so it can act during
    // the scan because the scan lets events run inside click(). The threshold of three rows keeps
    // it quiet while the question box is still open.
    stopper.setInterval(0);
    connect(&stopper, &QTimer::timeout, this, [&] {
        if (queue.size() >= 3)
            tab->requestQueueStop();
    });
    stopper.start();
    MessageBoxDriver boxes;
    // One answer is enough: a stopped scan ends without the folder summary, which the count of 1
    // below confirms.
    boxes.clickButton(QStringLiteral("Yes"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    stopper.stop();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(tab->queueStopRequested());
    // The whole tree would be seven items; the scan listed no folder after the stop.
    QVERIFY2(queue.size() < 7, qPrintable(QString::number(queue.size())));
    QCOMPARE(boxes.count(), 1);
}

void TestSftpQueue::unsafeRemoteNames()
{
    // Legal on Linux and downloaded as named, except the backslash.
    const QStringList names{ QStringLiteral(" x"), QStringLiteral("x "), QStringLiteral("a\\b"), QStringLiteral("..x"),
                             QStringLiteral("x\ny") };
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/d")));
    for (const QString &name : names) {
        QVERIFY(writeRemoteTestFile(m_remote + QLatin1Char('/') + name, name.toUtf8()));
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/d/") + name, name.toUtf8()));
    }
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, QStringList(names) << QStringLiteral("d")));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    const qint64 logStart = TestLog::todayText().size();
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY(boxes.records().at(1).text.contains(QStringLiteral("Skipped/unsupported/cancelled item(s): 2")));
    QStringList targets;
    for (const TransferQueueItem &it : SftpBrowserTabProbe::queue(*tab)) {
        if (it.direction == QLatin1String("Download")) {
            QCOMPARE(it.source.section(QLatin1Char('/'), -1), it.target.section(QLatin1Char('/'), -1));
            targets << it.target.mid(m_local.size() + 1);
        }
    }
    targets.sort();
    QStringList expected{ " x", "..x", "d/ x", "d/..x", "d/x ", "d/x\ny", "x ", "x\ny" };
    expected.sort();
    QCOMPARE(targets, expected);
    const QString log = TestLog::todayText().mid(logStart);
    QVERIFY(log.contains(QStringLiteral("SFTP queue skipped unsafe remote name: session=\"Queue test\", folder=\"")
                         + m_remote + QStringLiteral("\", name=\"a\\b\"")));
    QVERIFY(log.contains(QStringLiteral(", folder=\"") + m_remote + QStringLiteral("/d\", name=\"a\\b\"")));

    // The queued downloads fetch exactly those files.
    boxes.clear();
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Transfer queue finished — Korvex"));
    QVERIFY2(boxes.last().text.startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 9\nFailed: 0")),
             qPrintable(boxes.last().text));
    for (const QString &target : targets) {
        QFile file(m_local + QLatin1Char('/') + target);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(QString::fromUtf8(file.readAll()), target.section(QLatin1Char('/'), -1));
    }
    QVERIFY(!QFileInfo::exists(m_local + QStringLiteral("/a\\b")));
}

void TestSftpQueue::folderScanSkipsNamesThatAreNotUtf8_data()
{
    QTest::addColumn<int>("moreNames");
    QTest::newRow("two names, all listed") << 0;
    QTest::newRow("twelve names, ten listed") << 10;
}

void TestSftpQueue::folderScanSkipsNamesThatAreNotUtf8()
{
    QFETCH(int, moreNames);
    // Shown alike as "dup\uFFFD": one byte that is not UTF-8, and U+FFFD spelled out.
    const QByteArray top = QFile::encodeName(m_remote + QStringLiteral("/top"));
    QVERIFY(makeRemoteTestDir(QFile::decodeName(top)));
    QVERIFY(writeRemoteTestFileRaw(top + "/dup\xff", "one byte"));
    QVERIFY(writeRemoteTestFileRaw(top + "/dup\xef\xbf\xbd", "three bytes"));
    QVERIFY(makeRemoteTestDirRaw(top + "/sub\xfe"));
    QVERIFY(writeRemoteTestFileRaw(top + "/sub\xfe/inner", "inner"));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/top/ok.txt"), "ok"));
    QStringList notUtf8{ QStringLiteral("dup\uFFFD"), QStringLiteral("sub\uFFFD") };
    for (int i = 0; i < moreNames; ++i) {
        QVERIFY(writeRemoteTestFileRaw(top + "/bad" + QByteArray::number(i) + "\x80", "bad"));
        notUtf8 << QStringLiteral("bad%1\uFFFD").arg(i);
    }

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("top") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    const qint64 logStart = TestLog::todayText().size();
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QVERIFY2(boxes.last().text.contains(QStringLiteral("\nFolder file item(s): 2\nFolder create item(s): 1\n"
                                                       "Skipped/unsupported/cancelled item(s): %1\n")
                                            .arg(notUtf8.size())),
             qPrintable(boxes.last().text));
    // The summary names them too, as listed, ten at most.
    const QStringList summary = boxes.last().text.split(QLatin1Char('\n'));
    const int head = summary.indexOf(
        QStringLiteral("Remote name(s) not valid UTF-8, skipped with anything below them: %1").arg(notUtf8.size()));
    QVERIFY2(head >= 0, qPrintable(boxes.last().text));
    QStringList listed;
    for (int i = head + 1; i < summary.size() && summary.at(i).startsWith(QLatin1String("- ")); ++i)
        listed << summary.at(i).mid(2);
    if (notUtf8.size() > 10) {
        QCOMPARE(listed.takeLast(), QStringLiteral("..."));
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), 10);
        for (const QString &name : listed)
            QVERIFY2(notUtf8.contains(name), qPrintable(name));
    } else {
        listed.sort();
        notUtf8.sort();
        QCOMPARE(listed, notUtf8);
    }
    const QString r = m_remote + QStringLiteral("/top"), l = m_local + QStringLiteral("/top");
    QStringList rows = SftpTabDriver::queueRows(*tab);
    rows.sort();
    QCOMPARE(rows, QStringList({ "Pending|Create local dir|top|" + r + "|" + l,
                                 "Pending|Download|dup\uFFFD|" + r + "/dup\uFFFD|" + l + "/dup\uFFFD",
                                 "Pending|Download|ok.txt|" + r + "/ok.txt|" + l + "/ok.txt" }));
    const QStringList warnings = TestLog::todayText().mid(logStart).split(QLatin1Char('\n')).filter(QStringLiteral(" - WARN - "));
    const QString line = QStringLiteral("SFTP browser refused remote name that is not valid UTF-8: session=\"Queue test\", "
                                        "folder=\"") + r + QStringLiteral("\", name=\"");
    QCOMPARE(warnings.size(), 2 + moreNames);
    QVERIFY2(warnings.filter(line + QStringLiteral("dup\uFFFD\"")).size() == 1, qPrintable(warnings.join('\n')));
    QVERIFY2(warnings.filter(line + QStringLiteral("sub\uFFFD\"")).size() == 1, qPrintable(warnings.join('\n')));

    // The run fetches the file of that name, not its look-alike.
    boxes.clear();
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QCOMPARE(statuses(*tab), QStringList({ "Done", "Done", "Done" }));
    QCOMPARE(TestFiles::readFile(l + QStringLiteral("/dup\uFFFD")), QByteArray("three bytes"));
    QCOMPARE(QDir(l).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({ "dup\uFFFD", "ok.txt" }));
}

// The tab has to take over the selection before the first box opens, because it can change while
// boxes are up. The callback clears the remote selection and puts / into the path field during the
// first question, and still both folders are queued with their paths under m_remote.
void TestSftpQueue::selectionIsCopied()
{
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/one")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/one/f"), "f"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/two")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/two/g"), "g"));
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("one"), QStringLiteral("two") }));
    QPushButton *up = SftpTabDriver::button(*tab, "remoteUpButton");
    QPushButton *deleteLocal = SftpTabDriver::button(*tab, "deleteLocalButton");
    // Checked beforehand, so that the disabled state seen in the callback is known to come from
    // the scan and not from a button that was disabled all along.
    QVERIFY(deleteLocal->isEnabled());
    bool lockedDuringScan = false;
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes"),
                      [&] {
                          // A navigation click and a new selection while the first folder is asked about.
                          lockedDuringScan = !up->isEnabled() && !deleteLocal->isEnabled();
                          // The button should be disabled by now, so this click has no effect.
                          // Were it live, the tab would leave m_remote in the middle of the
                          // operation.
                          QTest::mouseClick(up, Qt::LeftButton);
                          auto *table = tab->findChild<QTableWidget *>(QStringLiteral("remoteTable"));
                          table->clearSelection();
                          tab->findChild<QLineEdit *>(QStringLiteral("remotePathEdit"))->setText(QStringLiteral("/"));
                      })
        .clickButton(QStringLiteral("Yes"))
        .clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY(lockedDuringScan);
    QVERIFY(boxes.unexpected().isEmpty());
    QStringList sources;
    for (const TransferQueueItem &it : SftpBrowserTabProbe::queue(*tab))
        sources << it.source;
    QCOMPARE(sources, QStringList({ m_remote + "/one", m_remote + "/one/f", m_remote + "/two", m_remote + "/two/g" }));
    QVERIFY(up->isEnabled());
    QVERIFY(deleteLocal->isEnabled());
}

void TestSftpQueue::folderLimits()
{
    // 4998 entries below big/ (with its own item 4999), then more/ gets its own
    // item as the 5000th and the next entry is refused; last/ gets item 5001
    // and stops at its first entry.
    const QString big = m_local + QStringLiteral("/big");
    QVERIFY(QDir().mkpath(big));
    for (int i = 0; i < 4998; ++i)
        QVERIFY(TestFiles::writeFile(big + QStringLiteral("/f%1").arg(i), "x"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/more/a"), "x"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/more/b"), "x"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/last/a"), "x"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/small/a"), "x"));
    for (int i = 0; i < 247; ++i)
        QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/small/f%1").arg(i), "x"));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    MessageBoxDriver boxes;
    // 250 folder items warn, 249 do not.
    for (const int extra : { 0, 1 }) {
        if (extra)
            QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/small/extra"), "x"));
        SftpBrowserTabProbe::queue(*tab).clear();
        QVERIFY(SftpTabDriver::selectLocal(*tab, { m_local + QStringLiteral("/small") }));
        boxes.clear();
        boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
        SftpTabDriver::button(*tab, "queueUploadButton")->click();
        QCOMPARE(SftpBrowserTabProbe::queue(*tab).size(), 249 + extra);
        QCOMPARE(boxes.last().text.contains(QStringLiteral("Large folder queue warning")), extra == 1);
        QVERIFY(!boxes.last().text.contains(QStringLiteral("stopped early")));
    }

    SftpBrowserTabProbe::queue(*tab).clear();
    QVERIFY(SftpTabDriver::selectLocal(*tab, { big, m_local + QStringLiteral("/more"), m_local + QStringLiteral("/last") }));
    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes"))
        .clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueUploadButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    QCOMPARE(queue.size(), 5001);
    QCOMPARE(queue.at(4999).target, m_remote + QStringLiteral("/more"));
    QCOMPARE(queue.at(5000).target, m_remote + QStringLiteral("/last"));
    const QString summary = boxes.last().text;
    QVERIFY(summary.contains(QStringLiteral("Folder file item(s): 4998\nFolder create item(s): 3\n"
                                            "Skipped/unsupported/cancelled item(s): 2")));
    QVERIFY(summary.contains(QStringLiteral("Large folder queue warning")));
    QVERIFY(summary.contains(QStringLiteral("One or more folder scans stopped early")));
}

void TestSftpQueue::remoteFolderLimits()
{
    // As for uploads: 4998 entries below big/ (with its own item 4999), then
    // more/ gets its own item as the 5000th and its first entry is refused;
    // last/ is refused before its own item. The files are made on disk
    // directly: the server lists what the folder holds.
    const QString big = m_remote + QStringLiteral("/big");
    QVERIFY(makeRemoteTestDir(big));
    for (int i = 0; i < 4998; ++i)
        QVERIFY(TestFiles::writeFile(big + QStringLiteral("/f%1").arg(i), "x"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/more")));
    QVERIFY(TestFiles::writeFile(m_remote + QStringLiteral("/more/a"), "x"));
    QVERIFY(TestFiles::writeFile(m_remote + QStringLiteral("/more/b"), "x"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/last")));
    QVERIFY(TestFiles::writeFile(m_remote + QStringLiteral("/last/a"), "x"));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("big"), QStringLiteral("more"), QStringLiteral("last") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes"))
        .clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    QCOMPARE(queue.size(), 5000);
    QCOMPARE(queue.at(0).target, m_local + QStringLiteral("/big"));
    QCOMPARE(queue.at(4999).target, m_local + QStringLiteral("/more"));
    const QString summary = boxes.last().text;
    QVERIFY2(summary.contains(QStringLiteral("Folder file item(s): 4998\nFolder create item(s): 2\n"
                                             "Skipped/unsupported/cancelled item(s): 2")),
             qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral("Large folder queue warning")));
    QVERIFY(summary.contains(QStringLiteral("One or more folder scans stopped early")));
}

void TestSftpQueue::remoteDepthLimit()
{
    // 65 levels below the selected folder: the deepest one ends the scan.
    QString path = m_remote + QStringLiteral("/deep");
    // Levels 0 to 65 make 66 folders, created parent first. The scan queues the 65 at depths 0 to
    // 64 and counts the one at depth 65 as the single skipped item.
    for (int level = 0; level <= 65; ++level) {
        QVERIFY(makeRemoteTestDir(path));
        path += QStringLiteral("/d");
    }
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("deep") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(SftpBrowserTabProbe::queue(*tab).size(), 65); // depths 0 to 64
    QVERIFY(boxes.last().text.contains(QStringLiteral("Skipped/unsupported/cancelled item(s): 1\n\nOne or more folder "
                                                      "scans stopped early")));
}

// A folder that cannot be listed leaves a Failed row of its own. That row has the direction
// "Create local dir", so if it ran like an ordinary one it could report success although the
// folder's files were never queued. Hence it must be refused by retry and by the run.
void TestSftpQueue::scanFailureIsNotRetried()
{
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/top/locked")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/top/locked/f"), "f"));
    // 0300 is write and search permission without read: the folder can be entered but not listed.
    // So its own row is queued, then its scan fails and f never gets a row. The mode goes back to
    // 0700 at the end of the test.
    QVERIFY(::chmod(QFile::encodeName(m_remote + QStringLiteral("/top/locked")).constData(), 0300) == 0);
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("top") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    const QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    QCOMPARE(queue.size(), 3);
    QCOMPARE(SftpTabDriver::queueRow(queue.at(1)), "Pending|Create local dir|locked|" + m_remote + "/top/locked|"
                                                       + m_local + "/top/locked");
    // Direction and paths are the same as in the row before it; status and name set the two apart.
    QCOMPARE(SftpTabDriver::queueRow(queue.at(2)), "Failed|Create local dir|Scan failed: locked|" + m_remote
                                                       + "/top/locked|" + m_local + "/top/locked");
    QVERIFY(queue.at(2).message.contains(QStringLiteral(" — ")));

    SftpTabDriver::selectQueueRows(*tab, { 2 });
    // In editing() a Failed row was requeued. This one is Failed too but counts as not retryable,
    // so the status alone does not decide.
    SftpTabDriver::button(*tab, "retrySelectedButton")->click();
    QCOMPARE(queue.at(2).status, QStringLiteral("Failed"));
    QVERIFY(SftpTabDriver::queueLabel(*tab).startsWith(
        QStringLiteral("Queue: requeued 0 item(s), already pending 0, running skipped 0, not retryable 1.")));

    // Should one reach the run as pending, it fails without a scan.
    SftpBrowserTabProbe::queue(*tab)[2].status = QStringLiteral("Pending");
    // With the other two rows marked Done, the run has nothing but the failure row to work on.
    SftpBrowserTabProbe::queue(*tab)[0].status = QStringLiteral("Done");
    SftpBrowserTabProbe::queue(*tab)[1].status = QStringLiteral("Done");
    boxes.clear();
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QCOMPARE(queue.at(2).status, QStringLiteral("Failed"));
    QCOMPARE(queue.at(2).message, QStringLiteral("Folder scan failed; queue the folder again"));
    ::chmod(QFile::encodeName(m_remote + QStringLiteral("/top/locked")).constData(), 0700);
}

void TestSftpQueue::queueLocalDeletes()
{
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/file.txt"), "abc"));
    QVERIFY(QDir().mkpath(m_local + QStringLiteral("/empty")));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/hidden-only/.h"), "x"));
    QVERIFY(QFile::link(m_local + QStringLiteral("/empty"), m_local + QStringLiteral("/dir-link")));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/victim"), "x"));
    QVERIFY(QFile::link(m_local + QStringLiteral("/victim"), m_local + QStringLiteral("/soon-dangling")));
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    const QStringList all{ m_local + "/file.txt", m_local + "/empty", m_local + "/hidden-only", m_local + "/dir-link",
                           m_local + "/soon-dangling" };
    QVERIFY(SftpTabDriver::selectLocal(*tab, all));

    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("No"));
    const QString before = SftpTabDriver::queueLabel(*tab);
    SftpTabDriver::button(*tab, "deleteLocalButton")->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Queue local delete? — Korvex"));
    QCOMPARE(boxes.last().defaultButton, QStringLiteral("No"));
    QCOMPARE(boxes.last().text,
             QStringLiteral("Add selected local item(s) to the delete queue?\n\nLocal files/symlinks: 3\nLocal empty "
                            "folders: 1\nSkipped unsupported/non-empty item(s): 1\n\nDelete is destructive and happens "
                            "on this computer. There is no Korvex recycle bin.\nThis checkpoint supports regular files, "
                            "symlinks, and empty folders only.\nRecursive non-empty folder delete is intentionally not "
                            "implemented yet.\n\nThe queue will ask again before running pending delete item(s). "));
    QVERIFY(SftpBrowserTabProbe::queue(*tab).isEmpty());
    QCOMPARE(SftpTabDriver::queueLabel(*tab), before);

    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes"));
    SftpTabDriver::button(*tab, "deleteLocalButton")->click();
    QStringList rows;
    for (const TransferQueueItem &it : SftpBrowserTabProbe::queue(*tab))
        rows << it.direction + QLatin1Char('|') + it.name;
    rows.sort();
    QCOMPARE(rows, QStringList({ "Delete local dir|empty", "Delete local file|dir-link", "Delete local file|file.txt",
                                 "Delete local file|soon-dangling" }));
    QVERIFY(SftpTabDriver::queueLabel(*tab).startsWith(
        QStringLiteral("Queue: added 3 local delete file item(s), 1 local delete empty-folder item(s), skipped 1 "
                       "unsupported/non-empty item(s). 4 item(s)")));

    // Only a non-empty folder: nothing to confirm.
    boxes.clear();
    boxes.clickButton(QStringLiteral("OK"));
    QVERIFY(SftpTabDriver::selectLocal(*tab, { m_local + "/hidden-only" }));
    SftpTabDriver::button(*tab, "deleteLocalButton")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Nothing queued for local delete — Korvex"));

    // The run deletes each after its own confirmation, also the link whose
    // target has gone meanwhile (not "already missing").
    QVERIFY(QFile::remove(m_local + QStringLiteral("/victim")));
    boxes.clear();
    for (int i = 0; i < 4; ++i)
        boxes.clickButton(QStringLiteral("Yes"));
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.records().at(0).title, QStringLiteral("Confirm local delete queue — Korvex"));
    for (int i = 0; i < 4; ++i) {
        const TransferQueueItem &it = SftpBrowserTabProbe::queue(*tab).at(i);
        const bool dir = it.direction == QLatin1String("Delete local dir");
        QVERIFY(boxes.records().at(i).text.contains(dir ? QStringLiteral("Local files/symlinks: 0\nLocal empty folders: 1")
                                                        : QStringLiteral("Local files/symlinks: 1\nLocal empty folders: 0")));
        QCOMPARE(boxes.records().at(i).defaultButton, QStringLiteral("No"));
        QCOMPARE(it.status + QLatin1Char(' ') + it.message,
                 dir ? QStringLiteral("Done Deleted local empty folder") : QStringLiteral("Done Deleted local file"));
    }
    QCOMPARE(QDir(m_local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({ "hidden-only" }));
}

void TestSftpQueue::danglingLocalLinkIsQueuedAndDeleted()
{
    // Dangling already when it is queued: still an entry to delete, and the
    // folder of its former target stays as it was. The panel hides a
    // dangling link, so it is selected while its target still exists.
    const QString outside = TestEnvironment::scratchDir() + QStringLiteral("/outside-dangling");
    QDir(outside).removeRecursively();
    QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/former.txt"), "former"));
    const QString link = m_local + QStringLiteral("/dangling");
    QVERIFY(QFile::link(outside + QStringLiteral("/former.txt"), link));
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectLocal(*tab, { link }));
    QVERIFY(QFile::remove(outside + QStringLiteral("/former.txt")));
    QVERIFY(!QFileInfo::exists(link) && QFileInfo(link).isSymLink());

    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes"));
    SftpTabDriver::button(*tab, "deleteLocalButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.last().title, QStringLiteral("Queue local delete? — Korvex"));
    QVERIFY2(boxes.last().text.contains(QStringLiteral("\n\nLocal files/symlinks: 1\nLocal empty folders: 0\n\n")),
             qPrintable(boxes.last().text));
    QCOMPARE(SftpTabDriver::queueRows(*tab),
             QStringList({ "Pending|Delete local file|dangling|" + link + "|" + link }));

    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    const TransferQueueItem &it = SftpBrowserTabProbe::queue(*tab).at(0);
    QCOMPARE(it.status + QLatin1Char(' ') + it.message, QStringLiteral("Done Deleted local file"));
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({ "keep.txt" }));
    QCOMPARE(TestFiles::readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

// Unlike a local one, a non-empty remote folder is accepted when queueing and fails in the run. So
// full and empty are the 2 folders, file and link the 2 files/symlinks, and pipe and ".." the 2
// skipped items.
void TestSftpQueue::queueRemoteDeletes()
{
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/file"), "x"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/empty")));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/full")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/full/inner"), "x"));
    QVERIFY(QFile::link(QStringLiteral("full"), m_remote + QStringLiteral("/link")));
    QVERIFY(::mkfifo(QFile::encodeName(m_remote + QStringLiteral("/pipe")).constData(), 0600) == 0);
    auto tab = openTab();
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("pipe") }));
    SftpTabDriver::button(*tab, "deleteRemoteButton")->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Nothing queued for delete — Korvex"));

    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes"));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("file"), QStringLiteral("empty"), QStringLiteral("full"),
                                                QStringLiteral("link"), QStringLiteral("pipe"), QStringLiteral("..") }));
    SftpTabDriver::button(*tab, "deleteRemoteButton")->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Queue remote delete? — Korvex"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("Add selected remote item(s) to the delete queue?\n\n"
                                                        "Files/symlinks: 2\nFolders: 2\nSkipped unsupported item(s): 2\n")));
    QVERIFY(boxes.last().text.endsWith(QStringLiteral("pending delete item(s).")));

    // Declining the run's confirmation of the second item stops the run there.
    boxes.clear();
    // Yes for the first item, No for the second, OK for the closing box. The third and fourth item
    // are not asked about at all.
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("No")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.records().at(0).title, QStringLiteral("Confirm remote delete queue — Korvex"));
    QCOMPARE(boxes.last().title, QStringLiteral("Transfer queue finished — Korvex"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 1\nFailed: 0\nCancelled: 0\nSkipped: 0")));
    // The declined item stays Pending rather than becoming Cancelled, so the next start takes it
    // up again.
    QCOMPARE(statuses(*tab), QStringList({ "Done", "Pending", "Pending", "Pending" }));
    QCOMPARE(SftpBrowserTabProbe::queue(*tab).at(1).message,
             QStringLiteral("Remote delete not confirmed; queue stopped before this item"));
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue: stopped before remote delete item because it was not confirmed. 4 item(s): pending "
                            "3, running 0, done 1, failed 0, cancelled 0, skipped 0"));

    // Then all of it: a non-empty folder fails, the link goes and its folder stays.
    boxes.clear();
    // Three questions for the three rows still pending. The first row is Done and is not run
    // again.
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("Yes"))
        .clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    // Row 2 is the folder full. A failed delete, unlike a declined question, does not end the run,
    // and the row after it is still done.
    QCOMPARE(statuses(*tab), QStringList({ "Done", "Done", "Failed", "Done" }));
    QCOMPARE(SftpBrowserTabProbe::queue(*tab).at(1).message, QStringLiteral("Deleted remote empty folder"));
    QVERIFY(!QFileInfo::exists(m_remote + QStringLiteral("/file")));
    // isSymLink() looks at the link itself, while exists() would follow it. With full/inner still
    // there, this shows that the delete removed the link and did not go through it.
    QVERIFY(!QFileInfo(m_remote + QStringLiteral("/link")).isSymLink());
    QVERIFY(QFileInfo::exists(m_remote + QStringLiteral("/full/inner")));
}

void TestSftpQueue::longStatusTextsKeepTheTabNarrow()
{
    // Real texts of the widest kinds: a deep local folder, a failed listing of
    // a long remote path, and the local-delete queueing report.
    QString deep = m_local;
    while (deep.size() < 400)
        deep += QStringLiteral("/a-rather-long-folder-name");
    QVERIFY(TestFiles::writeFile(deep + QStringLiteral("/file.txt"), "x"));
    auto tab = openTab();
    tab->resize(1000, 700);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    const int narrow = tab->minimumSizeHint().width();

    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK")).clickButton(QStringLiteral("Yes"));
    QVERIFY(SftpTabDriver::openLocal(*tab, deep));
    SftpTabDriver::openRemote(*tab, m_remote + deep);
    QVERIFY(SftpTabDriver::selectLocal(*tab, { deep + QStringLiteral("/file.txt") }));
    SftpTabDriver::button(*tab, "deleteLocalButton")->click();
    QVERIFY(boxes.unexpected().isEmpty());
    QVERIFY(SftpTabDriver::queueLabel(*tab).startsWith(QStringLiteral("Queue: added 1 local delete file item(s)")));
    QCOMPARE(tab->minimumSizeHint().width(), narrow);
    QApplication::processEvents();

    // Each text is kept whole and shown whole in the tooltip of its cut line,
    // wrapped within the screen.
    for (const char *name : { "queueStatusLabel", "localStatusLabel", "remoteStatusLabel" }) {
        auto *label = tab->findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label->text().contains(name == QByteArray("queueStatusLabel") ? QStringLiteral("Queue: added")
                                                                                : deep),
                 name);
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) > label->width(), name);
        const QPoint at = label->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, label->mapToGlobal(at));
        QApplication::sendEvent(label, &hover);
        QCOMPARE(DialogForm::shownToolTip(QToolTip::text()).remove(QLatin1Char('\n')), label->text());
        const QLabel *tip = DialogForm::shownToolTipLabel();
        QVERIFY2(tip && tip->screen()->geometry().contains(tip->frameGeometry()), name);
    }
}

// Provides main(), which calls initMain, creates the application and runs the slots. The include
// after it brings in the moc output, needed here because a class with Q_OBJECT is defined in a
// .cpp file.
QTEST_MAIN(TestSftpQueue)
#include "tst_sftpqueue.moc"
