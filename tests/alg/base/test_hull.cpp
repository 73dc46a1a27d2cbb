// Convex hulls of point lists, images and domains against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "test_hull_util.h"
#include "test_region_util.h"

namespace {

using qxtest::Pt;

using qxtest::ptHull32s;

// The points go through the float kernel as packed x, y pairs and come back as integers. The
// inputs are integral, so the round trip is exact.
std::vector<Pt> ptHull32f(const std::vector<Pt>& pts) {
    std::vector<float> f;
    for (const Pt& p : pts) f.push_back(float(p[0])), f.push_back(float(p[1]));
    uint64_t b = 0;
    _QXBI_PtConvexHullBufferSize_32f(uint32_t(pts.size()), &b);
    std::vector<uint8_t> buf(b);
    // The output has the input's length, at least one pair, so data() is valid even for an empty
    // list.
    std::vector<float> out(2 * std::max<size_t>(pts.size(), 1));
    uint32_t n = 0;
    _QXBI_PtConvexHull_32f(reinterpret_cast<const float(*)[2]>(f.data()), int32_t(pts.size()),
                           reinterpret_cast<float(*)[2]>(out.data()), &n, buf.data());
    std::vector<Pt> r;
    // Only the first n pairs, the count the kernel reports, are read back.
    for (uint32_t i = 0; i < n; ++i) r.push_back(Pt{int32_t(out[2 * i]), int32_t(out[2 * i + 1])});
    return r;
}

// Every turn of the polygon has the given sign (-1: counter-clockwise on the screen).
void expectTurns(const std::vector<Pt>& h, int sign) {
    for (size_t i = 0; i < h.size(); ++i) {
        // Indices wrap, so the turns at the last two vertices are checked too. A collinear triple
        // gives 0 and fails for either sign, so no redundant vertex may appear.
        const int64_t c = qxtest::cross(h[i], h[(i + 1) % h.size()], h[(i + 2) % h.size()]);
        EXPECT_EQ(c > 0 ? 1 : c < 0 ? -1 : 0, sign) << "at " << i;
    }
}

TEST(PtHull, GridGivesCornersCounterClockwisePivotLast) {
    std::vector<Pt> grid;
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x) grid.push_back(Pt{x, y});
    // A 3 x 3 grid keeps only its corners. (0, 0), least in y and then x, comes last.
    const std::vector<Pt> want = {{0, 2}, {2, 2}, {2, 0}, {0, 0}};
    EXPECT_EQ(ptHull32s(grid), want);
    EXPECT_EQ(ptHull32f(grid), want);
}

TEST(PtHull, DegenerateInputs) {
    struct Case {
        std::vector<Pt> in;
        size_t n;  // expected vertex count
    };
    const Case cases[] = {
        {{{3, 4}, {1, 1}}, 2},                          // n = 2 unchanged
        {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}, 1},          // one distinct point
        {{{1, 2}, {7, 3}, {1, 2}, {7, 3}, {1, 2}}, 2},  // two distinct points
        {{{0, 0}, {2, 2}, {1, 1}, {4, 4}, {3, 3}}, 2},  // one line
        {{{0, 5}, {0, 1}, {0, 3}}, 2},                  // vertical line
        {{{0, 0}, {4, 0}, {0, 3}, {0, 0}, {4, 0}}, 3},  // duplicates count once
    };
    for (const Case& c : cases) {
        const std::vector<Pt> h = ptHull32s(c.in);
        ASSERT_EQ(h.size(), c.n);
        const std::vector<Pt> hf = ptHull32f(c.in);
        EXPECT_EQ(hf, h);
        // For collinear input of more than two points, the two vertices must be the farthest pair.
        if (c.n == 2 && c.in.size() > 2) {
            // The segment's two ends.
            double far = 0;
            for (const Pt& p : c.in)
                for (const Pt& q : c.in) far = std::max(far, std::hypot(p[0] - q[0], p[1] - q[1]));
            EXPECT_DOUBLE_EQ(std::hypot(h[0][0] - h[1][0], h[0][1] - h[1][1]), far);
        }
    }
    // A two-point input comes back in its given order.
    EXPECT_EQ(ptHull32s({{3, 4}, {1, 1}}), (std::vector<Pt>{{3, 4}, {1, 1}}));
}

TEST(PtHull, RandomSetsMatchBruteForce) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        // n runs from 3 to 42. Two seeds in three draw from a 20 x 20 range, where many points are
        // collinear; the rest draw from 1000 x 1000.
        const int n = 3 + int(seed % 40);
        const std::vector<Pt> pts = qxtest::randomDistinct(n, seed % 3 ? 20 : 1000, seed);
        const std::set<Pt> ref = qxtest::hullVertices(pts);
        for (int form = 0; form < 2; ++form) {
            const std::vector<Pt> h = form ? ptHull32f(pts) : ptHull32s(pts);
            // Fewer than 3 strict vertices means the points are collinear, and both kernels must
            // return the two ends.
            if (ref.size() < 3) {
                EXPECT_EQ(h.size(), 2u);
                continue;
            }
            EXPECT_EQ(std::set<Pt>(h.begin(), h.end()), ref) << "seed " << seed;
            // Equal sizes rule out repeated vertices, which set equality alone would miss.
            ASSERT_EQ(h.size(), ref.size());
            expectTurns(h, -1);
            // The lowest point (least y, then x) comes last.
            EXPECT_EQ(h.back(), *std::min_element(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) {
                          return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
                      }));
        }
    }
}

using qxtest::binHull;

TEST(BinHull, RectangleFixtures) {
    const std::vector<uint8_t> rect(12, 1);
    // With flag 0 the 4 x 3 block gives its corners from (0, 2). With flag 1 it gives all 2·(4+3)
    // - 4 = 10 border pixels.
    EXPECT_EQ(binHull(rect, 4, 3, 0), (std::vector<Pt>{{0, 2}, {0, 0}, {3, 0}, {3, 2}}));
    EXPECT_EQ(binHull(rect, 4, 3, 1),
              (std::vector<Pt>{{2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}));
    // An empty image gives no points for either flag.
    EXPECT_EQ(binHull({0, 0, 0, 0}, 2, 2, 0).size(), 0u);
    EXPECT_EQ(binHull({0, 0, 0, 0}, 2, 2, 1).size(), 0u);
    EXPECT_EQ(binHull({7}, 1, 1, 0), (std::vector<Pt>{{0, 0}}));
    EXPECT_EQ(binHull({7}, 1, 1, 1), (std::vector<Pt>{{0, 0}}));
    // A single row gives its three pixels with flag 1. A single column gives only its two ends
    // with flag 0.
    EXPECT_EQ(binHull({0, 1, 1, 1, 0}, 5, 1, 1), (std::vector<Pt>{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(binHull({1, 1, 1}, 1, 3, 0), (std::vector<Pt>{{0, 0}, {0, 2}}));
}

// Image and domain hulls: flag 0 gives the strict vertices, clockwise on the
// screen; a non-zero flag adds exactly the pixels lying on hull edges.
TEST(BinHull, RandomImagesMatchBruteForceAndDomainForms) {
    uint32_t seed = 5;
    // Widths and heights of 1 make lines and single pixels part of the sweep.
    for (int w : {1, 2, 7, 16, 23})
        for (int h : {1, 3, 9, 20}) {
            std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.3, seed++);
            std::vector<Pt> fg;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (img[size_t(y) * w + x]) fg.push_back(Pt{x, y});
            // Images with no foreground have no hull and are skipped.
            if (fg.empty()) continue;
            const std::set<Pt> ref = qxtest::hullVertices(fg);
            const std::vector<Pt> h0 = binHull(img, w, h, 0), h1 = binHull(img, w, h, 1);
            // Images with fewer than 3 strict vertices skip the brute-force check and are compared
            // only through the domain forms.
            if (ref.size() >= 3) {
                EXPECT_EQ(std::set<Pt>(h0.begin(), h0.end()), ref);
                ASSERT_EQ(h0.size(), ref.size());
                // The sign here is +1, against -1 for the point kernels, so image hulls wind the
                // other way.
                expectTurns(h0, 1);
                std::set<Pt> onEdges;
                // Every foreground pixel on any hull edge counts, the vertices included.
                for (const Pt& p : fg)
                    for (size_t i = 0; i < h0.size(); ++i)
                        if (qxtest::onSegment(h0[i], h0[(i + 1) % h0.size()], p)) onEdges.insert(p);
                EXPECT_EQ(std::set<Pt>(h1.begin(), h1.end()), onEdges) << w << "x" << h;
                EXPECT_EQ(h1.size(), onEdges.size());
            }
            // The same hulls through the domain forms, for the largest domain.
            qxtest::Labelled L;
            // The image is labelled with 8-connectivity and row step w. The loop below checks
            // every domain.
            qxtest::label(img.data(), w, w, h, 8, L);
            for (int k = 0; k < L.model->domainCount; ++k) {
                QXBI_DOMAIN d = &L.model->domains[k];
                // Drawing one domain alone gives the mask whose image hull is the reference.
                std::vector<uint8_t> mask(img.size(), 0);
                _QXBI_DrawDomain_8u_C1IR(mask.data(), w, d);
                QXBI_RECT rc;
                _QXBI_DomainBoundRect(d, &rc);
                for (uint32_t flag : {0u, 1u}) {
                    const std::vector<Pt> want = binHull(mask, w, h, flag);
                    const QXBI_SIZE full{w, h}, rs{rc.width, rc.height};
                    uint64_t db = 0, mb = 0, rb = 0;
                    // The output and the mask buffer are sized from the full image, while the run
                    // buffer is sized from the domain's bounding rectangle.
                    _QXBI_DomainConvexHullDstSize(full, &db);
                    _QXBI_DomainConvexHullBufferSize(full, &mb);
                    _QXBI_DomainConvexHullRoiBufferSize(rs, &rb);
                    std::vector<uint8_t> out(db), mbuf(mb), rbuf(rb);
                    uint32_t n = 0;
                    auto got = [&]() {
                        const Pt* p = reinterpret_cast<const Pt*>(out.data());
                        return std::vector<Pt>(p, p + n);
                    };
                    // out and n are reused across the three calls, and got reads n afresh after
                    // each one.
                    _QXBI_DomainConvexHull(d, flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n, mbuf.data());
                    EXPECT_EQ(got(), want) << "mask form flag " << flag;
                    _QXBI_DomainConvexHullROI(d, flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n, rbuf.data());
                    EXPECT_EQ(got(), want) << "run form flag " << flag;
                    // The rectangle form needs the bounding rectangle's origin and size, taken
                    // from _QXBI_DomainBoundRect.
                    _QXBI_DomainConvexHull_ROI(d, flag, QXBI_POINT{rc.x, rc.y}, rs,
                                               reinterpret_cast<int32_t(*)[2]>(out.data()), &n, rbuf.data());
                    EXPECT_EQ(got(), want) << "rectangle form flag " << flag;
                }
            }
        }
}

}  // namespace
