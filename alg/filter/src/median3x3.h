// The scalar body of the 3x3 median with replicated edges, shared by the
// plain filters of every element type (median.cpp) and the edge columns of
// the SSE network form (median_net_sse.cpp). Each column's three values (row
// above, own row, row below) are sorted once and carried along the row; the
// median of nine is med3(max of the mins, med of the meds, min of the maxes).
// Internal linkage, so that the copy compiled with SSE flags never replaces
// the plain one.
#ifndef QX_MEDIAN3X3_H_
#define QX_MEDIAN3X3_H_

#include <cstdint>

namespace qx::filter {
namespace {

template <typename T>
struct Col3 {
    T lo, mid, hi;
};

// Only a strictly smaller (greater) value replaces the first argument.
template <typename T>
inline T min2(T a, T b) {
    return b < a ? b : a;
}
template <typename T>
inline T max2(T a, T b) {
    return a < b ? b : a;
}
template <typename T>
inline T med3(T a, T b, T c) {
    return max2(min2(a, b), min2(max2(a, b), c));
}

template <typename T>
inline Col3<T> sortCol(T a, T b, T c) {
    T lo = min2(a, b), hi = max2(a, b);
    T mid = min2(hi, c);
    hi = max2(hi, c);
    T lo2 = min2(lo, mid);
    mid = max2(lo, mid);
    return {lo2, mid, hi};
}

template <typename T>
inline T median9(const Col3<T>& a, const Col3<T>& b, const Col3<T>& c) {
    const T lo = max2(max2(a.lo, b.lo), c.lo);
    const T mid = med3(a.mid, b.mid, c.mid);
    const T hi = min2(min2(a.hi, b.hi), c.hi);
    return med3(lo, mid, hi);
}

// Outputs [x0, x1) of one row of width w (0 <= x0 < x1 <= w) from the rows
// r0, r1, r2 above, at and below it; columns beyond the row replicate its
// first and last column.
template <typename T>
inline void median3x3Span(const T* r0, const T* r1, const T* r2, T* out, int32_t x0, int32_t x1, int32_t w) {
    const int32_t xp = x0 > 0 ? x0 - 1 : 0;
    Col3<T> prev = sortCol(r0[xp], r1[xp], r2[xp]);
    Col3<T> cur = sortCol(r0[x0], r1[x0], r2[x0]);
    // Outputs whose right neighbour column lies inside the row.
    const int32_t xe = x1 < w - 1 ? x1 : w - 1;
    int32_t x = x0;
    for (; x < xe; ++x) {
        const Col3<T> next = sortCol(r0[x + 1], r1[x + 1], r2[x + 1]);
        out[x] = median9(prev, cur, next);
        prev = cur;
        cur = next;
    }
    // The last column: its right neighbour replicates it.
    if (x < x1) out[x] = median9(prev, cur, cur);
}

}  // namespace
}  // namespace qx::filter

#endif  // QX_MEDIAN3X3_H_
