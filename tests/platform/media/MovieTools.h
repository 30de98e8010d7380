// Test support for movie files: a small RIFF walker, FFmpeg's programs run on a written file,
// and test frames that carry their number in their pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef QM_FFPROBE
#define QM_FFPROBE ""
#endif
#ifndef QM_FFMPEG
#define QM_FFMPEG ""
#endif

namespace qm::test {

// --- RIFF -------------------------------------------------------------------------------------

struct RiffChunk {
    std::string id;    // four characters
    std::string form;  // for RIFF and LIST: the form or list type
    uint64_t offset = 0;  // of the chunk's id
    uint32_t size = 0;    // of its data
    int depth = 0;
    std::vector<uint8_t> data;  // kept for 'strf' and 'strh' only
};

inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

namespace detail {

inline bool WalkRange(std::ifstream& in, uint64_t begin, uint64_t end, int depth,
                      std::vector<RiffChunk>& out)
{
    uint64_t at = begin;
    while (at + 8 <= end) {
        uint8_t head[12] = {};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(head), 8)) {
            return false;
        }
        RiffChunk chunk;
        chunk.id.assign(reinterpret_cast<const char*>(head), 4);
        chunk.size = Le32(head + 4);
        chunk.offset = at;
        chunk.depth = depth;
        const uint64_t dataStart = at + 8;
        const uint64_t dataEnd = dataStart + chunk.size;
        if (dataEnd > end) {
            return false;
        }
        const bool isList = chunk.id == "RIFF" || chunk.id == "LIST";
        if (isList) {
            if (chunk.size < 4 || !in.read(reinterpret_cast<char*>(head + 8), 4)) {
                return false;
            }
            chunk.form.assign(reinterpret_cast<const char*>(head + 8), 4);
        } else if (chunk.id == "strf" || chunk.id == "strh") {
            chunk.data.resize(chunk.size);
            if (!in.read(reinterpret_cast<char*>(chunk.data.data()), chunk.size)) {
                return false;
            }
        }
        out.push_back(chunk);
        if (isList && !WalkRange(in, dataStart + 4, dataEnd, depth + 1, out)) {
            return false;
        }
        at = dataEnd + (chunk.size & 1);  // chunks are padded to even sizes
    }
    return at == end;
}

}  // namespace detail

// Every chunk of the file in file order; false when the chunk sizes do not tile the file.
inline bool WalkRiff(const std::filesystem::path& path, std::vector<RiffChunk>& out)
{
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const uint64_t size = std::filesystem::file_size(path);
    return detail::WalkRange(in, 0, size, 0, out);
}

inline int CountChunks(const std::vector<RiffChunk>& chunks, const std::string& id,
                       const std::string& form = "")
{
    int n = 0;
    for (const RiffChunk& c : chunks) {
        if (c.id == id && (form.empty() || c.form == form)) {
            ++n;
        }
    }
    return n;
}

inline const RiffChunk* FindChunk(const std::vector<RiffChunk>& chunks, const std::string& id)
{
    for (const RiffChunk& c : chunks) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// The names in a folder, sorted: a left-over temporary file shows here.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- FFmpeg's programs ------------------------------------------------------------------------

inline bool HaveMoviePrograms()
{
    const std::string probe = QM_FFPROBE;
    const std::string ffmpeg = QM_FFMPEG;
    return !probe.empty() && !ffmpeg.empty() && ::access(probe.c_str(), X_OK) == 0 &&
           ::access(ffmpeg.c_str(), X_OK) == 0;
}

struct ProgramOutput {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs a command line (paths are the tests' own temporary ones); standard error apart.
inline ProgramOutput RunProgram(const std::string& command)
{
    ProgramOutput result;
    char errName[] = "/tmp/qm-movie-err-XXXXXX";
    const int errFd = ::mkstemp(errName);
    if (errFd < 0) {
        return result;
    }
    ::close(errFd);
    FILE* pipe = ::popen((command + " 2>" + errName).c_str(), "r");
    if (pipe != nullptr) {
        std::array<char, 65536> chunk{};
        std::size_t n = 0;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
            result.out.append(chunk.data(), n);
        }
        result.status = ::pclose(pipe);
    }
    std::ifstream err(errName, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(errName);
    return result;
}

inline std::string Quote(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// The first video stream as ffprobe sees it, one key=value a line.
inline ProgramOutput ProbeMovie(const std::filesystem::path& path)
{
    return RunProgram(std::string(QM_FFPROBE) +
                      " -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames "
                      "-of default=nw=1 " +
                      Quote(path));
}

// Every frame decoded to top-down RGB rows without padding.
inline ProgramOutput DecodeMovieRgb(const std::filesystem::path& path)
{
    return RunProgram(std::string(QM_FFMPEG) + " -nostdin -v error -i " + Quote(path) +
                      " -f rawvideo -pix_fmt rgb24 -");
}

// --- Test frames ------------------------------------------------------------------------------

// A top-down picture, 3 bytes (red, green, blue) a pixel for colour or 1 for grey, that differs
// from frame to frame over the whole picture, so a decoded frame tells which one it was.
// Grey frames keep red = green = blue in their RGB form.
struct TestPicture {
    int width = 0;
    int height = 0;
    int bits = 24;
    std::vector<uint8_t> pixels;  // top-down, width x channels a row, no padding
    std::vector<uint8_t> Rgb() const  // top-down rgb24 as ffmpeg decodes it
    {
        if (bits == 24) {
            return pixels;
        }
        std::vector<uint8_t> rgb;
        rgb.reserve(pixels.size() * 3);
        for (uint8_t v : pixels) {
            rgb.insert(rgb.end(), {v, v, v});
        }
        return rgb;
    }
};

// Smooth gradients offset by the frame number (so JPEG keeps them well), with the number
// written as a bright block in a corner that moves from frame to frame.
inline TestPicture MakePicture(int width, int height, int bits, int number)
{
    TestPicture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    const int channels = bits / 8;
    p.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
            const bool mark = y >= 16 && y < 48 && x >= 16 + 40 * number && x < 48 + 40 * number;
            const int base = mark ? 250 : (x * 160 / width + y * 60 / height + 30 * number) % 200;
            for (int c = 0; c < channels; ++c) {
                px[c] = static_cast<uint8_t>(mark ? base : (base + 20 * c) % 230);
            }
        }
    }
    return p;
}

// Stored rows of a picture, written here by hand: bottom-up, blue-green-red, padded to words.
inline std::vector<uint8_t> StoredRows(const test::TestPicture& p)
{
    const int channels = p.bits / 8;
    const std::size_t row = static_cast<std::size_t>((p.width * p.bits + 31) / 32) * 4;
    std::vector<uint8_t> rows(row * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        uint8_t* out = rows.data() + row * (p.height - 1 - y);
        const uint8_t* in = p.pixels.data() + static_cast<std::size_t>(y) * p.width * channels;
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                out[x * channels + c] = in[x * channels + (channels - 1 - c)];
            }
        }
    }
    return rows;
}

inline void Put32(std::vector<uint8_t>& v, std::size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
}

// Header plus grey palette, byte by byte.
inline std::vector<uint8_t> FormatBytes(int width, int height, int bits)
{
    const uint32_t row = static_cast<uint32_t>((width * bits + 31) / 32) * 4;
    std::vector<uint8_t> f(40 + (bits == 8 ? 1024 : 0), 0);
    Put32(f, 0, 40);
    Put32(f, 4, static_cast<uint32_t>(width));
    Put32(f, 8, static_cast<uint32_t>(height));
    f[12] = 1;
    f[14] = static_cast<uint8_t>(bits);
    Put32(f, 20, row * static_cast<uint32_t>(height));
    if (bits == 8) {
        Put32(f, 32, 256);
        for (int i = 0; i < 256; ++i) {
            f[40 + 4 * i] = f[41 + 4 * i] = f[42 + 4 * i] = static_cast<uint8_t>(i);
        }
    }
    return f;
}

}  // namespace qm::test
