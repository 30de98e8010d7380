/*
 * Converts the board's four calibration sets between memory, text files and upload lines. The
 * first half is pure conversion: a set becomes file text and is parsed back, or becomes the
 * command lines of an upload. The controller methods at the end join this to the disk and the
 * serial port, with the controller's member sets as shared state. A read fills a member from its
 * file, or with defaults when the file does not open; an upload writes the member to its file
 * first and then sends it. The helpers whose names end in Locked expect the caller to hold the
 * exchange mutex.
 */
#include "devices/board/TolvexMirrorFiles.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/AtomicFile.h"
#include "platform/DirUtil.h"
#include "platform/ExecutableDir.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "model/NameTables.h"
#include "model/Tokens.h"

namespace qm {

namespace tolvex {

namespace {

// A word outside the table leaves code as it was, so an unknown name in a file cannot wipe out a
// value that is already set.
void TakeName(const NameTable& table, std::string_view word, int& code)
{
    if (const std::optional<int> found = table.Find(word)) {
        code = *found;
    }
}

// The upload carries one character per choice, not the program's own number. Values without a
// case, -1 among them, go out as '0', which CameraOfBlockCode turns back into -1. The two switches
// must be changed together.
char CameraUploadCode(int camera)
{
    switch (camera) {
    case 5: return '1';
    case 6: return '2';
    case 9: return '3';
    default: return '0';
    }
}

// Optics 0 to 3 become '1' to '4', so that '0' stays free for everything out of range; optics 3 is
// sent as '4', and OpticsOfBlockCode subtracts '1' to get 3 again.
char OpticsUploadCode(int optics)
{
    return optics >= 0 && optics <= 3 ? static_cast<char>('1' + optics) : '0';
}

// Inverse of DeviceOfBlockCode: device 39 is sent as '2' and '2' is read as 39. A device added to
// one switch only would come back from the board as -1 or as another device.
char DeviceUploadCode(int device)
{
    switch (device) {
    case 36: return '1';
    case 39: return '2';
    case 40: return '3';
    case 63: return '4';
    default: return '0';
    }
}

int CameraOfBlockCode(char code)
{
    switch (code) {
    case '1': return 5;
    case '2': return 6;
    case '3': return 9;
    default: return -1;
    }
}

int OpticsOfBlockCode(char code)
{
    return code >= '1' && code <= '4' ? code - '1' : -1;
}

int DeviceOfBlockCode(char code)
{
    switch (code) {
    case '1': return 36;
    case '2': return 39;
    case '3': return 40;
    case '4': return 63;
    default: return -1;
    }
}

// Header and one "%f\r" line per value.
bool NumberUploadLines(const char* header, const std::vector<double>& values,
                       std::vector<std::string>& lines)
{
    // The header goes in before any value is checked, so a failure must clear the list again;
    // otherwise a caller would be left with the start of a block. A value of 0.035 becomes
    // "0.035000\r", since %f gives six decimals.
    lines.assign(1, header);
    for (const double value : values) {
        std::string line;
        if (!std::isfinite(value) || !FormatLine(line, "%f\r", value)) {
            lines.clear();
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

}  // namespace

// The first entry is the set point, which CheckTemperaturePID tests; the order is also that of the
// file lines and of the upload.
TolvexPid DefaultPid()
{
    return {37.0, 0.85, 0.035, 0.0, -0.092, 90.249};
}

TolvexPiezoCalibration DefaultPiezoCalibration()
{
    TolvexPiezoCalibration piezo;
    piezo.a = {0.3, 0.2, 0.12, 0.08};
    piezo.b = {0.7, 0.44, 0.28, 0.11};
    piezo.c = {0.57, 0.37, 0.16, 0.09};
    piezo.d = {0.71, 0.38, 0.28, 0.1};
    return piezo;
}

// Widening the float gives about 0.33000001 rather than the double nearest to 0.33, so an equality
// test against the literal 0.33 fails. FormatOpticsFile still writes 0.33, as it keeps six
// significant digits.
double DefaultOpticsPixPerUm()
{
    return static_cast<double>(0.33f);
}

void SetHardwareInfoFileDefaults(TolvexHardwareInfo& info)
{
    info.firstFlag = false;
    info.camera1 = -1;
    info.camera2 = -1;
    info.shearAxis = false;
    info.optics = 3;
    info.device = 63;
}

// The line order is the format: ParseHardwareInfoFile finds each field by its position among the
// words. Names are written for cameras, optics and device, not the one-character codes of the
// upload.
std::string FormatHardwareInfoFile(const TolvexHardwareInfo& info)
{
    std::string text;
    text += info.firstFlag ? "1\n" : "0\n";
    text += CameraName(info.camera1) + "\n";
    text += CameraName(info.camera2) + "\n";
    text += info.shearAxis ? "1\n" : "0\n";
    text += OpticsName(info.optics) + "\n";
    text += DeviceName(info.device) + "\n";
    for (std::size_t i = 0; i < info.numbers.size(); ++i) {
        text += std::to_string(info.numbers[i]);
        // Line ends go between the numbers only, so the text stops right after the last digit.
        if (i + 1 < info.numbers.size()) {
            text += "\n";
        }
    }
    return text;
}

std::string FormatOpticsFile(double pixPerUm)
{
    return FormatDefault(pixPerUm) + "\n";
}

std::string FormatPidFile(const TolvexPid& pid)
{
    std::string text;
    for (const double value : pid) {
        text += FormatDefault(value) + "\n";
    }
    return text;
}

std::string FormatPiezoFile(const TolvexPiezoCalibration& piezo)
{
    std::string text;
    // Writes one group pair as four rows. The last flag drops the line end of row 4 of the second
    // pair only; after the first pair it has to stay, or b[3] and c[0] would run together into one
    // number.
    const auto pairs = [&text](const std::array<double, 4>& left,
                               const std::array<double, 4>& right, bool last) {
        for (std::size_t i = 0; i < 4; ++i) {
            text += FormatDefault(left[i]) + "\t" + FormatDefault(right[i]);
            if (!(last && i == 3)) {
                text += "\n";
            }
        }
    };
    pairs(piezo.a, piezo.b, false);
    pairs(piezo.c, piezo.d, true);
    return text;
}

void ParseHardwareInfoFile(std::string_view text, TolvexHardwareInfo& info)
{
    const std::vector<std::string> tokens = SplitWords(text);
    // Gives a null pointer past the last word, so that a short file leaves the remaining fields
    // alone. The pointers refer into tokens and hold as long as that vector does.
    const auto token = [&tokens](std::size_t i) -> const std::string* {
        return i < tokens.size() ? &tokens[i] : nullptr;
    };
    int value = 0;
    if (token(0) != nullptr && ParseIntReply(*token(0), value)) {
        info.firstFlag = value != 0;
    }
    if (token(1) != nullptr) {
        TakeName(CameraTable(), *token(1), info.camera1);
    }
    if (token(2) != nullptr) {
        // Unlike camera 1, an unknown name here does change the field: it becomes -1, so a second
        // camera that was set earlier does not survive a file that names none.
        info.camera2 = CameraTable().Find(*token(2)).value_or(-1);
    }
    if (token(3) != nullptr && ParseIntReply(*token(3), value)) {
        info.shearAxis = value != 0;
    }
    if (token(4) != nullptr) {
        TakeName(OpticsTable(), *token(4), info.optics);
    }
    if (token(5) != nullptr) {
        TakeName(DeviceTable(), *token(5), info.device);
    }
    for (std::size_t i = 0; i < info.numbers.size(); ++i) {
        // The numbers begin at word 6, after two flags and four names. Each is parsed on its own,
        // so a bad word keeps just its own field and the next ones are still read.
        if (token(6 + i) != nullptr) {
            ParseIntReply(*token(6 + i), info.numbers[i]);
        }
    }
}

void ParseNumbers(std::string_view text, double* const* values, std::size_t count)
{
    const std::vector<std::string> tokens = SplitWords(text);
    for (std::size_t i = 0; i < count && i < tokens.size(); ++i) {
        const ParseResult<double> parsed = ParseLeadingDouble(tokens[i]);
        if (!parsed.ok()) {
            return;
        }
        *values[i] = parsed.value;
        // The leading number is stored before this test. With "37 0.85x 0.1" the first two values
        // become 37 and 0.85, the read ends at the x, and the third keeps its old value.
        if (parsed.used != tokens[i].size()) {
            return;  // the stream stops at the first character it cannot take
        }
    }
}

void ParseOpticsFile(std::string_view text, double& pixPerUm)
{
    double* const values[] = {&pixPerUm};
    ParseNumbers(text, values, 1);
}

void ParsePidFile(std::string_view text, TolvexPid& pid)
{
    // The pointers let ParseNumbers write straight into the set, so values not reached keep their
    // contents. The array has room for exactly the six entries of a TolvexPid and must grow with
    // it.
    double* values[6];
    for (std::size_t i = 0; i < pid.size(); ++i) {
        values[i] = &pid[i];
    }
    ParseNumbers(text, values, pid.size());
}

void ParsePiezoFile(std::string_view text, TolvexPiezoCalibration& piezo)
{
    double* values[16];
    // Undoes the column layout of FormatPiezoFile. Words 0 to 7 alternate between a and b, words 8
    // to 15 between c and d: for i = 1 the slots are 2 for a[1], 3 for b[1], 10 for c[1] and 11
    // for d[1].
    for (std::size_t i = 0; i < 4; ++i) {
        values[2 * i] = &piezo.a[i];
        values[2 * i + 1] = &piezo.b[i];
        values[8 + 2 * i] = &piezo.c[i];
        values[8 + 2 * i + 1] = &piezo.d[i];
    }
    ParseNumbers(text, values, 16);
}

void ParseHardwareInfoBlock(std::string_view line, TolvexHardwareInfo& info)
{
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
    };
    // The codes are collected first and applied afterwards, with found telling how many came. "0 1
    // 0 1 4 4" and "010144" read alike: flag off, camera 5, no second camera, shear axis on,
    // optics 3, device 63.
    char codes[6] = {};
    std::size_t found = 0;
    for (; found < 6; ++found) {
        skipBlanks();
        if (at >= line.size()) {
            break;
        }
        codes[found] = line[at++];
    }
    if (found > 0) {
        info.firstFlag = codes[0] != '0';
    }
    if (found > 1) {
        // A code that is present but unknown sets -1 here; only a code that is absent keeps the
        // field.
        info.camera1 = CameraOfBlockCode(codes[1]);
    }
    if (found > 2) {
        info.camera2 = CameraOfBlockCode(codes[2]);
    }
    if (found > 3) {
        info.shearAxis = codes[3] != '0';
    }
    if (found > 4) {
        info.optics = OpticsOfBlockCode(codes[4]);
    }
    if (found > 5) {
        info.device = DeviceOfBlockCode(codes[5]);
    }
    // The numbers follow the sixth code directly, so with fewer codes there is nothing left on the
    // line to read.
    if (found < 6) {
        return;
    }
    for (int& number : info.numbers) {
        skipBlanks();
        // The digit test comes before the parser, which could otherwise take a leading sign.
        // Numbers already stored stay when a later one ends the read.
        if (at >= line.size() || line[at] < '0' || line[at] > '9') {
            return;  // unsigned: no sign, no other text
        }
        const ParseResult<long> parsed = ParseLeadingInt(line.substr(at));
        if (!parsed.ok()) {
            return;
        }
        number = static_cast<int>(parsed.value);
        at += parsed.used;
    }
}

void SanitizeHardwareInfo(TolvexHardwareInfo& info)
{
    // The flag and the numbers are cleared whatever the camera is. The other fields are replaced
    // as a group, and only when camera 1 is neither 5 nor 9, so a usable setup keeps its second
    // camera, optics and device.
    info.firstFlag = false;
    info.numbers.fill(0);
    if (info.camera1 != 5 && info.camera1 != 9) {
        info.camera1 = 5;
        info.camera2 = -1;
        info.shearAxis = false;
        info.optics = 3;
        info.device = 39;
    }
}

bool PidUploadLines(const TolvexPid& pid, std::vector<std::string>& lines)
{
    return NumberUploadLines("0F 3\r", std::vector<double>(pid.begin(), pid.end()), lines);
}

bool HardwareInfoUploadLines(const TolvexHardwareInfo& info, std::vector<std::string>& lines)
{
    // Builds the header, six one-character lines and one line per number. After
    // SanitizeHardwareInfo has put in its replacement setup the characters are 0, 1, 0, 0, 4, 2,
    // followed by zeros. Codes and integers are finite by nature, so the result is true for every
    // set.
    lines = {
        "0F 4\r",
        info.firstFlag ? "1\r" : "0\r",
        FormatC("%c\r", CameraUploadCode(info.camera1)),
        FormatC("%c\r", CameraUploadCode(info.camera2)),
        info.shearAxis ? "1\r" : "0\r",
        FormatC("%c\r", OpticsUploadCode(info.optics)),
        FormatC("%c\r", DeviceUploadCode(info.device)),
    };
    for (const int number : info.numbers) {
        lines.push_back(FormatC("%d\r", number));
    }
    return true;
}

bool PiezoUploadLines(const TolvexPiezoCalibration& piezo, std::vector<std::string>& lines)
{
    std::vector<double> values;
    // The groups go out in the order d, c, b, a, whole group after whole group, unlike the file
    // with its a/b and c/d pairs. With the defaults the first value sent is 0.71 and the last is
    // 0.08.
    for (const std::array<double, 4>* group : {&piezo.d, &piezo.c, &piezo.b, &piezo.a}) {
        values.insert(values.end(), group->begin(), group->end());
    }
    return NumberUploadLines("0F 5\r", values, lines);
}

bool OpticsUploadLines(double pixPerUm, std::vector<std::string>& lines)
{
    return NumberUploadLines("0F 6\r", {pixPerUm}, lines);
}

}  // namespace tolvex

// --- The controller's files ---

namespace {

namespace fs = std::filesystem;

// The file's text (at most the first kMaxFileBytes); false when it does not open.
bool ReadMirrorFile(const fs::path& path, std::string& text)
{
    // On some platforms a directory can be opened as a stream, so it is turned away first. With
    // the error code the test does not throw for a path that is missing; the open below then
    // settles the matter.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    // The buffer starts at the size limit and is cut to the bytes that arrived, as a shorter file
    // ends the read early. An empty file gives empty text and true, so it counts as read and not
    // as missing.
    text.assign(tolvex::kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// Creates the folder on first use, then replaces the file's text. The callback hands back the
// stream's state after the write, so that RewriteFile learns of a failed output. Gives 1, or -1
// with a log line.
int WriteMirrorFile(const std::string& folder, const char* name, const std::string& text)
{
    DirUtilL dirs;
    if (!dirs.Exists(folder)) {
        dirs.MakePath(folder, nullptr);
    }
    const RewriteResult result = RewriteFile(fs::path(folder) / name, [&text](std::ostream& out) {
        out << text;
        return static_cast<bool>(out);
    });
    if (!result.ok) {
        Log("Cannot write calibration file " + result.error + "\n");
        return -1;
    }
    return 1;
}

}  // namespace

// The folder hangs on the executable's place, not on the working directory, so reads and writes
// meet in the same files wherever the program was started.
std::string CTolvexController::GetFlashMemoryFolder() const
{
    return (ExecutableDir() / tolvex::kFlashMemoryFolderName).string();
}

namespace {

// Reads one mirror file into its set: 1; when the file does not open, the set's defaults and -1.
int ReadSetFile(const std::string& folder, const char* name,
                const std::function<void(std::string_view)>& parse,
                const std::function<void()>& setDefaults)
{
    // Defaults apply only when the file does not open. A file that opens but is short or damaged
    // still gives 1, and the fields it does not supply keep what the member held before the call.
    std::string text;
    if (!ReadMirrorFile(fs::path(folder) / name, text)) {
        setDefaults();
        return -1;
    }
    parse(text);
    return 1;
}

}  // namespace

int CTolvexController::ReadHardwareInfoFile()
{
    return ReadSetFile(
        GetFlashMemoryFolder(), tolvex::kHardwareInfoFile,
        [this](std::string_view text) { tolvex::ParseHardwareInfoFile(text, m_hardwareInfo); },
        [this] { tolvex::SetHardwareInfoFileDefaults(m_hardwareInfo); });
}

int CTolvexController::ReadOpticsPixPerUmFile()
{
    return ReadSetFile(
        GetFlashMemoryFolder(), tolvex::kOpticsFile,
        [this](std::string_view text) { tolvex::ParseOpticsFile(text, m_opticsPixPerUm); },
        [this] { m_opticsPixPerUm = tolvex::DefaultOpticsPixPerUm(); });
}

int CTolvexController::ReadTemperaturePIDFile()
{
    return ReadSetFile(
        GetFlashMemoryFolder(), tolvex::kPidFile,
        [this](std::string_view text) { tolvex::ParsePidFile(text, m_pid); },
        [this] { m_pid = tolvex::DefaultPid(); });
}

int CTolvexController::ReadPiezoCalibrationFile()
{
    return ReadSetFile(
        GetFlashMemoryFolder(), tolvex::kPiezoFile,
        [this](std::string_view text) { tolvex::ParsePiezoFile(text, m_piezo); },
        [this] { m_piezo = tolvex::DefaultPiezoCalibration(); });
}

int CTolvexController::WriteHardwareInfoFile()
{
    return WriteMirrorFile(GetFlashMemoryFolder(), tolvex::kHardwareInfoFile,
                           tolvex::FormatHardwareInfoFile(m_hardwareInfo));
}

int CTolvexController::WriteOpticsPixPerUmFile()
{
    return WriteMirrorFile(GetFlashMemoryFolder(), tolvex::kOpticsFile,
                           tolvex::FormatOpticsFile(m_opticsPixPerUm));
}

int CTolvexController::WriteTemperaturePIDFile()
{
    return WriteMirrorFile(GetFlashMemoryFolder(), tolvex::kPidFile,
                           tolvex::FormatPidFile(m_pid));
}

int CTolvexController::WritePiezoCalibrationFile()
{
    return WriteMirrorFile(GetFlashMemoryFolder(), tolvex::kPiezoFile,
                           tolvex::FormatPiezoFile(m_piezo));
}

// The callers fill lines while computing valid in the same argument list. That works in either
// order of evaluation, because lines is passed by reference and is first looked at in here.
int CTolvexController::SendUploadLocked(const char* what, bool valid,
                                        const std::vector<std::string>& lines)
{
    // A block cut short would leave the board's flash half old, half new: all lines or none.
    if (!valid) {
        Log(std::string("CTolvexController: ") + what +
            " upload refused, a value cannot be sent; nothing sent\n");
        return -1;
    }
    for (const std::string& line : lines) {
        SendCommandLocked(line);
    }
    return 1;
}

// Each upload holds the exchange mutex from its file to its last value line, so no other
// line reaches the board inside the block.
int CTolvexController::UploadHardwareInfo()
{
    std::lock_guard lock(m_exchangeMutex);
    // The file is written before the block goes out, and its result does not decide the upload:
    // with a folder that cannot be written the board still gets the values.
    WriteHardwareInfoFile();
    std::vector<std::string> lines;
    return SendUploadLocked("hardware info",
                            tolvex::HardwareInfoUploadLines(m_hardwareInfo, lines), lines);
}

int CTolvexController::UploadOpticsPixPerUm()
{
    std::lock_guard lock(m_exchangeMutex);
    WriteOpticsPixPerUmFile();
    std::vector<std::string> lines;
    return SendUploadLocked("optics scale", tolvex::OpticsUploadLines(m_opticsPixPerUm, lines),
                            lines);
}

// For callers that already hold m_exchangeMutex; the public UploadTemperaturePID takes it and
// comes here.
int CTolvexController::UploadTemperaturePIDLocked()
{
    WriteTemperaturePIDFile();
    std::vector<std::string> lines;
    return SendUploadLocked("temperature PID", tolvex::PidUploadLines(m_pid, lines), lines);
}

int CTolvexController::UploadTemperaturePID()
{
    std::lock_guard lock(m_exchangeMutex);
    return UploadTemperaturePIDLocked();
}

int CTolvexController::UploadPiezoCalibration()
{
    std::lock_guard lock(m_exchangeMutex);
    WritePiezoCalibrationFile();
    std::vector<std::string> lines;
    return SendUploadLocked("piezo calibration", tolvex::PiezoUploadLines(m_piezo, lines),
                            lines);
}

int CTolvexController::ReadHardwareInfoFromBoard()
{
    // The acknowledgement and the block line that follows it are one exchange.
    std::lock_guard lock(m_exchangeMutex);
    SendCommandLocked("0I 4\r");
    std::string block;
    int length = 0;
    m_status = m_boardPort.ReceiveLine(block, 1024, length, m_logging, m_log);
    // The set changes only when a line arrived in full; after a time-out or another port error the
    // fields stay as they were.
    if (m_status == SerialStatus::Ok) {
        tolvex::ParseHardwareInfoBlock(block, m_hardwareInfo);
    }
    return 1;
}

int CTolvexController::SanitizeHardwareInfo()
{
    tolvex::SanitizeHardwareInfo(m_hardwareInfo);
    return -1;
}

int CTolvexController::CheckOpticsPixPerUm()
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // replaced too. The limits 0.01 and 100 themselves pass. The replacement is 0.496, not the
    // value used for a file that does not open.
    if (!(m_opticsPixPerUm >= 0.01 && m_opticsPixPerUm <= 100.0)) {
        m_opticsPixPerUm = 0.496;
    }
    return 1;
}

int CTolvexController::CheckTemperaturePID()
{
    // The set point alone decides for the whole set: outside 1 to 100, or NaN, all six values
    // return to the defaults, since constants beside an unusable set point are not kept.
    if (!(m_pid[0] >= 1.0 && m_pid[0] <= 100.0)) {
        m_pid = tolvex::DefaultPid();
    }
    return 1;
}

int CTolvexController::CheckPiezoCalibration()
{
    // a[0] stands for all sixteen values; when it is outside 0.01 to 10 or NaN, the four groups
    // are replaced together.
    if (!(m_piezo.a[0] >= 0.01 && m_piezo.a[0] <= 10.0)) {
        m_piezo = tolvex::DefaultPiezoCalibration();
    }
    return 1;
}

// Reads all four files as a side effect, so afterwards the member sets hold file values or
// defaults. The mask constants are separate bits, so adding works like combining them: optics and
// piezo missing give 4 + 8 = 12.
int CTolvexController::GetMissingSettingsFiles()
{
    int mask = 0;
    if (ReadHardwareInfoFile() != 1) {
        mask += tolvex::kMissingHardwareInfo;
    }
    if (ReadOpticsPixPerUmFile() != 1) {
        mask += tolvex::kMissingOptics;
    }
    if (ReadPiezoCalibrationFile() != 1) {
        mask += tolvex::kMissingPiezo;
    }
    if (ReadTemperaturePIDFile() != 1) {
        mask += tolvex::kMissingPid;
    }
    return mask;
}

}  // namespace qm
