// Projection, reprojection error and the fast correction map (see
// qxbi_calib_project.h).
#include "qxbi_calib_project.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "calib_map.h"
#include "qxbm_matrix.h"

namespace qx::calib {
namespace {

// Steps 2 to 4 of the projection from normalised coordinates.
template <typename T>
void distortAndMap(T x, T y, const T* K, const T* d, T* u, T* v) {
    // r2 is the squared radius of the normalised point; for example x = 0.1, y = 0.2 gives r2 =
    // 0.05. The radial factor is 1 + d[0]·r2 + d[1]·r2² + d[4]·r2³, so d[0], d[1] and d[4] are the
    // radial coefficients and d[2], d[3] the tangential ones.
    const T r2 = x * x + y * y;
    const T radial = 1 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
    // Tangential terms: d[2] enters x through 2·x·y and y through 2·y² + r2, and d[3] the other
    // way round. The distorted point is then mapped by the first two rows of the row-major K;
    // K[6..8] are never read.
    const T xd = x * radial + 2 * d[2] * x * y + d[3] * (2 * x * x + r2);
    const T yd = y * radial + 2 * d[3] * x * y + d[2] * (2 * y * y + r2);
    *u = K[0] * xd + K[1] * yd + K[2];
    *v = K[3] * xd + K[4] * yd + K[5];
}

// Calls visit(du, dv) with the reprojection residual of every point of one
// view, computed in T.
template <typename T, typename P, typename Visit>
void viewResiduals(const T* K, const T* d, const float* obs, const float* board, int32_t n, const P* pose,
                   Visit&& visit) {
    // The pose is read as a row-major 4x4 matrix, with views 16 values apart (see the all-views
    // loop). Board points are 2D, so their z is 0 and the rotation's third column drops out. Only
    // columns 0, 1 and 3 of rows 0..2 are kept, as a 3x3 homography from board to camera.
    const T g[9] = {T(pose[0]), T(pose[1]), T(pose[3]), T(pose[4]), T(pose[5]),
                    T(pose[7]), T(pose[8]), T(pose[9]), T(pose[11])};
    for (int32_t k = 0; k < n; ++k) {
        // Board points and observations are both interleaved x, y pairs, so point k sits at 2k and
        // 2k + 1.
        const T bx = board[2 * k];
        const T by = board[2 * k + 1];
        const T px = g[0] * bx + g[1] * by + g[2];
        const T py = g[3] * bx + g[4] * by + g[5];
        const T pz = g[6] * bx + g[7] * by + g[8];
        T u, v;
        // The division by pz gives the normalised coordinates that distortAndMap expects.
        distortAndMap<T>(px / pz, py / pz, K, d, &u, &v);
        // The residual is projected minus observed. The observation is widened to T first, so the
        // double forms subtract in double.
        visit(u - T(obs[2 * k]), v - T(obs[2 * k + 1]));
    }
}

// Sum of squared reprojection distances of one view, accumulated in T.
template <typename T, typename P>
T viewSquaredSum(const T* K, const T* d, const float* obs, const float* board, int32_t n, const P* pose) {
    T sum = 0;
    // Every residual is squared in T, so float residuals near 1e20 give squares near 1e40, past
    // the float maximum of about 3.4e38, and the sum becomes infinite.
    viewResiduals<T>(K, d, obs, board, n, pose, [&](T du, T dv) { sum += du * du + dv * dv; });
    return sum;
}

// A sum of squares that left the normal range of T (overflowed to infinity,
// or fell below the smallest normal number while a residual was not zero)
// lost its value; the sums of ordinary residuals keep theirs.
template <typename T>
bool outOfRange(T sum) {
    // The negated comparison also catches NaN. It catches a sum of exactly zero too, which sends
    // all-zero residuals down the wider path; that path returns 0 again.
    return !(sum >= std::numeric_limits<T>::min()) || sum > std::numeric_limits<T>::max();
}

// Single-precision RMS from residuals whose squares leave the float range:
// the same float residuals, squared and summed in double, which holds the
// square of every float.
float rmsWide(const float* K, const float* d, const float* obs, const float* board, int32_t n, const float* pose) {
    // Any float squared is at most about 1.2e77, far inside the double range. For example du =
    // 1e20, dv = 0, n = 1 gives sum = 1e40 and an RMS of 1e20.
    double sum = 0;
    viewResiduals<float>(K, d, obs, board, n, pose, [&](float du, float dv) {
        sum += static_cast<double>(du) * du + static_cast<double>(dv) * dv;
    });
    // The RMS is at most the largest residual, which is a finite float, so narrowing back to float
    // keeps it in range.
    return static_cast<float>(std::sqrt(sum / n));
}

// Double-precision RMS from residuals whose squares leave the double range:
// the residuals divided by the largest of them before squaring, the root
// multiplied back. Residuals that are all zero or not all finite give the
// plain result.
double rmsScaled(const double* K, const double* d, const float* obs, const float* board, int32_t n, const double* pose,
                 double plain) {
    // The first pass only finds the largest absolute residual component. It needs its own walk
    // over the points because the scale must be known before any square is taken.
    double largest = 0;
    viewResiduals<double>(K, d, obs, board, n, pose, [&](double du, double dv) {
        largest = std::max({largest, std::fabs(du), std::fabs(dv)});
    });
    // Zero or infinite `largest` cannot be divided out, so the unscaled result stands.
    if (!(largest > 0) || !std::isfinite(largest)) return plain;
    double sum = 0;
    viewResiduals<double>(K, d, obs, board, n, pose, [&](double du, double dv) {
        // After the division every component lies in [-1, 1]. For example du = dv = 1e200 with n =
        // 1 gives a = b = 1 and sum = 2, so the result is 1e200·√2. Residuals near 1e-200, whose
        // squares underflow to 0, are recovered the same way.
        const double a = du / largest, b = dv / largest;
        sum += a * a + b * b;
    });
    return largest * std::sqrt(sum / n);
}

// SSE2 (the x86-64 baseline) twin of sourcePosition for four pixels: the
// same operations in the same order, so the same bits.
struct MapVec {
    // Every MapParams scalar is broadcast to all four lanes. qkx and qky are the products q·kx and
    // q·ky, formed once per map, which the radial step multiplies by dx·r2·r2.
    __m128 p[9], cx, cy, kx, ky, e, q, qkx, qky;
    explicit MapVec(const MapParams& m) {
        for (int k = 0; k < 9; ++k) p[k] = _mm_set1_ps(m.p[k]);
        cx = _mm_set1_ps(m.cx);
        cy = _mm_set1_ps(m.cy);
        kx = _mm_set1_ps(m.kx);
        ky = _mm_set1_ps(m.ky);
        e = _mm_set1_ps(m.e);
        q = _mm_set1_ps(m.q);
        qkx = _mm_mul_ps(q, kx);
        qky = _mm_mul_ps(q, ky);
    }
};

inline void projective4(const MapVec& v, __m128 x, __m128 y, __m128* xs, __m128* ys) {
    // w is the projective denominator p6·x + p7·y + p8.
    const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v.p[6], x), _mm_mul_ps(v.p[7], y)), v.p[8]);
    // Clearing the sign bit gives |w|. Lanes with |w| above kMapEps take f = 1/w; the others, and
    // NaN lanes where the compare is false, take f = 1. The division runs on all lanes, but its
    // result is masked out where it is not used. For example w = 2 gives xs = (p0·x + p1·y +
    // p2)·0.5.
    const __m128 absW = _mm_and_ps(w, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 big = _mm_cmpgt_ps(absW, _mm_set1_ps(kMapEps));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 f = _mm_or_ps(_mm_and_ps(big, _mm_div_ps(one, w)), _mm_andnot_ps(big, one));
    *xs = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v.p[0], x), _mm_mul_ps(v.p[1], y)), v.p[2]), f);
    *ys = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v.p[3], x), _mm_mul_ps(v.p[4], y)), v.p[5]), f);
}

inline void radial4(const MapVec& v, __m128 x, __m128 y, __m128* xs, __m128* ys) {
    const __m128 dx = _mm_sub_ps(x, v.cx);
    const __m128 dy = _mm_sub_ps(y, v.cy);
    // r2 = dx² + e·dy². Then xs = x + kx·dx·r2 + (q·kx)·dx·r2². For example kx = 1e-6, dx = 100,
    // dy = 0, q = 0 gives r2 = 1e4 and xs = x + 1.
    const __m128 r2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(_mm_mul_ps(v.e, dy), dy));
    *xs = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(v.kx, dx), r2)),
                     _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(v.qkx, dx), r2), r2));
    *ys = _mm_add_ps(_mm_add_ps(y, _mm_mul_ps(_mm_mul_ps(v.ky, dy), r2)),
                     _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(v.qky, dy), r2), r2));
}

// Four 32-bit products a * b (low 32 bits) with SSE2.
inline __m128i mul32(__m128i a, __m128i b) {
    // _mm_mul_epu32 multiplies only lanes 0 and 2 into 64-bit products. Shifting both inputs by 4
    // bytes brings lanes 1 and 3 into those places. The low 32 bits of a product are the same for
    // signed and unsigned operands, so the unsigned multiply serves the int32 offsets.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
    // Each shuffle moves the low halves of the two products into lanes 0 and 1. The unpack then
    // interleaves them back into lane order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The SSE2 loop: four pixels a step, the tail of each row by mapPixel.
template <int Selector, int Mode>
void buildMapSse2(int32_t W, int32_t H, const MapParams& m, uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    const MapVec v(m);
    const __m128 fw = _mm_set1_ps(static_cast<float>(W));
    const __m128 lastRow = _mm_set1_ps(static_cast<float>(H - 1));
    const __m128 lastCol = _mm_set1_ps(static_cast<float>(W - 1));
    const __m128i wv = _mm_set1_epi32(W);
    // _mm_set_ps lists lanes from high to low, so lane 0 holds 1.0 and pixel i maps to x = i + 1.
    // Pixel coordinates are 1-based in both x and y.
    const __m128 step = _mm_set_ps(4.0f, 3.0f, 2.0f, 1.0f);
    for (int32_t j = 0; j < H; ++j) {
        const float y = static_cast<float>(j + 1);
        const int64_t rowBase = static_cast<int64_t>(j) * W;
        int32_t i = 0;
        const __m128 yv = _mm_set1_ps(y);
        // Only whole groups of four are vectorised. i is left at the first pixel of the remainder,
        // which the scalar row body finishes.
        for (; i + 4 <= W; i += 4) {
            // x = i + 1 .. i + 4, exact in float for any int32 width below 2^24.
            const __m128 x = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), step);
            __m128 xs, ys;
            // Selector 1 is projective only, 2 is radial only, 3 is projective followed by radial.
            if constexpr (Selector == 1) {
                projective4(v, x, yv, &xs, &ys);
            } else if constexpr (Selector == 2) {
                radial4(v, x, yv, &xs, &ys);
            } else {
                __m128 u, w;
                projective4(v, x, yv, &u, &w);
                radial4(v, u, w, &xs, &ys);
            }
            const int64_t at = rowBase + i;
            if constexpr (Mode == 1) {
                // Nearest-neighbour mode. Adding 0.5 and truncating toward zero rounds: xs = 3.7
                // gives 4, and xs = -0.8 gives vx = -0.3, which truncates to 0. That is why the
                // lower bound is -1 rather than 0.
                const __m128 half = _mm_set1_ps(0.5f);
                const __m128 minus1 = _mm_set1_ps(-1.0f);
                const __m128 vx = _mm_add_ps(xs, half);
                const __m128 vy = _mm_add_ps(ys, half);
                const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(vx, minus1), _mm_cmplt_ps(vx, fw)),
                                             _mm_and_ps(_mm_cmpgt_ps(vy, minus1), _mm_cmplt_ps(vy, lastRow)));
                // Lanes outside the bounds may convert to arbitrary integers. The ok mask stores 0
                // for them instead of their offset.
                const __m128i off = _mm_add_epi32(mul32(_mm_cvttps_epi32(vy), wv), _mm_cvttps_epi32(vx));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + at), _mm_and_si128(_mm_castps_si128(ok), off));
            } else {
                const __m128 zero = _mm_setzero_ps();
                // Bilinear mode needs the pixel to the right and the one below. A lane is valid
                // only when 0 ≤ xs < W-1 and 0 ≤ ys < H-1, so ix + 1 and iy + 1 stay inside the
                // image.
                const __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(xs, zero), _mm_cmplt_ps(xs, lastCol)),
                                             _mm_and_ps(_mm_cmpge_ps(ys, zero), _mm_cmplt_ps(ys, lastRow)));
                const __m128i okI = _mm_castps_si128(ok);
                const __m128i ix = _mm_cvttps_epi32(xs);
                const __m128i iy = _mm_cvttps_epi32(ys);
                const __m128 k128 = _mm_set1_ps(128.0f);
                // The fraction is scaled to 1/128 steps and truncated to 0..127.
                const __m128i fx = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(xs, _mm_cvtepi32_ps(ix)), k128));
                const __m128i fy = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(ys, _mm_cvtepi32_ps(iy)), k128));
                const __m128i off = _mm_add_epi32(mul32(iy, wv), ix);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + at), _mm_and_si128(okI, off));
                // Fractions of valid lanes are 0..127; invalid lanes are
                // cleared before packing so no lane saturates.
                const __m128i fx16 = _mm_packs_epi32(_mm_and_si128(okI, fx), _mm_setzero_si128());
                const __m128i fy16 = _mm_packs_epi32(_mm_and_si128(okI, fy), _mm_setzero_si128());
                const __m128i ok16 = _mm_packs_epi32(okI, _mm_setzero_si128());
                const __m128i c128 = _mm_set1_epi16(128);
                const __m128i gx = _mm_sub_epi16(c128, fx16);
                const __m128i gy = _mm_sub_epi16(c128, fy16);
                // The four weights are products of (128 - f) and f, so they sum to 128·128 =
                // 16384, which fits a signed 16-bit multiply. For example xs = 10.25, ys = 5.5
                // gives fx = 32 and fy = 64, hence w00 = 6144, w01 = 2048, w10 = 6144, w11 = 2048.
                // w01 is the weight of the column to the right and w10 the weight of the row
                // below.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(wts->w00 + at),
                                 _mm_and_si128(ok16, _mm_mullo_epi16(gy, gx)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(wts->w01 + at),
                                 _mm_and_si128(ok16, _mm_mullo_epi16(gy, fx16)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(wts->w10 + at),
                                 _mm_and_si128(ok16, _mm_mullo_epi16(gx, fy16)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(wts->w11 + at),
                                 _mm_and_si128(ok16, _mm_mullo_epi16(fx16, fy16)));
            }
        }
        // The remainder of the row, from i to W, uses the same scalar body as the plain loop.
        mapRowPlain<Selector, Mode>(m, W, H, j, i, W, offsets, wts);
    }
}

template <int Selector, int Mode>
void buildMapPlain(int32_t W, int32_t H, const MapParams& m, uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    for (int32_t j = 0; j < H; ++j) mapRowPlain<Selector, Mode>(m, W, H, j, 0, W, offsets, wts);
}

// Runs Loop<Selector, Mode> for the map's selector and mode.
template <template <int, int> class Loop>
void forSelectorMode(int32_t selector, int32_t mode, int32_t W, int32_t H, const MapParams& m, uint32_t* offsets,
                     const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    // Selector and mode values outside 1..3 and 1..2 write nothing. The exported entry rejects
    // them before this point.
    if (mode == 1) {
        if (selector == 1) Loop<1, 1>::run(W, H, m, offsets, wts);
        if (selector == 2) Loop<2, 1>::run(W, H, m, offsets, wts);
        if (selector == 3) Loop<3, 1>::run(W, H, m, offsets, wts);
    } else if (mode == 2) {
        if (selector == 1) Loop<1, 2>::run(W, H, m, offsets, wts);
        if (selector == 2) Loop<2, 2>::run(W, H, m, offsets, wts);
        if (selector == 3) Loop<3, 2>::run(W, H, m, offsets, wts);
    }
}

// The wrappers are class templates, because a template template parameter can only name a class
// template, not a function template.
template <int Selector, int Mode>
struct PlainLoop {
    static void run(int32_t W, int32_t H, const MapParams& m, uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
        buildMapPlain<Selector, Mode>(W, H, m, offsets, wts);
    }
};

template <int Selector, int Mode>
struct Sse2Loop {
    static void run(int32_t W, int32_t H, const MapParams& m, uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
        buildMapSse2<Selector, Mode>(W, H, m, offsets, wts);
    }
};

// params[1..9] are the 3x3 projective coefficients in row-major order, and params[10..15] the
// radial centre, gains, e and q. params[0] is not read here, and params[16..17] are checked
// against the size at the exported entry.
MapParams unpack(const float* params) {
    MapParams m;
    for (int k = 0; k < 9; ++k) m.p[k] = params[1 + k];
    m.cx = params[10];
    m.cy = params[11];
    m.kx = params[12];
    m.ky = params[13];
    m.e = params[14];
    m.q = params[15];
    return m;
}

}  // namespace

void buildCorrectionMapPlain(QXBI_SIZE size, const float* params, int32_t selector, int32_t mode, uint32_t* offsets,
                             const QXBI_DISTORT_FAST_WEIGHTS* weights) {
    // An empty map writes nothing.
    if (size.height < 1 || size.width < 1) return;
    forSelectorMode<PlainLoop>(selector, mode, size.width, size.height, unpack(params), offsets, weights);
}

void buildCorrectionMap(QXBI_SIZE size, const float* params, int32_t selector, int32_t mode, uint32_t* offsets,
                        const QXBI_DISTORT_FAST_WEIGHTS* weights, qx::common::SimdLevel level) {
    if (size.height < 1 || size.width < 1) return;
    const int32_t W = size.width, H = size.height;
    // The vector loops keep offsets in 32 bits and step x in float; larger
    // maps take the plain loop.
    if (static_cast<int64_t>(W) * H > INT32_MAX || W >= (1 << 24)) {
        // For example 50000 x 50000 = 2.5e9 pixels exceeds INT32_MAX, so that map is built by the
        // plain loop.
        buildCorrectionMapPlain(size, params, selector, mode, offsets, weights);
        return;
    }
    const MapParams m = unpack(params);
    // AVX2 is taken at kAvx2 and above. Anything lower uses SSE2, the x86-64 baseline.
    if (level >= qx::common::SimdLevel::kAvx2)
        buildMapAvx2(W, H, m, selector, mode, offsets, weights);
    else
        forSelectorMode<Sse2Loop>(selector, mode, W, H, m, offsets, weights);
}

}  // namespace qx::calib

extern "C" {

void QXBI_Common_project_point_to_img(const float X[3], const float R[9], const float t[3], const float K[9],
                                      const float dist[5], float uv[2]) {
    // P = R·X + t, with R multiplied as a 3x3 matrix onto the column X.
    float P[3];
    _QXBM_Mul_32f(R, 3, 3, X, 1, 1, P, 1, QXBI_SIZE{1, 3});
    P[0] += t[0];
    P[1] += t[1];
    P[2] += t[2];
    qx::calib::distortAndMap<float>(P[0] / P[2], P[1] / P[2], K, dist, &uv[0], &uv[1]);
}

void QXBI_Common_reporject_rms_f32(const float K[9], const float dist[5], const float* observed, const float* board,
                                   int32_t n, const float* pose, float* rms) {
    // An empty view has an RMS of 0, which also avoids dividing by n = 0.
    if (n < 1) {
        *rms = 0.0f;
        return;
    }
    // The float sum is tried first. Only when it leaves the normal range are the residuals
    // computed again and summed in double.
    const float sum = qx::calib::viewSquaredSum<float, float>(K, dist, observed, board, n, pose);
    *rms = qx::calib::outOfRange(sum) ? qx::calib::rmsWide(K, dist, observed, board, n, pose)
                                      : std::sqrt(sum / static_cast<float>(n));
}

void QXBI_Common_reporject_rms_f64(const double K[9], const double dist[5], const float* observed, const float* board,
                                   int32_t n, const double* pose, double* rms) {
    if (n < 1) {
        *rms = 0.0;
        return;
    }
    const double sum = qx::calib::viewSquaredSum<double, double>(K, dist, observed, board, n, pose);
    // plain is computed before the range check, because rmsScaled returns it when no scale can be
    // taken.
    const double plain = std::sqrt(sum / static_cast<double>(n));
    *rms = qx::calib::outOfRange(sum) ? qx::calib::rmsScaled(K, dist, observed, board, n, pose, plain) : plain;
}

void QXBI_Common_reporject_rms_all_f32(const float K[9], const float dist[5], const float* observed, const float* board,
                                       const int32_t* pointsPerView, int32_t views, const float* poses, float* rms) {
    float total = 0.0f;
    int64_t count = 0;
    int64_t at = 0;
    // Views are laid out back to back: observed and board advance by nj points of two floats each,
    // and poses by 16 per view.
    for (int32_t j = 0; j < views; ++j) {
        const int32_t nj = pointsPerView[j];
        float rj = 0.0f;
        QXBI_Common_reporject_rms_f32(K, dist, observed + 2 * at, board + 2 * at, nj, poses + 16 * j, &rj);
        if (nj > 0) {
            // rj²·nj recovers the view's sum of squares. For example 10 points at RMS 1 and 30 at
            // RMS 2 give total = 130 and count = 40, so the RMS is √3.25 ≈ 1.80.
            total += rj * rj * static_cast<float>(nj);
            count += nj;
            // A view with nj ≤ 0 adds nothing and does not move `at`, so a negative count never
            // steps back into earlier points.
            at += nj;
        }
    }
    if (count > 0 && qx::calib::outOfRange(total)) {
        // Weighted squares that leave the float range: the same view errors,
        // weighed and summed in double.
        double wide = 0;
        // Each view's RMS is recomputed, because the float values from the first pass were not
        // kept.
        at = 0;
        for (int32_t j = 0; j < views; ++j) {
            const int32_t nj = pointsPerView[j];
            if (nj < 1) continue;
            float rj = 0.0f;
            QXBI_Common_reporject_rms_f32(K, dist, observed + 2 * at, board + 2 * at, nj, poses + 16 * j, &rj);
            wide += static_cast<double>(rj) * rj * nj;
            at += nj;
        }
        *rms = static_cast<float>(std::sqrt(wide / static_cast<double>(count)));
        return;
    }
    *rms = count > 0 ? std::sqrt(total / static_cast<float>(count)) : 0.0f;
}

void _QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE size, const float params[18], int32_t selector, int32_t mode,
                                       uint32_t* offsets, QXBI_DISTORT_FAST_WEIGHTS* weights) {
    // The internal form runs without argument checks, at the SIMD level usable on this machine.
    qx::calib::buildCorrectionMap(size, params, selector, mode, offsets, weights, qx::common::usableSimdLevel());
}

QXB_ALG_STATUS QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE size, const float params[18], int32_t selector, int32_t mode,
                                                uint32_t* offsets, QXBI_DISTORT_FAST_WEIGHTS* weights) {
    // Checks run in a fixed order: size, then selector and mode, then params, then size against
    // params, then the denominator, then the output pointers. The first failing check decides the
    // status.
    if (size.width < 8 || size.height < 8) return QXB_STS_ERR_IMG_SIZE;
    if (mode < 1 || mode > 2 || selector < 1 || selector > 3) return QXB_STS_ERR_BAD_ARG;
    if (!params) return QXB_STS_ERR_NULL_PTR;
    // params[16] and params[17] must truncate to the width and height. For example 640.9 passes
    // for a width of 640.
    if (std::trunc(static_cast<double>(params[16])) != static_cast<double>(size.width) ||
        std::trunc(static_cast<double>(params[17])) != static_cast<double>(size.height))
        return QXB_STS_ERR_BAD_ARG;
    // params[9] is p[8], the constant term of the projective denominator. Selectors that use the
    // projective step need it to be at least kMapEps; NaN fails this test too.
    if ((selector == 1 || selector == 3) && !(params[9] >= qx::calib::kMapEps)) return QXB_STS_ERR_BAD_ARG;
    if (!offsets) return QXB_STS_ERR_NULL_PTR;
    // Only bilinear mode writes weights, so only mode 2 needs all four weight planes.
    if (mode == 2 && (!weights || !weights->w00 || !weights->w01 || !weights->w10 || !weights->w11))
        return QXB_STS_ERR_NULL_PTR;
    _QXBI_DistortCorrect_Init_Fast_v2(size, params, selector, mode, offsets, weights);
    return QXB_STS_OK;
}

}  // extern "C"
