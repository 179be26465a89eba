// Times the settings save, the configuration export and the import of the
// main window with a configuration of 10,000 saved sessions: from the
// click that commits (the settings dialog's OK, the export file dialog's
// Save, the import preview's Import) to the command's final status message.
// The dialog driver answers every dialog; the success boxes of export and
// import are answered by its 20 ms poll, which is included. Runs offscreen
// in private folders; prints one line per run and the medians.

#include "bench/benchstats.h"
#include "benchsessionsconfig.h"
#include "messageboxdriver.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Runs one command: start() is called at the committing click, the clock
// stops at the status message `finalStatus`. Returns microseconds, or -1
// when the command ended with another message.
qint64 timeCommand(MainWindow &window, const QString &finalStatus,
                   const std::function<void(MessageBoxDriver &, const std::function<void()> &)> &queue,
                   const std::function<void()> &command)
{
    QElapsedTimer timer;
    qint64 stoppedUs = -1;
    MessageBoxDriver driver;
    queue(driver, [&timer] { timer.start(); });
    const auto connection = QObject::connect(window.statusBar(), &QStatusBar::messageChanged,
                                             [&](const QString &message) {
                                                 if (message == finalStatus && timer.isValid())
                                                     stoppedUs = timer.nsecsElapsed() / 1000;
                                             });
    command();
    QObject::disconnect(connection);
    if (!driver.unexpected().isEmpty() || driver.pendingAnswers() != 0) {
        std::fprintf(stderr, "unexpected dialogs: %s\n", qPrintable(driver.unexpected().join(QStringLiteral("; "))));
        return -1;
    }
    if (stoppedUs < 0)
        std::fprintf(stderr, "ended with status: %s\n", qPrintable(window.statusBar()->currentMessage()));
    return stoppedUs;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    useBenchFolders(root);
    // Qt's own file dialog, which the driver fills in.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

    QApplication app(argc, argv);
    nameBenchApplication();

    const int sessionCount = 10000;
    const QString configPath = root.filePath(QStringLiteral("config/Morlane/Korvex/korvex.json"));
    const QString importPath = root.filePath(QStringLiteral("home/import.json"));
    if (!writeBenchSessionsConfig(configPath, sessionCount) || !writeBenchSessionsConfig(importPath, sessionCount)) {
        std::fprintf(stderr, "could not write the configuration files\n");
        return 1;
    }

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    MainWindow window;
    QList<qint64> settingsUs;
    QList<qint64> exportUs;
    QList<qint64> importUs;
    for (int run = 0; run < runs; ++run) {
        // A changed font size each time, so every run writes the file and a backup.
        const qint64 settings = timeCommand(
            window, QStringLiteral("Settings saved. Diagnostic logging disabled."),
            [run](MessageBoxDriver &driver, const std::function<void()> &start) {
                driver.clickButton(QStringLiteral("OK"), [run, start] {
                    QApplication::activeModalWidget()->findChild<QSpinBox *>(QStringLiteral("fontSizeSpin"))
                        ->setValue(10 + run);
                    start();
                });
            },
            [&window] { window.openSettings(); });

        const QString target = root.filePath(QStringLiteral("exports/export-%1.json").arg(run));
        const qint64 exported = timeCommand(
            window, QStringLiteral("Config exported to ") + target,
            [&target](MessageBoxDriver &driver, const std::function<void()> &start) {
                driver.clickButton(QStringLiteral("Yes")).chooseFile(target, start).clickButton(QStringLiteral("OK"));
            },
            [&window] { window.exportConfig(); });

        const qint64 imported = timeCommand(
            window, QStringLiteral("Config imported. Saved sessions and settings reloaded."),
            [&importPath](MessageBoxDriver &driver, const std::function<void()> &start) {
                driver.chooseFile(importPath).clickButton(QStringLiteral("Import"), start).clickButton(QStringLiteral("OK"));
            },
            [&window] { window.importConfig(); });

        if (settings < 0 || exported < 0 || imported < 0)
            return 1;
        settingsUs << settings;
        exportUs << exported;
        importUs << imported;
        std::printf("run %d: settings save %.1f ms, export %.1f ms, import %.1f ms\n", run + 1, settings / 1000.0,
                    exported / 1000.0, imported / 1000.0);
    }
    std::printf("OK to final status, %d sessions, median over %d runs (target < 1000 ms each): "
                "settings save %.1f ms, export %.1f ms, import %.1f ms\n",
                sessionCount, runs, median(settingsUs) / 1000, median(exportUs) / 1000, median(importUs) / 1000);
    return 0;
}
