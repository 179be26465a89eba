#pragma once

#include "sshtestserver.h"

#include "sftp/transferqueueitem.h"
#include "ssh/approvedhostkey.h"

#include <QString>
#include <QStringList>

#include <memory>

class QPushButton;
class SftpBrowserTab;

// Drives a file manager tab against the test server through its own widgets:
// typing paths, selecting rows, clicking buttons, reading the queue table.
class SftpTabDriver
{
public:
    // A tab logged in with the server's password; it lists "." at once.
    static std::unique_ptr<SftpBrowserTab> openTab(const SshTestServer &server, const ApprovedHostKey &key,
                                                   const QString &sessionName = QStringLiteral("Queue test"));

    static QPushButton *button(SftpBrowserTab &tab, const char *objectName);
    // Types the path and presses Go; true when the panel then shows it.
    static bool openLocal(SftpBrowserTab &tab, const QString &path);
    static bool openRemote(SftpBrowserTab &tab, const QString &path);
    // Selects exactly these entries (names in the remote table, absolute
    // paths in the local tree); false when one is missing.
    static bool selectRemote(SftpBrowserTab &tab, const QStringList &names);
    static bool selectLocal(SftpBrowserTab &tab, const QStringList &paths);
    // Selects these rows of the queue table.
    static void selectQueueRows(SftpBrowserTab &tab, const QList<int> &rows);

    static QString queueLabel(SftpBrowserTab &tab);
    // One text per queue row: "status|direction|name|source|target".
    static QStringList queueRows(const SftpBrowserTab &tab);
    static QString queueRow(const TransferQueueItem &item);
};
