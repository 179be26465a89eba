#include "sshtestfixtures.h"
#include "sshtesthostkey.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "unansweredstandardinput.h"

#include "config/diagnosticlog.h"
#include "ssh/authtestresult.h"
#include "ssh/handshakeresult.h"
#include "ssh/sftpdeleteresult.h"
#include "ssh/sftpdownloadresult.h"
#include "ssh/sftplistingresult.h"
#include "ssh/sftpmkdirresult.h"
#include "ssh/sftpuploadresult.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

namespace {

// One progress report with the values the operation passed, kept so a test can check the whole
// sequence afterwards.
struct ProgressCall
{
    quint64 transferred;
    quint64 total;
    QString phase;
};

// Records every progress call and answers false at call number stopAt (0 = never).
struct ProgressRecorder
{
    QList<ProgressCall> calls;
    // Counted from 1, and the start report counts too: 1 cancels before the first block, 3 cancels
    // after the second block.
    int stopAt = 0;

    // The returned callback holds a pointer to this recorder, so the recorder must stay in place
    // and outlive the transfer that uses it.
    SftpProgressCallback callback()
    {
        return [this](quint64 transferred, quint64 total, const QString &phase) {
            // The call is stored before the answer is worked out, so the refused call is in the
            // list as well. With stopAt 3 the third append makes the size 3 and the answer false,
            // and a transfer that stops at once leaves exactly three entries.
            calls.append({ transferred, total, phase });
            return stopAt == 0 || calls.size() != stopAt;
        };
    }
    // Picks out the totals of one phase, so the start and completion reports do not mix with the
    // per-block totals that blockTotals predicts.
    QList<quint64> transferredIn(const QString &phase) const
    {
        QList<quint64> values;
        for (const ProgressCall &call : calls) {
            if (call.phase == phase)
                values << call.transferred;
        }
        return values;
    }
};

// Makes pseudo-random content that is the same in each run for a given seed. Because it does not
// repeat at block distance, a block that is lost, doubled or written at the wrong offset shows up
// in a plain comparison. The size is narrowed to int, so it must stay below 2 GiB; zero gives an
// empty array.
QByteArray patternBytes(qint64 size, quint32 seed)
{
    // The buffer may start uninitialized because the loop below writes each of its bytes.
    QByteArray data(int(size), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        data[int(i)] = char(generator.generate() & 0xff);
    return data;
}

// Downloads read 64 KiB blocks; uploads write in the server's own write size
// when it states one (OpenSSH's max-write-length), else in 64 KiB.
const quint64 kReadBlockBytes = 65536;
const quint64 kDefaultWriteBytes = 65536;
// Also the upper bound for uploads: a server that states 1048576 is still sent writes of this
// size, as uploadWriteSizeFollowsTheServer checks.
const quint64 kServerWriteBytes = 261120;

// Running totals a transfer in blocks of blockBytes reports.
QList<quint64> blockTotals(quint64 size, quint64 blockBytes = kReadBlockBytes)
{
    // For 131172 bytes in blocks of 65536 the list is 65536, 131072, 131172: full blocks first,
    // then the end of the file.
    QList<quint64> totals;
    // The comparison is strict so that a size on a block boundary is not listed twice; 65536 bytes
    // give the single total 65536, added after the loop.
    for (quint64 done = blockBytes; done < size; done += blockBytes)
        totals << done;
    // An empty file transfers no block, so it must give an empty list and not a total of 0.
    if (size > 0)
        totals << size;
    return totals;
}

// While alive, the folder cannot be written, not even by root; false from
// set() where the file system or the rights do not allow the flag.
class ImmutableFolder
{
public:
    explicit ImmutableFolder(const QString &path) : m_path(QFile::encodeName(path)) {}
    ~ImmutableFolder() { change(false); }
    ImmutableFolder(const ImmutableFolder &) = delete;
    ImmutableFolder &operator=(const ImmutableFolder &) = delete;
    bool set() { return change(true); }

private:
    bool change(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok && bool(flags & FS_IMMUTABLE_FL) != on) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QByteArray m_path;
};

} // namespace

// The five one-shot SFTP operations against a real OpenSSH server. The
// server runs on this machine, so the remote side is inspected directly.
class TestSftpOperations : public QObject
{
    Q_OBJECT

public:
    // QtTest calls this before it creates the application object, so the environment is in place
    // before anything reads it.
    static void initMain()
    {
        TestEnvironment::setUp();
        // The expected modification times are written in UTC. With the zone fixed, 1700000000
        // reads 2023-11-14T22:13:20 on whatever machine runs the test.
        qputenv("TZ", "UTC");
        // Makes the C library take up the changed TZ value now.
        tzset();
    }

private slots:
    // QtTest gives these three names a meaning: the first runs once before the tests, init runs
    // before each row, and the last runs once at the end. A slot ending in _data fills the table
    // for the slot of the same name and runs before init does for those rows.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void listing();
    void listingPaths_data();
    void listingPaths();
    void listingNamesThatAreNotUtf8_data();
    void listingNamesThatAreNotUtf8();
    void makeDirectory_data();
    void makeDirectory();
    void deleteRemotePath_data();
    void deleteRemotePath();

    void downloadIsByteExact_data();
    void downloadIsByteExact();
    void downloadFollowsALink();
    void downloadCopiesTheFileAsRead_data();
    void downloadCopiesTheFileAsRead();
    void downloadCancelKeepsLocalFile_data();
    void downloadCancelKeepsLocalFile();
    void downloadFailures_data();
    void downloadFailures();

    void downloadRefusesAShortLocalWrite_data();
    void downloadRefusesAShortLocalWrite();
    void downloadCommitFailureGivesTheReason();
    void downloadReplacesALocalLink_data();
    void downloadReplacesALocalLink();
    void downloadKeepsFileModes();
    void transferConnectionLost_data();
    void transferConnectionLost();

    void uploadIsByteExact_data();
    void uploadIsByteExact();
    void uploadWriteSizeFollowsTheServer_data();
    void uploadWriteSizeFollowsTheServer();
    void uploadOverwrite();
    void uploadCancelKeepsPartialFile_data();
    void uploadCancelKeepsPartialFile();
    void uploadFailures_data();
    void uploadFailures();

    void blanksNameOtherFiles();
    void remoteNamesCannotForgeLogLines();
    void authentication_data();
    void authentication();
    void refusesWithoutTheApprovedKey_data();
    void refusesWithoutTheApprovedKey();
    void refusedSessionChannel();

private:
    // Joins the strings and nothing more, so names with trailing blanks or line breaks reach the
    // operation exactly as the test wrote them.
    QString remote(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
    // Valid only within the current row, because init replaces the local folder for the next one.
    QString local(const QString &name) const { return m_local->filePath(name); }
    // In this helper and the two after it, a failed QVERIFY marks the test as failed but returns
    // only from the helper; the calling test goes on.
    void writeRemote(const QString &name, const QByteArray &data, mode_t mode = 0644);
    void makeRemoteDir(const QString &name);
    void ownByUser(const QString &path);

    // Takes the host key as a parameter, while the download and upload wrappers use m_approved.
    // The 0 before the password selects password login; a non-zero value there would make the
    // secret a private key.
    SftpListingResult list(const QString &path, const ApprovedHostKey &key) const
    {
        return sftpListDirectory(m_server.host(), m_server.port(), SshTestServer::userName(), 0, m_server.password(),
                                 key, path);
    }
    // An empty callback is allowed, and tests that look only at the final result leave it out.
    SftpDownloadResult download(const QString &remotePath, const QString &localPath,
                                SftpProgressCallback progress = {}) const
    {
        return sftpDownloadFile(m_server.host(), m_server.port(), SshTestServer::userName(), 0, m_server.password(),
                                m_approved, remotePath, localPath, progress);
    }
    // Overwriting has no default value, so each test has to say whether an existing remote file
    // may be replaced.
    SftpUploadResult upload(const QString &localPath, const QString &remotePath, bool allowOverwrite,
                            SftpProgressCallback progress = {}) const
    {
        return sftpUploadFile(m_server.host(), m_server.port(), SshTestServer::userName(), 0, m_server.password(),
                              m_approved, localPath, remotePath, allowOverwrite, progress);
    }

    // Accepts the logins of most tests. Its scratch folder also holds the remote folders used with
    // the other servers.
    SshTestServer m_server;
    // The key m_server presented at startup. Operations compare the connection with it before they
    // send credentials.
    ApprovedHostKey m_approved;
    SshTestServer m_swappedServer; // presents another key than the one approved for it
    ApprovedHostKey m_swappedApproved;
    SshTestServer m_proxiedServer; // its sftp subsystem bends the limits as m_proxyDir/mode says
    ApprovedHostKey m_proxiedApproved;
    // Shared by the test and the proxy program: it holds the program, the mode file the test
    // writes, and the writes file that records the size of each write request.
    QString m_proxyDir;
    QString m_dir; // this test function's remote folder
    // Replacing the pointer destroys the previous QTemporaryDir, which deletes that row's folder
    // with its content.
    std::unique_ptr<QTemporaryDir> m_local;
};

void TestSftpOperations::initTestCase()
{
    // Logging has to be on for the whole run: cleanupTestCase searches the log folder for secrets,
    // and remoteNamesCannotForgeLogLines reads the lines its operations wrote.
    DiagnosticLog::setEnabled(true);
    QString error;
    // A skip in initTestCase skips the whole test class, so a machine without a usable SSH server
    // reports a skip with the reason and not a row of failures.
    if (!SshTestServer::isAvailable(&error))
        QSKIP(qPrintable(error));
    QVERIFY2(m_server.start({}, &error), qPrintable(error));

    m_approved = approveTestServerHostKey(m_server);
    QVERIFY(m_approved.approved);

    // One host key type only, so after the swap the server has no unchanged key of another type to
    // present.
    SshTestServer::Options ed25519Only;
    ed25519Only.hostKeys = { SshTestServer::HostKeyType::Ed25519 };
    QVERIFY2(m_swappedServer.start(ed25519Only, &error), qPrintable(error));
    // The order matters here: approve the first key, replace it, then restart so the server loads
    // the new one. If the approval came after the restart, it would match the new key and the key
    // swap rows would find no difference.
    m_swappedApproved = approveTestServerHostKey(m_swappedServer);
    QVERIFY(m_swappedApproved.approved);
    QVERIFY2(m_swappedServer.replaceHostKey(SshTestServer::HostKeyType::Ed25519, &error), qPrintable(error));
    QVERIFY2(m_swappedServer.restart(ed25519Only, &error), qPrintable(error));

    // The subsystem runs as the login user: it and its folder live in that user's home.
    m_proxyDir = m_server.remoteScratchDir() + QStringLiteral("/sftp-proxy");
    QVERIFY(QDir().mkpath(m_proxyDir));
    // Handed to the login user because the proxy runs under that account and has to create its
    // writes file here.
    ownByUser(m_proxyDir);
    const QString proxy = m_proxyDir + QStringLiteral("/sftpsubsystemproxy");
    // QFile::copy does not overwrite, so this fails if the folder already holds a proxy from
    // before.
    QVERIFY(QFile::copy(QStringLiteral(KORVEX_SFTP_SUBSYSTEM_PROXY), proxy));
    // The copy belongs to the account running the test, so it is the read and execute rights for
    // others that let the login user start it.
    QVERIFY(QFile::setPermissions(proxy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    SshTestServer::Options proxied = ed25519Only;
    // The folder is passed as an argument, which tells the proxy where to look for mode and where
    // to leave writes.
    proxied.sftpSubsystem = proxy + QLatin1Char(' ') + m_proxyDir;
    // No mode file is needed yet: the server launches the subsystem for each session, and the test
    // writes the file before it connects.
    QVERIFY2(m_proxiedServer.start(proxied, &error), qPrintable(error));
    m_proxiedApproved = approveTestServerHostKey(m_proxiedServer);
    QVERIFY(m_proxiedApproved.approved);
}

void TestSftpOperations::init()
{
    m_dir = m_server.remoteScratchDir() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction());
    // Row tags contain blanks and signs such as #, so a number derived from the tag goes into the
    // path. It keeps the rows of one function in separate folders without putting those characters
    // into remote paths.
    if (QTest::currentDataTag())
        m_dir += QLatin1Char('-') + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag())));
    // Clears what an earlier run may have left, since many tests compare the complete list of
    // entries.
    QDir(m_dir).removeRecursively();
    QVERIFY(QDir().mkpath(m_dir));
    // The folder was just created by the account running the test; unless the login user owns it,
    // that user could not create or delete anything inside.
    ownByUser(m_dir);
    // Assigning here also removes the local folder of the previous row. The X characters are
    // replaced by QTemporaryDir with a unique ending.
    m_local = std::make_unique<QTemporaryDir>(TestEnvironment::scratchDir() + QStringLiteral("/local-XXXXXX"));
    QVERIFY(m_local->isValid());
}

void TestSftpOperations::cleanupTestCase()
{
    // Runs after the tests, so the search covers what all the operations logged, including failed
    // logins and private key attempts.
    const QStringList leaked = m_server.filesContainingSecrets(TestEnvironment::logDir());
    QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char(' '))));
    DiagnosticLog::setEnabled(false);
    // Once the private key logins are over, no entry matching this pattern may remain in the
    // temporary folder.
    QVERIFY(QDir(QDir::tempPath()).entryList({ QStringLiteral("korvex-sftp-key-*") }).isEmpty());
}

void TestSftpOperations::ownByUser(const QString &path)
{
    QVERIFY(chownToLoginUser(path));
}

void TestSftpOperations::writeRemote(const QString &name, const QByteArray &data, mode_t mode)
{
    QVERIFY(writeRemoteTestFile(remote(name), data, mode));
}

void TestSftpOperations::makeRemoteDir(const QString &name)
{
    QVERIFY(makeRemoteTestDir(remote(name)));
}

// Plants one entry of each kind and checks how the listing describes it. Times and modes are set
// explicitly so the expected text does not depend on when or under which umask the test runs.
void TestSftpOperations::listing()
{
    writeRemote(QStringLiteral("plain.txt"), "hello");
    // The mode goes beyond the nine ordinary bits, which proves that the setuid bit survives into
    // the permissions text as 04755.
    writeRemote(QStringLiteral("setuid"), "#!/bin/sh\n", 04755);
    writeRemote(QStringLiteral("timeless"), "", 0600);
    makeRemoteDir(QStringLiteral("sub"));
    QVERIFY(::chmod(QFile::encodeName(remote(QStringLiteral("sub"))).constData(), 0750) == 0);
    // The link stores the relative target plain.txt, nine characters long. The listing describes
    // the link itself, hence type symlink and size 9, not the 5 bytes of the file behind it.
    QVERIFY(QFile::link(QStringLiteral("plain.txt"), remote(QStringLiteral("link"))));
    QVERIFY(::mkfifo(QFile::encodeName(remote(QStringLiteral("pipe"))).constData(), 0640) == 0);
    const utimbuf fixed{ 1700000000, 1700000000 };
    const utimbuf epoch{ 0, 0 };
    // Set after the content was written, because writing would move the modification time to the
    // present again.
    QVERIFY(::utime(QFile::encodeName(remote(QStringLiteral("plain.txt"))).constData(), &fixed) == 0);
    QVERIFY(::utime(QFile::encodeName(remote(QStringLiteral("timeless"))).constData(), &epoch) == 0);

    const SftpListingResult result = list(m_dir, m_approved);
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    QCOMPARE(result.message, QStringLiteral("SFTP subsystem initialized and remote directory listed successfully."));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.path, m_dir);
    QVERIFY(result.hostKeyChecked);
    QVERIFY(result.hostKeyVerified);

    // The server returns entries in no promised order, so they are looked up by name.
    QMap<QString, SftpListingEntry> byName;
    for (const SftpListingEntry &entry : result.entries)
        byName.insert(entry.name, entry);
    // Counted on the list and not on the map, where two entries with the same name would fall
    // together and hide a duplicate.
    QCOMPARE(result.entries.size(), 8); // six entries plus "." and ".."
    QVERIFY(byName.contains(QStringLiteral(".")) && byName.contains(QStringLiteral("..")));

    // An empty modified text means that the exact time is not known in advance and only has to be
    // a valid ISO date.
    struct Expected { QString name, type; quint64 size; QString modified, permissions; };
    const QList<Expected> expected{
        { QStringLiteral("plain.txt"), QStringLiteral("file"), 5, QStringLiteral("2023-11-14T22:13:20"), QStringLiteral("00644") },
        { QStringLiteral("setuid"), QStringLiteral("file"), 10, QString(), QStringLiteral("04755") },
        { QStringLiteral("timeless"), QStringLiteral("file"), 0, QStringLiteral("(unknown)"), QStringLiteral("00600") },
        { QStringLiteral("sub"), QStringLiteral("directory"), 0, QString(), QStringLiteral("00750") },
        { QStringLiteral("link"), QStringLiteral("symlink"), 9, QString(), QStringLiteral("00777") },
        { QStringLiteral("pipe"), QStringLiteral("special"), 0, QString(), QStringLiteral("00640") },
    };
    for (const Expected &e : expected) {
        QVERIFY2(byName.contains(e.name), qPrintable(e.name));
        const SftpListingEntry entry = byName.value(e.name);
        QCOMPARE(entry.type, e.type);
        // The size a folder reports depends on the file system, so it is left out of the
        // comparison.
        if (e.type != QLatin1String("directory"))
            QCOMPARE(entry.size, e.size);
        QCOMPARE(entry.permissions, e.permissions);
        if (!e.modified.isEmpty())
            QCOMPARE(entry.modified, e.modified);
        else
            QVERIFY2(QDateTime::fromString(entry.modified, Qt::ISODate).isValid(), qPrintable(entry.modified));
    }
}

void TestSftpOperations::listingPaths_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("sftpErrorCode");
    // The two possible messages also decide the outcome: the test derives the expected ok flag
    // from how the message begins.
    const QString listed = QStringLiteral("SFTP subsystem initialized and remote directory listed successfully.");
    const QString cannotOpen = QStringLiteral("Could not open remote directory for SFTP directory listing.");
    QTest::newRow("blank lists the login folder") << QStringLiteral("  ") << QStringLiteral(".") << listed << 0;
    QTest::newRow("empty lists the login folder") << QString() << QStringLiteral(".") << listed << 0;
    QTest::newRow("absolute") << QStringLiteral("/") << QStringLiteral("/") << listed << 0;
    // The path exists but cannot be opened as a folder. The code 0 in this row means that the SFTP
    // status is not compared.
    QTest::newRow("a regular file") << QStringLiteral("<dir>/file") << QStringLiteral("<dir>/file") << cannotOpen << 0;
    // 2 is the SFTP status for a missing file or folder.
    QTest::newRow("missing folder") << QStringLiteral("<dir>/missing") << QStringLiteral("<dir>/missing") << cannotOpen << 2;
    // The blank belongs to the name. If the request were trimmed, the existing folder would be
    // listed and this row would succeed.
    QTest::newRow("trailing blank names another folder")
        << QStringLiteral("<dir> ") << QStringLiteral("<dir> ") << cannotOpen << 2;
}

void TestSftpOperations::listingPaths()
{
    QFETCH(QString, request);
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(int, sftpErrorCode);
    writeRemote(QStringLiteral("file"), "x");
    // Filled in here because m_dir for this row did not exist when the table was built.
    request.replace(QLatin1String("<dir>"), m_dir);
    path.replace(QLatin1String("<dir>"), m_dir);

    const SftpListingResult result = list(request, m_approved);
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, message.startsWith(QLatin1String("SFTP subsystem")));
    QCOMPARE(result.path, path);
    if (sftpErrorCode)
        QCOMPARE(result.sftpErrorCode, sftpErrorCode);
    // A successful listing has at least the entries for the folder itself and its parent, so an
    // empty list goes only with a failure.
    if (result.ok)
        QVERIFY(!result.entries.isEmpty());
    else
        QVERIFY(result.entries.isEmpty());
}

void TestSftpOperations::listingNamesThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("invalid byte") << QByteArray("dup\xff") << QStringLiteral("dup\uFFFD") << false;
    QTest::newRow("replacement character spelled out")
        << QByteArray("dup\xef\xbf\xbd") << QStringLiteral("dup\uFFFD") << true;
    QTest::newRow("truncated sequence") << QByteArray("caf\xc3") << QStringLiteral("caf\uFFFD") << false;
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << QStringLiteral("a\uFFFD\uFFFD") << false;
    QTest::newRow("encoded surrogate") << QByteArray("s\xed\xa0\x80") << QStringLiteral("s\uFFFD\uFFFD\uFFFD") << false;
    QTest::newRow("accented") << QByteArray("caf\xc3\xa9") << QStringLiteral("caf\u00E9") << true;
    // Dropping a leading byte order mark would name another file.
    QTest::newRow("leading byte order mark") << QByteArray("\xef\xbb\xbf" "bom") << QStringLiteral("\uFEFFbom") << true;
}

void TestSftpOperations::listingNamesThatAreNotUtf8()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QFETCH(bool, utf8);
    QVERIFY(writeRemoteTestFileRaw(QFile::encodeName(m_dir) + '/' + raw, "own bytes of " + raw));

    const SftpListingResult result = list(m_dir, m_approved);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.entries.size(), 3);
    const auto entry = std::find_if(result.entries.cbegin(), result.entries.cend(), [](const SftpListingEntry &e) {
        return e.name != QLatin1String(".") && e.name != QLatin1String("..");
    });
    QCOMPARE(entry->name, shown);
    QCOMPARE(entry->nameIsUtf8, utf8);
    if (utf8) {
        // The shown name addresses the entry itself.
        const SftpDownloadResult fetched = download(remote(entry->name), local(QStringLiteral("copy")));
        QVERIFY2(fetched.ok, qPrintable(fetched.message + QLatin1Char(' ') + fetched.error));
        QCOMPARE(TestFiles::readFile(local(QStringLiteral("copy"))), "own bytes of " + raw);
    }
}

void TestSftpOperations::makeDirectory_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("alreadyExists");
    QTest::addColumn<bool>("existsNotDirectory");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("sftpErrorCode");
    // False for requests that must be answered without logging in; the test checks this against
    // the server's authentication log.
    QTest::addColumn<bool>("connects");

    const QString current = QStringLiteral("Remote directory already exists or is the current directory.");
    const QString exists = QStringLiteral("Remote directory already exists.");
    QTest::newRow("empty") << QString() << true << true << false << current << QString() << 0 << false;
    QTest::newRow("blank") << QStringLiteral("   ") << true << true << false << current << QString() << 0 << false;
    QTest::newRow("dot") << QStringLiteral(".") << true << true << false << current << QString() << 0 << false;
    QTest::newRow("new") << QStringLiteral("<dir>/new") << true << false << false
                         << QStringLiteral("Remote directory created successfully.") << QString() << 0 << true;
    QTest::newRow("existing directory") << QStringLiteral("<dir>/sub") << true << true << false << exists << QString()
                                        << 0 << true;
    // Unlike a single dot, the parent folder is not settled locally: the row connects and finds it
    // on the server.
    QTest::newRow("dot dot") << QStringLiteral("..") << true << true << false << exists << QString() << 0 << true;
    // The link is followed when the existing path is examined, so a link to a folder counts as an
    // existing folder.
    QTest::newRow("link to a directory") << QStringLiteral("<dir>/sublink") << true << true << false << exists
                                         << QString() << 0 << true;
    QTest::newRow("a file stands there") << QStringLiteral("<dir>/file") << false << false << true
                                         << QStringLiteral("Remote path already exists and is not a directory.")
                                         << QStringLiteral("<dir>/file") << 0 << true;
    // Intermediate folders are not created; the request fails with the server's status for a
    // missing path.
    QTest::newRow("missing parent") << QStringLiteral("<dir>/a/b/c") << false << false << false
                                    << QStringLiteral("Could not create remote directory.") << QString() << 2 << true;
    // If the blank were dropped, this would report the existing sub folder and create nothing.
    QTest::newRow("trailing blank beside an existing folder")
        << QStringLiteral("<dir>/sub ") << true << false << false << QStringLiteral("Remote directory created successfully.")
        << QString() << 0 << true;
}

void TestSftpOperations::makeDirectory()
{
    QFETCH(QString, request);
    QFETCH(bool, ok);
    QFETCH(bool, alreadyExists);
    QFETCH(bool, existsNotDirectory);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(int, sftpErrorCode);
    QFETCH(bool, connects);
    makeRemoteDir(QStringLiteral("sub"));
    writeRemote(QStringLiteral("file"), "x");
    QVERIFY(QFile::link(QStringLiteral("sub"), remote(QStringLiteral("sublink"))));
    request.replace(QLatin1String("<dir>"), m_dir);
    error.replace(QLatin1String("<dir>"), m_dir);

    // Taken before the call, so that only log lines from this operation are counted.
    const qint64 logOffset = m_server.settledLogSize();
    const SftpMkdirResult result = sftpMakeDirectory(m_server.host(), m_server.port(), SshTestServer::userName(), 0,
                                                     m_server.password(), m_approved, request);
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.alreadyExists, alreadyExists);
    QCOMPARE(result.existsNotDirectory, existsNotDirectory);
    // The text may be empty only on success. The missing parent row expects no particular text,
    // yet because it fails the result must still carry one.
    QCOMPARE(result.error.isEmpty(), error.isEmpty() && ok);
    if (!error.isEmpty())
        QCOMPARE(result.error, error);
    QCOMPARE(result.sftpErrorCode, sftpErrorCode);
    // A request made only of blanks comes back as an empty path, while another request is returned
    // unchanged, including a trailing blank.
    QCOMPARE(result.path, request.trimmed().isEmpty() ? QString() : request);
    QCOMPARE(m_server.authenticationLogLines(logOffset).isEmpty(), !connects);
    // Only a folder that was really created is inspected on disk; the rows answered locally have
    // no path that could be checked.
    if (ok && !alreadyExists) {
        QVERIFY(QFileInfo(request).isDir());
        QCOMPARE(QFileInfo(request).permissions() & QFile::ExeOther, QFile::ExeOther); // 0755 under umask 022
    }
}

void TestSftpOperations::deleteRemotePath_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("sftpErrorCode");
    QTest::addColumn<QStringList>("remaining"); // entries of the folder afterwards

    // Kept in alphabetical order because folderEntries sorts its result and the lists are compared
    // position by position.
    const QStringList all{ QStringLiteral("empty"), QStringLiteral("file"), QStringLiteral("full"),
                           QStringLiteral("link"), QStringLiteral("pipe") };
    // Removing a name keeps the order of the rest, so the shortened list can still be compared
    // directly.
    auto without = [&](const QString &name) {
        QStringList names = all;
        names.removeAll(name);
        return names;
    };
    const QString refused = QStringLiteral("Refusing to delete an empty/current/parent remote path.");
    QTest::newRow("empty") << QString() << false << false << refused << 0 << all;
    QTest::newRow("blank") << QStringLiteral(" \t") << false << false << refused << 0 << all;
    QTest::newRow("dot") << QStringLiteral(".") << false << false << refused << 0 << all;
    // Refused here although mkdir accepts the same path: creating it again is harmless, while
    // deleting a parent is not.
    QTest::newRow("dot dot") << QStringLiteral("..") << false << false << refused << 0 << all;
    QTest::newRow("file") << QStringLiteral("<dir>/file") << true << false
                          << QStringLiteral("Remote file deleted successfully.") << 0 << without(QStringLiteral("file"));
    QTest::newRow("empty folder") << QStringLiteral("<dir>/empty") << true << true
                                  << QStringLiteral("Remote empty directory deleted successfully.") << 0
                                  << without(QStringLiteral("empty"));
    // The link is judged without following it, so isDirectory is false and the folder behind it
    // keeps its content.
    QTest::newRow("link to a folder removes only the link")
        << QStringLiteral("<dir>/link") << true << false << QStringLiteral("Remote file deleted successfully.") << 0
        << without(QStringLiteral("link"));
    // isDirectory is true although nothing was deleted, because the type is known before the
    // removal is tried. 4 is the general SFTP failure status, which the server gives for a folder
    // that is not empty.
    QTest::newRow("folder with content")
        << QStringLiteral("<dir>/full") << false << true
        << QStringLiteral("Could not delete remote directory. It may be non-empty; recursive folder delete is not "
                          "supported in this checkpoint.")
        << 4 << all;
    QTest::newRow("missing") << QStringLiteral("<dir>/missing") << false << false
                             << QStringLiteral("Remote path does not exist or cannot be inspected.") << 2 << all;
    // The entry is found but refused for its type, so no server error is involved and the status
    // stays 0.
    QTest::newRow("special file")
        << QStringLiteral("<dir>/pipe") << false << false
        << QStringLiteral("Remote path is not a regular file, symlink, or empty directory. Delete skipped.") << 0 << all;
}

void TestSftpOperations::deleteRemotePath()
{
    QFETCH(QString, request);
    QFETCH(bool, ok);
    QFETCH(bool, isDirectory);
    QFETCH(QString, message);
    QFETCH(int, sftpErrorCode);
    QFETCH(QStringList, remaining);
    makeRemoteDir(QStringLiteral("empty"));
    makeRemoteDir(QStringLiteral("full"));
    writeRemote(QStringLiteral("full/inner"), "x");
    writeRemote(QStringLiteral("file"), "x");
    QVERIFY(QFile::link(QStringLiteral("full"), remote(QStringLiteral("link"))));
    QVERIFY(::mkfifo(QFile::encodeName(remote(QStringLiteral("pipe"))).constData(), 0644) == 0);
    request.replace(QLatin1String("<dir>"), m_dir);

    const qint64 logOffset = m_server.settledLogSize();
    const SftpDeleteResult result = sftpDeleteRemotePath(m_server.host(), m_server.port(), SshTestServer::userName(),
                                                         0, m_server.password(), m_approved, request);
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.isDirectory, isDirectory);
    QCOMPARE(result.directoryDeleteFailed, isDirectory && !ok);
    if (sftpErrorCode)
        QCOMPARE(result.sftpErrorCode, sftpErrorCode);
    if (message == QLatin1String("Refusing to delete an empty/current/parent remote path."))
        QCOMPARE(result.error, result.path);
    else
        QCOMPARE(result.error.isEmpty(), ok);
    QCOMPARE(TestFiles::folderEntries(m_dir), remaining);
    QVERIFY(QFileInfo::exists(remote(QStringLiteral("full/inner"))));
    if (message == QLatin1String("Refusing to delete an empty/current/parent remote path."))
        QVERIFY(m_server.authenticationLogLines(logOffset).isEmpty());
}

void TestSftpOperations::downloadIsByteExact_data()
{
    QTest::addColumn<qint64>("size");
    // The sizes cover an empty file, a single byte, one byte to either side of a 65536 block, an
    // exact block, a partial third block and a longer run of blocks.
    for (qint64 size : { 0, 1, 65535, 65536, 65537, 2 * 65536 + 100, 3 * 1024 * 1024 + 7 })
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestSftpOperations::downloadIsByteExact()
{
    QFETCH(qint64, size);
    const QByteArray data = patternBytes(size, quint32(size) + 1);
    writeRemote(QStringLiteral("data.bin"), data);
    // An existing local file is replaced whole.
    QFile old(local(QStringLiteral("data.bin")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(int(size) + 100, 'o'));
    old.close();

    ProgressRecorder progress;
    const SftpDownloadResult result = download(remote(QStringLiteral("data.bin")),
                                               local(QStringLiteral("./data.bin")),
                                               progress.callback());
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    QCOMPARE(result.message, QStringLiteral("Remote file downloaded successfully."));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.localPath, local(QStringLiteral("data.bin")));
    QCOMPARE(result.totalBytes, quint64(size));
    QCOMPARE(result.bytesTransferred, quint64(size));
    QVERIFY(TestFiles::readFile(local(QStringLiteral("data.bin"))) == data);
    QCOMPARE(TestFiles::folderEntries(m_local->path()), QStringList{ QStringLiteral("data.bin") });

    QVERIFY(progress.calls.size() >= 2);
    QCOMPARE(progress.calls.first().phase, QStringLiteral("Starting download"));
    QCOMPARE(progress.calls.first().transferred, quint64(0));
    QCOMPARE(progress.calls.last().phase, QStringLiteral("Download complete"));
    QCOMPARE(progress.calls.last().transferred, quint64(size));
    for (const ProgressCall &call : progress.calls)
        QCOMPARE(call.total, quint64(size));
    QCOMPARE(progress.transferredIn(QStringLiteral("Downloading")), blockTotals(quint64(size)));
}

void TestSftpOperations::downloadFollowsALink()
{
    const QByteArray data = patternBytes(70000, 19);
    writeRemote(QStringLiteral("target.bin"), data);
    QVERIFY(QFile::link(QStringLiteral("target.bin"), remote(QStringLiteral("link"))));
    const SftpDownloadResult result = download(remote(QStringLiteral("link")), local(QStringLiteral("copy")));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.totalBytes, quint64(data.size()));
    QVERIFY(TestFiles::readFile(local(QStringLiteral("copy"))) == data);
}

void TestSftpOperations::downloadCopiesTheFileAsRead_data()
{
    QTest::addColumn<qint64>("statSize");
    QTest::addColumn<qint64>("readSize");
    // The file changes after the size was taken: short replies and replies
    // past the expected end must still give the bytes in file order.
    QTest::newRow("shrinks inside the second block") << qint64(300000) << qint64(100000);
    // 131072 is exactly two blocks, so the file ends between replies and the next read finds no
    // data.
    QTest::newRow("shrinks to a block boundary") << qint64(300000) << qint64(131072);
    QTest::newRow("grows by several blocks") << qint64(100000) << qint64(400000);
    // The announced total is 0, yet the download has to read on and deliver the 70000 bytes that
    // arrived later.
    QTest::newRow("grows from empty") << qint64(0) << qint64(70000);
}

void TestSftpOperations::downloadCopiesTheFileAsRead()
{
    QFETCH(qint64, statSize);
    QFETCH(qint64, readSize);
    const QByteArray data = patternBytes(qMax(statSize, readSize), 5);
    writeRemote(QStringLiteral("changing.bin"), data.left(int(statSize)));

    QList<ProgressCall> calls;
    const QString path = remote(QStringLiteral("changing.bin"));
    const SftpDownloadResult result = download(path, local(QStringLiteral("copy.bin")),
                                               [&](quint64 transferred, quint64 total, const QString &phase) {
        if (calls.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite) || !file.resize(readSize)
                || (readSize > statSize && (!file.seek(statSize) || file.write(data.mid(int(statSize))) < 0)))
                return false;
        }
        calls.append({ transferred, total, phase });
        return true;
    });
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    QCOMPARE(result.totalBytes, quint64(statSize));
    QCOMPARE(result.bytesTransferred, quint64(readSize));
    QVERIFY(TestFiles::readFile(local(QStringLiteral("copy.bin"))) == data.left(int(readSize)));
    QCOMPARE(calls.last().transferred, quint64(readSize));
}

void TestSftpOperations::downloadCancelKeepsLocalFile_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("message");
    QTest::addColumn<quint64>("bytesTransferred");
    QTest::newRow("at start") << 1 << QStringLiteral("SFTP download cancelled before data transfer.") << quint64(0);
    // Call 1 is the start report and calls 2 and 3 follow the first two blocks, so stopping at 3
    // leaves 131072 bytes transferred.
    QTest::newRow("mid-transfer") << 3 << QStringLiteral("SFTP download cancelled by user.") << quint64(2 * 65536);
}

void TestSftpOperations::downloadCancelKeepsLocalFile()
{
    QFETCH(int, stopAt);
    QFETCH(QString, message);
    QFETCH(quint64, bytesTransferred);
    writeRemote(QStringLiteral("big.bin"), patternBytes(4 * 1024 * 1024, 7));
    const QByteArray oldContent("the old local file");
    QFile old(local(QStringLiteral("big.bin")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(oldContent);
    old.close();

    ProgressRecorder progress;
    progress.stopAt = stopAt;
    const SftpDownloadResult result =
        download(remote(QStringLiteral("big.bin")), local(QStringLiteral("big.bin")), progress.callback());
    QVERIFY(!result.ok);
    QVERIFY(result.cancelled);
    QCOMPARE(result.message, message);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.bytesTransferred, bytesTransferred);
    QCOMPARE(progress.calls.size(), stopAt);
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("big.bin"))), oldContent);
    QCOMPARE(TestFiles::folderEntries(m_local->path()), QStringList{ QStringLiteral("big.bin") });

    // Without an old file, a cancel leaves nothing behind.
    QVERIFY(QFile::remove(local(QStringLiteral("big.bin"))));
    ProgressRecorder again;
    again.stopAt = stopAt;
    QVERIFY(download(remote(QStringLiteral("big.bin")), local(QStringLiteral("big.bin")), again.callback()).cancelled);
    QVERIFY(TestFiles::folderEntries(m_local->path()).isEmpty());
}

void TestSftpOperations::downloadFailures_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error"); // empty: libssh's text, not compared
    QTest::addColumn<int>("sftpErrorCode");
    QTest::addColumn<bool>("connects");

    const QString beforeConnect = QStringLiteral("SFTP download failed before connect.");
    const QString localOpen = QStringLiteral("Could not open local file for SFTP download.");
    QTest::newRow("blank remote path") << QStringLiteral(" ") << QStringLiteral("<local>/x") << beforeConnect
                                       << QStringLiteral("Remote path is empty.") << 0 << false;
    QTest::newRow("empty local path") << QStringLiteral("<dir>/file") << QStringLiteral("  ") << beforeConnect
                                      << QStringLiteral("Local target path is empty.") << 0 << false;
    QTest::newRow("missing local folder")
        << QStringLiteral("<dir>/file") << QStringLiteral("<local>/missing/x") << beforeConnect
        << QStringLiteral("Local destination folder does not exist: <local>/missing") << 0 << false;
    QTest::newRow("local target is a pipe")
        << QStringLiteral("<dir>/file") << QStringLiteral("<local>/pipe") << beforeConnect
        << QStringLiteral("Local target is not a regular file: <local>/pipe") << 0 << false;
    QTest::newRow("remote folder") << QStringLiteral("<dir>/sub") << QStringLiteral("<local>/x")
                                   << QStringLiteral("Selected remote path is a directory. Folder download is not implemented yet.")
                                   << QStringLiteral("Choose a single remote file for this checkpoint.") << 0 << true;
    QTest::newRow("missing remote file") << QStringLiteral("<dir>/missing") << QStringLiteral("<local>/x")
                                         << QStringLiteral("Could not stat remote file before SFTP download.")
                                         << QString() << 2 << true;
    QTest::newRow("unreadable remote file") << QStringLiteral("<dir>/secret") << QStringLiteral("<local>/x")
                                            << QStringLiteral("Could not open remote file for SFTP download.")
                                            << QString() << 3 << true;
    QTest::newRow("local path is a folder") << QStringLiteral("<dir>/file") << QStringLiteral("<local>/folder")
                                            << localOpen << qt_error_string(EISDIR) << 0 << true;
    QTest::newRow("local name too long") << QStringLiteral("<dir>/file") << QStringLiteral("<local>/") + QString(300, 'n')
                                         << localOpen << qt_error_string(ENAMETOOLONG) << 0 << true;
    QTest::newRow("local folder not writable") << QStringLiteral("<dir>/file") << QStringLiteral("<local>/folder/locked/x")
                                               << localOpen << qt_error_string(EPERM) << 0 << true;
}

void TestSftpOperations::downloadFailures()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, localPath);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(int, sftpErrorCode);
    QFETCH(bool, connects);
    writeRemote(QStringLiteral("file"), "content");
    writeRemote(QStringLiteral("secret"), "content", 0600);
    QVERIFY(::chown(QFile::encodeName(remote(QStringLiteral("secret"))).constData(), 0, 0) == 0);
    makeRemoteDir(QStringLiteral("sub"));
    QVERIFY(QDir(m_local->path()).mkpath(QStringLiteral("folder/locked")));
    ImmutableFolder locked(local(QStringLiteral("folder/locked")));
    if (localPath.contains(QLatin1String("/locked/")) && !locked.set())
        QSKIP("The immutable flag is not available here.");
    const QByteArray pipe = QFile::encodeName(local(QStringLiteral("pipe")));
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
    for (QString *text : { &remotePath, &localPath, &error }) {
        text->replace(QLatin1String("<dir>"), m_dir);
        text->replace(QLatin1String("<local>"), m_local->path());
    }

    const qint64 logOffset = m_server.settledLogSize();
    ProgressRecorder progress;
    const SftpDownloadResult result = download(remotePath, localPath, progress.callback());
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.message, message);
    if (!error.isEmpty())
        QCOMPARE(result.error, error);
    QCOMPARE(result.sftpErrorCode, sftpErrorCode);
    QVERIFY(progress.calls.isEmpty());
    QCOMPARE(m_server.authenticationLogLines(logOffset).isEmpty(), !connects);
    QCOMPARE(TestFiles::folderEntries(m_local->path()), QStringList({ QStringLiteral("folder"), QStringLiteral("pipe") }));
    struct stat pipeStatus;
    QVERIFY(::lstat(pipe.constData(), &pipeStatus) == 0 && S_ISFIFO(pipeStatus.st_mode));
    if (message.startsWith(QLatin1String("Selected remote path")))
        QVERIFY(result.totalBytes > 0); // the size the server reports for the folder
}

void TestSftpOperations::downloadRefusesAShortLocalWrite_data()
{
    QTest::addColumn<int>("limit");
    // Blocks are 64 KiB: a limit inside the second block cuts its write
    // short; one at the block boundary refuses the second write whole.
    QTest::newRow("short write") << 100000;
    QTest::newRow("refused write") << 65536;
}

void TestSftpOperations::downloadRefusesAShortLocalWrite()
{
    // Under a file-size limit the save file takes only part of the data; that
    // must fail the download with the system's reason instead of publishing a
    // truncated file.
    QFETCH(int, limit);
    const QByteArray data = patternBytes(120000, 17);
    writeRemote(QStringLiteral("data.bin"), data);
    QVERIFY(TestFiles::writeFile(local(QStringLiteral("data.bin")), "old"));

    SftpDownloadResult result;
    {
        TestFiles::FileSizeLimit limited{ rlim_t(limit) };
        result = download(remote(QStringLiteral("data.bin")), local(QStringLiteral("data.bin")));
    }

    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("SFTP download failed while writing local file."));
    QCOMPARE(result.error, QString::fromLocal8Bit(::strerror(EFBIG)));
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("data.bin"))), QByteArray("old"));
    QCOMPARE(TestFiles::folderEntries(m_local->path()), QStringList{ QStringLiteral("data.bin") });
}

void TestSftpOperations::downloadCommitFailureGivesTheReason()
{
    // A folder with a file in it takes the target's name during the transfer:
    // the final rename cannot replace it.
    writeRemote(QStringLiteral("file"), "content");
    const auto occupy = [&](quint64, quint64, const QString &) {
        return TestFiles::writeFile(local(QStringLiteral("x/inner.txt")), "inner");
    };
    const SftpDownloadResult result = download(remote(QStringLiteral("file")), local(QStringLiteral("x")), occupy);
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.message, QStringLiteral("SFTP download failed while finalizing local file."));
    QCOMPARE(result.error, qt_error_string(EISDIR));
    QCOMPARE(TestFiles::folderEntries(m_local->path()), QStringList{ QStringLiteral("x") });
    QCOMPARE(TestFiles::folderEntries(local(QStringLiteral("x"))), QStringList{ QStringLiteral("inner.txt") });
}

void TestSftpOperations::downloadReplacesALocalLink_data()
{
    QTest::addColumn<QString>("linkTarget"); // relative to the local folder
    QTest::newRow("link to a file") << QStringLiteral("../outside/victim.txt");
    QTest::newRow("dangling link") << QStringLiteral("../outside/new.txt");
    QTest::newRow("link to a folder") << QStringLiteral("../outside/dir");
}

void TestSftpOperations::downloadReplacesALocalLink()
{
    // The download never writes through a link at its own name: the new file
    // takes the link's place and what the link pointed to stays as it was.
    QFETCH(QString, linkTarget);
    const QByteArray data = patternBytes(70000, 23);
    writeRemote(QStringLiteral("data.bin"), data);
    QTemporaryDir root(TestEnvironment::scratchDir() + QStringLiteral("/links-XXXXXX"));
    QVERIFY(root.isValid());
    const QString dest = root.filePath(QStringLiteral("dest")), outside = root.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(dest) && QDir().mkpath(outside + QStringLiteral("/dir")));
    QVERIFY(TestFiles::writeFile(outside + QStringLiteral("/victim.txt"), "outside"));
    QVERIFY(QFile::link(linkTarget, dest + QStringLiteral("/data.bin")));

    const SftpDownloadResult result = download(remote(QStringLiteral("data.bin")), dest + QStringLiteral("/data.bin"));
    QCOMPARE(TestFiles::folderEntries(outside), (QStringList{ QStringLiteral("dir"), QStringLiteral("victim.txt") }));
    QCOMPARE(TestFiles::readFile(outside + QStringLiteral("/victim.txt")), QByteArray("outside"));
    QVERIFY(TestFiles::folderEntries(outside + QStringLiteral("/dir")).isEmpty());
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    const QFileInfo written(dest + QStringLiteral("/data.bin"));
    QVERIFY(!written.isSymLink() && written.isFile());
    QVERIFY(TestFiles::readFile(written.filePath()) == data);
    QCOMPARE(TestFiles::folderEntries(dest), QStringList{ QStringLiteral("data.bin") });
}

void TestSftpOperations::downloadKeepsFileModes()
{
    // A new file gets the usual mode under the umask; a replaced file keeps its own.
    writeRemote(QStringLiteral("data.bin"), "remote", 0600);
    const mode_t previousMask = ::umask(022);
    const QString replaced = local(QStringLiteral("replaced.bin"));
    QVERIFY(TestFiles::writeFile(replaced, "old"));
    QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0640) == 0);
    const SftpDownloadResult fresh = download(remote(QStringLiteral("data.bin")), local(QStringLiteral("new.bin")));
    const SftpDownloadResult over = download(remote(QStringLiteral("data.bin")), replaced);
    ::umask(previousMask);
    QVERIFY2(fresh.ok && over.ok, qPrintable(fresh.error + QLatin1Char(' ') + over.error));
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(local(QStringLiteral("new.bin"))).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0644));
    QVERIFY(::stat(QFile::encodeName(replaced).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(TestFiles::readFile(replaced), QByteArray("remote"));
}

void TestSftpOperations::transferConnectionLost_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("download") << true;
    QTest::newRow("upload") << false;
}

void TestSftpOperations::transferConnectionLost()
{
    QFETCH(bool, download);
    const QByteArray data = patternBytes(8 * 1024 * 1024, 13);
    writeRemote(QStringLiteral("big.bin"), data);
    QFile source(local(QStringLiteral("big.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(data);
    source.close();
    QFile::copy(local(QStringLiteral("big.bin")), local(QStringLiteral("old.bin")));

    // The server side of the connection dies after the second block.
    int calls = 0;
    SftpProgressCallback killAfterSecondBlock = [&](quint64, quint64, const QString &) {
        if (++calls == 3) {
            for (qint64 pid : m_server.connectionPids())
                m_server.killConnection(pid);
        }
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    if (download) {
        const SftpDownloadResult result =
            this->download(remote(QStringLiteral("big.bin")), local(QStringLiteral("old.bin")), killAfterSecondBlock);
        QVERIFY(!result.ok);
        QVERIFY(!result.cancelled);
        // Blocks already in flight may still arrive; the failure comes at the first missing one.
        QCOMPARE(result.message, QStringLiteral("SFTP download failed while reading remote file."));
        QVERIFY(!result.error.isEmpty());
        QVERIFY(result.bytesTransferred < quint64(data.size()));
        QVERIFY(TestFiles::readFile(local(QStringLiteral("old.bin"))) == data); // the old file is untouched
        QCOMPARE(TestFiles::folderEntries(m_local->path()), (QStringList{ QStringLiteral("big.bin"), QStringLiteral("old.bin") }));
    } else {
        const SftpUploadResult result =
            upload(local(QStringLiteral("big.bin")), remote(QStringLiteral("big.bin")), true, killAfterSecondBlock);
        QVERIFY(!result.ok);
        QVERIFY(!result.cancelled);
        QCOMPARE(result.message, QStringLiteral("SFTP upload failed while writing remote file."));
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(result.bytesTransferred, 2 * kServerWriteBytes);
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestSftpOperations::uploadIsByteExact_data()
{
    QTest::addColumn<qint64>("size");
    // The same boundary cases as for downloads, placed around the server's write size of 261120.
    for (qint64 size : { 0, 1, 261119, 261120, 261121, 3 * 1024 * 1024 + 7 })
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void TestSftpOperations::uploadIsByteExact()
{
    QFETCH(qint64, size);
    const QByteArray data = patternBytes(size, quint32(size) + 3);
    QFile source(local(QStringLiteral("up.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(data), qint64(data.size()));
    source.close();

    ProgressRecorder progress;
    const SftpUploadResult result =
        upload(m_local->path() + QStringLiteral("/./up.bin"), remote(QStringLiteral("up.bin")), false, progress.callback());
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    QCOMPARE(result.message, QStringLiteral("Local file uploaded successfully."));
    QVERIFY(result.error.isEmpty());
    QVERIFY(!result.remoteExists);
    QCOMPARE(result.localPath, local(QStringLiteral("up.bin")));
    QCOMPARE(result.totalBytes, quint64(size));
    QCOMPARE(result.bytesTransferred, quint64(size));
    QVERIFY(TestFiles::readFile(remote(QStringLiteral("up.bin"))) == data);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(remote(QStringLiteral("up.bin"))).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0644));

    QCOMPARE(progress.calls.first().phase, QStringLiteral("Starting upload"));
    QCOMPARE(progress.calls.last().phase, QStringLiteral("Upload complete"));
    QCOMPARE(progress.calls.last().transferred, quint64(size));
    QCOMPARE(progress.transferredIn(QStringLiteral("Uploading")), blockTotals(quint64(size), kServerWriteBytes));
}

void TestSftpOperations::uploadWriteSizeFollowsTheServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<quint64>("writeBytes");
    // Each row gives the proxy one mode and the write size the upload must then choose. A usable
    // limit is followed up to 261120; a missing or unusable answer leads to 65536.
    QTest::newRow("limits as the server states them") << QStringLiteral("pass") << kServerWriteBytes;
    // A stated limit is an upper bound and not a request: 1048576 is allowed, yet writes stay at
    // 261120.
    QTest::newRow("larger limit is capped") << QStringLiteral("limit 1048576") << kServerWriteBytes;
    QTest::newRow("smaller limit") << QStringLiteral("limit 100000") << quint64(100000);
    QTest::newRow("extension not offered") << QStringLiteral("hide") << kDefaultWriteBytes;
    QTest::newRow("status reply") << QStringLiteral("status") << kDefaultWriteBytes;
    QTest::newRow("reply to another request") << QStringLiteral("wrong-id") << kDefaultWriteBytes;
    QTest::newRow("zero write length") << QStringLiteral("zero") << kDefaultWriteBytes;
    QTest::newRow("reply one field short") << QStringLiteral("short") << kDefaultWriteBytes;
    // The upload must not depend on an answer: it has to carry on with the default size when none
    // arrives.
    QTest::newRow("no reply") << QStringLiteral("silent") << kDefaultWriteBytes;
}

void TestSftpOperations::uploadWriteSizeFollowsTheServer()
{
    QFETCH(QString, mode);
    QFETCH(quint64, writeBytes);
    QFile modeFile(m_proxyDir + QStringLiteral("/mode"));
    QVERIFY(modeFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    modeFile.write(mode.toLatin1() + '\n');
    modeFile.close();
    QVERIFY(modeFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const QString writesPath = m_proxyDir + QStringLiteral("/writes");
    QFile::remove(writesPath);

    const quint64 size = 3 * kServerWriteBytes + 12345;
    const QByteArray data = patternBytes(qint64(size), 29);
    QFile source(local(QStringLiteral("up.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(data), qint64(size));
    source.close();

    ProgressRecorder progress;
    const SftpUploadResult result =
        sftpUploadFile(m_proxiedServer.host(), m_proxiedServer.port(), SshTestServer::userName(), 0,
                       m_proxiedServer.password(), m_proxiedApproved, local(QStringLiteral("up.bin")),
                       remote(QStringLiteral("up.bin")), false, progress.callback());
    QVERIFY2(result.ok, qPrintable(result.message + QLatin1Char(' ') + result.error));
    QVERIFY(TestFiles::readFile(remote(QStringLiteral("up.bin"))) == data);
    const QList<quint64> totals = blockTotals(size, writeBytes);
    QCOMPARE(progress.transferredIn(QStringLiteral("Uploading")), totals);

    // What the server itself was sent: one write request per progress step.
    QList<quint64> expectedWrites;
    quint64 previous = 0;
    for (quint64 total : totals) {
        expectedWrites << total - previous;
        previous = total;
    }
    QList<quint64> writes;
    for (const QByteArray &line : TestFiles::readFile(writesPath).split('\n')) {
        if (!line.isEmpty())
            writes << line.toULongLong();
    }
    QCOMPARE(writes, expectedWrites);
}

void TestSftpOperations::uploadOverwrite()
{
    QFile source(local(QStringLiteral("new.txt")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("new content");
    source.close();
    writeRemote(QStringLiteral("target.txt"), "old remote content");
    const utimbuf fixed{ 1700000000, 1700000000 };
    QVERIFY(::utime(QFile::encodeName(remote(QStringLiteral("target.txt"))).constData(), &fixed) == 0);

    const qint64 logOffset = m_server.settledLogSize();
    const SftpUploadResult refused =
        upload(local(QStringLiteral("new.txt")), remote(QStringLiteral("target.txt")), false);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.message, QStringLiteral("Remote target already exists. Overwrite was not approved."));
    QCOMPARE(refused.error, QStringLiteral("Remote file exists: ") + remote(QStringLiteral("target.txt")));
    QVERIFY(refused.remoteExists);
    QVERIFY(!refused.remoteIsDirectory);
    QCOMPARE(refused.remoteSize, quint64(18));
    QCOMPARE(refused.remoteModified, QStringLiteral("2023-11-14T22:13:20"));
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("target.txt"))), QByteArray("old remote content"));
    QVERIFY(!m_server.authenticationLogLines(logOffset).isEmpty());

    const SftpUploadResult approved =
        upload(local(QStringLiteral("new.txt")), remote(QStringLiteral("target.txt")), true);
    QVERIFY2(approved.ok, qPrintable(approved.error));
    QVERIFY(approved.remoteExists);
    QCOMPARE(approved.remoteSize, quint64(18));
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("target.txt"))), QByteArray("new content"));

    // A folder is never overwritten, approved or not; a time of 0 reads "(unknown)".
    makeRemoteDir(QStringLiteral("folder"));
    const utimbuf epoch{ 0, 0 };
    QVERIFY(::utime(QFile::encodeName(remote(QStringLiteral("folder"))).constData(), &epoch) == 0);
    for (bool allow : { false, true }) {
        const SftpUploadResult folder = upload(local(QStringLiteral("new.txt")), remote(QStringLiteral("folder")), allow);
        QVERIFY(!folder.ok);
        QVERIFY(folder.remoteExists && folder.remoteIsDirectory);
        QCOMPARE(folder.message,
                 QStringLiteral("Remote target already exists and is a directory. Folder overwrite is not supported."));
        QCOMPARE(folder.remoteModified, QStringLiteral("(unknown)"));
    }
    QVERIFY(TestFiles::folderEntries(remote(QStringLiteral("folder"))).isEmpty());
}

void TestSftpOperations::uploadCancelKeepsPartialFile_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("remoteBytes");
    // Zero bytes remain, not the old content: with overwriting approved, the remote file is
    // already emptied when the start report is made.
    QTest::newRow("at start") << 1 << QStringLiteral("SFTP upload cancelled before data transfer.") << qint64(0);
    QTest::newRow("mid-transfer") << 3 << QStringLiteral("SFTP upload cancelled by user. A partial remote file may remain.")
                                  << qint64(2 * kServerWriteBytes);
}

void TestSftpOperations::uploadCancelKeepsPartialFile()
{
    QFETCH(int, stopAt);
    QFETCH(QString, message);
    QFETCH(qint64, remoteBytes);
    const QByteArray data = patternBytes(1024 * 1024, 11);
    QFile source(local(QStringLiteral("up.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(data);
    source.close();
    writeRemote(QStringLiteral("up.bin"), "old content that is truncated");

    ProgressRecorder progress;
    progress.stopAt = stopAt;
    const SftpUploadResult result =
        upload(local(QStringLiteral("up.bin")), remote(QStringLiteral("up.bin")), true, progress.callback());
    QVERIFY(!result.ok);
    QVERIFY(result.cancelled);
    QCOMPARE(result.message, message);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.bytesTransferred, quint64(remoteBytes));
    // The reader gives a missing file as empty: the file must still be there.
    QVERIFY(QFileInfo(remote(QStringLiteral("up.bin"))).isFile());
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("up.bin"))), data.left(int(remoteBytes)));
}

void TestSftpOperations::uploadFailures_data()
{
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error"); // empty: libssh's text, not compared
    QTest::addColumn<int>("sftpErrorCode");
    QTest::addColumn<bool>("connects");

    const QString beforeConnect = QStringLiteral("SFTP upload failed before connect.");
    QTest::newRow("empty local path") << QStringLiteral(" ") << QStringLiteral("<dir>/x") << beforeConnect
                                      << QStringLiteral("Local source path is empty.") << 0 << false;
    QTest::newRow("blank remote path") << QStringLiteral("<local>/file") << QStringLiteral("  ") << beforeConnect
                                       << QStringLiteral("Remote target path is empty.") << 0 << false;
    QTest::newRow("missing local file") << QStringLiteral("<local>/missing") << QStringLiteral("<dir>/x") << beforeConnect
                                        << QStringLiteral("Local source file does not exist: <local>/missing") << 0 << false;
    QTest::newRow("local link") << QStringLiteral("<local>/link") << QStringLiteral("<dir>/x") << beforeConnect
                                << QStringLiteral("Local source is a symbolic link; not following it: <local>/link")
                                << 0 << false;
    QTest::newRow("local folder") << QStringLiteral("<local>/folder") << QStringLiteral("<dir>/x")
                                  << QStringLiteral("Selected local path is not a regular file. Folder upload is not implemented yet.")
                                  << QStringLiteral("Choose one local file for this checkpoint.") << 0 << false;
    QTest::newRow("missing remote folder") << QStringLiteral("<local>/file") << QStringLiteral("<dir>/missing/x")
                                           << QStringLiteral("Could not open remote file for SFTP upload.") << QString()
                                           << 2 << true;
    QTest::newRow("remote folder without write permission")
        << QStringLiteral("<local>/file") << QStringLiteral("<dir>/locked/x")
        << QStringLiteral("Could not open remote file for SFTP upload.") << QString() << 3 << true;
}

void TestSftpOperations::uploadFailures()
{
    QFETCH(QString, localPath);
    QFETCH(QString, remotePath);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(int, sftpErrorCode);
    QFETCH(bool, connects);
    QFile file(local(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();
    QVERIFY(QDir(m_local->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::link(QStringLiteral("file"), local(QStringLiteral("link"))));
    QVERIFY(QDir(m_dir).mkdir(QStringLiteral("locked"))); // owned by root: the login user cannot write there
    for (QString *text : { &remotePath, &localPath, &error }) {
        text->replace(QLatin1String("<dir>"), m_dir);
        text->replace(QLatin1String("<local>"), m_local->path());
    }

    const qint64 logOffset = m_server.settledLogSize();
    ProgressRecorder progress;
    const SftpUploadResult result = upload(localPath, remotePath, false, progress.callback());
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.message, message);
    if (!error.isEmpty())
        QCOMPARE(result.error, error);
    QCOMPARE(result.sftpErrorCode, sftpErrorCode);
    QVERIFY(progress.calls.isEmpty());
    QCOMPARE(m_server.authenticationLogLines(logOffset).isEmpty(), !connects);
    QCOMPARE(TestFiles::folderEntries(m_dir), QStringList{ QStringLiteral("locked") });
}

void TestSftpOperations::blanksNameOtherFiles()
{
    // "x" and "x " are two files; each operation touches only the one it names.
    writeRemote(QStringLiteral("x"), "plain x");
    writeRemote(QStringLiteral("x "), "x with a blank");

    const SftpDownloadResult fetched = download(remote(QStringLiteral("x ")), local(QStringLiteral("copy")));
    QVERIFY2(fetched.ok, qPrintable(fetched.error));
    QCOMPARE(fetched.remotePath, remote(QStringLiteral("x ")));
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("copy"))), QByteArray("x with a blank"));

    // Local names too: "x " beside "x" is written and read, "x" stays as it was.
    QFile plainLocal(local(QStringLiteral("x")));
    QVERIFY(plainLocal.open(QIODevice::WriteOnly));
    plainLocal.write("local plain x");
    plainLocal.close();
    const SftpDownloadResult intoBlank = download(remote(QStringLiteral("x ")), local(QStringLiteral("x ")));
    QVERIFY2(intoBlank.ok, qPrintable(intoBlank.error));
    QCOMPARE(intoBlank.localPath, local(QStringLiteral("x ")));
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("x "))), QByteArray("x with a blank"));
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("x"))), QByteArray("local plain x"));
    const SftpUploadResult fromBlank = upload(local(QStringLiteral("x ")), remote(QStringLiteral("sent")), false);
    QVERIFY2(fromBlank.ok, qPrintable(fromBlank.error));
    QCOMPARE(fromBlank.localPath, local(QStringLiteral("x ")));
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("sent"))), QByteArray("x with a blank"));
    QVERIFY(QFile::remove(remote(QStringLiteral("sent"))));

    QFile source(local(QStringLiteral("source")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("uploaded");
    source.close();
    const SftpUploadResult refused = upload(local(QStringLiteral("source")), remote(QStringLiteral("x ")), false);
    QVERIFY(!refused.ok && refused.remoteExists);
    QCOMPARE(refused.remoteSize, quint64(14));
    const SftpUploadResult uploaded = upload(local(QStringLiteral("source")), remote(QStringLiteral("x ")), true);
    QVERIFY2(uploaded.ok, qPrintable(uploaded.error));
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("x "))), QByteArray("uploaded"));
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("x"))), QByteArray("plain x"));

    const SftpDeleteResult deleted = sftpDeleteRemotePath(m_server.host(), m_server.port(), SshTestServer::userName(),
                                                          0, m_server.password(), m_approved, remote(QStringLiteral("x ")));
    QVERIFY2(deleted.ok, qPrintable(deleted.error));
    QCOMPARE(deleted.path, remote(QStringLiteral("x ")));
    QCOMPARE(TestFiles::folderEntries(m_dir), QStringList{ QStringLiteral("x") });
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("x"))), QByteArray("plain x"));

    const SftpListingResult listed = list(m_dir + QLatin1Char(' '), m_approved);
    QVERIFY(!listed.ok);
}

void TestSftpOperations::remoteNamesCannotForgeLogLines()
{
    // A server chooses its file names; one with a line break must not add a line of its own.
    const QString forged = QStringLiteral("a\n2026-01-01 00:00:00.000 - ERROR - forged\r\tb");
    writeRemote(forged, "content");
    QFile source(local(QStringLiteral("file")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("uploaded");
    source.close();
    const QString host = m_server.host();
    const int port = m_server.port();
    const QString user = SshTestServer::userName();
    const QString password = m_server.password();
    // Other tests have already logged to the same file, so only the part after this position is
    // examined.
    const qint64 logStart = QFileInfo(DiagnosticLog::todayLogFilePath()).size();

    QVERIFY(list(m_dir, m_approved).ok);
    QVERIFY(sftpDownloadFile(host, port, user, 0, password, m_approved, remote(forged), local(QStringLiteral("copy")), {}).ok);
    // The added letter makes the path a missing one, so the name also passes through the messages
    // of a failed download.
    QVERIFY(!sftpDownloadFile(host, port, user, 0, password, m_approved, remote(forged + QLatin1Char('x')),
                              local(QStringLiteral("copy")), {}).ok);
    QVERIFY(sftpUploadFile(host, port, user, 0, password, m_approved, local(QStringLiteral("file")),
                           remote(forged + QStringLiteral(".up")), false, {}).ok);
    QVERIFY(sftpMakeDirectory(host, port, user, 0, password, m_approved, remote(forged + QStringLiteral(".dir"))).ok);
    QVERIFY(sftpDeleteRemotePath(host, port, user, 0, password, m_approved, remote(forged)).ok);
    // The file was deleted by the call before, so this one covers the failing path of the delete.
    QVERIFY(!sftpDeleteRemotePath(host, port, user, 0, password, m_approved, remote(forged)).ok);

    QFile log(DiagnosticLog::todayLogFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(logStart));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Guards against an empty or nearly empty slice, on which the loop below would pass without
    // having checked anything.
    QVERIFY(lines.size() >= 12);
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} - (INFO|WARN|ERROR) - "));
    // A line break taken over from the name would produce a piece without its own stamp, or one
    // followed by text from the middle of a name; the stray carriage return is looked for
    // separately.
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch() && !line.contains(QLatin1Char('\r')), qPrintable(line));
    // Each control character becomes one blank: the line break gives one, the carriage return and
    // tab together give two. The name stays readable on a single line.
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QStringLiteral("a 2026-01-01 00:00:00.000 - ERROR - forged  b")));
}

void TestSftpOperations::authentication_data()
{
    // An int and not a bool: a non-zero value selects key login, which is why one row passes 7 in
    // place of 1.
    QTest::addColumn<int>("usePrivateKey");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<int>("port"); // 0: the server's
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("authReturnCode");
    QTest::addColumn<bool>("reachesAuthentication");

    const QString listed = QStringLiteral("SFTP subsystem initialized and remote directory listed successfully.");
    // The secret is the text of the key itself and not a path. It is read from m_server, which
    // initTestCase has started by the time this table is built.
    QTest::newRow("ed25519 key text") << 1 << m_server.clientKeyText(SshTestServer::ClientKey::Ed25519) << 0 << listed
                                      << 0 << true;
    QTest::newRow("rsa key text") << 7 << m_server.clientKeyText(SshTestServer::ClientKey::Rsa) << 0 << listed << 0
                                  << true;
    const QString notLoaded = QStringLiteral("Could not load private key for SFTP directory listing.");
    // The code stays at -1 because the key cannot be loaded and no login is tried. The three
    // protected rows cover different file formats, each of which has to be recognized as unusable
    // without asking for a passphrase.
    QTest::newRow("passphrase-protected key")
        << 1 << m_server.clientKeyText(SshTestServer::ClientKey::Ed25519WithPassphrase) << 0 << notLoaded << -1 << false;
    QTest::newRow("passphrase-protected PEM key")
        << 1 << m_server.clientKeyText(SshTestServer::ClientKey::RsaPemWithPassphrase) << 0 << notLoaded << -1 << false;
    QTest::newRow("passphrase-protected PKCS#8 key")
        << 1 << m_server.clientKeyText(SshTestServer::ClientKey::RsaPkcs8WithPassphrase) << 0 << notLoaded << -1
        << false;
    QTest::newRow("not a key") << 1 << QStringLiteral("not a key") << 0 << notLoaded << -1 << false;
    // 1 is libssh's code for a denied login, so this row does reach the server's authentication.
    QTest::newRow("wrong password") << 0 << QStringLiteral("wrong") << 0
                                    << QStringLiteral("SFTP directory listing authentication denied by server.") << 1
                                    << true;
    // The number is outside the TCP range and must be rejected before a connection is opened, even
    // though the password is right.
    QTest::newRow("port above 65535") << 0 << m_server.password() << 70000
                                      << QStringLiteral("SFTP directory listing failed before connect.") << 0 << false;
}

void TestSftpOperations::authentication()
{
    QFETCH(int, usePrivateKey);
    QFETCH(QString, secret);
    QFETCH(int, port);
    QFETCH(QString, message);
    QFETCH(int, authReturnCode);
    QFETCH(bool, reachesAuthentication);

    const qint64 logOffset = m_server.settledLogSize();
    // Nothing may wait for a passphrase from standard input.
    UnansweredStandardInput input;
    QVERIFY(input.isValid());
    QElapsedTimer timer;
    timer.start();
    const SftpListingResult result = sftpListDirectory(m_server.host(), port ? port : m_server.port(),
                                                       SshTestServer::userName(), usePrivateKey, secret, m_approved,
                                                       m_dir);
    // A prompt for a passphrase would wait for an answer that never comes; failing within four
    // seconds shows that none was opened.
    if (message.startsWith(QLatin1String("Could not load private key")))
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, message.startsWith(QLatin1String("SFTP subsystem")));
    QCOMPARE(result.authReturnCode, authReturnCode);
    QCOMPARE(!m_server.authenticationLogLines(logOffset).isEmpty(), reachesAuthentication);
    // The only row with its own port is the one above the range, so the expected text can name
    // 70000 directly.
    if (port)
        QCOMPARE(result.error, QStringLiteral("Invalid SSH port 70000: the port must be between 1 and 65535."));

    // The delete variant words its messages with its own operation.
    if (message.contains(QLatin1String("authentication denied"))) {
        const SftpDeleteResult deleted = sftpDeleteRemotePath(m_server.host(), m_server.port(), SshTestServer::userName(),
                                                              0, secret, m_approved, remote(QStringLiteral("x")));
        QCOMPARE(deleted.message, QStringLiteral("SFTP delete authentication denied by server."));
        QCOMPARE(deleted.authReturnCode, 1);
    }
}

void TestSftpOperations::refusesWithoutTheApprovedKey_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("swapped"); // true: the server's key changed; false: no key was approved
    // Two cases for six operations give twelve rows, so no operation can skip the host key check
    // unnoticed.
    for (bool swapped : { true, false }) {
        for (const char *operation : { "auth test", "listing", "mkdir", "delete", "download", "upload" }) {
            const QString tag = QString::fromLatin1(operation) + (swapped ? " after key swap" : " without approval");
            QTest::newRow(qPrintable(tag)) << QString::fromLatin1(operation) << swapped;
        }
    }
}

void TestSftpOperations::refusesWithoutTheApprovedKey()
{
    QFETCH(QString, operation);
    QFETCH(bool, swapped);
    SshTestServer &server = swapped ? m_swappedServer : m_server;
    const ApprovedHostKey key = swapped ? m_swappedApproved : ApprovedHostKey();
    const QString host = server.host();
    const int port = server.port();
    const QString user = SshTestServer::userName();
    const QString password = server.password();
    QFile source(local(QStringLiteral("file")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("data");
    source.close();
    writeRemote(QStringLiteral("file"), "remote data");

    struct Outcome { bool ok; QString message, error; bool checked, verified; QString keyType; };
    std::function<Outcome()> run;
    auto take = [](const auto &r) { return Outcome{ r.ok, r.message, r.error, r.hostKeyChecked, r.hostKeyVerified, r.hostKeyType }; };
    if (operation == QLatin1String("auth test"))
        run = [&] { return take(testSshAuthentication(host, port, user, false, password, QString(), key)); };
    else if (operation == QLatin1String("listing"))
        run = [&] { return take(sftpListDirectory(host, port, user, 0, password, key, m_dir)); };
    else if (operation == QLatin1String("mkdir"))
        run = [&] { return take(sftpMakeDirectory(host, port, user, 0, password, key, remote(QStringLiteral("new")))); };
    else if (operation == QLatin1String("delete"))
        run = [&] { return take(sftpDeleteRemotePath(host, port, user, 0, password, key, remote(QStringLiteral("file")))); };
    else if (operation == QLatin1String("download"))
        run = [&] { return take(sftpDownloadFile(host, port, user, 0, password, key, remote(QStringLiteral("file")),
                                                 local(QStringLiteral("file")), {})); };
    else
        run = [&] { return take(sftpUploadFile(host, port, user, 0, password, key, local(QStringLiteral("file")),
                                               remote(QStringLiteral("file")), true, {})); };

    const qint64 logOffset = server.settledLogSize();
    const Outcome outcome = run();
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.message, operation == QLatin1String("auth test")
                                  ? QStringLiteral("SSH host key verification failed before authentication.")
                                  : QStringLiteral("SSH host key verification failed before SFTP authentication."));
    QVERIFY(!outcome.verified);
    QCOMPARE(outcome.checked, swapped);
    if (swapped) {
        QCOMPARE(outcome.keyType, QStringLiteral("ssh-ed25519"));
        const QString lead = operation == QLatin1String("auth test")
                                 ? QStringLiteral("The real authentication connection reported a different SSH host key")
                                 : QStringLiteral("The SFTP connection reported a different SSH host key");
        QVERIFY2(outcome.error.startsWith(lead), qPrintable(outcome.error));
        const QStringList lines = outcome.error.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.value(1), QStringLiteral("Expected host: %1:%2").arg(host).arg(port));
        QCOMPARE(lines.value(5), QStringLiteral("Current fingerprint: ")
                                     + server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519));
        QVERIFY(lines.value(3) != QStringLiteral("Expected fingerprint: ")
                                      + server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519));
    } else {
        QCOMPARE(outcome.error, QString::fromLatin1(kNoApprovedHostKeyText));
    }
    QVERIFY2(server.authenticationLogLines(logOffset).isEmpty(),
             qPrintable(server.authenticationLogLines(logOffset).join(QLatin1Char('\n'))));
    // Nothing changed on either side.
    QCOMPARE(TestFiles::folderEntries(m_dir), QStringList{ QStringLiteral("file") });
    QCOMPARE(TestFiles::readFile(remote(QStringLiteral("file"))), QByteArray("remote data"));
    QCOMPARE(TestFiles::readFile(local(QStringLiteral("file"))), QByteArray("data"));
}

void TestSftpOperations::refusedSessionChannel()
{
    // A server that allows no sessions refuses the SFTP channel after authentication.
    SshTestServer refusing;
    SshTestServer::Options options;
    options.extraConfigLines << QStringLiteral("MaxSessions 0");
    QString error;
    QVERIFY2(refusing.start(options, &error), qPrintable(error));
    const QString user = SshTestServer::userName();
    const ApprovedHostKey key = approveTestServerHostKey(refusing);
    QVERIFY(key.approved);

    const SftpListingResult listing = sftpListDirectory(refusing.host(), refusing.port(), user, 0,
                                                        refusing.password(), key, m_dir);
    QVERIFY(!listing.ok);
    QCOMPARE(listing.message, QStringLiteral("Could not allocate SFTP session."));
    QVERIFY(!listing.error.isEmpty());

    QFile source(local(QStringLiteral("file")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("data");
    source.close();
    const SftpUploadResult upload = sftpUploadFile(refusing.host(), refusing.port(), user, 0, refusing.password(), key,
                                                   local(QStringLiteral("file")), remote(QStringLiteral("file")), true, {});
    QVERIFY(!upload.ok);
    QCOMPARE(upload.message, QStringLiteral("Could not allocate SFTP session for upload."));
    QCOMPARE(upload.error, listing.error);
    QVERIFY(TestFiles::folderEntries(m_dir).isEmpty());
}

// Supplies main with a core application and no graphical part, so the test runs without a display.
// The include after it is needed because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestSftpOperations)
#include "tst_sftpoperations.moc"
