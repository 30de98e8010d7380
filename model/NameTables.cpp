/*
 * Translates between the words of the text files and the program's integer codes. Each table
 * function holds a static NameTable, which keeps its rows twice: in a map for finding a word, and
 * in a list in the given order. CollectionTypeName searches that list to get from code to word,
 * while the camera, device and optics functions use switches of their own, so a new row in those
 * tables does not by itself give its code a word to write.
 */
#include "model/NameTables.h"

namespace qm {

NameTable::NameTable(std::vector<Row> rows) : m_rows(std::move(rows))
{
    // The parameter has been moved from by now, so the loop reads m_rows. emplace leaves an
    // existing key alone, which is what keeps the first code of a repeated word.
    for (const Row& row : m_rows) {
        m_map.emplace(row.first, row.second);
    }
}

std::optional<int> NameTable::Find(std::string_view word) const
{
    // The map's std::less<> comparator accepts a string_view as it is, so no temporary string is
    // built for the search.
    auto it = m_map.find(word);
    if (it == m_map.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Here -1 can mean "not found" only as long as no row uses it as a code.
int NameTable::CodeOf(std::string_view word) const
{
    return Find(word).value_or(-1);
}

// The local static is initialised once even if several threads make the first call together, and
// it lasts until the program exits, so callers may hold on to the reference. Codes have to stay
// unique in this table, since CollectionTypeName returns the first row that matches.
const NameTable& CollectionTypeTable()
{
    static const NameTable table({{"Test", 2},
                                  {"Tissue", 0},
                                  {"Microscope", 1},
                                  {"Capture", 3},
                                  {"LoadCell", 4},
                                  {"Crimbler", 5},
                                  {"LaserCrimble", 13},
                                  {"LaserScalpel", 14},
                                  {"LoadCellBiaxial", 15},
                                  {"TessivaneBiaxial", 16},
                                  {"TessivaneCrimble", 17},
                                  {"Slit", 6},
                                  {"ChickInject", 7},
                                  {"Biaxial", 8},
                                  {"Bendora", 10},
                                  {"Solvexa", 11},
                                  {"SolvexaEx", 12},
                                  {"Zentrel", 9}});
    return table;
}

// Two words share code 36. Both read as 36, but DeviceName gives back only the first of them, so
// the second does not survive being read and written again through that function.
const NameTable& DeviceTable()
{
    static const NameTable table({{"NeatPhi", 0},
                                  {"NeatTheta", 1},
                                  {"NeatDistance", 2},
                                  {"OptemZoom100", 3},
                                  {"OptemFocus100", 4},
                                  {"OptemZoom160", 5},
                                  {"OptemFocus160", 6},
                                  {"AMPTheta", 7},
                                  {"AMPPhi", 8},
                                  {"AMPPhiAux", 9},
                                  {"AMPX", 10},
                                  {"AMPY", 11},
                                  {"AMPZ", 12},
                                  {"AMPNewmarkX", 13},
                                  {"AMPChickPhi", 17},
                                  {"AMPNewmarkY", 14},
                                  {"AMPNewmarkZ", 15},
                                  {"AMPNewmarkTheta", 16},
                                  {"AMPPump", 22},
                                  {"ZaberDistance", 18},
                                  {"ZaberRev4", 19},
                                  {"ZaberChopper", 20},
                                  {"FostecLight", 24},
                                  {"VolpiLight", 25},
                                  {"MartelThermometer", 26},
                                  {"LoadCell", 21},
                                  {"TempControl", 27},
                                  {"FemtoJet", 28},
                                  {"MWManipulator", 29},
                                  {"OptoNCDT1700", 30},
                                  {"ThorSC10Shutter", 31},
                                  {"ICP7016LoadCells", 32},
                                  {"CarvII", 34},
                                  {"AerotechXYZ", 35},
                                  {"Strainvex5000", 36},
                                  {"ThorTempControlTC200", 37},
                                  {"EmbeddedRev1", 36},
                                  {"PiezoXYZ", 39},
                                  {"KeyenceGT", 40},
                                  {"BKMultimeter", 41},
                                  {"TolvexController", 63},
                                  {"LabviewDevice", 65},
                                  {"tvGen2", 66},
                                  {"Quellometer", 69},
                                  // What the first-generation and the simulated controller
                                  // write as their type words, so that their lines read back.
                                  {"tvGen1", 67},
                                  {"tvVirtual", 68}});
    return table;
}

const NameTable& DisplayTable()
{
    static const NameTable table(
        {{"Timer", 3}, {"Image", 1}, {"Video", 2}, {"EmbryoMap", 4}, {"Console", 0}});
    return table;
}

// Code 5 also has two words, and CameraName gives back the second, DMK33UXCamera, for both.
const NameTable& CameraTable()
{
    static const NameTable table({{"RetigaCamera", 1},
                                  {"DageCamera", 0},
                                  {"Sony700Camera", 2},
                                  {"Sony910Camera", 3},
                                  {"SensiCamEMCamera", 4},
                                  {"DMKCamera", 5},
                                  {"DMK33UXCamera", 5},
                                  {"DMK27AUCamera", 10},
                                  {"LogitechWebCam", 6},
                                  {"VirtualCamera", 7},
                                  {"AutoDetectCamera", 8},
                                  {"See3Cam", 9}});
    return table;
}

const NameTable& OpticsTable()
{
    static const NameTable table(
        {{"Zoom70XL", 0}, {"Zoom45", 1}, {"Microspin", 2}, {"Zoom4XDetent", 3}});
    return table;
}

// Walks the rows because the map is ordered by word, not by code. The -1 of a failed CodeOf ends
// up as "Invalid", which is no word of the table and so reads back as -1.
std::string CollectionTypeName(int code)
{
    // Every code 0-17 has exactly one word in the table.
    for (const NameTable::Row& row : CollectionTypeTable().Rows()) {
        if (row.second == code) {
            return row.first;
        }
    }
    return "Invalid";
}

// Narrower than CameraTable: code 7 has a word there but gives "InvalidCamera" here, and CodeOf
// turns that into -1, so the original code is lost.
std::string CameraName(int code)
{
    switch (code) {
        case 5: return "DMK33UXCamera";
        case 6: return "LogitechWebCam";
        case 9: return "See3Cam";
        case 10: return "DMK27AUCamera";
        default: return "InvalidCamera";
    }
}

// Codes 67 and 68 can be read through DeviceTable but have no case here, so they give
// "InvalidDevice".
std::string DeviceName(int code)
{
    switch (code) {
        case 36: return "Strainvex5000";
        case 39: return "PiezoXYZ";
        case 40: return "KeyenceGT";
        case 63: return "TolvexController";
        case 66: return "tvGen2";
        default: return "InvalidDevice";
    }
}

// Covers every code in OpticsTable, so a code read there turns back into the same word; a row
// added to the table needs a case here to keep that true.
std::string OpticsName(int code)
{
    switch (code) {
        case 0: return "Zoom70XL";
        case 1: return "Zoom45";
        case 2: return "Microspin";
        case 3: return "Zoom4XDetent";
        default: return "InvalidOptics";
    }
}

}  // namespace qm
