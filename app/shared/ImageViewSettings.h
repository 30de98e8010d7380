// How a recorded test's images are shown and edited: the display settings of the mesh, the
// tracing layer, the data-graph overlay, the tracked point, the crosshairs and the grid (read
// from "DisplaySettings" of Quellometer.ini), and the view state the image views, the review
// tree, the zoom commands and the tracing editor share. GUI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "display/OverlaySettings.h"

namespace qm {

class CImageViewSettings {
public:
    // The defaults, then every stored key.
    CImageViewSettings();
    CImageViewSettings(const CImageViewSettings&) = default;
    CImageViewSettings& operator=(const CImageViewSettings&) = default;
    virtual ~CImageViewSettings() = default;

    // "GridSpacing" as stored: hundredths of a micrometre, truncated from the spacing's
    // shortest decimal form (1.3 gives 130, 12.345 gives 1234). None for a spacing that is not
    // finite; saturated to the int range.
    static std::optional<int> GridSpacingHundredths(float spacingUm);
    // Writes "GridSpacing" for the spacing; false when nothing was written.
    static bool GridSpacingToProfile(float spacingUm);

    // The stored keys: each key's name, how it is stored and the member that holds it.
    enum class StoredKind {
        Int,
        Bool,         // stored as 0 or 1
        Colour,       // stored as the int of the COLORREF
        IntAsDouble,  // a double stored as an int
        Text,         // a double stored as text; a text without a number reads as 0.0
    };
    using Member = std::variant<int CImageViewSettings::*, bool CImageViewSettings::*,
                                COLORREF CImageViewSettings::*, double CImageViewSettings::*>;
    struct StoredKey {
        const char* name;
        StoredKind kind;
        Member member;
        const char* textDefault = nullptr;  // Text: the default read
    };
    static std::span<const StoredKey> StoredKeys();
    // Writes the keys of these members, in this order; false when one was not written (or is
    // no stored key).
    bool WriteToProfile(std::span<const Member> members) const;
    bool WriteToProfile(Member member) const { return WriteToProfile(std::span(&member, 1)); }
    // Takes these members' values from other.
    void CopyFrom(const CImageViewSettings& other, std::span<const Member> members);

    // --- Stored in "DisplaySettings" ---
    int m_nLineWidth = 2;
    int m_nVertexRadius = 3;
    COLORREF m_LineColor = 0x49C18A;
    COLORREF m_VertexColor = 0x49C18A;
    int m_NodeTextPointSize = 7;
    COLORREF m_NodeTextColor = 0xFFFFFF;
    int m_PolygonTextPointSize = 7;
    COLORREF m_PolygonTextColor = 0xFFFFFF;
    bool m_displayNodeIDs = false;
    bool m_displayPolygonIDs = false;
    double m_vectorScaleFactor = 1.0;
    COLORREF m_ArrowLineColour = 0xFFFFFF;
    COLORREF m_ArrowHeadColour = 0xFFFF;
    int m_vectorLineThickness = 2;
    int m_vectorArrowRadius = 4;
    bool m_displacementShowGrid = false;
    bool m_displacementAsFlow = false;
    bool m_displacementShowPath = false;
    double m_polyDataScaleFactor = 1.0;
    COLORREF m_polyDataTextColor = 0xFFFFFF;
    int m_polyDataTextPointSize = 10;
    COLORREF m_polyDataLineColor = 0xFFFFFF;
    int m_polyDataLineWidth = 1;
    bool m_polyDataShowGrid = false;
    bool m_polyDataShowText = false;
    int m_polyDataTextType = 0;
    bool m_polyDataUseNeighAvg = true;
    bool m_polyDataShowCircles = true;
    bool m_polyDataShowContour = true;
    double m_ContourValMin = 1.0;
    double m_ContourValMax = 2.0;
    double m_ContourWavelengthMin = 590.0;
    double m_ContourWavelengthMax = 656.0;
    bool m_ContourUseNumIncrements = false;
    int m_ContourNumIncrements = 10;
    bool m_ContourAutoMinMax = true;
    bool m_ContourUseFixedColors = false;
    int m_showGraphOveralay = 0;
    int m_graphSizeX = 400;   // "GraphSizeX"
    int m_graphSizeY = 100;   // "GraphSizeY"
    int m_graphLocX = 400;    // "GraphLocX"
    int m_graphLocY = 400;    // "GraphLocY"
    COLORREF m_graphDataColor1 = 0xCC974A;  // "GraphDataColor1"
    int m_graphWidth1 = 2;                  // "GraphWidth1"
    COLORREF m_graphDataColor2 = 0x4A33CC;  // "GraphDataColor2"
    int m_graphWidth2 = 2;                  // "GraphWidth2"
    bool m_graphShowX = true;               // "GraphShowX"
    bool m_graphShowY = true;               // "GraphShowY"
    int m_graphRangeType = 0;
    bool m_graphSolidBackground = false;         // "GraphSolidBackground"
    COLORREF m_graphBackgroundColor = 0xFFFFFF;  // "GraphBackgroundColor"
    bool m_graphBorder = true;                   // "GraphBorder"
    COLORREF m_graphBorderColor = 0;             // "GraphBorderColor"
    COLORREF m_layerLineColor = 0x4A33CC;   // "LayerLineColor"
    COLORREF m_layerPointColor = 0x4A33CC;  // "LayerPointColor"
    int m_layerLineWidth = 2;               // "LayerLineWidth"
    int m_layerPointSize = 6;               // "LayerPointSize", the point squares' half-size
    bool m_showTrackedPoint = false;        // "ShowTrackedPoint"
    bool m_showCrossHairs = false;          // "ShowCrossHairs"
    bool m_showGrid = false;                // "ShowGrid"
    float m_gridSpacingUm = 100.0f;         // "GridSpacing" / 100

    // --- View state, not stored ---
    double m_zoomX = 1.0;
    double m_zoomY = 1.0;
    double m_prevZoomX = 1.0;
    double m_prevZoomY = 1.0;
    int m_mouseMode = 4;
    int m_savedMouseMode = 4;  // set when the zoom-rectangle mode is entered
    int m_editMode = 1;        // 1 nodes, 2 polygons, 4 segments
    bool m_showImage = true;
    bool m_showSelection = true;
    int m_blackLevel = 0;
    COLORREF m_backgroundColor = 0;
    bool m_showLayer = true;
    COLORREF m_trackedPointColor = 0x49C18A;
    int m_trackedPointPenWidth = 2;
    int m_trackedPointRadius = 8;
    COLORREF m_selectionColor = 0x4A33CC;
    OverlaySettings m_overlay;
    // The graph's range must be filled again at the next image shown: set when the settings
    // are made and when the data overlay dialog picks another range type; the review tree
    // clears it once it has shown an image.
    bool m_graphRangeChanged = true;

    // Further values the mesh and the movie export read; named by their kind and order, as
    // their meaning is theirs to give.
    std::string m_dataName = "ObjectDataStrain";
    std::string m_dataLabel;
    std::string m_imageFileType = "jpg";
    int m_imageQuality = 75;
    int m_extraInt1 = 1;
    int m_extraInt2 = 2;
    int m_extraInt3 = 0;
    int m_extraInt4 = 1;
    int m_extraInt5 = 2;
    int m_extraInt6 = 3;
    int m_extraInt7 = 1;
    int m_extraInt8 = 1;
    int m_extraInt9 = 1;
    int m_extraInt10 = 0;
    int m_extraInt11 = 2;
    float m_extraFloat = 0.2f;
    double m_extraDouble1 = 6.0;
    double m_extraDouble2 = 4.0;
    COLORREF m_extraColor1 = 0x4A33CC;
    COLORREF m_extraColor2 = 0xFFFFFF;
    COLORREF m_extraColor3 = 0x4A33CC;
    COLORREF m_extraColor4 = 0x4A33CC;
    COLORREF m_extraColor5 = 0xFFFFFF;
    COLORREF m_extraColor6 = 0x49C18A;
    COLORREF m_extraColor7 = 0xFFFF;
};

}  // namespace qm
