// Circle-grid ordering: neighbour sectors, link cleaning, traversal, window,
// orientation and row-major order.
#include "qxbi_circlesort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_boardcommon.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qx_scratch.h"

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr float kFar = 2147483648.0f;

using qx::common::ScratchCarver;

struct CSlot {
    int32_t idx;
    float ratio, vx, vy, dist;
};

struct CNode {
    CSlot s[4];
    float maxDist;
};

static_assert(sizeof(CNode) == 84, "neighbour record");

const int32_t kOpp[4] = {1, 0, 3, 2};
const int32_t kCw[4] = {0, 2, 1, 3};  // clockwise order of the slots

struct RowSortBlocks {
    int32_t* key;
    int32_t* idx;
    QXBI_CIRCLE_CANDIDATE* copy;
    void* sortScratch;
};

// The row-major sort's blocks for n candidates from `scratch` (null: sizes
// only); the byte count into *bytes (n below 2^31: the counts fit).
RowSortBlocks rowSortCarve(uint64_t n, void* scratch, uint64_t* bytes) {
    ScratchCarver c(scratch);
    RowSortBlocks b{};
    b.key = c.take<int32_t>(2, n);
    b.idx = c.take<int32_t>(n);
    b.copy = c.take<QXBI_CIRCLE_CANDIDATE>(n);
    b.sortScratch = c.take<uint8_t>(16, n);
    *bytes = c.bytes();
    return b;
}

uint64_t rowSortSize(uint64_t n) {
    uint64_t bytes = 0;
    rowSortCarve(n, nullptr, &bytes);
    return bytes;
}

uint64_t regresSize(uint64_t n) {
    uint64_t b = 0;
    _QXBI_HomoEstRegresBufferSize_32f(static_cast<int32_t>(std::max<uint64_t>(n, 4)), &b);
    return b;
}

struct Blocks {
    CNode* table;
    CNode* copy;
    QXBI_CIRCLE_CANDIDATE* members;
    QXBI_CIRCLE_CANDIDATE* result;
    float* dist;
    int32_t* order;
    void* sortScratch;
    int32_t* visited;
    int32_t* label;
    int32_t* coord;  // pairs (column, row)
    int32_t* stack;
    int32_t* cur;
    int32_t* best;
    int32_t* occ;
    int32_t* sums;
    void* rectScratch;
    float* fitGrid;
    float* fitImg;
    void* regres;
    void* rowSort;
};

uint64_t layout(uint64_t n, void* base, Blocks* out) {
    ScratchCarver c(base);
    auto take = [&c](uint64_t bytes) -> void* { return c.takeBytes(bytes); };
    Blocks k{};
    k.table = static_cast<CNode*>(take(84 * n));
    k.copy = static_cast<CNode*>(take(84 * n));
    k.members = static_cast<QXBI_CIRCLE_CANDIDATE*>(take(36 * n));
    k.result = static_cast<QXBI_CIRCLE_CANDIDATE*>(take(36 * n));
    k.dist = static_cast<float*>(take(4 * n));
    k.order = static_cast<int32_t*>(take(4 * n));
    k.sortScratch = take(16 * n);
    k.visited = static_cast<int32_t*>(take(4 * n));
    k.label = static_cast<int32_t*>(take(4 * n));
    k.coord = static_cast<int32_t*>(take(8 * n));
    // n initial entries plus one push per labelled candidate.
    k.stack = static_cast<int32_t*>(take(8 * n));
    k.cur = static_cast<int32_t*>(take(4 * n));
    k.best = static_cast<int32_t*>(take(4 * n));
    k.occ = static_cast<int32_t*>(take(4 * 100 * 100));
    k.sums = static_cast<int32_t*>(take(4 * 100 * 100));
    k.rectScratch = take(4 * 100 * 100);
    k.fitGrid = static_cast<float*>(take(8 * n));
    k.fitImg = static_cast<float*>(take(8 * n));
    k.regres = take(regresSize(n));
    k.rowSort = take(rowSortSize(n));
    if (out) *out = k;
    return c.bytes();
}

void resetNode(CNode& c) {
    for (CSlot& s : c.s) s = CSlot{-1, 0, 0, 0, kFar};
    c.maxDist = kFar;
}

void updateMax(CNode& c) {
    float m = c.s[0].dist;
    for (const CSlot& s : c.s) m = std::max(m, s.dist);
    c.maxDist = m;
}

void neighbourSearch(const QXBI_CIRCLE_CANDIDATE* cand, int32_t n, float t, const Blocks& k) {
    const float ct = std::cos(t), st = std::sin(t);
    for (int32_t i = 0; i < n; ++i) resetNode(k.table[i]);
    for (int32_t i = 0; i < n; ++i) {
        const QXBI_POINT_32F pi{cand[i].x, cand[i].y};
        for (int32_t j = 0; j < n; ++j) {
            QXBI_Calib_Common_two_point_dis(&k.dist[j], pi, QXBI_POINT_32F{cand[j].x, cand[j].y});
            k.order[j] = j;
        }
        QXBI_Calib_Common_sort_32f(k.dist, n, k.order, 1, k.sortScratch);
        CNode& N = k.table[i];
        for (int32_t o = 0; o < n; ++o) {
            const int32_t j = k.order[o];
            if (j == i) continue;
            const float ri = cand[i].radius, rj = cand[j].radius;
            const float ratio = std::min(ri, rj) / std::max(ri, rj);
            if (ratio < 0.8f) continue;
            float d = 0;
            QXBI_Calib_Common_two_point_dis(&d, pi, QXBI_POINT_32F{cand[j].x, cand[j].y});
            if (d > N.maxDist) continue;
            float v[2];
            QXBI_Commom_two_point_v(v, pi, QXBI_POINT_32F{cand[j].x, cand[j].y});
            const float a = std::atan2(v[1] * ct - v[0] * st, v[0] * ct + v[1] * st);
            int32_t slot = -1;
            if (a > 0.7853982f && a < 2.3561945f) {
                slot = 0;
            } else if (a > -2.3561945f && a < -0.7853982f) {
                slot = 1;
            } else if (a > 2.3561945f || a < -2.3561945f) {
                slot = 2;
            } else if (a > -0.7853982f && a < 0.7853982f) {
                slot = 3;
            }
            if (slot < 0) continue;
            if (d <= N.s[slot].dist) {
                N.s[slot] = CSlot{j, ratio, v[0], v[1], d};
                updateMax(N);
            }
            bool full = true;
            for (const CSlot& s : N.s) full = full && s.idx >= 0;
            if (full) break;
        }
    }
}

void mutual(CNode* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (CSlot& s : t[i].s) {
            if (s.idx < 0) continue;
            bool back = false;
            for (const CSlot& b : t[s.idx].s) back = back || b.idx == i;
            if (!back) s.idx = -1;
        }
}

void distanceConsistency(const Blocks& k, int32_t n) {
    std::memcpy(k.copy, k.table, sizeof(CNode) * static_cast<size_t>(n));
    auto test = [](const CSlot& a, const CSlot& b) {
        if (a.idx < 0 || b.idx < 0) return -1;
        return std::max(a.dist, b.dist) > 1.3f * std::min(a.dist, b.dist) ? 0 : 1;
    };
    auto score = [](const CSlot& s, float dref) {
        return std::sqrt(std::min(s.dist, dref) / std::max(s.dist, dref)) * s.ratio;
    };
    for (int32_t i = 0; i < n; ++i) {
        const CNode& c = k.copy[i];
        const int32_t v = test(c.s[0], c.s[1]), h = test(c.s[2], c.s[3]);
        if (v == 0 && h == 1) {
            const float dref = (c.s[2].dist + c.s[3].dist) / 2;
            k.table[i].s[score(c.s[0], dref) < score(c.s[1], dref) ? 0 : 1].idx = -1;
        } else if (h == 0 && v == 1) {
            const float dref = (c.s[0].dist + c.s[1].dist) / 2;
            k.table[i].s[score(c.s[2], dref) < score(c.s[3], dref) ? 2 : 3].idx = -1;
        }
    }
    mutual(k.table, n);
}

// Turns node j so that i sits in the slot opposite to s (by one, two or three
// steps along the clockwise order); nothing when no turn does.
void align(CNode& j, int32_t i, int32_t s) {
    const int32_t target = kOpp[s];
    if (j.s[target].idx == i) return;
    int32_t pos[4];
    for (int32_t q = 0; q < 4; ++q) pos[kCw[q]] = q;
    for (int32_t step = 1; step <= 3; ++step) {
        CNode r = j;
        for (int32_t q = 0; q < 4; ++q) r.s[kCw[(pos[q] + step) % 4]] = j.s[q];
        if (r.s[target].idx == i) {
            j = r;
            return;
        }
    }
}

void squareClosure(const Blocks& k, int32_t n) {
    CNode* Q = k.copy;
    CNode* O = k.table;
    std::memcpy(Q, O, sizeof(CNode) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t s = 0; s < 4; ++s) {
            const int32_t j = Q[i].s[s].idx;
            if (j < 0) continue;
            align(Q[j], i, s);
            align(O[j], i, s);
            bool ok = Q[j].s[kOpp[s]].idx == i;
            if (!ok) {
                O[i].s[s].idx = -1;
                continue;
            }
            const int32_t perp[2] = {s < 2 ? 2 : 0, s < 2 ? 3 : 1};
            for (int32_t p : perp) {
                const int32_t a = Q[i].s[p].idx, b = Q[j].s[p].idx;
                if (a < 0 && b < 0) continue;
                if (a < 0 || b < 0) {
                    ok = false;
                    break;
                }
                align(Q[a], i, p);
                align(Q[b], j, p);
                if (Q[a].s[s].idx != b || Q[b].s[kOpp[s]].idx != a) {
                    ok = false;
                    break;
                }
            }
            if (!ok) {
                O[i].s[s].idx = -1;
                O[j].s[kOpp[s]].idx = -1;
            }
        }
    }
    mutual(O, n);
}

const int32_t kDc[4] = {0, 0, -1, 1};
const int32_t kDr[4] = {-1, 1, 0, 0};

// Traversal; returns the size of the chosen piece (members in k.best).
int32_t traverse(const Blocks& k, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        k.visited[i] = 0;
        k.label[i] = 0;
        k.coord[2 * i] = 0;
        k.coord[2 * i + 1] = 0;
        k.stack[i] = i;
    }
    int32_t top = n, labels = 0, count = 0, bestCount = 0;
    bool conflict = false, open = false;
    auto judge = [&]() {
        if (open && count > bestCount && !conflict) {
            bestCount = count;
            std::memcpy(k.best, k.cur, sizeof(int32_t) * static_cast<size_t>(count));
        }
    };
    while (top > 0) {
        const int32_t c = k.stack[--top];
        if (k.visited[c]) continue;
        k.visited[c] = 1;
        if (k.label[c] == 0) {
            judge();
            k.label[c] = ++labels;
            open = true;
            conflict = false;
            count = 0;
            k.cur[count++] = c;
            k.coord[2 * c] = 0;
            k.coord[2 * c + 1] = 0;
        }
        for (int32_t s = 0; s < 4; ++s) {
            const int32_t j = k.table[c].s[s].idx;
            if (j < 0) continue;
            const int32_t ec = k.coord[2 * c] + kDc[s], er = k.coord[2 * c + 1] + kDr[s];
            if (k.label[j] == 0) {
                k.label[j] = k.label[c];
                k.coord[2 * j] = ec;
                k.coord[2 * j + 1] = er;
                k.stack[top++] = j;
                k.cur[count++] = j;
                align(k.table[j], c, s);
            } else if (k.coord[2 * j] != ec || k.coord[2 * j + 1] != er) {
                conflict = true;
            }
        }
    }
    judge();
    return bestCount;
}

void rowMajor(QXBI_CIRCLE_CANDIDATE* c, int32_t n, void* scratch) {
    if (n < 2) return;
    const uint64_t un = static_cast<uint64_t>(n);
    uint64_t bytes = 0;
    const RowSortBlocks b = rowSortCarve(un, scratch, &bytes);
    int32_t* const key = b.key;
    int32_t* const idx = b.idx;
    QXBI_CIRCLE_CANDIDATE* const copy = b.copy;
    void* const ss = b.sortScratch;
    for (int32_t i = 0; i < n; ++i) {
        idx[i] = i;
        key[i] = c[i].row;
    }
    QXBI_Calib_Common_sort_32s(key, n, idx, 1, ss);
    for (int32_t a = 0; a < n;) {
        int32_t b = a + 1;
        while (b < n && c[idx[b]].row == c[idx[a]].row) ++b;
        if (b - a > 1) {
            for (int32_t q = a; q < b; ++q) key[q] = c[idx[q]].col;
            QXBI_Calib_Common_sort_32s(key + a, b - a, idx + a, 1, ss);
        }
        a = b;
    }
    std::memcpy(copy, c, sizeof(QXBI_CIRCLE_CANDIDATE) * un);
    for (int32_t i = 0; i < n; ++i) c[i] = copy[idx[i]];
}

// True when the circles left out of a full fitted grid of m members fill at least
// as many cell centres, over the grid and the half cell around it, as the grid
// has members. The grid is then the diagonal sub-lattice of a finer board (the
// four edge-middle circles of a 3 x 3 board without its centre circle form
// such a square, turned by 45 degrees and sqrt(2) times the pitch), and its
// labels are not the board's. Members and extra circles of the board itself
// map to whole cells; a few stray circles at cell centres do not reach the
// count. H maps (column, row) to the image.
bool finerLatticeAround(const QXBI_CIRCLE_CANDIDATE* cand, int32_t n, int32_t m, const float H[9], int32_t nc,
                        int32_t nr) {
    if (m != nc * nr || n - m < m) return false;
    // Inverse of H by its adjugate (the scale does not matter).
    const double a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7], i = H[8];
    const double inv[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                           c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    constexpr double kTol = 0.25;  // of a cell
    int32_t centres = 0;
    for (int32_t j = 0; j < n; ++j) {
        const double x = cand[j].x, y = cand[j].y;
        const double w = inv[6] * x + inv[7] * y + inv[8];
        const double u = (inv[0] * x + inv[1] * y + inv[2]) / w, v = (inv[3] * x + inv[4] * y + inv[5]) / w;
        // Non-finite positions fail every comparison and are not counted.
        if (!(u >= -0.5 - kTol && u <= nc - 0.5 + kTol && v >= -0.5 - kTol && v <= nr - 0.5 + kTol)) continue;
        if (std::fabs(u - std::floor(u) - 0.5) < kTol && std::fabs(v - std::floor(v) - 0.5) < kTol) ++centres;
    }
    return centres >= m;
}

// True when some member sits off every place its labelled neighbours give
// it: the far end of a parallelogram of three neighbours (one per quadrant)
// and the middle of two opposite neighbours, each judged against half the
// spacing those neighbours show. A circle linked across a gap or along a
// diagonal takes a label one cell away from where it lies; every prediction
// from the correctly labelled circles around it then misses it by about a
// cell. Predictions are local, so lens distortion and perspective do not
// reach the bound; a member without a usable neighbour set is not judged.
// Also true when a member lies more than a quarter of the spacing off the
// middle of its two neighbours along a row or column (a line labelled across
// a gap). occ (nc x nr) receives the member index + 1 of each label.
bool memberOffItsNeighbours(const QXBI_CIRCLE_CANDIDATE* M, int32_t m, int32_t nc, int32_t nr, int32_t* occ) {
    std::memset(occ, 0, sizeof(int32_t) * static_cast<size_t>(nc) * static_cast<size_t>(nr));
    for (int32_t i = 0; i < m; ++i) occ[M[i].row * nc + M[i].col] = i + 1;
    auto at = [&](int32_t c, int32_t r) -> const QXBI_CIRCLE_CANDIDATE* {
        if (c < 0 || r < 0 || c >= nc || r >= nr) return nullptr;
        const int32_t k = occ[r * nc + c];
        return k > 0 ? &M[k - 1] : nullptr;
    };
    for (int32_t i = 0; i < m; ++i) {
        const int32_t c = M[i].col, r = M[i].row;
        const double x = M[i].x, y = M[i].y;
        int32_t judged = 0, missed = 0;
        // A prediction (px, py) with the spacing d it was made from.
        auto judge = [&](double px, double py, double d) {
            if (!(d > 0) || !std::isfinite(px) || !std::isfinite(py)) return;
            ++judged;
            if (std::hypot(px - x, py - y) > 0.5 * d) ++missed;
        };
        for (int32_t sc = -1; sc <= 1; sc += 2)
            for (int32_t sr = -1; sr <= 1; sr += 2) {
                const QXBI_CIRCLE_CANDIDATE *a = at(c + sc, r), *b = at(c, r + sr), *d = at(c + sc, r + sr);
                if (!a || !b || !d) continue;
                judge(static_cast<double>(a->x) + b->x - d->x, static_cast<double>(a->y) + b->y - d->y,
                      std::min(std::hypot(static_cast<double>(a->x) - d->x, static_cast<double>(a->y) - d->y),
                               std::hypot(static_cast<double>(b->x) - d->x, static_cast<double>(b->y) - d->y)));
            }
        for (int32_t v = 0; v < 2; ++v) {
            const QXBI_CIRCLE_CANDIDATE *a = v ? at(c, r - 1) : at(c - 1, r), *b = v ? at(c, r + 1) : at(c + 1, r);
            if (!a || !b) continue;
            const double mx = (static_cast<double>(a->x) + b->x) / 2, my = (static_cast<double>(a->y) + b->y) / 2;
            const double d = std::hypot(static_cast<double>(a->x) - b->x, static_cast<double>(a->y) - b->y) / 2;
            // Three circles of one grid line are evenly spaced up to
            // perspective and distortion, a few per cent of the spacing (a
            // quarter needs one cell 5/3 times the size of the next); a line
            // labelled across a gap of one cell puts the middle one a third
            // of the spacing off the middle.
            if (d > 0 && std::hypot(mx - x, my - y) > d / 4) return true;
            judge(mx, my, d);
        }
        if (judged > 0 && missed == judged) return true;
    }
    return false;
}

// True when the board around a fitted grid is a full board labelled along a
// diagonal. Under a strong tilt the diagonal of a grid cell can be shorter in
// the image than one of its sides; the neighbour search then takes it for a
// side, and the labels, though consistent on every square they close, are
// sheared: each line of the labels steps one cell along the board per line.
// The circles that lie on whole cells of the fitted grid (H maps (column, row)
// to the image) are the board as the labels see it; a board is a rectangle, so
// when their cells leave part of their bounding box empty but fill a whole
// rectangle once sheared by one cell per line (column + row, column - row,
// row + column or row - column), the labels are not the board's. A board seen
// in part, or with stray circles on its cells, does not form such a
// parallelogram and is not judged; a lone circle on a cell away from all
// others is left out. cells receives up to 2 n labels.
bool shearedBoardAround(const QXBI_CIRCLE_CANDIDATE* cand, int32_t n, const float H[9], int32_t* cells) {
    const double a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7], i = H[8];
    const double inv[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                           c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    constexpr double kTol = 0.25;  // of a cell
    constexpr double kFarCell = 1000;
    int32_t hits = 0;
    for (int32_t j = 0; j < n; ++j) {
        const double x = cand[j].x, y = cand[j].y;
        const double w = inv[6] * x + inv[7] * y + inv[8];
        const double u = (inv[0] * x + inv[1] * y + inv[2]) / w, v = (inv[3] * x + inv[4] * y + inv[5]) / w;
        // Non-finite positions fail every comparison and are not counted.
        if (!(std::fabs(u) < kFarCell && std::fabs(v) < kFarCell)) continue;
        const double ru = std::round(u), rv = std::round(v);
        if (std::fabs(u - ru) >= kTol || std::fabs(v - rv) >= kTol) continue;
        const int32_t cu = static_cast<int32_t>(ru), cv = static_cast<int32_t>(rv);
        bool seen = false;
        for (int32_t q = 0; q < hits && !seen; ++q) seen = cells[2 * q] == cu && cells[2 * q + 1] == cv;
        if (seen) continue;
        cells[2 * hits] = cu;
        cells[2 * hits + 1] = cv;
        ++hits;
    }
    // A circle on a cell with no neighbouring cell taken (a stray circle far
    // off the board) is not of the board.
    int32_t kept = 0;
    for (int32_t q = 0; q < hits; ++q) {
        bool linked = false;
        for (int32_t o = 0; o < hits && !linked; ++o)
            linked = std::abs(cells[2 * o] - cells[2 * q]) + std::abs(cells[2 * o + 1] - cells[2 * q + 1]) == 1;
        if (!linked) continue;
        cells[2 * kept] = cells[2 * q];
        cells[2 * kept + 1] = cells[2 * q + 1];
        ++kept;
    }
    hits = kept;
    if (hits < 4) return false;
    static const int32_t kShear[5][4] = {{1, 0, 0, 1}, {1, 1, 0, 1}, {1, -1, 0, 1}, {1, 0, 1, 1}, {1, 0, -1, 1}};
    for (int32_t t = 0; t < 5; ++t) {
        const int32_t* S = kShear[t];
        int32_t c0 = cells[0], c1 = cells[0], r0 = cells[1], r1 = cells[1];
        for (int32_t q = 0; q < hits; ++q) {
            const int32_t cc = S[0] * cells[2 * q] + S[1] * cells[2 * q + 1];
            const int32_t rr = S[2] * cells[2 * q] + S[3] * cells[2 * q + 1];
            if (q == 0) {
                c0 = c1 = cc;
                r0 = r1 = rr;
            }
            c0 = std::min(c0, cc);
            c1 = std::max(c1, cc);
            r0 = std::min(r0, rr);
            r1 = std::max(r1, rr);
        }
        const int64_t bw = static_cast<int64_t>(c1) - c0 + 1, bh = static_cast<int64_t>(r1) - r0 + 1;
        const bool full = bw >= 2 && bh >= 2 && bw * bh == hits;
        // Unsheared: a full rectangle is the board as it is labelled.
        if (t == 0 && bw * bh == hits) return false;
        if (t > 0 && full) return true;
    }
    return false;
}

// One attempt at reference angle t; the kept circles in k.result.
int32_t attempt(const QXBI_CIRCLE_CANDIDATE* cand, int32_t n, float t, const int32_t pattern[2], const Blocks& k,
                int32_t* nc, int32_t* nr) {
    neighbourSearch(cand, n, t, k);
    mutual(k.table, n);
    distanceConsistency(k, n);
    squareClosure(k, n);
    int32_t m = traverse(k, n);
    QXBI_CIRCLE_CANDIDATE* M = k.result;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t c = k.best[i];
        M[i] = cand[c];
        M[i].col = k.coord[2 * c];
        M[i].row = k.coord[2 * c + 1];
    }
    int32_t spanC = 3, spanR = 3;
    if (m > 0) {
        int32_t minC = M[0].col, minR = M[0].row;
        for (int32_t i = 1; i < m; ++i) {
            minC = std::min(minC, M[i].col);
            minR = std::min(minR, M[i].row);
        }
        int32_t maxC = 0, maxR = 0;
        for (int32_t i = 0; i < m; ++i) {
            M[i].col -= minC;
            M[i].row -= minR;
            maxC = std::max(maxC, M[i].col);
            maxR = std::max(maxR, M[i].row);
        }
        spanC = maxC + 1;
        spanR = maxR + 1;
    }
    *nc = 0;
    *nr = 0;
    if (spanC > 100 || spanR > 100) return 0;
    const int32_t cols = pattern[0], rows = pattern[1];
    if (std::min(spanC, spanR) < std::min(cols, rows) && std::max(spanC, spanR) < std::max(cols, rows)) {
        *nc = spanC;
        *nr = spanR;
    } else if (m > 0) {
        std::memset(k.occ, 0, sizeof(int32_t) * static_cast<size_t>(spanC) * static_cast<size_t>(spanR));
        for (int32_t i = 0; i < m; ++i) k.occ[M[i].row * spanC + M[i].col] = 1;
        auto best = [&](int32_t ww, int32_t hh, int32_t* bx, int32_t* by) {
            if (ww < 1 || hh < 1) return -1;
            QXBI_Commom_rect_sum_32s(k.occ, spanC, k.sums, spanC, QXBI_SIZE{spanC, spanR}, QXBI_SIZE{ww, hh},
                                     k.rectScratch);
            int32_t mx = 0;
            QXBI_POINT at{};
            QXBI_Commom_find_img_value_max_32s(k.sums, spanC, QXBI_SIZE{spanC, spanR}, QXBI_POINT{0, 0},
                                               QXBI_SIZE{spanC - ww + 1, spanR - hh + 1}, &mx, &at);
            *bx = at.x;
            *by = at.y;
            return mx;
        };
        int32_t w = std::min(cols, spanC), h = std::min(rows, spanR), x0 = 0, y0 = 0;
        const int32_t cnt = best(w, h, &x0, &y0);
        if (cols != rows) {
            const int32_t w2 = std::min(rows, spanC), h2 = std::min(cols, spanR);
            int32_t x2 = 0, y2 = 0;
            if (best(w2, h2, &x2, &y2) > cnt) {
                w = w2;
                h = h2;
                x0 = x2;
                y0 = y2;
            }
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < m; ++i) {
            if (M[i].col < x0 || M[i].col >= x0 + w || M[i].row < y0 || M[i].row >= y0 + h) continue;
            M[kept] = M[i];
            M[kept].col -= x0;
            M[kept].row -= y0;
            ++kept;
        }
        m = kept;
        *nc = w;
        *nr = h;
    }
    // A grid with a member labelled a cell away from where it lies, or a
    // line labelled across a gap, is not the board's. Three circles of one
    // line are judged too: the middle one is then the only member with two
    // opposite neighbours.
    if (m >= 3 && memberOffItsNeighbours(M, m, *nc, *nr, k.occ)) {
        *nc = 0;
        *nr = 0;
        return 0;
    }
    // Orientation from the fitted grid.
    if (m >= 4) {
        for (int32_t i = 0; i < m; ++i) {
            k.fitGrid[2 * i] = static_cast<float>(M[i].col);
            k.fitGrid[2 * i + 1] = static_cast<float>(M[i].row);
            k.fitImg[2 * i] = M[i].x;
            k.fitImg[2 * i + 1] = M[i].y;
        }
        const QXBI_HOMO_REGRES_CFG rc{0, 1, 1, 50, 0.0001f, 2.0f};
        float H[9], mean = 0;
        uint32_t conv = 0;
        if (_QXBI_HomoEstRegres_32f(k.fitGrid, k.fitImg, m, H, &mean, &conv, &rc, k.regres) == 1) {
            if (finerLatticeAround(cand, n, m, H, *nc, *nr) || shearedBoardAround(cand, n, H, k.stack)) {
                *nc = 0;
                *nr = 0;
                return 0;
            }
            const int32_t NC = *nc, NR = *nr;
            auto pred = [&H](int32_t c, int32_t r, float* q) {
                const float p[2] = {static_cast<float>(c), static_cast<float>(r)};
                _QXBI_HomographTransform_32f(p, H, q);
            };
            float P[2];
            pred(NC / 2, NR / 2, P);
            double top = 0, bottom = 0, left = 0, right = 0;
            for (int32_t c = 0; c < NC; ++c) {
                float q[2];
                pred(c, 0, q);
                top += q[1];
                pred(c, NR - 1, q);
                bottom += q[1];
            }
            for (int32_t r = 0; r < NR; ++r) {
                float q[2];
                pred(0, r, q);
                left += q[1];
                pred(NC - 1, r, q);
                right += q[1];
            }
            const float Et = static_cast<float>(top / NC), Eb = static_cast<float>(bottom / NC);
            const float El = static_cast<float>(left / NR), Er = static_cast<float>(right / NR);
            const float mm = NC < NR   ? std::min(El, Er)
                             : NC > NR ? std::min(Et, Eb)
                                       : std::min(std::min(El, Er), std::min(Et, Eb));
            float A[2], B[2];
            if (std::fabs(El - mm) < kEps32) {
                for (int32_t i = 0; i < m; ++i) std::swap(M[i].col, M[i].row);
                pred(0, 0, A);
                pred(0, NR - 1, B);
                *nc = NR;
                *nr = NC;
            } else if (std::fabs(Eb - mm) < kEps32) {
                for (int32_t i = 0; i < m; ++i) M[i].row = NR - 1 - M[i].row;
                pred(0, NR - 1, A);
                pred(NC - 1, NR - 1, B);
            } else if (std::fabs(Er - mm) < kEps32) {
                for (int32_t i = 0; i < m; ++i) {
                    const int32_t oc = M[i].col;
                    M[i].col = M[i].row;
                    M[i].row = NC - 1 - oc;
                }
                pred(NC - 1, 0, A);
                pred(NC - 1, NR - 1, B);
                *nc = NR;
                *nr = NC;
            } else {
                pred(0, 0, A);
                pred(NC - 1, 0, B);
            }
            if ((A[0] - P[0]) * (B[1] - P[1]) - (A[1] - P[1]) * (B[0] - P[0]) < 0)
                for (int32_t i = 0; i < m; ++i) M[i].col = *nc - 1 - M[i].col;
        }
    }
    rowMajor(M, m, k.rowSort);
    return m;
}

// The row a column becomes in the landscape turn, cols - 1 - c, wrapping
// modulo 2^32 for labels far outside the pattern (a caller's labels are not
// bounded; in signed arithmetic such a difference would overflow).
int32_t turnedRow(int32_t cols, int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(cols) - 1u - static_cast<uint32_t>(c));
}

}  // namespace

extern "C" {

void _QXBI_CircleboardSort_BufferSize(int32_t n, uint64_t* size) {
    *size = layout(n < 1 ? 0 : static_cast<uint64_t>(n), nullptr, nullptr);
}

void _QXBI_Circleboard_Sort(const QXBI_CIRCLE_CANDIDATE* candidates, int32_t n, QXBI_CIRCLE_GRID_POINT* points,
                            int32_t* count, int32_t found[2], int32_t* status, const int32_t pattern[2], void* buffer) {
    *count = 0;
    found[0] = 0;
    found[1] = 0;
    *status = 0;
    // The blocks hold f32 and i32 arrays: a buffer off that boundary keeps
    // nothing.
    if (n < 1 || !qx::common::aligned4(buffer)) return;
    Blocks k{};
    layout(static_cast<uint64_t>(n), buffer, &k);
    for (float t : {0.0f, 0.7853982f}) {
        int32_t nc = 0, nr = 0;
        const int32_t m = attempt(candidates, n, t, pattern, k, &nc, &nr);
        if (m > *count) {
            for (int32_t i = 0; i < m; ++i) {
                const QXBI_CIRCLE_CANDIDATE& c = k.result[i];
                points[i] = QXBI_CIRCLE_GRID_POINT{c.fit, c.row, c.col, c.radius, c.x, c.y};
            }
            *count = m;
            found[0] = nc;
            found[1] = nr;
        }
    }
}

void QXBI_CRS_long_width_short_height(QXBI_CIRCLE_CANDIDATE* candidates, int32_t pattern[2], int32_t n, void* buffer) {
    // The sort's blocks hold i32 arrays: a buffer off that boundary turns
    // and sorts nothing.
    if (!qx::common::aligned4(buffer)) return;
    if (pattern[1] > pattern[0]) {
        const int32_t cols = pattern[0];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t c = candidates[i].col;
            candidates[i].col = candidates[i].row;
            candidates[i].row = turnedRow(cols, c);
        }
        std::swap(pattern[0], pattern[1]);
    }
    rowMajor(candidates, n, buffer);
}

void QXBI_CRS_long_width_short_height_BufferSize(uint64_t* size, int32_t n) {
    *size = rowSortSize(n < 1 ? 0 : static_cast<uint64_t>(n));
}

}  // extern "C"
