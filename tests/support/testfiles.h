#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

// Real local files for the tests: writing and reading them whole, the root
// object of a JSON file such as korvex.json, and writes that fail on purpose.
namespace TestFiles {

// Writes bytes to path, making its folders and replacing any old content;
// true when every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes);

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

// The names in the folder, hidden ones included, sorted; empty when it cannot
// be read.
QStringList folderEntries(const QString &path);

// The root object of the JSON file; empty when it cannot be read, does not
// parse or is not an object.
QJsonObject readJsonObject(const QString &path);

// The root object of this process's korvex.json (TestEnvironment::configFile()).
QJsonObject configFileObject();

// While alive, regular-file writes beyond the limit fail (as on a full disk)
// instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace TestFiles
