// Scalar bodies of the X-Sobel prefilter (shared by the plain and _SSE forms,
// bm.cpp and bm_sse.cpp) and of the plain block matcher. Everything here has
// internal linkage.
#ifndef QX_BM_BODY_H_
#define QX_BM_BODY_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qxb3d_binostereo_bm.h"

namespace {

// X-Sobel of one image; rows -1 and H read rows 1 and H-2 (every row,
// the last row of an odd height included).
inline void xSobelBody(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H, int32_t cap) {
    if (H < 2 || W < 1) {
        return;
    }
    for (int32_t y = 0; y < H; ++y) {
        const int32_t ya = y == 0 ? 1 : y - 1;
        const int32_t yb = y == H - 1 ? H - 2 : y + 1;
        const uint8_t* a = src + static_cast<ptrdiff_t>(ya) * W;
        const uint8_t* c = src + static_cast<ptrdiff_t>(y) * W;
        const uint8_t* b = src + static_cast<ptrdiff_t>(yb) * W;
        uint8_t* o = dst + static_cast<ptrdiff_t>(y) * W;
        o[0] = 0;
        for (int32_t x = 1; x <= W - 2; ++x) {
            const int32_t v = (a[x + 1] - a[x - 1]) + 2 * (c[x + 1] - c[x - 1]) + (b[x + 1] - b[x - 1]);
            o[x] = static_cast<uint8_t>(std::min(std::max(v, -cap), cap) + cap);
        }
        o[W - 1] = 0;
    }
}

// The output of winner k: its disparity in sixteenths of a pixel, refined
// by the costs on both sides when k has both neighbours.
inline int16_t bmSubpixel(const uint16_t* sad, int32_t k, int32_t D, int32_t maxD) {
    if (k > 0 && k < D - 1) {
        const int32_t p = static_cast<int16_t>(sad[k + 1]);
        const int32_t n = static_cast<int16_t>(sad[k - 1]);
        const int32_t s = static_cast<int16_t>(sad[k]);
        const int32_t den = p + n - 2 * s + std::abs(p - n);
        const int32_t f = den != 0 ? (p - n) * 256 / den : 0;
        return static_cast<int16_t>(((maxD - k) * 256 + f + 15) >> 4);
    }
    return static_cast<int16_t>((maxD - k) * 16);
}

// Rows y0..y1: the columns left of maxD and from W - hw - 1 on hold no
// disparity (0).
inline void bmZeroEdges(int16_t* out, int32_t W, int32_t y0, int32_t y1, int32_t maxD, int32_t hw) {
    for (int32_t y = y0; y <= y1; ++y) {
        int16_t* o = out + static_cast<ptrdiff_t>(y) * W;
        std::fill(o, o + maxD, int16_t{0});
        std::fill(o + std::max(W - hw - 1, 0), o + W, int16_t{0});
    }
}

// The plain winner: the smallest k among equal costs (the _SSE form has its
// own lane rule, bm_sse.cpp).
inline int32_t winnerPlain(const uint16_t* sad, int32_t n) {
    int32_t best = 0;
    for (int32_t k = 1; k < n; ++k) {
        if (sad[k] < sad[best]) {
            best = k;
        }
    }
    return best;
}

// Plain block matching of a prefiltered pair (16-bit running sums, as uint16).
// rowSum: (H + 1) x 300 entries; tex: H + 1 entries.
inline void bmBody(const uint8_t* L, const uint8_t* R, int32_t W, int32_t H, int32_t win, int32_t minD, int32_t D,
                   int16_t* out, uint16_t* rowSum, uint16_t* texRow) {
    const int32_t hw = win / 2;
    const int32_t maxD = minD + D - 1;
    const int32_t y0 = hw;
    const int32_t y1 = H - hw - 1;
    if (y1 < y0 || W <= maxD + 2 * hw + 1) {
        return;
    }
    auto rightBase = [&](int32_t c) { return std::min(std::max(c - maxD, 0), W - D); };
    auto leftCol = [&](int32_t c) { return std::min(std::max(c, 0), W - 1); };
    uint16_t sad[320];
    for (int32_t X = maxD; X < W; ++X) {
        // Row sums over the window's columns, from the previous column's.
        for (int32_t r = 0; r < H; ++r) {
            const uint8_t* lr = L + static_cast<ptrdiff_t>(r) * W;
            const uint8_t* rr = R + static_cast<ptrdiff_t>(r) * W;
            uint16_t* rs = rowSum + static_cast<ptrdiff_t>(r) * 300;
            if (X == maxD) {
                std::fill_n(rs, D, uint16_t{0});
                uint16_t t = 0;
                for (int32_t c = X - hw; c <= X + hw; ++c) {
                    const int32_t lv = lr[leftCol(c)];
                    const uint8_t* rp = rr + rightBase(c);
                    for (int32_t k = 0; k < D; ++k) {
                        rs[k] = static_cast<uint16_t>(rs[k] + std::abs(lv - rp[k]));
                    }
                    t = static_cast<uint16_t>(t + std::abs(lv - 31));
                }
                texRow[r] = t;
            } else {
                const int32_t cin = X + hw;
                const int32_t cout = X - hw - 1;
                const int32_t li = lr[leftCol(cin)];
                const int32_t lo = lr[leftCol(cout)];
                const uint8_t* ri = rr + rightBase(cin);
                const uint8_t* ro = rr + rightBase(cout);
                for (int32_t k = 0; k < D; ++k) {
                    rs[k] = static_cast<uint16_t>(rs[k] + std::abs(li - ri[k]) - std::abs(lo - ro[k]));
                }
                texRow[r] = static_cast<uint16_t>(texRow[r] + std::abs(li - 31) - std::abs(lo - 31));
            }
        }
        // Window sums down the column, from the row above.
        uint16_t tex = 0;
        std::fill_n(sad, D, uint16_t{0});
        for (int32_t r = y0 - hw; r <= y0 + hw; ++r) {
            const uint16_t* rs = rowSum + static_cast<ptrdiff_t>(r) * 300;
            for (int32_t k = 0; k < D; ++k) {
                sad[k] = static_cast<uint16_t>(sad[k] + rs[k]);
            }
            tex = static_cast<uint16_t>(tex + texRow[r]);
        }
        for (int32_t y = y0; y <= y1; ++y) {
            if (y > y0) {
                const uint16_t* ri = rowSum + static_cast<ptrdiff_t>(y + hw) * 300;
                const uint16_t* ro = rowSum + static_cast<ptrdiff_t>(y - hw - 1) * 300;
                for (int32_t k = 0; k < D; ++k) {
                    sad[k] = static_cast<uint16_t>(sad[k] + ri[k] - ro[k]);
                }
                tex = static_cast<uint16_t>(tex + texRow[y + hw] - texRow[y - hw - 1]);
            }
            int16_t v = 0;
            if (tex > 9) {
                v = bmSubpixel(sad, winnerPlain(sad, D), D, maxD);
            }
            out[static_cast<ptrdiff_t>(y) * W + X] = v;
        }
    }
    bmZeroEdges(out, W, y0, y1, maxD, hw);
}

}  // namespace

#endif
