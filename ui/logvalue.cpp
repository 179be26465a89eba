/*
 * Passes the value to DiagnosticLog::singleLine, which holds the replacement rule.
 */
#include "ui/logvalue.h"

#include "config/diagnosticlog.h"

QString singleLineLogValue(const QString &value)
{
    return DiagnosticLog::singleLine(value);
}
