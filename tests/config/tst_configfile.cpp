/*
 * Exercises how ConfigStore reads, writes, backs up and prunes its JSON file, using real files in
 * the folders of TestEnvironment. A typical test plants a file, runs one or more saves through
 * short-lived ConfigStore objects, then compares the bytes on disk, the folder listing and the
 * message text. State passes between saves through the disk alone, so the order of saves inside a
 * test matters. Failure cases are forced with real conditions: a folder in the file's place, a
 * file-size limit, names already taken, or a child process without root rights.
 */
#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ConfigFixture;

namespace {

// The stamp has a fixed width, so among plain backups name order is time order and last() is the
// newest. The pattern also matches "korvex.json.bak-import-..." names, which sort after the plain
// ones because a letter follows the digits.
QStringList backupNames()
{
    return QDir(TestEnvironment::configDir())
        .entryList({QStringLiteral("korvex.json.bak-*")}, QDir::Files, QDir::Name);
}

// The text of safety goes in unquoted and unchecked, so a caller can plant a value of a wrong
// type, such as {"max_backups": "2"}.
QByteArray configWithSafety(const QByteArray &safety)
{
    return "{\"settings\": {\"config_safety\": " + safety + "}, \"sessions\": []}";
}

// Makes count backups older than anything a save writes, oldest last.
void writeOldBackups(int count)
{
    // Starting an hour back keeps these files older than a backup made during the test, both by
    // name and by modification time.
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 0; i < count; ++i) {
        const QDateTime time = newest.addSecs(-i);
        const QString path = QDir(TestEnvironment::configDir())
                                 .filePath(QStringLiteral("korvex.json.bak-") + time.toString("yyyyMMdd-HHmmss-zzz"));
        // A failing QVERIFY returns from this helper only; the test is marked as failed, but its
        // caller carries on.
        QVERIFY(writeFile(path, "{}"));
        QVERIFY(setModified(path, time));
    }
}

// Sleeps past the current millisecond so two saves never share a backup name.
void nextMillisecond()
{
    // Backup names carry a millisecond stamp, and a save whose backup name is already taken is
    // refused, so saves made back to back need this gap.
    QThread::msleep(2);
}

using Writer = std::function<bool(QString *)>;

// One entry per saving method, with its name for failure messages. The order matters when they run
// in turn on a usable file: the first adds the session "web", which the next two update and
// delete. Each call builds its own ConfigStore, and session is captured by value because the list
// outlives this function.
QList<QPair<QString, Writer>> allWriters()
{
    SessionRecord session;
    session.id = QStringLiteral("web");
    session.name = QStringLiteral("Web");
    session.host = QStringLiteral("web.example.org");
    session.username = QStringLiteral("admin");
    return {
        {QStringLiteral("saveNewSession"),
         [session](QString *m) { return ConfigStore().saveNewSession(session, QStringLiteral("pw"), m); }},
        {QStringLiteral("updateSession"),
         [session](QString *m) { return ConfigStore().updateSession(QStringLiteral("web"), session,
                                                                     QStringLiteral("pw"), true, m); }},
        {QStringLiteral("deleteSession"), [](QString *m) { return ConfigStore().deleteSession(QStringLiteral("web"), m); }},
        {QStringLiteral("saveSettings"), [](QString *m) { return ConfigStore().saveSettings(AppSettings(), m); }},
        {QStringLiteral("saveKnownHost"),
         [](QString *m) { return ConfigStore().saveKnownHost(QStringLiteral("h"), 22, QStringLiteral("ssh-ed25519"),
                                                              QStringLiteral("SHA256:abc"), m); }},
    };
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls this before it creates the application object, so the environment is in place
    // before Qt or a ConfigStore looks at it.
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    // Runs before each test function and again before each data row, so no row sees files left by
    // the one before.
    void init() { TestEnvironment::resetFolders(); }

    void locatesTheFile()
    {
        const ConfigStore store;
        QCOMPARE(store.configDirectory(), TestEnvironment::configDir());
        QCOMPARE(store.configFilePath(), TestEnvironment::configFile());
        // Asking for the paths must not create the folder; that is left to the first write.
        QVERIFY(!QFileInfo::exists(store.configDirectory()));
    }

    void readRootAcceptsObjects_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QJsonObject>("expected");
        // A missing file is a success with an empty root, unlike an existing file of zero bytes,
        // which is refused below.
        QTest::newRow("no folder, no file") << false << QByteArray() << QJsonObject();
        QTest::newRow("empty object") << true << QByteArray("{}") << QJsonObject();
        QTest::newRow("duplicate member keeps the last")
            << true << QByteArray("{\"a\": 1, \"b\": {\"c\": true, \"c\": false}, \"a\": \"x\"}")
            << QJsonObject {{"a", "x"}, {"b", QJsonObject {{"c", false}}}};
    }

    void readRootAcceptsObjects()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, bytes);
        QFETCH(QJsonObject, expected);
        if (present)
            QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        // The stale member shows that a read replaces the caller's object instead of merging into
        // it, also when there is no file to read.
        QJsonObject root {{"stale", 1}};
        QString message;
        QVERIFY(ConfigStore().readRoot(&root, &message));
        QCOMPARE(root, expected);
        QVERIFY(message.isEmpty());
    }

    void readRootRefusesBrokenFiles_data()
    {
        const QString path = TestEnvironment::configFile();
        const QString parsePrefix =
            QStringLiteral("Could not parse config JSON. Korvex will not overwrite this file automatically. Error: ");
        const QString notObject = QStringLiteral("Config file is not a JSON object. Korvex will not overwrite this "
                                                 "file automatically. Config file: ")
            + path;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // This one parses as JSON and fails only at the check for an object, hence the other
        // message.
        QTest::newRow("array root") << QByteArray("[1, 2]") << notObject;
        // Qt 6.4 itself refuses a bare number while parsing.
        QTest::newRow("number root") << QByteArray("42")
                                     << parsePrefix + "illegal value at offset 1. Config file: " + path;
        // The input is 14 bytes long, so the reported offset is its end.
        QTest::newRow("truncated") << QByteArray("{\"sessions\": [")
                                   << parsePrefix + "unterminated array at offset 14. Config file: " + path;
        QTest::newRow("empty file") << QByteArray()
                                    << parsePrefix + "illegal value at offset 0. Config file: " + path;
    }

    void readRootRefusesBrokenFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        // A refused read must also empty the object, so that a caller who ignores the result does
        // not go on with old members.
        QJsonObject root {{"stale", 1}};
        QString message;
        QVERIFY(!ConfigStore().readRoot(&root, &message));
        QCOMPARE(message, expected);
        QVERIFY(root.isEmpty());
    }

    void readRootReportsAnUnreadableFile()
    {
        // A folder where the file should be cannot be read as a file.
        QVERIFY(QDir().mkpath(TestEnvironment::configFile()));
        QJsonObject root;
        QString message;
        QVERIFY(!ConfigStore().readRoot(&root, &message));
        QVERIFY2(message.startsWith(QStringLiteral("Could not read config file: ")), qPrintable(message));
        QVERIFY(message.size() > QStringLiteral("Could not read config file: ").size());
        // The save has to read the file first, so it stops at the same obstacle and leaves the
        // folder where it is.
        QVERIFY(!ConfigStore().saveSettings(AppSettings(), &message));
        QVERIFY(QFileInfo(TestEnvironment::configFile()).isDir());
        QString unused;
        // The folder still blocks the path here, yet the message is about the pointer: the null
        // check comes before the file is touched.
        QVERIFY(!ConfigStore().readRoot(nullptr, &unused));
        QCOMPARE(unused, QStringLiteral("Internal error: missing root object pointer."));
    }

    void brokenFileIsNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("invalid JSON") << QByteArray("{\"sessions\": [}") << "Could not parse config JSON. ";
        QTest::newRow("array root") << QByteArray("[{}]") << "Config file is not a JSON object. ";
        QTest::newRow("number root") << QByteArray("7") << "Could not parse config JSON. ";
    }

    void brokenFileIsNeverOverwritten()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, messageStart);
        QVERIFY(writeFile(TestEnvironment::configFile(), bytes));
        // All writers can share one planted file because none of them may change it; the byte
        // comparison after each call makes sure that the next one meets the same broken content.
        for (const auto &writer : allWriters()) {
            QString message;
            QVERIFY2(!writer.second(&message), qPrintable(writer.first));
            // The known-host save reads the file itself and words it its own way.
            if (writer.first == QLatin1String("saveKnownHost"))
                QVERIFY2(message.contains(QStringLiteral("Refusing to overwrite korvex.json automatically.")),
                         qPrintable(message));
            else
                QVERIFY2(message.startsWith(messageStart), qPrintable(writer.first + ": " + message));
            QCOMPARE(readFile(TestEnvironment::configFile()), bytes);
        }
        // A refusal comes before the backup step, so neither a backup nor a temporary file may be
        // left beside the original.
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList {QStringLiteral("korvex.json")});
    }

    void writesTheCanonicalForm()
    {
        // Hand-written: tabs, unsorted members, a duplicate and a fraction-free double.
        QVERIFY(writeFile(TestEnvironment::configFile(),
                          "{\n\t\"zeta\": {\"b\": 2.0, \"a\": [], \"a\": {}},\n\t\"settings\": [1],\n"
                          "\t\"app\": {\"name\": \"Mine\"},\n\t\"secrets\": {\"mode\": \"other\"}\n}"));
        QString message;
        // The save combines three rules visible in the expected text. Containers of a wrong type
        // give way to defaults (the "settings" array becomes an object), present values stay while
        // missing ones are added ("Mine" and "other" remain, "config_version" appears), and
        // unknown members such as "zeta" survive. Members come out sorted, the duplicate "a" keeps
        // its last value {}, and 2.0 is written as 2.
        QVERIFY2(ConfigStore().saveSettings(AppSettings(), &message), qPrintable(message));
        const QByteArray expected = R"({
    "app": {
        "config_version": 1,
        "name": "Mine"
    },
    "groups": [
    ],
    "known_hosts": {
    },
    "metadata": {
        "created_by": "Korvex"
    },
    "secrets": {
        "items": {
        },
        "mode": "other"
    },
    "sessions": [
    ],
    "settings": {
        "appearance": {
            "app_theme": "system"
        },
        "behavior": {
            "double_click_action": "open_terminal",
            "show_quick_toolbar": false
        },
        "config_safety": {
            "backups_enabled": true,
            "max_backups": 10
        },
        "diagnostics": {
            "logging_enabled": false
        },
        "terminal": {
            "font_family": "monospace",
            "font_size": 14
        }
    },
    "zeta": {
        "a": {
        },
        "b": 2
    }
}
)";
        QCOMPARE(readFile(TestEnvironment::configFile()), expected);
    }

    void largeRewritesKeepTheCanonicalForm()
    {
        // Large containers are rewritten piece by piece; every write must still
        // equal Qt's indented form of the whole root.
        QString odd = QStringLiteral("q\"b\\s/\t\n\x01\x7f é € 😀");
        // A high surrogate with no partner. The digits appended to it later do not complete the
        // pair, so the writer has to cope with a character that has no valid UTF-8 form, and the
        // read-back must return it unchanged.
        odd.append(QChar(0xD800));
        QJsonArray sessions;
        QJsonObject items;
        QJsonObject hosts;
        for (int i = 0; i < 120; ++i) {
            sessions.append(QJsonObject {{"id", QString::number(i)}, {"name", QString(odd + QString::number(i))}, {"port", i},
                                         {"auth", QJsonObject {{"type", "key"}, {"key_ref", QString::number(i)}}},
                                         {"empty", QJsonObject()}, {"list", QJsonArray()}});
            // The value grows from 0 to 119 characters, so the pieces of this container differ in
            // length.
            items.insert(odd + QString::number(i), QJsonObject {{"value", QString(i, QLatin1Char('x'))}});
            // Odd i gives a fraction and even i a whole number, for example 1.5 and then 3, so
            // both number forms are written.
            hosts.insert(QStringLiteral("h%1:22").arg(i), QJsonObject {{"keys", QJsonObject {{"ssh-ed25519", i * 1.5}}}});
        }
        QJsonArray nested;
        for (int i = 0; i < 40; ++i)
            nested.append(QJsonArray {i, -0.0, 1e300, true, QJsonValue::Null, QJsonArray {}});
        // Backups are switched off in this root, because the writes below follow each other
        // without a pause and could otherwise meet on one backup name.
        QJsonObject root {{"sessions", sessions}, {"secrets", QJsonObject {{"items", items}, {"mode", "plain-v1"}}},
                          {"known_hosts", hosts}, {"nested", nested},
                          {"settings", QJsonObject {{"config_safety", QJsonObject {{"backups_enabled", false}}}}}};

        // The edits build on one another, and the first, empty one covers the initial write. Qt's
        // JSON types are values: root holds its own copy, so a change to sessions or items reaches
        // it only through insert. The list covers adding, removing and replacing an element,
        // swapping a large container for a small one and back, and emptying everything.
        const QList<std::function<void()>> edits {
            [] {},
            [&] { sessions.append(QJsonObject {{"id", "new"}}); root.insert("sessions", sessions); },
            [&] { sessions.removeAt(7); root.insert("sessions", sessions); },
            [&] { sessions.replace(50, QJsonObject {{"id", "changed"}}); root.insert("sessions", sessions); },
            [&] { items.remove(items.keys().at(3)); root.insert("secrets", QJsonObject {{"items", items}}); },
            [&] { root.insert("known_hosts", QJsonObject {{"only", 1}}); },
            [&] { root.insert("nested", QJsonArray {QJsonArray {nested}}); },
            [&] { root.insert("known_hosts", hosts); },
            [&] { sessions = QJsonArray(); root.insert("sessions", sessions); },
            [&] { root = QJsonObject(); },
        };
        for (int i = 0; i < edits.size(); ++i) {
            edits.at(i)();
            QString message;
            QVERIFY2(ConfigStore().writeRoot(root, &message), qPrintable(message));
            // The expectation comes straight from root, so writeRoot must not add defaults the way
            // saveSettings does; after the last edit the file is a plain empty object.
            QVERIFY2(readFile(TestEnvironment::configFile()) == QJsonDocument(root).toJson(QJsonDocument::Indented),
                     qPrintable(QStringLiteral("after edit %1").arg(i)));
            QJsonObject read;
            QVERIFY(ConfigStore().readRoot(&read, &message));
            QCOMPARE(read, root);
        }
    }

    void applyDefaultsKeepsPresentValues()
    {
        // The input mixes two kinds of wrong type. Containers of the wrong kind are replaced, such
        // as the object under "groups" by an array, or "x" under "behavior" by the full default
        // object. Single values of the wrong kind are kept: "mode" stays 3 and "font_size" stays
        // "big", while the missing "font_family" is filled in beside it.
        QJsonObject root {{"groups", QJsonObject()},
                          {"sessions", "none"},
                          {"known_hosts", QJsonArray()},
                          {"metadata", 5},
                          {"secrets", QJsonObject {{"items", QJsonArray()}, {"mode", 3}}},
                          {"settings", QJsonObject {{"terminal", QJsonObject {{"font_size", "big"}}},
                                                    {"behavior", "x"}}}};
        ConfigStore().applyDefaults(&root);
        QCOMPARE(root.value("groups"), QJsonValue(QJsonArray()));
        QCOMPARE(root.value("sessions"), QJsonValue(QJsonArray()));
        QCOMPARE(root.value("known_hosts"), QJsonValue(QJsonObject()));
        QCOMPARE(root.value("metadata"), QJsonValue(QJsonObject {{"created_by", "Korvex"}}));
        QCOMPARE(root.value("secrets"), QJsonValue(QJsonObject {{"items", QJsonObject()}, {"mode", 3}}));
        const QJsonObject settings = root.value("settings").toObject();
        QCOMPARE(settings.value("terminal"),
                 QJsonValue(QJsonObject {{"font_family", "monospace"}, {"font_size", "big"}}));
        QCOMPARE(settings.value("behavior"),
                 QJsonValue(QJsonObject {{"double_click_action", "open_terminal"}, {"show_quick_toolbar", false}}));
        // A null root has to be tolerated without a crash; there is no result to compare.
        ConfigStore().applyDefaults(nullptr);
    }

    void firstWriteCreatesOwnerOnlyFolderAndFile()
    {
        QString message;
        QVERIFY2(ConfigStore().saveSettings(AppSettings(), &message), qPrintable(message));
        QVERIFY(message.isEmpty());
        // Mode 0700 appears here as both the Owner and the User flags, since Qt reports the rights
        // of the current user separately and this process owns the folder.
        QCOMPARE(QFile::permissions(TestEnvironment::configDir()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                     | QFile::ExeUser);
        QCOMPARE(QFile::permissions(TestEnvironment::configFile()), ownerReadWrite);
        // There was no earlier file to copy, so the first write makes no backup even though
        // backups are on by default.
        QVERIFY(backupNames().isEmpty());
    }

    void everyWrittenFileIsOwnerOnly()
    {
        // A file the user made world-readable is tightened by the next write, and so is its backup.
        QVERIFY(writeFile(TestEnvironment::configFile(), "{}"));
        QVERIFY(QFile::setPermissions(TestEnvironment::configFile(), QFile::ReadOwner | QFile::WriteOwner
                                          | QFile::ReadGroup | QFile::ReadOther));
        for (const auto &writer : allWriters()) {
            nextMillisecond();
            QString message;
            // The result is not checked, because only the permissions matter here. What the saves
            // did shows in the number of backups counted afterwards.
            writer.second(&message);
            QCOMPARE(QFile::permissions(TestEnvironment::configFile()), ownerReadWrite);
        }
        const QStringList backups = backupNames();
        // The first backup is the telling one: it copies the file while that was still readable by
        // others, so copying its permissions along would fail the check below.
        QVERIFY(backups.size() >= 4);
        for (const QString &name : backups)
            QCOMPARE(QFile::permissions(QDir(TestEnvironment::configDir()).filePath(name)), ownerReadWrite);
    }

    void backupHoldsThePreviousFile()
    {
        const QByteArray first = configWithSafety("{\"max_backups\": 3}");
        QVERIFY(writeFile(TestEnvironment::configFile(), first));
        // Entry 0 is the planted file and entry n the content after save n, so the backup made by
        // save n + 1 must equal entry n.
        QList<QByteArray> versions {first};
        for (int i = 0; i < 5; ++i) {
            nextMillisecond();
            AppSettings settings;
            settings.maxBackups = 3;
            // A different font size per save makes each version unique; otherwise a backup could
            // not be matched to the save it came from.
            settings.fontSize = 10 + i;
            QString message;
            QVERIFY2(ConfigStore().saveSettings(settings, &message), qPrintable(message));
            QVERIFY(message.isEmpty());
            versions.append(readFile(TestEnvironment::configFile()));
        }
        const QStringList names = backupNames();
        QCOMPARE(names.size(), 3);
        static const QRegularExpression pattern(QStringLiteral("^korvex\\.json\\.bak-\\d{8}-\\d{6}-\\d{3}$"));
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(pattern.match(names.at(i)).hasMatch(), qPrintable(names.at(i)));
            // Sorted by name is oldest first: they hold versions 2, 3 and 4 (before saves 3, 4, 5).
            QCOMPARE(readFile(QDir(TestEnvironment::configDir()).filePath(names.at(i))), versions.at(2 + i));
        }
        // 16 is the length of "korvex.json.bak-", which leaves only the stamp.
        const QDateTime stamp =
            QDateTime::fromString(names.last().mid(16), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // The parsed stamp carries no time zone and would count as local time. Rebuilding it as
        // UTC keeps the comparison right on machines in other zones.
        QVERIFY(qAbs(QDateTime(stamp.date(), stamp.time(), Qt::UTC).secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void pruningKeepsTheClampedLimit_data()
    {
        QTest::addColumn<QByteArray>("maxBackups");
        QTest::addColumn<int>("kept");
        // The limit is clamped to the range 1 to 50, so 0 does not mean "keep none" and the backup
        // just made survives.
        QTest::newRow("0 keeps one") << QByteArray("0") << 1;
        QTest::newRow("500 keeps fifty") << QByteArray("500") << 50;
        // A value that is not a whole number is not rounded; it falls back to the default, just
        // like a wrong type or a missing member.
        QTest::newRow("not integral reads as 10") << QByteArray("2.5") << 10;
        QTest::newRow("a string reads as 10") << QByteArray("\"2\"") << 10;
        QTest::newRow("missing reads as 10") << QByteArray() << 10;
    }

    void pruningKeepsTheClampedLimit()
    {
        // The known-host save keeps the file's settings, so it prunes by them.
        QFETCH(QByteArray, maxBackups);
        QFETCH(int, kept);
        const QByteArray safety = maxBackups.isEmpty() ? QByteArray("{}") : QByteArray("{\"max_backups\": " + maxBackups + "}");
        QVERIFY(writeFile(TestEnvironment::configFile(), configWithSafety(safety)));
        // 60 is above the largest limit, so the number left depends on the limit alone: with the
        // new backup there are 61, of which 51 go at a limit of 10 and 11 at a limit of 50.
        writeOldBackups(60);
        QString message;
        QVERIFY2(ConfigStore().saveKnownHost("h", 22, "ssh-ed25519", "SHA256:x", &message), qPrintable(message));
        const QStringList names = backupNames();
        QCOMPARE(names.size(), kept);
        // The one just made is among those kept.
        QCOMPARE(readFile(QDir(TestEnvironment::configDir()).filePath(names.last())), configWithSafety(safety));
    }

    void preImportBackupsArePrunedLikeOthers()
    {
        QVERIFY(writeFile(TestEnvironment::configFile(), configWithSafety("{\"max_backups\": 2}")));
        writeOldBackups(2);
        const QString importBackup = QDir(TestEnvironment::configDir()).filePath("korvex.json.bak-import-20200101-000000-000");
        QVERIFY(writeFile(importBackup, "{}"));
        // The old modification time decides. By name this file would sort last and pass for the
        // newest, so its removal shows that pruning goes by time and not by name.
        QVERIFY(setModified(importBackup, QDateTime::currentDateTimeUtc().addDays(-400)));
        QString message;
        QVERIFY(ConfigStore().saveSettings([] { AppSettings s; s.maxBackups = 2; return s; }(), &message));
        // Four candidates exist after the save: the new backup, the two old ones and the import
        // backup. The new one and the younger of the old ones remain.
        QCOMPARE(backupNames().size(), 2);
        QVERIFY(!QFileInfo::exists(importBackup));
    }

    void disabledBackupsCopyAndPruneNothing()
    {
        // The planted limit of 1 is already exceeded by the three old backups, so any pruning
        // while backups are off would show in the count.
        QVERIFY(writeFile(TestEnvironment::configFile(), configWithSafety("{\"backups_enabled\": true, \"max_backups\": 1}")));
        writeOldBackups(3);
        AppSettings off;
        off.backupsEnabled = false;
        off.maxBackups = 1;
        QString message;
        // The save that switches backups off already makes none.
        QVERIFY2(ConfigStore().saveSettings(off, &message), qPrintable(message));
        QCOMPARE(backupNames().size(), 3);
        nextMillisecond();
        // This save takes no settings argument and goes by those in the file, where the previous
        // save has just stored "off".
        QVERIFY(ConfigStore().saveKnownHost("h", 22, "ssh-ed25519", "SHA256:x", &message));
        QCOMPARE(backupNames().size(), 3);
        // Switching them on backs up at that very save, and prunes to the limit.
        nextMillisecond();
        const QByteArray before = readFile(TestEnvironment::configFile());
        AppSettings on = off;
        on.backupsEnabled = true;
        QVERIFY(ConfigStore().saveSettings(on, &message));
        // Three old backups plus the new one make four, and the limit of 1 leaves the new one,
        // which holds the file as it was with backups still off.
        QCOMPARE(backupNames().size(), 1);
        QCOMPARE(readFile(QDir(TestEnvironment::configDir()).filePath(backupNames().first())), before);
    }

    void takenBackupNameRefusesTheSave_data()
    {
        QTest::addColumn<bool>("knownHostSave");
        QTest::newRow("general write") << false;
        QTest::newRow("known-host save") << true;
    }

    void takenBackupNameRefusesTheSave()
    {
        QFETCH(bool, knownHostSave);
        const QByteArray original = configWithSafety("{}");
        QVERIFY(writeFile(TestEnvironment::configFile(), original));
        // Take every name of the next seconds, as a save in the same millisecond would.
        // Covers two seconds beyond the time the loop itself takes, however slow the machine.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // The condition reads the clock again on each pass, so the range grows while files are
        // being created. If the loop has been running for 300 ms, it ends near ms = 2300. The cap
        // of 20000 keeps it finite when creating a file takes longer than the millisecond it
        // covers.
        for (qint64 ms = 0; ms < qMin<qint64>(20000, start.msecsTo(QDateTime::currentDateTimeUtc()) + 2000); ++ms) {
            QFile taken(QDir(TestEnvironment::configDir())
                            .filePath("korvex.json.bak-" + start.addMSecs(ms).toString("yyyyMMdd-HHmmss-zzz")));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        // The count is far above the default limit of 10, so an unchanged number afterwards also
        // shows that a refused save prunes nothing.
        const int before = backupNames().size();
        QString message;
        const bool ok = knownHostSave ? ConfigStore().saveKnownHost("h", 22, "ssh-ed25519", "SHA256:x", &message)
                                      : ConfigStore().saveSettings(AppSettings(), &message);
        QVERIFY(!ok);
        const QString prefix = (knownHostSave ? QStringLiteral("Could not create config backup before saving known_hosts: ")
                                              : QStringLiteral("Could not create config backup before save: "))
            + TestEnvironment::configDir() + "/korvex.json.bak-";
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        QCOMPARE(readFile(TestEnvironment::configFile()), original);
        QCOMPARE(backupNames().size(), before);
    }

    void backupThatCannotBeDeletedDoesNotFailTheSave()
    {
        // Only root can give files away and switch to another user, both of which this test needs.
        if (!TestEnvironment::isRoot())
            QSKIP("Needs root: the save runs as user nobody, who may not delete root's backups.");
        const QString dir = TestEnvironment::configDir();
        QVERIFY(writeFile(TestEnvironment::configFile(), configWithSafety("{\"max_backups\": 1}")));
        writeOldBackups(2);
        // Everyone may pass the folders; in a sticky folder only a file's owner may delete it.
        const QString home = TestEnvironment::configHome();
        // The folders above the configuration folder get search permission for others, without
        // which the child could not reach the file by its path.
        const QStringList passable {QFileInfo(home).path(), home, QFileInfo(dir).path()};
        for (const QString &path : passable)
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 01777), 0);
        // The child has to own the configuration file, both to read it and to replace it inside a
        // sticky folder. The old backups stay with root and therefore cannot be deleted by the
        // child.
        QCOMPARE(::chown(QFile::encodeName(TestEnvironment::configFile()).constData(), 65534, 65534), 0);

        // After the fork the two processes no longer share memory, so the child sends its message
        // text back through this pipe.
        int channel[2];
        QCOMPARE(::pipe(channel), 0);
        // The rights are dropped in a child because giving up root cannot be undone; the parent
        // stays root and can restore the folders.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            // The order is fixed: groups first, user last, since a process that has given up the
            // root user may no longer change its groups. Leaving through _exit keeps the child
            // from running the parent's exit handlers, and status 2 tells a failed switch from a
            // failed save.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            AppSettings settings;
            settings.maxBackups = 1;
            QString message;
            const bool ok = ConfigStore().saveSettings(settings, &message);
            const QByteArray text = message.toUtf8();
            // The child reports success only if the save succeeded and the whole message went into
            // the pipe, so a cut-off text cannot pass for a complete one.
            const bool sent = ::write(channel[1], text.constData(), text.size()) == text.size();
            ::_exit(ok && sent ? 0 : 1);
        }
        ::close(channel[1]);
        QByteArray text;
        char buffer[512];
        // The read returns 0 only once no write end is open, which is why the parent closes its
        // own copy first. Reading to the end before waitpid also keeps the child from blocking on
        // a full pipe while the parent waits for it.
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The folders are closed again before the first check, because a failing check returns at
        // once and would leave them open to everyone.
        for (const QString &path : passable + QStringList {dir})
            ::chmod(QFile::encodeName(path).constData(), 0700);

        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const QString message = QString::fromUtf8(text);
        const QString prefix = QStringLiteral("Could not remove old config backup: ");
        QVERIFY2(message.startsWith(prefix + dir + "/korvex.json.bak-"), qPrintable(message));
        // What follows the prefix is the full path of a backup, and that file must still exist.
        QVERIFY(QFileInfo(message.mid(prefix.size())).isFile());
        // Two old backups that could not be deleted plus the new one: the limit of 1 is exceeded,
        // and the save still counts as done.
        QCOMPARE(backupNames().size(), 3);
        QCOMPARE(ConfigStore().loadSettings().maxBackups, 1);
    }

    void shortWriteIsNeverCommitted()
    {
        // A session takes at least 82 bytes here, so 2000 of them exceed 160000 bytes, far beyond
        // the limit of 16384 set below.
        const QByteArray original = largeConfig(2000);
        QVERIFY(writeFile(TestEnvironment::configFile(), original));
        QJsonObject root = QJsonDocument::fromJson(original).object();
        // Without backups the first write to hit the limit is that of the configuration file
        // itself; with them the backup copy would fail first, which is the case of the next test.
        root.insert("settings", QJsonObject {{"config_safety", QJsonObject {{"backups_enabled", false}}}});
        QString message;
        {
            // The block ends the limit before the checks that follow, and its destructor also runs
            // when QVERIFY returns early.
            FileSizeLimit limit(16384);
            QVERIFY(!ConfigStore().writeRoot(root, &message));
        }
        QVERIFY2(message.startsWith(QStringLiteral("Could not save config file: ")), qPrintable(message));
        QCOMPARE(readFile(TestEnvironment::configFile()), original);
        // The half-written new content must be gone as well, not only kept away from the real
        // name.
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList {QStringLiteral("korvex.json")});
    }

    void shortBackupCopyRefusesTheSave()
    {
        const QByteArray original = largeConfig(2000);
        QVERIFY(writeFile(TestEnvironment::configFile(), original));
        QString message;
        {
            FileSizeLimit limit(16384);
            // The default settings have backups on, so the copy of the original is the first write
            // to run into the limit.
            QVERIFY(!ConfigStore().saveSettings(AppSettings(), &message));
        }
        QVERIFY2(message.startsWith(QStringLiteral("Could not create config backup before save: ")), qPrintable(message));
        QCOMPARE(readFile(TestEnvironment::configFile()), original);
        // The partial copy must be removed; left in place, it would look like a usable backup and
        // count toward the limit.
        QCOMPARE(folderEntries(TestEnvironment::configDir()), QStringList {QStringLiteral("korvex.json")});
    }

    void folderThatCannotBeCreatedRefusesTheWrite()
    {
        // A file where the configuration folder's parent should be.
        QVERIFY(QDir(TestEnvironment::configHome()).removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(TestEnvironment::configHome()).path()));
        QVERIFY(writeFile(TestEnvironment::configHome(), "not a folder"));
        QString message;
        QVERIFY(!ConfigStore().saveSettings(AppSettings(), &message));
        QCOMPARE(message, QStringLiteral("Could not create config directory: ") + TestEnvironment::configDir());
        // The known-host save words its backup errors differently, but this failure has the same
        // text in both paths.
        QVERIFY(!ConfigStore().saveKnownHost("h", 22, "ssh-ed25519", "SHA256:x", &message));
        QCOMPARE(message, QStringLiteral("Could not create config directory: ") + TestEnvironment::configDir());
        // Puts a folder back where the file stood, so that the tests after this one find the
        // layout they expect.
        QVERIFY(QFile::remove(TestEnvironment::configHome()));
        QVERIFY(QDir().mkpath(TestEnvironment::configHome()));
    }

    void validJsonObjectFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("object") << QByteArray("{\"a\": 1}") << true;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("truncated") << QByteArray("{\"a\": ") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void validJsonObjectFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const QString path = QDir(TestEnvironment::scratchDir()).filePath("candidate.json");
        QVERIFY(writeFile(path, bytes));
        QCOMPARE(ConfigStore().isValidJsonObjectFile(path), valid);
        // A missing file is not valid here, although readRoot accepts one as an empty
        // configuration.
        QVERIFY(!ConfigStore().isValidJsonObjectFile(path + ".missing"));
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
