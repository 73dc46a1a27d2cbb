// Ring sums of the corner candidate search (cornersearch.cpp) and their
// AVX2 form for eight neighbouring centres (cornersearch_avx2.cpp).
#ifndef QX_CORNERSEARCH_RINGS_H_
#define QX_CORNERSEARCH_RINGS_H_

#include <cstdint>

namespace qx::target {

// Cumulative ring sums around (x, y) for k = 1..R (64-bit; index k).
struct RingSums {
    int64_t s1[128], s2[128], s90[128], s180[128];
};

// The ring sums of the eight centres c0[j], j = 0..7, of an image with row
// step `stride`, whose rings 1..R all lie inside the image, one centre per
// 32-bit lane: the same integer sums as the plain form. Only at AVX level 2.
void ringSumsInside8Avx2(const uint8_t* c0, int64_t stride, int32_t R, RingSums* rs);

}  // namespace qx::target

#endif  // QX_CORNERSEARCH_RINGS_H_
