// Connection, identity and configuration of tvGen2: detection, connect with the firmware
// gate, the channel and motor blocks, the post-connect set-up, close, the emergency-stop check
// and the DEVICES entry.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>

#include "devices/gen2/Gen2Protocol.h"
#include "devices/MakerSupport.h"
#include "devices/gen2/tvGen2.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/ProfileStore.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// One entry is 8 bytes of fields followed by 16 bytes of name. This must agree with the offsets in
// ParseChannelBlock, and it also sets the size limit in ReadChannelBlock.
constexpr int kChannelEntryBytes = 24;
// ReadChannelBlock accepts blocks with more entries than this; the parser keeps only the first
// six.
constexpr int kMaxBlockChannels = 6;
constexpr int32_t kUnhomedCount = 365000;
// Held in a register of motor 0 once ConvertStoredPositions has finished, so that positions are
// not scaled a second time.
constexpr int32_t kConvertedMarker = 0x7FFFFFFF;
// Revisions are in thousandths, so 4560 is shown as 4.56. The lower limit is accepted and the
// upper one is not: 4999 passes and 5000 is refused.
constexpr int kMinFirmware = 4560;
constexpr int kMaxFirmware = 5000;

void ShowError(const std::string& text)
{
    ShowMessage(text, "Error", PromptIcon::Error);
}

bool IsMotorIndex(int motor)
{
    // Needed because the number of a paired motor comes from a byte sent by the device and can be
    // anything from 0 to 255.
    return motor >= 0 && motor < 6;
}

}  // namespace

std::vector<ChannelRecord> ParseChannelBlock(std::span<const uint8_t> block)
{
    std::vector<ChannelRecord> list;
    if (block.empty()) {
        return list;
    }
    int n = block[0];
    // The count byte is a claim, so it is limited by the bytes that are there. A 49-byte block has
    // room for (49 - 1) / 24 = 2 entries, and if it claims 3, two are read.
    const int fits = static_cast<int>((block.size() - 1) / kChannelEntryBytes);
    const int capped = std::min(n, std::min(fits, kMaxBlockChannels));
    if (capped != n) {
        MessageLog::Printf("Channel block claims %d channels; %d read\n", n, capped);
        n = capped;
    }
    for (int k = 0; k < n; ++k) {
        // Entries follow the count byte without gaps: entry 0 starts at byte 1, entry 2 at byte
        // 49. The limit on n keeps every subspan inside the block.
        const std::span<const uint8_t> entry =
            block.subspan(1 + static_cast<std::size_t>(k) * kChannelEntryBytes, kChannelEntryBytes);
        ChannelRecord channel;
        channel.kind = gen2::ReadI8(entry, 0);
        channel.motorChannel = entry[1];
        channel.displayFlags = entry[2];
        channel.sensorIndex = entry[3];
        channel.flags = gen2::ReadU16(entry, 4);
        channel.unitFlags = gen2::ReadU16(entry, 6);
        // At most 16 name characters: a name that fills its field has no NUL.
        for (std::size_t c = 8; c < 24 && entry[c] != 0; ++c) {
            channel.name += static_cast<char>(entry[c]);
        }
        // The index is the entry's place in the block, not a value the device sends.
        channel.index = static_cast<uint8_t>(k);
        list.push_back(channel);
    }
    return list;
}

MotorBlock ParseMotorBlock(std::span<const uint8_t, kMotorBlockBytes> block)
{
    MotorBlock motor;
    motor.flagA = block[0] != 0;
    motor.stepSize = gen2::ReadF32(block, 1);
    motor.paired = block[5];
    motor.pairedMotor = block[6];
    motor.homeable = block[7];
    motor.valueB = gen2::ReadI8(block, 8);
    motor.primary = block[9];
    motor.flagC = block[10] != 0;
    motor.valueD = gen2::ReadI8(block, 11);
    motor.valueE = block[12];
    // Each table has 11 rows of two 32-bit values, 88 bytes in all. The first fills bytes 13 to
    // 100 and the second 101 to 188, so the block must hold at least 189 bytes.
    for (std::size_t i = 0; i < 11; ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            motor.table1[i][j] = gen2::ReadI32(block, 13 + 8 * i + 4 * j);
            motor.table2[i][j] = gen2::ReadI32(block, 101 + 8 * i + 4 * j);
        }
    }
    return motor;
}

std::string tvGen2::SupportAddress()
{
    return MakerSupportAddress();
}

bool tvGen2::Detect(const std::vector<SerialPortInfo>& ports)
{
    // Without the AutoDetectCOM option the port name from the configuration stays in force and the
    // list of ports is not searched.
    if (!m_autoDetectCOM) {
        return false;
    }
    const int found = FindUsbPort(ports);
    if (found < 0) {
        return false;
    }
    const std::string& port = ports[static_cast<std::size_t>(found)].portName;
    MessageLog::Printf("Tessivane Controller\n\tDetected on %s\n", port.c_str());
    m_portName = port;
    return true;
}

int tvGen2::QueryRev()
{
    // Success is 1 here, not 0, and Connect tests for exactly that. On failure the list keeps the
    // strings read so far.
    versionStrings.clear();
    for (int n = 0; n < 4; ++n) {
        std::string text;
        if (QueryRevString(n, text) != 0) {
            return -1;
        }
        versionStrings.push_back(text);
    }
    // Runs only when all four strings have arrived. It has to come before FirmwareRefusal, which
    // judges firmwareRev.
    ParseFirmwareRev();
    return 1;
}

std::string tvGen2::FirmwareRefusal() const
{
    // An empty result means that the firmware is accepted; any other text is the message to show
    // the user.
    if (firmwareRev < kMinFirmware) {
        return FormatC("This software requires firmware Rev %.2f or higher\nPlease update "
                       "firmware:\n...\\Software\\Utilities\\Flashwright\\Flashwright.exe\n\n"
                       "For additional support contact ",
                       kMinFirmware / 1000.0) +
               SupportAddress() + ".";
    }
    if (firmwareRev >= kMaxFirmware) {
        return "The firmware on this device requires newer software\nPlease update software.\n\n"
               "For additional support contact " +
               SupportAddress() + ".";
    }
    return {};
}

int tvGen2::OpenLink()
{
    // A log file that cannot be opened does not prevent the connection; only the start clock is
    // left unset.
    if (m_logging && OpenLogFile() == 1) {
        m_port.SetStartClock(NowMs());
    }
    const int status = m_port.Open(
        m_portName, {.highDefaultBaud = true, .longTimeouts = true, .keepCommState = true});
    // A new connection starts with the port's own status: the one place the word is reset.
    errorWord = status;
    return status;
}

int tvGen2::Connect()
{
    // Returns 0 if already connected, 1 after a new connection and -1 on failure. Open treats only
    // -1 as an error.
    if (connected) {
        return 0;
    }
    if (OpenLink() != 0) {
        ShowError(
            "Tessivane Device Not Detected\nPlease ensure that the device is powered on\n"
            "and all cables are properly connected\n");
        return -1;
    }
    // Set before the first query, so the refusal path below has to undo two things: the open port
    // and this flag.
    connected = 1;

    // The order matters: QueryRev fills in the revision that FirmwareRefusal checks, and the
    // second call is made only when the first succeeded.
    const std::string refusal = QueryRev() != 1
                                    ? "Device Communication Error\nCheck USB cables and ports\n"
                                    : FirmwareRefusal();
    if (!refusal.empty()) {
        ShowError(refusal);
        m_port.CloseSerialPort();
        connected = 0;
        return -1;
    }

    // These three must be known before InitializeController and CheckEmergencyStop, which choose
    // their steps by them.
    HardwareIdentity::productType = ReadParameter(gen2::Param::ProductType);
    HardwareIdentity::model = static_cast<uint8_t>(ReadParameter(gen2::Param::Model));
    HardwareIdentity::variant = static_cast<uint8_t>(ReadParameter(gen2::Param::Variant));
    // The results of the block reads are not checked, so the connection stands even when a block
    // is unavailable.
    ReadChannelBlock();
    ReadMotorBlocks();
    ReadAxisStates();
    return 1;
}

int tvGen2::ReadChannelBlock()
{
    // The list counts as undefined while the query runs. If the read fails, the earlier state is
    // put back and the old channels stay in use.
    const bool hadList = channelsDefined != 0;
    channelsDefined = 0;
    // A failed read arrives as 0 and so takes the no-block path. The largest size accepted is 1 +
    // 24 * 255 = 6121 bytes, which bounds the allocation below.
    const int32_t size = ReadParameter(gen2::Param::ChannelBlockSize);
    // A count byte describes at most 255 entries; a size beyond that, or none, is no block.
    if (size <= 0 || size > 1 + kChannelEntryBytes * 255) {
        channelsDefined = hadList ? 1 : 0;
        return -1;
    }
    std::vector<uint8_t> block(static_cast<std::size_t>(size));
    const int result = QueryBinary(gen2::CommandFrame('x'), block, block.size());
    if (result != 0) {
        channelsDefined = hadList ? 1 : 0;
        return result;
    }
    channels = ParseChannelBlock(block);
    // A block that was read but lists no channels does replace the old list, unlike a failed read.
    channelsDefined = channels.empty() ? 0 : 1;
    return 0;
}

int tvGen2::ReadMotorBlocks()
{
    motorBlocksDefined = 0;
    motorBlocks.clear();
    int status = 0;
    for (int n = 0; n < 6; ++n) {
        std::array<uint8_t, kMotorBlockBytes> block{};
        const int result = QueryBinary(gen2::CommandFrameF('y', "(%d)", n), block, block.size());
        if (result == 0) {
            motorBlocks.push_back(ParseMotorBlock(block));
        } else if (status == 0) {
            // Only the first failure is kept for the return value; the loop still asks for the
            // remaining motors.
            status = result;
        }
    }
    motorBlocksDefined = motorBlocks.empty() ? 0 : 1;
    return status;
}

void tvGen2::ReadAxisStates()
{
    for (int i = 0; i < 6; ++i) {
        // Relies on the six state parameters having consecutive ids. A failed read stores 0.
        axisStates[static_cast<std::size_t>(i)] = ReadParameter(gen2::Param::AxisState0 + i);
    }
}

int tvGen2::ConvertStoredPositions()
{
    int32_t marker = 0;
    // Without a readable marker it is unknown whether the conversion was done, so nothing is
    // written.
    if (ReadMotorRegister(0, gen2::MotorRegister::ConversionMarker, &marker) != 0) {
        return -1;
    }
    if (marker == kConvertedMarker) {
        return 0;
    }
    bool complete = true;
    for (int m = 0; m < 4; ++m) {
        // Preset to 0 so that a failed read takes the same branch as a motor that reports no
        // microsteps. The test also protects the division below.
        int32_t microsteps = 0;
        ReadMicrosteps(m, &microsteps);
        if (microsteps <= 0) {
            // Tried again at the next connect: the marker is not written.
            MessageLog::Printf("Motor %d reports no microsteps; stored positions not converted\n",
                               m);
            complete = false;
            continue;
        }
        // Rescales old positions to 256 counts per step. With 16 microsteps the factor is 16, so a
        // stored 1000 becomes 16000.
        const int64_t factor = 256 / microsteps;
        for (int k = 0; k < 3; ++k) {
            int32_t legacy = 0;
            ReadLegacyRegister(m, k, &legacy);
            // The product is formed in 64 bits and then cut to its low 32, which avoids signed
            // overflow. Negative positions survive: 16 * -1000 is written as -16000.
            const uint32_t value = static_cast<uint32_t>(factor * legacy);
            WriteMotorRegister(m, k, static_cast<int32_t>(value));
        }
        // The valid flag is copied after the three positions. It starts at 0, so a failed read
        // marks the position as not valid.
        int32_t valid = 0;
        ReadLegacyRegister(m, 3, &valid);
        WriteMotorRegister(m, gen2::MotorRegister::StoredValid, valid);
    }
    // The marker is written last and only if no motor was skipped. Otherwise the next run reads
    // the legacy registers again for all four motors.
    if (complete) {
        WriteMotorRegister(0, gen2::MotorRegister::ConversionMarker, kConvertedMarker);
    }
    return 0;
}

int tvGen2::InitializeController()
{
    // Returns 0 if the set-up was already done, 1 after doing it and -1 if the load cells fail.
    if (initialised) {
        return 0;
    }
    MessageLog* log = MessageLog::GetInstance();
    for (const std::string& text : versionStrings) {
        log->Write(text + "\n");
    }
    log->Write("Software Version 12.53");
    log->Write("\n");
    log->Write(GetModelName(HardwareIdentity::productType, HardwareIdentity::model,
                            HardwareIdentity::variant) +
               "\n\n");

    // Has to come before the register work below, because it rewrites registers of motors 0 to 3.
    ConvertStoredPositions();
    sampleRateCode = ReadParameter(gen2::Param::SampleRate);
    temperatureChannels = ReadParameter2(gen2::Param::TemperatureWords, 0);

    auto centre = [this](int motor) {
        if (!IsMotorIndex(motor)) {
            MessageLog::Printf("Motor %d is outside the six motor channels; skipped\n", motor);
            return;
        }
        // Reference and counter get the same count, so the motor stands at distance zero from its
        // reference. The same count is also stored and marked valid, so that RestoreStoredPosition
        // can bring it back.
        WriteMotorRegister(motor, gen2::MotorRegister::Reference, kUnhomedCount);
        SetPositionCounter(static_cast<unsigned>(motor), kUnhomedCount);
        WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 1);
        WriteMotorRegister(motor, gen2::MotorRegister::StoredPosition, kUnhomedCount);
    };
    for (std::size_t m = 0; m < motorBlocks.size(); ++m) {
        if (motorBlocks[m].homeable) {
            continue;
        }
        // Without a home reference a motor counts from the middle of its range.
        centre(static_cast<int>(m));
        // A paired motor is centred along with its partner. Its number comes from the device,
        // which is why centre checks the range.
        if (motorBlocks[m].paired) {
            centre(motorBlocks[m].pairedMotor);
        }
    }
    // Read after the centring so that the references just written are included. An entry whose
    // read fails keeps its earlier value.
    for (int m = 0; m < 6; ++m) {
        ReadMotorRegister(m, gen2::MotorRegister::Reference,
                          &referencePositions[static_cast<std::size_t>(m)]);
    }
    ReadLoadCellZeros();

    if (HardwareIdentity::productType == 1 && HardwareIdentity::model == 0) {
        double step = 0.0;
        ReadMotorRegister(0, gen2::MotorRegister::TravelEnd, &travelEnd);
        if (ReadStepSize(GetMotorChannel(4), &step) == 0) {
            // Counts are 256 to a step, so a difference of 25600 at a step size of 2 gives 25600 *
            // 2 / 256 = 200, from which travelGap is taken.
            minimumSize =
                (static_cast<double>(travelEnd) - referencePositions[0]) * step / 256.0 - travelGap;
        }
    }

    positionsChanged = 1;
    // Returning here leaves initialised unset, so the next call goes through the whole set-up
    // again.
    if (InitLoadCells() < 0) {
        return -1;
    }
    SetMotionParameters(false);
    SyncTemperatureSetPoint();

    if (IsTallomerFamily()) {
        // A stiffness curve takes precedence; the single stored value is read only when there is
        // no curve.
        curvePresent = ReadStiffnessCurve() ? 1 : 0;
        if (curvePresent) {
            MessageLog::Printf(
                "System Stiffness Compensation\n   Calibration parameters found (%.0f)\n",
                GetCurveValueAtFullScale());
        } else {
            int32_t serial = 0;
            float value = 0.0f;
            if (ReadStoredStiffness(&serial, &value) == 0) {
                stiffnessSerial = serial;
                systemStiffness = value;
                if (serial == axes[0].serialNumber) {
                    // The factor of 1000 turns a stored 0.0125 into the printed 12.500 um/N.
                    MessageLog::Printf("System Stiffness Compensation\n\tum/N = %.3f\n",
                                       static_cast<double>(value) * 1000.0);
                }
            }
        }
    }
    // Passing false includes a latched stop in the check. The user is told, but the result does
    // not stop the initialisation.
    CheckEmergencyStop(false);
    initialised = 1;
    return 1;
}

int tvGen2::Open()
{
    // An existing connection returns 0 and goes on to InitializeController, which in turn does
    // nothing if it has already run.
    if (Connect() == -1) {
        return -1;
    }
    return InitializeController();
}

int tvGen2::ReadOpticsZoomFactor()
{
    // Starting from NaN sends a failed read down the same path as an erased cell, so the factor
    // becomes 1.
    float factor = std::numeric_limits<float>::quiet_NaN();
    const int result = ReadEepromFloat(gen2::Eeprom::OpticsZoomFactor, &factor);
    // An erased EEPROM reads NaN; anything not finite is out of range too.
    if (!std::isfinite(factor) || factor < 0.0001f || factor > 10000.0f) {
        factor = 1.0f;
    }
    opticsZoomFactor = factor;
    // Returns the status of the read, not of the range check: after a failure the factor is still
    // usable and the result is non-zero.
    return result;
}

int tvGen2::RestoreStoredPosition(int motor)
{
    if (!IsMotorIndex(motor)) {
        MessageLog::Printf("Motor %d is outside the six motor channels; skipped\n", motor);
        return -1;
    }
    // Both start at 0, so a failed read of the flag means that no position is restored.
    int32_t valid = 0;
    int32_t stored = 0;
    ReadMotorRegister(motor, gen2::MotorRegister::StoredValid, &valid);
    ReadMotorRegister(motor, gen2::MotorRegister::StoredPosition, &stored);
    // The stored position is used up: flag and value are cleared whether or not they were valid. A
    // second call leaves the counter alone until a position is stored again.
    WriteMotorRegister(motor, gen2::MotorRegister::StoredValid, 0);
    WriteMotorRegister(motor, gen2::MotorRegister::StoredPosition, 0);
    if (valid != 0) {
        return SetPositionCounter(static_cast<unsigned>(motor), stored);
    }
    return 0;
}

int tvGen2::RestoreStoredPositions()
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const int motor = static_cast<int>(c);
        RestoreStoredPosition(motor);
        // A paired motor has its own stored position. RestoreStoredPosition rejects a number
        // outside the six motors.
        if (c < motorBlocks.size() && motorBlocks[c].paired) {
            RestoreStoredPosition(motorBlocks[c].pairedMotor);
        }
    }
    return 0;
}

int tvGen2::Initialize()
{
    // The reset comes first so that the steps below act on a controller that has already been
    // reset.
    ResetController();
    ReadOpticsZoomFactor();
    SetExternalSyncPulse();
    RestoreStoredPositions();
    for (int motor = 0; motor < 6; ++motor) {
        SetWindow(motor, 0, 0, 0, 0);
        SetWindow(motor, 1, 0, 0, 0);
    }
    // Must follow RestoreStoredPositions, which has cleared the stored registers of the motors it
    // visited.
    SavePositions(0);
    return 1;
}

void tvGen2::Close()
{
    // Makes a second call harmless: the port is closed and the final commands are sent once per
    // connection.
    if (!connected) {
        return;
    }
    // The flag goes down before the wait and the last commands, so code that tests connected sees
    // the device as closed from here on.
    connected = 0;
    SleepMs(100);
    int32_t valid = 0;
    // Positions are saved only if motor 0 has a valid stored position and that could be read.
    if (ReadMotorRegister(0, gen2::MotorRegister::StoredValid, &valid) == 0 && valid != 0) {
        SavePositions(0);
    }
    const int model = HardwareIdentity::model;
    // Models 4 and 6 of the Tallomer family get code 2, all others 0. This needs the port still
    // open, and the pause after it comes before the port is closed.
    SendCloseCommand(IsTallomerFamily() && (model == 4 || model == 6) ? 2u : 0u);
    SleepMs(100);
    m_port.CloseSerialPort();
    if (m_logging) {
        CloseLogFile();
    }
}

int tvGen2::CheckEmergencyStop(bool ignoreLatched)
{
    const int product = HardwareIdentity::productType;
    // Only product 6, and product 1 with a model other than 0, are asked. For the others the
    // result is 0 without any query.
    if (!(product == 6 || (product == 1 && HardwareIdentity::model != 0))) {
        return 0;
    }
    // ReadParameter also returns 0 when its query fails, so a result of 0 means that no stop was
    // reported. A pressed button is tested first and returns 1 even if the latch is set too.
    if (ReadParameter(gen2::Param::EmergencyStopPressed) != 0) {
        const std::string text =
            "\nEmergency Stop is Depressed\nPlease Release the Emergency Stop\n"
            "Actuator must be Reset to Continue\n\n";
        ShowError(text);
        MessageLog::GetInstance()->Write(text);
        return 1;
    }
    // Returns 2 for a stop that was released but is still latched. With ignoreLatched set, the
    // parameter is not even read.
    if (!ignoreLatched && ReadParameter(gen2::Param::EmergencyStopLatched) != 0) {
        const std::string text =
            "\nEmergency Stop has been Depressed\nCurrent Size is not Valid\n"
            "Actuator must be Reset to Continue\n\n";
        ShowError(text);
        MessageLog::GetInstance()->Write(text);
        return 2;
    }
    return 0;
}

bool tvGen2::WriteAxisInfo(const std::string& path)
{
    TextFileWriter out(path);
    if (!out.IsOpen()) {
        return false;
    }
    // The 8-bit model is cast to int because a stream would otherwise write it as a character; the
    // same holds for the byte fields below.
    out << HardwareIdentity::productType.load() << '\t'
        << static_cast<int>(HardwareIdentity::model.load()) << "\n";
    out << channels.size() << "\n";
    for (const ChannelRecord& channel : channels) {
        out << static_cast<int>(channel.index) << ' ' << channel.kind << ' '
            << static_cast<int>(channel.motorChannel) << ' '
            << static_cast<int>(channel.displayFlags) << ' '
            << static_cast<int>(channel.sensorIndex) << ' ' << channel.flags << ' '
            << channel.unitFlags << ' ' << channel.name << "\n";
    }
    // Flushing before the test makes errors show that would otherwise surface only when buffered
    // data is written.
    out.flush();
    const bool written = !out.fail();
    out.Close();
    return written;
}

// --- The DEVICES entry ---

namespace {

// The entry's own keywords: one in the port place means the port word is missing.
bool IsGen2PortWord(std::string_view word)
{
    // A keyword added to ReadConfig belongs in this list as well, or it would be taken for a port
    // name when the port is left out.
    return IsPortWord(word, {"AutoDetectCOM", "LoadcellX", "LoadcellY", "Temperature",
                             "Logging", "UniAxial", "Vasculon", "IdleCurrent",
                             "SyncPulseDivisor", "TestMode", "ThreadsPerInch",
                             "IgnoreLoadcellErrors", "AllowCompressionTestModes", "NoHeater",
                             "NoExternalSync", "NoErrors"});
}

double NumberAt(const std::vector<std::string>& words, std::size_t i, double fallback)
{
    // Callers pass the current setting as the fallback, so a missing or unreadable number leaves
    // that setting unchanged.
    if (i >= words.size()) {
        return fallback;
    }
    const ParseResult<double> number = ParseLeadingDouble(words[i]);
    return number.ok() ? number.value : fallback;
}

// The next word of the entry's line as an integer; false, with the value as it was, when the
// line has no more words.
bool ReadIntWord(EntryLine& entry, int32_t& value)
{
    std::string word;
    if (!entry.Word(word)) {
        return false;
    }
    const ParseResult<long> number = ParseLeadingInt(word);
    // A word that is present but not a number sets the value to 0 and still returns true; only a
    // missing word keeps the old value.
    value = number.ok() ? static_cast<int32_t>(number.value) : 0;
    return true;
}


}  // namespace

void tvGen2::ReadConfig(std::istream& in, int id, std::string& token)
{
    m_id = id;
    // Works on the caller's token: the calls to entry.Next() below change what token is compared
    // with, and leave it past this entry for the caller.
    EntryLine entry(in, token);
    std::string port;
    entry.Word(port);
    std::vector<std::string> words = entry.RestOfLine();
    // If the first word is not a port, it is put back in front of the options, so a line that
    // starts with AutoDetectCOM still has that option read.
    if (!IsGen2PortWord(port)) {
        if (!port.empty()) {
            words.insert(words.begin(), port);
        }
        port.clear();
    }
    m_portName = port;

    int listKind = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "AutoDetectCOM") {
            m_autoDetectCOM = true;
        } else if (word == "LoadcellX" || word == "LoadcellY") {
            AxisRecord& axis = axes[word == "LoadcellX" ? 0 : 1];
            axis.fullScale = NumberAt(words, i + 1, axis.fullScale);
            axis.calibration = NumberAt(words, i + 2, axis.calibration);
            // Skips the two numbers whether or not they could be read, so that they are not taken
            // for keywords.
            i += 2;
        } else if (word == "Temperature") {
            temperatureSetPoint = NumberAt(words, ++i, temperatureSetPoint);
        } else if (word == "Logging") {
            m_logging = true;
        } else if (word == "UniAxial") {
            listKind = static_cast<int>(ChannelListKind::UniAxial);
        } else if (word == "Vasculon") {
            listKind = static_cast<int>(ChannelListKind::Vasculon);
        } else if (word == "IdleCurrent") {
            // Negative values become 0 before the cast to unsigned; -5 would otherwise turn into a
            // huge current.
            idleCurrent = static_cast<uint32_t>(
                std::max(0, gen2::SaturateToInt32(NumberAt(words, ++i, idleCurrent))));
        } else if (word == "SyncPulseDivisor") {
            syncPulseDivisor = gen2::SaturateToInt32(NumberAt(words, ++i, syncPulseDivisor));
        } else if (word == "TestMode") {
            // The value of TestMode is stepped over and not used.
            ++i;
        } else if (word == "ThreadsPerInch") {
            threadsPerInch = gen2::SaturateToInt32(NumberAt(words, ++i, threadsPerInch));
        } else if (SetOptionFlag(word)) {
            // one of the option flags both controller generations know
        } else if (word == "NoErrors") {
            noErrors = 1;
            ignoreLoadCellErrors = 1;
        }
    }

    entry.Next();
    // Up to three preload lines are accepted, in the order of these tests. Preload holds only the
    // preload words, PreloadEx adds rate and divisor, and PreloadEx2 has the acceleration between
    // those two.
    if (token == "Preload") {
        for (int32_t& word : motion.preload) {
            ReadIntWord(entry, word);
        }
        entry.Next();
    }
    bool rescale = false;
    // Starts from the current level so that a line that ends early keeps it.
    int32_t rate = motion.rateLevel[0];
    if (token == "PreloadEx") {
        for (int32_t& word : motion.preload) {
            ReadIntWord(entry, word);
        }
        ReadIntWord(entry, rate);
        ReadIntWord(entry, motion.gainDivisor);
        rescale = true;
        entry.Next();
    }
    if (token == "PreloadEx2") {
        int32_t acceleration = motion.accelerationLevel[0];
        for (int32_t& word : motion.preload) {
            ReadIntWord(entry, word);
        }
        ReadIntWord(entry, rate);
        ReadIntWord(entry, acceleration);
        ReadIntWord(entry, motion.gainDivisor);
        motion.accelerationLevel.fill(acceleration);
        rescale = true;
        entry.Next();
    }
    if (rescale) {
        // The gains are rescaled once, after all lines are read, so a later divisor replaces an
        // earlier one.
        if (!motion.RescaleGains()) {
            MessageLog::Printf("tvGen2: preload gain divisor not above 0; gains kept unscaled\n");
        }
        // The rate is limited to 1 to 10 for all entries, so 0 becomes 1 and 25 becomes 10. This
        // happens even when the gains stay unscaled.
        motion.rateLevel.fill(std::clamp(rate, 1, 10));
    }
    // Comes last, when all options are known. The kind stays 0 unless UniAxial or Vasculon was
    // given; if both were, the later one counts.
    SetupChannels(listKind);
}

void tvGen2::WriteConfig(std::ostream& out)
{
    WriteDevicesLineStart(out, m_id, GetTypeName());
    out << '\t' << m_portName;
    if (m_autoDetectCOM) {
        out << "\tAutoDetectCOM";
    }
    out << "\tLoadcellX\t" << FormatDefault(axes[0].fullScale) << '\t'
        << FormatDefault(axes[0].calibration);
    if (channels.size() == 2) {
        out << "\tLoadcellY\t" << FormatDefault(axes[1].fullScale) << '\t'
            << FormatDefault(axes[1].calibration);
    }
    out << "\tTemperature\t" << FormatDefault(temperatureSetPoint);
    // Values of -1 here and 1 for threadsPerInch are left out, and ReadConfig then leaves those
    // members as they are.
    if (syncPulseDivisor != -1) {
        out << "\tSyncPulseDivisor\t" << FormatC("%d", syncPulseDivisor);
    }
    if (threadsPerInch != 1) {
        out << "\tThreadsPerInch " << FormatC("%d", threadsPerInch);
    }
    const std::pair<bool, const char*> flags[] = {
        {ignoreLoadCellErrors != 0, "\tIgnoreLoadcellErrors"},
        {allowCompressionTestModes != 0, "\tAllowCompressionTestModes"},
        {noHeater != 0, "\tNoHeater"},
        {noExternalSync != 0, "\tNoExternalSync"},
        {noErrors != 0, "\tNoErrors"},
        {m_logging, "\tLogging"}};
    for (const auto& [set, text] : flags) {
        if (set) {
            out << text;
        }
    }
    // Starts the second line of the entry. The order of preload words, rate and divisor must stay
    // the one that the PreloadEx branch of ReadConfig expects.
    out << "\n\tPreloadEx";
    for (int32_t word : motion.preload) {
        out << ' ' << FormatC("%d", word);
    }
    out << FormatC(" %d %d\n", motion.rateLevel[0], motion.gainDivisor);
}

}  // namespace qm
