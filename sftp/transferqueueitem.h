#pragma once

#include "ssh/localfolderhandle.h"

#include <QString>
#include <QtGlobal>

// One entry of a file manager tab's transfer queue: an upload, download,
// folder creation or deletion with its status. A plain value, copied freely;
// the queue lives in memory only.
struct TransferQueueItem
{
    // "Upload", "Download", "Create remote dir", "Create local dir",
    // "Delete local file", "Delete local dir", "Delete remote file",
    // "Delete remote dir".
    QString direction;
    QString name;   // shown in the queue table
    QString source; // local or remote path, by direction
    QString target;
    // Downloads, local folder creations and local deletions: the local folder
    // chosen when queueing; nothing below it is reached through a symbolic link.
    QString localFolder;
    quint64 sizeBytes = 0; // as known when queued; 0 for folder items
    QString modified;
    // "Pending", "Running", "Done", "Failed", "Cancelled" or "Skipped".
    QString status = QStringLiteral("Pending");
    QString message;
    // A "Scan failed" item: never run or retried, its folder must be queued again.
    bool scanFailure = false;
};

// "Done", "Failed", "Cancelled" or "Skipped".
bool isFinishedQueueStatus(const QString &status);

// The folder an item's local work starts from: its chosen folder, or without
// one the nearest folder above its target that exists.
QString chosenLocalFolder(const TransferQueueItem &item);

// Folder items (local folder creations and deletions), upload sources or files.
LocalTargetKind localTargetKind(const TransferQueueItem &item);
