// 3x3 erosion of two-level images as a row pass and a column pass.
//
// A pass keeps a set centre only where both neighbours along the pass are set;
// the result carries the product of the neighbours modulo 256 (0/1 images
// stay 0/1, 0/255 images give 1 or 255), raised to 1 where that product
// wraps to 0 so that two set neighbours can never erase each other (16 x 16,
// 128 x 2). A neighbour outside the region counts as a factor 1.
#include <cstdint>
#include <cstring>

#include "maxmin.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"

namespace {

inline uint8_t both(uint32_t a, uint32_t b)
{
    const uint32_t p = (a * b) & 0xFFu;
    return static_cast<uint8_t>((a != 0 && b != 0 && p == 0) ? 1u : p);
}

// out = in where the centre is set, else 0 (the edge rule: one neighbour).
inline uint8_t gate(uint8_t centre, uint8_t v)
{
    return centre != 0 ? v : uint8_t(0);
}

} // namespace

extern "C" {

void _QXBI_Erode3x3BufferSize_8u(QXBI_SIZE roi, uint64_t* size)
{
    *size = qx_smooth_detail::align128(qx_smooth_detail::area64(roi.width, roi.height));
}

void _QXBI_ErodeRow3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi)
{
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0)
        return;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (w == 1) {
            out[0] = in[0];
            continue;
        }
        out[0] = gate(in[0], in[1]);
        for (int32_t x = 1; x < w - 1; ++x)
            out[x] = gate(in[x], both(in[x - 1], in[x + 1]));
        out[w - 1] = gate(in[w - 1], in[w - 2]);
    }
}

void _QXBI_ErodeCol3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi)
{
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0)
        return;
    auto in = [&](int32_t y) { return src + static_cast<int64_t>(y) * srcStep; };
    auto out = [&](int32_t y) { return dst + static_cast<int64_t>(y) * dstStep; };
    if (h == 1) {
        std::memcpy(out(0), in(0), static_cast<size_t>(w));
        return;
    }
    for (int32_t x = 0; x < w; ++x)
        out(0)[x] = gate(in(0)[x], in(1)[x]);
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* a = in(y - 1);
        const uint8_t* m = in(y);
        const uint8_t* b = in(y + 1);
        uint8_t* o = out(y);
        for (int32_t x = 0; x < w; ++x)
            o[x] = gate(m[x], both(a[x], b[x]));
    }
    for (int32_t x = 0; x < w; ++x)
        out(h - 1)[x] = gate(in(h - 1)[x], in(h - 2)[x]);
}

void _QXBI_Erode3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                           int32_t n, uint8_t* buffer)
{
    if (roi.width <= 0 || roi.height <= 0)
        return;
    _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
    for (int32_t i = 0; i < n; ++i) {
        _QXBI_ErodeRow3_8u_C1R(dst, dstStep, buffer, roi.width, roi);
        _QXBI_ErodeCol3_8u_C1R(buffer, roi.width, dst, dstStep, roi);
    }
}

} // extern "C"
