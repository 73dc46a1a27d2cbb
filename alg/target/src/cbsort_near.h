// Nearest-first candidate order and neighbour slots of the checkerboard
// neighbour search (cbsort.cpp).
#ifndef QX_CBSORT_NEAR_H_
#define QX_CBSORT_NEAR_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "boardcommon_pair.h"

namespace qx::target {

// The helpers have internal linkage: the vector form of the pair tests
// (cbsort_near_avx512.cpp, compiled for AVX-512) compiles them too, and its
// copies must not stand in for the plain ones.
namespace {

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

}  // namespace

// The window statistics of one corner of the board sort (cbsort.cpp).
struct CornerStat {
    float theta, c, s, mean, dev;
    uint32_t dark, bright;
    int32_t valid;
    int32_t cx, cy;
};

// What the pair tests of the neighbour search read of the centre corner.
struct NearCentre {
    QXBI_POINT_32F p;
    const CornerStat* stat;
    int32_t index;
    float width, height;  // of the image
    bool strict;
};

namespace {

// Whether candidate j (at distance d from the centre) passes the tests that
// depend on the pair alone: another valid corner, edge directions about
// square to the centre's, and in the strict form both inside the image by
// half their distance and their dark, bright and mean levels compatible.
inline bool nearLinkable(const NearCentre& c, const float* pts, const CornerStat* stat, float d, int32_t j) {
    if (j == c.index || !stat[j].valid) return false;
    const CornerStat& si = *c.stat;
    const CornerStat& sj = stat[j];
    if (std::fabs(si.c * sj.c + si.s * sj.s) > 0.70710677f) return false;
    if (c.strict) {
        const QXBI_POINT_32F pi = c.p;
        const float W = c.width, H = c.height;
        const float xj = pts[2 * j], yj = pts[2 * j + 1];
        const float h = d / 2;
        if (h > pi.x || h > pi.y || h > W - pi.x || h > H - pi.y || h > xj || h > yj || h > W - xj || h > H - yj)
            return false;
        const float mi = si.mean, mj = sj.mean;
        const float di = static_cast<float>(si.dark), bi = static_cast<float>(si.bright);
        const float dj = static_cast<float>(sj.dark), bj = static_cast<float>(sj.bright);
        if (bi < dj || di > bj || mj > bi || di > mj || mi > bj || dj > mi) return false;
    }
    return true;
}

// The neighbour slot of candidate j in the frame of the centre (-1: none).
inline int32_t nearSlot(const NearCentre& c, const float* pts, int32_t j) {
    float u[2];
    pairDirection(u, c.p, QXBI_POINT_32F{pts[2 * j], pts[2 * j + 1]});
    const float cs = c.stat->c, sn = c.stat->s;
    return neighbourSlot(u[1] * cs - u[0] * sn, u[0] * cs + u[1] * sn);
}

// The key of candidate j at distance d for the nearest-first order (see
// nearOrder).
inline uint64_t nearKey(float d, int32_t j) {
    uint32_t bits = 0;
    if (d != 0.0f) std::memcpy(&bits, &d, sizeof(bits));
    return (static_cast<uint64_t>(bits) << 32) | static_cast<uint32_t>(j);
}

// The distances of the n candidates from the centre into dist, and the keys
// of those that pass nearLinkable and have a slot, in candidate order, into
// keys; returns their count, or -1 (keys not formed) when a distance is NaN.
inline int32_t nearKeysPlain(const NearCentre& c, const float* pts, const CornerStat* stat, int32_t n, float* dist,
                             uint64_t* keys) {
    bool numbers = true;
    for (int32_t j = 0; j < n; ++j) {
        dist[j] = pairDistance(c.p, QXBI_POINT_32F{pts[2 * j], pts[2 * j + 1]});
        numbers = numbers && !std::isnan(dist[j]);
    }
    if (!numbers) return -1;
    int32_t m = 0;
    for (int32_t j = 0; j < n; ++j)
        if (nearLinkable(c, pts, stat, dist[j], j) && nearSlot(c, pts, j) >= 0) keys[m++] = nearKey(dist[j], j);
    return m;
}

}  // namespace

// nearKeysPlain in sixteen lanes (cbsort_near_avx512.cpp): the same
// single-precision operations per candidate, and the slot where its test is
// not settled clearly by neighbourSlot itself, so the same keys. Only at the
// AVX-512 level.
int32_t nearKeysAvx512(const NearCentre& c, const float* pts, const CornerStat* stat, int32_t n, float* dist,
                       uint64_t* keys);

}  // namespace qx::target

#endif  // QX_CBSORT_NEAR_H_
