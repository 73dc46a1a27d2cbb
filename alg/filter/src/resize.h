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
// per group how its taps are read (gbase): its smallest column when its
// columns span fewer than L (gi then relative to it: one window, a lane
// permutation per tap); kStrided when every tap's columns step by 2 from lane
// to lane (gi absolute; shrinking by 2: the taps come from the row's even and
// odd elements, stored apart in `even` and `odd`, by plain loads); else -1
// (gi absolute, gathered). The even and odd rows (each L floats longer than
// half the row) follow the other blocks; where work cannot hold them they
// are null and no group is kStrided. False when work is too small for the
// rest.
constexpr int32_t kStrided = -2;

struct TapGroups {
    float* tmp;
    int32_t* gi;
    float* gw;
    int32_t* gbase;
    float* even;
    float* odd;
};

template <int L>
inline bool groupTaps(int32_t sw, int32_t dw, const int32_t* xIdx, const float* xW, int32_t nkx, uint8_t* work,
                      uint64_t workBytes, TapGroups* t) {
    const uint64_t groups = (static_cast<uint64_t>(dw) + L - 1) / L;
    const uint64_t rowBytes = 4 * (((static_cast<uint64_t>(sw) + L - 1) & ~uint64_t{L - 1}) + L);
    const uint64_t tableBytes = 4 * L * groups * static_cast<uint64_t>(nkx);
    const uint64_t baseBytes = 4 * groups;
    if (rowBytes + 2 * tableBytes + baseBytes > workBytes) return false;
    const uint64_t halfBytes = 4 * (((static_cast<uint64_t>(sw) + 1) / 2 + L - 1 + L) & ~uint64_t{L - 1});
    const uint64_t baseEnd = rowBytes + 2 * tableBytes + ((baseBytes + 63) & ~uint64_t{63});
    const bool halves = baseEnd + 2 * halfBytes <= workBytes;
    t->tmp = reinterpret_cast<float*>(work);
    memset(t->tmp, 0, rowBytes);
    int32_t* gi = t->gi = reinterpret_cast<int32_t*>(work + rowBytes);
    float* gw = t->gw = reinterpret_cast<float*>(work + rowBytes + tableBytes);
    t->gbase = reinterpret_cast<int32_t*>(work + rowBytes + 2 * tableBytes);
    t->even = halves ? reinterpret_cast<float*>(work + baseEnd) : nullptr;
    t->odd = halves ? reinterpret_cast<float*>(work + baseEnd + halfBytes) : nullptr;
    for (uint64_t g = 0; g < groups; ++g) {
        int32_t lo = INT32_MAX, hi = 0;
        bool strided = halves && nkx > 0;
        for (int32_t m = 0; m < nkx; ++m)
            for (int32_t l = 0; l < L; ++l) {
                const int64_t i = static_cast<int64_t>(L * g) + l;
                const uint64_t e = (g * static_cast<uint64_t>(nkx) + static_cast<uint64_t>(m)) * L + l;
                const int64_t src0 = i < dw ? i : static_cast<int64_t>(L * g);
                gi[e] = xIdx[src0 * nkx + m];
                gw[e] = i < dw ? xW[i * nkx + m] : 0.0f;
                if (gi[e] < lo) lo = gi[e];
                if (gi[e] > hi) hi = gi[e];
                strided = strided && static_cast<int64_t>(gi[e]) == static_cast<int64_t>(gi[e - l]) + 2 * l;
            }
        const bool window = nkx > 0 && hi - lo < L;
        t->gbase[g] = window ? lo : (strided ? kStrided : -1);
        if (window)
            for (uint64_t e = g * static_cast<uint64_t>(nkx) * L; e < (g + 1) * static_cast<uint64_t>(nkx) * L; ++e)
                gi[e] -= lo;
    }
    return true;
}

// The even elements of row[0, n) into even, the odd ones into odd (the
// scalar part of the forms' splits, from element `from` on).
inline void splitRowFrom(const float* row, int32_t from, int32_t n, float* even, float* odd) {
    for (int32_t i = from; i < n; ++i) {
        if ((i & 1) != 0)
            odd[i >> 1] = row[i];
        else
            even[i >> 1] = row[i];
    }
}

}  // namespace

}  // namespace qx::filter

#endif  // QX_RESIZE_H_
