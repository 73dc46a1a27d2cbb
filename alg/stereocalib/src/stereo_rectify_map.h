// Private part of the undistort-rectify map (stereo_rectify.cpp,
// QXBI_StereoGeneUndistortRectMap): the per-pixel arithmetic shared by the
// plain form and the vector forms, the record they take, and the forms'
// declarations.
//
// Rectified column x of row y is the ray M·(x, y, 1) in double precision,
// (M0·x + M1·y) + M2 and likewise, divided by its depth, distorted and mapped
// through the camera in single precision; the pixel of map column x + shift
// takes the source offset w·ys + xs and the four bilinear weights in eighths
// when 1 <= u < W-1 and 1 <= v < H-1, and 0 and 0 otherwise.
#ifndef QX_STEREO_RECTIFY_MAP_H_
#define QX_STEREO_RECTIFY_MAP_H_

#include <cfloat>
#include <cstdint>

namespace qx::stereocalib {

// One map: rows 0..h-1, rectified columns x0..x1 (x0 <= x1) written to map
// columns x0 + shift .. x1 + shift, which lie within 1..w-1.
struct RectMapJob {
    double M[9];  // inverse of P·R
    float k1, k2, p1, p2, k3;
    float fx, cx, fy, cy;
    float maxU, maxV;  // W - 1 and H - 1
    int64_t w, h, x0, x1;
    int32_t shift;
    int32_t* offsets;  // w·h
    uint8_t* weights;  // 4·w·h
};

// Vector forms with the bits of the plain form, writing every map column
// x0 + shift .. x1 + shift of every row (0 where no source) and nothing else;
// AVX-512 only at SimdLevel::kAvx512, AVX2 from SimdLevel::kAvx2 on.
void rectMapRowsAvx512(const RectMapJob& job);
void rectMapRowsAvx2(const RectMapJob& job);

namespace {

// The source position (u, v) of rectified column x in the row whose M1·y,
// M4·y and M7·y are by, by3 and by6.
inline void rectMapPos(const RectMapJob& j, double by, double by3, double by6, double x, float* u, float* v) {
    const double* M = j.M;
    const double X = M[0] * x + by + M[2];
    const double Y = M[3] * x + by3 + M[5];
    const double Z = M[6] * x + by6 + M[8];
    const float iw = 1.0f / (static_cast<float>(Z) + FLT_EPSILON);
    const float xn = static_cast<float>(X) * iw, yn = static_cast<float>(Y) * iw;
    const float r2 = xn * xn + yn * yn;
    const float radial = 1 + r2 * (j.k1 + r2 * (j.k2 + r2 * j.k3));
    const float xd = xn * radial + 2 * j.p1 * xn * yn + j.p2 * (r2 + 2 * xn * xn);
    const float yd = yn * radial + j.p1 * (r2 + 2 * yn * yn) + 2 * j.p2 * xn * yn;
    *u = j.fx * xd + j.cx;
    *v = j.fy * yd + j.cy;
}

// The map entry of source position (u, v): false (no source) unless
// 1 <= u < W-1 and 1 <= v < H-1 (range-checked in float: a NaN fails);
// otherwise the offset and the weights (8-a)(8-b), a(8-b), (8-a)b, ab of the
// eighths a, b of the fractions.
inline bool rectMapEntry(const RectMapJob& j, float u, float v, int32_t* offset, uint8_t* q) {
    if (!(u >= 1.0f && u < j.maxU && v >= 1.0f && v < j.maxV)) return false;
    const int32_t xs = static_cast<int32_t>(u), ys = static_cast<int32_t>(v);
    const int32_t a = static_cast<int32_t>(8 * (u - xs)), b = static_cast<int32_t>(8 * (v - ys));
    *offset = static_cast<int32_t>(j.w * ys + xs);
    q[0] = static_cast<uint8_t>((8 - a) * (8 - b));
    q[1] = static_cast<uint8_t>(a * (8 - b));
    q[2] = static_cast<uint8_t>((8 - a) * b);
    q[3] = static_cast<uint8_t>(a * b);
    return true;
}

}  // namespace
}  // namespace qx::stereocalib

#endif  // QX_STEREO_RECTIFY_MAP_H_
