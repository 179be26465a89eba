/*
 * Starts an SFTP session on a channel opened for it, and turns authentication return codes into
 * messages.
 */
#include "ssh/sftpconnection.h"

#include "ssh/sshchannel.h"

sftp_session startSftpSession(ssh_session session)
{
    SshChannel channel(session);
    if (!channel.openSftpSubsystem(int(kSshTimeoutSeconds * 1000)))
        return nullptr;
    sftp_session sftp = sftp_new_channel(session, channel.get());
    // Ownership passes to the SFTP session only on success; without the release, both would free
    // the channel.
    if (sftp)
        channel.release();
    return sftp;
}

// For example, "upload" with SSH_AUTH_DENIED gives "SFTP upload authentication denied by server."
QString sftpAuthFailureMessage(const QString &word, int rc)
{
    const QString lead = QStringLiteral("SFTP ") % word % QStringLiteral(" authentication ");
    switch (rc) {
    case SSH_AUTH_DENIED:
        return lead % QStringLiteral("denied by server.");
    case SSH_AUTH_PARTIAL:
        return lead % QStringLiteral("partially successful; additional method required.");
    case SSH_AUTH_AGAIN:
        return lead % QStringLiteral("needs to be retried.");
    default:
        return lead % QStringLiteral("failed.");
    }
}
