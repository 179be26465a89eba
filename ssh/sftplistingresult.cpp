#include "ssh/sftplistingresult.h"

#include "ssh/sftpconnection.h"

#include <QDateTime>
#include <QStringDecoder>

namespace {

// A leading byte order mark is kept: dropping it would name another entry.
QString decodeRemoteName(const char *raw, bool *isUtf8)
{
    const QByteArray bytes(raw);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString name = decoder(bytes);
    *isUtf8 = !decoder.hasError() && name.toUtf8() == bytes;
    return name;
}

} // namespace

QString sftpEntryTypeName(int type)
{
    switch (type) {
    case SSH_FILEXFER_TYPE_REGULAR:
        return QStringLiteral("file");
    case SSH_FILEXFER_TYPE_DIRECTORY:
        return QStringLiteral("directory");
    case SSH_FILEXFER_TYPE_SYMLINK:
        return QStringLiteral("symlink");
    case SSH_FILEXFER_TYPE_SPECIAL:
        return QStringLiteral("special");
    default:
        return QStringLiteral("unknown");
    }
}

QString remoteModifiedTimeText(quint32 seconds)
{
    if (seconds == 0)
        return QStringLiteral("(unknown)");
    // quint32 seconds reach past 2038, so they are widened to qint64 before the conversion. The
    // text is in this machine's local zone and carries no offset: 86400 reads
    // "1970-01-02T01:00:00" where local time is UTC+1.
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(Qt::ISODate);
}

QString remotePermissionsText(quint32 permissions)
{
    // The test sees the whole value, file type bits included. A regular file with no permission
    // bits, 0100000, is therefore shown as "00000", not "(unknown)".
    if (permissions == 0)
        return QStringLiteral("(unknown)");
    // The mask drops the file type bits and keeps setuid, setgid, sticky and the rwx bits: 0100644
    // becomes 0644, is padded to "0644" and comes out as "00644".
    return QLatin1Char('0') % QStringLiteral("%1").arg(permissions & 07777, 4, 8, QLatin1Char('0'));
}

SftpListingResult sftpListDirectory(const QString &host, int port, const QString &username,
                                    int usePrivateKey, const QString &secret,
                                    const ApprovedHostKey &approvedHostKey, const QString &remotePath)
{
    SftpListingResult result;
    // Used as given: a name with leading or trailing blanks names that entry.
    result.path = remotePath.trimmed().isEmpty() ? QStringLiteral(".") : remotePath;

    DiagnosticLog::info(QStringLiteral("SFTP directory listing started: host=") % host % QStringLiteral(", port=")
                        % QString::number(port) % QStringLiteral(", user=") % username
                        % QStringLiteral(", method=")
                        % (usePrivateKey ? QStringLiteral("private-key") : QStringLiteral("password")));

    const SftpOperationTexts texts{ QStringLiteral("directory listing"), QStringLiteral("SFTP directory listing"),
                                    true };
    SftpConnection connection;
    if (!openSftpConnection(connection, texts, host, port, username, usePrivateKey, secret, approvedHostKey,
                            &result))
        return result;

    SftpDirHandle dir(sftp_opendir(connection.sftp(), result.path.toUtf8().constData()));
    if (!dir) {
        recordSftpFailure(connection, QStringLiteral("Could not open remote directory for SFTP directory listing."),
                          &result);
        DiagnosticLog::error(QStringLiteral("SFTP directory listing opendir failed: sftpError=")
                             % QString::number(result.sftpErrorCode) % QStringLiteral(", error=") % result.error);
        return result;
    }

    while (SftpAttributesPtr attributes{ sftp_readdir(connection.sftp(), dir.get()) }) {
        SftpListingEntry entry;
        entry.name = attributes->name ? decodeRemoteName(attributes->name, &entry.nameIsUtf8)
                                      : QStringLiteral("(unnamed)");
        entry.type = sftpEntryTypeName(attributes->type);
        entry.size = attributes->size;
        entry.modified = remoteModifiedTimeText(attributes->mtime);
        entry.permissions = remotePermissionsText(attributes->permissions);
        result.entries.append(entry);
    }

    if (!sftp_dir_eof(dir.get())) {
        recordSftpFailure(connection, QStringLiteral("Remote directory listing stopped before EOF."), &result);
        DiagnosticLog::warning(QStringLiteral("SFTP directory listing readdir stopped before EOF: sftpError=")
                               % QString::number(result.sftpErrorCode) % QStringLiteral(", error=")
                               % result.error);
        return result;
    }

    dir.close();
    connection.close();
    result.ok = true;
    result.message = QStringLiteral("SFTP subsystem initialized and remote directory listed successfully.");
    DiagnosticLog::info(QStringLiteral("SFTP directory listing successful: host=") % host % QStringLiteral(", port=")
                        % QString::number(port) % QStringLiteral(", entries=")
                        % QString::number(result.entries.size()));
    return result;
}
