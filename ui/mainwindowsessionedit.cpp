#include "ui/mainwindow.h"

#include "config/configstore.h"
#include "ui/connectdialog.h"
#include "ui/connectionpreflight.h"
#include "ui/privatekeyfile.h"
#include "ui/savewarning.h"
#include "widgets/plainmessagebox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

void MainWindow::editSavedSession(const QString &sessionId)
{
    ConfigStore store;
    SessionRecord stored;
    QString message;
    // A failed load can mean that the sidebar lists an id the file no longer has, so the list is
    // rebuilt along with the warning.
    if (!store.loadSession(sessionId, &stored, &message)) {
        plainWarning(this, QStringLiteral("Could not load saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not load saved session for editing: ") + sessionId);
        reloadSessionSidebar();
        return;
    }

    ConnectDialog dialog(this);
    dialog.setEditMode(true);
    // The dialog takes the authentication type as a number: 1 for a private key, 0 for anything
    // else.
    dialog.setConnectionValues(stored.host, stored.port, stored.username,
                               stored.authType == AuthType::PrivateKey ? 1 : 0);
    dialog.setSessionNameAndGroup(stored.name, stored.group);
    if (dialog.exec() != QDialog::Accepted) {
        statusBar()->showMessage(QStringLiteral("Edit session cancelled"));
        return;
    }

    // A separate record, because the id, name and authType in stored are still needed below to
    // find the entry, name it in messages and detect a changed type.
    SessionRecord updated;
    updated.name = dialog.sessionName();
    updated.group = dialog.group();
    updated.host = dialog.host();
    updated.port = dialog.port();
    updated.username = dialog.username();
    // The id is derived from name, host, port and username. Changing port 22 to 2222 therefore
    // feeds in a different value, whereas moving the session to another group does not.
    updated.id = ConfigStore::makeSessionId(updated.name, updated.host, updated.port, updated.username);
    updated.authType = dialog.isKeyAuth() ? AuthType::PrivateKey : AuthType::Password;

    QString secret;
    // Stays false when the key path or password field is left empty, which means keeping the
    // stored secret. An empty password thus cannot be entered as a new one.
    bool replaceSecret = false;
    if (dialog.isKeyAuth()) {
        if (!dialog.privateKeyPath().isEmpty()) {
            QString fileError;
            // The key is read before the store is asked to change anything, so an unreadable file
            // leaves the saved session as it was.
            if (!readPrivateKeyFile(dialog.privateKeyPath(), &secret, &fileError)) {
                plainWarning(this, QStringLiteral("Could not read private key"),
                             QStringLiteral("Could not read private key file for JSON save: ") + fileError);
                statusBar()->showMessage(QStringLiteral("Could not read replacement private key"));
                return;
            }
            replaceSecret = true;
        }
    } else if (!dialog.password().isEmpty()) {
        secret = dialog.password();
        replaceSecret = true;
    }

    // A kept secret would be of the wrong kind for the new type. Example: a password session
    // switched to key authentication with no file chosen has differing types and replaceSecret
    // false, so it stops here; choosing a file lets it through.
    if (updated.authType != stored.authType && !replaceSecret) {
        plainWarning(this, QStringLiteral("New secret required"),
                     QStringLiteral("Authentication type was changed. Please enter a new password or choose a "
                                    "new private key file."));
        statusBar()->showMessage(QStringLiteral("Edit session requires a new secret when auth type changes"));
        return;
    }

    bool idChanged = false;
    // The entry is looked up by its former id, since updated.id may already differ. The secret
    // matters only together with replaceSecret, as it is empty when the stored one is kept.
    if (!store.updateSession(stored.id, updated, secret, replaceSecret, &message, &idChanged)) {
        plainWarning(this, QStringLiteral("Could not update saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not update saved session: ") + stored.name);
        return;
    }
    reloadSessionSidebar();
    QString status = QStringLiteral("Updated saved session: ") + updated.name;
    if (idChanged)
        status += QStringLiteral(" (session id changed)");
    // The parts join into one sentence, such as "Updated saved session: web (session id changed)
    // and kept existing plaintext secret".
    status += replaceSecret ? QStringLiteral(" and replaced plaintext secret")
                            : QStringLiteral(" and kept existing plaintext secret");
    statusBar()->showMessage(withSaveWarning(status, message));
}

void MainWindow::deleteSavedSession(const QString &sessionId)
{
    ConfigStore store;
    SessionRecord session;
    QString message;
    if (!store.loadSession(sessionId, &session, &message)) {
        plainWarning(this, QStringLiteral("Could not load saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not load saved session for deletion: ") + sessionId);
        reloadSessionSidebar();
        return;
    }

    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Delete saved session"));
    box.setText(QStringLiteral("Delete saved session?"));
    box.setInformativeText(QStringLiteral("Session: ") + session.name + QStringLiteral("\nTarget: ")
                           + connectionTargetText(session)
                           + QStringLiteral("\n\nThis removes the saved session and its password/private-key "
                                            "secret if no other session uses it.\nKnown-host trust records "
                                            "will NOT be deleted."));
    // The session name and target are saved values, so they must be shown literally and not be
    // read as markup.
    makeMessageBoxPlainText(&box);
    QPushButton *deleteButton = box.addButton(QStringLiteral("Delete session"), QMessageBox::DestructiveRole);
    QPushButton *cancelButton = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Default and escape button are both Cancel, so neither Enter, Escape nor closing the box
    // deletes the session. Only a click on the delete button itself passes the test below.
    box.setDefaultButton(cancelButton);
    box.setEscapeButton(cancelButton);
    box.exec();
    if (box.clickedButton() != deleteButton) {
        statusBar()->showMessage(QStringLiteral("Delete session cancelled"));
        return;
    }

    bool removedSecret = false;
    // removedSecret separates two successful outcomes: the secret went with the session, or it
    // stayed, and the status line words them differently.
    if (!store.deleteSession(session.id, &message, &removedSecret)) {
        plainWarning(this, QStringLiteral("Could not delete saved session"), message);
        statusBar()->showMessage(QStringLiteral("Could not delete saved session: ") + session.name);
        return;
    }
    reloadSessionSidebar();
    const QString status = QStringLiteral("Deleted saved session: ") + session.name
        + (removedSecret ? QStringLiteral(" and removed unused secret")
                         : QStringLiteral(". Secret was kept because it is shared or missing"));
    statusBar()->showMessage(withSaveWarning(status, message));
}
