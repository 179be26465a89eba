#pragma once

#include <QDeadlineTimer>

class QObject;
class QThread;

// How long a terminal tab that goes away waits for its shell thread; a window
// that closes waits this long once for all of its tabs.
constexpr int kShellReleaseWaitMs = 3000;

// Ends a terminal tab's hold on its shell thread when the tab goes away.
// The worker's and thread's signals no longer reach the owner, the thread is
// asked to quit and waited for until deadline. A thread still running after
// that (its worker blocked in connect or authentication, which can take
// longer than the wait) must not be destroyed: it leaves the owner's children
// and deletes itself and its worker when it ends. A worker whose thread has
// ended is gone when this returns. Ask the worker to stop first.
void releaseShellThread(QObject *owner, QThread *thread, QObject *worker, QDeadlineTimer deadline);
