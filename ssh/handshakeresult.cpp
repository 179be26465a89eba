/*
 * Probes an SSH server without logging in: it opens a session, then reads the server's banner and
 * host key into a HandshakeResult. The host key is only reported, not compared with an approved
 * one. A failed open ends the probe early, while a failed host key read does not, because the
 * connection itself has already succeeded by then.
 */
#include "ssh/handshakeresult.h"

#include "config/diagnosticlog.h"
#include "ssh/approvedhostkey.h"
#include "ssh/sshsession.h"

HandshakeResult testSshHandshake(const QString &host, int port, const QString &username)
{
    HandshakeResult result;
    const QString target = QStringLiteral("host=") % host % QStringLiteral(", port=") % QString::number(port);
    DiagnosticLog::info(QStringLiteral("SSH handshake test started: ") % target % QStringLiteral(", user=")
                        % username);

    SshSession session;
    // The error text and code go straight into the result, so the failure cases need no copying.
    switch (session.open(host, port, username, &result.error, &result.libsshErrorCode)) {
    case SshSession::OpenStatus::Connected:
        break;
    case SshSession::OpenStatus::AllocationFailed:
        DiagnosticLog::error(QStringLiteral("SSH handshake test failed before connect: ssh_new failed"));
        return result;
    case SshSession::OpenStatus::OptionsFailed:
    case SshSession::OpenStatus::ConnectFailed:
        result.message = QStringLiteral("SSH handshake failed.");
        DiagnosticLog::error(QStringLiteral("SSH handshake test failed: ") % target % QStringLiteral(", error=")
                             % result.error);
        return result;
    }

    const char *banner = ssh_get_serverbanner(session.handle());
    result.ok = true;
    result.message = QStringLiteral("SSH handshake successful. Authentication was not attempted yet.");
    DiagnosticLog::info(QStringLiteral("SSH handshake test successful: ") % target);
    // A null banner becomes a placeholder text. fromUtf8 copies the bytes, so the result holds no
    // pointer into the session.
    result.serverBanner = banner ? QString::fromUtf8(banner) : QStringLiteral("(server banner unavailable)");

    QString readError;
    // ok stays true when this read fails. The result then carries placeholder texts plus the read
    // error, so a caller must not take a successful handshake as proof that the fingerprint is
    // real.
    if (readServerHostKey(session.handle(), &result.hostKeyType, &result.hostKeyFingerprint, &readError)) {
        DiagnosticLog::info(QStringLiteral("SSH handshake host key: type=") % result.hostKeyType
                            % QStringLiteral(", fingerprint=") % result.hostKeyFingerprint);
    } else {
        result.hostKeyType = QStringLiteral("(host key unavailable)");
        result.hostKeyFingerprint = QStringLiteral("(fingerprint unavailable)");
        result.error = readError;
        DiagnosticLog::warning(QStringLiteral("SSH handshake host key read warning: ") % readError);
    }
    return result;
}
