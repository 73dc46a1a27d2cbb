// Image-scaling stand-in.
//
// Kernel: bilinear, pixel centres aligned. Destination pixel (dx, dy) samples
// the source at sx = (dx + 0.5) * srcW / dstW - 0.5 (likewise y), clamped to
// [0, srcW - 1]; the four neighbours are blended with 16-bit fixed-point
// weights (1/2048 steps) and the result is rounded to nearest. Equal sizes
// give an exact copy.
#include "framix.h"
#include "framix_control.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kTag = 0x46524D58;  // "FRMX"
constexpr int kFracBits = 11;
constexpr int kOne = 1 << kFracBits;

struct Handle {
    uint32_t tag = kTag;
    std::vector<int> xIndex, xWeight;  // per destination column
};

std::mutex g_ctl;
int g_failCreate = 0;
int g_scaleSkip = 0, g_scaleFail = 0, g_scaleCode = QX_MP_E_INJECTED;
std::atomic<int> g_scaleCalls{0}, g_live{0};

void axis(uint32_t src, uint32_t dst, uint32_t d, int* i0, int* w1) {
    double s = (d + 0.5) * static_cast<double>(src) / dst - 0.5;
    s = std::clamp(s, 0.0, static_cast<double>(src - 1));
    int i = static_cast<int>(std::floor(s));
    if (i >= static_cast<int>(src) - 1) i = static_cast<int>(src) - 1;
    *i0 = i;
    *w1 = static_cast<int>(std::lround((s - i) * kOne));
}

}  // namespace

extern "C" {

void* QX_MP_CreateHandle() {
    {
        std::lock_guard<std::mutex> lk(g_ctl);
        if (g_failCreate > 0) {
            --g_failCreate;
            return nullptr;
        }
    }
    Handle* h = new (std::nothrow) Handle;
    if (h) g_live.fetch_add(1);
    return h;
}

int QX_MP_Scaling(void* handle, QX_MP_SCALING_PARAM* p) {
    g_scaleCalls.fetch_add(1);
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || h->tag != kTag) return QX_MP_E_HANDLE;
    {
        std::lock_guard<std::mutex> lk(g_ctl);
        if (g_scaleSkip > 0) {
            --g_scaleSkip;
        } else if (g_scaleFail > 0) {
            --g_scaleFail;
            return g_scaleCode;
        }
    }
    if (p == nullptr || p->pSrcData == nullptr || p->pDstData == nullptr) return QX_MP_E_PARAM;
    const uint32_t sw = p->nSrcWidth, sh = p->nSrcHeight, dw = p->nDstWidth, dh = p->nDstHeight;
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return QX_MP_E_PARAM;
    if (static_cast<uint64_t>(sw) * sh > p->nSrcDataLen) return QX_MP_E_BUFFER;
    if (static_cast<uint64_t>(dw) * dh > p->nDstBufSize) return QX_MP_E_BUFFER;

    const uint8_t* src = p->pSrcData;
    uint8_t* dst = p->pDstData;
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, static_cast<size_t>(sw) * sh);
        return QX_MP_OK;
    }
    try {
        h->xIndex.resize(dw);
        h->xWeight.resize(dw);
    } catch (const std::bad_alloc&) {
        return QX_MP_E_PARAM;
    }
    for (uint32_t x = 0; x < dw; ++x) axis(sw, dw, x, &h->xIndex[x], &h->xWeight[x]);
    for (uint32_t y = 0; y < dh; ++y) {
        int y0, wy;
        axis(sh, dh, y, &y0, &wy);
        const int y1 = std::min<int>(y0 + 1, static_cast<int>(sh) - 1);
        const uint8_t* r0 = src + static_cast<size_t>(y0) * sw;
        const uint8_t* r1 = src + static_cast<size_t>(y1) * sw;
        uint8_t* out = dst + static_cast<size_t>(y) * dw;
        for (uint32_t x = 0; x < dw; ++x) {
            const int x0 = h->xIndex[x], wx = h->xWeight[x];
            const int x1 = std::min<int>(x0 + 1, static_cast<int>(sw) - 1);
            const int top = r0[x0] * (kOne - wx) + r0[x1] * wx;
            const int bot = r1[x0] * (kOne - wx) + r1[x1] * wx;
            const int64_t v = static_cast<int64_t>(top) * (kOne - wy) + static_cast<int64_t>(bot) * wy;
            out[x] = static_cast<uint8_t>((v + (int64_t(1) << (2 * kFracBits - 1))) >> (2 * kFracBits));
        }
    }
    return QX_MP_OK;
}

void QX_MP_DestroyHandle(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || h->tag != kTag) return;
    h->tag = 0;
    delete h;
    g_live.fetch_sub(1);
}

void QXFRAMIX_FailCreate(int count) {
    std::lock_guard<std::mutex> lk(g_ctl);
    g_failCreate = std::max(count, 0);
}

void QXFRAMIX_FailScaling(int skip, int count, int code) {
    std::lock_guard<std::mutex> lk(g_ctl);
    g_scaleSkip = std::max(skip, 0);
    g_scaleFail = std::max(count, 0);
    g_scaleCode = code != 0 ? code : QX_MP_E_INJECTED;
}

void QXFRAMIX_Reset() {
    std::lock_guard<std::mutex> lk(g_ctl);
    g_failCreate = g_scaleSkip = g_scaleFail = 0;
    g_scaleCode = QX_MP_E_INJECTED;
    g_scaleCalls = 0;
}

int QXFRAMIX_ScalingCalls() { return g_scaleCalls.load(); }
int QXFRAMIX_LiveHandles() { return g_live.load(); }

}  // extern "C"
