// Private part of the max/min filters for masks with a side above
// kSmallMaskMax on integer images (separate source and destination): the
// steps of one form as function pointers (the driver in maxmin.cpp picks a
// form once and runs it), the SIMD level through which tests run each form,
// and the generic bodies of the steps over a vector type V (the one of
// maxmin_small.h), shared by the baseline SSE2 form (maxmin.cpp) and the AVX2
// and AVX-512 forms (maxmin_avx2.cpp, maxmin_avx512.cpp).
//
// The column pass is van Herk's, on blocks of k = mask height source rows:
// the output row whose window starts at row q0 of block c takes the extremum
// of the suffix of block c from q0 and the prefix of block c + 1 up to
// q0 + k - 1. A block runs strip by strip of one register of columns, both
// running extrema kept in the register: backwards over the block's rows,
// storing every suffix into its output row, then forwards over the next
// block's rows, combining every prefix into its output row (about three
// loads, three extrema and two stores per row and register whatever k). The
// rows a block finishes then take the row pass while they are in the cache:
// the row, padded with the border value, is halved into spans of 2, 4, ...
// elements (the extremum of two shifted copies per step, between the two
// scratch rows) until at most four spans cover the mask width, which the last
// step combines into the output row. Every step is an element-wise extremum,
// exact on integers in any order and any lane width, so every form gives the
// elements of the van Herk passes on floating-point images, and of the
// clipped window. The in-place filters take the row pass and the
// element-wise step (pickInto) of these steps for their own passes.
// Definitions have internal linkage, so that a copy compiled for a wider
// level never replaces the baseline one.
#ifndef QX_MAXMIN_MID_H_
#define QX_MAXMIN_MID_H_

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "qx_simd.h"
#include "qxb_base.h"

namespace qx::filter {

// The maximum (isMax) or minimum filter of _QXBI_FilterMax/Min_<t>_C1R with
// src != dst (not overlapping) and a mask side above kSmallMaskMax, in the
// form of a SIMD level (the exported kernels pass the usable level; below
// kAvx2 the SSE2 form). A level only where the CPU has it. rowA and rowB:
// two scratch rows of roi.width + mask.width - 1 elements each (the halves of
// the companion's block in the exported kernels); neither is read before it
// is written.
void filterMidMask(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                   uint8_t* rowA, uint8_t* rowB, bool isMax, qx::common::SimdLevel level);
void filterMidMask(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                   uint16_t* rowA, uint16_t* rowB, bool isMax, qx::common::SimdLevel level);
void filterMidMask(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                   int16_t* rowA, int16_t* rowB, bool isMax, qx::common::SimdLevel level);

// The steps of one form for one element type and extremum.
template <typename T>
struct MidSteps {
    // The van Herk column pass of block b0 .. b0 + k - 1 (k >= 2) over the
    // columns [0, w): for j in [0, k) with output row i = b0 + j + a in
    // [0, h), dst row i = extremum of the source rows b0 + j .. b0 + j + k - 1
    // that lie in [0, h). Rows are srcStep / dstStep elements apart.
    void (*block)(const T* src, int64_t srcStep, T* dst, int64_t dstStep, int32_t h, int32_t k, int32_t a, int64_t b0,
                  int32_t w);
    // out[x] = extremum of g[x .. x + m), x in [0, w), m >= 1: g holds
    // w + m - 1 elements, t is a second row as long; both are overwritten.
    void (*horz)(T* g, T* t, int32_t m, T* out, int32_t w);
    // d[x] = extremum of d[x] and s[x], x in [0, n) (the element-wise step of
    // the in-place column pass; d and s do not overlap).
    void (*pickInto)(T* d, const T* s, int32_t n);
};

// The steps of the wider forms (defined in maxmin_avx2.cpp and
// maxmin_avx512.cpp for uint8_t, uint16_t and int16_t); only on a CPU that
// runs the form.
template <typename T, bool IsMax>
MidSteps<T> midStepsAvx2();
template <typename T, bool IsMax>
MidSteps<T> midStepsAvx512();

namespace {

// The steps over a vector type V: V::T the element, V::kLanes elements per
// register, V::load / V::store / V::pick (the extremum of two registers),
// V::splat (every lane one value), V::pickScalar for single elements,
// V::kIsMax the extremum; with V::kMasked the last partial strip runs through
// V::loadPart / V::storePart (masked, touching nothing outside the strip's
// first n elements), else with V::kOverlap as the last full strip again
// where the row has one (a block's strip rewrites every output it touches
// from the source rows, and the other steps write outside their inputs, so
// overlapping outputs get the same values twice), else element by element.
template <class V>
struct MidBody {
    using T = typename V::T;
    using Vec = decltype(V::load(static_cast<const T*>(nullptr)));
    static constexpr int32_t kLanes = V::kLanes;

    static T border() { return V::kIsMax ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max(); }

    template <bool Part>
    static Vec ld(const T* p, int32_t n) {
        if constexpr (Part)
            return V::loadPart(p, n);
        else
            return V::load(p);
    }
    template <bool Part>
    static void st(T* p, Vec v, int32_t n) {
        if constexpr (Part)
            V::storePart(p, v, n);
        else
            V::store(p, v);
    }

    // The rows of a block: source row b0 + j (j in [0, k)), next block's row
    // b0 + k + j (j in [0, k - 1)) and output row b0 + j + a, null outside
    // [0, h).
    struct BlockRows {
        const T* src;
        int64_t srcStep;
        T* dst;
        int64_t dstStep;
        int64_t h, b0;
        int32_t k, a;
        const T* in(int64_t j) const {
            const int64_t q = b0 + j;
            return q >= 0 && q < h ? src + q * srcStep : nullptr;
        }
        T* out(int64_t j) const {
            const int64_t i = b0 + j + a;
            return i >= 0 && i < h ? dst + i * dstStep : nullptr;
        }
    };

    // One strip of columns [c, c + kLanes) (Part: [c, c + n)) of a block.
    template <bool Part>
    static void blockStrip(const BlockRows& r, int64_t c, int32_t n) {
        const int32_t k = r.k;
        Vec s = V::splat(border());
        for (int32_t j = k - 1; j >= 0; --j) {
            if (const T* x = r.in(j)) s = V::pick(s, ld<Part>(x + c, n));
            if (T* o = r.out(j)) st<Part>(o + c, s, n);
        }
        Vec p = V::splat(border());
        for (int32_t j = 1; j < k; ++j) {
            if (const T* x = r.in(k + j - 1)) p = V::pick(p, ld<Part>(x + c, n));
            if (T* o = r.out(j)) st<Part>(o + c, V::pick(ld<Part>(o + c, n), p), n);
        }
    }

    static void blockColumn(const BlockRows& r, int64_t c) {
        const int32_t k = r.k;
        T s = border();
        for (int32_t j = k - 1; j >= 0; --j) {
            if (const T* x = r.in(j)) s = V::pickScalar(s, x[c]);
            if (T* o = r.out(j)) o[c] = s;
        }
        T p = border();
        for (int32_t j = 1; j < k; ++j) {
            if (const T* x = r.in(k + j - 1)) p = V::pickScalar(p, x[c]);
            if (T* o = r.out(j)) o[c] = V::pickScalar(o[c], p);
        }
    }

    // blockStrip for a block whose rows all lie in the region (every source
    // row of it and of the next block's first k - 1, every output row): the
    // rows by pointer steps, no tests.
    template <bool Part>
    static void innerStrip(const BlockRows& r, int64_t c, int32_t n) {
        const int32_t k = r.k;
        const T* x = r.src + (r.b0 + k - 1) * r.srcStep + c;
        T* o = r.dst + (r.b0 + k - 1 + r.a) * r.dstStep + c;
        Vec s = ld<Part>(x, n);
        st<Part>(o, s, n);
        for (int32_t j = k - 2; j >= 0; --j) {
            x -= r.srcStep;
            o -= r.dstStep;
            s = V::pick(s, ld<Part>(x, n));
            st<Part>(o, s, n);
        }
        x = r.src + (r.b0 + k) * r.srcStep + c;
        o = r.dst + (r.b0 + 1 + r.a) * r.dstStep + c;
        Vec p = ld<Part>(x, n);
        st<Part>(o, V::pick(ld<Part>(o, n), p), n);
        for (int32_t j = 2; j < k; ++j) {
            x += r.srcStep;
            o += r.dstStep;
            p = V::pick(p, ld<Part>(x, n));
            st<Part>(o, V::pick(ld<Part>(o, n), p), n);
        }
    }

    template <bool Inner, bool Part>
    static void strip(const BlockRows& r, int64_t c, int32_t n) {
        if constexpr (Inner)
            innerStrip<Part>(r, c, n);
        else
            blockStrip<Part>(r, c, n);
    }

    template <bool Inner>
    static void blockColumns(const BlockRows& r, int32_t w) {
        int32_t x = 0;
        for (; x + kLanes <= w; x += kLanes) strip<Inner, false>(r, x, kLanes);
        if (x == w) return;
        if constexpr (V::kOverlap) {
            if (w >= kLanes) {
                strip<Inner, false>(r, w - kLanes, kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            strip<Inner, true>(r, x, w - x);
        } else {
            for (; x < w; ++x) blockColumn(r, x);
        }
    }

    static void block(const T* src, int64_t srcStep, T* dst, int64_t dstStep, int32_t h, int32_t k, int32_t a,
                      int64_t b0, int32_t w) {
        const BlockRows r{src, srcStep, dst, dstStep, h, b0, k, a};
        if (b0 >= 0 && b0 + 2 * static_cast<int64_t>(k) - 1 <= h && b0 + k + a <= h)
            blockColumns<true>(r, w);
        else
            blockColumns<false>(r, w);
    }

    // out[x] = extremum of a[x + off[t]], t in [0, N), x in [0, w); out
    // never overlaps a.
    template <int N>
    static void combineN(const T* a, const int32_t* off, T* out, int32_t w) {
        auto strip = [&](int32_t x0, auto part, int32_t n) {
            constexpr bool kPart = decltype(part)::value;
            Vec v = ld<kPart>(a + off[0] + x0, n);
            for (int t = 1; t < N; ++t) v = V::pick(v, ld<kPart>(a + off[t] + x0, n));
            st<kPart>(out + x0, v, n);
        };
        int32_t x = 0;
        for (; x + kLanes <= w; x += kLanes) strip(x, std::false_type{}, kLanes);
        if (x == w) return;
        if constexpr (V::kOverlap) {
            if (w >= kLanes) {
                strip(w - kLanes, std::false_type{}, kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            strip(x, std::true_type{}, w - x);
        } else {
            for (; x < w; ++x) {
                T v = a[x + off[0]];
                for (int t = 1; t < N; ++t) v = V::pickScalar(v, a[x + off[t]]);
                out[x] = v;
            }
        }
    }

    // At most this many spans combine into the output.
    static constexpr int32_t kSpans = 4;

    static void horz(T* g, T* t, int32_t m, T* out, int32_t w) {
        // After each halving step a[j] is the extremum of span elements from j,
        // for j < len.
        T* a = g;
        T* b = t;
        int32_t span = 1;
        int32_t len = w + m - 1;
        while (m > kSpans * span) {
            const int32_t off[2] = {0, span};
            combineN<2>(a, off, b, len - span);
            len -= span;
            span *= 2;
            std::swap(a, b);
        }
        // ceil(m / span) <= kSpans spans from x: x, x + span, ..., the last
        // one ending at x + m.
        const int32_t count = (m + span - 1) / span;
        int32_t off[kSpans] = {};
        for (int32_t i = 0; i + 1 < count; ++i) off[i] = i * span;
        off[count - 1] = m - span;
        byCount<1>(count, [&](auto n) { combineN<decltype(n)::value>(a, off, out, w); });
    }

    // Calls f with the count n (1..kSpans) as a compile-time constant.
    template <int Lo, typename F>
    static void byCount(int32_t n, F&& f) {
        if constexpr (Lo == kSpans) {
            f(std::integral_constant<int, kSpans>{});
        } else if (n == Lo) {
            f(std::integral_constant<int, Lo>{});
        } else {
            byCount<Lo + 1>(n, f);
        }
    }

    // Overlapping strips pick d against s twice: the same values.
    static void pickInto(T* d, const T* s, int32_t n) {
        auto strip = [&](int32_t x0, auto part, int32_t m) {
            constexpr bool kPart = decltype(part)::value;
            st<kPart>(d + x0, V::pick(ld<kPart>(d + x0, m), ld<kPart>(s + x0, m)), m);
        };
        int32_t x = 0;
        for (; x + kLanes <= n; x += kLanes) strip(x, std::false_type{}, kLanes);
        if (x == n) return;
        if constexpr (V::kOverlap) {
            if (n >= kLanes) {
                strip(n - kLanes, std::false_type{}, kLanes);
                return;
            }
        }
        if constexpr (V::kMasked) {
            strip(x, std::true_type{}, n - x);
        } else {
            for (; x < n; ++x) d[x] = V::pickScalar(d[x], s[x]);
        }
    }

    static MidSteps<T> steps() { return MidSteps<T>{&block, &horz, &pickInto}; }
};

}  // namespace
}  // namespace qx::filter

#endif  // QX_MAXMIN_MID_H_
