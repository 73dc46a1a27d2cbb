// Edge-line mask of the sub-pixel corner refinement, AVX-512 form: every
// pass over the patch in sixteen lanes (magnitudes, unit gradients,
// orientation bins and histogram in one pass; structure-tensor terms in a
// second; the band of the mask in a third), the same IEEE operations per
// element as the SSE2 form (cornersubpix.cpp), so the same bits, and every
// ordered sum in element order (per bin for the histogram). The orientation
// bins come from a check that settles a lane only where the chain of
// orientBin gives the same bin, and from that chain (gradientBin) elsewhere.
// The refinement takes the mask fused with its window sums
// (edgeMaskWindowSumsAvx512): the band pass adds the terms of the pixels it
// keeps instead of writing mask bytes for windowSumsAvx2 to read back.
// Compiled for AVX-512 by its file name (cmake/QxAlgArea.cmake); called only
// at the AVX-512 level.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cornersubpix_edge.h"
#include "cornersubpix_loop_kernels.h"

namespace qx::target {
namespace {

// Max, min, square roots, conversions, shifts and permutes through their
// masked forms with every lane set: the same instructions, while the
// unmasked forms' undefined pass-through operand trips
// -Wmaybe-uninitialized in some compilers.
constexpr __mmask16 kAll = 0xFFFF;

// Elements per stretch of packed element numbers of the structure tensors.
constexpr int32_t kPackLen = 256;

// The orientation bins of sixteen gradients from the ratio r = lo / hi of
// the smaller to the larger of |x| and y, u = (x, y) = (-gx, gy) taken in
// the upper half plane. Within an octant of that half plane the bin edges
// j pi / 32 are the ratios t_j = tan(j pi / 32), j = 0..8 (octants mirrored
// by pi - a and pi / 2 -+ a, which map bin edges onto bin edges): the
// ratio's slot c (t_c < r < t_c+1) gives the bin. Each eighth [k / 8,
// (k + 1) / 8) of [0, 1) holds at most one edge t_k+1 (none for k = 7), so
// c is k = floor(8 r), plus 1 above that edge. A lane is settled when r lies
// inside its slot by more than d = 2e-5, tested as r > t_c + d and
// r < t_c+1 - d: the quotient and the bounds rounded to single precision
// move those tests by less than 2e-7 in r, so lo / hi is exactly more than
// 1.9e-5 inside the slot, and u, as atan has a slope of at least 1/2 on
// [0, 1], more than 0.95e-5 rad inside its bin: beyond the 3e-6 rad by
// which the chain of orientBin can stray (see gradientBin), so that chain
// gives this bin. The quotient is correctly rounded at any size (also for
// subnormal operands); a zero, infinite or NaN component gives r = 0, 1 or
// NaN, never inside a slot. Lanes on an axis or a diagonal take their bin
// from the table; the others stay open.
struct BinCheck {
    __m512 slotLo, slotHi, split;  // t_c + d, t_c+1 - d, t_k+1 (lanes 0..7)
    __m512i edgeTable;

    BinCheck() {
        alignas(64) float lo[16] = {}, hi[16] = {}, t[16] = {};
        for (int32_t c = 0; c < 8; ++c) {
            lo[c] = kSlotEdge[c] + kSlotMargin;
            hi[c] = kSlotEdge[c + 1] - kSlotMargin;
            // The edge within eighth c; none in the last (r > 1 never holds).
            t[c] = kSlotEdge[c + 1];
        }
        slotLo = _mm512_load_ps(lo);
        slotHi = _mm512_load_ps(hi);
        split = _mm512_load_ps(t);
        edgeTable = _mm512_loadu_si512(edgeBins());
    }

    // The bins of the gradients (gxv, gyv); returns in *open the lanes of
    // `need` whose bin is not settled: the others hold the bin of the chain
    // of orientBin, or (outside `need`) some bin in 0..31.
    __attribute__((always_inline)) __m512i bins(__m512 gxv, __m512 gyv, __mmask16 need, __mmask16* open) const {
        const __m512 zero = _mm512_setzero_ps();
        // u taken into the upper half plane (negated where y < 0, or y == 0
        // and x < 0) has the components' sizes ax = |gx|, ay = |gy| (up to
        // the sign of a zero, which no test below tells apart), and x < 0
        // there where gx and gy are of one sign and neither is 0. A lane
        // with a zero component has r = 0 or NaN and is never inside, so
        // for the lanes inside, x < 0 where the signs of gx and gy agree;
        // the other lanes only need some bin in 0..31.
        const __m512 ax = _mm512_abs_ps(gxv), ay = _mm512_abs_ps(gyv);
        const __mmask16 flat = _mm512_cmp_ps_mask(ax, ay, _CMP_GE_OQ);
        const __m512 r = _mm512_div_ps(_mm512_maskz_min_ps(kAll, ax, ay), _mm512_maskz_max_ps(kAll, ax, ay));
        // The eighth k of r (clamped to 7: r = 1, NaN), then the slot.
        const __m512i k = _mm512_maskz_min_epu32(
            kAll, _mm512_maskz_cvttps_epi32(kAll, _mm512_mul_ps(r, _mm512_set1_ps(8.0f))), _mm512_set1_epi32(7));
        const __mmask16 above = _mm512_cmp_ps_mask(r, _mm512_maskz_permutexvar_ps(kAll, k, split), _CMP_GT_OQ);
        const __m512i c = _mm512_mask_add_epi32(k, above, k, _mm512_set1_epi32(1));
        const __mmask16 inside = _mm512_cmp_ps_mask(r, _mm512_maskz_permutexvar_ps(kAll, c, slotLo), _CMP_GT_OQ) &
                                 _mm512_cmp_ps_mask(r, _mm512_maskz_permutexvar_ps(kAll, c, slotHi), _CMP_LT_OQ);
        // The bin of slot c: flat, x >= 0: c; flat, x < 0: 31 - c; steep,
        // x >= 0: 15 - c; steep, x < 0: 16 + c.
        const __mmask16 xneg =
            _mm512_testn_epi32_mask(_mm512_xor_si512(_mm512_castps_si512(gxv), _mm512_castps_si512(gyv)),
                                    _mm512_set1_epi32(static_cast<int32_t>(0x80000000u)));
        const __mmask16 down = static_cast<__mmask16>(~(flat ^ xneg));
        const __m512i base =
            _mm512_mask_blend_epi32(flat, _mm512_mask_blend_epi32(xneg, _mm512_set1_epi32(15), _mm512_set1_epi32(16)),
                                    _mm512_maskz_mov_epi32(xneg, _mm512_set1_epi32(31)));
        __m512i chosen = _mm512_mask_sub_epi32(_mm512_add_epi32(base, c), down, base, c);
        __mmask16 left = need & static_cast<__mmask16>(~inside);
        if (left != 0) {
            // Gradients along an axis or a diagonal: from the table.
            const __mmask16 gxZero = _mm512_cmp_ps_mask(gxv, zero, _CMP_EQ_OQ);
            const __mmask16 axis = gxZero | _mm512_cmp_ps_mask(gyv, zero, _CMP_EQ_OQ);
            const __mmask16 diagonal = _mm512_cmp_ps_mask(ax, ay, _CMP_EQ_OQ);
            const __m512 hi = _mm512_maskz_max_ps(kAll, ax, ay);
            const __mmask16 finite =
                _mm512_cmp_ps_mask(hi, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(hi, _mm512_set1_ps(1e30f), _CMP_LE_OQ);
            const __mmask16 onEdge = finite & left & (axis | diagonal);
            if (onEdge != 0) {
                const __m512i sx = _mm512_maskz_srli_epi32(kAll, _mm512_castps_si512(gxv), 31);
                const __m512i sy = _mm512_maskz_srli_epi32(kAll, _mm512_castps_si512(gyv), 31);
                // 4 z on the axes, 8 on the diagonals (finite: not both 0).
                const __m512i group = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(gxZero, _mm512_set1_epi32(4)),
                                                            static_cast<__mmask16>(~axis), _mm512_set1_epi32(8));
                const __m512i key = _mm512_or_si512(_mm512_or_si512(_mm512_maskz_slli_epi32(kAll, sx, 1), sy), group);
                chosen = _mm512_mask_mov_epi32(chosen, onEdge, _mm512_maskz_permutexvar_epi32(kAll, key, edgeTable));
                left &= static_cast<__mmask16>(~onEdge);
            }
        }
        *open = left;
        return chosen;
    }
};

// The bins of sixteen elements of which `open` the check left open: those
// take gradientBin (in memory, one at a time).
inline __m512i settleOpen(__m512i chosen, uint32_t open, const float* gx, const float* gy) {
    alignas(64) int32_t b[16];
    _mm512_store_si512(b, chosen);
    for (; open != 0; open &= open - 1) {
        const int32_t l = __builtin_ctz(open);
        b[l] = gradientBin(gx[l], gy[l], b[l]);
    }
    return _mm512_load_si512(b);
}

// The orientation histogram as two chains of additions instead of one: the
// even and the odd bins each have their own register (bin b in lane b / 2 of
// register b % 2; the weight of an edge spreads over neighbouring bins, so
// the two chains get about as many elements, where halves 0..15 and 16..31
// left long stretches to one chain alone). The weights and bin lanes of a
// stretch of kQueueLen elements are kept as they come, the element numbers
// queued per register in element order (one compress per register, where
// queuing weights and lanes took two), then added a step at a time from
// both queues (a masked add of the weight to the lane of its bin, the mask
// a compare of the lane numbers with the element's lane broadcast: vector
// work, where a mask loaded from memory went through a general register).
// Each bin takes its additions in element order, in its register alone, so
// the sums are those of addToBins. (Four queues make shorter chains but
// more work per element: slower. Draining the queues a few steps after each
// call, under the binning, and adding the weight masked by and instead of a
// lane mask measured slower as well.)
class TwoChainHistogram {
public:
    // Queues sixteen elements (bins and weights; lanes outside `lanes` and
    // of weight 0 are left out: +0 leaves a bin as it is).
    __attribute__((always_inline)) void queue(__m512i bin, __m512 m, __mmask16 lanes) {
        const __mmask16 add = lanes & _mm512_cmp_ps_mask(m, _mm512_setzero_ps(), _CMP_NEQ_UQ);
        const __mmask16 high = _mm512_test_epi32_mask(bin, _mm512_set1_epi32(1));
        // The lane of the bin in the register of its parity.
        const __m512i lane = _mm512_maskz_srli_epi32(kAll, bin, 1);
        const __mmask16 selLo = add & static_cast<__mmask16>(~high), selHi = add & high;
        // The counts as locals: the stores below may alias them for all the
        // compiler knows.
        const int32_t nLo = n_[0], nHi = n_[1], at = calls_ * 16;
        n_[0] = nLo + __builtin_popcount(selLo);
        n_[1] = nHi + __builtin_popcount(selHi);
        ++calls_;
        _mm512_store_ps(m_ + at, m);
        _mm512_store_si512(lane_ + at, lane);
        const __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(at),
                                             _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        _mm512_storeu_si512(at_[0] + nLo, _mm512_maskz_compress_epi32(selLo, pos));
        _mm512_storeu_si512(at_[1] + nHi, _mm512_maskz_compress_epi32(selHi, pos));
    }

    // No room for another call of queue.
    bool full() const { return calls_ == kQueueLen / 16; }

    // Adds the queued elements and empties the queues: both chains a step at
    // a time while both queues last, then the rest of the longer one.
    void drain() {
        const int32_t both = std::min(n_[0], n_[1]);
        __m512 lo = lo_, hi = hi_;
        int32_t j = 0;
        for (; j < both; ++j) {
            const int32_t a0 = at_[0][j], a1 = at_[1][j];
            lo = _mm512_mask_add_ps(lo, laneMask(a0), lo, _mm512_set1_ps(m_[a0]));
            hi = _mm512_mask_add_ps(hi, laneMask(a1), hi, _mm512_set1_ps(m_[a1]));
        }
        for (int32_t i = j; i < n_[0]; ++i)
            lo = _mm512_mask_add_ps(lo, laneMask(at_[0][i]), lo, _mm512_set1_ps(m_[at_[0][i]]));
        for (int32_t i = j; i < n_[1]; ++i)
            hi = _mm512_mask_add_ps(hi, laneMask(at_[1][i]), hi, _mm512_set1_ps(m_[at_[1][i]]));
        lo_ = lo;
        hi_ = hi;
        n_[0] = n_[1] = calls_ = 0;
    }

    // The lane of element a of the stretch as a mask.
    __attribute__((always_inline)) __mmask16 laneMask(int32_t a) const {
        return _mm512_cmpeq_epi32_mask(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                       _mm512_set1_epi32(lane_[a]));
    }

    // The 32 sums, the two registers interleaved.
    void sums(float h[32]) const {
        alignas(64) float r[2][16];
        _mm512_store_ps(r[0], lo_);
        _mm512_store_ps(r[1], hi_);
        for (int32_t b = 0; b < 32; ++b) h[b] = r[b & 1][b >> 1];
    }

private:
    static constexpr int32_t kQueueLen = 256;
    __m512 lo_ = _mm512_setzero_ps(), hi_ = _mm512_setzero_ps();
    // The weights and the bin lanes (b / 2 for bin b) of the stretch's
    // elements, and the queues of their numbers per register.
    alignas(64) float m_[kQueueLen];
    alignas(64) int32_t lane_[kQueueLen];
    alignas(64) int32_t at_[2][kQueueLen + 16];
    int32_t n_[2] = {}, calls_ = 0;
};

// The structure-tensor sums of the selected pixels of one stretch: for
// each direction the element numbers of its pixels in element order (n1 and
// n2 of them), whose terms gxx, gxy, gyy (the products of the vector forms)
// are added to the sums of that direction in that order, the two
// directions' chains side by side.
inline void addIndexed(const float* gx, const float* gy, const int32_t (*at)[kPackLen + 16], int32_t n1, int32_t n2,
                       float s[6]) {
    float a1 = s[0], b1 = s[1], c1 = s[2], a2 = s[3], b2 = s[4], c2 = s[5];
    const int32_t both = std::min(n1, n2);
    int32_t i = 0;
    for (; i < both; ++i) {
        const float x1 = gx[at[0][i]], y1 = gy[at[0][i]], x2 = gx[at[1][i]], y2 = gy[at[1][i]];
        a1 += x1 * x1;
        b1 += x1 * y1;
        c1 += y1 * y1;
        a2 += x2 * x2;
        b2 += x2 * y2;
        c2 += y2 * y2;
    }
    for (int32_t j = i; j < n1; ++j) {
        const float x = gx[at[0][j]], y = gy[at[0][j]];
        a1 += x * x;
        b1 += x * y;
        c1 += y * y;
    }
    for (int32_t j = i; j < n2; ++j) {
        const float x = gx[at[1][j]], y = gy[at[1][j]];
        a2 += x * x;
        b2 += x * y;
        c2 += y * y;
    }
    s[0] = a1;
    s[1] = b1;
    s[2] = c1;
    s[3] = a2;
    s[4] = b2;
    s[5] = c2;
}

// The lanes [0, n) of a vector, n <= 16.
inline __mmask16 firstLanes(int32_t n) { return static_cast<__mmask16>((1u << n) - 1u); }

// Magnitudes, unit gradients, orientation bins and the histogram of
// elements [0, np) in one pass: every element is added in element order (+0
// for a magnitude of 0 leaves its bin as it is, see the SSE2 form). The unit
// gradients are formed here, where their divisions run beside the binning,
// rather than in the tensor pass, which waits on them (they are left also
// when the histogram gives no two directions, where no step reads them).
void histogramPass(const SubpixBlocks& k, int32_t np, float h[32]) {
    const __m512 zero = _mm512_setzero_ps();
    const BinCheck check;
    TwoChainHistogram hist;
    // Sixteen elements from i: the lanes [0, n) of a masked load at the end.
    // Inlined into both calls: as a function of its own it set up the
    // check's constants and the histogram's registers anew for every call.
    auto sixteen = [&](int32_t i, int32_t n) __attribute__((always_inline)) {
        const __mmask16 lanes = n == 16 ? kAll : firstLanes(n);
        __m512 gx, gy;
        if (n == 16) {
            gx = _mm512_loadu_ps(k.gx + i);
            gy = _mm512_loadu_ps(k.gy + i);
        } else {
            gx = _mm512_maskz_loadu_ps(lanes, k.gx + i);
            gy = _mm512_maskz_loadu_ps(lanes, k.gy + i);
        }
        const __m512 m = _mm512_maskz_sqrt_ps(kAll, _mm512_add_ps(_mm512_mul_ps(gx, gx), _mm512_mul_ps(gy, gy)));
        // Unit gradients (0 where the magnitude is 0).
        const __mmask16 pos = _mm512_cmp_ps_mask(m, zero, _CMP_GT_OQ);
        const __m512 ux = _mm512_maskz_div_ps(pos, gx, m), uy = _mm512_maskz_div_ps(pos, gy, m);
        if (n == 16) {
            _mm512_storeu_ps(k.mag + i, m);
            _mm512_storeu_ps(k.ux + i, ux);
            _mm512_storeu_ps(k.uy + i, uy);
        } else {
            _mm512_mask_storeu_ps(k.mag + i, lanes, m);
            _mm512_mask_storeu_ps(k.ux + i, lanes, ux);
            _mm512_mask_storeu_ps(k.uy + i, lanes, uy);
        }
        __mmask16 open;
        __m512i bin = check.bins(gx, gy, _mm512_cmp_ps_mask(m, zero, _CMP_NEQ_UQ) & lanes, &open);
        if (open != 0) bin = settleOpen(bin, open, k.gx + i, k.gy + i);
        hist.queue(bin, m, lanes);
        if (hist.full()) hist.drain();
    };
    int32_t i = 0;
    for (; i + 16 <= np; i += 16) sixteen(i, 16);
    if (i < np) sixteen(i, np - i);
    hist.drain();
    hist.sums(h);
}

// The structure-tensor sums s of the pixels along the directions e1 and
// e2 (from the unit gradients of histogramPass): the element numbers of
// the pixels along each direction packed in element order per stretch of
// kPackLen elements, then their terms summed (see addIndexed).
void tensorPass(const SubpixBlocks& k, int32_t np, const float e1[2], const float e2[2], float s[6]) {
    alignas(64) int32_t at[2][kPackLen + 16];
    const __m512 quarter = _mm512_set1_ps(0.25f), floor = _mm512_set1_ps(0.0001f);
    const __m512 e10 = _mm512_set1_ps(e1[0]), e11 = _mm512_set1_ps(e1[1]), e20 = _mm512_set1_ps(e2[0]),
                 e21 = _mm512_set1_ps(e2[1]);
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int32_t base = 0; base < np; base += kPackLen) {
        const int32_t end = std::min(np, base + kPackLen);
        int32_t n1 = 0, n2 = 0;
        for (int32_t i = base; i < end; i += 16) {
            const __mmask16 lanes = end - i >= 16 ? kAll : firstLanes(end - i);
            const __m512 m = _mm512_maskz_loadu_ps(lanes, k.mag + i);
            const __m512 ux = _mm512_maskz_loadu_ps(lanes, k.ux + i), uy = _mm512_maskz_loadu_ps(lanes, k.uy + i);
            const __mmask16 valid = _mm512_cmp_ps_mask(m, floor, _CMP_GT_OQ);
            const __m512 d1 = _mm512_abs_ps(_mm512_add_ps(_mm512_mul_ps(ux, e10), _mm512_mul_ps(uy, e11)));
            const __m512 d2 = _mm512_abs_ps(_mm512_add_ps(_mm512_mul_ps(ux, e20), _mm512_mul_ps(uy, e21)));
            const __mmask16 s1 = valid & _mm512_cmp_ps_mask(d1, quarter, _CMP_LT_OQ);
            const __mmask16 s2 = valid & _mm512_cmp_ps_mask(d2, quarter, _CMP_LT_OQ);
            const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(i), steps);
            _mm512_storeu_si512(at[0] + n1, _mm512_maskz_compress_epi32(s1, idx));
            _mm512_storeu_si512(at[1] + n2, _mm512_maskz_compress_epi32(s2, idx));
            n1 += __builtin_popcount(s1);
            n2 += __builtin_popcount(s2);
        }
        addIndexed(k.gx, k.gy, at, n1, n2, s);
    }
}

// The band tests of the edge-line mask for sixteen pixels of a band row:
// near one of the two edge lines (within rc of it), with a non-zero gradient
// across it. The band pass and the fused window sums take the same lanes.
struct BandTest {
    const SubpixBlocks& k;
    __m512 quarter, f10, f11, f20, f21, vrc, vcx;
    float cy;
    BandTest(const SubpixBlocks& blocks, int32_t ph, int32_t ww, const float f1[2], const float f2[2])
        : k(blocks),
          quarter(_mm512_set1_ps(0.25f)),
          f10(_mm512_set1_ps(f1[0])),
          f11(_mm512_set1_ps(f1[1])),
          f20(_mm512_set1_ps(f2[0])),
          f21(_mm512_set1_ps(f2[1])),
          vrc(_mm512_set1_ps(std::fmax(3.0f, static_cast<float>(ph) / 10.0f))),
          vcx(_mm512_set1_ps(static_cast<float>(ww + 1))),
          cy(static_cast<float>(ww + 1)) {}
    // Pixels x..x+15 of row y (patch index i, vdy = y - cy): the lanes on a
    // line and across it; *dx the lanes' x - cx.
    __mmask16 lanesAt(__m512 vdy, int32_t x, int32_t i, __mmask16 lanes, __m512* dx) const {
        const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        *dx = _mm512_sub_ps(_mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(x), steps)), vcx);
        const __m512 d1 = _mm512_abs_ps(_mm512_sub_ps(_mm512_mul_ps(*dx, f11), _mm512_mul_ps(vdy, f10)));
        const __m512 d2 = _mm512_abs_ps(_mm512_sub_ps(_mm512_mul_ps(*dx, f21), _mm512_mul_ps(vdy, f20)));
        const __mmask16 line = _mm512_cmp_ps_mask(d1, vrc, _CMP_LT_OQ) | _mm512_cmp_ps_mask(d2, vrc, _CMP_LT_OQ);
        const __m512 ux = _mm512_maskz_loadu_ps(lanes, k.ux + i), uy = _mm512_maskz_loadu_ps(lanes, k.uy + i);
        const __mmask16 o1 = _mm512_cmp_ps_mask(
            _mm512_abs_ps(_mm512_add_ps(_mm512_mul_ps(ux, f10), _mm512_mul_ps(uy, f11))), quarter, _CMP_LT_OQ);
        const __mmask16 o2 = _mm512_cmp_ps_mask(
            _mm512_abs_ps(_mm512_add_ps(_mm512_mul_ps(ux, f20), _mm512_mul_ps(uy, f21))), quarter, _CMP_LT_OQ);
        const __mmask16 on =
            _mm512_cmp_ps_mask(_mm512_maskz_loadu_ps(lanes, k.mag + i), _mm512_setzero_ps(), _CMP_GT_OQ) & (o1 | o2);
        return line & on;
    }
};

// The band pixels (rows and columns 2..2 ww) of the mask near the lines
// along f1 and f2, sixteen pixels of a row at a time (see the SSE2 form).
void bandPass(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, const float f1[2], const float f2[2]) {
    const int32_t np = pw * ph;
    const BandTest band(k, ph, ww, f1, f2);
    for (int32_t y = 2; y <= 2 * ww; ++y) {
        const __m512 vdy = _mm512_set1_ps(static_cast<float>(y) - band.cy);
        for (int32_t x = 2; x <= 2 * ww; x += 16) {
            const int32_t n = std::min(16, 2 * ww + 1 - x);
            const __mmask16 lanes = n == 16 ? kAll : firstLanes(n);
            const int32_t i = y * pw + x;
            __m512 dx;
            const __mmask16 lineOn = band.lanesAt(vdy, x, i, lanes, &dx);
            // Sixteen radial bytes and sixteen mask bytes, those past the
            // band 0: a store that runs into the frame or the next row
            // writes 0 there before that row is formed (the frame is 0).
            const bool whole = i + 16 <= np;
            __m128i rad;
            if (whole) {
                rad = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.radial + i));
            } else {
                alignas(16) uint8_t tail[16] = {};
                std::memcpy(tail, k.radial + i, static_cast<size_t>(n));
                rad = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            const __mmask16 outside =
                _mm512_cmpeq_epi32_mask(_mm512_maskz_cvtepu8_epi32(kAll, rad), _mm512_setzero_si512());
            const __mmask16 keep = lineOn & outside & lanes;
            // The bytes by narrowing 32-bit lanes: a byte mask would take
            // the lane mask through a general register and back.
            const __m128i bytes = _mm512_maskz_cvtepi32_epi8(kAll, _mm512_maskz_mov_epi32(keep, _mm512_set1_epi32(1)));
            if (whole) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(k.mask + i), bytes);
            } else {
                alignas(16) uint8_t tail[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
                std::memcpy(k.mask + i, tail, static_cast<size_t>(n));
            }
        }
    }
}

// The directions f1, f2 of the two edge lines of the np patch pixels
// (histogram, its two directions, the tensor of each); false when the
// histogram gives no two directions. sums: the histogram and tensor sums
// for tests, or null.
bool edgeLines(const SubpixBlocks& k, int32_t np, float f1[2], float f2[2], EdgeMaskSums* sums) {
    float h[32];
    histogramPass(k, np, h);
    if (sums != nullptr) std::memcpy(sums->hist, h, sizeof h);
    float e1[2], e2[2];
    if (edgeDirections(h, e1, e2) == 0) return false;
    float s[6] = {};
    tensorPass(k, np, e1, e2, s);
    if (sums != nullptr) std::memcpy(sums->tensor, s, sizeof s);
    smallEigenvector(s[0], s[1], s[2], f1);
    smallEigenvector(s[3], s[4], s[5], f2);
    return true;
}

// The edge-line mask, every pass in sixteen lanes (the same operations per
// element as the SSE2 form, so the same bits; the ordered sums in element
// order). sums: the histogram and tensor sums for tests, or null.
void edgeMask16(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums) {
    const int32_t np = pw * ph;
    float f1[2], f2[2];
    if (!edgeLines(k, np, f1, f2, sums)) {
        std::memset(k.mask, 1, static_cast<size_t>(np));
        return;
    }
    clearMaskFrame(k.mask, pw, ph);
    bandPass(k, pw, ph, ww, f1, f2);
}

// The window sums of the pixels the band pass keeps, formed where it finds
// them instead of through the mask bytes: per band row and sixteen pixels
// at a time the lanes of bandPass (the same tests, so the same pixels), and
// for the kept pixels the terms of windowSumsAvx2 (the same products; a
// kept pixel's weight is its window weight times 1), packed in pixel order
// into lists that the sums take in that order. The pixels outside the band
// have mask byte 0 (the frame) and add nothing there either, so the sums
// are those of windowSumsAvx2 over the mask of edgeMask16.
void bandSums(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, const float f1[2], const float f2[2],
              WindowSums* sums) {
    const int32_t nw = 2 * ww + 1;
    const BandTest band(k, ph, ww, f1, f2);
    float a = sums->a, b = sums->b, c = sums->c, bx = sums->bx, by = sums->by;
    constexpr int32_t kFlush = 256;
    alignas(64) float list[5][kFlush + 16];
    int32_t n = 0;
    auto flush = [&] {
        for (int32_t l = 0; l < n; ++l) {
            a += list[0][l];
            b += list[1][l];
            c += list[2][l];
            bx += list[3][l];
            by += list[4][l];
        }
        n = 0;
    };
    for (int32_t y = 2; y <= 2 * ww; ++y) {
        const __m512 vdy = _mm512_set1_ps(static_cast<float>(y) - band.cy);
        // Window row y - 1; its offset from the window centre is that of
        // the patch row from the patch centre.
        const float* wrow = k.wwin + static_cast<int64_t>(y - 1) * nw - 1;
        for (int32_t x = 2; x <= 2 * ww; x += 16) {
            const int32_t len = std::min(16, 2 * ww + 1 - x);
            const __mmask16 lanes = len == 16 ? kAll : firstLanes(len);
            const int32_t i = y * pw + x;
            __m512 dx;
            const __mmask16 lineOn = band.lanesAt(vdy, x, i, lanes, &dx);
            const __m128i rad = _mm512_maskz_extracti32x4_epi32(0xF, _mm512_maskz_loadu_epi8(lanes, k.radial + i), 0);
            const __mmask16 outside =
                _mm512_cmpeq_epi32_mask(_mm512_maskz_cvtepu8_epi32(kAll, rad), _mm512_setzero_si512());
            const __mmask16 keep = lineOn & outside & lanes;
            if (keep == 0) continue;
            // The terms of windowSumsAvx2: window column x - 1 lies x - 1 - ww
            // right of the centre, as dx says.
            const __m512 w = _mm512_maskz_loadu_ps(keep, wrow + x);
            const __m512 gx = _mm512_maskz_loadu_ps(keep, k.gx + i), gy = _mm512_maskz_loadu_ps(keep, k.gy + i);
            const __m512 gxx = _mm512_mul_ps(gx, gx), gxy = _mm512_mul_ps(gx, gy), gyy = _mm512_mul_ps(gy, gy);
            auto put = [&](int32_t t, __m512 v) { _mm512_storeu_ps(list[t] + n, _mm512_maskz_compress_ps(keep, v)); };
            put(0, _mm512_mul_ps(w, gxx));
            put(1, _mm512_mul_ps(w, gxy));
            put(2, _mm512_mul_ps(w, gyy));
            put(3, _mm512_mul_ps(w, _mm512_add_ps(_mm512_mul_ps(gxx, dx), _mm512_mul_ps(gxy, vdy))));
            put(4, _mm512_mul_ps(w, _mm512_add_ps(_mm512_mul_ps(gxy, dx), _mm512_mul_ps(gyy, vdy))));
            n += __builtin_popcount(keep);
            if (n >= kFlush) flush();
        }
    }
    flush();
    *sums = WindowSums{a, b, c, bx, by};
}

}  // namespace

void edgeMaskWindowSumsAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, WindowSums* sums) {
    float f1[2], f2[2];
    if (!edgeLines(k, pw * ph, f1, f2, nullptr)) {
        // The mask of every pixel 1: the window sums of every pixel.
        windowSumsAvx2(k.wwin, nullptr, k.gx, k.gy, ww, ww, sums);
        return;
    }
    bandSums(k, pw, ph, ww, f1, f2, sums);
}

void gradientBinsAvx512(const float* gx, const float* gy, const float* mag, int32_t len, int32_t* bin) {
    const BinCheck check;
    const __m512 zero = _mm512_setzero_ps();
    int32_t j = 0;
    for (; j + 16 <= len; j += 16) {
        // Lanes the check leaves open whose magnitude is not 0.
        __mmask16 open;
        __m512i chosen = check.bins(_mm512_loadu_ps(gx + j), _mm512_loadu_ps(gy + j),
                                    _mm512_cmp_ps_mask(_mm512_loadu_ps(mag + j), zero, _CMP_NEQ_UQ), &open);
        if (open != 0) chosen = settleOpen(chosen, open, gx + j, gy + j);
        _mm512_storeu_si512(bin + j, chosen);
    }
    for (; j < len; ++j) {
        bin[j] = estimateBin(gx[j], gy[j]);
        if (mag[j] != 0.0f) bin[j] = gradientBin(gx[j], gy[j], bin[j]);
    }
}

void histogramPassAvx512(const SubpixBlocks& k, int32_t np, float h[32]) { histogramPass(k, np, h); }

void edgeMaskAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww) { edgeMask16(k, pw, ph, ww, nullptr); }

void edgeMaskSumsAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums) {
    edgeMask16(k, pw, ph, ww, sums);
}

}  // namespace qx::target
