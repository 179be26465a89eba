#include "ui/settingsdialog.h"

#include "widgets/plainmessagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Every grid page has its own layout, so a shared minimum width is what lines up the editor
// columns when the user switches pages.
const int kLabelMinimumWidth = 170;

QLabel *makeRowLabel(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setMinimumWidth(kLabelMinimumWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setToolTip(toolTip);
    return label;
}

// Returns the same pointer with its own type, so a widget can be created, named and assigned to
// its member in one expression.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// Builds the pages in the order in which they appear in the list. validateAndAccept relies on that
// order by number, so a page inserted before Terminal means changing the index there as well.
SettingsDialog::SettingsDialog(const AppSettings &settings, const QString &configPath, QWidget *parent)
    : QDialog(parent), configPath(configPath)
{
    setWindowTitle(QStringLiteral("Korvex Settings"));
    setModal(true);
    setSizeGripEnabled(true);
    setMinimumSize(860, 560);
    resize(980, 640);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(10);
    auto *heading = new QLabel(QStringLiteral("Korvex settings"), this);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    outer->addWidget(heading);
    outer->addWidget(makeHelpLabel(
        QStringLiteral("Settings are stored in korvex.json under the top-level settings block. Theme changes apply "
                       "after saving; terminal font changes apply to newly opened terminal tabs."),
        this));

    auto *body = new QHBoxLayout;
    body->setSpacing(12);
    pageList = named(new QListWidget(this), "pageList");
    pageList->setFixedWidth(180);
    pageList->setSpacing(2);
    pageList->setUniformItemSizes(true);
    pageList->setAlternatingRowColors(false);
    pageStack = named(new QStackedWidget(this), "pageStack");
    body->addWidget(pageList);
    body->addWidget(pageStack, 1);
    outer->addLayout(body, 1);

    // General
    const QString configFileTip =
        QStringLiteral("Copy the path or open the folder containing the active Korvex configuration file.");
    QGridLayout *general = addGridPage(QStringLiteral("General"));
    // The grid's parent widget is the holder made by addGridPage; it serves as parent for the
    // widgets put into that grid.
    QWidget *generalHolder = general->parentWidget();
    general->addWidget(makeRowLabel(QStringLiteral("Config file:"), configFileTip, generalHolder), 0, 0,
                       Qt::AlignRight | Qt::AlignVCenter);
    configPathEdit = named(new QLineEdit(configPath, generalHolder), "configPathEdit");
    configPathEdit->setReadOnly(true);
    // Together with the expanding policy this lets a long path shrink with the dialog instead of
    // forcing it wider; the tooltip shows the path in full.
    configPathEdit->setMinimumWidth(0);
    configPathEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The path is outside text, so it goes through plainToolTip, unlike the fixed tooltips in the
    // rest of the dialog.
    configPathEdit->setToolTip(plainToolTip(configPath));
    general->addWidget(configPathEdit, 0, 1, 1, 2);
    auto *pathButtons = new QWidget(generalHolder);
    auto *pathButtonsLayout = new QHBoxLayout(pathButtons);
    pathButtonsLayout->setContentsMargins(0, 0, 0, 0);
    pathButtonsLayout->setSpacing(8);
    auto *copyPathButton = new QPushButton(QStringLiteral("Copy path"), pathButtons);
    copyPathButton->setToolTip(configFileTip);
    auto *openFolderButton = new QPushButton(QStringLiteral("Open folder"), pathButtons);
    openFolderButton->setToolTip(configFileTip);
    pathButtonsLayout->addWidget(copyPathButton);
    pathButtonsLayout->addWidget(openFolderButton);
    pathButtonsLayout->addWidget(makeInfoButton(configFileTip, pathButtons));
    pathButtonsLayout->addStretch();
    general->addWidget(pathButtons, 1, 1, 1, 2);
    general->addWidget(makeHelpLabel(QStringLiteral("Read-only path to the active korvex.json file."), generalHolder),
                       2, 1, 1, 2);
    // The path, its buttons and the help text take rows 0 to 2 by hand, and row 3 is an 8 pixel
    // gap. Rows made by addSettingRow therefore start at 4.
    general->setRowMinimumHeight(3, 8);
    int row = 4;
    // A plain label in the editor column, because this action cannot be chosen; settings() returns
    // a fixed value for it.
    doubleClickLabel = named(new QLabel(QStringLiteral("Open terminal"), generalHolder), "doubleClickLabel");
    addSettingRow(general, row, QStringLiteral("Double-click session:"), doubleClickLabel,
                  QStringLiteral("Double-clicking a saved session opens a terminal tab."),
                  QStringLiteral("The double-click action is currently fixed to Open terminal. File Manager remains "
                                 "available from the session context menu."));
    quickToolbarCheck = named(new QCheckBox(QStringLiteral("Show quick action toolbar"), generalHolder),
                              "quickToolbarCheck");
    quickToolbarCheck->setChecked(settings.showQuickToolbar);
    addSettingRow(general, row, QStringLiteral("Quick toolbar:"), quickToolbarCheck,
                  QStringLiteral("When hidden, all actions remain available from the File, Session, Tools, and Help "
                                 "menus."),
                  QStringLiteral("Shows optional top-level shortcuts such as New Session, Connect, Multi-Exec, and "
                                 "Settings."));

    // Diagnostics
    QGridLayout *diagnostics = addGridPage(QStringLiteral("Diagnostics"));
    // The counter is reused, so it has to go back to 0 for each new grid.
    row = 0;
    loggingCheck = named(new QCheckBox(QStringLiteral("Enable diagnostic logging"), diagnostics->parentWidget()),
                         "loggingCheck");
    loggingCheck->setChecked(settings.loggingEnabled);
    addSettingRow(diagnostics, row, QStringLiteral("Logging:"), loggingCheck,
                  QStringLiteral("Off by default. Use Help \u2192 Open Log Folder to view logs when troubleshooting."),
                  QStringLiteral("Writes diagnostic events such as app start, SSH/SFTP lifecycle, queue actions, "
                                 "transfer results, and errors. Secrets, terminal input/output, clipboard content, "
                                 "and file contents are not logged."));

    // Appearance
    QGridLayout *appearance = addGridPage(QStringLiteral("Appearance"));
    row = 0;
    themeCombo = named(new QComboBox(appearance->parentWidget()), "themeCombo");
    // The second argument is the value that settings() returns; the first is only the visible text
    // and can be reworded freely.
    themeCombo->addItem(QStringLiteral("System default"), QStringLiteral("system"));
    themeCombo->addItem(QStringLiteral("Light"), QStringLiteral("light"));
    themeCombo->addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
    // The stored theme may have stray spaces, capitals or an unknown value. " Dark " becomes
    // "dark" and is selected, while "blue" falls back to "system".
    const QString storedTheme = settings.appTheme.trimmed().toLower();
    const QString theme = storedTheme == QLatin1String("light") || storedTheme == QLatin1String("dark")
        ? storedTheme
        : QStringLiteral("system");
    // findData gives -1 when nothing matches; qMax turns that into entry 0, the system default.
    themeCombo->setCurrentIndex(
        qMax(0, themeCombo->findData(theme, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    addSettingRow(appearance, row, QStringLiteral("App theme:"), themeCombo,
                  QStringLiteral("Changes the Qt app chrome. The terminal renderer currently keeps its dark xterm.js "
                                 "theme."),
                  QStringLiteral("System default follows the operating system. Light and Dark force the Korvex "
                                 "application UI only."));

    // Terminal
    QGridLayout *terminal = addGridPage(QStringLiteral("Terminal"));
    row = 0;
    // A blank stored family is shown as "monospace", so the dialog does not open with a value that
    // validateAndAccept would refuse.
    const QString fontFamily = settings.fontFamily.trimmed();
    fontFamilyEdit = named(new QLineEdit(fontFamily.isEmpty() ? QStringLiteral("monospace") : fontFamily,
                                         terminal->parentWidget()),
                           "fontFamilyEdit");
    fontFamilyEdit->setPlaceholderText(QStringLiteral("monospace"));
    addSettingRow(terminal, row, QStringLiteral("Font family:"), fontFamilyEdit,
                  QStringLiteral("Applies to newly opened xterm.js terminal tabs."),
                  QStringLiteral("Use a monospace font installed on your system. Existing terminal tabs are not "
                                 "changed."));
    fontSizeSpin = named(new QSpinBox(terminal->parentWidget()), "fontSizeSpin");
    // The spin box clamps what it is given: a stored size of 4 shows as 8 and 50 shows as 36.
    // Pressing OK then returns the clamped size.
    fontSizeSpin->setRange(8, 36);
    fontSizeSpin->setValue(settings.fontSize);
    addSettingRow(terminal, row, QStringLiteral("Font size:"), fontSizeSpin,
                  QStringLiteral("Applies to newly opened xterm.js terminal tabs."),
                  QStringLiteral("Terminal font size in points for new tabs."));

    // Config safety
    QGridLayout *safety = addGridPage(QStringLiteral("Config safety"));
    row = 0;
    backupsCheck = named(new QCheckBox(QStringLiteral("Enable config backups before save"), safety->parentWidget()),
                         "backupsCheck");
    backupsCheck->setChecked(settings.backupsEnabled);
    addSettingRow(safety, row, QStringLiteral("Backups:"), backupsCheck,
                  QStringLiteral("Creates a rotating backup of korvex.json before saving config changes."),
                  QStringLiteral("Recommended while Korvex is in alpha. Backups help recover from accidental config "
                                 "edits or failed imports."));
    maxBackupsSpin = named(new QSpinBox(safety->parentWidget()), "maxBackupsSpin");
    // At least one backup is kept by this limit; a stored 0 shows as 1. Turning backups off is the
    // job of the check box above.
    maxBackupsSpin->setRange(1, 50);
    maxBackupsSpin->setValue(settings.maxBackups);
    addSettingRow(safety, row, QStringLiteral("Keep last:"), maxBackupsSpin,
                  QStringLiteral("Maximum number of rotating config backups to keep."),
                  QStringLiteral("Older backup files are removed when the configured limit is exceeded."));

    // Security note
    auto *securityPage = new QWidget;
    auto *securityLayout = new QVBoxLayout(securityPage);
    securityLayout->setContentsMargins(0, 0, 10, 0);
    securityLayout->setSpacing(14);
    securityLayout->addWidget(makeSectionTitle(QStringLiteral("Security note"), securityPage));
    securityLayout->addWidget(makeSecurityWarningBox(
        QStringLiteral("Korvex currently uses secrets.mode = plain-v1.\n\nSaved passwords and private keys are "
                       "portable but stored in plaintext inside korvex.json. Use this alpha build only on trusted "
                       "machines and keep exported configs protected."),
        securityPage));
    securityLayout->addStretch();
    addSettingsPage(QStringLiteral("Security note"), securityPage);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);

    // List and stack are both set by hand because the signal that keeps them together is connected
    // only afterwards.
    if (pageList->count() > 0) {
        pageList->setCurrentRow(0);
        pageStack->setCurrentIndex(0);
    }
    // Passes the list row straight on as the stack index, which works only while both hold the
    // same pages in the same order.
    connect(pageList, &QListWidget::currentRowChanged, pageStack, &QStackedWidget::setCurrentIndex);
    connect(copyPathButton, &QPushButton::clicked, this, [this] { copyConfigPath(); });
    connect(openFolderButton, &QPushButton::clicked, this, [this] { openConfigFolder(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Goes through the check instead of directly to accept(), so OK can leave the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { validateAndAccept(); });
}

// Reads the current state of the widgets, so it gives the edited values whether or not the dialog
// was accepted; the caller has to check the dialog's result first.
AppSettings SettingsDialog::settings() const
{
    // Starts from a fresh AppSettings, not from the one given to the constructor. A field added to
    // AppSettings must also be filled here, or it comes back with its default.
    AppSettings result;
    const QString theme = themeCombo->currentData().toString().trimmed();
    result.appTheme = theme.isEmpty() ? QStringLiteral("system") : theme;
    // Repeats the fallback to "monospace", because this method can be called without
    // validateAndAccept having run.
    const QString fontFamily = fontFamilyEdit->text().trimmed();
    result.fontFamily = fontFamily.isEmpty() ? QStringLiteral("monospace") : fontFamily;
    result.fontSize = fontSizeSpin->value();
    result.showQuickToolbar = quickToolbarCheck->isChecked();
    result.loggingEnabled = loggingCheck->isChecked();
    result.backupsEnabled = backupsCheck->isChecked();
    result.maxBackups = maxBackupsSpin->value();
    result.doubleClickAction = QStringLiteral("open_terminal");
    return result;
}

// The one place that adds to both the list and the stack, which keeps row n and index n on the
// same page. The page passes to the scroll area, so the caller must not delete it.
void SettingsDialog::addSettingsPage(const QString &title, QWidget *page)
{
    pageList->addItem(title);
    auto *scroll = new QScrollArea(pageStack);
    // The page follows the width of the viewport, so long help texts wrap and only vertical
    // scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    pageStack->addWidget(scroll);
}

// Returns a grid whose parent widget owns it; callers fill it but do not delete it. Column 0 is
// for labels, 1 for editors and 2 for info buttons.
QGridLayout *SettingsDialog::addGridPage(const QString &title)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(14);
    layout->addWidget(makeSectionTitle(title, page));
    auto *holder = new QWidget(page);
    auto *grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    // Only the editor column takes up extra width.
    grid->setColumnStretch(1, 1);
    layout->addWidget(holder);
    // Takes the spare height below the grid, so a page with few rows stays at the top instead of
    // spreading out.
    layout->addStretch();
    addSettingsPage(title, page);
    return grid;
}

// Uses two or three grid rows: label and editor, the help text if there is one, and a gap. row is
// changed for the caller and then points at the next free row. Starting at 4 with a help text, the
// editor is in row 4, the help in 5, the gap in 6, and row ends as 7.
void SettingsDialog::addSettingRow(QGridLayout *grid, int &row, const QString &labelText, QWidget *editor,
                                   const QString &helpText, const QString &toolTip)
{
    QWidget *holder = grid->parentWidget();
    const bool hasToolTip = !toolTip.trimmed().isEmpty();
    if (hasToolTip)
        editor->setToolTip(toolTip);
    grid->addWidget(makeRowLabel(labelText, toolTip, holder), row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(editor, row, 1);
    // Without a tooltip a spacer of the same 24 pixels as the info button fills column 2, so
    // editors keep equal widths.
    if (hasToolTip)
        grid->addWidget(makeInfoButton(toolTip, holder), row, 2, Qt::AlignVCenter);
    else
        grid->addItem(new QSpacerItem(24, 1, QSizePolicy::Fixed, QSizePolicy::Fixed), row, 2);
    ++row;
    if (!helpText.trimmed().isEmpty()) {
        // Spans the editor and info columns, so the help starts under the editor and not under the
        // label.
        grid->addWidget(makeHelpLabel(helpText, holder), row, 1, 1, 2);
        ++row;
    }
    grid->setRowMinimumHeight(row, 8);
    ++row;
}

// Wraps, and lets the mouse select the text for copying. The colour comes from the palette, so it
// follows the app theme.
QLabel *SettingsDialog::makeHelpLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

// Shows the same tooltip as the editor beside it, as a visible hint that there is one. The
// accessible name is needed because the button's only text is "i".
QToolButton *SettingsDialog::makeInfoButton(const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(QStringLiteral("i"));
    button->setAutoRaise(true);
    button->setCursor(Qt::WhatsThisCursor);
    button->setToolTip(toolTip);
    button->setAccessibleName(QStringLiteral("Setting information"));
    button->setFixedWidth(24);
    return button;
}

QLabel *SettingsDialog::makeSectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    return label;
}

QFrame *SettingsDialog::makeSecurityWarningBox(const QString &text, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setObjectName(QStringLiteral("securityWarningBox"));
    // The selector names this one object. A bare QFrame rule would also match the label inside,
    // since QLabel derives from QFrame, and draw a second border around the text.
    frame->setStyleSheet(QStringLiteral("QFrame#securityWarningBox {  border: 1px solid #9a6a00;  border-radius: 6px;  "
                                        "background: rgba(179, 107, 0, 28);}"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 10, 12, 10);
    auto *label = new QLabel(text, frame);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #c98200;"));
    layout->addWidget(label);
    return frame;
}

// Copies the path given to the constructor, not the text of the edit field, and confirms only
// after the clipboard has been set.
void SettingsDialog::copyConfigPath()
{
    QClipboard *clipboard = QApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->setText(configPath);
    plainInformation(this, QStringLiteral("Config path copied"), QStringLiteral("Config file path copied to clipboard."));
}

void SettingsDialog::openConfigFolder()
{
    // A blank path is caught before QFileInfo is asked, so it leads to the warning below.
    // Otherwise the folder is the absolute parent: "/cfg/korvex.json" opens "/cfg".
    const QString folder = configPath.trimmed().isEmpty() ? QString() : QFileInfo(configPath).absolutePath();
    if (folder.trimmed().isEmpty()) {
        plainWarning(this, QStringLiteral("Could not open config folder"), QStringLiteral("Config folder path is empty."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Only the font family needs a check: the spin boxes keep their own ranges, and the other inputs
// are check boxes and a fixed list.
void SettingsDialog::validateAndAccept()
{
    // Spaces alone count as empty, matching the trimming in settings().
    if (fontFamilyEdit->text().trimmed().isEmpty()) {
        plainWarning(this, QStringLiteral("Missing font family"),
                     QStringLiteral("Please enter a terminal font family or use 'monospace'."));
        // Index 3 is the Terminal page, after General 0, Diagnostics 1 and Appearance 2. The page
        // has to be shown before its field gets the focus.
        pageList->setCurrentRow(3);
        fontFamilyEdit->setFocus();
        return;
    }
    accept();
}
