#pragma once

#include "ssh/approvedhostkey.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// One interactive SSH shell session, from connect to disconnect, on a thread
// of its own: move it to a QThread and connect the thread's started signal to
// start(). The GUI thread talks to it only through sendInput, resizePty, stop
// and acknowledgeOutput; it answers only through its signals.
class SshShellWorker : public QObject
{
    Q_OBJECT

public:
    SshShellWorker(const QString &host, int port, const QString &username, int usePrivateKey,
                   const QString &secret, const ApprovedHostKey &approvedHostKey,
                   const QString &sessionLabel, QObject *parent = nullptr);
    ~SshShellWorker() override;

    // Call before start. With flow control on, the worker stops reading the
    // channel while more than kFlowControlWindow bytes of emitted output are
    // not yet acknowledged, so the server is held back by the SSH window.
    void setFlowControlEnabled(bool enabled);
    // Output bytes the terminal has processed. Safe from any thread.
    void acknowledgeOutput(qint64 bytes);

    static constexpr qint64 kFlowControlWindow = 2 * 1024 * 1024;

signals:
    void outputReceived(QByteArray output);
    void stateChanged(QString state);
    void errorOccurred(QString error);
    void trafficUpdated(qlonglong receivedBytes, qlonglong sentBytes);
    void finished();

public slots:
    void start();
    void stop();
    void sendInput(const QString &input);
    void resizePty(int columns, int rows);

private:
    void wake();

    QString host;
    int port;
    QString username;
    int usePrivateKey;
    QString secret;
    ApprovedHostKey approvedHostKey;
    QString sessionLabel;
    QMutex inputMutex;
    QByteArray pendingInput;
    QMutex resizeMutex;
    int pendingColumns = 0;
    int pendingRows = 0;
    std::atomic<bool> stopRequested{ false };

    // Wakes the loop's wait when input, a resize, a stop or an acknowledgement arrives.
    int wakeFd = -1;
    bool flowControlEnabled = false;
    std::atomic<qint64> unacknowledgedOutput{ 0 };
};

// "HH:MM:SS" with at least two digits each; hours are not wrapped at 24.
QString formatSessionDuration(qint64 milliseconds);
