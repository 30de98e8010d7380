// The bath heater's temperature controller: short text commands ended by CR; the controller
// echoes every command as a line of its own before its answer.
//
// Thread rules: ReadTemperature runs on the timer thread during a run and SetTemperature may
// come from the UI thread, so every exchange (a command and its reply lines) holds the
// driver's mutex. The control-text callback is called without it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Device.h"

namespace qm {

class ThorTempControlTC200 : public Device {
public:
    static constexpr int kTemperatureControlId = 44;  // the control panel's temperature field
    static constexpr int kReplyLimit = 50;            // bytes per reply line

    ThorTempControlTC200();
    ~ThorTempControlTC200() override;

    // The port, then the rest of the line in any order ("AutoDetectCOM", "Temperature" value).
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    // 115200 baud. A port that fails, or a controller that does not answer, gets its box; the
    // result is 1 either way, so the collection goes on.
    int Open() override;
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override;
    int ClearBuffers() override;
    std::string GetTypeName() override { return "ThorTempControlTC200"; }
    // The first port whose device path contains "thor2002".
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // "tact?": 0 when the value line came (a Serial status otherwise).
    int Probe();
    // Degrees Celsius; 0.0 when the controller does not answer. Shown in control 44.
    double ReadTemperature();
    // ReadTemperature that tells a reading from a failed read or a reply that is no number
    // (false, celsius untouched, nothing shown).
    bool ReadTemperatureChecked(double& celsius);
    // Sends "tset=%.1f" and reads the echo; the value becomes the set point whether or not the
    // echo came. Returns the read status. A value that is not finite, or whose command does not
    // fit the command buffer, is refused: nothing sent, set point kept, status 4. While the
    // port is not open the value is only stored (status 0); it goes out at connect.
    int SetTemperature(double celsius);

    double GetSetPoint() const { return m_setPointC; }
    int GetOpenStatus() const { return m_openStatus; }

private:
    // Writes command + CR and reads `lines` reply lines into reply (a failed read leaves it);
    // the status of the last read, or of the write when it failed.
    int Exchange(const std::string& command, int lines, std::string& reply);

    std::atomic<double> m_setPointC{37.0};  // read by the window side while a run sets it
    int m_openStatus = 0;
    std::mutex m_exchangeMutex;  // one exchange on the port at a time
};

}  // namespace qm
