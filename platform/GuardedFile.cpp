/*
 * Opens and reads input files under a size cap and turns each refusal into a reason that can be
 * logged. Both ways in, reading whole into a string or handing out a descriptor or stream, go
 * through OpenChecked, which judges the opened descriptor and not the path, so a file swapped in
 * between cannot pass on another's checks. ReadRegularFile stays silent; the ReadInputFile and
 * OpenInput functions add the log line. ReportDamagedFile serves parsers that stopped partway, and
 * shares a process-wide, mutex-guarded set of paths with FirstWarningFor.
 */
#include "platform/GuardedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/MessageLog.h"
#include "platform/TextFile.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// Whole multiples give MiB, the rest bytes: 67108864 gives "64 MiB", 1048577 gives "1048577
// bytes". The lower bound keeps 0 from reading "0 MiB".
std::string SizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = 1024u * 1024u;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

void LogRefusal(const std::string& path, FileRead result, std::size_t limit)
{
    MessageLog::GetInstance()->Write("Cannot read " + path + ": " + FileReadReason(result, limit) +
                                     "\n");
}

// Opens without blocking and checks kind and size; the descriptor or -1.
int OpenChecked(const std::string& path, std::size_t limit, FileRead& result, std::uintmax_t* size)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so fstat can refuse it;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR means that a component before the last is not a folder, so the file cannot exist
        // there.
        result = errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result = FileRead::Unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        result = FileRead::NotRegular;
    } else if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
        result = FileRead::TooLarge;
    } else {
        result = FileRead::Ok;
        if (size != nullptr) {
            *size = static_cast<std::uintmax_t>(status.st_size);
        }
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

std::string FileReadReason(FileRead result, std::size_t limit)
{
    switch (result) {
        case FileRead::Ok:
            return "read";
        case FileRead::Missing:
            return "no such file";
        case FileRead::NotRegular:
            return "not a regular file";
        case FileRead::TooLarge:
            return "larger than " + SizeText(limit);
        case FileRead::Unreadable:
            // Leaves the switch for the shared last return, which also covers a value outside the
            // enumerators.
            break;
    }
    return "cannot be read";
}

FileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes)
{
    // Cleared before the open, so a refusal never leaves the caller's old content behind.
    bytes.clear();
    FileRead result = FileRead::Ok;
    std::uintmax_t size = 0;
    const int fd = OpenChecked(path, limit, result, &size);
    if (fd < 0) {
        return result;
    }
    // Closes the descriptor on every way out below, including an exception from a resize.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Read to the end rather than to the size stat gave, which may change meanwhile (or be 0,
    // as for some kernel files); one byte beyond the limit shows a file that is too large.
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    for (;;) {
        // At this point have is at most limit, so growing to at most limit + 1 always leaves room
        // and read is never asked for 0 bytes, whose result would look like the end. With limit
        // 100, a 100-byte file fills the buffer, which grows to 101; the next read gives 0 and the
        // file is accepted, while a 101st byte makes it TooLarge.
        if (have == bytes.size()) {
            bytes.resize(std::min(limit + 1, bytes.size() + 65536));
        }
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            bytes.clear();
            return FileRead::Unreadable;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
        if (have > limit) {
            bytes.clear();
            return FileRead::TooLarge;
        }
    }
    bytes.resize(have);
    return FileRead::Ok;
}

FileRead ReadInputFile(const std::string& path, std::size_t limit, std::string& bytes,
                       MissingFile missing)
{
    const FileRead result = ReadRegularFile(path, limit, bytes);
    if (result != FileRead::Ok && (result != FileRead::Missing || missing == MissingFile::Logged)) {
        LogRefusal(path, result, limit);
    }
    return result;
}

int OpenInputDescriptor(const std::string& path, std::size_t limit, FileRead& result)
{
    const int fd = OpenChecked(path, limit, result, nullptr);
    if (fd < 0) {
        if (result != FileRead::Missing) {
            LogRefusal(path, result, limit);
        }
        return -1;
    }
    // Only the open had to be non-blocking; the caller gets ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

std::FILE* OpenInputStdio(const std::string& path, std::size_t limit, FileRead& result)
{
    const int fd = OpenInputDescriptor(path, limit, result);
    if (fd < 0) {
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        result = FileRead::Unreadable;
        LogRefusal(path, result, limit);
    }
    return file;
}

void SkipByteOrderMark(std::string& bytes)
{
    // A text shorter than three bytes compares unequal and is left as it is.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
}

bool FirstWarningFor(const std::string& path)
{
    static std::mutex mutex;
    static std::set<std::string> warned;  // guarded by mutex
    const std::lock_guard lock(mutex);
    // Paths are compared as text, so two spellings of one file count separately.
    return warned.insert(path).second;
}

void ReportDamagedFile(const std::string& path, const std::string& kind, int line,
                       const std::string& word, const std::string& also)
{
    std::string what;
    if (line > 0) {
        what = "line " + std::to_string(line) + ": " +
               (word.empty() ? std::string("the file ends inside a record")
                             : "cannot read \"" + PrintableWord(word) + "\"") +
               "; the " + kind + " keeps what comes before it";
    }
    if (!also.empty()) {
        what += (what.empty() ? "" : ", ") + also;
    }
    if (what.empty()) {
        return;
    }
    MessageLog::GetInstance()->Write(path + ": " + what + "\n");
    if (FirstWarningFor(path)) {
        ShowMessage(
            "The " + kind + " file " + path + " is damaged and shown only in part:\n" + what,
            "Quellometer", PromptIcon::Warning);
    }
}

}  // namespace qm
