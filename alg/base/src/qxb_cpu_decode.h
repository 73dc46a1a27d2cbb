// Decoding of CPUID register values into the CPU level, AVX level, FMA flag
// and feature record. Kept apart from the CPUID instruction itself so tests
// can feed register values of processors they do not run on.
#ifndef QX_QXB_CPU_DECODE_H_
#define QX_QXB_CPU_DECODE_H_

#include <cstdint>

namespace qx::base {

// Registers of the CPUID leaves the queries read.
struct CpuidRegs {
    uint32_t eax1 = 0, ecx1 = 0, edx1 = 0;  // leaf 1
    uint32_t ebx7 = 0, ecx7 = 0;            // leaf 7, sub-leaf 0
    uint32_t eax0d = 0;                     // leaf 0x0D, sub-leaf 0
};

// Reads the leaves from the executing processor.
CpuidRegs readCpuid();

uint32_t sseLevel(const CpuidRegs& r);
uint32_t avxLevel(const CpuidRegs& r);
uint32_t fmaFlag(const CpuidRegs& r);
// Writes all 256 bytes.
void features(const CpuidRegs& r, uint8_t* feature);

}  // namespace qx::base

#endif  // QX_QXB_CPU_DECODE_H_
