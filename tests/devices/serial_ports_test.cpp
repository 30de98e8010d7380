// The port list: a fake sysfs tree, extra ports from the settings, injected lists.
#include "devices/SerialPortInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "devices/Serial.h"
#include "platform/ProfileStore.h"
#include "tests/devices/SerialFixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A sysfs and a dev folder in a temporary folder, built from relative links as the kernel's.
class FakeTree {
public:
    fs::path Sys() const { return m_dir / "sys"; }
    fs::path Dev() const { return m_dir / "dev"; }

    // Creates the directory on demand, so callers need no set order. The value ends in a newline,
    // and an empty value still leaves a file that holds just that newline.
    void Attr(const fs::path& dir, const std::string& name, const std::string& value) const
    {
        fs::create_directories(dir);
        std::ofstream(dir / name) << value << "\n";
    }
    // The target is rewritten relative to the link's own folder, so the tree stays closed in
    // itself: following a link made here never leaves the temporary root. create_symlink throws if
    // the link exists, so a tty name can be used once per tree.
    void Link(const fs::path& link, const fs::path& target) const
    {
        fs::create_directories(link.parent_path());
        fs::create_symlink(fs::relative(target, link.parent_path()), link);
    }
    // Adapters with the same driver share this directory, since creating it again does nothing.
    // The driver's name is the last part of the path that a "driver" link leads to.
    fs::path Driver(const std::string& bus, const std::string& name) const
    {
        const fs::path dir = Sys() / "bus" / bus / "drivers" / name;
        fs::create_directories(dir);
        return dir;
    }
    // The tty's class entry, its device link and the node in dev (a link to a pty slave).
    void Tty(const std::string& name, const fs::path& ttyDir, const fs::path& device,
             const std::string& node) const
    {
        // An empty device leaves out the "device" link, as for a virtual console, and an empty
        // node leaves out the entry in dev. The walk has to cope with both cases.
        fs::create_directories(ttyDir);
        Link(Sys() / "class" / "tty" / name, ttyDir);
        if (!device.empty()) {
            Link(ttyDir / "device", device);
        }
        if (!node.empty()) {
            fs::create_directories(Dev());
            // This link holds the pty slave's path as given, so opening the fake node opens a real
            // tty. Without that, the walk's open test would have nothing to try.
            fs::create_symlink(node, Dev() / name);
        }
    }
    // A USB device directory with its identity files.
    fs::path Usb(const std::string& path, const std::string& vid, const std::string& pid,
                 const std::string& rev, const std::string& product,
                 const std::string& serial) const
    {
        // The path argument, such as "1-2", is the directory name as well. The interface folders
        // are built from it, and it turns up in the device path of a device without a serial
        // number.
        const fs::path dir = Sys() / "devices" / "pci0000:00" / "usb1" / path;
        Attr(dir, "idVendor", vid);
        Attr(dir, "idProduct", pid);
        Attr(dir, "bcdDevice", rev);
        Attr(dir, "product", product);
        // A device without a serial number has no such file at all, unlike an empty product
        // string, which leaves a file with a blank line.
        if (!serial.empty()) {
            Attr(dir, "serial", serial);
        }
        return dir;
    }
    // A USB serial adapter (ftdi_sio style: tty under a port device under the interface).
    void UsbSerial(const fs::path& usb, const std::string& name, const std::string& driver,
                   const std::string& node) const
    {
        // For device 1-1 and ttyUSB0 this gives 1-1/1-1:1.0/ttyUSB0, and the tty's own folder is
        // tty/ttyUSB0 below that. The identity files therefore sit two levels above the tty's
        // device, where Acm puts them one level above.
        const fs::path port = usb / (usb.filename().string() + ":1.0") / name;
        fs::create_directories(port);
        Link(port / "driver", Driver("usb-serial", driver));
        Tty(name, port / "tty" / name, port, node);
    }
    // An ACM modem (cdc_acm style: the interface is the tty's device).
    void Acm(const fs::path& usb, const std::string& name, const std::string& node) const
    {
        // There is no port folder here: the driver link hangs on the interface itself and leads to
        // the "usb" bus, not to "usb-serial".
        const fs::path intf = usb / (usb.filename().string() + ":1.0");
        fs::create_directories(intf);
        Link(intf / "driver", Driver("usb", "cdc_acm"));
        Tty(name, intf / "tty" / name, intf, node);
    }

private:
    test::TempDir m_dir;
};

// Opens four pty pairs and keeps them for the whole test, so that the nodes of the fake tree lead
// to ttys that can be opened. The tree starts empty and each test adds the devices it needs,
// giving each one its own slave.
class SerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& pty : m_ptys) {
            pty = std::make_unique<sim::PtyPair>();
            ASSERT_TRUE(pty->Open());
        }
    }
    // The index must be 0 to 3 and is not checked. The path is there only after SetUp has opened
    // the pairs.
    const std::string& Slave(int i) const { return m_ptys[i]->SlavePath(); }

    FakeTree m_tree;
    std::unique_ptr<sim::PtyPair> m_ptys[4];
};

TEST_F(SerialPortsTest, WalkGivesWindowsFormIdsAndNaturalOrder)
{
    // The devices are added in the order USB0, ACM0, USB10, USB2, which is not the order expected
    // below. The result must come from sorting with the digits read as numbers: as plain text
    // "ttyUSB10" would stand before "ttyUSB2".
    m_tree.UsbSerial(m_tree.Usb("1-1", "104d", "3000", "0600", "AG-UC8", "A1B2"), "ttyUSB0",
                     "ftdi_sio", Slave(0));
    m_tree.Acm(m_tree.Usb("1-2", "03eb", "2404", "0100", "Gen2 Controller", ""), "ttyACM0",
               Slave(1));
    m_tree.UsbSerial(m_tree.Usb("1-3", "0403", "6001", "0600", "GT Amplifier", "KEYGT002"),
                     "ttyUSB10", "ftdi_sio", Slave(2));
    m_tree.UsbSerial(m_tree.Usb("1-4", "1a86", "7523", "0264", "", "x"), "ttyUSB2", "ch341",
                     Slave(3));
    // A ghost legacy port and a virtual console: no records.
    const fs::path platform = m_tree.Sys() / "devices" / "platform" / "serial8250";
    // This one has a device link like a real port, so only its type 0 and its missing node tell it
    // apart. The console after it has no device link.
    m_tree.Tty("ttyS0", platform / "tty" / "ttyS0", platform, "");
    m_tree.Attr(platform / "tty" / "ttyS0", "type", "0");
    m_tree.Tty("tty0", m_tree.Sys() / "devices" / "virtual" / "tty" / "tty0", fs::path(), "");

    const auto ports = WalkSysfsSerialPorts({m_tree.Sys(), m_tree.Dev()});
    ASSERT_EQ(ports.size(), 4u);
    const std::string dev = m_tree.Dev().string();
    EXPECT_EQ(ports[0].portName, dev + "/ttyACM0");
    EXPECT_EQ(ports[1].portName, dev + "/ttyUSB0");
    EXPECT_EQ(ports[2].portName, dev + "/ttyUSB2");
    EXPECT_EQ(ports[3].portName, dev + "/ttyUSB10");

    EXPECT_EQ(ports[1].name, "AG-UC8");
    // Ports of the ftdi_sio driver get the FTDIBUS form without a revision. The ACM and ch341
    // ports below get the USB form, which ends in bcdDevice. Hex digits are upper case in both,
    // though the files hold "104d" and "03eb".
    EXPECT_EQ(ports[1].hardwareId, "FTDIBUS\\COMPORT&VID_104D&PID_3000");
    EXPECT_NE(ports[1].devicePath.find("a1b2"), std::string::npos) << ports[1].devicePath;
    // The device path is lower case throughout, serial number included: "A1B2" becomes "a1b2".
    // Code that compares it with a value from sysfs has to allow for that.
    EXPECT_EQ(ports[1].devicePath,
              "\\\\?\\usb#vid_104d&pid_3000#a1b2#{86e0d1e0-8089-11d0-9ce4-08003e301f73}");

    EXPECT_EQ(ports[0].hardwareId, "USB\\VID_03EB&PID_2404&REV_0100");
    EXPECT_EQ(ports[0].name, "Gen2 Controller");
    // The device has no serial file, so its place on the bus, 1-2, takes the serial number's
    // position in the path.
    EXPECT_NE(ports[0].devicePath.find("#1-2#"), std::string::npos) << ports[0].devicePath;
    EXPECT_NE(ports[3].devicePath.find("keygt002"), std::string::npos);
    EXPECT_EQ(ports[2].name, "ch341");  // no product string: the driver's name
    EXPECT_EQ(ports[2].hardwareId, "USB\\VID_1A86&PID_7523&REV_0264");
}

TEST_F(SerialPortsTest, APortHeldElsewhereKeepsItsRecordWithoutDevicePath)
{
    // Both adapters have the same vendor, product and name and differ only in serial number, so
    // the blank device path below can only come from the lock on the first.
    m_tree.UsbSerial(m_tree.Usb("1-1", "104d", "3000", "0600", "AG-UC8", "A1B2"), "ttyUSB0",
                     "ftdi_sio", Slave(0));
    m_tree.UsbSerial(m_tree.Usb("1-2", "104d", "3000", "0600", "AG-UC8", "C3D4"), "ttyUSB1",
                     "ftdi_sio", Slave(1));
    const int held = ::open(Slave(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, not to the process. The walk opens the
    // node anew and so meets this lock as if another program held it.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The walk has to run while the descriptor is open, because closing it drops the lock.
    const auto ports = WalkSysfsSerialPorts({m_tree.Sys(), m_tree.Dev()});
    ::close(held);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].devicePath, "");
    EXPECT_EQ(ports[0].hardwareId, "FTDIBUS\\COMPORT&VID_104D&PID_3000");
    EXPECT_NE(ports[1].devicePath.find("c3d4"), std::string::npos);
}

TEST_F(SerialPortsTest, LinksLeadingOutOfTheRootAreIgnored)
{
    // This also creates class/tty, which the direct create_symlink below relies on, since that
    // call makes no parent folders.
    m_tree.UsbSerial(m_tree.Usb("1-1", "104d", "3000", "0600", "AG-UC8", "A1B2"), "ttyUSB0",
                     "ftdi_sio", Slave(0));
    // An absolute link into the real /sys is outside the fake root.
    fs::create_symlink("/sys/class/tty/tty0", m_tree.Sys() / "class" / "tty" / "tty0");
    const auto ports = WalkSysfsSerialPorts({m_tree.Sys(), m_tree.Dev()});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "AG-UC8");
}

// The walks behind WalkSysfsSerialPorts, one by one, over the same tree: two adapters (one
// held elsewhere, one whose product string has parentheses of its own) and a ghost port.
class SerialPortWalksTest : public SerialPortsTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the slave paths used below exist only once the pairs
        // are open.
        SerialPortsTest::SetUp();
        m_tree.UsbSerial(m_tree.Usb("1-1", "104d", "3000", "0600", "AG-UC8", "A1B2"), "ttyUSB0",
                         "ftdi_sio", Slave(0));
        m_tree.Acm(m_tree.Usb("1-2", "03eb", "2404", "0100", "Board (rev B)", ""), "ttyACM0",
                   Slave(1));
        const fs::path platform = m_tree.Sys() / "devices" / "platform" / "serial8250";
        m_tree.Tty("ttyS0", platform / "tty" / "ttyS0", platform, "");
        m_tree.Attr(platform / "tty" / "ttyS0", "type", "0");
        // Kept open and locked until TearDown, so every walk in these tests sees ttyUSB0 as taken.
        m_held = ::open(Slave(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_held, 0);
        ASSERT_EQ(::flock(m_held, LOCK_EX | LOCK_NB), 0);
    }
    // Also runs when SetUp stopped early. The descriptor may then still be -1, for which close
    // just returns an error.
    void TearDown() override { ::close(m_held); }

    SerialPortRoots Roots() const { return {m_tree.Sys(), m_tree.Dev()}; }
    std::string Dev(const std::string& name) const { return (m_tree.Dev() / name).string(); }

    int m_held = -1;
};

TEST_F(SerialPortWalksTest, ClassPortsAreThreeParallelLists)
{
    // The old entry must be gone afterwards: the call replaces the lists and does not append to
    // them. Entry i of all three lists describes the same port.
    std::vector<std::string> ports{"stale"};
    std::vector<std::string> descriptions;
    std::vector<std::string> ids;
    ASSERT_TRUE(GetClassPorts(Roots(), "tty", kClassPortsPresent, ports, descriptions, ids));
    EXPECT_EQ(ports, (std::vector<std::string>{Dev("ttyACM0"), Dev("ttyUSB0")}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Board (rev B)", "AG-UC8"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_03EB&PID_2404&REV_0100",
                                             "FTDIBUS\\COMPORT&VID_104D&PID_3000"}));
    // Without the present flag the ghost port is listed too.
    ASSERT_TRUE(GetClassPorts(Roots(), "tty", 0, ports, descriptions, ids));
    EXPECT_EQ(ports, (std::vector<std::string>{Dev("ttyACM0"), Dev("ttyS0"), Dev("ttyUSB0")}));
    EXPECT_EQ(descriptions.size(), 3u);
    // A class that cannot be listed.
    EXPECT_FALSE(GetClassPorts(Roots(), "ttyX", kClassPortsPresent, ports, descriptions, ids));
    // The lists still held three entries from the call before, so finding them empty shows that a
    // failing call clears them too.
    EXPECT_TRUE(ports.empty());
    EXPECT_TRUE(descriptions.empty());
    EXPECT_TRUE(ids.empty());
}

TEST_F(SerialPortWalksTest, PortsClassRecordsHaveNoDevicePath)
{
    std::vector<SerialPortInfo> list{{"stale", "", "", ""}};
    EnumeratePortsClass(list, Roots());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].portName, Dev("ttyUSB0"));  // held elsewhere: listed all the same
    EXPECT_EQ(list[1].name, "AG-UC8");
    EXPECT_EQ(list[1].hardwareId, "FTDIBUS\\COMPORT&VID_104D&PID_3000");
    EXPECT_EQ(list[0].devicePath, "");
    EXPECT_EQ(list[1].devicePath, "");
    // A root without a class folder gives an empty list, not the two records left from the call
    // above.
    EnumeratePortsClass(list, {m_tree.Sys() / "missing", m_tree.Dev()});
    EXPECT_TRUE(list.empty());
}

TEST_F(SerialPortWalksTest, InterfacesCarryFriendlyNamesAndTheCheckedWalkTheirPorts)
{
    std::vector<SerialPortInfo> list;
    EnumerateComPortInterfaces(list, Roots());
    ASSERT_EQ(list.size(), 2u);
    // The friendly name is the description followed by the port in parentheses. As this
    // description has a pair of its own, the port has to be taken from the last pair: the first
    // would give "rev B".
    EXPECT_EQ(list[0].name, "Board (rev B) (" + Dev("ttyACM0") + ")");
    EXPECT_NE(list[0].devicePath.find("#1-2#"), std::string::npos) << list[0].devicePath;
    EXPECT_EQ(list[1].name, "AG-UC8 (" + Dev("ttyUSB0") + ")");
    EXPECT_EQ(list[1].devicePath,
              "\\\\?\\usb#vid_104d&pid_3000#a1b2#{86e0d1e0-8089-11d0-9ce4-08003e301f73}");
    // This walk leaves the port name empty; the checked walk below fills it in.
    EXPECT_EQ(list[0].portName, "");

    // Port names from the friendly names; the open test drops the held port.
    EXPECT_EQ(EnumerateComPortInterfacesChecked(list, false, Roots()), 2);
    EXPECT_EQ(list[0].portName, Dev("ttyACM0"));
    EXPECT_EQ(list[1].portName, Dev("ttyUSB0"));
    EXPECT_EQ(EnumerateComPortInterfacesChecked(list, true, Roots()), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].portName, Dev("ttyACM0"));

    // The merged list: every port of the class, the held one without a device path.
    const auto ports = WalkSysfsSerialPorts(Roots());
    ASSERT_EQ(ports.size(), 2u);
    // The list still holds the single record of the open-tested walk, ttyACM0, so both ways must
    // arrive at the same device path.
    EXPECT_EQ(ports[0].devicePath, list[0].devicePath);
    EXPECT_EQ(ports[0].name, "Board (rev B)");
    EXPECT_EQ(ports[1].devicePath, "");
}

// Sends the settings to a temporary folder, so the ports a test declares are the ones the profile
// holds. The override is global to the process and is therefore reset after each test, before the
// folder member is destroyed.
class ExtraPortsTest : public SerialPortsTest {
protected:
    void SetUp() override
    {
        SerialPortsTest::SetUp();
        ProfileStore::SetFolderOverride(m_settings.Path());
    }
    void TearDown() override { ProfileStore::SetFolderOverride({}); }
    // Writes one numbered group of keys. Declare(1, ...) sets Path1, "Virtual 1", a product id of
    // 3001 and a device path ending in #1. Keep n to one digit, or the product id grows to five.
    // ComName is written only when one is given.
    void Declare(int n, const std::string& path, const std::string& comName)
    {
        const std::string k = std::to_string(n);
        ProfileStore& store = AppProfile();
        ASSERT_TRUE(store.WriteString("SerialPorts", "Path" + k, path));
        store.WriteString("SerialPorts", "Description" + k, "Virtual " + k);
        store.WriteString("SerialPorts", "HardwareId" + k, "FTDIBUS\\COMPORT&VID_104D&PID_300" + k);
        store.WriteString("SerialPorts", "DevicePath" + k, "virtual#thor2002#" + k);
        if (!comName.empty()) {
            store.WriteString("SerialPorts", "ComName" + k, comName);
        }
    }

    test::TempDir m_settings;
};

TEST_F(ExtraPortsTest, DeclaredPortsAreAppendedWithTheirFields)
{
    Declare(1, Slave(0), "COM4");
    Declare(2, Slave(1), "");
    Declare(4, Slave(2), "");  // after the gap at 3: not read
    const auto ports = ExtraSerialPortRecords(AppProfile());
    ASSERT_EQ(ports.size(), 2u);
    // The port name is the declared path even though this entry also has the COM name "COM4".
    EXPECT_EQ(ports[0].portName, Slave(0));
    EXPECT_EQ(ports[0].name, "Virtual 1");
    EXPECT_EQ(ports[0].hardwareId, "FTDIBUS\\COMPORT&VID_104D&PID_3001");
    EXPECT_EQ(ports[0].devicePath, "virtual#thor2002#1");
    EXPECT_EQ(ports[1].portName, Slave(1));

    // The default source ends with them.
    std::vector<SerialPortInfo> all;
    EnumerateSerialPorts(all);
    // Ports found on the machine itself may come first, so only the last two entries can be
    // checked by position.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].portName, Slave(0));
    EXPECT_EQ(all.back().portName, Slave(1));
}

TEST_F(ExtraPortsTest, ADeclaredRegularFileFailsTheOpenTest)
{
    const fs::path file = m_settings / "not-a-port";
    test::WriteBytes(file, "data");
    Declare(1, file.string(), "");
    const auto ports = ExtraSerialPortRecords(AppProfile());
    ASSERT_EQ(ports.size(), 1u);
    // Declare wrote a device path for this entry. It comes back blank because the file is not a
    // serial port, while the record itself stays in the list, as for a port held elsewhere.
    EXPECT_EQ(ports[0].devicePath, "");
    // The open test must not have written to or truncated the file.
    EXPECT_EQ(test::ReadBytes(file), "data");
}

TEST_F(ExtraPortsTest, ComNamesOpenTheirMappedPath)
{
    test::MessageLogCapture log;
    Declare(1, Slave(0), "COM4");
    Serial serial;
    EXPECT_EQ(serial.Open("COM4", {.baud = 9600}), SerialStatus::Ok);
    EXPECT_EQ(serial.DeviceName(), Slave(0));
    EXPECT_EQ(serial.CloseSerialPort(), SerialStatus::Ok);
    // The lookup ignores case and leading zeros: "com04" finds the entry declared as "COM4".
    EXPECT_EQ(serial.Open("com04", {.baud = 9600}), SerialStatus::Ok);
    EXPECT_EQ(serial.CloseSerialPort(), SerialStatus::Ok);
    // No entry declares COM9, so there is no path to map it to; the 2 in the message is ENOENT.
    EXPECT_EQ(serial.Open("COM9", {.baud = 9600}), SerialStatus::OpenFailed);
    EXPECT_TRUE(log.InFile("CreateFile failed with error 2.\n"));
}

TEST(SerialPortSource, AnInjectedListIsWhatEnumerationReturns)
{
    const std::vector<SerialPortInfo> injected = {
        {"\\\\?\\usb#vid_104d&pid_3000#a1b2#x", "AG-UC8", "FTDIBUS\\COMPORT&VID_104D&PID_3000",
         "/dev/ttyUSB0"},
        {"", "Board", "USB\\VID_2341&PID_0043&REV_0001", "/dev/ttyACM0"}};
    {
        // While this object lives, enumeration returns the injected records and nothing else; the
        // stale entry must be replaced as well.
        ScopedSerialPorts scoped(injected);
        std::vector<SerialPortInfo> list = {{"stale", "", "", ""}};
        EnumerateSerialPorts(list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].devicePath, injected[0].devicePath);
        EXPECT_EQ(list[1].portName, "/dev/ttyACM0");
    }
}

TEST(SerialPortWalk, TheRealWalkHasNoGhostPorts)
{
    // Runs over the real /sys of the machine. Without serial ports the loop has no turns and the
    // test passes.
    for (const SerialPortInfo& info : WalkSysfsSerialPorts(SerialPortRoots{})) {
        const std::string name = fs::path(info.portName).filename().string();
        std::ifstream type("/sys/class/tty/" + name + "/type");
        std::string value;
        // Not every tty has a type file. The check applies only where one can be read, and the
        // device link is asked for in either case.
        if (type >> value) {
            EXPECT_NE(value, "0") << info.portName;
        }
        EXPECT_TRUE(fs::exists("/sys/class/tty/" + name + "/device")) << info.portName;
    }
}

}  // namespace
}  // namespace qm
