// The queue run: every pending item in order, one at a time, on the GUI
// thread; folder creations and deletions are carried out here, transfers in
// sftpbrowsertabtransfer.cpp.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/sftplogvalue.h"
#include "ssh/localfolderhandle.h"
#include "ssh/sftpdeleteresult.h"
#include "ssh/sftpmkdirresult.h"
#include "widgets/plainmessagebox.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Needed because events are processed during a run: without the lock, clicks could change the
// queue or the folders under the loop. Unlocking sets no text, since startTransferQueue writes the
// closing message itself.
void SftpBrowserTab::setQueueRunningLock(bool running)
{
    for (QWidget *widget : queueLockWidgets()) {
        if (widget)
            widget->setEnabled(!running);
    }
    if (running && queueStatusLabel)
        queueStatusLabel->setText(
            QStringLiteral("Queue: running ... navigation and queue editing are locked until the current run finishes."));
}

// Stores the state, redraws that one row and processes events. Other handlers may run before it
// returns, so callers take copies of what they need from the item instead of holding a reference
// across this call.
void SftpBrowserTab::setQueueItemState(int index, const QString &status, const QString &message)
{
    if (index < 0 || index >= queue.size())
        return;
    queue[index].status = status;
    queue[index].message = message;
    updateQueueRow(index);
    // Skipped during a run, so the running message is not replaced at each change of state.
    if (queueStatusLabel && !queueRunning)
        queueStatusLabel->setText(QStringLiteral("Queue: ") % queueSummaryText());
    // The run occupies the GUI thread; without this the table would not repaint between items and
    // no click would be delivered.
    QCoreApplication::processEvents();
}

// Sets a final state and raises the matching counter of the run. It is to be called once per item,
// or the closing totals would count that item twice.
void SftpBrowserTab::finishQueueItem(int index, const QString &status, const QString &message, int &counter)
{
    setQueueItemState(index, status, message);
    ++counter;
}

// Walks the queue once from the top, hands each pending item to the method for its direction, then
// unlocks, refreshes both panels and reports. A failed item does not end the run; a declined
// delete or stopRequested does.
void SftpBrowserTab::startTransferQueue()
{
    // Events are processed during a run, so a second start can arrive while the first is still on
    // the stack.
    if (queueRunning)
        return;
    // Stays set through the closing message box too and returns to its earlier value on every way
    // out.
    QScopedValueRollback<bool> onStack(queueHandlerActive, true);
    int pending = 0;
    for (const TransferQueueItem &item : queue) {
        if (item.status == QLatin1String("Pending"))
            ++pending;
    }
    // Checked before the lock is set, so this way out has nothing to undo.
    if (pending == 0) {
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP transfer queue start ignored: session="))
                            % QStringLiteral(", reason=no pending items"));
        if (queueStatusLabel)
            queueStatusLabel->setText(
                QStringLiteral("Queue: no pending items. Use Retry selected or add new files before starting."));
        plainInformation(this, QStringLiteral("No pending queue items — Korvex"),
                         QStringLiteral("There are no pending transfer items in the queue.\n\nAdd files to the queue "
                                        "or use Retry selected on finished/skipped/cancelled items first."));
        return;
    }
    // Set before the first item changes state, because setQueueItemState and refreshQueueTable
    // look at it to decide whether they may write the status label.
    queueRunning = true;
    setQueueRunningLock(true);
    DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP transfer queue started: session="))
                        % queueLogField(QStringLiteral("pending"), QString::number(pending))
                        % queueLogField(QStringLiteral("totalItems"), QString::number(queue.size())));
    QueueRunState state;

    // Both stop flags are looked at between items, so the current item's method returns first. The
    // size is read again on each pass because events processed on the way may run code that
    // changes the queue.
    for (int index = 0; index < queue.size() && !state.stopRun && !stopRequested; ++index) {
        if (queue.at(index).status != QLatin1String("Pending"))
            continue;
        // Marked before the work starts, so the row already shows Running while a blocking call is
        // under way.
        setQueueItemState(index, QStringLiteral("Running"), QStringLiteral("Checking target"));
        // A copy, taken after the change to Running; direction below refers to this copy and stays
        // valid whatever happens to the list.
        const TransferQueueItem item = queue.at(index);
        // The logged index counts from 1, while the queue counts from 0.
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue item started: session="))
                            % queueLogField(QStringLiteral("index"), QString::number(index + 1))
                            % queueLogField(QStringLiteral("direction"), singleLineLogText(item.direction))
                            % queueLogField(QStringLiteral("name"), quotedLogValue(item.name))
                            % queueLogField(QStringLiteral("source"), quotedLogValue(item.source))
                            % queueLogField(QStringLiteral("target"), quotedLogValue(item.target))
                            % queueLogField(QStringLiteral("sizeBytes"), QString::number(item.sizeBytes)));
        const QString &direction = item.direction;
        // Tested before the direction, so an item left by a failed scan is not carried out
        // whatever its direction says. The directions are compared exactly, including letter case;
        // one that matches none of them fails its item and the loop goes on.
        if (item.scanFailure)
            finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Folder scan failed; queue the folder again"),
                            state.failedCount);
        else if (direction == QLatin1String("Create local dir"))
            runCreateLocalDir(index, state);
        else if (direction == QLatin1String("Create remote dir"))
            runCreateRemoteDir(index, state);
        else if (direction == QLatin1String("Delete local file") || direction == QLatin1String("Delete local dir"))
            runLocalDelete(index, state);
        else if (direction == QLatin1String("Delete remote file") || direction == QLatin1String("Delete remote dir"))
            runRemoteDelete(index, state);
        else if (direction == QLatin1String("Download"))
            runDownloadItem(index, state);
        else if (direction == QLatin1String("Upload"))
            runUploadItem(index, state);
        else
            finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Unknown transfer direction"),
                            state.failedCount);
    }

    transferActive = false;
    // Cleared before the refreshes below, as refreshQueueTable leaves the label alone while a run
    // is marked active.
    queueRunning = false;
    setQueueRunningLock(false);
    refreshQueueTable();
    refreshLocalPanel();
    refreshRemoteDirectory();
    // Written after the refreshes, which may have put the summary there. A declined delete takes
    // precedence over the totals. The first four numbers cover this run only, the summary the
    // whole queue: with 3 items done earlier and 2 now, the text says done 2 and then, in the
    // summary, done 5.
    if (queueStatusLabel)
        queueStatusLabel->setText(!state.declinedDeleteNotice.isEmpty()
                                      ? state.declinedDeleteNotice
                                      : QStringLiteral("Queue finished: done %1, failed %2, cancelled %3, skipped %4. %5")
                                            .arg(state.doneCount)
                                            .arg(state.failedCount)
                                            .arg(state.cancelledCount)
                                            .arg(state.skippedCount)
                                            .arg(queueSummaryText()));
    DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP transfer queue finished: session="))
                        % queueLogField(QStringLiteral("done"), QString::number(state.doneCount))
                        % queueLogField(QStringLiteral("failed"), QString::number(state.failedCount))
                        % queueLogField(QStringLiteral("cancelled"), QString::number(state.cancelledCount))
                        % queueLogField(QStringLiteral("skipped"), QString::number(state.skippedCount))
                        % queueLogField(QStringLiteral("totalItems"), QString::number(queue.size())));
    // Opened last, when the widgets are unlocked and the result is logged, since it holds this
    // method until the user closes it.
    plainInformation(this, QStringLiteral("Transfer queue finished — Korvex"),
                     QStringLiteral("Transfer queue finished.\n\nDone: %1\nFailed: %2\nCancelled: %3\nSkipped: "
                                    "%4\n\nLocal and remote panels were refreshed after the queue run.")
                         .arg(state.doneCount)
                         .arg(state.failedCount)
                         .arg(state.cancelledCount)
                         .arg(state.skippedCount));
}

void SftpBrowserTab::runCreateLocalDir(int index, QueueRunState &state)
{
    const TransferQueueItem item = queue.at(index);
    const QString target = item.target;
    // Made folder by folder through handles from the chosen folder down: that
    // walk is the look for links, so one swapped in since queueing is refused,
    // never followed.
    LocalFolderHandle folder;
    const LocalFolderHandle::Walk walk = folder.open(chosenLocalFolder(item), target, true);
    if (walk.outcome == LocalFolderHandle::Outcome::Opened) {
        const bool existed = !walk.created;
        finishQueueItem(index, QStringLiteral("Done"),
                        existed ? QStringLiteral("Local folder already exists") : QStringLiteral("Local folder ready"),
                        state.doneCount);
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue create local dir completed: session="))
                            % queueLogField(QStringLiteral("target"), quotedLogValue(target))
                            % queueLogField(QStringLiteral("alreadyExisted"),
                                            existed ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (walk.outcome == LocalFolderHandle::Outcome::Link) {
        finishQueueItem(index, QStringLiteral("Failed"), refuseLocalLink(item, walk.linkPath(target)),
                        state.failedCount);
    } else if (walk.outcome == LocalFolderHandle::Outcome::NotFolder && walk.path == QDir::cleanPath(QFileInfo(target).absoluteFilePath())) {
        finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Local target exists and is not a folder: ") % target,
                        state.failedCount);
    } else {
        finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Could not create local folder: ") % target,
                        state.failedCount);
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue create local dir failed: session="))
                             % queueLogField(QStringLiteral("target"), quotedLogValue(target))
                             % queueLogField(QStringLiteral("error"), singleLineLogText(qt_error_string(walk.errorCode))));
    }
}

// Blocks until the server has answered. A folder that already exists counts as Done, just as on
// the local side, and only the message differs.
void SftpBrowserTab::runCreateRemoteDir(int index, QueueRunState &state)
{
    const QString target = queue.at(index).target;
    const SftpMkdirResult result =
        sftpMakeDirectory(host, port, username, usePrivateKey, secret, approvedHostKey, target);
    if (result.ok) {
        finishQueueItem(index, QStringLiteral("Done"),
                        result.alreadyExists ? QStringLiteral("Remote folder already exists")
                                             : QStringLiteral("Remote folder created"),
                        state.doneCount);
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue create remote dir completed: session="))
                            % queueLogField(QStringLiteral("target"), quotedLogValue(target))
                            % queueLogField(QStringLiteral("alreadyExisted"),
                                            result.alreadyExists ? QStringLiteral("true") : QStringLiteral("false")));
    } else {
        // The row gets both texts joined in one message, while the log keeps them as separate
        // fields.
        finishQueueItem(index, QStringLiteral("Failed"), result.message % QStringLiteral(" — ") % result.error,
                        state.failedCount);
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue create remote dir failed: session="))
                             % queueLogField(QStringLiteral("target"), quotedLogValue(target))
                             % queueLogField(QStringLiteral("message"), singleLineLogText(result.message))
                             % queueLogField(QStringLiteral("error"), singleLineLogText(result.error)));
    }
}

// Common gate for both delete methods. The caller has already asked the user and passes the answer
// in confirmed; true means the delete may go ahead. After a refusal the item is in none of the
// run's counts. side is used inside sentences and sideTitle at their start.
bool SftpBrowserTab::startDeleteItem(int index, bool confirmed, const QString &side, const QString &sideTitle,
                                     QueueRunState &state)
{
    const TransferQueueItem &item = queue.at(index);
    // Put together before any change of state, because setQueueItemState processes events and item
    // is only a reference into the queue.
    const QString fields = queueLogField(QStringLiteral("target"), quotedLogValue(item.target))
                           % queueLogField(QStringLiteral("direction"), singleLineLogText(item.direction));
    if (!confirmed) {
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue ") % side
                                            % QStringLiteral(" delete cancelled before item execution: session="))
                               % fields);
        // The run had set the item to Running; back at Pending, it is picked up again by the next
        // start.
        setQueueItemState(index, QStringLiteral("Pending"),
                          sideTitle % QStringLiteral(" delete not confirmed; queue stopped before this item"));
        // Built after the item is Pending again, because queueSummaryText counts by status and
        // would otherwise still report it as running.
        state.declinedDeleteNotice = QStringLiteral("Queue: stopped before ") % side
                                     % QStringLiteral(" delete item because it was not confirmed. ") % queueSummaryText();
        // Written directly, since setQueueItemState leaves the label alone during a run.
        // startTransferQueue shows the same notice again after its refreshes.
        if (queueStatusLabel)
            queueStatusLabel->setText(state.declinedDeleteNotice);
        // Ends the loop before the next item, so the pending items after this one stay pending.
        state.stopRun = true;
        return false;
    }
    // The status is Running already; this replaces the "Checking target" message.
    setQueueItemState(index, QStringLiteral("Running"), QStringLiteral("Deleting ") % side % QStringLiteral(" item"));
    // Deletions are logged as warnings even when they go well, so they stand out from transfers.
    DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue ") % side % QStringLiteral(" delete started: session="))
                           % fields);
    return true;
}

void SftpBrowserTab::runLocalDelete(int index, QueueRunState &state)
{
    const TransferQueueItem item = queue.at(index);
    const bool dirItem = item.direction == QLatin1String("Delete local dir");
    const QString targetField = queueLogField(QStringLiteral("target"), quotedLogValue(item.target));
    if (!startDeleteItem(index, confirmLocalDeleteRun(dirItem ? 0 : 1, dirItem ? 1 : 0), QStringLiteral("local"),
                         QStringLiteral("Local"), state))
        return;
    // Removed through a handle of the folder that holds it, walked from the
    // chosen folder: a folder on the way swapped for a link is not followed.
    const QFileInfo info(item.target);
    LocalFolderHandle folder;
    const LocalFolderHandle::Walk walk = folder.open(chosenLocalFolder(item), info.absolutePath());
    if (walk.outcome == LocalFolderHandle::Outcome::Link) {
        finishQueueItem(index, QStringLiteral("Failed"), refuseLocalLink(item, walk.linkPath(item.target)),
                        state.failedCount);
        return;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat status;
    // A link whose target is gone still has to be removed.
    const bool missing = walk.outcome == LocalFolderHandle::Outcome::Missing
                         || walk.outcome == LocalFolderHandle::Outcome::NotFolder
                         || (folder.isOpen() && ::fstatat(folder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
                             && errno == ENOENT);
    if (missing) {
        finishQueueItem(index, QStringLiteral("Done"), QStringLiteral("Local item already missing"), state.doneCount);
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue local delete skipped missing item: session="))
                               % targetField);
        refreshLocalPanel();
        return;
    }
    const bool removed = folder.isOpen() && ::unlinkat(folder.fd(), name.constData(), dirItem ? AT_REMOVEDIR : 0) == 0;
    const QString failure =
        dirItem ? QStringLiteral("Could not delete local empty folder. It may be non-empty or permission denied.")
                : QStringLiteral("Could not delete local file. Permission denied or file is in use.");
    if (removed) {
        finishQueueItem(index, QStringLiteral("Done"),
                        dirItem ? QStringLiteral("Deleted local empty folder") : QStringLiteral("Deleted local file"),
                        state.doneCount);
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue local delete completed: session="))
                               % targetField
                               % queueLogField(QStringLiteral("directory"),
                                               dirItem ? QStringLiteral("true") : QStringLiteral("false")));
        refreshLocalPanel();
    } else {
        finishQueueItem(index, QStringLiteral("Failed"), failure, state.failedCount);
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue local delete failed: session=")) % targetField
                             % queueLogField(QStringLiteral("message"), singleLineLogText(failure)));
    }
}

// Follows the same steps as runLocalDelete but makes no check of its own for a missing target;
// what sftpDeleteRemotePath returns decides the outcome.
void SftpBrowserTab::runRemoteDelete(int index, QueueRunState &state)
{
    const TransferQueueItem item = queue.at(index);
    // Only shapes the question to the user; the sftpDeleteRemotePath call is given the path but
    // not this value.
    const bool dirItem = item.direction == QLatin1String("Delete remote dir");
    const QString targetField = queueLogField(QStringLiteral("target"), quotedLogValue(item.target));
    if (!startDeleteItem(index, confirmRemoteDeleteRun(dirItem ? 0 : 1, dirItem ? 1 : 0), QStringLiteral("remote"),
                         QStringLiteral("Remote"), state))
        return;
    const SftpDeleteResult result =
        sftpDeleteRemotePath(host, port, username, usePrivateKey, secret, approvedHostKey, item.target);
    // The message follows what the result says was deleted, not the direction stored in the item.
    if (result.ok) {
        finishQueueItem(index, QStringLiteral("Done"),
                        result.isDirectory ? QStringLiteral("Deleted remote empty folder")
                                           : QStringLiteral("Deleted remote file"),
                        state.doneCount);
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue remote delete completed: session="))
                               % targetField
                               % queueLogField(QStringLiteral("directory"),
                                               result.isDirectory ? QStringLiteral("true") : QStringLiteral("false")));
        // Lists the remote folder again after each successful delete; startTransferQueue does so
        // once more at the end of the run.
        refreshRemoteDirectory();
    } else {
        finishQueueItem(index, QStringLiteral("Failed"), result.message % QStringLiteral(" — ") % result.error,
                        state.failedCount);
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue remote delete failed: session=")) % targetField
                             % queueLogField(QStringLiteral("message"), singleLineLogText(result.message))
                             % queueLogField(QStringLiteral("error"), singleLineLogText(result.error)));
    }
}
