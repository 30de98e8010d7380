/*
 * Keeps the tables that turn a numeric code into a function making a device, camera or display,
 * together with a replaceable camera detector. All four sit in one object built on first use and
 * share one mutex. Lookups hand out copies of the makers and the setters swap rows through
 * ReplaceRow, so objects are made outside the lock. The checks for buildable codes go through the
 * same lookups, and a replaced or removed row therefore changes their answers at once.
 */
#include "protocol/ObjectFactories.h"

#include <map>
#include <mutex>

#include "devices/gen2/CQuellometer.h"
#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/LabviewDevice.h"
#include "devices/instruments/PiezoXYZ.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "devices/board/TolvexController.h"
#include "devices/gen1/tvGen1.h"
#include "devices/gen2/tvGen2.h"
#include "devices/tvVirtual.h"
#include "imaging/Camera.h"
#include "imaging/CameraDetection.h"
#include "imaging/DMKCamera.h"
#include "imaging/MediaCameras.h"
#include "imaging/VirtualCamera.h"
#include "display/Display.h"
#include "display/ImageWindow.h"
#include "display/VideoWindow.h"

namespace qm {

namespace {

template <typename T>
std::unique_ptr<T> Make()
{
    return std::make_unique<T>();
}

struct Rows {
    std::mutex mutex;
    std::map<int, DeviceMaker> devices;  // guarded by mutex
    std::map<int, CameraMaker> cameras;  // guarded by mutex
    std::map<int, DisplayMaker> displays;  // guarded by mutex
    CameraDetector detector;             // guarded by mutex

    // Needs no lock, because the object is still being constructed inside TheRows and no other
    // thread can reach it. Device code 36 and camera code 8 get no row here; the checks below
    // treat them separately.
    Rows()
    {
        // Rows are added here as the classes land.
        devices[37] = [] { return std::unique_ptr<Device>(Make<ThorTempControlTC200>()); };
        devices[39] = [] { return std::unique_ptr<Device>(Make<PiezoXYZ>()); };
        devices[40] = [] { return std::unique_ptr<Device>(Make<KeyenceGT>()); };
        devices[63] = [] { return std::unique_ptr<Device>(Make<CTolvexController>()); };
        devices[65] = [] { return std::unique_ptr<Device>(Make<CLabviewDevice>()); };
        devices[66] = [] { return std::unique_ptr<Device>(Make<tvGen2>()); };
        devices[67] = [] { return std::unique_ptr<Device>(Make<tvGen1>()); };
        devices[69] = [] { return std::unique_ptr<Device>(Make<CQuellometer>()); };
        devices[68] = [] { return std::unique_ptr<Device>(Make<tvVirtual>()); };
        cameras[5] = [] { return std::unique_ptr<Camera>(Make<DMK33UXCamera>()); };
        cameras[10] = [] { return std::unique_ptr<Camera>(Make<DMK27AUCamera>()); };
        cameras[6] = [] { return std::unique_ptr<Camera>(Make<LogitechWebCam>()); };
        cameras[7] = [] { return std::unique_ptr<Camera>(Make<VirtualCamera>()); };
        cameras[9] = [] { return std::unique_ptr<Camera>(Make<CSee3Cam>()); };
        displays[0] = [] { return std::unique_ptr<Display>(Make<Console>()); };
        displays[1] = [] { return std::unique_ptr<Display>(Make<ImageWindow>()); };
        displays[2] = [] { return std::unique_ptr<Display>(Make<VideoWindow>()); };
    }
};

Rows& TheRows()
{
    // A local static is initialized once, even when several threads make the first call together,
    // and is ready for callers that run during the start-up of other files.
    static Rows rows;
    return rows;
}

// The caller must hold the mutex. A missing code gives an empty function and adds no row, and the
// result is a copy that stays valid after the row is replaced.
template <typename Maker>
Maker Find(const std::map<int, Maker>& map, int code)
{
    auto it = map.find(code);
    return it == map.end() ? Maker() : it->second;
}

}  // namespace

DeviceMaker FindDeviceMaker(int code)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return Find(rows.devices, code);
}

CameraMaker FindCameraMaker(int code)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return Find(rows.cameras, code);
}

DisplayMaker FindDisplayMaker(int code)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return Find(rows.displays, code);
}

// After SetDisplayMaker(1, {}) the row is gone and IsBuildableDisplayCode(1) is false until a
// maker is set again.
DisplayMaker SetDisplayMaker(int code, DisplayMaker maker)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return ReplaceRow(rows.displays, code, std::move(maker));
}

DeviceMaker SetDeviceMaker(int code, DeviceMaker maker)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return ReplaceRow(rows.devices, code, std::move(maker));
}

CameraMaker SetCameraMaker(int code, CameraMaker maker)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    return ReplaceRow(rows.cameras, code, std::move(maker));
}

// A code must be listed here and have a row: a maker set under 50 can be found by FindDeviceMaker
// but is still not accepted. Each lookup takes the mutex itself, so this must not be called with
// it held.
bool IsBuildableDeviceCode(int code)
{
    switch (code) {
        // Either generation of controller is enough, so 36 is refused only when the rows 66 and 67
        // are both missing.
        case 36: return FindDeviceMaker(66) || FindDeviceMaker(67);
        case 37:
        case 39:
        case 40:
        case 63:
        case 65:
        case 66:
        case 67:
        case 68:
        case 69: return static_cast<bool>(FindDeviceMaker(code));
        default: return false;
    }
}

bool IsBuildableCameraCode(int code)
{
    if (code == 8) {
        return true;  // the detected kind is made, or nothing
    }
    // The range holds even when a row exists outside it: 7 passes while its row is there, 11 does
    // not pass with one.
    return code >= 5 && code <= 10 && static_cast<bool>(FindCameraMaker(code));
}

bool IsBuildableDisplayCode(int code)
{
    return code >= 0 && code <= 2 && static_cast<bool>(FindDisplayMaker(code));
}

CameraDetector SetCameraDetector(CameraDetector detector)
{
    Rows& rows = TheRows();
    std::lock_guard<std::mutex> lock(rows.mutex);
    CameraDetector previous = std::move(rows.detector);
    rows.detector = std::move(detector);
    return previous;
}

int DetectAttachedCamera()
{
    // The detector is copied under the lock and called after the inner block ends. It may
    // therefore take its time or use the functions of this file without blocking on the mutex.
    CameraDetector detector;
    {
        Rows& rows = TheRows();
        std::lock_guard<std::mutex> lock(rows.mutex);
        detector = rows.detector;
    }
    return detector ? detector() : DetectCameraKind();
}

}  // namespace qm
