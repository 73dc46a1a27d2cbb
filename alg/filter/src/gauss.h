// Private parts of the fast Gaussian shared by the plain and the SSE form:
// parameters, the factor tables, the scratch layouts and the scalar passes.
// Both forms run the same integer recurrences and the same single-precision
// normalisation, so they agree bit for bit.
#ifndef QX_GAUSS_H_
#define QX_GAUSS_H_

#include <cmath>
#include <cstdint>
#include <cstring>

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

template <typename SumT>
inline uint8_t gaussInterior(SumT s, float fint) {
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(s) * fint));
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
            return 1.0f / ((ml + mr) - M[g->nM]);
        }
        if (left) return F[g->oddU ? x + 1 : x];
        return F[len - 1 - x];
    }

    bool interior(int32_t x) const { return x >= leftEnd && x < rightBegin; }
};

// The scalar passes below are plain code, defined in gauss.cpp only (rows for
// int32_t and int64_t sums, columns for int64_t), so that the SSE form, which
// runs them for wide kernels and narrow rows, calls the baseline copy.

// Horizontal pass of one row over the padded row P (3m zeros, the row, at
// least 3m zeros): out[x] for x = 0 .. w - 1.
template <typename SumT>
void gaussRowScalar(const uint8_t* P, uint8_t* out, const GaussNorm& nm);

// Vertical pass over one strip of sw columns starting at col, in place on dst.
// ring holds r rows of sw bytes; D, S1, S hold sw sums each (SumT: int32_t,
// or int64_t for wide kernels).
template <typename SumT>
void gaussColsScalar(uint8_t* dst, int32_t dstStep, int32_t h, int32_t col, int32_t sw, uint8_t* ring, SumT* D,
                     SumT* S1, SumT* S, const GaussNorm& nm);

extern template void gaussRowScalar<int32_t>(const uint8_t*, uint8_t*, const GaussNorm&);
extern template void gaussRowScalar<int64_t>(const uint8_t*, uint8_t*, const GaussNorm&);
extern template void gaussColsScalar<int64_t>(uint8_t*, int32_t, int32_t, int32_t, int32_t, uint8_t*, int64_t*,
                                              int64_t*, int64_t*, const GaussNorm&);

// The calls both forms settle alike: an empty roi writes nothing and k = 1
// copies src to dst (nothing in place). True when the call is settled.
bool gaussTrivial(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t k);

}  // namespace qx::filter

#endif  // QX_GAUSS_H_
