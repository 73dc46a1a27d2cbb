// Coded-mark decoder: perspective removal of each mark into an upright image
// of 16 x 16 modules, a local-mean threshold, 192 sampled data modules and
// their Reed-Solomon correction.
#include <cmath>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_codedmark.h"
#include "qxbi_homography.h"
#include "qxbi_homoregres.h"
#include "qxbi_morph.h"
#include "qx_scratch.h"

namespace {

using qx::common::ScratchCarver;

// Side of the square reserved for the upright mark. The upright side is 16 times a module size
// capped at 8, so it is at most 128 pixels and fits in 160.
constexpr int kMarkMax = 160;  // room reserved for the upright mark
constexpr uint64_t kImgBytes = kMarkMax * kMarkMax;
// At most this many marks are decoded per call, one result slot each.
constexpr int kSlots = 10;
constexpr int kChecks = 18, kSymbols = 24;

// Views into one caller buffer, carved in this order by `decodeCarve`. `total` is the byte count,
// which `decodeOne` also zeroes.
struct DecodeBlocks {
    uint8_t* upright;
    uint8_t* binary;
    int32_t* modules;
    uint32_t* bits;
    uint32_t* symbols;
    uint8_t* ecBuf;
    uint8_t* prBuf;
    uint8_t* thBuf;
    uint64_t total;
};

// The decoder's blocks from `buf` (null: sizes only); fixed counts that fit.
DecodeBlocks decodeCarve(void* buf) {
    uint64_t ec = 0, th = 0;
    _QXBI_ErrorCorrectBufferSize(kChecks, kSymbols, &ec);
    _QXBI_ThresholdDynMeanBufferSize_8u(QXBI_SIZE{kMarkMax, kMarkMax}, &th);
    ScratchCarver c(buf);
    DecodeBlocks b{};
    b.upright = c.take<uint8_t>(kImgBytes);
    b.binary = c.take<uint8_t>(kImgBytes);
    // 384 values hold 192 (column, row) module pairs, one per data bit.
    b.modules = c.take<int32_t>(384);
    b.bits = c.take<uint32_t>(192);
    b.symbols = c.take<uint32_t>(32);
    b.ecBuf = c.take<uint8_t>(ec);
    b.prBuf = c.take<uint8_t>(QXBI_PERSPECT_REMOVE_BUFFER_SIZE);
    b.thBuf = c.take<uint8_t>(th);
    b.total = c.bytes();
    return b;
}

uint64_t decodeSize() { return decodeCarve(nullptr).total; }

// Group g covers columns 4 (g mod 4) .. +3 of rows 2 (g div 4) and +1; the
// reference blocks' groups carry no data.
bool isReferenceGroup(int g) {
    return g == 0 || g == 3 || g == 4 || g == 7 || g == 24 || g == 26 || g == 28 || g == 30;
}

float dist(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1];
    return std::sqrt(dx * dx + dy * dy);
}

void decodeOne(const float* c, const uint8_t* img, int32_t step, QXBI_SIZE size, QXBI_DECODE_RESULT* res, int slot,
               uint8_t* buf) {
    const DecodeBlocks b = decodeCarve(buf);
    // The whole carved area is cleared on each call, so a mark never sees the pixels or bits of
    // the mark decoded before it in the same buffer.
    std::memset(buf, 0, b.total);
    uint8_t* const upright = b.upright;
    uint8_t* const binary = b.binary;
    int32_t* const modules = b.modules;
    uint32_t* const bits = b.bits;
    uint32_t* const symbols = b.symbols;
    uint8_t* const ecBuf = b.ecBuf;
    uint8_t* const prBuf = b.prBuf;
    uint8_t* const thBuf = b.thBuf;

    // Cleared first so that every early return below leaves this slot invalid.
    res->valid[slot] = 0;
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(c[i])) return;
    }
    const float* p0 = c;
    const float* p1 = c + 2;
    const float* p2 = c + 4;
    const float* p3 = c + 6;
    // Module size in pixels is each corner distance divided by that edge's length in modules in
    // `dst`. For example, p1 (14,2) to p2 (10,14) is sqrt(16 + 144), about 12.65. The smallest
    // estimate wins.
    double m = dist(p0, p1) / 12.0f;
    m = std::fmin(m, dist(p0, p3) / 12.0f);
    m = std::fmin(m, dist(p2, p3) / 8.0f);
    m = std::fmin(m, static_cast<double>(dist(p1, p2)) / 12.65);
    // Written as a negated test so that a NaN size is rejected too.
    if (!(m >= 2.0)) return;
    // The size is truncated and capped. For example, m = 5.7 gives M = 5 and a side of 80 pixels.
    const int M = m >= 8.0 ? 8 : static_cast<int>(m);
    const int side = 16 * M;

    const float fM = static_cast<float>(M);
    const float dst[8] = {2 * fM, 2 * fM, 14 * fM, 2 * fM, 10 * fM, 14 * fM, 2 * fM, 14 * fM};
    float H[9];
    int32_t status = 0;
    QXBI_PerspectRemove(dst, c, 4, img, step, size, side, QXBI_SIZE{side, side}, H, upright, &status, prBuf);
    if (status != 1) return;

    // The local mean is taken over a window of 4 x 4 modules.
    _QXBI_ThresholdDynMean_8u_C1R(upright, side, binary, side, QXBI_SIZE{side, side}, QXBI_SIZE{4 * M, 4 * M}, 0, 0,
                                  thBuf);

    int k = 0;
    // Groups tile the 16 x 16 module grid, 4 across and 8 down. Inside a group, modules are listed
    // row by row.
    for (int g = 0; g < 32; ++g) {
        if (isReferenceGroup(g)) continue;
        const int c0 = 4 * (g % 4), r0 = 2 * (g / 4);
        for (int rr = 0; rr < 2; ++rr)
            for (int cc = 0; cc < 4; ++cc) {
                modules[2 * k] = c0 + cc;
                modules[2 * k + 1] = r0 + rr;
                ++k;
            }
    }
    // Only the central s x s pixels of each module are summed, leaving a margin of t. For example,
    // M = 5 gives t = 1 and s = 3.
    const int t = M / 3, s = M - 2 * t;
    for (int i = 0; i < 192; ++i) {
        const int mc = modules[2 * i], mr = modules[2 * i + 1];
        uint32_t sum = 0;
        for (int y = 0; y < s; ++y) {
            const uint8_t* row = binary + (mr * M + t + y) * side + mc * M + t;
            for (int x = 0; x < s; ++x) sum += row[x];
        }
        // A module reads dark when its sampled pixels average at most 153. The bit is then
        // inverted on modules whose column plus row is odd.
        const uint32_t dark = sum <= 153u * static_cast<uint32_t>(s * s) ? 1u : 0u;
        bits[i] = dark ^ static_cast<uint32_t>((mc + mr) & 1);
    }
    // Any nonzero result from the correction leaves the slot invalid.
    if (QXBI_ErrorCorrect(bits, kChecks, kSymbols, symbols, ecBuf) != 0) return;

    float q[2], P0[2], P1[2], P3[2];
    const float cq[2] = {8 * fM, 8 * fM}, a0[2] = {2 * fM, 2 * fM}, a1[2] = {14 * fM, 2 * fM},
                a3[2] = {2 * fM, 14 * fM};
    _QXBI_HomographTransform_32f(cq, H, q);
    _QXBI_HomographTransform_32f(a0, H, P0);
    _QXBI_HomographTransform_32f(a1, H, P1);
    _QXBI_HomographTransform_32f(a3, H, P3);
    // A zero-length edge gives non-finite directions, and the check below rejects them before
    // anything is written.
    const float la = dist(P1, P0), lb = dist(P3, P0);
    const float dA[2] = {(P1[0] - P0[0]) / la, (P1[1] - P0[1]) / la};
    const float dB[2] = {(P3[0] - P0[0]) / lb, (P3[1] - P0[1]) / lb};
    if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(dA[0]) || !std::isfinite(dA[1]) ||
        !std::isfinite(dB[0]) || !std::isfinite(dB[1]))
        return;
    // Reached only when every check passed. The code holds the last 12 symbols in reverse order,
    // and only a success raises `count`.
    for (int j = 0; j < 12; ++j) res->code[slot][j] = static_cast<uint8_t>(symbols[23 - j]);
    res->centre[slot][0] = q[0];
    res->centre[slot][1] = q[1];
    res->dirA[slot][0] = dA[0];
    res->dirA[slot][1] = dA[1];
    res->dirB[slot][0] = dB[0];
    res->dirB[slot][1] = dB[1];
    res->valid[slot] = 1;
    res->count += 1;
}

}  // namespace

extern "C" {

void _QXBI_DeCodeBufferSize_8u(uint64_t* size) { *size = decodeSize(); }

QXB_ALG_STATUS QXBI_DeCodeBufferSize_8u(uint64_t* size) {
    if (!size) return QXB_STS_ERR_NULL_PTR;
    _QXBI_DeCodeBufferSize_8u(size);
    return QXB_STS_OK;
}

void _QXBI_DeCode_8u(int32_t count, const float* corners, const uint8_t* img, int32_t step, QXBI_SIZE size,
                     QXBI_DECODE_RESULT* result, void* buffer) {
    // Counts above the slot limit are clamped to it.
    const int n = count < kSlots ? count : kSlots;
    // The blocks hold f32 and u32 arrays: from a buffer off a 4-byte
    // boundary no mark is read.
    if (!qx::common::aligned4(buffer)) {
        // With a misaligned buffer, every requested slot is still marked invalid.
        for (int i = 0; i < n; ++i) result->valid[i] = 0;
        return;
    }
    // Each mark reads 8 floats, its four corners as (x, y) in the order p0 to p3. All marks share
    // the one buffer.
    for (int i = 0; i < n; ++i) decodeOne(corners + 8 * i, img, step, size, result, i, static_cast<uint8_t*>(buffer));
}

QXB_ALG_STATUS QXBI_DeCode_8u(int32_t count, const float* corners, const uint8_t* img, int32_t step, QXBI_SIZE size,
                              QXBI_DECODE_RESULT* result, void* buffer) {
    // The count is checked before any pointer.
    if (count < 1 || count > kSlots) return QXB_STS_ERR_BAD_ARG;
    if (!corners) return QXB_STS_ERR_NULL_PTR;
    if (!img || !result) return QXB_STS_ERR_NULL_PTR;
    if (!buffer) return QXB_STS_ERR_NULL_PTR;
    if (!qx::common::aligned4(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    // Rows must be tightly packed, one byte per pixel, and the image at least 60 x 60.
    if (step != size.width) return QXB_STS_ERR_BAD_ARG;
    if (size.height < 60 || size.width < 60) return QXB_STS_ERR_BAD_ARG;
    _QXBI_DeCode_8u(count, corners, img, step, size, result, buffer);
    return QXB_STS_OK;
}

}  // extern "C"
