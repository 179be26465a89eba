#include "ssh/atomiclocalfile.h"

#include "ssh/localfolderhandle.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return qt_error_string(code);
}

// A fresh suffix for the temporary name.
QByteArray randomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
    return suffix;
}

} // namespace

AtomicLocalFile::AtomicLocalFile(const LocalFolderHandle &folder, const QString &name)
    : m_folder(folder), m_name(QFile::encodeName(name))
{
}

bool AtomicLocalFile::open(QString *error)
{
    discard();
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat status;
    // A name the folder cannot hold fails now, not after the whole transfer.
    if (::fstatat(m_folder.fd(), m_name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            *error = systemError(errno);
            return false;
        }
    } else {
        if (S_ISDIR(status.st_mode)) {
            *error = systemError(EISDIR);
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            // Private until the old file's mode is set on it.
            mode = 0600;
            keepMode = true;
        }
    }
    // Beside the final name, so the rename stays inside one file system; a
    // name too long for a suffix gets a short hidden one.
    const QByteArray prefix = m_name.size() + 7 <= NAME_MAX ? m_name : QByteArrayLiteral(".korvex-download");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = prefix + '.' + randomSuffix();
        const int fd = ::openat(m_folder.fd(), candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            *error = systemError(errno);
            return false;
        }
        m_fd = fd;
        m_tempName = candidate;
        if (keepMode)
            ::fchmod(m_fd, status.st_mode & 0777);
        return true;
    }
    *error = systemError(EEXIST);
    return false;
}

bool AtomicLocalFile::write(const char *data, qint64 size, QString *error)
{
    // A short write (a full disk, a file-size limit) is continued, so the
    // next call reports why the rest does not fit.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = systemError(errno);
            return false;
        }
        if (n == 0) {
            *error = systemError(ENOSPC);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicLocalFile::commit(QString *error)
{
#ifdef Q_OS_LINUX
    const int synced = ::fdatasync(m_fd);
#else
    const int synced = ::fsync(m_fd);
#endif
    // A file system that cannot sync (EINVAL) still gets the rename.
    if (synced != 0 && errno != EINVAL) {
        *error = systemError(errno);
        discard();
        return false;
    }
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0) {
        *error = systemError(errno);
        discard();
        return false;
    }
    if (::renameat(m_folder.fd(), m_tempName.constData(), m_folder.fd(), m_name.constData()) != 0) {
        *error = systemError(errno);
        discard();
        return false;
    }
    m_tempName.clear();
    return true;
}

void AtomicLocalFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.isEmpty()) {
        ::unlinkat(m_folder.fd(), m_tempName.constData(), 0);
        m_tempName.clear();
    }
}
