/*
 * Turns the files a recorded test left on disk into image lists and tables, and answers when a
 * phase, cycle or set started or ended, in ms. SetTest has to run first, because the other loaders
 * build their file names from the test name. The three table readers cut each line into cells,
 * turn these into records through the small helpers, and return -1 with their table untouched when
 * the file does not open. The time queries look in the recorded phases first and fall back to the
 * planned times of the set table, or to 0 without one.
 */
#include "review/ReviewData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"

namespace qm {
namespace {

constexpr double kLastPhaseLength = 100000.0;  // ms given to a phase nothing followed
constexpr double kMsPerSecond = 1000.0;

// The first maxCells cells of a line; cells beyond them are not looked at.
std::vector<std::string_view> SplitCells(std::string_view line, std::size_t maxCells)
{
    // The cells are views into the caller's line and die when it changes. An empty line gives one
    // empty cell, and a trailing comma gives an empty last cell. With maxCells 3, "1,2,3,4" gives
    // "1", "2" and "3", not "3,4".
    std::vector<std::string_view> cells;
    std::size_t from = 0;
    while (cells.size() < maxCells) {
        const std::size_t comma = line.find(',', from);
        cells.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) {
            break;
        }
        from = comma + 1;
    }
    return cells;
}

// A line with too few cells reads as if the rest were empty, so IntCell and DoubleCell turn the
// absent numbers into 0.
std::string_view CellAt(const std::vector<std::string_view>& cells, std::size_t index)
{
    return index < cells.size() ? cells[index] : std::string_view{};
}

// A number cell: 0 when it holds no number; nothing when it does not fit an int.
std::optional<long> IntCell(std::string_view cell)
{
    const ParseResult<long> parsed = ParseLeadingInt(cell);
    if (parsed.status == ParseStatus::OutOfRange) {
        return std::nullopt;
    }
    return parsed.ok() ? parsed.value : 0;
}

double DoubleCell(std::string_view cell)
{
    const ParseResult<double> parsed = ParseLeadingDouble(cell);
    return parsed.ok() ? parsed.value : 0.0;
}

// A real number truncated toward zero, when the result is an int.
std::optional<int> TruncatedInt(double value)
{
    const double whole = std::trunc(value);
    // The test is negated so that NaN, which fails every comparison, is refused too; converting
    // such a value to int would be undefined.
    if (!(whole >= static_cast<double>(std::numeric_limits<int>::min()) &&
          whole <= static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

// The tables count sets and cycles from 1, the code from 0: "1" becomes 0. A cell of 0 or without
// a number becomes -1, which ReadPhaseTiming uses to drop a row.
std::optional<int> FromOne(long number)
{
    const long index = number - 1;
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(index);
}

// The position of the word is the phase's code, and the same numbers are cast to SetPhase for the
// planned times, so the order here must match that enum. The match is exact; another word gives
// -1.
int PhaseCode(std::string_view word)
{
    static constexpr std::array<std::string_view, 5> kWords = {"Preload", "Compress", "Hold",
                                                               "Recover", "Rest"};
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        if (word == kWords[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

ImageRecord::ImageRecord(std::string path) : path(std::move(path))
{
    // The parameter has been moved from by now, so the member is the one to read.
    ParseFileName(this->path);
}

// Takes the image's number from between the last two dots of the file name: "Test.400.jpg" gives
// number 400 and timeText "400.jpg". With a single dot the parse starts at the beginning of the
// name; without a dot nothing is parsed and the number is 0.
void ImageRecord::ParseFileName(std::string name)
{
    const std::size_t slash = name.rfind('/');
    fileName = slash == std::string::npos ? std::move(name) : name.substr(slash + 1);
    const std::size_t p = fileName.rfind('.');
    std::size_t start = 0;  // just after q, the dot before p
    if (p != std::string::npos && p > 0) {
        const std::size_t q = fileName.rfind('.', p - 1);
        start = q == std::string::npos ? 0 : q + 1;
    }
    // The piece handed to the parser includes the closing dot, "400." in the example, where the
    // leading number ends anyway.
    const std::size_t length = p == std::string::npos ? 0 : p + 1 - start;
    const ParseResult<long> parsed = ParseLeadingInt(std::string_view(fileName).substr(start, length));
    number = parsed.ok() ? static_cast<int>(parsed.value) : 0;
    timeText = fileName.substr(start);
}

// Only the pointer to the set table is kept, so the table must outlive every time query, or
// SetTest must be called again.
void CReviewData::SetTest(std::string testName, const SetTable* setTable)
{
    m_testName = std::move(testName);
    m_setTable = setTable;
}

std::string CReviewData::LogPath(const std::string& testFolder, const char* suffix) const
{
    return testFolder + "/Logs/" + m_testName + suffix;
}

void CReviewData::LoadImageList(const std::string& folder, bool auxiliary, ReviewImageSizes& sizes)
{
    std::vector<std::string> paths;
    DirUtilL().FindFiles(paths, folder, m_testName, "jpg", nullptr);
    std::vector<ImageRecord>& list = auxiliary ? m_auxImages : m_images;
    std::vector<ImageRecord> found;
    found.reserve(paths.size());
    for (std::string& path : paths) {
        found.emplace_back(std::move(path));
    }
    // Numbers of seven or more digits are written unpadded, so name order is not always time
    // order; equal numbers keep their name order.
    std::stable_sort(found.begin(), found.end(),
                     [](const ImageRecord& a, const ImageRecord& b) { return a.number < b.number; });
    // Appends, so a second call for the same camera adds to its list. Moving the records out
    // leaves the size of found unchanged, and the code below relies on that size.
    list.insert(list.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
    if (found.empty()) {
        return;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    // Measures the first image just added, the one with the lowest number. When its size cannot be
    // read or does not fit an int, the sizes keep their former values but the images stay listed.
    if (m_imageLoader.GetImageSize(list[list.size() - found.size()].path, width, height) != 0 ||
        width > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return;
    }
    if (auxiliary) {
        sizes.camera2Width = static_cast<int>(width);
        sizes.camera2Height = static_cast<int>(height);
    } else {
        sizes.cameraWidth = static_cast<int>(width);
        sizes.cameraHeight = static_cast<int>(height);
        // One pixel per 160 of image width, but at least 8: a width of 1280 gives 8, 1920 gives
        // 12. Only the first camera's images set it.
        sizes.trackedPointRadius = std::max(8, static_cast<int>(width) / 160);
    }
}

int CReviewData::ReadPhaseTiming(const std::string& testFolder)
{
    std::ifstream in(LogPath(testFolder, "_PhaseTiming.csv"), std::ios::binary);
    if (!in.is_open()) {
        return -1;
    }
    m_phases.clear();
    std::string line;
    ReadLine(in, line);  // header
    while (ReadLine(in, line)) {
        if (line.empty()) {
            continue;  // would close the open phase at 0
        }
        const std::vector<std::string_view> cells = SplitCells(line, 5);
        const std::optional<long> setNumber = IntCell(CellAt(cells, 0));
        const std::optional<long> cycleNumber = IntCell(CellAt(cells, 2));
        if (!setNumber || !cycleNumber) {
            continue;
        }
        const std::optional<int> set = FromOne(*setNumber);
        const std::optional<int> cycle = FromOne(*cycleNumber);
        if (!set || !cycle) {
            continue;
        }
        PhaseRecord record;
        record.set = *set;
        record.cycle = *cycle;
        record.phase = PhaseCode(CellAt(cells, 3));
        // Rounds to a tenth of a millisecond: 1234.56 becomes 1234.6.
        record.start = std::floor(DoubleCell(CellAt(cells, 4)) * 10.0 + 0.5) / 10.0;
        // The file gives only start times, so each phase ends where the next line starts. This
        // must come before the push, while back() is still the previous phase.
        if (!m_phases.empty()) {
            m_phases.back().end = record.start;  // also when this line is not kept
        }
        if (record.set >= 0) {
            m_phases.push_back(record);
        }
    }
    // Only a phase that no later line closed still has its negative end. One starting at 5000 ms
    // gets the end 105000.
    if (!m_phases.empty() && m_phases.back().end < 0) {
        m_phases.back().end = m_phases.back().start + kLastPhaseLength;
    }
    return 1;
}

// Finds the columns by their header names, so their order is free; a column that is absent leaves
// its field at the record's default. The rows are keyed by time in whole ms.
int CReviewData::ReadDataTable(const std::string& testFolder)
{
    std::ifstream in(testFolder + "/" + m_testName + "Data.csv", std::ios::binary);
    if (!in.is_open()) {
        return -1;
    }
    m_dataTable.clear();
    std::string line;
    if (!ReadLine(in, line)) {
        return 1;
    }
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t timeColumn = kNone;
    std::size_t forceColumn = kNone;
    std::size_t xForceColumn = kNone;
    std::size_t tipColumn = kNone;
    std::size_t xTipColumn = kNone;
    // These views point into line, which the row loop overwrites, so after the columns are found
    // only the number of header cells may be used.
    const std::vector<std::string_view> header =
        SplitCells(line, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string_view cell = header[i];
        if (cell == "Time(ms)") {
            timeColumn = i;
        } else if (cell == "Force(uN)" || cell == "ZForce(uN)") {
            forceColumn = i;
        } else if (cell == "XForce(uN)") {
            xForceColumn = i;
        } else if (cell == "Tip Displacement(um)" || cell == "ZTip Displacement(um)") {
            tipColumn = i;
        } else if (cell == "XTip Displacement(um)") {
            xTipColumn = i;
        }
    }
    if (xForceColumn != kNone) {
        m_hasShearData = true;
    }
    const auto fill = [](const std::vector<std::string_view>& cells, std::size_t column,
                         double& field) {
        if (column < cells.size()) {
            field = DoubleCell(cells[column]);
        }
    };
    while (ReadLine(in, line)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string_view> cells = SplitCells(line, header.size());
        DataRecord record;
        // Without a time column all rows share the record's default time, so only the first is
        // kept.
        if (timeColumn != kNone) {
            if (timeColumn >= cells.size()) {
                continue;  // a short row without its time
            }
            // A time of 400.7 is stored under 400, and a cell without a number under 0.
            const std::optional<int> time = TruncatedInt(DoubleCell(cells[timeColumn]));
            if (!time) {
                continue;
            }
            record.time = *time;
        }
        fill(cells, forceColumn, record.force);
        fill(cells, xForceColumn, record.xForce);
        fill(cells, tipColumn, record.tipDisplacement);
        fill(cells, xTipColumn, record.xTipDisplacement);
        m_dataTable.emplace(record.time, record);  // the first row of a time stays
    }
    return 1;
}

// Keyed by the first cell, with x and y after it. A missing or unreadable coordinate becomes 0,
// while a key out of range drops the line.
int CReviewData::ReadTrackingPoints(const std::string& testFolder)
{
    std::ifstream in(LogPath(testFolder, "_TrackingPoint.csv"), std::ios::binary);
    if (!in.is_open()) {
        return -1;
    }
    m_trackingTable.clear();
    std::string line;
    ReadLine(in, line);  // header
    while (ReadLine(in, line)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string_view> cells = SplitCells(line, 3);
        const std::optional<long> key = IntCell(CellAt(cells, 0));
        if (!key) {
            continue;
        }
        TrackedPoint point;
        point.x = DoubleCell(CellAt(cells, 1));
        point.y = DoubleCell(CellAt(cells, 2));
        m_trackingTable.emplace(static_cast<int>(*key), point);  // the first point stays
    }
    return 1;
}

int CReviewData::FindPhaseRecord(int set, int cycle, int phase) const
{
    for (std::size_t i = 0; i < m_phases.size(); ++i) {
        const PhaseRecord& r = m_phases[i];
        if (r.set == set && r.cycle == cycle && r.phase == phase) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The fallbacks are the protocol's planned times in seconds; the records count ms.
double CReviewData::GetPhaseStart(int set, int cycle, int phase) const
{
    // Phase -1 asks for the start of the cycle: the first record of that set and cycle counts,
    // whatever its phase.
    if (phase == -1) {
        for (const PhaseRecord& r : m_phases) {
            if (r.set == set && r.cycle == cycle) {
                return r.start;
            }
        }
    } else if (const int index = FindPhaseRecord(set, cycle, phase); index >= 0) {
        return m_phases[static_cast<std::size_t>(index)].start;
    }
    if (m_setTable == nullptr) {
        return 0.0;
    }
    // A planned start of 2.5 s is returned as 2500. Phase -1 is passed on to the set table as it
    // is.
    return m_setTable->GetPhaseStartTime(set, cycle, static_cast<SetPhase>(phase)) * kMsPerSecond;
}

// Here -1 does not stand for the whole cycle: it matches only a record whose phase word was
// unknown, and otherwise goes to the set table.
double CReviewData::GetPhaseEnd(int set, int cycle, int phase) const
{
    if (const int index = FindPhaseRecord(set, cycle, phase); index >= 0) {
        return m_phases[static_cast<std::size_t>(index)].end;
    }
    if (m_setTable == nullptr) {
        return 0.0;
    }
    return m_setTable->GetPhaseEndTime(set, cycle, static_cast<SetPhase>(phase)) * kMsPerSecond;
}

double CReviewData::GetCycleEnd(int set, int cycle) const
{
    const auto same = [&](const PhaseRecord& r) { return r.set == set && r.cycle == cycle; };
    auto it = std::find_if(m_phases.begin(), m_phases.end(), same);
    if (it != m_phases.end()) {
        // Walks the unbroken run of records of this cycle, in file order, and takes the end of the
        // last one.
        while (std::next(it) != m_phases.end() && same(*std::next(it))) {
            ++it;
        }
        return it->end;
    }
    // The planned end of a cycle is the start of the next, so the largest int is turned away
    // before cycle + 1 can overflow.
    if (m_setTable == nullptr || cycle == std::numeric_limits<int>::max()) {
        return 0.0;
    }
    return m_setTable->GetPhaseStartTime(set, cycle + 1, static_cast<SetPhase>(-1)) * kMsPerSecond;
}

double CReviewData::GetSetEnd(int set) const
{
    // The search starts at the set's first cycle; a set with no record of cycle 0 gets its planned
    // end, even if later cycles were recorded.
    auto it = std::find_if(m_phases.begin(), m_phases.end(),
                           [&](const PhaseRecord& r) { return r.set == set && r.cycle == 0; });
    if (it != m_phases.end()) {
        // Cycles are not compared here, so the walk runs through all adjacent records of the set.
        while (std::next(it) != m_phases.end() && std::next(it)->set == set) {
            ++it;
        }
        return it->end;
    }
    if (m_setTable == nullptr) {
        return 0.0;
    }
    // No record of cycle 0 exists at this point, so GetPhaseStart returns the planned start,
    // already in ms. A duration of 30 s and a start at 5 s give 35000.
    return m_setTable->GetSetDuration(set) * kMsPerSecond + GetPhaseStart(set, 0, -1);
}

}  // namespace qm
