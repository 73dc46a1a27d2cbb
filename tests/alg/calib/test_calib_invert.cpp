// The refinement's inversion of its damped normal matrix: the plain form
// against the matrix library's Gauss-Jordan inversion, whose steps it takes
// (the same values, zeros of either sign, pivot record and result; it leaves
// rows with a zero factor and blocks of zeros in the pivot row as they
// stand), and every vector form against the plain one bit for bit (also with
// a row step past the width), on dense and block-arrow matrices of widths
// that leave every tail, with signed zeros, ties of the largest magnitude,
// negative pivots, singular matrices, an inverse that overflows and
// non-finite entries (where no row or block of columns may be left out).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calib_invert.h"
#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbm_matrix.h"

namespace {

using qx::common::SimdLevel;

struct Case {
    std::string name;
    int n;
    std::vector<double> a;
};

std::vector<double> Dense(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a(size_t(n) * n);
    for (double& v : a) v = u(rng);
    return a;
}

// The shape of the refinement's damped J^T J: 6 x 6 pose blocks with exact
// zeros between views, a dense 7-wide camera border of large values, and
// the damping on the diagonal; the skew row and column (and with
// heldDistortion the k1 and k2 ones) hold the damping alone, as in the
// refinement.
std::vector<double> Arrow(int views, uint32_t seed, bool heldDistortion = false) {
    const int n = 6 * views + 7;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> J(size_t(2 * 30 * views) * n, 0.0);
    for (int v = 0; v < views; ++v)
        for (int r = 60 * v; r < 60 * (v + 1); ++r) {
            for (int c = 6 * v; c < 6 * v + 6; ++c) J[size_t(r) * n + c] = 300 * u(rng);
            for (int c = 6 * views; c < n; ++c)
                if (c != 6 * views + 3 && !(heldDistortion && c < 6 * views + 2))
                    J[size_t(r) * n + c] = (c < 6 * views + 2 ? 500 : 1) * u(rng);
        }
    std::vector<double> a(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int r = 0; r < 60 * views; ++r) s += J[size_t(r) * n + i] * J[size_t(r) * n + j];
            a[size_t(i) * n + j] = s;
        }
    for (int i = 0; i < n; ++i) a[size_t(i) * n + i] += 1e-3 * 250000;
    return a;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // 513: past the rows whose largest magnitudes the AVX-512 form keeps.
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 33, 513})
        cases.push_back({"dense " + std::to_string(n), n, Dense(n, 100 + n)});
    for (int views : {1, 3, 20}) cases.push_back({"arrow " + std::to_string(views), 6 * views + 7, Arrow(views, 7)});
    // The first refinement's shape: k1 and k2 held, so three camera rows and
    // columns hold the damping alone; the pose blocks are pivoted first, the
    // camera rows make the rest dense.
    for (int views : {4, 20})
        cases.push_back({"arrow, distortion held " + std::to_string(views), 6 * views + 7, Arrow(views, 8, true)});
    // Exact zeros and negative zeros, negative largest entries: -0 entries
    // meet products of zero factors, where 0 - 0 and -0 - 0 differ.
    std::vector<double> z = Dense(9, 3);
    for (int k = 0; k < 81; k += 4) z[k] = (k % 8 == 0) ? -0.0 : 0.0;
    z[40] = -7.5;
    cases.push_back({"signed zeros", 9, z});
    // Ties of the largest magnitude within rows and between rows (the first
    // in row-major order is the pivot): a symmetric matrix of small integers
    // and a Hadamard matrix (every magnitude 1).
    std::mt19937 rng(21);
    std::vector<double> ties(19 * 19);
    for (int i = 0; i < 19; ++i)
        for (int j = i; j < 19; ++j) ties[size_t(i) * 19 + j] = ties[size_t(j) * 19 + i] = double(int(rng() % 7) - 3);
    cases.push_back({"symmetric ties", 19, ties});
    std::vector<double> h(16 * 16);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) h[size_t(i) * 16 + j] = __builtin_popcount(unsigned(i & j)) % 2 ? -1.0 : 1.0;
    cases.push_back({"Hadamard", 16, h});
    // A zero row: singular at once or after some steps.
    std::vector<double> s = Dense(11, 5);
    for (int j = 0; j < 11; ++j) s[6 * 11 + j] = 0.0;
    cases.push_back({"zero row", 11, s});
    std::vector<double> dep = Dense(10, 6);
    for (int j = 0; j < 10; ++j) dep[9 * 10 + j] = 2 * dep[2 * 10 + j];
    cases.push_back({"dependent rows", 10, dep});
    // Tiny entries: the inverse overflows and is refused.
    std::vector<double> tiny = Dense(6, 9);
    for (double& v : tiny) v *= 1e-300;
    cases.push_back({"overflowing inverse", 6, tiny});
    std::vector<double> nan = Dense(13, 10);
    nan[3 * 13 + 5] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"NaN entry", 13, nan});
    std::vector<double> inf = Dense(12, 11);
    inf[4 * 12 + 9] = -std::numeric_limits<double>::infinity();
    cases.push_back({"infinite entry", 12, inf});
    // Two infinite entries in the first row: the pivot row is not finite after
    // the first step (inf times the reciprocal 0), and the rows with a zero
    // factor turn NaN where it is.
    const double inf1 = std::numeric_limits<double>::infinity();
    cases.push_back({"two infinite entries", 3, {inf1, 1, inf1, 0, 1, 0, 0, 0, 1}});
    // Two infinite entries in the first column: the first is the pivot, its
    // reciprocal 0 leaves a finite pivot row of zeros, and the row with the
    // other one, an infinite factor, turns NaN in every column.
    std::vector<double> infColumn = Dense(17, 13);
    infColumn[0] = infColumn[5 * 17] = std::numeric_limits<double>::infinity();
    cases.push_back({"two infinite entries in a column", 17, infColumn});
    std::vector<double> allNan(5 * 5, std::numeric_limits<double>::quiet_NaN());
    cases.push_back({"all NaN", 5, allNan});
    return cases;
}

// Equal values: the same bits, zeros of either sign, or NaN on both sides.
bool SameValues(const double* a, const double* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const bool same = std::memcmp(&a[i], &b[i], sizeof(double)) == 0 || (a[i] == 0 && b[i] == 0) ||
                          (std::isnan(a[i]) && std::isnan(b[i]));
        if (!same) return false;
    }
    return true;
}

TEST(CalibDampedInverse, FormsMatchTheMatrixLibrary) {
    const std::vector<SimdLevel> levels = qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512});
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const size_t count = size_t(c.n) * c.n;
        uint64_t pivotBytes = 0;
        _QXBM_InvertBufferSize(QXBI_SIZE{c.n, c.n}, &pivotBytes);
        std::vector<double> lib = c.a;
        std::vector<uint32_t> libPiv(pivotBytes / 4, 0xABCDu);
        const int32_t libRet = _QXBM_Invert_64f_I(lib.data(), c.n, QXBI_SIZE{c.n, c.n}, libPiv.data());
        // Matrix and pivots in blocks of exactly their size.
        auto run = [&](SimdLevel level, qxtest::Scratch* m, qxtest::Scratch* piv) {
            std::memcpy(m->data(), c.a.data(), count * sizeof(double));
            for (uint64_t k = 0; k < pivotBytes / 4; ++k) piv->as<uint32_t>()[k] = 0xABCDu;
            return qx::calib::invertFullPivot(m->as<double>(), c.n, c.n, piv->as<uint32_t>(), level);
        };
        qxtest::Scratch plain(count * sizeof(double)), plainPiv(pivotBytes);
        const int32_t plainRet = run(SimdLevel::kPlain, &plain, &plainPiv);
        EXPECT_EQ(plainRet, libRet);
        EXPECT_TRUE(SameValues(plain.as<double>(), lib.data(), count));
        EXPECT_EQ(std::memcmp(plainPiv.data(), libPiv.data(), pivotBytes), 0);
        for (SimdLevel level : levels) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            qxtest::Scratch m(count * sizeof(double)), piv(pivotBytes);
            EXPECT_EQ(run(level, &m, &piv), plainRet);
            EXPECT_EQ(std::memcmp(m.data(), plain.data(), count * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(piv.data(), plainPiv.data(), pivotBytes), 0);
        }
    }
}

// A row step past n (the refinement's rows of whole 64-byte lines, and an
// odd one): every form gives the values and pivots it gives at step n, and
// the entries past column n of each row, marked with a NaN of its own bits,
// are neither read (the mark would spread) nor written.
TEST(CalibDampedInverse, RowStepPastTheWidth) {
    const std::vector<SimdLevel> levels =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
    uint64_t markBits = 0x7FF8DEADBEEF0001ull;
    double mark = 0;
    std::memcpy(&mark, &markBits, sizeof mark);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> piv0(2 * size_t(c.n)), piv1(2 * size_t(c.n));
        for (SimdLevel level : levels) {
            SCOPED_TRACE(qxtest::simdLevelName(level));
            std::vector<double> want = c.a;
            const int32_t ret = qx::calib::invertFullPivot(want.data(), c.n, c.n, piv0.data(), level);
            for (int64_t step : {int64_t((c.n + 7) & ~7), int64_t(c.n) + 3}) {
                SCOPED_TRACE(step);
                qxtest::Scratch m(size_t(c.n) * size_t(step) * sizeof(double));
                double* a = m.as<double>();
                for (int i = 0; i < c.n; ++i)
                    for (int64_t j = 0; j < step; ++j) a[i * step + j] = j < c.n ? c.a[size_t(i) * c.n + j] : mark;
                EXPECT_EQ(qx::calib::invertFullPivot(a, c.n, step, piv1.data(), level), ret);
                EXPECT_EQ(std::memcmp(piv1.data(), piv0.data(), piv0.size() * sizeof(uint32_t)), 0);
                bool same = true, marks = true;
                for (int i = 0; i < c.n; ++i) {
                    same = same && std::memcmp(a + i * step, want.data() + size_t(i) * c.n, c.n * sizeof(double)) == 0;
                    for (int64_t j = c.n; j < step; ++j) marks = marks && std::memcmp(&a[i * step + j], &mark, 8) == 0;
                }
                EXPECT_TRUE(same);
                EXPECT_TRUE(marks);
            }
        }
    }
}

// The table holds each outcome: inverses, singular matrices and a refused
// overflow (so the comparison above covers both results).
TEST(CalibDampedInverse, CasesCoverBothResults) {
    int ok = 0, refused = 0;
    for (const Case& c : Cases()) {
        std::vector<double> a = c.a;
        std::vector<uint32_t> piv(2 * size_t(c.n));
        (_QXBM_Invert_64f_I(a.data(), c.n, QXBI_SIZE{c.n, c.n}, piv.data()) ? ok : refused)++;
    }
    EXPECT_GE(ok, 17);
    EXPECT_GE(refused, 4);
}

}  // namespace
