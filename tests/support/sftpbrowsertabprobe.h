#pragma once

#include "sftp/sftpbrowsertab.h"

// What tests and benchmarks of the file manager reach inside a tab: the
// queue itself (to read hidden fields and seed synthetic items) and the step
// that changes one item's state. Everything else they drive through the
// tab's own widgets.
class SftpBrowserTabProbe
{
public:
    static QList<TransferQueueItem> &queue(SftpBrowserTab &tab) { return tab.queue; }
    static void refreshQueueTable(SftpBrowserTab &tab) { tab.refreshQueueTable(); }
    static void setQueueItemState(SftpBrowserTab &tab, int index, const QString &status, const QString &message)
    {
        tab.setQueueItemState(index, status, message);
    }
    static void setQueueRunning(SftpBrowserTab &tab, bool running) { tab.queueRunning = running; }
};
