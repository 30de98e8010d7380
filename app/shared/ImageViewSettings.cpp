/*
 * Moves the display settings between an object's members and the profile through one table, which
 * pairs a key name with a pointer to member and a storage kind. The constructor reads the whole
 * table over the in-class defaults, and WriteToProfile looks up the members it is given in the
 * same table. Read and Write choose the conversion by the member's C++ type, and by the kind only
 * for a double, so a change to one needs the same change in the other. The grid spacing goes its
 * own way, through digit arithmetic, because it is a float stored as whole hundredths.
 */
#include "app/shared/ImageViewSettings.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/Numbers.h"
#include "platform/ProfileStore.h"

namespace qm {
namespace {

constexpr const char* kSection = "DisplaySettings";
constexpr const char* kGridSpacingKey = "GridSpacing";

using S = CImageViewSettings;
using Kind = CImageViewSettings::StoredKind;

// Every stored key but "GridSpacing" (stored in hundredths), in the order they are read.
const CImageViewSettings::StoredKey kStoredKeys[] = {
    {"m_nLineWidth", Kind::Int, &S::m_nLineWidth},
    {"m_nVertexRadius", Kind::Int, &S::m_nVertexRadius},
    {"m_LineColor", Kind::Colour, &S::m_LineColor},
    {"m_VertexColor", Kind::Colour, &S::m_VertexColor},
    {"m_NodeTextPointSize", Kind::Int, &S::m_NodeTextPointSize},
    {"m_NodeTextColor", Kind::Colour, &S::m_NodeTextColor},
    {"m_PolygonTextPointSize", Kind::Int, &S::m_PolygonTextPointSize},
    {"m_PolygonTextColor", Kind::Colour, &S::m_PolygonTextColor},
    {"m_displayNodeIDs", Kind::Bool, &S::m_displayNodeIDs},
    {"m_displayPolygonIDs", Kind::Bool, &S::m_displayPolygonIDs},
    {"m_vectorScaleFactor", Kind::Text, &S::m_vectorScaleFactor, "1.0"},
    {"m_ArrowLineColour", Kind::Colour, &S::m_ArrowLineColour},
    {"m_ArrowHeadColour", Kind::Colour, &S::m_ArrowHeadColour},
    {"m_vectorLineThickness", Kind::Int, &S::m_vectorLineThickness},
    {"m_vectorArrowRadius", Kind::Int, &S::m_vectorArrowRadius},
    {"m_displacementShowGrid", Kind::Bool, &S::m_displacementShowGrid},
    {"m_displacementAsFlow", Kind::Bool, &S::m_displacementAsFlow},
    {"m_displacementShowPath", Kind::Bool, &S::m_displacementShowPath},
    {"m_polyDataScaleFactor", Kind::Text, &S::m_polyDataScaleFactor, "1.0"},
    {"m_polyDataTextColor", Kind::Colour, &S::m_polyDataTextColor},
    {"m_polyDataTextPointSize", Kind::Int, &S::m_polyDataTextPointSize},
    {"m_polyDataLineColor", Kind::Colour, &S::m_polyDataLineColor},
    {"m_polyDataLineWidth", Kind::Int, &S::m_polyDataLineWidth},
    {"m_polyDataShowGrid", Kind::Bool, &S::m_polyDataShowGrid},
    {"m_polyDataShowText", Kind::Bool, &S::m_polyDataShowText},
    {"m_polyDataTextType", Kind::Int, &S::m_polyDataTextType},
    {"m_polyDataUseNeighAvg", Kind::Bool, &S::m_polyDataUseNeighAvg},
    {"m_polyDataShowCircles", Kind::Bool, &S::m_polyDataShowCircles},
    {"m_polyDataShowContour", Kind::Bool, &S::m_polyDataShowContour},
    {"m_ContourValMin", Kind::Text, &S::m_ContourValMin, "1.0"},
    {"m_ContourValMax", Kind::Text, &S::m_ContourValMax, "2.0"},
    {"m_ContourWavelengthMin", Kind::IntAsDouble, &S::m_ContourWavelengthMin},
    {"m_ContourWavelengthMax", Kind::IntAsDouble, &S::m_ContourWavelengthMax},
    {"m_ContourUseNumIncrements", Kind::Bool, &S::m_ContourUseNumIncrements},
    {"m_ContourNumIncrements", Kind::Int, &S::m_ContourNumIncrements},
    {"m_ContourAutoMinMax", Kind::Bool, &S::m_ContourAutoMinMax},
    {"m_ContourUseFixedColors", Kind::Bool, &S::m_ContourUseFixedColors},
    {"m_showGraphOveralay", Kind::Int, &S::m_showGraphOveralay},
    {"GraphSizeX", Kind::Int, &S::m_graphSizeX},
    {"GraphSizeY", Kind::Int, &S::m_graphSizeY},
    {"GraphLocX", Kind::Int, &S::m_graphLocX},
    {"GraphLocY", Kind::Int, &S::m_graphLocY},
    {"GraphDataColor1", Kind::Colour, &S::m_graphDataColor1},
    {"GraphWidth1", Kind::Int, &S::m_graphWidth1},
    {"GraphDataColor2", Kind::Colour, &S::m_graphDataColor2},
    {"GraphWidth2", Kind::Int, &S::m_graphWidth2},
    {"GraphShowX", Kind::Bool, &S::m_graphShowX},
    {"GraphShowY", Kind::Bool, &S::m_graphShowY},
    {"m_graphRangeType", Kind::Int, &S::m_graphRangeType},
    {"GraphSolidBackground", Kind::Bool, &S::m_graphSolidBackground},
    {"GraphBackgroundColor", Kind::Colour, &S::m_graphBackgroundColor},
    {"GraphBorder", Kind::Bool, &S::m_graphBorder},
    {"GraphBorderColor", Kind::Colour, &S::m_graphBorderColor},
    {"LayerLineColor", Kind::Colour, &S::m_layerLineColor},
    {"LayerPointColor", Kind::Colour, &S::m_layerPointColor},
    {"LayerLineWidth", Kind::Int, &S::m_layerLineWidth},
    {"LayerPointSize", Kind::Int, &S::m_layerPointSize},
    {"ShowTrackedPoint", Kind::Bool, &S::m_showTrackedPoint},
    {"ShowCrossHairs", Kind::Bool, &S::m_showCrossHairs},
    {"ShowGrid", Kind::Bool, &S::m_showGrid},
};

// Variants compare equal only when they hold the same pointer type and the same member, so an int
// and a bool setting can't be confused. Null for a member outside the table, such as m_zoomX.
const CImageViewSettings::StoredKey* KeyOf(CImageViewSettings::Member member)
{
    for (const CImageViewSettings::StoredKey& key : kStoredKeys) {
        if (key.member == member) {
            return &key;
        }
    }
    return nullptr;
}

// Hands the member's present value to the profile as the default, which makes the in-class
// initialisers the defaults for ints, bools and colours. A Text key takes its default from the
// table instead.
void Read(ProfileStore& profile, const CImageViewSettings::StoredKey& key, CImageViewSettings& s)
{
    std::visit(
        [&](auto member) {
            auto& value = s.*member;
            using T = std::remove_reference_t<decltype(value)>;
            if constexpr (std::is_same_v<T, double>) {
                if (key.kind == Kind::Text) {
                    // A text that holds no number gives 0.0, not the default.
                    const ParseResult<double> parsed =
                        ParseLeadingDouble(profile.GetString(kSection, key.name, key.textDefault));
                    value = parsed.ok() ? parsed.value : 0.0;
                } else {
                    // The default passes through int, so a fraction in the initialiser would be
                    // lost; 590.0 goes in as 590.
                    value = profile.GetInt(kSection, key.name, static_cast<int>(value));
                }
            } else if constexpr (std::is_same_v<T, bool>) {
                value = profile.GetInt(kSection, key.name, value ? 1 : 0) != 0;
            } else {
                value = static_cast<T>(profile.GetInt(kSection, key.name, static_cast<int>(value)));
            }
        },
        key.member);
}

// The counterpart of Read: each branch must store the form that Read expects back for the same
// type and kind. The result is the profile's own answer for the one key.
bool Write(ProfileStore& profile, const CImageViewSettings::StoredKey& key,
           const CImageViewSettings& s)
{
    return std::visit(
        [&](auto member) {
            const auto& value = s.*member;
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, double>) {
                if (key.kind == Kind::Text) {
                    return profile.WriteString(kSection, key.name, FormatDefault(value));
                }
                // The fraction is cut here, so 590.7 is stored as 590.
                return profile.WriteInt(kSection, key.name, static_cast<int>(value));
            } else if constexpr (std::is_same_v<T, bool>) {
                return profile.WriteInt(kSection, key.name, value ? 1 : 0);
            } else {
                return profile.WriteInt(kSection, key.name, static_cast<int>(value));
            }
        },
        key.member);
}

}  // namespace

CImageViewSettings::CImageViewSettings()
{
    // None of these flags has a stored key, so they start off in every new object.
    m_overlay.trackingOverlay = false;
    m_overlay.selectionShown = false;
    m_overlay.marker1Shown = false;
    m_overlay.marker2Shown = false;
    m_overlay.gridShown = false;
    m_overlay.probeColumnsShown = false;

    // The member initialisers have run by now, and Read relies on them for its defaults.
    ProfileStore& profile = AppProfile();
    for (const StoredKey& key : kStoredKeys) {
        Read(profile, key, *this);
    }
    // The default 10000 is 100.0 micrometres, the same as the member's initialiser; a stored 130
    // gives 1.3.
    const int gridHundredths = profile.GetInt(kSection, kGridSpacingKey, 10000);
    m_gridSpacingUm = static_cast<float>(gridHundredths) / 100.0f;
}

// Works on the decimal digits instead of multiplying: 12.345 is split into "12" and "345", and the
// value grows 12, 123, 1234 while the last digit is dropped.
std::optional<int> CImageViewSettings::GridSpacingHundredths(float spacingUm)
{
    // Infinity and NaN would come out as letters, which the digit loops below would take for
    // numbers.
    if (!std::isfinite(spacingUm)) {
        return std::nullopt;
    }
    // The float 1.3 is 1.2999999..., so multiplying by 100 and cutting stores 129; the shortest
    // decimal that reads back as the same float is what the operator typed.
    char text[64];
    // The fixed format rules out an exponent, which the loops could not read. The largest float
    // has 39 digits before the point, so it fits the buffer.
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, spacingUm, std::chars_format::fixed);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    std::string_view digits(text, static_cast<std::size_t>(end - text));
    // The sign comes off first and goes back on at the end, so the cut is towards zero: -1.239
    // gives -123.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    const std::size_t point = digits.find('.');
    // A spacing without a decimal point gives npos, and substr then takes the whole text.
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
    int64_t hundredths = 0;
    for (char c : whole) {
        hundredths = hundredths * 10 + (c - '0');
        // Checked at each digit, so the value stays small enough for the next multiplication by
        // ten to fit in 64 bits.
        if (hundredths > INT_MAX) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    // Exactly two decimals are taken, with 0 for a missing one: 1.3 runs 1, 13, 130.
    for (std::size_t i = 0; i < 2; ++i) {
        hundredths = hundredths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    // The whole part can fit while its hundredths don't: 21474838 becomes 2147483800, above
    // INT_MAX.
    if (hundredths > INT_MAX) {
        return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -hundredths : hundredths);
}

// The span views a table that lives as long as the program, so callers may keep it.
std::span<const CImageViewSettings::StoredKey> CImageViewSettings::StoredKeys()
{
    return kStoredKeys;
}

bool CImageViewSettings::WriteToProfile(std::span<const Member> members) const
{
    ProfileStore& profile = AppProfile();
    bool written = true;
    for (const Member& member : members) {
        const StoredKey* key = KeyOf(member);
        // Write stands before written in the chain, so one failure doesn't stop the remaining keys
        // from being written. With the order swapped, the first false would skip them all.
        written = key != nullptr && Write(profile, *key, *this) && written;
    }
    return written;
}

// Needs no table lookup, so it also copies members that have no stored key. The profile isn't
// touched.
void CImageViewSettings::CopyFrom(const CImageViewSettings& other, std::span<const Member> members)
{
    for (const Member& member : members) {
        std::visit([&](auto m) { this->*m = other.*m; }, member);
    }
}

// Static, so no object's m_gridSpacingUm changes; the caller has to set that itself. False covers
// both a spacing that isn't finite and a failed write.
bool CImageViewSettings::GridSpacingToProfile(float spacingUm)
{
    const std::optional<int> hundredths = GridSpacingHundredths(spacingUm);
    if (!hundredths) {
        return false;
    }
    return AppProfile().WriteInt(kSection, kGridSpacingKey, *hundredths);
}

}  // namespace qm
