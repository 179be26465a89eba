#include "config/configstore.h"
#include "config/knownhostcheck.h"
#include "messageboxdriver.h"
#include "screenfit.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "ui/hostkeytrustdecision.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <QtTest>

namespace {
// The box's buttons by text with their roles, independent of layout order.
QMap<QString, QMessageBox::ButtonRole> rolesByText(const MessageBoxDriver::Record &box)
{
    // Keyed by text, so boxes compare equal whatever order the platform lays the buttons in. Two
    // buttons with the same text would fall together into one entry, the later role winning.
    QMap<QString, QMessageBox::ButtonRole> roles;
    for (int i = 0; i < box.buttons.size(); ++i)
        roles.insert(box.buttons.at(i), box.buttonRoles.value(i));
    return roles;
}

using Roles = QMap<QString, QMessageBox::ButtonRole>;

// Host and port also stand spelled out as server.example:2222 in the expected box text below, so a
// change here has to be made there as well.
const QString kHost = QStringLiteral("server.example");
const int kPort = 2222;
const QString kEd25519 = QStringLiteral("ssh-ed25519");
const QString kRsa = QStringLiteral("ssh-rsa");
// The three fingerprints must differ from one another: the tests tell a matching, a replaced and
// an untouched key apart by comparing these strings.
const QString kCurrentFp = QStringLiteral("SHA256:currentcurrentcurrentcurrentcurrentcurrent1");
const QString kOldFp = QStringLiteral("SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldold11");
const QString kRsaFp = QStringLiteral("SHA256:rsarsarsarsarsarsarsarsarsarsarsarsarsarsa11");

// The key map stored for the test host, empty when none.
QJsonObject storedKeys()
{
    const QJsonObject root = TestFiles::configFileObject();
    const QJsonObject entry = root.value(QStringLiteral("known_hosts")).toObject()
                                  .value(kHost + QLatin1Char(':') + QString::number(kPort)).toObject();
    return entry.value(QStringLiteral("keys")).toObject();
}

void breakConfigFile()
{
    // The folder may not exist yet, and opening a file for writing does not create its parents.
    QDir().mkpath(TestEnvironment::configDir());
    QFile file(TestEnvironment::configFile());
    // A failing QVERIFY leaves this helper but not the calling test, although the test is still
    // marked as failed. The file is closed, and so flushed, when the helper returns, which lets
    // readConfig() see the bytes straight afterwards.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not json");
}

// Brings the file into the state that gives `situation` for the current key.
void prepareStore(const QString &situation)
{
    // Keys stored per situation: "unknown" none, "additional" the RSA key, "changed" the old
    // Ed25519 key, "other" both of these, "trusted" the current Ed25519 key. A word not listed
    // here writes nothing and so behaves like "unknown".
    ConfigStore store;
    QString error;
    if (situation == QLatin1String("additional") || situation == QLatin1String("other"))
        QVERIFY2(store.saveKnownHost(kHost, kPort, kRsa, kRsaFp, &error), qPrintable(error));
    if (situation == QLatin1String("changed") || situation == QLatin1String("other"))
        QVERIFY2(store.saveKnownHost(kHost, kPort, kEd25519, kOldFp, &error), qPrintable(error));
    if (situation == QLatin1String("trusted"))
        QVERIFY2(store.saveKnownHost(kHost, kPort, kEd25519, kCurrentFp, &error), qPrintable(error));
}
} // namespace

class TestHostKeyTrustDecision : public QObject
{
    Q_OBJECT
public:
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::useScreenSize(1280, 800);
    }

private slots:
    // Runs before each test and each data row, because a row that saves a key would otherwise
    // change the situation the next one starts from.
    void init() { TestEnvironment::resetFolders(); }

    void decisionPerStatusAndChoice_data();
    void decisionPerStatusAndChoice();
    void requestedSaveThatFails_data();
    void requestedSaveThatFails();
    void trustedKeyRefreshesLastSeen();
    void trustedKeyWithUnwritableFileStillPasses();
    void hostPortTextKeepsBlanks();
    void longHostNameStaysWithinTheScreen();
};

void TestHostKeyTrustDecision::decisionPerStatusAndChoice_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("answer"); // button text, "<Escape>" or "<Close>"
    QTest::addColumn<bool>("beforeShell");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<bool>("saved"); // the current key is stored afterwards

    // Plain literals work for the QString columns because QTestData converts them. The "unknown"
    // rows use both values of beforeShell, as the closing question of that box depends on it.
    QTest::newRow("unknown, trust once") << "unknown" << "Trust once" << true << true
                                         << "UNKNOWN - trusted once only" << false;
    QTest::newRow("unknown, trust permanently")
        << "unknown" << "Trust permanently" << false << true
        << "UNKNOWN - trusted permanently and saved to config" << true;
    QTest::newRow("unknown, cancel") << "unknown" << "Cancel" << true << false
                                     << "UNKNOWN - cancelled by user" << false;
    // Escape and the window's close button must end like Cancel: not allowed and nothing saved.
    QTest::newRow("unknown, escape") << "unknown" << "<Escape>" << false << false
                                     << "UNKNOWN - cancelled by user" << false;
    QTest::newRow("unknown, closed") << "unknown" << "<Close>" << true << false
                                     << "UNKNOWN - cancelled by user" << false;
    QTest::newRow("additional, trust once") << "additional" << "Trust once" << true << true
                                            << "ADDITIONAL KEY - trusted once only" << false;
    QTest::newRow("additional, trust additional key")
        << "additional" << "Trust additional key" << false << true
        << "ADDITIONAL KEY - trusted additional key type and saved to config" << true;
    QTest::newRow("additional, escape") << "additional" << "<Escape>" << true << false
                                        << "ADDITIONAL KEY - cancelled by user" << false;
    // Replacing and trusting once both allow the connection, but the file changes just for the
    // replacement; after "Trust once" the old fingerprint is still stored.
    QTest::newRow("changed, replace") << "changed" << "Replace stored key" << true << true
                                      << "CHANGED - stored key replaced by user" << true;
    QTest::newRow("changed, trust once") << "changed" << "Trust once" << true << true
                                         << "CHANGED - trusted once only" << false;
    QTest::newRow("changed, cancel") << "changed" << "Cancel" << false << false
                                     << "CHANGED - cancelled by user" << false;
    QTest::newRow("changed, closed") << "changed" << "<Close>" << true << false
                                     << "CHANGED - cancelled by user" << false;
    // Starts with the RSA key and the old Ed25519 key stored, so the row also shows that replacing
    // one key type leaves the other in place.
    QTest::newRow("status out of range is a changed key")
        << "other" << "Replace stored key" << true << true
        << "CHANGED - stored key replaced by user" << true;
}

void TestHostKeyTrustDecision::decisionPerStatusAndChoice()
{
    QFETCH(QString, situation);
    QFETCH(QString, answer);
    QFETCH(bool, beforeShell);
    QFETCH(bool, allowed);
    QFETCH(QString, decision);
    QFETCH(bool, saved);

    prepareStore(situation);
    ConfigStore store;
    KnownHostCheck check = store.checkKnownHost(kHost, kPort, kEd25519, kCurrentFp);
    if (situation == QLatin1String("other"))
        check.status = static_cast<KnownHostStatus>(7);
    const QByteArray before = TestFiles::readFile(TestEnvironment::configFile());

    QWidget parent;
    MessageBoxDriver driver;
    if (answer == QLatin1String("<Escape>"))
        driver.pressEscape();
    else if (answer == QLatin1String("<Close>"))
        driver.closeWindow();
    Qt::TextFormat informativeFormat = Qt::AutoText;
    if (!answer.startsWith(QLatin1Char('<'))) {
        driver.clickButton(answer, [&informativeFormat] {
            auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            auto *label = open ? open->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")) : nullptr;
            if (label)
                informativeFormat = label->textFormat();
        });
    }

    const HostKeyTrustDecision result = decideHostKeyTrust(&parent, store, check, kHost, kPort,
                                                           kEd25519, kCurrentFp, beforeShell);
    // Hosts, names and fingerprints are never read as rich text.
    if (!answer.startsWith(QLatin1Char('<')))
        QCOMPARE(informativeFormat, Qt::PlainText);
    QCOMPARE(result.allowed, allowed);
    QCOMPARE(result.decision, decision);
    QVERIFY(result.warning.isEmpty());
    QVERIFY2(driver.unexpected().isEmpty(), qPrintable(driver.unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(driver.count(), 1);

    const MessageBoxDriver::Record &box = driver.last();
    QVERIFY(box.isMessageBox);
    QCOMPARE(box.defaultButton, QStringLiteral("Cancel"));
    QCOMPARE(box.escapeButton, QStringLiteral("Cancel"));
    QCOMPARE(box.textFormat, Qt::PlainText);
    const QString hostLine = QStringLiteral("Host: server.example:2222\n");
    QVERIFY(box.informativeText.startsWith(hostLine));
    if (situation == QLatin1String("unknown")) {
        QCOMPARE(box.title, QStringLiteral("Unknown SSH host"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("This SSH host is not trusted yet."));
        QCOMPARE(rolesByText(box), (Roles{{"Trust once", QMessageBox::AcceptRole},
                                         {"Trust permanently", QMessageBox::AcceptRole},
                                         {"Cancel", QMessageBox::RejectRole}}));
        QCOMPARE(box.informativeText,
                 hostLine + "Key type: ssh-ed25519\nFingerprint: " + kCurrentFp + "\n\n"
                     + (beforeShell ? "Do you want to trust this host before opening a shell?"
                                    : "Do you want to trust this host?"));
    } else if (situation == QLatin1String("additional")) {
        QCOMPARE(box.title, QStringLiteral("Additional SSH host key"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("This host is trusted, but this key type is not saved yet."));
        QCOMPARE(rolesByText(box), (Roles{{"Trust once", QMessageBox::AcceptRole},
                                         {"Trust additional key", QMessageBox::AcceptRole},
                                         {"Cancel", QMessageBox::RejectRole}}));
        QVERIFY(box.informativeText.startsWith(hostLine + "\nSaved host keys:\n" + check.savedKeysText
                                               + "\n\nCurrent key type: ssh-ed25519\nCurrent fingerprint: "
                                               + kCurrentFp + "\n\nIf you verified"));
        QVERIFY(box.informativeText.contains(kRsaFp));
    } else {
        QCOMPARE(box.title, QStringLiteral("SSH host key changed"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(rolesByText(box), (Roles{{"Replace stored key", QMessageBox::DestructiveRole},
                                         {"Trust once", QMessageBox::AcceptRole},
                                         {"Cancel", QMessageBox::RejectRole}}));
        QCOMPARE(box.informativeText,
                 hostLine + "\nStored key type: ssh-ed25519\nStored fingerprint: " + kOldFp
                     + "\n\nCurrent key type: ssh-ed25519\nCurrent fingerprint: " + kCurrentFp
                     + "\n\nThis may mean the server was reinstalled, DNS/IP changed, or a "
                       "man-in-the-middle attack is possible.");
    }

    if (saved) {
        QCOMPARE(storedKeys().value(kEd25519).toString(), kCurrentFp);
        if (situation != QLatin1String("unknown"))
            QCOMPARE(storedKeys().value(kRsa).toString(), situation == QLatin1String("changed") ? QString() : kRsaFp);
        QCOMPARE(store.checkKnownHost(kHost, kPort, kEd25519, kCurrentFp).status, KnownHostStatus::Trusted);
    } else {
        QCOMPARE(TestFiles::readFile(TestEnvironment::configFile()), before);
    }
}

void TestHostKeyTrustDecision::requestedSaveThatFails_data()
{
    // One row for each button that saves; trusting once has no write that could fail.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("failureTitle");

    QTest::newRow("unknown") << "unknown" << "Trust permanently"
                             << "UNKNOWN - could not save trusted host" << "Could not save known host";
    QTest::newRow("additional") << "additional" << "Trust additional key"
                                << "ADDITIONAL KEY - could not save additional key type"
                                << "Could not save additional known-host key";
    QTest::newRow("changed") << "changed" << "Replace stored key"
                             << "CHANGED - could not replace stored key" << "Could not replace known host";
}

void TestHostKeyTrustDecision::requestedSaveThatFails()
{
    QFETCH(QString, situation);
    QFETCH(QString, answer);
    QFETCH(QString, decision);
    QFETCH(QString, failureTitle);

    prepareStore(situation);
    ConfigStore store;
    const KnownHostCheck check = store.checkKnownHost(kHost, kPort, kEd25519, kCurrentFp);

    QWidget parent;
    MessageBoxDriver driver;
    // The file breaks while the question is open: the store refuses to write it.
    QByteArray broken;
    driver.clickButton(answer, [&broken] {
        breakConfigFile();
        broken = TestFiles::readFile(TestEnvironment::configFile());
    });
    driver.clickButton(QStringLiteral("OK"));

    const HostKeyTrustDecision result = decideHostKeyTrust(&parent, store, check, kHost, kPort,
                                                           kEd25519, kCurrentFp, false);
    QVERIFY(!result.allowed);
    QCOMPARE(result.decision, decision);
    QVERIFY(!result.warning.isEmpty());
    QCOMPARE(driver.count(), 2);
    const MessageBoxDriver::Record &failure = driver.records().at(1);
    QCOMPARE(failure.title, failureTitle);
    QCOMPARE(failure.icon, QMessageBox::Warning);
    QCOMPARE(failure.text, result.warning);
    QCOMPARE(failure.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(TestFiles::readFile(TestEnvironment::configFile()), broken);
}

void TestHostKeyTrustDecision::trustedKeyRefreshesLastSeen()
{
    prepareStore(QStringLiteral("trusted"));
    // An old last-seen time, so the refresh shows without waiting.
    QJsonObject root = TestFiles::configFileObject();
    QJsonObject hosts = root.value(QStringLiteral("known_hosts")).toObject();
    const QString hostId = kHost + QLatin1Char(':') + QString::number(kPort);
    QJsonObject entry = hosts.value(hostId).toObject();
    entry.insert(QStringLiteral("last_seen"), QStringLiteral("2001-01-01T00:00:00Z"));
    hosts.insert(hostId, entry);
    root.insert(QStringLiteral("known_hosts"), hosts);
    QFile file(TestEnvironment::configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    file.close();

    ConfigStore store;
    const KnownHostCheck check = store.checkKnownHost(kHost, kPort, kEd25519, kCurrentFp);
    QCOMPARE(check.status, KnownHostStatus::Trusted);
    MessageBoxDriver driver;
    const HostKeyTrustDecision result = decideHostKeyTrust(nullptr, store, check, kHost, kPort,
                                                           kEd25519, kCurrentFp, true);
    QVERIFY(result.allowed);
    QCOMPARE(result.decision, QStringLiteral("TRUSTED - stored fingerprint matches current host key"));
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(driver.count(), 0);
    const QJsonObject after = TestFiles::configFileObject()
                                  .value(QStringLiteral("known_hosts")).toObject().value(hostId).toObject();
    QVERIFY(after.value(QStringLiteral("last_seen")).toString() != QStringLiteral("2001-01-01T00:00:00Z"));
}

void TestHostKeyTrustDecision::trustedKeyWithUnwritableFileStillPasses()
{
    prepareStore(QStringLiteral("trusted"));
    ConfigStore store;
    const KnownHostCheck check = store.checkKnownHost(kHost, kPort, kEd25519, kCurrentFp);
    // Broken after the check, so the key still counts as trusted and what fails is the last_seen
    // update.
    breakConfigFile();
    MessageBoxDriver driver;
    const HostKeyTrustDecision result = decideHostKeyTrust(nullptr, store, check, kHost, kPort,
                                                           kEd25519, kCurrentFp, true);
    QVERIFY(result.allowed);
    QCOMPARE(result.decision, QStringLiteral("TRUSTED - stored fingerprint matches current host key"));
    QVERIFY2(result.warning.startsWith(QStringLiteral("Warning while updating last_seen: ")),
             qPrintable(result.warning));
    // The prefix alone is not enough: a reason has to follow it.
    QVERIFY(result.warning.size() > QStringLiteral("Warning while updating last_seen: ").size());
    QCOMPARE(driver.count(), 0);
}

void TestHostKeyTrustDecision::hostPortTextKeepsBlanks()
{
    // The host goes in unchanged: blanks are not trimmed and an IPv6 address gets no brackets, so
    // ::1 with port 2200 becomes ::1:2200.
    QCOMPARE(hostPortText(QStringLiteral(" host.example "), 22), QStringLiteral(" host.example :22"));
    QCOMPARE(hostPortText(QStringLiteral("::1"), 2200), QStringLiteral("::1:2200"));
}

// A session flow's question with a host name too long for one line: the
// whole question stays on a 1280x800 screen and copies as it is.
void TestHostKeyTrustDecision::longHostNameStaysWithinTheScreen()
{
    const QString host = QString(120, QLatin1Char('a')) + QLatin1Char('.') + QString(120, QLatin1Char('b'))
                         + QStringLiteral(".example");
    ConfigStore store;
    const KnownHostCheck check = store.checkKnownHost(host, kPort, kEd25519, kCurrentFp);
    QCOMPARE(check.status, KnownHostStatus::Unknown);
    QWidget parent;
    MessageBoxDriver driver;
    QString problems = QStringLiteral("<box not seen>");
    driver.clickButton(QStringLiteral("Cancel"), [&] {
        problems = ScreenFit::messageBoxTextHidden(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    });
    const HostKeyTrustDecision result =
        decideHostKeyTrust(&parent, store, check, host, kPort, kEd25519, kCurrentFp, false);
    QVERIFY(!result.allowed);
    QCOMPARE(driver.count(), 1);
    QVERIFY(driver.last().informativeText.startsWith(QStringLiteral("Host: ") + host + QStringLiteral(":2222\n")));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// The test class is declared in a .cpp file, so its .moc file has to be included here, after the
// class.
QTEST_MAIN(TestHostKeyTrustDecision)
#include "tst_hostkeytrustdecision.moc"
