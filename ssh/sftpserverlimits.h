#pragma once

#include <QtGlobal>

#include <libssh/libssh.h>

// The server's own limits, as its "limits@openssh.com" extension reports them
// (0: the server states none).
struct SftpServerLimits
{
    quint64 maxPacketLength = 0;
    quint64 maxReadLength = 0;
    quint64 maxWriteLength = 0;
    quint64 maxOpenHandles = 0;
};

// Asks for the limits on a second SFTP channel of the connected session, so
// that libssh's own SFTP session never sees the exchange. False on any
// failure, a server that does not offer the extension, an unexpected reply or
// when timeoutMs passes first; the channel is closed again in every case.
bool querySftpServerLimits(ssh_session session, int timeoutMs, SftpServerLimits *limits);
