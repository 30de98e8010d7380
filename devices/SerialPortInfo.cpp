#include "devices/SerialPortInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/Numbers.h"
#include "platform/ProfileStore.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "SerialPorts";
constexpr int kMaxExtraPorts = 256;  // the numbered entries end at the first gap anyway
constexpr const char* kComPortInterfaceClass = "{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
constexpr const char* kPortsClass = "tty";

std::string Lower(std::string text)
{
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

// The first line of a small sysfs attribute file, without its line end; empty when absent.
std::string ReadAttribute(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::string();
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// A 16-bit hex attribute (idVendor "104d", bcdDevice "0100"); false when absent or malformed.
bool ReadHex16(const fs::path& path, unsigned& value)
{
    const std::string text = ReadAttribute(path);
    if (text.empty() || text.size() > 4) {
        return false;
    }
    value = 0;
    for (char ch : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(ch))
                              ? ch - '0'
                              : (std::isxdigit(static_cast<unsigned char>(ch))
                                     ? std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10
                                     : -1);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

// Resolves a link inside the root; empty when it leads outside or does not resolve.
fs::path CanonicalInside(const fs::path& path, const fs::path& root)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) {
        return fs::path();
    }
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        return fs::path();
    }
    const auto mismatch = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return mismatch.first == base.end() ? resolved : fs::path();
}

// Natural order: runs of digits compare by value (ttyUSB2 before ttyUSB10).
bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) {
                ++ei;
            }
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) {
                ++ej;
            }
            // Compare by value without converting: skip leading zeros, then length, then text.
            std::size_t si = i;
            std::size_t sj = j;
            while (si + 1 < ei && a[si] == '0') {
                ++si;
            }
            while (sj + 1 < ej && b[sj] == '0') {
                ++sj;
            }
            const std::string_view na(a.data() + si, ei - si);
            const std::string_view nb(b.data() + sj, ej - sj);
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// "COM" and decimal digits only, any case; number set to their value.
bool ParseComName(const std::string& name, unsigned long& number)
{
    if (name.size() < 4 || name.size() > 12 || Lower(name.substr(0, 3)) != "com") {
        return false;
    }
    number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return true;
}

std::mutex g_sourceMutex;
SerialPortSource g_source;  // guarded by g_sourceMutex; empty = the default

}  // namespace

bool SerialPortOpenTest(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return free;
}

namespace {

// One tty with a device behind it, as the class walk and the interface walk see it.
struct TtyPort {
    std::string portName;       // device path under the dev root
    std::string description;    // USB product string, else the driver's name
    std::string hardwareId;     // Windows form
    std::string interfacePath;  // Windows form, with the USB serial number
};

// The ports of <sys root>/class/<className> that have a device behind them, in natural order
// of their port names; with presentOnly, legacy ports that were never found (type 0) are left
// out. False when the class folder cannot be listed.
bool ReadTtyPorts(const SerialPortRoots& roots, const std::string& className, bool presentOnly,
                  std::vector<TtyPort>& ports)
{
    ports.clear();
    const fs::path classDir = roots.sysRoot / "class" / className;
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    if (ec) {
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string ttyName = entry.path().filename().string();
        const fs::path ttyDir = CanonicalInside(entry.path(), roots.sysRoot);
        if (ttyDir.empty()) {
            continue;
        }
        const fs::path device = CanonicalInside(ttyDir / "device", roots.sysRoot);
        if (device.empty()) {
            continue;  // virtual consoles, ptys: no device behind the tty
        }
        // Legacy 8250 ports that were never found keep a tty of type 0 (no hardware).
        if (presentOnly && ReadAttribute(ttyDir / "type") == "0") {
            continue;
        }
        const fs::path driverLink = CanonicalInside(device / "driver", roots.sysRoot);
        const std::string driver = driverLink.empty() ? std::string() : driverLink.filename().string();

        // The USB device is the first directory above the port holding idVendor.
        fs::path usb;
        const fs::path base = CanonicalInside(roots.sysRoot, roots.sysRoot);
        for (fs::path dir = device; !dir.empty() && dir != base && dir != dir.parent_path();
             dir = dir.parent_path()) {
            if (fs::exists(dir / "idVendor", ec)) {
                usb = dir;
                break;
            }
        }

        TtyPort port;
        port.portName = (roots.devRoot / ttyName).string();
        unsigned vid = 0;
        unsigned pid = 0;
        unsigned rev = 0;
        if (!usb.empty() && ReadHex16(usb / "idVendor", vid) && ReadHex16(usb / "idProduct", pid)) {
            if (!ReadHex16(usb / "bcdDevice", rev)) {
                rev = 0;
            }
            port.description = ReadAttribute(usb / "product");
            if (driver == "ftdi_sio") {
                port.hardwareId = FormatC("FTDIBUS\\COMPORT&VID_%04X&PID_%04X", vid, pid);
            } else {
                port.hardwareId = FormatC("USB\\VID_%04X&PID_%04X&REV_%04X", vid, pid, rev);
            }
            std::string serial = ReadAttribute(usb / "serial");
            if (serial.empty()) {
                serial = usb.filename().string();
            }
            port.interfacePath = Lower(FormatC("\\\\?\\usb#vid_%04x&pid_%04x#%s#%s", vid, pid,
                                               serial.c_str(), kComPortInterfaceClass));
        } else {
            port.interfacePath = Lower("\\\\?\\" + (driver.empty() ? std::string("tty") : driver) +
                                       "#" + ttyName + "#" + kComPortInterfaceClass);
        }
        if (port.description.empty()) {
            port.description = driver;
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const TtyPort& a, const TtyPort& b) {
        return NaturalLess(a.portName, b.portName);
    });
    return true;
}

// The friendly name of a port's interface: "<description> (<port name>)".
std::string FriendlyName(const TtyPort& port)
{
    return port.description + " (" + port.portName + ")";
}

// The port name inside a friendly name: from just after the '(' that opens the first port
// path to just before the last ')'; from the start when no port path is named, to the end
// when no ')' follows.
std::string PortNameOfFriendlyName(const std::string& friendly, const SerialPortRoots& roots)
{
    const std::size_t open = friendly.find("(" + (roots.devRoot / "").string());
    const std::size_t start = open == std::string::npos ? 0 : open + 1;
    const std::size_t close = friendly.rfind(')');
    if (close == std::string::npos || close < start) {
        return friendly.substr(start);
    }
    return friendly.substr(start, close - start);
}

}  // namespace

bool GetClassPorts(const SerialPortRoots& roots, const std::string& setupClass, unsigned flags,
                   std::vector<std::string>& ports, std::vector<std::string>& descriptions,
                   std::vector<std::string>& hardwareIds)
{
    ports.clear();
    descriptions.clear();
    hardwareIds.clear();
    std::vector<TtyPort> found;
    if (!ReadTtyPorts(roots, setupClass, (flags & kClassPortsPresent) != 0, found)) {
        return false;
    }
    for (TtyPort& port : found) {
        ports.push_back(std::move(port.portName));
        descriptions.push_back(std::move(port.description));
        hardwareIds.push_back(std::move(port.hardwareId));
    }
    return true;
}

void EnumeratePortsClass(std::vector<SerialPortInfo>& list, const SerialPortRoots& roots)
{
    list.clear();
    std::vector<std::string> ports;
    std::vector<std::string> descriptions;
    std::vector<std::string> hardwareIds;
    if (!GetClassPorts(roots, kPortsClass, kClassPortsPresent, ports, descriptions, hardwareIds)) {
        return;
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SerialPortInfo info;
        info.name = std::move(descriptions[i]);
        info.hardwareId = std::move(hardwareIds[i]);
        info.portName = std::move(ports[i]);
        list.push_back(std::move(info));
    }
}

void EnumerateComPortInterfaces(std::vector<SerialPortInfo>& list, const SerialPortRoots& roots)
{
    list.clear();
    std::vector<TtyPort> found;
    ReadTtyPorts(roots, kPortsClass, true, found);
    for (const TtyPort& port : found) {
        SerialPortInfo info;
        info.devicePath = port.interfacePath;
        info.name = FriendlyName(port);
        info.hardwareId = port.hardwareId;
        list.push_back(std::move(info));
    }
}

int EnumerateComPortInterfacesChecked(std::vector<SerialPortInfo>& list, bool openTest,
                                      const SerialPortRoots& roots)
{
    EnumerateComPortInterfaces(list, roots);
    std::vector<SerialPortInfo> kept;
    for (SerialPortInfo& info : list) {
        info.portName = PortNameOfFriendlyName(info.name, roots);
        // A port that is held (by another program or by this one) fails the test.
        if (openTest && !SerialPortOpenTest(info.portName)) {
            continue;
        }
        kept.push_back(std::move(info));
    }
    list = std::move(kept);
    return static_cast<int>(list.size());
}

std::vector<SerialPortInfo> WalkSysfsSerialPorts(const SerialPortRoots& roots)
{
    std::vector<SerialPortInfo> interfaces;
    EnumerateComPortInterfacesChecked(interfaces, true, roots);
    std::vector<SerialPortInfo> ports;
    EnumeratePortsClass(ports, roots);
    // The interfaces only lend their paths; when several name the same port, the last wins.
    for (SerialPortInfo& port : ports) {
        for (const SerialPortInfo& interface : interfaces) {
            if (interface.portName == port.portName) {
                port.devicePath = interface.devicePath;
            }
        }
    }
    return ports;
}

std::vector<ExtraSerialPort> ReadExtraSerialPorts(ProfileStore& store)
{
    std::vector<ExtraSerialPort> extras;
    for (int n = 1; n <= kMaxExtraPorts; ++n) {
        const std::string number = std::to_string(n);
        ExtraSerialPort port;
        port.path = store.GetString(kSection, "Path" + number, "");
        if (port.path.empty()) {
            break;
        }
        port.description = store.GetString(kSection, "Description" + number, "");
        port.hardwareId = store.GetString(kSection, "HardwareId" + number, "");
        port.devicePath = store.GetString(kSection, "DevicePath" + number, "");
        port.comName = store.GetString(kSection, "ComName" + number, "");
        extras.push_back(std::move(port));
    }
    return extras;
}

std::vector<SerialPortInfo> ExtraSerialPortRecords(ProfileStore& store)
{
    std::vector<SerialPortInfo> ports;
    for (const ExtraSerialPort& extra : ReadExtraSerialPorts(store)) {
        SerialPortInfo info;
        info.name = extra.description;
        info.hardwareId = extra.hardwareId;
        info.portName = extra.path;
        if (SerialPortOpenTest(extra.path)) {
            info.devicePath = extra.devicePath;
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

bool ResolveSerialPortName(const std::string& port, std::string& path)
{
    unsigned long wanted = 0;
    if (!ParseComName(port, wanted)) {
        path = port;
        return true;
    }
    for (const ExtraSerialPort& extra : ReadExtraSerialPorts(AppProfile())) {
        unsigned long number = 0;
        if (ParseComName(extra.comName, number) && number == wanted) {
            path = extra.path;
            return true;
        }
    }
    return false;
}

std::vector<SerialPortInfo> DefaultSerialPorts()
{
    std::vector<SerialPortInfo> ports = WalkSysfsSerialPorts(SerialPortRoots{});
    std::vector<SerialPortInfo> extras = ExtraSerialPortRecords(AppProfile());
    ports.insert(ports.end(), std::make_move_iterator(extras.begin()),
                 std::make_move_iterator(extras.end()));
    return ports;
}

SerialPortSource SetSerialPortSource(SerialPortSource source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    SerialPortSource previous = std::move(g_source);
    g_source = std::move(source);
    return previous;
}

void EnumerateSerialPorts(std::vector<SerialPortInfo>& list)
{
    SerialPortSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_source;
    }
    list = source ? source() : DefaultSerialPorts();
}

}  // namespace qm
