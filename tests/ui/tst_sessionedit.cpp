#include "dialogform.h"
#include "messageboxdriver.h"
#include "secretscan.h"
#include "testenvironment.h"
#include "uitestconfig.h"
#include "windowentries.h"

#include "config/configstore.h"
#include "ui/connectdialog.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

using namespace UiTestConfig;

namespace {

const QString kKeyText = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\nBBBB\n-----END OPENSSH PRIVATE KEY-----\n");
const QString kStoredPassword = QStringLiteral("pw-stored");
const QString kNewPassword = QStringLiteral(" new pw ");

QString configFile() { return TestEnvironment::configFile(); }

// Web and Db have their own secrets; Db and Db copy share one. Logging is on
// so that every flow can be checked for secrets in the log.
QJsonObject sessionsRoot()
{
    QJsonObject rootObject = root(QJsonArray{
        session("web", "Web", "Prod", "h1.example", 22, "ops", "secret-web-password"),
        session("db", "Db", "", "h2.example", 2222, "dba", "secret-db-password"),
        session("db-copy", "Db copy", "", "h2.example", 2222, "dba", "secret-db-password"),
        session("markup", "A <b>bold</b> name", "", "h3.example", 22, "u", "secret-markup-password"),
    }, settings(true, false), kStoredPassword);
    return rootObject;
}

QJsonObject sessionEntry(const QString &id)
{
    for (const QJsonValue &value : TestFiles::configFileObject().value("sessions").toArray())
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    return QJsonObject();
}

QString secretValue(const QString &ref)
{
    return TestFiles::configFileObject().value("secrets").toObject().value("items").toObject().value(ref).toObject()
        .value("value").toString();
}

QStringList sessionIds()
{
    QStringList ids;
    for (const QJsonValue &value : TestFiles::configFileObject().value("sessions").toArray())
        ids << value.toObject().value("id").toString();
    return ids;
}

// Opens the sidebar's menu on the row and picks the entry.
void chooseFromSidebar(MainWindow &window, int row, const QString &entry)
{
    QListWidget *list = window.sessionListWidget();
    DialogForm::clickInNextPopupMenu(entry);
    window.showSessionContextMenu(list->visualItemRect(list->item(row)).center());
}

} // namespace

class TestSessionEdit : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
    }

private slots:
    void init();
    void cleanup();

    void edits_data();
    void edits();
    void editShowsTheStoredSessionAndIsReachable();
    void editOfMissingSession();
    void saveWarningIsShown();
    void deletes_data();
    void deletes();
    void deleteBoxIsPlainTextAndReachable();

private:
    QString immutableFile;
};

void TestSessionEdit::init()
{
    TestEnvironment::resetFolders();
    writeRoot(configFile(), sessionsRoot());
    // Key files for the edits: one with CRLF line ends, one under the home folder.
    QString crlf = kKeyText;
    crlf.replace("\n", "\r\n");
    writeFile(TestEnvironment::scratchDir() + "/key-crlf", crlf.toUtf8());
    writeFile(TestEnvironment::homeDir() + "/keys/id_home", kKeyText.toUtf8());
}

void TestSessionEdit::cleanup()
{
    if (!immutableFile.isEmpty())
        QProcess::execute("chattr", {"-i", immutableFile});
    immutableFile.clear();
    // After every flow: no stored, typed or read secret in the log or the
    // temporary folder (the typed password without its blanks also matches
    // a trimmed copy).
    QCOMPARE(SecretScan::leftBehind({kStoredPassword, kNewPassword.trimmed(), kKeyText}), QStringList());
}

void TestSessionEdit::edits_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("warning"); // title of the warning box; empty when none
    QTest::addColumn<QString>("id");      // the session's id afterwards; empty: the file is unchanged
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("authType");
    QTest::addColumn<QString>("secret");  // the value its reference now holds

    const QString keyRef = "secret-web-key";
    QTest::newRow("group only") << "OK" << QVariantMap{{"groupEdit", " Staging "}}
        << "Updated saved session: Web and kept existing plaintext secret" << QString()
        << "web" << "Staging" << "password" << "pw-stored";
    QTest::newRow("rename changes the id") << "OK" << QVariantMap{{"sessionNameEdit", "Web Two"}}
        << "Updated saved session: Web Two (session id changed) and kept existing plaintext secret" << QString()
        << "web-two" << "Prod" << "password" << "pw-stored";
    QTest::newRow("new password") << "OK" << QVariantMap{{"passwordEdit", kNewPassword}}
        << "Updated saved session: Web and replaced plaintext secret" << QString()
        << "web" << "Prod" << "password" << kNewPassword;
    QTest::newRow("key file with CRLF") << "OK"
        << QVariantMap{{"authTypeCombo", "key"}, {"privateKeyEdit", QString(TestEnvironment::scratchDir() + "/key-crlf")}}
        << "Updated saved session: Web and replaced plaintext secret" << QString()
        << "web" << "Prod" << "key" << kKeyText;
    QTest::newRow("key under ~/") << "OK"
        << QVariantMap{{"authTypeCombo", "key"}, {"privateKeyEdit", "~/keys/id_home"}}
        << "Updated saved session: Web and replaced plaintext secret" << QString()
        << "web" << "Prod" << "key" << kKeyText;
    QTest::newRow("auth type change without a secret") << "OK" << QVariantMap{{"authTypeCombo", "key"}}
        << "Edit session requires a new secret when auth type changes" << "New secret required"
        << QString() << QString() << QString() << QString();
    QTest::newRow("unreadable key file") << "OK"
        << QVariantMap{{"authTypeCombo", "key"}, {"privateKeyEdit", QString(TestEnvironment::scratchDir() + "/missing")}}
        << "Could not read replacement private key" << "Could not read private key"
        << QString() << QString() << QString() << QString();
    QTest::newRow("id of another session") << "OK" << QVariantMap{{"sessionNameEdit", "Db"}}
        << "Could not update saved session: Web" << "Could not update saved session"
        << QString() << QString() << QString() << QString();
    QTest::newRow("cancel") << "Cancel" << QVariantMap{{"groupEdit", "Other"}, {"passwordEdit", "x"}}
        << "Edit session cancelled" << QString() << QString() << QString() << QString() << QString();
}

void TestSessionEdit::edits()
{
    QFETCH(QString, answer);
    QFETCH(QVariantMap, fields);
    QFETCH(QString, status);
    QFETCH(QString, warning);
    QFETCH(QString, id);
    QFETCH(QString, group);
    QFETCH(QString, authType);
    QFETCH(QString, secret);

    const QByteArray before = readFile(configFile());
    MainWindow window;
    MessageBoxDriver driver;
    QStringList unknownFields;
    driver.clickButton(answer, [&] { unknownFields = DialogForm::fillActive(fields); });
    if (!warning.isEmpty())
        driver.clickButton("OK");
    window.editSavedSession("web");

    QVERIFY2(unknownFields.isEmpty(), qPrintable(unknownFields.join(',')));
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join('\n')));
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QCOMPARE(driver.count(), warning.isEmpty() ? 1 : 2);
    if (!warning.isEmpty()) {
        QCOMPARE(driver.last().title, warning);
        QCOMPARE(driver.last().icon, QMessageBox::Warning);
        QCOMPARE(driver.last().textFormat, Qt::PlainText);
        if (warning == "Could not read private key")
            QVERIFY(driver.last().text.startsWith("Could not read private key file for JSON save: "));
        if (warning == "Could not update saved session")
            QCOMPARE(driver.last().text, QStringLiteral("Another saved session already uses id: db"));
    }
    if (id.isEmpty()) {
        QCOMPARE(readFile(configFile()), before);
        return;
    }

    const QJsonObject entry = sessionEntry(id);
    QVERIFY(!entry.isEmpty());
    // Position kept, the other sessions untouched.
    QCOMPARE(sessionIds().first(), id);
    QCOMPARE(sessionIds().size(), 4);
    QCOMPARE(entry.value("group").toString(), group);
    const QJsonObject auth = entry.value("auth").toObject();
    QCOMPARE(auth.value("type").toString(), authType);
    const QString ref = auth.value(authType == "key" ? "key_ref" : "secret_ref").toString();
    QCOMPARE(secretValue(ref), secret);
    QCOMPARE(secretValue("secret-db-password"), QStringLiteral("pw-stored"));
    // A replaced password under a new reference leaves no orphan behind.
    if (authType == "key")
        QVERIFY(!TestFiles::configFileObject().value("secrets").toObject().value("items").toObject().contains("secret-web-password"));
    // The sidebar shows the edit at once.
    QCOMPARE(window.sessionListWidget()->item(0)->data(Qt::UserRole).toString(), id);
}

void TestSessionEdit::editShowsTheStoredSessionAndIsReachable()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBoxDriver driver;
    QVariantMap shown;
    auto readDialog = [&] {
        auto *dialog = dynamic_cast<ConnectDialog *>(DialogForm::activeDialog());
        QVERIFY(dialog);
        shown = {{"title", dialog->windowTitle()}, {"host", dialog->host()}, {"port", dialog->port()},
                 {"user", dialog->username()}, {"name", dialog->sessionName()}, {"group", dialog->group()},
                 {"key", dialog->isKeyAuth()}, {"password", dialog->password()},
                 {"keyPath", dialog->privateKeyPath()}};
    };

    // Session menu: with the second entry selected, the edit flow opens on it.
    QAction *entry = menuEntry(window, "&Session", "Edit selected session");
    QVERIFY(entry && entry->isEnabled());
    window.sessionListWidget()->setCurrentRow(1);
    driver.clickButton("Cancel", readDialog);
    entry->trigger();
    QCOMPARE(shown.value("title").toString(), QStringLiteral("Edit saved SSH session"));
    QCOMPARE(shown.value("host").toString(), QStringLiteral("h2.example"));
    QCOMPARE(shown.value("port").toInt(), 2222);
    QCOMPARE(shown.value("user").toString(), QStringLiteral("dba"));
    QCOMPARE(shown.value("name").toString(), QStringLiteral("Db"));
    QCOMPARE(shown.value("group").toString(), QString());
    QCOMPARE(shown.value("key").toBool(), false);
    QVERIFY(shown.value("password").toString().isEmpty());
    QVERIFY(shown.value("keyPath").toString().isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Edit session cancelled"));

    // Sidebar: "Edit session" on the first entry.
    shown.clear();
    driver.clickButton("Cancel", readDialog);
    chooseFromSidebar(window, 0, "Edit session");
    QTRY_COMPARE(shown.value("name").toString(), QStringLiteral("Web"));
    QCOMPARE(shown.value("group").toString(), QStringLiteral("Prod"));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestSessionEdit::editOfMissingSession()
{
    MainWindow window;
    // Changed behind the window's back: the sidebar still lists the old entries.
    writeRoot(configFile(), root(QJsonArray()));
    MessageBoxDriver driver;
    driver.clickButton("OK");
    window.editSavedSession("web");
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Could not load saved session"));
    QCOMPARE(driver.last().text, QStringLiteral("Saved session not found: web"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not load saved session for editing: web"));
    QCOMPARE(window.sessionListWidget()->item(0)->text(), QStringLiteral("No saved sessions yet"));

    driver.clickButton("OK");
    window.deleteSavedSession("web");
    QCOMPARE(driver.count(), 2);
    QCOMPARE(driver.last().title, QStringLiteral("Could not load saved session"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not load saved session for deletion: web"));
}

void TestSessionEdit::saveWarningIsShown()
{
    // One backup kept; the old one cannot be removed, so the write succeeds
    // with the pruning text.
    QJsonObject rootObject = sessionsRoot();
    rootObject.insert("settings", QJsonObject{{"config_safety", QJsonObject{{"backups_enabled", true}, {"max_backups", 1}}}});
    writeRoot(configFile(), rootObject);
    const QString oldBackup = TestEnvironment::configDir() + "/korvex.json.bak-20000101-000000-000";
    writeFile(oldBackup, readFile(configFile()));
    if (QProcess::execute("chattr", {"+i", oldBackup}) != 0)
        QSKIP("chattr +i is not available here, so a backup cannot be made unremovable");
    immutableFile = oldBackup;

    MainWindow window;
    MessageBoxDriver driver;
    driver.clickButton("OK", [] { DialogForm::fillActive({{"groupEdit", "New"}}); });
    window.editSavedSession("web");
    QCOMPARE(window.statusBar()->currentMessage(),
             "Updated saved session: Web and kept existing plaintext secret; warning: Could not remove old config backup: "
                 + oldBackup);
    QCOMPARE(sessionEntry("web").value("group").toString(), QStringLiteral("New"));

    driver.clickButton("Delete session");
    window.deleteSavedSession("web");
    QCOMPARE(window.statusBar()->currentMessage(),
             "Deleted saved session: Web and removed unused secret; warning: Could not remove old config backup: "
                 + oldBackup);
}

void TestSessionEdit::deletes_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("secretKept");

    QTest::newRow("unshared secret") << "web" << false << "Delete session"
        << "Deleted saved session: Web and removed unused secret" << "secret-web-password" << false;
    QTest::newRow("shared secret") << "db" << false << "Delete session"
        << "Deleted saved session: Db. Secret was kept because it is shared or missing" << "secret-db-password" << true;
    QTest::newRow("cancel") << "web" << false << "Cancel" << "Delete session cancelled" << QString() << true;
    QTest::newRow("escape") << "web" << true << QString() << "Delete session cancelled" << QString() << true;
}

void TestSessionEdit::deletes()
{
    QFETCH(QString, id);
    QFETCH(bool, escape);
    QFETCH(QString, answer);
    QFETCH(QString, status);
    QFETCH(QString, ref);
    QFETCH(bool, secretKept);

    const QByteArray before = readFile(configFile());
    MainWindow window;
    MessageBoxDriver driver;
    if (escape)
        driver.pressEscape();
    else
        driver.clickButton(answer);
    window.deleteSavedSession(id);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.statusBar()->currentMessage(), status);
    if (ref.isEmpty()) {
        QCOMPARE(readFile(configFile()), before);
        return;
    }
    QVERIFY(!sessionIds().contains(id));
    QCOMPARE(sessionIds().size(), 3);
    QCOMPARE(TestFiles::configFileObject().value("secrets").toObject().value("items").toObject().contains(ref), secretKept);
    QCOMPARE(window.sessionListWidget()->count(), 3);
}

void TestSessionEdit::deleteBoxIsPlainTextAndReachable()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MessageBoxDriver driver;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    driver.clickButton("Cancel", [&] {
        for (QLabel *label : DialogForm::activeDialog()->findChildren<QLabel *>("qt_msgbox_informativelabel"))
            informativeFormat = label->textFormat();
    });
    chooseFromSidebar(window, 3, "Delete session");
    QTRY_COMPARE(driver.count(), 1);
    const MessageBoxDriver::Record &box = driver.last();
    QCOMPARE(box.title, QStringLiteral("Delete saved session"));
    QCOMPARE(box.text, QStringLiteral("Delete saved session?"));
    QCOMPARE(box.informativeText,
             QStringLiteral("Session: A <b>bold</b> name\nTarget: u@h3.example:22\n\nThis removes the saved session and "
                            "its password/private-key secret if no other session uses it.\nKnown-host trust records "
                            "will NOT be deleted."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(informativeFormat, Qt::PlainText);
    QVERIFY(box.buttons.contains("Delete session"));
    QVERIFY(box.buttons.contains("Cancel"));
    QCOMPARE(box.defaultButton, QStringLiteral("Cancel"));
    QCOMPARE(box.escapeButton, QStringLiteral("Cancel"));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Delete session cancelled"));
}

QTEST_MAIN(TestSessionEdit)
#include "tst_sessionedit.moc"
