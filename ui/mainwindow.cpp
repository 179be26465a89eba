#include "ui/mainwindow.h"

#include "config/appsettings.h"
#include "config/byteformat.h"
#include "config/confighealth.h"
#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "ssh/sshsession.h"
#include "terminal/shellthreadrelease.h"
#include "ui/apptheme.h"
#include "ui/logvalue.h"
#include "ui/tabvocabulary.h"
#include "ui/welcometext.h"
#include "widgets/elidedlabel.h"
#include "widgets/plainmessagebox.h"
#include "widgets/waitcursorguard.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSysInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

namespace {

const QString kStopQueueTitle = QStringLiteral("Stop transfer queue? \u2014 Korvex");

// closeEvent and closeWindowWhenIdle take an empty result as leave to go on. A null tab widget
// gives one too, because the loop condition tests the pointer before the count.
QStringList busyFileManagerNames(const QTabWidget *tabs)
{
    QStringList names;
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        const TabView view = describeTab(tabs->widget(i));
        if (view.kind == TabKind::FileManager && view.busy)
            names << view.displayName;
    }
    return names;
}

// A busy file manager still has a handler on the stack: the window closes
// it, or itself, only once the handler has returned.
void closeTabWhenIdle(MainWindow *window, QWidget *tab)
{
    // Each shot runs once, and a tab that is still busy arms the next, so the tab is polled every
    // 200 ms. The window is the timer's context object, so a pending shot dies with it; the
    // QPointer turns null if the tab is deleted meanwhile.
    QTimer::singleShot(200, window, [window, guarded = QPointer<QWidget>(tab)] {
        if (!guarded)
            return;
        if (describeTab(guarded).busy) {
            closeTabWhenIdle(window, guarded);
            return;
        }
        // Looked up at the last moment, as tabs can be moved during the wait. closeTab then finds
        // the file manager idle and removes it without asking again.
        const int index = window->tabWidget()->indexOf(guarded);
        if (index >= 0)
            window->closeTab(index);
    });
}

// close() sends a new close event, so closeEvent runs a second time, now without a busy file
// manager, and goes on to the open-tabs question.
void closeWindowWhenIdle(MainWindow *window)
{
    QTimer::singleShot(200, window, [window] {
        QTabWidget *tabs = window->tabWidget();
        if (!busyFileManagerNames(tabs).isEmpty()) {
            closeWindowWhenIdle(window);
            return;
        }
        // Cancelled at the open-tabs question: the queues may run again.
        if (!window->close()) {
            for (int i = 0; i < tabs->count(); ++i)
                cancelTabQueueStop(tabs->widget(i));
        }
    });
}

// Window close: every connected shell is asked to stop before the first wait,
// so their threads wind down side by side and one deadline bounds the whole
// close, however many tabs are still connecting.
void releaseTerminalShells(QTabWidget *tabs)
{
    // Inactive terminals join the list too: they get no disconnect request, but their shells are
    // still released below.
    QList<QWidget *> terminals;
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        QWidget *tab = tabs->widget(i);
        const TabView view = describeTab(tab);
        if (!view.isTerminal())
            continue;
        if (view.active)
            requestTabDisconnect(tab);
        terminals << tab;
    }
    // The clock starts after the last request and is shared by every release: if the first tab
    // uses up 300 ms, the tabs after it have 300 ms less. A fresh timer per tab would let the
    // total wait grow with the number of tabs.
    const QDeadlineTimer deadline(kShellReleaseWaitMs);
    for (QWidget *tab : terminals)
        releaseTabShell(tab, deadline);
}

} // namespace

// The order matters. Settings come first, since they decide on logging before the first log line
// is written. The toolbar must exist before its visibility is set, and the tabs before the traffic
// indicator reads them. The health check comes last because the recovery dialog reloads the
// sidebar, shows or hides the toolbar and writes to the status bar.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Korvex"));

    ConfigStore store;
    QString settingsError;
    const AppSettings settings = store.loadSettings(&settingsError);
    // When the settings can't be read, none of them is applied: logging state and style sheet stay
    // as they were, and the toolbar is hidden below.
    if (settingsError.isEmpty()) {
        DiagnosticLog::setEnabled(settings.loggingEnabled);
        DiagnosticLog::info(QStringLiteral("App started"));
        DiagnosticLog::info(QStringLiteral("Version: ") + QCoreApplication::applicationVersion());
        DiagnosticLog::info(QStringLiteral("OS: ") + QSysInfo::prettyProductName());
        DiagnosticLog::info(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()));
        DiagnosticLog::info(QStringLiteral("libssh: ") + libsshVersionText());
        DiagnosticLog::info(QStringLiteral("Config file: ") + singleLineLogValue(store.configFilePath()));
        DiagnosticLog::info(QStringLiteral("Log folder: ") + singleLineLogValue(DiagnosticLog::directoryPath()));
        applyTheme(settings.appTheme);
    }

    setupMenus();
    setupQuickToolbar();
    quickToolbar->setVisible(settingsError.isEmpty() && settings.showQuickToolbar);
    setupCentralArea();
    setupTrafficIndicator();
    updateLoggingIndicator();
    statusBar()->showMessage(QStringLiteral("Korvex Pelinor ready \u2014 exit safety enabled"));
    resize(1100, 700);

    const ConfigHealth health = store.checkHealth();
    if (health.hasProblem)
        showConfigRecoveryDialog(health);
}

MainWindow::~MainWindow() = default;

// Commands that start a session step go through runUnlessBusy; the others call their method
// directly. Exit calls close() and does not quit the application itself, so closeEvent can still
// ask about busy queues and open tabs.
void MainWindow::setupMenus()
{
    auto addEntry = [](QMenu *menu, const QString &text) { return menu->addAction(text); };

    QMenu *fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    connect(addEntry(fileMenu, QStringLiteral("Open Config Folder")), &QAction::triggered, this,
            [this] { openConfigFolder(); });
    fileMenu->addSeparator();
    connect(addEntry(fileMenu, QStringLiteral("Export Config...")), &QAction::triggered, this,
            [this] { exportConfig(); });
    connect(addEntry(fileMenu, QStringLiteral("Import Config...")), &QAction::triggered, this,
            [this] { importConfig(); });
    connect(addEntry(fileMenu, QStringLiteral("Restore Latest Backup...")), &QAction::triggered, this,
            [this] { restoreLatestBackup(); });
    fileMenu->addSeparator();
    connect(addEntry(fileMenu, QStringLiteral("Exit")), &QAction::triggered, this, [this] { close(); });

    QMenu *sessionMenu = menuBar()->addMenu(QStringLiteral("&Session"));
    connect(addEntry(sessionMenu, QStringLiteral("New Session")), &QAction::triggered, this,
            [this] { runUnlessBusy([this] { testConnectionFromDialog(true); }); });
    connect(addEntry(sessionMenu, QStringLiteral("Connect / Auth test")), &QAction::triggered, this,
            [this] { runUnlessBusy([this] { testConnectionFromDialog(false); }); });
    connect(addEntry(sessionMenu, QStringLiteral("Edit selected session")), &QAction::triggered, this,
            [this] { runUnlessBusy([this] { editSelectedSession(); }); });

    QMenu *toolsMenu = menuBar()->addMenu(QStringLiteral("&Tools"));
    connect(addEntry(toolsMenu, QStringLiteral("Multi-Exec")), &QAction::triggered, this,
            [this] { showMultiExecPlaceholder(); });
    toolsMenu->addSeparator();
    connect(addEntry(toolsMenu, QStringLiteral("Settings")), &QAction::triggered, this, [this] { openSettings(); });

    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(addEntry(helpMenu, QStringLiteral("About Korvex")), &QAction::triggered, this,
            [this] { showAbout(); });
    connect(addEntry(helpMenu, QStringLiteral("Open Log Folder")), &QAction::triggered, this,
            [this] { openLogFolder(); });
}

void MainWindow::setupQuickToolbar()
{
    quickToolbar = addToolBar(QStringLiteral("Quick Action Toolbar"));
    quickToolbar->setObjectName(QStringLiteral("quickActionToolbar"));
    quickToolbar->setMovable(false);

    connect(quickToolbar->addAction(QStringLiteral("New Session")), &QAction::triggered, this,
            [this] { runUnlessBusy([this] { testConnectionFromDialog(true); }); });
    connect(quickToolbar->addAction(QStringLiteral("Connect")), &QAction::triggered, this,
            [this] { runUnlessBusy([this] { testConnectionFromDialog(false); }); });
    quickToolbar->addSeparator();
    connect(quickToolbar->addAction(QStringLiteral("Multi-Exec")), &QAction::triggered, this,
            [this] { showMultiExecPlaceholder(); });
    quickToolbar->addSeparator();
    connect(quickToolbar->addAction(QStringLiteral("Settings")), &QAction::triggered, this,
            [this] { openSettings(); });
}

// The guard lives until the command returns. A dialog opened by the command runs a nested event
// loop that can still deliver other commands; one that arrives in that time finds entered() false
// and is dropped, not queued.
void MainWindow::runUnlessBusy(const std::function<void()> &command)
{
    ReentryGuard guard(sessionStepRunning);
    if (guard.entered())
        command();
}

void MainWindow::showMultiExecPlaceholder()
{
    statusBar()->showMessage(QStringLiteral("Multi-Exec placeholder clicked"));
}

void MainWindow::setupCentralArea()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);

    sessionList = new QListWidget(splitter);
    sessionList->setMinimumWidth(240);
    sessionList->setMaximumWidth(360);
    reloadSessionSidebar();
    sessionList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sessionList, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &point) { showSessionContextMenu(point); });

    tabs = new QTabWidget(splitter);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    tabs->setUsesScrollButtons(true);
    tabs->setElideMode(Qt::ElideRight);
    tabs->tabBar()->setUsesScrollButtons(true);
    tabs->tabBar()->setExpanding(false);
    tabs->tabBar()->setElideMode(Qt::ElideRight);
    // Forgetting the last widget makes the first sample after a switch a mere baseline with zero
    // rates. During setup this slot already fires for the Welcome tab, and updateTrafficLabel
    // returns early because its label is not built yet.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int) {
        trafficLastWidget = nullptr;
        updateTrafficLabel();
    });
    connect(tabs, &QTabWidget::tabCloseRequested, this, [this](int index) { closeTab(index); });

    connect(sessionList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { onSessionDoubleClicked(item); });

    splitter->addWidget(sessionList);
    splitter->addWidget(tabs);
    // Extra width goes to the tabs alone: index 0 is the sidebar, index 1 the tabs. The numbers
    // follow the order of the two addWidget calls.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    addWelcomeTab();
}

// The label is built on the first call and later calls just show or hide it, so this can run again
// when the logging setting changes. DiagnosticLog::setEnabled has to come before it.
void MainWindow::updateLoggingIndicator()
{
    if (!loggingLabel) {
        loggingLabel = new QLabel(QStringLiteral("Logging enabled"), this);
        loggingLabel->setToolTip(QStringLiteral(
            "Diagnostic logging is enabled. Use Help \u2192 Open Log Folder to view log files."));
        statusBar()->addPermanentWidget(loggingLabel, 0);
    }
    loggingLabel->setVisible(DiagnosticLog::isEnabled());
}

// ---------------------------------------------------------------- sidebar

void MainWindow::reloadSessionSidebar()
{
    if (!sessionList)
        return;
    // clear() deletes the row items, so an item pointer taken before a reload must not be used
    // after it. The handlers below hand on the session id, not the item.
    sessionList->clear();

    ConfigStore store;
    QString error;
    const auto sessions = store.loadSessions(&error);
    if (!error.isEmpty()) {
        DiagnosticLog::error(QStringLiteral("Saved sessions could not be loaded: ") + singleLineLogValue(error));
        // The placeholder rows here and below carry no Qt::UserRole data, so their session id
        // reads as an empty string and the handlers ignore them.
        auto *item = new QListWidgetItem(QStringLiteral("Config problem \u2014 sessions not loaded"));
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        item->setToolTip(plainToolTip(error));
        sessionList->addItem(item);
        statusBar()->showMessage(QStringLiteral("Could not load saved sessions: ") + error);
        return;
    }
    DiagnosticLog::info(QStringLiteral("Saved sessions loaded: count=") + QString::number(sessions.size()));
    if (sessions.isEmpty()) {
        auto *item = new QListWidgetItem(QStringLiteral("No saved sessions yet"));
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        sessionList->addItem(item);
        return;
    }
    sessionList->setUpdatesEnabled(false);
    for (const SessionRecord &session : sessions) {
        // A group of ' Prod ' and a name of 'web1' give 'Prod / web1'; a group of spaces alone
        // counts as none and leaves just 'web1'.
        const QString group = session.group.trimmed();
        auto *item = new QListWidgetItem(group.isEmpty() ? session.name
                                                         : group + QStringLiteral(" / ") + session.name);
        item->setToolTip(plainToolTip(session.username + QLatin1Char('@') + session.host + QLatin1Char(':')
                                      + QString::number(session.port)));
        // The id is the row's link to the saved session: the handlers read it back from here, so
        // two rows may show the same text.
        item->setData(Qt::UserRole, session.id);
        sessionList->addItem(item);
    }
    sessionList->setUpdatesEnabled(true);
}

// The point is in viewport coordinates, which is what itemAt expects and why the viewport maps it
// to the screen. Empty space and placeholder rows get no menu.
void MainWindow::showSessionContextMenu(const QPoint &point)
{
    if (!sessionList)
        return;
    QListWidgetItem *item = sessionList->itemAt(point);
    if (!item)
        return;
    // Copied before the menu opens: exec() runs an event loop, in which a reload could delete the
    // item.
    const QString sessionId = item->data(Qt::UserRole).toString();
    if (sessionId.trimmed().isEmpty())
        return;

    QMenu menu(this);
    QAction *openTerminal = menu.addAction(QStringLiteral("Open terminal"));
    QAction *openFileManager = menu.addAction(QStringLiteral("Open file manager"));
    QAction *runAuthTest = menu.addAction(QStringLiteral("Run auth test"));
    QAction *openFallbackShell = menu.addAction(QStringLiteral("Open fallback shell"));
    menu.addSeparator();
    QAction *editSession = menu.addAction(QStringLiteral("Edit session"));
    QAction *deleteSession = menu.addAction(QStringLiteral("Delete session"));

    QAction *chosen = menu.exec(sessionList->viewport()->mapToGlobal(point));
    if (!chosen)
        return;
    // Taken only after the menu has closed, so an open menu does not block other commands. If a
    // session step is running by then, the choice is dropped.
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;
    if (chosen == openTerminal)
        openSavedSessionTerminal(sessionId, true);
    else if (chosen == openFallbackShell)
        openSavedSessionTerminal(sessionId, false);
    else if (chosen == openFileManager)
        openSavedSessionFileManager(sessionId);
    else if (chosen == runAuthTest)
        testSavedSessionAuth(sessionId);
    else if (chosen == editSession)
        editSavedSession(sessionId);
    else if (chosen == deleteSession)
        deleteSavedSession(sessionId);
}

// Does the same as 'Open terminal' in the context menu, under the same guard.
void MainWindow::onSessionDoubleClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString sessionId = item->data(Qt::UserRole).toString();
    if (sessionId.trimmed().isEmpty())
        return;
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;
    openSavedSessionTerminal(sessionId, true);
}

// Takes no guard of its own because the Session menu calls it through runUnlessBusy. A second
// guard on sessionStepRunning in here would find the flag held, and the command would do nothing.
void MainWindow::editSelectedSession()
{
    if (!sessionList)
        return;
    QListWidgetItem *item = sessionList->currentItem();
    const QString sessionId = item ? item->data(Qt::UserRole).toString() : QString();
    if (sessionId.trimmed().isEmpty()) {
        plainInformation(this, QStringLiteral("No saved session selected"),
                         QStringLiteral("Select a saved session in the sidebar first, then choose Session \u2192 "
                                        "Edit selected session."));
        statusBar()->showMessage(QStringLiteral("Edit selected session: no saved session selected"));
        return;
    }
    editSavedSession(sessionId);
}

// ---------------------------------------------------------------- tabs

void MainWindow::closeTab(int index)
{
    // Works with the widget, not the index, from here on. A busy file manager is asked to stop and
    // closed later; a connected terminal is disconnected after a question and removed now; other
    // tabs are removed without a question. An index out of range gives a null widget and ends
    // here.
    QWidget *tab = tabs ? tabs->widget(index) : nullptr;
    if (!tab)
        return;

    const TabView view = describeTab(tab);
    if (view.kind == TabKind::FileManager && view.busy) {
        const QString text = QStringLiteral("The file manager '%1' is still working.\n\nStop the transfer queue "
                                            "after the current item and close this tab?")
                                 .arg(view.displayName);
        if (!plainQuestionYes(this, QMessageBox::Question, kStopQueueTitle, text)) {
            statusBar()->showMessage(QStringLiteral("Close tab cancelled: ") + view.displayName);
            return;
        }
        // The page must stay alive until its handler has returned, so this path leaves without
        // removing it, and closeTabWhenIdle calls closeTab again later.
        requestTabQueueStop(tab);
        statusBar()->showMessage(QStringLiteral("Closing after the current queue item: ") + view.displayName);
        closeTabWhenIdle(this, tab);
        return;
    }
    if (view.isTerminal() && view.active) {
        const bool web = view.kind == TabKind::WebTerminal;
        const QString title = web ? QStringLiteral("Close active SSH terminal?")
                                  : QStringLiteral("Close active SSH shell?");
        const QString text = (web ? QStringLiteral("The SSH terminal '%1' is still connected.\n\nDisconnect and close this tab?")
                                  : QStringLiteral("The basic SSH shell '%1' is still connected.\n\nDisconnect and close this tab?"))
                                 .arg(view.displayName);
        if (!plainQuestionYes(this, QMessageBox::Question, title, text)) {
            statusBar()->showMessage(QStringLiteral("Close tab cancelled: ") + view.displayName);
            return;
        }
        requestTabDisconnect(tab);
    }

    // The question ran a nested event loop, in which the tab may have moved.
    const int current = tabs->indexOf(tab);
    if (current >= 0)
        tabs->removeTab(current);
    // removeTab takes the page out of the tab widget but does not delete it. deleteLater waits
    // until control is back in the event loop, so code of the page that led here does not lose its
    // object halfway.
    tab->deleteLater();

    // Closing the last tab, even the Welcome tab itself, brings a new Welcome tab, so the area
    // does not stay empty.
    if (tabs->count() == 0)
        addWelcomeTab();
    // A new tab could be allocated at the address of the deleted one. Clearing the pointer keeps
    // updateTrafficLabel from taking it for the same tab and subtracting the old tab's counters.
    trafficLastWidget = nullptr;
    updateTrafficLabel();
}

QStringList MainWindow::connectedTerminalNames() const
{
    QStringList names;
    if (!tabs)
        return names;
    for (int i = 0; i < tabs->count(); ++i) {
        const TabView view = describeTab(tabs->widget(i));
        if (view.isTerminal() && view.active)
            names << view.displayName;
    }
    return names;
}

bool MainWindow::confirmCloseWithOpenTabs()
{
    const QStringList terminals = connectedTerminalNames();
    QStringList fileManagers;
    QStringList queueWork;
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        const TabView view = describeTab(tabs->widget(i));
        if (view.kind != TabKind::FileManager)
            continue;
        fileManagers << view.displayName;
        if (view.hasQueueWork)
            queueWork << view.queueStatusLine;
    }
    if (terminals.isEmpty() && fileManagers.isEmpty() && queueWork.isEmpty())
        return true;

    QString text = QStringLiteral("Korvex has open connection tab(s).\n\nClosing the application will close:");
    if (!terminals.isEmpty())
        text += QStringLiteral("\n\nSSH terminal session(s):") + dialogListBlock(terminals);
    if (!fileManagers.isEmpty())
        text += QStringLiteral("\n\nSFTP file manager tab(s):") + dialogListBlock(fileManagers);
    if (!queueWork.isEmpty()) {
        text += QStringLiteral("\n\nSFTP transfer queue work still present:") + dialogListBlock(queueWork);
        text += QStringLiteral("\n\nWarning: closing while a queue is running or pending will stop/lose that queue "
                               "state. Finished files stay on disk/server, but pending queue entries are not saved.");
    }
    text += QStringLiteral("\n\nClose these tabs and exit Korvex?");

    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Open connection tabs \u2014 Korvex"));
    box.setText(text);
    makeMessageBoxPlainText(&box);
    QPushButton *closeButton = box.addButton(QStringLiteral("Close and Exit"), QMessageBox::AcceptRole);
    QPushButton *cancelButton = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancelButton);
    box.setEscapeButton(cancelButton);
    box.exec();
    return box.clickedButton() == closeButton;
}

// A close with a busy file manager takes two passes. The first asks, requests the queue stop,
// ignores the event and leaves closeWindowWhenIdle polling. That calls close() again, and the
// second pass finds nothing busy, asks about the open tabs, releases the shells and accepts.
// Without a busy file manager the first pass goes straight to the open-tabs question.
void MainWindow::closeEvent(QCloseEvent *event)
{
    DiagnosticLog::info(QStringLiteral("App close requested"));
    const QStringList busyFileManagers = busyFileManagerNames(tabs);
    if (!busyFileManagers.isEmpty()) {
        // The separator closes and reopens the quotes that stand around %1, so web1 and db1 read
        // as 'web1', 'db1' in the question.
        const QString names = busyFileManagers.join(QStringLiteral("', '"));
        const QString text = QStringLiteral("The file manager '%1' is still working.\n\nStop the transfer queue "
                                            "after the current item and exit Korvex?")
                                 .arg(names);
        // Set before the question, because both answers keep the window open for now; an event
        // left as it is would close the window on return.
        event->ignore();
        if (!plainQuestionYes(this, QMessageBox::Question, kStopQueueTitle, text)) {
            DiagnosticLog::warning(QStringLiteral("App close cancelled because a transfer queue is running"));
            statusBar()->showMessage(QStringLiteral("Exit cancelled because a transfer queue is running"));
            return;
        }
        // Idle file managers too: none may start a new run while the window waits.
        for (int i = 0; i < tabs->count(); ++i)
            requestTabQueueStop(tabs->widget(i));
        statusBar()->showMessage(QStringLiteral("Closing after the current queue item: ") + names);
        closeWindowWhenIdle(this);
        return;
    }
    if (confirmCloseWithOpenTabs()) {
        // Done while the tabs still exist, and only after the user has agreed to the exit, since
        // released shells could not be kept on a Cancel.
        releaseTerminalShells(tabs);
        DiagnosticLog::info(QStringLiteral("App closing"));
        event->accept();
        return;
    }
    DiagnosticLog::warning(QStringLiteral("App close cancelled because connection tabs are still open"));
    statusBar()->showMessage(QStringLiteral("Exit cancelled because connection tabs are still open"));
    event->ignore();
}

void MainWindow::onTabTitleChanged(QWidget *tab, const QString &title)
{
    const int index = tabs ? tabs->indexOf(tab) : -1;
    if (index >= 0)
        tabs->setTabText(index, tabBarText(title));
}

void MainWindow::onTabLifecycleStatus(const QString &status)
{
    statusBar()->showMessage(status);
}

// ---------------------------------------------------------------- traffic

void MainWindow::setupTrafficIndicator()
{
    if (!trafficLabel) {
        // The tab's name is in the text: cut, not widening the window.
        trafficLabel = new ElidedLabel(QStringLiteral("Traffic: No active session"), this);
        trafficLabel->setToolTip(QStringLiteral(
            "Live Korvex session traffic for the active terminal or File Manager tab. This is application "
            "SSH/SFTP traffic, not global OS network usage."));
        statusBar()->addPermanentWidget(trafficLabel, 0);
    }
    if (!trafficTimer) {
        trafficTimer = new QTimer(this);
        trafficTimer->setInterval(1000);
        connect(trafficTimer, &QTimer::timeout, this, [this] { updateTrafficLabel(); });
        trafficTimer->start();
    }
    updateTrafficLabel();
}

// Called by the timer, on a tab switch and after a tab closes, so the gap between samples varies
// and the rate is worked out from the measured time. Each call that finds traffic stores a new
// baseline.
void MainWindow::updateTrafficLabel()
{
    if (!trafficLabel)
        return;
    QWidget *current = tabs ? tabs->currentWidget() : nullptr;
    const TabView view = describeTab(current);
    if (!view.hasTraffic()) {
        trafficLabel->setText(QStringLiteral("Traffic: No active session"));
        trafficLastWidget = nullptr;
        trafficLastReceived = 0;
        trafficLastSent = 0;
        trafficLastSampleMs = QDateTime::currentMSecsSinceEpoch();
        return;
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 receiveRate = 0;
    qint64 sendRate = 0;
    // The clock is wall time and can stand still or be set back between two samples. Demanding a
    // later time keeps elapsed above zero for the division; otherwise both rates stay 0 for this
    // sample.
    if (current == trafficLastWidget && trafficLastSampleMs > 0 && now > trafficLastSampleMs) {
        const qint64 elapsed = now - trafficLastSampleMs;
        // Multiplying before dividing keeps the precision: 4096 new bytes in 2000 ms give 4096 *
        // 1000 / 2000 = 2048 bytes per second, while 4096 / 2000 * 1000 would give 2000. A counter
        // that has dropped gives a negative result, which qMax turns into 0.
        receiveRate = qMax<qint64>(0, (view.receivedBytes - trafficLastReceived) * 1000 / elapsed);
        sendRate = qMax<qint64>(0, (view.sentBytes - trafficLastSent) * 1000 / elapsed);
    }
    trafficLastWidget = current;
    trafficLastReceived = view.receivedBytes;
    trafficLastSent = view.sentBytes;
    trafficLastSampleMs = now;

    QString name = view.trafficSourceLabel.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("unnamed");
    const QString idle = view.active ? QString() : QStringLiteral(" idle");
    // All six values go into one arg() call, which fills the places in a single pass. With chained
    // calls a name that contains '%2' would be filled in by the next value.
    trafficLabel->setText(QStringLiteral("Traffic: %1%2 \u2193 %3 \u2191 %4 | Total \u2193 %5 \u2191 %6")
                              .arg(name, idle, formatByteRate(receiveRate), formatByteRate(sendRate),
                                   formatByteSize(view.receivedBytes), formatByteSize(view.sentBytes)));
}

// ---------------------------------------------------------------- theme

void MainWindow::applyTheme(const QString &themeName)
{
    // The style sheet is set on the application, so it covers the dialogs as well as this window.
    // A normalized name other than 'dark' or 'light' clears it and brings the platform's own look
    // back.
    const QString theme = normalizeThemeName(themeName);
    if (theme == QLatin1String("dark"))
        qApp->setStyleSheet(darkThemeStyleSheet());
    else if (theme == QLatin1String("light"))
        qApp->setStyleSheet(lightThemeStyleSheet());
    else
        qApp->setStyleSheet(QString());
}

// ---------------------------------------------------------------- about, welcome, folders

void MainWindow::showAbout()
{
    ConfigStore store;
    const QString text = QStringLiteral("Korvex\n\n")
        + QStringLiteral("A clean cross-platform SSH client and session manager.\n\n")
        + QStringLiteral("Developer: Morlane vl. Ilkka Tarvonen")
        + QStringLiteral("\n\n")
        + QStringLiteral("Version: ") + QCoreApplication::applicationVersion() + QStringLiteral("\n")
        + QStringLiteral("Codename: ") + QStringLiteral("Pelinor") + QStringLiteral("\n")
        + QStringLiteral("Current phase: Settings dialog layout polish for File Manager alpha.\n")
        + QStringLiteral("Milestone: ") + QStringLiteral("SFTP traffic monitor integration") + QStringLiteral("\n\n")
        + QStringLiteral("libssh version: ") + libsshVersionText()
        + QStringLiteral("\n\nConfig file:\n") + store.configFilePath()
        + QStringLiteral("\n\nLog folder:\n") + DiagnosticLog::directoryPath();

    // Qt's About box, with the text kept plain: the paths are the user's.
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About Korvex"));
    box.setText(text);
    const QIcon icon = windowIcon();
    if (!icon.isNull())
        box.setIconPixmap(icon.pixmap(64, 64));
    makeMessageBoxPlainText(&box);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// Runs at start and again when the last tab is closed, so tabs must exist already. addTab makes
// the tab widget the owner of the page.
void MainWindow::addWelcomeTab()
{
    auto *welcome = new QTextEdit(this);
    welcome->setReadOnly(true);
    welcome->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    welcome->setPlainText(welcomeText());
    tabs->addTab(welcome, QStringLiteral("Welcome"));
}

void MainWindow::openConfigFolder()
{
    ConfigStore store;
    QDir dir(store.configDirectory());
    // mkpath(".") creates the folder itself together with missing parents, so it can be opened
    // even before a config was saved.
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    DiagnosticLog::info(QStringLiteral("Opening config folder: ") + singleLineLogValue(dir.absolutePath()));
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir.absolutePath()));
}

// The folder is made sure of first; if that fails, the user gets the reason and no file browser is
// opened.
void MainWindow::openLogFolder()
{
    QString error;
    if (!DiagnosticLog::ensureDirectory(&error)) {
        plainWarning(this, QStringLiteral("Could not open log folder"), error);
        statusBar()->showMessage(QStringLiteral("Could not open log folder"));
        return;
    }
    const QString path = DiagnosticLog::directoryPath();
    DiagnosticLog::info(QStringLiteral("Opening log folder: ") + singleLineLogValue(path));
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    statusBar()->showMessage(QStringLiteral("Opened Korvex log folder"));
}

// ---------------------------------------------------------------- recovery

bool MainWindow::showConfigRecoveryDialog(const ConfigHealth &health)
{
    QString details = health.details + QStringLiteral("\n\nConfig file:\n") + health.configFilePath
        + QStringLiteral("\n\nKorvex will not overwrite this file automatically. You can continue read-only, "
                         "restore the latest valid backup, or move the corrupt file aside and create a fresh "
                         "empty config.");
    if (!health.backupFiles.isEmpty())
        details += QStringLiteral("\n\nAvailable backups in the config folder:") + dialogListBlock(health.backupFiles);
    else
        details += QStringLiteral("\n\nNo korvex.json.bak-* backup files were found in the config folder.");

    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Korvex config recovery"));
    box.setText(health.title.isEmpty() ? QStringLiteral("Config file problem detected") : health.title);
    box.setInformativeText(details);
    makeMessageBoxPlainText(&box);
    QPushButton *openFolder = box.addButton(QStringLiteral("Open config folder"), QMessageBox::ActionRole);
    QPushButton *restore = box.addButton(QStringLiteral("Restore latest valid backup"), QMessageBox::ActionRole);
    QPushButton *fresh = box.addButton(QStringLiteral("Create fresh config"), QMessageBox::DestructiveRole);
    QPushButton *readOnly = box.addButton(QStringLiteral("Continue read-only"), QMessageBox::AcceptRole);
    box.setDefaultButton(readOnly);
    // Escape and the title-bar close are the safe answer too.
    box.setEscapeButton(readOnly);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();

    if (clicked == openFolder) {
        openConfigFolder();
        statusBar()->showMessage(QStringLiteral("Opened config folder. Corrupt korvex.json was not overwritten."));
        return false;
    }

    ConfigStore store;
    if (clicked == restore) {
        QString error;
        QString restoredName;
        QString movedTo;
        if (!store.recoverFromLatestBackup(&error, &restoredName, &movedTo)) {
            plainWarning(this, QStringLiteral("Could not restore backup"),
                         error.isEmpty() ? QStringLiteral("Korvex could not restore the latest valid backup.") : error);
            statusBar()->showMessage(QStringLiteral("Config recovery failed: backup restore did not complete"));
            return false;
        }
        reloadSessionSidebar();
        QString settingsError;
        const AppSettings settings = store.loadSettings(&settingsError);
        if (settingsError.isEmpty()) {
            applyTheme(settings.appTheme);
            quickToolbar->setVisible(settings.showQuickToolbar);
        }
        plainInformation(this, QStringLiteral("Config backup restored"),
                         QStringLiteral("Restored backup:\n%1\n\nCorrupt config moved to:\n%2")
                             .arg(restoredName.isEmpty() ? QStringLiteral("latest valid backup") : restoredName,
                                  movedTo.isEmpty() ? QStringLiteral("(no previous config file was present)") : movedTo));
        statusBar()->showMessage(QStringLiteral("Config restored from backup: ") + restoredName);
        return true;
    }

    if (clicked == fresh) {
        const bool confirmed = plainQuestionYes(
            this, QMessageBox::Warning, QStringLiteral("Create fresh config?"),
            QStringLiteral("Korvex will move the corrupt korvex.json aside and create a fresh empty config.\n\n"
                           "Saved sessions, known_hosts, and plaintext secrets will not be copied into the new "
                           "config. The old corrupt file will be preserved for manual recovery.\n\nContinue?"));
        if (!confirmed) {
            statusBar()->showMessage(QStringLiteral("Create fresh config cancelled"));
            return false;
        }
        QString error;
        QString movedTo;
        if (!store.createFreshConfig(&error, &movedTo)) {
            plainWarning(this, QStringLiteral("Could not create fresh config"),
                         error.isEmpty() ? QStringLiteral("Korvex could not create a fresh config.") : error);
            statusBar()->showMessage(QStringLiteral("Config recovery failed: fresh config was not created"));
            return false;
        }
        reloadSessionSidebar();
        applyTheme(QStringLiteral("system"));
        quickToolbar->setVisible(false);
        plainInformation(this, QStringLiteral("Fresh config created"),
                         QStringLiteral("A fresh empty korvex.json was created.\n\nPrevious corrupt config moved to:\n%1")
                             .arg(movedTo.isEmpty() ? QStringLiteral("(no previous config file was present)") : movedTo));
        statusBar()->showMessage(QStringLiteral("Fresh korvex.json created. Saved session list is empty."));
        return true;
    }

    statusBar()->showMessage(QStringLiteral("Config recovery: continuing read-only; korvex.json was not overwritten"));
    return false;
}
