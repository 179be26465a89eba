// Times the session commands of the main window with the 10,000-session
// configuration: from the click on the dialog's OK (or "Delete session") to
// the flow's final status message, for an edit, a delete and a new-session
// save. The new-session flow runs against the real OpenSSH test server; its
// two network steps (handshake and authentication test) are timed on their
// own and taken off. Median of 5 runs each.

#include "bench/benchstats.h"
#include "benchsessionsconfig.h"
#include "dialogform.h"
#include "messageboxdriver.h"
#include "sshtestserver.h"

#include "config/configstore.h"
#include "ssh/authtestresult.h"
#include "ssh/handshakeresult.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int kSessions = 10000;
const int kRuns = 5;

// One run: `answer` queues the dialog answers, starting `timer` right before
// the click; `flow` runs the command. Returns the time to the final status,
// or -1 when the status does not start with `expected`.
qint64 timeFlow(MainWindow &window, const std::function<void(MessageBoxDriver &, QElapsedTimer &)> &answer,
                const std::function<void()> &flow, const QString &expected)
{
    MessageBoxDriver driver;
    QElapsedTimer timer;
    answer(driver, timer);
    flow();
    const qint64 ns = timer.nsecsElapsed();
    const QString status = window.statusBar()->currentMessage();
    if (!status.startsWith(expected) || !driver.unexpected().isEmpty()) {
        std::fprintf(stderr, "unexpected outcome: %s %s\n", qPrintable(status), qPrintable(driver.unexpected().join('|')));
        return -1;
    }
    return ns;
}

bool report(const char *what, const QList<qint64> &ns, const char *target = " (target < 1000 ms)")
{
    if (ns.contains(-1))
        return false;
    std::printf("%s, %d sessions: median %.1f ms over %d runs%s\n", what, kSessions, median(ns) / 1e6, int(ns.size()),
                target);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    useBenchFolders(root);
    QApplication app(argc, argv);
    nameBenchApplication();

    QString reason;
    const bool serverAvailable = SshTestServer::isAvailable(&reason);
    SshTestServer server;
    QString error;
    if (serverAvailable && !server.start(&error)) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(error));
        return 1;
    }

    ConfigStore store;
    if (!writeBenchSessionsConfig(store.configFilePath(), kSessions))
        return 1;
    // The server is trusted already, so the new-session flow asks no trust question.
    if (serverAvailable
        && !store.saveKnownHost(server.host(), server.port(), SshTestServer::hostKeyTypeName(SshTestServer::HostKeyType::Ed25519),
                                server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519), &error)) {
        std::fprintf(stderr, "known host: %s\n", qPrintable(error));
        return 1;
    }

    MainWindow window;
    bool ok = true;

    QList<qint64> edits;
    for (int run = 0; run < kRuns; ++run) {
        edits << timeFlow(
            window,
            [run](MessageBoxDriver &driver, QElapsedTimer &timer) {
                driver.clickButton(QStringLiteral("OK"), [run, &timer] {
                    DialogForm::fillActive({{QStringLiteral("groupEdit"), QStringLiteral("edited %1").arg(run)}});
                    timer.start();
                });
            },
            [&window, run] { window.editSavedSession(QStringLiteral("session-%1").arg(5000 + run)); },
            QStringLiteral("Updated saved session: "));
    }
    ok = report("Edit session, OK to status", edits) && ok;

    QList<qint64> deletes;
    for (int run = 0; run < kRuns; ++run) {
        deletes << timeFlow(
            window,
            [](MessageBoxDriver &driver, QElapsedTimer &timer) {
                driver.clickButton(QStringLiteral("Delete session"), [&timer] { timer.start(); });
            },
            [&window, run] { window.deleteSavedSession(QStringLiteral("session-%1").arg(6000 + run)); },
            QStringLiteral("Deleted saved session: "));
    }
    ok = report("Delete session, OK to status", deletes) && ok;

    if (!serverAvailable) {
        std::printf("New-session save skipped: %s\n", qPrintable(reason));
        return ok ? 0 : 1;
    }
    QList<qint64> saves;
    for (int run = 0; run < kRuns; ++run) {
        saves << timeFlow(
            window,
            [&server, run](MessageBoxDriver &driver, QElapsedTimer &timer) {
                driver.clickButton(QStringLiteral("OK"), [&server, run, &timer] {
                    DialogForm::fillActive({{QStringLiteral("hostEdit"), server.host()},
                                            {QStringLiteral("portSpin"), server.port()},
                                            {QStringLiteral("usernameEdit"), SshTestServer::userName()},
                                            {QStringLiteral("passwordEdit"), server.password()},
                                            {QStringLiteral("sessionNameEdit"), QStringLiteral("bench new %1").arg(run)}});
                    timer.start();
                });
                // Every run after the first finds the earlier ones at the same endpoint.
                if (run > 0)
                    driver.clickButton(QStringLiteral("Create copy"));
            },
            [&window] { window.testConnectionFromDialog(true); },
            QStringLiteral("SSH authentication successful and session "));
    }
    QList<qint64> network;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const HandshakeResult handshake = testSshHandshake(server.host(), server.port(), SshTestServer::userName());
        ApprovedHostKey approved;
        approved.approved = true;
        approved.host = server.host();
        approved.port = server.port();
        approved.keyType = handshake.hostKeyType;
        approved.fingerprint = handshake.hostKeyFingerprint;
        const AuthTestResult auth = testSshAuthentication(server.host(), server.port(), SshTestServer::userName(),
                                                          false, server.password(), QString(), approved);
        network << (auth.ok ? timer.nsecsElapsed() : -1);
    }
    ok = report("New session incl. network, OK to status", saves) && ok;
    ok = report("  its two network steps alone", network, "") && ok;
    if (ok)
        std::printf("New-session save without the network steps: median %.1f ms (target < 1000 ms)\n",
                    (median(saves) - median(network)) / 1e6);
    return ok ? 0 : 1;
}
