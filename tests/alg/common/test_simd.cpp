// The shared SIMD-level query: it agrees with the compiler's own feature
// tests, and the test override caps it.
#include <gtest/gtest.h>

#include <vector>

#include "qx_simd.h"
#include "qx_test_simd.h"

namespace {

using qx::common::SimdLevel;

TEST(SimdLevel, AgreesWithTheCompilersFeatureTests) {
    __builtin_cpu_init();
    const SimdLevel level = qx::common::usableSimdLevel();
    const bool sse42 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
                        __builtin_cpu_supports("avx512vl");
    EXPECT_EQ(level >= SimdLevel::kSse42, sse42);
    EXPECT_EQ(level >= SimdLevel::kAvx2, avx2);
    EXPECT_EQ(level >= SimdLevel::kAvx512, avx512);
    if (level >= SimdLevel::kAvx512) {
        EXPECT_EQ(qx::common::cpuHasAvx512Vbmi(), static_cast<bool>(__builtin_cpu_supports("avx512vbmi")));
    }
}

TEST(SimdLevel, TheOverrideCapsButNeverRaises) {
    const SimdLevel detected = qx::common::usableSimdLevel();
    for (SimdLevel cap : {SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
        qx::common::setSimdLevelCap(cap);
        const SimdLevel expect = detected < cap ? detected : cap;
        EXPECT_EQ(qx::common::usableSimdLevel(), expect);
        EXPECT_EQ(qx::common::simdAtLeast(cap), detected >= cap);
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
    EXPECT_EQ(qx::common::usableSimdLevel(), detected);
}

// A test that left the cap lower (on purpose, or an earlier test of the
// same program) must still get every level of the processor run: the
// levels come from the processor, and each is capped in turn.
TEST(SimdLevel, EveryLevelRunsUnderAnEarlierCap) {
    const SimdLevel detected = qx::common::detectSimdLevel();
    for (SimdLevel cap : {SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
        qx::common::setSimdLevelCap(cap);
        std::vector<SimdLevel> seen, usable;
        qxtest::atEveryLevel([&](SimdLevel level) {
            seen.push_back(level);
            usable.push_back(qx::common::usableSimdLevel());
        });
        std::vector<SimdLevel> expect;
        for (SimdLevel level : {SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512})
            if (level <= detected) expect.push_back(level);
        EXPECT_EQ(seen, expect) << "cap " << static_cast<int>(cap);
        EXPECT_EQ(usable, expect) << "cap " << static_cast<int>(cap);
        EXPECT_EQ(qx::common::usableSimdLevel(), detected);
    }
}

}  // namespace
