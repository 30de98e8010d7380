// libFuzzer target over the data-file readers (CMake option QM_FUZZ, clang only; README). Seed
// it with tests/fuzz/corpus and tests/protocol/corpus; a failing input becomes a file in
// tests/protocol/regressions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/protocol/DataFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string problem =
        qm::fuzz::RunDataFileInput(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
