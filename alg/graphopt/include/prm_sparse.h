// Sparse matrices in compressed-column and triplet form, the kernels that
// build them (transpose, product, weighted sum, compression), a triplet text
// reader and a sparse Cholesky solver for symmetric positive definite systems
// (approximate minimum degree ordering, symbolic analysis, up-looking
// factorisation, permuted triangular solves).
//
// Nothing here allocates: every kernel carves its arrays in sequence from one
// caller buffer and reports the bytes it placed, and every solver has a
// companion size function. Arrays carved by the kernels follow each other
// without alignment, so the value array of a carved record may be misaligned
// for double; the library reads such arrays through types of alignment 1.
//
// Results are PR_STATUS: 0, PR_STS_ERR_FAIL (-1: a product that needs more
// room than its counts allow), PR_STS_ERR_NULL (-21: null argument, malformed
// record, zero count), PR_STS_ERR_OVERFLOW (-22: negative count),
// PR_STS_ERR_NOT_POSDEF (-3003: not square, not positive definite, factor or
// solution out of bounds); the contracts below give them by number.
//
// Threads: no global state; concurrent calls need separate buffers.
#ifndef QX_PRM_SPARSE_H_
#define QX_PRM_SPARSE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pr_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sparse matrix record (48 bytes). Compressed form (nCount == -1): pCol holds
// nCols + 1 column starts, the entries of column j at positions
// pCol[j] .. pCol[j+1] - 1, in no particular row order. Triplet form
// (nCount >= 0): entry k is (pRow[k], pCol[k], pVal[k]) for k < nCount.
// Indices are 0-based; duplicate positions are allowed in both forms (the
// product and the weighted sum add them, compression keeps them apart).
// pVal is null for a pattern-only matrix.
typedef struct PRMT_MSP_F64 {
    int32_t nCap;    // 0:  entries the row and value arrays can hold
    int32_t nRows;   // 4:  m
    int32_t nCols;   // 8:  n
    int32_t nPad;    // 12: not used
    int32_t* pCol;   // 16: column starts (compressed) or columns (triplet)
    int32_t* pRow;   // 24: row of each entry
    int32_t nCount;  // 32: -1 compressed, else the number of triplet entries
    int32_t nPad2;   // 36: not used
    double* pVal;    // 40: value of each entry, or null
} PRMT_MSP_F64;

/* ---------------------------------------------------------------------------
 * Sparse Cholesky
 * ------------------------------------------------------------------------- */

// Solves A x = b for a symmetric positive definite n x n matrix A in either
// form and writes x over b. Only the entries on and above the diagonal enter
// the factor; the ordering looks at the pattern of A + A^T. A triplet A is
// compressed at the start of buf first (duplicates then are not summed: the
// factor takes one of them). buf must hold PRM_Cholseky_BufferSize_64f(n, n,
// nonzeros of A) bytes (nonzeros = nCount of a triplet, pCol[n] of a
// compressed A); the solve never writes beyond that size.
// Returns 0; -21 for a null argument or a malformed record (an index outside
// the matrix, column starts out of order, a count beyond the capacity);
// -3003 when A is not square, not positive definite, when its factor does not
// fit in the buffer or the solution would not be finite. On failure b is
// unchanged. A and its arrays are only read.
PR_STATUS PRM_Cholesky_Process_64f(const PRMT_MSP_F64* A, double* b, void* buf);

// Buffer bytes of PRM_Cholesky_Process_64f: (28 rows + 144 columns + 84
// nonzeros + 404) rounded up to a multiple of 128, computed in 64 bits.
// Returns -21 for a null out or a zero count, -22 for a negative count.
// The solve then holds a factor of about 11 n + 5 nnz entries (a triplet
// upper triangle, the tightest case) and more for compressed input; a factor
// with more fill makes the solve fail with -3003.
PR_STATUS PRM_Cholseky_BufferSize_64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size);

// Solves (J^T J + D) x = J^T r for J (m x n), r (m x k, usually k = 1) and D
// (n x n), all in either form, with values. x receives n doubles (a row absent
// from J^T r is 0; with several columns in r a later column overwrites an
// earlier one). The matrices are only read.
// buf must hold PRM_CholeskyLM_BufferSize_64f(m, n, nnz(J) + nnz(r) +
// nnz(D)) bytes; the counts of that call mean: a = rows of J, b = columns of
// J, c = the nonzeros of J, r and D together. The function reads those
// counts from the records and returns -1, before writing beyond that size,
// when the products it forms need more room than the size of those counts
// (for example when J^T J fills in densely), as it does when a kernel yields
// nothing. Returns 0, -1, -21 (null argument or malformed record) or the
// solve's status (-3003); x is written only on success.
PR_STATUS PRM_CholeskyLM_Process_64f(const PRMT_MSP_F64* J, const PRMT_MSP_F64* r, const PRMT_MSP_F64* D, double* x,
                                     void* buf);

// Buffer bytes of PRM_CholeskyLM_Process_64f for the counts a, b, c described
// there: (36 a + 72 b + 92 c + 456) rounded up to a multiple of 128, in 64
// bits. -21 for a null out or a zero count, -22 for a negative count.
PR_STATUS PRM_CholeskyLM_BufferSize_64f(int32_t a, int32_t b, int32_t c, uint64_t* size);

/* ---------------------------------------------------------------------------
 * Kernels. Each places its result record at the start of buf, its arrays
 * directly behind the 48-byte head, and returns it (null on failure: a null
 * or malformed operand, an operand not compressed, mismatched dimensions).
 * The out size receives the bytes placed in buf; the caller places its next
 * object behind them. The operands are only read.
 * ------------------------------------------------------------------------- */

// A^T (compressed, n x m); values when the flag is non-zero and A has them.
// Places R and m row counters: 48 + 4 (m + 1) + 4 nnz (+ 8 nnz with values)
// + 4 m bytes, written to *outSize.
PRMT_MSP_F64* PRM_EQUA_CHOLESKY_transpose(const PRMT_MSP_F64* A, int32_t values, void* buf, uint64_t* outSize);

// A B (compressed, A's columns = B's rows); both operands must carry values.
// The product's nonzeros are counted first and R is placed with exactly that
// capacity, so buf needs PRM_EQUA_CHOLESKY_Mul_Buffsize64f(rows of A, columns
// of B, nonzeros of the product) bytes. The bytes placed are ADDED to *outSize
// (callers pass 0). Duplicate positions of the operands are summed.
PRMT_MSP_F64* PRM_EQUA_CHOLESKY_multiply(const PRMT_MSP_F64* A, const PRMT_MSP_F64* B, void* buf, uint64_t* outSize);

// alpha A + beta B (compressed, same dimensions), capacity nnz(A) + nnz(B);
// values when both operands carry them, else the pattern only. buf needs
// PRM_EQUA_CHOLESKY_Add_Buffsize64f(rows, columns, nnz(A) + nnz(B)) bytes.
// Duplicate positions are summed.
PRMT_MSP_F64* PRM_EQUA_CHOLESKY_add(const PRMT_MSP_F64* A, const PRMT_MSP_F64* B, void* buf, uint64_t* outSize,
                                    double alpha, double beta);

// The compressed copy of a triplet T (capacity = its count, values when T has
// them, duplicates kept as separate entries, entries in input order within a
// column); T itself when it is already compressed (outSize untouched). buf
// needs PRM_EQUA_CHOLESKY_Css_Buffsize64f(rows, columns, count) bytes.
PRMT_MSP_F64* PRM_Cholesky_compress(const PRMT_MSP_F64* T, void* buf, uint64_t* outSize);

// Reads "%lg %lg %lg\n" lines (1-based row, 1-based column, value) from an
// open stream into a triplet record with values placed at buf, until the
// first line that does not give three numbers. On entry *outSize must hold
// the byte count of buf (an in/out argument: the reader never writes beyond
// it); on return it holds the bytes used, 64 + 32 x capacity. The capacity
// starts at 1 and doubles as entries arrive. Returns null for a null stream,
// buffer or size, a buffer below 64 bytes, an index below 1, not finite or
// beyond the 32-bit range, or when the next doubling would not fit.
PRMT_MSP_F64* PRM_Cholesky_load(FILE* stream, void* buf, uint64_t* outSize);

// Writes the entries of a compressed A, column by column, into T's arrays in
// triplet arrangement (row, column and value at positions 0, 1, ...): copies
// A's rows, columns and capacity to T and sets T's count to the number of
// entries, so that T reads as a triplet record. T's arrays must hold A's
// entries; nothing happens for a null or non-compressed A or a null T.
void PRM_EQUA_CHOLESKY_ccs_triple(const PRMT_MSP_F64* A, PRMT_MSP_F64* T);

// Scratch sizes of the kernels, in 64 bits; 0, or -21 for a null out, -22 for
// a negative count.
// Product: (44 rows of A + 4 columns of B + 72 nonzeros of the product + 100)
// rounded up to a multiple of 128.
PR_STATUS PRM_EQUA_CHOLESKY_Mul_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size);
// Weighted sum (nnz = nnz(A) + nnz(B)): 8 rows + 4 columns + 16 nnz + 100, or
// what the sum places when that is more (12 rows + 4 columns + 12 nnz + 52,
// for matrices with more rows than nonzeros).
PR_STATUS PRM_EQUA_CHOLESKY_Add_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size);
// Compression: 8 columns + 16 nonzeros + 52 (rows not read).
PR_STATUS PRM_EQUA_CHOLESKY_Css_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(PRMT_MSP_F64) == 48, "PRMT_MSP_F64 is 48 bytes");
static_assert(offsetof(PRMT_MSP_F64, pCol) == 16, "PRMT_MSP_F64 layout");
static_assert(offsetof(PRMT_MSP_F64, pRow) == 24, "PRMT_MSP_F64 layout");
static_assert(offsetof(PRMT_MSP_F64, nCount) == 32, "PRMT_MSP_F64 layout");
static_assert(offsetof(PRMT_MSP_F64, pVal) == 40, "PRMT_MSP_F64 layout");
#endif

#endif  // QX_PRM_SPARSE_H_
