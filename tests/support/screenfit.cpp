#include "screenfit.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect availableFor(const QWidget *widget)
{
    const QScreen *screen = widget->window()->screen();
    return screen ? screen->availableGeometry() : QRect();
}

QString briefly(const QString &text)
{
    return text.size() > 60 ? text.left(30) + QStringLiteral("...") + text.right(20) : text;
}

QString textEditTextCut(const QTextEdit *view)
{
    const QTextDocument *document = view->document();
    const QWidget *viewport = view->viewport();
    if (document->idealWidth() > viewport->width() + 1)
        return QStringLiteral("text %1 px wide in a view of %2 px").arg(document->idealWidth()).arg(viewport->width());
    const int hidden = int(document->size().height()) - viewport->height();
    const QScrollBar *bar = view->verticalScrollBar();
    if (hidden > 1 && (!bar->isVisible() || bar->maximum() < hidden - 1))
        return QStringLiteral("%1 px of text out of view, scroll range %2").arg(hidden).arg(bar->maximum());
    return QString();
}

} // namespace

QString ScreenFit::frameOutsideScreen(const QWidget *window)
{
    const QRect available = availableFor(window);
    const QRect frame = window->frameGeometry();
    if (available.contains(frame))
        return QString();
    return QStringLiteral("frame %1 outside screen %2").arg(rectText(frame), rectText(available));
}

QString ScreenFit::widgetOutsideScreen(const QWidget *widget)
{
    const QRect available = availableFor(widget);
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (available.contains(global))
        return QString();
    return QStringLiteral("%1 at %2 outside screen %3")
        .arg(QString::fromLatin1(widget->metaObject()->className()), rectText(global), rectText(available));
}

QString ScreenFit::labelTextCut(const QLabel *label)
{
    const int width = label->contentsRect().width();
    const QFontMetrics metrics = label->fontMetrics();
    const QStringList pieces = label->wordWrap()
                                   ? label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                                   : label->text().split(QLatin1Char('\n'));
    for (const QString &piece : pieces) {
        if (metrics.horizontalAdvance(piece) > width)
            return QStringLiteral("\"%1\" is %2 px wide in a label of %3 px")
                .arg(briefly(piece))
                .arg(metrics.horizontalAdvance(piece))
                .arg(width);
    }
    const int needed = label->heightForWidth(label->width());
    if (label->height() < needed)
        return QStringLiteral("label %1 px high, its text needs %2 px").arg(label->height()).arg(needed);
    return QString();
}

QString ScreenFit::messageBoxTextHidden(QMessageBox *box)
{
    if (!box)
        return QStringLiteral("no message box");
    QStringList problems;
    if (const QString frame = frameOutsideScreen(box); !frame.isEmpty())
        problems << frame;
    QStringList shown, copied;
    const auto insideBox = [&](const QWidget *widget) {
        const QRect area(widget->mapTo(box, QPoint(0, 0)), widget->size());
        if (!box->rect().contains(area))
            problems << QStringLiteral("text at %1 outside the box %2").arg(rectText(area), rectText(box->rect()));
    };
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        shown << label->text();
        // A user selects the whole text with the mouse and copies it.
        auto *selectable = const_cast<QLabel *>(label);
        selectable->setSelection(0, int(label->text().size()));
        // The copy carries line breaks where the selection has paragraph ends.
        copied << label->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        insideBox(label);
        if (const QString cut = labelTextCut(label); !cut.isEmpty())
            problems << cut;
    }
    for (const QTextEdit *view : box->findChildren<QTextEdit *>()) {
        if (!view->isVisible())
            continue;
        shown << view->toPlainText();
        auto *selectable = const_cast<QTextEdit *>(view);
        selectable->selectAll();
        QApplication::clipboard()->clear();
        selectable->copy();
        copied << QApplication::clipboard()->text();
        insideBox(view);
        if (const QString cut = textEditTextCut(view); !cut.isEmpty())
            problems << cut;
    }
    QStringList texts{ box->text() };
    if (!box->informativeText().isEmpty())
        texts << box->informativeText();
    for (const QString &text : texts) {
        if (!shown.contains(text))
            problems << QStringLiteral("not shown as it is: ") + briefly(text);
        if (!copied.contains(text))
            problems << QStringLiteral("copied otherwise: ") + briefly(text);
    }
    return problems.join(QStringLiteral("; "));
}
