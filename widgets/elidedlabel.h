#pragma once

#include <QLabel>
#include <QString>

// A one-line plain-text label that never asks for its text's width as its
// minimum: status lines carry paths, names and server texts of any length,
// which must not widen the window. A line longer than the room is drawn cut
// with an ellipsis, and hovering it then shows the whole text, wrapped within
// the screen. text() stays the whole text as given; line breaks are drawn as
// spaces.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The line as drawn at the current width.
    QString shownText() const;
    bool isElided() const;
    // What a hover shows: the whole text in lines of half the screen's width
    // while it is cut (then the label's own tooltip below it), else the
    // label's own tooltip.
    QString shownToolTip() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString oneLineText() const;
    // One line of this text with the label's margins.
    QSize lineSize(const QString &line) const;
    QRect lineRect() const;
};
