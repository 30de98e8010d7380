// The image scale the tracing editor measures with, from the review's collection.
#pragma once

namespace qm {

class Collection;

struct TracingScale {
    float pixelsPerUm = 1.0F;
    // False when the collection has neither a board controller to ask nor a camera: the scale
    // is then 1 pixel per um.
    bool fromSource = false;
};

// With the compression engine's motion subtype 1 and a board controller among the devices,
// the board's optics scale for the current zoom code; otherwise the zoom factor times the
// first camera's pixels per um per zoom.
TracingScale FindTracingScale(Collection& collection);

// A scale that can turn pixels into um: finite and above 0. Calculating with any other would
// store pixel values as um.
bool IsUsableScale(float pixelsPerUm);

}  // namespace qm
