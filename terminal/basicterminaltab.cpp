/*
 * Shows one SSH shell as a plain text view with a separate input line. The constructor builds the
 * widgets, moves the worker to its own thread and starts it; the worker's signals come back to the
 * GUI thread, where output is decoded, stripped of escape sequences and appended. Input and stop
 * requests go the other way as direct calls, since the worker's thread is busy inside start() and
 * would not serve queued ones. running ends with the worker's finished signal, while the worker
 * pointer can stay set until the thread has ended.
 */
#include "terminal/basicterminaltab.h"

#include "ssh/sshshellworker.h"
#include "terminal/shellthreadrelease.h"
#include "terminal/terminalsession.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

QString stripAnsiSequences(const QString &text)
{
    // The order matters: the two-character pattern also matches ESC ], so running it first would
    // cut only those two characters and leave the window title in the text. A title sequence
    // closed by BEL goes in the first pass; ESC [31m and ESC [0m around a word go in the second,
    // leaving the word.
    static const QRegularExpression operatingSystemCommand(QStringLiteral("\\x1b\\][^\\x07]*(?:\\x07|\\x1b\\\\)"));
    static const QRegularExpression controlSequence(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]"));
    static const QRegularExpression twoCharacterEscape(QStringLiteral("\\x1b[@-Z\\\\-_]"));
    QString result = text;
    result.remove(operatingSystemCommand);
    result.remove(controlSequence);
    result.remove(twoCharacterEscape);
    return result;
}

BasicTerminalTab::BasicTerminalTab(const SessionRecord &session, const QString &secret,
                                   const ApprovedHostKey &approvedHostKey, QWidget *parent)
    : QWidget(parent)
    , session(session)
    , secret(secret)
    , approvedHostKey(approvedHostKey)
{
    auto *layout = new QVBoxLayout(this);
    statusLabel = new QLabel(this);
    // State and error texts are shown here and can carry text from outside, so the label must not
    // interpret them as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setText(QStringLiteral("Starting basic SSH shell for ") + targetText());
    layout->addWidget(statusLabel);

    outputView = new QPlainTextEdit(this);
    outputView->setReadOnly(true);
    outputView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    outputView->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(outputView, 1);

    auto *row = new QHBoxLayout;
    inputEdit = new QLineEdit(this);
    inputEdit->setPlaceholderText(QStringLiteral(
        "Temporary input: type a command and press Enter. Real in-terminal typing comes with xterm.js."));
    row->addWidget(inputEdit, 1);
    sendButton = new QPushButton(QStringLiteral("Send"), this);
    interruptButton = new QPushButton(QStringLiteral("Interrupt"), this);
    interruptButton->setToolTip(QStringLiteral("Send Ctrl+C / interrupt to the remote shell."));
    clearButton = new QPushButton(QStringLiteral("Clear"), this);
    clearButton->setToolTip(QStringLiteral("Clear local output view only. This does not run the remote clear command."));
    disconnectButton = new QPushButton(QStringLiteral("Disconnect"), this);
    row->addWidget(sendButton);
    row->addWidget(interruptButton);
    row->addWidget(clearButton);
    row->addWidget(disconnectButton);
    layout->addLayout(row);

    connect(inputEdit, &QLineEdit::returnPressed, this, &BasicTerminalTab::sendCurrentInput);
    connect(sendButton, &QPushButton::clicked, this, &BasicTerminalTab::sendCurrentInput);
    connect(interruptButton, &QPushButton::clicked, this, &BasicTerminalTab::sendInterrupt);
    connect(clearButton, &QPushButton::clicked, this, &BasicTerminalTab::clearOutput);
    connect(disconnectButton, &QPushButton::clicked, this, &BasicTerminalTab::disconnectShell);

    thread = new QThread(this);
    worker = createTerminalShellWorker(session, secret, approvedHostKey);
    bytesReceived = 0;
    bytesSent = 0;
    running = true;
    disconnectRequested = false;

    // moveToThread refuses an object that has a parent, so the worker must come without one. The
    // move makes started run start() on the new thread, while signals to the tab are queued to the
    // GUI thread.
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &SshShellWorker::start);
    connect(worker, &SshShellWorker::outputReceived, this, &BasicTerminalTab::handleOutputBytes);
    connect(worker, &SshShellWorker::trafficUpdated, this, &BasicTerminalTab::handleTrafficUpdate);
    connect(worker, &SshShellWorker::stateChanged, this, &BasicTerminalTab::updateState);
    connect(worker, &SshShellWorker::errorOccurred, this, &BasicTerminalTab::showWorkerError);
    connect(worker, &SshShellWorker::finished, this, &BasicTerminalTab::handleWorkerFinished);
    connect(worker, &SshShellWorker::finished, thread, &QThread::quit);
    // The worker is deleted on the GUI thread once its thread has ended, so
    // the tab never holds a pointer to a worker that is gone.
    connect(thread, &QThread::finished, this, [this]() {
        delete worker;
        worker = nullptr;
    });

    outputView->appendPlainText(QStringLiteral("Korvex basic shell channel test\n"));
    outputView->appendPlainText(QStringLiteral("Session: ") + session.name);
    outputView->appendPlainText(QStringLiteral("Target: ") + targetText());
    outputView->appendPlainText(QStringLiteral("\nThis is an early channel milestone."));
    outputView->appendPlainText(QStringLiteral(
        "It is not xterm.js yet, so full-screen programs like htop/nano/vim are not expected to behave correctly."));
    outputView->appendPlainText(QStringLiteral(
        "Common ANSI escape sequences are hidden in this temporary view to keep the output readable.\n"));

    thread->start();
    QTimer::singleShot(0, this, [this]() { inputEdit->setFocus(); });
}

BasicTerminalTab::~BasicTerminalTab()
{
    // The stop has to be raised before the wait in releaseShell, or the worker's loop would have
    // no reason to end. The widgets still exist here, so the disconnect notice can be written to
    // them.
    disconnectShell();
    releaseShell(QDeadlineTimer(kShellReleaseWaitMs));
}

void BasicTerminalTab::releaseShell(QDeadlineTimer deadline)
{
    releaseShellThread(this, thread, worker, deadline);
    thread = nullptr;
    worker = nullptr;
}

QString BasicTerminalTab::targetText() const
{
    return terminalTargetText(session);
}

QString BasicTerminalTab::displayName() const
{
    return terminalDisplayName(session);
}

QString BasicTerminalTab::trafficSourceLabel() const
{
    return displayName();
}

bool BasicTerminalTab::isConnected() const
{
    // True from construction until the worker reports finished, so it also covers the time spent
    // connecting and authenticating.
    return running && worker;
}

void BasicTerminalTab::requestDisconnect()
{
    disconnectShell();
}

qint64 BasicTerminalTab::receivedBytes() const
{
    return bytesReceived;
}

qint64 BasicTerminalTab::sentBytes() const
{
    return bytesSent;
}

void BasicTerminalTab::handleOutputBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The acknowledgement that follows counts the raw bytes, as the worker did when it emitted
    // them; the decoded text can be shorter, for example one character for three UTF-8 bytes.
    appendOutput(decoder.decode(bytes));
    // Appending is all the processing this view does: the bytes are done.
    if (worker)
        worker->acknowledgeOutput(bytes.size());
}

void BasicTerminalTab::handleTrafficUpdate(qlonglong received, qlonglong sent)
{
    bytesReceived = received;
    bytesSent = sent;
    emit trafficCountersChanged();
}

void BasicTerminalTab::sendCurrentInput()
{
    if (!running || !worker)
        return;
    const QString text = inputEdit->text();
    // Enter on an empty line still sends a newline, as it would in a terminal. "ls" goes out as
    // "ls" plus a newline.
    if (text.isEmpty()) {
        worker->sendInput(QStringLiteral("\n"));
    } else {
        worker->sendInput(text + QLatin1Char('\n'));
        inputEdit->clear();
    }
    inputEdit->setFocus();
}

void BasicTerminalTab::sendInterrupt()
{
    if (!running)
        return;
    if (worker) {
        // 0x03 is the Ctrl+C character. It joins the same queue as typed text, so input still
        // waiting is sent first.
        worker->sendInput(QString(QChar(0x03)));
        appendOutput(QStringLiteral("\n[Korvex] Sent Ctrl+C to remote shell.\n"));
        inputEdit->setFocus();
    }
}

void BasicTerminalTab::clearOutput()
{
    outputView->clear();
    inputEdit->setFocus();
}

void BasicTerminalTab::appendOutput(QString output)
{
    if (!outputView)
        return;
    const QString text = stripAnsiSequences(output);
    if (text.isEmpty())
        return;
    // appendPlainText would start a new paragraph for every chunk and break lines that arrive in
    // pieces, so the text is inserted at the end of the document instead.
    QTextCursor cursor = outputView->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    outputView->setTextCursor(cursor);
    outputView->verticalScrollBar()->setValue(outputView->verticalScrollBar()->maximum());
}

void BasicTerminalTab::updateState(QString state)
{
    statusLabel->setText(state);
    // This depends on the worker's wording: "Connected. SSH shell channel is open." matches, while
    // "Connecting to SSH server..." differs at the eighth letter. Rewording the worker's message
    // would lose the title mark.
    if (state.startsWith(QLatin1String("Connected"), Qt::CaseInsensitive))
        emit tabTitleChanged(displayName() + QStringLiteral(" \u25CF"));
    emit lifecycleStatusChanged(state);
    appendOutput(QStringLiteral("\n[Korvex] ") + state + QLatin1Char('\n'));
}

void BasicTerminalTab::showWorkerError(QString error)
{
    emit lifecycleStatusChanged(QStringLiteral("Shell error: ") + error);
    appendOutput(QStringLiteral("\n[Korvex ERROR] ") + error + QLatin1Char('\n'));
    // A failure before the shell is open is followed by no further state, so this text stays
    // visible. After a lost connection the worker's closing states replace it, and the error
    // remains in the output view.
    statusLabel->setText(QStringLiteral("Error: ") + error);
}

void BasicTerminalTab::handleWorkerFinished()
{
    running = false;
    emit tabTitleChanged(displayName() + QStringLiteral(" \u00D7"));
    emit lifecycleStatusChanged(QStringLiteral("Disconnected: ") + displayName());
    inputEdit->setEnabled(false);
    sendButton->setEnabled(false);
    interruptButton->setEnabled(false);
    disconnectButton->setEnabled(false);
    appendOutput(QStringLiteral("\n[Korvex] Shell worker finished.\n"));
}

void BasicTerminalTab::disconnectShell()
{
    if (!worker)
        return;
    // The notices appear once, but stop() is called every time; repeating it only sets the same
    // flag and wakes the loop again.
    if (!disconnectRequested) {
        disconnectRequested = true;
        appendOutput(QStringLiteral("\n[Korvex] Disconnect requested.\n"));
        statusLabel->setText(QStringLiteral("Disconnect requested..."));
        emit lifecycleStatusChanged(QStringLiteral("Disconnect requested for ") + displayName());
    }
    worker->stop();
}
