#include "ui/mainwindow.h"

#include "config/appsettings.h"
#include "config/confighealth.h"
#include "config/configpreview.h"
#include "config/configstore.h"
#include "config/diagnosticlog.h"
#include "ui/configpreviewtext.h"
#include "ui/logvalue.h"
#include "ui/savewarning.h"
#include "ui/settingsdialog.h"
#include "widgets/plainmessagebox.h"
#include "widgets/waitcursorguard.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

namespace {

const QString kConfigFileFilter = QStringLiteral("JSON files (*.json);;All files (*)");

QString productTitle(const QString &title)
{
    return title + QStringLiteral(" \u2014 Korvex");
}

// Callers pass the bare title: the product suffix is added here, and wrapping the title in
// productTitle at the call as well would show it twice. The same holds for confirmWithOwnButton.
void showCritical(QWidget *parent, const QString &title, const QString &text)
{
    plainMessageBox(parent, QMessageBox::Critical, productTitle(title), text);
}

// A warning box with one accepting button of its own before the standard
// Cancel, which is the default; true only for the accepting button.
bool confirmWithOwnButton(QWidget *parent, const QString &title, const QString &text, const QString &acceptText)
{
    // The box lives on the stack and owns the buttons added to it, so both button pointers stay
    // valid up to the comparison at the end.
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(productTitle(title));
    box.setText(text);
    // QMessageBox by default guesses whether its text is rich text. The import question includes a
    // report on a file the user picked, and a value in it that looks like markup has to appear
    // literally.
    makeMessageBoxPlainText(&box);
    QPushButton *accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.exec();
    // exec() returns an opaque value for a button with custom text, so the clicked button is
    // compared instead. Escape or closing the box counts as Cancel, the one button with a reject
    // role, and therefore gives false.
    return box.clickedButton() == accept;
}

// Theme, quick toolbar and logging of these settings, applied to the window at once.
void applyWindowSettings(MainWindow *window, const AppSettings &settings)
{
    window->applyTheme(settings.appTheme);
    // Needs a window whose quick toolbar has been created: the pointer starts out null and is used
    // here directly.
    window->quickActionToolbar()->setVisible(settings.showQuickToolbar);
    // Logging is switched before the indicator is refreshed; in the reverse order the indicator
    // could still show the previous state.
    DiagnosticLog::setEnabled(settings.loggingEnabled);
    window->updateLoggingIndicator();
}

// After the active file was replaced: reload and apply the settings. On a
// load failure nothing is applied and the error comes back; the caller says so.
QString reloadWindowSettings(MainWindow *window, const QString &logLine)
{
    QString error;
    // The returned settings count only while error stays empty. Otherwise they are dropped, and
    // the window keeps the theme, toolbar and logging state it had before the file was replaced.
    const AppSettings settings = ConfigStore().loadSettings(&error);
    if (!error.isEmpty())
        return error;
    applyWindowSettings(window, settings);
    // Written after the new logging switch took effect, so this line is subject to the
    // loggingEnabled value just loaded and not to the earlier one.
    DiagnosticLog::info(logLine);
    return QString();
}

} // namespace

// ---------------------------------------------------------------- settings

void MainWindow::openSettings()
{
    // Has to be a named local, so that it covers the whole command including the time spent in
    // dialogs. A command started from inside one of them finds the flag taken and returns without
    // a message.
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;

    ConfigStore store;
    QString error;
    AppSettings settings = store.loadSettings(&error);
    if (!error.isEmpty()) {
        // A load error alone does not decide what happens next. Recovery is offered only when the
        // health check finds a problem too; otherwise the error is reported and the command ends.
        const ConfigHealth health = store.checkHealth();
        if (!health.hasProblem) {
            plainWarning(this, QStringLiteral("Could not load settings"), error);
            statusBar()->showMessage(QStringLiteral("Could not load settings from korvex.json"));
            return;
        }
        // True means the active file was replaced, which is what makes a second load worth trying.
        // On false there are still no settings to edit, so the dialog is not opened.
        if (!showConfigRecoveryDialog(health)) {
            statusBar()->showMessage(QStringLiteral("Settings not opened because korvex.json still needs recovery"));
            return;
        }
        // The test after the second load reads this same string, so text left from the first
        // attempt must not be taken for a new failure.
        error.clear();
        settings = store.loadSettings(&error);
        if (!error.isEmpty()) {
            plainWarning(this, QStringLiteral("Could not load settings"), error);
            statusBar()->showMessage(QStringLiteral("Could not load settings after config recovery"));
            return;
        }
    }

    SettingsDialog dialog(settings, store.configFilePath(), this);
    if (dialog.exec() != QDialog::Accepted) {
        statusBar()->showMessage(QStringLiteral("Settings cancelled"));
        return;
    }
    // Taken from the dialog once, so that the values saved and the values applied to the window
    // are the same.
    const AppSettings chosen = dialog.settings();
    QString message;
    // message has two uses: it holds the reason when saving fails, and after a success it goes to
    // withSaveWarning for the status line. A true result is therefore no reason to discard it.
    if (!store.saveSettings(chosen, &message)) {
        plainWarning(this, QStringLiteral("Could not save settings"), message);
        statusBar()->showMessage(QStringLiteral("Could not save settings to korvex.json"));
        return;
    }

    // Reached only after a successful save; a failed one has returned already and leaves the
    // window on its former settings.
    applyWindowSettings(this, chosen);
    DiagnosticLog::info(QStringLiteral("Settings saved"));
    statusBar()->showMessage(withSaveWarning(chosen.loggingEnabled
                                                 ? QStringLiteral("Settings saved. Diagnostic logging enabled.")
                                                 : QStringLiteral("Settings saved. Diagnostic logging disabled."),
                                             message));
}

// ---------------------------------------------------------------- export, import, restore

void MainWindow::exportConfig()
{
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;

    ConfigStore store;
    // Previewing comes first, so an active file that cannot be previewed ends the export before
    // the user is asked for a decision or a target.
    const ConfigPreview preview = store.previewConfig(store.configFilePath());
    if (preview.hasError) {
        DiagnosticLog::error(QStringLiteral("Config export preview failed: ") + singleLineLogValue(preview.error));
        showCritical(this, QStringLiteral("Export config failed"),
                     QStringLiteral("The active korvex.json cannot be previewed/exported safely.\n\n") + preview.error);
        statusBar()->showMessage(QStringLiteral("Config export failed"));
        return;
    }
    DiagnosticLog::info(QStringLiteral("Config export preview: ") + singleLineLogValue(configPreviewSummary(preview)));

    const QString question =
        QStringLiteral("Korvex is about to export the active human-readable korvex.json.\n\n")
        + configPreviewReport(preview, QStringLiteral("Active config"))
        + QStringLiteral("\n\nSecurity note:\nThis export may include saved sessions, known hosts, settings, and "
                         "plain-v1 secrets. If plaintext password/private-key values are present, treat the exported "
                         "JSON file as sensitive.\n\nContinue?");
    // Cancel is the default and any answer but Yes stops here, so pressing Enter out of habit does
    // not write a file that may hold plaintext secrets.
    if (plainMessageBox(this, QMessageBox::Warning, productTitle(QStringLiteral("Export config preview")), question,
                        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        != QMessageBox::Yes) {
        DiagnosticLog::info(QStringLiteral("Config export cancelled after preview"));
        statusBar()->showMessage(QStringLiteral("Config export cancelled"));
        return;
    }

    // Suggests a name in the home folder, for example /home/user/korvex-export.json. The dialog
    // asks by itself before an existing file is accepted, since no option here turns that off.
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("Export Korvex config"),
                                                        QDir::homePath() + QStringLiteral("/korvex-export.json"),
                                                        kConfigFileFilter);
    // A cancelled dialog returns an empty string, and a name made only of blanks is treated alike.
    // Trimming serves this test only: the store gets the path exactly as chosen, because blanks at
    // either end can belong to a file name.
    if (target.trimmed().isEmpty()) {
        DiagnosticLog::info(QStringLiteral("Config export cancelled before selecting target"));
        return;
    }

    DiagnosticLog::info(QStringLiteral("Config export requested: target=") + singleLineLogValue(target));
    QString error;
    if (!store.exportConfig(target, &error)) {
        // The log receives the error through singleLineLogValue, while the box below shows it as
        // the store returned it.
        DiagnosticLog::error(QStringLiteral("Config export failed: ") + singleLineLogValue(error));
        showCritical(this, QStringLiteral("Export config failed"), error);
        statusBar()->showMessage(QStringLiteral("Config export failed"));
        return;
    }
    DiagnosticLog::info(QStringLiteral("Config export successful: target=") + singleLineLogValue(target));
    plainInformation(this, productTitle(QStringLiteral("Config exported")),
                     QStringLiteral("Korvex config was exported to:\n") + target
                         + QStringLiteral("\n\nSecurity note: exported configs may contain plaintext passwords and "
                                          "private keys."));
    statusBar()->showMessage(QStringLiteral("Config exported to ") + target);
}

void MainWindow::importConfig()
{
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;

    const QString source =
        QFileDialog::getOpenFileName(this, QStringLiteral("Import Korvex config"), QDir::homePath(), kConfigFileFilter);
    if (source.trimmed().isEmpty()) {
        DiagnosticLog::info(QStringLiteral("Config import cancelled before selecting file"));
        return;
    }

    ConfigStore store;
    // The same preview as for an export, but of the chosen file: one that fails is turned down
    // before the user is asked and before importConfig is called.
    const ConfigPreview preview = store.previewConfig(source);
    if (preview.hasError) {
        DiagnosticLog::error(QStringLiteral("Config import preview failed: ") + singleLineLogValue(preview.error));
        showCritical(this, QStringLiteral("Import config failed"),
                     QStringLiteral("The selected file cannot be imported because it failed the preview check.\n\n")
                         + preview.error);
        statusBar()->showMessage(QStringLiteral("Config import failed"));
        return;
    }
    DiagnosticLog::info(QStringLiteral("Config import preview: ") + singleLineLogValue(configPreviewSummary(preview)));

    const QString question =
        QStringLiteral("Importing this config will replace the active korvex.json.\n\n")
        + configPreviewReport(preview, QStringLiteral("Import file"))
        + QStringLiteral("\n\nKorvex will create a pre-import backup of the current config before replacing it.\n\n"
                         "Security note:\nOnly import configs from trusted sources. This file may contain plaintext "
                         "saved passwords or private keys.\n\nContinue?");
    // The accepting button is labelled with the action instead of Yes, and Cancel stays the
    // default. Up to this point the command has only previewed the file, so leaving here calls for
    // no undoing.
    if (!confirmWithOwnButton(this, QStringLiteral("Import config preview"), question, QStringLiteral("Import"))) {
        DiagnosticLog::info(QStringLiteral("Config import cancelled after preview: source=") + singleLineLogValue(source));
        statusBar()->showMessage(QStringLiteral("Config import cancelled"));
        return;
    }

    DiagnosticLog::info(QStringLiteral("Config import requested: source=") + singleLineLogValue(source));
    QString error;
    QString preImportBackup;
    if (!store.importConfig(source, &error, &preImportBackup)) {
        DiagnosticLog::error(QStringLiteral("Config import failed: ") + singleLineLogValue(error));
        showCritical(this, QStringLiteral("Import config failed"), error);
        statusBar()->showMessage(QStringLiteral("Config import failed"));
        return;
    }

    QString message = QStringLiteral("Korvex config was imported from:\n") + source;
    // An empty path means the store reported no backup, and the paragraph is left out instead of
    // showing a heading with nothing below it.
    if (!preImportBackup.isEmpty())
        message += QStringLiteral("\n\nPrevious config backup created at:\n") + preImportBackup;
    DiagnosticLog::info(QStringLiteral("Config import successful: source=") + singleLineLogValue(source));
    plainInformation(this, productTitle(QStringLiteral("Config imported")), message);

    // The file has already been replaced, so a failure here does not turn the import into a failed
    // one: it is logged, the window keeps its former settings, and the final status line reports
    // both outcomes.
    const QString settingsError = reloadWindowSettings(this, QStringLiteral("Settings reloaded after config import"));
    if (!settingsError.isEmpty())
        DiagnosticLog::warning(QStringLiteral("Settings not reloaded after config import: ")
                               + singleLineLogValue(settingsError));
    // Runs whether or not the settings could be loaded, since the sidebar would otherwise go on
    // listing sessions of the replaced file.
    reloadSessionSidebar();
    statusBar()->showMessage(
        settingsError.isEmpty()
            ? QStringLiteral("Config imported. Saved sessions and settings reloaded.")
            : QStringLiteral("Config imported. Saved sessions reloaded; settings could not be reloaded: ")
                + settingsError);
}

void MainWindow::restoreLatestBackup()
{
    ReentryGuard guard(sessionStepRunning);
    if (!guard.entered())
        return;

    // Asked before any store call. There is no file dialog in this command, so this box is the
    // only point at which the user can call the restore off.
    if (!confirmWithOwnButton(this, QStringLiteral("Restore latest config backup"),
                              QStringLiteral("This will replace the active korvex.json with the newest valid "
                                             "korvex.json.bak-* backup.\n\nThe current config will be moved aside "
                                             "first as korvex.json.pre-restore-<timestamp>.\n\nContinue?"),
                              QStringLiteral("Restore"))) {
        statusBar()->showMessage(QStringLiteral("Config backup restore cancelled"));
        return;
    }

    ConfigStore store;
    QString error;
    QString restoredName;
    QString movedTo;
    // The store picks the backup itself; restoredName and movedTo tell afterwards what it used and
    // where the former file went. movedTo may be empty, and the message then names the restored
    // backup alone.
    if (!store.restoreLatestBackup(&error, &restoredName, &movedTo)) {
        showCritical(this, QStringLiteral("Restore backup failed"), error);
        statusBar()->showMessage(QStringLiteral("Config backup restore failed"));
        return;
    }

    QString message = QStringLiteral("Restored latest valid backup:\n") + restoredName;
    if (!movedTo.isEmpty())
        message += QStringLiteral("\n\nPrevious active config moved to:\n") + movedTo;
    plainInformation(this, productTitle(QStringLiteral("Backup restored")), message);

    // On an error nothing was applied, so the warning below is still logged under the logging
    // state that was in force before the restore.
    const QString settingsError =
        reloadWindowSettings(this, QStringLiteral("Settings reloaded after config backup restore"));
    if (!settingsError.isEmpty())
        DiagnosticLog::warning(QStringLiteral("Settings not reloaded after config backup restore: ")
                               + singleLineLogValue(settingsError));
    reloadSessionSidebar();
    statusBar()->showMessage(
        settingsError.isEmpty()
            ? QStringLiteral("Latest config backup restored. Saved sessions and settings reloaded.")
            : QStringLiteral("Latest config backup restored. Saved sessions reloaded; settings could not be reloaded: ")
                + settingsError);
}
