/*
 * Appends time-stamped lines to one log file per day while logging is switched on. The public
 * entry points take one shared mutex, test the flag and pass the text to writeLine, which creates
 * the folder if needed and opens and closes the file for each line. writeLine and
 * ensureDirectoryUnlocked expect the lock to be held already; QMutex is not recursive by default,
 * so calling a locking method from them would deadlock.
 */
#include "diagnosticlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

// Guarded by DiagnosticLog::mutex(); read or change it only with the lock held.
bool loggingEnabled = false;

constexpr QFile::Permissions ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

// Creates every missing folder of the path owner-only; the log may hold host
// and user names, so nobody else should list or read it.
bool makeOwnerOnlyPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    // Parents are created first. At the root the parent equals the path itself, which ends the
    // recursion.
    if (parent != info.absoluteFilePath() && !makeOwnerOnlyPath(parent))
        return false;
    // The second test accepts a folder that another process created in the meantime.
    return QDir().mkdir(info.absoluteFilePath(), ownerOnlyFolder) || QFileInfo(path).isDir();
}

} // namespace

QMutex &DiagnosticLog::mutex()
{
    // A function-local static is built on first use, in a thread-safe way.
    static QMutex lock;
    return lock;
}

QString DiagnosticLog::singleLine(const QString &text)
{
    QString flat = text;
    // Keeps one message on one line. Each character is replaced singly, so "\r\n" becomes two
    // spaces and the length stays the same.
    for (QChar &c : flat) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return flat;
}

QString DiagnosticLog::levelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return QStringLiteral("WARN");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Info:
        break;
    }
    return QStringLiteral("INFO");
}

void DiagnosticLog::info(const QString &message)
{
    QMutexLocker locker(&mutex());
    if (loggingEnabled)
        writeLine(LogLevel::Info, message);
}

void DiagnosticLog::warning(const QString &message)
{
    QMutexLocker locker(&mutex());
    if (loggingEnabled)
        writeLine(LogLevel::Warning, message);
}

void DiagnosticLog::error(const QString &message)
{
    QMutexLocker locker(&mutex());
    if (loggingEnabled)
        writeLine(LogLevel::Error, message);
}

void DiagnosticLog::setEnabled(bool on)
{
    QMutexLocker locker(&mutex());
    // Setting the same state again writes no second marker line.
    if (on == loggingEnabled)
        return;
    if (on) {
        loggingEnabled = true;
        writeLine(LogLevel::Info, QStringLiteral("Diagnostic logging enabled"));
    } else {
        // writeLine does not test the flag itself, so this last line is written while the lock
        // still keeps other messages out.
        writeLine(LogLevel::Info, QStringLiteral("Diagnostic logging disabled"));
        loggingEnabled = false;
    }
}

bool DiagnosticLog::isEnabled()
{
    QMutexLocker locker(&mutex());
    return loggingEnabled;
}

bool DiagnosticLog::ensureDirectory(QString *message)
{
    QMutexLocker locker(&mutex());
    return ensureDirectoryUnlocked(message);
}

QString DiagnosticLog::localDataFallback()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!location.isEmpty())
        return location;
    return QDir::homePath() + QStringLiteral("/.local/share/Korvex");
}

QString DiagnosticLog::directory()
{
    // Read as Unicode so a profile path outside the local code page still works.
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA").trimmed();
    if (!localAppData.isEmpty())
        return QDir(localAppData).filePath(QStringLiteral("Korvex/logs"));
    return QDir(localDataFallback()).filePath(QStringLiteral("logs"));
}

QString DiagnosticLog::directoryPath()
{
    return QDir::cleanPath(directory());
}

QString DiagnosticLog::todayLogFilePath()
{
    // Must build the same name as writeLine. The file may not exist yet, and the result changes at
    // midnight.
    return QDir(directoryPath()).filePath(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
}

bool DiagnosticLog::ensureDirectoryUnlocked(QString *message)
{
    if (message)
        message->clear();
    const QString folder = directoryPath();
    if (QFileInfo(folder).isDir())
        return true;
    if (makeOwnerOnlyPath(folder))
        return true;
    if (message)
        *message = QStringLiteral("Could not create Korvex log directory: ") + QFileInfo(folder).absoluteFilePath();
    return false;
}

void DiagnosticLog::writeLine(LogLevel level, const QString &message)
{
    QString folderMessage;
    // A log that cannot be written drops the line silently, so callers are not disturbed by
    // logging.
    if (!ensureDirectoryUnlocked(&folderMessage))
        return;
    // Date and time are taken once, so a line and its file always agree.
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = QDir(directoryPath()).filePath(now.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
    QFile file(path);
    // The permissions apply only when this call creates the file. Text mode turns "\n" into the
    // platform's line ending.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, ownerOnlyFile))
        return;
    const QString line = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" - ") + levelText(level)
        + QStringLiteral(" - ") + singleLine(message) + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
    file.close();
}
