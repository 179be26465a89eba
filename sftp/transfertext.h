#pragma once

#include <QString>
#include <QtGlobal>

class QFileInfo;

// Fixed English texts of the file manager: sizes, durations, speeds, file
// times and progress lines. The decimal point and the thousands separator
// do not follow the system locale.

// "512 B", "1.5 KB", "2 MB", "1024 GB"; the unit is chosen by the exact
// byte count, so 1,048,575 bytes read "1024 KB".
QString formatFileSize(quint64 bytes);
// One decimal, a trailing ".0" dropped, then a space and the unit.
QString formatScaledSize(double value, const QString &unit);
// "1,234,567 bytes" (no singular form).
QString formatExactBytes(quint64 bytes);
// "MM:SS" below one hour, "HH:MM:SS" from one hour; negative counts as 0.
QString formatDuration(qint64 milliseconds);
// Average rate as formatFileSize + "/s", or "calculating ..." without bytes
// or elapsed time.
QString formatSpeed(quint64 bytes, qint64 elapsedMilliseconds);
// Local modification time as yyyy-MM-ddTHH:mm:ss, or "(unknown)".
QString fileModifiedText(const QFileInfo &info);
// The five lines of a progress dialog.
QString transferProgressText(const QString &title, const QString &name, quint64 done, quint64 total,
                             qint64 elapsedMilliseconds);
// Three lines, a fourth with the expected size when it is known.
QString transferSummaryText(quint64 bytes, quint64 expectedBytes, qint64 elapsedMilliseconds);
