// Disparity post-filters: hole filling, speckle filter and histogram fusion.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "postfilter_fuse.h"
#include "qx_scratch.h"
#include "qxb3d_binostereo_bm.h"

namespace {

using qx::common::ScratchCarver;
using qx::stereo::fuseRegion;
using qx::stereo::FuseRegion;
using Histogram = qx::stereo::FuseHistogram<qx::stereo::FuseSearchPlain>;

// The speckle filter's scratch over n pixels: the labels, the pixel flags and
// the fill stack of (x, y) pairs; size UINT64_MAX when it does not fit.
struct SpeckleBlocks {
    // Per-pixel region label over the whole map; 0 means not yet reached, and labels count up from
    // 1.
    uint32_t* label;
    // One entry per label (label L at index L - 1), set to 1 when that label's region is small
    // enough to be cleared; every label claims at least one pixel, so n entries suffice.
    uint8_t* flag;
    // Two entries per stacked pixel; a pixel is labelled when admitted and never admitted twice,
    // so at most n pairs are on it at once.
    uint32_t* stack;
    uint64_t size;
};

// The same carving serves the size query (null base, only the byte count used) and the filter
// itself (the caller's scratch), so the blocks the filter uses are the ones the reported size
// covers; changing the order or counts here changes both together.
SpeckleBlocks speckleLayout(uint64_t n, void* base) {
    ScratchCarver c(base);
    SpeckleBlocks b{};
    b.label = c.take<uint32_t>(n);
    b.flag = c.take<uint8_t>(n);
    b.stack = c.take<uint32_t>(n, 2);
    b.size = c.overflow() ? UINT64_MAX : c.bytes();
    return b;
}

// Gap scan along one line of a map: a zero opens a gap (start s, value v
// before it), a non-zero u closes it and fills s..x-1 of the line it closes
// on when the gap is short and its ends are close. The state runs on across
// lines.
struct GapScan {
    // True from the first zero of a run until the next non-zero sample closes it.
    bool open = false;
    // Coordinate, along the line, of the run's first zero.
    int32_t s = 0;
    // Sample just before the run; it is the value written into the run when the run is filled.
    int32_t v = 0;
};

}  // namespace

namespace qx::stereo {

// Ties keep the lower bin because a later bin must beat the current best strictly: counts {3, 5,
// 5} give bin 1. With bins 0 no count is read and the result is 0.
uint32_t fuseLargestBinPlain(const uint16_t* count, uint32_t bins) { return largestBinFrom(count, 0, 1, bins); }

}  // namespace qx::stereo

extern "C" {

// Copies the map to the output, then fills short zero runs first along rows, then along columns.
// Both passes read only the input, so a run the row pass fills still counts as zeros in the column
// pass, and where both fill a pixel the column value, written last, stays. Example with nMaxGap 3
// and nMaxDiff 5: along a row 10, 0, 0, 12 the run has length 2, the checks 1 < 3 and |12 - 10| =
// 2 < 5 pass, and both zeros become 10.
void _QXB3D_BINOSTEREO_FILL_HOLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                         const _QXB3D_BINOSTEREO_FILL_HOLE_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out) {
    // Width and height as 64-bit so the y * W offsets below cannot overflow.
    const int64_t W = in->nWidth;
    const int64_t H = in->nHeight;
    const int16_t* src = in->pData;
    int16_t* dst = out->pData;
    // When input and output are the same buffer the copy is skipped.
    if (dst != src) {
        std::copy_n(src, W * H, dst);
    }
    // The gap's value is read before it: the region starts at row and column 1.
    const int64_t r0 = std::max<int64_t>(cfg->nRowStart, 1);
    // The region's ends are clamped to the map; a start at or past its end leaves the loops empty
    // and only the copy done.
    const int64_t r1 = std::min<int64_t>(cfg->nRowEnd, H);
    const int64_t c0 = std::max<int64_t>(cfg->nColStart, 1);
    const int64_t c1 = std::min<int64_t>(cfg->nColEnd, W);
    const int32_t maxGap = cfg->nMaxGap;
    const int32_t maxDiff = cfg->nMaxDiff;
    GapScan g;
    for (int64_t y = r0; y < r1; ++y) {
        const int16_t* row = src + y * W;
        for (int64_t x = c0; x < c1; ++x) {
            const int32_t u = row[x];
            if (u == 0) {
                if (!g.open) {
                    g = GapScan{true, static_cast<int32_t>(x), row[x - 1]};
                }
            } else if (g.open) {
                g.open = false;
                // x - s is the run's length, so this admits runs of at most nMaxGap zeros whose
                // two end values differ by less than nMaxDiff. A run still open when the pass ends
                // is never filled.
                if (x - 1 - g.s < maxGap && std::abs(u - g.v) < maxDiff) {
                    for (int64_t k = g.s; k < x; ++k) {
                        dst[y * W + k] = static_cast<int16_t>(g.v);
                    }
                }
            }
        }
    }
    // Cleared so a run left open at the end of the row pass does not carry into the column pass.
    g = GapScan{};
    for (int64_t x = c0; x < c1; ++x) {
        for (int64_t y = r0; y < r1; ++y) {
            const int32_t u = src[y * W + x];
            if (u == 0) {
                if (!g.open) {
                    // In the column pass the run's value comes from the pixel above its first
                    // zero.
                    g = GapScan{true, static_cast<int32_t>(y), src[(y - 1) * W + x]};
                }
            } else if (g.open) {
                g.open = false;
                // Same length and difference test as the row pass, with y in place of x.
                if (y - 1 - g.s < maxGap && std::abs(u - g.v) < maxDiff) {
                    for (int64_t k = g.s; k < y; ++k) {
                        dst[k * W + x] = static_cast<int16_t>(g.v);
                    }
                }
            }
        }
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FILL_HOLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                                  const _QXB3D_BINOSTEREO_FILL_HOLE_CFG* cfg,
                                                  _QXB3D_BINOSTEREO_DISP_OUT* out) {
    // Only null pointers are refused here, with the generic error status; the region is clamped
    // inside the filter.
    if (in == nullptr || cfg == nullptr || out == nullptr || in->pData == nullptr || out->pData == nullptr) {
        return QXB_STS_ERR;
    }
    _QXB3D_BINOSTEREO_FILL_HOLE_Process(in, cfg, out);
    return QXB_STS_OK;
}

// Stores the scratch size for a width × height map: UINT64_MAX when mulFits reports the pixel
// count does not fit or when the carved layout overflows, else the carved total.
void _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    uint64_t n = 0;
    *bytes = qx::common::mulFits(qx::common::countOf(size.width), qx::common::countOf(size.height), &n)
                 ? speckleLayout(n, nullptr).size
                 : UINT64_MAX;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR;
    }
    _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(size, bytes);
    // The overflow sentinel becomes its own status, so callers need not test the value.
    return *bytes == UINT64_MAX ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

// Labels 4-connected regions of valid pixels and writes nInvalid over each region of at most
// nMaxSize pixels. The clamped region is scanned in raster order; every unlabelled valid pixel
// seeds a new label and a fill that may leave the region but not the map. Only the seed is cleared
// when the fill ends; every other pixel of that region inside the window comes later in raster
// order (an earlier one would have been the seed), so the labelled-pixel branch clears it when the
// scan arrives. Region pixels outside the window keep their values.
void _QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                              const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG* cfg,
                                              _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const int32_t W = static_cast<int32_t>(in->nWidth);
    const int32_t H = static_cast<int32_t>(in->nHeight);
    const uint64_t n = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
    const int16_t* src = in->pData;
    int16_t* dst = out->pData;
    if (dst != src) {
        std::copy_n(src, n, dst);
    }
    const SpeckleBlocks blocks = speckleLayout(n, scratch);
    uint32_t* label = blocks.label;
    uint8_t* flag = blocks.flag;
    uint32_t* stack = blocks.stack;
    // Labels are cleared over the whole map, not just the region, since the fill labels pixels
    // outside it.
    std::fill_n(label, n, 0u);
    const int32_t r0 = std::max(cfg->nRowStart, 0);
    const int32_t r1 = std::min(cfg->nRowEnd, H);
    const int32_t c0 = std::max(cfg->nColStart, 0);
    const int32_t c1 = std::min(cfg->nColEnd, W);
    // An empty region leaves the output as the copy.
    if (r0 >= r1 || c0 >= c1) {
        return;
    }
    const int16_t invalid = static_cast<int16_t>(cfg->nInvalid);
    const int32_t maxDiff = cfg->nMaxDiff;
    // Count of labels handed out; label L's flag lives at index L - 1.
    uint32_t labels = 0;
    for (int32_t y = r0; y < r1; ++y) {
        for (int32_t x = c0; x < c1; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            if (src[i] == invalid) {
                continue;
            }
            // Claimed by an earlier seed's fill, which has already finished, so that label's flag
            // is final here.
            if (label[i] != 0) {
                if (flag[label[i] - 1] != 0) {
                    dst[i] = invalid;
                }
                continue;
            }
            const uint32_t L = ++labels;
            // The flag block is not cleared with the labels, so each new label resets its own
            // entry.
            flag[L - 1] = 0;
            label[i] = L;
            // The seed counts as the first pixel; admit adds one per labelled neighbour.
            int64_t size = 1;
            size_t top = 0;
            int32_t px = x;
            int32_t py = y;
            // The fill walks left directly and stacks the other accepted neighbours, popping one
            // when no left neighbour joins; it ends when the stack is empty.
            for (;;) {
                // Neighbours are compared with the current pixel, not the seed, so a region can
                // drift in steps: with nMaxDiff 2, the values 10, 11, 12, 13 in a line all join
                // one label. With nMaxDiff 0 or below nothing joins and every valid pixel is a
                // region of one.
                const int32_t pv = src[static_cast<size_t>(py) * W + px];
                // Neighbours below, above, right (pushed) and left (grown next);
                // growth stops at the border of the map.
                auto admit = [&](int32_t nx, int32_t ny) {
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) {
                        return false;
                    }
                    const size_t j = static_cast<size_t>(ny) * W + nx;
                    if (src[j] == invalid || label[j] != 0 || std::abs(src[j] - pv) >= maxDiff) {
                        return false;
                    }
                    // Labelling on admission rather than on pop keeps a pixel from being stacked
                    // twice, which bounds the stack at n pairs.
                    label[j] = L;
                    ++size;
                    return true;
                };
                const int32_t nb[3][2] = {{px, py + 1}, {px, py - 1}, {px + 1, py}};
                for (const auto& q : nb) {
                    if (admit(q[0], q[1])) {
                        stack[2 * top] = static_cast<uint32_t>(q[0]);
                        stack[2 * top + 1] = static_cast<uint32_t>(q[1]);
                        ++top;
                    }
                }
                if (admit(px - 1, py)) {
                    --px;
                    continue;
                }
                if (top == 0) {
                    break;
                }
                --top;
                px = static_cast<int32_t>(stack[2 * top]);
                py = static_cast<int32_t>(stack[2 * top + 1]);
            }
            // The size counts every labelled pixel, including those outside the window; a region
            // of exactly nMaxSize pixels is cleared.
            if (size <= cfg->nMaxSize) {
                flag[L - 1] = 1;
                dst[i] = invalid;
            }
        }
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(const _QXB3D_BINOSTEREO_DISP_MAP* in,
                                                       const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG* cfg,
                                                       _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    if (in == nullptr || cfg == nullptr || out == nullptr || scratch == nullptr || in->pData == nullptr ||
        out->pData == nullptr) {
        // Scratch is required too; a null anywhere gives the null-pointer status.
        return QXB_STS_ERR_NULL_PTR;
    }
    // The size function and the 32-bit indices count maps of int32 sizes.
    if (in->nWidth > static_cast<uint32_t>(INT32_MAX) || in->nHeight > static_cast<uint32_t>(INT32_MAX)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The labels and the fill stack are 32-bit blocks of the scratch.
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    _QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(in, cfg, out, scratch);
    return QXB_STS_OK;
}

// Carves nBinNum 16-bit counts, then nBinNum 32-bit sums, from base. A null table wants only the
// size, as in the buffer-size query; a null bytes wants only the pointers, as in both fusion
// forms, so all three see the same layout.
void QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(uint32_t nBinNum, void* table[2], void* base, uint64_t* bytes) {
    // The 16-bit bin counts and the 32-bit bin sums (counts of 32 bits fit).
    ScratchCarver c(base);
    uint16_t* counts = c.take<uint16_t>(nBinNum);
    int32_t* sums = c.take<int32_t>(nBinNum);
    if (table != nullptr) {
        table[0] = counts;
        table[1] = sums;
    }
    if (bytes != nullptr) {
        *bytes = c.bytes();
    }
}

void _QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(uint32_t nBinNum, uint64_t* bytes) {
    // Null base and table: only the byte count is computed.
    QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(nBinNum, nullptr, nullptr, bytes);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(uint32_t nBinNum, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR;
    }
    _QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(nBinNum, bytes);
    return QXB_STS_OK;
}

// For each pixel of the region the histogram is rebuilt from zero over the (2 half + 1)² window of
// both maps, 2 (2 half + 1)² samples, and the mean of the fullest bin is written when that bin
// holds more than 10 samples; otherwise, and outside the region, the output keeps what it held,
// since nothing is copied in. The scale is 1 / (nBinWidth + FLT_EPSILON): a bin width of 4 puts
// sample 37 in bin 9, and -3 (-0.75 truncated) in bin 0.
void _QXB3D_BINOSTEREO_FUSE_DISP_Process(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                         const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out,
                                         void* scratch) {
    void* t[2];
    QXB3D_BINOSTEREO_FUSE_DISP_initSpecTmp(cfg->nBinNum, t, scratch, nullptr);
    Histogram h{static_cast<uint16_t*>(t[0]), static_cast<int32_t*>(t[1]), cfg->nBinNum,
                1.0f / (static_cast<float>(cfg->nBinWidth) + FLT_EPSILON)};
    // The region is shrunk by half on each side, so every window read below stays inside both
    // maps.
    const FuseRegion g = fuseRegion(in, cfg);
    // A negative window size counts as half 0, a window of one pixel.
    const int32_t half = std::max(cfg->nWinSize / 2, 0);
    const int32_t W = static_cast<int32_t>(in->nWidth);
    for (int32_t y = g.r0; y < g.r1; ++y) {
        for (int32_t x = g.c0; x < g.c1; ++x) {
            std::fill_n(h.count, h.bins, uint16_t{0});
            std::fill_n(h.sum, h.bins, 0);
            for (int32_t j = y - half; j <= y + half; ++j) {
                for (int32_t i = x - half; i <= x + half; ++i) {
                    const size_t k = static_cast<size_t>(j) * W + i;
                    h.add(in->pData0[k], 1);
                    h.add(in->pData1[k], 1);
                }
            }
            // best leaves the pixel untouched when the fullest bin holds 10 samples or fewer, or
            // there are no bins.
            h.best(out->pData + static_cast<size_t>(y) * W + x);
        }
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSE_DISP_Process(const _QXB3D_BINOSTEREO_DISP_PAIR* in,
                                                  const _QXB3D_BINOSTEREO_FUSE_DISP_CFG* cfg,
                                                  _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    // fuseCheck also bounds half so that the window's sample count fits the 16-bit counts.
    const QXB_ALG_STATUS sts = qx::stereo::fuseCheck(in, cfg, out, scratch);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_FUSE_DISP_Process(in, cfg, out, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
