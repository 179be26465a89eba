#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

// Message boxes whose texts are shown as plain text: they carry session
// names, hosts, user names, paths and server texts, which must never be
// read as rich text. Their whole text stays within the screen: long names
// and paths break anywhere, a text taller than the screen scrolls.
QMessageBox::StandardButton plainMessageBox(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

inline void plainWarning(QWidget *parent, const QString &title, const QString &text)
{
    plainMessageBox(parent, QMessageBox::Warning, title, text);
}

inline void plainInformation(QWidget *parent, const QString &title, const QString &text)
{
    plainMessageBox(parent, QMessageBox::Information, title, text);
}

// Yes and No, No the default; true only for Yes.
bool plainQuestionYes(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

// Shows the text and the informative text of a box with its own buttons as
// plain text, whole within the screen however long its words; call after the
// texts and the icon are set (buttons may come before or after).
void makeMessageBoxPlainText(QMessageBox *box);

// A tooltip that shows the text exactly as given: tooltips go through Qt's
// rich-text guess, so names, hosts, paths and errors are escaped.
QString plainToolTip(const QString &text);

// A list in a dialog's text: one "\n- " line per entry, ten at most, then
// one "- ..." line when there are more.
QString dialogListBlock(const QStringList &entries);
