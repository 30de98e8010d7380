#include "platform/media/AviFile.h"

#include "platform/MessageLog.h"
#include "platform/media/AviModule.h"

#include <dlfcn.h>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace qm {

namespace {

std::mutex g_moduleMutex;
const AviModuleApi* g_programModule = nullptr;  // opened from the program's folder, kept
const AviModuleApi* g_lastModule = nullptr;     // the one the latest call used
std::string g_folderOverride;                   // test seam; empty: the program's folder
int64_t g_failAfterBytes = -1;                  // test seam, handed to every module opened
// All guarded by g_moduleMutex.

std::atomic<int64_t> g_reportedVersion{-1};  // test seam: -1 reports the library's own

AviStatus LibraryFailure(std::string text)
{
    return AviStatus{AviError::Library, std::move(text)};
}

// The folder of the program's own file: tests that stand in another executable folder for
// the program's settings still find the writer built beside them.
std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Opens the module at path (a bare file name: along the program's run path). It is never
// closed: the files it made and the vtables they use live in it.
AviStatus OpenModule(const std::string& path, const AviModuleApi*& out)
{
    out = nullptr;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text begins with the path again.
        const char* raw = ::dlerror();
        std::string why = raw != nullptr ? raw : "";
        if (why.rfind(path + ": ", 0) == 0) {
            why.erase(0, path.size() + 2);
        }
        return LibraryFailure("cannot load the movie writer " + path + ": " +
                              (why.empty() ? "unknown error" : why));
    }
    void* symbol = ::dlsym(handle, kAviModuleEntry);
    const AviModuleApi* api =
        symbol != nullptr ? reinterpret_cast<AviModuleEntry>(symbol)() : nullptr;
    if (api == nullptr || api->interface != kAviModuleInterface) {
        ::dlclose(handle);
        return LibraryFailure("the movie writer " + path +
                              " belongs to another build of the program");
    }
    out = api;
    return {};
}

// The module, opened on first use. A failure is logged and tried again at the next use.
AviStatus Module(const AviModuleApi*& out)
{
    std::lock_guard lock(g_moduleMutex);
    out = nullptr;
    AviStatus status;
    if (!g_folderOverride.empty()) {
        status =
            OpenModule((std::filesystem::path(g_folderOverride) / kAviModuleFile).string(), out);
    } else if (g_programModule != nullptr) {
        out = g_programModule;
    } else {
        const std::filesystem::path beside = ProgramFolder() / kAviModuleFile;
        std::error_code ec;
        status = OpenModule(
            std::filesystem::exists(beside, ec) ? beside.string() : std::string(kAviModuleFile),
            out);
        g_programModule = out;
    }
    if (!status.Ok()) {
        MessageLog::Printf("%s\n", status.text.c_str());
        return status;
    }
    out->setFailAfterBytes(g_failAfterBytes);
    g_lastModule = out;
    return {};
}

void SetFailAfterBytes(int64_t bytes)
{
    std::lock_guard lock(g_moduleMutex);
    g_failAfterBytes = bytes;
    if (g_lastModule != nullptr) {
        g_lastModule->setFailAfterBytes(bytes);
    }
}

}  // namespace

AviFile::AviFile(std::unique_ptr<IAviFileWriter> writer) : m_writer(std::move(writer)) {}

AviFile::~AviFile() = default;

AviStatus AviFile::Open(const std::string& path, std::unique_ptr<AviFile>& out)
{
    out.reset();
    const AviModuleApi* api = nullptr;
    if (AviStatus loaded = Module(api); !loaded.Ok()) {
        return loaded;
    }
    std::unique_ptr<IAviFileWriter> writer;
    AviStatus opened = api->open(path, writer);
    if (!opened.Ok() || !writer) {
        return opened.Ok() ? AviStatus{AviError::Open, "cannot open the movie file " + path}
                           : opened;
    }
    out.reset(new AviFile(std::move(writer)));
    return {};
}

AviStatus AviFile::CreateStream(const AviStreamHeader& header, AviStream*& out)
{
    return m_writer->CreateStream(header, out);
}

AviStatus AviFile::MakeCompressedStream(AviStream* source, const MovieCompression& options,
                                        AviStream*& out)
{
    return m_writer->MakeCompressedStream(source, options, out);
}

AviStatus AviFile::SetFormat(AviStream* stream, std::span<const uint8_t> format)
{
    return m_writer->SetFormat(stream, format);
}

AviStatus AviFile::Write(AviStream* stream, int64_t position, std::span<const uint8_t> frame,
                         AviWriteFlags flags)
{
    return m_writer->Write(stream, position, frame, flags);
}

AviStatus AviFile::ReleaseStream(AviStream* stream)
{
    return m_writer->ReleaseStream(stream);
}

AviStatus AviFile::Close()
{
    return m_writer->Close();
}

const AviStatus& AviFile::Failure() const
{
    return m_writer->Failure();
}

AviStatus QueryAviLibraryVersion(AviLibraryVersion& out)
{
    out = AviLibraryVersion{};
    const AviModuleApi* api = nullptr;
    if (AviStatus loaded = Module(api); !loaded.Ok()) {
        return loaded;
    }
    const int64_t reported = g_reportedVersion.load();
    out.running = reported >= 0 ? static_cast<uint32_t>(reported) : api->libraryVersion();
    out.lowest = api->lowestLibraryVersion();
    return {};
}

std::string FindAviEncoder(uint32_t handler)
{
    const AviModuleApi* api = nullptr;
    std::string name;
    if (Module(api).Ok() && api->findEncoder(handler, name)) {
        return name;
    }
    return {};
}

ScopedAviWriteFailure::ScopedAviWriteFailure(int64_t failAfterBytes)
{
    SetFailAfterBytes(failAfterBytes < 0 ? 0 : failAfterBytes);
}

ScopedAviWriteFailure::~ScopedAviWriteFailure()
{
    SetFailAfterBytes(-1);
}

ScopedAviLibraryVersion::ScopedAviLibraryVersion(uint32_t running)
{
    g_reportedVersion.store(running);
}

ScopedAviLibraryVersion::~ScopedAviLibraryVersion()
{
    g_reportedVersion.store(-1);
}

ScopedAviModuleFolder::ScopedAviModuleFolder(std::string folder)
{
    std::lock_guard lock(g_moduleMutex);
    g_folderOverride = std::move(folder);
}

ScopedAviModuleFolder::~ScopedAviModuleFolder()
{
    std::lock_guard lock(g_moduleMutex);
    g_folderOverride.clear();
    g_lastModule = g_programModule;
}

}  // namespace qm
