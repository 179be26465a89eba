#include "dialogform.h"
#include "messageboxdriver.h"
#include "secretscan.h"
#include "sshtestfixtures.h"
#include "sshtestserver.h"
#include "testenvironment.h"
#include "unansweredstandardinput.h"
#include "uitestconfig.h"
#include "windowentries.h"

#include "config/configstore.h"
#include "ui/connectdialog.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

using namespace UiTestConfig;

namespace {

QString configFile() { return TestEnvironment::configFile(); }

// Secrets of the tests other than the server's own.
const QString kWrongPassword = QStringLiteral("not the password");
const QString kWrongStoredPassword = QStringLiteral("not it");
const QString kUnlistedSecret = QStringLiteral("the hidden entry's own secret");
const QStringList kOtherSecrets{kWrongPassword, kWrongStoredPassword, kUnlistedSecret};

QJsonArray savedSessions()
{
    return TestFiles::configFileObject().value("sessions").toArray();
}

QJsonObject secretItems()
{
    return TestFiles::configFileObject().value("secrets").toObject().value("items").toObject();
}

// An unknown id gives an empty object, so a missing session shows up as a failed comparison of its
// values.
QJsonObject savedSession(const QString &id)
{
    for (const QJsonValue &value : savedSessions())
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    return QJsonObject();
}

// Gives an empty string when the current tab is not a text view, so a flow that opened no report
// fails on the missing lines.
QString currentReport(MainWindow &window)
{
    auto *view = qobject_cast<QTextEdit *>(window.tabWidget()->currentWidget());
    return view ? view->toPlainText() : QString();
}

// The report holds these lines, in this order (others may come between).
bool hasLinesInOrder(const QString &report, const QStringList &lines, QString *missing)
{
    const QStringList reportLines = report.split('\n');
    // The position only moves forward. That matters because lines such as "Status: SUCCESS" occur
    // in several blocks: each expected line has to be found after the one before it.
    int at = 0;
    for (const QString &line : lines) {
        while (at < reportLines.size() && reportLines.at(at) != line)
            ++at;
        if (at == reportLines.size()) {
            *missing = line;
            return false;
        }
        // Steps past the match, so the same line listed twice needs two separate lines in the
        // report.
        ++at;
    }
    return true;
}

// A macro rather than a function, because QVERIFY2 returns from the function it stands in: here
// that ends the test itself and reports the caller's position. A braced list passed as an argument
// has to sit inside parentheses, as in QStringList({...}), or its commas would split it into
// several macro arguments.
#define VERIFY_LINES(report, lines)                                                    \
    do {                                                                               \
        QString missing_;                                                              \
        QVERIFY2(hasLinesInOrder(report, lines, &missing_),                            \
                 qPrintable("missing or out of order: " + missing_ + "\n" + (report))); \
    } while (false)

} // namespace

class TestConnectionTests : public QObject
{
    Q_OBJECT
public:
    // Runs before the application object exists, so that the windows built later find the private
    // home and temporary folders.
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // New session and manual connection test.
    void dialogCancelled_data();
    void dialogCancelled();
    void failedAuthenticationSavesNothing();
    void manualTestWithoutSaving();
    void saveOutcomes_data();
    void saveOutcomes();
    void unlistedEntryIsNeverReplaced_data();
    void unlistedEntryIsNeverReplaced();
    void keySessionFromHomePath();
    void hostKeySwappedInsideTheTrustStep();
    void entriesReachTheFlowAndNeverNest();

    // Authentication test of a saved session.
    void savedSessionAuth_data();
    void savedSessionAuth();
    void savedSessionStopsBeforeTheNetwork_data();
    void savedSessionStopsBeforeTheNetwork();
    void refusedTrustNeverAuthenticates();
    void savedSessionAuthFromSidebar();
    void reportTabTitlesShowNamesLiterally_data();
    void reportTabTitlesShowNamesLiterally();

private:
    QString target() const { return testServerTarget(server); }
    QString hostId() const { return server.host() + ':' + QString::number(server.port()); }
    QJsonObject knownHosts() const
    {
        return QJsonObject{{hostId(), QJsonObject{{"first_seen", "2001-01-01T00:00:00Z"},
                                                  {"last_seen", "2001-01-01T00:00:00Z"},
                                                  {"keys", QJsonObject{{"ssh-ed25519",
                                                       server.hostKeyFingerprint(SshTestServer::HostKeyType::Ed25519)}}}}}};
    }
    // The root with the server trusted, logging on.
    QJsonObject trustedRoot(const QJsonArray &sessions, const QString &keyText = QString()) const
    {
        QJsonObject object = root(sessions, settings(true, false), server.password(), keyText);
        object.insert("known_hosts", knownHosts());
        return object;
    }
    QVariantMap dialogFields(const QString &name, const QString &password) const
    {
        return {{"hostEdit", server.host()}, {"portSpin", server.port()},
                {"usernameEdit", SshTestServer::userName()}, {"passwordEdit", password},
                {"sessionNameEdit", name}, {"groupEdit", "Lab"}};
    }
    SshTestServer server;
    bool serverChanged = false;
};

void TestConnectionTests::initTestCase()
{
    QString reason;
    // A skip in initTestCase skips the tests of the whole class, so a machine without a usable
    // server reports a reason instead of failures.
    if (!SshTestServer::isAvailable(&reason))
        QSKIP(qPrintable(reason));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TestConnectionTests::init()
{
    // The folders are emptied before the configuration is written below; the other way round the
    // new file could be lost.
    TestEnvironment::resetFolders();
    if (serverChanged) {
        QString error;
        QVERIFY2(server.restart(SshTestServer::Options(), &error), qPrintable(error));
        // Cleared only after a successful restart. If the restart fails, QVERIFY2 has already
        // returned and the next test tries again.
        serverChanged = false;
    }
    writeRoot(configFile(), trustedRoot(QJsonArray()));
}

// After every flow no file of the log or temporary folder holds the server's
// password, a client key, or a secret a test typed or stored.
void TestConnectionTests::cleanup()
{
    QCOMPARE(SecretScan::leftBehind(server.secrets() + kOtherSecrets), QStringList());
}

// ---------------------------------------------------------------- new session and manual test

void TestConnectionTests::dialogCancelled_data()
{
    QTest::addColumn<bool>("newSession");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("new session") << true << "New saved SSH session" << "New session dialog cancelled";
    QTest::newRow("manual") << false << "Manual SSH connect / auth test" << "Manual connect dialog cancelled";
}

void TestConnectionTests::dialogCancelled()
{
    QFETCH(bool, newSession);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Read before the window is built, so the comparison at the end also covers anything the
    // window might write while starting.
    const QByteArray before = readFile(configFile());
    MainWindow window;
    const int tabsBefore = window.tabWidget()->count();
    MessageBoxDriver driver;
    // The dialog call does not return until its box is closed, so the answer has to be waiting
    // beforehand. The same holds for the queued answers in the other tests.
    driver.clickButton("Cancel");
    window.testConnectionFromDialog(newSession);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, title);
    QCOMPARE(window.statusBar()->currentMessage(), text);
    QCOMPARE(logMessages().last(), text);
    QCOMPARE(window.tabWidget()->count(), tabsBefore);
    QCOMPARE(readFile(configFile()), before);
}

void TestConnectionTests::failedAuthenticationSavesNothing()
{
    MainWindow window;
    const qint64 offset = server.settledLogSize();
    MessageBoxDriver driver;
    driver.clickButton("OK", [&] { DialogForm::fillActive(dialogFields("Wrong", kWrongPassword)); });
    window.testConnectionFromDialog(true);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), "SSH authentication failed for " + target());
    QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), target());
    const QString report = currentReport(window);
    VERIFY_LINES(report, QStringList({"Korvex new saved session auth test", "", "Host: " + server.host(),
                                      "Port: " + QString::number(server.port()),
                                      "Username: " + SshTestServer::userName(), "Auth type: Password",
                                      "Password: entered, hidden from display", "", "SSH handshake result:",
                                      "Status: SUCCESS", "Known-host result:", "Decision: TRUSTED - stored fingerprint matches current host key",
                                      "Known-host decision allows continuing.", "", "Authentication result:",
                                      "Host-key verification before auth: VERIFIED", "Status: FAILED",
                                      "Message: Authentication denied by server.", "Auth return code: 1", "Check:",
                                      "- username is correct", "- password/private key is correct",
                                      "- server allows selected authentication method",
                                      "- private key has no passphrase for this early test"}));
    QVERIFY(!report.contains("Session save result:"));
    QVERIFY(!report.contains(kWrongPassword));
    QCOMPARE(savedSessions().size(), 0);
    QVERIFY(!server.authenticationLogLines(offset).isEmpty());
    QVERIFY(logMessages().contains("New saved session test requested: host=" + server.host() + ", port="
                                   + QString::number(server.port()) + ", user=" + SshTestServer::userName()
                                   + ", auth=password"));
}

void TestConnectionTests::manualTestWithoutSaving()
{
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton("OK", [&] {
        // The save box is not among these fields and is off by default in manual mode. That leads
        // to the SKIPPED line below, even though the login succeeds.
        DialogForm::fillActive({{"hostEdit", server.host()}, {"portSpin", server.port()},
                                {"usernameEdit", SshTestServer::userName()}, {"passwordEdit", server.password()}});
    });
    window.testConnectionFromDialog(false);
    QCOMPARE(window.statusBar()->currentMessage(), "SSH authentication successful for " + target());
    VERIFY_LINES(currentReport(window),
                 QStringList({"Korvex manual connection test", "Status: SUCCESS",
                              "Message: Password authentication successful.", "Auth return code: 0", "",
                              "Session save result:", "Status: SKIPPED - Save this connection was not checked.", "",
                              "Authentication works. Shell was NOT opened yet.", "", "Next milestone:",
                              "- persistent SSH session object", "- real terminal channel"}));
    QCOMPARE(savedSessions().size(), 0);
    QVERIFY(logMessages().contains("Manual connection test requested: host=" + server.host() + ", port="
                                   + QString::number(server.port()) + ", user=" + SshTestServer::userName()
                                   + ", auth=password"));
}

void TestConnectionTests::saveOutcomes_data()
{
    QTest::addColumn<QJsonArray>("existing");  // sessions saved before
    QTest::addColumn<bool>("brokenFile");      // the file is broken once the window is up
    QTest::addColumn<QString>("name");         // typed session name
    QTest::addColumn<QString>("answer");       // to the duplicate question; empty: none expected
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QString>("message");      // "<path>" stands for the configuration file path
    QTest::addColumn<QString>("status");       // final status without the target
    QTest::addColumn<QStringList>("ids");      // saved ids afterwards, in file order
    QTest::addColumn<QString>("savedId");      // the session holding the typed values; empty: none
    QTest::addColumn<QString>("savedName");

    const QString host = "127.0.0.1";
    const QString user = SshTestServer::userName();
    // Describes a session for the same host, port and user as the typed one, which is what makes
    // it a duplicate. Its name and id play no part in that match.
    auto here = [&](const QString &id, const QString &name) {
        // Port filled in by the test: the server's port is known only then.
        return session(id, name, "", host, -1, user, "secret-" + id + "-password");
    };
    const QString created = "SSH authentication successful and session created for ";
    // The id is derived from the typed name: "Lab web" becomes "lab-web".
    QTest::newRow("new session") << QJsonArray() << false << "Lab web" << QString() << "Status: CREATED NEW SESSION"
        << "Created new session in <path>" << created << QStringList{"lab-web"} << "lab-web" << "Lab web";
    // The id is taken, but by a session for a different host. That is no duplicate, so no question
    // is asked; only the id moves on to "lab-web-copy", and the name stays as typed.
    QTest::newRow("id of a session elsewhere")
        << QJsonArray{session("lab-web", "Lab web", "", "elsewhere.example", 22, "other", "secret-lab-web-password")}
        << false << "Lab web" << QString() << "Status: CREATED NEW SESSION"
        << "Created new session in <path> (session id lab-web-copy; lab-web belongs to another saved session)"
        << created << QStringList{"lab-web", "lab-web-copy"} << "lab-web-copy" << "Lab web";
    // Only the first of the two matches is updated. It keeps its place in the list but takes the
    // new name and id, so "old" turns into "lab-web" while "older" stays as it was.
    QTest::newRow("update existing, two matches") << QJsonArray{here("old", "Old"), here("older", "Older")} << false
        << "Lab web" << "Update existing" << "Status: UPDATED EXISTING SESSION"
        << "Updated existing session and changed its session id in <path>"
        << "SSH authentication successful and session updated for " << QStringList{"lab-web", "older"} << "lab-web"
        << "Lab web";
    QTest::newRow("update existing, same id") << QJsonArray{here("lab-web", "Lab web")} << false << "Lab web"
        << "Update existing" << "Status: UPDATED EXISTING SESSION" << "Updated existing session in <path>"
        << "SSH authentication successful and session updated for " << QStringList{"lab-web"} << "lab-web"
        << "Lab web";
    // The id made from the name is free, so the copy keeps the typed name and is appended after
    // the existing session.
    QTest::newRow("copy with a free id") << QJsonArray{here("old", "Old")} << false << "Lab web" << "Create copy"
        << "Status: CREATED COPY" << "Created copy as new session 'Lab web' in <path>"
        << "SSH authentication successful and session copy created for " << QStringList{"old", "lab-web"}
        << "lab-web" << "Lab web";
    // Here the copy collides with the very session it duplicates, so both change: the id becomes
    // "lab-web-copy" and the name "Lab web (copy)". In the earlier row with a foreign owner the
    // name was kept.
    QTest::newRow("copy with a taken id") << QJsonArray{here("lab-web", "Lab web")} << false << "Lab web"
        << "Create copy" << "Status: CREATED COPY" << "Created copy as new session 'Lab web (copy)' in <path>"
        << "SSH authentication successful and session copy created for " << QStringList{"lab-web", "lab-web-copy"}
        << "lab-web-copy" << "Lab web (copy)";
    // Cancelling affects the saving alone. The login had already succeeded, so the status line
    // still says so.
    QTest::newRow("cancel at the question") << QJsonArray{here("old", "Old")} << false << "Lab web" << "Cancel"
        << "Status: CANCELLED" << "User cancelled saving because a matching saved session already exists."
        << "SSH authentication successful; session save cancelled for " << QStringList{"old"} << QString()
        << QString();
    // The message is only the start of the line, because the reason for the read error follows it.
    // The id columns stay empty because the test stops before it uses them.
    QTest::newRow("unreadable configuration") << QJsonArray() << true << "Lab web" << QString() << "Status: FAILED"
        << "Could not check for duplicate saved sessions: " << "SSH authentication successful, but session save failed for "
        << QStringList() << QString() << QString();
}

void TestConnectionTests::saveOutcomes()
{
    QFETCH(QJsonArray, existing);
    QFETCH(bool, brokenFile);
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(QString, statusLine);
    QFETCH(QString, message);
    QFETCH(QString, status);
    QFETCH(QStringList, ids);
    QFETCH(QString, savedId);
    QFETCH(QString, savedName);

    for (int i = 0; i < existing.size(); ++i) {
        QJsonObject entry = existing.at(i).toObject();
        // Only the marker -1 is replaced; a real port such as 22 in the "elsewhere" row is kept.
        if (entry.value("port").toInt() < 0)
            entry.insert("port", server.port());
        // toObject returned a copy, so the changed entry has to be put back into the array.
        existing.replace(i, entry);
    }
    // Replaces the configuration from init, and has to happen before the window is built so that
    // the sidebar starts with these sessions.
    writeRoot(configFile(), trustedRoot(existing));
    MainWindow window;
    if (brokenFile)
        writeFile(configFile(), "{ broken");
    // Taken after the file was broken, so the later comparison shows that a failed save leaves
    // even an unreadable file untouched.
    const QByteArray before = readFile(configFile());

    MessageBoxDriver driver;
    // The answers are used in the order in which the boxes appear: the dialog, then the trust
    // question, then the duplicate question.
    driver.clickButton("OK", [&] { DialogForm::fillActive(dialogFields(name, server.password())); });
    // The known hosts are in the same broken file, so the server counts as unknown and the trust
    // question appears although init had trusted it.
    if (brokenFile)
        driver.clickButton("Trust once");
    if (!answer.isEmpty())
        driver.clickButton(answer);
    window.testConnectionFromDialog(true);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    // An answer left over would mean that an expected box never appeared.
    QCOMPARE(driver.pendingAnswers(), 0);

    QCOMPARE(window.statusBar()->currentMessage(), status + target());
    // The expected path comes from the program's own store, so it has the same form as in the
    // messages.
    const QString path = ConfigStore().configFilePath();
    const QString report = currentReport(window);
    const QString messageLine = "Message: " + QString(message).replace("<path>", path);
    VERIFY_LINES(report, QStringList({"Authentication result:", "Status: SUCCESS", "Session save result:", statusLine}));
    // The newline pins the end of the line. Without it, "Created new session in <path>" would also
    // accept the longer message that adds a note about the changed id. The broken-file row cannot
    // be pinned, since its reason varies.
    QVERIFY2(brokenFile ? report.contains(messageLine) : report.contains(messageLine + "\n"), qPrintable(report));
    VERIFY_LINES(report, QStringList({"Secrets mode: plain-v1 plaintext portable storage", "",
                                      "Authentication works. Shell was NOT opened yet."}));

    if (!answer.isEmpty()) {
        // The duplicate question is the last box of the flow, so last() is that question and not
        // the dialog.
        const MessageBoxDriver::Record &question = driver.last();
        QCOMPARE(question.title, QStringLiteral("Saved session already exists"));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.text, "A session for " + target() + " already exists.");
        // The box describes the first match in file order, which is also the one that an update
        // changes.
        const QJsonObject first = existing.first().toObject();
        QString informative = "Existing session: " + first.value("name").toString() + "\nExisting session id: "
            + first.value("id").toString() + "\nNew session name: " + name + "\n\nWhat do you want to do?";
        // Uses the full number of existing sessions, because in the rows with an answer all of
        // them match the target. With "old" and "older" the note speaks of 2.
        if (existing.size() > 1)
            informative += "\n\nNote: there are " + QString::number(existing.size())
                           + " saved sessions for this same target. Update existing will update the first match "
                             "shown above.";
        QCOMPARE(question.informativeText, informative);
        // Session names are typed by the user, so the box has to show tags in them literally.
        QCOMPARE(question.textFormat, Qt::PlainText);
        // Enter and Escape both lead to Cancel, so closing the box by reflex changes nothing on
        // disk.
        QCOMPARE(question.defaultButton, QStringLiteral("Cancel"));
        QCOMPARE(question.escapeButton, QStringLiteral("Cancel"));
        QCOMPARE(question.buttons.size(), 3);
    }

    if (brokenFile) {
        QCOMPARE(readFile(configFile()), before);
        return;
    }
    QStringList savedIds;
    for (const QJsonValue &value : savedSessions())
        savedIds << value.toObject().value("id").toString();
    // Compares the order too: an updated session keeps its place, and a new one or a copy goes to
    // the end.
    QCOMPARE(savedIds, ids);
    // The cancelled row ends here. Its list of ids has shown that nothing was added, and there is
    // no saved session to look into.
    if (savedId.isEmpty())
        return;
    const QJsonObject saved = savedSession(savedId);
    QCOMPARE(saved.value("name").toString(), savedName);
    QCOMPARE(saved.value("group").toString(), QStringLiteral("Lab"));
    QCOMPARE(saved.value("port").toInt(), server.port());
    // Follows the stored reference instead of building its name, so the test does not depend on
    // how references are named.
    const QString ref = saved.value("auth").toObject().value("secret_ref").toString();
    QCOMPARE(secretItems().value(ref).toObject().value("value").toString(), server.password());
    // Every other session keeps its own secret.
    for (const QJsonValue &value : savedSessions()) {
        const QString otherRef = value.toObject().value("auth").toObject().value("secret_ref").toString();
        QVERIFY2(secretItems().contains(otherRef), qPrintable(otherRef));
    }
    // The sidebar lists the saved session at once.
    bool listed = false;
    // The list items carry the session id in UserRole. No reload is called here, so the flow
    // itself must have refreshed the list.
    for (int i = 0; i < window.sessionListWidget()->count(); ++i)
        listed = listed || window.sessionListWidget()->item(i)->data(Qt::UserRole).toString() == savedId;
    QVERIFY(listed);
}

// An entry the sidebar does not list (one member emptied by a hand edit or an
// import) holds the id the save would take: it and its secret stay as they were.
void TestConnectionTests::unlistedEntryIsNeverReplaced_data()
{
    QTest::addColumn<QJsonArray>("listed");  // at the server's endpoint
    QTest::addColumn<QString>("unlistedId");
    QTest::addColumn<QString>("emptied");    // the member that keeps it from the list
    QTest::addColumn<QString>("answer");     // to the duplicate question; empty: none expected
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QString>("message");    // "<path>" stands for the configuration file path
    QTest::addColumn<QString>("savedId");
    QTest::addColumn<QString>("savedName");

    auto here = [](const QString &id, const QString &name) {
        return session(id, name, "", "127.0.0.1", -1, SshTestServer::userName(), "secret-" + id + "-password");
    };
    QTest::newRow("new session") << QJsonArray() << "lab-web" << "host" << QString() << "Status: CREATED NEW SESSION"
        << "Created new session in <path> (session id lab-web-copy; lab-web belongs to another saved session)"
        << "lab-web-copy" << "Lab web";
    QTest::newRow("copy, first id") << QJsonArray{here("old", "Old")} << "lab-web" << "name" << "Create copy"
        << "Status: CREATED COPY" << "Created copy as new session 'Lab web (copy)' in <path>" << "lab-web-copy"
        << "Lab web (copy)";
    QTest::newRow("copy, id of the copy") << QJsonArray{here("lab-web", "Lab web")} << "lab-web-copy" << "username"
        << "Create copy" << "Status: CREATED COPY" << "Created copy as new session 'Lab web (copy)' in <path>"
        << "lab-web-copy-copy" << "Lab web (copy)";
}

void TestConnectionTests::unlistedEntryIsNeverReplaced()
{
    QFETCH(QJsonArray, listed);
    QFETCH(QString, unlistedId);
    QFETCH(QString, emptied);
    QFETCH(QString, answer);
    QFETCH(QString, statusLine);
    QFETCH(QString, message);
    QFETCH(QString, savedId);
    QFETCH(QString, savedName);

    QJsonArray sessions;
    for (const QJsonValue &value : listed) {
        QJsonObject entry = value.toObject();
        entry.insert("port", server.port());
        sessions.append(entry);
    }
    // Its reference is the one a save under its id would write.
    const QString ref = "secret-" + unlistedId + "-password";
    QJsonObject unlisted = session(unlistedId, "Hidden", "", server.host(), server.port(), SshTestServer::userName(), ref);
    unlisted.insert(emptied, "");
    sessions.append(unlisted);
    QJsonObject rootObject = trustedRoot(sessions);
    QJsonObject secrets = rootObject.value("secrets").toObject();
    QJsonObject items = secrets.value("items").toObject();
    const QJsonObject unlistedItem{{"type", "password"}, {"value", kUnlistedSecret}};
    items.insert(ref, unlistedItem);
    secrets.insert("items", items);
    rootObject.insert("secrets", secrets);
    writeRoot(configFile(), rootObject);

    MainWindow window;
    QCOMPARE(ConfigStore().loadSessions().size(), listed.size());
    MessageBoxDriver driver;
    driver.clickButton("OK", [&] { DialogForm::fillActive(dialogFields("Lab web", server.password())); });
    if (!answer.isEmpty())
        driver.clickButton(answer);
    window.testConnectionFromDialog(true);
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    QCOMPARE(driver.pendingAnswers(), 0);

    const QString report = currentReport(window);
    VERIFY_LINES(report, QStringList({"Session save result:", statusLine,
                                      "Message: " + QString(message).replace("<path>", ConfigStore().configFilePath())}));
    auto compact = [](const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    QCOMPARE(compact(savedSessions().at(listed.size()).toObject()), compact(unlisted));
    QCOMPARE(compact(secretItems().value(ref).toObject()), compact(unlistedItem));
    const QJsonObject saved = savedSession(savedId);
    QCOMPARE(saved.value("name").toString(), savedName);
    const QString savedRef = saved.value("auth").toObject().value("secret_ref").toString();
    QCOMPARE(secretItems().value(savedRef).toObject().value("value").toString(), server.password());
}

void TestConnectionTests::keySessionFromHomePath()
{
    const QString keyText = server.clientKeyText(SshTestServer::ClientKey::Ed25519);
    writeFile(TestEnvironment::homeDir() + "/keys/lab_ed25519", keyText.toUtf8());
    QFile::setPermissions(TestEnvironment::homeDir() + "/keys/lab_ed25519", QFile::ReadOwner | QFile::WriteOwner);
    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton("OK", [&] {
        QVariantMap fields = dialogFields("Lab key", QString());
        fields.insert("authTypeCombo", "key");
        // The path is relative to the home folder, which is the private one set up in initMain.
        // The report repeats it as typed, while the file is read from its expanded location.
        fields.insert("privateKeyEdit", "~/keys/lab_ed25519");
        DialogForm::fillActive(fields);
    });
    window.testConnectionFromDialog(true);
    QCOMPARE(window.statusBar()->currentMessage(), "SSH authentication successful and session created for " + target());
    const QString report = currentReport(window);
    VERIFY_LINES(report, QStringList({"Auth type: Private key", "Private key: ~/keys/lab_ed25519",
                                      "Message: Private-key authentication successful.", "Status: CREATED NEW SESSION"}));
    const QJsonObject auth = savedSession("lab-key").value("auth").toObject();
    QCOMPARE(auth.value("type").toString(), QStringLiteral("key"));
    const QJsonObject item = secretItems().value(auth.value("key_ref").toString()).toObject();
    QCOMPARE(item.value("type").toString(), QStringLiteral("private_key"));
    // The content of the key file is stored, not its path, so the session no longer depends on the
    // file.
    QCOMPARE(item.value("value").toString(), keyText);
    // A slice of 30 characters serves as a marker for the key. The first line of an OpenSSH key is
    // 35 characters long, so position 40 lies inside the encoded text and not in the heading.
    QVERIFY(!report.contains(keyText.mid(40, 30)));
}

void TestConnectionTests::hostKeySwappedInsideTheTrustStep()
{
    // No known_hosts entry is written, so the flow has to stop and ask about the key.
    writeRoot(configFile(), root(QJsonArray(), settings(true, false)));
    MainWindow window;
    MessageBoxDriver driver;
    qint64 offset = 0;
    // A failed check inside the function below would return only from that function, so the
    // outcome is kept here and verified after the flow.
    bool swapped = false;
    driver.clickButton("OK", [&] { DialogForm::fillActive(dialogFields("Swapped", server.password())); });
    // While the trust box is open the server gets a new key: the login then
    // meets a key the user never approved.
    driver.clickButton("Trust once", [&] {
        // Set before anything is changed, so init repairs the server even when the swap succeeds
        // only in part.
        serverChanged = true;
        QString error;
        // The restart runs only if the key was replaced, and only then can the server offer the
        // new key to the connection that follows.
        swapped = server.replaceHostKey(SshTestServer::HostKeyType::Ed25519, &error)
                  && server.restart(SshTestServer::Options(), &error);
        // Measured after the restart, so the log lines counted later belong to the login
        // connection and not to the handshake that led to the question.
        offset = server.logSize();
    });
    window.testConnectionFromDialog(true);
    QVERIFY(swapped);
    // The dialog and one trust question: the second key must not raise another question but end
    // the login.
    QCOMPARE(driver.count(), 2);
    QCOMPARE(driver.last().title, QStringLiteral("Unknown SSH host"));
    QCOMPARE(window.statusBar()->currentMessage(), "SSH authentication failed for " + target());
    const QString report = currentReport(window);
    VERIFY_LINES(report, QStringList({"Decision: UNKNOWN - trusted once only", "Authentication result:",
                                      "Host-key verification before auth: FAILED", "Status: FAILED",
                                      "Message: SSH host key verification failed before authentication."}));
    QVERIFY(!report.contains("Session save result:"));
    // With no authentication line in the log, the password was never offered to the server holding
    // the new key.
    QCOMPARE(server.authenticationLogLines(offset), QStringList());
    QCOMPARE(savedSessions().size(), 0);
}

void TestConnectionTests::entriesReachTheFlowAndNeverNest()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Two menu entries and two toolbar entries lead to the same two dialogs. Each is paired with
    // the window title it must produce.
    const QList<QPair<QAction *, QString>> entries{
        {menuEntry(window, "&Session", "New Session"), "New saved SSH session"},
        {menuEntry(window, "&Session", "Connect / Auth test"), "Manual SSH connect / auth test"},
        {toolbarEntry(window, "New Session"), "New saved SSH session"},
        {toolbarEntry(window, "Connect"), "Manual SSH connect / auth test"},
    };
    MessageBoxDriver driver;
    for (const auto &entry : entries) {
        QVERIFY(entry.first);
        QVERIFY(entry.first->isEnabled());
        // While the dialog is open every other entry does nothing.
        driver.clickButton("Cancel", [&] {
            for (const auto &other : entries)
                other.first->trigger();
            menuEntry(window, "&Session", "Edit selected session")->trigger();
        });
        // The driver keeps counting over the whole loop, so each round compares with the number
        // reached before it.
        const int seen = driver.count();
        entry.first->trigger();
        QCOMPARE(driver.count(), seen + 1);
        QCOMPARE(driver.last().title, entry.second);
    }
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    // With nothing running the entries work again.
    driver.clickButton("OK");
    // This entry was ignored while a dialog was open. Now it has to answer, and since no session
    // is selected its answer is a warning.
    menuEntry(window, "&Session", "Edit selected session")->trigger();
    QCOMPARE(driver.last().title, QStringLiteral("No saved session selected"));
}

// ---------------------------------------------------------------- saved-session auth test

void TestConnectionTests::savedSessionAuth_data()
{
    QTest::addColumn<bool>("keySession");
    QTest::addColumn<int>("clientKey");   // SshTestServer::ClientKey for key sessions
    QTest::addColumn<QString>("secret");  // password sessions: the stored password; "*" the real one
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("password") << false << 0 << "*" << true
        << QStringList{"Auth type: Password", "Secret ref: secret-lab-password",
                       "Saved password: loaded from JSON, hidden from display", "", "Secret load result:",
                       "Status: SUCCESS", "Message: Plaintext secret loaded from korvex.json. Value is hidden.", "",
                       "SSH handshake result:", "Status: SUCCESS", "Known-host result:",
                       "Decision: TRUSTED - stored fingerprint matches current host key", "Known-host decision allows continuing.", "",
                       "Authentication result:", "Host-key verification before auth: VERIFIED", "Status: SUCCESS",
                       "Message: Password authentication successful.", "Auth return code: 0", "",
                       "Saved session authentication works. Shell was NOT opened yet.", "", "Next milestone:",
                       "- persistent SSH session object", "- real terminal channel"};
    QTest::newRow("wrong password") << false << 0 << kWrongStoredPassword << false
        << QStringList{"Authentication result:", "Status: FAILED", "Message: Authentication denied by server.",
                       "Auth return code: 1", "Check:", "- saved password/private key is correct",
                       "- server still allows selected authentication method",
                       "- private key has no passphrase for this early test"};
    QTest::newRow("ed25519 key") << true << int(SshTestServer::ClientKey::Ed25519) << QString() << true
        << QStringList{"Auth type: Private key", "Secret ref: secret-lab-key",
                       "Saved private key: loaded from JSON, hidden from display", "Status: SUCCESS",
                       "Message: Private-key authentication successful."};
    QTest::newRow("rsa key") << true << int(SshTestServer::ClientKey::Rsa) << QString() << true
        << QStringList{"Message: Private-key authentication successful."};
    // The engine declines the pass phrase; the import fails in memory, at once.
    const QStringList importFailed{"Authentication result:", "Host-key verification before auth: VERIFIED",
                                   "Status: FAILED", "Message: Could not load saved private key.", "Check:",
                                   "- saved password/private key is correct"};
    QTest::newRow("OpenSSH key with a pass phrase") << true << int(SshTestServer::ClientKey::Ed25519WithPassphrase)
        << QString() << false << importFailed;
    QTest::newRow("PEM key with a pass phrase") << true << int(SshTestServer::ClientKey::RsaPemWithPassphrase)
        << QString() << false << importFailed;
    QTest::newRow("PKCS#8 key with a pass phrase") << true << int(SshTestServer::ClientKey::RsaPkcs8WithPassphrase)
        << QString() << false << importFailed;
}

void TestConnectionTests::savedSessionAuth()
{
    QFETCH(bool, keySession);
    QFETCH(int, clientKey);
    QFETCH(QString, secret);
    QFETCH(bool, ok);
    QFETCH(QStringList, lines);

    const QString keyText = keySession ? server.clientKeyText(SshTestServer::ClientKey(clientKey)) : QString();
    const QString id = "lab";
    const QJsonObject entry = keySession
        ? UiTestConfig::keySession(id, "Lab", "", server.host(), server.port(), SshTestServer::userName(), "secret-lab-key")
        : session(id, "Lab", "", server.host(), server.port(), SshTestServer::userName(), "secret-lab-password");
    QJsonObject rootObject = trustedRoot(QJsonArray{entry}, keyText);
    if (!keySession && secret != "*") {
        QJsonObject secrets = rootObject.value("secrets").toObject();
        secrets.insert("items", QJsonObject{{"secret-lab-password", QJsonObject{{"type", "password"}, {"value", secret}}}});
        rootObject.insert("secrets", secrets);
    }
    writeRoot(configFile(), rootObject);

    MainWindow window;
    MessageBoxDriver driver;
    // Nothing may wait for a pass phrase from standard input.
    UnansweredStandardInput input;
    QVERIFY(input.isValid());
    QElapsedTimer timer;
    timer.start();
    window.testSavedSessionAuth(id);
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(driver.count(), 0);
    QCOMPARE(window.statusBar()->currentMessage(),
             (ok ? "Saved session authentication successful for " : "Saved session authentication failed for ")
                 + target());
    QCOMPARE(window.tabWidget()->tabText(window.tabWidget()->currentIndex()), QStringLiteral("Lab"));
    const QString report = currentReport(window);
    QVERIFY(report.startsWith("Korvex saved session connection test\n\nSession: Lab\nSession id: lab\nGroup: (none)\n\n"));
    VERIFY_LINES(report, lines);
    QVERIFY(logMessages().contains("Saved session auth test requested: session=\"Lab\", host=" + server.host()
                                   + ", port=" + QString::number(server.port()) + ", user="
                                   + SshTestServer::userName()));
    if (keySession)
        QVERIFY(!report.contains(keyText.mid(40, 30)));
}

// Both rows fail on the stored secret alone: once it has the wrong type, once it is not there. The
// server is trusted and running, so nothing else could stop the flow.
void TestConnectionTests::savedSessionStopsBeforeTheNetwork_data()
{
    QTest::addColumn<QString>("storedType"); // "" removes the secret
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("type mismatch") << "private_key" << "Saved session secret type mismatch for "
        << QStringList{"Secret load result:", "Status: FAILED",
                       "Message: Secret type mismatch. Expected password, got private_key.", "",
                       "Authentication was NOT attempted."};
    QTest::newRow("secret missing") << "" << "Saved session secret could not be loaded for "
        << QStringList{"Secret load result:", "Status: FAILED", "Message: Secret not found: secret-lab-password", "",
                       "Authentication was NOT attempted."};
}

void TestConnectionTests::savedSessionStopsBeforeTheNetwork()
{
    QFETCH(QString, storedType);
    QFETCH(QString, status);
    QFETCH(QStringList, lines);
    QJsonObject rootObject = trustedRoot(QJsonArray{session("lab", "Lab", "", server.host(), server.port(),
                                                            SshTestServer::userName(), "secret-lab-password")});
    QJsonObject secrets = rootObject.value("secrets").toObject();
    QJsonObject items;
    // An empty type leaves the items empty while the session still holds its reference, which
    // gives the "Secret not found" case.
    if (!storedType.isEmpty())
        items.insert("secret-lab-password", QJsonObject{{"type", storedType}, {"value", "k"}});
    secrets.insert("items", items);
    rootObject.insert("secrets", secrets);
    writeRoot(configFile(), rootObject);

    MainWindow window;
    const qint64 offset = server.settledLogSize();
    window.testSavedSessionAuth("lab");
    QCOMPARE(window.statusBar()->currentMessage(), status + target());
    const QString report = currentReport(window);
    VERIFY_LINES(report, lines);
    // Nothing may follow this sentence; a handshake section after it would mean that the flow had
    // gone on.
    QVERIFY(report.endsWith("Authentication was NOT attempted.\n"));
    // The server logs this text for an incoming connection, so its absence shows that the secret
    // is checked before any connection is opened.
    QVERIFY(!server.logText(offset).contains("Connection from"));
}

void TestConnectionTests::refusedTrustNeverAuthenticates()
{
    const QString keyText = server.clientKeyText(SshTestServer::ClientKey::Ed25519);
    writeRoot(configFile(), root(QJsonArray{keySession("lab", "Lab", "", server.host(), server.port(),
                                                       SshTestServer::userName(), "secret-lab-key")},
                                 settings(true, false), QString(), keyText));
    MainWindow window;
    const qint64 offset = server.settledLogSize();
    MessageBoxDriver driver;
    driver.clickButton("Cancel");
    window.testSavedSessionAuth("lab");
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Unknown SSH host"));
    QCOMPARE(window.statusBar()->currentMessage(),
             "Saved session handshake successful, but known-host flow stopped for " + target());
    const QString report = currentReport(window);
    QVERIFY(report.endsWith("Connection flow stopped at known-host decision.\nAuthentication was NOT attempted.\n"));
    QCOMPARE(server.authenticationLogLines(offset), QStringList());

    // A missing session: a warning, no report.
    const int tabs = window.tabWidget()->count();
    driver.clickButton("OK");
    window.testSavedSessionAuth("ghost");
    QCOMPARE(driver.last().title, QStringLiteral("Could not load saved session"));
    QCOMPARE(driver.last().text, QStringLiteral("Saved session not found: ghost"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not load saved session: ghost"));
    QCOMPARE(window.tabWidget()->count(), tabs);

    // A server that is not there: the handshake fails.
    writeRoot(configFile(), trustedRoot(QJsonArray{session("lab", "Lab", "", server.host(), 1,
                                                           SshTestServer::userName(), "secret-lab-password")}));
    window.testSavedSessionAuth("lab");
    QCOMPARE(window.statusBar()->currentMessage(),
             "Saved session handshake failed for " + SshTestServer::userName() + "@" + server.host() + ":1");
    VERIFY_LINES(currentReport(window), QStringList({"SSH handshake result:", "Status: FAILED", "Known-host result:",
                                                     "Decision: Not checked because handshake failed", "", "Check:",
                                                     "- host/IP is correct", "- firewall allows connection"}));
}

void TestConnectionTests::savedSessionAuthFromSidebar()
{
    writeRoot(configFile(), trustedRoot(QJsonArray{session("lab", "Lab", "", server.host(), server.port(),
                                                           SshTestServer::userName(), "secret-lab-password")}));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QListWidget *list = window.sessionListWidget();
    // Has to be set up before the menu is opened, because an open popup menu can hold up the call
    // that shows it.
    DialogForm::clickInNextPopupMenu("Run auth test");
    // The menu acts on the row under the given point, so the centre of the first row picks the
    // session "lab".
    window.showSessionContextMenu(list->visualItemRect(list->item(0)).center());
    // Keeps processing events and compares again until the text matches or the time runs out, so
    // it does not matter whether the login finishes before or after the menu call returns.
    QTRY_COMPARE(window.statusBar()->currentMessage(), "Saved session authentication successful for " + target());
}

void TestConnectionTests::reportTabTitlesShowNamesLiterally_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("one ampersand") << "R&D";
    QTest::newRow("two ampersands") << "a&&b";
}

void TestConnectionTests::reportTabTitlesShowNamesLiterally()
{
    QFETCH(QString, name);
    // The saved session's test, stopped before the network: titled by the name.
    QJsonObject rootObject = trustedRoot(QJsonArray{session("lab", name, "", server.host(), server.port(),
                                                            SshTestServer::userName(), "secret-lab-password")});
    rootObject.insert("secrets", QJsonObject{{"mode", "plain-v1"}, {"items", QJsonObject()}});
    writeRoot(configFile(), rootObject);
    MainWindow window;
    QTabWidget *tabs = window.tabWidget();
    window.testSavedSessionAuth("lab");
    QCOMPARE(DialogForm::shownTabText(tabs, tabs->currentIndex()), name);
    QVERIFY(logMessages().contains("Saved session auth test requested: session=\"" + name + "\", host="
                                   + server.host() + ", port=" + QString::number(server.port()) + ", user="
                                   + SshTestServer::userName()));

    // The connection test: titled by the target, whose user name is typed.
    MessageBoxDriver driver;
    driver.clickButton("OK", [&] {
        DialogForm::fillActive({{"hostEdit", server.host()}, {"portSpin", server.port()}, {"usernameEdit", name},
                                {"passwordEdit", kWrongPassword}});
    });
    window.testConnectionFromDialog(false);
    QVERIFY(driver.unexpected().isEmpty());
    QCOMPARE(DialogForm::shownTabText(tabs, tabs->currentIndex()),
             name + '@' + server.host() + ':' + QString::number(server.port()));
}

QTEST_MAIN(TestConnectionTests)
#include "tst_connectiontests.moc"
