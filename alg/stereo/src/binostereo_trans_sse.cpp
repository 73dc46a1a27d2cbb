// SSE4.1 twin of the depth-transform row routine: four pixels per step, the
// same single-precision operations in the same order as the scalar form, so
// the results are bit-identical.
#include <smmintrin.h>

#include <cstdint>

#include "binostereo_trans.h"

namespace {

using qx::stereo::TransMode;
using qx::stereo::TransParams;

// Back-projection of row y, four neighbouring pixels per call from column x0
// on, as transPixel does it: X = (x - cx1) d / fx1e, Y = (y - cy1) d / fy1e,
// Z = d.
struct BackProject4 {
    __m128 yf, cx1, cy1, fx1e, fy1e;
    __m128i xi;  // columns of the next four pixels

    BackProject4(int32_t x0, int32_t y, const TransParams& p)
        : yf(_mm_set1_ps(static_cast<float>(y))),
          cx1(_mm_set1_ps(p.cx1)),
          cy1(_mm_set1_ps(p.cy1)),
          fx1e(_mm_set1_ps(p.fx1e)),
          fy1e(_mm_set1_ps(p.fy1e)),
          xi(_mm_add_epi32(_mm_set1_epi32(x0), _mm_setr_epi32(0, 1, 2, 3))) {}

    // d: the depth samples of the next four pixels.
    void next(const uint16_t* d, __m128& X, __m128& Y, __m128& Z) {
        const __m128i d16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        Z = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(d16));
        X = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(xi), cx1), Z), fx1e);
        Y = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(yf, cy1), Z), fy1e);
        xi = _mm_add_epi32(xi, _mm_set1_epi32(4));
    }
};

template <TransMode M>
void rowSse(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b, float* c,
            int32_t* iu, int32_t* iv) {
    BackProject4 back(x0, y, p);
    __m128 t[12];
    for (int k = 0; k < 12; ++k) {
        t[k] = _mm_set1_ps(p.t[k]);
    }
    const __m128 eps = _mm_set1_ps(qx::stereo::kTransEps);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 fx2 = _mm_set1_ps(p.fx2);
    const __m128 fy2 = _mm_set1_ps(p.fy2);
    const __m128 cx2 = _mm_set1_ps(p.cx2);
    const __m128 cy2 = _mm_set1_ps(p.cy2);
    const __m128 k1 = _mm_set1_ps(p.k1);
    const __m128 k2 = _mm_set1_ps(p.k2);
    const __m128 tp1 = _mm_mul_ps(two, _mm_set1_ps(p.p1));  // 2 p1, exact
    const __m128 tp2 = _mm_mul_ps(two, _mm_set1_ps(p.p2));  // 2 p2, exact
    const __m128 p1 = _mm_set1_ps(p.p1);
    const __m128 p2 = _mm_set1_ps(p.p2);
    const __m128 zero = _mm_setzero_ps();
    const __m128 zlim = _mm_set1_ps(65536.0f);
    const __m128 fStep = _mm_set1_ps(p.fStep);
    const __m128 fH = _mm_set1_ps(p.fH);
    const __m128i allOnes = _mm_set1_epi32(-1);

    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 X, Y, Z;
        back.next(d + i, X, Y, Z);
        if constexpr (M == TransMode::kPoints) {
            _mm_storeu_ps(a + i, X);
            _mm_storeu_ps(b + i, Y);
            _mm_storeu_ps(c + i, Z);
        } else {
            const __m128 Xc =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t[0], X), _mm_mul_ps(t[1], Y)), _mm_mul_ps(t[2], Z)), t[3]);
            const __m128 Yc =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(t[4], X), _mm_mul_ps(t[5], Y)), _mm_mul_ps(t[6], Z)), t[7]);
            const __m128 Zc = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(t[8], X), _mm_mul_ps(t[9], Y)), _mm_mul_ps(t[10], Z)), t[11]);
            _mm_storeu_ps(c + i, Zc);
            if constexpr (M == TransMode::kTransform) {
                _mm_storeu_ps(a + i, Xc);
                _mm_storeu_ps(b + i, Yc);
            } else {
                const __m128 zi = _mm_add_ps(Zc, eps);
                const __m128 xn = _mm_div_ps(Xc, zi);
                const __m128 yn = _mm_div_ps(Yc, zi);
                __m128 xd = xn;
                __m128 yd = yn;
                if constexpr (M == TransMode::kDistort) {
                    const __m128 r2 = _mm_add_ps(_mm_mul_ps(xn, xn), _mm_mul_ps(yn, yn));
                    const __m128 ar =
                        _mm_add_ps(_mm_add_ps(one, _mm_mul_ps(k1, r2)), _mm_mul_ps(k2, _mm_mul_ps(r2, r2)));
                    // xn a + 2 p1 xn yn + p2 (r2 + 2 xn xn)
                    xd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(xn, ar), _mm_mul_ps(_mm_mul_ps(tp1, xn), yn)),
                                    _mm_mul_ps(p2, _mm_add_ps(r2, _mm_mul_ps(_mm_mul_ps(two, xn), xn))));
                    // yn a + 2 p2 xn yn + p1 (r2 + 2 yn yn)
                    yd = _mm_add_ps(_mm_add_ps(_mm_mul_ps(yn, ar), _mm_mul_ps(_mm_mul_ps(tp2, xn), yn)),
                                    _mm_mul_ps(p1, _mm_add_ps(r2, _mm_mul_ps(_mm_mul_ps(two, yn), yn))));
                    _mm_storeu_ps(a + i, _mm_mul_ps(xd, Zc));
                    _mm_storeu_ps(b + i, _mm_mul_ps(yd, Zc));
                } else {
                    _mm_storeu_ps(a + i, Xc);
                    _mm_storeu_ps(b + i, Yc);
                }
                const __m128 u = _mm_add_ps(_mm_mul_ps(xd, fx2), cx2);
                const __m128 v = _mm_add_ps(_mm_mul_ps(yd, fy2), cy2);
                // Ordered comparisons: NaN fails them all and never lands.
                __m128 land = _mm_and_ps(_mm_cmpgt_ps(Z, zero), _mm_cmpge_ps(Zc, one));
                land = _mm_and_ps(land, _mm_cmplt_ps(Zc, zlim));
                land = _mm_and_ps(land, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmplt_ps(u, fStep)));
                land = _mm_and_ps(land, _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmplt_ps(v, fH)));
                const __m128i m = _mm_castps_si128(land);
                const __m128i cu = _mm_or_si128(_mm_and_si128(m, _mm_cvttps_epi32(u)), _mm_andnot_si128(m, allOnes));
                const __m128i cv = _mm_and_si128(m, _mm_cvttps_epi32(v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(iu + i), cu);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(iv + i), cv);
            }
        }
    }
    if (i < n) {
        transRowScalar<M>(d + i, x0 + i, n - i, y, p, a + i, b + i, c + i, iu + i, iv + i);
    }
}

}  // namespace

namespace qx::stereo {

void transPointsRowSse(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz) {
    BackProject4 back(x0, y, p);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 X, Y, Z;
        back.next(d + i, X, Y, Z);
        // Interleave four (X, Y, Z) triples into three vectors.
        const __m128 t0 = _mm_unpacklo_ps(X, Y);                           // x0 y0 x1 y1
        const __m128 t1 = _mm_unpackhi_ps(X, Y);                           // x2 y2 x3 y3
        const __m128 u0 = _mm_shuffle_ps(Z, t0, _MM_SHUFFLE(2, 2, 0, 0));  // z0 z0 x1 x1
        const __m128 u1 = _mm_shuffle_ps(t0, Z, _MM_SHUFFLE(1, 1, 3, 3));  // y1 y1 z1 z1
        const __m128 u2 = _mm_shuffle_ps(Z, t1, _MM_SHUFFLE(3, 2, 3, 2));  // z2 z3 x3 y3
        float* o = xyz + 3 * i;
        _mm_storeu_ps(o, _mm_shuffle_ps(t0, u0, _MM_SHUFFLE(2, 0, 1, 0)));      // x0 y0 z0 x1
        _mm_storeu_ps(o + 4, _mm_shuffle_ps(u1, t1, _MM_SHUFFLE(1, 0, 2, 0)));  // y1 z1 x2 y2
        _mm_storeu_ps(o + 8, _mm_shuffle_ps(u2, u2, _MM_SHUFFLE(1, 3, 2, 0)));  // z2 x3 y3 z3
    }
    if (i < n) {
        transPointsRowScalar(d + i, x0 + i, n - i, y, p, xyz + 3 * i);
    }
}

void transRowSse(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                 float* c, int32_t* iu, int32_t* iv) {
    switch (p.mode) {
        case TransMode::kPoints:
            rowSse<TransMode::kPoints>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kTransform:
            rowSse<TransMode::kTransform>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kProject:
            rowSse<TransMode::kProject>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kDistort:
            rowSse<TransMode::kDistort>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
    }
}

}  // namespace qx::stereo
