#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QCloseEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPoint;
class QTabWidget;
class QTimer;
class QToolBar;
class QWidget;
struct ConfigHealth;

// The single application window. It has no meta-object of its own: every
// connection goes to a lambda capturing the window or to a member function.
// The commands are public so the session flows and the tests can reach them.
class MainWindow : public QMainWindow
{
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Frame (start-up, status bar).
    void updateLoggingIndicator();

    // Session sidebar.
    void reloadSessionSidebar();
    void showSessionContextMenu(const QPoint &point);
    void onSessionDoubleClicked(QListWidgetItem *item);
    void editSelectedSession();

    // Tabs and close guards.
    void closeTab(int index);
    QStringList connectedTerminalNames() const;
    bool confirmCloseWithOpenTabs();
    void onTabTitleChanged(QWidget *tab, const QString &title);
    void onTabLifecycleStatus(const QString &status);

    // Traffic indicator.
    void updateTrafficLabel();

    // Theme.
    void applyTheme(const QString &themeName);

    // About, Welcome tab and folder commands.
    void showAbout();
    void addWelcomeTab();
    void openConfigFolder();
    void openLogFolder();

    // Start-up configuration recovery; true when the active file was replaced.
    bool showConfigRecoveryDialog(const ConfigHealth &health);

    // Session flows (mainwindowsessionflows.cpp; the two tests in
    // mainwindowsessiontests.cpp).
    void openSavedSessionTerminal(const QString &sessionId, bool useXtermJs);
    void openSavedSessionFileManager(const QString &sessionId);
    void testSavedSessionAuth(const QString &sessionId);
    void testConnectionFromDialog(bool newSessionMode);

    // Session editing (mainwindowsessionedit.cpp), settings and configuration commands.
    void editSavedSession(const QString &sessionId);
    void deleteSavedSession(const QString &sessionId);
    void openSettings();
    void exportConfig();
    void importConfig();
    void restoreLatestBackup();

    // Widgets of the frame, exposed read-only for the flows and the tests.
    QListWidget *sessionListWidget() const { return sessionList; }
    QTabWidget *tabWidget() const { return tabs; }
    QToolBar *quickActionToolbar() const { return quickToolbar; }
    QLabel *loggingIndicator() const { return loggingLabel; }
    QLabel *trafficIndicator() const { return trafficLabel; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setupMenus();
    void setupQuickToolbar();
    void setupCentralArea();
    void setupTrafficIndicator();
    void showMultiExecPlaceholder();
    // Runs a menu or toolbar command unless a session flow is already
    // running (its modal dialogs keep the menus reachable).
    void runUnlessBusy(const std::function<void()> &command);

    QListWidget *sessionList = nullptr;
    QTabWidget *tabs = nullptr;
    QToolBar *quickToolbar = nullptr;
    QLabel *loggingLabel = nullptr;
    QLabel *trafficLabel = nullptr;
    QTimer *trafficTimer = nullptr;
    // Compared, never dereferenced: the tab may be gone by the next sample.
    QWidget *trafficLastWidget = nullptr;
    qint64 trafficLastReceived = 0;
    qint64 trafficLastSent = 0;
    qint64 trafficLastSampleMs = 0;
    // Set while a blocking session step runs, so a double-click delivered
    // inside it does not start a second one.
    bool sessionStepRunning = false;
};
