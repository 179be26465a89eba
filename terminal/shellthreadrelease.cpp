#include "terminal/shellthreadrelease.h"

#include <QObject>
#include <QThread>

void releaseShellThread(QObject *owner, QThread *thread, QObject *worker, int waitMs)
{
    if (!thread)
        return;
    // quit() before the worker's start() returns still ends the thread's event
    // loop as soon as it is entered.
    thread->quit();
    if (thread->wait(waitMs)) {
        delete worker;
        return;
    }

    if (worker) {
        QObject::disconnect(worker, nullptr, owner, nullptr);
        for (QObject *child : owner->findChildren<QObject *>())
            QObject::disconnect(worker, nullptr, child, nullptr);
    }
    QObject::disconnect(thread, nullptr, owner, nullptr);
    // Nothing on the GUI thread touches the worker any more: it goes with
    // its thread's last deferred deletions.
    if (worker)
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}
