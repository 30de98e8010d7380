/*
 * Keeps the objects of an installation in id-keyed maps, finds them by id, type or axis, and
 * passes whole-installation operations on to each one in ascending id. A type or axis search
 * yields an id, which the getters turn into a pointer owned by the map, so callers must not delete
 * it or keep it past the entry's removal. Time stamps share one start time, fixed by the first
 * stamp requested. The window and instance handles are also held in process-wide atomics, so
 * static accessors can read them without a collection.
 */
#include "protocol/Collection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>

#include "devices/instruments/KeyenceGT.h"
#include "devices/tvController.h"
#include "display/ImageWindow.h"
#include "display/VideoWindow.h"
#include "platform/MessageLog.h"
#include "platform/ProcessClock.h"
#include "protocol/DataFile.h"

namespace qm {

namespace {

std::atomic<Collection::WindowHandle> g_mainWindow{nullptr};
std::atomic<Collection::InstanceHandle> g_instance{nullptr};

// Both factors are in the 100-nanosecond units of WallClockNow100ns: 10000 units make 1 ms.
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;

// Deletes the objects of a map in ascending id, then empties it; std::map's own destructor
// gives no order guarantee across its nodes.
template <typename Map>
void DeleteInOrder(Map& map)
{
    // Entries already reset stay in the map as null pointers until clear() runs, so a lookup made
    // from a destructor can meet nulls.
    for (auto& [id, object] : map) {
        object.reset();
    }
    map.clear();
}

}  // namespace

int64_t WallClockNow100ns()
{
    using namespace std::chrono;
    // Integer division drops the remainder: 1234 ns becomes 12 units.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

Collection::Collection() = default;

Collection::~Collection()
{
    // The explicit order matters: left to the language, members are destroyed in reverse order of
    // declaration, which would delete the charts first and the devices last.
    DeleteInOrder(devices);
    DeleteInOrder(displays);
    DeleteInOrder(cameras);
    DeleteInOrder(charts);
}

// --- Lookups ---

int Collection::FindDeviceByType(int type, bool report)
{
    for (const auto& [id, device] : devices) {
        if (device && device->GetDeviceType() == type) {
            return id;
        }
    }
    // A message needs both the caller's request and the collection-wide switch; the returned id is
    // the same either way.
    if (report && m_reportMissingDevices) {
        MessageLog::GetInstance()->Write("device type " + DeviceTypeName(type) + " not found\n");
    }
    return kNone;
}

int Collection::FindController(bool report)
{
    // Type order outranks id order: a TvGen2 with id 9 is chosen over a TvGen1 with id 3. The
    // inner searches are silent, so an installation with only a later type logs nothing.
    for (const int type : {DeviceTypes::TvGen2, DeviceTypes::TvGen1, DeviceTypes::TvVirtual}) {
        const int id = FindDeviceByType(type, false);
        if (id != kNone) {
            return id;
        }
    }
    // Any of the three would do: the miss is of a tester controller, not of the virtual one.
    if (report && m_reportMissingDevices) {
        MessageLog::GetInstance()->Write("device type " + DeviceTypeName(DeviceTypes::TvGen2) +
                                         " not found\n");
    }
    return kNone;
}

int Collection::FindKeyenceDevice(int axis, bool report)
{
    for (const auto& [id, device] : devices) {
        const auto* sensor = dynamic_cast<const KeyenceGT*>(device.get());
        // The cast gives null for an empty entry as well as for another class, so device is safe
        // to dereference after the first test.
        if (sensor && device->GetDeviceType() == DeviceTypes::KeyenceGT &&
            sensor->GetAxis() == axis) {
            return id;
        }
    }
    if (report && m_reportMissingDevices) {
        MessageLog::GetInstance()->Write("keyence device not found\n");
    }
    return kNone;
}

std::string Collection::DeviceTypeName(int type)
{
    switch (type) {
        case 36: return "Strainvex5000";
        case 37: return "ThorTempControl";
        case 39: return "PiezoXYZ";
        case 40: return "Keyence";
        case 63: return "TolvexController";
        case 66: return "TessivaneController";
        case 69: return "Quellometer";
        default:
            break;
    }
    // The other drivers by their own names (the virtual controller's "tvVirtual").
    const std::string own = qm::DeviceTypeName(type);
    // The qm:: qualifier above is essential: unqualified, the name would find this member function
    // and recurse without end.
    return own.empty() ? std::string("Unknown") : own;
}

Device* Collection::GetDevice(int id) const
{
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second.get();
}

Display* Collection::GetDisplay(int id) const
{
    auto it = displays.find(id);
    return it == displays.end() ? nullptr : it->second.get();
}

int Collection::GetAuxCameraId() const
{
    if (cameras.size() < 2) {
        return kNone;
    }
    // The second entry by id, whatever its number: cameras 4 and 9 give 9. The size check above
    // keeps std::next within the map.
    return std::next(cameras.begin())->first;
}

int Collection::FindDisplay(int displayType, int key, int mode)
{
    for (const auto& [id, display] : displays) {
        if (display->displayType != displayType) {
            continue;
        }
        const auto* image = dynamic_cast<const ImageWindow*>(display.get());
        const auto* video = dynamic_cast<const VideoWindow*>(display.get());
        // The key is checked for types 1 and 2 only; for another displayType it is ignored.
        if (displayType == 1 && (!image || static_cast<int64_t>(image->cameraId) != key)) {
            continue;
        }
        if (displayType == 2 && (!video || static_cast<int64_t>(video->cameraId) != key)) {
            continue;
        }
        // A mode other than -1 rejects every window that is not an ImageWindow, so a search for a
        // video window must pass -1.
        if (mode != -1 && (!image || image->kind != mode)) {
            continue;
        }
        return id;
    }
    return kNone;
}

Camera* Collection::GetCamera(int id) const
{
    auto it = cameras.find(id);
    return it == cameras.end() ? nullptr : it->second.get();
}

// --- Whole installation ---

int Collection::DetectDevices()
{
    std::vector<SerialPortInfo> ports;
    EnumerateSerialPorts(ports);
    return DetectDevicesOnPorts(ports);
}

int Collection::DetectDevicesOnPorts(const std::vector<SerialPortInfo>& ports)
{
    // Every device gets the same port list, so DetectDevices enumerates the ports just once.
    for (auto& [id, device] : devices) {
        device->Detect(ports);
    }
    return 1;
}

int Collection::OpenDevices()
{
    int result = 1;
    for (auto& [id, device] : devices) {
        // A failure is remembered but does not end the loop, so the remaining devices are still
        // opened.
        if (device->Open() < 0) {
            result = -1;
        }
    }
    return result;
}

int Collection::InitializeDevices()
{
    for (auto& [id, device] : devices) {
        // Only -1 stops the sequence; another negative result, such as -2, carries on, unlike in
        // OpenDevices. After a stop, earlier devices stay initialized and later ones are
        // untouched.
        if (device->Initialize() == -1) {
            return -1;
        }
        SleepMs(50);
    }
    return 1;
}

int Collection::ApplyDeviceSettings()
{
    for (auto& [id, device] : devices) {
        device->ApplySettings();
    }
    return 1;
}

int Collection::ClearDeviceBuffers()
{
    for (auto& [id, device] : devices) {
        device->ClearBuffers();
    }
    return 1;
}

int Collection::CloseDevices()
{
    for (auto& [id, device] : devices) {
        device->Close();
    }
    return 1;
}

int Collection::OpenCameras()
{
    for (auto& [id, camera] : cameras) {
        camera->Open();
    }
    return 1;
}

int Collection::InitializeCameras()
{
    for (auto& [id, camera] : cameras) {
        camera->Initialize();
    }
    return 1;
}

int Collection::CloseCameras()
{
    for (auto& [id, camera] : cameras) {
        camera->Close();
    }
    return 1;
}

int Collection::DeleteCameras()
{
    DeleteInOrder(cameras);
    return 1;
}

int Collection::OpenDisplays(WindowHandle parent)
{
    // A separate pass, so that every window has its parent before the first Open runs.
    for (auto& [id, display] : displays) {
        display->parentWindow = parent;
    }
    for (auto& [id, display] : displays) {
        display->Open();
    }
    return 1;
}

int Collection::CloseDisplays()
{
    for (auto& [id, display] : displays) {
        display->Close();
    }
    return 1;
}

// Closing frees nothing: the objects stay in their maps until they are deleted separately.
int Collection::ShutdownHardware()
{
    CloseDisplays();
    CloseDevices();
    CloseCameras();
    return 1;
}

// --- Setters ---

void Collection::SetDisplayCallback(ControlTextCallback callback, intptr_t userData)
{
    controlTextCallback = callback;
    controlTextContext = userData;
    // Display windows are not given the callback. Call this after the maps are filled.
    for (auto& [id, device] : devices) {
        device->SetControlTextCallback(callback, userData);
    }
    for (auto& [id, camera] : cameras) {
        camera->SetControlTextCallback(callback, userData);
    }
}

void Collection::SetMainWindow(WindowHandle window)
{
    mainWindow = window;
    g_mainWindow.store(window);
}

void Collection::SetInstanceHandle(InstanceHandle instance)
{
    instanceHandle = instance;
    g_instance.store(instance);
}

Collection::WindowHandle Collection::ProgramMainWindow()
{
    return g_mainWindow.load();
}

Collection::InstanceHandle Collection::ProgramInstance()
{
    return g_instance.load();
}

// --- Channels ---

int Collection::GetControllerChannelCount()
{
    const auto* controller = dynamic_cast<const tvController*>(GetDevice(FindController(true)));
    // With no controller, GetDevice receives kNone and returns null, the cast keeps it null, and
    // the count falls back to 2.
    return controller ? controller->GetAxisCount() : 2;
}

// --- Time stamps ---

void Collection::TakeStartTime()
{
    // Concurrent first callers wait here until startTime is written, so each can read it
    // afterwards. A value put in startTime beforehand is overwritten by the first stamp.
    std::call_once(m_startOnce, [this] {
        startTime = m_wallClock ? m_wallClock() : WallClockNow100ns();
        startTimeTaken = true;
    });
}

std::string Collection::FormatTimeStamp(int offsetMs)
{
    TakeStartTime();
    // Widened before multiplying, since an int product would overflow for offsets above 214748 ms,
    // about three and a half minutes.
    const int64_t t = startTime + static_cast<int64_t>(offsetMs) * kTicksPerMs;
    const int64_t seconds = t / kTicksPerSecond;
    // Whole milliseconds less those in the whole seconds. With startTime 15000000 and offset 507,
    // t is 20070000, seconds is 2 and the rest is 2007 - 2000 = 7, printed as ".007".
    const int64_t milliseconds = t / kTicksPerMs - seconds * 1000;

    std::ostringstream out;
    out.imbue(std::locale::classic());
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // If the conversion fails, the date and time are left out and the stamp holds just the
    // milliseconds.
    if (localtime_r(&time, &local) != nullptr) {
        out << std::put_time(&local, "%a %b-%d-%Y %X");
    }
    if (milliseconds >= 0 && milliseconds < 10) {
        out << ".00" << milliseconds;
    } else if (milliseconds >= 0 && milliseconds < 100) {
        out << ".0" << milliseconds;
    } else {
        out << "." << milliseconds;
    }
    return out.str();
}

void Collection::LogTimeStamp()
{
    MessageLog* log = MessageLog::GetInstance();
    log->Write(FormatTimeStamp(0));
    log->Write("\n\n");
}

// --- Files and threads ---

int Collection::SaveHardwareFile()
{
    // The auto-configured installations carry a word here ("Quellometer", "Tolvex") and a
    // reviewed test none; writing to either would leave a stray file in the working folder.
    if (hardwarePath.find('/') == std::string::npos) {
        MessageLog::GetInstance()->Write("Hardware file not saved: \"" + hardwarePath +
                                         "\" names no hardware file\n");
        return 1;
    }
    DataFile file;
    file.WriteHardwareFile(hardwarePath, *this);
    // The result is 1 whether or not a file was written, so callers cannot use it to detect a
    // skipped save.
    return 1;
}

int Collection::WaitAndCloseThread(std::thread& thread)
{
    // A thread cannot wait for itself; it ends when it returns.
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    }
    return 1;
}

int Collection::GetWorkerThreadCount()
{
    // hardware_concurrency may return 0 when the count is unknown; 0 and 1 both halve to 0 and are
    // raised to 1, while 8 gives 4.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

}  // namespace qm
