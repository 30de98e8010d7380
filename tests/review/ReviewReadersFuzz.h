// The one entry point of the review-reader fuzzing: bytes read from memory as each of the
// recorded tables, as a layer file and as a mesh file, with the readers' promises checked.
// Used by the deterministic mutation run of the test suite and by the libFuzzer target.
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "review/LayerData.h"
#include "review/ReviewData.h"
#include "review/TracingMesh.h"

namespace qm::fuzz {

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
    for (const PhaseRecord& phase : data.m_phases) {
        if (phase.set < 0 || phase.phase < -1 || phase.phase > 4 || !std::isfinite(phase.start) ||
            !std::isfinite(phase.end)) {
            return "phase timing: a record that cannot be kept";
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

    CLayerData layer;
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
