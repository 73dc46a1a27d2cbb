// The AVX2 loop of the fast correction map (calib_map.h): eight pixels a
// step, the operations of the plain loop in the same order (no FMA), so the
// same bits; the tail of each row by the shared scalar body. Taken at SIMD
// level kAvx2 and above.
#include <immintrin.h>

#include <cstdint>

#include "calib_map.h"

namespace qx::calib {
namespace {

struct MapVec8 {
    // MapVec8 mirrors MapVec, except that q is kept only inside the products qkx and qky.
    __m256 p[9], cx, cy, kx, ky, e, qkx, qky;
    explicit MapVec8(const MapParams& m) {
        for (int k = 0; k < 9; ++k) p[k] = _mm256_set1_ps(m.p[k]);
        cx = _mm256_set1_ps(m.cx);
        cy = _mm256_set1_ps(m.cy);
        kx = _mm256_set1_ps(m.kx);
        ky = _mm256_set1_ps(m.ky);
        e = _mm256_set1_ps(m.e);
        const __m256 q = _mm256_set1_ps(m.q);
        qkx = _mm256_mul_ps(q, kx);
        qky = _mm256_mul_ps(q, ky);
    }
};

inline void projective8(const MapVec8& v, __m256 x, __m256 y, __m256* xs, __m256* ys) {
    const __m256 w = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v.p[6], x), _mm256_mul_ps(v.p[7], y)), v.p[8]);
    const __m256 absW = _mm256_and_ps(w, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    const __m256 big = _mm256_cmp_ps(absW, _mm256_set1_ps(kMapEps), _CMP_GT_OQ);
    const __m256 one = _mm256_set1_ps(1.0f);
    // The blend picks 1/w where |w| > kMapEps and 1 elsewhere. This gives the same values as the
    // and/or select of the SSE2 form.
    const __m256 f = _mm256_blendv_ps(one, _mm256_div_ps(one, w), big);
    *xs = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v.p[0], x), _mm256_mul_ps(v.p[1], y)), v.p[2]), f);
    *ys = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v.p[3], x), _mm256_mul_ps(v.p[4], y)), v.p[5]), f);
}

inline void radial8(const MapVec8& v, __m256 x, __m256 y, __m256* xs, __m256* ys) {
    const __m256 dx = _mm256_sub_ps(x, v.cx);
    const __m256 dy = _mm256_sub_ps(y, v.cy);
    const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(_mm256_mul_ps(v.e, dy), dy));
    *xs = _mm256_add_ps(_mm256_add_ps(x, _mm256_mul_ps(_mm256_mul_ps(v.kx, dx), r2)),
                        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(v.qkx, dx), r2), r2));
    *ys = _mm256_add_ps(_mm256_add_ps(y, _mm256_mul_ps(_mm256_mul_ps(v.ky, dy), r2)),
                        _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(v.qky, dy), r2), r2));
}

// Eight 32-bit values (0..16384) to eight u16 at dst.
inline void store16(uint16_t* dst, __m256i v) {
    // packus_epi32 packs within each 128-bit half, so with both inputs equal the halves hold
    // [v0..v3, v0..v3] and [v4..v7, v4..v7]. The permute gathers qwords 0 and 2 into the low half,
    // in order v0..v7. Values up to 16384 stay below the unsigned 16-bit saturation point.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
}

template <int Selector, int Mode>
void mapLoopAvx2(int32_t W, int32_t H, const MapParams& m, uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    const MapVec8 v(m);
    const __m256 fw = _mm256_set1_ps(static_cast<float>(W));
    const __m256 lastRow = _mm256_set1_ps(static_cast<float>(H - 1));
    const __m256 lastCol = _mm256_set1_ps(static_cast<float>(W - 1));
    const __m256i wv = _mm256_set1_epi32(W);
    // Lane 0 holds 1.0, so pixel i again maps to the 1-based x = i + 1.
    const __m256 step = _mm256_set_ps(8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f);
    for (int32_t j = 0; j < H; ++j) {
        const float y = static_cast<float>(j + 1);
        const int64_t rowBase = static_cast<int64_t>(j) * W;
        const __m256 yv = _mm256_set1_ps(y);
        int32_t i = 0;
        // Eight pixels are handled per step. The remaining fewer than eight go to the scalar body
        // after the loop.
        for (; i + 8 <= W; i += 8) {
            const __m256 x = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)), step);
            __m256 xs, ys;
            if constexpr (Selector == 1) {
                projective8(v, x, yv, &xs, &ys);
            } else if constexpr (Selector == 2) {
                radial8(v, x, yv, &xs, &ys);
            } else {
                __m256 u, w;
                projective8(v, x, yv, &u, &w);
                radial8(v, u, w, &xs, &ys);
            }
            const int64_t at = rowBase + i;
            if constexpr (Mode == 1) {
                const __m256 half = _mm256_set1_ps(0.5f);
                const __m256 minus1 = _mm256_set1_ps(-1.0f);
                // Nearest-neighbour mode uses the same +0.5 truncation and the same -1 lower bound
                // as the SSE2 loop.
                const __m256 vx = _mm256_add_ps(xs, half);
                const __m256 vy = _mm256_add_ps(ys, half);
                const __m256 ok = _mm256_and_ps(
                    _mm256_and_ps(_mm256_cmp_ps(vx, minus1, _CMP_GT_OQ), _mm256_cmp_ps(vx, fw, _CMP_LT_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(vy, minus1, _CMP_GT_OQ), _mm256_cmp_ps(vy, lastRow, _CMP_LT_OQ)));
                const __m256i off =
                    _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(vy), wv), _mm256_cvttps_epi32(vx));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + at),
                                    _mm256_and_si256(_mm256_castps_si256(ok), off));
            } else {
                const __m256 zero = _mm256_setzero_ps();
                const __m256 ok = _mm256_and_ps(
                    _mm256_and_ps(_mm256_cmp_ps(xs, zero, _CMP_GE_OQ), _mm256_cmp_ps(xs, lastCol, _CMP_LT_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(ys, zero, _CMP_GE_OQ), _mm256_cmp_ps(ys, lastRow, _CMP_LT_OQ)));
                const __m256i okI = _mm256_castps_si256(ok);
                const __m256i ix = _mm256_cvttps_epi32(xs);
                const __m256i iy = _mm256_cvttps_epi32(ys);
                const __m256 k128 = _mm256_set1_ps(128.0f);
                // The fractions are masked to 0 on invalid lanes before any weight is formed.
                const __m256i fx = _mm256_and_si256(
                    okI, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(xs, _mm256_cvtepi32_ps(ix)), k128)));
                const __m256i fy = _mm256_and_si256(
                    okI, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(ys, _mm256_cvtepi32_ps(iy)), k128)));
                const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(iy, wv), ix);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + at), _mm256_and_si256(okI, off));
                // Masking the 128 as well makes gx and gy 0 on invalid lanes. All four products
                // are then 0 there, with no mask after the multiply.
                const __m256i c128 = _mm256_and_si256(okI, _mm256_set1_epi32(128));
                const __m256i gx = _mm256_sub_epi32(c128, fx);
                const __m256i gy = _mm256_sub_epi32(c128, fy);
                // The products, at most 16384, are formed in 32 bits and narrowed by store16.
                store16(wts->w00 + at, _mm256_mullo_epi32(gy, gx));
                store16(wts->w01 + at, _mm256_mullo_epi32(gy, fx));
                store16(wts->w10 + at, _mm256_mullo_epi32(gx, fy));
                store16(wts->w11 + at, _mm256_mullo_epi32(fx, fy));
            }
        }
        // The row tail from i to W goes through the shared scalar body.
        mapRowPlain<Selector, Mode>(m, W, H, j, i, W, offsets, wts);
    }
}

}  // namespace

void buildMapAvx2(int32_t W, int32_t H, const MapParams& m, int32_t selector, int32_t mode, uint32_t* offsets,
                  const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    if (mode == 1) {
        // Only selector values 1..3 and mode values 1..2 build anything; other values write
        // nothing.
        if (selector == 1) mapLoopAvx2<1, 1>(W, H, m, offsets, wts);
        if (selector == 2) mapLoopAvx2<2, 1>(W, H, m, offsets, wts);
        if (selector == 3) mapLoopAvx2<3, 1>(W, H, m, offsets, wts);
    } else if (mode == 2) {
        if (selector == 1) mapLoopAvx2<1, 2>(W, H, m, offsets, wts);
        if (selector == 2) mapLoopAvx2<2, 2>(W, H, m, offsets, wts);
        if (selector == 3) mapLoopAvx2<3, 2>(W, H, m, offsets, wts);
    }
}

}  // namespace qx::calib
