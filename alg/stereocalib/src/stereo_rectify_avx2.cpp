// AVX2 form of the undistort-rectify map (stereo_rectify_map.h): 8 pixels of
// a row per step, the rays in two halves of 4 doubles and the rest in 8
// floats, the same operations in the same order as the plain form (IEEE
// operations and conversions round the same in any lane width, and nothing is
// fused), so the map is bit-identical; a row's last pixels run the scalar
// body. Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake); called
// only from SimdLevel::kAvx2 on.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "stereo_rectify_map.h"

namespace qx::stereocalib {
namespace {

// 8 doubles (two halves) to 8 floats, rounded as static_cast<float>.
inline __m256 narrow(__m256d lo, __m256d hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }

void mapRow(const RectMapJob& j, int64_t y) {
    const double* M = j.M;
    const double fy = static_cast<double>(y);
    const double byS = M[1] * fy, by3S = M[4] * fy, by6S = M[7] * fy;
    const __m256d by = _mm256_set1_pd(byS), by3 = _mm256_set1_pd(by3S), by6 = _mm256_set1_pd(by6S);
    const __m256d m0 = _mm256_set1_pd(M[0]), m2 = _mm256_set1_pd(M[2]), m3 = _mm256_set1_pd(M[3]);
    const __m256d m5 = _mm256_set1_pd(M[5]), m6 = _mm256_set1_pd(M[6]), m8 = _mm256_set1_pd(M[8]);
    const __m256d iota = _mm256_setr_pd(0, 1, 2, 3);
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), eps = _mm256_set1_ps(FLT_EPSILON);
    const __m256 k1 = _mm256_set1_ps(j.k1), k2 = _mm256_set1_ps(j.k2), k3 = _mm256_set1_ps(j.k3);
    const __m256 p1 = _mm256_set1_ps(j.p1), p2 = _mm256_set1_ps(j.p2);
    const __m256 p1x2 = _mm256_set1_ps(2 * j.p1), p2x2 = _mm256_set1_ps(2 * j.p2);
    const __m256 fx = _mm256_set1_ps(j.fx), cx = _mm256_set1_ps(j.cx), fyv = _mm256_set1_ps(j.fy);
    const __m256 cy = _mm256_set1_ps(j.cy), maxU = _mm256_set1_ps(j.maxU), maxV = _mm256_set1_ps(j.maxV);
    const __m256 eight = _mm256_set1_ps(8.0f);
    const __m256i eightI = _mm256_set1_epi32(8), wI = _mm256_set1_epi32(static_cast<int32_t>(j.w));
    // Entry of rectified column x: row + x (within the row: x + shift lies in 1..w-1).
    const int64_t row = y * j.w + j.shift;
    int64_t x = j.x0;
    for (; x + 8 <= j.x1 + 1; x += 8) {
        const __m256d xa = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x)), iota);
        const __m256d xb = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x + 4)), iota);
        const __m256 X = narrow(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, xa), by), m2),
                                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m0, xb), by), m2));
        const __m256 Y = narrow(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m3, xa), by3), m5),
                                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m3, xb), by3), m5));
        const __m256 Z = narrow(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m6, xa), by6), m8),
                                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m6, xb), by6), m8));
        const __m256 iw = _mm256_div_ps(one, _mm256_add_ps(Z, eps));
        const __m256 xn = _mm256_mul_ps(X, iw), yn = _mm256_mul_ps(Y, iw);
        const __m256 r2 = _mm256_add_ps(_mm256_mul_ps(xn, xn), _mm256_mul_ps(yn, yn));
        const __m256 radial = _mm256_add_ps(
            one, _mm256_mul_ps(r2, _mm256_add_ps(k1, _mm256_mul_ps(r2, _mm256_add_ps(k2, _mm256_mul_ps(r2, k3))))));
        const __m256 xd =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(xn, radial), _mm256_mul_ps(_mm256_mul_ps(p1x2, xn), yn)),
                          _mm256_mul_ps(p2, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, xn), xn))));
        const __m256 yd = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(yn, radial),
                          _mm256_mul_ps(p1, _mm256_add_ps(r2, _mm256_mul_ps(_mm256_mul_ps(two, yn), yn)))),
            _mm256_mul_ps(_mm256_mul_ps(p2x2, xn), yn));
        const __m256 u = _mm256_add_ps(_mm256_mul_ps(fx, xd), cx);
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(fyv, yd), cy);
        const __m256 inF =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, one, _CMP_GE_OQ), _mm256_cmp_ps(u, maxU, _CMP_LT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(v, one, _CMP_GE_OQ), _mm256_cmp_ps(v, maxV, _CMP_LT_OQ)));
        const __m256i in = _mm256_castps_si256(inF);
        // Outside lanes convert 0 (their results are dropped below).
        const __m256 uu = _mm256_and_ps(inF, u), vv = _mm256_and_ps(inF, v);
        const __m256i xs = _mm256_cvttps_epi32(uu), ys = _mm256_cvttps_epi32(vv);
        const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(eight, _mm256_sub_ps(uu, _mm256_cvtepi32_ps(xs))));
        const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(eight, _mm256_sub_ps(vv, _mm256_cvtepi32_ps(ys))));
        const __m256i na = _mm256_sub_epi32(eightI, a), nb = _mm256_sub_epi32(eightI, b);
        const __m256i q = _mm256_or_si256(
            _mm256_or_si256(_mm256_mullo_epi32(na, nb), _mm256_slli_epi32(_mm256_mullo_epi32(a, nb), 8)),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_mullo_epi32(na, b), 16),
                            _mm256_slli_epi32(_mm256_mullo_epi32(a, b), 24)));
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(ys, wI), xs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(j.offsets + (row + x)), _mm256_and_si256(in, off));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(j.weights + 4 * (row + x)), _mm256_and_si256(in, q));
    }
    for (; x <= j.x1; ++x) {
        float u, v;
        rectMapPos(j, byS, by3S, by6S, static_cast<double>(x), &u, &v);
        if (!rectMapEntry(j, u, v, j.offsets + (row + x), j.weights + 4 * (row + x))) {
            j.offsets[row + x] = 0;
            std::memset(j.weights + 4 * (row + x), 0, 4);
        }
    }
}

}  // namespace

void rectMapRowsAvx2(const RectMapJob& job) {
    for (int64_t y = 0; y < job.h; ++y) mapRow(job, y);
}

}  // namespace qx::stereocalib
