// Hostile callers of the stereo engine, second part: float points through the
// second camera's lens distortion where the distorted coordinate leaves the
// float range, rectification with caller maps that point past the image and
// sources at the ends of the float range, and scratch and persistent blocks
// placed off their alignment.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "binostereo_trans.h"
#include "qx_simd.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_binostereo_rct.h"
#include "qxb3d_geo.h"

namespace {

using qx::common::SimdLevel;

// `bytes` bytes that end exactly at an unreadable page.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (bytes + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page, page, PROT_NONE);
        p_ = base_ + (span_ - page - bytes);
    }
    ~GuardedBytes() { munmap(base_, span_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() { return p_; }

private:
    size_t span_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* p_ = nullptr;
};

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Float points through the distortion of the second camera with finite
// calibrations: a pixel on the target camera's plane (Zc = 0, so xn = Xc / e)
// or one whose distorted coordinate passes the float range gives a point that
// is not finite. The exported call gives (0, 0, 0) there, as for a pixel
// without depth, and the raw kernel's bytes everywhere else; a registered map
// is the raw kernel's (the sample lands, only its point is no point). Every
// SIMD level gives the same bytes.
TEST(StereoHostile2, TransDistortedPointsBeyondTheFloatRange) {
    const float dist[4] = {-0.21f, 0.07f, 0.0013f, -0.0009f};
    const float strong[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    // Zc = d - 1000: depth 1000 puts the pixel on the target camera's plane.
    const float plane[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1000.0f};
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float K1[4] = {500.0f, 500.0f, 7.5f, 1.5f};
    // A tiny focal length (fx + e is about 1.2e-7) makes X and Y about 8e6 d
    // and, through k2, the distorted coordinate pass the float range; a target focal length
    // of 0 lands every pixel with a finite distorted coordinate on (5, 1).
    const float K1tiny[4] = {1e-12f, 1e-12f, 0.0f, 0.0f};
    const float K2flat[4] = {0.0f, 0.0f, 5.0f, 1.0f};
    struct Case {
        const char* name;
        int32_t w, h;
        const float* K1;
        const float* T;
        const float* K2;
        const float* dist;
        bool registered;
    };
    const Case cases[] = {
        {"points on the target camera's plane", 16, 4, K1, plane, nullptr, dist, false},
        {"points beyond the float range", 8, 3, K1tiny, identity, nullptr, strong, false},
        {"registered points beyond the float range", 8, 3, K1tiny, identity, K2flat, strong, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = static_cast<size_t>(c.w) * c.h;
        std::vector<uint16_t> depth(n);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t mix[] = {1000, 1000, 0, 900, 1200, 1000, 65535, 200};
            depth[i] = mix[i % 8];
        }
        if (c.registered) {
            depth[3] = 100;  // the nearest landing pixel: its point is not finite
        }
        const auto* d8 = reinterpret_cast<const uint8_t*>(depth.data());
        const QXBI_SIZE size{c.w, c.h};
        const uint32_t regStep = c.registered ? static_cast<uint32_t>(c.w) : 0u;
        std::vector<float> raw(3 * n, -7.0f);
        std::vector<int16_t> rawMap(n, -7);
        ASSERT_EQ(qx::stereo::commonTransF32(d8, c.w, size, raw.data(), c.registered ? rawMap.data() : nullptr, regStep,
                                             c.K1, c.T, c.K2, c.dist, SimdLevel::kPlain),
                  QXB_STS_OK);
        size_t rawBad = 0;
        size_t rawGood = 0;
        for (size_t i = 0; i < n; ++i) {
            if (finite3(&raw[3 * i])) {
                rawGood += raw[3 * i + 2] != 0.0f;
            } else {
                ++rawBad;
            }
        }
        ASSERT_GT(rawBad, 0u);  // the case reaches points that are not finite
        if (!c.registered) {
            ASSERT_GT(rawGood, 0u);  // and finite ones beside them
        }
        std::vector<float> first;
        for (SimdLevel level :
             qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            qx::common::setSimdLevelCap(level);
            std::vector<float> pts(3 * n, -7.0f);
            std::vector<int16_t> map(n, -7);
            const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_Comn_Trans_f32(
                d8, c.w, size, pts.data(), c.registered ? map.data() : nullptr, regStep, c.K1, c.T, c.K2, c.dist);
            qx::common::setSimdLevelCap(SimdLevel::kAvx512);
            ASSERT_EQ(sts, QXB_STS_OK);
            size_t wrong = 0;
            for (size_t i = 0; i < n; ++i) {
                const float* want = &raw[3 * i];
                const float* got = &pts[3 * i];
                const bool ok = finite3(want) ? std::memcmp(got, want, 3 * sizeof(float)) == 0
                                              : got[0] == 0.0f && got[1] == 0.0f && got[2] == 0.0f;
                if (!ok && wrong++ == 0) {
                    ADD_FAILURE() << "pixel " << i << ": " << got[0] << ", " << got[1] << ", " << got[2];
                }
            }
            EXPECT_EQ(wrong, 0u);
            if (c.registered) {
                EXPECT_EQ(map, rawMap);
                EXPECT_EQ(map[1 * c.w + 5], 100);
            }
            if (first.empty()) {
                first = pts;
            } else {
                EXPECT_EQ(std::memcmp(pts.data(), first.data(), pts.size() * sizeof(float)), 0);
            }
        }
    }
}

// One float rectification of a 4 x 3 image: target pixel 5 reads the case's
// four sources (image pixels 0, 1, 4, 5) with the case's weights, every other
// one reads four sources of 1 with weights 64, 0, 0, 0 (value 1).
struct RectF32Run {
    QXB_ALG_STATUS sts;
    std::vector<float> dst;
    std::vector<uint16_t> table;
};

constexpr int32_t kRw = 4, kRh = 3, kRt = 8;

RectF32Run rectifyF32(const float v[4], const uint8_t wt[4]) {
    std::vector<float> src(kRw * kRh, 1.0f);
    src[0] = v[0];
    src[1] = v[1];
    src[kRw] = v[2];
    src[kRw + 1] = v[3];
    std::vector<uint32_t> off(kRw * kRh, 2);
    std::vector<uint8_t> w(4 * kRw * kRh, 0);
    for (int32_t i = 0; i < kRw * kRh; ++i) w[4 * i] = 64;
    off[5] = 0;
    std::memcpy(&w[4 * 5], wt, 4);
    RectF32Run r{QXB_STS_OK, std::vector<float>(kRw * kRh, -3.0f), std::vector<uint16_t>(kRt * kRh, 0xABCD)};
    r.sts = QXB3D_BINOSTEREO_RCT_RectifyImage_F32(src.data(), off.data(), w.data(), kRw, kRh, kRt, r.table.data(),
                                                  r.dst.data());
    return r;
}

// The float rectification with finite sources near the top of the float
// range: the weighted sum, up to 64 times a source, overflowed to an infinity
// (or to NaN where sources of both signs met) with status 0 though the mean
// fits. The value is now the weighted mean rounded once from double, and the
// single-precision value everywhere it was finite before; a source that is
// not finite leaves the pixel at 0 (and spoils no other pixel through a zero
// weight). The table follows the values.
TEST(StereoHostile2, RectifyF32SourcesAtTheRangeEnds) {
    const float inf = std::numeric_limits<float>::infinity();
    const float big = 3e38f;
    struct Case {
        float v[4];
        uint8_t wt[4];
        bool hasValue;
    };
    const Case cases[] = {
        {{big, big, big, big}, {16, 16, 16, 16}, true},    {{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, {64, 0, 0, 0}, true},
        {{big, big, -big, -big}, {32, 16, 8, 8}, true},    {{-FLT_MAX, 2e38f, -1e38f, 1.0f}, {7, 21, 9, 27}, true},
        {{1.5f, 2.25f, 3.0f, 4.5f}, {8, 24, 4, 28}, true}, {{1e-30f, 1e30f, 2e-30f, 3e30f}, {1, 7, 7, 49}, true},
        {{inf, 1.0f, 1.0f, 1.0f}, {64, 0, 0, 0}, false},   {{inf, 1.0f, 1.0f, 1.0f}, {0, 64, 0, 0}, false},
        {{inf, -inf, 1.0f, 1.0f}, {32, 32, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2] << " " << c.v[3] << " weights "
                                        << int(c.wt[0]) << " " << int(c.wt[1]) << " " << int(c.wt[2]) << " "
                                        << int(c.wt[3]));
        const RectF32Run r = rectifyF32(c.v, c.wt);
        ASSERT_EQ(r.sts, QXB_STS_OK);
        const float single = (static_cast<float>(c.wt[0]) * c.v[0] + static_cast<float>(c.wt[1]) * c.v[1] +
                              static_cast<float>(c.wt[2]) * c.v[2] + static_cast<float>(c.wt[3]) * c.v[3]) *
                             0.015625f;
        double mean = 0.0;
        for (int k = 0; k < 4; ++k) mean += static_cast<double>(c.wt[k]) * c.v[k];
        const float want = !c.hasValue ? 0.0f : std::isfinite(single) ? single : static_cast<float>(mean / 64.0);
        ASSERT_TRUE(std::isfinite(want));
        EXPECT_EQ(r.dst[5], want);
        for (int32_t i = 0; i < kRw * kRh; ++i) {
            if (i != 5) {
                EXPECT_EQ(r.dst[i], 1.0f) << i;
            }
        }
        // Every row's entry 1 holds its last column; row 1's entry ceil(want)
        // column 1 when that is in the table and larger.
        std::vector<uint16_t> table(kRt * kRh, 0);
        for (int32_t y = 0; y < kRh; ++y) table[y * kRt + 1] = kRw - 1;
        const float k = std::ceil(want);
        if (c.hasValue && k >= 0.0f && k < kRt && table[kRt + static_cast<int32_t>(k)] < 1) {
            table[kRt + static_cast<int32_t>(k)] = 1;
        }
        EXPECT_EQ(r.table, table);
    }
}

// The float rectification's table holds 16-bit columns: an image wider than
// 65536 columns with a table is refused with nothing written (its last column
// was stored as column 0); without a table it is rectified.
TEST(StereoHostile2, RectifyF32TableColumnsBeyond16Bits) {
    for (const int32_t w : {65536, 65537}) {
        SCOPED_TRACE(w);
        const int32_t h = 2;
        const size_t n = static_cast<size_t>(w) * h;
        const std::vector<float> src(n, 2.0f);
        const std::vector<uint32_t> off(n, 0);
        std::vector<uint8_t> wt(4 * n, 0);
        for (size_t i = 0; i < n; ++i) wt[4 * i] = 64;
        for (const int32_t tableWidth : {4, 0}) {
            std::vector<uint16_t> table(4 * h, 0xABCD);
            std::vector<float> dst(n, -3.0f);
            const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_RCT_RectifyImage_F32(src.data(), off.data(), wt.data(), w, h,
                                                                             tableWidth, table.data(), dst.data());
            if (tableWidth > 0 && w > 65536) {
                EXPECT_EQ(sts, QXB_STS_ERR_BAD_ARG);
                EXPECT_EQ(table, std::vector<uint16_t>(4 * h, 0xABCD));
                EXPECT_EQ(dst, std::vector<float>(n, -3.0f));
                continue;
            }
            ASSERT_EQ(sts, QXB_STS_OK);
            EXPECT_EQ(dst, std::vector<float>(n, 2.0f));
            if (tableWidth > 0) {
                for (int32_t y = 0; y < h; ++y) {
                    EXPECT_EQ(table[4 * y + 2], w - 1) << y;
                }
            }
        }
    }
}

// The 8-bit rectification with a caller's map whose offsets put a neighbour
// past the image (the last row, the last pixel, offsets near 2^32), on an
// image that ends at an unreadable page: those pixels are 0, as in the float
// form, and read nothing (they read past the image); the pixels of sound
// offsets keep their values.
TEST(StereoHostile2, RectifyOffsetsPastTheImage) {
    const int32_t sizes[][2] = {{1, 1}, {2, 2}, {5, 3}, {17, 4}};
    for (const auto& sz : sizes) {
        const int32_t w = sz[0], h = sz[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const uint32_t n = static_cast<uint32_t>(w * h);
        GuardedBytes src(n);
        for (uint32_t i = 0; i < n; ++i) src.data()[i] = static_cast<uint8_t>(40 + 7 * i);
        const uint32_t bad[] = {
            n - static_cast<uint32_t>(w) - 1,      n - static_cast<uint32_t>(w), n - 1, n, 0x7FFFFFFFu,
            0xFFFFFFFFu - static_cast<uint32_t>(w)};
        std::vector<uint32_t> off(n);
        std::vector<uint8_t> wt(4 * n);
        std::vector<int32_t> want(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t q[4] = {10, 20, 14, 20};
            std::memcpy(&wt[4 * i], q, 4);
            // Every second pixel a sound offset (where the image has one), the
            // others the offsets past the image in turn.
            const bool sound = i % 2 == 0 && w >= 2 && h >= 2;
            off[i] = sound ? 0u : bad[(i / 2) % 6];
            const uint8_t* s = src.data();
            want[i] = off[i] + static_cast<uint64_t>(w) + 1 < n
                          ? (s[off[i]] * 10 + s[off[i] + 1] * 20 + s[off[i] + w] * 14 + s[off[i] + w + 1] * 20) >> 6
                          : 0;
        }
        std::vector<uint8_t> dst(n, 0x5A);
        ASSERT_EQ(QXB3D_BINOSTEREO_RCT_RectifyImage(src.data(), off.data(), wt.data(), w, h, dst.data()), QXB_STS_OK);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(dst[i], want[i]) << i << " offset " << off[i];
        }
    }
}

// A rectified pair of w x h cameras with a focal length of 500 and mild
// radial distortion, 50 units apart.
_QXB3D_BINOSTEREO_RECT_PARAM rectPair(int32_t w, int32_t h) {
    _QXB3D_BINOSTEREO_RECT_PARAM r{};
    const float cx = 0.5f * static_cast<float>(w), cy = 0.5f * static_cast<float>(h);
    for (_QXB3D_BINOSTEREO_CAMERA_PARAM* c : {&r.stCam1, &r.stCam2}) {
        c->K[0] = 500.0f;
        c->K[2] = cx;
        c->K[4] = 500.0f;
        c->K[5] = cy;
        c->K[8] = 1.0f;
        c->dist[0] = -0.05f;
    }
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float P[12] = {500, 0, cx, 0, 0, 500, cy, 0, 0, 0, 1, 0};
    std::memcpy(r.R1, R, sizeof R);
    std::memcpy(r.R2, R, sizeof R);
    std::memcpy(r.P1, P, sizeof P);
    std::memcpy(r.P2, P, sizeof P);
    r.Q[0] = 1.0f;
    r.Q[3] = -cx;
    r.Q[5] = 1.0f;
    r.Q[7] = -cy;
    r.Q[11] = 500.0f;
    r.Q[14] = 0.02f;
    return r;
}

// The matchers, post-filters, depth pipeline, fusion and map generator carve
// 16-bit, 32-bit, float, double and pointer blocks out of the caller's
// scratch (and the pipeline and the fusion their context records out of the
// persistent block): a block not 8-byte aligned gave loads and stores at
// misaligned addresses with status 0 (undefined; UBSan stops at the first).
// Each now refuses it with QXB_STS_ERR_MEM_ADDR_ALIGN after its other checks
// and writes nothing; an 8-byte aligned block (not 16) of the exact size gives
// the result of an aligned one.
TEST(StereoHostile2, MisalignedScratchRefused) {
    constexpr int32_t w = 96, h = 40;
    const QXBI_SIZE size{w, h};
    const size_t n = static_cast<size_t>(w) * h;
    std::mt19937 rng(21);
    std::vector<uint8_t> left(n), right(n);
    for (size_t i = 0; i < n; ++i) left[i] = static_cast<uint8_t>(rng());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) right[y * w + x] = left[y * w + std::min(x + 5, w - 1)];
    }
    std::vector<int16_t> disp(n);
    for (int16_t& v : disp) v = static_cast<int16_t>(rng() % 3 == 0 ? 0 : 16 * (rng() % 40));
    std::vector<uint16_t> depth(n);
    for (uint16_t& v : depth) v = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 800 + rng() % 400);
    const _QXB3D_BINOSTEREO_RECT_PARAM rect = rectPair(w, h);
    // One call: its status and the bytes it wrote (output pre-filled with 0x5A).
    struct Run {
        QXB_ALG_STATUS sts;
        std::vector<uint8_t> out;
    };
    struct Case {
        const char* name;
        std::function<uint64_t()> bytes;  // scratch size (the second block's, if any)
        std::function<uint64_t()> first;  // persistent size, 0: one block only
        std::function<QXB_ALG_STATUS(uint8_t* a, uint8_t* b, std::vector<uint8_t>& out)> call;
        bool offsetFirst;  // misalign the first block (else the second)
    };
    const _QXB3D_BINOSTEREO_STEREO_PAIR pair{size, left.data(), right.data()};
    const _QXB3D_BINOSTEREO_BM_CFG bmCfg{9, 0, 32};
    const auto bmBytes = [&] {
        uint64_t b = 0;
        QXB3D_BINOSTEREO_BM_BufferSize(size, &b);
        return b;
    };
    const auto bmSseBytes = [&] {
        uint64_t b = 0;
        QXB3D_BINOSTEREO_BM_BufferSize_SSE(size, &b);
        return b;
    };
    const auto disp16 = [&](std::vector<uint8_t>& out) { return reinterpret_cast<int16_t*>(out.data()); };
    const auto pipeBytes = [&](bool persistent) {
        uint64_t p = 0, s = 0;
        QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(size, 288, &p, &s);
        return persistent ? p : s;
    };
    const auto fuseBytes = [&](bool persistent) {
        uint64_t p = 0, s = 0;
        QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(size, &p, &s);
        return persistent ? p : s;
    };
    const auto pipeline = [&](uint8_t* p, uint8_t* s, std::vector<uint8_t>& out) {
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT ii{size, &rect, QXB3D_BINOSTEREO_RCT_LAYOUT_HISI};
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&ii, &io, p, s);
        if (sts != QXB_STS_OK) return sts;
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfg{11, 0, 32, 2, 1, 4, 1};
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{size, left.data(), right.data(), 1};
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT o{reinterpret_cast<uint16_t*>(out.data()), nullptr, nullptr};
        return QXB3D_BINOSTEREO_FUSION_DEPTH_Process(p, &in, &cfg, &o, s);
    };
    // The pipeline's rectification of a block Init built (or refused).
    const auto rectifyPair = [&](uint8_t* p, uint8_t* s, std::vector<uint8_t>& out) {
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT ii{size, &rect, QXB3D_BINOSTEREO_RCT_LAYOUT_HISI};
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&ii, &io, p, s);
        return QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(left.data(), right.data(), out.data(), out.data() + n, size, p);
    };
    const auto fusion = [&](uint8_t* p, uint8_t* s, std::vector<uint8_t>& out) {
        void* ctx = nullptr;
        QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_MULTI_FUSE_Init(size, &ctx, p, s);
        if (sts != QXB_STS_OK) return sts;
        const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{1, 1, w - 1, h - 1, 3, 2, 10, 1, 70, 0, 0};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT in{w, h, left.data(), depth.data()};
        const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT o{reinterpret_cast<uint16_t*>(out.data())};
        for (int k = 0; k < 2 && sts == QXB_STS_OK; ++k) sts = QXB3D_BINOSTEREO_MULTI_FUSE_Process(ctx, &in, &o, &cfg);
        return sts;
    };
    const Case cases[] = {
        {"block matching", bmBytes, nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             _QXB3D_BINOSTEREO_DISP_OUT o{disp16(out)};
             return QXB3D_BINOSTEREO_BM_Process(&pair, &bmCfg, &o, s);
         },
         false},
        {"block matching _SSE", bmSseBytes, nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             _QXB3D_BINOSTEREO_DISP_OUT o{disp16(out)};
             return QXB3D_BINOSTEREO_BM_Process_SSE(&pair, &bmCfg, &o, s);
         },
         false},
        {"multi-scale matching",
         [&] {
             uint64_t b = 0;
             QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, &b);
             return b;
         },
         nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             const _QXB3D_BINOSTEREO_MSM_PARAM prm{5, 0, 32, 3, 4};
             return QXB3D_BINOSTEREO_MultSgbm(left.data(), w, right.data(), w, disp16(out), w, size, &prm, s);
         },
         false},
        {"speckle filter",
         [&] {
             uint64_t b = 0;
             QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(size, &b);
             return b;
         },
         nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             const _QXB3D_BINOSTEREO_DISP_MAP m{w, h, disp.data()};
             const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG cfg{0, h, 0, w, 48, 20, 0, 0};
             _QXB3D_BINOSTEREO_DISP_OUT o{disp16(out)};
             return QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &cfg, &o, s);
         },
         false},
        {"histogram fusion",
         [&] {
             uint64_t b = 0;
             QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(64, &b);
             return b;
         },
         nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             const _QXB3D_BINOSTEREO_DISP_PAIR pr{w, h, disp.data(), disp.data()};
             const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, h, 0, w, 5, 64, 16};
             _QXB3D_BINOSTEREO_DISP_OUT o{disp16(out)};
             return QXB3D_BINOSTEREO_FUSE_DISP_Process(&pr, &cfg, &o, s);
         },
         false},
        {"histogram fusion _SSE",
         [&] {
             uint64_t b = 0;
             QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(64, &b);
             return b;
         },
         nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             const _QXB3D_BINOSTEREO_DISP_PAIR pr{w, h, disp.data(), disp.data()};
             const _QXB3D_BINOSTEREO_FUSE_DISP_CFG cfg{0, h, 0, w, 5, 64, 16};
             _QXB3D_BINOSTEREO_DISP_OUT o{disp16(out)};
             return QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&pr, &cfg, &o, s);
         },
         false},
        {"depth pipeline, persistent block", [&] { return pipeBytes(false); }, [&] { return pipeBytes(true); },
         pipeline, true},
        {"depth pipeline, scratch", [&] { return pipeBytes(false); }, [&] { return pipeBytes(true); }, pipeline, false},
        {"pipeline rectification, persistent block", [&] { return pipeBytes(false); }, [&] { return pipeBytes(true); },
         rectifyPair, true},
        {"fusion, persistent block", [&] { return fuseBytes(false); }, [&] { return fuseBytes(true); }, fusion, true},
        {"fusion, scratch", [&] { return fuseBytes(false); }, [&] { return fuseBytes(true); }, fusion, false},
        {"undistort-rectify map",
         [&] {
             uint64_t b = 0;
             _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&b);
             return b;
         },
         nullptr,
         [&](uint8_t*, uint8_t* s, std::vector<uint8_t>& out) {
             // Offsets in the first 4n bytes of the output, weights in the next 4n.
             return QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap(w, h, &rect.stCam1, 0, rect.R1, rect.P1,
                                                              reinterpret_cast<uint32_t*>(out.data()),
                                                              out.data() + 4 * n, s);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](size_t offset) {
            const uint64_t first = c.first ? c.first() : 0;
            qxtest::Scratch a(first > 0 ? first : 8, c.offsetFirst ? offset : 0);
            qxtest::Scratch b(c.bytes(), c.offsetFirst ? 0 : offset);
            Run r{QXB_STS_OK, std::vector<uint8_t>(8 * n, 0x5A)};
            r.sts = c.call(a.data(), b.data(), r.out);
            return r;
        };
        const Run aligned = run(0);
        ASSERT_EQ(aligned.sts, QXB_STS_OK);
        for (const size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            const Run r = run(offset);
            EXPECT_EQ(r.sts, QXB_STS_ERR_MEM_ADDR_ALIGN);
            EXPECT_EQ(r.out, std::vector<uint8_t>(8 * n, 0x5A));
        }
        const Run eight = run(8);
        EXPECT_EQ(eight.sts, QXB_STS_OK);
        EXPECT_EQ(eight.out, aligned.out);
    }
}

// The robust plane fit keeps its inlier points (doubles) in the work and
// refits them there: a work not 8-byte aligned gave loads and stores at
// misaligned addresses (UBSan stopped in the refit's scatter). It is now
// refused with QXB_STS_ERR_MEM_ADDR_ALIGN after the null and count checks,
// the plane untouched; an 8-byte aligned work fits the exact plane.
TEST(StereoHostile2, PlaneFitMisalignedWorkRefused) {
    // 60 points on 0.5 x - z + 2 = 0 (z = 0.5 x + 2).
    std::vector<double> xyz;
    for (int i = 0; i < 60; ++i) {
        const double x = i % 10, y = i / 10;
        xyz.insert(xyz.end(), {x, y, 0.5 * x + 2.0});
    }
    const QXB3D_MATH_PF_POINTS pts{0, 60, xyz.data()};
    uint64_t bytes = 0;
    _QXB3D_MATH_PF_RansacBufferSize_64f(60, &bytes);
    for (const size_t offset : {size_t{1}, size_t{2}, size_t{4}, size_t{8}}) {
        SCOPED_TRACE(offset);
        qxtest::Scratch work(bytes, offset);
        double plane[4] = {0.0, 0.0, 1.0, 0.0};
        const int32_t r = QXB3D_MATH_PF_RansacEstimate_64f(&pts, 200, plane, work.data(), 0.99, 1e-6);
        if (offset % 8 != 0) {
            EXPECT_EQ(r, static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN));
            EXPECT_EQ(plane[0], 0.0);
            EXPECT_EQ(plane[1], 0.0);
            EXPECT_EQ(plane[2], 1.0);
            EXPECT_EQ(plane[3], 0.0);
            continue;
        }
        ASSERT_EQ(r, 1);
        // The fit is scaled so that its constant is +-1: compare directions.
        const double want[4] = {-0.25, 0.0, 0.5, -1.0};
        const double s = plane[3] / want[3];
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(plane[k], s * want[k], 1e-9) << k;
        }
    }
}

}  // namespace
