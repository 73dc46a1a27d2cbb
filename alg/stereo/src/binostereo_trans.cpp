// Process type 15: depth to points and depth registration into a second
// camera, with the record checks of the process type.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "binostereo_trans.h"
#include "qx_scratch.h"
#include "qxb3d_binostereo.h"

namespace {

using qx::common::SimdLevel;
using qx::stereo::TransMode;
using qx::stereo::TransParams;

inline void putPoint(float* p, float x, float y, float z) {
    p[0] = x;
    p[1] = y;
    p[2] = z;
}

// Truncation toward zero, saturated to the 16-bit range; NaN gives 0.
inline int16_t sat16(float f) {
    if (!(f == f)) {
        return 0;
    }
    if (f >= 32767.0f) {
        return 32767;
    }
    if (f <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(static_cast<int32_t>(f));
}

inline void putPoint(int16_t* p, float x, float y, float z) {
    p[0] = sat16(x);
    p[1] = sat16(y);
    p[2] = sat16(z);
}

// The point of a pixel for the caller. With `finite`, a float point that is not
// finite (a distorted coordinate beyond the float range, as for a pixel on the
// target camera's plane, where |xn| = |Xc| / e, times Zc) is no point:
// (0, 0, 0), as a pixel without depth. The 16-bit points saturate instead.
inline void putCheckedPoint(float* p, float x, float y, float z, bool finite) {
    if (finite && !(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) {
        putPoint(p, 0.0f, 0.0f, 0.0f);
        return;
    }
    putPoint(p, x, y, z);
}

inline void putCheckedPoint(int16_t* p, float x, float y, float z, bool) { putPoint(p, x, y, z); }

bool positiveFinite(float f) { return std::isfinite(f) && f > 0.0f; }

// Whether the n values at v are all finite.
bool allFinite(const float* v, int n) {
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(v[k])) {
            return false;
        }
    }
    return true;
}

qx::stereo::TransRowFn rowFor(SimdLevel level) {
    if (level >= SimdLevel::kAvx2) {
        return qx::stereo::transRowAvx2;
    }
    return level >= SimdLevel::kSse42 ? qx::stereo::transRowSse : qx::stereo::transRowPlain;
}

qx::stereo::TransPointsRowFn pointsRowFor(SimdLevel level) {
    if (level >= SimdLevel::kAvx2) {
        return qx::stereo::transPointsRowAvx2;
    }
    return level >= SimdLevel::kSse42 ? qx::stereo::transPointsRowSse : qx::stereo::transPointsRowPlain;
}

// The AVX-512 registration row at kAvx512, the AVX2 one at kAvx2, none below.
qx::stereo::TransRegRowFn regRowFor(SimdLevel level) {
    if (level >= SimdLevel::kAvx512) {
        return qx::stereo::transRegRowAvx512;
    }
    return level >= SimdLevel::kAvx2 ? qx::stereo::transRegRowAvx2 : nullptr;
}

// The checks of the transform calls, in their order, before any output is
// touched. *empty is set when the size holds no pixel (nothing to do).
QXB_ALG_STATUS checkTrans(const uint8_t* depth, int32_t step, QXBI_SIZE size, bool hasPoints, bool hasRegistered,
                          uint32_t registeredStep, const float* K1, const float* T, const float* K2, const float* dist,
                          bool* empty) {
    *empty = false;
    if (depth == nullptr || K1 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!hasPoints && !hasRegistered) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (T == nullptr && !hasPoints) {
        return QXB_STS_ERR_NULL_PTR;  // a registered map needs a transform
    }
    if (T != nullptr && hasRegistered && K2 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (!positiveFinite(K1[0]) || !positiveFinite(K1[1])) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // Every other value the mode reads is finite: one that is not would give
    // points that are not finite, or none at all, with success. The
    // distortion and the target camera are read only with a transform, the
    // target camera only for the registered map.
    if (!allFinite(K1 + 2, 2) || (T != nullptr && !allFinite(T, 12)) ||
        (T != nullptr && dist != nullptr && !allFinite(dist, 4)) ||
        (T != nullptr && hasRegistered && !allFinite(K2, 4))) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const int32_t w = size.width;
    if (w < 1 || size.height < 1) {
        *empty = true;
        return QXB_STS_OK;
    }
    // The outputs hold w x h pixels: wider reads or target rows would leave them.
    if (step < w || (T != nullptr && hasRegistered && registeredStep > static_cast<uint32_t>(w))) {
        return QXB_STS_ERR_BAD_ARG;
    }
    return QXB_STS_OK;
}

// The largest |(c - centre) d / fe| over the columns (or rows) 0..n-1 and the
// depths 0..65535, in the kernels' operation order. Each operation is monotonic
// in its operands, so no pixel gives a larger magnitude, and the extreme
// column with depth 65535 gives this one.
float coordinateBound(float centre, int32_t n, float fe) {
    const float span = std::fmax(std::fabs(0.0f - centre), std::fabs(static_cast<float>(n - 1) - centre));
    return span * 65535.0f / fe;
}

// A bound of |t0 X + t1 Y + t2 Z + t3| for |X| <= bx, |Y| <= by, 0 <= Z <= 65535,
// summed in the kernels' order (|fl(a + b)| <= fl(|a| + |b|)).
float transformedBound(const float* t, float bx, float by) {
    return std::fabs(t[0]) * bx + std::fabs(t[1]) * by + std::fabs(t[2]) * 65535.0f + std::fabs(t[3]);
}

// Whether the float points of a mode that writes (X, Y, Z) or (Xc, Yc, Zc)
// stay inside the float range for every depth: finite calibrations near the
// top of the range would otherwise give infinite or NaN points with success.
bool floatPointsFit(const float* K1, const float* T, int32_t w, int32_t h) {
    const float bx = coordinateBound(K1[2], w, K1[0] + qx::stereo::kTransEps);
    const float by = coordinateBound(K1[3], h, K1[1] + qx::stereo::kTransEps);
    if (!std::isfinite(bx) || !std::isfinite(by)) {
        return false;
    }
    return T == nullptr ||
           (std::isfinite(transformedBound(T, bx, by)) && std::isfinite(transformedBound(T + 4, bx, by)) &&
            std::isfinite(transformedBound(T + 8, bx, by)));
}

// The row parameters: the mode follows from which of T, the registered map
// and dist are given.
TransParams transParams(const float* K1, const float* T, const float* K2, const float* dist, bool reg,
                        uint32_t registeredStep, int32_t h) {
    TransParams p{};
    p.fx1e = K1[0] + qx::stereo::kTransEps;
    p.fy1e = K1[1] + qx::stereo::kTransEps;
    p.cx1 = K1[2];
    p.cy1 = K1[3];
    if (T == nullptr) {
        p.mode = TransMode::kPoints;
    } else {
        std::memcpy(p.t, T, sizeof p.t);
        if (dist != nullptr) {
            p.mode = TransMode::kDistort;
            p.k1 = dist[0];
            p.k2 = dist[1];
            p.p1 = dist[2];
            p.p2 = dist[3];
        } else {
            p.mode = reg ? TransMode::kProject : TransMode::kTransform;
        }
        if (K2 != nullptr) {
            p.fx2 = K2[0];
            p.fy2 = K2[1];
            p.cx2 = K2[2];
            p.cy2 = K2[3];
        }
    }
    p.fStep = reg ? static_cast<float>(registeredStep) : 0.0f;
    p.regStep = reg ? static_cast<int32_t>(registeredStep) : 0;
    p.fH = static_cast<float>(h);
    return p;
}

// One chunk of row results.
struct TransChunk {
    alignas(16) float a[qx::stereo::kTransChunk];
    alignas(16) float b[qx::stereo::kTransChunk];
    alignas(16) float c[qx::stereo::kTransChunk];
    alignas(16) int32_t iu[qx::stereo::kTransChunk];
    alignas(16) int32_t iv[qx::stereo::kTransChunk];
};

inline int32_t chunkLength(int32_t w, int32_t x0) {
    return w - x0 < qx::stereo::kTransChunk ? w - x0 : qx::stereo::kTransChunk;
}

// Untransformed float points: every pixel gives its point, written straight
// into the caller's rows.
void pointsStraight(const uint16_t* d16, int32_t step, int32_t w, int32_t h, const TransParams& p,
                    qx::stereo::TransPointsRowFn prow, float* points) {
    for (int32_t y = 0; y < h; ++y) {
        prow(d16 + static_cast<size_t>(y) * static_cast<size_t>(step), 0, w, y, p,
             points + static_cast<size_t>(y) * static_cast<size_t>(w) * 3);
    }
}

// Points at the pixel's own index: every pixel is written (zero where a
// transformed pixel has no depth), so no separate clearing pass is needed.
template <typename PT>
void pointsAtPixels(const uint16_t* d16, int32_t step, int32_t w, int32_t h, const TransParams& p,
                    qx::stereo::TransRowFn row, PT* points, bool finite) {
    const bool all = p.mode == TransMode::kPoints;
    TransChunk k;
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* drow = d16 + static_cast<size_t>(y) * static_cast<size_t>(step);
        PT* prow = points + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int32_t x0 = 0; x0 < w; x0 += qx::stereo::kTransChunk) {
            const int32_t n = chunkLength(w, x0);
            row(drow + x0, x0, n, y, p, k.a, k.b, k.c, k.iu, k.iv);
            PT* pp = prow + static_cast<size_t>(x0) * 3;
            for (int32_t i = 0; i < n; ++i) {
                if (all || drow[x0 + i] != 0) {
                    putCheckedPoint(pp + 3 * i, k.a[i], k.b[i], k.c[i], finite);
                } else {
                    putPoint(pp + 3 * i, 0.0f, 0.0f, 0.0f);
                }
            }
        }
    }
}

// Registration: a z-buffer over the target map, and the points (if given) at
// the target index of the pixel that wins it. Only real depths in front of
// the target camera whose truncation the map can hold (1 <= Zc < 65536) land, and only
// inside the target (iu >= 0). The stored sample s is replaced when it is 0
// or s > Zc; for an integer s that is s > trunc(Zc), so the nearest wins and
// at equal depth the earlier pixel stays.
//
// regRow, where given, runs a registration without points row by row: the
// vector forms compute the target index and depth of eight or sixteen pixels at
// a time and apply their z-buffer steps serially, in raster order.
template <typename PT>
void registerDepth(const uint16_t* d16, int32_t step, int32_t w, int32_t h, const TransParams& p,
                   qx::stereo::TransRowFn row, qx::stereo::TransRegRowFn regRow, PT* points, int16_t* registered,
                   uint32_t registeredStep, bool finite) {
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto* map = reinterpret_cast<uint16_t*>(registered);
    std::memset(map, 0, pixels * sizeof(uint16_t));
    if (points != nullptr) {
        std::memset(points, 0, pixels * 3 * sizeof(PT));
    }
    if (points == nullptr && regRow != nullptr && pixels <= static_cast<size_t>(INT32_MAX)) {
        for (int32_t y = 0; y < h; ++y) {
            regRow(d16 + static_cast<size_t>(y) * static_cast<size_t>(step), 0, w, y, p, map);
        }
        return;
    }
    TransChunk k;
    for (int32_t y = 0; y < h; ++y) {
        const uint16_t* drow = d16 + static_cast<size_t>(y) * static_cast<size_t>(step);
        for (int32_t x0 = 0; x0 < w; x0 += qx::stereo::kTransChunk) {
            const int32_t n = chunkLength(w, x0);
            row(drow + x0, x0, n, y, p, k.a, k.b, k.c, k.iu, k.iv);
            if (points == nullptr) {
                for (int32_t i = 0; i < n; ++i) {
                    if (k.iu[i] < 0) {
                        continue;
                    }
                    const size_t idx = static_cast<size_t>(k.iv[i]) * registeredStep + static_cast<size_t>(k.iu[i]);
                    transRegStep(map + idx, static_cast<uint32_t>(static_cast<int32_t>(k.c[i])) - 1u);
                }
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    if (k.iu[i] < 0) {
                        continue;
                    }
                    const size_t idx = static_cast<size_t>(k.iv[i]) * registeredStep + static_cast<size_t>(k.iu[i]);
                    const uint32_t nz = static_cast<uint32_t>(static_cast<int32_t>(k.c[i]));
                    const uint32_t s = map[idx];
                    if (s == 0 || s > nz) {
                        map[idx] = static_cast<uint16_t>(nz);
                        putCheckedPoint(points + idx * 3, k.a[i], k.b[i], k.c[i], finite);
                    }
                }
            }
        }
    }
}

// True when the byte spans [a, a + aBytes) and [b, b + bBytes) share a byte.
bool spansOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bBytes && pb < pa + aBytes;
}

// rangeCheck: refuse float points that could leave the float range, and give
// (0, 0, 0) for a pixel whose float point with distortion is not finite (the
// exported call); the form seams run without either, so that the forms can be
// compared on infinite and NaN coordinates.
template <typename PT>
QXB_ALG_STATUS runTrans(const uint8_t* depth, int32_t step, QXBI_SIZE size, PT* points, int16_t* registered,
                        uint32_t registeredStep, const float* K1, const float* T, const float* K2, const float* dist,
                        SimdLevel use, bool rangeCheck) {
    bool empty = false;
    const QXB_ALG_STATUS sts = checkTrans(depth, step, size, points != nullptr, registered != nullptr, registeredStep,
                                          K1, T, K2, dist, &empty);
    if (sts != QXB_STS_OK || empty) {
        return sts;
    }
    const int32_t w = size.width;
    const int32_t h = size.height;
    const bool reg = T != nullptr && registered != nullptr;
    // The outputs are cleared or written while the depth map is still being
    // read: an output over the map (a registration or points in place) would
    // destroy the samples it is made of. There is no memory to copy the map
    // into, so such a call is refused.
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t depthBytes = (static_cast<size_t>(h - 1) * static_cast<size_t>(step) + static_cast<size_t>(w)) * 2;
    if ((points != nullptr && spansOverlap(points, pixels * 3 * sizeof(PT), depth, depthBytes)) ||
        (reg && spansOverlap(registered, pixels * sizeof(int16_t), depth, depthBytes))) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // Float points of every pixel, untransformed or transformed without a
    // projection, must stay finite. (The registered points are those of
    // pixels that land at depths from 1 to below 65536; the 16-bit points
    // saturate.)
    if constexpr (std::is_same_v<PT, float>) {
        if (rangeCheck && (T == nullptr || (!reg && dist == nullptr)) && !floatPointsFit(K1, T, w, h)) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    const TransParams p = transParams(K1, T, K2, dist, reg, registeredStep, h);
    const auto* d16 = reinterpret_cast<const uint16_t*>(depth);
    if constexpr (std::is_same_v<PT, float>) {
        if (p.mode == TransMode::kPoints) {
            pointsStraight(d16, step, w, h, p, pointsRowFor(use), points);
            return QXB_STS_OK;
        }
    }
    const qx::stereo::TransRowFn row = rowFor(use);
    if (reg) {
        registerDepth(d16, step, w, h, p, row, regRowFor(use), points, registered, registeredStep, rangeCheck);
    } else {
        pointsAtPixels(d16, step, w, h, p, row, points, rangeCheck);
    }
    return QXB_STS_OK;
}

}  // namespace

namespace qx::stereo {

void transPointsRowPlain(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* xyz) {
    transPointsRowScalar(d, x0, n, y, p, xyz);
}

void transRowPlain(const uint16_t* d, int32_t x0, int32_t n, int32_t y, const TransParams& p, float* a, float* b,
                   float* c, int32_t* iu, int32_t* iv) {
    transRowScalarAny(d, x0, n, y, p, a, b, c, iu, iv);
}

QXB_ALG_STATUS commonTransF32(const uint8_t* depth, int32_t step, QXBI_SIZE size, float* points, int16_t* registered,
                              uint32_t registeredStep, const float* K1, const float* T, const float* K2,
                              const float* dist, SimdLevel level) {
    return runTrans(depth, step, size, points, registered, registeredStep, K1, T, K2, dist, level, false);
}

QXB_ALG_STATUS commonTransS16(const uint8_t* depth, int32_t step, QXBI_SIZE size, int16_t* points, int16_t* registered,
                              uint32_t registeredStep, const float* K1, const float* T, const float* K2,
                              const float* dist, SimdLevel level) {
    return runTrans(depth, step, size, points, registered, registeredStep, K1, T, K2, dist, level, false);
}

}  // namespace qx::stereo

extern "C" {

QXB_ALG_STATUS QXB3D_BINOSTEREO_Comn_Trans_f32(const uint8_t* depth, int32_t step, QXBI_SIZE size, float* points,
                                               int16_t* registered, uint32_t registeredStep, const float* K1,
                                               const float* T, const float* K2, const float* dist) {
    return runTrans(depth, step, size, points, registered, registeredStep, K1, T, K2, dist,
                    qx::common::usableSimdLevel(), true);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_Comn_Trans_s16(const uint8_t* depth, int32_t step, QXBI_SIZE size, int16_t* points,
                                               int16_t* registered, uint32_t registeredStep, const float* K1,
                                               const float* T, const float* K2, const float* dist) {
    return qx::stereo::commonTransS16(depth, step, size, points, registered, registeredStep, K1, T, K2, dist,
                                      qx::common::usableSimdLevel());
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_CommonTransProcess(const void* in, uint64_t inSize, void* out, uint64_t outSize) {
    if (in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != sizeof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT) ||
        outSize != sizeof(_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT)) {
        return QXB_STS_ERR_IO_SIZE;
    }
    // The records are read in place: each on its natural boundary.
    if (!qx::common::alignedFor<_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT>(in) ||
        !qx::common::alignedFor<_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT>(out)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    const auto* pin = static_cast<const _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT*>(in);
    auto* pout = static_cast<_QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT*>(out);
    auto* registered = static_cast<int16_t*>(pout->stRegistered.plane[0]);
    if (pin->pK1 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (registered == nullptr && pout->pPoints16 == nullptr && pout->pPoints32 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const ZVA_IMAGE& img = pin->stDepth;
    const QXB_ALG_STATUS sts = QXB_ZvaStatusToQxbAlgStatus(ZVA_CheckImage(&img));
    if (sts != QXB_STS_OK) {
        return sts;
    }
    if (img.format != ZVA_FMT_DEPTH16) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    if (img.width < 640 || img.height < 480) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    if (img.step[0] > img.width) {
        return QXB_STS_ERR_IMG_STEP;
    }
    // A negative target row length would turn into a huge unsigned one.
    if (registered != nullptr && (pout->stRegistered.step[0] > img.width || pout->stRegistered.step[0] < 0)) {
        return QXB_STS_ERR_IMG_STEP;
    }
    const uint32_t regStep = registered != nullptr ? static_cast<uint32_t>(pout->stRegistered.step[0]) : 0u;
    const QXBI_SIZE size{img.width, img.height};
    const auto* depth = static_cast<const uint8_t*>(img.plane[0]);
    if (pout->pPoints32 != nullptr) {
        return QXB3D_BINOSTEREO_Comn_Trans_f32(depth, img.step[0], size, pout->pPoints32, registered, regStep, pin->pK1,
                                               pin->pT, pin->pK2, pin->pDist);
    }
    return QXB3D_BINOSTEREO_Comn_Trans_s16(depth, img.step[0], size, pout->pPoints16, registered, regStep, pin->pK1,
                                           pin->pT, pin->pK2, pin->pDist);
}

}  // extern "C"
