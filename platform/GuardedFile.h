// The one way the program opens a file it reads: only a regular file is taken, opened without
// blocking (a FIFO without a writer, a device or a folder in a file's place is refused at
// once), and only up to a size fitting its kind. A refusal names the file and the reason in
// the message log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace qm {

// Caps by kind of file. The program's own text files are a few kilobytes to a few megabytes.
constexpr std::size_t kMaxTextFileBytes = 64u * 1024u * 1024u;  // test files, tables
constexpr std::size_t kMaxLayerFileBytes = 16u * 1024u * 1024u;
constexpr std::size_t kMaxMeshFileBytes = 256u * 1024u * 1024u;
constexpr std::size_t kMaxImageFileBytes = std::size_t{1} << 30;  // an uncompressed frame fits

enum class FileRead {
    Ok,
    Missing,     // no such file
    NotRegular,  // a folder, FIFO, device or socket
    TooLarge,    // above the cap of its kind
    Unreadable,  // no permission, or a read error
};

// "not a regular file", "larger than 64 MiB", ...: the reason of a refusal, for messages.
std::string FileReadReason(FileRead result, std::size_t limit);

// The bytes of a regular file of at most limit bytes. Nothing is logged.
FileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& bytes);

// Whether to log a missing file too; most readers treat a missing file as an empty table.
enum class MissingFile { Quiet, Logged };

// ReadRegularFile, with "Cannot read <path>: <reason>\n" in the message log on a refusal.
FileRead ReadInputFile(const std::string& path, std::size_t limit, std::string& bytes,
                       MissingFile missing = MissingFile::Quiet);

// A read-only descriptor (close-on-exec, blocking again once checked) of a regular file of at
// most limit bytes, or -1 with result saying why; a refusal other than Missing is logged.
int OpenInputDescriptor(const std::string& path, std::size_t limit, FileRead& result);
// The same as a stdio stream in "rb" mode; null on a refusal.
std::FILE* OpenInputStdio(const std::string& path, std::size_t limit, FileRead& result);

// Removes a leading UTF-8 byte-order mark (Windows editors write one).
void SkipByteOrderMark(std::string& bytes);

// True the first time it is asked for this path in the process: a damaged file read again and
// again (each image selection re-reads the layer) is shown to the operator once.
bool FirstWarningFor(const std::string& path);

// A file of the given kind ("layer", "mesh") read only in part. line > 0: reading stopped at
// that line, at word (empty: the file ends inside a record); also: what else was left out,
// or empty. One log line each time, a warning box the first time for the path.
void ReportDamagedFile(const std::string& path, const std::string& kind, int line,
                       const std::string& word, const std::string& also);

}  // namespace qm
