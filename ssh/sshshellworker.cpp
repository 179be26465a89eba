/*
 * Runs one interactive shell over SSH: start() connects, checks the host key, authenticates, opens
 * a channel with a PTY and then loops until a stop, a loss or the remote end. It occupies its
 * thread for the whole session, so other threads call the remaining methods directly; these leave
 * their data in mutex-guarded fields or atomics and write to an eventfd that ends the loop's wait.
 * Each full pass sends queued input, applies a resize, reads output and waits. Every way out of
 * start() emits finished exactly once, with no session left open.
 */
#include "ssh/sshshellworker.h"

#include "config/byteformat.h"
#include "config/diagnosticlog.h"
#include "ssh/sshchannel.h"
#include "ssh/sshsession.h"

#include <QDateTime>
#include <QMutexLocker>

#include <libssh/libssh.h>

#include <algorithm>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kReadBufferSize = 4096;
// Limits per pass and, below, per write call. If the channel takes each write in full, a paste of
// 100000 bytes goes out as 32768 + 32768 in the first pass, and the remaining 34464 bytes wait for
// the next one.
constexpr qsizetype kMaxWritePerPass = 65536;
constexpr qsizetype kMaxWriteCall = 32768;
constexpr int kPassWaitMs = 20;
const char kPtyTerminalType[] = "xterm-256color";

// The label is printed inside session="..." in the log, so quotes and line breaks are replaced to
// keep the field closed and the entry on one line: web "A" becomes web 'A'. A blank session label
// falls back to user@host.
QString trafficLabel(const QString &sessionLabel, const QString &username, const QString &host)
{
    QString label = sessionLabel.trimmed();
    if (label.isEmpty())
        label = QString(username + QLatin1Char('@') + host).trimmed();
    if (label.isEmpty())
        return QStringLiteral("unnamed");
    label.replace(QLatin1Char('"'), QLatin1Char('\''));
    label.replace(QLatin1Char('\r'), QLatin1Char(' '));
    label.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return label;
}

} // namespace

QString formatSessionDuration(qint64 milliseconds)
{
    // start() measures with the wall clock, which can be set back during a session; a negative
    // span then counts as zero. 90061000 ms gives 25 hours, 90061 % 3600 = 61 s and so 1 minute,
    // and 1 second: "25:01:01".
    const qint64 ms = std::max<qint64>(milliseconds, 0);
    const qint64 hours = ms / 3600000;
    const qint64 minutes = (ms / 1000 % 3600) / 60;
    const qint64 seconds = ms / 1000 % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

SshShellWorker::SshShellWorker(const QString &host, int port, const QString &username, int usePrivateKey,
                               const QString &secret, const ApprovedHostKey &approvedHostKey,
                               const QString &sessionLabel, QObject *parent)
    : QObject(parent)
    , host(host)
    , port(port)
    , username(username)
    , usePrivateKey(usePrivateKey)
    , secret(secret)
    , approvedHostKey(approvedHostKey)
    , sessionLabel(sessionLabel)
    , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

// The loop in start() polls and reads wakeFd, so start() must have returned before the worker is
// destroyed. Setting the flag here does not wait for that.
SshShellWorker::~SshShellWorker()
{
    stopRequested.store(true);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// The loop reads this plain bool without a lock, which is why it has to be set before the thread
// runs start().
void SshShellWorker::setFlowControlEnabled(bool enabled)
{
    flowControlEnabled = enabled;
}

void SshShellWorker::acknowledgeOutput(qint64 bytes)
{
    if (bytes <= 0)
        return;
    // Must mirror what start() added for the same bytes. The wake-up lets a paused loop resume
    // reading at once instead of after its time-out.
    unacknowledgedOutput.fetch_sub(bytes);
    wake();
}

void SshShellWorker::wake()
{
    if (wakeFd < 0)
        return;
    // An eventfd takes an eight-byte integer and adds it to its counter, so several wake-ups
    // before the next wait merge into one.
    const quint64 one = 1;
    // A full counter already means "wake up"; nothing to handle on failure.
    if (::write(wakeFd, &one, sizeof(one)) < 0) {
    }
}

// Raises a flag and returns without waiting. The blocking steps ahead of the loop do not look at
// the flag, so a stop during the connect takes effect once they are done.
void SshShellWorker::stop()
{
    stopRequested.store(true);
    wake();
}

void SshShellWorker::sendInput(const QString &input)
{
    if (input.isEmpty())
        return;
    const QByteArray bytes = input.toUtf8();
    if (bytes.isEmpty())
        return;
    {
        // The lock covers only the append, and start() likewise holds it only to swap or prepend,
        // so a slow network write does not make the caller wait.
        QMutexLocker locker(&inputMutex);
        pendingInput.append(bytes);
    }
    wake();
}

void SshShellWorker::resizePty(int columns, int rows)
{
    if (columns <= 0 || rows <= 0)
        return;
    {
        QMutexLocker locker(&resizeMutex);
        // Only the latest size is kept. Dragging a window through 90x30, 100x32 and 110x35 between
        // two passes leads to a single request for 110x35. Zero means that no resize is waiting.
        pendingColumns = columns;
        pendingRows = rows;
    }
    wake();
}

void SshShellWorker::start()
{
    const QString H = host;
    const QString P = QString::number(port);
    const QString M = usePrivateKey ? QStringLiteral("private-key") : QStringLiteral("password");
    const QByteArray userUtf8 = username.toUtf8();

    DiagnosticLog::info(QStringLiteral("SSH shell worker started: host=") + H + QStringLiteral(", port=") + P
                        + QStringLiteral(", user=") + username + QStringLiteral(", method=") + M);
    emit stateChanged(QStringLiteral("Starting SSH shell worker..."));

    SshSession session;
    QString openError;
    // An invalid port or a rejected option makes open() return before this callback runs, so no
    // connect is announced for it.
    const SshSession::OpenStatus status = session.open(host, port, username, &openError, nullptr, [&] {
        emit stateChanged(QStringLiteral("Connecting to SSH server..."));
        DiagnosticLog::info(QStringLiteral("SSH shell connect started: host=") + H + QStringLiteral(", port=") + P);
    });
    if (status == SshSession::OpenStatus::AllocationFailed) {
        DiagnosticLog::error(QStringLiteral("SSH shell worker failed before connect: ssh_new failed"));
        emit errorOccurred(QString::fromLatin1(kSshNewFailedText));
        emit finished();
        return;
    }
    if (status != SshSession::OpenStatus::Connected) {
        DiagnosticLog::error(QStringLiteral("SSH shell connect failed: host=") + H + QStringLiteral(", port=") + P
                             + QStringLiteral(", error=") + openError);
        emit errorOccurred(QStringLiteral("SSH connect failed: ") + openError);
        emit finished();
        return;
    }
    // Borrowed from session and dangling after session.close(), so it must not be used past that
    // call.
    ssh_session handle = session.handle();
    DiagnosticLog::info(QStringLiteral("SSH shell connect OK: host=") + H + QStringLiteral(", port=") + P);

    // Without an approved key the shell refuses to authenticate.
    if (approvedHostKey.approved)
        emit stateChanged(QStringLiteral("Verifying SSH host key before authentication..."));
    QString verifyError;
    // This has to stay ahead of authentication: a false result ends the session before the
    // password or a key signature is sent.
    if (!verifyShellHostKey(handle, approvedHostKey, &verifyError)) {
        DiagnosticLog::error(QStringLiteral("SSH shell host-key verification failed before auth: host=") + H
                             + QStringLiteral(", port=") + P + QStringLiteral(", error=") + verifyError);
        emit errorOccurred(verifyError);
        session.close();
        emit finished();
        return;
    }
    DiagnosticLog::info(QStringLiteral("SSH shell host-key verification OK: host=") + H + QStringLiteral(", port=") + P);

    emit stateChanged(QStringLiteral("Authenticating..."));
    DiagnosticLog::info(QStringLiteral("SSH shell authentication started: host=") + H + QStringLiteral(", port=") + P
                        + QStringLiteral(", method=") + M);
    int rc = SSH_AUTH_ERROR;
    // secret holds the private-key text when usePrivateKey is nonzero and the password otherwise.
    // The imported key is freed at the end of this block, after the server has answered.
    if (usePrivateKey) {
        SshKeyPtr key;
        const int importRc = importPrivateKeyText(secret, &key);
        if (importRc != SSH_OK || !key) {
            const QString E = session.errorText();
            DiagnosticLog::error(QStringLiteral("SSH shell private-key load failed: host=") + H + QStringLiteral(", port=") + P
                                 + QStringLiteral(", error=") + E);
            emit errorOccurred(QStringLiteral("Could not load private key: ") + E);
            session.close();
            emit finished();
            return;
        }
        rc = ssh_userauth_publickey(handle, userUtf8.constData(), key.get());
    } else {
        rc = ssh_userauth_password(handle, userUtf8.constData(), secret.toUtf8().constData());
    }
    // Partial success, where the server wants a further method, is treated as a failure too.
    if (rc != SSH_AUTH_SUCCESS) {
        const QString E = session.errorText();
        DiagnosticLog::warning(QStringLiteral("SSH shell authentication failed: host=") + H + QStringLiteral(", port=") + P
                               + QStringLiteral(", method=") + M + QStringLiteral(", rc=") + QString::number(rc)
                               + QStringLiteral(", error=") + E);
        emit errorOccurred(QStringLiteral("SSH authentication failed. libssh auth return code: ") + QString::number(rc)
                           + QStringLiteral(". Error: ") + E);
        session.close();
        emit finished();
        return;
    }
    DiagnosticLog::info(QStringLiteral("SSH shell authentication successful: host=") + H + QStringLiteral(", port=") + P);
    emit stateChanged(QStringLiteral("Authentication successful. Opening shell channel..."));

    SshChannel channel(handle);
    if (!channel) {
        DiagnosticLog::error(QStringLiteral("SSH shell channel allocation failed"));
        emit errorOccurred(QStringLiteral("ssh_channel_new() failed: could not allocate SSH channel."));
        session.close();
        emit finished();
        return;
    }
    // The time-out is passed in milliseconds: 10 * 1000 = 10000.
    if (channel.openSession(int(kSshTimeoutSeconds * 1000)) != SSH_OK) {
        const QString E = session.errorText();
        DiagnosticLog::error(QStringLiteral("SSH shell channel open failed: ") + E);
        emit errorOccurred(QStringLiteral("Could not open SSH channel: ") + E);
        channel.reset();
        session.close();
        emit finished();
        return;
    }

    int currentColumns = 0;
    int currentRows = 0;
    {
        QMutexLocker locker(&resizeMutex);
        if (pendingColumns >= 1 && pendingRows >= 1) {
            currentColumns = pendingColumns;
            currentRows = pendingRows;
            pendingColumns = 0;
            pendingRows = 0;
        }
    }
    int ptyRc;
    if (currentColumns >= 1) {
        ptyRc = ssh_channel_request_pty_size(channel.get(), kPtyTerminalType, currentColumns, currentRows);
    } else {
        ptyRc = ssh_channel_request_pty(channel.get());
        // The default request asks for 80x24, so that size is recorded as current and a later
        // resize to 80x24 is skipped as no change.
        currentColumns = 80;
        currentRows = 24;
    }
    // The error text is read before session.close(), and the channel is released before the
    // session that it belongs to.
    const auto failOpenChannel = [&](const QString &text) {
        emit errorOccurred(text + session.errorText());
        ssh_channel_close(channel.get());
        channel.reset();
        session.close();
        emit finished();
    };
    if (ptyRc != SSH_OK) {
        failOpenChannel(QStringLiteral("Could not request PTY: "));
        return;
    }
    if (ssh_channel_request_shell(channel.get()) != SSH_OK) {
        failOpenChannel(QStringLiteral("Could not request remote shell: "));
        return;
    }

    // The setup steps relied on blocking calls. From here a full send window must return control
    // to the loop, otherwise reads, resizes and a stop would wait behind a stuck write.
    ssh_set_blocking(handle, 0);
    DiagnosticLog::info(QStringLiteral("SSH shell channel open: host=") + H + QStringLiteral(", port=") + P);
    emit stateChanged(QStringLiteral("Connected. SSH shell channel is open."));
    const QByteArray openNotice("\n[Korvex] SSH shell channel is open.\n\n");
    // The notice uses the same signal as server output and is acknowledged like it, so its 38
    // bytes have to be counted; otherwise the counter would end up 38 too low.
    if (flowControlEnabled)
        unacknowledgedOutput.fetch_add(openNotice.size());
    emit outputReceived(openNotice);

    const QString label = trafficLabel(sessionLabel, username, host);
    const QDateTime startTime = QDateTime::currentDateTime();
    DiagnosticLog::info(QStringLiteral("Traffic monitor started: session=\"") + label + QLatin1Char('"'));
    qlonglong received = 0;
    qlonglong sent = 0;
    emit trafficUpdated(received, sent);

    bool lost = false;
    bool remoteClosed = false;
    char buffer[kReadBufferSize];
    const int socketFd = ssh_get_fd(handle);
    while (!stopRequested.load()) {
        if (!ssh_is_connected(handle)) {
            DiagnosticLog::warning(QStringLiteral("SSH shell transport disconnected: host=") + H + QStringLiteral(", port=") + P);
            emit errorOccurred(QStringLiteral("SSH transport disconnected. The remote host may have closed the connection or rebooted."));
            lost = true;
            break;
        }

        // Input, at most 64 KiB per pass so output keeps flowing during a large paste.
        QByteArray input;
        {
            QMutexLocker locker(&inputMutex);
            input.swap(pendingInput);
        }
        bool inputLeft = false;
        bool writeBlocked = false;
        if (!input.isEmpty()) {
            qsizetype offset = 0;
            bool writeFailed = false;
            while (offset < kMaxWritePerPass && !stopRequested.load()) {
                const qsizetype length = std::min({ input.size() - offset, kMaxWritePerPass - offset, kMaxWriteCall });
                const int written = ssh_channel_write(channel.get(), input.constData() + offset, uint32_t(length));
                if (written > 0) {
                    sent += written;
                    emit trafficUpdated(received, sent);
                    offset += written;
                    if (offset >= input.size())
                        break;
                } else if (written == 0 || written == SSH_AGAIN) {
                    // libssh accepted nothing, so trying again at once would spin. The rest is
                    // kept and retried after the wait.
                    writeBlocked = true;
                    break;
                } else {
                    const QString E = session.errorText();
                    DiagnosticLog::error(QStringLiteral("SSH shell write failed: ") + E);
                    emit errorOccurred(QStringLiteral("Could not write to SSH channel. Connection may be closed: ") + E);
                    writeFailed = true;
                    break;
                }
            }
            if (offset < input.size()) {
                inputLeft = true;
                QMutexLocker locker(&inputMutex);
                // sendInput may have appended newer text meanwhile, so the remainder goes in front
                // to keep the bytes in the order they were typed.
                pendingInput.prepend(input.constData() + offset, input.size() - offset);
            }
            if (writeFailed) {
                lost = true;
                break;
            }
        }

        int columns = 0;
        int rows = 0;
        {
            QMutexLocker locker(&resizeMutex);
            if (pendingColumns >= 1 && pendingRows >= 1) {
                columns = pendingColumns;
                rows = pendingRows;
                pendingColumns = 0;
                pendingRows = 0;
            }
        }
        if (columns >= 1 && (columns != currentColumns || rows != currentRows)) {
            if (ssh_channel_change_pty_size(channel.get(), columns, rows) == SSH_OK) {
                currentColumns = columns;
                currentRows = rows;
            } else {
                emit errorOccurred(QStringLiteral("Could not resize SSH PTY: ") + session.errorText());
            }
        }

        // Output. With flow control the reads pause while the terminal is too far behind;
        // the server is then held back by the SSH window.
        const auto overWindow = [this] {
            // The counter must exceed 2097152 to pause. At exactly 2097152 another read of up to
            // 4096 bytes is still allowed, which brings it to 2101248 at the highest.
            return flowControlEnabled && unacknowledgedOutput.load() > kFlowControlWindow;
        };
        const bool paused = overWindow();
        bool readAny = false;
        // A paused pass, or a read cut short by the window, leaves this false. That also postpones
        // stderr when the cut came while reading stdout.
        bool drained = !paused;
        if (!paused) {
            // Stream 0 is stdout and stream 1 is stderr; both leave through the same signal,
            // stdout first.
            for (int stream = 0; stream < 2 && !lost && drained; ++stream) {
                int n;
                while ((n = ssh_channel_read_nonblocking(channel.get(), buffer, sizeof(buffer), stream)) > 0) {
                    received += n;
                    emit trafficUpdated(received, sent);
                    if (flowControlEnabled)
                        unacknowledgedOutput.fetch_add(n);
                    emit outputReceived(QByteArray(buffer, n));
                    readAny = true;
                    if (overWindow()) {
                        drained = false;
                        break;
                    }
                }
                // Zero, SSH_AGAIN and end of file also end the inner loop but are not a loss; only
                // SSH_ERROR is. After a window break n is positive and cannot match.
                if (n == SSH_ERROR) {
                    emit errorOccurred((stream == 0 ? QStringLiteral("Could not read from SSH channel. Connection may be closed: ")
                                                    : QStringLiteral("Could not read stderr from SSH channel. Connection may be closed: "))
                                       + session.errorText());
                    lost = true;
                }
            }
            if (lost)
                break;
        }

        // Only after a full drain: data still buffered must not be dropped by an early end.
        if (drained && (ssh_channel_is_closed(channel.get()) || ssh_channel_is_eof(channel.get()))) {
            DiagnosticLog::info(QStringLiteral("Remote shell channel closed: host=") + H + QStringLiteral(", port=") + P);
            emit stateChanged(QStringLiteral("Remote shell channel closed."));
            remoteClosed = true;
            break;
        }

        if (stopRequested.load())
            break;
        // Wait for the socket or a wake-up; no wait when this pass left work behind.
        const int timeout = (readAny || (inputLeft && !writeBlocked)) ? 0 : kPassWaitMs;
        pollfd fds[2] = { { wakeFd, POLLIN, 0 }, { socketFd, POLLIN, 0 } };
        // While paused the socket is left out: its unread data would make poll return immediately
        // and turn the wait into a busy loop. An acknowledgement ends the pause through wakeFd. If
        // wakeFd is negative, poll ignores it, and new requests are picked up after at most 20 ms.
        const nfds_t count = (paused || socketFd < 0) ? 1 : 2;
        ::poll(fds, count, timeout);
        if (fds[0].revents & POLLIN) {
            // One read resets the eventfd counter to zero, however many wake-ups had added up.
            // Without it every later poll would return at once.
            quint64 value;
            if (::read(wakeFd, &value, sizeof(value)) < 0) {
            }
        }
    }

    // A requested stop takes precedence, even if the connection was lost in the same pass.
    if (stopRequested.load())
        emit stateChanged(QStringLiteral("Disconnecting SSH shell..."));
    else if (lost)
        emit stateChanged(QStringLiteral("SSH connection lost. Cleaning up shell session..."));
    else if (remoteClosed)
        emit stateChanged(QStringLiteral("Remote shell closed. Cleaning up shell session..."));

    // The farewell is best effort: after a loss these calls can fail, and their results are
    // ignored. The channel goes first because ssh_free would release it along with the session.
    ssh_channel_send_eof(channel.get());
    ssh_channel_close(channel.get());
    channel.reset();
    session.close();

    const QString duration = formatSessionDuration(startTime.msecsTo(QDateTime::currentDateTime()));
    DiagnosticLog::info(QStringLiteral("Session traffic summary: session=\"") + label + QStringLiteral("\", duration=") + duration
                        + QStringLiteral(", received=") + formatByteSize(received) + QStringLiteral(", sent=")
                        + formatByteSize(sent));
    DiagnosticLog::info(QStringLiteral("Traffic monitor stopped: session=\"") + label + QStringLiteral("\", received=")
                        + formatByteSize(received) + QStringLiteral(", sent=") + formatByteSize(sent));
    DiagnosticLog::info(QStringLiteral("SSH shell disconnected: host=") + H + QStringLiteral(", port=") + P);
    emit stateChanged(QStringLiteral("Disconnected."));
    emit finished();
}
