// The histogram fusion's pieces shared by its plain form (postfilter.cpp) and
// its _SSE form (postfilter_sse.cpp): the bin of a sample, the neighbourhood
// histogram, the region of work and the scalar largest-bin search. Everything
// defined here has internal linkage.
#ifndef QX_POSTFILTER_FUSE_H_
#define QX_POSTFILTER_FUSE_H_

#include <algorithm>
#include <cstdint>

#include "qx_scratch.h"
#include "qxb3d_binostereo_bm.h"

namespace qx::stereo {

// The bin with the largest count among count[0..bins-1], the lowest bin on
// ties (bins >= 1): the scalar search and the one that compares sixteen bins
// a step (SSE4.1), which gives the same bin for every histogram.
uint32_t fuseLargestBinPlain(const uint16_t* count, uint32_t bins);
uint32_t fuseLargestBinSse(const uint16_t* count, uint32_t bins);

namespace {

// The scalar search over count[from..bins-1], starting from bin `best`
// (from > best): a later bin replaces it only with a strictly larger count.
inline uint32_t largestBinFrom(const uint16_t* count, uint32_t best, uint32_t from, uint32_t bins) {
    for (uint32_t b = from; b < bins; ++b) {
        if (count[b] > count[best]) {
            best = b;
        }
    }
    return best;
}

// The two searches as types for FuseHistogram: the scalar one inline (in its
// caller's loop the compiler keeps a predicted branch), the SSE4.1 one.
struct FuseSearchPlain {
    static uint32_t find(const uint16_t* count, uint32_t bins) { return largestBinFrom(count, 0, 1, bins); }
};
struct FuseSearchSse {
    static uint32_t find(const uint16_t* count, uint32_t bins) { return fuseLargestBinSse(count, bins); }
};

// The bin of sample v: the truncated quotient as an unsigned 16-bit index.
// inv is at most 1 / FLT_EPSILON = 2^23 in magnitude (a bin width of 0), so
// the quotient stays below 2^54 and its 64-bit truncation is defined where a
// 32-bit one would overflow; the low 16 bits are the same.
inline int32_t fuseBinOf(int32_t v, float inv) {
    return static_cast<uint16_t>(static_cast<int64_t>(static_cast<float>(v) * inv));
}

// Fusion histogram over a neighbourhood: the counts are 16-bit, so no window
// wraps them; samples whose bin lies outside the table are left out. Search
// is FuseSearchPlain or FuseSearchSse.
template <class Search>
struct FuseHistogram {
    uint16_t* count;
    int32_t* sum;
    uint32_t bins;
    float inv;
    void add(int32_t v, int32_t sign) {
        const int32_t b = fuseBinOf(v, inv);
        if (static_cast<uint32_t>(b) < bins) {
            count[b] = static_cast<uint16_t>(count[b] + sign);
            sum[b] += sign * v;
        }
    }
    bool best(int16_t* out) const {
        if (bins == 0) {
            return false;
        }
        const uint32_t bi = Search::find(count, bins);
        if (count[bi] <= 10) {
            return false;
        }
        *out = static_cast<int16_t>(sum[bi] / static_cast<int32_t>(count[bi]));
        return true;
    }
};

// Largest half window the histogram takes: the incremental form holds one
// row more than the neighbourhood for a moment, 2 (2 half + 2)(2 half + 1)
// samples, and these must stay within the 16-bit counts and, 32768 in
// magnitude each, within the 32-bit sums (65535 samples at most).
constexpr int32_t kFuseMaxHalf = 89;

// The checks of both forms: null pointers, then a map size beyond the int32
// range (the region bounds and indices are 32-bit) and a neighbourhood the
// bin counters cannot hold.
inline QXB_ALG_STATUS fuseCheck(const _QXB3D_BINOSTEREO_DISP_PAIR* in, const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                const _QXB3D_BINOSTEREO_DISP_OUT* out, const void* scratch) {
    if (in == nullptr || cfg == nullptr || out == nullptr || scratch == nullptr || in->pData0 == nullptr ||
        in->pData1 == nullptr || out->pData == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (in->nWidth > static_cast<uint32_t>(INT32_MAX) || in->nHeight > static_cast<uint32_t>(INT32_MAX) ||
        cfg->nWinSize / 2 > kFuseMaxHalf) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The bin counts and sums are 16- and 32-bit blocks of the scratch.
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    return QXB_STS_OK;
}

struct FuseRegion {
    int32_t r0, r1, c0, c1;
};

inline FuseRegion fuseRegion(const _QXB3D_BINOSTEREO_DISP_PAIR* in, const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg) {
    const int32_t half = std::max(cfg->nWinSize / 2, 0);
    const int32_t W = static_cast<int32_t>(in->nWidth);
    const int32_t H = static_cast<int32_t>(in->nHeight);
    return FuseRegion{std::max(cfg->nRowStart, half), std::min(cfg->nRowEnd, H - half), std::max(cfg->nColStart, half),
                      std::min(cfg->nColEnd, W - half)};
}

}  // namespace
}  // namespace qx::stereo

#endif
