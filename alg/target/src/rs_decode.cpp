// GF(2^8) arithmetic and Reed-Solomon correction with syndromes,
// Berlekamp-Massey, Chien search and Forney's formula.
#include <algorithm>
#include <array>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_codedmark.h"
#include "qx_scratch.h"

namespace {

using qx::common::ScratchCarver;

// Reduction polynomial: whenever a doubling in makeTables sets bit 8, XOR with this value brings
// the result back below 256.
constexpr uint32_t kPoly = 0x11Du;

// exp[i] holds alpha^i and log is its inverse lookup; index 0 of log is never meaningful, because
// zero has no logarithm.
struct GfTables {
    std::array<uint32_t, 256> exp{};
    std::array<uint32_t, 256> log{};
};

// Generates the powers of alpha (2) by repeated doubling with reduction. The pass at i = 255
// writes exp[255] = 1 and overwrites log[1] with 255, so every lookup reduces its exponent mod
// 255.
constexpr GfTables makeTables() {
    GfTables t{};
    t.exp[0] = 1;
    t.log[1] = 0;
    uint32_t v = 2;
    for (uint32_t i = 1; i <= 255; ++i) {
        t.exp[i] = v;
        t.log[v] = i;
        v <<= 1;
        if (v & 0x100u) v ^= kPoly;
    }
    return t;
}

// The process-wide field tables: constant, built at compile time, so no
// thread ever writes them.
constexpr GfTables kGf = makeTables();
// Checks at compile time that the doubling cycle closes after exactly 255 steps.
static_assert(kGf.exp[255] == 1 && kGf.log[1] == 255 && kGf.log[0] == 0, "field tables");

// Multiplies by adding logarithms. For example, gmul(2, 2) = exp[(1 + 1) % 255] = exp[2] = 4. Only
// the low 8 bits of each operand are used.
inline uint32_t gmul(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return 0;
    return kGf.exp[(kGf.log[a & 255u] + kGf.log[b & 255u]) % 255u];
}
// Uses alpha^(255 - log a). For a = 1, log[1] is 255, so the exponent folds to 0 and the result is
// 1. For a = 0 the lookup also yields 1, so callers pass only nonzero values.
inline uint32_t ginv(uint32_t a) { return kGf.exp[(255u - kGf.log[a & 255u]) % 255u]; }
inline uint32_t gpow(uint32_t i) { return kGf.exp[i % 255u]; }

// Per-call arrays carved from the caller's buffer; carve describes the layout.
struct EcBlocks {
    uint32_t* synd;   // m
    uint32_t* sym;    // n
    uint32_t* C;      // m + 1: locator under construction
    uint32_t* B;      // m + 1: previous locator
    uint32_t* T;      // m + 1: copy of C
    uint32_t* pos;    // m + 1: error positions
    uint32_t* X;      // m + 1: error locators alpha^j
    uint32_t* omega;  // m + 1
    uint32_t* err;    // m + 1: error values
};

// The decoder's blocks for m check and n data symbols from `buffer` (null:
// sizes only; m and n not negative and below 2^31, so the counts fit). The
// polynomial area holds six arrays of m + 1 elements and at least one of n
// and five of m.
EcBlocks carve(void* buffer, int64_t m, int64_t n, uint64_t* bytes = nullptr) {
    const uint64_t um = static_cast<uint64_t>(m), un = static_cast<uint64_t>(n);
    ScratchCarver c(buffer);
    EcBlocks b{};
    b.C = c.take<uint32_t>(um + 1);
    b.B = c.take<uint32_t>(um + 1);
    b.sym = c.take<uint32_t>(un);
    b.synd = c.take<uint32_t>(um);
    // A second carver starts right after C, B, sym and synd. With a null buffer it stays null too,
    // so only sizes are computed.
    ScratchCarver poly(c.base() == nullptr ? nullptr : c.base() + c.bytes());
    b.T = poly.take<uint32_t>(um + 1);
    b.pos = poly.take<uint32_t>(um + 1);
    b.X = poly.take<uint32_t>(um + 1);
    b.omega = poly.take<uint32_t>(um + 1);
    b.err = poly.take<uint32_t>(um + 1);
    // A sixth m + 1 array is reserved but keeps no pointer.
    poly.take<uint32_t>(um + 1);
    // Sizes the alternative minimum, one n array plus five m arrays, without touching any memory.
    ScratchCarver bound;
    bound.take<uint32_t>(un);
    for (int i = 0; i < 5; ++i) bound.take<uint32_t>(um);
    // The polynomial area gets whichever of the two layouts is larger.
    c.takeBytes(std::max(poly.bytes(), bound.bytes()));
    if (bytes != nullptr) *bytes = c.bytes();
    return b;
}

uint64_t ecSize(int64_t m, int64_t n) {
    uint64_t bytes = 0;
    carve(nullptr, m, n, &bytes);
    return bytes;
}

}  // namespace

extern "C" {

// Remainder of a carry-less (GF(2)) division. For each set bit at or above the divisor's top bit,
// the divisor is XORed in, shifted so the two top bits align. For example, 0x100 divided by 0x11D
// leaves 0x1D. A negative divisor is taken as a 32-bit pattern.
int32_t QXB_GenCode_gf_div(uint32_t dividend, int32_t divisor, uint8_t* rem) {
    if (divisor == 0) return static_cast<int32_t>(QXB_STS_ERR);
    const uint32_t d = static_cast<uint32_t>(divisor);
    int dbits = 0;
    while (dbits < 32 && (d >> dbits) != 0) ++dbits;
    uint32_t r = dividend;
    // The loop stops at the divisor's top bit, so the remainder stays below 2^(dbits - 1). Only
    // its low 8 bits are stored.
    for (int bit = 31; bit >= dbits - 1; --bit) {
        if (r & (1u << bit)) r ^= d << (bit - (dbits - 1));
    }
    if (rem) *rem = static_cast<uint8_t>(r);
    return 0;
}

// Table-free product: a shift-and-XOR multiply, then reduction by kPoly. For example, 0x80 * 2
// gives 0x100, which reduces to 0x1D.
uint32_t QXBI_GF_Mul(uint32_t a, uint32_t b) {
    if (b == 0 || a == 0) return 0;
    uint32_t prod = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i)) prod ^= (a & 255u) << i;
    }
    uint8_t r = 0;
    QXB_GenCode_gf_div(prod, static_cast<int32_t>(kPoly), &r);
    return r;
}

uint32_t QXBI_GF_Pow(int32_t i) {
    // alpha has order 255: i mod 255 multiplications give alpha^i (an
    // exponent near 2^31 would otherwise loop for minutes).
    const int32_t steps = i < 1 ? 0 : i % 255;
    // Exponents below 1 return 1.
    uint32_t v = 1;
    for (int32_t k = 0; k < steps; ++k) v = QXBI_GF_Mul(v, 2);
    return v;
}

// Copies the compile-time tables. If either pointer is null, nothing is written.
void QXBI_GF_InitTable(uint32_t* expTab, uint32_t* logTab) {
    if (!expTab || !logTab) return;
    for (int i = 0; i < 256; ++i) {
        expTab[i] = kGf.exp[i];
        logTab[i] = kGf.log[i];
    }
}

// Reduces log a mod 255 to fold log[1] = 255 to 0. A negative k is lifted back into 0..254; for
// example a = 2, k = -1 gives exp[254], the inverse of 2. Zero to the power 0 is 1.
uint32_t QXBI_GF_Pow_LUT(uint32_t a, int32_t k, const uint32_t* expTab, const uint32_t* logTab) {
    if (a > 255) return 0;
    if (a == 0) return k == 0 ? 1u : 0u;
    int64_t e = (static_cast<int64_t>(k) * static_cast<int64_t>(logTab[a] % 255u)) % 255;
    if (e < 0) e += 255;
    return expTab[e];
}

// Returns 0 for 0 or for values outside the field.
uint32_t QXBI_GF_Inverse_LUT(uint32_t a, const uint32_t* expTab, const uint32_t* logTab) {
    if (a == 0 || a > 255) return 0;
    return expTab[(255u - logTab[a] % 255u) % 255u];
}

// Division by zero is refused with a status. A zero dividend gives 0.
int32_t QXBI_GF_Div_LUT(uint32_t a, uint32_t b, const uint32_t* expTab, const uint32_t* logTab, uint32_t* out) {
    if (b == 0 || a > 255 || b > 255) return static_cast<int32_t>(QXB_STS_ERR_BAD_ARG);
    if (a == 0) {
        *out = 0;
        return 0;
    }
    *out = expTab[(logTab[a] % 255u + 255u - logTab[b] % 255u) % 255u];
    return 0;
}

uint32_t QXB_GenCode_gf_mul_LUT(uint32_t a, uint32_t b, const uint32_t* expTab, const uint32_t* logTab) {
    if (a == 0 || b == 0 || a > 255 || b > 255) return 0;
    return expTab[(logTab[a] % 255u + logTab[b] % 255u) % 255u];
}

// The arrays are aligned at their top index, so p[dp] and q[dq] both land in out[d]. For example,
// with dp = 3 and dq = 1, q[0] goes to out[2] and q[1] to out[3]. The shorter polynomial
// contributes nothing below its offset.
void QXBI_GF_PloyAdd(const uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out) {
    const int32_t d = dp > dq ? dp : dq;
    // The offsets in 64 bits: a negative degree (no coefficients) far below
    // the other one would overflow d - dp in 32 bits.
    const int64_t op = static_cast<int64_t>(d) - dp, oq = static_cast<int64_t>(d) - dq;
    for (int32_t i = 0; i <= d; ++i) {
        const int64_t ip = i - op, iq = i - oq;
        out[i] = (ip >= 0 ? p[ip] : 0u) ^ (iq >= 0 ? q[iq] : 0u);
    }
}

void QXBI_GF_PloyScale(const uint32_t* p, int32_t d, uint32_t s, uint32_t* out) {
    for (int32_t i = 0; i <= d; ++i) out[i] = gmul(p[i], s);
}

// out needs dp + dq + 1 entries, and it is cleared before the products are XORed in.
void QXBI_GF_PloyMul(const uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out) {
    // The product's degree in 64 bits (two negative degrees would overflow).
    const int64_t d = static_cast<int64_t>(dp) + dq;
    for (int32_t i = 0; i <= d; ++i) out[i] = 0;
    for (int32_t i = 0; i <= dp; ++i)
        for (int32_t j = 0; j <= dq; ++j) out[i + j] ^= gmul(p[i], q[j]);
}

// Reduces p in place from its top coefficient down and copies the low dq coefficients to out. p[i]
// is cleared only when q[dq] is 1, so the remainder is exact only for a divisor with leading
// coefficient 1.
int32_t QXBI_GF_PloyDiv(uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out, int32_t dpCheck) {
    if (dpCheck != dp || dp < dq || dq < 0) return static_cast<int32_t>(QXB_STS_ERR_BAD_ARG);
    for (int32_t i = dp; i >= dq; --i) {
        const uint32_t c = p[i];
        if (c == 0) continue;
        for (int32_t j = 0; j <= dq; ++j) p[i - dq + j] ^= gmul(c, q[j]);
    }
    for (int32_t i = 0; i < dq; ++i) out[i] = p[i];
    return 0;
}

// Horner evaluation where p[i] is the coefficient of x^i.
uint32_t QXBI_GF_PloyEval(const uint32_t* p, int32_t d, uint32_t x) {
    uint32_t v = 0;
    for (int32_t i = d; i >= 0; --i) v = gmul(v, x) ^ p[i];
    return v;
}

// Product of (x + alpha^k) for k < n, lowest coefficient first. For n = 2, (x + 1)(x + 2) gives
// {2, 3, 1}. work needs n + 1 entries and is left zeroed.
void QXBI_GF_GenPloy(uint32_t* out, int32_t n, uint32_t* work) {
    if (n < 0) return;
    for (int32_t i = 0; i <= n; ++i) out[i] = 0;
    out[0] = 1;  // degree 0 so far
    for (int32_t k = 0; k < n; ++k) {
        // out <- out * (x + alpha^k), out of degree k.
        const uint32_t r = gpow(static_cast<uint32_t>(k));
        for (int32_t i = 0; i <= k + 1; ++i) work[i] = 0;
        for (int32_t i = 0; i <= k; ++i) {
            work[i] ^= gmul(out[i], r);
            work[i + 1] ^= out[i];
        }
        for (int32_t i = 0; i <= k + 1; ++i) out[i] = work[i];
    }
    for (int32_t i = 0; i <= n; ++i) work[i] = 0;
}

// Bytes for n + 1 u32 values, with a negative n taken as 0. The size is both returned and stored.
uint64_t QXB_GenCode_gf_gen_ploy_BufferSize(int32_t n, uint64_t* size) {
    ScratchCarver c;
    c.take<uint32_t>(static_cast<uint64_t>(n < 0 ? 0 : n) + 1);
    const uint64_t s = c.bytes();
    if (size) *size = s;
    return s;
}

// Reverses the d + 1 coefficients. When p and out are the same array, it swaps in place instead of
// copying.
int32_t QXBI_ErrorCorrectFlipPloyCoeffs(const uint32_t* p, int32_t d, uint32_t* out, int32_t d2) {
    if (!p || !out || d != d2 || d < 0) return static_cast<int32_t>(QXB_STS_ERR_BAD_ARG);
    if (p == out) {
        for (int32_t i = 0, j = d; i < j; ++i, --j) {
            const uint32_t t = out[i];
            out[i] = out[j];
            out[j] = t;
        }
        return 0;
    }
    for (int32_t i = 0; i <= d; ++i) out[i] = p[d - i];
    return 0;
}

void _QXBI_ErrorCorrectBufferSize(int32_t m, int32_t n, uint64_t* size) {
    *size = ecSize(m < 0 ? 0 : m, n < 0 ? 0 : n);
}

QXB_ALG_STATUS QXBI_ErrorCorrectBufferSize(int32_t m, int32_t n, uint64_t* size) {
    if (m < 2 || m >= n) return QXB_STS_ERR_BAD_ARG;
    if (!size) return QXB_STS_ERR_NULL_PTR;
    _QXBI_ErrorCorrectBufferSize(m, n, size);
    return QXB_STS_OK;
}

int32_t _QXBI_ErrorCorrect(const uint32_t* bits, int32_t m, int32_t n, uint32_t* out, void* buffer) {
    // The blocks are u32 arrays.
    if (!qx::common::aligned4(buffer)) return static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN);
    // C and B must start as zero beyond index 0, because the Berlekamp-Massey updates XOR into all
    // m + 1 entries.
    std::memset(buffer, 0, ecSize(m, n));
    EcBlocks b = carve(buffer, m, n);
    for (int32_t j = 0; j < n; ++j) {
        uint32_t s = 0;
        // Each symbol is built from 8 entries of bits, most significant first, with nonzero
        // meaning 1. For example, 1,0,0,0,0,0,0,1 gives 0x81. sym[j] is the coefficient of x^j.
        for (int k = 0; k < 8; ++k) s = (s << 1) | (bits[8 * j + k] != 0 ? 1u : 0u);
        b.sym[j] = s;
    }
    bool any = false;
    for (int32_t i = 0; i < m; ++i) {
        // Syndrome i is the received polynomial evaluated at alpha^i, for i from 0 to m - 1.
        b.synd[i] = QXBI_GF_PloyEval(b.sym, n - 1, QXBI_GF_Pow(i));
        any = any || b.synd[i] != 0;
    }
    if (!any) {
        for (int32_t j = 0; j < n; ++j) out[j] = b.sym[j];
        return 0;
    }
    // Berlekamp-Massey: C is the connection polynomial (constant term 1).
    b.C[0] = 1;
    b.B[0] = 1;
    // L is the current locator length. shift is the power of x applied to B, which grows each step
    // after B was last replaced. lastD is the discrepancy from that step.
    int32_t L = 0, shift = 1;
    uint32_t lastD = 1;
    for (int32_t k = 0; k < m; ++k) {
        uint32_t d = b.synd[k];
        // The discrepancy between syndrome k and the value C predicts from the L syndromes before
        // it.
        for (int32_t i = 1; i <= L; ++i) d ^= gmul(b.C[i], b.synd[k - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        const uint32_t coef = gmul(d, ginv(lastD));
        // The length must grow. The old C is saved in T so it can become the new B after C is
        // corrected.
        if (2 * L <= k) {
            for (int32_t i = 0; i <= m; ++i) b.T[i] = b.C[i];
            for (int32_t i = 0; i + shift <= m; ++i) b.C[i + shift] ^= gmul(coef, b.B[i]);
            L = k + 1 - L;
            for (int32_t i = 0; i <= m; ++i) b.B[i] = b.T[i];
            lastD = d;
            shift = 1;
        } else {
            for (int32_t i = 0; i + shift <= m; ++i) b.C[i + shift] ^= gmul(coef, b.B[i]);
            ++shift;
        }
    }
    // More errors than the code corrects: the locator is not trustworthy.
    if (2 * L > m) return -1000;
    // Chien search: position j is an error when C(alpha^-j) = 0.
    int32_t found = 0;
    // Chien search over the n received positions.
    for (int32_t j = 0; j < n; ++j) {
        if (QXBI_GF_PloyEval(b.C, L, ginv(gpow(static_cast<uint32_t>(j)))) == 0) {
            // Positions beyond L are counted but not stored, which keeps pos and X within their m
            // + 1 entries. The count mismatch is then rejected below.
            if (found < L) {
                b.pos[found] = static_cast<uint32_t>(j);
                b.X[found] = gpow(static_cast<uint32_t>(j));
            }
            ++found;
        }
    }
    if (found != L) return -1000;
    // Forney (first root alpha^0): e_k = Omega(X_k^-1) / prod_{l != k} (1 + X_l X_k^-1),
    // Omega = S Lambda mod x^L with Lambda rebuilt from the positions found.
    for (int32_t i = 0; i <= m; ++i) b.T[i] = 0;
    b.T[0] = 1;
    for (int32_t k = 0; k < L; ++k) {
        for (int32_t i = k + 1; i >= 1; --i) b.T[i] ^= gmul(b.T[i - 1], b.X[k]);
    }
    // Omega keeps only the terms of degree below L of S times Lambda.
    for (int32_t i = 0; i < L; ++i) {
        uint32_t v = 0;
        for (int32_t j = 0; j <= i; ++j) v ^= gmul(b.synd[j], b.T[i - j]);
        b.omega[i] = v;
    }
    for (int32_t k = 0; k < L; ++k) {
        const uint32_t xin = ginv(b.X[k]);
        const uint32_t num = QXBI_GF_PloyEval(b.omega, L - 1, xin);
        uint32_t den = 1;
        for (int32_t l = 0; l < L; ++l) {
            // Distinct locators keep every factor nonzero. A zero denominator makes the division
            // below return its status.
            if (l != k) den = gmul(den, 1u ^ gmul(b.X[l], xin));
        }
        uint32_t e = 0;
        const int32_t st = QXBI_GF_Div_LUT(num, den, kGf.exp.data(), kGf.log.data(), &e);
        if (st != 0) return st;
        b.err[k] = e;
    }
    for (int32_t j = 0; j < n; ++j) out[j] = b.sym[j];
    // Each error value is XORed into its symbol; all other symbols are copied unchanged.
    for (int32_t k = 0; k < L; ++k) out[b.pos[k]] ^= b.err[k];
    return 0;
}

int32_t QXBI_ErrorCorrect(const uint32_t* bits, int32_t m, int32_t n, uint32_t* out, void* buffer) {
    if (!bits || !out || !buffer) return static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);
    // With n at most 255, the powers alpha^j for j < n are distinct, so each root names exactly
    // one position.
    if (m < 2 || m >= n || n > 255) return static_cast<int32_t>(QXB_STS_ERR_BAD_ARG);
    return _QXBI_ErrorCorrect(bits, m, n, out, buffer);
}

}  // extern "C"
