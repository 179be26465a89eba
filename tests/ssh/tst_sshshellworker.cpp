/*
 * Drives SshShellWorker against a real SSH server and checks what it reports: state texts, errors,
 * output, traffic totals and log lines. ShellRun puts one worker on its own thread and copies its
 * signals, in order, into an event list on the test's thread; the tests act on the worker, wait
 * for a state, output or the end, and then compare that record. Most tests share one server that
 * is started once, while those that kill, freeze or reconfigure a server start their own. Tests
 * that need a session skip themselves if the shared server is not running. After each test the
 * logs are searched for the server's secrets.
 */
#include "config/byteformat.h"
#include "config/diagnosticlog.h"
#include "ssh/sshshellworker.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "unansweredstandardinput.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace {

// Text the worker itself puts into the output once the channel is open. It is 38 bytes long, is
// not part of the received total, but does count against the flow control window, so several tests
// have to allow for it.
const QString kOpenNotice = QStringLiteral("\n[Korvex] SSH shell channel is open.\n\n");

// One recorded signal. Only the fields that belong to the kind are filled: text for State and
// Error, bytes for Output, and the two totals for Traffic. Keeping all kinds in one list is what
// lets a test check the order between different signals.
struct Event
{
    // The kind has no default value, so each event must be built with it given first.
    enum Kind { State, Error, Output, Traffic, Finished } kind;
    QString text;
    QByteArray bytes;
    qlonglong received = 0;
    qlonglong sent = 0;
};

// One worker on its own thread; its signals are recorded on the test's thread.
class ShellRun : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the worker, which must have no parent because moveToThread refuses
    // objects that have one. Flow control is set before the thread starts. With autoAcknowledge,
    // output is acknowledged as soon as it is recorded, so a run with flow control never stalls;
    // without it the test has to call acknowledgeOutput itself.
    explicit ShellRun(SshShellWorker *worker, bool flowControl = false, bool autoAcknowledge = false)
        : worker(worker)
    {
        worker->setFlowControlEnabled(flowControl);
        worker->moveToThread(&thread);
        // The worker lives on the new thread by now, so start runs there and not on the test's
        // thread.
        connect(&thread, &QThread::started, worker, &SshShellWorker::start);
        connect(worker, &SshShellWorker::finished, &thread, &QThread::quit);
        // With this as the context object, the recording lambdas are queued to the test's thread.
        // The members below therefore need no lock, but they change only while that thread runs
        // its event loop.
        connect(worker, &SshShellWorker::stateChanged, this, [this](const QString &state) {
            events.append({ Event::State, state, {}, 0, 0 });
        });
        connect(worker, &SshShellWorker::errorOccurred, this, [this](const QString &error) {
            events.append({ Event::Error, error, {}, 0, 0 });
        });
        connect(worker, &SshShellWorker::outputReceived, this, [this, autoAcknowledge](const QByteArray &bytes) {
            events.append({ Event::Output, {}, bytes, 0, 0 });
            outputBytes += bytes;
            // The lambda captures this and not the constructor's parameter of the same name, so
            // the member has to be named explicitly.
            if (autoAcknowledge)
                this->worker->acknowledgeOutput(bytes.size());
        });
        connect(worker, &SshShellWorker::trafficUpdated, this, [this](qlonglong received, qlonglong sent) {
            events.append({ Event::Traffic, {}, {}, received, sent });
            lastReceived = received;
            lastSent = sent;
        });
        // Signals queued from one thread to the same object arrive in the order they were emitted.
        // Once done is true, whatever the worker emitted earlier on its thread is already in the
        // list.
        connect(worker, &SshShellWorker::finished, this, [this] {
            events.append({ Event::Finished, {}, {}, 0, 0 });
            done = true;
        });
    }
    // The order matters: stop asks the worker to end, quit ends the event loop of its thread, and
    // the worker is deleted only after waiting for that thread, since an object must not be
    // deleted while its own thread may still be using it. This also cleans up when a failed check
    // leaves a test early with the session still open.
    ~ShellRun() override
    {
        worker->stop();
        thread.quit();
        thread.wait(20000);
        delete worker;
    }
    void start() { thread.start(); }

    QStringList states() const { return texts(Event::State); }
    QStringList errors() const { return texts(Event::Error); }
    // Keeps the order of arrival and any repeats, so the result can be compared with a full
    // expected sequence.
    QStringList texts(Event::Kind kind) const
    {
        QStringList list;
        for (const Event &event : events) {
            if (event.kind == kind)
                list << event.text;
        }
        return list;
    }
    // Searches the whole history, so a state that has already been passed counts as well. The wait
    // gives up early when the worker finishes, because no further state can follow, and the final
    // check then decides the result.
    bool waitForState(const QString &state, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!states().contains(state) && !done && !deadline.hasExpired())
            QTest::qWait(5);
        return states().contains(state);
    }
    // Matches against the joined output and not single chunks, so text split over two reads is
    // still found. A command typed into the shell is normally echoed, so the needle must differ
    // from the command text, or the echo alone would satisfy the wait.
    bool waitForOutput(const QByteArray &needle, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!outputBytes.contains(needle) && !done && !deadline.hasExpired())
            QTest::qWait(5);
        return outputBytes.contains(needle);
    }
    // Waits on the worker's own total, which leaves out the open notice, and not on the size of
    // outputBytes.
    bool waitForReceived(qlonglong bytes, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (lastReceived < bytes && !done && !deadline.hasExpired())
            QTest::qWait(5);
        return lastReceived >= bytes;
    }
    // Failure text for the flow control tests. Only the last 300 bytes of output are shown,
    // percent-encoded except for spaces, so that control characters stay readable in the test log.
    QString describe() const
    {
        return QStringLiteral("received=%1 sent=%2 states=[%3] errors=[%4] output tail=%5")
            .arg(lastReceived).arg(lastSent).arg(states().join(QStringLiteral(", ")), errors().join(QStringLiteral(", ")),
                 QString::fromUtf8(outputBytes.right(300).toPercentEncoding(" ")));
    }
    bool waitForFinished(int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done && !deadline.hasExpired())
            QTest::qWait(5);
        return done;
    }

    // Owned by this object and deleted in the destructor; tests call it directly from their own
    // thread.
    SshShellWorker *worker;
    QThread thread;
    QList<Event> events;
    // All output joined together, the open notice included.
    QByteArray outputBytes;
    // The latest totals from the worker, not sums made here. Both stay 0 until the first traffic
    // signal.
    qlonglong lastReceived = 0;
    qlonglong lastSent = 0;
    bool done = false;
};

// The 0 selects password login, so the argument after it is taken as a password and not as key
// text. The caller gets ownership; the tests pass the worker straight to ShellRun, which deletes
// it.
SshShellWorker *passwordWorker(const SshTestServer &server, const QString &label = QStringLiteral("test"))
{
    return new SshShellWorker(server.host(), server.port(), SshTestServer::userName(), 0, server.password(),
                              testServerHostKey(server), label);
}

// A file the login user can read, in this process's remote scratch folder.
QString writeRemoteFile(const SshTestServer &server, const QString &name, const QByteArray &content)
{
    // An empty result means the write failed. QVERIFY cannot be used in a function that returns a
    // value, so callers check the path themselves.
    const QString path = server.remoteScratchDir() + QLatin1Char('/') + name;
    return writeRemoteTestFile(path, content) ? path : QString();
}

} // namespace

class TestSshShellWorker : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls this before it creates the application object, so the environment is in place
    // before any test code or Qt application code runs.
    static void initMain() { TestEnvironment::setUp(); }

private:
    // Started once and shared by the tests, so a test must not stop it or change its settings.
    SshTestServer server;
    // Set when no server can be used and shown by each skipped test. The same string takes the
    // error text if the server is available but does not start.
    QString skipReason;

private slots:
    void initTestCase()
    {
        // Logging stays on so that every run can be checked for leaked secrets.
        DiagnosticLog::setEnabled(true);
        // An unavailable server is not a failure: the server stays stopped and the session tests
        // skip. A server that is available but does not start fails here, and Qt Test then runs
        // none of the test functions.
        if (SshTestServer::isAvailable(&skipReason))
            QVERIFY2(server.start(&skipReason), qPrintable(skipReason));
    }

    // Runs after each data row, not just after each function, so a leak is reported for the row
    // that caused it and before a later row resets the folders.
    void cleanup()
    {
        const QStringList leaked = server.filesContainingSecrets(TestEnvironment::logDir());
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char(' '))));
    }

    void fullSessionEndsInRemoteExit_data()
    {
        QTest::addColumn<int>("usePrivateKey");
        // The key is stored as an int and cast back to the enum in the test. The -1 of the
        // password rows is never cast, because usePrivateKey is 0 there.
        QTest::addColumn<int>("clientKey");
        QTest::addColumn<bool>("flowControl");
        QTest::newRow("password") << 0 << -1 << false;
        QTest::newRow("password, flow control") << 0 << -1 << true;
        QTest::newRow("ed25519 key") << 1 << int(SshTestServer::ClientKey::Ed25519) << false;
        QTest::newRow("rsa key") << 1 << int(SshTestServer::ClientKey::Rsa) << false;
    }

    void fullSessionEndsInRemoteExit()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QFETCH(int, usePrivateKey);
        QFETCH(int, clientKey);
        QFETCH(bool, flowControl);
        const QString secret = usePrivateKey ? server.clientKeyText(SshTestServer::ClientKey(clientKey)) : server.password();
        // The flow control flag is passed twice: the second use turns on automatic acknowledging,
        // so the session must look the same to the user with and without flow control.
        ShellRun run(new SshShellWorker(server.host(), server.port(), SshTestServer::userName(), usePrivateKey, secret,
                                        testServerHostKey(server), QStringLiteral("full")),
                     flowControl, flowControl);
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        // The terminal echoes the command as MARK$((6*7)), so MARK42 can only come from the shell
        // that evaluated it.
        run.worker->sendInput(QStringLiteral("echo MARK$((6*7)); exit\n"));
        QVERIFY(run.waitForFinished());

        // The whole sequence is compared, so a state that is added, lost, repeated or moved fails
        // the test. Changing one of these texts in the worker means changing it here too.
        QCOMPARE(run.states(), QStringList({
            QStringLiteral("Starting SSH shell worker..."),
            QStringLiteral("Connecting to SSH server..."),
            QStringLiteral("Verifying SSH host key before authentication..."),
            QStringLiteral("Authenticating..."),
            QStringLiteral("Authentication successful. Opening shell channel..."),
            QStringLiteral("Connected. SSH shell channel is open."),
            QStringLiteral("Remote shell channel closed."),
            QStringLiteral("Remote shell closed. Cleaning up shell session..."),
            QStringLiteral("Disconnected."),
        }));
        QCOMPARE(run.errors(), QStringList());
        QVERIFY(run.outputBytes.startsWith(kOpenNotice.toUtf8()));
        QVERIFY(run.outputBytes.contains("MARK42"));
        QCOMPARE(run.events.last().kind, Event::Finished);

        // Totals start at 0, and each chunk's totals arrive before the chunk itself.
        qlonglong received = 0;
        bool firstTraffic = true;
        // Replays the record and adds up the chunks. For chunks of 50 and 30 bytes the events must
        // read: traffic 50, output of 50 bytes, traffic 80, output of 30 bytes.
        for (int i = 0; i < run.events.size(); ++i) {
            const Event &event = run.events.at(i);
            if (event.kind == Event::Traffic && firstTraffic) {
                QCOMPARE(event.received, 0);
                QCOMPARE(event.sent, 0);
                firstTraffic = false;
            }
            // The open notice is passed over because it does not come from the server and no
            // traffic signal announces it.
            if (event.kind == Event::Output && event.bytes != kOpenNotice.toUtf8()) {
                QVERIFY(event.bytes.size() <= 4096);
                received += event.bytes.size();
                QCOMPARE(run.events.at(i - 1).kind, Event::Traffic);
                QCOMPARE(run.events.at(i - 1).received, received);
            }
        }
        QCOMPARE(run.lastReceived, received);
        // The input is 24 bytes long, newline included, and is counted as sent exactly once.
        QCOMPARE(run.lastSent, qlonglong(QByteArray("echo MARK$((6*7)); exit\n").size()));
    }

    void trafficLinesNameTheSession_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("logged");
        // Each row pairs a label with the form expected in the log: trimmed, replaced by user@host
        // when blank, double quotes turned into single ones so the quoted field stays intact, and
        // CR and LF each turned into a space so the entry stays on one line. That is why
        // "two\r\nlines" gets two spaces.
        QTest::newRow("plain") << QStringLiteral("web01") << QStringLiteral("web01");
        QTest::newRow("padded") << QStringLiteral("  web01 ") << QStringLiteral("web01");
        QTest::newRow("blank") << QStringLiteral("   ") << SshTestServer::userName() + QStringLiteral("@127.0.0.1");
        QTest::newRow("double quotes") << QStringLiteral("my \"box\"") << QStringLiteral("my 'box'");
        QTest::newRow("line breaks") << QStringLiteral("two\r\nlines") << QStringLiteral("two  lines");
    }

    void trafficLinesNameTheSession()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QFETCH(QString, label);
        QFETCH(QString, logged);
        // Each row looks for its lines in today's log, so it starts from reset folders and turns
        // logging on again.
        TestEnvironment::resetFolders();
        DiagnosticLog::setEnabled(true);
        ShellRun run(passwordWorker(server, label));
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        // These 5 bytes are the only input of the session, which is where "sent=5 B" below comes
        // from.
        run.worker->sendInput(QStringLiteral("exit\n"));
        QVERIFY(run.waitForFinished());

        QFile file(DiagnosticLog::todayLogFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        const QString totals = QStringLiteral(", received=") + formatByteSize(run.lastReceived) + QStringLiteral(", sent=5 B");
        QVERIFY2(log.contains(QStringLiteral("Traffic monitor started: session=\"") + logged + QStringLiteral("\"\n")), qPrintable(log));
        // The duration is the one part that varies, so it is matched by a pattern that accepts 0
        // to 9 seconds. The label and the totals are escaped because they may hold characters with
        // a meaning in regular expressions, such as the dots in 127.0.0.1.
        QVERIFY(log.contains(QRegularExpression(QStringLiteral("Session traffic summary: session=\"")
                                                + QRegularExpression::escape(logged)
                                                + QStringLiteral("\", duration=00:00:0\\d") + QRegularExpression::escape(totals)
                                                + QLatin1Char('\n'))));
        QVERIFY(log.contains(QStringLiteral("Traffic monitor stopped: session=\"") + logged + QLatin1Char('"') + totals + QLatin1Char('\n')));
        QVERIFY(log.contains(QStringLiteral("SSH shell worker started: host=127.0.0.1, port=%1, user=%2, method=password\n")
                                 .arg(server.port()).arg(SshTestServer::userName())));
        QVERIFY(!log.contains(server.password()));
    }

    void failsBeforeTheShell_data()
    {
        // The number selects the setup in the test body. Scenarios 1, 6 and 7 are the protected
        // keys, which is why the rows are not in numeric order.
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("errorStart");
        QTest::addColumn<bool>("reachesAuthentication");
        QTest::newRow("wrong password") << 0 << QStringLiteral("SSH authentication failed. libssh auth return code: ") << true;
        QTest::newRow("passphrase-protected key") << 1 << QStringLiteral("Could not load private key: ") << false;
        QTest::newRow("passphrase-protected PEM key") << 6 << QStringLiteral("Could not load private key: ") << false;
        QTest::newRow("passphrase-protected PKCS#8 key") << 7 << QStringLiteral("Could not load private key: ") << false;
        QTest::newRow("no approved key") << 2 << QStringLiteral("No approved SSH host key for this connection. Authentication was not attempted.") << false;
        QTest::newRow("other fingerprint") << 3
            << QStringLiteral("SSH host key verification failed before authentication. Authentication was not attempted.\n\n"
                              "The real shell connection reported a different SSH host key than the key approved during the preflight check.\n\n"
                              "Expected host: 127.0.0.1:")
            << false;
        QTest::newRow("closed port") << 4 << QStringLiteral("SSH connect failed: ") << false;
        // libssh would mask it to port 4464.
        QTest::newRow("port above 65535") << 5
            << QStringLiteral("SSH connect failed: Invalid SSH port 70000: the port must be between 1 and 65535.") << false;
    }

    void failsBeforeTheShell()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QFETCH(int, scenario);
        QFETCH(QString, errorStart);
        QFETCH(bool, reachesAuthentication);
        // Begins with values that would connect; each scenario then spoils just one part, so the
        // error can be traced to that part.
        ApprovedHostKey key = testServerHostKey(server);
        QString secret = server.password();
        int usePrivateKey = 0;
        int port = server.port();
        if (scenario == 0)
            secret += QStringLiteral("x");
        const bool protectedKey = scenario == 1 || scenario == 6 || scenario == 7;
        if (protectedKey) {
            usePrivateKey = 1;
            secret = server.clientKeyText(scenario == 6   ? SshTestServer::ClientKey::RsaPemWithPassphrase
                                          : scenario == 7 ? SshTestServer::ClientKey::RsaPkcs8WithPassphrase
                                                          : SshTestServer::ClientKey::Ed25519WithPassphrase);
        }
        if (scenario == 2)
            key.approved = false;
        // The key stays approved but carries the fingerprint of the server's RSA host key, so only
        // the comparison with the key seen on the real connection can stop the login.
        if (scenario == 3)
            key.fingerprint = server.hostKeyFingerprint(SshTestServer::HostKeyType::Rsa);
        SilentTcpListener closedPort; // listens, then closes: nothing answers on its port
        // Listening first yields a port number that was free a moment ago; closing it again makes
        // a connection attempt fail there.
        if (scenario == 4) {
            QVERIFY(closedPort.listen());
            port = closedPort.port();
            closedPort.close();
        }
        if (scenario == 5)
            port = 70000;
        // The server is shared, so its log also holds earlier connections. Only text after this
        // position belongs to this run.
        const qint64 logStart = server.logSize();
        // Nothing may wait for a passphrase from standard input.
        UnansweredStandardInput input;
        QVERIFY(input.isValid());
        ShellRun run(new SshShellWorker(server.host(), port, SshTestServer::userName(), usePrivateKey, secret, key,
                                        QStringLiteral("fail")));
        QElapsedTimer timer;
        timer.start();
        run.start();
        QVERIFY(run.waitForFinished());
        // A load that waited for a passphrase would hang on the unanswered input, so the time
        // limit shows that the key was turned down without asking.
        if (protectedKey)
            QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(run.errors().size(), 1);
        QVERIFY2(run.errors().first().startsWith(errorStart), qPrintable(run.errors().first()));
        // A failure before the shell ends with the error and the finished signal, without the
        // closing states of an opened session.
        QVERIFY(!run.states().contains(QStringLiteral("Disconnected.")));
        QVERIFY(!run.states().contains(QStringLiteral("Authentication successful. Opening shell channel...")));
        QVERIFY(run.outputBytes.isEmpty());
        QCOMPARE(run.events.last().kind, Event::Finished);
        // Scenarios 4 and 5 never reach the server, so there is nothing of theirs in its log.
        if (scenario < 4 || protectedKey) {
            // The server saw the connection; only the wrong password reached authentication.
            QTRY_VERIFY(server.logText(logStart).contains(QLatin1String("Connection from 127.0.0.1")));
            // Waits until the server has logged the end of the connection. Without this, a missing
            // authentication line could just mean that it had not been written yet.
            QTRY_VERIFY(server.logText(logStart).contains(QLatin1String("Connection closed"))
                        || server.logText(logStart).contains(QLatin1String("Disconnected from")));
            QCOMPARE(!server.authenticationLogLines(logStart).isEmpty(), reachesAuthentication);
        }
    }

    void channelOpenFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("server refuses sessions") << QStringLiteral("refused");
        QTest::newRow("connection killed at the open") << QStringLiteral("killed");
        QTest::newRow("server stops answering at the open") << QStringLiteral("frozen");
    }

    void channelOpenFailures()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QFETCH(QString, scenario);
        // Declared before run, so it is destroyed after it: the lambda below holds references to
        // it and to scenario, and the worker's thread must have ended before they go.
        SshTestServer own;
        SshTestServer::Options options;
        if (scenario == QLatin1String("refused"))
            options.extraConfigLines << QStringLiteral("MaxSessions 0");
        QString error;
        QVERIFY2(own.start(options, &error), qPrintable(error));
        ShellRun run(passwordWorker(own));
        // Runs on the worker thread, right before the channel is opened.
        connect(run.worker, &SshShellWorker::stateChanged, run.worker, [&](const QString &state) {
            if (state != QLatin1String("Authentication successful. Opening shell channel..."))
                return;
            for (qint64 pid : own.connectionPids()) {
                if (scenario == QLatin1String("killed"))
                    own.killConnection(pid);
                else if (scenario == QLatin1String("frozen"))
                    own.freezeConnection(pid);
            }
        }, Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        run.start();
        // Longer than the default wait, because the frozen server is only given up after the
        // time-out checked below.
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.errors().size(), 1);
        QVERIFY2(run.errors().first().startsWith(QLatin1String("Could not open SSH channel: ")),
                 qPrintable(run.errors().first()));
        // No state follows the failed open, so the error is the last news before the finished
        // signal.
        QCOMPARE(run.states().last(), QStringLiteral("Authentication successful. Opening shell channel..."));
        QCOMPARE(run.events.last().kind, Event::Finished);
        QVERIFY(run.outputBytes.isEmpty());
        // A server that never confirms is given the connection's own time-out.
        if (scenario == QLatin1String("frozen"))
            QVERIFY2(timer.elapsed() >= 9500, qPrintable(QString::number(timer.elapsed())));
    }

    void terminalTypeAndSize_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("expected");
        // Without a size the terminal is plain xterm with 80 columns and 24 rows; with one it is
        // xterm-256color. The stty command prints rows first, so 132 columns and 43 rows read as
        // "43 132".
        QTest::newRow("no size: libssh default") << 0 << 0 << QStringLiteral("T=xterm S=24 80");
        QTest::newRow("size before start") << 132 << 43 << QStringLiteral("T=xterm-256color S=43 132");
    }

    void terminalTypeAndSize()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QString, expected);
        ShellRun run(passwordWorker(server));
        // Called before the thread starts, so the worker has to keep the size until the channel is
        // opened.
        if (columns > 0)
            run.worker->resizePty(columns, rows);
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        run.worker->sendInput(QStringLiteral("echo \"T=$TERM S=$(stty size)\"\n"));
        QVERIFY(run.waitForOutput(expected.toUtf8()));
    }

    void resizeAppliesTheLatestValidSize()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        ShellRun run(passwordWorker(server));
        run.worker->resizePty(100, 30);
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        // A zero or negative dimension makes the whole call invalid: neither the 50 rows nor the
        // 90 columns may be applied. Of the two valid calls that follow, the later one has to win.
        run.worker->resizePty(0, 50);
        run.worker->resizePty(90, -1);
        run.worker->resizePty(120, 35);
        run.worker->resizePty(150, 45);
        // Gives the worker time to pass the new size on before the shell is asked for it.
        QTest::qWait(200);
        run.worker->sendInput(QStringLiteral("echo \"S=$(stty size)\"\n"));
        QVERIFY(run.waitForOutput("S=45 150"));
        QCOMPARE(run.errors(), QStringList());
    }

    void largePasteArrivesWholeAndInOrder()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        const QString target = server.remoteScratchDir() + QStringLiteral("/paste.txt");
        QFile::remove(target);
        ShellRun run(passwordWorker(server));
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        // Echo is turned off so that the paste does not come back as output. The empty quotes keep
        // READY out of the echoed command, so the wait ends only when the shell has run it.
        run.worker->sendInput(QStringLiteral("stty -echo; echo RE\"\"ADY; cat > ") + target + QLatin1Char('\n'));
        QVERIFY(run.waitForOutput("READY"));

        QByteArray paste;
        // Each line is 99 bytes, a number padded with dots plus a newline, so lost or swapped
        // parts would show. The loop stops after 1011 lines or 100089 bytes, which are then cut to
        // 99999 and closed with a newline. Short lines also matter because a terminal in line mode
        // limits the length of a line.
        for (int line = 0; paste.size() < 100000; ++line)
            paste += QByteArray::number(line).rightJustified(98, '.') + '\n';
        paste.truncate(99999);
        paste += '\n';
        QCOMPARE(paste.size(), 100000);
        const qlonglong sentBefore = run.lastSent;
        run.worker->sendInput(QString::fromLatin1(paste));
        // Sent right behind the paste without waiting, so it must queue up after it and not cut
        // in. It adds 22 bytes, for 100022 in all.
        run.worker->sendInput(QStringLiteral("typed after the paste\n"));
        QTRY_VERIFY_WITH_TIMEOUT(run.lastSent == sentBefore + 100000 + 22, 10000);
        // Ctrl-D at the start of a line is end of file for cat. It works here because the text
        // before it ended with a newline.
        run.worker->sendInput(QStringLiteral("\x04"));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target).size(), qint64(100022), 10000);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == paste + "typed after the paste\n");
    }

    void stopDuringAuthenticationStillOpensThenCloses()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        ShellRun run(passwordWorker(server));
        SshShellWorker *worker = run.worker;
        // Runs on the worker's thread while the state is being reported, so the stop request is
        // certain to be there before authentication goes on.
        connect(worker, &SshShellWorker::stateChanged, worker, [worker](const QString &state) {
            if (state == QLatin1String("Authenticating..."))
                worker->stop();
        }, Qt::DirectConnection);
        run.start();
        QVERIFY(run.waitForFinished());
        const QStringList states = run.states();
        // The request does not interrupt the login: the channel is still opened and is then closed
        // in the regular way, without an error and without any output from the server.
        QCOMPARE(states.mid(states.indexOf(QStringLiteral("Authenticating..."))), QStringList({
            QStringLiteral("Authenticating..."),
            QStringLiteral("Authentication successful. Opening shell channel..."),
            QStringLiteral("Connected. SSH shell channel is open."),
            QStringLiteral("Disconnecting SSH shell..."),
            QStringLiteral("Disconnected."),
        }));
        QCOMPARE(run.outputBytes, kOpenNotice.toUtf8());
        QCOMPARE(run.errors(), QStringList());
    }

    void connectionLost()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        SshTestServer own;
        QString error;
        QVERIFY2(own.start(&error), qPrintable(error));
        ShellRun run(passwordWorker(own));
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        // One connection is expected, so the process killed next is certain to be the one that
        // serves this session.
        QCOMPARE(own.connectionPids().size(), 1);
        QVERIFY(own.killConnection(own.connectionPids().first()));
        QVERIFY(run.waitForFinished());
        QCOMPARE(run.errors().size(), 1);
        const QString lostError = run.errors().first();
        // The loss can be noticed by the connection check or by a read from either stream, and
        // which comes first depends on timing, so each of the three messages is accepted.
        QVERIFY2(lostError == QLatin1String("SSH transport disconnected. The remote host may have closed the connection or rebooted.")
                     || lostError.startsWith(QLatin1String("Could not read from SSH channel. Connection may be closed: "))
                     || lostError.startsWith(QLatin1String("Could not read stderr from SSH channel. Connection may be closed: ")),
                 qPrintable(lostError));
        // Unlike a failure before the shell, a lost session still goes through cleanup and ends
        // with the disconnected state.
        QCOMPARE(run.states().mid(run.states().size() - 2), QStringList({
            QStringLiteral("SSH connection lost. Cleaning up shell session..."),
            QStringLiteral("Disconnected."),
        }));
    }

    void flowControlHoldsReadingUntilAcknowledged()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QByteArray content;
        // Builds a little over 8 MiB in lines of 80 bytes, each starting with its own offset
        // padded with dashes. The file must be larger than the window, or reading would never be
        // held.
        while (content.size() < 8 * 1024 * 1024)
            content += QByteArray::number(content.size()).rightJustified(79, '-') + '\n';
        content += "END-OF-FLOOD\n";
        const QString path = writeRemoteFile(server, QStringLiteral("flood.txt"), content);
        QVERIFY(!path.isEmpty());

        // Flow control without automatic acknowledging: nothing is acknowledged until the test
        // does so.
        ShellRun run(passwordWorker(server), true);
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        run.worker->sendInput(QStringLiteral("cat ") + path + QLatin1Char('\n'));
        // The open notice counts as output too.
        QVERIFY2(run.waitForReceived(SshShellWorker::kFlowControlWindow + 1 - kOpenNotice.size()), qPrintable(run.describe()));
        QTest::qWait(300);
        const qlonglong held = run.lastReceived;
        // Reading may pass the window by one chunk of at most 4096 bytes, since the limit can only
        // be noticed after a chunk has been taken.
        QVERIFY2(held <= SshShellWorker::kFlowControlWindow + 4096, qPrintable(QString::number(held)));
        QTest::qWait(300);
        // An unchanged total after another pause shows that reading has really stopped and is not
        // just slow.
        QCOMPARE(run.lastReceived, held);

        // Input still goes out while reading is held.
        const qlonglong sentBefore = run.lastSent;
        run.worker->sendInput(QStringLiteral("x"));
        QTRY_COMPARE(run.lastSent, sentBefore + 1);
        QCOMPARE(run.lastReceived, held);

        // Acknowledging resumes reading; keep acknowledging until the whole file is through.
        connect(run.worker, &SshShellWorker::outputReceived, &run, [&run](const QByteArray &bytes) {
            run.worker->acknowledgeOutput(bytes.size());
        });
        // Covers everything delivered so far, the open notice included; later chunks are
        // acknowledged one by one by the handler above.
        run.worker->acknowledgeOutput(run.outputBytes.size());
        QVERIFY(run.waitForOutput("END-OF-FLOOD", 20000));
        // More arrives than the file holds, because the terminal also sends the echoed command.
        QVERIFY(run.lastReceived > qlonglong(content.size()));
    }

    void stopIsNoticedWhileReadingIsHeld()
    {
        if (!server.isRunning())
            QSKIP(qPrintable(skipReason));
        QByteArray content(6 * 1024 * 1024, 'y');
        // Puts a newline at offsets 79, 159 and so on, giving lines of 80 bytes.
        for (int i = 79; i < content.size(); i += 80)
            content[i] = '\n';
        const QString path = writeRemoteFile(server, QStringLiteral("held.txt"), content);
        QVERIFY(!path.isEmpty());
        ShellRun run(passwordWorker(server), true);
        run.start();
        QVERIFY(run.waitForState(QStringLiteral("Connected. SSH shell channel is open.")));
        run.worker->sendInput(QStringLiteral("cat ") + path + QLatin1Char('\n'));
        // The open notice counts as output too.
        QVERIFY2(run.waitForReceived(SshShellWorker::kFlowControlWindow + 1 - kOpenNotice.size()), qPrintable(run.describe()));
        // Reading is held from here on and nothing is acknowledged, so the worker has to notice
        // the stop request while it waits for an acknowledgement that never comes.
        QElapsedTimer timer;
        timer.start();
        run.worker->stop();
        QVERIFY(run.waitForFinished(2000));
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(run.states().contains(QStringLiteral("Disconnecting SSH shell...")));
    }

    void sessionDuration_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        // Negative times count as zero and fractions of a second are dropped, so 59999 ms gives 59
        // seconds. Hours do not roll over into days: 90000000 ms is 25:00:00, and from 100 hours
        // on the field grows to three digits.
        QTest::newRow("negative") << qint64(-5000) << QStringLiteral("00:00:00");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("under a second") << qint64(999) << QStringLiteral("00:00:00");
        QTest::newRow("59.999 s") << qint64(59999) << QStringLiteral("00:00:59");
        QTest::newRow("3725 s") << qint64(3725000) << QStringLiteral("01:02:05");
        QTest::newRow("a day less 1 ms") << qint64(86399999) << QStringLiteral("23:59:59");
        QTest::newRow("25 hours") << qint64(90000000) << QStringLiteral("25:00:00");
        QTest::newRow("100 hours") << qint64(360000000) << QStringLiteral("100:00:00");
    }

    // Needs no server, so it runs even where the session tests are skipped.
    void sessionDuration()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(formatSessionDuration(milliseconds), text);
    }
};

// Creates an application object without a GUI, which still provides the event loop that the queued
// signals need. The moc file is included below because the classes with Q_OBJECT are defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestSshShellWorker)
#include "tst_sshshellworker.moc"
