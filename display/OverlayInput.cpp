/*
 * Turns mouse and arrow-key events into changes of an OverlaySettings record. Moving without a
 * button picks the marker or handle under the pointer, and a drag then moves what was picked,
 * stretches the selection and rebuilds the band probe from it. The handler itself keeps only the
 * drag flag and the last drag point, so picking has to happen before the press. Releasing the
 * button or pressing an arrow key returns an InputEffect telling the window what to do next.
 */
#include "display/OverlayInput.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/Numbers.h"

namespace qm {
namespace {

constexpr int32_t kMinProbeSide = 20;

int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool Within(int32_t a, int32_t b, int32_t tolerance)
{
    // Subtracts in 64 bits, because two int32 values can lie further apart than an int32 holds.
    // The bound is strict: with tolerance 20, a distance of 19 is within and 20 is not.
    return std::llabs(int64_t{a} - b) < tolerance;
}

}  // namespace

ImagePoint MapClientToImage(int32_t clientX, int32_t clientY, int32_t paintedWidth,
                            int32_t paintedHeight, uint32_t frameWidth, uint32_t frameHeight)
{
    if (paintedWidth < 1 || paintedHeight < 1) {
        return {};
    }
    // The last painted pixel is size - 1, which keeps the result below the frame size. With 640
    // painted pixels and a frame 1280 wide, client x 700 is clamped to 639 and maps to 639 * 1280
    // / 640 = 1278. The product of an int32 and a uint32 size still fits 64 bits.
    const int64_t cx = std::clamp<int64_t>(clientX, 0, paintedWidth - 1);
    const int64_t cy = std::clamp<int64_t>(clientY, 0, paintedHeight - 1);
    return {Saturate(cx * frameWidth / paintedWidth), Saturate(cy * frameHeight / paintedHeight)};
}

int SetupBandProbe(OverlaySettings& o, int32_t columnCount)
{
    // Absolute sides, since a selection may be dragged up or to the left. Sides of 20 x 20 build a
    // probe; 19 x 200 resets it.
    const int64_t w = std::llabs(int64_t{o.selectionX1} - o.selectionX0);
    const int64_t h = std::llabs(int64_t{o.selectionY1} - o.selectionY0);
    if (w >= kMinProbeSide && h >= kMinProbeSide) {
        return o.bandProbe.SetRectangle(o.selectionX0, o.selectionY0, o.selectionX1, o.selectionY1,
                                        columnCount);
    }
    o.bandProbe.Reset();
    return -1;
}

std::vector<std::pair<int, std::string>> MeasurementTexts(const OverlaySettings& o,
                                                          double meanBandWidth)
{
    std::vector<std::pair<int, std::string>> texts;
    if (o.marker1Shown && o.marker2Shown) {
        texts.emplace_back(79, FormatC("%.1f", o.GetPointDistance()));
    }
    // A probe that was reset has no band to report (its last mean belongs to another one).
    if (o.probeColumnsShown && o.bandProbe.built) {
        texts.emplace_back(77, FormatC("%.1f", meanBandWidth));
    }
    return texts;
}

void OverlayInput::MoveSelectedMarkers(OverlaySettings& o, int32_t dx, int32_t dy)
{
    if (o.marker1Selected) {
        // Widened before adding, so a marker at the edge of the int32 range stops there instead of
        // wrapping.
        o.marker1X = Saturate(int64_t{o.marker1X} + dx);
        o.marker1Y = Saturate(int64_t{o.marker1Y} + dy);
    }
    if (o.marker2Selected) {
        o.marker2X = Saturate(int64_t{o.marker2X} + dx);
        o.marker2Y = Saturate(int64_t{o.marker2Y} + dy);
    }
}

void OverlayInput::RightButtonDown(OverlaySettings& o, ImagePoint p)
{
    o.trackingX = p.x;
    o.trackingY = p.y;
}

void OverlayInput::LeftButtonDown(OverlaySettings& o, ImagePoint p)
{
    // Selects no marker or handle: the drag moves whatever the last Hover left selected.
    m_dragging = true;
    m_press = p;
    if (o.selectionShown) {
        // Both corners start at the press point, so the selection begins with no area and
        // MouseMove pulls only the second corner.
        o.selectionX0 = o.selectionX1 = p.x;
        o.selectionY0 = o.selectionY1 = p.y;
    }
}

void OverlayInput::MouseMove(OverlaySettings& o, ImagePoint p)
{
    if (!m_dragging) {
        Hover(o, p);
        return;
    }
    const int32_t dx = Saturate(int64_t{p.x} - m_press.x);
    const int32_t dy = Saturate(int64_t{p.y} - m_press.y);
    MoveSelectedMarkers(o, dx, dy);
    // Moving the reference point makes each event add only its own step. From 100 over 105 to 110
    // the steps are 5 and 5; measured from the press they would be 5 and 10, moving the marker too
    // far.
    m_press = p;
    if (o.resizeRectShown) {
        o.resizeRect.MoveHandle(dx, dy);
    }
    if (o.selectionShown) {
        o.selectionX1 = p.x;
        o.selectionY1 = p.y;
    }
    if (o.probeColumnsShown) {
        // Comes after the selection's update, because the probe is built from its corners.
        SetupBandProbe(o, o.probeColumnCount);
    }
}

void OverlayInput::Hover(OverlaySettings& o, ImagePoint p)
{
    if (o.marker1Shown || o.marker2Shown) {
        const bool near1 = Within(p.x, o.marker1X, kMarkerPickRadius) &&
                           Within(p.y, o.marker1Y, kMarkerPickRadius);
        // Marker 1 wins when both are in reach, so hovering never selects the two together.
        const bool near2 = !near1 && Within(p.x, o.marker2X, kMarkerPickRadius) &&
                           Within(p.y, o.marker2Y, kMarkerPickRadius);
        o.marker1Selected = near1;
        o.marker2Selected = near2;
    }
    if (!o.resizeRectShown) {
        return;
    }
    ResizeRect& r = o.resizeRect;
    // 255 remains selected when the point is near none of the handles tested below.
    r.SelectHandle(255);
    // A handle size of 6 gives a tolerance of 10, so up to 9 pixels off still counts.
    const int32_t t = Saturate(int64_t{r.handleSize} + kHandlePickMargin);
    const bool atTop = Within(p.y, r.top, t);
    const bool atBottom = Within(p.y, r.bottom, t);
    const bool atMiddle = Within(p.y, r.centreY, t);
    // Corners are numbered 0 to 3 clockwise from the top left, edge middles 4 to 7 clockwise from
    // the top. On a small rectangle several handles can be in reach; left is tried before right
    // and centre, top before bottom and middle.
    if (Within(p.x, r.left, t)) {
        if (atTop) {
            r.SelectHandle(0);
        } else if (atBottom) {
            r.SelectHandle(3);
        } else if (atMiddle) {
            r.SelectHandle(7);
        }
    } else if (Within(p.x, r.right, t)) {
        if (atTop) {
            r.SelectHandle(1);
        } else if (atBottom) {
            r.SelectHandle(2);
        } else if (atMiddle) {
            r.SelectHandle(5);
        }
    } else if (Within(p.x, r.centreX, t)) {
        if (atTop) {
            r.SelectHandle(4);
        } else if (atBottom) {
            r.SelectHandle(6);
        }
    }
}

InputEffect OverlayInput::LeftButtonUp(OverlaySettings& o, ImagePoint p)
{
    m_dragging = false;
    // Applies the step since the last MouseMove; when the pointer has not moved since then, it is
    // zero.
    const int32_t dx = Saturate(int64_t{p.x} - m_press.x);
    const int32_t dy = Saturate(int64_t{p.y} - m_press.y);
    MoveSelectedMarkers(o, dx, dy);
    if (o.resizeRectShown) {
        o.resizeRect.MoveHandle(dx, dy);
    }
    o.selectionX1 = p.x;
    o.selectionY1 = p.y;
    InputEffect effect;
    effect.report = true;
    // A measurement is requested only for a probe that was just built successfully, with its old
    // edges cleared first; a selection that is too small still gets a report.
    if (o.probeColumnsShown && SetupBandProbe(o, o.probeColumnCount) == 0) {
        o.bandProbe.ClearEdges();
        effect.measureBand = true;
    }
    return effect;
}

InputEffect OverlayInput::Arrow(OverlaySettings& o, ArrowKey key)
{
    switch (key) {
        case ArrowKey::Up:
            // Image y grows downwards, so Up subtracts. Each key press moves the selected markers
            // by one image pixel, not one window pixel.
            MoveSelectedMarkers(o, 0, -1);
            break;
        case ArrowKey::Down:
            MoveSelectedMarkers(o, 0, 1);
            break;
        case ArrowKey::Left:
            MoveSelectedMarkers(o, -1, 0);
            break;
        case ArrowKey::Right:
            MoveSelectedMarkers(o, 1, 0);
            break;
    }
    InputEffect effect;
    effect.report = true;
    return effect;
}

}  // namespace qm
