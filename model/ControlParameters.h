// The control block of a test protocol (the CONTROLS block of template and test files):
// everything about a test that is not a set. A plain value: the engines take a whole copy when
// a run starts, and the CONTROLS reader copies the current record into the as-loaded one after
// every key.
#pragma once

#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/OutputColumn.h"

namespace qm {

// Unit of the time stamps of the data table; there is no code 2.
namespace TimeUnits {
enum : int { Invalid = -1, Seconds = 0, Minutes = 1, MilliSeconds = 3, DeciSeconds = 4 };
}

namespace BeamShape {
enum : int { Invalid = -1, Rectangular = 0, Circular = 1 };
}

// Per-axis travel and force limits.
struct AxisLimits {
    bool positionLimitsOn = false;
    int positionMin = 1000;
    int positionMax = 200000;
    bool forceLimitsOn = true;
    int forceMin = -1;
    int forceMax = -1;
    // While set, the force range is written as -1 -1 and not compared; nothing here clears it.
    bool forceRangeUnset = true;

    bool operator==(const AxisLimits&) const = default;
};

class ControlParameters {
public:
    static constexpr int kMaxAxes = 6;
    static constexpr int kZoomCodes = 25;

    ControlParameters();

    // Collage: count, step, and a third value.
    int collageCount = 10;
    double collageStep = 0.0;
    int collageValue3 = 0;
    int roundTime = 0;
    int repetitions = 0;
    int roundTime2 = 0;
    int repetitions2 = 0;
    int roundTime3 = 0;
    int repetitions3 = 0;
    int offsetTime = 0;
    bool useTrainingRun = false;
    int delayTime = 0;
    double captureFps = 5.0;
    int holdTimeSec = 30;
    int timestamp = TimeUnits::Seconds;  // TimeUnits code, -1 when unrecognised
    bool useTimeDirectories = false;
    std::string input;
    std::string output;
    double stretchTimeSec = 0.0;
    double stretchMoveUm = 0.0;
    bool holdMode = true;  // false for the hold mode "Stress"
    bool outputFocusMatrix = false;
    bool outputLightMatrix = false;
    bool detectEmbryo = false;
    bool outputLightCollageParts = false;
    bool outputFocusCollageParts = false;
    bool useJoystick = true;
    unsigned samplingIntervalMs = 1000;
    unsigned zaberUpdateIntervalMultiplier = 1;
    unsigned cameraCaptureIntervalMultiplier = 1;
    double sampleSizeXUm = 5000.0;
    double sampleSizeYUm = 5000.0;
    bool autoSampleSize = false;
    bool reducedImageOutput = false;
    double poissonRatio = 0.5;
    bool verboseDataOutput = false;
    double mirrorRadiusMm = 10.0;
    int zStackCount = 10;
    double zStackStep = 10.0;
    int avgStack = 5;
    int numTrueStrainSegments = 10;
    int numDataAveragingPoints = 1;
    bool sizeAdjustWithPreload = false;
    std::vector<OutputColumn> outputColumns;
    std::array<AxisLimits, kMaxAxes> axisLimits{};
    bool temperatureWarnings = true;
    float temperatureToleranceC = 1.0f;
    bool resetWarning = true;
    bool zeroWarning = true;
    int systemCompensation = 2;
    bool autoOpticsCentering = false;
    bool dimensionWarning = false;
    // Tracking template half width and height, then the smallest search region's, in pixels.
    std::array<int, 4> trackingControl = {5, 21, 3, 30};
    // Cantilever beam. Zero until a CONTROLS block or the window side sets it: whoever divides
    // by a dimension must refuse a zero beam.
    int beamShape = BeamShape::Rectangular;
    double beamLengthMm = 0.0;
    double beamWidthMm = 0.0;  // the diameter of a circular beam
    double beamThicknessMm = 0.0;
    double beamModulusMpa = 0.0;
    bool spring = false;
    std::array<double, 6> springCoefficients = {0.227928, -6.99e-05, 0.022426, -6.393e-05, 9.0,
                                                230.0};
    int springValue = 0;
    int zoomCode = -1;  // -1: no zoom, factor -1
    double temperatureSetPoint = 13.5;
    bool holdPhaseControl = false;
    double holdPhaseMaxSteps = 50.0;
    double holdPhaseSlowRatio = 1.0;
    bool gridOverlay = false;
    int gridOverlaySetting = 100;
    bool disableHeaterErrors = false;
    int camerasUsed = 1;
    bool imageStrainOverlay = false;
    unsigned imageStrainOverlaySetting = 0;
    // Read by the engines; the CONTROLS block does not carry them (yet).
    bool coarseToFineTracking = true;
    bool bandProbeOn = false;
    int bandProbeWidth = 0;
    std::array<int, 2> secondWindowSettings = {0, 0};  // copied into the second video window

    // Repeat, Cycle and Time_S, each on channel 0.
    void SetDefaultOutputColumns();

    // The factor of zoomCode, -1 for a code outside the table.
    double GetZoomFactor() const;
    static double ZoomFactorOf(int code);
    // zoomCode := the code whose factor x 100, rounded half up, equals factor x 100 rounded
    // half up; -1 when none does (also for a value that is not finite or far outside).
    void SetZoomFactor(double factor);

    // Exact case; -1 for any other word. Texts of other codes: "InvalidBeam",
    // "InvalidTimeUnits".
    static int ParseBeam(std::string_view word);
    static std::string BeamText(int code);
    static int ParseTimeUnits(std::string_view word);
    static std::string TimeUnitsText(int code);

    // Reads the values of one key (already read) and then the next token. A key that is not
    // known is reported to the message log and changes nothing; a word value that turns out to
    // be a block keyword is handed back in token and the key gets no value.
    void Read(std::istream& in, const std::string& key, std::string& token);

    // The block's lines for collection type 16 or 17; other types write nothing. axisCount is
    // the number of limit axes written for type 16 (clamped to 0-6).
    void Write(std::ostream& out, int collectionType, int axisCount) const;

    // Whether a field that the collection type writes differs from other.
    bool Differs(const ControlParameters& other, int collectionType, int axisCount) const;
};

}  // namespace qm
