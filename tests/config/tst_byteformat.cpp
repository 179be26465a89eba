/*
 * Pins the exact text that formatByteSize and formatByteRate give for a byte count, with the
 * weight on rounding, unit limits and the ends of the qint64 range. Each _data slot fills a table,
 * and Qt Test then runs the slot of the same name once per row.
 */
#include "config/byteformat.h"
#include "testenvironment.h"

#include <QtTest>

class TestByteFormat : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        // This value has no positive counterpart in qint64, so negating it would overflow.
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << "0 B";
        QTest::newRow("largest byte count") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
        // 1280 / 1024 is exactly 1.25; rounding ties to even would give 1.2.
        QTest::newRow("half rounds up") << qint64(1280) << "1.3 KB";
        // The unit follows from the byte count before rounding: 1048575 / 1024 is 1023.999, which
        // prints as 1024.0 and stays in KB.
        QTest::newRow("just under a MB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("MB half rounds up") << qint64(1048576 + 1048576 / 4) << "1.3 MB";
        QTest::newRow("just under a GB") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("one GB") << qint64(1073741824) << "1.0 GB";
        QTest::newRow("five TiB") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.0 GB";
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "8589934592.0 GB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(bytes), text);
    }

    void rateText_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B/s";
        QTest::newRow("negative") << qint64(-1) << "0 B/s";
        QTest::newRow("two KB") << qint64(2048) << "2.0 KB/s";
        QTest::newRow("one GB") << qint64(1073741824) << "1.0 GB/s";
    }
    void rateText()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(QString, text);
        QCOMPARE(formatByteRate(bytesPerSecond), text);
    }
};

QTEST_GUILESS_MAIN(TestByteFormat)
#include "tst_byteformat.moc"
