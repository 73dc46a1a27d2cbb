// PRMT_MSP_* tools: placement, triplet building with its quirks, conversions,
// algebra into fixed-capacity records against plain sparse arithmetic
// (qx_test_sparse.h), vector products, and the two conjugate-gradient solvers
// against Eigen's dense solves; buffers of exactly the reported size.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prmt_msp.h"
#include "sparse_test_util.h"

using namespace qxtest;
namespace eigen = qxtest::eigen;

namespace {

Dense linSpaced(int n, double low, double high) {
    Dense v(n, 1);
    eigen::linSpaced(n, low, high, v.data());
    return v;
}

// A record placed by PRMT_MSP_AllocBuf_f64 in a block of exactly its size.
struct Rec {
    std::unique_ptr<Buf> mem;
    PRMT_MSP_F64* t = nullptr;
    Rec(int rows, int cols, int cap) {
        uint64_t size = PRMT_MSP_BufSize_f64(rows, cols, cap);
        mem = std::make_unique<Buf>(size);
        uint64_t reported = 0;
        t = PRMT_MSP_AllocBuf_f64(rows, cols, cap, mem->get(), &reported);
        EXPECT_EQ(reported, size);
    }
};

Rec recOf(const SpMat& a, int extraCap = 0) {
    Rec r(static_cast<int>(a.rows()), static_cast<int>(a.cols()), static_cast<int>(a.nonZeros()) + extraCap);
    for (int j = 0; j < a.outerSize(); ++j)
        for (SpMat::InnerIterator it(a, j); it; ++it)
            EXPECT_EQ(PRMT_MSP_AddEle_tpl_f64(r.t, it.row(), it.col(), it.value()), 0);
    return r;
}

std::vector<std::tuple<int, int, double>> entries(const PRMT_MSP_F64* t) {
    std::vector<std::tuple<int, int, double>> e;
    for (int k = 0; k < t->nCount; ++k) e.emplace_back(t->pRow[k], t->pCol[k], t->pVal[k]);
    return e;
}

SpMat randomSparse(int m, int n, double density, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0), v(-1.0, 1.0);
    std::vector<Trip> t;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            if (u(rng) < density) t.emplace_back(i, j, v(rng));
    SpMat a(m, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

TEST(MspTools, PlacementAndSizes) {
    EXPECT_EQ(PRMT_MSP_BufSize_f64(2, 5, 3), 128u + 128 + 128 + 128);
    EXPECT_EQ(PRMT_MSP_BufSize_f64(10, 10, 100), 128u + 512 + 512 + 896);
    EXPECT_EQ(PRMT_MSP_BufSize_f64(0, 5, 3), 0u);
    Rec r(3, 40, 5);
    EXPECT_EQ(r.t->nCount, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.t->pCol) - r.mem->get(), 128);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.t->pRow) - r.mem->get(), 128 + 256);  // room for 41 column starts
    uint64_t s = 7;
    EXPECT_EQ(PRMT_MSP_AllocBuf_f64(1, 1, 1, nullptr, &s), nullptr);
    uint64_t sz = 0;
    EXPECT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(5, &sz), 0);
    EXPECT_EQ(sz, 256u);
    EXPECT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(4, 10, &sz), 0);
    EXPECT_EQ(sz, 384u);  // 8 (24 + 10 + 10) = 352
    EXPECT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(10, 4, &sz), 0);
    EXPECT_EQ(sz, 640u);  // m < n: the right-hand side gets n slots, 8 (60 + 10 + 4) = 592
    EXPECT_EQ(PRMT_MSP_Add_bufsize_f64(100, 1, 1, 1, &sz), 0);
    EXPECT_EQ(sz, 12u * 100 + 4 + 24 + 60);
}

TEST(MspTools, SetAndAccumulateCases) {
    Rec r(4, 4, 3);
    PRMT_MSP_F64* t = r.t;
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 0, 1, 5.0), 0);
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 2, 2, 6.0), 0);
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 3, 0, 7.0), 0);
    EXPECT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 1, 1, 8.0), -1);  // full
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 2, 2, 9.0), 0);   // overwrite
    // Value 0 on an existing entry removes it: the last entry moves in.
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 0, 1, 0.0), 0);
    EXPECT_EQ(entries(t), (std::vector<std::tuple<int, int, double>>{{3, 0, 7.0}, {2, 2, 9.0}}));
    // Value 0 on a missing position: nothing.
    ASSERT_EQ(PRMT_MSP_SetEle_tpl_f64(t, 1, 3, 0.0), 0);
    EXPECT_EQ(t->nCount, 2);
    // AccEle: 0 on a missing position does nothing; 1.5 and -1.5 leave a 0.
    ASSERT_EQ(PRMT_MSP_AccEle_tpl_f64(t, 1, 1, 0.0), 0);
    EXPECT_EQ(t->nCount, 2);
    ASSERT_EQ(PRMT_MSP_AccEle_tpl_f64(t, 1, 1, 1.5), 0);
    ASSERT_EQ(PRMT_MSP_AccEle_tpl_f64(t, 1, 1, -1.5), 0);
    EXPECT_EQ(t->nCount, 3);
    EXPECT_EQ(std::get<2>(entries(t)[2]), 0.0);
    EXPECT_EQ(PRMT_MSP_SetEle_tpl_f64(nullptr, 0, 0, 1.0), -21);
}

// Set and accumulate test the column against the column count, as the
// appending form does: a tall 10 x 2 matrix refuses column 5 (a record with
// it would be refused by every later kernel), a wide 2 x 10 one takes column
// 7, and the records they build convert.
TEST(MspTools, SetAndAccumulateStayInsideTheMatrix) {
    using Op = PR_STATUS (*)(PRMT_MSP_F64*, int32_t, int32_t, double);
    for (Op op : {Op{PRMT_MSP_SetEle_tpl_f64}, Op{PRMT_MSP_AccEle_tpl_f64}, Op{PRMT_MSP_AddEle_tpl_f64}}) {
        Rec tall(10, 2, 4);
        EXPECT_EQ(op(tall.t, 5, 5, 1.0), -1);
        EXPECT_EQ(op(tall.t, 0, 2, 1.0), -1);
        EXPECT_EQ(op(tall.t, 10, 0, 1.0), -1);
        EXPECT_EQ(op(tall.t, 0, -1, 1.0), -1);
        EXPECT_EQ(tall.t->nCount, 0);
        ASSERT_EQ(op(tall.t, 9, 1, 2.0), 0);
        std::vector<double> dense(20, -1.0);
        ASSERT_EQ(PRMT_MSP_MspToMat_f64(tall.t, dense.data(), 10, 2), 0);
        EXPECT_EQ(dense[19], 2.0);
        Rec wide(2, 10, 4);
        ASSERT_EQ(op(wide.t, 1, 7, 3.0), 0);
        EXPECT_EQ(op(wide.t, 0, 10, 1.0), -1);
        EXPECT_EQ(op(wide.t, 2, 0, 1.0), -1);
        std::vector<double> d2(20, -1.0);
        ASSERT_EQ(PRMT_MSP_MspToMat_f64(wide.t, d2.data(), 2, 10), 0);
        EXPECT_EQ(d2[17], 3.0);
    }
}

TEST(MspTools, BlocksAndDenseConversions) {
    // MatToTpl: capacity 2 too small (-22, dimensions and count unchanged).
    const double m[4] = {1.0, 2.0, 0.0, 3.0};
    Rec small(7, 7, 2);
    EXPECT_EQ(PRMT_MSP_MatToTpl_f64(m, 2, 2, small.t), -22);
    EXPECT_EQ(small.t->nRows, 7);
    EXPECT_EQ(small.t->nCount, 0);
    Rec r(1, 1, 3);
    ASSERT_EQ(PRMT_MSP_MatToTpl_f64(m, 2, 2, r.t), 0);
    EXPECT_EQ(entries(r.t), (std::vector<std::tuple<int, int, double>>{{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 3.0}}));
    EXPECT_EQ(r.t->nRows, 2);
    EXPECT_EQ(r.t->nCount, 3);
    // Trans of a triplet; of a compressed record -1.
    Rec tr(2, 2, 3);
    ASSERT_EQ(PRMT_MSP_Trans_f64(r.t, tr.t), 0);
    EXPECT_EQ(entries(tr.t), (std::vector<std::tuple<int, int, double>>{{0, 0, 1.0}, {1, 0, 2.0}, {1, 1, 3.0}}));
    Buf cbuf(4096);
    ASSERT_EQ(PRMT_MSP_Compress_f64(r.t, cbuf.get()), 0);
    EXPECT_EQ(r.t->nCount, -1);
    EXPECT_EQ(PRMT_MSP_Trans_f64(r.t, tr.t), -1);
    // MspToMat of the compressed record: M not cleared.
    double d[4] = {9.0, 9.0, 9.0, 9.0};
    ASSERT_EQ(PRMT_MSP_MspToMat_f64(r.t, d, 2, 2), 0);
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{1.0, 2.0, 9.0, 3.0}));
    // ... of a triplet: cleared first; other dimensions -1.
    ASSERT_EQ(PRMT_MSP_MspToMat_f64(tr.t, d, 2, 2), 0);
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{1.0, 0.0, 2.0, 3.0}));
    EXPECT_EQ(PRMT_MSP_MspToMat_f64(tr.t, d, 1, 4), -1);
    // AddBlk: non-zeros only (NaN counts), at the offset; too many -1.
    Rec blk(4, 4, 4);
    const double b[6] = {1.0, 0.0, NAN, 0.0, 4.0, 0.0};
    ASSERT_EQ(PRMT_MSP_AddBlk_tpl_f64(blk.t, 4, 4, b, 2, 3, 1, 1), 0);
    ASSERT_EQ(blk.t->nCount, 3);
    EXPECT_EQ(blk.t->pRow[1], 1);
    EXPECT_EQ(blk.t->pCol[1], 3);
    EXPECT_TRUE(std::isnan(blk.t->pVal[1]));
    EXPECT_EQ(PRMT_MSP_AddBlk_tpl_f64(blk.t, 4, 4, b, 2, 3, 0, 0), -1);
    EXPECT_EQ(blk.t->nCount, 3);
    EXPECT_EQ(PRMT_MSP_AddBlk_tpl_f64(blk.t, 4, 5, b, 2, 3, 0, 0), -1);
    // SetBlk: zeros remove entries.
    const double z[4] = {0.0, 7.0, 0.0, 0.0};
    ASSERT_EQ(PRMT_MSP_SetBlk_tpl_f64(blk.t, z, 2, 2, 1, 1), 0);
    // (1,1) removed (the last entry (2,2) moves in), (1,2) appended, then
    // (2,2) removed (the last entry (1,2) moves in).
    ASSERT_EQ(blk.t->nCount, 2);
    EXPECT_EQ(blk.t->pRow[0], 1);
    EXPECT_EQ(blk.t->pCol[0], 2);
    EXPECT_EQ(blk.t->pVal[0], 7.0);
    EXPECT_EQ(blk.t->pCol[1], 3);
    // SetDiag.
    ASSERT_EQ(PRMT_MSP_SetDiag_tpl_f64(blk.t, 3, 2.5), 0);
    EXPECT_EQ(blk.t->nRows, 3);
    EXPECT_EQ(entries(blk.t), (std::vector<std::tuple<int, int, double>>{{0, 0, 2.5}, {1, 1, 2.5}, {2, 2, 2.5}}));
    EXPECT_EQ(PRMT_MSP_SetDiag_tpl_f64(blk.t, 5, 2.5), -1);
}

TEST(MspTools, AlgebraAgainstEigen) {
    SpMat a = randomSparse(30, 20, 0.15, 1), b = randomSparse(20, 25, 0.15, 2), c = randomSparse(30, 20, 0.1, 3);
    SpMat prod = a * b;
    // Product into a record of capacity = its nonzeros, buffer as reported.
    {
        Rec ra = recOf(a), rb = recOf(b), rr(30, 25, static_cast<int>(prod.nonZeros()));
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_Mul_bufsize_f64(30, 20, 25, static_cast<int>(a.nonZeros()), static_cast<int>(b.nonZeros()),
                                           static_cast<int>(prod.nonZeros()), &sz),
                  0);
        Buf buf(sz);
        ASSERT_EQ(PRMT_MSP_Mul_f64(ra.t, rb.t, rr.t, buf.get()), 0);
        EXPECT_EQ(rr.t->nCount, -1);
        EXPECT_LE((toSparse(rr.t).toDense() - prod.toDense()).maxAbs(), 1e-12);
        // One nonzero short: refused before placing, with the buffer sized
        // for the record's capacity.
        Rec rs(30, 25, static_cast<int>(prod.nonZeros()) - 1);
        ASSERT_EQ(PRMT_MSP_Mul_bufsize_f64(30, 20, 25, static_cast<int>(a.nonZeros()), static_cast<int>(b.nonZeros()),
                                           rs.t->nCap, &sz),
                  0);
        Buf sbuf(sz);
        EXPECT_EQ(PRMT_MSP_Mul_f64(ra.t, rb.t, rs.t, sbuf.get()), -1);
        Rec wrong(5, 25, 1000);
        EXPECT_EQ(PRMT_MSP_Mul_f64(ra.t, rb.t, wrong.t, sbuf.get()), -1);
        EXPECT_EQ(PRMT_MSP_Mul_f64(ra.t, ra.t, wrong.t, sbuf.get()), -21);
    }
    // Weighted sum with duplicates, buffer as reported.
    {
        Rec ra = recOf(a, 1), rc = recOf(c);
        ASSERT_EQ(PRMT_MSP_AddEle_tpl_f64(ra.t, 0, 0, 1.25), 0);  // a duplicate position
        SpMat ea = toSparse(ra.t);
        SpMat sum = 2.0 * ea - 0.5 * c;
        Rec rr(30, 20, ra.t->nCount + rc.t->nCount);
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_Add_bufsize_f64(30, 20, ra.t->nCount, rc.t->nCount, &sz), 0);
        Buf buf(sz);
        ASSERT_EQ(PRMT_MSP_Add_f64(ra.t, rc.t, rr.t, buf.get(), 2.0, -0.5), 0);
        EXPECT_LE((toSparse(rr.t).toDense() - sum.toDense()).maxAbs(), 1e-12);
        Rec tiny(30, 20, 3);
        EXPECT_EQ(PRMT_MSP_Add_f64(ra.t, rc.t, tiny.t, buf.get(), 1.0, 1.0), -1);
        // Scalar and copy.
        Rec s2(30, 20, rr.t->nCap);
        ASSERT_EQ(PRMT_MSP_Scalar_f64(rr.t, s2.t, -2.0), 0);
        EXPECT_LE((toSparse(s2.t).toDense() + 2.0 * sum.toDense()).maxAbs(), 1e-12);
        Rec other(31, 20, 1000);
        EXPECT_EQ(PRMT_MSP_Copy_f64(other.t, rr.t), -1);
    }
}

TEST(MspTools, VectorProductsBothForms) {
    SpMat a = randomSparse(15, 9, 0.3, 4);
    const Dense x = linSpaced(9, -1.0, 2.0), u = linSpaced(15, 0.5, -0.5);
    for (int form = 0; form < 2; ++form) {
        Rec r = recOf(a);
        Buf buf(4096);
        if (form) {
            ASSERT_EQ(PRMT_MSP_Compress_f64(r.t, buf.get()), 0);
        }
        std::vector<double> y(15, 99.0), z(9, 99.0);
        ASSERT_EQ(PRMT_MSP_MulVec_f64(r.t, x.data(), y.data()), 0);
        ASSERT_EQ(PRMT_MSP_TransMulVec_f64(r.t, u.data(), z.data()), 0);
        const Dense ey = a * x, ez = a.transpose() * u;
        for (int i = 0; i < 15; ++i) EXPECT_NEAR(y[i], ey[i], 1e-12);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(z[i], ez[i], 1e-12);
        double q = 0.0;
        ASSERT_EQ(PRMT_MSP_MulVec_ctAb_f64(r.t, x.data(), u.data(), &q), 0);
        EXPECT_NEAR(q, dot(u, a * x), 1e-12);
    }
}

TEST(MspTools, ConjugateGradientsOnSpdSystems) {
    // The identity with b = (1, 2): one printed line, x = b.
    {
        const SpMat id = SpMat::fromDense(Dense::identity(2));
        Rec r = recOf(id);
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(2, &sz), 0);
        Buf buf(sz);
        double b[2] = {1.0, 2.0}, x[2] = {0.0, 0.0};
        testing::internal::CaptureStdout();
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Process_f64(r.t, b, x, buf.get()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "iter = 0\n");
        EXPECT_EQ(x[0], 1.0);
        EXPECT_EQ(x[1], 2.0);
    }
    // Random SPD systems against Eigen's dense solve.
    for (int n : {2, 10, 60}) {
        SpMat a = randomSpd(n, 3, 20 + n);
        Rec r = recOf(a);
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(n, &sz), 0);
        Buf buf(sz);
        Dense b = linSpaced(n, 1.0, -1.0);
        std::vector<double> ref(n);
        eigen::solveCholesky(a.toDense().data(), n, b.data(), ref.data());
        std::vector<double> x(n);
        testing::internal::CaptureStdout();
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Process_f64(r.t, b.data(), x.data(), buf.get()), 0);
        testing::internal::GetCapturedStdout();
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-9) << n;
    }
    // A well-conditioned system converges long before n iterations; its
    // residual then underflows and so does the curvature: still a success.
    {
        const int n = 400;
        SpMat a = randomSpd(n, 1, 5);
        Rec r = recOf(a);
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(n, &sz), 0);
        Buf buf(sz);
        std::vector<double> b(n, 1.0);
        std::vector<double> ref(n);
        eigen::solveCholesky(a.toDense().data(), n, b.data(), ref.data());
        std::vector<double> x(n);
        testing::internal::CaptureStdout();
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Process_f64(r.t, b.data(), x.data(), buf.get()), 0);
        testing::internal::GetCapturedStdout();
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-12);
    }
    // Zero curvature (a zero matrix) and an indefinite direction: -1, x kept.
    SpMat zero(2, 2);
    zero.coeffRef(0, 0) = 0.0;
    Rec rz = recOf(zero);
    Buf buf(128);
    double b[2] = {1.0, 2.0}, x[2] = {5.0, 5.0};
    EXPECT_EQ(PRMT_MSP_SolveLinCG_Process_f64(rz.t, b, x, buf.get()), -1);
    EXPECT_EQ(x[0], 5.0);
    SpMat ind(2, 2);
    ind.coeffRef(0, 0) = 1.0;
    ind.coeffRef(1, 1) = -1.0;
    Rec ri = recOf(ind);
    double b2[2] = {1.0, 1.0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(PRMT_MSP_SolveLinCG_Process_f64(ri.t, b2, x, buf.get()), -1);  // p^T A p = 0 at the start
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(x[0], 5.0);
    Rec rect(2, 3, 1);
    EXPECT_EQ(PRMT_MSP_SolveLinCG_Process_f64(rect.t, b, x, buf.get()), -26);
}

TEST(MspTools, DampedConjugateGradients) {
    // (J^T J + lambda I) x = -J^T r for m > n, m = n and m < n.
    struct Shape {
        int m, n;
        double lambda;
    };
    for (Shape s : {Shape{30, 8, 0.0}, Shape{30, 8, 0.5}, Shape{8, 8, 0.1}, Shape{5, 12, 0.3}}) {
        SCOPED_TRACE(testing::Message() << s.m << "x" << s.n << " lambda " << s.lambda);
        SpMat j = randomSparse(s.m, s.n, 0.4, 7 + s.m);
        for (int i = 0; i < std::min(s.m, s.n); ++i) j.coeffRef(i, i) += 2.0;  // full rank where it can be
        Rec r = recOf(j);
        Dense res = linSpaced(s.m, -1.0, 1.0);
        const Dense h = (j.transpose() * j).toDense() + s.lambda * Dense::identity(s.n);
        const Dense rhs = -(j.transpose() * res);
        std::vector<double> ref(s.n);
        eigen::solveCompleteOrthogonal(h.data(), s.n, s.n, rhs.data(), ref.data());
        uint64_t sz = 0;
        ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(s.n, s.m, &sz), 0);
        Buf buf(sz);
        std::vector<double> x(s.n);
        testing::internal::CaptureStdout();
        ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Process_f64(r.t, res.data(), x.data(), buf.get(), s.lambda), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("DEBUG INFO PRMT_MSP_SolveLinCG_LM_Process_f64: iter = 0\r", 0), 0u);
        // Away from a singular system CG reaches the solution; for m < n and
        // lambda > 0 the damped system is regular too.
        for (int i = 0; i < s.n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-8);
    }
}

// A right-hand side whose squared norm overflows (1e300): the first
// curvature is infinite, and the rounding-level test against an infinite
// first residual must not pass x = 0 off as the solution. Either the true
// solution or -1 with x untouched.
TEST(MspTools, ConjugateGradientsWithOverflowingResidual) {
    SpMat a(2, 2);
    a.coeffRef(0, 0) = 1.0;
    a.coeffRef(1, 1) = 2.0;
    Rec ra = recOf(a);
    uint64_t sz = 0;
    ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(2, &sz), 0);
    Buf buf(sz);
    const double b[2] = {1e300, 1e300};
    double x[2] = {5.0, 5.0};
    testing::internal::CaptureStdout();
    PR_STATUS st = PRMT_MSP_SolveLinCG_Process_f64(ra.t, b, x, buf.get());
    testing::internal::GetCapturedStdout();
    if (st == 0) {
        EXPECT_DOUBLE_EQ(x[0], 1e300);
        EXPECT_DOUBLE_EQ(x[1], 5e299);
    } else {
        EXPECT_EQ(st, -1);
        EXPECT_EQ(x[0], 5.0);
        EXPECT_EQ(x[1], 5.0);
    }
    // The damped form: J = I, r = 1e300, lambda 0, so x = -r.
    SpMat j(2, 2);
    j.coeffRef(0, 0) = 1.0;
    j.coeffRef(1, 1) = 1.0;
    Rec rj = recOf(j);
    ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(2, 2, &sz), 0);
    Buf lmBuf(sz);
    const double r[2] = {1e300, -1e300};
    double y[2] = {5.0, 5.0};
    testing::internal::CaptureStdout();
    st = PRMT_MSP_SolveLinCG_LM_Process_f64(rj.t, r, y, lmBuf.get(), 0.0);
    testing::internal::GetCapturedStdout();
    if (st == 0) {
        EXPECT_DOUBLE_EQ(y[0], -1e300);
        EXPECT_DOUBLE_EQ(y[1], 1e300);
    } else {
        EXPECT_EQ(st, -1);
        EXPECT_EQ(y[0], 5.0);
        EXPECT_EQ(y[1], 5.0);
    }
}

}  // namespace
