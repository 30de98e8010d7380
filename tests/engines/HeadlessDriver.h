// Test support: plays the document's part of a live test without the window side. It loads the
// installation and the test file as the document does, installs the callback and prompts
// recorders, runs Initialize, Prepare, Start, Run (and EndTest and the second manual-control
// loop for the compression engine) on a worker thread of its own, and lets the test execute,
// wait for the run and destroy the engine while that worker is still inside.
//
// The GUI thread is the test's thread: every wait of the driver pumps its events, so the video
// windows' widgets and the engines' GUI-thread calls get served while the worker runs.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ControllerRecords.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/BothEngines.h"
#include "platform/ExecutableDir.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "tests/engines/shared/CallbackRecorder.h"
#include "tests/engines/shared/LockedLogCapture.h"
#include "tests/platform/TempDir.h"

namespace qm::test {

// One offscreen QApplication for the scope of a test (other tests of the binary make their own).
class OffscreenApplication {
public:
    OffscreenApplication()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (QCoreApplication::instance() == nullptr) {
            m_app = std::make_unique<QApplication>(m_argc, m_argv);
        }
    }
    // The windows' widgets go with deleteLater: delete them before the application goes.
    ~OffscreenApplication()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

private:
    int m_argc = 1;
    char m_name[16] = "test_engines";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// Pumps the GUI thread's events until the condition holds (true) or the deadline passes.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The lines of a table without their line ends ("\r\n" or "\n").
inline std::vector<std::string> TableLines(const std::string& bytes)
{
    std::vector<std::string> out;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> SplitFields(const std::string& line, char separator)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) {
        out.push_back(field);
    }
    return out;
}

class HeadlessDriver {
public:
    // The document's settings of the collection (one of the live-test worker's steps).
    struct Settings {
        int imageQuality = 90;
        int imageSubFolder = 1;
        int outputFormat = 1;
        int imageTimeUnit = TimeUnits::MilliSeconds;
        double sampleSizeUm = 5000.0;
    };

    // A test folder <temp>/<name> with Logs and Images; the hardware file goes beside the
    // "executable" (the temporary folder), the profile into it.
    explicit HeadlessDriver(const std::string& testName = "T1") : name(testName)
    {
        HardwareIdentity::Reset();
        RegisterEngines();
        SetExecutableDirOverride(dir.Path());
        ProfileStore::SetFolderOverride(dir.Path() / "profile");
        folder = dir.Path() / name;
        std::filesystem::create_directories(folder / "Logs");
        std::filesystem::create_directories(folder / "Images");
        testPath = (folder / (name + ".tst")).string();
        hardwarePath = (dir.Path() / "Hardware.ini").string();
    }
    ~HeadlessDriver()
    {
        Destroy();
        RegisterCollectionMaker(16, nullptr);
        RegisterCollectionMaker(17, nullptr);
        SetExecutableDirOverride({});
        ProfileStore::SetFolderOverride({});
        HardwareIdentity::Reset();
    }
    HeadlessDriver(const HeadlessDriver&) = delete;
    HeadlessDriver& operator=(const HeadlessDriver&) = delete;

    // Writes the two files and loads them: the loader's result (1 loaded).
    int Load(const std::string& hardwareBytes, const std::string& testBytes)
    {
        std::ofstream(hardwarePath, std::ios::binary) << hardwareBytes;
        std::ofstream(testPath, std::ios::binary) << testBytes;
        return Loaded(file.LoadHardwareAndTemplate(collection, hardwarePath, testPath, token));
    }
    int Loaded(int result)
    {
        if (result == 1 && collection != nullptr) {
            callbacks.SetTestStartDefault(0);
            callbacks.Install(*collection);
            collection->imageSubFolder = settings.imageSubFolder;
            collection->outputFormat = settings.outputFormat;
            collection->imageTimeUnit = settings.imageTimeUnit;
        }
        return result;
    }

    CollectTessivaneCrimble* Compression() const
    {
        return dynamic_cast<CollectTessivaneCrimble*>(collection.get());
    }
    CollectTessivaneBiaxial* Biaxial() const
    {
        return dynamic_cast<CollectTessivaneBiaxial*>(collection.get());
    }

    // The worker: Initialize, Prepare (manual control until Execute), Start, the settings of
    // the run, Run; for the compression engine EndTest and the manual-control loop again.
    void StartWorker()
    {
        m_worker = std::thread([this] { Work(); });
    }

    // Until Prepare's manual-control loop runs; then the document's steps before Execute
    // (beforeExecute), and Execute: the request word's code 4 (compression) or the tester
    // controller's pending command 12 (biaxial).
    bool Execute(int timeoutMs = 20000)
    {
        Collection* c = collection.get();
        const bool looping = PumpUntil(
            [&] {
                return initializeResult.load() != kPending && (LoopRunning(*c) || m_done.load());
            },
            timeoutMs);
        if (!looping || !LoopRunning(*c)) {
            return false;
        }
        if (beforeExecute) {
            beforeExecute(*c);
        }
        if (CollectTessivaneCrimble* engine = Compression()) {
            engine->RequestExecute();
        } else if (CollectTessivaneBiaxial* engine = Biaxial()) {
            if (engine->controller == nullptr) {
                return false;
            }
            engine->controller->pendingCommand.store(12);
        }
        return true;
    }

    // Until Run returned (its result), or kPending at the deadline.
    int WaitForRun(int timeoutMs)
    {
        PumpUntil([&] { return runResult.load() != kPending || m_done.load(); }, timeoutMs);
        return runResult.load();
    }
    // Until the compression worker is back in its manual-control loop after the run.
    bool WaitForSecondLoop(int timeoutMs)
    {
        return PumpUntil(
            [&] {
                return m_secondLoop.load() && collection != nullptr && LoopRunning(*collection);
            },
            timeoutMs);
    }
    bool WorkerDone() const { return m_done.load(); }

    // The engine goes as the closing document lets it go: while the worker may still be in the
    // manual-control loop. The worker is joined afterwards (it returns from the loop). Pumps
    // while the destructor waits, in case a worker is blocked in a GUI-thread call.
    void Destroy()
    {
        collection.reset();
        if (m_worker.joinable()) {
            PumpUntil([&] { return m_done.load(); }, 20000);
            m_worker.join();
        }
    }

    std::string ReadFile(const std::filesystem::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path DataTablePath() const { return folder / (name + "Data.csv"); }
    std::filesystem::path LogPath(const std::string& suffix) const
    {
        return folder / "Logs" / (name + suffix);
    }

    static constexpr int kPending = -1000;

    TempDir dir;
    std::string name;
    std::filesystem::path folder;
    std::string testPath;
    std::string hardwarePath;
    Settings settings;
    // Runs on the GUI thread once the manual-control loop of Prepare runs, before Execute.
    std::function<void(Collection&)> beforeExecute;

    LockedLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts promptScope{prompts};
    CallbackRecorder callbacks;
    DataFile file;
    std::string token;
    std::unique_ptr<Collection> collection;

    std::atomic<int> initializeResult{kPending};
    std::atomic<int> prepareResult{kPending};
    std::atomic<int> runResult{kPending};
    std::atomic<int> endTestResult{kPending};

private:
    static bool LoopRunning(Collection& c)
    {
        if (auto* engine = dynamic_cast<CollectTessivaneCrimble*>(&c)) {
            return engine->runtime.LoopRunning();
        }
        if (auto* engine = dynamic_cast<CollectTessivaneBiaxial*>(&c)) {
            return engine->runtime.LoopRunning();
        }
        return false;
    }

    void Work()
    {
        Collection& c = *collection;
        auto* engine = dynamic_cast<CollectTessivaneCrimble*>(&c);
        bool runFlag = true;
        initializeResult = c.Initialize();
        if (initializeResult.load() >= 0) {
            prepareResult = c.Prepare();
            if (prepareResult.load() != -1) {
                c.Start();
                c.imageQuality = settings.imageQuality;
                if (engine != nullptr) {
                    c.sampleSizeUm = settings.sampleSizeUm;
                }
                runResult = c.Run(&runFlag);
                if (engine != nullptr) {
                    endTestResult = engine->EndTest();
                    if (engine->manualControl != nullptr) {
                        engine->manualControl->ClearStopFlag();
                        m_secondLoop = true;
                        engine->manualControl->Run(c.mainWindow, c.instanceHandle);
                    }
                }
            }
        }
        m_done = true;
    }

    std::thread m_worker;
    std::atomic<bool> m_secondLoop{false};
    std::atomic<bool> m_done{false};
};

}  // namespace qm::test
