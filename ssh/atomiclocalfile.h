#pragma once

#include <QByteArray>
#include <QString>

class LocalFolderHandle;

// A local file written under a temporary name beside its final name and
// renamed over that name at commit, both inside one open folder, so no path
// is resolved again on the way. Until then the final name is untouched;
// the rename replaces whatever entry holds the name, a symbolic link
// included, instead of writing through it. A file that is not committed is
// removed. Failures give the system's reason (strerror of errno).
class AtomicLocalFile
{
public:
    // name in the folder, which must stay open while this file lives.
    AtomicLocalFile(const LocalFolderHandle &folder, const QString &name);
    ~AtomicLocalFile() { discard(); }
    AtomicLocalFile(const AtomicLocalFile &) = delete;
    AtomicLocalFile &operator=(const AtomicLocalFile &) = delete;

    // Creates the temporary file: mode 0666 under the umask for a new file,
    // the mode of a regular file already at the final name otherwise.
    bool open(QString *error);
    // Writes all of data, or fails.
    bool write(const char *data, qint64 size, QString *error);
    // Syncs, closes and renames the file over the final name.
    bool commit(QString *error);
    // Closes and removes the temporary file; nothing else changes.
    void discard();

    int handle() const { return m_fd; }

private:
    const LocalFolderHandle &m_folder;
    QByteArray m_name;     // encoded
    QByteArray m_tempName; // encoded; empty when no temporary file exists
    int m_fd = -1;
};
