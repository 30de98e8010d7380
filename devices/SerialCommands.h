// Short text commands over a Serial, as the small instruments (heater, contact sensor, piezo
// controller) speak them: one shared way to send a command line and to ask for an answer line.
#pragma once

#include <string>

#include "devices/Serial.h"

namespace qm {

// WriteLine of command with the terminators asked for. A command that does not fit the line
// buffer with them (and its NUL) is refused with status 4 and WriteLine's failure text; nothing
// is sent and nothing is cut.
int WriteCommandLine(Serial& port, const std::string& command, bool appendCR, bool appendLF);

// Sends command with CR LF and reads the LF-ended answer (at most 30 bytes). An answer of two
// characters or fewer (none, or a bare line end) brings a purge, the command once more, and a
// read of at most 60 bytes. True with line holding the answer, terminator included, when one of
// three or more characters came; false otherwise (line then holds what was read, if anything).
bool AskLineWithRetry(Serial& port, const std::string& command, std::string& line);

// True when every byte of a reply is printable text (tabs and line ends included): a reply with
// any other byte is garbled and confirms nothing.
bool IsPrintableReply(const std::string& reply);

}  // namespace qm
