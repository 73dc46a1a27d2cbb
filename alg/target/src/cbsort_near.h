// Nearest-first candidate order of the checkerboard neighbour search
// (cbsort.cpp).
#ifndef QX_CBSORT_NEAR_H_
#define QX_CBSORT_NEAR_H_

#include <algorithm>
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

}  // namespace qx::target

#endif  // QX_CBSORT_NEAR_H_
