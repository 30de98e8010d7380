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

std::vector<SerialPortInfo> WalkSysfsSerialPorts(const SerialPortRoots& roots)
{
    std::vector<SerialPortInfo> ports;
    const fs::path classDir = roots.sysRoot / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    if (ec) {
        return ports;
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
        const std::string type = ReadAttribute(ttyDir / "type");
        if (!type.empty() && type == "0") {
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

        SerialPortInfo info;
        info.portName = (roots.devRoot / ttyName).string();
        unsigned vid = 0;
        unsigned pid = 0;
        unsigned rev = 0;
        if (!usb.empty() && ReadHex16(usb / "idVendor", vid) && ReadHex16(usb / "idProduct", pid)) {
            if (!ReadHex16(usb / "bcdDevice", rev)) {
                rev = 0;
            }
            info.name = ReadAttribute(usb / "product");
            if (driver == "ftdi_sio") {
                info.hardwareId = FormatC("FTDIBUS\\COMPORT&VID_%04X&PID_%04X", vid, pid);
            } else {
                info.hardwareId = FormatC("USB\\VID_%04X&PID_%04X&REV_%04X", vid, pid, rev);
            }
            std::string serial = ReadAttribute(usb / "serial");
            if (serial.empty()) {
                serial = usb.filename().string();
            }
            info.devicePath = Lower(FormatC("\\\\?\\usb#vid_%04x&pid_%04x#%s#%s", vid, pid,
                                            serial.c_str(), kComPortInterfaceClass));
        } else {
            info.devicePath = Lower("\\\\?\\" + (driver.empty() ? std::string("tty") : driver) +
                                    "#" + ttyName + "#" + kComPortInterfaceClass);
        }
        if (info.name.empty()) {
            info.name = driver;
        }
        if (!SerialPortOpenTest(info.portName)) {
            info.devicePath.clear();
        }
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.portName, b.portName);
    });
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
