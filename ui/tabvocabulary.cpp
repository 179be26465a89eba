#include "ui/tabvocabulary.h"

#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"

#include <QWidget>

namespace {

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

TabView describeTab(QWidget *tab)
{
    if (auto *web = qobject_cast<WebTerminalTab *>(tab))
        return terminalView(web, TabKind::WebTerminal);
    if (auto *basic = qobject_cast<BasicTerminalTab *>(tab))
        return terminalView(basic, TabKind::BasicTerminal);
    // The file manager tab joins here: kind FileManager, active from
    // isTransferActive, plus hasQueueWork and queueStatusLine.
    return TabView();
}

void requestTabDisconnect(QWidget *tab)
{
    if (auto *web = qobject_cast<WebTerminalTab *>(tab))
        web->requestDisconnect();
    else if (auto *basic = qobject_cast<BasicTerminalTab *>(tab))
        basic->requestDisconnect();
}
