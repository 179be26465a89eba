#include "ssh/sftpconnection.h"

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
