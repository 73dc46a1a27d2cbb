// Sliding-histogram median of 8-bit images over clipped windows.
#include "median_sliding.h"

#include <algorithm>

namespace qx::filter {
namespace {

// Histogram of a clipped window with a movable rank cursor: below counts the
// values smaller than pos.
struct RankHist {
    uint64_t hist[256] = {};
    int pos = 0;
    uint64_t below = 0;

    void add(uint8_t v) {
        ++hist[v];
        below += v < pos;
    }
    void remove(uint8_t v) {
        --hist[v];
        below -= v < pos;
    }
    // Value at 0-based rank r (r below the count held).
    int at(uint64_t r) {
        while (below > r) below -= hist[--pos];
        while (pos < 255 && below + hist[pos] <= r) below += hist[pos++];
        return pos;
    }
    // Median of the n values held; an even count combines the two middle
    // values a <= b as (a + b + 1) >> 1 when roundUp, else (a + b) >> 1.
    uint8_t median(uint64_t n, bool roundUp) {
        const uint64_t k = n >> 1;
        if (n & 1) return static_cast<uint8_t>(at(k));
        const int a = at(k - 1);
        const int b = below + hist[a] > k ? a : at(k);
        return static_cast<uint8_t>((a + b + (roundUp ? 1 : 0)) >> 1);
    }
};

}  // namespace

void slidingMedian8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask,
                     int32_t xBegin, int32_t xEnd, bool roundUp, bool down) {
    const int32_t w = roi.width, h = roi.height;
    const int32_t ax = (mask.width - 1) >> 1, ay = (mask.height - 1) >> 1;
    const int64_t rx = int64_t{mask.width} - 1 - ax, by = int64_t{mask.height} - 1 - ay;
    auto px = [&](int32_t x, int32_t y) { return src[static_cast<intptr_t>(y) * srcStep + x]; };
    auto colRange = [&](int32_t x, int32_t& x0, int32_t& x1) {
        x0 = std::max(0, x - ax);
        x1 = static_cast<int32_t>(std::min<int64_t>(w - 1, int64_t{x} + rx));
    };
    auto rowRange = [&](int32_t y, int32_t& y0, int32_t& y1) {
        y0 = std::max(0, y - ay);
        y1 = static_cast<int32_t>(std::min<int64_t>(h - 1, int64_t{y} + by));
    };
    if (down) {
        for (int32_t x = xBegin; x < xEnd; ++x) {
            int32_t x0, x1;
            colRange(x, x0, x1);
            RankHist hs;
            int32_t r0 = 0, r1 = 0;  // rows [r0, r1) held
            for (int32_t y = 0; y < h; ++y) {
                int32_t top, bot;
                rowRange(y, top, bot);
                for (; r1 <= bot; ++r1)
                    for (int32_t c = x0; c <= x1; ++c) hs.add(px(c, r1));
                for (; r0 < top; ++r0)
                    for (int32_t c = x0; c <= x1; ++c) hs.remove(px(c, r0));
                const uint64_t n = static_cast<uint64_t>(bot - top + 1) * static_cast<uint64_t>(x1 - x0 + 1);
                dst[static_cast<intptr_t>(y) * dstStep + x] = hs.median(n, roundUp);
            }
        }
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        int32_t top, bot;
        rowRange(y, top, bot);
        RankHist hs;
        int32_t c0 = 0, c1 = 0;  // columns [c0, c1) held
        for (int32_t x = xBegin; x < xEnd; ++x) {
            int32_t x0, x1;
            colRange(x, x0, x1);
            if (c1 <= x0 || c0 > x0) {  // first pixel of the band: start afresh
                hs = RankHist{};
                c0 = c1 = x0;
            }
            for (; c1 <= x1; ++c1)
                for (int32_t r = top; r <= bot; ++r) hs.add(px(c1, r));
            for (; c0 < x0; ++c0)
                for (int32_t r = top; r <= bot; ++r) hs.remove(px(c0, r));
            const uint64_t n = static_cast<uint64_t>(bot - top + 1) * static_cast<uint64_t>(x1 - x0 + 1);
            dst[static_cast<intptr_t>(y) * dstStep + x] = hs.median(n, roundUp);
        }
    }
}

}  // namespace qx::filter
