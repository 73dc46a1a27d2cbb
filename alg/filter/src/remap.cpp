// Remap through float coordinate maps: one point sample per destination pixel
// with the fill value outside the source.
#include "remap.h"

#include <emmintrin.h>  // SSE2: part of the x86-64 baseline

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "interp.h"
#include "qxb_base.h"

namespace {

using namespace qx::filter;

enum class Kind { kNearest, kLinear, kCubic };

// One sample of kind K at an inside position.
template <typename T, Kind K>
inline T sample(const T* src, int32_t srcStep, QXBI_SIZE srcSize, Work<T> x, Work<T> y) {
    if constexpr (K == Kind::kNearest)
        return nearest2D<T>(src, srcStep, srcSize, x, y);
    else if constexpr (K == Kind::kCubic)
        return cubic2D<T>(src, srcStep, srcSize, x, y);
    else
        return linear2D<T>(src, srcStep, srcSize, x, y);
}

template <typename T, Kind K>
void remapLoop(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
               const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    using F = Work<T>;
    const float xMax = static_cast<float>(srcSize.width - 1);
    const float yMax = static_cast<float>(srcSize.height - 1);
    for (int32_t r = 0; r < dstSize.height; ++r) {
        const float* mx = maps->x + static_cast<ptrdiff_t>(r) * mapStep;
        const float* my = maps->y + static_cast<ptrdiff_t>(r) * mapStep;
        T* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        for (int32_t c = 0; c < dstSize.width; ++c) {
            const float x = mx[c];
            const float y = my[c];
            // Written so that a NaN coordinate fails the test and is outside.
            if (!(x >= 0.0f && x <= xMax && y >= 0.0f && y <= yMax)) {
                d[c] = fill;
                continue;
            }
            d[c] = sample<T, K>(src, srcStep, srcSize, static_cast<F>(x), static_cast<F>(y));
        }
    }
}

// Four bilinear samples (as linear2D computes them) or the fill, by lane.
template <typename T>
inline void finish4(T* d, __m128 s, __m128 inside, T fill) {
    alignas(16) float out[4];
    _mm_store_ps(out, s);
    const int mask = _mm_movemask_ps(inside);
    for (int l = 0; l < 4; ++l) d[l] = (mask >> l) & 1 ? fromWork<T>(out[l]) : fill;
}
template <>
inline void finish4(float* d, __m128 s, __m128 inside, float fill) {
    _mm_storeu_ps(d, _mm_or_ps(_mm_and_ps(inside, s), _mm_andnot_ps(inside, _mm_set1_ps(fill))));
}
template <>
inline void finish4(uint8_t* d, __m128 s, __m128 inside, uint8_t fill) {
    // Samples of 8-bit pixels lie in [0, 255] (the clamp only guards the
    // float rounding), so floor(s + 0.5) is the truncation of s + 0.5.
    const __m128 a = _mm_min_ps(_mm_max_ps(s, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(a), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), half));
    const __m128i m = _mm_castps_si128(inside);
    __m128i v = _mm_unpacklo_epi64(lo, hi);
    v = _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, _mm_set1_epi32(fill)));
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const int32_t packed = _mm_cvtsi128_si32(v);
    std::memcpy(d, &packed, 4);
}

template <>
inline void finish4(int16_t* d, __m128 s, __m128 inside, int16_t fill) {
    // floor(s + 0.5) in double: truncation, minus one where it rounded up;
    // the signed pack saturates to the 16-bit range.
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d a = _mm_add_pd(_mm_cvtps_pd(s), half);
    __m128d b = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), half);
    __m128d ta = _mm_cvtepi32_pd(_mm_cvttpd_epi32(a));
    __m128d tb = _mm_cvtepi32_pd(_mm_cvttpd_epi32(b));
    ta = _mm_sub_pd(ta, _mm_and_pd(_mm_cmpgt_pd(ta, a), one));
    tb = _mm_sub_pd(tb, _mm_and_pd(_mm_cmpgt_pd(tb, b), one));
    const __m128i m = _mm_castps_si128(inside);
    __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(ta), _mm_cvttpd_epi32(tb));
    v = _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, _mm_set1_epi32(fill)));
    v = _mm_packs_epi32(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
}

// The last indices of the source.
struct Bounds {
    __m128i lx, ly;
};

inline Bounds makeBounds(QXBI_SIZE srcSize) {
    return {_mm_set1_epi32(srcSize.width - 1), _mm_set1_epi32(srcSize.height - 1)};
}

// The frame shared by the vector remaps of kind K: four destination pixels at
// a time, their coordinates loaded and tested together (NaN fails every
// comparison, so it is outside); four outside pixels take the fill, any other
// quad goes to quad(d, x, y, inside, mask), which writes d[0..3]. The rest of
// a row is sampled pixel by pixel. Positions are exact integers in float up
// to 2^24, which the vector index arithmetic relies on: larger sources take
// the plain loop.
template <typename T, Kind K, typename Quad>
void remapQuads(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
                const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill, Quad quad) {
    if (srcSize.width > (1 << 24) || srcSize.height > (1 << 24)) {
        remapLoop<T, K>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
        return;
    }
    const int32_t lastX = srcSize.width - 1;
    const int32_t lastY = srcSize.height - 1;
    const __m128 xMax = _mm_set1_ps(static_cast<float>(lastX));
    const __m128 yMax = _mm_set1_ps(static_cast<float>(lastY));
    const __m128 zero = _mm_setzero_ps();
    const int32_t quads = dstSize.width / 4;
    for (int32_t r = 0; r < dstSize.height; ++r) {
        const float* mx = maps->x + static_cast<ptrdiff_t>(r) * mapStep;
        const float* my = maps->y + static_cast<ptrdiff_t>(r) * mapStep;
        T* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        for (int32_t q = 0; q < quads; ++q) {
            const int32_t c = 4 * q;
            const __m128 x = _mm_loadu_ps(mx + c);
            const __m128 y = _mm_loadu_ps(my + c);
            const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmple_ps(x, xMax)),
                                         _mm_and_ps(_mm_cmpge_ps(y, zero), _mm_cmple_ps(y, yMax)));
            const int mask = _mm_movemask_ps(in);
            if (mask == 0) {
                for (int l = 0; l < 4; ++l) d[c + l] = fill;
                continue;
            }
            quad(d + c, x, y, in, mask);
        }
        for (int32_t c = 4 * quads; c < dstSize.width; ++c) {
            const float x = mx[c];
            const float y = my[c];
            if (!(x >= 0.0f && x <= static_cast<float>(lastX) && y >= 0.0f && y <= static_cast<float>(lastY)))
                d[c] = fill;
            else
                d[c] = sample<T, K>(src, srcStep, srcSize, x, y);
        }
    }
}

// The bilinear remap, with the scalar operation order per pixel.
template <typename T>
void remapLinear(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
                 const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    const Bounds b = makeBounds(srcSize);
    const __m128 one = _mm_set1_ps(1.0f);
    auto quad = [=](T* d, __m128 x, __m128 y, __m128 in, int mask) {
        x = _mm_and_ps(x, in);  // outside lanes sample (0, 0), then take the fill
        y = _mm_and_ps(y, in);
        const __m128i ix = _mm_cvttps_epi32(x);
        const __m128i iy = _mm_cvttps_epi32(y);
        const __m128 tx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix));
        const __m128 ty = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
        const __m128i ix1 = _mm_sub_epi32(ix, _mm_cmplt_epi32(ix, b.lx));
        const __m128i iy1 = _mm_sub_epi32(iy, _mm_cmplt_epi32(iy, b.ly));
        alignas(16) int32_t i0[4], i1[4], j0[4], j1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i0), ix);
        _mm_store_si128(reinterpret_cast<__m128i*>(i1), ix1);
        _mm_store_si128(reinterpret_cast<__m128i*>(j0), iy);
        _mm_store_si128(reinterpret_cast<__m128i*>(j1), iy1);
        const T* a0 = src + static_cast<ptrdiff_t>(j0[0]) * srcStep;
        const T* a1 = src + static_cast<ptrdiff_t>(j0[1]) * srcStep;
        const T* a2 = src + static_cast<ptrdiff_t>(j0[2]) * srcStep;
        const T* a3 = src + static_cast<ptrdiff_t>(j0[3]) * srcStep;
        const T* b0 = src + static_cast<ptrdiff_t>(j1[0]) * srcStep;
        const T* b1 = src + static_cast<ptrdiff_t>(j1[1]) * srcStep;
        const T* b2 = src + static_cast<ptrdiff_t>(j1[2]) * srcStep;
        const T* b3 = src + static_cast<ptrdiff_t>(j1[3]) * srcStep;
        auto f = [](T v) { return static_cast<float>(v); };
        const __m128 p00 = _mm_setr_ps(f(a0[i0[0]]), f(a1[i0[1]]), f(a2[i0[2]]), f(a3[i0[3]]));
        const __m128 p10 = _mm_setr_ps(f(a0[i1[0]]), f(a1[i1[1]]), f(a2[i1[2]]), f(a3[i1[3]]));
        const __m128 p01 = _mm_setr_ps(f(b0[i0[0]]), f(b1[i0[1]]), f(b2[i0[2]]), f(b3[i0[3]]));
        const __m128 p11 = _mm_setr_ps(f(b0[i1[0]]), f(b1[i1[1]]), f(b2[i1[2]]), f(b3[i1[3]]));
        const __m128 wx0 = _mm_sub_ps(one, tx);
        const __m128 wy0 = _mm_sub_ps(one, ty);
        const __m128 top = _mm_add_ps(_mm_mul_ps(p00, wx0), _mm_mul_ps(p10, tx));
        const __m128 bot = _mm_add_ps(_mm_mul_ps(p01, wx0), _mm_mul_ps(p11, tx));
        __m128 s = _mm_add_ps(_mm_mul_ps(top, wy0), _mm_mul_ps(bot, ty));
        if constexpr (std::is_same_v<T, float>) {
            // An infinite or NaN pixel of weight 0 (a fraction of 0) makes NaN
            // in the blend: such a lane takes the scalar sample, which leaves
            // those terms out (the integer types hold only finite values).
            const int spoilt = _mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(s, s), s)) & mask;
            if (spoilt != 0) {
                alignas(16) float out[4], xs[4], ys[4];
                _mm_store_ps(out, s);
                _mm_store_ps(xs, x);
                _mm_store_ps(ys, y);
                for (int l = 0; l < 4; ++l)
                    if ((spoilt >> l) & 1) out[l] = linear2D<float>(src, srcStep, srcSize, xs[l], ys[l]);
                s = _mm_load_ps(out);
            }
        }
        finish4<T>(d, s, in, fill);
    };
    remapQuads<T, Kind::kLinear>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill, quad);
}

// Nearest remap: round half up, clamped to the last index, exactly as
// nearest2D.
template <typename T>
void remapNearest(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
                  const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    const Bounds b = makeBounds(srcSize);
    const __m128 half = _mm_set1_ps(0.5f);
    // floor(v + 0.5) at most the last index, as trunc(v) plus one where the
    // exact fraction v - trunc(v) is at least one half (v >= 0): v + 0.5
    // itself rounds to even in float from 2^23 on.
    auto roundHalfUp = [half](__m128 v, __m128i last) {
        const __m128i t = _mm_cvttps_epi32(v);
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(t)), half));
        const __m128i r = _mm_sub_epi32(t, up);
        const __m128i over = _mm_cmpgt_epi32(r, last);
        return _mm_or_si128(_mm_andnot_si128(over, r), _mm_and_si128(over, last));
    };
    auto quad = [=](T* d, __m128 x, __m128 y, __m128 in, int mask) {
        const __m128i ix = roundHalfUp(_mm_and_ps(x, in), b.lx);
        const __m128i iy = roundHalfUp(_mm_and_ps(y, in), b.ly);
        alignas(16) int32_t i0[4], j0[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i0), ix);
        _mm_store_si128(reinterpret_cast<__m128i*>(j0), iy);
        for (int l = 0; l < 4; ++l)
            d[l] = (mask >> l) & 1 ? src[static_cast<ptrdiff_t>(j0[l]) * srcStep + i0[l]] : fill;
    };
    remapQuads<T, Kind::kNearest>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill, quad);
}

inline __m128 cubicF4(__m128 pm, __m128 p0, __m128 p1, __m128 p2, __m128 t) {
    const __m128 h = _mm_mul_ps(_mm_set1_ps(0.5f), t);
    const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_add_ps(pm, pm), _mm_mul_ps(_mm_set1_ps(5.0f), p0)),
                                            _mm_mul_ps(_mm_set1_ps(4.0f), p1)),
                                 p2);
    const __m128 c3 = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(p0, p1), _mm_set1_ps(3.0f)), p2), pm);
    const __m128 inner = _mm_mul_ps(_mm_add_ps(c2, _mm_mul_ps(c3, t)), t);
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_sub_ps(p1, pm), inner), h), p0);
}

// Bicubic remap of the types whose 2-D cubic works on float values (8u, 16u,
// 32u, 32f), with cubic2D's operation order; the other types take the plain
// loop.
template <typename T>
void remapCubic(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
                const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    const Bounds b = makeBounds(srcSize);
    const __m128i izero = _mm_setzero_si128();
    auto quad = [=](T* d, __m128 x, __m128 y, __m128 in, int mask) {
        x = _mm_and_ps(x, in);
        y = _mm_and_ps(y, in);
        const __m128i ix = _mm_cvttps_epi32(x);
        const __m128i iy = _mm_cvttps_epi32(y);
        const __m128 tx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix));
        const __m128 ty = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
        // Neighbours i - 1, i + 1, i + 2, repeated at the ends.
        alignas(16) int32_t cx[4][4], ry[4][4];
        const __m128i ix1 = _mm_sub_epi32(ix, _mm_cmplt_epi32(ix, b.lx));
        const __m128i iy1 = _mm_sub_epi32(iy, _mm_cmplt_epi32(iy, b.ly));
        _mm_store_si128(reinterpret_cast<__m128i*>(cx[0]), _mm_add_epi32(ix, _mm_cmpgt_epi32(ix, izero)));
        _mm_store_si128(reinterpret_cast<__m128i*>(cx[1]), ix);
        _mm_store_si128(reinterpret_cast<__m128i*>(cx[2]), ix1);
        _mm_store_si128(reinterpret_cast<__m128i*>(cx[3]), _mm_sub_epi32(ix1, _mm_cmplt_epi32(ix1, b.lx)));
        _mm_store_si128(reinterpret_cast<__m128i*>(ry[0]), _mm_add_epi32(iy, _mm_cmpgt_epi32(iy, izero)));
        _mm_store_si128(reinterpret_cast<__m128i*>(ry[1]), iy);
        _mm_store_si128(reinterpret_cast<__m128i*>(ry[2]), iy1);
        _mm_store_si128(reinterpret_cast<__m128i*>(ry[3]), _mm_sub_epi32(iy1, _mm_cmplt_epi32(iy1, b.ly)));
        __m128 rows[4];
        for (int k = 0; k < 4; ++k) {
            const T* r0 = src + static_cast<ptrdiff_t>(ry[k][0]) * srcStep;
            const T* r1 = src + static_cast<ptrdiff_t>(ry[k][1]) * srcStep;
            const T* r2 = src + static_cast<ptrdiff_t>(ry[k][2]) * srcStep;
            const T* r3 = src + static_cast<ptrdiff_t>(ry[k][3]) * srcStep;
            __m128 p[4];  // p[column tap], one pixel per lane
            for (int m = 0; m < 4; ++m)
                p[m] = _mm_setr_ps(static_cast<float>(r0[cx[m][0]]), static_cast<float>(r1[cx[m][1]]),
                                   static_cast<float>(r2[cx[m][2]]), static_cast<float>(r3[cx[m][3]]));
            rows[k] = cubicF4(p[0], p[1], p[2], p[3], tx);
        }
        __m128 s = cubicF4(rows[0], rows[1], rows[2], rows[3], ty);
        if constexpr (std::is_same_v<T, float>) {
            // Float taps near the top of the range can carry the spline's sums
            // past it: such a lane takes the scalar sample, which evaluates
            // those taps scaled (the other types stay far inside the range).
            if (_mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(s, s), s)) & mask) {
                alignas(16) float out[4], xs[4], ys[4];
                _mm_store_ps(out, s);
                _mm_store_ps(xs, x);
                _mm_store_ps(ys, y);
                for (int l = 0; l < 4; ++l)
                    if (((mask >> l) & 1) && !std::isfinite(out[l]))
                        out[l] = cubic2D<float>(src, srcStep, srcSize, xs[l], ys[l]);
                s = _mm_load_ps(out);
            }
        }
        finish4<T>(d, s, in, fill);
    };
    remapQuads<T, Kind::kCubic>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill, quad);
}

// A source without pixels has no inside position: every destination pixel
// takes the fill. Returns whether it did so; the loops below form the last
// index side - 1, which overflows for the lowest int32.
template <typename T>
bool fillFromEmptySource(QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize, T fill) {
    if (srcSize.width >= 1 && srcSize.height >= 1) return false;
    for (int32_t r = 0; r < dstSize.height; ++r) {
        T* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        for (int32_t c = 0; c < dstSize.width; ++c) d[c] = fill;
    }
    return true;
}

// The vector loops serve every type but 64f; the bicubic one only the types
// whose 2-D cubic works on float values.
template <typename T, Kind K>
void dispatch(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
              const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    if (fillFromEmptySource(srcSize, dst, dstStep, dstSize, fill)) return;
    constexpr bool kCubicVector = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                                  std::is_same_v<T, uint32_t> || std::is_same_v<T, float>;
    if constexpr (std::is_same_v<T, double> || (K == Kind::kCubic && !kCubicVector))
        remapLoop<T, K>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
    else if constexpr (K == Kind::kNearest)
        remapNearest<T>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
    else if constexpr (K == Kind::kCubic)
        remapCubic<T>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
    else
        remapLinear<T>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
}

template <typename T>
void Remap(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
           const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill, QXBI_INTERP_TYPE type,
           void (*bilinear)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, const QXBI_REMAP_MAPS*, int32_t, T)) {
    if (type == 1)
        dispatch<T, Kind::kNearest>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
    else if (type == 4)
        dispatch<T, Kind::kCubic>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
    else
        bilinear(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
}

}  // namespace

namespace qx::filter {

void remapBL8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
               const QXBI_REMAP_MAPS* maps, int32_t mapStep, uint8_t fill, qx::common::SimdLevel level) {
    if (fillFromEmptySource(srcSize, dst, dstStep, dstSize, fill)) return;
    const int64_t lastOffset =
        static_cast<int64_t>(srcSize.height - 1) * srcStep + static_cast<int64_t>(srcSize.width - 1);
    if (level >= qx::common::SimdLevel::kAvx2 && srcSize.width >= 1 && srcSize.height >= 1 &&
        srcStep >= srcSize.width && lastOffset + 4 <= INT32_MAX) {
        remapBL8uAvx2(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
        return;
    }
    dispatch<uint8_t, Kind::kLinear>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
}

}  // namespace qx::filter

#define QX_REMAP(SUF, T, FILL)                                                                                \
    void _QXBI_RemapBL_##SUF##_C1R(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, \
                                   QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) { \
        dispatch<T, Kind::kLinear>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);        \
    }                                                                                                         \
    void _QXBI_Remap_##SUF##_C1R(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep,   \
                                 QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, FILL fill,  \
                                 QXBI_INTERP_TYPE type) {                                                     \
        Remap<T>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, static_cast<T>(fill), type,     \
                 _QXBI_RemapBL_##SUF##_C1R);                                                                  \
    }

extern "C" {
void _QXBI_RemapBL_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                          QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, uint8_t fill) {
    qx::filter::remapBL8u(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill,
                          qx::common::usableSimdLevel());
}
void _QXBI_Remap_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                        QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, int32_t fill,
                        QXBI_INTERP_TYPE type) {
    Remap<uint8_t>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, static_cast<uint8_t>(fill), type,
                   _QXBI_RemapBL_8u_C1R);
}
QX_REMAP(16u, uint16_t, int32_t)
QX_REMAP(16s, int16_t, int32_t)
QX_REMAP(32u, uint32_t, int32_t)
QX_REMAP(32s, int32_t, int32_t)
QX_REMAP(32f, float, float)
QX_REMAP(64f, double, double)
}  // extern "C"
