/*
 * Turns byte counts, durations and file times into fixed English text. The two multi-line builders
 * at the end compose their lines from the small formatters above them, and the speed text reuses
 * the size formatter, so a change to one formatter shows in each text built on it. No state
 * changes between calls.
 */
#include "sftp/transfertext.h"

#include <QDateTime>
#include <QFileDevice>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>

QString formatFileSize(quint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // The double divisor keeps the fraction: 1536 / 1024.0 is 1.5 and gives "1.5 KB", where
    // integer division would give 1.
    if (bytes < 1048576)
        return formatScaledSize(bytes / 1024.0, QStringLiteral("KB"));
    if (bytes < 1073741824)
        return formatScaledSize(bytes / 1048576.0, QStringLiteral("MB"));
    return formatScaledSize(bytes / 1073741824.0, QStringLiteral("GB"));
}

QString formatScaledSize(double value, const QString &unit)
{
    // QString::number is locale-independent: always a point.
    QString text = QString::number(value, 'f', 1);
    // Runs after rounding, so 1.04 becomes "1.0" and then "1", just like an exact 1.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text + QLatin1Char(' ') + unit;
}

QString formatExactBytes(quint64 bytes)
{
    // Built on the first call and reused by later ones.
    static const QLocale english(QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory);
    return english.toString(bytes) + QStringLiteral(" bytes");
}

QString formatDuration(qint64 milliseconds)
{
    const qint64 ms = std::max<qint64>(milliseconds, 0);
    const qint64 seconds = ms / 1000;
    const qint64 hours = ms / 3600000;
    // 3,725,000 ms are 3725 seconds and 1 hour; (3725 - 3600) / 60 leaves 2 minutes and the rest
    // is 5, giving "01:02:05".
    const qint64 minutes = (seconds - 3600 * hours) / 60;
    const qint64 rest = seconds % 60;
    // Two digits are a minimum width, so 100 hours print as "100:00:00".
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours > 0)
        return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(rest);
    return two(minutes) + QLatin1Char(':') + two(rest);
}

QString formatSpeed(quint64 bytes, qint64 elapsedMilliseconds)
{
    // Also keeps a zero elapsed time out of the division below.
    if (bytes == 0 || elapsedMilliseconds <= 0)
        return QStringLiteral("calculating ...");
    // 3,000,000 bytes in 2000 ms give 1,500,000 per second, shown as "1.4 MB/s". The cast below
    // drops fractions, so 1 byte in 2000 ms reads "0 B/s".
    const double rate = double(bytes) * 1000.0 / double(elapsedMilliseconds);
    return formatFileSize(static_cast<quint64>(rate)) + QStringLiteral("/s");
}

QString fileModifiedText(const QFileInfo &info)
{
    if (!info.exists())
        return QStringLiteral("(unknown)");
    const QDateTime time = info.fileTime(QFileDevice::FileModificationTime);
    if (!time.isValid())
        return QStringLiteral("(unknown)");
    return time.toLocalTime().toString(Qt::ISODate);
}

QString transferProgressText(const QString &title, const QString &name, quint64 done, quint64 total,
                             qint64 elapsedMilliseconds)
{
    QStringList lines;
    lines << title + QStringLiteral(" \u2014 ") + name;
    lines << QStringLiteral("Transferred: ") + formatFileSize(done) + QStringLiteral(" / ")
                 + (total != 0 ? formatFileSize(total) : QStringLiteral("unknown"));
    if (total != 0) {
        // Rounds down, so 999 of 1000 shows 99%; the cap holds 1100 of 1000 at 100%. A total of 0
        // means unknown and must not reach this division.
        const quint64 percent = std::min<quint64>(done * 100 / total, 100);
        lines << QStringLiteral("Progress: ") + QString::number(percent) + QLatin1Char('%');
    } else {
        lines << QStringLiteral("Progress: unknown total size");
    }
    lines << QStringLiteral("Speed: ") + formatSpeed(done, elapsedMilliseconds);
    lines << QStringLiteral("Elapsed: ") + formatDuration(elapsedMilliseconds);
    return lines.join(QLatin1Char('\n'));
}

QString transferSummaryText(quint64 bytes, quint64 expectedBytes, qint64 elapsedMilliseconds)
{
    QString text = QStringLiteral("Transferred: ") + formatFileSize(bytes) + QStringLiteral(" (")
        + formatExactBytes(bytes) + QStringLiteral(")\nElapsed: ") + formatDuration(elapsedMilliseconds)
        + QStringLiteral("\nAverage speed: ") + formatSpeed(bytes, elapsedMilliseconds);
    if (expectedBytes != 0)
        text += QStringLiteral("\nExpected size: ") + formatFileSize(expectedBytes) + QStringLiteral(" (")
            + formatExactBytes(expectedBytes) + QLatin1Char(')');
    return text;
}
