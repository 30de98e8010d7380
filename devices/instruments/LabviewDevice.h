// The output-only link to the data-acquisition program at the other end of a virtual serial
// pair (a socat pty link declared as an extra port whose description contains "com0com").
// The biaxial engine sends it short texts during a run; nothing is read back.
//
// Thread rules: SendLine is called from the engine's short-lived workers one text at a time;
// the class takes no lock.
#pragma once

#include <string>
#include <vector>

#include "devices/Device.h"

namespace qm {

class CLabviewDevice : public Device {
public:
    static constexpr int kDefaultBaud = 9600;

    CLabviewDevice();
    ~CLabviewDevice() override;

    // Word by word: "AutoDetectCOM" or the port ("NONE" for an empty one), the baud, then
    // "Logging" when set; token gets the next word.
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    // Opens the device log (with Logging) and the port. A port that fails is only noted in the
    // message log by the port: a missing link must not disturb the test. Always 1.
    int Open() override;
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override;
    int ClearBuffers() override;
    std::string GetTypeName() override { return "LabviewDevice"; }
    // With AutoDetectCOM, the first port whose description contains "com0com".
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // Sends the text as it is, whole, whatever its length (no terminator is added); traced in
    // the device log with Logging. The status is not examined.
    void SendLine(std::string text);

    int GetBaud() const { return m_baud; }
    void SetBaud(int baud) { m_baud = baud; }

private:
    int m_baud = kDefaultBaud;
};

}  // namespace qm
