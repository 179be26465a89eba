#include "ui/hostkeytrustdecision.h"

#include "config/configstore.h"
#include "config/knownhostcheck.h"
#include "ui/connectionpreflight.h"
#include "widgets/plainmessagebox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

QString hostPortText(const QString &host, int port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

namespace {

// Save stands for the permanent choice in all three questions, whether it adds a first key, adds a
// further key or replaces one.
enum class TrustChoice { TrustOnce, Save, Cancel };

// The texts of one of the three questions.
struct TrustQuestion
{
    // The defaults suit the unknown and additional cases; changedKeyQuestion overrides the icon,
    // the button role and the position.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString title;
    QString text;
    QString informativeText;
    QString saveButtonText;
    QMessageBox::ButtonRole saveButtonRole = QMessageBox::AcceptRole;
    bool saveButtonFirst = false;
    QString saveFailedTitle;
    // These four texts become the decision string of the result, which reports print and
    // approvedHostKeyFor copies. Their prefix (UNKNOWN, ADDITIONAL KEY or CHANGED) tells which
    // question was asked.
    QString trustedOnceDecision;
    QString savedDecision;
    QString saveFailedDecision;
    QString cancelledDecision;
};

TrustQuestion unknownHostQuestion(const QString &host, int port, const QString &keyType,
                                  const QString &fingerprint, bool beforeShell)
{
    TrustQuestion q;
    q.title = QStringLiteral("Unknown SSH host");
    q.text = QStringLiteral("This SSH host is not trusted yet.");
    // The entries are joined with line feeds, so an empty QString gives a blank line. beforeShell
    // changes nothing but the closing sentence.
    q.informativeText = QStringList{
        QStringLiteral("Host: ") + hostPortText(host, port),
        QStringLiteral("Key type: ") + keyType,
        QStringLiteral("Fingerprint: ") + fingerprint,
        QString(),
        beforeShell ? QStringLiteral("Do you want to trust this host before opening a shell?")
                    : QStringLiteral("Do you want to trust this host?"),
    }.join(QLatin1Char('\n'));
    q.saveButtonText = QStringLiteral("Trust permanently");
    q.saveFailedTitle = QStringLiteral("Could not save known host");
    q.trustedOnceDecision = QStringLiteral("UNKNOWN - trusted once only");
    q.savedDecision = QStringLiteral("UNKNOWN - trusted permanently and saved to config");
    q.saveFailedDecision = QStringLiteral("UNKNOWN - could not save trusted host");
    q.cancelledDecision = QStringLiteral("UNKNOWN - cancelled by user");
    return q;
}

// Asked when the host already has saved keys but none of the presented type. The saved keys are
// listed above the new one so that the user can compare them.
TrustQuestion additionalKeyQuestion(const KnownHostCheck &check, const QString &host, int port,
                                    const QString &keyType, const QString &fingerprint)
{
    TrustQuestion q;
    q.title = QStringLiteral("Additional SSH host key");
    q.text = QStringLiteral("This host is trusted, but this key type is not saved yet.");
    q.informativeText = QStringList{
        QStringLiteral("Host: ") + hostPortText(host, port),
        QString(),
        QStringLiteral("Saved host keys:"),
        check.savedKeysText,
        QString(),
        QStringLiteral("Current key type: ") + keyType,
        QStringLiteral("Current fingerprint: ") + fingerprint,
        QString(),
        QStringLiteral("If you verified this fingerprint belongs to the same server, save it as an "
                       "additional trusted key. This keeps one portable korvex.json working across "
                       "platforms that negotiate different SSH host-key algorithms."),
    }.join(QLatin1Char('\n'));
    q.saveButtonText = QStringLiteral("Trust additional key");
    q.saveFailedTitle = QStringLiteral("Could not save additional known-host key");
    q.trustedOnceDecision = QStringLiteral("ADDITIONAL KEY - trusted once only");
    q.savedDecision = QStringLiteral("ADDITIONAL KEY - trusted additional key type and saved to config");
    q.saveFailedDecision = QStringLiteral("ADDITIONAL KEY - could not save additional key type");
    q.cancelledDecision = QStringLiteral("ADDITIONAL KEY - cancelled by user");
    return q;
}

// Shows stored and current key side by side, because accepting the save here gives up the stored
// fingerprint for the new one.
TrustQuestion changedKeyQuestion(const KnownHostCheck &check, const QString &host, int port,
                                 const QString &keyType, const QString &fingerprint)
{
    TrustQuestion q;
    q.icon = QMessageBox::Critical;
    q.title = QStringLiteral("SSH host key changed");
    q.text = QStringLiteral("WARNING: The stored SSH host key does not match the current server key.");
    q.informativeText = QStringList{
        QStringLiteral("Host: ") + hostPortText(host, port),
        QString(),
        QStringLiteral("Stored key type: ") + check.storedKeyType,
        QStringLiteral("Stored fingerprint: ") + check.storedFingerprint,
        QString(),
        QStringLiteral("Current key type: ") + keyType,
        QStringLiteral("Current fingerprint: ") + fingerprint,
        QString(),
        QStringLiteral("This may mean the server was reinstalled, DNS/IP changed, or a "
                       "man-in-the-middle attack is possible."),
    }.join(QLatin1Char('\n'));
    q.saveButtonText = QStringLiteral("Replace stored key");
    // The destructive role marks the choice as one that discards data, and Qt places such a button
    // by the platform's rules for that role.
    q.saveButtonRole = QMessageBox::DestructiveRole;
    q.saveButtonFirst = true;
    q.saveFailedTitle = QStringLiteral("Could not replace known host");
    q.trustedOnceDecision = QStringLiteral("CHANGED - trusted once only");
    q.savedDecision = QStringLiteral("CHANGED - stored key replaced by user");
    q.saveFailedDecision = QStringLiteral("CHANGED - could not replace stored key");
    q.cancelledDecision = QStringLiteral("CHANGED - cancelled by user");
    return q;
}

// Shows the question modally and maps the clicked button to a choice. Whatever is not clearly one
// of the two accepting buttons counts as Cancel, so a new way of closing the box would refuse, not
// accept.
TrustChoice askTrust(QWidget *parent, const TrustQuestion &q)
{
    QMessageBox box(parent);
    makeMessageBoxPlainText(&box);
    box.setIcon(q.icon);
    box.setWindowTitle(q.title);
    box.setText(q.text);
    box.setInformativeText(q.informativeText);

    QPushButton *saveButton = nullptr;
    // Exactly one of the two tests on saveButtonFirst adds the button, so saveButton is set before
    // the dialog runs and is never added twice.
    if (q.saveButtonFirst)
        saveButton = box.addButton(q.saveButtonText, q.saveButtonRole);
    QPushButton *onceButton = box.addButton(QStringLiteral("Trust once"), QMessageBox::AcceptRole);
    if (!q.saveButtonFirst)
        saveButton = box.addButton(q.saveButtonText, q.saveButtonRole);
    QPushButton *cancelButton = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both default and escape button, so pressing Enter at once, pressing Escape or
    // closing the window refuses the key. Accepting takes a deliberate choice of another button.
    box.setDefaultButton(cancelButton);
    box.setEscapeButton(cancelButton);
    makeMessageBoxPlainText(&box);

    box.exec();
    // With custom buttons the return value of exec() does not identify the choice, so the clicked
    // button is compared by pointer. The box owns the buttons, hence the comparison happens while
    // it still exists.
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == onceButton)
        return TrustChoice::TrustOnce;
    if (clicked == saveButton)
        return TrustChoice::Save;
    return TrustChoice::Cancel;
}

} // namespace

// Expects the check to have been made for the same host, port, key type and fingerprint, as
// settleHostKeyTrust does; the values are not compared again here. The result starts out not
// allowed, and each path that permits the connection sets allowed itself.
HostKeyTrustDecision decideHostKeyTrust(QWidget *parent, ConfigStore &store,
                                        const KnownHostCheck &check, const QString &host,
                                        int port, const QString &keyType,
                                        const QString &fingerprint, bool beforeShell)
{
    HostKeyTrustDecision result;

    if (check.status == KnownHostStatus::Trusted) {
        result.allowed = true;
        result.decision = QStringLiteral("TRUSTED - stored fingerprint matches current host key");
        QString error;
        // Saving the matching key again refreshes its last_seen entry. Failure here is judged by
        // the error text and becomes a warning only, since the key has already matched and the
        // connection need not stop.
        store.saveKnownHost(host, port, keyType, fingerprint, &error);
        if (!error.isEmpty())
            result.warning = QStringLiteral("Warning while updating last_seen: ") + error;
        return result;
    }

    TrustQuestion question;
    // The final branch takes each remaining status, so one added to the enum later would get the
    // changed-key question, the sternest of the three, until it has a branch of its own.
    if (check.status == KnownHostStatus::Unknown)
        question = unknownHostQuestion(host, port, keyType, fingerprint, beforeShell);
    else if (check.status == KnownHostStatus::AdditionalKey)
        question = additionalKeyQuestion(check, host, port, keyType, fingerprint);
    else
        question = changedKeyQuestion(check, host, port, keyType, fingerprint);

    switch (askTrust(parent, question)) {
    // Nothing is written to the store, so this approval lasts no longer than the returned result
    // and the next check finds the same stored keys.
    case TrustChoice::TrustOnce:
        result.allowed = true;
        result.decision = question.trustedOnceDecision;
        break;
    case TrustChoice::Cancel:
        result.decision = question.cancelledDecision;
        break;
    case TrustChoice::Save: {
        QString error;
        // The connection is allowed only once the key has been stored. If the save fails, allowed
        // stays false even though the user agreed, and trying again with "Trust once" remains
        // possible.
        if (store.saveKnownHost(host, port, keyType, fingerprint, &error)) {
            result.allowed = true;
            result.decision = question.savedDecision;
        } else {
            result.decision = question.saveFailedDecision;
            // The error is kept in the result for the report's "Extra:" line and also shown at
            // once, so the user learns why the connection stopped.
            result.warning = error;
            plainWarning(parent, question.saveFailedTitle, error);
        }
        break;
    }
    }
    return result;
}
