// Sequences and inverse pairs of the stereo engine: what one engine computes
// after earlier frames, working sizes, parameters and re-creations against a
// fresh engine on the same input; the multi-frame fusion over a sequence
// against a model of its history; block matching and the histogram fusion on
// inputs full of equal costs against references written from their
// definitions; the undistort-rectify map against the point undistortion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "qx_stereo_synth.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_rct.h"
#include "qxb3d_geo.h"
#include "qxbi_gauss.h"
#include "stereo_test_util.h"

namespace {

// Renders a stereo pair of qxtest::BoxScene with d and d + 6 as its two scene values and the given
// seed. The tests call it once per scene and hand the same pair to both the engine under test and
// the fresh reference engine.
qxtest::StereoPair pairOf(int w, int h, double d, uint32_t seed) {
    return qxtest::RenderStereo(qxtest::BoxScene(w, h, d, d + 6, seed));
}

// Packs the id and value into one _QXB3D_BINOSTEREO_PARAM and passes it through SetConfig with
// SET_PARAM. The status is returned so that callers can expect 0.
QXB_ALG_STATUS setParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value) {
    _QXB3D_BINOSTEREO_PARAM p{id, value};
    return QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p);
}

// Default parameter set. set() writes window, minDisp, disps, matcher and penalty under ids 1, 2,
// 3, 4 and 6 in that order, so each test changes only the fields it cares about.
struct Params {
    int32_t window = 9, minDisp = 0, disps = 64, matcher = 2, penalty = 4;
};

// Wraps a qxtest::Engine made from the device ability with max size, flags and fused frame count
// overridden. w and h hold the working size of the last init(), and depth() sizes every buffer
// from them, so init() must come before depth().
struct DepthEngine {
    qxtest::Engine e;
    int w = 0, h = 0;
    // A failed create is only reported here; construction goes on, and the later init() or depth()
    // expectations fail instead.
    DepthEngine(int maxW, int maxH, uint32_t frames, uint32_t flags = QXB3D_BINOSTEREO_ABILITY_DEPTH) {
        _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
        a.nMaxWidth = maxW;
        a.nMaxHeight = maxH;
        a.nFlags = flags;
        a.nFrames = frames;
        EXPECT_EQ(e.make(a), 0);
    }
    // Process type 1 with a rectification from qxtest::pinholeRect and the given k1 and layout
    // sets the working size. w and h are stored before the call, so they take the new size even
    // when the engine rejects it.
    QXB_ALG_STATUS init(int W, int H, float k1 = 0.01f, uint32_t layout = 1) {
        _QXB3D_BINOSTEREO_INIT_INPUT in{};
        in.stRect = qxtest::pinholeRect(W, H, 500.0f, 60.0f, k1);
        in.nWidth = W;
        in.nHeight = H;
        in.nLayout = layout;
        // The init output is filled by the engine and not inspected here.
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        w = W;
        h = H;
        return QXB3D_BINOSTEREO_Process(e.handle, 1, &in, sizeof in, &io, sizeof io);
    }
    // Id 5 is never written, so it keeps whatever the engine holds; the fresh engine in freshDepth
    // gets the same treatment, so both sides match on it.
    void set(const Params& p) {
        EXPECT_EQ(setParam(e.handle, 1, p.window), 0);
        EXPECT_EQ(setParam(e.handle, 2, p.minDisp), 0);
        EXPECT_EQ(setParam(e.handle, 3, p.disps), 0);
        EXPECT_EQ(setParam(e.handle, 4, p.matcher), 0);
        EXPECT_EQ(setParam(e.handle, 6, p.penalty), 0);
    }
    // Depth (then both rectified images) of one pair.
    std::vector<uint16_t> depth(const qxtest::StereoPair& p, uint32_t rectify, QXB_ALG_STATUS* sts = nullptr) {
        // Copies of the input images, so the caller's pair is never passed as a writable buffer
        // and stays the same for the fresh-engine reference.
        std::vector<uint8_t> l = p.left, r = p.right;
        // Depth and both rectified outputs start from fixed non-zero fill values. A pixel the
        // engine leaves unwritten keeps its fill, and the comparison with a fresh engine then
        // still checks that both leave the same pixels alone.
        std::vector<uint16_t> d(static_cast<size_t>(w) * h, 0xBEEF);
        std::vector<uint8_t> rl(d.size(), 0x33), rr(d.size(), 0x44);
        _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
        // Single-plane images with a row stride of w bytes and no padding.
        in.stLeft = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {l.data(), nullptr, nullptr, nullptr}};
        in.stRight = ZVA_IMAGE{1, w, h, {w, 0, 0, 0}, {}, {r.data(), nullptr, nullptr, nullptr}};
        in.nRectify = rectify;
        _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
        out.stDepth.plane[0] = d.data();
        out.stRectLeft.plane[0] = rl.data();
        out.stRectRight.plane[0] = rr.data();
        // Process type 2 computes one depth frame and, when asked, the two rectified images.
        const QXB_ALG_STATUS s = QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out);
        // With sts given, the caller decides what status is right and no expectation is made here;
        // otherwise the frame must succeed.
        if (sts)
            *sts = s;
        else
            EXPECT_EQ(s, 0);
        // The result is depth followed by the left and the right rectified image widened to
        // uint16, 3 * w * h values in all, so one equality checks all three outputs.
        d.insert(d.end(), rl.begin(), rl.end());
        d.insert(d.end(), rr.begin(), rr.end());
        return d;
    }
};

// Reference for every sequence test: a new engine with max size maxW x maxH and the given fused
// frame count, one init at W x H with default k1 and layout, the parameters, then exactly one
// frame.
std::vector<uint16_t> freshDepth(int W, int H, int maxW, int maxH, uint32_t frames, const Params& p,
                                 const qxtest::StereoPair& pair, uint32_t rectify) {
    DepthEngine f(maxW, maxH, frames);
    EXPECT_EQ(f.init(W, H), 0);
    f.set(p);
    return f.depth(pair, rectify);
}

// Frame after frame with other parameters, each set before a frame: the
// second frame after the change equals a fresh engine's first frame with
// those parameters (one frame fused over time: nothing may carry over).
TEST(StereoEngineSequence, FrameAfterParameterChangesEqualsFreshEngine) {
    const int W = 640, H = 480;
    // Eight parameter sets: matcher 1 or 2, window 5 or 21, minDisp 0 or 8. Disparity count is 16
    // with window 5 and 64 with window 21, and penalty is 0 with minDisp 0 and 9 with minDisp 8.
    // Case 0 is matcher 1, window 5, minDisp 0, 16 disparities, penalty 0.
    std::vector<Params> ps;
    for (int m : {1, 2}) {
        for (int win : {5, 21}) {
            for (int md : {0, 8}) {
                Params p;
                p.window = win;
                p.minDisp = md;
                p.disps = win == 5 ? 16 : 64;
                p.matcher = m;
                p.penalty = md == 0 ? 0 : 9;
                ps.push_back(p);
            }
        }
    }
    // Two scenes with different values and seeds, so a frame of b before a leaves state that would
    // differ from a's own.
    const auto a = pairOf(W, H, 10, 3);
    const auto b = pairOf(W, H, 20, 5);
    // Each rectify setting runs on its own engine through all eight parameter sets in a row, so
    // every set follows the frames of all earlier ones.
    for (uint32_t rect : {0u, 1u}) {
        DepthEngine e(W, H, 1);
        ASSERT_EQ(e.init(W, H), 0);
        for (size_t i = 0; i < ps.size(); ++i) {
            e.set(ps[i]);
            // The first frame after set() is a different scene; only the second frame, of scene a,
            // is compared.
            e.depth(b, rect);
            const auto got = e.depth(a, rect);
            EXPECT_TRUE(got == freshDepth(W, H, W, H, 1, ps[i], a, rect)) << "case " << i << " rectify " << rect;
        }
    }
}

// Process type 1 again at other working sizes (larger, smaller, odd) on one
// engine: each size's frame equals a fresh engine's, whatever its max size.
TEST(StereoEngineSequence, WorkingSizeChangesEqualFreshEngine) {
    struct Sz {
        int w, h;
    };
    for (int m : {1, 2}) {
        Params p;
        p.matcher = m;
        DepthEngine e(800, 600, 1);
        // 800x600 equals the max size, 643x483 and 640x481 are odd sizes below it, and the return
        // to 800x600 checks that a shrink leaves nothing behind for a grow.
        for (const Sz& z : {Sz{800, 600}, Sz{643, 483}, Sz{640, 481}, Sz{800, 600}}) {
            ASSERT_EQ(e.init(z.w, z.h), 0);
            e.set(p);
            // The seed follows the width, so each size gets its own scene.
            const auto a = pairOf(z.w, z.h, 10, 3 + z.w);
            // Rectify follows the height's parity: 0 for 600, 1 for 483 and 481.
            const uint32_t rect = z.h % 2;
            const auto got = e.depth(a, rect);
            // The reference engine's max size equals the working size, so an engine made for
            // 800x600 must match one made exactly for the smaller size.
            EXPECT_TRUE(got == freshDepth(z.w, z.h, z.w, z.h, 1, p, a, rect)) << m << " " << z.w << "x" << z.h;
        }
    }
}

// With two to four frames fused over time, process type 1 starts the history
// anew: after frames of the other matcher and other scenes, the sequence
// equals a fresh engine's frame by frame.
TEST(StereoEngineSequence, HistoryStartsAnewAtInit) {
    const int W = 640, H = 480;
    for (uint32_t F : {2u, 3u}) {
        for (int m : {1, 2}) {
            Params p;
            p.matcher = m;
            std::vector<qxtest::StereoPair> seq;
            // Three scenes, with values 10, 12 and 14 and seeds 3, 4 and 5.
            for (int i = 0; i < 3; ++i) seq.push_back(pairOf(W, H, 10 + 2 * i, 3 + i));
            DepthEngine f(W, H, F);
            ASSERT_EQ(f.init(W, H), 0);
            f.set(p);
            std::vector<std::vector<uint16_t>> ref;
            // Reference sequence from a fresh engine, including the first frames, where fewer than
            // F frames of history exist.
            for (auto& q : seq) ref.push_back(f.depth(q, 1));
            DepthEngine e(W, H, F);
            ASSERT_EQ(e.init(W, H), 0);
            Params o = p;
            // 3 - m swaps matcher 1 and 2, so the frames before the second init come from the
            // other matcher on other scenes.
            o.matcher = 3 - m;
            e.set(o);
            for (int i = 0; i < 2; ++i) e.depth(pairOf(W, H, 30, 9 + i), 1);
            // The second process type 1 on the same engine must clear the history of the two
            // frames above, so frame i matches the reference frame i.
            ASSERT_EQ(e.init(W, H), 0);
            e.set(p);
            for (size_t i = 0; i < seq.size(); ++i) {
                EXPECT_TRUE(e.depth(seq[i], 1) == ref[i]) << F << " frames, matcher " << m << ", frame " << i;
            }
        }
    }
}

// A re-create in the handle's own memory with other abilities (the fusion
// context placed after the depth block, a larger max size) keeps the maps of
// the earlier process type 1: the next frame equals a fresh engine's.
TEST(StereoEngineSequence, RecreateInPlaceKeepsTheMaps) {
    const int W = 640, H = 480;
    const auto a = pairOf(W, H, 10, 3);
    struct Case {
        int maxW, maxH;
        uint32_t flags;
    };
    // Ability with the largest max size and flags used in this test. Its memory table sizes the
    // two blocks m0 and m1 that every create in the loop is placed in.
    _QXB3D_BINOSTEREO_ABILITY big = qxtest::deviceAbility();
    big.nMaxWidth = 800;
    big.nMaxHeight = 600;
    big.nFlags = 0x3F;
    big.nFrames = 1;
    QXB_MEM_TAB_V3 bt[8]{};
    ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&big, bt), 0);
    for (int m : {1, 2}) {
        Params p;
        p.matcher = m;
        // Reference frame for scene a from a fresh engine of the default depth ability.
        const auto ref = freshDepth(W, H, W, H, 1, p, a, 1);
        // The second create uses the same max size with flags 0x3F, a larger max size with flags
        // 0x05, or the same max size with flags 0x07.
        for (const Case& c : {Case{W, H, 0x3Fu}, Case{800, 600, 0x05u}, Case{W, H, 0x07u}}) {
            auto m0 = qxtest::alignedBlock(bt[0].size), m1 = qxtest::alignedBlock(bt[1].size);
            _QXB3D_BINOSTEREO_ABILITY a1 = big;
            a1.nMaxWidth = W;
            a1.nMaxHeight = H;
            a1.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
            QXB_MEM_TAB_V3 t[8]{};
            ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a1, t), 0);
            t[0].base = m0.get();
            t[1].base = m1.get();
            // The helper makes its own engine; clearing the handle makes the following Create
            // place a new one in m0 and m1, built from the depth-only 640x480 ability a1.
            DepthEngine e(W, H, 1);
            e.e.handle = nullptr;
            ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a1, t, &e.e.handle), 0);
            ASSERT_EQ(e.init(W, H), 0);
            e.set(p);
            // One frame of another scene, so the handle holds state from a processed frame before
            // it is created again.
            e.depth(pairOf(W, H, 20, 7), 1);
            _QXB3D_BINOSTEREO_ABILITY a2 = big;
            a2.nMaxWidth = c.maxW;
            a2.nMaxHeight = c.maxH;
            a2.nFlags = c.flags;
            QXB_MEM_TAB_V3 t2[8]{};
            ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a2, t2), 0);
            t2[0].base = m0.get();
            t2[1].base = m1.get();
            // Create again on the same blocks and handle with the other ability, without a new
            // process type 1.
            ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a2, t2, &e.e.handle), 0);
            // The spec must still report the earlier init, so the maps built by that init can be
            // used by the next frame.
            EXPECT_EQ(e.e.spec()->nInitialised, 1u);
            EXPECT_TRUE(e.depth(a, 1) == ref) << "matcher " << m << " flags " << c.flags << " max " << c.maxW;
        }
    }
}

// Block matching by its definition, with the plain winner (smallest k wins a
// tie) or the lane rule of the _SSE form.
std::vector<int16_t> bmReference(const std::vector<uint8_t>& L, const std::vector<uint8_t>& R, int W, int H, int win,
                                 int minD, int D, bool lanes) {
    // Pixels the loops never reach stay 0: rows outside [hw, H - hw - 1], columns below maxD and
    // the last hw + 1 columns.
    std::vector<int16_t> out(static_cast<size_t>(W) * H, 0);
    // maxD is the largest disparity; with minD 2 and D 16 it is 17, and candidate k stands for
    // disparity maxD - k.
    const int hw = win / 2, maxD = minD + D - 1;
    // Too narrow an image yields an all-zero map. With maxD 17 and win 9 (hw 4) any width up to 26
    // is all zero.
    if (W <= maxD + 2 * hw + 1) return out;
    std::vector<int32_t> sad(D);
    for (int y = hw; y <= H - hw - 1; ++y) {
        // X runs from maxD so that the candidate of disparity maxD still has a right column on or
        // after column 0.
        for (int X = maxD; X < W; ++X) {
            int32_t T = 0;
            std::fill(sad.begin(), sad.end(), 0);
            for (int r = y - hw; r <= y + hw; ++r) {
                for (int j = -hw; j <= hw; ++j) {
                    // The left column is clamped into the row, so window columns past the right
                    // edge repeat the last pixel.
                    const int cl = std::min(std::max(X + j, 0), W - 1);
                    // The right base is clamped to [0, W - D], so rb + k stays in the row for
                    // every k below D.
                    const int rb = std::min(std::max(X + j - maxD, 0), W - D);
                    const int lv = L[static_cast<size_t>(r) * W + cl];
                    // Texture is the window's total distance from 31, the middle of the 0..62
                    // prefiltered range.
                    T += std::abs(lv - 31);
                    for (int k = 0; k < D; ++k) sad[k] += std::abs(lv - R[static_cast<size_t>(r) * W + rb + k]);
                }
            }
            int16_t v = 0;
            // T and every cost are compared on their low 16 bits, as 16-bit sums would hold them.
            // With win 53 a window has 2809 pixels, and at 62 each that reaches 174158, far past
            // 65535. A window whose low 16 bits of texture are 9 or less gets disparity 0.
            if ((T & 0xFFFF) > 9) {
                int best = 0;
                if (!lanes) {
                    // Strict less keeps the smallest k among equal costs.
                    for (int k = 1; k < D; ++k)
                        if ((sad[k] & 0xFFFF) < (sad[best] & 0xFFFF)) best = k;
                } else {
                    // Lane rule: candidate k belongs to lane k % 8. Each lane keeps its smallest
                    // cost, earliest k on a tie, and the reduction below halves the lanes, taking
                    // the upper half only when strictly smaller.
                    int lk[8], lc[8];
                    for (int i = 0; i < 8; ++i) {
                        lk[i] = -1;
                        lc[i] = 1 << 30;
                    }
                    for (int k = 0; k < D; ++k) {
                        const int c = sad[k] & 0xFFFF;
                        if (c < lc[k % 8]) {
                            lc[k % 8] = c;
                            lk[k % 8] = k;
                        }
                    }
                    // Worked tie with D 16, where only k 3 and k 10 share the smallest cost: lane
                    // 3 holds k 3 and lane 2 holds k 10. Step 2 moves them into lanes 1 and 0, and
                    // step 1 keeps lane 0 on the tie. So k 10 wins here while the plain rule picks
                    // k 3.
                    for (int step : {4, 2, 1}) {
                        for (int i = 0; i < step; ++i) {
                            if (lc[i + step] < lc[i]) {
                                lc[i] = lc[i + step];
                                lk[i] = lk[i + step];
                            }
                        }
                    }
                    best = lk[0];
                }
                // Interior winners get a sub-pixel term from their two neighbours, each read as a
                // signed 16-bit value. The result is in sixteenths: maxD 17, best 5 and equal
                // neighbours give f 0 and (12 * 256 + 15) >> 4 = 192 = 12 * 16.
                if (best > 0 && best < D - 1) {
                    const int p = static_cast<int16_t>(sad[best + 1] & 0xFFFF);
                    const int n = static_cast<int16_t>(sad[best - 1] & 0xFFFF);
                    const int sv = static_cast<int16_t>(sad[best] & 0xFFFF);
                    const int den = p + n - 2 * sv + std::abs(p - n);
                    // A zero denominator, which happens when both neighbours equal the winner's
                    // cost, gives no sub-pixel shift.
                    const int f = den != 0 ? (p - n) * 256 / den : 0;
                    v = static_cast<int16_t>(((maxD - best) * 256 + f + 15) >> 4);
                } else {
                    // Winners at either end of the range are not refined; k D - 1 gives minD * 16.
                    v = static_cast<int16_t>((maxD - best) * 16);
                }
            }
            out[static_cast<size_t>(y) * W + X] = v;
        }
        // Columns below maxD and the last hw + 1 columns are cleared after the loop, so they are 0
        // even where a value was computed.
        for (int X = 0; X < maxD; ++X) out[static_cast<size_t>(y) * W + X] = 0;
        for (int X = std::max(W - hw - 1, 0); X < W; ++X) out[static_cast<size_t>(y) * W + X] = 0;
    }
    return out;
}

// Prefiltered pairs full of equal costs (periodic rows, flat areas with
// sparse spikes, two-level noise, values at both ends that wrap the 16-bit
// sums of the largest windows): the plain form picks the smallest k of a
// tie, the _SSE form the lane rule, at every SIMD level.
TEST(StereoMatcherTies, BlockMatchingAgainstItsDefinition) {
    std::mt19937 rng(5);
    for (int t = 0; t < 200; ++t) {
        const int H = 20 + static_cast<int>(rng() % 50);
        // Window sizes include 1 and the even 54; for 54, hw is 27 and the window spans 55
        // columns.
        const int win = std::vector<int>{1, 3, 5, 9, 21, 33, 53, 54}[rng() % 8];
        const int D = 16 * (1 + static_cast<int>(rng() % 3)), minD = static_cast<int>(rng() % 4);
        // W is at least minD + D + win + 2, which keeps it above maxD + 2 * hw + 1 for every
        // window here, even 54. The reference therefore never returns the all-zero early map.
        const int W = minD + D + win + 2 + static_cast<int>(rng() % 40);
        // Prefiltered-style images (0..62) with many equal costs: periodic
        // rows, flat areas with sparse spikes.
        std::vector<uint8_t> L(static_cast<size_t>(W) * H), R(L.size());
        // Kind cycles with the case number: 0 is periodic spikes with the right row shifted by 3,
        // 1 is sparse random spikes on a flat 31, 2 is noise between 30 and 32, 3 is random 0 or
        // 62.
        const int period = 1 + static_cast<int>(rng() % 8);
        const int kind = t % 4;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t l = 31, r = 31;
                if (kind == 0) {
                    l = static_cast<uint8_t>(31 + ((x % period) == 0 ? 20 : 0));
                    r = static_cast<uint8_t>(31 + (((x + 3) % period) == 0 ? 20 : 0));
                } else if (kind == 1) {
                    l = static_cast<uint8_t>(rng() % 16 == 0 ? rng() % 63 : 31);
                    r = static_cast<uint8_t>(rng() % 16 == 0 ? rng() % 63 : 31);
                } else if (kind == 3) {
                    l = static_cast<uint8_t>(rng() % 2 ? 62 : 0);
                    r = static_cast<uint8_t>(rng() % 2 ? 62 : 0);
                } else {
                    l = static_cast<uint8_t>(31 + static_cast<int>(rng() % 3) - 1);
                    r = static_cast<uint8_t>(31 + static_cast<int>(rng() % 3) - 1);
                }
                L[static_cast<size_t>(y) * W + x] = l;
                R[static_cast<size_t>(y) * W + x] = r;
            }
        const QXBI_SIZE s{W, H};
        const _QXB3D_BINOSTEREO_BM_CFG cfg{static_cast<uint32_t>(win), static_cast<uint32_t>(minD),
                                           static_cast<uint32_t>(D)};
        const auto refPlain = bmReference(L, R, W, H, win, minD, D, false);
        const auto refSse = bmReference(L, R, W, H, win, minD, D, true);
        // The lambda runs once for every SIMD level that qxtest::atEveryLevel selects; both
        // matchers share one work block sized for the larger of their needs.
        qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
            uint64_t bytes = 0;
            QXB3D_BINOSTEREO_BM_BufferSize(s, &bytes);
            uint64_t b2 = 0;
            QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &b2);
            // The work block is filled with 0xFF, so an output that depends on work memory it
            // never wrote would differ from the reference.
            auto work = qxtest::alignedBlock(std::max(bytes, b2), 0xFF);
            std::vector<int16_t> o(static_cast<size_t>(W) * H, 0), o2(o.size(), 0);
            _QXB3D_BINOSTEREO_STEREO_PAIR in{s, L.data(), R.data()};
            _QXB3D_BINOSTEREO_DISP_OUT out{o.data()}, out2{o2.data()};
            ASSERT_EQ(QXB3D_BINOSTEREO_BM_Process(&in, &cfg, &out, work.get()), 0);
            EXPECT_TRUE(o == refPlain) << "plain level " << static_cast<int>(level) << " case " << t;
            // The _SSE form is only run at SSE4.2 or above.
            if (level >= qx::common::SimdLevel::kSse42) {
                ASSERT_EQ(QXB3D_BINOSTEREO_BM_Process_SSE(&in, &cfg, &out2, work.get()), 0);
                // Mismatches are counted and the first one is reported as row,column of the image.
                int bad = 0, first = -1;
                for (size_t k = 0; k < o2.size(); ++k)
                    if (o2[k] != refSse[k]) {
                        if (first < 0) first = static_cast<int>(k);
                        ++bad;
                    }
                EXPECT_EQ(bad, 0) << "sse level " << static_cast<int>(level) << " case " << t << " kind " << kind << " "
                                  << W << "x" << H << " win " << win << " minD " << minD << " D " << D << " first "
                                  << first / W << "," << first % W;
            }
        });
    }
}

// Neighbourhoods of a few disparity values, so that bins tie and counts sit
// at the threshold of 10: plain and _SSE fusion at every level against the
// histogram written out here (lowest bin wins a tie).
TEST(StereoMatcherTies, HistogramFusionAgainstItsDefinition) {
    std::mt19937 rng(9);
    for (int t = 0; t < 200; ++t) {
        // Images from 5x5 to 64x44; window 0 to 23, so even and empty windows occur.
        const int W = 5 + static_cast<int>(rng() % 60), H = 5 + static_cast<int>(rng() % 40);
        const int win = static_cast<int>(rng() % 24);
        // Bin count 1 to 40, and bin width from a list that includes 0 and widths around 16.
        const uint32_t bins = 1 + rng() % 40;
        const int bw = std::vector<int>{0, 1, 2, 16, 17}[rng() % 5];
        const int nvals = 1 + static_cast<int>(rng() % 4);
        std::vector<int16_t> vals(nvals);
        // Values run from -4 to bins * max(bw, 1) + 3, so some fall below bin 0 or past the last
        // bin.
        for (auto& v : vals) v = static_cast<int16_t>(static_cast<int>(rng() % (bins * std::max(bw, 1) + 8)) - 4);
        std::vector<int16_t> a(static_cast<size_t>(W) * H), b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            // Both maps draw from the same one to four values, so bins often tie and counts
            // cluster.
            a[i] = vals[rng() % nvals];
            b[i] = vals[rng() % nvals];
        }
        _QXB3D_BINOSTEREO_DISP_PAIR in{static_cast<uint32_t>(W), static_cast<uint32_t>(H), a.data(), b.data()};
        // Region rows r0..r1 and columns c0..c1, with r0 and c0 in 0..4 and r1, c1 up to 4 short
        // of the image's edge.
        const int r0 = static_cast<int>(rng() % 5), c0 = static_cast<int>(rng() % 5);
        const int r1 = H - static_cast<int>(rng() % 5), c1 = W - static_cast<int>(rng() % 5);
        const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{r0, r1, c0, c1, win, bins, bw};
        // Reference.
        std::vector<int16_t> ref(a.size(), 0x1234);
        // Windows of size 0 and 1 both give half 0, a single pixel from each map.
        const int half = win / 2;
        // The bin width gets a small float epsilon so that bw 0 divides safely. With bw 1, inv
        // rounds to 0.99999988, so -1, 0 and 1 truncate to bin 0 and 2 to bin 1. With bw 1, -4
        // gives -3, which the uint16 cast wraps far past every bin.
        const float inv = 1.0f / (static_cast<float>(bw) + 1.1920929e-7f);
        // Only pixels whose whole window lies in the image and in the region are fused.
        for (int y = std::max(r0, half); y < std::min(r1, H - half); ++y)
            for (int x = std::max(c0, half); x < std::min(c1, W - half); ++x) {
                // Counts and sums per bin over both maps.
                std::vector<int64_t> cnt(bins, 0), sum(bins, 0);
                for (int j = y - half; j <= y + half; ++j)
                    for (int i = x - half; i <= x + half; ++i)
                        for (const int16_t* m : {a.data(), b.data()}) {
                            const int v = m[static_cast<size_t>(j) * W + i];
                            const uint16_t bin =
                                static_cast<uint16_t>(static_cast<int64_t>(static_cast<float>(v) * inv));
                            if (bin < bins) {
                                ++cnt[bin];
                                sum[bin] += v;
                            }
                        }
                // Strict greater keeps the lowest bin on a tie.
                uint32_t best = 0;
                for (uint32_t k = 1; k < bins; ++k)
                    if (cnt[k] > cnt[best]) best = k;
                // A bin must hold more than 10 samples; win 3 gives 18 samples and needs 11 in one
                // bin, while a window of size 0 or 1 gives 2 samples and is never written. The
                // mean truncates toward zero.
                if (cnt[best] > 10) ref[static_cast<size_t>(y) * W + x] = static_cast<int16_t>(sum[best] / cnt[best]);
            }
        uint64_t bytes = 0;
        // The work size depends only on the bin count.
        QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(bins, &bytes);
        qxtest::atEveryLevel([&](qx::common::SimdLevel level) {
            for (int sse = 0; sse < 2; ++sse) {
                if (sse && level < qx::common::SimdLevel::kSse42) continue;
                // A fresh 0xFF-filled block for each run, so neither form sees the other's work
                // memory.
                auto work = qxtest::alignedBlock(bytes, 0xFF);
                std::vector<int16_t> o(a.size(), 0x1234);
                _QXB3D_BINOSTEREO_DISP_OUT out{o.data()};
                ASSERT_EQ(sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&in, &cfg, &out, work.get())
                              : QXB3D_BINOSTEREO_FUSE_DISP_Process(&in, &cfg, &out, work.get()),
                          0);
                int bad = 0, first = -1;
                for (size_t k = 0; k < o.size(); ++k)
                    if (o[k] != ref[k]) {
                        if (first < 0) first = static_cast<int>(k);
                        ++bad;
                    }
                EXPECT_EQ(bad, 0) << "case " << t << " sse " << sse << " level " << static_cast<int>(level) << " " << W
                                  << "x" << H << " win " << win << " bins " << bins << " bw " << bw << " first "
                                  << first;
            }
        });
    }
}

// The multi-frame fusion as a model: the previous input depth and weights.
struct FuseModel {
    // history is true once a frame has set the size hw x hh. prevDepth and prevWeight are laid out
    // with the current width as stride and sized for the largest image.
    bool history = false;
    int hw = 0, hh = 0;
    std::vector<uint16_t> prevDepth;
    std::vector<float> prevWeight;
    explicit FuseModel(size_t maxPixels) : prevDepth(maxPixels, 0), prevWeight(maxPixels, 0.0f) {}
    // One fusion call. Modes 1 and 2 weigh each pixel by its blurred intensity, and mode 3 takes
    // the larger depth. T, ro and co are the weight threshold and the row and column offsets of
    // the weight lookup.
    std::vector<uint16_t> step(const std::vector<uint16_t>& d, const std::vector<uint8_t>& g, int w, int h, int mode,
                               int T, int ro, int co) {
        const size_t n = static_cast<size_t>(w) * h;
        const bool weighted = mode == 1 || mode == 2;
        std::vector<float> cur(n, 0.0f);
        if (weighted) {
            std::vector<uint8_t> blur(n);
            uint64_t b = 0;
            // An 11-wide Gaussian of the intensity; the work buffer gets 128 spare bytes.
            _QXBI_FastGaussBufferSize_8u(QXBI_SIZE{w, h}, 11, &b);
            std::vector<uint8_t> work(b + 128);
            _QXBI_FastGauss_8u_C1R(g.data(), w, blur.data(), w, QXBI_SIZE{w, h}, 11, work.data());
            // Weights exist only where the 11-wide kernel fits, rows and columns 5 to size - 6;
            // all other weights stay 0.
            for (int y = 5; y <= h - 6; ++y)
                for (int x = 5; x <= w - 6; ++x) {
                    const int v = blur[static_cast<size_t>(y) * w + x];
                    // Weight rises from 0 at level 0 to 255 at 70 and falls back to 0 at 255.
                    // Level 35 gives 127.5, and level 71 gives 184 * 255 / 185, about 253.6.
                    cur[static_cast<size_t>(y) * w + x] =
                        v > 70 ? static_cast<float>(255 - v) * 255.0f / 185.0f : static_cast<float>(v) * 255.0f / 70.0f;
                }
        }
        // History is used only when the size equals that of the frame that last started it.
        const bool hist = history && hw == w && hh == h;
        // Output starts as the input depth, so every pixel the loops below skip passes through
        // unchanged.
        std::vector<uint16_t> out(d.begin(), d.begin() + static_cast<ptrdiff_t>(n));
        if (hist) {
            // Rows ys..ye and columns xs..xe - 1 of the region {5, 5, w - 6,
            // h - 6}, where the weights' position (x - co, y - ro) lies in the image.
            const int xs = std::max(5, co), xe = std::min(w - 6, w - 1 - co);
            const int ys = std::max(5, ro), ye = std::min(h - 6, h - 1 - ro);
            for (int y = ys; y <= ye; ++y)
                for (int x = xs; x < xe; ++x) {
                    const int sx = x - co, sy = y - ro;
                    if (sx < 0 || sx > w - 1 || sy < 0 || sy > h - 1) continue;
                    // Depths are read at the pixel itself; only the weights are read at the offset
                    // position.
                    const int dc = d[static_cast<size_t>(y) * w + x], dp = prevDepth[static_cast<size_t>(y) * w + x];
                    int v;
                    if (mode == 3) {
                        v = std::max(dc, dp);
                    } else {
                        const float wc = cur[static_cast<size_t>(sy) * w + sx];
                        const float wp = prevWeight[static_cast<size_t>(sy) * w + sx];
                        const bool both = wc > static_cast<float>(T) && wp > static_cast<float>(T);
                        // Mode 1 with both weights above T, or with weights equal within
                        // FLT_EPSILON: depths within 10% of their sum are averaged, otherwise the
                        // larger is kept. 1000 and 1100 differ by 100, below 210, and give 1050; 0
                        // and 1100 give 1100. With T 255 no weight exceeds T, so the else branch
                        // always decides.
                        if (mode == 1) {
                            if (both || std::fabs(wc - wp) < FLT_EPSILON) {
                                v = static_cast<float>(std::abs(dc - dp)) < 0.1f * static_cast<float>(dc + dp)
                                        ? static_cast<int>(static_cast<float>(dc + dp) * 0.5f)
                                        : std::max(dc, dp);
                            } else {
                                // Otherwise the depth with the larger weight wins; equal weights
                                // cannot reach here in mode 1.
                                v = wc > wp ? dc : dp;
                            }
                        } else if (both) {
                            // Mode 2 with both weights above T averages two non-zero depths by
                            // integer division and takes the non-zero one when the other is 0.
                            v = dc == 0 ? dp : (dp == 0 ? dc : (dc + dp) / 2);
                        } else {
                            // Mode 2 otherwise: larger weight wins, and equal weights give the
                            // previous depth.
                            v = wc > wp ? dc : dp;
                        }
                    }
                    out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(v);
                }
        }
        // Weighted modes store this frame's weights. Mode 3 clears them when history starts anew
        // and otherwise keeps the last stored weights.
        if (weighted) {
            std::copy(cur.begin(), cur.end(), prevWeight.begin());
        } else if (!hist) {
            std::fill(prevWeight.begin(), prevWeight.begin() + static_cast<ptrdiff_t>(n), 0.0f);
        }
        // History holds the input depth, not the fused output.
        std::copy(d.begin(), d.begin() + static_cast<ptrdiff_t>(n), prevDepth.begin());
        // A frame without usable history passes through and starts the history at its size. The
        // first frame after a size change, and the one after the return, are therefore both
        // unfused.
        if (!hist) {
            history = true;
            hw = w;
            hh = h;
        }
        return out;
    }
};

// Sixty fusion calls through the engine with mode, threshold and offsets
// changed before each and two size changes on the way, against the model of
// the previous input and weights.
TEST(StereoEngineSequence, MultiFrameFusionFollowsItsHistory) {
    // Frames are 96x64 on an engine made for 640x480, so the working size lies well inside the max
    // size.
    const int MW = 96, MH = 64;
    _QXB3D_BINOSTEREO_ABILITY ab = qxtest::deviceAbility();
    ab.nMaxWidth = 640;
    ab.nMaxHeight = 480;
    ab.nFlags = QXB3D_BINOSTEREO_ABILITY_FUSE;
    ab.nFrames = 1;
    qxtest::Engine e;
    ASSERT_EQ(e.make(ab), 0);
    // The model is sized for the engine's max size, the same bound as its buffers.
    FuseModel model(static_cast<size_t>(640) * 480);
    std::mt19937 rng(4);
    struct Sz {
        int w, h;
    };
    for (int f = 0; f < 60; ++f) {
        // Frames 16, 33 and 50 are 86 wide and frames 22 and 45 are 61 high. For example, frame 16
        // starts history at 86x64 and frame 17 starts it again at 96x64.
        const Sz z = (f % 17 == 16) ? Sz{MW - 10, MH} : ((f % 23 == 22) ? Sz{MW, MH - 3} : Sz{MW, MH});
        // Mode 1 to 3, T from a list including 0 and 255, offsets -4 to 4, all drawn anew for each
        // frame.
        const int mode = 1 + static_cast<int>(rng() % 3);
        const int T = std::vector<int>{0, 100, 155, 254, 255}[rng() % 5];
        const int ro = static_cast<int>(rng() % 9) - 4, co = static_cast<int>(rng() % 9) - 4;
        // Parameter ids 257, 259, 260 and 261 carry mode, threshold, row offset and column offset,
        // written before each frame.
        ASSERT_EQ(setParam(e.handle, 257, mode), 0);
        ASSERT_EQ(setParam(e.handle, 259, T), 0);
        ASSERT_EQ(setParam(e.handle, 260, ro), 0);
        ASSERT_EQ(setParam(e.handle, 261, co), 0);
        const size_t n = static_cast<size_t>(z.w) * z.h;
        std::vector<uint16_t> d(n);
        std::vector<uint8_t> g(n);
        for (size_t i = 0; i < n; ++i) {
            // One depth in four is 0 and the rest lie in 1000..1299; intensities cover the full
            // 8-bit range.
            d[i] = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 1000 + rng() % 300);
            g[i] = static_cast<uint8_t>(rng() % 256);
        }
        _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT in{};
        in.stDepth = ZVA_IMAGE{3, z.w, z.h, {z.w, 0, 0, 0}, {}, {d.data(), nullptr, nullptr, nullptr}};
        in.stIntensity = ZVA_IMAGE{1, z.w, z.h, {z.w, 0, 0, 0}, {}, {g.data(), nullptr, nullptr, nullptr}};
        // The model gives a value for every pixel, so each output pixel must be written over the
        // 0xABCD fill.
        std::vector<uint16_t> o(n, 0xABCD);
        ZVA_IMAGE out{};
        out.plane[0] = o.data();
        // Process type 6 is the depth fusion call.
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 6, &in, sizeof in, &out, sizeof out), 0);
        const auto ref = model.step(d, g, z.w, z.h, mode, T, ro, co);
        int bad = 0, first = -1;
        for (size_t i = 0; i < n; ++i)
            if (o[i] != ref[i]) {
                if (first < 0) first = static_cast<int>(i);
                ++bad;
            }
        EXPECT_EQ(bad, 0) << "frame " << f << " mode " << mode << " T " << T << " ro " << ro << " co " << co
                          << " first " << first / z.w << "," << first % z.w;
    }
}

// The map of every target pixel that lands, undistorted and rectified again
// by the point undistortion, returns to the pixel: off-centre principal
// points, non-square pixels, tangential terms and a small rectifying
// rotation, within what five fixed-point steps in single precision reach.
TEST(StereoRoundTrip, RectifyMapAgainstPointUndistortion) {
    const int W = 640, H = 480;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> U(-1, 1);
    uint64_t wb = 0;
    _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&wb);
    auto work = qxtest::alignedBlock(wb);
    for (int trial = 0; trial < 8; ++trial) {
        _QXB3D_BINOSTEREO_CAMERA_PARAM cam{};
        // Focal x 400 to 600, principal point off centre by up to 60 and 50, focal y within 20% of
        // focal x, K[8] 1, and no skew term.
        const float fx = 500 + 100 * U(rng);
        cam.K[0] = fx;
        cam.K[2] = 320 + 60 * U(rng);
        cam.K[4] = fx * (1 + 0.2f * U(rng));
        cam.K[5] = 240 + 50 * U(rng);
        cam.K[8] = 1;
        // The four distortion terms get magnitudes up to 0.1, 0.02, 0.002 and 0.002.
        cam.dist[0] = 0.1f * U(rng);
        cam.dist[1] = 0.02f * U(rng);
        cam.dist[2] = 0.002f * U(rng);
        cam.dist[3] = 0.002f * U(rng);
        // Axis-angle vector with components up to 0.05, so the angle stays below about 0.087
        // radians.
        const double ax = 0.05 * U(rng), ay = 0.05 * U(rng), az = 0.05 * U(rng);
        const double th = std::sqrt(ax * ax + ay * ay + az * az);
        const double kx = ax / th, ky = ay / th, kz = az / th, cs = std::cos(th), sn = std::sin(th), v = 1 - cs;
        // Rodrigues' formula: cos(th) I + sin(th) [k]x + (1 - cos(th)) k k^T for the unit axis k.
        const float R[9] = {float(cs + kx * kx * v),      float(kx * ky * v - kz * sn), float(kx * kz * v + ky * sn),
                            float(ky * kx * v + kz * sn), float(cs + ky * ky * v),      float(ky * kz * v - kx * sn),
                            float(kz * kx * v - ky * sn), float(kz * ky * v + kx * sn), float(cs + kz * kz * v)};
        const float f2 = 450 + 50 * U(rng);
        // Rectified projection with one focal length for both axes, its own principal point and a
        // zero translation column.
        const float P[12] = {f2, 0, 310 + 30 * U(rng), 0, 0, f2, 250 + 20 * U(rng), 0, 0, 0, 1, 0};
        // For each target pixel the map gives an offset, four 8-bit interpolation weights and the
        // source position as two floats.
        std::vector<uint32_t> off(static_cast<size_t>(W) * H);
        std::vector<uint8_t> wt(4 * off.size());
        std::vector<float> uv(2 * off.size()), back(uv.size());
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(W, H, &cam, 0, R, P, off.data(), wt.data(), uv.data(),
                                                                 work.get()),
                  0);
        // The point undistortion maps the source positions back into the rectified image, one
        // point per target pixel.
        _QXB3D_BINOSTEREO_RCT_UndistortPoints_F32(uv.data(), W * H, &cam, R, P, back.data());
        double worst = 0;
        int landed = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = static_cast<size_t>(y) * W + x;
                // Pixels whose four weights are all zero did not land in the source image and are
                // skipped.
                if (wt[4 * i] + wt[4 * i + 1] + wt[4 * i + 2] + wt[4 * i + 3] == 0) continue;
                ++landed;
                worst = std::max(
                    worst, std::hypot(static_cast<double>(back[2 * i]) - x, static_cast<double>(back[2 * i + 1]) - y));
            }
        // More than a quarter of the 307200 target pixels, that is above 76800, must land.
        EXPECT_GT(landed, W * H / 4) << trial;
        // Worst round-trip error must stay below a hundredth of a pixel.
        EXPECT_LT(worst, 0.01) << "trial " << trial;
    }
}

// The speckle filter against connected regions found by a breadth-first
// search over the whole map: a region reaching the seed window with at most
// nMaxSize pixels loses its pixels inside the window; maps of a few values
// so that region sizes sit at the limit, in place and out of place.
TEST(StereoMatcherTies, SpeckleFilterAgainstConnectedRegions) {
    std::mt19937 rng(13);
    for (int t = 0; t < 300; ++t) {
        // Maps from 1x1 up to 40x30, so single rows and columns occur.
        const int W = 1 + static_cast<int>(rng() % 40), H = 1 + static_cast<int>(rng() % 30);
        const size_t n = static_cast<size_t>(W) * H;
        // Invalid is 0, -1 or 7. Since 7 is also in the value list, the invalid value can coincide
        // with a regular one.
        const int16_t invalid = static_cast<int16_t>(std::vector<int>{0, -1, 7}[rng() % 3]);
        const int maxDiff = std::vector<int>{0, 1, 16, 48}[rng() % 4];
        // maxSize 0 removes nothing, since every region holds at least one pixel.
        const int maxSize = static_cast<int>(rng() % 40);
        std::vector<int16_t> vals{invalid, 7, 20, 40, 70, 100, -30};
        std::vector<int16_t> src(n);
        for (auto& v : src) v = vals[rng() % vals.size()];
        // The seed window may start at -1 and end one past the image; the reference clips it to
        // the image.
        const int r0 = static_cast<int>(rng() % 4) - 1, c0 = static_cast<int>(rng() % 4) - 1;
        const int r1 = H + 1 - static_cast<int>(rng() % 5), c1 = W + 1 - static_cast<int>(rng() % 5);
        // Invalid is passed as uint16, so -1 becomes 65535 in the configuration.
        const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{r0, r1, c0, c1, maxDiff, maxSize, static_cast<uint16_t>(invalid),
                                                       0};
        // Reference.
        std::vector<int> comp(n, -1);
        std::vector<int> sizes;
        for (size_t i = 0; i < n; ++i) {
            if (src[i] == invalid || comp[i] >= 0) continue;
            const int id = static_cast<int>(sizes.size());
            std::vector<size_t> queue{i};
            comp[i] = id;
            for (size_t q = 0; q < queue.size(); ++q) {
                const int x = static_cast<int>(queue[q] % W), y = static_cast<int>(queue[q] / W);
                const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& b : nb) {
                    if (b[0] < 0 || b[1] < 0 || b[0] >= W || b[1] >= H) continue;
                    const size_t j = static_cast<size_t>(b[1]) * W + b[0];
                    // A neighbour joins when it differs from the pixel it was reached from by
                    // strictly less than maxDiff, so regions chain through small steps. With
                    // maxDiff 0 nothing joins and every valid pixel is a region of size 1.
                    if (src[j] == invalid || comp[j] >= 0 || std::abs(src[j] - src[queue[q]]) >= maxDiff) continue;
                    comp[j] = id;
                    queue.push_back(j);
                }
            }
            // Region size counts the whole map, including pixels outside the seed window.
            sizes.push_back(static_cast<int>(queue.size()));
        }
        std::vector<int16_t> ref = src;
        for (int y = std::max(r0, 0); y < std::min(r1, H); ++y)
            for (int x = std::max(c0, 0); x < std::min(c1, W); ++x) {
                const size_t i = static_cast<size_t>(y) * W + x;
                // Only pixels inside the clipped window are set to invalid, even though the region
                // sizes count the whole map.
                if (comp[i] >= 0 && sizes[comp[i]] <= maxSize) ref[i] = invalid;
            }
        uint64_t bytes = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE{W, H}, &bytes), 0);
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
            // Work memory filled with 0x5A, so results that depended on unwritten work would
            // differ.
            auto work = qxtest::alignedBlock(bytes, 0x5A);
            // Out of place, the output starts as 0x3333, so the filter must write every pixel,
            // copying the ones it keeps.
            std::vector<int16_t> in = src, out(n, 0x3333);
            _QXB3D_BINOSTEREO_DISP_MAP map{static_cast<uint32_t>(W), static_cast<uint32_t>(H), in.data()};
            _QXB3D_BINOSTEREO_DISP_OUT dst{inPlace ? in.data() : out.data()};
            ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&map, &cfg, &dst, work.get()), 0);
            EXPECT_TRUE((inPlace ? in : out) == ref)
                << "case " << t << " in place " << inPlace << " " << W << "x" << H << " diff " << maxDiff << " size "
                << maxSize << " invalid " << invalid;
        }
    }
}

// Distance of a segment to a plane where the segment is far below unit
// length: the crossing of its line with the plane, outside the segment, was
// taken for a point on it whenever (X - A).(X - B) fell below EPS, which at
// small scale happens for every crossing within about sqrt(EPS) of an end,
// and the distance came out 0. Scaling the segment and the plane's offset
// by 2^-k scales the distance by exactly 2^-k (the normal stays).
TEST(StereoGeoScale, SegmentToPlaneFollowsPowersOfTwo) {
    struct Case {
        QXB3D_GEO_LINESEG seg;
        QXB3D_GEO_PLANE plane;
    };
    const Case cases[] = {
        {{{0, 0, 1}, {0, 0, 1.1f}}, {{0, 0, 1, 0}}},                // above z = 0, along the normal
        {{{0.3f, -0.2f, 2}, {0.5f, 0.1f, 2.5f}}, {{1, 2, 2, 1}}},   // tilted segment and plane
        {{{1, 1, -3}, {1.5f, 0.5f, -2.5f}}, {{0, 0.6f, 0.8f, 0}}},  // below the plane
        {{{0, 0, 1}, {0, 0, -1}}, {{0, 0, 1, 0}}},                  // crossing: 0 at every scale
        {{{2, 0, 0}, {2, 0, 1}}, {{1, 0, 0, -2}}},                  // in the plane: 0
        {{{0, 0, 0}, {0, 1, 1}}, {{0, 0, 1, 0}}},                   // an end on the plane: 0
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        // Distance of the unscaled case, against which each scaled result is checked.
        float unit = -1.0f;
        ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&cases[c].seg, &cases[c].plane, &unit), 0) << c;
        // ldexp by a power of two is exact while values stay normal, and down to 2^-60 they do.
        for (int k = 1; k <= 60; ++k) {
            Case s = cases[c];
            for (int i = 0; i < 3; ++i) {
                s.seg.start[i] = std::ldexp(s.seg.start[i], -k);
                s.seg.end[i] = std::ldexp(s.seg.end[i], -k);
            }
            // Only the plane's offset is scaled; the normal stays, so the plane passes through the
            // scaled geometry.
            s.plane.coef[3] = std::ldexp(s.plane.coef[3], -k);
            float got = -1.0f;
            ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&s.seg, &s.plane, &got), 0) << c << " k " << k;
            // Exact equality: case 0 gives 1 unscaled and exactly 2^-10 at k 10.
            EXPECT_EQ(got, std::ldexp(unit, -k)) << "case " << c << " scaled by 2^-" << k << " (unit " << unit << ")";
        }
    }
}

// Short segments at random against a long-double reference: 0 when the
// ends lie on opposite sides, else the nearer end's distance.
TEST(StereoGeoScale, ShortSegmentsToPlaneAgainstReference) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-1, 1);
    int checked = 0;
    for (int it = 0; it < 200000; ++it) {
        // Scale from 1 down to 2^-29, and segment length up to a further 2^-11 below it.
        const float sc = std::ldexp(1.0f, -static_cast<int>(rng() % 30));
        const float len = sc * std::ldexp(1.0f, -static_cast<int>(rng() % 12));
        QXB3D_GEO_LINESEG seg{{sc * u(rng), sc * u(rng), sc * u(rng)}, {}};
        for (int i = 0; i < 3; ++i) seg.end[i] = seg.start[i] + len * u(rng);
        const QXB3D_GEO_PLANE plane{{u(rng), u(rng), u(rng), sc * u(rng)}};
        using LD = long double;
        // Norm of the plane's normal, so heights below are signed distances.
        const LD n =
            std::sqrt(static_cast<LD>(plane.coef[0]) * plane.coef[0] + static_cast<LD>(plane.coef[1]) * plane.coef[1] +
                      static_cast<LD>(plane.coef[2]) * plane.coef[2]);
        auto height = [&](const float* p) {
            return (static_cast<LD>(plane.coef[0]) * p[0] + static_cast<LD>(plane.coef[1]) * p[1] +
                    static_cast<LD>(plane.coef[2]) * p[2] + plane.coef[3]) /
                   n;
        };
        const LD ha = height(seg.start), hb = height(seg.end);
        const LD near = std::min(std::fabs(ha), std::fabs(hb));
        // Leave out ends within rounding of the plane and planes at a grazing
        // angle to the segment (either answer is then within rounding).
        if (near < 1e-3L * sc || std::fabs(ha - hb) < 1e-3L * len || n < 0.1L) continue;
        // Ends on opposite sides, or touching, give 0; otherwise the nearer end's distance.
        const LD want = ha * hb <= 0 ? 0.0L : near;
        float got = -1.0f;
        ASSERT_EQ(QXB3D_GEO_LineSeg2PlaneDis_32f(&seg, &plane, &got), 0);
        ++checked;
        // Relative tolerance 1e-4, plus 1e-7 * sc for a distance of 0.
        EXPECT_LE(std::fabs(static_cast<LD>(got) - want), 1e-4L * (want + 1e-3L * sc))
            << "it " << it << " heights " << static_cast<double>(ha) << ", " << static_cast<double>(hb) << " length "
            << len;
    }
    // At least half of the 200000 draws must pass the filters and be checked.
    EXPECT_GT(checked, 100000);
}

// Distance of skew lines whose directions are far below unit length (a
// direction of any length names the same line): from about 2^-38 the
// squared length of d1 x d2 underflows, the lines were taken for parallel
// and the point-to-line distance came back. The same lines along unit
// directions decide.
TEST(StereoGeoScale, SkewLinesAlongShortDirections) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int it = 0; it < 3000; ++it) {
        QXB3D_GEO_LINE l1{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
        QXB3D_GEO_LINE l2{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
        float unit = -1.0f;
        // Distance at the drawn directions, whose lengths lie up to sqrt(3).
        ASSERT_EQ(QXB3D_GEO_Line2LineDis_32f(&l1, &l2, &unit), 0);
        // Reference in long double: |n . (q1 - q2)| / |n|.
        using LD = long double;
        // Cross product of the directions, in long double.
        const LD n[3] = {static_cast<LD>(l1.dir[1]) * l2.dir[2] - static_cast<LD>(l1.dir[2]) * l2.dir[1],
                         static_cast<LD>(l1.dir[2]) * l2.dir[0] - static_cast<LD>(l1.dir[0]) * l2.dir[2],
                         static_cast<LD>(l1.dir[0]) * l2.dir[1] - static_cast<LD>(l1.dir[1]) * l2.dir[0]};
        const LD ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (ln < 1e-2L) continue;  // nearly parallel: the EPS terms matter
        const LD want = std::fabs(n[0] * (static_cast<LD>(l1.point[0]) - l2.point[0]) +
                                  n[1] * (static_cast<LD>(l1.point[1]) - l2.point[1]) +
                                  n[2] * (static_cast<LD>(l1.point[2]) - l2.point[2])) /
                        ln;
        // The drawn directions must already agree with the reference before scaling.
        ASSERT_NEAR(unit, static_cast<double>(want), 1e-5 + 1e-5 * static_cast<double>(want));
        // k runs 1 to 56, and the second line's direction is scaled by up to two more halvings,
        // down to 2^-58. The distance does not depend on direction length, so the same reference
        // applies.
        const int k = 1 + it % 56;
        QXB3D_GEO_LINE s1 = l1, s2 = l2;
        for (int i = 0; i < 3; ++i) {
            s1.dir[i] = std::ldexp(l1.dir[i], -k);
            s2.dir[i] = std::ldexp(l2.dir[i], -(k + it % 3));
        }
        float got = -1.0f;
        ASSERT_EQ(QXB3D_GEO_Line2LineDis_32f(&s1, &s2, &got), 0);
        EXPECT_NEAR(got, static_cast<double>(want), 1e-5 + 1e-4 * static_cast<double>(want))
            << "it " << it << " directions times 2^-" << k;
    }
}

}  // namespace
