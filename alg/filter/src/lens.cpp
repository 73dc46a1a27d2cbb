// Lens undistortion maps, image and point undistortion, and rendering of
// distorted images for the rational eight-coefficient model.
#include "qxbi_lens.h"

#include <emmintrin.h>  // SSE2: part of the x86-64 baseline

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include "qx_scratch.h"

using qx::common::round128;

static_assert(sizeof(QXBI_REMAP_MAPS) == 16, "QXBI_REMAP_MAPS layout");
static_assert(sizeof(QXBI_LEN_DISTORT_COEFS) == 32, "QXBI_LEN_DISTORT_COEFS layout");
static_assert(offsetof(QXBI_LEN_DISTORT_COEFS, k3) == 16, "QXBI_LEN_DISTORT_COEFS layout");
static_assert(offsetof(QXBI_LEN_DISTORT_COEFS, k6) == 28, "QXBI_LEN_DISTORT_COEFS layout");
static_assert(sizeof(QXBI_LEN_UNDISTORT_MAP) == 24, "QXBI_LEN_UNDISTORT_MAP layout");
static_assert(offsetof(QXBI_LEN_UNDISTORT_MAP, mapY) == 8, "QXBI_LEN_UNDISTORT_MAP layout");
static_assert(offsetof(QXBI_LEN_UNDISTORT_MAP, width) == 16, "QXBI_LEN_UNDISTORT_MAP layout");
static_assert(offsetof(QXBI_LEN_UNDISTORT_MAP, height) == 20, "QXBI_LEN_UNDISTORT_MAP layout");

namespace {

constexpr uint64_t kHeaderBytes = 128;

uint64_t mapBytes(QXBI_SIZE size) {
    const int64_t w = size.width > 0 ? size.width : 0;
    const int64_t h = size.height > 0 ? size.height : 0;
    return round128(4u * static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
}

// Five-step inversion of the model for one point in the working type W
// (float: the kernel's own arithmetic, every operation in this order).
template <typename W>
inline void undistortSteps(float u, float v, float fx, float cx, float fy, float cy, float ifx, float ify,
                           const QXBI_LEN_DISTORT_COEFS& k, W* ou, W* ov) {
    const W k1 = k.k1, k2 = k.k2, k3 = k.k3, k4 = k.k4, k5 = k.k5, k6 = k.k6, p1 = k.p1, p2 = k.p2;
    const W x0 = (W(u) - W(cx)) * W(ifx);
    const W y0 = (W(v) - W(cy)) * W(ify);
    W x = x0;
    W y = y0;
    for (int it = 0; it < 5; ++it) {
        const W r2 = x * x + y * y;
        const W icdist = (((k6 * r2 + k5) * r2 + k4) * r2 + W(1)) / (((k3 * r2 + k2) * r2 + k1) * r2 + W(1));
        const W dy = ((y + y) * y + r2) * p1 + (p2 + p2) * x * y;
        const W dx = (p1 + p1) * x * y + ((x + x) * x + r2) * p2;
        y = (y0 - dy) * icdist;
        x = (x0 - dx) * icdist;
    }
    *ou = x * W(fx) + W(cx);
    *ov = y * W(fy) + W(cy);
}

// A long double rounded to the nearest float; from half a unit in the last
// place beyond the largest float on, the infinity of its sign (a plain
// conversion of such a value is undefined).
inline float narrowToFloat(long double w) {
    constexpr float kMax = std::numeric_limits<float>::max();
    const long double limit =
        static_cast<long double>(kMax) + static_cast<long double>(kMax - std::nextafter(kMax, 0.0f)) / 2;
    if (w >= limit) return std::numeric_limits<float>::infinity();
    if (w <= -limit) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(w);
}

// The inversion in single precision. Points more than about 2^64 focal
// lengths from the centre (a tiny focal length, or a huge coordinate) square
// past the float range: r2 becomes infinite and k * r2 NaN, even for
// coefficients of 0, although the steps' exact result is finite. Only where
// the float result is not finite, the same steps run once more in long double
// (whose range holds every square and cube of r2 formed from float inputs)
// and are rounded to float; every finite result keeps its bits.
inline void undistortF(float u, float v, float fx, float cx, float fy, float cy, float ifx, float ify,
                       const QXBI_LEN_DISTORT_COEFS& k, float* ou, float* ov) {
    undistortSteps<float>(u, v, fx, cx, fy, cy, ifx, ify, k, ou, ov);
    if (std::isfinite(*ou) && std::isfinite(*ov)) return;
    long double wu, wv;
    undistortSteps<long double>(u, v, fx, cx, fy, cy, ifx, ify, k, &wu, &wv);
    *ou = narrowToFloat(wu);
    *ov = narrowToFloat(wv);
}

// The same inversion in double precision, returned as the pixel position plus
// its displacement so that zero coefficients give the input exactly.
inline void undistortD(double u, double v, double fx, double cx, double fy, double cy, const QXBI_LEN_DISTORT_COEFS& k,
                       double* ou, double* ov) {
    const double x0 = (u - cx) / fx;
    const double y0 = (v - cy) / fy;
    double x = x0;
    double y = y0;
    for (int it = 0; it < 5; ++it) {
        const double r2 = x * x + y * y;
        const double icdist =
            (((k.k6 * r2 + k.k5) * r2 + k.k4) * r2 + 1.0) / (((k.k3 * r2 + k.k2) * r2 + k.k1) * r2 + 1.0);
        const double dy = ((y + y) * y + r2) * k.p1 + (2.0 * k.p2) * x * y;
        const double dx = (2.0 * k.p1) * x * y + ((x + x) * x + r2) * k.p2;
        y = (y0 - dy) * icdist;
        x = (x0 - dx) * icdist;
    }
    *ou = u + fx * (x - x0);
    *ov = v + fy * (y - y0);
}

// Float to i32: truncation towards zero, clamped, NaN giving the upper bound.
inline int32_t truncSat32(float f) {
    if (!(f < 2147483648.0f)) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// floor(v) for 0 <= v <= float(last), at most last (float(last) rounds up
// for some last beyond 2^24).
inline int32_t lastIndexAtMost(float v, int32_t last) {
    const int64_t i = static_cast<int64_t>(std::floor(v));
    return i < last ? static_cast<int32_t>(i) : last;
}

// A corrected coordinate as stored: as is in float, truncSat32 in i32.
inline float storePoint(float f, float*) { return f; }
inline int32_t storePoint(float f, int32_t*) { return truncSat32(f); }

// Single-precision inversion of n interleaved (u, v) points.
template <typename T>
void undistortPoints(const T* src, T* dst, int32_t n, const float* cameraMatrix, const QXBI_LEN_DISTORT_COEFS& coefs) {
    const float fx = cameraMatrix[0], cx = cameraMatrix[2];
    const float fy = cameraMatrix[4], cy = cameraMatrix[5];
    const float ifx = 1.0f / fx;
    const float ify = 1.0f / fy;
    for (int32_t i = 0; i < n; ++i) {
        const float u = static_cast<float>(src[2 * static_cast<ptrdiff_t>(i)]);
        const float v = static_cast<float>(src[2 * static_cast<ptrdiff_t>(i) + 1]);
        float ou, ov;
        undistortF(u, v, fx, cx, fy, cy, ifx, ify, coefs, &ou, &ov);
        dst[2 * static_cast<ptrdiff_t>(i)] = storePoint(ou, dst);
        dst[2 * static_cast<ptrdiff_t>(i) + 1] = storePoint(ov, dst);
    }
}

// Whether the maps cover an image of this size: they have the maps' width as
// row step, so the width must be theirs, and at most their rows. Anything else
// would read past the end of the maps or pair pixels with other pixels' map
// entries.
inline bool mapsCover(const QXBI_LEN_UNDISTORT_MAP* map, QXBI_SIZE size) {
    return size.width == map->width && size.height <= map->height;
}

}  // namespace

extern "C" {

void _QXBI_LenUndoDistortBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    // The record's block, then the x and the y map; the two maps of the
    // largest sides pass 64 bits, reported as UINT64_MAX.
    qx::common::ScratchCarver c;
    c.takeBytes(kHeaderBytes);
    c.takeBytes(mapBytes(size));
    c.takeBytes(mapBytes(size));
    *bytes = c.overflow() ? UINT64_MAX : c.bytes();
}

void _QXBI_LenUndoDistortInit(QXBI_SIZE size, const float* cameraMatrix, const QXBI_LEN_DISTORT_COEFS* coefs,
                              uint8_t* buffer, QXBI_LEN_UNDISTORT_MAP** map) {
    // The record holds pointers: a buffer off their boundary is refused
    // (neither the buffer nor *map is written).
    if (!qx::common::alignedFor<QXBI_LEN_UNDISTORT_MAP>(buffer)) return;
    QXBI_LEN_UNDISTORT_MAP* rec = reinterpret_cast<QXBI_LEN_UNDISTORT_MAP*>(buffer);
    rec->mapX = reinterpret_cast<float*>(buffer + kHeaderBytes);
    rec->mapY = reinterpret_cast<float*>(buffer + kHeaderBytes + mapBytes(size));
    rec->width = size.width;
    rec->height = size.height;
    *map = rec;

    const double fx = cameraMatrix[0], cx = cameraMatrix[2];
    const double fy = cameraMatrix[4], cy = cameraMatrix[5];
    const QXBI_LEN_DISTORT_COEFS& k = *coefs;
    const double k1 = k.k1, k2 = k.k2, k3 = k.k3, k4 = k.k4, k5 = k.k5, k6 = k.k6;
    const double p1 = k.p1, p2 = k.p2;
    // The displacement form below returns the pixel's own position whenever
    // the model's correction is 0, whatever the rounding of xn and yn.
    const double ifx = 1.0 / fx, ify = 1.0 / fy;
    for (int32_t y = 0; y < size.height; ++y) {
        const double yn = (static_cast<double>(y) - cy) * ify;
        float* mx = rec->mapX + static_cast<ptrdiff_t>(y) * size.width;
        float* my = rec->mapY + static_cast<ptrdiff_t>(y) * size.width;
        int32_t x = 0;
        {
            // Two pixels at a time, with the scalar loop's operations per lane.
            const __m128d vcx = _mm_set1_pd(cx), vifx = _mm_set1_pd(ifx), vfx = _mm_set1_pd(fx);
            const __m128d vyn = _mm_set1_pd(yn), vy = _mm_set1_pd(static_cast<double>(y));
            const __m128d vfy = _mm_set1_pd(fy), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
            const __m128d v1 = _mm_set1_pd(k1), v2 = _mm_set1_pd(k2), v3 = _mm_set1_pd(k3);
            const __m128d v4 = _mm_set1_pd(k4), v5 = _mm_set1_pd(k5), v6 = _mm_set1_pd(k6);
            const __m128d vp1 = _mm_set1_pd(p1), vp2 = _mm_set1_pd(p2);
            const __m128d yy = _mm_mul_pd(vyn, vyn);
            const __m128d y2y = _mm_mul_pd(_mm_mul_pd(two, vyn), vyn);
            for (; x + 2 <= size.width; x += 2) {
                const __m128d vx = _mm_set_pd(static_cast<double>(x + 1), static_cast<double>(x));
                const __m128d xn = _mm_mul_pd(_mm_sub_pd(vx, vcx), vifx);
                const __m128d r2 = _mm_add_pd(_mm_mul_pd(xn, xn), yy);
                const __m128d num = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(v3, r2), v2), r2), v1), r2);
                const __m128d den = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(v6, r2), v5), r2), v4), r2);
                const __m128d rm1 = _mm_div_pd(_mm_sub_pd(num, den), _mm_add_pd(one, den));
                const __m128d a1 = _mm_mul_pd(_mm_mul_pd(two, xn), vyn);
                const __m128d dx = _mm_add_pd(_mm_add_pd(_mm_mul_pd(xn, rm1), _mm_mul_pd(vp1, a1)),
                                              _mm_mul_pd(vp2, _mm_add_pd(r2, _mm_mul_pd(_mm_mul_pd(two, xn), xn))));
                const __m128d dy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(vyn, rm1), _mm_mul_pd(vp1, _mm_add_pd(r2, y2y))),
                                              _mm_mul_pd(vp2, a1));
                _mm_storel_pi(reinterpret_cast<__m64*>(mx + x), _mm_cvtpd_ps(_mm_add_pd(vx, _mm_mul_pd(vfx, dx))));
                _mm_storel_pi(reinterpret_cast<__m64*>(my + x), _mm_cvtpd_ps(_mm_add_pd(vy, _mm_mul_pd(vfy, dy))));
            }
        }
        for (; x < size.width; ++x) {
            const double xn = (static_cast<double>(x) - cx) * ifx;
            const double r2 = xn * xn + yn * yn;
            const double num = ((k3 * r2 + k2) * r2 + k1) * r2;
            const double den = ((k6 * r2 + k5) * r2 + k4) * r2;
            const double radialMinus1 = (num - den) / (1.0 + den);
            const double a1 = 2.0 * xn * yn;
            // Displacement from the ideal position, in normalised units.
            const double dx = xn * radialMinus1 + p1 * a1 + p2 * (r2 + 2.0 * xn * xn);
            const double dy = yn * radialMinus1 + p1 * (r2 + 2.0 * yn * yn) + p2 * a1;
            mx[x] = static_cast<float>(static_cast<double>(x) + fx * dx);
            my[x] = static_cast<float>(static_cast<double>(y) + fy * dy);
        }
    }
}

void _QXBI_LenUndoDistort_8u_C1(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE size,
                                const QXBI_LEN_UNDISTORT_MAP* map) {
    if (!mapsCover(map, size)) return;
    const QXBI_REMAP_MAPS maps{map->mapX, map->mapY};
    _QXBI_Remap_8u_C1R(src, srcStep, size, dst, dstStep, size, &maps, size.width, 0, 2);
}

void _QXBI_LenUndoDistort_16s_C1(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE size,
                                 const QXBI_LEN_UNDISTORT_MAP* map) {
    if (!mapsCover(map, size)) return;
    const QXBI_REMAP_MAPS maps{map->mapX, map->mapY};
    _QXBI_Remap_16s_C1R(src, srcStep, size, dst, dstStep, size, &maps, size.width, 0, 2);
}

void _QXBI_LenUndoDistort_32f_C1(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE size,
                                 const QXBI_LEN_UNDISTORT_MAP* map) {
    if (!mapsCover(map, size)) return;
    const QXBI_REMAP_MAPS maps{map->mapX, map->mapY};
    _QXBI_Remap_32f_C1R(src, srcStep, size, dst, dstStep, size, &maps, size.width, 0.0f, 2);
}

void _QXBI_LenUndoDistortPoint_32f(const float* src, float* dst, int32_t n, const float* cameraMatrix,
                                   const QXBI_LEN_DISTORT_COEFS* coefs) {
    undistortPoints(src, dst, n, cameraMatrix, *coefs);
}

void _QXBI_LenUndoDistortPoint_32s(const int32_t* src, int32_t* dst, int32_t n, const float* cameraMatrix,
                                   const QXBI_LEN_DISTORT_COEFS* coefs) {
    undistortPoints(src, dst, n, cameraMatrix, *coefs);
}

void _QXBI_LenDistort_8u_C1(const uint8_t* src, uint8_t* dst, const float* cameraMatrix,
                            const QXBI_LEN_DISTORT_COEFS* coefs, QXBI_SIZE size) {
    const int32_t w = size.width;
    const int32_t h = size.height;
    // No pixels: nothing to render (w - 1 below overflows for the lowest int32).
    if (w < 1 || h < 1) return;
    const double fx = cameraMatrix[0], cx = cameraMatrix[2];
    const double fy = cameraMatrix[4], cy = cameraMatrix[5];
    const float xMax = static_cast<float>(w - 1);
    const float yMax = static_cast<float>(h - 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            double uxd, uyd;
            undistortD(x, y, fx, cx, fy, cy, *coefs, &uxd, &uyd);
            const float ux = static_cast<float>(uxd);
            const float uy = static_cast<float>(uyd);
            if (!(ux >= 0.0f && ux <= xMax && uy >= 0.0f && uy <= yMax)) {
                d[x] = 0;
                continue;
            }
            // Beyond 2^24 the float limits w - 1 and h - 1 may round up past
            // the last pixel, and so may a position that passed the test: its
            // floor is the last index then, never one beyond the image.
            const int32_t x0 = lastIndexAtMost(ux, w - 1);
            const int32_t y0 = lastIndexAtMost(uy, h - 1);
            const int32_t x1 = x0 < w - 1 ? x0 + 1 : w - 1;
            const int32_t y1 = y0 < h - 1 ? y0 + 1 : h - 1;
            const float ax = ux - static_cast<float>(x0);
            const float ay = uy - static_cast<float>(y0);
            const uint8_t* r0 = src + static_cast<ptrdiff_t>(y0) * w;
            const uint8_t* r1 = src + static_cast<ptrdiff_t>(y1) * w;
            const float v = ((1.0f - ay) * (1.0f - ax)) * static_cast<float>(r0[x0]) +
                            ((1.0f - ay) * ax) * static_cast<float>(r0[x1]) +
                            ((1.0f - ax) * ay) * static_cast<float>(r1[x0]) + (ax * ay) * static_cast<float>(r1[x1]);
            d[x] = v >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(v);
        }
    }
}

}  // extern "C"
