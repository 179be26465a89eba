#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace {

// A function-local static, so the tree lives until the process exits and its destructor then
// removes it, unless auto-removal is off.
std::unique_ptr<QTemporaryDir> &rootHolder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString rootPath()
{
    // Empty before setUp(): configHome() would then be "/config", outside any temporary folder,
    // and resetFolders() deletes recursively.
    return rootHolder() ? rootHolder()->path() : QString();
}

void wipe(const QString &path)
{
    QDir dir(path);
    dir.removeRecursively();
    QDir().mkpath(path);
}

} // namespace

void TestEnvironment::setUp()
{
    // A repeated call keeps the existing root, so paths handed out earlier stay valid, but still
    // empties the folders at the end.
    if (!rootHolder()) {
        rootHolder() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvex-test-XXXXXX"));
        // Any non-empty value keeps the tree on disk for inspection.
        rootHolder()->setAutoRemove(qEnvironmentVariableIsEmpty("KORVEX_KEEP_TEST_DIRS"));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start as root with its sandbox on.
    if (isRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");

    const QString runtimeDir = rootPath() + QStringLiteral("/runtime");
    QDir().mkpath(runtimeDir);
    // The XDG specification demands mode 0700 for the runtime folder.
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (rootPath() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (rootPath() + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("LOCALAPPDATA", localAppData().toLocal8Bit());
    qunsetenv("KORVEX_LIBSSH_DEBUG");
    qunsetenv("KORVEX_DISABLE_WINDOWS_KEX_COMPAT");

    QCoreApplication::setOrganizationName(QStringLiteral("Morlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex"));
    resetFolders();
}

QString TestEnvironment::configHome() { return rootPath() + QStringLiteral("/config"); }
QString TestEnvironment::configDir() { return configHome() + QStringLiteral("/Morlane/Korvex"); }
QString TestEnvironment::configFile() { return configDir() + QStringLiteral("/korvex.json"); }
QString TestEnvironment::localAppData() { return rootPath() + QStringLiteral("/localappdata"); }
QString TestEnvironment::logDir() { return localAppData() + QStringLiteral("/Korvex/logs"); }
QString TestEnvironment::scratchDir() { return rootPath() + QStringLiteral("/scratch"); }
QString TestEnvironment::homeDir() { return rootPath() + QStringLiteral("/home"); }
QString TestEnvironment::tempDir() { return rootPath() + QStringLiteral("/tmp"); }

void TestEnvironment::usePrivateHomeAndTemp()
{
    usePrivateHome();
    QDir().mkpath(tempDir());
    qputenv("TMPDIR", QFile::encodeName(tempDir()));
}

QString TestEnvironment::usePrivateHome()
{
    QDir().mkpath(homeDir());
    qputenv("HOME", QFile::encodeName(homeDir()));
    return homeDir();
}

void TestEnvironment::resetFolders()
{
    // The configuration folder itself is left for the code under test to
    // create, so only its parent is made here.
    QDir(configHome()).removeRecursively();
    QDir().mkpath(configHome());
    QDir(localAppData()).removeRecursively();
    QDir().mkpath(localAppData());
    wipe(scratchDir());
}

void TestEnvironment::useScreenSize(int width, int height)
{
    const QString path = rootPath() + QStringLiteral("/offscreen-screen.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                  "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        file.close();
    }
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + QFile::encodeName(path));
}

bool TestEnvironment::isRoot()
{
    return geteuid() == 0;
}
