// The simulated camera (type 7): every frame is a picture of a stretched specimen composed from
// a texture image, framed by dark grip hooks, so that displays, the frame ring, image saving and
// the trackers have something real to work on without hardware.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "imaging/Camera.h"

namespace qm {

// What the simulated camera reads of the biaxial engine to size its texture: the two axis
// values and the x and y of the newest sample of the engine's sample ring. Implemented by the
// engine; read from the capture thread without a lock, so the implementation keeps these as
// atomics (a torn pair only changes one frame's texture size).
class SimulatedStretchSource {
public:
    virtual ~SimulatedStretchSource() = default;
    virtual double GetAxisX() const = 0;
    virtual double GetAxisY() const = 0;
    virtual bool HasSampleRing() const = 0;
    virtual int32_t GetSampleCount() const = 0;
    virtual int32_t GetNewestSampleX() const = 0;  // x of the entry at count - 1
    virtual int32_t GetNewestSampleY() const = 0;
};

class VirtualCamera : public Camera {
public:
    static constexpr int kFrameWidth = 1280;
    static constexpr int kFrameHeight = 960;
    static constexpr int kTimerId = 5678;
    static constexpr int kTimerPeriodMs = 67;

    VirtualCamera();
    ~VirtualCamera() override;

    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    // Reads the texture (ConvertToMono8 for a colour file). Without one, one log line names
    // the missing file and frames are composed without texture. 1.
    int Open() override;
    int Initialize() override;
    void Close() override {}
    // Composes one frame into target (an ImageMono8; other kinds or no pixels: 0). 1.
    int Grab(Image* target) override;
    int Capture(Image* ignored) override;
    int StartLive(TimerHost& host) override;
    int StopLive(TimerHost& host) override;
    void Reserved() override {}
    int CreateFrameImage(std::unique_ptr<Image>& target, int calibrationId) override;
    bool GetStatusFlag() override { return false; }
    void StepGain(double) override {}
    void StepShutter(double) override {}
    double ReportGain() override;
    double ReportShutter() override { return ReportShutterShared(); }
    double GetFocus() override { return 0.0; }
    int SetFocus(unsigned) override { return 0; }
    double GetAspectRatio() override
    {
        return static_cast<double>(kFrameWidth) / static_cast<double>(kFrameHeight);
    }
    int SetOption(unsigned) override { return 1; }
    int SetGain(unsigned) override { return 1; }
    double GetShutter() override { return 0.0; }
    int SetShutter(double) override { return -1; }
    std::string GetModeText() override { return "1280x960 8 bit grayscale"; }
    double GetMaxFps() override { return 15.0; }
    void SetAutoShutter(bool) override {}
    void SetAutoGain(bool) override {}
    int GetFrameAtTime(int64_t clockMs, const Image*& out, int64_t* frameClockMs) override
    {
        return NearestFrameAtTime(clockMs, out, frameClockMs);
    }
    int GetMsToNextFrame() override { return 0; }
    std::string GetName() override { return "VirtualCamera"; }
    int GetWidth() override { return kFrameWidth; }
    int GetHeight() override { return kFrameHeight; }
    std::string GetHintText(int) override { return std::string(); }
    void SetResolutionIndex(uint8_t) override {}

    // The biaxial engine links itself when it attaches the camera; none: factors 1.0.
    void SetEngineLink(const SimulatedStretchSource* source) { m_engine.store(source); }
    // Where Open reads the texture; "texture.jpg" beside the executable unless set.
    void SetTexturePath(const std::filesystem::path& path) { m_texturePath = path; }
    std::filesystem::path GetTexturePath() const;
    bool HasTexture() const { return m_texture != nullptr; }

    // The stretch factors of the next frame (see the engine link).
    void GetStretchFactors(double& fx, double& fy) const;

private:
    std::filesystem::path m_texturePath;
    std::unique_ptr<Image> m_texture;  // Mono8; guarded by the device mutex once live
    std::atomic<const SimulatedStretchSource*> m_engine{nullptr};
    // The texture at the last factors, kept while they do not change (guarded by the device
    // mutex).
    std::unique_ptr<Image> m_stretched;
    double m_stretchedFx = -1.0;
    double m_stretchedFy = -1.0;
};

}  // namespace qm
