// Census matching of one pyramid level: reduction, census transform, window
// costs with incremental column and row sums, four-path aggregation on the
// checkerboard lattice, selection with uniqueness, left-right and ordering
// tests, and the fill of the skipped pixels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qx_scratch.h"
#include "qxb3d_binostereo_msm.h"
#include "qxbi_image.h"

namespace {

using qx::common::ScratchCarver;
using Range = _QXB3D_BINOSTEREO_MSM_RANGE;

// Entries a cost row holds per column, and the spare entries below disparity 0.
constexpr int32_t kMaxEntries = QXB3D_BINOSTEREO_MSM_MAX_DISP + 20;
// Cost rows keep disparity d of column x at x * E + kPad + d, so reads of d - 1 at a range's
// lowest disparity stay inside the column's block.
constexpr int32_t kPad = 10;
// Costs saturate one below the value that marks a pixel without candidate.
constexpr int32_t kNoCost = 65535;
constexpr int32_t kCostMax = 65534;

// Clamps to 0..kCostMax, so a stored cost never equals kNoCost: sat(-3) is 0, sat(70000) is 65534.
inline uint16_t sat(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > kCostMax ? kCostMax : v)); }

// The marker {INT32_MAX, -1} used throughout fails on hi, as does any range whose hi is below 1.
inline bool hasCandidate(const Range& r) { return r.hi >= 1 && r.lo <= r.hi; }

// The blocks of the selection scratch, in the order of its table of 6.
struct SelectBlocks {
    // Holds the integer disparity picked at a column; 0 marks a pixel rejected or never matched,
    // and the left-right and ordering tests skip it.
    int16_t* work;        // working disparity of every column
    uint16_t* rightCost;  // lowest cost reaching every right-image column
    int16_t* rightDisp;   // the disparity that reached it
    int16_t* spare;
    int32_t* tops;  // the ordering test's pile tops
    int32_t* pile;  // and every column's pile index
};
constexpr int kSelectBlocks = 6;

// The blocks of the level scratch, in the order of its table of 28: the
// previous column ranges, sixteen cost rows of kMaxEntries entries per column
// (two of them spare), ten rows of one 16-bit entry per column (two spare),
// and the selection scratch.
struct LevelBlocks {
    Range* prevColRange;
    uint16_t* colSum[2];  // column sums of the previous and the current row
    uint16_t* windowCost;
    uint16_t* aggregated;   // S
    uint16_t* pathMean[2];  // T, two rows used in turn
    uint16_t* path[2][4];   // L1..L4, two lattice rows used in turn
    uint16_t* spareRow[2];
    uint16_t* pathMin[2][4];  // their minima over the range
    uint16_t* spareMin[2];
    void* select;
};
constexpr int kLevelBlocks = 28;

// Carves a layout over M = max(W, H); *bytes is UINT64_MAX when it does not fit.
SelectBlocks carveSelect(QXBI_SIZE size, void* base, void* table[kSelectBlocks], uint64_t* bytes) {
    // Every block has the same count m, taken from the larger side, so one layout serves any row
    // length up to that side.
    const uint64_t m = qx::common::countOf(std::max(size.width, size.height));
    ScratchCarver c(base);
    SelectBlocks b{};
    b.work = c.take<int16_t>(m);
    b.rightCost = c.take<uint16_t>(m);
    b.rightDisp = c.take<int16_t>(m);
    b.spare = c.take<int16_t>(m);
    b.tops = c.take<int32_t>(m);
    b.pile = c.take<int32_t>(m);
    // The table order must match what selectBlocksOf reads back.
    if (table != nullptr) {
        void* const p[kSelectBlocks] = {b.work, b.rightCost, b.rightDisp, b.spare, b.tops, b.pile};
        std::copy(p, p + kSelectBlocks, table);
    }
    // A layout that overflows reports UINT64_MAX instead of a size, so a caller can tell it apart
    // from any real byte count.
    if (bytes != nullptr) {
        *bytes = c.overflow() ? UINT64_MAX : c.bytes();
    }
    return b;
}

SelectBlocks selectBlocksOf(void* const table[kSelectBlocks]) {
    return SelectBlocks{static_cast<int16_t*>(table[0]), static_cast<uint16_t*>(table[1]),
                        static_cast<int16_t*>(table[2]), static_cast<int16_t*>(table[3]),
                        static_cast<int32_t*>(table[4]), static_cast<int32_t*>(table[5])};
}

// The cost rows are carved with the compile-time kMaxEntries per column, while a run indexes them
// with E = cfg->nMaxDisp + 20, so they fit while nMaxDisp is at most
// QXB3D_BINOSTEREO_MSM_MAX_DISP.
LevelBlocks carveLevel(QXBI_SIZE size, void* base, void* table[kLevelBlocks], uint64_t* bytes) {
    const uint64_t m = qx::common::countOf(std::max(size.width, size.height));
    ScratchCarver c(base);
    LevelBlocks b{};
    // Every cost row is sized from kMaxEntries and m, so the sixteen rows of the table share one
    // size.
    const auto costRow = [&] { return c.take<uint16_t>(kMaxEntries, m); };
    b.prevColRange = c.take<Range>(m);
    b.colSum[0] = costRow();
    b.colSum[1] = costRow();
    b.windowCost = costRow();
    b.aggregated = costRow();
    b.pathMean[0] = costRow();
    b.pathMean[1] = costRow();
    for (auto& row : b.path) {
        for (uint16_t*& r : row) {
            r = costRow();
        }
    }
    b.spareRow[0] = costRow();
    b.spareRow[1] = costRow();
    for (auto& row : b.pathMin) {
        for (uint16_t*& r : row) {
            r = c.take<uint16_t>(m);
        }
    }
    b.spareMin[0] = c.take<uint16_t>(m);
    b.spareMin[1] = c.take<uint16_t>(m);
    // Measures the selection layout with a null base first, reserves that many bytes as one block,
    // and lets SinglePyramid carve the selection blocks inside it later.
    uint64_t sel = 0;
    carveSelect(size, nullptr, nullptr, &sel);
    b.select = c.takeBytes(sel);
    // Writes the 28 pointers in the order the comment above LevelBlocks gives: one, sixteen cost
    // rows, ten minimum rows, then select.
    if (table != nullptr) {
        void** t = table;
        *t++ = b.prevColRange;
        *t++ = b.colSum[0];
        *t++ = b.colSum[1];
        *t++ = b.windowCost;
        *t++ = b.aggregated;
        *t++ = b.pathMean[0];
        *t++ = b.pathMean[1];
        for (auto& row : b.path) {
            for (uint16_t* r : row) {
                *t++ = r;
            }
        }
        *t++ = b.spareRow[0];
        *t++ = b.spareRow[1];
        for (auto& row : b.pathMin) {
            for (uint16_t* r : row) {
                *t++ = r;
            }
        }
        *t++ = b.spareMin[0];
        *t++ = b.spareMin[1];
        *t++ = b.select;
    }
    if (bytes != nullptr) {
        *bytes = c.overflow() ? UINT64_MAX : c.bytes();
    }
    return b;
}

// One run of the level matcher: its inputs, the quantities derived from the
// configuration, the scratch blocks and the state carried from row to row.
struct LevelRun {
    const uint8_t* censusL;
    int32_t censusLStep;
    const uint8_t* censusR;
    int32_t censusRStep;
    const Range* range1;
    int32_t range1Step;
    const Range* range2;
    int32_t range2Step;
    uint16_t* costVolume;
    const uint16_t* hamming;
    LevelBlocks blocks;
    int32_t W, H;
    // Equals cfg->nMaxDisp + 20, the same stride SelectCheck derives on its own; the two must
    // agree.
    int32_t E;  // entries per column of a cost row
    // Entries in one row of a cost buffer or of the cost volume, W * E.
    ptrdiff_t rowLen;
    int32_t rh, rw;  // window half sizes
    int32_t cs, ce;  // matched columns
    bool forward;
    // When set, columnSumsRow and windowCostsRow are skipped and the volume's row y is taken as
    // the window costs.
    bool reuse;      // window costs read from the cost volume
    bool aggregate;  // four-path aggregation (cost mode 2)
    int32_t P1, P2;
    // sat(P2), the value a T entry has before any even row writes it, so an odd row next to an
    // unwritten lattice column adds P2.
    uint16_t tIdle;
    int32_t yFirst, yLast;      // processed rows
    int32_t csumX0, csumX1;     // columns with column sums
    int32_t latFirst, latLast;  // lattice columns
    // +1 for a top-down scan and -1 for a bottom-up one; the previous lattice row is y - 2 * dy.
    int32_t dy;
    // Exact (unsaturated) running window sums of the previous and the current
    // column; the stored window costs saturate.
    uint32_t runBuf[2][kMaxEntries];
    // Toggled once per even row, so path[cur] is written while path[cur ^ 1] still holds the
    // previous lattice row.
    int cur = 0;     // path rows and minima being written
    int tCur = 0;    // T row an even row writes
    int colCur = 0;  // column-sum row being written

    // Rows outside yFirst..yLast never wrote any buffer, so their ranges must not drive resets or
    // predecessor reads.
    bool processed(int32_t row) const { return row >= yFirst && row <= yLast; }
    Range r1At(int32_t x, int32_t row) const { return range1[static_cast<ptrdiff_t>(row) * range1Step + x]; }
};

// Clears the disparity map and brings every buffer to its idle value.
void clearLevel(LevelRun& lr, int16_t* disparity, int32_t disparityStep) {
    const LevelBlocks& b = lr.blocks;
    for (int32_t y = 0; y < lr.H; ++y) {
        std::fill_n(disparity + static_cast<ptrdiff_t>(y) * disparityStep, lr.W, int16_t{0});
    }
    for (int32_t x = 0; x < lr.W; ++x) {
        // Empty previous ranges make the first row's column sums start from scratch, as no overlap
        // can exist.
        b.prevColRange[x] = Range{INT32_MAX, -1};
    }
    std::fill_n(b.colSum[0], lr.rowLen, uint16_t{0});
    std::fill_n(b.colSum[1], lr.rowLen, uint16_t{0});
    // Window costs and S start at kNoCost, so an entry never written loses every minimum in
    // selection.
    std::fill_n(b.windowCost, lr.rowLen, uint16_t{kNoCost});
    std::fill_n(b.aggregated, lr.rowLen, uint16_t{kNoCost});
    // T starts at the idle value so the first odd row sees P2 from both neighbours.
    std::fill_n(b.pathMean[0], lr.rowLen, lr.tIdle);
    std::fill_n(b.pathMean[1], lr.rowLen, lr.tIdle);
    for (int k = 0; k < 2; ++k) {
        for (int r = 0; r < 4; ++r) {
            std::fill_n(b.path[k][r], lr.rowLen, uint16_t{kNoCost});
            std::fill_n(b.pathMin[k][r], lr.W, uint16_t{kNoCost});
        }
    }
}

// Column sums of row y, from the previous row's where the column ranges
// overlap; returns the row written.
uint16_t* columnSumsRow(LevelRun& lr, int32_t y) {
    const int32_t E = lr.E;
    const int32_t rh = lr.rh;
    const Range* r2 = lr.range2 + static_cast<ptrdiff_t>(y) * lr.range2Step;
    Range* prevColRange = lr.blocks.prevColRange;
    uint16_t* now = lr.blocks.colSum[lr.colCur];
    const uint16_t* before = lr.blocks.colSum[lr.colCur ^ 1];
    // The vertical window of row y covers y - rh..y + rh. Against the row processed before it (y -
    // 1 forward, y + 1 backward), one census row enters and one leaves: for rh = 2 forward, row y
    // + 2 enters and y - 3 leaves.
    const int32_t yIn = lr.forward ? y + rh : y - rh;
    const int32_t yOut = lr.forward ? y - rh - 1 : y + rh + 1;
    const uint8_t* lIn = lr.censusL + static_cast<ptrdiff_t>(yIn) * lr.censusLStep;
    const uint8_t* rIn = lr.censusR + static_cast<ptrdiff_t>(yIn) * lr.censusRStep;
    const uint8_t* lOut = lr.censusL + static_cast<ptrdiff_t>(yOut) * lr.censusLStep;
    const uint8_t* rOut = lr.censusR + static_cast<ptrdiff_t>(yOut) * lr.censusRStep;
    const uint16_t* hamming = lr.hamming;
    for (int32_t x = lr.csumX0; x <= lr.csumX1; ++x) {
        const Range cr = r2[x];
        const Range pr = prevColRange[x];
        uint16_t* o = now + static_cast<ptrdiff_t>(x) * E + kPad;
        const uint16_t* b = before + static_cast<ptrdiff_t>(x) * E + kPad;
        // A column without a usable range marks its previous range empty, so the next row at this
        // column recomputes in full.
        if (cr.hi >= 1) {
            const int32_t ovLo = std::max(cr.lo, pr.lo);
            const int32_t ovHi = std::min(cr.hi, pr.hi);
            for (int32_t d = cr.lo; d <= cr.hi; ++d) {
                if (d >= ovLo && d <= ovHi) {
                    // Only valid when before[] holds this column's sum of the row just processed,
                    // which the overlap with prevColRange guarantees; the sum is built in int and
                    // stored in 16 bits.
                    o[d] = static_cast<uint16_t>(b[d] + hamming[lIn[x] ^ rIn[x - d]] - hamming[lOut[x] ^ rOut[x - d]]);
                } else {
                    // A full sum starts at 1 and adds 2 * rh + 1 rows; the incremental update adds
                    // one term and removes one, so that offset of 1 is carried along.
                    int32_t s = 1;
                    for (int32_t k = -rh; k <= rh; ++k) {
                        const ptrdiff_t yy = y + k;
                        s += hamming[lr.censusL[yy * lr.censusLStep + x] ^ lr.censusR[yy * lr.censusRStep + x - d]];
                    }
                    o[d] = static_cast<uint16_t>(s);
                }
            }
            // Records which disparities now hold valid sums, for the overlap test of the next row.
            prevColRange[x] = cr;
        } else {
            prevColRange[x] = Range{INT32_MAX, -1};
        }
    }
    return now;
}

// Window costs of row y into cw, from the previous column's where the ranges
// overlap.
void windowCostsRow(LevelRun& lr, int32_t y, const uint16_t* now, uint16_t* cw) {
    const int32_t E = lr.E;
    const int32_t rw = lr.rw;
    const Range* r1 = lr.range1 + static_cast<ptrdiff_t>(y) * lr.range1Step;
    uint32_t* run[2] = {lr.runBuf[0], lr.runBuf[1]};
    Range prevR{INT32_MAX, -1};
    int rc = 0;
    // Only matched columns get window costs, but they read column sums from x - rw to x + rw,
    // which is why the sums run over csumX0..csumX1.
    for (int32_t x = std::max(lr.cs, 0); x <= std::min(lr.ce, lr.W - 1); ++x) {
        const Range r = r1[x];
        if (!hasCandidate(r)) {
            // Resetting here means an overlap is only ever taken against column x - 1, the column
            // whose run sums sit in run[rc ^ 1].
            prevR = Range{INT32_MAX, -1};
            continue;
        }
        uint32_t* rn = run[rc];
        const uint32_t* rp = run[rc ^ 1];
        uint16_t* c = cw + static_cast<ptrdiff_t>(x) * E + kPad;
        for (int32_t d = r.lo; d <= r.hi; ++d) {
            uint32_t v;
            // Slides the horizontal window one column: drop column x - rw - 1, add column x + rw,
            // using the exact sum of column x - 1.
            if (d >= prevR.lo && d <= prevR.hi) {
                v = rp[d] - now[static_cast<ptrdiff_t>(x - rw - 1) * E + kPad + d] +
                    now[static_cast<ptrdiff_t>(x + rw) * E + kPad + d];
            } else {
                // Full sum of 2 * rw + 1 column sums, for example five for rw = 2.
                v = 0;
                for (int32_t j = x - rw; j <= x + rw; ++j) {
                    v += now[static_cast<ptrdiff_t>(j) * E + kPad + d];
                }
            }
            rn[d] = v;
            // The unclamped sum stays in the run buffer so later slides do not build on a
            // saturated value.
            c[d] = sat(v);
        }
        prevR = r;
        // Toggled only after a column with a candidate, so the next column reads this one's sums.
        rc ^= 1;
    }
}

// Four-path aggregation of an even row y on the lattice columns: path costs,
// their minima, T and S.
void aggregateEvenRow(LevelRun& lr, int32_t y, const uint16_t* cw) {
    const LevelBlocks& b = lr.blocks;
    const int32_t E = lr.E;
    const int32_t dy = lr.dy;
    const bool forward = lr.forward;
    const int32_t latFirst = lr.latFirst;
    const int32_t latLast = lr.latLast;
    const int32_t P1 = lr.P1;
    const int32_t P2 = lr.P2;
    const int cur = lr.cur;
    const Range* r1 = lr.range1 + static_cast<ptrdiff_t>(y) * lr.range1Step;
    // yl is the lattice row before this one in scan order; without it only the same-row path k = 0
    // has a predecessor.
    const int32_t yl = y - 2 * dy;
    const bool haveLattice = lr.processed(yl);
    uint16_t* tw = b.pathMean[lr.tCur];
    // Bring the entries of this row's buffers back to their idle values where
    // the rows that last used them had a range.
    for (int32_t x = latFirst; x <= latLast; x += 2) {
        // path[cur] was last written two lattice rows back, at y - 4 * dy; only that row's range
        // was touched, so only it is set back to kNoCost.
        if (lr.processed(y - 4 * dy)) {
            const Range o = lr.r1At(x, y - 4 * dy);
            if (hasCandidate(o)) {
                for (int r = 0; r < 4; ++r) {
                    std::fill(b.path[cur][r] + x * E + kPad + o.lo, b.path[cur][r] + x * E + kPad + o.hi + 1,
                              uint16_t{kNoCost});
                }
            }
        }
        // T row tCur was last written by the even row yl, since tCur toggles on every row; its
        // range is set back to the idle value.
        if (lr.processed(yl)) {
            const Range o = lr.r1At(x, yl);
            if (hasCandidate(o)) {
                std::fill(tw + x * E + kPad + o.lo, tw + x * E + kPad + o.hi + 1, lr.tIdle);
            }
        }
    }
    // A forward scan walks the lattice left to right, so x + dx is the column already visited this
    // row.
    const int32_t dx = forward ? -2 : 2;
    const int32_t xa = forward ? latFirst : latLast;
    const int32_t xb = forward ? latLast : latFirst;
    for (int32_t x = xa; forward ? x <= xb : x >= xb; x -= dx) {
        const Range r = r1[x];
        if (!hasCandidate(r)) {
            for (int k = 0; k < 4; ++k) {
                b.pathMin[cur][k][x] = kNoCost;
            }
            continue;
        }
        // Predecessors: same row one lattice step back, and the previous
        // lattice row behind, level with and ahead.
        const int32_t px[4] = {x + dx, x + dx, x, x - dx};
        const uint16_t* pl[4];
        int32_t pm[4];
        for (int k = 0; k < 4; ++k) {
            const bool inLattice = px[k] >= latFirst && px[k] <= latLast;
            // Path 0 reads path[cur] written earlier in this same pass; the others read the
            // previous lattice row in path[cur ^ 1].
            const bool ok = inLattice && (k == 0 || haveLattice);
            const int bk = k == 0 ? cur : cur ^ 1;
            pl[k] = ok ? b.path[bk][k] + static_cast<ptrdiff_t>(px[k]) * E + kPad : nullptr;
            pm[k] = ok ? b.pathMin[bk][k][px[k]] : kNoCost;
        }
        uint16_t* lw[4];
        for (int k = 0; k < 4; ++k) {
            lw[k] = b.path[cur][k] + static_cast<ptrdiff_t>(x) * E + kPad;
        }
        const uint16_t* c = cw + static_cast<ptrdiff_t>(x) * E + kPad;
        uint16_t* tt = tw + static_cast<ptrdiff_t>(x) * E + kPad;
        uint16_t* ss = b.aggregated + static_cast<ptrdiff_t>(x) * E + kPad;
        int32_t mins[4] = {kNoCost, kNoCost, kNoCost, kNoCost};
        for (int32_t d = r.lo; d <= r.hi; ++d) {
            const int32_t cwd = c[d];
            int32_t sumDelta = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t delta = 0;
                if (pl[k] != nullptr) {
                    const uint16_t* p = pl[k];
                    // With p[d] = 100, p[d - 1] = 90, p[d + 1] = 120, pm = 80, P1 = 15, P2 = 60, m
                    // = min(100, 105, 135, 140) = 100. All terms are int32, so kNoCost + P2 does
                    // not wrap.
                    const int32_t m =
                        std::min(std::min<int32_t>(p[d], p[d - 1] + P1), std::min(p[d + 1] + P1, pm[k] + P2));
                    // Subtracting the predecessor's minimum keeps path costs bounded; with no
                    // predecessor delta is 0 and the path cost is the window cost.
                    delta = m - pm[k];
                }
                // The path cost is the window cost plus delta, clamped, since a delta below zero
                // can pull it under 0.
                const uint16_t v = sat(static_cast<int64_t>(cwd) + delta);
                lw[k][d] = v;
                mins[k] = std::min<int32_t>(mins[k], v);
                sumDelta += delta;
            }
            // T is the mean of the four deltas, floored by the shift: deltas 20, 0, 8 and 12 give
            // 40 >> 2 = 10.
            const uint16_t tv = sat(sumDelta >> 2);
            tt[d] = tv;
            // S adds that mean to the window cost, so S = cw + 10 in the example.
            ss[d] = sat(static_cast<int32_t>(tv) + cwd);
        }
        for (int k = 0; k < 4; ++k) {
            // Stored per path for the next column on this row (path 0) and for the next lattice
            // row (paths 1 to 3).
            b.pathMin[cur][k][x] = static_cast<uint16_t>(mins[k]);
        }
    }
    // The next even row then writes the other buffers and reads these as its previous lattice row.
    lr.cur ^= 1;
}

// An odd row y: S of the columns between the lattice columns from the T row
// of the even row before.
void aggregateOddRow(const LevelRun& lr, int32_t y, const uint16_t* cw) {
    const int32_t E = lr.E;
    const Range* r1 = lr.range1 + static_cast<ptrdiff_t>(y) * lr.range1Step;
    // tCur ^ 1 is the T row the even row before in scan order wrote; before any even row it holds
    // the idle value.
    const uint16_t* tp = lr.blocks.pathMean[lr.tCur ^ 1];
    for (int32_t x = lr.cs + 1; x <= lr.ce; x += 2) {
        const Range r = r1[x];
        if (!hasCandidate(r)) {
            continue;
        }
        const uint16_t* a = tp + static_cast<ptrdiff_t>(x - 1) * E + kPad;
        const uint16_t* b = tp + static_cast<ptrdiff_t>(x + 1) * E + kPad;
        const uint16_t* c = cw + static_cast<ptrdiff_t>(x) * E + kPad;
        uint16_t* ss = lr.blocks.aggregated + static_cast<ptrdiff_t>(x) * E + kPad;
        for (int32_t d = r.lo; d <= r.hi; ++d) {
            // The mean of the two lattice neighbours' T plus this column's window cost: T of 10
            // and 13 gives 11 + cw.
            ss[d] = sat(((a[d] + b[d]) >> 1) + c[d]);
        }
    }
}

// Fills the pixels the checkerboard skipped from their four neighbours.
void fillSkipped(int16_t* disparity, int32_t disparityStep, uint16_t* cost, int32_t costStep, int32_t W, int32_t H,
                 int32_t cs) {
    for (int32_t y = 1; y <= H - 2; ++y) {
        int16_t* d = disparity + static_cast<ptrdiff_t>(y) * disparityStep;
        const int16_t* du = d - disparityStep;
        const int16_t* dd = d + disparityStep;
        uint16_t* c = cost + static_cast<ptrdiff_t>(y) * costStep;
        const uint16_t* cu = c - costStep;
        const uint16_t* cd = c + costStep;
        // Starts one column after the matched parity of row y, so every pixel visited was skipped,
        // and its four neighbours were all matched; fills read only matched pixels, so their order
        // does not matter.
        for (int32_t x = std::max(cs + (y & 1) + 1, 1); x <= W - 2; x += 2) {
            const int32_t l = d[x - 1], r = d[x + 1], a = du[x], b = dd[x];
            int32_t v = 0;
            int32_t cv = 0;
            // Disparities are in 1/16 pixel and 0 marks no match. Each branch fills the cost from
            // the same neighbours as the disparity.
            if (l > 0 && r > 0 && a > 0 && b > 0) {
                // With l = 160, r = 164, a = 100, b = 200, the vertical gap 100 exceeds 4 + 16, so
                // the left and right mean 162 is used.
                if (std::abs(a - b) > std::abs(l - r) + 16) {
                    v = (l + r) >> 1;
                    cv = (c[x - 1] + c[x + 1]) >> 1;
                } else if (std::abs(l - r) < std::abs(a - b) + 16) {
                    v = (a + b) >> 1;
                    cv = (cu[x] + cd[x]) >> 1;
                } else {
                    v = (l + r + a + b) >> 2;
                    cv = (c[x - 1] + c[x + 1] + cu[x] + cd[x]) >> 2;
                }
            } else if (l > 0 && r > 0) {
                v = (l + r) >> 1;
                cv = (c[x - 1] + c[x + 1]) >> 1;
            } else if (a > 0 && b > 0) {
                v = (a + b) >> 1;
                cv = (cu[x] + cd[x]) >> 1;
            }
            // A pixel without a valid pair on either axis gets disparity 0 and cost 0.
            d[x] = static_cast<int16_t>(v);
            c[x] = static_cast<uint16_t>(cv);
        }
    }
}

}  // namespace

extern "C" {

// Exposes the selection layout: a null base measures it into *bytes, and a real base fills the
// table of six pointers.
void QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(void* table[6], QXBI_SIZE size, void* base, uint64_t* bytes) {
    carveSelect(size, base, table, bytes);
}

// Same for the whole level layout of 28 pointers, whose last block carries the selection scratch.
void QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(void* table[28], QXBI_SIZE size, void* base, uint64_t* bytes) {
    carveLevel(size, base, table, bytes);
}

// Reduces by 1, 2 or 3 to dstSize; any scale other than 1 or 2 takes the 3 by 3 branch. The source
// must cover scale times dstSize.
void _QXB3D_BINOSTEREO_MSM_Downscale_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                        QXBI_SIZE dstSize, int32_t scale) {
    if (scale == 1) {
        _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, dstSize);
        return;
    }
    for (int32_t y = 0; y < dstSize.height; ++y) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
        if (scale == 2) {
            const uint8_t* r0 = src + static_cast<ptrdiff_t>(2 * y) * srcStep;
            const uint8_t* r1 = r0 + srcStep;
            for (int32_t x = 0; x < dstSize.width; ++x) {
                // Sum of the 2 by 2 block plus 1, shifted by 2: 10, 11, 12 and 13 give 47 >> 2 =
                // 11.
                out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 1) >> 2);
            }
        } else {
            const uint8_t* r0 = src + static_cast<ptrdiff_t>(3 * y) * srcStep;
            const uint8_t* r1 = r0 + srcStep;
            const uint8_t* r2 = r1 + srcStep;
            for (int32_t x = 0; x < dstSize.width; ++x) {
                const int32_t i = 3 * x;
                const int32_t s =
                    r0[i] + r0[i + 1] + r0[i + 2] + r1[i] + r1[i + 1] + r1[i + 2] + r2[i] + r2[i + 1] + r2[i + 2];
                // Mean of the 3 by 3 block, rounded by adding 4 before dividing by 9.
                out[x] = static_cast<uint8_t>((s + 4) / 9);
            }
        }
    }
}

// Compares each pixel with the eight pixels two steps away on the corners and edges of its 5 by 5
// block; a bit is set where the neighbour is brighter, top-left in bit 7.
void _QXB3D_BINOSTEREO_MSM_Census_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                     QXBI_SIZE size) {
    _QXBI_Set_8u_C1R(0, dst, dstStep, size);
    // The two-pixel border keeps descriptor 0, and images under 5 in either side stay all zero.
    if (size.height < 5 || size.width < 5) {
        return;
    }
    for (int32_t y = 2; y <= size.height - 3; ++y) {
        const uint8_t* c = src + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* up = c - 2 * static_cast<ptrdiff_t>(srcStep);
        const uint8_t* dn = c + 2 * static_cast<ptrdiff_t>(srcStep);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int32_t x = 2; x <= size.width - 3; ++x) {
            const uint8_t v = c[x];
            out[x] = static_cast<uint8_t>((up[x - 2] > v) << 7 | (up[x] > v) << 6 | (up[x + 2] > v) << 5 |
                                          (c[x - 2] > v) << 4 | (c[x + 2] > v) << 3 | (dn[x - 2] > v) << 2 |
                                          (dn[x] > v) << 1 | (dn[x + 2] > v));
        }
    }
}

// Handles the columns of row y on its checkerboard parity: winner-take-all on S, optional
// window-cost threshold, uniqueness, subpixel refinement, then the left-right and ordering tests.
// Outputs are 1/16-pixel disparities with 0 for rejection, plus the winning S in cost.
void _QXB3D_BINOSTEREO_MSM_SelectCheck(const uint16_t* S, const uint16_t* Cw, const _QXB3D_BINOSTEREO_MSM_RANGE* range1,
                                       int16_t* disparity, uint16_t* cost, int32_t width, int32_t y,
                                       const _QXB3D_BINOSTEREO_MSM_CFG* cfg, void* const table[6]) {
    // Must equal the stride SinglePyramid used to lay out S and Cw.
    const int32_t E = cfg->nMaxDisp + 20;
    const int32_t tol = cfg->nDispTol;
    const SelectBlocks b = selectBlocksOf(table);
    int16_t* work = b.work;
    uint16_t* rightCost = b.rightCost;
    int16_t* rightDisp = b.rightDisp;
    int32_t* tops = b.tops;
    int32_t* pile = b.pile;
    for (int32_t x = 0; x < width; ++x) {
        work[x] = 0;
        rightDisp[x] = 0;
        rightCost[x] = kNoCost;
    }
    // For a 5 by 5 window, 25 * 22.5 = 562.5, which lround makes 563.
    const int32_t thr =
        static_cast<int32_t>(std::lround(static_cast<float>(cfg->nWinH) * 22.5f * static_cast<float>(cfg->nWinW)));
    // nUniqRatio 30 gives 1.3, 10 gives 1.1.
    const float uniq = 1.0f + static_cast<float>(cfg->nUniqRatio) * 0.01f;
    // Row parity picks the checkerboard columns: even rows start at nColStart, odd rows one column
    // later.
    const int32_t x0 = cfg->nColStart + (y & 1);
    const int32_t xEnd = std::min(cfg->nColEnd, width - 1);

    for (int32_t x = std::max(x0, 0); x <= xEnd; x += 2) {
        const Range r = range1[x];
        if (!hasCandidate(r)) {
            work[x] = 0;
            disparity[x] = 0;
            cost[x] = kNoCost;
            continue;
        }
        const uint16_t* s = S + static_cast<ptrdiff_t>(x) * E + kPad;
        int32_t best = 0;
        int32_t bestCost = kNoCost;
        // The strict comparison keeps the lowest disparity among equal costs.
        for (int32_t d = r.lo; d <= r.hi; ++d) {
            if (s[d] < bestCost) {
                bestCost = s[d];
                best = d;
            }
        }
        const int32_t sb = s[best];
        // A column failing the threshold keeps best in work, so the ordering test still counts it,
        // but outputs disparity 0 and takes no part in the right-image minima.
        if (cfg->nCostCheck == 1 && Cw[static_cast<ptrdiff_t>(x) * E + kPad + best] >= thr) {
            work[x] = static_cast<int16_t>(best);
            disparity[x] = 0;
            cost[x] = static_cast<uint16_t>(sb);
            continue;
        }
        const int32_t xr = x - best;
        // Each right-image column keeps the lowest S that reached it and its disparity; the first
        // of equal costs stays.
        if (rightCost[xr] > sb) {
            rightCost[xr] = static_cast<uint16_t>(sb);
            rightDisp[xr] = static_cast<int16_t>(best);
        }
        // With sb = 100 and factor 1.1, u is 110 after the 0.5 is added and truncated.
        const int32_t u = static_cast<int32_t>(static_cast<float>(sb) * uniq + 0.5f);
        bool unique = true;
        // Costs from r.lo to best - tol - 1 and from best + tol + 1 to r.hi - 1 must all reach u;
        // disparities within tol of best are exempt.
        for (int32_t d = r.lo; d <= best - tol - 1 && unique; ++d) {
            unique = s[d] >= u;
        }
        if (r.hi > best + tol + 1) {
            for (int32_t d = best + tol + 1; d <= r.hi - 1 && unique; ++d) {
                unique = s[d] >= u;
            }
        }
        cost[x] = static_cast<uint16_t>(sb);
        if (!unique) {
            work[x] = 0;
            disparity[x] = 0;
            continue;
        }
        // Disparity in 1/16 pixel; refinement needs both neighbours inside the range, so a best at
        // either end stays at 16 * best.
        int32_t out = 16 * best;
        if (r.lo < best && best < r.hi) {
            const int32_t a = s[best - 1];
            const int32_t b = s[best + 1];
            const int32_t k = std::max(a + b - 2 * sb, 1);
            // Parabola through the three costs: best = 10, sb = 50, a = 60, b = 70 gives k = 30
            // and (-160 + 30) / 60 = -2, so out = 158.
            out += (16 * (a - b) + k) / (2 * k);
        }
        work[x] = static_cast<int16_t>(best);
        disparity[x] = static_cast<int16_t>(out);
    }

    // Left-right test against the lowest cost reaching each right-image column.
    for (int32_t x = std::max(x0, 0); x <= xEnd; x += 2) {
        const int32_t d = work[x];
        // Compares with the disparity that won the right-image column this pixel lands on; a gap
        // over tol clears work, and the disparity is cleared in the last loop.
        if (std::abs(d - rightDisp[x - d]) > tol) {
            work[x] = 0;
        }
    }

    // Ordering test: keep the pixels of one longest non-decreasing run of
    // right-image columns x - d (patience sorting).
    int32_t piles = 0;
    // For each kept column, tops holds the smallest right-image column ending a non-decreasing run
    // of each length; upper_bound puts r on the first pile whose top exceeds it.
    for (int32_t x = 0; x < width; ++x) {
        if (work[x] <= 0) {
            continue;
        }
        const int32_t r = x - work[x];
        if (piles == 0 || r >= tops[piles - 1]) {
            tops[piles] = r;
            pile[x] = piles++;
        } else {
            const int32_t i = static_cast<int32_t>(std::upper_bound(tops, tops + piles, r) - tops);
            tops[i] = r;
            pile[x] = i;
        }
    }
    // Walking right to left, the first column on pile k - 1 left of a kept pile-k column was that
    // pile's top when the kept one was placed, so its right-image column is no larger, and the
    // kept columns form one longest non-decreasing run.
    int32_t want = piles - 1;
    for (int32_t x = width - 1; x >= 0; --x) {
        if (work[x] <= 0) {
            continue;
        }
        if (pile[x] == want) {
            --want;
        } else {
            work[x] = 0;
        }
    }

    // Applies the rejections of the left-right and ordering tests, which only cleared work.
    for (int32_t x = std::max(x0, 0); x <= xEnd; x += 2) {
        if (work[x] == 0) {
            disparity[x] = 0;
        }
    }
}

// Matches one pyramid level row by row in the scan direction, then fills the checkerboard gaps.
// scratch must be laid out by single_pyramid_alloc_mem for the same size.
void _QXB3D_BINOSTEREO_MSM_SinglePyramid(const uint8_t* censusL, int32_t censusLStep, const uint8_t* censusR,
                                         int32_t censusRStep, const _QXB3D_BINOSTEREO_MSM_RANGE* range1,
                                         int32_t range1Step, const _QXB3D_BINOSTEREO_MSM_RANGE* range2,
                                         int32_t range2Step, int16_t* disparity, int32_t disparityStep, uint16_t* cost,
                                         int32_t costStep, QXBI_SIZE size, uint16_t* costVolume,
                                         const uint16_t* hamming, _QXB3D_BINOSTEREO_MSM_CFG* cfg, void* scratch) {
    const int32_t W = size.width;
    const int32_t H = size.height;
    if (W < 1 || H < 1) {
        return;
    }
    LevelRun lr;
    lr.censusL = censusL;
    lr.censusLStep = censusLStep;
    lr.censusR = censusR;
    lr.censusRStep = censusRStep;
    lr.range1 = range1;
    lr.range1Step = range1Step;
    lr.range2 = range2;
    lr.range2Step = range2Step;
    lr.costVolume = costVolume;
    lr.hamming = hamming;
    // Only the pointers are carved; nothing is measured, so scratch must already hold the full
    // layout.
    lr.blocks = carveLevel(size, scratch, nullptr, nullptr);
    // Overwrites the caller's ratio: 10 in cost mode 3, which selects on window costs, 30 when S
    // is aggregated.
    cfg->nUniqRatio = cfg->nCostMode == 3 ? 10 : 30;
    lr.W = W;
    lr.H = H;
    lr.E = cfg->nMaxDisp + 20;
    lr.rowLen = static_cast<ptrdiff_t>(W) * lr.E;
    lr.rh = cfg->nWinH >> 1;
    lr.rw = cfg->nWinW >> 1;
    lr.cs = cfg->nColStart;
    lr.ce = cfg->nColEnd;
    lr.forward = cfg->nScanDir == 1;
    lr.reuse = cfg->nReuseCost == 1 && costVolume != nullptr;
    lr.aggregate = cfg->nCostMode != 3;
    // For a 5 by 5 window and fP1Factor 0.5, P1 = 12.5 truncated to 12; P2 is formed the same way.
    lr.P1 = static_cast<int32_t>(static_cast<float>(cfg->nWinH) * cfg->fP1Factor * static_cast<float>(cfg->nWinW));
    lr.P2 = static_cast<int32_t>(cfg->fP2Factor * static_cast<float>(cfg->nWinH) * static_cast<float>(cfg->nWinW));
    // P2 clamped to the cost range, the T value of a lattice column no even row has written.
    lr.tIdle = sat(lr.P2);
    void* sel[kSelectBlocks];
    // Lays the six selection blocks inside the level's select block and records them in sel for
    // SelectCheck.
    carveSelect(size, lr.blocks.select, sel, nullptr);

    // Must come after the layout and tIdle are set, as it fills buffers with tIdle.
    clearLevel(lr, disparity, disparityStep);

    lr.yFirst = std::max(cfg->nRowStart, 0);
    lr.yLast = std::min(cfg->nRowEnd, H - 1);
    lr.csumX0 = std::max(lr.cs - lr.rw, 0);
    lr.csumX1 = std::min(lr.ce + lr.rw, W - 1);
    lr.latFirst = lr.cs;
    // Last lattice column on cs's parity not past ce: cs = 3, ce = 10 gives 9. When ce < cs it is
    // cs - 2, so lattice loops run zero times.
    lr.latLast = lr.ce >= lr.cs ? lr.cs + (lr.ce - lr.cs) / 2 * 2 : lr.cs - 2;
    lr.dy = lr.forward ? 1 : -1;

    // Rows must run consecutively in scan order: the column sums, T rows and path buffers all
    // assume the row before was y - dy.
    for (int32_t y = lr.forward ? lr.yFirst : lr.yLast; lr.forward ? y <= lr.yLast : y >= lr.yFirst; y += lr.dy) {
        // With a cost volume, computed window costs land in its row y, and with reuse they are
        // read from it; otherwise one shared row is rewritten each time.
        uint16_t* cw =
            costVolume != nullptr ? costVolume + static_cast<ptrdiff_t>(y) * lr.rowLen : lr.blocks.windowCost;
        if (!lr.reuse) {
            const uint16_t* now = columnSumsRow(lr, y);
            windowCostsRow(lr, y, now, cw);
            // This row's sums become the "before" row of the next.
            lr.colCur ^= 1;
        }
        const uint16_t* S = cw;
        if (lr.aggregate) {
            S = lr.blocks.aggregated;
            if ((y & 1) == 0) {
                aggregateEvenRow(lr, y, cw);
            } else {
                aggregateOddRow(lr, y, cw);
            }
            // Toggled on every row, so an odd row reads the T row the even row before it wrote.
            lr.tCur ^= 1;
        }
        _QXB3D_BINOSTEREO_MSM_SelectCheck(S, cw, range1 + static_cast<ptrdiff_t>(y) * range1Step,
                                          disparity + static_cast<ptrdiff_t>(y) * disparityStep,
                                          cost + static_cast<ptrdiff_t>(y) * costStep, W, y, cfg, sel);
    }

    // Runs after all rows, as each fill reads the matched rows above and below.
    fillSkipped(disparity, disparityStep, cost, costStep, W, H, lr.cs);
}

}  // extern "C"
