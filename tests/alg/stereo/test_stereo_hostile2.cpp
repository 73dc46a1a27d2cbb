// Hostile callers of the stereo engine, second part: float points through the
// second camera's lens distortion where the distorted coordinate leaves the
// float range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "binostereo_trans.h"
#include "qx_simd.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"

namespace {

using qx::common::SimdLevel;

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

}  // namespace
