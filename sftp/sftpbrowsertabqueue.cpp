#include "sftp/sftpbrowsertab.h"

#include "sftp/sizetablewidgetitem.h"
#include "sftp/transfertext.h"

#include <QLabel>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace {

QTableWidgetItem *readOnly(QTableWidgetItem *item)
{
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

void SftpBrowserTab::refreshQueueTable()
{
    if (!queueTable)
        return;
    queueTable->setSortingEnabled(false);
    queueTable->clearContents();
    queueTable->setRowCount(queue.size());
    for (int row = 0; row < queue.size(); ++row) {
        const TransferQueueItem &item = queue.at(row);
        auto *status = readOnly(new QTableWidgetItem(item.status));
        status->setToolTip(item.message);
        queueTable->setItem(row, 0, status);
        queueTable->setItem(row, 1, readOnly(new QTableWidgetItem(item.direction)));
        queueTable->setItem(row, 2, readOnly(new QTableWidgetItem(item.name)));
        auto *size = readOnly(new SizeTableWidgetItem(formatFileSize(item.sizeBytes)));
        size->setData(Qt::UserRole, QVariant::fromValue<quint64>(item.sizeBytes));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        queueTable->setItem(row, 3, size);
        auto *source = readOnly(new QTableWidgetItem(item.source));
        source->setToolTip(item.source);
        queueTable->setItem(row, 4, source);
        auto *target = readOnly(new QTableWidgetItem(item.target));
        target->setToolTip(item.target);
        queueTable->setItem(row, 5, target);
    }
    if (queueStatusLabel && !queueRunning)
        queueStatusLabel->setText(QStringLiteral("Queue: ") + queueSummaryText());
}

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
