/*
 * Compares the exact, case-sensitive status texts; "Pending", "Running" and unknown texts count as
 * unfinished.
 */
#include "sftp/transferqueueitem.h"

bool isFinishedQueueStatus(const QString &status)
{
    return status == QLatin1String("Done") || status == QLatin1String("Failed")
           || status == QLatin1String("Cancelled") || status == QLatin1String("Skipped");
}
