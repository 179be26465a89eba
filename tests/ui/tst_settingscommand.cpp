/*
 * Tests the settings dialog alone and as part of the main window, from the values it shows to the
 * file, theme, toolbar and log after a save. Dialog tests build a SettingsDialog from an
 * AppSettings value and look up its editors by object name. Window tests write a config first,
 * build the MainWindow from it and queue answers in a MessageBoxDriver, whose callbacks edit the
 * modal dialog before the button is pressed. Style sheet, logging switch and URL handler belong to
 * the whole process, so init and cleanupTestCase reset them between tests or at the end.
 */
#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "dialogform.h"
#include "messageboxdriver.h"
#include "testenvironment.h"
#include "ui/apptheme.h"
#include "ui/mainwindow.h"
#include "ui/settingsdialog.h"
#include "uitestconfig.h"
#include "windowentries.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace UiTestConfig;

namespace {

QString configFile() { return TestEnvironment::configFile(); }

// Searches the dialog's children at any depth by object name and class. A null dialog, an unknown
// name or another class gives null. Many callers use the result at once, so renaming an editor in
// the dialog means changing the names here too.
template <typename Widget>
Widget *field(QWidget *dialog, const char *name)
{
    return dialog ? dialog->findChild<Widget *>(QLatin1String(name)) : nullptr;
}

// Gives the dialog while it is open as a modal window, so it is meant for driver callbacks. With
// no modal window it is null, which field passes on as null.
QWidget *activeDialog() { return QApplication::activeModalWidget(); }

// Takes bytes and not a path, so a test can examine one reading of the file for several checks.
// Invalid JSON gives an empty object.
QJsonObject settingsOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("settings")).toObject();
}

// One session with a password reference, so that a save has sessions and secrets to preserve
// besides the settings under test.
QJsonObject webRoot(const QJsonObject &settingsObject)
{
    return root(QJsonArray{ session(QStringLiteral("web-1"), QStringLiteral("web"), QString(),
                                    QStringLiteral("10.0.0.1"), 22, QStringLiteral("ops"),
                                    QStringLiteral("secret-web-1-password")) },
                settingsObject);
}

// Sets or clears the immutable flag, which even root cannot remove a file past.
bool setImmutable(const QString &path, bool on)
{
    // Read access is enough, because the flags are changed through ioctl and not by writing to the
    // file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read and keeps the others. For example 0x80000 becomes
        // 0x80010 when switched on, and 0x80000 again when switched off.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False covers a file that cannot be opened, a file system without these flags and a caller
    // without the right to change them. The descriptor is closed in the last two cases as well.
    return ok;
}

} // namespace

class TestSettingsCommand : public QObject
{
    Q_OBJECT

public:
    // Qt Test runs this before it creates the application object, so the private home and temp
    // folders are in place before Qt looks up paths.
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
    }

public slots:
    // Stands in for the desktop when the dialog opens a folder.
    void openedUrl(const QUrl &url) { openedUrls << url; }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void pagesAndRows();
    void initialValuesAndClamps_data();
    void initialValuesAndClamps();
    void pathButtons();
    void blankFontFamilyKeepsDialogOpen();

    void saveAppliesThemeToolbarAndLoggingAtOnce();
    void cancelWritesNothing();
    void refusedSaveAppliesNothing();
    void pruningWarningReachesTheStatus();
    void brokenConfigOffersRecoveryFirst_data();
    void brokenConfigOffersRecoveryFirst();

private:
    QList<QUrl> openedUrls;
};

void TestSettingsCommand::initTestCase()
{
    // Qt finds the slot by this string at run time, so renaming openedUrl without changing it
    // would compile and yet break the handler. From here on file URLs end up in openedUrls and no
    // file manager starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
}

void TestSettingsCommand::cleanupTestCase()
{
    // The registration is process-wide and points at this object, so it is withdrawn while the
    // object still exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestSettingsCommand::init()
{
    // Switched off first: the switch writes its own line.
    DiagnosticLog::setEnabled(false);
    TestEnvironment::resetFolders();
    // A theme set by an earlier test stays on the application after its window has gone, and would
    // spoil the checks for an empty style sheet.
    qApp->setStyleSheet(QString());
    openedUrls.clear();
}

void TestSettingsCommand::pagesAndRows()
{
    SettingsDialog dialog(AppSettings(), QStringLiteral("/cfg/Korvex/korvex.json"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Korvex Settings"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.minimumSize(), QSize(860, 560));
    QCOMPARE(dialog.size(), QSize(980, 640));

    auto *pages = field<QListWidget>(&dialog, "pageList");
    auto *stack = field<QStackedWidget>(&dialog, "pageStack");
    QVERIFY(pages && stack);
    QStringList titles;
    for (int i = 0; i < pages->count(); ++i)
        titles << pages->item(i)->text();
    QCOMPARE(titles, QStringList({ QStringLiteral("General"), QStringLiteral("Diagnostics"),
                                   QStringLiteral("Appearance"), QStringLiteral("Terminal"),
                                   QStringLiteral("Config safety"), QStringLiteral("Security note") }));
    QCOMPARE(stack->count(), 6);
    QCOMPARE(pages->currentRow(), 0);
    QCOMPARE(stack->currentIndex(), 0);
    // Moves the list alone and expects the stack to follow, which shows that the two are
    // connected.
    pages->setCurrentRow(4);
    QCOMPARE(stack->currentIndex(), 4);

    // Each page holds its own editors; every row has an info button.
    const QList<QPair<int, QStringList>> editors{
        { 0, { QStringLiteral("configPathEdit"), QStringLiteral("doubleClickLabel"), QStringLiteral("quickToolbarCheck") } },
        { 1, { QStringLiteral("loggingCheck") } },
        { 2, { QStringLiteral("themeCombo") } },
        { 3, { QStringLiteral("fontFamilyEdit"), QStringLiteral("fontSizeSpin") } },
        { 4, { QStringLiteral("backupsCheck"), QStringLiteral("maxBackupsSpin") } },
    };
    for (const auto &page : editors) {
        for (const QString &name : page.second)
            QVERIFY2(stack->widget(page.first)->findChild<QWidget *>(name), qPrintable(name));
        // Counts the tool buttons on the page against its editors: page 0 lists three names and
        // must have exactly three buttons. A tool button added for another purpose would break
        // this equality.
        const int infoButtons = stack->widget(page.first)->findChildren<QToolButton *>().size();
        QCOMPARE(infoButtons, page.second.size());
    }
    auto *info = stack->widget(1)->findChild<QToolButton *>();
    QCOMPARE(info->text(), QStringLiteral("i"));
    QCOMPARE(info->accessibleName(), QStringLiteral("Setting information"));
    // The button repeats the tooltip of the editor in its row, so the two texts cannot drift apart
    // unnoticed.
    QCOMPARE(info->toolTip(), field<QCheckBox>(&dialog, "loggingCheck")->toolTip());

    auto *path = field<QLineEdit>(&dialog, "configPathEdit");
    QCOMPARE(path->text(), QStringLiteral("/cfg/Korvex/korvex.json"));
    {
        // The path's tooltip shows a folder name with markup as typed.
        const QString markedPath = QStringLiteral("/cfg/<b>x</b> & y/korvex.json");
        SettingsDialog marked(AppSettings(), markedPath);
        // The raw tooltip may hold escaped markup, so it is turned into the text a user would see
        // before it is compared. The tags and the ampersand in the folder name must come out as
        // typed.
        QCOMPARE(DialogForm::shownToolTip(field<QLineEdit>(&marked, "configPathEdit")->toolTip()), markedPath);
    }
    QVERIFY(path->isReadOnly());
    QCOMPARE(field<QLabel>(&dialog, "doubleClickLabel")->text(), QStringLiteral("Open terminal"));

    // This page is missing from the table above because it has no editors, and so it must have no
    // info buttons.
    QWidget *security = stack->widget(5);
    QVERIFY(security->findChildren<QToolButton *>().isEmpty());
    QFrame *warning = security->findChild<QFrame *>(QStringLiteral("securityWarningBox"));
    QVERIFY(warning);
    QCOMPARE(warning->findChild<QLabel *>()->text(),
             QStringLiteral("Korvex currently uses secrets.mode = plain-v1.\n\nSaved passwords and private keys are "
                            "portable but stored in plaintext inside korvex.json. Use this alpha build only on "
                            "trusted machines and keep exported configs protected."));
}

void TestSettingsCommand::initialValuesAndClamps_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("fontFamily");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("maxBackups");
    QTest::addColumn<QString>("shownTheme");
    QTest::addColumn<QString>("shownFamily");
    QTest::addColumn<int>("shownSize");
    QTest::addColumn<int>("shownBackups");

    // Theme and family are given with blanks around them, and the theme in capitals; the dialog
    // has to show the tidy forms.
    QTest::newRow("dark in capitals with blanks") << QStringLiteral("  DARK ") << QStringLiteral(" Hack ") << 12 << 3
                                                  << QStringLiteral("Dark") << QStringLiteral("Hack") << 12 << 3;
    // Size 8 and 50 backups are the ends of their ranges and must pass unchanged, while a family
    // made of blanks falls back to monospace.
    QTest::newRow("light mixed case, blank family") << QStringLiteral("Light") << QStringLiteral("   ") << 8 << 50
                                                    << QStringLiteral("Light") << QStringLiteral("monospace") << 8 << 50;
    // Size 100 is shown as 36 and 99 backups as 50. Together with the next row, where 2 becomes 8
    // and 0 becomes 1, this fixes the ranges at 8 to 36 and 1 to 50. An unknown theme name falls
    // back to the system default.
    QTest::newRow("unknown theme, values above range") << QStringLiteral("solarized") << QStringLiteral("Mono") << 100
                                                       << 99 << QStringLiteral("System default") << QStringLiteral("Mono")
                                                       << 36 << 50;
    QTest::newRow("values below range") << QString() << QStringLiteral("Mono") << 2 << 0
                                        << QStringLiteral("System default") << QStringLiteral("Mono") << 8 << 1;
}

void TestSettingsCommand::initialValuesAndClamps()
{
    QFETCH(QString, theme);
    QFETCH(QString, fontFamily);
    QFETCH(int, fontSize);
    QFETCH(int, maxBackups);
    QFETCH(QString, shownTheme);
    QFETCH(QString, shownFamily);
    QFETCH(int, shownSize);
    QFETCH(int, shownBackups);

    AppSettings stored;
    stored.appTheme = theme;
    stored.fontFamily = fontFamily;
    stored.fontSize = fontSize;
    stored.maxBackups = maxBackups;
    // Both differ from each other on purpose of the checks below: one box must come up ticked and
    // the other clear, so a dialog that ignored the stored values could not satisfy both.
    stored.showQuickToolbar = true;
    stored.backupsEnabled = false;
    stored.doubleClickAction = QStringLiteral("open_file_manager");
    SettingsDialog dialog(stored, configFile());
    QCOMPARE(field<QComboBox>(&dialog, "themeCombo")->currentText(), shownTheme);
    QCOMPARE(field<QLineEdit>(&dialog, "fontFamilyEdit")->text(), shownFamily);
    QCOMPARE(field<QLineEdit>(&dialog, "fontFamilyEdit")->placeholderText(), QStringLiteral("monospace"));
    QCOMPARE(field<QSpinBox>(&dialog, "fontSizeSpin")->value(), shownSize);
    QCOMPARE(field<QSpinBox>(&dialog, "maxBackupsSpin")->value(), shownBackups);
    QVERIFY(field<QCheckBox>(&dialog, "quickToolbarCheck")->isChecked());
    QVERIFY(!field<QCheckBox>(&dialog, "loggingCheck")->isChecked());
    QVERIFY(!field<QCheckBox>(&dialog, "backupsCheck")->isChecked());
    // The count stays editable with backups off.
    QVERIFY(field<QSpinBox>(&dialog, "maxBackupsSpin")->isEnabled());

    // Read back as shown, the double-click action always the fixed one.
    const AppSettings read = dialog.settings();
    // Both sides are normalized, because the dialog may return its own spelling: the stored "
    // DARK " and the value read back must mean the same theme.
    QCOMPARE(normalizeThemeName(read.appTheme), normalizeThemeName(theme));
    QCOMPARE(read.fontFamily, shownFamily);
    QCOMPARE(read.fontSize, shownSize);
    QCOMPARE(read.maxBackups, shownBackups);
    QVERIFY(read.showQuickToolbar);
    QVERIFY(!read.backupsEnabled);
    QCOMPARE(read.doubleClickAction, QStringLiteral("open_terminal"));
}

void TestSettingsCommand::pathButtons()
{
    MessageBoxDriver driver;
    // One answer for the box after copying and one for the box about the empty folder path.
    // Opening a folder successfully shows no box, so it uses up none.
    driver.clickButton(QStringLiteral("OK")).clickButton(QStringLiteral("OK"));
    SettingsDialog dialog(AppSettings(), configFile());
    dialog.show();
    QPushButton *copy = nullptr;
    QPushButton *open = nullptr;
    // The buttons are picked by their visible text, so a change of label shows up as a failed
    // QVERIFY below.
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Copy path"))
            copy = button;
        else if (button->text() == QLatin1String("Open folder"))
            open = button;
    }
    QVERIFY(copy && open);

    // Emptied first, so that a path left by something else cannot make the comparison pass.
    QApplication::clipboard()->clear();
    copy->click();
    QCOMPARE(QApplication::clipboard()->text(), configFile());
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Config path copied"));
    QCOMPARE(driver.last().text, QStringLiteral("Config file path copied to clipboard."));

    // The folder is opened as it is, not created.
    open->click();
    QCOMPARE(openedUrls, QList<QUrl>({ QUrl::fromLocalFile(TestEnvironment::configDir()) }));
    QVERIFY(!QDir(TestEnvironment::configDir()).exists());

    // Braces are needed: in parentheses, AppSettings() and QString() would be read as parameter
    // types and the line would declare a function instead of a dialog.
    SettingsDialog noPath{ AppSettings(), QString() };
    noPath.show();
    for (QPushButton *button : noPath.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Open folder"))
            button->click();
    }
    QCOMPARE(driver.count(), 2);
    QCOMPARE(driver.last().title, QStringLiteral("Could not open config folder"));
    QCOMPARE(driver.last().text, QStringLiteral("Config folder path is empty."));
    // Still the one URL from the first dialog, so the empty path did not reach the URL handler.
    QCOMPARE(openedUrls.size(), 1);
}

void TestSettingsCommand::blankFontFamilyKeepsDialogOpen()
{
    MessageBoxDriver driver;
    driver.clickButton(QStringLiteral("OK"));
    SettingsDialog dialog(AppSettings(), configFile());
    dialog.show();
    field<QLineEdit>(&dialog, "fontFamilyEdit")->setText(QStringLiteral("  "));
    QPushButton *ok = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        // A dialog button's text can contain a mnemonic ampersand, so it is reduced to the plain
        // label before it is compared.
        if (MessageBoxDriver::plainButtonText(button->text()) == QLatin1String("OK"))
            ok = button;
    }
    QVERIFY(ok);
    ok->click();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Missing font family"));
    QCOMPARE(driver.last().text, QStringLiteral("Please enter a terminal font family or use 'monospace'."));
    QCOMPARE(driver.last().icon, QMessageBox::Warning);
    QVERIFY(dialog.isVisible());
    // Zero is both the initial result and the value for a rejected dialog, so this excludes
    // acceptance only. The visibility check before it shows that the dialog has stayed open.
    QCOMPARE(dialog.result(), 0);
    // Row 3 is the Terminal page. The dialog opens on page 0, so it has to switch pages itself to
    // show the field that needs correcting.
    QCOMPARE(field<QListWidget>(&dialog, "pageList")->currentRow(), 3);
    QCOMPARE(field<QStackedWidget>(&dialog, "pageStack")->currentIndex(), 3);
    // QWidget::focusWidget gives the child that last received the focus inside this dialog, even
    // if the window system has not made the dialog active.
    QCOMPARE(dialog.focusWidget(), field<QLineEdit>(&dialog, "fontFamilyEdit"));
}

void TestSettingsCommand::saveAppliesThemeToolbarAndLoggingAtOnce()
{
    // The ligatures key has no editor in the dialog and must still be in the file after the save.
    // The stored double-click action differs from the fixed one, so the save has to rewrite it.
    QJsonObject stored = settings(false, false);
    stored.insert(QStringLiteral("terminal"), QJsonObject{ { QStringLiteral("font_family"), QStringLiteral("Mono") },
                                                           { QStringLiteral("ligatures"), true } });
    stored.insert(QStringLiteral("behavior"),
                  QJsonObject{ { QStringLiteral("show_quick_toolbar"), false },
                               { QStringLiteral("double_click_action"), QStringLiteral("open_file_manager") } });
    const QJsonObject before = webRoot(stored);
    // Written before the window is built, since the window takes its toolbar and logging state
    // from the stored settings.
    writeRoot(configFile(), before);

    MessageBoxDriver driver;
    MainWindow window;
    // The window is never shown, so isVisible would be false for each child. isHidden tells
    // whether the toolbar itself was hidden.
    QVERIFY(window.quickActionToolbar()->isHidden());
    QVERIFY(window.loggingIndicator()->isHidden());

    // From the Tools menu: dark theme, toolbar, logging, font and backups at once.
    driver.clickButton(QStringLiteral("OK"), [] {
        QWidget *dialog = activeDialog();
        QCOMPARE(field<QLineEdit>(dialog, "configPathEdit")->text(), configFile());
        field<QComboBox>(dialog, "themeCombo")->setCurrentIndex(2);
        field<QCheckBox>(dialog, "quickToolbarCheck")->setChecked(true);
        field<QCheckBox>(dialog, "loggingCheck")->setChecked(true);
        // The blanks around the name are there to be removed: the file must contain "Fira Code".
        field<QLineEdit>(dialog, "fontFamilyEdit")->setText(QStringLiteral("  Fira Code "));
        field<QSpinBox>(dialog, "fontSizeSpin")->setValue(20);
        field<QCheckBox>(dialog, "backupsCheck")->setChecked(false);
        field<QSpinBox>(dialog, "maxBackupsSpin")->setValue(5);
    });
    QAction *tools = menuEntry(window, QStringLiteral("&Tools"), QStringLiteral("Settings"));
    QVERIFY(tools && tools->isEnabled());
    tools->trigger();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Korvex Settings"));
    QCOMPARE(qApp->styleSheet(), darkThemeStyleSheet());
    QVERIFY(!window.quickActionToolbar()->isHidden());
    QVERIFY(DiagnosticLog::isEnabled());
    QVERIFY(!window.loggingIndicator()->isHidden());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Settings saved. Diagnostic logging enabled."));
    // The order matters. Logging has to be switched on before the save is reported, or the second
    // line would not be recorded.
    QCOMPARE(logMessages(), QStringList({ QStringLiteral("Diagnostic logging enabled"), QStringLiteral("Settings saved") }));

    const QByteArray saved = readFile(configFile());
    const QJsonObject file = settingsOf(saved);
    QCOMPARE(file.value(QStringLiteral("appearance")).toObject().value(QStringLiteral("app_theme")).toString(),
             QStringLiteral("dark"));
    const QJsonObject terminal = file.value(QStringLiteral("terminal")).toObject();
    // Read from the file and not from the window, to show that the new values reached the disk
    // together with the immediate changes.
    QCOMPARE(terminal.value(QStringLiteral("font_family")).toString(), QStringLiteral("Fira Code"));
    QCOMPARE(terminal.value(QStringLiteral("font_size")).toInt(), 20);
    QCOMPARE(terminal.value(QStringLiteral("ligatures")).toBool(), true);
    const QJsonObject behavior = file.value(QStringLiteral("behavior")).toObject();
    QCOMPARE(behavior.value(QStringLiteral("show_quick_toolbar")).toBool(), true);
    QCOMPARE(behavior.value(QStringLiteral("double_click_action")).toString(), QStringLiteral("open_terminal"));
    QCOMPARE(file.value(QStringLiteral("config_safety")).toObject().value(QStringLiteral("max_backups")).toInt(), 5);
    const QJsonObject after = QJsonDocument::fromJson(saved).object();
    // Sections that do not belong to the dialog must come through the save with equal content.
    for (const char *section : { "sessions", "secrets" })
        QCOMPARE(after.value(QLatin1String(section)), before.value(QLatin1String(section)));
    // Backups switched off at this save: none was made.
    QVERIFY(ConfigStore().backupFileNames().isEmpty());

    // From the toolbar: back to the platform's look with logging off.
    driver.clickButton(QStringLiteral("OK"), [] {
        QWidget *dialog = activeDialog();
        QCOMPARE(field<QComboBox>(dialog, "themeCombo")->currentText(), QStringLiteral("Dark"));
        QCOMPARE(field<QLineEdit>(dialog, "fontFamilyEdit")->text(), QStringLiteral("Fira Code"));
        field<QComboBox>(dialog, "themeCombo")->setCurrentIndex(0);
        field<QCheckBox>(dialog, "loggingCheck")->setChecked(false);
    });
    QAction *toolbar = toolbarEntry(window, QStringLiteral("Settings"));
    QVERIFY(toolbar && toolbar->isEnabled());
    toolbar->trigger();
    QCOMPARE(driver.count(), 2);
    // The system default means no style sheet at all, not a third sheet of its own.
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(!DiagnosticLog::isEnabled());
    QVERIFY(window.loggingIndicator()->isHidden());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Settings saved. Diagnostic logging disabled."));
    // Skips the two lines of the first save. Logging is switched off before this save is reported,
    // so "Settings saved" is missing and the line about the switch comes last.
    QCOMPARE(logMessages().mid(2), QStringList({ QStringLiteral("Diagnostic logging disabled") }));
    QVERIFY(driver.unexpected().isEmpty());
}

void TestSettingsCommand::cancelWritesNothing()
{
    writeRoot(configFile(), webRoot(settings(true, true, QStringLiteral("light"))));
    const QByteArray before = readFile(configFile());
    MessageBoxDriver driver;
    MainWindow window;
    QCOMPARE(qApp->styleSheet(), lightThemeStyleSheet());
    // Counted after the window has been built, so lines written at its start are part of the
    // baseline.
    const int lines = logMessages().size();
    // The first open is left through the Cancel button after edits, the second with Escape; both
    // must count as cancelled.
    driver.clickButton(QStringLiteral("Cancel"), [] {
        field<QComboBox>(activeDialog(), "themeCombo")->setCurrentIndex(2);
        field<QCheckBox>(activeDialog(), "loggingCheck")->setChecked(false);
    }).pressEscape();
    window.openSettings();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Settings cancelled"));
    // Without this, the message from the first cancel would still be there and the second check
    // would prove nothing.
    window.statusBar()->clearMessage();
    window.openSettings();
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Settings cancelled"));
    QCOMPARE(driver.count(), 2);
    QCOMPARE(readFile(configFile()), before);
    QCOMPARE(qApp->styleSheet(), lightThemeStyleSheet());
    QVERIFY(DiagnosticLog::isEnabled());
    QCOMPARE(logMessages().size(), lines);
    // The config must be the sole file in its folder, so a cancelled dialog leaves no backup and
    // no temporary file.
    QCOMPARE(QDir(TestEnvironment::configDir()).entryList(QDir::Files), QStringList({ QStringLiteral("korvex.json") }));
}

void TestSettingsCommand::refusedSaveAppliesNothing()
{
    writeRoot(configFile(), webRoot(settings(false, false)));
    MessageBoxDriver driver;
    MainWindow window;
    // JSON cut off in the middle, so it cannot be parsed.
    const QByteArray broken("{ \"settings\": ");
    // The file breaks while the dialog is open: the store refuses to write over it.
    driver.clickButton(QStringLiteral("OK"), [&] {
        field<QComboBox>(activeDialog(), "themeCombo")->setCurrentIndex(2);
        field<QCheckBox>(activeDialog(), "quickToolbarCheck")->setChecked(true);
        writeFile(configFile(), broken);
    }).clickButton(QStringLiteral("OK"));
    window.openSettings();
    QCOMPARE(driver.count(), 2);
    QCOMPARE(driver.last().title, QStringLiteral("Could not save settings"));
    QCOMPARE(driver.last().icon, QMessageBox::Warning);
    QCOMPARE(driver.last().textFormat, Qt::PlainText);
    QVERIFY(!driver.last().text.isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Could not save settings to korvex.json"));
    // The damaged bytes stay as they are, so whatever the user could still recover from them is
    // not overwritten.
    QCOMPARE(readFile(configFile()), broken);
    // Dark theme and toolbar were chosen in the dialog, but they take effect only after a
    // successful write; otherwise the window would disagree with the file.
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(window.quickActionToolbar()->isHidden());
}

void TestSettingsCommand::pruningWarningReachesTheStatus()
{
    // Linux lets only a process with the matching capability change the immutable flag, which in
    // practice means root.
    if (!TestEnvironment::isRoot())
        QSKIP("Needs root to mark a backup immutable");
    writeRoot(configFile(), webRoot(settings(false, false)));
    const QString stuck = TestEnvironment::configDir() + QStringLiteral("/korvex.json.bak-20200101-000000-000");
    writeFile(stuck, QByteArray("{}"));
    QFile old(stuck);
    QVERIFY(old.open(QIODevice::ReadWrite));
    // Backdated by 30 days, and its name carries an old date too, so this is the older backup
    // whichever of the two decides. The file must be open for setFileTime and is closed before it
    // is locked.
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime));
    old.close();
    if (!setImmutable(stuck, true))
        QSKIP("The file system has no immutable flag");
    MessageBoxDriver driver;
    MainWindow window;
    // The save makes a new backup, and a limit of 1 leaves no room for the old one, so its removal
    // is attempted and fails.
    driver.clickButton(QStringLiteral("OK"), [] { field<QSpinBox>(activeDialog(), "maxBackupsSpin")->setValue(1); });
    window.openSettings();
    // Comes before the checks on purpose: a failed QCOMPARE returns at once and would leave a file
    // behind that the next resetFolders could not delete.
    setImmutable(stuck, false);
    QCOMPARE(driver.count(), 1);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Settings saved. Diagnostic logging disabled.; warning: Could not remove old config backup: ")
                 + stuck);
    // Failing to remove an old backup is a warning and not an error, so the new limit is stored
    // all the same.
    QCOMPARE(settingsOf(readFile(configFile())).value(QStringLiteral("config_safety")).toObject()
                 .value(QStringLiteral("max_backups")).toInt(),
             1);
}

void TestSettingsCommand::brokenConfigOffersRecoveryFirst_data()
{
    // Answers and titles run in parallel: each row has one answer per expected box, in the order
    // in which the boxes appear. The theme is what the dialog shows just before it is cancelled,
    // and stays empty where it does not open.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("breakAgain");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shownTheme");

    const QString recovery = QStringLiteral("Korvex config recovery");
    const QString settingsTitle = QStringLiteral("Korvex Settings");
    QTest::newRow("continue read-only")
        << QStringList{ QStringLiteral("Continue read-only") } << false << QStringList{ recovery }
        << QStringLiteral("Settings not opened because korvex.json still needs recovery") << QString();
    QTest::newRow("fresh config declined")
        << QStringList{ QStringLiteral("Create fresh config"), QStringLiteral("No") } << false
        << QStringList{ recovery, QStringLiteral("Create fresh config?") }
        << QStringLiteral("Settings not opened because korvex.json still needs recovery") << QString();
    // The only backup holds the dark theme, so Dark in the dialog proves that the restored file
    // was loaded and not the defaults.
    QTest::newRow("restored backup opens its settings")
        << QStringList{ QStringLiteral("Restore latest valid backup"), QStringLiteral("OK"), QStringLiteral("Cancel") }
        << false << QStringList{ recovery, QStringLiteral("Config backup restored"), settingsTitle }
        << QStringLiteral("Settings cancelled") << QStringLiteral("Dark");
    QTest::newRow("fresh config opens the defaults")
        << QStringList{ QStringLiteral("Create fresh config"), QStringLiteral("Yes"), QStringLiteral("OK"),
                        QStringLiteral("Cancel") }
        << false << QStringList{ recovery, QStringLiteral("Create fresh config?"), QStringLiteral("Fresh config created"),
                                 settingsTitle }
        << QStringLiteral("Settings cancelled") << QStringLiteral("System default");
    // The first OK closes the message about the restore and damages the file again, so the
    // following load fails; the second OK closes the box about that failure.
    QTest::newRow("still unreadable after the restore")
        << QStringList{ QStringLiteral("Restore latest valid backup"), QStringLiteral("OK"), QStringLiteral("OK") }
        << true << QStringList{ recovery, QStringLiteral("Config backup restored"), QStringLiteral("Could not load settings") }
        << QStringLiteral("Could not load settings after config recovery") << QString();
}

void TestSettingsCommand::brokenConfigOffersRecoveryFirst()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, breakAgain);
    QFETCH(QStringList, titles);
    QFETCH(QString, status);
    QFETCH(QString, shownTheme);

    // Valid JSON, but an array at the top level. The config must be an object, so this counts as
    // broken too.
    const QByteArray broken("[ \"not an object\" ]");
    writeFile(configFile(), broken);
    writeRoot(TestEnvironment::configDir() + QStringLiteral("/korvex.json.bak-20260101-000000-000"),
              webRoot(settings(false, false, QStringLiteral("dark"))));
    MessageBoxDriver driver;
    // Building the window already raises the recovery question once. It is answered here and then
    // cleared, so the records below start with openSettings.
    driver.clickButton(QStringLiteral("Continue read-only"));
    MainWindow window;
    QCOMPARE(driver.count(), 1);
    driver.clear();

    QString seenTheme;
    // Queues the answers and attaches work to two of them. The lambdas capture broken and
    // seenTheme, which outlive the loop, so they can still run during openSettings below.
    for (const QString &answer : answers) {
        if (answer == QLatin1String("OK") && breakAgain)
            driver.clickButton(answer, [&] { writeFile(configFile(), broken); });
        else if (answer == QLatin1String("Cancel"))
            driver.clickButton(answer, [&] { seenTheme = field<QComboBox>(activeDialog(), "themeCombo")->currentText(); });
        else
            driver.clickButton(answer);
        // Limits the damage to the first OK. For Restore, OK, OK the second answer rewrites the
        // file and the third is a plain click.
        if (answer == QLatin1String("OK"))
            breakAgain = false;
    }
    window.openSettings();
    QStringList seen;
    for (const MessageBoxDriver::Record &record : driver.records())
        seen << record.title;
    QCOMPARE(seen, titles);
    QCOMPARE(window.statusBar()->currentMessage(), status);
    QCOMPARE(seenTheme, shownTheme);
    QVERIFY(driver.unexpected().isEmpty());
    // Together with the list of titles this shows that the sequence ran to its end and no queued
    // answer was left over.
    QCOMPARE(driver.pendingAnswers(), 0);
}

QTEST_MAIN(TestSettingsCommand)
#include "tst_settingscommand.moc"
