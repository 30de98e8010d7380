// The one entry point of the review-reader fuzzing: bytes read from memory as each of the
// recorded tables, as a layer file and as a mesh file, with the readers' promises checked.
// Used by the deterministic mutation run of the test suite and by the libFuzzer target.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "review/tracing/LayerData.h"
#include "review/recorded/ReviewData.h"
#include "review/tracing/TracingMesh.h"

namespace qm::fuzz {

// Reference readings of a word, written apart from the readers so that the promise "a word that
// is not a number is never read as one" is checked against a second opinion.
namespace reference {

inline std::string_view Trim(std::string_view word)
{
    const std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = word.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return word.substr(first, word.find_last_not_of(blanks) - first + 1);
}

// Digits with an optional leading '-', all of the word; no "-0", which no writer gives.
inline std::optional<int64_t> Whole(std::string_view word)
{
    word = Trim(word);
    if (word.empty() || word.find_first_not_of("-0123456789") != std::string_view::npos ||
        (word.front() == '-' && word.find_first_not_of("-0") == std::string_view::npos)) {
        return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

// A finite decimal number, all of the word ("inf", "nan" and hexadecimal are none).
inline std::optional<double> Real(std::string_view word)
{
    word = Trim(word);
    if (word.empty() || word.find_first_not_of("-+.eE0123456789") != std::string_view::npos ||
        word.front() == '+') {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

inline std::vector<std::string_view> Cells(std::string_view line)
{
    std::vector<std::string_view> cells;
    for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        cells.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) {
            return cells;
        }
        from = comma + 1;
    }
}

// The text without a last line that has no line end: the writers end every line, so such a
// line was cut and no record may come from it.
inline std::string_view WholeLines(std::string_view text)
{
    const std::size_t end = text.find_last_of("\r\n");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// The phase code of a word a run writes, none for any other word.
inline std::optional<int> PhaseWord(std::string_view word)
{
    const std::string_view codes[] = {"Preload", "Compress", "Hold", "Recover", "Rest"};
    for (int i = 0; i < 5; ++i) {
        if (word == codes[i]) {
            return i;
        }
    }
    if (word == "End" || word == "Stretch" || word == "InvalidPhase") {
        return -1;
    }
    return std::nullopt;
}

inline std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(from, i - from));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            from = i + 1;
        }
    }
    if (from < text.size()) {
        lines.push_back(text.substr(from));
    }
    return lines;
}

// The white-space words of the text that are numbers, by kind, each as often as it stands: a
// value a reader took must use up a word of its own.
class NumberWords {
public:
    // The word after BEGIN_LAYER, BEGIN_LINE or BEGIN_CIRCLE is a number no reader keeps.
    explicit NumberWords(std::string_view text)
    {
        const std::string_view blanks = " \t\r\n\v\f";
        bool afterKeyword = false;
        for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;) {
            const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
            const std::string_view word = text.substr(at, end - at);
            at = text.find_first_not_of(blanks, end);
            const bool index = std::exchange(
                afterKeyword, word == "BEGIN_LAYER" || word == "BEGIN_LINE" || word == "BEGIN_CIRCLE");
            if (index) {
                continue;
            }
            if (const auto whole = Whole(word)) {
                ++m_wholes[*whole];
            }
            if (const auto real = Real(word)) {
                ++m_reals[*real];
                float single = 0.0F;
                const auto [last, error] = std::from_chars(word.data(), word.data() + word.size(), single);
                ++m_singles[error == std::errc() ? single : static_cast<float>(*real)];
            }
        }
    }
    bool TakeWhole(int64_t value) { return Take(m_wholes, value); }
    bool TakeReal(double value) { return Take(m_reals, value); }
    bool TakeSingle(double value) { return Take(m_singles, static_cast<float>(value)); }

private:
    template <typename T>
    static bool Take(std::map<T, std::size_t>& pool, T value)
    {
        const auto it = pool.find(value);
        if (it == pool.end() || it->second == 0) {
            return false;
        }
        --it->second;
        return true;
    }

    std::map<int64_t, std::size_t> m_wholes;
    std::map<double, std::size_t> m_reals;
    std::map<float, std::size_t> m_singles;
};

// Whether a kept table record can come from a whole line with as many cells as the header,
// whose cells are numbers of their fields (and, for a phase, whose phase word a run writes):
// a row of another width would be read shifted.
inline std::string TablesReadOnlyNumbers(std::string_view text, const CReviewData& data)
{
    std::vector<std::string_view> lines = Lines(WholeLines(text));
    if (lines.empty()) {
        return {};
    }
    std::string_view header = lines.front();
    if (header.starts_with("\xEF\xBB\xBF")) {
        header.remove_prefix(3);
    }
    std::optional<std::size_t> timeColumn;
    const std::vector<std::string_view> names = Cells(header);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (Trim(names[i]) == "Time(ms)") {
            timeColumn = i;
        }
    }
    std::set<int64_t> times;  // data-table keys the lines give
    std::set<int64_t> keys;   // tracking keys
    std::set<std::tuple<int64_t, int64_t, int>> phases;  // set, cycle, phase code
    // A first line that starts with a whole number is a phase or tracking row whose header was
    // lost; a data table never takes its rows without the header that names the time column.
    const std::optional<int64_t> firstCell = Whole(names.front());
    const bool headerLost = firstCell && !Trim(names.front()).starts_with('-');
    for (std::size_t l = headerLost ? 0 : 1; l < lines.size(); ++l) {
        const std::vector<std::string_view> cells = Cells(lines[l]);
        if (cells.size() != names.size()) {
            continue;
        }
        if (l > 0 && timeColumn && *timeColumn < cells.size() &&
            !Trim(cells[*timeColumn]).starts_with('-')) {
            if (const auto time = Real(cells[*timeColumn])) {
                times.insert(static_cast<int64_t>(std::trunc(*time)));
            }
        }
        const auto first = Whole(cells[0]);
        if (first && *first >= 0 && !Trim(cells[0]).starts_with('-')) {
            keys.insert(*first);
            const auto cycle = cells.size() > 2 ? Whole(cells[2]) : std::nullopt;
            const auto phase = cells.size() > 3 ? PhaseWord(Trim(cells[3])) : std::nullopt;
            if (cycle && !Trim(cells[2]).starts_with('-') && phase) {
                phases.emplace(*first, *cycle, *phase);
            }
        }
    }
    for (const auto& [time, row] : data.m_dataTable) {
        if (!timeColumn) {
            return "data table: a row of a table without a Time(ms) column";
        }
        if (!times.contains(time)) {
            return "data table: a row under a time no line holds as a number";
        }
    }
    for (const auto& [time, point] : data.m_trackingTable) {
        if (!keys.contains(time)) {
            return "tracking points: a point under a time no line holds as a number";
        }
    }
    for (const PhaseRecord& phase : data.m_phases) {
        if (!phases.contains({int64_t{phase.set} + 1, int64_t{phase.cycle} + 1, phase.phase})) {
            return "phase timing: a set, cycle or phase no whole line holds";
        }
    }
    return {};
}

// Whether the numbers of image records parsed from the lines (as file names) are whole times
// of their names.
inline std::string ImageNamesReadOnlyNumbers(std::string_view text)
{
    std::size_t checked = 0;
    for (const std::string_view line : Lines(text)) {
        if (++checked > 200) {
            break;
        }
        const ImageRecord record{std::string(line)};
        if (record.number == kUnmatchedImageNumber) {
            continue;
        }
        const std::string& name = record.fileName;
        const std::size_t p = name.rfind('.');
        const std::size_t q = p == std::string::npos || p == 0 ? std::string::npos
                                                               : name.rfind('.', p - 1);
        const std::size_t start = q == std::string::npos ? 0 : q + 1;
        const std::string_view digits =
            std::string_view(name).substr(start, p == std::string::npos ? 0 : p - start);
        const auto whole = Whole(digits);
        if (digits.empty() || digits.front() == '-' || digits != Trim(digits) || !whole) {
            return "image names: a number read from a name that holds no whole time";
        }
        // The seconds form: six or more digits of seconds before the three of milliseconds.
        std::optional<int64_t> expected = *whole;
        const std::size_t r = q == std::string::npos || q == 0 ? std::string::npos
                                                               : name.rfind('.', q - 1);
        const auto allDigits = [](std::string_view t, std::size_t least) {
            return t.size() >= least && t.size() <= 12 &&
                   t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        const std::string_view seconds =
            r == std::string::npos ? std::string_view{}
                                   : std::string_view(name).substr(r + 1, q - r - 1);
        if (r != std::string::npos && digits.size() == 3 && allDigits(digits, 3) &&
            allDigits(seconds, 6)) {
            expected = *Whole(seconds) * 1000 + *whole;
        }
        if (*expected != record.number) {
            return "image names: a number read from a name that holds no whole time";
        }
    }
    return {};
}

// The name the compression run gives the image of a time in the test Bench001.
inline std::string OwnName(int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08d", number);
    return "Bench001." + std::string(digits) + ".jpg";
}

// Whether the lines, listed as a folder's image names of the compression test Bench001, are
// ordered into images of one time each: of the names of a time the run's own keeps it, else
// the first in the listing; every image stays in the list.
inline std::string ImagesOfOneTimeEach(std::string_view text)
{
    std::vector<ImageRecord> listed;
    for (const std::string_view line : Lines(text)) {
        if (listed.size() == 200) {
            break;
        }
        listed.emplace_back(std::string(line));
    }
    std::vector<ImageRecord> ordered = listed;
    OrderImageRecords(ordered, EngineImageNames{"Bench001", RecordedBy::Compression});
    if (ordered.size() != listed.size()) {
        return "image names: an image left out of the list";
    }
    std::map<int, std::string> firstOfTime;  // the name of each time that keeps it
    for (const ImageRecord& record : listed) {
        if (record.number != kUnmatchedImageNumber) {
            firstOfTime.try_emplace(record.number, record.fileName);
            if (record.fileName == OwnName(record.number)) {
                firstOfTime[record.number] = record.fileName;
            }
        }
    }
    std::set<int> times;
    int previous = std::numeric_limits<int>::min();
    for (const ImageRecord& record : ordered) {
        if (record.number == kUnmatchedImageNumber) {
            previous = std::numeric_limits<int>::max();
            continue;
        }
        if (!times.insert(record.number).second) {
            return "image names: two images of one time";
        }
        if (record.number < previous) {
            return "image names: a timed image after a later one or an unmatched one";
        }
        previous = record.number;
        if (firstOfTime.at(record.number) != record.fileName) {
            return "image names: a copy or a later image of a time kept in place of the run's own";
        }
    }
    if (times.size() != firstOfTime.size()) {
        return "image names: a time of the listing that no image keeps";
    }
    return {};
}

// The flags of the mesh nodes a reading may keep, by id (the first node of an id), read word
// by word as the grammar goes until a node cannot be read: a flag word is 0 or 1 and no other
// number; after "#" in its place the flag follows the type.
inline std::map<int64_t, int> MeshNodeFlags(std::string_view text)
{
    std::map<int64_t, int> flags;
    const std::string_view blanks = " \t\r\n\v\f";
    std::size_t at = 0;
    const auto next = [&]() -> std::optional<std::string_view> {
        at = text.find_first_not_of(blanks, at);
        if (at == std::string_view::npos) {
            at = text.size();
            return std::nullopt;
        }
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end;
        return word;
    };
    for (std::optional<std::string_view> word = next(); word != "List"; word = next()) {
        if (!word) {
            return flags;
        }
    }
    const std::optional<std::string_view> countWord = next();
    const std::optional<int64_t> count = countWord ? Whole(*countWord) : std::nullopt;
    for (int i = 0; i < 4; ++i) {
        next();
    }
    for (int64_t n = 0; count && n < *count; ++n) {
        const auto x = next();
        const auto y = next();
        const auto type = next();
        const auto id = next();
        // A node line that ends after its id is cut there: no node takes the next line's word.
        const std::size_t after = text.find_first_not_of(" \t\v\f", at);
        if (after != std::string_view::npos && (text[after] == '\r' || text[after] == '\n')) {
            return flags;
        }
        const auto flagWord = next();
        if (!flagWord || !Real(*x) || !Real(*y) || !Real(*type) || !Whole(*id)) {
            return flags;
        }
        int flag = *Real(*type) == 2.0 ? 1 : 0;
        if (*flagWord != "#") {
            const std::optional<int64_t> word = Whole(*flagWord);
            if (!word || (*word != 0 && *word != 1)) {
                return flags;
            }
            flag = static_cast<int>(*word);
            for (std::optional<std::string_view> value = next(); value != "#"; value = next()) {
                if (!value || !Real(*value)) {
                    return flags;
                }
            }
        }
        at = std::min(text.find_first_of("\r\n", at), text.size());  // the rest of the line
        flags.try_emplace(*Whole(*id), flag);
    }
    return flags;
}

}  // namespace reference

// What the readers keep of a text that the program's writers could have written: table keys,
// layer points, lines and circles, mesh nodes and polygons, one text each. Values derived from
// a neighbour (a phase's end) and table values (read as their leading number, and counted, when
// they are none) are left out.
inline std::set<std::string> ReviewRecords(std::string_view bytes)
{
    std::set<std::string> records;
    const std::string text(bytes);
    const auto in = [&text] { return std::istringstream(text); };
    CReviewData data;
    data.SetTest("Bench001", nullptr);
    std::istringstream tables = in();
    data.ReadDataTableFrom(tables, "d");
    for (const auto& [time, row] : data.m_dataTable) {
        records.insert("row " + std::to_string(time));
    }
    tables = in();
    data.ReadPhaseTimingFrom(tables, "p");
    for (const PhaseRecord& phase : data.m_phases) {
        std::ostringstream out;
        out << "phase " << phase.set << ' ' << phase.cycle << ' ' << phase.phase;
        records.insert(out.str());
    }
    tables = in();
    data.ReadTrackingPointsFrom(tables, "t");
    for (const auto& [time, point] : data.m_trackingTable) {
        records.insert("point " + std::to_string(time));
    }
    CLayerData layer;
    std::istringstream layerText = in();
    layer.ReadFrom(layerText);
    for (std::size_t i = 0; i < layer.Points().size(); ++i) {
        std::ostringstream out;
        out << "label " << layer.Labels()[i] << ' ' << layer.Points()[i].x << ' '
            << layer.Points()[i].y;
        records.insert(out.str());
    }
    for (const LayerLine& line : layer.Lines()) {
        std::ostringstream out;
        out << "line " << line.x << ' ' << line.y << ' ' << line.dx << ' ' << line.dy;
        records.insert(out.str());
    }
    for (const LayerCircle& circle : layer.Circles()) {
        std::ostringstream out;
        out << "circle " << circle.cx << ' ' << circle.cy << ' ' << circle.r;
        records.insert(out.str());
    }
    // The lines that a folder listing of the test's images would hold ("*jpg").
    std::vector<ImageRecord> images;
    for (const std::string_view line : reference::Lines(text)) {
        if (images.size() == 200) {
            break;
        }
        if (line.ends_with("jpg")) {
            images.emplace_back(std::string(line));
        }
    }
    OrderImageRecords(images, EngineImageNames{"Bench001", RecordedBy::Compression});
    for (const ImageRecord& image : images) {
        if (image.number != kUnmatchedImageNumber) {
            records.insert("image " + std::to_string(image.number) + ' ' + image.fileName);
        }
    }
    objectdata mesh;
    std::istringstream meshText = in();
    mesh.Read(meshText);
    for (const auto& [id, node] : mesh.m_nodes) {
        std::ostringstream out;
        out << "node " << id << ' ' << node.x << ' ' << node.y << ' ' << node.type << ' '
            << node.flag;
        for (const double value : node.values) {
            out << ' ' << value;
        }
        records.insert(out.str());
    }
    for (const auto& [id, polygon] : mesh.m_polygons) {
        std::string out = "polygon " + std::to_string(id);
        for (const int node : polygon.nodeIds) {
            out += ' ' + std::to_string(node);
        }
        records.insert(out);
    }
    return records;
}

// Empty when every promise holds, else what went wrong.
inline std::string RunReviewReadersInput(std::string_view bytes)
{
    const std::string text(bytes);
    const auto in = [&text] { return std::istringstream(text); };
    // Every line end counts, so no reader can report a line beyond this.
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) {
            ++lineEnds;
        }
    }

    CReviewData data;
    data.SetTest("Bench001", nullptr);
    {
        std::istringstream s = in();
        data.ReadDataTableFrom(s, "Bench001Data.csv");
    }
    for (const auto& [time, row] : data.m_dataTable) {
        if (time < 0 || row.time != time) {
            return "data table: a row under a time that is no time of the run";
        }
    }
    {
        std::istringstream s = in();
        data.ReadPhaseTimingFrom(s, "Bench001_PhaseTiming.csv");
    }
    for (std::size_t i = 0; i < data.m_phases.size(); ++i) {
        const PhaseRecord& phase = data.m_phases[i];
        if (phase.set < 0 || phase.phase < -1 || phase.phase > 4 || !std::isfinite(phase.start) ||
            !std::isfinite(phase.end)) {
            return "phase timing: a record that cannot be kept";
        }
        // The run writes a line at each change of phase, in time order.
        if (i > 0) {
            const PhaseRecord& before = data.m_phases[i - 1];
            if (phase.start < before.start) {
                return "phase timing: a phase that starts before the one before it";
            }
            if (phase.phase >= 0 && phase.set == before.set && phase.cycle == before.cycle &&
                phase.phase == before.phase) {
                return "phase timing: one phase twice in a row";
            }
        }
    }
    {
        std::istringstream s = in();
        data.ReadTrackingPointsFrom(s, "Bench001_TrackingPoint.csv");
    }
    for (const auto& [time, point] : data.m_trackingTable) {
        if (time < 0) {
            return "tracking points: a point under a negative time";
        }
    }
    if (data.m_dataTable.size() + data.m_trackingTable.size() + data.m_phases.size() >
        3 * (lineEnds + 1)) {
        return "tables: more records than lines";
    }
    // A word that is not a number is never read as one.
    if (std::string problem = reference::TablesReadOnlyNumbers(text, data); !problem.empty()) {
        return problem;
    }
    if (std::string problem = reference::ImageNamesReadOnlyNumbers(text); !problem.empty()) {
        return problem;
    }
    if (std::string problem = reference::ImagesOfOneTimeEach(text); !problem.empty()) {
        return problem;
    }

    CLayerData layer;
    // Shape values the file does not give keep this one, so that those it gave are told apart.
    constexpr double kNotRead = -12345.5;
    layer.Shapes().fill(kNotRead);
    {
        std::istringstream s = in();
        const LayerReadStop stop = layer.ReadFrom(s);
        if (stop.line < 0 || static_cast<std::size_t>(stop.line) > lineEnds + 1) {
            return "layer: the stop names a line the file does not have";
        }
    }
    if (layer.Labels().size() != layer.Points().size()) {
        return "layer: labels and points differ in number";
    }
    if (layer.Points().size() > text.size()) {
        return "layer: more points than bytes";
    }
    {
        // No layer record comes from a last line without its line end.
        reference::NumberWords words(reference::WholeLines(text));
        for (std::size_t i = 0; i < layer.Points().size(); ++i) {
            const math::Vector2& point = layer.Points()[i];
            if (!words.TakeWhole(layer.Labels()[i]) || !words.TakeSingle(point.x) ||
                !words.TakeSingle(point.y)) {
                return "layer: a label or coordinate that no word of its own holds";
            }
        }
        const auto finite = [&words](double value) {
            return !std::isfinite(value) || words.TakeReal(value);  // the writer's failed fits
        };
        for (const LayerLine& line : layer.Lines()) {
            if (!finite(line.x) || !finite(line.y) || !finite(line.dx) || !finite(line.dy)) {
                return "layer: a line value that no word of its own holds";
            }
        }
        for (const LayerCircle& circle : layer.Circles()) {
            if (!finite(circle.cx) || !finite(circle.cy) || !finite(circle.r)) {
                return "layer: a circle value that no word of its own holds";
            }
        }
        for (const double value : layer.Shapes()) {
            if (value != kNotRead && !finite(value)) {
                return "layer: a shape value that no word of its own holds";
            }
        }
    }

    objectdata mesh;
    {
        std::istringstream s = in();
        MeshReadReport report;
        mesh.Read(s, report);
        if (report.line < 0 || static_cast<std::size_t>(report.line) > lineEnds + 1) {
            return "mesh: the stop names a line the file does not have";
        }
    }
    if (mesh.m_nodes.size() > text.size()) {
        return "mesh: more nodes than the file could give";
    }
    {
        reference::NumberWords words(text);
        for (const auto& [id, node] : mesh.m_nodes) {
            if (!words.TakeWhole(id) || !words.TakeSingle(node.x) || !words.TakeSingle(node.y) ||
                !words.TakeReal(node.type)) {
                return "mesh: a node id or position that no word of its own holds";
            }
            for (const double value : node.values) {
                if (!words.TakeReal(value)) {
                    return "mesh: a node value that no word of its own holds";
                }
            }
        }
        for (const auto& [id, polygon] : mesh.m_polygons) {
            if (!words.TakeWhole(id)) {
                return "mesh: a polygon id that no word of its own holds";
            }
        }
        for (std::size_t r = 0; r < mesh.m_nodeGrid.RowCount(); ++r) {
            for (std::size_t c = 0; c < mesh.m_nodeGrid.ColCount(); ++c) {
                if (!words.TakeWhole(mesh.m_nodeGrid(r, c))) {
                    return "mesh: a grid value that no word of its own holds";
                }
            }
        }
    }
    {
        // A flag word is 0 or 1: a node read past any other word would carry a flag it lacks.
        const std::map<int64_t, int> flags = reference::MeshNodeFlags(text);
        for (const auto& [id, node] : mesh.m_nodes) {
            const auto flag = flags.find(id);
            if (flag == flags.end() || flag->second != node.flag) {
                return "mesh: a node past a flag word that is not 0 or 1, or with another flag";
            }
        }
    }
    for (const auto& [id, polygon] : mesh.m_polygons) {
        for (const int node : polygon.nodeIds) {
            if (!mesh.m_nodes.contains(node)) {
                return "mesh: a polygon over a node the file does not give";
            }
        }
    }
    for (const auto& [id, segment] : mesh.m_segments) {
        if (!mesh.m_nodes.contains(segment.nodeA) || !mesh.m_nodes.contains(segment.nodeB)) {
            return "mesh: a segment over a node the file does not give";
        }
    }
    return {};
}

}  // namespace qm::fuzz
