#include "terminal/shellthreadrelease.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

void releaseShellThread(QObject *owner, QThread *thread, QObject *worker, QDeadlineTimer deadline)
{
    if (!thread)
        return;
    if (worker) {
        QObject::disconnect(worker, nullptr, owner, nullptr);
        for (QObject *child : owner->findChildren<QObject *>())
            QObject::disconnect(worker, nullptr, child, nullptr);
    }
    QObject::disconnect(thread, nullptr, owner, nullptr);

    // The thread's end takes both deletions over before the thread is asked
    // to quit, so an end at any moment from here on still carries them out.
    // The worker goes with the thread's last deferred deletions, on its own
    // thread, before wait() returns.
    const auto handedOver = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, worker, handedOver]() {
            handedOver->store(true);
            if (worker)
                worker->deleteLater();
            thread->deleteLater();
        },
        Qt::DirectConnection);

    bool ended = false;
    if (thread->isFinished()) {
        // Already in its last steps, possibly past the finished signal and
        // so past the hand-over: that end is a matter of moments.
        ended = thread->wait();
    } else {
        // quit() before the worker's start() returns still ends the thread's
        // event loop as soon as it is entered.
        thread->quit();
        ended = thread->wait(deadline);
    }
    if (ended) {
        if (!handedOver->load())
            delete worker;
        return;
    }
    thread->setParent(nullptr);
}
