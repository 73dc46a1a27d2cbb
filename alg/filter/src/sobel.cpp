// 3x3 Sobel derivatives. The outer ring of the destination is 0; the inner
// pixels follow the fixed evaluation order below (for floats the order is
// part of the result).
#include <cstdint>

#include "qxbi_morph.h"

namespace {

template <typename D>
void clearRing(D* dst, int32_t dstStep, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    D* first = dst;
    D* last = dst + static_cast<int64_t>(h - 1) * dstStep;
    for (int32_t x = 0; x < w; ++x) {
        first[x] = D(0);
        last[x] = D(0);
    }
    for (int32_t y = 0; y < h; ++y) {
        D* row = dst + static_cast<int64_t>(y) * dstStep;
        row[0] = D(0);
        row[w - 1] = D(0);
    }
}

// Acc is the type the sum is evaluated in.
template <typename S, typename D, typename Acc, bool Hori>
void sobel(const S* src, int32_t srcStep, D* dst, int32_t dstStep, QXBI_SIZE roi)
{
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    clearRing(dst, dstStep, w, h);
    if (w < 3 || h < 3)
        return;
    for (int32_t y = 1; y < h - 1; ++y) {
        const S* a = src + static_cast<int64_t>(y - 1) * srcStep;
        const S* m = src + static_cast<int64_t>(y) * srcStep;
        const S* b = src + static_cast<int64_t>(y + 1) * srcStep;
        D* o = dst + static_cast<int64_t>(y) * dstStep;
        for (int32_t x = 1; x < w - 1; ++x) {
            const Acc a0 = a[x - 1], a1 = a[x], a2 = a[x + 1];
            const Acc m0 = m[x - 1], m2 = m[x + 1];
            const Acc b0 = b[x - 1], b1 = b[x], b2 = b[x + 1];
            Acc v;
            if constexpr (Hori)
                v = (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2;
            else
                v = (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0;
            o[x] = static_cast<D>(v);
        }
    }
}

} // namespace

extern "C" {

void _QXBI_FilterSobelHori_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<uint8_t, int16_t, int32_t, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelHori_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<float, float, float, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelHori_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<double, double, double, true>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<uint8_t, int16_t, int32_t, false>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<float, float, float, false>(src, srcStep, dst, dstStep, roi);
}
void _QXBI_FilterSobelVert_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi)
{
    sobel<double, double, double, false>(src, srcStep, dst, dstStep, roi);
}

} // extern "C"
