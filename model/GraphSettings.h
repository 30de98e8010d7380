// One live chart of a test: the quantity and scaling of each axis, its place, flags and
// series. Stored one entry per chart in the CHARTS block.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The quantity of a chart axis; there is no code 19.
using GraphUnit = int;

namespace GraphUnits {
enum : GraphUnit {
    Undefined = -1,
    FORCE_N = 0,
    FORCE_MN = 1,
    TIME_S = 2,
    DISPLACEMENT_UM = 3,
    DISPLACEMENT_MM = 4,
    ABSOLUTEDISPLACEMENT_UM = 5,
    FORCE_UN = 6,
    TEMPERATURE_C = 7,
    ROTATION_DEG = 8,
    TORQUE_NMM = 9,
    PRESSURE_MMHG = 10,
    DEFORMATION_MM = 11,
    DEFORMATION_UM = 12,
    TORQUE_NM = 13,
    PRESSURE_PSI = 14,
    PRESSURE_MKPA = 15,  // kPa; read as PRESSURE_MKPA or PRESSURE_KPA
    PRESSURE_MPA = 16,
    MEASUREDSTRAIN_PERCENT = 17,
    NOMINALSTRAIN_PERCENT = 18,
    DISPLACEMENT_ML = 20,
};
}  // namespace GraphUnits

// The keyword read (compared after upper-casing); -1 when unknown.
GraphUnit ParseGraphUnit(std::string_view word);
// The name written; "Undefined" outside the table.
std::string GraphUnitColumnName(GraphUnit unit);
// The axis title, in code page 1252 bytes (0xB0 is the degree sign); "Undefined" outside the
// table.
std::string GraphUnitTitle(GraphUnit unit);

// What the chart defaults need of one controller channel.
struct ChannelUnits {
    uint16_t displacementFlags = 0;
    uint16_t loadFlags = 0;
    uint8_t kindBits = 0;  // bit 0: the channel moves; bit 1: it measures a load

    static constexpr uint8_t kMoves = 1;
    static constexpr uint8_t kMeasuresLoad = 2;
};

// The channel's quantity as the chart defaults see it; -1 when it has none.
int ChannelMotionAxisType(const ChannelUnits& channel);
int ChannelForceAxisType(const ChannelUnits& channel);
// Type 13 (the fourth displacement flag) shows in mL, the only displacement unit no other
// type reaches.
GraphUnit AxisTypeToGraphUnit(int type);

struct GraphSeries {
    int number = 0;
    std::string name;  // one word
    int red = 0;       // 0-255 each
    int green = 0;
    int blue = 0;
    int width = 0;

    bool operator==(const GraphSeries&) const = default;
};

class GraphSettings {
public:
    int id = 0;
    GraphUnit xUnit = 0;
    GraphUnit yUnit = 0;
    double xMin = 0.0;
    double xMax = 0.0;
    bool xAuto = false;
    bool xScroll = false;
    double yMin = 0.0;
    double yMax = 0.0;
    bool yAuto = false;
    bool yScroll = false;
    bool showLegend = false;
    std::string title;
    std::vector<GraphSeries> series;
    std::array<int, 2> position = {0, 0};
    bool clearBetweenSets = false;
    bool clearBetweenCycles = false;
    double timeSpan = 0.0;
    int lastSeriesIndex = 0;
    int viewNumber = 0;  // the document's number of the chart's view

    // The title of the Y axis's unit when yAxis is set, else of the X axis's.
    static std::string AxisLabel(const GraphSettings& settings, bool yAxis);

    // Reads one CHARTS entry after its id and sets the id; leaves the first token after the
    // entry in token. A unit, axis or name word that begins with BEGIN ends the entry and is
    // handed back; a bad number fails the stream and ends it.
    void Read(std::istream& in, int chartId, std::string& token);
    // Writes one CHARTS entry. With exactly one series the number written is
    // lastSeriesIndex + 1, and it is stored into the series: writing changes the record.
    void Write(std::ostream& out);

    // Default axes and series from the controller's channels; returns 0.
    int SetDefaults(const std::vector<ChannelUnits>& channels, bool oneSeries);
    // Fits an auto time axis to the test duration, scrolling beyond limit.
    void FitTimeAxis(double testTime, double limit);

private:
    void ReadEntry(std::istream& in, std::string& token);
};

}  // namespace qm
