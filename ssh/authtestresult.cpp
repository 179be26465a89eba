#include "ssh/authtestresult.h"

#include "config/diagnosticlog.h"
#include "ssh/sshsession.h"

#include <QDir>

namespace {

QString expandHomePath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.startsWith(QLatin1String("~/")))
        return QDir::homePath() % QLatin1Char('/') % trimmed.mid(2);
    return trimmed;
}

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

} // namespace

AuthTestResult testSshAuthentication(const QString &host, int port, const QString &username,
                                     bool usePrivateKey, const QString &password,
                                     const QString &privateKeyPath,
                                     const ApprovedHostKey &approvedHostKey)
{
    AuthTestResult result;
    const QString method = usePrivateKey ? QStringLiteral("private-key") : QStringLiteral("password");
    const QString target = QStringLiteral("host=") % host % QStringLiteral(", port=") % QString::number(port);
    DiagnosticLog::info(QStringLiteral("SSH authentication test started: ") % target % QStringLiteral(", user=")
                        % username % QStringLiteral(", method=") % method);

    SshSession session;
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

    if (!verifyAuthTestHostKey(session.handle(), approvedHostKey, &result)) {
        DiagnosticLog::error(QStringLiteral("SSH authentication test host-key verification failed before auth: ")
                             % target % QStringLiteral(", error=") % result.error);
        return result;
    }
    DiagnosticLog::info(QStringLiteral("SSH authentication test host-key verification OK: ") % target);

    const QByteArray user = username.toUtf8();
    int rc = SSH_AUTH_ERROR;
    if (usePrivateKey) {
        SshKeyPtr key;
        const int importRc = importPrivateKeyFile(expandHomePath(privateKeyPath), &key);
        if (importRc != SSH_OK) {
            result.authReturnCode = importRc;
            result.libsshErrorCode = session.errorCode();
            result.error = session.errorText();
            result.message = QStringLiteral("Could not load private key file.");
            DiagnosticLog::error(QStringLiteral("SSH authentication test private-key load failed: ") % target
                                 % QStringLiteral(", error=") % result.error);
            return result;
        }
        rc = ssh_userauth_publickey(session.handle(), user.constData(), key.get());
    } else {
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
