// The settings a compression run divides by or scales with: the cantilever beam (its length,
// width or diameter, thickness and modulus, and the stiffness they make), the optics zoom and
// the main camera's pixels per um per zoom. A beam value of zero, below zero or not a number
// makes every force infinite, not a number, zero or of the wrong sign; a zoom or optics factor
// that is no number above 0 does the same to every tip displacement. Such a setting is refused
// where it is entered (Equipment Settings) and at Execute (a template or test file may carry
// it), with the names below.
#pragma once

#include <optional>
#include <string>

#include "model/ControlParameters.h"

namespace qm {

enum class RunSetting {
    BeamLength,
    BeamWidth,  // the diameter of a circular beam
    BeamThickness,
    BeamModulus,
    BeamStiffness,
    Zoom,
    OpticsFactor,
};

// One refused setting, named as the operator meets it.
struct SettingFault {
    RunSetting setting;
    std::string name;   // "Length (mm)", "Modulus (MPa)", "Zoom", ...
    std::string value;  // "0", "-200000", "not a number", "not set", ...
};

// The beam's stiffness in mN/um (N/mm): k = 3 E I / L^3 with I = pi d^4 / 64 for a circular
// beam of diameter d, else w t^3 / 12 (also for an unknown shape). Not checked: infinite, not
// a number, 0 or negative for a beam FindBeamFault refuses.
double BeamStiffnessMnPerUm(const ControlParameters& controls);

// The first beam value in the order of the Equipment Settings fields that is not a finite
// number above 0: "Length (mm)", "Width (mm)" (or "Diameter (mm)" for a circular beam),
// "Thickness (mm)" (a rectangular beam only: a circular one has none), "Modulus (MPa)"; then
// "Stiffness (mN/um)" when the values, each valid, still give no finite stiffness above 0.
std::optional<SettingFault> FindBeamFault(const ControlParameters& controls);

// A zoom code outside the zoom table (a template whose Zoom is none of its factors, or none at
// all): "Zoom", "not set".
std::optional<SettingFault> FindZoomFault(const ControlParameters& controls);

// A camera's pixels per um per zoom that is not a finite number above 0.
std::optional<SettingFault> FindOpticsFactorFault(double pixPerUmPerZoom);

// "<name> is <value>:\nit must be a number above 0." (the zoom: "Zoom is not set to one of the
// optics' zoom levels.").
std::string SettingFaultText(const SettingFault& fault);

}  // namespace qm
