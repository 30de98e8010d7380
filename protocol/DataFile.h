// Reader and writer of the three text forms that hold an installation and a test protocol:
// the hardware description file, templates (.tmt) and test files (.tst). Word-oriented text in
// blocks that begin with an upper-case keyword starting "BEGIN_"; the framing (header, block
// keywords, the three dispatchers, the three writers) is here, the contents belong to the
// block readers of the model records and of the hardware blocks.
//
// Every reader has a stream form; the forms without a stream read the open input file. A
// value that does not parse fails the whole read (the test file is rewritten at every run, so
// a partial read would shorten the stored protocol for good); nothing on disk changes on a
// failed read. The writers rewrite their target atomically and report failure.
//
// Threads: one thread at a time (the document's GUI or worker thread); no lock.
#pragma once

#include <fstream>
#include <sstream>
#include <initializer_list>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "devices/gen2/CQuellometer.h"
#include "devices/SerialPortInfo.h"
#include "devices/board/TolvexController.h"
#include "model/NameTables.h"
#include "platform/GuardedFile.h"

namespace qm {

class Camera;
class Collection;

// What the board controller reports of its installation.
struct BoardReport {
    TolvexHardwareInfo info;
    TolvexPiezoCalibration piezo;
    double opticsPixPerUm = 0.0;
    int missingMask = 0;  // bits of the mirror files that were missing or unreadable
};

// What the product-layer controller reports once connected: its optics and camera record and
// the optics' pixels per micrometre (0 when not known).
struct QuellometerReport {
    OpticsRecord record;
    double opticsPixPerUm = 0.0;
};

// How the loaders find the instruments on the ports; an empty member uses the real driver
// (a temporary that detects itself and is destroyed).
struct InstallationProbes {
    std::function<bool(const std::vector<SerialPortInfo>&, BoardReport&)> board;
    std::function<bool(const std::vector<SerialPortInfo>&)> temperatureController;
    std::function<bool(const std::vector<SerialPortInfo>&, QuellometerReport&)> quellometer;
};
// Replaces the probes; returns the previous ones (tests).
InstallationProbes SetInstallationProbes(InstallationProbes probes);

// The largest data file the readers take; the program's own files are a few kilobytes.
constexpr std::size_t kMaxDataFileBytes = kMaxTextFileBytes;

class DataFile {
public:
    DataFile();
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // The five name tables (shared, never changed).
    const NameTable& collectionTypes;
    const NameTable& deviceNames;
    const NameTable& displayNames;
    const NameTable& cameraNames;
    const NameTable& opticsNames;

    // --- Input file ---
    // Opens the file and reads it whole (binary, classic locale): 1, or 0 with "Cannot open
    // input file.\n" logged, also when a file is still open. Only a regular file of at most
    // kMaxDataFileBytes is taken (the guarded open): a folder, a FIFO or a device is refused
    // at once, without blocking, and so is a larger file, each with a line naming the file and
    // the reason before that one. A leading UTF-8 byte-order mark is skipped.
    int OpenInput(const std::string& path);
    // Closes the input file. 1.
    int Close();
    bool IsInputOpen() const { return m_inputOpen; }
    // Clears the input stream's error state.
    void ClearInput() { m_input.clear(); }
    std::istream& Input() { return m_input; }

    // For a recorded test opened for review: the collections made from here on report no
    // missing instrument (review looks none up). Off by default.
    void SetForReview(bool review) { m_forReview = review; }

    // --- Reading ---
    // Reads up to and including the header; the token then holds the first word beginning
    // with BEGIN. collectionType is set only from a known Collection word.
    bool ReadHeader(std::string& token, int& collectionType, double& version);
    bool ReadHeader(std::istream& in, std::string& token, int& collectionType, double& version);

    // The three dispatchers; true for success. A template without a single protocol block is
    // no protocol: false.
    bool ReadHardwareBlocks(std::string& token, Collection& collection);
    bool ReadTemplateBlocks(std::string& token, Collection& collection);
    bool ReadTestFileBlocks(std::string& token, Collection& collection);
    bool ReadHardwareBlocks(std::istream& in, std::string& token, Collection& collection);
    bool ReadTemplateBlocks(std::istream& in, std::string& token, Collection& collection);
    bool ReadTestFileBlocks(std::istream& in, std::string& token, Collection& collection);

    // Block readers, each entered with its keyword in the token; 1.
    int ReadDevices(std::istream& in, std::string& token, Collection& collection);
    int ReadCameras(std::istream& in, std::string& token, Collection& collection);
    int ReadOptics(std::istream& in, std::string& token, Collection& collection);
    int ReadDisplays(std::istream& in, std::string& token, Collection& collection);
    int ReadHardwareOptions(std::istream& in, std::string& token, Collection& collection);
    int ReadGraphs(std::istream& in, std::string& token, Collection& collection);
    int ReadControls(std::istream& in, std::string& token, Collection& collection);
    int ReadMultiCycle(std::istream& in, std::string& token, Collection& collection);
    int ReadPreconditioning(std::istream& in, std::string& token, Collection& collection);
    int ReadPreload(std::istream& in, std::string& token, Collection& collection);
    int ReadRound(std::istream& in, std::string& token, Collection& collection);
    int ReadMultiSet(std::istream& in, std::string& token, Collection& collection);

    // --- Factories ---
    // The engine of a collection type through the collection factory; null for any other
    // type or without a maker. 1.
    int CreateCollection(std::unique_ptr<Collection>& out, int collectionType);
    // A chart-settings record under the id, unless one is there. 1.
    int CreateGraph(int id, Collection& collection);
    // The device of a buildable code under the id, with its log prefix
    // <testFolder>/Logs/<testName>; code 36 is resolved by DetectControllerType first. An id
    // that is taken keeps its first device (still 1). 0 when the code has no class.
    int CreateDevice(int code, int id, Collection& collection);
    // The camera of a code 5-10 under the id; code 8 makes the detected kind, marked
    // auto-detected, or nothing (-1). An id that is taken keeps its first camera. 1.
    int CreateCamera(int code, int id, Collection& collection);
    // Deletes the camera under the id, if any. 1.
    int EraseCamera(int id, Collection& collection);
    // The display window of a type 0-2 under the id (an id that is taken keeps its first). 1.
    int CreateDisplay(int type, int id, Collection& collection);
    int EraseDisplay(int id, Collection& collection);
    // The tester controller on the ports: 66 with the second generation's USB port, else 67
    // with the first generation's, else 66.
    int DetectControllerType();

    // --- Loaders (out receives the collection, which stays there after a failure too; no
    // input file is left open on any path) ---
    // The hardware description file, then the protocol blocks of the test file at path:
    // 1 loaded; -2 the hardware file did not open; 0 any other failure.
    int LoadHardwareAndTemplate(std::unique_ptr<Collection>& out, const std::string& hardwarePath,
                                const std::string& path, std::string& token);
    // A whole test file on its own, for review.
    bool LoadTestFile(std::unique_ptr<Collection>& out, const std::string& path,
                      std::string& token);
    // The last LoadTestFile refused a file that holds text but no test header (BEGIN_FILE):
    // the file of a test created from a template and never run, which the run's start
    // rewrites with its header, holds the template's blocks only.
    bool TestHeaderMissing() const { return m_testHeaderMissing; }
    // The second-generation controller's product layer and what it reports: 1 loaded; 0 the
    // controller answered but the test file was not read; -1 no controller.
    int LoadQuellometerSetup(std::unique_ptr<Collection>& out, const std::string& path);
    // The board controller and its calibration mirror files: 1 loaded; 0 when only the
    // temperature controller answers, when the board's hardware information names the
    // hardware file, or when the test file is not read; -1 when neither answers.
    int LoadTolvexSetup(std::unique_ptr<Collection>& out, const std::string& path);
    // dataPath; testFolder, the folder of the absolute path; testName, the file name's stem;
    // modified cleared.
    static void SetLoadedPaths(Collection& collection, const std::string& path);
    // Every file a loader refused leaves one line in the message log naming it and what was
    // wrong, with the line and word where there is one ("Cannot load test file <path>: line 9:
    // not a block keyword: \"XEGIN_DEVICES\"\n"; "Cannot read <path>: no such file\n" for
    // one that did not open). The lines logged since the last call, for the opening command's
    // box; the list is emptied.
    std::vector<std::string> TakeRefusals();

    // --- Writing ---
    // Atomic rewrite of the path: 1, or 0 with "Cannot write data file <path>\n" logged and
    // the old file left as it was.
    int WriteHardwareFile(const std::string& path, Collection& collection);
    int WriteTemplateFile(const std::string& path, Collection& collection);
    int WriteTestFile(const std::string& path, Collection& collection);
    // The stream forms write "\n" line ends; the path forms turn them into "\r\n".
    void WriteHardwareFile(std::ostream& out, Collection& collection);
    void WriteTemplateFile(std::ostream& out, Collection& collection);
    void WriteTestFile(std::ostream& out, Collection& collection);
    // The OPTICS entry and the HARDWAREOPTS keys (without their keywords).
    void WriteOptics(std::ostream& out, Collection& collection);
    void WriteHardwareOptions(std::ostream& out, Collection& collection);

    // Asked after the contents are written and before the file is put in place; false
    // abandons the rewrite (tests inject failures here).
    std::function<bool()> beforeCommit;

private:
    using BlockReader = int (DataFile::*)(std::istream&, std::string&, Collection&);
    struct BlockEntry {
        std::string_view keyword;
        BlockReader reader;
    };

    // Runs a block reader; false (with the unreadable-value message) when a value in the block
    // did not parse.
    bool RunBlock(std::istream& in, std::string& token, Collection& collection,
                  BlockReader reader);
    // What the block loop does with a word that no reader of its table takes.
    enum class UnknownBlock {
        Skip,         // a BEGIN_ word's block is skipped; another word is unknown
        EndsAtBlock,  // BEGIN_BLOCK ends the blocks; any other word is unknown
    };
    // Runs the readers of the blocks from token on until the input ends; false after an
    // unknown word (logged) or a block that did not read.
    bool DispatchBlocks(std::istream& in, std::string& token, Collection& collection,
                        std::span<const BlockEntry> readers, UnknownBlock rule);
    // A template's header: product, model, variant and 0, of which nothing is taken.
    int SkipHeader(std::istream& in, std::string& token, Collection& collection);
    // A camera of a code an instrument reported: only 5-10 reach the factory (one log line
    // for another code). Null when none was made.
    Camera* CreateReportedCamera(int code, int id, Collection& collection);
    // Contact sensor 3 (AutoDetectCOM), and with shear sensor 4 (AutoDetectCOM, Axis 2,
    // Location far).
    void CreateContactSensors(Collection& collection, bool shear);
    // Video window 1 on camera 1 (FixedAspectRatio, WithMouseOverlays), and 2 on camera 2
    // (FixedAspectRatio) when there is one.
    void CreateVideoWindows(Collection& collection);
    int WriteFile(const std::string& path, Collection& collection,
                  void (DataFile::*write)(std::ostream&, Collection&));
    void WriteHardwareBlocks(std::ostream& out, Collection& collection);
    void WriteProtocolBlocks(std::ostream& out, Collection& collection);
    int SkipBlock(std::istream& in, std::string& token, Collection& collection);
    // The DEVICES, CAMERAS and DISPLAYS framing: entries of id and type word; an unknown or
    // unbuildable word is reported with message and its line skipped; make builds the entry
    // and lets it read its own words.
    int ReadEntries(std::istream& in, std::string& token,
                    const NameTable& table, const char* message,
                    const std::function<bool(int)>& buildable,
                    const std::function<void(int code, int id, std::string& token)>& make);

    // Why the current read failed, noted where it fails and logged by the loader with the
    // file's name. at: the offset in the input that gives the line (-1: no line).
    struct ReadFailure {
        std::string reason;
        std::string word;
        std::streamoff at = -1;
    };
    void NoteFailure(std::istream& in, std::string reason, std::string word = {});
    // Logs "Cannot load <kind> <path>: ..." from the noted failure (or fallback when none was
    // noted) and keeps the line for TakeRefusals.
    void ReportRefusal(const char* kind, const std::string& path, const char* fallback);
    // The kind of a file whose protocol blocks are read, by its name: "template" (.tmt) or
    // "test file" (a test's .tst, which holds its template's blocks until it has been run).
    static const char* ProtocolKind(const std::string& path);

    // The whole input file, read at open: the file cannot change or grow under the readers.
    std::istringstream m_input;
    ReadFailure m_failure;
    std::vector<std::string> m_refusals;
    bool m_inputOpen = false;
    bool m_forReview = false;
    bool m_testHeaderMissing = false;
    // The last key or row start a block reader took, named when a value fails to parse.
    std::string m_lastWord;
    int m_blocksRun = 0;  // block readers run since a dispatcher began
};

// The axis count of the CONTROLS and MULTISET blocks: the controller's channel count for a
// type-16 collection, 0 for others.
int ProtocolAxisCount(Collection& collection);

}  // namespace qm
