// The driver of the vector forms of the refinement's normal matrix and
// gradient (calib_normal.h), shared by the AVX2 and AVX-512 files. V
// supplies one instruction set's vector of kLanes doubles as static
// members: zero(), load(p), store(p, x), broadcast(x), mul(a, b), add(a, b).
// Row i of the sums (tile columns j = i..13) is held in vectors of
// consecutive lanes from lane i on; the rows of a group stay in registers
// over the tile. Each file instantiates the driver in its own translation
// unit (internal linkage). Not installed.
#ifndef QX_CALIB_NORMAL_WIDE_H_
#define QX_CALIB_NORMAL_WIDE_H_

#include <stdint.h>

#include "calib_normal.h"

namespace qx::calib {
namespace {

// Vectors of kLanes lanes that hold row i's sums (columns i..13).
template <int32_t kLanes>
constexpr int32_t vectorsOfRow(int32_t i) {
    return (kTileCols - i + kLanes - 1) / kLanes;
}

template <int32_t kLanes>
constexpr int32_t vectorsOfRows(int32_t i0, int32_t i1) {
    int32_t n = 0;
    for (int32_t i = i0; i < i1; ++i) n += vectorsOfRow<kLanes>(i);
    return n;
}

// The vectors of rows [i0, i1): vector k holds row rowOf[k]'s sums of
// columns colOf[k] .. colOf[k] + kLanes - 1.
template <int32_t kCount>
struct VectorPlaces {
    int32_t rowOf[kCount];
    int32_t colOf[kCount];
};

template <int32_t kLanes, int32_t kCount>
constexpr VectorPlaces<kCount> placesOf(int32_t i0, int32_t i1) {
    VectorPlaces<kCount> p{};
    int32_t k = 0;
    for (int32_t i = i0; i < i1; ++i)
        for (int32_t q = 0; q < vectorsOfRow<kLanes>(i); ++q) {
            p.rowOf[k] = i;
            p.colOf[k] = i + q * kLanes;
            ++k;
        }
    return p;
}

// Rows [I0, I1) of the sums over tile rows [0, len): acc += x_i * row[j],
// the product, then the sum, each lane in tile row order.
template <class V, int32_t I0, int32_t I1>
inline void accumulateRows(const double* tile, int32_t len, ArrowSums* s) {
    constexpr int32_t kLanes = V::kLanes;
    constexpr int32_t kCount = vectorsOfRows<kLanes>(I0, I1);
    constexpr VectorPlaces<kCount> kAt = placesOf<kLanes, kCount>(I0, I1);
    typename V::Vec acc[kCount];
#pragma GCC unroll 32
    for (int32_t k = 0; k < kCount; ++k) acc[k] = V::load(&s->acc[kAt.rowOf[k]][kAt.colOf[k]]);
    for (int32_t t = 0; t < len; ++t) {
        const double* row = tile + static_cast<int64_t>(t) * kTileStep;
#pragma GCC unroll 32
        for (int32_t k = 0; k < kCount; ++k)
            acc[k] = V::add(acc[k], V::mul(V::broadcast(row[kAt.rowOf[k]]), V::load(row + kAt.colOf[k])));
    }
#pragma GCC unroll 32
    for (int32_t k = 0; k < kCount; ++k) V::store(&s->acc[kAt.rowOf[k]][kAt.colOf[k]], acc[k]);
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_NORMAL_WIDE_H_
