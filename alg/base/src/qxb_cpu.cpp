// CPU level, AVX level, FMA flag and feature record from CPUID.
#include "qxb_base.h"
#include "qxb_cpu_decode.h"

#include <cpuid.h>
#include <cstring>

namespace qxb::cpu {
namespace {

constexpr bool Bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

}  // namespace

CpuidRegs ReadCpuid() {
    CpuidRegs r;
    unsigned a = 0, b = 0, c = 0, d = 0;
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

uint32_t SseLevel(const CpuidRegs& r) {
    // Each level counts only when every lower one is present.
    uint32_t level = 0;
    if (!Bit(r.edx1, 25)) return level;
    level = QXB_CPU_SSE;
    if (!Bit(r.edx1, 26)) return level;
    level = QXB_CPU_SSE2;
    if (!Bit(r.ecx1, 0)) return level;
    level = QXB_CPU_SSE3;
    if (!Bit(r.ecx1, 9)) return level;
    level = QXB_CPU_SSSE3;
    if (!Bit(r.ecx1, 19)) return level;
    level = QXB_CPU_SSE41;
    if (!Bit(r.ecx1, 20)) return level;
    return QXB_CPU_SSE42;
}

uint32_t AvxLevel(const CpuidRegs& r) {
    uint32_t level = QXB_CPU_NO_AVX;
    if (Bit(r.ecx1, 28)) level = Bit(r.ebx7, 5) ? QXB_CPU_AVX2 : QXB_CPU_AVX;
    if (!Bit(r.ecx1, 27)) return QXB_CPU_NO_AVX;                      // OSXSAVE
    if (!Bit(r.eax0d, 1) || !Bit(r.eax0d, 2)) return QXB_CPU_NO_AVX;  // SSE and AVX state
    return level;
}

uint32_t FmaFlag(const CpuidRegs& r) {
    if (AvxLevel(r) == QXB_CPU_NO_AVX) return 0;
    return Bit(r.ecx1, 12) ? 1u : 0u;
}

void Features(const CpuidRegs& r, uint8_t* f) {
    std::memset(f, 0, sizeof(QXB_CPU_FEATURE));
    const uint32_t baseFamily = (r.eax1 >> 8) & 0xFu;
    if (baseFamily < 6) return;
    f[QXB_CPU_FEATURE_MMX] = Bit(r.edx1, 23);
    f[QXB_CPU_FEATURE_SSE] = Bit(r.edx1, 25);
    f[QXB_CPU_FEATURE_SSE2] = Bit(r.edx1, 26);
    f[QXB_CPU_FEATURE_SSE3] = Bit(r.ecx1, 0);
    f[QXB_CPU_FEATURE_SSSE3] = Bit(r.ecx1, 9);
    f[QXB_CPU_FEATURE_SSE41] = Bit(r.ecx1, 19);
    f[QXB_CPU_FEATURE_SSE42] = Bit(r.ecx1, 20);
    f[QXB_CPU_FEATURE_POPCNT] = Bit(r.ecx1, 23);
    f[QXB_CPU_FEATURE_AVX] = Bit(r.ecx1, 27) && Bit(r.ecx1, 28);
    f[QXB_CPU_FEATURE_FMA] = Bit(r.ecx1, 12);
    f[QXB_CPU_FEATURE_AVX2] = Bit(r.ebx7, 5);
    f[QXB_CPU_FEATURE_AVX512F] = Bit(r.ebx7, 16);
    f[QXB_CPU_FEATURE_AVX512BW] = Bit(r.ebx7, 30);
    f[QXB_CPU_FEATURE_AVX512CD] = Bit(r.ebx7, 28);
    f[QXB_CPU_FEATURE_AVX512DQ] = Bit(r.ebx7, 17);
    f[QXB_CPU_FEATURE_AVX512ER] = Bit(r.ebx7, 27);
    f[QXB_CPU_FEATURE_AVX512IFMA] = Bit(r.ebx7, 21);
    f[QXB_CPU_FEATURE_AVX512PF] = Bit(r.ebx7, 26);
    f[QXB_CPU_FEATURE_AVX512VBMI] = Bit(r.ecx7, 1);
    f[QXB_CPU_FEATURE_AVX512VL] = Bit(r.ebx7, 31);
}

}  // namespace qxb::cpu

extern "C" {

void _QXB_CheckCpuSse(uint32_t* level) { *level = qxb::cpu::SseLevel(qxb::cpu::ReadCpuid()); }

QXB_ALG_STATUS QXB_CheckCpuSse(uint32_t* level) {
    if (level == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuSse(level);
    return QXB_STS_OK;
}

void _QXB_CheckCpuAvx(uint32_t* level) { *level = qxb::cpu::AvxLevel(qxb::cpu::ReadCpuid()); }

QXB_ALG_STATUS QXB_CheckCpuAvx(uint32_t* level) {
    if (level == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuAvx(level);
    return QXB_STS_OK;
}

void _QXB_CheckCpuFma(uint32_t* flag) { *flag = qxb::cpu::FmaFlag(qxb::cpu::ReadCpuid()); }

QXB_ALG_STATUS QXB_CheckCpuFma(uint32_t* flag) {
    if (flag == nullptr) return QXB_STS_ERR_NULL_PTR;
    _QXB_CheckCpuFma(flag);
    return QXB_STS_OK;
}

void _QXB_GetCpuFeature(uint8_t* feature) { qxb::cpu::Features(qxb::cpu::ReadCpuid(), feature); }

}  // extern "C"
