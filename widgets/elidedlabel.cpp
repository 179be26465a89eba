#include "widgets/elidedlabel.h"

#include "widgets/plainmessagebox.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone.
    return lineSize(QStringLiteral("\u2026"));
}

QSize ElidedLabel::sizeHint() const
{
    return lineSize(oneLineText());
}

QSize ElidedLabel::lineSize(const QString &line) const
{
    const QMargins margins = contentsMargins();
    const int extra = 2 * margin();
    return QSize(fontMetrics().horizontalAdvance(line) + margins.left() + margins.right() + extra,
                 fontMetrics().height() + margins.top() + margins.bottom() + extra);
}

QString ElidedLabel::oneLineText() const
{
    QString line = text();
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

QRect ElidedLabel::lineRect() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(oneLineText(), Qt::ElideRight, lineRect().width());
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(oneLineText()) > lineRect().width();
}

QString ElidedLabel::shownToolTip() const
{
    if (!isElided())
        return toolTip();
    // The label's own tooltip, if any, still follows as a wrapped paragraph.
    const QString own = toolTip();
    return own.isEmpty() ? plainToolTip(text())
                         : plainToolTip(text()) + QStringLiteral("<p>") + own.toHtmlEscaped() + QStringLiteral("</p>");
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    const QString tip = shownToolTip();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this, QRect(), toolTipDuration());
    return true;
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, lineRect(), int(align) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}
