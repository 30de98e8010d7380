// Which device and camera code makes which object: one row per class that can be built. The
// rows are filled on first use from the classes that exist; tests replace a row with a fake.
// A code without a row cannot be built, and the block readers reject its word.
//
// Constructors open no port and start no thread or window: the readers build objects and may
// discard them.
#pragma once

#include <functional>
#include <memory>

#include "protocol/MakerRows.h"

namespace qm {

class Camera;
class Device;
class Display;

using DeviceMaker = std::function<std::unique_ptr<Device>()>;
using CameraMaker = std::function<std::unique_ptr<Camera>()>;
using DisplayMaker = std::function<std::unique_ptr<Display>()>;

// The maker of a code, or an empty function. Any thread.
DeviceMaker FindDeviceMaker(int code);
CameraMaker FindCameraMaker(int code);
DisplayMaker FindDisplayMaker(int code);
// Replaces a row (an empty maker removes it); returns the previous maker.
DeviceMaker SetDeviceMaker(int code, DeviceMaker maker);
CameraMaker SetCameraMaker(int code, CameraMaker maker);
DisplayMaker SetDisplayMaker(int code, DisplayMaker maker);

// The codes the block readers accept: a listed code with a row (36 stands for the tester
// controller and is resolved when the device is made; 8 for the detected camera kind).
bool IsBuildableDeviceCode(int code);
bool IsBuildableCameraCode(int code);
bool IsBuildableDisplayCode(int code);

// Which camera is attached: 1 a DMK33UX, 2 a webcam, 3 a DMK27AU, anything else none.
using CameraDetector = std::function<int()>;
// Replaces the detection (an empty function restores the default, the video-input names);
// returns the previous one.
CameraDetector SetCameraDetector(CameraDetector detector);
int DetectAttachedCamera();

// Replace one row for a scope (tests).
using ScopedDeviceMaker = ScopedRow<DeviceMaker, &SetDeviceMaker>;
using ScopedCameraMaker = ScopedRow<CameraMaker, &SetCameraMaker>;
using ScopedDisplayMaker = ScopedRow<DisplayMaker, &SetDisplayMaker>;

class ScopedCameraDetector {
public:
    explicit ScopedCameraDetector(CameraDetector detector)
        : m_previous(SetCameraDetector(std::move(detector)))
    {
    }
    ~ScopedCameraDetector() { SetCameraDetector(std::move(m_previous)); }
    ScopedCameraDetector(const ScopedCameraDetector&) = delete;
    ScopedCameraDetector& operator=(const ScopedCameraDetector&) = delete;

private:
    CameraDetector m_previous;
};

}  // namespace qm
