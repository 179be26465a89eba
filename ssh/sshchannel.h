#pragma once

#include <libssh/libssh.h>

// Owns one libssh channel; the destructor frees it (libssh closes a channel
// that is still open).
class SshChannel
{
public:
    // Allocates a channel on the session; null (false) when libssh cannot.
    explicit SshChannel(ssh_session session);
    ~SshChannel() { reset(); }
    SshChannel(const SshChannel &) = delete;
    SshChannel &operator=(const SshChannel &) = delete;

    ssh_channel get() const { return m_channel; }
    explicit operator bool() const { return m_channel != nullptr; }
    // Hands the channel to a new owner (an SFTP session, for one).
    ssh_channel release();
    void reset();

    // Opens it as a session channel on a blocking session and returns
    // ssh_channel_open_session's result: SSH_OK, SSH_ERROR, or SSH_AGAIN when
    // timeoutMs passed first, as a blocking open does after the session's
    // time-out. The session is blocking again afterwards.
    int openSession(int timeoutMs);
    // openSession, then the sftp subsystem on the channel; true when both succeed.
    bool openSftpSubsystem(int timeoutMs);

private:
    ssh_channel m_channel = nullptr;
};
