/*
 * Picks one camera kind from the names of the attached video inputs by substring tests; the
 * overload without arguments lists the devices and hands their names to the other one.
 */
#include "imaging/CameraDetection.h"

#include "platform/DirUtil.h"
#include "platform/media/VideoInputs.h"

namespace qm {

int DetectCameraKind(const std::vector<std::wstring>& names)
{
    bool webcam = false;
    bool kind33 = false;
    bool kind27 = false;
    for (const std::wstring& name : names) {
        const std::wstring upper = ToUpperW(name);
        auto has = [&](const wchar_t* part) { return upper.find(part) != std::wstring::npos; };
        // An integrated webcam does not count unless its name also holds "2.0 CAMERA". The loop
        // never stops early, since a kind of higher rank may come last.
        if ((has(L"WEBCAM") && !has(L"INTEGRATED")) || has(L"2.0 CAMERA")) {
            webcam = true;
        }
        if (has(L"TIS UVC") || has(L"DFK") || has(L"33U")) {
            kind33 = true;
        }
        if (has(L"27AU")) {
            kind27 = true;
        }
    }
    if (kind33) {
        return kDetected33UX;
    }
    if (webcam) {
        return kDetectedWebCam;
    }
    if (kind27) {
        return kDetected27AU;
    }
    return kDetectedNone;
}

int DetectCameraKind()
{
    std::vector<std::wstring> names;
    ListVideoInputDevices(names);
    return DetectCameraKind(names);
}

}  // namespace qm
