#include "messageboxdriver.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "testlog.h"

#include "config/diagnosticlog.h"
#include "sftp/sftpbrowsertab.h"
#include "ssh/sftpdownloadresult.h"
#include "ssh/sftplistingresult.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

// Finds a child by type and object name; a right name with the wrong type counts as missing.
// qFatal ends the whole run, so callers use the pointer without a null check.
template <typename T>
T *part(QWidget *tab, const char *name)
{
    T *widget = tab->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the file manager tab", name);
    return widget;
}

// Tries a label first and then a line edit, so tests can read either by name. A name that is
// neither ends in part()'s qFatal.
QString text(QWidget *tab, const char *name)
{
    if (auto *label = tab->findChild<QLabel *>(QLatin1String(name)))
        return label->text();
    return part<QLineEdit>(tab, name)->text();
}

// Sends a real press and release through the widget, so the tab must be shown, and a disabled
// button does not react.
void click(QWidget *tab, const char *name)
{
    QTest::mouseClick(part<QPushButton>(tab, name), Qt::LeftButton);
}

// A missing cell gives an empty string instead of being skipped, so list positions stay equal to
// row numbers.
QStringList columnTexts(QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

// Compares the name stored in the first column's user role, not the text shown in the cell.
// Returns -1 when there is no such row. Rows move with each sort and listing, so look the row up
// again instead of keeping its number.
int rowNamed(QTableWidget *table, const QString &name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0) && table->item(row, 0)->data(Qt::UserRole).toString() == name)
            return row;
    }
    return -1;
}

void goRemote(QWidget *tab, const QString &path)
{
    part<QLineEdit>(tab, "remotePathEdit")->setText(path);
    click(tab, "remoteGoButton");
}

void goLocal(QWidget *tab, const QString &path)
{
    part<QLineEdit>(tab, "localPathEdit")->setText(path);
    click(tab, "localGoButton");
}

int listingsRequested()
{
    return TestLog::todayLines().filter(QStringLiteral("SFTP browser remote directory refresh requested")).size();
}

} // namespace

class TestSftpBrowserTab : public QObject
{
    Q_OBJECT
public:
    // Runs before the QApplication exists. The private home must be set this early because
    // initTestCase() reads the home path once and init() then empties that folder.
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHome();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionListsTheStartFolderAndBuildsTheLayout();
    void tabInterface_data();
    void tabInterface();
    void remoteNavigation();
    void failedListingKeepsTheRowsOfTheirFolder();
    void controlsAreLockedDuringAListing();
    void sizeSortsByBytes();
    void serverNamesAreUsedAsSent();
    void localNavigation();
    void progressCallbacksCountTrafficAndMoveTheDialog();
    void progressDialogIsLeftToTheTestAndCancelledOnRequest();

private:
    // The constructor already lists the start folder, so the server must be running. The tab is
    // sized and shown because the tests send it real mouse events.
    std::unique_ptr<SftpBrowserTab> makeTab(const QString &name = QStringLiteral("Files test"))
    {
        auto tab = std::make_unique<SftpBrowserTab>(name, server.host(), server.port(), SshTestServer::userName(),
                                                    0, server.password(), testServerHostKey(server));
        tab->resize(1000, 700);
        tab->show();
        return tab;
    }
    QString target() const { return testServerTarget(server); }
    QString remote(const QString &name) const { return dir + QLatin1Char('/') + name; }

    // Shared by all tests of the class; only the folder in dir is fresh for each one.
    SshTestServer server;
    QString home;
    QString dir; // this test's server-side folder
};

void TestSftpBrowserTab::initTestCase()
{
    home = QDir::homePath();
    // init() deletes the home folder recursively. If the private home did not take effect, this
    // check stops the run before a real home could be removed, because QtTest runs no test after a
    // failed initTestCase().
    QVERIFY(home.startsWith(QDir::tempPath()));
    QString reason;
    // A machine that cannot run the server skips the whole class. A server that should start but
    // does not is a failure.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(server.start(&reason), qPrintable(reason));
}

void TestSftpBrowserTab::init()
{
    TestEnvironment::resetFolders();
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home));
    DiagnosticLog::setEnabled(true);
    // The rows of a data-driven test share one function name and therefore one folder, so
    // leftovers of the previous row are removed before it is made again.
    dir = server.remoteScratchDir() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction());
    QDir(dir).removeRecursively();
    QVERIFY(makeRemoteTestDir(dir));
}

void TestSftpBrowserTab::cleanup()
{
    // Runs after each test. An override cursor still set here means that a listing ended without
    // restoring the one it had put up.
    QVERIFY(!QApplication::overrideCursor());
    DiagnosticLog::setEnabled(false);
}

// Fixes what a new tab looks like: the first listing, the labels and tooltips, which buttons can
// be used, and the table settings. Changing a visible text in the tab means changing it here as
// well.
void TestSftpBrowserTab::constructionListsTheStartFolderAndBuildsTheLayout()
{
    MessageBoxDriver driver;
    const auto tab = makeTab();
    QCOMPARE(driver.count(), 0);

    // The start folder (the login user's home, which holds this process's
    // folder) was listed before the constructor returned.
    auto *table = part<QTableWidget>(tab.get(), "remoteTable");
    // The start folder belongs to the login user and may hold other entries, so the test looks for
    // one it knows, the last part of the scratch folder's path, and takes the count from the
    // table.
    QVERIFY(rowNamed(table, server.remoteScratchDir().section(QLatin1Char('/'), -1)) >= 0);
    QCOMPARE(text(tab.get(), "remoteStatusLabel"),
             QStringLiteral("SFTP Files test: loaded . \u2014 %1 entries (read-only)").arg(table->rowCount()));
    QCOMPARE(text(tab.get(), "remotePathEdit"), QStringLiteral("."));
    QCOMPARE(text(tab.get(), "localStatusLabel"), QStringLiteral("Local: ") + home + QStringLiteral(" (read-only)"));
    QCOMPARE(text(tab.get(), "localPathEdit"), home);
    QCOMPARE(text(tab.get(), "queueStatusLabel"), QStringLiteral("Queue: empty"));

    // Texts, tooltips and initial states.
    QStringList labels;
    for (QLabel *label : tab->findChildren<QLabel *>()) {
        labels << label->text();
        // With Qt's automatic format a label would render text that looks like HTML. These labels
        // can carry session names, paths and file names, so they have to be plain.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QVERIFY(labels.contains(QStringLiteral("Two-panel file manager \u2014 local files \u21c4 ") + target()));
    QVERIFY(labels.contains(QStringLiteral("Transfer queue (folder experiment \u2014 one item at a time)")));
    QVERIFY(labels.contains(QStringLiteral("Local files (download target / upload source)")));
    QVERIFY(labels.contains(QStringLiteral("Remote files (SFTP \u2014 download/upload/delete queue)")));
    QCOMPARE(part<QPushButton>(tab.get(), "localUpButton")->text(), QStringLiteral("\u2191 Up"));
    QCOMPARE(part<QPushButton>(tab.get(), "retrySelectedButton")->toolTip(),
             QStringLiteral("Move selected Done, Failed, Cancelled, or Skipped queue items back to Pending so "
                            "Start queue can run them again."));
    QCOMPARE(part<QLineEdit>(tab.get(), "remotePathEdit")->placeholderText(),
             QStringLiteral("., /home/user, /var/log ..."));
    QCOMPARE(part<QLineEdit>(tab.get(), "localPathEdit")->placeholderText(), home);
    auto *downloadNow = part<QPushButton>(tab.get(), "downloadNowButton");
    // isHidden() asks whether the button itself was hidden, apart from whether its window is on
    // screen.
    QVERIFY(downloadNow->isHidden());
    QCOMPARE(downloadNow->text(), QStringLiteral("Download selected now"));
    for (const char *navigation : { "localGoButton", "localUpButton", "localRefreshButton", "remoteGoButton",
                                    "remoteUpButton", "remoteRefreshButton" })
        QVERIFY2(part<QPushButton>(tab.get(), navigation)->isEnabled(), navigation);
    for (const char *queueCommand : { "deleteLocalButton", "queueUploadButton", "queueDownloadButton",
                                      "deleteRemoteButton", "startQueueButton", "retrySelectedButton",
                                      "removeSelectedButton", "clearFinishedButton" })
        QVERIFY2(part<QPushButton>(tab.get(), queueCommand)->isEnabled(), queueCommand);

    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Size"));
    QVERIFY(table->isSortingEnabled());
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto *queueTable = part<QTableWidget>(tab.get(), "queueTable");
    QCOMPARE(queueTable->columnCount(), 6);
    QCOMPARE(queueTable->horizontalHeaderItem(5)->text(), QStringLiteral("Target"));
    QVERIFY(!queueTable->isSortingEnabled());
    QCOMPARE(queueTable->maximumHeight(), 170);
    // The model is a child object of the tab but not a widget. part() finds it all the same, since
    // findChild works on any QObject.
    QCOMPARE(int(part<QFileSystemModel>(tab.get(), "localModel")->filter()), 0x6507);
    QCOMPARE(part<QTreeView>(tab.get(), "localTree")->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// The session name is trimmed before it is used. A blank one gets a different fallback in each
// place: "SFTP browser", "SFTP" and "SFTP session".
void TestSftpBrowserTab::tabInterface_data()
{
    QTest::addColumn<QString>("sessionName");
    QTest::addColumn<QString>("displayStart");
    QTest::addColumn<QString>("trafficLabel");
    QTest::addColumn<QString>("statusPrefix");
    QTest::newRow("plain") << "Files test" << "Files test files" << "Files test SFTP" << "SFTP Files test: ";
    QTest::newRow("trimmed") << "  Spaced  " << "Spaced files" << "Spaced SFTP" << "SFTP Spaced: ";
    QTest::newRow("blank") << "   " << "SFTP browser" << "SFTP" << "SFTP session: ";
}

void TestSftpBrowserTab::tabInterface()
{
    QFETCH(QString, sessionName);
    QFETCH(QString, displayStart);
    QFETCH(QString, trafficLabel);
    QFETCH(QString, statusPrefix);
    const auto tab = makeTab(sessionName);
    const QString display = displayStart + QStringLiteral(" (") + target() + QLatin1Char(')');
    QCOMPARE(tab->displayName(), display);
    QCOMPARE(tab->trafficSourceLabel(), trafficLabel);
    QVERIFY(text(tab.get(), "remoteStatusLabel").startsWith(statusPrefix + QStringLiteral("loaded . ")));
    // The status line starts with the full display name, target included, so tabs open on
    // different servers can be told apart.
    QCOMPARE(tab->queueStatusLine(), display + QStringLiteral(": queue empty"));
    QVERIFY(!tab->hasQueueWork());
    QVERIFY(!tab->isTransferActive());
    QVERIFY(!tab->isBusy());
    QCOMPARE(tab->receivedBytes(), qint64(0));
    QCOMPARE(tab->sentBytes(), qint64(0));
}

// Walks through folders by typing, by double click and with the Up button. It then checks which
// rows must not start a listing, using the log count where the path text alone would prove
// nothing.
void TestSftpBrowserTab::remoteNavigation()
{
    QVERIFY(makeRemoteTestDir(remote(QStringLiteral("sub"))));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("sub/inner.txt")), "inner"));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("file.txt")), "file"));
    // The link's target is relative, so it resolves against the folder that holds the link and
    // points to a real folder there.
    QVERIFY(QFile::link(QStringLiteral("sub"), remote(QStringLiteral("link"))));
    QVERIFY(chownToLoginUser(remote(QStringLiteral("link"))));
    MessageBoxDriver driver;
    const auto tab = makeTab();
    auto *table = part<QTableWidget>(tab.get(), "remoteTable");

    // Typed text is trimmed; the listing's path is shown afterwards.
    goRemote(tab.get(), QStringLiteral("  ") + dir + QStringLiteral("  "));
    QCOMPARE(text(tab.get(), "remotePathEdit"), dir);
    // Five entries: the file, the link and the folder made above, plus "." and "..", which the
    // server sends and the tab keeps.
    QCOMPARE(text(tab.get(), "remoteStatusLabel"),
             QStringLiteral("SFTP Files test: loaded ") + dir + QStringLiteral(" \u2014 5 entries (read-only)"));
    QStringList names = columnTexts(table, 0);
    names.sort();
    QCOMPARE(names, QStringList({ ".", "..", "file.txt", "link", "sub" }));
    // Sorted by name after the fill; cells are read-only.
    QCOMPARE(columnTexts(table, 0).first(), QStringLiteral("."));
    QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEditable));
    QCOMPARE(table->item(rowNamed(table, QStringLiteral("file.txt")), 2)->textAlignment(),
             int(Qt::AlignRight | Qt::AlignVCenter));

    // Into a folder by double click, and back up.
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("sub")), 3);
    // The signal was sent for column 3, so a double click anywhere in the row opens the folder,
    // not only one on the name.
    QCOMPARE(text(tab.get(), "remotePathEdit"), remote(QStringLiteral("sub")));
    QVERIFY(rowNamed(table, QStringLiteral("inner.txt")) >= 0);
    click(tab.get(), "remoteUpButton");
    QCOMPARE(text(tab.get(), "remotePathEdit"), dir);

    // "." does nothing; a link and a file only say what they are.
    const int before = listingsRequested();
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral(".")), 0);
    // The link leads to a folder, yet it is handled as a file: the listed type decides, and a
    // link's type is not "directory".
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("link")), 0);
    QCOMPARE(text(tab.get(), "remoteStatusLabel"),
             QStringLiteral("SFTP Files test: selected remote file link \u2014 use Download selected to save it "
                            "into the current local folder"));
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("file.txt")), 0);
    // One past the last row, where the table has no items. The tab must ignore it and not read a
    // null cell.
    emit table->cellDoubleClicked(table->rowCount(), 0);
    // None of the four double clicks above may have started a listing.
    QCOMPARE(listingsRequested(), before);
    QCOMPARE(text(tab.get(), "remotePathEdit"), dir);

    click(tab.get(), "remoteRefreshButton");
    QCOMPARE(listingsRequested(), before + 1);
    QCOMPARE(text(tab.get(), "remotePathEdit"), dir);

    // A type written in capitals navigates.
    SftpListingEntry folder;
    folder.name = QStringLiteral("sub");
    folder.type = QStringLiteral("DIRECTORY");
    // Replaces the rows without asking the server. The tab still regards dir as the folder on
    // show, so the double click below resolves "sub" against it and finds the real folder.
    tab->populateRemoteTable({ folder });
    emit table->cellDoubleClicked(0, 0);
    QCOMPARE(text(tab.get(), "remotePathEdit"), remote(QStringLiteral("sub")));

    // ".." in "/" lists "/" again; blank text lists the starting folder.
    goRemote(tab.get(), QStringLiteral("/"));
    QCOMPARE(text(tab.get(), "remotePathEdit"), QStringLiteral("/"));
    const int atRoot = listingsRequested();
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("..")), 0);
    // The parent of "/" is "/", so the path text stays the same whether or not anything happened.
    // Only the log shows that a second listing ran.
    QCOMPARE(listingsRequested(), atRoot + 1);
    QCOMPARE(text(tab.get(), "remotePathEdit"), QStringLiteral("/"));
    goRemote(tab.get(), QStringLiteral("   "));
    QCOMPARE(text(tab.get(), "remotePathEdit"), QStringLiteral("."));
    QVERIFY(text(tab.get(), "remoteStatusLabel").startsWith(QStringLiteral("SFTP Files test: loaded . ")));
    QCOMPARE(driver.count(), 0);
}

void TestSftpBrowserTab::failedListingKeepsTheRowsOfTheirFolder()
{
    // Both folders hold "f"; the locked one cannot be listed.
    const QString shown = remote(QStringLiteral("shown"));
    const QString locked = remote(QStringLiteral("locked"));
    QVERIFY(makeRemoteTestDir(shown + QStringLiteral("/f")));
    QVERIFY(writeRemoteTestFile(shown + QStringLiteral("/f/from-shown"), "s"));
    QVERIFY(makeRemoteTestDir(locked + QStringLiteral("/f")));
    QVERIFY(writeRemoteTestFile(locked + QStringLiteral("/f/from-locked"), "l"));
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0300) == 0);

    MessageBoxDriver driver;
    const auto tab = makeTab();
    auto *table = part<QTableWidget>(tab.get(), "remoteTable");
    goRemote(tab.get(), shown);
    const QStringList rows = columnTexts(table, 0);

    driver.clickButton(QStringLiteral("OK"));
    goRemote(tab.get(), locked);
    QCOMPARE(driver.count(), 1);
    const MessageBoxDriver::Record box = driver.last();
    QCOMPARE(box.title, QStringLiteral("SFTP browser failed \u2014 Korvex"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not list remote path:\n") + locked + QStringLiteral("\n\n")),
             qPrintable(box.text));
    QVERIFY(box.text.contains(QStringLiteral("\n\nError:\n")));
    QVERIFY(text(tab.get(), "remoteStatusLabel")
                .startsWith(QStringLiteral("SFTP Files test: failed to load ") + locked + QStringLiteral(" \u2014 ")));
    QCOMPARE(columnTexts(table, 0), rows);
    QCOMPARE(text(tab.get(), "remotePathEdit"), locked);
    QVERIFY(TestLog::todayLines().filter(QStringLiteral("SFTP browser remote directory refresh failed: session=\"Files test\", "
                                                        "path=\"") + locked + QStringLiteral("\", message="))
                .size() == 1);

    // The row names the entry of the folder the user sees.
    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("f")), 0);
    QCOMPARE(text(tab.get(), "remotePathEdit"), shown + QStringLiteral("/f"));
    QVERIFY(rowNamed(table, QStringLiteral("from-shown")) >= 0);
    QCOMPARE(rowNamed(table, QStringLiteral("from-locked")), -1);

    // After a failed "Go", "Refresh" retries the failed folder and "Up" goes
    // to its parent.
    driver.clickButton(QStringLiteral("OK")).clickButton(QStringLiteral("OK"));
    goRemote(tab.get(), locked);
    click(tab.get(), "remoteRefreshButton");
    QCOMPARE(driver.count(), 3);
    QVERIFY(driver.last().text.contains(locked));
    click(tab.get(), "remoteUpButton");
    QCOMPARE(text(tab.get(), "remotePathEdit"), dir);
    QCOMPARE(driver.count(), 3);
    QVERIFY(driver.unexpected().isEmpty());
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0755) == 0);
}

// Looks at the tab from inside a running listing. The listing keeps the event loop turning while
// it waits for the server, so a user could click in that time, and whatever could start a second
// listing has to be disabled.
void TestSftpBrowserTab::controlsAreLockedDuringAListing()
{
    MessageBoxDriver driver;
    const auto tab = makeTab();
    bool busy = false;
    bool waitCursor = false;
    QStringList enabled;
    QString status;
    // The timer cannot fire before events are processed, and the next place that does so is the
    // listing started below. The lambda only records what it sees, because a failing QCOMPARE
    // inside it would return from the lambda and not from the test. If it never ran, busy would
    // stay false and the first check would fail.
    QTimer::singleShot(0, tab.get(), [&] {
        busy = tab->isBusy();
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        status = text(tab.get(), "remoteStatusLabel");
        for (QWidget *widget : tab->findChildren<QWidget *>()) {
            const QString name = widget->objectName();
            // Names beginning with "qt_" belong to Qt's own inner widgets. Hidden widgets are left
            // out, so the hidden download button does not appear in the list.
            if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && widget->isEnabled()
                && !widget->isHidden())
                enabled << name;
        }
    });
    goRemote(tab.get(), dir);
    QVERIFY(busy);
    QVERIFY(waitCursor);
    QCOMPARE(status, QStringLiteral("SFTP Files test: loading ") + dir + QStringLiteral(" ..."));
    // findChildren returns widgets in the order of the object tree, so sorting keeps the
    // comparison independent of the layout.
    enabled.sort();
    // The complete set of named widgets that stay usable. The remote controls and the commands
    // that queue a transfer or delete a remote file are locked, while the local side and the queue
    // list are not. A new named widget in the tab must be locked during a listing or added here.
    QCOMPARE(enabled, QStringList({ "clearFinishedButton", "deleteLocalButton", "localGoButton", "localPathEdit",
                                    "localRefreshButton", "localStatusLabel", "localTree", "localUpButton",
                                    "queueStatusLabel", "queueTable", "remoteStatusLabel", "removeSelectedButton",
                                    "retrySelectedButton", "startQueueButton" }));
    QVERIFY(!tab->isBusy());
    for (const char *name : { "remoteGoButton", "remoteUpButton", "remoteRefreshButton" })
        QVERIFY(part<QPushButton>(tab.get(), name)->isEnabled());
    QVERIFY(part<QTableWidget>(tab.get(), "remoteTable")->isEnabled());
    QVERIFY(part<QLineEdit>(tab.get(), "remotePathEdit")->isEnabled());
}

// Checks the size order twice: with files from the server, and then with made-up entries too large
// to create.
void TestSftpBrowserTab::sizeSortsByBytes()
{
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("a-small")), QByteArray(900, 'a')));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("b-middle")), QByteArray(1536, 'b')));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("c-large")), QByteArray(10240, 'c')));
    MessageBoxDriver driver;
    const auto tab = makeTab();
    auto *table = part<QTableWidget>(tab.get(), "remoteTable");
    goRemote(tab.get(), dir);
    // With sorting enabled, moving the indicator sorts the rows, as a click on the header would.
    table->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    QStringList sizes;
    for (const QString &size : columnTexts(table, 2)) {
        // The sizes of "." and ".." depend on the server's file system, so they are filtered out
        // by their usual texts. The three test files are sized so that none of them shows either
        // text.
        if (size != QLatin1String("4 KB") && size != QLatin1String("0 B")) // the two folder rows
            sizes << size;
    }
    // By text the order would be 1.5 KB, 10 KB, 900 B.
    QCOMPARE(sizes, QStringList({ "900 B", "1.5 KB", "10 KB" }));

    SftpListingEntry huge;
    huge.name = QStringLiteral("huge");
    // Does not fit a signed 64-bit number. If it were stored as one it would turn negative and
    // come first in ascending order, where the checks below want it last.
    huge.size = quint64(1) << 63;
    SftpListingEntry small;
    small.name = QStringLiteral("small");
    small.size = 7;
    SftpListingEntry big;
    big.name = QStringLiteral("big");
    big.size = (quint64(1) << 62) + 1;
    tab->populateRemoteTable({ huge, small, big });
    // The table was last sorted by size, yet the rows come out by name: a refill returns to name
    // order.
    QCOMPARE(columnTexts(table, 0), QStringList({ "big", "huge", "small" }));
    table->sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(columnTexts(table, 0), QStringList({ "small", "big", "huge" }));
    table->sortByColumn(2, Qt::DescendingOrder);
    QCOMPARE(columnTexts(table, 0), QStringList({ "huge", "big", "small" }));
}

void TestSftpBrowserTab::serverNamesAreUsedAsSent()
{
    const QString forged = QStringLiteral("evil\n2026-01-01 00:00:00.000 - ERROR - forged");
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral(" x")), "leading"));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("x ")), "trailing"));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("x")), "plain"));
    QVERIFY(makeRemoteTestDir(remote(QStringLiteral("d "))));
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("d /inside")), "inside"));
    QVERIFY(makeRemoteTestDir(remote(forged)));
    QVERIFY(writeRemoteTestFile(remote(forged + QStringLiteral("/deeper")), "deeper"));

    MessageBoxDriver driver;
    const auto tab = makeTab(QStringLiteral("Line\nbreak"));
    auto *table = part<QTableWidget>(tab.get(), "remoteTable");
    goRemote(tab.get(), dir);
    for (const QString &name : { QStringLiteral(" x"), QStringLiteral("x "), QStringLiteral("x"),
                                 QStringLiteral("d "), forged })
        QVERIFY2(rowNamed(table, name) >= 0, qPrintable(name));

    emit table->cellDoubleClicked(rowNamed(table, QStringLiteral("d ")), 0);
    QCOMPARE(text(tab.get(), "remotePathEdit"), remote(QStringLiteral("d ")));
    QVERIFY(rowNamed(table, QStringLiteral("inside")) >= 0);
    click(tab.get(), "remoteUpButton");
    emit table->cellDoubleClicked(rowNamed(table, forged), 0);
    QCOMPARE(text(tab.get(), "remotePathEdit"), remote(forged));
    QVERIFY(rowNamed(table, QStringLiteral("deeper")) >= 0);
    QCOMPARE(driver.count(), 0);

    // Names and paths stay on their log line.
    const QStringList lines = TestLog::todayLines();
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} - [A-Z]+ - "));
    for (const QString &line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(!lines.filter(QStringLiteral("refresh successful: session=\"Line break\", path=\"") + remote(QStringLiteral("d "))
                          + QStringLiteral("\", entries=3"))
                 .isEmpty());
    QVERIFY(!lines.filter(QStringLiteral("refresh requested: session=\"Line break\", host=")).isEmpty());
}

// Covers the local panel: typed paths, Up, Refresh, double clicks, and what the tab says when a
// path is missing, has vanished or has no parent.
void TestSftpBrowserTab::localNavigation()
{
    QVERIFY(QDir().mkpath(home + QStringLiteral("/docs")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/gone")));
    QFile note(home + QStringLiteral("/note.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    MessageBoxDriver driver;
    const auto tab = makeTab();
    const auto localStatus = [&] { return text(tab.get(), "localStatusLabel"); };
    const QString docs = home + QStringLiteral("/docs");

    // The outer spaces and the trailing slash both go, so the field shows the cleaned path.
    goLocal(tab.get(), QStringLiteral("  ") + docs + QStringLiteral("/  "));
    QCOMPARE(text(tab.get(), "localPathEdit"), docs);
    QCOMPARE(localStatus(), QStringLiteral("Local: ") + docs + QStringLiteral(" (read-only)"));
    click(tab.get(), "localUpButton");
    QCOMPARE(localStatus(), QStringLiteral("Local: ") + home + QStringLiteral(" (read-only)"));

    const QString selected = QStringLiteral("Selected local file: ") + note.fileName()
        + QStringLiteral(" \u2014 use Upload selected to send it into the current remote folder");
    // The path of a file does not change the folder on show; the status only names the file. The
    // refresh below proves it by reporting home again.
    goLocal(tab.get(), note.fileName());
    QCOMPARE(localStatus(), selected);
    click(tab.get(), "localRefreshButton");
    QCOMPARE(localStatus(), QStringLiteral("Local: ") + home + QStringLiteral(" (read-only)"));

    // Queued before the call, since the box for the missing path blocks goLocal until it is
    // answered.
    driver.clickButton(QStringLiteral("OK"));
    const QString missing = home + QStringLiteral("/missing");
    goLocal(tab.get(), missing);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Local path not found \u2014 Korvex"));
    QCOMPARE(driver.last().text, QStringLiteral("Local path does not exist:\n") + missing);
    QCOMPARE(driver.last().textFormat, Qt::PlainText);
    QCOMPARE(localStatus(), QStringLiteral("Local path does not exist: ") + missing);

    // Double click: a folder opens, a file is only named.
    auto *model = part<QFileSystemModel>(tab.get(), "localModel");
    auto *tree = part<QTreeView>(tab.get(), "localTree");
    // The signal is emitted with the model's index for the path, so the test does not depend on
    // where the row is drawn or whether the tree has loaded it yet.
    emit tree->doubleClicked(model->index(note.fileName()));
    QCOMPARE(localStatus(), selected);
    emit tree->doubleClicked(model->index(docs));
    QCOMPARE(text(tab.get(), "localPathEdit"), docs);
    // Opening a folder moves the root of the tree, so the view shows that folder's contents and
    // not a selected row.
    QCOMPARE(tree->rootIndex(), model->index(docs));

    // A shown folder that vanished keeps the view.
    goLocal(tab.get(), home + QStringLiteral("/gone"));
    // Removed after the tab has opened it, so the refresh meets a folder that existed a moment
    // ago.
    QVERIFY(QDir(home + QStringLiteral("/gone")).removeRecursively());
    click(tab.get(), "localRefreshButton");
    QCOMPARE(localStatus(), QStringLiteral("Cannot open local path: ") + home + QStringLiteral("/gone"));

    // Blank text leads to the home folder, not to the file system root or the current folder.
    goLocal(tab.get(), QStringLiteral(" "));
    QCOMPARE(text(tab.get(), "localPathEdit"), home);
    goLocal(tab.get(), QStringLiteral("/"));
    click(tab.get(), "localUpButton");
    QCOMPARE(localStatus(), QStringLiteral("Already at local filesystem root"));
    // Only the mistyped path opened a box. The vanished folder and the Up at the root are reported
    // in the status line alone.
    QCOMPARE(driver.count(), 1);
}

// Calls the progress callbacks by hand, with no transfer behind them. Each call passes the bytes
// done so far, the total (0 when unknown) and the phase text, and returns true to go on or false
// to stop. The callbacks write to the dialog, the cancel flag and the counter through pointers, so
// these locals must live as long as the callbacks are used.
void TestSftpBrowserTab::progressCallbacksCountTrafficAndMoveTheDialog()
{
    MessageBoxDriver driver;
    const auto tab = makeTab();
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    dialog.setAutoReset(false); // so the value at the maximum can be read
    QElapsedTimer timer;
    timer.start();
    bool cancelled = false;
    // Remembers how much of this transfer has already been added to the tab's traffic total, so
    // that each call adds only the difference.
    quint64 counted = 0;
    TransferQueueItem item;
    item.name = QStringLiteral("report.txt");

    SftpProgressCallback download = tab->queueDownloadProgressCallback(&dialog, &cancelled, &timer, item, &counted);
    QVERIFY(download(0, 0, QStringLiteral("Starting download")));
    QCOMPARE(dialog.value(), 0);
    QTest::qWait(40); // the label is redrawn at most every 33 ms
    QVERIFY(download(100, 0, QStringLiteral("Downloading")));
    // With no total there is no percentage, and the bar stands in the middle.
    QCOMPARE(dialog.value(), 50);
    QCOMPARE(dialog.labelText().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Queue download \u2014 Downloading \u2014 report.txt"));
    QCOMPARE(dialog.labelText().section(QLatin1Char('\n'), 1, 2),
             QStringLiteral("Transferred: 100 B / unknown\nProgress: unknown total size"));
    QVERIFY(dialog.labelText().section(QLatin1Char('\n'), 4).startsWith(QStringLiteral("Elapsed: 00:0")));
    // The same count twice adds once; a smaller count adds nothing.
    QVERIFY(download(100, 0, QStringLiteral("Downloading")));
    QVERIFY(download(40, 0, QStringLiteral("Downloading")));
    QCOMPARE(tab->receivedBytes(), qint64(100));
    QCOMPARE(counted, quint64(100));
    // 300 of 400 is 75%. The 500 of 400 below is capped at 100 on the bar but still counts in full
    // as traffic, 200 more than before.
    QVERIFY(download(300, 400, QStringLiteral("Downloading")));
    QCOMPARE(dialog.value(), 75);
    QVERIFY(download(500, 400, QStringLiteral("Download complete")));
    QCOMPARE(dialog.value(), 100);
    QCOMPARE(tab->receivedBytes(), qint64(500));
    QCOMPARE(tab->sentBytes(), qint64(0));

    // Each transfer needs its own counter starting at 0. With the download's counter at 500, the
    // 64 bytes sent here would look like a step back and add nothing.
    quint64 uploadCounted = 0;
    SftpProgressCallback upload = tab->queueUploadProgressCallback(&dialog, &cancelled, &timer, item, &uploadCounted);
    QVERIFY(upload(64, 128, QStringLiteral("Uploading")));
    QCOMPARE(tab->sentBytes(), qint64(64));
    // No wait is needed here: a new callback draws its text on the first call, however recently
    // another one drew.
    QCOMPARE(dialog.labelText().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Queue upload \u2014 Uploading \u2014 report.txt"));

    quint64 immediateCounted = 0;
    SftpProgressCallback immediate =
        tab->immediateDownloadProgressCallback(&dialog, &cancelled, &timer, &immediateCounted);
    QVERIFY(immediate(10, 20, QStringLiteral("Downloading")));
    QCOMPARE(dialog.labelText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Download \u2014 Downloading"));
    // 500 from the queue download plus 10 from this one: both kinds add to the same total. The
    // label above has no file name, because this callback is not given an item.
    QCOMPARE(tab->receivedBytes(), qint64(510));

    // A counter never wraps negative, however large the count.
    QVERIFY(immediate(std::numeric_limits<quint64>::max(), 0, QStringLiteral("Downloading")));
    // The count jumps from 10 to the largest quint64. Added to 510, the difference does not fit a
    // qint64, so the total stops at its maximum.
    QCOMPARE(tab->receivedBytes(), std::numeric_limits<qint64>::max());
    QVERIFY(!cancelled);

    // Cancelling the dialog stops nothing by itself. The next progress call notices it, sets the
    // flag and returns false, which tells the transfer to end.
    dialog.cancel();
    QVERIFY(!upload(100, 128, QStringLiteral("Uploading")));
    QVERIFY(cancelled);
    QCOMPARE(driver.count(), 0);
}

// Shows first that the driver leaves a progress dialog alone unless asked, and then that a cancel
// in the middle of a real download stops it, keeps the byte count right and leaves no partial
// file.
void TestSftpBrowserTab::progressDialogIsLeftToTheTestAndCancelledOnRequest()
{
    // Large enough to arrive in many steps, so that data is still outstanding when the bar reaches
    // 25%.
    const QByteArray content(8 * 1024 * 1024, 'p');
    QVERIFY(writeRemoteTestFile(remote(QStringLiteral("big.bin")), content));
    MessageBoxDriver driver;
    const auto tab = makeTab();

    // With no answer queued the driver leaves a modal progress dialog open.
    QProgressDialog idle(QStringLiteral("idle"), QStringLiteral("Cancel"), 0, 100, tab.get());
    idle.setWindowModality(Qt::ApplicationModal);
    // By default a QProgressDialog waits before it appears; zero lets it show at once.
    idle.setMinimumDuration(0);
    idle.show();
    // Gives the driver's timer time to act, if it were going to. The dialog must survive the wait.
    QTest::qWait(150);
    QVERIFY(idle.isVisible());
    QVERIFY(!idle.wasCanceled());
    QVERIFY(driver.unexpected().isEmpty());
    // Escape cancels it, which is why the driver must not press it.
    QTest::keyClick(&idle, Qt::Key_Escape);
    QVERIFY(idle.wasCanceled());

    // Both dialogs live on the stack with the tab as parent. They are declared after the tab and
    // so destroyed before it, which keeps the tab from deleting them itself.
    QProgressDialog dialog(QStringLiteral("download"), QStringLiteral("Cancel item"), 0, 100, tab.get());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.show();
    QElapsedTimer timer;
    timer.start();
    bool cancelled = false;
    quint64 counted = 0;
    TransferQueueItem item;
    item.name = QStringLiteral("big.bin");
    // Set before the download, which blocks until it ends. The driver looks at the dialog while
    // the download keeps events running, and cancels at a quarter of the file.
    driver.cancelProgressWhen([](const QProgressDialog *d) { return d->value() >= 25; });
    const QString local = TestEnvironment::scratchDir() + QStringLiteral("/big.bin");
    // Calls the download function directly and borrows only the tab's callback, so the queue plays
    // no part.
    const SftpDownloadResult result = sftpDownloadFile(
        server.host(), server.port(), SshTestServer::userName(), 0, server.password(), testServerHostKey(server),
        remote(QStringLiteral("big.bin")), local,
        tab->queueDownloadProgressCallback(&dialog, &cancelled, &timer, item, &counted));
    // The cancel shows in two places: the download reports it in its result, and the callback has
    // set the caller's flag.
    QVERIFY(result.cancelled);
    QVERIFY(cancelled);
    // Only the download's dialog is recorded; the idle one was closed earlier by the key press and
    // not by the driver.
    QCOMPARE(driver.cancelledProgress().size(), 1);
    // The text is redrawn at most every 33 ms, so it may still show the first call's phase.
    QVERIFY(driver.cancelledProgress().first().section(QLatin1Char('\n'), 0, 0).startsWith(QStringLiteral("Queue download \u2014 ")));
    QVERIFY(driver.cancelledProgress().first().section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral(" \u2014 big.bin")));
    QVERIFY(result.bytesTransferred < quint64(content.size()));
    // The tab counted the bytes that really arrived before the cancel, no more and no less than
    // this transfer's own counter.
    QCOMPARE(tab->receivedBytes(), qint64(counted));
    // A cancelled download must not leave the part it had received under the target name.
    QVERIFY(!QFile::exists(local));
    QCOMPARE(driver.count(), 0);
}

// The tests need widgets, so this main creates a QApplication, after initMain() has prepared the
// environment.
QTEST_MAIN(TestSftpBrowserTab)
#include "tst_sftpbrowsertab.moc"
