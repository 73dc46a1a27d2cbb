// Checkerboard location through the one entry must keep its outputs bit for
// bit: rendered views of an 11 x 8 board (radial distortion, blur, noise) at
// 640 x 480 and 1280 x 960 located whole-image and in an offset region, and
// rendered 9 x 6 / 14 x 10 boards at steep tilts in an inset region. Every
// case records a hash of its input image and of everything the entry writes
// (status, count, pattern, point and id bytes). The recorded outputs belong
// to the recorded inputs: where this platform renders other images (another
// maths library), the case is left out and the test says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board_render.h"
#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calibboard.h"

namespace {

using namespace qxtest;

uint64_t fnv(uint64_t h, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}
constexpr uint64_t kFnvBasis = 14695981039346656037ull;

struct Located {
    uint64_t input, output;
    int32_t count;
};

Located Locate(const uint8_t* img, int32_t step, int32_t width, int32_t height, QXBI_POINT offset, QXBI_SIZE region,
               const QXBI_CALIBBOARD_CFG& cfg) {
    uint64_t input = kFnvBasis;
    for (int32_t y = 0; y < height; ++y) input = fnv(input, img + static_cast<size_t>(y) * step, width);
    uint64_t bytes = 0;
    EXPECT_EQ(0u, QXBI_CalibboardLocBufferSize_8u(region, QXBI_SIZE{cfg.cols, cfg.rows}, &bytes));
    std::vector<uint8_t> scratch(bytes);
    std::vector<float> pts(2 * 10000, -7.0f);
    std::vector<int32_t> ids(2 * 10000, -7);
    int32_t count = -1;
    QXBI_SIZE pat{-1, -1};
    const QXB_ALG_STATUS st = QXBI_CalibboardLoc_8u_C1R(img, step, offset, region, QXBI_SIZE{width, height}, pts.data(),
                                                        ids.data(), &count, &pat, &cfg, scratch.data());
    uint64_t out = fnv(kFnvBasis, &st, sizeof st);
    out = fnv(out, &count, sizeof count);
    out = fnv(out, &pat, sizeof pat);
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    out = fnv(out, pts.data(), sizeof(float) * 2 * n);
    out = fnv(out, ids.data(), sizeof(int32_t) * 2 * n);
    return Located{input, out, count};
}

QXBI_CALIBBOARD_CFG Cfg(int32_t cols, int32_t rows) {
    QXBI_CALIBBOARD_CFG c{};
    c.cols = cols;
    c.rows = rows;
    c.boardType = 1;
    c.contrast = 30;
    c.searchWin = 3;
    c.winMode = 1;
    c.prefilter = 1;
    c.circularity = 75;
    c.shrink = 1;
    c.polarity = 1;
    c.sortColour = 1;
    return c;
}

struct Expect {
    uint64_t input, output;
    int32_t count;
};

// Compares one case with its record; a record of {0, 0} prints the values
// to record.
void Check(const char* name, const Located& got, const Expect& want, int* compared) {
    if (want.input == 0) {
        std::printf("record %s: {0x%016llxull, 0x%016llxull, %d}\n", name, static_cast<unsigned long long>(got.input),
                    static_cast<unsigned long long>(got.output), got.count);
        ADD_FAILURE() << name << " has no record";
        return;
    }
    if (got.input != want.input) {
        std::printf("%s: this platform renders another input image; case left out\n", name);
        return;
    }
    ++*compared;
    EXPECT_EQ(want.output, got.output) << name << " (count " << got.count << ", recorded " << want.count << ")";
    EXPECT_EQ(want.count, got.count) << name;
}

const Expect kRig640[] = {
    {0x93a41140fece9edaull, 0xba15f2bdc7935f88ull, 88},
    {0x95f31d7d71257e0eull, 0x807c662caa8edc3bull, 88},
    {0x903340dfd1d8c7d6ull, 0x1a2e7c566ad6034eull, 88},
    {0xbafe3e05d176d522ull, 0x0310bc6da5842c8eull, 88},
};
const Expect kRig640Region[] = {
    {0x93a41140fece9edaull, 0x3ffdb253b89405dbull, 88},
    {0x95f31d7d71257e0eull, 0x807c662caa8edc3bull, 88},
};
const Expect kRig1280[] = {
    {0x6a90d6bf484aa197ull, 0xc5827a604bc19c20ull, 88},
    {0x8080f9e811f549b9ull, 0x89522424ada09b73ull, 88},
};
const Expect kTilted[] = {
    {0x4ca44d970505b333ull, 0x0e3b4bda2c65671cull, 54}, {0xf21e224785d4e160ull, 0x78ddbc7f7c11e0c0ull, 140},
    {0x4dae486feeab6aefull, 0xe2a646054b6e0e43ull, 54}, {0x7d6f324f549a4ffcull, 0x5aa069715a1f0d46ull, 140},
    {0x3441600f064996b2ull, 0x742f9880abcd892bull, 54}, {0xea2a7a66343dff1eull, 0x2f21427350b1e69bull, 140},
};

TEST(CalibboardGolden, RigViewsWholeImageAndRegion) {
    int compared = 0;
    for (int width : {640, 1280}) {
        const RigCamera cam = DefaultCamera(width, width * 3 / 4);
        const RigData rig = GenerateRig(ImageRig(cam, 11, 8, width == 640 ? 4 : 2, 31, 0.4, 0.55, 40));
        const RigImages set = RenderRigCamera(rig, 0);
        const QXBI_CALIBBOARD_CFG cfg = Cfg(11, 8);
        for (size_t i = 0; i < set.images.size(); ++i) {
            const uint8_t* img = set.images[i].data();
            const QXBI_SIZE whole{set.width, set.height};
            const std::string name = "rig" + std::to_string(width) + "_" + std::to_string(i);
            const Located got = Locate(img, set.step, set.width, set.height, QXBI_POINT{0, 0}, whole, cfg);
            Check(name.c_str(), got, (width == 640 ? kRig640 : kRig1280)[i], &compared);
            if (width == 640 && i < 2) {
                // An odd region at an odd offset that still holds the board.
                const QXBI_POINT off{13, 7};
                const QXBI_SIZE region{set.width - 13 - 22, set.height - 7 - 9};
                const Located r = Locate(img, set.step, set.width, set.height, off, region, cfg);
                Check((name + "_region").c_str(), r, kRig640Region[i], &compared);
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no recorded input image rendered identically on this platform";
}

TEST(CalibboardGolden, TiltedBoardsInInsetRegion) {
    int compared = 0;
    CaseRanges r;
    r.maxTilt = 50;
    r.fillMin = 0.4;
    r.fillMax = 0.85;
    r.blurMax = 1.5;
    r.noiseMax = 6;
    r.contrastMin = 60;
    constexpr int kW = 640, kH = 480, kInset = 8;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const bool big = seed % 2 == 0;
        const Case c = MakeCase(big ? Checkerboard(15, 11, 1.0) : Checkerboard(10, 7, 1.0), r, 2000 + seed);
        const std::vector<uint8_t> img = Render({c.board}, c.params);
        const QXBI_CALIBBOARD_CFG cfg = Cfg(big ? 14 : 9, big ? 10 : 6);
        const Located got = Locate(img.data(), kW, kW, kH, QXBI_POINT{kInset, kInset},
                                   QXBI_SIZE{kW - 2 * kInset, kH - 2 * kInset}, cfg);
        Check(("tilted_" + std::to_string(seed)).c_str(), got, kTilted[seed - 1], &compared);
    }
    if (compared == 0) GTEST_SKIP() << "no recorded input image rendered identically on this platform";
}

}  // namespace
