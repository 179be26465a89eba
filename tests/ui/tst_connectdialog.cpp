/*
 * Exercises a ConnectDialog on its own, without a main window, reaching its widgets by object name
 * and its results through its getters. Each test builds its dialog on the stack, so no field value
 * passes from one test to the next. The mode and validation tests take their rows from the
 * matching _data slot, which Qt Test runs first. Answers for message boxes and the file chooser
 * are queued in a MessageBoxDriver before the dialog call that opens them, and the checks follow
 * as soon as that call returns.
 */
#include "dialogform.h"
#include "messageboxdriver.h"
#include "testenvironment.h"

#include "ui/connectdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// Searches all descendants of the dialog, not just its direct children, and gives null unless both
// the widget type and the object name match. startsConsistent tests many of these names for null;
// later tests mostly use the result directly.
template <typename Widget>
Widget *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<Widget *>(QLatin1String(name));
}

QLineEdit *edit(QWidget *dialog, const char *name) { return child<QLineEdit>(dialog, name); }

} // namespace

class TestConnectDialog : public QObject
{
    Q_OBJECT
public:
    // Qt Test calls this static hook before QTEST_MAIN creates the application object, so the
    // private home and temporary folders are in place before any Qt code looks them up.
    static void initMain()
    {
        TestEnvironment::setUp();
        TestEnvironment::usePrivateHomeAndTemp();
        // A native file chooser belongs to the platform and has no Qt widgets to operate, so
        // privateKeyChooser needs the chooser that Qt draws itself.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

private slots:
    void startsConsistent();
    void modeTexts_data();
    void modeTexts();
    void authTypeAndSaveToggleFields();
    void suggestedSessionName();
    void presetValues();
    void validation_data();
    void validation();
    void privateKeyChooser();
};

// Covers the state straight after construction, with no setMode call: it has to equal the manual
// mode, with password authentication selected and saving off.
void TestConnectDialog::startsConsistent()
{
    ConnectDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manual SSH connect / auth test"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(560, 460));
    // The name is also the failure message, so a missing field is reported by its object name
    // instead of by the loop expression.
    for (const char *name : {"hostEdit", "usernameEdit", "passwordEdit", "privateKeyEdit", "sessionNameEdit", "groupEdit"})
        QVERIFY2(edit(&dialog, name), name);
    QVERIFY(child<QLabel>(&dialog, "titleLabel"));
    QCOMPARE(child<QLabel>(&dialog, "titleLabel")->styleSheet(), QStringLiteral("font-weight: bold;"));
    QVERIFY(edit(&dialog, "hostEdit")->placeholderText().contains(QStringLiteral(" or ")));

    QSpinBox *port = child<QSpinBox>(&dialog, "portSpin");
    QVERIFY(port);
    QCOMPARE(port->minimum(), 1);
    QCOMPARE(port->maximum(), 65535);
    QCOMPARE(port->value(), 22);

    QComboBox *auth = child<QComboBox>(&dialog, "authTypeCombo");
    QVERIFY(auth);
    QCOMPARE(auth->count(), 2);
    QCOMPARE(auth->itemText(0), QStringLiteral("Password"));
    // The item data, not the visible text, is what the form filling in the later tests selects by,
    // so these two strings matter apart from the captions.
    QCOMPARE(auth->itemData(0).toString(), QStringLiteral("password"));
    QCOMPARE(auth->itemText(1), QStringLiteral("Private key"));
    QCOMPARE(auth->itemData(1).toString(), QStringLiteral("key"));
    QCOMPARE(auth->currentIndex(), 0);

    QCOMPARE(edit(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    QVERIFY(edit(&dialog, "passwordEdit")->isEnabled());
    // The disabled fields follow from the two defaults above and below: password authentication
    // turns the key path off, and an unchecked save box turns name and group off.
    QVERIFY(!edit(&dialog, "privateKeyEdit")->isEnabled());
    QVERIFY(!edit(&dialog, "sessionNameEdit")->isEnabled());
    QVERIFY(!edit(&dialog, "groupEdit")->isEnabled());
    QLabel *note = child<QLabel>(&dialog, "noteLabel");
    QVERIFY(note);
    // isHidden looks at the widget's own flag. The dialog is never shown here, so isVisible would
    // be false for every child and would prove nothing.
    QVERIFY(note->isHidden());
    QVERIFY(note->wordWrap());
    QCOMPARE(note->styleSheet(), QStringLiteral("color: #b36b00;"));
    QCheckBox *save = child<QCheckBox>(&dialog, "saveCheck");
    QVERIFY(save && !save->isChecked() && save->isEnabled());
}

// A row is a mode number, the six texts in the order in which modeTexts collects them, and whether
// saving is forced. The order must stay the same in both places, because the lists are compared as
// a whole.
void TestConnectDialog::modeTexts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("texts"); // title, heading, save text, password and key placeholders, note
    QTest::addColumn<bool>("saveFixed");
    const QStringList manual{
        "Manual SSH connect / auth test", "Manual SSH connection/auth test",
        "Save this connection after successful auth", "Password", "~/.ssh/id_ed25519",
        "Saving is optional for Manual Connect. If enabled, passwords/private keys are stored in plaintext "
        "inside korvex.json."};
    QTest::newRow("manual connect") << 0 << manual << false;
    // The key placeholder contains a dash outside ASCII, so it is built with QStringLiteral, which
    // stores it as UTF-16 at compile time. The plain literals in the list need no such care.
    QTest::newRow("new session") << 1
        << QStringList{"New saved SSH session", "Create a new saved SSH session",
                       "Save this connection to korvex.json", "Password to store in plaintext plain-v1 secrets",
                       QStringLiteral("~/.ssh/id_ed25519 \u2014 file content will be copied into korvex.json"),
                       "New Session creates a saved session after a successful auth test. Passwords/private keys "
                       "are stored in plaintext inside korvex.json in this early portable mode."}
        << true;
    QTest::newRow("edit session") << 2
        << QStringList{"Edit saved SSH session", "Edit saved SSH session", "Save changes to this saved session",
                       "Leave empty to keep the saved password",
                       "Leave empty to keep the saved private key, or browse a new key file",
                       "Editing a saved session keeps the existing plaintext secret if password/private key is "
                       "left empty. Entering a new password or key replaces the saved secret in korvex.json."}
        << true;
    // A number outside 0 to 2 has to behave exactly like mode 0, which is why this row reuses the
    // manual texts.
    QTest::newRow("unknown value") << 7 << manual << false;
}

void TestConnectDialog::modeTexts()
{
    QFETCH(int, mode);
    QFETCH(QStringList, texts);
    QFETCH(bool, saveFixed);
    ConnectDialog dialog;
    // From another mode, so every text and state is set by this call.
    dialog.setMode(mode == 1 ? 2 : 1);
    // Row 1 arrives here from mode 2, and rows 0, 2 and 7 arrive from mode 1. For row 7 the box is
    // therefore already checked and locked, and the fallback to manual has to undo both.
    dialog.setMode(mode);
    const QStringList shown{dialog.windowTitle(), child<QLabel>(&dialog, "titleLabel")->text(),
                            child<QCheckBox>(&dialog, "saveCheck")->text(),
                            edit(&dialog, "passwordEdit")->placeholderText(),
                            edit(&dialog, "privateKeyEdit")->placeholderText(),
                            child<QLabel>(&dialog, "noteLabel")->text()};
    QCOMPARE(shown, texts);
    QCheckBox *save = child<QCheckBox>(&dialog, "saveCheck");
    // A forced save means checked and locked together, so the user cannot switch it off. In manual
    // mode the box is cleared and free, and the name and group fields follow it.
    QCOMPARE(save->isChecked(), saveFixed);
    QCOMPARE(save->isEnabled(), !saveFixed);
    QCOMPARE(dialog.shouldSaveConnection(), saveFixed);
    QCOMPARE(edit(&dialog, "sessionNameEdit")->isEnabled(), saveFixed);
    QCOMPARE(edit(&dialog, "groupEdit")->isEnabled(), saveFixed);
    // The plaintext note shows whenever the connection will be saved.
    QCOMPARE(child<QLabel>(&dialog, "noteLabel")->isHidden(), !saveFixed);

    // setEditMode is the edit mode or the manual one.
    dialog.setEditMode(true);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit saved SSH session"));
    dialog.setEditMode(false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manual SSH connect / auth test"));
}

void TestConnectDialog::authTypeAndSaveToggleFields()
{
    ConnectDialog dialog;
    QPushButton *browse = nullptr;
    // The button is found by its caption. The loop has no break, so the last button with that text
    // would win if there were several.
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Browse..."))
            browse = button;
    QVERIFY(browse);
    QVERIFY(browse->isEnabled());

    // The combo box is set by its item data "key", not by the caption "Private key".
    DialogForm::fill(&dialog, {{"authTypeCombo", "key"}});
    QVERIFY(dialog.isKeyAuth());
    QVERIFY(!edit(&dialog, "passwordEdit")->isEnabled());
    QVERIFY(edit(&dialog, "privateKeyEdit")->isEnabled());
    // Unlike the path field, the browse button stays enabled for both authentication types, so a
    // key can be picked before the type is changed.
    QVERIFY(browse->isEnabled());
    DialogForm::fill(&dialog, {{"authTypeCombo", "password"}});
    QVERIFY(!dialog.isKeyAuth());
    QVERIFY(edit(&dialog, "passwordEdit")->isEnabled());
    QVERIFY(!edit(&dialog, "privateKeyEdit")->isEnabled());

    // Checking the box by hand in manual mode has to unlock the same fields and show the same note
    // as a mode that forces saving.
    DialogForm::fill(&dialog, {{"saveCheck", true}});
    QVERIFY(edit(&dialog, "sessionNameEdit")->isEnabled());
    QVERIFY(edit(&dialog, "groupEdit")->isEnabled());
    QVERIFY(!child<QLabel>(&dialog, "noteLabel")->isHidden());
    DialogForm::fill(&dialog, {{"saveCheck", false}});
    QVERIFY(!edit(&dialog, "sessionNameEdit")->isEnabled());
    QVERIFY(child<QLabel>(&dialog, "noteLabel")->isHidden());
}

// The suggestion has the form user@host:port and is written only into an empty name field, so it
// never replaces a name that is already there.
void TestConnectDialog::suggestedSessionName()
{
    ConnectDialog dialog;
    QLineEdit *name = edit(&dialog, "sessionNameEdit");
    QTest::keyClicks(edit(&dialog, "hostEdit"), QStringLiteral("db.example.org"));
    // A host alone gives no suggestion; the user name has to be present as well.
    QVERIFY(name->text().isEmpty());
    // keyClicks sends one key at a time. After "r" both parts exist and the name is filled; by the
    // time "oot" arrives the field is no longer empty, so it keeps the short form.
    QTest::keyClicks(edit(&dialog, "usernameEdit"), QStringLiteral("root"));
    // Filled once, by the first character of the user name.
    QCOMPARE(name->text(), QStringLiteral("r@db.example.org:22"));
    child<QSpinBox>(&dialog, "portSpin")->setValue(2222);
    QCOMPARE(name->text(), QStringLiteral("r@db.example.org:22"));
    // Emptying the field makes it eligible again. The next port change then builds the name from
    // the full current values, root and 2200.
    name->clear();
    child<QSpinBox>(&dialog, "portSpin")->setValue(2200);
    QCOMPARE(name->text(), QStringLiteral("root@db.example.org:2200"));
    QCOMPARE(dialog.sessionName(), QStringLiteral("root@db.example.org:2200"));

    ConnectDialog editDialog;
    editDialog.setEditMode(true);
    // In edit mode an emptied name has to stay empty. By the manual rule, h, u and port 23 would
    // have produced "u@h:23".
    DialogForm::fill(&editDialog, {{"hostEdit", "h"}, {"usernameEdit", "u"}, {"sessionNameEdit", ""}});
    child<QSpinBox>(&editDialog, "portSpin")->setValue(23);
    QVERIFY(edit(&editDialog, "sessionNameEdit")->text().isEmpty());
}

void TestConnectDialog::presetValues()
{
    ConnectDialog dialog;
    dialog.setEditMode(true);
    // Port 0 is replaced by the default 22, and the last argument 1 selects private-key
    // authentication. The surrounding blanks are removed before the texts reach the fields, not
    // just when they are read back.
    dialog.setConnectionValues(QStringLiteral("  h.example  "), 0, QStringLiteral(" ops "), 1);
    dialog.setSessionNameAndGroup(QStringLiteral("  Web  "), QStringLiteral(" Prod "));
    QCOMPARE(dialog.host(), QStringLiteral("h.example"));
    QCOMPARE(edit(&dialog, "hostEdit")->text(), QStringLiteral("h.example"));
    QCOMPARE(dialog.port(), 22);
    QCOMPARE(dialog.username(), QStringLiteral("ops"));
    QVERIFY(dialog.isKeyAuth());
    QVERIFY(edit(&dialog, "privateKeyEdit")->isEnabled());
    QCOMPARE(edit(&dialog, "sessionNameEdit")->text(), QStringLiteral("Web"));
    QCOMPARE(dialog.group(), QStringLiteral("Prod"));
    // Any authentication number other than 1 is expected to mean password: 5 switches the dialog
    // back from key to password. A usable port such as 2222 is kept.
    dialog.setConnectionValues(QStringLiteral("h"), 2222, QStringLiteral("u"), 5);
    QVERIFY(!dialog.isKeyAuth());
    QCOMPARE(dialog.port(), 2222);

    // The password comes back as typed; the other texts trimmed.
    DialogForm::fill(&dialog, {{"passwordEdit", "  pw  "}, {"privateKeyEdit", "  ~/k  "}});
    // Blanks can be part of a password, so trimming it would make a correct login fail.
    QCOMPARE(dialog.password(), QStringLiteral("  pw  "));
    QCOMPARE(dialog.privateKeyPath(), QStringLiteral("~/k"));
}

void TestConnectDialog::validation_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QVariantMap>("then"); // filled after `fields`, past the name suggestion
    QTest::addColumn<QString>("title");    // empty: accepted
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");

    const QVariantMap complete{{"hostEdit", "h"}, {"usernameEdit", "u"}, {"passwordEdit", "pw"}};
    // Copies the complete form and overwrites single fields, since insert replaces the value of an
    // existing key. With an empty "hostEdit" the row still has user "u" and password "pw", so just
    // one rule can fail.
    auto with = [&](QVariantMap changes) {
        QVariantMap fields = complete;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            fields.insert(it.key(), it.value());
        return fields;
    };
    QTest::newRow("empty host") << 0 << with({{"hostEdit", ""}}) << QVariantMap()
                                << "Missing host" << "Please enter SSH host." << "hostEdit";
    QTest::newRow("blank host") << 0 << with({{"hostEdit", "   "}}) << QVariantMap()
                                << "Missing host" << "Please enter SSH host." << "hostEdit";
    QTest::newRow("blank user") << 0 << with({{"usernameEdit", "  "}}) << QVariantMap()
                                << "Missing username" << "Please enter username." << "usernameEdit";
    QTest::newRow("empty password") << 0 << with({{"passwordEdit", ""}}) << QVariantMap()
                                    << "Missing password" << "Please enter password." << "passwordEdit";
    // The password is tested for being empty without trimming, whereas host, user, key path and
    // session name count as missing when they hold only blanks.
    QTest::newRow("blank password passes") << 0 << with({{"passwordEdit", "   "}}) << QVariantMap()
                                           << QString() << QString() << QString();
    QTest::newRow("key without path") << 1 << with({{"authTypeCombo", "key"}, {"privateKeyEdit", "  "}})
                                      << QVariantMap() << "Missing private key"
                                      << "Please select private key path." << "privateKeyEdit";
    // Filling "h" and "u" makes the dialog suggest "u@h:22". The blank name is therefore set in
    // the second pass; in the first one the suggestion could take its place.
    QTest::newRow("save without name") << 0 << with({{"saveCheck", true}}) << QVariantMap{{"sessionNameEdit", " "}}
                                       << "Missing session name"
                                       << "Please enter session name or disable saving." << "sessionNameEdit";
    QTest::newRow("no save, no name") << 0 << complete << QVariantMap{{"sessionNameEdit", ""}}
                                      << QString() << QString() << QString();
    // In edit mode an empty secret means that the saved one is kept, so neither the password nor
    // the key path is required. The session name still is, as the last row shows.
    QTest::newRow("edit keeps secret") << 2 << with({{"passwordEdit", ""}}) << QVariantMap{{"sessionNameEdit", "n"}}
                                       << QString() << QString() << QString();
    QTest::newRow("edit keeps key") << 2 << with({{"authTypeCombo", "key"}}) << QVariantMap{{"sessionNameEdit", "n"}}
                                    << QString() << QString() << QString();
    QTest::newRow("edit needs name") << 2 << with({{"passwordEdit", ""}}) << QVariantMap{{"sessionNameEdit", ""}}
                                     << "Missing session name"
                                     << "Please enter session name or disable saving." << "sessionNameEdit";
}

void TestConnectDialog::validation()
{
    QFETCH(int, mode);
    QFETCH(QVariantMap, fields);
    QFETCH(QVariantMap, then);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, focus);

    ConnectDialog dialog;
    dialog.setMode(mode);
    QVERIFY(DialogForm::fill(&dialog, fields).isEmpty());
    QVERIFY(DialogForm::fill(&dialog, then).isEmpty());
    // Shown for the focus, but not modal: the driver answers only the warning.
    dialog.setWindowModality(Qt::NonModal);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    MessageBoxDriver driver;
    // An answer is queued only for rows that expect a warning. In an accepted row nothing is
    // queued, and the count of 0 below confirms that no box came up.
    if (!title.isEmpty())
        driver.clickButton(QStringLiteral("OK"));
    dialog.validateAndAccept();

    if (title.isEmpty()) {
        QCOMPARE(driver.count(), 0);
        // A new dialog has the result Rejected, so this value proves that the accept path ran. The
        // cast gives QCOMPARE the same type on both sides.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        return;
    }
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, title);
    QCOMPARE(driver.last().text, text);
    QCOMPARE(driver.last().icon, QMessageBox::Warning);
    QCOMPARE(driver.last().buttons, QStringList{QStringLiteral("OK")});
    // A rejected form has to stay open with the focus in the offending field, so the user can
    // correct it without entering the rest again.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.focusWidget());
    QCOMPARE(dialog.focusWidget()->objectName(), focus);
}

void TestConnectDialog::privateKeyChooser()
{
    const QString sshDir = TestEnvironment::homeDir() + QStringLiteral("/.ssh");
    // The folder has to exist before the chooser opens, because the test expects the chooser to
    // start in it.
    QDir().mkpath(sshDir);
    const QString keyPath = sshDir + QStringLiteral("/id_chosen");
    QFile key(keyPath);
    QVERIFY(key.open(QIODevice::WriteOnly));
    // The dialog only takes the path, so any text will do as content.
    key.write("not read by the dialog");
    key.close();

    ConnectDialog dialog;
    MessageBoxDriver driver;
    // The chooser works with password authentication selected too.
    driver.chooseFile(keyPath);
    dialog.browsePrivateKey();
    QCOMPARE(driver.count(), 1);
    QCOMPARE(driver.last().title, QStringLiteral("Select private key"));
    QCOMPARE(driver.last().fileDirectory, sshDir);
    QCOMPARE(edit(&dialog, "privateKeyEdit")->text(), keyPath);

    // A cancelled chooser must leave the earlier path in place instead of clearing the field.
    driver.clickButton(QStringLiteral("Cancel"));
    dialog.browsePrivateKey();
    QCOMPARE(driver.count(), 2);
    QCOMPARE(edit(&dialog, "privateKeyEdit")->text(), keyPath);
    QVERIFY(driver.unexpected().isEmpty());
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included here
// for its slots and meta object to be compiled.
QTEST_MAIN(TestConnectDialog)
#include "tst_connectdialog.moc"
