/*
 * Builds the text blocks of the overwrite questions by joining string lists with line feeds.
 */
#include "sftp/queuedecisiontext.h"

#include "sftp/transfertext.h"

#include <QStringList>

QString describeFileBlock(const QString &title, const QString &path, quint64 sizeBytes, const QString &modified)
{
    const QString when = modified.trimmed();
    // The path goes in through an arg call of its own, so a path that contains "%1" is shown
    // unchanged.
    return QStringList{ title, QStringLiteral("Path: %1").arg(path),
                        QStringLiteral("Size: %1").arg(QStringLiteral("%1 (%2)").arg(formatFileSize(sizeBytes),
                                                                                     formatExactBytes(sizeBytes))),
                        QStringLiteral("Modified: %1").arg(when.isEmpty() ? QStringLiteral("(unknown)") : when) }
        .join(QLatin1Char('\n'));
}

QString joinTextBlocks(const QString &a, const QString &b, const QString &c, const QString &d)
{
    // Each empty entry between two texts becomes one blank line.
    return QStringList{ a, QString(), b, QString(), c, QString(), d }.join(QLatin1Char('\n'));
}
