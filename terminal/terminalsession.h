#pragma once

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"

#include <QString>

class SshShellWorker;

// What both terminal tabs derive from their saved session.

// User name, "@", host, ":", port, untrimmed.
QString terminalTargetText(const SessionRecord &session);
// The session name trimmed, or the target text when that is empty.
QString terminalDisplayName(const SessionRecord &session);
// The worker of one shell session, not yet moved to its thread; it holds
// back the channel while the tab has not acknowledged its output.
SshShellWorker *createTerminalShellWorker(const SessionRecord &session, const QString &secret,
                                          const ApprovedHostKey &approvedHostKey);
