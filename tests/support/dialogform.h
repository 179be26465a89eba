#pragma once

#include <QString>
#include <QVariantMap>

class QLabel;
class QTabWidget;
class QWidget;

// Fills the widgets of a dialog by object name, as a user would: a line edit
// takes a text, a spin box a number, a check box a bool, a combo box the item
// whose data (or else text) equals the value. Names that match no widget are
// returned, so a test can fail on a typo instead of testing nothing.
namespace DialogForm {

QStringList fill(QWidget *dialog, const QVariantMap &values);
// The application's active modal dialog, or null.
QWidget *activeDialog();
// fill() on the active modal dialog.
QStringList fillActive(const QVariantMap &values);
// Clicks the enabled entry of that text in the popup menu that opens next
// (within 50 ms); closes the menu when it has no such entry.
void clickInNextPopupMenu(const QString &entry);
// A tooltip as QToolTip shows it (rich text when Qt guesses so), with bold
// runs marked "**".
QString shownToolTip(const QString &tip);
// The label QToolTip is showing now, or null.
QLabel *shownToolTipLabel();
// A tab's title as the tab bar draws it ("&&" is one "&", a lone "&" is not
// drawn), followed by " [shortcut Alt+X]" when the title makes a keyboard
// shortcut.
QString shownTabText(const QTabWidget *tabs, int index);

} // namespace DialogForm
