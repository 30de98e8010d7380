/*
 * Supplies the parts in which the two USB cameras differ: their lines in the settings stream, the
 * choice of a source by its friendly name, the choice of a native mode and the control values set
 * on the device. The hooks pass their results on through members: for the See3 camera TakesSource
 * leaves the model and NoteMode the mode indexes that ChooseMode reads, so a source has to be
 * accepted and its modes noted first. An index of -1 stands for a mode that was not found.
 */
#include "imaging/MediaCameras.h"

#include "imaging/CameraNumbers.h"
#include "platform/DirUtil.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

bool IsMjpg(const CameraMode& mode)
{
    return mode.subtype == kVideoFormatMJPG;
}

}  // namespace

LogitechWebCam::LogitechWebCam() : MediaCamera(CameraTypes::LogitechWebCam, 128.0, 90.0, 5.0) {}

void LogitechWebCam::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    EntryLine entry(in, token);
    entry.Next();
    // The Focus pair is optional: any other word stays in token for ReadScaleWords, and after the
    // pair one more step brings up the word it starts from.
    if (token == "Focus") {
        ReadNumber(entry, focus);
        entry.Next();
    }
    ReadScaleWords(entry, token);
}

std::ostream& LogitechWebCam::Write(std::ostream& out)
{
    out << id << "\tLogitechWebCam";
    if (m_pixelScaleGiven) {
        WriteScaleWords(out);
    } else {
        out << "\tFocus " << FormatDefault(focus);
    }
    out << "\n";
    return out;
}

int LogitechWebCam::SetFocus(unsigned value)
{
    // Capped before use, so the field, the device and the control text get the same number: 250
    // becomes 100 in all three.
    const unsigned v = std::min(value, 100u);
    focus = v;
    SetFocusValue(static_cast<int>(v));
    SendControlText(FormatC("%u", v), 78);
    return 1;
}

bool LogitechWebCam::TakesSource(const std::string& friendlyName)
{
    const std::string upper = ToUpper(friendlyName);
    return upper.find("WEBCAM") != std::string::npos &&
           upper.find("INTEGRATED") == std::string::npos;
}

void LogitechWebCam::NoteMode(int index, const CameraMode& mode)
{
    // The rate is compared as a fraction, so 10 / 2 does not match. If several modes match, the
    // last one noted wins.
    if (IsMjpg(mode) && mode.width == 1920 && mode.height == 1080 && mode.rateNumerator == 5 &&
        mode.rateDenominator == 1) {
        m_modeIndex = index;
    }
}

void LogitechWebCam::ApplyControls()
{
    // Shutter and gain are overwritten with fixed values, while focus keeps what was read or set
    // before.
    shutter = 15.0;
    gain = 10.0;
    SetFocusValue(TruncSetting(focus));
    SetShutter(15.0);
    SetGainValue(10);
    SetContrast(128);
    SetBrightness(128);
    SetWhiteBalance(3500);
}

CSee3Cam::CSee3Cam() : MediaCamera(CameraTypes::See3Cam, 1.0, 0.0, 50.0) {}

void CSee3Cam::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    EntryLine entry(in, token);
    entry.Next();
    ReadScaleWords(entry, token);
}

std::ostream& CSee3Cam::Write(std::ostream& out)
{
    out << id << "\tSee3Cam";
    if (m_pixelScaleGiven) {
        WriteScaleWords(out);
    }
    out << "\n";
    return out;
}

bool CSee3Cam::TakesSource(const std::string& friendlyName)
{
    if (friendlyName.find("See3CAM") == std::string::npos) {
        return false;
    }
    // Later tests override earlier ones: a name with both "50" and "130" ends as kModel130. A name
    // with none of the three keeps the model already held, at first kModelCU30.
    if (friendlyName.find("50") != std::string::npos) {
        m_model = kModel50;
    }
    if (friendlyName.find("130") != std::string::npos) {
        m_model = kModel130;
    }
    if (friendlyName.find("CU30") != std::string::npos) {
        m_model = kModelCU30;
    }
    return true;
}

void CSee3Cam::NoteMode(int index, const CameraMode& mode)
{
    static constexpr int32_t kSizes[6][2] = {{1920, 1080}, {2592, 1944}, {3840, 2160},
                                             {4208, 3120}, {2048, 1536}, {1152, 768}};
    if (!IsMjpg(mode)) {
        return;
    }
    // The rate is not looked at, so of several modes with one size the last one noted stays.
    for (size_t i = 0; i < m_modeIndexes.size(); ++i) {
        if (mode.width == kSizes[i][0] && mode.height == kSizes[i][1]) {
            m_modeIndexes[i] = index;
        }
    }
}

int CSee3Cam::ChooseMode()
{
    if (m_model == kModelCU30) {
        if (resolutionIndex == 1 && m_modeIndexes[5] >= 0) {
            return m_modeIndexes[5];
        }
        return m_modeIndexes[4];
    }
    // Order of preference by index: 1920 x 1080, then 3840 x 2160, then 2592 x 1944.
    for (const size_t i : {size_t{0}, size_t{2}, size_t{1}}) {
        if (m_modeIndexes[i] >= 0) {
            return m_modeIndexes[i];
        }
    }
    return -1;
}

void CSee3Cam::ApplyControls()
{
    // A kModel50 camera gets no settings from here and keeps those it has.
    if (m_model != kModel130 && m_model != kModelCU30) {
        return;
    }
    const bool cu30 = m_model == kModelCU30;
    SetShutter(shutter);
    SetGainValue(TruncSetting(gain));
    SetSaturation(cu30 ? 16 : 8);
    SetContrast(20);
    SetSharpness(50);
    SetGamma(cu30 ? 400 : 405);
    SetWhiteBalance(cu30 ? 4500 : 5550);
}

}  // namespace qm
