// Board location internals shared with the tests.
#ifndef QX_CALIBBOARD_INTERNAL_H_
#define QX_CALIBBOARD_INTERNAL_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"

namespace qx::target {

// Id of an empty grid cell (both components).
constexpr int32_t kEmptyCell = static_cast<int32_t>(0x80000000u);

// Grid organisation of the coded boards: the cells of an nc x nr grid
// (points (x, y), ids (column, row); empty cells hold kEmptyCell ids) are
// emitted in the orientation's visiting order with their ids turned about
// the reference corner (refC, refR) onto the code's board position (codeC,
// codeR). Orientations 2, 4, 5 and 7 transpose the ids and the pattern.
// Returns the number of points written to pts / ids (room for nc x nr), or
// -1 for an orientation outside 1..8.
// One block of the board locator's scratch: its first byte (null when only
// sizing) and the bytes carved for it (a multiple of 128).
struct ScratchBlock {
    void* at;
    uint64_t bytes;
};

// The board locator's scratch as carved from `base` for a region, a board
// {columns, rows}, a pool and a thread count. Every route's blocks start at
// the first 128-byte boundary at or after base: the checkerboard routes use
// invMask and cbScratch, the coded routes those and the coded blocks after
// them, the circle routes reduced, records and circleScratch, the framed
// route framed and framedScratch. total is what the size functions report
// (UINT64_MAX when no size fits).
struct CalibboardScratch {
    ScratchBlock invMask, cbScratch;
    ScratchBlock codedPts, codedIds, idsF, gridPts, gridIds, decode, codedScratch;
    ScratchBlock reduced, records, circleScratch;
    ScratchBlock framed, framedScratch;
    uint64_t total;
};
CalibboardScratch calibboardScratch(void* base, QXBI_SIZE region, QXBI_SIZE board, QXB_THREADPOOL_HANDLE pool,
                                    int32_t threads);

int32_t organiseByMark(const float* gridPts, const int32_t* gridIds, int32_t nc, int32_t nr, int32_t refC, int32_t refR,
                       int32_t codeC, int32_t codeR, int32_t orientation, float* pts, int32_t* ids, QXBI_SIZE* pattern);

}  // namespace qx::target

#endif  // QX_CALIBBOARD_INTERNAL_H_
