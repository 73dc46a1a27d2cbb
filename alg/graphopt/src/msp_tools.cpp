// PRMT_MSP_* tools: placement of fixed-capacity sparse records, triplet
// building, conversions, copy, algebra through the sparse kernels, and
// products with dense vectors.
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "prm_matrix.h"
#include "prmt_mat.h"
#include "prmt_msp.h"
#include "qx_scratch.h"
#include "sparse_internal.h"

namespace qx::graphopt {

namespace {

using qx::common::round128;

// The record's layout: the 128-byte head, then the column, row and value
// arrays, each on a 128-byte boundary (base null: the byte count only).
struct MspBlocks {
    // Both pointers point into the block handed to mspLayout; they are not read when only the byte
    // count is wanted.
    int32_t *col, *row;
    double* val;
};
// The column array takes max(capacity, cols + 1) entries because the same array holds one column
// index per entry in triplet form and cols + 1 column starts in compressed form. For example, cols
// = 3 and capacity = 2 give 4 column entries, 2 row entries and 2 values. The returned figure is
// the carver's running byte total after the head and all three arrays.
uint64_t mspLayout(int32_t cols, int32_t capacity, void* base, MspBlocks* b) {
    const uint64_t cap = static_cast<uint64_t>(capacity);
    const uint64_t colEntries = std::max<uint64_t>(cap, static_cast<uint64_t>(cols) + 1);
    qx::common::ScratchCarver carver(base);
    carver.takeBytes(128);
    b->col = carver.take<int32_t>(colEntries);
    b->row = carver.take<int32_t>(cap);
    b->val = carver.take<double>(cap);
    return carver.bytes();
}

// Entries the column array can take: max(capacity, columns + 1) as placed,
// but never more than the room in front of the row array when the record
// has the placed layout (the columns may have been changed since).
int64_t colRoom(const PRMT_MSP_F64* t) {
    int64_t room = std::max<int64_t>(t->nCap, static_cast<int64_t>(t->nCols) + 1);
    const auto c = reinterpret_cast<uintptr_t>(t->pCol);
    const auto r = reinterpret_cast<uintptr_t>(t->pRow);
    // The cap applies only when the row array lies after the column array, and the distance is
    // counted in 4-byte entries. For example, pCol at 0x1000 and pRow at 0x1080 limit the column
    // array to 32 entries even if nCols + 1 is larger.
    if (r > c) room = std::min<int64_t>(room, static_cast<int64_t>((r - c) / 4));
    return room;
}

// A record passes when its count is between 0 and its capacity and all three arrays are present.
// AddEle, AddBlk and the SetEle/AccEle checks rely on this before writing entries.
bool tripletOk(const PRMT_MSP_F64* t) {
    return t && t->nCount >= 0 && t->nCount <= t->nCap && t->pRow && t->pCol && t->pVal;
}

PR_STATUS appendEntry(PRMT_MSP_F64* t, int32_t row, int32_t col, double v) {
    // The new entry must fit both the capacity and the column array's room. No existing entry at
    // the same position is looked for, so triplets can hold repeated positions.
    if (t->nCount >= t->nCap || t->nCount >= colRoom(t)) return PR_STS_ERR_FAIL;
    // The post-increment gives the index of the slot being filled and grows the count in one step.
    const int32_t k = t->nCount++;
    rowArr(t)[k] = row;
    colArr(t)[k] = col;
    valArr(t)[k] = v;
    return 0;
}

// A linear scan that returns the first entry at (row, col), or -1 when there is none. With
// repeated positions, only the earliest one is ever found.
int32_t findEntry(const PRMT_MSP_F64* t, int32_t row, int32_t col) {
    const UI32* ri = rowArr(t);
    const UI32* ci = colArr(t);
    for (int32_t k = 0; k < t->nCount; ++k)
        if (ri[k] == row && ci[k] == col) return k;
    return -1;
}

// The first checks of SetEle and AccEle: the position must lie inside the
// matrix (a column beyond the column count would make a record that every
// kernel refuses).
PR_STATUS setAccChecks(const PRMT_MSP_F64* t, int32_t row, int32_t col) {
    if (!tripletOk(t)) return PR_STS_ERR_NULL;
    if (row < 0 || row >= t->nRows || col < 0 || col >= t->nCols) return PR_STS_ERR_FAIL;
    return 0;
}

}  // namespace

// Copies src's arrays into dst (dst's arrays, its head kept apart from form
// and count). -1 when the dimensions differ or dst cannot hold src.
PR_STATUS copyRecord(PRMT_MSP_F64* dst, const PRMT_MSP_F64* src) {
    // Dimensions must match exactly; capacity is then checked against what src really uses. That
    // is cols + 1 column starts when compressed, and one column index per entry otherwise.
    if (dst->nRows != src->nRows || dst->nCols != src->nCols) return PR_STS_ERR_FAIL;
    const bool compressed = isCompressed(src);
    const int64_t colEntries = compressed ? static_cast<int64_t>(src->nCols) + 1 : src->nCount;
    const int32_t entries = entriesOf(src);
    if (colEntries > colRoom(dst) || entries > dst->nCap) return PR_STS_ERR_FAIL;
    // Row and value arrays are needed only when there are entries to copy. A src without values (a
    // pattern) does not need a dst value array.
    if (entries > 0 && (!dst->pRow || (src->pVal && !dst->pVal))) return PR_STS_ERR_FAIL;
    if (colEntries > 0 && !dst->pCol) return PR_STS_ERR_FAIL;
    // When copying a record onto itself, only the count is rewritten. memmove allows overlapping
    // source and destination ranges.
    if (dst != src) {
        memmove(dst->pCol, src->pCol, 4 * static_cast<size_t>(colEntries));
        memmove(dst->pRow, src->pRow, 4 * static_cast<size_t>(entries));
        if (src->pVal) memmove(dst->pVal, src->pVal, 8 * static_cast<size_t>(entries));
    }
    // The count is written only after every check has passed, so a failing call leaves dst
    // unchanged.
    dst->nCount = src->nCount;
    return 0;
}

// Compresses a triplet record in its own arrays through buffer.
PR_STATUS compressInPlace(PRMT_MSP_F64* a, uint8_t* buffer) {
    // An already compressed record returns at once and never touches buffer.
    if (isCompressed(a)) return 0;
    uint64_t used = 0;
    // The kernel is given no byte limit, so buffer must be sized by the caller, for example with
    // the bufsize functions. The compressed result lives in buffer and is copied back into a. If
    // a's column array cannot hold cols + 1 starts, this fails and a stays in triplet form.
    PRMT_MSP_F64* c = compressKernel(a, buffer, std::numeric_limits<uint64_t>::max(), &used);
    if (!c) return PR_STS_ERR_NULL;
    return copyRecord(a, c);
}

// Computes y = A x. y is cleared first because both forms accumulate into it. In compressed form,
// column j's entries run from ap[j] to ap[j + 1] - 1. In triplet form, repeated positions add up:
// entries (0,1,2.0) and (0,1,3.0) with x[1] = 1 give y[0] = 5.
void mulVec(const PRMT_MSP_F64* a, const double* x, double* y) {
    memset(y, 0, 8 * static_cast<size_t>(a->nRows));
    const UI32* ai = rowArr(a);
    const UI32* ap = colArr(a);
    const UF64* ax = valArr(a);
    if (isCompressed(a)) {
        for (int32_t j = 0; j < a->nCols; ++j) {
            const double xj = x[j];
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) y[ai[p]] += ax[p] * xj;
        }
    } else {
        for (int32_t k = 0; k < a->nCount; ++k) y[ai[k]] += ax[k] * x[ap[k]];
    }
}

// Computes y = Aᵀ x. The compressed path writes each y[j] as a whole dot product. The triplet path
// scatters into y, which is why y is cleared first.
void transMulVec(const PRMT_MSP_F64* a, const double* x, double* y) {
    memset(y, 0, 8 * static_cast<size_t>(a->nCols));
    const UI32* ai = rowArr(a);
    const UI32* ap = colArr(a);
    const UF64* ax = valArr(a);
    if (isCompressed(a)) {
        for (int32_t j = 0; j < a->nCols; ++j) {
            double s = 0.0;
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) s += ax[p] * x[ai[p]];
            y[j] = s;
        }
    } else {
        for (int32_t k = 0; k < a->nCount; ++k) y[ap[k]] += ax[k] * x[ai[k]];
    }
}

// a b c, formed left to right as the form's terms are. Where a b or the
// product leaves the normal range (a b overflowing or underflowing before c
// brings it back, or a result below the normal range) for finite factors
// that are not 0, it is formed from the factors' mantissas and exponents
// instead, so that only a product that truly leaves the range does so.
static double tripleProduct(double a, double b, double c) {
    // The product is formed left to right, (a·b)·c, as in the plain formula.
    const double ab = a * b;
    const double t = ab * c;
    const bool normal = fabs(ab) >= DBL_MIN && fabs(ab) <= DBL_MAX && fabs(t) >= DBL_MIN && fabs(t) <= DBL_MAX;
    // Zero, infinite or NaN factors, and products that stay normal, keep the plain result.
    if (normal || !isfinite(a) || !isfinite(b) || !isfinite(c) || a == 0.0 || b == 0.0 || c == 0.0) return t;
    int ea = 0, eb = 0, ec = 0;
    // Each mantissa from frexp lies in [0.5, 1), so m lies in [0.125, 1) and cannot overflow; the
    // exponents are added as integers. For example, 1e200 · 1e200 · 1e-200 gives ab = inf
    // directly, but this route returns about 1e200.
    const double m = frexp(a, &ea) * frexp(b, &eb) * frexp(c, &ec);
    return ldexp(m, ea + eb + ec);
}

// Sums A[i][j] · v[i] · u[j] over the stored entries, that is vᵀ A u. Each term goes through
// tripleProduct so that an out-of-range intermediate does not spoil it. Repeated triplet positions
// each add their own term.
double mulVecCtAb(const PRMT_MSP_F64* a, const double* u, const double* v) {
    const UI32* ai = rowArr(a);
    const UI32* ap = colArr(a);
    const UF64* ax = valArr(a);
    double s = 0.0;
    if (isCompressed(a)) {
        for (int32_t j = 0; j < a->nCols; ++j)
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) s += tripleProduct(ax[p], v[ai[p]], u[j]);
    } else {
        for (int32_t k = 0; k < a->nCount; ++k) s += tripleProduct(ax[k], v[ai[k]], u[ap[k]]);
    }
    return s;
}

}  // namespace qx::graphopt

using namespace qx::graphopt;

extern "C" {

// The sizes below take 31-bit counts with factors of at most 32 and sums of
// a few such terms (and of the kernels' sizes, below 2^48): none can pass
// 2^64 - 1.
static_assert(8 * (32ull * INT32_MAX) + 4 * (uint64_t{1} << 48) < (uint64_t{1} << 52), "size figures fit in 64 bits");

// rows only gates validity. The size depends on cols and capacity alone, and 0 marks invalid
// input.
uint64_t PRMT_MSP_BufSize_f64(int32_t rows, int32_t cols, int32_t capacity) {
    if (rows < 1 || cols < 0 || capacity < 0) return 0;
    MspBlocks b;
    return mspLayout(cols, capacity, nullptr, &b);
}

PRMT_MSP_F64* PRMT_MSP_AllocBuf_f64(int32_t rows, int32_t cols, int32_t capacity, void* memory, uint64_t* size) {
    const uint64_t s = PRMT_MSP_BufSize_f64(rows, cols, capacity);
    // The size is reported even when memory is rejected, so a call with null memory works as a
    // size query.
    if (size) *size = s;
    // The head holds pointers: a block off 8 bytes is not used.
    if (!memory || s == 0 || (reinterpret_cast<uintptr_t>(memory) & 7) != 0) return nullptr;
    auto* base = static_cast<uint8_t*>(memory);
    auto* t = reinterpret_cast<PRMT_MSP_F64*>(base);
    // The head is cleared so that fields not set below start at zero. The record starts as an
    // empty triplet with the given dimensions.
    memset(t, 0, sizeof(*t));
    MspBlocks b;
    mspLayout(cols, capacity, base, &b);
    t->nCap = capacity;
    t->nRows = rows;
    t->nCols = cols;
    t->pCol = b.col;
    t->pRow = b.row;
    t->pVal = b.val;
    t->nCount = 0;
    return t;
}

// Add runs three steps one after another in the same buffer: compress A, compress B, then the add
// kernel for up to nzA + nzB entries. Each compressed result is copied back out before the next
// step starts, so the largest single need is enough. The kernels' size routines' statuses are not
// read, and a failing one leaves its figure at 0.
PR_STATUS PRMT_MSP_Add_bufsize_f64(int32_t rows, int32_t cols, int32_t nzA, int32_t nzB, uint64_t* size) {
    if (!size) return PR_STS_ERR_NULL;
    if (rows < 0 || cols < 0 || nzA < 0 || nzB < 0) return PR_STS_ERR_OVERFLOW;
    const int64_t nz = static_cast<int64_t>(nzA) + nzB;
    if (nz > std::numeric_limits<int32_t>::max()) return PR_STS_ERR_OVERFLOW;
    uint64_t a = 0, b = 0, c = 0;
    PRM_EQUA_CHOLESKY_Add_Buffsize64f(rows, cols, static_cast<int32_t>(nz), &a);
    PRM_EQUA_CHOLESKY_Css_Buffsize64f(rows, cols, nzA, &b);
    PRM_EQUA_CHOLESKY_Css_Buffsize64f(rows, cols, nzB, &c);
    *size = std::max({a, b, c});
    return 0;
}

// A is rowsA × colsA, B is colsA × colsB, and the product is sized for nzR nonzeros. As with Add,
// the steps reuse the buffer in turn, so the maximum is taken.
PR_STATUS PRMT_MSP_Mul_bufsize_f64(int32_t rowsA, int32_t colsA, int32_t colsB, int32_t nzA, int32_t nzB, int32_t nzR,
                                   uint64_t* size) {
    if (!size) return PR_STS_ERR_NULL;
    if (rowsA < 0 || colsA < 0 || colsB < 0 || nzA < 0 || nzB < 0 || nzR < 0) return PR_STS_ERR_OVERFLOW;
    uint64_t a = 0, b = 0, c = 0;
    PRM_EQUA_CHOLESKY_Mul_Buffsize64f(rowsA, colsB, nzR, &a);
    PRM_EQUA_CHOLESKY_Css_Buffsize64f(rowsA, colsA, nzA, &b);
    PRM_EQUA_CHOLESKY_Css_Buffsize64f(colsA, colsB, nzB, &c);
    *size = std::max({a, b, c});
    return 0;
}

PR_STATUS PRMT_MSP_SolveLinCG_Bufsize_f64(int32_t n, uint64_t* size) {
    if (!size) return PR_STS_ERR_NULL;
    if (n < 0) return PR_STS_ERR_OVERFLOW;
    *size = round128(32ull * static_cast<uint64_t>(n));
    return 0;
}

PR_STATUS PRMT_MSP_SolveLinCG_LM_Bufsize_f64(int32_t n, int32_t m, uint64_t* size) {
    if (!size) return PR_STS_ERR_NULL;
    if (n < 0 || m < 0) return PR_STS_ERR_OVERFLOW;
    const uint64_t un = static_cast<uint64_t>(n), um = static_cast<uint64_t>(m);
    *size = round128(8 * (6 * un + std::max(un, um) + um));
    return 0;
}

PR_STATUS PRMT_MSP_SetZero_tpl_f64(PRMT_MSP_F64* T, int32_t rows, int32_t cols) {
    if (!T) return PR_STS_ERR_NULL;
    // A record with no capacity may have null arrays; any positive capacity needs all three.
    if (T->nCap > 0 && (!T->pRow || !T->pCol || !T->pVal)) return PR_STS_ERR_NULL;
    if (rows < 0 || cols < 0) return PR_STS_ERR_FAIL;
    T->nRows = rows;
    T->nCols = cols;
    T->nCount = 0;
    const size_t cap = static_cast<size_t>(std::max(T->nCap, 0));
    if (cap) {
        // Only min(capacity, column room) column entries are cleared.
        memset(T->pCol, 0, 4 * std::min<size_t>(cap, static_cast<size_t>(colRoom(T))));
        memset(T->pRow, 0, 4 * cap);
        memset(T->pVal, 0, 8 * cap);
    }
    return 0;
}

PR_STATUS PRMT_MSP_SetDiag_tpl_f64(PRMT_MSP_F64* T, int32_t n, double value) {
    if (!T) return PR_STS_ERR_NULL;
    // n is checked against capacity and column room before SetZero runs, so a refused n leaves T
    // untouched.
    if (n < 0 || n > T->nCap || n > colRoom(T)) return PR_STS_ERR_FAIL;
    PR_STATUS st = PRMT_MSP_SetZero_tpl_f64(T, n, n);
    if (st != 0) return st;
    UI32* ri = rowArr(T);
    UI32* ci = colArr(T);
    UF64* vi = valArr(T);
    for (int32_t k = 0; k < n; ++k) {
        ri[k] = k;
        ci[k] = k;
        // The n diagonal entries are stored even when value is 0.
        vi[k] = value;
    }
    T->nCount = n;
    return 0;
}

PR_STATUS PRMT_MSP_AddEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value) {
    if (!tripletOk(T)) return PR_STS_ERR_NULL;
    if (row < 0 || row >= T->nRows || col < 0 || col >= T->nCols) return PR_STS_ERR_FAIL;
    // Unlike SetEle, this appends without searching, so zeros and repeated positions are stored as
    // given.
    return appendEntry(T, row, col, value);
}

PR_STATUS PRMT_MSP_SetEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value) {
    PR_STATUS st = setAccChecks(T, row, col);
    if (st != 0) return st;
    const int32_t k = findEntry(T, row, col);
    if (k >= 0) {
        // Setting an existing entry to zero removes it by moving the last entry into its slot. For
        // example, [P, Q, R] minus P becomes [R, Q]. When k is itself the last entry, it copies
        // onto itself and the count shrinks.
        if (value != 0.0) {
            valArr(T)[k] = value;
        } else {
            const int32_t last = T->nCount - 1;
            rowArr(T)[k] = rowArr(T)[last];
            colArr(T)[k] = colArr(T)[last];
            valArr(T)[k] = valArr(T)[last];
            T->nCount = last;
        }
        return 0;
    }
    // Setting a missing position to zero stores nothing.
    if (value == 0.0) return 0;
    return appendEntry(T, row, col, value);
}

PR_STATUS PRMT_MSP_AccEle_tpl_f64(PRMT_MSP_F64* T, int32_t row, int32_t col, double value) {
    PR_STATUS st = setAccChecks(T, row, col);
    if (st != 0) return st;
    const int32_t k = findEntry(T, row, col);
    if (k >= 0) {
        // An existing entry stays stored even if the sum comes to 0.
        valArr(T)[k] += value;
        return 0;
    }
    if (value == 0.0) return 0;
    return appendEntry(T, row, col, value);
}

PR_STATUS PRMT_MSP_AddBlk_tpl_f64(PRMT_MSP_F64* T, int32_t rows, int32_t cols, const double* block, int32_t brows,
                                  int32_t bcols, int32_t r0, int32_t c0) {
    // block is brows × bcols in row-major order at offset (r0, c0). The offset is not compared
    // with T's size; only the stated rows and cols must match T's dimensions.
    if (!T || !block) return PR_STS_ERR_NULL;
    if (!tripletOk(T)) return PR_STS_ERR_NULL;
    if (T->nRows != rows || T->nCols != cols) return PR_STS_ERR_FAIL;
    int64_t nz = 0;
    // A non-positive block dimension gives total 0, so nothing is counted or appended.
    const int64_t total = brows > 0 && bcols > 0 ? static_cast<int64_t>(brows) * bcols : 0;
    for (int64_t k = 0; k < total; ++k) {
        if (block[k] == 0.0) continue;
        ++nz;
        // Positions are not compared with the matrix, but one past the 32-bit
        // range cannot be stored: refuse the block before appending.
        if (static_cast<int64_t>(r0) + k / bcols > INT32_MAX || static_cast<int64_t>(c0) + k % bcols > INT32_MAX)
            return PR_STS_ERR_FAIL;
    }
    // The nonzeros are counted in a first pass so the whole block either fits or nothing is
    // appended. This is why appendEntry's status can be ignored in the second pass.
    if (T->nCount + nz > T->nCap || T->nCount + nz > colRoom(T)) return PR_STS_ERR_FAIL;
    for (int32_t r = 0; r < brows && total; ++r)
        for (int32_t c = 0; c < bcols; ++c) {
            const double v = block[static_cast<int64_t>(r) * bcols + c];
            if (v != 0.0) appendEntry(T, r0 + r, c0 + c, v);
        }
    return 0;
}

PR_STATUS PRMT_MSP_SetBlk_tpl_f64(PRMT_MSP_F64* T, const double* block, int32_t brows, int32_t bcols, int32_t r0,
                                  int32_t c0) {
    if (!T || !block) return PR_STS_ERR_NULL;
    // Each element goes through SetEle, so block zeros remove existing entries. The first failure
    // stops the loop, and elements already set stay set.
    for (int32_t r = 0; r < brows; ++r)
        for (int32_t c = 0; c < bcols; ++c) {
            double v = 0.0;
            PR_STATUS st = PRMT_MAT_GetEle_f64(block, brows, bcols, r, c, &v);
            if (st != 0) return st;
            st = PRMT_MSP_SetEle_tpl_f64(T, r0 + r, c0 + c, v);
            if (st != 0) return st;
        }
    return 0;
}

PR_STATUS PRMT_MSP_Copy_f64(PRMT_MSP_F64* dst, const PRMT_MSP_F64* src) {
    if (!dst || !src) return PR_STS_ERR_NULL;
    if (!validRecord(src)) return PR_STS_ERR_NULL;
    // Only src is checked here; dst's fitness is judged by copyRecord.
    return copyRecord(dst, src);
}

PR_STATUS PRMT_MSP_Compress_f64(PRMT_MSP_F64* A, void* buffer) {
    if (!A) return PR_STS_ERR_NULL;
    // An already compressed record needs no buffer and returns 0 even if buffer is null.
    if (isCompressed(A)) return 0;
    if (!buffer || !validRecord(A)) return PR_STS_ERR_NULL;
    return compressInPlace(A, static_cast<uint8_t*>(buffer));
}

PR_STATUS PRMT_MSP_MspToMat_f64(const PRMT_MSP_F64* A, double* M, int32_t rows, int32_t cols) {
    if (!A || !M) return PR_STS_ERR_NULL;
    if (!isCompressed(A)) {
        if (A->nCount < 0 || A->nRows != rows || A->nCols != cols) return PR_STS_ERR_FAIL;
        if (!validRecord(A)) return PR_STS_ERR_NULL;
        // In triplet form M is cleared first and only the stored entries are then written. A
        // record without values writes 1.0 at each stored position.
        PR_STATUS st = PRMT_MAT_SetZero_f64(M, rows, cols);
        if (st != 0) return st;
        const UI32* ri = rowArr(A);
        const UI32* ci = colArr(A);
        const UF64* vi = valArr(A);
        for (int32_t k = 0; k < A->nCount; ++k) {
            st = PRMT_MAT_SetEle_f64(M, rows, cols, ri[k], ci[k], vi ? vi[k] : 1.0);
            if (st != 0) return st;
        }
        return 0;
    }
    if (!validRecord(A)) return PR_STS_ERR_NULL;
    const UI32* ap = colArr(A);
    const UI32* ai = rowArr(A);
    const UF64* ax = valArr(A);
    // In compressed form, row ai[p] of column j takes each value, and M is not cleared first.
    for (int32_t j = 0; j < A->nCols; ++j)
        for (int32_t p = ap[j]; p < ap[j + 1]; ++p) {
            PR_STATUS st = PRMT_MAT_SetEle_f64(M, rows, cols, ai[p], j, ax ? ax[p] : 1.0);
            if (st != 0) return st;
        }
    return 0;
}

PR_STATUS PRMT_MSP_MatToTpl_f64(const double* M, int32_t rows, int32_t cols, PRMT_MSP_F64* T) {
    if (!M || !T) return PR_STS_ERR_NULL;
    if (T->nCap > 0 && (!T->pRow || !T->pCol || !T->pVal)) return PR_STS_ERR_NULL;
    if (rows < 0 || cols < 0) return PR_STS_ERR_FAIL;
    const size_t cap = static_cast<size_t>(std::max(T->nCap, 0));
    // The number of entries that can be stored is capped by both capacity and column room, the
    // latter using T's nCols before this call.
    const int64_t room = std::min<int64_t>(T->nCap, colRoom(T));
    if (cap) {
        memset(T->pCol, 0, 4 * static_cast<size_t>(room));
        memset(T->pRow, 0, 4 * cap);
        memset(T->pVal, 0, 8 * cap);
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    int64_t nz = 0;
    // M is scanned once to count nonzeros, and T is refused with OVERFLOW before any entry is
    // written if they do not fit.
    for (int64_t k = 0; k < total; ++k)
        if (M[k] != 0.0) ++nz;
    if (nz > room) return PR_STS_ERR_OVERFLOW;
    UI32* ri = rowArr(T);
    UI32* ci = colArr(T);
    UF64* vi = valArr(T);
    int32_t k = 0;
    // Entries come out in row-major order, for example [[0,2],[3,0]] gives (0,1,2) then (1,0,3).
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const double v = M[static_cast<int64_t>(r) * cols + c];
            if (v != 0.0) {
                ri[k] = r;
                ci[k] = c;
                vi[k] = v;
                ++k;
            }
        }
    T->nRows = rows;
    T->nCols = cols;
    T->nCount = k;
    return 0;
}

PR_STATUS PRMT_MSP_Trans_f64(const PRMT_MSP_F64* A, PRMT_MSP_F64* T) {
    if (!A || !T) return PR_STS_ERR_NULL;
    // Only triplet records are transposed; a compressed A returns FAIL.
    if (isCompressed(A)) return PR_STS_ERR_FAIL;
    if (!validRecord(A)) return PR_STS_ERR_NULL;
    // T must already have the swapped dimensions and room for A's entries.
    if (T->nRows != A->nCols || T->nCols != A->nRows || A->nCount > T->nCap || A->nCount > colRoom(T))
        return PR_STS_ERR_FAIL;
    if (A->nCount > 0 && (!T->pRow || !T->pCol || (A->pVal && !T->pVal))) return PR_STS_ERR_NULL;
    const UI32* ar = rowArr(A);
    const UI32* ac = colArr(A);
    const UF64* av = valArr(A);
    UI32* tr = rowArr(T);
    UI32* tc = colArr(T);
    UF64* tv = valArr(T);
    // Each entry keeps its index and has its row and column swapped. A pattern-only A leaves T's
    // values untouched.
    for (int32_t k = 0; k < A->nCount; ++k) {
        const int32_t r = ar[k];
        const int32_t c = ac[k];
        tr[k] = c;
        tc[k] = r;
        if (av) tv[k] = av[k];
    }
    T->nCount = A->nCount;
    return 0;
}

PR_STATUS PRMT_MSP_Scalar_f64(const PRMT_MSP_F64* A, PRMT_MSP_F64* B, double s) {
    if (!A || !B) return PR_STS_ERR_NULL;
    if (B != A) {
        PR_STATUS st = PRMT_MSP_Copy_f64(B, A);
        if (st != 0) return st;
    }
    if (!B->pVal) return 0;
    UF64* v = valArr(B);
    // Every one of the nCap value slots is scaled, not only the first nCount.
    for (int32_t k = 0; k < B->nCap; ++k) v[k] *= s;
    return 0;
}

PR_STATUS PRMT_MSP_Add_f64(PRMT_MSP_F64* A, PRMT_MSP_F64* B, PRMT_MSP_F64* R, void* buffer, double alpha, double beta) {
    if (!A || !B || !R || !buffer) return PR_STS_ERR_NULL;
    if (!validRecord(A) || !validRecord(B)) return PR_STS_ERR_NULL;
    auto* buf = static_cast<uint8_t*>(buffer);
    // A and B are compressed in place, so both callers' records stay compressed afterwards.
    PR_STATUS st = compressInPlace(A, buf);
    if (st == 0) st = compressInPlace(B, buf);
    if (st != 0) return st;
    uint64_t used = 0;
    // The kernel combines A and B with alpha and beta into buffer, and the result is copied into
    // R, which must have room for it.
    PRMT_MSP_F64* s = addKernel(A, B, alpha, beta, buf, std::numeric_limits<uint64_t>::max(), &used);
    if (!s) return PR_STS_ERR_NULL;
    return copyRecord(R, s);
}

PR_STATUS PRMT_MSP_Mul_f64(PRMT_MSP_F64* A, PRMT_MSP_F64* B, PRMT_MSP_F64* R, void* buffer) {
    if (!A || !B || !R || !buffer) return PR_STS_ERR_NULL;
    if (!validRecord(A) || !validRecord(B)) return PR_STS_ERR_NULL;
    // Mismatched inner dimensions and missing value arrays are reported as PR_STS_ERR_NULL here.
    if (A->nCols != B->nRows || !A->pVal || !B->pVal) return PR_STS_ERR_NULL;
    if (R->nRows != A->nRows || R->nCols != B->nCols) return PR_STS_ERR_FAIL;
    auto* buf = static_cast<uint8_t*>(buffer);
    PR_STATUS st = compressInPlace(A, buf);
    if (st == 0) st = compressInPlace(B, buf);
    if (st != 0) return st;
    // The buffer holds the product for up to R's capacity of nonzeros; a
    // product with more is refused before it is placed.
    uint64_t limit = 0;
    // The limit is what a product with R's capacity of nonzeros needs. std::max guards against a
    // negative capacity.
    PRM_EQUA_CHOLESKY_Mul_Buffsize64f(A->nRows, B->nCols, std::max(R->nCap, 0), &limit);
    uint64_t used = 0;
    PRMT_MSP_F64* p = multiplyKernel(A, B, buf, limit, &used);
    if (!p) return PR_STS_ERR_FAIL;
    return copyRecord(R, p);
}

PR_STATUS PRMT_MSP_MulVec_f64(const PRMT_MSP_F64* A, const double* x, double* y) {
    if (!A || !x || !y) return PR_STS_ERR_NULL;
    if (!validRecord(A) || !A->pVal) return PR_STS_ERR_NULL;
    mulVec(A, x, y);
    return 0;
}

PR_STATUS PRMT_MSP_TransMulVec_f64(const PRMT_MSP_F64* A, const double* x, double* y) {
    if (!A || !x || !y) return PR_STS_ERR_NULL;
    if (!validRecord(A) || !A->pVal) return PR_STS_ERR_NULL;
    transMulVec(A, x, y);
    return 0;
}

PR_STATUS PRMT_MSP_MulVec_ctAb_f64(const PRMT_MSP_F64* A, const double* u, const double* v, double* out) {
    if (!A || !u || !v || !out) return PR_STS_ERR_NULL;
    if (!validRecord(A) || !A->pVal) return PR_STS_ERR_NULL;
    *out = mulVecCtAb(A, u, v);
    return 0;
}

}  // extern "C"
