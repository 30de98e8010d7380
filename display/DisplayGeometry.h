// The sizing rules of the display windows, as pure functions: the aspect rule that fits a
// stored outer size to a picture's aspect ratio, and the corrections applied while the user
// drags a window's edge or corner. Sizes are outer window sizes: the client area is the outer
// size less the frame allowances (none for a child window).
#pragma once

#include <cstdint>

namespace qm {

struct FrameAllowance {
    int32_t across = 8;
    int32_t down = 34;
};

constexpr FrameAllowance kOverlappedFrame{8, 34};
constexpr FrameAllowance kChildFrame{0, 0};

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

}  // namespace qm
