// The compression engine's four tables: the data table beside the test file and the phase
// timing, tracking points and deformation ratio in the test's Logs folder.
//
// In family 0 the data line and the tracking-point line are written by worker threads of a
// sample; the sample joins them before the next one, so one table never has two writers.
#include <cmath>
#include <memory>

#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/shared/WholeLineFile.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/TextFile.h"

namespace qm {

namespace {

constexpr const char* kTemperatureField = ",Temperature (\xB0" "C)";

// A separator or line end inside a name would shift every later column of the line.
std::string TableName(std::string name)
{
    for (char& c : name) {
        if (c == ',' || c == '\r' || c == '\n') {
            c = '_';
        }
    }
    return name;
}

std::string PhaseNameOf(int phase)
{
    return SetTable::PhaseName(static_cast<SetPhase>(phase));
}

// Opens a log table at its first line. A table that cannot be opened stays a failed stream:
// its lines are lost and it is not tried again (a later open would truncate nothing useful).
std::ostream& LogTable(std::unique_ptr<std::ostream>& stream, const std::string& path,
                       const char* header)
{
    if (!stream) {
        auto writer = std::make_unique<WholeLineFile>(path);
        if (writer->IsOpen()) {
            *writer << header << '\n' << std::flush;
        } else {
            writer->setstate(std::ios_base::failbit);
        }
        stream = std::move(writer);
    }
    return *stream;
}

}  // namespace

std::string PathWithoutExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path;
    }
    return path.substr(0, dot);
}

std::string CollectTessivaneCrimble::LogTablePath(const std::string& suffix) const
{
    return testFolder + "/Logs/" + testName + suffix;
}

int CollectTessivaneCrimble::OpenDataFile(const std::string& testPath)
{
    // Without a test file there is no folder to put the table in (not the working folder).
    auto writer = std::make_unique<WholeLineFile>(
        testPath.empty() ? std::string() : PathWithoutExtension(testPath) + "Data.csv");
    std::lock_guard lock(m_streamsMutex);
    dataStream.reset();
    lastTimingSet = -1;
    lastTimingPhase = -1;
    if (!writer->IsOpen()) {
        MessageLog::GetInstance()->Write("Cannot Create or Open Data file.\n");
        return 0;
    }
    std::ostream& out = *writer;
    if (contactSensorX == nullptr) {
        out << "Set Name,Cycle,Time(ms),Force(uN),Tip Displacement(um),Base Displacement(um),"
               "Current Size (um)";
    } else {
        out << "Set Name,Cycle,Time(ms),ZTip Displacement(um),ZBase Displacement(um),"
               "Current Size (um),ZForce(uN),XTip Displacement(um),XBase Displacement(um),"
               "XForce(uN)";
    }
    if (temperatureDevice != nullptr) {
        out << kTemperatureField;
    }
    out << '\n' << std::flush;
    CheckTableWrite(out);
    dataStream = std::move(writer);
    return 1;
}

void CollectTessivaneCrimble::WriteDataLine(int set, int cycle, int phase, int timeMs)
{
    const double forceZUn = forceZ * 1000.0;
    const double forceXUn = forceX * 1000.0;
    if (dataStream) {
        std::string line = TableName(setTable.GetSetName(set)) + "," + std::to_string(cycle + 1) +
                           "-" + PhaseNameOf(phase) + "," + std::to_string(timeMs) + ",";
        const double currentSize = sampleSizeUm - tipDisplacementZ;
        if (contactSensorX == nullptr) {
            // Without a Z sensor the commanded base stands in, as it does for the force.
            const double base = contactSensorZ == nullptr && motionSubtype != MotionSubtype::AllAxes
                                    ? commandedBaseDisplacement
                                    : baseDisplacementZ;
            line += FormatDefault(forceZUn) + "," + FormatDefault(tipDisplacementZ) + "," +
                    FormatDefault(base) + "," + FormatDefault(currentSize);
        } else {
            line += FormatDefault(tipDisplacementZ) + "," + FormatDefault(baseDisplacementZ) +
                    "," + FormatDefault(currentSize) + "," + FormatDefault(forceZUn) + "," +
                    FormatDefault(tipDisplacementX) + "," + FormatDefault(baseDisplacementX) +
                    "," + FormatDefault(forceXUn);
        }
        if (temperatureDevice != nullptr) {
            line += "," + FormatDefault(std::floor(temperature.load() * 10.0 + 0.5) / 10.0);
        }
        *dataStream << line << '\n' << std::flush;
        CheckTableWrite(*dataStream);
    }
    if (controlTextCallback != nullptr) {
        controlTextCallback(FormatC("%.2f", forceZUn), ToInt(StatusId::FirstForce),
                            controlTextContext);
        if (contactSensorX != nullptr) {
            controlTextCallback(FormatC("%.2f", forceXUn), ToInt(StatusId::SecondForce),
                                controlTextContext);
        }
    }
    if (set != lastTimingSet || phase != lastTimingPhase) {
        WritePhaseTiming(set, cycle, phase, timeMs);
    }
}

void CollectTessivaneCrimble::WritePhaseTiming(int set, int cycle, int phase, int timeMs)
{
    lastTimingSet = set;
    lastTimingPhase = phase;
    std::ostream& out = LogTable(phaseTimingStream, LogTablePath("_PhaseTiming.csv"),
                                 "Set,SetName,Cycle,Phase,StartTime(s)");
    out << (set + 1) << ',' << TableName(setTable.GetSetName(set)) << ',' << (cycle + 1) << ','
        << PhaseNameOf(phase) << ',' << timeMs << '\n'
        << std::flush;
    CheckTableWrite(out);
}

void CollectTessivaneCrimble::WriteTrackingPoint(const Point& point, int timeMs)
{
    std::ostream& out = LogTable(trackingPointStream, LogTablePath("_TrackingPoint.csv"),
                                 "Time (mS),XPixel,YPixel");
    out << timeMs << ',' << FormatDefault(point.x) << ',' << FormatDefault(point.y) << '\n'
        << std::flush;
    CheckTableWrite(out);
}

void CollectTessivaneCrimble::WriteDeformationRatio(int timeMs, double ratioValue)
{
    std::ostream& out = LogTable(ratioStream, LogTablePath("_TissueDeformationRatio.csv"),
                                 "Time (mS),TissueDeformationRatio");
    out << timeMs << ',' << FormatDefault(ratioValue) << '\n' << std::flush;
    CheckTableWrite(out);
}

}  // namespace qm
