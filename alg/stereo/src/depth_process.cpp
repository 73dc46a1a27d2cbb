// Process types 1 (maps for a working size), 2 (depth of a pair) and 5
// (rectification of a pair) on the engine's depth block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "binostereo_internal.h"
#include "qx_scratch.h"
#include "qxb3d_binostereo_depth.h"

namespace {

using Spec = _QXB3D_BINOSTEREO_SPEC;
using Ctx = _QXB3D_BINOSTEREO_FUSION_DEPTH_CTX;
using qx::common::round128;

// Copies rows at `step` into a packed buffer (nothing when already packed,
// unless `always`).
const uint8_t* pack(const uint8_t* src, int32_t step, int32_t w, int32_t h, uint8_t* buf, bool always = false) {
    if (step == w && !always) {
        return src;
    }
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(buf + static_cast<ptrdiff_t>(y) * w, src + static_cast<ptrdiff_t>(y) * step,
                    static_cast<size_t>(w));
    }
    return buf;
}

// Copies rows of `bytes`-sized samples from srcStep to dstStep (in samples).
void copyRows(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t w, int32_t h, size_t bytes) {
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(y) * dstStep * bytes,
                    static_cast<const uint8_t*>(src) + static_cast<size_t>(y) * srcStep * bytes, w * bytes);
    }
}

// True when two images of h rows of w bytes, rows `aStep` and `bStep` bytes
// apart, share a byte of the spans from their first to their last byte.
bool overlaps(const void* a, int32_t aStep, const void* b, int32_t bStep, int32_t w, int32_t h) {
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t ea = pa + static_cast<uintptr_t>(h - 1) * static_cast<uint32_t>(aStep) + static_cast<uint32_t>(w);
    const uintptr_t eb = pb + static_cast<uintptr_t>(h - 1) * static_cast<uint32_t>(bStep) + static_cast<uint32_t>(w);
    return pa < eb && pb < ea;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS QXB3D_BINOSTEREO_InitProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                            uint64_t outSize) {
    QXB_ALG_STATUS sts =
        qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_INIT_INPUT, _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT>(
            handle, in, inSize, out, outSize, 428, 32, QXB3D_BINOSTEREO_ABILITY_DEPTH);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_INIT_INPUT*>(in);
    // The depth block and the scratch hold at most the ability's max size.
    if (ip->nWidth < 640 || ip->nHeight < 480 || ip->nWidth > s->stMaxSize.width || ip->nHeight > s->stMaxSize.height) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    // Refusals that need nothing built come first and leave the state alone.
    const float* Q = ip->stRect.Q;
    const float c = (Q[11] * 16.0f) / Q[14];
    if (ip->nLayout > 1 || !std::isfinite(c) || !(c > 0.0f) || !qx::stereo::rectIsFinite(ip->stRect)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // From here the old maps are gone whatever happens.
    s->nInitialised = 0;
    auto* op = static_cast<_QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT*>(out);
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT fin{QXBI_SIZE{ip->nWidth, ip->nHeight}, &ip->stRect, ip->nLayout};
    sts = QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&fin, op, s->pDepthBlock, s->pScratch);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    s->nInitialised = 1;
    s->stWorkSize = fin.stSize;
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                             uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_DEPTH_INPUT, _QXB3D_BINOSTEREO_DEPTH_OUTPUT>(
        handle, in, inSize, out, outSize, 216, 256, QXB3D_BINOSTEREO_ABILITY_DEPTH);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    Spec* s = qx::stereo::spec(handle);
    if (s->nInitialised == 0) {
        return QXB_STS_ERR;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_DEPTH_INPUT*>(in);
    const ZVA_IMAGE& l = ip->stLeft;
    const ZVA_IMAGE& r = ip->stRight;
    const int32_t w = s->stWorkSize.width;
    const int32_t h = s->stWorkSize.height;
    if (l.width != w || l.height != h || r.width != w || r.height != h) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    if (l.format != ZVA_FMT_MONO8 || r.format != ZVA_FMT_MONO8) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    if (w > l.step[0] || w > r.step[0]) {
        return QXB_STS_ERR_IMG_STEP;
    }
    ZVA_STATUS zs = ZVA_CheckImage(&l);
    if (zs == 0) {
        zs = ZVA_CheckImage(&r);
    }
    if (zs != 0) {
        return static_cast<QXB_ALG_STATUS>(zs);
    }
    if (s->nFrames < 1 || s->nFrames > 4) {
        return QXB_STS_ERR_HANDLE;
    }
    const int32_t* p = s->nParamBasic;
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfg{static_cast<uint32_t>(p[0]),
                                                 static_cast<uint32_t>(p[1]),
                                                 (static_cast<uint32_t>(p[2]) + 15u) / 16u * 16u,
                                                 static_cast<uint32_t>(p[3]),
                                                 static_cast<uint32_t>(p[4]),
                                                 static_cast<uint32_t>(p[5]),
                                                 s->nFrames};
    // Combinations the matchers cannot take.
    const int64_t maxD = static_cast<int64_t>(cfg.nMinDisp) + cfg.nDispNum - 1;
    if (cfg.nMatcher != 1) {
        if (maxD > 256) {
            return QXB_STS_ERR_BAD_ARG;
        }
    } else if (cfg.nWinSize > 21 || w <= maxD + 2 * static_cast<int64_t>(cfg.nWinSize / 2) + 1 ||
               (cfg.nFrames >= 2 && cfg.nMinDisp > 0)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    auto* op = static_cast<_QXB3D_BINOSTEREO_DEPTH_OUTPUT*>(out);
    op->stDepth.format = ZVA_FMT_DEPTH16;
    op->stDepth.width = w;
    op->stDepth.height = h;
    op->stDepth.step[0] = l.step[0];
    op->stRectLeft.format = ZVA_FMT_MONO8;
    op->stRectLeft.width = w;
    op->stRectLeft.height = h;
    op->stRectLeft.step[0] = l.step[0];
    op->stRectRight.format = ZVA_FMT_MONO8;
    op->stRectRight.width = w;
    op->stRectRight.height = h;
    op->stRectRight.step[0] = r.step[0];
    if (op->stDepth.plane[0] == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Rows at a step above the width are packed into scratch the pipeline
    // does not need yet (the prefilter buffers when the images are rectified,
    // the rectified buffers when they are used as they are), and the results
    // are written row by row at the output steps afterwards: the depth from
    // the prefilter buffers (free at the conversion), the rectified images
    // from the rectified buffers or the inputs.
    const uint64_t n = static_cast<uint64_t>(w) * h;
    auto* scratch = static_cast<uint8_t*>(s->pScratch);
    const bool rectify = ip->nRectify == 1;
    uint8_t* packL = rectify ? scratch + 2 * round128(n) : scratch;
    uint8_t* packR = rectify ? scratch + 3 * round128(n) : scratch + round128(n);
    auto* rl = static_cast<uint8_t*>(op->stRectLeft.plane[0]);
    auto* rr = static_cast<uint8_t*>(op->stRectRight.plane[0]);
    const bool rect = rl != nullptr && rr != nullptr;
    // Rectified outputs placed over the input images (the caller's own
    // buffers handed out again) would be written while the inputs are still
    // to be read: the inputs are matched from copies in scratch then.
    const bool aliased =
        rect &&
        (overlaps(rl, l.step[0], l.plane[0], l.step[0], w, h) || overlaps(rl, l.step[0], r.plane[0], r.step[0], w, h) ||
         overlaps(rr, r.step[0], l.plane[0], l.step[0], w, h) || overlaps(rr, r.step[0], r.plane[0], r.step[0], w, h));
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT fin{
        QXBI_SIZE{w, h}, pack(static_cast<const uint8_t*>(l.plane[0]), l.step[0], w, h, packL, aliased),
        pack(static_cast<const uint8_t*>(r.plane[0]), r.step[0], w, h, packR, aliased), ip->nRectify};
    const bool packed = l.step[0] == w && r.step[0] == w;
    auto* depth = static_cast<uint16_t*>(op->stDepth.plane[0]);
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT fout{
        packed ? depth : reinterpret_cast<uint16_t*>(scratch + 2 * round128(n)), rect && packed ? rl : nullptr,
        rect && packed ? rr : nullptr};
    sts = QXB3D_BINOSTEREO_FUSION_DEPTH_Process(s->pDepthBlock, &fin, &cfg, &fout, s->pScratch);
    if (sts == QXB_STS_OK && !packed) {
        copyRows(fout.pDepth, w, depth, l.step[0], w, h, 2);
        if (rect) {
            // Images taken as they are come from the images matched: the
            // inputs, or their packed copies.
            const int32_t stepL = fin.pLeft == l.plane[0] ? l.step[0] : w;
            const int32_t stepR = fin.pRight == r.plane[0] ? r.step[0] : w;
            copyRows(rectify ? scratch : fin.pLeft, rectify ? w : stepL, rl, l.step[0], w, h, 1);
            copyRows(rectify ? scratch + round128(n) : fin.pRight, rectify ? w : stepR, rr, r.step[0], w, h, 1);
        }
    }
    return sts;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RectifyProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                               void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_IMAGE_PAIR, _QXB3D_BINOSTEREO_IMAGE_PAIR>(
        handle, in, inSize, out, outSize, 128, 128, QXB3D_BINOSTEREO_ABILITY_DEPTH);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    Spec* s = qx::stereo::spec(handle);
    if (s->nInitialised == 0) {
        return QXB_STS_ERR;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_IMAGE_PAIR*>(in);
    auto* op = static_cast<_QXB3D_BINOSTEREO_IMAGE_PAIR*>(out);
    const ZVA_IMAGE& il = ip->stLeft;
    const ZVA_IMAGE& ir = ip->stRight;
    const ZVA_IMAGE& ol = op->stLeft;
    const ZVA_IMAGE& orr = op->stRight;
    if (il.format != ZVA_FMT_MONO8 || ir.format != ZVA_FMT_MONO8 || ol.format != ZVA_FMT_MONO8 ||
        orr.format != ZVA_FMT_MONO8) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    const int32_t w = s->stWorkSize.width;
    const int32_t h = s->stWorkSize.height;
    // The outputs must hold the working size.
    if (il.width != w || ir.width != il.width || il.height != h || ir.height != il.height || ol.width < w ||
        ol.height < h || orr.width < w || orr.height < h) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    if (w > il.step[0] || w > ir.step[0]) {
        return QXB_STS_ERR_IMG_STEP;
    }
    for (const ZVA_IMAGE* im : {&il, &ir, &ol, &orr}) {
        const ZVA_STATUS zs = ZVA_CheckImage(im);
        if (zs != 0) {
            return static_cast<QXB_ALG_STATUS>(zs);
        }
    }
    const uint64_t n = static_cast<uint64_t>(w) * h;
    auto* scratch = static_cast<uint8_t*>(s->pScratch);
    const uint8_t* L = pack(static_cast<const uint8_t*>(il.plane[0]), il.step[0], w, h, scratch);
    const uint8_t* R = pack(static_cast<const uint8_t*>(ir.plane[0]), ir.step[0], w, h, scratch + round128(n));
    // Outputs at a step above the width receive their rows from scratch.
    auto* dl = static_cast<uint8_t*>(ol.plane[0]);
    auto* dr = static_cast<uint8_t*>(orr.plane[0]);
    // Outputs over an input (in place, or crossed) would be written while
    // the input is still to be read: they receive their rows from scratch.
    const bool aliased = overlaps(dl, ol.step[0], il.plane[0], il.step[0], w, h) ||
                         overlaps(dl, ol.step[0], ir.plane[0], ir.step[0], w, h) ||
                         overlaps(dr, orr.step[0], il.plane[0], il.step[0], w, h) ||
                         overlaps(dr, orr.step[0], ir.plane[0], ir.step[0], w, h);
    const bool packed = !aliased && ol.step[0] == w && orr.step[0] == w;
    uint8_t* tl = packed ? dl : scratch + 2 * round128(n);
    uint8_t* tr = packed ? dr : scratch + 3 * round128(n);
    sts = QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(L, R, tl, tr, QXBI_SIZE{w, h}, s->pDepthBlock);
    if (sts == QXB_STS_OK && !packed) {
        copyRows(tl, w, dl, ol.step[0], w, h, 1);
        copyRows(tr, w, dr, orr.step[0], w, h, 1);
    }
    return sts;
}

}  // extern "C"
