// X-Sobel prefilter and block matching, _SSE forms: the shared bodies built
// for SSE4.2; the block matcher chooses among equal costs by lanes k mod 8.
#include <cstdint>

#include "bm_body.h"
#include "bm_check.h"
#include "qxb3d_binostereo_bm.h"

extern "C" {

void _QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes) {
    const uint64_t h = static_cast<uint64_t>(size.height > 0 ? size.height : 0);
    *bytes = BmRound128(17700 * h + 2400) + 256;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_BufferSize_SSE(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    _QXB3D_BINOSTEREO_BM_BufferSize_SSE(size, bytes);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                              const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (cfg->nMode != 1) {
        return;
    }
    XSobelBody(in->pLeft, out->pLeft, in->stSize.width, in->stSize.height, cfg->nCap);
    XSobelBody(in->pRight, out->pRight, in->stSize.width, in->stSize.height, cfg->nCap);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                                       _QXB3D_BINOSTEREO_PAIR_OUT* out,
                                                       const _QXB3D_BINOSTEREO_PREPROCESS_CFG* cfg) {
    if (in == nullptr || out == nullptr || cfg == nullptr || in->pLeft == nullptr || in->pRight == nullptr ||
        out->pLeft == nullptr || out->pRight == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (cfg->nMode == 1 && (cfg->nCap < 0 || cfg->nCap > 127)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    _QXB3D_BINOSTEREO_PREPROCESS_Process_SSE(in, out, cfg);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                                      _QXB3D_BINOSTEREO_DISP_OUT* out, void* scratch) {
    const int32_t H = in->stSize.height;
    auto* base = static_cast<uint8_t*>(scratch);
    auto* rowSum = reinterpret_cast<uint16_t*>(base + 256);
    auto* tex = rowSum + static_cast<ptrdiff_t>(H + 1) * 300;
    BmBody<true>(in->pLeft, in->pRight, in->stSize.width, H, static_cast<int32_t>(cfg->nWinSize),
                 static_cast<int32_t>(cfg->nMinDisp), static_cast<int32_t>(cfg->nDispNum), out->pData, rowSum, tex);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_BM_Process_SSE(const _QXB3D_BINOSTEREO_STEREO_PAIR* in,
                                               const _QXB3D_BINOSTEREO_BM_CFG* cfg, _QXB3D_BINOSTEREO_DISP_OUT* out,
                                               void* scratch) {
    const QXB_ALG_STATUS sts = qx::stereo::BmCheck(in, cfg, out, scratch, true);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_BM_Process_SSE(in, cfg, out, scratch);
    return QXB_STS_OK;
}

}  // extern "C"
