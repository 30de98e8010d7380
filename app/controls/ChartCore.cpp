/*
 * Holds a chart's data and works out its geometry: axis ranges, tick steps, margins and the pixels
 * of values. AddPoint stores a point in a serie's ring and may move the ranges of its axes, which
 * sets the owner's rebuild flag. LayoutBackground takes the series' ranges into the axes, places
 * everything in the client area and clears that flag. Tick steps and pixel positions therefore
 * belong to the latest layout. The chart owns its axes and series, which refer back to it.
 */
#include "app/controls/ChartCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/Numbers.h"

namespace qm {

namespace {

// Whole pixels, rounded down: 13 at a factor of 1.25 is 16.25 and gives 16.
int Scaled(double value, double dpiFactor)
{
    return static_cast<int>(std::floor(value * dpiFactor));
}

// Tick values are summed step by step; a rounding error must not lose the tick at max.
double TickTolerance(double step)
{
    return std::fabs(step) * 1e-9;
}

// Ends the loop in TickValues even when the step is so small beside the value that adding it
// changes nothing.
constexpr int kMaxTicks = 10000;

}  // namespace

// The axis owns its grid, so the axis pointer stays good for the grid's life. It is passed while
// the axis is still being built and is only stored here.
CChartGrid::CChartGrid(CChartCore* owner, CChartAxis* axis, bool horizontal)
    : CChartObject(owner), m_axis(axis), m_horizontal(horizontal)
{
    m_colour = 0x808080;
}

CChartAxisLabel::CChartAxisLabel(CChartCore* owner, bool horizontal)
    : CChartObject(owner), m_horizontal(horizontal)
{
}

// An estimate from the text's length, without asking a font: 7 units a character, 16 in height and
// 4 to spare. Four characters at factor 1 give 32 by 20, and 20 by 32 on a vertical axis. A hidden
// or empty label takes no room in the margins.
ChartSize CChartAxisLabel::GetSize(double dpiFactor) const
{
    if (!m_visible || m_text.empty()) {
        return {0, 0};
    }
    const int a = Scaled(4, dpiFactor);
    const int w = a + Scaled(static_cast<double>(m_text.size()) * 7, dpiFactor);
    const int h = a + Scaled(16, dpiFactor);
    return m_horizontal ? ChartSize{w, h} : ChartSize{h, w};
}

// The rectangle follows the text and factor of this moment; after a change of either it must be
// set again.
void CChartAxisLabel::SetPosition(int x, int y, double dpiFactor)
{
    const ChartSize size = GetSize(dpiFactor);
    m_rect = {x, y, x + size.width, y + size.height};
}

CChartAxis::CChartAxis(CChartCore* owner, bool horizontal)
    : CChartObject(owner),
      m_horizontal(horizontal),
      m_grid(std::make_unique<CChartGrid>(owner, this, horizontal)),
      m_label(std::make_unique<CChartAxisLabel>(owner, horizontal))
{
}

void CChartAxis::SetMinMax(double min, double max)
{
    m_min = min;
    m_max = max;
    // From here on UpdateAxisRanges only widens the range and no longer replaces it.
    m_rangeSet = true;
}

// A range that reaches 0 or below has no logarithm, so such an axis is treated as linear although
// its flag is set. Ask this method, not the flag.
bool CChartAxis::IsLogarithmic() const
{
    return m_logarithmic && m_min > 0.0 && m_max > 0.0;
}

// Divides the range by the number of tick spacings that fit the axis and rounds up to 1, 2, 5 or
// 10 times a power of ten. A range of 0 to 3 over 250 pixels, horizontal at factor 1, has 10
// spacings: 0.3 each, rounded up to 0.5 with one decimal.
void CChartAxis::ComputeTickStep(double dpiFactor)
{
    m_dpiFactor = dpiFactor;
    if (IsLogarithmic()) {
        m_tickStep = 10.0;
        // trunc cuts towards zero: a minimum of 50 starts at 10, one of 0.05 at 0.1. m_decimals is
        // left alone, as TickText finds the decimals of a logarithmic tick from its value.
        m_firstTick = std::pow(10.0, std::trunc(std::log10(m_min)));
        return;
    }
    // At least 1, since a small factor could round the spacing down to 0 and it is a divisor
    // below.
    const int spacing = std::max(1, Scaled(m_horizontal ? 25 : 20, dpiFactor));
    // An axis shorter than one spacing still gets one interval.
    const int n = std::max(1, std::abs((m_endPixel - m_startPixel) / spacing));
    const double raw = (m_max - m_min) / n;
    // Written as a negation so that NaN, which fails every comparison, ends up here too.
    if (!(raw > 0.0) || !std::isfinite(raw)) {
        // An empty (or reversed) range has no step of its own.
        m_tickStep = 1.0;
        m_decimals = 0;
    } else {
        // The power of ten at or below the raw step, and the decimals it needs: 0.03 gives p = -2,
        // e = 0.01 and d = 2.
        const double p = std::floor(std::log10(raw));
        const double e = std::pow(10.0, p);
        const int d = p < 0 ? static_cast<int>(-p) : 0;
        if (raw <= e) {
            m_tickStep = e;
            m_decimals = d;
        } else if (raw <= 2 * e) {
            m_tickStep = 2 * e;
            m_decimals = d;
        } else if (raw <= 5 * e) {
            m_tickStep = 5 * e;
            m_decimals = d;
        } else {
            // The step has reached the next power of ten and needs one decimal less: 0.07 becomes
            // 0.1, written with one decimal instead of two.
            m_tickStep = 10 * e;
            m_decimals = std::max(0, d - 1);
        }
    }
    if (m_tickStep == 0.0 || m_min == 0.0) {
        m_firstTick = 0.0;
    } else {
        // The first multiple of the step at or above the minimum: 12 with step 5 gives 15. The
        // small subtraction keeps a minimum that already is a multiple from being rounded up a
        // whole step.
        m_firstTick = std::ceil(m_min / m_tickStep - 1e-9) * m_tickStep;
    }
}

// A copy of all that the mapping depends on, so that ChartSlotPixels can compare it with an
// earlier one and see whether its pixels still hold.
ChartAxisMap CChartAxis::Map() const
{
    ChartAxisMap map;
    map.min = m_min;
    map.max = m_max;
    map.width = std::abs(m_endPixel - m_startPixel);
    map.startPixel = m_startPixel;
    map.endPixel = m_endPixel;
    map.horizontal = m_horizontal;
    map.reversed = m_reversed;
    map.logarithmic = IsLogarithmic();
    // An empty range would divide by zero; its map keeps the initial invSpan.
    if (!map.logarithmic && m_max != m_min) {
        map.invSpan = 1.0 / (m_max - m_min);
    }
    if (map.logarithmic) {
        map.logMin = std::log10(m_min);
        map.logSpan = std::log10(m_max) - map.logMin;
    }
    return map;
}

// Keeps the pixel of each ring slot for one coordinate; points holds x and y in turn, so
// coordinate is 0 or 1. While the mapping stays the same, only slots whose value changed are
// computed. After a new mapping, slots outside from and to stay NaN until a later call reaches
// them.
void ChartSlotPixels::Update(const ChartAxisMap& axis, const double* points, int coordinate,
                             int from, int to)
{
    const bool fresh = !valid || !(map == axis);
    if (fresh) {
        map = axis;
        valid = true;
        // No slot holds a value that is not a number (AddPoint drops them): each is taken anew.
        values.assign(CChartSerie::kCapacity, std::numeric_limits<double>::quiet_NaN());
        pixels.resize(CChartSerie::kCapacity);
    }
    // The fast loop below relies on invSpan, so logarithmic axes and empty ranges take this one.
    // NaN differs from every number, so it also fills fresh slots.
    if (!fresh || map.logarithmic || map.max == map.min) {
        for (int slot = from; slot < to; ++slot) {
            const auto i = static_cast<std::size_t>(slot);
            const double v = points[2 * i + static_cast<std::size_t>(coordinate)];
            if (v != values[i]) {
                values[i] = v;
                pixels[i] = map.Fast(v);
            }
        }
        return;
    }
    // A new mapping (a scrolled axis) takes every slot: ChartAxisMap::Fast written out, so
    // that only the rare product near a pixel's edge leaves the loop's straight path. Points
    // come in time order, several to a pixel: a product clearly inside the pixel of the one
    // before gives that pixel without taking its floor again.
    constexpr double kLimit = 1.0e6;
    // A product this close to a whole number could fall on either side of it through rounding, so
    // it is left to the full mapping.
    constexpr double kEdge = 1e-6;
    // No product is both above 1 and below 0, so the first point cannot take the shortcut.
    double inside = 1.0;  // the products clearly inside the last pixel taken: none yet
    double below = 0.0;
    int last = 0;
    for (int slot = from; slot < to; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        const double v = points[2 * i + static_cast<std::size_t>(coordinate)];
        values[i] = v;
        // With a range of 0 to 10 over 200 pixels, 2.53 gives 50.6 and opens the span from
        // 50.000001 to 50.999999. The next value 2.54 gives 50.8 and reuses the pixel.
        const double g = (v - map.min) * map.width * map.invSpan;
        if (g > inside && g < below) {
            pixels[i] = last;
            continue;
        }
        // Converting a double that does not fit an int is undefined, so anything out of range is
        // replaced by 0 before the cast.
        const bool inRange = g > -kLimit && g < kLimit;  // false also when not a number
        const double c = inRange ? g : 0.0;
        int whole = static_cast<int>(c);
        // The cast cuts towards zero, so a negative product needs one less to be its floor: -3.4
        // gives -3, then -4, with a fraction of 0.6.
        whole -= static_cast<double>(whole) > c ? 1 : 0;
        const double fraction = c - whole;
        if (inRange && fraction > kEdge && fraction < 1.0 - kEdge) {
            last = map.Place(whole);
            inside = whole + kEdge;
            below = whole + (1.0 - kEdge);
            pixels[i] = last;
        } else {
            // last, inside and below stay as they are and still describe the last pixel taken
            // above.
            pixels[i] = map(v);
        }
    }
}

// Computes the tick from its index, without summing: on a logarithmic axis with first tick 10,
// index 2 is 1000.
int CChartAxis::TickPixel(int i) const
{
    if (IsLogarithmic()) {
        return ValueToPixel(m_firstTick * std::pow(m_tickStep, i));
    }
    return ValueToPixel(m_firstTick + i * m_tickStep);
}

// A linear axis uses the decimals of the latest ComputeTickStep, which must have run. On a
// logarithmic axis each decade has its own: 0.01 gets two, 100 none. The value must be positive
// there.
std::string CChartAxis::TickText(double value) const
{
    int decimals = m_decimals;
    if (IsLogarithmic()) {
        const double l = std::floor(std::log10(value));
        decimals = l < 0 ? static_cast<int>(-l) : 0;
    }
    return FormatC("%.*f", decimals, value);
}

std::vector<double> CChartAxis::TickValues() const
{
    std::vector<double> values;
    if (m_min == m_max) {
        return values;
    }
    const bool log = IsLogarithmic();
    // Three steps of 0.1 add up to slightly more than 0.3, so without the tolerance a maximum of
    // 0.3 would lose its tick. Logarithmic ticks are multiplied and get none, which also switches
    // off the replacement by 0.
    const double tolerance = log ? 0.0 : TickTolerance(m_tickStep);
    for (double v = m_firstTick; v <= m_max + tolerance && values.size() < kMaxTicks;
         v = log ? v * m_tickStep : v + m_tickStep) {
        // A sum that should be 0 must not be written "-0.0".
        values.push_back(std::fabs(v) < tolerance ? 0.0 : v);
    }
    return values;
}

// Only ever shrinks the plot, so the axes may come in any order and the largest need wins on each
// side. For a vertical axis from "0" to "100" without a label, at factor 1, the margin is 18 + 0 +
// 8 + 2 = 28. ComputeTickStep must come first, because the number texts depend on it.
void CChartAxis::ComputeMargins(ChartRect& plot, double dpiFactor, int clientLeft, int clientTop,
                                int clientRight, int clientBottom) const
{
    if (!m_visible) {
        return;
    }
    const std::string maxText = TickText(m_max);
    const std::string minText = TickText(m_min);
    const std::size_t widest = std::max(maxText.size(), minText.size());
    const int tw = Scaled(static_cast<double>(widest) * 6, dpiFactor);
    const int g = Scaled(8, dpiFactor);
    const int lh = Scaled(13, dpiFactor);
    const ChartSize label = m_label->GetSize(dpiFactor);
    if (!m_horizontal) {
        const int margin = tw + label.width + g + 2;
        // Leaves half a text line above the plot for the number at the axis's upper end.
        plot.top = std::max(plot.top, clientTop + 3 + lh / 2);
        if (m_secondary) {
            plot.right = std::min(plot.right, clientRight - margin);
        } else {
            plot.left = std::max(plot.left, clientLeft + margin);
        }
    } else {
        const int margin = g + lh + label.height;
        if (m_secondary) {
            plot.top = std::max(plot.top, clientTop + margin);
        } else {
            plot.bottom = std::min(plot.bottom, clientBottom - margin);
        }
        // Half the widest number may stand out past the right end of the axis.
        plot.right = std::min(plot.right, clientRight - tw / 2 - 3);
    }
}

CChartLegend::CChartLegend(CChartCore* owner) : CChartObject(owner)
{
    m_colour = 0xFFFFFF;
    m_visible = false;
}

// A new serie belongs to axes 0 and 1, so the chart must have made its axes before.
CChartSerie::CChartSerie(CChartCore* owner)
    : CChartObject(owner), m_horizontalAxis(owner->GetAxis(0)), m_verticalAxis(owner->GetAxis(1))
{
}

// Works on copies of both ranges and writes them back only when something has set the rebuild
// flag. Thinning, ring, extremes and ranges follow in that order, so a dropped point leaves no
// trace.
void CChartSerie::AddPoint(double x, double y)
{
    // A point from an instrument that is not a number would spoil every range after it.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    CChartAxis& xAxis = *m_horizontalAxis;
    CChartAxis& yAxis = *m_verticalAxis;
    double xmin = xAxis.m_min;
    double xmax = xAxis.m_max;
    double ymin = yAxis.m_min;
    double ymax = yAxis.m_max;

    // Thinning: a point that would not move the line is dropped; the first two are kept.
    if (std::fabs((xmax - xmin) / 500) > std::fabs(x - m_lastX) &&
        std::fabs((ymax - ymin) / 300) > std::fabs(y - m_lastY) &&
        (m_wrapped || m_writeIndex > 1)) {
        // With ranges of 100 and 30, a point less than 0.2 away in x and less than 0.1 in y is
        // dropped. The distance is taken from the last point kept, so a slow drift is still
        // recorded once it adds up. An empty range drops nothing.
        return;
    }

    m_points[2 * static_cast<std::size_t>(m_writeIndex)] = x;
    m_points[2 * static_cast<std::size_t>(m_writeIndex) + 1] = y;
    // At the end of the ring writing goes on at slot 0 over the oldest points; m_wrapped then says
    // that all slots are filled.
    if (++m_writeIndex == kCapacity) {
        m_writeIndex = 0;
        m_wrapped = true;
    }
    m_lastX = x;
    m_lastY = y;

    if (yAxis.m_automatic) {
        if (y < m_minY) {
            m_minY = y;
        } else if (y > m_maxY) {
            m_maxY = y;
        }
    }
    if (xAxis.m_automatic) {
        if (x < m_minX) {
            m_minX = x;
        } else if (x > m_maxX) {
            m_maxX = x;
        }
    }

    bool& rebuild = m_owner->m_backgroundRebuildNeeded;
    // Scroll axes keep their width and follow the newest value.
    const auto scroll = [&rebuild](double v, double& lo, double& hi) {
        // An axis from 0 to 10 that receives 12 moves to 2 to 12.
        const double width = hi - lo;
        if (v > hi) {
            hi = v;
            lo = v - width;
            rebuild = true;
        } else if (v < lo) {
            lo = v;
            hi = v + width;
            rebuild = true;
        }
    };
    if (xAxis.m_scroll) {
        scroll(x, xmin, xmax);
    }
    if (yAxis.m_scroll) {
        scroll(y, ymin, ymax);
    }

    // Automatic axes start at the first point when their range is empty, then grow.
    const bool first = m_writeIndex == 1 && !m_wrapped;
    const auto grow = [&rebuild, first](double v, double& lo, double& hi) {
        // An empty range at 0 whose first point is 5 becomes 5 to 5; growing it would give 0 to 5
        // and keep a 0 that no point has.
        if (first && lo == hi && lo != v) {
            lo = v;
            hi = v;
            rebuild = true;
        }
        if (v < lo) {
            lo = v;
            rebuild = true;
        }
        if (v > hi) {
            hi = v;
            rebuild = true;
        }
    };
    if (xAxis.m_automatic) {
        grow(x, xmin, xmax);
    }
    if (yAxis.m_automatic) {
        grow(y, ymin, ymax);
    }

    // Each change to the copies sets the flag, so without it they still equal the axes' ranges.
    if (rebuild) {
        if (xmin <= xmax) {
            xAxis.SetMinMax(xmin, xmax);
        }
        if (ymin <= ymax) {
            yAxis.SetMinMax(ymin, ymax);
        }
    }
}

// Widens the automatic axes by the serie's extremes. Several series may share an axis, so a range
// already set is joined, not replaced: 0 to 10 with a serie from 3 to 12 gives 0 to 12. An empty
// serie has no extremes to offer.
void CChartSerie::UpdateAxisRanges()
{
    if (!m_wrapped && m_writeIndex == 0) {
        return;
    }
    const auto update = [](CChartAxis& axis, double lo, double hi) {
        if (!axis.m_automatic) {
            return;
        }
        if (axis.m_rangeSet) {
            lo = std::min(lo, axis.m_min);
            hi = std::max(hi, axis.m_max);
        }
        if (lo <= hi) {
            axis.SetMinMax(lo, hi);
        }
    };
    update(*m_verticalAxis, m_minY, m_maxY);
    update(*m_horizontalAxis, m_minX, m_maxX);
}

std::pair<int, int> CChartSerie::PointToPixel(double x, double y) const
{
    return {m_horizontalAxis->ValueToPixel(x), m_verticalAxis->ValueToPixel(y)};
}

// Empties the ring down to its newest point, which becomes the first so that the line continues
// from it. The extremes gathered so far are kept and still count in UpdateAxisRanges.
void CChartSerie::RestartFromLastPoint()
{
    m_owner->m_backgroundRebuildNeeded = true;
    // An empty serie has no newest point; slot kCapacity - 1 would be a stale one.
    if (!m_wrapped && m_writeIndex == 0) {
        return;
    }
    // kCapacity is added so that the index stays positive: write index 0 of a wrapped ring gives
    // the last slot.
    const std::size_t newest = static_cast<std::size_t>((m_writeIndex + kCapacity - 1) % kCapacity);
    m_points[0] = m_points[2 * newest];
    m_points[1] = m_points[2 * newest + 1];
    m_writeIndex = 1;
    m_wrapped = false;
    m_lastDrawn = 0;
}

// The order is fixed: primary horizontal, primary vertical, then the two secondary ones. A serie
// picks its axes by index. The secondary axes start hidden and so take no margin.
CChartCore::CChartCore()
{
    m_axes.push_back(std::make_unique<CChartAxis>(this, true));
    m_axes.push_back(std::make_unique<CChartAxis>(this, false));
    for (const bool horizontal : {true, false}) {
        auto axis = std::make_unique<CChartAxis>(this, horizontal);
        axis->m_secondary = true;
        axis->m_visible = false;
        m_axes.push_back(std::move(axis));
    }
    m_legend = std::make_unique<CChartLegend>(this);
    m_title = std::make_unique<CChartTitle>(this);
}

// The chart keeps ownership; the caller gets a plain pointer and must not delete it.
CChartLineSerie* CChartCore::CreateLineSerie()
{
    auto serie = std::make_unique<CChartLineSerie>(this);
    serie->m_rect = m_plotRect;
    CChartLineSerie* raw = serie.get();
    m_series.push_back(std::move(serie));
    m_backgroundRebuildNeeded = false;
    return raw;
}

// Cuts title and legend off the client area, then fits the plot between the axes. The steps build
// on each other: ranges decide the tick texts, texts the margins, margins the axis ends, and the
// ends the final tick steps.
ChartLayout CChartCore::LayoutBackground(int clientWidth, int clientHeight, double dpiFactor,
                                         const std::vector<int>& titleLineHeights)
{
    ChartLayout layout;
    layout.client = {0, 0, clientWidth, clientHeight};
    ChartRect rect = layout.client;
    const int inset = Scaled(8, dpiFactor);
    rect.left += inset;
    rect.top += inset;
    rect.right -= inset;
    rect.bottom -= inset;

    if (m_title->m_visible && !titleLineHeights.empty()) {
        // Two title lines of 16 give 4 + 18 + 18 = 40 pixels, and the plot area starts another 4
        // below them.
        int height = 4;
        for (const int h : titleLineHeights) {
            height += h + 2;
        }
        layout.title = {rect.left, rect.top, rect.right, rect.top + height};
        m_title->m_rect = layout.title;
        rect.top += height + 4;
    } else {
        rect.top += 4;
    }

    // The legend column is kept free whether the legend shows or not.
    if (rect.Width() - 6 > 28 && rect.Height() > 36) {
        // The column takes 34 pixels for a box 28 wide and 36 high: a right edge of 300 moves to
        // 266 and the box spans 267 to 295.
        const int h = rect.Height();
        rect.right -= 34;
        layout.legend = {rect.right + 1, h / 2 - 18, rect.right + 29, h / 2 + 18};
        layout.legendPlaced = true;
        m_legend->m_rect = layout.legend;
    }

    for (const auto& serie : m_series) {
        serie->UpdateAxisRanges();
    }

    ChartRect plot = rect;
    // This pass still uses the axis ends of the previous layout. All margins must be gathered
    // before any axis is placed, since the margin of one axis moves the ends of another.
    for (const auto& axis : m_axes) {
        axis->ComputeTickStep(dpiFactor);
        axis->ComputeMargins(plot, dpiFactor, rect.left, rect.top, rect.right, rect.bottom);
    }

    for (const auto& axis : m_axes) {
        if (axis->m_horizontal) {
            axis->m_startPixel = plot.left;
            axis->m_endPixel = plot.right;
            axis->m_rect = axis->m_secondary
                               ? ChartRect{plot.left, rect.top, plot.right, plot.top}
                               : ChartRect{plot.left, plot.bottom, plot.right, rect.bottom};
        } else {
            // Pixels count downwards, so a vertical axis starts at the plot's bottom edge.
            axis->m_startPixel = plot.bottom;
            axis->m_endPixel = plot.top;
            axis->m_rect = axis->m_secondary
                               ? ChartRect{plot.right, plot.top, rect.right, plot.bottom}
                               : ChartRect{rect.left, plot.top, plot.left, plot.bottom};
        }
        // Drawing steps from the placed pixels.
        axis->ComputeTickStep(dpiFactor);
    }

    // Kept for CreateLineSerie, which gives it to series made after this layout.
    m_plotRect = plot;
    for (const auto& serie : m_series) {
        serie->m_rect = plot;
    }
    layout.plot = plot;
    m_backgroundRebuildNeeded = false;
    return layout;
}

}  // namespace qm
