#pragma once

#include <QString>

// What a local path names, for the refusal texts of a symbolic link found on
// the way to it.
enum class LocalTargetKind { File, Folder, Source };

// "Local target is a symbolic link; not following it: " + link, and the
// folder and upload-source forms of it.
QString localLinkRefusalText(LocalTargetKind kind, const QString &link);

// An open local folder. Files and folders below a folder the user chose are
// reached only through such handles, each folder opened relative to the one
// above it without following a symbolic link: a folder on the way that is
// swapped for a link after any check by path is refused, never followed.
// Built on the POSIX calls relative to a folder (openat, mkdirat, renameat,
// unlinkat, fstatat), which Linux, the platform built here, has. A platform
// without them (Windows) would keep only the queue's checks by path: when
// queueing, and before each download.
class LocalFolderHandle
{
public:
    enum class Outcome { Opened, Missing, NotFolder, Link, Failed };

    // How a walk ended. path is the entry it stopped at (empty for a link the
    // system did not say which part was); created tells that the last folder
    // was made by the walk.
    struct Walk
    {
        Outcome outcome = Outcome::Failed;
        QString path;
        int errorCode = 0;
        bool created = false;
        // The link's path, or fallback where the system did not say.
        QString linkPath(const QString &fallback) const { return path.isEmpty() ? fallback : path; }
    };

    LocalFolderHandle() = default;
    ~LocalFolderHandle() { close(); }
    LocalFolderHandle(LocalFolderHandle &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    LocalFolderHandle &operator=(LocalFolderHandle &&other) noexcept;
    LocalFolderHandle(const LocalFolderHandle &) = delete;
    LocalFolderHandle &operator=(const LocalFolderHandle &) = delete;

    // Opens chosen by its path (a link there is followed: the user picked
    // it), then each folder below it down to folder. With create, missing
    // folders are made on the way (0777 under the umask). A folder that is
    // neither chosen nor below it fails (EINVAL).
    Walk open(const QString &chosen, const QString &folder, bool create = false);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
};
