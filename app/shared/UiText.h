// Program text (file names, device replies, messages) for the window side. Files keep their
// bytes, so a text may be UTF-8 or single-byte Windows-1252 (the degree sign 0xB0).
#pragma once

#include <QString>
#include <string>

namespace qm {

// UTF-8 when the bytes are valid UTF-8, else each byte as its Windows-1252 character.
QString ToUiText(const std::string& text);

}  // namespace qm
