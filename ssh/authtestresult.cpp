/*
 * Runs one SSH login attempt and reports how it went. Both public functions wrap their key in a
 * PrivateKeySource and call runAuthenticationTest, which opens the session, verifies the host key
 * and then tries a single method; a step that fails logs the failure and returns at once. The
 * order matters: neither the password nor a key login may go out before the host key has matched.
 * Fields of the result filled by earlier steps remain when a later step fails.
 */
#include "ssh/authtestresult.h"

#include "config/diagnosticlog.h"
#include "ssh/sshsession.h"

namespace {

// Codes not listed, SSH_AUTH_ERROR among them, get the general text. Success is handled by the
// caller and must not be passed in, as it would also read as a failure.
QString authFailureMessage(int rc)
{
    switch (rc) {
    case SSH_AUTH_DENIED:
        return QStringLiteral("Authentication denied by server.");
    case SSH_AUTH_PARTIAL:
        return QStringLiteral("Authentication partially successful; additional method required.");
    case SSH_AUTH_AGAIN:
        return QStringLiteral("Authentication needs to be retried.");
    default:
        return QStringLiteral("Authentication failed.");
    }
}

// The private key of a test: a file path, or the key text held in memory.
struct PrivateKeySource
{
    // Decides how value is read: true as the key text itself, false as a path.
    bool fromText = false;
    QString value;
};

AuthTestResult runAuthenticationTest(const QString &host, int port, const QString &username,
                                     bool usePrivateKey, const QString &password,
                                     const PrivateKeySource &keySource,
                                     const ApprovedHostKey &approvedHostKey)
{
    AuthTestResult result;
    const QString method = usePrivateKey ? QStringLiteral("private-key") : QStringLiteral("password");
    const QString target = QStringLiteral("host=") % host % QStringLiteral(", port=") % QString::number(port);
    // Names the user and the method but leaves out the password and the key value; keep secrets
    // out of these log lines.
    DiagnosticLog::info(QStringLiteral("SSH authentication test started: ") % target % QStringLiteral(", user=")
                        % username % QStringLiteral(", method=") % method);

    SshSession session;
    // open receives the result's error and code fields directly, so the failure branches don't set
    // them. ok keeps its default of false.
    switch (session.open(host, port, username, &result.error, &result.libsshErrorCode)) {
    case SshSession::OpenStatus::Connected:
        break;
    case SshSession::OpenStatus::AllocationFailed:
        DiagnosticLog::error(QStringLiteral("SSH authentication test failed before connect: ssh_new failed"));
        return result;
    case SshSession::OpenStatus::OptionsFailed:
    case SshSession::OpenStatus::ConnectFailed:
        result.message = QStringLiteral("SSH connect failed during authentication test.");
        DiagnosticLog::error(QStringLiteral("SSH authentication test connect failed: ") % target
                             % QStringLiteral(", error=") % result.error);
        return result;
    }

    // On refusal the call has already filled ok, message, error and the libssh code, so only the
    // log line is left to do here.
    if (!verifyAuthTestHostKey(session.handle(), approvedHostKey, &result)) {
        DiagnosticLog::error(QStringLiteral("SSH authentication test host-key verification failed before auth: ")
                             % target % QStringLiteral(", error=") % result.error);
        return result;
    }
    DiagnosticLog::info(QStringLiteral("SSH authentication test host-key verification OK: ") % target);

    // Kept in a named variable because constData points into it and must stay valid during the
    // login call.
    const QByteArray user = username.toUtf8();
    int rc = SSH_AUTH_ERROR;
    if (usePrivateKey) {
        SshKeyPtr key;
        // Only a path goes through expandHomePath; key text is imported as it stands.
        const int importRc = keySource.fromText ? importPrivateKeyText(keySource.value, &key)
                                                : importPrivateKeyFile(expandHomePath(keySource.value), &key);
        if (importRc != SSH_OK) {
            // Holds the import's code here, not an authentication code, because no login has been
            // tried yet.
            result.authReturnCode = importRc;
            result.libsshErrorCode = session.errorCode();
            result.error = session.errorText();
            result.message = keySource.fromText ? QStringLiteral("Could not load saved private key.")
                                                : QStringLiteral("Could not load private key file.");
            DiagnosticLog::error(QStringLiteral("SSH authentication test private-key load failed: ") % target
                                 % QStringLiteral(", error=") % result.error);
            return result;
        }
        // get only lends the key. It still belongs to the variable above, which lives until the
        // end of this block and so outlasts the call.
        rc = ssh_userauth_publickey(session.handle(), user.constData(), key.get());
    } else {
        // As with the user name, the UTF-8 copy must outlive the call that reads its pointer.
        const QByteArray secret = password.toUtf8();
        rc = ssh_userauth_password(session.handle(), user.constData(), secret.constData());
    }

    result.authReturnCode = rc;
    if (rc == SSH_AUTH_SUCCESS) {
        result.ok = true;
        result.message = usePrivateKey ? QStringLiteral("Private-key authentication successful.")
                                       : QStringLiteral("Password authentication successful.");
        DiagnosticLog::info(QStringLiteral("SSH authentication test successful: ") % target
                            % QStringLiteral(", method=") % method);
    } else {
        // Everything except full success counts as failed. With SSH_AUTH_PARTIAL the server
        // accepted this method but wants another, so ok is false and the message says "partially
        // successful".
        result.ok = false;
        result.libsshErrorCode = session.errorCode();
        result.error = session.errorText();
        result.message = authFailureMessage(rc);
        DiagnosticLog::warning(QStringLiteral("SSH authentication test failed: ") % target
                               % QStringLiteral(", method=") % method % QStringLiteral(", message=")
                               % result.message % QStringLiteral(", error=") % result.error);
    }
    return result;
}

} // namespace

AuthTestResult testSshAuthentication(const QString &host, int port, const QString &username,
                                     bool usePrivateKey, const QString &password,
                                     const QString &privateKeyPath,
                                     const ApprovedHostKey &approvedHostKey)
{
    // The path is passed on even for a password test, where the private-key branch that reads it
    // is skipped.
    return runAuthenticationTest(host, port, username, usePrivateKey, password,
                                 PrivateKeySource{false, privateKeyPath}, approvedHostKey);
}

AuthTestResult testSshAuthenticationWithKeyText(const QString &host, int port,
                                                const QString &username,
                                                const QString &privateKeyText,
                                                const ApprovedHostKey &approvedHostKey)
{
    // The method is fixed to private key, so the empty password is not read.
    return runAuthenticationTest(host, port, username, true, QString(),
                                 PrivateKeySource{true, privateKeyText}, approvedHostKey);
}
