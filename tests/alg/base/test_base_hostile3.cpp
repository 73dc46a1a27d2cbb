// Conversions whose rounding and clamping must hold in every lane of the
// vectorised loops, and enclosing boxes of point sets with many collinear and
// repeated points at small and far-apart coordinates, against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_image.h"
#include "test_hull_util.h"
#include "test_region_util.h"

namespace {

using qxtest::Pt;

// Each hostile value visits every position of a row long enough for the
// vector body and its scalar tail; the reference rounds through 64 bits once.
TEST(HostileConvert, IntegerToFloatTiesAndFloatBoundsInEveryLane) {
    constexpr int32_t kW = 67;
    const uint32_t ties[] = {0x01000001u, 0x01000003u, 0x02000002u, 0x02000006u, 0x7FFFFFC0u, 0x7FFFFFFFu,
                             0x80000000u, 0x80000001u, 0x80000080u, 0x80000180u, 0xFFFFFF7Fu, 0xFFFFFF80u,
                             0xFFFFFFFFu, 0u,          1u,          0x00FFFFFFu};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bounds[] = {nan,           -nan,          inf,           -inf,      -0.0f,
                            -0.7f,         254.99f,       255.0f,        65534.99f, 65535.0f,
                            -32768.0f,     -32768.5f,     32766.9f,      32767.0f,  -2147483648.0f,
                            2147483648.0f, 2147483520.0f, -2147483520.0f};
    auto refInt = [](float v, double lo, double hi, double dlo, double dhi) {
        if (v < lo) return dlo;
        if (!(v < hi)) return dhi;
        return std::trunc(double(v));
    };
    for (int32_t pos = 0; pos < kW; ++pos) {
        std::vector<uint32_t> u(kW);
        std::vector<int32_t> s(kW);
        std::vector<float> f(kW);
        for (int32_t i = 0; i < kW; ++i) {
            u[i] = ties[size_t(i + pos) % (sizeof(ties) / sizeof(ties[0]))];
            s[i] = int32_t(u[i]);
            f[i] = bounds[size_t(i + pos) % (sizeof(bounds) / sizeof(bounds[0]))];
        }
        std::vector<float> fu(kW), fs(kW);
        _QXBI_Convert_32u32f_C1R(u.data(), kW, fu.data(), kW, QXBI_SIZE{kW, 1});
        _QXBI_Convert_32s32f_C1R(s.data(), kW, fs.data(), kW, QXBI_SIZE{kW, 1});
        std::vector<uint8_t> d8(kW);
        std::vector<uint16_t> d16u(kW);
        std::vector<int16_t> d16s(kW);
        std::vector<int32_t> d32s(kW);
        _QXBI_Convert_32f8u_C1RSfs(f.data(), kW, d8.data(), kW, QXBI_SIZE{kW, 1});
        _QXBI_Convert_32f16u_C1RSfs(f.data(), kW, d16u.data(), kW, QXBI_SIZE{kW, 1});
        _QXBI_Convert_32f16s_C1RSfs(f.data(), kW, d16s.data(), kW, QXBI_SIZE{kW, 1});
        _QXBI_Convert_32f32s_C1RSfs(f.data(), kW, d32s.data(), kW, QXBI_SIZE{kW, 1});
        for (int32_t i = 0; i < kW; ++i) {
            volatile uint64_t wu = u[i];
            volatile int64_t ws = s[i];
            EXPECT_EQ(fu[i], float(wu)) << std::hex << u[i];
            EXPECT_EQ(fs[i], float(ws)) << s[i];
            EXPECT_EQ(double(d8[i]), refInt(f[i], 0, 255, 0, 255)) << f[i];
            EXPECT_EQ(double(d16u[i]), refInt(f[i], 0, 65535, 0, 65535)) << f[i];
            EXPECT_EQ(double(d16s[i]), refInt(f[i], -32768, 32767, -32768, 32767)) << f[i];
            EXPECT_EQ(double(d32s[i]), refInt(f[i], -2147483648.0, 2147483648.0, INT32_MIN, INT32_MAX)) << f[i];
        }
    }
}

// Small grids give many collinear and repeated points; the scales put the
// same shapes near the origin and spread over most of the 32-bit range.
TEST(HostileBox, PointAndPolygonBoxesOfGridSetsMatchBruteForce) {
    const int64_t scales[] = {1, 1000, 40000000};
    for (uint32_t seed = 1; seed <= 240; ++seed) {
        std::mt19937 rng(seed);
        const int64_t scale = scales[seed % 3];
        const int64_t shift = seed % 2 ? 0 : (scale > 1000 ? -1000000000 : 0);
        const int n = 3 + int(rng() % 25), range = 2 + int(rng() % 6);
        std::vector<Pt> pts;
        for (int i = 0; i < n; ++i)
            pts.push_back(Pt{int32_t(int64_t(rng() % range) * scale + shift), int32_t(int64_t(rng() % range) * scale)});
        const std::set<Pt> distinct(pts.begin(), pts.end());
        const std::set<Pt> want = qxtest::hullVertices(std::vector<Pt>(distinct.begin(), distinct.end()));
        const std::vector<Pt> hull = qxtest::ptHull32s(pts);
        const QXBI_SIZE sz{1000, 1000};
        uint64_t bytes = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(sz, &bytes);
        std::vector<uint8_t> buf(bytes);
        float box[5];
        uint32_t found = 7;
        const int32_t r = _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), sz, uint32_t(n),
                                                 &found, box, buf.data());
        if (want.size() < 3) {
            EXPECT_EQ(r, 0) << "seed " << seed;
            EXPECT_EQ(found, 0u);
            continue;
        }
        ASSERT_EQ(std::set<Pt>(hull.begin(), hull.end()), want) << "seed " << seed;
        ASSERT_EQ(hull.size(), want.size()) << "seed " << seed;
        double area = 0, sum = 0;
        qxtest::bruteBox(hull, pts, &area, &sum);
        ASSERT_EQ(r, 1) << "seed " << seed;
        EXPECT_NEAR(double(box[2]) * box[3], area, 1e-4 * area + 1e-3) << "seed " << seed;
        const double a = double(box[4]) / 57.29578, c = std::cos(a), s = std::sin(a);
        for (const Pt& p : pts) {
            const double dx = p[0] - double(box[0]), dy = p[1] - double(box[1]);
            const double tol = 1e-5 * (std::abs(double(p[0])) + std::abs(double(p[1])) + box[2] + box[3]) + 1e-3;
            EXPECT_LE(std::abs(dx * c + dy * s), box[2] / 2 + tol) << "seed " << seed;
            EXPECT_LE(std::abs(-dx * s + dy * c), box[3] / 2 + tol) << "seed " << seed;
        }
        // The polygon box on the hull in both orientations (mode 2 on the
        // clockwise one, where it keeps the least extent sum).
        for (int rev = 0; rev < 2; ++rev) {
            std::vector<Pt> poly(hull);
            if (rev) std::reverse(poly.begin(), poly.end());
            std::vector<float> edges(2 * poly.size());
            for (uint32_t mode = 1; mode <= uint32_t(1 + rev); ++mode) {
                float pb[5];
                QXBI_REG_EncloseBox(reinterpret_cast<const int32_t(*)[2]>(poly.data()),
                                    reinterpret_cast<float(*)[2]>(edges.data()), int32_t(poly.size()), mode, pb);
                const double got = mode == 1 ? double(pb[2] - 1) * (pb[3] - 1) : double(pb[2] - 1) + (pb[3] - 1);
                const double ref = mode == 1 ? area : sum;
                EXPECT_NEAR(got, ref, 1e-4 * ref + 1e-2 * double(scale)) << "seed " << seed << " mode " << mode;
            }
        }
    }
}

// The chain-code record keeps its start in 16-bit fields. A rectangle whose
// origin lies before the domain can put the domain's first pixel beyond
// column or row 65535 of the rectangle: that start has no record, and the
// chain code is the empty one (as for a rectangle that misses the domain),
// not the trace of some other pixel the cut-off start names.
TEST(HostileContour, DomainChainCodeWithAStartBeyondTheRecordRange) {
    // A 11 x 2 block at columns 65500 .. 65510 of a 65536 x 2 image, and a
    // 2 x 2 square at the top left of a 4 x 4 image.
    std::vector<uint8_t> wide(size_t(65536) * 2, 0), small(16, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 65500; x <= 65510; ++x) wide[size_t(y) * 65536 + x] = 1;
    small[0] = small[1] = small[4] = small[5] = 1;
    qxtest::Labelled lw, ls;
    qxtest::label(wide.data(), 65536, 65536, 2, 8, lw);
    qxtest::label(small.data(), 4, 4, 4, 8, ls);
    ASSERT_EQ(lw.model->domainCount, 1);
    ASSERT_EQ(ls.model->domainCount, 1);
    struct Case {
        bool wideImage;
        QXBI_POINT origin;
        QXBI_SIZE rect;
        int32_t x, y;    // expected start (relative to the origin)
        uint32_t count;  // expected code count; 0 with start (0, 0): empty
    };
    const Case cases[] = {
        {true, {0, 0}, {65536, 2}, 65500, 0, 22},    // inside the record range
        {true, {-35, 0}, {65600, 2}, 65535, 0, 22},  // the last column it holds
        {true, {-36, 0}, {65600, 2}, 0, 0, 0},       // one column beyond
        {true, {-100, 0}, {65700, 2}, 0, 0, 0},
        {false, {0, -65535}, {4, 65540}, 0, 65535, 4},  // the last row it holds
        {false, {0, -65536}, {4, 65540}, 0, 0, 0},      // one row beyond
    };
    for (const Case& c : cases) {
        uint64_t mb = 0, bb = 0;
        QXBI_REG_DomainChainCodeModelSize(c.rect, &mb);
        QXBI_REG_DomainChainCodeBufferSize(c.rect, &bb);
        std::vector<uint8_t> model(mb, 0xCD), mask(bb, 0xCD);
        QXBI_CHAIN_CODE* cc = nullptr;
        const QXBI_DOMAIN d = c.wideImage ? &lw.model->domains[0] : &ls.model->domains[0];
        QXBI_REG_DomainChainCode(d, c.origin, c.rect, model.data(), mask.data(), &cc);
        ASSERT_EQ(cc, reinterpret_cast<QXBI_CHAIN_CODE*>(model.data()));
        EXPECT_EQ(cc->count, c.count) << c.origin.x << "," << c.origin.y;
        EXPECT_EQ(uint16_t(cc->x), c.x) << c.origin.x << "," << c.origin.y;
        EXPECT_EQ(uint16_t(cc->y), c.y) << c.origin.x << "," << c.origin.y;
    }
}

}  // namespace
