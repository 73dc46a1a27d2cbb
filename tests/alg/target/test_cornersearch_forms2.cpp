// The corner candidate search against its plain form (cornersearch_ref.h),
// bit for bit, where the marks of a coarse level are carried into the next
// level's mask around exclusion images: exclusion bytes spread at random,
// narrow stripes that cut the blocks of the carried marks, a border band,
// none at all; odd sides; the image and the exclusion inside wider rows
// whose padding holds canaries; every SIMD level this CPU has.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "cornersearch_ref.h"
#include "homo_test_util.h"
#include "qx_test_simd.h"

namespace {

using namespace qxtest;
using qx::common::SimdLevel;

// A rendered board of w x h inside rows of `step` bytes; the padding holds
// canaries (bytes that differ from the image's).
struct Padded {
    int w = 0, h = 0, step = 0;
    std::vector<uint8_t> px;
};

Padded Board(int w, int h, int step, uint32_t seed) {
    CaseRanges r;
    r.width = w;
    r.height = h;
    r.fillMin = 0.5;
    r.fillMax = 0.9;
    r.maxTilt = 40;
    const Case c = MakeCase(Checkerboard(9, 7, 1.0), r, seed);
    const std::vector<uint8_t> img = Render({c.board}, c.params);
    Padded p{w, h, step, std::vector<uint8_t>(static_cast<size_t>(step) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x)
            p.px[static_cast<size_t>(y) * step + x] =
                x < w ? img[static_cast<size_t>(y) * w + x] : static_cast<uint8_t>((x * 37 + y * 11) % 2 ? 255 : 0);
    return p;
}

// Exclusion images of w x h inside rows of `step` bytes (padding non-zero).
// kind 0: none; 1: about one byte in six set at random; 2: vertical
// stripes of widths 1 to 3 that cut the four- and eight-byte spans of the
// carried blocks; 3: a band of 5 columns at the right border and of 3 rows
// at the bottom; 4: checker of single bytes (every other byte set).
std::vector<uint8_t> Exclusion(int w, int h, int step, int kind, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> e(static_cast<size_t>(step) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x) {
            uint8_t v = 0;
            if (x >= w)
                v = 0xA5;
            else if (kind == 1)
                v = rng() % 6 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
            else if (kind == 2)
                v = (x % 11 < 1 + (x / 11) % 3) ? 1 : 0;
            else if (kind == 3)
                v = (x >= w - 5 || y >= h - 3) ? 0x80 : 0;
            else if (kind == 4)
                v = (x + y) % 2 ? 0xFF : 0;
            e[static_cast<size_t>(y) * step + x] = v;
        }
    return e;
}

struct Found {
    std::vector<float> pts;
    int32_t count = -1;
};

template <typename Fn>
Found Search(const Padded& im, const std::vector<uint8_t>& excl, int32_t exclStep, QXBI_CHECKERBOARD_LOC_PARAM prm,
             Fn fn) {
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    ExactBuffer scratch(bytes);
    // Leftovers of an earlier search: every byte set.
    std::memset(scratch.p, 0xFF, static_cast<size_t>(bytes));
    Found f;
    // Canaries after the corners found.
    f.pts.assign(2 * QXBI_CHECKERBOARD_LOC_MAX, -7.0f);
    fn(im.px.data(), im.step, excl.data(), exclStep, size, f.pts.data(), &f.count, prm, scratch.p, nullptr, 0);
    return f;
}

// Windows 6 and 9 take one coarse level (half size) whose marks reach full
// resolution in blocks of 4 x 4; 12 and 21 two (quarter size first, its
// marks sampled every other pixel).
TEST(CornerSearchCarriedMarks, ExclusionImagesAtEverySimdLevel) {
    const Padded boards[] = {Board(251, 187, 251, 901), Board(263, 171, 280, 902)};
    int found = 0;
    for (SimdLevel level :
         simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        for (const Padded& im : boards)
            for (int kind = 0; kind <= 4; ++kind) {
                const int32_t exclStep = im.w + (kind % 2 ? 9 : 0);
                const std::vector<uint8_t> excl = Exclusion(im.w, im.h, exclStep, kind, 77u + kind);
                for (int win : {6, 9, 12, 21}) {
                    SCOPED_TRACE(testing::Message() << simdLevelName(level) << " " << im.w << " x " << im.h
                                                    << " exclusion " << kind << " win " << win);
                    const QXBI_CHECKERBOARD_LOC_PARAM prm{25, win, win, 10000};
                    const Found fast = Search(im, excl, exclStep, prm, _QXBI_CheckerboardLocSym_8u_C1R_mt);
                    const Found ref = Search(im, excl, exclStep, prm, cbref::CheckerboardLocSym);
                    ASSERT_EQ(fast.count, ref.count);
                    EXPECT_EQ(0, std::memcmp(fast.pts.data(), ref.pts.data(), sizeof(float) * fast.pts.size()));
                    found += fast.count;
                }
            }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    // The boards are found: the comparisons cover kept corners, not only
    // empty results.
    EXPECT_GT(found, 1000);
}

}  // namespace
