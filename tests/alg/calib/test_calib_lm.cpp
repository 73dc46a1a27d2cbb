// Levenberg-Marquardt refinement of the camera model: the Jacobian against
// central differences of the residual (modes 1 and 2, a table of masks, views
// of different counts), J^T J and J^T r against dense products, the sums of
// the refinement's row tiles and its per-point model in every vector form
// against the plain forms, and the loop's stops on exact and rig data.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calib_lm_util.h"
#include "calib_model.h"
#include "calib_normal.h"
#include "calib_rig.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_calib_lm.h"
#include "qxbm_matrix.h"

namespace {

using qxtest::LmWork;

struct Problem {
    qxtest::RigConfig cfg;
    qxtest::RigData rig;
    std::vector<double> x;
    int views() const { return int(rig.cameras[0].counts.size()); }
    const qxtest::RigCameraSet& set() const { return rig.cameras[0]; }
};

Problem MakeProblem(double noise, int captures, uint32_t seed, double coverage = 0.7) {
    Problem p;
    p.cfg = qxtest::OneCamera();
    p.cfg.captures = captures;
    p.cfg.noiseSigma = noise;
    p.cfg.seed = seed;
    p.cfg.coverage = coverage;
    p.rig = qxtest::GenerateRig(p.cfg);
    p.x = qxtest::TruthVector(p.rig.cameras[0], p.cfg.cameras[0]);
    return p;
}

// Dense J (2N x m) from the column storage.
std::vector<double> Dense(const QXBI_CALIB_LM_WORK& w, int m, int rows) {
    std::vector<double> J(size_t(rows) * m, 0.0);
    for (int j = 0; j < m; ++j)
        for (int k = 0; k < w.colCounts[j]; ++k) J[size_t(w.colRows[j][k]) * m + j] = w.colValues[j][k];
    return J;
}

TEST(CalibLmJacobian, MatchesCentralDifferences) {
    // Partial views (coverage beyond the image) give different counts.
    Problem p = MakeProblem(0.0, 5, 3, 1.1);
    const int n = p.views(), m = 6 * n + 7;
    const int N = int(p.set().points.size() / 2);
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1, 1);
    // Random vectors near the truth, with visible distortion and skew.
    std::vector<double> x = p.x;
    for (int i = 0; i < 6 * n; ++i) x[i] += (i % 6 < 3 ? 0.02 : 3.0) * u(rng);
    x[6 * n + 0] = -0.2, x[6 * n + 1] = 0.15, x[6 * n + 3] = 1.5;
    const std::vector<std::vector<uint32_t>> masks = {
        qxtest::FreeMask(),
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1},
        {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7},  // only exactly 1 counts
    };
    const int maskOf[7] = {9, 10, 0, 1, 2, 4, 5};
    auto f = [&](const double* xv, double* r) {
        std::vector<double> obs(2 * N);
        double err;
        _QXBI_CameraParaEstimate_Residual(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n, xv,
                                          r, obs.data(), &err);
        for (int i = 0; i < 2 * N; ++i) r[i] = -r[i];  // the model, up to the observations
    };
    const std::vector<double> num = qxtest::NumericJacobian(f, x, 2 * N, 1e-6);
    for (int mode : {1, 2})
        for (const auto& mask : masks) {
            LmWork lw(n, p.set().maxCount());
            ASSERT_EQ(_QXBI_CameraParaEstimate_Jacobian(p.set().board2d.data(), p.set().counts.data(), n, mask.data(),
                                                        mode, x.data(), lw.w.colValues, lw.w.colRows, lw.w.colCounts),
                      1);
            const std::vector<double> J = Dense(lw.w, m, 2 * N);
            for (int j = 0; j < m; ++j) {
                // Structure: pose columns hold their view's rows, camera columns all rows.
                const int want = j < 6 * n ? 2 * p.set().counts[j / 6] : 2 * N;
                ASSERT_EQ(lw.w.colCounts[j], want) << j;
                for (int k = 1; k < lw.w.colCounts[j]; ++k) ASSERT_LT(lw.w.colRows[j][k - 1], lw.w.colRows[j][k]);
                const bool cam = j >= 6 * n;
                const int c = j - 6 * n;
                const bool held = cam && (mode == 2 || c == 3 || mask[maskOf[c]] != 1);
                for (int i = 0; i < 2 * N; ++i) {
                    const double a = J[size_t(i) * m + j];
                    if (held) {
                        ASSERT_EQ(a, 0.0) << "row " << i << " col " << j << " mode " << mode;
                    } else {
                        const double b = num[size_t(i) * m + j];
                        ASSERT_NEAR(a, b, 1e-5 * std::max(1.0, std::fabs(b))) << "row " << i << " col " << j;
                    }
                }
            }
        }
    const uint32_t* mask = masks[0].data();
    LmWork lw(n, p.set().maxCount());
    EXPECT_EQ(_QXBI_CameraParaEstimate_Jacobian(p.set().board2d.data(), p.set().counts.data(), n, mask, 3, x.data(),
                                                lw.w.colValues, lw.w.colRows, lw.w.colCounts),
              0);
}

TEST(CalibLmJacobian, NormalMatrixAndGradientAgainstDenseProducts) {
    Problem p = MakeProblem(0.5, 4, 5, 1.0);
    const int n = p.views(), m = 6 * n + 7, N = int(p.set().points.size() / 2);
    LmWork lw(n, p.set().maxCount());
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    ASSERT_EQ(_QXBI_CameraParaEstimate_Jacobian(p.set().board2d.data(), p.set().counts.data(), n, mask.data(), 1,
                                                p.x.data(), lw.w.colValues, lw.w.colRows, lw.w.colCounts),
              1);
    const std::vector<double> J = Dense(lw.w, m, 2 * N);
    std::vector<double> A(size_t(m) * m), g(m), vec(2 * N);
    for (int i = 0; i < 2 * N; ++i) vec[i] = std::sin(0.1 * i);
    _QXBI_CameraParaEstimate_JtJ(lw.w.colValues, lw.w.colRows, lw.w.colCounts, m, A.data());
    _QXBI_CameraParaEstimate_JtVec(lw.w.colValues, lw.w.colRows, lw.w.colCounts, m, vec.data(), g.data());
    for (int i = 0; i < m; ++i) {
        double gi = 0;
        for (int r = 0; r < 2 * N; ++r) gi += J[size_t(r) * m + i] * vec[r];
        ASSERT_NEAR(g[i], gi, 1e-9 * std::max(1.0, std::fabs(gi)));
        for (int j = 0; j < m; ++j) {
            double s = 0;
            for (int r = 0; r < 2 * N; ++r) s += J[size_t(r) * m + i] * J[size_t(r) * m + j];
            ASSERT_NEAR(A[size_t(i) * m + j], s, 1e-9 * std::max(1.0, std::fabs(s))) << i << "," << j;
        }
    }
}

// J^T J and J^T vec of hand-made columns against sums formed here: every
// pair's products at its common rows summed from +0 in increasing row order,
// every column's products with vec in the order of its list, bit for bit. The
// columns list consecutive rows (disjoint, overlapping, nested and equal
// ranges, runs of equal ranges longer than four and than eight) or rows with gaps, or none;
// the values span 32 orders of magnitude, so a sum taken in another order
// shows.
TEST(CalibLmJacobian, NormalMatrixAndGradientSumInOrder) {
    struct Col {
        std::vector<int32_t> rows;
        std::vector<double> values;
    };
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-16, 16);
    std::vector<Col> cols;
    auto add = [&](std::vector<int32_t> rows) {
        Col c;
        c.rows = std::move(rows);
        for (size_t k = 0; k < c.rows.size(); ++k) c.values.push_back(u(rng) * std::pow(10.0, e(rng)));
        cols.push_back(std::move(c));
    };
    auto range = [](int32_t from, int32_t count) {
        std::vector<int32_t> r(count);
        for (int32_t k = 0; k < count; ++k) r[k] = from + k;
        return r;
    };
    for (int k = 0; k < 6; ++k) add(range(0, 40));   // a run of six equal ranges
    for (int k = 0; k < 11; ++k) add(range(2, 20));  // a run of eleven: more than one side-by-side group
    add(range(10, 12));
    add(range(30, 25));  // reaches past the others
    add(range(60, 5));   // disjoint
    add({});
    add({0, 2, 4, 6, 8, 31, 33, 39, 41});  // gaps
    for (int k = 0; k < 5; ++k) add(range(5, 30));
    add({3, 4, 5, 20, 21, 22, 23, 50});
    add({10, 11, 12, 13, 15});  // a gap after four consecutive rows
    add({10, 11, 12, 13, 14});
    add(range(39, 1));
    const int m = int(cols.size());
    std::vector<const double*> values(m);
    std::vector<const int32_t*> rows(m);
    std::vector<int32_t> counts(m);
    for (int j = 0; j < m; ++j) {
        values[j] = cols[j].values.data();
        rows[j] = cols[j].rows.data();
        counts[j] = int32_t(cols[j].rows.size());
    }
    std::vector<double> A(size_t(m) * m, -1.0);
    _QXBI_CameraParaEstimate_JtJ(values.data(), rows.data(), counts.data(), m, A.data());
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double s = 0.0;
            for (size_t a = 0; a < cols[i].rows.size(); ++a)
                for (size_t b = 0; b < cols[j].rows.size(); ++b)
                    if (cols[i].rows[a] == cols[j].rows[b]) s += cols[i].values[a] * cols[j].values[b];
            // A[j][i] is the sum of column j's products with column i.
            const double want = i <= j ? s : A[size_t(j) * m + i];
            EXPECT_EQ(std::memcmp(&A[size_t(i) * m + j], &want, sizeof(double)), 0)
                << i << "," << j << ": " << A[size_t(i) * m + j] << " vs " << want;
        }
    // J^T vec: each column's products summed from +0 in the order of its list.
    std::vector<double> vec(70), out(m, -1.0);
    for (double& v : vec) v = u(rng) * std::pow(10.0, e(rng));
    _QXBI_CameraParaEstimate_JtVec(values.data(), rows.data(), counts.data(), m, vec.data(), out.data());
    for (int j = 0; j < m; ++j) {
        double want = 0.0;
        for (size_t k = 0; k < cols[j].rows.size(); ++k) want += cols[j].values[k] * vec[cols[j].rows[k]];
        EXPECT_EQ(std::memcmp(&out[j], &want, sizeof(double)), 0) << j << ": " << out[j] << " vs " << want;
    }
}

// The refinement's tile sums: each form adds to running sums (started from
// values of their own) the products of tile columns i <= j over the first
// len rows, row after row; against the sums formed here bit for bit, at
// every length up to a whole tile (odd ones leave every lane count), with
// values over 32 orders of magnitude, signed zeros, an infinity and a NaN.
// The lanes below column i of each row of sums, which no form may touch,
// keep their marks.
TEST(CalibLmJacobian, TileSumsOfEveryFormHaveTheBitsOfSumsInOrder) {
    using qx::calib::ArrowSums;
    using qx::calib::kTileCols;
    using qx::calib::kTileRows;
    using qx::calib::kTileStep;
    using qx::common::SimdLevel;
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> e(-16, 16);
    auto value = [&] { return u(rng) * std::pow(10.0, e(rng)); };
    std::vector<double> tile(size_t(kTileRows) * kTileStep, 0.0);
    for (int t = 0; t < kTileRows; ++t)
        for (int c = 0; c < kTileCols; ++c) tile[size_t(t) * kTileStep + c] = value();
    tile[size_t(3) * kTileStep + 5] = -0.0;
    tile[size_t(4) * kTileStep + 13] = 0.0;
    tile[size_t(50) * kTileStep + 2] = HUGE_VAL;
    tile[size_t(61) * kTileStep + 9] = std::nan("");
    ArrowSums start;
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j < kTileStep; ++j) start.acc[i][j] = j < i ? 1234.5 + j : (j <= 13 ? value() : 0.0);
    start.acc[2][7] = -0.0;
    for (int len : {0, 1, 2, 3, 5, 7, 8, 9, 31, 33, 63, 64}) {
        SCOPED_TRACE(len);
        ArrowSums want = start;
        for (int t = 0; t < len; ++t)
            for (int i = 0; i < 13; ++i)
                for (int j = i; j < kTileCols; ++j)
                    want.acc[i][j] += tile[size_t(t) * kTileStep + i] * tile[size_t(t) * kTileStep + j];
        for (SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            ArrowSums got = start;
            qx::calib::accumulateTileOf(level)(tile.data(), len, &got);
            for (int i = 0; i < 13; ++i)
                for (int j = 0; j <= 13; ++j)
                    EXPECT_EQ(std::memcmp(&got.acc[i][j], &want.acc[i][j], sizeof(double)), 0)
                        << i << "," << j << ": " << got.acc[i][j] << " vs " << want.acc[i][j];
        }
    }
}

// Equal values: the same bits, or NaN on both sides.
bool SameOrBothNan(const double* a, const double* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
    return true;
}

// The per-point model's forms (tile rows of the Jacobian and r, residuals
// with their running sum) against the plain ones, bit for bit, at every
// count up to past two vectors of eight (every tail), with camera
// parameters free and held, a point on the camera plane (a division by 0)
// and one behind it. The tile rows past the points, and the residual and
// observation entries past them, keep their marks (blocks of exactly the
// size given).
TEST(CalibLmJacobian, ModelFormsHaveThePlainBits) {
    using qx::calib::kTileRows;
    using qx::calib::kTileStep;
    using qx::common::SimdLevel;
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1, 1);
    qx::calib::ViewFrame f{};
    for (double& v : f.R) v = u(rng);
    for (auto& row : f.dR)
        for (double& v : row) v = u(rng);
    f.R[6] = 0.1;
    f.R[7] = -0.05;
    const double p[6] = {0.1, -0.2, 0.3, 0.05, -0.02, 1.5};
    const double cam[7] = {-0.21, 0.07, 812.5, 0.0, 640.25, 809.75, 480.5};
    std::vector<float> board(2 * 21), image(2 * 21);
    for (size_t k = 0; k < board.size(); ++k) {
        board[k] = float(u(rng) * 0.3);
        image[k] = float(640 + 400 * u(rng));
    }
    // Point 5 on the camera plane (Pc z = 0), point 12 behind it.
    board[10] = float((-p[5]) / f.R[6]);
    board[11] = 0.0f;
    board[24] = float((-2 * p[5]) / f.R[6]);
    board[25] = 0.0f;
    std::vector<double> r(2 * 21);
    for (double& v : r) v = u(rng);
    const double mark = -12345.678;
    const bool allFree[7] = {true, true, true, false, true, true, true};
    const bool held[7] = {false, false, true, false, false, true, true};
    const std::vector<SimdLevel> levels = qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512});
    for (const bool* freeCam : {allFree, held}) {
        for (int n = 0; n <= 21; ++n) {
            SCOPED_TRACE(n);
            const size_t tileCount = size_t(kTileRows) * kTileStep;
            std::vector<double> want(tileCount, mark);
            qx::calib::tileRowsPlain(f, p, cam, freeCam, board.data(), r.data(), n, want.data());
            std::vector<double> wantR(2 * n, mark), wantObs(2 * n, mark);
            double wantTotal = 0.5;
            qx::calib::residualsPlain(f.R, p + 3, cam, board.data(), image.data(), n, wantR.data(), wantObs.data(),
                                      &wantTotal);
            for (SimdLevel level : levels) {
                SCOPED_TRACE(qxtest::simdLevelName(level));
                qxtest::Scratch tile(tileCount * sizeof(double));
                for (size_t k = 0; k < tileCount; ++k) tile.as<double>()[k] = mark;
                qx::calib::tileRowsOf(level)(f, p, cam, freeCam, board.data(), r.data(), n, tile.as<double>());
                EXPECT_TRUE(SameOrBothNan(tile.as<double>(), want.data(), tileCount));
                qxtest::Scratch rr(2 * size_t(n) * sizeof(double)), obs(2 * size_t(n) * sizeof(double));
                double total = 0.5;
                qx::calib::residualsOf(level)(f.R, p + 3, cam, board.data(), image.data(), n, rr.as<double>(),
                                              obs.as<double>(), &total);
                EXPECT_TRUE(SameOrBothNan(rr.as<double>(), wantR.data(), 2 * size_t(n)));
                EXPECT_TRUE(SameOrBothNan(obs.as<double>(), wantObs.data(), 2 * size_t(n)));
                EXPECT_TRUE(SameOrBothNan(&total, &wantTotal, 1));
            }
            // The plain form wrote the points' rows, nothing past them.
            for (size_t k = size_t(2 * n) * kTileStep; k < tileCount; ++k) ASSERT_EQ(want[k], mark) << k;
        }
    }
}

TEST(CalibLmLoop, ZeroGradientReturnsAtOnce) {
    // Identity poses at z = 1 with fx = fy = 1 and no distortion project the
    // board points onto themselves exactly: residual and gradient are 0.
    const int views = 2;
    std::vector<float> board, image;
    std::vector<int32_t> counts = {4, 5};
    for (int k = 0; k < 9; ++k) {
        board.push_back(0.125f * float(k % 3) - 0.25f);
        board.push_back(0.25f * float(k / 3) - 0.5f);
    }
    image = board;
    std::vector<double> x0 = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    std::vector<double> x(x0.size(), 9.0);
    LmWork lw(views, 5);
    uint32_t it = 77;
    double err = -1;
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(board.data(), image.data(), counts.data(), views, mask.data(),
                                                x0.data(), x.data(), &it, 1, &err, &lw.w),
              1);
    EXPECT_EQ(it, 0u);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(err, 0.0);
    EXPECT_EQ(_QXBI_CameraParaEstimate_LMRefine(board.data(), image.data(), counts.data(), views, mask.data(),
                                                x0.data(), x.data(), &it, 0, &err, &lw.w),
              0);
}

// The damped matrix lies in the work at step m (one view of up to three
// points: the padded rows do not fit) or with a row step past m over the
// column arrays' storage: a view of three points refined in work carved for
// three and for four points takes the same steps, at every SIMD level.
TEST(CalibLmLoop, DampedLayoutsGiveTheSameResult) {
    using qx::common::SimdLevel;
    const std::vector<float> board = {-0.1f, -0.05f, 0.12f, -0.02f, 0.03f, 0.11f};
    const std::vector<float> image = {512.5f, 401.25f, 745.0f, 455.5f, 633.75f, 578.0f};
    const std::vector<int32_t> counts = {3};
    const std::vector<double> x0 = {0.05, -0.03, 0.02, 0.01, -0.02, 0.9, -0.1, 0.02, 800, 0, 640, 790, 480};
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::vector<uint32_t> mask = qxtest::FreeMask();
        for (SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            qx::common::setSimdLevelCap(level);
            std::vector<double> x[2];
            uint32_t it[2] = {};
            double err[2] = {};
            for (int c = 0; c < 2; ++c) {
                LmWork lw(1, 3 + c);
                // Step m in the damped block after the normal matrix, or
                // padded rows from the first column array on.
                if (c == 0)
                    EXPECT_GT(lw.w.damped, lw.w.normal);
                else
                    EXPECT_LT(lw.w.damped, lw.w.colValues[0] + 8);
                x[c].assign(x0.size(), 0.0);
                ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(board.data(), image.data(), counts.data(), 1, mask.data(),
                                                            x0.data(), x[c].data(), &it[c], mode, &err[c], &lw.w),
                          1);
            }
            EXPECT_GT(it[0], 1u);
            EXPECT_EQ(it[0], it[1]);
            EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), x0.size() * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&err[0], &err[1], sizeof(double)), 0);
        }
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    }
}

TEST(CalibLmLoop, PerturbedStartReachesTheTruthOnNoiseFreeData) {
    Problem p = MakeProblem(0.0, 8, 11);
    const int n = p.views(), m = 6 * n + 7;
    std::vector<double> x0 = p.x;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 6 * n; ++i) x0[i] += (i % 6 < 3 ? 0.01 : 2.0) * u(rng);
    x0[6 * n + 0] += 0.03;  // k1
    x0[6 * n + 2] *= 1.02;  // fx
    x0[6 * n + 4] += 4;     // cx
    x0[6 * n + 5] *= 0.98;  // fy
    x0[6 * n + 6] -= 3;     // cy
    std::vector<double> x(m);
    LmWork lw(n, p.set().maxCount());
    uint32_t it = 0;
    double err = -1;
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n,
                                                mask.data(), x0.data(), x.data(), &it, 1, &err, &lw.w),
              1);
    EXPECT_GT(it, 0u);
    EXPECT_LT(err, 1e-4);  // float rounding of the observations only
    for (int c : {2, 4, 5, 6}) EXPECT_NEAR(x[6 * n + c], p.x[6 * n + c], 1e-6 * p.x[6 * n + 2]) << c;
    EXPECT_NEAR(x[6 * n + 0], p.x[6 * n + 0], 1e-5);
    EXPECT_EQ(x[6 * n + 3], 0.0);  // skew held
    // The reported error describes the returned vector.
    std::vector<double> r(p.set().points.size()), obs(r.size());
    double e2 = 0;
    _QXBI_CameraParaEstimate_Residual(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n, x.data(),
                                      r.data(), obs.data(), &e2);
    EXPECT_EQ(err, e2);
}

TEST(CalibLmLoop, HeldParametersAndModeTwoKeepTheCamera) {
    Problem p = MakeProblem(0.3, 6, 21);
    const int n = p.views(), m = 6 * n + 7;
    std::vector<double> x0 = p.x;
    x0[6 * n + 2] *= 1.01;
    x0[6 * n + 3] = 0.7;  // a skew value: held
    x0[6 * n + 4] += 2;
    for (int i = 0; i < 6 * n; ++i) x0[i] += (i % 6 < 3 ? 0.005 : 1.0);
    // fx and cx held by the mask, the rest free.
    const std::vector<uint32_t> mask = {0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1};
    std::vector<double> x(m);
    LmWork lw(n, p.set().maxCount());
    uint32_t it = 0;
    double err = 0;
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n,
                                                mask.data(), x0.data(), x.data(), &it, 1, &err, &lw.w),
              1);
    EXPECT_EQ(x[6 * n + 2], x0[6 * n + 2]);
    EXPECT_EQ(x[6 * n + 3], x0[6 * n + 3]);
    EXPECT_EQ(x[6 * n + 4], x0[6 * n + 4]);
    EXPECT_NE(x[6 * n + 5], x0[6 * n + 5]);
    // Mode 2 with every mask entry set moves only the poses.
    const std::vector<uint32_t> all(11, 1);
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n,
                                                all.data(), x0.data(), x.data(), &it, 2, &err, &lw.w),
              1);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(x[6 * n + c], x0[6 * n + c]) << c;
    EXPECT_NE(x[0], x0[0]);
    // In place (x0 == x) works as well.
    std::vector<double> y = x0;
    ASSERT_EQ(_QXBI_CameraParaEstimate_LMRefine(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(), n,
                                                all.data(), y.data(), y.data(), &it, 2, &err, &lw.w),
              1);
    EXPECT_EQ(y, x);
}

// The loop written out here with the matrix library's inversion and the
// refinement's own pieces (its stops, damping and acceptance as documented):
// the refinement's vector, iteration count and error have its bits at every
// SIMD level, on noisy views with fx held (as in the focal scan) and free.
struct RefLoop {
    int iterations = 0;
    double err = 0;
};

RefLoop ReferenceLoop(const qxtest::RigCameraSet& set, int n, const uint32_t* mask, std::vector<double>* x,
                      const QXBI_CALIB_LM_WORK& w) {
    const int m = 6 * n + 7;
    const int64_t rows = int64_t(set.points.size());
    auto linearise = [&](double* err) {
        _QXBI_CameraParaEstimate_Jacobian(set.board2d.data(), set.counts.data(), n, mask, 1, x->data(), w.colValues,
                                          w.colRows, w.colCounts);
        _QXBI_CameraParaEstimate_JtJ(w.colValues, w.colRows, w.colCounts, m, w.normal);
        _QXBI_CameraParaEstimate_Residual(set.board2d.data(), set.points.data(), set.counts.data(), n, x->data(),
                                          w.residual, w.observed, err);
        _QXBI_CameraParaEstimate_JtVec(w.colValues, w.colRows, w.colCounts, m, w.residual, w.gradient);
    };
    auto sumSq = [&](const double* v) {
        double s = 0;
        for (int64_t i = 0; i < rows; ++i) s += v[i] * v[i];
        return s;
    };
    auto maxAbs = [&](const double* v) {
        double a = 0;
        for (int i = 0; i < m; ++i) a = std::max(a, std::fabs(v[i]));
        return a;
    };
    RefLoop out;
    linearise(&out.err);
    bool found = maxAbs(w.gradient) <= 1e-15;
    double mu = 0;
    for (int i = 0; i < m * m; ++i) mu = std::max(mu, w.normal[i]);
    mu *= 1e-3;
    double nu = 2, rr = sumSq(w.residual);
    std::vector<double> inv(size_t(m) * m), step(m), trial(m), rt(rows), obs(rows);
    std::vector<uint32_t> piv(2 * size_t(m));
    while (!found && out.iterations < 500) {
        ++out.iterations;
        inv.assign(w.normal, w.normal + size_t(m) * m);
        for (int i = 0; i < m; ++i) inv[size_t(i) * m + i] += mu;
        if (!_QXBM_Invert_64f_I(inv.data(), m, QXBI_SIZE{m, m}, piv.data())) break;
        for (int i = 0; i < m; ++i) {
            double sum = 0;
            for (int j = 0; j < m; ++j) sum += inv[size_t(i) * m + j] * w.gradient[j];
            step[i] = sum;
        }
        double hn = 0, xn = 0;
        QXBI_Calib_NormL2_64f(step.data(), m, &hn);
        QXBI_Calib_NormL2_64f(x->data(), m, &xn);
        if (hn <= 1e-15 * xn) break;
        for (int i = 0; i < m; ++i) trial[i] = (*x)[i] + step[i];
        double et = 0;
        _QXBI_CameraParaEstimate_Residual(set.board2d.data(), set.points.data(), set.counts.data(), n, trial.data(),
                                          rt.data(), obs.data(), &et);
        const double rrTrial = sumSq(rt.data());
        double denom = 0;
        for (int i = 0; i < m; ++i) denom += step[i] * (mu * step[i] + w.gradient[i]);
        const double rho = (rr - rrTrial) / denom;
        if (rho > 0) {
            *x = trial;
            linearise(&out.err);
            rr = sumSq(w.residual);
            found = maxAbs(w.gradient) <= 1e-15 || rr <= 1e-15;
            const double t = 2 * rho - 1;
            mu *= std::max(1.0 / 3.0, 1 - t * t * t);
            nu = 2;
        } else {
            mu *= nu;
            nu *= 2;
        }
    }
    return out;
}

TEST(CalibLmLoop, StepsHaveTheBitsOfTheMatrixLibraryInverse) {
    using qx::common::SimdLevel;
    Problem p = MakeProblem(0.4, 12, 5);
    const int n = p.views(), m = 6 * n + 7;
    std::vector<double> x0 = p.x;
    for (int i = 0; i < 6 * n; ++i) x0[i] += (i % 6 < 3 ? 0.004 : 1.5);
    x0[6 * n + 2] *= 1.03;
    x0[6 * n + 4] += 3;
    const std::vector<uint32_t> heldFx = {0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1};
    for (const std::vector<uint32_t>& mask : {qxtest::FreeMask(), heldFx}) {
        LmWork ref(n, p.set().maxCount());
        std::vector<double> want = x0;
        const RefLoop r = ReferenceLoop(p.set(), n, mask.data(), &want, ref.w);
        ASSERT_GT(r.iterations, 3);
        for (SimdLevel level : qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512})) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            qx::common::setSimdLevelCap(level);
            LmWork lw(n, p.set().maxCount());
            std::vector<double> x(m);
            uint32_t it = 0;
            double err = 0;
            ASSERT_EQ(
                _QXBI_CameraParaEstimate_LMRefine(p.set().board2d.data(), p.set().points.data(), p.set().counts.data(),
                                                  n, mask.data(), x0.data(), x.data(), &it, 1, &err, &lw.w),
                1);
            EXPECT_EQ(int(it), r.iterations);
            EXPECT_EQ(std::memcmp(x.data(), want.data(), m * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&err, &r.err, sizeof(double)), 0);
        }
        qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    }
}

}  // namespace
