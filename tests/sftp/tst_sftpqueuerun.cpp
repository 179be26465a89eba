#include "messageboxdriver.h"
#include "screenfit.h"
#include "sftpbrowsertabprobe.h"
#include "sftptabdriver.h"
#include "sshtestfixtures.h"
#include "sshtesthostkey.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "sftp/sftpbrowsertab.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QTableWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace {

// The fixed seed makes the content repeatable, so a byte-for-byte comparison after a transfer is
// meaningful. The buffer starts uninitialized and is filled in whole 32-bit words, so size must be
// a multiple of 4: 300000 gives 75000 words, while 10 would fill 8 bytes and leave 2 undefined.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// Builds an item with a fixed modification time, which the overwrite question later shows word for
// word. The name is the last part of the source path, so a source ending in "/big" shows up as
// "big" in dialogs. Status is left at its default, which the run treats as pending.
TransferQueueItem queueItem(const QString &direction, const QString &source, const QString &target,
                            quint64 size = 0)
{
    TransferQueueItem item;
    item.direction = direction;
    item.name = QFileInfo(source).fileName();
    item.source = source;
    item.target = target;
    item.sizeBytes = size;
    item.modified = QStringLiteral("2026-01-02T03:04:05");
    return item;
}

// Every entry below root: "path: content" for files, "path -> target" for
// links, "path/" for folders.
QStringList treeSnapshot(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            entries << path + QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            entries << path + QLatin1Char('/');
        else
            entries << path + QStringLiteral(": ") + QString::fromLatin1(TestFiles::readFile(info.filePath()).toHex());
    }
    entries.sort();
    return entries;
}

// Flattens each item to "status: message" in queue order, so an index here matches the index used
// when the queue was filled. An item without a message keeps the trailing separator, which is why
// untouched items compare equal to "Pending: " with a space at the end.
QStringList outcomes(SftpBrowserTab &tab)
{
    QStringList list;
    for (const TransferQueueItem &item : SftpBrowserTabProbe::queue(tab))
        list << item.status + QStringLiteral(": ") + item.message;
    return list;
}

// Calls the hook for every progress dialog when it is shown and when it is
// hidden (the first and the last text of a transfer); a shown dialog inside
// show(), before the transfer behind it starts.
class ProgressDialogWatch : public QObject
{
public:
    using Hook = std::function<void(QProgressDialog *dialog, bool showing)>;
    explicit ProgressDialogWatch(Hook onChange)
        : hook(std::move(onChange))
    {
        qApp->installEventFilter(this);
    }
    ~ProgressDialogWatch() override { qApp->removeEventFilter(this); }
    int shown = 0;
    int hidden = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (!dialog || (event->type() != QEvent::Show && event->type() != QEvent::Hide))
            return false;
        const bool showing = event->type() == QEvent::Show;
        ++(showing ? shown : hidden);
        hook(dialog, showing);
        return false;
    }

private:
    Hook hook;
};

// What is wrong with the progress dialog as a user sees it on the screen, for
// a transfer of the named file.
QStringList progressDialogProblems(QProgressDialog *dialog, bool showing, const QString &name)
{
    QStringList problems;
    const QString when = showing ? QStringLiteral("shown: ") : QStringLiteral("hidden: ");
    const auto note = [&](const QString &problem) {
        if (!problem.isEmpty())
            problems << when + problem;
    };
    note(ScreenFit::frameOutsideScreen(dialog));
    const auto *cancel = dialog->findChild<QPushButton *>();
    if (!cancel)
        note(QStringLiteral("no cancel button"));
    else
        note(ScreenFit::widgetOutsideScreen(cancel));
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    if (labels.size() != 1) {
        // The label checks below need the one label of the dialog.
        note(QStringLiteral("%1 labels instead of one").arg(labels.size()));
    } else {
        const QLabel *label = labels.first();
        if (label->textFormat() != Qt::PlainText)
            note(QStringLiteral("label not plain text"));
        const Qt::Alignment styled(dialog->style()->styleHint(QStyle::SH_ProgressDialog_TextLabelAlignment, nullptr,
                                                              dialog));
        if (label->alignment() != styled)
            note(QStringLiteral("label alignment %1, the style's %2").arg(int(label->alignment())).arg(int(styled)));
        note(ScreenFit::labelTextCut(label));
        // Where it names the file, both ends of the name.
        const QString text = label->text(), head = name.left(12), tail = name.right(12);
        if ((text.contains(head) || text.contains(tail)) && !text.contains(name)
            && !(text.contains(head) && text.contains(tail) && text.contains(QChar(0x2026))))
            note(QStringLiteral("label loses an end of the name: ") + text);
    }
    // Its last place: centred over the window, unless the screen's edge is nearer.
    if (!showing) {
        const QRect available = dialog->screen()->availableGeometry();
        const QRect window = dialog->parentWidget()->window()->frameGeometry();
        QRect expected(QPoint(0, 0), dialog->frameGeometry().size());
        expected.moveCenter(window.center());
        expected.moveLeft(std::clamp(expected.left(), available.left(),
                                     available.x() + available.width() - expected.width()));
        expected.moveTop(std::clamp(expected.top(), available.top(),
                                    available.y() + available.height() - expected.height()));
        if ((dialog->frameGeometry().topLeft() - expected.topLeft()).manhattanLength() > 2)
            note(QStringLiteral("frame at %1,%2, centred would be %3,%4")
                     .arg(dialog->frameGeometry().x())
                     .arg(dialog->frameGeometry().y())
                     .arg(expected.x())
                     .arg(expected.y()));
    }
    return problems;
}

// A name of that many bytes whose two ends differ from its middle.
QString longName(int bytes)
{
    return QStringLiteral("begin-") + QString(bytes - 12, QLatin1Char('m')) + QStringLiteral("-final");
}

} // namespace

// The queue run against the real test server: the item kinds, the overwrite
// and delete decisions, cancelling, and closing the tab during a run; and the
// immediate single-file download.
class TestSftpQueueRun : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHome();
        TestEnvironment::useScreenSize(1280, 800);
    }

private slots:
    void initTestCase();
    void init();

    void startWithoutPendingItems();
    void mixedRun();
    void downloadConflicts_data();
    void downloadConflicts();
    void uploadConflicts_data();
    void uploadConflicts();
    void allChoicesPerDirection();
    void cancelDownload();
    void localWriteFailureGivesTheReason();
    void cancelUpload();
    void closeRequestedDuringRun();
    void progressRedrawIsThrottled();
    void immediateDownloadChecks();
    void immediateDownload();
    void progressLabelsArePlainText();
    void progressDialogsStayOnTheScreen_data();
    void progressDialogsStayOnTheScreen();
    void messageBoxesShowTheirWholeText_data();
    void messageBoxesShowTheirWholeText();
    void downloadsNeverFollowLocalLinks_data();
    void downloadsNeverFollowLocalLinks();
    void immediateDownloadNeverFollowsLocalLinks_data();
    void immediateDownloadNeverFollowsLocalLinks();
    void swapsAfterTheLastLookStayInside_data();
    void swapsAfterTheLastLookStayInside();

private:
    std::unique_ptr<SftpBrowserTab> openTab();
    // dest (the chosen folder) and outside below m_local, remote files of
    // the names the links take; returns dest.
    QString makeLinkFixture();
    // Runs the queue, answering the finished box; the box's text.
    QString runQueue(SftpBrowserTab &tab, MessageBoxDriver &boxes);

    // Started in initTestCase() and used by every test, so what a test leaves on the server is
    // still there for the next one unless init() removes it.
    SshTestServer m_server;
    // Filled in initTestCase(), and has to be approved before a tab is opened with it.
    ApprovedHostKey m_key;
    // Both folder paths are replaced by init() before each test function and data row; they have
    // no trailing slash, so tests append "/name".
    QString m_remote;
    QString m_local;
};

// A skip raised here skips the whole class, so a machine without a usable server reports skipped
// tests and not failures. A server that is available but fails to start is a real failure,
// reported with the text left in reason.
void TestSftpQueueRun::initTestCase()
{
    QString reason;
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(m_server.start(&reason), qPrintable(reason));
    m_key = approveTestServerHostKey(m_server);
    QVERIFY(m_key.approved);
}

void TestSftpQueueRun::init()
{
    QVERIFY(makeTestFolderPair(m_server, &m_remote, &m_local));
}

// Relies on init() having created both folders, because the tab is pointed at them straight away.
// Files that a test wants to select in the remote table must exist before this call or be followed
// by a refresh.
std::unique_ptr<SftpBrowserTab> TestSftpQueueRun::openTab()
{
    auto tab = SftpTabDriver::openTab(m_server, m_key);
    SftpTabDriver::openRemote(*tab, m_remote);
    SftpTabDriver::openLocal(*tab, m_local);
    return tab;
}

// The OK answer is added behind the answers the caller has already scripted, so callers script
// only the questions that come before the finished box. When the last box isn't the finished one,
// the result is a text listing the boxes seen, because QVERIFY can't be used in a function that
// returns a value; the caller's comparison then fails with that list in its output.
QString TestSftpQueueRun::runQueue(SftpBrowserTab &tab, MessageBoxDriver &boxes)
{
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(tab, "startQueueButton")->click();
    if (boxes.count() == 0 || boxes.last().title != QStringLiteral("Transfer queue finished — Korvex")) {
        QStringList seen;
        for (const MessageBoxDriver::Record &record : boxes.records())
            seen << record.title + QStringLiteral(": ") + record.text;
        return QStringLiteral("<no finished box> ") + seen.join(QStringLiteral(" | ")) + boxes.unexpected().join(QLatin1Char(','));
    }
    return boxes.last().text;
}

// An item that is already done doesn't count as work: the start button must answer with a notice,
// and the item must keep its status. The start button is clicked directly because runQueue()
// expects the finished box, which doesn't appear here.
void TestSftpQueueRun::startWithoutPendingItems()
{
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = { queueItem(QStringLiteral("Download"), QStringLiteral("/x"), QStringLiteral("/y")) };
    SftpBrowserTabProbe::queue(*tab)[0].status = QStringLiteral("Done");
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("No pending queue items — Korvex"));
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue: no pending items. Use Retry selected or add new files before starting."));
    QCOMPARE(outcomes(*tab), QStringList({ "Done: " }));
}

void TestSftpQueueRun::mixedRun()
{
    const QByteArray up = randomBytes(300000, 1), down = randomBytes(200000, 2);
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/up.bin"), up));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/down.bin"), down));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/exists")));
    QVERIFY(QDir().mkpath(m_local + QStringLiteral("/here")));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/plainfile"), "x"));

    auto tab = openTab();
    const QString r = m_remote, l = m_local;
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Create remote dir"), l, r + QStringLiteral("/new")),
        queueItem(QStringLiteral("Create remote dir"), l, r + QStringLiteral("/exists")),
        queueItem(QStringLiteral("Upload"), l + QStringLiteral("/up.bin"), r + QStringLiteral("/new/up.bin"), up.size()),
        queueItem(QStringLiteral("Create local dir"), r, l + QStringLiteral("/a/b")),
        queueItem(QStringLiteral("Create local dir"), r, l + QStringLiteral("/here")),
        queueItem(QStringLiteral("Create local dir"), r, l + QStringLiteral("/plainfile")),
        queueItem(QStringLiteral("Download"), r + QStringLiteral("/down.bin"), l + QStringLiteral("/a/b/down.bin")),
        queueItem(QStringLiteral("Download"), r + QStringLiteral("/missing"), l + QStringLiteral("/missing")),
        queueItem(QStringLiteral("Download"), r + QStringLiteral("/down.bin"), l + QStringLiteral("/gone/down.bin")),
        queueItem(QStringLiteral("Upload"), l + QStringLiteral("/nothing"), r + QStringLiteral("/nothing")),
        queueItem(QStringLiteral("Upload"), l + QStringLiteral("/up.bin"), r + QStringLiteral("/exists")),
        queueItem(QStringLiteral("Sideways"), l, r),
    };
    SftpBrowserTabProbe::queue(*tab)[1].status = QStringLiteral("Skipped");
    SftpBrowserTabProbe::queue(*tab)[1].message = QStringLiteral("kept");
    SftpBrowserTabProbe::refreshQueueTable(*tab);

    MessageBoxDriver boxes;
    QCOMPARE(runQueue(*tab, boxes),
             QStringLiteral("Transfer queue finished.\n\nDone: 5\nFailed: 6\nCancelled: 0\nSkipped: 0\n\nLocal and remote "
                            "panels were refreshed after the queue run."));
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    const QStringList result = outcomes(*tab);
    QCOMPARE(result.at(0), QStringLiteral("Done: Remote folder created"));
    QCOMPARE(result.at(1), QStringLiteral("Skipped: kept"));
    // The duration depends on the machine's load; its form does not.
    const QRegularExpression duration(QStringLiteral("^\\d\\d:\\d\\d, "));
    const auto doneWith = [&](const QString &outcome, const QString &lead) {
        return outcome.startsWith(lead) && duration.match(outcome.mid(lead.size())).hasMatch();
    };
    QVERIFY2(doneWith(result.at(2), QStringLiteral("Done: Uploaded 293 KB (300,000 bytes), ")), qPrintable(result.at(2)));
    QCOMPARE(result.at(3), QStringLiteral("Done: Local folder ready"));
    QCOMPARE(result.at(4), QStringLiteral("Done: Local folder already exists"));
    QCOMPARE(result.at(5), QStringLiteral("Failed: Local target exists and is not a folder: ") + l + QStringLiteral("/plainfile"));
    QVERIFY2(doneWith(result.at(6), QStringLiteral("Done: Downloaded 195.3 KB (200,000 bytes), ")), qPrintable(result.at(6)));
    QVERIFY2(result.at(7).startsWith(QStringLiteral("Failed: ")) && result.at(7).contains(QStringLiteral(" — ")),
             qPrintable(result.at(7)));
    QCOMPARE(result.at(8), QStringLiteral("Failed: Local destination folder is not available: ") + l + QStringLiteral("/gone"));
    QCOMPARE(result.at(9), QStringLiteral("Failed: Local source file is not available: ") + l + QStringLiteral("/nothing"));
    QCOMPARE(result.at(10), QStringLiteral("Failed: Remote target is a directory"));
    QCOMPARE(result.at(11), QStringLiteral("Failed: Unknown transfer direction"));
    QCOMPARE(TestFiles::readFile(r + QStringLiteral("/new/up.bin")), up);
    QCOMPARE(TestFiles::readFile(l + QStringLiteral("/a/b/down.bin")), down);
    // Traffic counts exactly the bytes moved.
    QCOMPARE(tab->sentBytes(), qint64(up.size()));
    QCOMPARE(tab->receivedBytes(), qint64(down.size()));
    QCOMPARE(SftpTabDriver::queueLabel(*tab),
             QStringLiteral("Queue finished: done 5, failed 6, cancelled 0, skipped 0. 12 item(s): pending 0, running 0, "
                            "done 5, failed 6, cancelled 0, skipped 1"));
    QVERIFY(!tab->isBusy());
    QVERIFY(SftpTabDriver::button(*tab, "startQueueButton")->isEnabled());
}

// Each row gives the answer to the first question, and the test has "Skip" ready for a second one.
// So "Overwrite" yields Done and then Skipped with two questions, while "Overwrite all" settles
// both items with one. Enter must act like Overwrite, and Escape and closing the window like
// Cancel queue.
void TestSftpQueueRun::downloadConflicts_data()
{
    QTest::addColumn<QString>("answer"); // a button, "<Enter>", "<Escape>" or "<Close>"
    QTest::addColumn<QString>("firstOutcome");
    QTest::addColumn<QString>("secondOutcome"); // a second download onto an existing file
    QTest::addColumn<int>("questions");

    const QString pending = QStringLiteral("Pending: ");
    QTest::newRow("overwrite") << "Overwrite" << "Done" << "Skipped: Skipped existing local file" << 2;
    QTest::newRow("enter") << "<Enter>" << "Done" << "Skipped: Skipped existing local file" << 2;
    QTest::newRow("skip") << "Skip" << "Skipped: Skipped existing local file" << "Skipped: Skipped existing local file" << 2;
    QTest::newRow("overwrite all") << "Overwrite all" << "Done" << "Done" << 1;
    QTest::newRow("skip all") << "Skip all" << "Skipped: Skipped existing local file (skip all)"
                              << "Skipped: Skipped existing local file (skip all)" << 1;
    // Stopping marks the item in question as cancelled and leaves the later one pending, so it can
    // still be run afterwards.
    QTest::newRow("cancel queue") << "Cancel queue" << "Cancelled: Queue stopped before overwrite" << pending << 1;
    QTest::newRow("escape") << "<Escape>" << "Cancelled: Queue stopped before overwrite" << pending << 1;
    QTest::newRow("close") << "<Close>" << "Cancelled: Queue stopped before overwrite" << pending << 1;
}

void TestSftpQueueRun::downloadConflicts()
{
    QFETCH(QString, answer);
    QFETCH(QString, firstOutcome);
    QFETCH(QString, secondOutcome);
    QFETCH(int, questions);

    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/f1"), "new one"));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/f2"), "new two"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/f1"), "old one"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/f2"), "old two"));
    const QString localModified = QFileInfo(m_local + QStringLiteral("/f1")).lastModified().toString(Qt::ISODate);
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/f1"), m_local + QStringLiteral("/f1"), 7),
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/f2"), m_local + QStringLiteral("/f2"), 7),
    };
    MessageBoxDriver boxes;
    if (answer == QLatin1String("<Enter>"))
        boxes.pressEnter();
    else if (answer == QLatin1String("<Escape>"))
        boxes.pressEscape();
    else if (answer == QLatin1String("<Close>"))
        boxes.closeWindow();
    else
        boxes.clickButton(answer);
    boxes.clickButton(QStringLiteral("Skip")); // the second question, when one comes
    runQueue(*tab, boxes);
    QCOMPARE(boxes.count() - 1, questions);
    const MessageBoxDriver::Record question = boxes.records().first();
    QCOMPARE(question.title, QStringLiteral("Overwrite local file? — Korvex"));
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.text,
             QStringLiteral("Queue target already exists:\n\nExisting local file\nPath: ") + m_local
                 + QStringLiteral("/f1\nSize: 7 B (7 bytes)\nModified: ")
                 + localModified
                 + QStringLiteral("\n\nIncoming remote file\nPath: ") + m_remote
                 + QStringLiteral("/f1\nSize: 7 B (7 bytes)\nModified: 2026-01-02T03:04:05\n\nOverwrite this queue target?"));
    QCOMPARE(question.informativeText,
             QStringLiteral("Target: ") + m_local
                 + QStringLiteral("/f1\nChoose one item, all remaining queue conflicts of this direction, or stop the queue."));
    QCOMPARE(question.defaultButton, QStringLiteral("Overwrite"));
    QCOMPARE(question.escapeButton, QStringLiteral("Cancel queue"));
    QCOMPARE(question.buttons.size(), 5);

    const QStringList result = outcomes(*tab);
    QVERIFY2(result.at(0).startsWith(firstOutcome), qPrintable(result.at(0)));
    QVERIFY2(result.at(1).startsWith(secondOutcome), qPrintable(result.at(1)));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/f1")), firstOutcome == QLatin1String("Done") ? QByteArray("new one")
                                                                                             : QByteArray("old one"));
}

void TestSftpQueueRun::uploadConflicts_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("remoteContent");

    QTest::newRow("overwrite") << "Overwrite" << "Done: Uploaded" << QByteArray("local");
    QTest::newRow("skip") << "Skip" << "Skipped: Skipped existing remote file" << QByteArray("remote");
    QTest::newRow("skip all") << "Skip all" << "Skipped: Skipped existing remote file (skip all)" << QByteArray("remote");
    QTest::newRow("escape") << "<Escape>" << "Cancelled: Queue stopped before remote overwrite" << QByteArray("remote");
}

void TestSftpQueueRun::uploadConflicts()
{
    QFETCH(QString, answer);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, remoteContent);

    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/f"), "remote"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/f"), "local"));
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Upload"), m_local + QStringLiteral("/f"), m_remote + QStringLiteral("/f"), 5) };
    MessageBoxDriver boxes;
    if (answer == QLatin1String("<Escape>"))
        boxes.pressEscape();
    else
        boxes.clickButton(answer);
    runQueue(*tab, boxes);
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.records().first().title, QStringLiteral("Overwrite remote file? — Korvex"));
    QVERIFY(boxes.records().first().text.contains(QStringLiteral("\n\nExisting remote file\nPath: ") + m_remote
                                                  + QStringLiteral("/f\nSize: 6 B (6 bytes)\n")));
    QVERIFY2(outcomes(*tab).first().startsWith(outcome), qPrintable(outcomes(*tab).first()));
    QCOMPARE(TestFiles::readFile(m_remote + QStringLiteral("/f")), remoteContent);
    // The overwriting attempt counts its bytes afresh; the checking one moved none.
    QCOMPARE(tab->sentBytes(), qint64(remoteContent == "local" ? 5 : 0));
}

void TestSftpQueueRun::allChoicesPerDirection()
{
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") }) {
        QVERIFY(writeRemoteTestFile(m_remote + QLatin1Char('/') + name, "remote"));
        QVERIFY(TestFiles::writeFile(m_local + QLatin1Char('/') + name, "local"));
    }
    auto tab = openTab();
    const QString r = m_remote, l = m_local;
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), r + "/a", l + "/a"), queueItem(QStringLiteral("Upload"), l + "/b", r + "/b"),
        queueItem(QStringLiteral("Download"), r + "/b", l + "/b"), queueItem(QStringLiteral("Upload"), l + "/a", r + "/a"),
    };
    MessageBoxDriver boxes;
    // Overwrite all for downloads, skip all for uploads: two questions in all.
    boxes.clickButton(QStringLiteral("Overwrite all")).clickButton(QStringLiteral("Skip all"));
    const QString finished = runQueue(*tab, boxes);
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.count(), 3);
    QCOMPARE(boxes.records().at(1).title, QStringLiteral("Overwrite remote file? — Korvex"));
    QVERIFY(finished.startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 2\nFailed: 0\nCancelled: 0\nSkipped: 2")));
    const QStringList result = outcomes(*tab);
    QVERIFY(result.at(0).startsWith(QStringLiteral("Done: Downloaded")));
    QCOMPARE(result.at(1), QStringLiteral("Skipped: Skipped existing remote file (skip all)"));
    QVERIFY(result.at(2).startsWith(QStringLiteral("Done: Downloaded")));
    QCOMPARE(result.at(3), QStringLiteral("Skipped: Skipped existing remote file (skip all)"));
    QCOMPARE(TestFiles::readFile(l + "/b"), QByteArray("remote"));
    QCOMPARE(TestFiles::readFile(r + "/a"), QByteArray("remote"));

    // The answers last one run only.
    SftpBrowserTabProbe::queue(*tab)[1].status = QStringLiteral("Pending");
    boxes.clear();
    boxes.clickButton(QStringLiteral("Skip"));
    runQueue(*tab, boxes);
    QCOMPARE(boxes.records().first().title, QStringLiteral("Overwrite remote file? — Korvex"));
}

void TestSftpQueueRun::cancelDownload()
{
    const QByteArray big = randomBytes(24 << 20, 3);
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/big"), big));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/small"), "small"));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/big"), "previous"));
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/big"), m_local + QStringLiteral("/big")),
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/small"), m_local + QStringLiteral("/small")),
    };
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Overwrite")).clickButton(QStringLiteral("No"));
    bool busyDuringTransfer = false;
    boxes.cancelProgressWhen([&](const QProgressDialog *dialog) {
        busyDuringTransfer = tab->isTransferActive() && tab->isBusy();
        return dialog->value() > 0;
    });
    const QString finished = runQueue(*tab, boxes);
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.cancelledProgress().size(), 1);
    QVERIFY(busyDuringTransfer);
    QCOMPARE(boxes.records().at(1).title, QStringLiteral("Queue item cancelled — Korvex"));
    QCOMPARE(boxes.records().at(1).defaultButton, QStringLiteral("No"));
    QCOMPARE(boxes.records().at(1).text,
             QStringLiteral("Download cancelled:\nbig\n\nLocal target was not replaced because Korvex uses a safe "
                            "temporary download file.\n\nContinue with remaining queued items?"));
    QVERIFY(finished.startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 0\nFailed: 0\nCancelled: 1")));
    QCOMPARE(outcomes(*tab), QStringList({ "Cancelled: Download cancelled; local target was not replaced", "Pending: " }));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/big")), QByteArray("previous"));
    // The cancelled bytes still count as traffic.
    QVERIFY(tab->receivedBytes() > 0);
    QVERIFY(tab->receivedBytes() < big.size());
}

void TestSftpQueueRun::localWriteFailureGivesTheReason()
{
    // A file-size limit cuts the second block's write short, as a full disk does.
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/big"), randomBytes(120000, 7)));
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/big"), m_local + QStringLiteral("/big")) };
    MessageBoxDriver boxes;
    {
        TestFiles::FileSizeLimit limited(100000);
        runQueue(*tab, boxes);
    }
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(outcomes(*tab), QStringList{ QStringLiteral("Failed: SFTP download failed while writing local file. — ")
                                          + QString::fromLocal8Bit(::strerror(EFBIG)) });
    QVERIFY(QDir(m_local).isEmpty());
}

void TestSftpQueueRun::cancelUpload()
{
    const QByteArray big = randomBytes(24 << 20, 4);
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/big"), big));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/small"), "small"));
    auto tab = openTab();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Upload"), m_local + QStringLiteral("/big"), m_remote + QStringLiteral("/big")),
        queueItem(QStringLiteral("Upload"), m_local + QStringLiteral("/small"), m_remote + QStringLiteral("/small")),
    };
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("Yes"));
    boxes.cancelProgressWhen([](const QProgressDialog *dialog) { return dialog->value() > 0; });
    const QString finished = runQueue(*tab, boxes);
    QVERIFY(boxes.unexpected().isEmpty());
    QVERIFY(boxes.records().at(0).text.startsWith(
        QStringLiteral("Upload cancelled:\nbig\n\nA partial remote file may remain on the server.")));
    QVERIFY(finished.startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 1\nFailed: 0\nCancelled: 1")));
    QCOMPARE(outcomes(*tab).first(), QStringLiteral("Cancelled: Upload cancelled; partial remote file may remain"));
    QVERIFY(QFileInfo(m_remote + QStringLiteral("/big")).size() < big.size());
    QCOMPARE(TestFiles::readFile(m_remote + QStringLiteral("/small")), QByteArray("small"));
}

void TestSftpQueueRun::closeRequestedDuringRun()
{
    const QByteArray data = randomBytes(4 << 20, 5);
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/one"), data));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/two"), data));
    auto owned = openTab();
    QPointer<SftpBrowserTab> tab = owned.release();
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/one"), m_local + QStringLiteral("/one")),
        queueItem(QStringLiteral("Download"), m_remote + QStringLiteral("/two"), m_local + QStringLiteral("/two")),
    };
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    // The window's close guard: stop after the current item, delete once idle.
    bool stopped = false;
    boxes.cancelProgressWhen([&](const QProgressDialog *) {
        if (!stopped && tab && tab->isBusy()) {
            stopped = true;
            tab->requestQueueStop();
            QTimer *poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, poll, [poll, tab] {
                if (!tab || tab->isBusy())
                    return;
                tab->deleteLater();
                poll->deleteLater();
            });
            poll->start(50);
        }
        return false;
    });
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    // Still there: the run kept the tab busy until it returned, its last box included.
    QVERIFY(!tab.isNull());
    QVERIFY(stopped);
    QCOMPARE(outcomes(*tab).at(1), QStringLiteral("Pending: "));
    QVERIFY(outcomes(*tab).at(0).startsWith(QStringLiteral("Done: Downloaded")));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/one")), data);
    QVERIFY(!QFileInfo::exists(m_local + QStringLiteral("/two")));
    QTRY_VERIFY(tab.isNull());
}

// Calls the progress callback directly, without a transfer, so that thousands of updates arrive
// faster than the dialog should redraw. Dialog, flag, timer and counter are passed by address and
// must outlive both callbacks.
void TestSftpQueueRun::progressRedrawIsThrottled()
{
    auto tab = SftpTabDriver::openTab(m_server, m_key);
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    QElapsedTimer timer;
    timer.start();
    bool cancelled = false;
    quint64 counted = 0;
    TransferQueueItem item;
    item.name = QStringLiteral("f");
    SftpProgressCallback progress = tab->queueUploadProgressCallback(&dialog, &cancelled, &timer, item, &counted);
    const quint64 total = 1000000;
    QVERIFY(progress(0, total, QStringLiteral("Starting upload")));
    QVERIFY(dialog.labelText().startsWith(QStringLiteral("Queue upload — Starting upload — f\n")));
    // Each redraw during the loop shows a different byte count or state, so the number of distinct
    // texts stands in for the number of redraws. If the loop takes 330 ms, at most 330 / 33 + 2 =
    // 12 are allowed for over ten thousand calls.
    QSet<QString> labels;
    QElapsedTimer loop;
    loop.start();
    for (quint64 done = 1; done < total; done += 97) {
        QVERIFY(progress(done, total, QStringLiteral("Uploading")));
        labels.insert(dialog.labelText());
    }
    // About 30 redraws a second, while every call still counted its bytes.
    QVERIFY2(labels.size() <= loop.elapsed() / 33 + 2, qPrintable(QString::number(labels.size())));
    // The value of done in the last loop pass. (1000000 - 2) % 97 is 25, so the last call reported
    // 999999 - 25 = 999974, which is 1 + 97 * 10309. The counter must match it even though most
    // calls drew nothing.
    QCOMPARE(counted, total - 1 - (total - 2) % 97);
    // The closing call comes right after the loop, quite possibly within the redraw interval, and
    // has to be drawn all the same, or the dialog would stay on an older figure. 1,000,000 / 1024
    // gives the 976.6 KB.
    QVERIFY(progress(total, total, QStringLiteral("Upload complete")));
    QVERIFY(dialog.labelText().contains(QStringLiteral("Transferred: 976.6 KB / 976.6 KB\nProgress: 100%")));
    // A cancel is seen at the next call, drawn or not.
    SftpProgressCallback again = tab->queueUploadProgressCallback(&dialog, &cancelled, &timer, item, &counted);
    QVERIFY(again(1, total, QStringLiteral("Uploading")));
    dialog.cancel();
    // Follows the previous call at once, so a check for cancelling tied to redrawing could miss
    // it. Returning false tells the transfer to stop, and the shared flag records that the user
    // was the reason.
    QVERIFY(!again(2, total, QStringLiteral("Uploading")));
    QVERIFY(cancelled);
}

// Goes through the selections that the immediate download refuses or questions before any
// transfer, then the case of a vanished local folder. Each must show exactly one box, and the pipe
// must leave no local file behind.
void TestSftpQueueRun::immediateDownloadChecks()
{
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/folder")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/back\\slash"), "x"));
    // A named pipe is neither a regular file nor a folder, which produces the "special" type. The
    // test answers No, as reading a pipe without a writer can block.
    QVERIFY(::mkfifo(QFile::encodeName(m_remote + QStringLiteral("/pipe")).constData(), 0600) == 0);
    QVERIFY(chownToLoginUser(m_remote + QStringLiteral("/pipe")));
    auto tab = openTab();
    QPushButton *now = SftpTabDriver::button(*tab, "downloadNowButton");
    // The button isn't visible here, yet click() still works, because Qt requires a button to be
    // enabled for that, not shown.
    QVERIFY(!now->isVisible());
    // One selection with the scripted answer and the box expected for it; an empty row stands for
    // no selection at all.
    struct Case
    {
        QString row;
        QString answer;
        QString title;
        QString text;
    };
    const QList<Case> cases{
        { QString(), QStringLiteral("OK"), QStringLiteral("No remote file selected — Korvex"),
          QStringLiteral("Select one remote file first, then click Download selected.") },
        { QStringLiteral(".."), QStringLiteral("OK"), QStringLiteral("Cannot download this entry — Korvex"),
          QStringLiteral("The selected remote entry is not a regular file.") },
        { QStringLiteral("folder"), QStringLiteral("OK"), QStringLiteral("Use Queue download — Korvex"),
          QStringLiteral("Immediate Download selected now handles one regular file. To download folders recursively, "
                         "select them and use Queue download.") },
        { QStringLiteral("pipe"), QStringLiteral("No"), QStringLiteral("Download unusual remote entry? — Korvex"),
          QStringLiteral("The selected remote entry type is 'special'.\n\nDownload it anyway?") },
        { QStringLiteral("back\\slash"), QStringLiteral("OK"), QStringLiteral("Cannot download this entry — Korvex"),
          QStringLiteral("The selected remote entry name cannot be used as a local file name:\nback\\slash") },
    };
    for (const Case &c : cases) {
        if (c.row.isEmpty())
            tab->findChild<QTableWidget *>(QStringLiteral("remoteTable"))->clearSelection();
        else
            QVERIFY(SftpTabDriver::selectRemote(*tab, { c.row }));
        MessageBoxDriver boxes;
        boxes.clickButton(c.answer);
        now->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().title, c.title);
        QCOMPARE(boxes.last().text, c.text);
        // "No" is the answer only for the question about the pipe, where declining must also be
        // the default button.
        if (c.answer == QLatin1String("No"))
            QCOMPARE(boxes.last().defaultButton, QStringLiteral("No"));
    }
    QVERIFY(!QFileInfo::exists(m_local + QStringLiteral("/pipe")));

    // The local folder vanished after it was opened.
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/file"), "x"));
    // The file was created after the tab had listed the folder, so the table needs a refresh
    // before the row can be selected.
    SftpTabDriver::button(*tab, "remoteRefreshButton")->click();
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("file") }));
    QVERIFY(QDir(m_local).removeRecursively());
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    now->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Local destination unavailable — Korvex"));
    QCOMPARE(boxes.last().text, QStringLiteral("The current local destination is not a valid folder:\n") + m_local);
}

void TestSftpQueueRun::immediateDownload()
{
    const QByteArray big = randomBytes(16 << 20, 6);
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/big"), big));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/link-target"), "linked"));
    QVERIFY(QFile::link(QStringLiteral("link-target"), m_remote + QStringLiteral("/link")));
    QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/big"), "previous"));
    auto tab = openTab();
    QPushButton *now = SftpTabDriver::button(*tab, "downloadNowButton");
    auto *localStatus = tab->findChild<QLabel *>(QStringLiteral("localStatusLabel"));

    // A link downloads without a question.
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("link") }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    now->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Download complete — Korvex"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("Downloaded remote file:\n") + m_remote
                                         + QStringLiteral("/link\n\nTo local file:\n") + m_local
                                         + QStringLiteral("/link\n\nDownloaded: 6 B (6 bytes)\nElapsed: ")));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/link")), QByteArray("linked"));
    QCOMPARE(localStatus->text(), QStringLiteral("Downloaded remote file to: ") + m_local + QStringLiteral("/link"));

    // Overwrite question: Cancel is the default and keeps the file, no transfer.
    QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("big") }));
    boxes.clear();
    boxes.clickButton(QStringLiteral("Cancel"));
    now->click();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Overwrite local file? — Korvex"));
    QCOMPARE(boxes.last().defaultButton, QStringLiteral("Cancel"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("The local file already exists.\n\nExisting local file\n")));
    QCOMPARE(localStatus->text(), QStringLiteral("Download cancelled before overwrite: ") + m_local + QStringLiteral("/big"));

    // Overwrite, then cancel in the progress dialog: the old file stays.
    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    boxes.cancelProgressWhen([](const QProgressDialog *dialog) { return dialog->value() > 0; });
    now->click();
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.last().title, QStringLiteral("Download cancelled — Korvex"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("Download cancelled by user.\n\nRemote file:\n") + m_remote
                                         + QStringLiteral("/big\n\nLocal target was not replaced")));
    QVERIFY(boxes.last().text.contains(QStringLiteral("\nExpected size: 16 MB (16,777,216 bytes)")));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/big")), QByteArray("previous"));
    QVERIFY(!tab->isTransferActive());
    QVERIFY(SftpTabDriver::button(*tab, "queueDownloadButton")->isEnabled());

    // A failed download: the remote file went away.
    QVERIFY(QFile::remove(m_remote + QStringLiteral("/big")));
    boxes.clear();
    boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    now->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Download failed — Korvex"));
    QVERIFY(boxes.last().text.startsWith(QStringLiteral("Could not download remote file:\n") + m_remote
                                         + QStringLiteral("/big\n\nTarget:\n") + m_local + QStringLiteral("/big\n\n")));
    QCOMPARE(TestFiles::readFile(m_local + QStringLiteral("/big")), QByteArray("previous"));
}

void TestSftpQueueRun::progressLabelsArePlainText()
{
    // Names a rich-text guess would render: bold, an image, an entity.
    const QString down = QStringLiteral("<b>x<img src=y.png>&amp;"), up = QStringLiteral("<i>up<br>load");
    QVERIFY(writeRemoteTestFile(m_remote + QLatin1Char('/') + down, randomBytes(1 << 20, 7)));
    QVERIFY(TestFiles::writeFile(m_local + QLatin1Char('/') + up, randomBytes(1 << 20, 8)));
    auto tab = openTab();
    struct Seen
    {
        QString label;
        Qt::TextFormat format;
    };
    QList<Seen> seenLabels;
    ProgressDialogWatch watch([&](QProgressDialog *dialog, bool) {
        for (QLabel *label : dialog->findChildren<QLabel *>())
            seenLabels.append({ label->text(), label->textFormat() });
    });

    QVERIFY(SftpTabDriver::selectRemote(*tab, { down }));
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "downloadNowButton")->click();
    QCOMPARE(boxes.last().title, QStringLiteral("Download complete — Korvex"));
    SftpBrowserTabProbe::queue(*tab) = {
        queueItem(QStringLiteral("Download"), m_remote + QLatin1Char('/') + down, m_local + QStringLiteral("/queued")),
        queueItem(QStringLiteral("Upload"), m_local + QLatin1Char('/') + up, m_remote + QLatin1Char('/') + up),
    };
    boxes.clear();
    QVERIFY(runQueue(*tab, boxes).startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 2\n")));

    QStringList shown;
    for (const Seen &seen : seenLabels) {
        QVERIFY2(seen.format == Qt::PlainText, qPrintable(seen.label));
        shown << seen.label;
    }
    // The immediate download's dialog was seen; a queue item's dialog shows
    // the name as typed when it opens and in its progress lines.
    QVERIFY(!shown.filter(QRegularExpression(QStringLiteral("^Download \u2014 "))).isEmpty());
    QVERIFY(shown.contains(QStringLiteral("Queue item 1/2: download ") + down + QStringLiteral(" ...")));
    QVERIFY(shown.contains(QStringLiteral("Queue item 2/2: upload ") + up + QStringLiteral(" ...")));
    QVERIFY(!shown.filter(QStringLiteral(" \u2014 ") + down + QLatin1Char('\n')).isEmpty());
    QVERIFY(!shown.filter(QStringLiteral(" \u2014 ") + up + QLatin1Char('\n')).isEmpty());
}

void TestSftpQueueRun::progressDialogsStayOnTheScreen_data()
{
    QTest::addColumn<QString>("flow"); // "queue download", "queue upload" or "immediate download"
    QTest::addColumn<QString>("name");
    for (const QString &flow : { QStringLiteral("queue download"), QStringLiteral("queue upload"),
                                QStringLiteral("immediate download") }) {
        QTest::addRow("%s, short name", qPrintable(flow)) << flow << QStringLiteral("short.bin");
        QTest::addRow("%s, 250-byte name", qPrintable(flow)) << flow << longName(250);
    }
}

void TestSftpQueueRun::progressDialogsStayOnTheScreen()
{
    QFETCH(QString, flow);
    QFETCH(QString, name);
    const QString remoteFile = m_remote + QLatin1Char('/') + name, localFile = m_local + QLatin1Char('/') + name;
    if (flow == QLatin1String("queue upload"))
        QVERIFY(TestFiles::writeFile(localFile, randomBytes(1 << 20, 9)));
    else
        QVERIFY(writeRemoteTestFile(remoteFile, randomBytes(1 << 20, 9)));
    auto tab = openTab();
    // Off the screen's centre, so centring over it is seen.
    tab->move(20, 30);
    tab->resize(tab->minimumSizeHint().expandedTo(QSize(900, 600)));
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    QStringList problems;
    ProgressDialogWatch watch([&](QProgressDialog *dialog, bool showing) {
        problems << progressDialogProblems(dialog, showing, name);
    });
    MessageBoxDriver boxes;
    if (flow == QLatin1String("immediate download")) {
        QVERIFY(SftpTabDriver::selectRemote(*tab, { name }));
        boxes.clickButton(QStringLiteral("OK"));
        SftpTabDriver::button(*tab, "downloadNowButton")->click();
        QCOMPARE(boxes.last().title, QStringLiteral("Download complete — Korvex"));
    } else {
        SftpBrowserTabProbe::queue(*tab) = {
            flow == QLatin1String("queue upload")
                ? queueItem(QStringLiteral("Upload"), localFile, remoteFile, 1 << 20)
                : queueItem(QStringLiteral("Download"), remoteFile, localFile, 1 << 20) };
        QVERIFY(runQueue(*tab, boxes).startsWith(QStringLiteral("Transfer queue finished.\n\nDone: 1\n")));
    }
    QVERIFY(boxes.unexpected().isEmpty());
    QVERIFY(watch.shown > 0);
    QVERIFY(watch.hidden > 0);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestSftpQueueRun::messageBoxesShowTheirWholeText_data()
{
    QTest::addColumn<QString>("flow"); // "cancel download", "upload conflict" or "long local path"
    QTest::addColumn<QString>("box");
    QTest::newRow("question after a cancelled download")
        << QStringLiteral("cancel download") << QStringLiteral("Queue item cancelled — Korvex");
    QTest::newRow("overwrite question of an upload")
        << QStringLiteral("upload conflict") << QStringLiteral("Overwrite remote file? — Korvex");
    QTest::newRow("failure naming a long path")
        << QStringLiteral("long local path") << QStringLiteral("Local destination unavailable — Korvex");
}

void TestSftpQueueRun::messageBoxesShowTheirWholeText()
{
    QFETCH(QString, flow);
    QFETCH(QString, box);
    const QString name = longName(250);
    const QString remoteFile = m_remote + QLatin1Char('/') + name, localFile = m_local + QLatin1Char('/') + name;
    auto tab = openTab();
    MessageBoxDriver boxes;
    QString problems = QStringLiteral("<box not seen>");
    const auto check = [&] {
        problems = ScreenFit::messageBoxTextHidden(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    };
    if (flow == QLatin1String("cancel download")) {
        QVERIFY(writeRemoteTestFile(remoteFile, randomBytes(24 << 20, 10)));
        SftpBrowserTabProbe::queue(*tab) = { queueItem(QStringLiteral("Download"), remoteFile, localFile) };
        boxes.clickButton(QStringLiteral("No"), check);
        boxes.cancelProgressWhen([](const QProgressDialog *dialog) { return dialog->value() > 0; });
        runQueue(*tab, boxes);
    } else if (flow == QLatin1String("upload conflict")) {
        QVERIFY(TestFiles::writeFile(localFile, "new"));
        QVERIFY(writeRemoteTestFile(remoteFile, "old"));
        SftpBrowserTabProbe::queue(*tab) = { queueItem(QStringLiteral("Upload"), localFile, remoteFile, 3) };
        boxes.clickButton(QStringLiteral("Skip"), check);
        runQueue(*tab, boxes);
        QCOMPARE(TestFiles::readFile(remoteFile), QByteArray("old"));
    } else {
        // A local folder whose path is near the system's limit of 4096 bytes.
        QString folder = m_local;
        while (folder.size() + 251 < 4000)
            folder += QLatin1Char('/') + longName(250);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(SftpTabDriver::openLocal(*tab, folder));
        QVERIFY(QDir(m_local + QLatin1Char('/') + longName(250)).removeRecursively());
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/file"), "x"));
        SftpTabDriver::button(*tab, "remoteRefreshButton")->click();
        QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("file") }));
        boxes.clickButton(QStringLiteral("OK"), check);
        SftpTabDriver::button(*tab, "downloadNowButton")->click();
    }
    QVERIFY(boxes.unexpected().isEmpty());
    QCOMPARE(boxes.records().first().title, box);
    QVERIFY(boxes.records().first().text.contains(name));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

QString TestSftpQueueRun::makeLinkFixture()
{
    const QString dest = m_local + QStringLiteral("/dest");
    [&] {
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/outside/victim.txt"), "outside victim"));
        QVERIFY(TestFiles::writeFile(m_local + QStringLiteral("/outside/docsdir/keep.txt"), "keep"));
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/victim.txt"), "remote victim"));
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/dangle.txt"), "remote dangle"));
        QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/docs")));
        QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/docs/a.txt"), "remote a"));
    }();
    return dest;
}

void TestSftpQueueRun::downloadsNeverFollowLocalLinks_data()
{
    QTest::addColumn<QString>("row");        // the remote entry queued; the link takes its name in dest
    QTest::addColumn<QString>("linkTarget"); // relative to dest
    QTest::addColumn<QString>("when");       // "before" queueing, "after" queueing, "at question" of the run
    QTest::addColumn<QStringList>("expected");

    const QString file = QStringLiteral("Failed: Local target is a symbolic link; not following it: <dest>/");
    const QString folder = QStringLiteral("Failed: Local folder path is a symbolic link; not following it: <dest>/");
    QTest::newRow("existing file link") << "victim.txt" << "../outside/victim.txt" << "before"
                                        << QStringList{ file + "victim.txt" };
    QTest::newRow("dangling link") << "dangle.txt" << "../outside/new.txt" << "before"
                                   << QStringList{ file + "dangle.txt" };
    QTest::newRow("folder link") << "docs" << "../outside/docsdir" << "before"
                                 << QStringList{ folder + "docs", file + "docs" };
    QTest::newRow("file link after queueing") << "victim.txt" << "../outside/victim.txt" << "after"
                                              << QStringList{ file + "victim.txt" };
    QTest::newRow("dangling link after queueing") << "dangle.txt" << "../outside/new.txt" << "after"
                                                  << QStringList{ file + "dangle.txt" };
    QTest::newRow("folder link after queueing") << "docs" << "../outside/docsdir" << "after"
                                                << QStringList{ folder + "docs", file + "docs" };
    QTest::newRow("file link at the overwrite question") << "victim.txt" << "../outside/victim.txt" << "at question"
                                                         << QStringList{ file + "victim.txt" };
}

void TestSftpQueueRun::downloadsNeverFollowLocalLinks()
{
    QFETCH(QString, row);
    QFETCH(QString, linkTarget);
    QFETCH(QString, when);
    QFETCH(QStringList, expected);
    const QString dest = makeLinkFixture();
    const QString link = dest + QLatin1Char('/') + row;
    const auto makeLink = [&] {
        QFile::remove(link);
        QVERIFY(QFile::link(linkTarget, link));
    };
    if (when == QLatin1String("before"))
        makeLink();
    if (when == QLatin1String("at question"))
        QVERIFY(TestFiles::writeFile(link, "regular file at queueing"));
    const QStringList outside = treeSnapshot(m_local + QStringLiteral("/outside"));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openLocal(*tab, dest));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { row }));
    MessageBoxDriver boxes;
    if (row == QLatin1String("docs"))
        boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    expected.replaceInStrings(QStringLiteral("<dest>"), dest);
    // A link already there fails its items as they are queued, before any run.
    if (when == QLatin1String("before"))
        QCOMPARE(outcomes(*tab), expected);
    if (when == QLatin1String("after"))
        makeLink();

    boxes.clear();
    if (when == QLatin1String("at question"))
        boxes.clickButton(QStringLiteral("Overwrite"), makeLink);
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "startQueueButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    for (const MessageBoxDriver::Record &record : boxes.records())
        QVERIFY2(record.title != QLatin1String("Overwrite local file? — Korvex") || when == QLatin1String("at question"),
                 qPrintable(record.text));
    QCOMPARE(outcomes(*tab), expected);
    QCOMPARE(treeSnapshot(m_local + QStringLiteral("/outside")), outside);
    QCOMPARE(treeSnapshot(dest), QStringList{ row + QStringLiteral(" -> ") + QFileInfo(link).symLinkTarget() });
}

void TestSftpQueueRun::swapsAfterTheLastLookStayInside_data()
{
    QTest::addColumn<QStringList>("items"); // "direction|source|target", all chosen in <dest>
    QTest::addColumn<QString>("swapAt");    // "progress": the first progress dialog shows; "confirmation": the delete run's
    QTest::addColumn<QString>("swapped");   // the entry of dest replaced by a link
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QStringList>("expected"); // a trailing '*' compares the start only

    const QString file = QStringLiteral("Failed: Local target is a symbolic link; not following it: <dest>/docs");
    const QString folder = QStringLiteral("Failed: Local folder path is a symbolic link; not following it: <dest>/docs");
    QTest::newRow("download into a folder below")
        << QStringList{ "Download|<remote>/docs/a.txt|<dest>/docs/a.txt" } << "progress" << "docs"
        << "../outside/docsdir" << QStringList{ file };
    QTest::newRow("local folder made below")
        << QStringList{ "Download|<remote>/docs/a.txt|<dest>/a.txt", "Create local dir|<remote>/docs/sub|<dest>/docs/sub" }
        << "progress" << "docs" << "../outside/docsdir" << QStringList{ "Done: Downloaded 8 B*", folder };
    QTest::newRow("local file deleted below")
        << QStringList{ "Delete local file|<dest>/docs/victim.txt|<dest>/docs/victim.txt" } << "confirmation" << "docs"
        << "../outside/docsdir" << QStringList{ file };
    QTest::newRow("local empty folder deleted below")
        << QStringList{ "Delete local dir|<dest>/docs/empty|<dest>/docs/empty" } << "confirmation" << "docs"
        << "../outside/docsdir" << QStringList{ folder };
    QTest::newRow("upload source")
        << QStringList{ "Upload|<dest>/up.txt|<remote>/up.txt" } << "progress" << "up.txt" << "../outside/secret.txt"
        << QStringList{ "Failed: Local source is a symbolic link; not following it: <dest>/up.txt" };
}

void TestSftpQueueRun::swapsAfterTheLastLookStayInside()
{
    QFETCH(QStringList, items);
    QFETCH(QString, swapAt);
    QFETCH(QString, swapped);
    QFETCH(QString, linkTarget);
    QFETCH(QStringList, expected);
    // A folder and a file inside dest, and their twins outside it.
    const QString dest = m_local + QStringLiteral("/dest"), outside = m_local + QStringLiteral("/outside");
    for (const QString &root : QStringList{ dest + QStringLiteral("/docs"), outside + QStringLiteral("/docsdir") }) {
        QVERIFY(TestFiles::writeFile(root + QStringLiteral("/victim.txt"), "victim"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
    }
    QVERIFY(TestFiles::writeFile(dest + QStringLiteral("/up.txt"), "upload me"));
    QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
    QVERIFY(makeRemoteTestDir(m_remote + QStringLiteral("/docs")));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/docs/a.txt"), "remote a"));
    const QStringList outsideBefore = treeSnapshot(outside), remoteBefore = treeSnapshot(m_remote);

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openLocal(*tab, dest));
    QList<TransferQueueItem> queue;
    for (QString text : items) {
        text.replace(QStringLiteral("<dest>"), dest).replace(QStringLiteral("<remote>"), m_remote);
        const QStringList parts = text.split(QLatin1Char('|'));
        queue << queueItem(parts.at(0), parts.at(1), parts.at(2));
        queue.last().localFolder = dest;
    }
    SftpBrowserTabProbe::queue(*tab) = queue;
    SftpBrowserTabProbe::refreshQueueTable(*tab);

    // The entry is renamed away and a link takes its name, as another process could.
    bool swappedOnce = false;
    const auto swap = [&] {
        if (std::exchange(swappedOnce, true))
            return;
        const QString path = dest + QLatin1Char('/') + swapped;
        QVERIFY(QFile::rename(path, path + QStringLiteral("-away")));
        QVERIFY(QFile::link(linkTarget, path));
    };
    ProgressDialogWatch progressShown([&](QProgressDialog *, bool showing) {
        if (showing && swapAt == QLatin1String("progress"))
            swap();
    });
    MessageBoxDriver boxes;
    if (swapAt != QLatin1String("progress"))
        boxes.clickButton(QStringLiteral("Yes"), swap);
    QVERIFY(runQueue(*tab, boxes).startsWith(QStringLiteral("Transfer queue finished.")));
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(swappedOnce);

    const QStringList seen = outcomes(*tab);
    QCOMPARE(seen.size(), expected.size());
    for (int i = 0; i < seen.size(); ++i) {
        const QString want = QString(expected.at(i)).replace(QStringLiteral("<dest>"), dest);
        if (want.endsWith(QLatin1Char('*')))
            QVERIFY2(seen.at(i).startsWith(want.chopped(1)), qPrintable(seen.at(i)));
        else
            QCOMPARE(seen.at(i), want);
    }
    QCOMPARE(treeSnapshot(outside), outsideBefore);
    QCOMPARE(treeSnapshot(m_remote), remoteBefore);
}

void TestSftpQueueRun::immediateDownloadNeverFollowsLocalLinks_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<bool>("atQuestion"); // the link replaces a regular file while the overwrite question is open

    QTest::newRow("existing file link") << "victim.txt" << "../outside/victim.txt" << false;
    QTest::newRow("dangling link") << "dangle.txt" << "../outside/new.txt" << false;
    QTest::newRow("file link at the overwrite question") << "victim.txt" << "../outside/victim.txt" << true;
}

void TestSftpQueueRun::immediateDownloadNeverFollowsLocalLinks()
{
    QFETCH(QString, row);
    QFETCH(QString, linkTarget);
    QFETCH(bool, atQuestion);
    const QString dest = makeLinkFixture();
    const QString link = dest + QLatin1Char('/') + row;
    const auto makeLink = [&] {
        QFile::remove(link);
        QVERIFY(QFile::link(linkTarget, link));
    };
    if (atQuestion)
        QVERIFY(TestFiles::writeFile(link, "regular file"));
    else
        makeLink();
    const QStringList outside = treeSnapshot(m_local + QStringLiteral("/outside"));

    auto tab = openTab();
    QVERIFY(SftpTabDriver::openLocal(*tab, dest));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { row }));
    MessageBoxDriver boxes;
    if (atQuestion)
        boxes.clickButton(QStringLiteral("Yes"), makeLink);
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "downloadNowButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.count(), atQuestion ? 2 : 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Download failed — Korvex"));
    QVERIFY2(boxes.last().text.contains(QStringLiteral("Local target is a symbolic link; not following it: ") + link),
             qPrintable(boxes.last().text));
    QCOMPARE(treeSnapshot(m_local + QStringLiteral("/outside")), outside);
    QCOMPARE(treeSnapshot(dest), QStringList{ row + QStringLiteral(" -> ") + QFileInfo(link).symLinkTarget() });
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The moc
// include has to follow because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestSftpQueueRun)
#include "tst_sftpqueuerun.moc"
