// Sorting of a range of a float array that applies every move to a
// companion array of 32-bit integers, so the caller learns the permutation.
// The quick sorts partition around the first element of each range, which
// fixes the order in which equal values (and their companions) come out;
// they are not stable. The merge sort is stable and needs scratch memory.
// All functions are reentrant; the arrays belong to the caller.
#ifndef QX_PRDS_SORT_H_
#define QX_PRDS_SORT_H_

#include <stdint.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sorts a[lo..hi] (inclusive) in ascending order in place with the same moves
// applied to idx[lo..hi]; nothing happens when hi <= lo. No other test.
void PRDS_SORT_QuickSortAscend_32f(int32_t lo, int32_t hi, float* a, int32_t* idx);
void PRDS_SORT_QuickSortAscend_64f(int32_t lo, int32_t hi, double* a, int32_t* idx);

// The same in descending order.
void PRDS_SORT_QuickSortDescend_32f(int32_t lo, int32_t hi, float* a, int32_t* idx);
void PRDS_SORT_QuickSortDescend_64f(int32_t lo, int32_t hi, double* a, int32_t* idx);

// Scratch of the merge sort for n elements: 12·n bytes (n doubles, then n
// 32-bit integers at byte 8·n). -1 when n < 1; bytes must not be null.
PR_STATUS PRDS_SORT_MergeSortAscend_BufferSize_64f(int32_t n, uint64_t* bytes);

// Stable ascending sort of a[lo..hi] with idx; buffer sized for
// n = hi - lo + 1. -26 when lo < 0, hi < 0 or lo >= hi (tested first); -21
// for a null a, idx or buffer.
PR_STATUS PRDS_SORT_MergeSortAscend_Process_64f(int32_t lo, int32_t hi, double* a, int32_t* idx, void* buffer);

#ifdef __cplusplus
}
#endif

#endif  // QX_PRDS_SORT_H_
