#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The one object the terminal page reaches through its web channel, registered
// as "terminalBridge". Page calls arrive as the slots and leave as signals for
// the tab; the tab's output, status and error lines go to the page as signals.
class TerminalBridge : public QObject
{
    Q_OBJECT
public:
    explicit TerminalBridge(QObject *parent = nullptr);

    // Shell output as standard Base64 (the channel carries text only).
    void sendOutputBytes(const QByteArray &bytes);
    void sendError(const QString &error);
    void sendStatus(const QString &status);

signals:
    void inputReceived(QString input);
    void pasteRequested();
    void ready();
    void resizeRequested(int columns, int rows);
    void outputBytesReceived(QString base64Output);
    void statusChanged(QString status);
    void errorReceived(QString error);
    // Back-pressure: output bytes the page's renderer has finished processing.
    void outputAcknowledged(qint64 bytes);

public slots:
    void sendInput(QString input);
    void requestPaste();
    void terminalReady();
    void terminalResized(int columns, int rows);
    // Called by the page after its renderer processed output; non-positive
    // counts are dropped.
    void acknowledgeOutput(double bytes);
};
