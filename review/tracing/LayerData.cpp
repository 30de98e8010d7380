#include "review/tracing/LayerData.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "display/OverlayDrawing.h"
#include "platform/AtomicFile.h"
#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"
#include "platform/math/Spline.h"

namespace qm {
namespace {

using math::CubicSpline2;
using math::SplineEnds;
using math::Vector2;

constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr double kNoPointDistance = 9999999999.0;
constexpr double kHoverRadius = 10.0;  // image pixels, strictly below

std::optional<CubicSpline2> BuildCurve(const std::vector<Vector2>& points, bool closed)
{
    return CubicSpline2::Build(std::span<const Vector2>(points),
                               closed ? SplineEnds::Closed : SplineEnds::Natural);
}

// floor(v) as an int; nothing when v is not finite or its floor lies outside the int range.
// Layer coordinates come from files, so every conversion is checked.
std::optional<int> FloorInt(double v)
{
    if (!std::isfinite(v)) {
        return std::nullopt;
    }
    const double f = std::floor(v);
    if (f < static_cast<double>(INT_MIN) || f > static_cast<double>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<int>(f);
}

bool FitsInt(long long v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

// The window position of an image point: the image position floored, times the zoom, floored.
std::optional<QPoint> WindowPosition(const Vector2& p, double sx, double sy)
{
    const std::optional<int> ix = FloorInt(p.x);
    const std::optional<int> iy = FloorInt(p.y);
    if (!ix || !iy) {
        return std::nullopt;
    }
    const std::optional<int> wx = FloorInt(*ix * sx);
    const std::optional<int> wy = FloorInt(*iy * sy);
    if (!wx || !wy) {
        return std::nullopt;
    }
    return QPoint(*wx, *wy);
}

void DrawSegment(QPainter& painter, const Vector2& a, const Vector2& b, double sx, double sy,
                 COLORREF colour, int width)
{
    const std::optional<QPoint> p = WindowPosition(a, sx, sy);
    const std::optional<QPoint> q = WindowPosition(b, sx, sy);
    if (!p || !q) {
        return;
    }
    DrawLine(painter, p->x(), p->y(), q->x(), q->y(), colour, width);
}

// The square's pixels run from centre - s to centre + s - 1, as the filled rectangle
// (centre - s, centre - s) to (centre + s, centre + s) covers them without its right and
// bottom edges.
std::optional<QRect> SquareRect(QPoint centre, int s)
{
    const long long left = static_cast<long long>(centre.x()) - s;
    const long long top = static_cast<long long>(centre.y()) - s;
    const long long right = static_cast<long long>(centre.x()) + s;
    const long long bottom = static_cast<long long>(centre.y()) + s;
    if (!FitsInt(left) || !FitsInt(top) || !FitsInt(right) || !FitsInt(bottom)) {
        return std::nullopt;
    }
    return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                 QPoint(static_cast<int>(right) - 1, static_cast<int>(bottom) - 1));
}

void DrawSquare(QPainter& painter, QPoint centre, int s, COLORREF colour)
{
    if (s <= 0) {
        return;
    }
    const std::optional<QRect> square = SquareRect(centre, s);
    if (!square) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(ToQColor(colour));
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(QBrush(ToQColor(colour), Qt::SolidPattern));
    // A one-pixel outline of a QRect lies on its last row and column, so the outline and the
    // fill cover exactly the square's pixels.
    painter.drawRect(square->adjusted(0, 0, -1, -1));
    painter.restore();
}

// Reads the layer file word by word, one line at a time; words and numbers never span lines.
// A number is a whole word, or, in the layer line's "(R,G,B)", the run up to a separator: a
// word that is no number of its field is never read as its leading digits or split into two,
// and the reading stops at it.
class LayerTextReader {
public:
    explicit LayerTextReader(std::istream& in) : m_in(in) {}

    bool Word(std::string& word)
    {
        if (!SkipSpace()) {
            return false;
        }
        const std::size_t start = m_pos;
        m_pos = WordEnd(start);
        word.assign(m_line, start, m_pos - start);
        return true;
    }

    bool Char(char& c)
    {
        if (!SkipSpace()) {
            return false;
        }
        c = m_line[m_pos++];
        return true;
    }

    // A whole number that takes the whole word (the layer number, width, size, closed flag).
    bool Int(long& value)
    {
        std::string_view text;
        if (!NumberText(text)) {
            return false;
        }
        const std::optional<int32_t> parsed = WholeNumberWord(text);
        if (!parsed) {
            return Failed(text);
        }
        value = *parsed;
        return Taken(text);
    }

    // A whole number inside "(R,G,B)", which ends at any character that cannot continue a
    // number (the separators); "1e309" or "12.5" there is no whole number.
    bool ColourPart(long& value)
    {
        if (!SkipSpace()) {
            return false;
        }
        std::size_t end = m_pos;
        if (end < m_line.size() && (m_line[end] == '-' || m_line[end] == '+')) {
            ++end;
        }
        while (end < m_line.size() && ContinuesNumber(m_line, end)) {
            ++end;
        }
        const std::string_view text = std::string_view(m_line).substr(m_pos, end - m_pos);
        const std::optional<int32_t> parsed = WholeNumberWord(text);
        if (!parsed) {
            m_failedWord.assign(text);
            return false;
        }
        value = *parsed;
        m_pos = end;
        return true;
    }

    // A finite number in single precision that takes the whole word.
    bool Float(double& value)
    {
        std::string_view text;
        if (!NumberText(text)) {
            return false;
        }
        const std::optional<float> single = SingleNumberWord(text);
        if (!single) {
            return Failed(text);
        }
        value = *single;
        return Taken(text);
    }

    // A double that takes the whole word; also the non-finite forms the writer produces for
    // failed fits.
    bool Number(double& value)
    {
        std::string_view text;
        if (!NumberText(text)) {
            return false;
        }
        if (const std::optional<double> finite = RealNumberWord(text)) {
            value = *finite;
            return Taken(text);
        }
        if (ParseLeadingDouble(text).status == ParseStatus::NoNumber &&
            ParseNonFinite(text, value) == text.size()) {
            return Taken(text);
        }
        return Failed(text);
    }

    // Where reading stopped: the current line and the word of the read that failed (the word
    // that starts at the reading position when none did; empty at the end of the file). For a
    // failed number or a record cut short.
    LayerReadStop StopHere()
    {
        std::string word = m_failedWord;
        if (word.empty() && SkipSpace()) {
            word.assign(m_line, m_pos, WordEnd(m_pos) - m_pos);
        }
        return LayerReadStop{m_lineNumber, std::move(word)};
    }
    // For a word read that is not what the file must hold there.
    LayerReadStop StopAt(const std::string& word) const
    {
        return LayerReadStop{m_lineNumber, word};
    }

    // Whether the current line is a last line without its line end. The writer ends every
    // line, so the file was cut there and a record ending on it may have lost digits.
    bool OnCutLine() const { return m_cutLine; }
    // Where the reading ends at the end of the file or at a cut line: nothing when the file
    // ended after a whole line, else the cut line with no word ("the file ends inside a
    // record").
    LayerReadStop End() const
    {
        return m_cutLine ? LayerReadStop{m_lineNumber, {}} : LayerReadStop{};
    }

    // The rest of the current line after blanks on it; the next read starts on the next line.
    std::string RestOfLine()
    {
        while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t')) {
            ++m_pos;
        }
        std::string rest = m_line.substr(std::min(m_pos, m_line.size()));
        m_pos = m_line.size();
        return rest;
    }

private:
    std::size_t WordEnd(std::size_t from) const
    {
        while (from < m_line.size() && !IsSpace(m_line[from])) {
            ++from;
        }
        return from;
    }
    // Letters, digits, a point, and a sign after an exponent letter.
    static bool ContinuesNumber(std::string_view line, std::size_t at)
    {
        const char c = line[at];
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.') {
            return true;
        }
        return (c == '+' || c == '-') && at > 0 && (line[at - 1] == 'e' || line[at - 1] == 'E');
    }
    // The next word, for a number read; false at the end of the file.
    bool NumberText(std::string_view& text)
    {
        if (!SkipSpace()) {
            return false;
        }
        text = std::string_view(m_line).substr(m_pos, WordEnd(m_pos) - m_pos);
        return true;
    }
    bool Taken(std::string_view text)
    {
        m_pos += text.size();
        return true;
    }
    bool Failed(std::string_view text)
    {
        m_failedWord.assign(text);
        return false;
    }

    static bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    static bool StartsWithNoCase(std::string_view text, std::string_view word)
    {
        if (text.size() < word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != word[i]) {
                return false;
            }
        }
        return true;
    }

    // [sign] "inf" | "infinity" | "nan" [ "(" chars ")" ], any case. Characters used, 0 when
    // none of these forms starts the text.
    static std::size_t ParseNonFinite(std::string_view text, double& value)
    {
        std::size_t i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        const std::string_view rest = text.substr(i);
        if (StartsWithNoCase(rest, "infinity")) {
            i += 8;
            value = negative ? -HUGE_VAL : HUGE_VAL;
            return i;
        }
        if (StartsWithNoCase(rest, "inf")) {
            i += 3;
            value = negative ? -HUGE_VAL : HUGE_VAL;
            return i;
        }
        if (!StartsWithNoCase(rest, "nan")) {
            return 0;
        }
        i += 3;
        if (i < text.size() && text[i] == '(') {
            std::size_t j = i + 1;
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) != 0 || text[j] == '_')) {
                ++j;
            }
            if (j < text.size() && text[j] == ')') {
                i = j + 1;
            }
        }
        value = std::copysign(std::nan(""), negative ? -1.0 : 1.0);
        return i;
    }

    // To the next character that is not white space; false at the end of the file.
    bool SkipSpace()
    {
        for (;;) {
            while (m_pos < m_line.size() && IsSpace(m_line[m_pos])) {
                ++m_pos;
            }
            if (m_pos < m_line.size()) {
                return true;
            }
            if (!ReadLine(m_in, m_line)) {
                return false;
            }
            if (m_lineNumber++ == 0 && m_line.starts_with("\xEF\xBB\xBF")) {
                m_line.erase(0, 3);  // a byte-order mark saved by a Windows editor
            }
            m_cutLine = m_in.eof() && m_line.find_first_not_of(" \t\v\f") != std::string::npos;
            m_pos = 0;
        }
    }

    std::istream& m_in;
    std::string m_line;
    std::size_t m_pos = 0;
    int m_lineNumber = 0;      // of m_line, from 1
    bool m_cutLine = false;    // m_line is the last one and has no line end
    std::string m_failedWord;  // of the number read that failed; the reading then stops
};

}  // namespace

void CLayerData::DrawCurve(double sx, double sy, QPainter& painter) const
{
    DrawCurve(sx, sy, painter, m_colour, m_lineWidth);
}

void CLayerData::DrawCurve(double sx, double sy, QPainter& painter, COLORREF colour,
                           int width) const
{
    const std::optional<CubicSpline2> curve = BuildCurve(m_points, m_closed);
    if (!curve) {
        return;
    }
    // A width below 1 still draws the one-pixel pen.
    const int pen = std::max(1, width);
    for (std::size_t i = 0; i < curve->SegmentCount(); ++i) {
        const double t0 = static_cast<double>(i);
        const double t1 = t0 + 1.0;
        const double steps = std::min(std::floor(curve->Length(t0, t1) / 3.0), kMaxCurveSteps);
        if (!(steps > 0.0)) {
            continue;
        }
        const int count = static_cast<int>(steps);
        const double dt = (t1 - t0) / count;
        Vector2 from = curve->Position(t0);
        for (int j = 0; j < count; ++j) {
            const Vector2 to = curve->Position(t0 + (j + 1) * dt);
            DrawSegment(painter, from, to, sx, sy, colour, pen);
            from = to;
        }
    }
}

void CLayerData::DrawPoints(double sx, double sy, QPainter& painter) const
{
    DrawPoints(sx, sy, painter, m_colour, m_pointSize);
}

void CLayerData::DrawPoints(double sx, double sy, QPainter& painter, COLORREF colour,
                            int pointSize) const
{
    if (!m_pointsVisible) {
        return;
    }
    const COLORREF inverted = 0xFFFFFFU - colour;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        const std::optional<QPoint> centre = WindowPosition(m_points[i], sx, sy);
        if (!centre) {
            continue;
        }
        const bool highlighted = static_cast<int>(i) == m_highlightedPoint;
        DrawSquare(painter, *centre, pointSize, highlighted ? inverted : colour);
    }
}

void CLayerData::DrawShapes(double sx, double sy, QPainter& painter) const
{
    for (std::size_t k = 0; k < m_lines.size(); ++k) {
        const LayerLine& line = m_lines[k];
        const bool axis = k < 2;
        DrawSegment(painter, Vector2(line.x, line.y), Vector2(line.x + line.dx, line.y + line.dy),
                    sx, sy, axis ? kYellow : kGreen, axis ? 1 : 2);
    }
    for (const LayerCircle& circle : m_circles) {
        const std::optional<QPoint> centre = WindowPosition(Vector2(circle.cx, circle.cy), sx, sy);
        const std::optional<int> r = FloorInt(circle.r);
        if (!centre || !r) {
            continue;
        }
        // The radius follows the horizontal zoom.
        const std::optional<int> radius = FloorInt(*r * sx);
        if (!radius || !SquareRect(*centre, std::abs(*radius))) {
            continue;
        }
        DrawCircle(painter, centre->x(), centre->y(), *radius, kGreen, 2);
    }
}

void CLayerData::AppendPoint(const Vector2& point, int32_t label)
{
    m_points.push_back(point);
    m_labels.push_back(label);
}

void CLayerData::AddPoint(double sx, double sy, double x, double y)
{
    AppendPoint(Vector2(x / sx, y / sy), kEditorLabel);
}

double CLayerData::CurveLength(const std::vector<Vector2>& points) const
{
    const std::optional<CubicSpline2> curve = BuildCurve(points, m_closed);
    return curve ? curve->TotalLength() : 0.0;
}

void CLayerData::InsertPoint(double sx, double sy, double x, double y)
{
    const Vector2 point(x / sx, y / sy);
    double distance = 0.0;
    const int nearest = m_points.size() < 2 ? -1 : FindNearestPoint(sx, sy, x, y, distance);
    // Without a nearest point (fewer than two points, or none nearer than the search's start
    // distance) the point goes to the end.
    if (nearest < 0) {
        AppendPoint(point, kEditorLabel);
        return;
    }
    const auto at = static_cast<std::ptrdiff_t>(nearest);
    std::vector<Vector2> trial = m_points;
    trial.insert(trial.begin() + at + 1, point);
    const double lengthAfter = CurveLength(trial);
    trial.erase(trial.begin() + at + 1);
    trial.insert(trial.begin() + at, point);
    const double lengthBefore = CurveLength(trial);
    // On equal lengths the point stays before its neighbour.
    const std::ptrdiff_t position = lengthBefore > lengthAfter ? at + 1 : at;
    m_points.insert(m_points.begin() + position, point);
    m_labels.insert(m_labels.begin() + position, kEditorLabel);
}

void CLayerData::RemoveHighlightedPoint()
{
    if (!IsPoint(m_highlightedPoint)) {
        return;
    }
    const auto at = static_cast<std::ptrdiff_t>(m_highlightedPoint);
    m_points.erase(m_points.begin() + at);
    m_labels.erase(m_labels.begin() + at);
    m_highlightedPoint = -1;
    // The previous highlight must still name a point; the view repaints after a removal.
    if (!IsPoint(m_previousHighlightedPoint)) {
        m_previousHighlightedPoint = -1;
    }
}

void CLayerData::MoveHighlightedPoint(double sx, double sy, double dx, double dy)
{
    if (!IsPoint(m_highlightedPoint)) {
        return;
    }
    Vector2& point = m_points[static_cast<std::size_t>(m_highlightedPoint)];
    point.x += dx / sx;
    point.y += dy / sy;
}

int CLayerData::FindNearestPoint(double sx, double sy, double x, double y, double& distance) const
{
    const double ix = std::floor(x / sx);
    const double iy = std::floor(y / sy);
    double best = kNoPointDistance;
    int index = -1;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        const double ddx = m_points[i].x - ix;
        const double ddy = m_points[i].y - iy;
        const double d = std::sqrt(ddx * ddx + ddy * ddy);
        // Only a strictly nearer point wins, so of equally near points the first is found.
        if (d < best) {
            best = d;
            index = static_cast<int>(i);
        }
    }
    distance = best;
    return index;
}

bool CLayerData::HighlightPointAt(double sx, double sy, double x, double y)
{
    if (m_points.empty()) {
        return false;
    }
    double distance = 0.0;
    const int nearest = FindNearestPoint(sx, sy, x, y, distance);
    const int32_t old = m_highlightedPoint;
    m_previousHighlightedPoint = old;
    if (nearest >= 0 && distance < kHoverRadius) {
        m_highlightedPoint = nearest;
        return nearest != old;
    }
    m_highlightedPoint = -1;
    return old != -1;
}

void CLayerData::InvalidatePointMarks(QWidget& view, QPoint logicalToDevice, double sx,
                                      double sy) const
{
    if (!m_pointsVisible) {
        return;
    }
    for (const int32_t index : {m_highlightedPoint, m_previousHighlightedPoint}) {
        if (!IsPoint(index)) {
            continue;
        }
        const std::optional<QPoint> centre =
            WindowPosition(m_points[static_cast<std::size_t>(index)], sx, sy);
        if (!centre) {
            continue;
        }
        // The square and one pixel more on its left and top.
        const std::optional<QRect> square =
            SquareRect(*centre + logicalToDevice, std::max(m_pointSize, 0) + 1);
        if (!square) {
            continue;
        }
        view.update(square->adjusted(0, 0, -1, -1));
    }
}

std::string CLayerData::GetPointTipText() const
{
    if (!IsPoint(m_highlightedPoint)) {
        return std::string();
    }
    const auto index = static_cast<std::size_t>(m_highlightedPoint);
    return FormatC("Point %d  (%.0f,%.0f)", static_cast<int>(m_labels[index]), m_points[index].x,
                   m_points[index].y);
}

bool CLayerData::ResampleCurve(int& count, std::vector<Vector2>& points) const
{
    const std::optional<CubicSpline2> curve = BuildCurve(m_points, m_closed);
    if (!curve) {
        return false;
    }
    const double length = curve->TotalLength();
    const double wanted = std::floor(length * 0.5 + 1.0);
    if (!(wanted <= kMaxCurveSteps)) {
        return false;
    }
    // A curve shorter than 2 pixels still gives its two ends (one point would divide by 0).
    const int n = std::max(2, static_cast<int>(wanted));
    std::vector<Vector2> resampled(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        resampled[static_cast<std::size_t>(i)] =
            curve->Position(curve->TimeForLength(i * length / (n - 1)));
    }
    points = std::move(resampled);
    count = n;
    return true;
}

void CLayerData::WriteTo(std::ostream& out, const std::string& name) const
{
    // Only text goes to the stream, so its locale plays no part.
    auto number = [](double v) { return FormatDefault(v); };
    out << "BEGIN_FILE\t" << name << "\n";
    out << "BEGIN_LAYER\t1\t(" << std::to_string(m_colour & 0xFF) << ","
        << std::to_string((m_colour >> 8) & 0xFF) << "," << std::to_string((m_colour >> 16) & 0xFF)
        << ")\t" << std::to_string(m_lineWidth) << "\t" << std::to_string(m_pointSize) << "\t"
        << (m_closed ? "1" : "0") << "\n";
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        out << std::to_string(m_labels[i]) << "\t" << number(m_points[i].x) << "\t"
            << number(m_points[i].y) << "\n";
    }
    for (std::size_t k = 0; k < m_lines.size(); ++k) {
        const LayerLine& line = m_lines[k];
        out << "\tBEGIN_LINE\t" << std::to_string(k) << "\t" << number(line.x) << "\t"
            << number(line.y) << "\t" << number(line.dx) << "\t" << number(line.dy) << "\n";
    }
    for (std::size_t k = 0; k < m_circles.size(); ++k) {
        const LayerCircle& circle = m_circles[k];
        out << "\tBEGIN_CIRCLE\t" << std::to_string(k) << "\t" << number(circle.cx) << "\t"
            << number(circle.cy) << "\t" << number(circle.r) << "\n";
    }
    out << "\tBEGIN_SHAPES2\t";
    for (int i = 0; i < kShapeValueCount; ++i) {
        out << (i > 0 ? " " : "") << number(m_shapes[static_cast<std::size_t>(i)]);
    }
    out << "\n";
}

int CLayerData::Write(const std::string& path, const std::string& name) const
{
    auto attempt = [&] {
        return RewriteFile(path,
                           [&](std::ostream& out) {
                               WriteTo(out, name);
                               return true;
                           })
            .ok;
    };
    if (attempt()) {
        return 1;
    }
    // The folder, not the file path: handed the file path, MakePath would make a folder of the
    // file's name.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const DirUtilL dirs;
    if (!folder.empty() && !dirs.Exists(folder) && dirs.MakePath(folder, nullptr) == 0 &&
        attempt()) {
        return 1;
    }
    ShowMessage(FormatC("Cannot open output file: %s", path.c_str()), "Quellometer",
                PromptIcon::None, PromptButtons::Ok);
    return 0;
}

void CLayerData::Clear()
{
    m_points.clear();
    m_labels.clear();
    m_lines.clear();
    m_circles.clear();
    m_closed = false;
    m_highlightedPoint = -1;
    m_previousHighlightedPoint = -1;
}

bool CLayerData::Read(const std::string& path)
{
    Clear();
    std::string text;
    if (ReadInputFile(path, kMaxLayerFileBytes, text) != FileRead::Ok) {
        return false;
    }
    // The writer writes every layer file whole, so one without a word lost all of it.
    if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
        ReportDamagedFile(path, "layer", 0, {}, "the file is empty");
        return true;
    }
    std::istringstream in(std::move(text));
    const LayerReadStop stop = ReadFrom(in);
    if (stop.line > 0) {
        ReportDamagedFile(path, "layer", stop.line, stop.word, {});
    }
    return true;
}

LayerReadStop CLayerData::ReadFrom(std::istream& in)
{
    Clear();
    LayerTextReader reader(in);
    std::string word;
    do {
        if (!reader.Word(word)) {
            return reader.StopHere();  // no BEGIN_FILE: nothing of the file is a layer
        }
    } while (word != "BEGIN_FILE");
    // The name is the rest of its own line (an empty name must not take the next line).
    reader.RestOfLine();
    if (!reader.Word(word)) {
        return reader.End();
    }
    // Each record (layer header, point, line, circle, shape line) is taken only when whole;
    // the first one that is not ends the reading.
    for (;;) {
        if (word != "BEGIN_LAYER") {
            return reader.StopAt(word);
        }
        long layerNumber = 0;
        char separator = 0;
        long r = 0;
        long g = 0;
        long b = 0;
        long width = 0;
        long size = 0;
        long closed = 0;
        if (!reader.Int(layerNumber) || !reader.Char(separator) || !reader.ColourPart(r) ||
            !reader.Char(separator) || !reader.ColourPart(g) || !reader.Char(separator) ||
            !reader.ColourPart(b) || !reader.Char(separator) || !reader.Int(width) ||
            !reader.Int(size) || !reader.Int(closed)) {
            return reader.StopHere();
        }
        if (reader.OnCutLine()) {
            return reader.End();
        }
        // Width and point size are the layer's own; the file's are not applied.
        m_colour = static_cast<COLORREF>(r & 0xFF) | (static_cast<COLORREF>(g & 0xFF) << 8) |
                   (static_cast<COLORREF>(b & 0xFF) << 16);
        m_closed = closed != 0;

        for (;;) {
            if (!reader.Word(word)) {
                return reader.End();
            }
            if (word.starts_with("BEGIN")) {
                break;
            }
            // A label that is no whole number (or a damaged keyword: a NUL before BEGIN_LINE)
            // is no point: its words are not taken for one.
            const std::optional<int32_t> label = WholeNumberWord(word);
            if (!label) {
                return reader.StopAt(word);
            }
            double x = 0.0;
            double y = 0.0;
            if (!reader.Float(x) || !reader.Float(y)) {
                return reader.StopHere();
            }
            if (reader.OnCutLine()) {
                return reader.End();
            }
            AppendPoint(Vector2(x, y), *label);
        }
        while (word == "BEGIN_LINE") {
            std::string index;
            LayerLine line;
            if (!reader.Word(index) || !reader.Number(line.x) || !reader.Number(line.y) ||
                !reader.Number(line.dx) || !reader.Number(line.dy)) {
                return reader.StopHere();
            }
            if (reader.OnCutLine()) {
                return reader.End();
            }
            m_lines.push_back(line);
            if (!reader.Word(word)) {
                return reader.End();
            }
        }
        while (word == "BEGIN_CIRCLE") {
            std::string index;
            LayerCircle circle;
            if (!reader.Word(index) || !reader.Number(circle.cx) || !reader.Number(circle.cy) ||
                !reader.Number(circle.r)) {
                return reader.StopHere();
            }
            if (reader.OnCutLine()) {
                return reader.End();
            }
            m_circles.push_back(circle);
            if (!reader.Word(word)) {
                return reader.End();
            }
        }
        // The older form has no surface tension, which keeps its value.
        for (const auto& [keyword, count] : {std::pair<const char*, int>{"BEGIN_SHAPES", 6},
                                             std::pair<const char*, int>{"BEGIN_SHAPES2", 7}}) {
            if (word != keyword) {
                continue;
            }
            ShapeValues values = m_shapes;
            for (int i = 0; i < count; ++i) {
                if (!reader.Number(values[static_cast<std::size_t>(i)])) {
                    return reader.StopHere();
                }
            }
            if (reader.OnCutLine()) {
                return reader.End();
            }
            m_shapes = values;
            if (!reader.Word(word)) {
                return reader.End();
            }
        }
    }
}

}  // namespace qm
