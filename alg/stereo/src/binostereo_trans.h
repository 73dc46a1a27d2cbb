// Private part of the depth transforms (process type 15): the per-row
// arithmetic shared by the plain, SSE and AVX2 kernels, and the seam through
// which tests run each path.
#ifndef QX_BINOSTEREO_TRANS_H_
#define QX_BINOSTEREO_TRANS_H_

#include <cstdint>

#include "qx_simd.h"
#include "qxb3d_binostereo.h"

namespace qx::stereo {

// Single-precision machine epsilon, added to the focal lengths and depths
// that divide.
constexpr float kTransEps = 1.1920929e-7f;

// What the row routine computes.
enum class TransMode : int {
    kPoints,     // no transform: a, b, c = X, Y, Z
    kTransform,  // transform, no projection: a, b, c = Xc, Yc, Zc
    kProject,    // transform and projection: a, b, c = Xc, Yc, Zc; iu, iv
    kDistort,    // with distortion: a, b, c = xd Zc, yd Zc, Zc; iu, iv
};

struct TransParams {
    TransMode mode;
    float fx1e, fy1e, cx1, cy1;  // fx1e = fx1 + eps, fy1e = fy1 + eps
    float t[12];
    float fx2, fy2, cx2, cy2;
    float k1, k2, p1, p2;
    float fStep;      // target row length (0: nothing lands)
    float fH;         // target rows
    int32_t regStep;  // target row length as an integer
};

// Pixels per call of a row routine.
constexpr int kTransChunk = 256;

// Computes n <= kTransChunk pixels of one row, starting at column x0 of row y
// (d points at the sample of column x0). Results go to a, b, c and, in the
// projecting modes, to iu and iv: the truncated target column and row of a
// pixel that lands (d > 0, 1 <= Zc < 65536, 0 <= u < fStep, 0 <= v < fH, all
// tested in float before any conversion), iu = -1 for one that does not.
// Writes nothing else.
using TransRowFn = void (*)(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a,
                            float* b, float* c, int32_t* iu, int32_t* iv);

void transRowPlain(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                   float* c, int32_t* iu, int32_t* iv);
// SSE4.1 twin with bit-identical results; call only from SimdLevel::kSse42 on.
void transRowSse(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                 float* c, int32_t* iu, int32_t* iv);
// AVX2 twin with bit-identical results; call only from SimdLevel::kAvx2 on.
void transRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                  float* c, int32_t* iu, int32_t* iv);

// Registration without points (projecting modes only): the z-buffer steps of
// n pixels of row y from column x0, in raster order, on the target map (row
// length regStep). A pixel that lands (as iu >= 0 above) at index idx = iv *
// regStep + iu with nz = trunc(Zc) replaces the sample s when s is 0 or s > nz.
// The caller keeps the target's pixel count within int32.
using TransRegRowFn = void (*)(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p,
                               uint16_t* map);
// AVX2 form; call only from SimdLevel::kAvx2 on.
void transRegRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map);
// AVX-512 form; call only at SimdLevel::kAvx512.
void transRegRowAvx512(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, uint16_t* map);

// Points without a transform, written straight as interleaved float
// (X, Y, Z) triples: n pixels of row y from column x0 into xyz.
using TransPointsRowFn = void (*)(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p,
                                  float* xyz);
void transPointsRowPlain(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz);
// SSE4.1 twin with bit-identical results; call only from SimdLevel::kSse42 on.
void transPointsRowSse(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz);
// AVX2 twin with bit-identical results; call only from SimdLevel::kAvx2 on.
void transPointsRowAvx2(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz);

// The kernels behind QXB3D_BINOSTEREO_Comn_Trans_f32 / _s16 in the forms of
// a SIMD level (the exported calls pass the usable one): kAvx512 the AVX-512
// registration without points and the AVX2 forms elsewhere, kAvx2 the AVX2
// forms, kSse42 the SSE forms, kPlain the plain ones. A level only where the
// CPU has it. The exported float call also refuses calibrations whose points
// could leave the float range; these seams do not, so that the forms can be
// compared on infinite and NaN coordinates.
QXB_ALG_STATUS commonTransF32(const uint8_t* depth, int32_t step, QXBI_SIZE size, float* points, int16_t* registered,
                              uint32_t registeredStep, const float* K1, const float* T, const float* K2,
                              const float* dist, qx::common::SimdLevel level);
QXB_ALG_STATUS commonTransS16(const uint8_t* depth, int32_t step, QXBI_SIZE size, int16_t* points, int16_t* registered,
                              uint32_t registeredStep, const float* K1, const float* T, const float* K2,
                              const float* dist, qx::common::SimdLevel level);

}  // namespace qx::stereo

// The scalar arithmetic of one pixel, in the order that defines the results.
// Internal linkage, so that the copy compiled with SSE or AVX2 flags never
// replaces the plain one.
namespace {

template <qx::stereo::TransMode M>
inline void transPixel(float xf, float yf, float d, const qx::stereo::TransParams& p, float* a, float* b, float* c,
                       int32_t* iu, int32_t* iv) {
    using qx::stereo::TransMode;
    const float X = (xf - p.cx1) * d / p.fx1e;
    const float Y = (yf - p.cy1) * d / p.fy1e;
    const float Z = d;
    if constexpr (M == TransMode::kPoints) {
        *a = X;
        *b = Y;
        *c = Z;
        (void)iu;
        (void)iv;
    } else {
        const float* t = p.t;
        const float Xc = t[0] * X + t[1] * Y + t[2] * Z + t[3];
        const float Yc = t[4] * X + t[5] * Y + t[6] * Z + t[7];
        const float Zc = t[8] * X + t[9] * Y + t[10] * Z + t[11];
        *c = Zc;
        if constexpr (M == TransMode::kTransform) {
            *a = Xc;
            *b = Yc;
            (void)iu;
            (void)iv;
        } else {
            const float zi = Zc + qx::stereo::kTransEps;
            const float xn = Xc / zi;
            const float yn = Yc / zi;
            float xd = xn;
            float yd = yn;
            if constexpr (M == TransMode::kDistort) {
                const float r2 = xn * xn + yn * yn;
                const float ar = 1.0f + p.k1 * r2 + p.k2 * (r2 * r2);
                xd = xn * ar + 2.0f * p.p1 * xn * yn + p.p2 * (r2 + 2.0f * xn * xn);
                yd = yn * ar + 2.0f * p.p2 * xn * yn + p.p1 * (r2 + 2.0f * yn * yn);
                *a = xd * Zc;
                *b = yd * Zc;
            } else {
                *a = Xc;
                *b = Yc;
            }
            const float u = xd * p.fx2 + p.cx2;
            const float v = yd * p.fy2 + p.cy2;
            // NaN fails every comparison, so it never lands.
            if (d > 0.0f && Zc >= 1.0f && Zc < 65536.0f && u >= 0.0f && u < p.fStep && v >= 0.0f && v < p.fH) {
                *iu = static_cast<int32_t>(u);
                *iv = static_cast<int32_t>(v);
            } else {
                *iu = -1;
                *iv = 0;
            }
        }
    }
}

template <qx::stereo::TransMode M>
inline void transRowScalar(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const qx::stereo::TransParams& p,
                           float* a, float* b, float* c, int32_t* iu, int32_t* iv) {
    const float yf = static_cast<float>(y);
    for (int32_t i = 0; i < n; ++i) {
        transPixel<M>(static_cast<float>(x0 + i), yf, static_cast<float>(d[i]), p, a + i, b + i, c + i, iu + i, iv + i);
    }
}

// One z-buffer step: the sample *s becomes min(s - 1, zm1) + 1 modulo 2^16,
// with s - 1 wrapping 0 to 65535: zm1 + 1 into an empty sample, else the
// smaller of the two. zm1 = nz - 1 for a pixel that lands (1 <= nz <= 65535);
// zm1 = 0xFFFFFFFF gives s back, so a pixel that does not land can take this
// step on any sample without changing it.
inline void transRegStep(uint16_t* s, uint32_t zm1) {
    const uint32_t sm1 = static_cast<uint16_t>(*s - 1u);
    *s = static_cast<uint16_t>((sm1 < zm1 ? sm1 : zm1) + 1u);
}

template <qx::stereo::TransMode M>
inline void transRegRowScalar(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const qx::stereo::TransParams& p,
                              uint16_t* map) {
    const float yf = static_cast<float>(y);
    for (int32_t i = 0; i < n; ++i) {
        float a, b, c;
        int32_t iu, iv;
        transPixel<M>(static_cast<float>(x0 + i), yf, static_cast<float>(d[i]), p, &a, &b, &c, &iu, &iv);
        if (iu >= 0) {
            transRegStep(map + iv * p.regStep + iu, static_cast<uint32_t>(static_cast<int32_t>(c)) - 1u);
        }
    }
}

inline void transPointsRowScalar(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const qx::stereo::TransParams& p,
                                 float* xyz) {
    const float yf = static_cast<float>(y);
    for (int32_t i = 0; i < n; ++i) {
        transPixel<qx::stereo::TransMode::kPoints>(static_cast<float>(x0 + i), yf, static_cast<float>(d[i]), p,
                                                   xyz + 3 * i, xyz + 3 * i + 1, xyz + 3 * i + 2, nullptr, nullptr);
    }
}

inline void transRowScalarAny(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const qx::stereo::TransParams& p,
                              float* a, float* b, float* c, int32_t* iu, int32_t* iv) {
    using qx::stereo::TransMode;
    switch (p.mode) {
        case TransMode::kPoints:
            transRowScalar<TransMode::kPoints>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kTransform:
            transRowScalar<TransMode::kTransform>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kProject:
            transRowScalar<TransMode::kProject>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
        case TransMode::kDistort:
            transRowScalar<TransMode::kDistort>(d, x0, n, y, p, a, b, c, iu, iv);
            break;
    }
}

}  // namespace

#endif  // QX_BINOSTEREO_TRANS_H_
