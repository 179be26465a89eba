#include "widgets/waitcursorguard.h"

#include <QApplication>
#include <QCursor>

WaitCursorGuard::WaitCursorGuard()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursorGuard::~WaitCursorGuard()
{
    QApplication::restoreOverrideCursor();
}

ReentryGuard::ReentryGuard(bool &flag)
    : flag(flag), owner(!flag)
{
    flag = true;
}

ReentryGuard::~ReentryGuard()
{
    if (owner)
        flag = false;
}
