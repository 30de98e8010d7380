// The contact displacement sensor: a GT amplifier on a serial port (text commands ended by
// CR LF) or a GT2 USB amplifier through the amplifier library (GtLibraryClient.h). Detect
// decides which kind is present. An installation may hold two: Axis 1 and the shear sensor on
// Axis 2.
//
// Thread rules: a device is read by one thread at a time; each serial exchange holds the
// driver's mutex. The USB amplifier id list is shared by every KeyenceGT of the process and
// guarded by its own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Device.h"

namespace qm {

class KeyenceGT : public Device {
public:
    static constexpr int kNoAnswer = -10;
    static constexpr int kLocationNear = 1;
    static constexpr int kLocationFar = 2;  // negates serial readings

    // Calls the library's Initialize first.
    KeyenceGT();
    ~KeyenceGT() override;

    // Word by word: port, then "AutoDetectCOM", "Axis" n, "Location" word; token gets the
    // next word.
    void ReadConfig(std::istream& in, int id, std::string& token) override;
    void WriteConfig(std::ostream& out) override;
    // 0 on success, 1 after a failure box (a USB connection that fails included).
    int Open() override;
    int Initialize() override { return 1; }
    void ApplySettings() override {}
    void Close() override;
    int ClearBuffers() override;
    std::string GetTypeName() override { return "KeyenceGT"; }
    // A serial amplifier by its device path ("keygt003" on Axis 2, else "keygt002"), else a
    // USB amplifier through the library (which switches the device to USB mode).
    bool Detect(const std::vector<SerialPortInfo>& ports) override;

    // The displacement in micrometres; 0.0 when the sensor does not answer.
    double ReadValue();
    // ReadValue that tells a reading from a failed read or a reply that is no number (false,
    // um untouched).
    bool ReadValueChecked(double& um);
    // Sends command + CR LF; 1 with reply set (line end removed), or -10 with reply unchanged.
    int SendCommand(const std::string& command, std::string& reply);
    int Probe();  // SendCommand "M0"

    // --- USB amplifier ---
    // Fills the shared id list when empty and chooses this device's amplifier; the number of
    // ids known (0 when the library cannot list them).
    int FindUsbAmplifiers();
    // The library's error code, 0 when connected. Refills an empty id list first; an
    // amplifier index outside the list is a failed connection.
    int ConnectUsb();
    bool ReadUsbValue(double& um);
    void SetUsbSamplingPeriod();

    int GetAxis() const { return m_axis; }
    void SetAxis(int axis) { m_axis = axis; }
    int GetLocation() const { return m_location; }
    void SetLocation(int location) { m_location = location; }
    bool IsUsbMode() const { return m_usbMode; }
    void SetUsbMode(bool on) { m_usbMode = on; }
    bool IsConnected() const { return m_connected; }
    int GetAmplifierIndex() const { return m_amplifierIndex; }

    // The shared id list, and emptying it (tests start from an empty list).
    static std::vector<std::wstring> UsbAmplifierIds();
    static void ForgetUsbAmplifiers();

private:
    int m_amplifierIndex = -1;
    bool m_connected = false;
    int32_t m_handle = 0;
    int m_axis = 1;
    int m_location = kLocationNear;
    bool m_usbMode = false;
    std::mutex m_exchangeMutex;  // one serial exchange at a time
};

}  // namespace qm
