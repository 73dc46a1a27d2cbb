// Stereo model and solvers: residuals and means of a consistent model, E and
// F, packing, the Jacobians against central differences of a double-precision
// reference residual, thinning, and the solvers' holds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qxbm_matrix.h"
#include "stereo_calib_internal.h"
#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

// Double-precision reference of the joint residual (no float rounding of the
// transformed points), written from the model's definition.
std::vector<double> RefResidual(const StereoSet& s, const double* x) {
    // Reads the parameter vector in the layout the library's solvers use: n left view poses of six
    // values (three angles for _QXBI_Calib_eulerian_to_matrix, then the translation), seven left
    // intrinsics at 6n, n right view poses from 6n + 7, seven right intrinsics at 12n + 7, the
    // stereo angles at 12n + 14 and T at 12n + 17, 12n + 20 values in all.
    const int n = s.n;
    // Board points lie in the plane Z = 0, so only the first two columns of the rotation and the
    // translation are used.
    auto pose = [&](const double* p, double X, double Y, double out[3]) {
        double R[9];
        _QXBI_Calib_eulerian_to_matrix(p, R);
        for (int r = 0; r < 3; ++r) out[r] = R[3 * r] * X + R[3 * r + 1] * Y + p[3 + r];
    };
    // Intrinsic block order as this projection reads it: c[0], c[1] radial terms of r2 and r2
    // squared, c[2] fx, c[3] skew, c[4] cx, c[5] fy, c[6] cy.
    auto proj = [&](const double* c, const double p[3], double uv[2]) {
        const double xn = p[0] / p[2], yn = p[1] / p[2], r2 = xn * xn + yn * yn;
        const double D = 1 + c[0] * r2 + c[1] * r2 * r2;
        // The skew term c[3] * yn enters only u, so v depends on fy, cy and the radial factor
        // alone.
        uv[0] = c[4] + (c[2] * xn + c[3] * yn) * D;
        uv[1] = c[6] + c[5] * yn * D;
    };
    double Rs[9];
    _QXBI_Calib_eulerian_to_matrix(x + 12 * n + 14, Rs);
    // T is the last three entries. With the stereo pose, a left-camera point maps to Rs * PL + T
    // in the right camera.
    const double* T = x + 12 * n + 17;
    std::vector<double> g1, g2, g3, g4;
    // a and b run over all left and all right points across the views; each view's counts lc[i]
    // and rc[i] move them on.
    size_t a = 0, b = 0;
    for (int i = 0; i < n; ++i) {
        const double* pl = x + 6 * i;
        // The right view pose sits past the n left poses and the seven left intrinsics.
        const double* pr = x + 6 * n + 7 + 6 * i;
        for (int q = 0; q < s.lc[i]; ++q, ++a) {
            double PL[3], PR[3], uv[2];
            pose(pl, s.lb[2 * a], s.lb[2 * a + 1], PL);
            pose(pr, s.lb[2 * a], s.lb[2 * a + 1], PR);
            proj(x + 6 * n, PL, uv);
            g1.push_back(s.li[2 * a] - uv[0]);
            g1.push_back(s.li[2 * a + 1] - uv[1]);
            // Three residuals per left point: the left-camera point minus the right-camera point
            // taken back through Rs transposed (indexing Rs by column), that is Rs^T (PR - T).
            for (int r = 0; r < 3; ++r)
                g3.push_back(PL[r] -
                             (Rs[r] * (PR[0] - T[0]) + Rs[3 + r] * (PR[1] - T[1]) + Rs[6 + r] * (PR[2] - T[2])));
        }
        for (int q = 0; q < s.rc[i]; ++q, ++b) {
            double PL[3], PR[3], uv[2];
            pose(pl, s.rb[2 * b], s.rb[2 * b + 1], PL);
            pose(pr, s.rb[2 * b], s.rb[2 * b + 1], PR);
            // Right points are projected with the right intrinsics at 12n + 7.
            proj(x + 12 * n + 7, PR, uv);
            g2.push_back(s.ri[2 * b] - uv[0]);
            g2.push_back(s.ri[2 * b + 1] - uv[1]);
            // Three residuals per right point, now in the right frame: PR minus Rs * PL + T, the
            // forward form of the left-point check.
            for (int r = 0; r < 3; ++r)
                g4.push_back(PR[r] - (Rs[3 * r] * PL[0] + Rs[3 * r + 1] * PL[1] + Rs[3 * r + 2] * PL[2] + T[r]));
        }
    }
    // Order of the joint residual: left pixels (2 per left point), right pixels (2 per right
    // point), then the left and right 3-D checks, 5 * (NL + NR) values, as the sizing in the tests
    // below assumes.
    std::vector<double> e = g1;
    e.insert(e.end(), g2.begin(), g2.end());
    e.insert(e.end(), g3.begin(), g3.end());
    e.insert(e.end(), g4.begin(), g4.end());
    return e;
}

// A small set: 5 views, every third corner of a 5 x 4 board.
StereoSet SmallSet() {
    // The final argument selects every third corner; no noise is added, so the truth vector fits
    // the set.
    StereoSet s = MakeStereoSet(5, 5, 4, 0.0, 3);
    return s;
}

}  // namespace

TEST(StereoModel, ConsistentModelHasZeroResidualsAndMeans) {
    StereoSet s = MakeStereoSet(6, 7, 5, 0.0);
    std::vector<double> x = s.truthVector();
    const size_t NL = s.li.size() / 2, NR = s.ri.size() / 2;
    // Residual buffer sized for two pixel and three point residuals for each left and right point.
    std::vector<double> e(5 * (NL + NR));
    double means[4] = {-1, -1, -1, -1};
    _QXBI_StereoCalibPara_AllResidual(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), s.n,
                                      x.data(), e.data(), means);
    // The pixel residuals come first; they reach only float rounding of the observations, not
    // zero.
    for (size_t k = 0; k < 2 * (NL + NR); ++k) ASSERT_LT(std::fabs(e[k]), 2e-4) << k;         // float observations
    for (size_t k = 2 * (NL + NR); k < e.size(); ++k) ASSERT_LT(std::fabs(e[k]), 2e-4) << k;  // float points
    for (double m : means) EXPECT_LT(m, 2e-4);
    // The sentinel -1 must be overwritten: a written mean is never negative.
    EXPECT_GE(means[0], 0);
    double err[4] = {-1, -1, -1, -1};
    _QXBI_StereoCalibPara_ReprojError(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), s.n,
                                      x.data(), err);
    for (double m : err) EXPECT_LT(m, 2e-4);
    // A pixel off in one left observation moves the left mean by 1/N_L.
    s.li[0] += 1.0f;
    _QXBI_StereoCalibPara_AllResidual(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), s.n,
                                      x.data(), e.data(), means);
    // One coordinate of one left point off by 1 raises the left mean by 1/NL; e.g. NL = 100 gives
    // 0.01. The last mean takes it as one of all 2 * (NL + NR) pixel components.
    EXPECT_NEAR(means[0], 1.0 / NL, 3e-4);
    EXPECT_NEAR(means[3], 1.0 / (2.0 * (NL + NR)), 3e-4);
}

TEST(StereoModel, ViewWithoutPointsShiftsNothing) {
    StereoSet s = MakeStereoSet(6, 7, 5, 0.0);
    std::vector<double> x = s.truthVector();
    // Drop the right points of view 1: later views must still pair with theirs.
    const int drop = s.rc[1];
    const int start = s.rc[0];
    s.ri.erase(s.ri.begin() + 2 * start, s.ri.begin() + 2 * (start + drop));
    s.rb.erase(s.rb.begin() + 2 * start, s.rb.begin() + 2 * (start + drop));
    // A zero count with the points removed must leave later views paired with their own poses,
    // which the near-zero errors below check.
    s.rc[1] = 0;
    double err[4] = {-1, -1, -1, -1};
    _QXBI_StereoCalibPara_ReprojError(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), s.n,
                                      x.data(), err);
    for (double m : err) EXPECT_LT(m, 2e-4);
    // No right points at all: only the left mean is written.
    std::vector<int32_t> none(s.n, 0);
    double means[4] = {-1, -1, -1, -1};
    std::vector<double> e(5 * s.li.size() / 2);
    _QXBI_StereoCalibPara_AllResidual(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), none.data(), s.n,
                                      x.data(), e.data(), means);
    EXPECT_LT(means[0], 2e-4);
    // With no right point at all, the right and overall means keep their sentinels.
    EXPECT_EQ(means[1], -1);
    EXPECT_EQ(means[3], -1);
    // The test requires every entry past the first 2 * NL left pixel residuals to be zero, so
    // nothing is written for the missing right points.
    for (size_t k = s.li.size(); k < e.size(); ++k) ASSERT_EQ(e[k], 0.0);
}

TEST(StereoModel, EssentialAndFundamental) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double b = 60;
    const double T[3] = {b, 0, 0};
    const double K[9] = {800, 0, 320, 0, 810, 240, 0, 0, 1};
    double E[9], F[9];
    uint32_t piv[32];
    ASSERT_EQ(_QXBI_StereoCalibPara_EssentialFundamental(I, T, K, K, F, E, piv), 0u);
    const double Eref[9] = {0, 0, 0, 0, 0, -b, 0, b, 0};
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(E[k], Eref[k]);
    // Rig points projected into both cameras satisfy x_R^T F x_L = 0.
    StereoSet s = MakeStereoSet(3, 5, 4, 0.0);
    const RigCamera &cl = s.rig.config.cameras[0], &cr = s.rig.config.cameras[1];
    const double KL[9] = {cl.fx, 0, cl.cx, 0, cl.fy, cl.cy, 0, 0, 1};
    const double KR[9] = {cr.fx, 0, cr.cx, 0, cr.fy, cr.cy, 0, 0, 1};
    // Uses the fixture's true right-camera pose and intrinsics, so points projected from the same
    // 3-D position satisfy the epipolar constraint to rounding.
    ASSERT_EQ(_QXBI_StereoCalibPara_EssentialFundamental(cr.R, cr.t, KL, KR, F, E, piv), 0u);
    const double P[3][3] = {{10, 20, 700}, {-150, 80, 900}, {120, -90, 500}};
    for (const auto& p : P) {
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = cr.R[3 * r] * p[0] + cr.R[3 * r + 1] * p[1] + cr.R[3 * r + 2] * p[2] + cr.t[r];
        const double xl[3] = {cl.fx * p[0] / p[2] + cl.cx, cl.fy * p[1] / p[2] + cl.cy, 1};
        const double xr[3] = {cr.fx * q[0] / q[2] + cr.cx, cr.fy * q[1] / q[2] + cr.cy, 1};
        double v = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) v += xr[r] * F[3 * r + c] * xl[c];
        EXPECT_NEAR(v, 0, 1e-9);
    }
    // A singular camera matrix fails and leaves F as it was.
    double Kz[9] = {800, 0, 320, 0, 810, 240, 0, 0, 0};
    double F2[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // The last row of Kz is zero, so Kz cannot be inverted; the status 0x10000000 and an unchanged
    // F2 are both required.
    EXPECT_EQ(_QXBI_StereoCalibPara_EssentialFundamental(I, T, K, Kz, F2, E, piv), 0x10000000u);
    for (double f : F2) EXPECT_EQ(f, 7);
}

TEST(StereoModel, PackUnpackRoundTrip) {
    StereoSet s = MakeStereoSet(6, 7, 5, 0.0);
    std::vector<double> x = s.truthVector();
    const int n = s.n;
    std::vector<double> RL(9 * n), tL(3 * n), RR(9 * n), tR(3 * n), x2(x.size());
    QXBI_CAMERA_PARA L = s.left, R = s.right;
    double ang[3], T[3];
    _QXBI_StereoCalibPara_UnpackParams(x.data(), n, &L, RL.data(), tL.data(), &R, RR.data(), tR.data(), ang, T);
    _QXBI_StereoCalibPara_PackParams(&L, RL.data(), tL.data(), &R, RR.data(), tR.data(), ang, T, n, x2.data());
    for (size_t k = 0; k < x.size(); ++k) {
        // Intrinsic slots pass through the float K of QXBI_CAMERA_PARA, hence the relative 1e-4
        // bound; poses and the stereo pair must round-trip to 1e-9.
        const bool intrinsic =
            (k >= size_t(6 * n) && k < size_t(6 * n + 7)) || (k >= size_t(12 * n + 7) && k < size_t(12 * n + 14));
        EXPECT_NEAR(x2[k], x[k], intrinsic ? 1e-4 * std::max(1.0, std::fabs(x[k])) : 1e-9) << k;
    }
    // Poses through floats and back.
    std::vector<float> poses(16 * n, -5.f);
    _QXBI_StereoCalibPara_PoseF64ToF32(n, RL.data(), tL.data(), poses.data());
    // Poses are 4 x 4 row-major; element 12 starts the bottom row, which the conversion must not
    // write.
    EXPECT_EQ(poses[12], -5.f);  // bottom row untouched
    std::vector<double> R2(9 * n), t2(3 * n);
    _QXBI_StereoCalibPara_PoseF32ToF64(n, poses.data(), R2.data(), t2.data());
    for (int k = 0; k < 9 * n; ++k) EXPECT_NEAR(R2[k], RL[k], 1e-7);
}

TEST(StereoJacobian, JointMatchesCentralDifferences) {
    StereoSet s = SmallSet();
    // P is the parameter count of the layout above; every Jacobian row has P columns.
    const int n = s.n, P = 12 * n + 20;
    std::vector<double> x0 = s.truthVector();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> U(-1, 1);
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<double> x = x0;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                x[6 * i + k] += 0.02 * U(rng);
                x[6 * n + 7 + 6 * i + k] += 0.02 * U(rng);
                // Perturbs the three angles of both cameras' poses and the left translation, so
                // the Jacobian is checked away from the truth.
                x[6 * i + 3 + k] += 5 * U(rng);
            }
        // Stereo angles by up to 0.02 rad and T by up to 3 units; then the left and right first
        // radial terms.
        for (int k = 0; k < 6; ++k) x[12 * n + 14 + k] += (k < 3 ? 0.02 : 3) * U(rng);
        x[6 * n] += 0.05 * U(rng);
        x[12 * n + 8] += 0.05 * U(rng);
        int32_t flags[15];
        // Trial 0 frees everything, trial 1 holds all 15 flagged parameters, trial 2 holds a
        // random subset.
        for (int k = 0; k < 15; ++k) flags[k] = trial == 0 ? 0 : (trial == 1 ? 1 : int(rng() & 1));
        const std::vector<double> e0 = RefResidual(s, x.data());
        const int Q = static_cast<int>(e0.size());
        std::vector<double> J(size_t(Q) * P);
        qx::stereocalib::jointJacobianDense(s.lb.data(), s.lc.data(), s.rb.data(), s.rc.data(), n, x.data(), flags,
                                            J.data());
        std::vector<double> num = NumericJacobian(
            [&](const double* v, double* out) {
                std::vector<double> e = RefResidual(s, v);
                // The library's Jacobian has the sign opposite to the reference residual's, so the
                // numeric one differentiates -e.
                for (int k = 0; k < Q; ++k) out[k] = -e[k];
            },
            x, Q, 1e-7);
        // Held columns are zero; skews always held.
        const int L0 = 6 * n, R0 = 12 * n + 7, S0 = 12 * n + 14;
        // Flag k maps to idx[k]: fx, cx, fy, cy of the left then right camera, the two radial
        // terms of each, then the three components of T.
        const int idx[15] = {L0 + 2, L0 + 4, L0 + 5, L0 + 6, R0 + 2, R0 + 4, R0 + 5, R0 + 6,
                             L0,     L0 + 1, R0,     R0 + 1, S0 + 3, S0 + 4, S0 + 5};
        std::vector<char> held(P, 0);
        for (int k = 0; k < 15; ++k) held[idx[k]] = flags[k] == 1;
        // The skew columns are held whatever the flags say.
        held[L0 + 3] = held[R0 + 3] = 1;
        for (int r = 0; r < Q; ++r)
            for (int c = 0; c < P; ++c) {
                const double a = J[size_t(r) * P + c];
                if (held[c]) {
                    ASSERT_EQ(a, 0.0) << r << "," << c;
                } else {
                    const double b = num[size_t(r) * P + c];
                    ASSERT_NEAR(a, b, 2e-4 * std::max(1.0, std::fabs(b)))
                        << "trial " << trial << " row " << r << " col " << c;
                }
            }
    }
}

TEST(StereoJacobian, ExtrinsicMatchesCentralDifferences) {
    StereoSet s = SmallSet();
    const int n = s.n;
    const size_t NL = s.li.size() / 2, NR = s.ri.size() / 2;
    std::vector<double> RL(9 * n), tL(3 * n), RR(9 * n), tR(3 * n);
    _QXBI_StereoCalibPara_PoseF32ToF64(n, s.lposes.data(), RL.data(), tL.data());
    _QXBI_StereoCalibPara_PoseF32ToF64(n, s.rposes.data(), RR.data(), tR.data());
    // Each camera's board points are mapped into both camera frames with that camera's poses, the
    // inputs the extrinsic residual compares.
    std::vector<float> lInL(3 * NL), rInL(3 * NR), rInR(3 * NR), lInR(3 * NL);
    _QXBI_StereoCalibPara_BoardToCamera(s.lb.data(), s.lc.data(), s.rb.data(), s.rc.data(), n, RL.data(), tL.data(),
                                        lInL.data(), rInL.data());
    _QXBI_StereoCalibPara_BoardToCamera(s.rb.data(), s.rc.data(), s.lb.data(), s.lc.data(), n, RR.data(), tR.data(),
                                        rInR.data(), lInR.data());
    const int Q = static_cast<int>(3 * (NL + NR));
    // Each set holds or frees the three translation components; the angles are never held here.
    const int32_t flagSets[3][3] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}};
    for (const auto& flags : flagSets) {
        std::vector<double> p = {0.05, -0.1, 0.2, -55, 3, 2};
        std::vector<double> J(size_t(Q) * 6);
        qx::stereocalib::extJacobianDense(lInR.data(), s.lc.data(), rInL.data(), s.rc.data(), n, p.data(), flags,
                                          J.data());
        std::vector<double> num = NumericJacobian(
            [&](const double* v, double* out) {
                double mean = 0;
                _QXBI_StereoCalibPara_ExtResidual(lInL.data(), lInR.data(), s.lc.data(), rInR.data(), rInL.data(),
                                                  s.rc.data(), n, v, out, &mean);
                // Same sign convention as the joint test: the numeric Jacobian is of the negated
                // residual.
                for (int k = 0; k < Q; ++k) out[k] = -out[k];
            },
            p, Q, 1e-7);
        for (int r = 0; r < Q; ++r)
            for (int c = 0; c < 6; ++c) {
                // Columns 3 to 5 are T; a held component must give exact zeros.
                if (c >= 3 && flags[c - 3] == 1) {
                    ASSERT_EQ(J[6 * r + c], 0.0);
                } else {
                    ASSERT_NEAR(J[6 * r + c], num[6 * r + c], 1e-5 * std::max(1.0, std::fabs(num[6 * r + c])))
                        << r << "," << c;
                }
            }
    }
}

TEST(StereoSolver, AllFlagsHeldKeepIntrinsicsAndTranslationBitIdentical) {
    StereoSet s = MakeStereoSet(6, 7, 5, 0.3);
    const int n = s.n, P = 12 * n + 20;
    std::vector<double> x = s.truthVector();
    // Held parameters must come back bit-identical, so this wrong fx must survive.
    x[6 * n + 2] *= 1.01;  // left fx off: held, so it must stay off
    x[12 * n + 17] += 2;
    x[12 * n + 14] += 0.01;
    std::vector<double> out(P);
    std::vector<uint8_t> buf(_QXBI_StereoCalibPara_AllOpti_BufferSize(n, s.maxCount));
    int32_t flags[15];
    for (int32_t& f : flags) f = 1;
    double el = 0, er = 0, et = 0;
    uint32_t it = 0;
    ASSERT_EQ(
        _QXBI_StereoCalibPara_AllOpti(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(),
                                      s.maxCount, n, x.data(), out.data(), &el, &er, &et, &it, buf.data(), flags),
        0u);
    // Left intrinsics, right intrinsics and T must equal the input exactly, not just closely.
    for (int k = 6 * n; k < 6 * n + 7; ++k) EXPECT_EQ(out[k], x[k]);
    for (int k = 12 * n + 7; k < 12 * n + 14; ++k) EXPECT_EQ(out[k], x[k]);
    for (int k = 12 * n + 17; k < P; ++k) EXPECT_EQ(out[k], x[k]);
    // The stereo angles carry no flag, so the angle offset above must be corrected.
    EXPECT_NE(out[12 * n + 14], x[12 * n + 14]);  // the stereo angles move
    EXPECT_GT(it, 0u);
    EXPECT_LE(it, 400u);
    // Everything free from the truth: the errors reach the noise level.
    for (int32_t& f : flags) f = 0;
    x = s.truthVector();
    ASSERT_EQ(
        _QXBI_StereoCalibPara_AllOpti(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(),
                                      s.maxCount, n, x.data(), out.data(), &el, &er, &et, &it, buf.data(), flags),
        0u);
    EXPECT_LT(el, 0.5);
    EXPECT_LT(er, 0.5);
    // Restarting at the optimum the solver hardly moves.
    std::vector<double> out2(P);
    ASSERT_EQ(
        _QXBI_StereoCalibPara_AllOpti(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(),
                                      s.maxCount, n, out.data(), out2.data(), &el, &er, &et, &it, buf.data(), flags),
        0u);
    for (int k = 0; k < P; ++k) EXPECT_NEAR(out2[k], out[k], 1e-6 * std::max(1.0, std::fabs(out[k])));
}

TEST(StereoSolver, ThinningAbove400Points) {
    // One view of 401 points sends every view through the sampling; the
    // result equals a solve on the thinned sets done by hand.
    StereoSet s = MakeStereoSet(5, 21, 20, 0.2);
    // Pad view 0 of the left camera to 401 points with repeated observations.
    const int pad = 401 - s.lc[0];
    ASSERT_GT(pad, 0);
    ASSERT_LE(pad, s.lc[0]);
    s.li.insert(s.li.begin() + 2 * s.lc[0], s.li.begin(), s.li.begin() + 2 * pad);
    s.lb.insert(s.lb.begin() + 2 * s.lc[0], s.lb.begin(), s.lb.begin() + 2 * pad);
    s.lc[0] = 401;
    s.maxCount = 401;
    const int n = s.n, P = 12 * n + 20;
    // a takes the solve through the sampling, b the solve on the hand-thinned sets; both start
    // from the truth.
    std::vector<double> x = s.truthVector(), a(P), b(P);
    int32_t flags[15] = {0};
    double el, er, et, el2, er2, et2;
    uint32_t it, it2;
    std::vector<uint8_t> buf(_QXBI_StereoCalibPara_AllOpti_BufferSize(n, s.maxCount));
    ASSERT_EQ(
        _QXBI_StereoCalibPara_AllOpti(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), 0,
                                      n, x.data(), a.data(), &el, &er, &et, &it, buf.data(), flags),
        0u);
    // Hand thinning.
    std::vector<float> li, lb, ri, rb;
    std::vector<int32_t> lc, rc, idx(400);
    // Rebuilds each view's thinned points with the library's own index choice, keeping the view
    // order and the offsets at into the flat arrays.
    auto pick = [&](const std::vector<float>& img, const std::vector<float>& brd, const std::vector<int32_t>& cnt,
                    std::vector<float>& oi, std::vector<float>& ob, std::vector<int32_t>& oc) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) {
            int32_t c = 0;
            // At most 400 indices per view; a view of 400 or fewer points keeps all of them.
            QXBI_Calib_point_sample_index(cnt[i], 400, idx.data(), &c);
            EXPECT_EQ(c, std::min(cnt[i], 400));
            for (int q = 0; q < c; ++q) {
                oi.push_back(img[2 * (at + idx[q])]);
                oi.push_back(img[2 * (at + idx[q]) + 1]);
                ob.push_back(brd[2 * (at + idx[q])]);
                ob.push_back(brd[2 * (at + idx[q]) + 1]);
            }
            oc.push_back(c);
            at += cnt[i];
        }
    };
    pick(s.li, s.lb, s.lc, li, lb, lc);
    pick(s.ri, s.rb, s.rc, ri, rb, rc);
    // Sized for the thinned sets, whose largest view holds 400 points.
    std::vector<uint8_t> buf2(_QXBI_StereoCalibPara_All_BufferSize(n, 400));
    ASSERT_EQ(_QXBI_StereoCalibPara_AllOptimize(li.data(), lb.data(), lc.data(), ri.data(), rb.data(), rc.data(), 400,
                                                n, x.data(), b.data(), &el2, &er2, &et2, &it2, buf2.data(), flags),
              0u);
    // Same iteration count, bit-equal parameters and total error show the sampling path is exactly
    // this hand thinning followed by the plain solve.
    EXPECT_EQ(it, it2);
    for (int k = 0; k < P; ++k) EXPECT_EQ(a[k], b[k]);
    EXPECT_EQ(et, et2);
}

TEST(StereoSolver, SingularDampedMatrixWritesNothing) {
    // No points: J^T J and the damping are zero, so the damped matrix is
    // singular and both solvers fail without touching their outputs.
    StereoSet s = SmallSet();
    const int n = s.n, P = 12 * n + 20;
    std::vector<double> x = s.truthVector(), out(P, 7.0);
    std::vector<int32_t> none(n, 0);
    // One buffer sized for both solvers, since the two calls share it.
    std::vector<uint8_t> buf(_QXBI_StereoCalibPara_AllOpti_BufferSize(n, 1) +
                             _QXBI_StereoCalibPara_ExtOpti_BufferSize(n, 1));
    int32_t flags[15] = {0};
    double el = 5, er = 5, et = 5;
    uint32_t it = 9;
    EXPECT_EQ(
        _QXBI_StereoCalibPara_AllOpti(s.li.data(), s.lb.data(), none.data(), s.ri.data(), s.rb.data(), none.data(), 1,
                                      n, x.data(), out.data(), &el, &er, &et, &it, buf.data(), flags),
        0x10000000u);
    EXPECT_EQ(_QXBI_StereoCalibPara_ExtOpti(s.li.data(), s.lb.data(), nullptr, nullptr, none.data(), s.ri.data(),
                                            s.rb.data(), nullptr, nullptr, none.data(), 1, n, x.data(), out.data(), &et,
                                            &it, buf.data(), flags),
              0x10000000u);
    // Outputs were filled with 7 and the scalars seeded with 5 and 9, so any write by a failing
    // solver would show.
    for (double v : out) ASSERT_EQ(v, 7.0);
    EXPECT_EQ(el, 5.0);
    EXPECT_EQ(et, 5.0);
    EXPECT_EQ(it, 9u);
}
