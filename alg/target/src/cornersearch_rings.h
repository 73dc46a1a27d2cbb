// The vector forms of the corner candidate search (cornersearch.cpp): its
// ring sums for eight neighbouring centres, its four-point ring test of a
// row segment and the score comparison of its suppression, in AVX2 (cornersearch_avx2.cpp) and AVX-512
// (cornersearch_avx512.cpp).
#ifndef QX_CORNERSEARCH_RINGS_H_
#define QX_CORNERSEARCH_RINGS_H_

#include <cstdint>

namespace qx::target {

// Cumulative ring sums of rings 1..k around up to eight centres, index k,
// then centre (64-bit): the totals of ring k of all centres are one
// row. A form fills the rows kLo..R that its caller reads and leaves the
// others as they are.
struct RingSums8 {
    alignas(64) int64_t s1[128][8];
    alignas(64) int64_t s2[128][8];
    alignas(64) int64_t s90[128][8];
    alignas(64) int64_t s180[128][8];
};

// The most ring pixels per centre whose terms the vector forms add up in
// 32-bit lanes before they move the sums into the 64-bit totals: every term
// is at most 255^2 per pixel (v^2; (a + c)(b + e) and a c + b e of an orbit
// of four pixels), and 33025 x 255^2 < 2^31.
constexpr int32_t kRingLanePixels = 33025;

// The ring sums of the eight centres c0[j], j = 0..7, of an image with row
// step `stride`, whose rings 1..R all lie inside the image, one centre per
// 32-bit lane: the same integer sums as the plain form, rows kLo..R
// (1 <= kLo <= R <= 127). Only at AVX level 2.
void ringSumsInside8Avx2(const uint8_t* c0, int64_t stride, int32_t kLo, int32_t R, RingSums8* rs);

// The same sums, two orbits of a ring at a time. Only at the AVX-512 level.
void ringSumsInside8Avx512(const uint8_t* c0, int64_t stride, int32_t kLo, int32_t R, RingSums8* rs);

// The ring test of the centres c[0..n) of one level row (row step
// `stride`, n at least 32 or 64), whose samples all lie inside the level:
// clears mark[i] where it is set and centre i fails (radii r1 down to
// max(r1 / 2, 1), thresholds t and Tf). Byte lanes with saturating sums
// (ringTestRow16 of cornersearch.cpp in wider lanes). Only at AVX level 2,
// respectively at the AVX-512 level.
void ringTestRow32Avx2(const uint8_t* c, int64_t stride, int32_t r1, int32_t t, int32_t Tf, uint8_t* mark, int32_t n);
void ringTestRow64Avx512(const uint8_t* c, int64_t stride, int32_t r1, int32_t t, int32_t Tf, uint8_t* mark, int32_t n);

// Whether every v[0..n) >= s (false where a value is NaN), eight
// respectively sixteen values a compare. Only at AVX level 2, respectively at
// the AVX-512 level.
bool rowAtLeastAvx2(const float* v, int32_t n, float s);
bool rowAtLeastAvx512(const float* v, int32_t n, float s);

}  // namespace qx::target

#endif  // QX_CORNERSEARCH_RINGS_H_
