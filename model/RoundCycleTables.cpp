/*
 * Reads and writes two kinds of text table whose columns are chosen by the file's own header. Read
 * empties the table and turns the header into column codes, the caller then calls ReadRow once for
 * each row, and Write sends the recognised columns back out in the same order. The token argument
 * is a one-word lookahead shared by these calls: it holds the next unread word on entry and again
 * on return. Both tables go through ReadCells and WriteColumns and differ in the functions handed
 * to them, so a new column needs a name, a store case and a cell case.
 */
#include "model/RoundCycleTables.h"

#include <array>

#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "model/Tokens.h"

namespace qm {

namespace {

// Pairs a code with its name so that the table is searched, not indexed; the round codes skip 7.
struct ColumnEntry {
    int code;
    const char* name;
};

// A column missing here is unknown to ParseColumn and left out by Write, even if the switches
// below handle its code.
constexpr std::array<ColumnEntry, 21> kRoundColumns = {{
    {RoundColumns::Phi, "Phi"},
    {RoundColumns::Theta, "Theta"},
    {RoundColumns::Distance, "Distance"},
    {RoundColumns::Zoom, "Zoom"},
    {RoundColumns::Focus, "Focus"},
    {RoundColumns::Light, "Light"},
    {RoundColumns::Light2, "Light2"},
    {RoundColumns::CollageImages, "CollageImages"},
    {RoundColumns::CollageStepSize, "CollageStepSize"},
    {RoundColumns::Entropy, "Entropy"},
    {RoundColumns::Entropy2, "Entropy2"},
    {RoundColumns::AutoFocus, "AutoFocus"},
    {RoundColumns::CameraShutter, "CameraShutter"},
    {RoundColumns::CameraEMGain, "CameraEMGain"},
    {RoundColumns::LinkedSetID, "LinkedSetID"},
    {RoundColumns::DiskSlider, "DiskSlider"},
    {RoundColumns::PhiX, "PhiX"},
    {RoundColumns::PhiY, "PhiY"},
    {RoundColumns::X, "X"},
    {RoundColumns::Y, "Y"},
    {RoundColumns::Z, "Z"},
}};

// Indexed by code; read after upper-casing, written as given.
constexpr std::array<const char*, CycleColumns::Count> kCycleNames = {{
    "XStrainPercent",
    "YStrainPercent",
    "XZaberTravel_um",
    "YZaberTravel_um",
    "StretchDurationSec",
    "RecoveryDurationSec",
    "HoldTimeSec",
    "StretchedHoldTimeSec",
    "RecoveredHoldTimeSec",
    "NumCycles",
    "Preload_mN",
    "UsePreload",
}};

// The nullptr result, as for 7 or -1, is what Write filters on and what ColumnName turns into
// "Unknown".
const char* RoundName(int code)
{
    for (const ColumnEntry& entry : kRoundColumns) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

// The cycle codes run from 0 to 11 without a gap, so a range test is enough, and it also guards
// the index into kCycleNames.
bool IsCycleCode(int code)
{
    return code >= 0 && code < CycleColumns::Count;
}

// One cell per column in header order; a row cut short keeps its start values for the rest.
template <typename Row, typename Store>
void ReadCells(std::istream& in, std::string& token, const std::vector<int>& columns, Row& row,
               Store store)
{
    for (const int code : columns) {
        // Tested before the store, so a token that ends the block is left for the caller and not
        // taken as a cell.
        if (!BlockContinues(in, token)) {
            break;
        }
        // A code that store does not know still uses up its token, which keeps the following cells
        // under their own columns.
        store(row, code, token);
        // Advancing after the store leaves the first word past the row in token. With an empty
        // column list the loop does not run and token stays where it was.
        ReadToken(in, token);
    }
}

// The header and one line per row over the recognised columns only: a column without a
// field would write a name with no cell under it and shift every later cell on reading.
template <typename Row, typename Known, typename Name, typename Cell>
void WriteColumns(std::ostream& out, const std::vector<int>& columns, const std::vector<Row>& rows,
                  Known known, Name name, Cell cell)
{
    // Filtered once so that header and rows share one list: round columns 0, -1, 3 give the header
    // Phi, Zoom and two cells in each row.
    std::vector<int> written;
    for (const int code : columns) {
        if (known(code)) {
            written.push_back(code);
        }
    }
    std::string text;
    for (const int code : written) {
        text += name(code);
        text += '\t';
    }
    // When no column is left, the header and each row come out as a bare line break.
    text += '\n';
    for (const Row& row : rows) {
        for (const int code : written) {
            text += cell(row, code);
            text += '\t';
        }
        text += '\n';
    }
    out << text;
}

// Light and Entropy fill row.light, Light2 and Entropy2 fill row.light2; the flags of both have no
// column and keep their defaults. Each case must use the same field as its case in RoundCell, or a
// value would change columns when the table is written again.
void StoreRoundCell(RoundPosition& row, int code, const std::string& cell)
{
    switch (code) {
        case RoundColumns::Phi: row.phi = CellDouble(cell); break;
        case RoundColumns::Theta: row.theta = CellDouble(cell); break;
        case RoundColumns::Distance: row.distance = CellDouble(cell); break;
        case RoundColumns::Zoom: row.zoom = CellDouble(cell); break;
        case RoundColumns::Focus: row.focus = CellDouble(cell); break;
        case RoundColumns::Light: row.light.lightLevel = CellTruncatedInt(cell); break;
        case RoundColumns::Light2: row.light2.lightLevel = CellTruncatedInt(cell); break;
        case RoundColumns::CollageImages: row.collageImages = CellInt(cell); break;
        case RoundColumns::CollageStepSize: row.collageStepSize = CellDouble(cell); break;
        case RoundColumns::Entropy: row.light.entropy = CellDouble(cell); break;
        case RoundColumns::Entropy2: row.light2.entropy = CellDouble(cell); break;
        case RoundColumns::AutoFocus: row.autoFocus = CellFlag(cell); break;
        case RoundColumns::CameraShutter: row.cameraShutter = CellInt(cell); break;
        case RoundColumns::CameraEMGain: row.cameraEMGain = CellInt(cell); break;
        case RoundColumns::LinkedSetID: row.linkedSetId = CellInt(cell); break;
        case RoundColumns::DiskSlider: row.diskSlider = CellFlag(cell); break;
        case RoundColumns::PhiX: row.phiX = CellDouble(cell); break;
        case RoundColumns::PhiY: row.phiY = CellDouble(cell); break;
        case RoundColumns::X: row.x = CellDouble(cell); break;
        case RoundColumns::Y: row.y = CellDouble(cell); break;
        case RoundColumns::Z: row.z = CellDouble(cell); break;
        default: break;  // unrecognised column: the cell is skipped
    }
}

// The reverse of StoreRoundCell. The formatter follows the field's type: FormatDefault for
// doubles, FormatInt for integers and FormatFlag for booleans.
std::string RoundCell(const RoundPosition& row, int code)
{
    switch (code) {
        case RoundColumns::Phi: return FormatDefault(row.phi);
        case RoundColumns::Theta: return FormatDefault(row.theta);
        case RoundColumns::Distance: return FormatDefault(row.distance);
        case RoundColumns::Zoom: return FormatDefault(row.zoom);
        case RoundColumns::Focus: return FormatDefault(row.focus);
        case RoundColumns::Light: return FormatInt(row.light.lightLevel);
        case RoundColumns::Light2: return FormatInt(row.light2.lightLevel);
        case RoundColumns::CollageImages: return FormatInt(row.collageImages);
        case RoundColumns::CollageStepSize: return FormatDefault(row.collageStepSize);
        case RoundColumns::Entropy: return FormatDefault(row.light.entropy);
        case RoundColumns::Entropy2: return FormatDefault(row.light2.entropy);
        case RoundColumns::AutoFocus: return FormatFlag(row.autoFocus);
        case RoundColumns::CameraShutter: return FormatInt(row.cameraShutter);
        case RoundColumns::CameraEMGain: return FormatInt(row.cameraEMGain);
        case RoundColumns::LinkedSetID: return FormatInt(row.linkedSetId);
        case RoundColumns::DiskSlider: return FormatFlag(row.diskSlider);
        case RoundColumns::PhiX: return FormatDefault(row.phiX);
        case RoundColumns::PhiY: return FormatDefault(row.phiY);
        case RoundColumns::X: return FormatDefault(row.x);
        case RoundColumns::Y: return FormatDefault(row.y);
        case RoundColumns::Z: return FormatDefault(row.z);
        // Write does not get here, since it drops codes without a name and each named code has a
        // case above.
        default: return std::string();
    }
}

// Cells are stored without unit conversion, and some fields are named differently from their
// column: XZaberTravel_um goes to xTravelUm. CycleCell must pair codes and fields in the same way.
void StoreCycleCell(CycleStep& row, int code, const std::string& cell)
{
    switch (code) {
        case CycleColumns::XStrainPercent: row.xStrainPercent = CellDouble(cell); break;
        case CycleColumns::YStrainPercent: row.yStrainPercent = CellDouble(cell); break;
        case CycleColumns::XZaberTravel_um: row.xTravelUm = CellDouble(cell); break;
        case CycleColumns::YZaberTravel_um: row.yTravelUm = CellDouble(cell); break;
        case CycleColumns::StretchDurationSec: row.stretchDurationSec = CellDouble(cell); break;
        case CycleColumns::RecoveryDurationSec: row.recoveryDurationSec = CellDouble(cell); break;
        case CycleColumns::HoldTimeSec: row.holdTimeSec = CellDouble(cell); break;
        case CycleColumns::StretchedHoldTimeSec: row.stretchedHoldTimeSec = CellDouble(cell); break;
        case CycleColumns::RecoveredHoldTimeSec: row.recoveredHoldTimeSec = CellDouble(cell); break;
        case CycleColumns::NumCycles: row.numCycles = CellInt(cell); break;
        case CycleColumns::Preload_mN: row.preloadMn = CellDouble(cell); break;
        case CycleColumns::UsePreload: row.usePreload = CellFlag(cell); break;
        // A code outside 0-11, such as the -1 of an unknown name, leaves the row unchanged.
        default: break;
    }
}

// The reverse of StoreCycleCell; WriteColumns asks only for codes that passed IsCycleCode, so the
// empty default is a fallback.
std::string CycleCell(const CycleStep& row, int code)
{
    switch (code) {
        case CycleColumns::XStrainPercent: return FormatDefault(row.xStrainPercent);
        case CycleColumns::YStrainPercent: return FormatDefault(row.yStrainPercent);
        case CycleColumns::XZaberTravel_um: return FormatDefault(row.xTravelUm);
        case CycleColumns::YZaberTravel_um: return FormatDefault(row.yTravelUm);
        case CycleColumns::StretchDurationSec: return FormatDefault(row.stretchDurationSec);
        case CycleColumns::RecoveryDurationSec: return FormatDefault(row.recoveryDurationSec);
        case CycleColumns::HoldTimeSec: return FormatDefault(row.holdTimeSec);
        case CycleColumns::StretchedHoldTimeSec: return FormatDefault(row.stretchedHoldTimeSec);
        case CycleColumns::RecoveredHoldTimeSec: return FormatDefault(row.recoveredHoldTimeSec);
        case CycleColumns::NumCycles: return FormatInt(row.numCycles);
        case CycleColumns::Preload_mN: return FormatDefault(row.preloadMn);
        case CycleColumns::UsePreload: return FormatFlag(row.usePreload);
        default: return std::string();
    }
}

}  // namespace

int RoundTable::ParseColumn(std::string_view name)
{
    // Whole names are compared, so Light does not catch Light2, and phi gives -1 where Phi gives
    // 0.
    for (const ColumnEntry& entry : kRoundColumns) {
        if (name == entry.name) {
            return entry.code;
        }
    }
    return RoundColumns::None;
}

std::string RoundTable::ColumnName(int code)
{
    const char* name = RoundName(code);
    // The fallback is for display only: Write leaves such columns out, and ParseColumn would turn
    // "Unknown" into -1.
    return name ? name : "Unknown";
}

void RoundTable::Read(std::istream& in, std::string& token)
{
    // Rows are emptied together with the columns because a row's values are only written through
    // the column list. No row is read here.
    rows.clear();
    columns.clear();
    ReadColumnHeader(in, token, &RoundTable::ParseColumn, columns);
}

void RoundTable::ReadRow(std::istream& in, std::string& token)
{
    // Starts from the struct's defaults, so a column absent from the file leaves autoFocus true
    // and linkedSetId and both light levels at -1.
    RoundPosition row;
    ReadCells(in, token, columns, row, StoreRoundCell);
    // Appended even if no cell was read, so the caller must check that a row is there before
    // calling.
    rows.push_back(row);
}

void RoundTable::Write(std::ostream& out) const
{
    const auto known = [](int code) { return RoundName(code) != nullptr; };
    bool any = false;
    for (const int code : columns) {
        any = any || known(code);
    }
    // Returning here keeps a blank header line out of the output; rows held without a recognised
    // column are not written either.
    if (!any) {
        return;
    }
    WriteColumns(out, columns, rows, known, &RoundTable::ColumnName, RoundCell);
}

int CycleTable::ParseColumn(std::string_view name)
{
    // Both sides are upper-cased because the table holds mixed case: numcycles and NumCycles both
    // give 9, the index being the code.
    const std::string upper = ToUpper(name);
    for (std::size_t i = 0; i < kCycleNames.size(); ++i) {
        if (upper == ToUpper(kCycleNames[i])) {
            return static_cast<int>(i);
        }
    }
    return CycleColumns::None;
}

std::string CycleTable::ColumnName(int code)
{
    // The range test must come before the index. The name comes out in the table's mixed case,
    // however the file spelled it.
    return IsCycleCode(code) ? kCycleNames[static_cast<std::size_t>(code)] : "InvalidInstruction";
}

void CycleTable::Read(std::istream& in, std::string& token)
{
    rows.clear();
    columns.clear();
    ReadColumnHeader(in, token, &CycleTable::ParseColumn, columns);
}

void CycleTable::ReadRow(std::istream& in, std::string& token)
{
    // A column the file lacks, or a cell cut off at the end, stays 0 or false.
    CycleStep row;
    ReadCells(in, token, columns, row, StoreCycleCell);
    rows.push_back(row);
}

void CycleTable::Write(std::ostream& out) const
{
    // There is no early return as in RoundTable::Write, so the header line is written even when no
    // column is recognised.
    WriteColumns(out, columns, rows, IsCycleCode, &CycleTable::ColumnName, CycleCell);
}

}  // namespace qm
