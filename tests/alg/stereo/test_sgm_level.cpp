// Census matching of one level: downscale, census, selection cases, and the
// whole level kernel against a naive reference written here (direct window
// sums, direct four-path recursion on the lattice, direct selection and fill).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "qxb3d_binostereo_msm.h"

namespace {

using Range = _QXB3D_BINOSTEREO_MSM_RANGE;
using Cfg = _QXB3D_BINOSTEREO_MSM_CFG;

// Compares one level of the census matcher with a plain reference built here. Reference sums every
// window cost directly. On even rows it aggregates four paths over a lattice made of every other
// matched column; on odd rows it uses the mean path term of the two lattice neighbours in the
// previous row, in scan order. It then selects a disparity with uniqueness, left-right and
// ordering tests, and fills the columns a row does not match from their neighbours. RunKernel
// copies a level into buffers at a chosen row step, derives range 2 and runs the kernel, producing
// maps in the same layout. MakeLevel builds random census images, ranges and a config, and SelRow
// drives row selection on its own. kNo (65535) marks a missing or unset cost, and kSat (65534) is
// the ceiling every reference cost is clipped to.
constexpr int kNo = 65535;
constexpr int kSat = 65534;

// The count is reset before each case so that saturating cases can prove they actually clipped
// something.
long long gSatHits = 0;  // values the reference clipped
int SatI(long long v) {
    gSatHits += v > kSat;
    // Values are clipped into [0, kSat], for example 70000 becomes 65534 and -5 becomes 0.
    return static_cast<int>(v < 0 ? 0 : (v > kSat ? kSat : v));
}

std::vector<uint16_t> Hamming() {
    std::vector<uint16_t> t(256);
    for (int i = 0; i < 256; ++i) {
        int c = 0;
        for (int b = 0; b < 8; ++b) {
            c += (i >> b) & 1;
        }
        // Each entry is 9 times the number of set bits, so two bytes that differ in every bit cost
        // 72.
        t[i] = static_cast<uint16_t>(9 * c);
    }
    return t;
}

// The value {0, 0} means no candidate, and so does any range with lo above hi, such as the {77, 3}
// filler.
bool Valid(const Range& r) { return r.hi >= 1 && r.lo <= r.hi; }

// ---------------------------------------------------------------------------
// Reference of one level.
struct Level {
    int W, H;
    // Both census images are stored with the width as their row step.
    std::vector<uint8_t> cL, cR;  // compact census images
    // Holds one disparity range per pixel. The fields are lo then hi.
    std::vector<Range> r1;        // compact range 1
    Cfg cfg;
};

struct RefOut {
    std::vector<int16_t> disp;
    std::vector<uint16_t> cost;  // kCostUnset where the level writes nothing
};
constexpr uint16_t kCostUnset = 12345;

RefOut Reference(const Level& lv) {
    const int W = lv.W, H = lv.H;
    const Cfg& c = lv.cfg;
    const auto tab = Hamming();
    // These are the half-window sizes: 2 for window 5.
    const int rh = c.nWinH >> 1, rw = c.nWinW >> 1;
    // Costs are indexed (y * W + x) * D + d, with one entry for each disparity from 0 to maxD.
    const int D = c.nMaxDisp + 1;
    const bool fwd = c.nScanDir == 1;
    // The kernel must set the same uniqueness ratio, and RunKernel checks that it does.
    const int uniqRatio = c.nCostMode == 3 ? 10 : 30;
    // With window 5 and factors 4 and 32 this gives P1 = 100 and P2 = 800, computed in the same
    // float order as shown.
    const int P1 = static_cast<int>(static_cast<float>(c.nWinH) * c.fP1Factor * static_cast<float>(c.nWinW));
    const int P2 = static_cast<int>(c.fP2Factor * static_cast<float>(c.nWinH) * static_cast<float>(c.nWinW));
    // Every odd-row neighbour that is not an aggregated lattice pixel contributes this P2 value.
    const int tIdle = SatI(P2);
    auto R = [&](int x, int y) { return lv.r1[static_cast<size_t>(y) * W + x]; };
    auto idx = [&](int x, int y, int d) { return (static_cast<size_t>(y) * W + x) * D + d; };
    // Processed rows are the configured rows, clipped to the image.
    const int y0 = std::max(c.nRowStart, 0), y1 = std::min(c.nRowEnd, H - 1);
    auto processed = [&](int y) { return y >= y0 && y <= y1; };

    // Window costs.
    std::vector<int> cw(static_cast<size_t>(W) * H * D, kNo);
    for (int y = y0; y <= y1; ++y) {
        for (int x = c.nColStart; x <= c.nColEnd; ++x) {
            const Range r = R(x, y);
            if (!Valid(r)) continue;
            for (int d = r.lo; d <= r.hi; ++d) {
                // The sum starts at the window width and adds the Hamming cost of every window
                // pixel. For window 5 that is 5 for identical census and 5 + 25 * 72 = 1805 when
                // every bit differs.
                long long s = c.nWinW;
                for (int k = -rh; k <= rh; ++k) {
                    for (int j = -rw; j <= rw; ++j) {
                        s += tab[lv.cL[static_cast<size_t>(y + k) * W + x + j] ^
                                 lv.cR[static_cast<size_t>(y + k) * W + x + j - d]];
                    }
                }
                cw[idx(x, y, d)] = SatI(s);
            }
        }
    }
    // Aggregation.
    std::vector<int> S(cw);
    // This is the last lattice column, an even offset from colStart: 10 to 45 ends at 44.
    const int latLast = c.nColStart + (c.nColEnd - c.nColStart) / 2 * 2;
    auto lattice = [&](int x) { return x >= c.nColStart && x <= latLast && ((x - c.nColStart) % 2 == 0); };
    // L holds the four path costs and T the averaged path term of each lattice pixel. minL holds
    // each path's minimum over that pixel's range.
    std::vector<int> L[4], T(static_cast<size_t>(W) * H * D, 0);
    for (auto& l : L) l.assign(static_cast<size_t>(W) * H * D, kNo);
    std::vector<int> minL[4];
    for (auto& m : minL) m.assign(static_cast<size_t>(W) * H, kNo);
    std::vector<char> done(static_cast<size_t>(W) * H, 0);  // lattice pixel aggregated
    auto Lget = [&](int r, int x, int y, int d) {
        // Any path value outside the image, not yet aggregated, or outside that pixel's own range
        // reads as kNo.
        if (x < 0 || x >= W || !done[static_cast<size_t>(y) * W + x]) return kNo;
        const Range rr = R(x, y);
        return (d >= rr.lo && d <= rr.hi) ? L[r][idx(x, y, d)] : kNo;
    };
    auto Mget = [&](int r, int x, int y) {
        if (x < 0 || x >= W || !done[static_cast<size_t>(y) * W + x]) return kNo;
        return minL[r][static_cast<size_t>(y) * W + x];
    };
    auto Tget = [&](int x, int y, int d) {
        // Any neighbour that is not a processed, even-row lattice pixel with d in a valid range
        // gives the idle value instead.
        if (!processed(y) || (y & 1) || !lattice(x)) return tIdle;
        const Range rr = R(x, y);
        return (Valid(rr) && d >= rr.lo && d <= rr.hi) ? T[idx(x, y, d)] : tIdle;
    };
    if (c.nCostMode != 3) {
        const int dy = fwd ? 1 : -1;
        // Scan direction 1 walks rows top down and any other value walks them bottom up.
        for (int y = fwd ? y0 : y1; fwd ? y <= y1 : y >= y0; y += dy) {
            if ((y & 1) == 0) {
                const int dx = fwd ? -2 : 2;
                // This is the previous even row in scan order, two rows back.
                const int yl = y - 2 * dy;
                const bool haveYl = processed(yl);
                // A forward pass walks the lattice left to right (x -= -2) and a backward pass
                // right to left. px[0] = x + dx is then the previous lattice pixel in that walk.
                const int xa = fwd ? c.nColStart : latLast, xb = fwd ? latLast : c.nColStart;
                for (int x = xa; fwd ? x <= xb : x >= xb; x -= dx) {
                    const Range r = R(x, y);
                    if (!Valid(r)) continue;
                    const int px[4] = {x + dx, x + dx, x, x - dx};
                    const int py[4] = {y, yl, yl, yl};
                    for (int d = r.lo; d <= r.hi; ++d) {
                        const int cv = cw[idx(x, y, d)];
                        long long sum = 0;
                        for (int k = 0; k < 4; ++k) {
                            int delta = 0;
                            // Path 0 only needs its neighbour on the lattice. The other three also
                            // need row yl to be processed. A missing predecessor leaves delta 0,
                            // so that path equals the window cost.
                            const bool ok = lattice(px[k]) && (k == 0 || haveYl);
                            if (ok) {
                                const int m = Mget(k, px[k], py[k]);
                                // Since every term is at least the neighbour's minimum m and at
                                // most m + P2, delta = v - m lies between 0 and P2.
                                const int v = std::min({Lget(k, px[k], py[k], d), Lget(k, px[k], py[k], d - 1) + P1,
                                                        Lget(k, px[k], py[k], d + 1) + P1, m + P2});
                                delta = v - m;
                            }
                            L[k][idx(x, y, d)] = SatI(static_cast<long long>(cv) + delta);
                            sum += delta;
                        }
                        // T is the sum of the four deltas shifted right by 2, their truncated
                        // mean. S adds T to the window cost, and both are clipped.
                        T[idx(x, y, d)] = SatI(sum >> 2);
                        S[idx(x, y, d)] = SatI(T[idx(x, y, d)] + cv);
                    }
                    // The path minima, and the done flag after them, become visible only to pixels
                    // aggregated after this one.
                    for (int k = 0; k < 4; ++k) {
                        int m = kNo;
                        for (int d = r.lo; d <= r.hi; ++d) m = std::min(m, L[k][idx(x, y, d)]);
                        minL[k][static_cast<size_t>(y) * W + x] = m;
                    }
                    done[static_cast<size_t>(y) * W + x] = 1;
                }
            } else {
                const int yp = y - dy;  // the previous row, even
                // Odd rows handle only the odd-offset columns. For example, neighbour terms of 40
                // and 51 add (91 >> 1) = 45 to the window cost.
                for (int x = c.nColStart + 1; x <= c.nColEnd; x += 2) {
                    const Range r = R(x, y);
                    if (!Valid(r)) continue;
                    for (int d = r.lo; d <= r.hi; ++d) {
                        S[idx(x, y, d)] = SatI(((Tget(x - 1, yp, d) + Tget(x + 1, yp, d)) >> 1) + cw[idx(x, y, d)]);
                    }
                }
            }
        }
    }
    // Selection, per row.
    RefOut out;
    out.disp.assign(static_cast<size_t>(W) * H, 0);
    out.cost.assign(static_cast<size_t>(W) * H, kCostUnset);
    const int tol = c.nDispTol;
    // The threshold is round(winH * 22.5 * winW), for example 1102.5 rounds to 1103 for window 7.
    const int thr = static_cast<int>(std::lround(c.nWinH * 22.5 * c.nWinW));
    for (int y = y0; y <= y1; ++y) {
        // work holds each matched pixel's chosen d (0 once rejected). rc and rd hold the lowest
        // cost and its disparity for each right column x - d.
        std::vector<int> work(W, 0), rd(W, 0), rc(W, kNo);
        std::vector<int> matched;
        // Even rows match columns colStart, colStart + 2 and so on, while odd rows start one
        // column later.
        for (int x = c.nColStart + (y & 1); x <= c.nColEnd; x += 2) {
            matched.push_back(x);
            const size_t o = static_cast<size_t>(y) * W + x;
            const Range r = R(x, y);
            if (!Valid(r)) {
                out.disp[o] = 0;
                // A pixel with no candidate gets disparity 0 and cost 65535.
                out.cost[o] = kNo;
                continue;
            }
            int best = r.lo;
            for (int d = r.lo; d <= r.hi; ++d) {
                // The strict comparison keeps the lowest disparity among equal costs.
                if (S[idx(x, y, d)] < S[idx(x, y, best)]) best = d;
            }
            const int sb = S[idx(x, y, best)];
            out.cost[o] = static_cast<uint16_t>(sb);
            // A window cost at or above the threshold zeroes the output but keeps best in work.
            // The pixel then still takes part in the ordering test, though it never claims a right
            // column.
            if (c.nCostCheck == 1 && cw[idx(x, y, best)] >= thr) {
                work[x] = best;
                out.disp[o] = 0;
                continue;
            }
            // The lowest cost claims the right column, and the earlier x wins a tie.
            if (rc[x - best] > sb) {
                rc[x - best] = sb;
                rd[x - best] = best;
            }
            // For example, sb = 100 with ratio 30 gives trunc(130.5) = 130.
            const float f = static_cast<float>(sb) * (1.0f + static_cast<float>(uniqRatio) * 0.01f) + 0.5f;
            const int u = static_cast<int>(f);
            bool unique = true;
            for (int d = r.lo; d <= best - tol - 1; ++d) unique &= S[idx(x, y, d)] >= u;
            // Only disparities more than tol from best compete. The upper scan stops at hi - 1, so
            // hi itself never causes a rejection.
            for (int d = best + tol + 1; d <= r.hi - 1; ++d) unique &= S[idx(x, y, d)] >= u;
            if (!unique) {
                out.disp[o] = 0;
                continue;
            }
            int v = 16 * best;
            if (r.lo < best && best < r.hi) {
                const int a = S[idx(x, y, best - 1)], b = S[idx(x, y, best + 1)];
                // This is a parabola fit. For example a = 300, b = 100, sb = 100 gives k = 200 and
                // adds (3200 + 200) / 400 = 8, moving toward the cheaper side b. Integer division
                // truncates toward zero.
                const int k = std::max(a + b - 2 * sb, 1);
                v += (16 * (a - b) + k) / (2 * k);
            }
            work[x] = best;
            out.disp[o] = static_cast<int16_t>(v);
        }
        for (int x : matched) {
            // A pixel is dropped when its disparity differs by more than tol from the disparity
            // that claimed its right column.
            if (std::abs(work[x] - rd[x - work[x]]) > tol) work[x] = 0;
        }
        // Ordering: patience piles over x - d, then the backward walk.
        std::vector<int> tops, pile(W, -1);
        for (int x = 0; x < W; ++x) {
            if (work[x] <= 0) continue;
            const int r = x - work[x];
            // upper_bound lets equal right columns extend a pile, so the longest non-decreasing
            // run of x - d wins.
            auto it = std::upper_bound(tops.begin(), tops.end(), r);
            if (it == tops.end()) {
                pile[x] = static_cast<int>(tops.size());
                tops.push_back(r);
            } else {
                *it = r;
                pile[x] = static_cast<int>(it - tops.begin());
            }
        }
        int want = static_cast<int>(tops.size()) - 1;
        // For right columns 7, 9, 4, 13 on piles 0, 1, 0, 2, the walk from the right keeps 13, 9
        // and 7 and drops 4.
        for (int x = W - 1; x >= 0; --x) {
            if (work[x] <= 0) continue;
            if (pile[x] == want) {
                --want;
            } else {
                work[x] = 0;
            }
        }
        for (int x : matched) {
            // Pixels removed by either test lose their written disparity, but keep their cost.
            if (work[x] == 0) out.disp[static_cast<size_t>(y) * W + x] = 0;
        }
    }
    // Fill of the skipped pixels.
    for (int y = 1; y <= H - 2; ++y) {
        // Only columns between matched ones are filled, and the first row, last row and last
        // column are skipped. Left and right come from this row, above and below from the
        // neighbouring rows of the other parity.
        for (int x = c.nColStart + (y & 1) + 1; x <= W - 2; x += 2) {
            auto D16 = [&](int xx, int yy) { return static_cast<int>(out.disp[static_cast<size_t>(yy) * W + xx]); };
            auto C16 = [&](int xx, int yy) { return static_cast<int>(out.cost[static_cast<size_t>(yy) * W + xx]); };
            const int l = D16(x - 1, y), r = D16(x + 1, y), a = D16(x, y - 1), b = D16(x, y + 1);
            int v = 0, cv = 0;
            const int hl = (C16(x - 1, y) + C16(x + 1, y)) >> 1;
            const int vl = (C16(x, y - 1) + C16(x, y + 1)) >> 1;
            if (l > 0 && r > 0 && a > 0 && b > 0) {
                // With all four neighbours positive, the pair whose spread is at least 16 (one
                // pixel) smaller is averaged, otherwise all four. For example l = r = 160, a =
                // 100, b = 200 gives 160, taking the cost from the horizontal pair.
                if (std::abs(a - b) > std::abs(l - r) + 16) {
                    v = (l + r) >> 1, cv = hl;
                } else if (std::abs(l - r) < std::abs(a - b) + 16) {
                    v = (a + b) >> 1, cv = vl;
                } else {
                    v = (l + r + a + b) >> 2;
                    cv = (C16(x - 1, y) + C16(x + 1, y) + C16(x, y - 1) + C16(x, y + 1)) >> 2;
                }
            } else if (l > 0 && r > 0) {
                v = (l + r) >> 1, cv = hl;
            } else if (a > 0 && b > 0) {
                v = (a + b) >> 1, cv = vl;
            }
            // With neither pair complete, both the disparity and the cost become 0.
            out.disp[static_cast<size_t>(y) * W + x] = static_cast<int16_t>(v);
            out.cost[static_cast<size_t>(y) * W + x] = static_cast<uint16_t>(cv);
        }
    }
    return out;
}

// Runs the kernel with images and maps at `mul` times their row steps.
RefOut RunKernel(const Level& lv, int mul, std::vector<uint16_t>* volume, int reuse, int scanDir) {
    const int W = lv.W, H = lv.H;
    // Steps are mul times the width, and the extra columns hold filler. The {77, 3} filler ranges
    // are invalid, so any result that depended on the padding would differ.
    const size_t stride = static_cast<size_t>(W) * mul;
    std::vector<uint8_t> cL(stride * H, 0xA5), cR(stride * H, 0x5A);
    std::vector<Range> r1(stride * H, Range{77, 3});
    for (int y = 0; y < H; ++y) {
        std::copy_n(lv.cL.begin() + static_cast<long>(y) * W, W, cL.begin() + static_cast<long>(y * stride));
        std::copy_n(lv.cR.begin() + static_cast<long>(y) * W, W, cR.begin() + static_cast<long>(y * stride));
        std::copy_n(lv.r1.begin() + static_cast<long>(y) * W, W, r1.begin() + static_cast<long>(y * stride));
    }
    // Range 2: hull of range 1 over the window width, clipped to the matched columns.
    const Cfg& c = lv.cfg;
    const int rw = c.nWinW >> 1;
    std::vector<Range> r2(static_cast<size_t>(W) * H, Range{0, 0});
    for (int y = 0; y < H; ++y) {
        // For rw = 2, the pixel at colStart - 2 takes its hull from colStart alone. Only ranges
        // with hi > 0 count, and rows with none stay {0, 0}.
        for (int x = std::max(c.nColStart - rw, 0); x <= std::min(c.nColEnd + rw, W - 1); ++x) {
            int lo = 1 << 30, hi = -(1 << 30);
            for (int j = std::max(x - rw, c.nColStart); j <= std::min(x + rw, c.nColEnd); ++j) {
                const Range r = lv.r1[static_cast<size_t>(y) * W + j];
                if (r.hi > 0) lo = std::min(lo, r.lo), hi = std::max(hi, r.hi);
            }
            if (hi > -(1 << 30)) r2[static_cast<size_t>(y) * W + x] = Range{lo, hi};
        }
    }
    std::vector<int16_t> disp(stride * H, 999);
    // The cost map is always given the width as its row step, whatever mul is.
    std::vector<uint16_t> cost(static_cast<size_t>(W) * H, kCostUnset);
    const QXBI_SIZE size{W, H};
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MSM_single_pyramid_alloc_mem(nullptr, size, nullptr, &bytes);
    std::vector<uint8_t> scratch(bytes);
    // This is the same 9-times-bit-count table the reference uses.
    const auto tab = Hamming();
    Cfg k = lv.cfg;
    k.nScanDir = scanDir;
    // The second-pass test shows that reuse 1 takes its costs from the volume filled in an earlier
    // run rather than from the census.
    k.nReuseCost = reuse;
    _QXB3D_BINOSTEREO_MSM_SinglePyramid(cL.data(), static_cast<int>(stride), cR.data(), static_cast<int>(stride),
                                        r1.data(), static_cast<int>(stride), r2.data(), W, disp.data(),
                                        static_cast<int>(stride), cost.data(), W, size,
                                        volume ? volume->data() : nullptr, tab.data(), &k, scratch.data());
    // The kernel writes the uniqueness ratio into the record it receives.
    EXPECT_EQ(k.nUniqRatio, k.nCostMode == 3 ? 10 : 30);
    RefOut o;
    o.disp.resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
        std::copy_n(disp.begin() + static_cast<long>(y * stride), W, o.disp.begin() + static_cast<long>(y) * W);
    }
    o.cost = cost;
    return o;
}

struct LevelCase {
    const char* name;
    int W, H, win, minD, maxD, costMode, costCheck, scanDir;
    float p1, p2;
    // In saturating cases most pixels cost 72, so window sums pass 65534. For example, window 31
    // gives 31 + 961 * 72 = 69223.
    int saturate;  // 0 random census; 1 census pairs that differ in every bit
    unsigned seed;
};

Level MakeLevel(const LevelCase& t) {
    Level lv;
    lv.W = t.W;
    lv.H = t.H;
    std::mt19937 rng(t.seed);
    lv.cL.resize(static_cast<size_t>(t.W) * t.H);
    lv.cR.resize(lv.cL.size());
    for (size_t i = 0; i < lv.cL.size(); ++i) {
        lv.cL[i] = static_cast<uint8_t>(rng());
        lv.cR[i] = static_cast<uint8_t>(rng());
    }
    if (t.saturate) {
        // Costs of 72 per pixel (every bit differs) except in a band of the
        // right image that matches: window costs from 0 to far above 65535.
        for (int y = 0; y < t.H; ++y) {
            // The matching band starts at column 12 to 18 depending on y % 7, is 14 columns wide,
            // and has a right census of 0 there.
            const int b0 = 12 + (y % 7);
            for (int x = 0; x < t.W; ++x) {
                const size_t i = static_cast<size_t>(y) * t.W + x;
                // About one pixel in sixteen gets a single noise bit, which both images share
                // outside the band.
                const uint8_t noise = static_cast<uint8_t>(rng() % 16 == 0 ? 1u << (rng() % 8) : 0u);
                lv.cL[i] = noise;
                lv.cR[i] = x >= b0 && x < b0 + 14 ? 0 : static_cast<uint8_t>(0xFF ^ noise);
            }
        }
    } else {
        // A textured band that matches at disparity 3 so that choices are not all noise.
        for (int y = 0; y < t.H; ++y) {
            for (int x = 3; x < t.W; ++x) {
                // Three right pixels in four copy the left census from three columns to the right,
                // so disparity 3 matches.
                if (rng() % 4 != 0)
                    lv.cR[static_cast<size_t>(y) * t.W + x - 3] = lv.cL[static_cast<size_t>(y) * t.W + x];
            }
        }
    }
    Cfg& c = lv.cfg;
    c = Cfg{};
    c.nWinH = c.nWinW = t.win;
    const int rh = t.win >> 1, rw = t.win >> 1;
    c.nMinDisp = t.minD;
    c.nMaxDisp = t.maxD;
    c.nRowStart = rh + 1;
    c.nRowEnd = t.H - rh - 2;
    // The same bounds as the level records apply. For window 5 and maxD 12, colStart is max(6 + 3,
    // 3) = 9. For width 9 and maxD 2 it is 4, with colEnd 5.
    c.nColStart = std::max((t.maxD >> 1) + rw + 1, 3);
    c.nColEnd = t.W - rw - 2;
    c.nDispTol = 1;
    c.nCostMode = t.costMode;
    c.nCostCheck = t.costCheck;
    c.nScanDir = t.scanDir;
    c.fP1Factor = t.p1;
    c.fP2Factor = t.p2;
    lv.r1.assign(static_cast<size_t>(t.W) * t.H, Range{0, 0});
    for (int y = c.nRowStart; y <= c.nRowEnd; ++y) {
        for (int x = c.nColStart; x <= c.nColEnd; ++x) {
            Range r{0, 0};
            // One pixel in ten has no candidate, three get the full span and six get a random
            // sub-range.
            const unsigned pick = rng() % 10;
            if (pick == 0) {
                r = Range{0, 0};  // no candidate
            } else if (pick < 4) {
                r = Range{t.minD, t.maxD};
            } else {
                const int a = t.minD + static_cast<int>(rng() % static_cast<unsigned>(t.maxD - t.minD + 1));
                const int b = t.minD + static_cast<int>(rng() % static_cast<unsigned>(t.maxD - t.minD + 1));
                r = Range{std::min(a, b), std::max(a, b)};
            }
            // Never compare outside the right image.
            r.hi = std::min(r.hi, x - rw);
            // If hi drops below lo, lo follows it down. A resulting hi of 0 makes the range
            // invalid.
            r.lo = std::min(r.lo, r.hi);
            lv.r1[static_cast<size_t>(y) * t.W + x] = r;
        }
    }
    return lv;
}

void ExpectSame(const RefOut& got, const RefOut& want, const char* name) {
    long diffD = 0, diffC = 0, valid = 0;
    for (size_t i = 0; i < want.disp.size(); ++i) {
        diffD += got.disp[i] != want.disp[i];
        diffC += got.cost[i] != want.cost[i];
        valid += want.disp[i] > 0;
    }
    EXPECT_EQ(diffD, 0) << name;
    EXPECT_EQ(diffC, 0) << name;
    // At least one positive disparity is required, so a case cannot pass by selecting nothing.
    EXPECT_GT(valid, 0) << name << ": the case selects nothing";
}

// The fields are name, W, H, window, minD, maxD, cost mode, cost check, scan direction, P1 factor,
// P2 factor, saturate and seed.
const LevelCase kLevelCases[] = {
    {"cost mode 3, down", 48, 30, 5, 0, 12, 3, 0, 1, 4.f, 32.f, 0, 1},
    {"cost mode 3, cost check", 48, 30, 7, 2, 14, 3, 1, 1, 4.f, 32.f, 0, 2},
    {"cost mode 2, down", 52, 34, 5, 0, 12, 2, 0, 1, 4.f, 32.f, 0, 3},
    {"cost mode 2, up", 52, 34, 5, 0, 12, 2, 0, 2, 4.f, 32.f, 0, 4},
    {"cost mode 2, odd bounds", 51, 35, 7, 1, 11, 2, 0, 1, 2.f, 16.f, 0, 5},
    {"cost mode 2, no penalty", 44, 28, 5, 0, 10, 2, 0, 1, 0.f, 0.f, 0, 6},
    {"window 31 saturates the window costs", 80, 44, 31, 0, 12, 3, 0, 1, 4.f, 32.f, 1, 7},
    {"window 23 penalty 9 saturates the paths", 70, 40, 23, 0, 10, 2, 0, 1, 9.f, 72.f, 1, 8},
    // The ends of the level records: a small penalty above the large one (and
    // a large one of 0), the largest disparity the cost rows hold on a level
    // narrower than it, the largest window with the cost check in cost mode 2,
    // a single disparity, and a narrow level.
    {"P1 above P2, down", 52, 34, 5, 0, 12, 2, 0, 1, 9.f, 1.f, 0, 21},
    {"P1 above P2, up", 52, 34, 5, 0, 12, 2, 0, 2, 9.f, 1.f, 0, 22},
    {"P2 zero", 52, 34, 5, 0, 12, 2, 0, 1, 3.f, 0.f, 0, 23},
    {"largest disparity 256, wider than the level", 150, 10, 5, 0, 256, 2, 0, 1, 4.f, 32.f, 0, 24},
    {"window 41, cost mode 2, cost check", 90, 52, 41, 0, 10, 2, 1, 1, 4.f, 32.f, 0, 26},
    {"single disparity", 52, 34, 5, 12, 12, 2, 0, 1, 4.f, 32.f, 0, 28},
    {"width 9", 9, 34, 5, 0, 2, 2, 0, 1, 4.f, 32.f, 0, 32},
};

TEST(SgmLevel, KernelEqualsNaiveReference) {
    for (const LevelCase& t : kLevelCases) {
        const Level lv = MakeLevel(t);
        gSatHits = 0;
        const RefOut want = Reference(lv);
        // Saturating cases are compared exactly but skip the positive-selection requirement. They
        // must first show the reference clipped something.
        if (t.saturate) {
            EXPECT_GT(gSatHits, 0) << t.name << ": nothing saturated";
            const RefOut got = RunKernel(lv, 1, nullptr, 0, t.scanDir);
            EXPECT_EQ(got.disp, want.disp) << t.name;
            EXPECT_EQ(got.cost, want.cost) << t.name;
            continue;
        }
        ExpectSame(RunKernel(lv, 1, nullptr, 0, t.scanDir), want, t.name);
    }
}

TEST(SgmLevel, SecondPassReadsTheCostVolume) {
    const LevelCase t{"two passes", 52, 34, 5, 0, 12, 2, 0, 1, 4.f, 32.f, 0, 11};
    Level lv = MakeLevel(t);
    // The volume is W * H * (maxD + 20) entries, matching the per-column span of the cost rows.
    std::vector<uint16_t> volume(static_cast<size_t>(lv.W) * lv.H * (t.maxD + 20), 0);
    const RefOut first = RunKernel(lv, 1, &volume, 0, 1);
    ExpectSame(first, Reference(lv), "first pass");
    // The second pass must not look at the census any more.
    Level blind = lv;
    std::fill(blind.cL.begin(), blind.cL.end(), 0);
    // With the left census zeroed and scanning upward, the result must still equal a reference
    // that scans upward over the original census.
    const RefOut second = RunKernel(blind, 1, &volume, 1, 2);
    lv.cfg.nScanDir = 2;
    ExpectSame(second, Reference(lv), "second pass");
}

TEST(SgmLevel, HalfRowStepsLeaveTheResultAlone) {
    const LevelCase t{"half rows", 48, 30, 5, 0, 12, 3, 0, 1, 4.f, 32.f, 0, 12};
    const Level lv = MakeLevel(t);
    // Rows twice the width long, with filler in between, must not change any output.
    ExpectSame(RunKernel(lv, 2, nullptr, 0, 1), Reference(lv), "double steps");
}

// ---------------------------------------------------------------------------
TEST(SgmLevel, CensusBitOrderAndBorders) {
    // A 5 x 5 image: only the centre gets a code; each neighbour above the
    // centre sets its bit.
    const int order[8][2] = {{0, 0}, {0, 2}, {0, 4}, {2, 0}, {2, 4}, {4, 0}, {4, 2}, {4, 4}};
    for (int bit = 0; bit < 8; ++bit) {
        std::vector<uint8_t> img(25, 50), out(25, 0xEE);
        img[static_cast<size_t>(order[bit][0]) * 5 + order[bit][1]] = 51;
        // Only the centre pixel, index 12, has a full 5 x 5 neighbourhood, so every other pixel
        // must be written as 0.
        _QXB3D_BINOSTEREO_MSM_Census_8u(img.data(), 5, out.data(), 5, QXBI_SIZE{5, 5});
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(out[i], i == 12 ? (0x80 >> bit) : 0) << "bit " << bit << " index " << i;
        }
    }
    // Equal neighbours set nothing; a height of 4 gives zeros everywhere.
    std::vector<uint8_t> img(6 * 4), out(6 * 4, 0xEE);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37);
    // A height of 4 is too small for any code, so even varied values give zeros everywhere.
    _QXB3D_BINOSTEREO_MSM_Census_8u(img.data(), 6, out.data(), 6, QXBI_SIZE{6, 4});
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 24);
}

TEST(SgmLevel, DownscaleAveragesBlocks) {
    std::mt19937 rng(3);
    const int W = 19, H = 14;
    std::vector<uint8_t> src(static_cast<size_t>(W) * H);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (int s : {1, 2, 3}) {
        // Trailing pixels that do not fill a block are ignored. For example, width 19 at scale 2
        // gives 9 columns and skips column 18.
        const int w = W / s, h = H / s;
        std::vector<uint8_t> dst(static_cast<size_t>(w) * h);
        _QXB3D_BINOSTEREO_MSM_Downscale_8u(src.data(), W, dst.data(), w, QXBI_SIZE{w, h}, s);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int j = 0; j < s; ++j)
                    for (int i = 0; i < s; ++i) sum += src[static_cast<size_t>(s * y + j) * W + s * x + i];
                // Scale 2 gives (sum + 1) >> 2, so a block sum of 10 yields 2. Scale 3 gives (sum
                // + 4) / 9.
                const int want = s == 1 ? sum : (s == 2 ? (sum + 1) >> 2 : (sum + 4) / 9);
                ASSERT_EQ(dst[static_cast<size_t>(y) * w + x], want) << s << " " << x << " " << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Selection of one row, called directly with hand-made cost rows.
struct SelRow {
    int W = 12;
    Cfg cfg{};
    std::vector<uint16_t> S, Cw;
    std::vector<Range> r1;
    std::vector<int16_t> disp;
    std::vector<uint16_t> cost;
    std::vector<uint8_t> scratch;
    // Each column holds maxD + 20 costs, and set() stores disparity d at offset 10 + d.
    int E() const { return cfg.nMaxDisp + 20; }
    SelRow() {
        cfg.nMaxDisp = 8;
        cfg.nColStart = 8;
        cfg.nColEnd = 8;
        cfg.nDispTol = 1;
        // SelectCheck is called directly here, so the ratio is set by hand. With sb = 100 it gives
        // a uniqueness bound of 110.
        cfg.nUniqRatio = 10;
        cfg.nWinH = cfg.nWinW = 5;
        S.assign(static_cast<size_t>(W) * E(), 1000);
        Cw.assign(S.size(), 10);
        r1.assign(static_cast<size_t>(W), Range{0, 0});
        // Only column 8 is matched, with candidates 1 through 7. Every other cost is 1000, so the
        // values set by hand decide each outcome.
        r1[8] = Range{1, 7};
        disp.assign(static_cast<size_t>(W), -1);
        cost.assign(static_cast<size_t>(W), 0);
    }
    void set(int x, int d, int v) { S[static_cast<size_t>(x) * E() + 10 + d] = static_cast<uint16_t>(v); }
    // The first call reports the size with no table, and the second carves that scratch into t. y
    // selects which column parity is matched.
    int run(int y = 0) {
        uint64_t bytes = 0;
        void* t[6];
        QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(nullptr, QXBI_SIZE{W, 1}, nullptr, &bytes);
        scratch.assign(bytes, 0);
        QXB3D_BINOSTEREO_MSM_select_check_alloc_mem(t, QXBI_SIZE{W, 1}, scratch.data(), nullptr);
        _QXB3D_BINOSTEREO_MSM_SelectCheck(S.data(), Cw.data(), r1.data(), disp.data(), cost.data(), W, y, &cfg, t);
        return disp[8];
    }
};

TEST(SgmSelect, Cases) {
    {  // A clear minimum with symmetric neighbours: exact 16 d.
        SelRow r;
        r.set(8, 4, 100), r.set(8, 3, 200), r.set(8, 5, 200);
        EXPECT_EQ(r.run(), 64);
        EXPECT_EQ(r.cost[8], 100);
    }
    {  // Sub-pixel: a = 200, b = 150, k = 150: 64 + (800 + 150) / 300 = 67.
        SelRow r;
        r.set(8, 4, 100), r.set(8, 3, 200), r.set(8, 5, 150);
        EXPECT_EQ(r.run(), 67);
    }
    {  // Minimum at lo or hi: no sub-pixel step.
        SelRow r;
        r.set(8, 1, 100), r.set(8, 2, 400);
        EXPECT_EQ(r.run(), 16);
        SelRow q;
        q.set(8, 7, 100), q.set(8, 6, 400);
        EXPECT_EQ(q.run(), 112);
    }
    {  // A tie selects the lower disparity; the other more than tol above it rejects.
        SelRow r;
        r.set(8, 2, 100), r.set(8, 5, 100);
        // Disparity 5 is more than tol = 1 above 2 with the same cost, so uniqueness fails.
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.cost[8], 100);
    }
    {  // A tie with hi itself passes (the upper test stops at hi - 1).
        SelRow r;
        r.set(8, 2, 100), r.set(8, 7, 100), r.set(8, 1, 300), r.set(8, 3, 300);
        EXPECT_EQ(r.run(), 32);
    }
    {  // Within the margin (u = trunc(100 * 1.1 + 0.5) = 110): 109 rejects, 110 passes.
        SelRow r;
        r.set(8, 2, 100), r.set(8, 1, 300), r.set(8, 3, 300), r.set(8, 5, 109);
        EXPECT_EQ(r.run(), 0);
        SelRow q;
        q.set(8, 2, 100), q.set(8, 1, 300), q.set(8, 3, 300), q.set(8, 5, 110);
        EXPECT_EQ(q.run(), 32);
    }
    {  // Cost check: window cost at the threshold round(5 * 22.5 * 5) = 563 gives 0, one less passes.
        SelRow r;
        r.cfg.nCostCheck = 1;
        r.set(8, 4, 100), r.set(8, 3, 200), r.set(8, 5, 200);
        // Index 14 is disparity 4 of column 8 (offset 10 + 4).
        r.Cw[static_cast<size_t>(8) * r.E() + 14] = 563;
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.cost[8], 100);
        r.Cw[static_cast<size_t>(8) * r.E() + 14] = 562;
        EXPECT_EQ(r.run(), 64);
    }
    {  // No candidate: 0 and cost 65535; odd rows match the other parity.
        SelRow r;
        r.r1[8] = Range{0, 0};
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.cost[8], 65535);
        SelRow q;
        q.set(8, 4, 100);
        q.run(1);
        EXPECT_EQ(q.disp[8], -1);  // not a matched column in an odd row
    }
}

TEST(SgmSelect, LeftRightAndOrdering) {
    // Two pixels land on the same right column: the lower cost keeps it and
    // the other fails the left-right test.
    SelRow r;
    // The wider row changes E-sized blocks, so every buffer is rebuilt for width 20.
    r.W = 20;
    r.cfg.nColStart = 8;
    r.cfg.nColEnd = 14;
    r.S.assign(static_cast<size_t>(r.W) * r.E(), 1000);
    r.Cw.assign(r.S.size(), 10);
    r.r1.assign(20, Range{0, 0});
    r.disp.assign(20, -1);
    r.cost.assign(20, 0);
    for (int x = 8; x <= 14; x += 2) r.r1[x] = Range{1, 8};
    r.set(8, 4, 100);   // right column 4
    r.set(10, 6, 90);   // right column 4 too, lower cost
    r.set(12, 4, 100);  // right column 8
    r.set(14, 3, 100);  // right column 11
    // Column 10 claims right column 4 at cost 90, so column 8 (disparity 4) differs from the
    // claimant's disparity of 6 by more than 1 and is dropped.
    r.run();
    EXPECT_EQ(r.disp[8], 0);
    EXPECT_EQ(r.disp[10], 96);
    EXPECT_EQ(r.disp[12], 64);
    EXPECT_EQ(r.disp[14], 48);
    // Ordering: a pixel whose right column jumps back breaks the run.
    SelRow o = r;
    // Resetting the costs clears the earlier claims. Each pixel then lands on a distinct right
    // column, so only the ordering test can reject one.
    o.S.assign(o.S.size(), 1000);
    o.set(8, 1, 100);   // right 7
    o.set(10, 1, 100);  // right 9
    o.set(12, 8, 100);  // right 4: out of order
    o.set(14, 1, 100);  // right 13
    o.run();
    EXPECT_EQ(o.disp[8], 16);
    EXPECT_EQ(o.disp[10], 16);
    EXPECT_EQ(o.disp[12], 0);
    EXPECT_EQ(o.disp[14], 16);
}

}  // namespace
