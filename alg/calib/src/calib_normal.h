// The refinement's normal matrix A = J^T J and gradient g = J^T r, taken
// view by view. The Jacobian (_QXBI_CameraParaEstimate_Jacobian) has a
// fixed shape: the six pose columns of view v are non-zero at the view's
// rows alone (2 counts[v] consecutive rows, the views one after the
// other), the seven camera columns at every row. So A is block-arrow: the
// pose columns of two views share no row and their sum is +0. Every other
// sum is the one of the general J^T J and J^T r: the products of the two
// columns (or of the column and r) at their common rows, summed from +0 in
// increasing row order. Here the view's rows come in a row-major tile
// (kTileRows rows of the 13 columns and r); the sums of the view's pose
// columns start from +0 at the view, those of two camera columns (and a
// camera column's gradient) run on across the views in view order, which is
// row order. The vector forms hold the sums of one column with its
// neighbours in the lanes of vectors, each lane one sum with the operations
// of the plain form in the same order (a product, then a sum; no FMA), so
// every form gives the same bits. Not installed.
#ifndef QX_CALIB_NORMAL_H_
#define QX_CALIB_NORMAL_H_

#include <stdint.h>

#include "qx_simd.h"

namespace qx::calib {

// The tile: kTileRows rows (2 kTilePoints points) of the 13 columns and r
// (tile columns 0..5 the view's pose columns, 6..12 the camera columns
// k1, k2, fx, s, cx, fy, cy, 13 r), zero past column 13 up to kTileStep,
// where the vector forms' last lanes read.
constexpr int32_t kTileCols = 14;
constexpr int32_t kTileStep = 24;
constexpr int32_t kTilePoints = 32;
constexpr int32_t kTileRows = 2 * kTilePoints;

// The running sums: acc[i][j] the sum of tile columns i and j (j >= i).
struct ArrowSums {
    double acc[13][kTileStep];
};

// Adds the products of tile columns i and j >= i over tile rows [0, len),
// one row after the other, to s. The forms (calib_normal.cpp,
// calib_normal_avx2.cpp, calib_normal_avx512.cpp) and the one of a SIMD
// level: AVX-512 at kAvx512, AVX2 at kAvx2, plain below, a level only where
// the CPU has it.
void accumulateTilePlain(const double* tile, int32_t len, ArrowSums* s);
void accumulateTileAvx2(const double* tile, int32_t len, ArrowSums* s);
void accumulateTileAvx512(const double* tile, int32_t len, ArrowSums* s);
using AccumulateTile = void (*)(const double* tile, int32_t len, ArrowSums* s);
AccumulateTile accumulateTileOf(qx::common::SimdLevel level);

namespace {

// The view's pose sums into A and g (A: m x m, m = 6 views + 7), then
// their accumulators back to +0.
inline void writePose(ArrowSums* s, int32_t views, int32_t v, double* A, double* g) {
    const int64_t m = 6 * static_cast<int64_t>(views) + 7;
    for (int32_t a = 0; a < 6; ++a) {
        const int64_t i = 6 * static_cast<int64_t>(v) + a;
        for (int32_t b = a; b < 13; ++b) {
            const int64_t j = b < 6 ? 6 * static_cast<int64_t>(v) + b : 6 * static_cast<int64_t>(views) + (b - 6);
            A[i * m + j] = s->acc[a][b];
            A[j * m + i] = s->acc[a][b];
        }
        g[i] = s->acc[a][13];
        for (int32_t b = 0; b < kTileStep; ++b) s->acc[a][b] = 0.0;
    }
}

// The camera sums into A and g after the last view.
inline void writeCamera(const ArrowSums& s, int32_t views, double* A, double* g) {
    const int64_t m = 6 * static_cast<int64_t>(views) + 7;
    const int64_t c0 = 6 * static_cast<int64_t>(views);
    for (int32_t c = 6; c < 13; ++c) {
        const int64_t i = c0 + (c - 6);
        for (int32_t d = c; d < 13; ++d) {
            const int64_t j = c0 + (d - 6);
            A[i * m + j] = s.acc[c][d];
            A[j * m + i] = s.acc[c][d];
        }
        g[i] = s.acc[c][13];
    }
}

// A and g of views with counts[v] points each (a count below 1: none), the
// points of the views one after the other: fill(v, first, n, tile) writes
// the tile rows of points [first, first + n) of view v, two rows a point
// (columns 0..13 of each); accumulate adds them up. Every entry of A that
// no sum writes is +0.
template <class Fill>
void arrowNormal(const int32_t* counts, int32_t views, Fill fill, AccumulateTile accumulate, double* A, double* g) {
    const int64_t m = 6 * static_cast<int64_t>(views) + 7;
    for (int64_t k = 0; k < m * m; ++k) A[k] = 0.0;
    alignas(64) double tile[kTileRows * kTileStep];
    for (double& t : tile) t = 0.0;
    ArrowSums s;
    for (auto& row : s.acc)
        for (double& v : row) v = 0.0;
    int64_t at = 0;
    for (int32_t v = 0; v < views; ++v) {
        for (int32_t from = 0; from < counts[v]; from += kTilePoints) {
            const int32_t n = counts[v] - from < kTilePoints ? counts[v] - from : kTilePoints;
            fill(v, at + from, n, tile);
            accumulate(tile, 2 * n, &s);
        }
        writePose(&s, views, v, A, g);
        if (counts[v] > 0) at += counts[v];
    }
    writeCamera(s, views, A, g);
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_NORMAL_H_
