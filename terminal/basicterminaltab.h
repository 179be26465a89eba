#pragma once

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringDecoder>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QThread;
class SshShellWorker;

// Removes operating-system commands, control sequences and two-character
// escapes; carriage returns stay.
QString stripAnsiSequences(const QString &text);

// The fallback shell: a plain-text view of a remote shell with a line input.
class BasicTerminalTab : public QWidget
{
    Q_OBJECT
public:
    BasicTerminalTab(const SessionRecord &session, const QString &secret,
                     const ApprovedHostKey &approvedHostKey, QWidget *parent = nullptr);
    ~BasicTerminalTab() override;

    QString displayName() const;
    QString trafficSourceLabel() const;
    bool isConnected() const;
    void requestDisconnect();
    qint64 receivedBytes() const;
    qint64 sentBytes() const;
    // Lets go of the shell's thread, waiting for it until deadline; one still
    // running then ends and deletes itself on its own. Ask the shell to stop
    // first. The tab has no worker afterwards.
    void releaseShell(QDeadlineTimer deadline);

    void handleOutputBytes(const QByteArray &bytes);

signals:
    void tabTitleChanged(QString title);
    void lifecycleStatusChanged(QString status);
    void trafficCountersChanged();

public slots:
    void sendCurrentInput();
    void sendInterrupt();
    void clearOutput();
    void appendOutput(QString output);
    void updateState(QString state);
    void showWorkerError(QString error);
    void handleWorkerFinished();
    void disconnectShell();

private:
    QString targetText() const;
    void handleTrafficUpdate(qlonglong received, qlonglong sent);

    SessionRecord session;
    QString secret;
    ApprovedHostKey approvedHostKey;
    QLabel *statusLabel = nullptr;
    QPlainTextEdit *outputView = nullptr;
    QLineEdit *inputEdit = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *interruptButton = nullptr;
    QPushButton *clearButton = nullptr;
    QPushButton *disconnectButton = nullptr;
    QThread *thread = nullptr;
    SshShellWorker *worker = nullptr;
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    QStringDecoder decoder { QStringDecoder::Utf8 };
    bool running = false;
    bool disconnectRequested = false;
};
