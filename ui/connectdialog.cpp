#include "ui/connectdialog.h"

#include "widgets/plainmessagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Returns the same pointer with its concrete type, so a widget can be created, named and assigned
// in one expression. The object names are what findChild and style sheet selectors match, so
// renaming one breaks such lookups.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Texts are held as UTF-8 and decoded in setMode; one placeholder contains a dash outside ASCII.
struct ModeTexts
{
    const char *windowTitle;
    const char *heading;
    const char *saveText;
    // Also decides whether the box is locked: a mode that starts with saving on does not let the
    // user turn it off.
    bool saveChecked;
    const char *passwordPlaceholder;
    const char *keyPlaceholder;
    const char *note;
};

// The tables are static, so the returned reference stays valid after the call. A mode that is
// neither NewSession nor EditSession gets the manual texts.
const ModeTexts &modeTexts(int mode)
{
    static const ModeTexts manual{
        "Manual SSH connect / auth test", "Manual SSH connection/auth test",
        "Save this connection after successful auth", false, "Password", "~/.ssh/id_ed25519",
        "Saving is optional for Manual Connect. If enabled, passwords/private keys are stored in "
        "plaintext inside korvex.json."};
    static const ModeTexts newSession{
        "New saved SSH session", "Create a new saved SSH session", "Save this connection to korvex.json",
        true, "Password to store in plaintext plain-v1 secrets",
        "~/.ssh/id_ed25519 \u2014 file content will be copied into korvex.json",
        "New Session creates a saved session after a successful auth test. Passwords/private keys are "
        "stored in plaintext inside korvex.json in this early portable mode."};
    static const ModeTexts edit{
        "Edit saved SSH session", "Edit saved SSH session", "Save changes to this saved session", true,
        "Leave empty to keep the saved password",
        "Leave empty to keep the saved private key, or browse a new key file",
        "Editing a saved session keeps the existing plaintext secret if password/private key is left "
        "empty. Entering a new password or key replaces the saved secret in korvex.json."};
    if (mode == ConnectDialog::NewSession)
        return newSession;
    if (mode == ConnectDialog::EditSession)
        return edit;
    return manual;
}

} // namespace

ConnectDialog::ConnectDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Manual SSH connect / auth test"));
    setModal(true);
    resize(560, 460);

    auto *layout = new QVBoxLayout(this);
    titleLabel = named(new QLabel(QStringLiteral("Manual SSH connection/auth test"), this), "titleLabel");
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(titleLabel);

    auto *form = new QFormLayout;
    hostEdit = named(new QLineEdit(this), "hostEdit");
    hostEdit->setPlaceholderText(QStringLiteral("server.example.com or 192.168.1.10"));
    form->addRow(QStringLiteral("Host:"), hostEdit);

    portSpin = named(new QSpinBox(this), "portSpin");
    // The range also limits values set from code: 70000 would become 65535.
    portSpin->setRange(1, 65535);
    portSpin->setValue(22);
    form->addRow(QStringLiteral("Port:"), portSpin);

    usernameEdit = named(new QLineEdit(this), "usernameEdit");
    usernameEdit->setPlaceholderText(QStringLiteral("root, user, admin..."));
    form->addRow(QStringLiteral("Username:"), usernameEdit);

    authTypeCombo = named(new QComboBox(this), "authTypeCombo");
    // The second argument is the item data that isKeyAuth and setConnectionValues compare. The
    // visible label can change freely, but the data strings must match in all three places.
    authTypeCombo->addItem(QStringLiteral("Password"), QStringLiteral("password"));
    authTypeCombo->addItem(QStringLiteral("Private key"), QStringLiteral("key"));
    authTypeCombo->setCurrentIndex(0);
    form->addRow(QStringLiteral("Auth type:"), authTypeCombo);

    passwordEdit = named(new QLineEdit(this), "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setPlaceholderText(QStringLiteral("Password"));
    form->addRow(QStringLiteral("Password:"), passwordEdit);

    auto *keyRow = new QWidget(this);
    auto *keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    privateKeyEdit = named(new QLineEdit(keyRow), "privateKeyEdit");
    privateKeyEdit->setPlaceholderText(QStringLiteral("~/.ssh/id_ed25519"));
    auto *browseButton = new QPushButton(QStringLiteral("Browse..."), keyRow);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    keyLayout->addWidget(privateKeyEdit);
    keyLayout->addWidget(browseButton);
    form->addRow(QStringLiteral("Private key:"), keyRow);

    saveCheck = named(new QCheckBox(QStringLiteral("Save this connection"), this), "saveCheck");
    saveCheck->setChecked(false);
    form->addRow(QString(), saveCheck);

    sessionNameEdit = named(new QLineEdit(this), "sessionNameEdit");
    sessionNameEdit->setPlaceholderText(QStringLiteral("Example: Nextcloud Backend"));
    form->addRow(QStringLiteral("Session name:"), sessionNameEdit);

    groupEdit = named(new QLineEdit(this), "groupEdit");
    groupEdit->setPlaceholderText(QStringLiteral("Example: Morlane"));
    form->addRow(QStringLiteral("Group:"), groupEdit);
    layout->addLayout(form);

    noteLabel = named(new QLabel(QStringLiteral("Saved passwords/private keys are stored in plaintext inside "
                                                "korvex.json in this early portable mode."),
                                 this),
                      "noteLabel");
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setWordWrap(true);
    noteLabel->setStyleSheet(QStringLiteral("color: #b36b00;"));
    layout->addWidget(noteLabel);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    // The slots are lambdas without arguments because each update reads the widgets afresh, so the
    // same methods can also be called directly.
    connect(authTypeCombo, &QComboBox::currentTextChanged, this, [this] { updateAuthFields(); });
    connect(saveCheck, &QCheckBox::toggled, this, [this] { updateSaveControls(); });
    connect(hostEdit, &QLineEdit::textChanged, this, [this] { updateSuggestedSessionName(); });
    connect(usernameEdit, &QLineEdit::textChanged, this, [this] { updateSuggestedSessionName(); });
    connect(portSpin, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this] { updateSuggestedSessionName(); });
    connect(browseButton, &QPushButton::clicked, this, [this] { browsePrivateKey(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK is not wired to accept directly; otherwise the dialog would close with required fields
    // empty.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { validateAndAccept(); });

    // The mode must be set before the updates below, since they read mode and editMode. The
    // explicit calls bring the fields into line at the start, when no signal may have fired.
    setMode(ManualConnect);
    updateAuthFields();
    updateSaveControls();
    updateSuggestedSessionName();
}

void ConnectDialog::setMode(int newMode)
{
    mode = newMode;
    // Has to be stored before updateSaveControls runs, because that method uses it to decide
    // whether the note is visible.
    editMode = newMode == EditSession;
    const ModeTexts &texts = modeTexts(newMode);
    setWindowTitle(QString::fromUtf8(texts.windowTitle));
    titleLabel->setText(QString::fromUtf8(texts.heading));
    saveCheck->setText(QString::fromUtf8(texts.saveText));
    // Calling setMode again resets the box to the mode's default and discards the user's choice.
    // New and edit modes check and lock it; manual mode clears and frees it.
    saveCheck->setChecked(texts.saveChecked);
    saveCheck->setEnabled(!texts.saveChecked);
    passwordEdit->setPlaceholderText(QString::fromUtf8(texts.passwordPlaceholder));
    privateKeyEdit->setPlaceholderText(QString::fromUtf8(texts.keyPlaceholder));
    noteLabel->setText(QString::fromUtf8(texts.note));
    // Called directly because toggled is not emitted when the box already had this state, for
    // instance when switching from NewSession to EditSession.
    updateSaveControls();
    updateAuthFields();
}

void ConnectDialog::setEditMode(bool edit)
{
    setMode(edit ? EditSession : ManualConnect);
}

// For an edit, call setMode first: in other modes, filling host and username can put a suggested
// name into an empty name field.
void ConnectDialog::setConnectionValues(const QString &host, int port, const QString &username, int authType)
{
    hostEdit->setText(host.trimmed());
    // A port of zero or less stands for the default, 22. It is set before the username so that a
    // suggestion made on the username change already has the right port: "srv", 2222 and "root"
    // give "root@srv:2222" in an empty form.
    portSpin->setValue(port <= 0 ? 22 : port);
    usernameEdit->setText(username.trimmed());
    // Only authType 1 selects the key entry; other numbers select the password entry.
    const int index = authTypeCombo->findData(authType == 1 ? QStringLiteral("key") : QStringLiteral("password"),
                                              Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        authTypeCombo->setCurrentIndex(index);
    // Needed when the index stays the same, as the combo box then sends no signal.
    updateAuthFields();
}

void ConnectDialog::setSessionNameAndGroup(const QString &name, const QString &group)
{
    sessionNameEdit->setText(name.trimmed());
    groupEdit->setText(group.trimmed());
}

// Text getters trim outer spaces, so the checks in validateAndAccept and the caller see the same
// values.
QString ConnectDialog::host() const { return hostEdit->text().trimmed(); }
int ConnectDialog::port() const { return portSpin->value(); }
QString ConnectDialog::username() const { return usernameEdit->text().trimmed(); }
// Left untrimmed on purpose of accuracy: spaces can be part of a password, so one consisting only
// of spaces also counts as filled in.
QString ConnectDialog::password() const { return passwordEdit->text(); }
QString ConnectDialog::privateKeyPath() const { return privateKeyEdit->text().trimmed(); }
bool ConnectDialog::shouldSaveConnection() const { return saveCheck->isChecked(); }
QString ConnectDialog::sessionName() const { return sessionNameEdit->text().trimmed(); }
QString ConnectDialog::group() const { return groupEdit->text().trimmed(); }

bool ConnectDialog::isKeyAuth() const
{
    return authTypeCombo->currentData(Qt::UserRole).toString() == QLatin1String("key");
}

void ConnectDialog::updateAuthFields()
{
    // Exactly one of the two inputs is enabled. The disabled one keeps its text, so switching the
    // type back and forth loses nothing, and its getter still returns that text; callers should
    // check isKeyAuth first.
    const bool key = isKeyAuth();
    passwordEdit->setEnabled(!key);
    privateKeyEdit->setEnabled(key);
}

void ConnectDialog::updateSaveControls()
{
    const bool save = saveCheck->isChecked();
    // Name and group matter only for a saved connection. Turning saving off disables them but does
    // not clear them.
    sessionNameEdit->setEnabled(save);
    groupEdit->setEnabled(save);
    noteLabel->setVisible(save || editMode);
}

void ConnectDialog::updateSuggestedSessionName()
{
    // An edited session keeps its name, even if the user has emptied the field. In the other modes
    // a name already present is left alone, and nothing is suggested until both host and username
    // are filled.
    if (mode == EditSession)
        return;
    if (!sessionNameEdit->text().trimmed().isEmpty())
        return;
    const QString host = hostEdit->text().trimmed();
    const QString user = usernameEdit->text().trimmed();
    if (!host.isEmpty() && !user.isEmpty())
        sessionNameEdit->setText(user + QLatin1Char('@') + host + QLatin1Char(':')
                                 + QString::number(portSpin->value()));
}

void ConnectDialog::browsePrivateKey()
{
    // Only the chosen path is stored; the key file is not read here. Cancelling returns an empty
    // path, which leaves the earlier entry in place.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select private key"),
                                                      QDir::homePath() + QStringLiteral("/.ssh"));
    if (!path.isEmpty())
        privateKeyEdit->setText(path);
}

void ConnectDialog::validateAndAccept()
{
    // Shows the warning, then moves focus to the field to correct. Returning its result ends
    // validation at the first problem, so the user sees one message at a time, in the order of the
    // checks below.
    auto refuse = [this](QWidget *field, const QString &title, const QString &text) {
        plainWarning(this, title, text);
        field->setFocus();
    };
    if (host().isEmpty())
        return refuse(hostEdit, QStringLiteral("Missing host"), QStringLiteral("Please enter SSH host."));
    if (username().isEmpty())
        return refuse(usernameEdit, QStringLiteral("Missing username"), QStringLiteral("Please enter username."));
    // Edit mode lets an empty password or key path through, because there an empty field means
    // keeping the saved secret. The other modes need the one that fits the chosen auth type.
    if (!isKeyAuth() && !editMode && password().isEmpty())
        return refuse(passwordEdit, QStringLiteral("Missing password"), QStringLiteral("Please enter password."));
    if (isKeyAuth() && !editMode && privateKeyPath().isEmpty())
        return refuse(privateKeyEdit, QStringLiteral("Missing private key"),
                      QStringLiteral("Please select private key path."));
    // A name is required only when saving; the group may stay empty.
    if (saveCheck->isChecked() && sessionName().isEmpty())
        return refuse(sessionNameEdit, QStringLiteral("Missing session name"),
                      QStringLiteral("Please enter session name or disable saving."));
    accept();
}
