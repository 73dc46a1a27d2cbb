// Hostile callers, fifth round: the sparse Cholesky solve on random
// patterns (isolated unknowns, hubs above the dense threshold, entries below
// the diagonal that steer only the ordering, both record forms) in buffers
// of exactly the reported size, against a dense solve written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prm_sparse.h"
#include "sparse_internal.h"
#include "sparse_test_util.h"

using namespace qxtest;

namespace {

// Dense Cholesky solve of the symmetric matrix given by its upper triangle
// (row-major n x n); false when a pivot is not positive.
bool denseSolve(std::vector<double> a, int n, std::vector<double>& b) {
    // The upper triangle is mirrored into the lower half so the factor below reads whole rows; a
    // is a copy, so the caller's matrix is untouched.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
    // Row k of the lower factor L is built in place. Its pivot is the diagonal minus the squares
    // already stored in row k.
    for (int k = 0; k < n; ++k) {
        double d = a[k * n + k];
        for (int p = 0; p < k; ++p) d -= a[k * n + p] * a[k * n + p];
        // The negated test also rejects a NaN pivot.
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        a[k * n + k] = d;
        for (int i = k + 1; i < n; ++i) {
            double s = a[i * n + k];
            for (int p = 0; p < k; ++p) s -= a[i * n + p] * a[k * n + p];
            a[i * n + k] = s / d;
        }
    }
    // Forward substitution with L overwrites b.
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int p = 0; p < i; ++p) s -= a[i * n + p] * b[p];
        b[i] = s / a[i * n + i];
    }
    // Back substitution with the transpose reads L down column i as a[p * n + i].
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int p = i + 1; p < n; ++p) s -= a[p * n + i] * b[p];
        b[i] = s / a[i * n + i];
    }
    return true;
}

}  // namespace

TEST(GraphoptHostile5, CholeskyOnRandomPatternsMatchesDenseSolve) {
    std::mt19937 rng(1234);
    int solved = 0;
    for (int iter = 0; iter < 800; ++iter) {
        // The first 500 iterations keep n at most 12; the rest reach 70.
        std::uniform_int_distribution<int> pickN(1, iter < 500 ? 12 : 70);
        const int n = pickN(rng);
        const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        const int hubs = std::uniform_int_distribution<int>(0, 3)(rng);
        const bool lowerExtra = rng() & 1;
        const bool compressed = rng() & 1;
        std::uniform_real_distribution<double> val(-1.0, 1.0);
        std::vector<double> dense(static_cast<size_t>(n) * n, 0.0);
        std::vector<Trip> t;
        std::vector<char> used(static_cast<size_t>(n) * n, 0);
        // Only the first value at a position is kept, so the triplets never repeat a coordinate.
        // Only entries on or above the diagonal enter the dense reference.
        auto put = [&](int i, int j, double v) {
            if (used[static_cast<size_t>(i) * n + j]) return;
            used[static_cast<size_t>(i) * n + j] = 1;
            t.emplace_back(i, j, v);
            if (i <= j) dense[static_cast<size_t>(i) * n + j] = v;
        };
        std::vector<int> hub(hubs);
        for (int& h : hub) h = std::uniform_int_distribution<int>(0, n - 1)(rng);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < j; ++i) {
                // Squaring the density skews patterns toward sparse: a density of 0.5 switches an
                // entry on with chance 0.25.
                bool on = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < density * density;
                for (int h : hub)
                    if (h == i || h == j) on = true;
                if (!on) continue;
                double v = val(rng);
                put(i, j, v);
                // Three times in four the mirrored entry gets the same value.
                if (rng() % 4 != 0) put(j, i, v);  // sometimes the upper entry alone
            }
        if (lowerExtra)  // entries below the diagonal only steer the ordering
            for (int k = 0; k < n; ++k) {
                int i = std::uniform_int_distribution<int>(0, n - 1)(rng);
                int j = std::uniform_int_distribution<int>(0, n - 1)(rng);
                if (i > j) put(i, j, val(rng));
            }
        // A diagonal of 2n+1 exceeds each row's at most n-1 off-diagonal values below 1 in
        // magnitude. The matrix is then positive definite, so the dense solve below must succeed.
        for (int k = 0; k < n; ++k) put(k, k, 2.0 * n + 1.0);
        std::shuffle(t.begin(), t.end(), rng);
        SpMat a(n, n);
        a.setFromTriplets(t.begin(), t.end());
        Msp rec = compressed ? compressedOf(a) : tripletOf(n, n, t);
        // The entry count comes from the end of the column pointers or from the triplet count.
        const int nnz = compressed ? rec.col[n] : rec.rec.nCount;
        uint64_t size = 0;
        ASSERT_EQ(PRM_Cholseky_BufferSize_64f(n, n, nnz, &size), 0);
        Buf buf(size);
        std::vector<double> b(n), ref(n);
        for (int k = 0; k < n; ++k) b[k] = ref[k] = val(rng);
        const std::vector<double> b0 = b;
        ASSERT_TRUE(denseSolve(dense, n, ref));
        const int st = PRM_Cholesky_Process_64f(rec.get(), b.data(), buf.get());
        SCOPED_TRACE(::testing::Message() << "iter " << iter << " n " << n << " nnz " << nnz);
        if (st == 0) {
            ++solved;
            for (int k = 0; k < n; ++k) ASSERT_NEAR(b[k], ref[k], 1e-9);
        } else {
            // Any refusal must carry this status and leave b exactly as it was.
            ASSERT_EQ(st, -3003);
            ASSERT_EQ(b, b0);
        }
    }
    // At least 650 of the 800 systems must be solved, so refusing every system cannot pass.
    EXPECT_GT(solved, 650);
}
