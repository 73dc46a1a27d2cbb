// Rotation angles, matrix helpers, point thinning and pairing by board id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "qxbi_calib_math.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void Mul3(const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
}

// (Rz(b) Ry(a) Rx(c))^T from elementary rotations.
void Reference(const double* ang, double* R) {
    const double a = ang[0], b = ang[1], c = ang[2];
    const double Rx[9] = {1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c)};
    const double Ry[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    const double Rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
    double T[9], P[9];
    Mul3(Ry, Rx, T);
    Mul3(Rz, T, P);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i * 3 + j] = P[j * 3 + i];
}

TEST(CalibAngles, MatrixEqualsProductOfElementaryRotations) {
    for (double a : {-1.2, 0.0, 0.4, 2.5})
        for (double b : {-2.8, -0.3, 1.9})
            for (double c : {-1.7, 0.6, 3.0}) {
                const double ang[3] = {a, b, c};
                double R[9], ref[9], Rt[9];
                ASSERT_EQ(QXBI_Calib_eulerian_to_matrix(ang, R), QXB_STS_OK);
                Reference(ang, ref);
                QXBI_Calib_eulerian_to_mat_invert(ang, Rt);
                for (int i = 0; i < 9; ++i) {
                    EXPECT_NEAR(R[i], ref[i], 1e-15);
                    EXPECT_EQ(Rt[i], R[(i % 3) * 3 + i / 3]);
                }
            }
}

TEST(CalibAngles, IdentityBothWays) {
    const double zero[3] = {0, 0, 0};
    double R[9], ang[3] = {9, 9, 9};
    _QXBI_Calib_eulerian_to_matrix(zero, R);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], (i % 4 == 0) ? 1.0 : 0.0);
    ASSERT_EQ(QXBI_Calib_matrix_to_eulerian(R, ang), QXB_STS_OK);
    for (double x : ang) EXPECT_EQ(x, 0.0);
}

// Round trips reproduce the rotation (not necessarily the numbers), over a
// grid that includes |b|, |c| beyond pi/2 and a near +-pi/2.
TEST(CalibAngles, RoundTripReproducesRotation) {
    std::vector<double> as = {-kPi / 2 + 1e-3, -1.3, -0.4, 0.0, 0.7, 1.5, kPi / 2 - 1e-3};
    std::vector<double> bcs = {-3.0, -2.0, -kPi / 2, -0.5, 0.0, 0.8, kPi / 2, 2.2, 3.1};
    for (double a : as)
        for (double b : bcs)
            for (double c : bcs) {
                const double ang[3] = {a, b, c};
                double R[9], back[3], R2[9];
                _QXBI_Calib_eulerian_to_matrix(ang, R);
                _QXBI_Calib_matrix_to_eulerian(R, back);
                _QXBI_Calib_eulerian_to_matrix(back, R2);
                for (int i = 0; i < 9; ++i) ASSERT_NEAR(R2[i], R[i], 2e-6) << a << " " << b << " " << c;
                // b and c come back folded into [-pi/2, 3pi/2].
                for (int k = 1; k < 3; ++k) {
                    EXPECT_GE(back[k], -kPi / 2 - 1e-9);
                    EXPECT_LE(back[k], 1.5 * kPi + 1e-6);
                }
            }
}

TEST(CalibAngles, SineArgumentsOutsideTheDomainAreTruncated) {
    // A non-rotation whose r1 / cos a exceeds 1: truncated to 1, so b = pi/2.
    const double R[9] = {0.0, 1.3, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    double ang[3];
    _QXBI_Calib_matrix_to_eulerian(R, ang);
    EXPECT_EQ(ang[0], 0.0);
    EXPECT_DOUBLE_EQ(ang[1], kPi / 2);
    // Far outside the int range: still a finite angle argument, no integer
    // conversion on the way.
    const double S[9] = {1.0, 1e300, 0.0, 0.0, 1.0, -3e12, 0.0, 0.0, 1.0};
    _QXBI_Calib_matrix_to_eulerian(S, ang);
    EXPECT_TRUE(std::isnan(ang[1]));
    EXPECT_TRUE(std::isnan(ang[2]));
}

TEST(CalibAngles, CheckedFormsRejectNull) {
    double R[9], ang[3] = {0, 0, 0};
    EXPECT_EQ(QXBI_Calib_eulerian_to_matrix(nullptr, R), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_Calib_eulerian_to_matrix(ang, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_Calib_matrix_to_eulerian(nullptr, ang), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_Calib_matrix_to_eulerian(R, nullptr), QXB_STS_ERR_NULL_PTR);
}

TEST(CalibMatrix, TransposeEyeNorm) {
    const double src[6] = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
    double dst[6] = {0};
    QXBI_Calib_Matrix_transpositon(src, QXBI_SIZE{3, 2}, dst);
    const double want[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], want[i]);
    double e[12];
    for (double& x : e) x = 9;
    QXBI_Calib_Matrix_eye(3, 4, e);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(e[i * 4 + j], i == j ? 1.0 : 0.0);
    double n = -1;
    QXBI_Calib_NormL2_64f(want, 6, &n);
    EXPECT_DOUBLE_EQ(n, std::sqrt(91.0));
    QXBI_Calib_NormL2_64f(want, 0, &n);
    EXPECT_EQ(n, 0.0);
}

TEST(CalibThinning, ThousandToFourHundred) {
    std::vector<int32_t> idx(400, -1);
    int32_t count = 0;
    QXBI_Calib_point_sample_index(1000, 400, idx.data(), &count);
    ASSERT_EQ(count, 400);
    EXPECT_EQ(idx.front(), 0);
    EXPECT_EQ(idx.back(), 999);
    std::set<int> gaps;
    for (int i = 1; i < 400; ++i) gaps.insert(idx[i] - idx[i - 1]);
    EXPECT_EQ(gaps, (std::set<int>{2, 3}));
}

TEST(CalibThinning, FewPointsKeepAll) {
    for (int n : {1, 57, 400}) {
        std::vector<int32_t> idx(n, -1);
        int32_t count = 0;
        QXBI_Calib_point_sample_index(n, 400, idx.data(), &count);
        ASSERT_EQ(count, n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(idx[i], i);
    }
    std::vector<int32_t> idx(400);
    int32_t count = 0;
    QXBI_Calib_point_sample_index(401, 400, idx.data(), &count);
    EXPECT_EQ(count, 400);
    EXPECT_EQ(idx.back(), 400);
}

// Counts near the top of the 32-bit range, where the single-precision
// position of the last index may round to 2^31: every index lies in 0..n-1,
// never decreases, and stays within the float rounding (a few units in the
// last place of the position, plus the half of the final rounding) of the
// exact position i (n - 1) / (limit - 1); the first index is 0. Where the
// position of the last index rounds to 2^31 (n = 2^31 - 1 with limits 2 and
// 400) the last index is n - 1.
TEST(CalibThinning, IndicesStayInRangeAtTheTopOfTheIntRange) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    auto check = [](int32_t n, int32_t limit, bool lastIsEnd) {
        SCOPED_TRACE(testing::Message() << "n " << n << " limit " << limit);
        std::vector<int32_t> idx(static_cast<size_t>(limit), -1);
        int32_t count = -1;
        QXBI_Calib_point_sample_index(n, limit, idx.data(), &count);
        ASSERT_EQ(count, limit);
        EXPECT_EQ(idx[0], 0);
        for (int32_t i = 0; i < limit; ++i) {
            ASSERT_GE(idx[i], 0) << i;
            ASSERT_LE(idx[i], n - 1) << i;
            if (i > 0) {
                ASSERT_GE(idx[i], idx[i - 1]) << i;
            }
            const double exact = static_cast<double>(i) * (static_cast<double>(n) - 1) / (limit - 1);
            ASSERT_LE(std::fabs(idx[i] - exact), 4.0 * std::ldexp(exact, -24) + 0.5) << i;
        }
        if (lastIsEnd) {
            EXPECT_EQ(idx[static_cast<size_t>(limit) - 1], n - 1);
        }
    };
    struct Case {
        int32_t n, limit;
        bool lastIsEnd;
    };
    for (const Case c : {Case{kMax, 400, true},
                         {kMax, 2, true},
                         {kMax, 3, false},
                         {kMax, 4096, false},
                         {kMax - 1, 400, false},
                         {kMax - 63, 2, false},
                         {(1 << 30) + 1, 400, false},
                         {(1 << 24) + 1, 400, false}})
        check(c.n, c.limit, c.lastIsEnd);
    // Every count of the top 2048 with the calibrations' limit.
    for (int32_t n = kMax; n > kMax - 2048; --n) check(n, 400, false);
}

struct Corners {
    std::vector<float> pts;
    std::vector<int32_t> ids;
};

// A random subset of a cols x rows board, in row-major id order.
Corners RandomSubset(std::mt19937& rng, int cols, int rows, double keep) {
    std::uniform_real_distribution<double> u(0, 1);
    Corners c;
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < cols; ++col)
            if (u(rng) < keep) {
                c.ids.push_back(col);
                c.ids.push_back(r);
                c.pts.push_back(float(u(rng) * 100));
                c.pts.push_back(float(u(rng) * 100));
            }
    return c;
}

TEST(CalibPairing, MatchesBruteForceOnRandomSubsets) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 30; ++trial) {
        const Corners a = RandomSubset(rng, 11, 8, 0.7), b = RandomSubset(rng, 11, 8, 0.6);
        const int nA = int(a.ids.size() / 2), nB = int(b.ids.size() / 2);
        std::vector<float> pa(5000), pb(5000);
        std::vector<int32_t> ia(5000), ib(5000);
        int32_t count = -1;
        _QXBI_same_obj_point_corner_get(a.pts.data(), a.ids.data(), nA, b.pts.data(), b.ids.data(), nB, pa.data(),
                                        ia.data(), pb.data(), ib.data(), &count);
        int k = 0;
        for (int i = 0; i < nA; ++i)
            for (int j = 0; j < nB; ++j)
                if (a.ids[2 * i] == b.ids[2 * j] && a.ids[2 * i + 1] == b.ids[2 * j + 1]) {
                    ASSERT_LT(k, count);
                    EXPECT_EQ(ia[2 * k], a.ids[2 * i]);
                    EXPECT_EQ(ib[2 * k + 1], b.ids[2 * j + 1]);
                    EXPECT_EQ(pa[2 * k], a.pts[2 * i]);
                    EXPECT_EQ(pb[2 * k + 1], b.pts[2 * j + 1]);
                    ++k;
                }
        EXPECT_EQ(count, k);
    }
}

TEST(CalibPairing, FullListsAreCopiedWithoutComparing) {
    std::vector<float> pa(5000), pb(5000), oa(5000), ob(5000);
    std::vector<int32_t> ia(5000), ib(5000), oia(5000), oib(5000);
    for (int i = 0; i < 5000; ++i) {
        pa[i] = float(i);
        pb[i] = float(-i);
        ia[i] = i % 50;         // A: ids of a 50 x 50 board
        ib[i] = 49 - (i % 50);  // B: ids that never match in order
    }
    int32_t count = 0;
    _QXBI_same_obj_point_corner_get(pa.data(), ia.data(), 2500, pb.data(), ib.data(), 2500, oa.data(), oia.data(),
                                    ob.data(), oib.data(), &count);
    EXPECT_EQ(count, 2500);
    EXPECT_EQ(oa, pa);
    EXPECT_EQ(ob, pb);
    EXPECT_EQ(oib, ib);
    // One element fewer: the ids are compared again.
    _QXBI_same_obj_point_corner_get(pa.data(), ia.data(), 2499, pb.data(), ib.data(), 2500, oa.data(), oia.data(),
                                    ob.data(), oib.data(), &count);
    EXPECT_LT(count, 2500);
}

}  // namespace
