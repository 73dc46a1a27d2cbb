// Remap through float coordinate maps: one point sample per destination pixel
// with the fill value outside the source.
#include "remap.h"

#include <cstddef>
#include <cstdint>

#include "interp.h"

namespace {

using namespace qxbi_interp;

enum class Kind { kNearest, kLinear, kCubic };

template <typename T, Kind K>
void RemapLoop(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep,
               QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {
    using F = Work<T>;
    const float xMax = static_cast<float>(srcSize.width - 1);
    const float yMax = static_cast<float>(srcSize.height - 1);
    for (int32_t r = 0; r < dstSize.height; ++r) {
        const float* mx = maps->x + static_cast<ptrdiff_t>(r) * mapStep;
        const float* my = maps->y + static_cast<ptrdiff_t>(r) * mapStep;
        T* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
        for (int32_t c = 0; c < dstSize.width; ++c) {
            const float x = mx[c];
            const float y = my[c];
            // Written so that a NaN coordinate fails the test and is outside.
            if (!(x >= 0.0f && x <= xMax && y >= 0.0f && y <= yMax)) {
                d[c] = fill;
                continue;
            }
            const F fx = static_cast<F>(x);
            const F fy = static_cast<F>(y);
            if constexpr (K == Kind::kNearest)
                d[c] = Nearest2D<T>(src, srcStep, srcSize, fx, fy);
            else if constexpr (K == Kind::kCubic)
                d[c] = Cubic2D<T>(src, srcStep, srcSize, fx, fy);
            else
                d[c] = Linear2D<T>(src, srcStep, srcSize, fx, fy);
        }
    }
}

template <typename T>
void Remap(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst, int32_t dstStep,
           QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill,
           QXBI_INTERP_TYPE type,
           void (*bilinear)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE,
                            const QXBI_REMAP_MAPS*, int32_t, T)) {
    if (type == 1)
        RemapLoop<T, Kind::kNearest>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep,
                                     fill);
    else if (type == 4)
        RemapLoop<T, Kind::kCubic>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep,
                                   fill);
    else
        bilinear(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep, fill);
}

}  // namespace

#define QX_REMAP(SUF, T, FILL)                                                                  \
    void _QXBI_RemapBL_##SUF##_C1R(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst,    \
                                   int32_t dstStep, QXBI_SIZE dstSize,                          \
                                   const QXBI_REMAP_MAPS* maps, int32_t mapStep, T fill) {      \
        RemapLoop<T, Kind::kLinear>(src, srcStep, srcSize, dst, dstStep, dstSize, maps,         \
                                    mapStep, fill);                                             \
    }                                                                                           \
    void _QXBI_Remap_##SUF##_C1R(const T* src, int32_t srcStep, QXBI_SIZE srcSize, T* dst,      \
                                 int32_t dstStep, QXBI_SIZE dstSize, const QXBI_REMAP_MAPS* maps, \
                                 int32_t mapStep, FILL fill, QXBI_INTERP_TYPE type) {           \
        Remap<T>(src, srcStep, srcSize, dst, dstStep, dstSize, maps, mapStep,                   \
                 static_cast<T>(fill), type, _QXBI_RemapBL_##SUF##_C1R);                        \
    }

extern "C" {
QX_REMAP(8u, uint8_t, int32_t)
QX_REMAP(16u, uint16_t, int32_t)
QX_REMAP(16s, int16_t, int32_t)
QX_REMAP(32u, uint32_t, int32_t)
QX_REMAP(32s, int32_t, int32_t)
QX_REMAP(32f, float, float)
QX_REMAP(64f, double, double)
}  // extern "C"
