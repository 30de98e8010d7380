#include "display/UiCall.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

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

bool PostToUi(std::function<void()> run)
{
    QApplication* app = WidgetApplication();
    if (app == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(app, std::move(run), Qt::QueuedConnection);
}

}  // namespace detail

}  // namespace qm
