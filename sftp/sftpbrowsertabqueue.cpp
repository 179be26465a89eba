// The transfer queue table, its summary and the three editing commands.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/sftplogvalue.h"
#include "sftp/sizetablewidgetitem.h"
#include "sftp/transfertext.h"
#include "widgets/plainmessagebox.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>

namespace {

// The cell of (row, column), made when missing, so a row can be updated in place.
QTableWidgetItem *queueCell(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        // Column 3 holds the size and gets its own item class, right-aligned. setItem hands the
        // new cell to the table, which then owns it.
        item = readOnlyItem(column == 3 ? new SizeTableWidgetItem : new QTableWidgetItem);
        if (column == 3)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    return item;
}

// Compares before writing, so a refresh of the whole table changes just the cells whose content
// differs.
void setCell(QTableWidget *table, int row, int column, const QString &text, const QString &toolTip = QString())
{
    QTableWidgetItem *item = queueCell(table, row, column);
    if (item->text() != text)
        item->setText(text);
    // Paths and server messages: never read as rich text.
    const QString shownToolTip = toolTip.isEmpty() ? QString() : plainToolTip(toolTip);
    // Compared in its converted form, because that is what the cell stores.
    if (item->toolTip() != shownToolTip)
        item->setToolTip(shownToolTip);
}

// Needs a table with a selection model; callers check both first. The rows come in selection
// order, which need not be ascending.
QList<int> selectedQueueRows(const QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

} // namespace

// The sentence is expected to end in "session=", so that the quoted session name completes it.
// Further fields are appended with queueLogField.
QString SftpBrowserTab::queueLogLead(const QString &sentence) const
{
    return sentence % quotedLogValue(sessionName);
}

// Key "bytes" and value "42" give ", bytes=42". Quoting or flattening the value is left to the
// caller.
QString SftpBrowserTab::queueLogField(const QString &key, const QString &value)
{
    return QStringLiteral(", ") % key % QLatin1Char('=') % value;
}

// Table row and queue index are the same number. Both sizes are checked because the table gets its
// row count only in refreshQueueTable and can lag behind the queue.
void SftpBrowserTab::updateQueueRow(int index)
{
    if (!queueTable || index < 0 || index >= queue.size() || index >= queueTable->rowCount())
        return;
    const TransferQueueItem &item = queue.at(index);
    setCell(queueTable, index, 0, item.status, item.message);
    setCell(queueTable, index, 1, item.direction);
    setCell(queueTable, index, 2, item.name);
    QTableWidgetItem *size = queueCell(queueTable, index, 3);
    // A new cell reads as 0 under UserRole, so a zero-byte item would look unchanged and stay
    // blank; the empty-text test makes sure it is written.
    if (size->data(Qt::UserRole).toULongLong() != item.sizeBytes || size->text().isEmpty()) {
        size->setText(formatFileSize(item.sizeBytes));
        size->setData(Qt::UserRole, QVariant::fromValue<quint64>(item.sizeBytes));
    }
    setCell(queueTable, index, 4, item.source, item.source);
    setCell(queueTable, index, 5, item.target, item.target);
}

void SftpBrowserTab::refreshQueueTable()
{
    if (queueTable) {
        // Sizing a column to its contents would measure every row on each
        // status change; the rows in view are enough.
        queueTable->horizontalHeader()->setResizeContentsPrecision(0);
        // Sorting would move rows and break the match between row number and queue index, on which
        // updateQueueRow and the editing commands depend.
        queueTable->setSortingEnabled(false);
        // Surplus rows are dropped with their cells; added rows start without cells, and queueCell
        // makes them on the first update.
        queueTable->setRowCount(int(queue.size()));
        for (int i = 0; i < queue.size(); ++i)
            updateQueueRow(i);
    }
    // During a run the label belongs to the run's own messages.
    if (queueStatusLabel && !queueRunning)
        queueStatusLabel->setText(QStringLiteral("Queue: ") % queueSummaryText());
}

// Counts by exact status text. An item with a status outside these six is part of the total but of
// none of the counts.
QString SftpBrowserTab::queueSummaryText() const
{
    if (queue.isEmpty())
        return QStringLiteral("empty");
    int pending = 0, running = 0, done = 0, failed = 0, cancelled = 0, skipped = 0;
    for (const TransferQueueItem &item : queue) {
        if (item.status == QLatin1String("Pending"))
            ++pending;
        else if (item.status == QLatin1String("Running"))
            ++running;
        else if (item.status == QLatin1String("Done"))
            ++done;
        else if (item.status == QLatin1String("Failed"))
            ++failed;
        else if (item.status == QLatin1String("Cancelled"))
            ++cancelled;
        else if (item.status == QLatin1String("Skipped"))
            ++skipped;
    }
    return QStringLiteral("%1 item(s): pending %2, running %3, done %4, failed %5, cancelled %6, skipped %7")
        .arg(queue.size())
        .arg(pending)
        .arg(running)
        .arg(done)
        .arg(failed)
        .arg(cancelled)
        .arg(skipped);
}

// Only marks items as Pending; nothing is transferred until startTransferQueue runs.
void SftpBrowserTab::retrySelectedQueueItems()
{
    if (queueRunning || !queueTable || !queueTable->selectionModel())
        return;
    const QList<int> rows = selectedQueueRows(queueTable);
    if (rows.isEmpty()) {
        plainInformation(this, QStringLiteral("No queue items selected — Korvex"),
                         QStringLiteral("Select one or more finished queue items first, then click Retry selected."));
        return;
    }
    // Each valid row goes into exactly one of these four counts.
    int requeued = 0, alreadyPending = 0, runningSkipped = 0, notRetryable = 0;
    for (const int row : rows) {
        if (row < 0 || row >= queue.size())
            continue;
        // A reference, so the changes below reach the queue itself. The list must not grow or
        // shrink while it is in use.
        TransferQueueItem &item = queue[row];
        if (item.status == QLatin1String("Running")) {
            ++runningSkipped;
        } else if (item.status == QLatin1String("Pending")) {
            ++alreadyPending;
        } else if (isFinishedQueueStatus(item.status) && !item.scanFailure) {
            // A failed scan has nothing to run again: its folder must be queued anew.
            item.status = QStringLiteral("Pending");
            // Replaces the text of the earlier outcome, which the status cell shows as its tool
            // tip.
            item.message = QStringLiteral("Requeued for retry");
            ++requeued;
        } else {
            ++notRetryable;
        }
    }
    // Comes before the label text below, because the refresh writes the plain summary into the
    // same label.
    refreshQueueTable();
    if (queueStatusLabel)
        queueStatusLabel->setText(
            QStringLiteral("Queue: requeued %1 item(s), already pending %2, running skipped %3, not retryable %4. %5")
                .arg(requeued)
                .arg(alreadyPending)
                .arg(runningSkipped)
                .arg(notRetryable)
                .arg(queueSummaryText()));
    DiagnosticLog::info(QStringLiteral("SFTP transfer queue retry selected: session=") % quotedLogValue(sessionName)
                        % QStringLiteral(", requeued=") % QString::number(requeued)
                        % QStringLiteral(", alreadyPending=") % QString::number(alreadyPending)
                        % QStringLiteral(", runningSkipped=") % QString::number(runningSkipped)
                        % QStringLiteral(", notRetryable=") % QString::number(notRetryable));
}

void SftpBrowserTab::removeSelectedQueueItems()
{
    if (queueRunning || !queueTable || !queueTable->selectionModel())
        return;
    QList<int> rows = selectedQueueRows(queueTable);
    if (rows.isEmpty())
        return;
    // Highest row first, so that a removal does not shift rows still to be removed. With rows 1
    // and 3 of four items, removing 1 first would move the last item to index 2 and leave 3 out of
    // range. The sorting also puts duplicates side by side for unique().
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row >= 0 && row < queue.size() && queue.at(row).status != QLatin1String("Running"))
            queue.removeAt(row);
    }
    // Rows are reused in place, so an old selection would now sit on different items.
    queueTable->clearSelection();
    refreshQueueTable();
}

// Keeps Pending and Running items in their order and drops every other status, so a failed item is
// gone for Retry selected as well.
void SftpBrowserTab::clearFinishedQueueItems()
{
    if (queueRunning)
        return;
    QList<TransferQueueItem> kept;
    for (const TransferQueueItem &item : queue) {
        if (item.status == QLatin1String("Pending") || item.status == QLatin1String("Running"))
            kept.append(item);
    }
    queue = kept;
    refreshQueueTable();
}
