// The shared scratch carver: layout, null-base counting and the overflow policy.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qx_scratch.h"

namespace {

using qx::common::ScratchCarver;

// Tests the scratch carver, which lays out a run of blocks either inside a caller's buffer or,
// with no base, only to total the bytes such a layout needs. Each block starts at the previous end
// rounded up to 128 bytes, so a null-base pass and a real pass over the same sizes agree on the
// total. Once any size product, rounding or running end overflows, the carver keeps its overflow
// flag and hands out only null pointers.
TEST(ScratchCarver, BlocksStartOn128ByteBoundariesAndMatchTheNullBaseCount) {
    alignas(128) static uint8_t buffer[1024];
    ScratchCarver sized;
    ScratchCarver real(buffer);
    // Rounded to 128 each, these take 128, 0, 128, 128, 256 and 128 bytes, which sum to 768.
    const uint64_t counts[] = {1, 0, 127, 128, 129, 33};
    std::vector<uint8_t*> blocks;
    for (uint64_t n : counts) {
        EXPECT_EQ(sized.take<uint8_t>(n), nullptr);
        blocks.push_back(real.take<uint8_t>(n));
    }
    // Offsets 0, 128, 128 (empty block), 256, 384, 640; end 768.
    const uint64_t offsets[] = {0, 128, 128, 256, 384, 640};
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i] - buffer, static_cast<ptrdiff_t>(offsets[i])) << i;
    EXPECT_EQ(sized.bytes(), 768u);
    EXPECT_EQ(real.bytes(), sized.bytes());
    EXPECT_FALSE(sized.overflow());
}

TEST(ScratchCarver, ElementSizesAndRowsTimesColumns) {
    ScratchCarver c;
    c.take<double>(17);    // 136 -> 256
    c.take<float>(3, 11);  // 132 -> 256
    c.takeBytes(1);        // 128
    EXPECT_EQ(c.bytes(), 640u);
}

TEST(ScratchCarver, EveryOverflowIsSticky) {
    struct Case {
        const char* what;
        void (*carve)(ScratchCarver&);
    };
    const Case cases[] = {
        {"element product", [](ScratchCarver& c) { c.take<double>(UINT64_MAX / 4); }},
        {"rows x cols", [](ScratchCarver& c) { c.take<uint8_t>(uint64_t{1} << 32, uint64_t{1} << 32); }},
        {"rounding", [](ScratchCarver& c) { c.takeBytes(UINT64_MAX - 100); }},
        {"end offset",
         [](ScratchCarver& c) {
             // Two halves of 2^63 fit alone but their sum, 2^64, does not fit the end offset.
             c.takeBytes(uint64_t{1} << 63);
             c.takeBytes(uint64_t{1} << 63);
         }},
        {"set by the caller", [](ScratchCarver& c) { c.setOverflow(); }},
    };
    for (const Case& k : cases) {
        alignas(128) static uint8_t buffer[256];
        ScratchCarver c(buffer);
        // The earlier block means the overflow must be raised from a carver already in use.
        c.takeBytes(10);
        k.carve(c);
        EXPECT_TRUE(c.overflow()) << k.what;
        // Nothing after an overflow is handed out.
        EXPECT_EQ(c.take<uint8_t>(1), nullptr) << k.what;
        EXPECT_TRUE(c.overflow()) << k.what;
    }
}

TEST(ScratchCarver, HelperArithmetic) {
    uint64_t r = 7;
    EXPECT_FALSE(qx::common::mulFits(uint64_t{1} << 32, uint64_t{1} << 32, &r));
    // On failure the output is left untouched, so the 7 placed before the call stays.
    EXPECT_EQ(r, 7u);
    EXPECT_TRUE(qx::common::mulFits(uint64_t{1} << 31, uint64_t{1} << 32, &r));
    EXPECT_EQ(r, uint64_t{1} << 63);
    EXPECT_FALSE(qx::common::addFits(UINT64_MAX, 1, &r));
    // A negative count is taken as zero elements.
    EXPECT_EQ(qx::common::countOf(-5), 0u);
    EXPECT_EQ(qx::common::countOf(5), 5u);
    EXPECT_EQ(qx::common::round128(0), 0u);
    EXPECT_EQ(qx::common::round128(129), 256u);
}

}  // namespace
