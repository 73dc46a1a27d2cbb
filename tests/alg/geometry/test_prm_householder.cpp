// The Householder solvers pinned bit for bit: least squares (LSM), the
// homogeneous solution (LSMH, full rank and rank n - 1) and the QR
// decomposition, both twins, on fixed matrices. Each case hashes every output
// (status, solution or Q and R), so any change to the reflections' arithmetic
// shows up as a changed hash.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prm_equa.h"
#include "prm_matrix.h"
#include "prm_test_util.h"

using qxtest::BitHash;
using qxtest::ExactBuffer;

namespace {

// Deterministic entries in [-1, 1) from a 64-bit LCG (no library distribution).
std::vector<double> fixedMatrix(int rows, int cols, uint64_t seed) {
    // The matrix is row-major with rows·cols entries. The caller's seed is a copy that advances
    // once per entry, so each entry takes the next state of the generator.
    std::vector<double> m(static_cast<size_t>(rows) * cols);
    for (double& v : m) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // seed >> 11 keeps the top 53 bits, a whole number in [0, 2^53). Times 2^-52 it lies in
        // [0, 2), and minus 1 in [-1, 1). Each step is exact in double, so the entries depend only
        // on the seed.
        v = static_cast<double>(seed >> 11) * 0x1.0p-52 - 1.0;
    }
    return m;
}

template <class T>
uint64_t lsmCase(int m, int n, uint64_t seed) {
    // b starts from seed + 1, so the right-hand side comes from a different generator state than
    // A.
    const std::vector<T> a = qxtest::toType<T>(fixedMatrix(m, n, seed)),
                         b = qxtest::toType<T>(fixedMatrix(m, 1, seed + 1));
    uint64_t bytes = 0;
    // Only the chosen branch of the ternary runs. The buffer-size calls take sizes alone, so both
    // twins fit one expression. The Process calls below take T pointers and so need if constexpr.
    EXPECT_EQ(sizeof(T) == 4 ? PRM_EQUA_LSM_BufferSize_32f(m, n, &bytes) : PRM_EQUA_LSM_BufferSize_64f(m, n, &bytes),
              0);
    ExactBuffer buf(bytes, 1);
    // x starts at -7, so an entry the solver leaves unwritten still enters the hash with a fixed
    // value.
    std::vector<T> x(n, T(-7));
    PR_STATUS st;
    if constexpr (sizeof(T) == 4)
        st = PRM_EQUA_LSM_Process_32f(a.data(), b.data(), m, n, x.data(), buf.get());
    else
        st = PRM_EQUA_LSM_Process_64f(a.data(), b.data(), m, n, x.data(), buf.get());
    EXPECT_EQ(st, 0);
    // The status is hashed before the solution, so a changed return code changes the pinned value
    // too.
    return BitHash().add(st).add(x.data(), x.size()).value();
}

// rankDeficient: the last column is the sum of the first two.
template <class T>
uint64_t lsmhCase(int m, int n, uint64_t seed, bool rankDeficient) {
    // The last column is overwritten in double before the conversion to T. For n = 5, five columns
    // then span only four dimensions, hence the rank-4 rows of the table.
    std::vector<double> ad = fixedMatrix(m, n, seed);
    if (rankDeficient)
        for (int i = 0; i < m; ++i) ad[i * n + n - 1] = ad[i * n] + ad[i * n + 1];
    const std::vector<T> a = qxtest::toType<T>(ad);
    uint64_t bytes = 0;
    EXPECT_EQ(sizeof(T) == 4 ? PRM_EQUA_LSMH_BufferSize_32f(m, n, &bytes) : PRM_EQUA_LSMH_BufferSize_64f(m, n, &bytes),
              0);
    ExactBuffer buf(bytes, 3);
    std::vector<T> x(n, T(-7));
    PR_STATUS st;
    if constexpr (sizeof(T) == 4)
        st = PRM_EQUA_LSMH_Process_32f(a.data(), m, n, x.data(), buf.get());
    else
        st = PRM_EQUA_LSMH_Process_64f(a.data(), m, n, x.data(), buf.get());
    EXPECT_EQ(st, 0);
    return BitHash().add(st).add(x.data(), x.size()).value();
}

// zeroColumn: column 1 is zero (a skipped reflection).
template <class T>
uint64_t qrCase(int n, uint64_t seed, bool zeroColumn) {
    // Row-major storage, so ad[i * n + 1] is row i, column 1.
    std::vector<double> ad = fixedMatrix(n, n, seed);
    if (zeroColumn)
        for (int i = 0; i < n; ++i) ad[i * n + 1] = 0;
    const std::vector<T> a = qxtest::toType<T>(ad);
    uint64_t bytes = 0;
    EXPECT_EQ(sizeof(T) == 4 ? PRM_MATRIX_QR_BufferSize_32f(n, &bytes) : PRM_MATRIX_QR_BufferSize_64f(n, &bytes), 0);
    ExactBuffer buf(bytes, 5);
    // Q and R both start at -7, so an entry the routine skips shows up in the hash.
    std::vector<T> q(n * n, T(-7)), r(n * n, T(-7));
    PR_STATUS st;
    if constexpr (sizeof(T) == 4)
        st = PRM_MATRIX_QR_Process_32f(a.data(), n, q.data(), r.data(), buf.get());
    else
        st = PRM_MATRIX_QR_Process_64f(a.data(), n, q.data(), r.data(), buf.get());
    EXPECT_EQ(st, 0);
    // Q is hashed before R, so swapped or shifted outputs also change the value.
    return BitHash().add(st).add(q.data(), q.size()).add(r.data(), r.size()).value();
}

TEST(PrmHouseholderPinned, SolversGiveTheRecordedBits) {
    // Each row runs its case lazily through run. The 8x9 cases have fewer rows than columns, so
    // their rank is at most 8 = n - 1, while 14x9 has more rows than columns.
    const struct {
        const char* name;
        std::function<uint64_t()> run;
        uint64_t want;
    } rows[] = {
        {"LSM 9x4/32f", [] { return lsmCase<float>(9, 4, 1); }, 0x914D1EFA219D5AE7ull},
        {"LSM 9x4/64f", [] { return lsmCase<double>(9, 4, 1); }, 0x99EAE8A91030BFF4ull},
        {"LSM 12x12/64f", [] { return lsmCase<double>(12, 12, 2); }, 0x6D4E180E330E60BCull},
        {"LSMH 8x9/32f", [] { return lsmhCase<float>(8, 9, 3, false); }, 0xD656F80144758DAAull},
        {"LSMH 8x9/64f", [] { return lsmhCase<double>(8, 9, 3, false); }, 0x7B5C8144386BAF4Full},
        {"LSMH 14x9/64f", [] { return lsmhCase<double>(14, 9, 4, false); }, 0xF1ABE33C9C649812ull},
        {"LSMH 10x5 rank 4/32f", [] { return lsmhCase<float>(10, 5, 5, true); }, 0x9F246523AD9D78F9ull},
        {"LSMH 10x5 rank 4/64f", [] { return lsmhCase<double>(10, 5, 5, true); }, 0x2552C36B978372E9ull},
        {"QR 5/32f", [] { return qrCase<float>(5, 6, false); }, 0x750A11F724C6A0CBull},
        {"QR 5/64f", [] { return qrCase<double>(5, 6, false); }, 0x380321C5BC96839Cull},
        {"QR 4 zero column/64f", [] { return qrCase<double>(4, 7, true); }, 0x47F080D027582E16ull},
    };
    // Every row runs even after a mismatch: ADD_FAILURE records the name and both hashes and goes
    // on.
    for (const auto& r : rows) {
        const uint64_t got = r.run();
        if (got != r.want) ADD_FAILURE() << r.name << ": hash " << std::hex << got << " instead of " << r.want;
    }
}

}  // namespace
