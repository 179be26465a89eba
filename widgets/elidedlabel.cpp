#include "widgets/elidedlabel.h"

#include "widgets/plainmessagebox.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolTip>

namespace {

// The text in lines no wider than `width`, each broken after the last "/" or
// space that fits, or after the last character that fits where there is
// none. Line breaks of the text stay breaks; no character is dropped.
QString wrapped(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, paragraph);
        int start = 0;
        while (metrics.horizontalAdvance(paragraph.mid(start)) > width) {
            graphemes.setPosition(start);
            int fits = graphemes.toNextBoundary(); // at least one character a line
            int lastBreak = -1;
            for (int next = fits; next > 0; next = graphemes.toNextBoundary()) {
                if (next > fits && metrics.horizontalAdvance(paragraph.mid(start, next - start)) > width)
                    break;
                fits = next;
                const QChar last = paragraph.at(next - 1);
                if (last == QLatin1Char('/') || last == QLatin1Char(' '))
                    lastBreak = next;
            }
            const int end = lastBreak > start ? lastBreak : fits;
            lines << paragraph.mid(start, end - start);
            start = end;
        }
        lines << paragraph.mid(start);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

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
    // Wrapped to half the screen's width: a cut line usually holds a long
    // path whose end matters, and a one-line tooltip would run off the screen.
    const QScreen *shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const int width = shownOn ? shownOn->availableGeometry().width() / 2 : 640;
    const QString whole = plainToolTip(wrapped(text(), QFontMetrics(QToolTip::font()), width));
    // The label's own tooltip, if any, still follows as a wrapped paragraph.
    const QString own = toolTip();
    return own.isEmpty() ? whole : whole + QStringLiteral("<p>") + own.toHtmlEscaped() + QStringLiteral("</p>");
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
