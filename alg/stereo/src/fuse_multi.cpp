// Multi-frame depth fusion (process type 6) and the depth-score process
// types 3 and 13.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "binostereo_internal.h"
#include "fuse_internal.h"
#include "qx_scratch.h"
#include "qx_simd.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxbi_gauss.h"

namespace {

using Ctx = _QXB3D_BINOSTEREO_MULTI_FUSE_CTX;
using qx::common::ScratchCarver;
// The Gaussian kernel the weights are blurred with, and the largest the work holds.
constexpr int32_t kBlur = 11;

// Widths or heights below zero count as 0, so such a size gives 0 pixels. The product is taken in
// 64 bits, so 70000 x 70000 (4.9e9) does not wrap.
uint64_t pixels(QXBI_SIZE s) {
    return static_cast<uint64_t>(std::max(s.width, 0)) * static_cast<uint64_t>(std::max(s.height, 0));
}

// The library reports the work bytes for kernel kBlur in the chosen form. Sizing for the largest
// kernel lets any nBlurSize from 1 to 11 run in the same work, and the two forms may need
// different byte counts.
uint64_t blurWork(QXBI_SIZE s, bool sse) {
    uint64_t b = 0;
    if (sse) {
        _QXBI_FastGaussBufferSize_8u_SSE(s, kBlur, &b);
    } else {
        _QXBI_FastGaussBufferSize_8u(s, kBlur, &b);
    }
    return b;
}

// The fusion's persistent block (the context record, the previous depth and
// the previous and current weights) and its scratch (the fused depth, the
// blurred image and the blur's work), over n pixels.
struct FuseBlocks {
    uint16_t* prevDepth;
    float* prevWeight;
    float* curWeight;
    uint16_t* fused;
    uint8_t* blurred;
    uint8_t* blurWork;
    // Set when either carver's running count left its range; the pointers and byte counts are then
    // not usable.
    bool overflow;
    // Counted from the block's start, including the 128 bytes kept for the context record.
    uint64_t persistentBytes;
    uint64_t scratchBytes;
};

// multiFuseSizes passes null bases and reads only the byte counts and the overflow flag.
// multiFuseInit passes the real blocks and reads the pointers. Both go through this one sequence
// of takes, so the layout the sizes describe is the layout Init carves. Reordering a take changes
// both together.
FuseBlocks fuseLayout(uint64_t n, uint64_t blurWork, void* persistent, void* scratch) {
    FuseBlocks b{};
    ScratchCarver p(persistent);
    // multiFuseInit copies the context record into these first 128 bytes. A record larger than
    // this would overlap prevDepth.
    p.takeBytes(128);
    b.prevDepth = p.take<uint16_t>(n);
    b.prevWeight = p.take<float>(n);
    b.curWeight = p.take<float>(n);
    ScratchCarver s(scratch);
    b.fused = s.take<uint16_t>(n);
    b.blurred = s.take<uint8_t>(n);
    b.blurWork = s.take<uint8_t>(blurWork);
    b.overflow = p.overflow() || s.overflow();
    b.persistentBytes = p.bytes();
    b.scratchBytes = s.bytes();
    return b;
}

// Indices of the engine parameters in the handle's second parameter array.
constexpr int kP257 = 4, kP259 = 5, kP258 = 6, kP260 = 7, kP261 = 8;

// Weight map of the intensity image: 255 at the peak intensity, falling
// linearly to 0 at 0 and 255; 0 within k / 2 of the border.
void intensityWeight(Ctx* c, const uint8_t* img, int32_t w, int32_t h, int32_t k, int32_t peak) {
    // Blurs the intensity image into pBlurred with the work carved at Init, using stride w, then
    // turns the blurred values into weights. With peak 128, a blurred 64 gives 64 * 255 / 128 =
    // 127.5, 128 gives 255, and 200 gives 55 * 255 / 127 ≈ 110.4.
    const QXBI_SIZE s{w, h};
    // The form was fixed at Init, and the blur work was sized for that form only.
    if (c->nSse != 0) {
        _QXBI_FastGauss_8u_C1R_SSE(img, w, c->pBlurred, w, s, k, c->pBlurWork);
    } else {
        _QXBI_FastGauss_8u_C1R(img, w, c->pBlurred, w, s, k, c->pBlurWork);
    }
    const size_t n = static_cast<size_t>(w) * h;
    // The border loop below skips a band of r pixels, so without this fill the band would keep the
    // last frame's weights.
    std::fill_n(c->pCurWeight, n, 0.0f);
    // With k = 11, r = 5: rows and columns 5 through size - 6 get weights, and the rest stay 0.
    const int32_t r = k / 2;
    for (int32_t y = r; y <= h - r - 1; ++y) {
        const uint8_t* g = c->pBlurred + static_cast<ptrdiff_t>(y) * w;
        float* o = c->pCurWeight + static_cast<ptrdiff_t>(y) * w;
        for (int32_t x = r; x <= w - r - 1; ++x) {
            const int32_t v = g[x];
            // 255 - peak in 64 bits: a peak near the bottom of the 32-bit range
            // would wrap it.
            o[x] = v > peak ? static_cast<float>(255 - v) * 255.0f / static_cast<float>(int64_t{255} - peak)
                            : static_cast<float>(v) * 255.0f / static_cast<float>(peak);
        }
    }
}

}  // namespace

namespace qx::stereo {

bool fuseUsesSse() { return qx::common::simdAtLeast(qx::common::SimdLevel::kSse42); }

// Non-positive sizes are refused before any layout is computed, so the byte counts always describe
// at least one pixel.
QXB_ALG_STATUS multiFuseSizes(QXBI_SIZE maxSize, bool sse, uint64_t* persistentBytes, uint64_t* scratchBytes) {
    if (maxSize.width < 1 || maxSize.height < 1) {
        return QXB3D_MULTI_FUSE_ERR_REGION;
    }
    const FuseBlocks b = fuseLayout(pixels(maxSize), blurWork(maxSize, sse), nullptr, nullptr);
    if (b.overflow) {
        return QXB_STS_ERR_OVERFLOW;
    }
    *persistentBytes = b.persistentBytes;
    *scratchBytes = b.scratchBytes;
    return QXB_STS_OK;
}

// The scratch and block must hold at least the counts multiFuseSizes gave for the same size and
// the same sse flag. The flag selects both the blur work size and the blur that Process runs.
QXB_ALG_STATUS multiFuseInit(QXBI_SIZE maxSize, bool sse, void** context, void* persistentBlock, void* scratch) {
    if (context == nullptr || persistentBlock == nullptr || scratch == nullptr) {
        return QXB3D_MULTI_FUSE_ERR_NULL;
    }
    // The block starts with the context record (pointers) and holds float
    // weights; the scratch holds the 16-bit fused map and the blur's work.
    if (!qx::common::aligned8(persistentBlock) || !qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    const uint64_t n = pixels(maxSize);
    const FuseBlocks b = fuseLayout(n, blurWork(maxSize, sse), persistentBlock, scratch);
    // The record is built on the stack and copied into the block's first bytes. The handle
    // returned is the block itself, so the block must outlive every Process call on it.
    Ctx c;
    std::memset(&c, 0, sizeof c);
    c.pPrevDepth = b.prevDepth;
    c.pPrevWeight = b.prevWeight;
    c.pCurWeight = b.curWeight;
    // With no history, the first Process call returns its input unchanged and stores it as the
    // history.
    c.nHistory = 0;
    c.nSse = sse ? 1 : 0;
    c.pFused = b.fused;
    c.pBlurred = b.blurred;
    c.pBlurWork = b.blurWork;
    c.stMaxSize = maxSize;
    // No frame has weights yet: a weighted fusion that follows unweighted
    // ones compares against zero weights, not against the block's old bytes.
    std::fill_n(c.pPrevWeight, n, 0.0f);
    std::memcpy(persistentBlock, &c, sizeof c);
    *context = persistentBlock;
    return QXB_STS_OK;
}

}  // namespace qx::stereo

extern "C" {

// The blur form follows the running CPU, as QXB3D_BINOSTEREO_MULTI_FUSE_Init's does. Sizes taken
// on one machine match an Init on a machine of the same SIMD level.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize(QXBI_SIZE maxSize, uint64_t* persistentBytes,
                                                      uint64_t* scratchBytes) {
    if (persistentBytes == nullptr || scratchBytes == nullptr) {
        return QXB3D_MULTI_FUSE_ERR_NULL;
    }
    return qx::stereo::multiFuseSizes(maxSize, qx::stereo::fuseUsesSse(), persistentBytes, scratchBytes);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_Init(QXBI_SIZE maxSize, void** context, void* persistentBlock,
                                                void* scratch) {
    return qx::stereo::multiFuseInit(maxSize, qx::stereo::fuseUsesSse(), context, persistentBlock, scratch);
}

// Checks the inputs and derives the fusion window. For modes 1 and 2 it computes the current
// weights. When a history of the same size exists, it fuses the window against the previous depth.
// It then stores this frame's depth, and possibly its weights, as the history and writes the
// output. The mode is checked only after the window is formed.
QXB_ALG_STATUS QXB3D_BINOSTEREO_MULTI_FUSE_Process(void* context, const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT* in,
                                                   const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT* out,
                                                   const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG* cfg) {
    if (context == nullptr || in == nullptr || out == nullptr || cfg == nullptr || in->pDepth == nullptr ||
        out->pDepth == nullptr) {
        return QXB3D_MULTI_FUSE_ERR_NULL;
    }
    auto* c = static_cast<Ctx*>(context);
    const int32_t w = in->nWidth;
    const int32_t h = in->nHeight;
    // The history holds at most the context's max size.
    if (w < 1 || h < 1 || w > c->stMaxSize.width || h > c->stMaxSize.height) {
        return QXB3D_MULTI_FUSE_ERR_REGION;
    }
    // The region is half-open: X0 <= x < X1 and Y0 <= y < Y1 inside a w x h frame, and it must not
    // be empty.
    if (cfg->nX0 < 0 || cfg->nY0 < 0 || cfg->nX1 > w || cfg->nY1 > h || cfg->nX0 >= cfg->nX1 || cfg->nY0 >= cfg->nY1) {
        return QXB3D_MULTI_FUSE_ERR_REGION;
    }
    // Modes 1 and 2 blur the intensity into weights, mode 3 takes the larger depth, and any other
    // mode is refused below.
    const bool weighted = cfg->nMode == 1 || cfg->nMode == 2;
    if (weighted) {
        if (in->pIntensity == nullptr) {
            return QXB3D_MULTI_FUSE_ERR_NULL;
        }
        if (cfg->nThreshold > 255) {
            return QXB3D_MULTI_FUSE_ERR_THRESHOLD;
        }
    }
    // Weights are read at (x - co, y - ro), shifted against the depth pixel (x, y).
    const int64_t co = cfg->nColOffset;
    const int64_t ro = cfg->nRowOffset;
    // Window: columns xs..xe-1 and rows ys..ye, where both (x, y) and
    // (x - co, y - ro) lie inside the image. The bounds are formed in 64 bits
    // (offsets at the ends of the 32-bit range would wrap them); a window that
    // holds a pixel lies inside the image, so they fit 32 bits there.
    const int64_t xs = std::max<int64_t>(cfg->nX0, co);
    int64_t xe = std::min<int64_t>(cfg->nX1, w - 1 - co);
    const int64_t ys = std::max<int64_t>(cfg->nY0, ro);
    int64_t ye = std::min<int64_t>(cfg->nY1, h - 1 - ro);
    // For a negative co this keeps x - co below w. For example, w = 640, co = -3 caps xe at 637.
    xe = std::min<int64_t>(xe, w + std::min<int64_t>(co, 0));
    ye = std::min<int64_t>(ye, h - 1 + std::min<int64_t>(ro, 0));
    if (!weighted && cfg->nMode != 3) {
        return QXB3D_MULTI_FUSE_ERR_MODE;
    }
    if (weighted) {
        // The blur work holds kernels up to 11; the peak divides.
        if (cfg->nWeightMode != 1 || cfg->nBlurSize < 1 || cfg->nBlurSize > kBlur || cfg->nPeak == 0) {
            return QXB3D_MULTI_FUSE_ERR_WEIGHT;
        }
        intensityWeight(c, in->pIntensity, w, h, cfg->nBlurSize, cfg->nPeak);
    }
    const size_t n = static_cast<size_t>(w) * h;
    // A frame of another size than the stored one starts the history anew.
    const bool history = c->nHistory != 0 && c->stHistSize.width == w && c->stHistSize.height == h;
    if (history) {
        // The whole frame is copied first, so pixels outside the window output the current depth
        // unchanged.
        std::copy_n(in->pDepth, n, c->pFused);
        const float T = static_cast<float>(cfg->nThreshold);
        for (int64_t y = ys; y <= ye; ++y) {
            const uint16_t* dcRow = in->pDepth + y * w;
            const uint16_t* dpRow = c->pPrevDepth + y * w;
            uint16_t* o = c->pFused + y * w;
            // Start of the weight row shifted by the offsets; adding x gives the weight of (x -
            // co, y - ro).
            const int64_t wrow = (y - ro) * w - co;
            for (int64_t x = xs; x < xe; ++x) {
                const int32_t dc = dcRow[x];
                const int32_t dp = dpRow[x];
                int32_t v;
                if (cfg->nMode == 3) {
                    v = std::max(dc, dp);
                } else {
                    const float wc = c->pCurWeight[wrow + x];
                    const float wp = c->pPrevWeight[wrow + x];
                    const bool both = wc > T && wp > T;
                    if (cfg->nMode == 1) {
                        if (both || std::fabs(wc - wp) < FLT_EPSILON) {
                            // Depths within 10% of their sum are averaged, otherwise the larger
                            // one is kept. For dc = 1000 and dp = 1050, the difference 50 is below
                            // 205, giving 1025. For dc = 1000 and dp = 1500, the difference 500 is
                            // not below 250, giving 1500.
                            v = static_cast<float>(std::abs(dc - dp)) < 0.1f * static_cast<float>(dc + dp)
                                    ? static_cast<int32_t>(static_cast<float>(dc + dp) * 0.5f)
                                    : std::max(dc, dp);
                        } else {
                            // The frame with the larger weight wins, and a tie goes to the
                            // previous depth.
                            v = wc > wp ? dc : dp;
                        }
                    } else if (both) {
                        // A missing depth does not halve the other.
                        v = dc == 0 ? dp : (dp == 0 ? dc : (dc + dp) / 2);
                    } else {
                        v = wc > wp ? dc : dp;
                    }
                }
                // v always lies between two 16-bit inputs or is one of them, so the cast keeps its
                // value.
                o[x] = static_cast<uint16_t>(v);
            }
        }
    }
    // A mode-3 frame that continues the history leaves the weights of the last weighted frame in
    // place. A weighted frame that follows it compares against those weights.
    if (weighted) {
        std::copy_n(c->pCurWeight, n, c->pPrevWeight);
    } else if (!history) {
        // A frame that starts the history anew at another size leaves no
        // earlier weights: those of the old size are laid out for another
        // width, and a weighted fusion that follows compares against zero
        // weights, as after creation.
        std::fill_n(c->pPrevWeight, n, 0.0f);
    }
    // The history keeps the raw input, not the fused result, so each frame is fused only with the
    // frame before it.
    std::copy_n(in->pDepth, n, c->pPrevDepth);
    if (history) {
        std::copy_n(c->pFused, n, out->pDepth);
    } else {
        std::copy_n(in->pDepth, n, out->pDepth);
        // Only this branch (re)starts the history, recording the size that later frames must
        // match.
        c->nHistory = 1;
        c->stHistSize = QXBI_SIZE{w, h};
    }
    return QXB_STS_OK;
}

// Checks the handle's score ability, the record sizes, the image format and the region bounds. It
// then scores the region with basic parameter 0 and basic parameter 2 rounded up to a multiple of
// 16 (100 becomes 112, 96 stays 96). The 4-byte output receives the score only on success.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                  void* out, uint64_t outSize) {
    if (handle == nullptr || in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != sizeof(_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT) || outSize != 4) {
        return QXB_STS_ERR_IO_SIZE;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkEngine(handle, QXB3D_BINOSTEREO_ABILITY_SCORE); sts != QXB_STS_OK) {
        return sts;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkRecords<_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT, int32_t>(in, out);
        sts != QXB_STS_OK) {
        return sts;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT*>(in);
    const ZVA_IMAGE& d = ip->stDepth;
    if (d.format != ZVA_FMT_DEPTH16) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    const int32_t x = ip->nX, y = ip->nY, rw = ip->u.stSize.nWidth, rh = ip->u.stSize.nHeight;
    // The sums are formed in 64 bits so x + rw cannot wrap past a bound check.
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + rw > d.width || static_cast<int64_t>(y) + rh > d.height ||
        x > d.width || y > d.height) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_STATUS zs = ZVA_CheckImage(&d);
    if (zs != 0) {
        // A nonzero image-check status is returned as the call's own status.
        return static_cast<QXB_ALG_STATUS>(zs);
    }
    const _QXB3D_BINOSTEREO_SPEC* s = qx::stereo::spec(handle);
    const uint32_t D = (static_cast<uint32_t>(s->nParamBasic[2]) + 15u) & ~15u;
    int32_t score = 0;
    const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_DepthScore(
        static_cast<const uint16_t*>(d.plane[0]), static_cast<uint32_t>(d.step[0]), QXBI_SIZE{d.width, d.height},
        static_cast<uint32_t>(s->nParamBasic[0]), D, &score, QXBI_SIZE{x, y}, QXBI_SIZE{rw, rh});
    if (sts == QXB_STS_OK) {
        *static_cast<int32_t*>(out) = score;
    }
    return sts;
}

// nX carries the region count, at most 9. Regions are read as groups of 4 ints, the first two an
// origin and the next two its extent, each group bounded like the single region above. A count
// below 1 checks no region and lets the pointer be null.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScoreMroiProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize) {
    if (handle == nullptr || in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != sizeof(_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT) || outSize != 4) {
        return QXB_STS_ERR_IO_SIZE;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkEngine(handle, QXB3D_BINOSTEREO_ABILITY_SCORE); sts != QXB_STS_OK) {
        return sts;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkRecords<_QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT, int32_t>(in, out);
        sts != QXB_STS_OK) {
        return sts;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT*>(in);
    const ZVA_IMAGE& d = ip->stDepth;
    if (d.format != ZVA_FMT_DEPTH16) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    const int32_t count = ip->nX;
    if (count > 9) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const int32_t* regions = ip->u.pRegions;
    if (count >= 1 && regions == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t* r = regions + 4 * k;
        if (r[0] < 0 || r[1] < 0 || static_cast<int64_t>(r[0]) + r[2] > d.width ||
            static_cast<int64_t>(r[1]) + r[3] > d.height || r[0] > d.width || r[1] > d.height) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    const ZVA_STATUS zs = ZVA_CheckImage(&d);
    if (zs != 0) {
        return static_cast<QXB_ALG_STATUS>(zs);
    }
    const _QXB3D_BINOSTEREO_SPEC* s = qx::stereo::spec(handle);
    const uint32_t D = (static_cast<uint32_t>(s->nParamBasic[2]) + 15u) & ~15u;
    int32_t score = 0;
    const QXB_ALG_STATUS sts = QXB3D_BINOSTEREO_DepthScore_MultiROI(
        static_cast<const uint16_t*>(d.plane[0]), d.step[0], QXBI_SIZE{d.width, d.height},
        static_cast<uint32_t>(s->nParamBasic[0]), D, count, regions, &score);
    if (sts == QXB_STS_OK) {
        *static_cast<int32_t*>(out) = score;
    }
    return sts;
}

// Adapts the engine's fuse ability to the multi-frame fusion. The mode comes from engine parameter
// kP257. The configuration is built from fixed constants, the depth size and the parameters at
// kP259, kP258, kP260 and kP261, and the call runs on the fusion context held in the handle's
// spec.
QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthFuseProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                 void* out, uint64_t outSize) {
    if (handle == nullptr || in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != sizeof(_QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT) || outSize != sizeof(ZVA_IMAGE)) {
        return QXB_STS_ERR_IO_SIZE;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkEngine(handle, QXB3D_BINOSTEREO_ABILITY_FUSE); sts != QXB_STS_OK) {
        return sts;
    }
    if (const QXB_ALG_STATUS sts = qx::stereo::checkRecords<_QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT, ZVA_IMAGE>(in, out);
        sts != QXB_STS_OK) {
        return sts;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_DEPTH_FUSE_INPUT*>(in);
    const ZVA_IMAGE& d = ip->stDepth;
    const ZVA_IMAGE& g = ip->stIntensity;
    if (d.plane[0] == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // The fusion reads rows at y * width, so a descriptor with row padding would be read at the
    // wrong offsets.
    if (d.width != d.step[0]) {
        return QXB_STS_ERR_IMG_STEP;
    }
    const _QXB3D_BINOSTEREO_SPEC* s = qx::stereo::spec(handle);
    const int32_t mode = s->nParamOther[kP257];
    // The intensity image is checked only for the weighted modes. For mode 3 its plane may be
    // null, since Process then reads no intensity.
    if (mode == 1 || mode == 2) {
        if (g.width != d.width || g.height != d.height || g.step[0] != d.step[0]) {
            return QXB_STS_ERR_IMG_STEP;
        }
        const ZVA_STATUS zs = ZVA_CheckImage(&g);
        if (zs != 0) {
            return static_cast<QXB_ALG_STATUS>(zs);
        }
    }
    const ZVA_STATUS zs = ZVA_CheckImage(&d);
    if (zs != 0) {
        return static_cast<QXB_ALG_STATUS>(zs);
    }
    // The map is read as 16-bit samples: a descriptor of another format
    // describes a buffer of another size.
    if (d.format != ZVA_FMT_DEPTH16) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    // The fusion's history holds at most the ability's max size.
    if (d.width > s->stMaxSize.width || d.height > s->stMaxSize.height) {
        // Process would refuse these too, against the context's max size. Here the check is made
        // against the ability's size and returns an image-size status.
        return QXB_STS_ERR_IMG_SIZE;
    }
    const _QXB3D_BINOSTEREO_MULTI_FUSE_INPUT fin{d.width, d.height, static_cast<const uint8_t*>(g.plane[0]),
                                                 static_cast<const uint16_t*>(d.plane[0])};
    const _QXB3D_BINOSTEREO_MULTI_FUSE_OUTPUT fout{static_cast<uint16_t*>(static_cast<ZVA_IMAGE*>(out)->plane[0])};
    // The region ends at width - 6 and height - 6. A depth 11 pixels wide gives an end of 5, equal
    // to the start, and Process returns its region error.
    const _QXB3D_BINOSTEREO_MULTI_FUSE_CFG cfg{5,
                                               5,
                                               d.width - 6,
                                               d.height - 6,
                                               kBlur,
                                               mode,
                                               s->nParamOther[kP259],
                                               s->nParamOther[kP258],
                                               70,
                                               s->nParamOther[kP260],
                                               s->nParamOther[kP261]};
    // The status of the fusion is returned unchanged, including its own region, mode, weight and
    // threshold errors.
    return QXB3D_BINOSTEREO_MULTI_FUSE_Process(s->pFusionCtx, &fin, &fout, &cfg);
}

}  // extern "C"
