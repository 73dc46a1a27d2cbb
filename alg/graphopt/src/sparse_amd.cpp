// Approximate minimum degree ordering on the graph of A + A^T: quotient graph
// elimination with element absorption, approximate external degrees,
// supervariable detection by adjacency hashing, mass elimination, dense rows
// ordered last, and a postorder of the assembly tree as the result.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "sparse_internal.h"

namespace qx::graphopt {

namespace {

// Encodes an index as a negative value: flip(3) is -5 and flip(-5) is 3. Applying it twice
// restores the index, and any index of 0 or more maps to -2 or below, which leaves -1 free to mean
// "none".
inline int32_t flip(int32_t i) { return -i - 2; }

// Resets the element marks when the next mark (plus the largest element size
// and one bump per supervariable comparison) could pass the 32-bit range.
int32_t clearMarks(int32_t mark, int32_t lemax, UI32* w, int32_t n) {
    // Live entries of w are reset to 1 and dead ones (0) are kept, so with mark 2 every live
    // element counts as unmarked. The first call, with mark 0, always takes this branch and just
    // returns 2.
    if (mark < 2 || static_cast<int64_t>(mark) + lemax + n + 2 > std::numeric_limits<int32_t>::max()) {
        for (int32_t k = 0; k < n; ++k)
            if (w[k] != 0) w[k] = 1;
        mark = 2;
    }
    return mark;
}

// Depth-first postorder of the tree rooted at j; returns the next free
// position of post.
int32_t treeDfs(int32_t j, int32_t k, UI32* head, const UI32* next, UI32* post, UI32* stack) {
    // The head lists are consumed during the walk: head[p] advances to the next child each time a
    // child is pushed, so the tree's child lists are gone afterwards. Children are written to post
    // before their parent.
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

}  // namespace

int32_t amdDenseThreshold(int32_t n) {
    // For example, n = 10000 gives 1000, and n = 100 gives 100, which is capped to 98. For n = 10
    // the formula gives 31, which is then capped to 8.
    int32_t dense = static_cast<int32_t>(10 * sqrt(static_cast<double>(n)));
    if (dense < 16) dense = 16;
    if (n - 2 < dense) dense = n - 2;
    return dense;
}

// Positions 0..n of perm are used, because perm doubles as the last array and index n is the
// placeholder node that collects dense rows. Returns false for a non-square or uncompressed A, or
// when any workspace request fails.
bool amdOrder(const PRMT_MSP_F64* a, UI32* perm, uint8_t* work, uint64_t limit) {
    const int32_t n = a->nCols;
    if (n != a->nRows || !isCompressed(a)) return false;
    Area area{work, 0, limit};
    // G = A + A^T (pattern), without its diagonal.
    uint64_t used = 0;
    // A^T and then A + A^T are built in the workspace so that the graph is symmetric. Each kernel
    // reports its bytes in used, and these are added to area before the next request.
    PRMT_MSP_F64* at = transposeKernel(a, false, area.cur(), area.left(), &used);
    if (!at) return false;
    area.used += used;
    area.take(0, 8);
    PRMT_MSP_F64* g = addKernel(a, at, 0.0, 0.0, area.cur(), area.left(), &used);
    if (!g) return false;
    area.used += used;
    const UI32* gp = colArr(g);
    const UI32* gi = rowArr(g);
    // Copy G's off-diagonal pattern into the quotient graph with elbow room.
    int64_t cnz64 = 0;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = gp[j]; p < gp[j + 1]; ++p)
            if (gi[p] != j) ++cnz64;
    // The elbow room is 20% extra plus 2n: cnz = 1000 and n = 100 give 1400. Positions in ci are
    // held as signed 32-bit values, hence the check below.
    const int64_t nzmax64 = cnz64 + cnz64 / 5 + 2 * static_cast<int64_t>(n);
    if (nzmax64 > std::numeric_limits<int32_t>::max()) return false;
    const int32_t nzmax = static_cast<int32_t>(nzmax64);
    auto* cp = reinterpret_cast<UI32*>(area.take(4ull * (n + 1), 4));
    auto* ci = reinterpret_cast<UI32*>(area.take(4ull * (nzmax > 0 ? nzmax : 1), 4));
    // Eight arrays of n + 1 entries each, split up consecutively below.
    auto* wAll = reinterpret_cast<UI32*>(area.take(4ull * 8 * (n + 1), 4));
    if (!cp || !ci || !wAll) return false;
    int32_t cnz = 0;
    for (int32_t j = 0; j < n; ++j) {
        cp[j] = cnz;
        for (int32_t p = gp[j]; p < gp[j + 1]; ++p)
            if (gi[p] != j) ci[cnz++] = gi[p];
    }
    cp[n] = cnz;

    UI32* len = wAll;
    UI32* nv = wAll + (n + 1);
    UI32* next = wAll + 2 * (n + 1);
    UI32* head = wAll + 3 * (n + 1);
    UI32* elen = wAll + 4 * (n + 1);
    UI32* degree = wAll + 5 * (n + 1);
    UI32* w = wAll + 6 * (n + 1);
    UI32* hhead = wAll + 7 * (n + 1);
    UI32* last = perm;  // perm serves as workspace until the postorder

    const int32_t dense = amdDenseThreshold(n);
    for (int32_t k = 0; k < n; ++k) len[k] = cp[k + 1] - cp[k];
    len[n] = 0;
    for (int32_t i = 0; i <= n; ++i) {
        head[i] = -1;
        last[i] = -1;
        next[i] = -1;
        hhead[i] = -1;
        nv[i] = 1;
        w[i] = 1;
        elen[i] = 0;
        degree[i] = len[i];
    }
    int32_t mark = clearMarks(0, 0, w, n);
    // Node n is the placeholder element for dense rows. It is marked as an element (elen -2), as a
    // root (cp -1) and as dead in w.
    elen[n] = -2;
    cp[n] = -1;
    w[n] = 0;
    int32_t nel = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t d = degree[i];
        // Empty rows are eliminated at once as roots. Dense rows (degree above the threshold) get
        // nv 0 and parent n, so they come last in the order. The rest go into bucket d, a doubly
        // linked list through next and last.
        if (d == 0) {
            elen[i] = -2;
            ++nel;
            cp[i] = -1;
            w[i] = 0;
        } else if (d > dense) {
            nv[i] = 0;
            elen[i] = -1;
            ++nel;
            cp[i] = flip(n);
            nv[n]++;
        } else {
            if (head[d] != -1) last[head[d]] = i;
            next[i] = head[d];
            head[d] = i;
        }
    }
    int32_t mindeg = 0;
    int32_t lemax = 0;
    // nel counts eliminated variables weighted by nv, so absorbed supervariables count in full.
    while (nel < n) {
        // Node of minimum approximate degree.
        int32_t k = -1;
        // mindeg only falls again in the reinsertion step, so scanning upward from it finds the
        // smallest nonempty bucket.
        for (; mindeg < n && (k = head[mindeg]) == -1; ++mindeg) {
        }
        if (next[k] != -1) last[next[k]] = -1;
        head[mindeg] = next[k];
        const int32_t elenk = elen[k];
        int32_t nvk = nv[k];
        nel += nvk;
        // Garbage collection when the new element might not fit.
        if (elenk > 0 && static_cast<int64_t>(cnz) + mindeg >= nzmax) {
            // Each live list's first entry is parked in cp[j] and replaced by flip(j). The
            // compaction scan then recognises list starts by a value of -2 or below, moves each
            // list down and restores its first entry.
            for (int32_t j = 0; j < n; ++j) {
                int32_t p = cp[j];
                if (p >= 0) {
                    cp[j] = ci[p];
                    ci[p] = flip(j);
                }
            }
            int32_t q = 0;
            for (int32_t p = 0; p < cnz;) {
                int32_t j = flip(ci[p++]);
                if (j >= 0) {
                    ci[q] = cp[j];
                    cp[j] = q++;
                    for (int32_t k3 = 0; k3 < len[j] - 1; ++k3) ci[q++] = ci[p++];
                }
            }
            cnz = q;
        }
        // Construct the new element Lk.
        int32_t dk = 0;
        // A negative nv marks a variable as already in Lk; k is marked first so that it skips
        // itself.
        nv[k] = -nvk;
        int32_t p = cp[k];
        // With no adjacent elements, Lk overwrites k's own variable list; otherwise it is appended
        // at cnz.
        const int32_t pk1 = (elenk == 0) ? p : cnz;
        int32_t pk2 = pk1;
        // Passes 1..elenk visit the elements adjacent to k, and the last pass visits k's own
        // variables. Each live variable (nv > 0) is added to Lk once, summed into dk and unlinked
        // from its bucket. Each visited element is absorbed into k.
        for (int32_t k1 = 1; k1 <= elenk + 1; ++k1) {
            int32_t e;
            int32_t pj;
            int32_t ln;
            if (k1 > elenk) {
                e = k;
                pj = p;
                ln = len[k] - elenk;
            } else {
                e = ci[p++];
                pj = cp[e];
                ln = len[e];
            }
            for (int32_t k2 = 1; k2 <= ln; ++k2) {
                int32_t i = ci[pj++];
                int32_t nvi = nv[i];
                if (nvi <= 0) continue;
                dk += nvi;
                nv[i] = -nvi;
                ci[pk2++] = i;
                if (next[i] != -1) last[next[i]] = last[i];
                if (last[i] != -1)
                    next[last[i]] = next[i];
                else
                    head[degree[i]] = next[i];
            }
            if (e != k) {
                cp[e] = flip(k);
                w[e] = 0;
            }
        }
        if (elenk != 0) cnz = pk2;
        degree[k] = dk;
        cp[k] = pk1;
        len[k] = pk2 - pk1;
        elen[k] = -2;
        // Set differences |Le \ Lk| of the elements adjacent to Lk.
        mark = clearMarks(mark, lemax, w, n);
        for (int32_t pk = pk1; pk < pk2; ++pk) {
            int32_t i = ci[pk];
            int32_t eln = elen[i];
            if (eln <= 0) continue;
            int32_t nvi = -nv[i];
            int32_t wnvi = mark - nvi;
            for (p = cp[i]; p <= cp[i] + eln - 1; ++p) {
                int32_t e = ci[p];
                if (w[e] >= mark)
                    w[e] -= nvi;
                else if (w[e] != 0)
                    w[e] = degree[e] + wnvi;
            }
        }
        // Approximate degree update, aggressive absorption, hashing.
        for (int32_t pk = pk1; pk < pk2; ++pk) {
            int32_t i = ci[pk];
            int32_t p1 = cp[i];
            int32_t p2 = p1 + elen[i] - 1;
            int32_t pn = p1;
            int64_t h = 0;
            int32_t d = 0;
            // Elements with no external part (dext 0) lie inside Lk and are absorbed into k. The
            // others add their external size to d and their id to the hash.
            for (p = p1; p <= p2; ++p) {
                int32_t e = ci[p];
                if (w[e] != 0) {
                    int32_t dext = w[e] - mark;
                    if (dext > 0) {
                        d += dext;
                        ci[pn++] = e;
                        h += e;
                    } else {
                        cp[e] = flip(k);
                        w[e] = 0;
                    }
                }
            }
            // The extra slot is for k, which the rotation below puts first.
            elen[i] = pn - p1 + 1;
            int32_t p3 = pn;
            int32_t p4 = p1 + len[i];
            // Variables still marked in Lk (negative nv) or absorbed (nv 0) are dropped from i's
            // variable list.
            for (p = p2 + 1; p < p4; ++p) {
                int32_t j = ci[p];
                int32_t nvj = nv[j];
                if (nvj <= 0) continue;
                d += nvj;
                ci[pn++] = j;
                h += j;
            }
            if (d == 0) {
                // Mass elimination: i is adjacent to nothing but k.
                cp[i] = flip(k);
                int32_t nvi = -nv[i];
                // The weight of i moves out of Lk's size and into the pivot's count and the
                // eliminated total.
                dk -= nvi;
                nvk += nvi;
                nel += nvi;
                nv[i] = 0;
                elen[i] = -1;
            } else {
                degree[i] = std::min(degree[i], d);
                // This rotation puts k first: the first variable moves to the end, the first
                // element takes its slot at the element/variable boundary, and k takes p1.
                ci[pn] = ci[p3];
                ci[p3] = ci[p1];
                ci[p1] = k;
                len[i] = pn - p1 + 1;
                // The bucket is kept in last[i] and the bucket chain in next[i]; both are rebuilt
                // in the reinsertion step.
                int32_t hb = static_cast<int32_t>(h % n);
                next[i] = hhead[hb];
                hhead[hb] = i;
                last[i] = hb;
            }
        }
        degree[k] = dk;
        lemax = std::max(lemax, dk);
        // Advancing mark by lemax lifts it above every w value set in this step (at most mark plus
        // an element size), so those values all count as stale.
        mark = clearMarks(mark + lemax, lemax, w, n);
        // Supervariable detection: compare the variables of each hash bucket.
        for (int32_t pk = pk1; pk < pk2; ++pk) {
            int32_t i = ci[pk];
            if (nv[i] >= 0) continue;
            int32_t hb = last[i];
            // Clearing the bucket head makes later variables of the same bucket skip it.
            i = hhead[hb];
            hhead[hb] = -1;
            // mark is bumped once per compared variable, and clearMarks reserved n such bumps.
            // Comparison starts at cp[i] + 1 because every list begins with k.
            for (; i != -1 && next[i] != -1; i = next[i], ++mark) {
                int32_t ln = len[i];
                int32_t eln = elen[i];
                for (p = cp[i] + 1; p <= cp[i] + ln - 1; ++p) w[ci[p]] = mark;
                int32_t jlast = i;
                for (int32_t j = next[i]; j != -1;) {
                    bool ok = (len[j] == ln) && (elen[j] == eln);
                    for (p = cp[j] + 1; ok && p <= cp[j] + ln - 1; ++p)
                        if (w[ci[p]] != mark) ok = false;
                    // j has exactly i's element and variable lists, so it joins supervariable i.
                    // The weights add while both are still negative, and j is unlinked from the
                    // chain.
                    if (ok) {
                        cp[j] = flip(i);
                        nv[i] += nv[j];
                        nv[j] = 0;
                        elen[j] = -1;
                        j = next[j];
                        next[jlast] = j;
                    } else {
                        jlast = j;
                        j = next[j];
                    }
                }
            }
        }
        // Finalise Lk and put its variables back into the degree lists.
        p = pk1;
        for (int32_t pk = pk1; pk < pk2; ++pk) {
            int32_t i = ci[pk];
            int32_t nvi = -nv[i];
            if (nvi <= 0) continue;
            nv[i] = nvi;
            // This is the approximate degree, capped by the weight of the variables that remain.
            // For example, degree 4, dk 7 and nvi 2 give 9, which is cut to 6 if only 6 remain.
            int32_t d = degree[i] + dk - nvi;
            d = std::min(d, n - nel - nvi);
            if (head[d] != -1) last[head[d]] = i;
            next[i] = head[d];
            last[i] = -1;
            head[d] = i;
            mindeg = std::min(mindeg, d);
            degree[i] = d;
            // Lk is compacted in place to its remaining live variables.
            ci[p++] = i;
        }
        nv[k] = nvk;
        // An empty Lk leaves k as a root of the assembly tree.
        if ((len[k] = p - pk1) == 0) {
            cp[k] = -1;
            w[k] = 0;
        }
        if (elenk != 0) cnz = p;
    }
    // Postorder of the assembly tree.
    for (int32_t i = 0; i < n; ++i) cp[i] = flip(cp[i]);
    for (int32_t j = 0; j <= n; ++j) head[j] = -1;
    // Non-principal variables are pushed first and elements after them. Pushes prepend, so each
    // child list holds elements before variables, both in ascending order.
    for (int32_t j = n; j >= 0; --j) {
        if (nv[j] > 0) continue;
        next[j] = head[cp[j]];
        head[cp[j]] = j;
    }
    for (int32_t e = n; e >= 0; --e) {
        if (nv[e] <= 0) continue;
        if (cp[e] != -1) {
            next[e] = head[cp[e]];
            head[cp[e]] = e;
        }
    }
    int32_t k = 0;
    for (int32_t i = 0; i <= n; ++i)
        if (cp[i] == -1) k = treeDfs(i, k, head, next, perm, w);
    return true;
}

}  // namespace qx::graphopt
