/*
 * Turns calls from the terminal page into signals for the tab, and the tab's output, errors and
 * status into signals for the page. It keeps no state and queues nothing, so a signal emitted
 * while no receiver is connected is lost.
 */
#include "terminal/terminalbridge.h"

TerminalBridge::TerminalBridge(QObject *parent)
    : QObject(parent)
{
}

void TerminalBridge::sendOutputBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    emit outputBytesReceived(QString::fromLatin1(bytes.toBase64()));
}

void TerminalBridge::sendError(const QString &error)
{
    emit errorReceived(error);
}

void TerminalBridge::sendStatus(const QString &status)
{
    emit statusChanged(status);
}

void TerminalBridge::sendInput(QString input)
{
    emit inputReceived(input);
}

void TerminalBridge::requestPaste()
{
    emit pasteRequested();
}

void TerminalBridge::terminalReady()
{
    emit ready();
}

void TerminalBridge::terminalResized(int columns, int rows)
{
    emit resizeRequested(columns, rows);
}

void TerminalBridge::acknowledgeOutput(double bytes)
{
    // The page sends a JavaScript number; anything that is not a positive
    // count of bytes is ignored.
    if (!(bytes >= 1.0) || bytes > 9.0e15)
        return;
    // The bounds above also turn away NaN and keep this cast in range; a fraction is cut, so 1.9
    // becomes 1.
    emit outputAcknowledged(static_cast<qint64>(bytes));
}
