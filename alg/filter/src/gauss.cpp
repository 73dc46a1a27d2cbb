// Fast Gaussian smoothing, plain form, and the scratch layouts of both forms.
//
// Each pass evaluates the triple-box kernel incrementally: a third-order
// difference at stride m followed by three running sums, exact in integers.
// The horizontal pass reads each source row through a zero-padded copy; the
// vertical pass keeps only a ring of r = 3m + 1 rows of the intermediate image
// and works in place on the destination.
// Plain element loops: let the compiler vectorise them (integer sums and the
// single-precision products keep their exact results): alg/filter/CMakeLists.txt
// compiles this file at -O3.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gauss.h"
#include "qxbi_gauss.h"
#include "qxbi_image.h"
#include "qx_scratch.h"

using qx::common::round128;

using qx::filter::GaussNorm;
using qx::filter::GaussParams;
using qx::filter::gaussParams;

namespace {

uint64_t widthOf(int32_t w) { return w > 0 ? static_cast<uint64_t>(w) : 0; }

}  // namespace

void _QXBI_FastGauss_alloc_work_mem(uint64_t blocks[6], uint64_t base, int32_t width, int32_t k, uint64_t* total) {
    const GaussParams g = gaussParams(k);
    const uint64_t w = widthOf(width);
    const uint64_t r = static_cast<uint64_t>(g.r);
    const uint64_t sumBytes = g.wide ? 8 : 4;
    const uint64_t tables = std::max<uint64_t>(8 * w, 4 * static_cast<uint64_t>(qx::filter::gaussTableFloats(g)));
    const uint64_t sizes[6] = {round128(w + 2 * r),    round128(r * w),        round128(sumBytes * w),
                               round128(sumBytes * w), round128(sumBytes * w), round128(tables)};
    uint64_t off = 0;
    for (int i = 0; i < 6; ++i) {
        blocks[i] = base + off;
        off += sizes[i];
    }
    *total = off;
}

void _QXBI_FastGauss_alloc_work_mem_SSE(uint64_t blocks[6], uint64_t base, int32_t width, int32_t k, uint64_t* total) {
    const GaussParams g = gaussParams(k);
    const uint64_t w = widthOf(width);
    const uint64_t s = static_cast<uint64_t>(qx::filter::gaussSseStrip(g, width > 0 ? width : 0));
    const uint64_t r = static_cast<uint64_t>(g.r);
    const uint64_t sumBytes = g.wide ? 8 : 4;
    const uint64_t table = round128(4 * r);
    blocks[0] = 0;
    blocks[5] = base;
    blocks[1] = base + table;
    blocks[2] = blocks[1] + round128(r * s);
    blocks[3] = blocks[2] + round128(sumBytes * s);
    blocks[4] = blocks[3] + round128(sumBytes * s);
    uint64_t end = blocks[4] + round128(sumBytes * s);
    // The padded source row of the horizontal pass lives from the ring on.
    const uint64_t padded = round128(w + 6 * static_cast<uint64_t>(g.m));
    if (blocks[1] + padded > end) end = blocks[1] + padded;
    *total = end - base;
}

namespace qx::filter {

bool gaussTrivial(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k) {
    if (roi.width <= 0 || roi.height <= 0) return true;
    if (k == 1) {
        if (src != dst || srcStep != dstStep)  // in place: nothing to copy
            _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
        return true;
    }
    return false;
}

bool gaussScratchAligned(const void* buffer, int32_t k) {
    return gaussParams(k).wide ? qx::common::alignedFor<int64_t>(buffer) : qx::common::alignedFor<int32_t>(buffer);
}

}  // namespace qx::filter

extern "C" {

void _QXBI_FastGaussBufferSize_8u(QXBI_SIZE roi, int32_t k, uint64_t* size) {
    uint64_t blocks[6];
    _QXBI_FastGauss_alloc_work_mem(blocks, 0, roi.width, k, size);
}

void _QXBI_FastGaussBufferSize_8u_SSE(QXBI_SIZE roi, int32_t k, uint64_t* size) {
    uint64_t blocks[6];
    _QXBI_FastGauss_alloc_work_mem_SSE(blocks, 0, roi.width, k, size);
}

void _QXBI_FastGauss_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                            int32_t k, void* buffer) {
    if (qx::filter::gaussTrivial(src, srcStep, dst, dstStep, roi, k)) return;
    if (!qx::filter::gaussScratchAligned(buffer, k)) return;
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const GaussParams g = gaussParams(k);
    uint64_t blocks[6];
    uint64_t total = 0;
    const uint64_t base = reinterpret_cast<uintptr_t>(buffer);
    _QXBI_FastGauss_alloc_work_mem(blocks, base, w, k, &total);
    uint8_t* P = reinterpret_cast<uint8_t*>(blocks[0]);
    uint8_t* ring = reinterpret_cast<uint8_t*>(blocks[1]);
    float* F = reinterpret_cast<float*>(blocks[5]);
    float* M = F + (g.half + 1);
    qx::filter::gaussTables(g, F, M);

    // Horizontal pass: src row -> padded row -> dst row.
    const int32_t m3 = 3 * g.m;
    std::memset(P, 0, static_cast<size_t>(w) + 6 * static_cast<size_t>(g.m));
    const GaussNorm rowNorm(g, F, M, w);
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(P + m3, src + static_cast<int64_t>(y) * srcStep, static_cast<size_t>(w));
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (g.wide)
            qx::filter::gaussRowScalar<int64_t>(P, out, rowNorm);
        else
            qx::filter::gaussRowScalar<int32_t>(P, out, rowNorm);
    }

    // Vertical pass over the whole width, in place on dst.
    const GaussNorm colNorm(g, F, M, h);
    if (g.wide)
        qx::filter::gaussColsScalar<int64_t>(dst, dstStep, h, 0, w, ring, reinterpret_cast<int64_t*>(blocks[2]),
                                             reinterpret_cast<int64_t*>(blocks[3]),
                                             reinterpret_cast<int64_t*>(blocks[4]), colNorm);
    else
        qx::filter::gaussColsScalar<int32_t>(dst, dstStep, h, 0, w, ring, reinterpret_cast<int32_t*>(blocks[2]),
                                             reinterpret_cast<int32_t*>(blocks[3]),
                                             reinterpret_cast<int32_t*>(blocks[4]), colNorm);
}

}  // extern "C"
