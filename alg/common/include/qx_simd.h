// The one decision of which vector forms the library may run: the usable SIMD
// level of the processor, read once from CPUID and the operating system's
// enabled register state, capped by the one test override. Every kernel with
// vector forms picks its form from usableSimdLevel(); every form gives the
// bits of the plain one, so the level changes only the speed. Internal to the
// library; never installed.
#ifndef QX_QX_SIMD_H_
#define QX_QX_SIMD_H_

#include <atomic>
#include <cpuid.h>
#include <cstdint>

namespace qx::common {

// The vector forms, each level including the ones below it.
enum class SimdLevel : int {
    kPlain = 0,   // baseline x86-64 (SSE2)
    kSse42 = 1,   // SSE up to 4.2: the level at which the _SSE twins are taken
    kAvx2 = 2,    // AVX2 and FMA with the YMM state enabled by the system
    kAvx512 = 3,  // AVX-512 F, CD, BW, DQ and VL with the ZMM state enabled
};

// The test override: the highest level the library may use (shared by every
// translation unit of the library and the tests linked with it).
inline std::atomic<int> gSimdLevelCap{static_cast<int>(SimdLevel::kAvx512)};

namespace {

inline bool cpuBit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

inline uint64_t enabledStateMask() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// The processor's own level, read from CPUID.
inline SimdLevel detectSimdLevel() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 1) return SimdLevel::kPlain;
    __cpuid_count(1, 0, a, b, c, d);
    const uint32_t ecx1 = c;
    // SSE3 (0), SSSE3 (9), SSE4.1 (19), SSE4.2 (20).
    if (!cpuBit(ecx1, 0) || !cpuBit(ecx1, 9) || !cpuBit(ecx1, 19) || !cpuBit(ecx1, 20)) return SimdLevel::kPlain;
    // AVX (28), FMA (12) and the system's XSAVE support (27) with XMM and YMM state on.
    if (!cpuBit(ecx1, 27) || !cpuBit(ecx1, 28) || !cpuBit(ecx1, 12) || maxLeaf < 7) return SimdLevel::kSse42;
    const uint64_t xcr0 = enabledStateMask();
    if ((xcr0 & 0x6u) != 0x6u) return SimdLevel::kSse42;
    __cpuid_count(7, 0, a, b, c, d);
    const uint32_t ebx7 = b;
    if (!cpuBit(ebx7, 5)) return SimdLevel::kSse42;  // AVX2
    // AVX-512 F (16), DQ (17), CD (28), BW (30), VL (31), opmask and ZMM state on.
    const bool avx512 = cpuBit(ebx7, 16) && cpuBit(ebx7, 17) && cpuBit(ebx7, 28) && cpuBit(ebx7, 30) &&
                        cpuBit(ebx7, 31) && (xcr0 & 0xE0u) == 0xE0u;
    return avx512 ? SimdLevel::kAvx512 : SimdLevel::kAvx2;
}

// AVX-512 VBMI (byte permutes across a register), asked beside kAvx512.
inline bool cpuHasAvx512Vbmi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return cpuBit(c, 1);
}

// The level the library may use: the processor's (asked once per process part
// that includes this; CPUID is slow under a hypervisor) capped by the override.
inline SimdLevel usableSimdLevel() {
    static const SimdLevel kDetected = detectSimdLevel();
    const int cap = gSimdLevelCap.load(std::memory_order_relaxed);
    return static_cast<int>(kDetected) < cap ? kDetected : static_cast<SimdLevel>(cap);
}

inline bool simdAtLeast(SimdLevel level) { return static_cast<int>(usableSimdLevel()) >= static_cast<int>(level); }

// Tests cap the level to run a lower form through the public entry points.
inline void setSimdLevelCap(SimdLevel cap) { gSimdLevelCap.store(static_cast<int>(cap), std::memory_order_relaxed); }

}  // namespace
}  // namespace qx::common

#endif  // QX_QX_SIMD_H_
