// The corner candidate search and the sub-pixel refinement must give, bit for
// bit, what their plain forms (cornersearch_ref.h) give: rendered boards
// under several windows, contrasts and exclusion images, textured random
// images, and refinement starts spread over rendered boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "board_render.h"
#include "cornersearch_ref.h"
#include "cornersearch_rings.h"
#include "cornersubpix_edge.h"
#include "homo_test_util.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"

namespace {

using namespace qxtest;

// Unpadded images (the step is the width), as the exclusion masks are.
using Img = Image<uint8_t>;

Img Unpadded(std::vector<uint8_t> px, int w, int h) {
    Img im(w, h, 0);
    im.px = std::move(px);
    return im;
}

Img Board(int w, int h, uint32_t seed) {
    CaseRanges r;
    r.width = w;
    r.height = h;
    r.fillMin = 0.5;
    r.fillMax = 0.9;
    r.maxTilt = 45;
    const Case c = MakeCase(Checkerboard(9, 7, 1.0), r, seed);
    return Unpadded(Render({c.board}, c.params), w, h);
}

// Blocky random texture: plenty of ring-test survivors and X-junctions of
// every contrast, and constant patches that give equal scores.
Img Texture(int w, int h, uint32_t seed, int cell) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> coarse(static_cast<size_t>((w / cell + 1) * (h / cell + 1)));
    for (uint8_t& v : coarse) v = static_cast<uint8_t>(rng() % 4 * 80);
    Img im(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            im.at(x, y) =
                static_cast<uint8_t>(coarse[static_cast<size_t>((y / cell) * (w / cell + 1) + x / cell)] + rng() % 8);
    return im;
}

struct Found {
    std::vector<float> pts;
    int32_t count = -1;
};

template <typename Fn>
Found Search(const Img& im, const std::vector<uint8_t>& excl, QXBI_CHECKERBOARD_LOC_PARAM prm, Fn fn) {
    const QXBI_SIZE size{im.w, im.h};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    ExactBuffer scratch(bytes);
    Found f;
    f.pts.assign(2 * QXBI_CHECKERBOARD_LOC_MAX, -1.0f);
    fn(im.data(), im.step, excl.data(), im.w, size, f.pts.data(), &f.count, prm, scratch.p, nullptr, 0);
    return f;
}

void ExpectSame(const Img& im, const std::vector<uint8_t>& excl, QXBI_CHECKERBOARD_LOC_PARAM prm) {
    const Found fast = Search(im, excl, prm, _QXBI_CheckerboardLocSym_8u_C1R_mt);
    const Found ref = Search(im, excl, prm, cbref::CheckerboardLocSym);
    ASSERT_EQ(fast.count, ref.count) << "win " << prm.win << " contrast " << prm.contrast;
    EXPECT_EQ(0, std::memcmp(fast.pts.data(), ref.pts.data(), sizeof(float) * 2 * static_cast<size_t>(ref.count)))
        << "win " << prm.win << " contrast " << prm.contrast;
}

TEST(CornerSearchPlainForm, RenderedBoardsEveryWindowAndContrast) {
    // Windows 3 and 5: one level, rings reaching past the border margin;
    // 8 and 12: coarse levels with small windows; 24: coarse levels with
    // windows of 6 and more.
    const int wins[] = {3, 5, 8, 12, 24};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Img im = Board(320, 240, 500 + seed);
        const std::vector<uint8_t> none(im.px.size(), 0);
        int found = 0;
        for (int win : wins)
            for (int contrast : {30, 8}) {
                SCOPED_TRACE(seed);
                ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000});
                found += Search(im, none, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000},
                                _QXBI_CheckerboardLocSym_8u_C1R_mt)
                             .count;
            }
        EXPECT_GT(found, 0);
    }
}

TEST(CornerSearchPlainForm, ExclusionCapacityAndRefinementWindow) {
    const Img im = Board(320, 240, 77);
    std::vector<uint8_t> excl(im.px.size(), 0);
    for (int y = 0; y < im.h; ++y)
        for (int x = im.w / 2; x < im.w; ++x) excl[static_cast<size_t>(y * im.w + x)] = (x + y) % 7 ? 1 : 0;
    ExpectSame(im, excl, QXBI_CHECKERBOARD_LOC_PARAM{30, 12, 12, 10000});
    ExpectSame(im, excl, QXBI_CHECKERBOARD_LOC_PARAM{30, 6, 9, 10000});
    const std::vector<uint8_t> none(im.px.size(), 0);
    ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{30, 10, 4, 7});
}

TEST(CornerSearchPlainForm, RandomTextures) {
    for (uint32_t seed = 1; seed <= 2; ++seed)
        for (int cell : {3, 9}) {
            const Img im = Texture(160 + 24 * static_cast<int>(seed), 120, seed, cell);
            const std::vector<uint8_t> none(im.px.size(), 0);
            for (int win : {3, 7, 16}) {
                SCOPED_TRACE(cell);
                ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
            }
        }
}

// Squares of 5 pixels over the whole image: tens of thousands of pixels
// survive the scoring at full resolution, more than the 20032 list entries
// that lie before the candidate block (the refinement area shares the level
// work's memory). Collecting the candidates overwrote list entries not yet
// read: wrong candidates at 400 x 360, a read past the scratch at 640 x 480.
TEST(CornerSearchPlainForm, MoreListedPixelsThanLieBeforeTheCandidates) {
    for (const QXBI_SIZE s : {QXBI_SIZE{400, 360}, QXBI_SIZE{640, 480}}) {
        Img im(s.width, s.height, 0);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) im.at(x, y) = ((x / 5 + y / 5) & 1) ? 220 : 30;
        const std::vector<uint8_t> none(im.px.size(), 0);
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{30, 3, 3, 10000});
    }
}

// Corners a few pixels from every border: at windows of 3 and 5 the rings
// of the scored level (radius 6) leave the image and read clamped samples.
// Full-image grids of 8-pixel squares shifted so junctions lie 3 to 6
// pixels from the borders, odd sizes, blurred by a 3 x 3 box.
TEST(CornerSearchPlainForm, CornersAtTheBorder) {
    for (int shift = 3; shift <= 6; ++shift) {
        const int w = 97 + 2 * shift, h = 75 + shift;
        Img im(w, h, 0);
        std::vector<uint8_t> sharp(im.px.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                sharp[static_cast<size_t>(y * w + x)] = (((x + 8 - shift) / 8 + (y + 8 - shift) / 8) % 2) ? 210 : 40;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum +=
                            sharp[static_cast<size_t>(std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1))];
                im.px[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(sum / 9);
            }
        const std::vector<uint8_t> none(im.px.size(), 0);
        for (int win : {3, 4, 5}) {
            SCOPED_TRACE(shift * 10 + win);
            ExpectSame(im, none, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
        }
    }
}

// What the caller or an earlier search left in the scratch changes nothing:
// the scratch filled with a byte pattern (all marks set, scores NaN or
// tiny), then searches with several windows one after the other in it (each
// leaves its planes, lists and row bytes to the next), each against the
// plain form on its own scratch. Windows 8 and 12 carry short-ring coarse
// levels into full resolution, 24 and 32 scored ones.
TEST(CornerSearchPlainForm, LeftoversInTheScratch) {
    const Img board = Board(320, 240, 503), tex = Texture(320, 240, 4, 3);
    const std::vector<uint8_t> none(board.px.size(), 0);
    const QXBI_SIZE size{board.w, board.h};
    uint64_t bytes = 0;
    _QXBI_CheckerboardLocSymBufferSize_8u_mt(nullptr, 0, size, &bytes);
    for (const uint8_t fill : {0xFF, 0x01, 0x7F}) {
        ExactBuffer scratch(bytes);
        std::memset(scratch.p, fill, static_cast<size_t>(bytes));
        for (const Img* im : {&board, &tex})
            for (const int win : {24, 8, 32, 12}) {
                SCOPED_TRACE(testing::Message() << "fill " << int{fill} << " win " << win);
                const QXBI_CHECKERBOARD_LOC_PARAM prm{20, win, win, 10000};
                Found fast;
                fast.pts.assign(2 * QXBI_CHECKERBOARD_LOC_MAX, -1.0f);
                _QXBI_CheckerboardLocSym_8u_C1R_mt(im->data(), im->step, none.data(), im->w, size, fast.pts.data(),
                                                   &fast.count, prm, scratch.p, nullptr, 0);
                const Found ref = Search(*im, none, prm, cbref::CheckerboardLocSym);
                ASSERT_EQ(fast.count, ref.count);
                EXPECT_EQ(0, std::memcmp(fast.pts.data(), ref.pts.data(),
                                         sizeof(float) * 2 * static_cast<size_t>(ref.count)));
            }
    }
}

void RefineFormsMatch();

using qx::common::SimdLevel;

// The search at every SIMD level this CPU has (the ring sums of eight
// centres in AVX2 lanes from the AVX2 level up): windows whose coarse levels
// take the short-ring test (8) and the scored levels (24), on a board and on
// texture.
TEST(CornerSearchPlainForm, RingSumFormsMatch) {
    const Img board = Board(320, 240, 501), tex = Texture(208, 120, 3, 3);
    const std::vector<uint8_t> none(board.px.size(), 0), none2(tex.px.size(), 0);
    for (SimdLevel level :
         simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        for (int win : {8, 24}) {
            ExpectSame(board, none, QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, 10000});
            ExpectSame(tex, none2, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// Sides that no level factor divides (each level drops the last columns
// and rows of the image) at every SIMD level: the level set-up, the scoring
// with its compaction of the list, the suppression and the carried marks
// against the plain form, on a board and on texture, windows of one level
// (5), short-ring coarse levels (12) and scored coarse levels (24, 40).
TEST(CornerSearchPlainForm, OddSidesAtEverySimdLevel) {
    const Img board = Board(331, 247, 504), tex = Texture(213, 151, 5, 3);
    const std::vector<uint8_t> none(board.px.size(), 0), none2(tex.px.size(), 0);
    for (SimdLevel level :
         simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        int found = 0;
        for (int win : {5, 12, 24, 40}) {
            ExpectSame(board, none, QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, 10000});
            ExpectSame(tex, none2, QXBI_CHECKERBOARD_LOC_PARAM{20, win, win, 10000});
            found += Search(board, none, QXBI_CHECKERBOARD_LOC_PARAM{30, win, win, 10000},
                            _QXBI_CheckerboardLocSym_8u_C1R_mt)
                         .count;
        }
        EXPECT_GT(found, 60);
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// The ring test in byte lanes with saturating sums at every level this CPU
// has: contrasts whose sums t + g pass 255 for bright samples (200), and
// thresholds beyond a byte (t or Tf above 255, up to beyond 2^15: those
// comparisons fail for every grey value), on texture with plenty of strong
// X-junctions and on a board; windows of one level (4) and of coarse
// levels (8).
TEST(CornerSearchPlainForm, RingTestThresholdsBeyondAByte) {
    const Img board = Board(320, 240, 502), tex = Texture(208, 120, 4, 3);
    const std::vector<uint8_t> none(board.px.size(), 0), none2(tex.px.size(), 0);
    for (SimdLevel level :
         simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        for (int contrast : {200, 300, 800, 40000})
            for (int win : {4, 8}) {
                ExpectSame(board, none, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000});
                ExpectSame(tex, none2, QXBI_CHECKERBOARD_LOC_PARAM{contrast, win, win, 10000});
            }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// The suppression's row comparison in its AVX2 and AVX-512 forms against
// the brute-force test: every length 0..40 at every start of a row holding
// values just below, at and above the bound, infinities and NaN (which
// fails).
TEST(CornerSearchPlainForm, RowComparisonFormsMatch) {
    const bool avx2 = qx::common::simdAtLeast(SimdLevel::kAvx2), avx512 = qx::common::simdAtLeast(SimdLevel::kAvx512);
    if (!avx2) {
        std::printf("no AVX2 on this CPU: the vector forms are not run\n");
        return;
    }
    std::mt19937 rng(3);
    const float s = 0.25f, below = std::nextafter(s, -1.0f);
    const float kinds[] = {s,
                           below,
                           1.0f,
                           -1.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::nanf("")};
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<float> row(48);
        // Mostly values that pass, now and then one that fails.
        for (float& v : row) v = rng() % 9 == 0 ? kinds[rng() % 7] : kinds[rng() % 2 == 0 ? 0 : 2];
        for (int start = 0; start < 8; ++start)
            for (int n = 0; n <= 40; ++n) {
                const float* v = row.data() + start;
                bool want = true;
                for (int i = 0; i < n; ++i) want = want && v[i] >= s;
                ASSERT_EQ(qx::target::rowAtLeastAvx2(v, n, s), want) << trial << " " << start << " " << n;
                if (avx512) {
                    ASSERT_EQ(qx::target::rowAtLeastAvx512(v, n, s), want) << trial << " " << start << " " << n;
                }
            }
    }
}

// Both refinement forms from starts spread over a rendered board (some near
// the border, where the patch leaves the image) and over an axis-parallel
// board, whose gradients lie exactly on orientation-bin edges, every start
// refined in one call; the edge-line mask in its SSE2 form and, at the AVX2
// level, its AVX2 form, and at the AVX-512 level with the AVX-512 orientation
// bins.
TEST(CornerRefinePlainForm, BothFormsMatch) {
    for (SimdLevel level : simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
        SCOPED_TRACE(simdLevelName(level));
        qx::common::setSimdLevelCap(level);
        RefineFormsMatch();
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// The AVX-512 orientation bins against gradientBin element by element:
// random gradients, gradients on and next to every bin edge (where the
// check leaves the lane open), zero and tiny gradients, every block length
// up to 64 (the sixteen-lane body and its tail). Elements of magnitude 0
// keep an unused estimate and are not compared.
TEST(CornerRefinePlainForm, Avx512OrientationBinsMatch) {
    if (!qx::common::simdAtLeast(SimdLevel::kAvx512)) {
        std::printf("no AVX-512 on this CPU: that form is not run\n");
        return;
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-300.0f, 300.0f);
    std::vector<float> gx, gy;
    for (int i = 0; i < 2000; ++i) {
        gx.push_back(u(rng));
        gy.push_back(u(rng));
    }
    for (int j = 0; j <= 64; ++j) {
        const double a = j * 3.14159265358979323846 / 32.0;
        for (float d : {0.0f, 1e-6f, -1e-6f, 1e-4f}) {
            // u = (-gx, gy) at angle a + d, either sign.
            for (float sgn : {1.0f, -1.0f}) {
                gx.push_back(sgn * static_cast<float>(-100.0 * std::cos(a + d)));
                gy.push_back(sgn * static_cast<float>(100.0 * std::sin(a + d)));
            }
        }
    }
    // Gradients along an axis: each zero sign with each sign and size of
    // the other component; along a diagonal: each pair of signs at many
    // sizes (the rounding residues of flat patches among them).
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 5.0f, -5.0f, 1.0f, -37.25f, 3e5f, -1e-20f})
        for (float z : {0.0f, -0.0f}) {
            gx.push_back(v);
            gy.push_back(z);
            gx.push_back(z);
            gy.push_back(v);
        }
    for (float a : {0x1p-19f, 0x1p-15f, 3.0517578e-5f, 0.375f, 1.0f, 7.5f, 255.0f, 1234.5f, 3e5f, 1e-30f})
        for (float sx : {1.0f, -1.0f})
            for (float sy : {1.0f, -1.0f}) {
                gx.push_back(sx * a);
                gy.push_back(sy * a);
            }
    std::vector<float> mag(gx.size());
    for (size_t i = 0; i < gx.size(); ++i) mag[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
    int32_t bin[64];
    // Blocks of every length 1..64 in turn, then blocks of 64 (every
    // element in a full vector but the last few).
    for (int pass = 0; pass < 2; ++pass)
        for (size_t base = 0; base < gx.size();) {
            for (int32_t len = pass == 0 ? 1 : 64; len <= 64 && base < gx.size(); ++len) {
                const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(len), gx.size() - base));
                qx::target::gradientBinsAvx512(gx.data() + base, gy.data() + base, mag.data() + base, n, bin);
                for (int32_t j = 0; j < n; ++j) {
                    const size_t e = base + static_cast<size_t>(j);
                    if (mag[e] == 0.0f) continue;
                    const int32_t want = qx::target::gradientBin(gx[e], gy[e], qx::target::estimateBin(gx[e], gy[e]));
                    ASSERT_EQ(bin[j], want) << "gx " << gx[e] << " gy " << gy[e];
                }
                base += static_cast<size_t>(n);
            }
        }
}

void RefineFormsMatch() {
    Img grid(320, 240, 0);
    for (int y = 0; y < grid.h; ++y)
        for (int x = 0; x < grid.w; ++x) grid.at(x, y) = ((x / 16 + y / 16) % 2) ? 200 : 40;
    const Img board = Board(320, 240, 9);
    std::mt19937 rng(4);
    const Img* const images[] = {&board, &grid};
    for (const Img* im : images) {
        std::vector<float> start;
        for (int i = 0; i < 60; ++i) {
            if (im == &grid) {
                start.push_back(static_cast<float>(16 * (1 + rng() % 18)) + static_cast<float>(rng() % 9) / 4 - 1);
                start.push_back(static_cast<float>(16 * (1 + rng() % 13)) + static_cast<float>(rng() % 9) / 4 - 1);
            } else {
                start.push_back(static_cast<float>(rng() % 3200) / 10.0f);
                start.push_back(static_cast<float>(rng() % 2400) / 10.0f);
            }
        }
        const QXBI_SIZE size{im->w, im->h};
        for (int win : {2, 5, 11, 20})
            for (bool edge : {false, true}) {
                uint64_t bytes = 0;
                _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE{win, win}, &bytes);
                ExactBuffer a(bytes), b(bytes);
                std::vector<float> fast = start, ref = start;
                const int n = static_cast<int>(start.size() / 2);
                if (edge)
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(im->data(), im->step, size, fast.data(), n,
                                                              QXBI_SIZE{win, win}, 40, a.p, 0.001f);
                else
                    _QXBI_ChessboardCornerGetSubpix_8u_C1R(im->data(), im->step, size, fast.data(), n,
                                                           QXBI_SIZE{win, win}, 40, a.p, 0.001f);
                cbref::refine(im->data(), im->step, size, ref.data(), n, QXBI_SIZE{win, win}, 40, b.p, 0.001f, edge);
                EXPECT_EQ(0, std::memcmp(fast.data(), ref.data(), sizeof(float) * fast.size()))
                    << "win " << win << " edge " << edge << " axis-parallel " << (im == &grid);
            }
    }
}

// The exported direction search over orientations of every kind: spread
// over [0, pi], on the bin edges, beyond the range, NaN.
TEST(CornerRefinePlainForm, EdgeDirectionSearchMatches) {
    std::mt19937 rng(11);
    const float pi = 3.14159265358979f;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> o(50), m(50);
        const float d1 = static_cast<float>(rng() % 32) * pi / 32, d2 = static_cast<float>(rng() % 1000) / 1000 * pi;
        for (size_t i = 0; i < o.size(); ++i) {
            const uint32_t kind = rng() % 8;
            o[i] = kind < 3 ? d1 : kind < 6 ? d2 : static_cast<float>(rng() % 4000) / 1000 - 0.5f;
            if (trial % 50 == 0 && i == 7) o[i] = std::nanf("");
            m[i] = static_cast<float>(rng() % 100) / 10;
        }
        float a1[2] = {9, 9}, a2[2] = {9, 9}, b1[2] = {9, 9}, b2[2] = {9, 9};
        const int32_t ra = QXBI_Common_around_edge_orit(o.data(), m.data(), 50, a1, a2);
        const int32_t rb = cbref::aroundEdgeOrit(o.data(), m.data(), 50, b1, b2);
        ASSERT_EQ(ra, rb);
        EXPECT_EQ(0, std::memcmp(a1, b1, sizeof a1));
        EXPECT_EQ(0, std::memcmp(a2, b2, sizeof a2));
    }
}

}  // namespace
