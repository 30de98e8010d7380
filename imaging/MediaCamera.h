// The USB video-class cameras: a capture node found by its friendly name, one MJPG mode chosen
// from its native modes, each frame decoded to B, G, R and copied (for 1920-wide modes its
// central 1440 columns) into an ImageRGB8. LogitechWebCam and CSee3Cam (MediaCameras.h) share
// this design and differ in the hooks below.
//
// Thread rules: every device call (reads, mode changes, property setters) holds the camera's
// device mutex, so the window's Capture, an engine's Grab and the settings calls of the window
// side take turns; the decode buffer is shared by all reads. Texts go to the callback after the
// mutex is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Camera.h"
#include "model/Tokens.h"
#include "imaging/MjpegDecoder.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/VideoCapture.h"

namespace qm {

// One native mode of the source, as listed.
struct CameraMode {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;
    MediaGuid subtype;
    std::string text;
    uint32_t pixelFormat = 0;  // the node's own code of the mode's format
};

// Result codes of the shared operations: 0 success.
constexpr int32_t kMediaOk = 0;
constexpr int32_t kMediaFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kMediaInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr int32_t kMediaNotFound = static_cast<int32_t>(0xC00D5212u);  // no decoder for the mode
constexpr int32_t kMediaModeRefused = static_cast<int32_t>(0xC00D36B4u);

class MediaCamera : public Camera {
public:
    static constexpr int kTimerId = 3456;
    static constexpr int kTimerPeriodMs = 66;
    static constexpr int kMeterFrames = 15;
    static constexpr int kReadTimeoutMs = 500;

    ~MediaCamera() override;

    // Camera operations shared by both classes.
    int Open() override;
    int Initialize() override;
    void Close() override {}
    int Grab(Image* target) override;
    int Capture(Image* ignored) override;
    int StartLive(TimerHost& host) override;
    int StopLive(TimerHost& host) override;
    void Reserved() override {}
    int CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId) override;
    bool GetStatusFlag() override { return m_statusFlag; }
    void StepGain(double) override {}
    void StepShutter(double) override {}
    double ReportGain() override;
    // The shared body, with the shutter read once under the device mutex.
    double ReportShutter() override;
    double GetFocus() override { return focus; }
    double GetAspectRatio() override;
    int SetOption(unsigned) override { return -1; }
    int SetGain(unsigned value) override;
    double GetShutter() override;
    int SetShutter(double ms) override;
    std::string GetModeText() override;
    double GetMaxFps() override { return m_frameRate; }
    void SetAutoShutter(bool) override {}
    void SetAutoGain(bool) override {}
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs) override;
    int GetMsToNextFrame() override { return 0; }
    int GetWidth() override { return m_storedWidth; }
    int GetHeight() override { return m_height; }
    std::string GetHintText(int kind) override;
    void SetResolutionIndex(uint8_t) override {}

    // The shared operations.
    // The index of the last source the camera takes, with every source's name appended; -1.
    int FindSource(std::vector<std::string>& names);
    bool OpenSource(int index);
    int32_t ListNativeModes(int stream, std::vector<std::string>& texts);
    static std::string FormatModeText(int width, int height, uint32_t numerator,
                                      uint32_t denominator, const MediaGuid& subtype);
    int32_t SelectMode(int stream, int modeIndex);
    int32_t SetupDecoders();
    int32_t PrepareSamples();
    // Reads, decodes and copies one frame into target (the own image when null).
    int32_t ReadFrame(Image* target);

    // Property setters; each returns 1. A missing property or a refused set changes nothing.
    int SetGainValue(int value);
    int SetContrast(int value);
    int SetBrightness(int value);
    int SetWhiteBalance(int value);
    int SetSaturation(int value);
    int SetSharpness(int value);
    int SetGamma(int value);
    int SetExposureStep(int value);
    int SetFocusValue(int focusValue);

    // Inspection.
    const std::vector<CameraMode>& GetModes() const { return m_modes; }
    int GetSourceWidth() const { return m_sourceWidth; }
    int GetExposureStep() const { return m_exposureStep; }
    double GetMeasuredFrameRate() const { return m_measuredFrameRate; }
    bool HasPixelScale() const { return m_pixelScaleGiven; }
    const Image* GetOwnImage() const { return m_ownImage.get(); }

protected:
    MediaCamera(int typeCode, double defaultGain, double defaultFocus, double frameRate);

    // The differences between the two classes.
    virtual bool TakesSource(const std::string& friendlyName) = 0;
    virtual void ClearModeIndexes() = 0;
    virtual void NoteMode(int index, const CameraMode& mode) = 0;
    virtual int ChooseMode() = 0;
    virtual void ApplyControls() = 0;
    virtual int32_t ExposureFlag() const = 0;
    virtual int LongestExposureStep() const = 0;
    virtual const char* InitializedText() const = 0;

    // CAMERAS line helpers: the pixel-scale and rate words, read or written.
    void ReadScaleWords(EntryLine& entry, std::string& token);
    void WriteScaleWords(std::ostream& out) const;
    // Reads the next word of the entry's line as a number into value (unchanged when it is
    // none or when the line has no more words).
    static void ReadNumber(EntryLine& entry, double& value);

    double m_frameRate;
    bool m_pixelScaleGiven = false;

private:
    // Sets the property; on success also stores into field, under the device mutex.
    bool SetProcAmp(ProcAmpProperty property, int value, bool readBack, double* field = nullptr);
    int32_t ReadFrameLocked(Image* target);  // device mutex held

    bool m_statusFlag = false;
    // Guarded by the device mutex from Open on.
    std::unique_ptr<IVideoDevice> m_device;
    std::vector<CameraMode> m_modes;
    MjpegDecoder m_decoder;
    std::vector<uint8_t> m_bgr;  // source width x height x 3, the decoded frame
    bool m_decodersReady = false;
    int32_t m_storedWidth = 1440;
    int32_t m_height = 1080;
    int32_t m_sourceWidth = 1920;
    MediaGuid m_subtype;
    uint32_t m_stride = 0;
    VideoMode m_selected;
    std::unique_ptr<Image> m_ownImage;
    int32_t m_meterCount = 0;
    int64_t m_meterStartMs = 0;
    double m_measuredFrameRate = 0.0;
    int32_t m_exposureStep = 0;
};

}  // namespace qm
