// The sizing rules of the display windows, as pure functions: the aspect rule that fits a
// stored outer size to a picture's aspect ratio, the corrections applied while the user drags
// a window's edge or corner, and the picture area that puts a window's frame on a rectangle.
// Sizes are outer window sizes: the client area is the outer size less the frame allowances
// (none for a child window).
#pragma once

#include <cstdint>

namespace qm {

struct FrameAllowance {
    int32_t across = 8;
    int32_t down = 34;
    bool operator==(const FrameAllowance&) const = default;
};

// The allowances a window is given before its window manager has drawn a frame around it.
constexpr FrameAllowance kOverlappedFrame{8, 34};
constexpr FrameAllowance kChildFrame{0, 0};

// The frame a window manager draws around a window's picture area, per side, in pixels.
struct FrameMargins {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    FrameAllowance Allowance() const { return {left + right, top + bottom}; }
    bool None() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const FrameMargins&) const = default;
};

// w' = trunc((height - down) x a + across): when w' is at most the width the width becomes w',
// otherwise height = trunc((width - across) / a + down). A ratio that is not positive and
// finite changes nothing.
void ApplyAspectRule(int32_t& width, int32_t& height, double aspect, FrameAllowance frame);

// The edge or corner being dragged.
enum class SizingEdge { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

struct OuterRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Corrects the dragged rectangle to the aspect ratio: an edge moves the opposite dimension, a
// corner the dimension that is too large for the ratio. A ratio that is not positive and
// finite changes nothing.
void CorrectSizing(OuterRect& rect, SizingEdge edge, double aspect,
                   FrameAllowance frame = kOverlappedFrame);

// The image window's start-up width for a shown image: trunc(w / h x (height - down) + across).
int32_t ImageWindowWidth(uint32_t imageWidth, uint32_t imageHeight, int32_t height,
                         FrameAllowance frame = kOverlappedFrame);
// The same for an aspect ratio; a ratio that is not positive and finite gives 0.
int32_t WidthForAspect(double aspect, int32_t height, FrameAllowance frame);

// The picture area (screen or parent coordinates) whose frame of these margins covers the outer
// rectangle exactly; at least 1 x 1.
struct ClientPlace {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1;
    int32_t height = 1;
    bool operator==(const ClientPlace&) const = default;
};
ClientPlace ClientForFrame(const OuterRect& outer, FrameMargins margins);

}  // namespace qm
