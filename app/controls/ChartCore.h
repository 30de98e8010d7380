// The live chart without its window: axes with their grids and labels, the title, the legend
// and the line series with their point rings, plus the layout and tick arithmetic. Everything
// here is plain data and maths; the drawing is in ChartCtrl.cpp (each Draw takes the QPainter
// the control paints with), the window is CChartCtrl.
//
// Pixel values are window pixels of the control's client area. A dpi factor is the screen's
// logical dots per inch / 96. All calls run on the GUI thread (the document hands the worker's
// points over), so nothing here carries a lock.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/ViewLayout.h"
#include "display/OverlaySettings.h"  // COLORREF, RGB

class QPainter;

namespace qm {

class CChartCore;
class CChartAxis;

// Window pixels, right and bottom exclusive.
using ChartRect = UiRect;

struct ChartSize {
    int width = 0;
    int height = 0;
    bool operator==(const ChartSize&) const = default;
};

// Base of every chart element.
class CChartObject {
public:
    explicit CChartObject(CChartCore* owner) : m_owner(owner) {}
    virtual ~CChartObject() = default;
    CChartObject(const CChartObject&) = delete;
    CChartObject& operator=(const CChartObject&) = delete;

    virtual void Draw(QPainter& dc) = 0;

    ChartRect m_rect;
    COLORREF m_colour = 0;
    CChartCore* m_owner;
    bool m_visible = true;
};

// The dashed lines through the plot at an axis's ticks.
class CChartGrid : public CChartObject {
public:
    CChartGrid(CChartCore* owner, CChartAxis* axis, bool horizontal);
    void Draw(QPainter& dc) override;

    CChartAxis* m_axis;
    int m_tickCount = 0;
    bool m_horizontal;
};

// An axis title; its text is code page 1252 bytes (the units carry 0xB0 for the degree sign).
class CChartAxisLabel : public CChartObject {
public:
    CChartAxisLabel(CChartCore* owner, bool horizontal);
    void Draw(QPainter& dc) override;

    void SetText(std::string text) { m_text = std::move(text); }
    void SetFont(std::string name)
    {
        m_fontName = std::move(name);
        m_fontSize = 100;
    }
    // (0, 0) when hidden or empty; turned for a vertical axis.
    ChartSize GetSize(double dpiFactor) const;
    void SetPosition(int x, int y, double dpiFactor);

    bool m_horizontal;
    int m_fontSize = 80;  // tenths of a point
    std::string m_fontName = "Segoe UI";
    std::string m_text;
};

// An axis's value-to-pixel rule with its constants taken once, for mapping many points.
struct ChartAxisMap {
    double min = 0.0;
    double max = 0.0;
    double logMin = 0.0;  // log10 of min and of the span, when logarithmic
    double logSpan = 0.0;
    double width = 0.0;
    int startPixel = 0;
    int endPixel = 0;
    bool horizontal = true;
    bool reversed = false;
    bool logarithmic = false;

    double invSpan = 0.0;  // 1 / (max - min), when linear and not empty
    bool operator==(const ChartAxisMap&) const = default;

    int operator()(double value) const { return Place(Offset(value)); }

    // The same pixel with a multiplication in place of the division where the product lies
    // clearly inside a pixel (it differs from the quotient by a few units in the last place);
    // else by the division. A scrolling chart maps every point at each paint.
    int Fast(double value) const
    {
        if (!logarithmic && max != min) {
            const double g = (value - min) * width * invSpan;
            if (g > -kPixelLimit && g < kPixelLimit) {
                int whole = static_cast<int>(g);
                whole -= static_cast<double>(whole) > g ? 1 : 0;
                const double fraction = g - whole;
                if (fraction > 1e-6 && fraction < 1.0 - 1e-6) {
                    return Place(whole);
                }
            }
        }
        return (*this)(value);
    }

    // The pixel of an offset from the start along the axis.
    int Place(int offset) const
    {
        if (horizontal) {
            return reversed ? endPixel - offset : startPixel + offset;
        }
        return reversed ? endPixel + offset : startPixel - offset;
    }

private:
    // A pixel far outside any window still converts to int; the painter clips the line.
    static constexpr double kPixelLimit = 1.0e6;

    int Offset(double value) const
    {
        double f = 0.0;
        if (logarithmic) {
            f = logSpan == 0.0 ? 0.0 : (std::log10(value) - logMin) * width / logSpan;
        } else {
            // An empty range maps every value to the start.
            f = max == min ? 0.0 : (value - min) * width / (max - min);
        }
        // The floor of the clamped value, which is the clamped floor (the limits are whole),
        // without a library call.
        int offset = 0;
        if (!std::isnan(f)) {
            const double c = std::clamp(f, -kPixelLimit, kPixelLimit);
            offset = static_cast<int>(c);
            offset -= static_cast<double>(offset) > c ? 1 : 0;
        }
        return offset;
    }
};

class CChartAxis : public CChartObject {
public:
    CChartAxis(CChartCore* owner, bool horizontal);
    void Draw(QPainter& dc) override;

    // Callers set the range only when min <= max.
    void SetMinMax(double min, double max);
    void ComputeTickStep(double dpiFactor);
    int ValueToPixel(double value) const { return Map()(value); }
    ChartAxisMap Map() const;
    int TickPixel(int i) const;
    // Narrows plot so that this axis's texts fit between it and the client bounds.
    void ComputeMargins(ChartRect& plot, double dpiFactor, int clientLeft, int clientTop,
                        int clientRight, int clientBottom) const;

    // A logarithmic axis needs a positive range; otherwise it is laid out as a linear one.
    bool IsLogarithmic() const;
    // "%.*f" of a tick value with the axis's decimals (per value on a logarithmic axis).
    std::string TickText(double value) const;
    // The values whose ticks Draw puts on the axis, from the first tick up to max; empty when
    // min equals max (one middle tick is drawn then).
    std::vector<double> TickValues() const;

    bool m_horizontal;
    bool m_reversed = false;
    bool m_automatic = false;
    bool m_logarithmic = false;
    bool m_scroll = false;
    bool m_secondary = false;  // false: bottom or left; true: top or right
    double m_max = 10.0;
    double m_min = 0.0;
    double m_tickStep = 1.0;
    double m_firstTick = 0.0;
    int m_decimals = 0;
    int m_startPixel = 0;
    int m_endPixel = 0;
    int m_fontSize = 80;
    std::string m_fontName = "Segoe UI";
    std::unique_ptr<CChartGrid> m_grid;
    std::unique_ptr<CChartAxisLabel> m_label;
    bool m_rangeSet = false;
    double m_dpiFactor = 1.0;  // of the last ComputeTickStep, for drawing
};

class CChartTitle : public CChartObject {
public:
    explicit CChartTitle(CChartCore* owner) : CChartObject(owner) {}
    void Draw(QPainter& dc) override;

    void AddString(std::string line) { m_lines.push_back(std::move(line)); }

    std::vector<std::string> m_lines;
    std::string m_fontName = "Segoe UI";
    int m_fontSize = 80;
};

class CChartLegend : public CChartObject {
public:
    explicit CChartLegend(CChartCore* owner);
    void Draw(QPainter& dc) override;

    std::string m_fontName = "Segoe UI";
    int m_fontSize = 80;
};

// One coordinate's pixels of a serie's ring slots as last drawn, kept while the axis maps as it
// did then: a scrolling time axis leaves the value axis alone, a fixed chart both.
struct ChartSlotPixels {
    ChartAxisMap map;
    bool valid = false;
    std::vector<double> values;  // of each slot when its pixel was taken
    std::vector<int> pixels;

    // Brings slots from to to - 1 up to date; coordinate 0 is x, 1 is y of the ring's points.
    void Update(const ChartAxisMap& axis, const double* points, int coordinate, int from, int to);
};

// A ring of the last kCapacity points of one curve.
class CChartSerie : public CChartObject {
public:
    static constexpr int kCapacity = 3600;

    explicit CChartSerie(CChartCore* owner);

    // Draw is the incremental drawing of the points added since the last one.
    void Draw(QPainter& dc) override { DrawNewPoints(dc); }
    virtual void DrawNewPoints(QPainter& dc) = 0;
    virtual ChartSize GetLegendSymbolSize() const = 0;
    virtual int DrawLegend(QPainter& dc, int x, int y, int symbolWidth) = 0;
    virtual void DrawAll(QPainter& dc) = 0;

    void AddPoint(double x, double y);
    void UpdateAxisRanges();
    std::pair<int, int> PointToPixel(double x, double y) const;
    void RestartFromLastPoint();

    // Points held, and the ring slot of the i-th oldest of them.
    int PointCount() const { return m_wrapped ? kCapacity : m_writeIndex; }
    int OldestSlot() const { return m_wrapped ? m_writeIndex : 0; }

    std::array<double, 2 * kCapacity> m_points{};  // x, y of slot i at 2i, 2i + 1
    int m_writeIndex = 0;
    bool m_wrapped = false;
    double m_lastX = 0.0;  // the last kept point
    double m_lastY = 0.0;
    int m_lastDrawn = 0;
    CChartAxis* m_horizontalAxis;
    CChartAxis* m_verticalAxis;
    std::string m_name;
    double m_minX = 0.0;  // extent of the data seen
    double m_maxX = 0.0;
    double m_minY = 0.0;
    double m_maxY = 0.0;
    // The drawing's pixels of the slots (changed by drawing a serie that is otherwise const).
    mutable ChartSlotPixels m_pixelsX;
    mutable ChartSlotPixels m_pixelsY;
};

class CChartLineSerie : public CChartSerie {
public:
    explicit CChartLineSerie(CChartCore* owner) : CChartSerie(owner) {}

    void DrawNewPoints(QPainter& dc) override;
    ChartSize GetLegendSymbolSize() const override { return {9, m_penWidth}; }
    int DrawLegend(QPainter& dc, int x, int y, int symbolWidth) override;
    void DrawAll(QPainter& dc) override;

    int m_penWidth = 1;
    int m_penStyle = 0;  // 0 solid
};

// Where RefreshBackground puts things, for a client area of the given size.
struct ChartLayout {
    ChartRect client;
    ChartRect title;  // empty when the title is hidden or has no lines
    ChartRect legend;
    bool legendPlaced = false;
    ChartRect plot;
};

// The chart's elements and marks; CChartCtrl adds the window and the bitmaps.
class CChartCore {
public:
    CChartCore();
    virtual ~CChartCore() = default;
    CChartCore(const CChartCore&) = delete;
    CChartCore& operator=(const CChartCore&) = delete;

    CChartAxis* GetAxis(int i) { return m_axes.at(static_cast<std::size_t>(i)).get(); }
    CChartLineSerie* CreateLineSerie();

    // Steps of the background refresh that need no drawing: the space of the title (line
    // heights as measured in the title font) and of the legend, the series' ranges, tick steps,
    // margins and the axes' places. Clears the rebuild mark.
    ChartLayout LayoutBackground(int clientWidth, int clientHeight, double dpiFactor,
                                 const std::vector<int>& titleLineHeights);

    COLORREF m_backgroundColour = 0xF0F0F0;  // button face; the chart view sets 0xFAFAFA
    ChartRect m_plotRect;
    std::vector<std::unique_ptr<CChartSerie>> m_series;
    std::vector<std::unique_ptr<CChartAxis>> m_axes;  // 0 bottom, 1 left, 2 top, 3 right
    std::unique_ptr<CChartLegend> m_legend;
    std::unique_ptr<CChartTitle> m_title;
    bool m_backgroundBuilt = false;
    bool m_backgroundRebuildNeeded = false;
};

}  // namespace qm
