// Thread pool of the algorithm library: a fixed set of worker threads that
// lives entirely in memory supplied by the caller and runs parallel loops over
// one- and two-dimensional index ranges, plain or cut into tiles.
//
// Life cycle: size the memory with QXB_THREADPOOL_GetMemSize, create the pool
// in it with QXB_THREADPOOL_Create, pass the handle to loop calls (and to the
// _mt functions of the library), and end it with QXB_THREADPOOL_Destroy; the
// memory stays the caller's throughout and may be reused after Destroy.
//
// A loop call splits the range evenly over the workers, wakes them and returns
// when every index has been processed exactly once; workers that finish early
// take the remaining indices of the others from the far end of their shares.
// The calling thread publishes the loop and waits. It runs indices only in a
// worker's place and under that worker's number: for a loop whose indices all
// fall to one worker, and for a share whose worker is asleep or has not taken
// it up within about two microseconds (a worker that turns up later gets the
// rest of its share back between two tasks). A thread number never has two
// tasks running at once, so scratch indexed by it stays private to one task.
// Loop calls from several threads are serialised (one loop at a time). A loop
// call, BindThreadToCore or Destroy made from a task of the pool (directly, or
// through a loop of another pool that the task runs) would wait for the loop
// that runs the task: it is refused with QXB_STS_ERR_HANDLE and runs nothing.
// Destroy on another thread while a loop or binding call is in progress marks
// the pool dead at once (calls that begin from then on are refused with
// QXB_STS_ERR_HANDLE) and waits for the calls in progress to return before it
// ends the workers. The memory must stay the caller's until every call on the
// pool has returned. The pool never allocates heap memory.
#ifndef QX_QXB_THREADPOOL_H_
#define QX_QXB_THREADPOOL_H_

#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// The address of the pool memory: a 256-byte header followed by one 128-byte
// record per worker.
typedef void* QXB_THREADPOOL_HANDLE;

// Loop bodies. `thread` is the number (0..T-1) of the worker whose place the
// call runs in (on that worker, or on the calling thread in its stead).
// Tasks of one loop run concurrently and must write disjoint data. A task
// cannot report failure: an exception that leaves it ends the program
// (std::terminate), on a worker or on the calling thread alike.
typedef void (*QXB_THREADPOOL_TASK)(void* arg, uint32_t index, uint32_t thread);
typedef void (*QXB_THREADPOOL_TASK_1D_TILED)(void* arg, uint32_t start, uint32_t count, uint32_t thread);
typedef void (*QXB_THREADPOOL_TASK_2D)(void* arg, uint32_t i, uint32_t j, uint32_t thread);
typedef void (*QXB_THREADPOOL_TASK_2D_TILED)(void* arg, uint32_t start_i, uint32_t start_j, uint32_t count_i,
                                             uint32_t count_j, uint32_t thread);

#define QXB_THREADPOOL_HEADER_SIZE 256u /* bytes of the pool header */
#define QXB_THREADPOOL_WORKER_SIZE 128u /* bytes of one worker record */
#define QXB_THREADPOOL_ALIGNMENT 128u   /* required alignment of the pool memory */
#define QXB_THREADPOOL_MAX_THREADS 64u  /* largest explicit thread count */
#define QXB_THREADPOOL_VERSION 0x04202B23u

// Sizes the pool memory for `threads` workers (0: one per online CPU, not
// limited to 64): *size = T x 128 + 256, *alignment = 128.
// Null size or alignment: QXB_STS_ERR_NULL_PTR; threads above 64 (taken as an
// unsigned number, so negative counts too): QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXB_THREADPOOL_GetMemSize(uint32_t threads, uint32_t* size, uint32_t* alignment);

// Creates the pool in `memory` (owned by the caller, `size` and `alignment` as
// GetMemSize gave them for the same count, address 128-byte aligned) and
// stores the handle (the memory address) in *handle. Starts T workers, waits
// until each has reported in and pins each to all online CPUs.
// Null memory or handle: QXB_STS_ERR_NULL_PTR; threads below 0 or above 64, a
// size or alignment that does not match, a misaligned address, or memory that
// holds a live pool (created and not yet destroyed): QXB_STS_ERR_BAD_ARG. If a synchronisation object or a worker
// thread cannot be started, the workers already running are stopped and joined, the objects made are destroyed, *handle
// is left unchanged and QXB_STS_ERR is returned.
QXB_ALG_STATUS QXB_THREADPOOL_Create(int32_t threads, void* memory, uint32_t size, uint32_t alignment,
                                     QXB_THREADPOOL_HANDLE* handle);

// Stops and joins the workers and destroys the synchronisation objects. The
// memory stays the caller's; the pool is marked dead before any thread is
// touched, so a second Destroy, and every other call on the dead pool (or
// on memory that holds no live pool), returns QXB_STS_ERR_HANDLE and touches
// no thread. Loop and binding calls already in progress on other threads
// finish first: Destroy returns after them.
// Null pool: QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXB_THREADPOOL_Destroy(QXB_THREADPOOL_HANDLE pool);

// Runs task(arg, index, thread) once for every index in 0..range-1; a negative
// range counts as 0. Returns 0 when every index has been processed.
// Null pool or task: QXB_STS_ERR_NULL_PTR, nothing runs.
QXB_ALG_STATUS QXB_THREADPOOL_Compute1D(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK task, void* arg, int32_t range);

// Runs task(arg, start, count, thread) once for each of the ceil(range / tile)
// tiles: start = t x tile, count = min(range - start, tile).
// Null pool or task: QXB_STS_ERR_NULL_PTR; tile below 1: QXB_STS_ERR_BAD_ARG;
// an empty (or negative) range returns 0 and runs nothing.
QXB_ALG_STATUS QXB_THREADPOOL_Compute1DTiled(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_1D_TILED task, void* arg,
                                             int32_t range, int32_t tile);

// Runs task(arg, i, j, thread) once for every i < range_i, j < range_j
// (negative ranges count as 0; an empty range returns 0 and runs nothing).
// Null pool or task: QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXB_THREADPOOL_Compute2D(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D task, void* arg,
                                        int32_t range_i, int32_t range_j);

// Runs task(arg, start_i, start_j, count_i, count_j, thread) once for every
// pair of an i-tile and a j-tile, start and count per dimension as in the 1-D
// tiled loop. Null pool or task: QXB_STS_ERR_NULL_PTR; a tile below 1:
// QXB_STS_ERR_BAD_ARG; an empty range returns 0 and runs nothing.
QXB_ALG_STATUS QXB_THREADPOOL_Compute2DTiled(QXB_THREADPOOL_HANDLE pool, QXB_THREADPOOL_TASK_2D_TILED task, void* arg,
                                             int32_t range_i, int32_t range_j, int32_t tile_i, int32_t tile_j);

// Writes the number of workers. Null pool or count: QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXB_THREADPOOL_GetThreadsCnt(QXB_THREADPOOL_HANDLE pool, uint32_t* count);

// Pins the workers and the calling thread. Bit c of `mask` names CPU c (only
// CPUs 0..63 can be named). Mask 0: everything on all online CPUs. Mode 1:
// everything on the named CPUs. Mode 2: the calling thread on the named CPUs,
// worker i on the single CPU list[i mod k] of the k named CPUs in ascending
// order. After mode 1 or 2 the mask is kept in the pool header.
// Null pool: QXB_STS_ERR_NULL_PTR; a bit beyond the online CPUs:
// QXB_STS_ERR_PARAM_VALUE; another mode with a non-zero mask: QXB_STS_ERR_MODE.
// A call that begins once Destroy has marked the pool dead is refused with
// QXB_STS_ERR_HANDLE.
QXB_ALG_STATUS QXB_THREADPOOL_BindThreadToCore(QXB_THREADPOOL_HANDLE pool, uint64_t mask, uint32_t mode);

// The number of online CPUs (at least 1).
int32_t QXB_THREADPOOL_GetCpuCoreNum(void);

// The version constant QXB_THREADPOOL_VERSION.
uint32_t QXBTHREADPOOL_GetVersion(void);

// (a x b) / d with a 64-bit product, truncated toward zero; 0 when d is 0.
uint64_t QXB_THREADPOOL_multiply_divide(int32_t a, int32_t b, int32_t d);

// a / b (truncated), plus 1 when the remainder is not 0; 0 when b is 0; a
// result beyond the 32-bit range saturates.
int32_t QXB_THREADPOOL_divide_round_up(int32_t a, int32_t b);

// The smaller of a and b.
int32_t QXB_THREADPOOL_min(int32_t a, int32_t b);

// Atomically decrements *value unless it is 0 (sequentially consistent
// compare-and-swap); returns 1 when it did, 0 when the value was 0 or the
// pointer is null.
int32_t QXB_THREADPOOL_atomic_decrement(uint32_t* value);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXB_THREADPOOL_H_
