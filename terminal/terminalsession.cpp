/*
 * Turns a saved session into the texts and the shell worker that a terminal tab needs.
 */
#include "terminal/terminalsession.h"

#include "ssh/sshshellworker.h"

QString terminalTargetText(const SessionRecord &session)
{
    return session.username + QLatin1Char('@') + session.host + QLatin1Char(':') + QString::number(session.port);
}

QString terminalDisplayName(const SessionRecord &session)
{
    const QString name = session.name.trimmed();
    return name.isEmpty() ? terminalTargetText(session) : name;
}

SshShellWorker *createTerminalShellWorker(const SessionRecord &session, const QString &secret,
                                          const ApprovedHostKey &approvedHostKey)
{
    // Private-key sessions pass 1, every other type 0. No parent is passed, as a parented object
    // could not be moved to another thread; the caller sees to the deletion.
    auto *worker = new SshShellWorker(session.host, session.port, session.username,
                                      session.authType == AuthType::PrivateKey ? 1 : 0, secret, approvedHostKey,
                                      terminalDisplayName(session));
    worker->setFlowControlEnabled(true);
    return worker;
}
