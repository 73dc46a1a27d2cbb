// Histogram fusion, _SSE form: the neighbourhood histogram kept up to date
// row by row, and the largest bin found sixteen bins a step.
#include <smmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "postfilter_fuse.h"
#include "qxb3d_binostereo_bm.h"

namespace qx::stereo {

// The largest count of every block of sixteen bins (an unsigned maximum lane
// by lane, then across the lanes as the smallest complement), then the first
// bin that holds it: the lowest bin among the largest counts, as the scalar
// search finds it. The bins after the last whole block go through the scalar
// search, which a later bin wins only with a strictly larger count.
uint32_t fuseLargestBinSse(const uint16_t* count, uint32_t bins) {
    const uint32_t whole = bins / 16 * 16;
    if (whole == 0) {
        return largestBinFrom(count, 0, 1, bins);
    }
    auto load = [count](uint32_t b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + b)); };
    __m128i m = _mm_setzero_si128();
    for (uint32_t b = 0; b < whole; b += 16) {
        m = _mm_max_epu16(m, _mm_max_epu16(load(b), load(b + 8)));
    }
    const __m128i ones = _mm_set1_epi16(-1);
    const uint32_t top =
        0xFFFFu - static_cast<uint32_t>(_mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(m, ones)), 0));
    const __m128i t = _mm_set1_epi16(static_cast<short>(top));
    uint32_t best = 0;
    for (uint32_t b = 0; b < whole; b += 16) {
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(load(b), t), _mm_cmpeq_epi16(load(b + 8), t));
        const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(eq));
        if (bits != 0) {
            best = b + static_cast<uint32_t>(__builtin_ctz(bits));
            break;
        }
    }
    return largestBinFrom(count, best, whole, bins);
}

}  // namespace qx::stereo

namespace {

using Histogram = qx::stereo::FuseHistogram<qx::stereo::FuseSearchSse>;

}  // namespace

extern "C" {

// The incremental form: per column, the histogram of the first row in full,
// then the entering row added and the leaving row removed.
void _QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                             const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                             _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    void* t[2];
    QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(cfg->nBinNum, t, scratch, nullptr);
    Histogram h{static_cast<uint16_t*>(t[0]), static_cast<int32_t*>(t[1]), cfg->nBinNum,
                1.0f / (static_cast<float>(cfg->nBinWidth) + FLT_EPSILON)};
    const qx::stereo::FuseRegion g = qx::stereo::fuseRegion(in, cfg);
    const int32_t half = std::max(cfg->nWinSize / 2, 0);
    const int32_t W = static_cast<int32_t>(in->nWidth);
    auto row = [&](int32_t j, int32_t x, int32_t sign) {
        for (int32_t i = x - half; i <= x + half; ++i) {
            const size_t k = static_cast<size_t>(j) * W + i;
            h.add(in->pData0[k], sign);
            h.add(in->pData1[k], sign);
        }
    };
    for (int32_t x = g.c0; x < g.c1; ++x) {
        if (g.r0 >= g.r1) {
            break;
        }
        std::fill_n(h.count, h.bins, uint16_t{0});
        std::fill_n(h.sum, h.bins, 0);
        for (int32_t j = g.r0 - half; j <= g.r0 + half; ++j) {
            row(j, x, 1);
        }
        for (int32_t y = g.r0; y < g.r1; ++y) {
            if (y > g.r0) {
                row(y + half, x, 1);
                row(y - half - 1, x, -1);
            }
            h.best(out->pData + static_cast<size_t>(y) * W + x);
        }
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                                      const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                                      _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const QXB_ALG_STATUS sts = qx::stereo::fuseCheck(in, cfg, out, scratch);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(in, cfg, out, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
