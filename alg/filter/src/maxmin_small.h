// Private part of the max/min filters for small masks on integer images: the
// row steps of one form as function pointers (the driver in maxmin.cpp picks
// a form once and runs it), the SIMD level through which tests run each
// form, and the generic bodies of the steps over a vector type V, shared by
// the baseline SSE2 form (maxmin.cpp) and the AVX2 and AVX-512 forms
// (maxmin_avx2.cpp, maxmin_avx512.cpp). Every step is an element-wise
// extremum, exact on integers in any order and any lane width, so every form
// gives the same elements. Definitions have internal linkage, so that a copy
// compiled for a wider level never replaces the baseline one.
#ifndef QX_MAXMIN_SMALL_H_
#define QX_MAXMIN_SMALL_H_

#include <cstdint>
#include <type_traits>

#include "qx_simd.h"
#include "qxb_base.h"

namespace qx::filter {

// Mask sides up to this take the small-mask path.
constexpr int32_t kSmallMaskMax = 5;

// The maximum (isMax) or minimum filter of _QXBI_FilterMax/Min_<t>_C1R with
// src != dst and both mask sides in 1..kSmallMaskMax, in the form of a SIMD
// level (the exported kernels pass the usable level; below kAvx2 the SSE2
// form). A level only where the CPU has it. buffer: the companion's size.
void filterSmallMask(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                     void* buffer, bool isMax, qx::common::SimdLevel level);
void filterSmallMask(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                     QXBI_SIZE mask, void* buffer, bool isMax, qx::common::SimdLevel level);
void filterSmallMask(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                     void* buffer, bool isMax, qx::common::SimdLevel level);

// The same in place on img (the C1IR kernels and C1R with dst == src), for
// mask heights up to 4 (a window reaches at most one row up).
void filterSmallMaskInPlace(uint8_t* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, bool isMax,
                            qx::common::SimdLevel level);
void filterSmallMaskInPlace(uint16_t* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, bool isMax,
                            qx::common::SimdLevel level);
void filterSmallMaskInPlace(int16_t* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, bool isMax,
                            qx::common::SimdLevel level);

// The row steps of one form for one element type and extremum.
template <typename T>
struct SmallSteps {
    // out[x] = extremum of rows[i][x], i in [0, n), x in [0, w); n in 1..kSmallMaskMax.
    void (*vert)(const T* const* rows, int32_t n, T* out, int32_t w);
    // Two output rows from the n + 1 rows rows[0..n] (n in 2..kSmallMaskMax):
    // with e the extremum of rows 1 .. n - 1, g1 = extremum(rows[0], e) and
    // g2 = extremum(e, rows[n]).
    void (*pair)(const T* const* rows, int32_t n, T* g1, T* g2, int32_t w);
    // out[x] = extremum of g[x .. x + m), x in [0, w); m in 1..kSmallMaskMax.
    void (*horz)(const T* g, int32_t m, T* out, int32_t w);
};

// The steps of the wider forms (defined in maxmin_avx2.cpp and
// maxmin_avx512.cpp for uint8_t, uint16_t and int16_t); only on a CPU that
// runs the form.
template <typename T, bool IsMax>
SmallSteps<T> smallStepsAvx2();
template <typename T, bool IsMax>
SmallSteps<T> smallStepsAvx512();

namespace {

// Calls f with the count n as a compile-time constant: Lo..4 as given, any
// other count as 5 (the largest mask side of these steps).
template <int Lo, typename F>
void byCount(int32_t n, F&& f) {
    if constexpr (Lo == 5) {
        f(std::integral_constant<int, 5>{});
    } else if (n == Lo) {
        f(std::integral_constant<int, Lo>{});
    } else {
        byCount<Lo + 1>(n, f);
    }
}

// The steps over a vector type V: V::T the element, V::kLanes elements per
// register, V::load / V::store / V::pick (the extremum of two registers),
// V::pickScalar for single elements; with V::kMasked the last partial block
// runs through V::loadPart / V::storePart (masked, touching nothing outside
// the block's first n elements), else with V::kOverlap as the last full block
// again (outputs never alias inputs, so overlapping outputs get the same
// values twice) where the row has one, else element by element.
template <class V>
struct SmallBody {
    using T = typename V::T;
    static constexpr int32_t kLanes = V::kLanes;

    template <int N>
    static void vertN(const T* const* rows, T* out, int32_t w) {
        const T* r[N];
        for (int i = 0; i < N; ++i) r[i] = rows[i];
        auto block = [&](int32_t i0) {
            auto a = V::load(r[0] + i0);
            for (int i = 1; i < N; ++i) a = V::pick(a, V::load(r[i] + i0));
            V::store(out + i0, a);
        };
        int32_t x = 0;
        for (; x + kLanes <= w; x += kLanes) block(x);
        if (x == w) return;
        if constexpr (V::kOverlap) {
            if (w >= kLanes) {
                block(w - kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            const int32_t n = w - x;
            auto a = V::loadPart(r[0] + x, n);
            for (int i = 1; i < N; ++i) a = V::pick(a, V::loadPart(r[i] + x, n));
            V::storePart(out + x, a, n);
        } else {
            for (; x < w; ++x) {
                T a = r[0][x];
                for (int i = 1; i < N; ++i) a = V::pickScalar(a, r[i][x]);
                out[x] = a;
            }
        }
    }

    template <int N>
    static void pairN(const T* const* rows, T* g1, T* g2, int32_t w) {
        const T* r[N + 1];
        for (int i = 0; i <= N; ++i) r[i] = rows[i];
        auto block = [&](int32_t i0) {
            auto e = V::load(r[1] + i0);
            for (int i = 2; i < N; ++i) e = V::pick(e, V::load(r[i] + i0));
            V::store(g1 + i0, V::pick(V::load(r[0] + i0), e));
            V::store(g2 + i0, V::pick(e, V::load(r[N] + i0)));
        };
        int32_t x = 0;
        for (; x + kLanes <= w; x += kLanes) block(x);
        if (x == w) return;
        if constexpr (V::kOverlap) {
            if (w >= kLanes) {
                block(w - kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            const int32_t n = w - x;
            auto e = V::loadPart(r[1] + x, n);
            for (int i = 2; i < N; ++i) e = V::pick(e, V::loadPart(r[i] + x, n));
            V::storePart(g1 + x, V::pick(V::loadPart(r[0] + x, n), e), n);
            V::storePart(g2 + x, V::pick(e, V::loadPart(r[N] + x, n)), n);
        } else {
            for (; x < w; ++x) {
                T e = r[1][x];
                for (int i = 2; i < N; ++i) e = V::pickScalar(e, r[i][x]);
                g1[x] = V::pickScalar(r[0][x], e);
                g2[x] = V::pickScalar(e, r[N][x]);
            }
        }
    }

    template <int M>
    static void horzM(const T* g, T* out, int32_t w) {
        auto block = [&](int32_t i0) {
            auto a = V::load(g + i0);
            for (int j = 1; j < M; ++j) a = V::pick(a, V::load(g + i0 + j));
            V::store(out + i0, a);
        };
        int32_t x = 0;
        for (; x + kLanes <= w; x += kLanes) block(x);
        if (x == w) return;
        if constexpr (V::kOverlap) {
            if (w >= kLanes) {
                block(w - kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            const int32_t n = w - x;
            auto a = V::loadPart(g + x, n);
            for (int j = 1; j < M; ++j) a = V::pick(a, V::loadPart(g + x + j, n));
            V::storePart(out + x, a, n);
        } else {
            for (; x < w; ++x) {
                T a = g[x];
                for (int j = 1; j < M; ++j) a = V::pickScalar(a, g[x + j]);
                out[x] = a;
            }
        }
    }

    static void vert(const T* const* rows, int32_t n, T* out, int32_t w) {
        byCount<1>(n, [&](auto c) { vertN<decltype(c)::value>(rows, out, w); });
    }

    static void pair(const T* const* rows, int32_t n, T* g1, T* g2, int32_t w) {
        byCount<2>(n, [&](auto c) { pairN<decltype(c)::value>(rows, g1, g2, w); });
    }

    static void horz(const T* g, int32_t m, T* out, int32_t w) {
        byCount<1>(m, [&](auto c) { horzM<decltype(c)::value>(g, out, w); });
    }

    static SmallSteps<T> steps() { return SmallSteps<T>{&vert, &pair, &horz}; }
};

// The extremum of two elements, the rule of the line filters: max keeps a
// unless a < b, min keeps a unless b < a.
template <typename T, bool IsMax>
inline T pickElement(T a, T b) {
    if constexpr (IsMax)
        return a < b ? b : a;
    else
        return b < a ? b : a;
}

}  // namespace
}  // namespace qx::filter

#endif  // QX_MAXMIN_SMALL_H_
