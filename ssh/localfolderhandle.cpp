#include "ssh/localfolderhandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

QString localLinkRefusalText(LocalTargetKind kind, const QString &link)
{
    switch (kind) {
    case LocalTargetKind::Folder:
        return QStringLiteral("Local folder path is a symbolic link; not following it: ") + link;
    case LocalTargetKind::Source:
        return QStringLiteral("Local source is a symbolic link; not following it: ") + link;
    case LocalTargetKind::File:
        break;
    }
    return QStringLiteral("Local target is a symbolic link; not following it: ") + link;
}

namespace {

#ifdef O_PATH
// A handle only names its folder, as a path does: write and search rights
// are enough (a drop folder need not be readable).
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

} // namespace

LocalFolderHandle &LocalFolderHandle::operator=(LocalFolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void LocalFolderHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

LocalFolderHandle::Walk LocalFolderHandle::open(const QString &chosen, const QString &folder, bool create)
{
    close();
    Walk walk;
    // Compared as absolute paths: a folder typed relative to the working
    // folder and a target made absolute name the same place.
    const QString base = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QStringList parts;
    if (target.startsWith(prefix) && target.size() > prefix.size()) {
        parts = target.mid(prefix.size()).split(QLatin1Char('/'));
    } else if (target != base) {
        // Only the chosen folder is looked up by path; anything else would be
        // a second path resolved by the system.
        walk.errorCode = EINVAL;
        walk.path = target;
        return walk;
    }

    // The only lookup by path: the chosen folder itself.
    LocalFolderHandle current;
    current.m_fd = ::open(QFile::encodeName(base).constData(), kFolderOpenFlags);
    if (!current.isOpen()) {
        walk.errorCode = errno;
        walk.path = base;
        walk.outcome = walk.errorCode == ENOENT ? Outcome::Missing
                       : walk.errorCode == ENOTDIR ? Outcome::NotFolder
                                                   : Outcome::Failed;
        return walk;
    }
    QString step = base;
    for (const QString &part : parts) {
        step += (step.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        const QByteArray name = QFile::encodeName(part);
        walk.created = false;
        LocalFolderHandle next;
        // A folder made here may be swapped before it is opened: the second
        // open then refuses it like any other link.
        for (int attempt = 0; attempt < 2; ++attempt) {
            next.m_fd = ::openat(current.fd(), name.constData(), kFolderOpenFlags | O_NOFOLLOW);
            if (next.isOpen() || errno != ENOENT || !create || attempt > 0)
                break;
            if (::mkdirat(current.fd(), name.constData(), 0777) == 0)
                walk.created = true;
            else if (errno != EEXIST)
                break;
        }
        if (!next.isOpen()) {
            walk.errorCode = errno;
            walk.path = step;
            walk.outcome = Outcome::Failed;
            if (walk.errorCode == ENOENT) {
                walk.outcome = Outcome::Missing;
            } else if (walk.errorCode == ELOOP || walk.errorCode == ENOTDIR) {
                struct stat status;
                const bool seen = ::fstatat(current.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
                if (seen && !S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode)) {
                    walk.outcome = Outcome::NotFolder;
                } else {
                    walk.outcome = Outcome::Link;
                    // Changed again since the open: which part it was is not known.
                    if (!seen || !S_ISLNK(status.st_mode))
                        walk.path.clear();
                }
            }
            return walk;
        }
        current = std::move(next);
    }
    *this = std::move(current);
    walk.outcome = Outcome::Opened;
    walk.path = target;
    return walk;
}
