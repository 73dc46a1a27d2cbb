// Sorting kernels (insertion, heap, introspective, partial, counting), the
// sort entry points with their checked forms, and quick-select.
#include <cstring>
#include <type_traits>

#include "qxbs_sort_internal.h"
#include "qxbs_stat.h"

namespace {

using namespace qx::base::sorting;  // NOLINT: the shared ordering kernels

// Descending partition: elements equal to the pivot stop both scans. The
// pivot at a[last] and the pseudo-median bound the scans; the explicit bounds
// only guard memory.
template <typename T>
int32_t partitionDescend(T* a, int32_t lo, int32_t last, int32_t q) {
    // The pseudo-median q is parked at a[last], so the upward scan always stops there at the
    // latest; after the scans cross it is swapped into its final place at i.
    swap(a, q, last);
    const T p = a[last];
    int32_t i = lo - 1, j = last;
    for (;;) {
        // Only elements strictly greater than p are skipped. An equal element stops the scan and
        // is swapped, which spreads runs of duplicates over both sides.
        ++i;
        while (i < last && a[i] > p) ++i;
        --j;
        while (j > lo && a[j] < p) --j;
        if (i >= j) break;
        swap(a, i, j);
    }
    // When the loop ends, every element before i is at least p and every element after j is at
    // most p. Swapping a[i] with the pivot places p at i, and i is returned as the split point.
    swap(a, i, last);
    return i;
}

template <bool Desc, typename T>
void introLoop(T* a, int32_t lo, int32_t hi, int32_t depth) {
    // Ranges of kSmallRange elements or fewer are left partitioned but unsorted; introSort's final
    // insertion pass finishes them.
    if (hi - lo <= kSmallRange) return;
    // An exhausted depth budget hands the range to heapSort, which bounds the worst case on inputs
    // that defeat the pivot choice.
    if (depth == 0) {
        heapSort<Desc>(a, lo, hi);
        return;
    }
    for (;;) {
        --depth;
        const int32_t n = hi - lo, s = n / 8;
        // pivot9 gets the first, middle and last positions and the spacing s = n/8; for example, n
        // = 100 gives positions 0, 50 and 99 with s = 12.
        const int32_t q = pivot9(a, lo, lo + n / 2, hi - 1, s);
        const int32_t p = Desc ? partitionDescend(a, lo, hi - 1, q) : partitionAscend(a, lo, hi - 1, q);
        // The upper part [p, hi) is sorted by recursion and the lower part by the loop. Both share
        // the same decreasing budget.
        introLoop<Desc>(a, p, hi, depth);
        hi = p;
        if (hi - lo <= kSmallRange) return;
        if (depth == 0) {
            heapSort<Desc>(a, lo, hi);
            return;
        }
    }
}

template <bool Desc, typename T>
void introSort(T* a, int32_t lo, int32_t hi) {
    if (rangeLength(lo, hi) < 2) return;
    // Positions relative to lo, as in the shared kernels.
    T* const b = a + lo;
    const int32_t n = static_cast<int32_t>(rangeLength(lo, hi));
    int32_t depth = 0;
    // depth = floor(log2 n). For n = 1000, m halves nine times before reaching 1, so the budget is
    // 18 partition levels.
    for (int32_t m = n; m > 1; m >>= 1) ++depth;
    introLoop<Desc>(b, 0, n, 2 * depth);
    // A single insertion pass sorts the short runs introLoop left behind. Each element only moves
    // within its own run, because the runs are already ordered relative to each other.
    insertSort<Desc>(b, 0, n);
}

// Heap partial sort over [lo, hi): the k smallest (descending: largest) in
// order at a[lo..lo+k).
template <bool Desc, typename T>
void partialSort(T* a, int32_t lo, int32_t hi, int32_t k) {
    if (k < 1 || rangeLength(lo, hi) < 1) return;
    const int32_t n = hi - lo;
    // A k larger than the range is clamped, so the whole range gets sorted.
    if (k > n) k = n;
    T* b = a + lo;
    for (int32_t i = k / 2 - 1; i >= 0; --i) siftDown<Desc>(b, 0, i, k);
    for (int32_t i = k; i < n; ++i) {
        // An incoming element that the root orders after replaces the root. The root is
        // overwritten, not swapped, so a[lo+k..hi) keeps its old values and the range as a whole
        // is no longer a permutation of its input.
        if (Order<Desc>::gt(b[0], b[i])) {
            b[0] = b[i];
            siftDown<Desc>(b, 0, 0, k);
        }
    }
    // The root is moved repeatedly to the end of the shrinking heap, leaving a[lo..lo+k) in the
    // requested order.
    for (int32_t m = k - 1; m > 0; --m) {
        swap(b, 0, m);
        siftDown<Desc>(b, 0, 0, m);
    }
}

void countBytes(const uint8_t* a, int32_t lo, int32_t hi, uint32_t bins[256]) {
    // All 256 bins are cleared first, so callers can pass uninitialised storage.
    std::memset(bins, 0, 256 * sizeof(uint32_t));
    for (int32_t i = lo; i < hi; ++i) ++bins[a[i]];
}

template <bool Desc>
void countSort(uint8_t* a, int32_t lo, int32_t hi) {
    if (rangeLength(lo, hi) < 1) return;
    uint32_t bins[256];
    countBytes(a, lo, hi, bins);
    uint8_t* d = a + lo;
    for (int v = 0; v < 256; ++v) {
        const int value = Desc ? 255 - v : v;
        // The range is rewritten from the counts alone. Values are visited from 255 down when
        // descending.
        std::memset(d, value, bins[value]);
        d += bins[value];
    }
}

template <bool Desc>
void countPartialSort(uint8_t* a, int32_t lo, int32_t hi, int32_t k) {
    if (rangeLength(lo, hi) < 1 || k < 1) return;
    uint32_t bins[256];
    countBytes(a, lo, hi, bins);
    uint8_t* d = a + lo;
    int64_t room = k;
    for (int v = 0; v < 256 && room > 0; ++v) {
        const int value = Desc ? 255 - v : v;
        // Only the first k positions are written. For example, bins[0] = 3, bins[5] = 4 and k = 5
        // give 0,0,0,5,5, and positions past k stay as they were.
        const int64_t c = bins[value] < room ? bins[value] : room;
        std::memset(d, value, static_cast<size_t>(c));
        d += c;
        room -= c;
    }
}

// 16-bit keys for the radix path: unsigned, ascending in the requested order.
template <bool Desc, typename T>
inline uint32_t sortKey16(T v) {
    uint32_t k = static_cast<uint16_t>(v);
    // Flipping the sign bit maps -32768..32767 onto 0..65535 in order: -1 (0xFFFF) becomes 0x7FFF
    // and 0 becomes 0x8000. Flipping all bits then reverses the order for descending sorts.
    if constexpr (std::is_signed_v<T>) k ^= 0x8000u;
    return Desc ? k ^ 0xFFFFu : k;
}

template <bool Desc, typename T>
inline T keyValue16(uint32_t k) {
    // Both XORs are self-inverse, so applying them in reverse order restores the original value.
    if (Desc) k ^= 0xFFFFu;
    if constexpr (std::is_signed_v<T>) k ^= 0x8000u;
    return static_cast<T>(static_cast<uint16_t>(k));
}

constexpr int32_t kRadixMin = 512;     // shorter ranges go to introspective sort
constexpr int32_t kBucketInsert = 48;  // buckets this short go to insertion sort

// Two-pass radix sort of 16-bit integers in place, without scratch: the
// values are permuted into 256 buckets by their high key byte (cycle-leader
// permutation), then each bucket, whose values share the high byte, is
// rewritten from a count of its low bytes. For plain integers the result is
// the sorted sequence, the same as any other correct sort gives. Counts fit
// in 32 bits since n < 2^31.
template <bool Desc, typename T>
void radixSort16(T* a, int32_t n) {
    uint32_t start[257];
    uint32_t next[256];
    uint32_t bins[256] = {};
    for (int32_t i = 0; i < n; ++i) ++bins[sortKey16<Desc>(a[i]) >> 8];
    start[0] = 0;
    for (int b = 0; b < 256; ++b) {
        // start[b] is the first slot of bucket b, and next[b] is its fill cursor.
        start[b + 1] = start[b] + bins[b];
        next[b] = start[b];
    }
    for (uint32_t b = 0; b < 256; ++b) {
        const uint32_t end = start[b + 1];
        while (next[b] < end) {
            T v = a[next[b]];
            uint32_t d = sortKey16<Desc>(v) >> 8;
            // A value that belongs to another bucket d is dropped into d's next free slot, and the
            // value it displaces is carried on. Each placement advances a cursor, so every element
            // settles after a bounded number of moves.
            while (d != b) {
                const T t = a[next[d]];
                a[next[d]++] = v;
                v = t;
                d = sortKey16<Desc>(v) >> 8;
            }
            a[next[b]++] = v;
        }
    }
    for (uint32_t b = 0; b < 256; ++b) {
        const int32_t lo = static_cast<int32_t>(start[b]), hi = static_cast<int32_t>(start[b + 1]);
        if (hi - lo < 2) continue;
        if (hi - lo <= kBucketInsert) {
            insertSort<Desc>(a, lo, hi);
            continue;
        }
        std::memset(bins, 0, sizeof bins);
        // Within a bucket the high byte is fixed, so a key rebuilt from (b << 8) | l maps back to
        // exactly one value. Counting low bytes is therefore enough to write the bucket out in
        // order.
        for (int32_t i = lo; i < hi; ++i) ++bins[sortKey16<Desc>(a[i]) & 0xFFu];
        T* d = a + lo;
        for (uint32_t l = 0; l < 256; ++l) {
            const T value = keyValue16<Desc, T>((b << 8) | l);
            for (uint32_t c = bins[l]; c > 0; --c) *d++ = value;
        }
    }
}

template <bool Desc, typename T>
void sortInPlace(T* a, int32_t n) {
    if (n < 2) return;
    if constexpr (sizeof(T) == 1) {
        // Single bytes use insertion sort for short inputs and counting sort otherwise; 16-bit
        // types switch to radix sort at kRadixMin elements.
        if (n <= kSmallRange)
            insertSort<Desc>(a, 0, n);
        else
            countSort<Desc>(a, 0, n);
    } else if constexpr (sizeof(T) == 2) {
        if (n < kRadixMin)
            introSort<Desc>(a, 0, n);
        else
            radixSort16<Desc>(a, n);
    } else {
        introSort<Desc>(a, 0, n);
    }
}

template <bool Desc, typename T>
void sortCopy(const T* src, T* dst, int32_t n) {
    if (n < 1) return;
    // The copy is memcpy, so src and dst must not overlap.
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
    sortInPlace<Desc>(dst, n);
}

}  // namespace

extern "C" {

// Unchecked entry points forward directly to the kernels. The checked sort forms return
// QXB_STS_ERR_NULL_PTR for null pointers and QXB_STS_ERR_SIZE for n < 1, where the unchecked ones
// simply do nothing.
#define QXBS_DEFINE_ORDERED(t, T, Name, Desc)                                                                        \
    void _QXBS_InsertSort##Name##_##t(T* a, int32_t lo, int32_t hi) { insertSort<Desc>(a, lo, hi); }                 \
    void _QXBS_PartialSort##Name##_##t(T* a, int32_t lo, int32_t hi, int32_t k) { partialSort<Desc>(a, lo, hi, k); } \
    void _QXBS_Sort##Name##_##t(const T* src, T* dst, int32_t n) { sortCopy<Desc>(src, dst, n); }                    \
    void _QXBS_Sort##Name##_##t##_I(T* a, int32_t n) { sortInPlace<Desc>(a, n); }                                    \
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
    void _QXBS_HeapSort##Name##_##t(T* a, int32_t lo, int32_t hi) { heapSort<Desc>(a, lo, hi); } \
    void _QXBS_IntroSort##Name##_##t(T* a, int32_t lo, int32_t hi) { introSort<Desc>(a, lo, hi); }

#define QXBS_DEFINE_TYPE(t, T)               \
    QXBS_DEFINE_ORDERED(t, T, Ascend, false) \
    QXBS_DEFINE_ORDERED(t, T, Descend, true)

// Wide types also get heap sort, introspective sort and quick-select. 8u gets the counting forms
// below instead.
#define QXBS_DEFINE_WIDE_TYPE(t, T)                                          \
    QXBS_DEFINE_TYPE(t, T)                                                   \
    QXBS_DEFINE_WIDE(t, T, Ascend, false)                                    \
    QXBS_DEFINE_WIDE(t, T, Descend, true)                                    \
    int32_t _QXBS_QuickSelect_##t(T* a, int32_t lo, int32_t hi, int32_t k) { \
        return qx::base::sorting::quickSelect(a, lo, hi, k);                 \
    }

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
    // k is 1-based and raised to at least 1.
    if (k < 1) k = 1;
    uint32_t bins[256];
    countBytes(src, lo, hi, bins);
    // Because c starts at 1, c - 1 is the number of elements at most v. The first v with that
    // count reaching k is the k-th smallest; for example, bins[0] = 2, bins[3] = 1 and k = 3 give
    // 3.
    int64_t c = 1;
    for (int v = 0; v < 256; ++v) {
        c += bins[v];
        if (c > k) {
            *value = static_cast<uint8_t>(v);
            return v;
        }
    }
    // When k exceeds the range length, 256 is returned and *value is left unwritten.
    return 256;
}

}  // extern "C"
