// The seam between the movie file layer (platform/AviFile) and its writer, a shared module that
// the program opens on the first movie: the writer brings FFmpeg's libraries with it, which the
// program does not load to start. Both sides are built together from the same headers; the
// interface number guards against a module left over from another build.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/media/AviFile.h"

namespace qm {

// One movie file being written: the calls of AviFile, with the same contracts.
class IAviFileWriter {
public:
    virtual ~IAviFileWriter() = default;
    virtual AviStatus CreateStream(const AviStreamHeader& header, AviStream*& out) = 0;
    virtual AviStatus MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                           AviStream*& out) = 0;
    virtual AviStatus SetFormat(AviStream* stream, std::span<const uint8_t> format) = 0;
    virtual AviStatus Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                            AviWriteFlags flags) = 0;
    virtual AviStatus ReleaseStream(AviStream* stream) = 0;
    virtual AviStatus Close() = 0;
    virtual const AviStatus& Failure() const = 0;
};

// Raise whenever a member, a signature or a shared type changes.
inline constexpr uint32_t kAviModuleInterface = 1;

struct AviModuleApi {
    uint32_t interface = 0;
    // As AviFile::Open.
    AviStatus (*open)(const std::string& path, std::unique_ptr<IAviFileWriter>& out) = nullptr;
    // The container library's version at run time, and the lowest this build supports (the
    // one its headers came from), as major << 16 | minor << 8 | micro.
    uint32_t (*libraryVersion)() = nullptr;
    uint32_t (*lowestLibraryVersion)() = nullptr;
    // Whether an encoder for the stream handler is present; name: the encoder's own name.
    bool (*findEncoder)(uint32_t handler, std::string& name) = nullptr;
    // ScopedAviWriteFailure: -1 lifts it.
    void (*setFailAfterBytes)(int64_t bytes) = nullptr;
};

// The module's one exported symbol, looked up by this name.
inline constexpr const char* kAviModuleEntry = "QmAviModuleApi";
inline constexpr const char* kAviModuleFile = "libQmAviModule.so";
using AviModuleEntry = const AviModuleApi* (*)();

}  // namespace qm
