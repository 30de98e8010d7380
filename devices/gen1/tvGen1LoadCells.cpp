// tvGen1: flash words and pages, the page map, load-cell identities, taring, the load-cell
// calibration, the stiffness record and the heater set point.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "devices/gen1/tvGen1.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

constexpr int kModule = gen1::kLoadCellModule;
constexpr int kHeater = gen1::kHeater;

// Pages of the load-cell module.
constexpr int kPageZeroReferences = 0;
constexpr int kPageLoadCellZeros = 1;
constexpr int kPageStoredPositions = 2;
// Three records share this page, so their writers go through WritePageWords; a plain page write
// would erase the neighbours.
constexpr int kPageTravelAndStiffness = 3;
constexpr int kPageCalibrations = 5;
constexpr int kPageModuleReset = 6;
// The heater's set point: page 1, bytes 0 and 1, tenths of a degree, MSB first.
constexpr int kHeaterPage = 1;

// Largest magnitude of a zero offset that is stored or taken from flash; anything beyond it counts
// as 0.
constexpr double kZeroOffsetLimit = 100000.0;

// 1-Wire commands of the ID chips.
constexpr int kReadRom = 51;
// Has to be followed by the two bytes of the start address, which ReadIdChip sends as 0 and 0.
constexpr int kReadMemory = 240;

// Word 3 fills bytes 12 to 15. The word number is not checked here, so callers must keep it within
// the page.
void PutWord(gen1::FlashPage& page, int word, const std::array<uint8_t, 4>& bytes)
{
    for (int i = 0; i < 4; ++i) {
        page[static_cast<std::size_t>(word * 4 + i)] = bytes[static_cast<std::size_t>(i)];
    }
}

// Both limits are included, and the finite test turns away the not-a-number values that erased
// flash can hold.
bool IsUsableZero(double value)
{
    return std::isfinite(value) && value >= -kZeroOffsetLimit && value <= kZeroOffsetLimit;
}

void LogReadFailure(const char* what, int result)
{
    MessageLog::Printf("tvGen1: cannot read the %s from the controller's flash (%d)\n", what,
                       result);
}

// The words of page 3 the map names: the travel count (0), the stiffness record (1, 2) and
// the plane coefficients A1, B1, A2, B2 (3 to 6).
constexpr int kTravelPageWords = 7;
// The four coefficients take words 3 to 6, so the last one is also the last word counted by
// kTravelPageWords. A record added behind them needs that count raised, or other writers of the
// page would store it as 0.
constexpr int kPlaneWord = 3;
// The words of page 5: the X and the Y load cell's serial and sensitivity.
constexpr int kCalibrationPageWords = 4;

const char* TravelPageWordName(int word)
{
    return word == 0 ? "actuator travel count"
                     : (word <= 2 ? "stiffness record" : "plane coefficients");
}

// Ignores the word number: a writer replaces both words of one cell, so the words it keeps can
// only belong to the other. The parameter is there to fit the keptName pointer of WritePageWords.
const char* CalibrationPageWordName(int)
{
    return "other load cell's calibration";
}

struct PageWord {
    int word;
    std::array<uint8_t, 4> bytes;
};

// Writes words of a page and keeps the page's other named words (0 to namedWords - 1) as
// read, so that the records sharing a page survive each other's writes; the words the map
// does not name are written as 0. A kept word that cannot be read writes nothing.
int WritePageWords(tvGen1& device, int page, int namedWords, std::initializer_list<PageWord> words,
                   const char* (*keptName)(int word))
{
    gen1::FlashPage bytes{};
    for (int word = 0; word < namedWords; ++word) {
        // Words about to be replaced are not read, so an unreadable word cannot block its own
        // rewrite. Writing the travel count, for example, reads words 1 to 6 and skips word 0.
        const bool written = std::any_of(words.begin(), words.end(),
                                         [word](const PageWord& w) { return w.word == word; });
        if (written) {
            continue;
        }
        std::array<uint8_t, 4> kept{};
        const int result = device.ReadFlashWord(page, word, kept);
        if (result != 0) {
            LogReadFailure(keptName(word), result);
            return result;
        }
        PutWord(bytes, word, kept);
    }
    for (const PageWord& w : words) {
        PutWord(bytes, w.word, w.bytes);
    }
    // The page goes out as a whole, which is why the kept words had to be collected first.
    return device.WriteFlashPage(page, bytes);
}

}  // namespace

// --- flash words and pages -------------------------------------------------------------------

int tvGen1::ReadFlashWord(int page, int word, std::array<uint8_t, 4>& bytes, int device)
{
    std::string reply;
    // Any failed query becomes 1, so the controller's own error number does not reach the caller.
    if (QueryF(reply, gen1::kQueryBuffer, "%d?F %03X\r", device,
               gen1::FlashByteAddress(page, word)) != 0) {
        return 1;
    }
    const auto parsed = gen1::ParseFlashWord(reply);
    if (!parsed) {
        return -1;
    }
    // Assigned only after a complete reply, so a failure leaves the caller's bytes as they were.
    bytes = *parsed;
    return 0;
}

// Converts only after a successful read; on failure value keeps what the caller put there. The
// float and flag readers below follow the same rule.
int tvGen1::ReadFlashValue(int page, int word, int32_t& value, int device)
{
    std::array<uint8_t, 4> bytes{};
    const int result = ReadFlashWord(page, word, bytes, device);
    if (result == 0) {
        value = gen1::FlashWordInt(bytes);
    }
    return result;
}

int tvGen1::ReadFlashFloat(int page, int word, float& value, int device)
{
    std::array<uint8_t, 4> bytes{};
    const int result = ReadFlashWord(page, word, bytes, device);
    if (result == 0) {
        value = gen1::FlashWordFloat(bytes);
    }
    return result;
}

int tvGen1::ReadFlashFlag(int page, int word, uint8_t& flag, int device)
{
    std::array<uint8_t, 4> bytes{};
    const int result = ReadFlashWord(page, word, bytes, device);
    if (result == 0) {
        flag = bytes[0];
    }
    return result;
}

int tvGen1::WriteFlashPage(int page, const gen1::FlashPage& bytes, int device)
{
    for (int word = 0; word < gen1::kFlashWordsPerPage; ++word) {
        const std::size_t at = static_cast<std::size_t>(word * 4);
        // The offset within the page is sent in hexadecimal bytes, so word 5 goes out as 14.
        const int result = Command("%dFB %02X %02X %02X %02X %02X\r", device, word * 4, bytes[at],
                                   bytes[at + 1], bytes[at + 2], bytes[at + 3]);
        if (result != 0) {
            return result;
        }
    }
    // Sent only when every word line was accepted, and it names the page by its byte address: with
    // 64-byte pages, page 3 is 0C0.
    return Command("%dFW %03X\r", device, page * gen1::kFlashPageBytes);
}

// --- the page map ----------------------------------------------------------------------------

int tvGen1::ReadZeroReferences()
{
    // Read into a local array first, so that a failure at the third word does not leave a mixture
    // of old and new references.
    std::array<int32_t, 4> values{};
    for (int word = 0; word < 4; ++word) {
        const int result = ReadFlashValue(kPageZeroReferences, word, values[static_cast<std::size_t>(word)]);
        if (result != 0) {
            LogReadFailure("zero references", result);
            return result;
        }
    }
    // With one channel the first word stands for all four actuators, whatever the other words
    // hold. The axis count must therefore be known before this is called.
    if (IsOneChannel()) {
        values.fill(values[0]);
    }
    zeroReferences = values;
    return 0;
}

// Mirrors the reader: with one channel the first reference is written into all four words.
int tvGen1::WriteZeroReferences()
{
    gen1::FlashPage page{};
    for (int word = 0; word < 4; ++word) {
        const int32_t value = IsOneChannel() ? zeroReferences[0]
                                             : zeroReferences[static_cast<std::size_t>(word)];
        PutWord(page, word, gen1::FlashIntWord(value));
    }
    return WriteFlashPage(kPageZeroReferences, page);
}

// An unreadable word changes nothing and returns the failure, whereas a word that was read but is
// out of range becomes 0 with a log line and still counts as success.
int tvGen1::ReadLoadCellZeros()
{
    std::array<float, 2> values{};
    for (int word = 0; word < 2; ++word) {
        const int result = ReadFlashFloat(kPageLoadCellZeros, word, values[static_cast<std::size_t>(word)]);
        if (result != 0) {
            LogReadFailure("load-cell zero offsets", result);
            return result;
        }
    }
    for (int cell = 0; cell < 2; ++cell) {
        double value = values[static_cast<std::size_t>(cell)];
        if (!IsUsableZero(value)) {
            MessageLog::GetInstance()->Write(cell == 0 ? "X LoadCellZero error\n"
                                                       : "Y LoadCellZero error\n");
            value = 0.0;
        }
        axes[static_cast<std::size_t>(cell)].zeroOffset = value;
    }
    return 0;
}

// Writes both cells at once because they share the page. An unusable offset is stored as 0, but
// the axis records are not touched here. The range test comes before the narrowing, so the cast
// cannot overflow.
int tvGen1::WriteLoadCellZeros(double x, double y)
{
    gen1::FlashPage page{};
    PutWord(page, 0, gen1::FlashFloatWord(IsUsableZero(x) ? static_cast<float>(x) : 0.0f));
    PutWord(page, 1, gen1::FlashFloatWord(IsUsableZero(y) ? static_cast<float>(y) : 0.0f));
    return WriteFlashPage(kPageLoadCellZeros, page);
}

// The validity flag is the first byte of word 0 and the counts follow in words 1 to 4, the layout
// that ReadStoredPositions expects.
int tvGen1::StorePositions(bool valid, int a, int b, int c, int d)
{
    gen1::FlashPage page{};
    page[0] = valid ? 1 : 0;
    PutWord(page, 1, gen1::FlashIntWord(a));
    PutWord(page, 2, gen1::FlashIntWord(b));
    PutWord(page, 3, gen1::FlashIntWord(c));
    PutWord(page, 4, gen1::FlashIntWord(d));
    return WriteFlashPage(kPageStoredPositions, page);
}

// A result of 0 with valid false means that the flash was read and held no record, so callers must
// look at both.
int tvGen1::ReadStoredPositions(bool& valid, std::array<int32_t, 4>& counts)
{
    valid = false;
    counts.fill(0);
    uint8_t flag = 0;
    int result = ReadFlashFlag(kPageStoredPositions, 0, flag);
    std::array<int32_t, 4> read{};
    // Only a flag of exactly 1 lets the counts be read; any other byte skips the loop. The first
    // failing word ends it.
    for (int word = 1; result == 0 && flag == 1 && word <= 4; ++word) {
        result = ReadFlashValue(kPageStoredPositions, word, read[static_cast<std::size_t>(word - 1)]);
    }
    if (result != 0) {
        LogReadFailure("stored positions", result);
    } else if (flag == 1) {
        valid = true;
        // Copied only when all four words arrived, so counts never holds part of a record.
        counts = read;
    }
    // A record is used once: a power loss after this point must not restore it again.
    StorePositions(false, 0, 0, 0, 0);
    // This is the outcome of reading; the page is invalidated after a failed read too, and the
    // result of that write is not reported.
    return result;
}

int tvGen1::ReadTravelCount()
{
    int32_t value = 0;
    const int result = ReadFlashValue(kPageTravelAndStiffness, 0, value);
    if (result != 0) {
        LogReadFailure("actuator travel count", result);
        return result;
    }
    travelEnd = value;
    return 0;
}

// Replaces word 0 and keeps the stiffness record and the plane coefficients. If one of those
// cannot be read, the count is not stored.
int tvGen1::WriteTravelCount(int32_t count)
{
    return WritePageWords(*this, kPageTravelAndStiffness, kTravelPageWords,
                          {{0, gen1::FlashIntWord(count)}}, TravelPageWordName);
}

int tvGen1::ReadStiffnessRecord()
{
    int32_t serial = 0;
    float stiffness = 0.0f;
    int result = ReadFlashValue(kPageTravelAndStiffness, 1, serial);
    if (result == 0) {
        result = ReadFlashFloat(kPageTravelAndStiffness, 2, stiffness);
    }
    if (result != 0) {
        LogReadFailure("stiffness record", result);
        return result;
    }
    // Both members change together, after both reads, so a serial is not paired with the stiffness
    // of another cell.
    stiffnessSerial = serial;
    systemStiffness = stiffness;
    return 0;
}

// Serial and stiffness go out in one page write, because the value is applied only to the cell
// whose serial matches.
int tvGen1::WriteStiffnessRecord(int32_t serial, float stiffness)
{
    return WritePageWords(*this, kPageTravelAndStiffness, kTravelPageWords,
                          {{1, gen1::FlashIntWord(serial)}, {2, gen1::FlashFloatWord(stiffness)}},
                          TravelPageWordName);
}

int tvGen1::ReadPlaneCoefficients()
{
    std::array<float, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const int result = ReadFlashFloat(kPageTravelAndStiffness, kPlaneWord + i,
                                          values[static_cast<std::size_t>(i)]);
        if (result != 0) {
            LogReadFailure("plane coefficients", result);
            return result;
        }
    }
    // Erased or foreign words would put a not-a-number into every compensated force.
    for (const float value : values) {
        if (!std::isfinite(value)) {
            MessageLog::GetInstance()->Write(
                "tvGen1: the plane coefficients in the controller's flash are not numbers; "
                "the ones in use are kept\n");
            return -1;
        }
    }
    // Reached only when all four words were read and are finite; until then the planes in use stay
    // as they are.
    planeA1 = values[0];
    planeB1 = values[1];
    planeA2 = values[2];
    planeB2 = values[3];
    return 0;
}

int tvGen1::WritePlaneCoefficients()
{
    return WritePageWords(*this, kPageTravelAndStiffness, kTravelPageWords,
                          {{kPlaneWord, gen1::FlashFloatWord(planeA1)},
                           {kPlaneWord + 1, gen1::FlashFloatWord(planeB1)},
                           {kPlaneWord + 2, gen1::FlashFloatWord(planeA2)},
                           {kPlaneWord + 3, gen1::FlashFloatWord(planeB2)}},
                          TravelPageWordName);
}

// Collects the four words in a local struct and stops at the first failure, so the caller's struct
// is replaced as a whole or not at all.
int tvGen1::ReadLoadCellCalibrations(LoadCellCalibrations& calibrations)
{
    LoadCellCalibrations read;
    int result = ReadFlashValue(kPageCalibrations, 0, read.serialX);
    if (result == 0) {
        result = ReadFlashFloat(kPageCalibrations, 1, read.sensitivityX);
    }
    if (result == 0) {
        result = ReadFlashValue(kPageCalibrations, 2, read.serialY);
    }
    if (result == 0) {
        result = ReadFlashFloat(kPageCalibrations, 3, read.sensitivityY);
    }
    if (result != 0) {
        LogReadFailure("load-cell calibrations", result);
        return result;
    }
    calibrations = read;
    return 0;
}

int tvGen1::WriteXLoadCellCalibration(int32_t serial, float sensitivity)
{
    return WritePageWords(*this, kPageCalibrations, kCalibrationPageWords,
                          {{0, gen1::FlashIntWord(serial)}, {1, gen1::FlashFloatWord(sensitivity)}},
                          CalibrationPageWordName);
}

// Replaces words 2 and 3 and reads back the X cell's words 0 and 1 to keep them, the reverse of
// the X writer.
int tvGen1::WriteYLoadCellCalibration(int32_t serial, float sensitivity)
{
    return WritePageWords(*this, kPageCalibrations, kCalibrationPageWords,
                          {{2, gen1::FlashIntWord(serial)}, {3, gen1::FlashFloatWord(sensitivity)}},
                          CalibrationPageWordName);
}

int tvGen1::ReadModuleResetFlag(int32_t& flag)
{
    const int result = ReadFlashValue(kPageModuleReset, 0, flag);
    if (result != 0) {
        LogReadFailure("module reset flag", result);
    }
    return result;
}

// Only 0 and 1 are stored as given; a flag of 7, for example, is written as 0.
int tvGen1::WriteModuleResetFlag(int32_t flag)
{
    gen1::FlashPage page{};
    PutWord(page, 0, gen1::FlashIntWord(flag == 0 || flag == 1 ? flag : 0));
    return WriteFlashPage(kPageModuleReset, page);
}

// --- ID chips --------------------------------------------------------------------------------

int tvGen1::OneWireReset(int cell)
{
    std::string reply;
    // A failed query and a reply without a number both give 0, which ReadIdChipRom takes as no
    // chip present.
    if (QueryF(reply, gen1::kQueryBuffer, "1M %d P\r", cell) != 0) {
        return 0;
    }
    const std::optional<long> presence = gen1::ParseNumber(reply);
    return presence ? static_cast<int>(*presence) : 0;
}

int tvGen1::OneWireWriteByte(int cell, int byte)
{
    return Command("1M %d U %d\r", cell, byte);
}

// Accepts only numbers from 0 to 255, so the narrowing below loses nothing. On failure byte is
// left alone, and the result is the query's own or -1 for an unusable reply.
int tvGen1::OneWireReadByte(int cell, uint8_t& byte)
{
    std::string reply;
    const int result = QueryF(reply, gen1::kQueryBuffer, "1M %d B\r", cell);
    if (result != 0) {
        return result;
    }
    const std::optional<long> value = gen1::ParseNumber(reply);
    if (!value || *value < 0 || *value > 255) {
        return -1;
    }
    byte = static_cast<uint8_t>(*value);
    return 0;
}

// Follows the 1-Wire order of reset, Read ROM command and eight ROM bytes. Read ROM requires a
// single chip on the line, since several would answer at once.
int tvGen1::ReadIdChipRom(int cell, std::array<uint8_t, 8>& rom)
{
    if (OneWireReset(cell) == 0) {
        return -1;
    }
    if (OneWireWriteByte(cell, kReadRom) != 0) {
        return -1;
    }
    for (uint8_t& byte : rom) {
        if (OneWireReadByte(cell, byte) != 0) {
            return -1;
        }
    }
    // The last ROM byte is the checksum of the seven before it.
    return gen1::Crc8(rom.data(), 7) == rom[7] ? 0 : -1;
}

// Must directly follow a successful ReadIdChipRom: the memory command is valid only after the
// reset and ROM command, and neither is repeated here. The return value is 0 even when bytes
// failed, so the caller has to check the block itself.
int tvGen1::ReadIdChip(int cell, std::array<uint8_t, gen1::kIdChipBlockLength>& block)
{
    OneWireWriteByte(cell, kReadMemory);
    OneWireWriteByte(cell, 0);
    OneWireWriteByte(cell, 0);
    for (uint8_t& byte : block) {
        if (OneWireReadByte(cell, byte) != 0) {
            // A failed byte is set to 0 and reading goes on; IsIdChipBlockValid then decides about
            // the whole block.
            byte = 0;
        }
    }
    return 0;
}

// The three outputs are written only when the result is 1. For -1 and -2 they keep the caller's
// values.
int tvGen1::ReadLoadCellId(int cell, double& sensitivity, double& fullScale, int32_t& serial)
{
    const AxisRecord& axis = axes[cell == 0 ? 0 : 1];
    // Older firmware is not asked for chips. The made-up serials 1 and 2 still keep the X and Y
    // cells apart when records are compared by serial.
    if (firmwareRev < gen1::kFirmwareIdChips) {
        sensitivity = axis.calibration;
        fullScale = axis.fullScale;
        serial = cell == 0 ? 1 : 2;
        return 1;
    }
    std::array<uint8_t, 8> rom{};
    if (ReadIdChipRom(cell, rom) != 0) {
        return -1;
    }
    std::array<uint8_t, gen1::kIdChipBlockLength> block{};
    ReadIdChip(cell, block);
    if (!gen1::IsIdChipBlockValid(block)) {
        return -2;
    }
    const gen1::IdChipData data = gen1::ParseIdChipBlock(block);
    serial = data.serial;
    sensitivity = data.sensitivity;
    fullScale = data.fullScale;
    return 1;
}

// The serial is taken in every case, while sensitivity and full scale are judged separately, so
// one can be replaced and the other kept.
void tvGen1::ApplyLoadCellIdentity(int cell, double sensitivity, double fullScale, int32_t serial)
{
    AxisRecord& axis = axes[cell == 0 ? 0 : 1];
    axis.serialNumber = serial;
    // The product is tested because a good sensitivity is of no use with a missing excitation: 2.0
    // times 0 gives 0 and is refused. A not-a-number fails the > 0.0 comparison, and infinity
    // fails the finite test.
    const double bridge = sensitivity * axis.excitation;
    if (bridge > 0.0 && std::isfinite(bridge)) {
        axis.calibration = sensitivity;
    } else {
        // CheckLoadCellCalibration asks the user when this is set; nothing here clears it when the
        // values are good.
        axis.calibrationChanged = 1;
        MessageLog::Printf("tvGen1: load cell %d reports an unusable sensitivity; the hardware "
                           "file's value is kept\n",
                           serial);
    }
    if (fullScale > 0.0 && std::isfinite(fullScale)) {
        axis.fullScale = fullScale;
    } else {
        axis.calibrationChanged = 1;
        MessageLog::Printf("tvGen1: load cell %d reports an unusable full scale; the hardware "
                           "file's value is kept\n",
                           serial);
    }
}

int tvGen1::ConfigureLoadCellModule(int which)
{
    return which == 0 ? Command("%dG %d %d\r", kModule, 32, 24)
                      : Command("%dG %d %d\r", kModule, 17, 26);
}

// --- calibration values ----------------------------------------------------------------------

int tvGen1::SetLoadCellCalibration(int axis, double value)
{
    // The value takes effect in memory first and stays there even if the flash write fails, which
    // only the result tells. It is stored under the record's present serial, so the cell's
    // identity must have been applied before.
    AxisRecord& record = axes[axis == 0 ? 0 : 1];
    record.calibration = value;
    const float stored = static_cast<float>(value);
    return axis == 0 ? WriteXLoadCellCalibration(record.serialNumber, stored)
                     : WriteYLoadCellCalibration(record.serialNumber, stored);
}

// Asks once for both cells if either is marked. The marks are not cleared here, so another call
// asks again while they stay set.
void tvGen1::CheckLoadCellCalibration()
{
    if (axes[0].calibrationChanged == 0 && axes[1].calibrationChanged == 0) {
        return;
    }
    PromptRequest request;
    request.text = "Perform Load Cell Calibration?\n\nLoad cells must be calibrated\nin order to "
                   "function properly";
    request.caption = "Invalid Load Cell Calibration";
    request.icon = PromptIcon::Question;
    request.buttons = PromptButtons::YesNo;
    request.defaultAnswer = IDYES;
    if (Prompts().ShowMessage(request).code == IDYES) {
        SetControlText("", 60);
    }
}

// Averages 100 samples and takes the result as the new zero, so the cells must carry no load. A
// failed reading changes nothing.
int tvGen1::ZeroLoadCells()
{
    double x = 0.0;
    double y = 0.0;
    const int result = ReadForces(&x, &y, 100);
    if (result != 0) {
        return result;
    }
    // Added and not assigned, because the reading is what remains with the present offset applied:
    // offset 200 and a reading of 5 give 205.
    axes[0].zeroOffset += x;
    axes[1].zeroOffset += y;
    // If this write fails, the new offsets are already in use in memory although the result is not
    // 0.
    return WriteLoadCellZeros(axes[0].zeroOffset, axes[1].zeroOffset);
}

// Only product types 1 and 6 need a stiffness record; the others count as calibrated. The record
// must carry the serial of the X cell now fitted, so exchanging that cell asks for a new
// calibration.
bool tvGen1::IsStiffnessCalibrated()
{
    const int32_t product = HardwareIdentity::productType;
    if (product != 1 && product != 6) {
        return true;
    }
    return stiffnessSerial == axes[0].serialNumber && systemStiffness != 0.0f;
}

// Returns the frame's own deflection in um: 0.05 um per mN at 200 mN gives 10.
// CalibrateSystemStiffness records the X cell's serial, so a Y cell with another serial gets no
// correction.
double tvGen1::GetStiffnessCorrection(int axis, double force)
{
    if (stiffnessSerial != axes[axis == 0 ? 0 : 1].serialNumber) {
        return 0.0;
    }
    return systemStiffness * force;
}

// --- heater ----------------------------------------------------------------------------------

int tvGen1::SyncTemperatureSetPoint()
{
    // Firmware below this revision is not asked for the heater page, and the call counts as a
    // success.
    if (firmwareRev < gen1::kFirmwareTemperature) {
        return 0;
    }
    std::array<uint8_t, 4> bytes{};
    const int read = ReadFlashWord(kHeaterPage, 0, bytes, kHeater);
    if (read != 0) {
        LogReadFailure("heater set point", read);
        return 1;
    }
    // The controller holds tenths in 16 bits, so 0 to 6553.5 degrees can be stored. A set point of
    // 37.04 becomes 370 tenths, bytes 01 and 72 in hexadecimal.
    const std::optional<int32_t> tenths = gen1::RoundToInt32(temperatureSetPoint * 10.0);
    if (!tenths || *tenths < 0 || *tenths > 0xFFFF) {
        MessageLog::Printf("tvGen1: heater set point %g degC cannot be stored\n",
                           temperatureSetPoint);
        return -1;
    }
    // The set point is rounded to what the heater can hold, 37.0 for 37.04, even when nothing has
    // to be written.
    temperatureSetPoint = *tenths / 10.0;
    const uint8_t high = static_cast<uint8_t>(*tenths >> 8);
    const uint8_t low = static_cast<uint8_t>(*tenths & 0xFF);
    // An unchanged set point ends here, without a flash write and without the command that follows
    // it.
    if (bytes[0] == high && bytes[1] == low) {
        return 0;
    }
    gen1::FlashPage page{};
    // Bytes 2 and 3 are kept as read, while the rest of the page is written as 0.
    PutWord(page, 0, {high, low, bytes[2], bytes[3]});
    const int written = WriteFlashPage(kHeaterPage, page, kHeater);
    if (written != 0) {
        return written;
    }
    // Sent only after the page write succeeded; its result becomes the result of the call.
    return SendCommand("2i\r");
}

}  // namespace qm
