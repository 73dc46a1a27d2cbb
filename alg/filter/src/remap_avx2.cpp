// Bilinear 8-bit remap, AVX2 form: eight destination pixels per step with the
// scalar kernel's operations per lane (the fractions, the two row blends and
// the column blend in the same order, then floor(s + 0.5) at most 255). The
// two pixels of a row pair come from one 32-bit gather at the left pixel, so
// the gather's four bytes lie in the row only for left pixels up to the
// fourth last column; a step with an inside position further right, or below
// the last row (the last row index rounded up in float), is sampled pixel by
// pixel (the bytes after a row, its padding, may not be readable). Compiled for AVX2 by its file name
// (cmake/QxAlgArea.cmake); called only at AVX level 2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "remap.h"

namespace {

// The scalar bilinear sample at an inside position (0 <= x <= last column,
// 0 <= y <= last row), as the plain kernel computes it.
inline uint8_t sampleInside(const uint8_t* src, int32_t srcStep, int32_t lastX, int32_t lastY, float x, float y) {
    int32_t i = lastX, j = lastY;
    float tx = 0.0f, ty = 0.0f;
    // The last indices compared in double, as the plain kernel does (in
    // float they can round down beyond 2^24).
    if (static_cast<double>(x) < static_cast<double>(lastX)) {
        i = static_cast<int32_t>(x);
        tx = x - static_cast<float>(i);
    }
    if (static_cast<double>(y) < static_cast<double>(lastY)) {
        j = static_cast<int32_t>(y);
        ty = y - static_cast<float>(j);
    }
    const int32_t i1 = i < lastX ? i + 1 : lastX;
    const int32_t j1 = j < lastY ? j + 1 : lastY;
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(j) * srcStep;
    const uint8_t* r1 = src + static_cast<ptrdiff_t>(j1) * srcStep;
    const float wx0 = 1.0f - tx;
    const float wy0 = 1.0f - ty;
    const float s = (static_cast<float>(r0[i]) * wx0 + static_cast<float>(r0[i1]) * tx) * wy0 +
                    (static_cast<float>(r1[i]) * wx0 + static_cast<float>(r1[i1]) * tx) * ty;
    const double d = static_cast<double>(s) + 0.5;
    if (d >= 255.0) return 255;
    if (!(d >= 0.0)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(d));
}

}  // namespace

namespace qx::filter {

void remapBL8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                   QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, uint8_t fill) {
    const int32_t lastX = srcSize.width - 1;
    const int32_t lastY = srcSize.height - 1;
    const float fx = static_cast<float>(lastX);
    const float fy = static_cast<float>(lastY);
    const __m256 xMax = _mm256_set1_ps(fx);
    const __m256 yMax = _mm256_set1_ps(fy);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256i ly = _mm256_set1_epi32(lastY);
    const __m256i step = _mm256_set1_epi32(srcStep);
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i vfill = _mm256_set1_epi32(fill);
    // The last left pixel whose gathered four bytes all lie in its row.
    const __m256i lastGathered = _mm256_set1_epi32(lastX - 3);
    const int* base = reinterpret_cast<const int*>(src);
    const int32_t groups = dstSize.width / 8;
    for (int32_t r = 0; r < dstSize.height; ++r) {
        const float* mx = maps->x + static_cast<ptrdiff_t>(r) * mapStep;
        const float* my = maps->y + static_cast<ptrdiff_t>(r) * mapStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t c = 8 * g;
            __m256 x = _mm256_loadu_ps(mx + c);
            __m256 y = _mm256_loadu_ps(my + c);
            // Ordered comparisons: a NaN coordinate is outside.
            const __m256 in =
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, xMax, _CMP_LE_OQ)),
                              _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, yMax, _CMP_LE_OQ)));
            const int mask = _mm256_movemask_ps(in);
            if (mask == 0) {
                std::memset(d + c, fill, 8);
                continue;
            }
            x = _mm256_and_ps(x, in);  // outside lanes sample (0, 0), then take the fill
            y = _mm256_and_ps(y, in);
            const __m256i ix = _mm256_cvttps_epi32(x);
            const __m256i iy = _mm256_cvttps_epi32(y);
            const __m256 tx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
            const __m256 ty = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
            const __m256i iy1 = _mm256_sub_epi32(iy, _mm256_cmpgt_epi32(ly, iy));
            const __m256i off0 = _mm256_add_epi32(_mm256_mullo_epi32(iy, step), ix);
            const __m256i off1 = _mm256_add_epi32(_mm256_mullo_epi32(iy1, step), ix);
            // Past 2^24 rows the last row index can round up in float, so a
            // position that passed the test may truncate to the row after
            // the last; such a step is sampled pixel by pixel too.
            const __m256i scalar = _mm256_or_si256(_mm256_cmpgt_epi32(ix, lastGathered), _mm256_cmpgt_epi32(iy, ly));
            if (!_mm256_testz_si256(scalar, _mm256_castps_si256(in))) {
                for (int32_t l = 0; l < 8; ++l)
                    d[c + l] = (mask >> l) & 1 ? sampleInside(src, srcStep, lastX, lastY, mx[c + l], my[c + l]) : fill;
                continue;
            }
            const __m256i w0 = _mm256_i32gather_epi32(base, off0, 1);
            const __m256i w1 = _mm256_i32gather_epi32(base, off1, 1);
            const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(w0, low));
            const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w0, 8), low));
            const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(w1, low));
            const __m256 p11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w1, 8), low));
            const __m256 wx0 = _mm256_sub_ps(one, tx);
            const __m256 wy0 = _mm256_sub_ps(one, ty);
            const __m256 t0 = _mm256_add_ps(_mm256_mul_ps(p00, wx0), _mm256_mul_ps(p10, tx));
            const __m256 t1 = _mm256_add_ps(_mm256_mul_ps(p01, wx0), _mm256_mul_ps(p11, tx));
            const __m256 s = _mm256_add_ps(_mm256_mul_ps(t0, wy0), _mm256_mul_ps(t1, ty));
            // floor(s + 0.5) at most 255 as trunc(a) plus one where the exact
            // fraction a - trunc(a) is at least one half (a = s within 0..255).
            const __m256 a = _mm256_min_ps(_mm256_max_ps(s, zero), top);
            __m256i v = _mm256_cvttps_epi32(a);
            const __m256 frac = _mm256_sub_ps(a, _mm256_cvtepi32_ps(v));
            v = _mm256_sub_epi32(v, _mm256_castps_si256(_mm256_cmp_ps(frac, half, _CMP_GE_OQ)));
            v = _mm256_blendv_epi8(vfill, v, _mm256_castps_si256(in));
            const __m256i w16 = _mm256_packs_epi32(v, v);
            const __m256i b8 = _mm256_packus_epi16(w16, w16);
            const int32_t lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(b8));
            const int32_t hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(b8, 1));
            std::memcpy(d + c, &lo, 4);
            std::memcpy(d + c + 4, &hi, 4);
        }
        for (int32_t c = 8 * groups; c < dstSize.width; ++c) {
            const float x = mx[c];
            const float y = my[c];
            d[c] =
                (x >= 0.0f && x <= fx && y >= 0.0f && y <= fy) ? sampleInside(src, srcStep, lastX, lastY, x, y) : fill;
        }
    }
}

}  // namespace qx::filter
