// Decodes the frames of a Motion-JPEG capture mode straight to B, G, R bytes, top-down, the
// pixel order of the cameras' colour frames. Frames that leave out their Huffman tables get the
// standard tables. A damaged frame fails and never ends the process.
//
// Thread rules: one decoder per camera, used under the camera's device mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qm {

class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // Decodes one frame that must be exactly width x height into bgr (width x 3 bytes a row,
    // height rows). False for a damaged frame or another size; bgr may then hold part of a
    // frame, so callers decode into a buffer of their own and copy on success.
    bool DecodeBgr(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                   uint8_t* bgr);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qm
