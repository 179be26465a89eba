#pragma once

#include <QString>
#include <QVariant>

class QWebEngineView;
class TerminalBridge;
class WebTerminalTab;

// Test access to a web terminal tab's page: runs scripts, waits on page
// conditions and reads what reached xterm.js. The write hook wraps
// Terminal.prototype.write, so it sees exactly the text the page hands to
// xterm.js from the moment it is installed.
class TerminalPageDriver
{
public:
    explicit TerminalPageDriver(WebTerminalTab *tab);

    QWebEngineView *view() const { return pageView; }
    TerminalBridge *bridge() const { return terminalBridge; }

    QVariant evaluate(const QString &script, int timeoutMs = 5000) const;
    bool waitFor(const QString &condition, int timeoutMs = 10000) const;

    // Shows the tab at a fixed size and waits for the page's ready call.
    bool showAndWaitReady(int width = 900, int height = 600, int timeoutMs = 15000);

    void installWriteHook() const;
    // Everything written since the hook was installed (or last cleared).
    QString writtenText() const;
    void clearWrittenText() const;
    // The terminal buffer, wrapped rows joined, one line per row.
    QString bufferText() const;
    bool waitForBufferText(const QString &needle, int timeoutMs = 10000) const;
    QString headerText() const;

private:
    WebTerminalTab *tab;
    QWebEngineView *pageView;
    TerminalBridge *terminalBridge;
};
