// The settings a compression run divides by or scales with: which beam, zoom or optics value
// is refused, in which order, and the words that name it.
#include "model/RunSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace qm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bench template's beam: 10 x 1 x 0.1 mm at 200000 MPa.
ControlParameters BenchBeam()
{
    ControlParameters c;
    c.beamShape = BeamShape::Rectangular;
    c.beamLengthMm = 10.0;
    c.beamWidthMm = 1.0;
    c.beamThicknessMm = 0.1;
    c.beamModulusMpa = 200000.0;
    return c;
}

TEST(BeamStiffness, ClosedFormsOfBothSections)
{
    // 3 E w t^3 / 12 / L^3 = 3 * 2e5 * 1e-3 / 12 / 1e3.
    EXPECT_NEAR(BeamStiffnessMnPerUm(BenchBeam()), 0.05, 1e-12);
    ControlParameters round = BenchBeam();
    round.beamShape = BeamShape::Circular;
    round.beamWidthMm = 0.2;  // 3 E pi d^4 / 64 / L^3
    EXPECT_NEAR(BeamStiffnessMnPerUm(round),
                3.0 * 200000.0 * 3.14159265358979 * 0.0016 / 64.0 / 1e3, 1e-9);
    EXPECT_FALSE(FindBeamFault(BenchBeam()).has_value());
    EXPECT_FALSE(FindBeamFault(round).has_value());
}

struct BeamCase {
    const char* what;
    void (*change)(ControlParameters&);
    RunSetting setting;
    const char* text;
};

const BeamCase kBeamCases[] = {
    {"length 0", [](ControlParameters& c) { c.beamLengthMm = 0.0; }, RunSetting::BeamLength,
     "Length (mm) is 0:\nit must be a number above 0."},
    {"modulus 0", [](ControlParameters& c) { c.beamModulusMpa = 0.0; }, RunSetting::BeamModulus,
     "Modulus (MPa) is 0:\nit must be a number above 0."},
    {"negative modulus", [](ControlParameters& c) { c.beamModulusMpa = -200000.0; },
     RunSetting::BeamModulus, "Modulus (MPa) is -200000:\nit must be a number above 0."},
    {"width not a number", [](ControlParameters& c) { c.beamWidthMm = kNaN; },
     RunSetting::BeamWidth, "Width (mm) is not a number:\nit must be a number above 0."},
    {"thickness below 0", [](ControlParameters& c) { c.beamThicknessMm = -0.1; },
     RunSetting::BeamThickness, "Thickness (mm) is -0.1:\nit must be a number above 0."},
    {"infinite length", [](ControlParameters& c) { c.beamLengthMm = kInf; }, RunSetting::BeamLength,
     "Length (mm) is infinite:\nit must be a number above 0."},
    // Each value above 0, yet the cube of the length vanishes: no stiffness.
    {"stiffness overflows", [](ControlParameters& c) { c.beamLengthMm = 1e-200; },
     RunSetting::BeamStiffness, "Stiffness (mN/um) is infinite:\nit must be a number above 0."},
    {"stiffness vanishes", [](ControlParameters& c) { c.beamModulusMpa = 1e-320; },
     RunSetting::BeamStiffness, "Stiffness (mN/um) is 0:\nit must be a number above 0."},
    // The fields in their order: the first wrong one is named.
    {"length before modulus",
     [](ControlParameters& c) {
         c.beamLengthMm = 0.0;
         c.beamModulusMpa = 0.0;
     },
     RunSetting::BeamLength, "Length (mm) is 0:\nit must be a number above 0."},
    // A circular beam has a diameter and no thickness.
    {"circular diameter 0",
     [](ControlParameters& c) {
         c.beamShape = BeamShape::Circular;
         c.beamWidthMm = 0.0;
     },
     RunSetting::BeamWidth, "Diameter (mm) is 0:\nit must be a number above 0."},
};

TEST(BeamFault, EachValueThatMakesTheForceMeaninglessIsNamed)
{
    for (const BeamCase& c : kBeamCases) {
        SCOPED_TRACE(c.what);
        ControlParameters controls = BenchBeam();
        c.change(controls);
        const std::optional<SettingFault> fault = FindBeamFault(controls);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->setting, c.setting);
        EXPECT_EQ(SettingFaultText(*fault), c.text);
    }
    // A circular beam's thickness is not used and so not looked at; an unset beam (the
    // record's default) is refused at its length.
    ControlParameters round = BenchBeam();
    round.beamShape = BeamShape::Circular;
    round.beamThicknessMm = 0.0;
    EXPECT_FALSE(FindBeamFault(round).has_value());
    EXPECT_EQ(FindBeamFault(ControlParameters{})->setting, RunSetting::BeamLength);
}

TEST(ZoomAndOpticsFault, OnlyAFactorAboveZero)
{
    ControlParameters controls;
    for (const int code : {-1, ControlParameters::kZoomCodes, 999}) {
        controls.zoomCode = code;
        const std::optional<SettingFault> fault = FindZoomFault(controls);
        ASSERT_TRUE(fault.has_value()) << code;
        EXPECT_EQ(SettingFaultText(*fault), "Zoom is not set to one of the optics' zoom levels.");
    }
    for (const int code : {0, 12, ControlParameters::kZoomCodes - 1}) {
        controls.zoomCode = code;
        EXPECT_FALSE(FindZoomFault(controls).has_value()) << code;
    }
    EXPECT_FALSE(FindOpticsFactorFault(0.625).has_value());
    for (const double factor : {0.0, -0.625, kNaN, kInf}) {
        const std::optional<SettingFault> fault = FindOpticsFactorFault(factor);
        ASSERT_TRUE(fault.has_value()) << factor;
        EXPECT_EQ(fault->setting, RunSetting::OpticsFactor);
        EXPECT_EQ(SettingFaultText(*fault).rfind("Pixels Per um Per Zoom is ", 0), 0U);
    }
}

}  // namespace
}  // namespace qm
