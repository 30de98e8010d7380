/*
 * Sends short text commands through a Serial and collects the LF-ended answer, judging success by
 * the answer's length and asking a second time when it is too short.
 */
#include "devices/SerialCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/MessageLog.h"
#include "platform/Numbers.h"

namespace qm {

namespace {

// ReadUntil gives up at the limit-th byte even if that is the terminator, so 30 admits 29 bytes,
// LF included.
constexpr int kFirstAnswerLimit = 30;
constexpr int kSecondAnswerLimit = 60;

}  // namespace

int WriteCommandLine(Serial& port, const std::string& command, bool appendCR, bool appendLF)
{
    // The last 1 is the NUL: with CR and LF, 77 characters just fit the 80.
    const std::size_t needed = command.size() + (appendCR ? 1 : 0) + (appendLF ? 1 : 0) + 1;
    if (needed > static_cast<std::size_t>(kSerialLineBufferSize) ||
        command.find('\0') != std::string::npos) {
        MessageLog::GetInstance()->Write(FormatC("WriteFile failed with error %d.\n", EMSGSIZE),
                                         false);
        return SerialStatus::WriteFailed;
    }
    char buffer[kSerialLineBufferSize] = {};
    std::memcpy(buffer, command.data(), command.size());
    return port.WriteLine(buffer, appendCR, appendLF);
}

bool AskLineWithRetry(Serial& port, const std::string& command, std::string& line)
{
    line.clear();
    WriteCommandLine(port, command, true, true);
    port.ReadUntil('\n', kFirstAnswerLimit, line);
    // ReadUntil fills line only on Ok, so a failed read leaves it empty; a bare CR LF is 2.
    if (line.size() > 2) {
        return true;
    }
    // An empty or cut answer: purge and ask once more.
    port.ClearBuffers();
    line.clear();
    WriteCommandLine(port, command, true, true);
    port.ReadUntil('\n', kSecondAnswerLimit, line);
    return line.size() > 2;
}

bool IsPrintableReply(const std::string& reply)
{
    // An empty reply passes.
    return std::all_of(reply.begin(), reply.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\r' || byte == '\n';
    });
}

}  // namespace qm
