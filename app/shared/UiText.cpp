#include "app/shared/UiText.h"

#include <QStringDecoder>

namespace qm {
namespace {

// Windows-1252 0x80..0x9F; the rest of the upper half is Latin-1. 0 marks the unassigned ones,
// which stay as their Latin-1 control characters.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

QString ToUiText(const std::string& text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) {
        return decoded;
    }
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char c : text) {
        char16_t u = c;
        if (c >= 0x80 && c < 0xA0 && kHighControls[c - 0x80] != 0) {
            u = kHighControls[c - 0x80];
        }
        result.append(QChar(u));
    }
    return result;
}

}  // namespace qm
