// 3x3 erosion of two-level images as a row pass and a column pass.
//
// A pass keeps a set centre only where both neighbours along the pass are set;
// the result carries the product of the neighbours modulo 256 (0/1 images
// stay 0/1, 0/255 images give 1 or 255), raised to 1 where that product
// wraps to 0 so that two set neighbours can never erase each other (16 x 16,
// 128 x 2). A neighbour outside the region counts as a factor 1.
#include <cstdint>
#include <cstring>

#include "erode.h"
#include "maxmin.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"

namespace {

using qx::filter::ErodePath;
using SpanFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);

SpanFn spanFor(ErodePath path) {
    if (path == ErodePath::kAuto) {
        // The processor does not change under a running process: asked once.
        static const bool kAvx2 = [] {
            uint32_t level = 0;
            _QXB_CheckCpuAvx(&level);
            return level >= 2;
        }();
        path = kAvx2 ? ErodePath::kAvx2 : ErodePath::kBase;
    }
    return path == ErodePath::kAvx2 ? qx::filter::erodeSpanAvx2 : qx::filter::erodeSpanBase;
}

}  // namespace

namespace qx::filter {

void erodeRow3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, ErodePath path) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    const SpanFn span = spanFor(path);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (w == 1) {
            out[0] = in[0];
            continue;
        }
        out[0] = erodeGate(in[0], in[1]);
        span(in - 1, in, in + 1, out, 1, w - 1);
        out[w - 1] = erodeGate(in[w - 1], in[w - 2]);
    }
}

void erodeCol3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, ErodePath path) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    auto in = [&](int32_t y) { return src + static_cast<int64_t>(y) * srcStep; };
    auto out = [&](int32_t y) { return dst + static_cast<int64_t>(y) * dstStep; };
    if (h == 1) {
        std::memcpy(out(0), in(0), static_cast<size_t>(w));
        return;
    }
    const SpanFn span = spanFor(path);
    for (int32_t x = 0; x < w; ++x) out(0)[x] = erodeGate(in(0)[x], in(1)[x]);
    for (int32_t y = 1; y < h - 1; ++y) span(in(y - 1), in(y), in(y + 1), out(y), 0, w);
    for (int32_t x = 0; x < w; ++x) out(h - 1)[x] = erodeGate(in(h - 1)[x], in(h - 2)[x]);
}

void erode3x3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
              uint8_t* buffer, ErodePath path) {
    if (roi.width <= 0 || roi.height <= 0) return;
    if (n <= 0) {
        _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
        return;
    }
    // The first row pass reads the source directly: the same as copying it
    // into dst first, one pass less.
    for (int32_t i = 0; i < n; ++i) {
        if (i == 0)
            erodeRow3(src, srcStep, buffer, roi.width, roi, path);
        else
            erodeRow3(dst, dstStep, buffer, roi.width, roi, path);
        erodeCol3(buffer, roi.width, dst, dstStep, roi, path);
    }
}

}  // namespace qx::filter

extern "C" {

void _QXBI_Erode3x3BufferSize_8u(QXBI_SIZE roi, uint64_t* size) {
    *size = qx::filter::align128(qx::filter::area64(roi.width, roi.height));
}

void _QXBI_ErodeRow3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    qx::filter::erodeRow3(src, srcStep, dst, dstStep, roi, ErodePath::kAuto);
}

void _QXBI_ErodeCol3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    qx::filter::erodeCol3(src, srcStep, dst, dstStep, roi, ErodePath::kAuto);
}

void _QXBI_Erode3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
                           uint8_t* buffer) {
    qx::filter::erode3x3(src, srcStep, dst, dstStep, roi, n, buffer, ErodePath::kAuto);
}

}  // extern "C"
