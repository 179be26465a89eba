#pragma once

#include <QMutex>
#include <QString>

enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
};

// Process-wide optional log: one file per local day, written only while
// enabled. Every entry point that touches the flag or the file takes one
// mutex, so it may be called from any thread.
class DiagnosticLog
{
public:
    static void info(const QString &message);
    static void warning(const QString &message);
    static void error(const QString &message);

    static void setEnabled(bool on);
    static bool isEnabled();

    static bool ensureDirectory(QString *message = nullptr);

    static QString directory();
    static QString localDataFallback();
    static QString directoryPath();
    static QString todayLogFilePath();

    // The text with line feeds, carriage returns and tabs turned into spaces.
    // Every message is written through it: messages carry names and texts from
    // outside (remote file names, server errors), and a line break in one
    // would start a forged line of its own.
    static QString singleLine(const QString &text);

    // Level text written into a line; any unknown value reads as "INFO".
    static QString levelText(LogLevel level);

private:
    static QMutex &mutex();
    static void writeLine(LogLevel level, const QString &message);
    static bool ensureDirectoryUnlocked(QString *message);
};
