#include "sshtestserver.h"

#include "secretscan.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to execve, so sshd starts with the test process's environment.
extern char **environ;

namespace {

// sshd insists on being started by an absolute path, because it executes itself again for
// connections.
const char kSshd[] = "/usr/sbin/sshd";
const char kSshKeygen[] = "/usr/bin/ssh-keygen";
const char kUserName[] = "korvextest";

// Output receives the merged stdout and stderr on success and a full failure message otherwise, so
// callers can pass their error string straight in.
bool runTool(const QString &program, const QStringList &arguments, QString *output,
             const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (output)
            *output = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input, so a tool that reads stdin meets end of file instead of
    // waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (output)
            *output = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + text;
        return false;
    }
    return true;
}

// format: ssh-keygen's -m value, empty for OpenSSH's own.
bool generateKey(const QString &path, const QString &type, const QString &passphrase, QString *error,
                 const QString &format = QString())
{
    // ssh-keygen asks before it overwrites a key, and with stdin closed that question would make
    // it fail.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    // -q matters beyond tidiness: the output lands in the caller's error string, and
    // processHostKeyDir takes a non-empty string as failure.
    QStringList arguments{ QStringLiteral("-q"), QStringLiteral("-t"), type };
    if (type == QLatin1String("rsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("2048");
    if (!format.isEmpty())
        arguments << QStringLiteral("-m") << format;
    // -N is passed even when the passphrase is empty; without it ssh-keygen would prompt for one.
    arguments << QStringLiteral("-N") << passphrase << QStringLiteral("-C") << QStringLiteral("korvex-test")
              << QStringLiteral("-f") << path;
    return runTool(QString::fromLatin1(kSshKeygen), arguments, error);
}

// A missing file and an empty one both give an empty text. The log readers count on that before
// sshd has created its log.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// False on a failed open, a short write or refused permissions. Truncating first keeps the tail of
// a longer old text from surviving.
bool writeText(const QString &path, const QByteArray &data, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(data) == data.size();
    file.close();
    return written && file.setPermissions(permissions);
}

// Letters and digits without the look-alikes l, I, O, 0 and 1. Having no colon, dash or newline,
// the text fits the chpasswd line and the dash-separated scratch folder name as it is.
QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    // The minus one keeps the terminating zero of the array out of the draw.
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return text;
}

// Signal 0 checks for existence without delivering anything; EPERM means the process exists but
// belongs to someone else. The guard matters because kill treats 0 and negative numbers as process
// groups.
bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Reads the fourth field of /proc/PID/stat; -1 when the process has gone or the text is not as
// expected.
qint64 parentPid(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name sits in parentheses and may itself hold spaces or parentheses, so splitting
    // starts after the last one. "42 (a) b) S 7 ..." leaves "S 7 ...", and field 1 is the parent,
    // 7.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

// A snapshot of direct children. A process that ends during the scan yields parent -1 and drops
// out.
QList<qint64> childPids(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && parentPid(pid) == parent)
            children << pid;
    }
    return children;
}

QList<qint64> processTree(qint64 root)
{
    QList<qint64> tree{ root };
    // The list grows while the loop walks it, so each child found is searched in turn. Parents
    // come before their children, and the root is included whether or not it still runs.
    for (int i = 0; i < tree.size(); ++i)
        tree << childPids(tree.at(i));
    return tree;
}

bool holdsSocket(qint64 pid, const QByteArray &socketLink)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because links to sockets point to no real path, and QDir lists such
    // links only with that filter.
    const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char target[128];
        const ssize_t length = ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), target, sizeof(target));
        // readlink adds no terminating zero, so the length is passed on. A target cut at 128 bytes
        // is far longer than a "socket:[12345]" text and cannot match.
        if (length > 0 && QByteArray(target, int(length)) == socketLink)
            return true;
    }
    return false;
}

// The port is free again once this returns, so another process may take it before sshd binds.
// launch handles that by trying again with a new one. 0 means no port was found.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A completed connect makes sshd fork a process for it, even though the socket is closed at once;
// waitUntilListening waits for that process to end.
bool portAnswers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The same names serve the shared key folder and each server's own folder, so copyHostKeys can use
// one stem for both sides.
QString hostKeyFileStem(SshTestServer::HostKeyType type)
{
    switch (type) {
    case SshTestServer::HostKeyType::Ed25519: return QStringLiteral("ssh_host_ed25519_key");
    case SshTestServer::HostKeyType::Ecdsa: return QStringLiteral("ssh_host_ecdsa_key");
    case SshTestServer::HostKeyType::Rsa: return QStringLiteral("ssh_host_rsa_key");
    }
    return QString();
}

QString keygenType(SshTestServer::HostKeyType type)
{
    switch (type) {
    case SshTestServer::HostKeyType::Ed25519: return QStringLiteral("ed25519");
    case SshTestServer::HostKeyType::Ecdsa: return QStringLiteral("ecdsa");
    case SshTestServer::HostKeyType::Rsa: return QStringLiteral("rsa");
    }
    return QString();
}

// Generated and copied in full whatever a server offers, so fingerprints and replacements also
// work for types left out of its options.
const QList<SshTestServer::HostKeyType> kAllHostKeyTypes{ SshTestServer::HostKeyType::Ed25519,
                                                          SshTestServer::HostKeyType::Ecdsa,
                                                          SshTestServer::HostKeyType::Rsa };

// The login account of this run, set up once per process. Processes of one run
// hold users.lock shared for their whole life; the process that finds nobody
// holding it starts a new run and generates fresh credentials. gen.lock
// serialises that check so no two processes generate at once.
struct SharedAccount
{
    // Set as the last step of setUpAccount; while it is false, error says why.
    bool ok = false;
    QString error;
    QString stateDir;
    QString password;
    QString passphrase;
    QString home;
    // Filled in once the folder exists with the right owner, so after a failed setup the
    // destructor has nothing to remove.
    QString scratch;
    uid_t uid = 0;
    gid_t gid = 0;
    // Both tables are keyed by the integer value of ClientKey.
    QHash<int, QString> keyPaths;
    QHash<int, QString> keyTexts;

    // Runs at normal process exit, as the object is a static. A crashed process leaves its folder
    // behind for generateCredentials to clear in a later run.
    ~SharedAccount()
    {
        if (!scratch.isEmpty())
            QDir(scratch).removeRecursively();
    }
};

// Processes of one run find each other's keys by these names in the shared state folder, so they
// must stay the same across test programs.
QString clientKeyFile(SshTestServer::ClientKey key)
{
    switch (key) {
    case SshTestServer::ClientKey::Ed25519: return QStringLiteral("id_ed25519");
    case SshTestServer::ClientKey::Rsa: return QStringLiteral("id_rsa");
    case SshTestServer::ClientKey::Ed25519WithPassphrase: return QStringLiteral("id_ed25519_passphrase");
    case SshTestServer::ClientKey::RsaPemWithPassphrase: return QStringLiteral("id_rsa_pem_passphrase");
    case SshTestServer::ClientKey::RsaPkcs8WithPassphrase: return QStringLiteral("id_rsa_pkcs8_passphrase");
    }
    return QString();
}

// Drives generation, authorisation, loading and the search for leaked keys. A new key needs a row
// here and a file name in clientKeyFile.
const struct ClientKeySpec
{
    SshTestServer::ClientKey key;
    const char *type;
    bool protectedByPassphrase;
    const char *format; // ssh-keygen -m, empty for OpenSSH's own
} kClientKeys[] = {
    { SshTestServer::ClientKey::Ed25519, "ed25519", false, "" },
    { SshTestServer::ClientKey::Rsa, "rsa", false, "" },
    { SshTestServer::ClientKey::Ed25519WithPassphrase, "ed25519", true, "" },
    { SshTestServer::ClientKey::RsaPemWithPassphrase, "rsa", true, "PEM" },
    { SshTestServer::ClientKey::RsaPkcs8WithPassphrase, "rsa", true, "PKCS8" },
};

QString clientKeyPathIn(const SharedAccount &account, SshTestServer::ClientKey key)
{
    return account.stateDir + QLatin1Char('/') + clientKeyFile(key);
}

bool generateClientKey(const SharedAccount &account, const ClientKeySpec &spec, const QString &passphrase,
                       QString *error)
{
    return generateKey(clientKeyPathIn(account, spec.key), QString::fromLatin1(spec.type),
                       spec.protectedByPassphrase ? passphrase : QString(), error, QString::fromLatin1(spec.format));
}

// Entries below the top are changed with lchown, so a link in the tree changes owner itself and
// its target does not. Stops at the first failure, leaving the rest as it was.
bool chownTree(const QString &path, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return false;
    // Without QDir::Hidden, dot files would keep their old owner.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

// Replaces the password, passphrase and all client keys, which makes those held by other processes
// invalid. Call it with gen.lock held.
bool generateCredentials(SharedAccount &account, QString *error)
{
    const QString password = randomText(24);
    const QString passphrase = randomText(16);
    // chpasswd reads "user:password" from stdin, which keeps the password off the command line
    // that other processes can list.
    if (!runTool(QStringLiteral("/usr/sbin/chpasswd"), {},
                 error, QByteArray(kUserName) + ':' + password.toLatin1() + '\n'))
        return false;
    // The passphrase file must be written before the keys: addMissingClientKeys takes its time as
    // the start of the run and regenerates keys that are older.
    if (!writeText(account.stateDir + QStringLiteral("/password"), password.toLatin1(), QFile::ReadOwner | QFile::WriteOwner)
        || !writeText(account.stateDir + QStringLiteral("/passphrase"), passphrase.toLatin1(), QFile::ReadOwner | QFile::WriteOwner)) {
        *error = QStringLiteral("Cannot write the test credentials in ") + account.stateDir;
        return false;
    }
    QByteArray authorized;
    for (const ClientKeySpec &spec : kClientKeys) {
        if (!generateClientKey(account, spec, passphrase, error))
            return false;
        // Each .pub file ends with a newline, so plain joining gives one key a line.
        authorized += readText(clientKeyPathIn(account, spec.key) + QStringLiteral(".pub")).toLatin1();
    }
    const QString sshDir = account.home + QStringLiteral("/.ssh");
    QDir().mkpath(sshDir);
    // In its default strict mode sshd ignores authorized_keys when the file or its folder is
    // writable by others or has the wrong owner, so both mode and owner are set.
    QFile::setPermissions(sshDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!writeText(sshDir + QStringLiteral("/authorized_keys"), authorized, QFile::ReadOwner | QFile::WriteOwner)
        || !chownTree(sshDir, account.uid, account.gid)) {
        *error = QStringLiteral("Cannot write ") + sshDir + QStringLiteral("/authorized_keys");
        return false;
    }
    // Scratch folders of processes that are gone.
    const QStringList stale = QDir(account.home).entryList({ QStringLiteral("korvex-scratch-*") }, QDir::Dirs | QDir::Hidden);
    for (const QString &name : stale) {
        // Section 2 of "korvex-scratch-1234-AbCdEf" is the creator's process id, 1234. A name
        // without a number there gives 0, which counts as gone.
        if (!processAlive(name.section(QLatin1Char('-'), 2, 2).toLongLong()))
            QDir(account.home + QLatin1Char('/') + name).removeRecursively();
    }
    return true;
}

// A run started by an older fixture lacks the keys added since, or has them
// from an earlier run (older than its passphrase); they are generated alone,
// so the password and keys in use stay valid.
bool addMissingClientKeys(const SharedAccount &account, QString *error)
{
    const QString passphrasePath = account.stateDir + QStringLiteral("/passphrase");
    const QString passphrase = readText(passphrasePath);
    // The passphrase is written once at the start of a run, before its keys, so a key of this run
    // is at least as new.
    const QDateTime runStarted = QFileInfo(passphrasePath).lastModified();
    for (const ClientKeySpec &spec : kClientKeys) {
        const QFileInfo keyFile(clientKeyPathIn(account, spec.key));
        if (keyFile.exists() && keyFile.lastModified() >= runStarted)
            continue;
        if (!generateClientKey(account, spec, passphrase, error))
            return false;
        // Appended rather than rewritten, so the lines other processes are logging in with stay in
        // place.
        QFile authorized(account.home + QStringLiteral("/.ssh/authorized_keys"));
        const QByteArray line = readText(clientKeyPathIn(account, spec.key) + QStringLiteral(".pub")).toLatin1();
        if (!authorized.open(QIODevice::WriteOnly | QIODevice::Append) || authorized.write(line) != line.size()) {
            *error = QStringLiteral("Cannot write ") + authorized.fileName();
            return false;
        }
    }
    return true;
}

// Fills the account or leaves ok false with an error. A process that starts a run generates the
// credentials; one that joins reads what is there. Both then load from the same files, so they
// agree.
void setUpAccount(SharedAccount &account)
{
    account.stateDir = QStringLiteral("/tmp/korvex-sshtest-state");
    ::mkdir(QFile::encodeName(account.stateDir).constData(), 0700);
    // mkdir also fails when the folder exists, so its result is not used. What counts is that a
    // folder is there and belongs to the effective user.
    QFileInfo stateInfo(account.stateDir);
    if (!stateInfo.isDir() || stateInfo.ownerId() != ::geteuid()) {
        account.error = account.stateDir + QStringLiteral(" is not a folder of this user.");
        return;
    }
    // The wait for gen.lock makes a second process pause until the first has finished generating.
    // Close-on-exec matters for both files: a flock lasts as long as any copy of the descriptor,
    // so an inherited one would keep the run marked as in use after this process ends.
    const int genFd = ::open(QFile::encodeName(account.stateDir + QStringLiteral("/gen.lock")).constData(),
                             O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // Kept open for the life of the process: its shared lock marks this run as in use.
    const int usersFd = ::open(QFile::encodeName(account.stateDir + QStringLiteral("/users.lock")).constData(),
                               O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (genFd < 0 || usersFd < 0 || ::flock(genFd, LOCK_EX) != 0) {
        account.error = QStringLiteral("Cannot lock the test credentials in ") + account.stateDir;
        return;
    }
    // The exclusive lock is granted only when no other process holds the shared one, which is the
    // sign of a new run. A refused attempt is followed by taking the shared lock, joining the run
    // in progress.
    const bool newRun = ::flock(usersFd, LOCK_EX | LOCK_NB) == 0;
    if (!newRun)
        ::flock(usersFd, LOCK_SH);

    QString error;
    // -m creates the home folder, which later holds .ssh and the scratch folders.
    if (!::getpwnam(kUserName)
        && !runTool(QStringLiteral("/usr/sbin/useradd"),
                    { QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), QString::fromLatin1(kUserName) },
                    &error)) {
        account.error = error;
    } else if (const passwd *pw = ::getpwnam(kUserName)) {
        account.home = QFile::decodeName(pw->pw_dir);
        account.uid = pw->pw_uid;
        account.gid = pw->pw_gid;
        // A password file or key missing here means generation broke off, and everything is made
        // again. Keys later in the table are left to addMissingClientKeys.
        const bool complete = QFile::exists(account.stateDir + QStringLiteral("/password"))
            && QFile::exists(clientKeyPathIn(account, SshTestServer::ClientKey::Ed25519WithPassphrase));
        if ((newRun || !complete) && !generateCredentials(account, &error))
            account.error = error;
        else if (!addMissingClientKeys(account, &error))
            account.error = error;
    } else {
        account.error = QStringLiteral("The test user ") + QLatin1String(kUserName) + QStringLiteral(" is missing.");
    }
    // Turned into a shared lock before gen.lock is released. In the other order, a waiting process
    // could meet the exclusive lock or find none and start another run.
    if (newRun)
        ::flock(usersFd, LOCK_SH);
    ::flock(genFd, LOCK_UN);
    ::close(genFd);
    if (!account.error.isEmpty())
        return;

    account.password = readText(account.stateDir + QStringLiteral("/password"));
    account.passphrase = readText(account.stateDir + QStringLiteral("/passphrase"));
    for (const ClientKeySpec &spec : kClientKeys) {
        const QString path = clientKeyPathIn(account, spec.key);
        account.keyPaths.insert(int(spec.key), path);
        account.keyTexts.insert(int(spec.key), readText(path));
    }

    // The process id in the name tells a later run whether the owner still lives; the random part
    // keeps it apart from a leftover of a reused id.
    const QString scratch = account.home + QStringLiteral("/korvex-scratch-%1-%2").arg(::getpid()).arg(randomText(6));
    if (!QDir().mkpath(scratch) || !chownTree(scratch, account.uid, account.gid)) {
        account.error = QStringLiteral("Cannot create the remote scratch folder ") + scratch;
        return;
    }
    QFile::setPermissions(scratch, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    account.scratch = scratch;
    account.ok = true;
}

// Sets the account up on first use; threads arriving meanwhile wait for it. A failure is kept too,
// so later calls return the same error without another try.
SharedAccount &sharedAccount()
{
    static SharedAccount account;
    static std::once_flag once;
    std::call_once(once, [] { setUpAccount(account); });
    return account;
}

// Host keys made once per process and copied into each server, so starting a
// server costs no key generation; replaceHostKey makes a fresh one.
QString processHostKeyDir(QString *error)
{
    // Static, so the folder lasts until the process exits and is then deleted.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvex-sshd-hostkeys-XXXXXX"));
    static QString failure;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!dir.isValid()) {
            failure = QStringLiteral("Cannot create a folder for host keys.");
            return;
        }
        for (SshTestServer::HostKeyType type : kAllHostKeyTypes) {
            if (!generateKey(dir.path() + QLatin1Char('/') + hostKeyFileStem(type), keygenType(type), QString(), &failure))
                return;
        }
    });
    if (error)
        *error = failure;
    // An empty path tells the caller that the keys are not usable; the stored failure goes to
    // every later caller.
    return failure.isEmpty() ? dir.path() : QString();
}

} // namespace

// The state of one server and the steps of launching it. Its functions write through error without
// checking it, so callers pass a real string.
struct SshTestServer::Private
{
    QTemporaryDir dir{ QDir::tempPath() + QStringLiteral("/korvex-sshd-XXXXXX") };
    bool hostKeysCopied = false;
    // Kept after stop so restart can use it again; 0 means the server was not launched yet.
    int port = 0;
    // The listening sshd, or 0 when none runs. It is cleared whenever the process has been reaped,
    // so a reused id is not signalled.
    pid_t pid = 0;
    Options options;
    // Filled on demand by the const hostKeyFingerprint, and emptied per type by replaceHostKey.
    mutable QHash<int, QString> fingerprints;

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    QString hostKeyPath(HostKeyType type) const { return path(hostKeyFileStem(type)); }

    // QFile::copy refuses to overwrite, so the flag makes later calls a success instead of a
    // failure. It also keeps a key made by replaceHostKey from being touched again.
    bool copyHostKeys(QString *error)
    {
        if (hostKeysCopied)
            return true;
        const QString source = processHostKeyDir(error);
        if (source.isEmpty())
            return false;
        for (HostKeyType type : kAllHostKeyTypes) {
            const QString stem = hostKeyFileStem(type);
            if (!QFile::copy(source + QLatin1Char('/') + stem, path(stem))
                || !QFile::copy(source + QLatin1Char('/') + stem + QStringLiteral(".pub"), path(stem + QStringLiteral(".pub")))) {
                *error = QStringLiteral("Cannot copy the host keys.");
                return false;
            }
        }
        hostKeysCopied = true;
        return true;
    }

    bool writeConfig(QString *error) const
    {
        // The extra lines go first because for most keywords sshd keeps the first value it reads,
        // which lets a test override the defaults below. They must not open a Match block, as that
        // would take in everything after it.
        QStringList lines = options.extraConfigLines;
        lines << QStringLiteral("Port %1").arg(port) << QStringLiteral("ListenAddress 127.0.0.1");
        for (HostKeyType type : options.hostKeys)
            lines << QStringLiteral("HostKey ") + hostKeyPath(type);
        // AuthorizedKeysFile is relative to the user's home, where generateCredentials puts it.
        // MaxStartups starts dropping 30 percent of new connections at 100 unauthenticated ones
        // and refuses all at 200, so parallel logins get through. VERBOSE makes the log include
        // failed key attempts, which authenticationLogLines looks for.
        lines << QStringLiteral("PidFile ") + path(QStringLiteral("sshd.pid"))
              << QStringLiteral("AuthorizedKeysFile .ssh/authorized_keys")
              << QStringLiteral("PubkeyAuthentication yes")
              << QStringLiteral("PasswordAuthentication yes")
              << QStringLiteral("KbdInteractiveAuthentication no")
              << QStringLiteral("UsePAM no")
              << QStringLiteral("PermitRootLogin no")
              << QStringLiteral("AllowUsers ") + QLatin1String(kUserName)
              << QStringLiteral("PrintMotd no")
              << QStringLiteral("PrintLastLog no")
              << QStringLiteral("MaxStartups 100:30:200")
              << QStringLiteral("Subsystem sftp ") + options.sftpSubsystem
              << QStringLiteral("LogLevel VERBOSE");
        if (!writeText(path(QStringLiteral("sshd_config")), lines.join(QLatin1Char('\n')).toUtf8() + '\n',
                       QFile::ReadOwner | QFile::WriteOwner)) {
            *error = QStringLiteral("Cannot write the sshd configuration.");
            return false;
        }
        return true;
    }

    bool spawn(QString *error)
    {
        // All strings and argv are built before the fork. In a process with threads, the child may
        // not allocate memory until execve, because another thread could have held the allocator's
        // lock. -D keeps sshd in the foreground, so the forked id stays that of the listener.
        const QByteArray sshd(kSshd);
        const QByteArray config = QFile::encodeName(path(QStringLiteral("sshd_config")));
        const QByteArray log = QFile::encodeName(path(QStringLiteral("sshd.log")));
        const QByteArray stderrLog = QFile::encodeName(path(QStringLiteral("sshd.stderr")));
        char *const argv[] = { const_cast<char *>(sshd.constData()), const_cast<char *>("-D"), const_cast<char *>("-e"),
                               const_cast<char *>("-f"), const_cast<char *>(config.constData()),
                               const_cast<char *>("-E"), const_cast<char *>(log.constData()), nullptr };
        // fork rather than posix_spawn: the server must die with this process
        // (PR_SET_PDEATHSIG) when a crashed or timed-out test never stops it.
        const pid_t parent = ::getpid();
        // The death signal is tied to the thread that forks, so sshd also gets SIGTERM if the
        // thread that called start ends first.
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal would come; a changed parent
            // id reveals that. _exit skips the static destructors copied from the parent, which
            // would delete its scratch and host key folders.
            if (::getppid() != parent)
                ::_exit(127);
            const int in = ::open("/dev/null", O_RDONLY);
            // Catches what sshd prints before its own log is open; waitUntilListening adds it to
            // the error text.
            const int out = ::open(stderrLog.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
                ::_exit(127);
            ::execve(sshd.constData(), argv, environ);
            ::_exit(127);
        }
        if (child < 0) {
            pid = 0;
            *error = QStringLiteral("Cannot start sshd: ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        pid = child;
        return true;
    }

    // Waits for the listening line in the log, then for the port to answer.
    // False when sshd exited (bindFailed tells whether the port was taken).
    bool waitUntilListening(qint64 logOffset, bool *bindFailed, QString *error)
    {
        // The log is appended to across launches. Searching from logOffset keeps a restart on the
        // same port from accepting the listening line of the previous sshd.
        const QByteArray listening = QStringLiteral("Server listening on 127.0.0.1 port %1").arg(port).toLatin1();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            int status = 0;
            // WNOHANG polls for an early exit and reaps the process in the same call, so the id is
            // cleared here and launch does not kill it again.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                const QString log = readText(path(QStringLiteral("sshd.log"))).mid(int(logOffset))
                    + readText(path(QStringLiteral("sshd.stderr")));
                *bindFailed = log.contains(QLatin1String("Bind to port")) || log.contains(QLatin1String("Cannot bind"));
                *error = QStringLiteral("sshd exited at start: ") + log.trimmed();
                return false;
            }
            QFile file(path(QStringLiteral("sshd.log")));
            // The log line shows that this sshd owns the port, since a connect alone would also
            // succeed against a stranger's listener.
            if (file.open(QIODevice::ReadOnly) && file.seek(logOffset) && file.readAll().contains(listening)
                && portAnswers(port)) {
                // The probe's connection process ends at once; wait so connectionPids() starts empty.
                while (!childPids(pid).isEmpty() && timer.elapsed() < 10000)
                    QThread::msleep(2);
                return true;
            }
            QThread::msleep(5);
        }
        *error = QStringLiteral("sshd did not answer on port %1 within 10 s.").arg(port);
        return false;
    }

    // sshd refuses to start without its privilege separation folder /run/sshd, which may be absent
    // where no system service has created it; an existing one is fine. With samePort the port of
    // the last launch is kept, otherwise each attempt picks a new one.
    bool launch(bool samePort, QString *error)
    {
        ::mkdir("/run/sshd", 0755);
        // Only a port that was taken leads to another attempt; other failures end the loop at
        // once.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (!samePort)
                port = freeLoopbackPort();
            if (port <= 0) {
                *error = QStringLiteral("No free loopback port.");
                return false;
            }
            // Taken before the spawn, so it covers exactly what the new sshd writes; a log that
            // does not exist yet has size 0.
            const qint64 logOffset = QFileInfo(path(QStringLiteral("sshd.log"))).size();
            bool bindFailed = false;
            if (!writeConfig(error) || !spawn(error))
                return false;
            if (waitUntilListening(logOffset, &bindFailed, error))
                return true;
            // Still set when sshd ran but did not answer in time. It has to be killed and reaped,
            // or it would hold the port and stay as a zombie.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                pid = 0;
            }
            if (!bindFailed)
                return false;
            if (samePort)
                QThread::msleep(50); // the old listener's socket may still be closing
        }
        return false;
    }
};

SshTestServer::SshTestServer()
    : d(std::make_unique<Private>())
{
}

// The connections are listed before stop, since once the listener has gone their processes get
// another parent and can no longer be found under it.
SshTestServer::~SshTestServer()
{
    const QList<qint64> connections = connectionPids();
    stop();
    for (qint64 pid : connections)
        killConnection(pid);
}

// The reason is empty when the answer is true.
bool SshTestServer::isAvailable(QString *reason)
{
    QString why;
    if (::geteuid() != 0)
        why = QStringLiteral("The OpenSSH test server needs root: only a root sshd gives PTYs and password logins, "
                             "and the fixture creates its login user.");
    else if (!QFileInfo(QString::fromLatin1(kSshd)).isExecutable() || !QFileInfo(QString::fromLatin1(kSshKeygen)).isExecutable())
        why = QStringLiteral("OpenSSH (/usr/sbin/sshd, /usr/bin/ssh-keygen) is not installed; run scripts/setup.");
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool SshTestServer::start(QString *error)
{
    return start(Options(), error);
}

bool SshTestServer::start(const Options &options, QString *error)
{
    QString message;
    bool ok = false;
    // The order matters: sharedAccount creates a user and sets a password, so it comes after
    // isAvailable has confirmed root. isAvailable fills in the message itself, which is why its
    // branch is empty.
    if (isRunning()) {
        message = QStringLiteral("The test server is already running.");
    } else if (!isAvailable(&message)) {
    } else if (!d->dir.isValid()) {
        message = QStringLiteral("Cannot create the server folder.");
    } else if (!sharedAccount().ok) {
        message = sharedAccount().error;
    } else if (options.hostKeys.isEmpty()) {
        message = QStringLiteral("The test server needs at least one host key.");
    } else if (d->copyHostKeys(&message)) {
        d->options = options;
        ok = d->launch(false, &message);
    }
    if (error)
        *error = message;
    return ok;
}

// Works on a running or a stopped server, as long as it was launched once. Both checks come before
// stop, so a refused call leaves a running server as it was.
bool SshTestServer::restart(const Options &options, QString *error)
{
    QString message;
    bool ok = false;
    if (d->port <= 0) {
        message = QStringLiteral("The test server was never started.");
    } else if (options.hostKeys.isEmpty()) {
        message = QStringLiteral("The test server needs at least one host key.");
    } else {
        stop();
        d->options = options;
        ok = d->launch(true, &message);
    }
    if (error)
        *error = message;
    return ok;
}

// Ends the listener; open connections have processes of their own and carry on.
void SshTestServer::stop()
{
    if (d->pid <= 0)
        return;
    ::kill(d->pid, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    // waitpid gives 0 while sshd still runs and reaps it once it has ended. After 3 s SIGKILL is
    // used, and the wait that follows can then block safely without a limit.
    while (::waitpid(d->pid, nullptr, WNOHANG) == 0) {
        if (timer.elapsed() > 3000) {
            ::kill(d->pid, SIGKILL);
            ::waitpid(d->pid, nullptr, 0);
            break;
        }
        QThread::msleep(2);
    }
    d->pid = 0;
}

bool SshTestServer::isRunning() const { return d->pid > 0; }
QString SshTestServer::host() const { return QStringLiteral("127.0.0.1"); }
int SshTestServer::port() const { return d->port; }
qint64 SshTestServer::pid() const { return d->pid; }

// Changes this server's copy and leaves the shared keys alone. The copy has to come first: made
// later, it would find the new file in its way and fail.
bool SshTestServer::replaceHostKey(HostKeyType type, QString *error)
{
    QString message;
    bool ok = d->copyHostKeys(&message)
        && generateKey(d->hostKeyPath(type), keygenType(type), QString(), &message);
    // Dropped even on failure, because generateKey deletes the old files before it tries to make
    // new ones.
    d->fingerprints.remove(int(type));
    if (error)
        *error = message;
    return ok;
}

// Works before start too, since it copies the keys itself. A failure gives an empty text and is
// not cached, so the next call tries again.
QString SshTestServer::hostKeyFingerprint(HostKeyType type) const
{
    if (!d->fingerprints.contains(int(type))) {
        QString output;
        QString error;
        if (!d->copyHostKeys(&error)
            || !runTool(QString::fromLatin1(kSshKeygen),
                        { QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                          hostKeyPublicKeyPath(type) },
                        &output))
            return QString();
        // ssh-keygen prints "256 SHA256:abc comment (ED25519)"; section 1 is "SHA256:abc".
        d->fingerprints.insert(int(type), output.section(QLatin1Char(' '), 1, 1));
    }
    return d->fingerprints.value(int(type));
}

QString SshTestServer::hostKeyPublicKeyPath(HostKeyType type) const
{
    return d->hostKeyPath(type) + QStringLiteral(".pub");
}

QString SshTestServer::hostKeyTypeName(HostKeyType type)
{
    switch (type) {
    case HostKeyType::Ed25519: return QStringLiteral("ssh-ed25519");
    // ssh-keygen makes 256-bit ECDSA keys when no size is given, and generateKey gives none.
    case HostKeyType::Ecdsa: return QStringLiteral("ecdsa-sha2-nistp256");
    case HostKeyType::Rsa: return QStringLiteral("ssh-rsa");
    }
    return QString();
}

QString SshTestServer::userName() { return QString::fromLatin1(kUserName); }
// The first of these calls sets up the account if no server has been started. When that fails, the
// values are empty.
QString SshTestServer::password() const { return sharedAccount().password; }
QString SshTestServer::userHome() const { return sharedAccount().home; }
QString SshTestServer::clientKeyPath(ClientKey key) const { return sharedAccount().keyPaths.value(int(key)); }
QString SshTestServer::clientKeyText(ClientKey key) const { return sharedAccount().keyTexts.value(int(key)); }
QString SshTestServer::clientKeyPassphrase() const { return sharedAccount().passphrase; }
QString SshTestServer::remoteScratchDir() const { return sharedAccount().scratch; }

// sshd forks one direct child for each connection; helpers of a connection sit further down and
// are not listed.
QList<qint64> SshTestServer::connectionPids() const
{
    return d->pid > 0 ? childPids(d->pid) : QList<qint64>();
}

// Finds the server's end of the connection in /proc/net/tcp, then the process that holds that
// socket. The result is the direct child of sshd, ready for killConnection; 0 when nothing matched
// in time.
qint64 SshTestServer::connectionPidForClientPort(int clientPort, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    const QString local = QStringLiteral("0100007F:%1").arg(d->port, 4, 16, QLatin1Char('0')).toUpper();
    const QString remote = QStringLiteral("0100007F:%1").arg(clientPort, 4, 16, QLatin1Char('0')).toUpper();
    do {
        QString inode;
        const QStringList lines = readText(QStringLiteral("/proc/net/tcp")).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            // The client's own end is in the table too, with the two addresses swapped, so both
            // must match. Field 9 is the socket's inode.
            if (fields.size() > 9 && fields.at(1) == local && fields.at(2) == remote)
                inode = fields.at(9);
        }
        if (!inode.isEmpty()) {
            const QByteArray link = "socket:[" + inode.toLatin1() + ']';
            for (qint64 connection : connectionPids()) {
                // The whole tree is searched because the socket may be held by a helper process
                // below the connection's own.
                for (qint64 pid : processTree(connection)) {
                    if (holdsSocket(pid, link))
                        return connection;
                }
            }
        }
        // The process may not have accepted the socket yet, so the search repeats. It runs at
        // least once, even with a timeout of 0.
        QThread::msleep(10);
    } while (timer.elapsed() < timeoutMs);
    return 0;
}

bool SshTestServer::killConnection(qint64 connectionPid)
{
    return signalConnection(connectionPid, SIGKILL);
}

// Stopped processes leave the TCP connection open in the kernel, so the client meets silence
// rather than a close.
bool SshTestServer::freezeConnection(qint64 connectionPid)
{
    return signalConnection(connectionPid, SIGSTOP);
}

bool SshTestServer::signalConnection(qint64 connectionPid, int signal)
{
    if (connectionPid <= 0 || readText(QStringLiteral("/proc/%1/comm").arg(connectionPid)).trimmed() != QLatin1String("sshd"))
        return false;
    // The monitor forks the session process right after login, so a tree read
    // once can miss a process that then answers the client. Stopped processes
    // cannot fork: stop the tree until no new process shows, then signal it.
    QList<qint64> tree;
    for (int round = 0; round < 100; ++round) {
        bool grew = false;
        for (qint64 pid : processTree(connectionPid)) {
            if (tree.contains(pid))
                continue;
            ::kill(pid_t(pid), SIGSTOP);
            tree << pid;
            grew = true;
        }
        if (!grew)
            break;
    }
    if (signal != SIGSTOP) {
        for (qint64 pid : tree)
            ::kill(pid_t(pid), signal);
    }
    return true;
}

void SshTestServer::killAllConnections()
{
    for (qint64 pid : connectionPids())
        killConnection(pid);
}

QString SshTestServer::logPath() const { return d->path(QStringLiteral("sshd.log")); }

qint64 SshTestServer::logSize() const { return QFileInfo(logPath()).size(); }

// A closing connection may still add log lines, so waiting for its process gives an offset that
// later lines start from. After the timeout the current size is returned anyway.
qint64 SshTestServer::settledLogSize(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (!connectionPids().isEmpty() && timer.elapsed() < timeoutMs)
        QThread::msleep(2);
    return logSize();
}

QStringList SshTestServer::secrets() const
{
    QStringList texts{ password() };
    for (const ClientKeySpec &spec : kClientKeys)
        texts << clientKeyText(spec.key);
    return texts;
}

QStringList SshTestServer::filesContainingSecrets(const QString &folder) const
{
    return SecretScan::filesHolding(folder, secrets());
}

// Takes a byte offset from logSize or settledLogSize and returns what was logged since.
QString SshTestServer::logText(qint64 fromOffset) const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(fromOffset))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList SshTestServer::authenticationLogLines(qint64 fromOffset) const
{
    static const char *const markers[] = { "Accepted ", "Failed ", "Postponed ", "Partial ", "Invalid user",
                                           "authenticating user" };
    QStringList found;
    const QStringList lines = logText(fromOffset).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        for (const char *marker : markers) {
            if (line.contains(QLatin1String(marker))) {
                found << line;
                // One match is enough; a line with two markers is listed once.
                break;
            }
        }
    }
    return found;
}

struct SilentTcpListener::Private
{
    int listenFd = -1;
    // A pipe whose read end run polls along with the listener; one byte from close ends the
    // thread.
    int wakeFds[2] = { -1, -1 };
    int port = 0;
    // Atomic because the test reads it while the thread counts.
    std::atomic<int> accepted{ 0 };
    std::thread thread;
    // Needs no lock: the thread adds to it, and close touches it only after the join.
    std::vector<int> connections;

    void run()
    {
        for (;;) {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
            // An interrupted poll leaves both revents at 0, so the loop simply goes round again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Looked at before the listener, so a pending close wins over further connections.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections.push_back(fd); // held open, never written to
                    ++accepted;
                }
            }
        }
    }
};

SilentTcpListener::SilentTcpListener()
    : d(std::make_unique<Private>())
{
}

SilentTcpListener::~SilentTcpListener() { close(); }

// May be called again on an open listener, which is closed first. The port is chosen by the kernel
// and available from port() on success.
bool SilentTcpListener::listen(QString *error)
{
    close();
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The chain stops at the first failing call, so errno still belongs to it when the message is
    // built; close comes after that because it could change errno.
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(d->listenFd, 64) != 0
        || ::getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe2(d->wakeFds, O_CLOEXEC) != 0) {
        if (error)
            *error = QStringLiteral("Cannot listen on loopback: ") + QString::fromLocal8Bit(strerror(errno));
        close();
        return false;
    }
    d->port = ntohs(address.sin_port);
    // Started last, when the descriptors are set, so the thread can read them without a lock.
    d->thread = std::thread([this] { d->run(); });
    if (error)
        error->clear();
    return true;
}

// The thread is joined before any descriptor is closed, or it could poll a number already reused
// elsewhere. Repeated calls do nothing, as closed descriptors are marked -1.
void SilentTcpListener::close()
{
    if (d->thread.joinable()) {
        const char byte = 0;
        if (::write(d->wakeFds[1], &byte, 1) < 0) {
        }
        d->thread.join();
    }
    for (int fd : d->connections)
        ::close(fd);
    d->connections.clear();
    for (int *fd : { &d->listenFd, &d->wakeFds[0], &d->wakeFds[1] }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    d->port = 0;
}

int SilentTcpListener::port() const { return d->port; }
// Counts over the object's whole life; close and a new listen do not reset it.
int SilentTcpListener::acceptedCount() const { return d->accepted; }
