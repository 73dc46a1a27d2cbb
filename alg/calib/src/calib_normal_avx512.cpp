// The AVX-512 form of the refinement's sums of tile products
// (calib_normal.h): eight sums a vector, all 19 vectors of the sums held in
// registers over the tile.
#include <immintrin.h>

#include <cstdint>

#include "calib_normal_wide.h"

namespace qx::calib {
namespace {

struct Avx512Vec {
    using Vec = __m512d;
    static constexpr int32_t kLanes = 8;
    static Vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, Vec x) { _mm512_storeu_pd(p, x); }
    static Vec broadcast(double x) { return _mm512_set1_pd(x); }
    static Vec mul(Vec a, Vec b) { return _mm512_mul_pd(a, b); }
    static Vec add(Vec a, Vec b) { return _mm512_add_pd(a, b); }
};

}  // namespace

void accumulateTileAvx512(const double* tile, int32_t len, ArrowSums* s) {
    accumulateRows<Avx512Vec, 0, 13>(tile, len, s);
}

}  // namespace qx::calib
