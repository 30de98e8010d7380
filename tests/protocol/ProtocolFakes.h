// Test support for the protocol layer: devices that record what is done to them and write
// known lines, and a collection whose run operations do nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "imaging/VirtualCamera.h"
#include "display/Display.h"
#include "platform/ProcessClock.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "protocol/CompressionHardware.h"
#include "platform/TextFile.h"
#include "model/Tokens.h"

namespace qm::test {

// What the fakes did, in order ("open 1", "init 2 @50", "~device 3").
using Journal = std::vector<std::string>;

// Keeps the text of its configuration line, so a file can be read and written back, and returns
// results a test can set.
class FakeDevice : public Device {
public:
    FakeDevice(int type, Journal* journal = nullptr) : m_journal(journal) { m_deviceType = type; }
    // Destruction is noted too, so the journal has to outlive the device.
    ~FakeDevice() override { Note("~device " + std::to_string(m_id)); }

    // Takes the rest of the device's line as it stands, then reads one word ahead into token,
    // which the caller uses to decide what follows.
    void ReadConfig(std::istream& in, int id, std::string& token) override
    {
        m_id = id;
        qm::ReadRestOfLine(in, line);
        // For a line of blanks only, the search gives npos and the erase empties the line.
        line.erase(0, line.find_first_not_of(" \t"));
        ReadToken(in, token);
    }
    void WriteConfig(std::ostream& out) override
    {
        // Device 3 of type 40 with the line "abc" gives "3\tFake40\tabc". The tab before the text
        // is left out when there is none, so no stray blank is written.
        out << m_id << "\tFake" << m_deviceType << (line.empty() ? "" : "\t") << line << "\n";
    }
    int Open() override
    {
        Note("open " + std::to_string(m_id));
        return openResult;
    }
    int Initialize() override
    {
        // The time comes from the process clock, so under a FakeClock the notes show how long the
        // caller waited between devices.
        Note("init " + std::to_string(m_id) + " @" + std::to_string(NowMs()));
        return initResult;
    }
    void ApplySettings() override { Note("apply " + std::to_string(m_id)); }
    void Close() override { Note("close " + std::to_string(m_id)); }
    int ClearBuffers() override { return 0; }
    std::string GetTypeName() override { return "Fake" + std::to_string(m_deviceType); }
    bool Detect(const std::vector<SerialPortInfo>& ports) override
    {
        Note("detect " + std::to_string(m_id) + " on " + std::to_string(ports.size()));
        return false;
    }

    // Handed back unchanged by Open and Initialize. Tests set them to play a failing device.
    int openResult = 0;
    int initResult = 0;
    std::string line;

private:
    // A null journal means nobody is listening, and the note is dropped.
    void Note(const std::string& what)
    {
        if (m_journal) {
            m_journal->push_back(what);
        }
    }
    // Not owned; may be null.
    Journal* m_journal;
};

// The simulated camera, with what is done to it recorded.
class FakeCamera : public VirtualCamera {
public:
    // Without a journal the camera still works and simply leaves no trace.
    explicit FakeCamera(Journal* journal = nullptr) : m_journal(journal) {}
    ~FakeCamera() override { Note("~camera " + std::to_string(id)); }
    // Reports success without running the simulated camera's own Open, so no image source is
    // started.
    int Open() override
    {
        Note("camera open " + std::to_string(id));
        return 1;
    }
    int Initialize() override
    {
        Note("camera init " + std::to_string(id));
        return 1;
    }
    void Close() override { Note("camera close " + std::to_string(id)); }

private:
    void Note(const std::string& what)
    {
        if (m_journal) {
            m_journal->push_back(what);
        }
    }
    Journal* m_journal;
};

// A display window of a chosen type that records what is done to it and writes a known line.
class FakeDisplay : public Display {
public:
    // Unlike the other fakes this one has no default journal, but a null pointer is accepted.
    FakeDisplay(int type, Journal* journal) : m_journal(journal) { displayType = type; }
    ~FakeDisplay() override
    {
        Note("~display " + std::to_string(id));
        // Done in this destructor, while the overrides of this class can still be called.
        DetachWidget();
    }
    void Read(std::istream& in, int lineId, std::string& token) override
    {
        id = lineId;
        // The title keeps its leading blanks, unlike the line of FakeDevice. Write does not put it
        // out again.
        qm::ReadRestOfLine(in, title);
        ReadToken(in, token);
    }
    std::ostream& Write(std::ostream& out) override
    {
        return out << id << "\tFakeDisplay" << displayType << "\n";
    }
    int Open() override
    {
        Note("display open " + std::to_string(id));
        return 1;
    }
    void Close() override { Note("display close " + std::to_string(id)); }
    void ShowImage(const Image*) override {}
    void ToggleOverlay() override {}

protected:
    // Returning false tells the caller that there is no image to paint.
    bool CopyForPaint(std::unique_ptr<Image>&, OverlaySettings&) override { return false; }
    double SizingAspect() override { return 0.0; }

private:
    void Note(const std::string& what)
    {
        if (m_journal) {
            m_journal->push_back(what);
        }
    }
    Journal* m_journal;
};

// Makes Collection concrete so that its shared operations can be tested. The run steps return -1
// and do nothing, so a test that reaches one by mistake does not see success.
class FakeCollection : public Collection {
public:
    explicit FakeCollection(int type) { collectionType = type; }
    int Initialize() override { return -1; }
    int Prepare() override { return -1; }
    int Start() override { return -1; }
    int Run(bool*) override { return -1; }
    int Finish() override { return -1; }
    void Reserved() override {}
    void Abort() override {}
};

// A compression collection with a settable hardware family and motion subtype.
class FakeCrimble : public FakeCollection, public CompressionHardware {
public:
    FakeCrimble() : FakeCollection(17) {}
    int GetHardwareFamily() const override { return family; }
    int GetMotionSubtype() const override { return subtype; }
    int GetMissingSettingsMask() const override { return mask; }
    void SetMissingSettingsMask(int value) override { mask = value; }
    // Counts the calls and leaves family alone, so the value a test has set survives a detection.
    void DetectHardwareFamily() override { ++detections; }

    int family = 1;
    int subtype = 0;
    int mask = 0;
    int detections = 0;
};

// What a writer's stream form gives on disk ("\r\n" line ends).
inline std::string CrlfBytes(const std::function<void(std::ostream&)>& write)
{
    std::ostringstream bytes;
    {
        CrlfOstream out(bytes);
        write(out);
        // Pushes the converted bytes into the string stream before they are read below.
        out.flush();
    }
    return bytes.str();
}

// Adds a fake device under id.
inline FakeDevice& AddFakeDevice(Collection& collection, int id, int type,
                                 Journal* journal = nullptr)
{
    // The reference is taken before the move, because the pointer is empty afterwards. The id must
    // not be in use: emplace keeps an existing entry, and the returned reference would then point
    // to a destroyed device.
    auto device = std::make_unique<FakeDevice>(type, journal);
    device->SetId(id);
    FakeDevice& ref = *device;
    collection.devices.emplace(id, std::move(device));
    return ref;
}

// The id is set on the object as well as used as the key, since the camera's notes print its own
// copy.
inline FakeCamera& AddFakeCamera(Collection& collection, int id, Journal* journal = nullptr)
{
    auto camera = std::make_unique<FakeCamera>(journal);
    camera->id = id;
    FakeCamera& ref = *camera;
    collection.cameras.emplace(id, std::move(camera));
    return ref;
}

// The same rule holds as for devices: id must be free, and the collection owns the display from
// here on.
inline FakeDisplay& AddFakeDisplay(Collection& collection, int id, int type,
                                   Journal* journal = nullptr)
{
    auto display = std::make_unique<FakeDisplay>(type, journal);
    display->id = id;
    FakeDisplay& ref = *display;
    collection.displays.emplace(id, std::move(display));
    return ref;
}

// The fake collection registered for types 16 and 17, and local time in UTC.
class ProtocolTest : public ::testing::Test {
protected:
    // Both makers hand out a plain FakeCollection that differs only in its type number, so reading
    // a file of type 16 or 17 needs no real engine.
    ProtocolTest()
        : m_biaxial(16, [] { return std::make_unique<FakeCollection>(16); }),
          m_crimble(17, [] { return std::make_unique<FakeCollection>(17); })
    {
        setenv("TZ", "UTC", 1);
        // The C library may keep using the earlier zone until tzset is called. The setting stays
        // in force for the rest of the process.
        tzset();
    }

private:
    // Held as members so that both registrations last for the whole test body.
    ScopedCollectionMaker m_biaxial;
    ScopedCollectionMaker m_crimble;
};

}  // namespace qm::test
