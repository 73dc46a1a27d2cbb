// The corner candidate search against its plain form (cornersearch_ref.h),
// bit for bit, where the marks of a coarse level are carried into the next
// level's mask around exclusion images: exclusion bytes spread at random,
// narrow stripes that cut the blocks of the carried marks, a border band,
// none at all; odd sides; the image and the exclusion inside wider rows
// whose padding holds canaries; every SIMD level this CPU has. And the ring
// test of a row segment in its AVX2 and AVX-512 forms against the
// four-point test written out one centre at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board_render.h"
#include "cornersearch_ref.h"
#include "cornersearch_rings.h"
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

// The four-point test of one radius, as the search states it: the pair
// (a1, a3) against (a2, a4) in either order, with its condition.
bool QuadPassesRef(int a1, int a2, int a3, int a4, int t, int tf) {
    if (t + a1 < a2 && t + a3 < a2)
        return t + std::max(a1, a3) < std::min(a2, a4) && std::min(a1, a3) + tf < std::max(a2, a4);
    if (t + a1 >= a2 && t + a2 < a1 && t + a4 < a1)
        return t + std::max(a2, a4) < std::min(a1, a3) && std::min(a2, a4) + tf < std::max(a1, a3);
    return false;
}

// The ring test of centre c (row step s): radii r1 down to max(r1 / 2, 1),
// the cross and the diagonal of each.
bool RingTestRef(const uint8_t* c, int64_t s, int r1, int t, int tf) {
    for (int rho = r1; rho >= std::max(r1 / 2, 1); --rho) {
        const int64_t up = -rho * s, dn = rho * s;
        if (QuadPassesRef(c[up], c[-rho], c[dn], c[rho], t, tf)) return true;
        if (QuadPassesRef(c[up + rho], c[up - rho], c[dn - rho], c[dn + rho], t, tf)) return true;
    }
    return false;
}

using RowTest = void (*)(const uint8_t*, int64_t, int32_t, int32_t, int32_t, uint8_t*, int32_t);

// Rows of random bytes drawn from a few values (ties between the four
// samples, 0 and 255 where the sums saturate) or from all of them, radii 1
// to 21, thresholds from 1 to beyond a byte, segment lengths not a multiple
// of the lanes, marks of any non-zero value with unmarked gaps; the marks
// past the segment are canaries.
void RingTestFormMatches(RowTest form, int32_t lanes) {
    std::mt19937 rng(11);
    const int values[][4] = {{0, 255, 0, 255}, {0, 1, 254, 255}, {10, 20, 30, 40}, {100, 100, 101, 160}};
    const int thresholds[][2] = {{1, 1}, {1, 3}, {3, 10}, {10, 30}, {85, 255}, {86, 260}, {255, 300}, {400, 40000}};
    for (int trial = 0; trial < 400; ++trial) {
        const int r1 = 1 + static_cast<int>(rng() % 21), n = lanes + static_cast<int>(rng() % (3 * lanes));
        const int64_t step = n + 2 * r1 + 1 + static_cast<int64_t>(rng() % 5);
        const int rows = 2 * r1 + 1;
        const bool drawn = trial % 3 != 0;
        const int* pick = values[rng() % 4];
        std::vector<uint8_t> img(static_cast<size_t>(step * rows));
        for (uint8_t& v : img) v = static_cast<uint8_t>(drawn ? pick[rng() % 4] : static_cast<int>(rng() % 256));
        const int* th = thresholds[rng() % 8];
        const int tf = th[1], t = std::max(th[0], 1);
        std::vector<uint8_t> mark(static_cast<size_t>(n) + 64), want;
        for (int i = 0; i < n + 64; ++i)
            mark[static_cast<size_t>(i)] = i >= n ? 0x5A : rng() % 4 == 0 ? 0 : static_cast<uint8_t>(1 + rng() % 255);
        want = mark;
        const uint8_t* c = img.data() + r1 * step + r1;
        for (int i = 0; i < n; ++i)
            if (want[static_cast<size_t>(i)] != 0 && !RingTestRef(c + i, step, r1, t, tf))
                want[static_cast<size_t>(i)] = 0;
        form(c, step, r1, t, tf, mark.data(), n);
        ASSERT_EQ(mark, want) << "trial " << trial << " r1 " << r1 << " n " << n << " t " << t << " Tf " << tf;
    }
}

TEST(CornerSearchRingTest, RowFormsMatchTheTestOfEachCentre) {
    if (!qx::common::simdAtLeast(SimdLevel::kAvx2)) {
        std::printf("no AVX2 on this CPU: the vector forms are not run\n");
        return;
    }
    RingTestFormMatches(qx::target::ringTestRow32Avx2, 32);
    if (qx::common::simdAtLeast(SimdLevel::kAvx512)) RingTestFormMatches(qx::target::ringTestRow64Avx512, 64);
}

}  // namespace
