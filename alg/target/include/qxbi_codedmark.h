// Coded-mark decoding: square marks of 16 x 16 modules read through four
// reference points, corrected as a Reed-Solomon code word of 24 eight-bit
// symbols with 18 check symbols, and the GF(2^8) arithmetic the correction
// rests on (primitive polynomial 0x11D, generator 2).
//
// Mark geometry (module units, origin top-left): reference points at (2, 2),
// (14, 2), (10, 14) and (2, 14), the centres of four 4 x 4 blocks without
// data; the other 192 modules carry 24 symbols in groups of 4 x 2 modules,
// each module's bit XORed with the chequer (c + r) mod 2, a dark module
// reading 1 before the XOR. Symbol j is the coefficient of x^j; the
// syndromes are taken at alpha^0 .. alpha^(m-1).
//
// The field tables used internally are constant (built at compile time), so
// every function here is reentrant and may run on several threads at once.
// Nothing allocates.
#ifndef QX_QXBI_CODEDMARK_H_
#define QX_QXBI_CODEDMARK_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of a decoding call (404 bytes, caller-owned): ten mark slots, slot i
// for input mark i. centre, dirA, dirB and code of a slot are written only
// when the mark is decoded; valid is written for every input mark; count is
// increased per decoded mark and never cleared (the caller sets it first).
typedef struct QXBI_DECODE_RESULT {
    float centre[10][2];   // +0: image position of module point (8, 8)
    float dirA[10][2];     // +80: unit vector from reference (2, 2) to (14, 2)
    float dirB[10][2];     // +160: unit vector from reference (2, 2) to (2, 14)
    uint32_t valid[10];    // +240: 1 decoded, 0 not
    uint32_t count;        // +280
    uint8_t code[10][12];  // +284: symbols 23 down to 12 of the corrected word
} QXBI_DECODE_RESULT;

#ifdef __cplusplus
static_assert(sizeof(QXBI_DECODE_RESULT) == 404, "QXBI_DECODE_RESULT layout");
static_assert(offsetof(QXBI_DECODE_RESULT, dirA) == 80, "QXBI_DECODE_RESULT layout");
static_assert(offsetof(QXBI_DECODE_RESULT, dirB) == 160, "QXBI_DECODE_RESULT layout");
static_assert(offsetof(QXBI_DECODE_RESULT, valid) == 240, "QXBI_DECODE_RESULT layout");
static_assert(offsetof(QXBI_DECODE_RESULT, count) == 280, "QXBI_DECODE_RESULT layout");
static_assert(offsetof(QXBI_DECODE_RESULT, code) == 284, "QXBI_DECODE_RESULT layout");
#endif

/* ---------------------------------------------------------------------------
 * Mark decoder
 * ------------------------------------------------------------------------- */

// Decoder scratch: upright mark 25600, thresholded mark 25600, module list
// 1536, bits 768, symbols 128, Reed-Solomon scratch 1280, perspective removal
// 15232, dynamic-threshold scratch for 160 x 160 rounded up to 128 bytes.
void _QXBI_DeCodeBufferSize_8u(uint64_t* size);
// Checked: null QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXBI_DeCodeBufferSize_8u(uint64_t* size);

// Decodes `count` marks; corners holds four (x, y) f32 pairs per mark, the
// image positions of the reference points (2, 2), (14, 2), (10, 14), (2, 14)
// in this order. A mark stays undecoded (valid 0) when a corner is not
// finite, its module size is below 2 pixels, the perspective removal fails
// or the correction fails; each mark is read from its own corners. The
// module size is capped at 8 (upright mark at most 128 x 128). The image is
// read with its step. At most ten marks are read (the record's slots). A
// buffer not on a 4-byte boundary reads no mark (valid 0 for each).
void _QXBI_DeCode_8u(int32_t count, const float* corners, const uint8_t* img, int32_t step, QXBI_SIZE size,
                     QXBI_DECODE_RESULT* result, void* buffer);
// Checked: count below 1 or above 10 QXB_STS_ERR_BAD_ARG; null corners, then
// null image or result, then null scratch QXB_STS_ERR_NULL_PTR; a scratch
// not on a 4-byte boundary QXB_STS_ERR_MEM_ADDR_ALIGN (result untouched); step other
// than the width, or width or height below 60 QXB_STS_ERR_BAD_ARG; otherwise
// 0 (per-mark failures only clear valid).
QXB_ALG_STATUS QXBI_DeCode_8u(int32_t count, const float* corners, const uint8_t* img, int32_t step, QXBI_SIZE size,
                              QXBI_DECODE_RESULT* result, void* buffer);

/* ---------------------------------------------------------------------------
 * Reed-Solomon correction (n symbols of which m are check symbols)
 * ------------------------------------------------------------------------- */

// A(k) = k rounded up to 128: A(4m) + A(4n) + 2 A(4(m+1)) +
// max(A(4n) + 5 A(4m), 6 A(4(m+1))) bytes (1280 for m = 18, n = 24).
void _QXBI_ErrorCorrectBufferSize(int32_t m, int32_t n, uint64_t* size);
// Checked: m < 2 or m >= n QXB_STS_ERR_BAD_ARG, then null QXB_STS_ERR_NULL_PTR.
QXB_ALG_STATUS QXBI_ErrorCorrectBufferSize(int32_t m, int32_t n, uint64_t* size);

// bits: 8n values, one per element (non-zero counts as 1), symbol j from
// bits 8j (most significant) to 8j + 7. Writes the n corrected symbols.
// Returns 0; -1000 for an uncorrectable word (locator degree above m / 2 or a
// root count other than the locator degree); QXB_STS_ERR_BAD_ARG for a zero
// divisor in the error-value formula; QXB_STS_ERR_MEM_ADDR_ALIGN for a
// scratch not on a 4-byte boundary. out is written only on success.
int32_t _QXBI_ErrorCorrect(const uint32_t* bits, int32_t m, int32_t n, uint32_t* out, void* buffer);
// Checked: null bits, out or scratch QXB_STS_ERR_NULL_PTR; m < 2, m >= n or
// n above 255 QXB_STS_ERR_BAD_ARG; then as above.
int32_t QXBI_ErrorCorrect(const uint32_t* bits, int32_t m, int32_t n, uint32_t* out, void* buffer);

/* ---------------------------------------------------------------------------
 * GF(2^8) arithmetic
 * ------------------------------------------------------------------------- */

// Carry-less product reduced modulo 0x11D (no tables); 0 when a or b is 0.
uint32_t QXBI_GF_Mul(uint32_t a, uint32_t b);
// Remainder of the carry-less division of dividend by divisor; 0, or
// QXB_STS_ERR for a zero divisor (rem untouched).
int32_t QXB_GenCode_gf_div(uint32_t dividend, int32_t divisor, uint8_t* rem);
// alpha^i by repeated multiplication (1 for i < 1).
uint32_t QXBI_GF_Pow(int32_t i);
// Fills a caller's tables: expTab[i] = alpha^i (i = 0..255, expTab[255] = 1),
// logTab[alpha^i] = i (i = 1..255, so logTab[1] = 255), logTab[0] = 0.
void QXBI_GF_InitTable(uint32_t* expTab, uint32_t* logTab);
// Table forms (tables as QXBI_GF_InitTable fills them). Arguments above 255
// are no field elements: the result is 0 (Div_LUT: QXB_STS_ERR_BAD_ARG).
// a^k = exp[(k log a) mod 255] (in 64 bits, into 0..254); 0^k = 0 for k >= 1,
// 0^0 = 1.
uint32_t QXBI_GF_Pow_LUT(uint32_t a, int32_t k, const uint32_t* expTab, const uint32_t* logTab);
// a^-1; zero has no inverse: 0.
uint32_t QXBI_GF_Inverse_LUT(uint32_t a, const uint32_t* expTab, const uint32_t* logTab);
// *out = a / b; QXB_STS_ERR_BAD_ARG for b = 0 (out untouched), else 0.
int32_t QXBI_GF_Div_LUT(uint32_t a, uint32_t b, const uint32_t* expTab, const uint32_t* logTab, uint32_t* out);
uint32_t QXB_GenCode_gf_mul_LUT(uint32_t a, uint32_t b, const uint32_t* expTab, const uint32_t* logTab);

// Polynomials: u32 coefficients, a degree d meaning d + 1 of them.
// PloyEval, PloyMul, PloyScale, PloyDiv and GenPloy hold the constant term at
// index 0; PloyAdd aligns its operands at their last element.
// out (max(dp, dq) + 1 elements) = p XOR q, right-aligned.
void QXBI_GF_PloyAdd(const uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out);
// out[i] = p[i] s, i = 0..d.
void QXBI_GF_PloyScale(const uint32_t* p, int32_t d, uint32_t s, uint32_t* out);
// out (dp + dq + 1 elements, cleared first) = p q.
void QXBI_GF_PloyMul(const uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out);
// Reduces p (overwritten) by the monic q and writes the dq low coefficients
// of the remainder to out. QXB_STS_ERR_BAD_ARG when dpCheck differs from dp,
// or dp < dq, or dq < 0; else 0.
int32_t QXBI_GF_PloyDiv(uint32_t* p, int32_t dp, const uint32_t* q, int32_t dq, uint32_t* out, int32_t dpCheck);
// p(x) by Horner's rule.
uint32_t QXBI_GF_PloyEval(const uint32_t* p, int32_t d, uint32_t x);
// (x + alpha^0)(x + alpha^1)...(x + alpha^(n-1)): n + 1 coefficients; work
// holds n + 1 elements and is cleared on return.
void QXBI_GF_GenPloy(uint32_t* out, int32_t n, uint32_t* work);
// A(4 (n + 1)), written and returned.
uint64_t QXB_GenCode_gf_gen_ploy_BufferSize(int32_t n, uint64_t* size);
// out = p reversed (d + 1 elements); QXB_STS_ERR_BAD_ARG when d differs from
// d2, d < 0 or a pointer is null; else 0.
int32_t QXBI_ErrorCorrectFlipPloyCoeffs(const uint32_t* p, int32_t d, uint32_t* out, int32_t d2);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_CODEDMARK_H_
