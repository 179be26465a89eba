// Letting go of a shell thread when its tab goes away, against a stand-in
// worker whose thread ends at chosen moments of the release.

#include "terminal/shellthreadrelease.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

// Blocks its thread in start() until it may go on (or until blockMs has
// passed), then finishes; its end quits the thread at once.
class BlockingWorker : public QObject
{
    Q_OBJECT
public:
    explicit BlockingWorker(int blockMs)
        : blockMs(blockMs)
    {
    }

    QSemaphore proceed;
    // Runs once, on the releasing thread, when the owner is cut off from
    // this worker's signals.
    std::function<void()> onCutOff;

    void start()
    {
        if (blockMs < 0)
            proceed.acquire();
        else
            proceed.tryAcquire(1, blockMs);
        emit finished();
    }

signals:
    void finished();

protected:
    void disconnectNotify(const QMetaMethod &) override
    {
        if (!onCutOff)
            return;
        const std::function<void()> hook = std::move(onCutOff);
        onCutOff = nullptr;
        hook();
    }

private:
    const int blockMs;
};

enum class ThreadEnd {
    BeforeRelease,
    WhileCutOff,
    WithinWait,
    AfterWait,
};

} // namespace

Q_DECLARE_METATYPE(ThreadEnd)

class ShellThreadReleaseTest : public QObject
{
    Q_OBJECT

public:
    static void initMain() { TestEnvironment::setUp(); }

private slots:
    void workerAndThreadAreDeleted_data();
    void workerAndThreadAreDeleted();
};

void ShellThreadReleaseTest::workerAndThreadAreDeleted_data()
{
    QTest::addColumn<ThreadEnd>("end");
    QTest::newRow("thread ended before the release") << ThreadEnd::BeforeRelease;
    QTest::newRow("thread ends while the owner is cut off") << ThreadEnd::WhileCutOff;
    QTest::newRow("thread ends within the wait") << ThreadEnd::WithinWait;
    QTest::newRow("thread ends after the wait") << ThreadEnd::AfterWait;
}

void ShellThreadReleaseTest::workerAndThreadAreDeleted()
{
    QFETCH(ThreadEnd, end);
    // The owner is a tab: the thread is its child, the worker has no parent.
    auto *owner = new QObject;
    auto *thread = new QThread(owner);
    auto *worker = new BlockingWorker(end == ThreadEnd::WithinWait ? 200 : -1);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &BlockingWorker::start);
    connect(worker, &BlockingWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    int ownerHeard = 0;
    connect(worker, &BlockingWorker::finished, owner, [&ownerHeard]() { ++ownerHeard; });
    QPointer<BlockingWorker> watchedWorker(worker);
    QPointer<QThread> watchedThread(thread);
    thread->start();

    if (end == ThreadEnd::BeforeRelease) {
        worker->proceed.release();
        QVERIFY(thread->wait(5000));
    } else if (end == ThreadEnd::WhileCutOff) {
        worker->onCutOff = [worker, thread]() {
            worker->proceed.release();
            thread->wait();
        };
    }
    const int waitMs = end == ThreadEnd::WithinWait ? 3000 : 100;
    QElapsedTimer timer;
    timer.start();
    releaseShellThread(owner, thread, worker, QDeadlineTimer(waitMs));
    const qint64 elapsed = timer.elapsed();
    const bool ended = thread->isFinished();
    delete owner;

    QVERIFY2(elapsed < waitMs + 500, qPrintable(QString::number(elapsed)));
    if (end == ThreadEnd::AfterWait) {
        QVERIFY(!ended);
        QVERIFY(watchedThread && !watchedThread->parent());
        worker->proceed.release();
    } else {
        QVERIFY(ended);
        QVERIFY(watchedWorker.isNull());
    }
    QTRY_VERIFY_WITH_TIMEOUT(watchedWorker.isNull() && watchedThread.isNull(), 5000);
    QCOMPARE(ownerHeard, 0);
}

QTEST_GUILESS_MAIN(ShellThreadReleaseTest)
#include "tst_shellthreadrelease.moc"
