// Terminal output throughput end to end (test server, worker, bridge, page,
// xterm.js) against the same bytes written to xterm.js directly in the same
// page, and keystroke-to-echo latency through the page.

#include "terminalpagedriver.h"
#include "sshtestfixtures.h"

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"
#include "terminal/terminalbridge.h"
#include "terminal/webterminaltab.h"
#include "testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace {

// Sets up one terminal tab and measures three things in its page, in a fixed order. First the
// shell prints a file between two markers while a script hooked into the page's `observe` callback
// counts and times what arrives; then the same block is written straight to xterm.js; last, single
// keys are timed from keydown to echo. Times are taken inside the page with performance.now(), so
// the 20 ms polling from C++ decides when a result is noticed, not its value. The scripts leave
// their results in objects under window.__kvx, which main() reads back.
constexpr qint64 kBlockBytes = 1024 * 1024;

QByteArray textBlock()
{
    QByteArray block;
    for (int line = 0; block.size() < kBlockBytes; ++line) {
        QByteArray text = QByteArray::number(line * 7919 % 100003).rightJustified(8, '0');
        while (text.size() < 99)
            text += char('a' + (text.size() * 31 + line) % 26);
        block += text + '\n';
    }
    block.truncate(kBlockBytes);
    return block;
}

// State 0 looks for the start marker, 1 counts, 2 is done. A marker may be split between two
// calls, so the tail that could be its beginning is carried over: 12 characters for the
// 13-character start, 10 for the 11-character end. Carried characters are not counted until later
// data shows they are not part of the end marker; when it is found at j, the j characters before
// it are added.
const char *const kObserver = R"JS(
(function () {
  var f = window.__kvx.flood = { state: 0, carry: '', count: 0, startTime: 0, endTime: 0,
                                 start: '@@KVX-START@@', end: '@@KVX-END@@' };
  window.__kvx.observe = function (data) {
    if (f.state === 2) return;
    var s = f.carry + data;
    f.carry = '';
    if (f.state === 0) {
      var i = s.indexOf(f.start);
      if (i < 0) { f.carry = s.slice(-(f.start.length - 1)); return; }
      s = s.slice(i + f.start.length);
      f.state = 1;
      f.startTime = performance.now();
    }
    var j = s.indexOf(f.end);
    if (j >= 0) { f.count += j; f.state = 2; f.endTime = performance.now(); return; }
    var keep = f.end.length - 1;
    if (s.length > keep) { f.count += s.length - keep; f.carry = s.slice(s.length - keep); }
    else f.carry = s;
  };
  return true;
})())JS";

// The same block written straight to xterm.js in worker-sized chunks; done
// when xterm.js has processed the last one.
const char *const kDirectWrite = R"JS(
(function (base64, blocks) {
  var block = atob(base64);
  var term = window.__kvx.term;
  var r = window.__kvx.direct = { done: false, ms: 0, bytes: 0 };
  var chunk = 4096, t0 = performance.now(), pending = 0, queued = 0;
  var total = block.length * blocks;
  function pump() {
    while (queued < total && pending < 64) {
      var offset = queued % block.length;
      var piece = block.substr(offset, chunk);
      queued += piece.length;
      ++pending;
      term.write(piece, function (n) { return function () {
        --pending; r.bytes += n;
        if (r.bytes >= total) { r.ms = performance.now() - t0; r.done = true; } else pump();
      }; }(piece.length));
    }
  }
  pump();
  return true;
})(%1, %2))JS";

// The listener is registered for the capture phase, so the key time is taken before handlers
// further down the page run. Named keys such as "Shift" have a longer `key` and are ignored. The
// earlier observer is still called, so this script can be installed on top of it.
const char *const kEchoProbe = R"JS(
(function () {
  var p = window.__kvx.probe = { keyTime: 0, echoTime: 0, waiting: false, ch: '' };
  document.addEventListener('keydown', function (e) {
    if (e.key && e.key.length === 1) { p.keyTime = performance.now(); p.ch = e.key; p.waiting = true; }
  }, true);
  var previous = window.__kvx.observe;
  window.__kvx.observe = function (data) {
    if (p.waiting && data.indexOf(p.ch) >= 0) { p.echoTime = performance.now(); p.waiting = false; }
    if (previous) previous(data);
  };
  return true;
})())JS";

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::setUp();
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 64;

    QString reason;
    if (!SshTestServer::isAvailable(&reason)) {
        std::fprintf(stderr, "test server unavailable: %s\n", qPrintable(reason));
        // Exit code 2 means the setup failed, 1 that a measurement did not complete.
        return 2;
    }
    SshTestServer server;
    SshTestServer::Options options;
    options.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
    QString error;
    if (!server.start(options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QByteArray block = textBlock();
    const QString path = server.remoteScratchDir() + QStringLiteral("/bench.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        for (qint64 i = 0; i < megabytes; ++i)
            file.write(block);
    }

    WebTerminalTab tab(testServerSession(server, QStringLiteral("Bench")), server.password(), testServerHostKey(server));
    TerminalPageDriver page(&tab);
    if (!page.showAndWaitReady()
        || !QTest::qWaitFor([&]() { return tab.isConnected() && page.writtenText().contains(QStringLiteral("$ ")); }, 15000)) {
        std::fprintf(stderr, "the shell did not open\n");
        return 1;
    }
    // Turns off the terminal's output processing, which would otherwise send each newline as CR LF
    // and make the count exceed the file size.
    emit page.bridge()->sendInput(QStringLiteral("stty -opost\r"));
    QTest::qWait(300);

    // End to end.
    page.evaluate(QString::fromLatin1(kObserver));
    // The shell joins the adjacent quoted parts, so printf emits the whole marker, while the
    // echoed command still has two quotes in the middle and cannot trigger the observer.
    page.bridge()->sendInput(QStringLiteral("printf '@@KVX-''START@@'; cat %1; printf '@@KVX-''END@@'\r").arg(path));
    if (!QTest::qWaitFor([&]() {
            QTest::qWait(20);
            return page.evaluate(QStringLiteral("window.__kvx.flood.state === 2")).toBool();
        }, 600000)) {
        std::fprintf(stderr, "the output did not complete\n");
        return 1;
    }
    const qint64 endToEndBytes = page.evaluate(QStringLiteral("window.__kvx.flood.count")).toLongLong();
    const double endToEndMs = page.evaluate(QStringLiteral("window.__kvx.flood.endTime - window.__kvx.flood.startTime")).toDouble();

    // xterm.js alone, same page, same bytes.
    page.evaluate(QString::fromLatin1(kDirectWrite)
                      .arg(WebTerminalTab::jsStringLiteral(QString::fromLatin1(block.toBase64())))
                      .arg(megabytes));
    if (!QTest::qWaitFor([&]() {
            QTest::qWait(20);
            return page.evaluate(QStringLiteral("window.__kvx.direct.done")).toBool();
        }, 600000)) {
        std::fprintf(stderr, "xterm.js did not finish the direct writes\n");
        return 1;
    }
    const double directMs = page.evaluate(QStringLiteral("window.__kvx.direct.ms")).toDouble();

    // Keystroke to echo: one key at a time at the shell prompt.
    emit page.bridge()->sendInput(QStringLiteral("clear\r"));
    QTest::qWait(300);
    page.evaluate(QString::fromLatin1(kEchoProbe));
    tab.activateWindow();
    page.view()->setFocus();
    // A web view passes keyboard input to an inner widget, its focus proxy, so the key clicks must
    // go there when one exists.
    QWidget *keys = page.view()->focusProxy() ? page.view()->focusProxy() : page.view();
    QList<double> latencies;
    for (int i = 0; i < 60; ++i) {
        const Qt::Key keyCode = Qt::Key(Qt::Key_A + (i % 26));
        QTest::keyClick(keys, keyCode);
        const bool echoed = QTest::qWaitFor([&]() {
            return !page.evaluate(QStringLiteral("window.__kvx.probe.waiting")).toBool();
        }, 3000);
        // A key without an echo within 3 s adds no sample, so the key count printed at the end can
        // be below 60.
        if (echoed)
            latencies << page.evaluate(QStringLiteral("window.__kvx.probe.echoTime - window.__kvx.probe.keyTime")).toDouble();
        QTest::qWait(15);
    }
    emit page.bridge()->sendInput(QStringLiteral("\x15"));
    std::sort(latencies.begin(), latencies.end());

    // The file holds `megabytes` whole blocks, so this is the exact number of bytes expected
    // between the markers.
    const double total = double(megabytes * kBlockBytes);
    const double endToEndRate = endToEndBytes / 1e6 / (endToEndMs / 1000.0);
    const double directRate = total / 1e6 / (directMs / 1000.0);
    std::printf("output bytes: %lld of %.0f (%s)\n", endToEndBytes, total, endToEndBytes == qint64(total) ? "none lost" : "LOST");
    std::printf("end to end:   %.1f MB/s (%.0f ms)\n", endToEndRate, endToEndMs);
    std::printf("xterm alone:  %.1f MB/s (%.0f ms)\n", directRate, directMs);
    // Below 1 means the full path is slower than xterm.js alone.
    std::printf("ratio:        %.2f\n", endToEndRate / directRate);
    // at() and last() need a non-empty list. With 60 samples, p50 is index 30 and p90 index 54.
    if (!latencies.isEmpty())
        std::printf("key to echo:  p50 %.1f ms, p90 %.1f ms, max %.1f ms (%lld keys)\n", latencies.at(latencies.size() / 2),
                    latencies.at(latencies.size() * 9 / 10), latencies.last(), qint64(latencies.size()));
    return 0;
}
