/*
 * Appends a store's message to a status text, if there is one.
 */
#include "ui/savewarning.h"

QString withSaveWarning(const QString &status, const QString &storeMessage)
{
    return storeMessage.isEmpty() ? status : status + QStringLiteral("; warning: ") + storeMessage;
}
