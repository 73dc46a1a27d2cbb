// Separable resize: kernel functions, per-axis map tables, work-buffer layout
// and the two passes (columns into a float intermediate, then rows).
#include "qxbi_resize.h"

#include <emmintrin.h>  // SSE2: part of the x86-64 baseline

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "qxb_base.h"
#include "interp.h"
#include "qxbi_image.h"
#include "resize.h"
#include "qx_scratch.h"

using qx::common::round128;

namespace {

constexpr float kEps = 1.1920929e-07f;  // 2^-23

// The kernel functions, inlined into the table builder.
inline float boxKernel(float x) { return (x >= -0.5f && x < 0.5f) ? 1.0f : 0.0f; }

inline float triangleKernel(float x) {
    const float a = std::fabs(x);
    return a < 1.0f ? 1.0f - a : 0.0f;
}

inline float cubicKernel(float x) {
    const float a = std::fabs(x);
    const float a2 = a * a;
    const float a3 = a * a2;
    if (a < 1.0f) return (1.5f * a3 - 2.5f * a2) + 1.0f;
    if (a < 2.0f) return ((-0.5f * a3 + 2.5f * a2) - 4.0f * a) + 2.0f;
    return 0.0f;
}

inline float lanczos2Kernel(float x) {
    if (!(std::fabs(x) < 2.0f)) return 0.0f;
    const float p = 3.1415927f * x;
    return (std::sin(0.5f * p) * std::sin(p) + kEps) / (p * p * 0.5f + kEps);
}

inline float lanczos3Kernel(float x) {
    if (!(std::fabs(x) < 3.0f)) return 0.0f;
    const float p = 3.1415927f * x;
    const float t = 1.0f / 3.0f;
    return (std::sin(t * p) * std::sin(p) + kEps) / (p * p * t + kEps);
}

// Kernel and base support of an interpolation code (unknown codes: triangle).
using KernelFn = float (*)(float);
void selectKernel(QXBI_INTERP_TYPE type, KernelFn* k, float* support) {
    switch (type) {
        case 1:
            *k = QXBI_GEO_resize_box;
            *support = 1.0f;
            break;
        case 4:
            *k = QXBI_GEO_resize_cubic;
            *support = 4.0f;
            break;
        case 8:
            *k = QXBI_GEO_resize_lanczos2;
            *support = 4.0f;
            break;
        case 16:
            *k = QXBI_GEO_resize_lanczos3;
            *support = 6.0f;
            break;
        default:
            *k = QXBI_GEO_resize_triangle;
            *support = 2.0f;
            break;
    }
}

// Taps per destination position before pruning, and the kernel's stretched
// support and scale. 0 when the count passes the 32-bit range (a shrink by
// more than about 2^31 / support): no table is built for such a pair.
int32_t tapCount(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, float* supportOut, float* scaleOut,
                 float* kscaleOut, KernelFn* kernel) {
    float support;
    selectKernel(type, kernel, &support);
    const float scale = static_cast<float>(dstLen) / static_cast<float>(srcLen);
    float kscale = 1.0f;
    if (dstLen < srcLen) {
        support = support / scale;
        kscale = 1.0f / scale;
    }
    *supportOut = support;
    *scaleOut = scale;
    *kscaleOut = kscale;
    const double taps = static_cast<double>(std::ceil(support)) + 2.0;
    return taps <= static_cast<double>(INT32_MAX) ? static_cast<int32_t>(taps) : 0;
}

// The tap count of the widest kernel (Lanczos-3) for one axis, which bounds
// that of every code: the count the builder forms in single precision, which
// can pass the exact 6 srcLen / dstLen + 3 by a few taps for sources of
// millions of elements. 0 for lengths below 1 and counts past 32 bits.
int64_t widestTapCount(int32_t srcLen, int32_t dstLen) {
    if (srcLen < 1 || dstLen < 1) return 0;
    KernelFn k;
    float support, scale, kscale;
    return tapCount(srcLen, dstLen, 16, &support, &scale, &kscale, &k);
}

// Whether both axes of a resize have a tap count inside 32 bits.
bool tablesFit(QXBI_SIZE src, QXBI_SIZE dst, QXBI_INTERP_TYPE type) {
    KernelFn k;
    float support, scale, kscale;
    return tapCount(src.width, dst.width, type, &support, &scale, &kscale, &k) > 0 &&
           tapCount(src.height, dst.height, type, &support, &scale, &kscale, &k) > 0;
}

// Whether the work buffer suits the layout: 32-bit index and float weight
// tables, and an intermediate image of Acc, all on 128-byte offsets from the
// start. A buffer off that boundary is refused.
template <typename Acc>
bool scratchAligned(const void* buffer) {
    return qx::common::alignedFor<int32_t>(buffer) && qx::common::alignedFor<Acc>(buffer);
}

// Fills the scratch tables (n taps per destination position) with kernel K.
template <typename K>
void fillScratchFrom(int32_t srcLen, int32_t first, int32_t dstLen, K kernel, float support, float scale, float kscale,
                     int32_t n, int32_t* idxS, float* wS) {
    // Dividing by a power of two equals multiplying by its (exact)
    // reciprocal, which is much cheaper: taken for such divisors only.
    auto powerOfTwo = [](float v) {
        int e = 0;
        return v > 0.0f && std::frexp(v, &e) == 0.5f;
    };
    const bool scaleP2 = powerOfTwo(scale);
    const bool kscaleP2 = powerOfTwo(kscale);
    const float invScale = 1.0f / scale;
    const float invKscale = 1.0f / kscale;
    for (int32_t i = first; i < dstLen; ++i) {
        const float pos = 0.5f + static_cast<float>(i);
        const float c = (scaleP2 ? pos * invScale : pos / scale) - 0.5f;
        const int32_t left = static_cast<int32_t>(std::floor(c - 0.5f * support));
        int32_t* ip = idxS + static_cast<ptrdiff_t>(i) * n;
        float* wp = wS + static_cast<ptrdiff_t>(i) * n;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = left + k;
            const float d = c - static_cast<float>(j);
            wp[k] = kernel(kscaleP2 ? d * invKscale : d / kscale);
            ip[k] = j < 0 ? 0 : (j > srcLen - 1 ? srcLen - 1 : j);
        }
        QXBI_GEO_resize_normalize_row(wp, n);
    }
}

template <typename K>
void fillScratch(int32_t srcLen, int32_t dstLen, K kernel, float support, float scale, float kscale, int32_t n,
                 int32_t* idxS, float* wS) {
    fillScratchFrom(srcLen, 0, dstLen, kernel, support, scale, kscale, n, idxS, wS);
}

// Four lanes of the box, triangle and cubic kernels, with the scalar
// kernels' operations and comparisons per lane (NaN gives 0).
struct BoxKernel4 {
    __m128 operator()(__m128 x) const {
        const __m128 in = _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(-0.5f)), _mm_cmplt_ps(x, _mm_set1_ps(0.5f)));
        return _mm_and_ps(in, _mm_set1_ps(1.0f));
    }
};
inline __m128 abs4(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
struct TriangleKernel4 {
    __m128 operator()(__m128 x) const {
        const __m128 a = abs4(x);
        return _mm_and_ps(_mm_cmplt_ps(a, _mm_set1_ps(1.0f)), _mm_sub_ps(_mm_set1_ps(1.0f), a));
    }
};
struct CubicKernel4 {
    __m128 operator()(__m128 x) const {
        const __m128 a = abs4(x);
        const __m128 a2 = _mm_mul_ps(a, a);
        const __m128 a3 = _mm_mul_ps(a, a2);
        const __m128 r1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.5f), a3), _mm_mul_ps(_mm_set1_ps(2.5f), a2)),
                                     _mm_set1_ps(1.0f));
        const __m128 r2 =
            _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.5f), a3), _mm_mul_ps(_mm_set1_ps(2.5f), a2)),
                                  _mm_mul_ps(_mm_set1_ps(4.0f), a)),
                       _mm_set1_ps(2.0f));
        const __m128 lt1 = _mm_cmplt_ps(a, _mm_set1_ps(1.0f));
        const __m128 lt2 = _mm_andnot_ps(lt1, _mm_cmplt_ps(a, _mm_set1_ps(2.0f)));
        return _mm_or_ps(_mm_and_ps(lt1, r1), _mm_and_ps(lt2, r2));
    }
};

// fillScratch for four destination positions at a time (the rest one by
// one): the same single-precision operations per position, lane by lane.
// floor is truncation corrected downwards, exact for the positions' range.
template <typename K4, typename K>
void fillScratch4(int32_t srcLen, int32_t dstLen, K4 kernel4, K kernel, float support, float scale, float kscale,
                  int32_t n, int32_t* idxS, float* wS) {
    auto powerOfTwo = [](float v) {
        int e = 0;
        return v > 0.0f && std::frexp(v, &e) == 0.5f;
    };
    const bool scaleP2 = powerOfTwo(scale);
    const bool kscaleP2 = powerOfTwo(kscale);
    const __m128 vScale = _mm_set1_ps(scale), vInvScale = _mm_set1_ps(1.0f / scale);
    const __m128 vKscale = _mm_set1_ps(kscale), vInvKscale = _mm_set1_ps(1.0f / kscale);
    const __m128 halfSupport = _mm_set1_ps(0.5f * support);
    const int32_t quads = dstLen / 4;
    for (int32_t q = 0; q < quads; ++q) {
        const int32_t i0 = 4 * q;
        const __m128 pos = _mm_add_ps(_mm_set1_ps(0.5f), _mm_cvtepi32_ps(_mm_setr_epi32(i0, i0 + 1, i0 + 2, i0 + 3)));
        const __m128 c = _mm_sub_ps(scaleP2 ? _mm_mul_ps(pos, vInvScale) : _mm_div_ps(pos, vScale), _mm_set1_ps(0.5f));
        const __m128 lf = _mm_sub_ps(c, halfSupport);
        __m128i left = _mm_cvttps_epi32(lf);
        left = _mm_add_epi32(left, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(left), lf)));
        alignas(16) int32_t l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), left);
        __m128 sum = _mm_setzero_ps();
        for (int32_t k = 0; k < n; ++k) {
            const __m128i j = _mm_add_epi32(left, _mm_set1_epi32(k));
            const __m128 d = _mm_sub_ps(c, _mm_cvtepi32_ps(j));
            const __m128 w = kernel4(kscaleP2 ? _mm_mul_ps(d, vInvKscale) : _mm_div_ps(d, vKscale));
            sum = _mm_add_ps(sum, w);
            alignas(16) float wl[4];
            _mm_store_ps(wl, w);
            for (int32_t lane = 0; lane < 4; ++lane) {
                const ptrdiff_t e = static_cast<ptrdiff_t>(i0 + lane) * n + k;
                const int32_t jj = l[lane] + k;
                wS[e] = wl[lane];
                idxS[e] = jj < 0 ? 0 : (jj > srcLen - 1 ? srcLen - 1 : jj);
            }
        }
        alignas(16) float inv[4];
        _mm_store_ps(inv, _mm_div_ps(_mm_set1_ps(1.0f), sum));
        for (int32_t lane = 0; lane < 4; ++lane) {
            float* wp = wS + static_cast<ptrdiff_t>(i0 + lane) * n;
            for (int32_t k = 0; k < n; ++k) wp[k] *= inv[lane];
        }
    }
    // The last positions: the scalar builder over the tables from there on.
    const int32_t done = 4 * quads;
    if (done < dstLen) {
        fillScratchFrom(srcLen, done, dstLen, kernel, support, scale, kscale, n, idxS, wS);
    }
}

// Fills the scratch tables (n taps per destination position) and the list of
// kept tap columns; returns nk.
int32_t buildScratch(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* idxS, float* wS, int32_t* kept,
                     int32_t* nOut) {
    KernelFn kernel;
    float support, scale, kscale;
    const int32_t n = tapCount(srcLen, dstLen, type, &support, &scale, &kscale, &kernel);
    *nOut = n;
    if (n < 1) return 0;  // a count past 32 bits: nothing is written
    switch (type) {
        case 1:
            fillScratch4(
                srcLen, dstLen, BoxKernel4{}, [](float x) { return boxKernel(x); }, support, scale, kscale, n, idxS,
                wS);
            break;
        case 4:
            fillScratch4(
                srcLen, dstLen, CubicKernel4{}, [](float x) { return cubicKernel(x); }, support, scale, kscale, n, idxS,
                wS);
            break;
        case 8:
            fillScratch(
                srcLen, dstLen, [](float x) { return lanczos2Kernel(x); }, support, scale, kscale, n, idxS, wS);
            break;
        case 16:
            fillScratch(
                srcLen, dstLen, [](float x) { return lanczos3Kernel(x); }, support, scale, kscale, n, idxS, wS);
            break;
        default:
            fillScratch4(
                srcLen, dstLen, TriangleKernel4{}, [](float x) { return triangleKernel(x); }, support, scale, kscale, n,
                idxS, wS);
            break;
    }
    // Column sums, each in ascending position order, all columns side by side
    // (n independent sums) in the kept list's own memory: the sum of column k
    // is read before kept[nk <= k] is written.
    auto sumAt = [kept](int32_t k) {
        float v;
        std::memcpy(&v, kept + k, sizeof v);
        return v;
    };
    auto setSum = [kept](int32_t k, float v) { std::memcpy(kept + k, &v, sizeof v); };
    for (int32_t k = 0; k < n; ++k) setSum(k, 0.0f);
    for (int32_t i = 0; i < dstLen; ++i) {
        const float* wp = wS + static_cast<ptrdiff_t>(i) * n;
        for (int32_t k = 0; k < n; ++k) setSum(k, sumAt(k) + wp[k]);
    }
    int32_t nk = 0;
    for (int32_t k = 0; k < n; ++k) {
        const float sum = sumAt(k);
        if (sum > kEps || sum < -kEps) kept[nk++] = k;
    }
    return nk;
}

struct Layout {
    uint64_t a, b, imgElems;
};

Layout computeLayout(QXBI_SIZE src, QXBI_SIZE dst) {
    int64_t m = src.width;
    if (src.height > m) m = src.height;
    if (dst.width > m) m = dst.width;
    if (dst.height > m) m = dst.height;
    if (m < 0) m = 0;
    Layout l;
    // Index and weight tables: dstLen * n < 9 m entries for any kernel and scale.
    l.b = round128(36u * static_cast<uint64_t>(m));
    // Kept-tap list: n <= 6 m + 3 entries (Lanczos-3 shrinking m positions to
    // 1), or the few more that the single-precision count gives for long axes.
    const uint64_t taps =
        std::max({6u * static_cast<uint64_t>(m) + 4u, static_cast<uint64_t>(widestTapCount(src.width, dst.width)),
                  static_cast<uint64_t>(widestTapCount(src.height, dst.height))});
    l.a = round128(4u * taps);
    // Intermediate image: source width x destination height (below 2^62).
    const int64_t w = src.width > 0 ? src.width : 0;
    const int64_t h = dst.height > 0 ? dst.height : 0;
    l.imgElems = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return l;
}

// Carves the work buffer at base (null: counts only) into ptrs, block after
// block: final index and weight tables, kept-tap list, the two scratch
// tables (the 64f layout lets them share the final tables instead) and the
// intermediate image of elemBytes per element. Returns the total byte count,
// UINT64_MAX (and null blocks) when the layout does not fit 64 bits.
uint64_t carveLayout(void* ptrs[6], QXBI_SIZE src, QXBI_SIZE dst, uint64_t elemBytes, uint8_t* base) {
    const Layout l = computeLayout(src, dst);
    qx::common::ScratchCarver c(base);
    ptrs[0] = c.takeBytes(l.b);
    ptrs[1] = c.takeBytes(l.b);
    ptrs[4] = c.takeBytes(l.a);
    if (elemBytes == 8) {
        ptrs[2] = ptrs[0];
        ptrs[3] = ptrs[1];
    } else {
        ptrs[2] = c.takeBytes(l.b);
        ptrs[3] = c.takeBytes(l.b);
    }
    uint64_t imgBytes = 0;
    if (!qx::common::mulFits(l.imgElems, elemBytes, &imgBytes)) c.setOverflow();
    ptrs[5] = c.takeBytes(imgBytes);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

// Builds the scratch tables and compacts them: tap m of destination entry i
// goes to index/weight[first(i, nk) + kStride * m]. Returns nk.
template <int32_t kStride, typename First>
int32_t compactTable(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* index, float* weight,
                     int32_t* indexScratch, float* weightScratch, int32_t* kept, First first) {
    int32_t n = 0;
    const int32_t nk = buildScratch(srcLen, dstLen, type, indexScratch, weightScratch, kept, &n);
    for (int32_t i = 0; i < dstLen; ++i) {
        const ptrdiff_t so = static_cast<ptrdiff_t>(i) * n;
        const ptrdiff_t base = first(i, nk);
        for (int32_t m = 0; m < nk; ++m) {
            index[base + kStride * m] = indexScratch[so + kept[m]];
            weight[base + kStride * m] = weightScratch[so + kept[m]];
        }
    }
    return nk;
}

// Destination conversions: halves away from zero, saturated to the range
// (NaN gives 0). Truncation is the integer conversion of an in-range value.
template <typename T>
inline T convertInt(float acc) {
    const double v = static_cast<double>(acc);
    constexpr double kLo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHi = static_cast<double>(std::numeric_limits<T>::max());
    if (v >= kHi) return std::numeric_limits<T>::max();
    if (v <= kLo) return std::numeric_limits<T>::min();
    if (v != v) return T(0);
    return static_cast<T>(v >= 0.0 ? static_cast<int64_t>(v + 0.5) : static_cast<int64_t>(v - 0.5));
}

template <typename T>
struct Conv {
    static T apply(float acc) { return convertInt<T>(acc); }
};
template <>
struct Conv<uint8_t> {
    // Below 0 or NaN: 0; else trunc(double(acc) + 0.5), at most 255.
    static uint8_t apply(float acc) {
        if (!(acc >= 0.0f)) return 0;
        if (acc >= 254.5f) return 255;
        return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(acc) + 0.5));
    }
};
template <>
struct Conv<float> {
    static float apply(float acc) { return acc; }
};

template <typename T>
void copyRegion(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi);
template <>
void copyRegion(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_8u_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const uint16_t* s, int32_t ss, uint16_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_16u_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const int16_t* s, int32_t ss, int16_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_16s_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const uint32_t* s, int32_t ss, uint32_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_32u_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const int32_t* s, int32_t ss, int32_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_32s_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const float* s, int32_t ss, float* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_32f_C1R(s, ss, d, ds, r);
}
template <>
void copyRegion(const double* s, int32_t ss, double* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_64f_C1R(s, ss, d, ds, r);
}

// Four elements widened to float, exactly as the scalar conversions do.
inline __m128 load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i z = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z));
}
inline __m128 load4(const uint16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}
inline __m128 load4(const int16_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
inline __m128 load4(const int32_t* p) { return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
inline __m128 load4(const uint32_t* p) {
    // float(hi) * 65536 and float(lo) are exact; their sum rounds once, as the
    // scalar conversion of the whole value does.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 16)), _mm_set1_ps(65536.0f));
    const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)));
    return _mm_add_ps(hi, lo);
}
inline __m128 load4(const float* p) { return _mm_loadu_ps(p); }

// Four destination elements from four sums, as Conv<T>::apply does per lane.
template <typename T>
inline void store4(T* d, __m128 acc) {
    alignas(16) float out[4];
    _mm_store_ps(out, acc);
    for (int32_t l = 0; l < 4; ++l) d[l] = Conv<T>::apply(out[l]);
}
template <>
inline void store4(uint8_t* d, __m128 acc) {
    // max(acc, 0) gives 0 for NaN; the clamp to 254.5 makes 255 after rounding.
    const __m128 a = _mm_min_ps(_mm_max_ps(acc, _mm_setzero_ps()), _mm_set1_ps(254.5f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(a), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), half));
    __m128i v = _mm_unpacklo_epi64(lo, hi);
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const int32_t packed = _mm_cvtsi128_si32(v);
    std::memcpy(d, &packed, 4);
}

// Horizontal pass over tables grouped by four destination columns (entry
// (i, m) at (i / 4) * 4 * nk + 4 * m + i % 4); same sums as the plain pass.
template <typename T>
void horizontalGrouped(const float* inter, int32_t sw, T* dst, int32_t dstStep, QXBI_SIZE dstSize, const int32_t* gi,
                       const float* gw, int32_t nk) {
    const int32_t full = dstSize.width / 4;
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const float* row = inter + static_cast<ptrdiff_t>(y) * sw;
        T* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int32_t g = 0; g < full; ++g) {
            const ptrdiff_t base = static_cast<ptrdiff_t>(g) * 4 * nk;
            __m128 acc = _mm_setzero_ps();
            for (int32_t m = 0; m < nk; ++m) {
                const int32_t* ii = gi + base + 4 * m;
                const __m128 v = _mm_setr_ps(row[ii[0]], row[ii[1]], row[ii[2]], row[ii[3]]);
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(gw + base + 4 * m), v));
            }
            store4(d + 4 * g, acc);
        }
        for (int32_t x = 4 * full; x < dstSize.width; ++x) {
            const ptrdiff_t base = static_cast<ptrdiff_t>(full) * 4 * nk + (x % 4);
            float acc = 0.0f;
            for (int32_t m = 0; m < nk; ++m) acc = acc + gw[base + 4 * m] * row[gi[base + 4 * m]];
            d[x] = Conv<T>::apply(acc);
        }
    }
}

// Acc is the intermediate element (float, or double for 64f).
template <typename T, typename Acc>
void ResizeImpl(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, QXBI_SIZE dstSize,
                QXBI_INTERP_TYPE type, uint8_t* buffer) {
    if (srcSize.width == dstSize.width && srcSize.height == dstSize.height) {
        copyRegion<T>(src, srcStep, dst, dstStep, srcSize);
        return;
    }
    if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1) return;
    // Shrinks whose tap count passes 32 bits have no tables: nothing is written.
    if (!tablesFit(srcSize, dstSize, type)) return;
    if (!scratchAligned<Acc>(buffer)) return;
    void* p[6];
    uint64_t total = 0;
    if (sizeof(Acc) == 8)
        QXBI_GEO_resize_alloc_mem_64f(p, srcSize, dstSize, buffer, &total);
    else
        QXBI_GEO_resize_alloc_mem_32f(p, srcSize, dstSize, buffer, &total);
    int32_t* index = static_cast<int32_t*>(p[0]);
    float* weight = static_cast<float*>(p[1]);
    int32_t* idxS = static_cast<int32_t*>(p[2]);
    float* wS = static_cast<float*>(p[3]);
    int32_t* kept = static_cast<int32_t*>(p[4]);
    Acc* inter = static_cast<Acc*>(p[5]);
    const int32_t sw = srcSize.width;

    // The two passes over the source values times 2^-k, the sums times 2^k
    // going to the destination; rescue: only to the destination pixels that
    // are not finite (the vector forms are skipped, their sums are the same),
    // and taps of weight 0 are passed over: they add nothing to a finite sum
    // (which starts at +0 and so never is -0), but 0 x infinity would make
    // NaN of a position whose weighted taps are all finite.
    auto passes = [&](int k, bool rescue) {
        // Vertical pass: every source column, destination row count.
        int32_t nk = QXBI_GEO_resize_map_table(srcSize.height, dstSize.height, type, index, weight, idxS, wS, kept);
        for (int32_t y = 0; y < dstSize.height; ++y) {
            Acc* row = inter + static_cast<ptrdiff_t>(y) * sw;
            for (int32_t x = 0; x < sw; ++x) row[x] = Acc(0);
            const int32_t* ip = index + static_cast<ptrdiff_t>(y) * nk;
            const float* wp = weight + static_cast<ptrdiff_t>(y) * nk;
            for (int32_t m = 0; m < nk; ++m) {
                const T* s = src + static_cast<ptrdiff_t>(ip[m]) * srcStep;
                const Acc w = static_cast<Acc>(wp[m]);
                int32_t x = 0;
                if constexpr (std::is_same_v<Acc, float>) {
                    // Four columns at a time; the same float operations per element.
                    const __m128 w4 = _mm_set1_ps(w);
                    for (; x + 4 <= sw && !rescue; x += 4)
                        _mm_storeu_ps(row + x, _mm_add_ps(_mm_loadu_ps(row + x), _mm_mul_ps(load4(s + x), w4)));
                }
                if (rescue) {
                    if (w == Acc(0)) continue;
                    for (; x < sw; ++x) row[x] = row[x] + std::ldexp(static_cast<Acc>(s[x]), -k) * w;
                }
                for (; x < sw; ++x) row[x] = row[x] + static_cast<Acc>(s[x]) * w;
            }
        }

        // Horizontal pass into the destination.
        if constexpr (std::is_same_v<Acc, float>) {
            // Taps of four neighbouring destination columns side by side, when the
            // grouped tables fit the table block (not for shrinks to a few pixels).
            KernelFn kf;
            float support, scale, kscale;
            const int64_t n = tapCount(srcSize.width, dstSize.width, type, &support, &scale, &kscale, &kf);
            const int64_t groups = (static_cast<int64_t>(dstSize.width) + 3) / 4;
            if (!rescue && groups * 4 * n * 4 <= static_cast<int64_t>(computeLayout(srcSize, dstSize).b)) {
                nk = QXBI_GEO_resize_map_table_sse_horz(srcSize.width, dstSize.width, type, index, weight, idxS, wS,
                                                        kept);
                horizontalGrouped<T>(inter, sw, dst, dstStep, dstSize, index, weight, nk);
                return;
            }
        }
        nk = QXBI_GEO_resize_map_table(srcSize.width, dstSize.width, type, index, weight, idxS, wS, kept);
        for (int32_t y = 0; y < dstSize.height; ++y) {
            const Acc* row = inter + static_cast<ptrdiff_t>(y) * sw;
            T* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
            for (int32_t x = 0; x < dstSize.width; ++x) {
                const int32_t* ip = index + static_cast<ptrdiff_t>(x) * nk;
                const float* wp = weight + static_cast<ptrdiff_t>(x) * nk;
                Acc acc = Acc(0);
                if (rescue) {
                    for (int32_t m = 0; m < nk; ++m)
                        if (wp[m] != 0.0f) acc = acc + static_cast<Acc>(wp[m]) * row[ip[m]];
                } else {
                    for (int32_t m = 0; m < nk; ++m) acc = acc + static_cast<Acc>(wp[m]) * row[ip[m]];
                }
                if (rescue) {
                    if constexpr (std::is_floating_point_v<T>)
                        if (!std::isfinite(d[x])) d[x] = static_cast<T>(std::ldexp(acc, k));
                } else if constexpr (sizeof(Acc) == 8) {
                    d[x] = static_cast<T>(acc);
                } else {
                    d[x] = Conv<T>::apply(acc);
                }
            }
        }
    };
    passes(0, false);
    if constexpr (std::is_floating_point_v<T>) {
        // Both passes in the wider type W, with the weights of every position
        // divided by their sum, into the destination pixels that are not finite.
        auto widePasses = [&] {
            using W = qx::filter::Wider<Acc>;
            int32_t nk = QXBI_GEO_resize_map_table(srcSize.height, dstSize.height, type, index, weight, idxS, wS, kept);
            for (int32_t y = 0; y < dstSize.height; ++y) {
                Acc* row = inter + static_cast<ptrdiff_t>(y) * sw;
                const int32_t* ip = index + static_cast<ptrdiff_t>(y) * nk;
                const float* wp = weight + static_cast<ptrdiff_t>(y) * nk;
                for (int32_t x = 0; x < sw; ++x) {
                    W acc = 0, sum = 0;
                    for (int32_t m = 0; m < nk; ++m) {
                        if (wp[m] == 0.0f) continue;
                        acc += static_cast<W>(wp[m]) * static_cast<W>(src[static_cast<ptrdiff_t>(ip[m]) * srcStep + x]);
                        sum += static_cast<W>(wp[m]);
                    }
                    row[x] = qx::filter::narrow<Acc>(sum != 0 ? acc / sum : acc);
                }
            }
            nk = QXBI_GEO_resize_map_table(srcSize.width, dstSize.width, type, index, weight, idxS, wS, kept);
            for (int32_t y = 0; y < dstSize.height; ++y) {
                const Acc* row = inter + static_cast<ptrdiff_t>(y) * sw;
                T* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
                for (int32_t x = 0; x < dstSize.width; ++x) {
                    if (std::isfinite(d[x])) continue;
                    const int32_t* ip = index + static_cast<ptrdiff_t>(x) * nk;
                    const float* wp = weight + static_cast<ptrdiff_t>(x) * nk;
                    W acc = 0, sum = 0;
                    for (int32_t m = 0; m < nk; ++m) {
                        if (wp[m] == 0.0f) continue;
                        acc += static_cast<W>(wp[m]) * static_cast<W>(row[ip[m]]);
                        sum += static_cast<W>(wp[m]);
                    }
                    d[x] = qx::filter::narrow<T>(sum != 0 ? acc / sum : acc);
                }
            }
        };
        // Sums of finite values near the top of the range can pass it on the
        // way (the positive taps weigh more than 1 together) although the
        // result lies inside it, and a tap of weight 0 on an infinity makes
        // NaN. Such pixels are computed again from the source scaled by the
        // power of two that brings its largest finite magnitude below 1
        // (exact), with the same operations but without the taps of weight 0;
        // every other pixel keeps the bits it has.
        auto spoiltPixels = [&] {
            for (int32_t y = 0; y < dstSize.height; ++y)
                for (int32_t x = 0; x < dstSize.width; ++x)
                    if (!std::isfinite(dst[static_cast<ptrdiff_t>(y) * dstStep + x])) return true;
            return false;
        };
        if (!spoiltPixels()) return;
        T big = T(0);
        for (int32_t y = 0; y < srcSize.height; ++y)
            for (int32_t x = 0; x < srcSize.width; ++x) {
                const T v = std::fabs(src[static_cast<ptrdiff_t>(y) * srcStep + x]);
                if (std::isfinite(v)) big = v > big ? v : big;
            }
        int k = 0;
        std::frexp(big, &k);
        passes(k, true);
        // Pixels still not finite have sums at the very top of the range,
        // where the float weights (whose sum is 1 only up to a few units in
        // the last place) decide between the largest value and infinity: a
        // constant image of the largest value came out infinite. They are
        // computed once more in a wider type, each position's sum divided by
        // the sum its weights actually have; a pixel whose value leaves the
        // range that way (the overshoot of the cubic and Lanczos kernels)
        // stays infinite, every other pixel keeps the bits it has.
        if (spoiltPixels()) widePasses();
    }
}

}  // namespace

namespace qx::filter {

void resize8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
              QXBI_INTERP_TYPE type, uint8_t* buffer, qx::common::SimdLevel level) {
    using qx::common::SimdLevel;
    const bool same = srcSize.width == dstSize.width && srcSize.height == dstSize.height;
    const bool empty = srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1;
    if (!same && !empty && !tablesFit(srcSize, dstSize, type)) return;
    // Scratch off its elements' boundary is refused at every level alike,
    // also where a vector form would not use it.
    if (!same && !empty && !scratchAligned<float>(buffer)) return;
    if (level >= SimdLevel::kAvx2 && !same && !empty &&
        resize8uAvx2(src, srcStep, srcSize, dst, dstStep, dstSize, type, buffer, level >= SimdLevel::kAvx512))
        return;
    ResizeImpl<uint8_t, float>(src, srcStep, srcSize, dst, dstStep, dstSize, type, buffer);
}

}  // namespace qx::filter

extern "C" {

float QXBI_GEO_resize_box(float x) { return boxKernel(x); }

float QXBI_GEO_resize_triangle(float x) { return triangleKernel(x); }

float QXBI_GEO_resize_cubic(float x) { return cubicKernel(x); }

float QXBI_GEO_resize_lanczos2(float x) { return lanczos2Kernel(x); }

float QXBI_GEO_resize_lanczos3(float x) { return lanczos3Kernel(x); }

void QXBI_GEO_resize_normalize_row(float* w, int32_t n) {
    if (n < 1) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += w[i];
    float inv = 1.0f / sum;
    if (!std::isfinite(inv) || inv == 0.0f) {
        // A sum below about 2^-128 has no finite reciprocal, and a sum past
        // the range none but 0: the weights would come out infinite or 0.
        // Finite weights are first scaled by the power of two that brings the
        // largest below 1 (exact but for subnormal results beside weights
        // near the top of the range, which the division leaves far below
        // float precision anyway), then summed and divided as before. A sum
        // of exactly 0, or a weight that is not finite, stays as it was.
        float big = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            if (!std::isfinite(w[i])) {
                big = 0.0f;
                break;
            }
            big = std::max(big, std::fabs(w[i]));
        }
        if (big > 0.0f) {
            int k = 0;
            std::frexp(big, &k);
            sum = 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                w[i] = std::ldexp(w[i], -k);
                sum += w[i];
            }
            inv = 1.0f / sum;
        }
    }
    for (int32_t i = 0; i < n; ++i) w[i] *= inv;
}

int32_t QXBI_GEO_resize_map_table(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* index, float* weight,
                                  int32_t* indexScratch, float* weightScratch, int32_t* kept) {
    // The destination entry never lies after its source entry, so this also
    // works when the final and scratch tables share memory.
    return compactTable<1>(srcLen, dstLen, type, index, weight, indexScratch, weightScratch, kept,
                           [](int32_t i, int32_t nk) { return static_cast<ptrdiff_t>(i) * nk; });
}

int32_t QXBI_GEO_resize_map_table_sse_horz(int32_t srcLen, int32_t dstLen, QXBI_INTERP_TYPE type, int32_t* index,
                                           float* weight, int32_t* indexScratch, float* weightScratch, int32_t* kept) {
    return compactTable<4>(srcLen, dstLen, type, index, weight, indexScratch, weightScratch, kept,
                           [](int32_t i, int32_t nk) { return static_cast<ptrdiff_t>(i / 4) * 4 * nk + (i % 4); });
}

void QXBI_GEO_resize_alloc_mem_32f(void* ptrs[6], QXBI_SIZE src, QXBI_SIZE dst, uint8_t* base, uint64_t* size) {
    *size = carveLayout(ptrs, src, dst, 4, base);
}

void QXBI_GEO_resize_alloc_mem_64f(void* ptrs[6], QXBI_SIZE src, QXBI_SIZE dst, uint8_t* base, uint64_t* size) {
    *size = carveLayout(ptrs, src, dst, 8, base);
}

void _QXBI_ResizeBufferSize_32f(QXBI_SIZE src, QXBI_SIZE dst, uint64_t* size) {
    void* p[6];
    *size = carveLayout(p, src, dst, 4, nullptr);
}

void _QXBI_ResizeBufferSize_64f(QXBI_SIZE src, QXBI_SIZE dst, uint64_t* size) {
    void* p[6];
    *size = carveLayout(p, src, dst, 8, nullptr);
}

#define QX_RESIZE(SUF, T, F)                                                                                 \
    void _QXBI_Resize_##SUF##_C1R(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep, \
                                  QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer) {               \
        ResizeImpl<T, F>(src, srcStep, srcSize, dst, dstStep, dstSize, type, buffer);                        \
    }

void _QXBI_Resize_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer) {
    qx::filter::resize8u(src, srcStep, srcSize, dst, dstStep, dstSize, type, buffer, qx::common::usableSimdLevel());
}

QX_RESIZE(16u, uint16_t, float)
QX_RESIZE(16s, int16_t, float)
QX_RESIZE(32u, uint32_t, float)
QX_RESIZE(32s, int32_t, float)
QX_RESIZE(32f, float, float)
QX_RESIZE(64f, double, double)

#undef QX_RESIZE

}  // extern "C"
