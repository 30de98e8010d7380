// The vendor-library cameras over the grabber (platform/media/Grabber.h): DMKCamera and its two
// models, DMK33UXCamera (type 5; YUY2 2048 x 2048, or 1024 x 1024 with skipping) and
// DMK27AUCamera (type 10; RGB24 1536 x 1536 or 1024 x 1024). The grabber's sink keeps the last
// 30 frames with their sample times; Grab copies the newest, GetFrameAtTime finds a frame by
// its time.
//
// Thread rules: Grab, GetFrameAtTime and the settings calls hold the camera's device mutex
// around their grabber calls; texts, log lines and message boxes come after it is released.
// GetFrameAtTime always fills the one working image: the caller uses or copies it before its
// next call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Camera.h"
#include "platform/media/Grabber.h"

namespace qm {

class DMKCamera : public Camera {
public:
    static constexpr int kTimerId = 1234;
    static constexpr int kTimerPeriodMs = 100;
    static constexpr uint8_t kNoDevice = 255;

    ~DMKCamera() override;

    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    int Open() override;
    int Initialize() override;
    void Close() override;
    int Grab(Image* target) override;
    int GrabNumbered(Image* target, uint64_t& frameNumber) override;
    int GrabNumberedArrived(Image* target, uint64_t& frameNumber, int64_t& arrivedMs) override;
    int Capture(Image* ignored) override;
    int StartLive(TimerHost& host) override;
    int StopLive(TimerHost& host) override;
    void Reserved() override {}
    int CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId) override;
    bool GetStatusFlag() override { return m_statusFlag; }
    void StepGain(double delta) override;
    void StepShutter(double) override {}
    double ReportGain() override;
    // The shared body, with the shutter read once under the device mutex.
    double ReportShutter() override;
    double GetFocus() override { return 0.0; }
    int SetFocus(unsigned) override { return 0; }
    double GetAspectRatio() override;
    int SetOption(unsigned) override { return -1; }
    int SetGain(unsigned value) override;
    double GetShutter() override;
    int SetShutter(double ms) override;
    std::string GetModeText() override;
    double GetMaxFps() override { return m_frameRate; }
    void SetAutoShutter(bool on) override;
    void SetAutoGain(bool on) override;
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs) override;
    int GetMsToNextFrame() override;
    std::string GetName() override { return "DMKCamera"; }
    int GetWidth() override { return m_frameWidth; }
    int GetHeight() override { return m_frameHeight; }
    std::string GetHintText(int kind) override;
    void SetResolutionIndex(uint8_t index) override;

    // The seven added operations.
    virtual uint8_t ResolutionToIndex(std::string name) = 0;
    virtual std::string IndexToResolution(uint8_t index) = 0;
    virtual std::string GetVideoFormat(uint8_t index) = 0;
    virtual std::string FormatVideoFormat(int width, int height) = 0;
    virtual double ExposureFromDevice(double deviceValue) = 0;
    virtual double ExposureToDevice(double ms) = 0;
    virtual void PreselectResolution(uint8_t) {}

    void SetROI(bool on, int x, int y, int width, int height);
    void GetROI(bool* on, int* x, int* y, int* width, int* height) const;
    void ApplyROI(bool on, int x, int y, int width, int height);
    int FindDevice();
    double ReadGainPercent();
    void SetGainPercent(double percent);
    void ReapplyVideoFormat();
    void StartClockOffset();

    // Inspection.
    uint8_t GetDeviceIndex() const { return m_deviceIndex; }
    void SetDeviceIndex(uint8_t index) { m_deviceIndex = index; }
    bool IsFireWire() const { return m_fireWire; }
    int64_t GetClockOffset() const { return m_clockOffset; }
    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    bool IsBottomUp() const { return m_bottomUp; }
    // The device's frame number of the last frame GetFrameAtTime returned.
    uint64_t GetFrameNumber() const { return m_frameNumber; }
    Grabber* GetGrabber() { return m_grabber.get(); }

protected:
    explicit DMKCamera(int typeCode);

private:
    // Copies a sink buffer into target as Grab does; false when the buffer is absent.
    bool CopyBuffer(int index, Image& target, SampleTimes* times);
    double HighestFps(const std::vector<double>& fps) const;
    void ReadBackFormat();

    uint8_t m_deviceIndex = kNoDevice;
    bool m_statusFlag = false;
    bool m_fireWire = false;
    std::unique_ptr<Grabber> m_grabber;
    std::shared_ptr<FrameHandlerSink> m_sink;
    int32_t m_frameWidth = 1280;
    int32_t m_frameHeight = 960;
    int32_t m_bitsPerPixel = 0;
    int32_t m_bytesPerPixel = 0;
    double m_frameRate = 15.0;
    bool m_bottomUp = false;
    int64_t m_clockOffset = 0;
    std::unique_ptr<Image> m_workingImage;
    int32_t m_bufferCount = 30;
    bool m_roiOn = false;
    int32_t m_roiX = 0;
    int32_t m_roiY = 512;
    int32_t m_roiWidth = 2048;
    int32_t m_roiHeight = 1024;
    TimerHost* m_displayWindow = nullptr;
    uint64_t m_frameNumber = 0;
    // The newest sink buffer a grab copied, and the number of distinct ones copied so far
    // (GrabNumbered); guarded by the device mutex.
    SampleTimes m_grabbedTimes;
    uint64_t m_grabbedFrames = 0;
};

class DMK33UXCamera final : public DMKCamera {
public:
    DMK33UXCamera();
    std::string GetName() override { return "DMK33UXCamera"; }
    std::vector<std::string> GetResolutionList() override;
    uint8_t ResolutionToIndex(std::string name) override;
    std::string IndexToResolution(uint8_t index) override;
    std::string GetVideoFormat(uint8_t index) override;
    std::string FormatVideoFormat(int width, int height) override;
    double ExposureFromDevice(double deviceValue) override;
    double ExposureToDevice(double ms) override;
};

class DMK27AUCamera final : public DMKCamera {
public:
    DMK27AUCamera();
    std::string GetName() override { return "DMK27AUCamera"; }
    uint8_t ResolutionToIndex(std::string name) override;
    std::string IndexToResolution(uint8_t index) override;
    std::string GetVideoFormat(uint8_t index) override;
    std::string FormatVideoFormat(int width, int height) override;
    double ExposureFromDevice(double deviceValue) override;
    double ExposureToDevice(double ms) override;
};

}  // namespace qm
