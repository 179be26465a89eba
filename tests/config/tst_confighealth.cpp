/*
 * Exercises the reading side of ConfigStore: the health check, the list of backups, JSON type
 * names and the preview of a config file. A test plants files, asks a temporary ConfigStore for a
 * report, and compares the report field by field. Health and backup tests work at the configured
 * file location, while preview tests use files in the scratch folder. A slot ending in _data fills
 * a table whose rows are run one at a time by the slot of the same name, which fetches the columns
 * by name. The folders are reset before each run, so no row depends on files left by another.
 */
#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtTest>

using namespace ConfigFixture;

namespace {

// Builds the expected error text by running Qt's own parser on the same bytes. The rows therefore
// check the sentence around the error without fixing Qt's wording or offsets, which may differ
// between Qt versions.
QString parseDetail(const QByteArray &bytes)
{
    // The parsed document is dropped because only the error record matters. fromJson fills it in
    // through the pointer.
    QJsonParseError error;
    QJsonDocument::fromJson(bytes, &error);
    return error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset) + QLatin1Char('.');
}

} // namespace

// Qt Test runs the private slots as tests, except for init and the _data slots, which it treats
// specially. A new public method would not be run as a test.
class TestConfigHealth : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls initMain before it creates the application object, so the environment is set
    // up before anything can read paths through the application.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    // Runs before each test function and again before each data row, so a test can count on
    // finding nothing from the previous one.
    void init() { TestEnvironment::resetFolders(); }

    // An empty title means that no problem is expected, since health() derives the expected
    // hasProblem from it. A new problem row must therefore have a title.
    void health_data()
    {
        QTest::addColumn<QString>("kind"); // "none", "file" or "folder"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("jsonValid");
        QTest::addColumn<bool>("rootIsObject");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");

        // Shared by the rows with unparsable content. Each appends parseDetail() of its own bytes,
        // which must be the same bytes as in the content column.
        const QString invalidPrefix =
            QStringLiteral("Korvex found an invalid korvex.json file. It will not be overwritten automatically.\n\nParse error: ");
        // A missing file is a healthy state: the three flags stay true and there is no title, and
        // only exists tells it apart from a good file. A first start must not look like damage.
        QTest::newRow("no file") << "none" << QByteArray() << true << true << true << QString() << QString();
        QTest::newRow("empty object") << "file" << QByteArray("{}") << true << true << true << QString() << QString();
        // The array parses, so jsonValid stays true and only rootIsObject turns false. The details
        // then carry no parse error.
        QTest::newRow("array root") << "file" << QByteArray("[1, 2]") << true << true << false << "Config JSON is not an object"
                                    << "Korvex expected the root of korvex.json to be a JSON object. It will not be overwritten automatically.";
        // A file of zero bytes is not treated like a missing file. It exists and can be read, but
        // empty input is a parse error, so it is reported as a problem.
        QTest::newRow("empty file") << "file" << QByteArray() << true << false << false << "Config JSON is invalid"
                                    << invalidPrefix + parseDetail(QByteArray());
        QTest::newRow("truncated") << "file" << QByteArray("{\"sessions\": [") << true << false << false << "Config JSON is invalid"
                                   << invalidPrefix + parseDetail("{\"sessions\": [");
        // Qt 6.4 refuses a bare number at the root while parsing.
        QTest::newRow("number root") << "file" << QByteArray("42") << true << false << false << "Config JSON is invalid"
                                     << invalidPrefix + parseDetail("42");
        // The details column is left empty because the text ends with an error from the system.
        // health() checks this row by prefix and length instead.
        QTest::newRow("folder in the way") << "folder" << QByteArray() << false << false << false << "Config file cannot be read"
                                           << QString();
    }
    // Puts one state on disk, runs the check once and compares the whole report. The last
    // comparisons then look at the disk again, because a check that changed it could destroy what
    // the user wants to recover.
    void health()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QFETCH(bool, jsonValid);
        QFETCH(bool, rootIsObject);
        QFETCH(QString, title);
        QFETCH(QString, details);

        const QString path = TestEnvironment::configFile();
        // The kind "none" matches neither branch, so even the config folder stays absent. The last
        // check of this test relies on that.
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(path, content));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));

        const ConfigHealth health = ConfigStore().checkHealth();
        // A folder at the path counts as existing although it is not a file, so exists is false
        // for "none" alone.
        QCOMPARE(health.exists, kind != QLatin1String("none"));
        QCOMPARE(health.readable, readable);
        QCOMPARE(health.jsonValid, jsonValid);
        QCOMPARE(health.rootIsObject, rootIsObject);
        // Ties the flag to the title: a problem without a title, or a title without a problem,
        // fails here.
        QCOMPARE(health.hasProblem, !title.isEmpty());
        QCOMPARE(health.title, title);
        if (kind == QLatin1String("folder")) {
            QVERIFY2(health.details.startsWith(QStringLiteral(
                         "Korvex could not read the config file. It will not be overwritten automatically.\n\nError: ")),
                     qPrintable(health.details));
            // The prefix above is 89 characters long, so a size over 90 means that at least two
            // characters of error text follow it. Without this an empty reason would pass.
            QVERIFY(health.details.size() > 90);
        } else {
            QCOMPARE(health.details, details);
        }
        QCOMPARE(health.configFilePath, path);
        QCOMPARE(health.configDirectory, TestEnvironment::configDir());
        // Nothing is written or created by the check.
        if (kind == QLatin1String("file"))
            QCOMPARE(readFile(path), content);
        // In the "none" row the folder must still be missing after the check. In the other rows it
        // was created above together with the file or folder.
        QCOMPARE(QFileInfo::exists(TestEnvironment::configDir()), kind != QLatin1String("none"));
    }

    // Checks the order and the filter of the backup list, then that the health report carries the
    // same list with no active file, with a broken one and after its removal. Recovery needs the
    // list most when the active file is unusable.
    void backupsNewestFirstWhateverTheProblem()
    {
        const QString folder = TestEnvironment::configDir();
        // A day in the past leaves room for the import backup, which is set ten seconds later than
        // this and still does not lie in the future.
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        QStringList expected;
        for (int i = 0; i < 60; ++i) {
            // The number is padded to two digits, so i = 7 gives
            // korvex.json.bak-20260101-000007-000. The sixty names run from 00 to 59 and sort
            // upwards as text.
            const QString name = QStringLiteral("korvex.json.bak-20260101-0000%1-000").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeFile(QDir(folder).filePath(name), "{}"));
            // Names and times disagree on purpose: the time decides.
            QVERIFY(setModified(QDir(folder).filePath(name), base.addSecs(-i)));
            // File 00 is the newest and file 59 is 59 seconds older, so appending in loop order
            // gives newest first. Sorting by name with the latest stamp first would give the
            // reverse.
            expected << name;
        }
        // An import backup shares the korvex.json.bak- start and belongs in the same list. Its
        // time is ten seconds after that of file 00, which puts it first.
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("korvex.json.bak-import-20260101-000000-000")), "{}"));
        QVERIFY(setModified(QDir(folder).filePath(QStringLiteral("korvex.json.bak-import-20260101-000000-000")), base.addSecs(10)));
        expected.prepend(QStringLiteral("korvex.json.bak-import-20260101-000000-000"));
        // This and the next two entries must stay out of the list: one has another tag, one has
        // another base name, and one has a matching name but is a folder.
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("korvex.json.corrupt-20260101-000000-000")), "{}"));
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("other.bak-1")), "{}"));
        QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("korvex.json.bak-folder"))));

        // The comparison covers order and length, so it also shows that the list is not cut short
        // at fewer than 61 names.
        QCOMPARE(ConfigStore().backupFileNames(), expected);
        QCOMPARE(ConfigStore().checkHealth().backupFiles, expected);
        // The active file now lies in the same folder as the backups. The unchanged expectation
        // shows that korvex.json itself is not taken for a backup.
        QVERIFY(writeFile(TestEnvironment::configFile(), "not json"));
        const ConfigHealth broken = ConfigStore().checkHealth();
        QVERIFY(broken.hasProblem);
        QCOMPARE(broken.backupFiles, expected);
        QFile::remove(TestEnvironment::configFile());
        const ConfigHealth missing = ConfigStore().checkHealth();
        QVERIFY(!missing.hasProblem);
        QCOMPARE(missing.backupFiles, expected);
    }

    // Listing backups without a config folder gives an empty list and must not create the folder
    // as a side effect.
    void noFolderNoBackups()
    {
        QVERIFY(ConfigStore().backupFileNames().isEmpty());
        QVERIFY(!QFileInfo::exists(TestEnvironment::configDir()));
    }

    // These names end up in user messages such as "sessions is null, expected array.", so a
    // changed name also changes those warnings.
    void jsonTypeNames_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("object") << QJsonValue(QJsonObject()) << "object";
        QTest::newRow("array") << QJsonValue(QJsonArray()) << "array";
        QTest::newRow("string") << QJsonValue(QStringLiteral("x")) << "string";
        QTest::newRow("number") << QJsonValue(1.5) << "number";
        QTest::newRow("boolean") << QJsonValue(false) << "boolean";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "null";
        // Looking up an absent key yields an undefined value, which is distinct from a stored
        // null. The preview depends on this to tell a missing section from a null one.
        QTest::newRow("absent") << QJsonObject().value(QStringLiteral("missing")) << "undefined";
    }
    void jsonTypeNames()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, name);
        QCOMPARE(ConfigStore::jsonTypeName(value), name);
    }

    // Lists the inputs for which a preview stops with an error. The path is known only at run
    // time, so the expected text holds a placeholder that previewErrors() fills in.
    void previewErrors_data()
    {
        QTest::addColumn<QString>("kind"); // "none", "file" or "folder"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // "%1" stands for the path
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("jsonValid");
        QTest::newRow("missing") << "none" << QByteArray() << "Config file does not exist or is not a regular file: %1" << false << false;
        // A folder gets the same message as a missing path. The two differ only in exists, which
        // previewErrors() expects to be true here.
        QTest::newRow("folder") << "folder" << QByteArray() << "Config file does not exist or is not a regular file: %1" << false << false;
        QTest::newRow("truncated") << "file" << QByteArray("{\"a\": ")
                                   << QStringLiteral("Config file is not valid JSON: ") + parseDetail("{\"a\": ") << true << false;
        QTest::newRow("number root") << "file" << QByteArray("7")
                                     << QStringLiteral("Config file is not valid JSON: ") + parseDetail("7") << true << false;
        // Valid JSON can still end in an error: jsonValid is true while the root is refused, and
        // the message names the type found, here "array".
        QTest::newRow("array root") << "file" << QByteArray("[{}]")
                                    << "Config file root must be a JSON object. Current root is array." << true << true;
    }
    void previewErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(bool, readable);
        QFETCH(bool, jsonValid);
        const QString path = QDir(TestEnvironment::scratchDir()).filePath(QStringLiteral("preview.json"));
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(path, content));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));

        // The blanks and the tab around the path must be trimmed. The comparison of preview.path
        // below expects the bare path, not the text passed in.
        const ConfigPreview preview = ConfigStore().previewConfig(QStringLiteral(" \t") + path + QStringLiteral("  "));
        QVERIFY(preview.hasError);
        // arg() is applied only where the placeholder occurs, because Qt prints a warning when
        // there is nothing to replace.
        QCOMPARE(preview.error, error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        QCOMPARE(preview.path, path);
        QCOMPARE(preview.exists, kind != QLatin1String("none"));
        QCOMPARE(preview.readable, readable);
        QCOMPARE(preview.jsonValid, jsonValid);
        QVERIFY(!preview.rootIsObject);
        // The size is reported even if the content does not parse. The folder row has no expected
        // size.
        if (kind == QLatin1String("file"))
            QCOMPARE(preview.fileSize, qint64(content.size()));
        if (kind == QLatin1String("none"))
            QCOMPARE(preview.fileSize, qint64(0));
        // After an error the section checks must not have run. The mode stays empty here, whereas
        // a config that was examined but has no secrets section reports "<missing>".
        QVERIFY(preview.warnings.isEmpty());
        QVERIFY(preview.secretsMode.isEmpty());
        QCOMPARE(preview.sessionCount, 0);
    }

    // A path of blanks is trimmed to nothing and refused with its own message, before it could be
    // taken for a file that does not exist.
    void previewEmptyPath()
    {
        const ConfigPreview preview = ConfigStore().previewConfig(QStringLiteral("   "));
        QVERIFY(preview.hasError);
        QCOMPARE(preview.error, QStringLiteral("Config preview path is empty."));
        QVERIFY(!preview.exists);
        QVERIFY(preview.path.isEmpty());
    }

    // One file mixes good and malformed entries to pin down what each counter accepts. Malformed
    // entries count towards the totals and raise neither an error nor a warning.
    void previewCounts()
    {
        const QByteArray content = R"({
            "app": {"config_version": 1, "name": "Korvex"},
            "settings": {},
            "metadata": {"created_by": "Korvex"},
            "sessions": [{"id": "a", "name": "A", "host": "h", "username": "u"}, "not an object", {}],
            "known_hosts": {
                "both:22": {"keys": {"ssh-ed25519": "SHA256:a", "ssh-rsa": "SHA256:b"}, "fingerprint": "SHA256:old"},
                "legacy:22": {"algorithm": "ssh-rsa", "fingerprint": 5},
                "keys-not-object:22": {"keys": [], "fingerprint": "SHA256:c"},
                "bare:22": {},
                "not-object:22": "x"
            },
            "secrets": {"mode": "plain-v1", "items": {
                "p1": {"type": "password", "value": "hunter2"},
                "p2": {"type": " PassWord "},
                "k1": {"type": " Private_Key ", "value": "-----BEGIN"},
                "k2": {"type": "private-key"},
                "k3": {"type": "key"},
                "odd": 12
            }}
        })";
        const QString path = QDir(TestEnvironment::scratchDir()).filePath(QStringLiteral("full.json"));
        QVERIFY(writeFile(path, content));

        const ConfigPreview preview = ConfigStore().previewConfig(path);
        QVERIFY2(!preview.hasError, qPrintable(preview.error));
        QVERIFY(preview.exists && preview.readable && preview.jsonValid && preview.rootIsObject);
        QCOMPARE(preview.fileSize, qint64(content.size()));
        QCOMPARE(preview.configVersion, QStringLiteral("1"));
        // The text and the empty object count as sessions too: this is the length of the array,
        // not the number of usable sessions.
        QCOMPARE(preview.sessionCount, 3);
        QCOMPARE(preview.knownHostCount, 5);
        // The total of 4 fits two keys under "both", whose old fingerprint adds nothing, and one
        // fingerprint each for "legacy" and "keys-not-object". The bare entry and the one that is
        // not an object then add none.
        QCOMPARE(preview.knownHostKeyCount, 4);
        QCOMPARE(preview.secretsMode, QStringLiteral("plain-v1"));
        QCOMPARE(preview.secretCount, 6);
        // The type is trimmed and compared without regard to case, otherwise " PassWord " would be
        // missed. The second entry counts although it has no value.
        QCOMPARE(preview.passwordSecretCount, 2);
        // Three entries have a type that speaks of a key, but two are counted, so one of those
        // spellings is not accepted.
        QCOMPARE(preview.privateKeySecretCount, 2);
        QVERIFY(preview.hasPlaintextSecrets);
        QVERIFY(preview.hasSettings);
        QVERIFY(preview.hasMetadata);
        QCOMPARE(preview.warnings,
                 QStringList{QStringLiteral("This config uses plain-v1 secrets. Saved passwords/private keys may be stored in plaintext.")});
    }

    // Section faults are warnings, not errors. The rows list them in the order sessions,
    // known_hosts, secrets, settings, metadata, and the comparison is sensitive to that order.
    void previewWarnings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("secretsMode");
        QTest::addColumn<bool>("plaintext");
        QTest::addColumn<QStringList>("warnings");

        const QString settingsWarning = QStringLiteral("settings section is missing or invalid; Korvex will recreate defaults on save.");
        const QString metadataWarning = QStringLiteral("metadata section is missing; Korvex will recreate metadata on import/save.");
        const QString plainWarning = QStringLiteral("This config uses plain-v1 secrets. Saved passwords/private keys may be stored in plaintext.");
        // Holds four valid sections without the outer braces, so that a row can add its own
        // secrets section. Any warning in such a row then comes from the secrets alone.
        const QByteArray complete = R"("sessions": [], "known_hosts": {}, "settings": {}, "metadata": {})";

        QTest::newRow("root only") << QByteArray("{}") << "<missing>" << false
                                   << QStringList{QStringLiteral("sessions section is missing."),
                                                  QStringLiteral("known_hosts section is missing."),
                                                  QStringLiteral("secrets section is missing."), settingsWarning, metadataWarning};
        // A section that is present with the wrong type is named with that type, and null counts
        // as present. For settings and metadata the text is the same as when they are absent.
        QTest::newRow("wrong section types")
            << QByteArray(R"({"sessions": null, "known_hosts": [], "secrets": "x", "settings": [], "metadata": 3})") << "<invalid>" << false
            << QStringList{QStringLiteral("sessions is null, expected array."), QStringLiteral("known_hosts is array, expected object."),
                           QStringLiteral("secrets is string, expected object."), settingsWarning, metadataWarning};
        // Leaving out items is accepted silently, while the next row shows that items of the wrong
        // type are reported.
        QTest::newRow("secrets without items") << "{" + complete + R"(, "secrets": {"mode": "plain-v1"}})" << "plain-v1" << false
                                               << QStringList{};
        QTest::newRow("items a string") << "{" + complete + R"(, "secrets": {"mode": "plain-v1", "items": "x"}})" << "plain-v1" << false
                                        << QStringList{QStringLiteral("secrets.items is string, expected object.")};
        // A mode that is not text is reported as "<missing>", the same as no secrets section, and
        // adds no warning.
        QTest::newRow("mode not a string") << "{" + complete + R"(, "secrets": {"mode": 1, "items": {}}})" << "<missing>" << false
                                           << QStringList{};
        // The plaintext flag is set but the plain-v1 warning is not given, so the flag and the
        // warning follow different conditions. The mode keeps the case used in the file.
        QTest::newRow("mode differs in case")
            << "{" + complete + R"(, "secrets": {"mode": "Plain-V1", "items": {"a": {"type": "password", "value": "pw"}}}})" << "Plain-V1"
            << true << QStringList{};
        // Under plain-v1 one item is enough to set the flag, even without a value. With empty
        // items, as in the next row, neither the flag nor the warning appears.
        QTest::newRow("plain-v1 without values")
            << "{" + complete + R"(, "secrets": {"mode": "plain-v1", "items": {"a": {"type": "password"}}}})" << "plain-v1" << true
            << QStringList{plainWarning};
        QTest::newRow("plain-v1 empty items") << "{" + complete + R"(, "secrets": {"mode": "plain-v1", "items": {}}})" << "plain-v1"
                                              << false << QStringList{};
        QTest::newRow("value not a string")
            << "{" + complete + R"(, "secrets": {"mode": "other", "items": {"a": {"value": 5}}}})" << "other" << false << QStringList{};
    }
    void previewWarnings()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, secretsMode);
        QFETCH(bool, plaintext);
        QFETCH(QStringList, warnings);
        const QString path = QDir(TestEnvironment::scratchDir()).filePath(QStringLiteral("warnings.json"));
        QVERIFY(writeFile(path, content));
        const ConfigPreview preview = ConfigStore().previewConfig(path);
        QVERIFY2(!preview.hasError, qPrintable(preview.error));
        QCOMPARE(preview.secretsMode, secretsMode);
        QCOMPARE(preview.hasPlaintextSecrets, plaintext);
        QCOMPARE(preview.warnings, warnings);
    }

    // The version is shown as text, so these rows fix how numbers become text. Large whole numbers
    // must keep every digit, and text is passed on unchanged, blanks included.
    void previewVersion_data()
    {
        QTest::addColumn<QByteArray>("app");
        QTest::addColumn<QString>("version");
        QTest::newRow("integer") << QByteArray(R"({"config_version": 1})") << "1";
        QTest::newRow("string") << QByteArray(R"({"config_version": "1"})") << "1";
        QTest::newRow("string kept as is") << QByteArray(R"({"config_version": " v2 "})") << " v2 ";
        QTest::newRow("above 32 bits") << QByteArray(R"({"config_version": 3000000000})") << "3000000000";
        // A double cannot hold this number and would round it to 9223372036854775808, so the row
        // fails if the value passes through floating point.
        QTest::newRow("largest 64-bit") << QByteArray(R"({"config_version": 9223372036854775807})")
                                        << "9223372036854775807";
        // 1e19 is above the 64-bit signed limit of about 9.22e18. It must still come out as plain
        // digits without an exponent.
        QTest::newRow("above 64 bits") << QByteArray(R"({"config_version": 1e19})") << "10000000000000000000";
        QTest::newRow("negative") << QByteArray(R"({"config_version": -3000000000})") << "-3000000000";
        QTest::newRow("whole, with exponent") << QByteArray(R"({"config_version": 2.5e3})") << "2500";
        // A number that is not whole gives "0", neither rounded nor cut to 1. A value of another
        // type, such as the boolean below, gives an empty text.
        QTest::newRow("fraction") << QByteArray(R"({"config_version": 1.5})") << "0";
        QTest::newRow("boolean") << QByteArray(R"({"config_version": true})") << "";
        QTest::newRow("missing") << QByteArray(R"({"name": "Korvex"})") << "";
        QTest::newRow("app not an object") << QByteArray(R"([1])") << "";
    }
    void previewVersion()
    {
        QFETCH(QByteArray, app);
        QFETCH(QString, version);
        const QString path = QDir(TestEnvironment::scratchDir()).filePath(QStringLiteral("version.json"));
        // The bytes are pasted in as the value of "app", so a row can also supply something that
        // is not an object. Other sections are absent, which gives warnings but does not stop the
        // version from being read.
        QVERIFY(writeFile(path, "{\"app\": " + app + "}"));
        QCOMPARE(ConfigStore().previewConfig(path).configVersion, version);
    }
};

QTEST_GUILESS_MAIN(TestConfigHealth)
#include "tst_confighealth.moc"
