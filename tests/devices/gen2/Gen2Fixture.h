// A second-generation controller (or its product layer) on a pty against the simulator, with
// a fake clock, a captured message log, recorded prompts and a profile store of its own, plus
// readers of what went over the wire.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/ControllerRecords.h"
#include "devices/Serial.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "tests/devices/SerialFixture.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm::test {

// Controller needs OpenPort(path) and ClosePort().
template <typename Controller>
class Gen2PtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HardwareIdentity::Reset();
        ProfileStore::SetFolderOverride(log.Dir() / "profile");
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
    }
    void TearDown() override
    {
        controller.ClosePort();
        simulator.Stop();
        HardwareIdentity::Reset();
        ProfileStore::SetFolderOverride({});
    }
    void OpenPort() { ASSERT_EQ(controller.OpenPort(simulator.Port()), 0); }
    // Opens the port again with answers awaited for at most ms (tests of a silent controller).
    void ReopenWithReadTimeout(int ms)
    {
        controller.ClosePort();
        SerialTimeoutSettings timeouts = Serial::Timeouts();
        timeouts.longReadMs = ms;
        ScopedSerialTimeouts scoped(timeouts);
        OpenPort();
    }

    // Every frame received, as its bytes.
    std::vector<std::string> Wire() const
    {
        std::vector<std::string> frames;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            frames.push_back(frame.bytes);
        }
        return frames;
    }
    // Index of the first frame equal to bytes at or after from; -1 when none.
    long Find(const std::string& bytes, long from = 0) const
    {
        const std::vector<std::string> frames = Wire();
        for (long i = std::max(from, 0L); i < static_cast<long>(frames.size()); ++i) {
            if (frames[static_cast<std::size_t>(i)] == bytes) {
                return i;
            }
        }
        return -1;
    }
    // The command frames of an opcode: how many, and their argument lists.
    int Count(char opcode) const { return static_cast<int>(Args(opcode).size()); }
    std::vector<std::string> Args(char opcode) const
    {
        std::vector<std::string> args;
        for (const sim::Gen2Frame& frame : simulator.Gen2Frames()) {
            if (frame.kind == sim::Gen2FrameKind::Command && frame.opcode == opcode) {
                args.push_back(frame.args);
            }
        }
        return args;
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const PromptRequest& request : prompts.Requests()) {
            texts.push_back(request.text);
        }
        return texts;
    }

    FakeClock clock{1000};
    ScopedClockOverride scopedClock{clock};
    MessageLogCapture log;
    RecordingPrompts prompts;
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    Controller controller;
};

}  // namespace qm::test
