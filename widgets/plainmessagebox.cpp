#include "widgets/plainmessagebox.h"

#include "widgets/messagetextview.h"

#include <QGridLayout>
#include <QLabel>
#include <QScreen>

namespace {

// The box's own labels break lines only between words: an unbroken name or
// path runs past the box and pushes the rest of the text out of a box that
// cannot be resized. Each label is shown by a view that wraps anywhere and
// scrolls within its share of the screen; the label keeps its text, so the
// box's own copy of its texts is unchanged.
void showTextsWithinScreen(QMessageBox *box)
{
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    QList<MessageTextView *> views;
    for (const QString &name : { QStringLiteral("qt_msgbox_label"), QStringLiteral("qt_msgbox_informativelabel") }) {
        const QString viewName = name + QStringLiteral("_view");
        auto *view = box->findChild<MessageTextView *>(viewName, Qt::FindDirectChildrenOnly);
        QLabel *label = box->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly);
        const int index = label ? grid->indexOf(label) : -1;
        if (index < 0 || label->text().isEmpty()) {
            if (view)
                view->hide();
            if (label && index >= 0)
                label->show();
            continue;
        }
        if (!view) {
            view = new MessageTextView(box);
            view->setObjectName(viewName);
        }
        view->setMessageText(label->text());
        view->setTextInteractionFlags(label->textInteractionFlags());
        view->setFocusPolicy(label->focusPolicy());
        if (grid->indexOf(view) < 0) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            grid->addWidget(view, row, column, rowSpan, columnSpan);
        }
        label->hide();
        view->show();
        views.append(view);
    }
    // The texts share most of the screen's height; the buttons keep the rest.
    const int screenHeight = box->screen() ? box->screen()->availableGeometry().height() : 600;
    for (MessageTextView *view : views)
        view->setMaximumTextHeight(screenHeight * 3 / 5 / int(views.size()));
}

} // namespace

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
    showTextsWithinScreen(&box);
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
    showTextsWithinScreen(box);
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
