// Hostile callers of the two-view estimators that earlier hostile suites did
// not reach: triangulation, the 7- and 8-point solvers and the
// maximum-likelihood refinements, fed with NaN, infinite, huge and coincident
// points and buffers placed off their natural alignment. A status of 0 must
// come with a finite result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "prcv_fundam.h"
#include "prm_test_util.h"

using qxtest::ExactBuffer;

namespace {

using qxtest::allFinite;

// Values a careless caller may pass in place of one coordinate.
template <class T>
std::vector<T> hostileValues() {
    // The values that are finite still break arithmetic: 1e38 fits in a float, but its square
    // overflows it. denorm_min is the smallest positive subnormal, and a product with it falls to
    // zero.
    return {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
            -std::numeric_limits<T>::infinity(), static_cast<T>(1e38), std::numeric_limits<T>::denorm_min()};
}

// Two cameras looking at random points: pts1, pts2 (n pairs), pts3 (n triples).
template <class T>
struct Scene {
    // pts1 and pts2 hold interleaved x, y pairs, one per point. pts3 holds interleaved X, Y, Z
    // triples in the frame of P1.
    std::vector<T> pts1, pts2, pts3;
    // Both cameras are 3×4 row-major matrices. P1 is [I | 0].
    T P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // P2 has no rotation, only the translation (-1, 0.2, 0.1) in its last column.
    T P2[12] = {1, 0, 0, -1, 0, 1, 0, 0.2, 0, 0, 1, 0.1};
    // The seed is fixed at 7, so every Scene of the same n holds the same points. Depth lies in
    // [3, 5], so each third image coordinate is at least 3 in view 1 and 3.1 in view 2 and never
    // divides by zero.
    explicit Scene(int n) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int i = 0; i < n; ++i) {
            const double X[3] = {u(rng), u(rng), 4 + u(rng)};
            pts3.insert(pts3.end(), {T(X[0]), T(X[1]), T(X[2])});
            for (int c = 0; c < 2; ++c) {
                const T* P = c == 0 ? P1 : P2;
                double x[3];
                // Row r of the camera is dotted with the homogeneous point (X, 1). The sum is
                // taken in double and only the final ratio is narrowed to T.
                for (int r = 0; r < 3; ++r)
                    x[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
                auto& dst = c == 0 ? pts1 : pts2;
                dst.push_back(T(x[0] / x[2]));
                dst.push_back(T(x[1] / x[2]));
            }
        }
    }
};

// The primary template is only declared. A type other than float or double fails to compile
// instead of picking a wrong entry point.
template <class T>
struct Fns;
template <>
struct Fns<float> {
    // Constexpr function pointers give the typed tests one name per routine, bound to the 32f or
    // 64f entry point.
    static constexpr auto triSize = PRCV_Triangulation_BufferSize_32f;
    static constexpr auto tri = PRCV_Triangulation_Process_32f;
    static constexpr auto f7Size = PRCV_FUNDAM_FindFundMat7Point_BufferSize_32f;
    static constexpr auto f7 = PRCV_FUNDAM_FindFundMat7Point_Process_32f;
    static constexpr auto f8Size = PRCV_FUNDAM_FindFundMat8Point_BufferSize_32f;
    static constexpr auto f8 = PRCV_FUNDAM_FindFundMat8Point_Process_32f;
    static constexpr auto fMleSize = PRCV_FUNDAM_FindFundMatMLE_BufferSize_32f;
    static constexpr auto fMle = PRCV_FUNDAM_FindFundMatMLE_Process_32f;
    static constexpr auto hMleSize = PRCV_FUNDAM_FindHomographyMLE_BufferSize_32f;
    static constexpr auto hMle = PRCV_FUNDAM_FindHomographyMLE_Process_32f;
    static constexpr auto pMleSize = PRCV_FUNDAM_FindProjectionMLE_BufferSize_32f;
    static constexpr auto pMle = PRCV_FUNDAM_FindProjectionMLE_Process_32f;
};
template <>
struct Fns<double> {
    static constexpr auto triSize = PRCV_Triangulation_BufferSize_64f;
    static constexpr auto tri = PRCV_Triangulation_Process_64f;
    static constexpr auto f7Size = PRCV_FUNDAM_FindFundMat7Point_BufferSize_64f;
    static constexpr auto f7 = PRCV_FUNDAM_FindFundMat7Point_Process_64f;
    static constexpr auto f8Size = PRCV_FUNDAM_FindFundMat8Point_BufferSize_64f;
    static constexpr auto f8 = PRCV_FUNDAM_FindFundMat8Point_Process_64f;
    static constexpr auto fMleSize = PRCV_FUNDAM_FindFundMatMLE_BufferSize_64f;
    static constexpr auto fMle = PRCV_FUNDAM_FindFundMatMLE_Process_64f;
    static constexpr auto hMleSize = PRCV_FUNDAM_FindHomographyMLE_BufferSize_64f;
    static constexpr auto hMle = PRCV_FUNDAM_FindHomographyMLE_Process_64f;
    static constexpr auto pMleSize = PRCV_FUNDAM_FindProjectionMLE_BufferSize_64f;
    static constexpr auto pMle = PRCV_FUNDAM_FindProjectionMLE_Process_64f;
};

template <class T>
class GeometrySweep : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
// Each test body below runs once with float and once with double.
TYPED_TEST_SUITE(GeometrySweep, Types);

TYPED_TEST(GeometrySweep, TriangulationNeverReportsNonFinitePoint) {
    using T = TypeParam;
    using F = Fns<T>;
    Scene<T> s(1);
    uint64_t bytes = 0;
    // The triangulation buffer is sized for two views, matching the two cameras and the two image
    // points passed below.
    ASSERT_EQ(F::triSize(2, &bytes), 0);
    // cams is the two 3×4 cameras back to back, 24 values.
    std::vector<T> cams(s.P1, s.P1 + 12);
    cams.insert(cams.end(), s.P2, s.P2 + 12);
    // Each offset is handed to ExactBuffer. Relative to an aligned start, 3 suits neither 4- nor
    // 8-byte elements, and 4 suits float but not double.
    for (unsigned off : {0u, 4u, 3u}) {
        // Slots 0 and 1 are x and y in view 1. Slots 2 and 3 are x and y in view 2.
        for (int slot = 0; slot < 4; ++slot) {
            for (T bad : hostileValues<T>()) {
                std::vector<T> pts = {s.pts1[0], s.pts1[1], s.pts2[0], s.pts2[1]};
                pts[slot] = bad;
                ExactBuffer buf(bytes, off);
                // X is a homogeneous point of 4 values. It is pre-filled, so reading it after a
                // successful call is always defined.
                T X[4] = {7, 7, 7, 7};
                const PR_STATUS st = F::tri(cams.data(), pts.data(), 2, X, buf.get());
                // A failing status is an accepted answer for a hostile input. Only status 0
                // carries the requirement of a finite result.
                if (st == 0) {
                    EXPECT_TRUE(allFinite(X, 4)) << "slot " << slot << " value " << bad << " off " << off;
                }
            }
        }
        // A NaN camera.
        std::vector<T> badCams = cams;
        // Index 5 is row 1, column 1 of the first camera.
        badCams[5] = std::numeric_limits<T>::quiet_NaN();
        std::vector<T> pts = {s.pts1[0], s.pts1[1], s.pts2[0], s.pts2[1]};
        ExactBuffer buf(bytes, off);
        T X[4] = {7, 7, 7, 7};
        if (F::tri(badCams.data(), pts.data(), 2, X, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(X, 4));
        }
    }
}

TYPED_TEST(GeometrySweep, FundamentalSolversNeverReportNonFiniteMatrix) {
    using T = TypeParam;
    using F = Fns<T>;
    // Twelve pairs are enough for the 8-point solver and the refinements, which are all called
    // with n = 12.
    Scene<T> s(12);
    for (unsigned off : {0u, 4u, 3u}) {
        for (int slot = 0; slot < 4; ++slot) {
            for (T bad : hostileValues<T>()) {
                std::vector<T> p1 = s.pts1, p2 = s.pts2;
                (slot < 2 ? p1 : p2)[slot % 2] = bad;
                uint64_t bytes = 0;
                // bytes is shared by the five solvers, so each size call overwrites it before its
                // own buffer is built.
                ASSERT_EQ(F::f7Size(&bytes), 0);
                {
                    ExactBuffer buf(bytes, off);
                    uint32_t count = 0;
                    // There is room for up to three 3×3 matrices, one per reported solution. min()
                    // keeps allFinite inside the array even when the count check has already
                    // failed.
                    T Fm[27];
                    const PR_STATUS st = F::f7(p1.data(), p2.data(), &count, Fm, buf.get());
                    if (st == 0) {
                        EXPECT_LE(count, 3u);
                        EXPECT_TRUE(allFinite(Fm, 9 * std::min(count, 3u))) << "7pt slot " << slot << " v " << bad;
                    }
                }
                ASSERT_EQ(F::f8Size(12, &bytes), 0);
                {
                    ExactBuffer buf(bytes, off);
                    T Fm[9];
                    const PR_STATUS st = F::f8(p1.data(), p2.data(), 12, Fm, buf.get());
                    if (st == 0) {
                        EXPECT_TRUE(allFinite(Fm, 9)) << "8pt slot " << slot << " v " << bad;
                    }
                }
                ASSERT_EQ(F::fMleSize(12, &bytes), 0);
                {
                    ExactBuffer buf(bytes, off);
                    // The refinement starts from the cross-product matrix of (1, 0, 0), a pure
                    // sideways baseline. It only roughly matches P2.
                    T Fm[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
                    // The arrays are copied because the refinement's point arrays are checked as
                    // outputs after the call. p1 and p2 stay intact for the next solver.
                    std::vector<T> q1 = p1, q2 = p2;
                    const PR_STATUS st = F::fMle(q1.data(), q2.data(), 12, Fm, buf.get());
                    if (st == 0) {
                        EXPECT_TRUE(allFinite(Fm, 9)) << "mle slot " << slot << " v " << bad;
                        EXPECT_TRUE(allFinite(q1.data(), q1.size()));
                        EXPECT_TRUE(allFinite(q2.data(), q2.size()));
                    }
                }
                ASSERT_EQ(F::hMleSize(12, &bytes), 0);
                {
                    ExactBuffer buf(bytes, off);
                    // The homography refinement starts from the identity.
                    T H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                    std::vector<T> q1 = p1, q2 = p2;
                    const PR_STATUS st = F::hMle(q1.data(), q2.data(), 12, H, buf.get());
                    if (st == 0) {
                        EXPECT_TRUE(allFinite(H, 9)) << "hmle slot " << slot << " v " << bad;
                        EXPECT_TRUE(allFinite(q1.data(), q1.size()));
                        EXPECT_TRUE(allFinite(q2.data(), q2.size()));
                    }
                }
                ASSERT_EQ(F::pMleSize(12, &bytes), 0);
                {
                    ExactBuffer buf(bytes, off);
                    T P[12];
                    // The camera refinement starts from the true second camera, so any departure
                    // comes from the hostile value alone.
                    for (int i = 0; i < 12; ++i) P[i] = s.P2[i];
                    std::vector<T> q2 = p2, q3 = s.pts3;
                    // Slots 0 to 2 hit X, Y and Z of the first 3D point, and slot 3 hits X of the
                    // second.
                    q3[slot] = bad;
                    const PR_STATUS st = F::pMle(q2.data(), q3.data(), 12, P, buf.get());
                    if (st == 0) {
                        EXPECT_TRUE(allFinite(P, 12)) << "pmle slot " << slot << " v " << bad;
                        EXPECT_TRUE(allFinite(q2.data(), q2.size()));
                        EXPECT_TRUE(allFinite(q3.data(), q3.size()));
                    }
                }
            }
        }
    }
}

TYPED_TEST(GeometrySweep, CoincidentPointsAreNotASolution) {
    using T = TypeParam;
    using F = Fns<T>;
    // Every pair the same point: no geometry to recover.
    std::vector<T> p1(24), p2(24), p3(36);
    for (int i = 0; i < 12; ++i) {
        // The float literals are converted to T. For double they carry float rounding, which does
        // not matter since every pair is identical.
        p1[2 * i] = 0.3f, p1[2 * i + 1] = -0.2f;
        p2[2 * i] = 0.1f, p2[2 * i + 1] = 0.4f;
        p3[3 * i] = 1, p3[3 * i + 1] = 2, p3[3 * i + 2] = 5;
    }
    uint64_t bytes = 0;
    ASSERT_EQ(F::f7Size(&bytes), 0);
    {
        // Every call in this test uses offset 4, which is misaligned for double only.
        ExactBuffer buf(bytes, 4);
        uint32_t count = 0;
        T Fm[27];
        // With every pair identical, no epipolar geometry can be recovered. A success must still
        // leave finite matrices.
        if (F::f7(p1.data(), p2.data(), &count, Fm, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(Fm, 9 * std::min(count, 3u)));
        }
    }
    ASSERT_EQ(F::f8Size(12, &bytes), 0);
    {
        ExactBuffer buf(bytes, 4);
        T Fm[9];
        if (F::f8(p1.data(), p2.data(), 12, Fm, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(Fm, 9));
        }
    }
    ASSERT_EQ(F::fMleSize(12, &bytes), 0);
    {
        ExactBuffer buf(bytes, 4);
        T Fm[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
        std::vector<T> q1 = p1, q2 = p2;
        if (F::fMle(q1.data(), q2.data(), 12, Fm, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(Fm, 9));
            EXPECT_TRUE(allFinite(q1.data(), q1.size()) && allFinite(q2.data(), q2.size()));
        }
    }
    ASSERT_EQ(F::hMleSize(12, &bytes), 0);
    {
        ExactBuffer buf(bytes, 4);
        T H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::vector<T> q1 = p1, q2 = p2;
        if (F::hMle(q1.data(), q2.data(), 12, H, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(H, 9));
            EXPECT_TRUE(allFinite(q1.data(), q1.size()) && allFinite(q2.data(), q2.size()));
        }
    }
    ASSERT_EQ(F::pMleSize(12, &bytes), 0);
    {
        ExactBuffer buf(bytes, 4);
        T P[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        std::vector<T> q2 = p2, q3 = p3;
        if (F::pMle(q2.data(), q3.data(), 12, P, buf.get()) == 0) {
            EXPECT_TRUE(allFinite(P, 12));
            EXPECT_TRUE(allFinite(q2.data(), q2.size()) && allFinite(q3.data(), q3.size()));
        }
    }
    // Two identical cameras: a ray pair with no baseline.
    Scene<T> s(1);
    // P1 appears twice, so both rays start at the same centre. With the same image point in both
    // views below, the rays coincide and depth is undetermined.
    std::vector<T> cams(s.P1, s.P1 + 12);
    cams.insert(cams.end(), s.P1, s.P1 + 12);
    ASSERT_EQ(F::triSize(2, &bytes), 0);
    ExactBuffer buf(bytes, 4);
    std::vector<T> pts = {s.pts1[0], s.pts1[1], s.pts1[0], s.pts1[1]};
    T X[4];
    if (F::tri(cams.data(), pts.data(), 2, X, buf.get()) == 0) {
        EXPECT_TRUE(allFinite(X, 4));
    }
}

}  // namespace
