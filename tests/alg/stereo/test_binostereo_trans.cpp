// Process type 15 (depth to points, depth registration) against a
// double-precision oracle and exact analytic cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "binostereo_trans.h"
#include "qx_test_simd.h"
#include "qxb3d_binostereo.h"
#include "stereo_test_util.h"

using qxtest::deviceAbility;
using qxtest::Engine;

namespace {

// The fixture's depth map is 640 by 480; the failure cases change the width, height or step by one
// from these values and expect a size or step error.
constexpr int kW = 640;
constexpr int kH = 480;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Parameters under which the whole chain is exact in single precision:
// power-of-two focal lengths, integer principal points and depths from 2 up
// to 2^24 / 320 (so that (x - cx) d stays an exact float).
const float kExactK[4] = {512.0f, 512.0f, 320.0f, 240.0f};
// A 3x4 row-major [R | t]: project reads rows T[0..3], T[4..7] and T[8..11], so this is the
// identity rotation with zero translation.
const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// One pixel traced through the whole chain in double precision; fields past Z stay zero when
// project returns early, because the object is value-initialised.
struct Oracle {
    double X, Y, Z;     // depth camera
    double Xc, Yc, Zc;  // second camera
    // Equal to the undistorted normalised coordinates when no distortion is given.
    double xd, yd;      // normalised, distorted
    double u, v;        // untruncated target coordinates
};

// Back-projects (x, y) with depth d through K1 = {fx, fy, cx, cy}, applies T, divides by Zc and
// then applies optional radial and tangential distortion and K2; for example, with kExactK, x =
// 576 and d = 1024 give X = 256 * 1024 / 512 = 512.
Oracle project(int x, int y, double d, const float* K1, const float* T, const float* K2, const float* dist) {
    Oracle o{};
    // The intrinsics are widened before the subtraction so the whole oracle runs in double.
    o.X = (x - static_cast<double>(K1[2])) * d / K1[0];
    o.Y = (y - static_cast<double>(K1[3])) * d / K1[1];
    o.Z = d;
    if (T == nullptr) {
        return o;
    }
    o.Xc = T[0] * o.X + T[1] * o.Y + T[2] * o.Z + T[3];
    o.Yc = T[4] * o.X + T[5] * o.Y + T[6] * o.Z + T[7];
    o.Zc = T[8] * o.X + T[9] * o.Y + T[10] * o.Z + T[11];
    // Zc is not screened here; the registration oracle below drops points with Zc <= 0 before
    // using u and v.
    const double xn = o.Xc / o.Zc;
    const double yn = o.Yc / o.Zc;
    o.xd = xn;
    o.yd = yn;
    if (dist != nullptr) {
        const double r2 = xn * xn + yn * yn;
        // The radial factor is 1 + k1 r^2 + k2 r^4; dist[2] and dist[3] are the two tangential
        // terms, each entering x and y with swapped roles.
        const double a = 1 + dist[0] * r2 + dist[1] * r2 * r2;
        o.xd = xn * a + 2 * dist[2] * xn * yn + dist[3] * (r2 + 2 * xn * xn);
        o.yd = yn * a + 2 * dist[3] * xn * yn + dist[2] * (r2 + 2 * yn * yn);
    }
    if (K2 != nullptr) {
        // u and v are left untruncated; the z-buffer oracle truncates them when picking a pixel.
        o.u = o.xd * K2[0] + K2[2];
        o.v = o.yd * K2[1] + K2[3];
    }
    return o;
}

// The device engine plus type-15 records over caller buffers with canaries.
class BinoStereoTrans : public ::testing::Test {
protected:
    // The engine comes from the device abilities, the depth map starts all zero, and the input is
    // built around this buffer, its size and K1; the failure cases edit K1 in place and expect
    // that to reach the call.
    void SetUp() override {
        ASSERT_EQ(engine.make(deviceAbility()), QXB_STS_OK);
        depth.assign(static_cast<size_t>(kW) * kH, 0);
        qxtest::depthTransInput(in, out, depth.data(), kW, kH, K1);
        resetOutputs();
    }
    void resetOutputs() {
        // The canaries -7 and 0xCDCD let each test tell untouched samples from written ones; zero
        // would not do, because the kernels write zeros for empty pixels.
        pts32.assign(static_cast<size_t>(kW) * kH * 3, -7.0f);
        pts16.assign(static_cast<size_t>(kW) * kH * 3, -7);
        reg.assign(static_cast<size_t>(kW) * kH, 0xCDCD);
    }
    // The pointers aim at the fixture's own buffers, so each later Run writes into the
    // canary-filled vectors that resetOutputs prepared.
    void usePoints32() { out.pPoints32 = pts32.data(); }
    void usePoints16() { out.pPoints16 = pts16.data(); }
    // The step counts samples, as the 320-step test shows by reading the map at y * 320 + x.
    void useRegistered(int32_t step = kW) {
        out.stRegistered.plane[0] = reg.data();
        out.stRegistered.step[0] = step;
    }
    // Type 15 is the depth transform; the byte sizes of in and out go with the call, and sizes one
    // off are refused, as shown at the end of FailedCallsWriteNothing.
    QXB_ALG_STATUS Run() { return QXB3D_BINOSTEREO_Process(engine.handle, 15, &in, sizeof in, &out, sizeof out); }
    // Each sample is zero with probability zeroShare and otherwise uniform in [lo, hi]; a fixed
    // seed repeats the same map, which FailedCallsWriteNothing relies on after SetUp has zeroed
    // it.
    void fillRandom(uint32_t seed, int lo, int hi, double zeroShare) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dd(lo, hi);
        std::uniform_real_distribution<double> z(0, 1);
        for (auto& s : depth) {
            s = z(rng) < zeroShare ? 0 : static_cast<uint16_t>(dd(rng));
        }
    }
    uint16_t d(int x, int y) const { return depth[static_cast<size_t>(y) * kW + x]; }

    Engine engine;
    std::vector<uint16_t> depth;
    std::vector<float> pts32;
    std::vector<int16_t> pts16;
    std::vector<uint16_t> reg;
    // Intrinsics that are neither powers of two nor integers, so oracle comparisons need a
    // tolerance; tests that need exact results copy kExactK over them.
    float K1[4] = {525.5f, 530.25f, 319.75f, 241.5f};
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT in;
    _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT out;
};

// The tolerance is relative 1e-5 with an absolute floor at magnitude 1; for example, a reference
// of 2000 allows 0.02 and one of 0.3 allows 1e-5.
double tol(double ref) { return 1e-5 * std::max(1.0, std::fabs(ref)); }

}  // namespace

TEST_F(BinoStereoTrans, PointsWithoutTransformAgreeWithOracle) {
    // About a tenth of the depths are zero, and those give X = Y = Z = 0 through the same formula.
    fillRandom(1, 1, 65535, 0.1);  // depths above 32767 are ordinary depths
    // Index 5 is pixel (5, 0), which is forced above the int16 range.
    depth[5] = 40000;
    usePoints32();
    useRegistered();  // given but without a transform: left alone
    ASSERT_EQ(Run(), QXB_STS_OK);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Oracle o = project(x, y, d(x, y), K1, nullptr, nullptr, nullptr);
            const float* p = &pts32[(static_cast<size_t>(y) * kW + x) * 3];
            ASSERT_NEAR(p[0], o.X, tol(o.X)) << x << "," << y;
            ASSERT_NEAR(p[1], o.Y, tol(o.Y)) << x << "," << y;
            // Without a transform, z is the depth itself, and every uint16 is exact as a float.
            ASSERT_EQ(p[2], static_cast<float>(d(x, y)));
        }
    }
    EXPECT_EQ(pts32[5 * 3 + 2], 40000.0f);
    for (uint16_t s : reg) {
        ASSERT_EQ(s, 0xCDCD);
    }

    // The 16-bit form truncates and saturates the same float values.
    resetOutputs();
    // With both point buffers set only the float one is written (see
    // OnlyTheFloatBufferIsWrittenWhenBothAreGiven), so the float pointer is cleared to reach the
    // 16-bit form.
    out.pPoints32 = nullptr;
    usePoints16();
    ASSERT_EQ(Run(), QXB_STS_OK);
    std::vector<float> ref(pts32.size());
    // The plain-level kernel gives the float values that the 16-bit form is expected to convert.
    ASSERT_EQ(qx::stereo::commonTransF32(reinterpret_cast<const uint8_t*>(depth.data()), kW, {kW, kH}, ref.data(),
                                         nullptr, 0, K1, nullptr, nullptr, nullptr, qx::common::SimdLevel::kPlain),
              QXB_STS_OK);
    for (size_t i = 0; i < ref.size(); ++i) {
        const float f = ref[i];
        // Values at or beyond the int16 limits saturate and others truncate toward zero; for
        // example, -12.7 gives -12 and 40000 gives 32767.
        const int16_t want = f >= 32767.0f ? 32767 : f <= -32768.0f ? -32768 : static_cast<int16_t>(std::trunc(f));
        ASSERT_EQ(pts16[i], want) << i;
    }
    EXPECT_EQ(pts16[5 * 3 + 2], 32767);  // z of 40000 saturates
}

// With exact intrinsics, K2 equal to K1 and the identity, u = x and v = y exactly, so every pixel
// lands on itself and the map equals the depth, zeros included.
TEST_F(BinoStereoTrans, IdentityWithEqualCamerasMapsEachPixelOntoItself) {
    std::memcpy(K1, kExactK, sizeof K1);
    // The largest depth, 52000, stays below 2^24 / 320 (about 52429), so (x - cx) d remains exact.
    fillRandom(2, 2, 52000, 0.05);
    in.pT = kIdentity;
    in.pK2 = kExactK;
    usePoints32();
    useRegistered();
    ASSERT_EQ(Run(), QXB_STS_OK);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            ASSERT_EQ(reg[i], d(x, y)) << x << "," << y;
            const Oracle o = project(x, y, d(x, y), K1, kIdentity, kExactK, nullptr);
            // The points are given in the second camera's frame, and here they must match the
            // oracle bit for bit.
            ASSERT_EQ(pts32[i * 3 + 0], static_cast<float>(o.Xc));
            ASSERT_EQ(pts32[i * 3 + 1], static_cast<float>(o.Yc));
            ASSERT_EQ(pts32[i * 3 + 2], static_cast<float>(o.Zc));
        }
    }
}

// A pure x-translation gives u = x + fx * tx / d, so every pixel of one depth moves by the same
// amount and truncation gives the integer shift.
TEST_F(BinoStereoTrans, PureXTranslationShiftsByFxTxOverZ) {
    struct Case {
        float fx, tx;
        uint16_t d;
        // For example, 525 * 50 / 1000 = 26.25 gives 26, and 600 * -30 / 700, about -25.71, gives
        // -26, since u = xs - 25.71 truncates to xs - 26 for every xs that lands.
        int shift;  // floor(fx * tx / d), its fractional part well away from 0
    };
    for (const Case c : {Case{512, 64, 1024, 32}, Case{525, 50, 1000, 26}, Case{600, -30, 700, -26}}) {
        SCOPED_TRACE(c.shift);
        resetOutputs();
        // fy = 512 keeps every row exact: v lies on the integer row itself.
        const float K[4] = {c.fx, 512.0f, 320.0f, 240.0f};
        std::memcpy(K1, K, sizeof K);
        const float T[12] = {1, 0, 0, c.tx, 0, 1, 0, 0, 0, 0, 1, 0};
        // A single depth everywhere means no two sources meet on one target, so no z-buffer
        // decision enters.
        std::fill(depth.begin(), depth.end(), c.d);
        in.pT = T;
        in.pK2 = K;
        useRegistered();
        ASSERT_EQ(Run(), QXB_STS_OK);
        for (int y = 0; y < kH; y += 7) {
            for (int xt = 0; xt < kW; ++xt) {
                const int xs = xt - c.shift;  // the source column that lands here
                // Target columns whose source would lie off the depth map must stay empty (zero).
                const uint16_t want = (xs >= 0 && xs < kW) ? c.d : 0;
                ASSERT_EQ(reg[static_cast<size_t>(y) * kW + xt], want) << xt << "," << y;
            }
        }
    }
}

// Two sources land on one target in either scan order, and the smaller depth must win whichever
// comes first.
TEST_F(BinoStereoTrans, ZBufferKeepsTheNearestPoint) {
    std::memcpy(K1, kExactK, sizeof K1);
    // With fx = 512 and tx = +-64 a depth d shifts by 32768 / d columns.
    const float Tpos[12] = {1, 0, 0, 64, 0, 1, 0, 0, 0, 0, 1, 0};
    const float Tneg[12] = {1, 0, 0, -64, 0, 1, 0, 0, 0, 0, 1, 0};
    in.pK2 = kExactK;
    usePoints32();
    useRegistered();

    // Earlier pixel nearer: (100, 10) d 1024 -> 132; (116, 10) d 2048 -> 132.
    depth[10 * kW + 100] = 1024;
    depth[10 * kW + 116] = 2048;
    in.pT = Tpos;
    ASSERT_EQ(Run(), QXB_STS_OK);
    EXPECT_EQ(reg[10 * kW + 132], 1024);
    EXPECT_EQ(pts32[(10 * kW + 132) * 3 + 2], 1024.0f);
    // The points beside the map sit at the landing pixel and carry the winner's values: (100 -
    // 320) * 1024 / 512 + 64 = -376.
    EXPECT_EQ(pts32[(10 * kW + 132) * 3 + 0], (100.0f - 320.0f) * 2.0f + 64.0f);

    // Later pixel nearer: (132, 20) d 2048 -> 116; (148, 20) d 1024 -> 116.
    std::fill(depth.begin(), depth.end(), 0);
    // With tx = -64 the shifts are -16 and -32: 132 - 16 = 148 - 32 = 116, and here the later
    // pixel is the nearer one.
    depth[20 * kW + 132] = 2048;
    depth[20 * kW + 148] = 1024;
    in.pT = Tneg;
    ASSERT_EQ(Run(), QXB_STS_OK);
    EXPECT_EQ(reg[20 * kW + 116], 1024);
    // (148 - 320) * 2 - 64 = -408, so this is the point of source pixel 148.
    EXPECT_EQ(pts32[(20 * kW + 116) * 3 + 0], (148.0f - 320.0f) * 2.0f - 64.0f);
    // Only that pixel holds anything.
    size_t nonzero = 0;
    for (uint16_t s : reg) {
        nonzero += s != 0;
    }
    // Both sources met on one sample, so exactly one nonzero sample shows that the loser left no
    // trace elsewhere.
    EXPECT_EQ(nonzero, 1u);
}

TEST_F(BinoStereoTrans, ShortRegisteredStepClipsTheTarget) {
    std::memcpy(K1, kExactK, sizeof K1);
    fillRandom(3, 2, 9000, 0.0);
    in.pT = kIdentity;
    in.pK2 = kExactK;
    usePoints32();
    // A 320-sample target row: under the identity, columns 320 and beyond fall outside and are
    // dropped.
    useRegistered(320);
    ASSERT_EQ(Run(), QXB_STS_OK);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(reg[static_cast<size_t>(y) * 320 + x], d(x, y)) << x << "," << y;
        }
    }
    // The whole w x h buffer is cleared, also beyond the 320-column target.
    for (size_t i = 320u * kH; i < reg.size(); ++i) {
        ASSERT_EQ(reg[i], 0) << i;
    }
    for (size_t i = 320u * kH * 3; i < pts32.size(); ++i) {
        ASSERT_EQ(pts32[i], 0.0f) << i;
    }

    resetOutputs();
    // A step of zero is accepted: nothing lands, yet the buffer is still cleared.
    useRegistered(0);
    ASSERT_EQ(Run(), QXB_STS_OK);
    for (uint16_t s : reg) {
        ASSERT_EQ(s, 0);
    }
}

TEST_F(BinoStereoTrans, OnlyDepthsInFrontAndInRangeLand) {
    std::memcpy(K1, kExactK, sizeof K1);
    // 40000 is read as an unsigned depth; the identity therefore lands it at its own pixel.
    std::fill(depth.begin(), depth.end(), 40000);  // unsigned: a far depth, not a negative one
    in.pK2 = kExactK;
    useRegistered();

    in.pT = kIdentity;
    ASSERT_EQ(Run(), QXB_STS_OK);
    EXPECT_EQ(reg[123 * kW + 45], 40000);

    // A scaled camera sees the same image at depth s d: 4 lands, 0.8 cannot
    // be held by the map (0 means no depth) and must not land.
    const float near4[12] = {1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1e-4f, 0};
    // Scaling the whole point keeps u and v but scales Zc: 40000 * 1e-4 gives 4.
    in.pT = near4;
    ASSERT_EQ(Run(), QXB_STS_OK);
    EXPECT_EQ(reg[123 * kW + 45], 4);

    // These give Zc = -40000 (behind), 80000 (beyond 65535) and 0.8 (below one); each must leave
    // the whole map zero, which also shows the earlier result is cleared.
    const float behind[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0};
    const float tooFar[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0};
    const float belowOne[12] = {2e-5f, 0, 0, 0, 0, 2e-5f, 0, 0, 0, 0, 2e-5f, 0};
    for (const float* T : {behind, tooFar, belowOne}) {
        in.pT = T;
        ASSERT_EQ(Run(), QXB_STS_OK);
        for (uint16_t s : reg) {
            ASSERT_EQ(s, 0);
        }
    }
}

// A negative u closer to zero than one would truncate to column 0 if cast directly, so the range
// test must come before truncation.
TEST_F(BinoStereoTrans, SmallNegativeColumnDoesNotLandOnColumnZero) {
    std::memcpy(K1, kExactK, sizeof K1);
    const float K2[4] = {512.0f, 512.0f, 319.5f, 240.0f};  // u = x - 0.5 exactly
    depth[0 * kW + 0] = 100;                               // u = -0.5: outside
    depth[0 * kW + 1] = 200;                               // u = +0.5: column 0
    in.pT = kIdentity;
    in.pK2 = K2;
    useRegistered();
    ASSERT_EQ(Run(), QXB_STS_OK);
    EXPECT_EQ(reg[0], 200);
}

// Points only, with no map, across a slight rotation and shift, first plain and then with
// distortion; zero depths must stay zero points.
TEST_F(BinoStereoTrans, TransformedPointsWithAndWithoutDistortion) {
    fillRandom(4, 300, 5000, 0.2);
    const float T[12] = {0.9998f, -0.0175f, 0.0087f,  25.0f,    0.0174f, 0.9998f,
                         0.0052f, -3.0f,    -0.0088f, -0.0050f, 0.9999f, 1.5f};
    const float K2[4] = {600.0f, 601.0f, 330.0f, 250.0f};
    const float dist[4] = {-0.12f, 0.05f, 0.001f, -0.0015f};
    in.pT = T;
    usePoints32();
    for (const float* dp : {static_cast<const float*>(nullptr), dist}) {
        resetOutputs();
        in.pDist = dp;
        // No map is attached, so K2 is not needed here.
        ASSERT_EQ(Run(), QXB_STS_OK);  // no registered map: K2 not needed
        for (int y = 0; y < kH; y += 3) {
            for (int x = 0; x < kW; ++x) {
                const float* p = &pts32[(static_cast<size_t>(y) * kW + x) * 3];
                if (d(x, y) == 0) {
                    ASSERT_EQ(p[0], 0.0f);
                    ASSERT_EQ(p[1], 0.0f);
                    ASSERT_EQ(p[2], 0.0f);
                    continue;
                }
                const Oracle o = project(x, y, d(x, y), K1, T, K2, dp);
                // With distortion the stored X and Y are the distorted normalised coordinates
                // times Zc, which is why the tolerance below scales with Zc.
                const double px = dp ? o.xd * o.Zc : o.Xc;
                const double py = dp ? o.yd * o.Zc : o.Yc;
                ASSERT_NEAR(p[0], px, 1e-4 * std::max(1.0, std::fabs(o.Zc))) << x << "," << y;
                ASSERT_NEAR(p[1], py, 1e-4 * std::max(1.0, std::fabs(o.Zc))) << x << "," << y;
                ASSERT_NEAR(p[2], o.Zc, tol(o.Zc));
            }
        }
    }
}

TEST_F(BinoStereoTrans, RegistrationWithDistortionAgreesWithOracle) {
    // A slanted plane seen from a rotated, shifted and distorted camera.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Depths run from 900 to 900 + 639 + 239 = 1778 across the slanted plane.
            depth[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(900 + x + y / 2);
        }
    }
    const float T[12] = {0.9998f, -0.0175f, 0.0087f,  25.0f,    0.0174f, 0.9998f,
                         0.0052f, -3.0f,    -0.0088f, -0.0050f, 0.9999f, 1.5f};
    const float K2[4] = {600.0f, 601.0f, 330.0f, 250.0f};
    const float dist[4] = {-0.12f, 0.05f, 0.001f, -0.0015f};
    in.pT = T;
    in.pK2 = K2;
    in.pDist = dist;
    useRegistered();
    ASSERT_EQ(Run(), QXB_STS_OK);

    // The oracle's own z-buffer in double precision.
    std::vector<double> ref(reg.size(), 0.0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Oracle o = project(x, y, d(x, y), K1, T, K2, dist);
            // The negated form also rejects NaN coordinates, since every comparison with NaN is
            // false.
            if (!(o.u >= 0 && o.u < kW && o.v >= 0 && o.v < kH && o.Zc > 0)) {
                continue;
            }
            // u and v are non-negative here, so the conversion truncates them to their pixel.
            double& s = ref[static_cast<size_t>(o.v) * kW + static_cast<size_t>(o.u)];
            // Zero marks an empty sample; points with Zc <= 0 never reach here, so a stored zero
            // always means empty.
            if (s == 0 || s > o.Zc) {
                s = o.Zc;
            }
        }
    }
    size_t landed = 0;
    size_t differ = 0;
    for (size_t i = 0; i < reg.size(); ++i) {
        landed += reg[i] != 0;
        // Either both empty or within one unit; a pixel on a column or row
        // boundary may fall on either side of it.
        const bool agree = (reg[i] == 0 && ref[i] == 0) ||
                           (reg[i] != 0 && ref[i] != 0 && std::fabs(reg[i] - std::trunc(ref[i])) <= 1.0);
        differ += !agree;
    }
    EXPECT_GT(landed, reg.size() / 2);
    // Fewer than one landed pixel in 200 may disagree, which allows for boundary pixels rounding
    // differently in float.
    EXPECT_LT(differ, landed / 200) << "landed " << landed;
}

TEST_F(BinoStereoTrans, PlainAndSsePathsAreBitIdentical) {
    // Odd width so that the SSE path runs its scalar tail too.
    const int w = 643;
    const int h = 9;
    std::vector<uint16_t> d(static_cast<size_t>(w) * h);
    std::mt19937 rng(5);
    for (auto& s : d) {
        // About a fifth are zero and the rest span the full uint16 range, extremes included.
        s = static_cast<uint16_t>(rng() % 5 == 0 ? 0 : rng() % 65536);
    }
    const auto* dp = reinterpret_cast<const uint8_t*>(d.data());
    const float T[12] = {0.99f, -0.02f, 0.01f, 40.0f, 0.02f, 0.99f, 0.005f, -5.0f, -0.01f, -0.004f, 1.01f, 2.0f};
    // cy = 5 centres the second camera on the nine-row target.
    const float K2[4] = {610.0f, 605.0f, 300.0f, 5.0f};
    const float dist[4] = {-0.2f, 0.07f, 0.002f, -0.001f};
    const size_t n = static_cast<size_t>(w) * h;
    struct Mode {
        const float* T;
        const float* dist;
        bool reg;
    };
    for (const qx::common::SimdLevel sse : qxtest::simdLevelsRun({qx::common::SimdLevel::kSse42})) {
        // These cover points alone, transformed points with and without distortion, and
        // registration with and without distortion.
        for (const Mode m : {Mode{nullptr, nullptr, false}, Mode{T, nullptr, false}, Mode{T, dist, false},
                             Mode{T, nullptr, true}, Mode{T, dist, true}}) {
            std::vector<float> pa(n * 3), pb(n * 3);
            std::vector<int16_t> ra(n), rb(n), qa(n * 3), qb(n * 3);
            // A 600-sample target row is narrower than the 643-column depth map, so some points
            // fall outside it.
            const uint32_t rs = m.reg ? 600u : 0u;
            ASSERT_EQ(qx::stereo::commonTransF32(dp, w, {w, h}, pa.data(), m.reg ? ra.data() : nullptr, rs, K1, m.T, K2,
                                                 m.dist, qx::common::SimdLevel::kPlain),
                      QXB_STS_OK);
            ASSERT_EQ(qx::stereo::commonTransF32(dp, w, {w, h}, pb.data(), m.reg ? rb.data() : nullptr, rs, K1, m.T, K2,
                                                 m.dist, sse),
                      QXB_STS_OK);
            EXPECT_EQ(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(int16_t)), 0);
            // The 16-bit points are compared too, without a map.
            ASSERT_EQ(qx::stereo::commonTransS16(dp, w, {w, h}, qa.data(), nullptr, 0, K1, m.T, K2, m.dist,
                                                 qx::common::SimdLevel::kPlain),
                      QXB_STS_OK);
            ASSERT_EQ(qx::stereo::commonTransS16(dp, w, {w, h}, qb.data(), nullptr, 0, K1, m.T, K2, m.dist, sse),
                      QXB_STS_OK);
            EXPECT_EQ(std::memcmp(qa.data(), qb.data(), qa.size() * sizeof(int16_t)), 0);
        }
    }
}

// Both point buffers are given; the 16-bit one keeps its canary, while the float one is written.
TEST_F(BinoStereoTrans, OnlyTheFloatBufferIsWrittenWhenBothAreGiven) {
    fillRandom(6, 1, 3000, 0.1);
    usePoints32();
    usePoints16();
    ASSERT_EQ(Run(), QXB_STS_OK);
    for (int16_t v : pts16) {
        ASSERT_EQ(v, -7);
    }
    EXPECT_NE(pts32[0], -7.0f);
}

namespace {

// A name, an edit applied to an otherwise valid call, and the status it must produce; the edit
// also gets K1 so that the intrinsics can be spoiled in place.
struct FailCase {
    const char* name;
    void (*edit)(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT&, _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT&, float* K);
    QXB_ALG_STATUS expect;
};

using In = _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT;
using Out = _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT;

// Parameters the kernels read with a value that is not finite: each gave
// NaN or infinite points (or none at all) with status 0.
const float kNaNTransform[12] = {1, 0, 0, 0, 0, 1, kNaN, 0, 0, 0, 1, 0};
const float kInfTranslation[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, std::numeric_limits<float>::infinity()};
const float kNaNIntrinsics[4] = {500, 500, kNaN, 240};
const float kNaNDist[4] = {0.01f, kNaN, 0, 0};

// Each entry breaks one thing from the valid setup; the checked order is evidently null pointers,
// then image data, then format, size, step and parameter values.
const FailCase kFailCases[] = {
    {"null K1", [](In& i, Out&, float*) { i.pK1 = nullptr; }, QXB_STS_ERR_NULL_PTR},
    {"no output",
     [](In&, Out& o, float*) {
         o.pPoints32 = nullptr;
         o.pPoints16 = nullptr;
         o.stRegistered.plane[0] = nullptr;
     },
     QXB_STS_ERR_NULL_PTR},
    {"null depth plane", [](In& i, Out&, float*) { i.stDepth.plane[0] = nullptr; }, QXB_STS_ERR_IMG_DATA},
    {"format 1", [](In& i, Out&, float*) { i.stDepth.format = 1; }, QXB_STS_ERR_IMG_FORMAT},
    {"format 99", [](In& i, Out&, float*) { i.stDepth.format = 99; }, QXB_STS_ERR_IMG_FORMAT},
    {"width 639",
     [](In& i, Out&, float*) {
         // The step shrinks with the width, so only the size check can fail.
         i.stDepth.width = 639;
         i.stDepth.step[0] = 639;
     },
     QXB_STS_ERR_IMG_SIZE},
    {"height 479", [](In& i, Out&, float*) { i.stDepth.height = 479; }, QXB_STS_ERR_IMG_SIZE},
    {"width 0", [](In& i, Out&, float*) { i.stDepth.width = 0; }, QXB_STS_ERR_IMG_SIZE},
    {"step 641", [](In& i, Out&, float*) { i.stDepth.step[0] = 641; }, QXB_STS_ERR_IMG_STEP},
    {"step 639", [](In& i, Out&, float*) { i.stDepth.step[0] = 639; }, QXB_STS_ERR_IMG_STEP},
    {"registered step 641", [](In&, Out& o, float*) { o.stRegistered.step[0] = 641; }, QXB_STS_ERR_IMG_STEP},
    {"registered step -1", [](In&, Out& o, float*) { o.stRegistered.step[0] = -1; }, QXB_STS_ERR_IMG_STEP},
    {"registered without transform",
     [](In& i, Out& o, float*) {
         // Only the registered map is left as an output, and without T it cannot be made.
         i.pT = nullptr;
         o.pPoints32 = nullptr;
         o.pPoints16 = nullptr;
     },
     QXB_STS_ERR_NULL_PTR},
    {"registered without K2", [](In& i, Out&, float*) { i.pK2 = nullptr; }, QXB_STS_ERR_NULL_PTR},
    {"fx 0", [](In&, Out&, float* K) { K[0] = 0.0f; }, QXB_STS_ERR_BAD_ARG},
    {"fy -1", [](In&, Out&, float* K) { K[1] = -1.0f; }, QXB_STS_ERR_BAD_ARG},
    {"fx NaN", [](In&, Out&, float* K) { K[0] = kNaN; }, QXB_STS_ERR_BAD_ARG},
    {"fy infinite", [](In&, Out&, float* K) { K[1] = std::numeric_limits<float>::infinity(); }, QXB_STS_ERR_BAD_ARG},
    {"cx NaN", [](In&, Out&, float* K) { K[2] = kNaN; }, QXB_STS_ERR_BAD_ARG},
    {"cy infinite", [](In&, Out&, float* K) { K[3] = -std::numeric_limits<float>::infinity(); }, QXB_STS_ERR_BAD_ARG},
    {"transform NaN", [](In& i, Out&, float*) { i.pT = kNaNTransform; }, QXB_STS_ERR_BAD_ARG},
    {"translation infinite", [](In& i, Out&, float*) { i.pT = kInfTranslation; }, QXB_STS_ERR_BAD_ARG},
    {"K2 NaN", [](In& i, Out&, float*) { i.pK2 = kNaNIntrinsics; }, QXB_STS_ERR_BAD_ARG},
    {"dist NaN", [](In& i, Out&, float*) { i.pDist = kNaNDist; }, QXB_STS_ERR_BAD_ARG},
};

}  // namespace

// Every failing call must leave all three output buffers holding their canaries, so nothing may be
// written before validation finishes.
TEST_F(BinoStereoTrans, FailedCallsWriteNothing) {
    fillRandom(7, 1, 3000, 0.0);
    const float K2[4] = {500, 500, 320, 240};
    // Each case edits the camera matrix on its own: it is restored first (an
    // edit left in place would make every later case fail on it).
    float k1Start[4];
    std::memcpy(k1Start, K1, sizeof K1);
    for (const FailCase& c : kFailCases) {
        std::memcpy(K1, k1Start, sizeof K1);
        // SetUp rebuilds in and out from scratch and zeroes the depth map, which is then refilled
        // with the same seed.
        SetUp();
        fillRandom(7, 1, 3000, 0.0);
        in.pT = kIdentity;
        in.pK2 = K2;
        usePoints32();
        usePoints16();
        useRegistered();
        c.edit(in, out, K1);
        EXPECT_EQ(Run(), c.expect) << c.name;
        bool intact = true;
        for (float v : pts32) intact = intact && v == -7.0f;
        for (int16_t v : pts16) intact = intact && v == -7;
        for (uint16_t v : reg) intact = intact && v == 0xCDCD;
        EXPECT_TRUE(intact) << c.name;
    }
    // A size one off from 128 for the input or 80 for the output is refused with an I/O size
    // error, and a null input or output pointer gives a null-pointer error.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(engine.handle, 15, nullptr, 128, &out, 80), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(engine.handle, 15, &in, 127, &out, 80), QXB_STS_ERR_IO_SIZE);
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(engine.handle, 15, &in, 128, &out, 81), QXB_STS_ERR_IO_SIZE);
    EXPECT_EQ(QXB3D_BINOSTEREO_CommonTransProcess(&in, 128, nullptr, 80), QXB_STS_ERR_NULL_PTR);
}

// Values of a mode that does not read them are not checked: the points alone
// take neither K2 nor dist, and a transform without a registered map takes no
// K2.
TEST(BinoStereoTransKernel, ValuesAModeDoesNotReadAreNotChecked) {
    // The first call asks only for points while passing NaN K2 and distortion; the second passes a
    // transform with no map and a NaN K2; both succeed, and the output stays finite.
    std::vector<uint16_t> d(64 * 4, 100);
    std::vector<float> p(64 * 4 * 3, -1.0f);
    const float K[4] = {500, 500, 32, 2};
    const auto* dp = reinterpret_cast<const uint8_t*>(d.data());
    EXPECT_EQ(
        QXB3D_BINOSTEREO_Comn_Trans_f32(dp, 64, {64, 4}, p.data(), nullptr, 0, K, nullptr, kNaNIntrinsics, kNaNDist),
        QXB_STS_OK);
    EXPECT_EQ(
        QXB3D_BINOSTEREO_Comn_Trans_f32(dp, 64, {64, 4}, p.data(), nullptr, 0, K, kIdentity, kNaNIntrinsics, nullptr),
        QXB_STS_OK);
    for (float v : p) ASSERT_TRUE(std::isfinite(v));
}

TEST(BinoStereoTransKernel, DirectCallsRefuseBuffersTheyWouldLeave) {
    std::vector<uint16_t> d(64 * 4, 100);
    std::vector<float> p(64 * 4 * 3, -1.0f);
    std::vector<int16_t> r(64 * 4, 5);
    const float K[4] = {500, 500, 32, 2};
    const float T[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const auto* dp = reinterpret_cast<const uint8_t*>(d.data());
    // A step of 63 is shorter than the 64-sample row, so the call is refused.
    EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, 63, {64, 4}, p.data(), nullptr, 0, K, nullptr, nullptr, nullptr),
              QXB_STS_ERR_BAD_ARG);
    // A target step of 65 exceeds the width and is refused in the same way.
    EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, 64, {64, 4}, nullptr, r.data(), 65, K, T, K, nullptr),
              QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(nullptr, 64, {64, 4}, p.data(), nullptr, 0, K, nullptr, nullptr, nullptr),
              QXB_STS_ERR_NULL_PTR);
    // The refused calls wrote nothing, so both canaries survive.
    EXPECT_EQ(p[0], -1.0f);
    EXPECT_EQ(r[0], 5);
    // A depth map wider than its point rows is read with its own step; the
    // points stay packed at the width.
    EXPECT_EQ(QXB3D_BINOSTEREO_Comn_Trans_f32(dp, 128, {64, 2}, p.data(), nullptr, 0, K, nullptr, nullptr, nullptr),
              QXB_STS_OK);
    // Two rows are packed at 64 points each, so the first sample after 64 * 2 points keeps its
    // canary.
    EXPECT_EQ(p[64 * 2 * 3], -1.0f);
}
