// "Download selected now": one remote file into the local folder at once,
// outside the queue.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/localtargetpath.h"
#include "sftp/queuedecisiontext.h"
#include "sftp/sftplogvalue.h"
#include "sftp/transfertext.h"
#include "ssh/sftpdownloadresult.h"
#include "widgets/plainmessagebox.h"
#include "widgets/waitcursorguard.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressDialog>
#include <QTableWidget>

void SftpBrowserTab::downloadSelectedRemoteFile()
{
    QScopedValueRollback<bool> onStack(queueHandlerActive, true);
    if (!remoteTable || !remoteTable->selectionModel())
        return;
    const QList<QTableWidgetSelectionRange> ranges = remoteTable->selectedRanges();
    if (ranges.isEmpty()) {
        plainInformation(this, QStringLiteral("No remote file selected — Korvex"),
                         QStringLiteral("Select one remote file first, then click Download selected."));
        return;
    }
    QList<RemoteRowCopy> selected{ remoteRowCopy(ranges.first().topRow()) };
    if (!selected.first().complete || dropUnaddressableRows(selected) > 0)
        return;
    const RemoteRowCopy row = selected.first();
    if (row.name.trimmed().isEmpty() || row.name == QLatin1String(".") || row.name == QLatin1String("..")) {
        plainInformation(this, QStringLiteral("Cannot download this entry — Korvex"),
                         QStringLiteral("The selected remote entry is not a regular file."));
        return;
    }
    if (isDirectoryType(row.type)) {
        plainInformation(this, QStringLiteral("Use Queue download — Korvex"),
                         QStringLiteral("Immediate Download selected now handles one regular file. To download "
                                        "folders recursively, select them and use Queue download."));
        return;
    }
    if (!isFileOrSymlinkType(row.type)
        && !plainQuestionYes(this, QMessageBox::Question, QStringLiteral("Download unusual remote entry? — Korvex"),
                             QStringLiteral("The selected remote entry type is '%1'.\n\nDownload it anyway?")
                                 .arg(row.type)))
        return;
    const QString localFolder = localPath;
    const QFileInfo folderInfo(localFolder);
    if (!folderInfo.exists() || !folderInfo.isDir()) {
        plainWarning(this, QStringLiteral("Local destination unavailable — Korvex"),
                     QStringLiteral("The current local destination is not a valid folder:\n%1").arg(localFolder));
        return;
    }
    QString localFile;
    if (!localTargetPath(localFolder, row.name, currentLocalPathPlatform(), &localFile)) {
        plainInformation(this, QStringLiteral("Cannot download this entry — Korvex"),
                         QStringLiteral("The selected remote entry name cannot be used as a local file name:\n%1")
                             .arg(row.name));
        return;
    }
    const QString remoteFile = joinRemotePath(row.folder, row.name);
    const QString pathFields = queueLogField(QStringLiteral("remotePath"), quotedLogValue(remoteFile))
                               % queueLogField(QStringLiteral("localPath"), quotedLogValue(localFile));
    // One failure report; a refusal before the transfer has no error detail.
    const auto reportFailure = [&](const QString &message, const QString *error) {
        QString fields = pathFields % queueLogField(QStringLiteral("message"), singleLineLogText(message));
        QString text = QStringLiteral("Could not download remote file:\n%1\n\nTarget:\n%2\n\n%3")
                           .arg(remoteFile, localFile, message);
        if (error) {
            fields += queueLogField(QStringLiteral("error"), singleLineLogText(*error));
            text += QStringLiteral("\n\nError:\n") % *error;
        }
        DiagnosticLog::error(queueLogLead(QStringLiteral("SFTP immediate download failed: session=")) % fields);
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() % QStringLiteral("download failed: ") % message);
        plainWarning(this, QStringLiteral("Download failed — Korvex"), text);
    };
    // A symbolic link at the target is never written through; looked for
    // again after the overwrite question, which lets time pass.
    const auto refuseLocalLink = [&] {
        const QString refusal = localSymlinkRefusal(localFolder, localFile, LocalTargetKind::File);
        if (!refusal.isEmpty())
            reportFailure(refusal, nullptr);
        return !refusal.isEmpty();
    };
    if (refuseLocalLink())
        return;
    const QFileInfo existing(localFile);
    if (existing.exists()) {
        const QString text = joinTextBlocks(
            QStringLiteral("The local file already exists."),
            describeFileBlock(QStringLiteral("Existing local file"), localFile, quint64(existing.size()),
                              fileModifiedText(existing)),
            describeFileBlock(QStringLiteral("Incoming remote file"), remoteFile, row.size, row.modified),
            QStringLiteral("Overwrite the local file with the selected remote file?"));
        if (plainMessageBox(this, QMessageBox::Warning, QStringLiteral("Overwrite local file? — Korvex"), text,
                            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
            != QMessageBox::Yes) {
            if (localStatusLabel)
                localStatusLabel->setText(QStringLiteral("Download cancelled before overwrite: ") % localFile);
            return;
        }
        if (refuseLocalLink())
            return;
    }

    DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP browser download requested: session=")) % pathFields);
    QProgressDialog dialog(QStringLiteral("Downloading %1 ...").arg(row.name), QStringLiteral("Cancel"), 0, 100, this);
    setUpProgressDialog(dialog, QStringLiteral("SFTP download — Korvex"));

    setRemoteBusy(true);
    QElapsedTimer timer;
    bool cancelled = false;
    quint64 counted = 0;
    SftpDownloadResult result;
    {
        WaitCursorGuard cursor;
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() % QStringLiteral("downloading ") % remoteFile
                                       % QStringLiteral(" ..."));
        timer.start();
        transferActive = true;
        result = sftpDownloadFile(host, port, username, usePrivateKey, secret, approvedHostKey, remoteFile, localFile,
                                  immediateDownloadProgressCallback(&dialog, &cancelled, &timer, &counted),
                                  localFolder);
        transferActive = false;
    }
    setRemoteBusy(false);
    const qint64 elapsedMs = timer.elapsed();
    // A transfer that failed before its first progress call never showed the
    // dialog; its pending show must not cover the result box.
    if (result.ok)
        dialog.setValue(100);
    dialog.reset();

    if (result.ok) {
        DiagnosticLog::info(queueLogLead(QStringLiteral("SFTP immediate download completed: session=")) % pathFields
                            % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred))
                            % queueLogField(QStringLiteral("elapsedMs"), QString::number(elapsedMs)));
        refreshLocalPanel();
        if (localStatusLabel)
            localStatusLabel->setText(QStringLiteral("Downloaded remote file to: ") % localFile);
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() % QStringLiteral("downloaded ") % row.name
                                       % QStringLiteral(" — ") % formatFileSize(result.bytesTransferred));
        plainInformation(this, QStringLiteral("Download complete — Korvex"),
                         QStringLiteral("Downloaded remote file:\n%1\n\nTo local file:\n%2\n\nDownloaded: %3 "
                                        "(%4)\nElapsed: %5\nAverage speed: %6")
                             .arg(remoteFile, localFile, formatFileSize(result.bytesTransferred),
                                  formatExactBytes(result.bytesTransferred), formatDuration(elapsedMs),
                                  formatSpeed(result.bytesTransferred, elapsedMs)));
    } else if (result.cancelled || cancelled) {
        DiagnosticLog::warning(queueLogLead(QStringLiteral("SFTP immediate download cancelled: session=")) % pathFields
                               % queueLogField(QStringLiteral("bytes"), QString::number(result.bytesTransferred))
                               % queueLogField(QStringLiteral("elapsedMs"), QString::number(elapsedMs)));
        if (remoteStatusLabel)
            remoteStatusLabel->setText(remoteStatusPrefix() % QStringLiteral("download cancelled: ") % remoteFile);
        plainInformation(this, QStringLiteral("Download cancelled — Korvex"),
                         QStringLiteral("Download cancelled by user.\n\nRemote file:\n%1\n\nLocal target was not "
                                        "replaced because Korvex uses a safe temporary download file.\n\n%2")
                             .arg(remoteFile, transferSummaryText(result.bytesTransferred, result.totalBytes, elapsedMs)));
    } else {
        reportFailure(result.message, &result.error);
    }
}
