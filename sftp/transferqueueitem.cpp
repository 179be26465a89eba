#include "sftp/transferqueueitem.h"

#include <QDir>
#include <QFileInfo>

bool isFinishedQueueStatus(const QString &status)
{
    return status == QLatin1String("Done") || status == QLatin1String("Failed")
           || status == QLatin1String("Cancelled") || status == QLatin1String("Skipped");
}

QString chosenLocalFolder(const TransferQueueItem &item)
{
    if (!item.localFolder.isEmpty())
        return item.localFolder;
    QFileInfo folder(QFileInfo(item.target).absolutePath());
    while (!folder.isRoot() && !folder.exists())
        folder.setFile(folder.absolutePath());
    return folder.absoluteFilePath();
}

LocalTargetKind localTargetKind(const TransferQueueItem &item)
{
    if (item.direction == QLatin1String("Upload"))
        return LocalTargetKind::Source;
    return item.direction == QLatin1String("Create local dir") || item.direction == QLatin1String("Delete local dir")
               ? LocalTargetKind::Folder
               : LocalTargetKind::File;
}
