#pragma once

#include <QTextDocument>
#include <QTextEdit>

// Shows a message box's text in place of its label: plain text exactly as
// given, long words broken anywhere so no line is cut, and a scroll bar when
// the text is taller than its share of the screen. What a user selects and
// copies is the text itself.
class MessageTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit MessageTextView(QWidget *parent = nullptr);

    void setMessageText(const QString &text);
    // The most height the view takes before it scrolls.
    void setMaximumTextHeight(int height);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int preferredWidth() const;
    int textHeightForWidth(int width) const;

    mutable QTextDocument measure;
    int maximumTextHeight = 0;
};
