/*
 * Replaces the library's error, warning and text-output handlers; the first two jump to the
 * caller's setjmp, which must be armed before any library call that can fail.
 */
#include "platform/JpegErrors.h"

namespace qm {
namespace {

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are level -1.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
    }
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

}  // namespace

void InitJpegErrors(JpegErrorManager& err)
{
    // Fills the whole table, so it must precede the replacements below.
    jpeg_std_error(&err.base);
    err.base.error_exit = JpegErrorExit;
    err.base.emit_message = JpegEmitMessage;
    err.base.output_message = JpegOutputMessage;
}

}  // namespace qm
