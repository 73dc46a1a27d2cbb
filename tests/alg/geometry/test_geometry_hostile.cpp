// Hostile callers of the linear-algebra and geometry area: index ranges at the
// ends of the 32-bit range, NaN and infinite input that must not come back as
// a result with status 0, and probabilities outside [0, 1]. Buffers have
// exactly the reported size; UBSan watches the index and count arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prcv_rectify.h"
#include "prds_sort.h"
#include "prm_equa.h"
#include "prm_matrix.h"
#include "prm_pose.h"
#include "epipolar_reference.h"
#include "prm_test_util.h"
#include "prmt_mat.h"

using qxtest::ExactBuffer;
using qxtest::polyRoots;

namespace {

template <class T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
template <class T>
constexpr T kInf = std::numeric_limits<T>::infinity();

PR_STATUS PRCV_UndistortAndRemapPoints_Process(const float* s, float* d, int32_t n, const float* k, const float* kn,
                                               const float* dc) {
    return PRCV_UndistortAndRemapPoints_Process_32f(s, d, n, k, kn, dc);
}
PR_STATUS PRCV_UndistortAndRemapPoints_Process(const double* s, double* d, int32_t n, const double* k, const double* kn,
                                               const double* dc) {
    return PRCV_UndistortAndRemapPoints_Process_64f(s, d, n, k, kn, dc);
}

using qxtest::allFinite;

// ---------------------------------------------------------------------------
// Sorts of ranges that touch INT32_MIN or INT32_MAX: the caller's pointer
// stands so far before (or after) a small array that a[lo..hi] is that
// array. The partition ends next to a bound and the next range (or the index
// after the last element) must not be formed past it.

// A view of `n` values as a[lo..lo + n - 1].
template <class T>
T* shifted(T* base, int32_t lo) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) - static_cast<intptr_t>(lo) * sizeof(T));
}

template <class T>
void quickSortAt(int32_t lo, bool ascend, std::vector<T> values) {
    const int32_t n = static_cast<int32_t>(values.size());
    std::vector<int32_t> idx(values.size());
    for (int32_t i = 0; i < n; ++i) idx[i] = i;
    std::vector<T> want = values;
    std::sort(want.begin(), want.end());
    if (!ascend) std::reverse(want.begin(), want.end());
    T* a = shifted(values.data(), lo);
    int32_t* ix = shifted(idx.data(), lo);
    const int32_t hi = lo + (n - 1);
    if (sizeof(T) == 4) {
        auto* f = reinterpret_cast<float*>(a);
        ascend ? PRDS_SORT_QuickSortAscend_32f(lo, hi, f, ix) : PRDS_SORT_QuickSortDescend_32f(lo, hi, f, ix);
    } else {
        auto* d = reinterpret_cast<double*>(a);
        ascend ? PRDS_SORT_QuickSortAscend_64f(lo, hi, d, ix) : PRDS_SORT_QuickSortDescend_64f(lo, hi, d, ix);
    }
    EXPECT_EQ(values, want) << "lo " << lo;
}

TEST(GeometryHostile, QuickSortsAtTheEndsOfTheIndexRange) {
    // The pivot lands last (the largest first) or first (the smallest first).
    const std::vector<std::vector<double>> inputs = {{3, 2, 1}, {1, 2, 3}, {2, 3, 1}, {5, 1, 4, 2, 3}, {4, 4, 4}};
    for (const auto& in : inputs)
        for (int32_t lo : {INT32_MAX - static_cast<int32_t>(in.size()) + 1, INT32_MIN})
            for (bool ascend : {true, false}) {
                quickSortAt<double>(lo, ascend, in);
                quickSortAt<float>(lo, ascend, std::vector<float>(in.begin(), in.end()));
            }
}

TEST(GeometryHostile, MergeSortUpToTheLastIndex) {
    const std::vector<double> in = {4, -1, 3, 3, 0.5};
    const int32_t n = static_cast<int32_t>(in.size());
    const int32_t lo = INT32_MAX - n + 1;
    uint64_t bytes = 0;
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(n, &bytes), 0);
    ExactBuffer buf(bytes);
    std::vector<double> a = in;
    std::vector<int32_t> idx = {0, 1, 2, 3, 4};
    ASSERT_EQ(
        PRDS_SORT_MergeSortAscend_Process_64f(lo, INT32_MAX, shifted(a.data(), lo), shifted(idx.data(), lo), buf.get()),
        0);
    EXPECT_EQ(a, (std::vector<double>{-1, 0.5, 3, 3, 4}));
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 4, 2, 3, 0}));  // stable: the two 3s keep their order
}
// ---------------------------------------------------------------------------
// RANSAC with a confidence outside [0, 1): with random pairs every 4-pair
// sample is its own exact model (4 inliers of 400), so the bound update runs
// with log(1 - confidence) > 0 and a tiny L; the draw count it computes then
// lies far below INT32_MIN. The call still ends after that draw with the
// sample's model.
struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

template <class T>
void homographyWithConfidence(T confidence) {
    const FixedSeed seed(99);
    constexpr int32_t n = 400;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 640);
    std::vector<T> p1(2 * n), p2(2 * n);
    for (auto& v : p1) v = static_cast<T>(u(rng));
    for (auto& v : p2) v = static_cast<T>(u(rng));
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_32f(n, &bytes), 0);
    else
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize_64f(n, &bytes), 0);
    ExactBuffer buf(bytes, 1);
    T H[9] = {};
    int32_t inliers = -1;
    PR_STATUS st;
    if constexpr (sizeof(T) == 4)
        st = PRCV_FUNDAM_FindHomographyRANSAC_Process_32f(p1.data(), p2.data(), n, H, &inliers, buf.get(), 0.5f,
                                                          confidence);
    else
        st = PRCV_FUNDAM_FindHomographyRANSAC_Process_64f(p1.data(), p2.data(), n, H, &inliers, buf.get(), 0.5,
                                                          confidence);
    ASSERT_EQ(st, 0) << confidence;
    EXPECT_EQ(inliers, 4) << confidence;
    EXPECT_TRUE(allFinite(H, 9)) << confidence;
}

TEST(GeometryHostile, RansacWithANegativeConfidenceEndsWithoutAnOutOfRangeCount) {
    for (double c : {-1e300, -1e30, -kInf<double>}) homographyWithConfidence<double>(c);
    for (float c : {-3e38f, -1e30f, -kInf<float>}) homographyWithConfidence<float>(c);
}

// ---------------------------------------------------------------------------
// Homogeneous least squares: a NaN in a column that is otherwise zero below
// the pivot row once made that column "exactly zero", so the NaN row
// decided the rank and the unit vector of that column came back with status
// 0 although A·x is NaN. A matrix with a NaN or an infinity has no null
// vector to report: -26, x untouched.
template <class T>
void lsmhRefusesNonFinite(std::vector<T> a, int32_t m, int32_t n, const std::string& what) {
    uint64_t bytes = 0;
    std::vector<T> x(n, T(-7));
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        st = PRM_EQUA_LSMH_Process_32f(a.data(), m, n, x.data(), buf.get());
    } else {
        ASSERT_EQ(PRM_EQUA_LSMH_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        st = PRM_EQUA_LSMH_Process_64f(a.data(), m, n, x.data(), buf.get());
    }
    EXPECT_EQ(st, -26) << what;
    for (T v : x) EXPECT_EQ(v, T(-7)) << what;
}

template <class T>
void lsmhCases() {
    for (T bad : {kNaN<T>, kInf<T>, -kInf<T>}) {
        const std::string b = std::to_string(static_cast<double>(bad));
        // 3 x 2, column 0 = (bad, 0, 0): once taken as the dependent column.
        lsmhRefusesNonFinite<T>({bad, 1, 0, 2, 0, 3}, 3, 2, "first column " + b);
        // 2 x 3 (rank 2 = n - 1): the bad value below the pivot of column 1.
        lsmhRefusesNonFinite<T>({1, 0, 2, 0, bad, 5}, 2, 3, "below a pivot " + b);
        // Full rank 3 x 3 with the bad value on the diagonal.
        lsmhRefusesNonFinite<T>({1, 0, 0, 0, bad, 0, 0, 0, 1}, 3, 3, "diagonal " + b);
    }
}

TEST(GeometryHostile, HomogeneousLeastSquaresRefusesNonFiniteMatrices) {
    lsmhCases<float>();
    lsmhCases<double>();
}

// ---------------------------------------------------------------------------
// Symmetric eigen-decomposition: a NaN on the diagonal turned every rotation
// into NaN and set the off-diagonal to 0, so the next sweep "converged" and
// NaN eigenvalues came back with status 0; an infinite diagonal gave an
// infinite eigenvalue with status 0. A result that is not finite is -3004.
template <class T>
void symEigenRefuses(std::vector<T> a, int32_t n, const std::string& what) {
    uint64_t bytes = 0;
    std::vector<T> d(n), v(static_cast<size_t>(n) * n);
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRM_MATRIX_SymEigen_BufferSize_32f(n, &bytes), 0);
        ExactBuffer buf(bytes);
        st = PRM_MATRIX_SymEigen_Process_32f(a.data(), n, d.data(), v.data(), buf.get());
    } else {
        ASSERT_EQ(PRM_MATRIX_SymEigen_BufferSize_64f(n, &bytes), 0);
        ExactBuffer buf(bytes);
        st = PRM_MATRIX_SymEigen_Process_64f(a.data(), n, d.data(), v.data(), buf.get());
    }
    if (st == 0) {
        EXPECT_TRUE(allFinite(d.data(), d.size()) && allFinite(v.data(), v.size())) << what;
    }
    EXPECT_EQ(st, -3004) << what;
}

template <class T>
void symEigenCases() {
    for (T bad : {kNaN<T>, kInf<T>, -kInf<T>}) {
        const std::string b = std::to_string(static_cast<double>(bad));
        symEigenRefuses<T>({bad, 1, 1, 2}, 2, "diagonal 2x2 " + b);
        symEigenRefuses<T>({2, 1, 0, 1, 3, 1, 0, 1, bad}, 3, "diagonal 3x3 " + b);
        symEigenRefuses<T>({bad, 0, 0, 2}, 2, "diagonal, no coupling " + b);
        symEigenRefuses<T>({2, bad, bad, 2}, 2, "off-diagonal " + b);
    }
}

TEST(GeometryHostile, SymmetricEigenRefusesNonFiniteResults) {
    symEigenCases<float>();
    symEigenCases<double>();
}

// ---------------------------------------------------------------------------
// Cholesky factors: an infinite diagonal value is "positive", so its square
// root went into the factor with status 0. Both factors refuse it with -3003.
template <class T>
void choleskyCases() {
    for (T bad : {kInf<T>, kNaN<T>}) {
        const std::string b = std::to_string(static_cast<double>(bad));
        struct Case {
            std::vector<T> a;
            bool lower;
        };
        const Case cases[] = {
            {{bad, 0, 0, 1}, true},  {{1, 0, 0, bad}, true},  {{bad, 2, 2, 1}, true}, {{1, 0, 0, bad}, false},
            {{bad, 0, 0, 1}, false}, {{1, 2, 2, bad}, false}, {{bad}, true},          {{bad}, false},
        };
        for (const Case& c : cases) {
            const int32_t n = c.a.size() == 1 ? 1 : 2;
            std::vector<T> l(c.a.size());
            PR_STATUS st;
            if constexpr (sizeof(T) == 4)
                st = c.lower ? PRM_MATRIX_MatCholeLower_32f(c.a.data(), n, l.data())
                             : PRM_MATRIX_MatCholeUpper_32f(c.a.data(), n, l.data());
            else
                st = c.lower ? PRM_MATRIX_MatCholeLower_64f(c.a.data(), n, l.data())
                             : PRM_MATRIX_MatCholeUpper_64f(c.a.data(), n, l.data());
            EXPECT_EQ(st, -3003) << (c.lower ? "lower " : "upper ") << b << " n " << n << " a0 " << c.a[0];
        }
    }
}

TEST(GeometryHostile, CholeskyRefusesAnInfiniteDiagonal) {
    choleskyCases<float>();
    choleskyCases<double>();
}

// ---------------------------------------------------------------------------
// Balancing a matrix whose off-diagonal row and column norms lie more than
// the type's range apart: the power of 2 that would balance them overflows
// (or its reciprocal does), and scaling by it once turned a finite matrix
// into infinities and NaN. A diagonal similarity must keep a finite matrix
// finite; with zero diagonal the product a01·a10 is its invariant.
template <class T>
void balanceKeepsFinite(T tiny, T huge) {
    for (bool mirror : {false, true}) {
        T a[4] = {0, mirror ? tiny : huge, mirror ? huge : tiny, 0};
        const T product = a[1] * a[2];
        if constexpr (sizeof(T) == 4)
            ASSERT_EQ(PRM_MATRIX_MatBalanc_32f(a, 2), 0);
        else
            ASSERT_EQ(PRM_MATRIX_MatBalanc_64f(a, 2), 0);
        EXPECT_TRUE(allFinite(a, 4)) << a[0] << " " << a[1] << " " << a[2] << " " << a[3];
        EXPECT_EQ(a[0], T(0));
        EXPECT_EQ(a[3], T(0));
        EXPECT_EQ(a[1] * a[2], product);
    }
}

TEST(GeometryHostile, BalancingKeepsAFiniteMatrixFinite) {
    balanceKeepsFinite<double>(std::numeric_limits<double>::denorm_min(), 1e308);
    balanceKeepsFinite<double>(1e-310, 1.7e308);
    balanceKeepsFinite<float>(std::numeric_limits<float>::denorm_min(), 3e38f);
    // Within the range the balancing still takes place: 1e-300 against 1e300
    // ends with both elements at about 1, bit-exact powers of 2 apart.
    double a[4] = {0, 1e300, 1e-300, 0};
    ASSERT_EQ(PRM_MATRIX_MatBalanc_64f(a, 2), 0);
    EXPECT_LT(std::fabs(std::log2(a[1] / a[2])), 3.0);
}

// ---------------------------------------------------------------------------
// Quaternion norm and normalisation of finite quaternions whose squares leave
// the range of the type: the norm came back infinite (or 0) and the
// "normalised" quaternion as zeros (or unchanged, not of unit length).
template <class T>
void quaternionAtTheEdges(const std::vector<T>& q, double norm) {
    T n, out[4], inPlace[4] = {q[0], q[1], q[2], q[3]};
    if constexpr (sizeof(T) == 4) {
        n = PRM_POSE_QuatNorm_32f(q.data());
        PRM_POSE_QuatNormalize_32f(q.data(), out);
        PRM_POSE_QuatNormalize_32f(inPlace, inPlace);
    } else {
        n = PRM_POSE_QuatNorm_64f(q.data());
        PRM_POSE_QuatNormalize_64f(q.data(), out);
        PRM_POSE_QuatNormalize_64f(inPlace, inPlace);
    }
    const double tol = sizeof(T) == 4 ? 1e-6 : 1e-14;
    EXPECT_NEAR(static_cast<double>(n) / norm, 1.0, tol) << q[0];
    double len2 = 0;
    for (int i = 0; i < 4; ++i) {
        len2 += static_cast<double>(out[i]) * out[i];
        EXPECT_EQ(out[i], inPlace[i]);
        // the direction is kept: out[i] = q[i] / |q|
        EXPECT_NEAR(static_cast<double>(out[i]), static_cast<double>(q[i]) / norm, tol) << i;
    }
    EXPECT_NEAR(len2, 1.0, 4 * tol) << q[0];
}

TEST(GeometryHostile, QuaternionNormBeyondTheRangeOfItsSquares) {
    quaternionAtTheEdges<double>({1e200, 0, 0, 0}, 1e200);
    quaternionAtTheEdges<double>({3e300, -4e300, 0, 0}, 5e300);
    quaternionAtTheEdges<double>({0, 0, 3e-200, 4e-200}, 5e-200);
    quaternionAtTheEdges<double>({1e-320, 0, 0, 0}, 1e-320);
    quaternionAtTheEdges<float>({1e30f, 0, 0, 0}, static_cast<double>(1e30f));
    quaternionAtTheEdges<float>({0, 3e-30f, 4e-30f, 0}, 5 * static_cast<double>(1e-30f));
    // Unchanged: the zero quaternion is copied.
    double z[4] = {0, 0, 0, 0}, out[4] = {1, 1, 1, 1};
    PRM_POSE_QuatNormalize_64f(z, out);
    for (double v : out) EXPECT_EQ(v, 0.0);
}

// ---------------------------------------------------------------------------
// QR and UQ: a NaN or an infinity in A came back as NaN factors with status 0,
// and so did rows near the top of the range whose norms overflow. Refused
// with -26; for non-finite input nothing is written.
template <class T>
PR_STATUS runQr(const std::vector<T>& a, int32_t n, std::vector<T>* q, std::vector<T>* r) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(PRM_MATRIX_QR_BufferSize_32f(n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_MATRIX_QR_Process_32f(a.data(), n, q->data(), r->data(), buf.get());
    } else {
        EXPECT_EQ(PRM_MATRIX_QR_BufferSize_64f(n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_MATRIX_QR_Process_64f(a.data(), n, q->data(), r->data(), buf.get());
    }
}

template <class T>
PR_STATUS runUq(const std::vector<T>& a, int32_t m, int32_t n, std::vector<T>* u, std::vector<T>* q) {
    if constexpr (sizeof(T) == 4)
        return PRM_MATRIX_UQ_32f(a.data(), m, n, u->data(), q->data());
    else
        return PRM_MATRIX_UQ_64f(a.data(), m, n, u->data(), q->data());
}

template <class T>
void factorisationCases() {
    const T top = std::numeric_limits<T>::max() / T(1.5);
    for (T bad : {kNaN<T>, kInf<T>, -kInf<T>}) {
        const std::string b = std::to_string(static_cast<double>(bad));
        for (int at : {0, 4, 8}) {
            std::vector<T> a = {2, 1, 0, 1, 3, 1, 0, 1, 4};
            a[at] = bad;
            std::vector<T> q(9, T(-7)), r(9, T(-7));
            EXPECT_EQ(runQr<T>(a, 3, &q, &r), -26) << "QR " << b << " at " << at;
            for (int i = 0; i < 9; ++i) EXPECT_TRUE(q[i] == T(-7) && r[i] == T(-7)) << "QR " << b << " at " << at;
            std::vector<T> u(4, T(-7)), qq(6, T(-7));
            a.resize(6);
            a[at % 6] = bad;
            EXPECT_EQ(runUq<T>(a, 2, 3, &u, &qq), -26) << "UQ " << b << " at " << at;
            for (T v : u) EXPECT_EQ(v, T(-7)) << "UQ " << b;
            for (T v : qq) EXPECT_EQ(v, T(-7)) << "UQ " << b;
        }
    }
    // Finite, but the norms pass the top of the range.
    std::vector<T> q(9), r(9);
    EXPECT_EQ(runQr<T>({top, 0, 0, top, 1, 0, top, 0, 1}, 3, &q, &r), -26) << "QR near the top";
    std::vector<T> u(1), qq(4);
    EXPECT_EQ(runUq<T>({top, top, top, top}, 1, 4, &u, &qq), -26) << "UQ near the top";
    // Within the range: a result with status 0 is finite (and QR gives A = Q·R).
    const T big = std::numeric_limits<T>::max() / T(8);
    const std::vector<T> a = {big, 0, 0, big, big, 0, 0, big, big};
    ASSERT_EQ(runQr<T>(a, 3, &q, &r), 0);
    EXPECT_TRUE(allFinite(q.data(), 9) && allFinite(r.data(), 9));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += static_cast<double>(q[3 * i + k]) * static_cast<double>(r[3 * k + j]);
            EXPECT_NEAR(s / static_cast<double>(big), static_cast<double>(a[3 * i + j] / big), 1e-5);
        }
}

TEST(GeometryHostile, FactorisationsRefuseNonFiniteInputAndResults) {
    factorisationCases<float>();
    factorisationCases<double>();
}

// ---------------------------------------------------------------------------
// RANSAC over the rows of a linear system (float): one inlier among 10000
// rows gives w = 1e-4, and 1 - w² rounds to 1 in float, so the draw count
// K / log(1 - w²) is minus infinity; it was converted to int32 (UBSan:
// float-cast-overflow). A count beyond any bound gives the cap.
TEST(GeometryHostile, LinearRansacWithAVerySmallInlierRatio) {
    const FixedSeed seed(3);
    constexpr int32_t m = 10000;
    std::vector<float> a(m, 1.0f), b(m);
    for (int32_t i = 0; i < m; ++i) b[i] = static_cast<float>(i);  // every row wants its own x
    uint64_t bytes = 0;
    ASSERT_EQ(PRM_Equa_Ransac_BufferSize_32f(m, 1, &bytes), 0);
    ExactBuffer buf(bytes, 2);
    std::vector<uint32_t> mask(m, 7);
    float x = -1, ratio = -1, residual = -1;
    ASSERT_EQ(PRM_Equa_Ransac_Process_32f(a.data(), b.data(), m, 1, 1, 3, &x, mask.data(), &ratio, &residual, buf.get(),
                                          0.5f),
              0);
    EXPECT_EQ(ratio, 1.0f / static_cast<float>(m));
    EXPECT_EQ(residual, 0.0f);
    int32_t ones = 0;
    for (int32_t i = 0; i < m; ++i)
        if (mask[i] == 1) {
            ++ones;
            EXPECT_EQ(x, b[i]);
        }
    EXPECT_EQ(ones, 1);
}

// ---------------------------------------------------------------------------
// Period constraint over a finite interval wider than the type's range:
// hi - lo overflows to infinity and v + k·p came back infinite (or NaN) for a
// finite v just outside. v moved by one period lands in [lo, hi].
TEST(GeometryHostile, PeriodOverAnIntervalWiderThanTheRange) {
    struct Case {
        double v, lo, hi, want;
    };
    const Case cases[] = {
        {-1.7e308, -1e308, 1.7e308, 1e308},      // (v - lo) + hi
        {1.75e308, -1e308, 1.7e308, -0.95e308},  // (v - hi) + lo
        {-1.7e308, -1.6e308, 1e308, 0.9e308},
        {1.7e308, -1e308, 1.6e308, -0.9e308},
    };
    for (const Case& c : cases) {
        const double r = PRMT_BASE_CnstrPeriod_f64(c.v, c.lo, c.hi);
        EXPECT_TRUE(std::isfinite(r) && r >= c.lo && r <= c.hi) << c.v << " -> " << r;
        EXPECT_NEAR(r / c.want, 1.0, 1e-12) << c.v;
        const float rf =
            PRMT_BASE_CnstrPeriod_f32(static_cast<float>(c.v * 1.9e-270), static_cast<float>(c.lo * 1.9e-270),
                                      static_cast<float>(c.hi * 1.9e-270));
        EXPECT_TRUE(std::isfinite(rf) && rf >= static_cast<float>(c.lo * 1.9e-270) &&
                    rf <= static_cast<float>(c.hi * 1.9e-270))
            << c.v * 1.9e-270 << " -> " << rf;
        EXPECT_NEAR(rf / static_cast<float>(c.want * 1.9e-270), 1.0f, 1e-5f) << c.v;
    }
}

// ---------------------------------------------------------------------------
// Optimal correction of a match with coordinates far beyond the scale of F:
// the degree-6 polynomial overflowed and NaN points came back with status 0.
// A correction that is reported must be finite and satisfy F (here y1 = y2);
// otherwise the call is refused with the outputs untouched.
template <class T>
void correctFarMatch(T far) {
    const T f[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};  // x2ᵀ·F·x1 = y1 - y2
    const T x1[2] = {far, 2}, x2[2] = {3, far};
    uint64_t bytes = 0;
    T a[2] = {-7, -7}, c[2] = {-7, -7};
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_Triangulation_CorrectMatches_Process_32f(f, x1, x2, a, c, buf.get());
    } else {
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_Triangulation_CorrectMatches_Process_64f(f, x1, x2, a, c, buf.get());
    }
    if (st == 0) {
        ASSERT_TRUE(allFinite(a, 2) && allFinite(c, 2)) << far << ": " << a[0] << " " << a[1] << " " << c[0];
        EXPECT_NEAR(static_cast<double>(a[1]) / far, static_cast<double>(c[1]) / far, 1e-6) << far;
    } else {
        EXPECT_EQ(st, -26) << far;
        EXPECT_TRUE(a[0] == T(-7) && a[1] == T(-7) && c[0] == T(-7) && c[1] == T(-7)) << far;
    }
}

TEST(GeometryHostile, MatchCorrectionFarBeyondTheScaleOfF) {
    for (double far : {1e200, 1e250, 1e300}) correctFarMatch<double>(far);
    for (float far : {1e25f, 1e30f, 1e36f}) correctFarMatch<float>(far);
}

// ---------------------------------------------------------------------------
// Stereo rectification with an image size that is not positive: a baseline
// along -x turns the rectified corners around, so a negative size gave
// positive "widths", a focal length of 0 and status 0. Refused (-26), nothing
// written.
TEST(GeometryHostile, StereoRectificationRefusesSizesBelowOne) {
    const double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, d[5] = {};
    const PRMT_POSE_3D origin{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    for (double bx : {0.1, -0.1}) {
        const PRMT_POSE_3D second{{1, 0, 0, 0, 1, 0, 0, 0, 1, bx, 0, 0}};
        for (QXBI_SIZE size : {QXBI_SIZE{-5, 0}, QXBI_SIZE{0, 0}, QXBI_SIZE{-640, -480}, QXBI_SIZE{640, 0},
                               QXBI_SIZE{0, 480}, QXBI_SIZE{-640, 480}, QXBI_SIZE{INT32_MIN, INT32_MIN}})
            for (int32_t flag : {0, 1}) {
                double r1[9], r2[9], p1[12], p2[12], k1n[9], k2n[9];
                PRMT_POSE_3D rel;
                std::fill(r1, r1 + 9, 7.0);
                std::fill(k1n, k1n + 9, 7.0);
                const PR_STATUS st = PRCV_StereoRectifyCalcRP2_Process_64f(size, flag, k, k, d, d, origin, second, r1,
                                                                           r2, p1, p2, &rel, k1n, k2n);
                const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                         " baseline " + std::to_string(bx);
                EXPECT_EQ(st, -26) << what;
                EXPECT_EQ(r1[0], 7.0) << what;
                EXPECT_EQ(k1n[0], 7.0) << what;
            }
    }
}

// ---------------------------------------------------------------------------
// The SVD least-squares solvers with a negative row count: their size
// functions count (n + 2m + 3)·n and (m + n + 1)·n elements as the formula
// gives (negative m included), while the solvers lay their blocks out for
// zero rows, so a buffer of exactly the reported size was overrun (ASan:
// heap-buffer-overflow). A negative m is refused (-26) before the buffer is
// touched.
template <class T>
void svdSolversWithNegativeRows(int32_t m, int32_t n) {
    const std::string what = std::to_string(m) + " x " + std::to_string(n);
    std::vector<T> a(64, T(1)), b(64, T(1)), x(8, T(-7));
    uint64_t bytes = 0;
    for (bool homogeneous : {false, true}) {
        PR_STATUS st;
        if constexpr (sizeof(T) == 4)
            st = homogeneous ? PRM_EQUA_LSMH2_BufferSize_32f(m, n, &bytes) : PRM_EQUA_LSM2_BufferSize_32f(m, n, &bytes);
        else
            st = homogeneous ? PRM_EQUA_LSMH2_BufferSize_64f(m, n, &bytes) : PRM_EQUA_LSM2_BufferSize_64f(m, n, &bytes);
        if (st != 0) continue;  // no size, no call
        ExactBuffer buf(bytes, 1);
        if constexpr (sizeof(T) == 4)
            st = homogeneous ? PRM_EQUA_LSMH2_Process_32f(a.data(), m, n, x.data(), buf.get())
                             : PRM_EQUA_LSM2_Process_32f(a.data(), b.data(), m, n, x.data(), buf.get());
        else
            st = homogeneous ? PRM_EQUA_LSMH2_Process_64f(a.data(), m, n, x.data(), buf.get())
                             : PRM_EQUA_LSM2_Process_64f(a.data(), b.data(), m, n, x.data(), buf.get());
        EXPECT_EQ(st, -26) << (homogeneous ? "LSMH2 " : "LSM2 ") << what;
        for (T v : x) EXPECT_EQ(v, T(-7)) << what;
    }
}

TEST(GeometryHostile, SvdSolversRefuseNegativeRowCounts) {
    for (int32_t m : {-1, -2, -3, -7, INT32_MIN})
        for (int32_t n : {1, 2, 3, 5}) {
            svdSolversWithNegativeRows<float>(m, n);
            svdSolversWithNegativeRows<double>(m, n);
        }
}

// ---------------------------------------------------------------------------
// PRM_EQUA_PolyRoots of the quadratic c (c[0] + c[1] x + c[2] x²) in T's
// precision, in a buffer of exactly its size.
template <class T>
PR_STATUS quadraticRoots(const T* c, T r[2], uint32_t* count) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(PRM_EQUA_PolyRoots_BufferSize_32f(2, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_EQUA_PolyRoots_Process_32f(c, 2, r, count, buf.get());
    } else {
        EXPECT_EQ(PRM_EQUA_PolyRoots_BufferSize_64f(2, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_EQUA_PolyRoots_Process_64f(c, 2, r, count, buf.get());
    }
}

// Quadratics whose coefficients lie near the ends of the type's range. Terms
// of the discriminant c1² - 4·c2·c0 below the normal range gave untrue roots
// with status 0 (0 - 0: one root -1.5 of x² + 3x + 1; a subnormal difference:
// one root 0.75 of x² - 3x + 2); the roots do not change with the scale of c.
// Terms that overflow (inf - inf = NaN) gave "no real root" with status 0 for
// x² + 3x + 1, and an infinite discriminant was refused (-3005); both are
// formed from c divided by its largest coefficient like the small ones.
template <class T>
void quadraticAtScale(const std::vector<double>& c, double scale, const std::vector<double>* want) {
    std::vector<T> cs(3);
    for (int i = 0; i < 3; ++i) cs[i] = static_cast<T>(c[i] * scale);
    T r[2] = {-7, -7};
    uint32_t count = 99;
    const PR_STATUS st = quadraticRoots(cs.data(), r, &count);
    const std::string what = std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) +
                             " times " + std::to_string(scale) + (sizeof(T) == 4 ? " float" : " double");
    if (!want) {
        EXPECT_EQ(st, -3005) << what;
        EXPECT_TRUE(count == 99 && r[0] == T(-7) && r[1] == T(-7)) << what;
        return;
    }
    ASSERT_EQ(st, 0) << what;
    ASSERT_EQ(count, want->size()) << what;
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-12;
    for (size_t i = 0; i < want->size(); ++i)
        EXPECT_NEAR(static_cast<double>(r[i]), (*want)[i], tol) << what << " root " << i;
}

TEST(GeometryHostile, QuadraticRootsAtTheEndsOfTheRange) {
    const double s5 = std::sqrt(5.0);
    struct Case {
        std::vector<double> c, want;  // c0, c1, c2; the roots in the reported order
    };
    const Case cases[] = {
        {{1, 3, 1}, {(s5 - 3) / 2, (-3 - s5) / 2}},
        {{2, -3, 1}, {2, 1}},
        {{-1, 0, 1}, {1, -1}},
        {{1, 2, 1}, {-1}},
        {{1, 1, 1}, {}},
    };
    for (const Case& k : cases) {
        for (double scale : {1.0, 1e-170, 1e-200, 1e-300}) quadraticAtScale<double>(k.c, scale, &k.want);
        for (double scale : {1.0, 1e-20, 1e-25}) quadraticAtScale<float>(k.c, scale, &k.want);
        quadraticAtScale<double>(k.c, 1e300, &k.want);
        quadraticAtScale<float>(k.c, 1e36, &k.want);
    }
}

// Quadratics whose roots differ widely in magnitude (|c1| far above
// √|c0·c2|): the closed form took the small root as the difference of √D and
// |c1|, two nearly equal values, and lost most of its digits with status 0
// (x² + 10⁹x + 1 gave the root 0, where p(0) = 1). Each reported root must
// solve the quadratic to rounding (|p(r)| within a few ulps of the largest
// term), and their product must be c0/c2 (Vieta), in the reported order
// ((√D - c1)/2c2 first). Quadratics without the cancellation keep their roots.
template <class T>
void quadraticRootsSolve(const std::vector<double>& cd) {
    const T c[3] = {static_cast<T>(cd[0]), static_cast<T>(cd[1]), static_cast<T>(cd[2])};
    T r[2] = {-7, -7};
    uint32_t count = 99;
    const PR_STATUS st = quadraticRoots(c, r, &count);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(count, 2u);
    using L = long double;
    const L eps = std::numeric_limits<T>::epsilon(), c0 = c[0], c1 = c[1], c2 = c[2];
    for (int i = 0; i < 2; ++i) {
        const L x = r[i];
        const L p = c0 + c1 * x + c2 * x * x;
        const L terms = std::fabs(c0) + std::fabs(c1 * x) + std::fabs(c2 * x * x);
        EXPECT_LE(std::fabs(p), 8 * eps * terms) << "root " << i << " = " << r[i];
    }
    EXPECT_LE(std::fabs(L(r[0]) * L(r[1]) * c2 - c0), 8 * eps * std::fabs(c0)) << r[0] << " " << r[1];
    EXPECT_GT(r[0], r[1]);  // c2 > 0 in every case
}

TEST(GeometryHostile, QuadraticRootsOfWidelySpreadMagnitudes) {
    const std::vector<std::vector<double>> both = {{1, 1e5, 1},     {1, -3e4, 1}, {2.5, 7e4, 0.75},
                                                   {-1, 1e3, 1e-3}, {1, 3, 1},    {2, -3, 1}};
    const std::vector<std::vector<double>> onlyDouble = {{1, 1e9, 1}, {1, -1e9, 1}, {2.5, 3e7, 0.75}, {-1, 4e8, 3}};
    for (const auto& c : both) {
        SCOPED_TRACE(testing::Message() << c[0] << " + " << c[1] << " x + " << c[2] << " x²");
        quadraticRootsSolve<double>(c);
        quadraticRootsSolve<float>(c);
    }
    for (const auto& c : onlyDouble) {
        SCOPED_TRACE(testing::Message() << c[0] << " + " << c[1] << " x + " << c[2] << " x²");
        quadraticRootsSolve<double>(c);
    }
}

// ---------------------------------------------------------------------------
// The RMS residual of the linear RANSAC's refit: rows of x = b that every
// candidate explains within a wide threshold, b = (big, -big, 0). The refit
// x = 0 leaves residuals (big, -big, 0), whose squares overflow (or
// underflow): the residual came back infinite (or 0) with status 0 instead of
// big·√(2/3).
template <class T>
void ransacResidualAtScale(T big) {
    const FixedSeed seed(1);
    const T a[3] = {1, 1, 1}, b[3] = {big, -big, 0};
    uint64_t bytes = 0;
    T x = -7, ratio = -7, residual = -7;
    uint32_t mask[3] = {7, 7, 7};
    const T threshold = std::numeric_limits<T>::max();
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRM_Equa_Ransac_BufferSize_32f(3, 1, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRM_Equa_Ransac_Process_32f(a, b, 3, 1, 1, 1, &x, mask, &ratio, &residual, buf.get(), threshold);
    } else {
        ASSERT_EQ(PRM_Equa_Ransac_BufferSize_64f(3, 1, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRM_Equa_Ransac_Process_64f(a, b, 3, 1, 1, 1, &x, mask, &ratio, &residual, buf.get(), threshold);
    }
    ASSERT_EQ(st, 0) << big;
    EXPECT_EQ(ratio, T(1)) << big;
    EXPECT_NEAR(static_cast<double>(x) / static_cast<double>(big), 0.0, 1e-5) << big;
    EXPECT_NEAR(static_cast<double>(residual) / static_cast<double>(big), std::sqrt(2.0 / 3.0), 1e-5) << big;
}

TEST(GeometryHostile, LinearRansacResidualBeyondTheRangeOfItsSquares) {
    for (double big : {1.0, 1e200, 1e300, 1e-170, 1e-200}) ransacResidualAtScale<double>(big);
    for (float big : {1.0f, 1e25f, 1e36f, 1e-25f, 1e-30f}) ransacResidualAtScale<float>(big);
}

// ---------------------------------------------------------------------------
// The DLT of a homography between point sets of very different scales (the
// first spread about 1e-152, the second about 1e150 around 1e156): both
// normalisations stay finite, but H = T2⁻¹·Hn·T1 leaves the range and came
// back with infinite elements and status 0. A result is finite and maps the
// points onto their partners; otherwise the call is refused (-26) with H
// untouched.
struct DltScales {
    double s1, s2, c2;
};

template <class T>
void homographyAtScales(const DltScales& k) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int n = 12;
    std::vector<T> p1(2 * n), p2(2 * n);
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        p1[2 * i] = static_cast<T>(k.s1 * x);
        p1[2 * i + 1] = static_cast<T>(k.s1 * y);
        p2[2 * i] = static_cast<T>(k.c2 + k.s2 * (x + 0.3 * y) / (1 + 0.1 * x));
        p2[2 * i + 1] = static_cast<T>(k.c2 + k.s2 * (y - 0.2 * x) / (1 + 0.1 * x));
    }
    const std::string what = std::to_string(k.s1) + " " + std::to_string(k.s2) + " " + std::to_string(k.c2) +
                             (sizeof(T) == 4 ? " float" : " double");
    T h[9];
    std::fill(h, h + 9, T(-7));
    const PR_STATUS st = qxtest::homographyDlt(p1.data(), p2.data(), n, h, 1);
    if (st != 0) {
        EXPECT_EQ(st, -26) << what;
        for (T v : h) EXPECT_EQ(v, T(-7)) << what;
        return;
    }
    ASSERT_TRUE(allFinite(h, 9)) << what;
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-8;  // of the second set's spread
    for (int i = 0; i < n; ++i) {
        const double x = p1[2 * i], y = p1[2 * i + 1];
        const double w = h[6] * x + h[7] * y + h[8];
        EXPECT_NEAR(((h[0] * x + h[1] * y + h[2]) / w - p2[2 * i]) / k.s2, 0.0, tol) << what;
        EXPECT_NEAR(((h[3] * x + h[4] * y + h[5]) / w - p2[2 * i + 1]) / k.s2, 0.0, tol) << what;
    }
}

TEST(GeometryHostile, HomographyDltBetweenPointSetsOfVeryDifferentScales) {
    for (const DltScales& k : {DltScales{1, 1, 0}, DltScales{1e-150, 1e150, 1e155}, DltScales{1e-152, 1e150, 1e156},
                               DltScales{1e-153, 1e152, 1e157}})
        homographyAtScales<double>(k);
    for (const DltScales& k : {DltScales{1, 1, 0}, DltScales{1e-18, 1e17, 1e19}, DltScales{1e-19, 1e18, 1e21}})
        homographyAtScales<float>(k);
}

// ---------------------------------------------------------------------------
// Eigenvalues of Hessenberg matrices whose elements lie far below 1: the 2 x 2
// block's p² + w underflowed to 0 (or to a few subnormal digits), and
// 1e-200·((3, 1), (1, 1)) came back with the eigenvalues 3e-200 and 1e-200
// instead of (2 ± √2)·1e-200, status 0. The eigenvalues of s·A are s times
// those of A; the real ones are compared in sorted order.
template <class T>
std::vector<double> hessenEigenValues(std::vector<T> a, int32_t n, PR_STATUS* st) {
    std::vector<T> wr(n, T(-7)), wi(n, T(-7));
    if constexpr (sizeof(T) == 4)
        *st = PRM_MATRIX_HessenEigen_32f(a.data(), n, wr.data(), wi.data());
    else
        *st = PRM_MATRIX_HessenEigen_64f(a.data(), n, wr.data(), wi.data());
    std::vector<double> e;
    for (int32_t i = 0; i < n; ++i) e.push_back(wr[i]);
    for (int32_t i = 0; i < n; ++i) e.push_back(std::fabs(static_cast<double>(wi[i])));
    std::sort(e.begin(), e.begin() + n);
    std::sort(e.begin() + n, e.end());
    return e;
}

template <class T>
void hessenEigenAtScale(const std::vector<double>& a, int32_t n, double scale) {
    PR_STATUS st1 = -1, st = -1;
    const std::vector<double> want = hessenEigenValues<T>(std::vector<T>(a.begin(), a.end()), n, &st1);
    ASSERT_EQ(st1, 0);
    std::vector<T> as(a.size());
    for (size_t i = 0; i < a.size(); ++i) as[i] = static_cast<T>(a[i] * scale);
    const std::vector<double> got = hessenEigenValues<T>(as, n, &st);
    char what[96];
    std::snprintf(what, sizeof what, "n %d a0 %g times %g %s", n, a[0], scale, sizeof(T) == 4 ? "float" : "double");
    ASSERT_EQ(st, 0) << what;
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-12;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i] / scale, want[i], tol * 8) << what << " value " << i;
}

TEST(GeometryHostile, HessenbergEigenvaluesOfTinyMatrices) {
    struct Case {
        std::vector<double> a;
        int32_t n;
    };
    const Case cases[] = {
        {{3, 1, 1, 1}, 2},                 // 2 ± √2
        {{0, -1, 1, 0}, 2},                // ± i
        {{2, 1, -1, 0}, 2},                // 1, 1
        {{1, 2, 3, 4, 5, 6, 0, 7, 8}, 3},  // real and complex
        {{4, 1, 2, 1, 3, 1, 0, 2, 2}, 3},
        {{2, -3, 1, 5, 1, 2, 4, 0, 0, 1, 3, 2, 0, 0, 2, 1}, 4},
    };
    for (const Case& k : cases) {
        for (double scale : {1e-100, 1e-160, 1e-200, 1e-250, 1e-290}) hessenEigenAtScale<double>(k.a, k.n, scale);
        for (double scale : {1e-12, 1e-20, 1e-25, 1e-30}) hessenEigenAtScale<float>(k.a, k.n, scale);
    }
}

// ---------------------------------------------------------------------------
// Optimal correction with an F far from unit size. F counts only up to scale,
// but the degree-6 polynomial holds its elements to the fourth power: F·1e100
// or F·1e-100 was refused (-3005, -26) for an ordinary match, and F·1e-100
// with points near 1e50 gave pairs off their epipolar lines (by up to 0.8 of
// the coordinates) with status 0. Every scale of F gives the correction of
// the unit F: for x2ᵀ·F·x1 = y1 - y2 the mean of the two y, and for random
// rank-2 F a pair on its epipolar lines.
template <class T>
PR_STATUS correctWith(const T* f, const T* x1, const T* x2, T* x1c, T* x2c) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        EXPECT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRCV_Triangulation_CorrectMatches_Process_32f(f, x1, x2, x1c, x2c, buf.get());
    } else {
        EXPECT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRCV_Triangulation_CorrectMatches_Process_64f(f, x1, x2, x1c, x2c, buf.get());
    }
}

template <class T>
void correctionWithScaledF(double sc, double fsc) {
    char what[64];
    std::snprintf(what, sizeof what, "points %g F %g %s", sc, fsc, sizeof(T) == 4 ? "float" : "double");
    const double tol = sizeof(T) == 4 ? 1e-2 : 1e-6;  // of the coordinates' scale
    {
        const T f[9] = {0, 0, 0, 0, 0, static_cast<T>(-fsc), 0, static_cast<T>(fsc), 0};
        const T x1[2] = {static_cast<T>(3 * sc), static_cast<T>(2 * sc)};
        const T x2[2] = {static_cast<T>(5 * sc), static_cast<T>(4 * sc)};
        T a[2] = {-7, -7}, b[2] = {-7, -7};
        ASSERT_EQ(correctWith<T>(f, x1, x2, a, b), 0) << what;
        const double want[4] = {3, 3, 5, 3};
        const T got[4] = {a[0], a[1], b[0], b[1]};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(static_cast<double>(got[i]) / sc, want[i], tol) << what << " " << i;
    }
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 30; ++k) {
        double p[3], q[3], r[3], s[3], unit[9];
        for (int i = 0; i < 3; ++i) {
            p[i] = u(rng);
            q[i] = u(rng);
            r[i] = u(rng);
            s[i] = u(rng);
        }
        T f[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                unit[3 * i + j] = p[i] * q[j] + r[i] * s[j];  // rank 2
                f[3 * i + j] = static_cast<T>(unit[3 * i + j] * fsc);
            }
        const T x1[2] = {static_cast<T>(u(rng) * sc), static_cast<T>(u(rng) * sc)};
        const T x2[2] = {static_cast<T>(u(rng) * sc), static_cast<T>(u(rng) * sc)};
        T a[2] = {-7, -7}, b[2] = {-7, -7};
        ASSERT_EQ(correctWith<T>(f, x1, x2, a, b), 0) << what << " case " << k;
        ASSERT_TRUE(allFinite(a, 2) && allFinite(b, 2)) << what << " case " << k;
        // Distance of the corrected second point from the epipolar line of
        // the corrected first one (unit F, in double).
        const double h1[3] = {a[0], a[1], 1};
        double l[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) l[i] += unit[3 * i + j] * h1[j];
        const double dist = (b[0] * l[0] + b[1] * l[1] + l[2]) / std::hypot(l[0], l[1]);
        EXPECT_LT(std::fabs(dist), tol * std::max(1.0, sc)) << what << " case " << k;
    }
}

TEST(GeometryHostile, MatchCorrectionWithFFarFromUnitSize) {
    for (double sc : {1.0, 1e50})
        for (double fsc : {1.0, 1e-100, 1e100, 1e-300, 1e300}) correctionWithScaledF<double>(sc, fsc);
    for (double sc : {1.0, 1e3})
        for (double fsc : {1.0, 1e-20, 1e20, 1e-35, 1e35}) correctionWithScaledF<float>(sc, fsc);
}
// ---------------------------------------------------------------------------
// The DLT of a projection matrix between a 3-D set spread about 1e-153 and
// image points spread about 1e151 around 1e157: both normalisations stay
// finite, but P = T⁻¹·Pn·U leaves the range of the type and came back with
// infinite elements and status 0. A result is finite and projects the 3-D
// points onto their image points; otherwise the call is refused (-26) with P
// untouched.
struct ProjectionScales {
    double s3, s2, c2;
};

template <class T>
void projectionAtScales(const ProjectionScales& k) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int n = 10;
    const double p0[12] = {800, 0, 320, 10, 0, 800, 240, 20, 0, 0, 1, 5};
    std::vector<T> x3(3 * n), x2(2 * n);
    for (int i = 0; i < n; ++i) {
        const double a = u(rng), b = u(rng), c = u(rng) + 3;
        x3[3 * i] = static_cast<T>(a * k.s3);
        x3[3 * i + 1] = static_cast<T>(b * k.s3);
        x3[3 * i + 2] = static_cast<T>(c * k.s3);
        const double w = p0[8] * a + p0[9] * b + p0[10] * c + p0[11];
        x2[2 * i] = static_cast<T>(k.c2 + k.s2 * (p0[0] * a + p0[1] * b + p0[2] * c + p0[3]) / w);
        x2[2 * i + 1] = static_cast<T>(k.s2 * (p0[4] * a + p0[5] * b + p0[6] * c + p0[7]) / w);
    }
    const std::string what = std::to_string(k.s3) + " " + std::to_string(k.s2) + " " + std::to_string(k.c2) +
                             (sizeof(T) == 4 ? " float" : " double");
    T p[12];
    std::fill(p, p + 12, T(-7));
    const PR_STATUS st = qxtest::projectionDlt(x2.data(), x3.data(), n, p, 1);
    if (st != 0) {
        EXPECT_EQ(st, -26) << what;
        for (T v : p) EXPECT_EQ(v, T(-7)) << what;
        return;
    }
    ASSERT_TRUE(allFinite(p, 12)) << what;
    const double tol = sizeof(T) == 4 ? 1e-2 : 1e-8;  // of the image set's spread
    for (int i = 0; i < n; ++i) {
        const double X = x3[3 * i], Y = x3[3 * i + 1], Z = x3[3 * i + 2];
        const double w = p[8] * X + p[9] * Y + p[10] * Z + p[11];
        EXPECT_NEAR(((p[0] * X + p[1] * Y + p[2] * Z + p[3]) / w - x2[2 * i]) / k.s2, 0.0, tol) << what;
        EXPECT_NEAR(((p[4] * X + p[5] * Y + p[6] * Z + p[7]) / w - x2[2 * i + 1]) / k.s2, 0.0, tol) << what;
    }
}

TEST(GeometryHostile, ProjectionDltBetweenPointSetsOfVeryDifferentScales) {
    for (const ProjectionScales& k : {ProjectionScales{1, 1, 0}, ProjectionScales{1e-152, 1e150, 1e156},
                                      ProjectionScales{1e-153, 1e151, 1e157}, ProjectionScales{1e-153, 1e151, 0}})
        projectionAtScales<double>(k);
    for (const ProjectionScales& k : {ProjectionScales{1, 1, 0}, ProjectionScales{1e-10, 1e10, 1e14}})
        projectionAtScales<float>(k);
}

// ---------------------------------------------------------------------------
// The RMS of vectors whose squares leave the range of the type: the plain
// sum of squares overflowed (an infinite RMS) or underflowed (0 for a
// non-zero vector). The RMS lies between max|v|/√n and max|v|.
template <class T>
T rmseOf(const std::vector<T>& v) {
    if constexpr (sizeof(T) == 4)
        return PRMT_BASE_Rmse_f32(v.data(), static_cast<int32_t>(v.size()));
    else
        return PRMT_BASE_Rmse_f64(v.data(), static_cast<int32_t>(v.size()));
}

template <class T>
void rmseBeyondTheRangeOfItsSquares(const std::vector<double>& scales) {
    const std::vector<T> unit = {T(3), T(-4), T(0), T(12)};  // RMS √(169/4) = 6.5
    const T ref = rmseOf(unit);
    EXPECT_EQ(ref, std::sqrt(T(169) / T(4)));
    for (double sc : scales) {
        std::vector<T> v;
        for (T x : unit) v.push_back(static_cast<T>(x * sc));
        const T r = rmseOf(v);
        const std::string what = std::to_string(sc) + (sizeof(T) == 4 ? " float" : " double");
        ASSERT_TRUE(std::isfinite(r)) << what;
        EXPECT_NEAR(r / static_cast<T>(sc), ref, ref * T(sizeof(T) == 4 ? 1e-5 : 1e-12)) << what;
        // A NaN or an infinity beside the large elements is no finite RMS.
        v[2] = kNaN<T>;
        EXPECT_TRUE(std::isnan(rmseOf(v))) << what;
        v[2] = kInf<T>;
        EXPECT_EQ(rmseOf(v), kInf<T>) << what;
    }
}

TEST(GeometryHostile, RmseBeyondTheRangeOfItsSquares) {
    rmseBeyondTheRangeOfItsSquares<double>({0x1p-600, 0x1p-540, 0x1p520, 0x1p1000});
    rmseBeyondTheRangeOfItsSquares<float>({0x1p-80, 0x1p-70, 0x1p66, 0x1p120});
}

// ---------------------------------------------------------------------------
// The SVD of matrices with elements beyond about the square root of the
// type's range (1e153 in double, 1e19 in float): the shift of the sweeps
// squares singular values and the right-hand accumulation divides by the
// product of two elements, which underflowed to 0. The decomposition came
// back with status 0, finite, and wrong: U·diag(w)·Vᵀ far from A and V not
// orthogonal (the pseudo-inverse and the least-squares solvers passed it
// on). Matrices far below 1 were refused (-3004) by the overflow of the same
// quotient. The decomposition is homogeneous in the elements, so A scaled by
// an even power of 2 has the same U and V bit for bit and w scaled exactly;
// for mixed scales U·diag(w)·Vᵀ reproduces A (long double oracle).
template <class T>
PR_STATUS svdOf(std::vector<T>& a, int32_t m, int32_t n, std::vector<T>& w, std::vector<T>& v) {
    uint64_t bytes = 0;
    w.assign(n, T(-7));
    v.assign(static_cast<size_t>(n) * n, T(-7));
    if constexpr (sizeof(T) == 8) {
        EXPECT_EQ(PRM_MATRIX_SVD_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_MATRIX_SVD_Process_64f(a.data(), m, n, w.data(), v.data(), buf.get());
    } else {
        EXPECT_EQ(PRM_MATRIX_SVD_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        return PRM_MATRIX_SVD_Process_32f(a.data(), m, n, w.data(), v.data(), buf.get());
    }
}

template <class T>
PR_STATUS pinvOf(std::vector<T> a, int32_t m, int32_t n, std::vector<T>& p) {
    uint64_t bytes = 0;
    p.assign(static_cast<size_t>(n) * m, T(-7));
    if constexpr (sizeof(T) == 8) {
        EXPECT_EQ(PRM_MATRIX_MatPinv_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes);
        return PRM_MATRIX_MatPinv_Process_64f(a.data(), m, n, p.data(), buf.get());
    } else {
        EXPECT_EQ(PRM_MATRIX_MatPinv_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer buf(bytes);
        return PRM_MATRIX_MatPinv_Process_32f(a.data(), m, n, p.data(), buf.get());
    }
}

template <class T>
PR_STATUS lsm2Of(const std::vector<T>& a, const std::vector<T>& b, int32_t m, int32_t n, std::vector<T>& x) {
    uint64_t bytes = 0;
    x.assign(n, T(-7));
    if constexpr (sizeof(T) == 8) {
        EXPECT_EQ(PRM_EQUA_LSM2_BufferSize_64f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        return PRM_EQUA_LSM2_Process_64f(a.data(), b.data(), m, n, x.data(), buf.get());
    } else {
        EXPECT_EQ(PRM_EQUA_LSM2_BufferSize_32f(m, n, &bytes), 0);
        ExactBuffer buf(bytes, 3);
        return PRM_EQUA_LSM2_Process_32f(a.data(), b.data(), m, n, x.data(), buf.get());
    }
}

template <class T>
void svdScaledByEvenPowersOfTwo(std::initializer_list<int> exponents) {
    std::mt19937 rng(31);
    const int32_t shapes[][2] = {{4, 3}, {3, 3}, {2, 4}, {6, 5}};
    for (const auto& shape : shapes) {
        const int32_t m = shape[0], n = shape[1];
        std::vector<T> a = qxtest::randomMatrix<T>(m, n, rng), u = a, w, v;
        ASSERT_EQ(svdOf(u, m, n, w, v), 0);
        std::vector<T> p, x;
        const std::vector<T> b = qxtest::randomMatrix<T>(m, 1, rng);
        const bool tall = m >= n;
        if (tall) {
            ASSERT_EQ(pinvOf(a, m, n, p), 0);
            ASSERT_EQ(lsm2Of(a, b, m, n, x), 0);
        }
        for (int e : exponents) {
            SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte " << m << " x " << n << " times 2^" << e);
            std::vector<T> as(a), bs(b), us, ws, vs;
            for (T& t : as) t = std::ldexp(t, e);
            for (T& t : bs) t = std::ldexp(t, e);
            us = as;
            ASSERT_EQ(svdOf(us, m, n, ws, vs), 0);
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(ws[i], std::ldexp(w[i], e)) << i;
            EXPECT_EQ(us, u);
            EXPECT_EQ(vs, v);
            if (!tall) continue;
            std::vector<T> ps, xs;
            ASSERT_EQ(pinvOf(as, m, n, ps), 0);
            // Singular values at or below the type's epsilon are kept, not
            // inverted: the pseudo-inverse scales with A only above it.
            if (e > 0) {
                for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(ps[i], std::ldexp(p[i], -e)) << i;
            }
            ASSERT_EQ(lsm2Of(as, bs, m, n, xs), 0);
            EXPECT_EQ(xs, x);
        }
    }
}

// Matrices whose elements spread over most of the range: a result with
// status 0 must be a decomposition of A. The right-hand accumulation still
// divides by the product of two elements of one row, which can leave the
// range for such a matrix whatever its scale: then -3004.
template <class T>
void svdOfMixedScales(const std::vector<T>& a, int32_t m, int32_t n) {
    std::vector<T> u(a), w, v;
    const PR_STATUS st = svdOf(u, m, n, w, v);
    if (st != 0) {
        EXPECT_EQ(st, -3004);
        return;
    }
    long double big = 0;
    for (T t : a) big = std::max(big, std::fabs(static_cast<long double>(t)));
    const long double tol = (sizeof(T) == 8 ? 1e-13L : 1e-5L);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(w[i]) && w[i] >= 0) << i;
        if (i > 0) {
            EXPECT_LE(w[i], w[i - 1]) << i;
        }
    }
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < n; ++j) {
            long double s = 0;
            for (int32_t k = 0; k < n; ++k)
                s += static_cast<long double>(u[i * n + k]) * w[k] * static_cast<long double>(v[j * n + k]);
            EXPECT_LE(std::fabs(s - a[i * n + j]), tol * big) << "element " << i << ", " << j;
        }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            long double s = 0;
            for (int32_t k = 0; k < n; ++k) s += static_cast<long double>(v[k * n + i]) * v[k * n + j];
            EXPECT_NEAR(static_cast<double>(s), i == j ? 1.0 : 0.0, static_cast<double>(tol)) << i << ", " << j;
        }
}

TEST(GeometryHostile, SvdBeyondTheSquareRootOfTheRange) {
    svdScaledByEvenPowersOfTwo<double>({600, 1000, -600, -1000});
    svdScaledByEvenPowersOfTwo<float>({80, 120, -80, -120});
    svdOfMixedScales<double>(
        {9.48291e-11, 0, 1.02803e+268, 0, -2.16091e+145, 2.93016e+143, -1.25793e-21, -1.42593e+227, -2.37211e+251}, 3,
        3);
    svdOfMixedScales<double>({-1.09083e-121, -2.26375e+63, 2.44693e-171, 2.63133e+153, -3.64952e+68, -2.89186e+265,
                              1.03317e+60, -2.97378e+235, 8.37672e+172, -7.38788e-132},
                             5, 2);
    svdOfMixedScales<double>({-1.24909e+09, 9.38668e-276, -2.08349e-160, -2.22079e+201, 1.1029e+25, -4.98904e-30,
                              -1.40698e-177, 2.691e-138, 1.69623e+299, 7.80045e+122},
                             2, 5);
    svdOfMixedScales<float>({-1.24888e+20f, 2.80419e-14f, -1.13385e+33f, 1.7482e+28f, 8.53858e+10f, 1.53182e+06f,
                             -6.51775e+33f, 1.33768e-20f, 0, 0},
                            2, 5);
    svdOfMixedScales<float>({2.13414e-26f, 8.45997e-35f, 0, -5.48773e-13f, 6.41072e-09f, 0, -3.09277e-05f, 2.30348e+30f,
                             6.37087e-36f, 4.95789e-10f, 3.4709e+22f, -4.8624e-06f, -63.1742f, 0, 1.26518e+11f},
                            5, 3);
}
// Rank-deficient matrices: the singular values that stand for the missing
// rank come out of the decomposition at the rounding level of the largest
// one, not at exactly 0, and may lie above the type's epsilon. The
// pseudo-inverse (status 0) must still satisfy the four Penrose conditions
// A·X·A = A, X·A·X = X, (A·X)ᵀ = A·X and (X·A)ᵀ = X·A, instead of growing
// elements near the reciprocal of the rounding level.
template <class T>
void pinvIsMoorePenrose(const std::vector<T>& a, int32_t m, int32_t n) {
    uint64_t bytes = 0;
    PR_STATUS st = sizeof(T) == 4 ? PRM_MATRIX_MatPinv_BufferSize_32f(m, n, &bytes)
                                  : PRM_MATRIX_MatPinv_BufferSize_64f(m, n, &bytes);
    ASSERT_EQ(st, 0);
    ExactBuffer buf(bytes);
    std::vector<T> u(a), x(static_cast<size_t>(n) * m);
    if (sizeof(T) == 4)
        st = PRM_MATRIX_MatPinv_Process_32f(reinterpret_cast<float*>(u.data()), m, n,
                                            reinterpret_cast<float*>(x.data()), buf.get());
    else
        st = PRM_MATRIX_MatPinv_Process_64f(reinterpret_cast<double*>(u.data()), m, n,
                                            reinterpret_cast<double*>(x.data()), buf.get());
    ASSERT_EQ(st, 0);
    using L = long double;
    auto mul = [](const std::vector<L>& p, const std::vector<L>& q, int32_t r, int32_t k, int32_t c) {
        std::vector<L> out(static_cast<size_t>(r) * c, 0);
        for (int32_t i = 0; i < r; ++i)
            for (int32_t j = 0; j < c; ++j)
                for (int32_t l = 0; l < k; ++l) out[i * c + j] += p[i * k + l] * q[l * c + j];
        return out;
    };
    const std::vector<L> A(a.begin(), a.end()), X(x.begin(), x.end());
    L amax = 0, xmax = 0;
    for (L v : A) amax = std::max(amax, std::fabs(v));
    for (L v : X) xmax = std::max(xmax, std::fabs(v));
    ASSERT_TRUE(std::isfinite(static_cast<double>(xmax)));
    const L tol = sizeof(T) == 8 ? 1e-9L : 1e-3L;
    const std::vector<L> AX = mul(A, X, m, n, m), XA = mul(X, A, n, m, n);
    const std::vector<L> AXA = mul(AX, A, m, m, n), XAX = mul(XA, X, n, n, m);
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < n; ++j)
            EXPECT_LE(std::fabs(AXA[i * n + j] - A[i * n + j]), tol * amax) << i << ", " << j;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < m; ++j)
            EXPECT_LE(std::fabs(XAX[i * m + j] - X[i * m + j]), tol * xmax) << i << ", " << j;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) EXPECT_LE(std::fabs(AX[i * m + j] - AX[j * m + i]), tol) << i << ", " << j;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) EXPECT_LE(std::fabs(XA[i * n + j] - XA[j * n + i]), tol) << i << ", " << j;
}

// The outer product of a (m) and b (n), times s: a matrix of rank 1.
template <class T>
std::vector<T> outer(const std::vector<double>& a, const std::vector<double>& b, double s) {
    std::vector<T> out;
    for (double x : a)
        for (double y : b) out.push_back(static_cast<T>(s * x * y));
    return out;
}

TEST(GeometryHostile, PseudoInverseOfRankDeficientMatrices) {
    struct Case {
        std::vector<double> a, b;
        double scale;
    };
    const Case cases[] = {{{0.3, -0.7, 0.2}, {0.9, 0.4}, 1.0},
                          {{1, 2, 3, 4, 5}, {3, -1, 2}, 1.0},
                          {{0.11, 0.23, -0.31, 0.47}, {0.53, -0.61, 0.79, 0.83}, 1.0},
                          {{0.3, -0.7, 0.2}, {0.9, 0.4}, 1e10},
                          {{1, 2, 3, 4, 5}, {3, -1, 2}, 1e-3}};
    for (const Case& c : cases) {
        const int32_t m = static_cast<int32_t>(c.a.size()), n = static_cast<int32_t>(c.b.size());
        SCOPED_TRACE(testing::Message() << m << " x " << n << ", scale " << c.scale);
        pinvIsMoorePenrose<double>(outer<double>(c.a, c.b, c.scale), m, n);
        pinvIsMoorePenrose<float>(outer<float>(c.a, c.b, c.scale), m, n);
    }
    // Rank 2: the third row is the sum of the first two, the fourth their
    // difference.
    const std::vector<double> rank2 = {1, 2, 3, 4, -1, 3, 0.5, 5, 0, 5, 3.5, 9, 2, -1, 2.5, -1};
    pinvIsMoorePenrose<double>(rank2, 4, 4);
    pinvIsMoorePenrose<float>(std::vector<float>(rank2.begin(), rank2.end()), 4, 4);
}

// Matrices of small scale: every singular value may lie at or below the
// type's epsilon while standing well clear of the rounding level of the
// largest one. Such values were kept on the diagonal as they were, neither
// inverted nor dropped: 1e-20 times a well-conditioned 4 x 3 matrix gave,
// with status 0, elements near 1e-20 where the pseudo-inverse has elements
// near 1e20 (A·X·A = A failed by the whole of A), and diag(1e-15, 1e-17)
// kept 1e-17 where its inverse has 1e17. A rank-1 matrix at such a scale
// must still drop its rounding-level values.
TEST(GeometryHostile, PseudoInverseOfMatricesOfSmallScale) {
    const std::vector<double> well = {2, -1, 0.5, 1, 3, -2, 0.25, 1, 4, -1.5, 0.5, 1};
    for (double s : {1e-20, 1e-100, 1e-250}) {
        SCOPED_TRACE(testing::Message() << "double, scale " << s);
        std::vector<double> a(well);
        for (double& v : a) v *= s;
        pinvIsMoorePenrose<double>(a, 4, 3);
    }
    for (double s : {1e-10, 1e-20, 1e-30}) {
        SCOPED_TRACE(testing::Message() << "float, scale " << s);
        std::vector<float> a;
        for (double v : well) a.push_back(static_cast<float>(v * s));
        pinvIsMoorePenrose<float>(a, 4, 3);
    }
    pinvIsMoorePenrose<double>({1e-15, 0, 0, 1e-17, 0, 0}, 3, 2);
    pinvIsMoorePenrose<float>({1e-6f, 0, 0, 1e-9f, 0, 0}, 3, 2);
    pinvIsMoorePenrose<double>(outer<double>({1, 2, 3, 4, 5}, {3, -1, 2}, 1e-20), 5, 3);
    pinvIsMoorePenrose<float>(outer<float>({1, 2, 3, 4, 5}, {3, -1, 2}, 1e-12), 5, 3);
}

// ---------------------------------------------------------------------------
// Polynomials scaled by a power of 2 so far below 1 that the reciprocal of
// the leading coefficient overflows, although every coefficient divided by
// the leading one is an ordinary number: the linear and the companion-matrix
// forms formed c_j·(1/c_n) = c_j·inf and refused them (-3005). Scaling a
// polynomial by a power of 2 changes neither its roots nor their rounding:
// the roots must be those of the unscaled polynomial, bit for bit.
template <class T>
void scaledPolynomialKeepsItsRoots(const std::vector<T>& c, int exponent) {
    std::vector<T> scaled;
    for (T v : c) scaled.push_back(std::ldexp(v, exponent));
    for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(std::ldexp(scaled[i], -exponent), c[i]);  // exact scaling
    PR_STATUS st0 = 0, st1 = 0;
    const std::vector<T> ref = polyRoots(c, &st0), got = polyRoots(scaled, &st1);
    ASSERT_EQ(st0, 0);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(st1, 0) << "degree " << c.size() - 1 << ", scale 2^" << exponent;
    EXPECT_EQ(got, ref) << "degree " << c.size() - 1 << ", scale 2^" << exponent;
}

TEST(GeometryHostile, PolynomialRootsWhenTheLeadingReciprocalOverflows) {
    const std::vector<std::vector<double>> cases = {
        {-2, 1},                   // x = 2
        {3, 4},                    // x = -0.75
        {-6, 11, -6, 1},           // 1, 2, 3
        {24, -50, 35, -10, 1},     // 1, 2, 3, 4
        {-1, 0, 0, 0, 0, 2},       // one real root of 2x⁵ = 1
        {0.5, -3.25, 0, 1.75, 1},  // mixed real and complex
    };
    for (const auto& c : cases) {
        scaledPolynomialKeepsItsRoots<double>(c, -1062);
        scaledPolynomialKeepsItsRoots<double>(c, -1030);
        std::vector<float> cf(c.begin(), c.end());
        scaledPolynomialKeepsItsRoots<float>(cf, -140);
        scaledPolynomialKeepsItsRoots<float>(cf, -130);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Real roots of (x/H - 1)·(x - 0.3)(x + 0.2)(x + 0.01)(x² + 0.2x + 0.26): one
// root H far beyond the others, so the companion matrix's first row (the
// coefficients divided by the tiny leading one) is far larger than its unit
// subdiagonal. The eigenvalue iteration measured a subdiagonal element
// between two zeros of the diagonal against the norm of the whole matrix,
// split it off as negligible and reported the zero diagonal elements as
// eigenvalues: roots 0 (p(0) = -0.0012·...) with status 0, and the others
// off by up to 20% (H = 1e16 gave 0.2975, -0.206 and 0). Every reported root
// must be one of the four real roots, each found once.
template <class T>
void hugeRootIsFoundWithTheOthers(double H, double tol) {
    SCOPED_TRACE(testing::Message() << (sizeof(T) == 4 ? "float" : "double") << ", H = " << H);
    std::vector<double> q = {1};               // ascending coefficients of the monic part
    auto times = [&q](double c0, double c1) {  // q·(c0 + c1·x)
        std::vector<double> next(q.size() + 1, 0.0);
        for (size_t i = 0; i < q.size(); ++i) {
            next[i] += c0 * q[i];
            next[i + 1] += c1 * q[i];
        }
        q = next;
    };
    times(-0.3, 1);
    times(0.2, 1);
    times(0.01, 1);
    std::vector<double> quad(q.size() + 2, 0.0);  // q·(x² + 0.2x + 0.26)
    for (size_t i = 0; i < q.size(); ++i) {
        quad[i] += 0.26 * q[i];
        quad[i + 1] += 0.2 * q[i];
        quad[i + 2] += q[i];
    }
    q = quad;
    times(-1, 1 / H);
    PR_STATUS st = 0;
    std::vector<T> roots = polyRoots<T>(std::vector<T>(q.begin(), q.end()), &st);
    ASSERT_EQ(st, 0);
    std::sort(roots.begin(), roots.end());
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_NEAR(roots[0], -0.2, tol);
    EXPECT_NEAR(roots[1], -0.01, tol);
    EXPECT_NEAR(roots[2], 0.3, tol);
    EXPECT_NEAR(roots[3] / H, 1.0, tol);
}

TEST(GeometryHostile, PolynomialRootsWithOneRootFarBeyondTheOthers) {
    for (double H : {1e12, 1e16, 1e18, 1e20}) hugeRootIsFoundWithTheOthers<double>(H, 1e-5);
    for (double H : {1e5, 1e8}) hugeRootIsFoundWithTheOthers<float>(H, 1e-3);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Stereo rectification of a rig whose baseline is so short that the squares
// of its components underflow: the baseline's plain norm came out 0 and the
// pair was refused (-26) as one without a baseline, although only its
// direction enters the rectifying rotations and the new cameras. They must
// be those of the same rig with a unit-scale baseline in that direction, the
// rectified relative pose a translation (|b|, 0, 0) and P2's last column
// -f·|b|. A baseline of exactly 0 stays refused.
TEST(GeometryHostile, StereoRectificationOfATinyBaseline) {
    const double k[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1}, d[5] = {};
    const PRMT_POSE_3D origin{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    const double dir[3] = {1, 0.25, -0.125}, dirNorm = std::sqrt(1 + 0.0625 + 0.015625);
    struct Out {
        double r1[9], r2[9], p1[12], p2[12], k1n[9], k2n[9];
        PRMT_POSE_3D rel;
    };
    auto run = [&](double scale, Out* o) {
        PRMT_POSE_3D second = origin;
        for (int i = 0; i < 3; ++i) second.v[9 + i] = scale * dir[i];
        return PRCV_StereoRectifyCalcRP2_Process_64f(QXBI_SIZE{640, 480}, 0, k, k, d, d, origin, second, o->r1, o->r2,
                                                     o->p1, o->p2, &o->rel, o->k1n, o->k2n);
    };
    Out ref;
    ASSERT_EQ(run(1.0, &ref), 0);
    for (double scale : {1e-170, 1e-200, 1e-300, 1e-305}) {
        SCOPED_TRACE(testing::Message() << "baseline scale " << scale);
        Out o;
        ASSERT_EQ(run(scale, &o), 0);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(o.r1[i], ref.r1[i], 1e-15);
            EXPECT_NEAR(o.r2[i], ref.r2[i], 1e-15);
            EXPECT_NEAR(o.k1n[i], ref.k1n[i], 1e-9);
            EXPECT_NEAR(o.k2n[i], ref.k2n[i], 1e-9);
        }
        const double b = scale * dirNorm;
        EXPECT_NEAR(o.rel.v[9] / b, 1.0, 1e-12);
        EXPECT_NEAR(o.rel.v[10] / b, 0.0, 1e-12);
        EXPECT_NEAR(o.rel.v[11] / b, 0.0, 1e-12);
        EXPECT_NEAR(o.p2[3] / (-o.k2n[0] * b), 1.0, 1e-12);
    }
    Out o;
    EXPECT_EQ(run(0.0, &o), -26);
}

// ---------------------------------------------------------------------------
// The DLT of a projection matrix from 3-D points that lie on one line (or, at
// the minimum of six pairs, on one plane): P is then not determined, and the
// null-space solver may return a matrix that sends the data points to the
// homogeneous zero (u, v, w all at rounding level). Such a P came back with
// status 0 although it maps the points to 0/0 or to images hundreds of pixels
// away. A reported P maps every 3-D point onto its image; otherwise the call
// is refused (-26) with P untouched.
template <class T>
void projectionOfDegeneratePoints(int n, bool onALine, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const double truth[12] = {800, 0, 320, 10, 0, 800, 240, -5, 0, 0, 1, 4};
    std::vector<T> x2(2 * n), x3(3 * n);
    for (int i = 0; i < n; ++i) {
        const double a = u(rng), b = u(rng), c = u(rng);
        const double X[3] = {a, onALine ? 2 * a + 0.1 : b, onALine ? 0.3 - a : 0.3 * a - 0.2 * b + 0.5};
        for (int k = 0; k < 3; ++k) x3[3 * i + k] = static_cast<T>(X[k]);
        const double Xs[3] = {x3[3 * i], x3[3 * i + 1], x3[3 * i + 2]};
        double img[3];
        for (int r = 0; r < 3; ++r)
            img[r] = truth[4 * r] * Xs[0] + truth[4 * r + 1] * Xs[1] + truth[4 * r + 2] * Xs[2] + truth[4 * r + 3];
        x2[2 * i] = static_cast<T>(img[0] / img[2]);
        x2[2 * i + 1] = static_cast<T>(img[1] / img[2]);
    }
    const std::string what = std::string(onALine ? "line" : "plane") + " n " + std::to_string(n) + " seed " +
                             std::to_string(seed) + (sizeof(T) == 4 ? " float" : " double");
    T p[12];
    std::fill(p, p + 12, T(-7));
    const PR_STATUS st = qxtest::projectionDlt(x2.data(), x3.data(), n, p, 0);
    if (st != 0) {
        EXPECT_EQ(st, -26) << what;
        for (T v : p) EXPECT_EQ(v, T(-7)) << what;
        return;
    }
    const double tol = sizeof(T) == 4 ? 0.5 : 1e-6;  // pixels, images about 1000 wide
    for (int i = 0; i < n; ++i) {
        const double X = x3[3 * i], Y = x3[3 * i + 1], Z = x3[3 * i + 2];
        const double w = p[8] * X + p[9] * Y + p[10] * Z + p[11];
        const double px = (p[0] * X + p[1] * Y + p[2] * Z + p[3]) / w;
        const double py = (p[4] * X + p[5] * Y + p[6] * Z + p[7]) / w;
        ASSERT_TRUE(std::isfinite(px) && std::isfinite(py)) << what << " point " << i;
        EXPECT_NEAR(px, x2[2 * i], tol) << what << " point " << i;
        EXPECT_NEAR(py, x2[2 * i + 1], tol) << what << " point " << i;
    }
}

TEST(GeometryHostile, ProjectionDltOfPointsOnALineOrAMinimalPlane) {
    struct Case {
        int n;
        bool onALine;
        uint32_t seed;
    };
    // Each case gave status 0 with such a P in one or both precisions.
    const Case cases[] = {{6, true, 1},   {6, true, 8},    {7, true, 3},    {7, true, 5},    {7, true, 8},
                          {7, true, 10},  {7, true, 11},   {7, true, 12},   {10, true, 6},   {6, false, 55},
                          {6, false, 63}, {6, false, 222}, {6, false, 234}, {6, false, 310}, {6, false, 427}};
    for (const Case& c : cases) {
        projectionOfDegeneratePoints<double>(c.n, c.onALine, c.seed);
        projectionOfDegeneratePoints<float>(c.n, c.onALine, c.seed);
    }
    // Coplanar sets whose solution is a proper camera keep it.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        projectionOfDegeneratePoints<double>(6, false, seed);
        projectionOfDegeneratePoints<float>(6, false, seed);
    }
}

// ---------------------------------------------------------------------------
// Optimal correction with both epipoles near infinity: F has rank 2 exactly
// in float (the first column is -ε times the third, the first row -ε' times
// the third, ε and ε' powers of 2), so the epipoles are (1, 0, ε) and
// (1, 0, ε'). The degree-6 polynomial then has a leading coefficient near
// ε⁴ and one root far beyond the others; in double the companion matrix lost
// the digits of the small roots and the optimum with them, in float the
// whole polynomial is ill-conditioned. Corrections moving the points up to
// hundreds of times farther than needed came back with status 0. The
// reference is a brute-force search over the pencil of epipolar lines in
// double (epipolar_reference.h).
using qxtest::leastMoveOntoEpipolarLines;

template <class T>
void correctionWithEpipolesNearInfinity() {
    SCOPED_TRACE(sizeof(T) == 4 ? "float" : "double");
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4)
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_32f(&bytes), 0);
    else
        ASSERT_EQ(PRCV_Triangulation_CorrectMatches_BufferSize_64f(&bytes), 0);
    ExactBuffer buf(bytes);
    for (int k : {3, 9, 14, 20}) {
        for (int kp : {2, 7, 13, 19}) {
            for (int rep = 0; rep < 4; ++rep) {
                const float eps = std::ldexp(rep % 2 ? -1.0f : 1.0f, -k),
                            epsp = std::ldexp(rep / 2 ? -1.0f : 1.0f, -kp);
                const float g11 = u(rng), g12 = u(rng), g21 = u(rng), g22 = u(rng);
                const T f[9] = {eps * epsp * g22, -epsp * g21, -epsp * g22, -eps * g12, g11, g12, -eps * g22, g21, g22};
                const T x1[2] = {u(rng), u(rng)}, x2[2] = {u(rng), u(rng)};
                T a[2], b[2];
                PR_STATUS st;
                if constexpr (sizeof(T) == 4)
                    st = PRCV_Triangulation_CorrectMatches_Process_32f(f, x1, x2, a, b, buf.get());
                else
                    st = PRCV_Triangulation_CorrectMatches_Process_64f(f, x1, x2, a, b, buf.get());
                ASSERT_EQ(st, 0);
                ASSERT_TRUE(allFinite(a, 2) && allFinite(b, 2));
                const double fd[9] = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
                const double p1[2] = {x1[0], x1[1]}, p2[2] = {x2[0], x2[1]};
                const double best = leastMoveOntoEpipolarLines(fd, p1, p2);
                const double moved = (a[0] - p1[0]) * (a[0] - p1[0]) + (a[1] - p1[1]) * (a[1] - p1[1]) +
                                     (b[0] - p2[0]) * (b[0] - p2[0]) + (b[1] - p2[1]) * (b[1] - p2[1]);
                EXPECT_LE(moved, 1.01 * best + 1e-9) << "k " << k << " k' " << kp << " rep " << rep;
                // In place: the same correction.
                T c1[2] = {x1[0], x1[1]}, c2[2] = {x2[0], x2[1]};
                if constexpr (sizeof(T) == 4)
                    st = PRCV_Triangulation_CorrectMatches_Process_32f(f, c1, c2, c1, c2, buf.get());
                else
                    st = PRCV_Triangulation_CorrectMatches_Process_64f(f, c1, c2, c1, c2, buf.get());
                ASSERT_EQ(st, 0);
                EXPECT_TRUE(c1[0] == a[0] && c1[1] == a[1] && c2[0] == b[0] && c2[1] == b[1]);
            }
        }
    }
}

TEST(GeometryHostile, MatchCorrectionWithEpipolesNearInfinity) {
    correctionWithEpipolesNearInfinity<float>();
    correctionWithEpipolesNearInfinity<double>();
}

// Point undistortion inverts the lens model by at most 20 damped Gauss-Newton
// steps. A barrel model folds back (k1 = -0.5: the distorted radius grows to
// 0.544 at 0.816 and then shrinks), so an image point further out has no
// undistorted point; the iteration then stopped at the fold and the call
// returned status 0 with a point whose distortion lay 20 to 2500 px from the
// image point. A float iteration whose first step overflows never moves and
// returned the image point itself. Such a call now gives -3004 and writes
// nothing (dst may be src); points that have an inverse keep it. The oracle
// is the forward model in double: every point of a successful call must
// distort back onto its image point.
template <class T>
void undistortionWithoutInverse() {
    struct Case {
        double d[5];
        double x, y;
        bool inverse;  // the image point has an undistorted point
    };
    const Case cases[] = {
        {{-0.5, 0, 0, 0, 0}, 600, 324, false},      {{-0.5, 0, 0, 0, 0}, 900, 414, false},
        {{-0.5, 0, 0, 0, 0}, -2000, -456, false},   {{0.1, -0.05, 0, 0, 0}, 1500, 594, false},
        {{0.1, -0.05, 0, 0, 0}, 3000, 1044, false}, {{0.8, 0.5, 0, 0, 0}, 1e5, 30144, false},
        {{-0.5, 0, 0, 0, 0}, 470, 285, true},       {{-0.3, 0.1, 0, 0, 0}, 900, 414, true},
        {{0.8, 0.5, 0, 0, 0}, -2000, -456, true},   {{-0.2, 0, 0.01, -0.01, 0.05}, 1500, 594, true},
        {{0.1, -0.05, 0, 0, 0}, 900, 414, true},    {{0, 0, 0, 0, 0}, 1e4, -3e3, true},
    };
    const T K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    auto backError = [&](const double* d, const T* u, double x, double y) {
        const double qx = (u[0] - 320.0) / 500, qy = (u[1] - 240.0) / 500;
        const double r2 = qx * qx + qy * qy, kr = 1 + ((d[4] * r2 + d[1]) * r2 + d[0]) * r2;
        const double dx = qx * kr + 2 * d[2] * qx * qy + d[3] * (r2 + 2 * qx * qx);
        const double dy = qy * kr + d[2] * (r2 + 2 * qy * qy) + 2 * d[3] * qx * qy;
        return std::hypot(dx * 500 + 320 - x, dy * 500 + 240 - y);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k1 " << c.d[0] << " k2 " << c.d[1] << " at (" << c.x << ", " << c.y << ")");
        T D[5];
        for (int i = 0; i < 5; ++i) D[i] = static_cast<T>(c.d[i]);
        // Two good points around the case, in place and into a separate array.
        const T pts[6] = {T(100), T(80), static_cast<T>(c.x), static_cast<T>(c.y), T(330), T(250)};
        T inPlace[6], out[6];
        std::copy(pts, pts + 6, inPlace);
        std::fill(out, out + 6, T(-7));
        const PR_STATUS st = PRCV_UndistortAndRemapPoints_Process(pts, out, 3, K, K, D);
        const PR_STATUS stIn = PRCV_UndistortAndRemapPoints_Process(inPlace, inPlace, 3, K, K, D);
        EXPECT_EQ(st, stIn);
        if (!c.inverse) {
            EXPECT_EQ(st, PR_STS_ERR_NO_CONVERGE);
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(out[i], T(-7));
                EXPECT_EQ(inPlace[i], pts[i]);
            }
            continue;
        }
        ASSERT_EQ(st, PR_STS_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_LT(backError(c.d, out + 2 * i, pts[2 * i], pts[2 * i + 1]), sizeof(T) == 4 ? 0.05 : 1e-3) << i;
            EXPECT_EQ(out[2 * i], inPlace[2 * i]);
            EXPECT_EQ(out[2 * i + 1], inPlace[2 * i + 1]);
        }
    }
}

// A fitted lens model can fold back inside the image (a strongly negative
// k2 fitted from boards near the centre): the image corners then have no
// undistorted point, and the point undistortion refuses them. The stereo
// rectification takes only its common focal length and principal points
// from the border points, and its rotations do not depend on the lens, so
// it still rectifies: status 0, the rotations of the same rig without
// distortion, and finite new cameras with a positive focal length.
TEST(GeometryHostile, StereoRectificationWithALensThatFoldsInsideTheImage) {
    const double k[9] = {640, 0, 320, 0, 640, 240, 0, 0, 1};
    // Largest distorted radius about 0.32 in normalised units; the image
    // corners lie at 0.625.
    const double fold[5] = {0.33, -10.05, 0, 0, 0}, none[5] = {};
    const double corner[2] = {0, 0};
    double und[2];
    EXPECT_EQ(PRCV_UndistortAndRemapPoints_Process_64f(corner, und, 1, k, k, fold), -3004);
    const PRMT_POSE_3D origin{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    PRMT_POSE_3D second = origin;
    second.v[9] = 60;
    second.v[10] = 2;
    struct Out {
        double r1[9], r2[9], p1[12], p2[12], k1n[9], k2n[9];
        PRMT_POSE_3D rel;
    } plain{}, folded{};
    ASSERT_EQ(PRCV_StereoRectifyCalcRP2_Process_64f(QXBI_SIZE{640, 480}, 0, k, k, none, none, origin, second, plain.r1,
                                                    plain.r2, plain.p1, plain.p2, &plain.rel, plain.k1n, plain.k2n),
              0);
    ASSERT_EQ(
        PRCV_StereoRectifyCalcRP2_Process_64f(QXBI_SIZE{640, 480}, 0, k, k, fold, fold, origin, second, folded.r1,
                                              folded.r2, folded.p1, folded.p2, &folded.rel, folded.k1n, folded.k2n),
        0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(folded.r1[i], plain.r1[i]) << i;
        EXPECT_EQ(folded.r2[i], plain.r2[i]) << i;
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(std::isfinite(folded.p1[i])) << i;
        EXPECT_TRUE(std::isfinite(folded.p2[i])) << i;
    }
    EXPECT_GT(folded.p1[0], 0.0);
    EXPECT_NEAR(folded.p2[0], folded.p1[0], 1e-9 * folded.p1[0]);
}

TEST(GeometryHostile, UndistortionOfPointsWithoutAnInverse) {
    undistortionWithoutInverse<float>();
    undistortionWithoutInverse<double>();
}

}  // namespace
