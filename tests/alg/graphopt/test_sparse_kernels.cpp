// Sparse kernels against plain sparse arithmetic (qx_test_sparse.h; duplicates summed by the
// product and the sum, kept by compression), their byte counts with buffers
// of exactly the reported size, the triplet text reader and the
// compressed-to-triplet conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "prm_sparse.h"
#include "sparse_test_util.h"

using namespace qxtest;

namespace {

void expectSame(const SpMat& a, const SpMat& b, double tol = 1e-12) {
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    EXPECT_LE((a.toDense() - b.toDense()).maxAbs(), tol);
}

// A random triplet list with repeated positions.
std::vector<Trip> randomTriplets(int m, int n, int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> r(0, m - 1), c(0, n - 1);
    std::uniform_real_distribution<double> v(-2.0, 2.0);
    std::vector<Trip> t;
    for (int k = 0; k < count; ++k) t.emplace_back(r(rng), c(rng), v(rng));
    t.push_back(t.front());  // a duplicate for sure
    return t;
}

// Compresses a triplet list through the kernel into a caller buffer and copies
// it into an owning record (duplicates kept).
Msp compressOurs(int m, int n, const std::vector<Trip>& t) {
    Msp tr = tripletOf(m, n, t);
    uint64_t sz = 0;
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Css_Buffsize64f(m, n, tr.rec.nCount, &sz), 0);
    Buf buf(sz);
    uint64_t out = 0;
    PRMT_MSP_F64* c = PRM_Cholesky_compress(tr.get(), buf.get(), &out);
    EXPECT_NE(c, nullptr);
    Msp r;
    r.rec = *c;
    r.col.resize(n + 1);
    std::memcpy(r.col.data(), c->pCol, 4 * (n + 1));
    r.row.resize(std::max(1, c->nCap));
    std::memcpy(r.row.data(), c->pRow, 4 * c->nCap);
    r.val.resize(std::max(1, c->nCap));
    std::memcpy(r.val.data(), c->pVal, 8 * c->nCap);
    r.rec.pCol = r.col.data();
    r.rec.pRow = r.row.data();
    r.rec.pVal = r.val.data();
    return r;
}

TEST(SparseKernels, SizeFunctionExamples) {
    uint64_t s = 0;
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Mul_Buffsize64f(1, 1, 1, &s), 0);
    EXPECT_EQ(s, 256u);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Add_Buffsize64f(1, 1, 1, &s), 0);
    EXPECT_EQ(s, 128u);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Css_Buffsize64f(1, 1, 1, &s), 0);
    EXPECT_EQ(s, 76u);
    // More rows than nonzeros: the sum's true need.
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Add_Buffsize64f(100, 1, 2, &s), 0);
    EXPECT_EQ(s, 12u * 100 + 4 + 12 * 2 + 60);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Css_Buffsize64f(1, -1, 1, &s), -22);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_Mul_Buffsize64f(1, 1, 1, nullptr), -21);
}

TEST(SparseKernels, CompressionKeepsDuplicatesInInputOrder) {
    std::vector<Trip> t = {Trip(1, 0, 1.0), Trip(0, 1, 2.0), Trip(1, 0, 3.0), Trip(0, 0, 4.0)};
    Msp c = compressOurs(2, 2, t);
    EXPECT_EQ(c.rec.nCount, -1);
    EXPECT_EQ(c.col, (std::vector<int32_t>{0, 3, 4}));
    EXPECT_EQ(std::vector<int32_t>(c.row.begin(), c.row.begin() + 3), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(std::vector<double>(c.val.begin(), c.val.begin() + 3), (std::vector<double>{1.0, 3.0, 4.0}));
    // Out size: record + column counters.
    Msp tr = tripletOf(2, 2, t);
    Buf buf(76 + 8 + 48);
    uint64_t out = 0;
    ASSERT_NE(PRM_Cholesky_compress(tr.get(), buf.get(), &out), nullptr);
    EXPECT_EQ(out, 48u + 4 * 3 + 12 * 4 + 4 * 2);
    // An already compressed record comes back as it is.
    uint64_t untouched = 77;
    EXPECT_EQ(PRM_Cholesky_compress(c.get(), buf.get(), &untouched), c.get());
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(PRM_Cholesky_compress(nullptr, buf.get(), &out), nullptr);
}

TEST(SparseKernels, TransposeProductSumAgainstEigen) {
    const int m = 30, k = 20, n = 25;
    auto ta = randomTriplets(m, k, 90, 1), tb = randomTriplets(k, n, 70, 2), tc = randomTriplets(m, k, 50, 3);
    Msp a = compressOurs(m, k, ta), b = compressOurs(k, n, tb), c = compressOurs(m, k, tc);
    SpMat ea = toSparse(a.get()), eb = toSparse(b.get()), ec = toSparse(c.get());

    // Transpose: values and pattern only.
    Buf tbuf(48 + 4 * (m + 1) + 12 * a.rec.nCap + 4 * m);
    uint64_t out = 0;
    PRMT_MSP_F64* at = PRM_EQUA_CHOLESKY_transpose(a.get(), 1, tbuf.get(), &out);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(out, 48u + 4 * (m + 1) + 12 * a.rec.nCap + 4 * m);
    expectSame(toSparse(at), ea.transpose());
    at = PRM_EQUA_CHOLESKY_transpose(a.get(), 0, tbuf.get(), &out);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->pVal, nullptr);

    // Product with the buffer sized for its nonzeros; the out size accumulates.
    SpMat prod = ea * eb;
    prod.prune();
    int nzc = 0;
    for (int j = 0; j < n; ++j) {
        std::vector<char> hit(m, 0);
        for (SpMat::InnerIterator ib(eb, j); ib; ++ib)
            for (SpMat::InnerIterator ia(ea, ib.row()); ia; ++ia) hit[ia.row()] = 1;
        for (char h : hit) nzc += h;
    }
    uint64_t sz = 0;
    ASSERT_EQ(PRM_EQUA_CHOLESKY_Mul_Buffsize64f(m, n, nzc, &sz), 0);
    Buf mbuf(sz);
    out = 5;
    PRMT_MSP_F64* p = PRM_EQUA_CHOLESKY_multiply(a.get(), b.get(), mbuf.get(), &out);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(out, 5u);
    EXPECT_LE(out, sz + 5);
    expectSame(toSparse(p), ea * eb);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_multiply(a.get(), a.get(), mbuf.get(), &out), nullptr);  // 30x20 * 30x20

    // Weighted sum.
    ASSERT_EQ(PRM_EQUA_CHOLESKY_Add_Buffsize64f(m, k, a.rec.nCap + c.rec.nCap, &sz), 0);
    Buf abuf(sz);
    PRMT_MSP_F64* s = PRM_EQUA_CHOLESKY_add(a.get(), c.get(), abuf.get(), &out, 2.0, -0.5);
    ASSERT_NE(s, nullptr);
    EXPECT_LE(out, sz);
    expectSame(toSparse(s), 2.0 * ea - 0.5 * ec);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_add(a.get(), b.get(), abuf.get(), &out, 1.0, 1.0), nullptr);

    // Triplets are refused by the kernels.
    Msp trip = tripletOf(m, k, ta);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_transpose(trip.get(), 1, tbuf.get(), &out), nullptr);
    EXPECT_EQ(PRM_EQUA_CHOLESKY_add(trip.get(), c.get(), abuf.get(), &out, 1.0, 1.0), nullptr);
}

TEST(SparseKernels, DuplicatesSummedByProductAndSum) {
    // The same position twice in A: product and sum add the two values.
    Msp a = compressOurs(1, 1, {Trip(0, 0, 1.5), Trip(0, 0, 2.5)});
    Msp one = compressOurs(1, 1, {Trip(0, 0, 1.0)});
    Buf buf(1024);
    uint64_t out = 0;
    PRMT_MSP_F64* p = PRM_EQUA_CHOLESKY_multiply(a.get(), one.get(), buf.get(), &out);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pCol[1], 1);
    EXPECT_EQ(toSparse(p).coeff(0, 0), 4.0);
    PRMT_MSP_F64* s = PRM_EQUA_CHOLESKY_add(a.get(), one.get(), buf.get(), &out, 1.0, 1.0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pCol[1], 1);
    EXPECT_EQ(toSparse(s).coeff(0, 0), 5.0);
}

TEST(SparseKernels, LongRowTimesLongColumnStaysInItsBudget) {
    // A 1 x K row times a K x 1 column: one nonzero in the product although
    // the operands have 2 K; the buffer is sized for that one nonzero.
    const int K = 5000;
    std::vector<Trip> row, col;
    for (int i = 0; i < K; ++i) {
        row.emplace_back(0, i, 1.0);
        col.emplace_back(i, 0, 2.0);
    }
    Msp a = compressOurs(1, K, row), b = compressOurs(K, 1, col);
    uint64_t sz = 0;
    ASSERT_EQ(PRM_EQUA_CHOLESKY_Mul_Buffsize64f(1, 1, 1, &sz), 0);
    Buf buf(sz);
    uint64_t out = 0;
    PRMT_MSP_F64* p = PRM_EQUA_CHOLESKY_multiply(a.get(), b.get(), buf.get(), &out);
    ASSERT_NE(p, nullptr);
    EXPECT_LE(out, sz);
    EXPECT_EQ(toSparse(p).coeff(0, 0), 2.0 * K);
    // The sum of matrices with many rows and few entries, in its true size.
    std::vector<Trip> tall = {Trip(999, 0, 1.0)};
    Msp ta = compressOurs(1000, 1, tall);
    ASSERT_EQ(PRM_EQUA_CHOLESKY_Add_Buffsize64f(1000, 1, 2, &sz), 0);
    Buf sbuf(sz);
    PRMT_MSP_F64* s = PRM_EQUA_CHOLESKY_add(ta.get(), ta.get(), sbuf.get(), &out, 1.0, 1.0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(toSparse(s).coeff(999, 0), 2.0);
}

// Writes text into a temporary stream for the reader.
FILE* streamOf(const std::string& text) {
    FILE* f = tmpfile();
    fputs(text.c_str(), f);
    rewind(f);
    return f;
}

TEST(SparseKernels, ReaderCases) {
    Buf buf(4096);
    uint64_t size = 4096;
    FILE* f = streamOf("1 1 2.5\n");
    PRMT_MSP_F64* t = PRM_Cholesky_load(f, buf.get(), &size);
    fclose(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nCount, 1);
    EXPECT_EQ(t->nRows, 1);
    EXPECT_EQ(t->nCols, 1);
    EXPECT_EQ(t->pRow[0], 0);
    EXPECT_EQ(t->pCol[0], 0);
    EXPECT_EQ(t->pVal[0], 2.5);
    EXPECT_EQ(size, 64u);

    // Three lines double the capacity 1 -> 2 -> 4; the out size is what the
    // reader used.
    size = 4096;
    f = streamOf("1 2 1.0\n3 1 2.0\n2 5 3.0\nend\n");
    t = PRM_Cholesky_load(f, buf.get(), &size);
    fclose(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nCap, 4);
    EXPECT_EQ(t->nCount, 3);
    EXPECT_EQ(t->nRows, 3);
    EXPECT_EQ(t->nCols, 5);
    EXPECT_EQ(size, 64u + 32 * 4);
    SpMat e = toSparse(t);
    EXPECT_EQ(e.coeff(1, 4), 3.0);
    EXPECT_EQ(e.coeff(2, 0), 2.0);

    // Index 0, a non-finite or a huge index end the reading with null.
    for (const char* bad : {"1 1 1\n0 1 1\n", "1 nan 1\n", "inf 1 1\n", "1 3e9 1\n", "-4 1 1\n"}) {
        size = 4096;
        f = streamOf(bad);
        EXPECT_EQ(PRM_Cholesky_load(f, buf.get(), &size), nullptr) << bad;
        fclose(f);
    }
    // A buffer too small for the next doubling: null, nothing written past it.
    Buf small(64 + 32 * 2);
    size = 64 + 32 * 2;
    f = streamOf("1 1 1\n2 2 2\n3 3 3\n");
    EXPECT_EQ(PRM_Cholesky_load(f, small.get(), &size), nullptr);
    fclose(f);
    size = 64 + 32 * 2;
    f = streamOf("1 1 1\n2 2 2\n");
    EXPECT_NE(PRM_Cholesky_load(f, small.get(), &size), nullptr);
    fclose(f);
    size = 63;
    EXPECT_EQ(PRM_Cholesky_load(stdin, buf.get(), &size), nullptr);
    EXPECT_EQ(PRM_Cholesky_load(nullptr, buf.get(), &size), nullptr);
}

TEST(SparseKernels, ReaderLongFile) {
    const int lines = 100000;
    std::string text;
    text.reserve(lines * 16);
    for (int k = 0; k < lines; ++k)
        text += std::to_string(k % 1000 + 1) + " " + std::to_string(k / 1000 + 1) + " " + std::to_string(k) + "\n";
    FILE* f = streamOf(text);
    const uint64_t need = 64 + 32ull * 131072;
    Buf buf(need);
    uint64_t size = need;
    PRMT_MSP_F64* t = PRM_Cholesky_load(f, buf.get(), &size);
    fclose(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nCount, lines);
    EXPECT_EQ(t->nRows, 1000);
    EXPECT_EQ(t->nCols, 100);
    EXPECT_EQ(size, need);
    EXPECT_EQ(toSparse(t).coeff(999, 99), static_cast<double>(lines - 1));
}

TEST(SparseKernels, CompressedToTripletWritesTheCount) {
    Msp a = compressOurs(3, 2, {Trip(2, 1, 5.0), Trip(0, 0, 1.0), Trip(1, 1, 2.0)});
    Msp t = tripletOf(1, 1, {Trip(0, 0, 0.0), Trip(0, 0, 0.0), Trip(0, 0, 0.0)});
    t.rec.nCount = 0;
    PRM_EQUA_CHOLESKY_ccs_triple(a.get(), t.get());
    EXPECT_EQ(t.rec.nCount, 3);
    EXPECT_EQ(t.rec.nRows, 3);
    EXPECT_EQ(t.rec.nCols, 2);
    expectSame(toSparse(t.get()), toSparse(a.get()));
}

}  // namespace
