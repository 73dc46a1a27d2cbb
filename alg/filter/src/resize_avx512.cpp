// 8-bit resize, float arrangement in sixteen lanes (AVX-512 F): the base
// form's operations (products, then sums in tap order, from 0) for one
// destination row at a time, as the AVX2 float arrangement does with eight:
// the vertical sums of a row into the row buffer, then the horizontal taps of
// sixteen neighbouring positions from one window of sixteen row elements by a
// lane permutation, from the row's even or odd elements by a plain load where
// they step by 2 (shrinking by 2), or gathered where they spread otherwise. The rounding is the
// AVX2 form's: 0 below 0 or NaN, at most 255, trunc(a + 0.5) with the lanes
// below one half masked to 0. Also the box halving of the AVX2 form (box2Rows)
// on 64 outputs per step. Compiled for AVX-512 F and BW by its file name
// (cmake/QxAlgArea.cmake); called only where the CPU has them.
#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resize.h"

namespace {

constexpr int32_t kMaxRows = 64;

// Conversions, permutations, gathers, max and min through their masked forms with
// every lane set: the same instructions, while the unmasked forms' undefined
// pass-through operand trips -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;

// Sixteen bytes widened to float lanes.
inline __m512 load16(const uint8_t* q) {
    return _mm512_maskz_cvtepi32_ps(
        kAll, _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
}

void floatRows16(const uint8_t* src, int32_t srcStep, int32_t sw, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
                 const int32_t* yIdx, const float* yW, int32_t nky, const int32_t* gi, const float* gw,
                 const int32_t* gbase, int32_t nkx, float* tmp, float* even, float* odd) {
    const int32_t dw = dstSize.width;
    const int32_t groups = (dw + 15) / 16;
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const uint8_t* rows[kMaxRows];
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const int32_t* iy = yIdx + static_cast<ptrdiff_t>(y) * nky;
        const float* wy = yW + static_cast<ptrdiff_t>(y) * nky;
        for (int32_t m = 0; m < nky; ++m) rows[m] = src + static_cast<ptrdiff_t>(iy[m]) * srcStep;
        int32_t x = 0;
        if (nky == 2) {
            // Two taps (linear enlarging): the same two products and sums.
            const __m512 w0 = _mm512_set1_ps(wy[0]), w1 = _mm512_set1_ps(wy[1]);
            for (; x + 32 <= sw; x += 32) {
                const __m512 a0 = _mm512_add_ps(_mm512_add_ps(zero, _mm512_mul_ps(load16(rows[0] + x), w0)),
                                                _mm512_mul_ps(load16(rows[1] + x), w1));
                const __m512 a1 = _mm512_add_ps(_mm512_add_ps(zero, _mm512_mul_ps(load16(rows[0] + x + 16), w0)),
                                                _mm512_mul_ps(load16(rows[1] + x + 16), w1));
                _mm512_storeu_ps(tmp + x, a0);
                _mm512_storeu_ps(tmp + x + 16, a1);
            }
        }
        for (; x + 16 <= sw; x += 16) {
            __m512 a = zero;
            for (int32_t m = 0; m < nky; ++m)
                a = _mm512_add_ps(a, _mm512_mul_ps(load16(rows[m] + x), _mm512_set1_ps(wy[m])));
            _mm512_storeu_ps(tmp + x, a);
        }
        for (; x < sw; ++x) {
            float acc = 0.0f;
            for (int32_t m = 0; m < nky; ++m) acc = acc + static_cast<float>(rows[m][x]) * wy[m];
            tmp[x] = acc;
        }
        if (even != nullptr) {
            // The row's even and odd elements apart, for the kStrided groups.
            const __m512i evenIdx = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const __m512i oddIdx = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
            int32_t e = 0;
            for (; e + 32 <= sw; e += 32) {
                const __m512 lo = _mm512_loadu_ps(tmp + e), hi = _mm512_loadu_ps(tmp + e + 16);
                _mm512_storeu_ps(even + e / 2, _mm512_maskz_permutex2var_ps(kAll, lo, evenIdx, hi));
                _mm512_storeu_ps(odd + e / 2, _mm512_maskz_permutex2var_ps(kAll, lo, oddIdx, hi));
            }
            qx::filter::splitRowFrom(tmp, e, sw, even, odd);
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int32_t g = 0; g < groups; ++g) {
            const ptrdiff_t base = static_cast<ptrdiff_t>(g) * nkx * 16;
            __m512 acc = zero;
            if (nkx == 2 && gbase[g] >= 0) {
                // Two taps (linear enlarging): the same two products and sums.
                const __m512 window = _mm512_loadu_ps(tmp + gbase[g]);
                const __m512 x0 = _mm512_maskz_permutexvar_ps(kAll, _mm512_loadu_si512(gi + base), window);
                const __m512 x1 = _mm512_maskz_permutexvar_ps(kAll, _mm512_loadu_si512(gi + base + 16), window);
                acc = _mm512_add_ps(_mm512_add_ps(acc, _mm512_mul_ps(_mm512_loadu_ps(gw + base), x0)),
                                    _mm512_mul_ps(_mm512_loadu_ps(gw + base + 16), x1));
            } else if (gbase[g] >= 0) {
                const __m512 window = _mm512_loadu_ps(tmp + gbase[g]);
                for (int32_t m = 0; m < nkx; ++m) {
                    const __m512i vi = _mm512_loadu_si512(gi + base + 16 * m);
                    acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_loadu_ps(gw + base + 16 * m),
                                                           _mm512_maskz_permutexvar_ps(kAll, vi, window)));
                }
            } else if (gbase[g] == qx::filter::kStrided) {
                // Lane l of tap m reads column gi[m] + 2 l: sixteen
                // consecutive elements of the even or odd row.
                for (int32_t m = 0; m < nkx; ++m) {
                    const int32_t c = gi[base + 16 * m];
                    const float* half = (c & 1) != 0 ? odd : even;
                    acc = _mm512_add_ps(
                        acc, _mm512_mul_ps(_mm512_loadu_ps(gw + base + 16 * m), _mm512_loadu_ps(half + (c >> 1))));
                }
            } else {
                for (int32_t m = 0; m < nkx; ++m) {
                    const __m512i vi = _mm512_loadu_si512(gi + base + 16 * m);
                    acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_loadu_ps(gw + base + 16 * m),
                                                           _mm512_mask_i32gather_ps(zero, kAll, vi, tmp, 4)));
                }
            }
            // 0 below 0 or NaN (max takes its second operand then), at most
            // 255; then trunc(a + 0.5), exact for a >= 0.5 (see the AVX2
            // form), 0 for the lanes below one half.
            const __m512 a = _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, acc, zero), top);
            const __m512i r =
                _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(a, half, _CMP_GE_OQ), _mm512_add_ps(a, half));
            const __m128i b = _mm512_maskz_cvtepi32_epi8(kAll, r);
            if (16 * g + 16 <= dw) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * g), b);
            } else {
                uint8_t last[16];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(last), b);
                std::memcpy(d + 16 * g, last, static_cast<size_t>(dw - 16 * g));
            }
        }
    }
}

}  // namespace

namespace qx::filter {

bool resize8uFloatAvx512(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const int32_t* xIdx, const float* xW, int32_t nkx, const int32_t* yIdx,
                         const float* yW, int32_t nky, uint8_t* work, uint64_t workBytes) {
    const int32_t sw = srcSize.width;
    const int32_t dw = dstSize.width;
    if (nky > kMaxRows) return false;
    // The row buffer, the horizontal taps in groups of sixteen and the
    // window bases.
    TapGroups t;
    if (!groupTaps<16>(sw, dw, xIdx, xW, nkx, work, workBytes, &t)) return false;
    floatRows16(src, srcStep, sw, dst, dstStep, dstSize, yIdx, yW, nky, t.gi, t.gw, t.gbase, nkx, t.tmp, t.even, t.odd);
    return true;
}

void box2RowsAvx512(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize) {
    const int32_t dw = dstSize.width;
    const __m512i ones = _mm512_set1_epi8(1);
    const __m512i two = _mm512_set1_epi16(2);
    // Qwords of the packed bytes back in position order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    // 64 outputs from source column 2x on: byte pairs summed by the
    // multiply-add with ones (at most 510), the two rows added (at most
    // 1020), rounded and shifted in 16-bit lanes, packed back in order.
    auto step = [&](const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t x) {
        const uint8_t* pa = a + 2 * static_cast<ptrdiff_t>(x);
        const uint8_t* pb = b + 2 * static_cast<ptrdiff_t>(x);
        const __m512i lo = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(pa), ones),
                                            _mm512_maddubs_epi16(_mm512_loadu_si512(pb), ones));
        const __m512i hi = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(pa + 64), ones),
                                            _mm512_maddubs_epi16(_mm512_loadu_si512(pb + 64), ones));
        const __m512i l = _mm512_srli_epi16(_mm512_add_epi16(lo, two), 2);
        const __m512i h = _mm512_srli_epi16(_mm512_add_epi16(hi, two), 2);
        _mm512_storeu_si512(d + x, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(l, h)));
    };
    for (int32_t y = 0; y < dstSize.height; ++y) {
        const uint8_t* a = src + 2 * static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* b = a + srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        int32_t x = 0;
        for (; x + 64 <= dw; x += 64) step(a, b, d, x);
        if (x < dw && dw >= 64) {
            step(a, b, d, dw - 64);  // ends at the row end, overlapping the step before
            x = dw;
        }
        for (; x < dw; ++x) {
            const int32_t n = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
            d[x] = static_cast<uint8_t>((n + 2) >> 2);
        }
    }
}

// The byte permutation needs AVX-512 VBMI as well (the caller checks it).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool nearestRowsAvx512(const uint8_t* src, int32_t srcStep,
                                                                              QXBI_SIZE srcSize, uint8_t* dst,
                                                                              int32_t dstStep, QXBI_SIZE dstSize,
                                                                              const int32_t* selX, const int32_t* selY,
                                                                              uint8_t* work, uint64_t workBytes) {
    const int32_t sw = srcSize.width;
    const int32_t dw = dstSize.width;
    // Per group of 64 positions: the first source column of its window and
    // the byte offsets into the window.
    const uint64_t groups = (static_cast<uint64_t>(dw) + 63) / 64;
    if (groups * 68 > workBytes) return false;
    uint8_t* off = work;
    int32_t* base = reinterpret_cast<int32_t*>(work + 64 * groups);
    for (uint64_t g = 0; g < groups; ++g) {
        const int64_t i0 = static_cast<int64_t>(64 * g);
        const int64_t n = dw - i0 < 64 ? dw - i0 : 64;
        int32_t lo = selX[i0], hi = selX[i0];
        for (int64_t l = 1; l < n; ++l) {
            lo = selX[i0 + l] < lo ? selX[i0 + l] : lo;
            hi = selX[i0 + l] > hi ? selX[i0 + l] : hi;
        }
        if (hi - lo >= 64) return false;  // spread wider than one window
        base[g] = lo;
        for (int64_t l = 0; l < 64; ++l) off[i0 + l] = l < n ? static_cast<uint8_t>(selX[i0 + l] - lo) : 0;
    }
    constexpr __mmask64 kAllBytes = ~__mmask64{0};
    for (int32_t y = 0; y < dstSize.height; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        if (y > 0 && selY[y] == selY[y - 1]) {
            std::memcpy(d, d - dstStep, static_cast<size_t>(dw));
            continue;
        }
        const uint8_t* row = src + static_cast<ptrdiff_t>(selY[y]) * srcStep;
        for (uint64_t g = 0; g < groups; ++g) {
            // The window's bytes up to the row end only (the masked load
            // reads nothing past it); every offset stays below that end.
            const int32_t avail = sw - base[g];
            const __mmask64 in = avail >= 64 ? kAllBytes : (__mmask64{1} << avail) - 1;
            const __m512i window = _mm512_maskz_loadu_epi8(in, row + base[g]);
            const __m512i v = _mm512_maskz_permutexvar_epi8(kAllBytes, _mm512_loadu_si512(off + 64 * g), window);
            const int64_t i0 = static_cast<int64_t>(64 * g);
            if (i0 + 64 <= dw)
                _mm512_storeu_si512(d + i0, v);
            else
                _mm512_mask_storeu_epi8(d + i0, (__mmask64{1} << (dw - i0)) - 1, v);
        }
    }
    return true;
}

}  // namespace qx::filter
