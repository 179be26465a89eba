#pragma once

class QObject;
class QThread;

// Ends a terminal tab's hold on its shell thread when the tab goes away.
// Quits the thread and waits up to waitMs. A thread still running after that
// (its worker blocked in connect or authentication, which can take longer
// than the wait) must not be destroyed: it is cut loose instead. The worker's
// and thread's signals no longer reach the owner, the thread leaves the
// owner's children, and thread and worker delete themselves when it ends.
// A worker whose thread has ended is deleted here.
void releaseShellThread(QObject *owner, QThread *thread, QObject *worker, int waitMs = 3000);
