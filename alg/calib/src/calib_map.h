// The fast correction map family (_QXBI_DistortCorrect_Init_Fast_v2): the
// scalar body that the plain loop and the tails of every vector loop share,
// and the internal entries of its forms. The SSE2 loop (four pixels a step,
// the x86-64 baseline) lives in calib_project.cpp beside the plain loop, the
// AVX2 loop (eight pixels a step) in calib_project_avx2.cpp. Every form gives
// the bits of the plain loop; tests compare them. Not installed.
#ifndef QX_CALIB_MAP_H_
#define QX_CALIB_MAP_H_

#include <stdint.h>

#include <cmath>

#include "qx_simd.h"
#include "qxbi_calib_project.h"

namespace qx::calib {

// The map's parameters, unpacked from the 18-float record.
struct MapParams {
    float p[9];
    float cx, cy, kx, ky, e, q;
};

// Builds the map with the loop of a SIMD level (the exported builder passes
// the usable one): the AVX2 loop at kAvx2 and above, the SSE2 loop below.
// Maps of more than INT32_MAX entries or a width of 2^24 or more take the
// plain loop (the vector loops keep offsets in 32 bits and step x in float).
// A level only where the CPU has it. Nothing for a side below 1.
void buildCorrectionMap(QXBI_SIZE size, const float* params, int32_t selector, int32_t mode, uint32_t* offsets,
                        const QXBI_DISTORT_FAST_WEIGHTS* weights, qx::common::SimdLevel level);

// The plain loop alone: the reference the vector loops match.
void buildCorrectionMapPlain(QXBI_SIZE size, const float* params, int32_t selector, int32_t mode, uint32_t* offsets,
                             const QXBI_DISTORT_FAST_WEIGHTS* weights);

// The AVX2 loop (calib_project_avx2.cpp) for selector 1..3 and mode 1..2, on
// maps of at most INT32_MAX entries and a width below 2^24.
void buildMapAvx2(int32_t W, int32_t H, const MapParams& m, int32_t selector, int32_t mode, uint32_t* offsets,
                  const QXBI_DISTORT_FAST_WEIGHTS* wts);

namespace {

// Below this |w| the projective step divides by 1 instead.
constexpr float kMapEps = 1.1920929e-7f;

inline void projective(const MapParams& m, float x, float y, float* xs, float* ys) {
    const float w = m.p[6] * x + m.p[7] * y + m.p[8];
    const float f = std::fabs(w) > kMapEps ? 1.0f / w : 1.0f;
    *xs = (m.p[0] * x + m.p[1] * y + m.p[2]) * f;
    *ys = (m.p[3] * x + m.p[4] * y + m.p[5]) * f;
}

inline void radial(const MapParams& m, float x, float y, float* xs, float* ys) {
    const float dx = x - m.cx;
    const float dy = y - m.cy;
    const float r2 = dx * dx + m.e * dy * dy;
    *xs = x + m.kx * dx * r2 + m.q * m.kx * dx * r2 * r2;
    *ys = y + m.ky * dy * r2 + m.q * m.ky * dy * r2 * r2;
}

template <int Selector>
inline void sourcePosition(const MapParams& m, float x, float y, float* xs, float* ys) {
    if constexpr (Selector == 1) {
        projective(m, x, y, xs, ys);
    } else if constexpr (Selector == 2) {
        radial(m, x, y, xs, ys);
    } else {
        float u, v;
        projective(m, x, y, &u, &v);
        radial(m, u, v, xs, ys);
    }
}

// One map entry. Range checks happen in float before any conversion, so
// positions far outside the image (or not finite) never reach an integer.
// An offset above W H - 1 - W is the same as a source row of H - 1 or more.
// In the bilinear mode a source column of W - 1 or more lies outside too:
// its right neighbours (ix + 1) would be the next row's first pixel, and
// past the image's end on row H - 2, so such pixels get offset and weights 0
// like those of the last row.
template <int Selector, int Mode>
inline void mapPixel(const MapParams& m, int32_t W, int32_t H, float x, float y, uint32_t* off,
                     const QXBI_DISTORT_FAST_WEIGHTS* wts, int64_t at) {
    float xs, ys;
    sourcePosition<Selector>(m, x, y, &xs, &ys);
    const float fw = static_cast<float>(W);
    const float lastRow = static_cast<float>(H - 1);
    const float lastCol = static_cast<float>(W - 1);
    if constexpr (Mode == 1) {
        // trunc(v) lies in [0, n) exactly when -1 < v < n.
        const float vx = xs + 0.5f;
        const float vy = ys + 0.5f;
        uint32_t o = 0;
        if (vx > -1.0f && vx < fw && vy > -1.0f && vy < lastRow)
            o = static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(vy)) * W + static_cast<int32_t>(vx));
        off[at] = o;
    } else {
        // Negative coordinates (also those in (-1, 0), whose integer part is
        // 0 with a negative fraction) lie outside.
        uint32_t o = 0;
        uint16_t w00 = 0, w01 = 0, w10 = 0, w11 = 0;
        if (xs >= 0.0f && ys >= 0.0f && xs < lastCol && ys < lastRow) {
            const int32_t ix = static_cast<int32_t>(xs);
            const int32_t iy = static_cast<int32_t>(ys);
            const int32_t fx = static_cast<int32_t>((xs - static_cast<float>(ix)) * 128.0f);
            const int32_t fy = static_cast<int32_t>((ys - static_cast<float>(iy)) * 128.0f);
            o = static_cast<uint32_t>(static_cast<int64_t>(iy) * W + ix);
            w00 = static_cast<uint16_t>((128 - fy) * (128 - fx));
            w01 = static_cast<uint16_t>((128 - fy) * fx);
            w10 = static_cast<uint16_t>((128 - fx) * fy);
            w11 = static_cast<uint16_t>(fx * fy);
        }
        off[at] = o;
        wts->w00[at] = w00;
        wts->w01[at] = w01;
        wts->w10[at] = w10;
        wts->w11[at] = w11;
    }
}

// The plain loop over pixels [from, to) of row j.
template <int Selector, int Mode>
inline void mapRowPlain(const MapParams& m, int32_t W, int32_t H, int32_t j, int32_t from, int32_t to,
                        uint32_t* offsets, const QXBI_DISTORT_FAST_WEIGHTS* wts) {
    const float y = static_cast<float>(j + 1);
    const int64_t rowBase = static_cast<int64_t>(j) * W;
    for (int32_t i = from; i < to; ++i)
        mapPixel<Selector, Mode>(m, W, H, static_cast<float>(i + 1), y, offsets, wts, rowBase + i);
}

}  // namespace
}  // namespace qx::calib

#endif  // QX_CALIB_MAP_H_
