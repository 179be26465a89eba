#pragma once

#include <QString>

// A store write that succeeded may still return the backup-pruning text in
// its message: the status then ends with "; warning: " and that text.
QString withSaveWarning(const QString &status, const QString &storeMessage);
