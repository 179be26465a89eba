#pragma once

#include "config/knownhostcheck.h"
#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "ssh/authtestresult.h"
#include "ssh/handshakeresult.h"
#include "ui/hostkeytrustdecision.h"

#include <QString>

class ConfigStore;
class QMainWindow;
class QTabWidget;
class QTextEdit;
class QWidget;

// The steps every connection flow of the main window shares before it
// authenticates (saved session, secret, connect-only handshake, known-host
// check, trust decision, approved key), and the text blocks of the flows'
// plain-text reports.

// User name, "@", host, ":", port.
QString connectionTargetText(const QString &username, const QString &host, int port);
QString connectionTargetText(const SessionRecord &session);

// keyRef for private-key sessions, secretRef otherwise.
QString sessionSecretRef(const SessionRecord &session);
// "private_key" for private-key sessions, "password" otherwise.
QString expectedSecretType(const SessionRecord &session);
// "Private key" or "Password".
QString authTypeDisplayText(AuthType authType);

// The secret of a saved session as the preflight resolved it.
struct SessionSecretLoad
{
    enum class Status { LoadFailed, TypeMismatch, Loaded };
    Status status = Status::LoadFailed;
    QString reference;
    QString value;
    QString type;         // the stored type text
    QString expectedType;
    QString message;      // the store's message when the load failed
    bool ok() const { return status == Status::Loaded; }
};

SessionSecretLoad loadSessionSecret(ConfigStore &store, const SessionRecord &session);

// The blocking step: the status message, the wait cursor, one pass of
// pending events so both are painted, then the handshake. The cursor is
// restored on every path. A handshake whose host key could not be read comes
// back failed (requireReadableHostKey).
HandshakeResult runPreflightHandshake(QMainWindow *window, const QString &statusText,
                                      const QString &host, int port, const QString &username);

// Same shape for the authentication test of the test flows.
AuthTestResult runPreflightAuthTest(QMainWindow *window, const QString &statusText,
                                    const QString &host, int port, const QString &username,
                                    bool usePrivateKey, const QString &password,
                                    const QString &privateKeyPath,
                                    const ApprovedHostKey &approvedHostKey);
// The same with a private key given as its text (a saved session's key).
AuthTestResult runPreflightKeyTextAuthTest(QMainWindow *window, const QString &statusText,
                                           const QString &host, int port,
                                           const QString &username,
                                           const QString &privateKeyText,
                                           const ApprovedHostKey &approvedHostKey);

// A handshake that connected but could not read the server's key is no basis
// for a trust decision: it becomes a failed handshake that keeps the read
// error as its error text. Returns true when the key was readable.
bool requireReadableHostKey(HandshakeResult *handshake);

// The known-host check and the trust decision after a successful handshake.
struct HostKeyTrustStep
{
    KnownHostCheck check;
    HostKeyTrustDecision decision;
    ApprovedHostKey approvedHostKey; // approved only when decision.allowed
};

HostKeyTrustStep settleHostKeyTrust(QWidget *parent, ConfigStore &store, const QString &host,
                                    int port, const HandshakeResult &handshake,
                                    bool beforeShell);

// The record every later connection of an allowed flow re-verifies.
ApprovedHostKey approvedHostKeyFor(const QString &host, int port,
                                   const HandshakeResult &handshake,
                                   const HostKeyTrustDecision &decision);

// Report blocks; every line ends with a line feed.
QString reportSessionBlock(const SessionRecord &session, const QString &secretValueLine);
QString reportSecretLoadBlock(const SessionSecretLoad &secret);
QString reportHandshakeBlock(const QString &title, const HandshakeResult &handshake);
QString reportKnownHostBlock(const HandshakeResult &handshake,
                             const HostKeyTrustDecision &decision,
                             const QString &configFilePath);
QString reportTrustAllowedLines();
QString reportTrustRefusedLine();
QString reportUnreachableChecklist();
// Up to "Check:" on failure; the flow appends its own lines after it.
QString reportAuthenticationBlock(const AuthTestResult &auth);

// A read-only, fixed-width, plain-text tab parented to the window, added to
// `tabs` under `title` and made current.
QTextEdit *showReportTab(QWidget *window, QTabWidget *tabs, const QString &title,
                         const QString &report);
