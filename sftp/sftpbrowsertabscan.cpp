// Queueing uploads and downloads from the panels' selections, with the
// recursive folder scans behind them.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/localtargetpath.h"
#include "sftp/sftplogvalue.h"
#include "sftp/transfertext.h"
#include "ssh/sftplistingresult.h"
#include "widgets/plainmessagebox.h"
#include "widgets/waitcursorguard.h"

#include <QLabel>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <QTreeView>

namespace {

// The limit is compared with folder files plus folder dirs of the whole press, so several selected
// folders share one allowance. Files selected directly do not count towards it.
constexpr int kFolderItemLimit = 5000;
// The selected folder is depth 0 and the test is "greater than", so depths 0 to 64 are listed and
// a folder at depth 65 ends the scan. This also bounds the recursion.
constexpr int kRemoteDepthLimit = 64;
// The warning is inclusive: 250 folder items add it to the summary, 249 do not. It only adds text
// and blocks nothing.
constexpr int kLargeQueueWarning = 250;

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Counters of one "Queue upload" or "Queue download" press.
struct SftpBrowserTab::QueueingCounts
{
    int directFiles = 0;
    int folderFiles = 0;
    int folderDirs = 0;
    int skipped = 0;
    // Entries of the scanned folders left out because their names are not
    // valid UTF-8 (with anything below them), as listed.
    QStringList notUtf8Names;
    // Set once a scan returns false and not cleared by a later folder that completes.
    bool scanIssue = false;
};

// Leaves the check and the building of the path to localTargetPath, and logs the folder and name
// when it refuses. Callers must not use path after false; they count the entry as skipped and go
// on with the next one.
bool SftpBrowserTab::localTargetForRemoteName(const QString &localFolder, const QString &remoteFolder,
                                              const QString &name, QString *path) const
{
    if (localTargetPath(localFolder, name, currentLocalPathPlatform(), path))
        return true;
    DiagnosticLog::warning(QStringLiteral("SFTP queue skipped unsafe remote name: session=")
                           % quotedLogValue(sessionName) % QStringLiteral(", folder=") % quotedLogValue(remoteFolder)
                           % QStringLiteral(", name=") % quotedLogValue(name));
    return false;
}

// Asked once for each selected folder, before its scan; subfolders found by the scan are not asked
// about again. The answer is logged either way, and a "no" leaves the queue unchanged.
bool SftpBrowserTab::confirmFolderQueue(const QString &title, const QString &source, const QString &target)
{
    // The three values go into one arg() call, which replaces all markers in a single pass. With
    // chained calls, a folder whose name contains "%2" would have that part replaced by the next
    // value.
    const QString text =
        QStringLiteral(
            "Queue folder recursively?\n\nSource:\n%1\n\nTarget:\n%2\n\nThis may add many files to the transfer "
            "queue. Korvex will scan the folder first, expand supported files/folders into normal queue items, "
            "then wait for you to click Start queue.\n\nSafety rules in this checkpoint:\n- symlinks and special "
            "files are skipped\n- folder permissions and timestamps are not preserved\n- resume, sync, mirror, and "
            "parallel transfer are not implemented\n- safety limit: up to %3 scanned folder queue items")
            .arg(source, target, QString::number(kFolderItemLimit));
    const bool accepted = plainQuestionYes(this, QMessageBox::Question, title, text);
    DiagnosticLog::info(QStringLiteral("SFTP folder queue confirmation: session=") % quotedLogValue(sessionName)
                        % QStringLiteral(", accepted=") % flagText(accepted) % QStringLiteral(", source=")
                        % quotedLogValue(source) % QStringLiteral(", target=") % quotedLogValue(target));
    return accepted;
}

void SftpBrowserTab::reportQueueing(const QString &direction, const QueueingCounts &counts)
{
    refreshQueueTable();
    if (queueStatusLabel)
        queueStatusLabel->setText(QStringLiteral("Queue: added %1 direct %2 file item(s), %3 folder file item(s), %4 "
                                                 "folder item(s), skipped %5 unsupported/cancelled item(s). %6")
                                      .arg(counts.directFiles)
                                      .arg(direction)
                                      .arg(counts.folderFiles)
                                      .arg(counts.folderDirs)
                                      .arg(counts.skipped)
                                      .arg(queueSummaryText()));
    DiagnosticLog::info(QStringLiteral("SFTP queue ") % direction % QStringLiteral(" selection processed: session=")
                        % quotedLogValue(sessionName) % QStringLiteral(", directFiles=")
                        % QString::number(counts.directFiles) % QStringLiteral(", folderFiles=")
                        % QString::number(counts.folderFiles) % QStringLiteral(", folderDirs=")
                        % QString::number(counts.folderDirs) % QStringLiteral(", skipped=")
                        % QString::number(counts.skipped) % QStringLiteral(", scanIssue=") % flagText(counts.scanIssue));
    if (stopRequested)
        return; // the tab is closing
    const int folderItems = counts.folderFiles + counts.folderDirs;
    if (folderItems == 0 && counts.skipped == 0 && !counts.scanIssue)
        return;
    QStringList lines{ QStringLiteral("Folder queue scan complete."),
                       QString(),
                       QStringLiteral("Direction: ") % direction,
                       QStringLiteral("Direct file item(s): %1").arg(counts.directFiles),
                       QStringLiteral("Folder file item(s): %1").arg(counts.folderFiles),
                       QStringLiteral("Folder create item(s): %1").arg(counts.folderDirs),
                       QStringLiteral("Skipped/unsupported/cancelled item(s): %1").arg(counts.skipped) };
    if (!counts.notUtf8Names.isEmpty())
        lines << QStringLiteral("Remote name(s) not valid UTF-8, skipped with anything below them: %1")
                         .arg(counts.notUtf8Names.size())
                     + dialogListBlock(counts.notUtf8Names);
    if (folderItems >= kLargeQueueWarning)
        lines << QString() << QStringLiteral("Large folder queue warning: review the queue before starting.");
    if (counts.scanIssue)
        lines << QString()
              << QStringLiteral("One or more folder scans stopped early because of a permission/listing error, depth "
                                "limit, or safety item limit.");
    lines << QString() << QStringLiteral("The queue was not started automatically. Review it, then click Start queue.");
    plainInformation(this, QStringLiteral("Folder queue summary — Korvex"), lines.join(QLatin1Char('\n')));
}

// Copies the selection, then takes it row by row: files become queue items at once, while folders
// are confirmed and then expanded by scanLocalFolderForUpload. Nothing is transferred here. A stop
// leaves the loop but still goes through reportQueueing, and what was queued before it stays.
void SftpBrowserTab::queueUploadSelection()
{
    if (!localTree || !localTree->selectionModel() || !localModel)
        return;
    // Busy from here: confirmations and scans let events run.
    QScopedValueRollback<bool> scanning(folderScanActive, true);
    // selectedRows(0) gives one index per selected row, not one per cell, so a file is not queued
    // once for every column.
    const QModelIndexList rows = localTree->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        plainInformation(this, QStringLiteral("No local items selected — Korvex"),
                         QStringLiteral("Select one or more local files or folders first, then click Queue upload."));
        return;
    }
    // Copied first: the confirmations and scans let events run.
    QList<QFileInfo> selected;
    // Runs parallel to selected. An invalid index still adds an empty QFileInfo, so position i
    // means the same row in both lists, and the loop can count it as skipped.
    QList<bool> valid;
    for (const QModelIndex &index : rows) {
        valid.append(index.isValid());
        selected.append(index.isValid() ? QFileInfo(localModel->filePath(index)) : QFileInfo());
    }
    // Taken once, so a change of the remote folder while a question is open cannot send later
    // items of this press elsewhere.
    const QString remoteFolder = remotePath;

    // Creating the lock disables nothing; that happens at engage(), before the first folder
    // question. A press with only files therefore leaves the controls alone, and each way out
    // restores them.
    QueueControlsLock lock(this);
    QueueingCounts counts;
    for (int i = 0; i < selected.size(); ++i) {
        if (stopRequested)
            break;
        const QFileInfo &fi = selected.at(i);
        // Links must be sorted out before the next two tests, because isDir() and isFile() follow
        // a link and would report its target. A link to a folder would otherwise be scanned as
        // that folder.
        if (!valid.at(i) || !fi.exists() || fi.isSymLink()) {
            ++counts.skipped;
        } else if (fi.isDir()) {
            const QString target = joinRemotePath(remoteFolder, fi.fileName());
            // Called for every folder, but only the first call has an effect.
            lock.engage();
            if (!confirmFolderQueue(QStringLiteral("Queue local folder upload? — Korvex"), fi.absoluteFilePath(),
                                    target)) {
                // Declining drops only this folder; the remaining rows are still handled.
                ++counts.skipped;
                continue;
            }
            bool complete = false;
            {
                // The inner block ends the wait cursor before events run and before the next
                // question or summary appears.
                WaitCursorGuard cursor;
                complete = scanLocalFolderForUpload(fi.absoluteFilePath(), target, counts.folderFiles,
                                                    counts.folderDirs, counts.skipped);
            }
            // The local scan processes no events itself, so a close requested meanwhile is
            // delivered here and seen by the test at the top of the loop.
            QCoreApplication::processEvents();
            // Items queued before the scan stopped are kept; the flag only makes the summary say
            // that the folder is not fully covered.
            if (!complete)
                counts.scanIssue = true;
        } else if (fi.isFile()) {
            // Size and time are those at the moment of queueing. runUploadItem later shows these
            // stored values in its overwrite question instead of reading the file again.
            TransferQueueItem item;
            item.direction = QStringLiteral("Upload");
            item.name = fi.fileName();
            item.source = fi.absoluteFilePath();
            item.target = joinRemotePath(remoteFolder, fi.fileName());
            item.sizeBytes = quint64(fi.size());
            item.modified = fileModifiedText(fi);
            item.message = QStringLiteral("Queued for upload");
            queue.append(item);
            ++counts.directFiles;
        } else {
            // Exists but is neither file nor folder, such as a pipe or a device.
            ++counts.skipped;
        }
    }
    reportQueueing(QStringLiteral("upload"), counts);
}

void SftpBrowserTab::queueDownloadSelection()
{
    if (!remoteTable || !remoteTable->selectionModel())
        return;
    // Busy from here: confirmations and scans let events run.
    QScopedValueRollback<bool> scanning(folderScanActive, true);
    QList<RemoteRowCopy> rows = copySelectedRemoteRows();
    if (rows.isEmpty()) {
        plainInformation(this, QStringLiteral("No remote items selected — Korvex"),
                         QStringLiteral("Select one or more remote files or folders first, then click Queue download."));
        return;
    }
    QueueControlsLock lock(this);
    const int refused = dropUnaddressableRows(rows, &lock);
    if (rows.isEmpty())
        return;
    const QString localFolder = localPath;
    const QFileInfo localInfo(localFolder);
    if (!localInfo.exists() || !localInfo.isDir()) {
        plainWarning(this, QStringLiteral("Local destination unavailable — Korvex"),
                     QStringLiteral("The current local destination is not a valid folder:\n%1").arg(localFolder));
        return;
    }

    QueueingCounts counts;
    counts.skipped = refused;
    const int firstNewItem = queue.size();
    for (const RemoteRowCopy &row : rows) {
        if (stopRequested)
            break;
        if (!row.complete || row.name.trimmed().isEmpty() || row.name == QLatin1String(".")
            || row.name == QLatin1String("..")) {
            ++counts.skipped;
            continue;
        }
        QString local;
        if (isDirectoryType(row.type)) {
            if (!localTargetForRemoteName(localFolder, row.folder, row.name, &local)) {
                ++counts.skipped;
                continue;
            }
            const QString remote = joinRemotePath(row.folder, row.name);
            lock.engage();
            if (!confirmFolderQueue(QStringLiteral("Queue remote folder download? — Korvex"), remote, local)) {
                ++counts.skipped;
                continue;
            }
            bool complete = false;
            {
                WaitCursorGuard cursor;
                complete = scanRemoteFolderForDownload(remote, local, counts.folderFiles, counts.folderDirs,
                                                       counts.skipped, counts.notUtf8Names, 0);
            }
            QCoreApplication::processEvents();
            if (!complete)
                counts.scanIssue = true;
        } else if (isFileOrSymlinkType(row.type)) {
            if (!localTargetForRemoteName(localFolder, row.folder, row.name, &local)) {
                ++counts.skipped;
                continue;
            }
            TransferQueueItem item;
            item.direction = QStringLiteral("Download");
            item.name = row.name;
            item.source = joinRemotePath(row.folder, row.name);
            item.target = local;
            item.sizeBytes = row.size;
            item.modified = row.modified;
            item.message = QStringLiteral("Queued for download");
            queue.append(item);
            ++counts.directFiles;
        } else {
            ++counts.skipped;
        }
    }
    // Each new item remembers the chosen folder, so the run can look for links
    // below it again; a link already there fails the item now.
    for (int i = firstNewItem; i < queue.size(); ++i) {
        TransferQueueItem &item = queue[i];
        item.localFolder = localFolder;
        if (item.status != QLatin1String("Pending"))
            continue;
        const QString refusal = localLinkRefusal(item);
        if (!refusal.isEmpty()) {
            item.status = QStringLiteral("Failed");
            item.message = refusal;
        }
    }
    reportQueueing(QStringLiteral("download"), counts);
}

// Queues the folder itself, then walks everything below it with one iterator instead of recursion.
// A folder is listed before its contents, so its create item stands ahead of the items that need
// it. False means the walk ended early; true means it reached the end, even if single entries were
// skipped.
bool SftpBrowserTab::scanLocalFolderForUpload(const QString &folder, const QString &remoteTarget, int &files,
                                              int &dirs, int &skipped)
{
    const QFileInfo fi(folder);
    // Tested again although the caller did so, because the folder may have been removed or
    // replaced while the confirmation was open.
    if (!fi.exists() || !fi.isDir() || fi.isSymLink()) {
        ++skipped;
        return false;
    }
    TransferQueueItem own;
    own.direction = QStringLiteral("Create remote dir");
    own.name = fi.fileName();
    own.source = fi.absoluteFilePath();
    own.target = remoteTarget;
    own.message = QStringLiteral("Queued to create remote folder");
    queue.append(own);
    // The folder's own create item uses up one place of the limit.
    ++dirs;

    const QDir root(fi.absoluteFilePath());
    // Hidden is needed to include dot files. Without FollowSymlinks the iterator does not enter
    // linked folders, so a link to a parent cannot make the walk endless.
    QDirIterator it(fi.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        // Tested before the entry is used. Starting from zero, a folder with 4999 usable entries
        // gives 4999 + 1 = 5000 items and completes; with 5000 entries the last one finds the sum
        // at 5000, counts one skipped and returns false.
        if (files + dirs >= kFolderItemLimit || stopRequested) {
            ++skipped;
            return false;
        }
        // Has to come before isDir() and isFile(), which would describe the link's target.
        if (entry.isSymLink()) {
            ++skipped;
            continue;
        }
        const QString rel = QDir::fromNativeSeparators(root.relativeFilePath(entry.absoluteFilePath()));
        const QString remote = joinRemotePath(remoteTarget, rel);
        TransferQueueItem item;
        if (entry.isDir()) {
            item.direction = QStringLiteral("Create remote dir");
            item.name = entry.fileName();
            item.message = QStringLiteral("Queued to create remote folder");
            ++dirs;
        } else if (entry.isFile()) {
            item.direction = QStringLiteral("Upload");
            // The relative path, not the bare file name, so files of the same name in different
            // subfolders can be told apart in the queue.
            item.name = rel;
            item.sizeBytes = quint64(entry.size());
            item.modified = fileModifiedText(entry);
            item.message = QStringLiteral("Queued by folder upload scan");
            ++files;
        } else {
            ++skipped;
            continue;
        }
        item.source = entry.absoluteFilePath();
        item.target = remote;
        queue.append(item);
    }
    return true;
}

bool SftpBrowserTab::scanRemoteFolderForDownload(const QString &remoteFolder, const QString &localTarget, int &files,
                                                 int &dirs, int &skipped, QStringList &notUtf8Names, int depth)
{
    // Every folder is a blocking listing of its own: a close asked for
    // meanwhile reaches the scan here, so it stops at its next folder.
    QCoreApplication::processEvents();
    if (depth > kRemoteDepthLimit || files + dirs >= kFolderItemLimit || stopRequested) {
        ++skipped;
        return false;
    }
    const QString target = QDir::cleanPath(localTarget);
    const QString folderName = QFileInfo(localTarget).fileName();
    TransferQueueItem own;
    own.direction = QStringLiteral("Create local dir");
    own.name = folderName.isEmpty() ? localTarget : folderName;
    own.source = remoteFolder;
    own.target = target;
    own.message = QStringLiteral("Queued to create local folder");
    queue.append(own);
    ++dirs;

    const SftpListingResult listing =
        sftpListDirectory(host, port, username, usePrivateKey, secret, approvedHostKey, remoteFolder);
    if (!listing.ok) {
        TransferQueueItem failed;
        failed.direction = QStringLiteral("Create local dir");
        failed.status = QStringLiteral("Failed");
        failed.name = QStringLiteral("Scan failed: ") % folderName;
        failed.source = remoteFolder;
        failed.target = target;
        failed.message = listing.message % QStringLiteral(" — ") % listing.error;
        failed.scanFailure = true;
        queue.append(failed);
        ++skipped;
        return false;
    }
    for (const SftpListingEntry &entry : listing.entries) {
        if (files + dirs >= kFolderItemLimit) {
            ++skipped;
            return false;
        }
        if (entry.name.trimmed().isEmpty() || entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
            continue;
        if (!remoteNameUsable(remoteFolder, entry.name, entry.nameIsUtf8)) {
            notUtf8Names << entry.name;
            ++skipped;
            continue;
        }
        QString childLocal;
        if (!localTargetForRemoteName(target, remoteFolder, entry.name, &childLocal)) {
            ++skipped;
            continue;
        }
        const QString childRemote = joinRemotePath(remoteFolder, entry.name);
        if (isDirectoryType(entry.type)) {
            if (!scanRemoteFolderForDownload(childRemote, childLocal, files, dirs, skipped, notUtf8Names, depth + 1))
                return false;
        } else if (entry.type.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
            TransferQueueItem item;
            item.direction = QStringLiteral("Download");
            item.name = entry.name;
            item.source = childRemote;
            item.target = childLocal;
            item.sizeBytes = entry.size;
            item.modified = entry.modified;
            item.message = QStringLiteral("Queued by folder download scan");
            queue.append(item);
            ++files;
        } else {
            ++skipped;
        }
    }
    return true;
}
