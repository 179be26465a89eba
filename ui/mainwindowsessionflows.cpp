#include "ui/mainwindow.h"

#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"
#include "ui/connectionpreflight.h"
#include "ui/logvalue.h"
#include "ui/plainmessagebox.h"

#include <QStatusBar>
#include <QTabWidget>

namespace {

template <typename Tab>
Tab *addTerminalTab(MainWindow *window, const SessionRecord &session, const QString &secret,
                    const ApprovedHostKey &approvedHostKey, const QString &title)
{
    auto *tab = new Tab(session, secret, approvedHostKey, window);
    const int index = window->tabWidget()->addTab(tab, title);
    window->tabWidget()->setCurrentIndex(index);
    // Queued: a tab destroyed with the window still signals from its
    // destructor, when the window is half torn down; the window's own
    // destructor drops events still queued for it.
    QObject::connect(
        tab, &Tab::tabTitleChanged, window,
        [window, tab](const QString &text) { window->onTabTitleChanged(tab, text); },
        Qt::QueuedConnection);
    QObject::connect(
        tab, &Tab::lifecycleStatusChanged, window,
        [window](const QString &status) { window->onTabLifecycleStatus(status); },
        Qt::QueuedConnection);
    return tab;
}

} // namespace

void MainWindow::openSavedSessionTerminal(const QString &sessionId, bool useXtermJs)
{
    DiagnosticLog::info(QStringLiteral("Open saved session terminal requested: sessionId=")
                        + singleLineLogValue(sessionId) + QStringLiteral(", terminal=")
                        + (useXtermJs ? QStringLiteral("xterm.js") : QStringLiteral("basic")));

    ConfigStore store;
    SessionRecord session;
    QString message;
    if (!store.loadSession(sessionId, &session, &message)) {
        plainWarning(this, QStringLiteral("Could not load saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not load saved session for shell: ") + sessionId);
        return;
    }

    DiagnosticLog::info(QStringLiteral("Opening terminal for saved session: session=\"")
                        + singleLineLogValue(session.name) + QStringLiteral("\", host=")
                        + session.host + QStringLiteral(", port=") + QString::number(session.port)
                        + QStringLiteral(", user=") + session.username);

    const QString target = connectionTargetText(session);
    const SessionSecretLoad secret = loadSessionSecret(store, session);
    if (secret.status == SessionSecretLoad::Status::LoadFailed) {
        plainWarning(this, QStringLiteral("Could not load saved secret"), secret.message);
        statusBar()->showMessage(QStringLiteral("Could not load plaintext secret for shell: ") + target);
        return;
    }
    if (secret.status == SessionSecretLoad::Status::TypeMismatch) {
        plainWarning(this, QStringLiteral("Saved secret type mismatch"),
                     QStringLiteral("Expected secret type: ") + secret.expectedType
                         + QStringLiteral("\nActual secret type: ") + secret.type);
        statusBar()->showMessage(QStringLiteral("Saved secret type mismatch for shell: ") + target);
        return;
    }

    const HandshakeResult handshake = runPreflightHandshake(
        this, QStringLiteral("Checking known-host trust before opening shell for ") + target
                  + QStringLiteral("..."),
        session.host, session.port, session.username);
    if (!handshake.ok) {
        plainWarning(this, QStringLiteral("SSH handshake failed"),
                     QStringLiteral("Could not connect before opening shell.\n\nMessage: ")
                         + handshake.message + QStringLiteral("\nError: ") + handshake.error);
        statusBar()->showMessage(QStringLiteral("Shell handshake failed for ") + target);
        return;
    }

    const HostKeyTrustStep trust =
        settleHostKeyTrust(this, store, session.host, session.port, handshake, true);
    if (!trust.decision.warning.isEmpty())
        statusBar()->showMessage(QStringLiteral("Shell known-host warning: ") + trust.decision.warning);
    if (!trust.decision.allowed) {
        statusBar()->showMessage(QStringLiteral("Shell open cancelled by known-host decision for ") + target);
        return;
    }

    if (useXtermJs) {
        addTerminalTab<WebTerminalTab>(this, session, secret.value, trust.approvedHostKey,
                                       session.name + QStringLiteral(" xterm"));
        statusBar()->showMessage(QStringLiteral("Opening xterm.js terminal for ") + target);
    } else {
        addTerminalTab<BasicTerminalTab>(this, session, secret.value, trust.approvedHostKey,
                                         session.name + QStringLiteral(" shell"));
        statusBar()->showMessage(QStringLiteral("Opening basic shell for ") + target);
    }
    trafficLastWidget = nullptr;
    updateTrafficLabel();
}
