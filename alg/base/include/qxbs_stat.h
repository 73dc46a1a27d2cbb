// Statistics, sorting and selection over plain one-dimensional arrays of the
// element types 8u, 16s, 16u, 32s, 32u, 32f and 64f.
//
// Comparisons are those of the type (signed for 16s and 32s, unsigned for 8u,
// 16u and 32u, ordered <, >, >= for 32f and 64f). The sorting kernels take a
// half-open range [lo, hi) of positions; the selection takes an inclusive
// range [lo, hi] and a rank k counted from 1. Kernels (leading underscore)
// validate nothing, touch only their range and never allocate; the counting
// functions keep 256 bins on the stack or in the caller's array. Where NaN
// values land in a float sort or selection is not specified.
#ifndef QX_QXBS_STAT_H_
#define QX_QXBS_STAT_H_

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- means ---- */

// Integer mean, truncated toward zero; the sum is formed in 64 bits. n < 1
// writes 0.
void _QXBS_Mean_8u(const uint8_t* src, int32_t n, uint8_t* mean);
void _QXBS_Mean_16u(const uint16_t* src, int32_t n, uint16_t* mean);
void _QXBS_Mean_16s(const int16_t* src, int32_t n, int16_t* mean);
void _QXBS_Mean_32s(const int32_t* src, int32_t n, int32_t* mean);
// Sum in double, divided by n in double; the 32f form rounds the quotient to float.
// Finite 64f elements whose sum leaves the double range are summed scaled by a
// power of two (exact) and the mean scaled back, so it stays finite.
void _QXBS_Mean_32f(const float* src, int32_t n, float* mean);
void _QXBS_Mean_64f(const double* src, int32_t n, double* mean);
// Sum and division in single precision.
void _QXBS_Mean_8u32f(const uint8_t* src, int32_t n, float* mean);
void _QXBS_Mean_16u32f(const uint16_t* src, int32_t n, float* mean);
void _QXBS_Mean_16s32f(const int16_t* src, int32_t n, float* mean);
void _QXBS_Mean_32s32f(const int32_t* src, int32_t n, float* mean);

/* ---- population standard deviation ----
 * Integer sources: r = 1.0 / n, S = sum x, Q = sum x^2 in double, variance
 * (Q - S*r*S) * r. 32f and 64f: m = S / n, variance Q / n - m*m. A variance
 * that rounds below zero counts as 0; n = 0 gives NaN. Finite 64f elements
 * whose squares leave the double range are taken scaled by a power of two and
 * the deviation scaled back. */
void _QXBS_StdDev_8u32f(const uint8_t* src, int32_t n, float* sd);
void _QXBS_StdDev_16u32f(const uint16_t* src, int32_t n, float* sd);
void _QXBS_StdDev_16s32f(const int16_t* src, int32_t n, float* sd);
void _QXBS_StdDev_32s32f(const int32_t* src, int32_t n, float* sd);
void _QXBS_StdDev_32f(const float* src, int32_t n, float* sd);
void _QXBS_StdDev_64f(const double* src, int32_t n, double* sd);

/* ---- fill: dst[0..n) = value (integer values truncated to the element width);
 *      n < 1 writes nothing ---- */
void _QXBS_Set_8u(int32_t value, uint8_t* dst, int32_t n);
void _QXBS_Set_16u(int32_t value, uint16_t* dst, int32_t n);
void _QXBS_Set_16s(int32_t value, int16_t* dst, int32_t n);
void _QXBS_Set_32u(uint32_t value, uint32_t* dst, int32_t n);
void _QXBS_Set_32s(int32_t value, int32_t* dst, int32_t n);
void _QXBS_Set_32f(float* dst, int32_t n, float value);
void _QXBS_Set_64f(double* dst, int32_t n, double value);

/* ---- sorting kernels on [lo, hi) ---- */

// Stable insertion sort.
void _QXBS_InsertSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortAscend_64f(double* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_InsertSortDescend_64f(double* a, int32_t lo, int32_t hi);
// Heap sort, heap rooted at lo (max-heap ascending, min-heap descending).
void _QXBS_HeapSortAscend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortAscend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortAscend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortAscend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortAscend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortAscend_64f(double* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_HeapSortDescend_64f(double* a, int32_t lo, int32_t hi);
// Introspective sort: pseudo-median-of-nine quicksort down to ranges of at
// most 64 elements, heap sort when the depth budget 2 x floor(log2 n) runs
// out, one final insertion sort over the whole range.
void _QXBS_IntroSortAscend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortAscend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortAscend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortAscend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortAscend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortAscend_64f(double* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_16s(int16_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_16u(uint16_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_32s(int32_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_32u(uint32_t* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_32f(float* a, int32_t lo, int32_t hi);
void _QXBS_IntroSortDescend_64f(double* a, int32_t lo, int32_t hi);
// Partial sort: afterwards a[lo..lo+k) holds the k smallest (descending: the k
// largest) elements of a[lo..hi) in order; the rest of the range keeps its
// old contents and the values that a[lo..lo+k) held are dropped (the range is
// not a permutation of its input). k is limited to hi - lo; k < 1 does nothing.
void _QXBS_PartialSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_16s(int16_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_16u(uint16_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_32s(int32_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_32u(uint32_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_32f(float* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortAscend_64f(double* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_16s(int16_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_16u(uint16_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_32s(int32_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_32u(uint32_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_32f(float* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_PartialSortDescend_64f(double* a, int32_t lo, int32_t hi, int32_t k);
// Counting sort of bytes, rewritten in place from lo.
void _QXBS_CountSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi);
void _QXBS_CountSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi);
// Counting partial sort: the first k values in order written to a[lo..lo+k);
// a range of fewer than k bytes is written whole.
void _QXBS_CountPartialSortAscend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k);
void _QXBS_CountPartialSortDescend_8u(uint8_t* a, int32_t lo, int32_t hi, int32_t k);

/* ---- sort entry points on positions 0..n-1 ----
 * 8u: insertion sort below 65 elements, counting sort from 65 on; 16s and
 * 16u: introspective sort below 512 elements, an in-place two-pass radix sort
 * from 512 on (same output); the other types: introspective sort. The copying forms copy n elements from src to
 * dst first (src and dst must not overlap). n < 1 does nothing. */
void _QXBS_SortAscend_8u(const uint8_t* src, uint8_t* dst, int32_t n);
void _QXBS_SortAscend_8u_I(uint8_t* a, int32_t n);
void _QXBS_SortAscend_16s(const int16_t* src, int16_t* dst, int32_t n);
void _QXBS_SortAscend_16s_I(int16_t* a, int32_t n);
void _QXBS_SortAscend_16u(const uint16_t* src, uint16_t* dst, int32_t n);
void _QXBS_SortAscend_16u_I(uint16_t* a, int32_t n);
void _QXBS_SortAscend_32s(const int32_t* src, int32_t* dst, int32_t n);
void _QXBS_SortAscend_32s_I(int32_t* a, int32_t n);
void _QXBS_SortAscend_32u(const uint32_t* src, uint32_t* dst, int32_t n);
void _QXBS_SortAscend_32u_I(uint32_t* a, int32_t n);
void _QXBS_SortAscend_32f(const float* src, float* dst, int32_t n);
void _QXBS_SortAscend_32f_I(float* a, int32_t n);
void _QXBS_SortAscend_64f(const double* src, double* dst, int32_t n);
void _QXBS_SortAscend_64f_I(double* a, int32_t n);
void _QXBS_SortDescend_8u(const uint8_t* src, uint8_t* dst, int32_t n);
void _QXBS_SortDescend_8u_I(uint8_t* a, int32_t n);
void _QXBS_SortDescend_16s(const int16_t* src, int16_t* dst, int32_t n);
void _QXBS_SortDescend_16s_I(int16_t* a, int32_t n);
void _QXBS_SortDescend_16u(const uint16_t* src, uint16_t* dst, int32_t n);
void _QXBS_SortDescend_16u_I(uint16_t* a, int32_t n);
void _QXBS_SortDescend_32s(const int32_t* src, int32_t* dst, int32_t n);
void _QXBS_SortDescend_32s_I(int32_t* a, int32_t n);
void _QXBS_SortDescend_32u(const uint32_t* src, uint32_t* dst, int32_t n);
void _QXBS_SortDescend_32u_I(uint32_t* a, int32_t n);
void _QXBS_SortDescend_32f(const float* src, float* dst, int32_t n);
void _QXBS_SortDescend_32f_I(float* a, int32_t n);
void _QXBS_SortDescend_64f(const double* src, double* dst, int32_t n);
void _QXBS_SortDescend_64f_I(double* a, int32_t n);
// Checked forms: QXB_STS_ERR_NULL_PTR for a null pointer, QXB_STS_ERR_SIZE for
// n < 1 (nothing touched then); else 0 after the kernel.
QXB_ALG_STATUS QXBS_SortAscend_8u(const uint8_t* src, uint8_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_8u_I(uint8_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_16s(const int16_t* src, int16_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_16s_I(int16_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_16u(const uint16_t* src, uint16_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_16u_I(uint16_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32s(const int32_t* src, int32_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32s_I(int32_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32u(const uint32_t* src, uint32_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32u_I(uint32_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32f(const float* src, float* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_32f_I(float* a, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_64f(const double* src, double* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortAscend_64f_I(double* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_8u(const uint8_t* src, uint8_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_8u_I(uint8_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_16s(const int16_t* src, int16_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_16s_I(int16_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_16u(const uint16_t* src, uint16_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_16u_I(uint16_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32s(const int32_t* src, int32_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32s_I(int32_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32u(const uint32_t* src, uint32_t* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32u_I(uint32_t* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32f(const float* src, float* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_32f_I(float* a, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_64f(const double* src, double* dst, int32_t n);
QXB_ALG_STATUS QXBS_SortDescend_64f_I(double* a, int32_t n);

/* ---- selection and byte medians ---- */

// Reorders a[lo..hi] (hi included) so that position lo + k - 1 holds the k-th
// smallest element, nothing before it is larger and nothing after it smaller;
// returns lo + k - 1. Requires 1 <= k <= hi - lo + 1.
int32_t _QXBS_QuickSelect_16s(int16_t* a, int32_t lo, int32_t hi, int32_t k);
int32_t _QXBS_QuickSelect_16u(uint16_t* a, int32_t lo, int32_t hi, int32_t k);
int32_t _QXBS_QuickSelect_32s(int32_t* a, int32_t lo, int32_t hi, int32_t k);
int32_t _QXBS_QuickSelect_32u(uint32_t* a, int32_t lo, int32_t hi, int32_t k);
int32_t _QXBS_QuickSelect_32f(float* a, int32_t lo, int32_t hi, int32_t k);
int32_t _QXBS_QuickSelect_64f(double* a, int32_t lo, int32_t hi, int32_t k);
// The k-th smallest byte of src[lo..hi) (k from 1; k < 1 means 1), written
// through value and returned; 256 and nothing written when the range holds
// fewer than k bytes.
int32_t _QXBS_CountSelectAscend_8u(const uint8_t* src, uint8_t* value, int32_t lo, int32_t hi, int32_t k);
// Median of src[lo..hi): odd n the (n/2 + 1)-th smallest byte; even n the two
// middle bytes' mean rounded up, (lower + upper + 1) >> 1; empty range 0.
// Written through median and returned. hist: the caller's 256 bins, cleared
// and filled here.
int32_t _QXBS_CountMedian_8u(const uint8_t* src, uint8_t* median, int32_t lo, int32_t hi, uint32_t* hist);
// The same median over a width x height region with a row step in elements.
void _QXBI_CountMedian_8u(const uint8_t* src, uint8_t* median, int32_t step, QXBI_SIZE roi, uint32_t* hist);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_QXBS_STAT_H_
