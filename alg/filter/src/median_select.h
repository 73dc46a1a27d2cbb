// Selection helpers of the median family: quick-select for the 16- to 64-bit
// region medians, the byte sort and the byte histogram median of the 8u form.
#ifndef QX_ALG_FILTER_MEDIAN_SELECT_H
#define QX_ALG_FILTER_MEDIAN_SELECT_H

#include <stdint.h>

#include "qxb_base.h"

namespace qxmed {

// The median family's own selection: an in-place quick-select whose scans
// are bounded by the range (so unordered NaN values cannot run them off the
// array) and which stops on equal values (so flat regions split evenly).
// Ranges of at most 16 elements finish by insertion sort.
template <typename T>
inline void insertSortRange(T* a, int32_t lo, int32_t hi) {  // [lo, hi)
    for (int32_t i = lo + 1; i < hi; ++i) {
        const T x = a[i];
        int32_t j = i - 1;
        while (j >= lo && x < a[j]) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = x;
    }
}

// Reorders a[lo..hi] (inclusive) so that position lo + k - 1 (k from 1) holds
// the k-th smallest element, nothing before it larger and nothing after it
// smaller; returns that position.
template <typename T>
inline int32_t quickSelectT(T* a, int32_t lo, int32_t hi, int32_t k) {
    const int32_t t = lo + k - 1;
    while (hi - lo > 16) {
        const int32_t mid = lo + (hi - lo) / 2;
        const T x = a[lo], y = a[mid], z = a[hi];
        // Pivot value: median of three, always one of the range's elements.
        const T p = (x < y) ? ((y < z) ? y : ((x < z) ? z : x)) : ((x < z) ? x : ((y < z) ? z : y));
        int32_t i = lo, j = hi;
        while (i <= j) {
            while (i <= hi && a[i] < p) ++i;
            while (j >= lo && p < a[j]) --j;
            if (i <= j) {
                const T s = a[i];
                a[i] = a[j];
                a[j] = s;
                ++i;
                --j;
            }
        }
        if (t <= j) {
            hi = j;
        } else if (t >= i) {
            lo = i;
        } else {
            return t;
        }
    }
    insertSortRange(a, lo, hi + 1);
    return t;
}

inline int32_t quickSelect(int16_t* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }
inline int32_t quickSelect(uint16_t* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }
inline int32_t quickSelect(int32_t* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }
inline int32_t quickSelect(uint32_t* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }
inline int32_t quickSelect(float* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }
inline int32_t quickSelect(double* a, int32_t lo, int32_t hi, int32_t k) { return quickSelectT(a, lo, hi, k); }

inline void insertSortAscend8u(uint8_t* a, int32_t lo, int32_t hi) { insertSortRange(a, lo, hi); }

// Median of a byte region by the 8u rule (even count rounds half up).
inline void countMedian8u(const uint8_t* src, uint8_t* median, int32_t step, QXBI_SIZE roi,
                          uint32_t* hist) {
    for (int i = 0; i < 256; ++i) hist[i] = 0;
    for (int32_t y = 0; y < roi.height; ++y) {
        const uint8_t* row = src + static_cast<intptr_t>(y) * step;
        for (int32_t x = 0; x < roi.width; ++x) ++hist[row[x]];
    }
    const uint64_t n = static_cast<uint64_t>(roi.width) * static_cast<uint64_t>(roi.height);
    if (n == 0) {
        *median = 0;
        return;
    }
    const uint64_t kb = n / 2 + 1;                    // rank of the upper middle value
    const uint64_t ka = (n & 1) ? kb : n / 2;         // rank of the lower one
    uint64_t run = 0;
    int a = -1, b = -1;
    for (int v = 0; v < 256; ++v) {
        run += hist[v];
        if (a < 0 && run >= ka) a = v;
        if (run >= kb) {
            b = v;
            break;
        }
    }
    *median = static_cast<uint8_t>((a + b + 1) >> 1);
}

}  // namespace qxmed

#endif  // QX_ALG_FILTER_MEDIAN_SELECT_H
