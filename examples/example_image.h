// Image files for the examples: binary PGM (8- or 16-bit grey) and PPM
// (8-bit colour) in and out, and the sorted image files of a folder. Colour
// images are read as grey (0.299 R + 0.587 G + 0.114 B). Only the examples
// use this; the library reads and writes no image files.
#ifndef QX_EXAMPLE_IMAGE_H_
#define QX_EXAMPLE_IMAGE_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace example {

// An 8-bit grey image, rows without gaps (step = width).
struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

namespace detail {

// The next header number of a PNM file: skips white space and # comments.
inline bool pnmNumber(FILE* fp, unsigned* value) {
    int c = std::fgetc(fp);
    while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(fp);
        c = std::fgetc(fp);
    }
    if (c < '0' || c > '9') return false;
    unsigned v = 0;
    while (c >= '0' && c <= '9') {
        if (v > 100000000u) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        c = std::fgetc(fp);
    }
    *value = v;  // c is the single white-space byte before the samples
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace detail

// Reads a binary PGM ("P5", 8 or 16 bits) or PPM ("P6", 8 bits) as 8-bit
// grey; 16-bit samples keep their high byte. Sides up to 16384.
inline bool ReadGrey(const std::string& path, Grey* out) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    char magic[2] = {0, 0};
    unsigned w = 0, h = 0, maxval = 0;
    bool ok = std::fread(magic, 1, 2, fp) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') &&
              detail::pnmNumber(fp, &w) && detail::pnmNumber(fp, &h) && detail::pnmNumber(fp, &maxval) && w > 0 &&
              h > 0 && w <= 16384 && h <= 16384 && maxval > 0 && maxval <= 65535 && (magic[1] == '5' || maxval <= 255);
    if (ok) {
        const size_t n = size_t(w) * h, channels = magic[1] == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
        std::vector<uint8_t> raw(n * channels * bytes);
        ok = std::fread(raw.data(), 1, raw.size(), fp) == raw.size();
        out->width = w;
        out->height = h;
        out->pixels.resize(n);
        for (size_t i = 0; ok && i < n; ++i) {
            if (channels == 3) {
                const uint8_t* p = &raw[3 * i];
                out->pixels[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
            } else {
                out->pixels[i] = raw[i * bytes];  // big-endian: the high byte comes first
            }
        }
    }
    std::fclose(fp);
    return ok;
}

// 8-bit PGM.
inline bool WritePgm8(const std::string& path, uint32_t w, uint32_t h, const uint8_t* px) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P5\n%u %u\n255\n", w, h);
    const size_t n = size_t(w) * h;
    const bool ok = std::fwrite(px, 1, n, fp) == n;
    return std::fclose(fp) == 0 && ok;
}

// 16-bit PGM (big-endian samples, as the format wants).
inline bool WritePgm16(const std::string& path, uint32_t w, uint32_t h, const uint16_t* px) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P5\n%u %u\n65535\n", w, h);
    const size_t n = size_t(w) * h;
    std::vector<uint8_t> be(n * 2);
    for (size_t i = 0; i < n; ++i) {
        be[2 * i] = static_cast<uint8_t>(px[i] >> 8);
        be[2 * i + 1] = static_cast<uint8_t>(px[i]);
    }
    const bool ok = std::fwrite(be.data(), 1, be.size(), fp) == be.size();
    return std::fclose(fp) == 0 && ok;
}

// PPM of interleaved R, G, B bytes.
inline bool WritePpm(const std::string& path, uint32_t w, uint32_t h, const uint8_t* rgb) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P6\n%u %u\n255\n", w, h);
    const size_t n = size_t(w) * h * 3;
    const bool ok = std::fwrite(rgb, 1, n, fp) == n;
    return std::fclose(fp) == 0 && ok;
}

// The .pgm and .ppm files of a folder, sorted by name.
inline std::vector<std::string> ImageFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.is_regular_file() && (ext == ".pgm" || ext == ".ppm")) files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace example

#endif  // QX_EXAMPLE_IMAGE_H_
