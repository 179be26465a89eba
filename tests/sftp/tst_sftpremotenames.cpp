#include "messageboxdriver.h"
#include "sftpbrowsertabprobe.h"
#include "sftptabdriver.h"
#include "sshtestfixtures.h"
#include "sshtesthostkey.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "testfiles.h"

#include "sftp/sftpbrowsertab.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Two remote names shown alike: one byte that is not UTF-8, and U+FFFD
// spelled out in three. The invalid ones carry their own modes, which tells
// their rows apart in the table.
const QByteArray kInvalid("\xff");
const QByteArray kReplacement("\xef\xbf\xbd");
const QString kShownFile = QStringLiteral("dup\uFFFD");
const QString kShownFolder = QStringLiteral("dir\uFFFD");
const QString kInvalidFileMode = QStringLiteral("00600");
const QString kInvalidFolderMode = QStringLiteral("00700");

QByteArray readRaw(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray data;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, int(got));
    ::close(fd);
    return data;
}

bool rawPathExists(const QByteArray &path)
{
    return ::access(path.constData(), F_OK) == 0;
}

QString refusal(const QString &name)
{
    return QStringLiteral("Remote name is not valid UTF-8; Korvex cannot address it safely: ") + name;
}

QTableWidget *remoteTable(SftpBrowserTab &tab)
{
    return tab.findChild<QTableWidget *>(QStringLiteral("remoteTable"));
}

// The one row with that name and permissions text; -1 when there is none.
int rowOf(SftpBrowserTab &tab, const QString &name, const QString &permissions)
{
    QTableWidget *table = remoteTable(tab);
    int found = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->data(Qt::UserRole).toString() == name && table->item(row, 4)->text() == permissions)
            found = found < 0 ? row : -2;
    }
    return found < 0 ? -1 : found;
}

void selectRow(SftpBrowserTab &tab, int row)
{
    QTableWidget *table = remoteTable(tab);
    table->clearSelection();
    table->selectionModel()->select(table->model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// Remote names whose bytes are not valid UTF-8, against the real test server:
// such an entry is listed but never addressed by its decoded text, which
// would name another entry or none.
class TestSftpRemoteNames : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHome();
    }

private slots:
    void initTestCase();
    void init();

    void invalidNameIsRefused_data();
    void invalidNameIsRefused();
    void replacementCharacterNameIsUsed_data();
    void replacementCharacterNameIsUsed();
    void mixedSelectionQueuesTheOthers();

private:
    QByteArray rawRemote(const QByteArray &name) const { return QFile::encodeName(m_remote) + '/' + name; }

    SshTestServer m_server;
    ApprovedHostKey m_key;
    QString m_remote;
    QString m_local;
};

void TestSftpRemoteNames::initTestCase()
{
    QString reason;
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(m_server.start(&reason), qPrintable(reason));
    m_key = approveTestServerHostKey(m_server);
    QVERIFY(m_key.approved);
}

void TestSftpRemoteNames::init()
{
    QVERIFY(makeTestFolderPair(m_server, &m_remote, &m_local));
}

void TestSftpRemoteNames::invalidNameIsRefused_data()
{
    QTest::addColumn<QString>("action"); // a button's object name, or "open" for a double-click
    QTest::addColumn<bool>("folder");
    QTest::newRow("queue download of a file") << QStringLiteral("queueDownloadButton") << false;
    QTest::newRow("queue download of a folder") << QStringLiteral("queueDownloadButton") << true;
    QTest::newRow("immediate download") << QStringLiteral("downloadNowButton") << false;
    QTest::newRow("queue delete of a file") << QStringLiteral("deleteRemoteButton") << false;
    QTest::newRow("queue delete of a folder") << QStringLiteral("deleteRemoteButton") << true;
    QTest::newRow("open a folder") << QStringLiteral("open") << true;
}

void TestSftpRemoteNames::invalidNameIsRefused()
{
    QFETCH(QString, action);
    QFETCH(bool, folder);
    const QByteArray files[] = { rawRemote("dup" + kInvalid), rawRemote("dup" + kReplacement) };
    const QByteArray folders[] = { rawRemote("dir" + kInvalid), rawRemote("dir" + kReplacement) };
    QVERIFY(writeRemoteTestFileRaw(files[0], "one byte", 0600));
    QVERIFY(writeRemoteTestFileRaw(files[1], "three bytes", 0644));
    QVERIFY(makeRemoteTestDirRaw(folders[0], 0700));
    QVERIFY(makeRemoteTestDirRaw(folders[1], 0755));

    auto tab = SftpTabDriver::openTab(m_server, m_key);
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    const QString shown = folder ? kShownFolder : kShownFile;
    const int row = rowOf(*tab, shown, folder ? kInvalidFolderMode : kInvalidFileMode);
    QVERIFY(row >= 0);
    selectRow(*tab, row);

    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    if (action == QLatin1String("open"))
        emit remoteTable(*tab)->cellDoubleClicked(row, 0);
    else
        SftpTabDriver::button(*tab, action.toLatin1().constData())->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Remote name not valid UTF-8 — Korvex"));
    QCOMPARE(boxes.last().text, refusal(shown));

    // Nothing was queued, fetched, deleted or listed in its place.
    QVERIFY(SftpBrowserTabProbe::queue(*tab).isEmpty());
    QCOMPARE(TestFiles::folderEntries(m_local), QStringList());
    QCOMPARE(readRaw(files[0]), QByteArray("one byte"));
    QCOMPARE(readRaw(files[1]), QByteArray("three bytes"));
    for (const QByteArray &path : folders)
        QVERIFY(rawPathExists(path));
    QCOMPARE(tab->findChild<QLineEdit *>(QStringLiteral("remotePathEdit"))->text(), m_remote);
}

void TestSftpRemoteNames::replacementCharacterNameIsUsed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("answers"); // to the button's boxes
    QTest::addColumn<QStringList>("runAnswers"); // to the queue run's; none: no run
    QTest::newRow("queue download") << QStringLiteral("queueDownloadButton") << QStringList()
                                    << QStringList{ QStringLiteral("OK") };
    QTest::newRow("immediate download") << QStringLiteral("downloadNowButton") << QStringList{ QStringLiteral("OK") }
                                        << QStringList();
    QTest::newRow("queue delete") << QStringLiteral("deleteRemoteButton") << QStringList{ QStringLiteral("Yes") }
                                  << QStringList{ QStringLiteral("Yes"), QStringLiteral("OK") };
}

void TestSftpRemoteNames::replacementCharacterNameIsUsed()
{
    QFETCH(QString, button);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, runAnswers);
    const QByteArray file = rawRemote("dup" + kReplacement);
    QVERIFY(writeRemoteTestFileRaw(file, "three bytes"));

    auto tab = SftpTabDriver::openTab(m_server, m_key);
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QVERIFY(SftpTabDriver::selectRemote(*tab, { kShownFile }));
    MessageBoxDriver boxes;
    for (const QString &answer : answers + runAnswers)
        boxes.clickButton(answer);
    SftpTabDriver::button(*tab, button.toLatin1().constData())->click();
    if (!runAnswers.isEmpty()) {
        QCOMPARE(SftpBrowserTabProbe::queue(*tab).size(), 1);
        SftpTabDriver::button(*tab, "startQueueButton")->click();
        QCOMPARE(SftpBrowserTabProbe::queue(*tab).at(0).status, QStringLiteral("Done"));
    }
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.pendingAnswers(), 0);
    if (button == QLatin1String("deleteRemoteButton")) {
        QVERIFY(!rawPathExists(file));
    } else {
        QCOMPARE(readRaw(QFile::encodeName(m_local + QLatin1Char('/') + kShownFile)), QByteArray("three bytes"));
        QCOMPARE(readRaw(file), QByteArray("three bytes"));
    }
}

void TestSftpRemoteNames::mixedSelectionQueuesTheOthers()
{
    QVERIFY(writeRemoteTestFileRaw(rawRemote("dup" + kInvalid), "one byte", 0600));
    QVERIFY(writeRemoteTestFileRaw(rawRemote("dup" + kReplacement), "three bytes", 0644));
    QVERIFY(writeRemoteTestFile(m_remote + QStringLiteral("/ok.txt"), "ok"));
    auto tab = SftpTabDriver::openTab(m_server, m_key);
    QVERIFY(SftpTabDriver::openRemote(*tab, m_remote));
    QVERIFY(SftpTabDriver::openLocal(*tab, m_local));
    QTableWidget *table = remoteTable(*tab);
    const auto selectAll = [&] {
        QVERIFY(SftpTabDriver::selectRemote(*tab, { QStringLiteral("ok.txt") }));
        for (const QString &mode : { kInvalidFileMode, QStringLiteral("00644") })
            table->selectionModel()->select(table->model()->index(rowOf(*tab, kShownFile, mode), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };

    selectAll();
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK")).clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.records().at(0).text, refusal(kShownFile));
    QVERIFY(boxes.last().text.contains(QStringLiteral("\nDirect file item(s): 2\n")));
    QVERIFY(boxes.last().text.contains(QStringLiteral("\nSkipped/unsupported/cancelled item(s): 1\n")));
    QStringList sources;
    for (const TransferQueueItem &item : SftpBrowserTabProbe::queue(*tab))
        sources << item.source;
    sources.sort();
    QCOMPARE(sources, QStringList({ m_remote + QStringLiteral("/dup\uFFFD"), m_remote + QStringLiteral("/ok.txt") }));

    selectAll();
    boxes.clear();
    boxes.clickButton(QStringLiteral("OK")).clickButton(QStringLiteral("No"));
    SftpTabDriver::button(*tab, "deleteRemoteButton")->click();
    QVERIFY2(boxes.unexpected().isEmpty(), qPrintable(boxes.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(boxes.records().at(0).text, refusal(kShownFile));
    QVERIFY(boxes.last().text.contains(QStringLiteral("\nFiles/symlinks: 2\nFolders: 0\nSkipped unsupported item(s): 1\n")));
}

QTEST_MAIN(TestSftpRemoteNames)
#include "tst_sftpremotenames.moc"
