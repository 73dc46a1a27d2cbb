// Private helpers of the run-length region labelling shared by the plain and
// the SSE files: block carving, capacities, the run scan and the labelling
// driver.
#ifndef QX_REGION_INTERNAL_H_
#define QX_REGION_INTERNAL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qxbi_region.h"
#include "qx_scratch.h"

using qx::common::round128;

namespace qx::base {
// Definitions have internal linkage: the SSE file includes this header too.
namespace {

struct Caps {
    int64_t d;  // domain (and label) capacity
    int64_t r;  // run capacity
};

// Worst-case capacities. The run capacity is at least height x ceil(width / 2)
// (width x height for the multi-class form, whose runs may touch), and the
// domain table, which also holds one slot per provisional label, at least that.
inline Caps capacities(QXBI_SIZE s, uint32_t conn, bool multi) {
    if (s.width < 1 || s.height < 1) return {0, 0};
    const int64_t w = s.width, h = s.height;
    const int64_t m = (std::max(w, h) + 1) * std::min(w, h);
    int64_t d, r;
    if (multi) {
        d = r = std::max(m, w * h);
    } else {
        const int64_t dp = (w == 1 || h == 1) ? m : (conn == 4 ? m >> 1 : m >> 2);
        const int64_t rp = conn == 4 ? dp : 2 * dp;
        r = std::max(rp, h * ((w + 1) / 2));
        d = std::max(dp, r);
    }
    const int64_t lim = INT32_MAX - 1;
    return {std::min(d, lim), std::min(r, lim)};
}

// Runs hold rows and columns in 16 bits, so the labelling covers the first
// 65536 rows and columns of a larger image; beyond them coordinates would wrap.
inline QXBI_SIZE labelSize(QXBI_SIZE s) {
    constexpr int32_t kMax = 65536;
    return QXBI_SIZE{std::min(s.width, kMax), std::min(s.height, kMax)};
}

inline uint64_t modelBytes(QXBI_SIZE s, Caps c) {
    if (s.width < 1 || s.height < 1) return 128;
    return 128 + round128(8 * uint64_t(c.d)) + round128(4 * uint64_t(s.height)) + round128(16 * uint64_t(c.r));
}

inline uint64_t scratchBytes(Caps c) { return round128(8 * (uint64_t(c.d) + 1)); }

// Whether a labelling of the size can use the scratch: its label
// equivalences are pairs of 32-bit words, so a block off their boundary is
// refused (nothing written); an empty size does not use the block.
inline bool scratchUsable(QXBI_SIZE s, const void* buffer) {
    return s.width < 1 || s.height < 1 || qx::common::alignedFor<QXBI_LABEL_EQUIV>(buffer);
}

// Run capacity recorded by the initialisation in the header's reserved word,
// so that the scan stops at the model's end even on odd input.
inline uint32_t modelRunCap(const QXBI_DOMAIN_ARRAY* m) { return m->reserved1; }

// Plain run scan of one row; appends at most cap - n runs at runs + n.
template <bool kMulti>
inline uint32_t scanRowPlain(const uint8_t* row, int32_t w, int32_t y, QXBI_DOMAIN_RUN* runs, uint32_t n,
                             uint32_t cap) {
    uint32_t x = 0;
    const uint32_t n0 = n;
    while (x < static_cast<uint32_t>(w)) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        if (n >= cap) break;
        const uint8_t v = row[x];
        uint32_t e = x;
        if (kMulti)
            while (e < uint32_t(w) && row[e] == v) ++e;
        else
            while (e < uint32_t(w) && row[e] != 0) ++e;
        QXBI_DOMAIN_RUN& r = runs[n++];
        r.row = uint16_t(y);
        r.first = uint16_t(x);
        r.last = uint16_t(e - 1);
        if (kMulti) r.cls = v;
        x = e;
    }
    return n - n0;
}

// Counts the runs of one row without writing them.
template <bool kMulti>
inline uint32_t countRowPlain(const uint8_t* row, int32_t w) {
    uint32_t n = 0;
    int32_t x = 0;
    while (x < w) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        const uint8_t v = row[x];
        ++n;
        if (kMulti)
            while (x < w && row[x] == v) ++x;
        else
            while (x < w && row[x] != 0) ++x;
    }
    return n;
}

}  // namespace

// Serial labelling after run extraction: clear the equivalence table, label
// the runs, form the domains.
void labelAndForm(QXBI_DOMAIN_ARRAY* model, QXBI_SIZE size, uint8_t* buffer, uint32_t conn, bool multi);

// Prepares header and scratch; returns the run capacity of the model.
uint32_t prepare(QXBI_DOMAIN_ARRAY* model, QXBI_SIZE size, uint32_t conn, bool multi);

// A row scan: appends the runs of row y (w pixels) at runs + n, up to cap;
// returns the number written.
using RowScan = uint32_t (*)(const uint8_t* row, int32_t w, int32_t y, QXBI_DOMAIN_RUN* runs, uint32_t n, uint32_t cap);

// Serial run extraction of a whole image with the given row scan (the plain
// or the SSE one), then the labelling. Defined in the plain file.
void findDomainSerial(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model, uint8_t* buffer,
                      uint32_t conn, QXBI_DOMAIN_ARRAY** out, bool multi, RowScan scan);

}  // namespace qx::base

#endif  // QX_REGION_INTERNAL_H_
