// Hostile callers of the stereo engine, second part: float points through the
// second camera's lens distortion where the distorted coordinate leaves the
// float range, and the float rectification at the ends of the float range.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "binostereo_trans.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_rct.h"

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

}  // namespace
