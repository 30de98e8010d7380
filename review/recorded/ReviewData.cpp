#include "review/recorded/ReviewData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/DirUtil.h"
#include "platform/GuardedFile.h"
#include "platform/Numbers.h"
#include "platform/TextFile.h"

namespace qm {
namespace {

constexpr double kLastPhaseLength = 100000.0;  // ms given to a phase nothing followed
constexpr const char* kNotTheHeadersCells = "not as many cells as the header";
constexpr double kMsPerSecond = 1000.0;

// The first maxCells cells of a line; cells beyond them are not looked at.
std::vector<std::string_view> SplitCells(std::string_view line, std::size_t maxCells)
{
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

// The cells a line holds; a row is read only with as many as its header.
std::size_t CellCount(std::string_view line)
{
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

std::string_view CellAt(const std::vector<std::string_view>& cells, std::size_t index)
{
    return index < cells.size() ? cells[index] : std::string_view{};
}

// How many records or values one kind of damage cost, and the first line it was met on.
struct Skips {
    std::size_t count = 0;
    int firstLine = 0;
    void Add(int line)
    {
        if (count++ == 0) {
            firstLine = line;
        }
    }
};

// A value cell; one that is no finite number in full is counted and reads as its leading
// number, or 0.
double ValueCell(std::string_view cell, Skips& notNumbers, int line)
{
    if (const std::optional<double> value = RealNumberWord(cell)) {
        return *value;
    }
    notNumbers.Add(line);
    const ParseResult<double> parsed = ParseLeadingDouble(cell);
    return parsed.ok() && std::isfinite(parsed.value) ? parsed.value : 0.0;
}

// A time cell: a number of the run's clock, which starts at 0 ("-0" is a damaged cell too),
// truncated toward zero into the int range. Nothing for anything else: such a row would
// otherwise be merged into the row of time 0.
std::optional<int> TimeCell(std::string_view cell)
{
    cell = TrimWord(cell);
    if (cell.starts_with('-')) {
        return std::nullopt;
    }
    const std::optional<double> value = RealNumberWord(cell);
    if (!value || std::trunc(*value) > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(std::trunc(*value));
}

// A whole time key of the run's clock (tracking table, image names).
std::optional<int> KeyCell(std::string_view cell)
{
    const std::optional<int64_t> key =
        WholeNumberWord(cell, 0, std::numeric_limits<int32_t>::max());
    return key ? std::optional<int>(static_cast<int>(*key)) : std::nullopt;
}

// "3 rows skipped (time not a whole number, first at line 4), 1 value not a number (line 7)";
// empty when nothing was skipped.
struct Count {
    const Skips& skips;
    const char* one;
    const char* many;
    const char* why;  // null: the count says it all
};
std::string CountsText(std::initializer_list<Count> counts)
{
    std::string text;
    for (const Count& c : counts) {
        const std::size_t n = c.skips.count;
        if (n == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(n) + " " + (n == 1 ? c.one : c.many) + " (";
        if (c.why != nullptr) {
            text += std::string(c.why) + ", ";
        }
        text += (n == 1 ? "line " : "first at line ") + std::to_string(c.skips.firstLine) + ")";
    }
    return text;
}

// The header line without a byte-order mark in front.
void SkipMark(std::string& line)
{
    if (line.starts_with("\xEF\xBB\xBF")) {
        line.erase(0, 3);
    }
}

// The phase-timing and tracking tables' headers start with a word ("Set", "Time (mS)"), their
// rows with a number: a first line that starts with one is a row whose header was lost.
bool FirstLineIsARow(std::string_view line)
{
    return WholeNumberWord(CellAt(SplitCells(line, 1), 0)).has_value();
}
constexpr const char* kHeaderLost = "no header row, line 1 read as a row";

// Two parts of a file's note, either of which may be empty.
std::string JoinNotes(const std::string& first, const std::string& second)
{
    return first.empty() || second.empty() ? first + second : first + ", " + second;
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The code of a phase word: 0 to 4 for the phases a record is looked up by, -1 for the other
// words the runs write ("End" on the last sample's line, "Stretch" for the biaxial tester's
// first phase); none for a word no run writes.
std::optional<int> PhaseCode(std::string_view word)
{
    static constexpr std::array<std::string_view, 5> kWords = {"Preload", "Compress", "Hold",
                                                               "Recover", "Rest"};
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        if (word == kWords[i]) {
            return static_cast<int>(i);
        }
    }
    if (word == "End" || word == "Stretch" || word == "InvalidPhase") {
        return -1;
    }
    return std::nullopt;
}

// The lines of a recorded table, counted from 1 (the header). The runs write whole lines only,
// so a last line without its line end was cut short by the end of the file: it is no record.
class TableLines {
public:
    explicit TableLines(std::istream& in) : m_in(in) {}

    // The next line; false at the end of the file, also at a last line that was cut short.
    bool Next(std::string& line)
    {
        if (!ReadLine(m_in, line)) {
            return false;
        }
        ++m_number;
        if (m_in.eof()) {
            if (!TrimWord(line).empty()) {
                m_cut.Add(m_number);
            }
            return false;
        }
        return true;
    }
    // The next line that is not empty (an empty line is no record, and would close the open
    // phase at 0); false as Next.
    bool NextRecord(std::string& line)
    {
        while (Next(line)) {
            if (!line.empty()) {
                return true;
            }
        }
        return false;
    }
    int Number() const { return m_number; }
    const Skips& Cut() const { return m_cut; }
    // What a table without a whole header line is: "" when the header was read.
    std::string HeaderNote() const
    {
        if (m_cut.count > 0 && m_cut.firstLine == 1) {
            return "the file ends inside its header";
        }
        return m_number == 0 ? "the file is empty" : "";
    }

private:
    std::istream& m_in;
    int m_number = 0;
    Skips m_cut;
};

}  // namespace

std::optional<int> TimeInName(std::string_view digits)
{
    return digits == TrimWord(digits) ? KeyCell(digits) : std::nullopt;
}

ImageRecord::ImageRecord(std::string path) : path(std::move(path))
{
    ParseFileName(this->path);
}

namespace {

bool AllDigits(std::string_view text, std::size_t count)
{
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The seconds of the biaxial seconds form: six digits, more past 999,999 s.
bool SecondsDigits(std::string_view text)
{
    return text.size() >= 6 && AllDigits(text, text.size());
}

}  // namespace

std::size_t ImageTimeTextStart(std::string_view fileName)
{
    const std::size_t p = fileName.rfind('.');
    if (p == std::string_view::npos || p == 0) {
        return 0;
    }
    const std::size_t q = fileName.rfind('.', p - 1);
    if (q == std::string_view::npos) {
        return 0;
    }
    // The seconds form: three digits between the last two dots, six or more before them.
    if (q > 0 && AllDigits(fileName.substr(q + 1, p - q - 1), 3)) {
        const std::size_t r = fileName.rfind('.', q - 1);
        if (r != std::string_view::npos && SecondsDigits(fileName.substr(r + 1, q - r - 1))) {
            return r + 1;
        }
    }
    return q + 1;
}

std::optional<int> ImageTimeOf(std::string_view timeText)
{
    const std::size_t dot = timeText.find('.');
    const std::string_view first = timeText.substr(0, dot);
    const std::string_view rest = dot == std::string_view::npos ? std::string_view{}
                                                                : timeText.substr(dot + 1);
    const std::size_t second = rest.find('.');
    if (SecondsDigits(first) && second != std::string_view::npos &&
        AllDigits(rest.substr(0, second), 3)) {
        // Past 2^31 ms the time fits no int: no time, never the seconds read as ms.
        const std::optional<int> seconds = TimeInName(first);
        const std::optional<int> ms = TimeInName(rest.substr(0, second));
        if (!seconds || !ms || *seconds > (std::numeric_limits<int>::max() - *ms) / 1000) {
            return std::nullopt;
        }
        return *seconds * 1000 + *ms;
    }
    return TimeInName(first);
}

bool EngineImageNames::IsOwn(const ImageRecord& record) const
{
    if (testName.empty() || record.number == kUnmatchedImageNumber) {
        return false;
    }
    const auto named = [&](const std::string& time) {
        return record.fileName == testName + "." + time + ".jpg";
    };
    const int ms = record.number;
    if (engine == RecordedBy::Compression) {
        return named(FormatC("%08d", ms));
    }
    return named(FormatC("%06d", ms)) || named(FormatC("%06d.%03d", ms / 1000, ms % 1000));
}

void ImageRecord::ParseFileName(std::string name)
{
    const std::size_t slash = name.rfind('/');
    fileName = slash == std::string::npos ? std::move(name) : name.substr(slash + 1);
    timeText = fileName.substr(ImageTimeTextStart(fileName));
    // Only a whole time of the run's clock: a name holding none ("..", "nan", "1e5", a time
    // beyond int) would otherwise match the row of time 0 or of its leading digits.
    const std::optional<int> time =
        fileName.find('.') == std::string::npos ? std::nullopt : ImageTimeOf(timeText);
    number = time ? *time : kUnmatchedImageNumber;
}

void CReviewData::SetTest(std::string testName, const SetTable* setTable, RecordedBy engine)
{
    m_testName = std::move(testName);
    m_setTable = setTable;
    m_engine = engine;
}

std::string CReviewData::LogPath(const std::string& testFolder, const char* suffix) const
{
    return testFolder + "/Logs/" + m_testName + suffix;
}

std::string OrderImageRecords(std::vector<ImageRecord>& records, const EngineImageNames& own)
{
    // Numbers of seven or more digits are written unpadded, so name order is not always time
    // order; equal numbers keep their listing order, and images without a time go last.
    const auto byTime = [](const ImageRecord& a, const ImageRecord& b) {
        const auto key = [](const ImageRecord& r) {
            return std::pair(r.number == kUnmatchedImageNumber, r.number);
        };
        return key(a) < key(b);
    };
    std::stable_sort(records.begin(), records.end(), byTime);
    // Of two images of one time (a copy beside the run's own image) one keeps the time: the
    // other would show the same row and point as another image. The run's own name wins over
    // a copy whose name sorts before it ("T.000001000.jpg" beside "T.00001000.jpg").
    std::vector<ImageRecord> repeated;
    std::vector<ImageRecord> timeless;
    {
        std::vector<ImageRecord> kept;
        kept.reserve(records.size());
        for (std::size_t i = 0; i < records.size();) {
            const int number = records[i].number;
            std::size_t end = i;
            while (end < records.size() && records[end].number == number) {
                ++end;
            }
            if (number == kUnmatchedImageNumber) {
                std::move(records.begin() + static_cast<std::ptrdiff_t>(i),
                          records.begin() + static_cast<std::ptrdiff_t>(end),
                          std::back_inserter(timeless));
                i = end;
                continue;
            }
            std::size_t keeper = i;
            for (std::size_t k = i; k < end; ++k) {
                if (own.IsOwn(records[k])) {
                    keeper = k;
                    break;
                }
            }
            for (std::size_t k = i; k < end; ++k) {
                if (k == keeper) {
                    kept.push_back(std::move(records[k]));
                } else {
                    records[k].number = kUnmatchedImageNumber;
                    repeated.push_back(std::move(records[k]));
                }
            }
            i = end;
        }
        records = std::move(kept);
    }
    std::string note;
    const auto count = [&note](const std::vector<ImageRecord>& left, const char* one,
                               const char* many) {
        if (left.empty()) {
            return;
        }
        note += note.empty() ? "" : ", ";
        note += std::to_string(left.size()) + (left.size() == 1 ? one : many) +
                " (left unmatched, " + (left.size() == 1 ? "" : "first ") + left.front().fileName +
                ")";
    };
    count(timeless, " image without a time in its name", " images without a time in their names");
    count(repeated, " image with another's time", " images with others' times");
    for (std::vector<ImageRecord>* left : {&repeated, &timeless}) {
        records.insert(records.end(), std::make_move_iterator(left->begin()),
                       std::make_move_iterator(left->end()));
    }
    return note;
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
    std::string note = OrderImageRecords(found, EngineImageNames{m_testName, m_engine});
    // The camera size from the first image that decodes: a header alone may promise a size
    // that no picture has (an empty file, a frame of 65535 x 65535).
    std::size_t sized = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    for (; sized < found.size(); ++sized) {
        std::unique_ptr<Image> image;
        if (m_imageLoader.ReadImage(image, found[sized].path) == 0 && image != nullptr &&
            image->GetWidth() > 0 && image->GetHeight() > 0 &&
            image->GetWidth() <= static_cast<uint32_t>(std::numeric_limits<int>::max()) &&
            image->GetHeight() <= static_cast<uint32_t>(std::numeric_limits<int>::max())) {
            width = image->GetWidth();
            height = image->GetHeight();
            break;
        }
    }
    if (sized > 0) {
        note += note.empty() ? "" : ", ";
        note += "the first image " + found.front().fileName + " cannot be read";
        note += sized < found.size()
                    ? "; the camera size is taken from " + found[sized].fileName
                    : sized == 1 ? "; the camera size is not known"
                                 : "; no image can be read, the camera size is not known";
    }
    SetNote(FileNameOf(folder), std::move(note));
    list.insert(list.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
    if (sized == found.size()) {
        return;
    }
    if (auxiliary) {
        sizes.camera2Width = static_cast<int>(width);
        sizes.camera2Height = static_cast<int>(height);
    } else {
        sizes.cameraWidth = static_cast<int>(width);
        sizes.cameraHeight = static_cast<int>(height);
        sizes.trackedPointRadius = std::max(8, static_cast<int>(width) / 160);
    }
}

void CReviewData::SetNote(const std::string& fileName, std::string text)
{
    std::erase_if(m_readNotes, [&](const ReadNote& note) { return note.fileName == fileName; });
    if (!text.empty()) {
        m_readNotes.push_back(ReadNote{fileName, std::move(text)});
    }
}

void CReviewData::AddNote(const std::string& fileName, std::string text)
{
    for (ReadNote& note : m_readNotes) {
        if (note.fileName == fileName) {
            note.text += ", " + text;
            return;
        }
    }
    m_readNotes.push_back(ReadNote{fileName, std::move(text)});
}

int CReviewData::OpenTable(const std::string& path, std::string& text)
{
    const FileRead result = ReadInputFile(path, kMaxTextFileBytes, text);
    if (result == FileRead::Missing) {
        SetNote(FileNameOf(path), {});
        return -1;  // an empty table, as the run may not have written it
    }
    if (result != FileRead::Ok) {
        SetNote(FileNameOf(path), FileReadReason(result, kMaxTextFileBytes));
        return -1;
    }
    return 1;
}

int CReviewData::ReadPhaseTiming(const std::string& testFolder)
{
    const std::string path = LogPath(testFolder, "_PhaseTiming.csv");
    std::string text;
    if (OpenTable(path, text) < 0) {
        return -1;
    }
    std::istringstream in(std::move(text));
    ReadPhaseTimingFrom(in, FileNameOf(path));
    return 1;
}

void CReviewData::ReadPhaseTimingFrom(std::istream& in, const std::string& fileName)
{
    m_phases.clear();
    Skips notKept;
    Skips unknownPhases;
    Skips notNumbers;
    Skips wrongCells;
    Skips repeated;
    Skips backwards;
    std::string line;
    TableLines lines(in);
    if (!lines.Next(line)) {  // the header
        SetNote(fileName, lines.HeaderNote());
        return;
    }
    SkipMark(line);
    const bool headerLost = FirstLineIsARow(line);
    const std::size_t width = CellCount(line);
    const double msPerUnit = m_engine == RecordedBy::Biaxial ? 1000.0 : 1.0;
    // The start of the last line that ended a phase, and the phase word of that line when it
    // was kept: the run writes a line at each change of phase, in time order.
    std::optional<double> lastStart;
    std::optional<std::string> lastKeptWord;
    const auto read = [&](const std::string& row, int lineNumber) {
        if (CellCount(row) != width) {
            // Its cells would be read shifted; it neither ends a phase nor starts one.
            wrongCells.Add(lineNumber);
            return;
        }
        const std::vector<std::string_view> cells = SplitCells(row, 5);
        // Sets and cycles count from 1.
        constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
        const std::optional<int64_t> setNumber = WholeNumberWord(CellAt(cells, 0), 0, kMost);
        const std::optional<int64_t> cycleNumber = WholeNumberWord(CellAt(cells, 2), 1, kMost);
        // A table saved with ", " between its cells still names its phases.
        const std::string_view word = TrimWord(CellAt(cells, 3));
        const std::optional<int> phase = PhaseCode(word);
        PhaseRecord record;
        record.phase = phase.value_or(-1);
        // The biaxial run writes its starts in seconds, the compression run in ms.
        const double start = ValueCell(CellAt(cells, 4), notNumbers, lineNumber) * msPerUnit;
        // Rounded to one decimal; beyond 1e307 ms the scaled value would overflow.
        const double scaled = std::floor(start * 10.0 + 0.5) / 10.0;
        record.start = std::isfinite(scaled) ? scaled : start;
        // A line that starts before the last one, or repeats the phase the last kept line
        // began (a table whose rows were doubled, or copied after its end), is no phase the run
        // went through: it ends none either.
        if (lastStart && record.start < *lastStart) {
            backwards.Add(lineNumber);
            return;
        }
        if (lastKeptWord && setNumber && cycleNumber && *lastKeptWord == word &&
            m_phases.back().set == static_cast<int>(*setNumber - 1) &&
            m_phases.back().cycle == static_cast<int>(*cycleNumber - 1)) {
            repeated.Add(lineNumber);
            return;
        }
        lastStart = record.start;
        lastKeptWord.reset();
        // Every line ends the phase before it, also one that is not kept; an ended phase stays
        // ended, so a damaged line does not let it run on to the next one that is kept.
        if (!m_phases.empty() && m_phases.back().end < 0) {
            m_phases.back().end = record.start;
        }
        // Set 0 of cycle 0 is the line the biaxial run writes at its end: not kept, and no damage.
        if (setNumber == 0 && WholeNumberWord(CellAt(cells, 2), 0, 0)) {
            return;
        }
        if (!setNumber || *setNumber == 0 || !cycleNumber) {
            notKept.Add(lineNumber);
            return;
        }
        if (!phase) {
            unknownPhases.Add(lineNumber);
            return;
        }
        record.set = static_cast<int>(*setNumber - 1);
        record.cycle = static_cast<int>(*cycleNumber - 1);
        m_phases.push_back(record);
        lastKeptWord = std::string(word);
    };
    if (headerLost) {
        read(line, 1);
    }
    while (lines.NextRecord(line)) {
        read(line, lines.Number());
    }
    if (!m_phases.empty() && m_phases.back().end < 0) {
        m_phases.back().end = m_phases.back().start + kLastPhaseLength;
    }
    const std::string counts =
        CountsText({{wrongCells, "line skipped", "lines skipped", kNotTheHeadersCells},
                    {notKept, "line skipped", "lines skipped", "set or cycle not counted from 1"},
                    {unknownPhases, "line skipped", "lines skipped", "phase not known"},
                    {repeated, "line skipped", "lines skipped",
                     "the phase of the line before again"},
                    {backwards, "line skipped", "lines skipped", "a start before the line before"},
                    {lines.Cut(), "line skipped", "lines skipped", "the file ends inside it"},
                    {notNumbers, "value not a number", "values not numbers", nullptr}});
    SetNote(fileName, JoinNotes(headerLost ? kHeaderLost : "", counts));
}

int CReviewData::ReadDataTable(const std::string& testFolder)
{
    const std::string path = testFolder + "/" + m_testName + "Data.csv";
    std::string text;
    if (OpenTable(path, text) < 0) {
        return -1;
    }
    std::istringstream in(std::move(text));
    ReadDataTableFrom(in, FileNameOf(path));
    return 1;
}

void CReviewData::ReadDataTableFrom(std::istream& in, const std::string& fileName)
{
    m_dataTable.clear();
    std::string line;
    TableLines lines(in);
    if (!lines.Next(line)) {
        // The run writes the header when it starts: a table without one was damaged.
        SetNote(fileName, lines.HeaderNote());
        return;
    }
    SkipMark(line);
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t timeColumn = kNone;
    std::size_t forceColumn = kNone;
    std::size_t xForceColumn = kNone;
    std::size_t tipColumn = kNone;
    std::size_t xTipColumn = kNone;
    const std::vector<std::string_view> header =
        SplitCells(line, std::numeric_limits<std::size_t>::max());
    for (std::size_t i = 0; i < header.size(); ++i) {
        // A header saved with ", " between the names still names its columns.
        const std::string_view cell = TrimWord(header[i]);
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
    Skips wrongCells;
    Skips badTimes;
    Skips notNumbers;
    const auto fill = [&](const std::vector<std::string_view>& cells, std::size_t column,
                          double& field) {
        if (column == kNone) {
            return;
        }
        // A short row's missing cell counts too.
        field = ValueCell(CellAt(cells, column), notNumbers, lines.Number());
    };
    if (timeColumn == kNone) {
        // Rows without a time would all be one row of time 0. The run's first line names its
        // columns; a first line whose Time(ms) place holds a time is a row, its header lost.
        const bool headerLost = TimeCell(CellAt(header, 2)).has_value();
        const bool rows = lines.NextRecord(line);  // the header's cells are gone from here on
        std::string note;
        if (headerLost || rows) {
            note = headerLost ? "no header row, so its columns are not known and no rows are read"
                              : "no Time(ms) column, so no rows are read";
        }
        while (lines.NextRecord(line)) {
        }
        SetNote(fileName,
                JoinNotes(note, CountsText({{lines.Cut(), "row skipped", "rows skipped",
                                             "the file ends inside it"}})));
        return;
    }
    while (lines.NextRecord(line)) {
        const int lineNumber = lines.Number();
        if (CellCount(line) != header.size()) {
            wrongCells.Add(lineNumber);
            continue;
        }
        const std::vector<std::string_view> cells = SplitCells(line, header.size());
        DataRecord record;
        const std::optional<int> time = TimeCell(CellAt(cells, timeColumn));
        if (!time) {
            badTimes.Add(lineNumber);
            continue;
        }
        record.time = *time;
        fill(cells, forceColumn, record.force);
        fill(cells, xForceColumn, record.xForce);
        fill(cells, tipColumn, record.tipDisplacement);
        fill(cells, xTipColumn, record.xTipDisplacement);
        m_dataTable.emplace(record.time, record);  // the first row of a time stays
    }
    SetNote(fileName,
            CountsText({{wrongCells, "row skipped", "rows skipped", kNotTheHeadersCells},
                        {badTimes, "row skipped", "rows skipped", "time not a whole number"},
                        {lines.Cut(), "row skipped", "rows skipped", "the file ends inside it"},
                        {notNumbers, "value not a number", "values not numbers", nullptr}}));
}

int CReviewData::ReadTrackingPoints(const std::string& testFolder)
{
    const std::string path = LogPath(testFolder, "_TrackingPoint.csv");
    std::string text;
    if (OpenTable(path, text) < 0) {
        return -1;
    }
    std::istringstream in(std::move(text));
    ReadTrackingPointsFrom(in, FileNameOf(path));
    return 1;
}

void CReviewData::ReadTrackingPointsFrom(std::istream& in, const std::string& fileName)
{
    m_trackingTable.clear();
    Skips wrongCells;
    Skips badTimes;
    Skips notNumbers;
    std::string line;
    TableLines lines(in);
    if (!lines.Next(line)) {  // the header
        SetNote(fileName, lines.HeaderNote());
        return;
    }
    SkipMark(line);
    const bool headerLost = FirstLineIsARow(line);
    const std::size_t width = CellCount(line);
    const auto read = [&](const std::string& row, int lineNumber) {
        if (CellCount(row) != width) {
            wrongCells.Add(lineNumber);
            return;
        }
        const std::vector<std::string_view> cells = SplitCells(row, 3);
        const std::optional<int> key = KeyCell(CellAt(cells, 0));
        if (!key) {
            badTimes.Add(lineNumber);
            return;
        }
        TrackedPoint point;
        point.x = ValueCell(CellAt(cells, 1), notNumbers, lineNumber);
        point.y = ValueCell(CellAt(cells, 2), notNumbers, lineNumber);
        m_trackingTable.emplace(*key, point);  // the first point stays
    };
    if (headerLost) {
        read(line, 1);
    }
    while (lines.NextRecord(line)) {
        read(line, lines.Number());
    }
    SetNote(fileName,
            JoinNotes(headerLost ? kHeaderLost : "",
                      CountsText({{wrongCells, "row skipped", "rows skipped", kNotTheHeadersCells},
                                  {badTimes, "row skipped", "rows skipped",
                                   "time not a whole number"},
                                  {lines.Cut(), "row skipped", "rows skipped",
                                   "the file ends inside it"},
                                  {notNumbers, "value not a number", "values not numbers",
                                   nullptr}})));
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
    return m_setTable->GetPhaseStartTime(set, cycle, static_cast<SetPhase>(phase)) * kMsPerSecond;
}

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
        while (std::next(it) != m_phases.end() && same(*std::next(it))) {
            ++it;
        }
        return it->end;
    }
    if (m_setTable == nullptr || cycle == std::numeric_limits<int>::max()) {
        return 0.0;
    }
    return m_setTable->GetPhaseStartTime(set, cycle + 1, static_cast<SetPhase>(-1)) * kMsPerSecond;
}

double CReviewData::GetSetEnd(int set) const
{
    auto it = std::find_if(m_phases.begin(), m_phases.end(),
                           [&](const PhaseRecord& r) { return r.set == set && r.cycle == 0; });
    if (it != m_phases.end()) {
        while (std::next(it) != m_phases.end() && std::next(it)->set == set) {
            ++it;
        }
        return it->end;
    }
    if (m_setTable == nullptr) {
        return 0.0;
    }
    return m_setTable->GetSetDuration(set) * kMsPerSecond + GetPhaseStart(set, 0, -1);
}

}  // namespace qm
