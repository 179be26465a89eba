// The terminal page in a real offscreen WebEngine: escaping of what the tab
// fills in, the output path into xterm.js, and the page's lock.

#include "terminalpagedriver.h"

#include "config/sessionrecord.h"
#include "ssh/approvedhostkey.h"
#include "terminal/terminalbridge.h"
#include "terminal/webterminaltab.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QScopeGuard>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QtMath>

#include <memory>

namespace {

// A session whose shell start fails at once, so the page can be driven
// without a server. Port 1 needs root to listen on, so no parallel test
// process takes it the way it could take a freed ephemeral port.
SessionRecord unreachableSession(const QString &username = QStringLiteral("tester"))
{
    SessionRecord session;
    session.id = QStringLiteral("page-test");
    session.name = QStringLiteral("Page test");
    session.host = QStringLiteral("127.0.0.1");
    session.port = 1;
    session.username = username;
    session.authType = AuthType::Password;
    return session;
}

void writeTerminalSettings(const QJsonObject &terminal)
{
    QJsonObject settings { { QStringLiteral("terminal"), terminal } };
    QJsonObject root { { QStringLiteral("settings"), settings } };
    QDir().mkpath(TestEnvironment::configDir());
    QFile file(TestEnvironment::configFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(root).toJson());
}

// The unreachable session's own lines may still come in after the page is
// ready (slowly in a sanitizer build): wait for its last one, so that only
// what a test writes is read.
bool waitForShellEnd(const TerminalPageDriver &page)
{
    return page.waitFor(
        QStringLiteral("window.__kvx.text.indexOf('Shell worker finished. Terminal is disconnected.') >= 0"));
}

void writeFontSettings(const QString &fontFamily)
{
    writeTerminalSettings({ { QStringLiteral("font_family"), fontFamily }, { QStringLiteral("font_size"), 15 } });
}

// Whether one pixel row inside the band is drawn in a colour far from the
// background across at least nine tenths of the band's width: the line an
// underscore draws, not a stray pixel.
bool bandHasLine(const QImage &image, const QRect &band, QRgb background)
{
    const auto isInk = [background](QRgb pixel) {
        return qAbs(qRed(pixel) - qRed(background)) + qAbs(qGreen(pixel) - qGreen(background))
                   + qAbs(qBlue(pixel) - qBlue(background)) > 150;
    };
    const QRect area = band.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int ink = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            ink += isInk(image.pixel(x, y)) ? 1 : 0;
        if (ink * 10 >= band.width() * 9)
            return true;
    }
    return false;
}

} // namespace

class TerminalPageTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }

    void jsStringLiteral_data();
    void jsStringLiteral();
    void hostileTargetAndFont_data();
    void hostileTargetAndFont();
    void utf8SplitAcrossChunks();
    void everyByteValue();
    void emptyOutputSendsNothing();
    void inputSwitchAndPasteShortcuts();
    void fallbackRenderer();
    void lateLoadFinishedKeepsShellState();
    void nonPositiveSizesIgnored();
    void clearAndReset();
    void pageRefusesOtherNavigation_data();
    void pageRefusesOtherNavigation();
    void dropsNeverNavigate();
    void darkBeforeThePageLoads();
    void underscoresDrawn_data();
    void underscoresDrawn();
};

void TerminalPageTest::jsStringLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
    QTest::newRow("plain") << QStringLiteral("root@host:22") << QStringLiteral("\"root@host:22\"");
    QTest::newRow("quotes") << QStringLiteral("a\"b'c") << QStringLiteral("\"a\\\"b'c\"");
    QTest::newRow("backslash") << QStringLiteral("C:\\x\\") << QStringLiteral("\"C:\\\\x\\\\\"");
    QTest::newRow("script end") << QStringLiteral("</script><b>") << QStringLiteral("\"\\u003c/script>\\u003cb>\"");
    QTest::newRow("line breaks") << QStringLiteral("a\nb\rc\t") << QStringLiteral("\"a\\nb\\rc\\t\"");
}

void TerminalPageTest::jsStringLiteral()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString literal = WebTerminalTab::jsStringLiteral(text);
    QCOMPARE(literal, expected);
    // It reads back as the same text.
    const QJsonDocument parsed = QJsonDocument::fromJson((QLatin1Char('[') + literal + QLatin1Char(']')).toUtf8());
    // The brackets make the literal an array with one element, since a bare string is not accepted
    // as a JSON document by all Qt versions.
    QCOMPARE(parsed.array().at(0).toString(), text);
}

void TerminalPageTest::hostileTargetAndFont_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("fontFamily");
    QTest::addColumn<QString>("expectedFont");
    QTest::newRow("markup and quotes") << QStringLiteral("<b>a&b\"c'd</b>") << QStringLiteral("Dejavu \"Sans\" Mono")
                                       << QStringLiteral("Dejavu \"Sans\" Mono");
    QTest::newRow("backslash") << QStringLiteral("dom\\user\\") << QStringLiteral("Mono\\ Font") << QStringLiteral("Mono\\ Font");
    QTest::newRow("script end") << QStringLiteral("x</script><script>alert(1)</script>")
                                << QStringLiteral("</script>") << QStringLiteral("</script>");
    // U+2028 and U+2029 are allowed in JSON strings, but older JavaScript takes them for line
    // ends, which would break a literal holding them raw.
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("f\u2028g")
                                     << QStringLiteral("f\u2028g");
    // Values that look like placeholders have to come through unchanged; filling in one value
    // after another could replace text inside a value already put in.
    QTest::newRow("placeholder names") << QStringLiteral("__FONT_FAMILY_JS____TARGET_JS__")
                                       << QStringLiteral("__FONT_SIZE__ __TARGET__") << QStringLiteral("__FONT_SIZE__ __TARGET__");
    // A family of nothing but spaces counts as unset and gives monospace.
    QTest::newRow("blank font") << QStringLiteral("plain") << QStringLiteral("   ") << QStringLiteral("monospace");
}

void TerminalPageTest::hostileTargetAndFont()
{
    QFETCH(QString, username);
    QFETCH(QString, fontFamily);
    QFETCH(QString, expectedFont);
    writeFontSettings(fontFamily);

    WebTerminalTab tab(unreachableSession(username), QStringLiteral("pw"), ApprovedHostKey());
    const QString target = tab.targetText();
    QCOMPARE(target, username + QStringLiteral("@127.0.0.1:1"));

    TerminalPageDriver page(&tab);
    QVERIFY2(page.showAndWaitReady(), "the page did not start");
    QVERIFY(page.evaluate(QStringLiteral("typeof window.korvexFocusTerminal === 'function'")).toBool());

    // The state line shows the markup of a hostile name as text.
    QCOMPARE(tab.findChild<QLabel *>()->textFormat(), Qt::PlainText);
    const QString header = page.headerText();
    // textContent holds what is left after HTML parsing. Had the name <b>a&b been taken as markup,
    // its tags would be missing here.
    QVERIFY2(header.startsWith(QStringLiteral("Korvex Pelinor terminal for ") + target + QStringLiteral(" \u00B7 Renderer: xterm.js local")),
             qPrintable(header));
    const QString hint = page.evaluate(QStringLiteral("document.querySelector('#startupNotice .hint').textContent")).toString();
    QVERIFY2(hint.contains(QStringLiteral("Qt WebEngine bridge for ") + target + QLatin1Char('.')), qPrintable(hint));

    // The greeting went to xterm.js before the hook; its buffer holds it.
    page.bridge()->sendOutputBytes("\r\n");
    // The line break is sent to cause one write, because the hook learns the terminal object from
    // the first write it sees. The buffer and the options can be read after that.
    QVERIFY(page.waitFor(QStringLiteral("window.__kvx && window.__kvx.term")));
    QVERIFY2(page.bufferText().contains(QStringLiteral("Target: ") + target), qPrintable(page.bufferText()));
    QCOMPARE(page.evaluate(QStringLiteral("window.__kvx.term.options.fontFamily")).toString(), expectedFont);
    QCOMPARE(page.evaluate(QStringLiteral("window.__kvx.term.options.fontSize")).toInt(), 15);
}

void TerminalPageTest::utf8SplitAcrossChunks()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QVERIFY(waitForShellEnd(page));
    page.clearWrittenText();

    // 2-, 3- and 4-byte characters, split at every byte position, and once
    // in single bytes.
    const QString text = QStringLiteral("A\u00E9\u20AC\U0001F600Z");
    const QByteArray bytes = text.toUtf8();
    QString expected;
    for (int split = 0; split < bytes.size(); ++split) {
        const QByteArray prefix = "S" + QByteArray::number(split) + ':';
        if (split == 0) {
            page.bridge()->sendOutputBytes(prefix);
            for (char byte : bytes)
                page.bridge()->sendOutputBytes(QByteArray(1, byte));
        } else {
            page.bridge()->sendOutputBytes(prefix + bytes.left(split));
            page.bridge()->sendOutputBytes(bytes.mid(split));
        }
        page.bridge()->sendOutputBytes("\r\n");
        expected += QString::fromLatin1(prefix) + text + QStringLiteral("\r\n");
    }
    QVERIFY(page.waitFor(QStringLiteral("window.__kvx.text.length >= ") + QString::number(expected.size())));
    QCOMPARE(page.writtenText(), expected);

    const QString buffer = page.bufferText();
    for (int split = 0; split < bytes.size(); ++split) {
        const QString line = QStringLiteral("S%1:").arg(split) + text;
        QCOMPARE(buffer.count(line), 1);
    }
}

void TerminalPageTest::everyByteValue()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QVERIFY(waitForShellEnd(page));
    page.clearWrittenText();

    // Every byte value, then invalid sequences, in chunks that split them
    // anywhere. The page decodes as a streaming UTF-8 decoder: each invalid
    // byte or maximal invalid prefix becomes one U+FFFD.
    QByteArray bytes;
    QString expected;
    for (int value = 0; value < 256; ++value) {
        bytes += char(value);
        expected += value < 0x80 ? QChar(value) : QChar(QChar::ReplacementCharacter);
    }
    bytes += "\xE2\x82" "x" "\xF0\x9F\x98" "y" "\xED\xA0\x80" "z" "\xC3\xA9" "END";
    expected += QStringLiteral("\uFFFDx\uFFFDy\uFFFD\uFFFD\uFFFDz\u00E9END");
    const int chunkSize = 7;
    for (int offset = 0; offset < bytes.size(); offset += chunkSize)
        page.bridge()->sendOutputBytes(bytes.mid(offset, chunkSize));
    QVERIFY(page.waitFor(QStringLiteral("window.__kvx.text.slice(-3) === 'END'")));
    const QString written = page.writtenText();
    if (written != expected) {
        for (int i = 0; i < qMin(written.size(), expected.size()); ++i) {
            if (written.at(i) != expected.at(i)) {
                qWarning("first difference at %d: page %04x, expected %04x", i, written.at(i).unicode(),
                         expected.at(i).unicode());
                break;
            }
        }
    }
    QCOMPARE(written, expected);
}

void TerminalPageTest::emptyOutputSendsNothing()
{
    TerminalBridge bridge;
    QSignalSpy output(&bridge, &TerminalBridge::outputBytesReceived);
    bridge.sendOutputBytes(QByteArray());
    QCOMPARE(output.count(), 0);
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. The six bytes are 00, FF, 10, a space, o and k.
    const QByteArray bytes("\x00\xff\x10 ok", 6);
    bridge.sendOutputBytes(bytes);
    QCOMPARE(output.count(), 1);
    // The signal carries the bytes as Base64 text, so zero and non-ASCII bytes survive the way
    // through a string.
    QCOMPARE(QByteArray::fromBase64(output.at(0).at(0).toString().toLatin1()), bytes);
}

// Gives the widget that key events have to be sent to. The web view passes its input to a focus
// proxy, and the view itself is the fallback if there is none. The window is activated and focused
// first, as the page gets keys only with the focus.
static QWidget *keyTarget(TerminalPageDriver &page)
{
    page.view()->window()->activateWindow();
    page.view()->setFocus();
    return page.view()->focusProxy() ? page.view()->focusProxy() : page.view();
}

void TerminalPageTest::inputSwitchAndPasteShortcuts()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QSignalSpy input(page.bridge(), &TerminalBridge::inputReceived);
    QSignalSpy paste(page.bridge(), &TerminalBridge::pasteRequested);
    // The failed shell start leaves input off: keys and paste shortcuts send nothing.
    QVERIFY(page.waitFor(QStringLiteral("document.getElementById('header').textContent.indexOf('State: disconnected') >= 0")));
    QWidget *keys = keyTarget(page);
    page.evaluate(QStringLiteral("window.korvexFocusTerminal()"));
    QTest::keyClick(keys, Qt::Key_A);
    QTest::keyClick(keys, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // There is no signal to wait for when nothing should happen, so a wrongly sent key gets a
    // fixed time to show up.
    QTest::qWait(200);
    QCOMPARE(input.count(), 0);
    QCOMPARE(paste.count(), 0);

    // Switches input on in the page alone. The shell is still not running, so what the spies count
    // comes from the page's key handling.
    page.evaluate(QStringLiteral("window.korvexSetTerminalInputEnabled(true)"));
    QTest::keyClick(keys, Qt::Key_A);
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Waits for the signals expected, then a little longer, so that surplus ones, such as text
    // sent along with the paste request, would spoil the exact counts below.
    QVERIFY(QTest::qWaitFor([&]() { return input.count() >= 2 && paste.count() >= 1; }, 3000));
    QTest::qWait(100);
    QCOMPARE(input.count(), 2);
    QCOMPARE(input.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(input.at(1).at(0).toString(), QStringLiteral("\x03"));
    QCOMPARE(paste.count(), 1); // asked of the application; the page sent no text

    // With bracketed paste on, the markers xterm.js wraps around data never leave the page.
    page.bridge()->sendOutputBytes("\x1b[?2004h");
    // xterm.js handles its input asynchronously, so the mode has to be polled for before pasting.
    QVERIFY(page.waitFor(QStringLiteral("window.__kvx.term.modes.bracketedPasteMode")));
    // In this mode xterm.js puts ESC [200~ and ESC [201~ around pasted text; the bridge must
    // receive kv without them.
    page.evaluate(QStringLiteral("window.__kvx.term.paste('kv')"));
    QVERIFY(QTest::qWaitFor([&]() { return input.count() >= 3; }, 3000));
    QCOMPARE(input.at(2).at(0).toString(), QStringLiteral("kv"));

    // An empty state is shown as unknown.
    page.evaluate(QStringLiteral("window.korvexSetTerminalConnectionState('')"));
    QVERIFY(page.headerText().contains(QStringLiteral("State: unknown")));
    // Quotes, a backslash, markup and a line feed pass through the literal and into the header,
    // and have to read back unchanged.
    page.evaluate(QStringLiteral("window.korvexSetTerminalConnectionState(") + WebTerminalTab::jsStringLiteral(QStringLiteral("a \"q\" \\ </b>\nx")) + QLatin1Char(')'));
    QVERIFY(page.headerText().contains(QStringLiteral("State: a \"q\" \\ </b>\nx \u00B7 PTY resize: on")));
}

void TerminalPageTest::fallbackRenderer()
{
    // Hide xterm.js from the page, as if its resource were missing.
    QWebEngineScript hideXterm;
    // The script runs at document creation, before the page's own scripts, and in the main world,
    // where it shares their globals. The getter answers undefined and the empty setter swallows an
    // assignment, so the page finds no Terminal even after xterm.js has loaded.
    hideXterm.setName(QStringLiteral("hide-xterm"));
    hideXterm.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hideXterm.setWorldId(QWebEngineScript::MainWorld);
    hideXterm.setSourceCode(QStringLiteral(
        "Object.defineProperty(window, 'Terminal', { get: function () { return undefined; }, set: function () {} });"));
    QWebEngineProfile::defaultProfile()->scripts()->insert(hideXterm);
    // The default profile outlives this test, so the script has to come out again or later pages
    // would lack xterm.js too. The guard also does this when a failed check leaves the function
    // early.
    const auto removeScript = qScopeGuard([&]() { QWebEngineProfile::defaultProfile()->scripts()->remove(hideXterm); });
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    // The spies are set up before the page is shown, because the fallback reports its size during
    // the start.
    QSignalSpy sizes(page.bridge(), &TerminalBridge::resizeRequested);
    QSignalSpy input(page.bridge(), &TerminalBridge::inputReceived);
    QSignalSpy paste(page.bridge(), &TerminalBridge::pasteRequested);
    QVERIFY(page.showAndWaitReady());

    // Without xterm.js there is nothing to measure, so the page reports a fixed 80 by 24, and does
    // so once.
    QCOMPARE(sizes.count(), 1);
    QCOMPARE(sizes.at(0).at(0).toInt(), 80);
    QCOMPARE(sizes.at(0).at(1).toInt(), 24);
    QVERIFY(page.headerText().contains(QStringLiteral("Renderer: fallback - local resource missing")));
    // The write hook has no Terminal to wrap here, so the output is read from the fallback's own
    // element and not through writtenText.
    const QString fallbackText = QStringLiteral("document.getElementById('fallbackTerminal').textContent");
    QVERIFY(page.evaluate(fallbackText).toString().startsWith(
        QStringLiteral("Korvex xterm.js terminal channel test\nTarget: ") + tab.targetText() + QStringLiteral("\n\nBundled xterm.js assets")));

    // Output is shown with escape sequences and carriage returns removed.
    page.bridge()->sendOutputBytes("\x1b[31mred\x1b[0m\r\n\x1b]0;title\x07plain\r\n");
    // The colour sequences, the title and both carriage returns are gone, which leaves red and
    // plain on lines of their own. indexOf is used because the greeting stands before them.
    QVERIFY(page.waitFor(fallbackText + QStringLiteral(".indexOf('red\\nplain\\n') >= 0")));

    // Ctrl+V asks the application to paste even while input is off.
    QVERIFY(page.waitFor(QStringLiteral("document.getElementById('header').textContent.indexOf('State: disconnected') >= 0")));
    QWidget *keys = keyTarget(page);
    page.evaluate(QStringLiteral("window.korvexFocusTerminal()"));
    QTest::keyClick(keys, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([&]() { return paste.count() == 1; }, 3000));
    QTest::keyClick(keys, Qt::Key_A);
    QTest::qWait(100);
    QCOMPARE(input.count(), 0);

    // The fallback key map.
    page.evaluate(QStringLiteral("window.korvexSetTerminalInputEnabled(true)"));
    QTest::keyClick(keys, Qt::Key_Return);
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_Up);
    QTest::keyClick(keys, Qt::Key_Delete);
    QTest::keyClick(keys, Qt::Key_X);
    // Five keys make five signals. The list below also checks their order, which a count would
    // not.
    QVERIFY(QTest::qWaitFor([&]() { return input.count() >= 5; }, 3000));
    QStringList sent;
    for (const auto &arguments : input)
        sent << arguments.at(0).toString();
    QCOMPARE(sent, QStringList({ QStringLiteral("\n"), QStringLiteral("\x03"), QStringLiteral("\x1b[A"),
                                 QStringLiteral("\x1b[3~"), QStringLiteral("x") }));
}

void TerminalPageTest::lateLoadFinishedKeepsShellState()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QPushButton *reconnect = nullptr;
    for (QPushButton *candidate : tab.findChildren<QPushButton *>()) {
        if (candidate->text() == QStringLiteral("Reconnect"))
            reconnect = candidate;
    }
    QVERIFY(reconnect);
    // An enabled Reconnect shows that the failed shell start has been dealt with, so there is a
    // finished state for the late signal to disturb.
    QVERIFY(QTest::qWaitFor([&]() { return reconnect->isEnabled(); }, 10000));

    // The engine may report the end of the load after the page's ready call;
    // the finished shell's state and its Reconnect stay.
    emit page.view()->loadFinished(true);
    QVERIFY(reconnect->isEnabled());
    QCOMPARE(tab.findChild<QLabel *>()->text(), QStringLiteral("State: disconnected | Target: ") + tab.targetText());
    QVERIFY(page.waitFor(QStringLiteral("document.getElementById('header').textContent.indexOf('State: disconnected') >= 0")));
}

void TerminalPageTest::nonPositiveSizesIgnored()
{
    // The tab is not shown and no event loop turns in this test, so the page cannot add a size of
    // its own to the three.
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    auto *bridge = tab.findChild<TerminalBridge *>();
    QSignalSpy sizes(bridge, &TerminalBridge::resizeRequested);
    // The bridge forwards any size; the tab keeps only positive ones.
    bridge->terminalResized(100, 30);
    bridge->terminalResized(0, 40);
    bridge->terminalResized(120, -1);
    QCOMPARE(sizes.count(), 3);
    QCOMPARE(sizes.at(2).at(1).toInt(), -1);
    // A pair with one bad value is dropped whole: 0 by 40 does not set the rows to 40, and 120 by
    // -1 does not set the columns to 120.
    QCOMPARE(tab.terminalColumns(), 100);
    QCOMPARE(tab.terminalRows(), 30);
}

void TerminalPageTest::clearAndReset()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QSignalSpy statuses(page.bridge(), &TerminalBridge::statusChanged);
    QPushButton *clear = nullptr;
    QPushButton *reset = nullptr;
    for (QPushButton *candidate : tab.findChildren<QPushButton *>()) {
        if (candidate->text() == QStringLiteral("Clear"))
            clear = candidate;
        else if (candidate->text() == QStringLiteral("Reset"))
            reset = candidate;
    }
    QVERIFY(clear && reset && clear->isEnabled() && reset->isEnabled());

    page.bridge()->sendOutputBytes("KVOLD\r\nlast");
    // The old text has to be in the buffer before the click, or its absence afterwards would prove
    // nothing. Its line break puts KVOLD above the line with the cursor.
    QVERIFY(page.waitForBufferText(QStringLiteral("KVOLD")));
    clear->click();
    // The click reaches the page asynchronously. The first row holds the greeting until then, so
    // its disappearance marks the moment when KVOLD can be looked for.
    QVERIFY(page.waitFor(QStringLiteral("!window.__kvx.term.buffer.active.getLine(0).translateToString().startsWith('Korvex')")));
    QVERIFY(!page.bufferText().contains(QStringLiteral("KVOLD")));

    statuses.clear();
    reset->click();
    // The status is expected within the click itself, so there is no wait before this check.
    QVERIFY(!statuses.isEmpty());
    QCOMPARE(statuses.last().at(0).toString(), QStringLiteral("Reset local terminal renderer state."));
}

// Each row tries another way out of the page: by script, link, form, new window or reload. The
// about:blank rows are there because that address could be let through as harmless.
void TerminalPageTest::pageRefusesOtherNavigation_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("location") << QStringLiteral("location.href = 'qrc:///xterm/xterm.css'");
    QTest::newRow("link") << QStringLiteral(
        "var a = document.createElement('a'); a.href = 'data:text/html,<p>other</p>'; document.body.appendChild(a); a.click()");
    QTest::newRow("new window") << QStringLiteral("window.open('qrc:///terminal/terminal.html')");
    QTest::newRow("reload") << QStringLiteral("location.reload()");
    QTest::newRow("form") << QStringLiteral(
        "var f = document.createElement('form'); f.action = 'data:text/html,x'; document.body.appendChild(f); f.submit()");
    QTest::newRow("blank by script") << QStringLiteral("location.assign('about:blank')");
    QTest::newRow("blank link") << QStringLiteral(
        "var a = document.createElement('a'); a.href = 'about:blank'; document.body.appendChild(a); a.click()");
    QTest::newRow("blank form") << QStringLiteral(
        "var f = document.createElement('form'); f.action = 'about:blank'; document.body.appendChild(f); f.submit()");
}

void TerminalPageTest::pageRefusesOtherNavigation()
{
    QFETCH(QString, script);
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    // Set up before the page is shown, so that the end of the page's own load is counted and can
    // be waited for below.
    QSignalSpy loaded(page.view(), &QWebEngineView::loadFinished);
    QVERIFY(page.showAndWaitReady());
    QPushButton *reconnect = nullptr;
    for (QPushButton *candidate : tab.findChildren<QPushButton *>()) {
        if (candidate->text() == QStringLiteral("Reconnect"))
            reconnect = candidate;
    }
    // The shell has finished (nothing listens on its port) and the page's own load has ended.
    QVERIFY(QTest::qWaitFor([&]() { return reconnect->isEnabled() && loaded.count() > 0; }, 10000));
    const QString state = QStringLiteral("State: disconnected | Target: ") + tab.targetText();
    QCOMPARE(tab.findChild<QLabel *>()->text(), state);
    const QUrl before = page.view()->url();
    // Created after the first start, so a count above zero would mean that the page has started
    // anew.
    QSignalSpy ready(page.bridge(), &TerminalBridge::ready);
    QSignalSpy statuses(&tab, &WebTerminalTab::lifecycleStatusChanged);

    page.evaluate(script);
    // A refused navigation gives no signal of its own, so the page gets a fixed time in which a
    // wrongly allowed one would take effect.
    QTest::qWait(400);
    // The same document still runs: the hook object of this page survives.
    QVERIFY(page.evaluate(QStringLiteral("!!window.__kvx && typeof window.korvexFocusTerminal === 'function'")).toBool());
    QCOMPARE(page.view()->url(), before);
    // The page menu's Reload is refused too.
    page.view()->page()->triggerAction(QWebEnginePage::Reload);
    QTest::qWait(300);
    QVERIFY(page.evaluate(QStringLiteral("!!window.__kvx")).toBool());
    QCOMPARE(ready.count(), 0);
    // Neither touched the finished shell's state, its Reconnect or the status bar.
    QCOMPARE(tab.findChild<QLabel *>()->text(), state);
    QVERIFY(reconnect->isEnabled());
    QCOMPARE(statuses.count(), 0);
}

void TerminalPageTest::dropsNeverNavigate()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());
    QFile dropped(TestEnvironment::scratchDir() + QStringLiteral("/dropped.html"));
    QVERIFY(dropped.open(QIODevice::WriteOnly));
    dropped.write("<p>dropped</p>");
    dropped.close();

    // The events keep just a pointer to this object, so it has to live until the loop is done. It
    // offers a file address as well as text, the two things a page might take from a drop.
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(dropped.fileName()) });
    mime.setText(QStringLiteral("dropped text"));
    QList<QWidget *> targets { page.view() };
    // The focus proxy covers the view and is where a real drag would arrive, so the events go to
    // both widgets.
    if (page.view()->focusProxy())
        targets << page.view()->focusProxy();
    for (QWidget *target : targets) {
        const QPoint centre = target->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(!drop.isAccepted());
    }
    QTest::qWait(300);
    // The hook object belongs to the document; opening the dropped file would have replaced the
    // document and the object with it.
    QVERIFY(page.evaluate(QStringLiteral("!!window.__kvx")).toBool());
    QVERIFY(!page.view()->url().isLocalFile());
}

void TerminalPageTest::darkBeforeThePageLoads()
{
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    // Before anything has loaded, view and page already show the page's own background.
    const QColor background = page.view()->page()->backgroundColor();
    // Without this flag the widget would not paint the palette colour checked next.
    QVERIFY(page.view()->autoFillBackground());
    QCOMPARE(page.view()->palette().color(QPalette::Window), background);
    QVERIFY(page.showAndWaitReady());
    // The computed style has the form rgb(1, 2, 3), with a space after each comma. This ties the
    // colour set in C++ to the one in the page's style: whoever changes one has to change the
    // other.
    QCOMPARE(page.evaluate(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
             QStringLiteral("rgb(%1, %2, %3)").arg(background.red()).arg(background.green()).arg(background.blue()));
}

void TerminalPageTest::underscoresDrawn_data()
{
    // Every size of the range: the default font's underscore vanished at
    // scattered sizes (10, 14, 19, 23 among them).
    QTest::addColumn<int>("fontSize");
    for (int size = 8; size <= 32; ++size)
        QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(size))) << size;
}

void TerminalPageTest::underscoresDrawn()
{
    // The default font family, at each size.
    QFETCH(int, fontSize);
    writeTerminalSettings({ { QStringLiteral("font_size"), fontSize } });
    WebTerminalTab tab(unreachableSession(), QStringLiteral("pw"), ApprovedHostKey());
    TerminalPageDriver page(&tab);
    QVERIFY(page.showAndWaitReady());

    // Underscores alone on the third row, the rows around it empty, the
    // cursor well below.
    page.bridge()->sendOutputBytes("\x1b[2J\x1b[3;1H__________\x1b[9;1H");
    QVERIFY(page.waitForBufferText(QStringLiteral("__________")));
    QCOMPARE(page.evaluate(QStringLiteral("window.__kvx.term.options.fontSize")).toInt(), fontSize);
    const QVariantList cell = page.evaluate(QStringLiteral(R"JS(
(function () {
  var term = window.__kvx.term;
  var screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
  return [screen.left, screen.top, screen.width / term.cols, screen.height / term.rows];
})())JS")).toList();
    QCOMPARE(cell.size(), 4);
    const qreal left = cell.at(0).toReal(), top = cell.at(1).toReal();
    const qreal cellWidth = cell.at(2).toReal(), cellHeight = cell.at(3).toReal();
    const QRgb background = qRgb(0x0b, 0x0f, 0x14);

    // A row's cells under the underscores in the grab's pixels, less half a
    // cell at each end so the line must run across the cells themselves.
    const auto rowBand = [&](const QImage &image, int row) {
        const qreal scale = image.devicePixelRatio();
        return QRect(qFloor((left + 0.5 * cellWidth) * scale), qFloor((top + row * cellHeight) * scale),
                     qFloor(9 * cellWidth * scale), qCeil(cellHeight * scale));
    };
    QImage shot;
    const bool drawn = QTest::qWaitFor([&]() {
        shot = page.view()->grab().toImage();
        return bandHasLine(shot, rowBand(shot, 2), background);
    }, 3000);
    QVERIFY2(drawn, "no underscore drawn on its row");
    // The row below, written with nothing, shows no such line.
    QVERIFY(!bandHasLine(shot, rowBand(shot, 3), background));
}

QTEST_MAIN(TerminalPageTest)
#include "tst_terminalpage.moc"
