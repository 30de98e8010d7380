// A scripted capture node for camera tests: modes, frames (any bytes, usually MJPG encoded
// from known images), property ranges and refusals, read failures; every property write is
// recorded. The test keeps the shared state and inspects it while the camera owns the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/VideoCapture.h"

namespace qm::sim {

struct PropertyWrite {
    bool cameraControl = false;  // false: ProcAmp
    int property = 0;
    int32_t value = 0;
    int32_t flags = 0;
    friend bool operator==(const PropertyWrite&, const PropertyWrite&) = default;
};

class FakeCameraState {
public:
    // Script (set before use, or under the lock through the setters below).
    void SetModes(std::vector<VideoMode> modes);
    void SetFrames(std::vector<std::vector<uint8_t>> frames);  // served in turn, cyclically
    void FailNextReads(int count);
    void SetRefuseMode(bool refuse);
    void SetRange(ProcAmpProperty p, PropertyRange r);
    void SetRange(CameraControlProperty p, PropertyRange r);
    void RefuseSet(bool refuse);  // every property write fails (still recorded)

    // Observation.
    std::vector<PropertyWrite> Writes() const;
    void ClearWrites();
    std::vector<VideoMode> ModesSet() const;
    bool Streaming() const;
    int Reads() const;
    int OpenCount() const;

    // Used by the device.
    std::vector<VideoMode> ListModes() const;
    bool SetMode(const VideoMode& mode);
    bool StartStreaming();
    void StopStreaming();
    bool ReadFrame(std::vector<uint8_t>& copy);
    bool Range(bool cameraControl, int property, PropertyRange& r) const;
    bool Set(bool cameraControl, int property, int32_t value, int32_t flags);
    bool Get(bool cameraControl, int property, int32_t& value, int32_t& flags) const;
    void CountOpen();

private:
    mutable std::mutex m_mutex;
    std::vector<VideoMode> m_modes;
    std::vector<std::vector<uint8_t>> m_frames;
    size_t m_nextFrame = 0;
    int m_failReads = 0;
    bool m_refuseMode = false;
    bool m_refuseSet = false;
    bool m_streaming = false;
    int m_reads = 0;
    int m_opens = 0;
    std::map<std::pair<bool, int>, PropertyRange> m_ranges;
    std::map<std::pair<bool, int>, std::pair<int32_t, int32_t>> m_values;
    std::vector<PropertyWrite> m_writes;
    std::vector<VideoMode> m_modesSet;
};

// The node list of a test; Open hands out devices over the nodes' shared states.
class FakeVideoSystem : public IVideoDeviceSystem {
public:
    // Adds a node; returns its state.
    std::shared_ptr<FakeCameraState> AddNode(const std::string& friendlyName);
    std::vector<VideoNodeInfo> ListCaptureNodes() override;
    std::unique_ptr<IVideoDevice> Open(const VideoNodeInfo& node) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<VideoNodeInfo, std::shared_ptr<FakeCameraState>>> m_nodes;
};

}  // namespace qm::sim
