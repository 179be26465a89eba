#include "ui/mainwindow.h"

#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "sftp/sftpbrowsertab.h"
#include "sftp/sftplogvalue.h"
#include "terminal/basicterminaltab.h"
#include "terminal/webterminaltab.h"
#include "ui/connectionpreflight.h"
#include "ui/logvalue.h"
#include "ui/tabvocabulary.h"
#include "widgets/plainmessagebox.h"

#include <QStatusBar>
#include <QTabWidget>

namespace {

template <typename Tab>
Tab *addTerminalTab(MainWindow *window, const SessionRecord &session, const QString &secret,
                    const ApprovedHostKey &approvedHostKey, const QString &title)
{
    auto *tab = new Tab(session, secret, approvedHostKey, window);
    const int index = window->tabWidget()->addTab(tab, tabBarText(title));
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
    // Logged before the session is loaded, so a request with an unknown id leaves a trace too.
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
    // The secret is checked before the network is used: one that is unreadable or of the wrong
    // type ends the command without contacting the host.
    const SessionSecretLoad secret = loadSessionSecret(store, session);
    if (secret.status == SessionSecretLoad::Status::LoadFailed) {
        plainWarning(this, QStringLiteral("Could not load saved secret"), secret.message);
        statusBar()->showMessage(QStringLiteral("Could not load plaintext secret for shell: ") + target);
        return;
    }
    // A secret that loaded but is of another kind than the session expects, for example a password
    // stored for a key session. Both type names are shown, and the value is not.
    if (secret.status == SessionSecretLoad::Status::TypeMismatch) {
        plainWarning(this, QStringLiteral("Saved secret type mismatch"),
                     QStringLiteral("Expected secret type: ") + secret.expectedType
                         + QStringLiteral("\nActual secret type: ") + secret.type);
        statusBar()->showMessage(QStringLiteral("Saved secret type mismatch for shell: ") + target);
        return;
    }

    // Takes host, port and username but not the secret, so nothing in this call hands over the
    // password or key before trust in the host has been settled.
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

    // Judges the host key from the handshake just made, which is why it cannot come earlier. The
    // approved key it returns goes to the tab, tying the tab's own connection to the key accepted
    // here.
    const HostKeyTrustStep trust =
        settleHostKeyTrust(this, store, session.host, session.port, handshake, true);
    if (!trust.decision.warning.isEmpty())
        statusBar()->showMessage(QStringLiteral("Shell known-host warning: ") + trust.decision.warning);
    if (!trust.decision.allowed) {
        statusBar()->showMessage(QStringLiteral("Shell open cancelled by known-host decision for ") + target);
        return;
    }

    // Both branches pass the same four inputs and differ in tab type and title: a session named
    // web becomes "web xterm" or "web shell".
    if (useXtermJs) {
        addTerminalTab<WebTerminalTab>(this, session, secret.value, trust.approvedHostKey,
                                       session.name + QStringLiteral(" xterm"));
        statusBar()->showMessage(QStringLiteral("Opening xterm.js terminal for ") + target);
    } else {
        addTerminalTab<BasicTerminalTab>(this, session, secret.value, trust.approvedHostKey,
                                         session.name + QStringLiteral(" shell"));
        statusBar()->showMessage(QStringLiteral("Opening basic shell for ") + target);
    }
    // Forgets which widget was sampled last before refreshing. The new tab then cannot match it,
    // not even if it was allocated at the address of a closed one, and its byte counts are not
    // compared with another tab's.
    trafficLastWidget = nullptr;
    updateTrafficLabel();
}

void MainWindow::openSavedSessionFileManager(const QString &sessionId)
{
    ConfigStore store;
    SessionRecord session;
    QString message;
    if (!store.loadSession(sessionId, &session, &message)) {
        plainWarning(this, QStringLiteral("Could not load saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not load saved session for SFTP file manager: ") + sessionId);
        return;
    }

    DiagnosticLog::info(QStringLiteral("SFTP file manager requested: session=") + quotedLogValue(session.name)
                        + QStringLiteral(", host=") + session.host + QStringLiteral(", port=")
                        + QString::number(session.port) + QStringLiteral(", user=") + session.username);

    const QString target = connectionTargetText(session);
    const QString trimmedName = session.name.trimmed();
    const auto showFileManagerReport = [&](const QString &suffix, const QString &text) {
        const QString title = trimmedName.isEmpty() ? QStringLiteral("file manager status")
                                                    : session.name + QLatin1Char(' ') + suffix;
        showReportTab(this, tabs, title, text);
    };
    const QString notOpened = QStringLiteral("SFTP file manager was NOT opened.\n");

    QString report = QStringLiteral("Korvex file manager transfer preflight\n\n"
                                    "Checkpoint: dev 0.1.7.7 \u2014 single-file SFTP upload foundation\n\n");
    report += reportSessionBlock(session,
                                 QStringLiteral("Secret value: loaded from korvex.json, hidden from display"));
    report += QStringLiteral(
        "\nScope:\n"
        "- open a graphical two-panel file manager tab\n"
        "- use saved session data and plain-v1 secret references\n"
        "- use existing known-host prompt and trust-chain preflight\n"
        "- verify the approved host key again before SFTP authentication\n"
        "- browse local directories and remote SFTP directories side by side with Refresh, Up, editable paths, "
        "and double-click folder navigation\n"
        "- download one selected remote file into the current local folder\n"
        "- show overwrite warning and basic download progress\n"
        "- no delete, rename, chmod, sync, resume, or parallel transfer yet\n\n");

    const SessionSecretLoad secret = loadSessionSecret(store, session);
    report += reportSecretLoadBlock(secret);
    if (secret.status == SessionSecretLoad::Status::LoadFailed) {
        showFileManagerReport(QStringLiteral("file manager error"), report + notOpened);
        statusBar()->showMessage(QStringLiteral("SFTP file manager secret load failed for ") + target);
        return;
    }
    if (secret.status == SessionSecretLoad::Status::TypeMismatch) {
        showFileManagerReport(QStringLiteral("file manager error"), report + notOpened);
        statusBar()->showMessage(QStringLiteral("SFTP file manager secret type mismatch for ") + target);
        return;
    }

    const HandshakeResult handshake = runPreflightHandshake(
        this, QStringLiteral("Running SSH preflight before SFTP file manager for ") + target + QStringLiteral("..."),
        session.host, session.port, session.username);
    report += reportHandshakeBlock(QStringLiteral("SSH preflight result:"), handshake);
    if (!handshake.ok) {
        report += reportKnownHostBlock(handshake, HostKeyTrustDecision(), store.configFilePath());
        showFileManagerReport(QStringLiteral("file manager error"), report + notOpened);
        statusBar()->showMessage(QStringLiteral("SFTP file manager preflight failed for ") + target);
        return;
    }

    const HostKeyTrustStep trust = settleHostKeyTrust(this, store, session.host, session.port, handshake, false);
    report += reportKnownHostBlock(handshake, trust.decision, store.configFilePath());
    if (!trust.decision.allowed) {
        showFileManagerReport(QStringLiteral("file manager cancelled"),
                              report + reportTrustRefusedLine() + notOpened);
        statusBar()->showMessage(QStringLiteral("SFTP file manager cancelled by known-host decision for ") + target);
        return;
    }

    // The constructor lists the remote start folder before the tab is added.
    auto *tab = new SftpBrowserTab(session.name, session.host, session.port, session.username,
                                   session.authType == AuthType::PrivateKey ? 1 : 0, secret.value,
                                   trust.approvedHostKey, this);
    tabs->setCurrentIndex(tabs->addTab(tab, tabBarText(session.name + QStringLiteral(" files"))));
    statusBar()->showMessage(QStringLiteral("Opened file manager for ") + target);
}
