// Fuzz target of the sparse triplet reader (PRM_Cholesky_load) and of what
// is done with what it reads: the input is read as a stream into buffers of
// exactly 64 + 32 x 256 and 64 + 32 x 4 bytes (the sanitizers see any write
// beyond them). Invariants: a record comes back at the buffer's start, within
// the byte count and with the layout the reader states (capacity a power of
// two, count within it, every index inside the dimensions, which are one past
// the largest indices); its compressed copy and the transpose of that hold
// the same entries; a square matrix solved by PRM_Cholesky_Process_64f
// gives 0, -21 or -3003, and on 0 a finite x with a small residual
// |A x - b| against the symmetric matrix of the upper triangle (when no
// position there repeats). Seeds: matrices written in "%lg %lg %lg\n" form.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_driver.h"
#include "prm_sparse.h"

const char* const qxfuzz::kTargetName = "fuzz_sparse_load";

namespace {

using qxfuzz::check;
using Entry = std::tuple<int32_t, int32_t, double>;

// Byte-exact scratch of 8-byte alignment.
struct Scratch {
    std::vector<uint8_t> bytes;
    explicit Scratch(uint64_t n) : bytes(n) {}
    uint8_t* get() { return bytes.data(); }
};

bool sameBits(double a, double b) { return memcmp(&a, &b, 8) == 0; }

std::vector<Entry> sorted(std::vector<Entry> e) {
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
        if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
        uint64_t x, y;
        memcpy(&x, &std::get<2>(a), 8);
        memcpy(&y, &std::get<2>(b), 8);
        return x < y;
    });
    return e;
}

bool sameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    if (a.size() != b.size()) return false;
    const std::vector<Entry> x = sorted(a), y = sorted(b);
    for (size_t i = 0; i < x.size(); ++i)
        if (std::get<0>(x[i]) != std::get<0>(y[i]) || std::get<1>(x[i]) != std::get<1>(y[i]) ||
            !sameBits(std::get<2>(x[i]), std::get<2>(y[i])))
            return false;
    return true;
}

std::vector<Entry> compressedEntries(const PRMT_MSP_F64* c) {
    std::vector<Entry> e;
    for (int32_t j = 0; j < c->nCols; ++j)
        for (int32_t p = c->pCol[j]; p < c->pCol[j + 1]; ++p) {
            double v;
            memcpy(&v, reinterpret_cast<const uint8_t*>(c->pVal) + 8 * static_cast<size_t>(p), 8);
            int32_t r;
            memcpy(&r, reinterpret_cast<const uint8_t*>(c->pRow) + 4 * static_cast<size_t>(p), 4);
            e.emplace_back(r, j, v);
        }
    return e;
}

void checkCompressed(const PRMT_MSP_F64* c, int32_t rows, int32_t cols, int32_t nnz) {
    check(c->nCount == -1 && c->nRows == rows && c->nCols == cols, "compressed record head");
    check(c->pCol[0] == 0 && c->pCol[cols] == nnz, "compressed column starts");
    for (int32_t j = 0; j < cols; ++j) check(c->pCol[j] <= c->pCol[j + 1], "column starts out of order");
    for (int32_t p = 0; p < nnz; ++p) {
        int32_t r;
        memcpy(&r, reinterpret_cast<const uint8_t*>(c->pRow) + 4 * static_cast<size_t>(p), 4);
        check(r >= 0 && r < rows, "compressed row outside the matrix");
    }
}

void solve(const PRMT_MSP_F64* t, const std::vector<Entry>& entries) {
    const int32_t n = t->nRows;
    uint64_t bytes = 0;
    check(PRM_Cholseky_BufferSize_64f(n, n, t->nCount, &bytes) == 0, "PRM_Cholseky_BufferSize_64f");
    Scratch buf(bytes);
    std::vector<double> b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = 1.0 + 0.25 * i;
    const std::vector<double> rhs = b;
    const PR_STATUS s = PRM_Cholesky_Process_64f(t, b.data(), buf.get());
    check(s == 0 || s == -21 || s == -3003, "the solve returned an undocumented status");
    if (s != 0) {
        check(b == rhs, "a failed solve changed b");
        return;
    }
    for (double v : b) check(isfinite(v), "the solve reported 0 with a result that is not finite");
    // The symmetric matrix of the upper triangle (lower entries do not
    // enter the factor); a repeated position leaves the value open.
    std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
    std::vector<uint8_t> seen(A.size(), 0);
    for (const Entry& e : entries) {
        const int32_t r = std::get<0>(e), c = std::get<1>(e);
        if (r > c) continue;
        const size_t k = static_cast<size_t>(r) * n + c;
        if (seen[k]) return;
        seen[k] = 1;
        A[k] = std::get<2>(e);
        A[static_cast<size_t>(c) * n + r] = std::get<2>(e);
    }
    double normA = 0.0, normX = 0.0, normB = 0.0, worst = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        double rowSum = 0.0, ax = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            rowSum += fabs(A[static_cast<size_t>(i) * n + j]);
            ax += A[static_cast<size_t>(i) * n + j] * b[static_cast<size_t>(j)];
        }
        normA = std::max(normA, rowSum);
        normX = std::max(normX, fabs(b[static_cast<size_t>(i)]));
        normB = std::max(normB, fabs(rhs[static_cast<size_t>(i)]));
        worst = std::max(worst, fabs(ax - rhs[static_cast<size_t>(i)]));
    }
    const double scale = normA * normX + normB;
    if (isfinite(scale)) check(worst <= 1e-9 * scale, "the solve reported 0 with a large residual");
}

void readInto(FILE* f, uint64_t capacityLimit) {
    const uint64_t avail = 64 + 32 * capacityLimit;
    Scratch buf(avail);
    rewind(f);
    uint64_t used = avail;
    const PRMT_MSP_F64* t = PRM_Cholesky_load(f, buf.get(), &used);
    if (!t) return;
    check(reinterpret_cast<const uint8_t*>(t) == buf.get(), "the record is not at the buffer's start");
    check(used <= avail, "the reader reports more bytes than it was given");
    const int32_t cap = t->nCap;
    check(cap >= 1 && (cap & (cap - 1)) == 0, "capacity not a power of two");
    check(used == (cap == 1 ? 64u : 64u + 32u * static_cast<uint64_t>(cap)), "bytes used do not match the capacity");
    check(t->nCount >= 0 && t->nCount <= cap, "count outside the capacity");
    auto inside = [&](const void* p, uint64_t bytes) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        return q >= buf.get() && q + bytes <= buf.get() + used;
    };
    const uint64_t n = static_cast<uint64_t>(t->nCount);
    check(inside(t->pRow, 4 * n) && inside(t->pCol, 4 * n) && inside(t->pVal, 8 * n), "arrays outside the buffer");
    std::vector<Entry> entries;
    int32_t rows = 0, cols = 0;
    for (int32_t k = 0; k < t->nCount; ++k) {
        const int32_t r = t->pRow[k], c = t->pCol[k];
        check(r >= 0 && c >= 0 && r < INT32_MAX && c < INT32_MAX, "index outside 0..2^31 - 2");
        rows = std::max(rows, r + 1);
        cols = std::max(cols, c + 1);
        double v;
        memcpy(&v, &t->pVal[k], 8);
        entries.emplace_back(r, c, v);
    }
    check(t->nRows == rows && t->nCols == cols, "dimensions are not one past the largest indices");
    // Indices far out (up to 2^31 - 2) are fine for the reader; the kernels'
    // buffers grow with the dimensions, so they run on moderate ones.
    if (t->nCount == 0 || rows > (1 << 16) || cols > (1 << 16)) return;

    // Compression and transpose keep the entries.
    uint64_t css = 0;
    check(PRM_EQUA_CHOLESKY_Css_Buffsize64f(rows, cols, t->nCount, &css) == 0, "css size");
    Scratch cbuf(css);
    uint64_t cused = 0;
    const PRMT_MSP_F64* c = PRM_Cholesky_compress(t, cbuf.get(), &cused);
    check(c != nullptr && cused <= css, "compression failed or overran its size");
    checkCompressed(c, rows, cols, t->nCount);
    check(sameEntries(compressedEntries(c), entries), "compression changed the entries");
    const uint64_t tb = 48 + 4 * (static_cast<uint64_t>(rows) + 1) + 12 * n + 4 * static_cast<uint64_t>(rows);
    {
        Scratch tbuf(tb);
        uint64_t tused = 0;
        const PRMT_MSP_F64* tr = PRM_EQUA_CHOLESKY_transpose(c, 1, tbuf.get(), &tused);
        check(tr != nullptr && tused <= tb, "transpose failed or overran its size");
        checkCompressed(tr, cols, rows, t->nCount);
        std::vector<Entry> swapped;
        for (const Entry& e : entries) swapped.emplace_back(std::get<1>(e), std::get<0>(e), std::get<2>(e));
        check(sameEntries(compressedEntries(tr), swapped), "transpose changed the entries");
    }
    if (rows == cols && rows <= 48) solve(t, entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::InputScope scope(data, size);
    // fmemopen reads the bytes as they are (NUL bytes included); an empty
    // input is an empty stream.
    static char empty[1] = {0};
    FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : fmemopen(empty, 1, "r");
    check(f != nullptr, "fmemopen");
    if (!size) fgetc(f);
    readInto(f, 256);
    readInto(f, 4);
    fclose(f);
    return 0;
}

namespace {

std::string text(const std::vector<Entry>& e) {
    std::string s;
    char line[96];
    for (const Entry& x : e) {
        // 1-based indices in the reader's own form.
        snprintf(line, sizeof(line), "%lg %lg %lg\n", static_cast<double>(std::get<0>(x) + 1),
                 static_cast<double>(std::get<1>(x) + 1), std::get<2>(x));
        s += line;
    }
    return s;
}

}  // namespace

// Seeds: SPD matrices (tridiagonal in both triangles, dense upper triangle,
// 1 x 1, random diagonally dominant), a rectangular one, one with repeated
// positions and one that is not positive definite.
std::vector<std::string> qxfuzz::seedCorpus() {
    std::vector<std::string> seeds;
    std::vector<Entry> tri;
    for (int i = 0; i < 5; ++i) {
        tri.emplace_back(i, i, 2.0);
        if (i + 1 < 5) {
            tri.emplace_back(i, i + 1, -1.0);
            tri.emplace_back(i + 1, i, -1.0);
        }
    }
    seeds.push_back(text(tri));
    seeds.push_back(text({{0, 0, 4.0}, {0, 1, 1.0}, {0, 2, 0.5}, {1, 1, 3.0}, {1, 2, 0.25}, {2, 2, 2.5}}));
    seeds.push_back(text({{0, 0, 7.0}}));
    uint64_t state = 99;
    auto u = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<Entry> dom;
    for (int i = 0; i < 12; ++i) {
        dom.emplace_back(i, i, 12.0 + u());
        for (int j = i + 1; j < 12; ++j)
            if (u() < 0.3) dom.emplace_back(i, j, u() - 0.5);
    }
    seeds.push_back(text(dom));
    seeds.push_back(text({{0, 0, 1.0}, {2, 3, -2.0}, {1, 1, 0.5}}));
    seeds.push_back(text({{0, 0, 2.0}, {0, 0, 3.0}, {1, 1, 1.0}, {0, 1, 0.1}, {0, 1, 0.2}}));
    seeds.push_back(text({{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 1.0}}));
    return seeds;
}
