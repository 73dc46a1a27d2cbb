// The per-pixel arithmetic of the undistort-rectify maps (rct_map.cpp), one
// body for every width: the projection in double, the distortion in float,
// the landing test and the weights, for one pixel (scalar) or for a chunk of
// kRectChunk pixels in vectors of N floats. Every operation is the
// element-wise IEEE operation of the scalar code in the same order, so every
// width gives the same bits. The plain form takes four floats a vector
// (baseline SSE2); rct_map_avx2.cpp eight and rct_map_avx512.cpp sixteen.
// Everything defined here has internal linkage.
#ifndef QX_RCT_MAP_BODY_H_
#define QX_RCT_MAP_BODY_H_

#include <cstdint>
#include <cstring>

#include "qxb3d_binostereo_rct.h"

namespace qx::stereo {

// Pixels per chunk of a row.
constexpr uint32_t kRectChunk = 16;

// The lens of one camera in float.
struct RectLens {
    float fx, cx, fy, cy, k1, k2, p1, p2, k3;
};

// What a row's chunks need: the inverse rectification iR, its y terms of the
// row, the column shift, the lens, the landing bounds (w - 1, h - 1 as
// exact floats) and the width.
struct RectRow {
    const double* iR;
    double ry0, ry1, ry2;
    double shift;
    RectLens lens;
    float uHi, vHi;
    uint32_t w;
};

// The results of one chunk: source point, offset, packed weights and
// trunc(v) (0 where the pixel does not land) of each pixel.
struct RectChunkOut {
    float u[kRectChunk];
    float v[kRectChunk];
    uint32_t off[kRectChunk];
    uint32_t wt[kRectChunk];
    int32_t iv[kRectChunk];
};

// The chunk of kRectChunk pixels from column c at AVX2 and AVX-512 level.
void rectChunkAvx2(const RectRow& row, uint32_t c, RectChunkOut* out);
void rectChunkAvx512(const RectRow& row, uint32_t c, RectChunkOut* out);

namespace {

constexpr float kMapEps = 1.1920929e-7f;

// From the projected point (xw, yw, ww) to the distorted source pixel (u, v),
// in single precision; F is float or a vector of floats, one expression for both.
template <typename F>
inline void rectDistort(const RectLens& L, F xw, F yw, F ww, F& u, F& v) {
    const F inv = 1.0f / (ww + kMapEps);
    const F xn = xw * inv;
    const F yn = yw * inv;
    const F r2 = xn * xn + yn * yn;
    const F a = 1.0f + L.k1 * r2 + L.k2 * r2 * r2 + L.k3 * r2 * r2 * r2;
    u = (xn * a + 2.0f * L.p1 * xn * yn + L.p2 * (r2 + 2.0f * xn * xn)) * L.fx + L.cx;
    v = (yn * a + L.p1 * (r2 + 2.0f * yn * yn) + 2.0f * L.p2 * xn * yn) * L.fy + L.cy;
}

// Packs the four weights of a landing pixel, w00 in the lowest byte (the
// byte order of the weights array on a little-endian machine).
inline uint32_t rectPackWeights(int32_t fu, int32_t fv) {
    return static_cast<uint32_t>((8 - fu) * (8 - fv)) | static_cast<uint32_t>(fu * (8 - fv)) << 8 |
           static_cast<uint32_t>((8 - fu) * fv) << 16 | static_cast<uint32_t>(fu * fv) << 24;
}

// Landing test, offset and weights of one pixel from its source point; the
// window 1 <= trunc(u) <= w - 2 is decided in double before any conversion.
inline void rectLand1(float u, float v, double uHi, double vHi, uint32_t w, uint32_t* off, uint32_t* wt, int32_t* iv) {
    const double ud = u;
    const double vd = v;
    *off = 0;
    *wt = 0;
    *iv = 0;
    if (!(ud >= 1.0 && ud < uHi && vd >= 1.0 && vd < vHi)) return;
    const int32_t iu = static_cast<int32_t>(u);
    *iv = static_cast<int32_t>(v);
    const int32_t fu = static_cast<int32_t>((u - static_cast<float>(iu)) * 8.0f);
    const int32_t fv = static_cast<int32_t>((v - static_cast<float>(*iv)) * 8.0f);
    *off = static_cast<uint32_t>(static_cast<uint64_t>(*iv) * w + static_cast<uint32_t>(iu));
    *wt = rectPackWeights(fu, fv);
}

// Vectors of N floats, int32 and uint32, of N / 2 doubles (the same bytes)
// and of N / 2 floats (H); iota() = 0, 1, ..., N / 2 - 1; join(a, b) = a then b.
template <int N>
struct RectVec;
template <>
struct RectVec<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
    typedef double D __attribute__((vector_size(16)));
    typedef float H __attribute__((vector_size(8)));
    static D iota() { return D{0, 1}; }
    static F join(H a, H b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }
};
// The wider vectors only where the file's flags offer them (their
// functions would pass them in another way elsewhere).
#ifdef __AVX2__
template <>
struct RectVec<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
    typedef double D __attribute__((vector_size(32)));
    typedef float H __attribute__((vector_size(16)));
    static D iota() { return D{0, 1, 2, 3}; }
    static F join(H a, H b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
};
#endif
#ifdef __AVX512F__
template <>
struct RectVec<16> {
    typedef float F __attribute__((vector_size(64)));
    typedef int32_t I __attribute__((vector_size(64)));
    typedef uint32_t U __attribute__((vector_size(64)));
    typedef double D __attribute__((vector_size(64)));
    typedef float H __attribute__((vector_size(32)));
    static D iota() { return D{0, 1, 2, 3, 4, 5, 6, 7}; }
    static F join(H a, H b) {
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
};
#endif

// The chunk in vectors of N floats (and N / 2 doubles for the projection);
// the landing bounds must be exact floats (w, h <= 2^24).
template <int N>
inline void rectChunkN(const RectRow& row, uint32_t c, RectChunkOut* out) {
    using Fv = typename RectVec<N>::F;
    using Iv = typename RectVec<N>::I;
    using Uv = typename RectVec<N>::U;
    using Dv = typename RectVec<N>::D;
    constexpr int kD = N / 2;
    const double* iR = row.iR;
    for (uint32_t i = 0; i < kRectChunk; i += N) {
        // The projection, N / 2 pixels a vector: x = (c + i + j) - shift
        // (the column is an integer below 2^32, exact in double).
        using Hv = typename RectVec<N>::H;
        Hv half[3][2];
        for (int h = 0; h < 2; ++h) {
            const Dv x = (RectVec<N>::iota() + static_cast<double>(c + i + h * kD)) - row.shift;
            half[0][h] = __builtin_convertvector(iR[0] * x + row.ry0 + iR[2], Hv);
            half[1][h] = __builtin_convertvector(iR[3] * x + row.ry1 + iR[5], Hv);
            half[2][h] = __builtin_convertvector(iR[6] * x + row.ry2 + iR[8], Hv);
        }
        const Fv xw = RectVec<N>::join(half[0][0], half[0][1]);
        const Fv yw = RectVec<N>::join(half[1][0], half[1][1]);
        const Fv ww = RectVec<N>::join(half[2][0], half[2][1]);
        Fv u, v;
        rectDistort(row.lens, xw, yw, ww, u, v);
        // Landing test, offset and weights; a pixel that does not land
        // computes them from (1, 1) and is masked to 0.
        const Iv land = (u >= 1.0f) & (u < row.uHi) & (v >= 1.0f) & (v < row.vHi);
        const Fv one = Fv{} + 1.0f;
        const Fv us = land ? u : one;
        const Fv vs = land ? v : one;
        const Iv iu = __builtin_convertvector(us, Iv);
        const Iv ivv = __builtin_convertvector(vs, Iv);
        const Iv fu = __builtin_convertvector((us - __builtin_convertvector(iu, Fv)) * 8.0f, Iv);
        const Iv fv = __builtin_convertvector((vs - __builtin_convertvector(ivv, Fv)) * 8.0f, Iv);
        const Uv packed = __builtin_convertvector((8 - fu) * (8 - fv), Uv) |
                          __builtin_convertvector(fu * (8 - fv), Uv) << 8 |
                          __builtin_convertvector((8 - fu) * fv, Uv) << 16 | __builtin_convertvector(fu * fv, Uv) << 24;
        const Uv mask = __builtin_convertvector(land, Uv);
        const Uv o = __builtin_convertvector(ivv, Uv) * row.w + __builtin_convertvector(iu, Uv);
        const Uv ov = o & mask;
        const Uv wv = packed & mask;
        const Iv ivm = ivv & land;
        std::memcpy(out->u + i, &u, sizeof u);
        std::memcpy(out->v + i, &v, sizeof v);
        std::memcpy(out->off + i, &ov, sizeof ov);
        std::memcpy(out->wt + i, &wv, sizeof wv);
        std::memcpy(out->iv + i, &ivm, sizeof ivm);
    }
}

}  // namespace
}  // namespace qx::stereo

#endif
