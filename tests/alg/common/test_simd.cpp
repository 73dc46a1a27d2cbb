// The shared SIMD-level query: it agrees with the compiler's own feature
// tests, and the test override caps it.
#include <gtest/gtest.h>

#include "qx_simd.h"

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

}  // namespace
