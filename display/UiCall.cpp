#include "display/UiCall.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>

namespace qm {

void UiCallGate::Cancel()
{
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    done.notify_all();
}

bool UiCallGate::IsCancelled() const
{
    std::lock_guard lock(mutex);
    return cancelled;
}

static QApplication* WidgetApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

bool IsUiThread()
{
    const QApplication* app = WidgetApplication();
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace detail {

namespace {

// Posted calls wait here, under a lock of our own, rather than inside Qt's event queue: the
// hand-over is then ordered by a lock that every checker sees, and the event that Qt carries
// to the GUI thread only says "drain" and carries nothing of ours.
std::mutex& PumpMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::deque<std::function<void()>>& PumpQueue()  // guarded by PumpMutex()
{
    static std::deque<std::function<void()>> queue;
    return queue;
}

class UiPump final : public QObject {
public:
    // Once on the GUI thread every event drains: the wake-up is the only one posted here,
    // and reading its type would touch the event before the lock orders it. Before that the
    // events are the move's own, sent on the posting thread, which must run nothing.
    bool event(QEvent* e) override
    {
        if (onUiThread.load(std::memory_order_acquire)) {
            Drain();
        }
        return QObject::event(e);
    }

    std::atomic<bool> onUiThread{false};

private:
    static void Drain()
    {
        for (;;) {
            std::function<void()> run;
            {
                std::lock_guard lock(PumpMutex());
                if (PumpQueue().empty()) {
                    return;
                }
                run = std::move(PumpQueue().front());
                PumpQueue().pop_front();
            }
            run();
        }
    }
};

UiPump*& PumpInstance()  // guarded by PumpMutex()
{
    static UiPump* pump = nullptr;
    return pump;
}

// Runs on the GUI thread while the application ends: calls not yet run are dropped with it,
// as Qt drops the events posted to it.
void ResetPump()
{
    std::deque<std::function<void()>> dropped;
    UiPump* pump = nullptr;
    {
        std::lock_guard lock(PumpMutex());
        dropped.swap(PumpQueue());
        std::swap(pump, PumpInstance());
    }
    delete pump;
}

}  // namespace

bool PostToUi(std::function<void()> run)
{
    QApplication* app = WidgetApplication();
    if (app == nullptr) {
        return false;
    }
    // The wake-up is posted under the lock, so the drain, which takes the same lock, is
    // ordered after everything this thread did before posting, Qt's allocation included.
    std::lock_guard lock(PumpMutex());
    UiPump*& pump = PumpInstance();
    if (pump == nullptr) {
        pump = new UiPump;
        pump->moveToThread(app->thread());
        pump->onUiThread.store(true, std::memory_order_release);
        qAddPostRoutine(&ResetPump);
    }
    PumpQueue().push_back(std::move(run));
    QCoreApplication::postEvent(pump, new QEvent(QEvent::User));
    return true;
}

}  // namespace detail

}  // namespace qm
