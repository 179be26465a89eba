// Queueing deletions from the panels' selections. Only files, symbolic links
// and empty folders are queued; each batch is confirmed here and each item
// again by the run.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/sftplogvalue.h"
#include "sftp/transfertext.h"
#include "widgets/plainmessagebox.h"

#include <QDir>
#include <QScopedValueRollback>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <QTreeView>

namespace {

bool isEmptyFolder(const QString &path)
{
    // Hidden and system entries are included, so a folder holding only ".git" is not empty, nor on
    // Unix is one holding only a socket. Without NoDotAndDotDot the "." and ".." entries would
    // make each folder look filled.
    return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

bool SftpBrowserTab::confirmLocalDeleteEnqueue(int files, int folders, int skipped)
{
    QStringList lines{ QStringLiteral("Add selected local item(s) to the delete queue?"), QString(),
                       QStringLiteral("Local files/symlinks: %1").arg(files),
                       QStringLiteral("Local empty folders: %1").arg(folders) };
    if (skipped >= 1)
        lines << QStringLiteral("Skipped unsupported/non-empty item(s): %1").arg(skipped);
    lines << QString() << QStringLiteral("Delete is destructive and happens on this computer. There is no Korvex recycle bin.")
          << QStringLiteral("This checkpoint supports regular files, symlinks, and empty folders only.")
          << QStringLiteral("Recursive non-empty folder delete is intentionally not implemented yet.") << QString()
          << QStringLiteral("The queue will ask again before running pending delete item(s). ");
    return confirmDelete(QStringLiteral("Queue local delete? — Korvex"), lines,
                         QStringLiteral("SFTP local delete enqueue confirmation: session="),
                         deleteCountFields(files, folders, skipped));
}

bool SftpBrowserTab::confirmRemoteDeleteEnqueue(int files, int folders, int skipped)
{
    QStringList lines{ QStringLiteral("Add selected remote item(s) to the delete queue?"), QString(),
                       QStringLiteral("Files/symlinks: %1").arg(files), QStringLiteral("Folders: %1").arg(folders) };
    if (skipped >= 1)
        lines << QStringLiteral("Skipped unsupported item(s): %1").arg(skipped);
    lines << QString() << QStringLiteral("Delete is destructive and happens on the remote server. There is no recycle bin.")
          << QStringLiteral("This checkpoint supports regular files, symlinks, and empty folders only.")
          << QStringLiteral("Recursive non-empty folder delete is intentionally not implemented yet.") << QString()
          << QStringLiteral("The queue will ask again before running pending delete item(s).");
    return confirmDelete(QStringLiteral("Queue remote delete? — Korvex"), lines,
                         QStringLiteral("SFTP remote delete enqueue confirmation: session="),
                         deleteCountFields(files, folders, skipped));
}

// Expects items that are already checked and confirmed, as it tests nothing itself. Each item gets
// its own log line, naming the target path.
void SftpBrowserTab::appendDeleteItems(const QList<TransferQueueItem> &items, const QString &logLead)
{
    for (const TransferQueueItem &item : items) {
        queue.append(item);
        DiagnosticLog::warning(queueLogLead(logLead) % queueLogField(QStringLiteral("path"), quotedLogValue(item.target))
                               % queueLogField(QStringLiteral("direction"), singleLineLogText(item.direction)));
    }
    // The table is rebuilt once after the loop, not for each item.
    refreshQueueTable();
}

void SftpBrowserTab::logDeleteEnqueueCancelled(const QString &logLead, int files, int folders, int skipped)
{
    DiagnosticLog::warning(queueLogLead(logLead) % deleteCountFields(files, folders, skipped));
}

void SftpBrowserTab::queueLocalDeleteSelection()
{
    QScopedValueRollback<bool> onStack(queueHandlerActive, true);
    if (!localTree || !localTree->selectionModel() || !localModel)
        return;
    const QModelIndexList rows = localTree->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        plainInformation(this, QStringLiteral("No local items selected — Korvex"),
                         QStringLiteral("Select one or more local files or empty folders first, then click Delete local."));
        return;
    }
    int files = 0, folders = 0, skipped = 0;
    QList<TransferQueueItem> items;
    for (const QModelIndex &index : rows) {
        const QFileInfo fi = index.isValid() ? QFileInfo(localModel->filePath(index)) : QFileInfo();
        // A link whose target is gone is still an entry that can be deleted.
        if (!index.isValid() || (!fi.exists() && !fi.isSymLink())) {
            ++skipped;
            continue;
        }
        const bool folder = fi.isDir() && !fi.isSymLink();
        const bool fileLike = fi.isFile() || fi.isSymLink();
        if ((folder && !isEmptyFolder(fi.absoluteFilePath())) || (!folder && !fileLike)) {
            ++skipped;
            continue;
        }
        TransferQueueItem item;
        item.direction = folder ? QStringLiteral("Delete local dir") : QStringLiteral("Delete local file");
        item.name = fi.fileName().isEmpty() ? fi.absoluteFilePath() : fi.fileName();
        item.source = fi.absoluteFilePath();
        item.target = fi.absoluteFilePath();
        item.localFolder = localPath;
        item.sizeBytes = fileLike ? quint64(fi.size()) : 0;
        item.modified = fileModifiedText(fi);
        item.message = folder ? QStringLiteral("Queued to delete local empty folder")
                              : QStringLiteral("Queued to delete local file");
        ++(folder ? folders : files);
        items.append(item);
    }
    if (items.isEmpty()) {
        plainInformation(this, QStringLiteral("Nothing queued for local delete — Korvex"),
                         QStringLiteral("No supported local delete items were selected. Regular files, symlinks, and "
                                        "empty folders are supported in this checkpoint. Recursive non-empty folder "
                                        "delete is intentionally not implemented."));
        return;
    }
    if (!confirmLocalDeleteEnqueue(files, folders, skipped)) {
        logDeleteEnqueueCancelled(QStringLiteral("SFTP local delete queue cancelled before enqueue: session="), files,
                                  folders, skipped);
        return;
    }
    appendDeleteItems(items, QStringLiteral("SFTP local delete queued: session="));
    if (queueStatusLabel)
        queueStatusLabel->setText(QStringLiteral("Queue: added %1 local delete file item(s), %2 local delete "
                                                 "empty-folder item(s), skipped %3 unsupported/non-empty item(s). %4")
                                      .arg(files)
                                      .arg(folders)
                                      .arg(skipped)
                                      .arg(queueSummaryText()));
}

void SftpBrowserTab::queueRemoteDeleteSelection()
{
    QScopedValueRollback<bool> onStack(queueHandlerActive, true);
    if (!remoteTable || !remoteTable->selectionModel())
        return;
    QList<RemoteRowCopy> rows = copySelectedRemoteRows();
    if (rows.isEmpty()) {
        plainInformation(this, QStringLiteral("No remote items selected — Korvex"),
                         QStringLiteral("Select one or more remote files or empty folders first, then click Delete "
                                        "remote."));
        return;
    }
    int files = 0, folders = 0;
    int skipped = dropUnaddressableRows(rows);
    if (rows.isEmpty())
        return;
    QList<TransferQueueItem> items;
    for (const RemoteRowCopy &row : rows) {
        const bool directory = isDirectoryType(row.type);
        const bool supported = directory || isFileOrSymlinkType(row.type);
        if (!row.complete || row.name.trimmed().isEmpty() || row.name == QLatin1String(".")
            || row.name == QLatin1String("..") || !supported) {
            ++skipped;
            continue;
        }
        TransferQueueItem item;
        item.direction = directory ? QStringLiteral("Delete remote dir") : QStringLiteral("Delete remote file");
        item.name = row.name;
        item.source = joinRemotePath(row.folder, row.name);
        item.target = item.source;
        item.sizeBytes = row.size;
        item.modified = row.modified;
        item.message = directory ? QStringLiteral("Queued to delete remote empty folder")
                                 : QStringLiteral("Queued to delete remote file");
        ++(directory ? folders : files);
        items.append(item);
    }
    if (items.isEmpty()) {
        plainInformation(this, QStringLiteral("Nothing queued for delete — Korvex"),
                         QStringLiteral("No supported remote delete items were selected. Regular files, symlinks, and "
                                        "empty folders are supported in this checkpoint. Recursive non-empty folder "
                                        "delete is not implemented."));
        return;
    }
    if (!confirmRemoteDeleteEnqueue(files, folders, skipped)) {
        logDeleteEnqueueCancelled(QStringLiteral("SFTP remote delete queue cancelled before enqueue: session="), files,
                                  folders, skipped);
        return;
    }
    appendDeleteItems(items, QStringLiteral("SFTP remote delete queued: session="));
    if (queueStatusLabel)
        queueStatusLabel->setText(QStringLiteral("Queue: added %1 remote delete file item(s), %2 remote delete "
                                                 "empty-folder item(s), skipped %3 unsupported item(s). %4")
                                      .arg(files)
                                      .arg(folders)
                                      .arg(skipped)
                                      .arg(queueSummaryText()));
}
