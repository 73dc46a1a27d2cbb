// Multi-scale census semi-global matching: the pyramid driver, the search
// ranges of each level, the scratch layouts and the level records, and the
// temporal union fusion and median check that follow the matcher.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qx_scratch.h"
#include "qx_simd.h"
#include "qxb3d_binostereo_msm.h"
#include "qxbi_image.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"

namespace {

using qx::common::ScratchCarver;
using Range = _QXB3D_BINOSTEREO_MSM_RANGE;
using Cfg = _QXB3D_BINOSTEREO_MSM_CFG;

// Entries of the range tables (coarse disparities 0..287).
constexpr int32_t kTableLen = 288;
// Largest range filter: the largest window times the largest range scale, odd.
constexpr int32_t kMaxRangeMask = (QXB3D_BINOSTEREO_MSM_MAX_WIN * 2) | 1;
// Entries per pixel of the scale-2 cost volume (its largest disparity plus 20).
constexpr uint64_t kVolumeEntries = 164;

uint64_t dim(int32_t v) { return qx::common::countOf(v); }

// The size a layout reports: UINT64_MAX when it does not fit 64 bits.
uint64_t layoutBytes(const ScratchCarver& c) { return c.overflow() ? UINT64_MAX : c.bytes(); }

// Copies the blocks of a layout into the caller's table and writes its size.
template <int N>
void report(void* const (&p)[N], const ScratchCarver& c, void* table[], uint64_t* bytes) {
    if (table != nullptr) {
        std::copy(p, p + N, table);
    }
    if (bytes != nullptr) {
        *bytes = layoutBytes(c);
    }
}

// A 64-bit value saturated to the int32 range.
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX)); }

// Rounds half away from zero, as the range geometry needs it.
int32_t roundF(float v) { return static_cast<int32_t>(v >= 0.0f ? v + 0.5f : v - 0.5f); }

uint64_t filterScratch(QXBI_SIZE size, int32_t mask) {
    uint64_t a = 0;
    uint64_t b = 0;
    _QXBI_FilterMinBufferSize_16s(size, QXBI_SIZE{mask, mask}, &a);
    _QXBI_FilterMaxBufferSize_16s(size, QXBI_SIZE{mask, mask}, &b);
    return std::max(a, b);
}

// Range 1 of the coarsest level, in the kernel's rows (rows of step `step`).
void coarsestRange(const Cfg& c, Range* range, int32_t step, int32_t w, int32_t hk) {
    const int32_t rw = c.nWinW >> 1;
    for (int32_t k = 0; k < hk; ++k) {
        Range* row = range + static_cast<ptrdiff_t>(k) * step;
        if (k < c.nRowStart || k > c.nRowEnd) {
            std::fill_n(row, w, Range{0, 0});
            continue;
        }
        for (int32_t x = 0; x < w; ++x) {
            Range r{0, 0};
            if (x >= c.nColStart && x <= c.nColEnd) {
                r = x < c.nMaxDisp + rw ? Range{c.nMinDisp, x - rw} : Range{c.nMinDisp, c.nMaxDisp};
            }
            row[x] = r;
        }
    }
}

// Range 2: for every column the hull of the range-1 entries with a candidate
// over the window width around it, clipped to the matched columns.
void columnRange(const Cfg& c, const Range* r1, int32_t r1Step, Range* r2, int32_t w, int32_t hk) {
    const int32_t rw = c.nWinW >> 1;
    for (int32_t k = 0; k < hk; ++k) {
        std::fill_n(r2 + static_cast<ptrdiff_t>(k) * w, w, Range{0, 0});
    }
    const int32_t k0 = std::max(c.nRowStart, 0);
    const int32_t k1 = std::min(c.nRowEnd, hk - 1);
    for (int32_t k = k0; k <= k1; ++k) {
        Range* out = r2 + static_cast<ptrdiff_t>(k) * w;
        if (c.nLevel == 2 && k > k0) {
            std::copy_n(out - w, w, out);
            continue;
        }
        const Range* in = r1 + static_cast<ptrdiff_t>(k) * r1Step;
        for (int32_t x = std::max(c.nColStart - rw, 0); x <= std::min(c.nColEnd + rw, w - 1); ++x) {
            int32_t lo = INT32_MAX;
            int32_t hi = INT32_MIN;
            for (int32_t j = std::max(x - rw, c.nColStart); j <= std::min(x + rw, c.nColEnd); ++j) {
                if (in[j].hi > 0) {
                    lo = std::min(lo, in[j].lo);
                    hi = std::max(hi, in[j].hi);
                }
            }
            out[x] = hi == INT32_MIN ? Range{0, 0} : Range{lo, hi};
        }
    }
}

// Range 1 of a finer level from the coarse disparity map (wc x hc, step wc).
void fineRange(const int16_t* coarse, int32_t wc, int32_t hc, const Cfg& cc, const Cfg& fc, float r, Range* range,
               int32_t w, int32_t h, void* scratch) {
    for (int32_t y = 0; y < h; ++y) {
        std::fill_n(range + static_cast<ptrdiff_t>(y) * w, w, Range{0, 0});
    }
    if (wc < 1 || hc < 1) {
        return;
    }
    void* t[11];
    QXB3D_BINOSTEREO_MSM_disp_to_up_alloc_mem(t, QXBI_SIZE{wc, hc}, w, scratch, nullptr);
    auto* wideLo = static_cast<int32_t*>(t[0]);
    auto* wideHi = static_cast<int32_t*>(t[1]);
    auto* colMap = static_cast<int32_t*>(t[2]);
    auto* narrowLo = static_cast<int32_t*>(t[3]);
    auto* narrowHi = static_cast<int32_t*>(t[4]);
    auto* min3 = static_cast<int16_t*>(t[5]);
    auto* filled = static_cast<int16_t*>(t[6]);
    auto* prep = static_cast<int16_t*>(t[7]);
    auto* minMap = static_cast<int16_t*>(t[8]);
    auto* maxMap = static_cast<int16_t*>(t[9]);
    void* flt = t[10];
    const QXBI_SIZE cs{wc, hc};
    const ptrdiff_t n = static_cast<ptrdiff_t>(wc) * hc;

    // Region of the coarse map that the fine matched area maps onto.
    const int32_t x0 = std::max(roundF(static_cast<float>(fc.nColStart) / r) - 1, 0);
    const int32_t y0 = std::max(roundF(static_cast<float>(fc.nRowStart) / r) - 1, 0);
    const int32_t rwid = std::min(roundF(static_cast<float>(fc.nColEnd) / r) - x0 + 3, wc - x0);
    const int32_t rhei = std::min(roundF(static_cast<float>(fc.nRowEnd) / r) - y0 + 3, hc - y0);
    if (rwid < 1 || rhei < 1 || x0 >= wc || y0 >= hc) {
        return;
    }
    const QXBI_SIZE roi{rwid, rhei};
    const ptrdiff_t off = static_cast<ptrdiff_t>(y0) * wc + x0;

    if (fc.nLevel == 0) {
        _QXBI_FilterMin_16s_C1R(coarse, wc, min3, wc, cs, QXBI_SIZE{3, 3}, flt);
    }
    // Hole filling within the coarse window radius, nearest ring first.
    std::copy_n(coarse, n, filled);
    const int32_t R = cc.nWinW;
    for (int32_t y = y0; y < y0 + rhei; ++y) {
        for (int32_t x = x0; x < x0 + rwid; ++x) {
            if (coarse[static_cast<ptrdiff_t>(y) * wc + x] != 0) {
                continue;
            }
            int16_t v = 0;
            for (int32_t k = 1; k <= R && v <= 0; ++k) {
                const int32_t dx[8] = {-k, -k, 0, k, k, k, 0, -k};
                const int32_t dy[8] = {0, -k, -k, -k, 0, k, k, k};
                for (int i = 0; i < 8; ++i) {
                    const int32_t xx = x + dx[i];
                    const int32_t yy = y + dy[i];
                    if (xx < 0 || yy < 0 || xx >= wc || yy >= hc) {
                        continue;
                    }
                    const int16_t c = coarse[static_cast<ptrdiff_t>(yy) * wc + xx];
                    if (c > 0) {
                        v = c;
                        break;
                    }
                }
            }
            filled[static_cast<ptrdiff_t>(y) * wc + x] = v;
        }
    }
    // Minimum (holes ignored) and maximum of the filled copy over the region.
    const int32_t m = roundF(static_cast<float>(R) * cc.fRangeScale) | 1;
    for (ptrdiff_t i = 0; i < n; ++i) {
        prep[i] = filled[i] == 0 ? int16_t{32767} : filled[i];
    }
    std::fill_n(minMap, n, int16_t{0});
    std::fill_n(maxMap, n, int16_t{0});
    _QXBI_FilterMin_16s_C1R(prep + off, wc, minMap + off, wc, roi, QXBI_SIZE{m, m}, flt);
    _QXBI_FilterMax_16s_C1R(filled + off, wc, maxMap + off, wc, roi, QXBI_SIZE{m, m}, flt);
    for (int32_t y = y0; y < y0 + rhei; ++y) {
        int16_t* row = minMap + static_cast<ptrdiff_t>(y) * wc;
        for (int32_t x = x0; x < x0 + rwid; ++x) {
            if (row[x] == 32767) {
                row[x] = 0;
            }
        }
    }
    // Fine bounds of every coarse disparity, widened and narrowed.
    for (int32_t d = 0; d < kTableLen; ++d) {
        const int32_t D = roundF(static_cast<float>(d) * r);
        auto clampD = [&](int32_t v) { return std::min(std::max(v, fc.nMinDisp), fc.nMaxDisp); };
        wideLo[d] = clampD(D - 3);
        wideHi[d] = clampD(D + 4);
        narrowLo[d] = clampD(D - 2);
        narrowHi[d] = clampD(D + 2);
    }
    for (int32_t x = 0; x < w; ++x) {
        colMap[x] = std::min(roundF(static_cast<float>(x) / r), wc - 1);
    }
    auto index = [](int32_t v) { return std::min(std::max((v + 7) >> 4, 0), kTableLen - 1); };
    const int32_t rw = fc.nWinW >> 1;
    for (int32_t y = std::max(fc.nRowStart, 0); y <= std::min(fc.nRowEnd, h - 1); ++y) {
        const int32_t yc = std::min(roundF(static_cast<float>(y) / r), hc - 1);
        const ptrdiff_t crow = static_cast<ptrdiff_t>(yc) * wc;
        Range* out = range + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = std::max(fc.nColStart, 0); x <= std::min(fc.nColEnd, w - 1); ++x) {
            const int32_t xc = colMap[x];
            const int32_t mx = maxMap[crow + xc];
            const int32_t mn = minMap[crow + xc];
            Range v{0, 0};
            if (mx != 0) {
                v = Range{wideLo[index(mn)], wideHi[index(mx)]};
                if (fc.nLevel == 0) {
                    const int32_t m3 = min3[crow + xc];
                    if (m3 > 0) {
                        v = Range{narrowLo[index(m3)], narrowHi[index(m3)]};
                    }
                }
                if (x < fc.nMaxDisp + rw) {
                    v.lo = std::min(v.lo, x - rw);
                    v.hi = std::min(v.hi, x - rw);
                }
            }
            out[x] = v;
        }
    }
}

// The median check's scratch: the byte image, its median and the median
// filter's scratch (sized for the SSE form whatever the processor).
struct MidFiltBlocks {
    uint8_t* bytes;
    uint8_t* median;
    uint8_t* work;
    uint64_t size;  // UINT64_MAX when it does not fit
};

MidFiltBlocks midFiltLayout(QXBI_SIZE size, void* base) {
    uint64_t med = 0;
    _QXBI_FilterMedianBufferSize_8u_SSE(size, &med);
    ScratchCarver c(base);
    MidFiltBlocks b{};
    b.bytes = c.take<uint8_t>(dim(size.width), dim(size.height));
    b.median = c.take<uint8_t>(dim(size.width), dim(size.height));
    b.work = c.take<uint8_t>(med);
    b.size = layoutBytes(c);
    return b;
}

// Drops short horizontal runs and vertically isolated pixels of the scale-2 map.
void cleanLevel(const Cfg& c, int16_t* disp, int32_t w) {
    for (int32_t y = c.nRowStart; y <= c.nRowEnd - 1; ++y) {
        int16_t* row = disp + static_cast<ptrdiff_t>(y) * w;
        int32_t start = -1;
        for (int32_t x = c.nColStart; x <= c.nColEnd - 1; ++x) {
            if (row[x] > 0) {
                if (start < 0) {
                    start = x;
                }
            } else {
                if (start >= 0 && x - start <= 3) {
                    std::fill(row + start, row + x, int16_t{0});
                }
                start = -1;
            }
        }
    }
    for (int32_t y = c.nRowStart + 1; y <= c.nRowEnd - 3; ++y) {
        int16_t* row = disp + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = c.nColStart; x <= c.nColEnd - 1; ++x) {
            if (row[x] > 0 && row[x - w] == 0 && row[x + w] == 0 && row[x + 2 * w] == 0) {
                row[x] = 0;
            }
        }
    }
}

// Whether an output written over an input (the same first sample) must be
// filled from its last row and column back: with the output's rows farther
// apart than the input's, a forward pass would overwrite input samples it has
// still to read. Backwards every sample is read before the output reaches it.
bool backwardOver(const void* dst, int32_t dstStep, const void* src, int32_t srcStep) {
    return dst == src && dstStep > srcStep;
}

// One output sample of the fusion or the median check at (x, y), the pass
// running forwards or, over an input with closer rows, backwards.
template <typename Fn>
void eachSample(int32_t w, int32_t h, bool backward, Fn fn) {
    if (!backward) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) fn(x, y);
        }
        return;
    }
    for (int32_t y = h - 1; y >= 0; --y) {
        for (int32_t x = w - 1; x >= 0; --x) fn(x, y);
    }
}

}  // namespace

extern "C" {

void QXB3D_BINOSTEREO_MSM_disp_to_up_alloc_mem(void* table[11], QXBI_SIZE coarse, int32_t fineWidth, void* base,
                                               uint64_t* bytes) {
    ScratchCarver c(base);
    void* p[11];
    const uint64_t wc = dim(coarse.width);
    const uint64_t hc = dim(coarse.height);
    p[0] = c.take<int32_t>(kTableLen);       // wide low
    p[1] = c.take<int32_t>(kTableLen);       // wide high
    p[2] = c.take<int32_t>(dim(fineWidth));  // column map
    p[3] = c.take<int32_t>(kTableLen);       // narrow low
    p[4] = c.take<int32_t>(kTableLen);       // narrow high
    for (int i = 0; i < 5; ++i) {
        p[5 + i] = c.take<int16_t>(wc, hc);  // coarse maps
    }
    p[10] = c.takeBytes(filterScratch(coarse, kMaxRangeMask));
    report(p, c, table, bytes);
}

void QXB3D_BINOSTEREO_MSM_disp_to_up_BufferSize(QXBI_SIZE coarse, int32_t fineWidth, uint64_t* bytes) {
    QXB3D_BINOSTEREO_MSM_disp_to_up_alloc_mem(nullptr, coarse, fineWidth, nullptr, bytes);
}

void QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(void* table[7], QXBI_SIZE size, void* base, uint64_t* bytes) {
    ScratchCarver c(base);
    void* p[7];
    const uint64_t w = dim(size.width);
    const uint64_t h = dim(size.height);
    p[0] = c.take<uint8_t>(w, h);   // left census
    p[1] = c.take<uint8_t>(w, h);   // right census
    p[2] = c.take<uint16_t>(w, h);  // first cost map
    p[3] = c.take<int16_t>(w, h);   // second disparity map
    p[4] = c.take<uint16_t>(w, h);  // second cost map
    p[5] = c.take<Range>(w, h);     // range 2
    uint64_t level = 0;
    QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(nullptr, size, nullptr, &level);
    p[6] = c.takeBytes(level);
    report(p, c, table, bytes);
}

void QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(void* table[10], QXBI_SIZE size, void* base, uint64_t* bytes) {
    ScratchCarver c(base);
    void* p[10];
    const uint64_t W = dim(size.width);
    const uint64_t H = dim(size.height);
    p[0] = c.take<uint16_t>(kVolumeEntries * (W >> 1), H >> 1);  // cost volume (the factors fit)
    p[1] = c.take<uint8_t>(W, H);                                // left level image
    p[2] = c.take<uint8_t>(W, H);                                // right level image
    p[3] = c.take<int16_t>(W, H);                                // level disparity map
    p[4] = c.take<int16_t>(W, H);                                // guide map
    p[5] = c.take<Range>(W, H);                                  // range 1
    p[6] = c.take<uint16_t>(256);                                // Hamming table
    uint64_t a = 0;
    uint64_t b = 0;
    QXB3D_BINOSTEREO_MSM_disp_to_up_BufferSize(size, size.width, &a);
    QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(nullptr, size, nullptr, &b);
    const uint64_t cc = filterScratch(size, kMaxRangeMask);
    p[7] = c.takeBytes(std::max(std::max(a, b), cc));
    p[8] = p[7];
    p[9] = p[7];
    report(p, c, table, bytes);
}

void _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(nullptr, size, nullptr, bytes);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR;
    }
    _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(size, bytes);
    return *bytes == UINT64_MAX ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

void QXB3D_BINOSTEREO_MSM_cfg_default(const _QXB3D_BINOSTEREO_MSM_PARAM* param, _QXB3D_BINOSTEREO_MSM_CFG* def) {
    std::memset(def, 0, sizeof *def);
    def->nMinDisp = param->nMinDisp;
    def->nMaxDisp = sat32(static_cast<int64_t>(param->nMinDisp) + param->nDispNum - 1);
    def->nWinH = param->nWinSize | 1;
    def->nWinW = param->nWinSize | 1;
    def->nLevelNum = param->nLevelNum;
    def->fP1Factor = static_cast<float>(param->nPenalty);
    def->fP2Factor = static_cast<float>(param->nPenalty) * 8.0f;
}

void QXB3D_BINOSTEREO_MSM_cfg_npass(const _QXB3D_BINOSTEREO_MSM_CFG* def, _QXB3D_BINOSTEREO_MSM_CFG* cfg, int32_t level,
                                    QXBI_SIZE size, int32_t scale) {
    *cfg = *def;
    // Both bounds scale with the level (the smallest one too, so that a
    // positive minimum is searched at the level's own scale). A scale below 1
    // counts as 1, and the sums are formed in 64 bits and saturated: records
    // of hostile parameters neither trap nor wrap (the driver's never need it).
    const int64_t sc = std::max(scale, 1);
    cfg->nMinDisp = sat32(def->nMinDisp / sc);
    cfg->nMaxDisp = sat32(std::min<int64_t>(def->nMaxDisp / sc + sc, def->nMaxDisp));
    cfg->nWinH = std::max(cfg->nWinH, 5);
    cfg->nWinW = std::max(cfg->nWinW, 5);
    const int64_t rh = cfg->nWinH >> 1;
    const int64_t rw = cfg->nWinW >> 1;
    cfg->nRowStart = sat32(std::max<int64_t>(rh + 1, 3));
    cfg->nRowEnd = sat32(size.height - rh - 2);
    cfg->nColStart = sat32(std::max<int64_t>((cfg->nMaxDisp >> 1) + rw + 1, 3));
    cfg->nColEnd = sat32(size.width - rw - 2);
    struct LevelSet {
        int32_t passes, costMode, costCheck, halfRows, uniq;
        float rangeScale;
    };
    static constexpr LevelSet kSets[3] = {{1, 3, 1, 0, 10, 2.0f}, {2, 2, 0, 0, 30, 2.0f}, {1, 3, 0, 1, 10, 1.2f}};
    const LevelSet& s = kSets[std::min(std::max(level, 0), 2)];
    cfg->nScanDir = 1;
    cfg->nReuseCost = 0;
    cfg->nPassNum = s.passes;
    cfg->nCostMode = s.costMode;
    cfg->nCostCheck = s.costCheck;
    cfg->nLevel = level;
    cfg->nHalfRows = s.halfRows;
    cfg->nDispTol = 1;
    cfg->nUniqRatio = s.uniq;
    cfg->fRangeScale = s.rangeScale;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_cfg_check(const _QXB3D_BINOSTEREO_MSM_PARAM* param) {
    if (param == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (param->nMinDisp < 0 || param->nDispNum < 1 ||
        static_cast<int64_t>(param->nMinDisp) + param->nDispNum - 1 > QXB3D_BINOSTEREO_MSM_MAX_DISP ||
        param->nLevelNum < 1 || param->nLevelNum > 3 || param->nWinSize < 1 ||
        param->nWinSize > QXB3D_BINOSTEREO_MSM_MAX_WIN || param->nPenalty < 0 ||
        param->nPenalty > QXB3D_BINOSTEREO_MSM_MAX_PENALTY) {
        return QXB_STS_ERR_BAD_ARG;
    }
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_MultSgbm(const uint8_t* left, int32_t leftStep, const uint8_t* right, int32_t rightStep,
                                int16_t* disparity, int32_t disparityStep, QXBI_SIZE size,
                                const _QXB3D_BINOSTEREO_MSM_PARAM* param, void* scratch) {
    const int32_t W = size.width;
    const int32_t H = size.height;
    if (W < 1 || H < 1) {
        return;
    }
    void* t[10];
    QXB3D_BINOSTEREO_MultiSgbm_alloc_mem(t, size, scratch, nullptr);
    auto* volume = static_cast<uint16_t*>(t[0]);
    auto* imgL = static_cast<uint8_t*>(t[1]);
    auto* imgR = static_cast<uint8_t*>(t[2]);
    auto* levelDisp = static_cast<int16_t*>(t[3]);
    auto* guide = static_cast<int16_t*>(t[4]);
    auto* range1 = static_cast<Range*>(t[5]);
    auto* hamming = static_cast<uint16_t*>(t[6]);
    void* shared = t[7];
    for (int i = 0; i < 256; ++i) {
        hamming[i] = static_cast<uint16_t>(9 * __builtin_popcount(static_cast<unsigned>(i)));
    }
    Cfg def;
    QXB3D_BINOSTEREO_MSM_cfg_default(param, &def);
    const int32_t levels = def.nLevelNum;

    Cfg coarseCfg{};
    int32_t wc = 0;
    int32_t hc = 0;
    int32_t coarseScale = 0;
    int32_t guideW = 0;
    Cfg cfg{};
    int32_t w = 0;
    int32_t h = 0;
    for (int32_t l = levels - 1; l >= 0; --l) {
        const int32_t s = l + 1;
        w = (W / s) & ~1;
        h = (H / s) & ~1;
        if (w < 1 || h < 1) {
            wc = 0;
            hc = 0;
            continue;
        }
        const QXBI_SIZE lsize{w, h};
        _QXB3D_BINOSTEREO_MSM_Downscale_8u(left, leftStep, imgL, w, lsize, s);
        _QXB3D_BINOSTEREO_MSM_Downscale_8u(right, rightStep, imgR, w, lsize, s);
        // The scale-3 level runs on the even rows only.
        const int32_t rowMul = l == 2 ? 2 : 1;
        const int32_t hk = h / rowMul;
        const QXBI_SIZE ksize{w, hk};
        QXB3D_BINOSTEREO_MSM_cfg_npass(&def, &cfg, l, ksize, s);
        if (l == levels - 1) {
            coarsestRange(cfg, range1, w * rowMul, w, hk);
        } else {
            fineRange(levelDisp, wc, hc, coarseCfg, cfg, static_cast<float>(coarseScale) / static_cast<float>(s),
                      range1, w, h, shared);
        }
        // The census images cover the whole level; the rest is sized for it too.
        void* tp[7];
        QXB3D_BINOSTEREO_MSM_pyramid_two_pass_alloc_mem(tp, lsize, shared, nullptr);
        auto* censusL = static_cast<uint8_t*>(tp[0]);
        auto* censusR = static_cast<uint8_t*>(tp[1]);
        auto* cost1 = static_cast<uint16_t*>(tp[2]);
        auto* disp2 = static_cast<int16_t*>(tp[3]);
        auto* cost2 = static_cast<uint16_t*>(tp[4]);
        auto* range2 = static_cast<Range*>(tp[5]);
        void* levelScratch = tp[6];
        // Census over the whole level image (the kernel of the scale-3 level
        // then reads every second row).
        _QXB3D_BINOSTEREO_MSM_Census_8u(imgL, w, censusL, w, lsize);
        _QXB3D_BINOSTEREO_MSM_Census_8u(imgR, w, censusR, w, lsize);
        columnRange(cfg, range1, w * rowMul, range2, w, hk);
        Cfg kc = cfg;
        _QXB3D_BINOSTEREO_MSM_SinglePyramid(censusL, w * rowMul, censusR, w * rowMul, range1, w * rowMul, range2, w,
                                            levelDisp, w * rowMul, cost1, w, ksize, l == 1 ? volume : nullptr, hamming,
                                            &kc, levelScratch);
        if (cfg.nPassNum == 2) {
            Cfg k2 = cfg;
            k2.nScanDir = 2;
            k2.nReuseCost = 1;
            _QXB3D_BINOSTEREO_MSM_SinglePyramid(censusL, w, censusR, w, range1, w, range2, w, disp2, w, cost2, w, ksize,
                                                l == 1 ? volume : nullptr, hamming, &k2, levelScratch);
            const ptrdiff_t n = static_cast<ptrdiff_t>(w) * h;
            for (ptrdiff_t i = 0; i < n; ++i) {
                const int32_t d1 = levelDisp[i];
                const int32_t d2 = disp2[i];
                const float c1 = cost1[i];
                const float c2 = cost2[i];
                int32_t v = 0;
                if (std::abs(d1 - d2) <= 16 && d1 > 0 && d2 > 0) {
                    v = (d1 + d2) >> 1;
                } else if (c2 > 2.0f * c1 && d1 > 0) {
                    v = d1;
                } else if (c1 > 2.0f * c2) {
                    v = std::max(d2, 0);
                }
                levelDisp[i] = static_cast<int16_t>(v);
            }
        }
        if (rowMul == 2) {
            for (int32_t y = 1; y < h - 1; y += 2) {
                const int16_t* u = levelDisp + static_cast<ptrdiff_t>(y - 1) * w;
                const int16_t* v = u + 2 * w;
                int16_t* o = levelDisp + static_cast<ptrdiff_t>(y) * w;
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t a = u[x];
                    const int32_t b = v[x];
                    o[x] = static_cast<int16_t>(a > 0 && b > 0 ? (a + b) >> 1 : (a > 0 ? a : (b > 0 ? b : 0)));
                }
            }
            std::fill_n(levelDisp + static_cast<ptrdiff_t>(h - 1) * w, w, int16_t{0});
        }
        if (cfg.nLevel == 1) {
            cleanLevel(cfg, levelDisp, w);
        }
        if (l == 1) {
            _QXBI_FilterMin_16s_C1R(levelDisp, w, guide, w, lsize, QXBI_SIZE{3, 3}, shared);
            guideW = w;
        }
        coarseCfg = cfg;
        wc = w;
        hc = h;
        coarseScale = s;
    }

    // w x h is now the finest level.
    if (w >= 1 && h >= 1 && levels > 1 && guideW > 0) {
        for (int32_t y = std::max(cfg.nRowStart, 0); y <= std::min(cfg.nRowEnd, h - 1); ++y) {
            int16_t* row = levelDisp + static_cast<ptrdiff_t>(y) * w;
            const int16_t* g = guide + static_cast<ptrdiff_t>(y >> 1) * guideW;
            for (int32_t x = std::max(cfg.nColStart, 0); x <= std::min(cfg.nColEnd, w - 1); ++x) {
                if (row[x] == 0 && g[x >> 1] > 0) {
                    row[x] = static_cast<int16_t>(g[x >> 1] * 2);
                }
            }
        }
    }
    // The level-0 map covers the even-rounded size; an odd last column or row
    // has no disparity.
    if (w >= 1 && h >= 1) {
        _QXBI_Copy_16s_C1R(levelDisp, w, disparity, disparityStep, QXBI_SIZE{w, h});
    } else {
        w = 0;
        h = 0;
    }
    for (int32_t y = 0; y < H; ++y) {
        int16_t* row = disparity + static_cast<ptrdiff_t>(y) * disparityStep;
        if (y >= h) {
            std::fill_n(row, W, int16_t{0});
        } else if (w < W) {
            std::fill(row + w, row + W, int16_t{0});
        }
    }
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MultSgbm(const uint8_t* left, int32_t leftStep, const uint8_t* right, int32_t rightStep,
                                         int16_t* disparity, int32_t disparityStep, QXBI_SIZE size,
                                         const _QXB3D_BINOSTEREO_MSM_PARAM* param, void* scratch) {
    if (left == nullptr || right == nullptr || disparity == nullptr || param == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (size.width > leftStep || size.width > rightStep || size.width > disparityStep) {
        return QXB_STS_ERR_STEP;
    }
    const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_MSM_cfg_check(param);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    // The cost volume, maps and ranges are 16- and 32-bit blocks of the scratch.
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    _QXB3D_BINOSTEREO_MultSgbm(left, leftStep, right, rightStep, disparity, disparityStep, size, param, scratch);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_MSM_UnionFuseDisp(const uint16_t* a, int32_t aStep, const int16_t* b, int32_t bStep,
                                         uint16_t* dst, int32_t dstStep, QXBI_SIZE size) {
    const bool backward = backwardOver(dst, dstStep, a, aStep) || backwardOver(dst, dstStep, b, bStep);
    eachSample(size.width, size.height, backward, [&](int32_t x, int32_t y) {
        const int32_t va = static_cast<int16_t>(a[static_cast<ptrdiff_t>(y) * aStep + x]);
        const int32_t vb = b[static_cast<ptrdiff_t>(y) * bStep + x];
        int32_t v;
        if (va == 0) {
            v = vb;
        } else if (vb == 0) {
            v = va;
        } else if (std::abs(va - vb) > 15) {
            v = 0;
        } else {
            v = (va + vb) >> 1;
        }
        dst[static_cast<ptrdiff_t>(y) * dstStep + x] = static_cast<uint16_t>(v);
    });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_UnionFuseDisp(const uint16_t* a, int32_t aStep, const int16_t* b, int32_t bStep,
                                                  uint16_t* dst, int32_t dstStep, QXBI_SIZE size) {
    if (a == nullptr || b == nullptr || dst == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Rows of the width at a shorter step would run past maps of h x step samples.
    if (size.width > aStep || size.width > bStep || size.width > dstStep) {
        return QXB_STS_ERR_STEP;
    }
    // Over both inputs at once, one with closer and one with farther rows than
    // the output's, no order of the pass reads every sample before it is
    // overwritten.
    if ((backwardOver(dst, dstStep, a, aStep) || backwardOver(dst, dstStep, b, bStep)) &&
        ((dst == static_cast<const void*>(a) && aStep > dstStep) ||
         (dst == static_cast<const void*>(b) && bStep > dstStep))) {
        return QXB_STS_ERR_BAD_ARG;
    }
    _QXB3D_BINOSTEREO_MSM_UnionFuseDisp(a, aStep, b, bStep, dst, dstStep, size);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    *bytes = midFiltLayout(size, nullptr).size;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR;
    }
    _QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(size, bytes);
    return *bytes == UINT64_MAX ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_MSM_MidFilt(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, QXBI_SIZE size,
                                   void* scratch) {
    const int32_t W = size.width;
    const int32_t H = size.height;
    if (W < 1 || H < 1) {
        return;
    }
    const MidFiltBlocks blocks = midFiltLayout(size, scratch);
    uint8_t* bytes = blocks.bytes;
    uint8_t* med = blocks.median;
    uint8_t* work = blocks.work;
    for (int32_t y = 0; y < H; ++y) {
        const uint16_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        uint8_t* o = bytes + static_cast<ptrdiff_t>(y) * W;
        for (int32_t x = 0; x < W; ++x) {
            // The whole-pixel disparity, clamped to the byte (256 stays 255).
            const int32_t d = (static_cast<int16_t>(s[x]) + 7) >> 4;
            o[x] = static_cast<uint8_t>(std::min(std::max(d, 0), 255));
        }
    }
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kSse42)) {
        _QXBI_FilterMedian_8u_C1R_SSE(bytes, W, med, W, size, QXBI_SIZE{3, 3}, work);
    } else {
        _QXBI_FilterMedian_8u_C1R(bytes, W, med, W, size, QXBI_SIZE{3, 3});
    }
    // The byte image holds the whole map now; only this pass reads src again.
    eachSample(W, H, backwardOver(dst, dstStep, src, srcStep), [&](int32_t x, int32_t y) {
        const int32_t d = static_cast<int16_t>(src[static_cast<ptrdiff_t>(y) * srcStep + x]);
        const int32_t mm = 16 * med[static_cast<ptrdiff_t>(y) * W + x];
        dst[static_cast<ptrdiff_t>(y) * dstStep + x] = static_cast<uint16_t>(std::abs(d - mm) < 33 ? d : mm);
    });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MSM_MidFilt(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                                            QXBI_SIZE size, void* scratch) {
    if (src == nullptr || dst == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (size.width > srcStep || size.width > dstStep) {
        return QXB_STS_ERR_STEP;
    }
    _QXB3D_BINOSTEREO_MSM_MidFilt(src, srcStep, dst, dstStep, size, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
