// Chain codes, spans, contour relations, point lists and circularity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "qxbi_contour.h"
#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Chain code of the region of the image's first non-zero pixel, in a model
// block of exactly the reported size.
struct Traced {
    std::vector<uint8_t> model, mask;
    QXBI_CHAIN_CODE* cc = nullptr;
    qxtest::Labelled L;
};

void traceDomain(const std::vector<uint8_t>& img, int w, int h, int k, Traced& t) {
    qxtest::label(img.data(), w, w, h, 8, t.L);
    QXBI_RECT rc;
    t.cc = qxtest::domainChainCode(&t.L.model->domains[k], t.model, t.mask, rc);
}

std::vector<int> codes(const QXBI_CHAIN_CODE* cc) { return std::vector<int>(cc->codes, cc->codes + cc->count); }

TEST(ChainCode, Fixtures) {
    Traced t;
    traceDomain({1, 1, 1, 1}, 2, 2, 0, t);
    EXPECT_EQ(codes(t.cc), (std::vector<int>{6, 0, 2, 4}));
    // Isolated pixel: count 0, one span point pair, one point.
    traceDomain({0, 0, 0, 0, 1, 0}, 3, 2, 0, t);
    EXPECT_EQ(t.cc->count, 0u);
    EXPECT_EQ(t.cc->x, 0);
    EXPECT_EQ(t.cc->y, 0);
    // A horizontal line of L pixels: 2 (L - 1) codes, more than the w x h of
    // its rectangle; L distinct points.
    for (int L : {2, 5, 17}) {
        traceDomain(std::vector<uint8_t>(size_t(L), 1), L, 1, 0, t);
        ASSERT_EQ(t.cc->count, uint32_t(2 * (L - 1)));
        std::vector<uint8_t> mark(size_t(L), 0);
        std::vector<int16_t> pts(2 * size_t(L) + 2);
        uint64_t head;
        std::memcpy(&head, t.cc, 8);
        uint32_t n = 0;
        QXBI_REG_ChainCodeToPoints(head, t.cc->codes, mark.data(), L, reinterpret_cast<int16_t(*)[2]>(pts.data()), &n);
        EXPECT_EQ(n, uint32_t(L));
    }
    // A plus sign: its centre is not on the 8-connected outer contour.
    traceDomain({0, 1, 0, 1, 1, 1, 0, 1, 0}, 3, 3, 0, t);
    EXPECT_EQ(codes(t.cc), (std::vector<int>{5, 7, 1, 3}));
}

TEST(ChainCode, SinglePixelSpansAndPoints) {
    QXBI_CHAIN_CODE cc{2, 1, 0, nullptr};
    std::vector<uint8_t> counts(4 * 3, 0);
    int16_t pts[4][2];
    QXBI_SEGMENT_TABLE st{0, pts};
    QXBI_REG_GetSegmentTableMask(&cc, counts.data(), 4, &st);
    ASSERT_EQ(st.count, 2);
    EXPECT_EQ(pts[0][0], 1);
    EXPECT_EQ(pts[0][1], 2);
    EXPECT_EQ(pts[1][1], 2);
    uint64_t head;
    std::memcpy(&head, &cc, 8);
    int16_t p[1][2];
    uint32_t n = 0;
    QXBI_REG_ChainCodeToPoints(head, nullptr, counts.data(), 4, p, &n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(p[0][0], 2);
    EXPECT_EQ(p[0][1], 1);
    cc.count = 0xFFFFFFFFu;  // negative count
    std::memcpy(&head, &cc, 8);
    QXBI_REG_ChainCodeToPoints(head, nullptr, counts.data(), 4, p, &n);
    EXPECT_EQ(n, 0u);
}

// Every domain of random images: the contour is closed and 8-adjacent, its
// points are the region's pixels that touch the outside, and the span table
// filled back reproduces the region with its holes filled.
TEST(ChainCode, RandomDomainsCloseAndFillBack) {
    uint32_t seed = 40;
    for (int w : {1, 5, 16, 33})
        for (int h : {1, 4, 21}) {
            const std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.55, seed++);
            qxtest::Labelled L;
            qxtest::label(img.data(), w, w, h, 8, L);
            for (int k = 0; k < L.model->domainCount; ++k) {
                Traced t;
                traceDomain(img, w, h, k, t);
                QXBI_RECT rc;
                _QXBI_DomainBoundRect(&t.L.model->domains[k], &rc);
                const int rw = rc.width, rh = rc.height;
                // The region in its rectangle and the region with holes filled
                // (everything not 4-reachable from outside the rectangle).
                std::vector<uint8_t> reg(size_t(rw + 2) * (rh + 2), 0);
                const std::vector<int> lab = qxtest::modelLabels(t.L.model, w, h);
                for (int y = 0; y < rh; ++y)
                    for (int x = 0; x < rw; ++x)
                        reg[size_t(y + 1) * (rw + 2) + x + 1] = lab[size_t(y + rc.y) * w + x + rc.x] == k;
                std::vector<uint8_t> outside(reg.size(), 0);
                std::vector<int> st = {0};
                outside[0] = 1;
                while (!st.empty()) {
                    const int p = st.back();
                    st.pop_back();
                    const int px = p % (rw + 2), py = p / (rw + 2);
                    for (int dd = 0; dd < 8; dd += 2) {
                        const int x = px + kDx[dd], y = py + kDy[dd];
                        if (x < 0 || y < 0 || x >= rw + 2 || y >= rh + 2) continue;
                        const int q = y * (rw + 2) + x;
                        if (outside[q] || reg[q]) continue;
                        outside[q] = 1;
                        st.push_back(q);
                    }
                }
                // Walk the contour.
                int x = t.cc->x, y = t.cc->y;
                std::set<std::pair<int, int>> contour;
                contour.insert({x, y});
                for (uint32_t i = 0; i < t.cc->count; ++i) {
                    const int c = t.cc->codes[i];
                    ASSERT_LT(c, 8);
                    x += kDx[c], y += kDy[c];
                    ASSERT_TRUE(x >= 0 && y >= 0 && x < rw && y < rh);
                    ASSERT_TRUE(reg[size_t(y + 1) * (rw + 2) + x + 1]);
                    contour.insert({x, y});
                }
                EXPECT_EQ(x, t.cc->x);
                EXPECT_EQ(y, t.cc->y);
                // Boundary pixels: region pixels 4-adjacent to the outside.
                std::set<std::pair<int, int>> boundary;
                for (int yy = 0; yy < rh; ++yy)
                    for (int xx = 0; xx < rw; ++xx) {
                        if (!reg[size_t(yy + 1) * (rw + 2) + xx + 1]) continue;
                        for (int dd = 0; dd < 8; dd += 2)
                            if (outside[size_t(yy + 1 + kDy[dd]) * (rw + 2) + xx + 1 + kDx[dd]])
                                boundary.insert({xx, yy});
                    }
                EXPECT_EQ(contour, boundary) << w << "x" << h << " domain " << k;
                // Spans filled back.
                std::vector<uint8_t> counts(size_t(rw) * rh, 0), fill(size_t(rw) * rh, 0);
                std::vector<int16_t> pts(4 * size_t(rw) * rh + 4);
                QXBI_SEGMENT_TABLE spans{0, reinterpret_cast<int16_t(*)[2]>(pts.data())};
                QXBI_REG_GetSegmentTableMask(t.cc, counts.data(), uint32_t(rw), &spans);
                ASSERT_EQ(spans.count % 2, 0);
                QXBI_REG_FillContour(fill.data(), uint32_t(rw), &spans);
                for (int yy = 0; yy < rh; ++yy)
                    for (int xx = 0; xx < rw; ++xx)
                        ASSERT_EQ(fill[size_t(yy) * rw + xx] == 255, !outside[size_t(yy + 1) * (rw + 2) + xx + 1])
                            << w << "x" << h << " domain " << k << " at " << xx << "," << yy;
                EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), long(counts.size()));
            }
        }
}

TEST(ChainCode, SegmentSortClearsButOptDoesNot) {
    std::vector<uint8_t> counts(20 * 3, 0);
    counts[1 * 20 + 2] = 1;
    counts[1 * 20 + 11] = 1;
    counts[2 * 20 + 9] = 2;
    counts[0 * 20 + 17] = 2;
    int16_t a[8][2], b[8][2];
    QXBI_SEGMENT_TABLE sa{0, a}, sb{0, b};
    QXBI_REG_SegmentSort_opt(counts.data(), 20, QXBI_POINT{0, 0}, QXBI_SIZE{20, 3}, &sb);
    QXBI_REG_SegmentSort_opt(counts.data(), 20, QXBI_POINT{0, 0}, QXBI_SIZE{20, 3}, &sb);
    QXBI_REG_SegmentSort(counts.data(), 20, QXBI_POINT{0, 0}, QXBI_SIZE{20, 3}, &sa);
    ASSERT_EQ(sa.count, 6);
    ASSERT_EQ(sb.count, 6);
    EXPECT_EQ(std::memcmp(a, b, sizeof(int16_t) * 12), 0);
    EXPECT_EQ(a[0][0], 0);
    EXPECT_EQ(a[0][1], 17);
    EXPECT_EQ(a[5][1], 9);
    QXBI_REG_SegmentSort(counts.data(), 20, QXBI_POINT{0, 0}, QXBI_SIZE{20, 3}, &sa);
    EXPECT_EQ(sa.count, 0);
    // Fills: spans with the end before the start paint nothing.
    std::vector<uint8_t> img(20, 9);
    int16_t sp[4][2] = {{0, 2}, {0, 4}, {0, 8}, {0, 6}};
    QXBI_SEGMENT_TABLE st{4, sp};
    QXBI_REG_FillMarkImg(img.data(), 20, -1, &st);
    EXPECT_EQ(img[3], 2);
    QXBI_REG_FillMarkImg(img.data(), 20, 2, &st);
    EXPECT_EQ(img[3], 1);
    QXBI_REG_FillOuterContour(img.data(), 20, &st);
    EXPECT_EQ(img[2], 0);
    EXPECT_EQ(img[7], 9);
}

TEST(ContourTree, RelationsAndPoints) {
    QXBI_CONTOUR_NODE nodes[5] = {};
    QXBI_CONTOUR_TREE tree{0, 0, nodes};
    // Outer contour (level -1), its hole (level 0), a blob in the hole
    // (level 1), then a second outer contour.
    QXBI_REG_SetContourRelation(0, 0xFFFFFFFFu, &tree);
    QXBI_REG_SetContourRelation(1, 0, &tree);
    QXBI_REG_SetContourRelation(2, 1, &tree);
    QXBI_REG_SetContourRelation(3, 0xFFFFFFFFu, &tree);
    EXPECT_EQ(nodes[0].level, 0u);
    EXPECT_EQ(nodes[0].firstChild, &nodes[1]);
    EXPECT_EQ(nodes[1].firstChild, &nodes[2]);
    EXPECT_EQ(nodes[0].nextSibling, &nodes[3]);
    // Previous node two levels up and no earlier node of its level: unlinked.
    QXBI_CONTOUR_NODE lone[2] = {};
    QXBI_CONTOUR_TREE t2{0, 0, lone};
    QXBI_REG_SetContourRelation(0, 0xFFFFFFFFu, &t2);
    QXBI_REG_SetContourRelation(1, 1, &t2);
    EXPECT_EQ(lone[0].firstChild, nullptr);
    EXPECT_EQ(lone[0].nextSibling, nullptr);
    EXPECT_EQ(lone[1].level, 2u);
    QXBI_REG_SetContourTree(0x1234, 2, &tree);
    EXPECT_EQ(tree.value, 0x1234u);
    EXPECT_EQ(tree.count, 2);
    // Points: a 2x2 square (4 points) then an isolated pixel (1 point).
    uint8_t c0[4] = {6, 0, 2, 4};
    const QXBI_CHAIN_CODE codes[2] = {{0, 0, 4, c0}, {3, 1, 0, nullptr}};
    std::vector<uint8_t> mark(5 * 3, 0);
    int16_t pts[5][2];
    nodes[0].points = pts;
    QXBI_REG_GetContourPoints(mark.data(), 5, &tree, codes);
    EXPECT_EQ(nodes[0].pointCount, 4u);
    EXPECT_EQ(nodes[1].pointCount, 1u);
    EXPECT_EQ(nodes[1].points, pts + 4);
    EXPECT_EQ(pts[4][0], 3);
    uint64_t n = 0;
    QXBI_REG_GetMaxContourNum(QXBI_SIZE{4, 3}, &n);
    EXPECT_EQ(n, 10u);
    // The largest width: w + 1 must not wrap.
    QXBI_REG_GetMaxContourNum(QXBI_SIZE{INT32_MAX, 1}, &n);
    EXPECT_EQ(n, uint64_t{1} << 31);
}

// Hierarchy driven from the blocks: a ring's outer contour and its hole.
TEST(ContourTree, MaskedTracingOfARing) {
    const int w = 7, h = 7;
    std::vector<uint8_t> img(size_t(w) * h, 0), mark(size_t(w) * h, 0), counts(size_t(w) * h, 0);
    for (int y = 1; y <= 5; ++y)
        for (int x = 1; x <= 5; ++x) img[size_t(y) * w + x] = (x == 1 || x == 5 || y == 1 || y == 5) ? 1 : 0;
    uint8_t codes[2][2 * 49];
    QXBI_CHAIN_CODE cc[2] = {{0, 0, 0, codes[0]}, {0, 0, 0, codes[1]}};
    QXBI_CONTOUR_NODE nodes[2] = {};
    QXBI_CONTOUR_TREE tree{0, 0, nodes};
    uint16_t out[2], pos[2] = {0, 0};
    uint32_t done = 0, found = 0;
    int16_t sp[2 * 49][2];
    QXBI_SEGMENT_TABLE spans{0, sp};
    QXBI_REG_FindContourStartPoint(img.data(), w, mark.data(), w, QXBI_SIZE{w, h}, &spans, 0xFFFFFFFFu, out, pos, &done,
                                   &found);
    ASSERT_EQ(found, 1u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(pos[1], 1);
    QXBI_REG_ContourTrackMask(img.data(), w, QXBI_SIZE{w, h}, mark.data(), &cc[0], 0xFFFFFFFFu, out[0] | (out[1] << 16),
                              0, &tree);
    EXPECT_EQ(cc[0].count, 16u);
    QXBI_REG_GetSegmentTableMask(&cc[0], counts.data(), w, &spans);
    QXBI_REG_FillMarkImg(mark.data(), w, -1, &spans);
    EXPECT_EQ(mark[3 * w + 3], 2);
    // Inside the spans' end columns: odd levels look for image 1 under mark 2
    // (the ring's top row), even levels for image 0 under mark 1 (none yet).
    QXBI_REG_FindStartPointSegmentMask(img.data(), w, mark.data(), w, &spans, out, 1, &found);
    ASSERT_EQ(found, 1u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    QXBI_REG_FindStartPointSegmentMask(img.data(), w, mark.data(), w, &spans, out, 0, &found);
    EXPECT_EQ(found, 0u);
}

TEST(Circularity, Examples) {
    auto circ = [](const std::vector<uint8_t>& img, int w, int h) {
        qxtest::Labelled L;
        qxtest::label(img.data(), w, w, h, 8, L);
        uint64_t b = 0;
        _QXBI_DomainCircularityBufferSize(QXBI_SIZE{w, h}, &b);
        std::vector<uint8_t> buf(b);
        float c = -1;
        _QXBI_DomainCircularity(&L.model->domains[0], &c, buf.data());
        return c;
    };
    EXPECT_FLOAT_EQ(circ({0, 1, 0, 0}, 2, 2), 1.0f);
    EXPECT_NEAR(circ({1, 1, 1, 1}, 2, 2), 2 / M_PI, 1e-6);
    for (auto [r, want] : {std::pair<int, double>{10, 0.881}, {30, 0.953}}) {
        const int n = 2 * r + 3;
        std::vector<uint8_t> disc(size_t(n) * n, 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                disc[size_t(y) * n + x] = (x - r - 1) * (x - r - 1) + (y - r - 1) * (y - r - 1) <= r * r;
        EXPECT_NEAR(circ(disc, n, n), want, 2e-3) << "radius " << r;
    }
    // A thin line: its contour needs more codes than pixels in its rectangle.
    EXPECT_GT(circ(std::vector<uint8_t>(40, 1), 40, 1), 0.0f);
}

}  // namespace
