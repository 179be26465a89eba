// The file manager's remote panel on a large folder: the SFTP listing and the
// table fill timed apart, one sort by Size, and the longest the GUI thread
// went without running a 10 ms timer while the tab listed the folder.
//
// Usage: bench_filemanager [entries...] (default: 10000 50000), three rounds each.

#include "bench/benchstats.h"
#include "tests/support/sshtestfixtures.h"
#include "tests/support/sshtestserver.h"
#include "tests/support/testenvironment.h"

#include "sftp/sftpbrowsertab.h"
#include "ssh/sftplistingresult.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Files of varied (sparse) sizes, so the Size sort has work to do.
bool makeFolder(const QString &path, int entries)
{
    QDir(path).removeRecursively();
    if (!makeRemoteTestDir(path))
        return false;
    for (int i = 0; i < entries; ++i) {
        QFile file(path + QStringLiteral("/entry-%1.dat").arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64((i * 7919) % 100003) * 37))
            return false;
    }
    return true;
}

struct Round
{
    double listingMs = 0;
    double fillMs = 0;
    double paintMs = 0;
    double sortMs = 0;
    double tabRefreshMs = 0;
    double largestGapMs = 0;
};

Round measure(SftpBrowserTab &tab, const SshTestServer &server, const ApprovedHostKey &key, const QString &path)
{
    Round round;
    auto *table = tab.findChild<QTableWidget *>(QStringLiteral("remoteTable"));

    QElapsedTimer timer;
    timer.start();
    const SftpListingResult result = sftpListDirectory(server.host(), server.port(), SshTestServer::userName(), 0,
                                                       server.password(), key, path);
    round.listingMs = timer.nsecsElapsed() / 1e6;
    if (!result.ok)
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(result.error));

    timer.restart();
    tab.populateRemoteTable(result.entries);
    round.fillMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    QCoreApplication::processEvents();
    round.paintMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    table->sortByColumn(2, Qt::AscendingOrder);
    round.sortMs = timer.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();

    // The tab's own refresh (listing and fill) with a 10 ms timer running.
    QElapsedTimer sinceTick;
    sinceTick.start();
    double largestGap = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        largestGap = std::max(largestGap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    tick.start();
    tab.findChild<QLineEdit *>(QStringLiteral("remotePathEdit"))->setText(path);
    timer.restart();
    sinceTick.restart();
    tab.findChild<QPushButton *>(QStringLiteral("remoteGoButton"))->click();
    round.tabRefreshMs = timer.nsecsElapsed() / 1e6;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    tick.stop();
    round.largestGapMs = largestGap;
    if (table->rowCount() != result.entries.size())
        std::fprintf(stderr, "table holds %d rows, listing %lld\n", table->rowCount(),
                     static_cast<long long>(result.entries.size()));
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::setUp();
    TestEnvironment::usePrivateHome();
    QApplication app(argc, argv);

    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = { 10000, 50000 };

    QString error;
    if (!SshTestServer::isAvailable(&error)) {
        std::printf("skipped: %s\n", qPrintable(error));
        return 0;
    }
    SshTestServer server;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const ApprovedHostKey key = testServerHostKey(server);
    SftpBrowserTab tab(QStringLiteral("Bench"), server.host(), server.port(), SshTestServer::userName(), 0,
                       server.password(), key);
    tab.resize(1200, 800);
    tab.show();
    QCoreApplication::processEvents();

    std::printf("%8s %12s %12s %12s %12s %14s %14s   (ms, median of 3)\n", "entries", "listing", "table fill",
                "first paint", "Size sort", "tab refresh", "largest gap");
    for (int entries : sizes) {
        const QString path = server.remoteScratchDir() + QStringLiteral("/folder-%1").arg(entries);
        if (!makeFolder(path, entries)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
            return 1;
        }
        QList<double> listing, fill, paint, sort, refresh, gap;
        for (int r = 0; r < 3; ++r) {
            const Round round = measure(tab, server, key, path);
            listing << round.listingMs;
            fill << round.fillMs;
            paint << round.paintMs;
            sort << round.sortMs;
            refresh << round.tabRefreshMs;
            gap << round.largestGapMs;
        }
        std::printf("%8d %12.1f %12.1f %12.1f %12.1f %14.1f %14.1f\n", entries, median(listing), median(fill),
                    median(paint), median(sort), median(refresh), median(gap));
        std::fflush(stdout);
        QDir(path).removeRecursively();
    }
    return 0;
}
