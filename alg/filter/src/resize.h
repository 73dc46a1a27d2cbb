// Private parts of the 8-bit resize: the path switch through which tests run
// each form, and the AVX2 form (resize_avx2.cpp). Not installed.
#ifndef QX_RESIZE_H_
#define QX_RESIZE_H_

#include <stdint.h>
#include <string.h>

#include "qx_simd.h"
#include "qxbi_resize.h"

namespace qx::filter {

// _QXBI_Resize_8u_C1R in the form of a SIMD level (the exported kernel
// passes the usable one): below kAvx2 the base form; kAvx2 the AVX2 form;
// kAvx512 the AVX2 form with its float arrangement in sixteen lanes, its box
// and triangle halving in 64-byte steps and (with AVX-512 VBMI) its pixel
// selection in 64-byte steps. A level only where the CPU has it.
void resize8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize,
              QXBI_INTERP_TYPE type, uint8_t* buffer, qx::common::SimdLevel level);

// The AVX2 form for sizes of at least 1 that differ: builds both tables once
// and runs the two passes fused over one destination row at a time. Returns
// false, having written nothing to dst, when the call's tables do not suit it
// (the base form then runs). wide: the float arrangement runs in sixteen
// lanes (resize8uFloatAvx512) where it fits, and the box halving in 64-byte
// steps (box2RowsAvx512).
bool resize8uAvx2(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                  QXBI_SIZE dstSize, QXBI_INTERP_TYPE type, uint8_t* buffer, bool wide);

// The float arrangement of the AVX2 form in sixteen lanes (AVX-512 F, BW) over
// its two compact tables (nk taps per position), with the work block at
// work. Returns false, having written nothing to dst, when the block is too
// small or a position has more than 64 vertical taps.
bool resize8uFloatAvx512(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                         QXBI_SIZE dstSize, const int32_t* xIdx, const float* xW, int32_t nkx, const int32_t* yIdx,
                         const float* yW, int32_t nky, uint8_t* work, uint64_t workBytes);

// Pixel selection (every weight 0 or 1, one 1 per position) with AVX-512
// VBMI: 64 destination bytes per step picked from one window of 64 source
// bytes by a byte permutation; a destination row with the same source row as
// the one before is a copy of it. selX / selY: the selected source column of
// a position and row of a destination row. Returns false, having written
// nothing to dst, when the positions of a step spread wider than the window
// or the work block cannot hold the 68 bytes per 64 positions of the offsets.
bool nearestRowsAvx512(const uint8_t* src, int32_t srcStep, QXBI_SIZE srcSize, uint8_t* dst, int32_t dstStep,
                       QXBI_SIZE dstSize, const int32_t* selX, const int32_t* selY, uint8_t* work, uint64_t workBytes);

// Box shrinking by exactly 2 on both axes (AVX-512 F and BW), as the AVX2
// form's closed-form halving: (a + b + c + d + 2) >> 2 per output.
void box2RowsAvx512(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE dstSize);

namespace {

// The float arrangement's horizontal tables in groups of L positions (one
// per lane), carved from work: the row buffer (zeroed, L floats of slack for
// the window loads), per group and tap L source columns (gi) and weights
// (gw) (positions past dw take the group's first column with weight 0), and
// per group the window base (gbase: its smallest column when its columns
// span fewer than L, gi then relative to it; else -1). False when work is
// too small.
struct TapGroups {
    float* tmp;
    int32_t* gi;
    float* gw;
    int32_t* gbase;
};

template <int L>
inline bool groupTaps(int32_t sw, int32_t dw, const int32_t* xIdx, const float* xW, int32_t nkx, uint8_t* work,
                      uint64_t workBytes, TapGroups* t) {
    const uint64_t groups = (static_cast<uint64_t>(dw) + L - 1) / L;
    const uint64_t rowBytes = 4 * (((static_cast<uint64_t>(sw) + L - 1) & ~uint64_t{L - 1}) + L);
    const uint64_t tableBytes = 4 * L * groups * static_cast<uint64_t>(nkx);
    if (rowBytes + 2 * tableBytes + 4 * groups > workBytes) return false;
    t->tmp = reinterpret_cast<float*>(work);
    memset(t->tmp, 0, rowBytes);
    int32_t* gi = t->gi = reinterpret_cast<int32_t*>(work + rowBytes);
    float* gw = t->gw = reinterpret_cast<float*>(work + rowBytes + tableBytes);
    t->gbase = reinterpret_cast<int32_t*>(work + rowBytes + 2 * tableBytes);
    for (uint64_t g = 0; g < groups; ++g) {
        int32_t lo = INT32_MAX, hi = 0;
        for (int32_t m = 0; m < nkx; ++m)
            for (int32_t l = 0; l < L; ++l) {
                const int64_t i = static_cast<int64_t>(L * g) + l;
                const uint64_t e = (g * static_cast<uint64_t>(nkx) + static_cast<uint64_t>(m)) * L + l;
                const int64_t src0 = i < dw ? i : static_cast<int64_t>(L * g);
                gi[e] = xIdx[src0 * nkx + m];
                gw[e] = i < dw ? xW[i * nkx + m] : 0.0f;
                if (gi[e] < lo) lo = gi[e];
                if (gi[e] > hi) hi = gi[e];
            }
        const bool window = nkx > 0 && hi - lo < L;
        t->gbase[g] = window ? lo : -1;
        if (window)
            for (uint64_t e = g * static_cast<uint64_t>(nkx) * L; e < (g + 1) * static_cast<uint64_t>(nkx) * L; ++e)
                gi[e] -= lo;
    }
    return true;
}

}  // namespace

}  // namespace qx::filter

#endif  // QX_RESIZE_H_
