// A cat of a large file in the web terminal: every byte reaches xterm.js,
// the process does not buffer the flood, and Ctrl+C stops it promptly.

#include "terminalpagedriver.h"
#include "sshtestfixtures.h"

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"
#include "terminal/terminalbridge.h"
#include "terminal/webterminaltab.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

// A whole number of blocks, 200 of 1 MiB, so the write loop ends at exactly this size and the byte
// count can be compared for equality.
constexpr qint64 kFloodBytes = 200 * 1024 * 1024;
constexpr int kBlockBytes = 1024 * 1024;

// 32-bit FNV-1a, continued from the hash passed in so that blocks can be chained. The page's
// observer computes the same with the same start value and prime (0x811c9dc5 is 2166136261,
// 0x01000193 is 16777619); a change here has to be made there too. Unsigned overflow wraps modulo
// 2^32, as Math.imul does.
quint32 fnv1a(quint32 hash, const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        hash ^= quint8(data[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Text lines of 100 bytes; each 1 MiB block starts with its own number so
// a lost or repeated block changes the hash.
bool writeFloodFile(const QString &path, quint32 *hash)
{
    QByteArray block;
    block.reserve(kBlockBytes);
    for (int line = 0; block.size() < kBlockBytes; ++line) {
        QByteArray text = QByteArray::number(line * 7919 % 100003).rightJustified(8, '0');
        while (text.size() < 99)
            text += char('a' + (text.size() * 31 + line) % 26);
        block += text + '\n';
    }
    // The loop stops at 10486 lines, which is 1048600 bytes; 24 are cut off here. The last line
    // thus loses its line feed and runs into the next block's tag.
    block.truncate(kBlockBytes);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    *hash = 2166136261u;
    for (qint64 written = 0; written < kFloodBytes; written += kBlockBytes) {
        QByteArray numbered = block;
        const QByteArray tag = "block " + QByteArray::number(written / kBlockBytes).rightJustified(6, '0');
        // The tag is 12 bytes long, block 7 giving "block 000007", and replaces as many bytes, so
        // the block keeps its size.
        numbered.replace(0, tag.size(), tag);
        if (file.write(numbered) != numbered.size())
            return false;
        *hash = fnv1a(*hash, numbered.constData(), numbered.size());
    }
    return true;
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives the value in kB, hence the factor 1024.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// Hashes what xterm.js is given between two markers, whatever the chunking.
const char *const kFloodObserver = R"JS(
(function () {
  var f = window.__kvx.flood = { state: 0, carry: '', hash: 0x811c9dc5, count: 0, total: 0, last: 0,
                                 start: '@@KVX-START@@', end: '@@KVX-END@@' };
  function hash(s) {
    var h = f.hash;
    for (var i = 0; i < s.length; ++i) { h ^= s.charCodeAt(i); h = Math.imul(h, 0x01000193); }
    f.hash = h >>> 0;
    f.count += s.length;
  }
  window.__kvx.observe = function (data) {
    f.total += data.length;
    f.last = performance.now();
    if (f.state === 2) return;
    var s = f.carry + data;
    f.carry = '';
    if (f.state === 0) {
      var i = s.indexOf(f.start);
      if (i < 0) { f.carry = s.slice(-(f.start.length - 1)); return; }
      s = s.slice(i + f.start.length);
      f.state = 1;
    }
    var j = s.indexOf(f.end);
    if (j >= 0) { hash(s.slice(0, j)); f.state = 2; return; }
    var keep = f.end.length - 1;
    if (s.length > keep) { hash(s.slice(0, s.length - keep)); f.carry = s.slice(s.length - keep); }
    else f.carry = s;
  };
  return true;
})())JS";

} // namespace

// One server, one shell and one flood file serve both tests, which run in the order declared. Each
// needs the shell back at its prompt, so the first waits for its end marker before the second
// types a command.
class TerminalFloodTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void initTestCase();
    void floodReachesXtermWithBoundedMemory();
    void interruptStopsFlood();

private:
    bool openShell();

    // Members are destroyed in reverse order: first the driver, which holds plain pointers into
    // the tab, then the tab, and the server last.
    std::unique_ptr<SshTestServer> server;
    std::unique_ptr<WebTerminalTab> tab;
    std::unique_ptr<TerminalPageDriver> page;
    QString floodPath;
    quint32 floodHash = 0;
};

void TerminalFloodTest::initTestCase()
{
    QString reason;
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    server = std::make_unique<SshTestServer>();
    SshTestServer::Options options;
    options.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
    QString error;
    QVERIFY2(server->start(options, &error), qPrintable(error));
    // The file lies where the remote shell can read it under the same path, since the tests pass
    // this path to cat.
    floodPath = server->remoteScratchDir() + QStringLiteral("/flood.txt");
    QVERIFY(writeFloodFile(floodPath, &floodHash));
    QVERIFY(openShell());
}

bool TerminalFloodTest::openShell()
{
    tab = std::make_unique<WebTerminalTab>(testServerSession(*server, QStringLiteral("Flood")), server->password(),
                                           testServerHostKey(*server));
    page = std::make_unique<TerminalPageDriver>(tab.get());
    QSignalSpy statuses(tab.get(), &WebTerminalTab::lifecycleStatusChanged);
    if (!page->showAndWaitReady())
        return false;
    if (!QTest::qWaitFor([&]() { return tab->isConnected() && page->writtenText().contains(QStringLiteral("$ ")); }, 15000))
        return false;
    // Output post-processing off, so the terminal receives the file's bytes as they are.
    emit page->bridge()->sendInput(QStringLiteral("stty -opost\r"));
    QTest::qWait(300);
    // From here on the hook hands the data to the observer instead of appending it to its text, so
    // the page does not collect the 200 MiB.
    return page->evaluate(QString::fromLatin1(kFloodObserver)).toBool();
}

void TerminalFloodTest::floodReachesXtermWithBoundedMemory()
{
    QVERIFY(tab && tab->isConnected());
    const qint64 baseline = residentBytes();
    qint64 peak = baseline;
    QElapsedTimer timer;
    timer.start();
    // The quotes split each marker in the echoed command line, so the observer does not take the
    // echo for the marker. The shell joins the parts, and printf writes @@KVX-START@@ in one
    // piece.
    page->bridge()->sendInput(QStringLiteral("printf '@@KVX-''START@@'; cat %1; printf '@@KVX-''END@@'\r").arg(floodPath));
    // Memory is sampled at each poll. evaluate turns the event loop, so the flood keeps flowing to
    // the page between samples.
    const bool done = QTest::qWaitFor([&]() {
        peak = qMax(peak, residentBytes());
        return page->evaluate(QStringLiteral("window.__kvx.flood.state === 2")).toBool();
    }, 120000);
    const qint64 elapsed = timer.elapsed();
    const qint64 count = page->evaluate(QStringLiteral("window.__kvx.flood.count")).toLongLong();
    qInfo("flood: %lld bytes in %lld ms (%.1f MB/s), resident growth %.1f MiB", count, elapsed,
          count / 1e6 / (elapsed / 1000.0), (peak - baseline) / 1048576.0);
    QVERIFY(done);
    QCOMPARE(count, kFloodBytes);
    // The page's hash is unsigned and can exceed the range of int, so it is read as a 64-bit
    // number and narrowed afterwards.
    QCOMPARE(quint32(page->evaluate(QStringLiteral("window.__kvx.flood.hash")).toLongLong()), floodHash);
    // The flood is held back at the server, not queued in this process.
    // AddressSanitizer keeps freed memory in quarantine, so the resident size
    // says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    QVERIFY2(peak - baseline < 96 * 1024 * 1024, qPrintable(QString::number(peak - baseline)));
#endif
}

void TerminalFloodTest::interruptStopsFlood()
{
    QVERIFY(tab && tab->isConnected());
    // A new observer sets the counters back to zero. No markers are sent in this test, so just
    // total and last are of use.
    QVERIFY(page->evaluate(QString::fromLatin1(kFloodObserver)).toBool());
    // Naming the file twice makes 400 MiB, enough to keep cat busy when the interrupt comes.
    page->bridge()->sendInput(QStringLiteral("cat %1 %1\r").arg(floodPath));
    QVERIFY(QTest::qWaitFor([&]() {
        return page->evaluate(QStringLiteral("window.__kvx.flood.total")).toLongLong() > 8 * 1024 * 1024;
    }, 30000));

    // Ctrl+C typed into the page.
    tab->activateWindow();
    page->view()->setFocus();
    // The web view hands its keyboard input to an inner widget, its focus proxy; key events have
    // to be sent to that one.
    QWidget *keys = page->view()->focusProxy() ? page->view()->focusProxy() : page->view();
    const qint64 atInterrupt = page->evaluate(QStringLiteral("window.__kvx.flood.total")).toLongLong();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    // Read from the page's clock, the one the observer stamps its writes with, so that the two
    // times can be subtracted.
    const double interruptTime = page->evaluate(QStringLiteral("performance.now()")).toDouble();

    // The output stops: nothing more arrives for 500 ms.
    QVERIFY(QTest::qWaitFor([&]() {
        const double last = page->evaluate(QStringLiteral("window.__kvx.flood.last")).toDouble();
        const double now = page->evaluate(QStringLiteral("performance.now()")).toDouble();
        return now - last > 500;
    }, 20000));
    const double lastWrite = page->evaluate(QStringLiteral("window.__kvx.flood.last")).toDouble();
    const qint64 total = page->evaluate(QStringLiteral("window.__kvx.flood.total")).toLongLong();
    qInfo("output stopped %.0f ms after Ctrl+C, %lld bytes after it", lastWrite - interruptTime, total - atInterrupt);
    QVERIFY2(lastWrite - interruptTime < 1000, qPrintable(QString::number(lastWrite - interruptTime)));
    // Less than both copies arrived, so cat was stopped and did not simply reach its end.
    QVERIFY(total < 2 * kFloodBytes);
    QVERIFY(tab->isConnected());
}

QTEST_MAIN(TerminalFloodTest)
#include "tst_terminalflood.moc"
