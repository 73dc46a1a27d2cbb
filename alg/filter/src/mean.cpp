// Mean (box) filter with reflected borders and a cost per pixel that does not
// depend on the mask.
//
// Phase 1 keeps one running column sum per pixel (the sum of the mh window
// rows of that column) in the caller's scratch image; phase 2 runs one sum
// along every row of it. Every update adds the entering value and then
// subtracts the leaving one in the sum's own type, so the floating forms
// carry the rounding of their running sums.
//
// Integer sums are held so that they cannot overflow where the result is
// defined: 8u column sums are unsigned 16-bit (exact up to mh = 257) and all
// integer row sums are 32-bit unsigned or 64-bit.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <fxdiv.h>

#include "maxmin.h"
#include "qxbi_maxmin.h"
#include "qx_scratch.h"

namespace {

using qx::filter::area64;

// Index i of the line 0 .. n - 1 extended by reflection with the edge element
// repeated (-1 -> 0, -2 -> 1, n -> n - 1), as many times as needed. Inside the
// one-deep range it is the plain mirror.
inline int32_t reflect(int64_t i, int32_t n) {
    if (i >= 0 && i < n) return static_cast<int32_t>(i);
    const int64_t period = 2 * static_cast<int64_t>(n);
    i %= period;
    if (i < 0) i += period;
    return static_cast<int32_t>(i >= n ? period - 1 - i : i);
}

// Division rules of the element types.
// 8u with a window of at most 8192 elements: sums stay below 2^23, and
// ((float)s + 0.5f) * (1 / n) lies at least 0.5 / n from every integer while
// its rounding error is below 256 x 2^-23 < 0.5 / 8192, so truncation gives
// exactly s / n. Four lanes at a time in the interior.
struct Div8uFloat {
    static constexpr int64_t kMaxArea = 8192;
    float inv;
    explicit Div8uFloat(int64_t area) : inv(1.0f / static_cast<float>(area)) {}
    uint8_t operator()(uint32_t s) const {
        return static_cast<uint8_t>(static_cast<int32_t>((static_cast<float>(static_cast<int32_t>(s)) + 0.5f) * inv));
    }
    // d[i] = sums[i] / n for i < count.
    void batch(const uint32_t* sums, uint8_t* d, int32_t count) const {
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 vinv = _mm_set1_ps(inv);
        int32_t i = 0;
        auto q4 = [&](int32_t j) {
            const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j)));
            return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(v, half), vinv));
        };
        for (; i + 16 <= count; i += 16) {
            const __m128i lo = _mm_packs_epi32(q4(i), q4(i + 4));
            const __m128i hi = _mm_packs_epi32(q4(i + 8), q4(i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
        }
        for (; i < count; ++i) d[i] = (*this)(sums[i]);
    }
};

struct Div8u32 {
    fxdiv_divisor_uint32_t d;
    explicit Div8u32(int64_t area) : d(fxdiv_init_uint32_t(static_cast<uint32_t>(area))) {}
    uint8_t operator()(uint32_t s) const { return static_cast<uint8_t>(fxdiv_quotient_uint32_t(s, d)); }
};
template <typename T>
struct DivU64 {
    fxdiv_divisor_uint64_t d;
    explicit DivU64(int64_t area) : d(fxdiv_init_uint64_t(static_cast<uint64_t>(area))) {}
    T operator()(uint64_t s) const { return static_cast<T>(fxdiv_quotient_uint64_t(s, d)); }
};
struct Div16s {
    fxdiv_divisor_uint64_t d;
    explicit Div16s(int64_t area) : d(fxdiv_init_uint64_t(static_cast<uint64_t>(area))) {}
    int16_t operator()(int64_t s) const {
        // Truncation toward zero: -7 / 2 gives -3.
        if (s >= 0) return static_cast<int16_t>(fxdiv_quotient_uint64_t(static_cast<uint64_t>(s), d));
        return static_cast<int16_t>(-static_cast<int64_t>(fxdiv_quotient_uint64_t(static_cast<uint64_t>(-s), d)));
    }
};
template <typename T>
struct DivFloat {
    T r;
    explicit DivFloat(int64_t area) : r(T(1) / static_cast<T>(area)) {}
    T operator()(T s) const { return s * r; }
};

template <typename ColT, typename T>
inline ColT twice(T v) {
    return static_cast<ColT>(static_cast<ColT>(v) + static_cast<ColT>(v));
}

// How the floating forms read the source and write the result. The plain
// way keeps both as they are. Scaled reads every source value times 2^-k and
// writes every result times 2^k; a power of two scales exactly, so every sum
// keeps its bits (scaled) as long as no value falls below the normal range.
// Patch writes like Scaled, but only over results that are not finite.
enum class Io { kPlain, kScaled, kPatch };

// ColT is the stored column-sum type (unsigned, so wrapping beyond the exact
// range is defined); ColVal is how a stored sum is read back (int32_t for 16s).
template <typename T, typename ColT, typename RowT, typename Div, typename ColVal = ColT, Io Mode = Io::kPlain>
void meanFilter(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer,
                const Div& div, int k = 0) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const int32_t mw = mask.width;
    const int32_t mh = mask.height;
    if (w <= 0 || h <= 0 || mw <= 0 || mh <= 0) return;
    // The column sums are ColT: a buffer off their boundary is refused.
    if (!qx::common::alignedFor<ColT>(buffer)) return;
    const int32_t bx = mw >> 1;
    const int32_t by = mh >> 1;
    ColT* const V = static_cast<ColT*>(buffer);
    auto srow = [&](int64_t r) { return src + static_cast<int64_t>(reflect(r, h)) * srcStep; };
    auto in = [k](T v) -> T {
        if constexpr (Mode == Io::kPlain)
            return v;
        else
            return std::ldexp(v, -k);
    };
    auto out = [k](T* d, T v) {
        if constexpr (Mode == Io::kPlain) {
            *d = v;
        } else if constexpr (Mode == Io::kScaled) {
            *d = std::ldexp(v, k);
        } else {
            if (!std::isfinite(*d)) *d = std::ldexp(v, k);
        }
    };

    // Phase 1, row 0: rows -by .. -1 reflect onto rows 0 .. by - 1.
    for (int32_t x = 0; x < w; ++x) V[x] = ColT(0);
    for (int32_t r = 0; r < by; ++r) {
        const T* s = srow(r);
        for (int32_t x = 0; x < w; ++x) V[x] = static_cast<ColT>(V[x] + twice<ColT>(in(s[x])));
    }
    if (mh & 1) {
        const T* s = srow(by);
        for (int32_t x = 0; x < w; ++x) V[x] = static_cast<ColT>(V[x] + static_cast<ColT>(in(s[x])));
    }
    // Following rows: add the entering row, subtract the leaving one.
    for (int32_t y = 1; y < h; ++y) {
        const T* e = srow(static_cast<int64_t>(y) - by + mh - 1);
        const T* l = srow(static_cast<int64_t>(y) - by - 1);
        const ColT* prev = V + static_cast<int64_t>(y - 1) * w;
        ColT* cur = V + static_cast<int64_t>(y) * w;
        int32_t x = 0;
        if constexpr (std::is_same_v<T, uint8_t> && std::is_same_v<ColT, uint16_t>) {
            // Eight 16-bit column sums per step; wrapping matches the scalar type.
            const __m128i zero = _mm_setzero_si128();
            for (; x + 8 <= w; x += 8) {
                const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
                const __m128i ev = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + x)), zero);
                const __m128i lv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(l + x)), zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x), _mm_sub_epi16(_mm_add_epi16(pv, ev), lv));
            }
        }
        for (; x < w; ++x) {
            if constexpr (std::is_floating_point_v<T>) {
                // An infinity or NaN leaving the window cannot be taken back
                // out of the sum (inf - inf is NaN): that column's sum is
                // formed afresh from the rows of the window.
                if (!std::isfinite(in(l[x]))) {
                    ColT c = ColT(0);
                    for (int32_t r = 0; r < mh; ++r) c = c + in(srow(static_cast<int64_t>(y) - by + r)[x]);
                    cur[x] = c;
                    continue;
                }
            }
            cur[x] = static_cast<ColT>(static_cast<ColT>(prev[x] + static_cast<ColT>(in(e[x]))) -
                                       static_cast<ColT>(in(l[x])));
        }
    }

    // Phase 2. Columns x in [lo, hi) need no reflection on either side.
    const int64_t lo64 = static_cast<int64_t>(bx) + 1;
    const int64_t hi64 = static_cast<int64_t>(w) - mw + bx + 1;
    const int32_t lo = static_cast<int32_t>(lo64 < 1 ? 1 : (lo64 > w ? w : lo64));
    const int32_t hi = static_cast<int32_t>(hi64 < lo ? lo : (hi64 > w ? w : hi64));
    for (int32_t y = 0; y < h; ++y) {
        const ColT* v = V + static_cast<int64_t>(y) * w;
        T* d = dst + static_cast<int64_t>(y) * dstStep;
        RowT s = RowT(0);
        for (int32_t c = 0; c < bx; ++c) {
            const RowT vc = static_cast<RowT>(static_cast<ColVal>(v[reflect(c, w)]));
            s = static_cast<RowT>(s + static_cast<RowT>(vc + vc));
        }
        if (mw & 1) s = static_cast<RowT>(s + static_cast<RowT>(static_cast<ColVal>(v[reflect(bx, w)])));
        out(d, div(s));
        auto step = [&](int32_t x, int32_t ei, int32_t li) {
            if constexpr (std::is_floating_point_v<T>) {
                // A column sum that is infinite or NaN leaving the window
                // would leave NaN behind: the row sum is formed afresh.
                if (!std::isfinite(v[li])) {
                    s = RowT(0);
                    for (int32_t c = 0; c < mw; ++c) s = s + v[reflect(static_cast<int64_t>(x) - bx + c, w)];
                    out(d + x, div(s));
                    return;
                }
            }
            s = static_cast<RowT>(static_cast<RowT>(s + static_cast<RowT>(static_cast<ColVal>(v[ei]))) -
                                  static_cast<RowT>(static_cast<ColVal>(v[li])));
            out(d + x, div(s));
        };
        int32_t x = 1;
        for (; x < lo; ++x)
            step(x, reflect(static_cast<int64_t>(x) - bx + mw - 1, w), reflect(static_cast<int64_t>(x) - bx - 1, w));
        if constexpr (std::is_same_v<Div, Div8uFloat>) {
            // Running sums in chunks on the stack, then four divisions at once.
            constexpr int32_t kChunk = 256;
            uint32_t sums[kChunk];
            while (x < hi) {
                const int32_t n = hi - x < kChunk ? hi - x : kChunk;
                for (int32_t i = 0; i < n; ++i) {
                    s = static_cast<RowT>(static_cast<RowT>(s + v[x + i - bx + mw - 1]) - v[x + i - bx - 1]);
                    sums[i] = s;
                }
                div.batch(sums, d + x, n);
                x += n;
            }
        }
        for (; x < hi; ++x) step(x, x - bx + mw - 1, x - bx - 1);
        for (; x < w; ++x)
            step(x, reflect(static_cast<int64_t>(x) - bx + mw - 1, w), reflect(static_cast<int64_t>(x) - bx - 1, w));
    }
}

inline int64_t maskArea(QXBI_SIZE mask) { return static_cast<int64_t>(mask.width) * mask.height; }

// The filter with the division rule Div of the mask's area; a mask without
// area writes nothing.
template <typename T, typename ColT, typename RowT, typename Div, typename ColVal = ColT>
void meanByArea(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer) {
    const int64_t area = maskArea(mask);
    if (area <= 0) return;
    meanFilter<T, ColT, RowT, Div, ColVal>(src, srcStep, dst, dstStep, roi, mask, buffer, Div(area));
}

// The bytes [lo, hi) that rows 0 .. h - 1 of w elements at the given step span.
template <typename T>
void rowSpan(const T* p, int32_t step, QXBI_SIZE roi, uintptr_t* lo, uintptr_t* hi) {
    const int64_t last = static_cast<int64_t>(roi.height - 1) * step;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    *lo = a - static_cast<uintptr_t>(last < 0 ? -last : 0) * sizeof(T);
    *hi = a + (static_cast<uintptr_t>(last > 0 ? last : 0) + static_cast<uintptr_t>(roi.width)) * sizeof(T);
}

// The exponent k of the power of two 2^-k that keeps every running sum of the
// filter on the source finite: the column sums hold mh values plus the
// entering one before the leaving one is subtracted, the row sums mw + 1 such
// column sums, and the rounding of t running updates grows a sum by at most
// a factor 1 / (1 - t eps) while t eps < 1/2. 0 where the source needs no scaling.
// Values that are not finite are passed over: the windows that hold them
// stay infinite or NaN at any scale, the others still need theirs. Returns
// whether every source value is finite; *lo and *hi receive the smallest and
// the largest finite source value.
template <typename T>
bool sumScale(const T* src, int32_t srcStep, QXBI_SIZE roi, QXBI_SIZE mask, int* k, T* lo, T* hi) {
    T big = T(0);
    bool finite = true;
    *lo = std::numeric_limits<T>::max();
    *hi = std::numeric_limits<T>::lowest();
    for (int32_t y = 0; y < roi.height; ++y) {
        const T* s = src + static_cast<int64_t>(y) * srcStep;
        for (int32_t x = 0; x < roi.width; ++x) {
            if (!std::isfinite(s[x])) {
                finite = false;
                continue;
            }
            *lo = s[x] < *lo ? s[x] : *lo;
            *hi = s[x] > *hi ? s[x] : *hi;
            const T v = std::fabs(s[x]);
            big = v > big ? v : big;
        }
    }
    *k = 0;
    if (big == T(0)) return finite;
    int eBig = 0, eFactor = 0;
    std::frexp(big, &eBig);
    const long double updates = 2.0L * roi.height + mask.height + 2.0L * roi.width + mask.width;
    const long double drift = updates * std::numeric_limits<T>::epsilon();
    if (drift >= 0.5L) {
        // Lines so long that the bound no longer holds: the largest value is
        // brought below 1, far below any sum of them that could overflow.
        *k = eBig;
        return finite;
    }
    const long double factor = 2.0L * (mask.height + 1.0L) * (mask.width + 1.0L) / (1.0L - drift);
    std::frexp(factor, &eFactor);
    // big < 2^eBig and factor < 2^eFactor: every sum stays below
    // 2^(max_exponent - 1) once scaled by 2^-k.
    const int need = eBig + eFactor - (std::numeric_limits<T>::max_exponent - 1);
    *k = need > 0 ? need : 0;
    return finite;
}

// Infinite pixels of a mean over finite values between lo and hi (the
// source's smallest and largest value): such a mean lies between them, so a
// pixel rounded past the top takes hi, one past the bottom lo.
template <typename T>
void clampPastTheRange(T* dst, int32_t dstStep, QXBI_SIZE roi, T lo, T hi) {
    for (int32_t y = 0; y < roi.height; ++y) {
        T* d = dst + static_cast<int64_t>(y) * dstStep;
        for (int32_t x = 0; x < roi.width; ++x)
            if (std::isinf(d[x])) d[x] = d[x] > T(0) ? hi : lo;
    }
}

// The floating forms. Sums of finite values near the top of the range can
// pass it on the way although every mean lies inside it, and from there on
// the running sums stay infinite or NaN. Out of place, the pixels that came
// out so are computed again from the source scaled by a power of two (exact)
// and scaled back; every other pixel keeps the bits it has. In place the
// source is gone by then, so a scan of the source decides first, and where
// some sum could overflow the whole filter runs on the scaled source: the
// same sums scaled, so the same bits for every pixel the plain run gets
// right (unless the scaling takes values below the normal range).
//
// A mean at the very top of the range can still round past it when scaled
// back (the sums and the reciprocal of the area carry a few units in the
// last place: a constant image of the largest value came out infinite); such
// a pixel takes the source's largest value (its smallest for a negative
// mean), from which the exact mean differs by no more than that rounding.
// Where the source holds an infinity or NaN, an infinite pixel may be the
// mean of a window holding it: no pixel is clamped then.
template <typename T>
void meanFloat(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer) {
    const int64_t area = maskArea(mask);
    if (area <= 0 || roi.width <= 0 || roi.height <= 0) return;
    if (!qx::common::alignedFor<T>(buffer)) return;
    const DivFloat<T> div(area);
    uintptr_t sLo = 0, sHi = 0, dLo = 0, dHi = 0;
    rowSpan(src, srcStep, roi, &sLo, &sHi);
    rowSpan(dst, dstStep, roi, &dLo, &dHi);
    int k = 0;
    T lo = T(0), hi = T(0);
    if (sLo < dHi && dLo < sHi) {
        const bool finite = sumScale(src, srcStep, roi, mask, &k, &lo, &hi);
        if (k > 0) {
            meanFilter<T, T, T, DivFloat<T>, T, Io::kScaled>(src, srcStep, dst, dstStep, roi, mask, buffer, div, k);
            if (finite) clampPastTheRange(dst, dstStep, roi, lo, hi);
        } else {
            meanFilter<T, T, T, DivFloat<T>>(src, srcStep, dst, dstStep, roi, mask, buffer, div);
        }
        return;
    }
    meanFilter<T, T, T, DivFloat<T>>(src, srcStep, dst, dstStep, roi, mask, buffer, div);
    bool spoilt = false;
    for (int32_t y = 0; y < roi.height && !spoilt; ++y) {
        const T* d = dst + static_cast<int64_t>(y) * dstStep;
        for (int32_t x = 0; x < roi.width && !spoilt; ++x) spoilt = !std::isfinite(d[x]);
    }
    if (!spoilt) return;
    const bool finite = sumScale(src, srcStep, roi, mask, &k, &lo, &hi);
    if (k == 0) return;
    meanFilter<T, T, T, DivFloat<T>, T, Io::kPatch>(src, srcStep, dst, dstStep, roi, mask, buffer, div, k);
    if (finite) clampPastTheRange(dst, dstStep, roi, lo, hi);
}

// The sum image of w x h elements of s bytes; UINT64_MAX when its byte count
// does not fit 64 bits.
void meanSize(QXBI_SIZE roi, uint64_t s, uint64_t* size) {
    qx::common::ScratchCarver c;
    uint64_t bytes = 0;
    if (!qx::common::mulFits(area64(roi.width, roi.height), s, &bytes)) c.setOverflow();
    c.takeBytes(bytes);
    *size = c.overflow() ? UINT64_MAX : c.bytes();
}

}  // namespace

extern "C" {

void _QXBI_FilterMeanBufferSize_8u(QXBI_SIZE roi, uint64_t* size) { meanSize(roi, 2, size); }
void _QXBI_FilterMeanBufferSize_16u(QXBI_SIZE roi, uint64_t* size) { meanSize(roi, 4, size); }
void _QXBI_FilterMeanBufferSize_16s(QXBI_SIZE roi, uint64_t* size) { meanSize(roi, 4, size); }
void _QXBI_FilterMeanBufferSize_32f(QXBI_SIZE roi, uint64_t* size) { meanSize(roi, 4, size); }
void _QXBI_FilterMeanBufferSize_64f(QXBI_SIZE roi, uint64_t* size) { meanSize(roi, 8, size); }

void _QXBI_FilterMean_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                             QXBI_SIZE mask, void* buffer) {
    const int64_t area = maskArea(mask);
    if (area <= 0) return;
    if (area <= Div8uFloat::kMaxArea)
        meanFilter<uint8_t, uint16_t, uint32_t>(src, srcStep, dst, dstStep, roi, mask, buffer, Div8uFloat(area));
    else if (area <= static_cast<int64_t>(UINT32_MAX / 255))  // 255 area fits 32 bits; the product could overflow
        meanFilter<uint8_t, uint16_t, uint32_t>(src, srcStep, dst, dstStep, roi, mask, buffer, Div8u32(area));
    else
        meanFilter<uint8_t, uint16_t, uint64_t>(src, srcStep, dst, dstStep, roi, mask, buffer, DivU64<uint8_t>(area));
}

void _QXBI_FilterMean_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer) {
    meanByArea<uint16_t, uint32_t, uint64_t, DivU64<uint16_t>>(src, srcStep, dst, dstStep, roi, mask, buffer);
}

void _QXBI_FilterMean_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer) {
    meanByArea<int16_t, uint32_t, int64_t, Div16s, int32_t>(src, srcStep, dst, dstStep, roi, mask, buffer);
}

void _QXBI_FilterMean_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer) {
    meanFloat(src, srcStep, dst, dstStep, roi, mask, buffer);
}

void _QXBI_FilterMean_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi,
                              QXBI_SIZE mask, void* buffer) {
    meanFloat(src, srcStep, dst, dstStep, roi, mask, buffer);
}

}  // extern "C"
