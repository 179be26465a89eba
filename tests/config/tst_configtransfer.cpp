#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace ConfigFixture;

namespace {

QString scratch(const QString &name)
{
    return QDir(TestEnvironment::scratchDir()).filePath(name);
}

QJsonObject metadataOf(const QString &path)
{
    return TestFiles::readJsonObject(path).value(QStringLiteral("metadata")).toObject();
}

const QByteArray activeBytes = "{\n  \"sessions\": [],\n\t\"secrets\": {\"mode\": \"plain-v1\", \"items\": {\"x\": {\"type\": \"password\", \"value\": \"pw\"}}}\n}";

} // namespace

class TestConfigTransfer : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }

    void exportCopiesBytes_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << "export.json" << false;
        QTest::newRow("replaces existing") << "export.json" << true;
        QTest::newRow("folder made") << "new/nested/korvex-export.json" << false;
    }
    void exportCopiesBytes()
    {
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QVERIFY(writeFile(TestEnvironment::configFile(), activeBytes));
        const QString path = scratch(target);
        if (existing)
            QVERIFY(writeFile(path, "older export that is longer than the new one, by quite a few bytes indeed......"));
        QString error = QStringLiteral("stale");
        QVERIFY2(ConfigStore().exportConfig(QStringLiteral("  ") + path + QStringLiteral("\t"), &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readFile(path), activeBytes);
        QCOMPARE(QFileInfo(path).permissions(), ownerReadWrite);
        QCOMPARE(readFile(TestEnvironment::configFile()), activeBytes);
        QCOMPARE(folderEntries(QFileInfo(path).absolutePath()), QStringList{QFileInfo(path).fileName()});
    }

    void exportRefusals_data()
    {
        QTest::addColumn<QByteArray>("active"); // empty: no active file
        QTest::addColumn<QString>("target");    // "%c" config folder, "%s" scratch folder
        QTest::addColumn<QString>("error");     // "%t" trimmed target, "%f" its folder
        QTest::newRow("empty target") << activeBytes << "   " << "Export target path is empty.";
        QTest::newRow("no active file") << QByteArray() << "%s/out.json" << "There is no korvex.json file to export yet.";
        QTest::newRow("active is target") << activeBytes << "%c/korvex.json"
                                          << "Export target is the active korvex.json file. Choose a different destination.";
        QTest::newRow("active through dot-dot") << activeBytes << "%c/../Korvex/./korvex.json"
                                                << "Export target is the active korvex.json file. Choose a different destination.";
        QTest::newRow("active through link") << activeBytes << "%s/link.json"
                                             << "Export target is the active korvex.json file. Choose a different destination.";
        QTest::newRow("file in the folder's way") << activeBytes << "%s/blocker/out.json"
                                                  << "Could not create export destination folder: %f";
        QTest::newRow("folder at the target") << activeBytes << "%s/folder" << "Could not replace existing export file: %t";
    }
    void exportRefusals()
    {
        QFETCH(QByteArray, active);
        QFETCH(QString, target);
        QFETCH(QString, error);
        if (!active.isEmpty())
            QVERIFY(writeFile(TestEnvironment::configFile(), active));
        QVERIFY(writeFile(scratch(QStringLiteral("blocker")), "a file"));
        QVERIFY(QDir().mkpath(scratch(QStringLiteral("folder/inner"))));
        QVERIFY(QFile::link(TestEnvironment::configFile(), scratch(QStringLiteral("link.json"))));
        target.replace(QLatin1String("%c"), TestEnvironment::configDir()).replace(QLatin1String("%s"), TestEnvironment::scratchDir());
        const QStringList scratchBefore = folderEntries(TestEnvironment::scratchDir());

        QString message;
        QVERIFY(!ConfigStore().exportConfig(target, &message));
        error.replace(QLatin1String("%t"), target.trimmed()).replace(QLatin1String("%f"), QFileInfo(target.trimmed()).absolutePath());
        QCOMPARE(message, error);
        if (!active.isEmpty())
            QCOMPARE(readFile(TestEnvironment::configFile()), active);
        QCOMPARE(folderEntries(TestEnvironment::scratchDir()), scratchBefore);
        QVERIFY(QFileInfo(scratch(QStringLiteral("folder/inner"))).isDir());
    }

    void exportRefusesBrokenActiveFile()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), "[]"));
        QString message;
        QVERIFY(!ConfigStore().exportConfig(scratch(QStringLiteral("out.json")), &message));
        QCOMPARE(message, QStringLiteral("The current korvex.json has a problem and will not be exported automatically. ")
                              + ConfigStore().checkHealth().details);
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("out.json"))));
    }

    void failedExportKeepsExistingTarget()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), largeConfig()));
        const QString target = scratch(QStringLiteral("export.json"));
        QVERIFY(writeFile(target, "previous export"));
        QString message;
        bool ok = true;
        {
            FileSizeLimit limit(4096);
            ok = ConfigStore().exportConfig(target, &message);
        }
        QVERIFY(!ok);
        QCOMPARE(message, QStringLiteral("Could not export config to: ") + target);
        QCOMPARE(readFile(target), QByteArray("previous export"));
        QCOMPARE(folderEntries(TestEnvironment::scratchDir()), QStringList{QStringLiteral("export.json")});
    }

    void importReplacesAndBacksUp()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), activeBytes));
        const QString source = scratch(QStringLiteral("import.json"));
        const QByteArray sourceBytes = R"({"sessions": [{"id": "a", "name": "A", "host": "h", "username": "u", "extra": 1}],
            "settings": {"terminal": {"font_size": "big"}}, "metadata": {"note": "kept"}, "unknown": [1]})";
        QVERIFY(writeFile(source, sourceBytes));
        const QString before = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QString error = QStringLiteral("stale");
        QString backup = QStringLiteral("stale");
        QVERIFY2(ConfigStore().importConfig(QStringLiteral(" ") + source + QStringLiteral(" "), &error, &backup), qPrintable(error));
        const QString after = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QVERIFY(error.isEmpty());

        QCOMPARE(QFileInfo(backup).absolutePath(), TestEnvironment::configDir());
        QVERIFY2(QRegularExpression(QStringLiteral("^korvex\\.json\\.bak-import-\\d{8}-\\d{6}-\\d{3}$"))
                     .match(QFileInfo(backup).fileName()).hasMatch(), qPrintable(backup));
        QCOMPARE(readFile(backup), activeBytes);
        QCOMPARE(QFileInfo(backup).permissions(), ownerReadWrite);
        QCOMPARE(QFileInfo(TestEnvironment::configFile()).permissions(), ownerReadWrite);
        QCOMPARE(readFile(source), sourceBytes);
        QVERIFY(ConfigStore().backupFileNames().contains(QFileInfo(backup).fileName()));

        QJsonObject expected = QJsonDocument::fromJson(sourceBytes).object();
        ConfigStore().applyDefaults(&expected);
        QJsonObject root = TestFiles::configFileObject();
        QJsonObject metadata = root.value(QStringLiteral("metadata")).toObject();
        const QString at = metadata.value(QStringLiteral("last_imported_at")).toString();
        QVERIFY(at >= before && at <= after);
        QVERIFY(at.endsWith(QLatin1Char('Z')) && at.size() == 20);
        QCOMPARE(metadata.value(QStringLiteral("last_imported_from")).toString(), source);
        QCOMPARE(metadata.value(QStringLiteral("pre_import_backup")).toString(), backup);
        QCOMPARE(metadata.value(QStringLiteral("note")).toString(), QStringLiteral("kept"));
        for (const char *member : {"last_imported_at", "last_imported_from", "pre_import_backup"})
            metadata.remove(QLatin1String(member));
        root.insert(QStringLiteral("metadata"), metadata);
        QCOMPARE(root, expected);
        // The imported content is taken as it was, wrong types included.
        QCOMPARE(root.value(QStringLiteral("settings")).toObject().value(QStringLiteral("terminal")).toObject().value(QStringLiteral("font_size")),
                 QJsonValue(QStringLiteral("big")));
    }

    void importEmptyObjectWithoutActiveFile()
    {
        const QString source = scratch(QStringLiteral("empty.json"));
        QVERIFY(writeFile(source, R"({"metadata": {"pre_import_backup": "/elsewhere/korvex.json.bak-import-1"}})"));
        QString error;
        QString backup = QStringLiteral("stale");
        QVERIFY2(ConfigStore().importConfig(source, &error, &backup), qPrintable(error));
        QVERIFY(backup.isEmpty());
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList{QStringLiteral("korvex.json")});
        QCOMPARE(QFileInfo(TestEnvironment::configDir()).permissions(), ownerReadWrite | QFile::ExeOwner | QFile::ExeUser);
        QCOMPARE(QFileInfo(TestEnvironment::configFile()).permissions(), ownerReadWrite);
        const QJsonObject metadata = metadataOf(TestEnvironment::configFile());
        QCOMPARE(metadata.value(QStringLiteral("pre_import_backup")).toString(), QStringLiteral("/elsewhere/korvex.json.bak-import-1"));
        QCOMPARE(metadata.value(QStringLiteral("created_by")).toString(), QStringLiteral("Korvex"));
        QCOMPARE(metadata.value(QStringLiteral("last_imported_from")).toString(), source);
    }

    void importRefusals_data()
    {
        QTest::addColumn<QByteArray>("active");  // empty: no active file
        QTest::addColumn<QString>("source");     // "%c" config folder, "%s" scratch folder
        QTest::addColumn<QByteArray>("content"); // written at "%s/source.json"
        QTest::addColumn<QString>("error");      // "%t" the trimmed source
        QTest::newRow("empty source") << activeBytes << "  " << QByteArray() << "Import source path is empty.";
        QTest::newRow("missing source") << activeBytes << "%s/missing.json" << QByteArray() << "Import source does not exist: %t";
        QTest::newRow("folder source") << activeBytes << "%s" << QByteArray() << "Import source does not exist: %t";
        QTest::newRow("active file") << activeBytes << "%c/../Korvex/korvex.json" << QByteArray()
                                     << "Import source is already the active korvex.json file.";
        QTest::newRow("array root") << activeBytes << "%s/source.json" << QByteArray("[{}]")
                                    << "Import file must contain a JSON object at the root.";
        QTest::newRow("invalid JSON") << activeBytes << "%s/source.json" << QByteArray("{\"a\": tru}") << QString();
        QTest::newRow("active invalid") << QByteArray("{broken") << "%s/source.json" << QByteArray("{}") << QString();
    }
    void importRefusals()
    {
        QFETCH(QByteArray, active);
        QFETCH(QString, source);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        if (!active.isEmpty())
            QVERIFY(writeFile(TestEnvironment::configFile(), active));
        if (!content.isEmpty())
            QVERIFY(writeFile(scratch(QStringLiteral("source.json")), content));
        source.replace(QLatin1String("%c"), TestEnvironment::configDir()).replace(QLatin1String("%s"), TestEnvironment::scratchDir());
        if (error.isEmpty()) {
            QJsonParseError parseError;
            QJsonDocument::fromJson(content, &parseError);
            if (content == "{}")
                error = QStringLiteral("The current korvex.json has a problem. Use config recovery before importing a replacement. ")
                    + ConfigStore().checkHealth().details;
            else
                error = QStringLiteral("Import file is not valid JSON: ") + parseError.errorString() + QStringLiteral(" at offset ")
                    + QString::number(parseError.offset) + QLatin1Char('.');
        }
        const QStringList entriesBefore = folderEntries(TestEnvironment::configDir());

        QString message;
        QString backup = QStringLiteral("stale");
        QVERIFY(!ConfigStore().importConfig(source, &message, &backup));
        QCOMPARE(message, QString(error).replace(QLatin1String("%t"), source.trimmed()));
        QVERIFY(backup.isEmpty());
        QCOMPARE(readFile(TestEnvironment::configFile()), active);
        QCOMPARE(folderEntries(TestEnvironment::configDir()), entriesBefore);
    }

    void importTakenBackupNameGetsNumber()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), "{\"from\": \"active\"}"));
        const QString source = scratch(QStringLiteral("source.json"));
        QVERIFY(writeFile(source, "{}"));
        QVERIFY(occupyStamps(TestEnvironment::configDir(), QStringLiteral("korvex.json.bak-import-")));
        QString backup;
        QString error;
        QVERIFY2(ConfigStore().importConfig(source, &error, &backup), qPrintable(error));
        QVERIFY2(QRegularExpression(QStringLiteral("^korvex\\.json\\.bak-import-\\d{8}-\\d{6}-\\d{3}-2$"))
                     .match(QFileInfo(backup).fileName()).hasMatch(), qPrintable(backup));
        QCOMPARE(readFile(backup), QByteArray("{\"from\": \"active\"}"));
        QCOMPARE(QFileInfo(backup.chopped(2)).size(), qint64(0));
    }

    void failedPreImportBackupStopsImport()
    {
        const QByteArray active = largeConfig();
        QVERIFY(writeFile(TestEnvironment::configFile(), active));
        const QString source = scratch(QStringLiteral("source.json"));
        QVERIFY(writeFile(source, "{}"));
        QString error;
        bool ok = true;
        {
            FileSizeLimit limit(4096);
            ok = ConfigStore().importConfig(source, &error, nullptr);
        }
        QVERIFY(!ok);
        const QString prefix = QStringLiteral("Could not create pre-import backup: ") + TestEnvironment::configDir()
            + QStringLiteral("/korvex.json.bak-import-");
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QCOMPARE(readFile(TestEnvironment::configFile()), active);
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList{QStringLiteral("korvex.json")});
    }

    void failedImportWriteKeepsActiveFile()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), "{}"));
        const QString source = scratch(QStringLiteral("source.json"));
        QVERIFY(writeFile(source, largeConfig()));
        QString error;
        QString backup = QStringLiteral("stale");
        bool ok = true;
        {
            FileSizeLimit limit(4096);
            ok = ConfigStore().importConfig(source, &error, &backup);
        }
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QVERIFY(backup.isEmpty());
        QCOMPARE(readFile(TestEnvironment::configFile()), QByteArray("{}"));
        const QStringList backups = ConfigStore().backupFileNames();
        QCOMPARE(backups.size(), 1);
        QVERIFY(backups.first().startsWith(QStringLiteral("korvex.json.bak-import-")));
    }
};

QTEST_GUILESS_MAIN(TestConfigTransfer)
#include "tst_configtransfer.moc"
