/*
 * Stands in for video capture hardware in tests. AddNode registers a camera and hands its state to
 * the test; Open finds the node by path and returns a device that forwards to that same state.
 * Frames, ranges or refusals set by the test therefore reach a device that is already open, and
 * the test can read back what the device did. The state's methods lock its mutex, so test and
 * capture threads can share it.
 */
#include "tests/sim/FakeVideoDevice.h"

namespace qm::sim {

void FakeCameraState::SetModes(std::vector<VideoMode> modes)
{
    std::lock_guard lock(m_mutex);
    m_modes = std::move(modes);
}

void FakeCameraState::SetFrames(std::vector<std::vector<uint8_t>> frames)
{
    std::lock_guard lock(m_mutex);
    m_frames = std::move(frames);
    // The old index could lie past the end of a shorter list, so playback restarts at the first
    // frame.
    m_nextFrame = 0;
}

void FakeCameraState::FailNextReads(int count)
{
    std::lock_guard lock(m_mutex);
    m_failReads = count;
}

void FakeCameraState::SetRefuseMode(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseMode = refuse;
}

void FakeCameraState::SetRange(ProcAmpProperty p, PropertyRange r)
{
    std::lock_guard lock(m_mutex);
    // The flag in the key keeps the two property enums apart where their numeric values coincide.
    m_ranges[{false, static_cast<int>(p)}] = r;
}

void FakeCameraState::SetRange(CameraControlProperty p, PropertyRange r)
{
    std::lock_guard lock(m_mutex);
    m_ranges[{true, static_cast<int>(p)}] = r;
}

void FakeCameraState::RefuseSet(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseSet = refuse;
}

std::vector<PropertyWrite> FakeCameraState::Writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void FakeCameraState::ClearWrites()
{
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

std::vector<VideoMode> FakeCameraState::ModesSet() const
{
    std::lock_guard lock(m_mutex);
    return m_modesSet;
}

bool FakeCameraState::Streaming() const
{
    std::lock_guard lock(m_mutex);
    return m_streaming;
}

int FakeCameraState::Reads() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

int FakeCameraState::OpenCount() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

std::vector<VideoMode> FakeCameraState::ListModes() const
{
    std::lock_guard lock(m_mutex);
    return m_modes;
}

bool FakeCameraState::SetMode(const VideoMode& mode)
{
    std::lock_guard lock(m_mutex);
    // The mode is not compared with the listed ones; only streaming or a refusal set by the test
    // turns it down, and a refused mode is not recorded.
    if (m_streaming || m_refuseMode) {
        return false;
    }
    m_modesSet.push_back(mode);
    return true;
}

bool FakeCameraState::StartStreaming()
{
    std::lock_guard lock(m_mutex);
    m_streaming = true;
    return true;
}

void FakeCameraState::StopStreaming()
{
    std::lock_guard lock(m_mutex);
    m_streaming = false;
}

bool FakeCameraState::ReadFrame(std::vector<uint8_t>& copy)
{
    std::lock_guard lock(m_mutex);
    ++m_reads;
    if (!m_streaming || m_frames.empty()) {
        return false;
    }
    // Only a read that would otherwise succeed uses up a planned failure, and the frame position
    // stays put: after FailNextReads(2) two reads fail and the third returns the frame that was
    // due.
    if (m_failReads > 0) {
        --m_failReads;
        return false;
    }
    copy = m_frames[m_nextFrame];
    // Frames repeat in a loop: three of them play as 0, 1, 2, 0. Restarting the stream does not
    // rewind it.
    m_nextFrame = (m_nextFrame + 1) % m_frames.size();
    return true;
}

bool FakeCameraState::Range(bool cameraControl, int property, PropertyRange& r) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_ranges.find({cameraControl, property});
    if (it == m_ranges.end()) {
        return false;
    }
    r = it->second;
    return true;
}

bool FakeCameraState::Set(bool cameraControl, int property, int32_t value, int32_t flags)
{
    std::lock_guard lock(m_mutex);
    // Logged before the check, so Writes also lists refused sets. The value is not held against
    // the range's limits; the property only needs to have a range.
    m_writes.push_back({cameraControl, property, value, flags});
    if (m_refuseSet || m_ranges.count({cameraControl, property}) == 0) {
        return false;
    }
    m_values[{cameraControl, property}] = {value, flags};
    return true;
}

bool FakeCameraState::Get(bool cameraControl, int property, int32_t& value, int32_t& flags) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find({cameraControl, property});
    // A property never set successfully reads as its range's default with the manual flag; without
    // a range the call fails.
    if (it == m_values.end()) {
        const auto r = m_ranges.find({cameraControl, property});
        if (r == m_ranges.end()) {
            return false;
        }
        value = r->second.defaultValue;
        flags = kPropertyFlagManual;
        return true;
    }
    value = it->second.first;
    flags = it->second.second;
    return true;
}

void FakeCameraState::CountOpen()
{
    std::lock_guard lock(m_mutex);
    ++m_opens;
}

namespace {

class FakeVideoDevice final : public IVideoDevice {
public:
    explicit FakeVideoDevice(std::shared_ptr<FakeCameraState> state) : m_state(std::move(state)) {}
    // The state can outlive the device, so streaming is ended here. Devices opened on one node
    // share it, and destroying one ends streaming for the others.
    ~FakeVideoDevice() override { m_state->StopStreaming(); }

    std::vector<VideoMode> ListModes() override { return m_state->ListModes(); }
    bool SetMode(const VideoMode& mode) override { return m_state->SetMode(mode); }
    bool StartStreaming() override { return m_state->StartStreaming(); }
    void StopStreaming() override { m_state->StopStreaming(); }
    bool IsStreaming() const override { return m_state->Streaming(); }
    bool ReadFrame(VideoFrame& frame, int) override
    {
        // Does not wait for a frame; the unnamed argument is ignored. The caller's pointer leads
        // into m_frame, so it holds until the next successful read or the end of the device, even
        // if the test replaces the frames meanwhile.
        if (!m_state->ReadFrame(m_frame)) {
            return false;
        }
        frame.data = m_frame.data();
        frame.size = m_frame.size();
        // Counts this device's successful reads from 0, while the position in the frame list
        // belongs to the state and carries over to the next device.
        frame.sequence = m_sequence++;
        return true;
    }
    bool GetRange(ProcAmpProperty p, PropertyRange& r) override
    {
        return m_state->Range(false, static_cast<int>(p), r);
    }
    bool Set(ProcAmpProperty p, int32_t v, int32_t f) override
    {
        return m_state->Set(false, static_cast<int>(p), v, f);
    }
    bool Get(ProcAmpProperty p, int32_t& v, int32_t& f) override
    {
        return m_state->Get(false, static_cast<int>(p), v, f);
    }
    bool GetRange(CameraControlProperty p, PropertyRange& r) override
    {
        return m_state->Range(true, static_cast<int>(p), r);
    }
    bool Set(CameraControlProperty p, int32_t v, int32_t f) override
    {
        return m_state->Set(true, static_cast<int>(p), v, f);
    }
    bool Get(CameraControlProperty p, int32_t& v, int32_t& f) override
    {
        return m_state->Get(true, static_cast<int>(p), v, f);
    }

private:
    std::shared_ptr<FakeCameraState> m_state;
    std::vector<uint8_t> m_frame;  // the frame handed out last
    uint32_t m_sequence = 0;
};

}  // namespace

std::shared_ptr<FakeCameraState> FakeVideoSystem::AddNode(const std::string& friendlyName)
{
    std::lock_guard lock(m_mutex);
    auto state = std::make_shared<FakeCameraState>();
    VideoNodeInfo info;
    // Numbers go up by two: /dev/video0, then /dev/video2.
    info.path = "/dev/video" + std::to_string(m_nodes.size() * 2);
    info.name = friendlyName;
    info.friendlyName = friendlyName;
    m_nodes.emplace_back(info, state);
    return state;
}

std::vector<VideoNodeInfo> FakeVideoSystem::ListCaptureNodes()
{
    std::lock_guard lock(m_mutex);
    std::vector<VideoNodeInfo> nodes;
    for (const auto& n : m_nodes) {
        nodes.push_back(n.first);
    }
    return nodes;
}

std::unique_ptr<IVideoDevice> FakeVideoSystem::Open(const VideoNodeInfo& node)
{
    std::lock_guard lock(m_mutex);
    for (const auto& n : m_nodes) {
        // Only the path decides, so nodes may share a friendly name. CountOpen takes the state's
        // lock while this one is held, so state methods must not call back into the system.
        if (n.first.path == node.path) {
            n.second->CountOpen();
            return std::make_unique<FakeVideoDevice>(n.second);
        }
    }
    return nullptr;
}

}  // namespace qm::sim
