/*
 * Turns data files into the contents of a Collection and back. OpenInput loads the text into
 * m_input, ReadHeader yields the collection type, and a dispatcher matches keywords against its
 * table and runs a reader for each block. They share one token as look-ahead: a reader is entered
 * with its keyword there and hands back the word that ended its block. A bad value is signalled
 * through the stream's state, which RunBlock turns into a noted failure; ReportRefusal makes the
 * logged line from it and must run before Close. Writers compose the same blocks on a stream.
 */
#include "protocol/DataFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <locale>
#include <utility>

#include "devices/ControllerRecords.h"
#include "platform/AtomicFile.h"
#include "platform/GuardedFile.h"
#include "platform/MessageLog.h"
#include "platform/TextFile.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "model/Tokens.h"

namespace qm {

namespace {

constexpr const char* kUnknownStatement = "Unknown BEGIN_ statement in datafile\n...Exiting\n";

// Reads words until one begins with BEGIN; false when the input ends first.
bool SkipToBegin(std::istream& in, std::string& token)
{
    // The token is tested before the first read, so a keyword already in it is kept.
    while (!BeginsWithBegin(token)) {
        if (ReadToken(in, token) != ReadResult::Ok) {
            return false;
        }
    }
    return true;
}

// Reads the next word, then on until one begins with BEGIN.
bool NextBegin(std::istream& in, std::string& token)
{
    // Moves off the current keyword first. SkipToBegin alone would accept it again, and
    // DispatchBlocks would circle on an unknown block for ever.
    if (ReadToken(in, token) != ReadResult::Ok) {
        return false;
    }
    return SkipToBegin(in, token);
}

// "Unreadable value in data file (<block>, after <word>)", the form every failed read takes.
void ReportUnreadable(std::string_view block, std::string_view lastWord)
{
    Log("Unreadable value in data file (" + std::string(block) + ", after " +
        std::string(lastWord) + ")\n...Exiting\n");
    Log("\n");
}

bool ValueFailed(const std::istream& in)
{
    // Block readers return 1 even when a value did not parse, so the stream's last result is the
    // only sign of it.
    return LastRead(in) == ReadResult::BadValue;
}

// The header of the test and hardware files; the version is always written as 1.0.
void WriteHeader(std::ostream& out, const Collection& collection)
{
    out << "BEGIN_FILE\n\tVersion 1.0\n\tCollection " << CollectionTypeName(collection.collectionType)
        << "\n";
}

}  // namespace

int ProtocolAxisCount(Collection& collection)
{
    return collection.collectionType == CollectionType::TessivaneBiaxial
               ? collection.GetControllerChannelCount()
               : 0;
}

DataFile::DataFile()
    : collectionTypes(CollectionTypeTable()),
      deviceNames(DeviceTable()),
      displayNames(DisplayTable()),
      cameraNames(CameraTable()),
      opticsNames(OpticsTable())
{
    // Under a global locale with a decimal comma, reading 1.5 would stop at the point. The setting
    // outlasts each file, since an open replaces only the text.
    m_input.imbue(std::locale::classic());
}

DataFile::~DataFile() = default;

// --- Input file ---

int DataFile::OpenInput(const std::string& path)
{
    // A second open would replace the text under a read still in progress. This refusal is logged
    // but leaves no line for TakeRefusals.
    if (m_inputOpen) {
        Log("Cannot open input file.\n");
        return 0;
    }
    std::string bytes;
    // A missing file is named too: the user picked it, or the installation needs it.
    if (const FileRead result = ReadInputFile(path, kMaxDataFileBytes, bytes, MissingFile::Logged);
        result != FileRead::Ok) {
        m_refusals.push_back("Cannot read " + path + ": " +
                             FileReadReason(result, kMaxDataFileBytes) + "\n");
        Log("Cannot open input file.\n");
        return 0;
    }
    // With the mark left in place the first word would not equal BEGIN_FILE, and ReadHeader would
    // run past it.
    SkipByteOrderMark(bytes);
    // Setting new text does not reset the stream's flags; an end of input left by the previous
    // file would fail the first read of this one.
    m_input.clear();
    m_input.str(std::move(bytes));
    m_inputOpen = true;
    return 1;
}

std::vector<std::string> DataFile::TakeRefusals()
{
    // Emptying the list also resets the duplicate check in ReportRefusal: the same failure is
    // logged again after this call.
    return std::exchange(m_refusals, {});
}

void DataFile::NoteFailure(std::istream& in, std::string reason, std::string word)
{
    // Overwrites an earlier note, so the last failure noted before the report is the one told.
    m_failure.reason = std::move(reason);
    m_failure.at = -1;
    // The buffer is asked for the position because tellg gives -1 on a stream in a failed state,
    // which is when most notes are taken. A six-letter word that ends at offset 40 is placed at
    // 34; without a word the offset stays at 40 and WordAt looks the word up later.
    if (std::streambuf* buffer = in.rdbuf(); buffer != nullptr) {
        const std::streamoff here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        // The word just read ends here; the line is the one it starts on.
        m_failure.at = here < 0 ? -1 : std::max<std::streamoff>(0, here - std::ssize(word));
    }
    m_failure.word = std::move(word);
}

namespace {

// The line (from 1) of an offset into the text: "\r\n", "\n" and a lone "\r" end lines.
int LineAt(std::string_view text, std::streamoff at)
{
    // The offset must not be negative: the cast would make it huge and count the whole text.
    // Callers check for -1 first.
    const std::size_t end = std::min(text.size(), static_cast<std::size_t>(at));
    int line = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) {
            ++line;
        }
    }
    return line;
}

// The word of a value that did not parse: the one the offset ends or lies in (a word taken
// whole before it was found to be no number), else the next one (a number read that stopped
// at its first character).
std::string WordAt(std::string_view text, std::streamoff at)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values, which it does not
    // accept.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t start = std::min(text.size(), static_cast<std::size_t>(at));
    // In "Gain 1x2", offset 8 follows the "2", so start walks back to 5 and the word is "1x2".
    // Offset 5 follows a blank; the other branch finds no blank to pass and gives the same word.
    // With only blanks ahead the result is empty.
    if (start > 0 && !blank(text[start - 1])) {
        while (start > 0 && !blank(text[start - 1])) {
            --start;
        }
    } else {
        while (start < text.size() && blank(text[start])) {
            ++start;
        }
    }
    std::size_t end = start;
    while (end < text.size() && !blank(text[end])) {
        ++end;
    }
    return std::string(text.substr(start, end - start));
}

}  // namespace

void DataFile::ReportRefusal(const char* kind, const std::string& path, const char* fallback)
{
    // Looks at the whole text, read or not. Close empties it, so a report made after Close would
    // call any file empty.
    const std::string_view text = m_input.view();
    std::string what;
    if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) {
        what = "the file is empty";
    } else if (m_failure.reason.empty()) {
        what = fallback;
    } else {
        if (m_failure.at >= 0) {
            what = "line " + std::to_string(LineAt(text, m_failure.at)) + ": ";
        }
        what += m_failure.reason;
        // A word noted with the failure wins. It is looked up in the text only when none was noted
        // and there is an offset to look from.
        const std::string word = !m_failure.word.empty() || m_failure.at < 0
                                     ? m_failure.word
                                     : WordAt(text, m_failure.at);
        if (!word.empty()) {
            what += ": \"" + PrintableWord(word) + "\"";
        }
    }
    // Cleared before the duplicate check returns, so that this failure cannot be told of the next
    // file.
    m_failure = ReadFailure{};
    std::string line = std::string("Cannot load ") + kind + " " + path + ": " + what + "\n";
    // The loaders of a live test try the same file with each installation they find: its
    // failure is told once.
    if (std::find(m_refusals.begin(), m_refusals.end(), line) != m_refusals.end()) {
        return;
    }
    Log(line);
    m_refusals.push_back(std::move(line));
}

const char* DataFile::ProtocolKind(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower case first, so ".TMT" counts as a template too. Any other extension, or none, gives
    // "test file".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".tmt" ? "template" : "test file";
}

int DataFile::Close()
{
    // Drops the text that line and word lookups need. Error flags stay set until ClearInput or the
    // next OpenInput.
    m_input.str(std::string());
    m_inputOpen = false;
    return 1;
}

// --- Header ---

bool DataFile::ReadHeader(std::string& token, int& collectionType, double& version)
{
    return ReadHeader(m_input, token, collectionType, version);
}

bool DataFile::ReadHeader(std::istream& in, std::string& token, int& collectionType,
                          double& version)
{
    // A token that already holds BEGIN_FILE is accepted without a read; words before it are passed
    // over.
    while (token != "BEGIN_FILE") {
        if (ReadToken(in, token) != ReadResult::Ok) {
            m_failure = ReadFailure{"no BEGIN_FILE line", {}, -1};
            return false;
        }
    }
    ReadToken(in, token);
    // A word that is neither Version nor Collection is stepped over singly, so unknown header
    // entries do no harm.
    while (BlockContinues(in, token)) {
        if (token == "Version") {
            if (ReadValue(in, version) == ReadResult::BadValue) {
                ReportUnreadable("BEGIN_FILE", token);
                NoteFailure(in, "unreadable value after Version");
                return false;
            }
        } else if (token == "Collection") {
            std::string name;
            if (!ReadWordValue(in, token, name)) {
                // The token already holds the next word to judge; the read at the loop's end would
                // lose it.
                continue;  // the word was a keyword, or the input ended
            }
            if (auto code = collectionTypes.Find(name)) {
                collectionType = *code;
            } else {
                // An unknown type does not fail the header. collectionType keeps the caller's
                // value, and the note stays for a later refusal unless another failure replaces
                // it.
                NoteFailure(in, "unknown collection type", name);
            }
        }
        ReadToken(in, token);
    }
    return true;
}

// --- Dispatchers ---

bool DataFile::RunBlock(std::istream& in, std::string& token, Collection& collection,
                        BlockReader reader)
{
    // Copied because the reader moves the token on, and the messages below still need the block's
    // name. As the first m_lastWord it also stands in when a value fails before any key was taken.
    const std::string keyword = token;
    m_lastWord = keyword;
    ++m_blocksRun;
    (this->*reader)(in, token, collection);
    if (ValueFailed(in)) {
        ReportUnreadable(keyword, m_lastWord);
        NoteFailure(in, "unreadable value in " + keyword + " after " + PrintableWord(m_lastWord));
        return false;
    }
    return true;
}

namespace {

// Exact, case-sensitive match: BEGIN_ROUNDS does not find BEGIN_ROUND and falls to the caller's
// rule for unknown blocks. The result points into the table, which is static in each dispatcher.
template <typename Entry>
const Entry* FindEntry(std::span<const Entry> entries, std::string_view token)
{
    for (const Entry& entry : entries) {
        if (entry.keyword == token) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

bool DataFile::ReadHardwareBlocks(std::string& token, Collection& collection)
{
    return ReadHardwareBlocks(m_input, token, collection);
}

bool DataFile::ReadTemplateBlocks(std::string& token, Collection& collection)
{
    return ReadTemplateBlocks(m_input, token, collection);
}

bool DataFile::ReadTestFileBlocks(std::string& token, Collection& collection)
{
    return ReadTestFileBlocks(m_input, token, collection);
}

bool DataFile::DispatchBlocks(std::istream& in, std::string& token, Collection& collection,
                              std::span<const BlockEntry> readers, UnknownBlock rule)
{
    // Each pass must change the token or end the input. A reader that returned with its own
    // keyword still in the token would be run again.
    while (!InputEnded(in)) {
        if (const BlockEntry* entry = FindEntry(readers, token)) {
            if (!RunBlock(in, token, collection, entry->reader)) {
                return false;
            }
        } else if (rule == UnknownBlock::Skip && BeginsWithBegin(token)) {
            // Input that ends inside a skipped block is a normal end, not a failure.
            if (!NextBegin(in, token)) {
                return true;
            }
        } else if (rule == UnknownBlock::EndsAtBlock && token == "BEGIN_BLOCK") {
            return true;
        } else {
            // XEGIN_ROUND comes here under both rules. BEGIN_FOO comes here only under
            // EndsAtBlock; with Skip it was passed over above.
            Log(kUnknownStatement);
            Log("\n");
            NoteFailure(in, "not a block keyword", token);
            return false;
        }
    }
    return true;
}

bool DataFile::ReadHardwareBlocks(std::istream& in, std::string& token, Collection& collection)
{
    static const BlockEntry readers[] = {
        {"BEGIN_DEVICES", &DataFile::ReadDevices},
        {"BEGIN_CAMERAS", &DataFile::ReadCameras},
        {"BEGIN_OPTICS", &DataFile::ReadOptics},
        {"BEGIN_DISPLAYS", &DataFile::ReadDisplays},
    };
    // The token may still hold the keyword that ended the header. A BEGIN_BLOCK has no reader
    // here, so the Skip rule steps over it to the first hardware block. A file without further
    // blocks succeeds with nothing read.
    if (!SkipToBegin(in, token)) {
        return true;
    }
    return DispatchBlocks(in, token, collection, readers, UnknownBlock::Skip);
}

bool DataFile::ReadTemplateBlocks(std::istream& in, std::string& token, Collection& collection)
{
    // Hardware blocks are not listed: when a full test file is read for its protocol alone, Skip
    // passes over its BEGIN_FILE, BEGIN_BLOCK, devices, cameras, optics and displays.
    static const BlockEntry readers[] = {
        {"BEGIN_HEADER", &DataFile::SkipHeader},
        {"BEGIN_CONTROLS", &DataFile::ReadControls},
        {"BEGIN_ROUND", &DataFile::ReadRound},
        {"BEGIN_HARDWAREOPTS", &DataFile::ReadHardwareOptions},
        {"BEGIN_MULTICYCLE", &DataFile::ReadMultiCycle},
        {"BEGIN_MULTISET", &DataFile::ReadMultiSet},
        {"BEGIN_PRECONDITIONING", &DataFile::ReadPreconditioning},
        {"BEGIN_PRELOAD", &DataFile::ReadPreload},
        {"BEGIN_CHARTS", &DataFile::ReadGraphs},
    };
    // A file without a single protocol block (empty, blank, random bytes, a header alone)
    // holds no protocol: taking it as one would give the defaults the look of one that was read.
    m_blocksRun = 0;
    // Reads a new word before testing, so whatever the caller left in the token is dropped.
    if (NextBegin(in, token) &&
        !DispatchBlocks(in, token, collection, readers, UnknownBlock::Skip)) {
        return false;
    }
    if (m_blocksRun == 0) {
        m_failure = ReadFailure{"no protocol block in the file", {}, -1};
        return false;
    }
    return true;
}

bool DataFile::ReadTestFileBlocks(std::istream& in, std::string& token, Collection& collection)
{
    // Holds the hardware and the protocol readers, since WriteTestFile puts both kinds behind one
    // BEGIN_BLOCK. A BEGIN_ word outside this table fails the read instead of being skipped.
    static const BlockEntry readers[] = {
        {"BEGIN_DEVICES", &DataFile::ReadDevices},
        {"BEGIN_DISPLAYS", &DataFile::ReadDisplays},
        {"BEGIN_CAMERAS", &DataFile::ReadCameras},
        {"BEGIN_OPTICS", &DataFile::ReadOptics},
        {"BEGIN_CONTROLS", &DataFile::ReadControls},
        {"BEGIN_HARDWAREOPTS", &DataFile::ReadHardwareOptions},
        {"BEGIN_ROUND", &DataFile::ReadRound},
        {"BEGIN_MULTICYCLE", &DataFile::ReadMultiCycle},
        {"BEGIN_MULTISET", &DataFile::ReadMultiSet},
        {"BEGIN_PRECONDITIONING", &DataFile::ReadPreconditioning},
        {"BEGIN_PRELOAD", &DataFile::ReadPreload},
        {"BEGIN_CHARTS", &DataFile::ReadGraphs},
    };
    // ReadHeader can stop on BEGIN_BLOCK itself; then no word is read here. Blocks in front of it
    // are passed over unread.
    while (token != "BEGIN_BLOCK") {
        if (ReadToken(in, token) != ReadResult::Ok) {
            m_failure = ReadFailure{"no BEGIN_BLOCK line", {}, -1};
            return false;
        }
    }
    // Nothing after BEGIN_BLOCK is a valid, empty test file.
    if (!NextBegin(in, token)) {
        return true;
    }
    // A second BEGIN_BLOCK ends the read with success, leaving it in the token and the stream just
    // behind it.
    return DispatchBlocks(in, token, collection, readers, UnknownBlock::EndsAtBlock);
}

// --- Block framing ---

int DataFile::SkipBlock(std::istream& in, std::string& token, Collection& /*collection*/)
{
    NextBegin(in, token);
    return 1;
}

int DataFile::SkipHeader(std::istream& in, std::string& token, Collection& /*collection*/)
{
    // A shorter header must not swallow the keyword after it.
    for (int word = 0; word < 5; ++word) {
        if (ReadToken(in, token) != ReadResult::Ok || BeginsWithBegin(token)) {
            break;
        }
    }
    return 1;
}

int DataFile::ReadControls(std::istream& in, std::string& token, Collection& collection)
{
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        // Read gets the key and the token separately and may overwrite the token, hence the copy.
        // The loop reads no word itself: Read has to leave the next one in the token.
        const std::string key = token;
        m_lastWord = key;
        collection.controls.Read(in, key, token);
        // Renewed after each key, so the two records agree wherever the loop stops. A block
        // without keys leaves loadedControls untouched.
        collection.loadedControls = collection.controls;
    }
    return 1;
}

int DataFile::ReadGraphs(std::istream& in, std::string& token, Collection& collection)
{
    ReadToken(in, token);
    while (BlockContinues(in, token)) {
        int id = 0;
        if (!ParseWholeInt(token, id)) {
            // Marking the stream is what makes RunBlock fail. m_lastWord is set only after a good
            // parse, so the message names the chart before this one, or BEGIN_CHARTS for the
            // first.
            MarkBadValue(in);  // an id that is no number would merge charts
            break;
        }
        m_lastWord = token;
        // An id met before keeps its record, and the new values are read over the old ones.
        CreateGraph(id, collection);
        collection.charts.at(id)->Read(in, id, token);
    }
    return 1;
}

namespace {

// Shared by the four tables that have a Read for header keys and a ReadRow for rows. Each callback
// saves its word before the table moves the token on, so a failed value is reported after the key
// or row start it belongs to.
template <typename Table>
void ReadTableBlock(std::istream& in, std::string& token, Table& table, std::string& lastWord)
{
    ReadHeaderAndRows(
        in, token,
        [&](std::istream& s, std::string& t) {
            lastWord = t;
            table.Read(s, t);
        },
        [&](std::istream& s, std::string& t) {
            lastWord = t;
            table.ReadRow(s, t);
        });
}

}  // namespace

int DataFile::ReadMultiCycle(std::istream& in, std::string& token, Collection& collection)
{
    ReadTableBlock(in, token, collection.multiCycleTable, m_lastWord);
    return 1;
}

int DataFile::ReadPreconditioning(std::istream& in, std::string& token, Collection& collection)
{
    ReadTableBlock(in, token, collection.preconditioningTable, m_lastWord);
    return 1;
}

int DataFile::ReadPreload(std::istream& in, std::string& token, Collection& collection)
{
    ReadTableBlock(in, token, collection.preloadTable, m_lastWord);
    return 1;
}

int DataFile::ReadRound(std::istream& in, std::string& token, Collection& collection)
{
    ReadTableBlock(in, token, collection.roundTable, m_lastWord);
    return 1;
}

int DataFile::ReadMultiSet(std::istream& in, std::string& token, Collection& collection)
{
    // The set table frames its own block and does not touch m_lastWord, so a bad value in it is
    // reported as after BEGIN_MULTISET.
    collection.setTable.ReadBlock(in, token);
    return 1;
}

// --- Factories ---

int DataFile::CreateCollection(std::unique_ptr<Collection>& out, int collectionType)
{
    // The previous collection is destroyed before the new one is made. The result is 1 even when
    // none was made, so callers have to test out.
    out.reset();
    if (collectionType == CollectionType::TessivaneBiaxial ||
        collectionType == CollectionType::TessivaneCrimble) {
        out = MakeCollection(collectionType);
    }
    if (out) {
        out->SetReportMissingDevices(!m_forReview);
    }
    return 1;
}

int DataFile::CreateGraph(int id, Collection& collection)
{
    if (collection.charts.find(id) == collection.charts.end()) {
        auto graph = std::make_unique<GraphSettings>();
        graph->id = id;
        collection.charts.emplace(id, std::move(graph));
    }
    return 1;
}

// --- Writers ---

void DataFile::WriteOptics(std::ostream& out, Collection& collection)
{
    // The number is constant, since a collection has a single optics type.
    out << "1\t" << OpticsName(collection.opticsType) << "\n";
}

void DataFile::WriteHardwareBlocks(std::ostream& out, Collection& collection)
{
    // An empty group leaves out its keyword as well. Optics has no list to test; there -1 stands
    // for none.
    if (!collection.devices.empty()) {
        out << "\nBEGIN_DEVICES\n";
        for (auto& [id, device] : collection.devices) {
            device->WriteConfig(out);
        }
    }
    if (!collection.cameras.empty()) {
        out << "\nBEGIN_CAMERAS\n";
        for (auto& [id, camera] : collection.cameras) {
            camera->Write(out);
        }
    }
    if (collection.opticsType != -1) {
        out << "\nBEGIN_OPTICS\n";
        WriteOptics(out, collection);
    }
    if (!collection.displays.empty()) {
        out << "\nBEGIN_DISPLAYS\n";
        for (auto& [id, display] : collection.displays) {
            display->Write(out);
        }
    }
}

void DataFile::WriteProtocolBlocks(std::ostream& out, Collection& collection)
{
    const int type = collection.collectionType;
    // One count serves both the controls and the sets, so the two blocks agree on the number of
    // axes.
    const int axisCount = ProtocolAxisCount(collection);
    if (!collection.charts.empty()) {
        out << "\nBEGIN_CHARTS\n";
        for (auto& [id, chart] : collection.charts) {
            chart->Write(out);
        }
    }
    // This block and CONTROLS are written even for a collection without charts or table rows. A
    // written file therefore has a protocol block, without which ReadTemplateBlocks would refuse
    // it.
    out << "\nBEGIN_HARDWAREOPTS\n";
    WriteHardwareOptions(out, collection);
    out << "\nBEGIN_CONTROLS\n";
    collection.controls.Write(out, type, axisCount);
    if (collection.multiCycleTable.GetCount() > 0) {
        out << "\nBEGIN_MULTICYCLE\n";
        collection.multiCycleTable.Write(out);
    }
    if (collection.setTable.GetSetCount() > 0) {
        out << "\nBEGIN_MULTISET\n";
        collection.setTable.Write(out, type, axisCount);
    }
    if (collection.roundTable.GetCount() > 0) {
        out << "\nBEGIN_ROUND\n";
        collection.roundTable.Write(out);
    }
}

void DataFile::WriteHardwareFile(std::ostream& out, Collection& collection)
{
    WriteHeader(out, collection);
    // ReadTestFileBlocks searches for this keyword and fails without it.
    out << "\nBEGIN_BLOCK\n";
    WriteHardwareBlocks(out, collection);
}

void DataFile::WriteTemplateFile(std::ostream& out, Collection& collection)
{
    if (collection.collectionType == CollectionType::TessivaneBiaxial) {
        // A template has no BEGIN_FILE, so ReadHeader cannot accept it. The numbers come from
        // HardwareIdentity's shared values, not from the collection, and SkipHeader takes nothing
        // from them on reading.
        out << "\nBEGIN_HEADER\t" << FormatInt(HardwareIdentity::productType.load()) << " "
            << FormatInt(HardwareIdentity::model.load()) << " "
            << FormatInt(HardwareIdentity::variant.load()) << " 0\n";
    }
    WriteProtocolBlocks(out, collection);
}

void DataFile::WriteTestFile(std::ostream& out, Collection& collection)
{
    // A test file is a hardware file with the protocol blocks appended; a change to the hardware
    // form changes both.
    WriteHardwareFile(out, collection);
    WriteProtocolBlocks(out, collection);
}

int DataFile::WriteFile(const std::string& path, Collection& collection,
                        void (DataFile::*write)(std::ostream&, Collection&))
{
    // The callback's result decides: false abandons the rewrite and keeps the old file.
    const RewriteResult result = RewriteFile(path, [&](std::ostream& target) {
        CrlfOstream out(target);
        (this->*write)(out, collection);
        // Flushed before the test, so that text still held back reaches the target and a failed
        // write shows in good().
        out.flush();
        if (!out.good()) {
            return false;
        }
        return !beforeCommit || beforeCommit();
    });
    if (!result.ok) {
        Log("Cannot write data file " + path + "\n");
        return 0;
    }
    return 1;
}

int DataFile::WriteHardwareFile(const std::string& path, Collection& collection)
{
    // The cast names the stream overload, which shares its name with this path form.
    return WriteFile(path, collection,
                     static_cast<void (DataFile::*)(std::ostream&, Collection&)>(
                         &DataFile::WriteHardwareFile));
}

int DataFile::WriteTemplateFile(const std::string& path, Collection& collection)
{
    return WriteFile(path, collection,
                     static_cast<void (DataFile::*)(std::ostream&, Collection&)>(
                         &DataFile::WriteTemplateFile));
}

int DataFile::WriteTestFile(const std::string& path, Collection& collection)
{
    return WriteFile(path, collection,
                     static_cast<void (DataFile::*)(std::ostream&, Collection&)>(
                         &DataFile::WriteTestFile));
}

}  // namespace qm
