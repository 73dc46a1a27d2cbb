// Test helpers for sparse records: owning wrappers that build a PRMT_MSP_F64
// from sparse matrices (qx_test_sparse.h) or triplet lists, conversions back,
// exact-size buffers, and generators of the test matrices.
#ifndef QX_SPARSE_TEST_UTIL_H_
#define QX_SPARSE_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "prm_sparse.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"
#include "qx_test_sparse.h"

namespace qxtest {

// A record with arrays of its own.
struct Msp {
    PRMT_MSP_F64 rec{};
    std::vector<int32_t> col, row;
    std::vector<double> val;
    PRMT_MSP_F64* get() { return &rec; }
};

inline Msp compressedOf(const SpMat& a, bool values = true) {
    Msp r;
    r.col.assign(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1);
    r.row.assign(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros());
    r.val.assign(a.valuePtr(), a.valuePtr() + a.nonZeros());
    if (r.row.empty()) {
        r.row.resize(1);
        r.val.resize(1);
    }
    r.rec.nCap = static_cast<int32_t>(a.nonZeros());
    r.rec.nRows = static_cast<int32_t>(a.rows());
    r.rec.nCols = static_cast<int32_t>(a.cols());
    r.rec.pCol = r.col.data();
    r.rec.pRow = r.row.data();
    r.rec.nCount = -1;
    r.rec.pVal = values ? r.val.data() : nullptr;
    return r;
}

inline Msp tripletOf(int m, int n, const std::vector<Trip>& t) {
    Msp r;
    for (const Trip& e : t) {
        r.row.push_back(e.row());
        r.col.push_back(e.col());
        r.val.push_back(e.value());
    }
    r.rec.nCap = static_cast<int32_t>(t.size());
    r.rec.nCount = static_cast<int32_t>(t.size());
    if (t.empty()) {
        r.row.resize(1);
        r.col.resize(1);
        r.val.resize(1);
    }
    r.rec.nRows = m;
    r.rec.nCols = n;
    r.rec.pCol = r.col.data();
    r.rec.pRow = r.row.data();
    r.rec.pVal = r.val.data();
    return r;
}

// Reads a record of either form (arrays possibly unaligned) into a sparse
// matrix, duplicates summed.
inline SpMat toSparse(const PRMT_MSP_F64* a) {
    std::vector<Trip> t;
    auto rd32 = [](const int32_t* p, int64_t k) {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(p) + 4 * k, 4);
        return v;
    };
    auto rd64 = [](const double* p, int64_t k) {
        double v = 1.0;
        if (p) std::memcpy(&v, reinterpret_cast<const uint8_t*>(p) + 8 * k, 8);
        return v;
    };
    if (a->nCount == -1) {
        for (int j = 0; j < a->nCols; ++j)
            for (int p = rd32(a->pCol, j); p < rd32(a->pCol, j + 1); ++p)
                t.emplace_back(rd32(a->pRow, p), j, rd64(a->pVal, p));
    } else {
        for (int k = 0; k < a->nCount; ++k) t.emplace_back(rd32(a->pRow, k), rd32(a->pCol, k), rd64(a->pVal, k));
    }
    SpMat r(a->nRows, a->nCols);
    r.setFromTriplets(t.begin(), t.end());
    return r;
}

// Exactly `size` bytes on the heap (16-byte aligned), so that a write past the
// end reaches the sanitizer's red zone.
struct Buf {
    std::unique_ptr<uint8_t[]> mem;
    explicit Buf(uint64_t size) : mem(new uint8_t[size]) { std::memset(mem.get(), 0xCD, size); }
    uint8_t* get() { return mem.get(); }
};

// 2-D grid Laplacian (k x k nodes, 5-point) plus shift on the diagonal.
inline SpMat gridLaplacian(int k, double shift) {
    std::vector<Trip> t;
    auto id = [k](int x, int y) { return y * k + x; };
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            int i = id(x, y);
            double d = shift;
            if (x > 0) t.emplace_back(i, id(x - 1, y), -1.0), d += 1;
            if (x + 1 < k) t.emplace_back(i, id(x + 1, y), -1.0), d += 1;
            if (y > 0) t.emplace_back(i, id(x, y - 1), -1.0), d += 1;
            if (y + 1 < k) t.emplace_back(i, id(x, y + 1), -1.0), d += 1;
            t.emplace_back(i, i, d);
        }
    SpMat a(k * k, k * k);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

// Random symmetric pattern with about `perCol` off-diagonal entries per
// column and n on the diagonal (strictly diagonally dominant).
inline SpMat randomSpd(int n, int perCol, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<Trip> t;
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < perCol; ++k) {
            int i = pick(rng);
            if (i == j) continue;
            double v = val(rng);
            t.emplace_back(i, j, v);
            t.emplace_back(j, i, v);
        }
    for (int j = 0; j < n; ++j) t.emplace_back(j, j, static_cast<double>(n));
    SpMat a(n, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

// Hessian pattern of a pose graph: `poses` blocks of size `dim`, odometry
// between neighbours and `loops` random loop closures, each edge adding
// B^T B for a random dim x 2 dim Jacobian B; a prior on pose 0.
inline SpMat poseGraphHessian(int poses, int dim, int loops, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, poses - 1);
    const int n = poses * dim;
    std::vector<double> blk(4 * dim * dim);
    std::vector<Trip> t;
    auto addEdge = [&](int a, int b) {
        std::vector<double> B(2 * dim * dim);  // dim x 2 dim
        for (double& v : B) v = val(rng);
        eigen::matMul(B.data(), true, B.data(), false, 2 * dim, dim, 2 * dim, blk.data());
        int off[2] = {a * dim, b * dim};
        for (int r = 0; r < 2 * dim; ++r)
            for (int c = 0; c < 2 * dim; ++c)
                t.emplace_back(off[r / dim] + r % dim, off[c / dim] + c % dim, blk[r * 2 * dim + c]);
    };
    for (int p = 0; p + 1 < poses; ++p) addEdge(p, p + 1);
    for (int l = 0; l < loops; ++l) {
        int a = pick(rng), b = pick(rng);
        if (a != b) addEdge(a, b);
    }
    for (int i = 0; i < n; ++i) t.emplace_back(i, i, 1.0);
    SpMat a(n, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

// Arrow: a diagonal with the first row and column full.
inline SpMat arrow(int n) {
    std::vector<Trip> t;
    for (int i = 0; i < n; ++i) t.emplace_back(i, i, 4.0 + i);
    for (int i = 1; i < n; ++i) {
        t.emplace_back(0, i, 1.0);
        t.emplace_back(i, 0, 1.0);
    }
    t.emplace_back(0, 0, static_cast<double>(n));
    SpMat a(n, n);
    a.setFromTriplets(t.begin(), t.end());
    return a;
}

}  // namespace qxtest

#endif  // QX_SPARSE_TEST_UTIL_H_
