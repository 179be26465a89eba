#pragma once

#include "ui/mainwindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

// The window's own menu and toolbar actions, found by their texts as a user
// finds them; null when there is none.
inline QAction *menuEntry(MainWindow &window, const QString &menu, const QString &text)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->text() != menu)
            continue;
        for (QAction *action : top->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

inline QAction *toolbarEntry(MainWindow &window, const QString &text)
{
    for (QAction *action : window.quickActionToolbar()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
