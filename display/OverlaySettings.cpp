/*
 * Geometry and colour arithmetic behind the overlay records. A drag goes through SelectHandle,
 * which stores the handle number, then MoveHandle, which shifts the edges that number grabs and
 * passes them to SetBounds to rebuild the centre and half sizes. GetHandle derives its positions
 * afresh from those fields, so no handle list has to be kept in step. Rectangle and probe sums are
 * widened to 64 bits and saturated on the way back.
 */
#include "display/OverlaySettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/DisplaySettingsStore.h"

namespace qm {
namespace {

// Edge arithmetic runs in 64 bits and lands back in int32 range, so no drag or stored value
// can overflow a side.
int32_t ToInt32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

void ResizeRect::SetCentreAndHalfSize(int32_t cx, int32_t cy, int32_t hw, int32_t hh)
{
    centreX = cx;
    centreY = cy;
    halfWidth = hw;
    halfHeight = hh;
    left = ToInt32(int64_t{cx} - hw);
    right = ToInt32(int64_t{cx} + hw);
    top = ToInt32(int64_t{cy} - hh);
    bottom = ToInt32(int64_t{cy} + hh);
}

// The edges are stored exactly as given, and the rest is rounded toward zero: 0 and 5 give centre
// 2 and half width 2, so rebuilding the edges from those would yield 0 and 4. The sides are not
// sorted; left beyond right gives a negative half width.
void ResizeRect::SetBounds(int32_t l, int32_t r, int32_t t, int32_t b)
{
    left = l;
    right = r;
    top = t;
    bottom = b;
    centreX = ToInt32((int64_t{l} + r) / 2);
    centreY = ToInt32((int64_t{t} + b) / 2);
    halfWidth = ToInt32((int64_t{r} - l) / 2);
    halfHeight = ToInt32((int64_t{b} - t) / 2);
}

ResizeHandle ResizeRect::GetHandle(int n) const
{
    const auto mid = [](int32_t a, int32_t b) { return ToInt32((int64_t{a} + b) / 2); };
    ResizeHandle h;
    switch (n) {
        case 0:
            h = {left, top};
            break;
        case 1:
            h = {right, top};
            break;
        case 2:
            h = {right, bottom};
            break;
        case 3:
            h = {left, bottom};
            break;
        case 4:
            h = {centreX, top};
            break;
        case 5:
            h = {right, centreY};
            break;
        case 6:
            h = {centreX, bottom};
            break;
        case 7:
            h = {left, centreY};
            break;
        case 8:
            h = {mid(centreX, left), top};
            break;
        case 9:
            h = {mid(centreX, right), top};
            break;
        case 10:
            h = {right, mid(centreY, top)};
            break;
        case 11:
            h = {right, mid(centreY, bottom)};
            break;
        case 12:
            h = {mid(centreX, right), bottom};
            break;
        case 13:
            h = {mid(centreX, left), bottom};
            break;
        case 14:
            h = {left, mid(centreY, bottom)};
            break;
        case 15:
            h = {left, mid(centreY, top)};
            break;
        default:
            // Returns before the selection test below, since n = -1 would otherwise equal
            // kNoHandle and come back as selected.
            return ResizeHandle{};
    }
    h.selected = n == selectedHandle;
    return h;
}

void ResizeRect::SelectHandle(int n)
{
    // The range is checked before narrowing to int8_t; 255 falls outside it and becomes kNoHandle.
    selectedHandle = n >= 0 && n <= std::numeric_limits<int8_t>::max() ? static_cast<int8_t>(n)
                                                                       : int8_t{kNoHandle};
}

void ResizeRect::MoveHandle(int32_t dx, int32_t dy)
{
    int64_t l = left;
    int64_t r = right;
    int64_t t = top;
    int64_t b = bottom;
    switch (selectedHandle) {
        case 0:
            l += dx;
            t += dy;
            break;
        case 1:
            r += dx;
            t += dy;
            break;
        case 2:
            r += dx;
            b += dy;
            break;
        case 3:
            l += dx;
            b += dy;
            break;
        case 4:
            t += dy;
            break;
        case 5:
            r += dx;
            break;
        case 6:
            b += dy;
            break;
        case 7:
            l += dx;
            break;
        default:
            return;  // none, or a quarter-point handle: they only show
    }
    // Going through SetBounds keeps the centre and half sizes in step with the moved edges.
    SetBounds(ToInt32(l), ToInt32(r), ToInt32(t), ToInt32(b));
}

void BandProbe::Reset()
{
    m_columns.clear();
    m_edges.clear();
    left = top = right = bottom = 0;
    columnCount = 0;
    built = false;
}

int BandProbe::SetRectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t n)
{
    // The corners may come in either order; sorting them keeps the width below from being
    // negative.
    left = std::min(x0, x1);
    right = std::max(x0, x1);
    top = std::min(y0, y1);
    bottom = std::max(y0, y1);
    const int64_t width = int64_t{right} - left;
    // A negative n or a zero width ends as no columns, and count + 1 is then still a valid
    // divisor.
    const int64_t count = std::clamp<int64_t>(std::min<int64_t>(n, width), 0, kMaxColumns);
    columnCount = static_cast<int32_t>(count);
    built = true;
    // From 100 to 200 with n = 4 the spacing is 100 / 5 = 20, giving columns at 120, 140, 160 and
    // 180. The division's remainder widens the gap at the right.
    const int64_t spacing = width / (count + 1);
    m_columns.clear();
    m_columns.reserve(static_cast<size_t>(count));
    for (int64_t k = 1; k <= count; ++k) {
        m_columns.push_back({ToInt32(left + k * spacing), top});
    }
    return 0;
}

OverlaySettings::OverlaySettings()
{
    DisplaySettingsStore store;
    store.Open();
    // 13408074 is 0xCC974A, the same value the field is initialised with.
    resizeRect.colour = static_cast<COLORREF>(store.ReadInt("ResizeRectColor", 13408074));
    showStrainControlMsg = store.ReadInt("ShowStrainControlMsg", 1) != 0;
    store.Close();
}

double OverlaySettings::GetPointDistance() const
{
    // Converted to double before subtracting, so markers far apart cannot overflow int32.
    const double dx = static_cast<double>(marker1X) - marker2X;
    const double dy = static_cast<double>(marker1Y) - marker2Y;
    return std::sqrt(dx * dx + dy * dy);
}

namespace {

// One channel of the hue-lightness-saturation to RGB conversion; hue in sixths of a turn.
double HueToChannel(double m1, double m2, double hue)
{
    // One wrap is enough: AdjustLuma's hue lies between -1 and 5, and its channel offsets are at
    // most 2 either way.
    if (hue < 0.0) {
        hue += 6.0;
    } else if (hue >= 6.0) {
        hue -= 6.0;
    }
    if (hue < 1.0) {
        return m1 + (m2 - m1) * hue;
    }
    if (hue < 3.0) {
        return m2;
    }
    if (hue < 4.0) {
        return m1 + (m2 - m1) * (4.0 - hue);
    }
    return m1;
}

uint8_t ToChannel(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

}  // namespace

COLORREF AdjustLuma(COLORREF colour, int thousandths)
{
    const double r = GetRValue(colour) / 255.0;
    const double g = GetGValue(colour) / 255.0;
    const double b = GetBValue(colour) / 255.0;
    const double hi = std::max({r, g, b});
    const double lo = std::min({r, g, b});
    const double lightness = (hi + lo) / 2.0;
    double saturation = 0.0;
    double hue = 0.0;
    if (hi > lo) {  // a grey has no hue and no saturation
        const double span = hi - lo;
        // Neither divisor can be zero here, because hi > lo makes hi + lo positive and keeps it
        // below 2.
        saturation = lightness <= 0.5 ? span / (hi + lo) : span / (2.0 - hi - lo);
        // Exact comparison works because hi is a copy of one of the three values.
        if (hi == r) {
            hue = (g - b) / span;
        } else if (hi == g) {
            hue = 2.0 + (b - r) / span;
        } else {
            hue = 4.0 + (r - g) / span;
        }
    }
    const double l = std::clamp(lightness + thousandths / 1000.0, 0.0, 1.0);
    // Pure red raised by 250 goes from lightness 0.5 to 0.75, so m2 = 1 and m1 = 0.5, which gives
    // 255, 128, 128. For a grey m1 equals m2, so the placeholder hue has no effect.
    const double m2 = l <= 0.5 ? l * (1.0 + saturation) : l + saturation - l * saturation;
    const double m1 = 2.0 * l - m2;
    return RGB(ToChannel(HueToChannel(m1, m2, hue + 2.0)), ToChannel(HueToChannel(m1, m2, hue)),
               ToChannel(HueToChannel(m1, m2, hue - 2.0)));
}

}  // namespace qm
