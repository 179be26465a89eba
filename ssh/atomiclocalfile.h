#pragma once

#include <QByteArray>
#include <QString>

// A local file written under a temporary name beside its final path and
// renamed over that path at commit. Until then the final path is untouched;
// the rename replaces whatever entry holds the name, a symbolic link
// included, instead of writing through it. A file that is not committed is
// removed. Failures give the system's reason (strerror of errno).
class AtomicLocalFile
{
public:
    explicit AtomicLocalFile(const QString &finalPath) : m_finalPath(finalPath) {}
    ~AtomicLocalFile() { discard(); }
    AtomicLocalFile(const AtomicLocalFile &) = delete;
    AtomicLocalFile &operator=(const AtomicLocalFile &) = delete;

    // Creates the temporary file: mode 0666 under the umask for a new file,
    // the mode of a regular file already at the final path otherwise.
    bool open(QString *error);
    // Writes all of data, or fails.
    bool write(const char *data, qint64 size, QString *error);
    // Syncs, closes and renames the file over the final path.
    bool commit(QString *error);
    // Closes and removes the temporary file; nothing else changes.
    void discard();

    int handle() const { return m_fd; }

private:
    QString m_finalPath;
    QByteArray m_tempPath; // encoded; empty when no temporary file exists
    int m_fd = -1;
};
