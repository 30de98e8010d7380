/*
 * Turns aspect ratios, window rectangles and frame sizes into whole-pixel window sizes, holding no
 * state. Each rule takes the frame off to reach the client area, applies the ratio there and puts
 * the frame back, because only the picture inside has the ratio. Arithmetic is done in double, so
 * extreme coordinates cannot overflow an int32, and results pass through one saturating
 * truncation.
 */
#include "display/DisplayGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {
namespace {

bool UsableAspect(double a)
{
    // Zero, negative, infinite and NaN ratios are refused here, so the callers can divide by the
    // ratio.
    return std::isfinite(a) && a > 0.0;
}

// Truncation toward zero, saturated into int32 (a stored size can be anything a file says).
int32_t Trunc(double v)
{
    // Written as a negated test so that NaN, which fails every comparison, also ends here instead
    // of reaching the cast, where it would be undefined.
    if (!(v > std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (v >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(v);
}

}  // namespace

void ApplyAspectRule(int32_t& width, int32_t& height, double aspect, FrameAllowance frame)
{
    if (!UsableAspect(aspect)) {
        return;
    }
    // With 800 x 634, ratio 1.5 and frame 8 x 34 the width would be 600 x 1.5 + 8 = 908. That
    // exceeds 800, so the width stays and the height becomes 792 / 1.5 + 34 = 562.
    const int32_t w = Trunc((static_cast<double>(height) - frame.down) * aspect + frame.across);
    if (w <= width) {
        width = w;
    } else {
        height = Trunc((static_cast<double>(width) - frame.across) / aspect + frame.down);
    }
}

void CorrectSizing(OuterRect& r, SizingEdge edge, double a, FrameAllowance frame)
{
    if (!UsableAspect(a)) {
        return;
    }
    const double l = r.left;
    const double t = r.top;
    const double rt = r.right;
    const double b = r.bottom;
    // Client width and height of the dragged rectangle; every case below works from these two.
    const double e = rt - l - frame.across;
    const double f = b - t - frame.down;
    // Too wide for the ratio: the height follows the width. A client height of zero or less
    // has no ratio to compare, so the width leads.
    const bool wide = f <= 0.0 || a < e / f;
    switch (edge) {
        case SizingEdge::Left:
        case SizingEdge::Right:
            r.bottom = Trunc(e / a + t + frame.down);
            break;
        case SizingEdge::Top:
        case SizingEdge::Bottom:
            r.right = Trunc(f * a + l + frame.across);
            break;
        // A corner drag moves only sides that meet at that corner, so the opposite corner stays
        // put.
        case SizingEdge::TopLeft:
            if (wide) {
                r.top = Trunc(b - e / a - frame.down);
            } else {
                r.left = Trunc(rt - f * a - frame.across);
            }
            break;
        case SizingEdge::TopRight:
            if (wide) {
                r.top = Trunc(b - e / a - frame.down);
            } else {
                r.right = Trunc(f * a + l + frame.across);
            }
            break;
        case SizingEdge::BottomLeft:
            if (wide) {
                r.bottom = Trunc(e / a + t + frame.down);
            } else {
                r.left = Trunc(rt - f * a - frame.across);
            }
            break;
        case SizingEdge::BottomRight:
            if (wide) {
                r.bottom = Trunc(e / a + t + frame.down);
            } else {
                r.right = Trunc(f * a + l + frame.across);
            }
            break;
    }
}

int32_t ImageWindowWidth(uint32_t imageWidth, uint32_t imageHeight, int32_t height,
                         FrameAllowance frame)
{
    if (imageHeight == 0) {
        return 0;
    }
    // A zero image width makes the ratio 0, which WidthForAspect answers with 0.
    return WidthForAspect(static_cast<double>(imageWidth) / imageHeight, height, frame);
}

int32_t WidthForAspect(double aspect, int32_t height, FrameAllowance frame)
{
    if (!UsableAspect(aspect)) {
        return 0;
    }
    return Trunc(aspect * (static_cast<double>(height) - frame.down) + frame.across);
}

ClientPlace ClientForFrame(const OuterRect& outer, FrameMargins m)
{
    ClientPlace place;
    place.x = Trunc(static_cast<double>(outer.left) + m.left);
    place.y = Trunc(static_cast<double>(outer.top) + m.top);
    const double w = static_cast<double>(outer.right) - outer.left - m.left - m.right;
    const double h = static_cast<double>(outer.bottom) - outer.top - m.top - m.bottom;
    // An outer rectangle smaller than its frame would give zero or a negative size; 1 is the
    // floor.
    place.width = std::max(1, Trunc(w));
    place.height = std::max(1, Trunc(h));
    return place;
}

}  // namespace qm
