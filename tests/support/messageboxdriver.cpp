/*
 * Works through a queue of prepared answers while the test is blocked in a nested event loop. A
 * timer looks for the active modal dialog, poll() lets each dialog through once, and handle()
 * records what it shows, takes the next answer and carries it out. An answer can end the dialog
 * and send the flow on to its next one, so the record is stored before the answer is given. An
 * answer that does not fit the dialog is listed as unexpected and replaced by Escape.
 */
#include "messageboxdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
// The mark is a property of the dialog itself, so it disappears with it, and a later dialog at the
// same address starts unmarked.
const char kHandledProperty[] = "korvexMessageBoxDriverHandled";
}

MessageBoxDriver::MessageBoxDriver(QObject *parent)
    : QObject(parent)
{
    // The timer runs for the driver's whole life, even with an empty queue; that is how dialogs
    // nobody expected get closed.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxDriver::poll);
    m_timer.start();
}

MessageBoxDriver::~MessageBoxDriver() = default;

MessageBoxDriver &MessageBoxDriver::clickButton(const QString &buttonText)
{
    m_answers.append({Answer::ButtonText, plainButtonText(buttonText), {}});
    return *this;
}

MessageBoxDriver &MessageBoxDriver::clickButton(const QString &buttonText,
                                                std::function<void()> beforeAnswer)
{
    m_answers.append({Answer::ButtonText, plainButtonText(buttonText), std::move(beforeAnswer)});
    return *this;
}

MessageBoxDriver &MessageBoxDriver::chooseFile(const QString &fileName, std::function<void()> beforeAnswer)
{
    m_answers.append({Answer::FileName, fileName, std::move(beforeAnswer)});
    return *this;
}

MessageBoxDriver &MessageBoxDriver::pressEscape()
{
    m_answers.append({Answer::Escape, QString(), {}});
    return *this;
}

MessageBoxDriver &MessageBoxDriver::closeWindow()
{
    m_answers.append({Answer::Close, QString(), {}});
    return *this;
}

// The timer keeps running, so a dialog that appears later is escaped as unexpected unless a new
// answer is queued first.
void MessageBoxDriver::clear()
{
    m_answers.clear();
    m_records.clear();
    m_unexpected.clear();
}

// Also removes a doubled '&', so "Save && Close" becomes "Save  Close" with two spaces. Queued
// texts and button texts both pass through here, so they still match.
QString MessageBoxDriver::plainButtonText(const QString &text)
{
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    return plain;
}

QStringList MessageBoxDriver::buttonTexts(const QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts.append(plainButtonText(button->text()));
    return texts;
}

// A dialog can stay open for several ticks after its answer was taken, for example while
// beforeAnswer runs an event loop. Without the handled mark it would use up the answers meant for
// later dialogs.
void MessageBoxDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property(kHandledProperty).toBool())
        return;
    if (!qobject_cast<QDialog *>(modal))
        return;
    handle(modal);
}

// Outside message boxes this covers more than push buttons: check boxes, radio buttons and tool
// buttons are QAbstractButtons too.
static QList<QAbstractButton *> dialogButtons(QWidget *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        return box->buttons();
    return dialog->findChildren<QAbstractButton *>();
}

void MessageBoxDriver::handle(QWidget *modal)
{
    // Set before anything else, because beforeAnswer or the answer itself may run an event loop in
    // which the timer fires again.
    modal->setProperty(kHandledProperty, true);

    Record record;
    record.className = QString::fromLatin1(modal->metaObject()->className());
    record.title = modal->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        record.isMessageBox = true;
        record.text = box->text();
        record.informativeText = box->informativeText();
        record.detailedText = box->detailedText();
        record.icon = box->icon();
        record.textFormat = box->textFormat();
        record.buttons = buttonTexts(box);
        for (QAbstractButton *button : box->buttons())
            record.buttonRoles.append(box->buttonRole(button));
        if (QPushButton *def = box->defaultButton())
            record.defaultButton = plainButtonText(def->text());
        if (QAbstractButton *esc = box->escapeButton())
            record.escapeButton = plainButtonText(esc->text());
    } else {
        if (auto *fileDialog = qobject_cast<QFileDialog *>(modal)) {
            record.fileDirectory = fileDialog->directory().absolutePath();
            record.fileSelection = fileDialog->selectedFiles();
            record.fileFilters = fileDialog->nameFilters();
        }
        for (QAbstractButton *button : dialogButtons(modal)) {
            if (button->isVisible())
                record.buttons.append(plainButtonText(button->text()));
            auto *push = qobject_cast<QPushButton *>(button);
            if (push && push->isDefault())
                record.defaultButton = plainButtonText(push->text());
        }
    }

    // This Escape stands when the queue is empty.
    Answer answer{Answer::Escape, QString(), {}};
    if (m_answers.isEmpty()) {
        m_unexpected.append(record.title + QLatin1String(": ") + record.text);
    } else {
        // Taken off the queue before beforeAnswer runs, so a dialog opened from there gets the
        // following answer.
        answer = m_answers.takeFirst();
    }
    // The record is already filled and keeps the dialog as it first appeared, while the button
    // search below sees what this call changed.
    if (answer.beforeAnswer)
        answer.beforeAnswer();

    if (answer.kind == Answer::ButtonText) {
        QAbstractButton *target = nullptr;
        for (QAbstractButton *button : dialogButtons(modal)) {
            if (plainButtonText(button->text()) == answer.buttonText) {
                target = button;
                break;
            }
        }
        if (target) {
            record.answeredWith = answer.buttonText;
            // Stored before the click, which may return only after further dialogs were handled;
            // the records would otherwise be out of order.
            m_records.append(record);
            target->click();
            return;
        }
        m_unexpected.append(QLatin1String("no button \"") + answer.buttonText
                            + QLatin1String("\" in ") + record.title);
        answer.kind = Answer::Escape;
    }

    if (answer.kind == Answer::FileName) {
        auto *fileDialog = qobject_cast<QFileDialog *>(modal);
        // This is the name Qt's own widget file dialog gives its line edit. The result is null for
        // other dialogs.
        auto *nameEdit = fileDialog ? fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (nameEdit) {
            record.answeredWith = QStringLiteral("<File> ") + answer.buttonText;
            m_records.append(record);
            nameEdit->setText(answer.buttonText);
            // Accepted from the dialog's own loop, so a question it asks (such
            // as replacing an existing file) is answered by this driver too.
            QMetaObject::invokeMethod(fileDialog, "accept", Qt::QueuedConnection);
            return;
        }
        m_unexpected.append(QLatin1String("no file name field in ") + record.title);
        answer.kind = Answer::Escape;
    }

    // Closing sends a close event, while Escape below arrives as a key press, so a dialog may
    // react differently to the two.
    if (answer.kind == Answer::Close) {
        record.answeredWith = QStringLiteral("<Close>");
        m_records.append(record);
        modal->close();
        return;
    }
    record.answeredWith = QStringLiteral("<Escape>");
    m_records.append(record);
    // Nothing may use the dialog after this, since the key press can end it.
    QTest::keyClick(modal, Qt::Key_Escape);
}
