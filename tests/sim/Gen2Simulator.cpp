/*
 * Cuts the incoming bytes into frames, chooses an answer for each and sends it whole, in pieces or
 * on release. A frame passes from the length check to OnFrame, which parses it, applies the
 * silence rule and then takes a scripted answer, a handler's answer or the default, in that order.
 * Deliver is the common exit, used for fresh and for released answers. The answer tables and the
 * held list share one mutex and the silence state has its own; handlers run with neither locked.
 */
#include "tests/sim/Gen2Simulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>

namespace qm::sim {

namespace {

constexpr char kCommand = '\x1C';
constexpr char kProgram = '\x1D';
constexpr char kRaw = '\x1E';

// Text commands that carry no arguments and so have no ')' to end them.
constexpr std::array<std::string_view, 3> kBareCommands = {"ResetAll", "ExecuteMotors",
                                                           "RestartSampling"};

// True for opcodes whose frame is just the lead byte and the opcode. The sets differ by lead byte:
// ':' ends a program frame at two bytes, but a command frame with ':' runs on to a ')'.
bool CompleteAtOpcode(char frameByte, char opcode)
{
    if (frameByte == kCommand) {
        return std::string_view("\\@30x;<").find(opcode) != std::string_view::npos;
    }
    if (frameByte == kProgram) {
        return opcode == 'R' || opcode == ':';
    }
    return frameByte == kRaw && opcode == '\x03';
}

std::size_t UpToCloseParen(std::string_view pending)
{
    // The first ')' ends the frame, so arguments cannot contain one. Zero doubles as the
    // "incomplete" result.
    const std::size_t close = pending.find(')');
    return close == std::string_view::npos ? 0 : close + 1;
}

std::string Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The text between the first '(' at or after from and the final ')'.
std::string ArgsOf(std::string_view bytes, std::size_t from)
{
    const std::size_t open = bytes.find('(', from);
    if (open == std::string_view::npos || bytes.empty() || bytes.back() != ')') {
        return {};
    }
    // The 2 stands for the two parentheses: "b(3,1)" has size 6 and open 1, which leaves 3
    // characters, "3,1".
    return std::string(bytes.substr(open + 1, bytes.size() - open - 2));
}

}  // namespace

std::size_t Gen2FrameLength(std::string_view pending)
{
    if (pending.empty()) {
        return 0;
    }
    const char first = pending[0];
    if (first == kCommand || first == kProgram || first == kRaw) {
        if (pending.size() < 2) {
            return 0;
        }
        if (CompleteAtOpcode(first, pending[1])) {
            return 2;
        }
        return UpToCloseParen(pending);
    }
    for (std::string_view bare : kBareCommands) {
        // Bytes after a bare name are left for the next frame: "ResetAll" followed by more input
        // gives 8, while "Reset" gives 0.
        if (pending.substr(0, bare.size()) == bare) {
            return bare.size();
        }
        if (bare.substr(0, pending.size()) == pending) {
            return 0;  // may still become the bare command
        }
    }
    return UpToCloseParen(pending);
}

Gen2Frame ParseGen2Frame(std::string_view bytes)
{
    Gen2Frame frame;
    frame.bytes = std::string(bytes);
    if (bytes.empty()) {
        return frame;
    }
    const char first = bytes[0];
    if (first == kCommand || first == kProgram || first == kRaw) {
        frame.kind = first == kCommand   ? Gen2FrameKind::Command
                     : first == kProgram ? Gen2FrameKind::Program
                                         : Gen2FrameKind::Raw;
        frame.opcode = bytes.size() > 1 ? bytes[1] : '\0';
        if (frame.kind != Gen2FrameKind::Raw && bytes.size() > 2 && bytes[2] == '(') {
            frame.args = ArgsOf(bytes, 2);
        }
        return frame;
    }
    frame.kind = Gen2FrameKind::Text;
    const std::size_t open = bytes.find('(');
    // Without a '(' open is npos, and substr then takes the whole text as the name.
    frame.name = std::string(bytes.substr(0, open));
    if (open != std::string_view::npos) {
        frame.args = ArgsOf(bytes, open);
    }
    return frame;
}

std::vector<std::string> SplitArgs(std::string_view args)
{
    std::vector<std::string> parts;
    // Blank arguments give an empty list, but an empty field between commas is kept: "1,,2" gives
    // "1", "" and "2".
    if (Trim(args).empty()) {
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = args.find(',', start);
        // After the last comma the length is far too large, and substr clamps it to the end of the
        // text.
        parts.push_back(Trim(args.substr(start, comma - start)));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

bool Gen2Key::operator<(const Gen2Key& other) const
{
    return std::tie(kind, opcode, name) < std::tie(other.kind, other.opcode, other.name);
}

Gen2Key Gen2Key::Of(const Gen2Frame& frame)
{
    if (frame.kind == Gen2FrameKind::Text) {
        // Arguments are not part of the key, so "QueryRev(0)" and "QueryRev(1)" share one handler
        // and one script queue.
        return Text(frame.name);
    }
    return {frame.kind, frame.opcode, {}};
}

std::string Gen2Answer::WireBytes() const
{
    switch (form) {
        case Form::None:
            return {};
        case Form::Ack:
            return "OK\r";
        case Form::Line:
            return payload + "\r";
        case Form::Bytes:
            return payload;
    }
    return {};
}

Gen2Simulator::Gen2Simulator() : Simulator(Framing::Custom) {}

Gen2Simulator::~Gen2Simulator()
{
    // Stopping here, not in the base destructor, matters because this class's tables and mutexes
    // are destroyed before the base destructor runs.
    Stop();
}

void Gen2Simulator::SetHandler(const Gen2Key& key, Handler handler)
{
    std::lock_guard lock(m_tableMutex);
    m_handlers[key] = std::move(handler);
}

void Gen2Simulator::ScriptAnswer(const Gen2Key& key, Gen2Answer answer)
{
    std::lock_guard lock(m_tableMutex);
    m_script[key].push_back(std::move(answer));
}

void Gen2Simulator::SetDefaultAnswer(Gen2Answer answer)
{
    std::lock_guard lock(m_tableMutex);
    m_default = std::move(answer);
}

void Gen2Simulator::ReleaseHeld()
{
    std::vector<Gen2Answer> held;
    {
        std::lock_guard lock(m_tableMutex);
        // The list is emptied under the lock but delivered after it, since Deliver may lock the
        // same non-recursive mutex.
        held.swap(m_held);
    }
    for (Gen2Answer& answer : held) {
        answer.hold = false;
        Deliver(answer);
    }
}

std::size_t Gen2Simulator::HeldCount() const
{
    std::lock_guard lock(m_tableMutex);
    return m_held.size();
}

bool Gen2Simulator::WaitForHeld(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_tableMutex);
    return m_heldChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_held.size() >= count; });
}

std::vector<Gen2Frame> Gen2Simulator::Gen2Frames() const
{
    std::vector<Gen2Frame> frames;
    for (const ReceivedFrame& received : Frames()) {
        Gen2Frame frame = ParseGen2Frame(received.text);
        frame.realUs = received.realUs;
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::size_t Gen2Simulator::FrameLength(const std::string& pending)
{
    return Gen2FrameLength(pending);
}

void Gen2Simulator::OnFrame(const ReceivedFrame& received)
{
    Gen2Frame frame = ParseGen2Frame(received.text);
    frame.realUs = received.realUs;
    {
        std::lock_guard lock(m_silenceMutex);
        // The frame that trips the predicate goes unanswered too, and the flag then stays set
        // without asking the predicate again.
        if (!m_silent && m_silentFrom && m_silentFrom(frame)) {
            m_silent = true;
        }
        if (m_silent) {
            return;
        }
    }
    const Gen2Key key = Gen2Key::Of(frame);
    Gen2Answer answer;
    Handler handler;
    {
        std::lock_guard lock(m_tableMutex);
        auto scripted = m_script.find(key);
        // A used-up queue stays in the map, so finding the key alone does not prove that an answer
        // is left.
        if (scripted != m_script.end() && !scripted->second.empty()) {
            answer = std::move(scripted->second.front());
            scripted->second.pop_front();
        } else if (auto found = m_handlers.find(key); found != m_handlers.end()) {
            handler = found->second;
        } else {
            answer = m_default;
        }
    }
    // The copied handler runs outside the lock, so it can itself call SetHandler or ScriptAnswer
    // without deadlock.
    if (handler) {
        answer = handler(frame);
    }
    Deliver(answer);
}

void Gen2Simulator::Deliver(const Gen2Answer& answer)
{
    if (answer.hold) {
        {
            std::lock_guard lock(m_tableMutex);
            m_held.push_back(answer);
        }
        m_heldChanged.notify_all();
        return;
    }
    const std::string bytes = answer.WireBytes();
    if (bytes.empty()) {
        return;
    }
    std::size_t at = 0;
    int delayMs = answer.delayMs;
    // With 10 bytes, pieces {3, 4}, a delay of 20 and a gap of 5, this sends 3 bytes at 20 ms and
    // 4 at 25, and the remaining 3 follow at 30.
    for (std::size_t size : answer.pieces) {
        if (at >= bytes.size()) {
            break;
        }
        const std::size_t take = std::min(size, bytes.size() - at);
        SendAfter(bytes.substr(at, take), delayMs);
        at += take;
        delayMs += answer.pieceGapMs;
    }
    if (at < bytes.size()) {
        SendAfter(bytes.substr(at), delayMs);
    }
}

}  // namespace qm::sim
