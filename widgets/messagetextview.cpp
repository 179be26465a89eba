#include "widgets/messagetextview.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextOption>

#include <cmath>

namespace {

QTextOption wrapAnywhereOption()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

} // namespace

MessageTextView::MessageTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Reads as the label it stands for, under every theme.
    setStyleSheet(QStringLiteral("MessageTextView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    measure.setDocumentMargin(0);
    measure.setDefaultTextOption(wrapAnywhereOption());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MessageTextView::setMessageText(const QString &text)
{
    setPlainText(text);
    measure.setPlainText(text);
    updateGeometry();
}

void MessageTextView::setMaximumTextHeight(int height)
{
    maximumTextHeight = height;
    updateGeometry();
}

int MessageTextView::textHeightForWidth(int width) const
{
    measure.setDefaultFont(font());
    measure.setTextWidth(std::max(width, 1));
    return int(std::ceil(measure.size().height()));
}

bool MessageTextView::hasHeightForWidth() const
{
    return true;
}

int MessageTextView::heightForWidth(int width) const
{
    const int frame = 2 * frameWidth();
    const int height = textHeightForWidth(width - frame) + frame;
    return maximumTextHeight > 0 ? std::min(height, maximumTextHeight) : height;
}

// As a message box label would be: its natural width when that is narrow, or
// as wide as its longest word needs, between half and most of the screen.
int MessageTextView::preferredWidth() const
{
    const int screenWidth = screen() ? screen()->availableGeometry().width() : 1024;
    const int narrow = std::min(screenWidth / 2, 500);
    const int wide = std::max(narrow, std::min(screenWidth - 480, 1000));
    measure.setDefaultFont(font());
    measure.setTextWidth(-1);
    const int natural = int(std::ceil(measure.idealWidth())) + 1;
    if (natural <= narrow)
        return natural + 2 * frameWidth();
    const QFontMetrics metrics(font());
    int longestWord = 0;
    const QStringList words = measure.toPlainText().split(QRegularExpression(QStringLiteral("\\s+")),
                                                          Qt::SkipEmptyParts);
    for (const QString &word : words)
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word) + 1);
    return std::clamp(longestWord, narrow, wide) + 2 * frameWidth();
}

QSize MessageTextView::sizeHint() const
{
    const int width = preferredWidth();
    return QSize(width, heightForWidth(width));
}

QSize MessageTextView::minimumSizeHint() const
{
    return sizeHint();
}
