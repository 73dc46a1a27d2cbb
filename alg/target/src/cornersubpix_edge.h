// The edge-line form of the sub-pixel corner refinement: its scratch
// blocks, the orientation bins, the edge directions and the pieces of the
// edge-line mask that its SSE2, AVX2 and AVX-512 forms share (the vector
// forms in cornersubpix_avx2.cpp and cornersubpix_avx512.cpp). The helpers
// have internal linkage: the vector files compile them too.
#ifndef QX_CORNERSUBPIX_EDGE_H_
#define QX_CORNERSUBPIX_EDGE_H_

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace qx::target {

struct SubpixBlocks {
    float* wx;
    float* wy;
    float* wwin;
    float* gx;
    float* gy;
    float* ux;
    float* uy;
    float* smooth;
    float* orient;  // row buffer (orientations are binned as they are formed)
    float* mag;
    float* patch;
    uint8_t* mask;
    uint8_t* radial;
};

// The AVX2 form of the edge-line mask; only at AVX level 2.
void edgeMaskAvx2(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww);

// The AVX-512 edge-line mask (cornersubpix_avx512.cpp); only at the AVX-512
// level.
void edgeMaskAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww);
struct WindowSums;
// edgeMaskAvx512 and then windowSumsAvx2 over its mask (the window of half
// size ww, its weights in k.wwin) in one, adding to *sums: the same sums,
// without the mask bytes (k.mask is not written).
void edgeMaskWindowSumsAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, WindowSums* sums);
// The orientation bins of a block of len <= 64 elements, sixteen lanes at a
// time (elements of magnitude 0 keep an estimate, a valid bin).
void gradientBinsAvx512(const float* gx, const float* gy, const float* mag, int32_t len, int32_t* bin);
// The first pass of the AVX-512 edge-line mask alone (for benches): the
// magnitudes and unit gradients of the np elements into k.mag, k.ux, k.uy
// and their orientation histogram into h.
void histogramPassAvx512(const SubpixBlocks& k, int32_t np, float h[32]);

// The ordered sums the edge-line mask forms on its way, for tests: the
// orientation histogram and the structure-tensor sums {a1, b1, c1, a2, b2,
// c2} of the two directions (not written when the histogram gives no two
// directions).
struct EdgeMaskSums {
    float hist[32];
    float tensor[6];
};
// edgeMaskAvx2 and edgeMaskAvx512 that also report their sums.
void edgeMaskSumsAvx2(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums);
void edgeMaskSumsAvx512(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww, EdgeMaskSums* sums);

namespace {

constexpr float kPi = 3.14159265358979f;

// Histogram bin (0..31) of an orientation o in [0, pi]: a = o + pi/2, minus
// pi above pi, floor(a / 2pi x 64) clamped (0 for NaN).
inline int32_t orientBin(float o) {
    float a = o + kPi / 2;
    if (a > kPi) a -= kPi;
    const float f = std::floor(a / 6.2831854f * 2.0f * 32.0f);
    if (!(f == f)) return 0;
    return f < 0 ? 0 : f > 31 ? 31 : static_cast<int32_t>(f);
}

// Boundaries jpi/32 (j = 0..32) of the orientation bins as unit vectors.
// cf, sf: the same rounded to single precision.
struct BinEdges {
    double c[33], s[33];
    float cf[33], sf[33];
    BinEdges() {
        for (int j = 0; j <= 32; ++j) {
            c[j] = std::cos(j * 3.14159265358979323846 / 32.0);
            s[j] = std::sin(j * 3.14159265358979323846 / 32.0);
            cf[j] = static_cast<float>(c[j]);
            sf[j] = static_cast<float>(s[j]);
        }
    }
};
// The table, built on first use: a table at namespace scope would be built
// when the library loads, also by the AVX2 file's copy of this code, which
// must not run on a CPU without AVX2.
inline const BinEdges& binEdges() {
    static const BinEdges kEdges;
    return kEdges;
}

// Estimated bin (not yet checked) of the gradient (gx, gy): the bin of
// angle(u), u = (-gx, gy) in the upper half plane, with atan(r) for r in
// [0, 1] taken within 0.005 rad. Any value when the gradient is 0 or not
// finite; the check below then fails.
inline int32_t estimateBin(float gx, float gy) {
    float x = -gx, y = gy;
    if (y < 0 || (y == 0 && x < 0)) {
        x = -x;
        y = -y;
    }
    const float ax = std::fabs(x);
    const bool flat = ax >= y;
    const float r = flat ? y / ax : ax / y;
    const float t = r * (0.9724f - 0.1919f * r * r);
    const float pi = 3.14159265f;
    const float ang = flat ? (x >= 0 ? t : pi - t) : (x >= 0 ? pi / 2 - t : pi / 2 + t);
    const float f = ang * (32.0f / pi);
    return f >= 0.0f && f < 32.0f ? static_cast<int32_t>(f) : 0;
}

// The same estimate for four gradients in SSE2 lanes (the lanes may differ
// from estimateBin in the last bits, which only the speed depends on).
inline void estimateBins4(const float* gx, const float* gy, int32_t* out) {
    const __m128 sign = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    __m128 x = _mm_xor_ps(_mm_loadu_ps(gx), sign), y = _mm_loadu_ps(gy);
    const __m128 flip = _mm_or_ps(_mm_cmplt_ps(y, zero), _mm_and_ps(_mm_cmpeq_ps(y, zero), _mm_cmplt_ps(x, zero)));
    x = _mm_xor_ps(x, _mm_and_ps(flip, sign));
    y = _mm_xor_ps(y, _mm_and_ps(flip, sign));
    const __m128 ax = _mm_andnot_ps(sign, x);
    const __m128 flat = _mm_cmpge_ps(ax, y);
    const __m128 r = _mm_div_ps(_mm_min_ps(ax, y), _mm_max_ps(ax, y));
    const __m128 t =
        _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(0.9724f), _mm_mul_ps(_mm_set1_ps(0.1919f), _mm_mul_ps(r, r))));
    const __m128 xneg = _mm_cmplt_ps(x, zero);
    // flat: x >= 0 -> t, else pi - t; steep: x >= 0 -> pi/2 - t, else pi/2 + t.
    const __m128 pi = _mm_set1_ps(3.14159265f), half = _mm_set1_ps(1.57079633f);
    const __m128 base = _mm_or_ps(_mm_and_ps(flat, _mm_and_ps(xneg, pi)), _mm_andnot_ps(flat, half));
    // Subtract t when flat and x < 0, or steep and x >= 0.
    const __m128 neg = _mm_xor_ps(flat, _mm_cmpge_ps(x, zero));
    const __m128 ang = _mm_add_ps(base, _mm_xor_ps(t, _mm_and_ps(neg, sign)));
    const __m128 f = _mm_mul_ps(ang, _mm_set1_ps(32.0f / 3.14159265f));
    const __m128 ok = _mm_and_ps(_mm_cmpge_ps(f, zero), _mm_cmplt_ps(f, _mm_set1_ps(32.0f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_and_si128(_mm_castps_si128(ok), _mm_cvttps_epi32(_mm_and_ps(ok, f))));
}

// orientBin of the orientation of the gradient (gx, gy): o = atan2(gx, gy),
// plus pi when negative. The bin is the one of the line direction
// u = (-gx, gy) taken in the upper half plane: a = angle(u) in [0, pi) is
// o + pi/2 modulo pi. The estimated bin b, or else one of its neighbours,
// is taken when u lies more than 1e-5 rad inside [c pi/32, (c + 1) pi/32]
// for that bin c (tested with cross products in double, whose rounding is
// far below that). The single-precision chain of
// orientBin deviates from the exact angle by less than 3e-6 rad (atan2f
// within 2 ulp, four roundings of values up to 2pi, and the constant pi of
// single precision), so it falls into the same bin. Any other case, near a
// bin edge or at the wrap between 0 and pi, takes that chain itself.
inline int32_t gradientBin(float gx, float gy, int32_t b) {
    double x = -static_cast<double>(gx), y = gy;
    if (y < 0 || (y == 0 && x < 0)) {
        x = -x;
        y = -y;
    }
    const double l1 = std::fabs(x) + y;
    if (l1 > 0 && l1 < 1e30) {
        const double margin = 1e-5 * l1;
        const BinEdges& edges = binEdges();
        // The estimate first, then its two neighbours (an estimate within
        // 0.005 rad of the angle can fall one bin off near an edge).
        for (const int32_t d : {0, -1, 1}) {
            const int32_t c = b + d;
            if (b < 0 || c < 0 || c > 31) continue;
            const double lo = edges.c[c] * y - edges.s[c] * x;
            const double hi = edges.c[c + 1] * y - edges.s[c + 1] * x;
            if (lo > margin && hi < -margin) return c;
        }
    }
    float o = std::atan2(gx, gy);
    if (o < 0) o += kPi;
    return orientBin(o);
}

// The bins of gradients on a bin edge that no check settles, whose bin the
// chain gives from an atan2 that depends on the signs alone:
// - one component exactly 0 (+0 or -0) and the other not: atan2 of an
//   exact zero is +-0, +-pi/2 or +-pi whatever the other component's size;
//   entry 4 z + 2 sx + sy (z: gx is the zero one);
// - both components of one size (|gx| = |gy|, often the rounding residue of
//   a flat patch): the ratio is exactly +-1 and atan2 gives +-pi/4 or
//   +-3pi/4 whatever the size; entry 8 + 2 sx + sy;
// sx, sy the sign bits of gx and gy. Made once from unit gradients; the
// bins test checks the entries against the chain at many sizes.
inline const int32_t* edgeBins() {
    static const std::array<int32_t, 16> kBins = [] {
        std::array<int32_t, 16> t{};
        for (int32_t key = 0; key < 12; ++key) {
            const float sx = (key & 2) ? -1.0f : 1.0f, sy = (key & 1) ? -1.0f : 1.0f;
            const bool axis = key < 8, xZero = (key & 4) != 0;
            const float gx = axis && xZero ? sx * 0.0f : sx, gy = axis && !xZero ? sy * 0.0f : sy;
            t[static_cast<size_t>(key)] = gradientBin(gx, gy, estimateBin(gx, gy));
        }
        return t;
    }();
    return kBins.data();
}

// The bin edges j pi / 32, j = 0..8, of an octant of the upper half plane as
// ratios tan(j pi / 32) of the smaller to the larger of |x| and y, and the
// margin by which the vector forms' checks want a ratio inside its slot (see
// the AVX-512 form).
constexpr float kSlotEdge[9] = {0.0f,         0.0984914034f, 0.1989123674f, 0.3033466836f, 0.4142135624f,
                                0.534511136f, 0.6681786379f, 0.8206787908f, 1.0f};
constexpr float kSlotMargin = 2e-5f;

// The five weights of the circular smoothing of the orientation histogram,
// computed once with the same expression.
inline const std::array<float, 5>& binSmoothWeights() {
    static const std::array<float, 5> kW = [] {
        std::array<float, 5> w{};
        for (int kk = -2; kk <= 2; ++kk)
            w[static_cast<size_t>(kk + 2)] = std::exp(-static_cast<float>(kk * kk) / 2.0f) / 2.5066283f;
        return w;
    }();
    return kW;
}

// The sines and cosines of the 32 bin angles b pi / 32 (the angle formed as
// edgeDirections forms it), from the same functions: the directions take
// them from here instead of four calls per histogram.
struct BinDirections {
    float sin[32], cos[32];
    BinDirections() {
        for (int b = 0; b < 32; ++b) {
            const float ang = static_cast<float>(b) * kPi / 32.0f;
            sin[b] = std::sin(ang);
            cos[b] = std::cos(ang);
        }
    }
};
inline const BinDirections& binDirections() {
    static const BinDirections kDirections;
    return kDirections;
}

// The two edge directions from a 32-bin orientation histogram; 0 when the
// smoothed histogram is flat or its two strongest modes lie too close.
inline int32_t edgeDirections(const float h[32], float d1[2], float d2[2]) {
    const std::array<float, 5>& weights = binSmoothWeights();
    // The circular smoothing, four bins at a time in SSE2 lanes over the
    // histogram with two bins of wrap on either side: each bin is the sum
    // from 0 of its five products in weight order.
    float hx[36];
    hx[0] = h[30];
    hx[1] = h[31];
    std::memcpy(hx + 2, h, 32 * sizeof(float));
    hx[34] = h[0];
    hx[35] = h[1];
    float s[32];
    {
        const __m128 w0 = _mm_set1_ps(weights[0]), w1 = _mm_set1_ps(weights[1]), w2 = _mm_set1_ps(weights[2]),
                     w3 = _mm_set1_ps(weights[3]), w4 = _mm_set1_ps(weights[4]);
        for (int b = 0; b < 32; b += 4) {
            __m128 v = _mm_setzero_ps();
            v = _mm_add_ps(v, _mm_mul_ps(w0, _mm_loadu_ps(hx + b)));
            v = _mm_add_ps(v, _mm_mul_ps(w1, _mm_loadu_ps(hx + b + 1)));
            v = _mm_add_ps(v, _mm_mul_ps(w2, _mm_loadu_ps(hx + b + 2)));
            v = _mm_add_ps(v, _mm_mul_ps(w3, _mm_loadu_ps(hx + b + 3)));
            v = _mm_add_ps(v, _mm_mul_ps(w4, _mm_loadu_ps(hx + b + 4)));
            _mm_storeu_ps(s + b, v);
        }
        // Some |s[b] - s[0]| > 1e-5 (false where either is NaN).
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), tol = _mm_set1_ps(1e-5f);
        const __m128 first = _mm_set1_ps(s[0]);
        __m128 varies = _mm_setzero_ps();
        for (int b = 0; b < 32; b += 4)
            varies = _mm_or_ps(varies, _mm_cmpgt_ps(_mm_and_ps(absMask, _mm_sub_ps(_mm_loadu_ps(s + b), first)), tol));
        if (_mm_movemask_ps(varies) == 0) return 0;
    }
    // The climb from each bin: to the right neighbour while it is at least
    // as high as the bin and the left one, else to the left neighbour while
    // it is higher than both, else stop. A climb never turns: a step right
    // from b (s[b+1] >= s[b]) is never followed by a step left from b + 1,
    // which wants s[b] > s[b+1], nor a step left by a step right (both
    // comparisons hold only for numbers). So the climb from a bin that steps
    // right ends at the first bin from it, going right, that does not step
    // right (a stop); one that steps left at the first bin, going left, that
    // does not step left. Not every bin steps one way: that would take a
    // full circle of equal values (or of rising ones), excluded above. The
    // bins stepping each way as bit masks, four bins at a time.
    uint32_t right = 0, left = 0;
    {
        float sx[34];
        sx[0] = s[31];
        std::memcpy(sx + 1, s, 32 * sizeof(float));
        sx[33] = s[0];
        for (int b = 0; b < 32; b += 4) {
            const __m128 pv = _mm_loadu_ps(sx + b), v = _mm_loadu_ps(sx + b + 1), nv = _mm_loadu_ps(sx + b + 2);
            const __m128 r = _mm_and_ps(_mm_cmpge_ps(nv, v), _mm_cmpge_ps(nv, pv));
            const __m128 l = _mm_andnot_ps(r, _mm_and_ps(_mm_cmpgt_ps(pv, v), _mm_cmpgt_ps(pv, nv)));
            right |= static_cast<uint32_t>(_mm_movemask_ps(r)) << b;
            left |= static_cast<uint32_t>(_mm_movemask_ps(l)) << b;
        }
    }
    // Bits j and j + 32 of each: bin j does not step that way.
    const uint64_t notRight = static_cast<uint64_t>(~right) | static_cast<uint64_t>(~right) << 32;
    const uint64_t notLeft = static_cast<uint64_t>(~left) | static_cast<uint64_t>(~left) << 32;
    // The bins whose climbs end at a stop c form an arc of the circle: the
    // bins stepping right just before c, c, and the bins stepping left just
    // after it; the arcs cover the circle. The list below takes the stops in
    // the order of the first bin, from 0 up, whose climb reaches them (a
    // stop met again leaves the list as it is: its bin is in the list, or
    // four values at least as high are): first the stop of bin 0, then the stops of
    // the following arcs in their order round the circle, up to the arc of
    // bin 0 again. Positions p below count from bin 0 without wrapping.
    float modeVal[4];
    int modeBin[4];
    int count = 0;
    auto take = [&](int b) {
        const float v = s[b];
        // A stop is a strict local maximum on its right: two stops of one
        // value are two modes (the two edges of a symmetric corner), so a
        // stop counts as listed by its bin, not by its value.
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || modeBin[i] == b;
        if (seen) return;
        int pos = count;
        while (pos > 0 && modeVal[pos - 1] < v) --pos;
        if (pos >= 4) return;
        const int last = count < 4 ? count : 3;
        for (int i = last; i > pos; --i) {
            modeVal[i] = modeVal[i - 1];
            modeBin[i] = modeBin[i - 1];
        }
        modeVal[pos] = v;
        modeBin[pos] = b;
        if (count < 4) ++count;
    };
    // The stop of bin 0, and the position of the last bin of its arc.
    int arcEnd;
    if (right & 1u) {
        const int c = __builtin_ctzll(notRight);
        take(c);
        arcEnd = c + __builtin_ctzll(notLeft >> (c + 1));
    } else {
        if (left & 1u) {
            // The highest bit at or below 32 of notLeft: the stop left of 0.
            take((63 - __builtin_clzll(notLeft & ((uint64_t{2} << 32) - 1))) & 31);
        } else {
            take(0);
        }
        arcEnd = __builtin_ctzll(notLeft >> 1);
    }
    // Each following arc starts with a bin stepping right or a stop; an arc
    // whose climb runs past bin 31 is the arc of bin 0. (When bin 0 steps
    // left, its arc comes round again from the left, with the stop taken
    // first: taken again, it leaves the list as it is.)
    for (int p = arcEnd + 1; p < 32;) {
        const int c = p + __builtin_ctzll(notRight >> p);
        if (c >= 32) break;
        take(c);
        p = c + 1 + __builtin_ctzll(notLeft >> (c + 1));
    }
    const int bin1 = modeBin[0], bin2 = count > 1 ? modeBin[1] : 0;
    const float ang1 = static_cast<float>(bin1) * kPi / 32.0f;
    const float ang2 = count > 1 ? static_cast<float>(bin2) * kPi / 32.0f : 0.0f;
    const float amin = ang1 < ang2 ? ang1 : ang2, amax = ang1 < ang2 ? ang2 : ang1;
    const float sep = std::fmin(amax - amin, amin - amax + kPi);
    if (!(sep > 0.3f)) return 0;
    // ang2 of one mode is the angle of bin 0; the angles rise with the bin.
    const int bmin = ang1 < ang2 ? bin1 : bin2, bmax = ang1 < ang2 ? bin2 : bin1;
    const BinDirections& dir = binDirections();
    d1[0] = dir.sin[bmin];
    d1[1] = dir.cos[bmin];
    d2[0] = dir.sin[bmax];
    d2[1] = dir.cos[bmax];
    return 1;
}

// The 3 x 3 smoothing of the patch before the edge-line form's gradients:
// corner, edge and centre weights.
constexpr float kSmoothD = 0.0751136f, kSmoothE = 0.1238414f, kSmoothC = 0.2041799f;

// One smoothed pixel x of the row r1 (rows r0 above, r2 below): the sum
// from 0 of the nine products in raster order of the mask (the tail of
// every form of smoothPatch).
inline float smoothPixel(const float* r0, const float* r1, const float* r2, int32_t x) {
    float a = 0;
    a += kSmoothD * r0[x - 1];
    a += kSmoothE * r0[x];
    a += kSmoothD * r0[x + 1];
    a += kSmoothE * r1[x - 1];
    a += kSmoothC * r1[x];
    a += kSmoothE * r1[x + 1];
    a += kSmoothD * r2[x - 1];
    a += kSmoothE * r2[x];
    a += kSmoothD * r2[x + 1];
    return a;
}

// The window terms of pixels i0..nw-1 of one row, one at a time (the tail
// of every form of windowTerms).
inline void windowTermsTail(const float* wrow, const uint8_t* mask, const float* gxr, const float* gyr, int32_t i0,
                            int32_t nw, int32_t ww, float dy, float* const t[5]) {
    for (int32_t i = i0; i < nw; ++i) {
        float w = wrow[i];
        if (mask != nullptr) w *= static_cast<float>(mask[i]);
        const float gx = gxr[i], gy = gyr[i];
        const float dx = static_cast<float>(i - ww);
        const float gxx = gx * gx, gxy = gx * gy, gyy = gy * gy;
        t[0][i] = w * gxx;
        t[1][i] = w * gxy;
        t[2][i] = w * gyy;
        t[3][i] = w * (gxx * dx + gxy * dy);
        t[4][i] = w * (gxy * dx + gyy * dy);
    }
}

// Gradient magnitudes and unit gradients (0 where the magnitude is 0) of
// elements i0..np-1, one at a time (the tails of both edge-mask forms).
inline void magnitudesTail(const SubpixBlocks& k, int32_t i0, int32_t np) {
    for (int32_t i = i0; i < np; ++i) k.mag[i] = std::sqrt(k.gx[i] * k.gx[i] + k.gy[i] * k.gy[i]);
}

inline void unitGradientsTail(const SubpixBlocks& k, int32_t i0, int32_t np) {
    for (int32_t i = i0; i < np; ++i) {
        const float m = k.mag[i];
        k.ux[i] = m > 0 ? k.gx[i] / m : 0.0f;
        k.uy[i] = m > 0 ? k.gy[i] / m : 0.0f;
    }
}

// The edge-line mask byte of pixel i at (dx, dy) from the centre: near one of
// the lines f1, f2 (closer than rc), its unit gradient across that line, and
// outside the radial exclusion.
inline uint8_t edgeLineByte(const SubpixBlocks& k, int32_t i, float dx, float dy, const float f1[2], const float f2[2],
                            float rc) {
    const float d1 = std::fabs(dx * f1[1] - dy * f1[0]), d2 = std::fabs(dx * f2[1] - dy * f2[0]);
    const bool on = k.mag[i] > 0 && (std::fabs(k.ux[i] * f1[0] + k.uy[i] * f1[1]) < 0.25f ||
                                     std::fabs(k.ux[i] * f2[0] + k.uy[i] * f2[1]) < 0.25f);
    return (d1 < rc || d2 < rc) && on && !k.radial[i] ? 1 : 0;
}

// Zeroes the frame two pixels wide of a pw x ph mask: the edge-line mask
// writes every pixel inside it.
inline void clearMaskFrame(uint8_t* mask, int32_t pw, int32_t ph) {
    std::memset(mask, 0, 2 * static_cast<size_t>(pw));
    std::memset(mask + static_cast<int64_t>(ph - 2) * pw, 0, 2 * static_cast<size_t>(pw));
    for (int32_t y = 2; y < ph - 2; ++y) {
        uint8_t* row = mask + static_cast<int64_t>(y) * pw;
        row[0] = row[1] = row[pw - 2] = row[pw - 1] = 0;
    }
}

// Bit j set where p[j] != 0, j < n <= 64.
inline uint64_t nonzeroBytes(const uint8_t* p, int32_t n) {
    uint64_t bits = 0;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const uint32_t zero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        bits |= static_cast<uint64_t>(~zero & 0xFFFFu) << j;
    }
    for (; j < n; ++j)
        if (p[j] != 0) bits |= uint64_t{1} << j;
    return bits;
}

// The ordered sums of the refinement start at +0 and never turn -0 (a sum
// is -0 only as -0 + -0), so adding a term of +0 or -0 leaves them as they
// are: the sums below skip the pixels whose terms are 0 and add the others
// in element order. sel: bit j set for a pixel whose terms are added.
inline void addSelected3(uint64_t sel, const float* t0, const float* t1, const float* t2, float* a, float* b,
                         float* c) {
    float x = *a, y = *b, z = *c;
    for (; sel != 0; sel &= sel - 1) {
        const int32_t j = __builtin_ctzll(sel);
        x += t0[j];
        y += t1[j];
        z += t2[j];
    }
    *a = x;
    *b = y;
    *c = z;
}

// addSelected3 for the pixels along both directions: sel1 adds t[0..2] to
// (a1, b1, c1), sel2 adds t[3..5] to (a2, b2, c2), each in element order,
// the two directions' chains side by side.
inline void addSelected6(uint64_t sel1, uint64_t sel2, const float (*t)[64], float& a1, float& b1, float& c1, float& a2,
                         float& b2, float& c2) {
    float x1 = a1, y1 = b1, z1 = c1, x2 = a2, y2 = b2, z2 = c2;
    for (; sel1 != 0 && sel2 != 0; sel1 &= sel1 - 1, sel2 &= sel2 - 1) {
        const int32_t j1 = __builtin_ctzll(sel1), j2 = __builtin_ctzll(sel2);
        x1 += t[0][j1];
        y1 += t[1][j1];
        z1 += t[2][j1];
        x2 += t[3][j2];
        y2 += t[4][j2];
        z2 += t[5][j2];
    }
    addSelected3(sel1, t[0], t[1], t[2], &x1, &y1, &z1);
    addSelected3(sel2, t[3], t[4], t[5], &x2, &y2, &z2);
    a1 = x1;
    b1 = y1;
    c1 = z1;
    a2 = x2;
    b2 = y2;
    c2 = z2;
}

// Structure-tensor terms of block elements j..len-1 one at a time, the
// same products and tests as the vector lanes before them: t[0..2] the terms
// of the pixels along direction e1, t[3..5] along e2 (0 for the others), and
// their bits in sel1, sel2.
inline void tensorTermsTail(int32_t j, int32_t len, const float* mb, const float* gxb, const float* gyb,
                            const float* uxb, const float* uyb, const float e1[2], const float e2[2], float (*t)[64],
                            uint64_t* sel1, uint64_t* sel2) {
    for (; j < len; ++j) {
        const bool valid = mb[j] > 0.0001f;
        const float gxx = gxb[j] * gxb[j], gxy = gxb[j] * gyb[j], gyy = gyb[j] * gyb[j];
        const bool s1 = valid && std::fabs(uxb[j] * e1[0] + uyb[j] * e1[1]) < 0.25f;
        const bool s2 = valid && std::fabs(uxb[j] * e2[0] + uyb[j] * e2[1]) < 0.25f;
        *sel1 |= static_cast<uint64_t>(s1) << j;
        *sel2 |= static_cast<uint64_t>(s2) << j;
        t[0][j] = s1 ? gxx : 0.0f;
        t[1][j] = s1 ? gxy : 0.0f;
        t[2][j] = s1 ? gyy : 0.0f;
        t[3][j] = s2 ? gxx : 0.0f;
        t[4][j] = s2 ? gxy : 0.0f;
        t[5][j] = s2 ? gyy : 0.0f;
    }
}

// h[bin[j]] += m[j] for j = 0..n-1 in that order. A run of elements of one
// bin is summed in a register (the same additions in the same order), which
// spares each addition the store and reload of the bin.
inline void addToBins(float h[32], const int32_t* bin, const float* m, int32_t n) {
    int32_t j = 0;
    while (j < n) {
        const int32_t b = bin[j];
        float acc = h[b];
        do {
            acc += m[j];
            ++j;
        } while (j < n && bin[j] == b);
        h[b] = acc;
    }
}

// Unit eigenvector of the smaller eigenvalue of [[a, b], [b, c]]. With b
// exactly 0 (axis-parallel edges) the formula's limit: the axis of the
// smaller diagonal element.
inline void smallEigenvector(float a, float b, float c, float e[2]) {
    if (b == 0.0f) {
        e[0] = a <= c ? 1.0f : 0.0f;
        e[1] = a <= c ? 0.0f : 1.0f;
        return;
    }
    const float d = a - c;
    const float t = (d - std::sqrt(d * d + 4 * b * b)) * 0.5f / b;
    const float l = std::sqrt(t * t + 1);
    e[0] = t / l;
    e[1] = 1 / l;
}

}  // namespace
}  // namespace qx::target

#endif  // QX_CORNERSUBPIX_EDGE_H_
