#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// What a user cannot see of a window on its screen. Each check returns an
// empty text when everything is shown, else what is missing.
class ScreenFit
{
public:
    // The window's frame, title bar included, leaves the available screen.
    static QString frameOutsideScreen(const QWidget *window);
    // A widget of a window (a button, a label) leaves the available screen.
    static QString widgetOutsideScreen(const QWidget *widget);
    // A label's text is cut: a line or word wider than the label, or less
    // height than its text needs at its width.
    static QString labelTextCut(const QLabel *label);
    // A message box hides some of its text: its frame leaves the screen, a
    // text widget leaves the box or cuts its text (a view that scrolls counts
    // as whole when all of it can be scrolled to), or a text of the box is
    // not shown, or not copied when selected, exactly as it is.
    static QString messageBoxTextHidden(QMessageBox *box);
};
