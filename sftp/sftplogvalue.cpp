#include "sftp/sftplogvalue.h"

QString singleLineLogText(const QString &text)
{
    constexpr int kMaxLength = 512;
    QString flat = text;
    for (QChar &c : flat) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    if (flat.size() > kMaxLength)
        return flat.left(kMaxLength - 3) + QStringLiteral("...");
    return flat;
}

QString quotedLogValue(const QString &text)
{
    return QLatin1Char('"') + singleLineLogText(text) + QLatin1Char('"');
}
