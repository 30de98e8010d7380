/*
 * Buffers frames between one filling thread and its readers, and picks the grabber backend. The
 * writer fills the spare outside the sink's mutex, then Publish swaps it into the ring and moves
 * the newest index under it. Readers run their callback under the same mutex, so pixels and times
 * belong to one frame, and a slow reader holds Publish back.
 */
#include "platform/media/Grabber.h"

#include <algorithm>

#include "platform/ProcessClock.h"
#include "platform/media/SimulatedGrabber.h"
#include "platform/media/V4l2Grabber.h"

namespace qm {

// The lower bound of one buffer also keeps the modulo in Publish from dividing by zero.
FrameHandlerSink::FrameHandlerSink(SinkFrameType frameType, int bufferCount)
    : m_frameType(frameType), m_buffers(static_cast<size_t>(std::clamp(bufferCount, 1, kMaxBuffers)))
{
}

SampleTimes FrameHandlerSink::GetTimes(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_buffers.size() ||
        !m_buffers[static_cast<size_t>(index)].filled) {
        return SampleTimes{};
    }
    return m_buffers[static_cast<size_t>(index)].times;
}

int FrameHandlerSink::GetLastAcqIndex() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

bool FrameHandlerSink::ReadBuffer(
    int index, const std::function<void(const uint8_t*, size_t, const SampleTimes&)>& reader) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_buffers.size()) {
        return false;
    }
    const Buffer& b = m_buffers[static_cast<size_t>(index)];
    if (!b.filled) {
        return false;
    }
    // The mutex is not recursive: a reader that calls back into the sink deadlocks. The pointer
    // holds only during the call.
    reader(b.data.data(), b.data.size(), b.times);
    return true;
}

bool FrameHandlerSink::ReadLastBuffer(
    const std::function<void(const uint8_t*, size_t, const SampleTimes&)>& reader) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_last < 0) {
        return false;
    }
    // m_last is set together with filled and reset by Clear, so filled needs no test here.
    const Buffer& b = m_buffers[static_cast<size_t>(m_last)];
    reader(b.data.data(), b.data.size(), b.times);
    return true;
}

int64_t FrameHandlerSink::Publish(const SampleTimes& times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Buffer& b = m_buffers[static_cast<size_t>(m_next)];
    // The swap copies no pixels; the spare gets the replaced buffer's storage, old frame included.
    b.data.swap(m_spare);
    b.times = times;
    // Under the lock: no reader can have the buffer before this time.
    b.times.publishedMs = NowMs();
    b.filled = true;
    m_last = m_next;
    // Three buffers are filled in the order 0, 1, 2, 0.
    m_next = (m_next + 1) % static_cast<int>(m_buffers.size());
    return b.times.publishedMs;
}

void FrameHandlerSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pixel storage stays allocated for the next stream.
    for (Buffer& b : m_buffers) {
        b.filled = false;
        b.times = SampleTimes{};
    }
    m_next = 0;
    m_last = -1;
}

std::unique_ptr<Grabber> MakeGrabber()
{
    if (!SimulatedGrabberDevices().empty()) {
        return std::make_unique<SimulatedGrabber>();
    }
    return std::make_unique<V4l2Grabber>();
}

bool InitGrabberLibrary()
{
    return true;
}

void ExitGrabberLibrary() {}

}  // namespace qm
