#pragma once

#include "config/appsettings.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QToolButton;

// The paged editor of the application settings. It only edits a copy: the
// settings command saves what settings() returns after the dialog was
// accepted. Every member widget carries its member name as object name.
class SettingsDialog : public QDialog
{
public:
    SettingsDialog(const AppSettings &settings, const QString &configPath, QWidget *parent = nullptr);

    // The values of the widgets; meaningful after the dialog was accepted.
    AppSettings settings() const;

private:
    void addSettingsPage(const QString &title, QWidget *page);
    // A page with its section title and an empty row grid, registered under the title.
    QGridLayout *addGridPage(const QString &title);
    void addSettingRow(QGridLayout *grid, int &row, const QString &labelText, QWidget *editor,
                       const QString &helpText, const QString &toolTip);
    static QLabel *makeHelpLabel(const QString &text, QWidget *parent);
    static QToolButton *makeInfoButton(const QString &toolTip, QWidget *parent);
    static QLabel *makeSectionTitle(const QString &text, QWidget *parent);
    static QFrame *makeSecurityWarningBox(const QString &text, QWidget *parent);

    void copyConfigPath();
    void openConfigFolder();
    void validateAndAccept();

    QString configPath;
    QLineEdit *configPathEdit = nullptr;
    QComboBox *themeCombo = nullptr;
    QLineEdit *fontFamilyEdit = nullptr;
    QSpinBox *fontSizeSpin = nullptr;
    QCheckBox *quickToolbarCheck = nullptr;
    QCheckBox *loggingCheck = nullptr;
    QCheckBox *backupsCheck = nullptr;
    QSpinBox *maxBackupsSpin = nullptr;
    QLabel *doubleClickLabel = nullptr;
    QListWidget *pageList = nullptr;
    QStackedWidget *pageStack = nullptr;
};
