// The JPEG library's error handling for this system: its default handler ends the process;
// this one jumps back to the setjmp of the call in progress, and treats warnings (corrupt or
// truncated data) as errors, so damaged input never yields half-decoded pixels.
//
// Each setjmp must sit in a small function whose locals are all trivially destructible, since
// a longjmp across C++ objects with destructors is undefined.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace qm {

struct JpegErrorManager {
    jpeg_error_mgr base;  // first member: the library hands back a pointer to it
    std::jmp_buf jump;
};

void InitJpegErrors(JpegErrorManager& err);

}  // namespace qm
