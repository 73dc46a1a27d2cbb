// CPU level, AVX level, FMA flag and feature record from CPUID.
#include "qxb_base.h"
#include "qxb_cpu_decode.h"

#include <cpuid.h>
#include <cstring>

namespace qx::base {
namespace {

// Extracts one register bit as a bool; the bit positions used below are the standard CPUID feature
// bit positions.
constexpr bool bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

}  // namespace

CpuidRegs readCpuid() {
    CpuidRegs r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_max with leaf 0 reports the highest basic leaf. Leaves above it are not queried,
    // so their fields stay zero and the decoders read every bit from them as absent.
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf >= 1) {
        __cpuid_count(1, 0, a, b, c, d);
        r.eax1 = a;
        r.ecx1 = c;
        r.edx1 = d;
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.ebx7 = b;
        r.ecx7 = c;
    }
    if (maxLeaf >= 0x0D) {
        __cpuid_count(0x0D, 0, a, b, c, d);
        r.eax0d = a;
    }
    return r;
}

uint32_t sseLevel(const CpuidRegs& r) {
    // Each level counts only when every lower one is present.
    uint32_t level = 0;
    // Example: the SSE, SSE2 and SSE3 bits are set, the SSSE3 bit (ecx1 bit 9) is clear and the
    // SSE4.1 bit is set; the walk stops at bit 9 and returns QXB_CPU_SSE3.
    if (!bit(r.edx1, 25)) return level;
    level = QXB_CPU_SSE;
    if (!bit(r.edx1, 26)) return level;
    level = QXB_CPU_SSE2;
    if (!bit(r.ecx1, 0)) return level;
    level = QXB_CPU_SSE3;
    if (!bit(r.ecx1, 9)) return level;
    level = QXB_CPU_SSSE3;
    if (!bit(r.ecx1, 19)) return level;
    level = QXB_CPU_SSE41;
    if (!bit(r.ecx1, 20)) return level;
    return QXB_CPU_SSE42;
}

uint32_t avxLevel(const CpuidRegs& r) {
    uint32_t level = QXB_CPU_NO_AVX;
    // The level is picked first from the AVX bit (ecx1 bit 28) and the AVX2 bit (ebx7 bit 5). The
    // AVX2 bit alone, without bit 28, leaves QXB_CPU_NO_AVX.
    if (bit(r.ecx1, 28)) level = bit(r.ebx7, 5) ? QXB_CPU_AVX2 : QXB_CPU_AVX;
    // Both gates below override that level. Without OSXSAVE, or without both state bits 1 and 2 in
    // leaf 0x0D EAX, the result is QXB_CPU_NO_AVX even when bit 28 is set.
    if (!bit(r.ecx1, 27)) return QXB_CPU_NO_AVX;                      // OSXSAVE
    if (!bit(r.eax0d, 1) || !bit(r.eax0d, 2)) return QXB_CPU_NO_AVX;  // SSE and AVX state
    return level;
}

uint32_t fmaFlag(const CpuidRegs& r) {
    // FMA (ecx1 bit 12) counts only on top of a usable AVX level, so it is subject to the same
    // OSXSAVE and leaf 0x0D gates.
    if (avxLevel(r) == QXB_CPU_NO_AVX) return 0;
    return bit(r.ecx1, 12) ? 1u : 0u;
}

void features(const CpuidRegs& r, uint8_t* f) {
    std::memset(f, 0, sizeof(QXB_CPU_FEATURE));
    // Base family is EAX bits 8 to 11 of leaf 1. Below 6 the record stays all zero after the clear
    // above.
    const uint32_t baseFamily = (r.eax1 >> 8) & 0xFu;
    if (baseFamily < 6) return;
    f[QXB_CPU_FEATURE_MMX] = bit(r.edx1, 23);
    f[QXB_CPU_FEATURE_SSE] = bit(r.edx1, 25);
    f[QXB_CPU_FEATURE_SSE2] = bit(r.edx1, 26);
    f[QXB_CPU_FEATURE_SSE3] = bit(r.ecx1, 0);
    f[QXB_CPU_FEATURE_SSSE3] = bit(r.ecx1, 9);
    f[QXB_CPU_FEATURE_SSE41] = bit(r.ecx1, 19);
    f[QXB_CPU_FEATURE_SSE42] = bit(r.ecx1, 20);
    f[QXB_CPU_FEATURE_POPCNT] = bit(r.ecx1, 23);
    // Unlike avxLevel, this entry needs only OSXSAVE and the AVX bit, not the leaf 0x0D state
    // bits. The other entries copy single bits with no such gating.
    f[QXB_CPU_FEATURE_AVX] = bit(r.ecx1, 27) && bit(r.ecx1, 28);
    f[QXB_CPU_FEATURE_FMA] = bit(r.ecx1, 12);
    f[QXB_CPU_FEATURE_AVX2] = bit(r.ebx7, 5);
    f[QXB_CPU_FEATURE_AVX512F] = bit(r.ebx7, 16);
    f[QXB_CPU_FEATURE_AVX512BW] = bit(r.ebx7, 30);
    f[QXB_CPU_FEATURE_AVX512CD] = bit(r.ebx7, 28);
    f[QXB_CPU_FEATURE_AVX512DQ] = bit(r.ebx7, 17);
    f[QXB_CPU_FEATURE_AVX512ER] = bit(r.ebx7, 27);
    f[QXB_CPU_FEATURE_AVX512IFMA] = bit(r.ebx7, 21);
    f[QXB_CPU_FEATURE_AVX512PF] = bit(r.ebx7, 26);
    f[QXB_CPU_FEATURE_AVX512VBMI] = bit(r.ecx7, 1);
    f[QXB_CPU_FEATURE_AVX512VL] = bit(r.ebx7, 31);
}

}  // namespace qx::base

extern "C" {

void _QXB_CheckCpuSse(uint32_t* level) { *level = qx::base::sseLevel(qx::base::readCpuid()); }

// Each call executes CPUID again. The underscored form writes with no null check; this one rejects
// a null output first.
QXB_ALG_STATUS QXB_CheckCpuSse(uint32_t* level) {
    if (level == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuSse(level);
    return QXB_STS_OK;
}

void _QXB_CheckCpuAvx(uint32_t* level) { *level = qx::base::avxLevel(qx::base::readCpuid()); }

QXB_ALG_STATUS QXB_CheckCpuAvx(uint32_t* level) {
    if (level == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuAvx(level);
    return QXB_STS_OK;
}

void _QXB_CheckCpuFma(uint32_t* flag) { *flag = qx::base::fmaFlag(qx::base::readCpuid()); }

QXB_ALG_STATUS QXB_CheckCpuFma(uint32_t* flag) {
    if (flag == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuFma(flag);
    return QXB_STS_OK;
}

void _QXB_GetCpuFeature(uint8_t* feature) { qx::base::features(qx::base::readCpuid(), feature); }

}  // extern "C"
