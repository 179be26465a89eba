#include "ui/mainwindow.h"

#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "ui/connectdialog.h"
#include "ui/connectionpreflight.h"
#include "ui/logvalue.h"
#include "ui/privatekeyfile.h"
#include "ui/savewarning.h"
#include "widgets/plainmessagebox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace {

// The report is built by joining such lines, so a call with an empty string gives a blank
// separator line.
QString line(const QString &text)
{
    return text + QLatin1Char('\n');
}

// Closes the report of a successful authentication in both tests: the given line, a blank line,
// then the fixed milestone list.
QString successTrailer(const QString &firstLine)
{
    return line(firstLine) + line(QString()) + line(QStringLiteral("Next milestone:"))
           + line(QStringLiteral("- persistent SSH session object"))
           + line(QStringLiteral("- real terminal channel"));
}

// What saving a tested connection did, for its report block and status.
struct ConnectionSaveOutcome
{
    // True after each successful write, whether new, updated or copied, so it does not tell these
    // cases apart on its own.
    bool saved = false;
    // Set together with saved; code that picks a text must test this flag first.
    bool copyCreated = false;
    // Set only when the user declines in the duplicate question. saved is false then too, so
    // without this flag a cancel would read as a failure.
    bool cancelled = false;
    // True when an existing record was overwritten: set by the update branch, or taken from what
    // saveNewSession reports.
    bool replaced = false;
    // The error text when the save failed, otherwise a sentence telling what was done and where.
    QString message;
    QString warning; // backup-pruning text of a successful write
};

// Cancel also stands for closing the question without choosing.
enum class DuplicateAnswer { UpdateExisting, CreateCopy, Cancel };

// Needs at least one match, because the first one is read without a check. That same first entry
// is the one saveTestedConnection updates, so the id shown here and the id updated there must stay
// in step.
DuplicateAnswer askAboutDuplicate(QWidget *parent, const SessionRecord &record,
                                  const QList<SessionRecord> &matches)
{
    const SessionRecord &first = matches.first();
    QStringList lines{QStringLiteral("Existing session: ") + first.name,
                      QStringLiteral("Existing session id: ") + first.id,
                      QStringLiteral("New session name: ") + record.name, QString(),
                      QStringLiteral("What do you want to do?")};
    // With three matches the note says "there are 3 saved sessions" and points at the first, since
    // the other two stay untouched by an update.
    if (matches.size() >= 2) {
        lines << QString()
              << QStringLiteral("Note: there are ") + QString::number(matches.size())
                     + QStringLiteral(" saved sessions for this same target. Update existing will "
                                      "update the first match shown above.");
    }
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Saved session already exists"));
    box.setText(QStringLiteral("A session for ") + connectionTargetText(record)
                + QStringLiteral(" already exists."));
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    // Must follow setInformativeText, which creates the label that this call switches to plain
    // text.
    makeMessageBoxPlainText(&box);
    QPushButton *update = box.addButton(QStringLiteral("Update existing"), QMessageBox::AcceptRole);
    QPushButton *copy = box.addButton(QStringLiteral("Create copy"), QMessageBox::ActionRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so pressing Enter or Esc at once writes
    // nothing.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // With custom buttons the result is found by comparing the clicked pointer, not from the value
    // of exec(). Whatever is neither update nor copy counts as Cancel.
    if (box.clickedButton() == update)
        return DuplicateAnswer::UpdateExisting;
    if (box.clickedButton() == copy)
        return DuplicateAnswer::CreateCopy;
    return DuplicateAnswer::Cancel;
}

// Saves an authenticated connection as a saved session: a new session, an
// update of the first one at the same endpoint, or a copy, as the user
// chooses. A new session whose name-derived id belongs to a session at
// another endpoint takes a free id, so it never replaces that session.
ConnectionSaveOutcome saveTestedConnection(MainWindow *window, ConfigStore &store,
                                           const SessionRecord &record, const QString &password,
                                           const QString &privateKeyPath)
{
    ConnectionSaveOutcome outcome;
    // What goes into the store as the session's secret: the password, or the text of the key file
    // for key authentication. The path itself is not saved as the secret, and a file that cannot
    // be read ends the save before the store is asked anything.
    QString secret = password;
    if (record.authType == AuthType::PrivateKey) {
        QString fileError;
        if (!readPrivateKeyFile(privateKeyPath, &secret, &fileError)) {
            outcome.message = QStringLiteral("Could not read private key file for JSON save: ") + fileError;
            return outcome;
        }
    }

    // Shared by the lookups below and checked straight after each one, so a message from one call
    // is never taken for that of the next.
    QString error;
    const QList<SessionRecord> matches =
        store.findSessionsByEndpoint(record.host, record.port, record.username, QString(), &error);
    // This check has to come before the list is used: a failed lookup with an empty list would
    // look like "no duplicates" and go on to create a session.
    if (!error.isEmpty()) {
        outcome.message = QStringLiteral("Could not check for duplicate saved sessions: ") + error;
        return outcome;
    }
    const QString path = store.configFilePath();

    // Common write step for a new session and for a copy. It captures by reference and reports
    // through outcome, so the caller must look at outcome.saved afterwards. The store's message
    // has two meanings: the error after a failed write, a warning after a successful one. The
    // sidebar is reloaded only when something was written.
    auto saveNew = [&](const SessionRecord &session) {
        bool replaced = false;
        QString message;
        outcome.saved = store.saveNewSession(session, secret, &message, &replaced);
        if (!outcome.saved) {
            outcome.message = message;
            return;
        }
        outcome.warning = message;
        outcome.replaced = replaced;
        window->reloadSessionSidebar();
    };

    // No session at this endpoint, so there is nothing to ask. The id may still be taken by a
    // session elsewhere, which is why it goes through uniqueSessionId before the write.
    if (matches.isEmpty()) {
        SessionRecord session = record;
        session.id = store.uniqueSessionId(record.id, QString(), &error);
        if (!error.isEmpty()) {
            outcome.message = QStringLiteral("Could not prepare unique session id: ") + error;
            return outcome;
        }
        saveNew(session);
        if (!outcome.saved)
            return outcome;
        // The wording follows what the store reports, not the branch taken, so an overwritten
        // record is shown as an update even here.
        if (outcome.replaced) {
            outcome.message = QStringLiteral("Updated existing session in ") + path;
        } else {
            outcome.message = QStringLiteral("Created new session in ") + path;
            // Tells the user when the id differs from the one made from the name. If the name
            // gives "a" and the store hands back "b", the text ends with "(session id b; a belongs
            // to another saved session)".
            if (session.id != record.id)
                outcome.message += QStringLiteral(" (session id ") + session.id + QStringLiteral("; ")
                                   + record.id + QStringLiteral(" belongs to another saved session)");
        }
        return outcome;
    }

    switch (askAboutDuplicate(window, record, matches)) {
    case DuplicateAnswer::UpdateExisting: {
        bool idChanged = false;
        QString message;
        // The first match is addressed by its old id while record carries the id made from the
        // entered name, so the stored id can change with the update. idChanged reports that and
        // selects the message below.
        outcome.saved = store.updateSession(matches.first().id, record, secret, true, &message, &idChanged);
        if (!outcome.saved) {
            outcome.message = message;
            return outcome;
        }
        outcome.warning = message;
        outcome.replaced = true;
        window->reloadSessionSidebar();
        outcome.message = (idChanged ? QStringLiteral("Updated existing session and changed its session id in ")
                                     : QStringLiteral("Updated existing session in "))
                          + path;
        return outcome;
    }
    case DuplicateAnswer::CreateCopy: {
        SessionRecord copy = record;
        const QString unique = store.uniqueSessionId(copy.id, QString(), &error);
        if (!error.isEmpty()) {
            outcome.message = QStringLiteral("Could not prepare unique session id: ") + error;
            return outcome;
        }
        // The name is changed only if its id is already taken; a copy entered under a new name
        // keeps that name. Otherwise "web" becomes "web (copy)" and a new id is made from it. That
        // id is passed through uniqueSessionId again, because an earlier copy may already hold it.
        // Only the id is made unique, not the name.
        if (unique != copy.id) {
            copy.name = copy.name.trimmed() + QStringLiteral(" (copy)");
            copy.id = store.uniqueSessionId(
                ConfigStore::makeSessionId(copy.name, copy.host, copy.port, copy.username), QString(), &error);
            if (!error.isEmpty()) {
                outcome.message = QStringLiteral("Could not prepare copy session id: ") + error;
                return outcome;
            }
        }
        saveNew(copy);
        if (!outcome.saved)
            return outcome;
        outcome.replaced = false;
        outcome.copyCreated = true;
        outcome.message = QStringLiteral("Created copy as new session '") + copy.name + QStringLiteral("' in ") + path;
        return outcome;
    }
    case DuplicateAnswer::Cancel:
        break;
    }
    // Reached only through Cancel, as both other cases return. The store has only been read up to
    // here, so the saved sessions are unchanged.
    outcome.cancelled = true;
    outcome.message = QStringLiteral("User cancelled saving because a matching saved session already exists.");
    return outcome;
}

// Turns the outcome into the report block; savedStatusLead does the same for the status bar and
// must keep the same order of tests.
QString saveResultBlock(const ConnectionSaveOutcome &outcome)
{
    QString status;
    // The order matters because flags overlap. A copy has saved and copyCreated both true, so
    // testing saved first would print "CREATED NEW SESSION" instead of "CREATED COPY". What is
    // left at the end, neither cancelled nor saved, is a failure.
    if (outcome.cancelled)
        status = QStringLiteral("CANCELLED");
    else if (outcome.copyCreated)
        status = QStringLiteral("CREATED COPY");
    else if (outcome.saved)
        status = outcome.replaced ? QStringLiteral("UPDATED EXISTING SESSION") : QStringLiteral("CREATED NEW SESSION");
    else
        status = QStringLiteral("FAILED");
    return line(QStringLiteral("Session save result:")) + line(QStringLiteral("Status: ") + status)
           + line(QStringLiteral("Message: ") + outcome.message)
           + line(QStringLiteral("Secrets mode: plain-v1 plaintext portable storage")) + line(QString());
}

// Each text ends in "for " because the caller appends the target. All of them start with the
// successful authentication, which holds even when the save failed.
QString savedStatusLead(const ConnectionSaveOutcome &outcome)
{
    if (outcome.cancelled)
        return QStringLiteral("SSH authentication successful; session save cancelled for ");
    if (outcome.copyCreated)
        return QStringLiteral("SSH authentication successful and session copy created for ");
    if (outcome.saved && outcome.replaced)
        return QStringLiteral("SSH authentication successful and session updated for ");
    if (outcome.saved)
        return QStringLiteral("SSH authentication successful and session created for ");
    return QStringLiteral("SSH authentication successful, but session save failed for ");
}

} // namespace

// The mode changes the dialog, the log text and the report title; the test itself is the same for
// both. Each stage adds to report, each way out of the nested checks sets status once, and both
// are shown at the very end. Only a cancelled dialog returns early, without a report tab.
void MainWindow::testConnectionFromDialog(bool newSessionMode)
{
    // Lives until the end of the method, since the save options are read from it after the
    // authentication.
    ConnectDialog dialog(this);
    dialog.setMode(newSessionMode ? ConnectDialog::NewSession : ConnectDialog::ManualConnect);
    if (dialog.exec() != QDialog::Accepted) {
        const QString text = newSessionMode ? QStringLiteral("New session dialog cancelled")
                                            : QStringLiteral("Manual connect dialog cancelled");
        DiagnosticLog::info(text);
        statusBar()->showMessage(text);
        return;
    }

    const QString host = dialog.host();
    const int port = dialog.port();
    const QString username = dialog.username();
    const bool usePrivateKey = dialog.isKeyAuth();
    const QString password = dialog.password();
    const QString privateKeyPath = dialog.privateKeyPath();
    const AuthType authType = usePrivateKey ? AuthType::PrivateKey : AuthType::Password;

    // Logs host, port, user and kind of authentication, but neither the password nor the key path.
    // The typed host and user pass through singleLineLogValue so that they stay within one log
    // entry.
    DiagnosticLog::info((newSessionMode ? QStringLiteral("New saved session test requested: ")
                                        : QStringLiteral("Manual connection test requested: "))
                        + QStringLiteral("host=") + singleLineLogValue(host) + QStringLiteral(", port=")
                        + QString::number(port) + QStringLiteral(", user=") + singleLineLogValue(username)
                        + QStringLiteral(", auth=")
                        + (usePrivateKey ? QStringLiteral("private-key") : QStringLiteral("password")));

    const QString target = connectionTargetText(username, host, port);
    // One store serves the trust step, the path shown in the report and the later save.
    ConfigStore store;
    const HandshakeResult handshake = runPreflightHandshake(
        this, QStringLiteral("Testing SSH handshake with ") + target + QStringLiteral("..."), host, port, username);
    // Called after a failed handshake too, because both branches below print trust.decision in the
    // known-host block.
    const HostKeyTrustStep trust = settleHostKeyTrust(this, store, host, port, handshake, false);

    // The header names the key path but replaces the password with a fixed text, so the report can
    // be shown without revealing it.
    QString report = line(newSessionMode ? QStringLiteral("Korvex new saved session auth test")
                                         : QStringLiteral("Korvex manual connection test"))
                     + line(QString()) + line(QStringLiteral("Host: ") + host)
                     + line(QStringLiteral("Port: ") + QString::number(port))
                     + line(QStringLiteral("Username: ") + username)
                     + line(QStringLiteral("Auth type: ") + authTypeDisplayText(authType))
                     + line(usePrivateKey ? QStringLiteral("Private key: ") + privateKeyPath
                                          : QStringLiteral("Password: entered, hidden from display"))
                     + line(QString());
    report += reportHandshakeBlock(QStringLiteral("SSH handshake result:"), handshake);

    QString status;
    // Each stage is nested in the success of the one before, so no credentials are used before the
    // handshake has succeeded and the host key has been allowed.
    if (!handshake.ok) {
        report += reportKnownHostBlock(handshake, trust.decision, store.configFilePath())
                  + reportUnreachableChecklist();
        status = QStringLiteral("SSH handshake failed for ") + target;
    } else {
        report += reportKnownHostBlock(handshake, trust.decision, store.configFilePath());
        if (!trust.decision.allowed) {
            report += reportTrustRefusedLine() + line(QStringLiteral("Authentication was NOT attempted."));
            status = QStringLiteral("SSH handshake successful, but known-host flow stopped for ") + target;
        } else {
            report += reportTrustAllowedLines();
            // Gets the host key approved by the trust step, which links this separate connection
            // test to the decision made above.
            const AuthTestResult auth = runPreflightAuthTest(
                this, QStringLiteral("Testing SSH authentication with ") + target + QStringLiteral("..."), host,
                port, username, usePrivateKey, password, privateKeyPath, trust.approvedHostKey);
            report += reportAuthenticationBlock(auth);
            if (!auth.ok) {
                report += line(QStringLiteral("- username is correct"))
                          + line(QStringLiteral("- password/private key is correct"))
                          + line(QStringLiteral("- server allows selected authentication method"))
                          + line(QStringLiteral("- private key has no passphrase for this early test"));
                status = QStringLiteral("SSH authentication failed for ") + target;
            } else if (dialog.shouldSaveConnection()) {
                SessionRecord record;
                record.name = dialog.sessionName();
                record.group = dialog.group();
                record.host = host;
                record.port = port;
                record.username = username;
                // Needs the name to be set first, as the id is made from name, host, port and
                // user. It is only a proposal; saveTestedConnection may pick another id.
                record.id = ConfigStore::makeSessionId(record.name, host, port, username);
                record.authType = authType;
                const ConnectionSaveOutcome outcome =
                    saveTestedConnection(this, store, record, password, privateKeyPath);
                report += saveResultBlock(outcome);
                status = savedStatusLead(outcome) + target;
                // The warning belongs to a successful write only. After a failure the reason is in
                // the report block, and the status just says that the save failed.
                if (outcome.saved)
                    status = withSaveWarning(status, outcome.warning);
            } else {
                report += line(QStringLiteral("Session save result:"))
                          + line(QStringLiteral("Status: SKIPPED - Save this connection was not checked."))
                          + line(QString());
                status = QStringLiteral("SSH authentication successful for ") + target;
            }
            // Depends on the authentication alone, so the trailer also follows a skipped,
            // cancelled or failed save.
            if (auth.ok)
                report += successTrailer(QStringLiteral("Authentication works. Shell was NOT opened yet."));
        }
    }

    showReportTab(this, tabs, target, report);
    statusBar()->showMessage(status);
}

// Runs the same gates as the dialog test, but takes all its input from the store. The secret is
// loaded before any connection is made, so a session without a usable secret ends with a report
// and no network traffic from this method.
void MainWindow::testSavedSessionAuth(const QString &sessionId)
{
    ConfigStore store;
    SessionRecord session;
    QString message;
    // Nothing is known about the session yet except its id, so the failure is shown in a message
    // box and the status bar instead of a report tab.
    if (!store.loadSession(sessionId, &session, &message)) {
        plainWarning(this, QStringLiteral("Could not load saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not load saved session: ") + sessionId);
        return;
    }
    DiagnosticLog::info(QStringLiteral("Saved session auth test requested: session=\"")
                        + singleLineLogValue(session.name) + QStringLiteral("\", host=") + session.host
                        + QStringLiteral(", port=") + QString::number(session.port) + QStringLiteral(", user=")
                        + session.username);

    const QString target = connectionTargetText(session);
    const bool usePrivateKey = session.authType == AuthType::PrivateKey;
    const SessionSecretLoad secret = loadSessionSecret(store, session);
    QString report = line(QStringLiteral("Korvex saved session connection test")) + line(QString())
                     + reportSessionBlock(session, usePrivateKey
                                                       ? QStringLiteral("Saved private key: loaded from JSON, hidden from display")
                                                       : QStringLiteral("Saved password: loaded from JSON, hidden from display"))
                     + line(QString()) + reportSecretLoadBlock(secret);
    // Shared by the two places that stop before authentication: an unusable secret and a refused
    // host key.
    const QString notAttempted = line(QStringLiteral("Authentication was NOT attempted."));
    if (!secret.ok()) {
        report += notAttempted;
        showReportTab(this, tabs, session.name, report);
        // A secret that does not fit the session's authentication type gets its own status text;
        // the other load failures share one.
        statusBar()->showMessage((secret.status == SessionSecretLoad::Status::TypeMismatch
                                      ? QStringLiteral("Saved session secret type mismatch for ")
                                      : QStringLiteral("Saved session secret could not be loaded for "))
                                 + target);
        return;
    }

    const HandshakeResult handshake = runPreflightHandshake(
        this, QStringLiteral("Testing saved SSH session with ") + target + QStringLiteral("..."), session.host,
        session.port, session.username);
    const HostKeyTrustStep trust = settleHostKeyTrust(this, store, session.host, session.port, handshake, false);
    report += reportHandshakeBlock(QStringLiteral("SSH handshake result:"), handshake);

    // Each branch sets a text ending in "for "; the target is appended once, in the last line of
    // the method.
    QString status;
    if (!handshake.ok) {
        report += reportKnownHostBlock(handshake, trust.decision, store.configFilePath())
                  + reportUnreachableChecklist();
        status = QStringLiteral("Saved session handshake failed for ");
    } else {
        report += reportKnownHostBlock(handshake, trust.decision, store.configFilePath());
        if (!trust.decision.allowed) {
            report += reportTrustRefusedLine() + notAttempted;
            status = QStringLiteral("Saved session handshake successful, but known-host flow stopped for ");
        } else {
            report += reportTrustAllowedLines();
            // A saved key is imported from memory: it never touches the disk.
            const QString statusText =
                QStringLiteral("Testing saved SSH authentication with ") + target + QStringLiteral("...");
            // The two kinds of secret need different calls: a key goes in as text, while a
            // password uses the path-based test with key use switched off and an empty key path.
            // Both receive the approved host key.
            const AuthTestResult auth = usePrivateKey
                ? runPreflightKeyTextAuthTest(this, statusText, session.host, session.port, session.username,
                                              secret.value, trust.approvedHostKey)
                : runPreflightAuthTest(this, statusText, session.host, session.port, session.username, false,
                                       secret.value, QString(), trust.approvedHostKey);
            report += reportAuthenticationBlock(auth);
            if (auth.ok) {
                report += successTrailer(QStringLiteral("Saved session authentication works. Shell was NOT opened yet."));
                status = QStringLiteral("Saved session authentication successful for ");
            } else {
                report += line(QStringLiteral("- saved password/private key is correct"))
                          + line(QStringLiteral("- server still allows selected authentication method"))
                          + line(QStringLiteral("- private key has no passphrase for this early test"));
                status = QStringLiteral("Saved session authentication failed for ");
            }
        }
    }
    // The tab is titled with the session's name here, whereas the dialog test, whose connection
    // may have no saved name, uses the target.
    showReportTab(this, tabs, session.name, report);
    statusBar()->showMessage(status + target);
}
