// The one entry point of the data-file fuzzing: bytes read from memory as a hardware file, as
// a template and as a test file into fake collections, with the oracles checked on the way.
// Used by the deterministic mutation run of the test suite and by the libFuzzer target.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/TextFile.h"
#include "devices/ControllerRecords.h"
#include "devices/SerialPortInfo.h"
#include "protocol/DataFile.h"
#include "protocol/ObjectFactories.h"
#include "model/Tokens.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/sim/LogCapture.h"

namespace qm::fuzz {

inline std::string WrittenTemplate(DataFile& file, Collection& collection)
{
    return test::CrlfBytes([&](std::ostream& out) { file.WriteTemplateFile(out, collection); });
}

// The specified asymmetries of the protocol blocks, applied to the first write before it is
// compared with the second:
//   - a set's rate outside the table is written "InvalidDataFrequency" or
//     "InvalidImageFrequency", which reads back as 0 Hz and is then written "0";
//   - a cycle or round table with rows but no recognised column writes its keyword and no
//     cell, which reads back as an empty table, and an empty table is not written.
inline std::string AsReadBack(std::string text)
{
    for (const std::string_view invalid :
         {"\tInvalidDataFrequency\t", "\tInvalidImageFrequency\t"}) {
        for (std::size_t at = text.find(invalid); at != std::string::npos;
             at = text.find(invalid, at + 1)) {
            text.replace(at, invalid.size(), "\t0\t");
        }
    }
    for (const std::string_view keyword : {"\r\nBEGIN_MULTICYCLE\r\n", "\r\nBEGIN_ROUND\r\n"}) {
        const std::size_t at = text.find(keyword);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t end = at + keyword.size();
        while (text.compare(end, 2, "\r\n") == 0) {
            end += 2;
        }
        if (end == text.size() || text.compare(end, 5, "BEGIN") == 0) {
            // The blank lines before the next keyword belong to it.
            text.erase(at, end - at - (end == text.size() ? 0 : 2));
        }
    }
    return text;
}

// Empty when every oracle holds, else what went wrong. The log must stay within a bound set
// by the input's word count; a template that reads must write, read and write again to the
// same bytes.
inline std::string RunDataFileInput(std::string_view bytes)
{
    // No instrument and no camera: the readers build their objects without finding any.
    ScopedSerialPorts noPorts({});
    ScopedCameraDetector noCamera([] { return 0; });
    struct IdentityReset {
        ~IdentityReset() { HardwareIdentity::Reset(); }
    } identityReset;  // a first-generation controller claims the product type when made
    const std::string text(bytes);
    const std::size_t words = SplitWords(text).size();
    const std::size_t logLimit = 160 * (words + 4) + 2 * text.size();
    // Type 16 for odd sizes, so both engines' writers see every kind of input.
    const int type = text.size() % 2 == 1 ? 16 : 17;
    DataFile file;

    auto checkLog = [&](test::LogCapture& log, const char* form) -> std::string {
        if (log.Text().size() > logLimit) {
            return std::string(form) + ": " + std::to_string(log.Text().size()) +
                   " bytes of log for " + std::to_string(words) + " words";
        }
        return "";
    };

    {
        test::LogCapture log;
        test::FakeCollection collection(type);
        std::istringstream in(text);
        std::string token;
        int readType = -1;
        double version = 0.0;
        if (file.ReadHeader(in, token, readType, version)) {
            file.ReadHardwareBlocks(in, token, collection);
        }
        if (std::string problem = checkLog(log, "hardware file"); !problem.empty()) {
            return problem;
        }
    }
    {
        test::LogCapture log;
        test::FakeCollection collection(type);
        std::istringstream in(text);
        std::string token;
        int readType = -1;
        double version = 0.0;
        if (file.ReadHeader(in, token, readType, version)) {
            file.ReadTestFileBlocks(in, token, collection);
        }
        if (std::string problem = checkLog(log, "test file"); !problem.empty()) {
            return problem;
        }
    }

    test::FakeCollection first(type);
    bool readsAsTemplate = false;
    {
        test::LogCapture log;
        std::istringstream in(text);
        std::string token;
        readsAsTemplate = file.ReadTemplateBlocks(in, token, first);
        if (std::string problem = checkLog(log, "template"); !problem.empty()) {
            return problem;
        }
    }
    if (!readsAsTemplate) {
        return "";
    }
    test::LogCapture quiet;  // the type-16 writer reports the missing controller
    const std::string written = WrittenTemplate(file, first);
    test::FakeCollection second(type);
    std::istringstream again(written);
    std::string token;
    if (!file.ReadTemplateBlocks(again, token, second)) {
        return "the written template does not read back:\n" + written;
    }
    const std::string rewritten = WrittenTemplate(file, second);
    if (rewritten != AsReadBack(written)) {
        // The first line that differs, for the report.
        const auto one = SplitLines(written);
        const auto two = SplitLines(rewritten);
        std::size_t line = 0;
        while (line < one.size() && line < two.size() && one[line] == two[line]) {
            ++line;
        }
        return "the second write differs at line " + std::to_string(line + 1) + ":\n  " +
               (line < one.size() ? one[line] : "(end)") + "\n  " +
               (line < two.size() ? two[line] : "(end)");
    }
    return "";
}

}  // namespace qm::fuzz
