#include "ssh/sshchannel.h"

#include <QDeadlineTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

SshChannel::SshChannel(ssh_session session)
    : m_channel(session ? ssh_channel_new(session) : nullptr)
{
}

ssh_channel SshChannel::release()
{
    ssh_channel channel = m_channel;
    m_channel = nullptr;
    return channel;
}

void SshChannel::reset()
{
    if (m_channel)
        ssh_channel_free(m_channel);
    m_channel = nullptr;
}

int SshChannel::openSession(int timeoutMs)
{
    if (!m_channel)
        return SSH_ERROR;
#ifdef TCP_QUICKACK
    // The server holds its open confirmation until its previous small packet
    // is acknowledged (Nagle), and a delayed ACK holds that for ~40 ms. Quick
    // ACKs help only when switched on after the open request has gone out,
    // hence the non-blocking request and the wait here.
    ssh_session session = ssh_channel_get_session(m_channel);
    const int wasBlocking = ssh_is_blocking(session);
    ssh_set_blocking(session, 0);
    int rc = ssh_channel_open_session(m_channel);
    if (rc == SSH_AGAIN) {
        const socket_t fd = ssh_get_fd(session);
        const int on = 1;
        // Only a speed-up: the open works the same without it.
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
        const QDeadlineTimer deadline(timeoutMs);
        while (rc == SSH_AGAIN && !deadline.hasExpired()) {
            short events = POLLIN;
            if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
                events |= POLLOUT;
            pollfd descriptor{ fd, events, 0 };
            ::poll(&descriptor, 1, int(deadline.remainingTime()));
            rc = ssh_channel_open_session(m_channel);
        }
    }
    ssh_set_blocking(session, wasBlocking);
    return rc;
#else
    Q_UNUSED(timeoutMs);
    return ssh_channel_open_session(m_channel);
#endif
}

bool SshChannel::openSftpSubsystem(int timeoutMs)
{
    return m_channel && openSession(timeoutMs) == SSH_OK
        && ssh_channel_request_subsystem(m_channel, "sftp") == SSH_OK;
}
