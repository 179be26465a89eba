#include "ui/tabvocabulary.h"

#include "sftp/sftpbrowsertab.h"
#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"

#include <QWidget>

namespace {

// Needs only matching method names, not a common base class. The queue fields and busy keep their
// defaults.
template <typename Terminal>
TabView terminalView(Terminal *tab, TabKind kind)
{
    TabView view;
    view.kind = kind;
    view.displayName = tab->displayName();
    view.trafficSourceLabel = tab->trafficSourceLabel();
    view.active = tab->isConnected();
    view.receivedBytes = tab->receivedBytes();
    view.sentBytes = tab->sentBytes();
    return view;
}

} // namespace

QString tabBarText(const QString &title)
{
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

TabView describeTab(QWidget *tab)
{
    if (auto *web = qobject_cast<WebTerminalTab *>(tab))
        return terminalView(web, TabKind::WebTerminal);
    if (auto *basic = qobject_cast<BasicTerminalTab *>(tab))
        return terminalView(basic, TabKind::BasicTerminal);
    // The file manager has no meta-object of its own.
    if (auto *files = dynamic_cast<SftpBrowserTab *>(tab)) {
        TabView view;
        view.kind = TabKind::FileManager;
        view.displayName = files->displayName();
        view.trafficSourceLabel = files->trafficSourceLabel();
        view.active = files->isTransferActive();
        view.receivedBytes = files->receivedBytes();
        view.sentBytes = files->sentBytes();
        view.hasQueueWork = files->hasQueueWork();
        view.queueStatusLine = files->queueStatusLine();
        view.busy = files->isBusy();
        return view;
    }
    // Kind stays Other, so hasTraffic() is false.
    return TabView();
}

void requestTabDisconnect(QWidget *tab)
{
    if (auto *web = qobject_cast<WebTerminalTab *>(tab))
        web->requestDisconnect();
    else if (auto *basic = qobject_cast<BasicTerminalTab *>(tab))
        basic->requestDisconnect();
}

void requestTabQueueStop(QWidget *tab)
{
    if (auto *files = dynamic_cast<SftpBrowserTab *>(tab))
        files->requestQueueStop();
}

void cancelTabQueueStop(QWidget *tab)
{
    if (auto *files = dynamic_cast<SftpBrowserTab *>(tab))
        files->cancelQueueStopRequest();
}

// The deadline is a point in time, not a duration: if one tab uses 2 of 3 seconds, the next has 1
// left.
void releaseTabShell(QWidget *tab, QDeadlineTimer deadline)
{
    if (auto *web = qobject_cast<WebTerminalTab *>(tab))
        web->releaseShell(deadline);
    else if (auto *basic = qobject_cast<BasicTerminalTab *>(tab))
        basic->releaseShell(deadline);
}
