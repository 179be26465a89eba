#include "sftp/sftpbrowsertab.h"

#include "sftp/transfertext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>

#include <limits>

namespace {

constexpr quint64 kMaxTrafficStep = quint64(std::numeric_limits<qint64>::max());

int progressValue(quint64 transferred, quint64 total)
{
    if (total != 0)
        return int(std::min<quint64>(transferred * 100 / total, 100));
    return transferred != 0 ? 50 : 0;
}

} // namespace

void SftpBrowserTab::setUpProgressDialog(QProgressDialog &dialog, const QString &title)
{
    // The dialog's own label guesses rich text; its replacement keeps the text.
    auto *label = new QLabel(dialog.labelText(), &dialog);
    label->setTextFormat(Qt::PlainText);
    dialog.setLabel(label);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setValue(0);
}

bool SftpBrowserTab::reportTransferProgress(QProgressDialog *dialog, bool *cancelled, const QElapsedTimer *timer,
                                            quint64 *countedBytes, qint64 *trafficCounter, const QString &title,
                                            const QString &name, quint64 transferred, quint64 total)
{
    if (transferred > *countedBytes) {
        // The counter saturates instead of wrapping negative.
        const quint64 room = kMaxTrafficStep - quint64(*trafficCounter);
        const quint64 added = std::min(transferred - *countedBytes, kMaxTrafficStep);
        *trafficCounter = added > room ? qint64(kMaxTrafficStep) : *trafficCounter + qint64(added);
        *countedBytes = transferred;
    }
    const qint64 elapsed = timer ? timer->elapsed() : 0;
    if (dialog) {
        dialog->setValue(progressValue(transferred, total));
        if (progressRedrawDue(elapsed, transferred, total))
            dialog->setLabelText(transferProgressText(title, name, transferred, total, elapsed));
    }
    QCoreApplication::processEvents();
    if (dialog && dialog->wasCanceled()) {
        if (cancelled)
            *cancelled = true;
        return false;
    }
    return true;
}

SftpProgressCallback SftpBrowserTab::queueDownloadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                                   const QElapsedTimer *timer,
                                                                   const TransferQueueItem &item,
                                                                   quint64 *countedBytes)
{
    return queueItemProgressCallback(QStringLiteral("Queue download"), &downloadedBytes, dialog, cancelled, timer,
                                     item, countedBytes);
}

SftpProgressCallback SftpBrowserTab::queueUploadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                                 const QElapsedTimer *timer,
                                                                 const TransferQueueItem &item,
                                                                 quint64 *countedBytes)
{
    return queueItemProgressCallback(QStringLiteral("Queue upload"), &uploadedBytes, dialog, cancelled, timer,
                                     item, countedBytes);
}

SftpProgressCallback SftpBrowserTab::queueItemProgressCallback(const QString &title, qint64 *trafficCounter,
                                                               QProgressDialog *dialog, bool *cancelled,
                                                               const QElapsedTimer *timer,
                                                               const TransferQueueItem &item,
                                                               quint64 *countedBytes)
{
    resetProgressRedraw(); // a new transfer: its first call is drawn
    const QString itemName = item.name;
    return [this, title, trafficCounter, dialog, cancelled, timer, countedBytes,
            itemName](quint64 transferred, quint64 total, const QString &phase) {
        return reportTransferProgress(dialog, cancelled, timer, countedBytes, trafficCounter, title,
                                      phase + QStringLiteral(" \u2014 ") + itemName, transferred, total);
    };
}

SftpProgressCallback SftpBrowserTab::immediateDownloadProgressCallback(QProgressDialog *dialog, bool *cancelled,
                                                                       const QElapsedTimer *timer,
                                                                       quint64 *countedBytes)
{
    resetProgressRedraw(); // a new transfer: its first call is drawn
    return [this, dialog, cancelled, timer, countedBytes](quint64 transferred, quint64 total,
                                                          const QString &phase) {
        return reportTransferProgress(dialog, cancelled, timer, countedBytes, &downloadedBytes,
                                      QStringLiteral("Download"), phase, transferred, total);
    };
}
