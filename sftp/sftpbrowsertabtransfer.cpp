// The queue run's download and upload items: the local checks, the overwrite
// decision, the transfer inside its progress dialog, and the outcome.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/localtargetpath.h"
#include "sftp/queuedecisiontext.h"
#include "sftp/sftplogvalue.h"
#include "sftp/transfertext.h"
#include "ssh/sftpdownloadresult.h"
#include "ssh/sftpuploadresult.h"
#include "widgets/plainmessagebox.h"

#include <QLabel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

#include <memory>

// The stack state of one transfer call and its progress dialog.
struct SftpBrowserTab::TransferFrame
{
    QElapsedTimer timer;
    // Handed to the progress callback by address, as are cancelled and timer, so the frame must
    // stay in place until the transfer call has returned.
    quint64 countedBytes = 0;
    // Checked next to the result's own cancelled flag, so either one marks the item as cancelled
    // rather than failed.
    bool cancelled = false;
    // Owned here although the tab is its Qt parent: deleting the dialog removes it from the
    // parent's children, so it is not deleted twice.
    std::unique_ptr<QProgressDialog> dialog;
    // Fixed when the frame is closed, so time spent on later questions does not lower the reported
    // speed.
    qint64 elapsedMs = 0;
};

namespace {
// 33 ms allows about 30 redraws per second.
constexpr qint64 kProgressRedrawIntervalMs = 33;
}

// A negative time means that nothing has been drawn yet, so the next progressRedrawDue call is due
// whatever its elapsed time.
void SftpBrowserTab::resetProgressRedraw()
{
    progressRedrawAtMs = -1;
}

// Due on the first call, at the end of the transfer, or 33 ms after the last redraw. After a
// redraw at 100 ms, a call at 120 ms is refused and one at 133 ms is accepted.
bool SftpBrowserTab::progressRedrawDue(qint64 elapsedMs, quint64 transferred, quint64 total)
{
    // The test for transferred == total lets the final state through even when it follows closely
    // on another redraw.
    const bool due = progressRedrawAtMs < 0 || transferred == total
                     || elapsedMs - progressRedrawAtMs >= kProgressRedrawIntervalMs;
    // Only an accepted call moves the time. If refused calls moved it too, reports arriving every
    // 10 ms would never reach the interval.
    if (due)
        progressRedrawAtMs = elapsedMs;
    return due;
}

void SftpBrowserTab::openTransferFrame(TransferFrame &frame, int index, const QString &kind,
                                       const QString &runningMessage)
{
    setQueueItemState(index, QStringLiteral("Running"), runningMessage);
    frame.timer.start();
    frame.countedBytes = 0;
    frame.cancelled = false;
    transferActive = true;
    frame.dialog = std::make_unique<QProgressDialog>(
        QStringLiteral("Queue item %1/%2: %3 %4 ...").arg(index + 1).arg(queue.size()).arg(kind, queue.at(index).name),
        QStringLiteral("Cancel item"), 0, 100, this);
    setUpProgressDialog(*frame.dialog, QStringLiteral("SFTP transfer queue — Korvex"));
    showProgressDialogPainted(*frame.dialog);
}

// Closes the dialog but does not delete it; it lives until the frame ends or resets it. The
// elapsed time is read first, so closing and event handling do not add to it.
void SftpBrowserTab::closeTransferFrame(TransferFrame &frame)
{
    transferActive = false;
    frame.elapsedMs = frame.timer.elapsed();
    frame.dialog->close();
    QCoreApplication::processEvents();
}

QString SftpBrowserTab::transferDoneMessage(const QString &verb, quint64 bytes, qint64 elapsedMs)
{
    return QStringLiteral("%1 %2 (%3), %4, %5")
        .arg(verb, formatFileSize(bytes), formatExactBytes(bytes), formatDuration(elapsedMs),
             formatSpeed(bytes, elapsedMs));
}

// Yes goes on with the remaining items; on No the callers set state.stopRun.
bool SftpBrowserTab::askContinueAfterCancel(const QString &text)
{
    return plainQuestionYes(this, QMessageBox::Question, QStringLiteral("Queue item cancelled — Korvex"), text);
}

QString SftpBrowserTab::localLinkRefusal(const TransferQueueItem &item) const
{
    QString link;
    return findLocalSymlink(item.localFolder, item.target, &link) ? refuseLocalLink(item, link) : QString();
}

QString SftpBrowserTab::refuseLocalLink(const TransferQueueItem &item, const QString &link) const
{
    const QString refusal = localLinkRefusalText(localTargetKind(item), link);
    DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue refused local symbolic link: session="))
                           % queueLogField(QStringLiteral("target"), quotedLogValue(item.target))
                           % queueLogField(QStringLiteral("message"), singleLineLogText(refusal)));
    return refusal;
}

void SftpBrowserTab::runDownloadItem(int index, QueueRunState &state)
{
    const TransferQueueItem item = queue.at(index);
    const QString targetField = queueLogField(QStringLiteral("target"), quotedLogValue(item.target));
    QString refusal = localLinkRefusal(item);
    if (!refusal.isEmpty()) {
        finishQueueItem(index, QStringLiteral("Failed"), refusal, state.failedCount);
        return;
    }
    const QFileInfo targetInfo(item.target);
    const QFileInfo folderInfo(targetInfo.absolutePath());
    if (!folderInfo.exists() || !folderInfo.isDir()) {
        finishQueueItem(index, QStringLiteral("Failed"),
                        QStringLiteral("Local destination folder is not available: ") % folderInfo.absoluteFilePath(),
                        state.failedCount);
        return;
    }
    if (targetInfo.exists()) {
        if (state.skipAllDownloads) {
            finishQueueItem(index, QStringLiteral("Skipped"), QStringLiteral("Skipped existing local file (skip all)"),
                            state.skippedCount);
            return;
        }
        if (!state.overwriteAllDownloads) {
            const QueueConflictChoice choice = askQueueOverwrite(
                QStringLiteral("Overwrite local file? — Korvex"), item.target,
                describeFileBlock(QStringLiteral("Existing local file"), item.target, quint64(targetInfo.size()),
                                  fileModifiedText(targetInfo)),
                describeFileBlock(QStringLiteral("Incoming remote file"), item.source, item.sizeBytes, item.modified));
            switch (choice) {
            case QueueConflictChoice::CancelQueue:
                DiagnosticLog::warning(
                    queueLogLead(QStringLiteral("SFTP queue download overwrite cancelled queue: session="))
                    % targetField);
                finishQueueItem(index, QStringLiteral("Cancelled"), QStringLiteral("Queue stopped before overwrite"),
                                state.cancelledCount);
                state.stopRun = true;
                return;
            case QueueConflictChoice::Skip:
                DiagnosticLog::warning(
                    queueLogLead(QStringLiteral("SFTP queue download skipped existing target: session="))
                    % targetField);
                finishQueueItem(index, QStringLiteral("Skipped"), QStringLiteral("Skipped existing local file"),
                                state.skippedCount);
                return;
            case QueueConflictChoice::SkipAll:
                DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue download skip-all selected: session=")));
                state.skipAllDownloads = true;
                finishQueueItem(index, QStringLiteral("Skipped"),
                                QStringLiteral("Skipped existing local file (skip all)"), state.skippedCount);
                return;
            case QueueConflictChoice::OverwriteAll:
                DiagnosticLog::info(
                    queueLogLead(QStringLiteral("SFTP queue download overwrite-all selected: session=")));
                state.overwriteAllDownloads = true;
                break;
            case QueueConflictChoice::Overwrite:
                break;
            }
        }
    }

    // The overwrite question let time pass: look again right before the write.
    refusal = localLinkRefusal(item);
    if (!refusal.isEmpty()) {
        finishQueueItem(index, QStringLiteral("Failed"), refusal, state.failedCount);
        return;
    }

    TransferFrame frame;
    openTransferFrame(frame, index, QStringLiteral("download"), QStringLiteral("Transferring"));
    const SftpDownloadResult result = sftpDownloadFile(
        host, port, username, usePrivateKey, secret, approvedHostKey, item.source, item.target,
        queueDownloadProgressCallback(frame.dialog.get(), &frame.cancelled, &frame.timer, item, &frame.countedBytes),
        chosenLocalFolder(item));
    closeTransferFrame(frame);
    const QString pathFields = queueLogField(QStringLiteral("source"), quotedLogValue(item.source)) % targetField;
    // A folder on the way became a link after the looks above.
    if (!result.localLink.isEmpty()) {
        finishQueueItem(index, QStringLiteral("Failed"), refuseLocalLink(item, result.localLink), state.failedCount);
        return;
    }

    if (result.ok) {
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue download completed: session=")) % pathFields
                            % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred))
                            % queueLogField(QStringLiteral("elapsedMs"), QString::number(frame.elapsedMs)));
        finishQueueItem(index, QStringLiteral("Done"),
                        transferDoneMessage(QStringLiteral("Downloaded"), result.bytesTransferred, frame.elapsedMs),
                        state.doneCount);
        refreshLocalPanel();
    } else if (result.cancelled || frame.cancelled) {
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue download cancelled: session=")) % pathFields
                               % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred)));
        finishQueueItem(index, QStringLiteral("Cancelled"),
                        QStringLiteral("Download cancelled; local target was not replaced"), state.cancelledCount);
        if (!askContinueAfterCancel(QStringLiteral("Download cancelled:\n%1\n\nLocal target was not replaced because "
                                                   "Korvex uses a safe temporary download file.\n\nContinue with "
                                                   "remaining queued items?")
                                        .arg(item.name)))
            state.stopRun = true;
    } else {
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue download failed: session=")) % pathFields
                             % queueLogField(QStringLiteral("message"), singleLineLogText(result.message))
                             % queueLogField(QStringLiteral("error"), singleLineLogText(result.error)));
        finishQueueItem(index, QStringLiteral("Failed"), result.message % QStringLiteral(" — ") % result.error,
                        state.failedCount);
    }
}

void SftpBrowserTab::runUploadItem(int index, QueueRunState &state)
{
    const TransferQueueItem item = queue.at(index);
    const QString targetField = queueLogField(QStringLiteral("target"), quotedLogValue(item.target));
    const QFileInfo sourceInfo(item.source);
    // Queueing skipped links; one that took the file's place since is not followed.
    if (sourceInfo.isSymLink()) {
        finishQueueItem(index, QStringLiteral("Failed"), refuseLocalLink(item, item.source), state.failedCount);
        return;
    }
    if (!sourceInfo.exists() || !sourceInfo.isFile()) {
        finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Local source file is not available: ") % item.source,
                        state.failedCount);
        return;
    }
    bool allowOverwrite = state.overwriteAllUploads;
    for (;;) {
        TransferFrame frame;
        openTransferFrame(frame, index, QStringLiteral("upload"),
                          allowOverwrite ? QStringLiteral("Transferring with overwrite")
                                         : QStringLiteral("Checking remote target"));
        const SftpUploadResult result = sftpUploadFile(
            host, port, username, usePrivateKey, secret, approvedHostKey, item.source, item.target, allowOverwrite,
            queueUploadProgressCallback(frame.dialog.get(), &frame.cancelled, &frame.timer, item, &frame.countedBytes));
        closeTransferFrame(frame);

        if (!result.localLink.isEmpty()) {
            finishQueueItem(index, QStringLiteral("Failed"), refuseLocalLink(item, result.localLink), state.failedCount);
            return;
        }
        if (result.remoteIsDirectory) {
            finishQueueItem(index, QStringLiteral("Failed"), QStringLiteral("Remote target is a directory"),
                            state.failedCount);
            return;
        }
        if (result.remoteExists && !allowOverwrite) {
            if (state.skipAllUploads) {
                finishQueueItem(index, QStringLiteral("Skipped"),
                                QStringLiteral("Skipped existing remote file (skip all)"), state.skippedCount);
                return;
            }
            frame.dialog.reset(); // the question replaces the first attempt's dialog
            const QueueConflictChoice choice = askQueueOverwrite(
                QStringLiteral("Overwrite remote file? — Korvex"), item.target,
                describeFileBlock(QStringLiteral("Existing remote file"), item.target, result.remoteSize,
                                  result.remoteModified),
                describeFileBlock(QStringLiteral("Incoming local file"), item.source, item.sizeBytes, item.modified));
            switch (choice) {
            case QueueConflictChoice::CancelQueue:
                DiagnosticLog::warning(
                    queueLogLead(QStringLiteral("SFTP queue upload overwrite cancelled queue: session=")) % targetField);
                finishQueueItem(index, QStringLiteral("Cancelled"), QStringLiteral("Queue stopped before remote overwrite"),
                                state.cancelledCount);
                state.stopRun = true;
                return;
            case QueueConflictChoice::Skip:
                DiagnosticLog::warning(
                    queueLogLead(QStringLiteral("SFTP queue upload skipped existing target: session=")) % targetField);
                finishQueueItem(index, QStringLiteral("Skipped"), QStringLiteral("Skipped existing remote file"),
                                state.skippedCount);
                return;
            case QueueConflictChoice::SkipAll:
                DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue upload skip-all selected: session=")));
                state.skipAllUploads = true;
                finishQueueItem(index, QStringLiteral("Skipped"),
                                QStringLiteral("Skipped existing remote file (skip all)"), state.skippedCount);
                return;
            case QueueConflictChoice::OverwriteAll:
                DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue upload overwrite-all selected: session=")));
                state.overwriteAllUploads = true;
                allowOverwrite = true;
                continue;
            case QueueConflictChoice::Overwrite:
                allowOverwrite = true;
                continue;
            }
        }

        const QString pathFields = queueLogField(QStringLiteral("source"), quotedLogValue(item.source)) % targetField;
        if (result.ok) {
            DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP queue upload completed: session=")) % pathFields
                                % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred))
                                % queueLogField(QStringLiteral("elapsedMs"), QString::number(frame.elapsedMs)));
            finishQueueItem(index, QStringLiteral("Done"),
                            transferDoneMessage(QStringLiteral("Uploaded"), result.bytesTransferred, frame.elapsedMs),
                            state.doneCount);
            refreshRemoteDirectory();
        } else if (result.cancelled || frame.cancelled) {
            DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP queue upload cancelled: session=")) % pathFields
                                   % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred)));
            finishQueueItem(index, QStringLiteral("Cancelled"),
                            QStringLiteral("Upload cancelled; partial remote file may remain"), state.cancelledCount);
            refreshRemoteDirectory();
            if (!askContinueAfterCancel(
                    QStringLiteral("Upload cancelled:\n%1\n\nA partial remote file may remain on the server. "
                                   "Refresh/check the remote folder before retrying.\n\nContinue with remaining "
                                   "queued items?")
                        .arg(item.name)))
                state.stopRun = true;
        } else {
            DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP queue upload failed: session=")) % pathFields
                                 % queueLogField(QStringLiteral("message"), singleLineLogText(result.message))
                                 % queueLogField(QStringLiteral("error"), singleLineLogText(result.error)));
            finishQueueItem(index, QStringLiteral("Failed"), result.message % QStringLiteral(" — ") % result.error,
                            state.failedCount);
        }
        return;
    }
}
