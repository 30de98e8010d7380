/*
 * Looks for faults in the beam, then the zoom, then the main camera's optics factor, and words the
 * first one found as the box's text. The later checks run only when the earlier ones pass, so the
 * operator gets one message at a time. A collection without a compression engine passes at once,
 * and one without a main camera passes after the beam check.
 */
#include "app/document/RunSettingsCheck.h"

#include <optional>

#include "app/dialogs/SetParmEditDlg.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/Camera.h"
#include "model/RunSettings.h"

namespace qm {

std::string RunSettingsRefusal(Collection* collection)
{
    CollectTessivaneCrimble* engine = CompressionEngineOf(collection);
    if (engine == nullptr) {
        return {};
    }
    const ControlParameters& controls = engine->controls;
    std::optional<SettingFault> fault = FindBeamFault(controls);
    if (fault) {
        return "Error:  The cantilever beam's " + SettingFaultText(*fault) +
               "\n\nEvery force of the test would be meaningless.\n"
               "Please correct the beam in Settings > Equipment before executing.";
    }
    // The run scales the tracked pixels by both only with its camera.
    if (engine->camera1 == nullptr) {
        return {};
    }
    // A beam fault has already returned, so fault is empty here and can be assigned again.
    if ((fault = FindZoomFault(controls))) {
        // Types 2 and 3 are sent to the zoom buttons, any other value to the Test Sequence.
        const bool zoomButtons = collection->opticsType == 2 || collection->opticsType == 3;
        return "Error:  " + SettingFaultText(*fault) +
               "\n\nEvery tip displacement of the test would be meaningless.\n" +
               (zoomButtons ? "Please choose the zoom with the control panel's zoom buttons "
                              "before executing."
                            : "Please choose the Zoom in the Test Sequence before executing.");
    }
    if ((fault = FindOpticsFactorFault(engine->camera1->pixPerUmPerZoom))) {
        return "Error:  The main camera's " + SettingFaultText(*fault) +
               "\n\nEvery tip displacement of the test would be meaningless.\n"
               "Please perform an Optics Zoom Calibration\n(Tools > Calibration) before executing.";
    }
    return {};
}

}  // namespace qm
