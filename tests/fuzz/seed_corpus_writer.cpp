// Writes the fuzzer's seed corpus (CMake option QM_FUZZ, target fuzz_seed_corpus): one
// hardware file and one test file per installation kind, built through the factories and
// written by the writers, one template per data-file block, read from a block of the
// protocol corpus and written by the template writer, and the review readers' tables and
// layer file as a run and the tracing editor write them. Every seed is thus a file as the
// program writes it.
//
//   fuzz_seed_corpus <folder>   (the checked-in corpus is tests/fuzz/corpus)
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/ControllerRecords.h"
#include "devices/SerialPortInfo.h"
#include "engines/biaxial/CollectTessivaneBiaxial.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "imaging/ImageLoader.h"
#include "protocol/CollectionFactory.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "review/tracing/LayerData.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const fs::path kProtocolCorpus =
    fs::path(__FILE__).parent_path().parent_path() / "protocol" / "corpus";

struct Installation {
    const char* name;
    int collectionType;
    std::vector<std::pair<int, int>> devices;   // (type code, id)
    std::vector<std::pair<int, int>> cameras;   // (camera code, id)
    std::vector<std::pair<int, int>> displays;  // (display type, id)
    int optics;
};

// Every controller, instrument, camera and display kind the factories build, each in an
// installation it belongs to.
const Installation kInstallations[] = {
    {"hardware_crimble_quellometer",
     17,
     {{69, 1}, {40, 3}, {40, 4}},
     {{5, 1}, {9, 2}},
     {{2, 1}, {0, 2}},
     1},
    {"hardware_crimble_tolvex", 17, {{63, 1}, {39, 2}, {37, 3}}, {{10, 1}}, {{1, 1}}, 2},
    {"hardware_crimble_tc200", 17, {{37, 1}, {40, 2}}, {{6, 1}}, {{2, 1}}, 3},
    {"hardware_biaxial_gen2", 16, {{66, 1}, {65, 2}}, {{7, 1}}, {{2, 1}, {0, 2}}, 0},
    {"hardware_biaxial_gen1", 16, {{67, 1}}, {{5, 1}}, {{2, 1}}, 2},
    {"hardware_biaxial_virtual", 16, {{68, 1}}, {{7, 1}}, {{0, 1}}, -1},
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteSeed(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string Written(const std::function<void(std::ostream&)>& write)
{
    return test::CrlfBytes(write);
}

// The blocks of a protocol-corpus file: keyword -> the block's text with its keyword line.
std::vector<std::pair<std::string, std::string>> Blocks(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> blocks;
    std::size_t at = text.find("BEGIN_");
    while (at != std::string::npos) {
        const std::size_t next = text.find("\nBEGIN_", at + 1);
        const std::size_t end = next == std::string::npos ? text.size() : next + 1;
        const std::size_t word = text.find_first_of(" \t\r\n", at);
        blocks.emplace_back(text.substr(at, word - at), text.substr(at, end - at));
        at = next == std::string::npos ? std::string::npos : next + 1;
    }
    return blocks;
}

// The review readers' files of a short run, written by the compression engine's own table
// writers, its image names and the layer writer into a scratch test folder. The mesh has no writer in the
// program; its seed is the hand-made tests/fuzz/corpus/review_mesh.O.
int WriteReviewSeeds(const fs::path& folder)
{
    const fs::path scratch =
        fs::temp_directory_path() / ("qm-review-seeds-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(scratch / "Logs", ec);
    int written = 0;
    {
        CollectTessivaneCrimble engine;
        engine.testFolder = scratch.string();
        engine.testName = "Bench001";
        engine.setTable.sets = {SetParameters{}};
        engine.setTable.sets[0].name = "Load";
        engine.OpenDataFile((scratch / "Bench001.tst").string());
        const int phases[] = {1, 1, 2, 2, 3};
        for (int i = 0; i < 5; ++i) {
            engine.forceZ = 0.001 * (i + 1);
            engine.tipDisplacementZ = 2.5 * i;
            engine.WriteDataLine(0, 0, phases[i], 100 * i);
            Point tip;
            tip.x = 640.0 + i;
            tip.y = 480.5 - i;
            engine.WriteTrackingPoint(tip, 100 * i);
        }
    }
    for (const auto& [source, seed] :
         {std::pair<fs::path, const char*>{scratch / "Bench001Data.csv", "review_data.csv"},
          {scratch / "Logs" / "Bench001_PhaseTiming.csv", "review_phase_timing.csv"},
          {scratch / "Logs" / "Bench001_TrackingPoint.csv", "review_tracking_point.csv"}}) {
        written += WriteSeed(folder, seed, ReadAll(source)) ? 1 : 0;
    }
    {
        // A folder listing of the run's image names as the engine makes them (a time of nine
        // digits is written whole), with a copy beside one and a copy listed before the run's
        // own: images of a time another has.
        CollectTessivaneCrimble engine;
        engine.imagePrefix = "Bench001";
        engine.imageTimeUnit = TimeUnits::MilliSeconds;
        std::string listing = "Bench001.000000200.jpg\n";
        for (const int ms : {0, 100, 200, 123456789}) {
            listing += CImageLoader::ImageFileName(engine.MakeImageName(ms, false), "jpg") + "\n";
        }
        listing += "Bench001_copy.00000100.jpg\n";
        // The biaxial engine's seconds form: a second apart, the same milliseconds; and past
        // 999,999 s, with seven digits of seconds.
        SamplingContext biaxial;
        biaxial.imagePrefix = "Bench001";
        biaxial.imageTimeUnit = 0;
        for (const int ms : {1500, 2500, 1000000500}) {
            listing += CImageLoader::ImageFileName(biaxial.MakeImageName(ms), "jpg") + "\n";
        }
        written += WriteSeed(folder, "review_image_names.txt", listing) ? 1 : 0;
    }
    CLayerData layer;
    layer.AppendPoint({10.5, 20.25}, -1);
    layer.AppendPoint({30, 40}, 2);
    layer.AppendPoint({50.125, 60}, -1);
    layer.SetClosed(true);
    layer.Lines().push_back(LayerLine{1, 2, 3, 4});
    layer.Circles().push_back(LayerCircle{5, 6, 7});
    layer.Shapes()[0] = 12.5;
    const fs::path layerPath = scratch / "Bench001.00000100.lay";
    if (layer.Write(layerPath.string(), "Bench001.00000100.jpg") == 1) {
        written += WriteSeed(folder, "review_layer.lay", ReadAll(layerPath)) ? 1 : 0;
    }
    fs::remove_all(scratch, ec);
    return written;
}

int Run(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    ScopedSerialPorts noPorts({});
    ScopedCameraDetector noCamera([] { return 0; });
    test::LogCapture quiet;
    DataFile file;
    int written = 0;

    for (const Installation& kind : kInstallations) {
        HardwareIdentity::Reset();
        test::FakeCollection collection(kind.collectionType);
        for (const auto& [code, id] : kind.devices) {
            file.CreateDevice(code, id, collection);
        }
        for (const auto& [code, id] : kind.cameras) {
            file.CreateCamera(code, id, collection);
        }
        for (const auto& [type, id] : kind.displays) {
            file.CreateDisplay(type, id, collection);
        }
        collection.opticsType = kind.optics;
        const std::string bytes =
            Written([&](std::ostream& out) { file.WriteHardwareFile(out, collection); });
        written += WriteSeed(folder, std::string(kind.name) + ".ini", bytes) ? 1 : 0;
        // The same installation as a test file, with the protocol blocks' defaults.
        const std::string test =
            Written([&](std::ostream& out) { file.WriteTestFile(out, collection); });
        std::string testName = std::string(kind.name).replace(0, 8, "test");
        written += WriteSeed(folder, testName + ".tst", test) ? 1 : 0;
    }
    HardwareIdentity::Reset();

    // One template per protocol block kind; the first corpus file that holds a block gives
    // it. The hardware blocks are in the installations' seeds. A block the template writer
    // does not write back (the read-only preconditioning and preload tables) is kept as the
    // reader takes it.
    std::vector<std::string> seen{"BEGIN_HEADER",  "BEGIN_FILE",   "BEGIN_BLOCK",   "BEGIN_DEVICES",
                                  "BEGIN_CAMERAS", "BEGIN_OPTICS", "BEGIN_DISPLAYS"};
    const auto defaults = [&](int type) {
        test::FakeCollection empty(type);
        return Written([&](std::ostream& out) { file.WriteTemplateFile(out, empty); });
    };
    for (const char* source : {"template_crimble.tmt", "template_biaxial.tmt", "test_biaxial.tst",
                               "hardware_crimble.ini"}) {
        std::string text = ReadAll(kProtocolCorpus / source);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        const int type = std::string(source).find("biaxial") != std::string::npos ? 16 : 17;
        for (const auto& [keyword, block] : Blocks(text)) {
            if (std::find(seen.begin(), seen.end(), keyword) != seen.end()) {
                continue;
            }
            test::FakeCollection collection(type);
            const std::string blockTemplate = "BEGIN_HEADER\t0 0 0 0\n\n" + block;
            std::istringstream in(blockTemplate);
            std::string token;
            if (!file.ReadTemplateBlocks(in, token, collection)) {
                std::fprintf(stderr, "%s of %s does not read as a template\n", keyword.c_str(),
                             source);
                continue;
            }
            seen.push_back(keyword);
            std::string name = keyword.substr(6);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string bytes =
                Written([&](std::ostream& out) { file.WriteTemplateFile(out, collection); });
            if (bytes == defaults(type)) {
                bytes = Written([&](std::ostream& out) { out << blockTemplate; });
            }
            written += WriteSeed(folder, "block_" + name + ".tmt", bytes) ? 1 : 0;
        }
    }
    written += WriteReviewSeeds(folder);
    std::printf("%d seeds written to %s\n", written, folder.string().c_str());
    return written > 0 ? 0 : 1;
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    return qm::Run(argv[1]);
}
