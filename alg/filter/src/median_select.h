// Selection of the 16- to 64-bit region medians.
#ifndef QX_MEDIAN_SELECT_H_
#define QX_MEDIAN_SELECT_H_

#include <stdint.h>

#include "qxb_base.h"

namespace qx::filter {

// The median family's own selection: an in-place quick-select whose scans
// are bounded by the range (so unordered NaN values cannot run them off the
// array) and stop on elements equal to the pivot, so the many equal values of
// flat image regions split the range evenly instead of peeling one element
// per pass (a window of 961 equal values costs microseconds, not a tenth of a
// millisecond). Ranges of at most 16 elements finish by insertion sort.
// Positions are 64-bit so a region of more than 2^31 elements stays exact.
template <typename T>
inline void insertSortRange(T* a, int64_t lo, int64_t hi) {  // [lo, hi)
    for (int64_t i = lo + 1; i < hi; ++i) {
        const T x = a[i];
        int64_t j = i - 1;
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
inline int64_t quickSelectT(T* a, int64_t lo, int64_t hi, int64_t k) {
    const int64_t t = lo + k - 1;
    while (hi - lo > 16) {
        const int64_t mid = lo + (hi - lo) / 2;
        const T x = a[lo], y = a[mid], z = a[hi];
        // Pivot value: median of three, always one of the range's elements.
        const T p = (x < y) ? ((y < z) ? y : ((x < z) ? z : x)) : ((x < z) ? x : ((y < z) ? z : y));
        int64_t i = lo, j = hi;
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

inline int64_t quickSelect(int16_t* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }
inline int64_t quickSelect(uint16_t* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }
inline int64_t quickSelect(int32_t* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }
inline int64_t quickSelect(uint32_t* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }
inline int64_t quickSelect(float* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }
inline int64_t quickSelect(double* a, int64_t lo, int64_t hi, int64_t k) { return quickSelectT(a, lo, hi, k); }

}  // namespace qx::filter

#endif  // QX_MEDIAN_SELECT_H_
