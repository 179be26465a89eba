/*
 * Turns a web terminal tab's page into something a test can question in blocking calls. Scripts
 * run in the page and answer asynchronously; evaluate turns the event loop until the answer is in,
 * and the page conditions and text readers build on it. showAndWaitReady comes first: it shows the
 * tab, waits for the bridge's ready signal and installs the write hook. The hook keeps its state
 * in window.__kvx, and without it the written text and the buffer text read as empty.
 */
#include "terminalpagedriver.h"

#include "terminal/terminalbridge.h"
#include "terminal/webterminaltab.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

TerminalPageDriver::TerminalPageDriver(WebTerminalTab *tab)
    : tab(tab)
    , pageView(tab->findChild<QWebEngineView *>())
    , terminalBridge(tab->findChild<TerminalBridge *>())
{
}

QVariant TerminalPageDriver::evaluate(const QString &script, int timeoutMs) const
{
    if (!pageView)
        return QVariant();
    // Held by shared pointers because the callback may still run after a timeout has ended this
    // call; references to locals would dangle then.
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    pageView->page()->runJavaScript(script, [result, done](const QVariant &value) {
        *result = value;
        *done = true;
    });
    QDeadlineTimer deadline(timeoutMs);
    while (!*done && !deadline.hasExpired())
        QTest::qWait(2);
    return *result;
}

bool TerminalPageDriver::waitFor(const QString &condition, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        // The double negation makes a plain boolean of the condition. An object such as
        // window.__kvx.term would otherwise arrive as a variant that toBool() takes for false.
        if (evaluate(QStringLiteral("!!(") + condition + QLatin1Char(')'), 2000).toBool())
            return true;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return false;
}

bool TerminalPageDriver::showAndWaitReady(int width, int height, int timeoutMs)
{
    if (!terminalBridge)
        return false;
    // The spy exists before show(), so a ready signal sent while showing is counted; wait() alone
    // would miss it.
    QSignalSpy ready(terminalBridge, &TerminalBridge::ready);
    tab->resize(width, height);
    tab->show();
    if (!ready.count() && !ready.wait(timeoutMs))
        return false;
    installWriteHook();
    return true;
}

void TerminalPageDriver::installWriteHook() const
{
    // The guard keeps a second call from wrapping the wrapper, which would record each text twice.
    // The terminal object becomes known with the first write after this.
    evaluate(QStringLiteral(R"JS(
(function () {
  if (window.__kvx) return true;
  var k = window.__kvx = { term: null, text: '' };
  var original = Terminal.prototype.write;
  Terminal.prototype.write = function (data, callback) {
    k.term = this;
    if (k.observe) k.observe(data);
    else k.text += (typeof data === 'string') ? data : new TextDecoder().decode(data);
    return original.call(this, data, callback);
  };
  return true;
})())JS"));
}

QString TerminalPageDriver::writtenText() const
{
    return evaluate(QStringLiteral("window.__kvx ? window.__kvx.text : ''")).toString();
}

void TerminalPageDriver::clearWrittenText() const
{
    evaluate(QStringLiteral("window.__kvx && (window.__kvx.text = '')"));
}

QString TerminalPageDriver::bufferText() const
{
    return evaluate(QStringLiteral(R"JS(
(function () {
  var term = window.__kvx && window.__kvx.term;
  if (!term) return '';
  var buffer = term.buffer.active, lines = [];
  for (var i = 0; i < buffer.length; ++i) {
    var line = buffer.getLine(i);
    if (!line) continue;
    var text = line.translateToString(true);
    if (line.isWrapped && lines.length) lines[lines.length - 1] += text; else lines.push(text);
  }
  return lines.join('\n');
})())JS")).toString();
}

bool TerminalPageDriver::waitForBufferText(const QString &needle, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (bufferText().contains(needle))
            return true;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return false;
}

QString TerminalPageDriver::headerText() const
{
    return evaluate(QStringLiteral("document.getElementById('header').textContent")).toString();
}
