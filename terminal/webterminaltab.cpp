/*
 * Runs an SSH shell in a tab whose screen is a web page. The constructor builds the widgets,
 * connects the bridge and loads the page; the first shell starts when the page reports that it is
 * ready, later ones through the Reconnect button. Output goes from the worker over the bridge to
 * the page, which acknowledges it so that the worker can go on, and typed or pasted text goes back
 * to the worker. The tab works on the GUI thread, while each shell has its own worker and thread,
 * both of which must be gone before a reconnect.
 */
#include "terminal/webterminaltab.h"

#include "config/configstore.h"
#include "ssh/sshshellworker.h"
#include "terminal/shellthreadrelease.h"
#include "terminal/terminalsession.h"
#include "terminal/terminalbridge.h"

#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// The page scripts test for their function first, so running one before the terminal page has
// defined it does nothing. Here the fallback is an empty string, which copySelection treats as no
// selection.
const QString kGetSelectionScript =
    QStringLiteral("window.korvexGetTerminalSelection ? window.korvexGetTerminalSelection() : ''");
const QString kEnableInputScript =
    QStringLiteral("window.korvexSetTerminalInputEnabled && window.korvexSetTerminalInputEnabled(true);");
const QString kDisableInputScript =
    QStringLiteral("window.korvexSetTerminalInputEnabled && window.korvexSetTerminalInputEnabled(false);");
// The argument must already be a complete JavaScript literal, quotes included, as made by
// jsStringLiteral.
const QString kConnectionStateScript =
    QStringLiteral("window.korvexSetTerminalConnectionState && window.korvexSetTerminalConnectionState(%1);");
const QString kFocusScript = QStringLiteral("window.korvexFocusTerminal && window.korvexFocusTerminal();");
const QString kClearScript = QStringLiteral("window.korvexClearTerminal && window.korvexClearTerminal();");
const QString kResetScript = QStringLiteral("window.korvexResetTerminal && window.korvexResetTerminal();");

const QString kNavigationLockScript = QStringLiteral(
    "window.navigation && window.navigation.addEventListener('navigate', function (event) {"
    " if (event.cancelable) event.preventDefault(); });");

// The terminal page's own background, shown from the start so a new tab does
// not flash white before its page has painted.
const QColor kPageBackground(0x0b, 0x0f, 0x14);

// The bridge can type into a live shell, so the page accepts exactly the load
// the tab itself starts and refuses every other navigation and new window.
class LockedTerminalPage : public QWebEnginePage
{
public:
    explicit LockedTerminalPage(QObject *parent)
        : QWebEnginePage(parent)
    {
        // Navigations to about:blank never reach acceptNavigationRequest, so
        // the document also cancels every navigation it starts itself (script,
        // link, form, reload). Loads from the browser side, the tab's own among
        // them, cannot be cancelled there and still meet acceptNavigationRequest.
        // The script runs in its own world, out of reach of the page's scripts.
        QWebEngineScript lock;
        lock.setName(QStringLiteral("korvex-navigation-lock"));
        lock.setInjectionPoint(QWebEngineScript::DocumentCreation);
        lock.setWorldId(QWebEngineScript::ApplicationWorld);
        lock.setRunsOnSubFrames(false);
        lock.setSourceCode(kNavigationLockScript);
        scripts().insert(lock);
        setBackgroundColor(kPageBackground);
    }

    void loadTerminal(const QString &html)
    {
        // Set before setHtml, whose content arrives as a navigation to a data URL that
        // acceptNavigationRequest must let through.
        ownLoadPending = true;
        setHtml(html, QUrl(QStringLiteral("qrc:///")));
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // The permission is used up by the first match, so a second data URL is refused unless
        // loadTerminal runs again. Subframe navigations are refused without using it up.
        if (isMainFrame && ownLoadPending && url.scheme() == QLatin1String("data")) {
            ownLoadPending = false;
            return true;
        }
        return false;
    }

    // Returning no page is what refuses the new window.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    bool ownLoadPending = false;
};

// Drops never reach the page, whichever of the view's internal widgets they hit.
class DropRefusingView : public QWebEngineView
{
public:
    using QWebEngineView::QWebEngineView;

protected:
    void childEvent(QChildEvent *event) override
    {
        QWebEngineView::childEvent(event);
        // Qt offers a drop to the innermost widget under the pointer, so refusing drops on the
        // view alone would not cover a child widget lying over it. Each child widget is handled as
        // it is added, whenever the web engine creates it.
        if (event->added() && event->child()->isWidgetType()) {
            event->child()->installEventFilter(this);
            static_cast<QWidget *>(event->child())->setAcceptDrops(false);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (isDragEvent(event)) {
            event->ignore();
            // Returning true ends the delivery here, so the child widget does not see the drag
            // event at all.
            return true;
        }
        return QWebEngineView::eventFilter(watched, event);
    }

    void dragEnterEvent(QDragEnterEvent *event) override { event->ignore(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->ignore(); }
    void dragLeaveEvent(QDragLeaveEvent *event) override { event->ignore(); }
    void dropEvent(QDropEvent *event) override { event->ignore(); }

private:
    static bool isDragEvent(const QEvent *event)
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

// Maps a worker state text to the state the tab shows; *connected tells
// whether it is the open-shell state.
QString shownWorkerState(const QString &raw, bool *connected)
{
    *connected = false;
    // The tests run from top to bottom and the first match wins, so their order is part of the
    // mapping.
    const auto has = [&raw](const char *word) { return raw.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("Disconnected"))
        return QStringLiteral("disconnected");
    // Has to come before the test for "Connecting": with case ignored, "Disconnecting" contains
    // that word too, and a closing shell would show as connecting.
    if (has("Disconnecting"))
        return QStringLiteral("disconnecting");
    if (has("connection lost"))
        return QStringLiteral("connection lost");
    if (has("closed"))
        return QStringLiteral("remote closed");
    // The only branch that reports an open shell. It looks at the start of the text, so a state
    // that merely mentions "connected" further on does not unlock input.
    if (raw.startsWith(QLatin1String("Connected"), Qt::CaseInsensitive)) {
        *connected = true;
        return QStringLiteral("connected");
    }
    if (has("Authenticating"))
        return QStringLiteral("authenticating");
    if (has("Connecting"))
        return QStringLiteral("connecting");
    if (has("Opening"))
        return QStringLiteral("opening shell");
    // An unknown state is shown as it came, and the shell does not count as open. If nothing is
    // left after trimming, setConnectionState shows "unknown".
    return raw.trimmed();
}

QString terminalTemplate()
{
    QFile file(QStringLiteral(":/terminal/terminal.html"));
    // Without the template the page is empty and has no script to report ready, so no shell is
    // started.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Replaces each placeholder found in the template exactly once, so text
// inserted for one placeholder is never scanned for another.
QString fillPlaceholders(const QString &text, const QList<QPair<QString, QString>> &values)
{
    QString result;
    result.reserve(text.size() + 256);
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype next = text.indexOf(QLatin1String("__"), position);
        if (next < 0)
            break;
        // Copies the plain text before the double underscore, which may be the start of a
        // placeholder.
        result += QStringView(text).mid(position, next - position);
        bool replaced = false;
        for (const auto &value : values) {
            // The first match in the list wins, so no placeholder may be the beginning of a later
            // one. "__TARGET_JS__" and "__TARGET__" differ after "__TARGET_", so either order
            // works for them.
            if (QStringView(text).mid(next).startsWith(value.first)) {
                result += value.second;
                position = next + value.first.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Steps over one underscore only, because a placeholder may start at the next one. In
            // "___TARGET__" nothing matches at index 0, one underscore is copied, and the match is
            // found at index 1.
            result += QLatin1Char('_');
            position = next + 1;
        }
    }
    // Adds what follows the last match, or the whole text if there was none; at the end of the
    // text this adds nothing.
    result += QStringView(text).mid(position);
    return result;
}

} // namespace

WebTerminalTab::WebTerminalTab(const SessionRecord &session, const QString &secret,
                               const ApprovedHostKey &approvedHostKey, QWidget *parent)
    : QWidget(parent)
    , session(session)
    , secret(secret)
    , approvedHostKey(approvedHostKey)
{
    QString settingsMessage;
    // Read once for each tab. The font goes into the page's HTML when the tab is built, so a
    // reconnect keeps it.
    settings = ConfigStore().loadSettings(&settingsMessage);

    auto *layout = new QVBoxLayout(this);
    stateLabel = new QLabel(this);
    // User name and host are shown in this label; plain text keeps characters in them from being
    // taken for rich text.
    stateLabel->setTextFormat(Qt::PlainText);
    stateLabel->setText(QStringLiteral("State: preparing terminal engine | Target: ") + targetText());
    layout->addWidget(stateLabel);

    terminalView = new DropRefusingView(this);
    terminalView->setAcceptDrops(false);
    // The view is the page's parent, so deleting the view in the destructor deletes the page as
    // well.
    auto *page = new LockedTerminalPage(terminalView);
    terminalView->setPage(page);
    QPalette viewPalette = terminalView->palette();
    viewPalette.setColor(QPalette::Window, kPageBackground);
    viewPalette.setColor(QPalette::Base, kPageBackground);
    terminalView->setPalette(viewPalette);
    terminalView->setAutoFillBackground(true);
    terminalView->setFocusPolicy(Qt::StrongFocus);
    terminalView->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    terminalView->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    layout->addWidget(terminalView, 1);

    auto *buttons = new QHBoxLayout;
    const auto makeButton = [this, buttons](const QString &text, const QString &toolTip) {
        auto *button = new QPushButton(text, this);
        button->setToolTip(toolTip);
        buttons->addWidget(button);
        return button;
    };
    copyButton = makeButton(QStringLiteral("Copy"),
                            QStringLiteral("Copy selected terminal text to the clipboard. Use keyboard Ctrl+C inside the terminal to interrupt remote programs."));
    pasteButton = makeButton(QStringLiteral("Paste"),
                             QStringLiteral("Paste clipboard text into the remote shell. Newlines are sent as Enter."));
    clearButton = makeButton(QStringLiteral("Clear"),
                             QStringLiteral("Clear the local terminal view only. The remote shell is not affected."));
    resetButton = makeButton(QStringLiteral("Reset"),
                             QStringLiteral("Reset the local xterm.js renderer state if a full-screen app leaves the terminal visually confused."));
    focusButton = makeButton(QStringLiteral("Focus"), QStringLiteral("Return keyboard focus to the terminal area."));
    reconnectButton = makeButton(QStringLiteral("Reconnect"),
                                 QStringLiteral("Reconnect this terminal using the same saved session."));
    disconnectButton = makeButton(QStringLiteral("Disconnect"), QStringLiteral("Disconnect the active SSH shell session."));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Reconnect stays off until a shell's worker and thread are both gone.
    reconnectButton->setEnabled(false);

    bridge = new TerminalBridge(this);
    webChannel = new QWebChannel(this);
    // Registered before the page is loaded, so the object is already there when the page opens its
    // channel.
    webChannel->registerObject(QStringLiteral("terminalBridge"), bridge);
    page->setWebChannel(webChannel);

    // The shell waits for the page, so no output is produced before there is a renderer to show
    // it.
    connect(bridge, &TerminalBridge::ready, this, &WebTerminalTab::startShell);
    connect(bridge, &TerminalBridge::resizeRequested, this, &WebTerminalTab::handleTerminalResize);
    connect(bridge, &TerminalBridge::inputReceived, this, &WebTerminalTab::handleInput);
    connect(bridge, &TerminalBridge::pasteRequested, this, &WebTerminalTab::pasteClipboard);
    connect(bridge, &TerminalBridge::outputAcknowledged, this, &WebTerminalTab::handleOutputAcknowledged);
    connect(copyButton, &QPushButton::clicked, this, &WebTerminalTab::copySelection);
    connect(pasteButton, &QPushButton::clicked, this, &WebTerminalTab::pasteClipboard);
    connect(clearButton, &QPushButton::clicked, this, &WebTerminalTab::clearTerminal);
    connect(resetButton, &QPushButton::clicked, this, &WebTerminalTab::resetTerminal);
    connect(focusButton, &QPushButton::clicked, this, &WebTerminalTab::focusTerminal);
    connect(reconnectButton, &QPushButton::clicked, this, &WebTerminalTab::reconnectShell);
    connect(disconnectButton, &QPushButton::clicked, this, &WebTerminalTab::disconnectShell);
    // Only the tab's own load reports: a refused or repeated load after it
    // changes no state, button or status.
    connect(terminalView, &QWebEngineView::loadStarted, this, [this]() {
        if (pageReady || pageLoaded)
            return;
        setConnectionState(QStringLiteral("loading terminal renderer"), false, false);
        emit lifecycleStatusChanged(QStringLiteral("Loading terminal renderer for ") + displayName());
    });
    connect(terminalView, &QWebEngineView::loadProgress, this, [this](int progress) {
        if (pageReady || pageLoaded)
            return;
        stateLabel->setText(QStringLiteral("State: loading terminal renderer (%1%) | Target: %2")
                                .arg(progress)
                                .arg(targetText()));
    });
    connect(terminalView, &QWebEngineView::loadFinished, this, &WebTerminalTab::handleLoadFinished);

    setConnectionState(QStringLiteral("preparing terminal engine"), false, false);
    // Comes last: by now the channel is set and the signals are connected, so neither the load's
    // progress nor the page's ready call can be missed.
    page->loadTerminal(buildTerminalHtml());
}

WebTerminalTab::~WebTerminalTab()
{
    // The worker has to be told to stop before releaseShell waits for its thread. This also
    // happens while the view still exists, since it updates the label and runs page scripts.
    disconnectShell();
    // The page goes first, while the tab is whole: script callbacks that the
    // page settles on its way out find no view and do nothing.
    QWebEngineView *view = terminalView;
    terminalView = nullptr;
    disconnect(view, nullptr, this, nullptr);
    delete view;
    // Blocks the GUI thread until the shell's thread ends or the time is up. If releaseShell
    // already ran, thread is null and there is no wait.
    releaseShell(QDeadlineTimer(kShellReleaseWaitMs));
}

void WebTerminalTab::releaseShell(QDeadlineTimer deadline)
{
    releaseShellThread(this, thread, worker, deadline);
    // The worker is deleted, or left to its thread to delete, so neither pointer may be used
    // again. With both null, later calls such as disconnectShell and isConnected find no shell.
    thread = nullptr;
    worker = nullptr;
}

QString WebTerminalTab::displayName() const
{
    return terminalDisplayName(session);
}

QString WebTerminalTab::trafficSourceLabel() const
{
    return displayName();
}

bool WebTerminalTab::isConnected() const
{
    // True from startShell until the worker finishes, so also while the shell is still connecting
    // or authenticating.
    return running && worker;
}

void WebTerminalTab::requestDisconnect()
{
    disconnectShell();
}

qint64 WebTerminalTab::receivedBytes() const
{
    return bytesReceived;
}

qint64 WebTerminalTab::sentBytes() const
{
    return bytesSent;
}

QString WebTerminalTab::targetText() const
{
    return terminalTargetText(session);
}

QString WebTerminalTab::jsStringLiteral(const QString &text)
{
    // JSON does the quoting and escaping. The text is wrapped in an array because a JSON document
    // cannot hold a bare string, and the two brackets are then cut off: for a<b the array is 7
    // bytes long, and the middle 5 are the quoted string.
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    QString literal = QString::fromUtf8(json.mid(1, json.size() - 2));
    // Keeps a closing script tag inside the text from ending the script block the literal stands
    // in. JavaScript reads the escape as the same character, so the value does not change.
    literal.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    return literal;
}

QString WebTerminalTab::buildTerminalHtml() const
{
    const QString target = targetText();
    QString fontFamily = settings.fontFamily.trimmed();
    if (fontFamily.isEmpty())
        fontFamily = QStringLiteral("monospace");
    // The target is inserted in two forms, as a JavaScript literal and as escaped HTML. They are
    // not interchangeable, so the template must use the one that fits each place.
    return fillPlaceholders(terminalTemplate(),
                            { { QStringLiteral("__TARGET_JS__"), jsStringLiteral(target) },
                              { QStringLiteral("__TARGET__"), target.toHtmlEscaped() },
                              { QStringLiteral("__FONT_FAMILY_JS__"), jsStringLiteral(fontFamily) },
                              { QStringLiteral("__FONT_SIZE__"), QString::number(settings.fontSize) } });
}

void WebTerminalTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Delayed so that the focus is set after the show event has been dealt with. The timer is
    // bound to the tab and does not fire once the tab is gone.
    QTimer::singleShot(50, this, &WebTerminalTab::focusTerminal);
}

void WebTerminalTab::runPageScript(const QString &script)
{
    // The view is null while the destructor runs. Scripts run asynchronously, so on return the
    // page may not have carried this one out yet.
    if (terminalView && terminalView->page())
        terminalView->page()->runJavaScript(script);
}

void WebTerminalTab::handleLoadFinished(bool ok)
{
    if (pageLoaded)
        return;
    pageLoaded = true;
    if (ok) {
        // The page can report ready before its load is reported finished. The shell is then
        // already starting, and its state must not be overwritten.
        if (!pageReady)
            setConnectionState(QStringLiteral("terminal renderer ready"), false, false);
        emit lifecycleStatusChanged(QStringLiteral("Terminal renderer ready for ") + displayName());
        QTimer::singleShot(100, this, &WebTerminalTab::focusTerminal);
    } else {
        if (!pageReady)
            setConnectionState(QStringLiteral("terminal renderer failed"), false, false);
        emit lifecycleStatusChanged(QStringLiteral("Terminal renderer failed for ") + displayName());
    }
}

// Copy, Paste and Disconnect are switched together, while Clear, Reset and Focus are left alone.
// The label and the page receive the same text.
void WebTerminalTab::setConnectionState(const QString &state, bool actionsEnabled, bool reconnectEnabled)
{
    QString shown = state.trimmed();
    if (shown.isEmpty())
        shown = QStringLiteral("unknown");
    // Passing both texts in one call fills them in together, so a "%2" inside the state text is
    // not taken for a place marker.
    stateLabel->setText(QStringLiteral("State: %1 | Target: %2").arg(shown, targetText()));
    copyButton->setEnabled(actionsEnabled);
    pasteButton->setEnabled(actionsEnabled);
    disconnectButton->setEnabled(actionsEnabled);
    reconnectButton->setEnabled(reconnectEnabled);
    runPageScript(kConnectionStateScript.arg(jsStringLiteral(shown)));
}

void WebTerminalTab::setTerminalInputEnabled(bool enabled)
{
    runPageScript(enabled ? kEnableInputScript : kDisableInputScript);
}

void WebTerminalTab::startShell()
{
    // Ignores a repeated ready call from the page while a shell is running.
    if (shellStarted)
        return;
    pageReady = true;
    shellStarted = true;
    running = true;
    disconnectRequested = false;
    bytesReceived = 0;
    bytesSent = 0;
    emit trafficCountersChanged();
    // Output of earlier shells still on its way through the page is not this
    // worker's to be acknowledged.
    staleOutput = pageBacklog;

    // Typing stays locked until handleWorkerState sees the open-shell state.
    setTerminalInputEnabled(false);
    setConnectionState(QStringLiteral("connecting"), false, false);
    emit tabTitleChanged(displayName() + QStringLiteral(" \u25CF"));
    emit lifecycleStatusChanged(QStringLiteral("Connecting ") + displayName());

    thread = new QThread(this);
    worker = createTerminalShellWorker(session, secret, approvedHostKey);
    // The page may have reported its size before there was a worker; the stored size lets the
    // shell open with the right dimensions.
    if (columns > 0 && rows > 0)
        worker->resizePty(columns, rows);
    worker->moveToThread(thread);

    // The member may be null or point to a newer thread by the time this thread's end is handled,
    // so the handler compares it with this copy.
    QThread *workerThread = thread;
    // The worker lives on the new thread when started is emitted, so start runs there and does not
    // block the GUI.
    connect(thread, &QThread::started, worker, &SshShellWorker::start);
    // Connected ahead of the bridge, so bytes are counted before the page can acknowledge them. In
    // the other order an early acknowledgement could be cut down to a backlog that is still too
    // small, and the worker would not be told of those bytes.
    connect(worker, &SshShellWorker::outputReceived, this, &WebTerminalTab::handleOutputForwarded);
    connect(worker, &SshShellWorker::outputReceived, bridge, &TerminalBridge::sendOutputBytes);
    connect(worker, &SshShellWorker::trafficUpdated, this, &WebTerminalTab::handleTrafficUpdate);
    connect(worker, &SshShellWorker::stateChanged, this, &WebTerminalTab::handleWorkerState);
    connect(worker, &SshShellWorker::errorOccurred, bridge, &TerminalBridge::sendError);
    connect(worker, &SshShellWorker::finished, this, &WebTerminalTab::handleWorkerFinished);
    // Ends the thread's event loop once the shell is over. Without it the cleanup below would not
    // run and Reconnect would stay disabled.
    connect(worker, &SshShellWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The worker is deleted here, on the GUI thread once its thread has
    // ended, so the tab never holds a pointer to a worker that is gone. A
    // released thread has taken its worker's deletion over.
    connect(thread, &QThread::finished, this, [this, workerThread]() {
        if (thread != workerThread)
            return;
        delete worker;
        thread = nullptr;
        worker = nullptr;
        // Only here does Reconnect become available, after both pointers are cleared, because
        // reconnectShell refuses to start while a worker is left.
        if (!running)
            setConnectionState(QStringLiteral("disconnected"), false, true);
    });
    thread->start();
}

void WebTerminalTab::handleOutputForwarded(const QByteArray &bytes)
{
    pageBacklog += bytes.size();
}

void WebTerminalTab::handleOutputAcknowledged(qint64 bytes)
{
    // The count comes from the page; limiting it to what was forwarded keeps the backlog from
    // going negative.
    bytes = qMin(bytes, pageBacklog);
    pageBacklog -= bytes;
    // Acknowledgements pay off the output of earlier shells first, as the page works in order.
    // With a backlog of 700 of which 500 are stale, an acknowledgement of 600 leaves a backlog of
    // 100, clears the stale 500 and passes 100 on to the worker.
    const qint64 stale = qMin(bytes, staleOutput);
    staleOutput -= stale;
    bytes -= stale;
    if (bytes > 0 && worker)
        worker->acknowledgeOutput(bytes);
}

void WebTerminalTab::handleTrafficUpdate(qlonglong received, qlonglong sent)
{
    // The worker reports running totals, so they replace the old values and are not added to them.
    bytesReceived = received;
    bytesSent = sent;
    emit trafficCountersChanged();
}

void WebTerminalTab::handleInput(const QString &input)
{
    // Called directly from the GUI thread, as are resizePty and stop, so the worker must accept
    // these calls while its own thread is busy.
    if (running && worker && !input.isEmpty())
        worker->sendInput(input);
}

void WebTerminalTab::handleWorkerState(const QString &rawState)
{
    bool connected = false;
    const QString shown = shownWorkerState(rawState, &connected);
    if (connected)
        emit tabTitleChanged(displayName() + QStringLiteral(" \u25CF"));
    setTerminalInputEnabled(connected);
    // Reconnect stays off even when the text says disconnected, since the worker and its thread
    // still exist at this point. The label gets the mapped state; the status signal and the page
    // get the worker's own text.
    setConnectionState(shown, connected, false);
    emit lifecycleStatusChanged(rawState);
    bridge->sendStatus(rawState);
}

void WebTerminalTab::handleWorkerFinished()
{
    // Lets startShell run again. The worker object is still there; it is deleted when its thread
    // has ended, and the cleared running flag tells that handler to enable Reconnect.
    shellStarted = false;
    running = false;
    setTerminalInputEnabled(false);
    setConnectionState(QStringLiteral("disconnected"), false, false);
    emit tabTitleChanged(displayName() + QStringLiteral(" \u00D7"));
    emit lifecycleStatusChanged(QStringLiteral("Disconnected: ") + displayName());
    bridge->sendStatus(QStringLiteral("Shell worker finished. Terminal is disconnected."));
}

void WebTerminalTab::handleTerminalResize(int newColumns, int newRows)
{
    if (newColumns <= 0 || newRows <= 0)
        return;
    // Kept even when there is no worker, so the next shell starts with the page's current size.
    columns = newColumns;
    rows = newRows;
    if (worker)
        worker->resizePty(columns, rows);
}

void WebTerminalTab::disconnectShell()
{
    if (!worker)
        return;
    // The request is announced once for each shell, but stop is passed on every time, so calling
    // this again from the destructor is harmless to the display.
    if (!disconnectRequested) {
        disconnectRequested = true;
        bridge->sendStatus(QStringLiteral("Disconnect requested."));
        setConnectionState(QStringLiteral("disconnecting"), false, false);
        emit lifecycleStatusChanged(QStringLiteral("Disconnect requested for ") + displayName());
    }
    // Does not wait for the shell to end; handleWorkerFinished reports that later.
    worker->stop();
}

void WebTerminalTab::reconnectShell()
{
    if (running) {
        // The running flag is set from startShell on, so this answer is also given while a
        // connection is still being set up.
        bridge->sendStatus(QStringLiteral("Reconnect ignored because the SSH terminal is already connected."));
    } else if (!worker && (!thread || !thread->isRunning())) {
        bridge->sendStatus(QStringLiteral("Reconnect requested. Starting a new SSH shell session..."));
        setConnectionState(QStringLiteral("reconnecting"), false, false);
        disconnectRequested = false;
        shellStarted = false;
        startShell();
    } else {
        // Covers the short time between the worker's finished signal and the end of its thread.
        bridge->sendStatus(QStringLiteral("Waiting for the previous SSH worker to finish before reconnecting."));
    }
    focusTerminal();
}

void WebTerminalTab::copySelection()
{
    if (!terminalView || !terminalView->page())
        return;
    // The result arrives later, when the tab may be gone or in its destructor. The guarded pointer
    // covers the first case, the null view the second.
    QPointer<WebTerminalTab> self(this);
    terminalView->page()->runJavaScript(kGetSelectionScript, [self](const QVariant &result) {
        if (!self || !self->terminalView)
            return;
        const QString text = result.toString();
        if (text.isEmpty()) {
            self->bridge->sendStatus(QStringLiteral("No terminal selection to copy."));
        } else {
            if (QClipboard *clipboard = QApplication::clipboard())
                clipboard->setText(text);
            self->bridge->sendStatus(QStringLiteral("Copied selected terminal text to clipboard."));
        }
        self->focusTerminal();
    });
}

void WebTerminalTab::pasteClipboard()
{
    if (!running || !worker)
        return;
    QClipboard *clipboard = QApplication::clipboard();
    if (!clipboard)
        return;
    QString text = clipboard->text();
    if (text.isEmpty()) {
        bridge->sendStatus(QStringLiteral("Clipboard is empty. Nothing pasted."));
        focusTerminal();
        return;
    }
    // CR LF pairs go first; replacing single carriage returns first would turn each pair into two
    // line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Text of several lines gets a closing line break, so its last line is entered as well. A
    // single line without a break is left as it is, and the user still has to press Enter.
    if (text.contains(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // Counted while line breaks are still line feeds. Pasting "a", CR LF, "b" becomes "a", LF,
    // "b", LF and is reported as 4 characters and 2 lines; a plain "ls" counts as 2 characters and
    // 1 line.
    const qsizetype characters = text.size();
    const qsizetype lineFeeds = text.count(QLatin1Char('\n'));
    const qsizetype lines = lineFeeds > 0 ? lineFeeds : 1;
    // A terminal's Enter key sends a carriage return, so that is what the shell receives for each
    // line break.
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    if (running && worker && !text.isEmpty())
        worker->sendInput(text);
    bridge->sendStatus(QStringLiteral("Sent clipboard text to remote shell (%1 chars, %2 line(s)).")
                           .arg(characters)
                           .arg(lines));
    focusTerminal();
}

void WebTerminalTab::clearTerminal()
{
    runPageScript(kClearScript);
    focusTerminal();
}

void WebTerminalTab::resetTerminal()
{
    runPageScript(kResetScript);
    bridge->sendStatus(QStringLiteral("Reset local terminal renderer state."));
    focusTerminal();
}

void WebTerminalTab::focusTerminal()
{
    if (!terminalView)
        return;
    // Two levels of focus are needed: the widget must have Qt's keyboard focus, and inside the
    // page the terminal must have the page's.
    terminalView->setFocus(Qt::OtherFocusReason);
    runPageScript(kFocusScript);
}
