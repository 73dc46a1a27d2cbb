// Row addressing and element-wise region walks shared by the image kernels.
#ifndef QX_QXBI_ROI_H_
#define QX_QXBI_ROI_H_

#include <cstddef>
#include <cstdint>

#include "qxb_base.h"

namespace qx::base {

// Row y of an image with a signed step in elements; the product is 64-bit.
template <typename T>
inline T* row(T* p, int32_t step, int32_t y) {
    return p + static_cast<ptrdiff_t>(y) * step;
}

inline bool empty(QXBI_SIZE roi) { return roi.width < 1 || roi.height < 1; }

// dst[x] = f(src[x]) over the region.
template <typename S, typename D, typename F>
inline void map(const S* src, int32_t srcStep, D* dst, int32_t dstStep, QXBI_SIZE roi, F f) {
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        const S* s = row(src, srcStep, y);
        D* d = row(dst, dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x) d[x] = f(s[x]);
    }
}

// dst[x] = f(a[x], b[x]) over the region.
template <typename A, typename B, typename D, typename F>
inline void map2(const A* a, int32_t aStep, const B* b, int32_t bStep, D* dst, int32_t dstStep, QXBI_SIZE roi, F f) {
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        const A* ra = row(a, aStep, y);
        const B* rb = row(b, bStep, y);
        D* d = row(dst, dstStep, y);
        for (int32_t x = 0; x < roi.width; ++x) d[x] = f(ra[x], rb[x]);
    }
}

// v = f(v) in place over the region.
template <typename T, typename F>
inline void mapInPlace(T* srcDst, int32_t step, QXBI_SIZE roi, F f) {
    if (empty(roi)) return;
    for (int32_t y = 0; y < roi.height; ++y) {
        T* r = row(srcDst, step, y);
        for (int32_t x = 0; x < roi.width; ++x) r[x] = f(r[x]);
    }
}

}  // namespace qx::base

#endif  // QX_QXBI_ROI_H_
