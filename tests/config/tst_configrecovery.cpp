#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace ConfigFixture;

namespace {

using Backups = QList<QPair<QString, QByteArray>>;

QString configPath(const QString &name)
{
    return QDir(TestEnvironment::configDir()).filePath(name);
}

// Writes backups whose times follow the list order, newest first.
void writeBackups(const Backups &backups)
{
    // The first backup is a minute old and each further one ten seconds older, so the third is 80
    // seconds old. The position in the list decides the age whatever the names say. A failed
    // QVERIFY here leaves only this helper; the calling test goes on, already marked as failed.
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (int i = 0; i < backups.size(); ++i) {
        QVERIFY(writeFile(configPath(backups.at(i).first), backups.at(i).second));
        QVERIFY(setModified(configPath(backups.at(i).first), newest.addSecs(-10 * i)));
    }
}

// Splits the name of a file moved aside. For korvex.json.pre-restore-20260101-000000-000-2 the
// groups are "pre-restore", "20260101-000000-000" and "-2". The last group is empty if the plain
// name was free. The tag part takes no digits, so it cannot run into the stamp.
const QRegularExpression &asideName()
{
    static const QRegularExpression pattern(QStringLiteral("^korvex\\.json\\.([a-z-]+)-(\\d{8}-\\d{6}-\\d{3})(-\\d+)?$"));
    return pattern;
}

} // namespace

class TestConfigRecovery : public QObject
{
    Q_OBJECT

public:
    // Called by Qt Test before the application object exists, so the test folders are chosen
    // before any path is looked up.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    // Runs before each data row as well, which matters here because the tests compare complete
    // folder listings.
    void init() { TestEnvironment::resetFolders(); }

    // The tag becomes part of the file name, so it is trimmed first. A tag of blanks falls back to
    // "saved", which avoids a name with an empty tag.
    void moveAsideNamesAndKeeps_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expectedTag");
        QTest::newRow("corrupt") << "corrupt" << "corrupt";
        QTest::newRow("pre-restore") << "pre-restore" << "pre-restore";
        QTest::newRow("blank tag") << "  \t " << "saved";
        QTest::newRow("trimmed tag") << " corrupt " << "corrupt";
    }
    // Follows one successful move from start to end: name, stamp, content and permissions. The
    // original must be gone afterwards, which tells a move from a copy.
    void moveAsideNamesAndKeeps()
    {
        QFETCH(QString, tag);
        QFETCH(QString, expectedTag);
        QVERIFY(writeFile(TestEnvironment::configFile(), "old bytes"));
        // Read access for group and others is added on purpose. The last check expects owner
        // access alone, so it would fail if the move merely kept the old permissions.
        QFile::setPermissions(TestEnvironment::configFile(), ownerReadWrite | QFile::ReadOther | QFile::ReadGroup);
        // Stamps taken before and after the call enclose the one in the name. They have a fixed
        // width and run from year to millisecond, so comparing them as text is comparing times.
        // Both must be in UTC like the name.
        const QString before = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QString movedTo = QStringLiteral("stale");
        QString error = QStringLiteral("stale");
        QVERIFY(ConfigStore().moveConfigAside(tag, &movedTo, &error));
        const QString after = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QVERIFY(error.isEmpty());
        QCOMPARE(QFileInfo(movedTo).absolutePath(), TestEnvironment::configDir());
        const QRegularExpressionMatch match = asideName().match(QFileInfo(movedTo).fileName());
        QVERIFY2(match.hasMatch(), qPrintable(movedTo));
        QCOMPARE(match.captured(1), expectedTag);
        QVERIFY(match.captured(2) >= before && match.captured(2) <= after);
        // No number may be added when the plain name is free.
        QVERIFY(match.captured(3).isEmpty());
        QVERIFY(!QFileInfo::exists(TestEnvironment::configFile()));
        QCOMPARE(readFile(movedTo), QByteArray("old bytes"));
        QCOMPARE(QFileInfo(movedTo).permissions(), ownerReadWrite);
    }

    // Having nothing to move is a success, not an error. Both outputs are cleared, and an empty
    // movedTo tells the caller that there was no old file. The config folder is not created
    // either.
    void moveAsideWithoutFile()
    {
        QString movedTo = QStringLiteral("stale");
        QString error = QStringLiteral("stale");
        QVERIFY(ConfigStore().moveConfigAside(QStringLiteral("corrupt"), &movedTo, &error));
        QVERIFY(movedTo.isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(!QFileInfo::exists(TestEnvironment::configDir()));
        // Both output pointers are optional.
        QVERIFY(ConfigStore().moveConfigAside(QStringLiteral("corrupt"), nullptr, nullptr));
    }

    // Checks that a taken name is never overwritten. The stamp depends on the clock, so the names
    // for the time of the test are occupied beforehand.
    void moveAsideTakenNameGetsNumber()
    {
        const QString prefix = QStringLiteral("korvex.json.corrupt-");
        QVERIFY(occupyStamps(TestEnvironment::configDir(), prefix));
        QVERIFY(writeFile(TestEnvironment::configFile(), "first"));
        QString first;
        QVERIFY(ConfigStore().moveConfigAside(QStringLiteral("corrupt"), &first, nullptr));
        QVERIFY(writeFile(TestEnvironment::configFile(), "second"));
        QString second;
        QVERIFY(ConfigStore().moveConfigAside(QStringLiteral("corrupt"), &second, nullptr));
        const QRegularExpressionMatch a = asideName().match(QFileInfo(first).fileName());
        // Numbering starts at 2, since the file with the plain name counts as the first.
        QVERIFY2(a.hasMatch() && a.captured(3) == QStringLiteral("-2"), qPrintable(first));
        QCOMPARE(readFile(first), QByteArray("first"));
        QCOMPARE(readFile(second), QByteArray("second"));
        // The placeholder under the plain name is untouched.
        QCOMPARE(QFileInfo(first.chopped(2)).size(), qint64(0));
        // The second move may fall in a later millisecond, where the number could start again.
        // Only with equal stamps is the result certain: after a name ending in -2 comes the same
        // name ending in -3.
        if (asideName().match(QFileInfo(second).fileName()).captured(2) == a.captured(2))
            QCOMPARE(second, first.chopped(2) + QStringLiteral("-3"));
    }

    // Lists backups from newest to oldest, because writeBackups() turns the order into file times.
    // An empty restored column means that the restore must be refused with the given error.
    void restoreChoosesNewestValid_data()
    {
        QTest::addColumn<Backups>("backups");
        QTest::addColumn<QString>("restored"); // empty: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("no backups") << Backups{} << QString() << "No korvex.json.bak-* backup files were found.";
        // Both files are valid JSON, but a config needs an object at the root. The message differs
        // from the row above because backups do exist.
        QTest::newRow("only arrays") << Backups{{"korvex.json.bak-20260102-000000-000", "[]"}, {"korvex.json.bak-20260101-000000-000", "[{}]"}}
                                     << QString() << "Backup files were found, but none of them contain a valid JSON object.";
        // The unusable newest backup is skipped and the next one is taken. The third is valid too,
        // so the row also shows that the search stops at the first good one.
        QTest::newRow("newest truncated")
            << Backups{{"korvex.json.bak-20260103-000000-000", "{\"sessions\": ["},
                       {"korvex.json.bak-20260102-000000-000", "{\"from\": \"second\"}"},
                       {"korvex.json.bak-20260101-000000-000", "{\"from\": \"third\"}"}}
            << "korvex.json.bak-20260102-000000-000" << QString();
        // A backup made before an import competes on equal terms with the others. It wins here by
        // its file time, although the stamp in its name is older.
        QTest::newRow("pre-import backup newest")
            << Backups{{"korvex.json.bak-import-20250101-000000-000", "{\"from\": \"import\"}"},
                       {"korvex.json.bak-20260102-000000-000", "{\"from\": \"rotating\"}"}}
            << "korvex.json.bak-import-20250101-000000-000" << QString();
        // The name says 2020 but the file is the newer of the two on disk, so the stamp in the
        // name must not decide.
        QTest::newRow("time beats name")
            << Backups{{"korvex.json.bak-20200101-000000-000", "{\"from\": \"old name\"}"},
                       {"korvex.json.bak-20300101-000000-000", "{\"from\": \"new name\"}"}}
            << "korvex.json.bak-20200101-000000-000" << QString();
    }
    // Runs the restore with a healthy active file in place. A refusal must leave the folder
    // exactly as it was; a success replaces the active file and keeps the old one and the backups.
    void restoreChoosesNewestValid()
    {
        QFETCH(Backups, backups);
        QFETCH(QString, restored);
        QFETCH(QString, error);
        const QByteArray active = "{\"from\": \"active\"}";
        QVERIFY(writeFile(TestEnvironment::configFile(), active));
        writeBackups(backups);
        // Taken after the active file and the backups are written, so later comparisons show only
        // what the restore itself changed.
        const QStringList entriesBefore = folderEntries(TestEnvironment::configDir());

        QString message = QStringLiteral("stale");
        QString restoredName = QStringLiteral("stale");
        QString movedTo = QStringLiteral("stale");
        const bool ok = ConfigStore().restoreLatestBackup(&message, &restoredName, &movedTo);
        // The refused rows end in this branch. Both name outputs must be cleared, so a caller
        // cannot mistake the marker text for a restored file.
        if (restored.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(message, error);
            QVERIFY(restoredName.isEmpty());
            QVERIFY(movedTo.isEmpty());
            QCOMPARE(readFile(TestEnvironment::configFile()), active);
            QCOMPARE(folderEntries(TestEnvironment::configDir()), entriesBefore);
            return;
        }
        QVERIFY2(ok, qPrintable(message));
        QVERIFY(message.isEmpty());
        QCOMPARE(restoredName, restored);
        QByteArray backupBytes;
        for (const auto &backup : backups) {
            QCOMPARE(readFile(configPath(backup.first)), backup.second); // every backup stays
            if (backup.first == restored)
                backupBytes = backup.second;
        }
        // The backup is restored byte for byte. Parsing it and writing it out again could change
        // the formatting and would fail here.
        QCOMPARE(readFile(TestEnvironment::configFile()), backupBytes);
        QCOMPARE(QFileInfo(TestEnvironment::configFile()).permissions(), ownerReadWrite);
        QCOMPARE(readFile(movedTo), active);
        // The previous file is tagged "pre-restore", not "corrupt", because it was healthy. It is
        // the one extra entry expected below: an active file and three backups become five files.
        QCOMPARE(asideName().match(QFileInfo(movedTo).fileName()).captured(1), QStringLiteral("pre-restore"));
        // No rotating backup was made and nothing was pruned.
        QCOMPARE(folderEntries(TestEnvironment::configDir()).size(), entriesBefore.size() + 1);
    }

    // The backup is valid, so the broken active file is the sole reason for the refusal. That case
    // is left to recoverFromLatestBackup().
    void restoreRefusesBrokenActiveFile()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), "{broken"));
        writeBackups({{"korvex.json.bak-20260101-000000-000", "{}"}});
        // Read before the restore, since the expected error ends with these details.
        const ConfigHealth health = ConfigStore().checkHealth();
        QString error;
        QString restoredName;
        QString movedTo;
        QVERIFY(!ConfigStore().restoreLatestBackup(&error, &restoredName, &movedTo));
        QCOMPARE(error, QStringLiteral("The current korvex.json has a problem. Use the startup recovery dialog before restoring from the File menu. ")
                            + health.details);
        QCOMPARE(readFile(TestEnvironment::configFile()), QByteArray("{broken"));
        // One active file and one backup: nothing was moved aside before the refusal.
        QCOMPARE(folderEntries(TestEnvironment::configDir()).size(), 2);
    }

    // Covers two starting points in turn: no config folder at all, then a folder that holds a
    // backup but no active file.
    void restoreWithoutActiveFileOrFolder()
    {
        QString error;
        QVERIFY(!ConfigStore().restoreLatestBackup(&error, nullptr, nullptr));
        QCOMPARE(error, QStringLiteral("Config directory does not exist: ") + TestEnvironment::configDir());
        QVERIFY(!ConfigStore().recoverFromLatestBackup(&error, nullptr, nullptr));
        QCOMPARE(error, QStringLiteral("Config directory does not exist: ") + TestEnvironment::configDir());

        // Writing the backup also brings the folder into being, so the same call that failed above
        // can now succeed.
        writeBackups({{"korvex.json.bak-20260101-000000-000", "{\"from\": \"backup\"}"}});
        QString restoredName;
        QString movedTo = QStringLiteral("stale");
        QVERIFY2(ConfigStore().restoreLatestBackup(&error, &restoredName, &movedTo), qPrintable(error));
        QCOMPARE(restoredName, QStringLiteral("korvex.json.bak-20260101-000000-000"));
        // There was no active file to set aside, so the output is cleared although the restore
        // succeeded. The folder then holds the backup and the new korvex.json.
        QVERIFY(movedTo.isEmpty());
        QCOMPARE(readFile(TestEnvironment::configFile()), QByteArray("{\"from\": \"backup\"}"));
        QCOMPARE(folderEntries(TestEnvironment::configDir()).size(), 2);
    }

    // The healthy file is included because recovery does not ask about the state of the active
    // file. It is moved aside with the tag "corrupt" in that case too.
    void recoverMovesBrokenFileAside_data()
    {
        QTest::addColumn<QByteArray>("broken");
        QTest::newRow("invalid JSON") << QByteArray("{\"sessions\": [");
        QTest::newRow("array root") << QByteArray("[]");
        QTest::newRow("healthy file") << QByteArray("{}");
    }
    // Unlike a restore, this works with a broken active file. The broken bytes must survive
    // unchanged in the moved file, since they may hold sessions that the backup lacks.
    void recoverMovesBrokenFileAside()
    {
        QFETCH(QByteArray, broken);
        QVERIFY(writeFile(TestEnvironment::configFile(), broken));
        writeBackups({{"korvex.json.bak-20260101-000000-000", "{\"from\": \"backup\"}"}});
        QString error;
        QString restoredName;
        QString movedTo;
        QVERIFY2(ConfigStore().recoverFromLatestBackup(&error, &restoredName, &movedTo), qPrintable(error));
        QCOMPARE(restoredName, QStringLiteral("korvex.json.bak-20260101-000000-000"));
        QCOMPARE(asideName().match(QFileInfo(movedTo).fileName()).captured(1), QStringLiteral("corrupt"));
        QCOMPARE(readFile(movedTo), broken);
        QCOMPARE(readFile(TestEnvironment::configFile()), QByteArray("{\"from\": \"backup\"}"));
        QVERIFY(!ConfigStore().checkHealth().hasProblem);
    }

    void recoverFolderAsActiveFile()
    {
        // A folder where korvex.json should be cannot be read; recovery moves it aside whole.
        QVERIFY(QDir().mkpath(configPath(QStringLiteral("korvex.json/inner"))));
        writeBackups({{"korvex.json.bak-20260101-000000-000", "{}"}});
        // Confirms the starting point: a folder at this path is reported as a problem. Without it
        // the test could pass for the wrong reason.
        QVERIFY(ConfigStore().checkHealth().hasProblem);
        QString error;
        QString movedTo;
        QVERIFY2(ConfigStore().recoverFromLatestBackup(&error, nullptr, &movedTo), qPrintable(error));
        // The inner folder must turn up under the new name, which shows that the content moved
        // along with the folder.
        QVERIFY(QFileInfo(movedTo + QStringLiteral("/inner")).isDir());
        QCOMPARE(readFile(TestEnvironment::configFile()), QByteArray("{}"));
    }

    // Both entry points must undo their work in the same way, so the same test runs once through
    // each.
    void failedCopyPutsOldFileBack_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("restore") << true;
        QTest::newRow("recover") << false;
    }
    // Makes the copy fail after the old file has been moved aside, then expects the folder to look
    // as if nothing had happened.
    void failedCopyPutsOldFileBack()
    {
        QFETCH(bool, fromMenu);
        // The active file must be healthy here, or the restore would be refused before it reached
        // the copy.
        const QByteArray active = "{\"from\": \"active\"}";
        QVERIFY(writeFile(TestEnvironment::configFile(), active));
        writeBackups({{"korvex.json.bak-20260101-000000-000", largeConfig()}});
        const QStringList entriesBefore = folderEntries(TestEnvironment::configDir());
        QString error;
        QString restoredName = QStringLiteral("stale");
        QString movedTo = QStringLiteral("stale");
        bool ok = true;
        {
            // Caps the size of written files so that the large backup cannot be copied in full.
            // The limit is set after the files are planted, and the block ends its lifetime before
            // the results are checked.
            FileSizeLimit limit(4096);
            ok = fromMenu ? ConfigStore().restoreLatestBackup(&error, &restoredName, &movedTo)
                          : ConfigStore().recoverFromLatestBackup(&error, &restoredName, &movedTo);
        }
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("Could not restore backup: korvex.json.bak-20260101-000000-000. "
                                       "The previous korvex.json was put back in place."));
        // The old file is back under its own name, so a path in movedTo would point to nothing.
        // Both outputs are therefore cleared.
        QVERIFY(restoredName.isEmpty());
        QVERIFY(movedTo.isEmpty());
        QCOMPARE(readFile(TestEnvironment::configFile()), active);
        QCOMPARE(folderEntries(TestEnvironment::configDir()), entriesBefore);
    }

    void freshConfig()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), "{not json"));
        const QString before = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QString error = QStringLiteral("stale");
        QString movedTo;
        QVERIFY2(ConfigStore().createFreshConfig(&error, &movedTo), qPrintable(error));
        const QString after = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        QVERIFY(error.isEmpty());
        QCOMPARE(asideName().match(QFileInfo(movedTo).fileName()).captured(1), QStringLiteral("corrupt"));
        QCOMPARE(readFile(movedTo), QByteArray("{not json"));
        // Only the active file and the aside file: the write made no backup.
        QCOMPARE(folderEntries(TestEnvironment::configDir()),
                 (QStringList{QStringLiteral("korvex.json"), QFileInfo(movedTo).fileName()}));
        QCOMPARE(QFileInfo(TestEnvironment::configFile()).permissions(), ownerReadWrite);

        QJsonObject expected;
        ConfigStore().applyDefaults(&expected);
        QJsonObject root = TestFiles::configFileObject();
        QJsonObject metadata = root.value(QStringLiteral("metadata")).toObject();
        QCOMPARE(metadata.value(QStringLiteral("created_by")).toString(), QStringLiteral("Korvex"));
        QCOMPARE(metadata.value(QStringLiteral("last_recovery_action")).toString(), QStringLiteral("created_fresh_config"));
        const QString at = metadata.value(QStringLiteral("last_recovery_at")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(at).hasMatch(), qPrintable(at));
        QVERIFY(at >= before && at <= after);
        QCOMPARE(metadata.value(QStringLiteral("previous_config_moved_to")).toString(), movedTo);
        metadata.remove(QStringLiteral("last_recovery_action"));
        metadata.remove(QStringLiteral("last_recovery_at"));
        metadata.remove(QStringLiteral("previous_config_moved_to"));
        root.insert(QStringLiteral("metadata"), metadata);
        QCOMPARE(root, expected);
    }

    void freshConfigWithoutActiveFile()
    {
        QString error;
        QString movedTo = QStringLiteral("untouched");
        QVERIFY2(ConfigStore().createFreshConfig(&error, &movedTo), qPrintable(error));
        QVERIFY(movedTo.isEmpty());
        const QJsonObject metadata = TestFiles::configFileObject().value(QStringLiteral("metadata")).toObject();
        QVERIFY(!metadata.contains(QStringLiteral("previous_config_moved_to")));
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList{QStringLiteral("korvex.json")});
    }

    // The same promise as for a failed copy, but for writing defaults: the old file returns even
    // though it was broken to begin with.
    void failedFreshWritePutsOldFileBack()
    {
        // The brackets make the root an array, which is not a usable config.
        const QByteArray broken = "[" + largeConfig(2) + "]";
        QVERIFY(writeFile(TestEnvironment::configFile(), broken));
        QString error;
        QString movedTo = QStringLiteral("untouched");
        bool ok = true;
        {
            // The limit of 64 bytes is too small for the defaults, so the write fails after the
            // old file has been moved aside.
            FileSizeLimit limit(64);
            ok = ConfigStore().createFreshConfig(&error, &movedTo);
        }
        QVERIFY(!ok);
        // Only the ending is compared, because the text before it describes the failed write.
        QVERIFY2(error.endsWith(QStringLiteral(". The previous korvex.json was put back in place.")), qPrintable(error));
        // On failure createFreshConfig() leaves this output alone, whereas the restore and recover
        // calls clear theirs. Callers must look at the return value first.
        QCOMPARE(movedTo, QStringLiteral("untouched"));
        QCOMPARE(readFile(TestEnvironment::configFile()), broken);
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList{QStringLiteral("korvex.json")});
    }
};

// Supplies a main function that needs no display. The .moc file included below holds the generated
// code for the class above and must follow its declaration.
QTEST_GUILESS_MAIN(TestConfigRecovery)
#include "tst_configrecovery.moc"
