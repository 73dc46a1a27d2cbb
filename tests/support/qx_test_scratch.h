// Caller scratch filled with different byte patterns before a call: a
// routine whose outputs change with what its scratch held before reads bytes
// it never wrote, and gives different results from run to run in an
// application that reuses its buffers.
#ifndef QX_QX_TEST_SCRATCH_H_
#define QX_QX_TEST_SCRATCH_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace qxtest {

// The bytes of a call's outputs, appended field by field.
struct OutBytes {
    std::vector<uint8_t> b;
    template <class T>
    void add(const T* p, size_t n) {
        const uint8_t* q = reinterpret_cast<const uint8_t*>(p);
        b.insert(b.end(), q, q + n * sizeof(T));
    }
    template <class T>
    void add(const std::vector<T>& v) {
        add(v.data(), v.size());
    }
};

// How the scratch is filled before a call. kStale: random bytes, then one
// call on other input in the same scratch.
enum class ScratchFill { kZero, kOnes, kBytes7F, kRandom, kFloatNan, kHugeDouble, kStale };

inline const char* scratchFillName(ScratchFill f) {
    switch (f) {
        case ScratchFill::kZero:
            return "zero";
        case ScratchFill::kOnes:
            return "0xFF";
        case ScratchFill::kBytes7F:
            return "0x7F";
        case ScratchFill::kRandom:
            return "random";
        case ScratchFill::kFloatNan:
            return "float NaN";
        case ScratchFill::kHugeDouble:
            return "1e300";
        default:
            return "stale";
    }
}

// kRandom (and kStale) draw their bytes from a generator seeded with `seed`.
inline void fillScratch(uint8_t* p, uint64_t bytes, ScratchFill f, uint32_t seed = 5) {
    switch (f) {
        case ScratchFill::kZero:
            std::memset(p, 0, bytes);
            break;
        case ScratchFill::kOnes:
            std::memset(p, 0xFF, bytes);
            break;
        case ScratchFill::kBytes7F:
            std::memset(p, 0x7F, bytes);
            break;
        case ScratchFill::kFloatNan: {
            const float v = std::numeric_limits<float>::quiet_NaN();
            for (uint64_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(p + i, &v, 4);
            break;
        }
        case ScratchFill::kHugeDouble: {
            const double v = 1e300;
            for (uint64_t i = 0; i + 8 <= bytes; i += 8) std::memcpy(p + i, &v, 8);
            break;
        }
        default: {
            std::mt19937 g(seed);
            for (uint64_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(g());
            break;
        }
    }
}

// Fills with a 32-bit word repeated in memory order (its low byte first);
// a tail shorter than a word takes the word's first bytes. 0x7FC00000 is a
// float NaN in every word, 0x7FF80000 a double NaN in every 8 bytes, and
// 0xA5A5A5A5 or 0xCDCDCDCD the marks debug allocators leave.
inline void fillScratchWord(void* p, uint64_t bytes, uint32_t word) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (uint64_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(word >> (8 * (i % 4)));
}

constexpr std::initializer_list<ScratchFill> kEveryFill = {ScratchFill::kOnes,       ScratchFill::kBytes7F,
                                                           ScratchFill::kRandom,     ScratchFill::kFloatNan,
                                                           ScratchFill::kHugeDouble, ScratchFill::kStale};

// Runs `run(scratch, other)` on `bytes` of scratch (8-byte aligned) zeroed,
// then on the same scratch filled with each of `fills`: every run on the
// same input (`other` false) must give the output bytes of the first.
inline void expectScratchIndependent(uint64_t bytes, const std::function<OutBytes(void*, bool)>& run,
                                     std::initializer_list<ScratchFill> fills = kEveryFill) {
    std::vector<uint64_t> store(bytes / 8 + 2);
    uint8_t* p = reinterpret_cast<uint8_t*>(store.data());
    fillScratch(p, bytes, ScratchFill::kZero);
    const OutBytes ref = run(p, false);
    for (ScratchFill f : fills) {
        if (f == ScratchFill::kStale) {
            fillScratch(p, bytes, ScratchFill::kRandom);
            (void)run(p, true);
        } else {
            fillScratch(p, bytes, f);
        }
        const OutBytes got = run(p, false);
        size_t i = 0;
        while (i < got.b.size() && i < ref.b.size() && got.b[i] == ref.b[i]) ++i;
        EXPECT_TRUE(got.b == ref.b) << "scratch " << scratchFillName(f) << ": output byte " << i << " of "
                                    << ref.b.size() << " differs";
    }
}

}  // namespace qxtest

#endif  // QX_QX_TEST_SCRATCH_H_
