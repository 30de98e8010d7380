// The ROUND table of a protocol (positions of a round) and the cycle tables of the MULTICYCLE,
// PRECONDITIONING and PRELOAD blocks. No engine reads them; they are carried from file to
// file. Both keep the column list of the file they were read from.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class CLightAnalysis {
public:
    virtual ~CLightAnalysis() = default;

    double entropy = -1.0;
    int lightLevel = -1;
    bool flags[4] = {false, false, false, false};
};

struct RoundPosition {
    double phi = 0.0;
    double theta = 0.0;
    double distance = 0.0;
    double zoom = 0.0;
    double focus = 0.0;
    double collageStepSize = 0.0;
    int collageImages = 0;
    CLightAnalysis light;
    CLightAnalysis light2;
    bool autoFocus = true;
    double phiX = 0.0;
    double phiY = 0.0;
    int cameraShutter = 0;
    int cameraEMGain = 0;
    int linkedSetId = -1;
    bool diskSlider = false;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Column codes of the round table; there is no code 7.
namespace RoundColumns {
enum : int {
    None = -1,
    Phi = 0,
    Theta = 1,
    Distance = 2,
    Zoom = 3,
    Focus = 4,
    Light = 5,
    Light2 = 6,
    CollageImages = 8,
    CollageStepSize = 9,
    Entropy = 10,
    Entropy2 = 11,
    AutoFocus = 12,
    CameraShutter = 13,
    CameraEMGain = 14,
    LinkedSetID = 15,
    DiskSlider = 16,
    PhiX = 17,
    PhiY = 18,
    X = 19,
    Y = 20,
    Z = 21,
};
}  // namespace RoundColumns

class RoundTable {
public:
    std::vector<RoundPosition> rows;
    std::vector<int> columns;  // column codes in header order

    int GetCount() const { return static_cast<int>(rows.size()); }

    // Exact case; -1 for any other name.
    static int ParseColumn(std::string_view name);
    // "Unknown" for 7 and every code outside the table.
    static std::string ColumnName(int code);

    // Reads the header from the current token and the rest of its line; empties both lists
    // first; leaves the first token after the header line.
    void Read(std::istream& in, std::string& token);
    // Reads one row from the current token and appends it. A row cut short by a token that
    // begins with BEGIN, or by the end of the input, is appended with the cells read so far.
    void ReadRow(std::istream& in, std::string& token);
    // Header and rows, each cell followed by a tab. Unrecognised columns are left out, so
    // the table reads back as written; with no recognised column nothing is written.
    void Write(std::ostream& out) const;
};

struct CycleStep {
    double xStrainPercent = 0.0;
    double yStrainPercent = 0.0;
    double xTravelUm = 0.0;
    double yTravelUm = 0.0;
    double stretchDurationSec = 0.0;
    double recoveryDurationSec = 0.0;
    double holdTimeSec = 0.0;
    double stretchedHoldTimeSec = 0.0;
    double recoveredHoldTimeSec = 0.0;
    int numCycles = 0;
    double preloadMn = 0.0;
    bool usePreload = false;
};

namespace CycleColumns {
enum : int {
    None = -1,
    XStrainPercent = 0,
    YStrainPercent = 1,
    XZaberTravel_um = 2,
    YZaberTravel_um = 3,
    StretchDurationSec = 4,
    RecoveryDurationSec = 5,
    HoldTimeSec = 6,
    StretchedHoldTimeSec = 7,
    RecoveredHoldTimeSec = 8,
    NumCycles = 9,
    Preload_mN = 10,
    UsePreload = 11,
    Count = 12,
};
}  // namespace CycleColumns

class CycleTable {
public:
    std::vector<CycleStep> rows;
    std::vector<int> columns;

    int GetCount() const { return static_cast<int>(rows.size()); }

    // Matched after upper-casing; -1 for any other name.
    static int ParseColumn(std::string_view name);
    // "InvalidInstruction" for a code outside 0-11.
    static std::string ColumnName(int code);

    void Read(std::istream& in, std::string& token);
    void ReadRow(std::istream& in, std::string& token);
    // As the round table, except that an empty column list writes an empty header line.
    void Write(std::ostream& out) const;
};

}  // namespace qm
