// SFTP throughput of Korvex against OpenSSH's sftp client on the same server
// and file, and the cost of one small SFTP operation.
//
// Usage: bench_sftp [size-MiB (256)] [rounds (5)]

#include "bench/benchstats.h"
#include "tests/support/sshtestfixtures.h"
#include "tests/support/sshtesthostkey.h"
#include "tests/support/sshtestserver.h"

#include "ssh/authtestresult.h"
#include "ssh/handshakeresult.h"
#include "ssh/sftpdownloadresult.h"
#include "ssh/sftpmkdirresult.h"
#include "ssh/sftpuploadresult.h"
#include "ssh/sshchannel.h"
#include "ssh/sshsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

bool writeRandomFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block.constData(), qMin<qint64>(block.size(), bytes - written)) < 0)
            return false;
    }
    return true;
}

// One OpenSSH sftp batch command, timed; -1 on failure.
double openSshSecondsOnce(const SshTestServer &server, const QString &command, const QString &workDir,
                          bool verbose)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments{ verbose ? QStringLiteral("-v") : QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"),
                                 QStringLiteral("-P"), QString::number(server.port()),
                                 QStringLiteral("-i"), server.clientKeyPath(SshTestServer::ClientKey::Ed25519),
                                 QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                                 QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                                 QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                                 QStringLiteral("-F"), QStringLiteral("/dev/null"),
                                 SshTestServer::userName() + QLatin1Char('@') + server.host() };
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("sftp"), arguments);
    if (!process.waitForStarted(10000))
        return -1;
    process.write(command.toUtf8() + '\n');
    process.closeWriteChannel();
    process.waitForFinished(600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "sftp %s failed: %s\n", qPrintable(command.section(QLatin1Char(' '), 0, 0)),
                     process.readAll().right(3000).constData());
        return -1;
    }
    return seconds;
}

// On failure, a second verbose run shows why, with the server's side of it.
double openSshSeconds(const SshTestServer &server, const QString &command, const QString &workDir)
{
    const double seconds = openSshSecondsOnce(server, command, workDir, false);
    if (seconds >= 0)
        return seconds;
    openSshSecondsOnce(server, command, workDir, true);
    std::fprintf(stderr, "server log:\n%s\n", qPrintable(server.logText().right(2000)));
    return -1;
}

// Milliseconds to open one session channel on a session authenticated by key;
// -1 on failure.
double channelOpenMs(const SshTestServer &server, const QString &keyText, bool quickAck)
{
    SshSession session;
    SshKeyPtr key;
    if (session.open(server.host(), server.port(), SshTestServer::userName()) != SshSession::OpenStatus::Connected
        || importPrivateKeyText(keyText, &key) != SSH_OK
        || ssh_userauth_publickey(session.handle(), SshTestServer::userName().toUtf8().constData(), key.get())
            != SSH_AUTH_SUCCESS)
        return -1;
    SshChannel channel(session.handle());
    QElapsedTimer timer;
    timer.start();
    const int rc = quickAck ? channel.openSession(10000) : ssh_channel_open_session(channel.get());
    const double ms = timer.nsecsElapsed() / 1e6;
    return rc == SSH_OK ? ms : -1;
}

bool sameContent(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 bytes = sizeMiB * 1024 * 1024;

    QString error;
    if (!SshTestServer::isAvailable(&error)) {
        std::fprintf(stderr, "server unavailable: %s\n", qPrintable(error));
        return 1;
    }
    SshTestServer server;
    if (!server.start({}, &error)) {
        std::fprintf(stderr, "server start failed: %s\n", qPrintable(error));
        return 1;
    }
    const ApprovedHostKey key = approveTestServerHostKey(server);
    const QString secret = server.clientKeyText(SshTestServer::ClientKey::Ed25519);

    QTemporaryDir local;
    const QString remoteDir = server.remoteScratchDir() + QStringLiteral("/bench");
    QDir().mkpath(remoteDir);
    if (!chownToLoginUser(remoteDir)) {
        std::fprintf(stderr, "cannot prepare the remote folder\n");
        return 1;
    }
    const QString remoteSource = remoteDir + QStringLiteral("/source.bin");
    const QString localSource = local.filePath(QStringLiteral("source.bin"));
    if (!writeRandomFile(remoteSource, bytes) || !QFile::copy(remoteSource, localSource)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    if (!chownToLoginUser(remoteSource))
        return 1;

    QList<double> korvexGet, korvexPut, openSshGet, openSshPut;
    const QString localTarget = local.filePath(QStringLiteral("download.bin"));
    const QString remoteTarget = remoteDir + QStringLiteral("/upload.bin");
    auto runKorvexGet = [&]() {
        QElapsedTimer timer;
        timer.start();
        const SftpDownloadResult down = sftpDownloadFile(server.host(), server.port(), SshTestServer::userName(), 1,
                                                         secret, key, remoteSource, localTarget, {});
        korvexGet << timer.nsecsElapsed() / 1e9;
        const bool ok = down.ok && sameContent(remoteSource, localTarget);
        if (!ok)
            std::fprintf(stderr, "download failed: %s %s\n", qPrintable(down.message), qPrintable(down.error));
        QFile::remove(localTarget);
        return ok;
    };
    auto runKorvexPut = [&]() {
        QElapsedTimer timer;
        timer.start();
        const SftpUploadResult up = sftpUploadFile(server.host(), server.port(), SshTestServer::userName(), 1, secret,
                                                   key, localSource, remoteTarget, true, {});
        korvexPut << timer.nsecsElapsed() / 1e9;
        const bool ok = up.ok && sameContent(localSource, remoteTarget);
        if (!ok)
            std::fprintf(stderr, "upload failed: %s %s\n", qPrintable(up.message), qPrintable(up.error));
        QFile::remove(remoteTarget);
        return ok;
    };
    auto runOpenSsh = [&]() {
        const double get = openSshSeconds(server, QStringLiteral("get %1 openssh-get.bin").arg(remoteSource), local.path());
        const double put = openSshSeconds(server, QStringLiteral("put source.bin %1").arg(remoteTarget), local.path());
        QFile::remove(local.filePath(QStringLiteral("openssh-get.bin")));
        QFile::remove(remoteTarget);
        if (get < 0 || put < 0)
            return false;
        openSshGet << get;
        openSshPut << put;
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so page-cache write-back hits both alike.
        const bool ok = round % 2 ? (runOpenSsh() && runKorvexGet() && runKorvexPut())
                                  : (runKorvexGet() && runKorvexPut() && runOpenSsh());
        if (!ok)
            return 1;
        std::printf("round %d: korvex get %.3f s put %.3f s, openssh get %.3f s put %.3f s\n", round + 1,
                    korvexGet.last(), korvexPut.last(), openSshGet.last(), openSshPut.last());
    }

    const double mib = double(sizeMiB);
    const double kGet = mib / median(korvexGet), kPut = mib / median(korvexPut);
    const double oGet = mib / median(openSshGet), oPut = mib / median(openSshPut);
    std::printf("download: korvex %.1f MiB/s, openssh %.1f MiB/s, ratio %.2f (target >= 1.40)\n", kGet, oGet, kGet / oGet);
    std::printf("upload:   korvex %.1f MiB/s, openssh %.1f MiB/s, ratio %.2f (target >= 0.85)\n", kPut, oPut, kPut / oPut);

    // One small operation: connect, verify the host key, authenticate, stat.
    QList<double> small;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        const SftpMkdirResult result = sftpMakeDirectory(server.host(), server.port(), SshTestServer::userName(), 0,
                                                         server.password(), key, remoteDir);
        small << timer.nsecsElapsed() / 1e6;
        if (!result.ok || !result.alreadyExists) {
            std::fprintf(stderr, "small operation failed: %s\n", qPrintable(result.message));
            return 1;
        }
    }
    std::printf("small operation by password (connect, verify, authenticate, stat): median %.1f ms (target <= 100)\n",
                median(small));

    // Where the time of a small operation goes.
    QList<double> connectOnly, passwordAuth, keyOperation;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer timer;
        timer.start();
        testSshHandshake(server.host(), server.port(), SshTestServer::userName());
        connectOnly << timer.nsecsElapsed() / 1e6;
        timer.restart();
        testSshAuthentication(server.host(), server.port(), SshTestServer::userName(), false, server.password(),
                              QString(), key);
        passwordAuth << timer.nsecsElapsed() / 1e6;
        timer.restart();
        sftpMakeDirectory(server.host(), server.port(), SshTestServer::userName(), 1, secret, key, remoteDir);
        keyOperation << timer.nsecsElapsed() / 1e6;
    }
    std::printf("small operation by key: median %.1f ms (target <= 50)\n", median(keyOperation));
    std::printf("  handshake only %.1f ms, password authentication test %.1f ms\n", median(connectOnly),
                median(passwordAuth));

    // The session channel open alone, as the operations and the shell open it
    // and as a plain blocking open does.
    QList<double> quickOpen, plainOpen;
    for (int i = 0; i < 15; ++i) {
        const double quick = channelOpenMs(server, secret, true);
        const double plain = channelOpenMs(server, secret, false);
        if (quick < 0 || plain < 0) {
            std::fprintf(stderr, "channel open failed\n");
            return 1;
        }
        quickOpen << quick;
        plainOpen << plain;
    }
    std::printf("channel open: %.1f ms (plain blocking open %.1f ms)\n", median(quickOpen), median(plainOpen));
    QDir(remoteDir).removeRecursively();
    return 0;
}
