// Private parts of the fast Gaussian shared by the plain and the SSE form:
// parameters, the factor tables, the scratch layouts and the one scalar body
// of the running-sum recurrence, which the plain passes run whole and the SSE
// passes run for their heads and tails. Both forms run the same integer
// recurrences and the same single-precision normalisation, so they agree bit
// for bit. Everything defined here has internal linkage, so that the copy
// compiled with SSE flags (gauss_sse.cpp) never replaces the plain one.
#ifndef QX_GAUSS_H_
#define QX_GAUSS_H_

#include <cmath>
#include <cstdint>
#include <cstring>

#include "qx_simd.h"
#include "maxmin.h"
#include "qxb_base.h"

// Scratch layout of the plain form over (width, k): writes the block
// addresses padded row, ring, D, S1, S, tables relative to base and the total
// byte count.
void _QXBI_FastGauss_alloc_work_mem(uint64_t blocks[6], uint64_t base, int32_t width, int32_t k, uint64_t* total);

// Scratch layout of the SSE form: blocks[0] = 0, then ring, D, S1, S and, at
// the base, the factor table; the ring also holds the padded source row.
void _QXBI_FastGauss_alloc_work_mem_SSE(uint64_t blocks[6], uint64_t base, int32_t width, int32_t k, uint64_t* total);

namespace qx::filter {

// _QXBI_FastGauss_8u_C1R_SSE in the form of a SIMD level (the exported
// kernel passes the usable one): below kAvx2 the SSE form, kAvx2 the AVX2
// form, kAvx512 the AVX2 form with its 16-bit vertical pass in 64 columns; all
// run over the SIMD form's scratch. A level only where the CPU has it.
void fastGaussSimd(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k,
                   void* buffer, qx::common::SimdLevel level);

// The AVX2 form (gauss_avx2.cpp); wide: the 16-bit vertical pass runs 64
// columns at a time with AVX-512 BW where the ring block holds them.
void fastGaussAvx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k,
                   void* buffer, bool wide);

// The calls both forms settle alike: an empty roi writes nothing and k = 1
// copies src to dst (nothing in place). True when the call is settled.
bool gaussTrivial(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k);

// Whether the scratch suits kernel size k: its blocks hold float factors and
// 32-bit running sums (64-bit ones for wide kernels), on 128-byte offsets
// from the start. Both forms refuse a block off that boundary.
bool gaussScratchAligned(const void* buffer, int32_t k);

namespace {

constexpr int32_t kGaussMaxU = 1 << 18;

struct GaussParams {
    int32_t u;     // box width minus one
    int32_t m;     // box width
    int32_t r;     // rows of the vertical ring, 3m + 1
    int32_t half;  // outputs lag their newest input by half positions
    bool oddU;
    bool wide;   // 255 m^3 exceeds 32 bits: all running sums are kept in 64 bits
    int32_t nM;  // entries of the F and M tables: half (even u), half + 1 (odd u)
    float fint;  // interior factor 1 / m^3
    int64_t m3;  // m^3, the weight sum
    // Whether trunc((float)S * fint) is trunc(S / m^3) for every raw sum S of
    // the kernel (0 .. 255 m^3); checked exhaustively for every m <= 26. For
    // wider boxes the single-precision product of an exact multiple of m^3
    // can fall just below it (a flat 1 came out 0 for m = 27), or that of a
    // sum just below a multiple reach it: those interior outputs are
    // corrected by the integer remainder (gaussInterior).
    bool exact;
};

inline GaussParams gaussParams(int32_t k) {
    GaussParams g{};
    if (k >= 3)
        g.u = static_cast<int32_t>(std::lround(static_cast<float>(k - 1) * 0.333333f));
    else
        g.u = 1;
    // Kernel sizes beyond 3 x 2^18 act as that size: 255 m^3 must fit 64 bits.
    if (g.u > kGaussMaxU) g.u = kGaussMaxU;
    g.m = g.u + 1;
    g.r = 3 * g.u + 4;
    g.half = (3 * g.u + 1) >> 1;
    g.oddU = (g.u & 1) != 0;
    const int64_t m3 = static_cast<int64_t>(g.m) * g.m * g.m;
    g.wide = m3 * 255 > INT32_MAX;
    g.nM = g.oddU ? g.half + 1 : g.half;
    g.fint = 1.0f / static_cast<float>(m3);
    g.m3 = m3;
    g.exact = g.m <= 26;
    return g;
}

// Tables need room for half + 1 floats (F, which holds the G values while it
// is built) followed by half + 2 floats (M).
inline int32_t gaussTableFloats(const GaussParams& g) { return 2 * g.half + 3; }

// Fills F[0 .. nM) with the border factors and M[0 .. nM] with the inside
// masses of the sampled Gaussian, M[nM] being the mass of the whole window
// (used only for lines shorter than the support).
inline void gaussTables(const GaussParams& g, float* F, float* M) {
    const float sigma2 = (static_cast<float>(g.u) * 3.0f * static_cast<float>(g.u + 2)) / 12.0f;
    const float q = 0.5f / sigma2;
    const float p = static_cast<float>(static_cast<int64_t>(g.m) * g.m * g.m) / std::sqrt(6.2831855f * sigma2);
    auto G = [&](float o) { return std::exp((-o * o) * q) * p; };
    // G values from the outermost offset inwards: even u integers half .. 0,
    // odd u half-integers half - 1/2 .. 1/2.
    const int32_t nG = g.oddU ? g.half : g.half + 1;
    for (int32_t j = 0; j < nG; ++j)
        F[j] = G(g.oddU ? static_cast<float>(g.half - j) - 0.5f : static_cast<float>(g.half - j));
    float acc = 0.0f;
    for (int32_t j = 0; j < nG; ++j) acc += F[j];
    M[0] = acc;
    // M[j] = M[j - 1] + G(j) (even u) or G(j - 1/2) (odd u), both F[half - j].
    for (int32_t j = 1; j <= g.half; ++j) M[j] = M[j - 1] + F[g.half - j];
    // Odd u: M[half] already covers the whole window; keep it at index nM too.
    if (g.oddU) M[g.nM] = M[g.half];
    for (int32_t j = 0; j < g.nM; ++j) F[j] = 1.0f / M[j];
}

// Strip width of the SSE form: the ring and the three sum rows of a strip,
// (r + 12) s bytes, stay within 16 KB while r + 12 <= 128.
inline int32_t gaussSseStrip(const GaussParams& g, int32_t w) {
    int32_t blocks = 16384 / (128 * (g.r + 12));
    if (blocks < 1) blocks = 1;
    const int32_t cap = 128 * blocks;
    return w < cap ? w : cap;
}

// Interior output trunc(s / m^3): the single-precision product, which is at
// most one off (its relative error is a few 2^-24 on values up to 255), moved
// by one where the integer remainder s - v m^3 leaves 0 .. m^3 - 1.
// The factors are taken by value, so that stores of the outputs cannot make
// a loop read them again. The remainder is formed in the sums' own type:
// v m^3 <= 255 m^3 fits it.
template <typename SumT>
inline uint8_t gaussInterior(SumT s, float fint, SumT m3, bool exact) {
    SumT v = static_cast<int32_t>(static_cast<float>(s) * fint);
    if (!exact) {
        const SumT r = s - v * m3;
        v += r < 0 ? -1 : (r >= m3 ? 1 : 0);
    }
    return static_cast<uint8_t>(v);
}

template <typename SumT>
inline uint8_t gaussBorder(SumT s, float f) {
    const float v = static_cast<float>(s) * f;
    return v > 255.0f ? uint8_t(255) : static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Normalisation of the outputs of one line of length len.
struct GaussNorm {
    const GaussParams* g;
    const float* F;
    const float* M;
    int32_t len;
    int32_t leftEnd;     // outputs [0, leftEnd) see the left edge
    int32_t rightBegin;  // outputs [rightBegin, len) see the right edge
    bool narrow;         // some output sees both edges

    GaussNorm(const GaussParams& gp, const float* f, const float* m, int32_t n) : g(&gp), F(f), M(m), len(n) {
        leftEnd = gp.half < n ? gp.half : n;
        rightBegin = n - gp.half > 0 ? n - gp.half : 0;
        narrow = leftEnd > rightBegin;
    }

    // Factor of a border output x (not interior).
    float factor(int32_t x) const {
        const bool left = x < leftEnd;
        const bool right = x >= rightBegin;
        if (left && right) {
            const float ml = M[g->oddU ? x + 1 : x];
            const float mr = M[len - 1 - x];
            const float mass = (ml + mr) - M[g->nM];
            return g->wide ? 1.0f / narrowMass(mass, x) : 1.0f / mass;
        }
        if (left) return F[g->oddU ? x + 1 : x];
        return F[len - 1 - x];
    }

    bool interior(int32_t x) const { return x >= leftEnd && x < rightBegin; }

    // The Gaussian mass inside a line shorter than the support, for kernels
    // with m > 203. The tables give it (mass) as the sum of two cumulative
    // masses of about half the window less the whole window's; for kernels
    // of tens of thousands of pixels their rounding errors reach the mass
    // itself (a constant 100 on a 1 x 1 image came out as 0). Such a kernel's
    // standard deviation is above 100, where the Gaussian's samples over the
    // line sum to its integral over the line widened by half a step at each
    // end to within 10^-5: mass is checked against that integral and replaced
    // by it only when it is more than 2^-7 off (two grey levels at 255), so
    // every result within that keeps its bits.
    float narrowMass(float mass, int32_t x) const {
        const double sigma2 = static_cast<double>(g->u) * 3.0 * static_cast<double>(g->u + 2) / 12.0;
        const double m = static_cast<double>(g->m);
        // Offsets of the positions 0 .. len - 1 from the window's centre
        // (x, or x + 1/2 for odd u): from x + d down to x - len + 1 + d.
        const double d = g->oddU ? 0.5 : 0.0;
        const double hi = static_cast<double>(x) + d + 0.5;
        const double lo = static_cast<double>(len - 1 - x) - d + 0.5;
        const double r = std::sqrt(0.5 / sigma2);
        // The Gaussian's whole integral is m^3 (its peak is m^3 / sqrt(2 pi sigma2)).
        const double exact = 0.5 * m * m * m * (std::erf(hi * r) + std::erf(lo * r));
        const double off = static_cast<double>(mass) - exact;
        return std::fabs(off) <= exact * 0x1p-7 ? mass : static_cast<float>(exact);
    }
};

// ---------------------------------------------------------------------------
// The scalar body: one step of the triple running sum. v0 .. v3 are the
// inputs at offsets 0, m, 2m, 3m behind the newest (oldest first); their
// third-order difference enters D, D enters S1 and S1 enters S.
template <typename SumT>
inline void gaussAdvance(int32_t v0, int32_t v1, int32_t v2, int32_t v3, SumT& D, SumT& S1, SumT& S) {
    D += (v3 - v0) + 3 * (v1 - v2);
    S1 += D;
    S += S1;
}

// Horizontal pass over the padded row P (3m zeros, the row, at least 3m
// zeros). The warm-up advances the sums to just before output 0; a span then
// writes outputs [x0, x1), advancing the sums as it goes.
template <typename SumT>
inline void gaussRowWarmUp(const uint8_t* P, const GaussParams& g, SumT& D, SumT& S1, SumT& S) {
    const int32_t m = g.m;
    for (int32_t t = 0; t < g.half; ++t) gaussAdvance(P[t], P[t + m], P[t + 2 * m], P[t + 3 * m], D, S1, S);
}

template <typename SumT>
inline void gaussRowSpan(const uint8_t* P, uint8_t* out, const GaussNorm& nm, int32_t x0, int32_t x1, SumT& D, SumT& S1,
                         SumT& S) {
    const GaussParams& g = *nm.g;
    const int32_t m = g.m;
    for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* p = P + x + g.half;
        gaussAdvance(p[0], p[m], p[2 * m], p[3 * m], D, S1, S);
        out[x] = nm.interior(x) ? gaussInterior<SumT>(S, g.fint, static_cast<SumT>(g.m3), g.exact)
                                : gaussBorder(S, nm.factor(x));
    }
}

// The whole horizontal pass of one row: out[x] for x = 0 .. w - 1.
template <typename SumT>
inline void gaussRowScalar(const uint8_t* P, uint8_t* out, const GaussNorm& nm) {
    SumT D = 0;
    SumT S1 = 0;
    SumT S = 0;
    gaussRowWarmUp(P, *nm.g, D, S1, S);
    gaussRowSpan(P, out, nm, 0, nm.len, D, S1, S);
}

// Vertical pass over one strip of sw columns starting at col, in place on
// dst: ring holds r rows of sw bytes; D, S1, S hold sw sums each (SumT:
// int32_t, or int64_t for wide kernels).
template <typename SumT>
inline void gaussColsReset(uint8_t* ring, SumT* D, SumT* S1, SumT* S, int32_t r, int32_t sw) {
    std::memset(ring, 0, static_cast<size_t>(r) * static_cast<size_t>(sw));
    std::memset(D, 0, sizeof(SumT) * static_cast<size_t>(sw));
    std::memset(S1, 0, sizeof(SumT) * static_cast<size_t>(sw));
    std::memset(S, 0, sizeof(SumT) * static_cast<size_t>(sw));
}

// The ring rows of step s: the newest (source row s of the strip, or zeros
// past the last row, brought in here) and those m, 2m and 3m behind it.
struct GaussRingRows {
    const uint8_t* r0;  // oldest, offset 0
    const uint8_t* r1;  // offset m
    const uint8_t* r2;  // offset 2m
    const uint8_t* n;   // newest, offset 3m
};

inline GaussRingRows gaussRingStep(uint8_t* ring, const GaussParams& g, int32_t s, const uint8_t* dst, int32_t dstStep,
                                   int32_t h, int32_t col, int32_t sw) {
    const int32_t m = g.m;
    const int32_t r = g.r;
    uint8_t* n = ring + static_cast<int64_t>((s + 3 * m) % r) * sw;
    if (s < h)
        std::memcpy(n, dst + static_cast<int64_t>(s) * dstStep + col, static_cast<size_t>(sw));
    else
        std::memset(n, 0, static_cast<size_t>(sw));
    return {ring + static_cast<int64_t>(s % r) * sw, ring + static_cast<int64_t>((s + m) % r) * sw,
            ring + static_cast<int64_t>((s + 2 * m) % r) * sw, n};
}

// Advances the column sums [x0, x1) by one step.
template <typename SumT>
inline void gaussColsAdvance(const GaussRingRows& rows, SumT* D, SumT* S1, SumT* S, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) gaussAdvance(rows.r0[x], rows.r1[x], rows.r2[x], rows.n[x], D[x], S1[x], S[x]);
}

// Writes outputs [x0, x1) of one output row from the column sums: interior
// ones by gaussInterior, border ones with the row's border factor f.
template <typename SumT>
inline void gaussColsOut(const SumT* S, uint8_t* out, int32_t x0, int32_t x1, const GaussParams& g, bool interior,
                         float f) {
    if (interior) {
        const float fint = g.fint;
        const SumT m3 = static_cast<SumT>(g.m3);
        const bool exact = g.exact;
        for (int32_t x = x0; x < x1; ++x) out[x] = gaussInterior<SumT>(S[x], fint, m3, exact);
    } else {
        for (int32_t x = x0; x < x1; ++x) out[x] = gaussBorder(S[x], f);
    }
}

template <typename SumT>
inline void gaussColsScalar(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, int32_t sw, uint8_t* ring, SumT* D,
                            SumT* S1, SumT* S, const GaussNorm& nm) {
    const GaussParams& g = *nm.g;
    gaussColsReset(ring, D, S1, S, g.r, sw);
    for (int32_t s = 0; s < h + g.half; ++s) {
        gaussColsAdvance(gaussRingStep(ring, g, s, dst, dstStep, h, col, sw), D, S1, S, 0, sw);
        if (s < g.half) continue;
        const int32_t y = s - g.half;
        const bool interior = nm.interior(y);
        gaussColsOut(S, dst + static_cast<int64_t>(y) * dstStep + col, 0, sw, g, interior,
                     interior ? g.fint : nm.factor(y));
    }
}

}  // namespace
}  // namespace qx::filter

#endif  // QX_GAUSS_H_
