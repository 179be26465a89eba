#include "sftp/sftpbrowsertab.h"

#include "sftp/transfertext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressDialog>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace {

// The largest qint64 as an unsigned value; it caps a single step as well as the traffic counter.
constexpr quint64 kMaxTrafficStep = quint64(std::numeric_limits<qint64>::max());

// Percentage for the dialog's 0 to 100 range: 512 of 2048 bytes gives 25, and 3000 of 2048 gives
// 146, which is cut to 100.
int progressValue(quint64 transferred, quint64 total)
{
    // A total of 0 means there is nothing to divide by; the bar then stands at 50 once bytes have
    // moved.
    if (total != 0)
        return int(std::min<quint64>(transferred * 100 / total, 100));
    return transferred != 0 ? 50 : 0;
}

QWidget *transferWindow(const QProgressDialog &dialog)
{
    return dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
}

QScreen *transferScreen(const QProgressDialog &dialog)
{
    const QWidget *window = transferWindow(dialog);
    return window ? window->screen() : dialog.screen();
}

// Half the screen: a long name is shortened instead of widening the dialog.
int progressDialogWidth(const QProgressDialog &dialog)
{
    const QScreen *screen = transferScreen(dialog);
    return std::max(200, (screen ? screen->availableGeometry().width() : 1024) / 2);
}

// A line too wide for the label loses the middle of its longest word, which
// is the name it shows, so both ends of the name stay; else its own middle.
QString lineWithinWidth(const QString &line, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    qsizetype start = 0, length = 0;
    for (qsizetype i = 0; i < line.size();) {
        qsizetype end = i;
        while (end < line.size() && !line.at(end).isSpace())
            ++end;
        if (end - i > length) {
            start = i;
            length = end - i;
        }
        i = end + 1;
    }
    const QString word = line.mid(start, length);
    int room = metrics.horizontalAdvance(word) - (metrics.horizontalAdvance(line) - width);
    while (room > 3 * metrics.horizontalAdvance(QChar(0x2026))) {
        const QString fitted = line.left(start) + metrics.elidedText(word, Qt::ElideMiddle, room)
                               + line.mid(start + length);
        if (metrics.horizontalAdvance(fitted) <= width)
            return fitted;
        room -= metrics.averageCharWidth();
    }
    return metrics.elidedText(line, Qt::ElideMiddle, width);
}

// Centred over the window that runs the transfer, or only moved back inside
// the screen; the frame, title bar included, stays within the screen.
void placeProgressDialog(QProgressDialog &dialog, bool centre)
{
    const QScreen *screen = transferScreen(dialog);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QWidget *window = transferWindow(dialog);
    QMargins frame;
    if (dialog.isVisible() && dialog.windowHandle())
        frame = dialog.windowHandle()->frameMargins();
    else if (window && window->windowHandle())
        frame = window->windowHandle()->frameMargins(); // the same decoration, before the dialog has one
    QRect outer(QPoint(0, 0), dialog.size().grownBy(frame));
    if (centre)
        outer.moveCenter(window && window->isVisible() ? window->frameGeometry().center() : available.center());
    else
        outer.moveTopLeft(dialog.frameGeometry().topLeft());
    outer.moveLeft(std::clamp(outer.left(), available.left(),
                              std::max(available.left(), available.x() + available.width() - outer.width())));
    outer.moveTop(std::clamp(outer.top(), available.top(),
                             std::max(available.top(), available.y() + available.height() - outer.height())));
    if (outer.topLeft() != dialog.frameGeometry().topLeft())
        dialog.move(outer.topLeft());
}

} // namespace

void SftpBrowserTab::setUpProgressDialog(QProgressDialog &dialog, const QString &title)
{
    // The dialog's own label keeps the style's alignment; it would guess
    // rich text.
    if (auto *label = dialog.findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    setProgressLabelText(dialog, dialog.labelText());
    dialog.setValue(0);
}

void SftpBrowserTab::setProgressLabelText(QProgressDialog &dialog, const QString &text)
{
    const int width = progressDialogWidth(dialog);
    const QStyle *style = dialog.style();
    const int labelWidth = width - style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &dialog)
                           - style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &dialog);
    const QLabel *label = dialog.findChild<QLabel *>();
    const QFontMetrics metrics = label ? label->fontMetrics() : dialog.fontMetrics();
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = lineWithinWidth(line, metrics, labelWidth);
    // The dialog fits its height to its text, at this one width; centred
    // again when its text made it taller.
    dialog.setFixedWidth(width);
    const QSize before = dialog.size();
    dialog.setLabelText(lines.join(QLatin1Char('\n')));
    placeProgressDialog(dialog, !dialog.isVisible() || dialog.size() != before);
}

void SftpBrowserTab::showProgressDialogPainted(QProgressDialog &dialog)
{
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // Drawn once the window system shows it, so no empty frame waits for
    // the connection.
    QElapsedTimer waited;
    waited.start();
    while (dialog.windowHandle() && !dialog.windowHandle()->isExposed() && waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    dialog.repaint();
    QCoreApplication::processEvents();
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
            setProgressLabelText(*dialog, transferProgressText(title, name, transferred, total, elapsed));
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

// The lambda keeps raw pointers, so the tab, dialog, flag, timer and counters must live until the
// transfer ends.
SftpProgressCallback SftpBrowserTab::queueItemProgressCallback(const QString &title, qint64 *trafficCounter,
                                                               QProgressDialog *dialog, bool *cancelled,
                                                               const QElapsedTimer *timer,
                                                               const TransferQueueItem &item,
                                                               quint64 *countedBytes)
{
    resetProgressRedraw(); // a new transfer: its first call is drawn
    // Only the name is copied; item is a reference that may not outlive this call.
    const QString itemName = item.name;
    return [this, title, trafficCounter, dialog, cancelled, timer, countedBytes,
            itemName](quint64 transferred, quint64 total, const QString &phase) {
        return reportTransferProgress(dialog, cancelled, timer, countedBytes, trafficCounter, title,
                                      phase + QStringLiteral(" \u2014 ") + itemName, transferred, total);
    };
}

// Adds to the same downloadedBytes total as queue downloads. The phase takes the place of the item
// name in the label.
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
