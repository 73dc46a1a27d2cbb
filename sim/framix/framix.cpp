// Image-scaling stand-in.
//
// Kernel: bilinear, pixel centres aligned. Destination pixel (dx, dy) samples
// the source at sx = (dx + 0.5) * srcW / dstW - 0.5 (likewise y), clamped to
// [0, srcW - 1]; the four neighbours are blended with 16-bit fixed-point
// weights (1/2048 steps) and the result is rounded to nearest. Equal sizes
// give an exact copy. A failing call returns a negative code (FramixDefs.h,
// or an injected one, framix_control.h) and leaves the destination untouched.
//
// The blend runs in two passes with the same integer arithmetic as the
// one-pass form r = (top * (2048 - wy) + bot * wy + 2^21) >> 22, where
// top/bot = p0 * (2048 - wx) + p1 * wx: each source row that a destination row
// needs is blended horizontally once into a 32-bit row (at most
// 255 * 2048 = 522240), then the vertical blend combines two such rows. Its
// sum is at most 522240 * 2048 + 2^21 < 2^31, so 32-bit lanes hold it and
// the compiler vectorises the vertical pass.
#include "FramixDefs.h"
#include "framix_control.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_FRAMIX_X86 1
#endif

namespace {

constexpr uint32_t kTag = 0x46524D58;  // "FRMX"
constexpr int kFracBits = 11;
constexpr int kOne = 1 << kFracBits;

struct Handle {
    uint32_t tag = kTag;
    std::vector<int> xIndex, xWeight;  // per destination column
    std::vector<int> xIndex1;          // right neighbour, clamped to the last column
    std::vector<int16_t> xPairWeight;  // per column: kOne - wx, wx
    std::vector<int32_t> rows[2];      // horizontally blended source rows
    uint32_t pairedColumns = 0;        // leading columns with xIndex1 == xIndex + 1
    // Blocks of 8 columns read through one 16-byte window from xIndex of the
    // block's first column: per block 32 byte-shuffle indices that place each
    // column's two bytes as 16-bit pairs (0x80 gives a zero byte).
    std::vector<uint8_t> windowShuffle;
    uint32_t windowBlocks = 0;  // leading blocks whose window lies inside the row
};

// Which build of the two passes runs: 0 chooses on first use from the CPU's
// features; 1 plain, 2 SSE2, 3 AVX2 (test control).
std::atomic<int> g_build{0};

int cpuBuild() {
    static const int kBuild = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return 3;
#ifdef __SSE2__
        return 2;
#else
        return 1;
#endif
    }();
    return kBuild;
}

int activeBuild() {
    const int forced = g_build.load(std::memory_order_relaxed);
    return forced != 0 ? forced : cpuBuild();
}

// One source row blended horizontally at every destination column. The two
// neighbours and the two weights of a column form 16-bit pairs (bytes and
// weights <= 2048 fit), and one multiply-add of the pairs gives the exact
// 32-bit p0 * (kOne - wx) + p1 * wx. Columns whose right neighbour lies
// inside the row (all but a clamped tail, as xIndex only grows) read their
// two bytes with one 16-bit load.
void blendRowTail(const uint8_t* row, const Handle& h, uint32_t x, uint32_t dw, int32_t* out) {
    const int* xi0 = h.xIndex.data();
    const int* xi1 = h.xIndex1.data();
    const int16_t* pw = h.xPairWeight.data();
    for (; x < dw; ++x) out[x] = row[xi0[x]] * pw[2 * x] + row[xi1[x]] * pw[2 * x + 1];
}

void blendRowPlain(const uint8_t* row, const Handle& h, uint32_t dw, int32_t* out) { blendRowTail(row, h, 0, dw, out); }

#ifdef QX_FRAMIX_X86
// AVX2: eight columns per step from one 16-byte window of the row, its copy
// in both 128-bit halves shuffled into the eight byte pairs, then the same
// multiply-add of 16-bit pairs as the SSE2 form.
__attribute__((target("avx2"))) void blendRowAvx2(const uint8_t* row, const Handle& h, uint32_t dw, int32_t* out) {
    const int* xi0 = h.xIndex.data();
    const uint8_t* shuffle = h.windowShuffle.data();
    const int16_t* pw = h.xPairWeight.data();
    uint32_t x = 0;
    for (uint32_t b = 0; b < h.windowBlocks; ++b, x += 8) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + xi0[x]));
        const __m256i pairs =
            _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(window),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + 32 * b)));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pw + 2 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_madd_epi16(pairs, w));
    }
    blendRowTail(row, h, x, dw, out);
}
#endif

void blendRowSse2(const uint8_t* row, const Handle& h, uint32_t dw, int32_t* out) {
    const int* xi0 = h.xIndex.data();
    const int16_t* pw = h.xPairWeight.data();
    uint32_t x = 0;
#ifdef __SSE2__
    const uint32_t paired = h.pairedColumns;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= paired; x += 8) {
        uint64_t lo = 0, hi = 0;
        for (int k = 0; k < 4; ++k) {
            uint16_t a, b;
            std::memcpy(&a, row + xi0[x + k], 2);
            std::memcpy(&b, row + xi0[x + 4 + k], 2);
            lo |= uint64_t{a} << (16 * k);
            hi |= uint64_t{b} << (16 * k);
        }
        const __m128i bytes = _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pw + 2 * x));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pw + 2 * x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), w0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), w1));
    }
#endif
    blendRowTail(row, h, x, dw, out);
}

void blendRow(const uint8_t* row, const Handle& h, uint32_t dw, int32_t* out) {
    switch (activeBuild()) {
#ifdef QX_FRAMIX_X86
        case 3:
            blendRowAvx2(row, h, dw, out);
            return;
#endif
        case 2:
            blendRowSse2(row, h, dw, out);
            return;
        default:
            blendRowPlain(row, h, dw, out);
            return;
    }
}

// The window shuffles of the leading 8-column blocks whose window of 16
// bytes from the block's first left neighbour holds every neighbour of the
// block and stays inside the row of sw bytes.
void planWindows(Handle& h, uint32_t sw, uint32_t dw) {
    h.windowBlocks = 0;
    const uint32_t blocks = dw / 8;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t x = 8 * b;
        const int base = h.xIndex[x];
        if (static_cast<uint64_t>(base) + 16 > sw || h.xIndex1[x + 7] - base > 15) break;
        uint8_t* m = h.windowShuffle.data() + 32 * b;
        for (uint32_t k = 0; k < 8; ++k) {
            m[4 * k] = static_cast<uint8_t>(h.xIndex[x + k] - base);
            m[4 * k + 1] = 0x80;
            m[4 * k + 2] = static_cast<uint8_t>(h.xIndex1[x + k] - base);
            m[4 * k + 3] = 0x80;
        }
        h.windowBlocks = b + 1;
    }
}

// out = (top * (kOne - wy) + bot * wy + 2^21) >> 22 in 32-bit lanes (bound above).
// Integer arithmetic gives the same bytes in any lane width, so the AVX2 and
// SSE4.1 builds of this loop match the default one. The build is chosen once,
// on first use, from the CPU's features (no load-time resolver, which would
// run before a sanitizer's run time is ready).
using BlendFn = void (*)(const int32_t*, const int32_t*, int, uint32_t, uint8_t*);

inline __attribute__((always_inline)) void blendBody(const int32_t* __restrict top, const int32_t* __restrict bot,
                                                     int wy, uint32_t dw, uint8_t* __restrict out) {
    const int32_t w0 = kOne - wy, w1 = wy;
    constexpr int32_t kHalf = int32_t{1} << (2 * kFracBits - 1);
    for (uint32_t x = 0; x < dw; ++x)
        out[x] = static_cast<uint8_t>((top[x] * w0 + bot[x] * w1 + kHalf) >> (2 * kFracBits));
}

__attribute__((target("avx2"))) void blendAvx2(const int32_t* top, const int32_t* bot, int wy, uint32_t dw,
                                               uint8_t* out) {
    blendBody(top, bot, wy, dw, out);
}
__attribute__((target("sse4.1"))) void blendSse41(const int32_t* top, const int32_t* bot, int wy, uint32_t dw,
                                                  uint8_t* out) {
    blendBody(top, bot, wy, dw, out);
}
void blendPlain(const int32_t* top, const int32_t* bot, int wy, uint32_t dw, uint8_t* out) {
    blendBody(top, bot, wy, dw, out);
}

BlendFn pickBlend() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return blendAvx2;
    if (__builtin_cpu_supports("sse4.1")) return blendSse41;
    return blendPlain;
}

void blendColumns(const int32_t* top, const int32_t* bot, int wy, uint32_t dw, uint8_t* out) {
    static const BlendFn fn = pickBlend();
    switch (g_build.load(std::memory_order_relaxed)) {
        case 0:
            fn(top, bot, wy, dw, out);
            return;
        case 3:
            blendAvx2(top, bot, wy, dw, out);
            return;
        case 2:
            blendSse41(top, bot, wy, dw, out);
            return;
        default:
            blendPlain(top, bot, wy, dw, out);
            return;
    }
}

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
        h->xIndex1.resize(dw);
        h->xPairWeight.resize(2 * static_cast<size_t>(dw));
        h->windowShuffle.resize(32 * static_cast<size_t>(dw / 8));
        h->rows[0].resize(dw);
        h->rows[1].resize(dw);
    } catch (const std::bad_alloc&) {
        return QX_MP_E_PARAM;
    }
    for (uint32_t x = 0; x < dw; ++x) {
        axis(sw, dw, x, &h->xIndex[x], &h->xWeight[x]);
        h->xIndex1[x] = std::min<int>(h->xIndex[x] + 1, static_cast<int>(sw) - 1);
        h->xPairWeight[2 * x] = static_cast<int16_t>(kOne - h->xWeight[x]);
        h->xPairWeight[2 * x + 1] = static_cast<int16_t>(h->xWeight[x]);
    }
    h->pairedColumns = 0;
    while (h->pairedColumns < dw && h->xIndex1[h->pairedColumns] == h->xIndex[h->pairedColumns] + 1) ++h->pairedColumns;
    planWindows(*h, sw, dw);
    // The two row buffers remember which source row they hold; a row wanted
    // again by the next destination row is not blended again.
    int held[2] = {-1, -1};
    auto row = [&](int index, int keep) -> const int32_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == index) return h->rows[k].data();
        const int k = held[0] == keep ? 1 : 0;  // do not overwrite the other row in use
        blendRow(src + static_cast<size_t>(index) * sw, *h, dw, h->rows[k].data());
        held[k] = index;
        return h->rows[k].data();
    };
    for (uint32_t y = 0; y < dh; ++y) {
        int y0, wy;
        axis(sh, dh, y, &y0, &wy);
        const int y1 = std::min<int>(y0 + 1, static_cast<int>(sh) - 1);
        const int32_t* top = row(y0, y1);
        const int32_t* bot = row(y1, y0);
        blendColumns(top, bot, wy, dw, dst + static_cast<size_t>(y) * dw);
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

void QXFRAMIX_UseBuild(int build) { g_build.store(build >= 0 && build <= 3 ? build : 0); }

int QXFRAMIX_ScalingCalls() { return g_scaleCalls.load(); }
int QXFRAMIX_LiveHandles() { return g_live.load(); }

}  // extern "C"
