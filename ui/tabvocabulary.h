#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

class QWidget;

// What the main window asks of a tab, read through one place so a new tab kind
// joins the guards and the traffic indicator by one branch in describeTab.
enum class TabKind {
    Other,
    WebTerminal,
    BasicTerminal,
    FileManager,
};

struct TabView
{
    TabKind kind = TabKind::Other;
    QString displayName;
    QString trafficSourceLabel;
    // Terminal tabs: the shell is connected. File manager: a transfer runs.
    bool active = false;
    qint64 receivedBytes = 0;
    qint64 sentBytes = 0;
    bool hasQueueWork = false;
    QString queueStatusLine;
    // File manager: one of its handlers is on the stack, so the tab must not
    // be destroyed yet.
    bool busy = false;

    bool isTerminal() const { return kind == TabKind::WebTerminal || kind == TabKind::BasicTerminal; }
    bool hasTraffic() const { return kind != TabKind::Other; }
};

// A title for the tab bar that shows it literally: the bar reads "&" as a
// shortcut marker, so each one is doubled. Only the bar gets this text; the
// window compares and logs the title (and the name in it) as it is.
QString tabBarText(const QString &title);

// Kind decided by dynamic type in the order web terminal, plain-text shell,
// file manager; a null widget reads as Other.
TabView describeTab(QWidget *tab);

// Asks a terminal tab's shell to stop; other kinds have nothing to disconnect.
void requestTabDisconnect(QWidget *tab);

// Asks a file manager to stop its queue after the current item; other kinds
// have no queue.
void requestTabQueueStop(QWidget *tab);
// Withdraws that request: the window stays open after all.
void cancelTabQueueStop(QWidget *tab);

// Lets go of a terminal tab's shell thread by the shared deadline of a window
// close; other kinds have no shell.
void releaseTabShell(QWidget *tab, QDeadlineTimer deadline);
