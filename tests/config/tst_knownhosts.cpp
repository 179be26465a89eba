#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using namespace ConfigFixture;

namespace {

const QString ed = QStringLiteral("ssh-ed25519");
const QString rsa = QStringLiteral("ssh-rsa");
// The mixed case matters: toLower() must give a different fingerprint for the letter case row.
const QString edPrint = QStringLiteral("SHA256:edEDedEDedEDedEDedEDedEDedEDedEDedEDedEDedE");
const QString rsaPrint = QStringLiteral("SHA256:rsaRSArsaRSArsaRSArsaRSArsaRSArsaRSArsaRSA");

QJsonObject fileEntry(const QString &hostId)
{
    return TestFiles::configFileObject().value("known_hosts").toObject().value(hostId).toObject();
}

// QVERIFY leaves a function with a plain return, so this helper has to return void. A failed write
// marks the test as failed, but the caller still carries on.
void writeKnownHosts(const QJsonValue &knownHosts)
{
    QVERIFY(writeFile(TestEnvironment::configFile(),
                      QJsonDocument(QJsonObject {{"known_hosts", knownHosts}}).toJson()));
}

// Lists names without their path; an absent folder gives an empty list.
QStringList backupNames()
{
    return QDir(TestEnvironment::configDir()).entryList({QStringLiteral("korvex.json.bak-*")}, QDir::Files);
}

// Accepts whole seconds with a trailing Z, such as "2020-01-01T00:00:00Z"; fractions and numeric
// offsets do not match.
bool isIsoUtc(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

} // namespace

// Lets the enum travel through a QVariant, which the test data column and QFETCH rely on. It has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(KnownHostStatus)

class TestKnownHosts : public QObject
{
    Q_OBJECT

public:
    // Called by Qt Test before the application object exists, so paths are set up before anything
    // asks for them.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }

    void makesHostIds()
    {
        // Blanks and tabs around the name are removed, but its letter case is kept. The port is
        // appended even when it is 22.
        QCOMPARE(ConfigStore::knownHostKey("  Web.Example.org \t", 22), QStringLiteral("Web.Example.org:22"));
        QCOMPARE(ConfigStore::knownHostKey("web", 2222), QStringLiteral("web:2222"));
    }

    void foldsAndDescribesKeys()
    {
        // The older entry layout: one algorithm and fingerprint pair beside the other fields,
        // where the newer one has a "keys" object. Both values are trimmed when folded into the
        // type-to-fingerprint form.
        const QJsonObject legacy {{"algorithm", " ssh-rsa "}, {"fingerprint", " SHA256:old "}};
        QCOMPARE(ConfigStore::hostKeysOf(legacy), (QJsonObject {{"ssh-rsa", "SHA256:old"}}));
        QJsonObject both = legacy;
        // Both layouts name ssh-rsa here, and the value under "keys" wins.
        both.insert("keys", QJsonObject {{"ssh-rsa", "SHA256:new"}});
        QCOMPARE(ConfigStore::hostKeysOf(both), (QJsonObject {{"ssh-rsa", "SHA256:new"}}));
        // A fingerprint that is not a string discards the whole pair.
        QCOMPARE(ConfigStore::hostKeysOf(QJsonObject {{"algorithm", "ssh-rsa"}, {"fingerprint", 5}}), QJsonObject());
        // Lines come out sorted by key type whatever the insertion order. The numeric value of "c"
        // and the blank type are left out, so two of the four members remain.
        QCOMPARE(ConfigStore::describeHostKeys(QJsonObject {{"b", "2"}, {"a", "1"}, {"c", 3}, {" ", "x"}}),
                 QStringLiteral("a = 1\nb = 2"));
        QCOMPARE(ConfigStore::describeHostKeys(QJsonObject()), QString());
    }

    // storedKeyType and storedFingerprint depend on the status. For Trusted and Changed they
    // describe the saved key of the presented type; for AdditionalKey they describe the whole set
    // of saved keys; for Unknown they are empty.
    void checksPresentedKeys_data()
    {
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<QString>("keyType");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<KnownHostStatus>("status");
        QTest::addColumn<QString>("storedKeyType");
        QTest::addColumn<QString>("storedFingerprint");
        QTest::addColumn<QString>("savedKeysText");
        const QJsonObject edOnly {{"keys", QJsonObject {{ed, edPrint}}}};
        const QString edLine = ed + " = " + edPrint;
        const QString rsaLine = rsa + " = " + rsaPrint;
        QTest::newRow("no entry") << QJsonValue() << ed << edPrint << KnownHostStatus::Unknown << "" << "" << "";
        // An entry without keys counts as unknown, even though the host has been recorded with a
        // first_seen value.
        QTest::newRow("empty keys") << QJsonValue(QJsonObject {{"keys", QJsonObject()}, {"first_seen", "x"}}) << ed
                                    << edPrint << KnownHostStatus::Unknown << "" << "" << "";
        QTest::newRow("entry not an object") << QJsonValue("ssh-ed25519") << ed << edPrint << KnownHostStatus::Unknown
                                             << "" << "" << "";
        QTest::newRow("trusted") << QJsonValue(edOnly) << ed << edPrint << KnownHostStatus::Trusted << ed << edPrint
                                 << edLine;
        // Fingerprints are compared with case, since Base64 text differs in meaning between upper
        // and lower case.
        QTest::newRow("changed by letter case") << QJsonValue(edOnly) << ed << edPrint.toLower()
                                                << KnownHostStatus::Changed << ed << edPrint << edLine;
        // "SSH-ED25519" is not the saved "ssh-ed25519", so it counts as a further key type. The
        // stored fingerprint then holds "type = fingerprint" lines, not a bare fingerprint.
        QTest::newRow("key type compared exactly") << QJsonValue(edOnly) << ed.toUpper() << edPrint
                                                   << KnownHostStatus::AdditionalKey << ed << edLine << edLine;
        // With several saved keys the types are joined by a comma and the lines by a line feed,
        // both in sorted order, so ecdsa comes before ssh-rsa.
        QTest::newRow("additional key")
            << QJsonValue(QJsonObject {{"keys", QJsonObject {{rsa, rsaPrint}, {"ecdsa-sha2-nistp256", "SHA256:e"}}}})
            << ed << edPrint << KnownHostStatus::AdditionalKey << "ecdsa-sha2-nistp256, ssh-rsa"
            << "ecdsa-sha2-nistp256 = SHA256:e\n" + rsaLine << "ecdsa-sha2-nistp256 = SHA256:e\n" + rsaLine;
        QTest::newRow("legacy pair only") << QJsonValue(QJsonObject {{"algorithm", ed}, {"fingerprint", edPrint}})
                                          << ed << edPrint << KnownHostStatus::Trusted << ed << edPrint << edLine;
        // The presented fingerprint matches just the old pair. Since "keys" has its own value for
        // that type, the match does not count and the result is Changed.
        QTest::newRow("keys win over the legacy pair")
            << QJsonValue(QJsonObject {{"algorithm", ed}, {"fingerprint", "SHA256:old"}, {"keys", QJsonObject {{ed, edPrint}}}})
            << ed << "SHA256:old" << KnownHostStatus::Changed << ed << edPrint << edLine;
        // Here the old pair has a type that "keys" lacks, so it is added to the set and can be
        // trusted.
        QTest::newRow("legacy pair folded beside keys")
            << QJsonValue(QJsonObject {{"algorithm", rsa}, {"fingerprint", rsaPrint}, {"keys", QJsonObject {{ed, edPrint}}}})
            << rsa << rsaPrint << KnownHostStatus::Trusted << rsa << rsaPrint << edLine + "\n" + rsaLine;
        // A key the engine could not read never matches, even a stored placeholder.
        QTest::newRow("stored placeholder fingerprint")
            << QJsonValue(QJsonObject {{"keys", QJsonObject {{ed, "(fingerprint unavailable)"}}}}) << ed
            << "(fingerprint unavailable)" << KnownHostStatus::Changed << ed << "(fingerprint unavailable)"
            << ed + " = (fingerprint unavailable)";
        QTest::newRow("stored placeholder key type")
            << QJsonValue(QJsonObject {{"keys", QJsonObject {{"(host key unavailable)", edPrint}}}})
            << "(host key unavailable)" << edPrint << KnownHostStatus::Changed << "(host key unavailable)" << edPrint
            << "(host key unavailable) = " + edPrint;
        // Two blanks are equal as text but still do not match. The blank key is also left out of
        // the saved keys text, though its type is reported.
        QTest::newRow("stored blank fingerprint") << QJsonValue(QJsonObject {{"keys", QJsonObject {{ed, ""}}}}) << ed
                                                  << "" << KnownHostStatus::Changed << ed << "" << "";
    }

    void checksPresentedKeys()
    {
        QFETCH(QJsonValue, entry);
        QFETCH(QString, keyType);
        QFETCH(QString, fingerprint);
        QFETCH(KnownHostStatus, status);
        QFETCH(QString, storedKeyType);
        QFETCH(QString, storedFingerprint);
        QFETCH(QString, savedKeysText);
        // The neighbour holds the same key as many of the rows, so a lookup that ignored the host
        // id would wrongly report Trusted.
        QJsonObject knownHosts {{"other:22", QJsonObject {{"keys", QJsonObject {{ed, edPrint}}}}}};
        if (!entry.isUndefined())
            knownHosts.insert("web:22", entry);
        writeKnownHosts(knownHosts);
        // The blanks around the name must not matter: the entry is found under "web:22".
        const KnownHostCheck check = ConfigStore().checkKnownHost(" web ", 22, keyType, fingerprint);
        QCOMPARE(check.status, status);
        QCOMPARE(check.hostId, QStringLiteral("web:22"));
        QCOMPARE(check.storedKeyType, storedKeyType);
        QCOMPARE(check.storedFingerprint, storedFingerprint);
        QCOMPARE(check.savedKeysText, savedKeysText);
    }

    // The three rows fail at different depths: the text does not parse, the root has the wrong
    // type, or the section has the wrong type.
    void unusableFileReadsAsUnknown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("invalid JSON") << QByteArray("{\"known_hosts\": {");
        QTest::newRow("array root") << QByteArray("[{\"known_hosts\": {}}]");
        QTest::newRow("known_hosts not an object") << QByteArray("{\"known_hosts\": [\"web:22\"]}");
    }

    // Looking up a key reports no error for such a file; the host simply appears unknown. Saving
    // is stricter, as saveRefusesABrokenFile() shows.
    void unusableFileReadsAsUnknown()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        const KnownHostCheck check = ConfigStore().checkKnownHost("web", 22, ed, edPrint);
        QCOMPARE(check.status, KnownHostStatus::Unknown);
        QCOMPARE(check.hostId, QStringLiteral("web:22"));
        QVERIFY(check.savedKeysText.isEmpty());
    }

    void firstSaveWritesThreeSections()
    {
        QCOMPARE(ConfigStore().checkKnownHost("web", 22, ed, edPrint).status, KnownHostStatus::Unknown);
        QString error = "stale";
        QVERIFY2(ConfigStore().saveKnownHost(" web ", 22, ed, edPrint, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        const QJsonObject root = TestFiles::configFileObject();
        QCOMPARE(root.keys(), (QStringList {"app", "known_hosts", "metadata"}));
        QCOMPARE(root.value("app"), QJsonValue(QJsonObject {{"config_version", 1}, {"name", "Korvex"}}));
        const QJsonObject entry = fileEntry("web:22");
        QVERIFY(isIsoUtc(entry.value("first_seen")));
        QCOMPARE(entry.value("last_seen"), entry.value("first_seen"));
        QCOMPARE(entry.value("keys"), QJsonValue(QJsonObject {{ed, edPrint}}));
        QCOMPARE(root.value("metadata"), QJsonValue(QJsonObject {{"known_hosts_format", "multi-key-v1"},
                                                                  {"last_modified", entry.value("first_seen")}}));
        QVERIFY(backupNames().isEmpty());
        QCOMPARE(QFile::permissions(TestEnvironment::configFile()), ownerReadWrite);
        QCOMPARE(ConfigStore().checkKnownHost("web", 22, ed, edPrint).status, KnownHostStatus::Trusted);
        QCOMPARE(ConfigStore().checkKnownHost("web", 2222, ed, edPrint).status, KnownHostStatus::Unknown);
    }

    void saveFoldsTheLegacyPairAndKeepsTheRest()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(),
                          QJsonDocument(QJsonObject {
                                            {"app", QJsonObject {{"name", "Mine"}, {"config_version", "2"}}},
                                            {"settings", QJsonObject {{"config_safety", QJsonObject {{"backups_enabled", false}}}}},
                                            {"sessions", QJsonArray {1}},
                                            {"metadata", QJsonObject {{"note", "kept"}}},
                                            {"known_hosts", QJsonObject {{"web:22", QJsonObject {{"algorithm", rsa},
                                                                                                 {"fingerprint", rsaPrint},
                                                                                                 {"comment", "mine"}}}}}})
                              .toJson()));
        QVERIFY(ConfigStore().saveKnownHost("web", 22, ed, edPrint));
        const QJsonObject root = TestFiles::configFileObject();
        QCOMPARE(root.value("app"), QJsonValue(QJsonObject {{"name", "Mine"}, {"config_version", "2"}}));
        QCOMPARE(root.value("sessions"), QJsonValue(QJsonArray {1}));
        QVERIFY(!root.contains("secrets") && !root.contains("groups"));
        QCOMPARE(root.value("metadata").toObject().value("note"), QJsonValue("kept"));
        QVERIFY(!root.value("metadata").toObject().contains("created_by"));
        const QJsonObject entry = fileEntry("web:22");
        QCOMPARE(entry.value("keys"), QJsonValue(QJsonObject {{ed, edPrint}, {rsa, rsaPrint}}));
        QVERIFY(!entry.contains("algorithm") && !entry.contains("fingerprint"));
        QCOMPARE(entry.value("comment"), QJsonValue("mine"));
        QVERIFY(isIsoUtc(entry.value("first_seen")));
        QVERIFY(backupNames().isEmpty());
    }

    void replaceAndRefreshKeepTheOtherKeys()
    {
        writeKnownHosts(QJsonObject {{"web:22", QJsonObject {{"first_seen", "2020-01-01T00:00:00Z"},
                                                             {"last_seen", "2020-01-01T00:00:00Z"},
                                                             {"keys", QJsonObject {{ed, edPrint}, {rsa, rsaPrint}}}}}});
        QByteArray before = readFile(TestEnvironment::configFile());
        // The trusted refresh: keys unchanged, times moved, a backup of the previous file.
        QString error;
        QVERIFY2(ConfigStore().saveKnownHost("web", 22, ed, edPrint, &error), qPrintable(error));
        QJsonObject entry = fileEntry("web:22");
        QCOMPARE(entry.value("keys"), QJsonValue(QJsonObject {{ed, edPrint}, {rsa, rsaPrint}}));
        QCOMPARE(entry.value("first_seen"), QJsonValue("2020-01-01T00:00:00Z"));
        QVERIFY(entry.value("last_seen") != QJsonValue("2020-01-01T00:00:00Z"));
        QCOMPARE(TestFiles::configFileObject().value("metadata").toObject().value("last_modified"), entry.value("last_seen"));
        QCOMPARE(backupNames().size(), 1);
        QCOMPARE(readFile(QDir(TestEnvironment::configDir()).filePath(backupNames().first())), before);

        QThread::msleep(2);
        QVERIFY(ConfigStore().saveKnownHost("web", 22, ed, "SHA256:replaced", &error));
        entry = fileEntry("web:22");
        QCOMPARE(entry.value("keys"), QJsonValue(QJsonObject {{ed, "SHA256:replaced"}, {rsa, rsaPrint}}));
        QCOMPARE(ConfigStore().checkKnownHost("web", 22, ed, edPrint).status, KnownHostStatus::Changed);
        QCOMPARE(backupNames().size(), 2);
    }

    void refusesKeysThatCouldNotBeRead_data()
    {
        QTest::addColumn<QString>("keyType");
        QTest::addColumn<QString>("fingerprint");
        QTest::newRow("blank type") << " " << edPrint;
        QTest::newRow("blank fingerprint") << ed << "";
        QTest::newRow("type placeholder") << "(host key unavailable)" << edPrint;
        // The surrounding blanks show that the value is trimmed before it is compared with the
        // placeholder.
        QTest::newRow("fingerprint placeholder") << ed << " (fingerprint unavailable) ";
        QTest::newRow("both placeholders") << "(host key unavailable)" << "(fingerprint unavailable)";
    }

    void refusesKeysThatCouldNotBeRead()
    {
        QFETCH(QString, keyType);
        QFETCH(QString, fingerprint);
        QString error;
        QVERIFY(!ConfigStore().saveKnownHost("web", 22, keyType, fingerprint, &error));
        QCOMPARE(error, QStringLiteral("The server's host key type or fingerprint is unavailable, so it cannot be "
                                       "saved as trusted."));
        // The refusal comes before any writing, so not even the config folder is created.
        QVERIFY(!QFileInfo::exists(TestEnvironment::configDir()));
        QVERIFY(ConfigStore().checkKnownHost("web", 22, keyType, fingerprint).status != KnownHostStatus::Trusted);
    }

    void saveRefusesABrokenFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The offset is the end of the input: the brace, the 13 characters of the quoted name, the
        // colon and the space make 16.
        QTest::newRow("truncated") << QByteArray("{\"known_hosts\": ")
                                   << "Existing config JSON is invalid. Refusing to overwrite korvex.json automatically. "
                                      "Error: unterminated object at offset 16";
        // This is valid JSON with the wrong root type, so it gets its own message without a parser
        // error.
        QTest::newRow("array root") << QByteArray("[]")
                                    << "Existing config file is not a JSON object. Refusing to overwrite korvex.json "
                                       "automatically.";
    }

    void saveRefusesABrokenFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        QString error;
        QVERIFY(!ConfigStore().saveKnownHost("web", 22, ed, edPrint, &error));
        QCOMPARE(error, expected);
        // A refused save must leave the bytes as they were, and the folder may hold no backup or
        // temporary file beside them.
        QCOMPARE(readFile(TestEnvironment::configFile()), bytes);
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList {"korvex.json"});
    }

    void saveRefusesAnUnreadableFile()
    {
        // Creates a folder at the file's own path, so reading it as a file fails without any
        // change to permissions.
        QVERIFY(QDir().mkpath(TestEnvironment::configFile()));
        QString error;
        QVERIFY(!ConfigStore().saveKnownHost("web", 22, ed, edPrint, &error));
        // Just the fixed beginning is compared; the reason that follows is left open.
        QVERIFY2(error.startsWith("Could not read existing config file: "), qPrintable(error));
        // The same obstacle that makes a save fail leaves a lookup with the plain answer Unknown.
        QCOMPARE(ConfigStore().checkKnownHost("web", 22, ed, edPrint).status, KnownHostStatus::Unknown);
    }
};

// Uses a core application without a GUI. The moc output below supplies the meta-object code that
// Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_knownhosts.moc"
