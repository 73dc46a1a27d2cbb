// Internal helpers of the sparse kernels and the sparse Cholesky solver:
// element types of alignment 1 for arrays carved without alignment, record
// carving, record validation, a bounded bump area over a caller buffer, and
// the kernels with explicit byte limits that the solvers call.
#ifndef QX_SPARSE_INTERNAL_H_
#define QX_SPARSE_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include "prm_sparse.h"

namespace qx::graphopt {

// Arrays carved back to back may start at any byte: read them through types
// of alignment 1 (plain loads on x86-64, and no undefined behaviour).
typedef int32_t UI32 __attribute__((aligned(1)));
typedef double UF64 __attribute__((aligned(1)));

inline UI32* colArr(const PRMT_MSP_F64* a) { return reinterpret_cast<UI32*>(a->pCol); }
inline UI32* rowArr(const PRMT_MSP_F64* a) { return reinterpret_cast<UI32*>(a->pRow); }
inline UF64* valArr(const PRMT_MSP_F64* a) { return reinterpret_cast<UF64*>(a->pVal); }

inline bool isCompressed(const PRMT_MSP_F64* a) { return a->nCount == -1; }

// Entries present: start[n] of a compressed record, the count of a triplet.
// Only for records that passed validRecord().
inline int32_t entriesOf(const PRMT_MSP_F64* a) { return isCompressed(a) ? colArr(a)[a->nCols] : a->nCount; }

// Checks a record's shape before a kernel walks it: dimensions not negative,
// arrays present, column starts ascending from 0 and within the capacity
// (compressed), count within the capacity (triplet), every index inside the
// matrix. O(entries).
bool validRecord(const PRMT_MSP_F64* a);

// Bytes of a record carved with the given capacity.
inline uint64_t carveBytes(int32_t n, int32_t cap, bool values, bool triplet) {
    uint64_t c = cap > 0 ? static_cast<uint64_t>(cap) : 0;
    uint64_t colEntries = triplet ? c : static_cast<uint64_t>(n) + 1;
    return 48 + 4 * colEntries + 4 * c + (values ? 8 * c : 0);
}

// Carves a record at `at`: head cleared and filled, arrays directly behind it.
PRMT_MSP_F64* carveRecord(uint8_t* at, int32_t m, int32_t n, int32_t cap, bool values, bool triplet);

// A byte-bounded bump area over a caller buffer.
struct Area {
    uint8_t* base;
    uint64_t used;
    uint64_t limit;
    uint8_t* cur() const { return base + used; }
    uint64_t left() const { return limit > used ? limit - used : 0; }
    // Pads to `align` bytes (absolute address) and reserves `bytes`; null
    // when that passes the limit.
    uint8_t* take(uint64_t bytes, uint64_t align = 1);
};

// Kernels with byte limits. Each places its result at buf, writes nothing
// beyond `limit` bytes and returns null when the result would not fit (or for
// a bad operand); *used receives the bytes placed. Operands must have passed
// validRecord().
PRMT_MSP_F64* transposeKernel(const PRMT_MSP_F64* a, bool values, uint8_t* buf, uint64_t limit, uint64_t* used);
PRMT_MSP_F64* multiplyKernel(const PRMT_MSP_F64* a, const PRMT_MSP_F64* b, uint8_t* buf, uint64_t limit,
                             uint64_t* used);
PRMT_MSP_F64* addKernel(const PRMT_MSP_F64* a, const PRMT_MSP_F64* b, double alpha, double beta, uint8_t* buf,
                        uint64_t limit, uint64_t* used);
PRMT_MSP_F64* compressKernel(const PRMT_MSP_F64* t, uint8_t* buf, uint64_t limit, uint64_t* used);

// Size of PRM_Cholseky_BufferSize_64f in 64 bits (counts assumed >= 1).
uint64_t choleskyBytes(int64_t rows, int64_t cols, int64_t nnz);

// Approximate minimum degree ordering of the graph of A + A^T (diagonal
// dropped) for a square compressed A; dense rows are ordered last and the
// result is the postorder of the assembly tree. Writes n + 1 entries to perm
// (perm[0..n-1] the ordering). Works in at most `limit` bytes of work; false
// when they do not suffice.
bool amdOrder(const PRMT_MSP_F64* a, UI32* perm, uint8_t* work, uint64_t limit);

// The dense-row threshold of the ordering for n unknowns.
int32_t amdDenseThreshold(int32_t n);

// Solves a compressed square A x = b in at most `limit` bytes of buf, as
// PRM_Cholesky_Process_64f describes; b is written only on success.
PR_STATUS choleskySolve(const PRMT_MSP_F64* a, double* b, uint8_t* buf, uint64_t limit);

// Symbolic analysis that the solve performs, exposed for the tests: ordering,
// elimination tree, postorder and column counts of the permuted upper
// triangle. Each output array holds n entries (perm n + 1).
struct SymbolicView {
    UI32* perm;
    UI32* pinv;
    UI32* parent;
    UI32* post;
    UI32* colCount;
    double lnz;
};

// Runs the analysis of the solve into `work` (limit bytes) and fills `out`
// with pointers into it; false when it does not fit or A is not square.
bool choleskyAnalyse(const PRMT_MSP_F64* a, uint8_t* work, uint64_t limit, SymbolicView* out);

// Record tools shared by the PRMT_MSP_ functions and the solvers (records
// assumed valid): copy of arrays into a record's own arrays (-1 when they do
// not fit), in-place compression through a scratch buffer, and products with
// dense vectors (y cleared first).
PR_STATUS copyRecord(PRMT_MSP_F64* dst, const PRMT_MSP_F64* src);
PR_STATUS compressInPlace(PRMT_MSP_F64* a, uint8_t* buffer);
void mulVec(const PRMT_MSP_F64* a, const double* x, double* y);
void transMulVec(const PRMT_MSP_F64* a, const double* x, double* y);
double mulVecCtAb(const PRMT_MSP_F64* a, const double* u, const double* v);

}  // namespace qx::graphopt

#endif  // QX_SPARSE_INTERNAL_H_
