// The document across threads: callbacks that never wait for the GUI thread and keep each
// thread's order, and the close with its worker anywhere in the live test.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <map>

#include "app/views/ChartView.h"
#include "app/shell/QtPrompts.h"
#include "tests/app/document/DocFakes.h"
#include "tests/engines/manual/ScriptedQuibControl.h"

namespace qm {
namespace {

using test::DocFixture;
using test::FormStandIn;
using test::PanelStandIn;
using test::ProcessUntil;
using test::RunScript;
using test::ScriptedBiaxial;
using test::ScriptedCrimble;

// Parses "t<thread> <n>\n".
std::pair<int, int> ThreadAndNumber(const std::string& line)
{
    // Both numbers start at -1, so a line that does not have the expected form leaves t at -1 and
    // fails the caller's ASSERT_GE. "t2 17\n" gives {2, 17}.
    int t = -1;
    int n = -1;
    std::sscanf(line.c_str(), "t%d %d", &t, &n);
    return {t, n};
}

// Gives the callbacks something to reach without a worker: a document with one chart of one
// series, whose view is opened by hand because no live test is started here.
class DocThreads : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        auto collection = std::make_unique<ScriptedBiaxial>(script);
        auto chart = std::make_unique<GraphSettings>();
        // The single series is the index 0 that the chart callbacks of these tests name.
        chart->series.resize(1);
        collection->charts.emplace(1, std::move(chart));
        MakeDocument(std::move(collection));
        doc->OpenViewFrame(CCrimblerQuibDoc::kChartTemplate,
                           doc->GetCollection()->charts.at(1).get(), 0);
    }
    std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
};

TEST_F(DocThreads, LogLinesOfFourThreadsKeepEachThreadsOrder)
{
    // The threads get the key by value and pass it to static callbacks, so they hold no pointer to
    // the document.
    const intptr_t key = doc->Key();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, key] {
            for (int n = 0; n < 1000; ++n) {
                CCrimblerQuibDoc::MessageLogCallback(
                    "t" + std::to_string(t) + " " + std::to_string(n) + "\n", key);
            }
        });
    }
    // All four threads are joined before any event runs, so each accepted line is already queued
    // when processEvents delivers them.
    for (std::thread& t : threads) {
        t.join();
    }
    QCoreApplication::processEvents();
    // A line that met a busy mutex was dropped; the others arrive in their thread's order.
    std::map<int, int> last;
    for (const std::string& line : Panel()->lines) {
        const auto [t, n] = ThreadAndNumber(line);
        ASSERT_GE(t, 0) << line;
        const auto found = last.find(t);
        if (found != last.end()) {
            EXPECT_LT(found->second, n) << "thread " << t;
        }
        last[t] = n;
    }
    // With every line dropped the loop above would check nothing and pass, so at least one must
    // have arrived.
    EXPECT_FALSE(Panel()->lines.empty());
}

TEST_F(DocThreads, CallbacksReturnWhileTheGuiThreadIsBusy)
{
    const intptr_t key = doc->Key();
    constexpr int kCount = 10000;
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread worker([&] {
        for (int n = 0; n < kCount; ++n) {
            // Only this thread calls while the GUI thread sleeps, so no call competes for a
            // callback mutex. That is why the exact count can be demanded below, unlike in the
            // test with four threads.
            CCrimblerQuibDoc::MessageLogCallback("t0 " + std::to_string(n) + "\n", key);
            CCrimblerQuibDoc::StatusCallback("20.0", 44, key);
            CCrimblerQuibDoc::AddChartPointCallback(1, 0, n, n, key);
            CCrimblerQuibDoc::ClearChartCallback(1, 0, key);
            CCrimblerQuibDoc::DrawChartCallback(1, 0, key);
        }
        // The flag is set under the mutex the waiter holds while testing its predicate, so the
        // notification cannot slip in between the test and the sleep.
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    });
    {
        // The GUI thread runs no event meanwhile: every callback returns without it.
        std::unique_lock lock(mutex);
        // wait_for releases the mutex while it sleeps, and the predicate covers a worker that
        // finished earlier. A callback that waited for the GUI thread would run into the 60
        // seconds, since this thread runs no event.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; }));
    }
    worker.join();
    // The calls have only queued their work so far; a line here would mean that the panel was
    // written from the worker.
    EXPECT_TRUE(Panel()->lines.empty());
    ASSERT_TRUE(ProcessUntil([&] { return Panel()->lines.size() == kCount; }));
    for (int n = 0; n < kCount; ++n) {
        ASSERT_EQ(Panel()->lines[static_cast<std::size_t>(n)], "t0 " + std::to_string(n) + "\n");
    }
    // Equal updates are not merged: the same "20.0" sent 10000 times arrives 10000 times.
    EXPECT_EQ(Panel()->statuses.size(), static_cast<std::size_t>(kCount));
}

// --- The close, with the worker at each place of the live test ---

class DocClose : public DocFixture {
protected:
    // Starts the live test and closes once `ready` holds; the collection went after the
    // worker had left it.
    void StartAndCloseWhen(const std::function<bool()>& ready)
    {
        doc->StartLiveTest(LogBase());
        // A failed ASSERT in a helper returns from the helper only. The calling test goes on with
        // its own checks.
        ASSERT_TRUE(ProcessUntil(ready));
        EXPECT_TRUE(doc->Close());
        EXPECT_TRUE(doc->IsClosed());
        EXPECT_FALSE(doc->WorkerStarted());
        // Both flags live in the script, which the fixture shares with the collection, so they can
        // still be read once the collection is gone.
        EXPECT_TRUE(script->destroyed);
        EXPECT_FALSE(script->destroyedWhileInside);
        EXPECT_TRUE(script->Called("RequestShutdown"));
        QCoreApplication::processEvents();  // nothing queued for the closed document runs
    }
    std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
};

TEST_F(DocClose, WhileTheWorkerWaitsForTheEndOfTestBox)
{
    MakeDocument(std::make_unique<ScriptedBiaxial>(script));
    doc->StartLiveTest(LogBase());
    // The GUI thread does not run the box: the worker waits for it until the close.
    ASSERT_TRUE(script->WaitFor("Run"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Yields instead of calling ProcessUntil: running events here would serve the worker's waiting
    // call, and the close would then meet no blocked worker.
    while (doc->UiCallsWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(doc->UiCallsWaiting(), 1);
    // The worker is blocked on this very thread, so the close must release the waiting call before
    // it joins. Joining first would deadlock.
    EXPECT_TRUE(doc->Close());
    EXPECT_TRUE(script->destroyed);
    EXPECT_FALSE(script->destroyedWhileInside);
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts.Requests().empty());  // the box never showed: it took "OK"
}

TEST_F(DocClose, WhileTheWorkerWaitsInTheTestStartCallback)
{
    auto collection = std::make_unique<ScriptedBiaxial>(script);
    Collection* c = collection.get();
    // Starts at 0, a value neither outcome gives, so -1 at the end proves that the callback
    // returned. The worker writes it and this thread reads it after the close, with the worker
    // gone.
    int answer = 0;
    script->prepare = [&] {
        // Blocks the worker until the GUI thread answers. This test runs no event, so the close
        // has to supply the answer, which is the refusal -1.
        answer = c->testStart(c->testStartContext);
        return answer == 1 ? 1 : -1;
    };
    MakeDocument(std::move(collection));
    doc->StartLiveTest(LogBase());
    ASSERT_TRUE(script->WaitFor("Prepare"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (doc->UiCallsWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(doc->UiCallsWaiting(), 1);
    EXPECT_TRUE(doc->Close());
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(script->destroyed);
    EXPECT_FALSE(script->destroyedWhileInside);
}

TEST_F(DocClose, WhileTheWorkerIsInPreparesLoop)
{
    script->prepare = [this] {
        // Holds the worker inside Prepare until the shutdown request arrives. A close that joined
        // without requesting it would wait forever.
        script->WaitForShutdown();
        return -1;
    };
    MakeDocument(std::make_unique<ScriptedBiaxial>(script));
    StartAndCloseWhen([this] { return script->Called("Prepare"); });
    // The -1 from Prepare ends the worker there, so the later step is not reached.
    EXPECT_FALSE(script->Called("Start"));
}

TEST_F(DocClose, WhileTheWorkerIsInTheRun)
{
    // Takes the place of the scripted run so that the worker is still inside Run when the close
    // begins; -1 then reports a run that did not complete.
    script->run = [this](const bool*) {
        script->WaitForShutdown();
        return -1;
    };
    MakeDocument(std::make_unique<ScriptedBiaxial>(script));
    StartAndCloseWhen([this] { return script->Called("Run"); });
    EXPECT_TRUE(prompts.Requests().empty());  // no end-of-test box for a closing document
}

TEST_F(DocClose, WhileTheWorkerIsInTheSecondManualControlLoop)
{
    auto collection = std::make_unique<ScriptedCrimble>(script);
    ScriptedCrimble* engine = collection.get();
    script->prepare = [engine] {
        // Built over the engine's own runtime, whose LoopRunning the test polls below to see the
        // worker inside the loop.
        engine->manualControl = std::make_unique<test::ScriptedQuibControl>(&engine->runtime);
        return 1;
    };
    MakeDocument(std::move(collection));
    // A running loop alone would not tell which one it is. The recorded end-of-test request shows
    // that the run is over, so the loop seen now is the one after it.
    StartAndCloseWhen([&] {
        return !prompts.Requests().empty() && engine->runtime.LoopRunning();
    });
}

TEST_F(DocClose, ADeviceBoxDuringTheCloseTakesItsDefault)
{
    // Real Qt prompts replace the recording ones for this test, because the recording prompts
    // answer at once and could not show a worker stuck on a box.
    QtPrompts qtPrompts;
    ScopedPrompts scoped(qtPrompts);
    std::atomic<int> answer{0};
    script->run = [&](const bool*) {
        script->WaitForShutdown();
        // A port failure while the devices close, on the document's worker.
        PromptRequest box;
        box.text = "Port failure";
        box.buttons = PromptButtons::OkCancel;
        box.defaultAnswer = IDCANCEL;
        // Called on the worker while the GUI thread is inside Close. Waiting for a box there would
        // deadlock, so the call has to return the request's default, IDCANCEL, which differs from
        // the initial 0.
        answer = Prompts().ShowMessage(box).code;
        return -1;
    };
    MakeDocument(std::make_unique<ScriptedBiaxial>(script));
    StartAndCloseWhen([this] { return script->Called("Run"); });
    EXPECT_EQ(answer.load(), IDCANCEL);
}

TEST_F(DocClose, FromInsideTheEndOfTestBoxTheCloseWaitsForTheBox)
{
    QtPrompts qtPrompts;
    ScopedPrompts scoped(qtPrompts);
    MakeDocument(std::make_unique<ScriptedBiaxial>(script));
    bool closedAtOnce = true;
    bool answered = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer keeps firing while the box winds down, so `answered` limits the close and the
        // answer to one pass. Before the box is up there is nothing to do.
        if (box == nullptr || answered) {
            return;
        }
        // The close comes from the box's own loop: it cannot join now.
        closedAtOnce = doc->Close();
        EXPECT_FALSE(doc->IsClosed());
        answered = true;
        // Ends the box's own loop. Only after that can the worker go on and the close that was
        // just put off be completed.
        box->done(0);
    });
    poll.start();
    doc->StartLiveTest(LogBase());
    // Close is not called a second time: the request made inside the box has to finish by itself
    // once events run again.
    ASSERT_TRUE(ProcessUntil([&] { return doc->IsClosed(); }));
    EXPECT_FALSE(closedAtOnce);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(script->destroyed);
    EXPECT_FALSE(script->destroyedWhileInside);
}

TEST_F(DocClose, HundredLiveTestsWithEightChattyDevices)
{
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        // A fresh script for each cycle, so the recorded steps and the destroyed flags of the
        // previous one cannot satisfy this cycle's checks.
        script = std::make_shared<RunScript>();
        auto collection = std::make_unique<ScriptedBiaxial>(script);
        auto chart = std::make_unique<GraphSettings>();
        chart->series.resize(1);
        collection->charts.emplace(1, std::move(chart));
        // Points into the collection that the document is about to own, so it is good only until
        // the close. Its last use is the wait below.
        ScriptedBiaxial* c = collection.get();
        script->initialize = [c] {
            c->StartChatter(8, 200);
            return 1;
        };
        script->run = [this](const bool*) {
            script->WaitForShutdown();
            return -1;
        };
        MakeDocument(std::move(collection));
        doc->StartLiveTest(LogBase());
        // Closes only when more than 100 reports were made and one line has reached the panel, so
        // the devices are known to be talking as the close begins.
        ASSERT_TRUE(ProcessUntil([&] { return c->chatterReports.load() > 100 && !Panel()->lines.empty(); }));
        EXPECT_TRUE(doc->Close());
        EXPECT_FALSE(script->destroyedWhileInside);
        // The document is destroyed before the events run, so an update still queued for it would
        // show itself here and not in a later cycle.
        doc.reset();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace qm
