// Copies of the panels' selections and the lock of the queue controls: the
// queueing handlers let events run (confirmations, scans), so they work on
// values taken before the first of them.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/sftplogvalue.h"
#include "widgets/plainmessagebox.h"

#include <QLabel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>

SftpBrowserTab::RemoteRowCopy SftpBrowserTab::remoteRowCopy(int row) const
{
    RemoteRowCopy copy;
    copy.folder = listedRemotePath;
    const QTableWidgetItem *nameCell = remoteTable->item(row, 0);
    const QTableWidgetItem *typeCell = remoteTable->item(row, 1);
    const QTableWidgetItem *sizeCell = remoteTable->item(row, 2);
    const QTableWidgetItem *modifiedCell = remoteTable->item(row, 3);
    copy.complete = nameCell && typeCell;
    if (nameCell) {
        copy.name = nameCell->data(Qt::UserRole).toString();
        copy.nameIsUtf8 = nameCell->data(kNameIsUtf8Role).toBool();
    }
    if (typeCell)
        copy.type = typeCell->data(Qt::UserRole).toString();
    copy.size = sizeCell ? sizeCell->data(Qt::UserRole).toULongLong() : 0;
    copy.modified = modifiedCell ? modifiedCell->text() : QStringLiteral("(unknown)");
    return copy;
}

// Returns an empty list without a table, which the download handler treats like an empty
// selection.
QList<SftpBrowserTab::RemoteRowCopy> SftpBrowserTab::copySelectedRemoteRows() const
{
    QList<RemoteRowCopy> copies;
    if (!remoteTable || !remoteTable->selectionModel())
        return copies;
    for (const QModelIndex &index : remoteTable->selectionModel()->selectedRows())
        copies.append(remoteRowCopy(index.row()));
    return copies;
}

bool SftpBrowserTab::remoteNameUsable(const QString &folder, const QString &name, bool nameIsUtf8) const
{
    if (nameIsUtf8)
        return true;
    DiagnosticLog::warning(QStringLiteral("SFTP browser refused remote name that is not valid UTF-8: session=")
                           % quotedLogValue(sessionName) % QStringLiteral(", folder=") % quotedLogValue(folder)
                           % QStringLiteral(", name=") % quotedLogValue(name));
    return false;
}

int SftpBrowserTab::dropUnaddressableRows(QList<RemoteRowCopy> &rows, QueueControlsLock *lock)
{
    QStringList lines;
    for (auto it = rows.begin(); it != rows.end();) {
        if (!it->complete || remoteNameUsable(it->folder, it->name, it->nameIsUtf8)) {
            ++it;
            continue;
        }
        lines << QStringLiteral("Remote name is not valid UTF-8; Korvex cannot address it safely: ") % it->name;
        it = rows.erase(it);
    }
    if (lines.isEmpty())
        return 0;
    const int refused = int(lines.size());
    if (refused > 10) {
        lines.erase(lines.begin() + 10, lines.end());
        lines << QStringLiteral("- ...");
    }
    if (lock)
        lock->engage();
    plainWarning(this, QStringLiteral("Remote name not valid UTF-8 — Korvex"), lines.join(QLatin1Char('\n')));
    return refused;
}

QList<QWidget *> SftpBrowserTab::queueLockWidgets() const
{
    return { startQueueButton, retrySelectedButton, removeSelectedButton, clearFinishedButton, localGoButton,
             localUpButton,    localRefreshButton,  localPathEdit,        remoteGoButton,      remoteUpButton,
             remoteRefreshButton, remotePathEdit,   deleteLocalButton,    queueUploadButton,   downloadNowButton,
             queueDownloadButton, deleteRemoteButton, localTree,          remoteTable,         queueTable };
}

SftpBrowserTab::QueueControlsLock::QueueControlsLock(SftpBrowserTab *tab)
    : tab(tab)
{
}

// Puts back each widget's recorded state instead of enabling everything, so a button that was
// disabled before stays disabled.
SftpBrowserTab::QueueControlsLock::~QueueControlsLock()
{
    for (int i = 0; i < widgets.size(); ++i) {
        if (widgets.at(i))
            widgets.at(i)->setEnabled(states.at(i));
    }
}

void SftpBrowserTab::QueueControlsLock::engage()
{
    // A second pass would record the widgets as disabled, and the destructor would then leave them
    // that way.
    if (engaged)
        return;
    engaged = true;
    for (QWidget *widget : tab->queueLockWidgets()) {
        // Null widgets are stored too, so widgets and states keep matching positions.
        widgets.append(widget);
        // The state must be read before the widget is disabled below.
        states.append(widget && widget->isEnabled());
        if (widget)
            widget->setEnabled(false);
    }
}
