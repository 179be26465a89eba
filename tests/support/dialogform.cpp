#include "dialogform.h"

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace DialogForm {

// QVariantMap iterates in key order, so widgets are set in order of their names, not as the caller
// wrote them. That matters when one field changes another. A null dialog returns all the names as
// missing.
QStringList fill(QWidget *dialog, const QVariantMap &values)
{
    QStringList missing;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QWidget *widget = dialog ? dialog->findChild<QWidget *>(it.key()) : nullptr;
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            edit->setText(it.value().toString());
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            spin->setValue(it.value().toInt());
        } else if (auto *check = qobject_cast<QCheckBox *>(widget)) {
            check->setChecked(it.value().toBool());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // Data is tried before text. A value matching neither is reported as name=value, while
            // a bare name means a missing widget or an unhandled widget type.
            int index = combo->findData(it.value());
            if (index < 0)
                index = combo->findText(it.value().toString());
            if (index < 0)
                missing << it.key() + QStringLiteral("=") + it.value().toString();
            else
                combo->setCurrentIndex(index);
        } else {
            missing << it.key();
        }
    }
    return missing;
}

QWidget *activeDialog()
{
    return qobject_cast<QDialog *>(QApplication::activeModalWidget());
}

QStringList fillActive(const QVariantMap &values)
{
    return fill(activeDialog(), values);
}

// Call this before the code that opens the menu, since QMenu::exec() blocks until the menu closes.
// If no menu is open when the timer fires, nothing happens.
void clickInNextPopupMenu(const QString &entry)
{
    QTimer::singleShot(50, [entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == entry && action->isEnabled()) {
                const QPoint at = menu->actionGeometry(action).center();
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
                // A click that did not land must not leave the test hanging.
                QTimer::singleShot(2000, menu, &QMenu::close);
                return;
            }
        }
        menu->close();
    });
}

// For example, "<b>Port</b> 22" becomes "**Port** 22", and two paragraphs become two lines.
QString shownToolTip(const QString &tip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    QString shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            shown += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A <br> does not start a new block; it is a line separator inside the text.
            const QString text = fragment.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
            shown += fragment.charFormat().fontWeight() > QFont::Normal ? QStringLiteral("**") + text + QStringLiteral("**")
                                                                         : text;
        }
    }
    return shown;
}

QLabel *shownToolTipLabel()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
            return qobject_cast<QLabel *>(widget);
    }
    return nullptr;
}

QString shownTabText(const QTabWidget *tabs, int index)
{
    const QString title = tabs->tabText(index);
    QString shown;
    for (int i = 0; i < title.size(); ++i) {
        if (title.at(i) == QLatin1Char('&') && i + 1 < title.size())
            ++i; // "&&" draws one "&"; "&x" draws "x"
        shown += title.at(i);
    }
    const QKeySequence shortcut = QKeySequence::mnemonic(title);
    if (!shortcut.isEmpty())
        shown += QStringLiteral(" [shortcut ") + shortcut.toString() + QLatin1Char(']');
    return shown;
}

} // namespace DialogForm
