/*
 * Flattens text to one line and caps it at 512 characters, so a quoted value reaches at most 514
 * with its quotes.
 */
#include "sftp/sftplogvalue.h"

#include "config/diagnosticlog.h"

QString singleLineLogText(const QString &text)
{
    constexpr int kMaxLength = 512;
    const QString flat = DiagnosticLog::singleLine(text);
    if (flat.size() > kMaxLength)
        return flat.left(kMaxLength - 3) + QStringLiteral("...");
    return flat;
}

QString quotedLogValue(const QString &text)
{
    return QLatin1Char('"') + singleLineLogText(text) + QLatin1Char('"');
}
