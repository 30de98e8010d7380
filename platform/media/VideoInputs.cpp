/*
 * Gathers the names of the video inputs as wide strings and converts text between wide strings and
 * UTF-8. A listing appends to the caller's vector, either from a fixed list that another caller
 * has installed or from the capture nodes followed by the simulated devices. The installed list is
 * a shared atomic pointer that is not owned here, so its vector must outlive any listing that may
 * still read it. Node names arrive as UTF-8 and pass through the decoder, which replaces malformed
 * input instead of failing.
 */
#include "platform/media/VideoInputs.h"

#include <atomic>

#include "platform/media/SimulatedGrabber.h"
#include "platform/media/VideoCapture.h"

namespace qm {
namespace {

std::atomic<const std::vector<std::wstring>*> g_names{nullptr};

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c)
{
    // A surrogate is replaced on its own, so a pair of them gives two U+FFFD and is not joined
    // into one character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = kReplacement;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

int ListVideoInputDevices(std::vector<std::wstring>& names)
{
    // The acquire pairs with the release in InstallVideoInputNames, so the contents of a list
    // filled before its installation are visible here.
    if (const auto* fixed = g_names.load(std::memory_order_acquire)) {
        names.insert(names.end(), fixed->begin(), fixed->end());
        return 1;
    }
    for (const VideoNodeInfo& node : VideoDevices().ListCaptureNodes()) {
        names.push_back(Utf8ToWide(node.name));
    }
    for (const auto& device : SimulatedGrabberDevices()) {
        names.push_back(device->UniqueName());
    }
    return 1;
}

const std::vector<std::wstring>* InstallVideoInputNames(const std::vector<std::wstring>* names)
{
    return g_names.exchange(names, std::memory_order_acq_rel);
}

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        AppendUtf8(out, static_cast<char32_t>(w));
    }
    return out;
}

std::string WideToAnsi(std::wstring_view text)
{
    return WideToUtf8(text);
}

std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The smallest value that needs this sequence length; a smaller result is an overlong
        // form. C0 80 decodes to 0, below 0x80, and becomes one U+FFFD.
        char32_t least = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
            least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
            least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
            least = 0x10000;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            // On a bad byte j stays on it, so it is decoded afresh: E2 82 41 gives U+FFFD and then
            // "A".
            if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        if (!ok || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<wchar_t>(kReplacement);
            i = j;  // the lead byte and its valid continuation bytes
            continue;
        }
        out += static_cast<wchar_t>(c);
        i = j;
    }
    return out;
}

}  // namespace qm
