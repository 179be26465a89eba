#include "ssh/sftpdownloadresult.h"

#include "ssh/atomiclocalfile.h"
#include "ssh/localfolderhandle.h"
#include "ssh/sftpconnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const quint32 kReadBlockBytes = 65536;
// Read requests kept in flight; a synchronous read per block leaves the link idle.
const size_t kMaxOutstandingReads = 32;

struct PendingRead
{
    quint64 offset = 0;
    quint32 length = 0;
    quint32 id = 0;
};

// The read pipeline of one remote file. Each request names its offset
// explicitly, because libssh rewinds its own offset after a short reply.
class PipelinedReader
{
public:
    PipelinedReader(sftp_file file, quint64 expectedSize) : m_file(file), m_expectedSize(expectedSize) {}
    ~PipelinedReader() { discardOutstanding(); }

    // Keeps the pipeline full up to the expected size, and always keeps one
    // request in flight so a file that grew is still read to its end.
    bool fill()
    {
        while (m_pending.size() < kMaxOutstandingReads
               && (m_nextOffset < m_expectedSize || m_pending.empty())) {
            if (sftp_seek64(m_file, m_nextOffset) < 0)
                return false;
            const int id = sftp_async_read_begin(m_file, m_blockLength);
            if (id < 0)
                return false;
            m_pending.push_back({ m_nextOffset, m_blockLength, quint32(id) });
            m_nextOffset += m_blockLength;
        }
        return true;
    }

    // Waits for the oldest request: bytes read, 0 at the end of the file, or
    // a negative libssh result.
    int readNext(char *buffer)
    {
        const PendingRead request = m_pending.front();
        m_pending.pop_front();
        const int n = sftp_async_read(m_file, buffer, request.length, request.id);
        if (n > 0 && quint32(n) < request.length) {
            // A short reply leaves a gap before the replies still in flight:
            // drop those and ask again from the first byte not received.
            discardOutstanding();
            m_nextOffset = request.offset + quint64(n);
            // Short before the known end: the server caps its replies, so
            // ask for that much from now on.
            if (m_nextOffset < m_expectedSize)
                m_blockLength = quint32(n);
        }
        return n;
    }

    // Collects every reply still in flight so libssh frees it.
    void discardOutstanding()
    {
        QByteArray scratch(int(kReadBlockBytes), Qt::Uninitialized);
        for (const PendingRead &request : m_pending) {
            // Seeking clears libssh's end-of-file flag, which would skip the reply.
            sftp_seek64(m_file, request.offset);
            sftp_async_read(m_file, scratch.data(), request.length, request.id);
        }
        m_pending.clear();
    }

private:
    sftp_file m_file;
    quint64 m_expectedSize;
    quint64 m_nextOffset = 0;
    quint32 m_blockLength = kReadBlockBytes;
    std::deque<PendingRead> m_pending;
};

// Starts the kernel's write-back of the saved bytes as they arrive, so the
// sync to disk at commit no longer waits for the whole file at the end.
class WriteBackStarter
{
public:
    explicit WriteBackStarter(const AtomicLocalFile &file) : m_file(file) {}

    void written(quint64 totalBytes)
    {
#ifdef Q_OS_LINUX
        if (totalBytes - m_startedBytes < kWriteBackStepBytes)
            return;
        // Only a hint: the commit still syncs everything, so a failure here changes nothing.
        ::sync_file_range(m_file.handle(), off64_t(m_startedBytes), off64_t(totalBytes - m_startedBytes),
                          SYNC_FILE_RANGE_WRITE);
        m_startedBytes = totalBytes;
#else
        Q_UNUSED(totalBytes);
#endif
    }

private:
    static const quint64 kWriteBackStepBytes = 8u << 20;
    const AtomicLocalFile &m_file;
    quint64 m_startedBytes = 0;
};

} // namespace

SftpDownloadResult sftpDownloadFile(const QString &host, int port, const QString &username,
                                    int usePrivateKey, const QString &secret,
                                    const ApprovedHostKey &approvedHostKey, const QString &remotePath,
                                    const QString &localPath, SftpProgressCallback progress,
                                    const QString &chosenFolder)
{
    SftpDownloadResult result;
    // The remote name is used as given; trimming only recognises a blank one.
    const bool remoteBlank = remotePath.trimmed().isEmpty();
    result.remotePath = remoteBlank ? QString() : remotePath;
    // The local path is used as given too: "x " and "x" are two files.
    result.localPath = localPath.trimmed().isEmpty() ? QString() : QDir::cleanPath(localPath);

    auto refuseBeforeConnect = [&](const QString &error) {
        result.ok = false;
        result.message = QStringLiteral("SFTP download failed before connect.");
        result.error = error;
        return result;
    };
    if (remoteBlank)
        return refuseBeforeConnect(QStringLiteral("Remote path is empty."));
    if (result.localPath.isEmpty())
        return refuseBeforeConnect(QStringLiteral("Local target path is empty."));
    const QFileInfo target(result.localPath);
    const QString folderPath = target.absolutePath();
    // Held for the whole download: every later step works inside this
    // folder, whatever happens to the paths above it meanwhile.
    LocalFolderHandle folder;
    const LocalFolderHandle::Walk walk = folder.open(chosenFolder.isEmpty() ? folderPath : chosenFolder, folderPath);
    switch (walk.outcome) {
    case LocalFolderHandle::Outcome::Opened:
        break;
    case LocalFolderHandle::Outcome::Link:
        result.localLink = walk.linkPath(result.localPath);
        return refuseBeforeConnect(localLinkRefusalText(LocalTargetKind::File, result.localLink));
    case LocalFolderHandle::Outcome::Missing:
    case LocalFolderHandle::Outcome::NotFolder:
        return refuseBeforeConnect(QStringLiteral("Local destination folder does not exist: ") % folderPath);
    case LocalFolderHandle::Outcome::Failed:
        recordLocalFileFailure(QStringLiteral("Could not open local file for SFTP download."),
                               qt_error_string(walk.errorCode), QStringLiteral("SFTP download local open failed"),
                               &result);
        return result;
    }
    // The atomic save puts a new file in the target's place: a device, pipe or
    // socket there would be replaced, not written to.
    struct stat status;
    if (::fstatat(folder.fd(), QFile::encodeName(target.fileName()).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
        return refuseBeforeConnect(QStringLiteral("Local target is not a regular file: ") % result.localPath);

    DiagnosticLog::info(QStringLiteral("SFTP file download started: host=") % host % QStringLiteral(", port=")
                        % QString::number(port) % QStringLiteral(", user=") % username
                        % QStringLiteral(", remotePath=") % result.remotePath % QStringLiteral(", localPath=")
                        % result.localPath);

    const SftpOperationTexts texts{ QStringLiteral("download"), QStringLiteral("SFTP download"), true };
    SftpConnection connection;
    if (!openSftpConnection(connection, texts, host, port, username, usePrivateKey, secret, approvedHostKey,
                            &result))
        return result;

    const QByteArray remote = result.remotePath.toUtf8();
    {
        SftpAttributesPtr attributes{ sftp_stat(connection.sftp(), remote.constData()) };
        if (!attributes) {
            recordSftpFailure(connection, QStringLiteral("Could not stat remote file before SFTP download."), &result);
            logRemoteTransferFailure(QStringLiteral("SFTP download stat failed"), result);
            return result;
        }
        result.totalBytes = attributes->size;
        if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY) {
            result.ok = false;
            result.message = QStringLiteral("Selected remote path is a directory. Folder download is not implemented yet.");
            result.error = QStringLiteral("Choose a single remote file for this checkpoint.");
            return result;
        }
    }

    SftpFileHandle file(sftp_open(connection.sftp(), remote.constData(), O_RDONLY, 0));
    if (!file) {
        recordSftpFailure(connection, QStringLiteral("Could not open remote file for SFTP download."), &result);
        logRemoteTransferFailure(QStringLiteral("SFTP download open failed"), result);
        return result;
    }

    // Written beside the target and renamed over it at the end: the target
    // changes only on success, and a link standing at its name is replaced,
    // never written through.
    AtomicLocalFile save(folder, target.fileName());
    QString fileError;
    if (!save.open(&fileError)) {
        recordLocalFileFailure(QStringLiteral("Could not open local file for SFTP download."), fileError,
                               QStringLiteral("SFTP download local open failed"), &result);
        return result;
    }

    if (progress && !progress(0, result.totalBytes, QStringLiteral("Starting download"))) {
        save.discard();
        result.cancelled = true;
        result.message = QStringLiteral("SFTP download cancelled before data transfer.");
        file.close();
        connection.close();
        DiagnosticLog::warning(QStringLiteral("SFTP download cancelled before transfer: remotePath=")
                               % result.remotePath);
        return result;
    }

    {
        PipelinedReader reader(file.get(), result.totalBytes);
        QByteArray buffer(int(kReadBlockBytes), Qt::Uninitialized);
        WriteBackStarter writeBack(save);
        for (;;) {
            int n = SSH_ERROR;
            if (reader.fill())
                n = reader.readNext(buffer.data());
            if (n < 0) {
                recordSftpFailure(connection, QStringLiteral("SFTP download failed while reading remote file."),
                                  &result);
                reader.discardOutstanding();
                save.discard();
                logRemoteTransferFailure(QStringLiteral("SFTP download read failed"), result);
                return result;
            }
            if (n == 0)
                break;
            if (!save.write(buffer.constData(), n, &fileError)) {
                reader.discardOutstanding();
                save.discard();
                recordLocalFileFailure(QStringLiteral("SFTP download failed while writing local file."), fileError,
                                       QStringLiteral("SFTP download local write failed"), &result);
                return result;
            }
            result.bytesTransferred += quint64(n);
            writeBack.written(result.bytesTransferred);
            if (progress && !progress(result.bytesTransferred, result.totalBytes, QStringLiteral("Downloading"))) {
                reader.discardOutstanding();
                save.discard();
                result.cancelled = true;
                result.message = QStringLiteral("SFTP download cancelled by user.");
                file.close();
                connection.close();
                DiagnosticLog::warning(QStringLiteral("SFTP download cancelled: remotePath=") % result.remotePath
                                       % QStringLiteral(", bytes=") % QString::number(result.bytesTransferred));
                return result;
            }
        }
        reader.discardOutstanding();
    }

    file.close();
    if (!save.commit(&fileError)) {
        recordLocalFileFailure(QStringLiteral("SFTP download failed while finalizing local file."), fileError,
                               QStringLiteral("SFTP download local commit failed"), &result);
        return result;
    }
    connection.close();
    result.ok = true;
    result.message = QStringLiteral("Remote file downloaded successfully.");
    if (progress)
        progress(result.bytesTransferred, result.totalBytes, QStringLiteral("Download complete"));
    DiagnosticLog::info(QStringLiteral("SFTP file download successful: remotePath=") % result.remotePath
                        % QStringLiteral(", localPath=") % result.localPath % QStringLiteral(", bytes=")
                        % QString::number(result.bytesTransferred));
    return result;
}
