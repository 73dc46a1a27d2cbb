// Van Herk / Gil-Werman running maximum and minimum along one strided line.
//
// The line is laid into a prefix array g with border values around it and
// cut into blocks of k elements; g is scanned forward within each block and
// its copy h backward, so the window g[i .. i + k - 1], which spans at most
// two blocks, has the extremum max(h[i], g[i + k - 1]).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "qxbi_maxmin.h"
#include "qxbs_stat.h"
#include "maxmin.h"
#include "qx_scratch.h"

namespace {

template <typename T>
struct MaxOp {
    static T border() {
        if constexpr (std::numeric_limits<T>::has_infinity)
            return -std::numeric_limits<T>::infinity();
        else
            return std::numeric_limits<T>::lowest();
    }
    static T pick(T a, T b) { return a < b ? b : a; }
};

template <typename T>
struct MinOp {
    static T border() {
        if constexpr (std::numeric_limits<T>::has_infinity)
            return std::numeric_limits<T>::infinity();
        else
            return std::numeric_limits<T>::max();
    }
    static T pick(T a, T b) { return b < a ? b : a; }
};

// The base library's fill kernel of each element type.
inline void setRun(uint8_t* dst, int32_t n, uint8_t v) { _QXBS_Set_8u(v, dst, n); }
inline void setRun(uint16_t* dst, int32_t n, uint16_t v) { _QXBS_Set_16u(v, dst, n); }
inline void setRun(int16_t* dst, int32_t n, int16_t v) { _QXBS_Set_16s(v, dst, n); }
inline void setRun(float* dst, int32_t n, float v) { _QXBS_Set_32f(dst, n, v); }
inline void setRun(double* dst, int32_t n, double v) { _QXBS_Set_64f(dst, n, v); }

// Fills a run of border values; an empty run is skipped.
template <typename T>
inline void fillBorder(T* dst, int32_t n, T v) {
    if (n > 0) setRun(dst, n, v);
}

// src and dst may be the same line: the whole line is read into g first.
template <typename T, typename Op>
void vanherk(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t len, int32_t k, int32_t anchor,
             void* buffer) {
    // A kernel below 1 or an anchor outside it writes nothing (no division by 0).
    if (len <= 0 || k < 1 || anchor < 0 || anchor >= k) return;
    // g and h hold elements of T: a buffer off their boundary is refused.
    if (!qx::common::alignedFor<T>(buffer)) return;
    // h starts after the first half of the layout the caller sized for k.
    const uint64_t hOffset = qx::common::round128(static_cast<uint64_t>(len + 2 * static_cast<int64_t>(k)) * sizeof(T));
    if (static_cast<int64_t>(len) + 2 * static_cast<int64_t>(k) > INT32_MAX) {
        // The block arithmetic below (up to len + 2 k) would pass 32 bits.
        // Windows are clipped to the line, so an anchor or a reach to the
        // right beyond len - 1 acts as len - 1: the same windows, the same
        // results, from a kernel of at most 2 len - 1.
        const int32_t reach = std::min(k - 1 - anchor, len - 1);
        anchor = std::min(anchor, len - 1);
        k = anchor + reach + 1;
    }
    int32_t n = len + k - 1;
    if (n % k != 0) n += k - n % k;
    T* g = static_cast<T*>(buffer);
    T* h = reinterpret_cast<T*>(static_cast<uint8_t*>(buffer) + hOffset);
    const T border = Op::border();

    fillBorder(g, anchor, border);
    const T* s = src;
    for (int32_t i = 0; i < len; ++i, s += srcStep) g[anchor + i] = *s;
    fillBorder(g + anchor + len, n - anchor - len, border);

    // Backward scan into h (from the unscanned g), then forward scan of g.
    for (int32_t b = 0; b < n; b += k) {
        const int32_t last = b + k - 1;
        h[last] = g[last];
        for (int32_t j = last - 1; j >= b; --j) h[j] = Op::pick(g[j], h[j + 1]);
        for (int32_t j = b + 1; j <= last; ++j) g[j] = Op::pick(g[j - 1], g[j]);
    }

    T* d = dst;
    for (int32_t i = 0; i < len; ++i, d += dstStep) *d = Op::pick(h[i], g[i + k - 1]);
}

void bufferSize(int32_t maxLen, int32_t maxKernel, uint64_t elemSize, uint64_t* size) {
    const int64_t n = static_cast<int64_t>(maxLen) + 2 * static_cast<int64_t>(maxKernel);
    *size = 2 * qx::common::round128(static_cast<uint64_t>(n < 0 ? 0 : n) * elemSize);
}

}  // namespace

#define QX_VANHERK_TYPE(t, T)                                                                                       \
    void QXBI_FLT_VanherkBufferSize_##t(int32_t maxLen, int32_t maxKernel, uint64_t* size) {                        \
        bufferSize(maxLen, maxKernel, sizeof(T), size);                                                             \
    }                                                                                                               \
    void QXBI_FLT_VanherkMax_##t(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t len, int32_t k,    \
                                 int32_t anchor, void* buffer) {                                                    \
        vanherk<T, MaxOp<T>>(src, srcStep, dst, dstStep, len, k, anchor, buffer);                                   \
    }                                                                                                               \
    void QXBI_FLT_VanherkMin_##t(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t len, int32_t k,    \
                                 int32_t anchor, void* buffer) {                                                    \
        vanherk<T, MinOp<T>>(src, srcStep, dst, dstStep, len, k, anchor, buffer);                                   \
    }                                                                                                               \
    void QXBI_FLT_VanherkMax_##t##_I(T* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer) { \
        vanherk<T, MaxOp<T>>(line, step, line, step, len, k, anchor, buffer);                                       \
    }                                                                                                               \
    void QXBI_FLT_VanherkMin_##t##_I(T* line, int32_t step, int32_t len, int32_t k, int32_t anchor, void* buffer) { \
        vanherk<T, MinOp<T>>(line, step, line, step, len, k, anchor, buffer);                                       \
    }

extern "C" {
QX_VANHERK_TYPE(8u, uint8_t)
QX_VANHERK_TYPE(16u, uint16_t)
QX_VANHERK_TYPE(16s, int16_t)
QX_VANHERK_TYPE(32f, float)
QX_VANHERK_TYPE(64f, double)
}
