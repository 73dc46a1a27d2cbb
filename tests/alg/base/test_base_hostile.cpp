// Hostile and careless calls of the base kernels: extreme coordinates,
// sizes whose byte counts do not fit 64 bits, origins far from the image.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_arith.h"
#include "qxbi_image.h"
#include "qxbm_householder.h"
#include "qxbm_matrix.h"
#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "qxbs_stat.h"
#include "test_hull_util.h"

namespace {

using qxtest::Pt;

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

TEST(HostileHull, PointHullOfExtremeCoordinates) {
    // The corners of the whole range, interior points and points on the two
    // edges through the pivot (ties of the angular sort).
    const std::vector<Pt> pts = {{kMin, kMin}, {kMax, kMin}, {0, 0},    {kMax, kMax},
                                 {kMin, kMax}, {5, -7},      {0, kMin}, {kMin, 0}};
    const std::vector<Pt> want = {{kMin, kMax}, {kMax, kMax}, {kMax, kMin}, {kMin, kMin}};
    EXPECT_EQ(qxtest::ptHull32s(pts), want);
}

TEST(HostileHull, PointHullOfWideSetsMatchesBruteForce) {
    // Coordinates near +-1e9: the reference sums leave 32 bits, the brute-force
    // cross products stay inside 64.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::vector<Pt> pts = qxtest::randomDistinct(24, 2000, seed);
        for (Pt& p : pts) p = Pt{(p[0] - 1000) * 1000000, (p[1] - 1000) * 1000000};
        const std::vector<Pt> h = qxtest::ptHull32s(pts);
        EXPECT_EQ(std::set<Pt>(h.begin(), h.end()), qxtest::hullVertices(pts)) << seed;
    }
}

// Deque hull of a polyline in an output of its size.
std::vector<Pt> dequeHull(const std::vector<Pt>& pts, uint32_t flag) {
    std::vector<int32_t> dq(2 * pts.size());
    std::vector<Pt> out(pts.size());
    uint32_t n = 0;
    _QXBI_ConvexHullFromRowPoints(reinterpret_cast<const int32_t(*)[2]>(pts.data()), int32_t(pts.size()), dq.data(),
                                  flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n);
    out.resize(n);
    return out;
}

TEST(HostileHull, DequeHullOfExtremeCoordinates) {
    // Edges spanning the whole range both ways (cross products near 2^64) give
    // the hull of the same shape at unit scale, vertex for vertex.
    const std::vector<Pt> unit = {{-1, -1}, {1, 1}, {1, -1}};
    for (uint32_t flag : {0u, 1u}) {
        std::vector<Pt> big;
        for (const Pt& p : unit) big.push_back(Pt{p[0] < 0 ? kMin : p[0] > 0 ? kMax : 0, p[1] < 0 ? kMin : kMax});
        std::vector<Pt> want;
        for (const Pt& p : dequeHull(unit, flag))
            want.push_back(Pt{p[0] < 0 ? kMin : p[0] > 0 ? kMax : 0, p[1] < 0 ? kMin : kMax});
        ASSERT_EQ(want.size(), 3u) << flag;
        EXPECT_EQ(dequeHull(big, flag), want) << flag;
    }
}

// align128 in 128 bits, for the reference byte counts.
unsigned __int128 align128(unsigned __int128 v) { return (v + 127) / 128 * 128; }

TEST(HostileSizes, SortDomainBufferNeverWraps) {
    // n = max(((w + 1)(h + 1)) >> 1, w h); 16 n leaves 64 bits near the top.
    const QXBI_SIZE sizes[] = {{1, 1}, {640, 480}, {65536, 65536}, {kMax, 1}, {1 << 30, 1 << 30}, {kMax, kMax}};
    for (const QXBI_SIZE s : sizes) {
        const unsigned __int128 w = unsigned(s.width), h = unsigned(s.height);
        const unsigned __int128 n = std::max(((w + 1) * (h + 1)) >> 1, w * h);
        const unsigned __int128 want = align128(16 * n) + 2 * align128(8 * n);
        uint64_t b = 0;
        _QXBI_SortDomainBufferSize(s, &b);
        if (want > UINT64_MAX)
            EXPECT_EQ(b, UINT64_MAX) << s.width << "x" << s.height;
        else
            EXPECT_EQ(b, uint64_t(want)) << s.width << "x" << s.height;
    }
}

TEST(HostileSizes, PtEncloseBoxBufferHoldsTheHullScratch) {
    // 2 (w + h) points reach 2^33: the hull scratch of 48 bytes per point must
    // not be counted for a wrapped 32-bit number of points.
    const QXBI_SIZE sizes[] = {{640, 480}, {1 << 30, 1 << 30}, {kMax, kMax}, {kMax, 0}};
    for (const QXBI_SIZE s : sizes) {
        const unsigned __int128 wh = unsigned(s.width) + unsigned(s.height);
        const unsigned __int128 want = align128(48 * 2 * wh) + align128(16 * wh);
        uint64_t b32s = 0, b32f = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(s, &b32s);
        _QXBI_PtEncloseBoxBufferSize_32f(s, &b32f);
        EXPECT_EQ(b32s, uint64_t(want)) << s.width << "x" << s.height;
        EXPECT_EQ(b32f, uint64_t(want)) << s.width << "x" << s.height;
    }
}

// One 2 x 2 domain at (1, 1) of a 4 x 4 image.
class HostileDomain : public ::testing::Test {
protected:
    void SetUp() override {
        img.at(1, 1) = img.at(2, 1) = img.at(1, 2) = img.at(2, 2) = 1;
        uint64_t mb = 0, sb = 0;
        _QXBI_FindDomainModelSize_8u(img.size(), 8, &mb);
        _QXBI_FindDomainBufferSize_8u(img.size(), 8, &sb);
        model = std::make_unique<qxtest::Scratch>(mb);
        scratch = std::make_unique<qxtest::Scratch>(sb);
        _QXBI_FindDomain_8u_C1R(img.data(), img.step, img.size(), model->as<QXBI_DOMAIN_ARRAY>(), scratch->data(), 8,
                                &out);
        ASSERT_EQ(out->domainCount, 1);
    }

    qxtest::Image<uint8_t> img{4, 4, 3};
    std::unique_ptr<qxtest::Scratch> model, scratch;
    QXBI_DOMAIN_ARRAY* out = nullptr;
};

TEST_F(HostileDomain, ChainCodeInARectangleFarAway) {
    // The rectangle's origin shifts the runs only: no memory lies there. A
    // rectangle that does not hold the domain gives the empty chain code.
    const QXBI_SIZE rect{4, 4};
    uint64_t cm = 0, cb = 0;
    QXBI_REG_DomainChainCodeModelSize(rect, &cm);
    QXBI_REG_DomainChainCodeBufferSize(rect, &cb);
    qxtest::Scratch cmodel(cm), cmask(cb);
    const QXBI_POINT origins[] = {{kMin, 0}, {0, kMin}, {kMin, kMin}, {kMax, 0}, {0, kMax}, {-100, -100}};
    for (const QXBI_POINT o : origins) {
        QXBI_CHAIN_CODE* cc = nullptr;
        QXBI_REG_DomainChainCode(out->domains, o, rect, cmodel.data(), cmask.data(), &cc);
        ASSERT_EQ(cc, cmodel.as<QXBI_CHAIN_CODE>());
        EXPECT_EQ(cc->count, 0u) << o.x << "," << o.y;
        EXPECT_EQ(cc->x, 0);
        EXPECT_EQ(cc->y, 0);
    }
    QXBI_CHAIN_CODE* cc = nullptr;
    QXBI_REG_DomainChainCode(out->domains, QXBI_POINT{0, 0}, rect, cmodel.data(), cmask.data(), &cc);
    EXPECT_EQ(cc->count, 4u);  // the 2 x 2 square: four moves
}

TEST_F(HostileDomain, RunHullWithTheLastRowBeyondTheRange) {
    // origin.y + height - 1 leaves 32 bits: the rectangle's last row is no
    // row of the domain, so only the first row is taken whole (flag 1).
    const QXBI_SIZE rect{4, 4};
    uint64_t hb = 0, ob = 0;
    _QXBI_DomainConvexHullRoiBufferSize(rect, &hb);
    _QXBI_DomainConvexHullDstSize(rect, &ob);
    qxtest::Scratch hbuf(hb), obuf(ob);
    std::vector<Pt> want;
    for (const QXBI_POINT o : {QXBI_POINT{0, 100}, QXBI_POINT{0, kMax}, QXBI_POINT{0, kMax - 2}}) {
        uint32_t n = 0;
        _QXBI_DomainConvexHull_ROI(out->domains, 1, o, rect, obuf.as<int32_t[2]>(), &n, hbuf.data());
        const Pt* p = obuf.as<Pt>();
        const std::vector<Pt> got(p, p + n);
        if (want.empty()) want = got;
        EXPECT_EQ(got, want) << o.y;
    }
    EXPECT_EQ(want.size(), 4u);
}

}  // namespace

namespace {

// Runs of a multi-class labelling: {row, first, last, cls} of the run array.
using RunKey = std::array<int32_t, 4>;

std::vector<RunKey> multiClsRuns(const uint8_t* src, int32_t step, QXBI_SIZE size, bool sse) {
    uint64_t mb = 0, sb = 0;
    _QXBI_FindDomainMultiClsModelSize_8u(size, &mb);
    _QXBI_FindDomainMultiClsBufferSize_8u(size, &sb);
    qxtest::Scratch model(mb), scratch(sb);
    QXBI_DOMAIN_ARRAY* out = nullptr;
    if (sse)
        _QXBI_FindDomainMultiCls_8u_C1R_SSE(src, step, size, model.as<QXBI_DOMAIN_ARRAY>(), scratch.data(), 8, &out);
    else
        _QXBI_FindDomainMultiCls_8u_C1R(src, step, size, model.as<QXBI_DOMAIN_ARRAY>(), scratch.data(), 8, &out);
    std::vector<RunKey> runs;
    for (uint32_t i = 0; i < out->runCount; ++i) {
        const QXBI_DOMAIN_RUN& r = out->runs[i];
        runs.push_back(RunKey{r.row, r.first, r.last, r.cls});
    }
    return runs;
}

TEST(HostileRegion, MultiClassRunEndingOnABlockBoundary) {
    // A run of one value over whole 16-pixel blocks, then another value up to
    // the row's end: the SSE scan must end the run at the block boundary and
    // read nothing behind the row (the image is exactly w x h bytes).
    struct Case {
        int32_t w, split;
    };
    const Case cases[] = {{16, 16}, {20, 16}, {33, 32}, {40, 16}, {48, 48}, {17, 16}};
    for (const Case& c : cases) {
        for (int32_t h : {1, 3}) {
            std::vector<uint8_t> img(size_t(c.w) * size_t(h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < c.w; ++x) img[size_t(y) * c.w + x] = x < c.split ? 5 : 7;
            const QXBI_SIZE s{c.w, h};
            EXPECT_EQ(multiClsRuns(img.data(), c.w, s, true), multiClsRuns(img.data(), c.w, s, false))
                << c.w << " " << c.split << " " << h;
        }
    }
}

}  // namespace

namespace {

// Kernels over [lo, hi) given an empty range whose bounds lie at the ends of
// the 32-bit range: nothing is touched (and hi - lo is never formed in 32 bits).
TEST(HostileSort, EmptyRangesAtTheEndsOfTheIndexRange) {
    const int32_t ranges[][2] = {{kMax, kMin}, {kMax, kMax}, {kMax, kMax - 1}, {kMin, kMin}, {1, kMin}, {kMax, 0}};
    for (const auto& r : ranges) {
        const int32_t lo = r[0], hi = r[1];
        int32_t v32[4] = {4, 3, 2, 1};
        uint8_t v8[4] = {4, 3, 2, 1};
        int16_t v16[4] = {4, 3, 2, 1};
        float vf[4] = {4, 3, 2, 1};
        _QXBS_InsertSortAscend_32s(v32, lo, hi);
        _QXBS_InsertSortDescend_8u(v8, lo, hi);
        _QXBS_HeapSortAscend_32s(v32, lo, hi);
        _QXBS_HeapSortDescend_16s(v16, lo, hi);
        _QXBS_IntroSortAscend_32f(vf, lo, hi);
        _QXBS_IntroSortDescend_32s(v32, lo, hi);
        _QXBS_PartialSortAscend_32s(v32, lo, hi, 2);
        _QXBS_PartialSortDescend_8u(v8, lo, hi, 2);
        _QXBS_CountSortAscend_8u(v8, lo, hi);
        _QXBS_CountSortDescend_8u(v8, lo, hi);
        _QXBS_CountPartialSortAscend_8u(v8, lo, hi, 2);
        _QXBS_CountPartialSortDescend_8u(v8, lo, hi, 2);
        EXPECT_EQ(v32[0], 4);
        EXPECT_EQ(v8[0], 4);
        EXPECT_EQ(v16[0], 4);
        EXPECT_EQ(vf[0], 4.0f);
        uint8_t value = 9;
        EXPECT_EQ(_QXBS_CountSelectAscend_8u(v8, &value, lo, hi, 1), 256);
        EXPECT_EQ(value, 9);
        uint32_t hist[256];
        uint8_t median = 9;
        EXPECT_EQ(_QXBS_CountMedian_8u(v8, &median, lo, hi, hist), 0);
    }
}

}  // namespace

namespace {

// A model holding one domain of full rows: 65536 pixels on each of `rows`
// rows, as the labelling of a 65536-wide image gives it.
struct WideDomainModel {
    explicit WideDomainModel(int32_t rows) : block(128 + 128 + 4 * size_t(rows) + 16 * size_t(rows) + 128) {
        QXBI_DOMAIN_ARRAY* m = model();
        std::memset(m, 0, sizeof(*m));
        m->width = 65536;
        m->height = uint32_t(rows);
        m->domainCount = 1;
        m->domains = reinterpret_cast<QXBI_DOMAIN_RUN**>(block.data() + 128);
        m->runsPerRow = reinterpret_cast<uint32_t*>(block.data() + 256);
        m->runs = reinterpret_cast<QXBI_DOMAIN_RUN*>(block.data() + 256 + (4 * size_t(rows) + 127) / 128 * 128);
        m->runCount = uint32_t(rows);
        for (int32_t y = 0; y < rows; ++y) {
            m->runsPerRow[y] = 1;
            m->runs[y] = QXBI_DOMAIN_RUN{uint16_t(y), 0, 65535, 0, 0, y + 1 < rows ? y + 1 : -1};
        }
        m->domains[0] = m->runs;
    }
    QXBI_DOMAIN_ARRAY* model() { return reinterpret_cast<QXBI_DOMAIN_ARRAY*>(block.data()); }

    std::vector<uint8_t> block;
};

TEST(HostileRegion, AreaOfADomainBeyond2To31Pixels) {
    // 32769 full rows of 65536: 2^31 + 2^16 pixels, more than a signed 32-bit
    // sum holds; the area is reported as the unsigned count.
    WideDomainModel w(32769);
    const QXBI_DOMAIN d = w.model()->domains;
    const uint32_t want = 32769u * 65536u;
    uint32_t area = 0;
    _QXBI_DomainArea(d, &area);
    EXPECT_EQ(area, want);
    QXBI_RECT rc{};
    area = 0;
    _QXBI_DomainBoundRectAndArea(d, &area, &rc);
    EXPECT_EQ(area, want);
    EXPECT_EQ(rc.width, 65536);
    EXPECT_EQ(rc.height, 32769);
    float c[2] = {0, 0};
    _QXBI_DomainCenter(d, c);
    EXPECT_FLOAT_EQ(c[0], 32768.0f);
    EXPECT_FLOAT_EQ(c[1], 16384.5f);

    // Every row of a 65536 x 65536 image: 2^32 pixels, still a rectangle.
    WideDomainModel full(65536);
    rc = QXBI_RECT{};
    _QXBI_DomainBoundRect(full.model()->domains, &rc);
    EXPECT_EQ(rc.x, 0);
    EXPECT_EQ(rc.y, 0);
    EXPECT_EQ(rc.width, 65536);
    EXPECT_EQ(rc.height, 65536);
}

// The wide domain of 32769 full rows (2^31 + 2^16 pixels) as domain 0 and a
// run of 10 pixels on the row below it as domain 1.
struct GiantAndSmallModel : WideDomainModel {
    GiantAndSmallModel() : WideDomainModel(32770) {
        QXBI_DOMAIN_ARRAY* m = model();
        m->domainCount = 2;
        m->runs[32768].next = -1;
        m->runs[32769] = QXBI_DOMAIN_RUN{32769, 0, 9, 0, 1, -1};
        m->domains[1] = m->runs + 32769;
    }
};

// Areas beyond 2^31 compare as the unsigned counts they are: the selection
// by an area range does not take the giant domain for a negative area, and
// the sort by area puts it first (its area read as a negative int32 made it
// the smallest).
TEST(HostileRegion, SelectionAndSortByAreaOfADomainBeyond2To31Pixels) {
    GiantAndSmallModel g;
    QXBI_DOMAIN_ARRAY* m = g.model();
    const struct {
        int32_t lo, hi;
        std::vector<uint32_t> want;
    } ranges[] = {{kMin, 100, {1}}, {0, kMax, {1}}, {11, kMax, {}}, {kMin, -1, {}}, {10, 10, {1}}};
    for (const auto& r : ranges) {
        uint32_t idx[2] = {7, 7}, n = 9;
        _QXBI_SelectDomainArea(m, r.lo, r.hi, idx, &n);
        EXPECT_EQ(std::vector<uint32_t>(idx, idx + std::min<uint32_t>(n, 2)), r.want) << r.lo << " .. " << r.hi;
    }

    uint64_t bytes = 0;
    _QXBI_SortDomainBufferSize(QXBI_SIZE{65536, 32770}, &bytes);
    void* buf = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (buf == MAP_FAILED) GTEST_SKIP() << "no address space for " << bytes << " bytes";
    _QXBI_SortDomainArray(m, 0, static_cast<uint8_t*>(buf));
    munmap(buf, bytes);
    EXPECT_EQ(m->domains[0], m->runs);
    EXPECT_EQ(m->domains[1], m->runs + 32769);
    EXPECT_EQ(m->runs[0].label, 0);
    EXPECT_EQ(m->runs[32768].label, 0);
    EXPECT_EQ(m->runs[32769].label, 1);
}

}  // namespace

namespace {

TEST(HostileHull, RowEndPointsOfRowsWithoutPixels) {
    // A width below 1 holds no pixel: no point, and nothing read before the row.
    std::vector<uint8_t> img(4, 0);
    const uint8_t* row = img.data() + 2;  // 1s before the row must stay unread
    img[0] = img[1] = 1;
    int32_t out[4][2] = {};
    for (int32_t width : {0, -1, -5, kMin}) {
        uint32_t n = 7;
        _QXBI_BinRowEndPoints_8u(row, 0, width, 0, 2, out, &n);
        EXPECT_EQ(n, 0u) << width;
    }
}

}  // namespace

namespace {

TEST(HostileRegion, CircularityOfADomainWiderThan32768) {
    // Row 0: one pixel at x = 40000; row 1: x = 0 .. 40000. The contour starts
    // at (40000, 0), a column beyond the signed 16-bit range of the chain
    // code's start field; the farthest contour point from the centre is (0, 1).
    const int32_t w = 40001, h = 2;
    std::vector<uint8_t> img(size_t(w) * h, 0);
    img[size_t(w) - 1] = 1;
    std::fill(img.begin() + w, img.end(), uint8_t(1));
    const QXBI_SIZE s{w, h};
    uint64_t mb = 0, sb = 0, cb = 0;
    _QXBI_FindDomainModelSize_8u(s, 8, &mb);
    _QXBI_FindDomainBufferSize_8u(s, 8, &sb);
    _QXBI_DomainCircularityBufferSize(s, &cb);
    qxtest::Scratch model(mb), scratch(sb), buf(cb);
    QXBI_DOMAIN_ARRAY* out = nullptr;
    _QXBI_FindDomain_8u_C1R(img.data(), w, s, model.as<QXBI_DOMAIN_ARRAY>(), scratch.data(), 8, &out);
    ASSERT_EQ(out->domainCount, 1);
    float c[2];
    _QXBI_DomainCenter(out->domains, c);
    const double area = 1 + double(w);
    const double m = double(c[0]) * c[0] + (1 - double(c[1])) * (1 - double(c[1]));
    float circ = -1;
    _QXBI_DomainCircularity(out->domains, &circ, buf.data());
    EXPECT_NEAR(circ, area / (3.1415927 * m), 1e-4 * area / (3.1415927 * m));
}

}  // namespace

namespace {

TEST(HostileContour, HierarchyBlocksBeyondColumn32767) {
    // A bar on row 1 from column 39990 to 40000 of a 40001 x 3 image: the
    // chain code's start and the span table's columns hold 16-bit values
    // above 32767, which the blocks must read as the columns they are.
    const int32_t w = 40001, h = 3, x0 = 39990, x1 = 40000;
    const QXBI_SIZE s{w, h};
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int32_t x = x0; x <= x1; ++x) img[size_t(w) + x] = 1;
    auto expectBar = [&](const std::vector<uint8_t>& got, uint8_t v, const char* what) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t want = (y == 1 && x >= x0 && x <= x1) ? v : 0;
                if (got[size_t(y) * w + x] != want) {
                    ADD_FAILURE() << what << " at " << x << "," << y;
                    return;
                }
            }
    };

    const uint16_t pos[2] = {0, 0};
    uint16_t p[2] = {0, 0};
    uint32_t done = 0, found = 0;
    QXBI_REG_FindStartPoint(img.data(), w, s, p, pos, &done, &found);
    ASSERT_EQ(found, 1u);
    std::vector<uint8_t> codes(2 * size_t(w) * h);
    QXBI_CHAIN_CODE cc{};
    cc.codes = codes.data();
    QXBI_REG_GetOuterChainCode(img.data(), w, s, int32_t(p[0]) | (int32_t(p[1]) << 16), &cc);
    ASSERT_EQ(cc.count, uint32_t(2 * (x1 - x0)));

    std::vector<uint8_t> counts(img.size(), 0);
    std::vector<int16_t> pts(8);
    QXBI_SEGMENT_TABLE spans{0, reinterpret_cast<int16_t(*)[2]>(pts.data())};
    QXBI_REG_GetSegmentTableMask(&cc, counts.data(), uint32_t(w), &spans);
    ASSERT_EQ(spans.count, 2);

    std::vector<uint8_t> filled(img.size(), 0);
    QXBI_REG_FillContour(filled.data(), uint32_t(w), &spans);
    expectBar(filled, 255, "fill");

    std::vector<uint8_t> mark(img.size(), 0);
    QXBI_REG_FillMarkImg(mark.data(), uint32_t(w), 1, &spans);
    expectBar(mark, 2, "mark");
    uint16_t in[2] = {0, 0};
    found = 0;
    QXBI_REG_FindStartPointSegmentMask(img.data(), w, mark.data(), w, &spans, in, 1, &found);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(in[0], x0 + 1);
    EXPECT_EQ(in[1], 1);

    std::vector<uint8_t> seen(img.size(), 0);
    std::vector<int16_t> points(2 * size_t(cc.count));
    uint64_t head = 0;
    std::memcpy(&head, &cc, 8);
    uint32_t n = 0;
    QXBI_REG_ChainCodeToPoints(head, cc.codes, seen.data(), w, reinterpret_cast<int16_t(*)[2]>(points.data()), &n);
    EXPECT_EQ(n, uint32_t(x1 - x0 + 1));
    expectBar(seen, 3, "points");
}

TEST(HostileContour, SpanSortOfEmptyRectanglesAtTheEndsOfTheRange) {
    // A rectangle without rows or columns reads nothing, wherever it lies;
    // its end (origin + size) lies outside the 32-bit range.
    std::vector<uint8_t> counts(16, 0);
    counts[5] = 2;
    const std::vector<uint8_t> before = counts;
    int16_t pts[8][2] = {};
    struct Case {
        QXBI_POINT origin;
        QXBI_SIZE size;
    };
    const Case cases[] = {
        {{0, kMin}, {4, -1}}, {{kMin, 0}, {-1, 4}}, {{kMin, kMin}, {kMin, kMin}}, {{0, kMin}, {4, kMin}}};
    for (const Case& c : cases) {
        for (const bool opt : {false, true}) {
            QXBI_SEGMENT_TABLE spans{-1, pts};
            if (opt)
                QXBI_REG_SegmentSort_opt(counts.data(), 4, c.origin, c.size, &spans);
            else
                QXBI_REG_SegmentSort(counts.data(), 4, c.origin, c.size, &spans);
            EXPECT_EQ(spans.count, 0) << c.origin.x << "," << c.origin.y << " " << opt;
            EXPECT_EQ(counts, before);
        }
    }
    QXBI_SEGMENT_TABLE spans{-1, pts};
    QXBI_REG_SegmentSort(counts.data(), 4, QXBI_POINT{0, 0}, QXBI_SIZE{4, 4}, &spans);
    EXPECT_EQ(spans.count, 2);  // the cell of value 2 at (1, 1): two points
    EXPECT_EQ(pts[0][0], 1);
    EXPECT_EQ(pts[1][1], 1);
}

// ---------------------------------------------------------------------------
// Rows against an unreadable page: a read past the last pixel faults.

// Bytes that end exactly at a PROT_NONE page.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t n) : n_(n) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t pages = (n + page_ - 1) / page_ + 1;
        total_ = pages * page_;
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (base_) mprotect(base_ + total_ - page_, page_, PROT_NONE);
    }
    ~GuardedBytes() {
        if (base_) munmap(base_, total_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() { return base_ + total_ - page_ - n_; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t n_ = 0, page_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
};

TEST(HostileRows, MaskInversionAtEveryWidthAgainstAGuardPage) {
    for (int32_t w = 1; w <= 40; ++w) {
        for (const int32_t h : {1, 3}) {
            GuardedBytes src(size_t(w) * h);
            ASSERT_TRUE(src.ok());
            for (int32_t i = 0; i < w * h; ++i) src.data()[i] = uint8_t((i * 37) % 3 == 0 ? 0 : i);
            std::vector<uint8_t> plain(size_t(w) * h, 7);
            _QXBI_Not_8u_C1R(src.data(), w, plain.data(), w, QXBI_SIZE{w, h});
            for (int32_t i = 0; i < w * h; ++i) ASSERT_EQ(plain[i], src.data()[i] == 0 ? 255 : 0) << w;
            if (!qxtest::simdLevelsRun({qx::common::SimdLevel::kSse42}).empty()) {
                GuardedBytes dst(size_t(w) * h);
                _QXBI_Not_8u_C1R_SSE(src.data(), w, dst.data(), w, QXBI_SIZE{w, h});
                EXPECT_EQ(0, std::memcmp(dst.data(), plain.data(), plain.size())) << w;
            }
        }
    }
}

// Runs of a labelling as (row, first, last, label) tuples.
std::vector<std::array<int32_t, 4>> runsOf(const QXBI_DOMAIN_ARRAY* m) {
    std::vector<std::array<int32_t, 4>> out;
    for (int32_t d = 0; d < m->domainCount; ++d)
        for (const QXBI_DOMAIN_RUN* r = m->domains[d]; r; r = r->next < 0 ? nullptr : m->runs + r->next)
            out.push_back({r->row, r->first, r->last, r->label});
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HostileRows, RunScansAtEveryWidthAgainstAGuardPage) {
    using Find =
        void (*)(const uint8_t*, int32_t, QXBI_SIZE, QXBI_DOMAIN_ARRAY*, uint8_t*, uint32_t, QXBI_DOMAIN_ARRAY**);
    const bool sse = !qxtest::simdLevelsRun({qx::common::SimdLevel::kSse42}).empty();
    for (const bool multi : {false, true}) {
        const Find plain = multi ? _QXBI_FindDomainMultiCls_8u_C1R : _QXBI_FindDomain_8u_C1R;
        const Find fast = multi ? _QXBI_FindDomainMultiCls_8u_C1R_SSE : _QXBI_FindDomain_8u_C1R_SSE;
        for (int32_t w = 1; w <= 40; ++w) {
            const int32_t h = 3;
            GuardedBytes src(size_t(w) * h);
            ASSERT_TRUE(src.ok());
            // Pixels set to the end of every row, the last one included.
            for (int32_t i = 0; i < w * h; ++i) src.data()[i] = uint8_t(i % 5 == 1 ? 0 : 1 + (i / 7) % 2);
            const QXBI_SIZE s{w, h};
            uint64_t mb = 0, sb = 0;
            if (multi) {
                _QXBI_FindDomainMultiClsModelSize_8u(s, &mb);
                _QXBI_FindDomainMultiClsBufferSize_8u(s, &sb);
            } else {
                _QXBI_FindDomainModelSize_8u(s, 8, &mb);
                _QXBI_FindDomainBufferSize_8u(s, 8, &sb);
            }
            qxtest::Scratch m1(mb), s1(sb), m2(mb), s2(sb);
            QXBI_DOMAIN_ARRAY* out = nullptr;
            plain(src.data(), w, s, m1.as<QXBI_DOMAIN_ARRAY>(), s1.data(), 8, &out);
            if (!sse) continue;
            fast(src.data(), w, s, m2.as<QXBI_DOMAIN_ARRAY>(), s2.data(), 8, &out);
            EXPECT_EQ(runsOf(m1.as<QXBI_DOMAIN_ARRAY>()), runsOf(m2.as<QXBI_DOMAIN_ARRAY>())) << w << " " << multi;
        }
    }
}

// ---------------------------------------------------------------------------
// Saturation and wrap at the type limits against brute force.

template <typename T>
std::vector<T> limitValues() {
    using L = std::numeric_limits<T>;
    return {L::min(), T(L::min() + 1), T(-1), T(0), T(1), T(L::max() / 2), T(L::max() - 1), L::max()};
}

template <typename T, typename Kernel, typename Ref>
void expectPairs(Kernel kernel, Ref ref, const char* what) {
    const std::vector<T> v = limitValues<T>();
    const int32_t n = int32_t(v.size());
    std::vector<T> a, b;
    for (const T x : v)
        for (const T y : v) a.push_back(x), b.push_back(y);
    // One row of n x n pairs and the same as n rows with a wider step.
    std::vector<T> d(a.size());
    kernel(a.data(), n * n, b.data(), n * n, d.data(), n * n, QXBI_SIZE{n * n, 1});
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(d[i], ref(a[i], b[i])) << what << " " << +a[i] << " " << +b[i];
}

template <typename T>
T clampTo(int64_t v) {
    return T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

TEST(HostileArith, SaturatingSumsAndDifferencesAtTheLimits) {
    expectPairs<uint8_t>(
        _QXBI_Add_8u_C1RSfs, [](int64_t x, int64_t y) { return clampTo<uint8_t>(x + y); }, "add8u");
    expectPairs<uint16_t>(
        _QXBI_Add_16u_C1RSfs, [](int64_t x, int64_t y) { return clampTo<uint16_t>(x + y); }, "add16u");
    expectPairs<int16_t>(
        _QXBI_Add_16s_C1RSfs, [](int64_t x, int64_t y) { return clampTo<int16_t>(x + y); }, "add16s");
    expectPairs<uint8_t>(
        _QXBI_Sub_8u_C1RSfs, [](int64_t x, int64_t y) { return clampTo<uint8_t>(x - y); }, "sub8u");
    expectPairs<uint16_t>(
        _QXBI_Sub_16u_C1RSfs, [](int64_t x, int64_t y) { return clampTo<uint16_t>(x - y); }, "sub16u");
    expectPairs<int16_t>(
        _QXBI_Sub_16s_C1RSfs, [](int64_t x, int64_t y) { return clampTo<int16_t>(x - y); }, "sub16s");
    expectPairs<int32_t>(
        _QXBI_Add_32s_C1R, [](int64_t x, int64_t y) { return int32_t(uint32_t(x + y)); }, "add32s");
    expectPairs<int32_t>(
        _QXBI_Sub_32s_C1RSfs, [](int64_t x, int64_t y) { return int32_t(uint32_t(x - y)); }, "sub32s");
}

TEST(HostileArith, ProductsAndAbsoluteValuesAtTheLimits) {
    for (const int32_t c : limitValues<int32_t>()) {
        const std::vector<int32_t> v = limitValues<int32_t>();
        const int32_t n = int32_t(v.size());
        std::vector<int32_t> d(v.size()), ip = v;
        _QXBI_MulC_32s_C1R(c, v.data(), n, d.data(), n, QXBI_SIZE{n, 1});
        _QXBI_MulC_32s_C1IR(c, ip.data(), n, QXBI_SIZE{n, 1});
        std::vector<float> f(v.size());
        _QXBI_MulC_32s32f_C1R(c, v.data(), n, f.data(), n, QXBI_SIZE{n, 1});
        for (int32_t i = 0; i < n; ++i) {
            const int32_t want = int32_t(uint32_t(uint64_t(int64_t(v[i])) * uint64_t(int64_t(c))));
            EXPECT_EQ(d[i], want);
            EXPECT_EQ(ip[i], want);
            EXPECT_EQ(f[i], float(v[i]) * float(c));
        }
    }
    for (const int16_t c : limitValues<int16_t>()) {
        std::vector<int16_t> v = limitValues<int16_t>();
        const std::vector<int16_t> src = v;
        _QXBI_MulC_16s_C1IR(c, v.data(), int32_t(v.size()), QXBI_SIZE{int32_t(v.size()), 1});
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], int16_t(uint16_t(int32_t(src[i]) * c)));
    }
    for (const uint16_t c : limitValues<uint16_t>()) {
        const std::vector<uint16_t> v = limitValues<uint16_t>();
        std::vector<int32_t> d(v.size());
        _QXBI_MulC_16u32s_C1R(c, v.data(), int32_t(v.size()), d.data(), int32_t(v.size()),
                              QXBI_SIZE{int32_t(v.size()), 1});
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(d[i], int32_t(uint32_t(v[i]) * c));
    }
    std::vector<int16_t> a16 = limitValues<int16_t>(), d16(a16.size());
    _QXBI_Abs_16s_C1R(a16.data(), 8, d16.data(), 8, QXBI_SIZE{8, 1});
    _QXBI_Abs_16s_C1IR(a16.data(), 8, QXBI_SIZE{8, 1});
    std::vector<int32_t> a32 = limitValues<int32_t>(), d32(a32.size());
    _QXBI_Abs_32s_C1R(a32.data(), 8, d32.data(), 8, QXBI_SIZE{8, 1});
    _QXBI_Abs_32s_C1IR(a32.data(), 8, QXBI_SIZE{8, 1});
    for (size_t i = 0; i < 8; ++i) {
        const int16_t s16 = limitValues<int16_t>()[i];
        const int32_t s32 = limitValues<int32_t>()[i];
        EXPECT_EQ(d16[i], int16_t(uint16_t(s16 < 0 ? -int32_t(s16) : s16)));
        EXPECT_EQ(a16[i], d16[i]);
        EXPECT_EQ(d32[i], int32_t(uint32_t(s32 < 0 ? -int64_t(s32) : s32)));
        EXPECT_EQ(a32[i], d32[i]);
    }
}

// Float to integer: below the range the lower bound, at or above it (NaN
// too) the upper, else truncation.
template <typename D>
D satRef(double v, double lo, double hiExcl) {
    if (v < lo) return std::numeric_limits<D>::min();
    if (!(v < hiExcl)) return std::numeric_limits<D>::max();
    return D(std::trunc(v));
}

TEST(HostileArith, FloatToIntegerConversionsAtTheLimits) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> v = {
        nan,      -nan,     inf,       -inf,      2147483648.0f, -2147483648.0f, -2147483904.0f, 2147483520.0f,
        65535.5f, 65536.0f, -32768.5f, -32769.0f, 32767.9f,      255.9f,         256.0f,         -0.9f,
        -1.0f,    0.0f,     1e30f,     -1e30f,    3.4e38f,       -3.4e38f,       1.5f,           -1.5f};
    const int32_t n = int32_t(v.size());
    const QXBI_SIZE s{n, 1};
    std::vector<uint8_t> d8(v.size());
    std::vector<uint16_t> d16u(v.size());
    std::vector<int16_t> d16s(v.size());
    std::vector<int32_t> d32(v.size());
    _QXBI_Convert_32f8u_C1RSfs(v.data(), n, d8.data(), n, s);
    _QXBI_Convert_32f16u_C1RSfs(v.data(), n, d16u.data(), n, s);
    _QXBI_Convert_32f16s_C1RSfs(v.data(), n, d16s.data(), n, s);
    _QXBI_Convert_32f32s_C1RSfs(v.data(), n, d32.data(), n, s);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(d8[i], satRef<uint8_t>(v[i], 0, 255)) << v[i];
        EXPECT_EQ(d16u[i], satRef<uint16_t>(v[i], 0, 65535)) << v[i];
        EXPECT_EQ(d16s[i], satRef<int16_t>(v[i], -32768, 32767)) << v[i];
        EXPECT_EQ(d32[i], satRef<int32_t>(v[i], -2147483648.0, 2147483648.0)) << v[i];
    }
    const std::vector<int32_t> w = limitValues<int32_t>();
    std::vector<uint8_t> n8(w.size());
    std::vector<int16_t> n16(w.size());
    std::vector<float> f32(w.size());
    const QXBI_SIZE ws{int32_t(w.size()), 1};
    _QXBI_Convert_32s8u_C1RSfs(w.data(), ws.width, n8.data(), ws.width, ws);
    _QXBI_Convert_32s16s_C1RSfs(w.data(), ws.width, n16.data(), ws.width, ws);
    _QXBI_Convert_32s32f_C1R(w.data(), ws.width, f32.data(), ws.width, ws);
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(n8[i], clampTo<uint8_t>(w[i]));
        EXPECT_EQ(n16[i], clampTo<int16_t>(w[i]));
        EXPECT_EQ(f32[i], float(w[i]));
    }
}

// ---------------------------------------------------------------------------
// Sorting and selection with NaN and extreme keys stay inside their range.

TEST(HostileSort, FloatSortsAndSelectionWithNaNStayInTheirRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const int32_t n : {2, 3, 17, 64, 65, 200, 700}) {
        for (uint32_t pattern = 0; pattern < 4; ++pattern) {
            std::vector<float> base(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t k = uint32_t(i) * 2654435761u >> 24;
                base[i] = pattern == 0 ? nan : (k % (pattern + 2) == 0 ? nan : (k % 7 == 0 ? -inf : float(k)));
            }
            // Exactly-sized copies: a scan past the range touches the heap redzone.
            auto run = [&](auto f) {
                std::unique_ptr<float[]> a(new float[size_t(n)]);
                std::copy(base.begin(), base.end(), a.get());
                f(a.get());
                size_t finiteIn = 0, finiteOut = 0;
                for (int32_t i = 0; i < n; ++i) finiteIn += std::isnan(base[i]) ? 0 : 1;
                for (int32_t i = 0; i < n; ++i) finiteOut += std::isnan(a[i]) ? 0 : 1;
                return finiteIn == finiteOut;
            };
            EXPECT_TRUE(run([n](float* a) { _QXBS_IntroSortAscend_32f(a, 0, n); }));
            EXPECT_TRUE(run([n](float* a) { _QXBS_IntroSortDescend_32f(a, 0, n); }));
            EXPECT_TRUE(run([n](float* a) { _QXBS_HeapSortDescend_32f(a, 0, n); }));
            EXPECT_TRUE(run([n](float* a) { _QXBS_InsertSortDescend_32f(a, 0, n); }));
            EXPECT_TRUE(run([n](float* a) { _QXBS_SortAscend_32f_I(a, n); }));
            EXPECT_TRUE(run([n](float* a) { _QXBS_SortDescend_32f_I(a, n); }));
            for (const int32_t k : {1, n / 2 + 1, n}) {
                EXPECT_TRUE(run([n, k](float* a) {
                    const int32_t p = _QXBS_QuickSelect_32f(a, 0, n - 1, k);
                    EXPECT_EQ(p, k - 1);
                }));
            }
            std::unique_ptr<float[]> a(new float[size_t(n)]);
            std::copy(base.begin(), base.end(), a.get());
            _QXBS_PartialSortDescend_32f(a.get(), 0, n, n / 2 + 1);
        }
    }
}

TEST(HostileSort, SixteenBitRadixPathAtTheLimits) {
    for (const int32_t n : {511, 512, 2000}) {
        std::vector<int16_t> s(static_cast<size_t>(n));
        std::vector<uint16_t> u(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t k = uint32_t(i) * 2654435761u;
            s[i] = (k & 3) == 0 ? INT16_MIN : ((k & 3) == 1 ? INT16_MAX : int16_t(k >> 16));
            u[i] = (k & 3) == 0 ? 0 : ((k & 3) == 1 ? UINT16_MAX : uint16_t(k >> 16));
        }
        std::vector<int16_t> sd(s.size());
        std::vector<uint16_t> ud(u.size());
        _QXBS_SortDescend_16s(s.data(), sd.data(), n);
        _QXBS_SortAscend_16u(u.data(), ud.data(), n);
        std::sort(s.begin(), s.end(), std::greater<>());
        std::sort(u.begin(), u.end());
        EXPECT_EQ(sd, s);
        EXPECT_EQ(ud, u);
    }
}

// ---------------------------------------------------------------------------
// Statistics and matrices: a success status comes with finite values.

TEST(HostileMatrix, InversionAndLeastSquaresWithNonFiniteInput) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::array<double, 4>> cases = {{nan, 0, 0, 1},      {inf, 0, 0, 1},        {1, inf, 0, 1},
                                                      {big, 0, 0, 1e-310}, {big, big, -big, big}, {1e-320, 0, 0, 1}};
    for (const auto& c : cases) {
        std::array<double, 4> a = c;
        uint32_t piv[4];
        const QXB_ALG_STATUS st = QXBM_Invert_64f_I(a.data(), 2, QXBI_SIZE{2, 2}, piv);
        if (st == QXB_STS_OK) {
            for (const double v : a) EXPECT_TRUE(std::isfinite(v)) << c[0] << " " << c[1];
        }
        std::array<float, 4> f{float(c[0]), float(c[1]), float(c[2]), float(c[3])};
        if (QXBM_Invert_32f_I(f.data(), 2, QXBI_SIZE{2, 2}, piv) == QXB_STS_OK) {
            for (const float v : f) EXPECT_TRUE(std::isfinite(v)) << c[0] << " " << c[1];
        }
        // A 3 x 2 system whose first two rows are the case.
        const std::array<double, 6> A{c[0], c[1], c[2], c[3], 1, 1};
        const std::array<double, 3> b{1, big, 1};
        uint64_t bytes = 0;
        ASSERT_EQ(QXBM_LeastSquareBufferSize_64f(3, 2, &bytes), QXB_STS_OK);
        qxtest::Scratch buf(bytes);
        std::array<double, 2> x{7, 7};
        if (QXBM_LeastSquare_64f(A.data(), b.data(), 3, x.data(), 2, buf.data()) == QXB_STS_OK) {
            EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
        } else {
            EXPECT_EQ(x[0], 7);
            EXPECT_EQ(x[1], 7);
        }
        const std::array<int32_t, 6> Ai{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 1, 1};
        const std::array<int32_t, 3> bi{INT32_MAX, INT32_MIN, 1};
        ASSERT_EQ(QXBM_LeastSquareBufferSize_32s(3, 2, &bytes), QXB_STS_OK);
        qxtest::Scratch bufi(bytes);
        std::array<int32_t, 2> xi{7, 7};
        QXBM_LeastSquare_32s(Ai.data(), bi.data(), 3, xi.data(), 2, bufi.data());
    }
}

// Fewer equations than unknowns: A^T A (n x n) has rank at most m < n, so it
// is singular whatever rounding leaves in it. The unchecked solvers report 0
// and leave x and their buffer untouched (the inversion's pivot record holds
// 2 n entries, more than the m-row pivot region of the layout).
TEST(HostileMatrix, LeastSquaresWithFewerEquationsThanUnknowns) {
    struct Case {
        int32_t m, n;
    };
    const Case cases[] = {{1, 2}, {1, 3}, {2, 3}, {2, 5}, {3, 7}, {16, 17}, {16, 40}};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % 2001) - 1000;
    };
    for (const Case& c : cases) {
        const size_t mn = size_t(c.m) * c.n;
        std::vector<double> A(mn), b(c.m);
        std::vector<int32_t> Ai(mn), bi(c.m);
        for (size_t i = 0; i < mn; ++i) Ai[i] = next(), A[i] = Ai[i] / 7.0;
        for (int32_t i = 0; i < c.m; ++i) bi[i] = next(), b[i] = bi[i] / 3.0;
        const std::vector<float> Af(A.begin(), A.end()), bf(b.begin(), b.end());
        uint64_t b64 = 0, b32 = 0, b32s = 0;
        _QXBM_LeastSquareBufferSize_64f(c.m, c.n, &b64);
        _QXBM_LeastSquareBufferSize_32f(c.m, c.n, &b32);
        _QXBM_LeastSquareBufferSize_32s(c.m, c.n, &b32s);
        std::vector<uint8_t> w64(b64, 0xA5), w32(b32, 0xA5), w32s(b32s, 0xA5);
        std::vector<double> x(c.n, 7.0);
        std::vector<float> xf(c.n, 7.0f);
        std::vector<int32_t> xi(c.n, 7);
        EXPECT_EQ(_QXBM_LeastSquare_64f(A.data(), b.data(), c.m, x.data(), c.n, w64.data()), 0) << c.m << "x" << c.n;
        EXPECT_EQ(_QXBM_LeastSquare_32f(Af.data(), bf.data(), c.m, xf.data(), c.n, w32.data()), 0) << c.m << "x" << c.n;
        EXPECT_EQ(_QXBM_LeastSquare_32s(Ai.data(), bi.data(), c.m, xi.data(), c.n, w32s.data()), 0)
            << c.m << "x" << c.n;
        EXPECT_EQ(x, std::vector<double>(c.n, 7.0));
        EXPECT_EQ(xf, std::vector<float>(c.n, 7.0f));
        EXPECT_EQ(xi, std::vector<int32_t>(c.n, 7));
        EXPECT_EQ(std::count(w64.begin(), w64.end(), 0xA5), long(b64)) << c.m << "x" << c.n;
        EXPECT_EQ(std::count(w32.begin(), w32.end(), 0xA5), long(b32)) << c.m << "x" << c.n;
        EXPECT_EQ(std::count(w32s.begin(), w32s.end(), 0xA5), long(b32s)) << c.m << "x" << c.n;
    }
}

// Least squares through a work buffer off the alignment of its elements (8
// bytes for 64f, 4 for 32f and 32s): the unchecked solvers report no solution
// and the checked ones QXB_STS_ERR_MEM_ADDR_ALIGN, x and the buffer untouched
// (A^T, A^T A and the pivots were stored through misaligned pointers); on that
// alignment both solve 2 I x = (4, 6).
template <typename T, typename Unchecked, typename Checked, typename Size>
void leastSquaresAtOffsets(Unchecked unchecked, Checked checked, Size size, const char* name) {
    const T A[4] = {2, 0, 0, 2}, b[2] = {4, 6};
    uint64_t bytes = 0;
    size(2, 2, &bytes);
    for (const size_t offset : {0, 1, 2, 4, 6}) {
        const bool aligned = offset % alignof(T) == 0;
        for (const bool isChecked : {false, true}) {
            std::vector<uint64_t> mem(bytes / 8 + 2, 0x5A5A5A5A5A5A5A5Aull);
            void* buf = reinterpret_cast<uint8_t*>(mem.data()) + offset;
            T x[2] = {7, 7};
            if (isChecked)
                EXPECT_EQ(checked(A, b, 2, x, 2, buf), aligned ? QXB_STS_OK : QXB_STS_ERR_MEM_ADDR_ALIGN)
                    << name << " offset " << offset;
            else
                EXPECT_EQ(unchecked(A, b, 2, x, 2, buf), aligned ? 1 : 0) << name << " offset " << offset;
            EXPECT_EQ(x[0], aligned ? T(2) : T(7)) << name << " offset " << offset;
            EXPECT_EQ(x[1], aligned ? T(3) : T(7)) << name << " offset " << offset;
            if (!aligned) {
                for (const uint64_t v : mem) EXPECT_EQ(v, 0x5A5A5A5A5A5A5A5Aull) << name << " offset " << offset;
            }
        }
    }
}

TEST(HostileMatrix, LeastSquaresRefuseAMisalignedBuffer) {
    leastSquaresAtOffsets<int32_t>(_QXBM_LeastSquare_32s, QXBM_LeastSquare_32s, _QXBM_LeastSquareBufferSize_32s, "32s");
    leastSquaresAtOffsets<float>(_QXBM_LeastSquare_32f, QXBM_LeastSquare_32f, _QXBM_LeastSquareBufferSize_32f, "32f");
    leastSquaresAtOffsets<double>(_QXBM_LeastSquare_64f, QXBM_LeastSquare_64f, _QXBM_LeastSquareBufferSize_64f, "64f");
}

// Reflectors of vectors near the top of the range: alpha - beta overflows
// (alpha and beta have opposite signs) although beta, tau (between 1 and 2)
// and the scaled tail are representable.
template <typename T>
void expectLargeReflector(std::vector<T> x, T (*transform)(T*, int32_t, int32_t)) {
    using L = long double;
    const L alpha = x[0];
    L nn = 0;
    for (size_t i = 1; i < x.size(); ++i) nn += L(x[i]) * L(x[i]);
    const L beta = (alpha >= 0 ? -1 : 1) * std::sqrt(alpha * alpha + nn);
    const std::vector<T> in = x;
    const T tau = transform(x.data(), 1, int32_t(x.size()));
    ASSERT_TRUE(std::isfinite(tau)) << double(alpha);
    EXPECT_NEAR(double(tau), double((beta - alpha) / beta), 1e-6) << double(alpha);
    EXPECT_NEAR(double(x[0]), double(beta), 1e-6 * double(std::fabs(beta)));
    for (size_t i = 1; i < x.size(); ++i) EXPECT_NEAR(double(x[i]), double(L(in[i]) / (alpha - beta)), 1e-6) << i;
}

TEST(HostileMatrix, ReflectorsNearTheTopOfTheRange) {
    expectLargeReflector<double>({1e308, 1e308}, QXBM_HouseholderTransform_64f);
    expectLargeReflector<double>({-1e308, 1.2e308}, QXBM_HouseholderTransform_64f);
    expectLargeReflector<double>({1.5e308, 1e307, -2e307}, QXBM_HouseholderTransform_64f);
    expectLargeReflector<float>({2e38f, 1e38f}, QXBM_HouseholderTransform_32f);
    expectLargeReflector<float>({-1.7e38f, 1.5e38f}, QXBM_HouseholderTransform_32f);

    // The 2 x 1 matrix (1e308, 1e308): A = Q B V^T with Q = -(1, 1) / sqrt 2.
    double a[2] = {1e308, 1e308}, tq[1] = {0}, tp[1] = {0}, V[1] = {0};
    QXBM_BidiagDecomp_64f(a, QXBI_SIZE{1, 2}, tq, tp);
    QXBM_BidiagUnpack2_64f(a, QXBI_SIZE{1, 2}, tq, tp, V);
    EXPECT_NEAR(a[0], -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(a[1], -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(tq[0], -std::sqrt(2.0) * 1e308, 1e293);
    EXPECT_EQ(V[0], 1.0);
}

TEST(HostileMatrix, RowScaleFactorsAreFiniteOnSuccess) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::array<float, 2>> rows = {{inf, 1}, {nan, 2}, {nan, nan}, {1e-40f, 0}, {-3e38f, 1}};
    for (const auto& r : rows) {
        float f = 5;
        if (QXBM_Scale_32f(r.data(), 2, &f, QXBI_SIZE{2, 1}) == QXB_STS_OK) {
            EXPECT_TRUE(std::isfinite(f)) << r[0] << " " << r[1];
        }
    }
}

TEST(HostileStat, MediansAndMeansOfEmptyAndExtremeRanges) {
    uint32_t hist[256];
    const std::vector<uint8_t> v = {255, 255, 0, 255};
    uint8_t med = 9;
    EXPECT_EQ(_QXBS_CountMedian_8u(v.data(), &med, 0, 4, hist), 255);
    EXPECT_EQ(_QXBS_CountMedian_8u(v.data(), &med, 3, 3, hist), 0);
    _QXBI_CountMedian_8u(v.data(), &med, 2, QXBI_SIZE{2, 2}, hist);
    EXPECT_EQ(med, 255);
    uint8_t sel = 0;
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(v.data(), &sel, 0, 4, INT32_MAX), 256);
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(v.data(), &sel, 0, 4, INT32_MIN), 0);
    const std::vector<int32_t> big(5, INT32_MAX), small(5, INT32_MIN);
    int32_t m = 0;
    _QXBS_Mean_32s(big.data(), 5, &m);
    EXPECT_EQ(m, INT32_MAX);
    _QXBS_Mean_32s(small.data(), 5, &m);
    EXPECT_EQ(m, INT32_MIN);
    float sd = 0;
    _QXBS_StdDev_32s32f(small.data(), 5, &sd);
    EXPECT_EQ(sd, 0.0f);
    const std::vector<int16_t> s16 = {INT16_MIN, INT16_MAX};
    int16_t m16 = 0;
    _QXBS_Mean_16s(s16.data(), 2, &m16);
    EXPECT_EQ(m16, 0);
    float hist32[256];
    _QXBI_HistogramNorm_8u32f_C1R(v.data(), 2, QXBI_SIZE{2, 2}, hist32);
    EXPECT_EQ(hist32[255], 0.75f);
}

// ---------------------------------------------------------------------------
// Means and deviations of finite doubles near the top of the range: the sum
// or the squares leave the range although the result does not.

TEST(HostileStat, DoubleMeanAndDeviationNearTheTopOfTheRange) {
    constexpr double kBig = std::numeric_limits<double>::max();
    struct Case {
        std::vector<double> v;
        double mean;
    };
    const Case cases[] = {
        {{1e308, 1e308}, 1e308},
        {{1e160, -1e160}, 0.0},
        {{kBig, -kBig}, 0.0},
        {{kBig, kBig, kBig, kBig}, kBig},
        {{1e308, 1e308, -1e308, 3e307}, 1e308 / 4 + 3e307 / 4},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.v.size());
        double mean = 0, sd = -1;
        _QXBS_Mean_64f(c.v.data(), n, &mean);
        _QXBS_StdDev_64f(c.v.data(), n, &sd);
        ASSERT_TRUE(std::isfinite(mean)) << c.v[0];
        ASSERT_TRUE(std::isfinite(sd)) << c.v[0];
        EXPECT_NEAR(mean, c.mean, 1e-15 * std::max(std::fabs(c.mean), 1e292)) << c.v[0];
        // Reference deviation of the values scaled down by 2^-1000 (exact).
        std::vector<double> s(c.v);
        for (double& x : s) x = std::ldexp(x, -1000);
        double m = 0;
        for (double x : s) m += x / n;
        double q = 0;
        for (double x : s) q += (x - m) * (x - m) / n;
        const double want = std::ldexp(std::sqrt(q), 1000);
        EXPECT_NEAR(sd, want, 1e-14 * want) << c.v[0];
    }
    // Non-finite elements still give a non-finite result.
    const double inf[2] = {std::numeric_limits<double>::infinity(), 1.0};
    double mean = 0, sd = 0;
    _QXBS_Mean_64f(inf, 2, &mean);
    _QXBS_StdDev_64f(inf, 2, &sd);
    EXPECT_EQ(mean, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(sd));
}

// ---------------------------------------------------------------------------
// Enclosing boxes of float points: a found box is finite.

TEST(HostileBox, FloatPointBoxOfPointsNearTheFloatRange) {
    const float M = 3.0e38f;
    const std::vector<std::array<float, 2>> pts = {{-M, -M}, {M, -M}, {M, M}, {-M, M}, {0, 0}};
    const QXBI_SIZE size{2, 1};  // room for 2 (w + h) = 6 points
    uint64_t bytes = 0;
    _QXBI_PtEncloseBoxBufferSize_32f(size, &bytes);
    qxtest::Scratch buf(bytes);
    float box[5] = {1, 1, 1, 1, 1};
    uint32_t found = 7;
    const int32_t r = _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(pts.data()), size,
                                             uint32_t(pts.size()), &found, box, buf.data());
    EXPECT_EQ(uint32_t(r), found);
    if (r == 1) {
        for (const float v : box) EXPECT_TRUE(std::isfinite(v)) << v;
    } else {
        for (const float v : box) EXPECT_EQ(v, 0.0f);
    }
}

// Boxes of convex float polygons near the ends of the range: a square tilted
// by 45 degrees (a diamond) about a centre at +-3e38 has a finite centre and
// sides (the single-precision projections of the centre on the box
// directions, up to sqrt(2) times a coordinate, overflowed to infinity).
TEST(HostileBox, PolygonBoxNearTheFloatRangeHasAFiniteCentre) {
    const float C = 3.0e38f, R = 1.0e37f;
    const double side = std::sqrt(2.0) * R;
    for (const float cx : {C, -C, 0.0f})
        for (const float cy : {C, -C})
            for (const uint32_t mode : {1u, 2u}) {
                const float hull[4][2] = {{cx, cy - R}, {cx + R, cy}, {cx, cy + R}, {cx - R, cy}};
                float edges[4][2], box[5];
                QXBI_REG_EncloseBox_32f(hull, edges, 4, mode, box);
                EXPECT_NEAR(box[0], cx, 1e-6 * C) << cx << " " << cy << " mode " << mode;
                EXPECT_NEAR(box[1], cy, 1e-6 * C) << cx << " " << cy << " mode " << mode;
                EXPECT_NEAR(box[2], side, 1e-5 * side);
                EXPECT_NEAR(box[3], side, 1e-5 * side);
                EXPECT_NEAR(std::abs(box[4]), 0.78539816, 1e-5);
            }
}

// A point box asked for more points than its buffer is sized for (n above
// 2 (w + h)) finds no box and writes nothing past the buffer (the hull of the
// n points ran past it); n at the limit still finds one.
TEST(HostileBox, PointBoxOfMorePointsThanTheBufferHolds) {
    std::vector<std::array<int32_t, 2>> pts;
    std::vector<std::array<float, 2>> fpts;
    for (int i = 0; i < 40; ++i) {
        const double a = 6.283185307179586 * i / 40;
        pts.push_back({int32_t(std::lround(1000 * std::cos(a))), int32_t(std::lround(1000 * std::sin(a)))});
        fpts.push_back({float(pts.back()[0]), float(pts.back()[1])});
    }
    const QXBI_SIZE size{1, 2};  // room for 2 (w + h) = 6 points
    uint64_t bytes = 0;
    _QXBI_PtEncloseBoxBufferSize_32s(size, &bytes);
    for (const uint32_t n : {6u, 7u, 40u}) {
        GuardedBytes buf(bytes), fbuf(bytes);
        ASSERT_TRUE(buf.ok() && fbuf.ok());
        float box[5] = {1, 1, 1, 1, 1}, fbox[5] = {1, 1, 1, 1, 1};
        uint32_t found = 7, ffound = 7;
        const int32_t r =
            _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), size, n, &found, box, buf.data());
        const int32_t fr = _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(fpts.data()), size, n, &ffound,
                                                  fbox, fbuf.data());
        const int32_t want = n <= 6 ? 1 : 0;
        EXPECT_EQ(r, want) << n;
        EXPECT_EQ(fr, want) << n;
        EXPECT_EQ(found, uint32_t(want)) << n;
        EXPECT_EQ(ffound, uint32_t(want)) << n;
        if (want == 0)
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(box[i], 0.0f);
                EXPECT_EQ(fbox[i], 0.0f);
            }
    }
}

// A point box given a buffer off the alignment of its elements (4 bytes for
// integer points, 8 for float points, whose caliper edges are doubles) finds
// no box and leaves the buffer untouched (the hull and the edges were stored
// through misaligned pointers); a buffer on that alignment still finds one.
TEST(HostileBox, PointBoxRefusesAMisalignedBuffer) {
    const int32_t ipts[5][2] = {{0, 0}, {10, 1}, {11, 7}, {2, 9}, {5, 5}};
    const float fpts[5][2] = {{0, 0}, {10, 1}, {11, 7}, {2, 9}, {5, 5}};
    const QXBI_SIZE size{2, 1};
    uint64_t bytes = 0;
    _QXBI_PtEncloseBoxBufferSize_32f(size, &bytes);
    for (const size_t offset : {0, 1, 2, 4, 6}) {
        for (const bool isFloat : {false, true}) {
            std::vector<uint64_t> mem(bytes / 8 + 2, 0x5A5A5A5A5A5A5A5Aull);
            uint8_t* buf = reinterpret_cast<uint8_t*>(mem.data()) + offset;
            float box[5] = {1, 1, 1, 1, 1};
            uint32_t found = 7;
            const int32_t r = isFloat ? _QXBI_PtEncloseBox_32f(fpts, size, 5, &found, box, buf)
                                      : _QXBI_PtEncloseBox_32s(ipts, size, 5, &found, box, buf);
            const bool aligned = offset % (isFloat ? 8 : 4) == 0;
            EXPECT_EQ(r, aligned ? 1 : 0) << offset << (isFloat ? " 32f" : " 32s");
            EXPECT_EQ(found, uint32_t(r));
            if (aligned) {
                EXPECT_NEAR(box[2] * box[3], 88.0f, 0.5f);
            } else {
                for (const float v : box) EXPECT_EQ(v, 0.0f);
                for (const uint64_t v : mem) EXPECT_EQ(v, 0x5A5A5A5A5A5A5A5Aull);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Non-empty ranges at the ends of the 32-bit index range: the kernels address
// a[lo .. hi) through the caller's base pointer, so such a range is as valid
// as any; no index may step past the range's ends.

// A base pointer whose position `first` is element 0 of `data`.
template <typename T>
T* basedAt(T* data, int32_t first) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(data) - uintptr_t(intptr_t(first) * intptr_t(sizeof(T))));
}

TEST(HostileSort, RangesAtTheEndsOfTheIndexRange) {
    for (const int32_t n : {3, 100}) {
        std::vector<int32_t> in(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) in[i] = int32_t(uint32_t(i) * 2654435761u) >> 8;
        std::vector<int32_t> up = in, down = in;
        std::sort(up.begin(), up.end());
        std::sort(down.begin(), down.end(), std::greater<>());
        for (const int32_t lo : {kMin, kMax - n}) {
            const int32_t hi = lo + n;  // half-open
            auto sorted = [&](auto kernel, const std::vector<int32_t>& want, const char* what) {
                std::vector<int32_t> v = in;
                kernel(basedAt(v.data(), lo));
                EXPECT_EQ(v, want) << what << " lo " << lo << " n " << n;
            };
            sorted([&](int32_t* a) { _QXBS_InsertSortAscend_32s(a, lo, hi); }, up, "insert");
            sorted([&](int32_t* a) { _QXBS_HeapSortAscend_32s(a, lo, hi); }, up, "heap");
            sorted([&](int32_t* a) { _QXBS_HeapSortDescend_32s(a, lo, hi); }, down, "heap desc");
            sorted([&](int32_t* a) { _QXBS_IntroSortAscend_32s(a, lo, hi); }, up, "intro");
            sorted([&](int32_t* a) { _QXBS_IntroSortDescend_32s(a, lo, hi); }, down, "intro desc");
            for (const int32_t k : {1, n / 2 + 1, n}) {
                std::vector<int32_t> v = in;
                EXPECT_EQ(_QXBS_QuickSelect_32s(basedAt(v.data(), lo), lo, hi - 1, k), lo + k - 1);
                EXPECT_EQ(v[size_t(k - 1)], up[size_t(k - 1)]) << "select lo " << lo << " n " << n << " k " << k;
            }
            std::vector<QXBI_SORT_KEY> keys(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) keys[i] = QXBI_SORT_KEY{in[i], i};
            std::vector<QXBI_SORT_KEY> kd = keys;
            _QXBI_SortDomainKeysAscend(basedAt(keys.data(), lo), lo, hi - 1);
            _QXBI_SortDomainKeysDescend(basedAt(kd.data(), lo), lo, hi - 1);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(keys[i].key, up[i]) << "keys lo " << lo;
                EXPECT_EQ(kd[i].key, down[i]) << "keys desc lo " << lo;
            }
        }
    }
}

}  // namespace
