// Quick sorts with a companion index array and the stable merge sort.
//
// The quick sort partitions each range around its first element with a
// moving hole. The two parts of a range are sorted independently of each
// other, so the order in which they are processed does not change the result:
// the smaller part is sorted by recursion and the larger one by the loop,
// which bounds the recursion depth by log2 of the length (reversed input of
// any length cannot exhaust the stack).
#include "prds_sort.h"

#include "prm_core.h"

namespace qx::geometry {
namespace {

// The scans pass over what is not on the wrong side of the pivot: for
// numbers that is x >= pivot (x <= pivot), written as "not below" ("not
// above") so that a NaN, which compares false both ways, is passed over
// too. With the plain comparisons a NaN stops both scans and the partition
// moves it between the two ends for ever.
struct Ascend {
    template <class T>
    static bool keepRight(T x, T pivot) {
        return !(x < pivot);
    }
    template <class T>
    static bool keepLeft(T x, T pivot) {
        return !(x > pivot);
    }
};
struct Descend {
    template <class T>
    static bool keepRight(T x, T pivot) {
        return !(x > pivot);
    }
    template <class T>
    static bool keepLeft(T x, T pivot) {
        return !(x < pivot);
    }
};

template <class Order, class T>
void quickSort(int32_t lo, int32_t hi, Un<T>* a, UnInt32* idx) {
    while (lo < hi) {
        const T pivot = a[lo];
        const int32_t p = idx[lo];
        int32_t i = lo, j = hi;
        while (i < j) {
            while (j > i && Order::keepRight(static_cast<T>(a[j]), pivot)) --j;
            a[i] = a[j];
            idx[i] = idx[j];
            while (i < j && Order::keepLeft(static_cast<T>(a[i]), pivot)) ++i;
            a[j] = a[i];
            idx[j] = idx[i];
        }
        a[i] = pivot;
        idx[i] = p;
        // A part is empty when the pivot ends at its bound; its range is
        // not formed then, since i - 1 or i + 1 would leave the 32-bit
        // range at INT32_MIN or INT32_MAX. The other bound always moves
        // inwards (i < hi in the first branch, i > lo in the second).
        if (i - lo < hi - i) {
            if (i > lo) quickSort<Order, T>(lo, i - 1, a, idx);
            lo = i + 1;
        } else {
            if (i < hi) quickSort<Order, T>(i + 1, hi, a, idx);
            hi = i - 1;
        }
    }
}

// Merge sort of a[lo..hi]; sa/si are the scratch arrays, position 0 standing
// for element base. The running indices are 64-bit: they step one past hi,
// which may be INT32_MAX.
void mergeSortRec(int32_t lo, int32_t hi, double* a, int32_t* idx, Un<double>* sa, UnInt32* si, int32_t base) {
    if (hi <= lo) return;
    const int32_t mid = lo + ((hi - lo) >> 1);
    mergeSortRec(lo, mid, a, idx, sa, si, base);
    mergeSortRec(mid + 1, hi, a, idx, sa, si, base);
    int64_t i = lo, j = static_cast<int64_t>(mid) + 1, o = static_cast<int64_t>(lo) - base;
    while (i <= mid && j <= hi) {
        if (a[j] >= a[i]) {
            sa[o] = a[i];
            si[o++] = idx[i++];
        } else {
            sa[o] = a[j];
            si[o++] = idx[j++];
        }
    }
    while (i <= mid) {
        sa[o] = a[i];
        si[o++] = idx[i++];
    }
    while (j <= hi) {
        sa[o] = a[j];
        si[o++] = idx[j++];
    }
    for (int64_t k = lo; k <= hi; ++k) {
        a[k] = sa[k - base];
        idx[k] = si[k - base];
    }
}

}  // namespace

template <class T>
void quickSortAscend(int32_t lo, int32_t hi, Un<T>* a, UnInt32* idx) {
    quickSort<Ascend, T>(lo, hi, a, idx);
}
template <class T>
void quickSortDescend(int32_t lo, int32_t hi, Un<T>* a, UnInt32* idx) {
    quickSort<Descend, T>(lo, hi, a, idx);
}
template void quickSortAscend<float>(int32_t, int32_t, Un<float>*, UnInt32*);
template void quickSortAscend<double>(int32_t, int32_t, Un<double>*, UnInt32*);
template void quickSortDescend<float>(int32_t, int32_t, Un<float>*, UnInt32*);
template void quickSortDescend<double>(int32_t, int32_t, Un<double>*, UnInt32*);

}  // namespace qx::geometry

using namespace qx::geometry;

extern "C" {

void PRDS_SORT_QuickSortAscend_32f(int32_t lo, int32_t hi, float* a, int32_t* idx) {
    quickSortAscend<float>(lo, hi, un(a), un(idx));
}
void PRDS_SORT_QuickSortAscend_64f(int32_t lo, int32_t hi, double* a, int32_t* idx) {
    quickSortAscend<double>(lo, hi, un(a), un(idx));
}
void PRDS_SORT_QuickSortDescend_32f(int32_t lo, int32_t hi, float* a, int32_t* idx) {
    quickSortDescend<float>(lo, hi, un(a), un(idx));
}
void PRDS_SORT_QuickSortDescend_64f(int32_t lo, int32_t hi, double* a, int32_t* idx) {
    quickSortDescend<double>(lo, hi, un(a), un(idx));
}

PR_STATUS PRDS_SORT_MergeSortAscend_BufferSize_64f(int32_t n, uint64_t* bytes) {
    if (n < 1) return PR_STS_ERR_FAIL;
    *bytes = 12u * static_cast<uint64_t>(n);
    return PR_STS_OK;
}

PR_STATUS PRDS_SORT_MergeSortAscend_Process_64f(int32_t lo, int32_t hi, double* a, int32_t* idx, void* buffer) {
    if (lo < 0 || hi < 0 || lo >= hi) return PR_STS_ERR_VALUE;
    if (!a || !idx || !buffer) return PR_STS_ERR_NULL;
    const int64_t n = static_cast<int64_t>(hi) - lo + 1;
    auto* sa = unAt<double>(buffer);
    auto* si = reinterpret_cast<UnInt32*>(static_cast<unsigned char*>(buffer) + 8 * n);
    mergeSortRec(lo, hi, a, idx, sa, si, lo);
    return PR_STS_OK;
}
}
