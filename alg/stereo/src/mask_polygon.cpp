// Scanline polygon fill into 8-bit masks.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qx_scratch.h"
#include "qxb3d_utils_mask.h"

namespace qx::stereo {
namespace {

inline int32_t clamp(int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Half away from zero, saturated to int32; not a number gives 0. The half is
// added in double, where the sum of a float and 0.5 is exact: in single
// precision the sum itself rounds, 0.49999997 + 0.5 to 1 and an odd value
// between 2^23 and 2^24 plus 0.5 to the even one above.
inline int32_t roundSat(float f) {
    if (!(f == f)) return 0;
    const double d = static_cast<double>(f);
    const double r = d >= 0.0 ? d + 0.5 : d - 0.5;
    if (r >= 2147483648.0) return INT32_MAX;
    if (r <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

void _QXB3D_UTILS_MASK_MaskBufferSize(uint64_t n, uint64_t* bytes) {
    // A count whose bytes do not fit 64 bits reports the maximum, never a
    // wrapped product.
    uint64_t b = 0;
    *bytes = qx::common::mulFits(n, sizeof(int32_t), &b) ? b : UINT64_MAX;
}

void _QXB3D_UTILS_MASK_Points2Mask_32s(int32_t w, int32_t h, const int32_t* vertices, int32_t n, int32_t value,
                                       uint8_t* mask, int32_t* work) {
    if (w < 1 || h < 1) return;
    std::memset(mask, 0, static_cast<size_t>(w) * static_cast<size_t>(h));
    int64_t minX = w, maxX = 0, minY = h, maxY = 0;
    if (n >= 1) {
        int64_t sx = vertices[0], lx = vertices[0], sy = vertices[1], ly = vertices[1];
        for (int32_t k = 1; k < n; ++k) {
            const int64_t x = vertices[2 * k], y = vertices[2 * k + 1];
            sx = x < sx ? x : sx;
            lx = x > lx ? x : lx;
            sy = y < sy ? y : sy;
            ly = y > ly ? y : ly;
        }
        minX = sx < w ? (sx > 0 ? sx : 0) : w;
        maxX = lx > 0 ? (lx < w ? lx : w) : 0;
        minY = sy < h ? (sy > 0 ? sy : 0) : h;
        maxY = ly > 0 ? (ly < h ? ly : h) : 0;
    }
    if (minY > maxY) return;
    const uint8_t v = static_cast<uint8_t>(value & 0xFF);
    const int64_t lastY = maxY < h - 1 ? maxY : h - 1;
    // The quotient of each edge is the same on every row: keep it for small
    // polygons instead of dividing per row.
    constexpr int32_t kCached = 32;
    float slopes[kCached];
    const bool cached = n <= kCached;
    if (cached) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = k == 0 ? n - 1 : k - 1;
            const int64_t dy = static_cast<int64_t>(vertices[2 * j + 1]) - vertices[2 * k + 1];
            slopes[k] = dy != 0 ? static_cast<float>(static_cast<int64_t>(vertices[2 * j]) - vertices[2 * k]) /
                                      static_cast<float>(dy)
                                : 0.0f;
        }
    }
    for (int64_t y = minY; y <= lastY; ++y) {
        int32_t cnt = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = k == 0 ? n - 1 : k - 1;
            const int64_t xk = vertices[2 * k], yk = vertices[2 * k + 1];
            const int64_t xj = vertices[2 * j], yj = vertices[2 * j + 1];
            if (!((yk < y && y <= yj) || (yj < y && y <= yk))) continue;
            int64_t x = xk;
            if (xj != xk) {
                const float slope = cached ? slopes[k] : static_cast<float>(xj - xk) / static_cast<float>(yj - yk);
                const float t = std::trunc(static_cast<float>(y - yk) * slope);
                // Crossings beyond the mask on either side fill the same
                // pixels as any value there: keep them in [-1, w + 1].
                const double cx = static_cast<double>(xk) + static_cast<double>(t);
                x = cx < -1.0
                        ? -1
                        : (cx > static_cast<double>(w) + 1.0 ? static_cast<int64_t>(w) + 1 : static_cast<int64_t>(cx));
            }
            work[cnt++] = clamp(x, -1, static_cast<int64_t>(w) + 1);
        }
        // Exchange sort: step forward while in order, else exchange and step back.
        for (int32_t i = 0; i + 1 < cnt;) {
            if (work[i] <= work[i + 1]) {
                ++i;
            } else {
                const int32_t t = work[i];
                work[i] = work[i + 1];
                work[i + 1] = t;
                if (i > 0) --i;
            }
        }
        uint8_t* row = mask + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t p = 0; p + 1 < cnt; p += 2) {
            const int64_t start = work[p], end = work[p + 1];
            if (start >= maxX) break;
            if (end <= minX) continue;
            const int64_t a = start > minX ? start : minX;
            const int64_t b = end < maxX ? end : maxX;
            if (b > a) std::memset(row + a, v, static_cast<size_t>(b - a));
        }
    }
}

void _QXB3D_UTILS_MASK_Polygon2Mask_32f(int32_t w, int32_t h, int32_t value, const QXB3D_UTILS_POLYGON_32F* polygon,
                                        uint8_t* mask, int32_t* work) {
    if (w < 1 || h < 1) return;
    int32_t n = polygon->count;
    if (n > QXB3D_UTILS_POLYGON_MAX) n = QXB3D_UTILS_POLYGON_MAX;
    if (n < 0) n = 0;
    int32_t pts[2 * QXB3D_UTILS_POLYGON_MAX];
    for (int32_t k = 0; k < n; ++k) {
        pts[2 * k] = roundSat(polygon->vertices[2 * k] * static_cast<float>(w));
        pts[2 * k + 1] = roundSat(polygon->vertices[2 * k + 1] * static_cast<float>(h));
    }
    _QXB3D_UTILS_MASK_Points2Mask_32s(w, h, pts, n, value & 0xFF, mask, work);
}

}  // extern "C"
