#include "config/configstore.h"
#include "configfixture.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using namespace ConfigFixture;

namespace {

// One line per record, so a failed comparison shows every field.
QString describe(const AppSettings &s)
{
    return QStringLiteral("font=%1 size=%2 theme=%3 toolbar=%4 logging=%5 backups=%6 max=%7 click=%8")
        .arg(s.fontFamily)
        .arg(s.fontSize)
        .arg(s.appTheme)
        .arg(s.showQuickToolbar)
        .arg(s.loggingEnabled)
        .arg(s.backupsEnabled)
        .arg(s.maxBackups)
        .arg(s.doubleClickAction);
}

AppSettings with(const std::function<void(AppSettings &)> &change)
{
    AppSettings settings;
    change(settings);
    return settings;
}

} // namespace

Q_DECLARE_METATYPE(AppSettings)

class TestConfigSettings : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void init() { TestEnvironment::resetFolders(); }

    void loadsAndNormalises_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<AppSettings>("expected");
        QTest::newRow("empty object") << QByteArray("{}") << AppSettings();
        QTest::newRow("not an object") << QByteArray("[1]") << AppSettings();
        QTest::newRow("sub-object not an object") << QByteArray("{\"terminal\": 3}") << AppSettings();
        QTest::newRow("every member set")
            << QByteArray("{\"appearance\": {\"app_theme\": \"light\"}, \"terminal\": {\"font_family\": \"Hack\", "
                          "\"font_size\": 20}, \"config_safety\": {\"backups_enabled\": false, \"max_backups\": 5}, "
                          "\"diagnostics\": {\"logging_enabled\": true}, \"behavior\": {\"double_click_action\": "
                          "\"open_sftp\", \"show_quick_toolbar\": true}}")
            << with([](AppSettings &s) {
                   s.appTheme = "light";
                   s.fontFamily = "Hack";
                   s.fontSize = 20;
                   s.backupsEnabled = false;
                   s.maxBackups = 5;
                   s.loggingEnabled = true;
                   s.doubleClickAction = "open_sftp";
                   s.showQuickToolbar = true;
               });
        QTest::newRow("theme trimmed and lower-cased") << QByteArray("{\"appearance\": {\"app_theme\": \" Dark \"}}")
                                                       << with([](AppSettings &s) { s.appTheme = "dark"; });
        QTest::newRow("unknown theme") << QByteArray("{\"appearance\": {\"app_theme\": \"solarized\"}}") << AppSettings();
        QTest::newRow("theme not a string") << QByteArray("{\"appearance\": {\"app_theme\": 1}}") << AppSettings();
        QTest::newRow("font size below") << QByteArray("{\"terminal\": {\"font_size\": 7}}")
                                         << with([](AppSettings &s) { s.fontSize = 8; });
        QTest::newRow("font size above") << QByteArray("{\"terminal\": {\"font_size\": 99}}")
                                         << with([](AppSettings &s) { s.fontSize = 36; });
        QTest::newRow("font size with fraction") << QByteArray("{\"terminal\": {\"font_size\": 12.5}}") << AppSettings();
        QTest::newRow("font size as string") << QByteArray("{\"terminal\": {\"font_size\": \"12\"}}") << AppSettings();
        QTest::newRow("font size duplicate keeps last") << QByteArray("{\"terminal\": {\"font_size\": 9, \"font_size\": 30}}")
                                                        << with([](AppSettings &s) { s.fontSize = 30; });
        QTest::newRow("blank font family") << QByteArray("{\"terminal\": {\"font_family\": \"   \"}}") << AppSettings();
        QTest::newRow("font family trimmed") << QByteArray("{\"terminal\": {\"font_family\": \" DejaVu Sans Mono \"}}")
                                             << with([](AppSettings &s) { s.fontFamily = "DejaVu Sans Mono"; });
        QTest::newRow("max backups below") << QByteArray("{\"config_safety\": {\"max_backups\": -5}}")
                                           << with([](AppSettings &s) { s.maxBackups = 1; });
        QTest::newRow("max backups zero") << QByteArray("{\"config_safety\": {\"max_backups\": 0}}")
                                          << with([](AppSettings &s) { s.maxBackups = 1; });
        QTest::newRow("max backups above") << QByteArray("{\"config_safety\": {\"max_backups\": 51}}")
                                           << with([](AppSettings &s) { s.maxBackups = 50; });
        QTest::newRow("logging as string") << QByteArray("{\"diagnostics\": {\"logging_enabled\": \"true\"}}") << AppSettings();
        QTest::newRow("backups as number") << QByteArray("{\"config_safety\": {\"backups_enabled\": 0}}") << AppSettings();
        QTest::newRow("blank double-click") << QByteArray("{\"behavior\": {\"double_click_action\": \" \"}}") << AppSettings();
        QTest::newRow("other double-click kept") << QByteArray("{\"behavior\": {\"double_click_action\": \" open_sftp \"}}")
                                                 << with([](AppSettings &s) { s.doubleClickAction = "open_sftp"; });
    }

    void loadsAndNormalises()
    {
        QFETCH(QByteArray, settings);
        QFETCH(AppSettings, expected);
        QVERIFY(writeFile(TestEnvironment::configFile(), "{\"settings\": " + settings + "}"));
        QString message = "stale";
        QCOMPARE(describe(ConfigStore().loadSettings(&message)), describe(expected));
        QVERIFY(message.isEmpty());
    }

    void loadFailureGivesDefaultsAndTheReadMessage()
    {
        QString message = "stale";
        QCOMPARE(describe(ConfigStore().loadSettings(&message)), describe(AppSettings()));
        QVERIFY(message.isEmpty());
        QVERIFY(!QFileInfo::exists(TestEnvironment::configDir()));

        QVERIFY(writeFile(TestEnvironment::configFile(), "{\"settings\": {\"terminal\": {\"font_size\": 20}}"));
        QCOMPARE(describe(ConfigStore().loadSettings(&message)), describe(AppSettings()));
        QVERIFY2(message.startsWith("Could not parse config JSON. "), qPrintable(message));
    }

    void savesNormalised_data()
    {
        QTest::addColumn<AppSettings>("saved");
        QTest::addColumn<AppSettings>("stored");
        QTest::newRow("defaults") << AppSettings() << AppSettings();
        QTest::newRow("theme in capitals") << with([](AppSettings &s) { s.appTheme = " LIGHT"; })
                                           << with([](AppSettings &s) { s.appTheme = "light"; });
        QTest::newRow("unknown theme") << with([](AppSettings &s) { s.appTheme = "neon"; }) << AppSettings();
        QTest::newRow("font size clamped") << with([](AppSettings &s) { s.fontSize = 100; })
                                           << with([](AppSettings &s) { s.fontSize = 36; });
        QTest::newRow("max backups clamped") << with([](AppSettings &s) { s.maxBackups = 0; })
                                             << with([](AppSettings &s) { s.maxBackups = 1; });
        QTest::newRow("blank texts") << with([](AppSettings &s) {
            s.fontFamily = "  ";
            s.doubleClickAction = "";
        }) << AppSettings();
        QTest::newRow("flags") << with([](AppSettings &s) {
            s.showQuickToolbar = true;
            s.loggingEnabled = true;
            s.backupsEnabled = false;
        }) << with([](AppSettings &s) {
            s.showQuickToolbar = true;
            s.loggingEnabled = true;
            s.backupsEnabled = false;
        });
    }

    void savesNormalised()
    {
        QFETCH(AppSettings, saved);
        QFETCH(AppSettings, stored);
        QString message = "stale";
        QVERIFY2(ConfigStore().saveSettings(saved, &message), qPrintable(message));
        QVERIFY(message.isEmpty());
        QCOMPARE(describe(ConfigStore().loadSettings()), describe(stored));
        const QJsonObject settings = TestFiles::configFileObject().value("settings").toObject();
        QCOMPARE(settings.value("terminal").toObject().value("font_size"), QJsonValue(stored.fontSize));
        QCOMPARE(settings.value("appearance").toObject().value("app_theme"), QJsonValue(stored.appTheme));
        QCOMPARE(settings.value("config_safety").toObject().value("max_backups"), QJsonValue(stored.maxBackups));
    }

    void saveTouchesOnlySettings()
    {
        const QJsonObject others {
            {"sessions", QJsonArray {QJsonObject {{"id", "web"}, {"odd", QJsonArray {1, "two"}}}}},
            {"secrets", QJsonObject {{"mode", "plain-v1"}, {"items", QJsonObject {{"r", QJsonObject {{"value", " x "}}}}}}},
            {"known_hosts", QJsonObject {{"h:22", QJsonObject {{"keys", QJsonObject {{"ssh-rsa", "SHA256:y"}}}}}}},
            {"metadata", QJsonObject {{"note", "mine"}}},
        };
        QJsonObject root = others;
        root.insert("settings", QJsonObject {{"terminal", QJsonObject {{"font_size", "big"}, {"ligatures", true}}},
                                             {"extra", 1}});
        QVERIFY(writeFile(TestEnvironment::configFile(), QJsonDocument(root).toJson()));

        QVERIFY(ConfigStore().saveSettings(AppSettings()));
        const QJsonObject written = TestFiles::configFileObject();
        for (auto it = others.begin(); it != others.end(); ++it) {
            if (it.key() == QLatin1String("metadata"))
                QCOMPARE(written.value("metadata"), QJsonValue(QJsonObject {{"note", "mine"}, {"created_by", "Korvex"}}));
            else
                QCOMPARE(written.value(it.key()), it.value());
        }
        const QJsonObject settings = written.value("settings").toObject();
        QCOMPARE(settings.value("extra"), QJsonValue(1));
        QCOMPARE(settings.value("terminal"),
                 QJsonValue(QJsonObject {{"font_family", "monospace"}, {"font_size", 14}, {"ligatures", true}}));
    }
};

QTEST_GUILESS_MAIN(TestConfigSettings)
#include "tst_configsettings.moc"
