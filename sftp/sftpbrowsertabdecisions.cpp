// The questions the queue run asks before it overwrites or deletes; queueing
// deletions asks through the same delete question.

#include "sftp/sftpbrowsertab.h"

#include "config/diagnosticlog.h"
#include "sftp/queuedecisiontext.h"
#include "sftp/sftplogvalue.h"
#include "widgets/plainmessagebox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

// Asks about one conflict and returns the answer. The two "all" choices are only reported, not
// remembered here, so applying them to later conflicts is up to the caller.
QueueConflictChoice SftpBrowserTab::askQueueOverwrite(const QString &title, const QString &targetPath,
                                                      const QString &existingDescription,
                                                      const QString &incomingDescription)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(joinTextBlocks(QStringLiteral("Queue target already exists:"), existingDescription,
                               incomingDescription, QStringLiteral("Overwrite this queue target?")));
    box.setInformativeText(QStringLiteral("Target: %1\nChoose one item, all remaining queue conflicts of this "
                                          "direction, or stop the queue.")
                               .arg(targetPath));
    makeMessageBoxPlainText(&box);
    // Two pairs of buttons share a role, so a role cannot tell "Overwrite" from "Overwrite all".
    // The pointers are kept for comparison with clickedButton; the box owns the buttons, so they
    // are valid only while it exists.
    QPushButton *overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::AcceptRole);
    QPushButton *skip = box.addButton(QStringLiteral("Skip"), QMessageBox::NoRole);
    QPushButton *overwriteAll = box.addButton(QStringLiteral("Overwrite all"), QMessageBox::AcceptRole);
    QPushButton *skipAll = box.addButton(QStringLiteral("Skip all"), QMessageBox::NoRole);
    QPushButton *cancelQueue = box.addButton(QStringLiteral("Cancel queue"), QMessageBox::RejectRole);
    box.setDefaultButton(overwrite);
    // Escape, or closing the window, counts as "Cancel queue", while Enter takes the default,
    // "Overwrite".
    box.setEscapeButton(cancelQueue);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == overwrite)
        return QueueConflictChoice::Overwrite;
    if (clicked == skip)
        return QueueConflictChoice::Skip;
    if (clicked == overwriteAll)
        return QueueConflictChoice::OverwriteAll;
    if (clicked == skipAll)
        return QueueConflictChoice::SkipAll;
    // Reached for "Cancel queue" and also when no button matches, so an unclear answer stops the
    // queue and does not overwrite.
    return QueueConflictChoice::CancelQueue;
}

bool SftpBrowserTab::confirmDelete(const QString &title, const QStringList &lines, const QString &logLead,
                                   const QString &countFields)
{
    const bool accepted = plainMessageBox(this, QMessageBox::Warning, title, lines.join(QLatin1Char('\n')),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                          == QMessageBox::Yes;
    DiagnosticLog::warning(queueLogLead(logLead)
                           % queueLogField(QStringLiteral("accepted"),
                                           accepted ? QStringLiteral("true") : QStringLiteral("false"))
                           % countFields);
    return accepted;
}

QString SftpBrowserTab::deleteCountFields(int files, int folders)
{
    return queueLogField(QStringLiteral("files"), QString::number(files))
           % queueLogField(QStringLiteral("folders"), QString::number(folders));
}

QString SftpBrowserTab::deleteCountFields(int files, int folders, int skipped)
{
    return deleteCountFields(files, folders) % queueLogField(QStringLiteral("skipped"), QString::number(skipped));
}

bool SftpBrowserTab::confirmLocalDeleteRun(int files, int folders)
{
    return confirmDelete(
        QStringLiteral("Confirm local delete queue — Korvex"),
        { QStringLiteral("You have queued local item(s) for deletion."), QString(),
          QStringLiteral("Local files/symlinks: %1").arg(files), QStringLiteral("Local empty folders: %1").arg(folders),
          QString(), QStringLiteral("This will permanently delete local item(s) from this computer."),
          QStringLiteral("This is not a Korvex recycle bin operation."),
          QStringLiteral("Non-empty recursive folder delete is not supported; non-empty folders are skipped before "
                         "enqueue or should fail safely."),
          QString(), QStringLiteral("Continue with the queue?") },
        QStringLiteral("SFTP local delete run confirmation: session="), deleteCountFields(files, folders));
}

bool SftpBrowserTab::confirmRemoteDeleteRun(int files, int folders)
{
    return confirmDelete(
        QStringLiteral("Confirm remote delete queue — Korvex"),
        { QStringLiteral("You have queued remote item(s) for deletion."), QString(),
          QStringLiteral("Remote files/symlinks: %1").arg(files), QStringLiteral("Remote folders: %1").arg(folders),
          QString(), QStringLiteral("This will permanently delete remote item(s) from the server."),
          QStringLiteral("This is not a recycle bin operation."),
          QStringLiteral("Non-empty recursive folder delete is not supported; non-empty folders should fail safely."),
          QString(), QStringLiteral("Continue with the queue?") },
        QStringLiteral("SFTP remote delete run confirmation: session="), deleteCountFields(files, folders));
}
