// The depth pipeline: maps for a working size, and per frame rectification,
// matching (multi-scale semi-global or block matching), post-filters, fusion
// over time and conversion of disparity into depth.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "binostereo_internal.h"
#include "qx_scratch.h"
#include "qx_simd.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_msm.h"

namespace {

using Ctx = _QXB3D_BINOSTEREO_FUSION_DEPTH_CTX;
using qx::common::ScratchCarver;

// Largest working size, in pixels, that the pipeline's blocks are counted for.
// The matchers', filters' and map generators' size functions need well under
// 256 bytes a pixel (the multi-scale matcher, the largest, about 130), so up
// to 2^56 pixels their 64-bit counts cannot wrap; beyond it the blocks would
// exceed any address space anyway.
constexpr uint64_t kMaxPixels = uint64_t{1} << 56;

uint64_t pixels(QXBI_SIZE s) {
    return static_cast<uint64_t>(std::max(s.width, 0)) * static_cast<uint64_t>(std::max(s.height, 0));
}

// A working size the blocks can be laid out for: QXB_STS_ERR_IMG_SIZE below
// 1 x 1, QXB_STS_ERR_OVERFLOW beyond kMaxPixels.
QXB_ALG_STATUS checkSize(QXBI_SIZE s) {
    if (s.width < 1 || s.height < 1) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    return pixels(s) > kMaxPixels ? QXB_STS_ERR_OVERFLOW : QXB_STS_OK;
}

// Largest work of the pipeline's steps for a size and D disparities.
uint64_t workBytes(QXBI_SIZE s, uint32_t D) {
    uint64_t m = 0;
    uint64_t b = 0;
    _QXB3D_BINOSTEREO_BM_BufferSize(s, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_BM_BufferSize_SSE(s, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(D, &b);
    m = std::max(m, b);
    _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&b);
    return std::max(m, b);
}

// Persistent layout over a block (null: sizes only) for a size CheckSize
// accepts; false when its count does not fit 64 bits.
bool persistLayout(Ctx* c, uint8_t* base, QXBI_SIZE s, uint64_t* bytes) {
    const uint64_t n = pixels(s);
    ScratchCarver k(base);
    k.takeBytes(128);  // the context record
    auto* offL = k.take<uint32_t>(n);
    auto* wL = k.take<uint8_t>(n, 4);
    auto* offR = k.take<uint32_t>(n);
    auto* wR = k.take<uint8_t>(n, 4);
    auto* rect = static_cast<_QXB3D_BINOSTEREO_RECT_PARAM*>(k.takeBytes(512));
    auto* cur = k.take<int16_t>(n);
    auto* prev = k.take<int16_t>(n);
    auto* second = k.take<int16_t>(n);
    if (c != nullptr) {
        c->pLeftOffsets = offL;
        c->pLeftWeights = wL;
        c->pRightOffsets = offR;
        c->pRightWeights = wR;
        c->pRect = rect;
        c->pCurrent = cur;
        c->pPrevious = prev;
        c->pSecond = second;
    }
    *bytes = k.bytes();
    return !k.overflow();
}

bool scratchLayout(Ctx* c, uint8_t* base, QXBI_SIZE s, uint32_t D, uint64_t* bytes) {
    const uint64_t n = pixels(s);
    ScratchCarver k(base);
    auto* rl = k.take<uint8_t>(n);
    auto* rr = k.take<uint8_t>(n);
    auto* pl = k.take<uint8_t>(n);
    auto* pr = k.take<uint8_t>(n);
    auto* od = k.take<int16_t>(n);
    auto* work = k.take<uint8_t>(workBytes(s, D));
    if (c != nullptr) {
        c->pRectL = rl;
        c->pRectR = rr;
        c->pPreL = pl;
        c->pPreR = pr;
        c->pOutDisp = od;
        c->pWork = work;
    }
    *bytes = k.bytes();
    return !k.overflow();
}

// True when the size is the one the block's maps were built for.
bool builtFor(const Ctx* c, QXBI_SIZE s) {
    return s.width >= 1 && s.height >= 1 && s.width == c->stWorkSize.width && s.height == c->stWorkSize.height;
}

// The _SSE twins are taken from SSE4.2 on.
bool useSse() { return qx::common::simdAtLeast(qx::common::SimdLevel::kSse42); }

void fuse(const int16_t* a, const int16_t* b, int16_t* dst, QXBI_SIZE s) {
    _QXB3D_BINOSTEREO_MSM_UnionFuseDisp(reinterpret_cast<const uint16_t*>(a), s.width, b, s.width,
                                        reinterpret_cast<uint16_t*>(dst), s.width, s);
}

bool rectify(Ctx* c, const uint8_t* left, const uint8_t* right, uint8_t* lo, uint8_t* ro, QXBI_SIZE s) {
    return QXB3D_BINOSTEREO_RCT_RectifyImage(left, c->pLeftOffsets, c->pLeftWeights, s.width, s.height, lo) == 0 &&
           QXB3D_BINOSTEREO_RCT_RectifyImage(right, c->pRightOffsets, c->pRightWeights, s.width, s.height, ro) == 0;
}

bool sgmBranch(Ctx* c, const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT* in, const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG* cfg,
               const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT* out) {
    const QXBI_SIZE s = in->stSize;
    const int32_t w = s.width;
    const int32_t h = s.height;
    const size_t n = static_cast<size_t>(w) * h;
    const int32_t half = static_cast<int32_t>(cfg->nWinSize / 2);
    const uint32_t F = cfg->nFrames;
    if (in->nRectify == 1) {
        if (!rectify(c, in->pLeft, in->pRight, c->pRectL, c->pRectR, s)) {
            return false;
        }
    } else {
        if (in->pLeft != c->pRectL) std::memcpy(c->pRectL, in->pLeft, n);
        if (in->pRight != c->pRectR) std::memcpy(c->pRectR, in->pRight, n);
    }
    if (out->pRectLeft != nullptr && out->pRectRight != nullptr) {
        std::memcpy(out->pRectLeft, c->pRectL, n);
        std::memcpy(out->pRectRight, c->pRectR, n);
    }
    const _QXB3D_BINOSTEREO_MSM_PARAM prm{static_cast<int32_t>(cfg->nWinSize), static_cast<int32_t>(cfg->nMinDisp),
                                          static_cast<int32_t>(cfg->nDispNum), 3, static_cast<int32_t>(cfg->nPenalty)};
    if (QXB3D_BINOSTEREO_MultSgbm(c->pRectL, w, c->pRectR, w, c->pCurrent, w, s, &prm, c->pWork) != 0) {
        return false;
    }
    int16_t* o = c->pOutDisp;
    if (c->nHistory == 0 || F <= 1) {
        std::copy_n(c->pCurrent, n, o);
        std::copy_n(c->pCurrent, n, c->pPrevious);
    } else {
        fuse(c->pCurrent, c->pPrevious, o, s);
        std::copy_n(c->pCurrent, n, c->pPrevious);
        if (F >= 3 && c->nHistory == 2) {
            std::copy_n(o, n, c->pCurrent);
            fuse(c->pCurrent, c->pSecond, o, s);
            std::copy_n(c->pCurrent, n, c->pSecond);
        } else {
            // Every fused frame leaves its fusion of current and previous in
            // the second buffer, also with two frames: a frame count raised
            // by a re-create, or a frame after block matching, then fuses
            // with that instead of with memory no frame has written.
            std::copy_n(o, n, c->pSecond);
        }
    }
    _QXB3D_BINOSTEREO_DISP_MAP map{static_cast<uint32_t>(w), static_cast<uint32_t>(h), o};
    _QXB3D_BINOSTEREO_DISP_OUT dst{o};
    const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hole{static_cast<uint32_t>(half),
                                               static_cast<uint32_t>(h - half - 1),
                                               static_cast<uint32_t>(half),
                                               static_cast<uint32_t>(w - half - 1),
                                               11,
                                               0,
                                               5,
                                               0};
    const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG speckle{0, h - 1, 0, w - 1, 48, 300, 0, 0};
    if (QXB3D_BINOSTEREO_FILL_HOLE_Process(&map, &hole, &dst) != 0 ||
        QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&map, &speckle, &dst, c->pWork) != 0 ||
        QXB3D_BINOSTEREO_MSM_MidFilt(reinterpret_cast<uint16_t*>(o), w, reinterpret_cast<uint16_t*>(o), w, s,
                                     c->pWork) != 0) {
        return false;
    }
    _QXB3D_BINOSTEREO_DispToDepth_16u(o, out->pDepth, s, c->pRect->Q);
    if (F >= 2) {
        c->nHistory = c->nHistory <= 0 ? c->nHistory + 1 : 2;
    }
    return true;
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_DispToDepth_16u(const int16_t* disparity, uint16_t* depth, QXBI_SIZE size, const float Q[16]) {
    const float c = (Q[11] * 16.0f) / Q[14];
    const size_t n = pixels(size);
    for (size_t i = 0; i < n; ++i) {
        const int32_t d = disparity[i];
        uint16_t v = 0;
        if (d > 0) {
            // A depth that is not finite or does not fit 16 bits is no depth.
            const float z = c / static_cast<float>(d);
            if (std::isfinite(z) && z >= 0.0f && z < 65536.0f) {
                v = static_cast<uint16_t>(z);
            }
        }
        depth[i] = v;
    }
}

void _QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE size, uint32_t D, uint64_t* persistentBytes,
                                               uint64_t* scratchBytes) {
    uint64_t p = 0;
    uint64_t s = 0;
    const bool ok = checkSize(size) == QXB_STS_OK && persistLayout(nullptr, nullptr, size, &p) &&
                    scratchLayout(nullptr, nullptr, size, D, &s);
    // A size without blocks reports counts no caller can allocate.
    *persistentBytes = ok ? p : UINT64_MAX;
    *scratchBytes = ok ? s : UINT64_MAX;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE size, uint32_t D, uint64_t* persistentBytes,
                                                        uint64_t* scratchBytes) {
    if (persistentBytes == nullptr || scratchBytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const QXB_ALG_STATUS sts = checkSize(size);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    uint64_t p = 0;
    uint64_t s = 0;
    if (!persistLayout(nullptr, nullptr, size, &p) || !scratchLayout(nullptr, nullptr, size, D, &s)) {
        return QXB_STS_ERR_OVERFLOW;
    }
    *persistentBytes = p;
    *scratchBytes = s;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Init(const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT* in,
                                                  _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT* out,
                                                  void* persistentBlock, void* scratch) {
    if (in == nullptr || out == nullptr || persistentBlock == nullptr || scratch == nullptr || in->pRect == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Refusals that leave the block as it was: a size the block cannot be
    // laid out for, and a calibration whose maps and outputs would not be finite.
    QXB_ALG_STATUS sts = checkSize(in->stSize);
    uint64_t bytes = 0;
    if (sts == QXB_STS_OK && !persistLayout(nullptr, nullptr, in->stSize, &bytes)) {
        sts = QXB_STS_ERR_OVERFLOW;
    }
    if (sts == QXB_STS_OK && !qx::stereo::rectIsFinite(*in->pRect)) {
        sts = QXB_STS_ERR_BAD_ARG;
    }
    // The block starts with the context record (pointers) and the map work
    // holds doubles.
    if (sts == QXB_STS_OK && !(qx::common::aligned8(persistentBlock) && qx::common::aligned8(scratch))) {
        sts = QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    if (sts != QXB_STS_OK) {
        return sts;
    }
    auto* c = static_cast<Ctx*>(persistentBlock);
    // The header's size stays 0 x 0 (no size accepted) until both maps are built.
    std::memset(c, 0, sizeof *c);
    persistLayout(c, static_cast<uint8_t*>(persistentBlock), in->stSize, &bytes);
    c->nHistory = 0;
    c->pWork = scratch;
    const _QXB3D_BINOSTEREO_RECT_PARAM* r = in->pRect;
    const uint32_t w = static_cast<uint32_t>(in->stSize.width);
    const uint32_t h = static_cast<uint32_t>(in->stSize.height);
    if (in->nLayout == QXB3D_BINOSTEREO_RCT_LAYOUT_FPGA) {
        sts = QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(w, h, &r->stCam1, 0, r->R1, r->P1, c->pLeftOffsets,
                                                             c->pLeftWeights, static_cast<uint16_t*>(out->pLeftMap),
                                                             scratch);
        if (sts == QXB_STS_OK) {
            sts = QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(w, h, &r->stCam2, 0, r->R2, r->P2, c->pRightOffsets,
                                                                 c->pRightWeights,
                                                                 static_cast<uint16_t*>(out->pRightMap), scratch);
        }
    } else if (in->nLayout == QXB3D_BINOSTEREO_RCT_LAYOUT_HISI) {
        sts = QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(w, h, &r->stCam1, 0, r->R1, r->P1, c->pLeftOffsets,
                                                             c->pLeftWeights, static_cast<float*>(out->pLeftMap),
                                                             scratch);
        if (sts == QXB_STS_OK) {
            sts = QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_HiSi(w, h, &r->stCam2, 0, r->R2, r->P2, c->pRightOffsets,
                                                                 c->pRightWeights, static_cast<float*>(out->pRightMap),
                                                                 scratch);
        }
    } else {
        sts = QXB_STS_ERR_BAD_ARG;
    }
    std::memcpy(c->pRect, r, sizeof *r);
    out->f = r->Q[11];
    out->cx = -r->Q[3];
    out->cy = -r->Q[7];
    if (sts == QXB_STS_OK) {
        c->stWorkSize = in->stSize;
    }
    return sts;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(const uint8_t* left, const uint8_t* right, uint8_t* leftOut,
                                                    uint8_t* rightOut, QXBI_SIZE size, void* persistentBlock) {
    if (left == nullptr || right == nullptr || leftOut == nullptr || rightOut == nullptr ||
        persistentBlock == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // The block starts with the context record (pointers).
    if (!qx::common::aligned8(persistentBlock)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    auto* c = static_cast<Ctx*>(persistentBlock);
    // The maps hold the size they were built for: another size would read
    // and write past the images.
    if (!builtFor(c, size)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    QXB_ALG_STATUS sts =
        QXB3D_BINOSTEREO_RCT_RectifyImage(left, c->pLeftOffsets, c->pLeftWeights, size.width, size.height, leftOut);
    if (sts == QXB_STS_OK) {
        sts = QXB3D_BINOSTEREO_RCT_RectifyImage(right, c->pRightOffsets, c->pRightWeights, size.width, size.height,
                                                rightOut);
    }
    return sts;
}

int32_t _QXB3D_BINOSTEREO_FUSION_DEPTH_Process(void* persistentBlock, const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT* in,
                                               const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG* cfg,
                                               const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT* out, void* scratch) {
    auto* c = static_cast<Ctx*>(persistentBlock);
    const QXBI_SIZE s = in->stSize;
    // The blocks hold the size the maps were built for, nothing larger, and a
    // smaller one would leave the maps reading past the images.
    uint64_t bytes = 0;
    if (!builtFor(c, s) || !scratchLayout(nullptr, nullptr, s, cfg->nDispNum, &bytes)) {
        return 0;
    }
    scratchLayout(c, static_cast<uint8_t*>(scratch), s, cfg->nDispNum, &bytes);
    const size_t n = pixels(s);
    std::fill_n(c->pOutDisp, n, int16_t{0});
    if (cfg->nMatcher != 1) {
        return sgmBranch(c, in, cfg, out) ? 1 : 0;
    }
    // Block matching: each frame filtered, then fused with the previous one.
    const int32_t w = s.width;
    const int32_t h = s.height;
    const int32_t half = static_cast<int32_t>(cfg->nWinSize / 2);
    const uint32_t D = cfg->nDispNum;
    const uint32_t F = cfg->nFrames;
    const bool sse = useSse();
    const uint8_t* L = in->pLeft;
    const uint8_t* R = in->pRight;
    if (in->nRectify == 1) {
        if (!rectify(c, in->pLeft, in->pRight, c->pRectL, c->pRectR, s)) {
            return 0;
        }
        L = c->pRectL;
        R = c->pRectR;
    }
    if (out->pRectLeft != nullptr && out->pRectRight != nullptr) {
        std::memcpy(out->pRectLeft, L, n);
        std::memcpy(out->pRectRight, R, n);
    }
    const _QXB3D_BINOSTEREO_STEREO_PAIR pair{s, L, R};
    _QXB3D_BINOSTEREO_PAIR_OUT pre{c->pPreL, c->pPreR};
    const _QXB3D_BINOSTEREO_PREPROCESS_CFG pcfg{1, 31};
    if ((sse ? QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(&pair, &pre, &pcfg)
             : QXB3D_BINOSTEREO_PREPROCESS_Process(&pair, &pre, &pcfg)) != 0) {
        return 0;
    }
    std::fill_n(c->pCurrent, n, int16_t{0});
    const _QXB3D_BINOSTEREO_STEREO_PAIR ppair{s, c->pPreL, c->pPreR};
    const _QXB3D_BINOSTEREO_BM_CFG bcfg{cfg->nWinSize, cfg->nMinDisp, D};
    _QXB3D_BINOSTEREO_DISP_OUT cur{c->pCurrent};
    if ((sse ? QXB3D_BINOSTEREO_BM_Process_SSE(&ppair, &bcfg, &cur, c->pWork)
             : QXB3D_BINOSTEREO_BM_Process(&ppair, &bcfg, &cur, c->pWork)) != 0) {
        return 0;
    }
    _QXB3D_BINOSTEREO_DISP_MAP map{static_cast<uint32_t>(w), static_cast<uint32_t>(h), c->pCurrent};
    const int32_t r0 = half, r1 = h - half - 1, c0 = static_cast<int32_t>(D) - 1, c1 = w - half - 1;
    const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG speckle{r0, r1, c0, c1, 48, 300, 0, 0};
    const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hole{static_cast<uint32_t>(r0),
                                               static_cast<uint32_t>(r1),
                                               static_cast<uint32_t>(c0),
                                               static_cast<uint32_t>(c1),
                                               11,
                                               0,
                                               5,
                                               0};
    if (QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&map, &speckle, &cur, c->pWork) != 0 ||
        QXB3D_BINOSTEREO_FILL_HOLE_Process(&map, &hole, &cur) != 0) {
        return 0;
    }
    const int16_t* disp = c->pCurrent;
    if (c->nHistory == 0) {
        std::copy_n(c->pCurrent, n, c->pPrevious);
        if (F != 1) {
            c->nHistory = 1;
        }
    } else if (F >= 2) {
        std::fill_n(c->pOutDisp, n, int16_t{0});
        const _QXB3D_BINOSTEREO_DISP_PAIR dp{static_cast<uint32_t>(w), static_cast<uint32_t>(h), c->pCurrent,
                                             c->pPrevious};
        // One bin per pixel of disparity up to the largest one searched, so
        // that no disparity of a smallest disparity above 0 falls beyond the
        // table (with a smallest disparity of 0 these are the D bins). The
        // fusion's counts and sums stay within the work area, which holds the
        // block matcher's far larger work.
        const uint32_t bins = cfg->nMinDisp + D;
        uint64_t fuseBytes = 0;
        _QXB3D_BINOSTEREO_FUSE_DISP_BufferSize(bins, &fuseBytes);
        if (bins < D || fuseBytes > workBytes(s, D)) {
            return 0;
        }
        const _QXB3D_BINOSTEREO_FUSE_DISP_CFG fcfg{r0, r1, c0, c1, static_cast<int32_t>(cfg->nWinSize), bins, 16};
        _QXB3D_BINOSTEREO_DISP_OUT od{c->pOutDisp};
        if ((sse ? QXB3D_BINOSTEREO_FUSE_DISP_Process_SSE(&dp, &fcfg, &od, c->pWork)
                 : QXB3D_BINOSTEREO_FUSE_DISP_Process(&dp, &fcfg, &od, c->pWork)) != 0) {
            return 0;
        }
        std::copy_n(c->pCurrent, n, c->pPrevious);
        // The second buffer holds the last fusion, as after a semi-global
        // frame, for a semi-global frame of three or more frames that follows.
        std::copy_n(c->pOutDisp, n, c->pSecond);
        c->nHistory = 2;
        disp = c->pOutDisp;
    }
    _QXB3D_BINOSTEREO_DispToDepth_16u(disp, out->pDepth, s, c->pRect->Q);
    return 1;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_FUSION_DEPTH_Process(void* persistentBlock,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT* in,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG* cfg,
                                                     const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT* out, void* scratch) {
    if (persistentBlock == nullptr || in == nullptr || cfg == nullptr || out == nullptr || in->pLeft == nullptr ||
        in->pRight == nullptr || out->pDepth == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // The context record is read before anything else; the kernels carve
    // typed blocks out of the scratch.
    if (!qx::common::aligned8(persistentBlock) || !qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    if (!builtFor(static_cast<const Ctx*>(persistentBlock), in->stSize)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    return _QXB3D_BINOSTEREO_FUSION_DEPTH_Process(persistentBlock, in, cfg, out, scratch) == 1 ? QXB_STS_OK
                                                                                               : QXB_STS_ERR;
}

}  // extern "C"
