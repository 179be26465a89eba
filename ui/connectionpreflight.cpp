#include "ui/connectionpreflight.h"

#include "config/configstore.h"
#include "ui/tabvocabulary.h"
#include "widgets/waitcursorguard.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>

namespace {
// Texts that requireReadableHostKey treats like a missing key. The comparison is exact, so a
// changed spelling here would let a result that carries the old text pass as a readable key.
const QString kHostKeyUnavailable = QStringLiteral("(host key unavailable)");
const QString kFingerprintUnavailable = QStringLiteral("(fingerprint unavailable)");

// An empty argument gives a bare line feed, which is how the report blocks produce their blank
// separator lines.
QString line(const QString &text)
{
    return text + QLatin1Char('\n');
}

// Status message, then the wait cursor, then one pass of events so both are
// painted, then the blocking call; the cursor is restored on every path.
template <typename Call>
auto runBlockingStep(QMainWindow *window, const QString &statusText, Call call)
{
    // A null window only loses the status message; the cursor change and the call still happen.
    if (window)
        window->statusBar()->showMessage(statusText);
    WaitCursorGuard waitCursor;
    // Other pending events are delivered here as well, so handlers elsewhere in the program can
    // run before the call starts.
    QCoreApplication::processEvents();
    // The callable runs right here, before the caller's frame ends, which is why the lambdas below
    // may capture their arguments by reference. The guard is still alive during the call and ends
    // after the result is formed.
    return call();
}
} // namespace

QString connectionTargetText(const QString &username, const QString &host, int port)
{
    // For example, user "admin", host "web1" and port 22 give "admin@web1:22".
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

QString connectionTargetText(const SessionRecord &session)
{
    return connectionTargetText(session.username, session.host, session.port);
}

QString sessionSecretRef(const SessionRecord &session)
{
    // Must pick by the same test as expectedSecretType. If the two disagreed, the reference would
    // lead to one kind of secret while the type check asked for the other.
    return session.authType == AuthType::PrivateKey ? session.keyRef : session.secretRef;
}

QString expectedSecretType(const SessionRecord &session)
{
    return session.authType == AuthType::PrivateKey ? QStringLiteral("private_key")
                                                    : QStringLiteral("password");
}

QString authTypeDisplayText(AuthType authType)
{
    return authType == AuthType::PrivateKey ? QStringLiteral("Private key")
                                            : QStringLiteral("Password");
}

// Runs two checks in order: the store must deliver the secret, then its stored type must fit the
// session's auth type. The reference and expected type are filled in first, so they are present in
// the result whichever check fails.
SessionSecretLoad loadSessionSecret(ConfigStore &store, const SessionRecord &session)
{
    SessionSecretLoad secret;
    secret.reference = sessionSecretRef(session);
    secret.expectedType = expectedSecretType(session);
    if (!store.loadSecret(secret.reference, &secret.value, &secret.type, &secret.message)) {
        secret.status = SessionSecretLoad::Status::LoadFailed;
        // A failed load may have left something in the output argument; clearing it means a caller
        // that overlooks the status gets an empty value.
        secret.value.clear();
        return secret;
    }
    // Guards against a reference that resolves to the wrong kind of secret, such as a password
    // stored under a private-key session's keyRef. The found type stays in the result because
    // reportSecretLoadBlock prints it beside the expected one.
    if (secret.type != secret.expectedType) {
        secret.status = SessionSecretLoad::Status::TypeMismatch;
        secret.value.clear();
        return secret;
    }
    secret.status = SessionSecretLoad::Status::Loaded;
    return secret;
}

HandshakeResult runPreflightHandshake(QMainWindow *window, const QString &statusText,
                                      const QString &host, int port, const QString &username)
{
    HandshakeResult handshake = runBlockingStep(
        window, statusText, [&] { return testSshHandshake(host, port, username); });
    // The return value can be ignored because the function rewrites the handshake in place, so the
    // caller sees the outcome in ok.
    requireReadableHostKey(&handshake);
    return handshake;
}

AuthTestResult runPreflightAuthTest(QMainWindow *window, const QString &statusText,
                                    const QString &host, int port, const QString &username,
                                    bool usePrivateKey, const QString &password,
                                    const QString &privateKeyPath,
                                    const ApprovedHostKey &approvedHostKey)
{
    return runBlockingStep(window, statusText, [&] {
        // The approved key travels with the credentials because this test makes its own
        // connection, separate from the handshake the user judged.
        return testSshAuthentication(host, port, username, usePrivateKey, password,
                                     privateKeyPath, approvedHostKey);
    });
}

AuthTestResult runPreflightKeyTextAuthTest(QMainWindow *window, const QString &statusText,
                                           const QString &host, int port,
                                           const QString &username,
                                           const QString &privateKeyText,
                                           const ApprovedHostKey &approvedHostKey)
{
    return runBlockingStep(window, statusText, [&] {
        return testSshAuthenticationWithKeyText(host, port, username, privateKeyText,
                                                approvedHostKey);
    });
}

// Leaves an already failed handshake untouched, so its own message and error survive. For a
// connected one, both key type and fingerprint must be present and differ from the placeholder
// texts; a type of "ssh-ed25519" with the fingerprint "(fingerprint unavailable)" therefore turns
// ok to false.
bool requireReadableHostKey(HandshakeResult *handshake)
{
    if (!handshake->ok)
        return false;
    const bool unreadable = handshake->hostKeyType.isEmpty()
                            || handshake->hostKeyFingerprint.isEmpty()
                            || handshake->hostKeyType == kHostKeyUnavailable
                            || handshake->hostKeyFingerprint == kFingerprintUnavailable;
    if (!unreadable)
        return true;
    handshake->ok = false;
    // The message is replaced because the earlier one belonged to a handshake that had succeeded,
    // and the report prints it under a FAILED status.
    handshake->message = QStringLiteral("SSH handshake failed.");
    // A specific read error is more useful than this general sentence, which fills in only when
    // there is none.
    if (handshake->error.isEmpty())
        handshake->error = QStringLiteral("The server's host key could not be read.");
    return false;
}

ApprovedHostKey approvedHostKeyFor(const QString &host, int port,
                                   const HandshakeResult &handshake,
                                   const HostKeyTrustDecision &decision)
{
    ApprovedHostKey key;
    // A refused decision yields the default record, without host or fingerprint, so nothing about
    // the refused key is passed on.
    if (!decision.allowed)
        return key;
    key.approved = true;
    // Host and port are stored with the key, so the approval names the endpoint it was given for
    // as well as the fingerprint.
    key.host = host;
    key.port = port;
    key.keyType = handshake.hostKeyType;
    key.fingerprint = handshake.hostKeyFingerprint;
    key.decision = decision.decision;
    return key;
}

// The order matters: the check reads the store first, the decision may then write to it, and the
// approval is derived last from that decision. step.check thus describes the store as it was
// before any save made here.
HostKeyTrustStep settleHostKeyTrust(QWidget *parent, ConfigStore &store, const QString &host,
                                    int port, const HandshakeResult &handshake,
                                    bool beforeShell)
{
    HostKeyTrustStep step;
    // Without a successful handshake there is no key to look up, so the default step is returned
    // with no store access and no dialog.
    if (!handshake.ok)
        return step;
    step.check = store.checkKnownHost(host, port, handshake.hostKeyType,
                                      handshake.hostKeyFingerprint);
    step.decision = decideHostKeyTrust(parent, store, step.check, host, port,
                                       handshake.hostKeyType, handshake.hostKeyFingerprint,
                                       beforeShell);
    step.approvedHostKey = approvedHostKeyFor(host, port, handshake, step.decision);
    return step;
}

QString reportSessionBlock(const SessionRecord &session, const QString &secretValueLine)
{
    // Trimming serves only the test for emptiness. A group of two spaces prints as "(none)", while
    // " ops " is printed with its spaces.
    const QString group = session.group.trimmed().isEmpty() ? QStringLiteral("(none)")
                                                            : session.group;
    // Prints the reference of the secret, not the secret itself; secretValueLine is supplied by
    // the caller and goes out unchanged. The block ends without a blank line, unlike most of the
    // others.
    return line(QStringLiteral("Session: ") + session.name)
           + line(QStringLiteral("Session id: ") + session.id)
           + line(QStringLiteral("Group: ") + group)
           + line(QString())
           + line(QStringLiteral("Host: ") + session.host)
           + line(QStringLiteral("Port: ") + QString::number(session.port))
           + line(QStringLiteral("Username: ") + session.username)
           + line(QStringLiteral("Auth type: ") + authTypeDisplayText(session.authType))
           + line(QStringLiteral("Secret ref: ") + sessionSecretRef(session))
           + line(secretValueLine);
}

QString reportSecretLoadBlock(const SessionSecretLoad &secret)
{
    QString block = line(QStringLiteral("Secret load result:"));
    switch (secret.status) {
    case SessionSecretLoad::Status::LoadFailed:
        block += line(QStringLiteral("Status: FAILED"))
                 + line(QStringLiteral("Message: ") + secret.message);
        break;
    case SessionSecretLoad::Status::TypeMismatch:
        // With a private-key session whose reference holds a password, this reads "Expected
        // private_key, got password."
        block += line(QStringLiteral("Status: FAILED"))
                 + line(QStringLiteral("Message: Secret type mismatch. Expected ")
                        + secret.expectedType + QStringLiteral(", got ") + secret.type
                        + QLatin1Char('.'));
        break;
    case SessionSecretLoad::Status::Loaded:
        block += line(QStringLiteral("Status: SUCCESS"))
                 + line(QStringLiteral("Message: Plaintext secret loaded from korvex.json. "
                                       "Value is hidden."));
        break;
    }
    return block + line(QString());
}

QString reportHandshakeBlock(const QString &title, const HandshakeResult &handshake)
{
    QString block = line(title);
    if (handshake.ok) {
        block += line(QStringLiteral("Status: SUCCESS"))
                 + line(QStringLiteral("Message: ") + handshake.message)
                 + line(QStringLiteral("Server banner: ") + handshake.serverBanner)
                 + line(QStringLiteral("Host key type: ") + handshake.hostKeyType)
                 + line(QStringLiteral("Host key fingerprint: ") + handshake.hostKeyFingerprint);
    } else {
        block += line(QStringLiteral("Status: FAILED"))
                 + line(QStringLiteral("Message: ") + handshake.message)
                 + line(QStringLiteral("libssh error code: ")
                        + QString::number(handshake.libsshErrorCode))
                 + line(QStringLiteral("Error: ") + handshake.error);
    }
    return block + line(QString());
}

// The decision and config path are ignored when the handshake failed, since no decision was made
// in that case.
QString reportKnownHostBlock(const HandshakeResult &handshake,
                             const HostKeyTrustDecision &decision,
                             const QString &configFilePath)
{
    QString block = line(QStringLiteral("Known-host result:"));
    if (!handshake.ok)
        return block + line(QStringLiteral("Decision: Not checked because handshake failed"))
               + line(QString());
    block += line(QStringLiteral("Decision: ") + decision.decision)
             + line(QStringLiteral("Config file: ") + configFilePath);
    // The warning holds a store error, which can accompany an allowed decision as well as a
    // refused one.
    if (!decision.warning.isEmpty())
        block += line(QStringLiteral("Extra: ") + decision.warning);
    return block + line(QString());
}

QString reportTrustAllowedLines()
{
    return line(QStringLiteral("Known-host decision allows continuing.")) + line(QString());
}

QString reportTrustRefusedLine()
{
    return line(QStringLiteral("Connection flow stopped at known-host decision."));
}

// Brings its own "Check:" heading, so it does not belong after a failed reportAuthenticationBlock,
// which already ends with that heading.
QString reportUnreachableChecklist()
{
    return line(QStringLiteral("Check:")) + line(QStringLiteral("- host/IP is correct"))
           + line(QStringLiteral("- port is correct"))
           + line(QStringLiteral("- SSH server is reachable"))
           + line(QStringLiteral("- firewall allows connection"));
}

QString reportAuthenticationBlock(const AuthTestResult &auth)
{
    QString block = line(QStringLiteral("Authentication result:"));
    // Printed on success and failure alike, because a failed test may have got as far as comparing
    // the key. When the test ended before that, the lines are left out so that no FAILED verdict
    // appears for a check that never ran.
    if (auth.hostKeyChecked) {
        block += line(QStringLiteral("Host-key verification before auth: ")
                      + (auth.hostKeyVerified ? QStringLiteral("VERIFIED")
                                              : QStringLiteral("FAILED")))
                 + line(QStringLiteral("Auth connection key type: ") + auth.hostKeyType)
                 + line(QStringLiteral("Auth connection fingerprint: ") + auth.hostKeyFingerprint);
    }
    if (auth.ok) {
        return block + line(QStringLiteral("Status: SUCCESS"))
               + line(QStringLiteral("Message: ") + auth.message)
               + line(QStringLiteral("Auth return code: ") + QString::number(auth.authReturnCode))
               + line(QString());
    }
    // No blank line follows the closing "Check:", so the lines the flow appends sit directly
    // beneath it.
    return block + line(QStringLiteral("Status: FAILED"))
           + line(QStringLiteral("Message: ") + auth.message)
           + line(QStringLiteral("Auth return code: ") + QString::number(auth.authReturnCode))
           + line(QStringLiteral("libssh error code: ") + QString::number(auth.libsshErrorCode))
           + line(QStringLiteral("Error: ") + auth.error) + line(QString())
           + line(QStringLiteral("Check:"));
}

QTextEdit *showReportTab(QWidget *window, QTabWidget *tabs, const QString &title,
                         const QString &report)
{
    auto *view = new QTextEdit(window);
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(report);
    const int index = tabs->addTab(view, tabBarText(title));
    tabs->setCurrentIndex(index);
    return view;
}
