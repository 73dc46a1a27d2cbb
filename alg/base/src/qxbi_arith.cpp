// Pixel arithmetic, logic, comparison and the normalised histogram.
// The element loops are plain on purpose; let the compiler vectorise them
// (element-wise only, so results do not change): alg/base/CMakeLists.txt
// compiles this file at -O3.
#include "qxbi_arith.h"

#include "qxbi_roi.h"

namespace {

using qx::base::empty;
using qx::base::map;
using qx::base::map2;
using qx::base::mapInPlace;
using qx::base::row;

// This value is written for a true result by inversion and comparison; the binary-logic kernels
// write 1 instead.
constexpr uint8_t kSet = 255;

// Wrapping 32-bit operations, carried out in unsigned arithmetic (same bits).
constexpr int32_t wrapAdd(int32_t a, int32_t b) {
    // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour, and the cast back gives
    // the two's-complement result, e.g. INT32_MAX + 1 yields INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Saturating forms written at the element width (no widening), so the
// vectoriser keeps one element per lane.
template <typename U>
constexpr U addSatU(U a, U b) {
    constexpr U kMax = static_cast<U>(~U{0});
    // min(a, max - b) + b never exceeds max, so no wrap occurs. For 200 + 100 in 8 bits it takes
    // min(200, 155) = 155 and adds 100 to reach 255; 3 + 4 takes 3 and gives 7.
    return static_cast<U>((a < static_cast<U>(kMax - b) ? a : static_cast<U>(kMax - b)) + b);
}
template <typename U>
constexpr U subSatU(U a, U b) {
    // max(a, b) - b is a - b when a is larger and 0 otherwise, e.g. 10 - 20 becomes 20 - 20 = 0.
    return static_cast<U>((a > b ? a : b) - b);
}
// Signed 16-bit: wrap in unsigned arithmetic, then replace an overflowed
// result by the bound on the side of the operands' sign.
constexpr int16_t addSat16s(int16_t a, int16_t b) {
    const uint16_t ua = static_cast<uint16_t>(a), ub = static_cast<uint16_t>(b);
    const uint16_t s = static_cast<uint16_t>(ua + ub);
    const uint16_t bound = static_cast<uint16_t>((ua >> 15) + 0x7FFFu);  // 0x7FFF or 0x8000
    // Addition overflows only when the wrapped sum differs in sign from both operands. For 32767 +
    // 1 the sum is 0x8000, and (0x7FFF ^ 0x8000) & (0x0001 ^ 0x8000) has its top bit set; a is
    // non-negative, so the bound is 0x7FFF.
    const bool overflow = static_cast<int16_t>((ua ^ s) & (ub ^ s)) < 0;
    return static_cast<int16_t>(overflow ? bound : s);
}
constexpr int16_t subSat16s(int16_t a, int16_t b) {
    const uint16_t ua = static_cast<uint16_t>(a), ub = static_cast<uint16_t>(b);
    const uint16_t d = static_cast<uint16_t>(ua - ub);
    const uint16_t bound = static_cast<uint16_t>((ua >> 15) + 0x7FFFu);
    // Subtraction overflows only when the operands differ in sign and the wrapped difference
    // differs in sign from a. The bound follows a's sign, so -30000 - 10000 gives 0x8000 (-32768)
    // and 0 - (-32768) gives 0x7FFF.
    const bool overflow = static_cast<int16_t>((ua ^ ub) & (ua ^ d)) < 0;
    return static_cast<int16_t>(overflow ? bound : d);
}
// These compile-time checks pin the saturating helpers at their bounds; any change to the helpers
// must keep them passing.
static_assert(addSatU<uint8_t>(200, 100) == 255 && addSatU<uint8_t>(3, 4) == 7);
static_assert(subSatU<uint8_t>(10, 20) == 0 && subSatU<uint16_t>(65535, 1) == 65534);
static_assert(addSat16s(32767, 1) == 32767 && addSat16s(-32768, -1) == -32768 && addSat16s(-5, 3) == -2);
static_assert(subSat16s(-30000, 10000) == -32768 && subSat16s(32767, -1) == 32767 && subSat16s(0, -32768) == 32767);

template <typename C>
C cAdd(C a, C b) {
    return C{a.re + b.re, a.im + b.im};
}
template <typename C>
C cSub(C a, C b) {
    return C{a.re - b.re, a.im - b.im};
}
// Each product rounded in the element type before the sum or difference
// (the library is built without floating-point contraction).
template <typename C>
C cMul(C v, C c) {
    using E = decltype(v.re);
    // (a + bi)(c + di) = (ac - bd) + (bc + ad)i. For example, (1 + 2i)(3 + 4i) gives rr 3, ii 8,
    // ir 6 and ri 4, so the result is -5 + 10i.
    const E rr = v.re * c.re, ii = v.im * c.im, ir = v.im * c.re, ri = v.re * c.im;
    return C{rr - ii, ir + ri};
}

template <typename T>
T absFloat(T v) {
    // NaN and -0.0 fail the comparison and are returned as they are.
    return v < 0 ? -v : v;
}

template <typename H>
void histogramNorm(const uint8_t* src, int32_t step, QXBI_SIZE roi, H* hist) {
    // Bins are cleared before the empty test, so an empty ROI yields an all-zero histogram.
    for (int i = 0; i < 256; ++i) hist[i] = 0;
    if (empty(roi)) return;
    // Integer counts stay exact far beyond 2^24 pixels.
    uint64_t counts[256] = {};
    for (int32_t y = 0; y < roi.height; ++y) {
        const uint8_t* s = row(src, step, y);
        for (int32_t x = 0; x < roi.width; ++x) ++counts[s[x]];
    }
    const int64_t pixels = static_cast<int64_t>(roi.width) * roi.height;
    // One float reciprocal serves every bin, also for double output, and each bin is count times
    // r. For example, 4 pixels give r = 0.25, and a bin counting 3 gets 0.75.
    const float r = 1.0f / static_cast<float>(pixels);
    for (int i = 0; i < 256; ++i) hist[i] = static_cast<H>(counts[i]) * static_cast<H>(r);
}

}  // namespace

extern "C" {

/* ---- inversion ---- */

void _QXBI_Not_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    // Logical not: zero becomes 255 and every nonzero value becomes 0; this is not a bitwise
    // complement.
    map(src, srcStep, dst, dstStep, roi, [](uint8_t v) -> uint8_t { return v == 0 ? kSet : 0; });
}
void _QXBI_Not_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, [](uint16_t v) -> uint8_t { return v == 0 ? kSet : 0; });
}
void _QXBI_Not_32u8u_C1R(const uint32_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, [](uint32_t v) -> uint8_t { return v == 0 ? kSet : 0; });
}
void _QXBI_Not_16s8u_C1R(const int16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    // Signed inputs also map negatives to 255, e.g. -3 gives 255 and 3 gives 0.
    map(src, srcStep, dst, dstStep, roi, [](int16_t v) -> uint8_t { return v <= 0 ? kSet : 0; });
}
void _QXBI_Not_32s8u_C1R(const int32_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, [](int32_t v) -> uint8_t { return v <= 0 ? kSet : 0; });
}
void _QXBI_Not_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi) {
    mapInPlace(srcDst, step, roi, [](uint8_t v) -> uint8_t { return v == 0 ? kSet : 0; });
}

/* ---- binary logic ---- */

void _QXBI_BinComplement_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    // Only the lowest bit flips: 0 and 1 swap, while 255 becomes 254.
    map(src, srcStep, dst, dstStep, roi, [](uint8_t v) -> uint8_t { return v ^ 1u; });
}
void _QXBI_BinComplement_8u_C1IR(uint8_t* srcDst, int32_t step, QXBI_SIZE roi) {
    mapInPlace(srcDst, step, roi, [](uint8_t v) -> uint8_t { return v ^ 1u; });
}
void _QXBI_BinUnion_8u_C1R(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, uint8_t* dst,
                           int32_t dstStep, QXBI_SIZE roi) {
    // Output is 1 when either input is nonzero and 0 otherwise, so inputs 2 and 0 give 1.
    map2(src1, step1, src2, step2, dst, dstStep, roi,
         [](uint8_t a, uint8_t b) -> uint8_t { return (a != 0 || b != 0) ? 1 : 0; });
}
void _QXBI_BinUnion_8u_C1IR(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* src, int32_t srcStep, QXBI_SIZE roi) {
    // srcDst serves as both the first source and the destination.
    map2<uint8_t, uint8_t>(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi,
                           [](uint8_t a, uint8_t b) -> uint8_t { return (a != 0 || b != 0) ? 1 : 0; });
}

/* ---- comparison ---- */

#define QXBI_DEFINE_CMP_INT(name, T)                                                              \
    void name(const T* src, int32_t srcStep, T c, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) { \
        map(src, srcStep, dst, dstStep, roi, [c](T v) -> uint8_t { return v > c ? kSet : 0; });   \
    }
// Strict greater-than: with c = 10, an element of 10 gives 0 and 11 gives 255.
QXBI_DEFINE_CMP_INT(_QXBI_CompareC_Greater_8u_C1R, uint8_t)
QXBI_DEFINE_CMP_INT(_QXBI_CompareC_Greater_16u8u_C1R, uint16_t)
QXBI_DEFINE_CMP_INT(_QXBI_CompareC_Greater_16s8u_C1R, int16_t)
QXBI_DEFINE_CMP_INT(_QXBI_CompareC_Greater_32s8u_C1R, int32_t)
QXBI_DEFINE_CMP_INT(_QXBI_CompareC_Greater_32u8u_C1R, uint32_t)
#undef QXBI_DEFINE_CMP_INT

void _QXBI_CompareC_Greater_32f8u_C1R(const float* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      float c) {
    // A NaN element compares false and gives 0.
    map(src, srcStep, dst, dstStep, roi, [c](float v) -> uint8_t { return v > c ? kSet : 0; });
}
void _QXBI_CompareC_Greater_64f8u_C1R(const double* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi,
                                      double c) {
    map(src, srcStep, dst, dstStep, roi, [c](double v) -> uint8_t { return v > c ? kSet : 0; });
}
void _QXBI_CompareC_Greater_8u_C1IR(uint8_t* srcDst, int32_t step, uint8_t c, QXBI_SIZE roi) {
    // Each element is replaced by 255 or 0, so the original values do not survive.
    mapInPlace(srcDst, step, roi, [c](uint8_t v) -> uint8_t { return v > c ? kSet : 0; });
}

/* ---- histogram ---- */

void _QXBI_HistogramNorm_8u32f_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, float hist[256]) {
    // Float and double outputs share the template; only the bin type differs.
    histogramNorm(src, step, roi, hist);
}
void _QXBI_HistogramNorm_8u64f_C1R(const uint8_t* src, int32_t step, QXBI_SIZE roi, double hist[256]) {
    histogramNorm(src, step, roi, hist);
}

/* ---- difference ---- */

#define QXBI_DEFINE_BIN(name, T, expr)                                                                              \
    void name(const T* src1, int32_t step1, const T* src2, int32_t step2, T* dst, int32_t dstStep, QXBI_SIZE roi) { \
        map2(src1, step1, src2, step2, dst, dstStep, roi, [](T a, T b) -> T { return expr; });                      \
    }
#define QXBI_DEFINE_BIN_IP(name, T, expr)                                                                          \
    void name(T* srcDst, int32_t srcDstStep, const T* src, int32_t srcStep, QXBI_SIZE roi) {                       \
        map2<T, T>(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](T a, T b) -> T { return expr; }); \
    }

// Differences clamp at 0 for 8u and 16u and at the int16 bounds for 16s. They wrap for 32s and are
// plain for float and complex types.
QXBI_DEFINE_BIN(_QXBI_Sub_8u_C1RSfs, uint8_t, subSatU(a, b))
QXBI_DEFINE_BIN(_QXBI_Sub_16u_C1RSfs, uint16_t, subSatU(a, b))
QXBI_DEFINE_BIN(_QXBI_Sub_16s_C1RSfs, int16_t, subSat16s(a, b))
QXBI_DEFINE_BIN(_QXBI_Sub_32s_C1RSfs, int32_t, wrapSub(a, b))
QXBI_DEFINE_BIN(_QXBI_Sub_32f_C1R, float, a - b)
QXBI_DEFINE_BIN(_QXBI_Sub_64f_C1R, double, a - b)
QXBI_DEFINE_BIN(_QXBI_Sub_32fc_C1R, QXBI_32FC, cSub(a, b))
QXBI_DEFINE_BIN(_QXBI_Sub_64fc_C1R, QXBI_64FC, cSub(a, b))
QXBI_DEFINE_BIN_IP(_QXBI_Sub_16u_C1IRSfs, uint16_t, subSatU(a, b))

/* ---- absolute value ---- */

// Two's complement through unsigned negation: the most negative value maps to itself.
static int16_t abs16(int16_t v) {
    // Negation in unsigned arithmetic avoids signed overflow: -32768 becomes 0x8000 again and so
    // stays -32768, while -5 becomes 5.
    return v < 0 ? static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(v))) : v;
}
static int32_t abs32(int32_t v) { return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v; }

void _QXBI_Abs_16s_C1R(const int16_t* src, int32_t srcStep, int16_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, abs16);
}
void _QXBI_Abs_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, abs32);
}
void _QXBI_Abs_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, absFloat<float>);
}
void _QXBI_Abs_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi) {
    map(src, srcStep, dst, dstStep, roi, absFloat<double>);
}
void _QXBI_Abs_16s_C1IR(int16_t* srcDst, int32_t step, QXBI_SIZE roi) { mapInPlace(srcDst, step, roi, abs16); }
void _QXBI_Abs_32s_C1IR(int32_t* srcDst, int32_t step, QXBI_SIZE roi) { mapInPlace(srcDst, step, roi, abs32); }
void _QXBI_Abs_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi) { mapInPlace(srcDst, step, roi, absFloat<float>); }
void _QXBI_Abs_64f_C1IR(double* srcDst, int32_t step, QXBI_SIZE roi) {
    mapInPlace(srcDst, step, roi, absFloat<double>);
}

/* ---- sum ---- */

QXBI_DEFINE_BIN(_QXBI_Add_8u_C1RSfs, uint8_t, addSatU(a, b))
QXBI_DEFINE_BIN(_QXBI_Add_16u_C1RSfs, uint16_t, addSatU(a, b))
QXBI_DEFINE_BIN(_QXBI_Add_16s_C1RSfs, int16_t, addSat16s(a, b))
QXBI_DEFINE_BIN(_QXBI_Add_32s_C1R, int32_t, wrapAdd(a, b))
QXBI_DEFINE_BIN(_QXBI_Add_32f_C1R, float, a + b)
QXBI_DEFINE_BIN(_QXBI_Add_64f_C1R, double, a + b)
QXBI_DEFINE_BIN(_QXBI_Add_32fc_C1R, QXBI_32FC, cAdd(a, b))
QXBI_DEFINE_BIN(_QXBI_Add_64fc_C1R, QXBI_64FC, cAdd(a, b))
QXBI_DEFINE_BIN_IP(_QXBI_Add_16u_C1IRSfs, uint16_t, addSatU(a, b))
QXBI_DEFINE_BIN_IP(_QXBI_Add_32f_C1IR, float, a + b)
QXBI_DEFINE_BIN_IP(_QXBI_Add_64f_C1IR, double, a + b)
QXBI_DEFINE_BIN_IP(_QXBI_Add_32fc_C1IR, QXBI_32FC, cAdd(a, b))
QXBI_DEFINE_BIN_IP(_QXBI_Add_64fc_C1IR, QXBI_64FC, cAdd(a, b))
#undef QXBI_DEFINE_BIN
#undef QXBI_DEFINE_BIN_IP

void _QXBI_Add_8u32s_C1R(const uint8_t* src1, int32_t step1, const uint8_t* src2, int32_t step2, int32_t* dst,
                         int32_t dstStep, QXBI_SIZE roi) {
    // The operands are widened to int32 before adding, so 255 + 255 gives 510 with no clamp.
    map2(src1, step1, src2, step2, dst, dstStep, roi, [](uint8_t a, uint8_t b) -> int32_t { return int32_t{a} + b; });
}

void _QXBI_Add_8u_C1RM(const uint8_t* src, int32_t srcStep, const uint8_t* mask, int32_t maskStep, uint8_t* dst,
                       int32_t dstStep, QXBI_SIZE roi) {
    // Output keeps the source pixel where the mask is nonzero and is 0 elsewhere; no sum is
    // formed.
    map2(src, srcStep, mask, maskStep, dst, dstStep, roi,
         [](uint8_t s, uint8_t m) -> uint8_t { return m != 0 ? s : 0; });
}

/* ---- product with a constant ---- */

void _QXBI_MulC_8u32s_C1R(uint8_t c, const uint8_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                          QXBI_SIZE roi) {
    // The largest product, 255 * 255 = 65025, fits int32.
    map(src, srcStep, dst, dstStep, roi, [c](uint8_t v) -> int32_t { return int32_t{v} * c; });
}
void _QXBI_MulC_16u32s_C1R(uint16_t c, const uint16_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                           QXBI_SIZE roi) {
    // The product is taken in uint32 and converted to int32, so results above INT32_MAX wrap:
    // 65535 * 65535 = 4294836225 yields -131071.
    map(src, srcStep, dst, dstStep, roi,
        [c](uint16_t v) -> int32_t { return static_cast<int32_t>(uint32_t{v} * uint32_t{c}); });
}
void _QXBI_MulC_32s_C1R(int32_t c, const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    // wrapMul keeps the low 32 bits, e.g. 65536 * 65536 gives 0.
    map(src, srcStep, dst, dstStep, roi, [c](int32_t v) { return wrapMul(v, c); });
}
void _QXBI_MulC_32s32f_C1R(int32_t c, const int32_t* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi) {
    const float fc = static_cast<float>(c);
    // Both operands are rounded to float before the multiply, so int32 values above 2^24 lose low
    // bits; 16777217 becomes 16777216.
    map(src, srcStep, dst, dstStep, roi, [fc](int32_t v) { return static_cast<float>(v) * fc; });
}
void _QXBI_MulC_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep, QXBI_SIZE roi, float c) {
    map(src, srcStep, dst, dstStep, roi, [c](float v) { return v * c; });
}
void _QXBI_MulC_64f_C1R(const double* src, int32_t srcStep, double* dst, int32_t dstStep, QXBI_SIZE roi, double c) {
    map(src, srcStep, dst, dstStep, roi, [c](double v) { return v * c; });
}
void _QXBI_MulC_32fc_C1R(const QXBI_32FC* src, int32_t srcStep, QXBI_32FC* dst, int32_t dstStep, QXBI_SIZE roi,
                         QXBI_32FC c) {
    // cMul takes the element first and the constant second, and rounds each partial product
    // separately.
    map(src, srcStep, dst, dstStep, roi, [c](QXBI_32FC v) { return cMul(v, c); });
}
void _QXBI_MulC_64fc_C1R(const QXBI_64FC* src, int32_t srcStep, QXBI_64FC* dst, int32_t dstStep, QXBI_SIZE roi,
                         QXBI_64FC c) {
    map(src, srcStep, dst, dstStep, roi, [c](QXBI_64FC v) { return cMul(v, c); });
}
void _QXBI_MulC_8u_C1IR(uint8_t c, uint8_t* srcDst, int32_t step, QXBI_SIZE roi) {
    // The product is formed in uint32 and truncated to 8 bits: 16 * 20 = 320 yields 64.
    mapInPlace(srcDst, step, roi, [c](uint8_t v) { return static_cast<uint8_t>(uint32_t{v} * uint32_t{c}); });
}
void _QXBI_MulC_16s_C1IR(int16_t c, int16_t* srcDst, int32_t step, QXBI_SIZE roi) {
    // int16 operands promote into the 32-bit wrapMul and the low 16 bits are kept: 300 * 300 =
    // 90000 yields 24464.
    mapInPlace(srcDst, step, roi,
               [c](int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(wrapMul(v, c))); });
}
void _QXBI_MulC_32s_C1IR(int32_t c, int32_t* srcDst, int32_t step, QXBI_SIZE roi) {
    mapInPlace(srcDst, step, roi, [c](int32_t v) { return wrapMul(v, c); });
}
void _QXBI_MulC_32f_C1IR(float* srcDst, int32_t step, QXBI_SIZE roi, float c) {
    mapInPlace(srcDst, step, roi, [c](float v) { return v * c; });
}
void _QXBI_MulC_64f_C1IR(double* srcDst, int32_t step, QXBI_SIZE roi, double c) {
    mapInPlace(srcDst, step, roi, [c](double v) { return v * c; });
}
void _QXBI_MulC_32fc_C1IR(QXBI_32FC* srcDst, int32_t step, QXBI_SIZE roi, QXBI_32FC c) {
    mapInPlace(srcDst, step, roi, [c](QXBI_32FC v) { return cMul(v, c); });
}
void _QXBI_MulC_64fc_C1IR(QXBI_64FC* srcDst, int32_t step, QXBI_SIZE roi, QXBI_64FC c) {
    mapInPlace(srcDst, step, roi, [c](QXBI_64FC v) { return cMul(v, c); });
}

}  // extern "C"
