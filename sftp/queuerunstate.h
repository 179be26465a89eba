#pragma once

#include <QString>

// The state of one queue run; made when the run starts, dropped when it ends.
struct QueueRunState
{
    int doneCount = 0;
    int failedCount = 0;
    int cancelledCount = 0;
    int skippedCount = 0;
    // "all" answers to overwrite questions, per direction, for this run only.
    bool overwriteAllDownloads = false;
    bool skipAllDownloads = false;
    bool overwriteAllUploads = false;
    bool skipAllUploads = false;
    bool stopRun = false; // no further item starts
    QString declinedDeleteNotice; // queue label text after a declined delete confirmation
};
