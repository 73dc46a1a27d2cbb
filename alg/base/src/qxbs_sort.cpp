// Sorting kernels (insertion, heap, introspective, partial, counting), the
// sort entry points with their checked forms, and quick-select.
#include <cstring>

#include "qxbs_stat.h"

namespace {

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
template <bool Desc, typename T>
void InsertSort(T* a, int32_t lo, int32_t hi) {
    for (int32_t i = lo + 1; i < hi; ++i) {
        const T x = a[i];
        int32_t j = i - 1;
        while (j >= lo && Order<Desc>::gt(a[j], x)) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = x;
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
void HeapSort(T* a, int32_t lo, int32_t hi) {
    if (hi - lo < 2) return;
    for (int32_t i = lo + (hi - lo) / 2 - 1; i >= lo; --i) siftDown<Desc>(a, lo, i, hi);
    for (int32_t end = hi - 1; end > lo; --end) {
        swap(a, lo, end);
        siftDown<Desc>(a, lo, lo, end);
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

// Descending partition: elements equal to the pivot stop both scans. The
// pivot at a[last] and the pseudo-median bound the scans; the explicit bounds
// only guard memory.
template <typename T>
int32_t partitionDescend(T* a, int32_t lo, int32_t last, int32_t q) {
    swap(a, q, last);
    const T p = a[last];
    int32_t i = lo - 1, j = last;
    for (;;) {
        ++i;
        while (i < last && a[i] > p) ++i;
        --j;
        while (j > lo && a[j] < p) --j;
        if (i >= j) break;
        swap(a, i, j);
    }
    swap(a, i, last);
    return i;
}

template <bool Desc, typename T>
void introLoop(T* a, int32_t lo, int32_t hi, int32_t depth) {
    if (hi - lo <= kSmallRange) return;
    if (depth == 0) {
        HeapSort<Desc>(a, lo, hi);
        return;
    }
    for (;;) {
        --depth;
        const int32_t n = hi - lo, s = n / 8;
        const int32_t q = pivot9(a, lo, lo + n / 2, hi - 1, s);
        const int32_t p = Desc ? partitionDescend(a, lo, hi - 1, q) : partitionAscend(a, lo, hi - 1, q);
        introLoop<Desc>(a, p, hi, depth);
        hi = p;
        if (hi - lo <= kSmallRange) return;
        if (depth == 0) {
            HeapSort<Desc>(a, lo, hi);
            return;
        }
    }
}

template <bool Desc, typename T>
void IntroSort(T* a, int32_t lo, int32_t hi) {
    const int32_t n = hi - lo;
    if (n < 2) return;
    int32_t depth = 0;
    for (int32_t m = n; m > 1; m >>= 1) ++depth;
    introLoop<Desc>(a, lo, hi, 2 * depth);
    InsertSort<Desc>(a, lo, hi);
}

// Heap partial sort over [lo, hi): the k smallest (descending: largest) in
// order at a[lo..lo+k).
template <bool Desc, typename T>
void PartialSort(T* a, int32_t lo, int32_t hi, int32_t k) {
    const int32_t n = hi - lo;
    if (k < 1 || n < 1) return;
    if (k > n) k = n;
    T* b = a + lo;
    for (int32_t i = k / 2 - 1; i >= 0; --i) siftDown<Desc>(b, 0, i, k);
    for (int32_t i = k; i < n; ++i) {
        if (Order<Desc>::gt(b[0], b[i])) {
            b[0] = b[i];
            siftDown<Desc>(b, 0, 0, k);
        }
    }
    for (int32_t m = k - 1; m > 0; --m) {
        swap(b, 0, m);
        siftDown<Desc>(b, 0, 0, m);
    }
}

void countBytes(const uint8_t* a, int32_t lo, int32_t hi, uint32_t bins[256]) {
    std::memset(bins, 0, 256 * sizeof(uint32_t));
    for (int32_t i = lo; i < hi; ++i) ++bins[a[i]];
}

template <bool Desc>
void countSort(uint8_t* a, int32_t lo, int32_t hi) {
    if (hi - lo < 1) return;
    uint32_t bins[256];
    countBytes(a, lo, hi, bins);
    uint8_t* d = a + lo;
    for (int v = 0; v < 256; ++v) {
        const int value = Desc ? 255 - v : v;
        std::memset(d, value, bins[value]);
        d += bins[value];
    }
}

template <bool Desc>
void countPartialSort(uint8_t* a, int32_t lo, int32_t hi, int32_t k) {
    if (hi - lo < 1 || k < 1) return;
    uint32_t bins[256];
    countBytes(a, lo, hi, bins);
    uint8_t* d = a + lo;
    int64_t room = k;
    for (int v = 0; v < 256 && room > 0; ++v) {
        const int value = Desc ? 255 - v : v;
        const int64_t c = bins[value] < room ? bins[value] : room;
        std::memset(d, value, static_cast<size_t>(c));
        d += c;
        room -= c;
    }
}

template <bool Desc, typename T>
void SortInPlace(T* a, int32_t n) {
    if (n < 2) return;
    if constexpr (sizeof(T) == 1) {
        if (n <= kSmallRange)
            InsertSort<Desc>(a, 0, n);
        else
            countSort<Desc>(a, 0, n);
    } else {
        IntroSort<Desc>(a, 0, n);
    }
}

template <bool Desc, typename T>
void SortCopy(const T* src, T* dst, int32_t n) {
    if (n < 1) return;
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
    SortInPlace<Desc>(dst, n);
}

template <typename T>
int32_t QuickSelect(T* a, int32_t lo, int32_t hi, int32_t k) {
    while (hi - lo >= kSmallRange) {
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
    InsertSort<false>(a, lo, hi + 1);
    return lo + k - 1;
}

}  // namespace

extern "C" {

#define QXBS_DEFINE_ORDERED(t, T, Name, Desc)                                                                        \
    void _QXBS_InsertSort##Name##_##t(T* a, int32_t lo, int32_t hi) { InsertSort<Desc>(a, lo, hi); }                 \
    void _QXBS_PartialSort##Name##_##t(T* a, int32_t lo, int32_t hi, int32_t k) { PartialSort<Desc>(a, lo, hi, k); } \
    void _QXBS_Sort##Name##_##t(const T* src, T* dst, int32_t n) { SortCopy<Desc>(src, dst, n); }                    \
    void _QXBS_Sort##Name##_##t##_I(T* a, int32_t n) { SortInPlace<Desc>(a, n); }                                    \
    QXB_ALG_STATUS QXBS_Sort##Name##_##t(const T* src, T* dst, int32_t n) {                                          \
        if (src == nullptr || dst == nullptr) return QXB_STS_ERR_NULL_PTR;                                           \
        if (n < 1) return QXB_STS_ERR_SIZE;                                                                          \
        _QXBS_Sort##Name##_##t(src, dst, n);                                                                         \
        return QXB_STS_OK;                                                                                           \
    }                                                                                                                \
    QXB_ALG_STATUS QXBS_Sort##Name##_##t##_I(T* a, int32_t n) {                                                      \
        if (a == nullptr) return QXB_STS_ERR_NULL_PTR;                                                               \
        if (n < 1) return QXB_STS_ERR_SIZE;                                                                          \
        _QXBS_Sort##Name##_##t##_I(a, n);                                                                            \
        return QXB_STS_OK;                                                                                           \
    }

#define QXBS_DEFINE_WIDE(t, T, Name, Desc)                                                       \
    void _QXBS_HeapSort##Name##_##t(T* a, int32_t lo, int32_t hi) { HeapSort<Desc>(a, lo, hi); } \
    void _QXBS_IntroSort##Name##_##t(T* a, int32_t lo, int32_t hi) { IntroSort<Desc>(a, lo, hi); }

#define QXBS_DEFINE_TYPE(t, T)               \
    QXBS_DEFINE_ORDERED(t, T, Ascend, false) \
    QXBS_DEFINE_ORDERED(t, T, Descend, true)

#define QXBS_DEFINE_WIDE_TYPE(t, T)       \
    QXBS_DEFINE_TYPE(t, T)                \
    QXBS_DEFINE_WIDE(t, T, Ascend, false) \
    QXBS_DEFINE_WIDE(t, T, Descend, true) \
    int32_t _QXBS_QuickSelect_##t(T* a, int32_t lo, int32_t hi, int32_t k) { return QuickSelect(a, lo, hi, k); }

QXBS_DEFINE_TYPE(8u, uint8_t)
QXBS_DEFINE_WIDE_TYPE(16s, int16_t)
QXBS_DEFINE_WIDE_TYPE(16u, uint16_t)
QXBS_DEFINE_WIDE_TYPE(32s, int32_t)
QXBS_DEFINE_WIDE_TYPE(32u, uint32_t)
QXBS_DEFINE_WIDE_TYPE(32f, float)
QXBS_DEFINE_WIDE_TYPE(64f, double)

#undef QXBS_DEFINE_WIDE_TYPE
#undef QXBS_DEFINE_TYPE
#undef QXBS_DEFINE_WIDE
#undef QXBS_DEFINE_ORDERED

void _QXBS_CountSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi) { countSort<false>(a, lo, hi); }
void _QXBS_CountSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi) { countSort<true>(a, lo, hi); }
void _QXBS_CountPartialSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k) {
    countPartialSort<false>(a, lo, hi, k);
}
void _QXBS_CountPartialSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k) {
    countPartialSort<true>(a, lo, hi, k);
}

int32_t _QXBS_CountSelectAscend_8u(const uint8_t* src, uint8_t* value, int32_t lo, int32_t hi, int32_t k) {
    if (k < 1) k = 1;
    uint32_t bins[256];
    countBytes(src, lo, hi, bins);
    int64_t c = 1;
    for (int v = 0; v < 256; ++v) {
        c += bins[v];
        if (c > k) {
            *value = static_cast<uint8_t>(v);
            return v;
        }
    }
    return 256;
}

}  // extern "C"
