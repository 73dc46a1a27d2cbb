// X-Sobel prefilter and block matching (plain forms), their sizes and checks.
#include <algorithm>
#include <cstdint>

#include "bm_body.h"
#include "bm_check.h"
#include "qx_scratch.h"
#include "qxb3d_binostereo_bm.h"

namespace {

// The plain form's scratch over the height: texture table, cost vector of
// one pixel, row sums ((H + 1) x 300 x 16 bit), column differences
// (H x 16500 bytes) and row texture sums ((H + 1) x 16 bit). H below 2^31
// keeps every count inside 64 bits.
struct BmBlocks {
    uint8_t* texTable;
    uint16_t* pixelCost;
    uint16_t* rowSum;
    uint8_t* colDiff;
    uint16_t* rowTex;
    uint64_t size;
};

BmBlocks bmLayout(int32_t height, void* base) {
    const uint64_t h = qx::common::countOf(height);
    qx::common::ScratchCarver c(base);
    BmBlocks b{};
    b.texTable = c.take<uint8_t>(256);
    b.pixelCost = c.take<uint16_t>(320);
    b.rowSum = c.take<uint16_t>(h + 1, 300);
    b.colDiff = c.take<uint8_t>(h, 16500);
    b.rowTex = c.take<uint16_t>(h + 1);
    b.size = c.bytes();
    return b;
}

}  // namespace

namespace qx::stereo {

// Checks shared by both forms of the block matcher.
QXB_ALG_STATUS bmCheck(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                       const _QXB3D_BINOSTEREO_DISP_OUT* out, const void* scratch, bool sse) {
    if (in == nullptr || cfg == nullptr || out == nullptr || scratch == nullptr || in->pLeft == nullptr ||
        in->pRight == nullptr || out->pData == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    const uint64_t D = cfg->nDispNum;
    const uint64_t hw = cfg->nWinSize / 2;
    const uint64_t maxD = static_cast<uint64_t>(cfg->nMinDisp) + D - 1;
    // The map holds sixteenths in 16 bits: 16 x 2047 is its largest disparity.
    if (D < 1 || D > 300 || (sse && D % 16 != 0) || maxD > kBmMaxDisparity ||
        static_cast<uint64_t>(cfg->nWinSize) + 1 > 55 || in->stSize.width < 1 || in->stSize.height < 1 ||
        static_cast<uint64_t>(in->stSize.width) <= maxD + 2 * hw + 1) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The row sums are 16-bit blocks of the scratch.
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    return QXB_STS_OK;
}

}  // namespace qx::stereo

extern "C" {

void QXB3D_BINOSTEREO_BM_init_tab(uint8_t* table, uint32_t centre) {
    for (uint32_t i = 0; i < 255; ++i) {
        table[i] = static_cast<uint8_t>(i > centre ? i - centre : centre - i);
    }
}

void QXB3D_BINOSTEREO_BM_validDisparityROIRect(const _QXB3D_BINOSTEREO_BM_CFG* cfg, QXBI_SIZE size, uint32_t rect[4]) {
    const uint32_t hw = cfg->nWinSize / 2;
    const uint32_t maxD = cfg->nMinDisp + cfg->nDispNum - 1;
    rect[0] = hw + maxD;
    rect[1] = hw;
    // An image too small for any valid disparity gives an empty rectangle
    // (the differences would wrap to about 2^32).
    const int64_t w = static_cast<int64_t>(size.width) - cfg->nMinDisp - hw - (static_cast<int64_t>(hw) + maxD);
    const int64_t h = static_cast<int64_t>(size.height) - 2 * static_cast<int64_t>(hw);
    rect[2] = static_cast<uint32_t>(std::max<int64_t>(w, 0));
    rect[3] = static_cast<uint32_t>(std::max<int64_t>(h, 0));
}

void _QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE size, uint64_t* bytes) { *bytes = bmLayout(size.height, nullptr).size; }

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_BufferSize(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    _QXB3D_BINOSTEREO_BM_BufferSize(size, bytes);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_PREPROCESS_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                          const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (cfg->nMode != 1) {
        return;
    }
    xSobelBody(in->pLeft, out->pLeft, in->stSize.width, in->stSize.height, cfg->nCap);
    xSobelBody(in->pRight, out->pRight, in->stSize.width, in->stSize.height, cfg->nCap);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_PREPROCESS_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                                   _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                                   const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (in == nullptr || out == nullptr || cfg == nullptr || in->pLeft == nullptr || in->pRight == nullptr ||
        out->pLeft == nullptr || out->pRight == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (cfg->nMode == 1 && (cfg->nCap < 0 || cfg->nCap > 127)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    _QXB3D_BINOSTEREO_PREPROCESS_Process(in, out, cfg);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_BM_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                  _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const int32_t H = in->stSize.height;
    const BmBlocks b = bmLayout(H, scratch);
    bmBody(in->pLeft, in->pRight, in->stSize.width, H, static_cast<int32_t>(cfg->nWinSize),
           static_cast<int32_t>(cfg->nMinDisp), static_cast<int32_t>(cfg->nDispNum), out->pData, b.rowSum, b.rowTex);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_Process(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                           _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const QXB_ALG_STATUS sts = qx::stereo::bmCheck(in, cfg, out, scratch, false);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_BM_Process(in, cfg, out, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
