// Transformations that leave the stereo engine's problems unchanged: vertical
// flips, left-right mirrors, transposes and intensity offsets. Where every
// step of a kernel is exact, the transformed input must give the transformed
// output bit for bit, at every SIMD level and at odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <cstdint>
#include <random>
#include <vector>

#include "qx_stereo_synth.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_math.h"
#include "stereo_test_util.h"

namespace {

// Builds a copy whose row y is the source row h - 1 - y, with a holding w * h elements in
// row-major order. Applying it twice gives the input back. With h = 3, rows 0 and 2 swap and row 1
// stays where it is.
template <typename T>
std::vector<T> flipRows(const std::vector<T>& a, int w, int h) {
    std::vector<T> b(a.size());
    for (int y = 0; y < h; ++y) {
        // The row offsets are formed in size_t, so the product of row and width is not computed in
        // int.
        std::copy_n(a.begin() + static_cast<size_t>(h - 1 - y) * w, w, b.begin() + static_cast<size_t>(y) * w);
    }
    return b;
}

// Reverses every row: column x of the result is column w - 1 - x of the source. With an odd width
// the centre column stays put, and with w = 1 the result equals the input.
template <typename T>
std::vector<T> mirrorCols(const std::vector<T>& a, int w, int h) {
    std::vector<T> b(a.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Only the column index is reflected; the row offset y * w is the same on both sides.
            b[static_cast<size_t>(y) * w + x] = a[static_cast<size_t>(y) * w + (w - 1 - x)];
        }
    }
    return b;
}

// w x h in, h x w out.
template <typename T>
std::vector<T> transpose(const std::vector<T>& a, int w, int h) {
    // The result has w rows of h elements, so callers pass width and height swapped when they hand
    // it to a kernel. Element (x, y) of the source becomes element (y, x) of the result.
    std::vector<T> b(a.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Source row y, column x goes to destination row x, whose stride is h.
            b[static_cast<size_t>(x) * h + y] = a[static_cast<size_t>(y) * w + x];
        }
    }
    return b;
}

// A disparity map of plateaus, ramps, isolated specks and holes: regions of
// every size around the speckle limit.
std::vector<int16_t> blobMap(int w, int h, uint32_t seed) {
    // A fixed seed makes the map a pure function of w, h and seed, so a test can rebuild or
    // transform the same map exactly.
    std::mt19937 rng(seed);
    std::vector<int16_t> m(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Picks one of nine classes for each 7 x 5 tile from the tile coordinates and the
            // seed; class 0 becomes a hole. Example with seed 0 at x = 14, y = 5: (2 * 31 + 1 *
            // 17) % 9 = 79 % 9 = 7.
            const int cell = ((x / 7) * 31 + (y / 5) * 17 + static_cast<int>(seed)) % 9;
            // Non-hole classes give plateaus of 16 * (10 + 3 * cell) plus noise of 0..19. Class 7
            // therefore gives 496..515. Neighbouring classes are 48 apart, so tiles of different
            // classes differ by at least 29 while a tile varies by at most 19.
            int v = cell == 0 ? 0 : 16 * (10 + 3 * cell) + static_cast<int>(rng() % 20);
            // About one pixel in 23 becomes a speck of 0..3999, unrelated to its tile.
            if (rng() % 23 == 0) {
                v = static_cast<int>(rng() % 4000);
            }
            // About one pixel in 29 becomes a hole. This step runs after the speck step, so it can
            // also erase a speck.
            if (rng() % 29 == 0) {
                v = 0;
            }
            m[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(v);
        }
    }
    return m;
}

// Block matching (plain and _SSE) is row-symmetric: its window spans hw rows
// above and below, so a pair flipped upside down gives the map flipped upside
// down. Images of the prefilter's value range, odd widths and heights.
TEST(StereoMetamorphic, BlockMatchingVerticalFlip) {
    // atEveryLevel runs the body once per SIMD level, and the plain and _SSE matchers are both
    // tried at each level.
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (bool sse : {false, true}) {
            // Each entry is width, height, and the values passed as the first and third config
            // fields; the message labels the first of these as the window. Sizes are odd or small
            // on purpose, down to a 3-row image.
            for (const auto& c : std::vector<std::array<int, 4>>{
                     {97, 31, 9, 32},
                     {64, 40, 5, 16},
                     {81, 17, 15, 48},
                     {131, 23, 21, 16},
                     {70, 12, 3, 32},
                     // the smallest width and height with an output, and a height of a few bands
                     {44, 9, 9, 32},
                     {37, 3, 3, 32},
                     {56, 5, 4, 48},
                     {67, 131, 7, 16},
                     {67, 129, 1, 64}}) {
                const int W = c[0], H = c[1];
                const QXBI_SIZE s{W, H};
                // The second config field is fixed at 2 for every case here.
                _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(c[2]), 2, static_cast<uint32_t>(c[3])};
                const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 8, 13, 7));
                std::vector<uint8_t> l(W * H), r(W * H);
                // Taking % 63 keeps both images in 0..62, the range the prefilter produces with a
                // cap of 31.
                for (int i = 0; i < W * H; ++i) {
                    l[i] = static_cast<uint8_t>(p.left[i] % 63);
                    r[i] = static_cast<uint8_t>(p.right[i] % 63);
                }
                uint64_t bytes = 0;
                // The ASSERT ends this level's lambda if the size query fails, rather than running
                // the matcher with a zero-byte work block.
                ASSERT_EQ(
                    sse ? QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes) : QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes), 0);
                // One work block of the queried size serves both runs, because the flipped pair
                // has the same dimensions.
                auto work = qxtest::alignedBlock(bytes);
                auto run = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                    // The map starts at zero in each run, so the comparison also covers pixels the
                    // matcher leaves untouched.
                    std::vector<int16_t> o(W * H, 0);
                    _QXB3D_BINOSTEREO_STEREO_PAIR in{s, a.data(), b.data()};
                    _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                    EXPECT_EQ(sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get())
                                  : QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.get()),
                              0);
                    return o;
                };
                const auto ref = run(l, r);
                const auto got = run(flipRows(l, W, H), flipRows(r, W, H));
                // The map of the flipped pair must equal the flipped map of the upright pair,
                // element for element.
                EXPECT_EQ(got, flipRows(ref, W, H))
                    << "level " << static_cast<int>(level) << " sse " << sse << " " << W << "x" << H << " win " << c[2];
            }
        }
    });
}

// Inside the columns where no window is clipped, block matching is
// translation-equivariant: both images moved right by s whole pixels (new
// texture in front) give the map moved right by s, and likewise downwards.
// The shifts cross the _SSE forms' lane, block and band boundaries.
TEST(StereoMetamorphic, BlockMatchingShift) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (bool sse : {false, true}) {
            for (const auto& c : std::vector<std::array<int, 4>>{{97, 31, 9, 32}, {80, 21, 5, 16}, {75, 40, 15, 48}}) {
                const int W = c[0], H = c[1], win = c[2], D = c[3];
                // The second config field is 1 here, which enters maxD below.
                _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(win), 1, static_cast<uint32_t>(D)};
                // maxD is the second config field (1) plus D minus 1, that is D itself; hw is the
                // half window, 4 for a window of 9.
                const int hw = win / 2, maxD = 1 + D - 1;
                // The x shifts 15, 16, 17 and 33 straddle multiples of 16 and 32; (5, 3) moves in
                // both directions at once.
                for (const auto& sh : std::vector<std::pair<int, int>>{
                         {1, 0}, {3, 0}, {15, 0}, {16, 0}, {17, 0}, {33, 0}, {0, 1}, {0, 7}, {5, 3}}) {
                    const int sx = sh.first, sy = sh.second;
                    // The large pair is larger by the shift, so cropping it at (sx, sy) leaves a W
                    // x H pair.
                    const int W2 = W + sx, H2 = H + sy;
                    const auto big = qxtest::RenderStereo(qxtest::BoxScene(W2, H2, 8, 13, 21));
                    // a: the lower right W x H of the large pair; b: the large pair.
                    std::vector<uint8_t> al(W * H), ar(W * H), bl(W2 * H2), br(W2 * H2);
                    for (int i = 0; i < W2 * H2; ++i) {
                        bl[i] = static_cast<uint8_t>(big.left[i] % 63);
                        br[i] = static_cast<uint8_t>(big.right[i] % 63);
                    }
                    // Pixel (x, y) of the small pair is pixel (x + sx, y + sy) of the large one,
                    // so the small pair is the large one with its top sx columns and sy rows cut
                    // off.
                    for (int y = 0; y < H; ++y) {
                        for (int x = 0; x < W; ++x) {
                            al[y * W + x] = bl[(y + sy) * W2 + x + sx];
                            ar[y * W + x] = br[(y + sy) * W2 + x + sx];
                        }
                    }
                    // The work block is queried and allocated per call because the two runs have
                    // different sizes.
                    auto run = [&](const std::vector<uint8_t>& l, const std::vector<uint8_t>& r, int w, int h) {
                        const QXBI_SIZE s{w, h};
                        uint64_t bytes = 0;
                        EXPECT_EQ(sse ? QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &bytes)
                                      : QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes),
                                  0);
                        auto work = qxtest::alignedBlock(bytes);
                        std::vector<int16_t> o(static_cast<size_t>(w) * h, 0);
                        _QXB3D_BINOSTEREO_STEREO_PAIR in{s, l.data(), r.data()};
                        _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                        EXPECT_EQ(sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out, work.get())
                                      : QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.get()),
                                  0);
                        return o;
                    };
                    const auto ra = run(al, ar, W, H);
                    const auto rb = run(bl, br, W2, H2);
                    int bad = 0, firstX = -1, firstY = -1;
                    // Compares only rows whose vertical window fits in the small image, and
                    // columns from maxD + hw, where the window at the largest disparity stays
                    // inside. Example with window 9, D 32, W 97, H 31: rows 4..26, columns 36..91.
                    for (int y = hw; y <= H - hw - 1; ++y) {
                        for (int x = maxD + hw; x <= W - hw - 2; ++x) {
                            // The large map is read at the shifted position of the same scene
                            // point.
                            if (ra[y * W + x] != rb[(y + sy) * W2 + x + sx]) {
                                // The post-increment is zero only on the first mismatch, so only
                                // that one's position is kept for the message.
                                if (bad++ == 0) {
                                    firstX = x;
                                    firstY = y;
                                }
                            }
                        }
                    }
                    EXPECT_EQ(bad, 0) << "level " << static_cast<int>(level) << " sse " << sse << " " << W << "x" << H
                                      << " win " << win << " shift " << sx << "," << sy << " first " << firstX << ","
                                      << firstY;
                }
            }
        }
    });
}

// The X-Sobel prefilter reflects rows -1 and H onto rows 1 and H-2, so it is
// row-symmetric (every row is written, an odd height's last one included);
// mirrored left to right, its response changes sign: each inner byte b
// becomes 2 cap - b, the border columns stay 0.
TEST(StereoMetamorphic, PrefilterFlipAndMirror) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (bool sse : {false, true}) {
            // Includes H = 2, where both reflected rows land inside the image, W = 3, which has a
            // single inner column, and odd heights such as 5 and 7.
            for (const auto& wh : std::vector<std::pair<int, int>>{
                     {33, 2}, {17, 4}, {64, 30}, {65, 12}, {3, 6}, {33, 5}, {18, 7}, {31, 3}}) {
                const int W = wh.first, H = wh.second;
                const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 3, 5, 4));
                auto run = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                    // Both outputs start as 0xA5, so a byte the filter does not write cannot equal
                    // the 0 the mirrored check expects on the border columns.
                    std::vector<uint8_t> ol(W * H, 0xA5), orr(W * H, 0xA5);
                    _QXB3D_BINOSTEREO_STEREO_PAIR in{QXBI_SIZE{W, H}, a.data(), b.data()};
                    _QXB3D_BINOSTEREO_PAIR_OUT out{ol.data(), orr.data()};
                    // 31 is the cap: the mirrored expectation below uses 2 * 31 = 62.
                    _QXB3D_BINOSTEREO_PREPROCESS_CFG cfg{1, 31};
                    EXPECT_EQ(sse ? QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(&in, &out, &cfg)
                                  : QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &out, &cfg),
                              0);
                    // Appending the right output to the left one lets a single EXPECT_EQ cover
                    // both images.
                    ol.insert(ol.end(), orr.begin(), orr.end());
                    return ol;
                };
                const auto ref = run(p.left, p.right);
                const auto got = run(flipRows(p.left, W, H), flipRows(p.right, W, H));
                // The two halves are flipped separately; flipping the 2H-row concatenation as one
                // image would also swap left and right.
                std::vector<uint8_t> want = flipRows(std::vector<uint8_t>(ref.begin(), ref.begin() + W * H), W, H);
                const auto wr = flipRows(std::vector<uint8_t>(ref.begin() + W * H, ref.end()), W, H);
                want.insert(want.end(), wr.begin(), wr.end());
                EXPECT_EQ(got, want) << "level " << static_cast<int>(level) << " sse " << sse << " " << W << "x" << H;
                // Mirrored: 2 cap - b inside, 0 on the border columns.
                const auto mir = run(mirrorCols(p.left, W, H), mirrorCols(p.right, W, H));
                std::vector<uint8_t> wantM(mir.size());
                for (int img = 0; img < 2; ++img) {
                    for (int y = 0; y < H; ++y) {
                        for (int x = 0; x < W; ++x) {
                            const size_t o = static_cast<size_t>(img) * W * H + static_cast<size_t>(y) * W;
                            // o is the start of row y in image img; the expected byte is read from
                            // column W - 1 - x of the upright result. Example: a response of 40
                            // there becomes 22 here, and 31 (no gradient) stays 31.
                            wantM[o + x] = (x == 0 || x == W - 1) ? 0 : static_cast<uint8_t>(62 - ref[o + W - 1 - x]);
                        }
                    }
                }
                EXPECT_EQ(mir, wantM) << "level " << static_cast<int>(level) << " sse " << sse << " " << W << "x" << H
                                      << " mirrored";
            }
        }
    });
}

// The speckle filter's regions are the connected components of a symmetric
// relation, so mirrors, flips and transposes of the map and its seed window
// give the transformed output.
TEST(StereoMetamorphic, SpeckleSymmetries) {
    // Includes a single-column and a single-row map, where only one of the two directions has
    // neighbours.
    for (const auto& wh : std::vector<std::pair<int, int>>{{57, 33}, {1, 40}, {31, 1}, {65, 17}}) {
        const int W = wh.first, H = wh.second;
        for (const auto& win :
             std::vector<std::array<int, 4>>{{0, H, 0, W}, {2, H - 3, 1, W - 4}, {0, H - 1, 0, W - 1}}) {
            // maxSize 0 and 300 sit on either side of most region sizes the tile map produces, and
            // 6 and 40 fall between.
            for (int maxSize : {0, 6, 40, 300}) {
                // The seed changes with maxSize, so each limit sees a different map.
                const auto m = blobMap(W, H, 11u + maxSize);
                // Each run queries and allocates its own work block, because a transposed map has
                // the width and height swapped.
                auto run = [&](const std::vector<int16_t>& in, int w, int h, int r0, int r1, int c0, int c1) {
                    uint64_t bytes = 0;
                    EXPECT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE{w, h}, &bytes), 0);
                    auto work = qxtest::alignedBlock(bytes, 0x5A);
                    // src is a fresh copy handed to the filter through a non-const pointer, so the
                    // map m stays intact for the next transform.
                    std::vector<int16_t> src = in, o(in.size(), 0x3333);
                    _QXB3D_BINOSTEREO_DISP_MAP dm{static_cast<uint32_t>(w), static_cast<uint32_t>(h), src.data()};
                    _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                    // The window and maxSize vary across cases; 48 and the trailing zeros are the
                    // same for every call.
                    _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{r0, r1, c0, c1, 48, maxSize, 0, 0};
                    EXPECT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&dm, &cfg, &out, work.get()), 0);
                    return o;
                };
                // Clamping keeps the window empty rather than reversed on tiny maps. Example with
                // H = 1 and the inset window: r0 = 2 and r1 = max(-2, 2) = 2.
                const int r0 = std::max(win[0], 0), r1 = std::max(win[1], r0);
                const int c0 = std::max(win[2], 0), c1 = std::max(win[3], c0);
                const auto ref = run(m, W, H, r0, r1, c0, c1);
                // Rows [r0, r1) flipped become [H - r1, H - r0). Example with H = 33, r0 = 2, r1 =
                // 30: rows 2..29 become rows 3..30, that is [3, 31).
                EXPECT_EQ(run(flipRows(m, W, H), W, H, H - r1, H - r0, c0, c1), flipRows(ref, W, H))
                    << W << "x" << H << " flip " << maxSize;
                // Columns mirror the same way, [W - c1, W - c0), while the row window stays as it
                // is.
                EXPECT_EQ(run(mirrorCols(m, W, H), W, H, r0, r1, W - c1, W - c0), mirrorCols(ref, W, H))
                    << W << "x" << H << " mirror " << maxSize;
                // The transposed map is H wide and W high, so the row window becomes the column
                // window and the column window becomes the row window.
                EXPECT_EQ(run(transpose(m, W, H), H, W, c0, c1, r0, r1), transpose(ref, W, H))
                    << W << "x" << H << " transpose " << maxSize;
            }
        }
    }
}

// The histogram fusion of a square neighbourhood (plain and _SSE) commutes
// with flips, mirrors and transposes of both maps and the region.
TEST(StereoMetamorphic, FusionSymmetries) {
    // The same fusion check runs at each SIMD level for both the plain and the _SSE kernel.
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (bool sse : {false, true}) {
            for (const auto& wh : std::vector<std::pair<int, int>>{{57, 33}, {17, 31}, {40, 9}}) {
                const int W = wh.first, H = wh.second;
                for (int win : {3, 5, 9}) {
                    auto a = blobMap(W, H, 3), b = blobMap(W, H, 4);
                    // Both maps are made non-negative and capped at 1000 before fusing.
                    for (auto& v : a) v = static_cast<int16_t>(std::min<int>(std::abs(v), 1000));
                    for (auto& v : b) v = static_cast<int16_t>(std::min<int>(std::abs(v), 1000));
                    auto run = [&](const std::vector<int16_t>& p, const std::vector<int16_t>& q, int w, int h, int r0,
                                   int r1, int c0, int c1) {
                        // The window size comes from the loop, and 64 and 16 are the same for all
                        // cases. The work size depends only on the bin count, not on the image
                        // size.
                        _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{r0, r1, c0, c1, win, 64, 16};
                        uint64_t bytes = 0;
                        EXPECT_EQ(QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(cfg.nBinNum, &bytes), 0);
                        auto work = qxtest::alignedBlock(bytes);
                        // The output starts at 0x1234 in every run, so pixels outside the region
                        // must agree under the transform as well.
                        std::vector<int16_t> o(p.size(), 0x1234);
                        _QXB3D_BINOSTEREO_DISP_PAIR in{static_cast<uint32_t>(w), static_cast<uint32_t>(h), p.data(),
                                                       q.data()};
                        _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                        EXPECT_EQ(sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&in, &cfg, &out, work.get())
                                      : QXB3D_BINOSTEREO_FUSE_DISP_Process(&in, &cfg, &out, work.get()),
                                  0);
                        return o;
                    };
                    const int hw = win / 2;
                    // The region is deliberately not centred: its flip starts at hw rather than hw
                    // + 1, so a kernel that ignored the bounds would not pass by accident. Example
                    // with win 5 and H 33: rows [3, 31) flip to [2, 30).
                    const int r0 = hw + 1, r1 = H - hw, c0 = hw + 2, c1 = W - hw - 1;
                    const auto ref = run(a, b, W, H, r0, r1, c0, c1);
                    const std::string tag = "level " + std::to_string(static_cast<int>(level)) + " sse " +
                                            std::to_string(sse) + " " + std::to_string(W) + "x" + std::to_string(H) +
                                            " win " + std::to_string(win);
                    EXPECT_EQ(run(flipRows(a, W, H), flipRows(b, W, H), W, H, H - r1, H - r0, c0, c1),
                              flipRows(ref, W, H))
                        << tag << " flip";
                    EXPECT_EQ(run(mirrorCols(a, W, H), mirrorCols(b, W, H), W, H, r0, r1, W - c1, W - c0),
                              mirrorCols(ref, W, H))
                        << tag << " mirror";
                    EXPECT_EQ(run(transpose(a, W, H), transpose(b, W, H), H, W, c0, c1, r0, r1), transpose(ref, W, H))
                        << tag << " transpose";
                    // Exchanging the two input maps must give the same output bits.
                    EXPECT_EQ(run(b, a, W, H, r0, r1, c0, c1), ref) << tag << " swapped maps";
                }
            }
        }
    });
}

// The median check is a 3 x 3 median and a per-pixel test: symmetric under
// flips, mirrors and transposes.
TEST(StereoMetamorphic, MedianCheckSymmetries) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        // Includes a 3 x 5 map, where each 3 x 3 median touches a border, and a single-column map.
        for (const auto& wh : std::vector<std::pair<int, int>>{{57, 33}, {16, 16}, {3, 5}, {65, 4}, {1, 9}}) {
            const int W = wh.first, H = wh.second;
            const auto m16 = blobMap(W, H, 8);
            // blobMap values are never negative (0..3999), so the copy into uint16_t keeps every
            // value.
            std::vector<uint16_t> m(m16.begin(), m16.end());
            auto run = [&](const std::vector<uint16_t>& in, int w, int h) {
                uint64_t bytes = 0;
                EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE{w, h}, &bytes), 0);
                auto work = qxtest::alignedBlock(bytes);
                std::vector<uint16_t> o(in.size(), 0x4444);
                // The input and output strides are both the width w.
                EXPECT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(in.data(), w, o.data(), w, QXBI_SIZE{w, h}, work.get()), 0);
                return o;
            };
            const auto ref = run(m, W, H);
            const std::string tag =
                "level " + std::to_string(static_cast<int>(level)) + " " + std::to_string(W) + "x" + std::to_string(H);
            EXPECT_EQ(run(flipRows(m, W, H), W, H), flipRows(ref, W, H)) << tag << " flip";
            EXPECT_EQ(run(mirrorCols(m, W, H), W, H), mirrorCols(ref, W, H)) << tag << " mirror";
            EXPECT_EQ(run(transpose(m, W, H), H, W), transpose(ref, W, H)) << tag << " transpose";
        }
    });
}

// Census costs compare each pixel with its window's centre and the pyramid
// reduces by integer means, so adding one constant to both images (without
// leaving 0..255) leaves the semi-global matcher's map unchanged.
TEST(StereoMetamorphic, MultSgbmIntensityOffset) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (const auto& wh : std::vector<std::pair<int, int>>{{96, 64}, {130, 98}, {162, 72}}) {
            const int W = wh.first, H = wh.second;
            const QXBI_SIZE s{W, H};
            const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 8, 14, 5));
            uint64_t bytes = 0;
            // The work size depends only on the image size, so one block serves every level count
            // and offset for this size.
            ASSERT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &bytes), 0);
            auto work = qxtest::alignedBlock(bytes);
            for (int levels : {1, 2, 3}) {
                // Only the level count varies; the other parameters are the same for each run.
                _QXB3D_BINOSTEREO_MSM_PARAM prm{7, 0, 32, levels, 2};
                auto run = [&](int offset) {
                    std::vector<uint8_t> l(W * H), r(W * H);
                    for (int i = 0; i < W * H; ++i) {
                        // Halving puts the greys in 0..127, so even an offset of 128 reaches at
                        // most 127 + 128 = 255 and nothing wraps.
                        l[i] = static_cast<uint8_t>(p.left[i] / 2 + offset);
                        r[i] = static_cast<uint8_t>(p.right[i] / 2 + offset);
                    }
                    std::vector<int16_t> o(W * H, 0x5555);
                    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(l.data(), W, r.data(), W, o.data(), W, s, &prm, work.get()), 0);
                    return o;
                };
                const auto ref = run(0);
                // Requires a map that is not all zero; otherwise the equality checks below would
                // hold trivially.
                EXPECT_TRUE(std::any_of(ref.begin(), ref.end(), [](int16_t v) { return v != 0; }))
                    << W << "x" << H << " levels " << levels;
                for (int off : {1, 37, 128}) {
                    EXPECT_EQ(run(off), ref) << "level " << static_cast<int>(level) << " " << W << "x" << H
                                             << " levels " << levels << " offset " << off;
                }
            }
        }
    });
}

// The two depth-transform kernels differ only in the type of their points:
// each 16-bit coordinate is the float one truncated and saturated, and
// the registered maps beside them are the same, in every mode and at every
// SIMD level.
TEST(StereoMetamorphic, TransformKernelsAgree) {
    const int W = 67, H = 11;
    std::mt19937 rng(17);
    // The values sit at 0, at the 16-bit ends and around 32767/32768 and 8-bit boundaries, to
    // exercise the saturation of the 16-bit kernel.
    const uint16_t extremes[] = {0, 1, 2, 65535, 32767, 32768, 255, 256, 1000, 4095};
    std::vector<uint16_t> depth(W * H);
    for (auto& v : depth) {
        // About a third of the pixels take one of these values; the rest lie in 300..6299.
        v = rng() % 3 == 0 ? extremes[rng() % 10] : static_cast<uint16_t>(300 + rng() % 6000);
    }
    const float K1[4] = {58.5f, 57.25f, 33.25f, 5.125f};
    const float K2[4] = {60.5f, 60.25f, 30.375f, 4.5f};
    const float T[12] = {0.9998f,  0.0017f, 0.0174f,  25.0f,   -0.0016f, 0.99996f,
                         -0.0087f, 0.5f,    -0.0174f, 0.0087f, 0.9998f,  -1.0f};
    const float dist[4] = {-0.21f, 0.07f, 0.0013f, -0.0009f};
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        // Mode 0 passes no transform. Mode 1 adds the transform, mode 2 also registers, mode 3
        // adds distortion, and mode 4 does both.
        for (int mode = 0; mode < 5; ++mode) {
            const float* t = mode == 0 ? nullptr : T;
            const float* d = mode >= 3 ? dist : nullptr;
            const bool reg = mode == 2 || mode == 4;
            // Registration gets a step of W - 3, narrower than the width; without registration the
            // step is 0.
            const uint32_t rs = reg ? W - 3 : 0;
            std::vector<float> p32(W * H * 3, -5.0f);
            // Every buffer starts at -5, so an unwritten element would differ between the two
            // kernels only if one wrote it.
            std::vector<int16_t> p16(W * H * 3, -5), r32(W * H, -5), r16(W * H, -5);
            // The depth map is passed as bytes with a stride of W.
            const auto* dp = reinterpret_cast<const uint8_t*>(depth.data());
            ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, W, QXBI_SIZE{W, H}, p32.data(), reg ? r32.data() : nullptr,
                                                      rs, K1, t, K2, d),
                      0);
            ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_s16(dp, W, QXBI_SIZE{W, H}, p16.data(), reg ? r16.data() : nullptr,
                                                      rs, K1, t, K2, d),
                      0);
            int bad = 0;
            for (size_t i = 0; i < p32.size(); ++i) {
                const float v = p32[i];
                // Non-finite floats have no defined truncation, so they are left out of the check.
                if (!std::isfinite(v)) continue;
                const float t = std::trunc(v);
                // Truncates toward zero, then clamps. Example: -3.7 becomes -3, 40000.5 becomes
                // 32767, and -1e6 becomes -32768.
                const auto want = static_cast<int16_t>(t >= 32767.0f ? 32767 : (t <= -32768.0f ? -32768 : t));
                // Every mismatch is counted, but only the first three are reported.
                if (p16[i] != want && bad++ < 3) {
                    ADD_FAILURE() << "level " << static_cast<int>(level) << " mode " << mode << " index " << i
                                  << " float " << v << " 16-bit " << p16[i];
                }
            }
            EXPECT_EQ(bad, 0) << "mode " << mode;
            if (reg) {
                EXPECT_EQ(r32, r16) << "level " << static_cast<int>(level) << " mode " << mode;
            }
        }
    });
}

// The matcher works on the even-rounded size: a column or row appended to an
// even-sized pair (and ignored by every pyramid level) leaves the map of the
// even part as it was and gets 0. With one level, census costs are invariant
// under any strictly increasing map of the grey values.
TEST(StereoMetamorphic, MultSgbmOddSizesAndMonotoneGreys) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (const auto& wh : std::vector<std::pair<int, int>>{{96, 64}, {126, 90}, {162, 72}}) {
            const int W = wh.first, H = wh.second;
            // The scene is rendered one column and one row larger, so the extended runs read real
            // pixels there. run always reads with the stride W + 1.
            const auto p = qxtest::RenderStereo(qxtest::BoxScene(W + 1, H + 1, 8, 14, 6));
            for (int levels : {1, 2, 3}) {
                _QXB3D_BINOSTEREO_MSM_PARAM prm{7, 0, 32, levels, 3};
                // The lut maps each rendered grey to the grey that is fed in, and the work block
                // is filled with 0xC3 rather than zeros.
                auto run = [&](int w, int h, const uint8_t* lut) {
                    std::vector<uint8_t> l(w * h), r(w * h);
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            l[y * w + x] = lut[p.left[y * (W + 1) + x]];
                            r[y * w + x] = lut[p.right[y * (W + 1) + x]];
                        }
                    }
                    uint64_t bytes = 0;
                    EXPECT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE{w, h}, &bytes), 0);
                    auto work = qxtest::alignedBlock(bytes, 0xC3);
                    std::vector<int16_t> o(w * h, 0x5555);
                    EXPECT_EQ(QXB3D_BINOSTEREO_MultSgbm(l.data(), w, r.data(), w, o.data(), w, QXBI_SIZE{w, h}, &prm,
                                                        work.get()),
                              0);
                    return o;
                };
                uint8_t id[256], mono[256];
                for (int i = 0; i < 256; ++i) {
                    // The base image holds grey / 2; mono is strictly increasing in it.
                    id[i] = static_cast<uint8_t>(i / 2);
                    // mono takes k = i / 2 to k + k * k / 128, which rises strictly with k.
                    // Example: 100 becomes 178, and 127 becomes 253, still inside a byte.
                    mono[i] = static_cast<uint8_t>(i / 2 + (i / 2) * (i / 2) / 128);
                }
                const auto ref = run(W, H, id);
                const std::string tag = "level " + std::to_string(static_cast<int>(level)) + " " + std::to_string(W) +
                                        "x" + std::to_string(H) + " levels " + std::to_string(levels);
                EXPECT_TRUE(std::any_of(ref.begin(), ref.end(), [](int16_t v) { return v != 0; })) << tag;
                for (const auto& ext : std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 1}}) {
                    const int w = W + ext.first, h = H + ext.second;
                    const auto got = run(w, h, id);
                    // The expected map is the even-sized map laid out with the new stride w, with
                    // zeros in the appended column and row.
                    std::vector<int16_t> want(w * h, 0);
                    for (int y = 0; y < H; ++y) {
                        std::copy_n(ref.begin() + y * W, W, want.begin() + y * w);
                    }
                    EXPECT_EQ(got, want) << tag << " extended by " << ext.first << "," << ext.second;
                }
                // A non-linear grey map does not commute with the pyramid's averaging, so the
                // monotone check runs only with a single level.
                if (levels == 1) {
                    EXPECT_EQ(run(W, H, mono), ref) << tag << " monotone greys";
                }
            }
        }
    });
}

// An engine whose two memory tables are exactly the sizes GetMemSize reports,
// each ending at an unreadable page: every process type it offers, with the
// parameters at the ends of their ranges and odd working sizes, must stay
// inside them.
TEST(StereoMetamorphic, EngineStaysInsideItsTables) {
    for (const auto& wh : std::vector<std::pair<int, int>>{{641, 481}, {644, 480}}) {
        const int W = wh.first, H = wh.second;
        // Starts from the device's ability and overrides the size, the process types, and a frame
        // count of 3.
        _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
        a.nMaxWidth = W;
        a.nMaxHeight = H;
        a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH | QXB3D_BINOSTEREO_ABILITY_FUSE | QXB3D_BINOSTEREO_ABILITY_TRANS;
        a.nFrames = 3;
        QXB_MEM_TAB_V3 tab[8]{};
        ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), 0);
        // Each table gets a guarded block of exactly the reported size, filled with 0x7F.
        qxtest::Guarded t0(tab[0].size, 0x7F), t1(tab[1].size, 0x7F);
        tab[0].base = t0.as<void>();
        tab[1].base = t1.as<void>();
        QXB3D_BINOSTEREO_HANDLE h = nullptr;
        ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), 0);
        _QXB3D_BINOSTEREO_INIT_INPUT init{};
        init.stRect = qxtest::pinholeRect(W, H, 500.0f, 60.0f, 0.01f);
        init.nWidth = W;
        init.nHeight = H;
        init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_FPGA;
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        // Process type 1 initialises the engine for this size and layout before any depth call.
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 1, &init, sizeof init, &io, sizeof io), 0);
        const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 20, 31, 4));
        // Sets one parameter and returns SetConfig's status.
        auto set = [&](uint32_t id, int32_t v) {
            _QXB3D_BINOSTEREO_PARAM prm{id, v};
            return QXB3D_BINOSTEREO_SetConfig(h, 1, &prm, sizeof prm);
        };
        // window, smallest disparity, count, matcher; the engine refuses what
        // its matchers cannot take (the semi-global one a largest disparity
        // above 256, block matching windows above 21 and, fused over frames,
        // a smallest disparity above 0).
        for (const auto& c : std::vector<std::array<int, 4>>{{21, 0, 288, 1},
                                                             {5, 0, 288, 1},
                                                             {40, 0, 288, 1},
                                                             {21, 3, 17, 1},
                                                             {39, 0, 256, 2},
                                                             {40, 1, 256, 2},
                                                             {5, 225, 17, 2},
                                                             {5, 400, 16, 2}}) {
            // Rounds the count up to a multiple of 16. Example: 17 becomes 32, and 288 stays 288.
            const int d = (c[2] + 15) / 16 * 16;
            // Matcher 1 is refused for windows above 21 or a smallest disparity above 0. Matcher 2
            // is refused when the smallest disparity plus d - 1 passes 256. Example: (5, 225, 17)
            // gives 225 + 31 = 256 and is accepted, while (5, 400, 16) gives 415 and is refused.
            const bool refused = c[3] == 1 ? (c[0] > 21 || c[1] > 0) : c[1] + d - 1 > 256;
            // SetConfig accepts every value here; a refusal shows up only in the status of
            // Process.
            ASSERT_EQ(set(1, c[0]), 0);
            ASSERT_EQ(set(2, c[1]), 0);
            ASSERT_EQ(set(3, c[2]), 0);
            ASSERT_EQ(set(4, c[3]), 0);
            // Three frames, each with and without rectification, so the fused and unrectified
            // paths are all tried.
            for (int f = 0; f < 3; ++f) {
                for (uint32_t rect : {0u, 1u}) {
                    // The outputs are fresh guarded blocks for each call: 2 bytes per pixel of
                    // depth, and 1 byte per pixel for each rectified image.
                    qxtest::Guarded depth(2u * W * H), rl(W * H), rr(W * H);
                    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
                    // The const_cast is needed only because the image planes are declared
                    // non-const; the inputs are the rendered pair.
                    in.stLeft = ZVA_IMAGE{
                        1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(p.left.data()), nullptr, nullptr, nullptr}};
                    in.stRight = ZVA_IMAGE{
                        1, W, H, {W, 0, 0, 0}, {}, {const_cast<uint8_t*>(p.right.data()), nullptr, nullptr, nullptr}};
                    in.nRectify = rect;
                    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
                    out.stDepth.plane[0] = depth.as<void>();
                    out.stRectLeft.plane[0] = rl.as<void>();
                    out.stRectRight.plane[0] = rr.as<void>();
                    const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &out, sizeof out);
                    // A refused combination must report QXB_STS_ERR_BAD_ARG; every other
                    // combination must succeed.
                    EXPECT_EQ(sts, refused ? QXB_STS_ERR_BAD_ARG : QXB_STS_OK)
                        << W << "x" << H << " status " << sts << " params " << c[0] << " " << c[1] << " " << c[2] << " "
                        << c[3];
                }
            }
        }
        // Multi-frame fusion with the offsets at their ends.
        std::vector<uint16_t> d(static_cast<size_t>(W) * H);
        // New depth and intensity values are drawn for every frame of every configuration.
        std::vector<uint8_t> g(d.size());
        std::mt19937 rng(2);
        // Each entry gives the values for parameters 257, 260, 261 and 259, with the ±64 values at
        // the ends.
        for (const auto& c : std::vector<std::array<int, 4>>{{1, 64, 64, 0}, {2, -64, -64, 255}, {3, 64, -64, 9}}) {
            ASSERT_EQ(set(257, c[0]), 0);
            ASSERT_EQ(set(260, c[1]), 0);
            ASSERT_EQ(set(261, c[2]), 0);
            ASSERT_EQ(set(259, c[3]), 0);
            for (int f = 0; f < 3; ++f) {
                for (size_t i = 0; i < d.size(); ++i) {
                    // About a fifth of the depths are 0; the rest lie in 500..4499, and the
                    // intensities are arbitrary bytes.
                    d[i] = static_cast<uint16_t>(rng() % 5 == 0 ? 0 : 500 + rng() % 4000);
                    g[i] = static_cast<uint8_t>(rng());
                }
                qxtest::Guarded o(2u * W * H);
                _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT fin{};
                fin.stDepth = ZVA_IMAGE{3, W, H, {W, 0, 0, 0}, {}, {d.data(), nullptr, nullptr, nullptr}};
                fin.stIntensity = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {g.data(), nullptr, nullptr, nullptr}};
                ZVA_IMAGE fout{};
                fout.plane[0] = o.as<void>();
                // Process type 6 fuses one depth frame with its intensity image; it must accept
                // each of the three frames.
                EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 6, &fin, sizeof fin, &fout, sizeof fout), 0);
            }
        }
    }
}

// Without a smoothness penalty every level of the multi-scale matcher is
// local, so away from the borders its map is translation-equivariant for
// shifts that keep every level's lattice (multiples of 12 pixels).
TEST(StereoMetamorphic, MultSgbmShiftWithoutPenalty) {
    // 240 and 144 are multiples of 12, like every shift below.
    const int W = 240, H = 144;
    for (const auto& sh : std::vector<std::pair<int, int>>{{12, 0}, {0, 12}, {24, 12}}) {
        const int sx = sh.first, sy = sh.second, W2 = W + sx, H2 = H + sy;
        const auto big = qxtest::RenderStereo(qxtest::BoxScene(W2, H2, 9, 15, 12));
        std::vector<uint8_t> al(W * H), ar(W * H);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                al[y * W + x] = big.left[(y + sy) * W2 + x + sx];
                ar[y * W + x] = big.right[(y + sy) * W2 + x + sx];
            }
        }
        for (int levels : {1, 2, 3}) {
            // The last parameter is 0 here, where the other tests use 2 or 3.
            _QXB3D_BINOSTEREO_MSM_PARAM prm{7, 0, 32, levels, 0};
            auto run = [&](const std::vector<uint8_t>& l, const std::vector<uint8_t>& r, int w, int h) {
                uint64_t bytes = 0;
                EXPECT_EQ(QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE{w, h}, &bytes), 0);
                auto work = qxtest::alignedBlock(bytes);
                std::vector<int16_t> o(static_cast<size_t>(w) * h, 0x5555);
                EXPECT_EQ(
                    QXB3D_BINOSTEREO_MultSgbm(l.data(), w, r.data(), w, o.data(), w, QXBI_SIZE{w, h}, &prm, work.get()),
                    0);
                return o;
            };
            // The small pair is the large pair cropped at (sx, sy), as in the block-matching shift
            // test.
            const auto ra = run(al, ar, W, H);
            const auto rb = run(big.left, big.right, W2, H2);
            // The margins of 60 and 30 pixels keep the compared area away from the borders of both
            // maps.
            const int mx = 60, my = 30;
            int bad = 0, valid = 0, fx = -1, fy = -1;
            for (int y = my; y < H - my; ++y) {
                for (int x = mx; x < W - mx; ++x) {
                    // Counts pixels with a positive disparity, so a map that is mostly empty
                    // cannot pass the equality check.
                    valid += ra[y * W + x] > 0;
                    if (ra[y * W + x] != rb[(y + sy) * W2 + x + sx] && bad++ == 0) {
                        fx = x;
                        fy = y;
                    }
                }
            }
            // At least half of the (240 - 120) x (144 - 60) = 10080 compared pixels, that is more
            // than 5040, must hold a disparity.
            EXPECT_GT(valid, (W - 2 * mx) * (H - 2 * my) / 2) << "levels " << levels;
            EXPECT_EQ(bad, 0) << "shift " << sx << "," << sy << " levels " << levels << " first " << fx << "," << fy
                              << ": " << (fx >= 0 ? ra[fy * W + fx] : 0) << " vs "
                              << (fx >= 0 ? rb[(fy + sy) * W2 + fx + sx] : 0);
        }
    }
}

// The decomposition of a non-square matrix and of its transpose run the
// Jacobi sweeps on the same working rows: the singular values are the same
// bits, U of one is the transpose of Vt of the other, in both precisions, each
// in a work buffer of exactly its size function's bytes.
template <typename T>
void svdTransposeCase(int h, int w, uint32_t seed, int rank) {
    // The same seed gives the same matrix for float and double.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2, 2);
    // A rank-limited matrix: a sum of `rank` outer products.
    std::vector<T> A(static_cast<size_t>(h) * w, T(0));
    // A sum of rank outer products: rank 0 leaves the zero matrix, and rank 9 exceeds every
    // dimension used here.
    for (int r = 0; r < rank; ++r) {
        std::vector<double> a(h), b(w);
        for (auto& v : a) v = u(rng);
        for (auto& v : b) v = u(rng);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) A[i * w + j] = static_cast<T>(A[i * w + j] + a[i] * b[j]);
    }
    // A is h x w, so it is passed as width w and height h, and At comes back w x h.
    const auto At = transpose(A, w, h);  // w x h
    struct Out {
        std::vector<T> U, W, Vt;
    };
    auto run = [&](const std::vector<T>& M, int rows, int cols) {
        // QXBI_SIZE takes the width first, so the size is the column count followed by the row
        // count.
        const QXBI_SIZE sz{cols, rows};
        uint64_t bytes = 0;
        if constexpr (sizeof(T) == 4) {
            _QXB3D_MATH_MAT_Svd_BufferSize_32f(sz, &bytes);
        } else {
            _QXB3D_MATH_MAT_Svd_BufferSize_64f(sz, &bytes);
        }
        // The work block is exactly the queried size, filled with 0xA5.
        qxtest::Guarded work(bytes, 0xA5);
        const int n = std::min(rows, cols);
        // U is rows x rows, W is n x n and Vt is cols x cols, all starting at -3.
        Out o{std::vector<T>(static_cast<size_t>(rows) * rows, T(-3)),
              std::vector<T>(static_cast<size_t>(n) * n, T(-3)),
              std::vector<T>(static_cast<size_t>(cols) * cols, T(-3))};
        if constexpr (sizeof(T) == 4) {
            _QXB3D_MATH_MAT_Svd_32f(M.data(), sz, o.U.data(), QXBI_SIZE{rows, rows}, o.W.data(), QXBI_SIZE{n, n},
                                    o.Vt.data(), QXBI_SIZE{cols, cols}, work.as<void>());
        } else {
            _QXB3D_MATH_MAT_Svd_64f(M.data(), sz, o.U.data(), QXBI_SIZE{rows, rows}, o.W.data(), QXBI_SIZE{n, n},
                                    o.Vt.data(), QXBI_SIZE{cols, cols}, work.as<void>());
        }
        return o;
    };
    const Out a = run(A, h, w);
    const Out b = run(At, w, h);
    const std::string tag = std::to_string(sizeof(T) * 8) + "-bit " + std::to_string(h) + "x" + std::to_string(w) +
                            " rank " + std::to_string(rank);
    // For non-square shapes the values must match bit for bit, and each factor must be the
    // transpose of the other run's opposite factor.
    if (h != w) {
        EXPECT_EQ(std::memcmp(a.W.data(), b.W.data(), a.W.size() * sizeof(T)), 0) << tag << " values";
        EXPECT_TRUE(transpose(a.U, h, h) == b.Vt) << tag << " U against Vt";
        EXPECT_TRUE(transpose(a.Vt, w, w) == b.U) << tag << " Vt against U";
    } else {
        // A square matrix is swept as its transpose in one call and as itself
        // in the other: the same values up to rounding.
        for (size_t i = 0; i < a.W.size(); ++i) {
            // The tolerance is relative to 1 + |W[0]|: 1e-5 in float and 1e-13 in double.
            EXPECT_NEAR(a.W[i], b.W[i], (sizeof(T) == 4 ? 1e-5 : 1e-13) * (1 + std::fabs(a.W[0]))) << tag;
        }
    }
    // And the factors rebuild the matrix.
    double err = 0, scale = 0;
    const int n = std::min(h, w);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            double v = 0;
            // W holds an n x n matrix, so its k-th diagonal entry is at k * (n + 1). U rows have
            // stride h and Vt rows have stride w.
            for (int k = 0; k < n; ++k) v += double(a.U[i * h + k]) * a.W[k * (n + 1)] * a.Vt[k * w + j];
            err = std::max(err, std::fabs(v - A[i * w + j]));
            scale = std::max(scale, std::fabs(double(A[i * w + j])));
        }
    }
    // The bound grows with the magnitude (at least 1, so the zero matrix of rank 0 still has a
    // bound) and with h + w.
    EXPECT_LE(err, (sizeof(T) == 4 ? 1e-5 : 1e-13) * std::max(scale, 1.0) * (h + w)) << tag << " rebuild";
}

TEST(StereoMetamorphic, SvdOfTheTranspose) {
    // The seed advances once per shape and rank, so both precisions of a case factor the same
    // matrix.
    uint32_t seed = 1;
    // The square shapes 5 x 5 and 2 x 2 take the tolerance branch; the others are compared
    // bitwise.
    for (const auto& hw : std::vector<std::pair<int, int>>{{3, 2}, {5, 5}, {1, 4}, {7, 3}, {9, 1}, {6, 4}, {2, 2}}) {
        for (int rank : {0, 1, 2, 9}) {
            svdTransposeCase<float>(hw.first, hw.second, seed, rank);
            svdTransposeCase<double>(hw.first, hw.second, seed, rank);
            ++seed;
        }
    }
}

// The multi-frame fusion's modes 1 and 3 treat the two frames alike (mode 1
// decides ties of the weights by the averaging branch): inside the fusion
// window, fusing B after A gives what fusing A after B gives, at every SIMD
// level, with the intensity offsets at the ends of their range.
TEST(StereoMetamorphic, MultiFrameFusionFrameOrder) {
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (const auto& wh : std::vector<std::pair<int, int>>{{64, 48}, {37, 29}}) {
            const int W = wh.first, H = wh.second;
            // The seed depends on the size, so the two sizes get different frames.
            std::mt19937 rng(W + H);
            std::vector<uint16_t> da(W * H), db(W * H);
            std::vector<uint8_t> ga(W * H), gb(W * H);
            for (int i = 0; i < W * H; ++i) {
                // About a sixth of the depths are 0, and the rest lie in 900..1199. About a
                // quarter of the intensities are exactly 128.
                da[i] = static_cast<uint16_t>(rng() % 6 == 0 ? 0 : 900 + rng() % 300);
                db[i] = static_cast<uint16_t>(rng() % 6 == 0 ? 0 : 900 + rng() % 300);
                ga[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 128 : rng());
                gb[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 128 : rng());
            }
            for (int mode : {1, 3}) {
                for (const auto& off : std::vector<std::pair<int, int>>{{0, 0}, {3, -2}, {-5, 4}}) {
                    for (int blur : {1, 5, 11}) {
                        // The fusion window is (5, 5) to (W - 6, H - 6). off.first and off.second
                        // are the offsets; the other values stay fixed.
                        const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{5,   5, W - 6, H - 6,     blur,      mode,
                                                                   100, 1, 128,   off.first, off.second};
                        // Each order gets a fresh context, so both start from the same state. The
                        // second call overwrites out, and that result is returned.
                        auto fuse = [&](const std::vector<uint16_t>& d1, const std::vector<uint8_t>& g1,
                                        const std::vector<uint16_t>& d2, const std::vector<uint8_t>& g2) {
                            const QXBI_SIZE mx{W, H};
                            uint64_t pb = 0, sb = 0;
                            EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(mx, &pb, &sb), 0);
                            auto pers = qxtest::alignedBlock(pb);
                            auto scr = qxtest::alignedBlock(sb);
                            void* ctx = nullptr;
                            EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Init(mx, &ctx, pers.get(), scr.get()), 0);
                            std::vector<uint16_t> o(W * H);
                            _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT i1{W, H, g1.data(), d1.data()};
                            _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT i2{W, H, g2.data(), d2.data()};
                            _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT out{o.data()};
                            EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &i1, &out, &cfg), 0);
                            EXPECT_EQ(QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &i2, &out, &cfg), 0);
                            return o;
                        };
                        const auto ab = fuse(da, ga, db, gb);
                        const auto ba = fuse(db, gb, da, ga);
                        const int co = off.second, ro = off.first;
                        // The compared area shrinks by the offsets: co limits x and ro limits y.
                        // Example with W = 64 and co = -2: x runs 5..57. With H = 48 and ro = -5:
                        // y runs 5..42.
                        const int xs = std::max(5, co), xe = std::min(W - 6, W - 1 - co);
                        const int ys = std::max(5, ro), ye = std::min(H - 6, H - 1 - ro);
                        int bad = 0, changed = 0;
                        for (int y = ys; y <= ye; ++y) {
                            for (int x = xs; x < xe; ++x) {
                                bad += ab[y * W + x] != ba[y * W + x];
                                // Compares with db, the last frame of the A-then-B order, to make
                                // sure fusion actually changed some pixels.
                                changed += ab[y * W + x] != db[y * W + x];
                            }
                        }
                        EXPECT_GT(changed, 0);
                        EXPECT_EQ(bad, 0) << "level " << static_cast<int>(level) << " " << W << "x" << H << " mode "
                                          << mode << " offsets " << ro << "," << co << " blur " << blur;
                    }
                }
            }
        }
    });
}

// Registration with and without points fills the same depth map, and each
// stored sample's point is the point of the pixel whose depth it stores: its
// z truncated is the sample. Many pixels meet on one target pixel (a target
// camera of a quarter of the focal length), with and without distortion, at
// every SIMD level and for both point types.
TEST(StereoMetamorphic, RegistrationWithAndWithoutPoints) {
    const int W = 161, H = 37;
    std::mt19937 rng(23);
    std::vector<uint16_t> depth(W * H);
    for (auto& v : depth) {
        // About a ninth of the pixels are 0. Of the rest, about a seventh are 65533..65535 and the
        // others lie in 400..3399.
        v = static_cast<uint16_t>(rng() % 9 == 0 ? 0 : (rng() % 7 == 0 ? 65535 - rng() % 3 : 400 + rng() % 3000));
    }
    const float K1[4] = {120.5f, 119.25f, 80.25f, 18.125f};
    // The target focal lengths are about a quarter of the source ones, so several source pixels
    // fall on each target pixel.
    const float K2[4] = {30.5f, 30.25f, 70.375f, 17.5f};
    const float T[12] = {0.9998f,  0.0017f, 0.0174f,  25.0f,   -0.0016f, 0.99996f,
                         -0.0087f, 0.5f,    -0.0174f, 0.0087f, 0.9998f,  -1.0f};
    const float dist[4] = {-0.21f, 0.07f, 0.0013f, -0.0009f};
    const auto* dp = reinterpret_cast<const uint8_t*>(depth.data());
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        for (const float* d : {static_cast<const float*>(nullptr), dist}) {
            // The registered map is written with a step of W or W - 40.
            for (uint32_t rs : {static_cast<uint32_t>(W), static_cast<uint32_t>(W - 40)}) {
                const std::string tag = "level " + std::to_string(static_cast<int>(level)) + (d ? " distortion" : "") +
                                        " step " + std::to_string(rs);
                std::vector<int16_t> alone(W * H, -5), with32(W * H, -5), with16(W * H, -5);
                std::vector<float> p32(W * H * 3, -5.0f);
                std::vector<int16_t> p16(W * H * 3, -5);
                // Passing no point buffer asks for the registered depth map alone.
                ASSERT_EQ(
                    QXB3D_BINOSTEREO_Comn_Trans_s16(dp, W, QXBI_SIZE{W, H}, nullptr, alone.data(), rs, K1, T, K2, d),
                    0);
                ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, W, QXBI_SIZE{W, H}, p32.data(), with32.data(), rs, K1, T,
                                                          K2, d),
                          0);
                ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_s16(dp, W, QXBI_SIZE{W, H}, p16.data(), with16.data(), rs, K1, T,
                                                          K2, d),
                          0);
                // All three calls must fill the registered map identically, whatever the point
                // type or its absence.
                EXPECT_EQ(alone, with32) << tag;
                EXPECT_EQ(alone, with16) << tag;
                int landed = 0, bad = 0;
                for (int i = 0; i < W * H; ++i) {
                    // Samples above 32767 are stored in int16 and read back as uint16. Example: -1
                    // reads as 65535.
                    const auto s = static_cast<uint16_t>(alone[i]);
                    if (s == 0) {
                        // A pixel with no sample must have a point of three exact zeros.
                        bad += p32[3 * i] != 0.0f || p32[3 * i + 1] != 0.0f || p32[3 * i + 2] != 0.0f;
                        continue;
                    }
                    ++landed;
                    const float z = p32[3 * i + 2];
                    // The float z, truncated, must give back the stored sample exactly.
                    bad += static_cast<uint32_t>(z) != s;
                    // The 16-bit z is the float z clamped at 32767. Example: a sample of 40000
                    // gives 32767.
                    bad += p16[3 * i + 2] != static_cast<int16_t>(std::min(z, 32767.0f));
                }
                // More than 5957 / 20 = 297 pixels must receive a sample, so the checks are not
                // vacuous.
                EXPECT_GT(landed, W * H / 20) << tag;
                EXPECT_EQ(bad, 0) << tag;
            }
        }
    });
}

// Depths and the translation doubled double every point exactly (the
// epsilon added to the depth divisor is absorbed from a depth of 4 on), in
// every mode that writes points per pixel, at every SIMD level.
TEST(StereoMetamorphic, TransformPointsScaleWithTheUnit) {
    const int W = 83, H = 9;
    std::mt19937 rng(31);
    std::vector<uint16_t> d1(W * H), d2(W * H);
    for (int i = 0; i < W * H; ++i) {
        // Depths lie in 40..16039 or are 0, so doubled they still fit in 16 bits (at most 32078).
        d1[i] = static_cast<uint16_t>(rng() % 8 == 0 ? 0 : 40 + rng() % 16000);
        d2[i] = static_cast<uint16_t>(2 * d1[i]);
    }
    const float K1[4] = {58.5f, 57.25f, 40.25f, 4.125f};
    const float T1[12] = {0.9998f,  0.0017f, 0.0174f,  25.0f,   -0.0016f, 0.99996f,
                          -0.0087f, 0.5f,    -0.0174f, 0.0087f, 0.9998f,  30.0f};
    float T2[12];
    std::copy_n(T1, 12, T2);
    // Indices 3, 7 and 11 form the last column of the 3 x 4 matrix. Only these are doubled; the
    // rotation stays as it is.
    for (int k : {3, 7, 11}) T2[k] *= 2.0f;
    const float dist[4] = {-0.21f, 0.07f, 0.0013f, -0.0009f};
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        // Mode 0 passes no transform, mode 1 the transform, and mode 2 the transform with
        // distortion. No mode passes a second camera or registers.
        for (int mode = 0; mode < 3; ++mode) {
            std::vector<float> p1(W * H * 3, -5.0f), p2(W * H * 3, -5.0f);
            const float* t1 = mode == 0 ? nullptr : T1;
            const float* t2 = mode == 0 ? nullptr : T2;
            const float* dd = mode == 2 ? dist : nullptr;
            ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(reinterpret_cast<const uint8_t*>(d1.data()), W, QXBI_SIZE{W, H},
                                                      p1.data(), nullptr, 0, K1, t1, nullptr, dd),
                      0);
            ASSERT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(reinterpret_cast<const uint8_t*>(d2.data()), W, QXBI_SIZE{W, H},
                                                      p2.data(), nullptr, 0, K1, t2, nullptr, dd),
                      0);
            int bad = 0;
            // Doubling a float is exact, so the check uses exact equality rather than a tolerance.
            for (size_t i = 0; i < p1.size(); ++i) bad += p2[i] != 2.0f * p1[i];
            EXPECT_EQ(bad, 0) << "level " << static_cast<int>(level) << " mode " << mode;
        }
    });
}

// A camera turned by 180 degrees about its optical axis (principal point
// mirrored through the image centre, tangential terms negated, rectifying
// rotation diag(-1, -1, 1)) sees the source image turned: for every target
// pixel its source point is (w - 1 - u, h - 1 - v) of the upright camera's,
// up to the rounding of the last addition, and the rectified images agree
// within an eighth of the local contrast (the weights are truncated eighths).
TEST(StereoMetamorphic, RectifyMapsOfATurnedCamera) {
    const uint32_t w = 97, h = 61;
    _QXB3D_BINOSTEREO_CAMERA_PARAM a{};
    // K is a row-major 3 x 3 matrix: K[0] and K[4] are the focal lengths, K[2] and K[5] the
    // principal point.
    a.K[0] = 80.5f;
    a.K[2] = 47.25f;
    a.K[4] = 81.25f;
    a.K[5] = 31.75f;
    a.K[8] = 1.0f;
    const float dist[5] = {-0.28f, 0.09f, 0.0012f, -0.0007f, -0.011f};
    std::copy_n(dist, 5, a.dist);
    _QXB3D_BINOSTEREO_CAMERA_PARAM b = a;
    // Mirroring through the centre gives cx = 96 - 47.25 = 48.75 and cy = 60 - 31.75 = 28.25.
    b.K[2] = static_cast<float>(w - 1) - a.K[2];
    b.K[5] = static_cast<float>(h - 1) - a.K[5];
    // Only the third and fourth coefficients are negated; the other three are copied from a.
    b.dist[2] = -a.dist[2];
    b.dist[3] = -a.dist[3];
    const float Ra[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float Rb[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    // P is a row-major 3 x 4 projection, the same for both cameras.
    const float P[12] = {78.0f, 0, 48.5f, 0, 0, 78.0f, 30.25f, 0, 0, 0, 1, 0};
    uint64_t wb = 0;
    // The work size takes no image size, so one query serves both builds.
    _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&wb);
    std::vector<uint8_t> src(w * h), turned(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // A smooth pattern with values in 28..228.
            src[y * w + x] = static_cast<uint8_t>(128 + 100 * std::sin(0.31 * x + 0.17 * y) * std::cos(0.23 * y));
        }
    }
    // Index i maps to w * h - 1 - i, which takes (x, y) to (w - 1 - x, h - 1 - y).
    for (uint32_t i = 0; i < w * h; ++i) turned[i] = src[w * h - 1 - i];
    qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
        struct Map {
            std::vector<uint32_t> off;
            std::vector<uint8_t> wt;
            std::vector<float> uv;
        };
        auto build = [&](const _QXB3D_BINOSTEREO_CAMERA_PARAM& cam, const float* R) {
            // Each pixel has one offset, four weights and a (u, v) pair.
            Map m{std::vector<uint32_t>(w * h), std::vector<uint8_t>(4 * w * h), std::vector<float>(2 * w * h)};
            auto work = qxtest::alignedBlock(wb);
            EXPECT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(w, h, &cam, 0, R, P, m.off.data(), m.wt.data(),
                                                                     m.uv.data(), work.get()),
                      0);
            return m;
        };
        const Map ma = build(a, Ra);
        const Map mb = build(b, Rb);
        // 4 * 97 * FLT_EPSILON is about 4.6e-5.
        const float tol = 4.0f * static_cast<float>(w) * FLT_EPSILON;
        int far = 0, landedBoth = 0, bad = 0;
        std::vector<uint8_t> ra(w * h), rb(w * h);
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.data(), ma.off.data(), ma.wt.data(), w, h, ra.data()), 0);
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(turned.data(), mb.off.data(), mb.wt.data(), w, h, rb.data()), 0);
        for (uint32_t i = 0; i < w * h; ++i) {
            const float ua = ma.uv[2 * i], va = ma.uv[2 * i + 1];
            const float ub = mb.uv[2 * i], vb = mb.uv[2 * i + 1];
            // A pixel counts as far unless both coordinates match the mirrored upright ones within
            // tol.
            if (!(std::fabs(ub - (static_cast<float>(w - 1) - ua)) <= tol &&
                  std::fabs(vb - (static_cast<float>(h - 1) - va)) <= tol)) {
                ++far;
            }
            // Both land away from the edges of the window: compare the images.
            if (ua >= 2 && ua < w - 3 && va >= 2 && va < h - 3) {
                ++landedBoth;
                const uint32_t iu = static_cast<uint32_t>(ua), iv = static_cast<uint32_t>(va);
                int lo = 255, hi = 0;
                for (uint32_t dy = 0; dy < 3; ++dy) {
                    for (uint32_t dx = 0; dx < 3; ++dx) {
                        lo = std::min<int>(lo, src[(iv + dy - 1) * w + iu + dx - 1]);
                        hi = std::max<int>(hi, src[(iv + dy - 1) * w + iu + dx - 1]);
                    }
                }
                // The allowed difference is a quarter of the local range plus one. Example: a
                // range of 40 allows 11.
                bad += std::abs(ra[i] - rb[i]) > (hi - lo) / 4 + 1;
            }
        }
        EXPECT_EQ(far, 0) << "level " << static_cast<int>(level);
        // More than half of the 5917 target pixels must land inside.
        EXPECT_GT(landedBoth, static_cast<int>(w * h / 2));
        EXPECT_EQ(bad, 0) << "level " << static_cast<int>(level);
    });
}

// Create takes tables of the sizes GetMemSize reports and refuses either
// table 128 bytes smaller, for every ability bit alone and together.
TEST(StereoMetamorphic, CreateRefusesTablesBelowTheReportedSizes) {
    // Each bit from 0x01 to 0x10 alone, then the combinations 0x21, 0x3F and 0x05.
    for (uint32_t flags : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x21u, 0x3Fu, 0x05u}) {
        _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
        a.nMaxWidth = 656;
        a.nMaxHeight = 490;
        a.nFlags = flags;
        a.nFrames = 2;
        a.nBoardCols = 11;
        a.nBoardRows = 8;
        a.nViews = 6;
        QXB_MEM_TAB_V3 tab[8]{};
        ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), 0) << flags;
        const uint64_t s0 = tab[0].size, s1 = tab[1].size;
        for (int cut = 0; cut < 3; ++cut) {
            // A table under 128 bytes cannot be cut by 128 without the unsigned size wrapping, so
            // that cut is skipped.
            if ((cut == 1 && s0 < 128) || (cut == 2 && s1 < 128)) continue;
            QXB_MEM_TAB_V3 t[8];
            std::memcpy(t, tab, sizeof t);
            t[0].size = s0 - (cut == 1 ? 128 : 0);
            t[1].size = s1 - (cut == 2 ? 128 : 0);
            // Left as the allocator gives it: Create must not read it.
            std::unique_ptr<void, decltype(&std::free)> m0(std::aligned_alloc(128, std::max<uint64_t>(t[0].size, 128)),
                                                           &std::free);
            std::unique_ptr<void, decltype(&std::free)> m1(std::aligned_alloc(128, std::max<uint64_t>(t[1].size, 128)),
                                                           &std::free);
            t[0].base = m0.get();
            t[1].base = m1.get();
            QXB3D_BINOSTEREO_HANDLE h = nullptr;
            const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_Create(&a, t, &h);
            // The reported sizes must be accepted. Each cut table must be refused and must leave
            // the handle null.
            if (cut == 0) {
                EXPECT_EQ(sts, 0) << "flags " << flags;
            } else {
                EXPECT_NE(sts, 0) << "flags " << flags << " table " << cut - 1 << " cut by 128 bytes";
                EXPECT_EQ(h, nullptr);
            }
        }
    }
}

}  // namespace
