/*
 * Creates a single remote directory and treats one that is already there as success. A blank or
 * "." request is answered without connecting; otherwise the path is looked up first, and
 * sftp_mkdir is sent only when the lookup yields nothing. Callers tell the outcomes apart by ok
 * alone (created), ok with alreadyExists, and existsNotDirectory with ok false.
 */
#include "ssh/sftpmkdirresult.h"

#include "ssh/sftpconnection.h"

SftpMkdirResult sftpMakeDirectory(const QString &host, int port, const QString &username,
                                  int usePrivateKey, const QString &secret,
                                  const ApprovedHostKey &approvedHostKey, const QString &remotePath)
{
    SftpMkdirResult result;
    // Trimmed only to recognise a blank request; otherwise the name is used as given.
    const bool blank = remotePath.trimmed().isEmpty();
    result.path = blank ? QString() : remotePath;
    // Only the exact text "." is caught here; "./" or " . " goes to the server like any other
    // name.
    if (blank || result.path == QLatin1String(".")) {
        result.ok = true;
        result.alreadyExists = true;
        result.message = QStringLiteral("Remote directory already exists or is the current directory.");
        return result;
    }

    DiagnosticLog::info(QStringLiteral("SFTP mkdir started: host=") % host % QStringLiteral(", port=")
                        % QString::number(port) % QStringLiteral(", user=") % username % QStringLiteral(", path=")
                        % result.path);

    const SftpOperationTexts texts{ QStringLiteral("mkdir"), QStringLiteral("SFTP mkdir"), false };
    SftpConnection connection;
    if (!openSftpConnection(connection, texts, host, port, username, usePrivateKey, secret, approvedHostKey,
                            &result))
        return result;

    const QByteArray path = result.path.toUtf8();
    // sftp_stat follows symbolic links, so a link to a directory counts as a directory. A null
    // answer covers every lookup failure, not just a missing path; mkdir is then tried anyway, and
    // its error is the one recorded.
    if (SftpAttributesPtr attributes{ sftp_stat(connection.sftp(), path.constData()) }) {
        const bool isDirectory = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
        // The type was copied into isDirectory above because the attributes cannot be read after
        // this.
        attributes.reset();
        connection.close();
        if (isDirectory) {
            result.ok = true;
            result.alreadyExists = true;
            result.message = QStringLiteral("Remote directory already exists.");
            DiagnosticLog::info(QStringLiteral("SFTP mkdir skipped existing directory: path=") % result.path);
        } else {
            result.ok = false;
            result.existsNotDirectory = true;
            result.message = QStringLiteral("Remote path already exists and is not a directory.");
            result.error = result.path;
            DiagnosticLog::warning(QStringLiteral("SFTP mkdir target exists but is not directory: path=")
                                   % result.path);
        }
        return result;
    }

    // 0755 is the mode asked for; the server may narrow it by its umask, for example to 0750 under
    // 027. The call also fails when a parent is missing or when the directory appeared after the
    // lookup.
    if (sftp_mkdir(connection.sftp(), path.constData(), 0755) != SSH_OK) {
        recordSftpFailure(connection, QStringLiteral("Could not create remote directory."), &result);
        DiagnosticLog::error(QStringLiteral("SFTP mkdir failed: path=") % result.path % QStringLiteral(", sftpError=")
                             % QString::number(result.sftpErrorCode) % QStringLiteral(", error=") % result.error);
        return result;
    }
    connection.close();
    result.ok = true;
    result.message = QStringLiteral("Remote directory created successfully.");
    DiagnosticLog::info(QStringLiteral("SFTP mkdir successful: path=") % result.path);
    return result;
}
