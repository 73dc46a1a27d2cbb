// Hostile callers, tenth part: the edge extractor's hysteresis on long weak
// contours (its work counted, its labels checked against repeated full
// scans).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "edge_hysteresis.h"

namespace {

// The hysteresis as repeated full scans of the interior: every pixel
// labelled L turns the weak neighbours of its 3 x 3 block into L + 1, then L
// grows by one, until a scan changes nothing.
void growByScans(std::vector<int32_t>& map, int w, int h) {
    for (int32_t L = 2;; ++L) {
        bool changed = false;
        for (int r = 1; r + 1 < h; ++r)
            for (int c = 1; c + 1 < w; ++c) {
                if (map[size_t(r) * w + c] != L) continue;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int32_t& v = map[size_t(r + dy) * w + c + dx];
                        if (v == 1) {
                            v = L + 1;
                            changed = true;
                        }
                    }
            }
        if (!changed) break;
    }
}

// -1 no point, 1 weak and unreached, 2 strong, 3 weak and reached.
int32_t category(int32_t v) { return v > 2 ? 3 : v; }

// A serpentine weak contour filling the interior of a w x h map (every
// other row, joined at alternating ends), strong only at its first pixel,
// plus one isolated weak pixel that no strong pixel reaches.
std::vector<int32_t> serpentine(int w, int h, int* pathLength) {
    std::vector<int32_t> map(size_t(w) * h, -1);
    int n = 0;
    for (int r = 1; r + 1 < h; r += 2) {
        for (int c = 1; c + 1 < w - 2; ++c, ++n) map[size_t(r) * w + c] = 1;
        if (r + 2 < h - 1) {
            const int c = (r / 2) % 2 == 0 ? w - 4 : 1;
            map[size_t(r + 1) * w + c] = 1;
            ++n;
        }
    }
    // The rows are joined by one pixel at alternating ends: one 8-connected
    // path from its first pixel.
    map[size_t(1) * w + 1] = 2;
    map[size_t(h - 2) * w + (w - 2)] = 1;  // isolated (column w - 3 stays empty)
    *pathLength = n;
    return map;
}

// A weak contour grown from one strong end is reached one pixel per full
// scan of the image when the scans are repeated: the work then grows with
// the contour's length times the image size. The hysteresis must stay
// linear in the image size (a few visits per pixel), with the same labels.
TEST(EdgeHysteresis, LongWeakContourInLinearWork) {
    for (int side : {32, 64, 96}) {
        int length = 0;
        std::vector<int32_t> map = serpentine(side, side, &length);
        std::vector<int32_t> truth = map;
        growByScans(truth, side, side);
        std::vector<int32_t> stack(size_t(side) * side, 0);
        const uint64_t work = qx::target::growWeakEdges(map.data(), side, side, stack.data());
        const uint64_t pixels = uint64_t(side) * side;
        EXPECT_LE(work, 12 * pixels) << "side " << side << ", contour of " << length << " pixels";
        int unreached = 0;
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_EQ(category(map[i]), category(truth[i])) << "side " << side << ", pixel " << i;
            unreached += map[i] == 1;
        }
        EXPECT_EQ(unreached, 1) << side;  // only the isolated pixel
    }
}

// Random label maps of many sizes and densities (small, thin and wide maps
// included): the same reached and unreached pixels as the repeated scans.
TEST(EdgeHysteresis, SameLabelsAsRepeatedScans) {
    std::mt19937 rng(20261215);
    struct Case {
        int w, h;
        double weak, strong;
    };
    const Case cases[] = {{1, 1, 0.5, 0.1},      {3, 3, 0.6, 0.2},    {4, 7, 0.5, 0.1},      {40, 3, 0.7, 0.05},
                          {3, 40, 0.7, 0.05},    {50, 50, 0.3, 0.01}, {50, 50, 0.55, 0.002}, {97, 61, 0.45, 0.01},
                          {64, 64, 0.9, 0.0005}, {31, 29, 0.2, 0.2}};
    for (const Case& k : cases) {
        for (int rep = 0; rep < 4; ++rep) {
            std::vector<int32_t> map(size_t(k.w) * k.h, -1);
            std::uniform_real_distribution<double> u(0, 1);
            for (int r = 1; r + 1 < k.h; ++r)
                for (int c = 1; c + 1 < k.w; ++c) {
                    const double x = u(rng);
                    map[size_t(r) * k.w + c] = x < k.strong ? 2 : x < k.strong + k.weak ? 1 : -1;
                }
            std::vector<int32_t> truth = map;
            growByScans(truth, k.w, k.h);
            std::vector<int32_t> stack(map.size() + 1, 0);
            qx::target::growWeakEdges(map.data(), k.w, k.h, stack.data());
            const std::string what = std::to_string(k.w) + " x " + std::to_string(k.h) + ", rep " + std::to_string(rep);
            for (size_t i = 0; i < map.size(); ++i)
                ASSERT_EQ(category(map[i]), category(truth[i])) << what << ", pixel " << i;
        }
    }
}

}  // namespace
