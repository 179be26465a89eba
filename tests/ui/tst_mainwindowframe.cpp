#include "config/diagnosticlog.h"
#include "ssh/sshsession.h"
#include "dialogform.h"
#include "messageboxdriver.h"
#include "testenvironment.h"
#include "testlog.h"
#include "ui/apptheme.h"
#include "ui/mainwindow.h"
#include "uitestconfig.h"

#include "config/confighealth.h"
#include "config/configstore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

using namespace UiTestConfig;

namespace {

QString configFile() { return TestEnvironment::configFile(); }

QStringList actionTexts(const QList<QAction *> &actions)
{
    // Separators have no text of their own, so they appear as "|"; the expected lists thereby pin
    // the grouping of a menu as well as its entries.
    QStringList texts;
    for (QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

QListWidgetItem *onlyItem(MainWindow &window)
{
    // Null stands for "not exactly one entry", so a caller's QVERIFY(item) checks the count and
    // guards the pointer in one step.
    QListWidget *list = window.sessionListWidget();
    return list->count() == 1 ? list->item(0) : nullptr;
}

// The entries of the context menu opened at the point, as "text" or
// "text (off)", read while the menu runs; then the entry named choose is
// clicked, or the menu is closed without a choice.
QStringList contextMenuEntries(MainWindow &window, const QPoint &point, bool *menuShown,
                               const QString &choose = QString())
{
    QStringList entries;
    *menuShown = false;
    // Armed before the menu opens, because showSessionContextMenu() does not return while the menu
    // runs. The timer then fires inside the menu's own event loop, the one place where its entries
    // can be read and clicked.
    QTimer::singleShot(50, [&] {
        // With no popup open the block is skipped: menuShown stays false and the list stays empty,
        // which is how callers recognise that no menu came up.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            *menuShown = true;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                // A disabled entry gets the suffix " (off)", so a caller that finds the bare text
                // in the list also knows that the entry was enabled.
                entries << (action->isSeparator() ? QStringLiteral("|")
                                                  : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
                if (action->text() == choose)
                    chosen = action;
            }
            if (chosen) {
                // actionGeometry() is relative to the menu, as are the positions QTest expects for
                // the menu widget, so no conversion is needed.
                const QPoint at = menu->actionGeometry(chosen).center();
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
                // A click that did not land must not leave the test hanging.
                QTimer::singleShot(2000, menu, &QMenu::close);
            } else {
                menu->close();
            }
        }
    });
    window.showSessionContextMenu(point);
    // When no menu opens, the timer is still pending here. It writes to local variables through
    // references, so the function must not return before it has fired: the wait of 100 ms has to
    // stay longer than the timer's 50 ms.
    QTest::qWait(100);
    return entries;
}

QJsonObject mismatchedSecretRoot()
{
    // The session names "secret-mismatch-password" as its password, while the entry stored under
    // that id has the type private_key. The address is loopback, port 1, so even a flow that went
    // on would not leave the machine.
    QJsonObject rootObject = root(QJsonArray{ session(QStringLiteral("mismatch"), QStringLiteral("m"), QString(),
                                                      QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"),
                                                      QStringLiteral("secret-mismatch-password")) });
    QJsonObject secrets = rootObject.value(QStringLiteral("secrets")).toObject();
    // Replaces the whole "items" object, so the mistyped secret is the sole one. Both objects are
    // copies, which is why secrets has to be inserted into the root again below.
    secrets.insert(QStringLiteral("items"), QJsonObject{ { QStringLiteral("secret-mismatch-password"),
        QJsonObject{ { QStringLiteral("type"), QStringLiteral("private_key") }, { QStringLiteral("value"), QStringLiteral("k") } } } });
    rootObject.insert(QStringLiteral("secrets"), secrets);
    return rootObject;
}

// The status text of a start without problems. Tests also compare against it to show that an
// action left the status bar alone.
const QString kReady = QStringLiteral("Korvex Pelinor ready \u2014 exit safety enabled");

} // namespace

// Each test builds its own MainWindow, so what one test does to tabs, selection or status text
// does not carry over to the next.
class TestMainWindowFrame : public QObject
{
    Q_OBJECT

public:
    // Called by QTEST_MAIN before QApplication is constructed, so the test environment is set up
    // ahead of the application object.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase();
    void init();

    void firstStartWithoutConfigFile();
    void startLinesWithLoggingAndToolbar();
    void brokenFileOffersRecoveryBeforeTheWindow_data();
    void brokenFileOffersRecoveryBeforeTheWindow();
    void recoveryTextListsBackups_data();
    void recoveryTextListsBackups();

    void menusAndToolbarEntries();
    void multiExecOnlyShowsPlaceholder();
    void sidebarEntries();
    void sidebarConfigProblem();
    void sidebarToolTipsArePlainText();
    void sidebarContextMenu();
    void doubleClickOnPlaceholderDoesNothing();
    void editSelectedWithoutSelection();

    void lastClosedTabLeavesWelcome();
    void exitWithoutConnectionsClosesAtOnce();
    void titleChangeOfClosedTabChangesNothing();
    void aboutBoxShowsVersionAndPaths();
    void folderCommandsCreateTheirFolders();
    void logFolderThatCannotBeCreated();
    void pathsInLogLinesStayOnOneLine();

    void themeNames_data();
    void themeNames();
    void themeSwitchingSetsAndClearsStyleSheet();
};

void TestMainWindowFrame::initTestCase()
{
    // Set once for the whole run; the "Version:" line of the log and the about box are both
    // expected to show this text.
    QCoreApplication::setApplicationVersion(QStringLiteral("dev 0.1.8.9"));
}

void TestMainWindowFrame::init()
{
    TestEnvironment::resetFolders();
    // The logging switch and the style sheet belong to the process, not to a window. Without these
    // two lines a test that turned logging on or chose the dark theme would influence the ones
    // after it.
    DiagnosticLog::setEnabled(false);
    qApp->setStyleSheet(QString());
}

void TestMainWindowFrame::firstStartWithoutConfigFile()
{
    // Created before the window, so a box opened by the constructor would be recorded too; the
    // count of 0 below covers the whole start.
    MessageBoxDriver driver;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(driver.count(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("Korvex"));
    QVERIFY(window.quickActionToolbar()->isHidden());
    QListWidgetItem *item = onlyItem(window);
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("No saved sessions yet"));
    // The placeholder is a real list item, and being disabled is what keeps it from looking like a
    // session that can be chosen.
    QVERIFY(!(item->flags() & Qt::ItemIsEnabled));
    QCOMPARE(window.tabWidget()->count(), 1);
    QCOMPARE(window.tabWidget()->tabText(0), QStringLiteral("Welcome"));
    QCOMPARE(window.statusBar()->currentMessage(), kReady);
    QCOMPARE(window.trafficIndicator()->text(), QStringLiteral("Traffic: No active session"));
    QVERIFY(window.loggingIndicator()->isHidden());
    QCOMPARE(window.size(), QSize(1100, 700));
    // A plain start leaves no trace on disk: neither a config file nor a log file is created until
    // something asks for it.
    QVERIFY(!QFile::exists(configFile()));
    QVERIFY(!QFile::exists(DiagnosticLog::todayLogFilePath()));
}

void TestMainWindowFrame::startLinesWithLoggingAndToolbar()
{
    // The first argument of settings() turns logging on and the second one the toolbar; an
    // optional third names the theme. The file must exist before the window does, as the
    // constructor reads it.
    writeRoot(configFile(), root(QJsonArray{ session(QStringLiteral("web-1"), QStringLiteral("web"), QString(),
                                                     QStringLiteral("10.0.0.1"), 22, QStringLiteral("ops"),
                                                     QStringLiteral("secret-web-1-password")) },
                                 settings(true, true)));
    MessageBoxDriver driver;
    MainWindow window;
    QCOMPARE(driver.count(), 0);
    // The window is never shown in this test, so isVisible() would be false in any case.
    // isHidden() tells the toolbar's own state apart from that of its window.
    QVERIFY(!window.quickActionToolbar()->isHidden());
    QVERIFY(!window.loggingIndicator()->isHidden());
    DiagnosticLog::setEnabled(false);

    const QStringList messages = logMessages();
    // Nine lines in a fixed order, from switching logging on to the result of loading the
    // sessions. System, Qt and libssh versions are asked for at run time, so the test does not
    // depend on the machine.
    const QStringList expected{ QStringLiteral("Diagnostic logging enabled"), QStringLiteral("App started"),
                                QStringLiteral("Version: dev 0.1.8.9"),
                                QStringLiteral("OS: ") + QSysInfo::prettyProductName(),
                                QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()),
                                QStringLiteral("libssh: ") + libsshVersionText(),
                                QStringLiteral("Config file: ") + configFile(),
                                QStringLiteral("Log folder: ") + DiagnosticLog::directoryPath(),
                                QStringLiteral("Saved sessions loaded: count=1") };
    // Compares just the first nine lines, because switching logging off above adds a line of its
    // own at the end.
    QCOMPARE(messages.mid(0, expected.size()), expected);
}

void TestMainWindowFrame::brokenFileOffersRecoveryBeforeTheWindow_data()
{
    // One answer per box, in the order the boxes appear. followUpTitle is the title of the last
    // box and stays empty when the recovery dialog is the only one; sidebarFirst is the text of
    // the first sidebar entry afterwards.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("followUpTitle");
    QTest::addColumn<QString>("sidebarFirst");
    QTest::addColumn<bool>("fileReplaced");

    // Shared by the rows that leave the broken file in place, since the sidebar then has no
    // sessions to offer.
    const QString problem = QStringLiteral("Config problem \u2014 sessions not loaded");
    QTest::newRow("continue read-only")
        << QStringList{ QStringLiteral("Continue read-only") }
        << QStringLiteral("Config recovery: continuing read-only; korvex.json was not overwritten")
        << QString() << problem << false;
    QTest::newRow("escape is read-only")
        << QStringList{ QStringLiteral("<Escape>") }
        << QStringLiteral("Config recovery: continuing read-only; korvex.json was not overwritten")
        << QString() << problem << false;
    QTest::newRow("open config folder")
        << QStringList{ QStringLiteral("Open config folder") }
        << QStringLiteral("Opened config folder. Corrupt korvex.json was not overwritten.")
        << QString() << problem << false;
    // Two boxes: the recovery dialog, then the notice about the restored backup. The expected name
    // carries the date 20260102, because the backup of 20260103 is not valid JSON and has to be
    // passed over.
    QTest::newRow("restore newest valid backup")
        << QStringList{ QStringLiteral("Restore latest valid backup"), QStringLiteral("OK") }
        << QStringLiteral("Config restored from backup: korvex.json.bak-20260102-000000-000")
        << QStringLiteral("Config backup restored") << QStringLiteral("Prod / newest") << true;
    // Three boxes: the recovery dialog, a question that has to be answered with Yes, and a closing
    // notice.
    QTest::newRow("fresh config")
        << QStringList{ QStringLiteral("Create fresh config"), QStringLiteral("Yes"), QStringLiteral("OK") }
        << QStringLiteral("Fresh korvex.json created. Saved session list is empty.")
        << QStringLiteral("Fresh config created") << QStringLiteral("No saved sessions yet") << true;
    // After No there is no further notice, so the last box is the question itself and the broken
    // file stays where it is.
    QTest::newRow("fresh config declined")
        << QStringList{ QStringLiteral("Create fresh config"), QStringLiteral("No") }
        << QStringLiteral("Create fresh config cancelled")
        << QStringLiteral("Create fresh config?") << problem << false;
}

void TestMainWindowFrame::brokenFileOffersRecoveryBeforeTheWindow()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, status);
    QFETCH(QString, followUpTitle);
    QFETCH(QString, sidebarFirst);
    QFETCH(bool, fileReplaced);

    const QByteArray broken("{ \"sessions\": [ broken");
    // Written before the window is built, as the recovery dialog opens from the constructor.
    writeFile(configFile(), broken);
    // Newest first by name: the newest one is invalid, so the next is restored.
    const QString dir = TestEnvironment::configDir();
    writeFile(dir + QStringLiteral("/korvex.json.bak-20260103-000000-000"), QByteArray("not json"));
    // The blanks around "Prod" are deliberate: the sidebar is expected to show "Prod / newest".
    // Dark theme and toolbar are switched on so that the restored settings leave something visible
    // to check.
    writeRoot(dir + QStringLiteral("/korvex.json.bak-20260102-000000-000"),
              root(QJsonArray{ session(QStringLiteral("newest"), QStringLiteral("newest"), QStringLiteral(" Prod "),
                                       QStringLiteral("10.0.0.2"), 22, QStringLiteral("ops"),
                                       QStringLiteral("secret-newest-password")) },
                   settings(false, true, QStringLiteral("dark"))));
    writeRoot(dir + QStringLiteral("/korvex.json.bak-20260101-000000-000"),
              root(QJsonArray{ session(QStringLiteral("older"), QStringLiteral("older"), QString(),
                                       QStringLiteral("10.0.0.3"), 22, QStringLiteral("ops"),
                                       QStringLiteral("secret-older-password")) }));
    // Backups are ordered by modification time.
    const QDateTime now = QDateTime::currentDateTime();
    // Gives each file a time that agrees with the date in its name: day 1 is set three hours back,
    // day 2 two hours and day 3 one hour. Files written in quick succession could otherwise carry
    // times too close together to order.
    for (int day = 1; day <= 3; ++day) {
        QFile backup(dir + QStringLiteral("/korvex.json.bak-2026010%1-000000-000").arg(day));
        // ReadWrite opens the file without emptying it, and setFileTime() needs an open file.
        // WriteOnly would truncate the backup.
        QVERIFY(backup.open(QIODevice::ReadWrite));
        QVERIFY(backup.setFileTime(now.addSecs(-3600 * (4 - day)), QFileDevice::FileModificationTime));
    }

    MessageBoxDriver driver;
    // Queued in full before the window exists, because the boxes run one after another inside its
    // constructor.
    for (const QString &answer : answers) {
        if (answer == QLatin1String("<Escape>"))
            driver.pressEscape();
        else
            driver.clickButton(answer);
    }
    MainWindow window;
    // Everything was answered inside the constructor, before any show().
    QVERIFY(!window.isVisible());
    // Together with the next line this fixes the exact sequence: no queued answer is left over,
    // and no box came up that the row did not expect.
    QCOMPARE(driver.pendingAnswers(), 0);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));

    const MessageBoxDriver::Record &recovery = driver.records().first();
    QCOMPARE(recovery.title, QStringLiteral("Korvex config recovery"));
    QCOMPARE(recovery.icon, QMessageBox::Warning);
    // Enter picks the choice that leaves the files as they are.
    QCOMPARE(recovery.defaultButton, QStringLiteral("Continue read-only"));
    QCOMPARE(recovery.textFormat, Qt::PlainText);
    for (const QString &button : { QStringLiteral("Open config folder"), QStringLiteral("Restore latest valid backup"),
                                   QStringLiteral("Create fresh config"), QStringLiteral("Continue read-only") })
        QVERIFY2(recovery.buttons.contains(button), qPrintable(recovery.buttons.join(QLatin1Char(','))));
    QVERIFY(recovery.informativeText.contains(QStringLiteral("\n\nConfig file:\n") + configFile()));
    // The listing names the unreadable backup of 20260103 too. Being listed says nothing about
    // validity; that matters when a backup is chosen for restoring.
    QVERIFY(recovery.informativeText.endsWith(
        QStringLiteral("\n\nAvailable backups in the config folder:\n- korvex.json.bak-20260103-000000-000"
                       "\n- korvex.json.bak-20260102-000000-000\n- korvex.json.bak-20260101-000000-000")));
    if (!followUpTitle.isEmpty())
        QCOMPARE(driver.last().title, followUpTitle);

    window.show();
    // Read after show(), so the outcome of the recovery must not be replaced by the usual ready
    // message.
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QCOMPARE(window.sessionListWidget()->item(0)->text(), sidebarFirst);
    // Settings could not be read at start-up: no log lines at all.
    QVERIFY(!QFile::exists(DiagnosticLog::todayLogFilePath()));

    // One comparison for both outcomes: the content must differ from the broken text when the row
    // expects a replacement and must equal it otherwise.
    QCOMPARE(readFile(configFile()) != broken, fileReplaced);
    // A replaced file is kept under a name starting with korvex.json.corrupt-, so the user's
    // original text survives. The size check also guards aside.first() below.
    const QStringList aside = QDir(dir).entryList({ QStringLiteral("korvex.json.corrupt-*") }, QDir::Files);
    QCOMPARE(aside.size(), fileReplaced ? 1 : 0);
    if (fileReplaced) {
        QCOMPARE(readFile(dir + QLatin1Char('/') + aside.first()), broken);
        const QString info = driver.last().text;
        // The notice has to give the full path of the set-aside file, as the user could hardly
        // find it otherwise.
        QVERIFY2(info.contains(dir + QLatin1Char('/') + aside.first()), qPrintable(info));
    }
    if (followUpTitle == QLatin1String("Config backup restored")) {
        // section() with 0 and 1 cuts out the first two lines; what follows them is left open
        // here.
        QCOMPARE(driver.last().text.section(QLatin1Char('\n'), 0, 1),
                 QStringLiteral("Restored backup:\nkorvex.json.bak-20260102-000000-000"));
        // The restored settings apply: dark theme, toolbar on.
        QCOMPARE(qApp->styleSheet(), darkThemeStyleSheet());
        QVERIFY(!window.quickActionToolbar()->isHidden());
    }
    if (followUpTitle == QLatin1String("Fresh config created")) {
        // A fresh file brings the default settings: no style sheet and a hidden toolbar, as on a
        // first start.
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(window.quickActionToolbar()->isHidden());
    }
}

void TestMainWindowFrame::recoveryTextListsBackups_data()
{
    QTest::addColumn<int>("backupCount");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedEnd");

    // With twelve backups the tenth name is the last one shown, and a "- ..." line stands for the
    // remaining two.
    QTest::newRow("twelve backups, ten shown") << 12 << QStringLiteral("Config file is not valid JSON")
        << QStringLiteral("Config file is not valid JSON")
        << QStringLiteral("\n- b10\n- ...");
    // An empty title falls back to a general sentence, so the box does not open with a blank main
    // text.
    QTest::newRow("no backups, empty title") << 0 << QString() << QStringLiteral("Config file problem detected")
        << QStringLiteral("\n\nNo korvex.json.bak-* backup files were found in the config folder.");
}

void TestMainWindowFrame::recoveryTextListsBackups()
{
    QFETCH(int, backupCount);
    QFETCH(QString, title);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedEnd);

    // No config file exists here, so the window starts without a dialog. The problem is then
    // described by hand in a ConfigHealth, and the names b1, b2 and so on need no files behind
    // them.
    MainWindow window;
    ConfigHealth health;
    health.exists = true;
    health.hasProblem = true;
    health.title = title;
    health.details = QStringLiteral("Details <b>of</b> the problem");
    health.configFilePath = configFile();
    for (int i = 1; i <= backupCount; ++i)
        health.backupFiles << QStringLiteral("b%1").arg(i);

    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Continue read-only"));
    // The details are shown as plain text, whatever they hold.
    Qt::TextFormat informativeFormat = Qt::AutoText;
    // With interval 0 the timer fires on each pass of the event loop, including the loop the
    // dialog runs. It looks until a modal widget is there, notes the label's format and stops
    // itself.
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // If the label is missing, the format keeps its start value AutoText and the
            // comparison with PlainText fails, so the test cannot pass without having seen the
            // label.
            if (auto *label = modal->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
                informativeFormat = label->textFormat();
            probe.stop();
        }
    });
    probe.start();
    QCOMPARE(window.showConfigRecoveryDialog(health), false);
    QCOMPARE(informativeFormat, Qt::PlainText);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().text, expectedText);
    QVERIFY2(driver.last().informativeText.endsWith(expectedEnd), qPrintable(driver.last().informativeText));
    QVERIFY(driver.last().informativeText.startsWith(QStringLiteral("Details <b>of</b> the problem\n\nConfig file:\n")));
    // Twelve backups give ten names and the "- ..." line, so 11 list lines; without backups there
    // are none.
    QCOMPARE(driver.last().informativeText.count(QStringLiteral("\n- ")), backupCount ? 11 : 0);
}

void TestMainWindowFrame::menusAndToolbarEntries()
{
    MainWindow window;
    QStringList menus;
    // Builds one string per menu, such as "&Tools=Multi-Exec,|,Settings", mnemonic included. Other
    // tests reach menus and entries by index, so a new order here means changing those numbers as
    // well.
    for (QAction *action : window.menuBar()->actions())
        menus << action->text() + QLatin1Char('=') + actionTexts(action->menu()->actions()).join(QLatin1Char(','));
    QCOMPARE(menus, QStringList({
        QStringLiteral("&File=Open Config Folder,|,Export Config...,Import Config...,Restore Latest Backup...,|,Exit"),
        QStringLiteral("&Session=New Session,Connect / Auth test,Edit selected session"),
        QStringLiteral("&Tools=Multi-Exec,|,Settings"),
        QStringLiteral("&Help=About Korvex,Open Log Folder"),
    }));
    QToolBar *toolbar = window.quickActionToolbar();
    QCOMPARE(toolbar->windowTitle(), QStringLiteral("Quick Action Toolbar"));
    QCOMPARE(toolbar->objectName(), QStringLiteral("quickActionToolbar"));
    QVERIFY(!toolbar->isMovable());
    QCOMPARE(actionTexts(toolbar->actions()),
             QStringList({ QStringLiteral("New Session"), QStringLiteral("Connect"), QStringLiteral("|"),
                           QStringLiteral("Multi-Exec"), QStringLiteral("|"), QStringLiteral("Settings") }));
    // The toolbar's actions are its own, not the menu's.
    for (QAction *action : toolbar->actions())
        QVERIFY(!window.menuBar()->actions().at(2)->menu()->actions().contains(action));
}

void TestMainWindowFrame::multiExecOnlyShowsPlaceholder()
{
    MessageBoxDriver driver;
    MainWindow window;
    // Index 2 is the Tools menu and its entry 0 is Multi-Exec. On the toolbar it has index 3,
    // because the separator after "Connect" counts as an action too.
    QAction *menuEntry = window.menuBar()->actions().at(2)->menu()->actions().at(0);
    QAction *toolbarEntry = window.quickActionToolbar()->actions().at(3);
    for (QAction *entry : { menuEntry, toolbarEntry }) {
        // Cleared on each pass; otherwise the message left by the menu entry would let the toolbar
        // button pass without doing anything.
        window.statusBar()->clearMessage();
        entry->trigger();
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Multi-Exec placeholder clicked"));
    }
    QCOMPARE(window.tabWidget()->count(), 1);
    QCOMPARE(driver.count(), 0);
}

void TestMainWindowFrame::sidebarEntries()
{
    // Covers the folder label: "  Web  " is shown as "Web", and one made of blanks counts as none,
    // so "beta" has no prefix. Sessions a and c end up with the same text and must both be listed.
    writeRoot(configFile(), root(QJsonArray{
        session(QStringLiteral("a"), QStringLiteral("alpha"), QStringLiteral("  Web  "), QStringLiteral("h1"), 22,
                QStringLiteral("u1"), QStringLiteral("secret-a-password")),
        session(QStringLiteral("b"), QStringLiteral("beta"), QStringLiteral("   "), QStringLiteral("h2"), 2222,
                QStringLiteral("u2"), QStringLiteral("secret-b-password")),
        session(QStringLiteral("c"), QStringLiteral("alpha"), QStringLiteral("Web"), QStringLiteral("h3"), 22,
                QStringLiteral("u3"), QStringLiteral("secret-c-password")),
        // Incomplete: dropped by the store, so not listed.
        session(QStringLiteral("d"), QString(), QString(), QStringLiteral("h4"), 22, QStringLiteral("u4"),
                QStringLiteral("secret-d-password")),
    }, settings(true, false)));
    MainWindow window;
    QListWidget *list = window.sessionListWidget();
    QCOMPARE(list->count(), 3);
    const QStringList texts{ list->item(0)->text(), list->item(1)->text(), list->item(2)->text() };
    QCOMPARE(texts, QStringList({ QStringLiteral("Web / alpha"), QStringLiteral("beta"), QStringLiteral("Web / alpha") }));
    QCOMPARE(DialogForm::shownToolTip(list->item(1)->toolTip()), QStringLiteral("u2@h2:2222"));
    // The id under Qt::UserRole is what tells the two "Web / alpha" entries apart, so commands
    // must go by it and not by the text.
    QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("a"));
    QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), QStringLiteral("c"));
    QVERIFY(list->item(0)->flags() & Qt::ItemIsEnabled);

    // Every reload writes exactly one line and clears the selection.
    list->setCurrentRow(1);
    // Logging is on through the settings above, so the log can be counted before and after a
    // reload without switching anything.
    const int before = logMessages().size();
    window.reloadSessionSidebar();
    QCOMPARE(logMessages().size(), before + 1);
    QCOMPARE(logMessages().last(), QStringLiteral("Saved sessions loaded: count=3"));
    QVERIFY(!list->currentItem() || !list->currentItem()->isSelected());
}

void TestMainWindowFrame::sidebarConfigProblem()
{
    // This is valid JSON whose root is an array, not an object: the file parses and must still be
    // treated as a problem.
    writeFile(configFile(), QByteArray("[1, 2]"));
    MessageBoxDriver driver;
    // The recovery dialog opens during construction, so its answer has to be waiting beforehand.
    driver.clickButton(QStringLiteral("Continue read-only"));
    MainWindow window;
    QListWidgetItem *item = onlyItem(window);
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Config problem \u2014 sessions not loaded"));
    QVERIFY(!(item->flags() & Qt::ItemIsEnabled));
    QVERIFY(!item->toolTip().isEmpty());
    // No id is stored on the placeholder, so there is no session that a command could act on.
    QVERIFY(item->data(Qt::UserRole).toString().isEmpty());

    // The reason is taken from the tooltip and then expected word for word in the status bar after
    // a reload, so the two places must report the same error.
    const QString error = DialogForm::shownToolTip(item->toolTip());
    window.reloadSessionSidebar();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not load saved sessions: ") + error);
    QCOMPARE(readFile(configFile()), QByteArray("[1, 2]"));
}

void TestMainWindowFrame::sidebarToolTipsArePlainText()
{
    // User and host hold a tag and an entity. Read as rich text, the tag would vanish and "&amp;"
    // would shrink to "&", so the comparison below notices either change.
    writeRoot(configFile(), root(QJsonArray{ session(QStringLiteral("a"), QStringLiteral("alpha"), QString(),
                                                     QStringLiteral("h&amp;1"), 22, QStringLiteral("<b>x</b>"),
                                                     QStringLiteral("secret-a-password")) }));
    {
        // The inner block destroys this window before the config path is changed and the next one
        // is built.
        MainWindow window;
        QListWidgetItem *item = onlyItem(window);
        QVERIFY(item);
        QCOMPARE(DialogForm::shownToolTip(item->toolTip()), QStringLiteral("<b>x</b>@h&amp;1:22"));
    }

    // The store's error names the file, whose path may hold anything.
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // A failing QVERIFY returns from the test early, and the guard restores the variable even
    // then. It is declared before the second window, so it runs after that window is gone.
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfigHome); });
    // The slash inside "</b>" is a path separator, so this names two nested folders; mkpath()
    // below creates both along with the rest.
    const QString home = TestEnvironment::scratchDir() + QStringLiteral("/<b>x</b> & more");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Morlane/Korvex")));
    writeFile(home + QStringLiteral("/Morlane/Korvex/korvex.json"), QByteArray("[1, 2]"));
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("Continue read-only"));
    MainWindow window;
    QListWidgetItem *item = onlyItem(window);
    QVERIFY(item);
    QString error;
    // A separate store reads the same file to obtain the expected message. The check after it
    // makes sure the message really contains the markup, without which the tooltip comparison
    // would prove little.
    ConfigStore().loadSessions(&error);
    QVERIFY2(error.contains(QStringLiteral("<b>x</b> & more")), qPrintable(error));
    QCOMPARE(DialogForm::shownToolTip(item->toolTip()), error);
}

void TestMainWindowFrame::sidebarContextMenu()
{
    writeRoot(configFile(), root(QJsonArray{ session(QStringLiteral("a"), QStringLiteral("alpha"), QString(),
                                                     QStringLiteral("h1"), 22, QStringLiteral("u1"),
                                                     QStringLiteral("secret-a-password")) }));
    MainWindow window;
    window.show();
    // Waits until the window is on screen, so the list has its layout and visualItemRect() gives
    // positions that can be used.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QListWidget *list = window.sessionListWidget();

    bool shown = false;
    const QStringList entries = contextMenuEntries(window, list->visualItemRect(list->item(0)).center(), &shown);
    QVERIFY(shown);
    QStringList texts;
    // The suffix is cut from a copy, so this list checks names and order whatever is enabled. The
    // bare texts looked up afterwards check that terminal and fallback shell are enabled.
    for (const QString &entry : entries)
        texts << QString(entry).remove(QStringLiteral(" (off)"));
    QCOMPARE(texts, QStringList({ QStringLiteral("Open terminal"), QStringLiteral("Open file manager"),
                                  QStringLiteral("Run auth test"), QStringLiteral("Open fallback shell"),
                                  QStringLiteral("|"), QStringLiteral("Edit session"), QStringLiteral("Delete session") }));
    QVERIFY(entries.contains(QStringLiteral("Open terminal")));
    QVERIFY(entries.contains(QStringLiteral("Open fallback shell")));

    // The chosen entry runs its command with the entry's id; the flow stops
    // at the mismatched secret before any network traffic.
    writeRoot(configFile(), mismatchedSecretRoot());
    window.reloadSessionSidebar();
    MessageBoxDriver driver;
    // One answer is enough for both commands below: the shell reports the mismatch in a box, the
    // file manager in a tab.
    driver.clickButton(QStringLiteral("OK"));
    // item(0) is fetched anew after each reload, because reloading rebuilds the entries. The list
    // widget itself stays the same.
    contextMenuEntries(window, list->visualItemRect(list->item(0)).center(), &shown,
                       QStringLiteral("Open fallback shell"));
    QVERIFY(shown);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Saved secret type mismatch"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Saved secret type mismatch for shell: u@127.0.0.1:1"));
    QVERIFY(entries.contains(QStringLiteral("Open file manager")));
    contextMenuEntries(window, list->visualItemRect(list->item(0)).center(), &shown,
                       QStringLiteral("Open file manager"));
    QVERIFY(shown);
    // Still 1, the box from the shell command: the file manager must not open another.
    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), QStringLiteral("m file manager error"));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("SFTP file manager secret type mismatch for u@127.0.0.1:1"));

    // Below the entries, and on a placeholder entry: no menu.
    contextMenuEntries(window, QPoint(5, list->viewport()->height() - 3), &shown);
    QVERIFY(!shown);
    // An empty session list brings back the disabled placeholder, which must not offer session
    // commands although it is a list item.
    writeRoot(configFile(), root(QJsonArray()));
    window.reloadSessionSidebar();
    contextMenuEntries(window, list->visualItemRect(list->item(0)).center(), &shown);
    QVERIFY(!shown);
}

void TestMainWindowFrame::doubleClickOnPlaceholderDoesNothing()
{
    MessageBoxDriver driver;
    MainWindow window;
    // The placeholder carries no session id, so the call must change neither tabs nor status text.
    window.onSessionDoubleClicked(window.sessionListWidget()->item(0));
    QCOMPARE(window.tabWidget()->count(), 1);
    QCOMPARE(window.statusBar()->currentMessage(), kReady);
    QCOMPARE(driver.count(), 0);

    // A session whose password is stored as a key text: the flow stops before
    // any network traffic, which shows the double-click reached it with the id.
    writeRoot(configFile(), mismatchedSecretRoot());
    window.reloadSessionSidebar();
    driver.clickButton(QStringLiteral("OK"));
    window.onSessionDoubleClicked(window.sessionListWidget()->item(0));
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Saved secret type mismatch"));
    // The mismatch is found before a terminal tab is made, so Welcome is still alone.
    QCOMPARE(window.tabWidget()->count(), 1);
}

void TestMainWindowFrame::editSelectedWithoutSelection()
{
    MessageBoxDriver driver;
    // A start without a config file opens no box, so this answer is left for the message about the
    // missing selection.
    driver.clickButton(QStringLiteral("OK"));
    MainWindow window;
    window.editSelectedSession();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("No saved session selected"));
    QCOMPARE(driver.last().text, QStringLiteral("Select a saved session in the sidebar first, then choose "
                                                "Session \u2192 Edit selected session."));
    QCOMPARE(driver.last().icon, QMessageBox::Information);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Edit selected session: no saved session selected"));
}

void TestMainWindowFrame::lastClosedTabLeavesWelcome()
{
    MessageBoxDriver driver;
    MainWindow window;
    QTabWidget *tabs = window.tabWidget();
    const QString welcome = qobject_cast<QTextEdit *>(tabs->widget(0))->toPlainText();
    // Pins the length of the welcome text: 78 line breaks. Adding or removing a line there means
    // changing this number.
    QCOMPARE(welcome.count(QLatin1Char('\n')), 78);
    QVERIFY(welcome.startsWith(QStringLiteral("Korvex \u2014 Pelinor\n\n")));

    auto *report = new QTextEdit(&window);
    tabs->addTab(report, QStringLiteral("Report"));
    // A QPointer turns null when its widget is deleted, which shows later that a closed tab is
    // freed and not merely taken out of the tab bar.
    QPointer<QWidget> first = tabs->widget(0);
    // Closing Welcome while another tab is open must not bring a new one; that happens just when
    // the last tab goes, as the second call shows.
    window.closeTab(0);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->widget(0), report);
    window.closeTab(0);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Welcome"));
    QCOMPARE(qobject_cast<QTextEdit *>(tabs->widget(0))->toPlainText(), welcome);
    QVERIFY(qobject_cast<QTextEdit *>(tabs->widget(0))->isReadOnly());
    // Removed tabs are deleted from the event loop.
    QTRY_VERIFY(first.isNull());
    // An index beyond the last tab has to be ignored, and no tab may be lost.
    window.closeTab(5);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(driver.count(), 0);
}

void TestMainWindowFrame::exitWithoutConnectionsClosesAtOnce()
{
    writeRoot(configFile(), root(QJsonArray(), settings(true, false)));
    MessageBoxDriver driver;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // File > Exit goes through the same guard as the title-bar button.
    window.menuBar()->actions().at(0)->menu()->actions().last()->trigger();
    QVERIFY(!window.isVisible());
    // Switched off before the log is read, which writes the third of the three lines expected at
    // the end.
    DiagnosticLog::setEnabled(false);
    QCOMPARE(driver.count(), 0);
    const QStringList messages = logMessages();
    QCOMPARE(messages.mid(messages.size() - 3),
             QStringList({ QStringLiteral("App close requested"), QStringLiteral("App closing"),
                           QStringLiteral("Diagnostic logging disabled") }));
}

void TestMainWindowFrame::titleChangeOfClosedTabChangesNothing()
{
    MainWindow window;
    auto *report = new QTextEdit(&window);
    window.tabWidget()->addTab(report, QStringLiteral("Report"));
    window.onTabTitleChanged(report, QStringLiteral("renamed"));
    QCOMPARE(window.tabWidget()->tabText(1), QStringLiteral("renamed"));
    window.closeTab(1);
    // The widget has left the tab bar but can still be used as a pointer: its deletion waits for
    // the event loop, which does not run between these calls. A late title signal must not rename
    // the Welcome tab.
    window.onTabTitleChanged(report, QStringLiteral("again"));
    QCOMPARE(window.tabWidget()->count(), 1);
    QCOMPARE(window.tabWidget()->tabText(0), QStringLiteral("Welcome"));
    // The status text is passed on as it is, markup included.
    window.onTabLifecycleStatus(QStringLiteral("Shell <b>ended</b>"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Shell <b>ended</b>"));
}

void TestMainWindowFrame::aboutBoxShowsVersionAndPaths()
{
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    MainWindow window;
    window.showAbout();
    QCOMPARE(driver.count(), 1);
    const MessageBoxDriver::Record &about = driver.last();
    QCOMPARE(about.title, QStringLiteral("About Korvex"));
    QCOMPARE(about.buttons, QStringList({ QStringLiteral("OK") }));
    const QStringList lines = about.text.split(QLatin1Char('\n'));
    // The checks below go by line number, so the total is fixed first; a line added to the box
    // moves the indices after it.
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines.at(0), QStringLiteral("Korvex"));
    QVERIFY(lines.at(4).startsWith(QStringLiteral("Developer: Morlane vl. ")));
    QCOMPARE(lines.at(6), QStringLiteral("Version: dev 0.1.8.9"));
    QCOMPARE(lines.at(7), QStringLiteral("Codename: Pelinor"));
    // Just the start is compared, so releases within the 0.10 series pass, while a build against
    // another series fails here.
    QVERIFY(lines.at(11).startsWith(QStringLiteral("libssh version: 0.10")));
    // Label and path stand on two consecutive lines, so each pair is compared together.
    QCOMPARE(lines.mid(13, 2), QStringList({ QStringLiteral("Config file:"), configFile() }));
    QCOMPARE(lines.mid(16, 2), QStringList({ QStringLiteral("Log folder:"), TestEnvironment::logDir() }));
}

void TestMainWindowFrame::folderCommandsCreateTheirFolders()
{
    MessageBoxDriver driver;
    MainWindow window;
    // Building the window must not create the folder by itself; otherwise the check after
    // openConfigFolder() would prove nothing.
    QVERIFY(!QDir(TestEnvironment::configDir()).exists());
    window.openConfigFolder();
    QVERIFY(QDir(TestEnvironment::configDir()).exists());
    // The command creates the folder but puts no config file into it.
    QVERIFY(QDir(TestEnvironment::configDir()).isEmpty());

    QVERIFY(!QDir(TestEnvironment::logDir()).exists());
    window.openLogFolder();
    QVERIFY(QDir(TestEnvironment::logDir()).exists());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Opened Korvex log folder"));
    // Logging is off: the command writes no line.
    QVERIFY(QDir(TestEnvironment::logDir()).isEmpty());
    QCOMPARE(driver.count(), 0);
}

void TestMainWindowFrame::logFolderThatCannotBeCreated()
{
    // A file where the log folder's parent should be.
    writeFile(TestEnvironment::localAppData() + QStringLiteral("/Korvex"), QByteArray("x"));
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    MainWindow window;
    // The failure has to be reported twice, in a box with a reason and in the status bar, so it
    // can still be read once the box is closed.
    window.openLogFolder();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Could not open log folder"));
    QCOMPARE(driver.last().icon, QMessageBox::Warning);
    QVERIFY(!driver.last().text.isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not open log folder"));
}

void TestMainWindowFrame::pathsInLogLinesStayOnOneLine()
{
    MainWindow window;
    const QByteArray home = qgetenv("XDG_CONFIG_HOME");
    const QString forged = TestEnvironment::scratchDir()
        + QStringLiteral("/x\n2026-01-01 00:00:00.000 - ERROR - forged\tline");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(forged));
    DiagnosticLog::setEnabled(true);
    window.openConfigFolder();
    DiagnosticLog::setEnabled(false);
    qputenv("XDG_CONFIG_HOME", home);

    const QStringList lines = TestLog::todayLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(" - INFO - Opening config folder: ") + TestEnvironment::scratchDir()
                                  + QStringLiteral("/x 2026-01-01 00:00:00.000 - ERROR - forged line/Morlane/Korvex")),
             qPrintable(lines.at(1)));
}

void TestMainWindowFrame::themeNames_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("normalized");
    // Blanks and case do not matter for the known names; another word, or an empty one, falls back
    // to "system".
    QTest::newRow("dark with blanks") << QStringLiteral("  DARK ") << QStringLiteral("dark");
    QTest::newRow("light mixed case") << QStringLiteral("Light") << QStringLiteral("light");
    QTest::newRow("unknown word") << QStringLiteral("solarized") << QStringLiteral("system");
    QTest::newRow("empty") << QString() << QStringLiteral("system");
}

void TestMainWindowFrame::themeNames()
{
    QFETCH(QString, stored);
    QFETCH(QString, normalized);
    QCOMPARE(normalizeThemeName(stored), normalized);
}

void TestMainWindowFrame::themeSwitchingSetsAndClearsStyleSheet()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QListWidget *list = window.sessionListWidget();
    // Remembered before a theme is applied, as it is what the list has to return to at the end.
    const QColor platformBase = list->palette().color(QPalette::Base);

    window.applyTheme(QStringLiteral(" DARK "));
    QCOMPARE(qApp->styleSheet(), darkThemeStyleSheet());
    QVERIFY(darkThemeStyleSheet().startsWith(QLatin1Char('\n')));
    // Retried, because the palette need not have changed yet when applyTheme() returns. The colour
    // is the dark sheet's background for lists, so the two have to be changed together.
    QTRY_COMPARE(list->palette().color(QPalette::Base), QColor(QStringLiteral("#0f141b")));

    window.applyTheme(QStringLiteral("Light"));
    QCOMPARE(qApp->styleSheet(), lightThemeStyleSheet());
    QTRY_COMPARE(list->palette().color(QPalette::Base), QColor(QStringLiteral("#ffffff")));

    // Goes back to dark first, so the step to "system" starts from a colour clearly unlike the
    // light one. Coming straight from light, a platform whose base is also white would hide a
    // style sheet that was not cleared.
    window.applyTheme(QStringLiteral("dark"));
    // An unknown name counts as "system", which means an empty style sheet and not one with the
    // platform's colours written into it.
    window.applyTheme(QStringLiteral("nonsense"));
    QVERIFY(qApp->styleSheet().isEmpty());
    QTRY_COMPARE(list->palette().color(QPalette::Base), platformBase);
}

QTEST_MAIN(TestMainWindowFrame)
#include "tst_mainwindowframe.moc"
