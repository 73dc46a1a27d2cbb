// Corner transfer between two cameras: candidate A-to-B transforms from all
// view pairs, scored by board-origin distances; per-group view-pair errors
// over common corner ids; greedy mutual-best pairing; then either the
// in-place compaction of both corner sets or the view-link index lists.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "checked_size.h"
#include "qxbi_corner_transfer.h"
#include "qx_scratch.h"
#include "qxbm_matrix.h"

namespace {

constexpr int32_t kMaxViews = 40;  // per camera over all groups
constexpr int32_t kMaxCandidates = kMaxViews * kMaxViews;
constexpr int32_t kMaxPoints = 2500;

struct Work {
    float* stageImgA;  // paired image points of the current group
    float* stageImgB;
    int32_t* stageIdA;  // their ids
    int32_t* stageIdB;
    int32_t* stagePatA;  // pattern sizes
    int32_t* stagePatB;
    int32_t* stageCntA;  // points per view
    int32_t* stageCntB;
    int32_t* pairA;  // pairs of the current group (local view indices)
    int32_t* pairB;
    float* err;      // rows A views, columns B views of the current group
    float* inverse;  // inverted copies of A's poses
    float* cand;     // candidate transforms, index i NB + j
    float* score;
    uint32_t* pivots;
};

// One layout routine for the size function (null base) and the workers:
// n views per group and camera, m points per view. Returns the bytes, or
// UINT64_MAX when they do not fit 64 bits (the blocks are then null).
uint64_t layout(uint64_t n, uint64_t m, void* base, Work* w) {
    qx::common::ScratchCarver carver(base);
    Work v{};
    v.stageImgA = carver.take<float>(2 * n, m);
    v.stageImgB = carver.take<float>(2 * n, m);
    v.stageIdA = carver.take<int32_t>(2 * n, m);
    v.stageIdB = carver.take<int32_t>(2 * n, m);
    v.stagePatA = carver.take<int32_t>(2 * n);
    v.stagePatB = carver.take<int32_t>(2 * n);
    v.stageCntA = carver.take<int32_t>(n);
    v.stageCntB = carver.take<int32_t>(n);
    v.pairA = carver.take<int32_t>(n);
    v.pairB = carver.take<int32_t>(n);
    v.err = carver.take<float>(n, n);
    v.inverse = carver.take<float>(kMaxCandidates * 16ull);
    v.cand = carver.take<float>(kMaxCandidates * 16ull);
    v.score = carver.take<float>(kMaxCandidates);
    uint64_t pivotBytes = 0;
    _QXBM_InvertBufferSize(QXBI_SIZE{4, 4}, &pivotBytes);
    v.pivots = static_cast<uint32_t*>(carver.takeBytes(pivotBytes));
    if (w) *w = v;
    return carver.overflow() ? UINT64_MAX : carver.bytes();
}

int32_t sumCounts(const int32_t* counts, int32_t groups) {
    int32_t s = 0;
    for (int32_t g = 0; g < groups; ++g) s += counts[g];
    return s;
}

// Largest group (views of either camera) and largest view (points) among the
// grouped views: what the scratch must hold for this call.
void callExtent(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                const int32_t* countsB, int32_t groups, uint64_t* n, uint64_t* m) {
    int32_t vn = 0, pm = 0;
    for (int32_t g = 0; g < groups; ++g) vn = std::max({vn, countsA[g], countsB[g]});
    const int32_t na = sumCounts(countsA, groups), nb = sumCounts(countsB, groups);
    for (int32_t v = 0; v < na; ++v) pm = std::max(pm, A->counts[v]);
    for (int32_t v = 0; v < nb; ++v) pm = std::max(pm, B->counts[v]);
    *n = static_cast<uint64_t>(vn);
    *m = static_cast<uint64_t>(pm);
}

// Steps 1 and 2: the candidate with the smallest summed origin distance.
// Candidate T(i, j) maps A's origin i exactly onto B's origin j whatever
// views i and j show, so that pair alone proves nothing: a candidate counts
// only when at least two A origins (its own and another) land within 4u of a
// B origin. Without such a candidate (no board seen by both cameras, or only
// one) there is no transform and no pair.
// Returns false when no candidate exists (no views of one camera) or none is
// supported.
bool chooseTransform(const float* posesA, const float* posesB, int32_t NA, int32_t NB, float u, const Work& w,
                     float R[9], float t[3]) {
    if (NA < 1 || NB < 1) return false;
    std::memcpy(w.inverse, posesA, sizeof(float) * 16 * NA);
    const QXBI_SIZE four{4, 4};
    for (int32_t i = 0; i < NA; ++i) {
        float* inv = w.inverse + 16 * i;
        const bool ok = _QXBM_Invert_32f_I(inv, 4, four, w.pivots) != 0;
        for (int32_t j = 0; j < NB; ++j) {
            float* T = w.cand + 16 * (i * NB + j);
            if (ok)
                _QXBM_Mul_32f(posesB + 16 * j, 4, 4, inv, 4, 4, T, 4, four);
            else
                std::fill(T, T + 16, NAN);  // a singular pose gives no candidate
        }
    }
    const float limit = 4.0f * u;
    int32_t best = -1;
    float bestScore = INFINITY;
    for (int32_t c = 0; c < NA * NB; ++c) {
        const float* T = w.cand + 16 * c;
        float s = 0.0f;
        int32_t near = 0;  // A origins within 4u of a B origin
        for (int32_t k = 0; k < NA; ++k) {
            const float* P = posesA + 16 * k;
            const float o[4] = {P[3], P[7], P[11], 1.0f};
            float q[3];
            for (int r = 0; r < 3; ++r)
                q[r] = T[4 * r] * o[0] + T[4 * r + 1] * o[1] + T[4 * r + 2] * o[2] + T[4 * r + 3];
            float dmin = FLT_MAX;
            for (int32_t j = 0; j < NB; ++j) {
                const float* Q = posesB + 16 * j;
                const float dx = q[0] - Q[3], dy = q[1] - Q[7], dz = q[2] - Q[11];
                dmin = std::min(dmin, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
            s += std::min(dmin, limit);
            if (dmin <= limit) ++near;
        }
        w.score[c] = s;
        if (near >= 2 && s < bestScore) {  // first candidate wins ties; NaN never wins
            bestScore = s;
            best = c;
        }
    }
    if (best < 0) return false;
    const float* T = w.cand + 16 * best;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R[3 * r + c] = T[4 * r + c];
        t[r] = T[4 * r + 3];
    }
    return true;
}

// One view of a camera inside a group: its ids, camera-frame points, count
// and pattern size.
struct ViewRef {
    const int32_t* ids;
    const float* cam;
    int32_t count;
    int32_t cols, rows;
};

// Step 3: RMS distance over the common ids of two views (FLT_MAX below 4
// or when not finite).
float viewPairError(const ViewRef& a, const ViewRef& b, const float R[9], const float t[3]) {
    if (a.count < 1 || b.count < 1) return FLT_MAX;
    int32_t c0 = INT32_MAX, r0 = INT32_MAX;
    for (int32_t k = 0; k < a.count; ++k) c0 = std::min(c0, a.ids[2 * k]), r0 = std::min(r0, a.ids[2 * k + 1]);
    for (int32_t k = 0; k < b.count; ++k) c0 = std::min(c0, b.ids[2 * k]), r0 = std::min(r0, b.ids[2 * k + 1]);
    const int64_t cols = std::max(a.cols, b.cols), rows = std::max(a.rows, b.rows);
    // The grid is walked row by row while both id lists are consumed in
    // order; the walk jumps straight to the next cell holding either list's
    // current id, so its cost follows the corner counts and not the pattern
    // size. A list whose current id lies outside the grid or behind the walk
    // can never advance again, and no further corner can be common.
    auto cell = [&](const ViewRef& v, int32_t i) -> int64_t {
        const int64_t c = v.ids[2 * i] - static_cast<int64_t>(c0), r = v.ids[2 * i + 1] - static_cast<int64_t>(r0);
        return c < cols && r < rows ? r * cols + c : -1;  // c, r >= 0 by the origin
    };
    int32_t ia = 0, ib = 0, count = 0;
    int64_t next = 0;  // first grid cell not walked yet, row-major
    double sum = 0.0;
    while (ia < a.count && ib < b.count) {
        const int64_t ca = cell(a, ia), cb = cell(b, ib);
        if (ca < next || cb < next) break;
        if (ca == cb) {
            const float* p = a.cam + 3 * ia;
            const float* q = b.cam + 3 * ib;
            float d2 = 0.0f;
            for (int i = 0; i < 3; ++i) {
                const float x = R[3 * i] * p[0] + R[3 * i + 1] * p[1] + R[3 * i + 2] * p[2] + t[i] - q[i];
                d2 += x * x;
            }
            sum += d2;
            ++count;
            ++ia, ++ib;
        } else if (ca < cb) {
            ++ia;
        } else {
            ++ib;
        }
        next = std::min(ca, cb) + 1;
    }
    if (count < 4) return FLT_MAX;
    // A corner of unknown position (NaN or infinite) leaves the views
    // unmatched rather than a NaN error that would hide the other partners
    // of both views from the best-partner search.
    const float e = static_cast<float>(std::sqrt(sum / count));
    return std::isfinite(e) ? e : FLT_MAX;
}

// Per-view offsets of one camera's group: the views start at view index v0
// and point offset p0 of the (original) arrays.
void groupViews(const QXBI_CALIB_CORNERS* S, const float* cam, int32_t v0, int64_t p0, int32_t n, ViewRef* out) {
    int64_t p = p0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = v0 + k;
        out[k] = ViewRef{S->boardIds + 2 * p, cam + 3 * p, S->counts[v], S->patterns[2 * v], S->patterns[2 * v + 1]};
        p += S->counts[v];
    }
}

// Steps 3 and 4 for one group: fills w.pairA / w.pairB (local indices, in
// the order of A's views) and returns the pair count.
int32_t pairGroup(const ViewRef* va, int32_t na, const ViewRef* vb, int32_t nb, bool haveT, const float R[9],
                  const float t[3], float u, const Work& w) {
    if (!haveT || na < 1 || nb < 1) return 0;
    float* E = w.err;
    for (int32_t a = 0; a < na; ++a)
        for (int32_t b = 0; b < nb; ++b) E[a * nb + b] = viewPairError(va[a], vb[b], R, t);
    const float limit = 4.0f * u;
    int32_t pairs = 0;
    for (int32_t a = 0; a < na; ++a) {
        int32_t bs = 0;
        for (int32_t b = 1; b < nb; ++b)
            if (E[a * nb + b] < E[a * nb + bs]) bs = b;
        const float x = E[a * nb + bs];
        // A view pair without 4 common ids keeps FLT_MAX and never pairs,
        // whatever the unit.
        bool ok = x < FLT_MAX && x <= limit;
        for (int32_t r = 0; r < na && ok; ++r)
            if (E[r * nb + bs] < x - FLT_EPSILON) ok = false;
        if (!ok) continue;
        for (int32_t b = 0; b < nb; ++b)
            if (b != bs) E[a * nb + b] = FLT_MAX;
        for (int32_t r = 0; r < na; ++r)
            if (r != a) E[r * nb + bs] = FLT_MAX;
        w.pairA[pairs] = a;
        w.pairB[pairs] = bs;
        ++pairs;
    }
    return pairs;
}

int64_t groupPoints(const int32_t* counts, int32_t v0, int32_t n) {
    int64_t s = 0;
    for (int32_t k = 0; k < n; ++k) s += counts[v0 + k];
    return s;
}

// Validity of the grouped views shared by both checked forms.
QXB_ALG_STATUS checkGroups(const QXBI_CALIB_CORNERS* S, const int32_t* counts, int32_t groups) {
    int64_t sum = 0;
    for (int32_t g = 0; g < groups; ++g) {
        if (counts[g] < 0) return QXB_STS_ERR_BAD_ARG;
        sum += counts[g];
    }
    if (sum > S->views) return QXB_STS_ERR_BAD_ARG;
    for (int64_t v = 0; v < sum; ++v)
        if (S->counts[v] < 0 || S->counts[v] > kMaxPoints) return QXB_STS_ERR_BAD_ARG;
    return QXB_STS_OK;
}

// Both cameras' grouped views (nothing to check without groups).
QXB_ALG_STATUS checkBothGroups(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                               const int32_t* countsB, int32_t groups) {
    if (groups < 1) return QXB_STS_OK;
    const QXB_ALG_STATUS s = checkGroups(A, countsA, groups);
    return s == QXB_STS_OK ? checkGroups(B, countsB, groups) : s;
}

// Steps shared by both workers: the scratch carved for this call's largest
// group and view, then the winning A-to-B transform (haveT false when none).
Work prepare(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B, const int32_t* countsA, const int32_t* countsB,
             const float* posesA, const float* posesB, int32_t groups, void* scratch, float u, float R[9], float t[3],
             bool* haveT) {
    uint64_t n = 0, m = 0;
    callExtent(A, B, countsA, countsB, groups, &n, &m);
    Work w{};
    layout(n, m, scratch, &w);
    const int32_t NA = sumCounts(countsA, groups), NB = sumCounts(countsB, groups);
    *haveT = chooseTransform(posesA, posesB, NA, NB, u, w, R, t);
    return w;
}

}  // namespace

extern "C" {

QXB_ALG_STATUS QXBI_Common_a_b_corners_remap_BufferSize(int32_t views, int32_t points, uint64_t* bytes) {
    if (views < 0 || views > kMaxViews || points < 4 || points > kMaxPoints) return QXB_STS_ERR_BAD_ARG;
    if (!bytes) return QXB_STS_ERR_NULL_PTR;
    const uint64_t b = layout(static_cast<uint64_t>(views), static_cast<uint64_t>(points), nullptr, nullptr);
    if (b == UINT64_MAX) return QXB_STS_ERR_OVERFLOW;
    *bytes = b;
    return QXB_STS_OK;
}

int32_t _QXBI_Common_a_b_corners_remap(QXBI_CALIB_CORNERS* A, QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                       const int32_t* countsB, const float* cameraA, const float* cameraB,
                                       const float* posesA, const float* posesB, int32_t* pairsPerGroup, int32_t groups,
                                       void* scratch, float u) {
    if (groups < 1) {
        A->views = 0;
        B->views = 0;
        return 0;
    }
    float R[9], t[3];
    bool haveT = false;
    const Work w = prepare(A, B, countsA, countsB, posesA, posesB, groups, scratch, u, R, t, &haveT);

    ViewRef va[kMaxViews], vb[kMaxViews];
    int32_t readA = 0, readB = 0, writeV = 0;
    int64_t readPA = 0, readPB = 0, writePA = 0, writePB = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t na = countsA[g], nb = countsB[g];
        groupViews(A, cameraA, readA, readPA, na, va);
        groupViews(B, cameraB, readB, readPB, nb, vb);
        const int32_t pairs = pairGroup(va, na, vb, nb, haveT, R, t, u, w);
        // Stage the pairs: the group's own data is overwritten below.
        int64_t sa = 0, sb = 0;
        for (int32_t k = 0; k < pairs; ++k) {
            const ViewRef& a = va[w.pairA[k]];
            const ViewRef& b = vb[w.pairB[k]];
            const int32_t vA = readA + w.pairA[k], vB = readB + w.pairB[k];
            const int64_t offA = a.ids - A->boardIds, offB = b.ids - B->boardIds;  // in ids, 2 per point
            std::memcpy(w.stageImgA + sa, A->imagePoints + offA, sizeof(float) * 2 * a.count);
            std::memcpy(w.stageIdA + sa, A->boardIds + offA, sizeof(int32_t) * 2 * a.count);
            std::memcpy(w.stageImgB + sb, B->imagePoints + offB, sizeof(float) * 2 * b.count);
            std::memcpy(w.stageIdB + sb, B->boardIds + offB, sizeof(int32_t) * 2 * b.count);
            sa += 2 * a.count;
            sb += 2 * b.count;
            w.stageCntA[k] = A->counts[vA];
            w.stageCntB[k] = B->counts[vB];
            const int32_t cols = std::max(a.cols, b.cols), rows = std::max(a.rows, b.rows);
            w.stagePatA[2 * k] = w.stagePatB[2 * k] = cols;
            w.stagePatA[2 * k + 1] = w.stagePatB[2 * k + 1] = rows;
        }
        // Read positions move past the whole group before anything is
        // written, so the rewrite never overtakes unread data.
        readPA += groupPoints(A->counts, readA, na);
        readPB += groupPoints(B->counts, readB, nb);
        readA += na;
        readB += nb;
        std::memcpy(A->imagePoints + 2 * writePA, w.stageImgA, sizeof(float) * sa);
        std::memcpy(A->boardIds + 2 * writePA, w.stageIdA, sizeof(int32_t) * sa);
        std::memcpy(B->imagePoints + 2 * writePB, w.stageImgB, sizeof(float) * sb);
        std::memcpy(B->boardIds + 2 * writePB, w.stageIdB, sizeof(int32_t) * sb);
        writePA += sa / 2;
        writePB += sb / 2;
        for (int32_t k = 0; k < pairs; ++k, ++writeV) {
            A->counts[writeV] = w.stageCntA[k];
            B->counts[writeV] = w.stageCntB[k];
            A->patterns[2 * writeV] = w.stagePatA[2 * k];
            A->patterns[2 * writeV + 1] = w.stagePatA[2 * k + 1];
            B->patterns[2 * writeV] = w.stagePatB[2 * k];
            B->patterns[2 * writeV + 1] = w.stagePatB[2 * k + 1];
            A->imageIndex[writeV] = B->imageIndex[writeV] = writeV;
            A->used[writeV] = B->used[writeV] = 1;
        }
        if (pairsPerGroup) pairsPerGroup[g] = pairs;
    }
    A->views = writeV;
    B->views = writeV;
    return writeV;
}

QXB_ALG_STATUS QXBI_Common_a_b_corners_remap(QXBI_CALIB_CORNERS* A, QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                             const int32_t* countsB, const float* cameraA, const float* cameraB,
                                             const float* posesA, const float* posesB, int32_t* pairsPerGroup,
                                             int32_t groups, void* scratch, float u) {
    if (!A || !B || !countsA || !countsB || !cameraA || !cameraB) return QXB_STS_ERR_NULL_PTR;
    if (!posesA || !posesB || !scratch) return QXB_STS_ERR_NULL_PTR;
    for (const QXBI_CALIB_CORNERS* S : {A, B})
        if (!S->boardIds || !S->imagePoints || !S->counts || !S->patterns || !S->imageIndex || !S->used)
            return QXB_STS_ERR_NULL_PTR;
    if (A->views > kMaxViews || B->views > kMaxViews || groups > kMaxViews || !(u >= FLT_EPSILON))
        return QXB_STS_ERR_BAD_ARG;
    const QXB_ALG_STATUS s = checkBothGroups(A, B, countsA, countsB, groups);
    if (s != QXB_STS_OK) return s;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_Common_a_b_corners_remap(A, B, countsA, countsB, cameraA, cameraB, posesA, posesB, pairsPerGroup, groups,
                                   scratch, u);
    return QXB_STS_OK;
}

void _QXBI_Common_a_b_corners_remap_id(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B, const int32_t* countsA,
                                       const int32_t* countsB, const float* cameraA, const float* cameraB,
                                       const float* posesA, const float* posesB, int32_t* pairsPerGroup, int32_t groups,
                                       QXBI_MULTI_CALIB_VIEW_LINK* link, void* scratch, float u) {
    link->count0 = link->count1 = link->countBoth = 0;
    if (groups < 1) return;
    float R[9], t[3];
    bool haveT = false;
    const Work w = prepare(A, B, countsA, countsB, posesA, posesB, groups, scratch, u, R, t, &haveT);

    ViewRef va[kMaxViews], vb[kMaxViews];
    bool pairedA[kMaxViews], pairedB[kMaxViews];
    int32_t readA = 0, readB = 0;
    int64_t readPA = 0, readPB = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t na = countsA[g], nb = countsB[g];
        groupViews(A, cameraA, readA, readPA, na, va);
        groupViews(B, cameraB, readB, readPB, nb, vb);
        const int32_t pairs = pairGroup(va, na, vb, nb, haveT, R, t, u, w);
        std::fill(pairedA, pairedA + na, false);
        std::fill(pairedB, pairedB + nb, false);
        for (int32_t k = 0; k < pairs; ++k) {
            link->common0[link->countBoth] = readA + w.pairA[k];
            link->common1[link->countBoth] = readB + w.pairB[k];
            ++link->countBoth;
            pairedA[w.pairA[k]] = pairedB[w.pairB[k]] = true;
        }
        for (int32_t a = 0; a < na; ++a)
            if (!pairedA[a]) link->only0[link->count0++] = readA + a;
        for (int32_t b = 0; b < nb; ++b)
            if (!pairedB[b]) link->only1[link->count1++] = readB + b;
        if (pairsPerGroup) pairsPerGroup[g] = pairs;
        readPA += groupPoints(A->counts, readA, na);
        readPB += groupPoints(B->counts, readB, nb);
        readA += na;
        readB += nb;
    }
}

QXB_ALG_STATUS QXBI_Common_a_b_corners_remap_id(const QXBI_CALIB_CORNERS* A, const QXBI_CALIB_CORNERS* B,
                                                const int32_t* countsA, const int32_t* countsB, const float* cameraA,
                                                const float* cameraB, const float* posesA, const float* posesB,
                                                int32_t* pairsPerGroup, int32_t groups,
                                                QXBI_MULTI_CALIB_VIEW_LINK* link, void* scratch, float u) {
    if (!A || !B || !countsA || !countsB || !cameraA || !cameraB || !scratch) return QXB_STS_ERR_NULL_PTR;
    if (!posesA || !posesB) return QXB_STS_ERR_NULL_PTR;
    for (const QXBI_CALIB_CORNERS* S : {A, B})
        if (!S->boardIds || !S->counts || !S->patterns) return QXB_STS_ERR_NULL_PTR;
    if (A->views < 5 || B->views < 5 || A->views > kMaxViews || B->views > kMaxViews) return QXB_STS_ERR_BAD_ARG;
    if (!link || !link->only0 || !link->only1 || !link->common0 || !link->common1) return QXB_STS_ERR_NULL_PTR;
    const QXB_ALG_STATUS s = checkBothGroups(A, B, countsA, countsB, groups);
    if (s != QXB_STS_OK) return s;
    if (!qx::common::aligned8(scratch)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    _QXBI_Common_a_b_corners_remap_id(A, B, countsA, countsB, cameraA, cameraB, posesA, posesB, pairsPerGroup, groups,
                                      link, scratch, u);
    return QXB_STS_OK;
}

}  // extern "C"
