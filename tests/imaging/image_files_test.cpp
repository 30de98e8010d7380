/*
 * Checks how images are written to and read from TIFF and JPEG files, and how the acquisition
 * settings travel as a text line in the TIFF description. To avoid testing the loader only against
 * itself, files are also built byte by byte, read with plain libtiff, or shown to command-line
 * tools. The loader's results run through the tests as numbers: 0 for success, 2 for a failed
 * write, 3 for a format it does not handle, 4 for a failed read. A refused read must leave the
 * caller's image as it was, which a small marker image proves. Tests that touch files work in a
 * temporary folder of their own.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "platform/MessageLog.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with its contents when the object goes out of scope, also
// after a failed assertion.
class ImageFolder {
public:
    ImageFolder()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "qm_imgfiles_XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~ImageFolder()
    {
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // Gives a string because that is what the loader and the shell commands take. It binds tighter
    // than +, so dir / "a" + ".tif" extends the finished path.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns what the command printed and drops its exit status. Callers add 2>&1, so a tool that is
// not installed shows up as its error text in the failed assertion.
std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> chunk{};
    size_t n = 0;
    // Reads until fread gives 0; the count n is used because the last chunk is usually short and
    // carries no terminator.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        output.append(chunk.data(), n);
    }
    ::pclose(pipe);
    return output;
}

// A baseline little-endian TIFF built byte by byte, independent of libtiff's writer.
struct HandTiff {
    // The defaults describe a valid 4 x 3 grey image with one row per strip; a test changes just
    // the fields it is about.
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    // False leaves the tag out altogether, which is different from writing a wrong value.
    bool writeBitsPerSample = true;
    // 0 is min-is-white, 1 min-is-black, 2 RGB.
    int photometric = 1;  // -1: no tag
    uint32_t rowsPerStrip = 1;
    int planar = -1;  // -1: no tag
    std::string description;
    std::vector<std::vector<uint8_t>> strips;
    // Filled in, these are written as they stand, so a file can lie about its strip sizes.
    std::vector<uint32_t> byteCounts;  // empty: the strips' sizes
};

// Works in two passes: the first collects the tags and fixes where everything goes, the second
// writes in that same order. Strip offsets are needed inside the directory but depend on its size,
// so they start as zeros of the right length and are replaced once the layout is known.
std::vector<uint8_t> BuildTiff(const HandTiff& t)
{
    struct Entry {
        // Type 2 is text, 3 a 16-bit and 4 a 32-bit number.
        uint16_t tag, type;
        // Counts values, not bytes: three 32-bit offsets are count 3 with 12 bytes of data.
        uint32_t count;
        std::vector<uint8_t> data;  // little-endian values
    };
    // Shifts bytes out one by one, so the result is little-endian on any host.
    auto u16 = [](std::vector<uint16_t> v) {
        std::vector<uint8_t> b;
        for (uint16_t x : v) {
            b.push_back(static_cast<uint8_t>(x));
            b.push_back(static_cast<uint8_t>(x >> 8));
        }
        return b;
    };
    auto u32 = [](std::vector<uint32_t> v) {
        std::vector<uint8_t> b;
        for (uint32_t x : v) {
            for (int i = 0; i < 4; ++i) {
                b.push_back(static_cast<uint8_t>(x >> (8 * i)));
            }
        }
        return b;
    };
    std::vector<uint32_t> counts = t.byteCounts;
    if (counts.empty()) {
        for (const auto& s : t.strips) {
            counts.push_back(static_cast<uint32_t>(s.size()));
        }
    }
    std::vector<Entry> entries;
    // TIFF wants directory entries in ascending tag order, so a new tag has to be inserted at its
    // place and not appended.
    entries.push_back({256, 4, 1, u32({t.width})});
    entries.push_back({257, 4, 1, u32({t.height})});
    if (t.writeBitsPerSample) {
        entries.push_back({258, 3, t.samplesPerPixel,
                           u16(std::vector<uint16_t>(t.samplesPerPixel, t.bitsPerSample))});
    }
    entries.push_back({259, 3, 1, u16({1})});
    if (t.photometric >= 0) {
        entries.push_back({262, 3, 1, u16({static_cast<uint16_t>(t.photometric)})});
    }
    if (!t.description.empty()) {
        std::vector<uint8_t> d(t.description.begin(), t.description.end());
        // The terminating zero belongs to a TIFF text and is included in its count.
        d.push_back(0);
        entries.push_back({270, 2, static_cast<uint32_t>(d.size()), d});
    }
    // Remembered because the optional tags before it shift its position.
    const size_t offsetsEntry = entries.size();
    entries.push_back({273, 4, static_cast<uint32_t>(t.strips.size()),
                       u32(std::vector<uint32_t>(t.strips.size(), 0))});
    entries.push_back({277, 3, 1, u16({t.samplesPerPixel})});
    entries.push_back({278, 4, 1, u32({t.rowsPerStrip})});
    entries.push_back({279, 4, static_cast<uint32_t>(counts.size()), u32(counts)});
    if (t.planar >= 0) {
        entries.push_back({284, 3, 1, u16({static_cast<uint16_t>(t.planar)})});
    }

    // Header, IFD, then out-of-line values, then strip data.
    const uint32_t ifdSize = static_cast<uint32_t>(2 + 12 * entries.size() + 4);
    // With the default tags there are 9 entries: the directory takes 2 + 108 + 4 = 114 bytes and
    // ends at 122. For three strips the offsets then go to 122, the byte counts to 134 and the
    // pixels start at 146.
    uint32_t extra = 8 + ifdSize;
    std::vector<uint32_t> valueOffsets(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Values of up to 4 bytes live inside the entry itself; longer ones get a place behind the
        // directory.
        if (entries[i].data.size() > 4) {
            valueOffsets[i] = extra;
            // Rounded up to an even length, since TIFF values must begin on even offsets.
            extra += static_cast<uint32_t>(entries[i].data.size() + (entries[i].data.size() & 1));
        }
    }
    std::vector<uint32_t> stripOffsets;
    uint32_t at = extra;
    for (const auto& s : t.strips) {
        stripOffsets.push_back(at);
        at += static_cast<uint32_t>(s.size());
    }
    // The byte length equals that of the zeros it replaces, so the positions computed above stay
    // right.
    entries[offsetsEntry].data = u32(stripOffsets);
    // Guards that assumption: values that need a place of their own must have been given one.
    if (entries[offsetsEntry].data.size() > 4 && valueOffsets[offsetsEntry] == 0) {
        ADD_FAILURE() << "offsets layout";
    }

    // "II" marks little-endian, 42 is TIFF's fixed number, and the directory starts at byte 8,
    // right behind this header.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) {
        auto b = u16({v});
        out.insert(out.end(), b.begin(), b.end());
    };
    auto put32 = [&](uint32_t v) {
        auto b = u32({v});
        out.insert(out.end(), b.begin(), b.end());
    };
    put16(static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.data.size() > 4) {
            put32(valueOffsets[i]);
        } else {
            std::vector<uint8_t> v = e.data;
            // Short values stand at the start of the 4-byte field and the rest is zero.
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    // No further directory: the file holds one image.
    put32(0);
    // Has to visit the entries in the order, and with the padding, that the offsets were computed
    // with; otherwise the offsets written above point to the wrong bytes.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].data.size() > 4) {
            out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
            if (entries[i].data.size() & 1) {
                out.push_back(0);
            }
        }
    }
    for (const auto& s : t.strips) {
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Rows of a w x h image with `bytesPerPixel`, grouped rowsPerStrip rows per strip.
std::vector<std::vector<uint8_t>> Strips(const std::vector<uint8_t>& pixels, size_t rowBytes,
                                         uint32_t height, uint32_t rowsPerStrip)
{
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        // The last strip takes what is left: 20 rows at 7 per strip give 7, 7 and 6.
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        strips.emplace_back(pixels.begin() + static_cast<long>(y * rowBytes),
                            pixels.begin() + static_cast<long>((y + rows) * rowBytes));
    }
    return strips;
}

// Repeatable noise: unsigned arithmetic wraps the same way everywhere, so a length and a seed give
// the same bytes on each run.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after short periods.
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

// A tiny grey image that no test file resembles. Handed to a read that should fail, it shows
// whether the loader replaced or changed the caller's image.
std::unique_ptr<Image> Sentinel()
{
    std::unique_ptr<Image> p;
    CImageLoader::CreateFilledImage(p, kKindMono8, kFormatTiff, 3, 2, 77);
    return p;
}

// The counterpart of Sentinel. The null check is fatal because the lines after it use the pointer.
void ExpectSentinel(const std::unique_ptr<Image>& p)
{
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetKind(), kKindMono8);
    EXPECT_EQ(p->GetWidth(), 3u);
    EXPECT_EQ(p->GetPixel(2, 1), 77);
}

// A smooth colour picture: JPEG keeps it within a few levels.
std::unique_ptr<Image> SmoothColour(uint32_t w, uint32_t h, bool bgr)
{
    std::unique_ptr<Image> p;
    CImageLoader::CreateFilledImage(p, kKindRGB8, kFormatTiff, w, h, 0);
    // Sets the flag but not the bytes: the loop writes the same values either way, so the flag
    // alone decides whether the first byte is blue or red.
    static_cast<ImageRGB8&>(*p).SetBGR(bgr);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = p->GetBuffer() + (y * w + x) * 3;
            // Stays below 256 for widths up to 108; a wrap would put a hard edge into the picture
            // and spoil the JPEG comparison. The widest picture used here is 64.
            q[0] = static_cast<uint8_t>(40 + x * 2);
            q[1] = static_cast<uint8_t>(100 + y);
            q[2] = static_cast<uint8_t>(200 - x);
        }
    }
    return p;
}

// Works in int so that a difference such as 3 - 5 does not wrap; an empty range gives 0.
int MaxDifference(const uint8_t* a, const uint8_t* b, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
    return worst;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The settings line

TEST(SettingsLine, FormatsEveryFieldAndParsesBack)
{
    AcquisitionSettings s;
    s.cameraCode = 5;
    s.lightCode = 1;
    // A fresh object with two codes set: numbers print as zeros, but the two light values default
    // to -1.
    const std::string line = s.FormatLine();
    EXPECT_EQ(line,
              "EXPOSE 0 GAIN 0 OFFSET 0 SHUTTER 0 BIN 0 COOL 0 XSCALE 0.000000 YSCALE 0.000000 "
              "XPOS 0 YPOS 0 XFULL 0 YFULL 0 CAMERA DMK33UX LIGHT Volpi -1 -1 TEMP 0.000000");

    // Almost every number here is different, so two fields exchanged in writing or parsing would
    // show. Negative values and 65535, the top of the bin range, test the limits.
    AcquisitionSettings full;
    full.cameraCode = 10;
    full.exposure = -12;
    full.gain = 34;
    full.offset = 56;
    full.shutter = 78;
    full.bin = 65535;
    full.cool = 3;
    full.xScale = 1234.5f;
    full.yScale = 0.25f;
    full.xPosition = -7;
    full.yPosition = 8;
    full.xFull = 2592;
    full.yFull = 1944;
    full.lightCode = 0;
    full.lightValue1 = 11;
    full.lightValue2 = -22;
    full.temperature = 37.5f;
    full.noMapping = 1;
    AcquisitionSettings back;
    // Set to the opposite of the source, so that a value carried over by the line would be
    // noticed.
    back.noMapping = 0;
    back.ParseLine(full.FormatLine());
    EXPECT_EQ(back.cameraCode, 10);
    EXPECT_EQ(back.exposure, -12);
    EXPECT_EQ(back.gain, 34);
    EXPECT_EQ(back.offset, 56);
    EXPECT_EQ(back.shutter, 78);
    EXPECT_EQ(back.bin, 65535);
    EXPECT_EQ(back.cool, 3);
    EXPECT_FLOAT_EQ(back.xScale, 1234.5f);
    EXPECT_FLOAT_EQ(back.yScale, 0.25f);
    EXPECT_EQ(back.xPosition, -7);
    EXPECT_EQ(back.yPosition, 8);
    EXPECT_EQ(back.xFull, 2592);
    EXPECT_EQ(back.yFull, 1944);
    EXPECT_EQ(back.lightCode, 0);
    EXPECT_EQ(back.lightValue1, 11);
    EXPECT_EQ(back.lightValue2, -22);
    EXPECT_FLOAT_EQ(back.temperature, 37.5f);
    EXPECT_EQ(back.noMapping, 0);  // not in the line: the target keeps its value

    AcquisitionSettings round;
    round.ParseLine(line);
    EXPECT_EQ(round.cameraCode, 5);
    EXPECT_EQ(round.lightCode, 1);
    EXPECT_EQ(round.lightValue1, -1);

    // The bounded form cuts and terminates, and tells the whole length.
    char small[16];
    // Returns the length of the full line, not of what was stored, so a caller can detect the cut.
    // The 16-byte buffer holds 15 characters and the terminator.
    EXPECT_EQ(s.FormatLine(small, sizeof small), line.size());
    EXPECT_EQ(std::string(small), line.substr(0, 15));
}

TEST(SettingsLine, NameTables)
{
    // "DMK" is a second name for code 5. Writing uses "DMK33UX", so the short form does not
    // survive a round trip.
    EXPECT_EQ(CameraCodeForName("DMK"), 5);
    EXPECT_EQ(CameraCodeForName("DMK33UX"), 5);
    EXPECT_EQ(CameraCodeForName("Virtual"), -1);
    EXPECT_EQ(CameraCodeForName("dmk33ux"), -1);
    EXPECT_EQ(CameraNameForCode(7), "?");
    EXPECT_EQ(CameraNameForCode(5), "DMK33UX");
    EXPECT_EQ(CameraNameForCode(0), "Dage");
    EXPECT_EQ(CameraNameForCode(9), "See3Cam");
    EXPECT_EQ(CameraNameForCode(10), "DMK27AU");
    EXPECT_EQ(LightNameForCode(0), "Fostec8375");
    EXPECT_EQ(LightNameForCode(2), "?");
    EXPECT_EQ(LightCodeForName("Volpi"), 1);
    // "?" is what an unknown code prints as, and it does not lead back to a code.
    EXPECT_EQ(LightCodeForName("?"), -1);

    AcquisitionSettings s;
    s.cameraCode = 7;
    // The light code was left at its default, which has no name either, so both names print as
    // "?".
    EXPECT_NE(s.FormatLine().find("CAMERA ? LIGHT ? -1 -1"), std::string::npos);
}

TEST(SettingsLine, ParseSkipsUnknownTokensAndStopsAtTheFirstBadValue)
{
    // The numbers in a row are the fields expected after its text is parsed into a fresh object.
    struct Case {
        const char* text;
        int gain, offset, bin, camera, light, light1, light2;
        float xScale;
    };
    // Reset values: gain 0, offset 0, bin 0, camera -1, light -1, -1, -1, xscale 0.
    const Case cases[] = {
        {"GAIN 7", 7, 0, 0, -1, -1, -1, -1, 0.0f},
        {"foo OFFSET 3 bar GAIN 9 XSCALE 1.5", 9, 3, 0, -1, -1, -1, -1, 1.5f},
        {"GAIN 5 BIN 70000 OFFSET 3", 5, 0, 0, -1, -1, -1, -1, 0.0f},  // out of range: stop
        {"BIN -1 GAIN 4", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"GAIN x OFFSET 2", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"GAIN 12abc OFFSET 2", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"GAIN 99999999999 OFFSET 2", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"XSCALE nan GAIN 1", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"XSCALE 1e300 GAIN 1", 0, 0, 0, -1, -1, -1, -1, 0.0f},
        {"gain 3 GAIN 2", 2, 0, 0, -1, -1, -1, -1, 0.0f},  // keys are case-sensitive
        {"CAMERA DMK LIGHT Volpi 3 4 BIN 2", 0, 0, 2, 5, 1, 3, 4, 0.0f},
        {"LIGHT Fostec8375 3 GAIN 1", 0, 0, 0, -1, 0, 3, -1, 0.0f},
        {"\tGAIN\n8\r\nCAMERA", 8, 0, 0, -1, -1, -1, -1, 0.0f},
        {"", 0, 0, 0, -1, -1, -1, -1, 0.0f},
    };
    // A bad value ends the parse, and fields set before it stay: "GAIN 5 BIN 70000 OFFSET 3" keeps
    // the gain, but 70000 exceeds 65535, so the offset is not reached. After "LIGHT Fostec8375 3"
    // the parser wants a second number, meets GAIN, and stops with the second value at -1 and the
    // gain at 0. A number must fill its whole token, so 12abc is refused.
    for (const Case& c : cases) {
        AcquisitionSettings s;
        s.ParseLine(c.text);
        EXPECT_EQ(s.gain, c.gain) << c.text;
        EXPECT_EQ(s.offset, c.offset) << c.text;
        EXPECT_EQ(s.bin, c.bin) << c.text;
        EXPECT_EQ(s.cameraCode, c.camera) << c.text;
        EXPECT_EQ(s.lightCode, c.light) << c.text;
        EXPECT_EQ(s.lightValue1, c.light1) << c.text;
        EXPECT_EQ(s.lightValue2, c.light2) << c.text;
        EXPECT_FLOAT_EQ(s.xScale, c.xScale) << c.text;
        EXPECT_EQ(s.exposure, 0);
        EXPECT_EQ(s.noMapping, 0);
    }
    // Fields not named keep their values.
    AcquisitionSettings s;
    // Parsing overwrites the keys it finds and does not reset the object first.
    s.shutter = 44;
    s.ParseLine("GAIN 1");
    EXPECT_EQ(s.shutter, 44);
}

TEST(SettingsLine, SameBytesUnderADecimalCommaLocale)
{
    AcquisitionSettings s;
    s.xScale = 1234.5f;
    s.temperature = 21.25f;
    const std::string classic = s.FormatLine();
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed call leaves the locale as it was, so the skip has nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/setup generates it)";
    }
    const std::string german = s.FormatLine();
    AcquisitionSettings back;
    back.ParseLine("XSCALE 2.5 TEMP 1.75");
    // The locale belongs to the whole process, so it is put back before any assertion and before
    // later tests run.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(german, classic);
    EXPECT_NE(classic.find("XSCALE 1234.500000"), std::string::npos);
    EXPECT_FLOAT_EQ(back.xScale, 2.5f);
    EXPECT_FLOAT_EQ(back.temperature, 1.75f);
}

// ---------------------------------------------------------------------------------------------
// Names and formats

TEST(ImageFiles, FormatsByExtensionAndWrittenNames)
{
    CImageLoader loader;
    const std::pair<const char*, int> formats[] = {
        {"a.tif", 0},   {"a.TIF", 0},  {"a.Tif", 0},  {"dir/b.F", 0},   {"b.f", 0},
        {"c.jpg", 1},   {"c.JPG", 1},  {"a.tiff", -1}, {"a.jpeg", -1}, {"a.png", -1},
        {"tif", 0},     {"noext", -1}, {"a.", -1},     {"x.jpg/y", -1}, {"a.tif.bak", -1},
    };
    // What follows the last dot decides, in any letter case, and it has to match in full: "a.tiff"
    // and "a.jpeg" are refused. A name without a dot is taken whole, which is why "tif" counts as
    // TIFF, and "x.jpg/y" is not a JPEG because of its folder.
    for (const auto& [path, format] : formats) {
        EXPECT_EQ(loader.GetFormatFromExtension(path), format) << path;
    }
    const std::array<std::array<const char*, 3>, 9> names = {{
        {"a.tif", "jpg", "a.jpg"},
        {"a", "tif", "a.tif"},
        {"a.TIF", "tif", "a.TIF.tif"},
        {"a.png", "tif", "a.tif"},
        {"a.", "jpg", "a.jpg"},
        {"x.png_run/img001", "tif", "x.png_run/img001.tif"},
        {"x.tif.d/img", "jpg", "x.tif.d/img.jpg"},
        {"img.jpg", "jpg", "img.jpg"},
        {"img.tiff", "tif", "img.tiff.tif"},
    }};
    // An ending of .tif, .jpg or .png in lower case, or a bare dot, is replaced. Others are kept
    // and extended, so "a.TIF" becomes "a.TIF.tif" although reading accepts upper case. A dot in a
    // folder name is not an ending.
    for (const auto& n : names) {
        EXPECT_EQ(CImageLoader::ImageFileName(n[0], n[1]), n[2]) << n[0];
    }
}

TEST(ImageFiles, PngIsNamedButNeverWrittenAndOtherFormatsAreRefused)
{
    ImageFolder dir;
    CImageLoader loader;
    std::unique_ptr<Image> p;
    CImageLoader::CreateFilledImage(p, kKindMono8, kFormatPng, 8, 8, 1);
    // A PNG write reports success without creating a file, so 0 does not prove by itself that a
    // file exists; the empty folder below confirms it.
    EXPECT_EQ(loader.WriteImage(p.get(), dir / "a", 75, false, false), 0);
    p->SetFileFormat(kFormatNone);
    EXPECT_EQ(loader.WriteImage(p.get(), dir / "a", 75, false, false), 3);
    p->SetFileFormat(7);
    EXPECT_EQ(loader.WriteImage(p.get(), dir / "a", 75, false, true), 3);
    EXPECT_TRUE(fs::is_empty(dir.path()));

    std::unique_ptr<Image> read;
    // Neither file exists, yet the result is 3 and not 4: the name's ending is judged before the
    // file is opened.
    EXPECT_EQ(loader.ReadImage(read, dir / "x.png"), 3);
    EXPECT_EQ(loader.ReadImage(read, dir / "x.tiff"), 3);
    // Odd starting values, so that a failed call that writes to its outputs would be seen.
    uint32_t w = 5, h = 6;
    EXPECT_EQ(loader.GetImageSize(dir / "x.png", w, h), 3);
    EXPECT_EQ(loader.GetImageSize(dir / "missing.tif", w, h), 4);
    EXPECT_EQ(loader.GetImageSize(dir / "missing.jpg", w, h), 4);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 6u);
}

// ---------------------------------------------------------------------------------------------
// TIFF reading from hand-built files

TEST(TiffRead, HandBuiltFilesReadWithTheirSettings)
{
    ImageFolder dir;
    CImageLoader loader;
    const std::vector<uint8_t> pixels = Pattern(4 * 3, 1);

    HandTiff t;
    t.description = "GAIN 7";
    t.strips = Strips(pixels, 4, 3, 1);
    WriteBytes(dir / "g.tif", BuildTiff(t));
    // The same bytes under an upper-case name: the ending has to be recognised in either case when
    // reading too.
    WriteBytes(dir / "G.TIF", BuildTiff(t));
    for (const char* name : {"g.tif", "G.TIF"}) {
        std::unique_ptr<Image> p;
        ASSERT_EQ(loader.ReadImage(p, dir / name), 0) << name;
        ASSERT_EQ(p->GetKind(), kKindMono8);
        EXPECT_EQ(p->GetFileFormat(), kFormatTiff);
        EXPECT_EQ(p->GetWidth(), 4u);
        EXPECT_EQ(p->GetHeight(), 3u);
        EXPECT_EQ(p->GetSignificantBits(), 8);
        EXPECT_EQ(std::memcmp(p->GetBuffer(), pixels.data(), pixels.size()), 0);
        AcquisitionSettings expected;
        expected.gain = 7;
        // Comparing whole lines checks that the description changed the gain and left the other
        // written fields at their defaults.
        EXPECT_EQ(p->Settings().FormatLine(), expected.FormatLine());
        EXPECT_NE(p->GetDistortion(), nullptr);
    }
    uint32_t w = 0, h = 0;
    EXPECT_EQ(loader.GetImageSize(dir / "g.tif", w, h), 0);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);

    // 7 rows per strip over 20 rows: the last strip is short.
    const std::vector<uint8_t> tall = Pattern(5 * 20, 2);
    HandTiff s;
    s.width = 5;
    s.height = 20;
    s.rowsPerStrip = 7;
    s.strips = Strips(tall, 5, 20, 7);
    // Strips of 7, 7 and 6 rows: a reader that assumes full strips would run past the end of the
    // 100 pixels.
    WriteBytes(dir / "s.tif", BuildTiff(s));
    std::unique_ptr<Image> p;
    ASSERT_EQ(loader.ReadImage(p, dir / "s.tif"), 0);
    EXPECT_EQ(std::memcmp(p->GetBuffer(), tall.data(), tall.size()), 0);

    // Colour, three samples: R, G, B bytes as stored, BGR flag false.
    const std::vector<uint8_t> rgb = Pattern(4 * 3 * 3, 3);
    HandTiff c;
    c.samplesPerPixel = 3;
    c.photometric = 2;
    // A row is 4 pixels of 3 bytes, so 12 bytes per strip.
    c.strips = Strips(rgb, 12, 3, 1);
    WriteBytes(dir / "c.tif", BuildTiff(c));
    ASSERT_EQ(loader.ReadImage(p, dir / "c.tif"), 0);
    ASSERT_EQ(p->GetKind(), kKindRGB8);
    EXPECT_FALSE(static_cast<ImageRGB8&>(*p).IsBGR());
    EXPECT_EQ(std::memcmp(p->GetBuffer(), rgb.data(), rgb.size()), 0);
}

TEST(TiffRead, MinIsWhiteInvertsOnlyEightBitData)
{
    ImageFolder dir;
    CImageLoader loader;
    // The same 8 bytes serve twice: as 4 x 2 pixels of 8 bits and as 2 x 2 pixels of 16 bits.
    const std::vector<uint8_t> pixels = {0, 1, 254, 255, 10, 20, 30, 40};
    HandTiff t;
    t.width = 4;
    t.height = 2;
    t.photometric = 0;
    t.strips = Strips(pixels, 4, 2, 1);
    WriteBytes(dir / "w8.tif", BuildTiff(t));
    std::unique_ptr<Image> p;
    ASSERT_EQ(loader.ReadImage(p, dir / "w8.tif"), 0);
    // 255 minus the stored value: 254 becomes 1 and 10 becomes 245.
    const uint8_t inverted[] = {255, 254, 1, 0, 245, 235, 225, 215};
    EXPECT_EQ(std::memcmp(p->GetBuffer(), inverted, 8), 0);

    HandTiff w;
    w.width = 2;
    w.height = 2;
    w.bitsPerSample = 16;
    w.photometric = 0;
    w.strips = Strips(pixels, 4, 2, 1);  // 2 words per row
    WriteBytes(dir / "w16.tif", BuildTiff(w));
    ASSERT_EQ(loader.ReadImage(p, dir / "w16.tif"), 0);
    ASSERT_EQ(p->GetKind(), kKindMono16);
    EXPECT_EQ(p->GetSignificantBits(), 16);
    EXPECT_EQ(std::memcmp(p->GetBuffer(), pixels.data(), 8), 0);
    // The second word is the bytes 254, 255 with the low one first: 255 * 256 + 254 = 65534.
    EXPECT_EQ(p->GetPixel(1, 0), 255 * 256 + 254);
}

TEST(TiffRead, HostileFilesGiveFourAndLeaveTheImage)
{
    ImageFolder dir;
    CImageLoader loader;
    // File names with their bytes; the loop below expects the same refusal from each, and the name
    // tells which one broke.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    const std::vector<uint8_t> pixels = Pattern(4 * 3, 4);

    HandTiff noBits;
    // Without this tag TIFF assumes 1 bit per sample, which the loader does not read.
    noBits.writeBitsPerSample = false;
    noBits.strips = Strips(pixels, 4, 3, 1);
    files.emplace_back("nobits.tif", BuildTiff(noBits));

    HandTiff bits12 = noBits;
    bits12.writeBitsPerSample = true;
    bits12.bitsPerSample = 12;
    files.emplace_back("bits12.tif", BuildTiff(bits12));

    HandTiff rgb16;
    rgb16.bitsPerSample = 16;
    rgb16.samplesPerPixel = 3;
    rgb16.photometric = 2;
    rgb16.strips = Strips(Pattern(4 * 3 * 6, 5), 24, 3, 1);
    files.emplace_back("rgb16.tif", BuildTiff(rgb16));

    HandTiff planar;
    planar.samplesPerPixel = 3;
    planar.photometric = 2;
    // Value 2 stores the colours in separate planes. The sizes are consistent for that layout, so
    // the layout itself is what has to be refused.
    planar.planar = 2;
    planar.strips = Strips(Pattern(4 * 3 * 3, 6), 4, 9, 1);  // 3 planes of 3 rows
    files.emplace_back("planar.tif", BuildTiff(planar));

    // The strips claim fewer bytes than the image needs, or more: both bounded.
    HandTiff shortStrips;
    shortStrips.strips = Strips(pixels, 4, 3, 1);
    // Two strips for three rows: the byte counts are honest, but the pixels do not fill the image.
    shortStrips.strips.pop_back();
    shortStrips.byteCounts = {4, 4};
    files.emplace_back("short.tif", BuildTiff(shortStrips));

    HandTiff absurd;
    // 100000 x 100000 claims 10000 million pixels, backed by 16 bytes, and the product does not
    // fit in 32 bits. The size has to be refused, not allocated or cut short.
    absurd.width = 100000;
    absurd.height = 100000;
    absurd.strips = {std::vector<uint8_t>(16, 1)};
    absurd.rowsPerStrip = 100000;
    files.emplace_back("absurd.tif", BuildTiff(absurd));

    files.emplace_back("empty.tif", std::vector<uint8_t>{});
    files.emplace_back("garbage.tif", Pattern(300, 7));
    std::vector<uint8_t> cut = BuildTiff(noBits);
    // Ends inside the first entry: 8 bytes of header, 2 of entry count and 10 of the entry's 12.
    files.emplace_back("cut.tif", std::vector<uint8_t>(cut.begin(), cut.begin() + 20));

    for (const auto& [name, bytes] : files) {
        WriteBytes(dir / name, bytes);
        // A new marker image for each file, so a change made by one read cannot hide in the next.
        std::unique_ptr<Image> p = Sentinel();
        EXPECT_EQ(loader.ReadImage(p, dir / name), 4) << name;
        ExpectSentinel(p);
    }

    // A tiled file, written by libtiff itself.
    {
        TIFF* tif = TIFFOpen((dir / "tiled.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        // One 16 x 16 tile, written four times to cover the 32 x 32 image.
        std::vector<uint8_t> tile(16 * 16, 9);
        for (uint32_t i = 0; i < 4; ++i) {
            TIFFWriteEncodedTile(tif, i, tile.data(), static_cast<tmsize_t>(tile.size()));
        }
        // Closing writes the directory; before this the file is not complete enough to read.
        TIFFClose(tif);
        std::unique_ptr<Image> p = Sentinel();
        EXPECT_EQ(loader.ReadImage(p, dir / "tiled.tif"), 4);
        ExpectSentinel(p);
    }

    // A strip larger than the buffer left: the read stops at the image's size.
    HandTiff big;
    big.width = 4;
    big.height = 2;
    big.rowsPerStrip = 2;
    big.strips = {Pattern(4 * 2, 8)};
    std::vector<uint8_t> bytes = BuildTiff(big);
    WriteBytes(dir / "big.tif", bytes);
    std::unique_ptr<Image> p;
    // The file is valid before it is patched, so the later result comes from the patch.
    EXPECT_EQ(loader.ReadImage(p, dir / "big.tif"), 0);
    // Height patched down to 1 after the fact: 8 bytes of strip for a 4-byte buffer.
    for (size_t i = 10; i + 12 <= bytes.size(); i += 12) {
        // Entries are 12 bytes each and begin at byte 10, behind the header and the entry count.
        // Tag 257, the height, is the bytes 1, 1, and its value starts 8 bytes into the entry.
        if (bytes[i] == 1 && bytes[i + 1] == 1) {  // tag 257
            bytes[i + 8] = 1;
            break;
        }
    }
    WriteBytes(dir / "big1.tif", bytes);
    p = Sentinel();
    const int r = loader.ReadImage(p, dir / "big1.tif");
    // Refusing the file or reading one row are both acceptable; what matters is that an accepted
    // image holds 4 bytes and no more.
    EXPECT_TRUE(r == 0 || r == 4) << r;
    if (r == 0) {
        EXPECT_EQ(p->GetByteSize(), 4u);
    }
}

// ---------------------------------------------------------------------------------------------
// TIFF writing, checked with libtiff's plain reader and with the tools

TEST(TiffWrite, RoundTripsAndKeepsTheCallersPixels)
{
    ImageFolder dir;
    CImageLoader loader;
    for (bool compress : {false, true}) {
        // Whichever way the last argument is set, the caller's pixels must be the same after the
        // write as before it.
        for (bool inPlace : {false, true}) {
            auto colour = SmoothColour(37, 11, true);
            colour->Settings().gain = 12;
            colour->Settings().cameraCode = 5;
            std::vector<uint8_t> before(colour->GetBuffer(),
                                        colour->GetBuffer() + colour->GetByteSize());
            // The two flags go into the name, so no pass can read the file of another.
            const std::string base = dir / ("c" + std::to_string(compress) + std::to_string(inPlace));
            ASSERT_EQ(loader.WriteImage(colour.get(), base, 75, compress, inPlace), 0);
            EXPECT_EQ(std::memcmp(colour->GetBuffer(), before.data(), before.size()), 0);

            // libtiff's scanline reader sees R, G, B.
            TIFF* tif = TIFFOpen((base + ".tif").c_str(), "r");
            ASSERT_NE(tif, nullptr);
            std::vector<uint8_t> line(37 * 3);
            ASSERT_EQ(TIFFReadScanline(tif, line.data(), 4, 0), 1);
            // Row 4 starts at 4 * 37 * 3 = 444. The source is in BGR order, so its third byte must
            // be the first in the file.
            const uint8_t* src = colour->GetBuffer() + 4 * 37 * 3;
            EXPECT_EQ(line[0], src[2]);
            EXPECT_EQ(line[1], src[1]);
            EXPECT_EQ(line[2], src[0]);
            TIFFClose(tif);

            std::unique_ptr<Image> back;
            ASSERT_EQ(loader.ReadImage(back, base + ".tif"), 0);
            ASSERT_EQ(back->GetKind(), kKindRGB8);
            EXPECT_FALSE(static_cast<ImageRGB8&>(*back).IsBGR());
            EXPECT_EQ(back->Settings().gain, 12);
            EXPECT_EQ(back->Settings().cameraCode, 5);
            for (uint32_t i = 0; i < 37 * 11; ++i) {
                const uint8_t* a = colour->GetBuffer() + i * 3;
                const uint8_t* b = back->GetBuffer() + i * 3;
                // The image comes back in RGB order, so the outer bytes are compared crosswise.
                ASSERT_EQ(a[0], b[2]);
                ASSERT_EQ(a[1], b[1]);
                ASSERT_EQ(a[2], b[0]);
            }

            // 16-bit grey: samples kept exactly (Mono16 is shifted by 16 - 16 = 0).
            std::unique_ptr<Image> m16;
            CImageLoader::CreateFilledImage(m16, kKindMono16, kFormatTiff, 9, 5, 0);
            for (uint32_t i = 0; i < 45; ++i) {
                // The largest sample is 44 * 1447 = 63668, which fits in 16 bits and uses both
                // bytes.
                m16->SetAt(i, i * 1447u);
            }
            const std::vector<uint8_t> words(m16->GetBuffer(), m16->GetBuffer() + 90);
            // The name already ends in .tif, so nothing is appended and the read below can use it
            // as it is.
            ASSERT_EQ(loader.WriteImage(m16.get(), base + "w.tif", 0, compress, inPlace), 0);
            EXPECT_EQ(std::memcmp(m16->GetBuffer(), words.data(), 90), 0);
            ASSERT_EQ(loader.ReadImage(back, base + "w.tif"), 0);
            ASSERT_EQ(back->GetKind(), kKindMono16);
            EXPECT_EQ(std::memcmp(back->GetBuffer(), words.data(), 90), 0);
        }
    }
}

TEST(TiffWrite, TagsSeenByTiffinfoAndPil)
{
    ImageFolder dir;
    CImageLoader loader;
    std::unique_ptr<Image> mono;
    CImageLoader::CreateFilledImage(mono, kKindMono8, kFormatTiff, 640, 480, 0);
    for (uint32_t i = 0; i < 640 * 480; ++i) {
        // 251 does not divide the width of 640, so neighbouring rows differ.
        mono->SetAt(i, i % 251);
    }
    mono->Settings().gain = 3;
    ASSERT_EQ(loader.WriteImage(mono.get(), dir / "lzw", 75, true, true), 0);
    ASSERT_EQ(loader.WriteImage(mono.get(), dir / "raw", 75, false, true), 0);

    const std::string info = RunCommand("tiffinfo " + (dir / "lzw.tif") + " 2>&1");
    // Fatal, with the tool's output attached: if tiffinfo did not run, the checks after it would
    // say nothing useful.
    ASSERT_NE(info.find("Image Width: 640 Image Length: 480"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: min-is-black"), std::string::npos) << info;
    EXPECT_NE(info.find("Rows/Strip: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Planar Configuration: single image plane"), std::string::npos) << info;
    EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
    EXPECT_NE(info.find("ImageDescription: EXPOSE 0 GAIN 3 OFFSET 0"), std::string::npos) << info;

    const std::string raw = RunCommand("tiffdump " + (dir / "raw.tif") + " 2>&1");
    // Has to hold before the next check, which looks for something absent and would pass on empty
    // output as well.
    ASSERT_NE(raw.find("ImageWidth (256)"), std::string::npos) << raw;
    // 317 is the predictor tag. It goes with the LZW file above and must not appear in an
    // uncompressed one.
    EXPECT_EQ(raw.find("(317)"), std::string::npos) << raw;
    EXPECT_NE(raw.find("Compression (259) SHORT (3) 1<1>"), std::string::npos) << raw;

    // PIL sees the colour frame in R, G, B order.
    std::unique_ptr<Image> colour;
    CImageLoader::CreateFilledImage(colour, kKindRGB8, kFormatTiff, 3, 2, 0);
    static_cast<ImageRGB8&>(*colour).SetBGR(true);
    for (int i = 0; i < 6; ++i) {
        colour->GetBuffer()[i * 3] = 10;
        colour->GetBuffer()[i * 3 + 1] = 20;
        colour->GetBuffer()[i * 3 + 2] = 30;
    }
    ASSERT_EQ(loader.WriteImage(colour.get(), dir / "bgr", 75, true, false), 0);
    const std::string pil = RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir / "bgr.tif") +
        "'); print(im.mode, im.size, im.getpixel((2, 1)))\" 2>&1");
    // The buffer holds 10, 20, 30 as blue, green, red, so a correct file gives (30, 20, 10).
    // Comparing the whole output makes a Python error fail the test with its message.
    EXPECT_EQ(pil, "RGB (3, 2) (30, 20, 10)\n");
}

// ---------------------------------------------------------------------------------------------
// JPEG

TEST(Jpeg, RoundTripsColourAndReducesSixteenBit)
{
    ImageFolder dir;
    CImageLoader loader;
    for (bool bgr : {true, false}) {
        auto colour = SmoothColour(64, 48, bgr);
        colour->SetFileFormat(kFormatJpeg);
        const std::vector<uint8_t> before(colour->GetBuffer(),
                                          colour->GetBuffer() + colour->GetByteSize());
        const std::string base = dir / (bgr ? "bgr" : "rgb");
        // The image's format decides, not the name: a path ending in .tif is written as .jpg.
        ASSERT_EQ(loader.WriteImage(colour.get(), base + ".tif", 95, false, true), 0);
        EXPECT_EQ(std::memcmp(colour->GetBuffer(), before.data(), before.size()), 0);
        ASSERT_TRUE(fs::exists(base + ".jpg"));
        std::unique_ptr<Image> back;
        ASSERT_EQ(loader.ReadImage(back, base + ".jpg"), 0);
        ASSERT_EQ(back->GetKind(), kKindRGB8);
        EXPECT_EQ(back->GetFileFormat(), kFormatJpeg);
        EXPECT_FALSE(static_cast<ImageRGB8&>(*back).IsBGR());
        ASSERT_EQ(back->GetWidth(), 64u);
        ASSERT_EQ(back->GetHeight(), 48u);
        // The file is in R, G, B order: compare with the source's bytes in that order.
        std::vector<uint8_t> rgbOrder = before;
        if (bgr) {
            for (size_t i = 0; i < rgbOrder.size(); i += 3) {
                // Turns the copy of the source into the order that the reader returns; without it
                // the BGR pass would compare red with blue.
                std::swap(rgbOrder[i], rgbOrder[i + 2]);
            }
        }
        // JPEG is lossy, so the comparison allows 8 levels, far less than exchanged colours would
        // cause.
        EXPECT_LE(MaxDifference(back->GetBuffer(), rgbOrder.data(), rgbOrder.size()), 8);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(loader.GetImageSize(base + ".jpg", w, h), 0);
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 48u);
    }

    std::unique_ptr<Image> m16;
    CImageLoader::CreateFilledImage(m16, kKindMono16, kFormatJpeg, 40, 30, 0);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The largest value is 39000 + 14500 + 77 = 53577, still within 16 bits.
            m16->SetPixel(x, y, static_cast<uint32_t>((x * 1000 + y * 500) + 77));
        }
    }
    const std::vector<uint8_t> words(m16->GetBuffer(), m16->GetBuffer() + m16->GetByteSize());
    ASSERT_EQ(loader.WriteImage(m16.get(), dir / "m16", 95, false, true), 0);
    EXPECT_EQ(std::memcmp(m16->GetBuffer(), words.data(), words.size()), 0);
    std::unique_ptr<Image> back;
    ASSERT_EQ(loader.ReadImage(back, dir / "m16.jpg"), 0);
    ASSERT_EQ(back->GetKind(), kKindMono8);
    int worst = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The file keeps the upper 8 bits of a sample: 53577 >> 8 is 209. The few levels
            // allowed below are for the JPEG loss.
            worst = std::max(worst, std::abs(int{back->GetPixel(x, y)} - (m16->GetPixel(x, y) >> 8)));
        }
    }
    EXPECT_LE(worst, 3);
}

TEST(Jpeg, BaselineJfifAtQuality75)
{
    ImageFolder dir;
    CImageLoader loader;
    auto colour = SmoothColour(32, 16, true);
    colour->SetFileFormat(kFormatJpeg);
    ASSERT_EQ(loader.WriteImage(colour.get(), dir / "q", 75, false, false), 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "q.jpg");
    ASSERT_GT(bytes.size(), 4u);
    // FF D8 is the marker that opens a JPEG file.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    bool sof0 = false, sof2 = false;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        // FF C0 starts a baseline frame and FF C2 a progressive one. Scanning the raw bytes works
        // because JPEG puts a 0 after an FF in its compressed data.
        sof0 = sof0 || (bytes[i] == 0xFF && bytes[i + 1] == 0xC0);
        sof2 = sof2 || (bytes[i] == 0xFF && bytes[i + 1] == 0xC2);
    }
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(sof2);
    const std::string pil = RunCommand(
        "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir / "q.jpg") +
        "'); print(im.format, im.mode, 'jfif' in im.info, im.info.get('progressive', 0), "
        "im.quantization[0][0])\" 2>&1");
    // The last number is the first entry of the luminance table: the standard 16, scaled by one
    // half at quality 75, is 8. It shows that the quality argument reached the encoder.
    EXPECT_EQ(pil, "JPEG RGB True 0 8\n");
}

TEST(Jpeg, DamagedFilesGiveFourAndLeaveTheImage)
{
    ImageFolder dir;
    CImageLoader loader;
    auto colour = SmoothColour(48, 40, false);
    colour->SetFileFormat(kFormatJpeg);
    ASSERT_EQ(loader.WriteImage(colour.get(), dir / "ok", 90, false, true), 0);
    const std::vector<uint8_t> good = ReadBytes(dir / "ok.jpg");
    // The damage below is placed at fixed distances, 100 bytes from the start and 40 from the end,
    // so the file has to be long enough.
    ASSERT_GT(good.size(), 200u);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
    bad.emplace_back("half", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
    bad.emplace_back("head", std::vector<uint8_t>(good.begin(), good.begin() + 100));
    bad.emplace_back("empty", std::vector<uint8_t>{});
    bad.emplace_back("noise", Pattern(500, 9));
    std::vector<uint8_t> marker = good;
    // FF D9 is the end marker: the decoder meets the end of the image before the pixels are
    // complete, in a file of full length.
    marker[good.size() - 40] = 0xFF;  // a marker inside the entropy data
    marker[good.size() - 39] = 0xD9;
    bad.emplace_back("marker", marker);
    // Absurd dimensions in the frame header.
    std::vector<uint8_t> huge = good;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // Behind the marker come two bytes of length and one of precision, then height and
            // width with the high byte first. FF F0 is 65520, so the colour image would need
            // nearly 13000 million bytes.
            huge[i + 5] = 0xFF;  // height
            huge[i + 6] = 0xF0;
            huge[i + 7] = 0xFF;  // width
            huge[i + 8] = 0xF0;
            break;
        }
    }
    bad.emplace_back("huge", huge);
    for (const auto& [name, bytes] : bad) {
        WriteBytes(dir / (name + ".jpg"), bytes);
        std::unique_ptr<Image> p = Sentinel();
        EXPECT_EQ(loader.ReadImage(p, dir / (name + ".jpg")), 4) << name;
        ExpectSentinel(p);
    }

    // Single bit flips all over the file: each read either succeeds or gives 4 with the
    // caller's image unchanged, and never crashes.
    int refused = 0;
    for (size_t i = 0; i < good.size(); i += 7) {
        std::vector<uint8_t> flipped = good;
        // Steps of 7 against 8 bits move through all the bit positions: offset 0 flips bit 0,
        // offset 7 bit 7, offset 14 bit 6.
        flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
        WriteBytes(dir / "flip.jpg", flipped);
        std::unique_ptr<Image> p = Sentinel();
        const int r = loader.ReadImage(p, dir / "flip.jpg");
        ASSERT_TRUE(r == 0 || r == 4) << i;
        if (r == 4) {
            ++refused;
            ExpectSentinel(p);
        }
    }
    // If no flip were refused, the marker check in the loop would not have run at all.
    EXPECT_GT(refused, 0);

    std::unique_ptr<Image> p = Sentinel();
    // The message goes to stderr, so it is captured to compare its exact text with the path in it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.ReadImage(p, dir / "missing.jpg"), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open " + (dir / "missing.jpg") + "\n");
    ExpectSentinel(p);
}

namespace {

// Lives outside the test because the callback is a plain function that receives just the text and
// a number.
std::string g_logged;
void CollectWriterLog(std::string text, intptr_t)
{
    // Appends, so a message that arrives in several calls is still put together.
    g_logged += text;
}

}  // namespace

TEST(ImageFiles, UnwritablePathsGiveTwo)
{
    ImageFolder dir;
    CImageLoader loader;
    auto colour = SmoothColour(8, 8, false);
    const std::string missing = dir / "no/such/folder/img";
    colour->SetFileFormat(kFormatTiff);
    // The loader does not create folders: a path through one that does not exist is a failed
    // write.
    EXPECT_EQ(loader.WriteImage(colour.get(), missing, 75, true, false), 2);

    g_logged.clear();
    MessageLog::GetInstance()->SetCallback(CollectWriterLog, 0);
    colour->SetFileFormat(kFormatJpeg);
    // Keeps the log's console copy out of the test output; the captured text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(loader.WriteImage(colour.get(), missing, 75, false, false), 2);
    testing::internal::GetCapturedStdout();
    // Taken out again before the check, so that later tests do not log into this string.
    MessageLog::GetInstance()->SetCallback(nullptr, 0);
    // The line ends: the next log line does not run on after the path.
    EXPECT_EQ(g_logged, "Error writing jpg file:\n\t" + missing + ".jpg\n");
}

// A full disk, made with a small file-size limit in a child process.
TEST(ImageFiles, FullDiskGivesTwoAndLeavesNoFile)
{
    ImageFolder dir;
    for (int format : {kFormatTiff, kFormatJpeg}) {
        for (bool compress : {false, true}) {
            const std::string base = dir / ("full" + std::to_string(format) + std::to_string(compress));
            const std::string name = base + (format == kFormatTiff ? ".tif" : ".jpg");
            // A lowered hard limit cannot be raised again without privileges, so it is set in a
            // child process and ends with it.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Going over the limit raises this signal, which would kill the child. Ignored,
                // the write fails with an error instead, much as on a full disk.
                std::signal(SIGXFSZ, SIG_IGN);
                // The image has 400 * 300 * 3 = 360000 bytes, far beyond 8192.
                rlimit limit{8192, 8192};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::close(1);  // the log's console copy
                CImageLoader loader;
                std::unique_ptr<Image> p;
                CImageLoader::CreateFilledImage(p, kKindRGB8, format, 400, 300, 0);
                // Noise hardly compresses, so the compressed files exceed the limit too; a plain
                // colour might fit.
                const std::vector<uint8_t> noise = Pattern(p->GetByteSize(), 11);
                std::memcpy(p->GetBuffer(), noise.data(), noise.size());
                const int r = loader.WriteImage(p.get(), base, 100, compress, true);
                // The loader must remove the partial file itself. The exit status carries the
                // result to the parent: 0 if both conditions hold, otherwise 10 plus the return
                // code, so 12 means that the code was right but the file was left behind.
                const bool gone = !fs::exists(name);
                ::_exit(r == 2 && gone ? 0 : 10 + r);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A child killed by a signal has no exit status, so this is checked before the status
            // is read.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << format << " " << compress;
            EXPECT_FALSE(fs::exists(name));
        }
    }
}
