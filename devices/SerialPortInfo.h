// The list of serial ports every driver's Detect searches.
//
// Ports come from a walk of <sys root>/class/tty (USB adapters and real serial ports), followed
// by the extra ports declared in the "SerialPorts" section of the settings (pty pairs and
// socat links, which have no sysfs entry). Hardware ids are given in the Windows form with
// upper-case hex (USB\VID_03EB&PID_2404&REV_0100, FTDIBUS\COMPORT&VID_0403&PID_6001) and the
// device path carries the lower-cased USB serial number, so drivers recognise instruments by
// the same substrings on every platform.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm {

class ProfileStore;

struct SerialPortInfo {
    std::string devicePath;  // empty when the port failed its open test (held elsewhere)
    std::string name;        // the device description (USB product string, else the driver)
    std::string hardwareId;  // Windows-form hardware id
    std::string portName;    // what Serial::Open is given: a device path such as /dev/ttyUSB0
};

// Fills list with the ports present now, from the port source in force. The only operation
// the drivers, the collection and the loaders call.
void EnumerateSerialPorts(std::vector<SerialPortInfo>& list);

// --- The parts behind the default source (tests call them directly) ---

struct SerialPortRoots {
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path devRoot = "/dev";
};

// GetClassPorts flag: only ports with hardware behind them (legacy ttyS ports that were never
// found keep a tty of type 0).
constexpr unsigned kClassPortsPresent = 1;

// The walk of one device class, <sys root>/class/<setupClass>: for every entry with a device
// behind it, in natural order of port names (ttyUSB2 before ttyUSB10), its port name (the
// node under the dev root), its description and its hardware id, as three parallel lists.
// False, with the lists empty, when the class cannot be listed.
bool GetClassPorts(const SerialPortRoots& roots, const std::string& setupClass, unsigned flags,
                   std::vector<std::string>& ports, std::vector<std::string>& descriptions,
                   std::vector<std::string>& hardwareIds);

// The present ports of the tty class: name, hardware id and port name; no device path.
void EnumeratePortsClass(std::vector<SerialPortInfo>& list, const SerialPortRoots& roots = {});

// The present COM-port interfaces, one per tty with a device: the interface path as device
// path, the friendly name "<description> (<port name>)" as name, the hardware id; no port name.
void EnumerateComPortInterfaces(std::vector<SerialPortInfo>& list,
                                const SerialPortRoots& roots = {});

// The interfaces with their port names taken from the friendly names (what the parentheses
// that open with a path under the dev root hold; the whole name, up to its last ')', when
// none does) and, with openTest, without those whose port fails the open test. Returns the
// number of records.
int EnumerateComPortInterfacesChecked(std::vector<SerialPortInfo>& list, bool openTest,
                                      const SerialPortRoots& roots = {});

// The sysfs part of the list: the ports class, each port with the device path of the checked
// interface that names it (the last one when several do), else an empty one.
std::vector<SerialPortInfo> WalkSysfsSerialPorts(const SerialPortRoots& roots);

// One port declared in the "SerialPorts" settings section (Path<n>, Description<n>,
// HardwareId<n>, DevicePath<n>, ComName<n>, n from 1 up to the first missing Path<n>).
struct ExtraSerialPort {
    std::string path;
    std::string description;
    std::string hardwareId;
    std::string devicePath;
    std::string comName;  // e.g. "COM4": a Windows port name that maps to path
};
std::vector<ExtraSerialPort> ReadExtraSerialPorts(ProfileStore& store);

// The extra ports as records, each after the open test (devicePath empty when it fails).
std::vector<SerialPortInfo> ExtraSerialPortRecords(ProfileStore& store);

// The open test: a character device that opens non-blocking and takes an exclusive flock.
bool SerialPortOpenTest(const std::filesystem::path& path);

// Maps a Windows port name ("COM4", any case) to its declared path in the program's settings
// (AppProfile). True and path set when mapped; false for a "COMn" name without a mapping. A
// name that is not of the form "COMn" is given back unchanged (true).
bool ResolveSerialPortName(const std::string& port, std::string& path);

// --- The replaceable source ---

using SerialPortSource = std::function<std::vector<SerialPortInfo>()>;
// The default source: the sysfs walk under the default roots plus the extra ports of the
// program's settings (AppProfile).
std::vector<SerialPortInfo> DefaultSerialPorts();
// Replaces the source (an empty function restores the default); returns the previous one.
SerialPortSource SetSerialPortSource(SerialPortSource source);

// Installs a fixed port list for one scope (tests).
class ScopedSerialPorts {
public:
    explicit ScopedSerialPorts(std::vector<SerialPortInfo> ports)
        : m_previous(SetSerialPortSource([ports = std::move(ports)] { return ports; }))
    {
    }
    ~ScopedSerialPorts() { SetSerialPortSource(std::move(m_previous)); }
    ScopedSerialPorts(const ScopedSerialPorts&) = delete;
    ScopedSerialPorts& operator=(const ScopedSerialPorts&) = delete;

private:
    SerialPortSource m_previous;
};

}  // namespace qm
