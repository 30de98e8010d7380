// The grabber over capture nodes: the vendor cameras as UVC devices presenting GREY or YUYV at
// the model sizes. YUYV frames become the sink's bottom-up RGB24; exposure and gain map to the
// node's controls. The nodes listed are those whose names name a vendor camera; partial scan
// and the absolute-value interface are not offered.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Grabber.h"
#include "platform/media/VideoCapture.h"

namespace qm {

// B, G, R rows, bottom-up, from YUYV (BT.601, studio range); width must be even.
void YuyvToBgrBottomUp(const uint8_t* yuyv, uint32_t width, uint32_t height, uint8_t* bgr);
// B = G = R = the grey value, rows bottom-up.
void GreyToBgrBottomUp(const uint8_t* grey, uint32_t width, uint32_t height, uint8_t* bgr);
// Whether a node's name names a vendor camera (upper-cased: "DMK", "DFK", "TIS UVC", "33U",
// "27AU").
bool IsVendorCameraName(const std::string& name);

class V4l2Grabber final : public Grabber {
public:
    V4l2Grabber() = default;
    ~V4l2Grabber() override;

    std::vector<VideoCaptureDeviceItem> GetAvailableVideoCaptureDevices() override;
    bool OpenDev(const VideoCaptureDeviceItem& device) override;
    bool CloseDev() override;
    bool IsDevOpen() const override;
    std::string GetVideoNorm() override { return std::string(); }
    std::vector<std::wstring> GetAvailableVideoFormats() override;
    bool SetVideoFormat(const std::string& formatName) override;
    VideoFormatItem GetVideoFormat() const override;
    std::vector<double> GetAvailableFPS() override;
    bool SetFPS(double fps) override;
    bool SetSinkType(std::shared_ptr<FrameHandlerSink> sink) override;
    bool StartLive(bool showWindow) override;
    bool StopLive() override;
    bool IsLive() const override;
    int32_t GetAcqSizeMaxX() const override;
    int32_t GetAcqSizeMaxY() const override;
    int64_t GetGraphStartReferenceTime() const override;
    int64_t GetCurReferenceTime() const override;
    bool HasInterface(const VcdGuid& item, const VcdGuid& element,
                      const VcdGuid& interfaceId) override;
    bool GetRange(const VcdGuid& item, const VcdGuid& element, int32_t& minimum,
                  int32_t& maximum) override;
    bool GetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t& value) override;
    bool SetRangeValue(const VcdGuid& item, const VcdGuid& element, int32_t value) override;
    bool GetSwitch(const VcdGuid& item, const VcdGuid& element, bool& on) override;
    bool SetSwitch(const VcdGuid& item, const VcdGuid& element, bool on) override;
    bool GetAbsoluteRange(const VcdGuid&, const VcdGuid&, double&, double&) override { return false; }
    bool GetAbsoluteValue(const VcdGuid&, const VcdGuid&, double&) override { return false; }
    bool SetAbsoluteValue(const VcdGuid&, const VcdGuid&, double) override { return false; }
    bool GetAbsoluteDimension(const VcdGuid&, const VcdGuid&, std::string&) override
    {
        return false;
    }

private:
    // The node property behind an item; false for one the node has no counterpart of.
    struct Property {
        bool cameraControl = false;
        CameraControlProperty control = CameraControlProperty::Exposure;
        ProcAmpProperty procAmp = ProcAmpProperty::Gain;
    };
    bool MapItem(const VcdGuid& item, Property& property) const;
    bool RangeOf(const Property& p, PropertyRange& range);
    bool GetOf(const Property& p, int32_t& value, int32_t& flags);
    bool SetOf(const Property& p, int32_t value, int32_t flags);
    void Run();
    void StopThread();

    mutable std::mutex m_mutex;  // guards the node and every field below
    std::unique_ptr<IVideoDevice> m_device;
    std::vector<VideoMode> m_modes;
    bool m_is27AU = false;
    VideoMode m_mode;               // pixel format and size of the current format; rate by SetFPS
    VideoFormatItem m_format;
    std::shared_ptr<FrameHandlerSink> m_sink;
    bool m_live = false;
    int64_t m_graphStartMs = 0;
    uint64_t m_frameNumber = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace qm
