#include "review/tracing/TracingMesh.h"

#include <QPainter>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <locale>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "display/OverlayDrawing.h"
#include "platform/GuardedFile.h"
#include "platform/Numbers.h"

namespace qm {
namespace {

// The file says how many nodes, polygons, ids and grid values follow. A count is believed only
// when the rest of the file can hold that many numbers (each needs a digit and a separator)
// and it stays below this cap, so no count from the file sizes an allocation or a loop.
constexpr long long kMaxCount = 1LL << 24;

constexpr double kSegmentRadius = 5.0;
constexpr double kPolygonTipRadius = 10.0;

// Truncation towards zero into the int range; NaN gives 0.
int TruncToInt(double v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

double Distance(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

// The id of the element nearest by distanceOf; a tie keeps the lowest id. Id 0 and
// kNoHitDistance when there is no element.
template <typename Elements, typename DistanceOf>
int Nearest(const Elements& elements, DistanceOf distanceOf, double* distance)
{
    int best = 0;
    double bestDistance = kNoHitDistance;
    bool any = false;
    for (const auto& [id, element] : elements) {
        const double d = distanceOf(element);
        if (!any || d < bestDistance) {
            any = true;
            best = id;
            bestDistance = d;
        }
    }
    if (distance != nullptr) {
        *distance = bestDistance;
    }
    return best;
}

// Restores the caller's locale and number flags when the reading ends.
class ClassicStreamScope {
public:
    explicit ClassicStreamScope(std::istream& in)
        : m_in(in), m_locale(in.imbue(std::locale::classic())), m_flags(in.flags())
    {
        m_in.flags(std::ios_base::skipws | std::ios_base::dec);
    }
    ~ClassicStreamScope()
    {
        m_in.flags(m_flags);
        m_in.imbue(m_locale);
    }
    ClassicStreamScope(const ClassicStreamScope&) = delete;
    ClassicStreamScope& operator=(const ClassicStreamScope&) = delete;

private:
    std::istream& m_in;
    std::locale m_locale;
    std::ios_base::fmtflags m_flags;
};

// The words and numbers of a ".O" file. Every step reports whether it could be read; the
// reader stops at the first one that could not.
class MeshWords {
public:
    explicit MeshWords(std::istream& in) : m_in(in)
    {
        // The buffer's own positions: tellg would set failbit on a stream at its end.
        std::streambuf* buffer = in.rdbuf();
        if (buffer != nullptr) {
            const auto here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
            if (here != std::streampos(-1)) {
                m_start = static_cast<long long>(here);
                const auto end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
                buffer->pubseekpos(here, std::ios_base::in);
                if (end != std::streampos(-1)) {
                    m_end = static_cast<long long>(end);
                }
            }
        }
    }

    bool Word(std::string& word)
    {
        Mark();
        return static_cast<bool>(m_in >> word);
    }
    bool Skip(int count)
    {
        std::string word;
        for (int i = 0; i < count; ++i) {
            if (!Word(word)) {
                return false;
            }
        }
        return true;
    }
    bool SkipThrough(const char* key)
    {
        std::string word;
        while (Word(word)) {
            if (word == key) {
                return true;
            }
        }
        return false;
    }
    // Numbers take their whole word: "1e309" is no node id 1, "nan" no value 0. A failed one
    // leaves the word for StopHere.
    bool Number(float& value)
    {
        std::string word;
        if (!Word(word)) {
            return false;
        }
        const std::optional<float> single = SingleNumberWord(word);
        value = single.value_or(0.0F);
        return single.has_value();
    }
    bool Number(double& value)
    {
        std::string word;
        if (!Word(word)) {
            return false;
        }
        const std::optional<double> parsed = RealNumberWord(word);
        value = parsed.value_or(0.0);
        return parsed.has_value();
    }
    bool Number(int& value)
    {
        long long wide = 0;
        if (!Whole(wide, INT_MIN, INT_MAX)) {
            return false;
        }
        value = static_cast<int>(wide);
        return true;
    }
    // A whole number within [least, most]; a sign only where least is negative.
    bool Whole(long long& value, long long least, long long most)
    {
        std::string word;
        if (!Word(word)) {
            return false;
        }
        const std::optional<int64_t> parsed = WholeNumberWord(word, least, most);
        value = parsed.value_or(0);
        return parsed.has_value();
    }
    // A count that the rest of the file can hold.
    bool Count(long long& count) { return Whole(count, 0, kMaxCount) && Believable(count); }
    bool Believable(long long count) const
    {
        if (count < 0 || count > kMaxCount) {
            return false;
        }
        const long long left = BytesLeft();
        return left < 0 || count <= left / 2;
    }
    // Whether the line ends before the next word: a record whose line ends early would
    // otherwise take the next line's words.
    bool LineEndsBeforeNextWord()
    {
        std::streambuf* buffer = m_in.rdbuf();
        using Traits = std::istream::traits_type;
        for (Traits::int_type c = buffer->sgetc(); !Traits::eq_int_type(c, Traits::eof());
             c = buffer->snextc()) {
            if (c == '\n' || c == '\r') {
                return true;
            }
            if (std::isspace(c) == 0) {
                return false;
            }
        }
        return false;  // the file's end: the next read names it
    }
    // Where the last read began, to name an earlier word than the last one read.
    long long LastMark() const { return m_mark; }
    void Remark(long long mark) { m_mark = mark; }
    // To the next line end: "\n", "\r\n" or a lone "\r".
    void SkipLine()
    {
        std::streambuf* buffer = m_in.rdbuf();
        using Traits = std::istream::traits_type;
        for (;;) {
            const Traits::int_type c = buffer->sbumpc();
            if (Traits::eq_int_type(c, Traits::eof())) {
                m_in.setstate(std::ios_base::eofbit);
                return;
            }
            if (c == '\n' || c == '\r') {
                return;
            }
        }
    }

    // The line (from 1) and the word where the last read began; the word is empty at the end
    // of the file. Line 0 when the stream cannot seek. Ends the reading.
    void StopHere(int& line, std::string& word)
    {
        line = 0;
        word.clear();
        m_in.clear();
        std::streambuf* buffer = m_in.rdbuf();
        if (m_start < 0 || m_mark < m_start ||
            buffer->pubseekpos(std::streampos(m_start), std::ios_base::in) == std::streampos(-1)) {
            return;
        }
        // '\r' ends a line, and so does a '\n' that does not follow one.
        line = 1;
        bool afterCr = false;
        const auto count = [&](int c) {
            if (c == '\r' || (c == '\n' && !afterCr)) {
                ++line;
            }
            afterCr = c == '\r';
        };
        using Traits = std::istream::traits_type;
        for (long long at = m_start; at < m_mark; ++at) {
            const Traits::int_type c = buffer->sbumpc();
            if (Traits::eq_int_type(c, Traits::eof())) {
                break;
            }
            count(c);
        }
        // The blanks before the word may hold line ends too.
        for (Traits::int_type c = buffer->sgetc();
             !Traits::eq_int_type(c, Traits::eof()) && std::isspace(c) != 0; c = buffer->snextc()) {
            count(c);
        }
        m_in >> word;
    }

private:
    void Mark()
    {
        if (m_start >= 0) {
            m_mark = static_cast<long long>(
                m_in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
        }
    }

    // -1 when the stream cannot tell (not seekable).
    long long BytesLeft() const
    {
        if (m_end < 0 || m_in.rdbuf() == nullptr) {
            return -1;
        }
        const auto here = m_in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        if (here == std::streampos(-1)) {
            return -1;
        }
        return std::max(0LL, m_end - static_cast<long long>(here));
    }

    std::istream& m_in;
    long long m_end = -1;
    long long m_start = -1;  // where the reading began; -1 when the stream cannot seek
    long long m_mark = -1;   // where the last read began
};

// One node line: x y type id, then "#" or a flag word, values and "#", then the rest of the
// line. False when the line could not be read to its end, or holds a flag that is not 0 or 1
// or a value that is no number.
bool ReadNode(MeshWords& words, ZPoint& node, bool& endedEarly)
{
    std::string word;
    if (!words.Number(node.x) || !words.Number(node.y) || !words.Number(node.type) ||
        !words.Number(node.id)) {
        return false;
    }
    // A line that ends after its id is cut there: it is named as its own line, not the next.
    if (words.LineEndsBeforeNextWord()) {
        endedEarly = true;
        return false;
    }
    if (!words.Word(word)) {
        return false;
    }
    if (word == "#") {
        node.flag = node.type == 2.0 ? 1 : 0;
    } else {
        // A flag is 0 or 1: any other word (7, -1) is no flag, not a flag 0.
        const std::optional<int64_t> flag = WholeNumberWord(word, 0, 1);
        if (!flag) {
            return false;
        }
        node.flag = static_cast<int>(*flag);
        for (;;) {
            if (!words.Word(word)) {
                return false;
            }
            if (word == "#") {
                break;
            }
            const std::optional<double> value = RealNumberWord(word);
            if (!value) {
                return false;
            }
            node.values.push_back(*value);
        }
    }
    words.SkipLine();
    return true;
}

// One polygon record: id, 3 words, a number, 6 words, a number, 3 words, the id count n,
// 3 words, n node ids. The word after the ids is skipped by the caller.
bool ReadPolygon(MeshWords& words, ZPoly& polygon)
{
    int unused = 0;
    long long count = 0;
    if (!words.Number(polygon.id) || !words.Skip(3) || !words.Number(unused) || !words.Skip(6) ||
        !words.Number(unused) || !words.Skip(3) || !words.Count(count) || !words.Skip(3)) {
        return false;
    }
    for (long long i = 0; i < count; ++i) {
        int id = 0;
        if (!words.Number(id)) {
            return false;
        }
        polygon.nodeIds.push_back(id);
    }
    return true;
}

// The grid section after its "List": R, S, 3 words, R x S values row by row. The grid is
// handed back only when every value was read and fits 32 bits.
bool ReadGrid(MeshWords& words, math::matrix<uint32_t>& grid)
{
    long long rows = 0;
    long long columns = 0;
    if (!words.Whole(rows, 0, kMaxCount)) {
        return false;
    }
    const long long rowsMark = words.LastMark();
    if (!words.Whole(columns, 0, kMaxCount)) {
        return false;
    }
    // A grid of no rows with columns (or the reverse) is a damaged count: taking it would
    // empty the grid and every neighbour list.
    if ((rows == 0) != (columns == 0)) {
        if (rows == 0) {
            words.Remark(rowsMark);
        }
        return false;
    }
    if (!words.Believable(rows * columns) || !words.Skip(3)) {
        return false;
    }
    math::matrix<uint32_t> read;
    try {
        read.SetSize(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
    } catch (const std::exception&) {  // std::bad_alloc; the size itself is checked above
        return false;
    }
    for (std::size_t r = 0; r < read.RowCount(); ++r) {
        for (std::size_t c = 0; c < read.ColCount(); ++c) {
            long long value = 0;
            if (!words.Whole(value, 0, UINT32_MAX)) {
                return false;
            }
            read(r, c) = static_cast<uint32_t>(value);
        }
    }
    grid = std::move(read);
    return true;
}

}  // namespace

int objectdata::Read(std::istream& in)
{
    MeshReadReport report;
    return Read(in, report);
}

int objectdata::Read(std::istream& in, MeshReadReport& report)
{
    report = MeshReadReport{};
    ClearLists();
    {
        ClassicStreamScope classic(in);
        MeshWords words(in);
        // False where the file stops being readable; the end of the file after the polygons
        // (no grid section) is no damage.
        const bool whole = [&] {
            long long count = 0;
            if (!words.SkipThrough("List") || !words.Count(count) || !words.Skip(4)) {
                return false;
            }
            for (long long i = 0; i < count; ++i) {
                ZPoint node;
                if (!ReadNode(words, node, report.nodeLineEnded)) {
                    return false;
                }
                m_nodes.try_emplace(node.id, std::move(node));
            }
            if (!words.Skip(4) || !words.Count(count) || !words.Skip(3)) {
                return false;
            }
            for (long long i = 0; i < count; ++i) {
                ZPoly polygon;
                if (!ReadPolygon(words, polygon)) {
                    return false;
                }
                const int id = polygon.id;
                m_polygons.try_emplace(id, std::move(polygon));
                if (!words.Skip(1)) {
                    return false;
                }
            }
            // The file may end after the polygons (no grid). Words after them that hold no
            // grid "List" are a damaged grid section, not the absence of one.
            std::string word;
            if (!words.Word(word)) {
                return true;
            }
            const long long afterPolygons = words.LastMark();
            if (word != "List" && !words.SkipThrough("List")) {
                words.Remark(afterPolygons);
                return false;
            }
            return ReadGrid(words, m_nodeGrid);
        }();
        if (!whole) {
            words.StopHere(report.line, report.word);
            report.line = std::max(report.line, 1);
            if (report.nodeLineEnded) {
                report.word.clear();  // the line ended: the stop is at its id, not a word after
            }
        }
    }
    // A polygon naming a node the file does not give is dropped rather than given a node at
    // the origin: invented nodes would distort it, and a file naming a million of them would
    // allocate a million nodes.
    report.droppedPolygons = std::erase_if(m_polygons, [this](const auto& entry) {
        const std::vector<int>& ids = entry.second.nodeIds;
        return std::any_of(ids.begin(), ids.end(),
                           [this](int id) { return !m_nodes.contains(id); });
    });
    ComputeCentroids();
    ComputeSegments();
    ComputeNeighbourLists();
    return 1;
}

void objectdata::ClearLists()
{
    m_nodes.clear();
    m_segments.clear();
    m_polygons.clear();
}

const ZPoint& objectdata::NodeOrOrigin(int id)
{
    const auto [it, added] = m_nodes.try_emplace(id);
    if (added) {
        it->second.id = id;
    }
    return it->second;
}

void objectdata::ComputeCentroids()
{
    for (auto& [id, polygon] : m_polygons) {
        // A polygon without nodes has nothing to average; it sits at the origin.
        if (polygon.nodeIds.empty()) {
            polygon.centroidX = 0;
            polygon.centroidY = 0;
            continue;
        }
        double sumX = 0.0;
        double sumY = 0.0;
        for (const int nodeId : polygon.nodeIds) {
            const ZPoint& node = NodeOrOrigin(nodeId);
            sumX += node.x;
            sumY += node.y;
        }
        const double n = static_cast<double>(polygon.nodeIds.size());
        polygon.centroidX = TruncToInt(sumX / n);
        polygon.centroidY = TruncToInt(sumY / n);
    }
}

void objectdata::ComputeSegments()
{
    std::set<std::pair<int, int>> sides;
    for (const auto& [id, segment] : m_segments) {
        sides.emplace(std::min(segment.nodeA, segment.nodeB),
                      std::max(segment.nodeA, segment.nodeB));
    }
    int lastId = m_segments.empty() ? 0 : m_segments.rbegin()->first;
    for (const auto& [id, polygon] : m_polygons) {
        // Consecutive ids only: the closing side from the last node to the first gets none.
        for (std::size_t i = 1; i < polygon.nodeIds.size(); ++i) {
            const int a = polygon.nodeIds[i - 1];
            const int b = polygon.nodeIds[i];
            if (!sides.emplace(std::min(a, b), std::max(a, b)).second || lastId == INT_MAX) {
                continue;
            }
            ++lastId;
            m_segments[lastId] = MeshSegment{lastId, a, b, false};
        }
    }
}

void objectdata::ComputeNeighbourLists()
{
    const long long r = static_cast<long long>(m_nodeGrid.RowCount());
    const long long last = r * static_cast<long long>(m_nodeGrid.ColCount());
    for (auto& [id, polygon] : m_polygons) {
        if (polygon.nodeIds.size() != 4 || last == 0) {
            continue;
        }
        std::vector<int>& out = polygon.neighbourNodeIds;
        out.clear();
        // Ids from the file may be anything; a value outside int is not a node id.
        const auto append = [&out](long long v) {
            if (v >= INT_MIN && v <= INT_MAX) {
                out.push_back(static_cast<int>(v));
            }
        };
        const long long a = polygon.nodeIds[0];
        const long long b = polygon.nodeIds[1];
        const long long c = polygon.nodeIds[2];
        const long long d = polygon.nodeIds[3];
        // Ids run 1 upward in rows of r: remainder 1 is a row's first place, 0 its last.
        // Each diagonal is listed only after the node it follows.
        append(a);
        if (a - r > 0) {
            append(a - r);
            if ((a - r) % r != 1 && a - r >= 2) {
                append(a - r - 1);
            }
        }
        if (a % r != 1 && a >= 2) {
            append(a - 1);
        }
        append(b);
        if (b - r > 0) {
            append(b - r);
            if ((b - r) % r != 0) {
                append(b - r + 1);
            }
        }
        if (b % r != 0) {
            append(b + 1);
        }
        append(d);
        if (d + r > 0 && d + r <= last) {
            append(d + r);
            if ((d + r) % r != 1 && d + r >= 2) {
                append(d + r - 1);
            }
        }
        if (d % r != 1 && d >= 2) {
            append(d - 1);
        }
        append(c);
        if (c + r > 0 && c + r <= last) {
            append(c + r);
            if ((c + r) % r != 0) {
                append(c + r + 1);
            }
        }
        if (c % r != 0) {
            append(c + 1);
        }
    }
}

bool objectdata::InMode(int mode) const
{
    return m_settings != nullptr && m_settings->m_editMode == mode;
}

// A zoom that is not a positive number would divide by zero or flip the image; it counts as 1.
double objectdata::ZoomX() const
{
    const double z = m_settings != nullptr ? m_settings->m_zoomX : 1.0;
    return z > 0.0 && std::isfinite(z) ? z : 1.0;
}

double objectdata::ZoomY() const
{
    const double z = m_settings != nullptr ? m_settings->m_zoomY : 1.0;
    return z > 0.0 && std::isfinite(z) ? z : 1.0;
}

double objectdata::NodeRadius() const
{
    return (m_settings != nullptr ? static_cast<double>(m_settings->m_nVertexRadius) : 3.0) + 4.0;
}

int objectdata::FindNearestNode(double* distance, int x, int y) const
{
    const int px = TruncToInt(x / ZoomX());
    const int py = TruncToInt(y / ZoomY());
    return Nearest(
        m_nodes,
        [&](const ZPoint& node) {
            return Distance(px - static_cast<double>(node.x), py - static_cast<double>(node.y));
        },
        distance);
}

int objectdata::FindNearestSegment(double* distance, int x, int y)
{
    const int px = TruncToInt(x / ZoomX());
    const int py = TruncToInt(y / ZoomY());
    return Nearest(
        m_segments,
        [&](const MeshSegment& segment) {
            // std::map keeps references valid while NodeOrOrigin adds the other end.
            const ZPoint& a = NodeOrOrigin(segment.nodeA);
            const ZPoint& b = NodeOrOrigin(segment.nodeB);
            return PointSegmentDistance(px, py, a, b);
        },
        distance);
}

int objectdata::FindNearestPolygon(int x, int y, double* distance) const
{
    const int px = TruncToInt(x / ZoomX());
    const int py = TruncToInt(y / ZoomY());
    return Nearest(
        m_polygons,
        [&](const ZPoly& polygon) {
            return Distance(static_cast<double>(px) - polygon.centroidX,
                            static_cast<double>(py) - polygon.centroidY);
        },
        distance);
}

int objectdata::NodeUnder(int x, int y, bool& found) const
{
    double distance = kNoHitDistance;
    const int id = FindNearestNode(&distance, x, y);
    found = !m_nodes.empty() && distance < NodeRadius();
    return found ? id : 0;
}

bool objectdata::NodeInRect(const ZPoint& node, int left, int top, int right, int bottom) const
{
    const int l = TruncToInt(left / ZoomX());
    const int r = TruncToInt(right / ZoomX());
    const int t = TruncToInt(top / ZoomY());
    const int b = TruncToInt(bottom / ZoomY());
    const int nx = TruncToInt(node.x);
    const int ny = TruncToInt(node.y);
    return nx >= l && nx <= r && ny >= t && ny <= b;
}

void objectdata::ToggleAt(int x, int y)
{
    if (InMode(kMeshEditNodes)) {
        bool found = false;
        const int id = NodeUnder(x, y, found);
        if (found) {
            m_nodes[id].selected = !m_nodes[id].selected;
        }
    } else if (InMode(kMeshEditSegments)) {
        double distance = kNoHitDistance;
        const int id = FindNearestSegment(&distance, x, y);
        if (!m_segments.empty() && distance < kSegmentRadius) {
            m_segments[id].selected = !m_segments[id].selected;
        }
    }
}

void objectdata::ToggleNodesInRect(int left, int top, int right, int bottom)
{
    if (!InMode(kMeshEditNodes)) {
        return;
    }
    for (auto& [id, node] : m_nodes) {
        if (NodeInRect(node, left, top, right, bottom)) {
            node.selected = !node.selected;
        }
    }
}

std::vector<int> objectdata::PickNode(int x, int y) const
{
    if (!InMode(kMeshEditNodes)) {
        return {};
    }
    bool found = false;
    const int id = NodeUnder(x, y, found);
    return found ? std::vector<int>{id} : std::vector<int>{};
}

std::vector<int> objectdata::NodesInRect(int left, int top, int right, int bottom) const
{
    std::vector<int> inside;
    if (!InMode(kMeshEditNodes)) {
        return inside;
    }
    for (const auto& [id, node] : m_nodes) {
        if (NodeInRect(node, left, top, right, bottom)) {
            inside.push_back(id);
        }
    }
    return inside;
}

void objectdata::DeleteNodeAt(int x, int y)
{
    if (!InMode(kMeshEditNodes)) {
        return;
    }
    bool found = false;
    const int id = NodeUnder(x, y, found);
    if (found) {
        m_nodes.erase(id);
    }
    RemoveOrphanPolygons();
}

void objectdata::DragNode(int fromX, int fromY, int toX, int toY)
{
    if (!InMode(kMeshEditNodes)) {
        return;
    }
    bool found = false;
    const int id = NodeUnder(fromX, fromY, found);
    if (!found) {
        return;
    }
    ZPoint& node = m_nodes[id];
    node.x = static_cast<float>(node.x + (static_cast<double>(toX) - fromX) / ZoomX());
    node.y = static_cast<float>(node.y + (static_cast<double>(toY) - fromY) / ZoomY());
}

void objectdata::MoveSelectedNodes(int dx, int dy)
{
    if (!InMode(kMeshEditNodes)) {
        return;
    }
    const int ix = TruncToInt(dx / ZoomX());
    const int iy = TruncToInt(dy / ZoomY());
    for (auto& [id, node] : m_nodes) {
        if (node.selected) {
            node.x = static_cast<float>(node.x + static_cast<double>(ix));
            node.y = static_cast<float>(node.y + static_cast<double>(iy));
        }
    }
    ComputeCentroids();
}

void objectdata::AddNodeAt(int x, int y)
{
    if (!InMode(kMeshEditNodes)) {
        return;
    }
    const int id = NextNodeId();
    if (m_nodes.contains(id)) {
        return;  // no id is left above the largest
    }
    ZPoint node;
    node.id = id;
    node.type = 3.0;
    node.flag = 1;
    node.x = static_cast<float>(TruncToInt(x / ZoomX()));
    node.y = static_cast<float>(TruncToInt(y / ZoomY()));
    m_nodes.emplace(id, std::move(node));
}

void objectdata::RemoveOrphanPolygons()
{
    for (auto it = m_polygons.begin(); it != m_polygons.end();) {
        bool orphan = false;
        for (const int nodeId : it->second.nodeIds) {
            if (!m_nodes.contains(nodeId)) {
                orphan = true;
                break;
            }
        }
        it = orphan ? m_polygons.erase(it) : std::next(it);
    }
}

int objectdata::NextNodeId() const
{
    if (m_nodes.empty()) {
        return 1;
    }
    const int largest = m_nodes.rbegin()->first;
    return largest == INT_MAX ? INT_MAX : largest + 1;
}

std::string objectdata::GetPolygonText(int x, int y) const
{
    double distance = kNoHitDistance;
    const int id = FindNearestPolygon(x, y, &distance);
    if (m_polygons.empty() || !(distance < kPolygonTipRadius)) {
        return {};
    }
    const std::vector<int>& n = m_polygons.at(id).nodeIds;
    if (n.size() == 3) {
        return FormatC("Polygon %d  (%d,%d,%d)", id, n[0], n[1], n[2]);
    }
    if (n.size() == 4) {
        return FormatC("Polygon %d  (%d,%d,%d,%d)", id, n[0], n[1], n[2], n[3]);
    }
    return FormatC("Polygon %d", id);
}

int objectdata::DrawRectangle(QPainter& painter, int left, int top, int right, int bottom) const
{
    if (m_settings == nullptr) {
        return 0;
    }
    if (m_settings->m_showSelection) {
        ZPoint corners[4];
        corners[0].x = static_cast<float>(left);
        corners[0].y = static_cast<float>(top);
        corners[1].x = static_cast<float>(right);
        corners[1].y = static_cast<float>(top);
        corners[2].x = static_cast<float>(right);
        corners[2].y = static_cast<float>(bottom);
        corners[3].x = static_cast<float>(left);
        corners[3].y = static_cast<float>(bottom);
        for (int i = 0; i < 4; ++i) {
            DrawSegment(painter, corners[i], corners[(i + 1) % 4], m_settings->m_selectionColor, 1);
        }
    }
    return 1;
}

bool objectdata::DrawSegment(QPainter& painter, const ZPoint& from, const ZPoint& to,
                             COLORREF colour, int width) const
{
    if (width < 1) {
        return false;
    }
    const int x0 = TruncToInt(from.x * ZoomX() + 0.5);
    const int y0 = TruncToInt(from.y * ZoomY() + 0.5);
    const int x1 = TruncToInt(to.x * ZoomX() + 0.5);
    const int y1 = TruncToInt(to.y * ZoomY() + 0.5);
    // Whole pixels already, so the line primitive's flooring leaves them as they are.
    DrawLine(painter, x0, y0, x1, y1, colour, width);
    return true;
}

double PointSegmentDistance(int px, int py, const ZPoint& a, const ZPoint& b)
{
    const double sx = static_cast<double>(b.x) - a.x;
    const double sy = static_cast<double>(b.y) - a.y;
    const double vx = px - static_cast<double>(a.x);
    const double vy = py - static_cast<double>(a.y);
    const double length2 = sx * sx + sy * sy;
    // Coincident ends: the segment is the point a.
    if (length2 == 0.0) {
        return Distance(vx, vy);
    }
    const double dot = vx * sx + vy * sy;
    // Behind a the nearest point is a, however far behind.
    if (dot < 0.0) {
        return Distance(vx, vy);
    }
    const double w = dot / length2;
    const double fx = std::floor(sx * w + 0.5);
    const double fy = std::floor(sy * w + 0.5);
    if (Distance(fx, fy) / std::sqrt(length2) > 1.0) {
        return Distance(px - static_cast<double>(b.x), py - static_cast<double>(b.y));
    }
    return Distance(vx - fx, vy - fy);
}

bool LoadMeshFile(objectdata& mesh, const std::filesystem::path& path)
{
    std::string text;
    if (ReadInputFile(path.string(), kMaxMeshFileBytes, text) != FileRead::Ok) {
        mesh.ClearLists();
        return false;
    }
    SkipByteOrderMark(text);
    std::istringstream in(std::move(text));
    MeshReadReport report;
    mesh.Read(in, report);
    std::string also = report.droppedPolygons == 0
                           ? std::string()
                           : std::to_string(report.droppedPolygons) +
                                 (report.droppedPolygons == 1 ? " polygon" : " polygons") +
                                 " dropped (nodes the file does not give)";
    int line = report.line;
    if (report.nodeLineEnded) {
        also = "line " + std::to_string(report.line) +
               ": the node line ends after its id; the mesh keeps what comes before it" +
               (also.empty() ? "" : ", " + also);
        line = 0;
    }
    ReportDamagedFile(path.string(), "mesh", line, report.word, also);
    return true;
}

}  // namespace qm
