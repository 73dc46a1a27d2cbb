// The checkerboard grid ordering on a thread pool: the forms of the two
// ordering entries (qxbi_cbsort.h) that the detector drivers (cbcorner.cpp)
// call with their pool. The results are those of the serial entries bit for
// bit.
#ifndef QX_CBSORT_POOL_H_
#define QX_CBSORT_POOL_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"
#include "qxbi_cbsort.h"

namespace qx::target {

// Scratch bytes of the ordering of n corners (n above 10000 counts as 10000)
// with per-thread blocks for a pool of up to `threads` workers: threads
// below 2 give the serial size (_QXBI_CheckerboardCornerSortBufferSize_8u);
// UINT64_MAX when the layout does not fit 64 bits.
uint64_t cornerSortBufferSize(int32_t n, int32_t threads);

// _QXBI_CheckerboardCornerSort_8u_C1R and _QXBI_CheckerboardCornerSortMul_8u_C1R
// with the per-corner steps (window statistics, neighbour search) in tiles
// on the pool's workers, and in the multi-board form the finishing of each
// board of up to 1024 corners; scratch of cornerSortBufferSize(n, threads)
// bytes. A null pool, threads below 1, or a pool with more workers than
// threads runs everything on the calling thread. The calling thread waits
// for the pool's loops: never call these from a task of the same pool.
void cornerSort(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, float* points,
                int32_t* ids, uint32_t* count, QXBI_SIZE* pattern, QXB_ALG_STATUS* status, QXBI_CB_SORT_CFG cfg,
                void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);
void cornerSortMul(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* corners, int32_t n, int32_t* boards,
                   float* points, int32_t* ids, int32_t* counts, QXBI_SIZE* patterns, QXB_ALG_STATUS* statuses,
                   QXBI_CB_SORT_CFG cfg, void* scratch, QXB_THREADPOOL_HANDLE pool, int32_t threads);

}  // namespace qx::target

#endif  // QX_CBSORT_POOL_H_
