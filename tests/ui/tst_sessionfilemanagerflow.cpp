#include "dialogform.h"
#include "messageboxdriver.h"
#include "secretscan.h"
#include "sftpbrowsertabprobe.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "uitestconfig.h"

#include "config/byteformat.h"
#include "config/diagnosticlog.h"
#include "sftp/sftpbrowsertab.h"
#include "ssh/sftpdownloadresult.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

const QString kSessionId = QStringLiteral("files-road");
const QString kSessionName = QStringLiteral("Main road");

QString reportOf(QWidget *tab)
{
    auto *report = qobject_cast<QTextEdit *>(tab);
    return report ? report->toPlainText() : QString();
}

// Size hints reach the window through posted layout requests.
int settledMinimumWidth(QWidget &window)
{
    int width = -1;
    for (int same = 0, round = 0; same < 3 && round < 50; ++round) {
        QApplication::processEvents();
        const int now = window.minimumSizeHint().width();
        same = now == width ? same + 1 : 0;
        width = now;
    }
    return width;
}

// Where the field draws its text: the style's contents rectangle for the
// field's own frame option, less the field's text margins.
QRect lineEditTextRect(const QLineEdit *edit)
{
    // The field fills in the option as it does for painting (a protected call).
    struct Access : QLineEdit
    {
        static void init(const QLineEdit *edit, QStyleOptionFrame *option)
        {
            (edit->*(&Access::initStyleOption))(option);
        }
    };
    QStyleOptionFrame option;
    Access::init(edit, &option);
    return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(edit->textMargins());
}

} // namespace

class TestSessionFileManagerFlow : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
        TestEnvironment::useScreenSize(1280, 800);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopsWithAReport_data();
    void stopsWithAReport();
    void unknownSessionShowsABox();
    void openedTabListsTheHomeFolderAndCountsItsTraffic();
    void fileManagerFitsASmallScreen();
    void themedButtonsAndPathFieldsShowWhole_data();
    void themedButtonsAndPathFieldsShowWhole();
    void tabTitlesShowTheNameLiterally_data();
    void tabTitlesShowTheNameLiterally();
    void closeRequestedInsideAListing_data();
    void closeRequestedInsideAListing();

private:
    QString target(int port = 0) const { return testServerTarget(server, port); }
    void writeSession(const QString &name, int port, bool keySession)
    {
        const QString ref = QStringLiteral("secret-files-road-password");
        QJsonObject session = UiTestConfig::session(kSessionId, name, QString(), server.host(), port,
                                                    SshTestServer::userName(), ref);
        if (keySession)
            session.insert(QStringLiteral("auth"), QJsonObject{ { QStringLiteral("type"), QStringLiteral("key") },
                                                                { QStringLiteral("key_ref"), ref } });
        QJsonObject root = UiTestConfig::root(QJsonArray{ session }, UiTestConfig::settings(true, false),
                                              server.password());
        // A key session whose stored secret is a password.
        QJsonObject secrets = root.value(QStringLiteral("secrets")).toObject();
        secrets.insert(QStringLiteral("items"),
                       QJsonObject{ { ref, QJsonObject{ { QStringLiteral("type"), QStringLiteral("password") },
                                                        { QStringLiteral("value"), server.password() } } } });
        root.insert(QStringLiteral("secrets"), secrets);
        UiTestConfig::writeRoot(TestEnvironment::configFile(), root);
    }
    // Opens the file manager with "Trust once"; null when it did not open.
    SftpBrowserTab *openFileManager(MainWindow &window, MessageBoxDriver &driver)
    {
        driver.clickButton(QStringLiteral("Trust once"));
        window.openSavedSessionFileManager(kSessionId);
        return dynamic_cast<SftpBrowserTab *>(window.tabWidget()->currentWidget());
    }

    SshTestServer server;
};

void TestSessionFileManagerFlow::initTestCase()
{
    QString reason;
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(server.start(&reason), qPrintable(reason));
}

void TestSessionFileManagerFlow::init()
{
    TestEnvironment::resetFolders();
    writeSession(kSessionName, server.port(), false);
}

void TestSessionFileManagerFlow::cleanup()
{
    QVERIFY(!QApplication::overrideCursor());
    DiagnosticLog::setEnabled(false);
    // The tab keeps the secret and logs in with it again and again.
    QCOMPARE(SecretScan::leftBehind(server.secrets()), QStringList());
}

void TestSessionFileManagerFlow::stopsWithAReport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<bool>("keySession");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("status");
    QTest::newRow("refused trust")
        << kSessionName << false << false << "Cancel" << "Main road file manager cancelled"
        << "Connection flow stopped at known-host decision.\nSFTP file manager was NOT opened.\n"
        << "SFTP file manager cancelled by known-host decision for ";
    QTest::newRow("refused trust, blank name")
        << "  " << false << false << "Cancel" << "file manager status"
        << "Connection flow stopped at known-host decision.\nSFTP file manager was NOT opened.\n"
        << "SFTP file manager cancelled by known-host decision for ";
    QTest::newRow("failed handshake")
        << kSessionName << true << false << "" << "Main road file manager error"
        << "Known-host result:\nDecision: Not checked because handshake failed\n\nSFTP file manager was NOT opened.\n"
        << "SFTP file manager preflight failed for ";
    QTest::newRow("wrong secret type")
        << kSessionName << false << true << "" << "Main road file manager error"
        << "Secret load result:\nStatus: FAILED\nMessage: Secret type mismatch. Expected private_key, got password.\n\n"
           "SFTP file manager was NOT opened.\n"
        << "SFTP file manager secret type mismatch for ";
}

void TestSessionFileManagerFlow::stopsWithAReport()
{
    QFETCH(QString, name);
    QFETCH(bool, closedPort);
    QFETCH(bool, keySession);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, ending);
    QFETCH(QString, status);
    const int port = closedPort ? closedLoopbackPort() : server.port();
    writeSession(name, port, keySession);
    MainWindow window;
    MessageBoxDriver driver;
    if (!answer.isEmpty())
        driver.clickButton(answer);
    const int tabsBefore = window.tabWidget()->count();

    window.openSavedSessionFileManager(kSessionId);

    QCOMPARE(driver.count(), answer.isEmpty() ? 0 : 1);
    QCOMPARE(window.tabWidget()->count(), tabsBefore + 1);
    QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), title);
    const QString report = reportOf(window.tabWidget()->currentWidget());
    const QString head = QStringLiteral(
        "Korvex file manager transfer preflight\n\nCheckpoint: dev 0.1.7.7 \u2014 single-file SFTP upload "
        "foundation\n\nSession: %1\nSession id: files-road\nGroup: (none)\n\nHost: 127.0.0.1\nPort: %2\n"
        "Username: %3\nAuth type: %4\nSecret ref: secret-files-road-password\nSecret value: loaded from korvex.json, "
        "hidden from display\n\nScope:\n- open a graphical two-panel file manager tab\n- use saved session data and "
        "plain-v1 secret references\n- use existing known-host prompt and trust-chain preflight\n- verify the approved "
        "host key again before SFTP authentication\n- browse local directories and remote SFTP directories side by "
        "side with Refresh, Up, editable paths, and double-click folder navigation\n- download one selected remote "
        "file into the current local folder\n- show overwrite warning and basic download progress\n- no delete, "
        "rename, chmod, sync, resume, or parallel transfer yet\n\nSecret load result:\n")
        .arg(name, QString::number(port), SshTestServer::userName(),
             keySession ? QStringLiteral("Private key") : QStringLiteral("Password"));
    QVERIFY2(report.startsWith(head), qPrintable(report));
    QVERIFY2(report.endsWith(ending), qPrintable(report));
    QCOMPARE(report.contains(QStringLiteral("SSH preflight result:\n")), !keySession);
    QCOMPARE(window.statusBar()->currentMessage(), status + target(port));
    QVERIFY(UiTestConfig::logMessages().contains(
        QStringLiteral("SFTP file manager requested: session=\"%1\", host=127.0.0.1, port=%2, user=%3")
            .arg(name, QString::number(port), SshTestServer::userName())));
}

void TestSessionFileManagerFlow::unknownSessionShowsABox()
{
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    const int tabsBefore = window.tabWidget()->count();
    window.openSavedSessionFileManager(QStringLiteral("nobody"));
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Could not load saved session"));
    QCOMPARE(window.tabWidget()->count(), tabsBefore);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Could not load saved session for SFTP file manager: nobody"));
}

void TestSessionFileManagerFlow::openedTabListsTheHomeFolderAndCountsItsTraffic()
{
    MainWindow window;
    MessageBoxDriver driver;
    SftpBrowserTab *tab = openFileManager(window, driver);
    QVERIFY(tab);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), kSessionName + " files");
    QCOMPARE(window.statusBar()->currentMessage(), "Opened file manager for " + target());
    // The login user's home folder, where every test process has its folder.
    const QString remoteStatus = tab->findChild<QLabel *>(QStringLiteral("remoteStatusLabel"))->text();
    QVERIFY2(remoteStatus.startsWith(QStringLiteral("SFTP Main road: loaded . \u2014 ")), qPrintable(remoteStatus));
    auto *table = tab->findChild<QTableWidget *>(QStringLiteral("remoteTable"));
    const QString scratch = server.remoteScratchDir().section(QLatin1Char('/'), -1);
    QVERIFY(!table->findItems(scratch, Qt::MatchExactly).isEmpty());

    // A download through the tab's own progress step shows in the indicator.
    const QByteArray content(300 * 1024, 'f');
    QVERIFY(writeRemoteTestFile(server.remoteScratchDir() + QStringLiteral("/traffic.bin"), content));
    QProgressDialog dialog;
    QElapsedTimer timer;
    timer.start();
    bool cancelled = false;
    quint64 counted = 0;
    const SftpDownloadResult result = sftpDownloadFile(
        server.host(), server.port(), SshTestServer::userName(), 0, server.password(), testServerHostKey(server),
        server.remoteScratchDir() + QStringLiteral("/traffic.bin"),
        TestEnvironment::scratchDir() + QStringLiteral("/traffic.bin"),
        tab->immediateDownloadProgressCallback(&dialog, &cancelled, &timer, &counted));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(tab->receivedBytes(), qint64(content.size()));
    window.updateTrafficLabel();
    const QString traffic = window.trafficIndicator()->text();
    QVERIFY2(traffic.startsWith(QStringLiteral("Traffic: Main road SFTP idle \u2193 ")), qPrintable(traffic));
    QVERIFY2(traffic.endsWith(QStringLiteral(" | Total \u2193 ") + formatByteSize(content.size())
                              + QStringLiteral(" \u2191 0 B")),
             qPrintable(traffic));

    // The exit guard lists the tab, without the queue warning.
    window.show();
    driver.clickButton(QStringLiteral("Cancel"));
    window.close();
    QCOMPARE(driver.count(), 2);
    QCOMPARE(driver.last().title, QStringLiteral("Open connection tabs \u2014 Korvex"));
    QVERIFY(driver.last().text.contains(QStringLiteral("\n\nSFTP file manager tab(s):\n- ") + tab->displayName()));
    QVERIFY(!driver.last().text.contains(QStringLiteral("SFTP transfer queue work still present")));
    QVERIFY(window.isVisible());

    // An idle file manager closes without a question.
    QPointer<SftpBrowserTab> guarded(tab);
    window.closeTab(window.tabWidget()->indexOf(tab));
    QCOMPARE(driver.count(), 2);
    QCOMPARE(window.tabWidget()->indexOf(tab), -1);
    QTRY_VERIFY(guarded.isNull());
}

void TestSessionFileManagerFlow::fileManagerFitsASmallScreen()
{
    const QString longName = QStringLiteral("A session with a long name ").repeated(4).trimmed();
    writeSession(longName, server.port(), false);
    MainWindow window;
    window.show();
    MessageBoxDriver driver;
    SftpBrowserTab *tab = openFileManager(window, driver);
    QVERIFY(tab);
    QVERIFY2(settledMinimumWidth(window) <= 1280, qPrintable(QString::number(settledMinimumWidth(window))));

    // Long texts in every status line: a deep local folder, a long queue
    // report, the long name in the remote status and the traffic label.
    QString deep = TestEnvironment::scratchDir();
    while (deep.size() < 400)
        deep += QStringLiteral("/a-rather-long-folder-name");
    QVERIFY(QDir().mkpath(deep));
    tab->findChild<QLineEdit *>(QStringLiteral("localPathEdit"))->setText(deep);
    tab->findChild<QPushButton *>(QStringLiteral("localGoButton"))->click();
    TransferQueueItem item;
    item.direction = QStringLiteral("Download");
    item.name = QStringLiteral("f");
    SftpBrowserTabProbe::queue(*tab) = QList<TransferQueueItem>(7, item);
    SftpBrowserTabProbe::refreshQueueTable(*tab);
    tab->findChild<QTableWidget *>(QStringLiteral("queueTable"))->selectAll();
    tab->findChild<QPushButton *>(QStringLiteral("retrySelectedButton"))->click();
    QVERIFY(tab->findChild<QLabel *>(QStringLiteral("queueStatusLabel"))->text().startsWith(
        QStringLiteral("Queue: requeued 0 item(s), already pending 7")));
    window.updateTrafficLabel();
    QVERIFY(window.trafficIndicator()->text().contains(longName));
    QVERIFY2(settledMinimumWidth(window) <= 1280, qPrintable(QString::number(settledMinimumWidth(window))));

    // At 1280x800 every control of the tab is inside the window, each button
    // shows its whole text.
    window.resize(1280, 800);
    QTRY_COMPARE(window.width(), 1280);
    settledMinimumWidth(window);
    const QRect inside = window.rect();
    for (QWidget *control : tab->findChildren<QWidget *>()) {
        const bool command = qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                             || qobject_cast<QAbstractItemView *>(control);
        if (!command || !control->isVisibleTo(tab) || control->parentWidget()->inherits("QAbstractItemView"))
            continue;
        const QRect placed(control->mapTo(&window, QPoint(0, 0)), control->size());
        QVERIFY2(inside.contains(placed), qPrintable(control->objectName()));
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(),
                     qPrintable(control->objectName()));
        else
            QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(control->objectName()));
    }
}

void TestSessionFileManagerFlow::themedButtonsAndPathFieldsShowWhole_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("maximized");
    for (const char *theme : { "system", "light", "dark" }) {
        QTest::addRow("%s, minimum width", theme) << theme << false;
        QTest::addRow("%s, maximized", theme) << theme << true;
    }
}

void TestSessionFileManagerFlow::themedButtonsAndPathFieldsShowWhole()
{
    QFETCH(QString, theme);
    QFETCH(bool, maximized);
    MainWindow window;
    window.show();
    MessageBoxDriver driver;
    SftpBrowserTab *tab = openFileManager(window, driver);
    QVERIFY(tab);
    // As Settings > Appearance does, with the tab already open.
    window.applyTheme(theme);
    const auto restoreTheme = qScopeGuard([&window] { window.applyTheme(QStringLiteral("system")); });
    const int minimum = settledMinimumWidth(window);
    QVERIFY2(minimum <= 1280, qPrintable(QString::number(minimum)));
    const QRect screen = window.screen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1280, 800));
    if (maximized) {
        window.showMaximized();
        QTRY_COMPARE(window.frameGeometry().width(), screen.width());
    } else {
        window.resize(minimum, window.height());
        QTRY_COMPARE(window.width(), minimum);
    }
    settledMinimumWidth(window);

    // The style draws a button's text inside the button's contents rectangle,
    // which under a theme lies inside its border and padding.
    for (QAbstractButton *button : tab->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(tab) || button->parentWidget()->inherits("QAbstractItemView"))
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
        QVERIFY2(room >= needed, qPrintable(QStringLiteral("%1: %2 px for text of %3 px")
                                                .arg(button->objectName()).arg(room).arg(needed)));
    }
    // A path field draws its text inside its contents rectangle less its text
    // margins, which under a theme's border and padding is narrower than the field.
    if (maximized) {
        for (const char *name : { "localPathEdit", "remotePathEdit" }) {
            auto *edit = tab->findChild<QLineEdit *>(QLatin1String(name));
            QVERIFY(edit);
            const int room = lineEditTextRect(edit).width();
            const int wanted = edit->fontMetrics().averageCharWidth() * 25;
            QVERIFY2(room >= wanted, qPrintable(QStringLiteral("%1: text area %2 px of %3 in a %4 px field")
                                                    .arg(name).arg(room).arg(wanted).arg(edit->width())));
        }
    }
}

void TestSessionFileManagerFlow::tabTitlesShowTheNameLiterally_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("one ampersand") << "R&D";
    QTest::newRow("two ampersands") << "a&&b";
}

void TestSessionFileManagerFlow::tabTitlesShowTheNameLiterally()
{
    QFETCH(QString, name);
    writeSession(name, server.port(), false);
    MainWindow window;
    MessageBoxDriver driver;
    QTabWidget *tabs = window.tabWidget();
    driver.clickButton(QStringLiteral("Cancel"));
    window.openSavedSessionFileManager(kSessionId);
    QCOMPARE(DialogForm::shownTabText(tabs, tabs->currentIndex()), name + " file manager cancelled");

    SftpBrowserTab *tab = openFileManager(window, driver);
    QVERIFY(tab);
    QCOMPARE(DialogForm::shownTabText(tabs, tabs->currentIndex()), name + " files");
    // The name itself is unchanged where the window reads and logs it.
    QVERIFY(tab->displayName().startsWith(name + " files ("));
    QVERIFY(UiTestConfig::logMessages().contains(
        QStringLiteral("SFTP file manager requested: session=\"%1\", host=127.0.0.1, port=%2, user=%3")
            .arg(name, QString::number(server.port()), SshTestServer::userName())));
}

void TestSessionFileManagerFlow::closeRequestedInsideAListing_data()
{
    QTest::addColumn<bool>("fromWindow");
    QTest::addColumn<bool>("yes");
    // The window's answer at the open-tabs question that follows a Yes.
    QTest::addColumn<bool>("exitAfterAll");
    QTest::newRow("tab, No") << false << false << false;
    QTest::newRow("tab, Yes") << false << true << false;
    QTest::newRow("window, No") << true << false << false;
    QTest::newRow("window, Yes, Close and Exit") << true << true << true;
    QTest::newRow("window, Yes, then Cancel") << true << true << false;
}

void TestSessionFileManagerFlow::closeRequestedInsideAListing()
{
    QFETCH(bool, fromWindow);
    QFETCH(bool, yes);
    QFETCH(bool, exitAfterAll);
    MainWindow window;
    window.show();
    MessageBoxDriver driver;
    QPointer<SftpBrowserTab> tab = openFileManager(window, driver);
    QVERIFY(tab);
    const QString name = tab->displayName();

    // The close arrives while the listing processes events, with the
    // refresh handler on the stack.
    bool busyWhenAsked = false;
    driver.clickButton(yes ? QStringLiteral("Yes") : QStringLiteral("No"), [&] { busyWhenAsked = tab && tab->isBusy(); });
    if (fromWindow && yes)
        driver.clickButton(exitAfterAll ? QStringLiteral("Close and Exit") : QStringLiteral("Cancel"));
    QTimer::singleShot(0, &window, [&] {
        if (fromWindow)
            window.close();
        else
            window.closeTab(window.tabWidget()->indexOf(tab));
    });
    QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("remoteRefreshButton")), Qt::LeftButton);

    QVERIFY(busyWhenAsked);
    QVERIFY(tab); // the handler has returned, the tab still exists
    QCOMPARE(driver.records().at(1).title, QStringLiteral("Stop transfer queue? \u2014 Korvex"));
    QCOMPARE(driver.records().at(1).text,
             QStringLiteral("The file manager '%1' is still working.\n\nStop the transfer queue after the current "
                            "item and %2?")
                 .arg(name, fromWindow ? QStringLiteral("exit Korvex") : QStringLiteral("close this tab")));
    QCOMPARE(driver.records().at(1).defaultButton, QStringLiteral("No"));
    QCOMPARE(driver.records().at(1).textFormat, Qt::PlainText);
    QCOMPARE(tab->queueStopRequested(), yes);

    if (!yes) {
        QTest::qWait(300);
        QVERIFY(tab);
        QVERIFY(window.isVisible());
        QCOMPARE(window.statusBar()->currentMessage(),
                 fromWindow ? QStringLiteral("Exit cancelled because a transfer queue is running")
                            : QStringLiteral("Close tab cancelled: ") + name);
        if (fromWindow)
            QVERIFY(UiTestConfig::logMessages().contains(
                QStringLiteral("App close cancelled because a transfer queue is running")));
        QCOMPARE(driver.count(), 2);
        return;
    }
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Closing after the current queue item: ") + name);
    if (fromWindow) {
        // Once idle, the normal exit guard follows.
        QTRY_COMPARE(driver.count(), 3);
        QCOMPARE(driver.last().title, QStringLiteral("Open connection tabs \u2014 Korvex"));
        if (exitAfterAll) {
            QTRY_VERIFY(!window.isVisible());
        } else {
            // The window stays, and so does the tab's queue: a stop asked
            // for the exit no longer holds.
            QVERIFY(window.isVisible());
            QVERIFY(tab);
            QVERIFY(!tab->queueStopRequested());
        }
    } else {
        QTRY_VERIFY(tab.isNull());
        QCOMPARE(driver.count(), 2);
    }
    QVERIFY(driver.unexpected().isEmpty());
}

QTEST_MAIN(TestSessionFileManagerFlow)
#include "tst_sessionfilemanagerflow.moc"
