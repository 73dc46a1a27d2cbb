// Nearest-first candidate order and neighbour slots of the checkerboard
// neighbour search (cbsort.cpp).
#ifndef QX_CBSORT_NEAR_H_
#define QX_CBSORT_NEAR_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::target {

// The candidates j < n that keep(j) accepts, by distance dist[j] and then by
// j, into order[0..m); returns m. That is the order the stable sort of all n
// distances gives, with the rejected candidates left out. Every accepted
// distance must be a number >= 0 (+infinity allowed, no NaN): its bits then
// order as the values do (+0 and -0 taken as one). keys holds n entries.
template <typename Keep>
int32_t nearOrder(const float* dist, int32_t n, Keep&& keep, uint64_t* keys, int32_t* order) {
    int32_t m = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (!keep(j)) continue;
        uint32_t bits = 0;
        if (dist[j] != 0.0f) std::memcpy(&bits, &dist[j], sizeof(bits));
        keys[m++] = (static_cast<uint64_t>(bits) << 32) | static_cast<uint32_t>(j);
    }
    std::sort(keys, keys + m);
    for (int32_t o = 0; o < m; ++o) order[o] = static_cast<int32_t>(keys[o] & 0xFFFFFFFFu);
    return m;
}

// The neighbour slot of the direction (x, y) in a corner's frame, from its
// angle phi = atan2f(y, x): 0 for 3pi/8 < phi < 5pi/8, 1 for -5pi/8 < phi <
// -3pi/8, 2 for |phi| > 7pi/8, 3 for |phi| < pi/8, -1 otherwise (the bounds
// being the single-precision constants below).
inline int32_t neighbourSlotByAngle(float y, float x) {
    const float phi = std::atan2(y, x);
    if (phi > 1.1780972f && phi < 1.9634955f) return 0;
    if (phi > -1.9634955f && phi < -1.1780972f) return 1;
    if (phi > 2.7488937f || phi < -2.7488937f) return 2;
    if (phi > -0.3926991f && phi < 0.3926991f) return 3;
    return -1;
}

// The same slot without the arc tangent where the angle lies clearly away
// from every bound: each bound is an odd multiple of pi/8, so the slot
// follows from the larger component's axis and sign and whether the smaller
// one is below tan(pi/8) times it. When |minor| - tan(pi/8) |major| is
// within 1e-5 |major| of zero the angle lies within 1e-5 of a bound (the
// single-precision bounds and atan2f stay within 1e-6 of the true values),
// and the arc tangent decides; so do non-finite and near-zero directions.
inline int32_t neighbourSlot(float y, float x) {
    const double X = x, Y = y;
    const double ax = std::fabs(X), ay = std::fabs(Y);
    const double major = std::max(ax, ay), minor = std::min(ax, ay);
    if (!(major > 1e-30 && major < 1e300)) return neighbourSlotByAngle(y, x);
    const double m = minor - 0.41421356237309503 * major;
    if (std::fabs(m) <= 1e-5 * major) return neighbourSlotByAngle(y, x);
    if (m > 0) return -1;
    if (ax >= ay) return X > 0 ? 3 : 2;
    return Y > 0 ? 0 : 1;
}

}  // namespace qx::target

#endif  // QX_CBSORT_NEAR_H_
