// Hostile callers, sixth round: the refinement of the camera model under
// every hold mask (held parameters keep their bits), the fast correction map
// against a double-precision model with strong distortion, at the image
// corners, and the distance-corrected calibration with held parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_lm_util.h"
#include "calib_rig.h"
#include "correct_boards.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_mono.h"
#include "qxbi_calib_project.h"

namespace {

using qxtest::LmWork;

// Every subset of the seven camera parameters held (entry not exactly 1),
// with values other than 0 and 1 among the held entries: the held ones keep
// their bits, skew always, the free ones move.
TEST(CalibLmHostile6, EveryMaskKeepsHeldParametersBitForBit) {
    // Noise of 0.2 keeps a residual, so the free parameters have something to fit while the held
    // ones must still not move.
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 5;
    cfg.noiseSigma = 0.2;
    cfg.seed = 31;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int n = int(s.counts.size()), m = 6 * n + 7;
    std::vector<double> x0 = qxtest::TruthVector(s, cfg.cameras[0]);
    // Rotations start 0.004 and translations 0.8 off truth, so each view's pose must move whatever
    // the camera mask is.
    for (int i = 0; i < 6 * n; ++i) x0[i] += (i % 6 < 3 ? 0.004 : 0.8);
    // Every camera parameter starts off truth; skew starts at 0.3 so the check that skew keeps its
    // bits runs on a nonzero value.
    x0[6 * n + 0] = -0.05;
    x0[6 * n + 1] = 0.02;
    x0[6 * n + 2] *= 1.01;
    x0[6 * n + 3] = 0.3;
    x0[6 * n + 4] += 3;
    x0[6 * n + 5] *= 0.99;
    x0[6 * n + 6] -= 2;
    // Vector order k1, k2, fx, s, cx, fy, cy; their mask entries.
    const int maskIdx[7] = {9, 10, 0, 1, 2, 4, 5};
    // Any entry other than exactly 1 holds. Indexing with (bits + c) % 3 spreads the three values
    // over the slots: bits 0 gives k1 0, k2 2, fx 0xFFFFFFFF, skew 0.
    const uint32_t heldValues[3] = {0, 2, 0xFFFFFFFFu};
    LmWork lw(n, s.maxCount());
    std::vector<double> x(m);
    // 128 masks, one per subset of the seven parameters; bit c set frees parameter c. For example
    // bits 5 (binary 101) frees k1 and fx and holds the rest.
    for (int bits = 0; bits < 128; ++bits) {
        // Entries the loop does not set (3, 6, 7, 8) stay at 7 for every mask.
        std::vector<uint32_t> mask(11, 7);
        for (int c = 0; c < 7; ++c) mask[maskIdx[c]] = (bits >> c) & 1 ? 1u : heldValues[(bits + c) % 3];
        uint32_t it = 0;
        double err = 0;
        ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(s.board2d.data(), s.points.data(), s.counts.data(), n, mask.data(),
                                                    x0.data(), x.data(), &it, 1, &err, &lw.w),
                  1)
            << bits;
        for (int c = 0; c < 7; ++c) {
            // Skew (c == 3) is expected to keep its bits even when its mask bit frees it.
            const bool freeParam = ((bits >> c) & 1) && c != 3;
            if (!freeParam) {
                // memcmp compares the stored bits, so even a change in the last bit of a held
                // value fails.
                EXPECT_EQ(std::memcmp(&x[6 * n + c], &x0[6 * n + c], sizeof(double)), 0) << bits << " " << c;
            }
        }
        for (double v : x) ASSERT_TRUE(std::isfinite(v)) << bits;
    }
}

// Double-precision source position of the fast map.
void RefSource(const float* p, int sel, double x, double y, double* xs, double* ys) {
    // Applies the 3 x 3 matrix in p[1..9], row-major, with a perspective divide.
    auto proj = [&](double a, double b, double* u, double* v) {
        const double w = double(p[7]) * a + double(p[8]) * b + double(p[9]);
        // When |w| is within float epsilon of zero, the divide is skipped and the point is used as
        // is.
        const double f = std::fabs(w) > 1.1920929e-7 ? 1.0 / w : 1.0;
        *u = (double(p[1]) * a + double(p[2]) * b + double(p[3])) * f;
        *v = (double(p[4]) * a + double(p[5]) * b + double(p[6])) * f;
    };
    auto rad = [&](double a, double b, double* u, double* v) {
        const double dx = a - p[10], dy = b - p[11];
        // p[14] weights the vertical offset in the squared radius; the centre is (p[10], p[11]).
        const double r2 = dx * dx + double(p[14]) * dy * dy;
        *u = a + double(p[12]) * dx * r2 + double(p[15]) * double(p[12]) * dx * r2 * r2;
        *v = b + double(p[13]) * dy * r2 + double(p[15]) * double(p[13]) * dy * r2 * r2;
    };
    // sel 1 is the projective part only, sel 2 the radial part only; any other value applies the
    // projective part first, then the radial part to its output.
    if (sel == 1) {
        proj(x, y, xs, ys);
    } else if (sel == 2) {
        rad(x, y, xs, ys);
    } else {
        double u, v;
        proj(x, y, &u, &v);
        rad(u, v, xs, ys);
    }
}

TEST(CalibMapHostile6, StrongDistortionMatchesDoubleModel) {
    // Odd sizes put the centre (p[10], p[11]) on half pixels.
    const int W = 97, H = 61;
    struct Case {
        int sel;
        float k, e, q;
        float P[9];
    };
    // Radial-only cases vary the coefficient's sign, the aspect weight and the fourth-power
    // factor; the last case is projective only, with k 0.
    const Case cases[] = {
        {2, 4e-5f, 1.0f, 0.0f, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {2, -6e-5f, 1.3f, 5e-4f, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {2, 2e-4f, 0.7f, -1e-3f, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {3, 5e-5f, 1.0f, 1e-4f, {1.02f, 0.03f, -2, -0.01f, 0.98f, 1.5f, 1e-4f, -2e-4f, 1.0f}},
        {1, 0, 0, 0, {0.9f, 0.05f, 3, 0.02f, 1.1f, -4, 2e-4f, 1e-4f, 1.01f}},
    };
    for (const Case& c : cases) {
        float prm[18] = {};
        std::memcpy(prm + 1, c.P, sizeof(c.P));
        prm[10] = W / 2.0f;
        prm[11] = H / 2.0f;
        prm[12] = c.k;
        // The vertical coefficient is 0.9 of the horizontal, so the two axes cannot be swapped
        // unnoticed.
        prm[13] = c.k * 0.9f;
        prm[14] = c.e;
        prm[15] = c.q;
        prm[16] = W;
        prm[17] = H;
        for (int mode = 1; mode <= 2; ++mode) {
            SCOPED_TRACE(::testing::Message() << "sel " << c.sel << " k " << c.k << " mode " << mode);
            // Sentinel fills expose entries the map does not write.
            std::vector<uint32_t> off(W * H, 0xDEADBEEFu);
            std::vector<uint16_t> w[4];
            for (auto& v : w) v.assign(W * H, 0xBEEF);
            QXBI_DISTORT_FAST_WEIGHTS wts = {w[0].data(), w[1].data(), w[2].data(), w[3].data()};
            ASSERT_EQ(QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE{W, H}, prm, c.sel, mode, off.data(), &wts), 0);
            int checked = 0;
            for (int j = 0; j < H; ++j)
                for (int i = 0; i < W; ++i) {
                    double xs, ys;
                    // The model takes 1-based pixel positions, so pixel (i, j) is evaluated at (i
                    // + 1, j + 1).
                    RefSource(prm, c.sel, i + 1.0, j + 1.0, &xs, &ys);
                    const double bx = mode == 1 ? xs + 0.5 : xs, by = mode == 1 ? ys + 0.5 : ys;
                    // Skip positions within float rounding of a cell edge.
                    const double tol = 1e-3 * (1 + std::fabs(bx) + std::fabs(by)) / 16;
                    const double fx = bx - std::floor(bx), fy = by - std::floor(by);
                    if (fx < tol || fx > 1 - tol || fy < tol || fy > 1 - tol) continue;
                    // In mode 2 the weights are quantised to 1/128; a fraction within 0.05 of a
                    // step could round either way in float, so those pixels are skipped.
                    if (mode == 2 && (std::fabs(fx * 128 - std::round(fx * 128)) < 0.05 ||
                                      std::fabs(fy * 128 - std::round(fy * 128)) < 0.05))
                        continue;
                    const size_t at = size_t(j) * W + i;
                    // Mode 1 truncates toward zero (down to -1.5 counts as 0);
                    // mode 2 takes no negative position.
                    const long ix = long(std::trunc(bx)), iy = long(std::trunc(by));
                    uint32_t want = 0;
                    // Mode 2 needs column ix + 1 for interpolation, so its last usable column is W
                    // - 1; mode 1 allows ix up to W - 1. Both modes need row iy + 1.
                    const long lastRow = H - 1, lastCol = mode == 2 ? W - 1 : W;
                    const bool in =
                        (mode == 1 ? bx > -1 && by > -1 : bx >= 0 && by >= 0) && ix < lastCol && iy < lastRow;
                    // Offsets are row-major source indices; a position outside the source expects
                    // 0.
                    if (in) want = uint32_t(iy * W + ix);
                    ASSERT_EQ(off[at], want) << i << "," << j << " src " << xs << "," << ys;
                    if (mode == 2) {
                        const int qx = in ? int(fx * 128) : 0, qy = in ? int(fy * 128) : 0;
                        // Bilinear weights in 1/128 steps that sum to 16384. For qx 32 and qy 64:
                        // 64*96 = 6144, 64*32 = 2048, 96*64 = 6144, 32*64 = 2048.
                        const int ww[4] = {in ? (128 - qy) * (128 - qx) : 0, (128 - qy) * qx, (128 - qx) * qy, qx * qy};
                        for (int k = 0; k < 4; ++k) ASSERT_EQ(w[k][at], in ? ww[k] : 0) << i << "," << j << " w" << k;
                    } else {
                        // Mode 1 writes no weights, so every entry must still hold the fill.
                        for (int k = 0; k < 4; ++k) ASSERT_EQ(w[k][at], 0xBEEF);
                    }
                    ++checked;
                }
            // More than half the pixels must survive the skips, or the comparison would prove
            // little.
            EXPECT_GT(checked, W * H / 2);
        }
    }
}

// The distance-corrected calibration (graph form) on exact views with
// parameters held at given values: every held value comes back bit for bit,
// whether it is the truth or not, and with the truth the rest is found.
TEST(CorrectCalibHostile6, HeldParametersComeBackBitForBit) {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    const double d5[5] = {-0.12, 0.08, 0.0012, -0.0008, -0.02};
    std::memcpy(cam.dist, d5, sizeof(d5));
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.captures = 8;
    cfg.noiseSigma = 0;
    cfg.seed = 23;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    // The 60 here is the same distance passed to the estimate below.
    const qxtest::CorrectSet c = qxtest::MakeCorrectSet(cam, 60.0);
    const int views = int(s.counts.size());
    // Boards A and B are passed 48 points each, so the per-view capacity is at least 48.
    const int maxPts = std::max(s.maxCount(), 48);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    // Camera-vector order fx, fy, cx, cy, k1, k2, p1, p2, k3 and where each
    // lives in K / dist.
    const float truth[9] = {float(cam.fx), float(cam.fy), float(cam.cx), float(cam.cy), float(d5[0]),
                            float(d5[1]),  float(d5[2]),  float(d5[3]),  float(d5[4])};
    // fx, fy, cx, cy sit at indices 0, 4, 2, 5 of the row-major K.
    const int kAt[4] = {0, 4, 2, 5};
    // Each row marks, in camera-vector order, which of the nine parameters are held (1).
    const int sets[][9] = {{1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0, 0},
                           {0, 0, 0, 0, 1, 1, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1},
                           {0, 0, 1, 1, 0, 0, 1, 1, 1}};
    for (const auto& set : sets)
        for (bool atTruth : {true, false}) {
            SCOPED_TRACE(::testing::Message() << set[0] << set[1] << set[2] << set[3] << set[4] << set[5] << set[6]
                                              << set[7] << set[8] << (atTruth ? " truth" : " off"));
            float Kfix[9] = {}, distFix[5] = {};
            uint32_t kFlags[9] = {}, dFlags[5] = {};
            float held[9];
            for (int q = 0; q < 9; ++q) {
                // Off-truth holds move K entries by 0.3 % plus 1 (an fx of 800 would be held at
                // 803.4) and halve the distortion terms.
                held[q] = atTruth ? truth[q] : (q < 4 ? truth[q] * 1.003f + 1.0f : truth[q] * 0.5f);
                if (q < 4) {
                    Kfix[kAt[q]] = held[q];
                    kFlags[kAt[q]] = set[q];
                } else {
                    distFix[q - 4] = held[q];
                    dFlags[q - 4] = set[q];
                }
            }
            float K[9], dist[5], poseA[16], poseB[16], rms = -1;
            std::vector<float> poses(16 * views);
            const int32_t st = QXBI_CameraCorrectParaEstimateFixPara_32f(
                s.ids.data(), s.points.data(), s.counts.data(), maxPts, views, c.idsA.data(), c.imgA.data(), 48,
                c.idsB.data(), c.imgB.data(), 48, Kfix, kFlags, distFix, dFlags, K, dist, poses.data(), poseA, poseB,
                nullptr, &rms, buf.data(), 20.f, 60.f, 0.1f, 1.f);
            ASSERT_EQ(st, 0);
            for (int q = 0; q < 9; ++q) {
                const float got = q < 4 ? K[kAt[q]] : dist[q - 4];
                if (set[q]) {
                    // Held values must come back as the same float bits, not merely close.
                    EXPECT_EQ(std::memcmp(&got, &held[q], sizeof(float)), 0) << q << " " << got << " " << held[q];
                } else if (atTruth) {
                    // Free parameters are checked only when the held ones are the truth; with
                    // wrong holds they shift to compensate.
                    EXPECT_NEAR(got, truth[q], q < 4 ? 0.1 : 2e-3) << q;
                }
            }
            EXPECT_TRUE(std::isfinite(rms));
            if (atTruth) {
                // Exact views give a near-zero error only when every held value is the truth.
                EXPECT_LT(rms, 1e-3);
            }
        }
}

}  // namespace
