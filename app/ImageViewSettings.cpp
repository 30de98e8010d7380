/*
 * Loads the image view's display settings from the application's profile and writes the grid
 * spacing back to it. The constructor runs its members through a small reader that offers each
 * stored number's present value as the default. The grid spacing is the one value converted both
 * ways here: kept as a float, stored as whole hundredths. Its conversion stands apart from the
 * write, so a value that cannot be stored is refused before the profile is touched.
 */
#include "app/ImageViewSettings.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/Numbers.h"
#include "platform/ProfileStore.h"

namespace qm {
namespace {

// Shared by the constructor's reads and the grid spacing's write, so a spacing written here is
// found by the next object made.
constexpr const char* kSection = "DisplaySettings";

class Reader {
public:
    explicit Reader(ProfileStore& profile) : m_profile(profile) {}

    // The member's own value goes in as the default, so it must already be set when this is
    // called.
    void Int(const char* key, int& member) { member = m_profile.GetInt(kSection, key, member); }
    void Bool(const char* key, bool& member)
    {
        // Any stored number but 0 counts as true, so 2 reads as true.
        member = m_profile.GetInt(kSection, key, member ? 1 : 0) != 0;
    }
    void Colour(const char* key, COLORREF& member)
    {
        member = static_cast<COLORREF>(m_profile.GetInt(kSection, key, static_cast<int>(member)));
    }
    // Stored as an int, used as a double.
    void IntAsDouble(const char* key, double& member)
    {
        // The default passes through int as well, so a fraction in the member is cut before it is
        // offered: 400.7 goes in as 400.
        member = m_profile.GetInt(kSection, key, static_cast<int>(member));
    }
    // Stored as text; a text that holds no number gives 0.0, not the default.
    void Text(const char* key, double& member, const char* fallback)
    {
        // Unlike the other readers this ignores the member's earlier value: the fallback is text
        // too and is parsed just like a stored one.
        const ParseResult<double> parsed =
            ParseLeadingDouble(m_profile.GetString(kSection, key, fallback));
        member = parsed.ok() ? parsed.value : 0.0;
    }

private:
    ProfileStore& m_profile;
};

}  // namespace

CImageViewSettings::CImageViewSettings()
{
    // These overlay flags are not read from the profile, so each new settings object starts with
    // them off.
    m_overlay.trackingOverlay = false;
    m_overlay.selectionShown = false;
    m_overlay.marker1Shown = false;
    m_overlay.marker2Shown = false;
    m_overlay.gridShown = false;
    m_overlay.probeColumnsShown = false;

    Reader r(AppProfile());
    // The key texts are what the profile holds. A member may be renamed, but its key must stay as
    // spelled, m_showGraphOveralay included, or the stored value is no longer found.
    r.Int("m_nLineWidth", m_nLineWidth);
    r.Int("m_nVertexRadius", m_nVertexRadius);
    r.Colour("m_LineColor", m_LineColor);
    r.Colour("m_VertexColor", m_VertexColor);
    r.Int("m_NodeTextPointSize", m_NodeTextPointSize);
    r.Colour("m_NodeTextColor", m_NodeTextColor);
    r.Int("m_PolygonTextPointSize", m_PolygonTextPointSize);
    r.Colour("m_PolygonTextColor", m_PolygonTextColor);
    r.Bool("m_displayNodeIDs", m_displayNodeIDs);
    r.Bool("m_displayPolygonIDs", m_displayPolygonIDs);
    r.Text("m_vectorScaleFactor", m_vectorScaleFactor, "1.0");
    r.Colour("m_ArrowLineColour", m_ArrowLineColour);
    r.Colour("m_ArrowHeadColour", m_ArrowHeadColour);
    r.Int("m_vectorLineThickness", m_vectorLineThickness);
    r.Int("m_vectorArrowRadius", m_vectorArrowRadius);
    r.Bool("m_displacementShowGrid", m_displacementShowGrid);
    r.Bool("m_displacementAsFlow", m_displacementAsFlow);
    r.Bool("m_displacementShowPath", m_displacementShowPath);
    r.Text("m_polyDataScaleFactor", m_polyDataScaleFactor, "1.0");
    r.Colour("m_polyDataTextColor", m_polyDataTextColor);
    r.Int("m_polyDataTextPointSize", m_polyDataTextPointSize);
    r.Colour("m_polyDataLineColor", m_polyDataLineColor);
    r.Int("m_polyDataLineWidth", m_polyDataLineWidth);
    r.Bool("m_polyDataShowGrid", m_polyDataShowGrid);
    r.Bool("m_polyDataShowText", m_polyDataShowText);
    r.Int("m_polyDataTextType", m_polyDataTextType);
    r.Bool("m_polyDataUseNeighAvg", m_polyDataUseNeighAvg);
    r.Bool("m_polyDataShowCircles", m_polyDataShowCircles);
    r.Bool("m_polyDataShowContour", m_polyDataShowContour);
    r.Text("m_ContourValMin", m_ContourValMin, "1.0");
    r.Text("m_ContourValMax", m_ContourValMax, "2.0");
    r.IntAsDouble("m_ContourWavelengthMin", m_ContourWavelengthMin);
    r.IntAsDouble("m_ContourWavelengthMax", m_ContourWavelengthMax);
    r.Bool("m_ContourUseNumIncrements", m_ContourUseNumIncrements);
    r.Int("m_ContourNumIncrements", m_ContourNumIncrements);
    r.Bool("m_ContourAutoMinMax", m_ContourAutoMinMax);
    r.Bool("m_ContourUseFixedColors", m_ContourUseFixedColors);
    r.Int("m_showGraphOveralay", m_showGraphOveralay);
    r.Int("GraphSizeX", m_graphSizeX);
    r.Int("GraphSizeY", m_graphSizeY);
    r.Int("GraphLocX", m_graphLocX);
    r.Int("GraphLocY", m_graphLocY);
    r.Colour("GraphDataColor1", m_graphDataColor1);
    r.Int("GraphWidth1", m_graphWidth1);
    r.Colour("GraphDataColor2", m_graphDataColor2);
    r.Int("GraphWidth2", m_graphWidth2);
    r.Bool("GraphShowX", m_graphShowX);
    r.Bool("GraphShowY", m_graphShowY);
    r.Int("m_graphRangeType", m_graphRangeType);
    r.Bool("GraphSolidBackground", m_graphSolidBackground);
    r.Colour("GraphBackgroundColor", m_graphBackgroundColor);
    r.Bool("GraphBorder", m_graphBorder);
    r.Colour("GraphBorderColor", m_graphBorderColor);
    r.Colour("LayerLineColor", m_layerLineColor);
    r.Colour("LayerPointColor", m_layerPointColor);
    r.Int("LayerLineWidth", m_layerLineWidth);
    r.Int("LayerPointSize", m_layerPointSize);
    r.Bool("ShowTrackedPoint", m_showTrackedPoint);
    r.Bool("ShowCrossHairs", m_showCrossHairs);
    r.Bool("ShowGrid", m_showGrid);
    // In hundredths, like the stored value: the default 10000 becomes a spacing of 100.0.
    int gridHundredths = 10000;
    r.Int("GridSpacing", gridHundredths);
    m_gridSpacingUm = static_cast<float>(gridHundredths) / 100.0f;
}

// Works on the decimal text instead of the number. 1.3 is written as "1.3", split into "1" and
// "3", and built up digit by digit as 1, 13, 130. Too large a value gives the nearest int limit;
// no value means it cannot be stored.
std::optional<int> CImageViewSettings::GridSpacingHundredths(float spacingUm)
{
    // Infinity and NaN would be written as letters, which the digit loops below would take for
    // digits.
    if (!std::isfinite(spacingUm)) {
        return std::nullopt;
    }
    // The float 1.3 is 1.2999999..., so multiplying by 100 and cutting stores 129; the shortest
    // decimal that reads back as the same float is what the operator typed.
    char text[64];
    // The fixed format keeps exponents out, so after a sign come only digits and at most one
    // point. The largest float takes 39 digits, which the buffer holds.
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, spacingUm, std::chars_format::fixed);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    std::string_view digits(text, static_cast<std::size_t>(end - text));
    // The sign is taken off so that the loops meet digits alone, and is put back at the end: -0.5
    // gives 50, then -50.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    // Without a point, find gives npos and the whole text becomes the integer part.
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
    int64_t hundredths = 0;
    for (char c : whole) {
        hundredths = hundredths * 10 + (c - '0');
        // Checked after each digit: a value within int times ten still fits int64_t, whereas 39
        // unchecked digits would overflow it.
        if (hundredths > INT_MAX) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    // Always two rounds, which scale to hundredths: a missing decimal counts as 0 and a third is
    // dropped. 2.5 gives 250, 0.129 gives 12.
    for (std::size_t i = 0; i < 2; ++i) {
        hundredths = hundredths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    // The two decimals can pass the limit by themselves: 30000000 is within int, but its
    // 3000000000 hundredths are not.
    if (hundredths > INT_MAX) {
        return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -hundredths : hundredths);
}

// Changes only the profile, not the spacing of a settings object already loaded. False means a
// spacing without a value in hundredths or a failed write.
bool CImageViewSettings::GridSpacingToProfile(float spacingUm)
{
    const std::optional<int> hundredths = GridSpacingHundredths(spacingUm);
    if (!hundredths) {
        return false;
    }
    return AppProfile().WriteInt(kSection, "GridSpacing", *hundredths);
}

}  // namespace qm
