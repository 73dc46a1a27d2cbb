// 3x3 erosion of two-level images as a row pass and a column pass.
//
// A pass keeps a set centre only where both neighbours along the pass are set;
// the result carries the product of the neighbours modulo 256 (0/1 images
// stay 0/1, 0/255 images give 1 or 255), raised to 1 where that product
// wraps to 0 so that two set neighbours can never erase each other (16 x 16,
// 128 x 2). A neighbour outside the region counts as a factor 1.
#include <cstdint>
#include <cstring>

#include "erode.h"
#include "maxmin.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"
#include "qx_scratch.h"

namespace {

using qx::common::SimdLevel;
using SpanFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
using FusedFn = bool (*)(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t,
                         const uint8_t*);
using LowFn = bool (*)(const uint8_t*, int32_t);

// The steps of one form.
struct Form {
    SpanFn span;  // a pass, the general rule
    SpanFn min3;  // a pass on 0/1 rows
    FusedFn fused;
    LowFn low;
};

constexpr Form kBaseForm{qx::filter::erodeSpanBase, qx::filter::erodeMin3Base, qx::filter::erodeFusedBase,
                         qx::filter::erodeLowBase};
constexpr Form kAvx2Form{qx::filter::erodeSpanAvx2, qx::filter::erodeMin3Avx2, qx::filter::erodeFusedAvx2,
                         qx::filter::erodeLowAvx2};
constexpr Form kAvx512Form{qx::filter::erodeSpanAvx512, qx::filter::erodeMin3Avx512, qx::filter::erodeFusedAvx512,
                           qx::filter::erodeLowAvx512};

const Form& formFor(SimdLevel level) {
    if (level >= SimdLevel::kAvx512) return kAvx512Form;
    if (level >= SimdLevel::kAvx2) return kAvx2Form;
    return kBaseForm;
}

SpanFn spanFor(SimdLevel level) { return formFor(level).span; }

// Row pass of one row s of w bytes into r (not s itself); low: s holds only
// 0 and 1, so every rule is the minimum.
void rowPassInto(const uint8_t* s, uint8_t* r, int32_t w, bool low, const Form& f) {
    if (w == 1) {
        r[0] = s[0];
        return;
    }
    r[0] = qx::filter::erodeGate(s[0], s[1]);
    (low ? f.min3 : f.span)(s - 1, s, s + 1, r, 1, w - 1);
    r[w - 1] = qx::filter::erodeGate(s[w - 1], s[w - 2]);
}

// One erosion (row pass, then column pass) from in to out, which may be the
// same image: output row y is written only after input row y + 1 has been
// read. The row-pass results of three consecutive input rows stay in a ring
// of three rows in the scratch (w * h bytes hold it: h = 1 and 2 use fewer
// rows), so the image is read and written once. Where the three input rows
// of an output row hold only 0 and 1 both passes are the minimum and run
// fused; otherwise each pass takes the general step.
void erodeOnce(const uint8_t* in, int32_t inStep, uint8_t* out, int32_t outStep, int32_t w, int32_t h, uint8_t* ring,
               const Form& f) {
    auto srow = [&](int32_t y) { return in + static_cast<int64_t>(y) * inStep; };
    auto drow = [&](int32_t y) { return out + static_cast<int64_t>(y) * outStep; };
    auto slot = [&](int32_t y) { return ring + static_cast<int64_t>(y % 3) * w; };
    bool low[3] = {false, false, false};  // by slot: the row-pass result holds only 0 and 1
    // The row pass of input row y into its slot.
    auto rowPass = [&](int32_t y) {
        const bool srcLow = f.low(srow(y), w);
        rowPassInto(srow(y), slot(y), w, srcLow, f);
        low[y % 3] = srcLow || f.low(slot(y), w);
    };
    rowPass(0);
    if (h == 1) {
        // The column pass along a length of 1 copies.
        std::memcpy(drow(0), slot(0), static_cast<size_t>(w));
        return;
    }
    rowPass(1);
    qx::filter::erodeGateRow(slot(0), slot(1), drow(0), w);
    // Whether the next input row holds only 0 and 1, where a fused step has
    // already read it: -1 unknown.
    int nextLow = -1;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* s = srow(y + 1);
        const uint8_t* r0 = slot(y - 1);
        const uint8_t* r1 = slot(y);
        uint8_t* rNew = slot(y + 1);
        uint8_t* o = drow(y);
        const bool srcLow = nextLow >= 0 ? nextLow == 1 : f.low(s, w);
        nextLow = -1;
        if (srcLow && low[(y - 1) % 3] && low[y % 3]) {
            using qx::filter::min8;
            // The row after s, read along (the last output row reads none).
            const uint8_t* next = y + 2 < h ? srow(y + 2) : nullptr;
            if (w == 1) {
                rNew[0] = s[0];
                if (next) nextLow = next[0] <= 1;
            } else {
                rNew[0] = min8(s[0], s[1]);
                rNew[w - 1] = min8(s[w - 1], s[w - 2]);
                const bool innerLow = f.fused(s, rNew, r0, r1, o, 1, w - 1, next);
                if (next) nextLow = innerLow && (next[0] | next[w - 1]) <= 1;
            }
            o[0] = min8(min8(r0[0], r1[0]), rNew[0]);
            o[w - 1] = min8(min8(r0[w - 1], r1[w - 1]), rNew[w - 1]);
            low[(y + 1) % 3] = true;
        } else {
            rowPassInto(s, rNew, w, srcLow, f);
            low[(y + 1) % 3] = srcLow || f.low(rNew, w);
            const bool allLow = low[0] && low[1] && low[2];
            (allLow ? f.min3 : f.span)(r0, r1, rNew, o, 0, w);
        }
    }
    qx::filter::erodeGateRow(slot(h - 1), slot(h - 2), drow(h - 1), w);
}

}  // namespace

namespace qx::filter {

void erodeRow3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, SimdLevel level) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    const SpanFn span = spanFor(level);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = src + static_cast<int64_t>(y) * srcStep;
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStep;
        if (w == 1) {
            out[0] = in[0];
            continue;
        }
        out[0] = erodeGate(in[0], in[1]);
        span(in - 1, in, in + 1, out, 1, w - 1);
        out[w - 1] = erodeGate(in[w - 1], in[w - 2]);
    }
}

void erodeCol3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, SimdLevel level) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0) return;
    auto in = [&](int32_t y) { return src + static_cast<int64_t>(y) * srcStep; };
    auto out = [&](int32_t y) { return dst + static_cast<int64_t>(y) * dstStep; };
    if (h == 1) {
        std::memcpy(out(0), in(0), static_cast<size_t>(w));
        return;
    }
    const SpanFn span = spanFor(level);
    for (int32_t x = 0; x < w; ++x) out(0)[x] = erodeGate(in(0)[x], in(1)[x]);
    for (int32_t y = 1; y < h - 1; ++y) span(in(y - 1), in(y), in(y + 1), out(y), 0, w);
    for (int32_t x = 0; x < w; ++x) out(h - 1)[x] = erodeGate(in(h - 1)[x], in(h - 2)[x]);
}

void erode3x3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
              uint8_t* buffer, SimdLevel level) {
    if (roi.width <= 0 || roi.height <= 0) return;
    if (n <= 0) {
        _QXBI_Copy_8u_C1R(src, srcStep, dst, dstStep, roi);
        return;
    }
    const Form& f = formFor(level);
    // The first erosion reads the source directly, the others work in place.
    for (int32_t i = 0; i < n; ++i) {
        if (i == 0)
            erodeOnce(src, srcStep, dst, dstStep, roi.width, roi.height, buffer, f);
        else
            erodeOnce(dst, dstStep, dst, dstStep, roi.width, roi.height, buffer, f);
    }
}

}  // namespace qx::filter

extern "C" {

void _QXBI_Erode3x3BufferSize_8u(QXBI_SIZE roi, uint64_t* size) {
    *size = qx::common::round128(qx::filter::area64(roi.width, roi.height));
}

void _QXBI_ErodeRow3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    qx::filter::erodeRow3(src, srcStep, dst, dstStep, roi, qx::common::usableSimdLevel());
}

void _QXBI_ErodeCol3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi) {
    qx::filter::erodeCol3(src, srcStep, dst, dstStep, roi, qx::common::usableSimdLevel());
}

void _QXBI_Erode3x3_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int32_t n,
                           uint8_t* buffer) {
    qx::filter::erode3x3(src, srcStep, dst, dstStep, roi, n, buffer, qx::common::usableSimdLevel());
}

}  // extern "C"
