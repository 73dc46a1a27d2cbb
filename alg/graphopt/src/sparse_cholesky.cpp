// Sparse Cholesky solve of symmetric positive definite systems: ordering,
// symbolic analysis (elimination tree, postorder, column counts), up-looking
// numeric factorisation and permuted triangular solves, all carved from one
// caller buffer; and the damped least-squares front (J^T J + D) x = J^T r.
//
// Buffer layout of the solve (all within PRM_Cholseky_BufferSize_64f of the
// call's counts): [compressed copy of a triplet A] [analysis record] [inverse
// permutation] [parents] [factor column starts] [permuted upper triangle S]
// [dense work x] [next free positions] [reach stack] [free area]. The free
// area first holds the ordering's temporaries (A^T, A + A^T, the quotient
// graph), then those of the analysis, and finally the factor's rows and
// values: the size grows with nnz(A), and reusing that space for the factor
// lets it hold a factor of about 11 n + 5 nnz(A) entries in the tightest case
// (a triplet upper triangle; 11 n + 6 nnz for a compressed one).
#include <math.h>
#include <string.h>

#include <limits>

#include "sparse_internal.h"

namespace qx::graphopt {

namespace {

// The analysis record at the start of the solve's area.
struct AnalysisRecord {
    int32_t* pinv;
    int32_t* parent;
    int32_t* colStart;
    double lnz;
    double unz;
};

inline int32_t flip(int32_t i) { return -i - 2; }

struct Layout {
    AnalysisRecord* rec;
    UI32* pinv;
    UI32* parent;
    UI32* lp;
    PRMT_MSP_F64* s;
    UF64* x;
    UI32* c;
    UI32* stack;
    UI32* perm;  // in the x region
    UI32* post;  // in the free area
    UI32* colCount;
    uint64_t freeStart;
};

int32_t treeDfs(int32_t j, int32_t k, UI32* head, const UI32* next, UI32* post, UI32* stack) {
    int32_t top = 0;
    stack[0] = j;
    while (top >= 0) {
        int32_t p = stack[top];
        int32_t i = head[p];
        if (i == -1) {
            --top;
            post[k++] = p;
        } else {
            head[p] = next[i];
            stack[++top] = i;
        }
    }
    return k;
}

// One step of the row-and-column-count algorithm: is j a leaf of the row
// subtree of i, and if it is a later leaf, the least common ancestor of it and
// the previous leaf.
int32_t leafOf(int32_t i, int32_t j, const UI32* first, UI32* maxfirst, UI32* prevleaf, UI32* ancestor,
               int32_t* jleaf) {
    *jleaf = 0;
    if (i <= j || first[j] <= maxfirst[i]) return -1;
    maxfirst[i] = first[j];
    int32_t jprev = prevleaf[i];
    prevleaf[i] = j;
    *jleaf = (jprev == -1) ? 1 : 2;
    if (*jleaf == 1) return i;
    int32_t q = jprev;
    while (q != ancestor[q]) q = ancestor[q];
    for (int32_t s = jprev; s != q;) {
        int32_t sparent = ancestor[s];
        ancestor[s] = q;
        s = sparent;
    }
    return q;
}

// Ordering and symbolic analysis into the fixed regions and the free area.
// Returns 0, -21 when a step does not fit, -3003 for a non-square A.
PR_STATUS analyse(const PRMT_MSP_F64* a, Area& area, Layout* lay) {
    const int32_t n = a->nCols;
    auto* rec = reinterpret_cast<AnalysisRecord*>(area.take(sizeof(AnalysisRecord), 8));
    if (!rec) return PR_STS_ERR_NULL;
    memset(rec, 0, sizeof(*rec));
    rec->lnz = rec->unz = -1.0;
    lay->rec = rec;
    if (a->nRows != n) return PR_STS_ERR_NOT_POSDEF;
    const UI32* ap = colArr(a);
    const UI32* ai = rowArr(a);
    int64_t nzUpper = 0;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = ap[j]; p < ap[j + 1]; ++p)
            if (ai[p] <= j) ++nzUpper;
    lay->pinv = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    lay->parent = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    lay->lp = reinterpret_cast<UI32*>(area.take(4ull * (n + 1), 4));
    uint8_t* sAt = area.take(carveBytes(n, static_cast<int32_t>(nzUpper), a->pVal != nullptr, false), 8);
    lay->x = reinterpret_cast<UF64*>(area.take(8ull * n, 8));
    lay->c = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    lay->stack = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    if (!lay->pinv || !lay->parent || !lay->lp || !sAt || !lay->x || !lay->c || !lay->stack) return PR_STS_ERR_NULL;
    lay->freeStart = area.used;
    UI32* pinv = lay->pinv;
    UI32* parent = lay->parent;
    UI32* perm = reinterpret_cast<UI32*>(lay->x);  // n + 1 entries fit in 8 n bytes
    lay->perm = perm;

    // Ordering on A + A^T.
    if (!amdOrder(a, perm, area.cur(), area.left())) return PR_STS_ERR_NULL;
    for (int32_t k = 0; k < n; ++k) pinv[perm[k]] = k;

    // S: the entries on and above the diagonal, permuted symmetrically.
    PRMT_MSP_F64* s = carveRecord(sAt, n, n, static_cast<int32_t>(nzUpper), a->pVal != nullptr, false);
    lay->s = s;
    {
        UI32* w = lay->c;
        memset(static_cast<void*>(w), 0, 4ull * n);
        for (int32_t j = 0; j < n; ++j) {
            int32_t j2 = pinv[j];
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) {
                int32_t i = ai[p];
                if (i > j) continue;
                int32_t i2 = pinv[i];
                w[i2 > j2 ? i2 : j2]++;
            }
        }
        UI32* sp = colArr(s);
        int64_t tot = 0;
        for (int32_t k = 0; k < n; ++k) {
            sp[k] = static_cast<int32_t>(tot);
            tot += w[k];
            w[k] = sp[k];
        }
        sp[n] = static_cast<int32_t>(tot);
        UI32* si = rowArr(s);
        UF64* sx = valArr(s);
        const UF64* ax = valArr(a);
        for (int32_t j = 0; j < n; ++j) {
            int32_t j2 = pinv[j];
            for (int32_t p = ap[j]; p < ap[j + 1]; ++p) {
                int32_t i = ai[p];
                if (i > j) continue;
                int32_t i2 = pinv[i];
                int32_t q = w[i2 > j2 ? i2 : j2]++;
                si[q] = i2 < j2 ? i2 : j2;
                if (sx) sx[q] = ax[p];
            }
        }
    }
    const UI32* sp = colArr(s);
    const UI32* si = rowArr(s);

    // Elimination tree by path compression.
    {
        UI32* ancestor = lay->stack;
        for (int32_t k = 0; k < n; ++k) {
            parent[k] = -1;
            ancestor[k] = -1;
            for (int32_t p = sp[k]; p < sp[k + 1]; ++p) {
                int32_t i = si[p];
                while (i != -1 && i < k) {
                    int32_t inext = ancestor[i];
                    ancestor[i] = k;
                    if (inext == -1) parent[i] = k;
                    i = inext;
                }
            }
        }
    }

    // Postorder: children lists built from the highest node down.
    area.used = lay->freeStart;
    auto* post = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    auto* colCount = reinterpret_cast<UI32*>(area.take(4ull * n, 4));
    auto* w4 = reinterpret_cast<UI32*>(area.take(4ull * 4 * n, 4));
    if (!post || !colCount || !w4) return PR_STS_ERR_NULL;
    lay->post = post;
    lay->colCount = colCount;
    {
        UI32* head = w4;
        UI32* next = w4 + n;
        UI32* stk = w4 + 2 * n;
        for (int32_t j = 0; j < n; ++j) head[j] = -1;
        for (int32_t j = n - 1; j >= 0; --j) {
            if (parent[j] == -1) continue;
            next[j] = head[parent[j]];
            head[parent[j]] = j;
        }
        int32_t k = 0;
        for (int32_t j = 0; j < n; ++j)
            if (parent[j] == -1) k = treeDfs(j, k, head, next, post, stk);
    }

    // Column counts of L (row subtrees by first descendants and least common
    // ancestors), accumulated up the tree.
    {
        uint64_t used = 0;
        area.take(0, 8);
        PRMT_MSP_F64* st = transposeKernel(s, false, area.cur(), area.left(), &used);
        if (!st) return PR_STS_ERR_NULL;
        const UI32* tp = colArr(st);
        const UI32* ti = rowArr(st);
        UI32* ancestor = w4;
        UI32* maxfirst = w4 + n;
        UI32* prevleaf = w4 + 2 * n;
        UI32* first = w4 + 3 * n;
        UI32* delta = colCount;
        for (int32_t k = 0; k < n; ++k) first[k] = -1;
        for (int32_t k = 0; k < n; ++k) {
            int32_t j = post[k];
            delta[j] = (first[j] == -1) ? 1 : 0;
            for (; j != -1 && first[j] == -1; j = parent[j]) first[j] = k;
        }
        for (int32_t i = 0; i < n; ++i) {
            ancestor[i] = i;
            maxfirst[i] = -1;
            prevleaf[i] = -1;
        }
        for (int32_t k = 0; k < n; ++k) {
            int32_t j = post[k];
            if (parent[j] != -1) delta[parent[j]]--;
            for (int32_t p = tp[j]; p < tp[j + 1]; ++p) {
                int32_t jleaf = 0;
                int32_t q = leafOf(ti[p], j, first, maxfirst, prevleaf, ancestor, &jleaf);
                if (jleaf >= 1) delta[j]++;
                if (jleaf == 2) delta[q]--;
            }
            if (parent[j] != -1) ancestor[j] = parent[j];
        }
        for (int32_t j = 0; j < n; ++j)
            if (parent[j] != -1) colCount[parent[j]] += colCount[j];
    }

    // Factor column starts.
    int64_t lnz = 0;
    for (int32_t k = 0; k < n; ++k) {
        lay->lp[k] = static_cast<int32_t>(lnz);
        lnz += colCount[k];
        if (lnz > std::numeric_limits<int32_t>::max()) return PR_STS_ERR_NULL;
    }
    lay->lp[n] = static_cast<int32_t>(lnz);
    rec->pinv = reinterpret_cast<int32_t*>(pinv);
    rec->parent = reinterpret_cast<int32_t*>(parent);
    rec->colStart = reinterpret_cast<int32_t*>(lay->lp);
    rec->lnz = rec->unz = static_cast<double>(lnz);
    return 0;
}

// Nonzero pattern of row k of L: the reach of column k of S in the
// elimination tree, in topological order in s[top..n-1]. Marks through the
// sign of w (flip), restored before returning.
int32_t rowReach(const UI32* sp, const UI32* si, int32_t k, const UI32* parent, UI32* s, UI32* w, int32_t n) {
    int32_t top = n;
    w[k] = flip(w[k]);
    for (int32_t p = sp[k]; p < sp[k + 1]; ++p) {
        int32_t i = si[p];
        if (i > k) continue;
        int32_t len = 0;
        for (; w[i] >= 0; i = parent[i]) {
            s[len++] = i;
            w[i] = flip(w[i]);
        }
        while (len > 0) s[--top] = s[--len];
    }
    for (int32_t p = top; p < n; ++p) w[s[p]] = flip(w[s[p]]);
    w[k] = flip(w[k]);
    return top;
}

}  // namespace

bool choleskyAnalyse(const PRMT_MSP_F64* a, uint8_t* work, uint64_t limit, SymbolicView* out) {
    if (!validRecord(a) || !isCompressed(a) || a->nRows != a->nCols) return false;
    Area area{work, 0, limit};
    Layout lay{};
    if (analyse(a, area, &lay) != 0) return false;
    out->perm = lay.perm;
    out->pinv = lay.pinv;
    out->parent = lay.parent;
    out->post = lay.post;
    out->colCount = lay.colCount;
    out->lnz = lay.rec->lnz;
    return true;
}

PR_STATUS choleskySolve(const PRMT_MSP_F64* a, double* b, uint8_t* buf, uint64_t limit) {
    const int32_t n = a->nCols;
    if (a->nRows != n) return PR_STS_ERR_NOT_POSDEF;
    if (n == 0) return 0;
    Area area{buf, 0, limit};
    Layout lay{};
    PR_STATUS st = analyse(a, area, &lay);
    if (st != 0) return st;
    if (!lay.rec->colStart || !lay.rec->parent) return PR_STS_ERR_NOT_POSDEF;
    const int32_t lnz = lay.lp[n];
    // The factor reuses the free area: the temporaries of the analysis are dead.
    area.used = lay.freeStart;
    auto* lx = reinterpret_cast<UF64*>(area.take(8ull * lnz, 8));
    auto* li = reinterpret_cast<UI32*>(area.take(4ull * lnz, 4));
    if (!valArr(lay.s)) return PR_STS_ERR_NULL;
    if (lnz > 0 && (!lx || !li)) return PR_STS_ERR_NOT_POSDEF;

    const UI32* sp = colArr(lay.s);
    const UI32* si = rowArr(lay.s);
    const UF64* sx = valArr(lay.s);
    const UI32* lp = lay.lp;
    const UI32* parent = lay.parent;
    UI32* c = lay.c;
    UI32* s = lay.stack;
    UF64* x = lay.x;
    for (int32_t k = 0; k < n; ++k) c[k] = lp[k];
    for (int32_t k = 0; k < n; ++k) {
        int32_t top = rowReach(sp, si, k, parent, s, c, n);
        x[k] = 0.0;
        for (int32_t p = sp[k]; p < sp[k + 1]; ++p)
            if (si[p] <= k) x[si[p]] = sx[p];
        double d = x[k];
        x[k] = 0.0;
        for (; top < n; ++top) {
            int32_t i = s[top];
            double lki = x[i] / lx[lp[i]];
            x[i] = 0.0;
            for (int32_t p = lp[i] + 1; p < c[i]; ++p) x[li[p]] -= lx[p] * lki;
            d -= lki * lki;
            int32_t p = c[i]++;
            li[p] = k;
            lx[p] = lki;
        }
        // A pivot that is not positive (or not finite) ends the factorisation.
        if (!(d > 0.0) || !(d < std::numeric_limits<double>::infinity())) return PR_STS_ERR_NOT_POSDEF;
        int32_t p = c[k]++;
        li[p] = k;
        lx[p] = sqrt(d);
    }
    // x = P b, L y = x, L^T z = y, b = P^T z.
    const UI32* pinv = lay.pinv;
    for (int32_t k = 0; k < n; ++k) x[pinv[k]] = b[k];
    for (int32_t j = 0; j < n; ++j) {
        x[j] /= lx[lp[j]];
        for (int32_t p = lp[j] + 1; p < lp[j + 1]; ++p) x[li[p]] -= lx[p] * x[j];
    }
    for (int32_t j = n - 1; j >= 0; --j) {
        for (int32_t p = lp[j] + 1; p < lp[j + 1]; ++p) x[j] -= lx[p] * x[li[p]];
        x[j] /= lx[lp[j]];
    }
    for (int32_t k = 0; k < n; ++k)
        if (!isfinite(x[k])) return PR_STS_ERR_NOT_POSDEF;
    for (int32_t k = 0; k < n; ++k) b[k] = x[pinv[k]];
    return 0;
}

}  // namespace qx::graphopt

using namespace qx::graphopt;

namespace {

bool aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

}  // namespace

extern "C" {

PR_STATUS PRM_Cholesky_Process_64f(const PRMT_MSP_F64* A, double* b, void* buf) {
    if (!A || !b || !buf) return PR_STS_ERR_NULL;
    if (!aligned8(buf) || !validRecord(A)) return PR_STS_ERR_NULL;
    const int32_t n = A->nCols;
    if (A->nRows != n) return PR_STS_ERR_NOT_POSDEF;
    if (n == 0) return 0;
    const int32_t nnz = entriesOf(A);
    if (nnz == 0) return PR_STS_ERR_NOT_POSDEF;
    const uint64_t limit = choleskyBytes(n, n, nnz);
    auto* base = static_cast<uint8_t*>(buf);
    if (isCompressed(A)) return choleskySolve(A, b, base, limit);
    uint64_t used = 0;
    PRMT_MSP_F64* c = compressKernel(A, base, limit, &used);
    if (!c) return PR_STS_ERR_NULL;
    // The column counters behind the copy are dead: the solve starts behind
    // the record, on an 8-byte boundary.
    used = carveBytes(n, nnz, A->pVal != nullptr, false);
    used = (used + 7) & ~uint64_t{7};
    return choleskySolve(c, b, base + used, limit - used);
}

PR_STATUS PRM_CholeskyLM_Process_64f(const PRMT_MSP_F64* J, const PRMT_MSP_F64* r, const PRMT_MSP_F64* D, double* x,
                                     void* buf) {
    if (!J || !r || !D || !x || !buf) return PR_STS_ERR_NULL;
    if (!aligned8(buf) || !validRecord(J) || !validRecord(r) || !validRecord(D)) return PR_STS_ERR_NULL;
    if (!J->pVal || !r->pVal || !D->pVal) return PR_STS_ERR_FAIL;
    const int64_t c = static_cast<int64_t>(entriesOf(J)) + entriesOf(r) + entriesOf(D);
    if (J->nRows < 1 || J->nCols < 1 || c < 1 || c > std::numeric_limits<int32_t>::max()) return PR_STS_ERR_FAIL;
    uint64_t limit = 0;
    if (PRM_CholeskyLM_BufferSize_64f(J->nRows, J->nCols, static_cast<int32_t>(c), &limit) != 0) return PR_STS_ERR_FAIL;
    Area area{static_cast<uint8_t*>(buf), 0, limit};
    uint64_t used = 0;
    auto step = [&](PRMT_MSP_F64* res) {
        if (res) area.used += used;
        area.take(0, 8);
        return res;
    };
    auto compressed = [&](const PRMT_MSP_F64* t) -> const PRMT_MSP_F64* {
        if (isCompressed(t)) return t;
        area.take(0, 8);
        return step(compressKernel(t, area.cur(), area.left(), &used));
    };
    const PRMT_MSP_F64* jc = compressed(J);
    const PRMT_MSP_F64* rc = jc ? compressed(r) : nullptr;
    const PRMT_MSP_F64* dc = rc ? compressed(D) : nullptr;
    if (!dc) return PR_STS_ERR_FAIL;
    PRMT_MSP_F64* jt = step(transposeKernel(jc, true, area.cur(), area.left(), &used));
    if (!jt) return PR_STS_ERR_FAIL;
    PRMT_MSP_F64* jtj = step(multiplyKernel(jt, jc, area.cur(), area.left(), &used));
    if (!jtj) return PR_STS_ERR_FAIL;
    PRMT_MSP_F64* h = step(addKernel(jtj, dc, 1.0, 1.0, area.cur(), area.left(), &used));
    if (!h) return PR_STS_ERR_FAIL;
    PRMT_MSP_F64* g = step(multiplyKernel(jt, rc, area.cur(), area.left(), &used));
    if (!g) return PR_STS_ERR_FAIL;
    const int32_t n = J->nCols;
    // The right-hand side lives in the buffer until the solve succeeds, so
    // that x is written only on success.
    auto* rhs = reinterpret_cast<double*>(area.take(8ull * n, 8));
    if (!rhs) return PR_STS_ERR_FAIL;
    for (int32_t k = 0; k < n; ++k) rhs[k] = 0.0;
    const UI32* gp = colArr(g);
    const UI32* gi = rowArr(g);
    const UF64* gx = valArr(g);
    for (int32_t j = 0; j < g->nCols; ++j)
        for (int32_t p = gp[j]; p < gp[j + 1]; ++p) rhs[gi[p]] = gx[p];
    area.take(0, 8);
    PR_STATUS st = choleskySolve(h, rhs, area.cur(), area.left());
    if (st != 0) return st;
    memcpy(x, rhs, 8ull * n);
    return 0;
}

}  // extern "C"
