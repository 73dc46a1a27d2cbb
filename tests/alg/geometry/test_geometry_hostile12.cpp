// Hostile callers, twelfth round: the solvers' caller scratch. Every result
// must depend only on the input, never on what the scratch held before the
// call: each function runs in a scratch of exactly the reported size filled
// with zeros, ones, a large-float / NaN pattern and random bytes, at an
// aligned and at an odd address, and again right after a call on other input
// in the same scratch; every output bit (status, results, points rewritten in
// place) must match the first run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qx_test_scratch.h"
#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prcv_rectify.h"
#include "prds_sort.h"
#include "prm_equa.h"
#include "prm_matrix.h"
#include "poly_test_util.h"
#include "prm_test_util.h"

using qxtest::Gen;

namespace {

// Stores s into the library's RANSAC seed override for as long as the object lives and stores -1
// when it is destroyed. The RANSAC tests below compare repeated calls byte for byte, which only
// works while every call draws its samples from the same seed.
struct FixedSeed {
    explicit FixedSeed(int64_t s) { qx::geometry::ransacSeedOverride().store(s); }
    ~FixedSeed() { qx::geometry::ransacSeedOverride().store(-1); }
};

using Bytes = std::vector<uint8_t>;

// Appends the raw object bytes of n elements, so results are compared bit for bit rather than by
// value: a NaN payload or a signed zero that differs between runs is caught. For example, n = 3
// doubles appends 24 bytes.
template <class T>
void put(Bytes* out, const T* v, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(v);
    out->insert(out->end(), p, p + n * sizeof(T));
}

// Copies v into a local so a status code or a count can be recorded without an addressable
// variable. It lands in the output as exactly sizeof(T) bytes.
template <class T>
void put(Bytes* out, T v) {
    put(out, &v, 1);
}

// A call in a given scratch: variant 0 is the input under test, variant 1
// another input that leaves its own state in the scratch. Returns every
// output byte.
using Call = std::function<Bytes(void* scratch, int variant)>;

// Runs call in fresh scratch of `bytes` bytes filled with several patterns and
// after a call on other input; every run must give the first run's bytes. The
// scratch lies at an aligned address and at oddOffset bytes past one (the
// dense matrix operations ask for scratch aligned for their element type).
void expectScratchFree(const std::string& what, uint64_t bytes, const Call& call, unsigned oddOffset = 3) {
    // Tags every failure below with the operation and its size, since one test body checks many
    // calls.
    SCOPED_TRACE(what);
    // Fixed seed: the random fill differs from buffer to buffer within a run but is the same every
    // time the test runs, so a failure can be reproduced.
    std::mt19937 rng(12345);
    // Six entries. The last one is never written as a word, because its slot is the random fill.
    // Read as floats, 0x7F7F7F7F is a very large finite value and 0x7FC00000 is a quiet NaN, so
    // leftover garbage used as data would show up in the results.
    const uint32_t fills[] = {0xA5A5A5A5u, 0x00000000u, 0xFFFFFFFFu, 0x7F7F7F7Fu, 0x7FC00000u, 0u};
    // The first run (offset 0, first fill) becomes the reference that every later run must
    // reproduce exactly.
    Bytes ref;
    bool haveRef = false;
    // Offset 0 keeps the buffer aligned. oddOffset defaults to 3, which breaks every alignment.
    // The matrix tests pass sizeof(T), which stays aligned for one element only.
    for (unsigned offset : {0u, oddOffset}) {
        for (size_t f = 0; f < sizeof(fills) / sizeof(fills[0]); ++f) {
            // A fresh buffer for each fill, so each run sees only its own pattern and nothing left
            // by the previous run.
            qxtest::ExactBuffer buf(bytes, offset);
            auto* p = static_cast<uint8_t*>(buf.get());
            // Only the last index (f = 5 of 6) uses random bytes. Every other index repeats its
            // 32-bit word across the buffer.
            const bool random = f + 1 == sizeof(fills) / sizeof(fills[0]);
            if (random)
                qxtest::fillScratch(p, bytes, qxtest::ScratchFill::kRandom, static_cast<uint32_t>(rng()));
            else
                qxtest::fillScratchWord(p, bytes, fills[f]);
            const Bytes got = call(buf.get(), 0);
            if (!haveRef) {
                ref = got;
                haveRef = true;
                // Skips comparing the reference run with itself.
                continue;
            }
            // Reports the fill index and the offset so the scratch content that changed the output
            // can be identified.
            EXPECT_EQ(got, ref) << "fill " << f << " offset " << offset;
        }
        // Stale state: the same scratch right after a call on other input.
        qxtest::ExactBuffer buf(bytes, offset);
        (void)call(buf.get(), 1);
        EXPECT_EQ(call(buf.get(), 0), ref) << "after another call, offset " << offset;
        (void)call(buf.get(), 0);
        // A call's own leftovers must not matter either: variant 0 runs twice in a row in the same
        // buffer, and the second result must still equal the reference.
        EXPECT_EQ(call(buf.get(), 0), ref) << "second call, offset " << offset;
    }
}

// Draws count values uniformly from [lo, hi) with an mt19937 seeded by seed, then converts each to
// T. The draws are made in double, so the float and double instances see the same numbers up to
// rounding. Callers pass a base seed plus variant, so variants 0 and 1 get different matrices.
template <class T>
std::vector<T> randomMatrix(int count, uint32_t seed, double lo = -1, double hi = 1) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<T> v(count);
    for (T& x : v) x = static_cast<T>(u(g));
    return v;
}

using qxtest::kIsFloat;

// An empty fixture. It exists only so each TYPED_TEST runs once for float and once for double.
template <class T>
class Scratch12 : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Scratch12, Types);

// Each block asks the library for the scratch size of one shape, then checks that the Process
// call's status and outputs do not depend on scratch content. Outputs are prefilled with -7, so
// any entry the call leaves unwritten reads the same in every run.
TYPED_TEST(Scratch12, MatrixDecompositions) {
    using T = TypeParam;
    uint64_t bytes = 0;
    for (int n : {1, 3, 7}) {
        // bytes is reused for every operation and is refreshed by each BufferSize call. The ASSERT
        // stops the test before a wrongly sized buffer is used.
        ASSERT_EQ(QX_CALL(PRM_MATRIX_MatInv_BufferSize, n, &bytes), 0);
        expectScratchFree(
            "inverse n=" + std::to_string(n), bytes,
            [&](void* s, int v) {
                // Seed 10 + v: variant 0 is the matrix under test, and variant 1 is a different
                // matrix of the same size.
                const std::vector<T> A = randomMatrix<T>(n * n, 10 + v);
                std::vector<T> X(n * n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_MatInv_Process, A.data(), n, X.data(), s));
                put(&out, X.data(), X.size());
                return out;
            },
            sizeof(T));
    }
    for (int n : {2, 4}) {
        ASSERT_EQ(QX_CALL(PRM_MATRIX_DET_BufferSize, n, &bytes), 0);
        expectScratchFree(
            "det n=" + std::to_string(n), bytes,
            [&](void* s, int v) {
                const std::vector<T> A = randomMatrix<T>(n * n, 20 + v);
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_DET_Process, A.data(), n, s));
                return out;
            },
            sizeof(T));
    }
    // Covers tall (7x5), wide (3x5), 1x1, single-column and single-row shapes.
    for (auto mn : {std::pair<int, int>{7, 5}, {3, 5}, {1, 1}, {5, 1}, {1, 4}}) {
        const int m = mn.first, n = mn.second;
        ASSERT_EQ(QX_CALL(PRM_MATRIX_SVD_BufferSize, m, n, &bytes), 0);
        expectScratchFree(
            "svd " + std::to_string(m) + "x" + std::to_string(n), bytes,
            [&](void* s, int v) {
                // A is not const and is recorded after the call, so anything the call writes back
                // into A counts as output and must also be independent of the scratch.
                std::vector<T> A = randomMatrix<T>(m * n, 30 + v);
                std::vector<T> w(n, T(-7)), V(n * n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_SVD_Process, A.data(), m, n, w.data(), V.data(), s));
                put(&out, A.data(), A.size());
                put(&out, w.data(), w.size());
                put(&out, V.data(), V.size());
                return out;
            },
            sizeof(T));
    }
    // Pseudo-inverse over tall, square, 1x1 and column shapes. P is n×m, the transposed shape of
    // A.
    for (auto mn : {std::pair<int, int>{6, 4}, {4, 4}, {1, 1}, {5, 1}}) {
        const int m = mn.first, n = mn.second;
        ASSERT_EQ(QX_CALL(PRM_MATRIX_MatPinv_BufferSize, m, n, &bytes), 0);
        expectScratchFree(
            "pinv " + std::to_string(m) + "x" + std::to_string(n), bytes,
            [&](void* s, int v) {
                std::vector<T> A = randomMatrix<T>(m * n, 40 + v);
                // Only the input under test is rank deficient. The full-rank variant 1 leaves a
                // different factorization in the scratch before it. For n = 1 there is no second
                // column to copy, so the matrix stays as drawn.
                if (v == 0 && n > 1)  // rank deficient: last column equals the first
                    for (int r = 0; r < m; ++r) A[r * n + n - 1] = A[r * n];
                std::vector<T> P(n * m, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_MatPinv_Process, A.data(), m, n, P.data(), s));
                put(&out, A.data(), A.size());
                put(&out, P.data(), P.size());
                return out;
            },
            sizeof(T));
    }
    // The same sizes serve both the symmetric eigensolver and QR. Each gets its own BufferSize
    // call because the two may need different amounts of scratch.
    for (int n : {1, 2, 6}) {
        ASSERT_EQ(QX_CALL(PRM_MATRIX_SymEigen_BufferSize, n, &bytes), 0);
        expectScratchFree(
            "symeigen n=" + std::to_string(n), bytes,
            [&](void* s, int v) {
                const std::vector<T> A = randomMatrix<T>(n * n, 50 + v);
                std::vector<T> d(n, T(-7)), V(n * n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_SymEigen_Process, A.data(), n, d.data(), V.data(), s));
                put(&out, d.data(), d.size());
                put(&out, V.data(), V.size());
                return out;
            },
            sizeof(T));
        // bytes is overwritten here, after the eigen test has already used it for its own size.
        ASSERT_EQ(QX_CALL(PRM_MATRIX_QR_BufferSize, n, &bytes), 0);
        expectScratchFree(
            "qr n=" + std::to_string(n), bytes,
            [&](void* s, int v) {
                const std::vector<T> A = randomMatrix<T>(n * n, 60 + v);
                std::vector<T> Q(n * n, T(-7)), R(n * n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_MATRIX_QR_Process, A.data(), n, Q.data(), R.data(), s));
                put(&out, Q.data(), Q.size());
                put(&out, R.data(), R.size());
                return out;
            },
            sizeof(T));
    }
}

TYPED_TEST(Scratch12, LeastSquaresAndRoots) {
    using T = TypeParam;
    uint64_t bytes = 0;
    // Shapes include overdetermined, square, underdetermined (3x4, 1x2), 1x1 and a single column.
    // Each solver below runs only on the shapes it admits.
    for (auto mn : {std::pair<int, int>{8, 4}, {4, 4}, {3, 4}, {1, 1}, {6, 1}, {1, 2}}) {
        const int m = mn.first, n = mn.second;
        const std::string tag = std::to_string(m) + "x" + std::to_string(n);
        // The inhomogeneous solver runs only when m ≥ n. The homogeneous one below needs only m ≥
        // n - 1, since its solution is defined up to scale. So 3x4 and 1x2 exercise LSMH but not
        // LSM, while LSM2 and LSMH2 run on every shape.
        if (m >= n) {
            ASSERT_EQ(QX_CALL(PRM_EQUA_LSM_BufferSize, m, n, &bytes), 0);
            // These solvers are not passed an odd offset, so the default of 3 bytes applies.
            expectScratchFree("lsm " + tag, bytes, [&](void* s, int v) {
                const std::vector<T> A = randomMatrix<T>(m * n, 70 + v), b = randomMatrix<T>(m, 80 + v);
                std::vector<T> x(n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_EQUA_LSM_Process, A.data(), b.data(), m, n, x.data(), s));
                put(&out, x.data(), x.size());
                return out;
            });
        }
        if (m >= n - 1) {
            ASSERT_EQ(QX_CALL(PRM_EQUA_LSMH_BufferSize, m, n, &bytes), 0);
            expectScratchFree("lsmh " + tag, bytes, [&](void* s, int v) {
                const std::vector<T> A = randomMatrix<T>(m * n, 90 + v);
                std::vector<T> x(n, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRM_EQUA_LSMH_Process, A.data(), m, n, x.data(), s));
                put(&out, x.data(), x.size());
                return out;
            });
        }
        ASSERT_EQ(QX_CALL(PRM_EQUA_LSM2_BufferSize, m, n, &bytes), 0);
        expectScratchFree("lsm2 " + tag, bytes, [&](void* s, int v) {
            const std::vector<T> A = randomMatrix<T>(m * n, 100 + v), b = randomMatrix<T>(m, 110 + v);
            std::vector<T> x(n, T(-7));
            Bytes out;
            put(&out, QX_CALL(PRM_EQUA_LSM2_Process, A.data(), b.data(), m, n, x.data(), s));
            put(&out, x.data(), x.size());
            return out;
        });
        ASSERT_EQ(QX_CALL(PRM_EQUA_LSMH2_BufferSize, m, n, &bytes), 0);
        expectScratchFree("lsmh2 " + tag, bytes, [&](void* s, int v) {
            const std::vector<T> A = randomMatrix<T>(m * n, 120 + v);
            std::vector<T> x(n, T(-7));
            Bytes out;
            put(&out, QX_CALL(PRM_EQUA_LSMH2_Process, A.data(), m, n, x.data(), s));
            put(&out, x.data(), x.size());
            return out;
        });
    }
    // A degree-n polynomial has n + 1 coefficients and at most n roots. count starts at 99 so that
    // a count left unwritten is recorded as the same value in every run.
    for (int n : {1, 2, 3, 5}) {
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, n, &bytes), 0);
        expectScratchFree("roots n=" + std::to_string(n), bytes, [&](void* s, int v) {
            std::vector<T> c = randomMatrix<T>(n + 1, 130 + v);
            std::vector<T> r(n, T(-7));
            uint32_t count = 99;
            Bytes out;
            put(&out, QX_CALL(PRM_EQUA_PolyRoots_Process, c.data(), n, r.data(), &count, s));
            put(&out, count);
            put(&out, r.data(), r.size());
            return out;
        });
    }
}

TYPED_TEST(Scratch12, LinearRansac) {
    using T = TypeParam;
    // Seed 3 holds for every call in this test, including the variant-1 calls that dirty the
    // scratch.
    FixedSeed seed(3);
    // Runs each shape both with a right-hand side and with b = nullptr.
    for (bool withB : {true, false})
        for (auto mn : {std::pair<int, int>{30, 3}, {12, 2}, {4, 4}, {1, 1}}) {
            const int m = mn.first, n = mn.second;
            uint64_t bytes = 0;
            ASSERT_EQ(QX_CALL(PRM_Equa_Ransac_BufferSize, m, n, &bytes), 0);
            expectScratchFree(
                std::string(withB ? "ransac b " : "ransac 0 ") + std::to_string(m) + "x" + std::to_string(n), bytes,
                [&](void* s, int v) {
                    std::vector<T> A = randomMatrix<T>(m * n, 140 + v);
                    std::vector<T> b(m);
                    // Builds b = A·(1, 2, …, n) in double, then shifts rows with r % 5 == 2 by 3
                    // to make outliers. For m = 30 these are rows 2, 7, 12, 17, 22 and 27. For m =
                    // 12 they are rows 2 and 7. For m = 4 it is row 2 only. For m = 1 there are
                    // none.
                    for (int r = 0; r < m; ++r) {
                        double acc = 0;
                        for (int c = 0; c < n; ++c) acc += double(A[r * n + c]) * (c + 1);
                        b[r] = static_cast<T>(r % 5 == 2 ? acc + 3 : acc);
                    }
                    std::vector<T> x(n, T(-7));
                    // mask and the scalar outputs are prefilled with values the call would not
                    // produce, so any entry it leaves untouched is still compared.
                    std::vector<uint32_t> mask(m, 77u);
                    T ratio = T(-7), residual = T(-7);
                    Bytes out;
                    put(&out, QX_CALL(PRM_Equa_Ransac_Process, A.data(), withB ? b.data() : nullptr, m, n, 1, 50,
                                      x.data(), mask.data(), &ratio, &residual, s, T(0.01)));
                    put(&out, x.data(), x.size());
                    put(&out, mask.data(), mask.size());
                    put(&out, ratio);
                    put(&out, residual);
                    return out;
                });
        }
}

// Merge sort over doubles with an index array carried along. It sorts the inclusive range 0 to n -
// 1.
TEST(Scratch12Sort, MergeSort) {
    for (int n : {2, 3, 17}) {
        uint64_t bytes = 0;
        ASSERT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(n, &bytes), 0);
        expectScratchFree("merge n=" + std::to_string(n), bytes, [&](void* s, int v) {
            std::vector<double> a = randomMatrix<double>(n, 150 + v);
            // For n = 17, a[3] is set equal to a[1] so the array holds a tie. The order of the
            // tied entries, and of their indices, must not depend on the scratch.
            if (n > 3) a[3] = a[1];
            std::vector<int32_t> idx(n);
            // Indices 0, 3, 6, … tell apart the positions the permutation came from.
            for (int i = 0; i < n; ++i) idx[i] = i * 3;
            Bytes out;
            put(&out, PRDS_SORT_MergeSortAscend_Process_64f(0, n - 1, a.data(), idx.data(), s));
            put(&out, a.data(), a.size());
            put(&out, idx.data(), idx.size());
            return out;
        });
    }
}

// Two 12-entry camera matrices read by qxtest::Project34 as 3×4. kCam1 has focal terms 600 and
// 590, a principal point at (320, 240) and no translation. kCam2 adds skew, a translation and a
// non-trivial third row.
constexpr double kCam1[12] = {600, 0, 320, 0, 0, 590, 240, 0, 0, 0, 1, 0};
constexpr double kCam2[12] = {600, 10, 320, 50, -8, 590, 240, -30, 0.01, 0.02, 1, 0.5};

// n scene points: their images in both cameras (noise, every fifth pair moved
// off in the second image) and the points themselves.
template <class T>
struct Scene {
    // Per point, a and b hold 2 image coordinates each and X holds 3 scene coordinates.
    std::vector<T> a, b, X;
};

// Uses qxtest::Gen with the given seed, so a seed always reproduces the same scene.
template <class T>
Scene<T> scene(int n, uint64_t seed, bool planar) {
    Gen g(seed);
    Scene<T> s;
    for (int i = 0; i < n; ++i) {
        // With planar true, every point lies at depth 4, so a single homography relates the two
        // images.
        const double x[3] = {g.uniform(-2, 2), g.uniform(-1.5, 1.5), planar ? 4.0 : g.uniform(3, 6)};
        double a[2], b[2];
        qxtest::Project34(kCam1, x, a);
        qxtest::Project34(kCam2, x, b);
        for (int k = 0; k < 2; ++k) {
            a[k] += g.uniform(-0.3, 0.3);
            // Points with i % 5 == 3 are displaced by 40 to 90 in both coordinates of the second
            // image; the rest get ±0.3 noise. n = 40 therefore has 8 outliers, n = 5 and n = 4
            // have 1, and n = 7 has 1.
            b[k] += i % 5 == 3 ? g.uniform(40, 90) : g.uniform(-0.3, 0.3);
        }
        for (int k = 0; k < 2; ++k) s.a.push_back(static_cast<T>(a[k]));
        for (int k = 0; k < 2; ++k) s.b.push_back(static_cast<T>(b[k]));
        for (int k = 0; k < 3; ++k) s.X.push_back(static_cast<T>(x[k]));
    }
    return s;
}

TYPED_TEST(Scratch12, Homography) {
    using T = TypeParam;
    FixedSeed seed(11);
    // n = 4 is the smallest set a homography can be fitted to. n = 40 gives the robust fits room
    // to reject outliers.
    for (int n : {4, 5, 40}) {
        const std::string tag = " n=" + std::to_string(n);
        uint64_t bytes = 0;
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindHomographyDLT_BufferSize, n, &bytes), 0);
        expectScratchFree("homography dlt" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 200 + v, true);
            std::vector<T> H(9, T(-7));
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindHomographyDLT_Process, d.a.data(), d.b.data(), n, H.data(), s));
            put(&out, H.data(), 9);
            return out;
        });
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindHomographyMLE_BufferSize, n, &bytes), 0);
        expectScratchFree("homography mle" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 210 + v, true);
            // The MLE refines H in place from this starting guess. Both point arrays are recorded
            // too, because the call may rewrite them in place.
            std::vector<T> H = {T(1.1), T(0.05), T(12), T(-0.04), T(0.95), T(-7), T(2e-4), T(-1e-4), T(1)};
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindHomographyMLE_Process, d.a.data(), d.b.data(), n, H.data(), s));
            put(&out, H.data(), 9);
            put(&out, d.a.data(), d.a.size());
            put(&out, d.b.data(), d.b.size());
            return out;
        });
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindHomographyRANSAC_BufferSize, n, &bytes), 0);
        expectScratchFree("homography ransac" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 220 + v, true);
            std::vector<T> H(9, T(-7));
            // Starts the inlier count at -5 so an unwritten count is still compared.
            int32_t inl = -5;
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindHomographyRANSAC_Process, d.a.data(), d.b.data(), n, H.data(), &inl, s,
                              T(2), T(0.99)));
            put(&out, inl);
            put(&out, H.data(), 9);
            put(&out, d.a.data(), d.a.size());
            put(&out, d.b.data(), d.b.size());
            return out;
        });
    }
}

TYPED_TEST(Scratch12, Projection) {
    using T = TypeParam;
    FixedSeed seed(12);
    // n = 6 gives 12 equations for the 3×4 matrix, the fewest the DLT can use.
    for (int n : {6, 7, 40}) {
        const std::string tag = " n=" + std::to_string(n);
        uint64_t bytes = 0;
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindProjectionDLT_BufferSize, n, &bytes), 0);
        expectScratchFree("projection dlt" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 300 + v, false);
            std::vector<T> P(12, T(-7));
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindProjectionDLT_Process, d.b.data(), d.X.data(), n, P.data(), s));
            put(&out, P.data(), 12);
            return out;
        });
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindProjectionMLE_BufferSize, n, &bytes), 0);
        expectScratchFree("projection mle" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 310 + v, false);
            // The refinement starts from kCam2 with its translation entry P[3] moved by 1, so
            // there is something to refine.
            std::vector<T> P(kCam2, kCam2 + 12);
            P[3] += T(1);
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindProjectionMLE_Process, d.b.data(), d.X.data(), n, P.data(), s));
            put(&out, P.data(), 12);
            put(&out, d.b.data(), d.b.size());
            put(&out, d.X.data(), d.X.size());
            return out;
        });
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindProjectionRANSAC_BufferSize, n, &bytes), 0);
        expectScratchFree("projection ransac" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 320 + v, false);
            std::vector<T> P(12, T(-7));
            int32_t inl = -5;
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindProjectionRANSAC_Process, d.b.data(), d.X.data(), n, P.data(), &inl, s,
                              T(2), T(0.99)));
            put(&out, inl);
            put(&out, P.data(), 12);
            put(&out, d.b.data(), d.b.size());
            put(&out, d.X.data(), d.X.size());
            return out;
        });
    }
}

TYPED_TEST(Scratch12, Fundamental) {
    using T = TypeParam;
    FixedSeed seed(13);
    uint64_t bytes = 0;
    // The 7-point solver takes exactly 7 pairs and has no n argument. F has room for 27 values,
    // three 3×3 candidates, and count reports how many were written.
    ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMat7Point_BufferSize, &bytes), 0);
    expectScratchFree("fundamental 7", bytes, [&](void* s, int v) {
        Scene<T> d = scene<T>(7, 400 + v, false);
        std::vector<T> F(27, T(-7));
        uint32_t count = 99;
        Bytes out;
        put(&out, QX_CALL(PRCV_FUNDAM_FindFundMat7Point_Process, d.a.data(), d.b.data(), &count, F.data(), s));
        put(&out, count);
        put(&out, F.data(), 27);
        return out;
    });
    for (int n : {7, 8, 9, 40}) {
        const std::string tag = " n=" + std::to_string(n);
        // The 8-point solver runs only when n ≥ 8. The MLE and RANSAC solvers below also run at n
        // = 7.
        if (n >= 8) {
            ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMat8Point_BufferSize, n, &bytes), 0);
            expectScratchFree("fundamental 8" + tag, bytes, [&](void* s, int v) {
                Scene<T> d = scene<T>(n, 410 + v, false);
                std::vector<T> F(9, T(-7));
                Bytes out;
                put(&out, QX_CALL(PRCV_FUNDAM_FindFundMat8Point_Process, d.a.data(), d.b.data(), n, F.data(), s));
                put(&out, F.data(), 9);
                return out;
            });
        }
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMatMLE_BufferSize, n, &bytes), 0);
        expectScratchFree("fundamental mle" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 420 + v, false);
            std::vector<T> F(9, T(-7));
            uint64_t b8 = 0;
            // The MLE needs a starting F. It comes from the 8-point solver on a fixed scene (seed
            // 430, at least 8 points), computed in its own buffer, so the start is the same for
            // both variants and only s is under test.
            const int n8 = n < 8 ? 8 : n;
            Scene<T> d8 = scene<T>(n8, 430, false);
            // If the start cannot be computed, the lambda returns empty output.
            if (QX_CALL(PRCV_FUNDAM_FindFundMat8Point_BufferSize, n8, &b8) != 0) return Bytes{};
            qxtest::ExactBuffer start(b8);
            if (QX_CALL(PRCV_FUNDAM_FindFundMat8Point_Process, d8.a.data(), d8.b.data(), n8, F.data(), start.get()) !=
                0)
                return Bytes{};
            Bytes out;
            // The MLE result is F refined in place. The point arrays are recorded as well, since
            // the call may rewrite them.
            put(&out, QX_CALL(PRCV_FUNDAM_FindFundMatMLE_Process, d.a.data(), d.b.data(), n, F.data(), s));
            put(&out, F.data(), 9);
            put(&out, d.a.data(), d.a.size());
            put(&out, d.b.data(), d.b.size());
            return out;
        });
        ASSERT_EQ(QX_CALL(PRCV_FUNDAM_FindFundMatRANSAC_BufferSize, n, &bytes), 0);
        expectScratchFree("fundamental ransac" + tag, bytes, [&](void* s, int v) {
            Scene<T> d = scene<T>(n, 440 + v, false);
            std::vector<T> F(9, T(-7));
            int32_t inl = -5;
            Bytes out;
            put(&out, QX_CALL(PRCV_FUNDAM_FindFundMatRANSAC_Process, d.a.data(), d.b.data(), n, F.data(), &inl, s, T(2),
                              T(0.99)));
            put(&out, inl);
            put(&out, F.data(), 9);
            put(&out, d.a.data(), d.a.size());
            put(&out, d.b.data(), d.b.size());
            return out;
        });
    }
}

TYPED_TEST(Scratch12, Triangulation) {
    using T = TypeParam;
    // Uses m = 2, 3 and 5 views of one scene point.
    for (int m : {2, 3, 5}) {
        uint64_t bytes = 0;
        ASSERT_EQ(QX_CALL(PRCV_Triangulation_BufferSize, m, &bytes), 0);
        expectScratchFree("triangulation m=" + std::to_string(m), bytes, [&](void* s, int v) {
            Gen g(500 + v);
            const double x[3] = {g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(3, 6)};
            std::vector<T> cams, pts;
            for (int k = 0; k < m; ++k) {
                double c[12];
                // Cameras alternate between kCam1 and kCam2, and from the third view on every
                // entry is jittered by ±5. For m = 5 the views are kCam1, kCam2, then jittered
                // kCam1, jittered kCam2 and jittered kCam1.
                for (int i = 0; i < 12; ++i) c[i] = (k % 2 ? kCam2 : kCam1)[i] + (k > 1 ? g.uniform(-5, 5) : 0.0);
                double im[2];
                qxtest::Project34(c, x, im);
                for (double e : c) cams.push_back(static_cast<T>(e));
                for (double e : im) pts.push_back(static_cast<T>(e + g.uniform(-0.5, 0.5)));
            }
            // The result has four entries. Each image point gets ±0.5 noise before the call.
            std::vector<T> X(4, T(-7));
            Bytes out;
            put(&out, QX_CALL(PRCV_Triangulation_Process, cams.data(), pts.data(), m, X.data(), s));
            put(&out, X.data(), 4);
            return out;
        });
    }
    uint64_t bytes = 0;
    ASSERT_EQ(QX_CALL(PRCV_Triangulation_CorrectMatches_BufferSize, &bytes), 0);
    expectScratchFree("correct matches", bytes, [&](void* s, int v) {
        // One fixed F for both variants. Variant 1 moves the first point's x by 30 and the second
        // point's y by -5.
        const T F[9] = {T(1e-6), T(-2e-5), T(3e-3), T(2.5e-5), T(1e-7), T(-0.02), T(-4e-3), T(0.021), T(1)};
        const T x1[2] = {T(100 + 30 * v), T(200)}, x2[2] = {T(110), T(190 - 5 * v)};
        T c1[2] = {T(-7), T(-7)}, c2[2] = {T(-7), T(-7)};
        Bytes out;
        put(&out, QX_CALL(PRCV_Triangulation_CorrectMatches_Process, F, x1, x2, c1, c2, s));
        put(&out, c1, 2);
        put(&out, c2, 2);
        return out;
    });
}

// The remap maps: every remapped pixel is the same whatever the persistent
// and scratch blocks held before Init, also for a handle built over one that
// held maps of another camera.
TYPED_TEST(Scratch12, RectificationMaps) {
    using T = TypeParam;
    // Init takes two blocks, a persistent block and a scratch block, and returns a handle that
    // Process reads later. The shared helper handles a single block only, so the checks are
    // written out here for each block pair.
    for (QXBI_SIZE size : {QXBI_SIZE{1, 1}, QXBI_SIZE{3, 2}, QXBI_SIZE{17, 9}, QXBI_SIZE{65, 33}}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " size " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            uint64_t per = 0, scr = 0;
            // Each kind has its own BufferSize, and per and scr are set by whichever kind runs.
            if (kind == 0) {
                ASSERT_EQ(QX_CALL(PRCV_MonoRectification_BufferSize, size, &per, &scr), 0);
            }
            if (kind == 1) {
                ASSERT_EQ(QX_CALL(PRCV_SteroRectification_BufferSize, size, &per, &scr), 0);
            }
            if (kind == 2) {
                ASSERT_EQ(QX_CALL(PRCV_UndistortAndRemap_BufferSize, size, &per, &scr), 0);
            }
            // A fixed seed keeps both source images the same for every fill and kind.
            std::mt19937 rng(5);
            std::vector<uint8_t> src1(size.width * size.height), src2(src1.size());
            for (auto& v : src1) v = static_cast<uint8_t>(rng());
            for (auto& v : src2) v = static_cast<uint8_t>(rng());
            // These four fills cover all bytes zero and all bytes one as well as the two mixed
            // words. There is no random fill and no odd offset here.
            const uint32_t fills[] = {0xA5A5A5A5u, 0u, 0xFFFFFFFFu, 0x7F7F7F7Fu};
            std::vector<uint8_t> ref;
            // variant 1 builds the maps of another camera in the same blocks.
            auto build = [&](void* p, void* s, int variant) {
                // The focal length, 30 or 40, is the only intrinsic that differs between the two
                // cameras. The principal points follow the image size.
                const T f = T(variant ? 40 : 30);
                const T k1[9] = {f, 0, T(size.width) / 2, 0, f + 1, T(size.height) / 2, 0, 0, 1};
                const T k2[9] = {f + 2, 0, T(size.width) / 2 + 1, 0, f + 2, T(size.height) / 2, 0, 0, 1};
                const T d1[5] = {T(-0.2), T(0.05), T(0.001), T(-0.002), T(0.01)};
                const T d2[5] = {T(-0.1), T(0.02), 0, T(0.001), 0};
                const T r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                const T p1[12] = {f, 0, T(size.width) / 2, 0, 0, f, T(size.height) / 2, 0, 0, 0, 1, 0};
                const T p2[12] = {f, 0, T(size.width) / 2, -5, 0, f, T(size.height) / 2, 0, 0, 0, 1, 0};
                void* h = nullptr;
                PR_STATUS st = -1;
                if (kind == 0) st = QX_CALL(PRCV_MonoRectification_Init, k1, d1, size, p, s, &h);
                if (kind == 1) st = QX_CALL(PRCV_SteroRectification_Init, k1, k2, d1, d2, r, r, p1, p2, size, p, s, &h);
                if (kind == 2) st = QX_CALL(PRCV_UndistortAndRemap_Init, k1, d1, k2, size, p, s, &h);
                EXPECT_EQ(st, 0);
                return h;
            };
            auto remap = [&](const void* h) {
                // Sized for the stereo case's two outputs and prefilled with 0x5A. For the
                // single-image kinds the second half is compared as left by the call.
                std::vector<uint8_t> out(2 * src1.size(), 0x5A);
                PR_STATUS st = -1;
                if (kind == 0)
                    st = QX_CALL(PRCV_MonoRectification_Process, src1.data(), size.width, out.data(), size, h);
                if (kind == 1)
                    st = QX_CALL(PRCV_SteroRectification_Process, src1.data(), size.width, src2.data(), size.width,
                                 out.data(), out.data() + src1.size(), size, h);
                if (kind == 2)
                    st = QX_CALL(PRCV_UndistortAndRemap_Process, src1.data(), size.width, size, out.data(), size, h);
                EXPECT_EQ(st, 0);
                return out;
            };
            for (uint32_t fill : fills) {
                qxtest::ExactBuffer p(per), s(scr);
                // Writes the word into the buffer low byte first: byte i is bits 8·(i % 4) and up
                // of fill. The same loop fills the scratch block.
                for (uint64_t i = 0; i < per; ++i)
                    static_cast<uint8_t*>(p.get())[i] = static_cast<uint8_t>(fill >> (8 * (i % 4)));
                for (uint64_t i = 0; i < scr; ++i)
                    static_cast<uint8_t*>(s.get())[i] = static_cast<uint8_t>(fill >> (8 * (i % 4)));
                // Init and Process use the same blocks. The remapped pixels from the first fill
                // become the reference.
                const std::vector<uint8_t> got = remap(build(p.get(), s.get(), 0));
                if (ref.empty())
                    ref = got;
                else
                    EXPECT_EQ(got, ref) << "fill " << fill;
                (void)build(p.get(), s.get(), 1);
                EXPECT_EQ(remap(build(p.get(), s.get(), 0)), ref) << "over another camera's maps, fill " << fill;
            }
        }
    }
}

}  // namespace

namespace {

// Quadratics whose discriminant overflows although their roots are ordinary
// numbers: x² - 5x + 6, x² + 3x + 1 and x² + 3x + 2 times a huge factor (the
// square of c1 overflows; in the second 4·c2·c0 does too, and D was NaN), and
// x² + 1e200·x + 1 (roots -1e-200 and -1e200; 1e20 in float). They were
// refused with -3005, while the same polynomials at unit scale are solved.
// The roots must be those of the unit-scale polynomial, within a few ulps.
TYPED_TEST(Scratch12, QuadraticWithAnOverflowingDiscriminant) {
    using T = TypeParam;
    // Chosen so the square of the middle coefficient overflows. In float, 5e37 squared is past
    // FLT_MAX; in double, 5e300 squared is past DBL_MAX.
    const T big = kIsFloat<T> ? T(1e37) : T(1e300);
    // With -2.5e306, 3·neg still fits in a double but its square does not.
    const T neg = kIsFloat<T> ? T(-5e37) : T(-2.5e306);
    const T small = kIsFloat<T> ? T(1e-20) : T(1e-200);  // x² + x/small + 1: roots -small and -1/small
    struct Case {
        T c[3];
        long double roots[2];  // in the documented order
    };
    const long double r5 = std::sqrt(5.0L);
    // Coefficients run constant first and leading last. For example, {6·big, -5·big, big} is
    // big·(x² - 5x + 6), with roots 3 and 2.
    const Case cases[] = {
        {{6 * big, -5 * big, big}, {3.0L, 2.0L}},
        {{big, 3 * big, big}, {(r5 - 3) / 2, (-3 - r5) / 2}},
        {{2 * neg, 3 * neg, neg}, {-2.0L, -1.0L}},  // a negative leading coefficient: √D = -c2
        {{1, 1 / small, 1}, {-static_cast<long double>(small), -1 / static_cast<long double>(small)}},
    };
    uint64_t bytes = 0;
    ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, 2, &bytes), 0);
    // One buffer serves all four cases, so each case also runs over the previous case's leftovers.
    qxtest::ExactBuffer buf(bytes);
    for (const Case& k : cases) {
        T roots[2] = {T(-7), T(-7)};
        uint32_t count = 99;
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_Process, k.c, 2, roots, &count, buf.get()), 0) << double(k.c[1]);
        ASSERT_EQ(count, 2u);
        // Each root must match within 8 ε relative to the expected root: about 1e-6·3 in float and
        // about 1.8e-15·3 in double for the root 3.
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(static_cast<long double>(roots[i]), k.roots[i],
                        8 * std::numeric_limits<T>::epsilon() * std::fabs(k.roots[i]))
                << double(k.c[1]) << " root " << i;
    }
}

}  // namespace

namespace {

// Cubics 2 - 3x + x² + e·x³ with a tiny e: roots -1/e (about), 2 and 1. In
// the balanced companion matrix the first diagonal element is about -1/e and
// the others 0; the small-subdiagonal test split off the lower block beside
// that large element and returned the eigenvalues 0 and 0 (status 0, where
// p(0) = 2). Each reported root must solve the cubic to rounding (long-double
// residual against the sum of the terms' magnitudes), and 1 and 2 must be
// among them.
TYPED_TEST(Scratch12, CubicWithOneHugeRoot) {
    using T = TypeParam;
    // With these e, the huge root -1/e is between 1e16 and 1e19 in float and between 1e40 and 1e60
    // in double. All of these are representable in their type.
    const std::vector<T> eps = kIsFloat<T> ? std::vector<T>{T(1e-16), T(1e-17), T(1e-18), T(1e-19)}
                                           : std::vector<T>{T(1e-40), T(1e-50), T(1e-60)};
    uint64_t bytes = 0;
    ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_BufferSize, 3, &bytes), 0);
    qxtest::ExactBuffer buf(bytes);
    for (T e : eps) {
        // The leading coefficient is e, the last entry. The unit-scale part 2 - 3x + x² has the
        // roots 1 and 2.
        const T c[4] = {2, -3, 1, e};
        T roots[3] = {T(-7), T(-7), T(-7)};
        uint32_t count = 99;
        ASSERT_EQ(QX_CALL(PRM_EQUA_PolyRoots_Process, c, 3, roots, &count, buf.get()), 0) << double(e);
        ASSERT_EQ(count, 3u) << double(e);
        bool one = false, two = false;
        // Tolerance for recognizing roots 1 and 2, loose enough for float rounding.
        const double tol = kIsFloat<T> ? 1e-4 : 1e-10;
        for (uint32_t i = 0; i < count; ++i) {
            const long double x = roots[i];
            long double p = 0, mag = 0, xp = 1;
            // Accumulates p(x) and the sum of the terms' magnitudes in long double. For example,
            // at x = 2 the terms are 2, -6, 4 and 8e, so p is 8e and mag is about 12. The huge
            // root passes only if its cancellation stays within rounding of mag.
            for (int k = 0; k <= 3; ++k) {
                p += static_cast<long double>(c[k]) * xp;
                mag += std::fabs(static_cast<long double>(c[k]) * xp);
                xp *= x;
            }
            // The residual is judged against mag rather than zero, because at x ≈ -1/e the
            // individual terms are enormous even when they cancel.
            EXPECT_LE(std::fabs(p), 64 * std::numeric_limits<T>::epsilon() * mag) << double(e) << " root " << double(x);
            one = one || std::fabs(x - 1) < tol;
            two = two || std::fabs(x - 2) < tol;
        }
        EXPECT_TRUE(one && two) << double(e) << ": " << double(roots[0]) << " " << double(roots[1]) << " "
                                << double(roots[2]);
    }
}

}  // namespace
