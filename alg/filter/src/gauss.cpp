// Fast Gaussian smoothing, plain form, and the scratch layouts of both forms.
//
// Each pass evaluates the triple-box kernel incrementally: a third-order
// difference at stride m followed by three running sums, exact in integers.
// The horizontal pass reads each source row through a zero-padded copy; the
// vertical pass keeps only a ring of r = 3m + 1 rows of the intermediate image
// and works in place on the destination.
// Plain element loops: let the compiler vectorise them (integer sums and the
// single-precision products keep their exact results).
#pragma GCC optimize("O3")

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gauss.h"
#include "qxbi_gauss.h"
#include "qxbi_image.h"

using qx::filter::align128;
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
    const uint64_t sizes[6] = {align128(w + 2 * r),    align128(r * w),        align128(sumBytes * w),
                               align128(sumBytes * w), align128(sumBytes * w), align128(tables)};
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
    const uint64_t table = align128(4 * r);
    blocks[0] = 0;
    blocks[5] = base;
    blocks[1] = base + table;
    blocks[2] = blocks[1] + align128(r * s);
    blocks[3] = blocks[2] + align128(sumBytes * s);
    blocks[4] = blocks[3] + align128(sumBytes * s);
    uint64_t end = blocks[4] + align128(sumBytes * s);
    // The padded source row of the horizontal pass lives from the ring on.
    const uint64_t padded = align128(w + 6 * static_cast<uint64_t>(g.m));
    if (blocks[1] + padded > end) end = blocks[1] + padded;
    *total = end - base;
}

namespace {

// Horizontal pass of one row over the padded row P (3m zeros, the row, at
// least 3m zeros): out[x] for x = 0 .. w - 1.
template <typename SumT>
inline void rowPass(const uint8_t* P, uint8_t* out, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    const int32_t w = nm.len;
    SumT D = 0;
    SumT S1 = 0;
    SumT S = 0;
    auto advance = [&](int32_t t) {
        D += (P[t + 3 * m] - P[t]) + 3 * (P[t + m] - P[t + 2 * m]);
        S1 += D;
        S += S1;
    };
    for (int32_t t = 0; t < g.half; ++t) advance(t);
    for (int32_t x = 0; x < w; ++x) {
        advance(x + g.half);
        out[x] = nm.interior(x) ? qx::filter::gaussInterior(S, g.fint) : qx::filter::gaussBorder(S, nm.factor(x));
    }
}

// Vertical pass over one strip of sw columns starting at col, in place on dst.
// ring holds r rows of sw bytes; D, S1, S hold sw sums each (SumT: int32_t,
// or int64_t for wide kernels).
template <typename SumT>
inline void colsPass(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, int32_t sw, uint8_t* ring, SumT* D,
                     SumT* S1, SumT* S, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    const int32_t r = g.r;
    std::memset(ring, 0, static_cast<size_t>(r) * static_cast<size_t>(sw));
    std::memset(D, 0, sizeof(SumT) * static_cast<size_t>(sw));
    std::memset(S1, 0, sizeof(SumT) * static_cast<size_t>(sw));
    std::memset(S, 0, sizeof(SumT) * static_cast<size_t>(sw));
    for (int32_t s = 0; s < h + g.half; ++s) {
        uint8_t* N = ring + static_cast<int64_t>((s + 3 * m) % r) * sw;
        if (s < h)
            std::memcpy(N, dst + static_cast<int64_t>(s) * dstStep + col, static_cast<size_t>(sw));
        else
            std::memset(N, 0, static_cast<size_t>(sw));
        const uint8_t* R0 = ring + static_cast<int64_t>(s % r) * sw;
        const uint8_t* R1 = ring + static_cast<int64_t>((s + m) % r) * sw;
        const uint8_t* R2 = ring + static_cast<int64_t>((s + 2 * m) % r) * sw;
        for (int32_t x = 0; x < sw; ++x) {
            D[x] += (N[x] - R0[x]) + 3 * (R1[x] - R2[x]);
            S1[x] += D[x];
            S[x] += S1[x];
        }
        if (s < g.half) continue;
        const int32_t y = s - g.half;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep + col;
        if (nm.interior(y)) {
            for (int32_t x = 0; x < sw; ++x) out[x] = qx::filter::gaussInterior(S[x], g.fint);
        } else {
            const float f = nm.factor(y);
            for (int32_t x = 0; x < sw; ++x) out[x] = qx::filter::gaussBorder(S[x], f);
        }
    }
}

}  // namespace

namespace qx::filter {

// The SSE form's entry to the scalar passes.
template <typename SumT>
void gaussRowScalar(const uint8_t* P, uint8_t* out, const GaussNorm& nm) {
    rowPass<SumT>(P, out, nm);
}

template <typename SumT>
void gaussColsScalar(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, int32_t sw, uint8_t* ring, SumT* D,
                     SumT* S1, SumT* S, const GaussNorm& nm) {
    colsPass<SumT>(dst, dstStep, h, col, sw, ring, D, S1, S, nm);
}

template void gaussRowScalar<int32_t>(const uint8_t*, uint8_t*, const GaussNorm&);
template void gaussRowScalar<int64_t>(const uint8_t*, uint8_t*, const GaussNorm&);
template void gaussColsScalar<int64_t>(uint8_t*, int32_t, int32_t, int32_t, int32_t, uint8_t*, int64_t*, int64_t*,
                                       int64_t*, const GaussNorm&);

bool gaussTrivial(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k) {
    if (roi.width <= 0 || roi.height <= 0) return true;
    if (k == 1) {
        if (src != dst || srcStep != dstStep)  // in place: nothing to copy
            _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
        return true;
    }
    return false;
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
            rowPass<int64_t>(P, out, rowNorm);
        else
            rowPass<int32_t>(P, out, rowNorm);
    }

    // Vertical pass over the whole width, in place on dst.
    const GaussNorm colNorm(g, F, M, h);
    if (g.wide)
        colsPass<int64_t>(dst, dstStep, h, 0, w, ring, reinterpret_cast<int64_t*>(blocks[2]),
                          reinterpret_cast<int64_t*>(blocks[3]), reinterpret_cast<int64_t*>(blocks[4]), colNorm);
    else
        colsPass<int32_t>(dst, dstStep, h, 0, w, ring, reinterpret_cast<int32_t*>(blocks[2]),
                          reinterpret_cast<int32_t*>(blocks[3]), reinterpret_cast<int32_t*>(blocks[4]), colNorm);
}

}  // extern "C"
