// Test support for the live test's tool dialogs: a journal of what the dialogs asked, in order,
// recording fakes of the engine, the board controller and the heater, a fake clock that writes
// its sleeps into the journal, and a fixture that installs them as the live test's tools.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/ToolDialogs.h"
#include "model/ControlParameters.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm::test {

// One list shared by the engine, board, heater and clock, so a test can compare the order of calls
// across all of them with a single vector. Plain getters mostly stay silent; requests, setters,
// uploads and file calls leave an entry.
struct ToolJournal {
    void Add(std::string entry) { entries.push_back(std::move(entry)); }
    std::vector<std::string> entries;
};

class JournalClock : public FakeClock {
public:
    void SleepMs(int64_t ms) override
    {
        // The fixture attaches the journal in its constructor. A clock without one still passes
        // the sleep on to the base class, only without an entry.
        if (journal != nullptr) {
            journal->Add("sleep " + std::to_string(ms));
        }
        FakeClock::SleepMs(ms);
    }
    ToolJournal* journal = nullptr;
};

// What the fake engine answers. It lives in the fixture, apart from the fake, because a new fake
// is made at every lookup while the state has to persist and stay open to changes during a test.
struct EngineState {
    int family = 1;
    int subtype = 1;
    ControlParameters controls;
    // False plays a worker that accepts the request but never reaches the pause.
    bool pauses = true;
    int longRequest = 0;  // the worker carries out this long request (refuses pause and read)
    bool readbackAnswers = true;
    // Called only when readbackAnswers is true; a test can use it to move the board's positions.
    std::function<void()> onReadback;  // the worker's read of the positions
    bool camera = true;
    double cameraScale = 0.0;
    double crosshairs = 0.0;
    int optics = 3;
};

// Holds references only, so several instances made during one test act on the same state and
// journal, which must outlive them.
class FakeToolEngine final : public IToolEngine {
public:
    FakeToolEngine(EngineState& state, ToolJournal& journal) : m_s(state), m_j(journal) {}
    int HardwareFamily() const override { return m_s.family; }
    int MotionSubtype() const override { return m_s.subtype; }
    ControlParameters& Controls() override { return m_s.controls; }
    bool RequestPause() override
    {
        // A refusal is written down as well, so a test can tell a refused request from one that
        // was never made.
        if (m_s.longRequest != 0) {
            m_j.Add("refused 16");
            return false;
        }
        m_j.Add("request 16");
        return true;
    }
    int LongRequest() const override { return m_s.longRequest; }
    // The timeout is ignored and the answer comes at once, so a test for a stuck worker does not
    // really wait.
    bool WaitForPause(int /*timeoutMs*/) override
    {
        m_j.Add("wait pause");
        return m_s.pauses;
    }
    void EndPause() override { m_j.Add("request 0"); }
    // The callback runs before this returns, so the caller sees the new positions as soon as it
    // gets true. An unanswered readback still leaves its entry but changes nothing.
    bool RequestPositionReadback() override
    {
        if (m_s.longRequest != 0) {
            m_j.Add("readback refused");
            return false;
        }
        m_j.Add("readback");
        if (m_s.readbackAnswers && m_s.onReadback) {
            m_s.onReadback();
        }
        return m_s.readbackAnswers;
    }
    bool HasCamera1AndWindow() const override { return m_s.camera; }
    double Camera1Scale() const override { return m_s.cameraScale; }
    void SetCamera1Scale(double value) override
    {
        // std::to_string writes six decimals, so 0.5 is recorded as "camera scale 0.500000";
        // expected texts must match that.
        m_j.Add("camera scale " + std::to_string(value));
        m_s.cameraScale = value;
    }
    double CrosshairDistance() const override { return m_s.crosshairs; }
    int OpticsType() const override { return m_s.optics; }
    int SaveHardwareFile() override
    {
        m_j.Add("save hardware file");
        return 1;
    }

private:
    EngineState& m_s;
    ToolJournal& m_j;
};

// The values behind the fake board. It is a plain struct, so a test can copy it beforehand and
// compare afterwards to show that nothing was touched.
struct BoardState {
    TolvexHardwareInfo info;
    TolvexPid pid{};
    TolvexPiezoCalibration piezo;
    std::array<std::array<int, tolvex::kPresetCount>, 3> presets{};
    double scale = 0.0;
    std::array<double, 7> positions{};  // by axis
};

class FakeBoard final : public IBoardController {
public:
    FakeBoard(BoardState& state, ToolJournal& journal) : m_s(state), m_j(journal) {}
    // This and the next two return references, so a dialog's edits land in BoardState at once and
    // without an entry. Tests must check them by value; the journal shows only the later upload.
    TolvexHardwareInfo& HardwareInfo() override { return m_s.info; }
    TolvexPid& TemperaturePid() override { return m_s.pid; }
    TolvexPiezoCalibration& PiezoCalibration() override { return m_s.piezo; }
    std::array<int, tolvex::kPresetCount>& PresetTable(int table) override
    {
        // at() throws for a table outside 0 to 2. A negative number becomes a huge index in the
        // cast and throws as well.
        return m_s.presets.at(static_cast<std::size_t>(table));
    }
    double GetOpticsPixPerUm() const override { return m_s.scale; }
    void SetOpticsPixPerUm(double value) override
    {
        m_j.Add("set scale " + std::to_string(value));
        m_s.scale = value;
    }
    double GetReadPosition(int axis) const override
    {
        return m_s.positions.at(static_cast<std::size_t>(axis));
    }
    int SetTemperatureConstant(int index, double value) override
    {
        // The constant is recorded but not stored, so a test looks for it in the journal and not
        // in the board state.
        m_j.Add("constant " + std::to_string(index) + " " + std::to_string(value));
        return 1;
    }
    // Uploads and file calls record their name and report 1 without touching BoardState. In
    // particular, a read does not load new values, so a test of the file route can check order
    // only.
    int UploadHardwareInfo() override { return Note("upload hardware"); }
    int UploadOpticsPixPerUm() override { return Note("upload optics"); }
    int UploadTemperaturePID() override { return Note("upload pid"); }
    int UploadPiezoCalibration() override { return Note("upload piezo"); }
    int ReadHardwareInfoFile() override { return Note("read hardware"); }
    int ReadOpticsPixPerUmFile() override { return Note("read optics"); }
    int ReadTemperaturePIDFile() override { return Note("read pid"); }
    int ReadPiezoCalibrationFile() override { return Note("read piezo"); }
    int WriteHardwareInfoFile() override { return Note("write hardware"); }
    int WriteOpticsPixPerUmFile() override { return Note("write optics"); }
    int WriteTemperaturePIDFile() override { return Note("write pid"); }
    int WritePiezoCalibrationFile() override { return Note("write piezo"); }

private:
    int Note(const char* what)
    {
        m_j.Add(what);
        return 1;
    }
    BoardState& m_s;
    ToolJournal& m_j;
};

// The values handed out by GetHeaterSettings. The setters below do not write back to them, so
// reading again after a change gives the old numbers.
struct HeaterState {
    double c3 = 0, c2 = 0, c1 = 0, c0 = 0, kp = 0, ki = 0, kd = 0;
    int fromRom = 0;
    bool hasGuard = false;
    int32_t guard = 0;
};

class FakeHeater final : public IHeaterController {
public:
    FakeHeater(HeaterState& state, ToolJournal& journal) : m_s(state), m_j(journal) {}
    int GetHeaterSettings(double* c3, double* c2, double* c1, double* c0, double* kp, double* ki,
                          double* kd, int* fromRom) override
    {
        // Reading the heater is recorded, unlike the board's getters. All eight pointers are
        // written, so the caller must supply every one.
        m_j.Add("get heater");
        *c3 = m_s.c3;
        *c2 = m_s.c2;
        *c1 = m_s.c1;
        *c0 = m_s.c0;
        *kp = m_s.kp;
        *ki = m_s.ki;
        *kd = m_s.kd;
        *fromRom = m_s.fromRom;
        return 0;
    }
    int SetHeaterPid(float kp, float ki, float kd) override
    {
        m_j.Add("pid " + Join({kp, ki, kd}));
        return 0;
    }
    int SetHeaterSettings(float c3, float c2, float c1, float c0, float kp, float ki,
                          float kd) override
    {
        m_j.Add("settings " + Join({c3, c2, c1, c0, kp, ki, kd}));
        return 0;
    }
    int ProgramSensorRom(int a, float b, float c, int d, uint8_t e, float f, float g, int8_t h,
                         float l) override
    {
        // Without a guard the call is refused with -1 and its arguments are left out of the
        // journal; the heater's other calls answer 0.
        if (!m_s.hasGuard) {
            m_j.Add("srom refused");
            return -1;
        }
        // The two 8-bit arguments are promoted to int by std::to_string, so they appear as numbers
        // and not as characters.
        m_j.Add("srom " + std::to_string(a) + " " + Join({b, c}) + " " + std::to_string(d) + " " +
                std::to_string(e) + " " + Join({f, g}) + " " + std::to_string(h) + " " + Join({l}));
        return 0;
    }
    int SetOpticsZoomFactor(float factor) override
    {
        m_j.Add("zoom factor " + Join({factor}));
        return 0;
    }
    bool SensorRomGuard(int32_t& guard) override
    {
        // The guard is filled in even when the answer is false, so the return value decides
        // whether it counts.
        guard = m_s.guard;
        return m_s.hasGuard;
    }

private:
    static std::string Join(std::initializer_list<float> values)
    {
        std::string out;
        for (float v : values) {
            char text[32];
            // %g keeps six significant digits and drops trailing zeros, so 0.1F reads "0.1" here,
            // while the board's entries show six decimals.
            std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
            // A blank goes before every value but the first: {1, 0.5} gives "1 0.5".
            out += (out.empty() ? "" : " ") + std::string(text);
        }
        return out;
    }
    HeaterState& m_s;
    ToolJournal& m_j;
};

// Installs fakes as the live test's tools for the test's lifetime.
class ToolDialogFixture : public ::testing::Test {
protected:
    ToolDialogFixture()
    {
        clock.journal = &journal;
        // The lambda runs at each lookup and reads the flags at that moment, so a test can take
        // the board away while a dialog is open. The collection passed in is ignored, and a tool
        // that is switched off stays a null pointer.
        SetLiveToolsMaker([this](Collection*) {
            LiveTools tools;
            if (hasEngine) {
                tools.engine = std::make_unique<FakeToolEngine>(engine, journal);
            }
            if (hasBoard) {
                tools.board = std::make_unique<FakeBoard>(board, journal);
            }
            if (hasHeater) {
                tools.heater = std::make_unique<FakeHeater>(heater, journal);
            }
            return tools;
        });
    }
    // The maker captures this, so it has to be removed before the fixture's members go away.
    // Dialogs held by a derived fixture are already destroyed by then.
    ~ToolDialogFixture() override { SetLiveToolsMaker({}); }

    // The prompts' texts, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& r : prompts.Requests()) {
            texts.push_back(r.text);
        }
        return texts;
    }

    // The order matters: each scope object is declared after the fake it installs, so it is
    // destroyed first and never refers to a dead one.
    ToolJournal journal;
    RecordingPrompts prompts;
    ScopedPrompts promptScope{prompts};
    JournalClock clock;
    ScopedClockOverride clockScope{clock};
    bool hasEngine = true;
    bool hasBoard = true;
    bool hasHeater = false;
    EngineState engine;
    BoardState board;
    HeaterState heater;
};

}  // namespace qm::test
