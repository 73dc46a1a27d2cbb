// AVX2 twin of the depth-transform row routines: eight pixels per step, the
// same single-precision operations in the same order as the scalar form (IEEE
// division, multiplication and addition round the same in any lane width, and
// no operation is fused), so the results are bit-identical. The tail runs the
// scalar form. Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake;
// FMA stays off, so that no product and sum are contracted); called only at
// AVX level 2.
#include <immintrin.h>

#include <cstdint>

#include "binostereo_trans.h"

namespace {

using qx::stereo::TransMode;
using qx::stereo::TransParams;

// Back-projection of row y, eight neighbouring pixels per call from column x0
// on, as transPixel does it: X = (x - cx1) d / fx1e, Y = (y - cy1) d / fy1e,
// Z = d.
struct BackProject8 {
    __m256 yc, fx1e, fy1e, cx1;
    __m256i xi;  // columns of the next eight pixels

    BackProject8(int32_t x0, int32_t y, const TransParams& p)
        : yc(_mm256_sub_ps(_mm256_set1_ps(static_cast<float>(y)), _mm256_set1_ps(p.cy1))),
          fx1e(_mm256_set1_ps(p.fx1e)),
          fy1e(_mm256_set1_ps(p.fy1e)),
          cx1(_mm256_set1_ps(p.cx1)),
          xi(_mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))) {}

    // d: the depth samples of the next eight pixels.
    void next(const uint16_t* d, __m256& X, __m256& Y, __m256& Z) {
        const __m128i d16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        Z = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d16));
        X = _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(xi), cx1), Z), fx1e);
        Y = _mm256_div_ps(_mm256_mul_ps(yc, Z), fy1e);
        xi = _mm256_add_epi32(xi, _mm256_set1_epi32(8));
    }
};

// a0 + a1 + a2 + a3 from the left, as the scalar sums are evaluated.
inline __m256 sum4(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), a2), a3);
}

// The row constants, broadcast once per call.
struct Consts8 {
    __m256 t[12];
    __m256 eps, one, two, fx2, fy2, cx2, cy2, k1, k2, tp1, tp2, p1, p2, zero, zlim, fStep, fH;

    explicit Consts8(const TransParams& p) {
        for (int k = 0; k < 12; ++k) {
            t[k] = _mm256_set1_ps(p.t[k]);
        }
        eps = _mm256_set1_ps(qx::stereo::kTransEps);
        one = _mm256_set1_ps(1.0f);
        two = _mm256_set1_ps(2.0f);
        fx2 = _mm256_set1_ps(p.fx2);
        fy2 = _mm256_set1_ps(p.fy2);
        cx2 = _mm256_set1_ps(p.cx2);
        cy2 = _mm256_set1_ps(p.cy2);
        k1 = _mm256_set1_ps(p.k1);
        k2 = _mm256_set1_ps(p.k2);
        tp1 = _mm256_mul_ps(two, _mm256_set1_ps(p.p1));  // 2 p1, exact
        tp2 = _mm256_mul_ps(two, _mm256_set1_ps(p.p2));  // 2 p2, exact
        p1 = _mm256_set1_ps(p.p1);
        p2 = _mm256_set1_ps(p.p2);
        zero = _mm256_setzero_ps();
        zlim = _mm256_set1_ps(65536.0f);
        fStep = _mm256_set1_ps(p.fStep);
        fH = _mm256_set1_ps(p.fH);
    }
};

// One step of eight pixels in the transforming modes: a, b, c as the row
// routine stores them and, in the projecting modes, the target position u, v
// and the mask of the pixels that land.
struct Step8 {
    __m256 a, b, c, u, v, land;
};

template <TransMode M>
inline Step8 transform8(const Consts8& k, __m256 X, __m256 Y, __m256 Z) {
    const __m256* t = k.t;
    Step8 r{};
    const __m256 Xc = sum4(_mm256_mul_ps(t[0], X), _mm256_mul_ps(t[1], Y), _mm256_mul_ps(t[2], Z), t[3]);
    const __m256 Yc = sum4(_mm256_mul_ps(t[4], X), _mm256_mul_ps(t[5], Y), _mm256_mul_ps(t[6], Z), t[7]);
    const __m256 Zc = sum4(_mm256_mul_ps(t[8], X), _mm256_mul_ps(t[9], Y), _mm256_mul_ps(t[10], Z), t[11]);
    r.a = Xc;
    r.b = Yc;
    r.c = Zc;
    if constexpr (M == TransMode::kProject || M == TransMode::kDistort) {
        const __m256 zi = _mm256_add_ps(Zc, k.eps);
        const __m256 xn = _mm256_div_ps(Xc, zi);
        const __m256 yn = _mm256_div_ps(Yc, zi);
        __m256 xd = xn;
        __m256 yd = yn;
        if constexpr (M == TransMode::kDistort) {
            const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(xn, xn), _mm256_mul_ps(yn, yn));
            const __m256 ar = _mm256_add_ps(_mm256_add_ps(k.one, _mm256_mul_ps(k.k1, r2)),
                                            _mm256_mul_ps(k.k2, _mm256_mul_ps(r2, r2)));
            // xn a + 2 p1 xn yn + p2 (r2 + 2 xn xn)
            xd = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xn, ar), _mm256_mul_ps(_mm256_mul_ps(k.tp1, xn), yn)),
                               _mm256_mul_ps(k.p2, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(k.two, xn), xn))));
            // yn a + 2 p2 xn yn + p1 (r2 + 2 yn yn)
            yd = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(yn, ar), _mm256_mul_ps(_mm256_mul_ps(k.tp2, xn), yn)),
                               _mm256_mul_ps(k.p1, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(k.two, yn), yn))));
            r.a = _mm256_mul_ps(xd, Zc);
            r.b = _mm256_mul_ps(yd, Zc);
        }
        r.u = _mm256_add_ps(_mm256_mul_ps(xd, k.fx2), k.cx2);
        r.v = _mm256_add_ps(_mm256_mul_ps(yd, k.fy2), k.cy2);
        // Ordered comparisons: NaN fails them all and never lands.
        __m256 land = _mm256_and_ps(_mm256_cmp_ps(Z, k.zero, _CMP_GT_OQ), _mm256_cmp_ps(Zc, k.one, _CMP_GE_OQ));
        land = _mm256_and_ps(land, _mm256_cmp_ps(Zc, k.zlim, _CMP_LT_OQ));
        land = _mm256_and_ps(
            land, _mm256_and_ps(_mm256_cmp_ps(r.u, k.zero, _CMP_GE_OQ), _mm256_cmp_ps(r.u, k.fStep, _CMP_LT_OQ)));
        land = _mm256_and_ps(
            land, _mm256_and_ps(_mm256_cmp_ps(r.v, k.zero, _CMP_GE_OQ), _mm256_cmp_ps(r.v, k.fH, _CMP_LT_OQ)));
        r.land = land;
    }
    return r;
}

template <TransMode M>
void rowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b, float* c,
             int32_t* iu, int32_t* iv) {
    BackProject8 back(x0, y, p);
    const Consts8 k(p);
    const __m256i allOnes = _mm256_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 X, Y, Z;
        back.next(d + i, X, Y, Z);
        if constexpr (M == TransMode::kPoints) {
            _mm256_storeu_ps(a + i, X);
            _mm256_storeu_ps(b + i, Y);
            _mm256_storeu_ps(c + i, Z);
        } else {
            const Step8 r = transform8<M>(k, X, Y, Z);
            _mm256_storeu_ps(a + i, r.a);
            _mm256_storeu_ps(b + i, r.b);
            _mm256_storeu_ps(c + i, r.c);
            if constexpr (M == TransMode::kProject || M == TransMode::kDistort) {
                const __m256i m = _mm256_castps_si256(r.land);
                const __m256i cu =
                    _mm256_or_si256(_mm256_and_si256(m, _mm256_cvttps_epi32(r.u)), _mm256_andnot_si256(m, allOnes));
                const __m256i cv = _mm256_and_si256(m, _mm256_cvttps_epi32(r.v));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(iu + i), cu);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(iv + i), cv);
            }
        }
    }
    if (i < n) {
        transRowScalar<M>(d + i, x0 + i, n - i, y, p, a + i, b + i, c + i, iu + i, iv + i);
    }
}

// Registration without points for n pixels of row y in raster order (see
// TransRegRowFn): each step of eight computes the target indices and depths in
// vector lanes and then applies the eight z-buffer steps one after the other,
// so the scalar updates of one step overlap the divisions of the next.
template <TransMode M>
void regRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map) {
    BackProject8 back(x0, y, p);
    const Consts8 k(p);
    const __m256i step = _mm256_set1_epi32(p.regStep);
    const __m256i ones = _mm256_set1_epi32(1);
    // Two slots: the steps of one group are applied while the next group is
    // computed, so that the scalar loads do not wait on the vector stores.
    alignas(32) int32_t idx[2][8];
    alignas(32) uint32_t zm1[2][8];
    int32_t i = 0;
    int slot = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 X, Y, Z;
        back.next(d + i, X, Y, Z);
        const Step8 r = transform8<M>(k, X, Y, Z);
        const __m256i m = _mm256_castps_si256(r.land);
        // Landing pixels: 0 <= iv < rows and 0 <= iu < regStep, so the index
        // is below the pixel count, which the caller keeps within int32.
        const __m256i at =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(r.v), step), _mm256_cvttps_epi32(r.u));
        // 1 <= Zc < 65536 where a pixel lands, so trunc(Zc) - 1 is exact;
        // 0xFFFFFFFF where it does not, which leaves sample 0 as it is.
        const __m256i z = _mm256_sub_epi32(_mm256_cvttps_epi32(r.c), ones);
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx[slot]), _mm256_and_si256(m, at));
        _mm256_store_si256(reinterpret_cast<__m256i*>(zm1[slot]),
                           _mm256_or_si256(z, _mm256_xor_si256(m, _mm256_set1_epi32(-1))));
        slot ^= 1;
        if (i != 0) {
            for (int j = 0; j < 8; ++j) {
                transRegStep(map + idx[slot][j], zm1[slot][j]);
            }
        }
    }
    if (i != 0) {
        slot ^= 1;
        for (int j = 0; j < 8; ++j) {
            transRegStep(map + idx[slot][j], zm1[slot][j]);
        }
    }
    if (i < n) {
        transRegRowScalar<M>(d + i, x0 + i, n - i, y, p, map);
    }
}

// Four (X, Y, Z) triples from the lanes of X, Y and Z into o[0..11].
inline void interleave4(__m128 X, __m128 Y, __m128 Z, float* o) {
    const __m128 t0 = _mm_unpacklo_ps(X, Y);                                // x0 y0 x1 y1
    const __m128 t1 = _mm_unpackhi_ps(X, Y);                                // x2 y2 x3 y3
    const __m128 u0 = _mm_shuffle_ps(Z, t0, _MM_SHUFFLE(2, 2, 0, 0));       // z0 z0 x1 x1
    const __m128 u1 = _mm_shuffle_ps(t0, Z, _MM_SHUFFLE(1, 1, 3, 3));       // y1 y1 z1 z1
    const __m128 u2 = _mm_shuffle_ps(Z, t1, _MM_SHUFFLE(3, 2, 3, 2));       // z2 z3 x3 y3
    _mm_storeu_ps(o, _mm_shuffle_ps(t0, u0, _MM_SHUFFLE(2, 0, 1, 0)));      // x0 y0 z0 x1
    _mm_storeu_ps(o + 4, _mm_shuffle_ps(u1, t1, _MM_SHUFFLE(1, 0, 2, 0)));  // y1 z1 x2 y2
    _mm_storeu_ps(o + 8, _mm_shuffle_ps(u2, u2, _MM_SHUFFLE(1, 3, 2, 0)));  // z2 x3 y3 z3
}

}  // namespace

namespace qx::stereo {

void transPointsRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz) {
    BackProject8 back(x0, y, p);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 X, Y, Z;
        back.next(d + i, X, Y, Z);
        float* o = xyz + 3 * i;
        interleave4(_mm256_castps256_ps128(X), _mm256_castps256_ps128(Y), _mm256_castps256_ps128(Z), o);
        interleave4(_mm256_extractf128_ps(X, 1), _mm256_extractf128_ps(Y, 1), _mm256_extractf128_ps(Z, 1), o + 12);
    }
    if (i < n) {
        transPointsRowScalar(d + i, x0 + i, n - i, y, p, xyz + 3 * i);
    }
}

void transRegRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map) {
    if (p.mode == TransMode::kDistort) {
        regRowAvx2<TransMode::kDistort>(d, x0, n, y, p, map);
    } else {
        regRowAvx2<TransMode::kProject>(d, x0, n, y, p, map);
    }
}

void transRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                  float* c, int32_t* iu, int32_t* iv) {
    switch (p.mode) {
        case TransMode::kPoints:
            rowAvx2<TransMode::kPoints>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kTransform:
            rowAvx2<TransMode::kTransform>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kProject:
            rowAvx2<TransMode::kProject>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kDistort:
            rowAvx2<TransMode::kDistort>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
    }
}

}  // namespace qx::stereo
