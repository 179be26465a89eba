#include "config/configpreview.h"
#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "messageboxdriver.h"
#include "secretscan.h"
#include "testenvironment.h"
#include "ui/apptheme.h"
#include "ui/configpreviewtext.h"
#include "ui/mainwindow.h"
#include "uitestconfig.h"
#include "windowentries.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <sys/stat.h>

using namespace UiTestConfig;

namespace {

QString configFile() { return TestEnvironment::configFile(); }
QString configDir() { return TestEnvironment::configDir(); }
QString home() { return TestEnvironment::homeDir(); }
QString scratch() { return TestEnvironment::scratchDir(); }

const QString kBefore = QStringLiteral("status before the command");
// The password of every session in the files these tests write.
const QString kPassword = QStringLiteral("pw-of-the-config-commands");

// "$CONFIG", "$DIR", "$HOME" and "$SCRATCH" stand for the test's folders.
QString expand(QString text)
{
    // The text is taken by value, so the chained replacements change a copy and the caller's table
    // entry stays as it was. With these placeholders the data tables hold no real paths;
    // "$HOME/in.json" becomes a path only when the test function expands it.
    return text.replace(QStringLiteral("$CONFIG"), configFile())
        .replace(QStringLiteral("$DIR"), configDir())
        .replace(QStringLiteral("$HOME"), home())
        .replace(QStringLiteral("$SCRATCH"), scratch());
}

// Answers: "<Escape>", "file:" + name for a file dialog, or a button text.
void queueAnswers(MessageBoxDriver &driver, const QStringList &answers)
{
    // The queue is first in, first out from the table's point of view: the first entry answers the
    // first dialog. For { "Yes", "file:$CONFIG", "Yes", "OK" }, mid(5) drops the five characters
    // of "file:" and expand() turns the rest into the active config's path, while the other three
    // entries are taken as button texts.
    for (const QString &answer : answers) {
        if (answer == QLatin1String("<Escape>"))
            driver.pressEscape();
        else if (answer.startsWith(QLatin1String("file:")))
            driver.chooseFile(expand(answer.mid(5)));
        else
            driver.clickButton(answer);
    }
}

// Window titles in the order the dialogs were recorded. Comparing this whole list checks which
// dialogs opened, their order and that no further one was recorded. Tests that fetch a column also
// called titles must call this as ::titles, because the local variable hides it.
QStringList titles(const MessageBoxDriver &driver)
{
    QStringList seen;
    for (const MessageBoxDriver::Record &record : driver.records())
        seen << record.title;
    return seen;
}

// Row texts of the session list from top to bottom, read from the widget and not from the config
// file, so a comparison shows what the window has actually loaded.
QStringList sidebarTexts(MainWindow &window)
{
    QStringList texts;
    for (int i = 0; i < window.sessionListWidget()->count(); ++i)
        texts << window.sessionListWidget()->item(i)->text();
    return texts;
}

QJsonObject namedRoot(const QStringList &names, const QJsonObject &settingsObject = QJsonObject())
{
    QJsonArray sessions;
    for (const QString &name : names)
        sessions.append(session(name, name, QString(), QStringLiteral("127.0.0.1"), 1, QStringLiteral("ops"),
                                QStringLiteral("secret-") + name + QStringLiteral("-password")));
    return root(sessions, settingsObject, kPassword);
}

// Builds the expected report with the same functions previewReport() checks against literal text.
// The dialog tests can then compare whole messages without spelling out the report again, and what
// they really check is the text around it, the label and the file that was previewed.
QString previewReportOf(const QString &path, const QString &label)
{
    return configPreviewReport(ConfigStore().previewConfig(path), label);
}

} // namespace

class TestConfigCommands : public QObject
{
    Q_OBJECT

public:
    // Qt Test calls this static hook before it creates the QApplication, so the private home and
    // temp folders are in place before application start-up can look at the environment. It runs
    // once for the whole program; what has to be fresh for each row belongs in init().
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
        // Qt's own file dialog, which the driver fills in like a user.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

private slots:
    void init();
    void cleanup();

    void previewReport_data();
    void previewReport();

    void exportWritesByteIdenticalOwnerOnlyCopy();
    void exportStops_data();
    void exportStops();

    void importTurnsLoggingOnAndReloads();
    void importWithoutActiveFileAddsDefaults();
    void importStops_data();
    void importStops();

    void restoreReplacesWithNewestBackup();
    void restoreStops_data();
    void restoreStops();

    void unreloadableSettingsAreReported_data();
    void unreloadableSettingsAreReported();

    void entriesReachTheirFlows_data();
    void entriesReachTheirFlows();
    void commandsDoNothingWhileAnotherRuns();
};

void TestConfigCommands::init()
{
    // Commands write to and suggest paths in the home folder, so leftovers there would leak into
    // the next row. exportStops(), for one, expects to find no files at all in it.
    QDir(home()).removeRecursively();
    QDir().mkpath(home());
    // Switched off first: the switch writes its own line.
    DiagnosticLog::setEnabled(false);
    // Has to come after the log is switched off. The import and restore tests compare the complete
    // log, so a line written by the switch after the reset would show up as an extra first entry.
    TestEnvironment::resetFolders();
    // The style sheet belongs to the application object, which outlives the windows of a single
    // test. A dark theme applied by one import would otherwise still be set when a later test
    // expects an empty style sheet.
    qApp->setStyleSheet(QString());
}

// Export, import and restore move whole files with their secrets; none may
// reach the log or the temporary folder.
void TestConfigCommands::cleanup()
{
    QCOMPARE(SecretScan::leftBehind({ kPassword }), QStringList());
}

void TestConfigCommands::previewReport_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("summary");

    // Covers each section with values that are easy to count. The sessions array holds an object
    // and the number 7 and counts as 2, so entries are counted whatever their type. One host with
    // keys "a" and "b" gives 1 host and 2 trusted keys, and the empty items object gives 0
    // secrets.
    const QByteArray complete = QJsonDocument(QJsonObject{
        { QStringLiteral("app"), QJsonObject{ { QStringLiteral("config_version"), 2 } } },
        { QStringLiteral("sessions"), QJsonArray{ QJsonObject(), 7 } },
        { QStringLiteral("known_hosts"),
          QJsonObject{ { QStringLiteral("h:22"), QJsonObject{ { QStringLiteral("keys"),
                                                                QJsonObject{ { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 } } } } } } },
        { QStringLiteral("secrets"), QJsonObject{ { QStringLiteral("mode"), QStringLiteral("vault") },
                                                  { QStringLiteral("items"), QJsonObject() } } },
        { QStringLiteral("settings"), QJsonObject() },
        { QStringLiteral("metadata"), QJsonObject() },
    }).toJson(QJsonDocument::Compact);
    // The expected size is taken from the serialized bytes, because previewReport() writes exactly
    // those to the file. The report text stops at the metadata line without a trailing newline,
    // which shows that the warnings block is left out completely when there is nothing to warn
    // about.
    QTest::newRow("no warnings ends on the metadata line")
        << complete
        << QStringLiteral("Label: $SCRATCH/c.json\nFile size: %1 B\nValid JSON object: YES\nConfig version: 2\n"
                          "Sessions: 2\nKnown hosts: 1 host(s), 2 trusted key(s)\nSecrets mode: vault\n"
                          "Saved secrets: 0 total (0 password, 0 private key)\nContains plaintext secret values: NO\n"
                          "Settings section: present\nMetadata section: present")
               .arg(complete.size())
        << QStringLiteral("sessions=2, known_hosts=1, known_host_keys=2, secrets_mode=vault, secrets=0, "
                          "password_secrets=0, private_key_secrets=0, plaintext_secrets=NO");
    // The two bytes "{}" are still a valid JSON object, so the preview succeeds and reports what
    // is missing. Five sections are absent and give five warnings, set off from the report by a
    // blank line. A missing secrets section counts as no plaintext values, hence "NO".
    QTest::newRow("empty object lists its warnings")
        << QByteArray("{}")
        << QStringLiteral("Label: $SCRATCH/c.json\nFile size: 2 B\nValid JSON object: YES\n"
                          "Config version: <not declared>\nSessions: 0\nKnown hosts: 0 host(s), 0 trusted key(s)\n"
                          "Secrets mode: <missing>\nSaved secrets: 0 total (0 password, 0 private key)\n"
                          "Contains plaintext secret values: NO\nSettings section: missing/invalid\n"
                          "Metadata section: missing/invalid\n\nWarnings:\n- sessions section is missing.\n"
                          "- known_hosts section is missing.\n- secrets section is missing.\n"
                          "- settings section is missing or invalid; Korvex will recreate defaults on save.\n"
                          "- metadata section is missing; Korvex will recreate metadata on import/save.")
        << QStringLiteral("sessions=0, known_hosts=0, known_host_keys=0, secrets_mode=<missing>, secrets=0, "
                          "password_secrets=0, private_key_secrets=0, plaintext_secrets=NO");
}

void TestConfigCommands::previewReport()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, report);
    QFETCH(QString, summary);
    // Same path as the "$SCRATCH/c.json" written in the table; the two have to be changed
    // together.
    const QString path = scratch() + QStringLiteral("/c.json");
    writeFile(path, bytes);
    QCOMPARE(previewReportOf(path, QStringLiteral("Label")), expand(report));
    QCOMPARE(configPreviewSummary(ConfigStore().previewConfig(path)), summary);
    QCOMPARE(yesNoText(true), QStringLiteral("YES"));
}

void TestConfigCommands::exportWritesByteIdenticalOwnerOnlyCopy()
{
    // This config has logging on from the start, so the log lines of the export can be checked
    // further down.
    writeRoot(configFile(), namedRoot({ QStringLiteral("web") }, settings(true, false)));
    const QByteArray active = readFile(configFile());
    const QString target = scratch() + QStringLiteral("/new folder/export.json");
    MessageBoxDriver driver;
    MainWindow window;
    window.statusBar()->showMessage(kBefore);
    // Number of log lines already there once the window is built. Taking mid(lines) later leaves
    // just what the export wrote, however many lines start-up produced.
    const int lines = logMessages().size();

    // Three answers for three dialogs: the preview, the file dialog and the success box. This test
    // does not create "new folder", and the name has a space in it, so the target also covers a
    // parent folder the test has not prepared and a path that needs no quoting.
    driver.clickButton(QStringLiteral("Yes")).chooseFile(target).clickButton(QStringLiteral("OK"));
    menuEntry(window, QStringLiteral("&File"), QStringLiteral("Export Config..."))->trigger();
    QCOMPARE(titles(driver), QStringList({ QStringLiteral("Export config preview \u2014 Korvex"),
                                           QStringLiteral("Export Korvex config"),
                                           QStringLiteral("Config exported \u2014 Korvex") }));
    // QCOMPARE leaves the test function on a mismatch, so the title check above also guarantees
    // that there are three records before at(0) and at(1) are used.
    const MessageBoxDriver::Record preview = driver.records().at(0);
    QCOMPARE(preview.icon, QMessageBox::Warning);
    QCOMPARE(preview.textFormat, Qt::PlainText);
    // Pressing Enter without reading must not export secrets, so Cancel has to be the default
    // button.
    QCOMPARE(preview.defaultButton, QStringLiteral("Cancel"));
    QVERIFY(preview.buttons.contains(QStringLiteral("Yes")) && preview.buttons.size() == 2);
    QCOMPARE(preview.text,
             QStringLiteral("Korvex is about to export the active human-readable korvex.json.\n\n")
                 + previewReportOf(configFile(), QStringLiteral("Active config"))
                 + QStringLiteral("\n\nSecurity note:\nThis export may include saved sessions, known hosts, settings, "
                                  "and plain-v1 secrets. If plaintext password/private-key values are present, treat "
                                  "the exported JSON file as sensitive.\n\nContinue?"));
    // The comparison above builds its expected report with the application's own functions and
    // would still match if both sides said "NO". This line fixes the answer itself: the saved
    // password from namedRoot() has to be reported as plaintext.
    QVERIFY(preview.text.contains(QStringLiteral("Contains plaintext secret values: YES\n")));
    const MessageBoxDriver::Record chooser = driver.records().at(1);
    QCOMPARE(chooser.fileSelection, QStringList({ home() + QStringLiteral("/korvex-export.json") }));
    QCOMPARE(chooser.fileFilters, QStringList({ QStringLiteral("JSON files (*.json)"), QStringLiteral("All files (*)") }));
    QCOMPARE(driver.last().text, QStringLiteral("Korvex config was exported to:\n") + target
                                     + QStringLiteral("\n\nSecurity note: exported configs may contain plaintext "
                                                      "passwords and private keys."));
    QCOMPARE(driver.last().icon, QMessageBox::Information);

    QCOMPARE(readFile(target), active);
    // Asks the system for the mode directly, with the path encoded the way Qt encodes file names.
    // Masking with 07777 drops the file type and keeps the permission and special bits: a regular
    // file with mode 0100600 gives 0600, readable and writable by its owner alone. Group or other
    // bits set by a loose umask would fail here.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(readFile(configFile()), active);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Config exported to ") + target);
    // Exactly three lines, in this order: the preview summary, the request and the success. The
    // first one holds the counts from configPreviewSummary() and not the config's contents, so the
    // password does not reach the log by this route.
    QCOMPARE(logMessages().mid(lines),
             QStringList({ QStringLiteral("Config export preview: ") + configPreviewSummary(ConfigStore().previewConfig(configFile())),
                           QStringLiteral("Config export requested: target=") + target,
                           QStringLiteral("Config export successful: target=") + target }));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestConfigCommands::exportStops_data()
{
    // An empty value switches a check off or changes the setup: no bytes in active means no config
    // file is written, an empty lastText skips the error box checks, and an empty logTail skips
    // the log comparison. The titles and status columns are compared in each row.
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("logTail");

    const QByteArray good = QJsonDocument(namedRoot({ QStringLiteral("web") }, settings(true, false))).toJson();
    const QString previewTitle = QStringLiteral("Export config preview \u2014 Korvex");
    const QString failedTitle = QStringLiteral("Export config failed \u2014 Korvex");
    // The error comes up before a preview or file dialog, so a single "OK" is enough.
    QTest::newRow("no active file")
        << QByteArray() << QStringList{ QStringLiteral("OK") } << QStringList{ failedTitle }
        << QStringLiteral("The active korvex.json cannot be previewed/exported safely.\n\n"
                          "Config file does not exist or is not a regular file: $CONFIG")
        << QStringLiteral("Config export failed") << QStringList();
    QTest::newRow("preview cancelled")
        << good << QStringList{ QStringLiteral("Cancel") } << QStringList{ previewTitle } << QString()
        << QStringLiteral("Config export cancelled") << QStringList{ QStringLiteral("Config export cancelled after preview") };
    QTest::newRow("preview escaped")
        << good << QStringList{ QStringLiteral("<Escape>") } << QStringList{ previewTitle } << QString()
        << QStringLiteral("Config export cancelled") << QStringList{ QStringLiteral("Config export cancelled after preview") };
    // Unlike a cancelled preview, a cancelled file dialog leaves the status bar as it was; just
    // the log records it.
    QTest::newRow("file dialog cancelled")
        << good << QStringList{ QStringLiteral("Yes"), QStringLiteral("<Escape>") }
        << QStringList{ previewTitle, QStringLiteral("Export Korvex config") } << QString() << kBefore
        << QStringList{ QStringLiteral("Config export cancelled before selecting target") };
    // Four dialogs for one refused export. The active file exists, so Qt's file dialog asks
    // whether to overwrite it, in a box that carries the file dialog's own title; that is why
    // "Export Korvex config" appears twice. Saying "Yes" there must still not let the export write
    // over its own source.
    QTest::newRow("target is the active file")
        << good << QStringList{ QStringLiteral("Yes"), QStringLiteral("file:$CONFIG"), QStringLiteral("Yes"), QStringLiteral("OK") }
        << QStringList{ previewTitle, QStringLiteral("Export Korvex config"), QStringLiteral("Export Korvex config"), failedTitle }
        << QStringLiteral("Export target is the active korvex.json file. Choose a different destination.")
        << QStringLiteral("Config export failed")
        << QStringList{ QStringLiteral("Config export requested: target=$CONFIG"),
                        QStringLiteral("Config export failed: Export target is the active korvex.json file. Choose a "
                                       "different destination.") };
}

void TestConfigCommands::exportStops()
{
    QFETCH(QByteArray, active);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, titles);
    QFETCH(QString, lastText);
    QFETCH(QString, status);
    QFETCH(QStringList, logTail);

    // Skipped for the "no active file" row, so the config file stays absent and is not created
    // empty. The comparison near the end then holds because reading the absent file is expected to
    // give the same empty bytes.
    if (!active.isEmpty())
        writeFile(configFile(), active);
    MessageBoxDriver driver;
    MainWindow window;
    window.statusBar()->showMessage(kBefore);
    const int lines = logMessages().size();
    queueAnswers(driver, answers);
    window.exportConfig();
    // The leading :: picks the helper function; plain titles is the column fetched above.
    QCOMPARE(::titles(driver), titles);
    if (!lastText.isEmpty()) {
        QCOMPARE(driver.last().text, expand(lastText));
        QCOMPARE(driver.last().icon, QMessageBox::Critical);
    }
    QCOMPARE(window.statusBar()->currentMessage(), status);
    // Compares just the end of the log, since earlier lines depend on the row. With two expected
    // lines and a log of n lines, mid(n - 2) returns the last two. The placeholders are expanded
    // here because log lines contain real paths.
    QStringList expectedTail;
    for (const QString &line : logTail)
        expectedTail << expand(line);
    if (!expectedTail.isEmpty())
        QCOMPARE(logMessages().mid(logMessages().size() - expectedTail.size()), expectedTail);
    QVERIFY(logMessages().size() >= lines);
    // A stopped export must leave the source byte for byte the same and put nothing in the home
    // folder, which is where the file dialog's suggested export name points.
    QCOMPARE(readFile(configFile()), active);
    QCOMPARE(QDir(home()).entryList(QDir::Files), QStringList());
    QVERIFY(driver.unexpected().isEmpty());
}

void TestConfigCommands::importTurnsLoggingOnAndReloads()
{
    // Starts with logging and toolbar off and a session that is not in the import file, so each
    // later check on the window sees a change made by the import and not a state it had before.
    writeRoot(configFile(), namedRoot({ QStringLiteral("old") }, settings(false, false)));
    const QByteArray previous = readFile(configFile());
    const QString source = home() + QStringLiteral("/team.json");
    // The theme is spelled "Dark" with a capital and still has to lead to the dark style sheet.
    writeRoot(source, namedRoot({ QStringLiteral("alpha"), QStringLiteral("beta") },
                                settings(true, true, QStringLiteral("Dark"))));
    const QByteArray sourceBytes = readFile(source);
    MessageBoxDriver driver;
    MainWindow window;
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("old") }));

    driver.chooseFile(source).clickButton(QStringLiteral("Import")).clickButton(QStringLiteral("OK"));
    // The trigger runs the whole flow before it returns, with the dialogs answered from inside it,
    // so the results can be checked right away without waiting.
    menuEntry(window, QStringLiteral("&File"), QStringLiteral("Import Config..."))->trigger();
    QCOMPARE(titles(driver), QStringList({ QStringLiteral("Import Korvex config"),
                                           QStringLiteral("Import config preview \u2014 Korvex"),
                                           QStringLiteral("Config imported \u2014 Korvex") }));
    const MessageBoxDriver::Record chooser = driver.records().at(0);
    QCOMPARE(chooser.fileDirectory, home());
    QCOMPARE(chooser.fileFilters, QStringList({ QStringLiteral("JSON files (*.json)"), QStringLiteral("All files (*)") }));
    const MessageBoxDriver::Record preview = driver.records().at(1);
    QCOMPARE(preview.icon, QMessageBox::Warning);
    QCOMPARE(preview.textFormat, Qt::PlainText);
    QCOMPARE(preview.defaultButton, QStringLiteral("Cancel"));
    // The driver keeps button texts and roles in parallel lists, so the index of "Import" in one
    // finds its role in the other. The role matters because the button has its own label and is
    // not one of the standard ones.
    QCOMPARE(preview.buttonRoles.at(preview.buttons.indexOf(QStringLiteral("Import"))), QMessageBox::AcceptRole);
    QCOMPARE(preview.text,
             QStringLiteral("Importing this config will replace the active korvex.json.\n\n")
                 + previewReportOf(source, QStringLiteral("Import file"))
                 + QStringLiteral("\n\nKorvex will create a pre-import backup of the current config before replacing "
                                  "it.\n\nSecurity note:\nOnly import configs from trusted sources. This file may contain "
                                  "plaintext saved passwords or private keys.\n\nContinue?"));

    // One import makes exactly one backup, holding the exact bytes of the replaced config. The
    // timestamped name cannot be known beforehand, so the test reads it from the folder, checks
    // the prefix and uses it to build the path the success box must show.
    const QStringList backups = ConfigStore().backupFileNames();
    QCOMPARE(backups.size(), 1);
    const QString backup = configDir() + QLatin1Char('/') + backups.first();
    QVERIFY(backups.first().startsWith(QStringLiteral("korvex.json.bak-import-")));
    QCOMPARE(readFile(backup), previous);
    QCOMPARE(driver.last().text, QStringLiteral("Korvex config was imported from:\n") + source
                                     + QStringLiteral("\n\nPrevious config backup created at:\n") + backup);

    // From here on the imported settings must have reached the running window, not just the file:
    // logging, its indicator, the toolbar, the theme and the session list.
    QVERIFY(DiagnosticLog::isEnabled());
    QVERIFY(!window.loggingIndicator()->isHidden());
    QVERIFY(!window.quickActionToolbar()->isHidden());
    QCOMPARE(qApp->styleSheet(), darkThemeStyleSheet());
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("alpha"), QStringLiteral("beta") }));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Config imported. Saved sessions and settings reloaded."));
    // This is the complete log and not a tail. Logging was off until the imported settings were
    // applied, so the earlier steps left no lines and the log opens with the switch's own message.
    // It also fixes the order: settings are reloaded before the sessions.
    QCOMPARE(logMessages(), QStringList({ QStringLiteral("Diagnostic logging enabled"),
                                          QStringLiteral("Settings reloaded after config import"),
                                          QStringLiteral("Saved sessions loaded: count=2") }));
    QCOMPARE(readFile(source), sourceBytes);
    QVERIFY(driver.unexpected().isEmpty());
}

void TestConfigCommands::importWithoutActiveFileAddsDefaults()
{
    // The source holds nothing but a sessions array, and there is no active config, so both the
    // missing settings and the missing backup are covered in one run.
    const QString source = home() + QStringLiteral("/bare.json");
    writeRoot(source, QJsonObject{ { QStringLiteral("sessions"), namedRoot({ QStringLiteral("one") }).value(QStringLiteral("sessions")) } });
    MessageBoxDriver driver;
    MainWindow window;
    // Sets by hand the opposite of the defaults. A fresh window may already look like the
    // defaults, and without these two lines the checks at the end could pass even if the import
    // applied nothing.
    qApp->setStyleSheet(darkThemeStyleSheet());
    window.quickActionToolbar()->show();
    driver.chooseFile(source).clickButton(QStringLiteral("Import")).clickButton(QStringLiteral("OK"));
    window.importConfig();
    QCOMPARE(driver.count(), 3);
    // The newlines on both sides make sure the warning stands on a line of its own with another
    // one after it; the metadata section is missing too and is reported next.
    QVERIFY(driver.records().at(1).text.contains(
        QStringLiteral("\n- settings section is missing or invalid; Korvex will recreate defaults on save.\n")));
    // The whole text is compared, so it also shows that the paragraph about a previous backup is
    // left out when there was no config to back up.
    QCOMPARE(driver.last().text, QStringLiteral("Korvex config was imported from:\n") + source);
    QVERIFY(ConfigStore().backupFileNames().isEmpty());
    // The defaults the import added are applied: platform look, no toolbar, no logging.
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(window.quickActionToolbar()->isHidden());
    QVERIFY(!DiagnosticLog::isEnabled());
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("one") }));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Config imported. Saved sessions and settings reloaded."));
}

void TestConfigCommands::importStops_data()
{
    // lastText and logLast are prefixes here, not whole texts, as some messages go on with details
    // that the table does not spell out. An empty lastText marks a row that ends without an error
    // box.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("activeBroken");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logLast");

    const QByteArray good = QJsonDocument(namedRoot({ QStringLiteral("new") })).toJson();
    const QString chooserTitle = QStringLiteral("Import Korvex config");
    const QString previewTitle = QStringLiteral("Import config preview \u2014 Korvex");
    const QString failedTitle = QStringLiteral("Import config failed \u2014 Korvex");
    QTest::newRow("file dialog cancelled")
        << good << false << QStringList{ QStringLiteral("<Escape>") } << QStringList{ chooserTitle } << QString() << kBefore
        << QStringLiteral("Config import cancelled before selecting file");
    // "[{}]" is well-formed JSON, so this row fails on the type of the root and not on a syntax
    // error. The flow goes straight from the file dialog to the error box without offering the
    // Import button.
    QTest::newRow("array root fails the preview")
        << QByteArray("[{}]") << false << QStringList{ QStringLiteral("file:$HOME/in.json"), QStringLiteral("OK") }
        << QStringList{ chooserTitle, failedTitle }
        << QStringLiteral("The selected file cannot be imported because it failed the preview check.\n\n"
                          "Config file root must be a JSON object. Current root is array.")
        << QStringLiteral("Config import failed")
        << QStringLiteral("Config import preview failed: Config file root must be a JSON object. Current root is array.");
    QTest::newRow("preview cancelled")
        << good << false << QStringList{ QStringLiteral("file:$HOME/in.json"), QStringLiteral("Cancel") }
        << QStringList{ chooserTitle, previewTitle } << QString() << QStringLiteral("Config import cancelled")
        << QStringLiteral("Config import cancelled after preview: source=$HOME/in.json");
    QTest::newRow("preview escaped")
        << good << false << QStringList{ QStringLiteral("file:$HOME/in.json"), QStringLiteral("<Escape>") }
        << QStringList{ chooserTitle, previewTitle } << QString() << QStringLiteral("Config import cancelled")
        << QStringLiteral("Config import cancelled after preview: source=$HOME/in.json");
    // The selected file is fine and passes its preview; it is the config about to be replaced that
    // stops the import. The lastText ends with a space because more text follows it in the box.
    QTest::newRow("broken active file is not replaced")
        << good << true << QStringList{ QStringLiteral("file:$HOME/in.json"), QStringLiteral("Import"), QStringLiteral("OK") }
        << QStringList{ chooserTitle, previewTitle, failedTitle }
        << QStringLiteral("The current korvex.json has a problem. Use config recovery before importing a replacement. ")
        << QStringLiteral("Config import failed") << QStringLiteral("Config import failed: The current korvex.json has a problem.");
}

void TestConfigCommands::importStops()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, activeBroken);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, titles);
    QFETCH(QString, lastText);
    QFETCH(QString, status);
    QFETCH(QString, logLast);

    // Written in each row before the window is built, so that the window starts with the session
    // "old" loaded and logging on. The log and sidebar checks below rely on both.
    writeRoot(configFile(), namedRoot({ QStringLiteral("old") }, settings(true, false)));
    writeFile(home() + QStringLiteral("/in.json"), source);
    MessageBoxDriver driver;
    MainWindow window;
    // Broken after start-up on purpose: the window has already loaded the good file, so it is the
    // import itself that has to notice the damage.
    if (activeBroken)
        writeFile(configFile(), QByteArray("{ broken"));
    // Read after the file may have been broken, so that this holds the bytes the import must leave
    // alone, which in the broken row are "{ broken".
    const QByteArray active = readFile(configFile());
    window.statusBar()->showMessage(kBefore);
    queueAnswers(driver, answers);
    window.importConfig();
    QCOMPARE(::titles(driver), titles);
    if (!lastText.isEmpty()) {
        QVERIFY2(driver.last().text.startsWith(expand(lastText)), qPrintable(driver.last().text));
        QCOMPARE(driver.last().icon, QMessageBox::Critical);
        QCOMPARE(driver.last().textFormat, Qt::PlainText);
    }
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QVERIFY2(logMessages().last().startsWith(expand(logLast)), qPrintable(logMessages().last()));
    QCOMPARE(readFile(configFile()), active);
    // A stop must not leave a backup behind either, and the sidebar still shows what was loaded at
    // start-up, even when the file on disk no longer parses.
    QVERIFY(ConfigStore().backupFileNames().isEmpty());
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("old") }));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestConfigCommands::restoreReplacesWithNewestBackup()
{
    // The active config and the backup differ in session name, logging, toolbar and theme, so each
    // check after the restore can tell which of the two files the window is showing.
    writeRoot(configFile(), namedRoot({ QStringLiteral("current") }, settings(false, false)));
    const QByteArray current = readFile(configFile());
    const QString backupName = QStringLiteral("korvex.json.bak-20260101-000000-000");
    writeRoot(configDir() + QLatin1Char('/') + backupName,
              namedRoot({ QStringLiteral("restored") }, settings(true, true, QStringLiteral("light"))));
    MessageBoxDriver driver;
    MainWindow window;

    driver.clickButton(QStringLiteral("Restore")).clickButton(QStringLiteral("OK"));
    menuEntry(window, QStringLiteral("&File"), QStringLiteral("Restore Latest Backup..."))->trigger();
    QCOMPARE(titles(driver), QStringList({ QStringLiteral("Restore latest config backup \u2014 Korvex"),
                                           QStringLiteral("Backup restored \u2014 Korvex") }));
    const MessageBoxDriver::Record question = driver.records().at(0);
    QCOMPARE(question.text, QStringLiteral("This will replace the active korvex.json with the newest valid "
                                           "korvex.json.bak-* backup.\n\nThe current config will be moved aside first "
                                           "as korvex.json.pre-restore-<timestamp>.\n\nContinue?"));
    QCOMPARE(question.textFormat, Qt::PlainText);
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.defaultButton, QStringLiteral("Cancel"));
    QCOMPARE(question.buttonRoles.at(question.buttons.indexOf(QStringLiteral("Restore"))), QMessageBox::AcceptRole);

    // The replaced config is kept under a name with a timestamp, so it is found by pattern. There
    // must be exactly one, with the old bytes in it. The success box names the restored backup by
    // file name but gives the full path of the file moved aside.
    const QStringList aside = QDir(configDir()).entryList({ QStringLiteral("korvex.json.pre-restore-*") });
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(configDir() + QLatin1Char('/') + aside.first()), current);
    QCOMPARE(driver.last().text, QStringLiteral("Restored latest valid backup:\n") + backupName
                                     + QStringLiteral("\n\nPrevious active config moved to:\n") + configDir()
                                     + QLatin1Char('/') + aside.first());
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("restored") }));
    QVERIFY(!window.quickActionToolbar()->isHidden());
    QCOMPARE(qApp->styleSheet(), lightThemeStyleSheet());
    QVERIFY(!window.loggingIndicator()->isHidden());
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Latest config backup restored. Saved sessions and settings reloaded."));
    // The complete log again: it was off before the restored settings took effect, so the first
    // line is the switch's own.
    QCOMPARE(logMessages(), QStringList({ QStringLiteral("Diagnostic logging enabled"),
                                          QStringLiteral("Settings reloaded after config backup restore"),
                                          QStringLiteral("Saved sessions loaded: count=1") }));
}

void TestConfigCommands::restoreStops_data()
{
    // There is no title column as in the other tables; restoreStops() derives the expected number
    // of dialogs from the number of answers. An empty lastText stands for a cancelled restore.
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<bool>("withBackup");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<QString>("status");

    const QByteArray good = QJsonDocument(namedRoot({ QStringLiteral("current") })).toJson();
    QTest::newRow("cancelled") << good << true << QStringList{ QStringLiteral("Cancel") } << QString()
                               << QStringLiteral("Config backup restore cancelled");
    QTest::newRow("escaped") << good << true << QStringList{ QStringLiteral("<Escape>") } << QString()
                             << QStringLiteral("Config backup restore cancelled");
    QTest::newRow("no backups") << good << false << QStringList{ QStringLiteral("Restore"), QStringLiteral("OK") }
                                << QStringLiteral("No korvex.json.bak-* backup files were found.")
                                << QStringLiteral("Config backup restore failed");
    // The backup is present and usable here, so the refusal comes from the state of the active
    // file alone. The JSON is cut off inside its sessions array.
    QTest::newRow("broken active file")
        << QByteArray("{ \"sessions\": [") << true << QStringList{ QStringLiteral("Restore"), QStringLiteral("OK") }
        << QStringLiteral("The current korvex.json has a problem. Use the startup recovery dialog before restoring "
                          "from the File menu. Korvex found an invalid korvex.json file.")
        << QStringLiteral("Config backup restore failed");
}

void TestConfigCommands::restoreStops()
{
    QFETCH(QByteArray, active);
    QFETCH(bool, withBackup);
    QFETCH(QStringList, answers);
    QFETCH(QString, lastText);
    QFETCH(QString, status);

    // A good config comes first so that the window loads the session "current"; the row's own
    // bytes replace it once the window exists.
    writeRoot(configFile(), namedRoot({ QStringLiteral("current") }));
    if (withBackup)
        writeRoot(configDir() + QStringLiteral("/korvex.json.bak-20260101-000000-000"), namedRoot({ QStringLiteral("b") }));
    MessageBoxDriver driver;
    MainWindow window;
    writeFile(configFile(), active);
    // Taken after the setup is finished and right before the command. Comparing the names again
    // later shows that a stopped restore neither moved the active file aside nor left a new file
    // in the folder.
    const QStringList before = QDir(configDir()).entryList(QDir::Files);
    queueAnswers(driver, answers);
    window.restoreLatestBackup();
    // Each queued answer is meant for one dialog, so equal counts mean that the flow asked exactly
    // as often as the row expects.
    QCOMPARE(driver.count(), answers.size());
    if (!lastText.isEmpty()) {
        QCOMPARE(driver.last().title, QStringLiteral("Restore backup failed \u2014 Korvex"));
        QCOMPARE(driver.last().icon, QMessageBox::Critical);
        QVERIFY2(driver.last().text.startsWith(lastText), qPrintable(driver.last().text));
    }
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QCOMPARE(readFile(configFile()), active);
    QCOMPARE(QDir(configDir()).entryList(QDir::Files), before);
    QCOMPARE(sidebarTexts(window), QStringList({ QStringLiteral("current") }));
}

void TestConfigCommands::unreloadableSettingsAreReported_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("import") << true;
    QTest::newRow("restore") << false;
}

void TestConfigCommands::unreloadableSettingsAreReported()
{
    QFETCH(bool, import);
    // Logging is on from the start because the failure has to show up in the log. The toolbar is
    // off and no theme is set, the reverse of what both replacement files ask for.
    writeRoot(configFile(), namedRoot({ QStringLiteral("current") }, settings(true, false)));
    const QString source = home() + QStringLiteral("/in.json");
    // Both the import source and the backup are written in either row, with the same content, so
    // the two commands face the same situation and can share the checks below.
    writeRoot(source, namedRoot({ QStringLiteral("other") }, settings(true, true, QStringLiteral("dark"))));
    writeRoot(configDir() + QStringLiteral("/korvex.json.bak-20260101-000000-000"),
              namedRoot({ QStringLiteral("other") }, settings(true, true, QStringLiteral("dark"))));
    MessageBoxDriver driver;
    MainWindow window;
    // The replaced file breaks while the success box is open.
    const auto breakFile = [] { writeFile(configFile(), QByteArray("{ \"settings\": tru")); };
    // The callback goes with the last answer, when the new config is already in place and
    // announced. The command reads the settings after that box, so it meets a file cut off in the
    // middle of "true". Breaking the file earlier would test the refusal paths of the other
    // tables.
    if (import)
        driver.chooseFile(source).clickButton(QStringLiteral("Import")).clickButton(QStringLiteral("OK"), breakFile);
    else
        driver.clickButton(QStringLiteral("Restore")).clickButton(QStringLiteral("OK"), breakFile);
    import ? window.importConfig() : window.restoreLatestBackup();

    // Loads the broken file once more to get the error text. The expected status and log lines are
    // built from it, so the test does not depend on the wording of the JSON parser.
    QString error;
    ConfigStore().loadSettings(&error);
    QVERIFY(!error.isEmpty());
    const QString what = import ? QStringLiteral("config import") : QStringLiteral("config backup restore");
    QCOMPARE(window.statusBar()->currentMessage(),
             (import ? QStringLiteral("Config imported.") : QStringLiteral("Latest config backup restored."))
                 + QStringLiteral(" Saved sessions reloaded; settings could not be reloaded: ") + error);
    QVERIFY(logMessages().contains(QStringLiteral("Settings not reloaded after ") + what + QStringLiteral(": ") + error));
    // The success line must be absent as well, and the toolbar and theme below must be as they
    // were before: a failed reload keeps the old look and does not fall back to half of the new
    // settings.
    QVERIFY(!logMessages().contains(QStringLiteral("Settings reloaded after ") + what));
    QVERIFY(window.quickActionToolbar()->isHidden());
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(driver.unexpected().isEmpty());
}

void TestConfigCommands::entriesReachTheirFlows_data()
{
    // An empty menu name means that the entry is looked up on the toolbar. Each answer turns down
    // the first dialog, so a row proves which flow an entry starts without letting it change a
    // file.
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("firstTitle");
    QTest::addColumn<QString>("status");

    QTest::newRow("export") << QStringLiteral("&File") << QStringLiteral("Export Config...") << QStringLiteral("Cancel")
                            << QStringLiteral("Export config preview \u2014 Korvex") << QStringLiteral("Config export cancelled");
    QTest::newRow("import") << QStringLiteral("&File") << QStringLiteral("Import Config...") << QStringLiteral("<Escape>")
                            << QStringLiteral("Import Korvex config") << kBefore;
    QTest::newRow("restore") << QStringLiteral("&File") << QStringLiteral("Restore Latest Backup...")
                             << QStringLiteral("Cancel") << QStringLiteral("Restore latest config backup \u2014 Korvex")
                             << QStringLiteral("Config backup restore cancelled");
    QTest::newRow("settings menu") << QStringLiteral("&Tools") << QStringLiteral("Settings") << QStringLiteral("Cancel")
                                   << QStringLiteral("Korvex Settings") << QStringLiteral("Settings cancelled");
    QTest::newRow("settings toolbar") << QString() << QStringLiteral("Settings") << QStringLiteral("Cancel")
                                      << QStringLiteral("Korvex Settings") << QStringLiteral("Settings cancelled");
}

void TestConfigCommands::entriesReachTheirFlows()
{
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QString, answer);
    QFETCH(QString, firstTitle);
    QFETCH(QString, status);

    // These settings show the toolbar, which the "settings toolbar" row takes its entry from.
    writeRoot(configFile(), namedRoot({ QStringLiteral("web") }, settings(false, true)));
    MessageBoxDriver driver;
    MainWindow window;
    QAction *action = menu.isEmpty() ? toolbarEntry(window, entry) : menuEntry(window, menu, entry);
    QVERIFY(action);
    // Triggering a disabled action does nothing, so this check gives a clear failure instead of a
    // missing dialog later on.
    QVERIFY(action->isEnabled());
    window.statusBar()->showMessage(kBefore);
    queueAnswers(driver, { answer });
    action->trigger();
    // One title in the list means that the refusal ended the flow and no second dialog followed.
    QCOMPARE(titles(driver), QStringList({ firstTitle }));
    QCOMPARE(window.statusBar()->currentMessage(), status);
}

void TestConfigCommands::commandsDoNothingWhileAnotherRuns()
{
    writeRoot(configFile(), namedRoot({ QStringLiteral("web") }, settings(false, true)));
    const QByteArray before = readFile(configFile());
    MessageBoxDriver driver;
    MainWindow window;
    // Fetched before the restore starts, because it is passed to the double-click handler from
    // inside the callback.
    QListWidgetItem *item = window.sessionListWidget()->item(0);

    // While the restore question waits, every other command is refused at
    // once; a dialog that opened anyway is closed so the test cannot hang.
    bool strayDialog = false;
    QWidget *question = nullptr;
    // The callback runs while the restore question is open, which is when that command is still in
    // progress. The question is remembered so that the watchdog below can tell it from other
    // dialogs.
    driver.clickButton(QStringLiteral("Cancel"), [&] {
        question = QApplication::activeModalWidget();
        // The timer can fire only if something inside this callback starts an event loop, which is
        // what a wrongly opened modal dialog would do. If the commands are refused as expected,
        // they return at once and the timer is destroyed with the callback before it fires.
        QTimer stray;
        stray.setInterval(100);
        QObject::connect(&stray, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            // The restore question itself is modal too and must stay open for its queued "Cancel",
            // so just a different modal widget is closed and noted.
            if (modal && modal != question) {
                strayDialog = true;
                modal->close();
            }
        });
        stray.start();
        // The first entry is spelled out as std::pair so that the braced entries after it take the
        // same type. Together with the toolbar entry and the double click below, six attempts are
        // made while the question waits.
        for (const auto &[menu, text] : { std::pair{ "&File", "Export Config..." }, { "&File", "Import Config..." },
                                         { "&File", "Restore Latest Backup..." }, { "&Tools", "Settings" } })
            menuEntry(window, QLatin1String(menu), QLatin1String(text))->trigger();
        toolbarEntry(window, QStringLiteral("Settings"))->trigger();
        window.onSessionDoubleClicked(item);
    });
    window.statusBar()->showMessage(kBefore);
    window.restoreLatestBackup();
    QVERIFY(!strayDialog);
    // Just the restore question was recorded, and the status is the one from its own cancellation,
    // so the refused commands left neither a dialog nor a message behind.
    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Config backup restore cancelled"));
    QCOMPARE(window.tabWidget()->count(), 1);
    QCOMPARE(readFile(configFile()), before);

    // Once it has returned, the commands run again.
    driver.clickButton(QStringLiteral("Cancel"));
    // The driver goes on counting, so the export preview is the second record. This shows that the
    // lock is released when a command is cancelled and not only when it succeeds.
    window.exportConfig();
    QCOMPARE(driver.count(), 2);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Config export cancelled"));
}

// Supplies main(), which calls initMain() and then creates the QApplication the widgets need. The
// moc output is included below because the Q_OBJECT class is declared in this source file and not
// in a header; it has to follow the class definition.
QTEST_MAIN(TestConfigCommands)
#include "tst_configcommands.moc"
