// Rectangular maximum and minimum filters: a van Herk pass along every row
// (source to destination), then one along every column in place on the
// destination. One scratch block, sized from the longer region side and the
// longer mask side, serves both passes.
#include <algorithm>
#include <cstdint>

#include "qxbi_maxmin.h"

namespace {

template <typename T>
using LineFn = void (*)(const T*, int32_t, T*, int32_t, int32_t, int32_t, int32_t, void*);
template <typename T>
using LineInPlaceFn = void (*)(T*, int32_t, int32_t, int32_t, int32_t, void*);

template <typename T>
void filterC1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer,
               LineFn<T> line, LineInPlaceFn<T> lineI)
{
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0)
        return;
    const int32_t ax = (mask.width - 1) >> 1;
    const int32_t ay = (mask.height - 1) >> 1;
    for (int32_t y = 0; y < h; ++y)
        line(src + static_cast<int64_t>(y) * srcStep, 1, dst + static_cast<int64_t>(y) * dstStep, 1, w, mask.width, ax,
             buffer);
    if (mask.height == 1)
        return;
    for (int32_t x = 0; x < w; ++x)
        lineI(dst + x, dstStep, h, mask.height, ay, buffer);
}

template <typename T>
void filterC1IR(T* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, LineInPlaceFn<T> lineI)
{
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0)
        return;
    const int32_t ax = (mask.width - 1) >> 1;
    const int32_t ay = (mask.height - 1) >> 1;
    if (mask.width != 1)
        for (int32_t y = 0; y < h; ++y)
            lineI(srcDst + static_cast<int64_t>(y) * step, 1, w, mask.width, ax, buffer);
    if (mask.height != 1)
        for (int32_t x = 0; x < w; ++x)
            lineI(srcDst + x, step, h, mask.height, ay, buffer);
}

} // namespace

#define QX_MAXMIN_SIZE(op, t)                                                                 \
    void _QXBI_Filter##op##BufferSize_##t(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size)      \
    {                                                                                         \
        QXBI_FLT_VanherkBufferSize_##t(std::max(roi.width, roi.height),                       \
                                       std::max(mask.width, mask.height), size);              \
    }

#define QX_MAXMIN_C1R(op, t, T)                                                                                  \
    void _QXBI_Filter##op##_##t##_C1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi,     \
                                      QXBI_SIZE mask, void* buffer)                                              \
    {                                                                                                            \
        filterC1R<T>(src, srcStep, dst, dstStep, roi, mask, buffer, QXBI_FLT_Vanherk##op##_##t,                  \
                     QXBI_FLT_Vanherk##op##_##t##_I);                                                            \
    }

#define QX_MAXMIN_C1IR(op, t, T)                                                                                 \
    void _QXBI_Filter##op##_##t##_C1IR(T* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer)     \
    {                                                                                                            \
        filterC1IR<T>(srcDst, step, roi, mask, buffer, QXBI_FLT_Vanherk##op##_##t##_I);                          \
    }

#define QX_MAXMIN_TYPE(t, T) \
    QX_MAXMIN_SIZE(Max, t)   \
    QX_MAXMIN_SIZE(Min, t)   \
    QX_MAXMIN_C1R(Max, t, T) \
    QX_MAXMIN_C1R(Min, t, T)

extern "C" {
QX_MAXMIN_TYPE(8u, uint8_t)
QX_MAXMIN_TYPE(16u, uint16_t)
QX_MAXMIN_TYPE(16s, int16_t)
QX_MAXMIN_TYPE(32f, float)
QX_MAXMIN_TYPE(64f, double)
QX_MAXMIN_C1IR(Max, 8u, uint8_t)
QX_MAXMIN_C1IR(Min, 8u, uint8_t)
QX_MAXMIN_C1IR(Max, 16s, int16_t)
QX_MAXMIN_C1IR(Min, 16s, int16_t)
QX_MAXMIN_C1IR(Max, 32f, float)
QX_MAXMIN_C1IR(Min, 32f, float)
}
