// Block matching of the _SSE form in bands of output rows, for the AVX2 and
// AVX-512 levels (bm_avx2.cpp, bm_avx512.cpp); each level supplies its
// vector operations as a small struct. The results are the bits of the SSE4.2
// kernel in bm_sse.cpp:
// - the row sums, texture sums and window sums are sums modulo 2^16 of the
//   same absolute differences, so restarting them in every band and adding
//   a window's rows as they are produced gives the same values;
// - the winner is the lane rule of that kernel (eight lanes, one per k mod 8,
//   each keeping the smallest k of its smallest cost, merged i with i + 4,
//   i with i + 2, 0 with 1, the lower slot winning ties), which picks, among
//   the k of the smallest cost, the first in the lane order 0, 4, 2, 6, 1, 5,
//   3, 7 and within that lane the smallest k.
// A band keeps the row sums of its rows only (at most kBmBandRows + 2 hw
// rows), so they stay in the core's caches from one column to the next.
// Everything here has internal linkage.
#ifndef QX_BM_BAND_H_
#define QX_BM_BAND_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bm_body.h"

namespace qx::stereo {
namespace {

// Output rows per band, and the 16-bit entries per row sum (300 disparities
// rounded up to whole vectors of 32 lanes).
constexpr int32_t kBmBandRows = 64;
constexpr int32_t kBmBandStride = 320;

// The band kernel's blocks inside the _SSE scratch: the row sums of one
// band (rows of kBmBandStride entries) from byte 256 on, then its texture
// sums; a band has at most min(H, kBmBandRows + 2 hw) rows, well inside
// QXB3D_BINOSTEREO_BM_BufferSize_SSE.
inline void bmBandBlocks(void* scratch, int32_t H, int32_t win, uint16_t** rowSum, uint16_t** texRow) {
    const int32_t rows = std::min(H, kBmBandRows + 2 * (win / 2));
    *rowSum = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(scratch) + 256);
    *texRow = *rowSum + static_cast<ptrdiff_t>(rows) * kBmBandStride;
}

// The lane rule over the k whose cost is the smallest: masks[v] holds bit
// k - v kLanes for those k (kLanes is a multiple of 8, so bit b of any mask
// is in lane b mod 8).
template <int32_t kLanes>
inline int32_t bmLaneRule(const uint32_t* masks, int32_t nv) {
    int32_t first = -1;
    bool single = true;
    for (int32_t v = 0; v < nv; ++v) {
        const uint32_t m = masks[v];
        if (m == 0) {
            continue;
        }
        if (first >= 0 || (m & (m - 1)) != 0) {
            single = false;
        }
        if (first < 0) {
            first = v * kLanes + __builtin_ctz(m);
        }
    }
    if (single) {
        return first;
    }
    constexpr int32_t kLaneOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (const int32_t lane : kLaneOrder) {
        const uint32_t pattern = 0x01010101u << lane;
        for (int32_t v = 0; v < nv; ++v) {
            const uint32_t b = masks[v] & pattern;
            if (b != 0) {
                return v * kLanes + __builtin_ctz(b);
            }
        }
    }
    return first;
}

// Ops: kLanes 16-bit lanes per vector V; zero, load, store (kLanes entries),
// add, sub, min (unsigned), allOnes, ones(n) (0xFFFF in the lanes from n on,
// 0 below; n is kLanes or, for 32 lanes, 16),
// orv; absDiff(l, r, n): |l - r[i]| widened to 16 bits for the lanes i < n
// (reading r[0..n-1] only; the other lanes are unspecified); minLane(V): the
// smallest lane; eqBits(V, m): bit i set where lane i equals m.
// The common step (a column after the first, a full window) updates the row
// sums, the window sums and their smallest cost in one pass over the lanes.
template <class Ops>
void bmBands(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
             int16_t* out, uint16_t* rowSum, uint16_t* texRow) {
    using V = typename Ops::V;
    constexpr int32_t kLanes = Ops::kLanes;
    const int32_t hw = win / 2;
    const int32_t maxD = minD + D - 1;
    const int32_t y0 = hw;
    const int32_t y1 = H - hw - 1;
    if (y1 < y0 || W <= maxD + 2 * hw + 1) {
        return;
    }
    auto rightBase = [&](int32_t c) { return std::min(std::max(c - maxD, 0), W - D); };
    auto leftCol = [&](int32_t c) { return std::min(std::max(c, 0), W - 1); };
    const int32_t nv = (D + kLanes - 1) / kLanes;
    const int32_t lastLanes = D - (nv - 1) * kLanes;
    const V lastOnes = Ops::ones(lastLanes);
    alignas(64) uint16_t sad[kBmBandStride];
    uint32_t masks[kBmBandStride / 16];
    // The output of a pixel from its window sums and their smallest cost: the
    // k that hold it, the lane rule, the sub-pixel step.
    auto bmResult = [&sad, &masks, nv, lastLanes, D, maxD](uint16_t best) {
        // One k of the smallest cost (the usual case) is found in one pass;
        // ties go to the lane rule.
        int32_t k = -1;
        bool single = true;
        for (int32_t v = 0; v < nv; ++v) {
            uint32_t e = static_cast<uint32_t>(Ops::eqBits(Ops::load(sad + v * kLanes), best));
            if (v == nv - 1 && lastLanes < kLanes) {
                e &= (1u << lastLanes) - 1u;
            }
            if (e != 0) {
                if (k >= 0 || (e & (e - 1)) != 0) {
                    single = false;
                    break;
                }
                k = v * kLanes + __builtin_ctz(e);
            }
        }
        if (!single) {
            for (int32_t v = 0; v < nv; ++v) {
                masks[v] = static_cast<uint32_t>(Ops::eqBits(Ops::load(sad + v * kLanes), best));
            }
            if (lastLanes < kLanes) {
                masks[nv - 1] &= (1u << lastLanes) - 1u;
            }
            k = bmLaneRule<kLanes>(masks, nv);
        }
        return bmSubpixel(sad, k, D, maxD);
    };
    for (int32_t b0 = y0; b0 <= y1; b0 += kBmBandRows) {
        const int32_t r0 = b0 - hw;
        const int32_t r1 = std::min(b0 + kBmBandRows - 1, y1) + hw;
        // The columns from W - hw - 1 on are set to 0 at the end: not computed.
        for (int32_t X = maxD; X < W - hw - 1; ++X) {
            const int32_t cin = X + hw;
            const int32_t cout = X - hw - 1;
            uint16_t tex = 0;
            for (int32_t r = r0; r <= r1; ++r) {
                const uint8_t* lr = L + static_cast<ptrdiff_t>(r) * W;
                const uint8_t* rr = R + static_cast<ptrdiff_t>(r) * W;
                uint16_t* rs = rowSum + static_cast<ptrdiff_t>(r - r0) * kBmBandStride;
                uint16_t& tr = texRow[r - r0];
                // The row sums of this row for column X, from column X - 1's.
                if (X == maxD) {
                    for (int32_t v = 0; v < nv; ++v) {
                        Ops::store(rs + v * kLanes, Ops::zero());
                    }
                    uint16_t t = 0;
                    for (int32_t c = X - hw; c <= X + hw; ++c) {
                        const uint8_t lv = lr[leftCol(c)];
                        const uint8_t* rp = rr + rightBase(c);
                        for (int32_t v = 0; v < nv; ++v) {
                            const int32_t n = v == nv - 1 ? lastLanes : kLanes;
                            uint16_t* o = rs + v * kLanes;
                            Ops::store(o, Ops::add(Ops::load(o), Ops::absDiff(lv, rp + v * kLanes, n)));
                        }
                        t = static_cast<uint16_t>(t + std::abs(lv - 31));
                    }
                    tr = t;
                } else if (r - r0 > 2 * hw) {
                    const uint8_t li = lr[leftCol(cin)];
                    const uint8_t lo = lr[leftCol(cout)];
                    const uint8_t* ri = rr + rightBase(cin);
                    const uint8_t* ro = rr + rightBase(cout);
                    const uint16_t* rsOut = rs - static_cast<ptrdiff_t>(2 * hw + 1) * kBmBandStride;
                    V m = Ops::allOnes();
                    for (int32_t v = 0; v < nv; ++v) {
                        const int32_t n = v == nv - 1 ? lastLanes : kLanes;
                        uint16_t* o = rs + v * kLanes;
                        uint16_t* s = sad + v * kLanes;
                        const V row = Ops::sub(Ops::add(Ops::load(o), Ops::absDiff(li, ri + v * kLanes, n)),
                                               Ops::absDiff(lo, ro + v * kLanes, n));
                        Ops::store(o, row);
                        const V w = Ops::sub(Ops::add(Ops::load(s), row), Ops::load(rsOut + v * kLanes));
                        Ops::store(s, w);
                        m = Ops::min(m, v == nv - 1 ? Ops::orv(w, lastOnes) : w);
                    }
                    tr = static_cast<uint16_t>(tr + std::abs(li - 31) - std::abs(lo - 31));
                    tex = static_cast<uint16_t>(tex + tr - texRow[r - r0 - 2 * hw - 1]);
                    const int32_t y = r - hw;
                    out[static_cast<ptrdiff_t>(y) * W + X] = tex > 9 ? bmResult(Ops::minLane(m)) : int16_t{0};
                    continue;
                } else {
                    const uint8_t li = lr[leftCol(cin)];
                    const uint8_t lo = lr[leftCol(cout)];
                    const uint8_t* ri = rr + rightBase(cin);
                    const uint8_t* ro = rr + rightBase(cout);
                    for (int32_t v = 0; v < nv; ++v) {
                        const int32_t n = v == nv - 1 ? lastLanes : kLanes;
                        uint16_t* o = rs + v * kLanes;
                        Ops::store(o, Ops::sub(Ops::add(Ops::load(o), Ops::absDiff(li, ri + v * kLanes, n)),
                                               Ops::absDiff(lo, ro + v * kLanes, n)));
                    }
                    tr = static_cast<uint16_t>(tr + std::abs(li - 31) - std::abs(lo - 31));
                }
                // The window sums of output row r - hw: this row in, row
                // r - 2 hw - 1 out once the window is full.
                const bool full = r - r0 >= 2 * hw;
                if (r == r0) {
                    for (int32_t v = 0; v < nv; ++v) {
                        Ops::store(sad + v * kLanes, Ops::load(rs + v * kLanes));
                    }
                    tex = tr;
                    if (!full) {
                        continue;
                    }
                } else if (r - r0 <= 2 * hw) {
                    for (int32_t v = 0; v < nv; ++v) {
                        uint16_t* s = sad + v * kLanes;
                        Ops::store(s, Ops::add(Ops::load(s), Ops::load(rs + v * kLanes)));
                    }
                    tex = static_cast<uint16_t>(tex + tr);
                    if (!full) {
                        continue;
                    }
                } else {
                    const uint16_t* rsOut = rs - static_cast<ptrdiff_t>(2 * hw + 1) * kBmBandStride;
                    for (int32_t v = 0; v < nv; ++v) {
                        uint16_t* s = sad + v * kLanes;
                        Ops::store(s, Ops::sub(Ops::add(Ops::load(s), Ops::load(rs + v * kLanes)),
                                               Ops::load(rsOut + v * kLanes)));
                    }
                    tex = static_cast<uint16_t>(tex + tr - texRow[r - r0 - 2 * hw - 1]);
                }
                const int32_t y = r - hw;
                int16_t value = 0;
                if (tex > 9) {
                    // The lanes past D count as 0xFFFF.
                    V m = Ops::orv(Ops::load(sad + (nv - 1) * kLanes), lastOnes);
                    for (int32_t v = 0; v < nv - 1; ++v) {
                        m = Ops::min(m, Ops::load(sad + v * kLanes));
                    }
                    value = bmResult(Ops::minLane(m));
                }
                out[static_cast<ptrdiff_t>(y) * W + X] = value;
            }
        }
    }
    bmZeroEdges(out, W, y0, y1, maxD, hw);
}

}  // namespace
}  // namespace qx::stereo

#endif
