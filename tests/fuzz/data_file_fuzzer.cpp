// libFuzzer target over the data-file readers and the review readers (CMake option QM_FUZZ,
// clang only; README): every input is read as each kind of file. Seed it with tests/fuzz/corpus
// and tests/protocol/corpus; a failing input becomes a file in tests/protocol/regressions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/protocol/DataFileFuzz.h"
#include "tests/review/recorded/ReviewReadersFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string problem = qm::fuzz::RunDataFileInput(bytes);
    if (problem.empty()) {
        problem = qm::fuzz::RunReviewReadersInput(bytes);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
