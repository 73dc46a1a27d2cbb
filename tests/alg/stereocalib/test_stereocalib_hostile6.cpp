// Hostile callers, sixth round: the rectification constructions against a
// double-precision check (rectified rows of both cameras align, Q gives the
// points back) on rigs of every baseline direction and length unit; the
// integer point rectification at the ends of the int range; the multi-camera
// bundle adjustment of four cameras with whole views missing per camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "multi_rig_fixture.h"
#include "qx_test_image.h"
#include "qxb3d_binostereo_rct.h"
#include "qxbi_stereo_rectify.h"

namespace {

void Rodrigues(const double v[3], double R[9]) {
    const double th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (th == 0) {
        std::memcpy(R, I, sizeof(I));
        return;
    }
    const double k[3] = {v[0] / th, v[1] / th, v[2] / th};
    const double c = std::cos(th), s = std::sin(th);
    const double kx[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int r = 0; r < 3; ++r)
        for (int cc = 0; cc < 3; ++cc) R[3 * r + cc] = c * I[3 * r + cc] + (1 - c) * k[r] * k[cc] + s * kx[3 * r + cc];
}

// Rectified pixel of camera point X through R (3x3) and the left 3x3 block
// of P (as the maps use them: the ray, not the baseline column), doubles.
void Rectified(const float* Rr, const float* P, const double X[3], double* x, double* y) {
    double Y[3], p[3];
    for (int r = 0; r < 3; ++r) Y[r] = Rr[3 * r] * X[0] + Rr[3 * r + 1] * X[1] + Rr[3 * r + 2] * X[2];
    for (int r = 0; r < 3; ++r) p[r] = P[4 * r] * Y[0] + P[4 * r + 1] * Y[1] + P[4 * r + 2] * Y[2];
    *x = p[0] / p[2];
    *y = p[1] / p[2];
}

struct Rig {
    double rot[3];
    double T[3];
};

void RunRig(const Rig& rig, bool v2, double* worstRow, double* worstDepth) {
    QXBI_CAMERA_PARA L{}, Rc{};
    const float KL[9] = {812, 0, 331, 0, 809, 242, 0, 0, 1};
    const float KR[9] = {805, 0, 318, 0, 803, 251, 0, 0, 1};
    std::memcpy(L.K, KL, sizeof(KL));
    std::memcpy(Rc.K, KR, sizeof(KR));
    double Rd[9];
    Rodrigues(rig.rot, Rd);
    QXBI_STEREO_CALIB_PARA st{};
    for (int k = 0; k < 9; ++k) st.R[k] = float(Rd[k]);
    for (int k = 0; k < 3; ++k) st.T[k] = float(rig.T[k]);
    // The pair as stored (floats), in doubles.
    double Rf[9], Tf[3];
    for (int k = 0; k < 9; ++k) Rf[k] = st.R[k];
    for (int k = 0; k < 3; ++k) Tf[k] = st.T[k];
    QXBI_STEREO_RECT_PARA rect;
    std::memset(&rect, 0, sizeof(rect));
    if (v2)
        _QXBI_StereoRectifyPara_v2(QXBI_SIZE{640, 480}, &L, &Rc, &st, &rect);
    else
        _QXBI_StereoRectifyPara(&L, &Rc, &st, &rect);
    const double b = std::sqrt(Tf[0] * Tf[0] + Tf[1] * Tf[1] + Tf[2] * Tf[2]);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    *worstRow = 0;
    *worstDepth = 0;
    for (int i = 0; i < 200; ++i) {
        // Points in front of both cameras, 5 to 50 baselines away.
        const double Z = b * (5 + 22.5 * (u(rng) + 1));
        const double XL[3] = {0.3 * Z * u(rng), 0.3 * Z * u(rng), Z};
        double XR[3];
        for (int r = 0; r < 3; ++r) XR[r] = Rf[3 * r] * XL[0] + Rf[3 * r + 1] * XL[1] + Rf[3 * r + 2] * XL[2] + Tf[r];
        double xl, yl, xr, yr;
        Rectified(rect.R1, rect.P1, XL, &xl, &yl);
        Rectified(rect.R2, rect.P2, XR, &xr, &yr);
        ASSERT_TRUE(std::isfinite(xl) && std::isfinite(yl) && std::isfinite(xr) && std::isfinite(yr));
        *worstRow = std::max(*worstRow, std::fabs(yl - yr));
        // Q (x, y, d, 1) gives the point in the rectified left frame.
        const double in[4] = {xl, yl, xl - xr, 1};
        double q[4];
        for (int r = 0; r < 4; ++r) {
            q[r] = 0;
            for (int c = 0; c < 4; ++c) q[r] += double(rect.Q[4 * r + c]) * in[c];
        }
        double Y[3];
        for (int r = 0; r < 3; ++r)
            Y[r] = rect.R1[3 * r] * XL[0] + rect.R1[3 * r + 1] * XL[1] + rect.R1[3 * r + 2] * XL[2];
        const double dz = std::fabs(q[2] / q[3] - Y[2]) / Y[2];
        *worstDepth = std::max(*worstDepth, std::isfinite(dz) ? dz : 1e30);
    }
}

TEST(StereoRectifyHostile6, RowsAlignAndQGivesDepth) {
    std::vector<Rig> rigs;
    const double units[] = {0.06, 1.0, 60.0, 6e4};
    const double dirs[][3] = {{-1, 0.01, 0.005}, {1, -0.02, 0.01}, {-1, 0.2, 0.05}, {0.05, -1, 0.01}, {-0.7, 0.7, 0.1}};
    const double rots[][3] = {{0.01, -0.02, 0.005}, {0.1, 0.3, -0.05}, {0, 0, 0}, {-0.002, 0.001, 0.0007}};
    for (double s : units)
        for (const auto& d : dirs)
            for (const auto& r : rots) rigs.push_back({{r[0], r[1], r[2]}, {d[0] * s, d[1] * s, d[2] * s}});
    for (bool v2 : {false, true})
        for (const Rig& rig : rigs) {
            // The library construction takes rigs with the second camera on
            // the +x side (T_x < 0) and no vertical ones.
            if (v2 && (rig.T[0] > 0 || std::fabs(rig.T[1]) > std::fabs(rig.T[0]))) continue;
            SCOPED_TRACE(::testing::Message()
                         << (v2 ? "v2" : "own") << " T " << rig.T[0] << "," << rig.T[1] << "," << rig.T[2] << " rot "
                         << rig.rot[0] << "," << rig.rot[1] << "," << rig.rot[2]);
            double row = 0, depth = 0;
            RunRig(rig, v2, &row, &depth);
            EXPECT_LT(row, 0.01);
            EXPECT_LT(depth, 1e-3);
        }
}

// Identity camera, rotation and projection: the integer form returns each
// point truncated toward zero, saturating only where the int range ends. The
// largest float below 2^31 (2147483520) is an int and comes back as itself.
TEST(StereoRectifyHostile6, IntegerPointsKeepLargeValuesThatFit) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam{};
    cam.K[0] = cam.K[4] = cam.K[8] = 1;
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float P[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const struct {
        int32_t in, want;
    } cases[] = {
        {2147483520, 2147483520}, {2147483392, 2147483392},   {INT32_MAX, INT32_MAX},  // 2^31 saturates
        {2147483584, INT32_MAX},  {-2147483520, -2147483520}, {INT32_MIN, INT32_MIN}, {1000, 1000}, {-7, -7},
    };
    for (const auto& c : cases) {
        const int32_t pts[2] = {c.in, 5};
        int32_t out[2] = {-1, -1};
        _QXBI_StereoUndistortPoints(pts, 1, &cam, R, P, out);
        EXPECT_EQ(out[0], c.want) << c.in;
        EXPECT_EQ(out[1], 5);
    }
}

// Four cameras, eight views; camera 1 misses views 0-2, camera 2 views 5-7,
// camera 3 sees views 2-5 only, and single points are missing elsewhere
// (over observations that would spoil the fit). From perturbed starts the
// noise-free rig comes back: intrinsics, camera poses and view poses.
TEST(MultiCalibHostile6, FourCamerasWithMissingViewsReachTruth) {
    using namespace qxtest;
    const MultiRig m = MakeMultiRig(4, 8);
    std::vector<double> obs(2ull * m.C * m.A * m.B);
    std::vector<uint8_t> vis(static_cast<size_t>(m.C) * m.A * m.B, 1);
    for (int j = 0; j < m.C; ++j)
        for (int i = 0; i < m.A; ++i)
            for (int k = 0; k < m.B; ++k) {
                const size_t at = (size_t(j) * m.A + i) * m.B + k;
                m.Project(j, m.views[i], k, obs.data() + 2 * at);
                const bool seen = !(j == 1 && i <= 2) && !(j == 2 && i >= 5) && !(j == 3 && (i < 2 || i > 5));
                if (!seen || (at % 11 == 4)) {
                    vis[at] = seen ? 2 : 0;
                    obs[2 * at] += 30;
                }
            }
    std::vector<double> intr(m.intr);
    for (int j = 0; j < m.C; ++j) {
        double* x = intr.data() + 9 * j;
        x[0] *= 1.01, x[1] *= 0.99, x[2] += 3, x[3] -= 2;
        for (int q = 4; q < 9; ++q) x[q] = 0;
    }
    const std::vector<int32_t> flags(9 * m.C, 0);
    std::vector<PRMT_POSE_3D> views, cams;
    for (int i = 0; i < m.A; ++i) views.push_back(PosePerturb(m.views[i], 0.015, -0.01, 0.01, 3.0));
    for (int j = 0; j < m.C; ++j)
        cams.push_back(j == 0 ? m.camPoses[0] : PosePerturb(m.camPoses[j], -0.01, 0.01, 0.005, 3.0));
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    in.views = m.A, in.points = m.B, in.cameras = m.C;
    in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
    in.viewPoses = views.data(), in.cameraPoses = cams.data(), in.intrinsics = intr.data();
    in.fixFlags = flags.data();
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &bytes), 0);
    Scratch buf(bytes);
    const QXBI_MULTI_CALIB_OPTI_CFG cfg = {40, {}, 0, 0, 1e-3, 10.0, 1e-12};
    std::vector<PRMT_POSE_3D> oViews(m.A), oCams(m.C);
    std::vector<double> oIntr(9 * m.C);
    void* const out[3] = {oViews.data(), oCams.data(), oIntr.data()};
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_Process(&in, out, &cfg, buf.data()), 0);
    for (int j = 0; j < m.C; ++j)
        for (int q = 0; q < 9; ++q)
            EXPECT_NEAR(oIntr[9 * j + q], m.intr[9 * j + q], 1e-6 * std::max(1.0, std::fabs(m.intr[9 * j + q])))
                << j << " " << q;
    for (int j = 0; j < m.C; ++j) {
        double r, t;
        PoseGap(oCams[j], m.camPoses[j], &r, &t);
        EXPECT_LT(r, 1e-7) << j;
        EXPECT_LT(t, 1e-4) << j;
    }
    for (int i = 0; i < m.A; ++i) {
        double r, t;
        PoseGap(oViews[i], m.views[i], &r, &t);
        EXPECT_LT(r, 1e-7) << i;
        EXPECT_LT(t, 1e-4) << i;
    }
}

}  // namespace
