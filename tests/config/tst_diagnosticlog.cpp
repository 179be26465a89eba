/*
 * Exercises the static DiagnosticLog functions by writing real log files and reading them back. A
 * typical test switches the log on, writes, switches it off, then fetches the file through
 * logLines() and compares entries with their timestamps stripped by levelAndMessage(). The on/off
 * switch belongs to the whole process and the folder follows LOCALAPPDATA, so tests share both.
 * init() therefore puts the switch and folders back before each test or data row, and
 * EnvironmentOverride undoes changes to the variable.
 */
#include "config/diagnosticlog.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Qt reports the owner's bits and the current user's bits separately, so an exact comparison on a
// file the test user owns needs both sets.
constexpr QFile::Permissions ownerReadWrite = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
// A folder also needs the execute bits, without which its owner could not enter it.
constexpr QFile::Permissions ownerAll = ownerReadWrite | QFile::ExeOwner | QFile::ExeUser;

// Returns an empty list if the file cannot be opened. The final line feed is removed first because
// split() would otherwise add an empty entry: "a\nb\n" gives two lines, not three.
QStringList logLines()
{
    QFile file(DiagnosticLog::todayLogFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// The part of a line after "<time> - LEVEL - ", with the level in front.
QString levelAndMessage(const QString &line)
{
    // Fixes the layout of a whole line, down to milliseconds. "2026-01-01 00:00:00.000 - WARN - x"
    // becomes "WARN x"; a line that does not fit comes back marked as malformed, so the failed
    // comparison shows its full text.
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} - (INFO|WARN|ERROR) - (.*)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return QStringLiteral("<malformed: %1>").arg(line);
    return match.captured(1) + QLatin1Char(' ') + match.captured(2);
}

// Sets a variable for the current scope and restores it in the destructor, which also runs when a
// failed QVERIFY returns early. Nested overrides of one name unwind in reverse order, each
// restoring what it found.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentOverride()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Not copied, so the name must outlive the object; the callers pass string literals.
    const char *m_name;
    QByteArray m_old;
    // Needed because qgetenv() returns an empty array both for an unset variable and for one set
    // to nothing.
    bool m_wasSet;
};

} // namespace

class TestDiagnosticLog : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls this before it creates the application object, so the environment is prepared
    // before Qt starts up.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init()
    {
        // Switching off comes first because it can write a closing line, which must not land in
        // the freshly reset folder.
        DiagnosticLog::setEnabled(false);
        TestEnvironment::resetFolders();
    }
    void cleanup() { DiagnosticLog::setEnabled(false); }

    void offWritesNothing()
    {
        QVERIFY(!DiagnosticLog::isEnabled());
        DiagnosticLog::info(QStringLiteral("before"));
        DiagnosticLog::warning(QStringLiteral("before"));
        DiagnosticLog::error(QStringLiteral("before"));
        // While off, not even the parent folder may be created.
        QVERIFY(!QFileInfo::exists(QDir(TestEnvironment::localAppData()).filePath(QStringLiteral("Korvex"))));

        DiagnosticLog::setEnabled(true);
        DiagnosticLog::setEnabled(false);
        // Taken after the closing line is written. Neither the message nor the second switch-off
        // below may add a byte.
        const qint64 sizeAfterOff = QFileInfo(DiagnosticLog::todayLogFilePath()).size();
        DiagnosticLog::info(QStringLiteral("after"));
        DiagnosticLog::setEnabled(false);
        QCOMPARE(QFileInfo(DiagnosticLog::todayLogFilePath()).size(), sizeAfterOff);
    }

    void linesLevelsAndSwitchLines()
    {
        DiagnosticLog::setEnabled(true);
        // Repeating the current state must add no line. That gives five lines in all: one for
        // switching on, three messages and one for switching off.
        DiagnosticLog::setEnabled(true);
        QVERIFY(DiagnosticLog::isEnabled());
        DiagnosticLog::info(QStringLiteral("Connecting, host=example.org, port=22"));
        DiagnosticLog::warning(QStringLiteral("Zoë \"quoted\" ü"));
        DiagnosticLog::error(QStringLiteral("failed: error=denied"));
        DiagnosticLog::setEnabled(false);
        DiagnosticLog::setEnabled(false);

        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 5);
        QCOMPARE(levelAndMessage(lines.at(0)), QStringLiteral("INFO Diagnostic logging enabled"));
        QCOMPARE(levelAndMessage(lines.at(1)), QStringLiteral("INFO Connecting, host=example.org, port=22"));
        QCOMPARE(levelAndMessage(lines.at(2)), QStringLiteral("WARN Zoë \"quoted\" ü"));
        QCOMPARE(levelAndMessage(lines.at(3)), QStringLiteral("ERROR failed: error=denied"));
        QCOMPARE(levelAndMessage(lines.at(4)), QStringLiteral("INFO Diagnostic logging disabled"));

        QFile file(DiagnosticLog::todayLogFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Checked on the raw bytes because QString::fromUtf8() drops a leading byte order mark, so
        // logLines() would not reveal it.
        QVERIFY(!file.readAll().startsWith("\xEF\xBB\xBF"));
    }

    void messageStaysOnOneLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        QTest::newRow("line feed") << "first\nsecond" << "first second";
        // Each break or tab becomes one space and runs are not merged, so the CR LF pair leaves
        // two spaces.
        QTest::newRow("carriage return, line feed and tab") << "a\r\nb\tc\rd" << "a  b c d";
        // Text that imitates a log entry must stay inside the message of the real one.
        QTest::newRow("forged line") << "name\n2026-01-01 00:00:00.000 - ERROR - forged"
                                     << "name 2026-01-01 00:00:00.000 - ERROR - forged";
        QTest::newRow("breaks only") << "\n\r\t" << "   ";
        QTest::newRow("other control characters stay") << "bell\a, form feed\f" << "bell\a, form feed\f";
    }
    void messageStaysOnOneLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        DiagnosticLog::setEnabled(true);
        DiagnosticLog::warning(message);
        DiagnosticLog::setEnabled(false);
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(levelAndMessage(lines.at(1)), QStringLiteral("WARN ") + written);
    }

    void levelTexts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::newRow("info") << 0 << "INFO";
        QTest::newRow("warning") << 1 << "WARN";
        QTest::newRow("error") << 2 << "ERROR";
        // Values on either side of the range 0 to 2 fall back to INFO.
        QTest::newRow("outside above") << 3 << "INFO";
        QTest::newRow("outside below") << -1 << "INFO";
    }
    void levelTexts()
    {
        QFETCH(int, level);
        QFETCH(QString, text);
        QCOMPARE(DiagnosticLog::levelText(static_cast<LogLevel>(level)), text);
    }

    void ownerOnlyFolderAndFile()
    {
        // Switching on and off is enough to create both folders and the file. The exact
        // comparisons below also fail if group or others have any access.
        DiagnosticLog::setEnabled(true);
        DiagnosticLog::setEnabled(false);
        const QString korvexFolder = QDir(TestEnvironment::localAppData()).filePath(QStringLiteral("Korvex"));
        QCOMPARE(QFileInfo(korvexFolder).permissions(), ownerAll);
        QCOMPARE(QFileInfo(DiagnosticLog::directoryPath()).permissions(), ownerAll);
        QCOMPARE(QFileInfo(DiagnosticLog::todayLogFilePath()).permissions(), ownerReadWrite);
    }

    void folderLocation_data()
    {
        QTest::addColumn<QByteArray>("localAppData");
        QTest::addColumn<QString>("expected");
        const QString root = TestEnvironment::localAppData();
        // Expected when LOCALAPPDATA is empty or holds only blanks.
        const QString fallback = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                                                 + QStringLiteral("/logs"));
        QTest::newRow("set") << root.toUtf8() << QDir::cleanPath(root + QStringLiteral("/Korvex/logs"));
        // The blanks are trimmed and the path is cleaned: "/./x/.." cancels out, leaving the same
        // folder as the plain row.
        QTest::newRow("surrounding blanks") << ("  " + root.toUtf8() + "/./x/..  ")
                                            << QDir::cleanPath(root + QStringLiteral("/Korvex/logs"));
        QTest::newRow("non-ASCII profile") << (root + QStringLiteral("/Zoë Ærø")).toUtf8()
                                           << QDir::cleanPath(root + QStringLiteral("/Zoë Ærø/Korvex/logs"));
        QTest::newRow("blanks only") << QByteArray("   ") << fallback;
        QTest::newRow("empty") << QByteArray() << fallback;
    }
    void folderLocation()
    {
        QFETCH(QByteArray, localAppData);
        QFETCH(QString, expected);
        EnvironmentOverride override("LOCALAPPDATA", localAppData);
        // Removes lines left by an earlier row with the same folder, which would upset the count
        // of two at the end.
        QDir(expected).removeRecursively();
        QCOMPARE(DiagnosticLog::directoryPath(), expected);
        QCOMPARE(DiagnosticLog::todayLogFilePath(),
                 expected + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
        QVERIFY(DiagnosticLog::ensureDirectory());
        QVERIFY(QFileInfo(expected).isDir());
        DiagnosticLog::setEnabled(true);
        DiagnosticLog::setEnabled(false);
        QCOMPARE(logLines().size(), 2);
    }

    void folderThatCannotBeMade()
    {
        // A file where the log folder's parent should be.
        const QString blocker = QDir(TestEnvironment::scratchDir()).filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        EnvironmentOverride override("LOCALAPPDATA", blocker.toUtf8());

        // Starts with old text to prove that a failure overwrites it.
        QString message = QStringLiteral("stale");
        QVERIFY(!DiagnosticLog::ensureDirectory(&message));
        QCOMPARE(message, QStringLiteral("Could not create Korvex log directory: ") + blocker + QStringLiteral("/Korvex/logs"));

        // An unusable folder does not stop the switch from turning on; the message is dropped and
        // the blocking file stays empty.
        DiagnosticLog::setEnabled(true);
        DiagnosticLog::error(QStringLiteral("dropped"));
        QVERIFY(DiagnosticLog::isEnabled());
        DiagnosticLog::setEnabled(false);
        QVERIFY(QFileInfo(blocker).isFile());
        QCOMPARE(QFileInfo(blocker).size(), qint64(0));

        QVERIFY(DiagnosticLog::ensureDirectory(&message) == false);
        // Hides the first override until the test ends. The message still holds the last failure
        // here, so the success below must clear it.
        EnvironmentOverride good("LOCALAPPDATA", TestEnvironment::localAppData().toUtf8());
        QVERIFY(DiagnosticLog::ensureDirectory(&message));
        QVERIFY(message.isEmpty());
    }

    void manyThreadsWriteWholeLines()
    {
        constexpr int threadCount = 8;
        constexpr int linesPerThread = 250;
        DiagnosticLog::setEnabled(true);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            // Takes t by value because the loop changes it before the thread runs. The threads are
            // started later, in a loop of their own, so that their writing overlaps.
            threads.emplace_back(QThread::create([t] {
                // Long lines make a mix of two threads' output more likely to show up as a broken
                // pattern.
                const QString padding(200, QLatin1Char('x'));
                for (int i = 0; i < linesPerThread; ++i)
                    DiagnosticLog::info(QStringLiteral("thread=%1, line=%2, %3").arg(t).arg(i).arg(padding));
            }));
        }
        for (auto &thread : threads)
            thread->start();
        // Switching and asking from this thread at the same time must not deadlock.
        for (int i = 0; i < 100; ++i)
            QVERIFY(DiagnosticLog::isEnabled());
        // The time limit turns a deadlock into a failure. The threads must finish before the log
        // is switched off, or messages would be lost.
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        DiagnosticLog::setEnabled(false);

        const QStringList lines = logLines();
        // 8 * 250 messages plus the two switch lines make 2002.
        QCOMPARE(lines.size(), threadCount * linesPerThread + 2);
        // Holds the next line number expected from each thread. Threads may interleave freely, but
        // if next[3] is 5, the next entry from thread 3 must be line=5, so a lost, repeated or
        // reordered line fails.
        std::vector<int> next(threadCount, 0);
        static const QRegularExpression body(QStringLiteral("^INFO thread=(\\d+), line=(\\d+), x{200}$"));
        for (int i = 1; i < lines.size() - 1; ++i) {
            const QRegularExpressionMatch match = body.match(levelAndMessage(lines.at(i)));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(2).toInt(), next[t]);
            ++next[t];
        }
        for (int t = 0; t < threadCount; ++t)
            QCOMPARE(next[t], linesPerThread);
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "tst_diagnosticlog.moc"
