/*
 * Reduces theme text to one of three known names and supplies the fixed Qt style sheets for light
 * and dark. The functions keep no state and do not apply anything; a caller picks a sheet and sets
 * it. There is no sheet for "system".
 */
#include "ui/apptheme.h"

QString normalizeThemeName(const QString &text)
{
    // Case and outer spaces do not matter: " Dark " gives "dark". Empty or unknown text, such as
    // "blue", falls through to "system".
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("light") || name == QLatin1String("dark"))
        return name;
    return QStringLiteral("system");
}

QString lightThemeStyleSheet()
{
    // Order matters among rules of equal weight, because the last match wins. The broad QWidget
    // rule therefore comes first and menus, inputs and buttons override it. For the same reason
    // QPushButton:disabled follows :hover. The group box's top margin makes room for its title,
    // which is positioned in the margin.
    return QStringLiteral(R"(
QMainWindow,
QDialog,
QMessageBox,
QWidget {
    background-color: #f6f7f9;
    color: #202124;
}
QMenuBar,
QMenu,
QToolBar,
QStatusBar {
    background-color: #ffffff;
    color: #202124;
}
QMenuBar::item:selected,
QMenu::item:selected {
    background-color: #e8f0fe;
}
QSplitter::handle {
    background-color: #d0d5dd;
}
QGroupBox {
    border: 1px solid #cfd4dc;
    border-radius: 4px;
    margin-top: 8px;
    padding-top: 12px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 4px;
}
QLineEdit,
QSpinBox,
QComboBox,
QListWidget,
QTableWidget,
QTableView,
QTreeView,
QTextEdit,
QPlainTextEdit {
    background-color: #ffffff;
    color: #202124;
    border: 1px solid #b8c0cc;
    selection-background-color: #cfe3ff;
    selection-color: #111111;
}
QTableWidget::item:selected,
QTreeView::item:selected {
    background-color: #cfe3ff;
    color: #111111;
}
QPushButton {
    background-color: #ffffff;
    color: #202124;
    border: 1px solid #aab2c0;
    border-radius: 4px;
    padding: 4px 10px;
}
QPushButton:hover {
    background-color: #eef4ff;
}
QPushButton:disabled {
    color: #8a8f98;
    background-color: #f1f3f5;
}
QTabWidget::pane {
    border: 1px solid #cfd4dc;
}
QTabBar::tab {
    background-color: #edf1f5;
    color: #202124;
    border: 1px solid #cfd4dc;
    padding: 5px 10px;
}
QTabBar::tab:selected {
    background-color: #ffffff;
}
)");
}

QString darkThemeStyleSheet()
{
    // Colours changed here usually need a counterpart in the light sheet, but the selectors
    // differ: this one adds rules for QLabel, selected QListWidget items and plain table and tree
    // items. The plain item rule may follow the selected one, since the extra :selected state
    // makes that rule more specific. Selected text is blue, selected items green.
    return QStringLiteral(R"(
QMainWindow,
QDialog,
QMessageBox,
QWidget {
    background-color: #1f232a;
    color: #e6edf3;
}
QMenuBar,
QMenu,
QToolBar,
QStatusBar {
    background-color: #151922;
    color: #e6edf3;
}
QMenuBar::item:selected,
QMenu::item:selected {
    background-color: #263449;
}
QSplitter::handle {
    background-color: #303846;
}
QGroupBox {
    border: 1px solid #3a4354;
    border-radius: 4px;
    margin-top: 8px;
    padding-top: 12px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 8px;
    padding: 0 4px;
}
QLabel {
    color: #e6edf3;
}
QLineEdit,
QSpinBox,
QComboBox,
QListWidget,
QTableWidget,
QTableView,
QTreeView,
QTextEdit,
QPlainTextEdit {
    background-color: #0f141b;
    color: #e6edf3;
    border: 1px solid #3a4354;
    selection-background-color: #315f9f;
    selection-color: #ffffff;
}
QListWidget::item:selected,
QTableWidget::item:selected,
QTreeView::item:selected {
    background-color: #2f7d46;
    color: #ffffff;
}
QTableWidget::item,
QTreeView::item {
    background-color: #0f141b;
    color: #e6edf3;
}
QPushButton {
    background-color: #26303d;
    color: #e6edf3;
    border: 1px solid #536174;
    border-radius: 4px;
    padding: 4px 10px;
}
QPushButton:hover {
    background-color: #334155;
}
QPushButton:disabled {
    color: #7d8794;
    background-color: #202631;
}
QTabWidget::pane {
    border: 1px solid #3a4354;
}
QTabBar::tab {
    background-color: #202631;
    color: #d8dee9;
    border: 1px solid #3a4354;
    padding: 5px 10px;
}
QTabBar::tab:selected {
    background-color: #111827;
    color: #ffffff;
}
)");
}
