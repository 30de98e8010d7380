// The object factories of DataFile and the five hardware blocks: DEVICES, CAMERAS, DISPLAYS
// (entries made by the factories, each object reading and writing its own line), OPTICS and
// HARDWAREOPTS (controller and camera settings that belong to a template).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "devices/Device.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "devices/board/TolvexController.h"
#include "devices/tvController.h"
#include "devices/gen1/tvGen1.h"
#include "devices/gen2/tvGen2.h"
#include "imaging/Camera.h"
#include "imaging/DMKCamera.h"
#include "display/Display.h"
#include "platform/DirUtil.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "model/Tokens.h"

namespace qm {

namespace {

// Stands for "no value given" in both int and double fields. -1111 is exact in a double, so the !=
// tests against it are exact too; a file that really gives -1111 is treated as if the key were
// absent.
constexpr int kNotGiven = -1111;
// Sizes the per-axis arrays here and bounds the loops that index them; the writer cuts a larger
// axis count down to it.
constexpr int kMaxAxes = 6;

// One word taken as a real number; a word that is none fails the stream.
bool WordAsDouble(std::istream& in, const std::string& word, double& value)
{
    // The number must use up the whole word: "1.5mm" parses 3 of its 5 characters and is refused,
    // where a plain leading parse would pass it as 1.5.
    const ParseResult<double> parsed = ParseLeadingDouble(word);
    if (!parsed.ok() || parsed.used != word.size()) {
        MarkBadValue(in);
        return false;
    }
    value = parsed.value;
    return true;
}

// Same whole-word rule as WordAsDouble: "3.5" stops after 1 of 3 characters, so it marks the
// stream bad and is not cut to 3. On failure value keeps what it held.
bool WordAsInt(std::istream& in, const std::string& word, int& value)
{
    const ParseResult<long> parsed = ParseLeadingInt(word);
    if (!parsed.ok() || parsed.used != word.size()) {
        MarkBadValue(in);
        return false;
    }
    value = static_cast<int>(parsed.value);
    return true;
}

// Rounded-off doubles go through here because casting one outside the int range is undefined
// behaviour. Both ends saturate: 3000000000.0 gives 2147483647.
int SaturatedInt(double value)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // lands here and never reaches the cast.
    if (!(value > std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int>(value);
}

// What one HARDWAREOPTS block gave. -1111 marks a value that was not given.
struct CameraOptions {
    // Has no "not given" mark: without a CameraType key the empty text is still copied to the
    // camera. The same holds for resolution, whose default 0 is applied.
    std::string typeText;
    double shutter = kNotGiven;
    double gain = kNotGiven;
    double focus = kNotGiven;
    bool autoShutter = false;
    bool autoGain = false;
    int resolution = 0;
    bool roiGiven = false;
    std::array<int, 4> roi{0, 0, 0, 0};
};

// Collects the whole block before the collection is touched. The defaults matter because some
// fields are applied without a check: idleCurrent, syncPulseDivisor, directions and orientation
// overwrite the target even when their key is absent.
struct HardwareOptions {
    int templateHardwareVersion = kNotGiven;
    double temperatureSetPoint = kNotGiven;
    bool preloadGiven = false;
    // p, a1, b1 and p8 form one preload group, used when preloadGiven is set: p becomes the
    // preload words, a1 the rate level and b1 the acceleration level of every axis, and p8 is the
    // divisor that p[1] and p[2] are scaled by.
    std::array<int, 5> p{kNotGiven, kNotGiven, kNotGiven, kNotGiven, kNotGiven};
    int a1 = kNotGiven;
    // Acceleration level for the two preload keys that carry none, PreloadSettings and
    // PreloadSettingsEx.
    int b1 = 10;
    int p8 = kNotGiven;
    // Here -1, not -1111, means "leave this axis alone", so a -1 in the file also keeps the level
    // the axis already has.
    std::array<int, kMaxAxes> axisA{-1, -1, -1, -1, -1, -1};
    std::array<int, kMaxAxes> axisB{-1, -1, -1, -1, -1, -1};
    int idleCurrent = 0;
    int syncPulseDivisor = -1;
    std::array<double, kMaxAxes> directions{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    int orientation = 0;
    CameraOptions camera1;
    CameraOptions camera2;
};

// Reads n ints into values (n from the file: a negative count reads nothing, beyond the
// array the values are consumed and dropped). Stops at the first read that ends or fails.
template <typename T, std::size_t N>
void ReadCounted(std::istream& in, std::array<T, N>& values, int perEntry,
                 std::array<T, N>* second = nullptr)
{
    int count = 0;
    if (!ReadInto(in, count)) {
        return;
    }
    // All counted values are read even past the array's end, so that the next token is a key
    // again. A count of 8 for 6 axes stores the first 6 entries and drops 2. What was stored
    // before a failed read stays stored.
    for (int64_t i = 0; i < count; ++i) {
        for (int k = 0; k < perEntry; ++k) {
            T value{};
            if (ReadValue(in, value) != ReadResult::Ok) {
                return;
            }
            // With perEntry 2 the values alternate between the two arrays, so second must be given
            // then; with perEntry 1, k stays 0 and second is never touched.
            if (i < static_cast<int64_t>(N)) {
                (k == 0 ? values : *second)[static_cast<std::size_t>(i)] = value;
            }
        }
    }
}

// Fills the fields in the order listed and stops at the first failed read, so earlier fields may
// already be changed when it returns false. Callers therefore set their "given" flag only on true.
bool ReadInts(std::istream& in, std::initializer_list<int*> fields)
{
    for (int* field : fields) {
        if (!ReadInto(in, *field)) {
            return false;
        }
    }
    return true;
}

// The lowest and second-lowest camera.
Camera* NthCamera(Collection& collection, int n)
{
    // Counts n down to zero along the map's order, so n is 0 for the first camera. With fewer than
    // n + 1 cameras the result is null, which callers must check.
    for (auto& [id, camera] : collection.cameras) {
        if (n-- == 0) {
            return camera.get();
        }
    }
    return nullptr;
}

// Null when there is no controller or when the one found is not a tvController: dynamic_cast
// passes a null pointer through as null.
tvController* ControllerOf(Collection& collection)
{
    return dynamic_cast<tvController*>(collection.GetDevice(collection.FindController(true)));
}

// The temperature device of a compression installation: by motion subtype and family.
Device* TemperatureDevice(Collection& collection)
{
    // A collection that is not a CompressionHardware falls back to subtype 0 and family 1.
    const auto* engine = dynamic_cast<const CompressionHardware*>(&collection);
    const int subtype = engine ? engine->GetMotionSubtype() : 0;
    const int family = engine ? engine->GetHardwareFamily() : 1;
    int type = DeviceTypes::TolvexController;
    // The subtype is tested before the family, so a stage-only installation gets the TC200
    // whatever its family is. The board controller is the choice when neither test matches.
    if (subtype == MotionSubtype::StageOnly) {
        type = DeviceTypes::ThorTempControlTC200;
    } else if (family == HardwareFamily::ProductController) {
        type = DeviceTypes::Quellometer;
    }
    return collection.GetDevice(collection.FindDeviceByType(type, false));
}

// Copies one camera's options onto it. Shutter, gain and focus keep the camera's present value
// when not given; the auto flags and the orientation belong to the first camera alone.
void ApplyCamera(Camera& camera, const CameraOptions& options, bool first, int orientation)
{
    camera.typeName = options.typeText;
    if (options.shutter != kNotGiven) {
        camera.shutter = options.shutter;
    }
    if (options.gain != kNotGiven) {
        camera.gain = options.gain;
    }
    if (options.focus != kNotGiven) {
        camera.focus = options.focus;
    }
    // Clamped before narrowing, since a plain cast to eight bits would wrap: 300 would become 44,
    // but is stored as 255.
    camera.resolutionIndex = static_cast<uint8_t>(std::clamp(options.resolution, 0, 255));
    if (options.roiGiven) {
        // Only the vendor-library models have a region of interest.
        if (auto* dmk = dynamic_cast<DMKCamera*>(&camera)) {
            dmk->SetROI(true, options.roi[0], options.roi[1], options.roi[2], options.roi[3]);
        }
    }
    if (first) {
        // The flags are only switched on here; without AUTO in the block the camera keeps the flag
        // it has.
        if (options.autoShutter) {
            camera.autoShutter = true;
        }
        if (options.autoGain) {
            camera.autoGain = true;
        }
        camera.orientation = orientation;
    }
}

// The order of the steps counts: the preload group fills all axes, the per-axis values then
// override single ones, and the result is copied to spareMotion last so that both motion sets
// agree.
void ApplyController(tvController& controller, const HardwareOptions& options)
{
    if (options.templateHardwareVersion != kNotGiven) {
        controller.templateHardwareVersion = options.templateHardwareVersion;
    }
    if (options.temperatureSetPoint != kNotGiven) {
        controller.temperatureSetPoint = options.temperatureSetPoint;
    }
    MotionSettings& motion = controller.motion;
    // p8 is a divisor below, so zero or a negative number drops the whole preload group with a log
    // line. The per-axis levels and the other options are still applied.
    if (options.preloadGiven && options.p8 <= 0) {
        Log("Preload settings ignored: gain divisor " + FormatInt(options.p8) + "\n");
    } else if (options.preloadGiven) {
        std::array<int, 5> p = options.p;
        // Brings words 1 and 2 to the fixed divisor 100 while keeping their ratio to p8, rounded
        // to the nearest integer. With p8 = 50 a 7 becomes 14; with p8 = 1, as PreloadSettings
        // sets it, a 3 becomes 300. Words 0, 3 and 4 are not scaled.
        if (options.p8 != 100) {
            for (int word : {1, 2}) {
                p[word] = SaturatedInt(std::floor(p[word] * 100.0 / options.p8 + 0.5));
            }
        }
        std::copy(p.begin(), p.end(), motion.preload.begin());
        // Must go with the scaling above: the words now count in hundredths, and a block written
        // from these settings carries 100, so reading it back scales nothing a second time.
        motion.gainDivisor = 100;
        // The rate level is held to 1..10 on this path; the per-axis values below are taken as
        // they come.
        motion.rateLevel.fill(std::clamp(options.a1, 1, 10));
        motion.accelerationLevel.fill(options.b1);
    }
    for (int axis = 0; axis < kMaxAxes; ++axis) {
        if (options.axisA[axis] != -1) {
            motion.rateLevel[axis] = options.axisA[axis];
        }
        if (options.axisB[axis] != -1) {
            motion.accelerationLevel[axis] = options.axisB[axis];
        }
    }
    // Copied even when the block gave no preload at all, so spareMotion follows motion after every
    // block applied to a controller.
    controller.spareMotion.preload = motion.preload;
    controller.spareMotion.rateLevel = motion.rateLevel;
    controller.spareMotion.gainDivisor = motion.gainDivisor;
    controller.spareMotion.accelerationLevel = motion.accelerationLevel;
    // Negative values become 0 first; cast directly, -1 would turn into 4294967295.
    controller.idleCurrent = static_cast<uint32_t>(std::max(options.idleCurrent, 0));
    controller.syncPulseDivisor = options.syncPulseDivisor;
    // Each axis gets a direction, 1.0 where neither AxisDirections nor TestMode named one.
    for (int axis = 0; axis < kMaxAxes; ++axis) {
        controller.SetAxisDirection(axis, options.directions[axis]);
    }
}

// Picks the targets by collection type: the biaxial type sets up its controller, the Crimble type
// its temperature device, and both then set up to two cameras. Missing devices or cameras are
// passed over silently.
void ApplyOptions(Collection& collection, const HardwareOptions& options)
{
    if (collection.collectionType == CollectionType::TessivaneBiaxial) {
        if (tvController* controller = ControllerOf(collection)) {
            ApplyController(*controller, options);
        }
    } else if (collection.collectionType == CollectionType::TessivaneCrimble &&
               options.temperatureSetPoint != kNotGiven) {
        Device* device = TemperatureDevice(collection);
        // The set point is stored only if the installation has a temperature device, whichever
        // kind it is; the TC200 is also told at once.
        if (device) {
            collection.controls.temperatureSetPoint = options.temperatureSetPoint;
            // The board controller's set point goes out when it connects: its setter talks to
            // the board and uploads the heater's PID values.
            if (auto* tc200 = dynamic_cast<ThorTempControlTC200*>(device)) {
                tc200->SetTemperature(options.temperatureSetPoint);
            }
        }
    }
    // Keeps the options of other collection types away from their cameras; for those types the
    // block is read and has no effect.
    if (collection.collectionType != CollectionType::TessivaneBiaxial &&
        collection.collectionType != CollectionType::TessivaneCrimble) {
        return;
    }
    if (Camera* first = NthCamera(collection, 0)) {
        ApplyCamera(*first, options.camera1, true, options.orientation);
    }
    // The second camera takes neither auto flags nor orientation, hence the false and the 0.
    if (Camera* second = NthCamera(collection, 1)) {
        ApplyCamera(*second, options.camera2, false, 0);
    }
}

// One HARDWAREOPTS key with its values. True when a word value turned out to be a keyword (or
// the input ended): the token then holds it, and the key got no value.
bool ReadOptionKey(std::istream& in, const std::string& key, std::string& token,
                   HardwareOptions& o)
{
    std::string word;
    bool handedBack = false;
    // Word values need this detour because the next word may be a keyword, meaning the key stands
    // without a value. ReadWordValue then leaves that keyword in token, and handedBack tells the
    // caller not to read another one.
    auto readWord = [&]() {
        handedBack = !ReadWordValue(in, token, word);
        return !handedBack;
    };
    // The result of these numeric reads is not checked here; the caller looks at the stream with
    // LastRead after each key.
    if (key == "TemplateHardwareVersion") {
        ReadInto(in, o.templateHardwareVersion);
    } else if (key == "TemperatureSetPoint") {
        ReadInto(in, o.temperatureSetPoint);
    } else if (key == "CameraFocus") {
        ReadInto(in, o.camera1.focus);
    } else if (key == "CameraFocus2") {
        ReadInto(in, o.camera2.focus);
    } else if (key == "CameraOrientation") {
        ReadInto(in, o.orientation);
    } else if (key == "IdleCurrent") {
        ReadInto(in, o.idleCurrent);
    } else if (key == "SyncPulseDivisor") {
        ReadInto(in, o.syncPulseDivisor);
    } else if (key == "CameraShutter" || key == "CameraGain") {
        // Within one block the later line decides: a number after AUTO clears the flag again. AUTO
        // after a number sets the flag but keeps the number, so both reach the camera.
        const bool shutter = key == "CameraShutter";
        if (readWord()) {
            bool& autoFlag = shutter ? o.camera1.autoShutter : o.camera1.autoGain;
            if (ToUpper(word) == "AUTO") {
                autoFlag = true;
            } else {
                autoFlag = false;
                WordAsDouble(in, word, shutter ? o.camera1.shutter : o.camera1.gain);
            }
        }
    } else if (key == "CameraShutter2" || key == "CameraGain2") {
        // The second camera takes numbers only: AUTO is no number and fails the read through
        // WordAsDouble.
        if (readWord()) {
            WordAsDouble(in, word, key == "CameraShutter2" ? o.camera2.shutter : o.camera2.gain);
        }
    } else if (key == "CameraResolution" || key == "CameraResolution2") {
        if (readWord()) {
            WordAsInt(in, word, key == "CameraResolution" ? o.camera1.resolution
                                                          : o.camera2.resolution);
        }
    } else if (key == "CameraType" || key == "CameraType2") {
        if (readWord()) {
            (key == "CameraType" ? o.camera1 : o.camera2).typeText = word;
        }
    } else if (key == "CameraROI" || key == "CameraROI2") {
        CameraOptions& camera = key == "CameraROI" ? o.camera1 : o.camera2;
        // Read into a local array first, so that a region broken off after two or three numbers
        // leaves the earlier one and its flag as they were.
        std::array<int, 4> roi{};
        if (ReadInts(in, {&roi[0], &roi[1], &roi[2], &roi[3]})) {
            camera.roi = roi;
            camera.roiGiven = true;
        }
    } else if (key == "PreloadSettings") {
        // The five words come without levels or divisor, so a1 and p8 are set here. Divisor 1
        // means words 1 and 2 are multiplied by 100 when applied.
        if (ReadInts(in, {&o.p[0], &o.p[1], &o.p[2], &o.p[3], &o.p[4]})) {
            o.a1 = 8;
            o.p8 = 1;
            o.preloadGiven = true;
        }
    } else if (key == "PreloadSettingsEx") {
        // Carries the rate level and divisor but no acceleration level; b1 keeps its default, or
        // what an earlier PreloadSettingsEx2 in the block gave.
        if (ReadInts(in, {&o.p[0], &o.p[1], &o.p[2], &o.p[3], &o.p[4], &o.a1, &o.p8})) {
            o.preloadGiven = true;
        }
    } else if (key == "PreloadSettingsEx2") {
        // The field order is the one WriteHardwareOptions puts out: five preload words, rate
        // level, acceleration level, divisor last.
        if (ReadInts(in, {&o.p[0], &o.p[1], &o.p[2], &o.p[3], &o.p[4], &o.a1, &o.b1, &o.p8})) {
            o.preloadGiven = true;
        }
    } else if (key == "PreloadAxisSettings") {
        // A count, then a pair per axis: "2 5 10 6 12" gives axis 0 levels 5 and 10, axis 1 levels
        // 6 and 12, and leaves the other axes at -1.
        ReadCounted(in, o.axisA, 2, &o.axisB);
    } else if (key == "AxisDirections") {
        ReadCounted(in, o.directions, 1);
    } else if (key == "TestMode") {
        // Writes the same slot as the first AxisDirections value, so whichever key comes later in
        // the block wins for axis 0.
        if (readWord()) {
            // Axis 0 and axis 1 both name the first axis.
            o.directions[0] = ToUpper(word) == "COMPRESSION" ? -1.0 : 1.0;
        }
    } else {
        // An unknown key is logged and not treated as a failure. Its values are not consumed here,
        // so the caller's next token is the first of them.
        Log("Unknown Control Parameter Name in Data File\n");
        Log("\n");
    }
    return handedBack;
}

// "CameraROI x y w h" of a vendor-library camera whose region is on.
void WriteRoi(std::ostream& out, Camera& camera, const char* key)
{
    // Cameras of other classes have no region, so no line is written for them, just as ApplyCamera
    // ignores a region given for them.
    const auto* dmk = dynamic_cast<const DMKCamera*>(&camera);
    if (!dmk) {
        return;
    }
    bool on = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    dmk->GetROI(&on, &x, &y, &width, &height);
    if (on) {
        out << key << " " << FormatInt(x) << " " << FormatInt(y) << " " << FormatInt(width) << " "
            << FormatInt(height) << "\n";
    }
}

// The log prefix of a device: <test folder>/Logs/<test name>.
std::string DeviceLogPrefix(const Collection& collection)
{
    return (std::filesystem::path(collection.testFolder) / "Logs" / collection.testName).string();
}

}  // namespace

// --- Factories ---

int DataFile::DetectControllerType()
{
    std::vector<SerialPortInfo> ports;
    EnumerateSerialPorts(ports);
    if (FindUsbPort(ports) >= 0) {
        return DeviceTypes::TvGen2;
    }
    if (tvGen1::FindUsbPort(ports) >= 0) {
        return DeviceTypes::TvGen1;
    }
    return DeviceTypes::TvGen2;
}

int DataFile::CreateDevice(int code, int id, Collection& collection)
{
    // Resolved before the maker lookup, so the object is built as the concrete generation and not
    // under the generic code.
    if (code == DeviceTypes::TesterController) {
        code = DetectControllerType();
    }
    const DeviceMaker make = FindDeviceMaker(code);
    std::unique_ptr<Device> device = make ? make() : nullptr;
    // Returns 0 both for a code without a maker and for a maker that yields nothing; the
    // collection is then unchanged.
    if (!device) {
        return 0;
    }
    device->SetId(id);
    // Set before the device goes into the map; the prefix comes from the test folder and name the
    // collection has at this moment.
    device->SetLogFileName(DeviceLogPrefix(collection));
    collection.devices.emplace(id, std::move(device));  // an id taken keeps its first device
    return 1;
}

// Returns 1 on success and -1 when nothing was detected or built, unlike CreateDevice, which
// reports failure as 0.
int DataFile::CreateCamera(int code, int id, Collection& collection)
{
    bool detected = false;
    if (code == CameraTypes::AutoDetect) {
        switch (DetectAttachedCamera()) {
            case 1: code = CameraTypes::DMK33UX; break;
            case 2: code = CameraTypes::LogitechWebCam; break;
            case 3: code = CameraTypes::DMK27AU; break;
            default: return -1;
        }
        // Remembered on the camera because its type came from the hardware and not from the file;
        // ReadCameras uses it to know that the entry has no settings to read.
        detected = true;
    }
    const CameraMaker make = FindCameraMaker(code);
    std::unique_ptr<Camera> camera = make ? make() : nullptr;
    if (!camera) {
        return -1;
    }
    camera->id = id;
    camera->autoDetected = detected;
    collection.cameras.emplace(id, std::move(camera));
    return 1;
}

namespace {

// Deletes the object under the id, then its entry.
template <typename Map>
void EraseEntry(Map& map, int id)
{
    auto it = map.find(id);
    if (it != map.end()) {
        // Resetting first runs the object's destructor while its entry is still in the map, with
        // the pointer already null; the entry goes afterwards. An id that is not there does
        // nothing.
        it->second.reset();
        map.erase(it);
    }
}

}  // namespace

int DataFile::EraseCamera(int id, Collection& collection)
{
    EraseEntry(collection.cameras, id);
    return 1;
}

// Returns 1 even if no display could be made, so a caller has to look the id up to learn whether
// there is one, as ReadDisplays does.
int DataFile::CreateDisplay(int type, int id, Collection& collection)
{
    const DisplayMaker make = FindDisplayMaker(type);
    std::unique_ptr<Display> display = make ? make() : nullptr;
    if (display) {
        display->id = id;
        collection.displays.emplace(id, std::move(display));
    }
    return 1;
}

int DataFile::EraseDisplay(int id, Collection& collection)
{
    EraseEntry(collection.displays, id);
    return 1;
}

// --- Readers ---

namespace {

// Skips the rest of an entry whose type is not known: its words are the unknown type's own.
// A word beginning with BEGIN still ends the entry.
void SkipEntry(std::istream& in, std::string& token)
{
    EntryLine entry(in, token);
    std::string word;
    std::size_t length = 0;
    while (entry.Word(word)) {
        // Each word counts one more for its separator: words of 4 and 6 characters add up to 12.
        // The limit stops a runaway entry from being read on and on.
        length += word.size() + 1;
        if (length > kMaxRestOfLine) {
            MarkBadValue(in);  // beyond the longest line taken: the read fails
            token.clear();
            return;
        }
    }
    entry.Next();
}

}  // namespace

// The loop shared by devices, cameras and displays: id, type name, then the rest of the entry by
// way of make. make must consume its entry and leave the next token in the string it is given,
// because the loop reads none itself. The return value is 1 even after a bad id; the failure shows
// in the stream's state.
int DataFile::ReadEntries(std::istream& in, std::string& token,
                          const NameTable& table, const char* message,
                          const std::function<bool(int)>& buildable,
                          const std::function<void(int, int, std::string&)>& make)
{
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        // An id that is no whole number fails the read: taken as 0 it would merge the entry
        // into another one without a word.
        int id = 0;
        if (!ParseWholeInt(token, id)) {
            MarkBadValue(in);
            break;
        }
        m_lastWord = token;
        EntryLine entry(in, token);
        std::string word;
        if (!entry.Word(word)) {
            if (!entry.Ended()) {
                Log(message);  // an id alone on its line names no type
                Log("\n");
                entry.Next();
            }
            continue;  // a keyword ends the entry; it stays in the token
        }
        const std::optional<int> code = table.Find(word);
        // A name can be in the table and still have no object that can be built for it; both cases
        // are logged and skipped, and the entries after it are still read.
        if (!code || !buildable(*code)) {
            Log(message);
            Log("\n");
            SkipEntry(in, token);
            continue;
        }
        make(*code, id, token);
    }
    return 1;
}

int DataFile::ReadDevices(std::istream& in, std::string& token, Collection& collection)
{
    return ReadEntries(in, token, deviceNames, "Unrecognized Device Name in Data File\n",
                       IsBuildableDeviceCode, [&](int code, int id, std::string& t) {
                           // The result is not used, as the lookup below decides. When an id
                           // appears twice, the lookup finds the first device, and that one reads
                           // the second line as well.
                           CreateDevice(code, id, collection);
                           if (Device* device = collection.GetDevice(id)) {
                               device->ReadConfig(in, id, t);
                           } else {
                               // The words must still be consumed when there is no device, or the
                               // loop would take the first of them for an id.
                               SkipEntry(in, t);
                           }
                       });
}

int DataFile::ReadCameras(std::istream& in, std::string& token, Collection& collection)
{
    return ReadEntries(in, token, cameraNames, "Unrecognized Camera Name in Data File\n",
                       IsBuildableCameraCode, [&](int code, int id, std::string& t) {
                           Camera* camera = nullptr;
                           // A failed detection leaves camera null, and the entry is passed over
                           // like a detected one by reading the next token.
                           if (CreateCamera(code, id, collection) == 1) {
                               camera = collection.GetCamera(id);
                           }
                           if (!camera || camera->autoDetected) {
                               ReadToken(in, t);  // an auto-detect entry has no more words
                           } else {
                               camera->Read(in, id, t);
                           }
                       });
}

int DataFile::ReadDisplays(std::istream& in, std::string& token, Collection& collection)
{
    return ReadEntries(in, token, displayNames, "Unrecognized Display Name in Data File\n",
                       IsBuildableDisplayCode, [&](int code, int id, std::string& t) {
                           CreateDisplay(code, id, collection);
                           if (Display* display = collection.GetDisplay(id)) {
                               display->Read(in, id, t);
                           } else {
                               SkipEntry(in, t);
                           }
                       });
}

// Keeps a single optics type for the collection, so the last recognised entry wins. An unknown
// name is logged and leaves the type as it was.
int DataFile::ReadOptics(std::istream& in, std::string& token, Collection& collection)
{
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        int ignored = 0;
        if (!ParseWholeInt(token, ignored)) {
            MarkBadValue(in);  // the entry's number is ignored, but it must be one
            break;
        }
        m_lastWord = token;
        std::string word;
        // False means the name is missing and token already holds the following keyword, so the
        // loop goes on without reading another token.
        if (!ReadWordValue(in, token, word)) {
            continue;
        }
        if (const std::optional<int> code = opticsNames.Find(word)) {
            collection.opticsType = *code;
        } else {
            Log("Unrecognized Optics Name in Data File\n");
            Log("\n");
        }
        ReadToken(in, token);
    }
    return 1;
}

// Gathers all keys first and applies them once at the end. The order of the preload and per-axis
// keys in the file therefore does not matter, and a bad value anywhere leaves the collection's
// hardware settings untouched.
int DataFile::ReadHardwareOptions(std::istream& in, std::string& token, Collection& collection)
{
    HardwareOptions options;
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        // A copy is needed: ReadOptionKey may overwrite token with a keyword while it still
        // compares and uses the key.
        const std::string key = token;
        m_lastWord = key;
        // token already holds the next keyword here; reading again would lose it.
        if (ReadOptionKey(in, key, token, options)) {
            continue;
        }
        if (LastRead(in) != ReadResult::Ok) {
            token.clear();  // the input ended or a value failed amid the key's values
            break;
        }
        ReadToken(in, token);
    }
    // Applied at a keyword and at the end of the input alike, never after a bad value.
    if (LastRead(in) != ReadResult::BadValue) {
        ApplyOptions(collection, options);
    }
    return 1;
}

// --- Writers ---

void DataFile::WriteHardwareOptions(std::ostream& out, Collection& collection)
{
    const int type = collection.collectionType;
    if (type == CollectionType::TessivaneBiaxial) {
        if (tvController* controller = ControllerOf(collection)) {
            const bool gen1 = controller->GetDeviceType() == DeviceTypes::TvGen1;
            const MotionSettings& motion = controller->motion;
            // The motion arrays hold kMaxAxes entries, so a controller reporting more axes must
            // not drive the loops past them.
            const int axes = std::min(controller->GetAxisCount(), kMaxAxes);
            out << "TemplateHardwareVersion\t" << FormatInt(controller->templateHardwareVersion)
                << "\n";
            out << "TemperatureSetPoint\t" << FormatDefault(controller->temperatureSetPoint)
                << "\n";
            // The line holds the levels of axis 0 alone, which the reader spreads over all axes.
            // PreloadAxisSettings below then restores the axes that differ.
            if (gen1) {
                out << "PreloadSettingsEx2";
                for (int value : motion.preload) {
                    out << " " << FormatInt(value);
                }
                out << " " << FormatInt(motion.rateLevel[0]) << " "
                    << FormatInt(motion.accelerationLevel[0]) << " "
                    << FormatInt(motion.gainDivisor) << "\n";
            }
            // The count comes first because ReadCounted needs it; two axes with levels 8 and 10
            // give "PreloadAxisSettings 2 8 10 8 10".
            out << "PreloadAxisSettings " << FormatInt(axes);
            for (int axis = 0; axis < axes; ++axis) {
                out << " " << FormatInt(motion.rateLevel[axis]) << " "
                    << FormatInt(motion.accelerationLevel[axis]);
            }
            out << "\n";
            if (gen1) {
                out << "IdleCurrent " << FormatUnsigned(controller->idleCurrent) << "\n";
            }
            out << "SyncPulseDivisor " << FormatInt(controller->syncPulseDivisor) << "\n";
            out << "AxisDirections " << FormatInt(axes);
            for (int axis = 0; axis < axes; ++axis) {
                out << " " << FormatDefault(controller->GetAxisDirection(axis));
            }
            out << "\n";
        }
    } else if (type == CollectionType::TessivaneCrimble) {
        Device* device = TemperatureDevice(collection);
        // The set point is read from the device itself, not from the collection's controls. A
        // device of neither class writes no line.
        if (auto* tc200 = dynamic_cast<ThorTempControlTC200*>(device)) {
            out << "TemperatureSetPoint\t" << FormatDefault(tc200->GetSetPoint()) << "\n";
        } else if (auto* board = dynamic_cast<CTolvexController*>(device)) {
            out << "TemperatureSetPoint\t" << FormatDefault(board->GetSetPoint()) << "\n";
        }
    }
    if (type == CollectionType::TessivaneBiaxial || type == CollectionType::TessivaneCrimble) {
        if (Camera* camera = NthCamera(collection, 0)) {
            const bool webcam = camera->GetTypeCode() == CameraTypes::LogitechWebCam;
            out << "CameraType\t" << camera->GetName() << "\n";
            // "Auto" stands in place of the number, so the manual value is not kept in the file
            // while the flag is on; the reader compares in upper case and accepts this spelling.
            out << "CameraShutter\t"
                << (camera->autoShutter ? std::string("Auto") : FormatDefault(camera->shutter))
                << "\n";
            out << "CameraGain\t"
                << (camera->autoGain ? std::string("Auto") : FormatDefault(camera->gain)) << "\n";
            // A webcam stores its focus and no resolution, the other models the reverse. On
            // reading, a missing resolution becomes 0, while a missing focus leaves the camera's
            // own value.
            if (webcam) {
                out << "CameraFocus\t" << FormatDefault(camera->focus) << "\n";
            } else {
                out << "CameraResolution\t" << FormatInt(camera->resolutionIndex) << "\n";
                if (type == CollectionType::TessivaneBiaxial && !IsStrainvexProduct()) {
                    out << "CameraOrientation\t" << FormatInt(camera->orientation) << "\n";
                }
            }
            WriteRoi(out, *camera, "CameraROI");
        }
        if (Camera* camera = NthCamera(collection, 1)) {
            out << "CameraType2\t" << camera->GetName() << "\n";
            // Written as a number even if the camera's auto flag is on, because the reader accepts
            // no AUTO for the second camera.
            out << "CameraShutter2\t" << FormatDefault(camera->shutter) << "\n";
            out << "CameraGain2\t" << FormatDefault(camera->gain) << "\n";
            if (camera->GetTypeCode() == CameraTypes::LogitechWebCam) {
                out << "CameraFocus2\t" << FormatDefault(camera->focus) << "\n";
            } else {
                out << "CameraResolution2\t" << FormatInt(camera->resolutionIndex) << "\n";
            }
            WriteRoi(out, *camera, "CameraROI2");
        }
    }
    out << "\n";
}

}  // namespace qm
