/*
 * Computes the stiffness of a cantilever beam and reports the first setting that is not a finite
 * number above 0. The Find functions return nothing for a usable setting, otherwise a SettingFault
 * that SettingFaultText turns into a message. FindBeamFault checks the inputs before the
 * stiffness, so the operator is pointed to the field at fault and not to the derived value.
 */
#include "model/RunSettings.h"

#include <cmath>
#include <numbers>

#include "platform/Numbers.h"

namespace qm {

namespace {

constexpr const char* kZoomName = "Zoom";

bool AboveZero(double value)
{
    // NaN already fails the comparison; isfinite is needed to refuse plus infinity.
    return std::isfinite(value) && value > 0.0;
}

std::string ValueText(double value)
{
    if (std::isnan(value)) {
        return "not a number";
    }
    if (std::isinf(value)) {
        return value > 0.0 ? "infinite" : "minus infinite";
    }
    return FormatDefault(value);
}

std::optional<SettingFault> Refused(RunSetting setting, const char* name, double value)
{
    // An empty result means the value is accepted.
    if (AboveZero(value)) {
        return std::nullopt;
    }
    return SettingFault{setting, name, ValueText(value)};
}

}  // namespace

double BeamStiffnessMnPerUm(const ControlParameters& controls)
{
    const double length = controls.beamLengthMm;
    double inertia = 0.0;
    if (controls.beamShape == BeamShape::Circular) {
        const double d = controls.beamWidthMm;
        inertia = std::numbers::pi * d * d * d * d / 64.0;
    } else {
        const double t = controls.beamThicknessMm;
        inertia = controls.beamWidthMm * t * t * t / 12.0;
    }
    // N/mm equals mN/um, so no factor is needed: length 10, width 2, thickness 1 and modulus 1200
    // give 3 * 1200 * (2 / 12) / 1000 = 0.6.
    return 3.0 * controls.beamModulusMpa * inertia / (length * length * length);
}

std::optional<SettingFault> FindBeamFault(const ControlParameters& controls)
{
    const bool circular = controls.beamShape == BeamShape::Circular;
    if (auto fault = Refused(RunSetting::BeamLength, "Length (mm)", controls.beamLengthMm)) {
        return fault;
    }
    if (auto fault = Refused(RunSetting::BeamWidth, circular ? "Diameter (mm)" : "Width (mm)",
                             controls.beamWidthMm)) {
        return fault;
    }
    // A circular beam's stiffness does not use the thickness, so a leftover 0 there must not
    // refuse it.
    if (!circular) {
        if (auto fault =
                Refused(RunSetting::BeamThickness, "Thickness (mm)", controls.beamThicknessMm)) {
            return fault;
        }
    }
    if (auto fault = Refused(RunSetting::BeamModulus, "Modulus (MPa)", controls.beamModulusMpa)) {
        return fault;
    }
    // Each value fine, yet the powers may still overflow or vanish (a length of 1e-200 mm).
    return Refused(RunSetting::BeamStiffness, "Stiffness (mN/um)", BeamStiffnessMnPerUm(controls));
}

std::optional<SettingFault> FindZoomFault(const ControlParameters& controls)
{
    if (AboveZero(controls.GetZoomFactor())) {
        return std::nullopt;
    }
    return SettingFault{RunSetting::Zoom, kZoomName, "not set"};
}

std::optional<SettingFault> FindOpticsFactorFault(double pixPerUmPerZoom)
{
    return Refused(RunSetting::OpticsFactor, "Pixels Per um Per Zoom", pixPerUmPerZoom);
}

std::string SettingFaultText(const SettingFault& fault)
{
    // The zoom has a sentence of its own, which leaves fault.value out.
    if (fault.setting == RunSetting::Zoom) {
        return fault.name + " is not set to one of the optics' zoom levels.";
    }
    return fault.name + " is " + fault.value + ":\nit must be a number above 0.";
}

}  // namespace qm
