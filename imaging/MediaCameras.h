// The two USB video-class cameras: the webcam (type 6) and the See3 camera (type 9), over the
// shared design of MediaCamera.
#pragma once

#include <array>

#include "imaging/MediaCamera.h"

namespace qm {

class LogitechWebCam final : public MediaCamera {
public:
    LogitechWebCam();

    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    int SetFocus(unsigned value) override;
    std::string GetName() override { return "WebCam"; }

    int GetModeIndex() const { return m_modeIndex; }

protected:
    bool TakesSource(const std::string& friendlyName) override;
    void ClearModeIndexes() override { m_modeIndex = -1; }
    void NoteMode(int index, const CameraMode& mode) override;
    int ChooseMode() override { return m_modeIndex; }
    void ApplyControls() override;
    int32_t ExposureFlag() const override { return kPropertyFlagAuto; }
    int LongestExposureStep() const override { return -4; }
    const char* InitializedText() const override { return "Logitech Camera Initialized.\n"; }

private:
    int32_t m_modeIndex = -1;  // MJPG 1920 x 1080 at exactly 5 / 1
};

class CSee3Cam final : public MediaCamera {
public:
    // Models by the name of the source.
    static constexpr int kModel50 = 0;
    static constexpr int kModel130 = 1;
    static constexpr int kModelCU30 = 2;

    CSee3Cam();

    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    int SetFocus(unsigned) override { return -1; }
    std::string GetName() override { return "See3Cam"; }

    int GetModel() const { return m_model; }

protected:
    bool TakesSource(const std::string& friendlyName) override;
    void ClearModeIndexes() override { m_modeIndexes.fill(-1); }
    void NoteMode(int index, const CameraMode& mode) override;
    int ChooseMode() override;
    void ApplyControls() override;
    int32_t ExposureFlag() const override { return kPropertyFlagManual; }
    int LongestExposureStep() const override { return -5; }
    const char* InitializedText() const override { return "See3 Camera Initialized.\n"; }

private:
    // MJPG modes of any rate: 1920 x 1080, 2592 x 1944, 3840 x 2160, 4208 x 3120, 2048 x 1536,
    // 1152 x 768.
    std::array<int32_t, 6> m_modeIndexes{-1, -1, -1, -1, -1, -1};
    int32_t m_model = kModelCU30;
};

}  // namespace qm
