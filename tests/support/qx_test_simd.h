// The vector forms a test can run on this CPU, from the library's one SIMD-level
// query; the forms it cannot run are named once on the output.
#ifndef QX_QX_TEST_SIMD_H_
#define QX_QX_TEST_SIMD_H_

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "qx_simd.h"

namespace qxtest {

inline const char* simdLevelName(qx::common::SimdLevel level) {
    switch (level) {
        case qx::common::SimdLevel::kPlain:
            return "plain";
        case qx::common::SimdLevel::kSse42:
            return "SSE4.2";
        case qx::common::SimdLevel::kAvx2:
            return "AVX2";
        default:
            return "AVX-512";
    }
}

// The levels of `wanted` that this CPU has, in order: the processor's own
// level, whatever cap a test (or an earlier test of the program) left set,
// so that a capped caller still gets every level run.
inline std::vector<qx::common::SimdLevel> simdLevelsRun(std::initializer_list<qx::common::SimdLevel> wanted) {
    static const qx::common::SimdLevel kCpu = qx::common::detectSimdLevel();
    std::vector<qx::common::SimdLevel> out;
    for (qx::common::SimdLevel level : wanted) {
        if (static_cast<int>(kCpu) >= static_cast<int>(level))
            out.push_back(level);
        else
            std::printf("no %s on this CPU: that form is not run\n", simdLevelName(level));
    }
    return out;
}

// Runs body(level) at every SIMD level this CPU offers, the library capped at
// that level; the usable level is restored after.
template <typename Body>
void atEveryLevel(Body body) {
    for (const qx::common::SimdLevel level :
         simdLevelsRun({qx::common::SimdLevel::kPlain, qx::common::SimdLevel::kSse42, qx::common::SimdLevel::kAvx2,
                        qx::common::SimdLevel::kAvx512})) {
        qx::common::setSimdLevelCap(level);
        body(level);
    }
    qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
}

}  // namespace qxtest

#endif  // QX_QX_TEST_SIMD_H_
