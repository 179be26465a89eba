// Shell worker figures against the local OpenSSH test server (root only):
// bulk output of `cat` on a 64 MiB text file in MB/s, and keystroke-to-echo
// latency, p50 and p99, as the GUI thread sees it.
#include "bench/benchstats.h"
#include "ssh/sshshellworker.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Bridges the worker's queued signals to straight-line timing code in main(). The worker runs on
// `thread`, while its output, state and finish signals are handled by lambdas on the main thread,
// so these fields change only while events are processed there, as waitFor() does, and need no
// lock. main() opens the shell, waits for `connected`, then sends input and waits for a condition
// on `tail` or the counters. waitFor() gives up early once `finished` is set, and tests the
// condition a last time so output handled in the final pass still counts.
struct Shell
{
    SshShellWorker *worker = nullptr;
    QThread thread;
    QByteArray tail;       // last bytes of output, enough to find a marker
    qint64 outputBytes = 0;
    qint64 outputEvents = 0;
    bool connected = false;
    bool finished = false;

    bool waitFor(const std::function<bool()> &condition, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!condition() && !finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return condition();
    }
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    // Nearest rank, rounded by the added 0.5: with 400 samples p50 gives 0.5 * 399 + 0.5 = index
    // 200, and p99 gives 395.51, cut to index 395. The empty check must come first, because size()
    // - 1 would wrap on an empty vector.
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!SshTestServer::isAvailable(&error)) {
        // A machine that cannot run the server counts as a skip with exit code 0; a server that
        // fails to start gives 1.
        std::fprintf(stderr, "skipped: %s\n", qPrintable(error));
        return 0;
    }
    SshTestServer server;
    if (!server.start(&error)) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(error));
        return 1;
    }

    const qint64 fileSize = 64 * 1024 * 1024;
    const QString path = server.remoteScratchDir() + QStringLiteral("/bulk.txt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Lines are 80 bytes with the newline, which does not divide 64 MiB, so the loop writes
        // 838861 lines, 16 bytes more than fileSize.
        QByteArray line(79, 'k');
        line += '\n';
        for (qint64 written = 0; written < fileSize; written += line.size())
            file.write(line);
        file.close();
        if (!chownToLoginUser(path))
            return 1;
    }

    const ApprovedHostKey key = testServerHostKey(server);

    Shell shell;
    shell.worker = new SshShellWorker(server.host(), server.port(), SshTestServer::userName(), 0, server.password(),
                                      key, QStringLiteral("bench"));
    shell.worker->moveToThread(&shell.thread);
    QObject::connect(&shell.thread, &QThread::started, shell.worker, &SshShellWorker::start);
    QObject::connect(shell.worker, &SshShellWorker::finished, &shell.thread, &QThread::quit);
    // Using &app as context makes the lambda run on the main thread although the worker emits from
    // its own.
    QObject::connect(shell.worker, &SshShellWorker::outputReceived, &app, [&shell](const QByteArray &bytes) {
        shell.outputBytes += bytes.size();
        ++shell.outputEvents;
        shell.tail += bytes;
        // Trimming waits until 8192 bytes are exceeded and then keeps the newest 4096, so small
        // events do not each pay for moving the buffer.
        if (shell.tail.size() > 8192)
            shell.tail.remove(0, shell.tail.size() - 4096);
    });
    QObject::connect(shell.worker, &SshShellWorker::stateChanged, &app, [&shell](const QString &state) {
        // Matched by exact text: if the worker's wording changes, the wait below runs into its 15
        // s timeout.
        if (state == QLatin1String("Connected. SSH shell channel is open."))
            shell.connected = true;
    });
    QObject::connect(shell.worker, &SshShellWorker::errorOccurred, &app, [](const QString &text) {
        std::fprintf(stderr, "worker error: %s\n", qPrintable(text));
    });
    QObject::connect(shell.worker, &SshShellWorker::finished, &app, [&shell] { shell.finished = true; });
    shell.thread.start();
    if (!shell.waitFor([&] { return shell.connected; }, 15000)) {
        std::fprintf(stderr, "shell did not open\n");
        return 1;
    }
    shell.worker->sendInput(QStringLiteral("export PS1='$ '\n"));
    // A condition that is never true makes waitFor() a pause that still delivers events, so the
    // output of the prompt change is taken in before the first round starts.
    shell.waitFor([] { return false; }, 300);

    // Bulk output: the marker is split in the command so its echo does not match.
    std::vector<double> rates;
    for (int round = 0; round < 3; ++round) {
        // Without this, the marker left by the previous round would end the new one at once.
        shell.tail.clear();
        const qint64 before = shell.outputBytes;
        QElapsedTimer timer;
        timer.start();
        shell.worker->sendInput(QStringLiteral("cat ") + path + QStringLiteral("; echo BULK\"\"DONE\n"));
        if (!shell.waitFor([&] { return shell.tail.contains("BULKDONE"); }, 120000)) {
            std::fprintf(stderr, "bulk round %d did not finish\n", round);
            return 1;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        // The rate uses the file size, not outputBytes, which also counts the echoed command and
        // the prompt.
        rates.push_back(double(fileSize) / 1e6 / seconds);
        std::printf("bulk round %d: %.1f MB/s (%lld output bytes in %.2f s)\n", round + 1, rates.back(),
                    static_cast<long long>(shell.outputBytes - before), seconds);
    }

    // Keystroke to echo: one character at a time into the shell's line editor.
    std::vector<double> latencies;
    const int keystrokes = 400;
    for (int i = 0; i < keystrokes; ++i) {
        if (i % 60 == 0) {
            shell.worker->sendInput(QStringLiteral("\x15")); // Ctrl+U keeps the line short
            shell.waitFor([] { return false; }, 20);
        }
        // The letter alone proves nothing, as `tail` may already end with it; a new output event
        // is required too.
        const qint64 events = shell.outputEvents;
        const QString character = QString(QChar(u'a' + i % 26));
        QElapsedTimer timer;
        timer.start();
        shell.worker->sendInput(character);
        if (!shell.waitFor([&] { return shell.outputEvents > events && shell.tail.endsWith(character.toLatin1()); }, 5000)) {
            std::fprintf(stderr, "no echo for keystroke %d\n", i);
            return 1;
        }
        latencies.push_back(timer.nsecsElapsed() / 1e6);
        shell.waitFor([] { return false; }, 2);
    }

    std::printf("shell bulk output: median %.1f MB/s over %zu rounds (target >= 30)\n", median(rates), rates.size());
    std::printf("keystroke to echo over %d keystrokes: p50 %.2f ms, p99 %.2f ms (targets <= 5, <= 25)\n", keystrokes,
                percentile(latencies, 0.5), percentile(latencies, 0.99));

    shell.worker->stop();
    shell.thread.quit();
    // The worker belongs to this thread, so the thread is waited for before the worker is deleted.
    shell.thread.wait(10000);
    delete shell.worker;
    QFile::remove(path);
    return 0;
}
