// Times MainWindow from construction to its first exposed show with a
// configuration of 10,000 saved sessions. Runs offscreen in a private
// configuration folder; prints one line per run and the median.

#include "benchsessionsconfig.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Writes one configuration, then builds, shows and deletes a new window per run, all reading that
// same file. The session count in the sidebar is checked after the clock is read, so a window that
// did not load the whole list fails the benchmark instead of giving a fast figure.
int main(int argc, char *argv[])
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    useBenchFolders(root);

    QApplication app(argc, argv);
    nameBenchApplication();

    const int sessionCount = 10000;
    const QString configPath = root.filePath(QStringLiteral("config/Morlane/Korvex/korvex.json"));
    if (!writeBenchSessionsConfig(configPath, sessionCount)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(configPath));
        return 1;
    }

    // atoi() gives 0 for text that is not a number, which max() raises to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QList<qint64> timesUs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto *window = new MainWindow;
        window->show();
        // windowHandle() is null until the native window exists, and exposure arrives as an event,
        // so events must be processed here.
        while (!(window->windowHandle() && window->windowHandle()->isExposed()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 us = timer.nsecsElapsed() / 1000;
        const int listed = window->sessionListWidget()->count();
        delete window;
        if (listed != sessionCount) {
            std::fprintf(stderr, "sidebar listed %d of %d sessions\n", listed, sessionCount);
            return 1;
        }
        timesUs << us;
        std::printf("run %d: %.1f ms\n", run + 1, us / 1000.0);
    }
    std::sort(timesUs.begin(), timesUs.end());
    // Five runs give index 2, the middle one; four runs also give index 2, the upper of the two
    // middle values.
    std::printf("MainWindow construction to first show, %d sessions: median %.1f ms over %d runs (target < 1000 ms)\n",
                sessionCount, timesUs.at(timesUs.size() / 2) / 1000.0, runs);
    return 0;
}
