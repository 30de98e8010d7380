// The installation loaders that read files: the hardware description file followed by the
// protocol of a test file, and a whole test file for review. They are the only places where
// collections are made.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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

bool IsEngineType(int collectionType)
{
    return collectionType == 16 || collectionType == 17;
}

// The biaxial tester's compensation: 2 for a second-generation controller of product type 0
// or a first-generation one with exactly two channels; 0 otherwise, also without one.
int SystemCompensationFor(Collection& collection)
{
    Device* device = collection.GetDevice(collection.FindController(true));
    if (!device) {
        return 0;
    }
    if (device->GetDeviceType() == DeviceTypes::TvGen2 && HardwareIdentity::productType == 0) {
        return 2;
    }
    const auto* controller = dynamic_cast<const tvController*>(device);
    if (device->GetDeviceType() == DeviceTypes::TvGen1 && controller &&
        controller->GetAxisCount() == 2) {
        return 2;
    }
    return 0;
}

}  // namespace

void DataFile::SetLoadedPaths(Collection& collection, const std::string& path)
{
    collection.dataPath = path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    collection.testFolder = absolute.parent_path().string();
    collection.testName = absolute.stem().string();
    collection.modified = false;
}

int DataFile::LoadHardwareAndTemplate(std::unique_ptr<Collection>& out,
                                      const std::string& hardwarePath, const std::string& path,
                                      std::string& token)
{
    if (OpenInput(hardwarePath) != 1) {
        return -2;
    }
    InputGuard guard(*this);
    int collectionType = -1;
    double version = 1.0;
    if (!ReadHeader(token, collectionType, version) || !IsEngineType(collectionType)) {
        return 0;
    }
    CreateCollection(out, collectionType);
    if (!out) {
        return 0;
    }
    Collection& collection = *out;
    collection.version = version;
    SetLoadedPaths(collection, path);
    collection.hardwarePath = hardwarePath;
    if (!ReadHardwareBlocks(token, collection)) {
        return 0;
    }
    if (collectionType == 17) {
        if (auto* engine = dynamic_cast<CompressionHardware*>(&collection)) {
            engine->DetectHardwareFamily();
        }
    } else {
        collection.controls.systemCompensation = SystemCompensationFor(collection);
    }
    Close();
    ClearInput();

    if (OpenInput(path) != 1) {
        return 0;
    }
    if (!ReadTemplateBlocks(token, collection)) {
        return 0;
    }
    return 1;
}

bool DataFile::LoadTestFile(std::unique_ptr<Collection>& out, const std::string& path,
                            std::string& token)
{
    if (OpenInput(path) != 1) {
        return false;
    }
    InputGuard guard(*this);
    int collectionType = -1;
    double version = 1.0;
    if (!ReadHeader(token, collectionType, version) || !IsEngineType(collectionType)) {
        return false;
    }
    CreateCollection(out, collectionType);
    if (!out) {
        return false;
    }
    out->version = version;
    SetLoadedPaths(*out, path);
    return ReadTestFileBlocks(token, *out);
}

}  // namespace qm
