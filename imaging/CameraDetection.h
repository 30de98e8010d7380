// Which kind of camera is attached, from the video-input names: for the camera factory's
// auto-detect type code.
#pragma once

#include <string>
#include <vector>

namespace qm {

// Camera kinds as the factory maps them.
constexpr int kDetected33UX = 1;
constexpr int kDetectedWebCam = 2;
constexpr int kDetected27AU = 3;
constexpr int kDetectedNone = -1;

// The kind for a list of names (tested on their upper-cased forms): 33UX before webcam before
// 27AU; -1 for none, also for an empty list.
int DetectCameraKind(const std::vector<std::wstring>& names);
// The same over ListVideoInputDevices.
int DetectCameraKind();

}  // namespace qm
