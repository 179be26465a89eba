// libFuzzer target: arbitrary bytes as korvex.json, then every reader of the
// configuration store on it. Readers must refuse or read, never crash.

#include "config/configstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Both accessors hold their value in a function-local static, so the scratch folder made once at
// start stays alive through all inputs and is deleted with its contents when the statics are
// destroyed at exit.
std::unique_ptr<QTemporaryDir> &scratchDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString &configFile()
{
    static QString path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvex-fuzz-XXXXXX"));
    if (!scratchDir()->isValid())
        std::abort();
    const QString root = scratchDir()->path();
    // Set before the first ConfigStore is built, so that a store taking its folders from the
    // environment lands in the scratch folder and not in the user's real configuration.
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("LOCALAPPDATA", (root + QStringLiteral("/localappdata")).toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Morlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex"));

    const ConfigStore store;
    // QFile creates a file but not its parent folders, so without this the first input could not
    // be written.
    if (!QDir().mkpath(store.configDirectory()))
        std::abort();
    configFile() = store.configFilePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        // The inner scope closes the file, which flushes QFile's buffer, before the store reads
        // it. Truncate drops the tail of a longer previous input.
        QFile file(configFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        const qint64 length = qint64(size);
        if (file.write(reinterpret_cast<const char *>(data), length) != length)
            std::abort();
    }

    const ConfigStore store;
    QString message;
    QJsonObject root;
    // Results are ignored throughout: a refusal is as good as a successful read, and only a crash
    // or sanitizer report counts.
    store.readRoot(&root, &message);

    message.clear();
    const QList<SessionRecord> sessions = store.loadSessions(&message);
    for (const SessionRecord &listed : sessions) {
        SessionRecord record;
        store.loadSession(listed.id, &record, &message);
        QString value;
        QString type;
        store.loadSecret(record.secretRef, &value, &type, &message);
        store.loadSecret(record.keyRef, &value, &type, &message);
        store.checkKnownHost(record.host, record.port, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:fuzz"));
    }
    SessionRecord record;
    // Fixed ids reach these lookups even when the input lists no sessions.
    store.loadSession(QStringLiteral("web"), &record, &message);
    QString value;
    QString type;
    store.loadSecret(QStringLiteral("secret-web-password"), &value, &type, &message);
    store.loadSettings(&message);
    store.checkKnownHost(QStringLiteral("example.org"), 22, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:fuzz"));
    store.checkKnownHost(QStringLiteral("example.org"), 22, QStringLiteral("ssh-rsa"), QString());

    store.checkHealth();
    store.previewConfig(configFile());
    return 0;
}
