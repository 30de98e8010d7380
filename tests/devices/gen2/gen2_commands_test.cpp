// The command table of the second-generation controller: per operation the exact bytes on the
// wire, a canned reply, and the result and out value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "devices/gen2/Gen2Protocol.h"
#include "platform/Numbers.h"
#include "platform/ProfileStore.h"
#include "platform/UiPrompts.h"
#include "tests/devices/TestControllers.h"
#include "tests/sim/Gen2Simulator.h"

namespace qm {
namespace {

using sim::Gen2Answer;
using sim::Gen2Key;

using sim::kFrame;

// Runs a table of controller calls against a simulator and compares both directions of the
// traffic. Each row gives the canned answers, a function that makes the call and prints its result
// and outputs as one text, the bytes the simulator must receive and the expected text. The
// parameterized test loads the answers, makes the call and then compares text and bytes. Binary
// answers are built as four little-endian bytes, integer or float. The sensor ROM test reuses the
// same fixture and adds a profile folder, because its command depends on a stored number.
std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int b = 0; b < 4; ++b) {
        bytes[static_cast<std::size_t>(b)] = static_cast<char>((value >> (8 * b)) & 0xFF);
    }
    return bytes;
}

// Copies the bit pattern instead of converting the value: 37.25f is 0x42150000 and goes out as 00
// 00 15 42. A numeric conversion would lose the fraction.
std::string LeFloat(float value)
{
    uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return Le32(raw);
}

// One answer for one command key. When a row lists the same key several times, the answers are
// used in the order given.
struct Scripted {
    Gen2Key key;
    Gen2Answer answer;
};

// One row of the table. The name becomes part of the test's name, so it must be unique and consist
// of letters and digits.
struct CommandCase {
    const char* name;
    // May be empty: the simulator's own controller model then answers the command.
    std::vector<Scripted> script;
    std::function<std::string(test::TestGen2&)> call;  // "result out..."
    // Covers the whole call, with the frames of all its commands joined without separators.
    std::string wire;                                   // every byte the controller receives
    // The return value comes first, and it is not an error code in every row. SetPointChanged
    // expects 1 after the reading 36.0 made it write 37.5, while SetPointWithinTolerance expects 0
    // because 37.005 was close enough to need no write.
    std::string expected;
};

// %g prints six significant digits and drops trailing zeros, so integers, floats and NaN can share
// one text form. Larger integers lose digits this way and need another conversion.
std::string G(double value)
{
    return FormatC("%g", value);
}

// Rows also show how arguments change on the way to the wire. MoveChannelTo sends channel 1 as
// 101, SetWindow drops both limits when its third argument is 0, and HomeMotor asks for the
// microsteps before it sends the move. Keep the order of frames within a row, since the bytes are
// compared as one string.
std::vector<CommandCase> Cases()
{
    using T = test::TestGen2;
    // Without an answer the calls report in different ways: GetTemperature returns 1 and stores
    // -1, ReadParameter gives 0, ReadSensorConstantInt gives 255 and ReadSensorConstant gives NaN.
    // A caller must know which one to test for.
    const Gen2Answer silent = Gen2Answer::None();
    return {
        {"Temperature",
         {{Gen2Key::Command('a'), Gen2Answer::Line("3712")}},
         [](T& c) {
             // The answer is in hundredths of a degree: 3712 becomes 37.12. The same value is kept
             // in sampledTemperature.
             float t = 0;
             const int r = c.GetTemperature(&t);
             return G(r) + " " + G(t) + " " + G(c.sampledTemperature);
         },
         kFrame + "a(0)",
         "0 37.12 37.12"},
        {"TemperatureSilent",
         {{Gen2Key::Command('a'), silent}},
         [](T& c) {
             // Starts at 5 so that the expected -1 proves the output is overwritten when no answer
             // comes.
             float t = 5;
             const int r = c.GetTemperature(&t);
             return G(r) + " " + G(t);
         },
         kFrame + "a(0)",
         "1 -1"},
        {"Parameter",
         {{Gen2Key::Command('c'), Gen2Answer::Line("28")}},
         [](T& c) { return G(c.ReadParameter(7)); },
         kFrame + "c(7)",
         "28"},
        {"ParameterSilent",
         {{Gen2Key::Command('c'), silent}},
         [](T& c) { return G(c.ReadParameter(7)); },
         kFrame + "c(7)",
         "0"},
        {"Parameter2",
         {{Gen2Key::Command('c'), Gen2Answer::Line("1")}},
         [](T& c) { return G(c.ReadParameter2(60, 0)); },
         kFrame + "c(60,0)",
         "1"},
        {"SensorConstantInt",
         {{Gen2Key::Command('c'), Gen2Answer::Line("12")}},
         [](T& c) { return G(c.ReadSensorConstantInt(3)); },
         kFrame + "c(1001, 3)",
         "12"},
        {"SensorConstantIntSilent",
         {{Gen2Key::Command('c'), silent}},
         [](T& c) { return G(c.ReadSensorConstantInt(3)); },
         kFrame + "c(1001, 3)",
         "255"},
        {"SensorConstant",
         {{Gen2Key::Command('c'), Gen2Answer::Line("1.5")}},
         [](T& c) { return G(c.ReadSensorConstant(2, 3)); },
         kFrame + "c(1000, 2, 3)",
         "1.5"},
        {"SensorConstantSilent",
         {{Gen2Key::Command('c'), silent}},
         [](T& c) { return G(c.ReadSensorConstant(2, 3)); },
         kFrame + "c(1000, 2, 3)",
         "nan"},
        {"PressureScale",
         {{Gen2Key::Command('c'), Gen2Answer::Line("7")},
          {Gen2Key::Command('c'), Gen2Answer::Line("250.5")}},
         [](T& c) {
             // Two queries differ in their last argument: 1 fetches the integer and 2 the scale.
             // Exchanged answers would show up as 250 and 7.
             int32_t data = 0;
             double scale = 0;
             const int r = c.ReadPressureScale(2, &data, &scale);
             return G(r) + " " + G(data) + " " + G(scale);
         },
         kFrame + "c(30, 2, 1)" + kFrame + "c(30, 2, 2)",
         "0 7 250.5"},
        {"HighLoadSettingRemembered",
         {},
         [](T& c) {
             // Writing setting 12 also stores the value in lastHighLoadValue. The next row writes
             // setting 6 and expects that field to stay 0.
             const int r = c.WriteSetting(12, 1);
             return G(r) + " " + G(c.lastHighLoadValue);
         },
         kFrame + "w(12,1)",
         "0 1"},
        {"OtherSettingNotRemembered",
         {},
         [](T& c) {
             const int r = c.WriteSetting(6, 3);
             return G(r) + " " + G(c.lastHighLoadValue);
         },
         kFrame + "w(6,3)",
         "0 0"},
        {"SettingPair",
         {},
         [](T& c) { return G(c.WriteSettingPair(6, 1, 2)); },
         kFrame + "w(6,1,2)",
         "0"},
        {"EnableAxis", {}, [](T& c) { return G(c.EnableAxis(2, 1)); }, kFrame + "w(40,2,1)", "0"},
        {"StrainFeedback",
         {},
         [](T& c) { return G(c.SendStrainFeedback(1, 2.5f, 3.25f, 7)); },
         kFrame + "w(1,1,2.50,3.25,7)",
         "0"},
        {"Microsteps",
         {{Gen2Key::Command('b'), Gen2Answer::Line("16")}},
         [](T& c) {
             int32_t m = 0;
             const int r = c.ReadMicrosteps(1, &m);
             return G(r) + " " + G(m);
         },
         kFrame + "b(1)",
         "0 16"},
        {"StepSizeCached",
         {{Gen2Key::Command('d'), Gen2Answer::Line("2.5")}},
         [](T& c) {
             // Two calls but one frame on the wire: the second takes the step size kept from the
             // first, and both return 2.5.
             double a = 0;
             double b = 0;
             const int r1 = c.ReadStepSize(0, &a);
             const int r2 = c.ReadStepSize(0, &b);
             return G(r1) + " " + G(r2) + " " + G(a) + " " + G(b);
         },
         kFrame + "d(0)",
         "0 0 2.5 2.5"},
        {"StepSizeZeroRefused",
         {{Gen2Key::Command('d'), Gen2Answer::Line("0")},
          {Gen2Key::Command('d'), Gen2Answer::Line("abc")}},
         [](T& c) {
             // Neither 0 nor text that is not a number is accepted as a step size. Both calls
             // return -1, the output keeps its -7, and nothing is cached, so the query goes out
             // twice.
             double a = -7;
             const int r1 = c.ReadStepSize(0, &a);
             const int r2 = c.ReadStepSize(0, &a);  // not cached: asked again
             return G(r1) + " " + G(r2) + " " + G(a);
         },
         kFrame + "d(0)" + kFrame + "d(0)",
         "-1 -1 -7"},
        {"PositionCounter",
         {{Gen2Key::Command('V'), Gen2Answer::Line("-1200")}},
         [](T& c) {
             // The answer is signed text, and the minus sign must survive into the 32-bit output.
             int32_t v = 0;
             const int r = c.ReadPositionCounter(3, &v);
             return G(r) + " " + G(v);
         },
         kFrame + "V(3)",
         "0 -1200"},
        {"ActualPosition",
         {{Gen2Key::Command('U'), Gen2Answer::Line("77")}},
         [](T& c) {
             int32_t v = 0;
             const int r = c.ReadActualPosition(3, &v);
             return G(r) + " " + G(v);
         },
         kFrame + "U(3)",
         "0 77"},
        {"SetCounter",
         {},
         [](T& c) { return G(c.SetPositionCounter(1, 365000)); },
         kFrame + "X(1,365000)",
         "0"},
        {"MotorValueW",
         {},
         [](T& c) { return G(c.WriteMotorValueW(2, 0)); },
         kFrame + "W(2,0)",
         "0"},
        {"MotorRegister",
         {{Gen2Key::Command('C'), Gen2Answer::Bytes(Le32(0x7FFFFFFF))}},
         [](T& c) {
             // The register arrives as four raw bytes, not as a text line. It is printed with
             // to_string because G would shorten 2147483647 to 2.14748e+09.
             int32_t v = 0;
             const int r = c.ReadMotorRegister(0, 4, &v);
             return G(r) + " " + std::to_string(v);
         },
         kFrame + "C(0,4)",
         "0 2147483647"},
        {"WriteMotorRegister",
         {},
         [](T& c) { return G(c.WriteMotorRegister(1, 1, 365000)); },
         kFrame + "D(1,1,365000)",
         "0"},
        {"LegacyRegister",
         {{Gen2Key::Command('A'), Gen2Answer::Bytes(Le32(static_cast<uint32_t>(-5)))}},
         [](T& c) {
             // The bytes are FB FF FF FF, which must be read as a signed value to give -5.
             int32_t v = 0;
             const int r = c.ReadLegacyRegister(2, 3, &v);
             return G(r) + " " + G(v);
         },
         kFrame + "A(2,3)",
         "0 -5"},
        {"HomeMotor",
         {{Gen2Key::Command('b'), Gen2Answer::Line("16")}},
         [](T& c) { return G(c.HomeMotor(1)); },
         kFrame + "b(1)" + kFrame + "Y(1,2,1460000)",
         "0"},
        {"MoveMotor",
         {},
         [](T& c) { return G(c.MoveMotorTo(0, 8, 1000)); },
         kFrame + "[(0,8,1000)",
         "0"},
        {"MoveChannel",
         {},
         [](T& c) { return G(c.MoveChannelTo(1, 2, 5000)); },
         kFrame + "[(101,2,5000)",
         "0"},
        {"WindowOff",
         {},
         [](T& c) { return G(c.SetWindow(0, 1, 0, 5, 6)); },
         kFrame + "](0,1,0)",
         "0"},
        {"WindowOn",
         {},
         [](T& c) { return G(c.SetWindow(2, 0, 3, -5, 9)); },
         kFrame + "](2,0,3,-5,9)",
         "0"},
        {"Jog",
         {},
         [](T& c) { return G(c.SendJogCommand(1, 0, 5, 1)); },
         kFrame + "Z(1,0,5,1)",
         "0"},
        {"JogAtSpeed",
         {},
         [](T& c) { return G(c.SendJogAtSpeed(2, 1, 2.5)); },
         kFrame + "Z(2,0,1,2.5)",
         "0"},
        {"MotionParameters",
         {},
         [](T& c) { return G(c.SendMotionParameters(0, 3, 8, 0, 10)); },
         kFrame + "_(0,3,5,8,0,1,10)",
         "0"},
        {"Preload",
         {},
         [](T& c) { return G(c.StartPreload(1, 10000, 2100)); },
         kFrame + "`(1,10000,2100)",
         "0"},
        {"IsMoving",
         {{Gen2Key::Command('\\'), Gen2Answer::Line("1")}},
         [](T& c) {
             // The command is a single backslash, written as two in the source, and it goes out
             // without an argument list.
             int32_t v = 0;
             const int r = c.IsMoving(&v);
             return G(r) + " " + G(v);
         },
         kFrame + "\\",
         "0 1"},
        {"Stop", {}, [](T& c) { return G(c.StopMotion()); }, kFrame + "@", "0"},
        {"HeaterRunningFloat",
         {{Gen2Key::Command('r'), Gen2Answer::Bytes(LeFloat(37.25f))}},
         [](T& c) {
             // Index 5 is answered with a float. An integer decoder would turn the bytes of 37.25
             // into a number above a billion.
             double v = 0;
             const int r = c.ReadHeaterValue(0, 5, &v);
             return G(r) + " " + G(v);
         },
         kFrame + "r(0,5)",
         "0 37.25"},
        {"HeaterStoredInt",
         {{Gen2Key::Command('z'), Gen2Answer::Bytes(Le32(1))}},
         [](T& c) {
             // Index 11 is answered with an integer in the same four bytes. The index decides the
             // decoding, and it also decides how the write rows print a value: index 6 as "3",
             // index 5 as "37.500000".
             double v = 0;
             const int r = c.ReadHeaterSetting(0, 11, &v);
             return G(r) + " " + G(v);
         },
         kFrame + "z(0,11)",
         "0 1"},
        {"HeaterWriteInt",
         {},
         [](T& c) { return G(c.WriteHeaterSetting(0, 6, 3)); },
         kFrame + "s(0,6,3)",
         "0"},
        {"HeaterWriteFloat",
         {},
         [](T& c) { return G(c.WriteHeaterSetting(0, 5, 37.5)); },
         kFrame + "s(0,5,37.500000)",
         "0"},
        {"LoadCellRecord",
         {{Gen2Key::Command('E'), Gen2Answer::Bytes(Le32(1234))},
          {Gen2Key::Command('E'), Gen2Answer::Bytes(LeFloat(31.5f))}},
         [](T& c) {
             // The integer and the float sit in different fields of one record and have separate
             // readers. The caller picks the one that fits the field.
             int32_t serial = 0;
             float calibration = 0;
             int r = c.ReadLoadCellRecordInt(1, 0, &serial);
             // Results are added up so that one printed number covers both calls; it is 0 here
             // because each of them returns 0.
             r += c.ReadLoadCellRecordFloat(1, 1, &calibration);
             return G(r) + " " + G(serial) + " " + G(calibration);
         },
         kFrame + "E(1,0)" + kFrame + "E(1,1)",
         "0 1234 31.5"},
        {"LoadCellWrite",
         {},
         [](T& c) {
             // The integer goes out as plain digits and the float with six decimals, so even 0.0
             // becomes 0.000000.
             int r = c.WriteLoadCellRecordInt(0, 0, 1234);
             r += c.WriteLoadCellRecordFloat(0, 2, 0.0);
             return G(r);
         },
         kFrame + "F(0,0,1234)" + kFrame + "F(0,2,0.000000)",
         "0"},
        {"StiffnessRecord",
         {{Gen2Key::Command('G'), Gen2Answer::Bytes(Le32(77))},
          {Gen2Key::Command('G'), Gen2Answer::Bytes(LeFloat(0.5f))}},
         [](T& c) {
             // This record takes just a field index, unlike the load cell record, whose commands
             // name a channel first.
             int32_t serial = 0;
             float value = 0;
             int r = c.ReadStiffnessRecordInt(0, &serial);
             r += c.ReadStiffnessRecordFloat(1, &value);
             return G(r) + " " + G(serial) + " " + G(value);
         },
         kFrame + "G(0)" + kFrame + "G(1)",
         "0 77 0.5"},
        {"StiffnessWrite",
         {},
         [](T& c) {
             int r = c.WriteStiffnessRecordInt(0, 55);
             r += c.WriteStiffnessRecordFloat(1, 0.5);
             return G(r);
         },
         kFrame + "H(0,55)" + kFrame + "H(1,0.500000)",
         "0"},
        {"IdRecords",
         {{Gen2Key::Command('T'), Gen2Answer::Bytes(std::string(36, 'a'))},
          {Gen2Key::Command('Q'), Gen2Answer::Bytes(std::string(96, 'b'))},
          {Gen2Key::Command('Q'), Gen2Answer::Bytes(std::string(160, 'c'))}},
         [](T& c) {
             // The size of each array fixes how many bytes are expected. Each answer is filled
             // with its own letter, and checking the last byte shows that the block arrived in
             // full and in the right buffer.
             std::array<uint8_t, 36> chip{};
             std::array<uint8_t, 96> block{};
             std::array<uint8_t, 160> history{};
             int r = c.ReadIdChipRecord(1, chip);
             r += c.ReadIdBlock(block);
             // The history starts where the block before it ends: 5376 + 96 = 5472. The chip
             // record takes a different command, which sends the 1 as 201.
             r += c.ReadCalibrationHistory(history);
             return G(r) + " " + std::string(1, static_cast<char>(chip[35])) +
                    static_cast<char>(block[95]) + static_cast<char>(history[159]);
         },
         kFrame + "T(201)" + kFrame + "Q(5376,96)" + kFrame + "Q(5472,160)",
         "0 abc"},
        {"SamplesReadyIs16Bit",
         {{Gen2Key::Command(';'), Gen2Answer::Line("70000")}},
         [](T& c) {
             // The count is cut to 16 bits: 70000 - 65536 = 4464.
             int32_t v = 0;
             const int r = c.ReadSamplesReady(&v);
             return G(r) + " " + G(v);
         },
         kFrame + ";",
         "0 4464"},
        {"SamplesPerQuery",
         {{Gen2Key::Command('<'), Gen2Answer::Line("36")}},
         [](T& c) {
             int32_t v = 0;
             const int r = c.ReadMaxSamplesPerQuery(&v);
             return G(r) + " " + G(v);
         },
         kFrame + "<",
         "0 36"},
        {"Close",
         {{Gen2Key::Command('v'), silent}},
         [](T& c) { return G(c.SendCloseCommand(2)) + " " + G(c.ErrorWord()); },
         kFrame + "v(2)",
         "0 0"},
        {"TextCommands",
         {},
         [](T& c) {
             // These commands are bare words without frame prefix or argument list, so on the wire
             // they run together as one string.
             int r = c.ExecuteMotors();
             r += c.RestartSampling();
             r += c.ResetController();
             return G(r);
         },
         "ExecuteMotorsRestartSamplingResetAll",
         "0"},
        {"QueryRev",
         {{Gen2Key::Text("QueryRev"), Gen2Answer::Line("Board REV 4.56")}},
         [](T& c) {
             // The line comes back whole, spaces included; picking the revision out of it is left
             // to the caller.
             std::string text;
             const int r = c.QueryRevString(1, text);
             return G(r) + " " + text;
         },
         "QueryRev(1)",
         "0 Board REV 4.56"},
        {"Eeprom",
         {{Gen2Key::Text("GetEepromDataFloat"), Gen2Answer::Bytes(LeFloat(2.0f))}},
         [](T& c) {
             // The two float writers differ just in their decimals: 1.25 goes out as 1.250000 from
             // one and as 1.2500 from the other. The reader expects four raw bytes.
             float v = 0;
             int r = c.ReadEepromFloat(4874, &v);
             r += c.WriteEepromFloat(4874, 1.25);
             r += c.WriteEepromFloat4(4817, 1.25);
             r += c.WriteEepromInt32(4813, 1);
             r += c.UpdateFromEeprom();
             return G(r) + " " + G(v);
         },
         "GetEepromDataFloat(4874)SetEepromDataFloat(4874,1.250000)SetEepromDataFloat(4817,1.2500)"
         "SetEepromDataInt32(4813,1)UpdateFromEeprom(0)",
         "0 2"},
        {"SyncPulseOff",
         {},
         [](T& c) { return G(c.SetExternalSyncPulse()); },
         "SetExternalSyncPulse(0,0)",
         "0"},
        {"SyncPulseOn",
         {},
         [](T& c) {
             // A divisor set beforehand turns the pulse on and is sent as the third argument. The
             // row before leaves it alone and gets the short form with 0.
             c.syncPulseDivisor = 25;
             return G(c.SetExternalSyncPulse());
         },
         "SetExternalSyncPulse(0,1,25)",
         "0"},
        {"SetPointWithinTolerance",
         {{Gen2Key::Command('r'), Gen2Answer::Bytes(LeFloat(37.005f))}},
         [](T& c) { return G(c.SyncTemperatureSetPoint()); },
         kFrame + "r(0,5)",
         "0"},
        {"SetPointChanged",
         {{Gen2Key::Command('r'), Gen2Answer::Bytes(LeFloat(36.0f))}},
         [](T& c) { return G(c.SetTemperatureSetPoint(37.5)); },
         kFrame + "r(0,5)" + kFrame + "s(0,5,37.500000)",
         "1"},
        {"ZoomFactor",
         {},
         [](T& c) {
             // The factor is written to address 4874 and kept in the object as well, so later
             // readers need not ask the controller.
             const int r = c.SetOpticsZoomFactor(1.5f);
             return G(r) + " " + G(c.opticsZoomFactor);
         },
         "SetEepromDataFloat(4874,1.500000)",
         "0 1.5"},
        {"HeaterSettingsOrder",
         {{Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(9.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(8.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(1.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(0.5f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(2.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(3.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(LeFloat(4.0f))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(Le32(6))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(Le32(10))},
          {Gen2Key::Command('z'), Gen2Answer::Bytes(Le32(1))}},
         [](T& c) {
             // Seven floats, then three integers. Each answer has a different value, so an
             // exchanged pair of outputs would be visible in the text.
             double v[7] = {};
             int i6 = 0;
             int i10 = 0;
             int rom = 0;
             // The outputs are filled in the order 9, 8, 1, 0, 2, 3, 4, 6, 10, 11, and the queries
             // go out in that order too. SetHeaterSettings takes its first seven arguments in the
             // same order but writes them by rising index.
             const int r = c.GetHeaterSettings(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                               &i6, &i10, &rom);
             std::string text = G(r);
             for (double x : v) {
                 text += " " + G(x);
             }
             return text + " " + G(i6) + " " + G(i10) + " " + G(rom);
         },
         kFrame + "z(0,9)" + kFrame + "z(0,8)" + kFrame + "z(0,1)" + kFrame + "z(0,0)" + kFrame +
             "z(0,2)" + kFrame + "z(0,3)" + kFrame + "z(0,4)" + kFrame + "z(0,6)" + kFrame +
             "z(0,10)" + kFrame + "z(0,11)",
         "0 9 8 1 0.5 2 3 4 6 10 1"},
        {"HeaterPid",
         {},
         [](T& c) { return G(c.SetHeaterPid(1, 2, 3)); },
         kFrame + "s(0,2,1.000000)" + kFrame + "s(0,3,2.000000)" + kFrame + "s(0,4,3.000000)",
         "0"},
        {"HeaterSettingsWriteOrder",
         {},
         [](T& c) { return G(c.SetHeaterSettings(9, 8, 1, 0.5f, 2, 3, 4)); },
         kFrame + "s(0,0,0.500000)" + kFrame + "s(0,1,1.000000)" + kFrame + "s(0,2,2.000000)" +
             kFrame + "s(0,3,3.000000)" + kFrame + "s(0,4,4.000000)" + kFrame + "s(0,8,8.000000)" +
             kFrame + "s(0,9,9.000000)",
         "0"},
        {"StartProgram",
         {},
         [](T& c) {
             // StartMoveTable returns nothing, so a dash stands for the result and the row checks
             // the bytes alone.
             c.StartMoveTable(true);
             return std::string("-");
         },
         kFrame + "1(0)ExecuteMotors",
         "-"},
    };
}

// Gives each row a new simulator and controller, so a cached step size or a remembered setting
// cannot reach the next row.
class Gen2CommandTest : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(simulator.Start()) << simulator.Error();
        simulator.InstallControllerModel();
        // A generous time-out costs nothing where an answer comes, because the read ends as soon
        // as the answer is there.
        OpenPort(5000);
    }
    // The port takes the time-outs in force when it is opened: long enough for an answer on
    // a loaded machine, short where the controller stays silent.
    void OpenPort(int longReadMs)
    {
        // Runs on the first opening too, when no port is open yet, and lets a test open the port
        // again with other time-outs.
        controller.ClosePort();
        SerialTimeoutSettings settings;
        settings.longReadMs = longReadMs;
        // Must be alive while the port is opened. The previous settings return when this function
        // ends, and the open port keeps those it was given.
        ScopedSerialTimeouts timeouts(settings);
        ASSERT_EQ(controller.OpenPort(simulator.Port()), 0);
    }
    void TearDown() override
    {
        // The port is closed while its other end still exists, and the simulator is stopped after
        // that.
        controller.ClosePort();
        simulator.Stop();
    }
    RecordingPrompts prompts;
    // Declared after the prompts it refers to, so it is destroyed before them.
    ScopedPrompts scopedPrompts{prompts};
    sim::Gen2Simulator simulator;
    test::TestGen2 controller;
};

TEST_P(Gen2CommandTest, SendsExactBytesAndDecodesTheReply)
{
    // Looks for a row that expects silence. With the 5000 ms of the set-up such a row would wait
    // that long, so the port is opened again with 300 ms. One reopening is enough, hence the
    // break.
    for (const Scripted& s : GetParam().script) {
        if (s.answer.form == Gen2Answer::Form::None) {
            OpenPort(300);
            break;
        }
    }
    // The answers must be in place before the call, since the call sends and reads in one go.
    for (const Scripted& s : GetParam().script) {
        simulator.ScriptAnswer(s.key, s.answer);
    }
    EXPECT_EQ(GetParam().call(controller), GetParam().expected);
    // Bytes may still be on their way when the call returns, so the test waits for the expected
    // number first. It then allows 30 ms for one more byte, which catches a surplus command that
    // an immediate comparison would miss.
    ASSERT_TRUE(simulator.WaitForBytes(GetParam().wire.size(), 1000));
    EXPECT_FALSE(simulator.WaitForBytes(GetParam().wire.size() + 1, 30));
    EXPECT_EQ(simulator.ReceivedBytes(), GetParam().wire);
}

// Uses the row's name instead of its index, so inserting a row does not rename the tests after it.
INSTANTIATE_TEST_SUITE_P(Table, Gen2CommandTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inherits the port and simulator but not the table. Its tests are not parameterized and must not
// call GetParam.
class SensorRomTest : public Gen2CommandTest {
protected:
    void SetUp() override
    {
        Gen2CommandTest::SetUp();
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path() /
                 ("qm_sensorrom_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // Points the profile at the new, empty folder, so a guard number from the user's own
        // profile cannot influence the test.
        ProfileStore::SetFolderOverride(folder);
    }
    void TearDown() override
    {
        // The override is lifted before the folder is deleted, so the store never points to a
        // folder that is gone.
        ProfileStore::SetFolderOverride({});
        std::filesystem::remove_all(folder);
        Gen2CommandTest::TearDown();
    }
    std::filesystem::path folder;
};

TEST_F(SensorRomTest, NeedsTheConfiguredGuardNumber)
{
    // With no number in the profile, passing 0 as the guard must not count as a match: the call
    // returns -1 and sends nothing.
    EXPECT_EQ(controller.ProgramSensorRom(6, 1.5f, 2.0f, 0, 5, 0.25f, -0.125f, 0, 0.0f), -1);
    EXPECT_FALSE(simulator.WaitForBytes(1, 100));

    // The guard is stored as decimal text and read back as an integer, which must then be passed
    // to the call.
    ASSERT_TRUE(AppProfile().WriteString("Tessivane", "SensorRomGuard", "305419896"));
    int32_t guard = 0;
    ASSERT_TRUE(tvGen2::SensorRomGuard(guard));
    simulator.ScriptAnswer(Gen2Key::Command('m'), Gen2Answer::Line("1"));
    // The result 1 is the controller's answer, not an error. The guard moves to second place on
    // the wire, the 0 goes ahead of -0.125, and floats are printed in exponent form with six
    // decimals.
    EXPECT_EQ(controller.ProgramSensorRom(6, 1.5f, 2.0f, guard, 5, 0.25f, -0.125f, 0, 0.0f), 1);
    ASSERT_TRUE(simulator.WaitForFrames(1, 1000));
    EXPECT_EQ(simulator.ReceivedBytes(),
              kFrame +
                  "m(6,305419896,1.500000e+00,2.000000e+00,5,2.500000e-01,0,-1.250000e-01,"
                  "0.000000e+00)");
}

}  // namespace
}  // namespace qm
