#include "ssh/sftpuploadresult.h"

#include "ssh/localfolderhandle.h"
#include "ssh/sftpconnection.h"
#include "ssh/sftpserverlimits.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each sftp_write waits for its reply, so fewer, larger writes go faster; but
// a write above the server's limit ends its SFTP process. Without a stated
// limit, 64 KiB is safe everywhere.
const qint64 kDefaultWriteBytes = 65536;
// OpenSSH's own limit; its server drops the channel a little above it.
const qint64 kMaxWriteBytes = 261120;
// Running out of this time costs speed, not the upload: the default block size is used instead.
const int kLimitsTimeoutMs = 2000;

// Picks the block size for one upload. For a 10 MiB file, a stated limit of 32768 is used as it
// is, 1048576 is cut to 261120, and 0 or no answer gives 65536.
qint64 uploadWriteBytes(const SftpConnection &connection, quint64 fileBytes)
{
    // One default write carries the whole file: asking costs a second channel.
    if (fileBytes <= quint64(kDefaultWriteBytes))
        return kDefaultWriteBytes;
    SftpServerLimits limits;
    // The tests run from cheap to costly: the first looks at what libssh already learned from the
    // server, and only if that succeeds is a second channel opened. maxWriteLength is looked at
    // only after a successful query.
    if (!sftp_extension_supported(connection.sftp(), "limits@openssh.com", "1")
        || !querySftpServerLimits(connection.ssh(), kLimitsTimeoutMs, &limits) || limits.maxWriteLength == 0)
        return kDefaultWriteBytes;
    // The comparison is done unsigned, so even the largest quint64 is capped before the cast to
    // qint64. The result also fits the int used for the buffer size.
    return qint64(qMin<quint64>(limits.maxWriteLength, quint64(kMaxWriteBytes)));
}
}

SftpUploadResult sftpUploadFile(const QString &host, int port, const QString &username,
                                int usePrivateKey, const QString &secret,
                                const ApprovedHostKey &approvedHostKey, const QString &localPath,
                                const QString &remotePath, bool allowOverwrite,
                                SftpProgressCallback progress)
{
    SftpUploadResult result;
    // The local path is used as given too: "x " and "x" are two files.
    result.localPath = localPath.trimmed().isEmpty() ? QString() : QDir::cleanPath(localPath);
    // The remote name is used as given; trimming only recognises a blank one.
    const bool remoteBlank = remotePath.trimmed().isEmpty();
    result.remotePath = remoteBlank ? QString() : remotePath;

    auto refuseBeforeConnect = [&](const QString &message, const QString &error) {
        result.ok = false;
        result.message = message;
        result.error = error;
        return result;
    };
    const QString beforeConnect = QStringLiteral("SFTP upload failed before connect.");
    if (result.localPath.isEmpty())
        return refuseBeforeConnect(beforeConnect, QStringLiteral("Local source path is empty."));
    if (remoteBlank)
        return refuseBeforeConnect(beforeConnect, QStringLiteral("Remote target path is empty."));
    // Opened once, not following a link, and read from that same descriptor:
    // what was checked is what is sent. Non-blocking, so a pipe put there
    // cannot hold the open.
    const int fd = ::open(QFile::encodeName(result.localPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP) {
            result.localLink = result.localPath;
            return refuseBeforeConnect(beforeConnect, localLinkRefusalText(LocalTargetKind::Source, result.localPath));
        }
        // A folder on the way that is now a file: the source is gone too.
        if (code == ENOENT || code == ENOTDIR)
            return refuseBeforeConnect(beforeConnect,
                                       QStringLiteral("Local source file does not exist: ") % result.localPath);
        recordLocalFileFailure(QStringLiteral("Could not open local file for SFTP upload."), qt_error_string(code),
                               QStringLiteral("SFTP upload local open failed"), &result);
        return result;
    }
    QFile local;
    if (!local.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        recordLocalFileFailure(QStringLiteral("Could not open local file for SFTP upload."), local.errorString(),
                               QStringLiteral("SFTP upload local open failed"), &result);
        return result;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return refuseBeforeConnect(
            QStringLiteral("Selected local path is not a regular file. Folder upload is not implemented yet."),
            QStringLiteral("Choose one local file for this checkpoint."));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result.totalBytes = quint64(status.st_size);

    DiagnosticLog::info(QStringLiteral("SFTP upload preflight started: host=") % host % QStringLiteral(", port=")
                        % QString::number(port) % QStringLiteral(", user=") % username
                        % QStringLiteral(", localPath=") % result.localPath % QStringLiteral(", remotePath=")
                        % result.remotePath % QStringLiteral(", allowOverwrite=")
                        % (allowOverwrite ? QStringLiteral("true") : QStringLiteral("false")));

    const SftpOperationTexts texts{ QStringLiteral("upload"), QStringLiteral("SFTP upload"), true };
    SftpConnection connection;
    if (!openSftpConnection(connection, texts, host, port, username, usePrivateKey, secret, approvedHostKey,
                            &result))
        return result;

    const QByteArray remote = result.remotePath.toUtf8();

    if (SftpAttributesPtr attributes{ sftp_stat(connection.sftp(), remote.constData()) }) {
        result.remoteExists = true;
        result.remoteIsDirectory = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
        result.remoteSize = attributes->size;
        result.remoteModified = remoteModifiedTimeText(attributes->mtime);
        attributes.reset();
        if (result.remoteIsDirectory) {
            result.ok = false;
            result.message =
                QStringLiteral("Remote target already exists and is a directory. Folder overwrite is not supported.");
            result.error = QStringLiteral("Choose a different remote filename or remote folder.");
            return result;
        }
        if (!allowOverwrite) {
            result.ok = false;
            result.message = QStringLiteral("Remote target already exists. Overwrite was not approved.");
            result.error = QStringLiteral("Remote file exists: ") % result.remotePath;
            DiagnosticLog::warning(QStringLiteral("SFTP upload target exists before transfer: remotePath=")
                                   % result.remotePath);
            return result;
        }
    } else if (connection.sftpError() != SSH_FX_NO_SUCH_FILE) {
        recordSftpFailure(connection, QStringLiteral("Could not stat remote target before SFTP upload."), &result);
        logRemoteTransferFailure(QStringLiteral("SFTP upload remote stat failed"), result);
        return result;
    }

    DiagnosticLog::info(QStringLiteral("SFTP file upload started: localPath=") % result.localPath
                        % QStringLiteral(", remotePath=") % result.remotePath % QStringLiteral(", bytes=")
                        % QString::number(result.totalBytes));

    // Without approval to overwrite, a file that appeared since the inspection
    // must not be truncated.
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!allowOverwrite && !result.remoteExists)
        flags |= O_EXCL;
    SftpFileHandle file(sftp_open(connection.sftp(), remote.constData(), flags, 0644));
    if (!file) {
        recordSftpFailure(connection, QStringLiteral("Could not open remote file for SFTP upload."), &result);
        local.close();
        logRemoteTransferFailure(QStringLiteral("SFTP upload remote open failed"), result);
        return result;
    }

    if (progress && !progress(0, result.totalBytes, QStringLiteral("Starting upload"))) {
        result.cancelled = true;
        result.message = QStringLiteral("SFTP upload cancelled before data transfer.");
        file.close();
        local.close();
        connection.close();
        DiagnosticLog::warning(QStringLiteral("SFTP upload cancelled before transfer: localPath=") % result.localPath);
        return result;
    }

    const qint64 writeBytes = uploadWriteBytes(connection, result.totalBytes);
    QByteArray buffer(int(writeBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 n = local.read(buffer.data(), writeBytes);
        if (n == 0)
            break;
        if (n < 0) {
            recordLocalFileFailure(QStringLiteral("SFTP upload failed while reading local file."), local.errorString(),
                                   QStringLiteral("SFTP upload local read failed"), &result);
            return result;
        }
        qint64 offset = 0;
        while (offset < n) {
            const ssize_t written = sftp_write(file.get(), buffer.constData() + offset, size_t(n - offset));
            if (written < 0) {
                recordSftpFailure(connection, QStringLiteral("SFTP upload failed while writing remote file."),
                                  &result);
                logRemoteTransferFailure(QStringLiteral("SFTP upload remote write failed"), result);
                return result;
            }
            if (written == 0) {
                result.ok = false;
                result.message = QStringLiteral("SFTP upload failed while writing remote file.");
                result.error = QStringLiteral("sftp_write() returned 0 bytes written before upload completed.");
                DiagnosticLog::error(QStringLiteral("SFTP upload remote write returned 0: remotePath=")
                                     % result.remotePath);
                return result;
            }
            result.bytesTransferred += quint64(written);
            if (progress && !progress(result.bytesTransferred, result.totalBytes, QStringLiteral("Uploading"))) {
                result.cancelled = true;
                result.message = QStringLiteral("SFTP upload cancelled by user. A partial remote file may remain.");
                file.close();
                local.close();
                connection.close();
                DiagnosticLog::warning(QStringLiteral("SFTP upload cancelled: remotePath=") % result.remotePath
                                       % QStringLiteral(", bytes=") % QString::number(result.bytesTransferred));
                return result;
            }
            offset += written;
        }
    }

    local.close();
    // The server reports a failed final flush only in its answer to the close.
    if (file.close() != SSH_OK) {
        recordSftpFailure(connection, QStringLiteral("SFTP upload failed while finalizing remote file."), &result);
        logRemoteTransferFailure(QStringLiteral("SFTP upload remote close failed"), result);
        return result;
    }
    connection.close();
    result.ok = true;
    result.message = QStringLiteral("Local file uploaded successfully.");
    if (progress)
        progress(result.bytesTransferred, result.totalBytes, QStringLiteral("Upload complete"));
    DiagnosticLog::info(QStringLiteral("SFTP file upload successful: localPath=") % result.localPath
                        % QStringLiteral(", remotePath=") % result.remotePath % QStringLiteral(", bytes=")
                        % QString::number(result.bytesTransferred));
    return result;
}
