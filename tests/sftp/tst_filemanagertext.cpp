#include "testenvironment.h"

#include "sftp/sftpbrowsertab.h"
#include "sftp/sftplogvalue.h"
#include "sftp/sizetablewidgetitem.h"
#include "sftp/transfertext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtTest>

#include <limits>

// The file manager's pure texts and rules. Every formatting table runs once
// under the C locale and once under German, whose "," decimal and "."
// grouping the texts must not take on.
class TestFileManagerText : public QObject
{
    Q_OBJECT
public:
    // QtTest calls initMain() before it creates the application object, so the environment is in
    // place before Qt reads it.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();

    void fileSize_data();
    void fileSize();
    void scaledSize_data();
    void scaledSize();
    void exactBytes_data();
    void exactBytes();
    void duration_data();
    void duration();
    void speed_data();
    void speed();
    void modifiedText();
    void progressText_data();
    void progressText();
    void summaryText_data();
    void summaryText();

    void logValues_data();
    void logValues();
    void joinRemotePath_data();
    void joinRemotePath();
    void remoteParentPath_data();
    void remoteParentPath();
    void normalizeAndDirectoryType();
    void sizeItemSortsByBytes();
};

// Columns added in initTestCase_data are global: QtTest runs the test functions once for each row
// here, on top of their own rows.
void TestFileManagerText::initTestCase_data()
{
    QTest::addColumn<QString>("localeName");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("German") << QStringLiteral("de_DE");
}

// Runs before each data row, not once per function. QFETCH_GLOBAL reads the locale row, and the
// default has to change before the test body formats anything.
void TestFileManagerText::init()
{
    QFETCH_GLOBAL(QString, localeName);
    QLocale::setDefault(QLocale(localeName));
}

void TestFileManagerText::cleanupTestCase()
{
    // The default locale is process-wide, so the last row's German setting would otherwise outlast
    // the tests.
    QLocale::setDefault(QLocale::c());
}

// Units step by 1024 and the unit is chosen from the exact count, before rounding. 1048575 is
// still below 1 MB, so it is divided by 1024 to 1023.999, which rounds to 1024.0 and reads "1024
// KB". 123456789 / 1048576 is 117.74 and reads "117.7 MB".
void TestFileManagerText::fileSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << quint64(0) << "0 B";
    QTest::newRow("1023") << quint64(1023) << "1023 B";
    QTest::newRow("1024") << quint64(1024) << "1 KB";
    QTest::newRow("1536") << quint64(1536) << "1.5 KB";
    QTest::newRow("just below 1 MB") << quint64(1048575) << "1024 KB";
    QTest::newRow("1 MB") << quint64(1048576) << "1 MB";
    QTest::newRow("123456789") << quint64(123456789) << "117.7 MB";
    QTest::newRow("just below 1 GB") << quint64(1073741823) << "1024 MB";
    QTest::newRow("1 GB") << quint64(1073741824) << "1 GB";
    // GB is the largest unit expected, so a terabyte stays at 1024 GB.
    QTest::newRow("1 TB") << quint64(1099511627776) << "1024 GB";
}

void TestFileManagerText::fileSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(formatFileSize(bytes), expected);
}

// The ".0" is dropped after rounding, not before: 2.96 becomes 3.0 and then "3". Testing the raw
// value for a whole number would leave "3.0".
void TestFileManagerText::scaledSize_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one decimal kept") << 1.5 << "1.5 KB";
    QTest::newRow("trailing .0 dropped") << 2.0 << "2 KB";
    QTest::newRow("rounded to one decimal") << 117.72 << "117.7 KB";
    QTest::newRow("rounds up to .0") << 2.96 << "3 KB";
}

void TestFileManagerText::scaledSize()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(formatScaledSize(value, QStringLiteral("KB")), expected);
}

// The commas are fixed and do not come from the locale; German grouping would give "1.234.567".
// The word stays "bytes" for a count of one as well.
void TestFileManagerText::exactBytes_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("grouped with commas") << quint64(1234567) << "1,234,567 bytes";
    QTest::newRow("no singular") << quint64(1) << "1 bytes";
    QTest::newRow("zero") << quint64(0) << "0 bytes";
}

void TestFileManagerText::exactBytes()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(formatExactBytes(bytes), expected);
}

// Milliseconds are cut to whole seconds, not rounded: 3599999 ms is 3599 s and reads "59:59". The
// hours field appears only from 3600 s on, and it grows past two digits instead of wrapping into
// days. Negative input counts as zero.
void TestFileManagerText::duration_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("negative") << qint64(-5) << "00:00";
    QTest::newRow("below a second") << qint64(999) << "00:00";
    QTest::newRow("61 s") << qint64(61000) << "01:01";
    QTest::newRow("just below an hour") << qint64(3599999) << "59:59";
    QTest::newRow("one hour") << qint64(3600000) << "01:00:00";
    QTest::newRow("100 hours") << qint64(360000000) << "100:00:00";
}

void TestFileManagerText::duration()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QString, expected);
    QCOMPARE(formatDuration(milliseconds), expected);
}

void TestFileManagerText::speed_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no bytes") << quint64(0) << qint64(1000) << "calculating ...";
    QTest::newRow("no time") << quint64(1000) << qint64(0) << "calculating ...";
    QTest::newRow("negative time") << quint64(1000) << qint64(-1) << "calculating ...";
    QTest::newRow("1 KB/s") << quint64(1024) << qint64(1000) << "1 KB/s";
    QTest::newRow("truncated to 0 B/s") << quint64(1) << qint64(3000) << "0 B/s";
    QTest::newRow("decimal point") << quint64(3 * 1024 * 1024) << qint64(2000) << "1.5 MB/s";
    // Half a step or more below the next shown value still truncates.
    QTest::newRow("1.5 B/s truncated") << quint64(3) << qint64(2000) << "1 B/s";
    QTest::newRow("1075.5 B/s truncated in KB") << quint64(2151) << qint64(2000) << "1 KB/s";
    QTest::newRow("1101004.5 B/s truncated in MB") << quint64(2202009) << qint64(2000) << "1 MB/s";
    QTest::newRow("1127428915.5 B/s truncated in GB") << quint64(2254857831) << qint64(2000) << "1 GB/s";
}

void TestFileManagerText::speed()
{
    QFETCH(quint64, bytes);
    QFETCH(qint64, elapsed);
    QFETCH(QString, expected);
    QCOMPARE(formatSpeed(bytes, elapsed), expected);
}

// Covers a file that does not exist, which has no time to show, and one with a known stamp. The
// milliseconds in the stamp are there to prove that they are left out.
void TestFileManagerText::modifiedText()
{
    QCOMPARE(fileModifiedText(QFileInfo(TestEnvironment::scratchDir() + QStringLiteral("/missing"))),
             QStringLiteral("(unknown)"));

    const QString path = TestEnvironment::scratchDir() + QStringLiteral("/stamped");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Built without a time zone, so the stamp is local time, the same kind of time the text must
    // show.
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 5, 9, 456));
    // setFileTime works only on an open file. Nothing is written to it, so closing has no data to
    // flush that could move the time again.
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    // Local time, no milliseconds, no zone suffix.
    QCOMPARE(fileModifiedText(QFileInfo(path)), QStringLiteral("2024-02-29T13:05:09"));
}

// The literals hold a dash outside ASCII. QtTest turns a plain literal into a QString column with
// fromUtf8, so this source has to be compiled with UTF-8 literals.
void TestFileManagerText::progressText_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("expected");
    // Progress is 1536 / 6144 = 25%. The speed is 1536 * 1000 / 61000 = 25.18, cut to 25 B/s, so
    // the two 25s are unrelated.
    QTest::newRow("known total")
        << quint64(1536) << quint64(6144) << qint64(61000)
        << "Queue download \u2014 report.txt\nTransferred: 1.5 KB / 6 KB\nProgress: 25%\nSpeed: 25 B/s\nElapsed: 01:01";
    // A total of 0 means that the size is not known, not that the file is empty, so neither a size
    // nor a percentage is shown.
    QTest::newRow("unknown total")
        << quint64(2048) << quint64(0) << qint64(1000)
        << "Queue download \u2014 report.txt\nTransferred: 2 KB / unknown\nProgress: unknown total size\n"
           "Speed: 2 KB/s\nElapsed: 00:01";
    // A file can grow while it is copied. 300 of 200 bytes would be 150%, so the percentage is
    // capped while the byte counts stay as they are.
    QTest::newRow("more than the total")
        << quint64(300) << quint64(200) << qint64(0)
        << "Queue download \u2014 report.txt\nTransferred: 300 B / 200 B\nProgress: 100%\n"
           "Speed: calculating ...\nElapsed: 00:00";
}

void TestFileManagerText::progressText()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(qint64, elapsed);
    QFETCH(QString, expected);
    QCOMPARE(transferProgressText(QStringLiteral("Queue download"), QStringLiteral("report.txt"), done, total,
                                  elapsed),
             expected);
}

// 1536 bytes in 2000 ms average 768 B/s. An expected size of 0 means unknown and leaves its line
// out entirely; 1234567 / 1048576 is 1.18 and reads "1.2 MB" beside the exact count.
void TestFileManagerText::summaryText_data()
{
    QTest::addColumn<quint64>("expectedBytes");
    QTest::addColumn<QString>("expected");
    const QString three = QStringLiteral("Transferred: 1.5 KB (1,536 bytes)\nElapsed: 00:02\nAverage speed: 768 B/s");
    QTest::newRow("no expected size") << quint64(0) << three;
    QTest::newRow("expected size") << quint64(1234567)
                                   << three + QStringLiteral("\nExpected size: 1.2 MB (1,234,567 bytes)");
}

void TestFileManagerText::summaryText()
{
    QFETCH(quint64, expectedBytes);
    QFETCH(QString, expected);
    QCOMPARE(transferSummaryText(1536, expectedBytes, 2000), expected);
}

// Each control character becomes one space, so "\r\n" leaves two. The limit of 512 includes the
// dots: a text of 600 keeps 509 characters plus "...", while one of exactly 512 is not cut.
void TestFileManagerText::logValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("singleLine");
    const QString long600(600, QLatin1Char('a'));
    const QString exact512(512, QLatin1Char('b'));
    QTest::newRow("breaks and tabs") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a  b c");
    QTest::newRow("cut to 512") << long600 << long600.left(509) + QStringLiteral("...");
    QTest::newRow("512 unchanged") << exact512 << exact512;
    QTest::newRow("empty") << QString() << QString();
    // Inner quotes are not escaped, so the end of a quoted value cannot be found by looking for
    // the next quote.
    QTest::newRow("quotes kept") << QStringLiteral("say \"x\"") << QStringLiteral("say \"x\"");
}

void TestFileManagerText::logValues()
{
    QFETCH(QString, text);
    QFETCH(QString, singleLine);
    QCOMPARE(singleLineLogText(text), singleLine);
    // The limit covers the text only. quotedLogValue adds its two quotes outside it, so a quoted
    // value can reach 514 characters.
    QVERIFY(singleLineLogText(text).size() <= 512);
    QCOMPARE(quotedLogValue(text), QLatin1Char('"') + singleLine + QLatin1Char('"'));
}

// A base of ".", an empty base and a blank base all mean the start folder, so the bare name
// results. The name ".." climbs one level, and "." or an empty name stays in the base.
void TestFileManagerText::joinRemotePath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative start") << "." << "docs" << "docs";
    QTest::newRow("root") << "/" << "etc" << "/etc";
    QTest::newRow("trailing slash") << "/var/log/" << "syslog" << "/var/log/syslog";
    QTest::newRow("parent of /var") << "/var" << ".." << "/";
    QTest::newRow("parent of a/b") << "a/b" << ".." << "a";
    QTest::newRow("dot") << "logs" << "." << "logs";
    QTest::newRow("empty name") << "logs" << "" << "logs";
    QTest::newRow("empty base") << "" << "x" << "x";
    QTest::newRow("blank base") << "  " << "x" << "x";
    // Names and stored paths are the server's: nothing is trimmed.
    QTest::newRow("leading space") << "/srv" << " x" << "/srv/ x";
    QTest::newRow("trailing space") << "/srv" << "x " << "/srv/x ";
    // Only the exact names "." and ".." are special. Trimming before the comparison would turn
    // this real entry into a step that stays in place.
    QTest::newRow("dot with spaces is a name") << "logs" << " . " << "logs/ . ";
    QTest::newRow("base with trailing space") << "d " << "f" << "d /f";
    // The join does not check the name for separators, so one name can add more than one level.
    QTest::newRow("slash in name kept") << "a" << "b/c" << "a/b/c";
}

void TestFileManagerText::joinRemotePath()
{
    QFETCH(QString, base);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SftpBrowserTab::joinRemotePath(base, name), expected);
}

// Trailing slashes are dropped before the last part is cut off, so "/home/user/" gives "/home" and
// not "/home/user". "/" and "." are their own parents, so repeated steps up come to rest there. A
// single relative name such as "docs" has the start folder as its parent.
void TestFileManagerText::remoteParentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("dot") << "." << ".";
    QTest::newRow("empty") << "" << ".";
    QTest::newRow("one name") << "docs" << ".";
    QTest::newRow("trailing slash") << "/home/user/" << "/home";
    QTest::newRow("double slash") << "//" << "/";
    QTest::newRow("name and slashes") << "a//" << ".";
    QTest::newRow("folder with trailing space") << "/srv/d " << "/srv";
    // The space belongs to the folder's name. Without it the result would name a different folder
    // on the server.
    QTest::newRow("parent with trailing space") << "/srv/d /f" << "/srv/d ";
}

void TestFileManagerText::remoteParentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(SftpBrowserTab::remoteParentPath(path), expected);
}

void TestFileManagerText::normalizeAndDirectoryType()
{
    // Typed text is the only thing trimmed.
    QCOMPARE(SftpBrowserTab::normalizeRemotePath(QStringLiteral("   ")), QStringLiteral("."));
    QCOMPARE(SftpBrowserTab::normalizeRemotePath(QStringLiteral("  /var/log \t")), QStringLiteral("/var/log"));
    // The type is compared without regard to case but is not trimmed, so " directory" is not a
    // folder. A symlink is not one either, whatever it points to.
    QVERIFY(SftpBrowserTab::isDirectoryType(QStringLiteral("directory")));
    QVERIFY(SftpBrowserTab::isDirectoryType(QStringLiteral("DIRECTORY")));
    QVERIFY(!SftpBrowserTab::isDirectoryType(QStringLiteral("symlink")));
    QVERIFY(!SftpBrowserTab::isDirectoryType(QStringLiteral(" directory")));
}

// Size cells sort by the byte count in Qt::UserRole. All cells here show the same text, so a
// comparison by text could not tell them apart.
void TestFileManagerText::sizeItemSortsByBytes()
{
    const auto item = [](const QVariant &bytes) {
        auto *cell = new SizeTableWidgetItem(QStringLiteral("text"));
        // An invalid QVariant leaves the role unset, like a cell whose size is not known.
        if (bytes.isValid())
            cell->setData(Qt::UserRole, bytes);
        return std::unique_ptr<SizeTableWidgetItem>(cell);
    };
    const auto small = item(QVariant::fromValue<quint64>(900));
    const auto larger = item(QVariant::fromValue<quint64>(1536));
    // 1 << 63 is one more than the largest qint64. Read as a signed number it would turn negative
    // and sort before the small sizes.
    const auto huge = item(QVariant::fromValue<quint64>(quint64(1) << 63));
    const auto largest = item(QVariant::fromValue<quint64>(std::numeric_limits<quint64>::max()));
    const auto missing = item(QVariant());
    QVERIFY(*small < *larger);
    QVERIFY(!(*larger < *small));
    QVERIFY(*larger < *huge);
    QVERIFY(*huge < *largest);
    QVERIFY(*missing < *small);
    // Together with the check above, a missing size sorts like 0: below 900, but not below a real
    // 0.
    QVERIFY(!(*missing < *item(QVariant::fromValue<quint64>(0))));
}

// The .moc include must follow, because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same translation unit.
QTEST_MAIN(TestFileManagerText)
#include "tst_filemanagertext.moc"
