// The transfer queue of a file manager tab against the real test server:
//  1. one large file down and up through the queue, against the SFTP calls
//     made directly, median of the rounds;
//  2. a folder of many small files queued and run as a folder upload and as a
//     folder download, with logging off and on: total, the mean time of the
//     first and the last hundred items, SSH sessions per item;
//  3. the queue table alone: three state changes per synthetic item, the time
//     per change in the first and the last tenth.
//
// Usage: bench_sftpqueue [size-MiB (256)] [rounds (5)] [files (1000)]

#include "bench/benchstats.h"
#include "tests/support/messageboxdriver.h"
#include "tests/support/sftpbrowsertabprobe.h"
#include "tests/support/sftptabdriver.h"
#include "tests/support/sshtestfixtures.h"
#include "tests/support/sshtesthostkey.h"
#include "tests/support/sshtestserver.h"
#include "tests/support/testenvironment.h"

#include "config/diagnosticlog.h"
#include "sftp/sftpbrowsertab.h"
#include "ssh/sftpdownloadresult.h"
#include "ssh/sftpuploadresult.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>

namespace {

bool writeRandomFile(const QString &path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 size = qMin<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), size) != size)
            return false;
    }
    return true;
}

// When each queue row turned "Running" and when it finished, from the
// table's own change signal (nanoseconds on one clock).
struct ItemTimes
{
    QElapsedTimer clock;
    QHash<int, qint64> started;
    QHash<int, qint64> finished;
    QMetaObject::Connection connection;

    ~ItemTimes() { QObject::disconnect(connection); }
    void watch(SftpBrowserTab &tab)
    {
        auto *table = tab.findChild<QTableWidget *>(QStringLiteral("queueTable"));
        clock.start();
        connection = QObject::connect(table, &QTableWidget::cellChanged, table, [this, table](int row, int column) {
            if (column != 0 || !table->item(row, 0))
                return;
            const QString status = table->item(row, 0)->text();
            if (status == QLatin1String("Running") && !started.contains(row))
                started.insert(row, clock.nsecsElapsed());
            else if (status != QLatin1String("Running") && status != QLatin1String("Pending"))
                finished.insert(row, clock.nsecsElapsed());
        });
    }
    double seconds(int row) const { return (finished.value(row) - started.value(row)) / 1e9; }
    double meanSeconds(int from, int to) const // rows [from, to)
    {
        double sum = 0;
        for (int row = from; row < to; ++row)
            sum += seconds(row);
        return sum / (to - from);
    }
};

// Starts the queue and answers its end box; false when an item did not end "Done".
bool runQueue(SftpBrowserTab &tab)
{
    MessageBoxDriver boxes;
    boxes.clickButton(QStringLiteral("OK"));
    SftpTabDriver::button(tab, "startQueueButton")->click();
    for (const TransferQueueItem &item : SftpBrowserTabProbe::queue(tab)) {
        if (item.status != QLatin1String("Done")) {
            std::fprintf(stderr, "item %s: %s %s\n", qPrintable(item.name), qPrintable(item.status),
                         qPrintable(item.message));
            return false;
        }
    }
    return boxes.unexpected().isEmpty();
}

int acceptedLogins(const SshTestServer &server, qint64 offset)
{
    int count = 0;
    for (const QString &line : server.authenticationLogLines(offset))
        count += line.contains(QLatin1String("Accepted"));
    return count;
}

struct Setup
{
    SshTestServer server;
    ApprovedHostKey key;
    QString remoteDir;
    QString localDir;
};

bool largeFile(Setup &s, qint64 bytes, int rounds)
{
    const QString remoteSource = s.remoteDir + QStringLiteral("/large.bin");
    const QString localSource = s.localDir + QStringLiteral("/large.bin");
    if (!writeRandomFile(localSource, bytes, 7) || !QFile::copy(localSource, remoteSource)
        || !chownToLoginUser(remoteSource))
        return false;
    const QString localTarget = s.localDir + QStringLiteral("/large-down.bin");
    const QString remoteTarget = s.remoteDir + QStringLiteral("/large-up.bin");
    QList<double> queueDown, queueUp, directDown, directUp;
    auto tab = SftpTabDriver::openTab(s.server, s.key);
    tab->resize(1200, 800);
    tab->show();
    auto runDirect = [&]() {
        QFile::remove(localTarget);
        QFile::remove(remoteTarget);
        QElapsedTimer timer;
        timer.start();
        const SftpDownloadResult down =
            sftpDownloadFile(s.server.host(), s.server.port(), SshTestServer::userName(), 0, s.server.password(),
                             s.key, remoteSource, localTarget, {});
        directDown << timer.nsecsElapsed() / 1e9;
        timer.start();
        const SftpUploadResult up = sftpUploadFile(s.server.host(), s.server.port(), SshTestServer::userName(), 0,
                                                   s.server.password(), s.key, localSource, remoteTarget, false, {});
        directUp << timer.nsecsElapsed() / 1e9;
        return down.ok && up.ok;
    };
    auto runQueued = [&]() {
        QFile::remove(localTarget);
        QFile::remove(remoteTarget);
        TransferQueueItem download;
        download.direction = QStringLiteral("Download");
        download.name = QStringLiteral("large.bin");
        download.source = remoteSource;
        download.target = localTarget;
        TransferQueueItem upload = download;
        upload.direction = QStringLiteral("Upload");
        upload.source = localSource;
        upload.target = remoteTarget;
        SftpBrowserTabProbe::queue(*tab) = { download, upload };
        SftpBrowserTabProbe::refreshQueueTable(*tab);
        ItemTimes times;
        times.watch(*tab);
        if (!runQueue(*tab))
            return false;
        queueDown << times.seconds(0);
        queueUp << times.seconds(1);
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so write-back of the earlier pair hits both alike.
        const bool ok = round % 2 ? (runQueued() && runDirect()) : (runDirect() && runQueued());
        if (!ok)
            return false;
        std::printf("round %d: direct down %.3f s up %.3f s, queue down %.3f s up %.3f s\n", round + 1,
                    directDown.last(), directUp.last(), queueDown.last(), queueUp.last());
    }
    const double mib = bytes / 1048576.0;
    std::printf("large file %.0f MiB, median of %d: download direct %.1f MiB/s, queue %.1f MiB/s (%.2fx); "
                "upload direct %.1f MiB/s, queue %.1f MiB/s (%.2fx)\n",
                mib, rounds, mib / median(directDown), mib / median(queueDown), median(directDown) / median(queueDown),
                mib / median(directUp), mib / median(queueUp), median(directUp) / median(queueUp));
    QFile::remove(localSource);
    QFile::remove(remoteSource);
    QFile::remove(localTarget);
    QFile::remove(remoteTarget);
    return true;
}

void reportFolder(const char *what, bool logging, const ItemTimes &times, int files, int logins, double total)
{
    // Row 0 creates the folder; rows 1..files are the files.
    const int tenth = qMax(1, files / 10);
    const double first = times.meanSeconds(1, 1 + qMin(100, tenth));
    const double last = times.meanSeconds(files + 1 - qMin(100, tenth), files + 1);
    std::printf("folder %s, %d files, logging %s: total %.2f s, mean per item first %.2f ms last %.2f ms "
                "(ratio %.2f), SSH sessions %d for %d items (%.2f per item)\n",
                what, files, logging ? "on" : "off", total, first * 1e3, last * 1e3, last / first, logins,
                files + 1, double(logins) / (files + 1));
}

bool smallFiles(Setup &s, int files, bool logging)
{
    DiagnosticLog::setEnabled(logging);
    const QString tag = logging ? QStringLiteral("on") : QStringLiteral("off");
    const QString localFolder = s.localDir + QStringLiteral("/small-") + tag;
    QDir().mkpath(localFolder);
    const QByteArray content(4096, 'k');
    for (int i = 0; i < files; ++i) {
        QFile file(localFolder + QStringLiteral("/f%1").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    auto tab = SftpTabDriver::openTab(s.server, s.key);
    tab->resize(1200, 800);
    tab->show();
    if (!SftpTabDriver::openRemote(*tab, s.remoteDir) || !SftpTabDriver::openLocal(*tab, s.localDir))
        return false;

    // Upload: the local folder, queued by the button after its confirmation.
    if (!SftpTabDriver::selectLocal(*tab, { localFolder }))
        return false;
    {
        MessageBoxDriver boxes;
        boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
        SftpTabDriver::button(*tab, "queueUploadButton")->click();
    }
    if (SftpBrowserTabProbe::queue(*tab).size() != files + 1)
        return false;
    ItemTimes up;
    up.watch(*tab);
    qint64 offset = s.server.settledLogSize();
    QElapsedTimer timer;
    timer.start();
    if (!runQueue(*tab))
        return false;
    reportFolder("upload", logging, up, files, acceptedLogins(s.server, offset), timer.nsecsElapsed() / 1e9);

    // Download: the uploaded folder back into a new local folder.
    SftpBrowserTabProbe::queue(*tab).clear();
    const QString downloads = s.localDir + QStringLiteral("/down-") + tag;
    QDir().mkpath(downloads);
    if (!SftpTabDriver::openLocal(*tab, downloads) || !SftpTabDriver::selectRemote(*tab, { QStringLiteral("small-") + tag }))
        return false;
    {
        MessageBoxDriver boxes;
        boxes.clickButton(QStringLiteral("Yes")).clickButton(QStringLiteral("OK"));
        SftpTabDriver::button(*tab, "queueDownloadButton")->click();
    }
    if (SftpBrowserTabProbe::queue(*tab).size() != files + 1)
        return false;
    ItemTimes down;
    down.watch(*tab);
    offset = s.server.settledLogSize();
    timer.start();
    if (!runQueue(*tab))
        return false;
    reportFolder("download", logging, down, files, acceptedLogins(s.server, offset), timer.nsecsElapsed() / 1e9);
    return true;
}

bool queueTable(Setup &s, int items)
{
    auto tab = SftpTabDriver::openTab(s.server, s.key);
    // Shown, as in the window: the table lays out the rows in view.
    tab->resize(1200, 800);
    tab->show();
    QList<TransferQueueItem> &queue = SftpBrowserTabProbe::queue(*tab);
    queue.clear();
    for (int i = 0; i < items; ++i) {
        TransferQueueItem item;
        item.direction = QStringLiteral("Upload");
        item.name = QStringLiteral("sub/file-%1.txt").arg(i);
        item.source = QStringLiteral("/home/user/data/sub/file-%1.txt").arg(i);
        item.target = QStringLiteral("/srv/data/sub/file-%1.txt").arg(i);
        item.sizeBytes = quint64(4096 + i);
        queue.append(item);
    }
    SftpBrowserTabProbe::refreshQueueTable(*tab);
    SftpBrowserTabProbe::setQueueRunning(*tab, true); // as during a run: the label keeps its text
    QList<double> perItem;
    QElapsedTimer timer;
    for (int i = 0; i < items; ++i) {
        timer.start();
        SftpBrowserTabProbe::setQueueItemState(*tab, i, QStringLiteral("Running"), QStringLiteral("Checking target"));
        SftpBrowserTabProbe::setQueueItemState(*tab, i, QStringLiteral("Running"), QStringLiteral("Transferring"));
        SftpBrowserTabProbe::setQueueItemState(*tab, i, QStringLiteral("Done"), QStringLiteral("Uploaded 4 KB"));
        perItem << timer.nsecsElapsed() / 3e3; // microseconds per change
    }
    SftpBrowserTabProbe::setQueueRunning(*tab, false);
    const int tenth = items / 10;
    double first = 0, last = 0;
    for (int i = 0; i < tenth; ++i) {
        first += perItem.at(i);
        last += perItem.at(items - tenth + i);
    }
    first /= tenth;
    last /= tenth;
    std::printf("queue table %d items, 3 changes each: first tenth %.1f us per change, last tenth %.1f us "
                "(ratio %.2f)\n",
                items, first, last, last / first);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::setUp();
    TestEnvironment::usePrivateHome();
    QApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const int files = argc > 3 ? QByteArray(argv[3]).toInt() : 1000;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QString error;
    if (!SshTestServer::isAvailable(&error)) {
        std::fprintf(stderr, "server unavailable: %s\n", qPrintable(error));
        return 1;
    }
    Setup s;
    if (!s.server.start({}, &error)) {
        std::fprintf(stderr, "server start failed: %s\n", qPrintable(error));
        return 1;
    }
    s.key = approveTestServerHostKey(s.server);
    s.remoteDir = s.server.remoteScratchDir() + QStringLiteral("/bench");
    s.localDir = TestEnvironment::scratchDir() + QStringLiteral("/bench");
    if (!s.key.approved || !makeRemoteTestDir(s.remoteDir) || !QDir().mkpath(s.localDir)) {
        std::fprintf(stderr, "cannot prepare the folders\n");
        return 1;
    }
    DiagnosticLog::setEnabled(false);
    if (!largeFile(s, sizeMiB * 1024 * 1024, rounds)) {
        std::fprintf(stderr, "large file transfer failed\n");
        return 1;
    }
    for (const bool logging : { false, true }) {
        if (files > 0 && !smallFiles(s, files, logging)) {
            std::fprintf(stderr, "folder transfer failed\n");
            return 1;
        }
    }
    DiagnosticLog::setEnabled(false);
    for (const int items : { 1000, 5000 }) {
        if (!queueTable(s, items))
            return 1;
    }
    return 0;
}
