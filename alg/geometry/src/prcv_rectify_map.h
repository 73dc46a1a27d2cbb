// Private part of the rectification maps (prcv_rectify.cpp): the per-pixel
// arithmetic of a map shared by the plain form and the vector forms, the job
// record they take, and the forms' declarations.
//
// A map row i starts its ray at Minv·(0, i, 1) = (mi[1]·i + mi[2], mi[4]·i +
// mi[5], mi[7]·i + mi[8]) and every further column adds Minv's first column
// (mi[0], mi[3], mi[6]) to the running ray, one column after another: the rays
// are running sums, so a vector form runs the sums of several rows side by
// side (one row a lane) and never of several columns of one row.
#ifndef QX_PRCV_RECTIFY_MAP_H_
#define QX_PRCV_RECTIFY_MAP_H_

#include <cstdint>

namespace qx::geometry {

// One camera's maps: rows 0..h-1 of a w-wide map (w, h >= 1). The planes are
// w·h elements each at any byte address; off and widx (int32, the 32f stereo
// maps only) may be null.
template <class T>
struct MapJob {
    T mi[9];  // inverse of the rectified camera's matrix
    T fx, cx, fy, cy, k1, k2, p1, p2, k3;
    int32_t w, h;
    unsigned char* mx;
    unsigned char* my;
    unsigned char* off;
    unsigned char* widx;
};

// AVX-512 forms with the bits of the plain form; call only at
// SimdLevel::kAvx512.
void fillMapsAvx512(const MapJob<float>& job);
void fillMapsAvx512(const MapJob<double>& job);
// AVX2 forms with the bits of the plain form; call only from SimdLevel::kAvx2 on.
void fillMapsAvx2(const MapJob<float>& job);
void fillMapsAvx2(const MapJob<double>& job);

namespace {

// The offset stored for a position whose 2 x 2 neighbourhood leaves the image.
constexpr int32_t kOutsideOffset = -1;

// Start of row i's running ray.
template <class T>
inline void rowRay(const T* mi, int32_t i, T* xs, T* ys, T* zs) {
    const T fi = static_cast<T>(i);
    *xs = mi[1] * fi + mi[2];
    *ys = mi[4] * fi + mi[5];
    *zs = mi[7] * fi + mi[8];
}

// Source position (u, v) of the ray (xs, ys, zs): projected, distorted with
// (k1, k2, p1, p2, k3) and mapped through (fx, cx, fy, cy).
template <class T>
inline void sourcePos(const MapJob<T>& j, T xs, T ys, T zs, T* u, T* v) {
    const T iz = T(1) / zs;
    const T x = xs * iz, y = ys * iz;
    const T r2 = x * x + y * y;
    const T kr = T(1) + ((j.k3 * r2 + j.k2) * r2 + j.k1) * r2;
    *u = j.fx * (x * kr + T(2) * j.p1 * x * y + j.p2 * (r2 + T(2) * x * x)) + j.cx;
    *v = j.fy * (y * kr + j.p1 * (r2 + T(2) * y * y) + T(2) * j.p2 * x * y) + j.cy;
}

// The 32f stereo offset and weight index of source position (u, v) in a
// w x h image: the fixed-point position (·32 + 0.5 truncated; one outside the
// 32-bit range counts as outside) split into the pixel r·w + c and its
// 1/32 fractions; kOutsideOffset and 0 when the 2 x 2 neighbourhood leaves
// the image.
inline void fixedOffset(float u, float v, int32_t w, int32_t h, int32_t* off, int32_t* widx) {
    const float fu = u * 32.0f + 0.5f, fv = v * 32.0f + 0.5f;
    const bool ok = (fu > -2147483648.0f) & (fu < 2147483648.0f) & (fv > -2147483648.0f) & (fv < 2147483648.0f);
    const int32_t X = static_cast<int32_t>(ok ? fu : 0.0f), Y = static_cast<int32_t>(ok ? fv : 0.0f);
    const int32_t c = X >> 5, r = Y >> 5;
    const bool inside = ok & (c >= 0) & (c <= w - 2) & (r >= 0) & (r <= h - 2);
    const int32_t o =
        static_cast<int32_t>(static_cast<uint32_t>(r) * static_cast<uint32_t>(w) + static_cast<uint32_t>(c));
    *off = inside ? o : kOutsideOffset;
    *widx = inside ? ((Y & 31) * 32 + (X & 31)) * 4 : 0;
}

}  // namespace
}  // namespace qx::geometry

#endif  // QX_PRCV_RECTIFY_MAP_H_
