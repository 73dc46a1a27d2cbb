// Hostile callers of the stereo calibration, third round: the own
// rectification on baselines shorter than one unit; the first-version stereo
// calibration on boards of large units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qxbi_stereo_rectify.h"
#include "stereo_rig_fixture.h"

namespace {

QXBI_CAMERA_PARA Camera(float fx, float fy, float cx, float cy) {
    QXBI_CAMERA_PARA c;
    std::memset(&c, 0, sizeof c);
    const float K[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    std::memcpy(c.K, K, sizeof K);
    return c;
}
_QXB3D_BINOSTEREO_CAMERA_PARAM PointCamera(const QXBI_CAMERA_PARA& c) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.K, c.K, sizeof p.K);
    return p;
}
void Rot(const double ax[3], double a, double R[9]) {
    const double c = std::cos(a), s = std::sin(a), C = 1 - c;
    const double x = ax[0], y = ax[1], z = ax[2];
    const double M[9] = {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
                         y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
    std::memcpy(R, M, sizeof M);
}

// The own rectification leaves out the turn of the baseline onto the x axis
// when the cross product w = u x e is below 1e-4. That bound is in the
// baseline's unit: for a rig measured in metres (baseline 0.06) it dropped
// vertical offsets up to 0.1 mm and rolls up to 1.7 mrad, and corners seen by
// both cameras landed 0.13 to 0.79 px apart in rows. Rows must agree in any
// unit; rigs in millimetres keep their bits.
TEST(RectifyOwnHostile, ShortBaselinesAlignRows) {
    struct Case {
        const char* name;
        double axis[3];
        double angle;
        double T[3];  // in millimetres
    };
    const Case cases[] = {
        {"small vertical offset", {0, 1, 0}, 0.0, {-60, 0.5, 0}},
        {"small roll", {0, 0, 1}, 0.001, {-60, 0.05, 0}},
        {"vertical rig", {1, 0, 0}, 0.05, {0.5, -60, 1}},
        {"converging", {0, 1, 0}, -0.3, {-60, 0, 5}},
    };
    const QXBI_CAMERA_PARA L = Camera(800, 800, 320, 240), Rc = Camera(810, 812, 318, 244);
    const _QXB3D_BINOSTEREO_CAMERA_PARAM pl = PointCamera(L), pr = PointCamera(Rc);
    for (double unit : {1.0, 1e-3, 1e-4}) {
        for (const Case& cs : cases) {
            SCOPED_TRACE(testing::Message() << cs.name << ", unit " << unit);
            double R[9];
            Rot(cs.axis, cs.angle, R);
            QXBI_STEREO_CALIB_PARA s;
            std::memset(&s, 0, sizeof s);
            for (int k = 0; k < 9; ++k) s.R[k] = static_cast<float>(R[k]);
            for (int k = 0; k < 3; ++k) s.T[k] = static_cast<float>(cs.T[k] * unit);
            QXBI_STEREO_RECT_PARA out;
            std::memset(&out, 0, sizeof out);
            _QXBI_StereoRectifyPara(&L, &Rc, &s, &out);
            std::mt19937 rng(1);
            std::uniform_real_distribution<double> U(-1, 1);
            for (int i = 0; i < 40; ++i) {
                // A scene point in the left frame and its two pinhole images.
                const double P[3] = {200 * U(rng) * unit, 150 * U(rng) * unit, (700 + 200 * U(rng)) * unit};
                double Q[3];
                for (int r = 0; r < 3; ++r)
                    Q[r] = double(s.R[3 * r]) * P[0] + double(s.R[3 * r + 1]) * P[1] + double(s.R[3 * r + 2]) * P[2] +
                           s.T[r];
                const float a[2] = {float(800 * P[0] / P[2] + 320), float(800 * P[1] / P[2] + 240)};
                const float b[2] = {float(810 * Q[0] / Q[2] + 318), float(812 * Q[1] / Q[2] + 244)};
                float ra[2], rb[2];
                _QXBI_StereoUndistortPoints_F32(a, 1, &pl, out.R1, out.P1, ra);
                _QXBI_StereoUndistortPoints_F32(b, 1, &pr, out.R2, out.P2, rb);
                ASSERT_TRUE(std::isfinite(ra[1]) && std::isfinite(rb[1]));
                EXPECT_NEAR(ra[1], rb[1], 2e-3) << i;
            }
        }
    }
}

// Both solvers of the first-version stereo calibration damp every unknown
// with one mu, 1e-3 of the largest element of J^T J at the start. The 3-D
// residuals and translations are in the board's unit, pixels and angles are
// not: on boards of large units that mu froze the intrinsics and the
// translations. Exact views started 1 % off in the focal lengths and 2 units
// off in the translations came back, with status 0, unchanged (mode 1, unit
// 1e5: error 3.56 px, T 2.8 units off, fx 808 for 800) or half-way (mode 3,
// unit 1e3: rotation 0.024 rad off, error 0.27 px). Every unit must reach the
// truth; for a power of 2 the result is the plain unit's, scaled exactly.
TEST(StereoCalibHostile, BoardsOfLargeUnitsReachTheTruth) {
    const qxtest::StereoSet base = qxtest::MakeStereoSet(8, 9, 6, 0.0);
    const qxtest::RigCamera& tl = base.rig.config.cameras[0];
    const qxtest::RigCamera& tr = base.rig.config.cameras[1];
    struct Case {
        uint32_t mode;
        double unit;
    };
    const Case cases[] = {{1, 1.0}, {1, 4.0}, {1, 1e5}, {3, 1e3}};
    float plainT[3] = {0, 0, 0}, plainR[9] = {};
    for (const Case& cs : cases) {
        const uint32_t mode = cs.mode;
        const double unit = cs.unit;
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", unit " << unit);
            std::vector<float> lb = base.lb, rb = base.rb, lp = base.lposes, rp = base.rposes;
            for (float& b : lb) b = static_cast<float>(b * unit);
            for (float& b : rb) b = static_cast<float>(b * unit);
            for (size_t i = 0; i < lp.size(); i += 16)
                for (int k : {3, 7, 11}) {
                    lp[i + k] = static_cast<float>(lp[i + k] * unit);
                    rp[i + k] = static_cast<float>(rp[i + k] * unit);
                }
            // The start: focal lengths, a principal point, k1 and the
            // translations off.
            QXBI_CAMERA_PARA L = base.left, R = base.right;
            L.K[0] *= 1.01f;
            L.K[4] *= 0.99f;
            R.K[2] += 3;
            R.dist[0] += 0.02f;
            for (size_t i = 0; i < lp.size(); i += 16) {
                lp[i + 3] += static_cast<float>(2 * unit);
                rp[i + 7] -= static_cast<float>(2 * unit);
            }
            const uint32_t m = static_cast<uint32_t>(base.maxCount);
            uint64_t size = 0;
            _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(base.n), m, &size);
            std::vector<uint64_t> buf(size / 8 + 1);
            uint8_t out[284];
            testing::internal::CaptureStdout();
            const uint32_t st = _QXBI_StereoCalibPara(base.li.data(), lb.data(), base.lc.data(), base.ri.data(),
                                                      rb.data(), base.rc.data(), m, base.n, mode, &L, lp.data(), &R,
                                                      rp.data(), out, buf.data(), QXBI_STEREO_FIX_PARA{});
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(st, 0u);
            QXBI_STEREO_CALIB_PARA res;
            std::memcpy(&res, out, sizeof res);
            double Rr[9];
            for (int k = 0; k < 9; ++k) Rr[k] = res.R[k];
            EXPECT_LT(qxtest::RotationGap(Rr, tr.R), 1e-4);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(res.T[k] / unit, tr.t[k], 0.05) << k;
            EXPECT_LT(res.error, 1e-2);
            EXPECT_NEAR(L.K[0], tl.fx, 0.05);
            EXPECT_NEAR(L.K[4], tl.fy, 0.05);
            EXPECT_NEAR(R.K[2], tr.cx, 0.05);
            EXPECT_NEAR(R.dist[0], tr.dist[0], 1e-3);
            for (size_t i = 0; i < lp.size(); i += 16)
                for (int k : {3, 7, 11}) EXPECT_NEAR(lp[i + k] / unit, base.lposes[i + k], 0.05) << i << " " << k;
            if (unit == 1.0) {
                std::memcpy(plainT, res.T, sizeof plainT);
                std::memcpy(plainR, res.R, sizeof plainR);
            } else if (unit == 4.0) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(res.T[k], 4 * plainT[k]) << k;
                EXPECT_EQ(std::memcmp(res.R, plainR, sizeof plainR), 0);
            }
        }
    }
}

}  // namespace
