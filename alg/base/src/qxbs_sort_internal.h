// Ordering kernels shared by the sort entry points and quick-select: order
// predicates, insertion and heap sort, the pseudo-median pivot and the
// ascending partition. Templates over the element type, so tests can count
// the comparisons a selection makes.
#ifndef QX_QXBS_SORT_INTERNAL_H_
#define QX_QXBS_SORT_INTERNAL_H_

#include <cstdint>

namespace qx::base::sorting {

constexpr int32_t kSmallRange = 64;  // ranges this short go to insertion sort

// Order predicates. Ascending: "greater" is a > b. Descending mirrors them.
template <bool Desc>
struct Order {
    template <typename T>
    static bool gt(T a, T b) {
        return Desc ? a < b : a > b;
    }
    template <typename T>
    static bool ge(T a, T b) {
        return Desc ? a <= b : a >= b;
    }
};

template <typename T>
inline void swap(T* a, int32_t i, int32_t j) {
    const T t = a[i];
    a[i] = a[j];
    a[j] = t;
}

// Stable: elements strictly "greater" than x move right.
// Elements in [lo, hi), counted in 64 bits: an empty range whose bounds lie at
// the ends of the 32-bit range must not overflow.
inline int64_t rangeLength(int32_t lo, int32_t hi) { return int64_t{hi} - lo; }

// The kernels below work on positions relative to lo (the range starts at
// a + lo): a range at either end of the 32-bit index range must not step to
// lo - 1 or hi + 1.
template <bool Desc, typename T>
void insertSort(T* a, int32_t lo, int32_t hi) {
    if (rangeLength(lo, hi) < 2) return;
    T* const b = a + lo;
    const int32_t n = static_cast<int32_t>(rangeLength(lo, hi));
    for (int32_t i = 1; i < n; ++i) {
        const T x = b[i];
        int32_t j = i - 1;
        while (j >= 0 && Order<Desc>::gt(b[j], x)) {
            b[j + 1] = b[j];
            --j;
        }
        b[j + 1] = x;
    }
}

// Sift-down of position i within [lo, end), heap rooted at lo.
template <bool Desc, typename T>
void siftDown(T* a, int32_t lo, int32_t i, int32_t end) {
    const int32_t half = (end - lo) >> 1;
    const T x = a[i];
    while (i - lo < half) {
        int32_t c = lo + 2 * (i - lo) + 1;
        if (c + 1 < end && Order<Desc>::gt(a[c + 1], a[c])) ++c;
        if (Order<Desc>::ge(x, a[c])) break;
        a[i] = a[c];
        i = c;
    }
    a[i] = x;
}

template <bool Desc, typename T>
void heapSort(T* a, int32_t lo, int32_t hi) {
    if (rangeLength(lo, hi) < 2) return;
    T* const b = a + lo;
    const int32_t n = static_cast<int32_t>(rangeLength(lo, hi));
    for (int32_t i = n / 2 - 1; i >= 0; --i) siftDown<Desc>(b, 0, i, n);
    for (int32_t end = n - 1; end > 0; --end) {
        swap(b, 0, end);
        siftDown<Desc>(b, 0, 0, end);
    }
}

// Position of the median of three elements (order-independent). Whatever it
// returns, one of the two others is not smaller than it, NaN included, which
// bounds the partition scans.
template <typename T>
int32_t median3(const T* a, int32_t i, int32_t j, int32_t k) {
    if (a[i] < a[j]) {
        if (a[j] < a[k]) return j;
        return a[i] < a[k] ? k : i;
    }
    if (a[k] < a[j]) return j;
    return a[k] < a[i] ? k : i;
}

// Pseudo-median of nine over [lo, lo + n) sampled with spacing s around
// first, middle and last.
template <typename T>
int32_t pivot9(const T* a, int32_t first, int32_t mid, int32_t last, int32_t s) {
    const int32_t m1 = median3(a, first, first + s, first + 2 * s);
    const int32_t m2 = median3(a, mid - s, mid, mid + s);
    const int32_t m3 = median3(a, last - 2 * s, last - s, last);
    return median3(a, m1, m2, m3);
}

// Ascending partition of [lo, last] around a[q]: afterwards everything before
// the returned position is smaller than the pivot, nothing after it smaller.
template <typename T>
int32_t partitionAscend(T* a, int32_t lo, int32_t last, int32_t q) {
    swap(a, q, last);
    const T p = a[last];
    int32_t i = lo - 1, j = last;
    for (;;) {
        ++i;
        while (i < last - 1 && a[i] < p) ++i;
        --j;
        while (j > lo && a[j] >= p) --j;
        if (i >= j) break;
        swap(a, i, j);
    }
    swap(a, i, last);
    return i;
}

// Selection in a[0..hi] (hi included).
template <typename T>
int32_t quickSelectFrom0(T* a, int32_t hi, int32_t k) {
    int32_t lo = 0;
    // Partition budget as in the introspective sort. On many equal keys each
    // partition splits off little more than the pivot, which would make the
    // selection quadratic; once the budget is spent the rest of the range is
    // heap-sorted, which puts the k-th smallest in place as well.
    int32_t depth = 0;
    for (int32_t m = hi - lo + 1; m > 1; m >>= 1) ++depth;
    depth *= 2;
    while (hi - lo >= kSmallRange) {
        if (depth-- == 0) {
            heapSort<false>(a, lo, hi + 1);
            return lo + k - 1;
        }
        const int32_t s = (hi - lo) / 8, mid = lo + (hi - lo) / 2;
        const int32_t q = pivot9(a, lo, mid, hi - 1, s);
        const int32_t p = partitionAscend(a, lo, hi, q);
        const int32_t c = p - lo + 1;
        if (k == c) return p;
        if (k > c) {
            lo = p + 1;
            k -= c;
            continue;
        }
        hi = p - 1;
        if (hi - lo < kSmallRange) break;
    }
    insertSort<false>(a, lo, hi + 1);
    return lo + k - 1;
}

// Selection in a[lo..hi] (hi included), positions taken relative to lo.
template <typename T>
int32_t quickSelect(T* a, int32_t lo, int32_t hi, int32_t k) {
    return lo + quickSelectFrom0(a + lo, static_cast<int32_t>(rangeLength(lo, hi)), k);
}

}  // namespace qx::base::sorting

#endif  // QX_QXBS_SORT_INTERNAL_H_
