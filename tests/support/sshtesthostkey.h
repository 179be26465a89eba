#pragma once

#include "ssh/approvedhostkey.h"
#include "sshtestserver.h"

// The host key the server presents now, approved as a preflight would
// approve it; approved stays false when the handshake fails.
ApprovedHostKey approveTestServerHostKey(const SshTestServer &server);
