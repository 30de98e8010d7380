// Blocking calls from worker threads onto the GUI thread that a closing document can release.
//
// A worker that needs the window side (a message box, a dialog, the test-start callback) hands
// a function to the GUI thread and waits for its result. A plain blocking queued call cannot be
// released: a document that closes while its worker waits would wait for a thread that waits
// for the GUI thread. Every call therefore goes through a gate; cancelling the gate completes
// the waiting call and every later one at once with the caller's fallback, and a function that
// reaches the GUI thread after the cancel is not run.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm {

// Shared by the owner (a document, the application) and every call in flight.
class UiCallGate {
public:
    static std::shared_ptr<UiCallGate> Make() { return std::make_shared<UiCallGate>(); }

    // Releases the waiting calls with their fallbacks; later calls do not post. Never undone.
    void Cancel();
    bool IsCancelled() const;

    // Internal to RunOnUi: one lock and condition for the gate and its calls.
    mutable std::mutex mutex;
    std::condition_variable done;
    bool cancelled = false;  // guarded by mutex
};

enum class UiCallResult { Ran, Cancelled, NoWindowSide };

// True on the thread of the QApplication (false when none exists).
bool IsUiThread();

namespace detail {
// Posts `run` to the GUI thread; false when no QApplication exists.
bool PostToUi(std::function<void()> run);
}  // namespace detail

// Runs fn on the GUI thread and returns its result: directly when already there, else posted
// and waited for. Without a QApplication fn does not run and the fallback comes back
// (NoWindowSide); a cancelled gate gives the fallback too (Cancelled). A null gate is a gate
// that is never cancelled.
template <class T>
T RunOnUi(const std::shared_ptr<UiCallGate>& gate, std::function<T()> fn, T fallback,
          UiCallResult* how = nullptr)
{
    auto report = [how](UiCallResult r) {
        if (how != nullptr) {
            *how = r;
        }
    };
    const std::shared_ptr<UiCallGate> g = gate ? gate : UiCallGate::Make();
    if (g->IsCancelled()) {
        report(UiCallResult::Cancelled);
        return fallback;
    }
    if (IsUiThread()) {
        report(UiCallResult::Ran);
        return fn();
    }
    struct Record {
        bool finished = false;  // guarded by the gate's mutex
        std::optional<T> value;
    };
    auto record = std::make_shared<Record>();
    const bool posted = detail::PostToUi([g, record, fn = std::move(fn)]() mutable {
        {
            std::lock_guard lock(g->mutex);
            if (g->cancelled) {
                return;
            }
        }
        std::optional<T> value(fn());
        {
            std::lock_guard lock(g->mutex);
            record->value = std::move(value);
            record->finished = true;
        }
        g->done.notify_all();
    });
    if (!posted) {
        report(UiCallResult::NoWindowSide);
        return fallback;
    }
    std::unique_lock lock(g->mutex);
    g->done.wait(lock, [&] { return record->finished || g->cancelled; });
    if (record->finished) {
        report(UiCallResult::Ran);
        return std::move(*record->value);
    }
    report(UiCallResult::Cancelled);
    return fallback;
}

}  // namespace qm
