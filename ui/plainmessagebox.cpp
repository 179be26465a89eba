#include "ui/plainmessagebox.h"

QMessageBox::StandardButton plainMessageBox(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    // Starts with an empty text; the real one is set after the format has been switched from Qt's
    // automatic detection to plain.
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // NoButton leaves the choice of the default button to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool plainQuestionYes(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    return plainMessageBox(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
