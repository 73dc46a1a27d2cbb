// Sparse kernels over PRMT_MSP_F64 records: carving, validation, transpose,
// product, weighted sum, compression, the triplet text reader, the
// compressed-to-triplet conversion and the kernels' size functions.
#include <math.h>
#include <string.h>

#include <limits>

#include "qx_scratch.h"
#include "sparse_internal.h"

namespace qx::graphopt {

namespace {

// Public entry points pass this as the byte limit, so the kernels' fit checks never refuse; the
// caller's buffer must already be as large as the matching size function reports.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

using qx::common::round128;

// The public entry points refuse a buffer whose address is not a multiple of 8; arrays carved
// inside it are read through the alignment-1 types.
bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

// Returns off plus the padding that makes the absolute address base + result a multiple of 8. For
// example, with base ≡ 3 (mod 8) and off 12, the address ≡ 7, the padding is (8 - 7) & 7 = 1 and
// the result is 13; an address already aligned gets (8 - 0) & 7 = 0.
uint64_t padTo8(const uint8_t* base, uint64_t off) {
    uintptr_t a = reinterpret_cast<uintptr_t>(base) + off;
    return off + ((8 - (a & 7)) & 7);
}

// Column starts from counts: start[k] = sum of the counts before k; the counts
// are overwritten with the starts (the next free position of each column).
int64_t cumulativeSum(UI32* start, UI32* counts, int32_t n) {
    // Example: counts {2, 0, 3} give start {0, 2, 2, 5} and leave counts as {0, 2, 2}, the first
    // free slot of each column, which the placing loops then post-increment.
    int64_t total = 0;
    for (int32_t k = 0; k < n; ++k) {
        start[k] = static_cast<int32_t>(total);
        total += counts[k];
        counts[k] = start[k];
    }
    start[n] = static_cast<int32_t>(total);
    return total;
}

// Scatters column j of a with weight beta into the result's row array and the
// work values: new rows (mark != current) are appended in order of first
// appearance, known rows accumulate.
int32_t scatter(const PRMT_MSP_F64* a, int32_t j, double beta, UI32* marks, int32_t mark, UF64* work, UI32* outRows,
                int32_t nz) {
    // Mark j + 1 per column lets the marks array be cleared once per kernel rather than once per
    // column, and 0 stays the cleared state. A null work array only builds the pattern. Rows are
    // appended in order of first appearance, so the rows of a result column are not sorted.
    const UI32* ap = colArr(a);
    const UI32* ai = rowArr(a);
    const UF64* ax = valArr(a);
    for (int32_t p = ap[j]; p < ap[j + 1]; ++p) {
        int32_t i = ai[p];
        if (marks[i] != mark) {
            marks[i] = mark;
            outRows[nz++] = i;
            if (work) work[i] = beta * ax[p];
        } else if (work) {
            work[i] += beta * ax[p];
        }
    }
    return nz;
}

}  // namespace

// Checks run cheapest first. nCount -1 marks a compressed record, and anything below -1 is
// refused. The value array is never checked, so a record without values passes.
bool validRecord(const PRMT_MSP_F64* a) {
    if (!a || a->nRows < 0 || a->nCols < 0 || a->nCap < 0 || a->nCount < -1) return false;
    const int32_t m = a->nRows;
    const int32_t n = a->nCols;
    if (isCompressed(a)) {
        if (!a->pCol) return false;
        const UI32* ap = colArr(a);
        if (ap[0] != 0) return false;
        for (int32_t j = 0; j < n; ++j)
            if (ap[j + 1] < ap[j]) return false;
        const int32_t nz = ap[n];
        // Because the starts ascend from 0, bounding start[n] by nCap bounds every column's range.
        if (nz > a->nCap) return false;
        // An empty matrix may have a null row array.
        if (nz > 0 && !a->pRow) return false;
        const UI32* ai = rowArr(a);
        for (int32_t p = 0; p < nz; ++p)
            if (ai[p] < 0 || ai[p] >= m) return false;
        return true;
    }
    const int32_t nz = a->nCount;
    if (nz > a->nCap) return false;
    if (nz > 0 && (!a->pRow || !a->pCol)) return false;
    const UI32* ai = rowArr(a);
    const UI32* aj = colArr(a);
    for (int32_t p = 0; p < nz; ++p)
        if (ai[p] < 0 || ai[p] >= m || aj[p] < 0 || aj[p] >= n) return false;
    return true;
}

// Layout after the head: column array (n + 1 entries compressed, cap entries triplet), row array
// of cap entries, then cap doubles when values is set, the same arrays carveBytes counts. A
// negative cap is carved as 0. For example, n 3 and cap 5 with values give 16, 20 and 40 bytes, so
// the value array may start off an 8-byte boundary.
PRMT_MSP_F64* carveRecord(uint8_t* at, int32_t m, int32_t n, int32_t cap, bool values, bool triplet) {
    auto* r = reinterpret_cast<PRMT_MSP_F64*>(at);
    memset(r, 0, sizeof(*r));
    const uint64_t c = cap > 0 ? static_cast<uint64_t>(cap) : 0;
    const uint64_t colEntries = triplet ? c : static_cast<uint64_t>(n) + 1;
    uint8_t* p = at + sizeof(PRMT_MSP_F64);
    r->nCap = cap > 0 ? cap : 0;
    r->nRows = m;
    r->nCols = n;
    r->pCol = reinterpret_cast<int32_t*>(p);
    p += 4 * colEntries;
    r->pRow = reinterpret_cast<int32_t*>(p);
    p += 4 * c;
    r->pVal = values ? reinterpret_cast<double*>(p) : nullptr;
    r->nCount = triplet ? 0 : -1;
    return r;
}

// Padding is taken from the absolute address, not from used: base ≡ 5 (mod 8), used 0 and align 8
// give a padding of 3. The two-part test compares without forming used + pad + bytes, so a huge
// request cannot wrap past the limit.
uint8_t* Area::take(uint64_t bytes, uint64_t align) {
    uintptr_t a = reinterpret_cast<uintptr_t>(base) + used;
    uint64_t pad = align > 1 ? (align - (a % align)) % align : 0;
    if (used + pad > limit || bytes > limit - used - pad) return nullptr;
    uint8_t* p = base + used + pad;
    used += pad + bytes;
    return p;
}

// Result is n × m and holds the same entries. A per-row counter array of 4m bytes sits right after
// the record and is included in *used. Columns of A are visited in ascending order, so each result
// column lists its rows ascending.
PRMT_MSP_F64* transposeKernel(const PRMT_MSP_F64* a, bool values, uint8_t* buf, uint64_t limit, uint64_t* used) {
    if (!isCompressed(a)) return nullptr;
    const int32_t m = a->nRows;
    const int32_t n = a->nCols;
    const int32_t nz = entriesOf(a);
    const bool vals = values && a->pVal;
    // The result has m columns, so the column array needs m + 1 entries.
    const uint64_t rBytes = carveBytes(m, nz, vals, false);
    if (rBytes + 4ull * m > limit) return nullptr;
    PRMT_MSP_F64* r = carveRecord(buf, n, m, nz, vals, false);
    UI32* w = reinterpret_cast<UI32*>(buf + rBytes);
    memset(static_cast<void*>(w), 0, 4ull * m);
    const UI32* ap = colArr(a);
    const UI32* ai = rowArr(a);
    const UF64* ax = valArr(a);
    UI32* ri = rowArr(r);
    UF64* rx = valArr(r);
    for (int32_t p = 0; p < nz; ++p) w[ai[p]]++;
    cumulativeSum(colArr(r), w, m);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t p = ap[j]; p < ap[j + 1]; ++p) {
            int32_t q = w[ai[p]]++;
            ri[q] = j;
            if (vals) rx[q] = ax[p];
        }
    }
    *used = rBytes + 4ull * m;
    return r;
}

// Layout: marks (4m), work values (8m, possibly unaligned), then the result record padded to 8.
// Both operands need values; a pattern-only operand gives null.
PRMT_MSP_F64* multiplyKernel(const PRMT_MSP_F64* a, const PRMT_MSP_F64* b, uint8_t* buf, uint64_t limit,
                             uint64_t* used) {
    if (!isCompressed(a) || !isCompressed(b) || a->nCols != b->nRows) return nullptr;
    if (!a->pVal || !b->pVal) return nullptr;
    const int32_t m = a->nRows;
    const int32_t n = b->nCols;
    if (12ull * m > limit) return nullptr;
    UI32* marks = reinterpret_cast<UI32*>(buf);
    UF64* work = reinterpret_cast<UF64*>(buf + 4ull * m);
    const UI32* ap = colArr(a);
    const UI32* ai = rowArr(a);
    const UI32* bp = colArr(b);
    const UI32* bi = rowArr(b);
    const UF64* bx = valArr(b);
    // Count the product's nonzeros first, so that R is placed once with
    // exactly the room it needs (a long row times a long column has one).
    memset(static_cast<void*>(marks), 0, 4ull * m);
    int64_t nzc = 0;
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t p = bp[j]; p < bp[j + 1]; ++p) {
            int32_t k = bi[p];
            for (int32_t q = ap[k]; q < ap[k + 1]; ++q) {
                if (marks[ai[q]] != j + 1) {
                    marks[ai[q]] = j + 1;
                    ++nzc;
                }
            }
        }
    }
    // The count pass found the exact entry count; above int32 range it cannot be stored in the
    // record, so the call fails.
    if (nzc > std::numeric_limits<int32_t>::max()) return nullptr;
    const uint64_t rOff = padTo8(buf, 12ull * m);
    const uint64_t rBytes = carveBytes(n, static_cast<int32_t>(nzc), true, false);
    if (rOff + rBytes > limit) return nullptr;
    PRMT_MSP_F64* r = carveRecord(buf + rOff, m, n, static_cast<int32_t>(nzc), true, false);
    // The count pass left marks holding j + 1 values that would make the fill pass treat rows as
    // already present.
    memset(static_cast<void*>(marks), 0, 4ull * m);
    UI32* rp = colArr(r);
    UI32* ri = rowArr(r);
    UF64* rx = valArr(r);
    int32_t nz = 0;
    for (int32_t j = 0; j < n; ++j) {
        rp[j] = nz;
        // Column j of the product is the sum over the entries B(k, j) of column k of A weighted by
        // B(k, j).
        for (int32_t p = bp[j]; p < bp[j + 1]; ++p) nz = scatter(a, bi[p], bx[p], marks, j + 1, work, ri, nz);
        // Values are gathered from work once the column is complete, in the column's row order.
        for (int32_t p = rp[j]; p < nz; ++p) rx[p] = work[ri[p]];
    }
    rp[n] = nz;
    *used = rOff + rBytes;
    return r;
}

// cap is entriesOf(A) + entriesOf(B), an upper bound: rows shared by both columns merge, so the
// result's nCap can exceed its filled entries. If either operand lacks values, the result is
// pattern-only and no work array is laid out.
PRMT_MSP_F64* addKernel(const PRMT_MSP_F64* a, const PRMT_MSP_F64* b, double alpha, double beta, uint8_t* buf,
                        uint64_t limit, uint64_t* used) {
    if (!isCompressed(a) || !isCompressed(b) || a->nRows != b->nRows || a->nCols != b->nCols) return nullptr;
    const int32_t m = a->nRows;
    const int32_t n = a->nCols;
    const bool vals = a->pVal && b->pVal;
    const int64_t cap = static_cast<int64_t>(entriesOf(a)) + entriesOf(b);
    if (cap > std::numeric_limits<int32_t>::max()) return nullptr;
    const uint64_t head = 4ull * m + (vals ? 8ull * m : 0);
    const uint64_t rOff = padTo8(buf, head);
    const uint64_t rBytes = carveBytes(n, static_cast<int32_t>(cap), vals, false);
    if (rOff + rBytes > limit) return nullptr;
    UI32* marks = reinterpret_cast<UI32*>(buf);
    UF64* work = vals ? reinterpret_cast<UF64*>(buf + 4ull * m) : nullptr;
    memset(static_cast<void*>(marks), 0, 4ull * m);
    PRMT_MSP_F64* r = carveRecord(buf + rOff, m, n, static_cast<int32_t>(cap), vals, false);
    UI32* rp = colArr(r);
    UI32* ri = rowArr(r);
    UF64* rx = valArr(r);
    int32_t nz = 0;
    for (int32_t j = 0; j < n; ++j) {
        rp[j] = nz;
        nz = scatter(a, j, alpha, marks, j + 1, work, ri, nz);
        nz = scatter(b, j, beta, marks, j + 1, work, ri, nz);
        if (vals)
            for (int32_t p = rp[j]; p < nz; ++p) rx[p] = work[ri[p]];
    }
    rp[n] = nz;
    *used = rOff + rBytes;
    return r;
}

// t must be a triplet record (nCount >= 0). Duplicate (row, column) pairs stay separate entries,
// and within each column entries keep their triplet order.
PRMT_MSP_F64* compressKernel(const PRMT_MSP_F64* t, uint8_t* buf, uint64_t limit, uint64_t* used) {
    const int32_t m = t->nRows;
    const int32_t n = t->nCols;
    const int32_t nz = t->nCount;
    const bool vals = t->pVal != nullptr;
    const uint64_t rBytes = carveBytes(n, nz, vals, false);
    if (rBytes + 4ull * n > limit) return nullptr;
    PRMT_MSP_F64* r = carveRecord(buf, m, n, nz, vals, false);
    UI32* w = reinterpret_cast<UI32*>(buf + rBytes);
    memset(static_cast<void*>(w), 0, 4ull * n);
    const UI32* tj = colArr(t);
    const UI32* ti = rowArr(t);
    const UF64* tx = valArr(t);
    UI32* ri = rowArr(r);
    UF64* rx = valArr(r);
    for (int32_t k = 0; k < nz; ++k) w[tj[k]]++;
    cumulativeSum(colArr(r), w, n);
    for (int32_t k = 0; k < nz; ++k) {
        int32_t p = w[tj[k]]++;
        ri[p] = ti[k];
        if (vals) rx[p] = tx[k];
    }
    *used = rBytes + 4ull * n;
    return r;
}

// Rounds the linear byte formula up with round128; PRM_Cholseky_BufferSize_64f reports this
// figure.
uint64_t choleskyBytes(int64_t rows, int64_t cols, int64_t nnz) {
    return round128(static_cast<uint64_t>(28 * rows + 144 * cols + 84 * nnz + 404));
}

}  // namespace qx::graphopt

using namespace qx::graphopt;

namespace {

// Common tail of the size functions: 64-bit arithmetic, -21 null out, -22
// negative counts. Their counts are 31-bit and their factors at most 144,
// so no product or sum of theirs can pass 2^64 - 1 (nor can the solve's):
static_assert(3 * 144ull * INT32_MAX + 456 + 127 < (uint64_t{1} << 48), "size figures fit in 64 bits");
// Returns 0 and leaves *size untouched on success; zero counts pass here, unlike the Cholesky size
// functions.
PR_STATUS sizeCheck(int32_t a, int32_t b, int32_t c, uint64_t* size) {
    if (!size) return PR_STS_ERR_NULL;
    if (a < 0 || b < 0 || c < 0) return PR_STS_ERR_OVERFLOW;
    return 0;
}

}  // namespace

extern "C" {

// *outSize is overwritten with the bytes placed, counter array included; values are copied only
// when the flag is nonzero and A has them.
PRMT_MSP_F64* PRM_EQUA_CHOLESKY_transpose(const PRMT_MSP_F64* A, int32_t values, void* buf, uint64_t* outSize) {
    if (!A || !buf || !outSize || !validRecord(A) || !isCompressed(A) || !aligned8(buf)) return nullptr;
    return transposeKernel(A, values != 0, static_cast<uint8_t*>(buf), kNoLimit, outSize);
}

PRMT_MSP_F64* PRM_EQUA_CHOLESKY_multiply(const PRMT_MSP_F64* A, const PRMT_MSP_F64* B, void* buf, uint64_t* outSize) {
    if (!A || !B || !buf || !outSize || !aligned8(buf)) return nullptr;
    if (!validRecord(A) || !validRecord(B)) return nullptr;
    uint64_t used = 0;
    PRMT_MSP_F64* r = multiplyKernel(A, B, static_cast<uint8_t*>(buf), kNoLimit, &used);
    // Unlike the other kernels' entry points, this adds to *outSize, so the caller must initialise
    // it.
    if (r) *outSize += used;
    return r;
}

PRMT_MSP_F64* PRM_EQUA_CHOLESKY_add(const PRMT_MSP_F64* A, const PRMT_MSP_F64* B, void* buf, uint64_t* outSize,
                                    double alpha, double beta) {
    if (!A || !B || !buf || !outSize || !aligned8(buf)) return nullptr;
    if (!validRecord(A) || !validRecord(B)) return nullptr;
    return addKernel(A, B, alpha, beta, static_cast<uint8_t*>(buf), kNoLimit, outSize);
}

// A record that is already compressed is returned as is: buf is not used and *outSize is not
// written.
PRMT_MSP_F64* PRM_Cholesky_compress(const PRMT_MSP_F64* T, void* buf, uint64_t* outSize) {
    if (!T) return nullptr;
    if (isCompressed(T)) return const_cast<PRMT_MSP_F64*>(T);
    if (!buf || !outSize || !aligned8(buf) || !validRecord(T)) return nullptr;
    return compressKernel(T, static_cast<uint8_t*>(buf), kNoLimit, outSize);
}

// *outSize holds the usable bytes on entry and the bytes used on return. The first record is a
// triplet of capacity 1: carveBytes(0, 1, true, true) is 48 + 4 + 4 + 8 = 64, hence the 64-byte
// minimum.
PRMT_MSP_F64* PRM_Cholesky_load(FILE* stream, void* buf, uint64_t* outSize) {
    if (!stream || !buf || !outSize || !aligned8(buf)) return nullptr;
    const uint64_t avail = *outSize;
    if (avail < 64) return nullptr;
    auto* base = static_cast<uint8_t*>(buf);
    PRMT_MSP_F64* t = carveRecord(base, 0, 0, 1, true, true);
    *outSize = 64;
    int32_t rows = 0;
    int32_t cols = 0;
    for (;;) {
        double fr = 0.0;
        double fc = 0.0;
        double v = 0.0;
        // Reading ends at the first line that does not yield three numbers, end of file included;
        // the entries read so far are returned.
        if (fscanf(stream, "%lg %lg %lg\n", &fr, &fc, &v) != 3) break;
        double r0 = trunc(fr - 1.0);
        double c0 = trunc(fc - 1.0);
        // Indices are 1-based; 0, negative, non-finite or past what a row or
        // column count can hold ends the reading.
        const double kMax = static_cast<double>(std::numeric_limits<int32_t>::max() - 1);
        // NaN fails every comparison and is refused. A refused index makes the whole call return
        // null, discarding the entries read.
        if (!(r0 >= 0.0 && r0 <= kMax && c0 >= 0.0 && c0 <= kMax)) return nullptr;
        if (t->nCount == t->nCap) {
            // Re-place with twice the capacity into the area 64 bytes into the
            // buffer: rows at 0, columns at 16 x cap, values at 24 x cap.
            const uint64_t cap = 2ull * static_cast<uint64_t>(t->nCap);
            // With the new capacity c, the arrays need 32c bytes past the first 64, and c stays
            // within int32 range, so 64 + 32c cannot wrap.
            if (cap > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || 64 + 32 * cap > avail)
                return nullptr;
            uint8_t* area = base + 64;
            uint8_t* newRow = area;
            uint8_t* newCol = area + 16 * cap;
            uint8_t* newVal = area + 24 * cap;
            const size_t n = static_cast<size_t>(t->nCount);
            // Values move first to [24c, 32c), then columns to [16c, 20c), then rows onto [0, 4c).
            // Each destination lies past every old array not yet moved (old columns at 8c, old
            // rows at 0), so no source is overwritten before it is copied. The first growth moves
            // from inside the first 64 bytes.
            memmove(newVal, t->pVal, 8 * n);
            memmove(newCol, t->pCol, 4 * n);
            memmove(newRow, t->pRow, 4 * n);
            t->pRow = reinterpret_cast<int32_t*>(newRow);
            t->pCol = reinterpret_cast<int32_t*>(newCol);
            t->pVal = reinterpret_cast<double*>(newVal);
            t->nCap = static_cast<int32_t>(cap);
            *outSize = 64 + 32 * cap;
        }
        const int32_t ri = static_cast<int32_t>(r0);
        const int32_t ci = static_cast<int32_t>(c0);
        const int32_t k = t->nCount++;
        rowArr(t)[k] = ri;
        colArr(t)[k] = ci;
        valArr(t)[k] = v;
        // Dimensions grow to the largest index + 1 seen; kMax keeps that sum within int32 range.
        if (ri + 1 > rows) rows = ri + 1;
        if (ci + 1 > cols) cols = ci + 1;
        t->nRows = rows;
        t->nCols = cols;
    }
    return t;
}

// T's arrays must already hold nz entries. T takes A's nCap, not its own capacity. Entries come
// out column by column, and values are copied only when both records have them. Invalid input
// leaves T unchanged.
void PRM_EQUA_CHOLESKY_ccs_triple(const PRMT_MSP_F64* A, PRMT_MSP_F64* T) {
    if (!A || !T || !validRecord(A) || !isCompressed(A)) return;
    const int32_t nz = entriesOf(A);
    if (nz > 0 && (!T->pRow || !T->pCol || (A->pVal && !T->pVal))) return;
    T->nRows = A->nRows;
    T->nCols = A->nCols;
    T->nCap = A->nCap;
    const UI32* ap = colArr(A);
    const UI32* ai = rowArr(A);
    const UF64* ax = valArr(A);
    UI32* ti = rowArr(T);
    UI32* tj = colArr(T);
    UF64* tx = valArr(T);
    int32_t k = 0;
    for (int32_t j = 0; j < A->nCols; ++j) {
        for (int32_t p = ap[j]; p < ap[j + 1]; ++p, ++k) {
            ti[k] = ai[p];
            tj[k] = j;
            if (ax && tx) tx[k] = ax[p];
        }
    }
    T->nCount = nz;
}

PR_STATUS PRM_EQUA_CHOLESKY_Mul_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size) {
    PR_STATUS st = sizeCheck(rows, cols, nnz, size);
    if (st != 0) return st;
    *size = round128(44ull * rows + 4ull * cols + 72ull * nnz + 100);
    return 0;
}

PR_STATUS PRM_EQUA_CHOLESKY_Add_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size) {
    PR_STATUS st = sizeCheck(rows, cols, nnz, size);
    if (st != 0) return st;
    // Example: rows 100, cols 10, nnz 0 give stated 940 and placed 1300, so 1300 is reported.
    // Neither figure is rounded to 128.
    uint64_t stated = 8ull * rows + 4ull * cols + 16ull * nnz + 100;
    // What the sum places with values: marks, work values, alignment of the
    // record head, the record (exceeds the formula above when nnz < rows - 12).
    uint64_t placed = 12ull * rows + 4ull * cols + 12ull * nnz + 60;
    *size = stated > placed ? stated : placed;
    return 0;
}

PR_STATUS PRM_EQUA_CHOLESKY_Css_Buffsize64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size) {
    PR_STATUS st = sizeCheck(rows, cols, nnz, size);
    if (st != 0) return st;
    *size = 8ull * cols + 16ull * nnz + 52;
    return 0;
}

PR_STATUS PRM_Cholseky_BufferSize_64f(int32_t rows, int32_t cols, int32_t nnz, uint64_t* size) {
    // Zero counts are tested before negative ones, so rows 0 with cols -1 gives PR_STS_ERR_NULL.
    if (!size || rows == 0 || cols == 0 || nnz == 0) return PR_STS_ERR_NULL;
    if (rows < 0 || cols < 0 || nnz < 0) return PR_STS_ERR_OVERFLOW;
    *size = choleskyBytes(rows, cols, nnz);
    return 0;
}

PR_STATUS PRM_CholeskyLM_BufferSize_64f(int32_t a, int32_t b, int32_t c, uint64_t* size) {
    // Same order as the Cholesky size: a zero count outranks a negative one.
    if (!size || a == 0 || b == 0 || c == 0) return PR_STS_ERR_NULL;
    if (a < 0 || b < 0 || c < 0) return PR_STS_ERR_OVERFLOW;
    *size = round128(36ull * a + 72ull * b + 92ull * c + 456);
    return 0;
}

}  // extern "C"
