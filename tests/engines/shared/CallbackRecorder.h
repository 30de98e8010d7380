// Test support: installed as a collection's five callbacks, records every call with its
// context and answers the test-start callback from a script. Safe from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Collection.h"

namespace qm::test {

// The callbacks are static functions that get the recorder's address back as their context, build
// a Call and hand it to Record. The recorder must therefore outlive every call the collection can
// still make. Its mutex keeps it from being copied or moved, so the installed address stays right.
class CallbackRecorder {
public:
    enum class Kind { Text, ChartPoint, ClearChart, DrawChart, TestStart };
    struct Call {
        Kind kind = Kind::Text;
        intptr_t context = 0;
        std::string text;  // Text
        // For a TestStart call this holds the answer that was returned, so a scripted 0 is
        // recorded as controlId 0.
        int controlId = 0;  // Text
        int chart = 0;      // chart calls
        int series = 0;     // chart calls
        double x = 0.0;     // ChartPoint
        double y = 0.0;     // ChartPoint
    };

    // The status callback goes in through SetDisplayCallback, so the devices and cameras
    // present now report here too.
    void Install(Collection& collection)
    {
        const auto self = reinterpret_cast<intptr_t>(this);
        collection.SetDisplayCallback(&OnText, self);
        collection.addChartPoint = &OnChartPoint;
        collection.addChartPointContext = self;
        collection.clearChart = &OnClearChart;
        collection.clearChartContext = self;
        collection.drawChart = &OnDrawChart;
        collection.drawChartContext = self;
        collection.testStart = &OnTestStart;
        collection.testStartContext = self;
    }
    intptr_t Context() const { return reinterpret_cast<intptr_t>(this); }

    // Answers of the next test-start calls, front first; then testStartDefault.
    void ScriptTestStart(std::initializer_list<int> answers)
    {
        std::lock_guard lock(m_mutex);
        // Appends to answers not yet used. After a script of 0, 1 and a default of 1, the calls
        // get 0, 1, 1 and so on.
        m_testStartScript.insert(m_testStartScript.end(), answers);
    }
    void SetTestStartDefault(int answer)
    {
        std::lock_guard lock(m_mutex);
        m_testStartDefault = answer;
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can walk it while other threads go on recording.
        return m_calls;
    }
    std::vector<Call> Calls(Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Call> out;
        for (const Call& call : m_calls) {
            if (call.kind == kind) {
                out.push_back(call);
            }
        }
        return out;
    }
    // (control id, text) of the status calls, in order.
    std::vector<std::pair<int, std::string>> Texts() const
    {
        std::vector<std::pair<int, std::string>> out;
        // Takes no lock here because Calls locks for itself, and a std::mutex must not be locked
        // twice by one thread.
        for (const Call& call : Calls(Kind::Text)) {
            out.emplace_back(call.controlId, call.text);
        }
        return out;
    }
    int Count(Kind kind) const
    {
        std::lock_guard lock(m_mutex);
        return CountLocked(kind);
    }
    // Waits (real time) until at least n calls of the kind were recorded.
    bool WaitForCount(Kind kind, int n, int timeoutMs = 10000) const
    {
        std::unique_lock lock(m_mutex);
        // The predicate runs with m_mutex held, hence CountLocked instead of Count. Calls recorded
        // before the wait count too, and the result is false if the time runs out first.
        return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return CountLocked(kind) >= n; });
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        // Drops only the recorded calls; the script and the default answer stay. Later counts
        // start from zero, so a WaitForCount for 2 then needs two new calls.
        m_calls.clear();
    }

private:
    static CallbackRecorder& Self(intptr_t userData)
    {
        return *reinterpret_cast<CallbackRecorder*>(userData);
    }
    // The caller must hold m_mutex.
    int CountLocked(Kind kind) const
    {
        int n = 0;
        for (const Call& call : m_calls) {
            n += call.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Locks m_mutex itself, so a callback must not hold it when calling. Waiters are woken at
    // every call and check their own kind and count.
    void Record(Call call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_recorded.notify_all();
    }
    static void OnText(std::string text, int controlId, intptr_t userData)
    {
        Call call;
        call.kind = Kind::Text;
        call.context = userData;
        call.text = std::move(text);
        call.controlId = controlId;
        Self(userData).Record(std::move(call));
    }
    static int OnChartPoint(int chart, int series, double x, double y, intptr_t userData)
    {
        // The values are matched to the fields of Call by position, so reordering or inserting a
        // field there changes what this and the other callbacks store.
        Self(userData).Record(Call{Kind::ChartPoint, userData, {}, 0, chart, series, x, y});
        return 1;
    }
    static int OnClearChart(int chart, int series, intptr_t userData)
    {
        Self(userData).Record(Call{Kind::ClearChart, userData, {}, 0, chart, series, 0.0, 0.0});
        return 1;
    }
    static int OnDrawChart(int chart, int series, intptr_t userData)
    {
        Self(userData).Record(Call{Kind::DrawChart, userData, {}, 0, chart, series, 0.0, 0.0});
        return 1;
    }
    static int OnTestStart(intptr_t userData)
    {
        CallbackRecorder& self = Self(userData);
        int answer = 0;
        {
            // The answer is taken under the lock, which ends with this block because Record locks
            // again. Two test starts at the same moment get different script entries, but may be
            // recorded in the opposite order.
            std::lock_guard lock(self.m_mutex);
            if (self.m_testStartScript.empty()) {
                answer = self.m_testStartDefault;
            } else {
                answer = self.m_testStartScript.front();
                self.m_testStartScript.pop_front();
            }
        }
        self.Record(Call{Kind::TestStart, userData, {}, answer, 0, 0, 0.0, 0.0});
        return answer;
    }

    mutable std::mutex m_mutex;
    // Mutable like the mutex, so that the const WaitForCount can wait on it.
    mutable std::condition_variable m_recorded;
    std::vector<Call> m_calls;          // guarded by m_mutex
    std::deque<int> m_testStartScript;  // guarded by m_mutex
    // Given when no script is set or the script is used up.
    int m_testStartDefault = 1;         // guarded by m_mutex
};

}  // namespace qm::test
