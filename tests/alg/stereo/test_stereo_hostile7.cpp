// Hostile callers of the stereo engine, seventh part: the whole depth
// pipeline, from a rendered pair of known disparity to the depth map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_depth.h"
#include "stereo_test_util.h"

namespace {

constexpr float kF = 500.0f, kB = 60.0f;

// A smooth random texture: a coarse random grid, bilinearly interpolated.
struct Texture {
    static constexpr int kCell = 3;
    int gw, gh;
    std::vector<float> g;
    explicit Texture(unsigned seed) : gw(1200), gh(400), g(static_cast<size_t>(gw) * gh) {
        std::mt19937 r(seed);
        for (float& v : g) v = static_cast<float>(r() % 256);
    }
    double at(double u, double v) const {
        u = u / kCell + 2.0;
        v = v / kCell + 2.0;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
        const double a = u - i, b = v - j;
        auto G = [&](int x, int y) { return static_cast<double>(g[static_cast<size_t>(y) * gw + x]); };
        return (1 - a) * (1 - b) * G(i, j) + a * (1 - b) * G(i + 1, j) + (1 - a) * b * G(i, j + 1) +
               a * b * G(i + 1, j + 1);
    }
};

// Disparity d(x, y) = d0 + ax x + ay y at the left image's pixel (x, y).
struct PlaneD {
    double d0, ax, ay;
    double at(double x, double y) const { return d0 + ax * x + ay * y; }
};

void render(const Texture& t, const PlaneD& p, int W, int H, std::vector<uint8_t>& l, std::vector<uint8_t>& r) {
    l.assign(static_cast<size_t>(W) * H, 0);
    r.assign(l.size(), 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            l[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::lround(t.at(x, y)));
            // right x = xl - d(xl, y), so xl (1 - ax) = x + d0 + ay y
            const double xl = (x + p.d0 + p.ay * y) / (1.0 - p.ax);
            r[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::lround(t.at(xl, y)));
        }
    }
}

QXB_ALG_STATUS setParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value) {
    _QXB3D_BINOSTEREO_PARAM p{id, value};
    return QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p);
}

struct Case {
    int32_t matcher, window, minDisp, dispNum;
    PlaneD plane;
    int W = 640, H = 480, maxW = 640, maxH = 480;
    uint32_t frames = 3, calls = 1, rectify = 0;
};

struct Stats {
    QXB_ALG_STATUS status = 0;
    long valid = 0, bad = 0, outside = 0, holes = 0, interior = 0;
    double worst = 0;
};

// One engine per ability and working size, kept across cases: creating the
// tables and building the maps costs more than the frames.
struct EngineCache {
    struct Entry {
        int maxW, maxH, W, H;
        uint32_t frames;
        std::unique_ptr<qxtest::Engine> e;
    };
    std::vector<Entry> entries;
    qxtest::Engine* get(const Case& k, QXB_ALG_STATUS* status) {
        *status = QXB_STS_OK;
        for (Entry& x : entries) {
            if (x.maxW == k.maxW && x.maxH == k.maxH && x.W == k.W && x.H == k.H && x.frames == k.frames) {
                // a restart and a new type 1 clear the history of earlier cases
                EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(x.e->handle, 4, nullptr, 0), QXB_STS_OK);
                *status = init(*x.e, k);
                return x.e.get();
            }
        }
        _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
        a.nMaxWidth = k.maxW;
        a.nMaxHeight = k.maxH;
        a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
        a.nFrames = k.frames;
        auto e = std::make_unique<qxtest::Engine>();
        EXPECT_EQ(e->make(a), QXB_STS_OK);
        *status = init(*e, k);
        entries.push_back(Entry{k.maxW, k.maxH, k.W, k.H, k.frames, std::move(e)});
        return entries.back().e.get();
    }
    static QXB_ALG_STATUS init(qxtest::Engine& e, const Case& k) {
        _QXB3D_BINOSTEREO_INIT_INPUT init{};
        init.stRect = qxtest::pinholeRect(k.W, k.H, kF, kB);
        init.nWidth = k.W;
        init.nHeight = k.H;
        init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        return QXB3D_BINOSTEREO_Process(e.handle, 1, &init, sizeof init, &io, sizeof io);
    }
};

Stats runCase(const Texture& tex, const Case& k, EngineCache& cache) {
    Stats st;
    qxtest::Engine& e = *cache.get(k, &st.status);
    if (st.status != 0) return st;
    EXPECT_EQ(setParam(e.handle, 1, k.window), 0);
    EXPECT_EQ(setParam(e.handle, 2, k.minDisp), 0);
    EXPECT_EQ(setParam(e.handle, 3, k.dispNum), 0);
    EXPECT_EQ(setParam(e.handle, 4, k.matcher), 0);
    std::vector<uint8_t> l, r;
    render(tex, k.plane, k.W, k.H, l, r);
    const int W = k.W, H = k.H;
    std::vector<uint16_t> depth(l.size(), 0xBEEF);
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    in.stLeft = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {l.data(), nullptr, nullptr, nullptr}};
    in.stRight = ZVA_IMAGE{1, W, H, {W, 0, 0, 0}, {}, {r.data(), nullptr, nullptr, nullptr}};
    in.nRectify = k.rectify;
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    out.stDepth.plane[0] = depth.data();
    for (uint32_t i = 0; i < k.calls; ++i) {
        st.status = QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out);
        if (st.status != 0) return st;
    }
    const float c = (kF * 16.0f) / (1.0f / kB);
    const double lo = k.minDisp, hi = k.minDisp + ((k.dispNum + 15) / 16) * 16 - 1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint16_t v = depth[static_cast<size_t>(y) * W + x];
            const double dt = k.plane.at(x, y);
            // block matching leaves the columns left of its largest disparity empty
            const bool inner = x >= std::max(dt, k.matcher == 1 ? hi : 0.0) + 40 && x < W - 30 && y >= 30 && y < H - 30;
            st.interior += inner;
            if (v == 0) {
                st.holes += inner;
                continue;
            }
            ++st.valid;
            // The truncated depth v stands for the disparities c / (v + 1) to c / v.
            const double dFar = c / 16.0 / (v + 1.0), dNear = c / 16.0 / v;
            const double err = dt < dFar ? dFar - dt : (dt > dNear ? dt - dNear : 0.0);
            st.worst = std::max(st.worst, err);
            st.bad += err > 1.0;
            const bool o = (lo > 0 && v > static_cast<uint16_t>(c / (16.0f * static_cast<float>(lo))) + 1) ||
                           v + 1 < static_cast<uint16_t>(c / (16.0f * static_cast<float>(hi)));
            st.outside += o && x > hi + 30;
        }
    return st;
}

// Each case's depth within one pixel of disparity of the truth except for a
// small share of matching outliers, its interior (almost) complete, and no
// depth outside the configured disparity range (apart from the columns next
// to it on the left, where the search range is cut at the image edge).
void checkCases(const std::vector<Case>& cases) {
    const Texture tex(5);
    EngineCache cache;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "matcher " << k.matcher << ", window " << k.window << ", disparities "
                                        << k.minDisp << " + " << k.dispNum << ", plane " << k.plane.d0 << " "
                                        << k.plane.ax << " " << k.plane.ay << ", " << k.W << " x " << k.H << ", frames "
                                        << k.frames << ", rectify " << k.rectify);
        const Stats s = runCase(tex, k, cache);
        ASSERT_EQ(s.status, QXB_STS_OK);
        EXPECT_GT(s.valid, s.interior);
        if (k.matcher == 2) {
            EXPECT_LE(s.holes * 1000, s.interior);
        } else {
            // block matching leaves ambiguous windows of slanted planes empty
            EXPECT_LE(s.holes * 20, s.interior);
        }
        EXPECT_EQ(s.outside, 0);
        EXPECT_LE(s.bad * 250, s.valid) << "worst " << s.worst;
    }
}

// Process types 1 and 2 on pairs rendered from a smooth random texture with a
// known disparity everywhere: fronto-parallel planes at half-pixel
// disparities and planes slanted along each axis, both matchers, the
// rectification maps of an undistorted rig and images taken as rectified,
// single frames and three fused frames, and working sizes that are odd or
// smaller than the engine's largest.
TEST(StereoHostile7, DepthOfRenderedPlanesThroughEveryBranch) {
    std::vector<Case> cases;
    for (int m : {1, 2}) {
        cases.push_back(Case{m, 11, 0, 64, {2, 0.08, 0}});
        if (m == 2) {
            cases.push_back(Case{m, 9, 0, 32, {10.5, 0, 0}});
            cases.push_back(Case{m, 9, 0, 64, {2, 0, 0.1}});
        }
        Case k{m, 9, 0, 32, {20.5, 0, 0}};
        k.calls = 3;
        k.rectify = 1;
        cases.push_back(k);
        k = Case{m, 9, 0, 32, {10.5, 0, 0}};
        k.W = 641;
        k.H = 483;
        k.maxW = 700;
        k.maxH = 500;
        k.frames = 1;
        cases.push_back(k);
    }
    checkCases(cases);
}

// The same at the ends of the parameter ranges: smallest disparities above 0,
// the largest window, the largest disparity the semi-global matcher takes,
// the largest count of the block matcher, a steep double slant.
TEST(StereoHostile7, DepthOfRenderedPlanesAtTheEndsOfTheRanges) {
    checkCases({
        Case{2, 9, 24, 32, {34.5, 0, 0}},
        Case{2, 5, 100, 48, {101, 0.04, 0}},
        Case{2, 40, 0, 240, {120.5, 0, 0}},
        Case{2, 9, 240, 16, {255, 0, 0}},
        Case{2, 40, 200, 48, {230, 0.02, 0}},
        Case{2, 7, 0, 96, {3, 0.1, 0.05}},
        Case{1, 21, 0, 288, {150.5, 0, 0}},
    });
}

}  // namespace
