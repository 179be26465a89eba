#pragma once

#include "config/appsettings.h"
#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QShowEvent;
class QThread;
class QWebChannel;
class QWebEngineView;
class SshShellWorker;
class TerminalBridge;

// The interactive terminal: the xterm.js page in a web view, driven through a
// TerminalBridge, with one SshShellWorker per shell session on its own thread.
class WebTerminalTab : public QWidget
{
    Q_OBJECT
public:
    WebTerminalTab(const SessionRecord &session, const QString &secret,
                   const ApprovedHostKey &approvedHostKey, QWidget *parent = nullptr);
    ~WebTerminalTab() override;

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

    // The page as it is loaded: the template with target and font filled in.
    QString buildTerminalHtml() const;
    // A double-quoted JSON string literal that may also stand inside a script element.
    static QString jsStringLiteral(const QString &text);
    QString targetText() const;

    // Last terminal size the page reported (0 before the first report).
    int terminalColumns() const { return columns; }
    int terminalRows() const { return rows; }

signals:
    void tabTitleChanged(QString title);
    void lifecycleStatusChanged(QString status);
    void trafficCountersChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startShell();
    void handleWorkerState(const QString &rawState);
    void handleWorkerFinished();
    void handleLoadFinished(bool ok);
    void handleTerminalResize(int newColumns, int newRows);
    void disconnectShell();
    void reconnectShell();
    void copySelection();
    void pasteClipboard();
    void clearTerminal();
    void resetTerminal();
    void focusTerminal();
    void setConnectionState(const QString &state, bool actionsEnabled, bool reconnectEnabled);
    void setTerminalInputEnabled(bool enabled);

    void handleInput(const QString &input);
    void handleTrafficUpdate(qlonglong received, qlonglong sent);
    void handleOutputForwarded(const QByteArray &bytes);
    void handleOutputAcknowledged(qint64 bytes);
    void runPageScript(const QString &script);
    void detachRunningThread();

    SessionRecord session;
    QString secret;
    ApprovedHostKey approvedHostKey;
    AppSettings settings;

    QLabel *stateLabel = nullptr;
    QWebEngineView *terminalView = nullptr;
    QWebChannel *webChannel = nullptr;
    TerminalBridge *bridge = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *pasteButton = nullptr;
    QPushButton *clearButton = nullptr;
    QPushButton *resetButton = nullptr;
    QPushButton *focusButton = nullptr;
    QPushButton *reconnectButton = nullptr;
    QPushButton *disconnectButton = nullptr;

    QThread *thread = nullptr;
    SshShellWorker *worker = nullptr;
    int columns = 0;
    int rows = 0;
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    bool shellStarted = false;
    bool running = false;
    bool disconnectRequested = false;
    // Set by the page's first ready call: from then on the shell owns the
    // state line, also when the load's end is reported after the ready call.
    bool pageReady = false;
    // Set when the tab's own load of the page has ended.
    bool pageLoaded = false;

    // Output handed to the page and not yet acknowledged, across shell
    // sessions; staleOutput is the part from earlier workers.
    qint64 pageBacklog = 0;
    qint64 staleOutput = 0;
};
