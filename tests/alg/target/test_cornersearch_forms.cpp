// Board location outputs pinned bit for bit: the corner candidate search and
// its refinement on rendered boards (turned, blurred, noisy), on clutter
// (noise, stripes) and with exclusion images of scattered blocks, for the
// windows whose coarse marks are carried into full resolution, at every SIMD
// level. The image lies inside a larger buffer (a wider row step), the
// output buffer holds canaries past the corners found. The pinned hashes
// were taken from the plain form; every level must give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxbi_cornersearch.h"

namespace {

using namespace qxtest;

constexpr float kCanary = -7.25f;

// A grey image of w x h inside rows of `step` bytes (step > w), the bytes
// past each row's end set to 255: the search must not read them as pixels.
struct Framed {
    int32_t w = 0, h = 0, step = 0;
    std::vector<uint8_t> px;
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * step + x]; }
};

Framed Frame(const std::vector<uint8_t>& img, int32_t w, int32_t h, int32_t pad) {
    Framed f{w, h, w + pad, std::vector<uint8_t>(static_cast<size_t>(h) * (w + pad), 255)};
    for (int32_t y = 0; y < h; ++y) std::memcpy(&f.at(0, y), img.data() + static_cast<size_t>(y) * w, w);
    return f;
}

std::vector<uint8_t> RenderBoard(int32_t W, int32_t H, double side, double ox, double oy, double turnDeg, double blur,
                                 double noise, uint32_t seed) {
    const BoardDesign d = Checkerboard(9, 7, 0.6);
    const double th = turnDeg * 3.14159265358979 / 180;
    const double c = std::cos(th) * side, s = std::sin(th) * side;
    PlacedBoard b{d, {c, -s, ox, s, c, oy, 0, 0, 1}};
    RenderParams p;
    p.width = W;
    p.height = H;
    p.blur = blur;
    p.black = 30;
    p.white = 220;
    std::vector<uint8_t> img = Render({b}, p);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, noise);
    if (noise > 0)
        for (uint8_t& v : img) v = static_cast<uint8_t>(std::clamp(std::lround(v + n(rng)), 0L, 255L));
    return img;
}

// Clutter: noise with stripes and bright squares.
std::vector<uint8_t> Clutter(int32_t W, int32_t H, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int v = ((x / 12 + (y + x / 5) / 12) % 2) * 120 + static_cast<int>(rng() % 25);
            img[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(v);
        }
    for (int k = 0; k < 12; ++k) {
        const int32_t x0 = static_cast<int32_t>(rng() % W), y0 = static_cast<int32_t>(rng() % H);
        for (int32_t y = y0; y < std::min(H, y0 + 17); ++y)
            for (int32_t x = x0; x < std::min(W, x0 + 23); ++x) img[static_cast<size_t>(y) * W + x] = 250;
    }
    return img;
}

// Random cells of `cell` pixels, each a random grey.
std::vector<uint8_t> Texture(int32_t W, int32_t H, uint32_t seed, int32_t cell) {
    std::mt19937 rng(seed);
    const int32_t cw = (W + cell - 1) / cell, ch = (H + cell - 1) / cell;
    std::vector<uint8_t> grey(static_cast<size_t>(cw) * ch);
    for (uint8_t& g : grey) g = static_cast<uint8_t>(rng() % 256);
    std::vector<uint8_t> img(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) img[static_cast<size_t>(y) * W + x] = grey[(y / cell) * cw + x / cell];
    return img;
}

// Exclusion image (step w): scattered blocks, or none.
std::vector<uint8_t> Exclusion(int32_t W, int32_t H, int blocks, uint32_t seed) {
    std::vector<uint8_t> ex(static_cast<size_t>(W) * H, 0);
    std::mt19937 rng(seed);
    for (int k = 0; k < blocks; ++k) {
        const int32_t x0 = static_cast<int32_t>(rng() % W), y0 = static_cast<int32_t>(rng() % H);
        const int32_t bw = 3 + static_cast<int32_t>(rng() % 40), bh = 3 + static_cast<int32_t>(rng() % 30);
        for (int32_t y = y0; y < std::min(H, y0 + bh); ++y)
            for (int32_t x = x0; x < std::min(W, x0 + bw); ++x) ex[static_cast<size_t>(y) * W + x] = 1;
    }
    return ex;
}

// FNV-1a over the count and the bits of the corners found.
uint64_t Hash(const std::vector<float>& pts, int32_t count) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const uint8_t*>(p)[i];
            h *= 1099511628211ull;
        }
    };
    add(&count, sizeof count);
    add(pts.data(), sizeof(float) * 2 * static_cast<size_t>(count));
    return h;
}

struct Case {
    const char* name;
    int32_t w, h;
    int kind;  // 0: board, 1: noisy turned board, 2: clutter, 3 and 4: cells of 9 and 3
    int blocks;
    int win;
    uint64_t hash;
    int32_t count;
};

uint64_t Locate(const Case& c, int32_t* count) {
    std::vector<uint8_t> img;
    if (c.kind == 0) img = RenderBoard(c.w, c.h, 31, 40.3, 30.6, 4, 0.8, 0, 1);
    if (c.kind == 1) img = RenderBoard(c.w, c.h, 27, 60.2, 45.7, -17, 1.4, 6, 2);
    if (c.kind == 2) img = Clutter(c.w, c.h, 3);
    if (c.kind == 3) img = Texture(c.w, c.h, 5, 9);
    if (c.kind == 4) img = Texture(c.w, c.h, 6, 3);
    const Framed f = Frame(img, c.w, c.h, 13);
    const std::vector<uint8_t> ex = Exclusion(c.w, c.h, c.blocks, 4);
    const QXBI_SIZE size{c.w, c.h};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    std::vector<uint8_t> scratch(bytes);
    constexpr int32_t kCap = 3000;
    std::vector<float> pts(2 * kCap + 64, kCanary);
    // The cells at a lower contrast threshold: more of their junctions pass.
    const QXBI_CHECKERBOARD_LOC_PARAM prm{c.kind >= 3 ? 20 : 30, c.win, c.win, kCap};
    *count = -1;
    _QXBI_CheckerboardLocSym_8u_C1R_mt(f.px.data(), f.step, ex.data(), c.w, size, pts.data(), count, prm,
                                       scratch.data(), nullptr, 0);
    EXPECT_GE(*count, 0) << c.name;
    EXPECT_LE(*count, kCap) << c.name;
    for (size_t i = 2 * static_cast<size_t>(std::max(*count, 0)); i < pts.size(); ++i)
        if (pts[i] != kCanary) {
            ADD_FAILURE() << c.name << ": written past the corners found at " << i;
            break;
        }
    return Hash(pts, std::max(*count, 0));
}

// Windows 6 to 11 search a level of factor 2 first and carry its marks into
// full resolution; 16 and 21 carry from factor 4 to 2 and then to 1.
const Case kCases[] = {
    {"board 401x301 win 6", 401, 301, 0, 0, 6, 0x0f9acbe3b2b38619ull, 48},
    {"board 401x301 win 9", 401, 301, 0, 0, 9, 0x13f9a33e81f0f6c2ull, 48},
    {"board 401x301 win 11", 401, 301, 0, 0, 11, 0x3201ca911dc66a7full, 48},
    {"board 401x301 win 11 excl", 401, 301, 0, 40, 11, 0xb55804a41b4092bcull, 42},
    {"board 333x257 win 16 excl", 333, 257, 0, 25, 16, 0xfce4fcadbce098d8ull, 41},
    {"noisy 403x299 win 7", 403, 299, 1, 0, 7, 0x14a702a147769501ull, 48},
    {"noisy 403x299 win 10 excl", 403, 299, 1, 60, 10, 0xdcdfb4d29d1e2818ull, 45},
    {"noisy 403x299 win 21", 403, 299, 1, 0, 21, 0xd25a80b8fa981c95ull, 46},
    {"clutter 317x211 win 8", 317, 211, 2, 0, 8, 0xeaa36255747d4ddcull, 333},
    {"clutter 317x211 win 11 excl", 317, 211, 2, 30, 11, 0x07369b1f15ddb8d6ull, 232},
    {"narrow 37x121 win 6", 37, 121, 2, 0, 6, 0x3116415c7150fa00ull, 3},
    {"cells9 211x153 win 7", 211, 153, 3, 0, 7, 0x76b3136083fc5fd9ull, 21},
    {"cells9 211x153 win 11 excl", 211, 153, 3, 20, 11, 0x3b4e286632a361f0ull, 7},
    {"cells3 187x131 win 7", 187, 131, 4, 0, 7, 0x1ef6f6e77547ab28ull, 5},
    {"cells3 187x131 win 16", 187, 131, 4, 0, 16, 0x315446a086a23133ull, 0},
    {"narrow 23x97 win 7 excl", 23, 97, 2, 5, 7, 0x315446a086a23133ull, 0},
};

TEST(CornerSearchForms, OutputsPinnedAtEveryLevel) {
    const bool print = std::getenv("QX_PRINT_PINS") != nullptr;
    atEveryLevel([&](qx::common::SimdLevel level) {
        for (const Case& c : kCases) {
            int32_t count = 0;
            const uint64_t h = Locate(c, &count);
            if (print) {
                std::printf("    {\"%s\", %d, %d, %d, %d, %d, 0x%016llxull, %d},\n", c.name, c.w, c.h, c.kind, c.blocks,
                            c.win, static_cast<unsigned long long>(h), count);
                continue;
            }
            EXPECT_EQ(count, c.count) << c.name << " at " << simdLevelName(level);
            EXPECT_EQ(h, c.hash) << c.name << " at " << simdLevelName(level);
        }
    });
}

}  // namespace
