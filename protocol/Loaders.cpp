// The installation loaders that read files: the hardware description file followed by the
// protocol of a test file, and a whole test file for review. They are the only places where
// collections are made.
#include <filesystem>
#include <mutex>
#include <sstream>
#include <memory>
#include <string>
#include <system_error>

#include "devices/instruments/KeyenceGT.h"
#include "devices/instruments/PiezoXYZ.h"
#include "devices/SerialPortInfo.h"
#include "devices/board/TolvexController.h"
#include "devices/instruments/ThorTempControlTC200.h"
#include "imaging/Camera.h"
#include "display/VideoWindow.h"
#include "platform/MessageLog.h"
#include "devices/ControllerRecords.h"
#include "devices/Device.h"
#include "devices/tvController.h"
#include "protocol/Collection.h"
#include "protocol/CompressionHardware.h"
#include "protocol/DataFile.h"

namespace qm {

namespace {

// Closes the input file and clears the stream on every way out, so that the next loader on
// the same DataFile can open its file.
class InputGuard {
public:
    // Constructed right after the input has been opened; it holds only a reference, so the
    // DataFile must outlive it. In LoadHardwareAndTemplate a single guard covers both files read
    // one after the other.
    explicit InputGuard(DataFile& file) : m_file(file) {}
    ~InputGuard()
    {
        m_file.Close();
        m_file.ClearInput();
    }
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;

private:
    DataFile& m_file;
};

// The two file loaders ask this before CreateCollection, so that an unknown type is refused with a
// reason instead of reaching the engine factory.
bool IsEngineType(int collectionType)
{
    return collectionType == CollectionType::TessivaneBiaxial ||
           collectionType == CollectionType::TessivaneCrimble;
}

// Why a header names no collection type the program runs.
const char* NoEngineReason(int collectionType)
{
    // The callers start collectionType at -1, so that value after a successful ReadHeader means
    // nothing has set it.
    return collectionType == -1 ? "no Collection word in the header"
                                : "its collection type is none this program runs";
}

// The biaxial tester's compensation: 2 for a second-generation controller of product type 0
// or a first-generation one with exactly two channels; 0 otherwise, also without one.
int SystemCompensationFor(Collection& collection)
{
    // Looks up devices already in the collection, so it must run after the hardware blocks have
    // been read; with no controller the result is 0.
    Device* device = collection.GetDevice(collection.FindController(true));
    if (!device) {
        return 0;
    }
    if (device->GetDeviceType() == DeviceTypes::TvGen2 && HardwareIdentity::productType == 0) {
        return 2;
    }
    // The cast gives null for a device of another class, and the null test below stands before
    // GetAxisCount for that reason.
    const auto* controller = dynamic_cast<const tvController*>(device);
    if (device->GetDeviceType() == DeviceTypes::TvGen1 && controller &&
        controller->GetAxisCount() == 2) {
        return 2;
    }
    return 0;
}

}  // namespace

// dataPath keeps the path as the caller gave it, while folder and name come from its absolute
// form. With /data as the working folder, "runs/a.b.txt" gives testFolder "/data/runs" and
// testName "a.b", since only the last extension is dropped. The file need not exist.
void DataFile::SetLoadedPaths(Collection& collection, const std::string& path)
{
    collection.dataPath = path;
    std::error_code ec;
    // The overload with an error code reports failure through ec instead of throwing; the path as
    // given then stands in for the absolute one.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    collection.testFolder = absolute.parent_path().string();
    collection.testName = absolute.stem().string();
    collection.modified = false;
}

// Returns -2 when the hardware file cannot be opened, 0 when either file is refused or the
// protocol cannot be opened, and 1 when both are read. After a 0, out may hold a partly filled
// collection, so callers must go by the result and not by out being set.
int DataFile::LoadHardwareAndTemplate(std::unique_ptr<Collection>& out,
                                      const std::string& hardwarePath, const std::string& path,
                                      std::string& token)
{
    m_failure = ReadFailure{};
    if (OpenInput(hardwarePath) != 1) {
        return -2;
    }
    // Made only once the open has succeeded, it stays in force to the end and so also closes the
    // protocol file opened further down.
    InputGuard guard(*this);
    const auto refuse = [&](const std::string& file, const char* kind, const char* fallback) {
        ReportRefusal(kind, file, fallback);
        return 0;
    };
    int collectionType = -1;
    double version = 1.0;
    if (!ReadHeader(token, collectionType, version)) {
        return refuse(hardwarePath, "hardware file", "no header");
    }
    if (!IsEngineType(collectionType)) {
        return refuse(hardwarePath, "hardware file", NoEngineReason(collectionType));
    }
    CreateCollection(out, collectionType);
    if (!out) {
        return refuse(hardwarePath, "hardware file", "no engine for its collection type");
    }
    Collection& collection = *out;
    collection.version = version;
    // The collection takes its folder and name from the protocol file, although the hardware file
    // is the one being read here; that one is kept in hardwarePath.
    SetLoadedPaths(collection, path);
    collection.hardwarePath = hardwarePath;
    if (!ReadHardwareBlocks(token, collection)) {
        return refuse(hardwarePath, "hardware file", "its blocks cannot be read");
    }
    // Both branches depend on the devices that ReadHardwareBlocks has just put into the
    // collection, so they cannot move above it.
    if (collectionType == CollectionType::TessivaneCrimble) {
        if (auto* engine = dynamic_cast<CompressionHardware*>(&collection)) {
            engine->DetectHardwareFamily();
        }
    } else {
        collection.controls.systemCompensation = SystemCompensationFor(collection);
    }
    // The guard acts only on return, so the hardware file is closed by hand here before the same
    // input is opened on the protocol.
    Close();
    ClearInput();

    // Ends with 0 and without a ReportRefusal call, unlike a protocol that opens but cannot be
    // read. The collection with its hardware stays in out.
    if (OpenInput(path) != 1) {
        return 0;
    }
    if (!ReadTemplateBlocks(token, collection)) {
        return refuse(path, ProtocolKind(path), "its blocks cannot be read");
    }
    return 1;
}

// A single file supplies the header and the blocks here. False can come before or after the
// collection is made, so out may be filled in part when the load fails.
bool DataFile::LoadTestFile(std::unique_ptr<Collection>& out, const std::string& path,
                            std::string& token)
{
    m_failure = ReadFailure{};
    m_testHeaderMissing = false;
    if (OpenInput(path) != 1) {
        return false;
    }
    InputGuard guard(*this);
    const auto refuse = [&](const char* fallback) {
        ReportRefusal("test file", path, fallback);
        return false;
    };
    int collectionType = -1;
    double version = 1.0;
    if (!ReadHeader(token, collectionType, version)) {
        // Looks at the whole text, not just what is left after the read position, and sets the
        // flag only if something other than white space is in it. A file of "\r\n \t" leaves it
        // false, while one holding "abc" and no header sets it.
        m_testHeaderMissing =
            m_input.view().find_first_not_of(" \t\r\n\v\f") != std::string_view::npos;
        return refuse("no header");
    }
    if (!IsEngineType(collectionType)) {
        return refuse(NoEngineReason(collectionType));
    }
    CreateCollection(out, collectionType);
    if (!out) {
        return refuse("no engine for its collection type");
    }
    out->version = version;
    SetLoadedPaths(*out, path);
    if (!ReadTestFileBlocks(token, *out)) {
        return refuse("its blocks cannot be read");
    }
    return true;
}

}  // namespace qm

// --- The board controller's installation ---

namespace qm {

namespace {

// Held only while the probes are copied or swapped, not while they run, so a slow search of the
// ports does not block SetInstallationProbes.
std::mutex g_probeMutex;
InstallationProbes g_probes;  // guarded by g_probeMutex

// The report is filled only after a successful detection; on false it stays as the caller passed
// it. The board object lives just for this call, and LoadTolvexSetup makes the collection's own
// controller afterwards.
bool DefaultBoardProbe(const std::vector<SerialPortInfo>& ports, BoardReport& report)
{
    CTolvexController board;  // only detects: no port is opened
    if (!board.Detect(ports)) {
        return false;
    }
    report.missingMask = board.GetMissingSettingsFiles();
    report.info = board.HardwareInfo();
    report.piezo = board.PiezoCalibration();
    report.opticsPixPerUm = board.GetOpticsPixPerUm();
    return true;
}

bool DefaultQuellometerProbe(const std::vector<SerialPortInfo>& ports, QuellometerReport& report)
{
    CQuellometer controller;  // a temporary: connected once for its record, then closed
    controller.SetAutoDetectCOM(true);  // it is looked for on every port
    if (!controller.Detect(ports)) {
        return false;
    }
    controller.Open();
    controller.Initialize();
    controller.Close();
    // The record and the zoom factor are copied out of the object after Close, before it is
    // destroyed on return.
    report.record = controller.optics;
    // The zoom factor kept in the controller is the optics' pixels per micrometre.
    report.opticsPixPerUm = controller.opticsZoomFactor;
    return true;
}

// Says only whether the controller is present. LoadTolvexSetup uses the answer to choose between
// its results 0 and -1 when no board is found.
bool DefaultTemperatureProbe(const std::vector<SerialPortInfo>& ports)
{
    ThorTempControlTC200 controller;
    return controller.Detect(ports);
}

// The defaults are filled into the copy and not into g_probes, so an empty member there keeps
// meaning the default. With only the board probe replaced, the other two are the default ones. The
// caller can invoke all three without testing them.
InstallationProbes CurrentProbes()
{
    std::lock_guard<std::mutex> lock(g_probeMutex);
    InstallationProbes probes = g_probes;
    if (!probes.board) {
        probes.board = DefaultBoardProbe;
    }
    if (!probes.temperatureController) {
        probes.temperatureController = DefaultTemperatureProbe;
    }
    if (!probes.quellometer) {
        probes.quellometer = DefaultQuellometerProbe;
    }
    return probes;
}

// Lets a device or a window read a line of its own block, so that the words set it exactly as
// they would from a file.
template <typename Object>
void ReadOwnLine(Object& object, int id, const std::string& words)
{
    // The line end is added here, so the words are passed without one. They begin with the
    // object's id, as in "1\tLive_Video", and the same id is also passed to Read.
    std::istringstream line(words + "\n");
    std::string token;
    object.Read(line, id, token);
}

}  // namespace

// Handing back the previous set lets the caller restore it later. A load already under way keeps
// the copy it took at its start.
InstallationProbes SetInstallationProbes(InstallationProbes probes)
{
    std::lock_guard<std::mutex> lock(g_probeMutex);
    InstallationProbes previous = std::move(g_probes);
    g_probes = std::move(probes);
    return previous;
}

// Null means that no camera was made: a code out of range is logged here, and a failed
// CreateCamera returns null without a log line from this method. Callers test the pointer before
// setting the scale.
Camera* DataFile::CreateReportedCamera(int code, int id, Collection& collection)
{
    // The code comes from the instrument: only the buildable codes reach the factory.
    if (code < CameraTypes::DMK33UX || code > CameraTypes::DMK27AU) {
        MessageLog::GetInstance()->Write("Camera " + std::to_string(id) + ": code " +
                                         std::to_string(code) + " is no camera, none made\n");
        return nullptr;
    }
    if (CreateCamera(code, id, collection) != 1) {
        return nullptr;
    }
    return collection.GetCamera(id);
}

// The sensors take the fixed ids 3 and 4, after the controller in 1 and the piezo in 2. The second
// is made only for shear and gets axis 2 and the far location.
void DataFile::CreateContactSensors(Collection& collection, bool shear)
{
    CreateDevice(DeviceTypes::KeyenceGT, 3, collection);
    if (Device* sensor = collection.GetDevice(3)) {
        sensor->SetAutoDetectCOM(true);
    }
    if (!shear) {
        return;
    }
    CreateDevice(DeviceTypes::KeyenceGT, 4, collection);
    // SetAxis and SetLocation are called through KeyenceGT, so a device of another class under id
    // 4 is left as it was created.
    if (auto* sensor = dynamic_cast<KeyenceGT*>(collection.GetDevice(4))) {
        sensor->SetAutoDetectCOM(true);
        sensor->SetAxis(2);
        sensor->SetLocation(KeyenceGT::kLocationFar);
    }
}

// Must follow the creation of the cameras, because the second window is made only if camera 2
// exists. Window 1 is made either way and is the one that takes mouse overlays.
void DataFile::CreateVideoWindows(Collection& collection)
{
    CreateDisplay(2, 1, collection);
    if (auto* window = dynamic_cast<VideoWindow*>(collection.GetDisplay(1))) {
        ReadOwnLine(*window, 1, "1\tLive_Video\t640\t480\t200\t200\tFixedAspectRatio\tWithMouseOverlays");
    }
    if (collection.GetCamera(2)) {
        CreateDisplay(2, 2, collection);
        if (auto* window = dynamic_cast<VideoWindow*>(collection.GetDisplay(2))) {
            ReadOwnLine(*window, 2, "2\tLive_Video\t640\t480\t200\t200\tFixedAspectRatio");
        }
    }
}

// Builds the collection from what the attached instrument reports and then reads only the protocol
// from path. Returns -1 with out untouched when no instrument is found, 0 when the collection
// cannot be made or the protocol cannot be opened or read, and 1 on success.
int DataFile::LoadQuellometerSetup(std::unique_ptr<Collection>& out, const std::string& path)
{
    const InstallationProbes probes = CurrentProbes();
    std::vector<SerialPortInfo> ports;
    EnumerateSerialPorts(ports);
    QuellometerReport report;
    if (!probes.quellometer(ports, report)) {
        return -1;
    }
    const OpticsRecord& record = report.record;
    CreateCollection(out, ToInt(CollectionType::TessivaneCrimble));
    if (!out) {
        return 0;
    }
    Collection& collection = *out;
    collection.version = 1.0;
    SetLoadedPaths(collection, path);
    collection.hardwarePath = "Quellometer";

    CreateDevice(DeviceTypes::Quellometer, 1, collection);
    // The engine connects this controller later through its own detection, which searches
    // the ports only with auto-detection on (the port it was found on may change).
    if (Device* controller = collection.GetDevice(1)) {
        controller->SetAutoDetectCOM(true);
    }
    // The first sensor's flag decides for both: a record that names only the second creates none.
    if (record.firstContactSensor) {
        CreateContactSensors(collection, record.secondContactSensor != 0);
    }
    // A code of -1 stands for no camera and is skipped here, so CreateReportedCamera does not log
    // it as an unknown code.
    if (record.camera1 != -1) {
        Camera* camera = CreateReportedCamera(record.camera1, 1, collection);
        const int code = record.camera1;
        const bool scaled = code == CameraTypes::DMK33UX || code == CameraTypes::DMK27AU ||
                            code == CameraTypes::See3Cam;
        // A scale of zero or less is not taken over, and the camera then keeps the value it was
        // made with.
        if (camera && scaled && report.opticsPixPerUm > 0.0) {
            // The detour through float rounds the scale to single precision before it is stored as
            // a double: 0.1 becomes about 0.100000001490116.
            camera->pixPerUmPerZoom = static_cast<double>(static_cast<float>(report.opticsPixPerUm));
        }
    }
    if (record.camera2 != -1) {
        CreateReportedCamera(record.camera2, 2, collection);
    }
    collection.opticsType = record.optics;
    CreateVideoWindows(collection);
    if (auto* engine = dynamic_cast<CompressionHardware*>(&collection)) {
        engine->DetectHardwareFamily();
    }

    // No guard exists yet at this point, so anything an earlier use left in the input is cleared
    // by hand before the open.
    ClearInput();
    if (OpenInput(path) != 1) {
        return 0;
    }
    InputGuard guard(*this);
    std::string token;
    if (!ReadTemplateBlocks(token, collection)) {
        ReportRefusal(ProtocolKind(path), path, "its blocks cannot be read");
        return 0;
    }
    // Tested only after the protocol has been read, so that the count in force is the final one.
    // With two cameras reported and camerasUsed at 1, camera 2 goes together with its window; with
    // any other count both stay.
    if (collection.controls.camerasUsed == 1 && collection.GetCamera(2)) {
        EraseCamera(2, collection);
        EraseDisplay(2, collection);
    }
    return 1;
}

// Works like LoadQuellometerSetup, but a 0 can also come before any collection is made: when only
// the temperature controller answers, or when the board's firstFlag sends the caller to the
// hardware file. In these cases out is untouched. -1 means that neither instrument was found.
int DataFile::LoadTolvexSetup(std::unique_ptr<Collection>& out, const std::string& path)
{
    const InstallationProbes probes = CurrentProbes();
    std::vector<SerialPortInfo> ports;
    EnumerateSerialPorts(ports);
    BoardReport report;
    if (!probes.board(ports, report)) {
        return probes.temperatureController(ports) ? 0 : -1;
    }
    if (report.info.firstFlag) {
        return 0;  // the installation is described by the hardware file
    }
    CreateCollection(out, ToInt(CollectionType::TessivaneCrimble));
    if (!out) {
        return 0;
    }
    Collection& collection = *out;
    if (auto* engine = dynamic_cast<CompressionHardware*>(&collection)) {
        engine->SetMissingSettingsMask(report.missingMask);
    }
    collection.version = 1.0;
    SetLoadedPaths(collection, path);
    collection.hardwarePath = "Tolvex";

    CreateDevice(DeviceTypes::TolvexController, 1, collection);
    // The piezo and the contact sensors depend on the device the board names; with any other
    // device neither is created.
    if (report.info.device == DeviceTypes::PiezoXYZ) {
        CreateDevice(DeviceTypes::PiezoXYZ, 2, collection);
        // Kept for the shear settings further down; creating the contact sensors in between uses
        // only ids 3 and 4, not this one.
        auto* piezo = dynamic_cast<PiezoXYZ*>(collection.GetDevice(2));
        if (piezo) {
            piezo->SetAutoDetectCOM(true);
            piezo->SetStepAmplitudeSetting(50);
            // The calibration holds two pairs: a and b always go to channel 3, c and d to channel
            // 1 only when the board reports a shear axis.
            piezo->SetChannel3StepSizes(report.piezo.a, report.piezo.b);
        }
        CreateContactSensors(collection, report.info.shearAxis);
        if (report.info.shearAxis) {
            if (piezo) {
                piezo->SetChannel1StepSizes(report.piezo.c, report.piezo.d);
                piezo->SetSecondTable(true);
            }
        }
    }

    if (report.info.camera1 != -1) {
        if (Camera* camera = CreateReportedCamera(report.info.camera1, 1, collection)) {
            const int code = report.info.camera1;
            // These two camera codes take the board's scale, rounded to single precision; the
            // others keep the value they were made with.
            if (code == CameraTypes::DMK33UX || code == CameraTypes::See3Cam) {
                camera->pixPerUmPerZoom =
                    static_cast<double>(static_cast<float>(report.opticsPixPerUm));
            }
        }
    }
    if (report.info.camera2 != -1) {
        CreateReportedCamera(report.info.camera2, 2, collection);
    }
    collection.opticsType = report.info.optics;
    // Comes after both cameras, since the second window depends on camera 2.
    CreateVideoWindows(collection);
    if (auto* engine = dynamic_cast<CompressionHardware*>(&collection)) {
        engine->DetectHardwareFamily();
    }

    ClearInput();
    if (OpenInput(path) != 1) {
        return 0;
    }
    InputGuard guard(*this);
    std::string token;
    if (!ReadTemplateBlocks(token, collection)) {
        ReportRefusal(ProtocolKind(path), path, "its blocks cannot be read");
        return 0;
    }
    return 1;
}

}  // namespace qm
