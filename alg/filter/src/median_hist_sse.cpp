// Constant-time 8-bit median filters: per-column histograms that move down
// the image one row at a time, and per row a kernel histogram that slides
// along by whole column histograms. Two levels: 16 coarse bins (value >> 4)
// and 16 x 16 fine bins, the fine part of a coarse bin brought up to date
// only when the search enters it.
//
// Caller buffer layout (bytes, any alignment): coarse counters of column x at
// counter index x * 16 + (v >> 4); fine counters from byte offset
// round128(16 * w * counter bytes) at counter index ((v >> 4) * w + x) * 16 +
// (v & 15). Counters are read and written through unaligned accesses.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "median_sliding.h"
#include "qxbi_median.h"
#include "qx_scratch.h"

using qx::common::round128;

namespace {

template <typename T>
inline T ld(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void st(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// kernel[0..16) += (or -=) the 16 column counters at col.
template <typename ColT, typename KerT, bool Add>
inline void accum16(KerT* kernel, const uint8_t* col) {
    if constexpr (sizeof(ColT) == 1 && sizeof(KerT) == 1) {
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kernel));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kernel), Add ? _mm_add_epi8(k, c) : _mm_sub_epi8(k, c));
    } else if constexpr (sizeof(ColT) == 2 && sizeof(KerT) == 2) {
        for (int i = 0; i < 2; ++i) {
            __m128i* kp = reinterpret_cast<__m128i*>(kernel + 8 * i);
            const __m128i k = _mm_loadu_si128(kp);
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + 16 * i));
            _mm_storeu_si128(kp, Add ? _mm_add_epi16(k, c) : _mm_sub_epi16(k, c));
        }
    } else {
        // Wider kernel counters than column counters (large windows).
        for (int i = 0; i < 16; ++i) {
            const KerT c = static_cast<KerT>(ld<ColT>(col + i * sizeof(ColT)));
            kernel[i] = Add ? static_cast<KerT>(kernel[i] + c) : static_cast<KerT>(kernel[i] - c);
        }
    }
}

// Inclusive prefix sums of 16 counters, and the first counter whose prefix
// exceeds r (r below the total, so one always does). Byte counters hold
// totals up to 255, 16-bit counters up to 65535.
struct Found {
    int index;        // first counter with prefix > r
    uint32_t before;  // prefix of the counters before it
};

inline Found firstAbove(const uint8_t* cnt, uint32_t r) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cnt));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    const __m128i t = _mm_set1_epi8(static_cast<char>(r + 1));
    const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v);
    const int i = __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(ge)) | 0x10000u);
    alignas(16) uint8_t pre[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(pre), v);
    const int idx = i > 15 ? 15 : i;
    return Found{idx, idx > 0 ? pre[idx - 1] : 0u};
}

inline __m128i prefix8x16(__m128i v) {
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}

inline Found firstAbove(const uint16_t* cnt, uint32_t r) {
    __m128i lo = prefix8x16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cnt)));
    __m128i hi = prefix8x16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cnt + 8)));
    const __m128i last = _mm_shufflehi_epi16(lo, 0xFF);
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi64(last, last));
    // Unsigned prefix > r as a signed compare with the sign bits flipped.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i t = _mm_set1_epi16(static_cast<short>(r ^ 0x8000u));
    const __m128i geLo = _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), t);
    const __m128i geHi = _mm_cmpgt_epi16(_mm_xor_si128(hi, bias), t);
    const int i = __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(geLo, geHi))) | 0x10000u);
    alignas(16) uint16_t pre[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(pre), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(pre + 8), hi);
    const int idx = i > 15 ? 15 : i;
    return Found{idx, idx > 0 ? pre[idx - 1] : 0u};
}

inline Found firstAbove(const uint32_t* cnt, uint32_t r) {
    uint32_t sum = 0;
    int i = 0;
    while (i < 15 && sum + cnt[i] <= r) sum += cnt[i++];
    return Found{i, sum};
}

// kernel[0..16) += counters at in - counters at out (one column enters the
// window, one leaves).
template <typename ColT, typename KerT>
inline void slide16(KerT* kernel, const uint8_t* in, const uint8_t* out) {
    if constexpr (sizeof(ColT) == 1 && sizeof(KerT) == 1) {
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kernel));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(kernel), _mm_sub_epi8(_mm_add_epi8(k, a), b));
    } else if constexpr (sizeof(ColT) == 2 && sizeof(KerT) == 2) {
        for (int i = 0; i < 2; ++i) {
            __m128i* kp = reinterpret_cast<__m128i*>(kernel + 8 * i);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 16 * i));
            _mm_storeu_si128(kp, _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(kp), a), b));
        }
    } else {
        accum16<ColT, KerT, true>(kernel, in);
        accum16<ColT, KerT, false>(kernel, out);
    }
}

template <typename ColT, typename KerT>
void histogramMedian(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w, int32_t h,
                     int32_t mw, int32_t mh, uint8_t* buf) {
    constexpr size_t kCb = sizeof(ColT);
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    const int64_t rx = int64_t{mw} - 1 - ax, by = int64_t{mh} - 1 - ay;
    uint8_t* coarse = buf;
    uint8_t* fine = buf + round128(uint64_t{16} * static_cast<uint64_t>(w) * kCb);
    std::memset(coarse, 0, static_cast<size_t>(16) * static_cast<size_t>(w) * kCb);
    std::memset(fine, 0, static_cast<size_t>(256) * static_cast<size_t>(w) * kCb);
    auto coarseAt = [&](int32_t x) { return coarse + static_cast<size_t>(x) * 16 * kCb; };
    auto fineAt = [&](int c, int32_t x) {
        return fine + (static_cast<size_t>(c) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 16 * kCb;
    };
    // Fine counter of value v in column 0; column x is 16 counters further
    // per column, so a row walks both histograms with one stride.
    size_t fineOffset[256];
    for (int v = 0; v < 256; ++v)
        fineOffset[v] = (static_cast<size_t>(v >> 4) * static_cast<size_t>(w) * 16 + (v & 15)) * kCb;
    auto updateRow = [&](int32_t r, bool add) {
        const uint8_t* row = src + static_cast<intptr_t>(r) * srcStep;
        uint8_t* pc = coarse;
        uint8_t* pf = fine;
        for (int32_t x = 0; x < w; ++x, pc += 16 * kCb, pf += 16 * kCb) {
            const int v = row[x];
            uint8_t* c = pc + static_cast<size_t>(v >> 4) * kCb;
            uint8_t* f = pf + fineOffset[v];
            st<ColT>(c, static_cast<ColT>(add ? ld<ColT>(c) + 1 : ld<ColT>(c) - 1));
            st<ColT>(f, static_cast<ColT>(add ? ld<ColT>(f) + 1 : ld<ColT>(f) - 1));
        }
    };

    int32_t held0 = 0, held1 = 0;  // source rows [held0, held1) in the column histograms
    for (int32_t y = 0; y < h; ++y) {
        const int32_t top = std::max(0, y - ay);
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(h, int64_t{y} + by + 1));
        while (held1 < end) updateRow(held1++, true);
        while (held0 < top) updateRow(held0++, false);
        const int64_t rows = end - top;

        alignas(16) KerT kc[16] = {};
        alignas(16) KerT kf[16][16];
        int32_t fl[16], fr[16];  // columns [fl, fr] merged into kf[c]; fr < fl: none
        for (int c = 0; c < 16; ++c) {
            fl[c] = 0;
            fr[c] = -1;
        }
        int32_t cl = 0, cr = -1;  // columns held in kc

        auto bringFine = [&](int c, int32_t x0, int32_t x1) __attribute__((always_inline)) {
            const int64_t advance = int64_t{x1} - fr[c] + (int64_t{x0} - fl[c]);
            if (fr[c] < fl[c] || advance > int64_t{x1} - x0 + 1) {
                std::memset(kf[c], 0, sizeof(kf[c]));
                for (int32_t x = x0; x <= x1; ++x) accum16<ColT, KerT, true>(kf[c], fineAt(c, x));
            } else {
                int32_t& l = fl[c];
                int32_t& r = fr[c];
                for (; r < x1 && l < x0; ++r, ++l) slide16<ColT, KerT>(kf[c], fineAt(c, r + 1), fineAt(c, l));
                for (; r < x1; ++r) accum16<ColT, KerT, true>(kf[c], fineAt(c, r + 1));
                for (; l < x0; ++l) accum16<ColT, KerT, false>(kf[c], fineAt(c, l));
            }
            fl[c] = x0;
            fr[c] = x1;
        };
        // Value at 0-based rank r of the current window, and the number of
        // window values up to and including it.
        struct Pick {
            int value;
            uint32_t upTo;
        };
        auto select = [&](uint32_t r, int32_t x0, int32_t x1) __attribute__((always_inline)) {
            const Found c = firstAbove(kc, r);
            bringFine(c.index, x0, x1);
            const Found f = firstAbove(kf[c.index], r - c.before);
            return Pick{c.index * 16 + f.index, c.before + f.before + kf[c.index][f.index]};
        };

        uint8_t* out = dst + static_cast<intptr_t>(y) * dstStep;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max(0, x - ax);
            const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{x} + rx));
            for (; cr < x1 && cl < x0; ++cr, ++cl) slide16<ColT, KerT>(kc, coarseAt(cr + 1), coarseAt(cl));
            while (cr < x1) accum16<ColT, KerT, true>(kc, coarseAt(++cr));
            while (cl < x0) accum16<ColT, KerT, false>(kc, coarseAt(cl++));
            const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(x1 - x0 + 1);
            const uint32_t k = n >> 1;
            if (n & 1) {
                out[x] = static_cast<uint8_t>(select(k, x0, x1).value);
            } else {
                // Lower middle value a; the upper one is a again unless a's
                // counts end exactly at rank k.
                const Pick a = select(k - 1, x0, x1);
                const int b = a.upTo > k ? a.value : select(k, x0, x1).value;
                out[x] = static_cast<uint8_t>((a.value + b) >> 1);
            }
        }
    }
}

// Windows whose counts exceed the counters of the column histograms (mask
// and region both taller than the counter range) or 2^32: the sliding
// histogram with 64-bit counts, no buffer, same rounding.
void slidingMedian(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w, int32_t h, int32_t mw,
                   int32_t mh) {
    const bool down = std::min(mw, w) <= std::min(mh, h);
    qx::filter::slidingMedian8u(src, srcStep, dst, dstStep, QXBI_SIZE{w, h}, QXBI_SIZE{mw, mh}, 0, w, false, down);
}

// Picks the kernel counter width from the largest window the region allows.
template <typename ColT>
void runWithKernelWidth(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t w, int32_t h,
                        int32_t mw, int32_t mh, uint8_t* buf) {
    const uint64_t area = static_cast<uint64_t>(std::min(mw, w)) * static_cast<uint64_t>(std::min(mh, h));
    if (area > 0xFFFFFFFFu) {
        // Windows of more than 2^32 values: 64-bit counts.
        slidingMedian(src, srcStep, dst, dstStep, w, h, mw, mh);
    } else if (sizeof(ColT) == 1 && area <= 0xFFu) {
        histogramMedian<ColT, uint8_t>(src, srcStep, dst, dstStep, w, h, mw, mh, buf);
    } else if (area <= 0xFFFFu) {
        histogramMedian<ColT, uint16_t>(src, srcStep, dst, dstStep, w, h, mw, mh, buf);
    } else {
        histogramMedian<ColT, uint32_t>(src, srcStep, dst, dstStep, w, h, mw, mh, buf);
    }
}

void bufferSize(QXBI_SIZE roi, uint64_t counterBytes, uint64_t* size) {
    if (roi.width < 1 || roi.height < 1) {
        *size = 0;
        return;
    }
    const uint64_t m = static_cast<uint64_t>(std::max(roi.width, roi.height));
    *size = round128(16 * counterBytes * m) + 256 * counterBytes * m;
}

// The filter with column counters of type ColT; where a column window holds
// more pixels than ColT counts, the sliding median.
template <typename ColT>
void filterWithColumnCounts(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                            QXBI_SIZE mask, uint8_t* buffer) {
    const int32_t w = roi.width, h = roi.height, mw = mask.width, mh = mask.height;
    if (w < 1 || h < 1 || mw < 1 || mh < 1) return;
    if (std::min(mh, h) > int32_t{std::numeric_limits<ColT>::max()}) {
        slidingMedian(src, srcStep, dst, dstStep, w, h, mw, mh);
        return;
    }
    runWithKernelWidth<ColT>(src, srcStep, dst, dstStep, w, h, mw, mh, buffer);
}

}  // namespace

extern "C" {

void _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size) { bufferSize(roi, 2, size); }

void _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(QXBI_SIZE roi, uint64_t* size) { bufferSize(roi, 1, size); }

void _QXBI_FilterMedianLargeSize_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                            QXBI_SIZE roi, QXBI_SIZE mask, uint16_t* buffer) {
    filterWithColumnCounts<uint16_t>(src, srcStep, dst, dstStep, roi, mask, reinterpret_cast<uint8_t*>(buffer));
}

void _QXBI_FilterMedianSmallSize_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                            QXBI_SIZE roi, QXBI_SIZE mask, uint8_t* buffer) {
    filterWithColumnCounts<uint8_t>(src, srcStep, dst, dstStep, roi, mask, buffer);
}

}  // extern "C"
