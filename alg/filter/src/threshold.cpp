// Dynamic thresholds against a local mean or a template image, and the
// global threshold at Otsu's level.
#include <cstdint>

#include "maxmin.h"
#include "qxbi_arith.h"
#include "qxbi_maxmin.h"
#include "qxbi_morph.h"
#include "threshold.h"
#include "qx_scratch.h"

using qx::common::round128;

namespace {

using qx::filter::area64;

// The mode table; t is the template pixel with the offset still to apply.
// Integers: formed in 64 bits, so t +- offset is exact.
inline bool passes(int64_t s, int64_t t, int64_t offset, int32_t mode) {
    switch (mode) {
        case 1:
            return s <= t - offset;
        case 2:
            return s == t - offset;
        case 3:
            return s != t - offset;
        default:
            return s >= t + offset;
    }
}

// Floats: single precision, ordered comparisons (NaN on either side fails).
inline bool passes(float s, float t, float offset, int32_t mode) {
    switch (mode) {
        case 1:
            return s <= t - offset;
        case 2:
            return s == t - offset;
        case 3: {
            const float v = t - offset;
            return s < v || s > v;
        }
        default:
            return s >= t + offset;
    }
}

template <typename T, typename Off, int Mode>
void thresholdRows(const T* src, int32_t srcStep, const T* tmpl, int32_t tmplStep, uint8_t* dst, int32_t dstStep,
                   QXBI_SIZE roi, Off offset) {
    for (int32_t y = 0; y < roi.height; ++y) {
        const T* s = src + static_cast<int64_t>(y) * srcStep;
        const T* t = tmpl + static_cast<int64_t>(y) * tmplStep;
        uint8_t* d = dst + static_cast<int64_t>(y) * dstStep;
        for (int32_t x = 0; x < roi.width; ++x) {
            bool on;
            if constexpr (sizeof(T) == 1)
                on = passes(static_cast<int64_t>(s[x]), static_cast<int64_t>(t[x]), static_cast<int64_t>(offset), Mode);
            else
                on = passes(s[x], t[x], offset, Mode);
            d[x] = on ? uint8_t(255) : uint8_t(0);
        }
    }
}

// The mode is chosen once per call; unknown modes act as mode 0.
template <typename T, typename Off>
void thresholdTemplate(const T* src, int32_t srcStep, const T* tmpl, int32_t tmplStep, uint8_t* dst, int32_t dstStep,
                       QXBI_SIZE roi, Off offset, int32_t mode) {
    switch (mode) {
        case 1:
            thresholdRows<T, Off, 1>(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset);
            break;
        case 2:
            thresholdRows<T, Off, 2>(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset);
            break;
        case 3:
            thresholdRows<T, Off, 3>(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset);
            break;
        default:
            thresholdRows<T, Off, 0>(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset);
            break;
    }
}

// The mean image (w x h elements of s bytes) followed by the mean filter's
// scratch of meanBytes; UINT64_MAX when the total does not fit 64 bits (or
// the mean filter's scratch did not).
uint64_t dynMeanSize(QXBI_SIZE roi, uint64_t s, uint64_t meanBytes) {
    qx::common::ScratchCarver c;
    uint64_t bytes = 0;
    if (meanBytes == UINT64_MAX || !qx::common::mulFits(area64(roi.width, roi.height), s, &bytes)) c.setOverflow();
    c.takeBytes(bytes);
    c.takeBytes(meanBytes);
    return c.overflow() ? UINT64_MAX : c.bytes();
}

}  // namespace

void _QXBI_OtsuLevel_8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE roi, uint8_t* level) {
    float p[256] = {};
    _QXBI_HistogramNorm_8u32f_C1R(src, srcStep, roi, p);
    float muT = 0.0f;
    for (int i = 1; i < 256; ++i) muT += static_cast<float>(i) * p[i];
    const float eps = 1.1920929e-07f;
    float best = 0.0f;
    int bestT = 0;
    float P = 0.0f;
    float M = 0.0f;
    for (int t = 0; t < 256; ++t) {
        P = P + p[t];
        if (P >= 1.0000001f) break;
        M = M + static_cast<float>(t) * p[t];
        const float diff = muT * P - M;
        const float s = (diff * diff) / ((P - P * P) + eps);
        if (s > best) {
            best = s;
            bestT = t;
        }
    }
    *level = static_cast<uint8_t>(bestT);
}

extern "C" {

void _QXBI_ThresholdDynMeanBufferSize_8u(QXBI_SIZE roi, uint64_t* size) {
    uint64_t mean = 0;
    _QXBI_FilterMeanBufferSize_8u(roi, &mean);
    *size = dynMeanSize(roi, 1, mean);
}

void _QXBI_ThresholdDynMeanBufferSize_32f(QXBI_SIZE roi, uint64_t* size) {
    uint64_t mean = 0;
    _QXBI_FilterMeanBufferSize_32f(roi, &mean);
    *size = dynMeanSize(roi, 4, mean);
}

void _QXBI_ThresholdDynTemplate_8u_C1R(const uint8_t* src, int32_t srcStep, const uint8_t* tmpl, int32_t tmplStep,
                                       uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t offset, int32_t mode) {
    thresholdTemplate(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset, mode);
}

void _QXBI_ThresholdDynTemplate_32f8u_C1R(const float* src, int32_t srcStep, const float* tmpl, int32_t tmplStep,
                                          uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, float offset, int32_t mode) {
    thresholdTemplate(src, srcStep, tmpl, tmplStep, dst, dstStep, roi, offset, mode);
}

void _QXBI_ThresholdDynMean_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                   QXBI_SIZE mask, int32_t offset, int32_t mode, uint8_t* buffer) {
    // A mask without area has no mean (the mean filter writes nothing).
    if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;
    // The mean filter's 16-bit column sums follow the mean image on a 128-byte
    // offset: a buffer off their boundary has no mean (nothing is written).
    if (!qx::common::alignedFor<uint16_t>(buffer)) return;
    uint8_t* mean = buffer;
    void* scratch = buffer + round128(area64(roi.width, roi.height));
    _QXBI_FilterMean_8u_C1R(src, srcStep, mean, roi.width, roi, mask, scratch);
    _QXBI_ThresholdDynTemplate_8u_C1R(src, srcStep, mean, roi.width, dst, dstStep, roi, offset, mode);
}

void _QXBI_ThresholdDynMean_32f8u_C1R(const float* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      QXBI_SIZE mask, float offset, int32_t mode, uint8_t* buffer) {
    // A mask without area has no mean (the mean filter writes nothing).
    if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;
    // The mean image and the mean filter's sums are floats: a buffer off their
    // boundary is refused.
    if (!qx::common::alignedFor<float>(buffer)) return;
    float* mean = reinterpret_cast<float*>(buffer);
    void* scratch = buffer + round128(4 * area64(roi.width, roi.height));
    _QXBI_FilterMean_32f_C1R(src, srcStep, mean, roi.width, roi, mask, scratch);
    _QXBI_ThresholdDynTemplate_32f8u_C1R(src, srcStep, mean, roi.width, dst, dstStep, roi, offset, mode);
}

void _QXBI_AdpThresholdOtsu_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    if (roi.width <= 0 || roi.height <= 0) return;
    uint8_t level = 0;
    _QXBI_OtsuLevel_8u(src, srcStep, roi, &level);
    _QXBI_CompareC_Greater_8u_C1R(src, srcStep, level, dst, dstStep, roi);
}

void _QXBI_AdpThresholdOtsu_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi) {
    if (roi.width <= 0 || roi.height <= 0) return;
    uint8_t level = 0;
    _QXBI_OtsuLevel_8u(srcDst, step, roi, &level);
    _QXBI_CompareC_Greater_8u_C1IR(srcDst, step, level, roi);
}

}  // extern "C"
