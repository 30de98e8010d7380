// The MULTISET block of the set table and the rate parsers that read its cells.
#include <cstdint>
#include <limits>

#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "model/CollectionType.h"
#include "model/RateTable.h"
#include "model/SetTable.h"
#include "model/Tokens.h"

namespace qm {

namespace {

// Upper-case spellings for matching, since ParseColumnKeyword raises the header word before it
// compares. A column's code is its index here, so the entries must stand in the order of the
// SetColumn codes: a match on "XUNITS", at index 4, is returned as code 4. Two swapped entries
// would still compile but send cells into the wrong fields.
constexpr const char* kColumnKeywords[] = {"NAME",
                                           "AXIS",
                                           "XMODE",
                                           "XFUNCTION",
                                           "XUNITS",
                                           "XMAGNITUDE",
                                           "XPRELOADTYPE",
                                           "XPRELOADMAG",
                                           "YMODE",
                                           "YFUNCTION",
                                           "YUNITS",
                                           "YMAGNITUDE",
                                           "YPRELOADTYPE",
                                           "YPRELOADMAG",
                                           "ZMODE",
                                           "ZFUNCTION",
                                           "ZUNITS",
                                           "ZMAGNITUDE",
                                           "ZPRELOADTYPE",
                                           "ZPRELOADMAG",
                                           "STRETCHDURATIONSEC",
                                           "RECOVERYDURATIONSEC",
                                           "HOLDTIMESEC",
                                           "RESTTIMESEC",
                                           "NUMREPS",
                                           "DATAFREQHZ",
                                           "IMAGEFREQHZ",
                                           "TOLERANCE",
                                           "TOLCOROVER",
                                           "SENDCOM"};
// The spellings Write puts in the header line, indexed by the same codes. Each one, raised to
// upper case, has to equal the keyword at the same index above; otherwise a header written here
// would not be recognised on reading.
constexpr const char* kColumnTexts[] = {"Name",
                                        "Axis",
                                        "XMode",
                                        "XFunction",
                                        "XUnits",
                                        "XMagnitude",
                                        "XPreloadType",
                                        "XPreloadMag",
                                        "YMode",
                                        "YFunction",
                                        "YUnits",
                                        "YMagnitude",
                                        "YPreloadType",
                                        "YPreloadMag",
                                        "ZMode",
                                        "ZFunction",
                                        "ZUnits",
                                        "ZMagnitude",
                                        "ZPreloadType",
                                        "ZPreloadMag",
                                        "StretchDurationSec",
                                        "RecoveryDurationSec",
                                        "HoldTimeSec",
                                        "RestTimeSec",
                                        "NumReps",
                                        "DataFreqHz",
                                        "ImageFreqHz",
                                        "Tolerance",
                                        "TolCorOver",
                                        "SendCOM"};
// Both tables must grow together with SetColumn::Count, because loops and lookups run up to Count.
// The checks compare sizes only; the order of the entries has to be kept by hand.
static_assert(std::size(kColumnKeywords) == SetColumn::Count);
static_assert(std::size(kColumnTexts) == SetColumn::Count);

// A name's blanks are written "[_]", so a name is one word on file.
constexpr char kBlankMark[] = "[_]";

// The characters at which a word read splits, in the classic locale.
bool IsWhite(char c)
{
    // The list has to cover each character at which ReadToken splits. One left out would go into a
    // cell unencoded, cut it in two on reading and shift the rest of the row by one column.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Every white-space character becomes "[_]": one that is not a blank cannot come back as
// itself, but no later cell shifts. An empty name and one beginning with BEGIN (which would
// end the block on reading) get a leading mark as well.
std::string EncodeName(const std::string& name)
{
    std::string cell;
    // "Left arm" becomes "Left[_]arm", "BEGIN 1" becomes "[_]BEGIN[_]1" and an empty name becomes
    // "[_]". DecodeName turns the extra mark into a blank like the others, so the last two come
    // back as " BEGIN 1" and " ".
    if (name.empty() || BeginsWithBegin(name)) {
        cell = kBlankMark;
    }
    for (const char c : name) {
        if (IsWhite(c)) {
            cell += kBlankMark;
        } else {
            cell += c;
        }
    }
    return cell;
}

// Undoes EncodeName in one pass from the left, taking three characters where a mark stands and one
// elsewhere. The steps of 3 are the length of kBlankMark and must change with it.
std::string DecodeName(const std::string& cell)
{
    std::string name;
    for (std::size_t i = 0; i < cell.size();) {
        // Fewer than three characters remain near the end, and such a piece cannot equal the mark,
        // so a cell ending in "[_" keeps those two characters as they are.
        if (cell.compare(i, 3, kBlankMark) == 0) {
            name += ' ';
            i += 3;
        } else {
            name += cell[i];
            ++i;
        }
    }
    return name;
}

// The text cell is "_" and the text, so it is never empty; white space would split it.
std::string EncodeSendComText(const std::string& text)
{
    std::string cell = "_";
    for (const char c : text) {
        // One character replaces one, so the length is kept but the kind of white space is lost:
        // "go now" is written "_go_now", and ReadRow, which drops only the first character, gives
        // back "go_now".
        cell += IsWhite(c) ? '_' : c;
    }
    return cell;
}

// The repeat count: a decimal integer from 0 to 2147483647, digits only. Anything else fails
// the stream (a bad value; at the end of the input, the end). Read by hand rather than by
// stream extraction, which takes "-1" as 4294967295 and follows the stream's locale.
bool ReadRepeatCount(std::istream& in, int32_t& count)
{
    in >> std::ws;
    // Peeking leaves a character that is not a digit in the stream. At the end of the input the
    // peek also sets eofbit, and together with the failbit below LastRead then reports End instead
    // of BadValue.
    int c = in.peek();
    if (c < '0' || c > '9') {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        // Checked after every digit, so the int64 cannot overflow however long the digit run is:
        // the largest value carried into the next step is 2147483647, and ten times that plus 9
        // fits easily. The caller's count is untouched on failure.
        if (value > std::numeric_limits<int32_t>::max()) {
            in.setstate(std::ios_base::failbit);
            return false;
        }
        in.get();
        c = in.peek();
    }
    count = static_cast<int32_t>(value);
    return true;
}

// Writes one cell of an axis group, without its tab. The codes from XMode to ZPreloadMag must be
// consecutive, six to an axis, and in the same order within each axis, because both the axis and
// the field are computed from the code.
void WriteAxisCells(std::ostream& out, const SetParameters& set, int code)
{
    // The quotient picks the axis and the remainder the field. YUnits lies 8 after XMode: 8 / 6 =
    // 1 selects the second axis, and 8 % 6 = 2 selects the units.
    const auto axis = static_cast<std::size_t>((code - SetColumn::XMode) / 6);
    switch ((code - SetColumn::XMode) % 6) {
        case 0:
            out << SetTable::ModeText(set.mode[axis]);
            break;
        case 1:
            out << SetTable::FunctionText(set.function[axis]);
            break;
        case 2:
            out << UnitsText(set.units[axis]);
            break;
        case 3:
            out << FormatDefault(set.magnitude[axis]);
            break;
        case 4:
            out << SetTable::PreloadTypeText(set.preloadType[axis]);
            break;
        default:
            out << FormatDefault(set.preloadMagnitude[axis]);
            break;
    }
}

// The mirror of WriteAxisCells; the case numbers of the two switches must stay paired, or a file
// would be read into other fields than it was written from. ReadRow checks that the code is an
// axis code before it calls this, since a code below XMode would give a wrong index.
void ReadAxisCell(SetParameters& set, int code, const std::string& cell)
{
    const auto axis = static_cast<std::size_t>((code - SetColumn::XMode) / 6);
    switch ((code - SetColumn::XMode) % 6) {
        case 0:
            set.mode[axis] = SetTable::ParseMode(cell);
            break;
        case 1:
            set.function[axis] = SetTable::ParseFunction(cell);
            break;
        case 2:
            set.units[axis] = ParseUnits(cell);
            break;
        case 3:
            set.magnitude[axis] = CellDouble(cell);
            break;
        case 4:
            set.preloadType[axis] = SetTable::ParsePreloadType(cell);
            break;
        default:
            set.preloadMagnitude[axis] = CellDouble(cell);
            break;
    }
}

}  // namespace

DataFrequency SetTable::ParseDataFrequency(std::string_view token)
{
    const double value = CellDouble(token);
    // A rate of 2.5 is taken as Hz5 before the table is consulted. Exact comparison works because
    // 2.5 has an exact binary form.
    if (value == 2.5) {
        return DataFrequency::Hz5;
    }
    return static_cast<DataFrequency>(RateCodeOf(kDataRateTable, value));
}

// Goes through CellDouble, so a word without a leading number is looked up as 0. ReadRow tests the
// result for Invalid and then keeps the original word.
ImageFrequency SetTable::ParseImageFrequency(std::string_view token)
{
    return static_cast<ImageFrequency>(RateCodeOf(kImageRateTable, CellDouble(token)));
}

// Matches without regard to case, so "xmode" and "XMode" give the same code. An unknown word
// yields SetColumn::None instead of an error; the header reader stores that too, which keeps the
// later columns lined up with their cells.
int SetTable::ParseColumnKeyword(std::string_view keyword)
{
    const std::string upper = ToUpper(keyword);
    for (int code = 0; code < SetColumn::Count; ++code) {
        if (upper == kColumnKeywords[code]) {
            return code;
        }
    }
    return SetColumn::None;
}

std::string SetTable::ColumnKeywordText(int code)
{
    // The code indexes the array directly, so one outside 0 to Count - 1 has to be answered before
    // the lookup.
    if (code < 0 || code >= SetColumn::Count) {
        return "InvalidInstruction";
    }
    return kColumnTexts[code];
}

// Rebuilds the column list from scratch, and its order is the order of the cells in the file. A
// collection type matched by neither branch leaves the list empty.
void SetTable::SetDefaultColumns(int collectionType, int axisCount)
{
    columns.clear();
    // Both ends are included, so a range relies on the SetColumn codes between them being
    // consecutive.
    auto addRange = [this](int first, int last) {
        for (int code = first; code <= last; ++code) {
            columns.push_back(code);
        }
    };
    if (collectionType == CollectionType::TessivaneBiaxial) {
        columns.push_back(SetColumn::Name);
        addRange(SetColumn::XMode, SetColumn::XPreloadMag);
        // Y and Z are added one after the other as the axis count grows: with 2 axes the row has
        // Name, six X cells, six Y cells, the timing and rate columns and SendCom. X is present
        // whatever the count.
        if (axisCount >= 2) {
            addRange(SetColumn::YMode, SetColumn::YPreloadMag);
        }
        if (axisCount >= 3) {
            addRange(SetColumn::ZMode, SetColumn::ZPreloadMag);
        }
        // This range stops at ImageFreqHz, so the two tolerance columns are not part of this
        // layout. The other branch runs on to TolCorOver and has no SendCom.
        addRange(SetColumn::StretchDurationSec, SetColumn::ImageFreqHz);
        columns.push_back(SetColumn::SendCom);
    } else if (collectionType == CollectionType::TessivaneCrimble) {
        columns.push_back(SetColumn::Name);
        columns.push_back(SetColumn::Axis);
        addRange(SetColumn::ZMode, SetColumn::ZPreloadMag);
        addRange(SetColumn::StretchDurationSec, SetColumn::TolCorOver);
    }
}

// Tells whether a name survives EncodeName and DecodeName in the cases where encoding alters it:
// an empty name or one beginning with BEGIN gains a blank, and a tab or line end comes back as a
// blank. Plain blanks are accepted because the mark restores them. Write does not call this check.
bool SetTable::IsWritableName(std::string_view name)
{
    if (name.empty() || BeginsWithBegin(name)) {
        return false;
    }
    for (const char c : name) {
        if (c != ' ' && IsWhite(c)) {
            return false;
        }
    }
    return true;
}

// Stricter than the name check: a blank is refused as well, because EncodeSendComText turns it
// into "_" for good. Empty text is accepted; it is written as "_" and read back as empty.
bool SetTable::IsWritableSendComText(std::string_view text)
{
    for (const char c : text) {
        if (IsWhite(c)) {
            return false;
        }
    }
    return true;
}

// Writes the optional repeat line, the header line and one line per set. The columns are first
// reset to the default layout, so a column order taken from a file that was read earlier is not
// kept.
void SetTable::Write(std::ostream& out, int collectionType, int axisCount)
{
    SetDefaultColumns(collectionType, axisCount);
    // ReadHeader starts from 1, so a count of 1 needs no line.
    if (repeatAll > 1) {
        out << "RepeatAll\t" << FormatInt(repeatAll) << "\n";
    }
    for (const int code : columns) {
        // Every name and cell is followed by a tab, the last one too. The reader splits at runs of
        // white space, so the trailing tab makes no extra column.
        out << ColumnKeywordText(code) << "\t";
    }
    out << "\n";
    for (const SetParameters& set : sets) {
        for (const int code : columns) {
            switch (code) {
                case SetColumn::Name:
                    out << EncodeName(set.name);
                    break;
                case SetColumn::Axis:
                    out << AxisText(set.axis);
                    break;
                case SetColumn::StretchDurationSec:
                    out << FormatDefault(set.stretchDuration);
                    break;
                case SetColumn::RecoveryDurationSec:
                    out << FormatDefault(set.recoveryDuration);
                    break;
                case SetColumn::HoldTimeSec:
                    out << FormatDefault(set.holdTime);
                    break;
                case SetColumn::RestTimeSec:
                    out << FormatDefault(set.restTime);
                    break;
                case SetColumn::NumReps:
                    out << FormatInt(set.repetitions);
                    break;
                case SetColumn::DataFreqHz:
                    out << DataFrequencyText(set.dataFrequency);
                    break;
                case SetColumn::ImageFreqHz:
                    out << ImageFrequencyText(set.imageFrequency);
                    break;
                case SetColumn::Tolerance:
                    out << FormatDefault(set.tolerance);
                    break;
                case SetColumn::TolCorOver:
                    out << FormatFlag(set.tolCorOver);
                    break;
                case SetColumn::SendCom:
                    // One column name stands for two cells here, the flag and the text. ReadRow
                    // takes two tokens for this code, so the pair has to stay together and in this
                    // order.
                    out << FormatFlag(set.sendCom) << "\t" << EncodeSendComText(set.sendComText);
                    break;
                default:
                    // With the columns set above, only axis codes get this far; a new column that
                    // is not an axis field needs a case of its own.
                    WriteAxisCells(out, set, code);
                    break;
            }
            out << "\t";
        }
        out << "\n";
    }
}

// Clears what an earlier read left, then fills the columns from the header line. On entry the
// token is the block's first word; on a normal return it is the first cell of the first row.
void SetTable::ReadHeader(std::istream& in, std::string& token)
{
    sets.clear();
    columns.clear();
    repeatAll = 1;
    // This match is case-sensitive, unlike the column names. In any other spelling the word is
    // taken for the first column name.
    if (token == "RepeatAll") {
        int32_t count = 1;
        if (!ReadRepeatCount(in, count)) {
            return;  // the failed stream ends the block
        }
        repeatAll = count;
        if (ReadToken(in, token) != ReadResult::Ok || BeginsWithBegin(token)) {
            return;  // a count and no header: the table stays empty, the next block's token is
                     // handed back
        }
    }
    ReadColumnHeader(in, token, ParseColumnKeyword, columns);
}

// Fills one set from as many cells as there are columns. Rows are counted in cells, not lines:
// with three plain columns, "a b" on one line and "c d e f" on the next give the rows a b c and d
// e f.
void SetTable::ReadRow(std::istream& in, std::string& token)
{
    if (columns.empty()) {
        ReadToken(in, token);  // no column to fill; still move on, so a caller's loop ends
        return;
    }
    SetParameters set;
    // Whether the current token is a cell of this row; a row ends early at the end of the
    // input or at a token beginning with BEGIN, which is left for the block framing.
    bool inRow = !token.empty() && !BeginsWithBegin(token);
    // Steps to the next token and settles in the same move whether it still belongs to the row, so
    // the loop never uses a word of the following block as a cell.
    auto next = [&] { inRow = ReadToken(in, token) == ReadResult::Ok && !BeginsWithBegin(token); };
    for (const int code : columns) {
        if (!inRow) {
            break;
        }
        switch (code) {
            case SetColumn::Name:
                set.name = DecodeName(token);
                break;
            case SetColumn::Axis:
                set.axis = ParseAxis(token);
                break;
            case SetColumn::StretchDurationSec:
                set.stretchDuration = CellDouble(token);
                break;
            case SetColumn::RecoveryDurationSec:
                set.recoveryDuration = CellDouble(token);
                break;
            case SetColumn::HoldTimeSec:
                set.holdTime = CellDouble(token);
                break;
            case SetColumn::RestTimeSec:
                set.restTime = CellDouble(token);
                break;
            case SetColumn::NumReps:
                set.repetitions = CellInt(token);
                break;
            case SetColumn::DataFreqHz:
                set.dataFrequency = ParseDataFrequency(token);
                // The word is kept only when no rate matches, so the original text is not lost
                // behind the Invalid code.
                if (set.dataFrequency == DataFrequency::Invalid) {
                    set.dataFrequencyWord = token;
                }
                break;
            case SetColumn::ImageFreqHz:
                set.imageFrequency = ParseImageFrequency(token);
                if (set.imageFrequency == ImageFrequency::Invalid) {
                    set.imageFrequencyWord = token;
                }
                break;
            case SetColumn::Tolerance:
                set.tolerance = CellDouble(token);
                break;
            case SetColumn::TolCorOver:
                set.tolCorOver = CellFlag(token);
                break;
            case SetColumn::SendCom:
                set.sendCom = CellFlag(token);
                // Steps on to the text cell. If the row ends here, the flag stays set and the text
                // keeps its default; the step after the switch is then skipped, so the BEGIN word
                // is not read past.
                next();
                if (inRow) {
                    set.sendComText = token.substr(1);  // without the "_" that keeps it non-empty
                }
                break;
            default:
                if (code >= SetColumn::XMode && code <= SetColumn::ZPreloadMag) {
                    ReadAxisCell(set, code, token);
                }
                break;  // an unrecognised column: its cell is skipped
        }
        if (inRow) {
            next();
        }
    }
    // A row cut short is stored as well, with the fields it did not reach at their defaults.
    sets.push_back(std::move(set));
}

// ReadHeaderAndRows calls ReadHeader once, then ReadRow until the block ends, so the columns are
// in place before the first row. The lambdas hold this only for the duration of the call.
void SetTable::ReadBlock(std::istream& in, std::string& token)
{
    ReadHeaderAndRows(
        in, token, [this](std::istream& s, std::string& t) { ReadHeader(s, t); },
        [this](std::istream& s, std::string& t) { ReadRow(s, t); });
}

}  // namespace qm
