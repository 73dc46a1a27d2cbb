// Test-only stand-in for the scratch carver: the same blocks in the same
// order, each followed by a gap of its own (the block's rounding plus
// kGappedScratchGap bytes). Included before a source file of the area, it
// replaces the carver of that file (#define below), so the routine runs with
// its blocks placed apart. While armed, every gap of a carve on a real base
// is filled with a canary and, under AddressSanitizer, poisoned: a kernel
// that reads or writes past its own block into the gap is reported by ASan,
// and a write is also seen in the canary afterwards (release builds).
//
// Several carvers may lay blocks over the same memory (a routine whose
// phases share an area, or a routine carving inside a block of its caller):
// a gap byte that lies in any block given out is never poisoned nor
// checked, so the gaps of a routine nested in another's block are checked
// where the test calls that routine itself.
#ifndef QX_TESTS_TARGET_GAPPED_SCRATCH_H_
#define QX_TESTS_TARGET_GAPPED_SCRATCH_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "qx_scratch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QX_GAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_GAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QX_GAP_POISON(p, n) ((void)(p), (void)(n))
#define QX_GAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qxtest {

inline constexpr uint64_t kGappedScratchGap = 256;
inline constexpr uint8_t kGapCanary = 0xC5;

struct GapSpan {
    uint8_t* p;
    uint64_t n;
};

// The blocks and gaps of the carves since the last arm (one registry for
// the whole program).
struct GapRegistry {
    std::mutex m;
    bool armed = false;
    std::vector<GapSpan> blocks;
    std::vector<GapSpan> gaps;

    bool inBlock(const uint8_t* q) const {
        for (const GapSpan& b : blocks)
            if (q >= b.p && q < b.p + b.n) return true;
        return false;
    }
};

inline GapRegistry& gapRegistry() {
    static GapRegistry r;
    return r;
}

// Starts recording: carves on a real base from now on get poisoned gaps.
inline void armGaps() {
    GapRegistry& r = gapRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.armed = true;
    r.blocks.clear();
    r.gaps.clear();
}

// Stops recording, lifts the poison and returns the gap bytes (outside every
// block) whose canary was overwritten.
inline int64_t disarmGaps() {
    GapRegistry& r = gapRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    int64_t damaged = 0;
    for (const GapSpan& g : r.gaps) {
        QX_GAP_UNPOISON(g.p, g.n);
        for (uint64_t i = 0; i < g.n; ++i)
            if (!r.inBlock(g.p + i) && g.p[i] != kGapCanary) ++damaged;
    }
    r.armed = false;
    r.blocks.clear();
    r.gaps.clear();
    return damaged;
}

// Records a block and its gap: the gap bytes outside every block recorded so
// far get the canary and the poison, and the block is made addressable.
// Only the new block's own bytes and gap change state, so a carve on one
// thread never touches memory another thread is working in.
inline void recordBlock(uint8_t* p, uint64_t bytes, uint64_t span) {
    GapRegistry& r = gapRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.armed) return;
    for (const GapSpan& b : r.blocks)
        if (b.p == p && b.n == bytes) return;  // the same carve again
    r.blocks.push_back(GapSpan{p, bytes});
    QX_GAP_UNPOISON(p, bytes);
    const GapSpan gap{p + bytes, span - bytes};
    r.gaps.push_back(gap);
    // An earlier carve over the same memory may have poisoned part of it.
    QX_GAP_UNPOISON(gap.p, gap.n);
    // Runs of gap bytes outside every block.
    uint64_t i = 0;
    while (i < gap.n) {
        if (r.inBlock(gap.p + i)) {
            ++i;
            continue;
        }
        uint64_t j = i;
        while (j < gap.n && !r.inBlock(gap.p + j)) gap.p[j++] = kGapCanary;
        QX_GAP_POISON(gap.p + i, j - i);
        i = j;
    }
}

}  // namespace qxtest

namespace qx::common {
namespace {

// The carver with every block followed by its gap, recorded as it is placed.
struct GappedBlocks {
    static constexpr uint64_t kGap = qxtest::kGappedScratchGap;
    static void placed(uint8_t* p, uint64_t bytes, uint64_t span) { qxtest::recordBlock(p, bytes, span); }
};
using GappedCarver = BasicScratchCarver<GappedBlocks>;

}  // namespace
}  // namespace qx::common

#define ScratchCarver GappedCarver

#endif  // QX_TESTS_TARGET_GAPPED_SCRATCH_H_
