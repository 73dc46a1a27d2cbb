// Region maximum and median, the any-mask median filter and the 3x3 median
// filter for the plain element types, plus the dispatch of the fast 8-bit
// median filters (whose members live in median_net_sse.cpp and
// median_hist_sse.cpp).
#include "qxbi_median.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstring>

#include "median3x3.h"
#include "median_select.h"
#include "median_sliding.h"
#include "qxbi_image.h"
#include "qxbs_stat.h"

namespace {

inline void copyRoi(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_8u_C1R(s, ss, d, ds, r);
}
inline void copyRoi(const uint16_t* s, int32_t ss, uint16_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_16u_C1R(s, ss, d, ds, r);
}
inline void copyRoi(const int16_t* s, int32_t ss, int16_t* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_16s_C1R(s, ss, d, ds, r);
}
inline void copyRoi(const float* s, int32_t ss, float* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_32f_C1R(s, ss, d, ds, r);
}
inline void copyRoi(const double* s, int32_t ss, double* d, int32_t ds, QXBI_SIZE r) {
    _QXBI_Copy_64f_C1R(s, ss, d, ds, r);
}

// ---------------------------------------------------------------------------
// Region maximum.
template <typename T>
void regionMax(const T* src, int32_t step, QXBI_SIZE roi, T* out, T start) {
    T m = start;
    for (int32_t y = 0; y < roi.height; ++y) {
        const T* row = src + static_cast<intptr_t>(y) * step;
        for (int32_t x = 0; x < roi.width; ++x) {
            // Only a strictly greater element replaces the running maximum,
            // so a NaN never becomes the result.
            if (row[x] > m) m = row[x];
        }
    }
    *out = m;
}

// ---------------------------------------------------------------------------
// Even-count rule per element type: a <= b are the two middle values.
inline uint16_t evenMid(uint16_t a, uint16_t b) { return static_cast<uint16_t>((a + b) >> 1); }
inline int16_t evenMid(int16_t a, int16_t b) { return static_cast<int16_t>((a + b) / 2); }
inline uint32_t evenMid(uint32_t a, uint32_t b) { return a + ((b - a) >> 1); }
inline int32_t evenMid(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) + b) / 2); }
// Floating types: (a + b) / 2. Two finite values whose sum leaves the range
// (both above half the largest value) are halved first; halving is exact
// there, so the result is the same mean, rounded once, instead of infinity.
template <typename F>
inline F evenMidFloat(F a, F b) {
    const F s = a + b;
    if (std::isinf(s) && std::isfinite(a) && std::isfinite(b)) return a * F(0.5) + b * F(0.5);
    return s * F(0.5);
}
inline float evenMid(float a, float b) { return evenMidFloat(a, b); }
inline double evenMid(double a, double b) { return evenMidFloat(a, b); }

// Median of a width x height region (both >= 1) through the caller buffer.
template <typename T>
T regionMedian(const T* src, int32_t step, int32_t w, int32_t h, T* buffer) {
    const int64_t n = int64_t{w} * h;
    T* p = buffer;
    for (int32_t y = 0; y < h; ++y, p += w)
        std::memcpy(p, src + static_cast<intptr_t>(y) * step, sizeof(T) * static_cast<size_t>(w));
    const int64_t half = n >> 1;
    const int64_t i = qx::filter::quickSelect(buffer, 0, n - 1, half + 1);
    const T b = buffer[i];
    if (n & 1) return b;
    // The selection leaves the n/2 smallest values in front of position i;
    // the largest of them is the lower middle value.
    T a = buffer[0];
    for (int64_t j = 1; j < half; ++j)
        if (buffer[j] > a) a = buffer[j];
    return evenMid(a, b);
}

template <typename T>
void regionMedianEntry(const T* src, int32_t step, QXBI_SIZE roi, T* median, T* buffer) {
    if (roi.width < 1 || roi.height < 1) {
        *median = T(0);
        return;
    }
    *median = regionMedian(src, step, roi.width, roi.height, buffer);
}

// ---------------------------------------------------------------------------
// Any-mask filter: every pixel takes the median of its window clipped to the
// region. Computing the clipped window per pixel covers every region size,
// also regions smaller than the mask, without reading outside.
template <typename T, typename MedianFn>
void filterMedianClipped(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                         MedianFn&& median) {
    const int32_t w = roi.width, h = roi.height;
    if (w < 1 || h < 1 || mask.width < 1 || mask.height < 1) return;
    if (mask.width == 1 && mask.height == 1) {
        copyRoi(src, srcStep, dst, dstStep, roi);
        return;
    }
    const int32_t ax = (mask.width - 1) >> 1, ay = (mask.height - 1) >> 1;
    const int32_t rx = mask.width - 1 - ax, by = mask.height - 1 - ay;
    const bool square3 = mask.width == 3 && mask.height == 3;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = std::max(0, y - ay);
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{y} + by));
        T* out = dst + static_cast<intptr_t>(y) * dstStep;
        const T* top = src + static_cast<intptr_t>(y0) * srcStep;
        if (square3 && y > 0 && y < h - 1 && w > 2) {
            // Full 3x3 windows: the fifth of nine from sorted columns, each
            // column sorted once and carried along the row.
            const T* r0 = top;
            const T* r1 = r0 + srcStep;
            const T* r2 = r1 + srcStep;
            qx::filter::median3x3Span(r0, r1, r2, out, 1, w - 1, w);
            out[0] = median(top, srcStep, QXBI_SIZE{2, 3});
            out[w - 1] = median(top + (w - 2), srcStep, QXBI_SIZE{2, 3});
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max(0, x - ax);
            const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{x} + rx));
            out[x] = median(top + x0, srcStep, QXBI_SIZE{x1 - x0 + 1, y1 - y0 + 1});
        }
    }
}

template <typename T>
void filterMedianAny(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, T* buffer) {
    filterMedianClipped(src, srcStep, dst, dstStep, roi, mask, [buffer](const T* p, int32_t step, QXBI_SIZE win) {
        return regionMedian(p, step, win.width, win.height, buffer);
    });
}

template <typename T>
void filterMedian3x3(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi) {
    const int32_t w = roi.width, h = roi.height;
    if (w < 1 || h < 1) return;
    for (int32_t y = 0; y < h; ++y) {
        const T* r0 = src + static_cast<intptr_t>(y > 0 ? y - 1 : 0) * srcStep;
        const T* r1 = src + static_cast<intptr_t>(y) * srcStep;
        const T* r2 = src + static_cast<intptr_t>(y + 1 < h ? y + 1 : h - 1) * srcStep;
        qx::filter::median3x3Span(r0, r1, r2, dst + static_cast<intptr_t>(y) * dstStep, 0, w, w);
    }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
void _QXBI_Max_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, uint8_t* max) {
    regionMax<uint8_t>(src, step, roi, max, 0);
}
void _QXBI_Max_16s_C1R(const int16_t* src, int32_t step, QXBI_SIZE roi, int16_t* max) {
    regionMax<int16_t>(src, step, roi, max, INT16_MIN);
}
void _QXBI_Max_16u_C1R(const uint16_t* src, int32_t step, QXBI_SIZE roi, uint16_t* max) {
    regionMax<uint16_t>(src, step, roi, max, 0);
}
void _QXBI_Max_32s_C1R(const int32_t* src, int32_t step, QXBI_SIZE roi, int32_t* max) {
    regionMax<int32_t>(src, step, roi, max, INT32_MIN);
}
void _QXBI_Max_32u_C1R(const uint32_t* src, int32_t step, QXBI_SIZE roi, uint32_t* max) {
    regionMax<uint32_t>(src, step, roi, max, 0);
}
void _QXBI_Max_32f_C1R(const float* src, int32_t step, QXBI_SIZE roi, float* max) {
    regionMax<float>(src, step, roi, max, -FLT_MAX);
}
void _QXBI_Max_64f_C1R(const double* src, int32_t step, QXBI_SIZE roi, double* max) {
    regionMax<double>(src, step, roi, max, -DBL_MAX);
}

// ---------------------------------------------------------------------------
void _QXBI_Median_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, uint8_t* median) {
    if (roi.width < 1 || roi.height < 1) {
        *median = 0;
        return;
    }
    const int64_t n = int64_t{roi.width} * roi.height;
    if (n > 64) {
        uint32_t hist[256];
        _QXBI_CountMedian_8u(src, median, step, roi, hist);
        return;
    }
    uint8_t a[64];
    uint8_t* p = a;
    for (int32_t y = 0; y < roi.height; ++y, p += roi.width)
        std::memcpy(p, src + static_cast<intptr_t>(y) * step, static_cast<size_t>(roi.width));
    const int32_t cnt = static_cast<int32_t>(n);
    _QXBS_InsertSortAscend_8u(a, 0, cnt);
    const int32_t half = cnt >> 1;
    *median = (cnt & 1) ? a[half] : static_cast<uint8_t>((a[half - 1] + a[half] + 1) >> 1);
}

#define QX_REGION_MEDIAN(SUF, T)                                                                     \
    void _QXBI_Median_##SUF##_C1R(const T* src, int32_t step, QXBI_SIZE roi, T* median, T* buffer) { \
        regionMedianEntry(src, step, roi, median, buffer);                                           \
    }
QX_REGION_MEDIAN(16s, int16_t)
QX_REGION_MEDIAN(16u, uint16_t)
QX_REGION_MEDIAN(32s, int32_t)
QX_REGION_MEDIAN(32u, uint32_t)
QX_REGION_MEDIAN(32f, float)
QX_REGION_MEDIAN(64f, double)
#undef QX_REGION_MEDIAN

// ---------------------------------------------------------------------------
void _QXBI_FilterMedian_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                               QXBI_SIZE mask) {
    const int32_t w = roi.width, h = roi.height;
    if (w < 1 || h < 1 || mask.width < 1 || mask.height < 1) return;
    const bool small = (mask.width == 1 && mask.height == 1) || (mask.width == 3 && mask.height == 3);
    if (!small) {
        // Same medians as _QXBI_Median_8u_C1R per clipped window, from a
        // histogram that slides along the shorter window side.
        const bool down = std::min(mask.width, w) <= std::min(mask.height, h);
        qx::filter::slidingMedian8u(src, srcStep, dst, dstStep, roi, mask, 0, w, true, down);
        return;
    }
    filterMedianClipped(src, srcStep, dst, dstStep, roi, mask, [](const uint8_t* p, int32_t step, QXBI_SIZE win) {
        uint8_t m;
        _QXBI_Median_8u_C1R(p, step, win, &m);
        return m;
    });
}
#define QX_FILTER_MEDIAN(SUF, T)                                                                               \
    void _QXBI_FilterMedian_##SUF##_C1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, \
                                        QXBI_SIZE mask, T* buffer) {                                           \
        filterMedianAny(src, srcStep, dst, dstStep, roi, mask, buffer);                                        \
    }
QX_FILTER_MEDIAN(16u, uint16_t)
QX_FILTER_MEDIAN(16s, int16_t)
QX_FILTER_MEDIAN(32f, float)
QX_FILTER_MEDIAN(64f, double)
#undef QX_FILTER_MEDIAN

// ---------------------------------------------------------------------------
#define QX_FILTER_MEDIAN3X3(SUF, T)                                                                                 \
    void _QXBI_FilterMedian3x3_##SUF##_C1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi) { \
        filterMedian3x3(src, srcStep, dst, dstStep, roi);                                                           \
    }
QX_FILTER_MEDIAN3X3(8u, uint8_t)
QX_FILTER_MEDIAN3X3(16u, uint16_t)
QX_FILTER_MEDIAN3X3(16s, int16_t)
QX_FILTER_MEDIAN3X3(32f, float)
QX_FILTER_MEDIAN3X3(64f, double)
#undef QX_FILTER_MEDIAN3X3

// ---------------------------------------------------------------------------
// Dispatch of the fast 8-bit forms. Mask height first, then width.
void _QXBI_FilterMedian_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                   QXBI_SIZE mask, uint8_t* buffer) {
    const int32_t mw = mask.width, mh = mask.height;
    if (mh == 3 && mw == 3) {
        _QXBI_FilterMedian3x3_8u_C1R_SSE(src, srcStep, dst, dstStep, roi);
    } else if (mh == 5 && mw == 5) {
        _QXBI_FilterMedian5x5_8u_C1R_SSE(src, srcStep, dst, dstStep, roi);
    } else if (mh == 7 && mw == 7) {
        _QXBI_FilterMedian7x7_8u_C1R_SSE(src, srcStep, dst, dstStep, roi);
    } else if (mh > 15 || mw >= 16) {
        // The large-size form addresses its counters byte-wise, so a byte
        // buffer of any alignment is fine here.
        _QXBI_FilterMedianLargeSize_8u_C1R_SSE(src, srcStep, dst, dstStep, roi, mask,
                                               reinterpret_cast<uint16_t*>(buffer));
    } else {
        _QXBI_FilterMedianSmallSize_8u_C1R_SSE(src, srcStep, dst, dstStep, roi, mask, buffer);
    }
}

void _QXBI_FilterMedianBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size) {
    uint64_t large = 0, small = 0;
    _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(roi, &large);
    _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(roi, &small);
    *size = std::max(large, small);
}

}  // extern "C"
