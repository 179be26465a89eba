#include "widgets/plainmessagebox.h"

#include <QLabel>

QMessageBox::StandardButton plainMessageBox(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &title, const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool plainQuestionYes(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    return plainMessageBox(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void makeMessageBoxPlainText(QMessageBox *box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative label is created by setInformativeText and does not
    // follow the box's text format.
    for (QLabel *label : box->findChildren<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

QString plainToolTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString dialogListBlock(const QStringList &entries)
{
    QString block;
    const int shown = qMin<int>(entries.size(), 10);
    for (int i = 0; i < shown; ++i)
        block += QStringLiteral("\n- ") + entries.at(i);
    if (entries.size() > 10)
        block += QStringLiteral("\n- ...");
    return block;
}
