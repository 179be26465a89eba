/*
 * Deletes one remote path over a connection opened just for that request. Blank, "." and ".."
 * paths are refused before any network traffic. Otherwise the connection is opened and
 * authenticated, the path is inspected without following links, and its type selects rmdir or
 * unlink. Every step reports through the same SftpDeleteResult, and early returns leave the
 * teardown to the connection's destructor.
 */
#include "ssh/sftpdeleteresult.h"

#include "ssh/sftpconnection.h"

SftpDeleteResult sftpDeleteRemotePath(const QString &host, int port, const QString &username,
                                      int usePrivateKey, const QString &secret,
                                      const ApprovedHostKey &approvedHostKey, const QString &remotePath)
{
    SftpDeleteResult result;
    // Trimmed only to recognise a blank request: deleting "x " must never delete "x".
    const bool blank = remotePath.trimmed().isEmpty();
    result.path = blank ? QString() : remotePath;
    if (blank || result.path == QLatin1String(".") || result.path == QLatin1String("..")) {
        result.ok = false;
        result.message = QStringLiteral("Refusing to delete an empty/current/parent remote path.");
        result.error = result.path;
        return result;
    }

    DiagnosticLog::warning(QStringLiteral("SFTP remote delete started: host=") % host % QStringLiteral(", port=")
                           % QString::number(port) % QStringLiteral(", user=") % username
                           % QStringLiteral(", path=") % result.path);

    const SftpOperationTexts texts{ QStringLiteral("delete"), QStringLiteral("SFTP remote delete"), false };
    SftpConnection connection;
    // On false the result is already filled in and the failure logged, so nothing is added here.
    if (!openSftpConnection(connection, texts, host, port, username, usePrivateKey, secret, approvedHostKey,
                            &result))
        return result;

    const QByteArray path = result.path.toUtf8();
    // lstat describes a symbolic link itself, where stat would describe its target. A link to a
    // directory therefore takes the unlink branch and its target stays untouched.
    SftpAttributesPtr attributes{ sftp_lstat(connection.sftp(), path.constData()) };
    if (!attributes) {
        recordSftpFailure(connection, QStringLiteral("Remote path does not exist or cannot be inspected."), &result);
        DiagnosticLog::error(QStringLiteral("SFTP remote delete lstat failed: path=") % result.path
                             % QStringLiteral(", sftpError=") % QString::number(result.sftpErrorCode)
                             % QStringLiteral(", error=") % result.error);
        return result;
    }
    // The type is copied out first because the reset frees the attributes.
    const int type = attributes->type;
    attributes.reset();

    int rc = SSH_ERROR;
    if (type == SSH_FILEXFER_TYPE_DIRECTORY) {
        result.isDirectory = true;
        // rmdir removes only an empty directory, so a folder with content fails here and keeps its
        // entries.
        rc = sftp_rmdir(connection.sftp(), path.constData());
    } else if (type == SSH_FILEXFER_TYPE_REGULAR || type == SSH_FILEXFER_TYPE_SYMLINK) {
        rc = sftp_unlink(connection.sftp(), path.constData());
    } else {
        // Devices, pipes, sockets and entries of unknown type end here with nothing removed.
        result.ok = false;
        result.message =
            QStringLiteral("Remote path is not a regular file, symlink, or empty directory. Delete skipped.");
        result.sftpErrorCode = connection.sftpError();
        result.error = QStringLiteral("Unsupported remote file type.");
        DiagnosticLog::warning(QStringLiteral("SFTP remote delete skipped unsupported type: path=") % result.path);
        return result;
    }

    const QString directoryText = result.isDirectory ? QStringLiteral("true") : QStringLiteral("false");
    if (rc != SSH_OK) {
        // The failure is recorded while the connection is still open: sftpError() returns 0 once
        // the SFTP session has been closed.
        recordSftpFailure(connection,
                          result.isDirectory
                              ? QStringLiteral("Could not delete remote directory. It may be non-empty; recursive "
                                               "folder delete is not supported in this checkpoint.")
                              : QStringLiteral("Could not delete remote file."),
                          &result);
        // Set only when rmdir itself failed, so a caller can tell this case from a connection,
        // lstat or file failure.
        result.directoryDeleteFailed = result.isDirectory;
        DiagnosticLog::error(QStringLiteral("SFTP remote delete failed: path=") % result.path
                             % QStringLiteral(", directory=") % directoryText % QStringLiteral(", sftpError=")
                             % QString::number(result.sftpErrorCode) % QStringLiteral(", error=") % result.error);
        return result;
    }
    // Closes the connection before success is reported; the destructor's later close finds no SFTP
    // session left to free.
    connection.close();
    result.ok = true;
    result.message = result.isDirectory ? QStringLiteral("Remote empty directory deleted successfully.")
                                        : QStringLiteral("Remote file deleted successfully.");
    DiagnosticLog::warning(QStringLiteral("SFTP remote delete successful: path=") % result.path
                           % QStringLiteral(", directory=") % directoryText);
    return result;
}
