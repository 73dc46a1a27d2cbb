// The disc of a binarised patch around a circle: its largest connected
// part. Internal to the target area.
#ifndef QX_DISC_PATCH_H_
#define QX_DISC_PATCH_H_

#include <cstdint>

#include "qxbi_edgesubpix.h"

namespace qx::target {

// The points of an edge chain around a disc, each counted once: a closed
// chain lists its start point again at its end, and that point, counted
// twice in a mean or a fit, would pull the disc's centre towards the start
// of the chain walk (a pull that turns with the image).
inline int32_t distinctChainPoints(const QXBI_EDGE_CHAIN& ch) {
    const bool closed = ch.kind == 1 && ch.count >= 2 && ch.points[0] == ch.points[2 * (ch.count - 1)] &&
                        ch.points[1] == ch.points[2 * (ch.count - 1) + 1];
    return closed ? ch.count - 1 : ch.count;
}

// Keeps the largest 8-connected part of the 255 pixels of a w x h patch (the
// first in raster order on ties) and clears the rest. stack holds w x h
// entries. A patch of one part is left as it is.
inline void keepLargestPart(uint8_t* p, int32_t w, int32_t h, int32_t* stack) {
    if (static_cast<int64_t>(w) * h > INT32_MAX) return;
    const int32_t n = w * h;
    // Fills the part of `from` pixels around seed with `to`; returns its size.
    auto fill = [&](int32_t seed, uint8_t from, uint8_t to) {
        int32_t top = 0, size = 0;
        p[seed] = to;
        stack[top++] = seed;
        while (top > 0) {
            const int32_t q = stack[--top];
            ++size;
            const int32_t qx = q % w, qy = q / w;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t x = qx + dx, y = qy + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h || p[y * w + x] != from) continue;
                    p[y * w + x] = to;
                    stack[top++] = y * w + x;
                }
        }
        return size;
    };
    int32_t best = -1, bestSize = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] != 255) continue;
        const int32_t size = fill(i, 255, 1);
        if (size > bestSize) {
            bestSize = size;
            best = i;
        }
    }
    if (best < 0) return;
    fill(best, 1, 2);
    for (int32_t i = 0; i < n; ++i) p[i] = p[i] == 2 ? 255 : 0;
}

}  // namespace qx::target

#endif  // QX_DISC_PATCH_H_
