// The board controller's calibration mirror files and upload lines, as pure text formats.
//
// Four files in "FlashMemory" beside the executable mirror the four sets the board keeps in
// its flash. Lines end in "\n" (these are not text-mode files); readers also take "\r\n".
// Numbers are written in the stream default notation (six significant digits) and read in
// the classic locale.
//
//   HardwareInfo.ini     ten lines: first flag, camera 1, camera 2 (camera names), second
//                        flag, optics name, device name, four integers; no final line end
//   OpticsPixPerUm.ini   the optics scale in pixels per um, "\n"
//   TemperaturePID.ini   set point and PID constants 1 to 5, each followed by "\n"
//   PiezoCalibration.ini eight lines "x\ty": a[i] b[i] in lines 1-4, c[i] d[i] in lines 5-8;
//                        no final line end
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/board/TolvexController.h"

namespace qm::tolvex {

constexpr const char* kFlashMemoryFolderName = "FlashMemory";
constexpr const char* kHardwareInfoFile = "HardwareInfo.ini";
constexpr const char* kOpticsFile = "OpticsPixPerUm.ini";
constexpr const char* kPidFile = "TemperaturePID.ini";
constexpr const char* kPiezoFile = "PiezoCalibration.ini";

// The bits of GetMissingSettingsFiles.
constexpr int kMissingHardwareInfo = 2;
constexpr int kMissingOptics = 4;
constexpr int kMissingPiezo = 8;
constexpr int kMissingPid = 16;

// Largest part of a mirror file that is read (they hold a few dozen bytes).
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The sets' values when their file does not open.
TolvexPid DefaultPid();
TolvexPiezoCalibration DefaultPiezoCalibration();
// 0.33 in single precision.
double DefaultOpticsPixPerUm();
// Flag 1 off, cameras -1, flag 2 off, optics 3, device 63; the numbers are kept.
void SetHardwareInfoFileDefaults(TolvexHardwareInfo& info);

std::string FormatHardwareInfoFile(const TolvexHardwareInfo& info);
std::string FormatOpticsFile(double pixPerUm);
std::string FormatPidFile(const TolvexPid& pid);
std::string FormatPiezoFile(const TolvexPiezoCalibration& piezo);

// Ten whitespace-separated tokens: flags and numbers are decimal (a token that is no number
// keeps its field); a camera-1, optics or device name outside the tables keeps its field, a
// camera-2 name outside the table gives -1. Missing tokens keep their fields.
void ParseHardwareInfoFile(std::string_view text, TolvexHardwareInfo& info);
// Whitespace-separated numbers into values in order, as a stream reads them: the first token
// that is not wholly a finite decimal number ends the read, later values keep theirs.
void ParseNumbers(std::string_view text, double* const* values, std::size_t count);
void ParseOpticsFile(std::string_view text, double& pixPerUm);
void ParsePidFile(std::string_view text, TolvexPid& pid);
void ParsePiezoFile(std::string_view text, TolvexPiezoCalibration& piezo);

// The board's block line: six code characters (blanks between them skipped), then four
// unsigned decimal numbers. Fields whose part is missing or unreadable are kept.
void ParseHardwareInfoBlock(std::string_view line, TolvexHardwareInfo& info);
// Flag 1 off and the numbers 0; unless camera 1 is 5 or 9: camera 1 5, camera 2 -1, flag 2
// off, optics 3, device 39.
void SanitizeHardwareInfo(TolvexHardwareInfo& info);

// The value lines of the uploads, each ended by "\r", header first ("0F 3\r" PID values in
// file order, "0F 4\r" the hardware info, "0F 5\r" the piezo values d, c, b, a, "0F 6\r" the
// optics scale). False, lines empty, when a value is not finite or its line does not fit the
// line buffer.
bool PidUploadLines(const TolvexPid& pid, std::vector<std::string>& lines);
bool HardwareInfoUploadLines(const TolvexHardwareInfo& info, std::vector<std::string>& lines);
bool PiezoUploadLines(const TolvexPiezoCalibration& piezo, std::vector<std::string>& lines);
bool OpticsUploadLines(double pixPerUm, std::vector<std::string>& lines);

}  // namespace qm::tolvex
