/*
 * Turns one JPEG frame into B, G, R rows with libjpeg, keeping one decompressor for all frames.
 * DecodeBgr checks its arguments, creates the decompressor on first use and hands over to
 * DecodeFrame. A library error jumps back to the setjmp of the helper that is running and comes
 * out as false.
 */
#include "imaging/MjpegDecoder.h"

#include <cstring>

#include "imaging/Image.h"
#include "platform/JpegErrors.h"

namespace qm {

// The library structure points at err, so both live together at one heap address. The created flag
// tells the destructor whether there is anything to destroy.
struct MjpegDecoder::State {
    jpeg_decompress_struct d;
    JpegErrorManager err;
    bool created = false;
};

namespace {

// Returns false on any library error; trivially destructible locals only (see JpegErrors.h).
bool DecodeFrame(jpeg_decompress_struct* d, JpegErrorManager* err, const uint8_t* data,
                 size_t size, uint32_t width, uint32_t height, uint8_t* bgr)
{
    // Reached a second time, with a nonzero value, when the library reports an error. Aborting
    // drops the current frame but keeps the decompressor usable for the next one.
    if (setjmp(err->jump) != 0) {
        jpeg_abort_decompress(d);
        return false;
    }
    jpeg_mem_src(d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK || d->image_width != width ||
        d->image_height != height) {
        jpeg_abort_decompress(d);
        return false;
    }
    // Must come after the header is read, which sets the default output colours, and before
    // decompression starts, which fixes them.
    d->out_color_space = JCS_EXT_BGR;
    d->mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
    jpeg_start_decompress(d);
    if (d->output_width != width || d->output_height != height || d->output_components != 3) {
        jpeg_abort_decompress(d);
        return false;
    }
    const size_t rowBytes = size_t{width} * 3;
    while (d->output_scanline < d->output_height) {
        // Rows lie without padding: at width 1920 a row takes 5760 bytes, so scanline 2 starts at
        // byte 11520.
        JSAMPROW row = bgr + size_t{d->output_scanline} * rowBytes;
        if (jpeg_read_scanlines(d, &row, 1) != 1) {
            jpeg_abort_decompress(d);
            return false;
        }
    }
    jpeg_finish_decompress(d);
    return true;
}

bool CreateDecompress(jpeg_decompress_struct* d, JpegErrorManager* err)
{
    if (setjmp(err->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(d);
    return true;
}

}  // namespace

MjpegDecoder::MjpegDecoder() : m_state(std::make_unique<State>())
{
    std::memset(&m_state->d, 0, sizeof m_state->d);
    InitJpegErrors(m_state->err);
    // The error handler has to be in place before the decompressor is created, because creation
    // itself can report an error.
    m_state->d.err = &m_state->err.base;
}

MjpegDecoder::~MjpegDecoder()
{
    if (m_state->created) {
        jpeg_destroy_decompress(&m_state->d);
    }
}

bool MjpegDecoder::DecodeBgr(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                             uint8_t* bgr)
{
    if (data == nullptr || size == 0 || bgr == nullptr || width == 0 || height == 0) {
        return false;
    }
    if (!m_state->created) {
        m_state->created = CreateDecompress(&m_state->d, &m_state->err);
        if (!m_state->created) {
            return false;
        }
    }
    return DecodeFrame(&m_state->d, &m_state->err, data, size, width, height, bgr);
}

}  // namespace qm
