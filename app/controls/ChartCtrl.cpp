#include "app/controls/ChartCtrl.h"
#include "display/OverlayDrawing.h"

#include "app/controls/ChartRaster.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace qm {

namespace {

constexpr COLORREF kAxisColour = 0xE0E0E0;

QFont ChartFont(const std::string& name, int tenthsOfPoint)
{
    QFont font(QString::fromStdString(name));
    font.setPointSizeF(tenthsOfPoint / 10.0);
    return font;
}

QPen LinePen(COLORREF colour, int width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(ToQColor(colour));
    pen.setWidth(std::max(1, width));
    pen.setStyle(style);
    return pen;
}

Qt::PenStyle PenStyleOf(int style)
{
    switch (style) {
        case 1:
            return Qt::DashLine;
        case 2:
            return Qt::DotLine;
        case 3:
            return Qt::DashDotLine;
        case 4:
            return Qt::DashDotDotLine;
        case 5:
            return Qt::NoPen;
        default:
            return Qt::SolidLine;
    }
}

QRect ToQRect(const ChartRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Text whose top left is at (x, y); with a background colour the text's box is filled first.
void TextOut(QPainter& dc, int x, int y, const QString& text, const QColor* background = nullptr)
{
    const QFontMetrics metrics(dc.font());
    const QRect box(x, y, metrics.horizontalAdvance(text), metrics.height());
    if (background != nullptr) {
        dc.fillRect(box, *background);
    }
    dc.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// TextOut with a background, the box drawn once per text and kept: a scrolling axis draws the
// same few tick texts at new places at nearly every point. The box is filled and written as
// TextOut does, on a pixmap of its own, and copied. GUI thread only (the charts paint there).
void KeptTextOut(QPainter& dc, int x, int y, const QString& text, const QColor& background)
{
    static QHash<QString, QPixmap> boxes;
    static QFont font;
    static QRgb pen = 0;
    static QRgb fill = 0;
    const QRgb penNow = dc.pen().color().rgba();
    if (dc.font() != font || penNow != pen || background.rgba() != fill || boxes.size() > 512) {
        boxes.clear();
        font = dc.font();
        pen = penNow;
        fill = background.rgba();
    }
    auto kept = boxes.constFind(text);
    if (kept == boxes.constEnd()) {
        const QFontMetrics metrics(dc.font());
        const QSize size(metrics.horizontalAdvance(text), metrics.height());
        if (size.isEmpty()) {
            TextOut(dc, x, y, text, &background);
            return;
        }
        QPixmap box(size);
        QPainter painter(&box);
        painter.setFont(dc.font());
        painter.setPen(dc.pen());
        TextOut(painter, 0, 0, text, &background);
        painter.end();
        kept = boxes.insert(text, box);
    }
    dc.drawPixmap(x, y, *kept);
}

}  // namespace

QString ChartText(const std::string& bytes)
{
    // The code points of 0x80-0x9F; the rest of the code page is Latin-1. Unassigned bytes
    // keep their C1 value.
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kHigh[b - 0x80]) : QChar(b));
    }
    return text;
}

namespace {

// One grid line of the given length: 3-pixel dashes in the grid colour with 3-pixel gaps that
// let the background through, the first dash at the start. Drawn as an image, a line is one
// call instead of one per dash, with the same pixels. GUI thread only (the charts paint there).
const QImage& DashedLine(int length, bool vertical)
{
    static QImage lines[2];
    QImage& line = lines[vertical ? 1 : 0];
    const QSize size = vertical ? QSize(1, length) : QSize(length, 1);
    if (line.size() != size) {
        line = QImage(size, QImage::Format_ARGB32_Premultiplied);
        line.fill(Qt::transparent);
        const QRgb colour = ToQColor(kAxisColour).rgba();
        auto* pixels = reinterpret_cast<QRgb*>(line.bits());
        const auto step = vertical ? static_cast<qsizetype>(line.bytesPerLine() / 4) : 1;
        for (int k = 0; k < length; ++k) {
            if (k % 6 < 3) {
                pixels[k * step] = colour;
            }
        }
    }
    return line;
}

}  // namespace

void CChartGrid::Draw(QPainter& dc)
{
    const ChartRect& r = m_rect;
    const int length = m_horizontal ? r.bottom - r.top : r.right - r.left;
    if (length <= 0) {
        return;
    }
    const QImage& line = DashedLine(length, m_horizontal);
    dc.save();
    dc.setClipRect(ToQRect(r));
    for (int i = 0; i <= m_tickCount; ++i) {
        const int pixel = m_axis->TickPixel(i);
        if (m_horizontal) {
            dc.drawImage(pixel, r.top, line);
        } else {
            dc.drawImage(r.left, pixel, line);
        }
    }
    dc.restore();
}

void CChartAxisLabel::Draw(QPainter& dc)
{
    if (!m_visible || m_text.empty()) {
        return;
    }
    dc.save();
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    dc.setPen(Qt::black);
    const QRect box = ToQRect(m_rect);
    dc.setClipRect(box);
    const QString text = ChartText(m_text);
    if (m_horizontal) {
        dc.drawText(box.adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    } else {
        // Turned to read upwards, centred along the axis.
        dc.translate(box.left(), box.bottom() + 1);
        dc.rotate(-90.0);
        dc.drawText(QRect(0, 2, box.height(), box.width()), Qt::AlignHCenter | Qt::AlignTop, text);
    }
    dc.restore();
}

void CChartAxis::Draw(QPainter& dc)
{
    if (!m_visible) {
        return;
    }
    const double dpi = m_dpiFactor;
    dc.save();
    const ChartSize labelSize = m_label->GetSize(dpi);
    const int middle = (m_startPixel + m_endPixel) / 2;
    if (m_horizontal) {
        m_label->SetPosition(middle - labelSize.width / 2,
                             m_secondary ? m_rect.top : m_rect.bottom - labelSize.height, dpi);
    } else {
        m_label->SetPosition(m_secondary ? m_rect.right - labelSize.width : m_rect.left,
                             middle - labelSize.height / 2, dpi);
    }
    m_label->Draw(dc);

    ComputeTickStep(dpi);
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    const QColor background = ToQColor(m_owner->m_backgroundColour);
    const QPen axisPen = LinePen(kAxisColour, 1);
    const auto* chart = dynamic_cast<const CChartCtrl*>(m_owner);
    const bool keepTexts = chart != nullptr && chart->GetDrawing() == CChartCtrl::Drawing::Fast;
    const auto text = [&](int x, int y, const QString& t) {
        if (keepTexts) {
            KeptTextOut(dc, x, y, t, background);
        } else {
            TextOut(dc, x, y, t, &background);
        }
    };
    const auto tick = [&](int pixel, double value) {
        const QString label = QString::fromStdString(TickText(value));
        dc.setPen(axisPen);
        if (m_horizontal) {
            const int y = m_secondary ? m_rect.bottom - 1 : m_rect.top + 1;
            dc.drawLine(pixel, y, pixel, m_secondary ? y - 3 : y + 3);
            dc.setPen(Qt::black);
            text(pixel - 3 * static_cast<int>(label.size()),
                 m_secondary ? m_rect.bottom - 18 : m_rect.top + 5, label);
        } else {
            const int x = m_secondary ? m_rect.left + 1 : m_rect.right - 1;
            dc.drawLine(x, pixel, m_secondary ? x + 3 : x - 3, pixel);
            dc.setPen(Qt::black);
            text(m_secondary ? m_rect.left + 6 : m_rect.left + labelSize.width + 4, pixel - 6,
                 label);
        }
    };

    dc.setPen(axisPen);
    if (m_horizontal) {
        const int y = m_secondary ? m_rect.bottom - 1 : m_rect.top + 1;
        dc.drawLine(m_startPixel, y, m_endPixel, y);
    } else {
        const int x = m_secondary ? m_rect.left + 1 : m_rect.right - 1;
        dc.drawLine(x, m_startPixel, x, m_endPixel);
    }
    int drawn = 0;
    if (m_min == m_max) {
        tick(middle, m_min);
        drawn = 1;
    } else {
        for (const double value : TickValues()) {
            tick(ValueToPixel(value), value);
            ++drawn;
        }
    }
    dc.restore();

    m_grid->m_rect = m_owner->m_plotRect;
    m_grid->m_tickCount = drawn;
    m_grid->Draw(dc);
    if (IsLogarithmic()) {
        m_tickStep = 10.0;
    }
}

void CChartTitle::Draw(QPainter& dc)
{
    if (!m_visible || m_lines.empty()) {
        return;
    }
    dc.save();
    const QFont font = ChartFont(m_fontName, m_fontSize);
    dc.setFont(font);
    dc.setPen(ToQColor(m_colour));
    const QFontMetrics metrics(font);
    // The first line's baseline sits 16 pixels below the top.
    int baseline = m_rect.top + 16;
    for (const std::string& line : m_lines) {
        const QString text = ChartText(line);
        const int x = m_rect.left + (m_rect.Width() - metrics.horizontalAdvance(text)) / 2;
        dc.drawText(QPoint(x, baseline), text);
        baseline += metrics.height() + 2;
    }
    dc.restore();
}

void CChartLegend::Draw(QPainter& dc)
{
    const auto& series = m_owner->m_series;
    const bool named = std::any_of(series.begin(), series.end(),
                                   [](const auto& serie) { return !serie->m_name.empty(); });
    if (!m_visible || !named) {
        return;
    }
    dc.save();
    const QRect box = ToQRect(m_rect);
    dc.fillRect(box, ToQColor(m_colour));
    dc.setPen(LinePen(0, 1));
    dc.setBrush(Qt::NoBrush);
    dc.drawRect(box.adjusted(0, 0, -1, -1));
    dc.setFont(ChartFont(m_fontName, m_fontSize));
    int widest = 0;
    for (const auto& serie : series) {
        widest = std::max(widest, serie->GetLegendSymbolSize().width);
    }
    int y = m_rect.top + 4;
    for (const auto& serie : series) {
        y += serie->DrawLegend(dc, m_rect.left, y, widest) + 2;
    }
    dc.restore();
}

namespace {

QPen SeriePen(const CChartLineSerie& serie)
{
    return LinePen(serie.m_colour, serie.m_penWidth, PenStyleOf(serie.m_penStyle));
}

QPoint SlotPixel(const CChartSerie& serie, int slot)
{
    const auto i = static_cast<std::size_t>(slot);
    const auto [px, py] = serie.PointToPixel(serie.m_points[2 * i], serie.m_points[2 * i + 1]);
    return {px, py};
}

}  // namespace

int CChartLineSerie::DrawLegend(QPainter& dc, int x, int y, int symbolWidth)
{
    if (m_name.empty()) {
        return 0;
    }
    dc.save();
    dc.setClipRect(ToQRect(m_owner->m_legend->m_rect));
    dc.setPen(Qt::black);
    TextOut(dc, x + symbolWidth + 6, y, ChartText(m_name));
    dc.setPen(SeriePen(*this));
    dc.drawLine(x + 3, y + 6, x + symbolWidth, y + 6);
    dc.restore();
    return 13;
}

namespace {

// Whether the serie's points may be thinned to what shows of each pixel column: a solid line
// one pixel wide covers, in a column, every pixel between the highest and lowest point there,
// whatever the order; a dashed or wider line would change with the path drawn.
bool ThinsColumns(const CChartLineSerie& serie)
{
    const auto* chart = dynamic_cast<const CChartCtrl*>(serie.m_owner);
    return chart != nullptr && chart->GetDrawing() == CChartCtrl::Drawing::Fast &&
           PenStyleOf(serie.m_penStyle) == Qt::SolidLine && serie.m_penWidth <= 1;
}

// The serie's polyline, oldest point first. Thinned: of each run of points in one pixel
// column the first, the highest and lowest (in the order they came) and the last are kept,
// so the segments into and out of the column stay as they are.
void SerieLine(const CChartLineSerie& serie, bool thin, std::vector<QPoint>& line)
{
    const int count = serie.PointCount();
    const int oldest = serie.OldestSlot();
    line.clear();
    line.reserve(static_cast<std::size_t>(count));
    if (!thin) {
        for (int i = 0; i < count; ++i) {
            line.push_back(SlotPixel(serie, (oldest + i) % CChartSerie::kCapacity));
        }
        return;
    }
    // The pixels first, each kept while its value and axis stay as they are, then the folding.
    // GUI thread only (the charts paint there).
    static std::vector<QPoint> pixels;
    pixels.resize(static_cast<std::size_t>(count));
    const ChartAxisMap mapX = serie.m_horizontalAxis->Map();
    const ChartAxisMap mapY = serie.m_verticalAxis->Map();
    const auto map = [&](int from, int to, QPoint* out) {
        serie.m_pixelsX.Update(mapX, serie.m_points.data(), 0, from, to);
        serie.m_pixelsY.Update(mapY, serie.m_points.data(), 1, from, to);
        const int* xs = serie.m_pixelsX.pixels.data();
        const int* ys = serie.m_pixelsY.pixels.data();
        for (int slot = from; slot < to; ++slot) {
            *out++ = QPoint(xs[slot], ys[slot]);
        }
    };
    const int tail = std::min(count, CChartSerie::kCapacity - oldest);
    map(oldest, oldest + tail, pixels.data());
    map(0, count - tail, pixels.data() + tail);
    QPoint first;
    QPoint last;
    QPoint low;  // smallest y of the run
    QPoint high;
    int lowAt = 0;
    int highAt = 0;
    const auto keep = [&line](const QPoint& p) {
        if (line.empty() || line.back() != p) {
            line.push_back(p);
        }
    };
    const auto flush = [&] {
        if (lowAt < highAt) {
            keep(low);
            keep(high);
        } else {
            keep(high);
            keep(low);
        }
        keep(last);
    };
    for (int i = 0; i < count; ++i) {
        const QPoint p = pixels[static_cast<std::size_t>(i)];
        if (i > 0 && p.x() == first.x()) {
            if (p.y() < low.y()) {
                low = p;
                lowAt = i;
            }
            if (p.y() > high.y()) {
                high = p;
                highAt = i;
            }
            last = p;
            continue;
        }
        if (i > 0) {
            flush();
        }
        first = last = low = high = p;
        lowAt = highAt = i;
        line.push_back(p);
    }
    if (count > 0) {
        flush();
    }
}

}  // namespace

namespace {

void DrawLine(CChartLineSerie& serie, QPainter& dc, const std::vector<QPoint>& line)
{
    dc.save();
    dc.setClipRect(ToQRect(serie.m_rect));
    dc.setPen(SeriePen(serie));
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.drawPolyline(line.data(), static_cast<int>(line.size()));
    dc.restore();
}

}  // namespace

void CChartLineSerie::DrawAll(QPainter& dc)
{
    if (PointCount() < 2) {
        return;
    }
    std::vector<QPoint> line;
    SerieLine(*this, ThinsColumns(*this), line);
    DrawLine(*this, dc, line);
}

namespace {

// The serie's segments from slot from to slot to, one line each, as new points are drawn.
void DrawSegments(CChartLineSerie& serie, QPainter& dc, int& from, int to)
{
    dc.save();
    dc.setClipRect(ToQRect(serie.m_rect));
    dc.setPen(SeriePen(serie));
    dc.setBackgroundMode(Qt::TransparentMode);
    QPoint start = SlotPixel(serie, from);
    for (int guard = 0; from != to && guard < CChartSerie::kCapacity; ++guard) {
        const int next = (from + 1) % CChartSerie::kCapacity;
        const QPoint end = SlotPixel(serie, next);
        dc.drawLine(start, end);
        start = end;
        from = next;
    }
    dc.restore();
}

int NewestSlot(const CChartSerie& serie)
{
    return (serie.m_writeIndex + CChartSerie::kCapacity - 1) % CChartSerie::kCapacity;
}

}  // namespace

void CChartLineSerie::DrawNewPoints(QPainter& dc)
{
    if (PointCount() == 0) {
        return;
    }
    DrawSegments(*this, dc, m_lastDrawn, NewestSlot(*this));
}

CChartCtrl::CChartCtrl(QWidget* parent) : QWidget(parent)
{
    RegisterWndClass();
    setAttribute(Qt::WA_OpaquePaintEvent);  // the background pixmap covers the client area
}

double CChartCtrl::DpiFactor() const
{
    return m_dpiFactorOverride > 0.0 ? m_dpiFactorOverride : logicalDpiX() / 96.0;
}

std::vector<uint64_t> CChartCtrl::BackgroundInputs(const QSize& client, double dpi)
{
    std::vector<uint64_t> in;
    const auto add = [&in](auto v) {
        if constexpr (std::is_floating_point_v<decltype(v)>) {
            in.push_back(std::bit_cast<uint64_t>(static_cast<double>(v)));
        } else {
            in.push_back(static_cast<uint64_t>(v));
        }
    };
    const auto addRect = [&](const ChartRect& r) {
        add(r.left);
        add(r.top);
        add(r.right);
        add(r.bottom);
    };
    const auto addText = [&](const std::string& text) {
        add(text.size());
        for (const char c : text) {
            add(static_cast<unsigned char>(c));
        }
    };
    add(client.width());
    add(client.height());
    add(dpi);
    add(m_backgroundColour);
    addRect(m_plotRect);

    add(m_layout.title.Height() > 0);
    add(m_title->m_visible);
    addRect(m_title->m_rect);
    add(m_title->m_colour);
    addText(m_title->m_fontName);
    add(m_title->m_fontSize);
    add(m_title->m_lines.size());
    for (const std::string& line : m_title->m_lines) {
        addText(line);
    }

    add(m_layout.legendPlaced);
    add(m_legend->m_visible);
    addRect(m_legend->m_rect);
    add(m_legend->m_colour);
    addText(m_legend->m_fontName);
    add(m_legend->m_fontSize);
    add(m_series.size());
    for (const auto& serie : m_series) {
        addText(serie->m_name);
        add(serie->m_colour);
        add(serie->GetLegendSymbolSize().width);
        add(serie->GetLegendSymbolSize().height);
        const auto* line = dynamic_cast<const CChartLineSerie*>(serie.get());
        add(line != nullptr ? line->m_penWidth : -1);
        add(line != nullptr ? line->m_penStyle : -1);
    }

    // Each visible axis as CChartAxis::Draw lays it out: the label's place, the tick step, the
    // ticks' values and pixels and the grid's lines.
    for (const auto& axis : m_axes) {
        add(axis->m_visible);
        if (!axis->m_visible) {
            continue;
        }
        CChartAxisLabel& label = *axis->m_label;
        const ChartSize labelSize = label.GetSize(dpi);
        const int middle = (axis->m_startPixel + axis->m_endPixel) / 2;
        if (axis->m_horizontal) {
            label.SetPosition(
                middle - labelSize.width / 2,
                axis->m_secondary ? axis->m_rect.top : axis->m_rect.bottom - labelSize.height, dpi);
        } else {
            label.SetPosition(
                axis->m_secondary ? axis->m_rect.right - labelSize.width : axis->m_rect.left,
                middle - labelSize.height / 2, dpi);
        }
        add(label.m_visible);
        add(label.m_horizontal);
        addRect(label.m_rect);
        addText(label.m_text);
        addText(label.m_fontName);
        add(label.m_fontSize);

        axis->ComputeTickStep(dpi);
        add(axis->m_horizontal);
        add(axis->m_secondary);
        add(axis->m_reversed);
        addRect(axis->m_rect);
        add(axis->m_startPixel);
        add(axis->m_endPixel);
        addText(axis->m_fontName);
        add(axis->m_fontSize);
        const bool log = axis->IsLogarithmic();
        add(log);
        add(axis->m_decimals);
        int drawn = 0;
        if (axis->m_min == axis->m_max) {
            add(axis->m_min);
            add(middle);
            drawn = 1;
        } else {
            for (const double value : axis->TickValues()) {
                add(value);
                add(axis->ValueToPixel(value));
                ++drawn;
            }
        }
        add(drawn);
        axis->m_grid->m_rect = m_plotRect;
        axis->m_grid->m_tickCount = drawn;
        for (int i = 0; i <= drawn; ++i) {
            add(axis->TickPixel(i));
        }
        if (log) {
            axis->m_tickStep = 10.0;
        }
    }
    return in;
}

void CChartCtrl::RefreshBackground(bool resized)
{
    const QSize client(std::max(1, width()), std::max(1, height()));
    bool fresh = false;
    if (resized || m_background.isNull() || m_background.size() != client) {
        m_background = QPixmap(client);
        fresh = true;
    }
    const double dpi = DpiFactor();

    std::vector<int> titleHeights;
    const QFontMetrics titleMetrics(ChartFont(m_title->m_fontName, m_title->m_fontSize));
    titleHeights.assign(m_title->m_lines.size(), titleMetrics.height());
    m_layout = LayoutBackground(client.width(), client.height(), dpi, titleHeights);

    // A scrolling axis changes its range at every point but its ticks and texts seldom: the
    // pixmap is drawn again only when what it shows changed.
    std::vector<uint64_t> inputs = BackgroundInputs(client, dpi);
    const bool same = m_drawing == Drawing::Fast && !fresh && inputs == m_backgroundInputs;
    if (!same) {
        QPainter dc(&m_background);
        dc.fillRect(QRect(QPoint(0, 0), client), ToQColor(m_backgroundColour));
        if (m_layout.title.Height() > 0) {
            m_title->Draw(dc);
        }
        if (m_layout.legendPlaced) {
            m_legend->Draw(dc);
        }
        for (const auto& axis : m_axes) {
            axis->Draw(dc);
        }
        dc.setPen(LinePen(0, 1));
        dc.setBrush(Qt::NoBrush);
        dc.drawRect(ToQRect(m_plotRect).adjusted(0, 0, -1, -1));
        dc.end();
        m_backgroundInputs =
            m_drawing == Drawing::Fast ? std::move(inputs) : std::vector<uint64_t>{};
    }

    m_backgroundBuilt = true;
    InvalidateLayer();
}

void CChartCtrl::ComposeLayer()
{
    if (m_layer.size() != m_background.size()) {
        m_layer = QImage(m_background.size(), QImage::Format_RGB32);
    }
    QPainter dc(&m_layer);
    dc.drawPixmap(0, 0, m_background);
    std::vector<QPoint> line;
    for (const auto& serie : m_series) {
        // A solid one-pixel serie is written into the pixels directly: the painter's line
        // rule costs a call per pixel, and a scrolling axis redraws every column at each point.
        auto* lineSerie = dynamic_cast<CChartLineSerie*>(serie.get());
        if (lineSerie == nullptr || !ThinsColumns(*lineSerie) || serie->PointCount() < 2) {
            if (!dc.isActive()) {
                dc.begin(&m_layer);
            }
            serie->DrawAll(dc);
            continue;
        }
        SerieLine(*lineSerie, true, line);
        const QRect clip = ToQRect(serie->m_rect);
        if (dc.isActive()) {
            dc.end();
        }
        const int count = static_cast<int>(line.size());
        if (CanDrawSolidPolyline(m_layer, clip, line.data(), count)) {
            DrawSolidPolyline(m_layer, clip, line.data(), count, ToQColor(serie->m_colour).rgb());
        } else {
            dc.begin(&m_layer);
            DrawLine(*lineSerie, dc, line);
        }
    }
    for (const auto& serie : m_series) {
        serie->m_lastDrawn = serie->PointCount() > 0 ? NewestSlot(*serie) : 0;
    }
    m_layerStale = false;
}

void CChartCtrl::DrawNewPoints(CChartSerie& serie)
{
    if (!m_backgroundBuilt) {
        RefreshBackground(false);
    }
    // Segments drawn one by one over the layer do not give the pixels of the line drawn whole
    // (joins, caps, a dashed pen's pattern, the oldest segment a full ring lets go): the next
    // paint draws every serie afresh, once however many points come before it.
    if (serie.PointCount() > 0 && serie.m_lastDrawn != NewestSlot(serie)) {
        m_layerStale = true;
        serie.m_lastDrawn = NewestSlot(serie);  // handed to that paint
    }
    update();
}

void CChartCtrl::paintEvent(QPaintEvent* event)
{
    // A resize that did not come through the view would leave part of the window unpainted;
    // a range changed by a point is laid out here when no draw request did it first.
    if (!m_backgroundBuilt || m_background.size() != size() || m_backgroundRebuildNeeded) {
        RefreshBackground(false);
        m_backgroundRebuildNeeded = false;
    }
    for (const auto& serie : m_series) {
        if (serie->PointCount() > 0 && serie->m_lastDrawn != NewestSlot(*serie)) {
            m_layerStale = true;  // points that came without a draw request
        }
    }
    if (m_layerStale) {
        ComposeLayer();
    }
    QPainter dc(this);
    dc.drawImage(event->rect(), m_layer, event->rect());
}

}  // namespace qm
