// The AVX2 form of the refinement's sums of tile products (calib_normal.h):
// four sums a vector, the rows in groups of at most nine vectors held in
// registers over the tile.
#include <immintrin.h>

#include <cstdint>

#include "calib_normal_wide.h"

namespace qx::calib {
namespace {

struct Avx2Vec {
    using Vec = __m256d;
    static constexpr int32_t kLanes = 4;
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, Vec x) { _mm256_storeu_pd(p, x); }
    static Vec broadcast(double x) { return _mm256_set1_pd(x); }
    static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
    static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
};

}  // namespace

// Rows 0-1 (8 vectors), 2-4 (9), 5-7 (7), 8-12 (7).
void accumulateTileAvx2(const double* tile, int32_t len, ArrowSums* s) {
    accumulateRows<Avx2Vec, 0, 2>(tile, len, s);
    accumulateRows<Avx2Vec, 2, 5>(tile, len, s);
    accumulateRows<Avx2Vec, 5, 8>(tile, len, s);
    accumulateRows<Avx2Vec, 8, 13>(tile, len, s);
}

}  // namespace qx::calib
