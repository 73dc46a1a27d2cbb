// The depth pipeline: process types 1, 2 and 5 on 640 x 480 engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qx_stereo_synth.h"
#include "qx_test_image.h"
#include "qxb3d_binostereo_bm.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_msm.h"
#include "stereo_test_util.h"

namespace {

using qxtest::deviceAbility;

// Both the engines' maximum size and the working size of most tests; the images are packed, so
// their row step equals W.
constexpr int W = 640, H = 480;

// Builds a calibration with no rotation and distortion left at zero: both cameras share focal
// length f and principal point (320, 240), the centre of 640 x 480, and Q is filled so that depth
// works out to 16 f / (q32 d) for a disparity d in sixteenths of a pixel. With the defaults, 20 px
// (d 320) gives 16 * 500 / (0.01 * 320) = 2500. A q32 of 0 gives a calibration that type 1
// refuses.
_QXB3D_BINOSTEREO_RECT_PARAM IdentityRect(float f = 500.0f, float q32 = 0.01f) {
    _QXB3D_BINOSTEREO_RECT_PARAM r{};
    for (auto* cam : {&r.stCam1, &r.stCam2}) {
        // Row-major 3 x 3 intrinsics; the same values go to both cameras.
        const float K[9] = {f, 0, 320, 0, f, 240, 0, 0, 1};
        std::copy(K, K + 9, cam->K);
    }
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(I, I + 9, r.R1);
    std::copy(I, I + 9, r.R2);
    // Row-major 3 x 4 projections with no baseline term, identical for both views.
    const float P[12] = {f, 0, 320, 0, 0, f, 240, 0, 0, 0, 1, 0};
    std::copy(P, P + 12, r.P1);
    std::copy(P, P + 12, r.P2);
    // Q is row-major 4 x 4: ones at (0,0) and (1,1), -cx and -cy in the last column of rows 0 and
    // 1, f at row 2 column 3 and q32 at row 3 column 2; every other entry stays zero.
    r.Q[0] = r.Q[5] = 1;
    r.Q[3] = -320;
    r.Q[7] = -240;
    r.Q[11] = f;
    r.Q[14] = q32;
    return r;
}

// Test engine for the depth process types; the handle, memory table and spec() come from
// qxtest::Engine.
struct Depth : qxtest::Engine {
    // Creates an engine whose ability carries only flag bit 0x01, the depth bit of the re-create
    // tests, with maximum size maxW x maxH; frames is the history length that
    // HistoryOfBothBranches varies from 1 to 3.
    QXB_ALG_STATUS make(uint32_t frames, int32_t maxW = W, int32_t maxH = H) {
        _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
        a.nMaxWidth = maxW;
        a.nMaxHeight = maxH;
        a.nFlags = 0x01;
        a.nFrames = frames;
        return qxtest::Engine::make(a);
    }
    // Process type 1 with the given calibration, working size and layout; the output goes to o
    // when given, else to a local that is discarded. The output size passed is 32 bytes whatever o
    // points to.
    QXB_ALG_STATUS Init(const _QXB3D_BINOSTEREO_RECT_PARAM& r, int w = W, int h = H, uint32_t layout = 0,
                        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT* o = nullptr) {
        _QXB3D_BINOSTEREO_INIT_INPUT in{};
        in.stRect = r;
        in.nWidth = w;
        in.nHeight = h;
        in.nLayout = layout;
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT out{};
        return QXB3D_BINOSTEREO_Process(handle, 1, &in, sizeof in, o ? o : &out, 32);
    }
    // SetConfig type 1 takes an 8-byte id-value pair; as the tests use them, id 1 is the window, 2
    // the minimum disparity, 3 the disparity count and 4 the matcher, with 1 the block-matching
    // branch.
    void Set(uint32_t id, int32_t v) {
        _QXB3D_BINOSTEREO_PARAM p{id, v};
        ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(handle, 1, &p, 8), QXB_STS_OK);
    }
};

// One type-2 call: the input images stay the caller's, while the depth and rectified planes are
// owned here and prefilled with canaries (0xABCD and 1) so a test can tell written pixels from
// untouched ones.
struct Frame {
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    std::vector<uint16_t> depth;
    std::vector<uint8_t> rl, rr;
    // step is the input row step in bytes; outStep only sizes the output buffers, whose
    // descriptors are left for Process to fill apart from the plane pointers.
    Frame(const uint8_t* L, const uint8_t* R, int step = W, int outStep = W) {
        in.stLeft = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {const_cast<uint8_t*>(L), nullptr, nullptr, nullptr}};
        in.stRight = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {const_cast<uint8_t*>(R), nullptr, nullptr, nullptr}};
        // Flag 0 takes the inputs as already rectified, so the rectified outputs become copies of
        // them.
        in.nRectify = 0;
        depth.assign(static_cast<size_t>(outStep) * H, 0xABCD);
        rl.assign(static_cast<size_t>(outStep) * H, 1);
        rr.assign(static_cast<size_t>(outStep) * H, 1);
        out.stDepth.plane[0] = depth.data();
        out.stRectLeft.plane[0] = rl.data();
        out.stRectRight.plane[0] = rr.data();
    }
    // Process type 2 with full-size input and output records.
    QXB_ALG_STATUS Run(Depth& e) { return QXB3D_BINOSTEREO_Process(e.handle, 2, &in, sizeof in, &out, sizeof out); }
};

// Median depth over the interior.
double MedianDepth(const std::vector<uint16_t>& d, int step = W) {
    // Collects the nonzero depths in rows 100 to 379 and columns 200 to 599, away from the
    // borders; zero means no depth and is skipped.
    std::vector<uint16_t> v;
    for (int y = 100; y < 380; ++y)
        for (int x = 200; x < 600; ++x)
            if (d[static_cast<size_t>(y) * step + x] > 0) v.push_back(d[static_cast<size_t>(y) * step + x]);
    // Fewer than 1000 valid samples count as no result: 0 fails every check that expects a
    // positive or near depth.
    if (v.size() < 1000) return 0;
    // Partial sort to the middle element; for an even count this takes the upper of the two middle
    // values.
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

TEST(DepthPipeline, DisparityToDepth) {
    const auto r = IdentityRect();
    // Disparities are in sixteenths of a pixel: 160 is 10 px, 320 is 20 px, and 1 and 10 are very
    // far points.
    const int16_t d[6] = {160, 0, -16, 1, 320, 10};
    uint16_t z[6];
    // With f 500 and q32 0.01, depth is 500 / (0.01 * d / 16), e.g. 500 / (0.01 * 10) = 5000 for d
    // 160.
    _QXB3D_BINOSTEREO_DispToDepth_16u(d, z, QXBI_SIZE{6, 1}, r.Q);
    EXPECT_EQ(z[0], 5000);  // f 500, Q[3][2] 0.01, 10 px
    // A zero or negative disparity has no depth.
    EXPECT_EQ(z[1], 0);
    EXPECT_EQ(z[2], 0);
    EXPECT_EQ(z[3], 0);  // 800000 does not fit: no depth rather than its low bits
    EXPECT_EQ(z[4], 2500);
    EXPECT_EQ(z[5], 0);  // 80000 does not fit either
    // With q32 0 the divisor is zero, and the call gives no depth even for d 160.
    auto bad = IdentityRect(500.0f, 0.0f);
    _QXB3D_BINOSTEREO_DispToDepth_16u(d, z, QXBI_SIZE{6, 1}, bad.Q);
    EXPECT_EQ(z[0], 0);
}

TEST(DepthPipeline, SizesAndTypeOne) {
    uint64_t p = 0, s = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE{4000, 3000}, 288, &p, &s), QXB_STS_OK);
    const uint64_t n = 12000000;
    // n is 4000 * 3000 pixels; the persistent block is exactly four 4-byte-per-pixel areas, 640
    // bytes and three 2-byte-per-pixel areas, for disparity count 288.
    EXPECT_EQ(p, 4 * (4 * n) + 640 + 3 * (2 * n));
    uint64_t sg = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE{4000, 3000}, &sg);
    // The scratch holds at least 6 bytes a pixel plus the whole semi-global scratch.
    EXPECT_GE(s, 4 * n + 2 * n + sg);
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = 0x01;
    QXB_MEM_TAB_V3 tab[8];
    ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK);  // computed, never allocated
    // The first table entry is a 384-byte header followed by the persistent block, the second the
    // scratch rounded up to a multiple of 128, e.g. 1000 bytes become 1024.
    EXPECT_EQ(tab[0].size, 384 + p);
    EXPECT_EQ(tab[1].size, (s + 127) / 128 * 128);

    Depth e;
    ASSERT_EQ(e.make(1), QXB_STS_OK);
    // The depth block starts right after that 384-byte header.
    EXPECT_EQ(static_cast<uint8_t*>(e.spec()->pDepthBlock) - static_cast<uint8_t*>(e.handle), 384);
    const auto r = IdentityRect();
    // Widths of 639 and 642 are both refused as sizes; 642 exceeds the 640 maximum.
    EXPECT_EQ(e.Init(r, 639, 480), QXB_STS_ERR_IMG_SIZE);
    EXPECT_EQ(e.Init(r, 642, 480), QXB_STS_ERR_IMG_SIZE);  // above the ability's max size
    // Layout 2 and a zero q32 are argument errors, and none of these refusals sets the initialised
    // flag.
    EXPECT_EQ(e.Init(r, 640, 480, 2), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(e.Init(IdentityRect(500.0f, 0.0f)), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(e.spec()->nInitialised, 0u);
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT o{};
    // Room for H rows of 8 W + 32 bytes with canary 0xEE, so a written map is visible.
    std::vector<uint8_t> mapL(static_cast<size_t>(H) * (8 * W + 32), 0xEE);
    o.pLeftMap = mapL.data();
    ASSERT_EQ(e.Init(r, W, H, 0, &o), QXB_STS_OK);
    // f, cx and cy come back as IdentityRect set them.
    EXPECT_EQ(o.f, 500.0f);
    EXPECT_EQ(o.cx, 320.0f);
    EXPECT_EQ(o.cy, 240.0f);
    EXPECT_NE(mapL[8], 0xEE);  // the left map's FPGA layout was written
    EXPECT_EQ(e.spec()->nInitialised, 1u);
    // Refusals before building keep the flag; a failure while building clears it.
    EXPECT_EQ(e.Init(r, W, H, 2), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(e.spec()->nInitialised, 1u);
    // A P2 that is zero except for entry 2 fails while the maps are built, so the flag set by the
    // previous Init is cleared.
    auto singular = r;
    std::fill(singular.P2, singular.P2 + 12, 0.0f);
    singular.P2[2] = 1.0f;
    EXPECT_NE(e.Init(singular), QXB_STS_OK);
    EXPECT_EQ(e.spec()->nInitialised, 0u);
}

TEST(DepthPipeline, TypeTwoChecksInOrder) {
    Depth e;
    ASSERT_EQ(e.make(2), QXB_STS_OK);
    std::vector<uint8_t> img(static_cast<size_t>(W) * H, 50);
    Frame f(img.data(), img.data());
    // Before any successful type 1 the call returns the plain error.
    EXPECT_EQ(f.Run(e), QXB_STS_ERR);  // not initialised
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    struct Case {
        const char* name;
        void (*edit)(Frame&);
        QXB_ALG_STATUS want;
    };
    // Each case edits a fresh frame; two edits in one case show which check comes first: size
    // before format, format before step. A null right plane returns the raw status -11.
    const Case cases[] = {
        {"left width", [](Frame& g) { g.in.stLeft.width = 639; }, QXB_STS_ERR_IMG_SIZE},
        {"right height before format", [](Frame& g) { g.in.stRight.height = 1, g.in.stLeft.format = 3; },
         QXB_STS_ERR_IMG_SIZE},
        {"right format", [](Frame& g) { g.in.stRight.format = 3; }, QXB_STS_ERR_IMG_FORMAT},
        {"format before step", [](Frame& g) { g.in.stRight.format = 3, g.in.stLeft.step[0] = 10; },
         QXB_STS_ERR_IMG_FORMAT},
        {"right step", [](Frame& g) { g.in.stRight.step[0] = 639; }, QXB_STS_ERR_IMG_STEP},
        {"right plane, raw", [](Frame& g) { g.in.stRight.plane[0] = nullptr; }, static_cast<QXB_ALG_STATUS>(-11)},
    };
    for (const Case& c : cases) {
        Frame g(img.data(), img.data());
        c.edit(g);
        EXPECT_EQ(g.Run(e), c.want) << c.name;
        // A refused call writes no output descriptor, so the depth format keeps its zero initial
        // value.
        EXPECT_EQ(g.out.stDepth.format, 0u) << c.name << ": descriptors written";
    }
    // Combinations the matchers cannot take, after the record checks and before any write.
    struct Combo {
        int32_t matcher, win, minD, num;
    };
    // The semi-global branch with minimum 100 and 160 disparities reaches 259, above the 256
    // accepted below; the block matcher is refused a window of 23 and a minimum of 8, and takes
    // 288 disparities with window 21.
    const Combo combos[] = {{2, 11, 100, 160}, {1, 23, 0, 64}, {1, 11, 8, 64}, {1, 21, 0, 288}};
    for (const Combo& c : combos) {
        // The settings persist on the engine, so each combination overrides the last.
        e.Set(4, c.matcher), e.Set(1, c.win), e.Set(2, c.minD), e.Set(3, c.num);
        Frame g(img.data(), img.data());
        EXPECT_EQ(g.Run(e), c.matcher == 1 && c.num == 288 ? QXB_STS_OK : QXB_STS_ERR_BAD_ARG)
            << c.matcher << " " << c.win << " " << c.minD;
    }
    // The largest disparity 97 + 160 - 1 = 256 is still accepted on matcher 2.
    e.Set(4, 2), e.Set(1, 11), e.Set(2, 97), e.Set(3, 160);  // 97 + 160 - 1 = 256
    Frame ok(img.data(), img.data());
    EXPECT_EQ(ok.Run(e), QXB_STS_OK);
    // On success the descriptors are filled: depth format 3 at a row step of W, the rectified
    // right width W.
    EXPECT_EQ(ok.out.stDepth.format, 3u);
    EXPECT_EQ(ok.out.stDepth.step[0], W);
    EXPECT_EQ(ok.out.stRectRight.width, W);
}

// A re-create in place for a smaller max size keeps the parameters but not
// maps built for a working size the new memory no longer holds: type 2 must
// not run them over the smaller scratch.
TEST(DepthPipeline, RecreateForSmallerMaxSizeDropsTheMaps) {
    // An engine larger than W x H, initialised at its full size.
    constexpr int BW = 704, BH = 512;
    Depth e;
    ASSERT_EQ(e.make(1, BW, BH), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect(), BW, BH), QXB_STS_OK);
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    a.nFlags = 0x01;
    a.nFrames = 1;
    a.nMaxWidth = W;
    a.nMaxHeight = H;
    QXB_MEM_TAB_V3 tab[8];
    ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK);
    auto m1 = qxtest::alignedBlock(tab[1].size);
    // The new first block is the old one, so Create must keep the handle; only the scratch is new,
    // sized for 640 x 480.
    tab[0].base = e.mem0.get();  // in place
    tab[1].base = m1.get();
    QXB3D_BINOSTEREO_HANDLE h = e.handle;
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), QXB_STS_OK);
    ASSERT_EQ(h, e.handle);
    // The maps built for 704 x 512 no longer fit, so the initialised flag drops while the
    // parameters stay.
    EXPECT_EQ(e.spec()->nInitialised, 0u);
    std::vector<uint8_t> img(static_cast<size_t>(BW) * BH, 50);
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    in.stLeft = ZVA_IMAGE{1, BW, BH, {BW, 0, 0, 0}, {}, {img.data(), nullptr, nullptr, nullptr}};
    in.stRight = in.stLeft;
    std::vector<uint16_t> depth(img.size());
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    out.stDepth.plane[0] = depth.data();
    // Running the old 704 x 512 size is refused with the plain error rather than processed.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &out, sizeof out), QXB_STS_ERR);
    // The same re-create for an unchanged max size keeps the maps.
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    // Maps built at 640 x 480 fit the new memory, so a re-create with the same ability keeps them.
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), QXB_STS_OK);
    EXPECT_EQ(e.spec()->nInitialised, 1u);
}

// An in-place re-create without the depth bit places the fusion context where
// the maps were; a later re-create with the depth bit must not claim them.
TEST(DepthPipeline, RecreateWithoutTheDepthBlockDropsTheMaps) {
    _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
    // Bits 0x01 and 0x04 together; 0x01 is the depth bit. Three frames of history.
    a.nFlags = 0x05;
    a.nFrames = 3;
    a.nMaxWidth = W;
    a.nMaxHeight = H;
    Depth e;
    ASSERT_EQ(e.qxtest::Engine::make(a), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    QXB3D_BINOSTEREO_HANDLE h = e.handle;
    a.nFlags = 0x04;
    // Re-created without the depth bit, the flag drops.
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, e.tab, &h), QXB_STS_OK);
    EXPECT_EQ(e.spec()->nInitialised, 0u);
    a.nFlags = 0x05;
    // Restoring the depth bit does not restore the maps: the flag stays 0 and type 2 refuses until
    // a new type 1.
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, e.tab, &h), QXB_STS_OK);
    ASSERT_EQ(e.spec()->nInitialised, 0u);
    std::vector<uint8_t> img(static_cast<size_t>(W) * H, 50);
    Frame f(img.data(), img.data());
    EXPECT_EQ(f.Run(e), QXB_STS_ERR);
}

// Type 2 with rectify flag 0 on the semi-global branch equals the exported
// steps chained in the pipeline's order.
TEST(DepthPipeline, SemiGlobalEqualsTheChainedSteps) {
    Depth e;
    ASSERT_EQ(e.make(1), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    // 64 disparities and window 7, the same values passed to MultSgbm below.
    e.Set(3, 64), e.Set(1, 7);
    const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 20.0, 40.0));
    Frame f(p.left.data(), p.right.data());
    ASSERT_EQ(f.Run(e), QXB_STS_OK);
    // With flag 0 the left rectified output equals the left input byte for byte.
    EXPECT_EQ(f.rl, p.left);  // the rectified outputs are copies of the inputs
    const QXBI_SIZE s{W, H};
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(s, &bytes);
    uint64_t b2 = 0;
    QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &b2);
    // One work buffer, as large as the largest of the three scratch sizes, serves each step in
    // turn.
    bytes = std::max(bytes, b2);
    QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(s, &b2);
    std::vector<uint8_t> work(std::max(bytes, b2));
    std::vector<int16_t> d(static_cast<size_t>(W) * H);
    const _QXB3D_BINOSTEREO_MSM_PARAM prm{7, 0, 64, 3, 4};
    ASSERT_EQ(QXB3D_BINOSTEREO_MultSgbm(p.left.data(), W, p.right.data(), W, d.data(), W, s, &prm, work.data()), 0);
    _QXB3D_BINOSTEREO_DISP_MAP m{W, H, d.data()};
    _QXB3D_BINOSTEREO_DISP_OUT o{d.data()};
    // Hole filling over rows and columns 3 to size - 4, then speckle filtering over the whole map:
    // the pipeline's order on this branch.
    const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hole{3, H - 4, 3, W - 4, 11, 0, 5, 0};
    const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG sp{0, H - 1, 0, W - 1, 48, 300, 0, 0};
    ASSERT_EQ(QXB3D_BINOSTEREO_FILL_HOLE_Process(&m, &hole, &o), 0);
    ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &sp, &o, work.data()), 0);
    // The median filter runs in place over the disparity map read as unsigned 16-bit values.
    auto* u = reinterpret_cast<uint16_t*>(d.data());
    ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt(u, W, u, W, s, work.data()), 0);
    std::vector<uint16_t> z(d.size());
    const auto r = IdentityRect();
    _QXB3D_BINOSTEREO_DispToDepth_16u(d.data(), z.data(), s, r.Q);
    // The pipeline's depth must equal the chained result pixel for pixel.
    EXPECT_EQ(f.depth, z);
    // The background runs from disparity 20 to 24: depths 2500 to 2083.
    const double med = MedianDepth(f.depth);
    // Depth 500 / (0.01 * d) gives 2500 at 20 px and 2083 at 24 px; the median must lie between
    // them within 2 percent.
    EXPECT_GT(med, 2083.0 * 0.98);
    EXPECT_LT(med, 2500.0 * 1.02);
}

// The history over frames whose constant disparity changes: 20, 20.5, 21 px.
// Fusing two frames averages close disparities; with three frames the
// semi-global branch also fuses with the previous fused map, the
// block-matching branch does not.
TEST(DepthPipeline, HistoryOfBothBranches) {
    // Scenes at a single constant disparity of 20, 20.5 and 21 px.
    const auto p1 = qxtest::RenderStereo(qxtest::FrontoParallelScene(W, H, 20.0, 4));
    const auto p2 = qxtest::RenderStereo(qxtest::FrontoParallelScene(W, H, 20.5, 4));
    const auto p3 = qxtest::RenderStereo(qxtest::FrontoParallelScene(W, H, 21.0, 4));
    // Depth for a disparity in pixels: 800000 / (16 * 20) = 2500, while 20.5 gives 2439 and 20.25
    // gives 2469.
    auto depthOf = [](double d) { return 800000.0 / (16 * d); };
    for (int matcher : {1, 2}) {
        for (uint32_t F : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "matcher " << matcher << " frames " << F);
            Depth e;
            ASSERT_EQ(e.make(F), QXB_STS_OK);
            ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
            // 48 disparities and window 9 on the chosen branch.
            e.Set(4, matcher), e.Set(3, 48), e.Set(1, 9);
            Frame a(p1.left.data(), p1.right.data());
            ASSERT_EQ(a.Run(e), QXB_STS_OK);
            // The tolerance of 12 is about a tenth of a pixel here: half a pixel moves the depth
            // by about 61.
            EXPECT_NEAR(MedianDepth(a.depth), depthOf(20.0), 12.0);
            Frame b(p2.left.data(), p2.right.data());
            ASSERT_EQ(b.Run(e), QXB_STS_OK);
            // With one frame each result stands alone; with two or more the first two frames
            // average to 20.25.
            EXPECT_NEAR(MedianDepth(b.depth), depthOf(F == 1 ? 20.5 : 20.25), 12.0);
            Frame c(p3.left.data(), p3.right.data());
            ASSERT_EQ(c.Run(e), QXB_STS_OK);
            // Block matching: 21 and 20.5 px fall into bins 21 and 20 of equal
            // counts; the lower bin wins, its samples hold 20.5.
            const double third = F == 1 ? 21.0 : (matcher == 1 || F == 3 ? 20.5 : 20.75);
            EXPECT_NEAR(MedianDepth(c.depth), depthOf(third), 12.0);
            // A new type 1 restarts the history: the next frame stands alone.
            ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
            Frame d(p2.left.data(), p2.right.data());
            ASSERT_EQ(d.Run(e), QXB_STS_OK);
            // Frame d holds 20.5 alone, not fused with frame c.
            EXPECT_NEAR(MedianDepth(d.depth), depthOf(20.5), 12.0);
        }
    }
}

// Block matching with rectify flag 0 equals its exported steps chained; the
// disparity count 17 is rounded up to 32. One rectified plane alone gets nothing.
TEST(DepthPipeline, BlockMatchingEqualsTheChainedSteps) {
    Depth e;
    ASSERT_EQ(e.make(1), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    // Block matcher, 17 disparities and window 7.
    e.Set(4, 1), e.Set(3, 17), e.Set(1, 7);
    const auto p = qxtest::RenderStereo(qxtest::BoxScene(W, H, 12.0, 24.0));
    Frame f(p.left.data(), p.right.data());
    // Only the right rectified plane is dropped; the left one, whose plane is still set, must stay
    // untouched as well.
    f.out.stRectRight.plane[0] = nullptr;
    ASSERT_EQ(f.Run(e), QXB_STS_OK);
    // Every byte of the left buffer keeps its canary 1.
    EXPECT_EQ(std::count(f.rl.begin(), f.rl.end(), 1), W * H);
    const QXBI_SIZE s{W, H};
    // D is 17 rounded up to 32; half is half the window of 7.
    const int D = 32, half = 3;
    std::vector<uint8_t> pl(p.left.size()), pr(p.left.size());
    const _QXB3D_BINOSTEREO_STEREO_PAIR in{s, p.left.data(), p.right.data()};
    _QXB3D_BINOSTEREO_PAIR_OUT pre{pl.data(), pr.data()};
    // Preprocessing of both images comes first on this branch.
    const _QXB3D_BINOSTEREO_PREPROCESS_CFG pc{1, 31};
    ASSERT_EQ(QXB3D_BINOSTEREO_PREPROCESS_Process(&in, &pre, &pc), 0);
    uint64_t a = 0, b = 0;
    QXB3D_BINOSTEREO_BM_BufferSize(s, &a);
    QXB3D_BINOSTEREO_FILTER_SPECKLE_BufferSize(s, &b);
    std::vector<uint8_t> work(std::max(a, b));
    std::vector<int16_t> d(static_cast<size_t>(W) * H, 0);
    const _QXB3D_BINOSTEREO_STEREO_PAIR pp{s, pl.data(), pr.data()};
    const _QXB3D_BINOSTEREO_BM_CFG bc{7, 0, D};
    _QXB3D_BINOSTEREO_DISP_OUT o{d.data()};
    ASSERT_EQ(QXB3D_BINOSTEREO_BM_Process(&pp, &bc, &o, work.data()), 0);
    _QXB3D_BINOSTEREO_DISP_MAP m{W, H, d.data()};
    // Speckle filtering, then hole filling, both over rows half to H - half - 1 and columns D - 1
    // to W - half - 1: the reverse of the semi-global order.
    const _QXB3D_BINOSTEREO_FILTER_SPECKLE_CFG sp{half, H - half - 1, D - 1, W - half - 1, 48, 300, 0, 0};
    const _QXB3D_BINOSTEREO_FILL_HOLE_CFG hc{half, H - half - 1, D - 1, W - half - 1, 11, 0, 5, 0};
    ASSERT_EQ(QXB3D_BINOSTEREO_FILTER_SPECKLE_Process(&m, &sp, &o, work.data()), 0);
    ASSERT_EQ(QXB3D_BINOSTEREO_FILL_HOLE_Process(&m, &hc, &o), 0);
    std::vector<uint16_t> z(d.size());
    const auto r = IdentityRect();
    _QXB3D_BINOSTEREO_DispToDepth_16u(d.data(), z.data(), s, r.Q);
    // The plain and the SIMD block matcher differ only among equal costs.
    long differ = 0;
    for (size_t i = 0; i < z.size(); ++i) differ += f.depth[i] != z[i];
    // Fewer than one pixel in 1000 may differ: under 307 of 307200.
    EXPECT_LT(differ, static_cast<long>(z.size() / 1000));
    // Columns 0 to 31, below the largest disparity, keep depth 0; column 40 has one.
    EXPECT_EQ(f.depth[static_cast<size_t>(200) * W + 31], 0);  // columns 0..maxD-1 = 0..31
    EXPECT_GT(f.depth[static_cast<size_t>(200) * W + 40], 0);
}

TEST(DepthPipeline, StepsAboveTheWidthAndTypeFive) {
    Depth e;
    ASSERT_EQ(e.make(1), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    // 48 disparities on the block-matching branch.
    e.Set(3, 48), e.Set(4, 1);
    const auto p = qxtest::RenderStereo(qxtest::FrontoParallelScene(W, H, 14.0, 6));
    Frame packed(p.left.data(), p.right.data());
    // Flag 1 rectifies the inputs before matching.
    packed.in.nRectify = 1;
    ASSERT_EQ(packed.Run(e), QXB_STS_OK);
    // Rows of 664 bytes: each row's last 24 bytes are padding set to 7.
    const int step = W + 24;
    std::vector<uint8_t> L(static_cast<size_t>(step) * H, 7), R(L.size(), 7);
    for (int y = 0; y < H; ++y) {
        std::copy_n(p.left.begin() + static_cast<long>(y) * W, W, L.begin() + static_cast<long>(y) * step);
        std::copy_n(p.right.begin() + static_cast<long>(y) * W, W, R.begin() + static_cast<long>(y) * step);
    }
    // The same images at step 664, outputs also at 664; both results must match row for row over
    // the first W bytes.
    Frame wide(L.data(), R.data(), step, step);
    wide.in.nRectify = 1;
    ASSERT_EQ(wide.Run(e), QXB_STS_OK);
    // The depth descriptor reports the caller's step, not the width.
    EXPECT_EQ(wide.out.stDepth.step[0], step);
    for (int y = 0; y < H; ++y) {
        ASSERT_TRUE(std::equal(packed.depth.begin() + static_cast<long>(y) * W,
                               packed.depth.begin() + static_cast<long>(y + 1) * W,
                               wide.depth.begin() + static_cast<long>(y) * step))
            << y;
        ASSERT_TRUE(std::equal(packed.rl.begin() + static_cast<long>(y) * W,
                               packed.rl.begin() + static_cast<long>(y + 1) * W,
                               wide.rl.begin() + static_cast<long>(y) * step))
            << y;
    }
    // The packed run must still produce a usable depth.
    EXPECT_GT(MedianDepth(packed.depth), 0.0);

    // Type 5: the same rectification as type 2's rectified outputs, at the outputs' steps.
    _QXB3D_BINOSTEREO_IMAGE_PAIR in{}, out{};
    // Type 5 rectifies an image pair alone; both record sizes passed are 128 bytes.
    in.stLeft = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {L.data(), nullptr, nullptr, nullptr}};
    in.stRight = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {R.data(), nullptr, nullptr, nullptr}};
    std::vector<uint8_t> ol(static_cast<size_t>(step) * H, 3), orr(ol.size(), 3);
    out.stLeft = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {ol.data(), nullptr, nullptr, nullptr}};
    out.stRight = ZVA_IMAGE{1, W, H, {step, 0, 0, 0}, {}, {orr.data(), nullptr, nullptr, nullptr}};
    auto small = out;
    small.stRight.height = H - 1;
    // A right output one row short is a size error; a format 3 output is a format error.
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 5, &in, 128, &small, 128), QXB_STS_ERR_IMG_SIZE);
    auto fmt = out;
    fmt.stLeft.format = 3;
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 5, &in, 128, &fmt, 128), QXB_STS_ERR_IMG_FORMAT);
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 5, &in, 128, &out, 128), QXB_STS_OK);
    // Each row of the type-5 outputs equals the rectified planes that type 2 wrote at the same
    // step.
    for (int y = 0; y < H; ++y) {
        const auto at = static_cast<long>(y) * step;
        ASSERT_TRUE(std::equal(ol.begin() + at, ol.begin() + at + W, wide.rl.begin() + at)) << y;
        ASSERT_TRUE(std::equal(orr.begin() + at, orr.begin() + at + W, wide.rr.begin() + at)) << y;
        ASSERT_EQ(ol[static_cast<size_t>(at) + W], 3);  // the bytes beyond the width stay the caller's
    }
    // After SetConfig type 4 with no data, type 5 returns the plain error.
    ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 4, nullptr, 0), QXB_STS_OK);
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 5, &in, 128, &out, 128), QXB_STS_ERR);
}

// Type 1 refuses a calibration with a value that is not finite (f, cx, cy,
// the maps and the depths are built from it) before it changes anything.
TEST(DepthPipeline, TypeOneRefusesValuesThatAreNotFinite) {
    Depth e;
    ASSERT_EQ(e.make(1), QXB_STS_OK);
    ASSERT_EQ(e.Init(IdentityRect()), QXB_STS_OK);
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* name;
        void (*edit)(_QXB3D_BINOSTEREO_RECT_PARAM&, float);
        float value;
    };
    const Case cases[] = {
        {"Q[0][3] NaN", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.Q[3] = v; }, nan},
        {"Q[1][3] inf", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.Q[7] = v; }, inf},
        {"Q[0][0] NaN", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.Q[0] = v; }, nan},
        {"R2 NaN", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.R2[4] = v; }, nan},
        {"P1 -inf", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.P1[2] = v; }, -inf},
        {"camera 2 k2 NaN", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.stCam2.dist[1] = v; }, nan},
        {"camera 1 fx inf", [](_QXB3D_BINOSTEREO_RECT_PARAM& r, float v) { r.stCam1.K[0] = v; }, inf},
    };
    // Each case changes one entry of an otherwise valid calibration.
    for (const Case& c : cases) {
        auto r = IdentityRect();
        c.edit(r, c.value);
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT o{};
        // f, cx and cy preset to 7 so a write to the output would show.
        o.f = o.cx = o.cy = 7.0f;
        EXPECT_EQ(e.Init(r, W, H, 0, &o), QXB_STS_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(o.cx + o.cy + o.f, 21.0f) << c.name;
        // The flag from the earlier Init stays 1: the refusal comes before anything changes.
        EXPECT_EQ(e.spec()->nInitialised, 1u) << c.name;
    }
}

// The exported pipeline functions over caller blocks of exactly the sizes
// the size function reports for a small working size.
constexpr QXBI_SIZE kSmall{96, 64};

// IdentityRect moved to the centre of 96 x 64: cx 48 and cy 32 in K, in both projections and in Q.
_QXB3D_BINOSTEREO_RECT_PARAM SmallRect() {
    auto r = IdentityRect();
    for (auto* cam : {&r.stCam1, &r.stCam2}) {
        cam->K[2] = 48;
        cam->K[5] = 32;
    }
    r.P1[2] = r.P2[2] = 48;
    r.P1[6] = r.P2[6] = 32;
    r.Q[3] = -48;
    r.Q[7] = -32;
    return r;
}

// The persistent and scratch blocks the exported functions work on, sized by the size function for
// a working size and disparity count and filled with 0xA5 and 0x5A so any write shows.
struct Blocks {
    uint64_t persistBytes = 0, scratchBytes = 0;
    std::unique_ptr<qxtest::Scratch> persist, scratch;
    explicit Blocks(QXBI_SIZE s, uint32_t D) {
        EXPECT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(s, D, &persistBytes, &scratchBytes), QXB_STS_OK);
        persist = std::make_unique<qxtest::Scratch>(persistBytes);
        scratch = std::make_unique<qxtest::Scratch>(scratchBytes);
        std::memset(persist->data(), 0xA5, persistBytes);
        std::memset(scratch->data(), 0x5A, scratchBytes);
    }
    // Runs the exported Init on these blocks; its output is discarded.
    QXB_ALG_STATUS init(QXBI_SIZE s, const _QXB3D_BINOSTEREO_RECT_PARAM& r, uint32_t layout = 0) {
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT in{s, &r, layout};
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT out{};
        return QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&in, &out, persist->data(), scratch->data());
    }
    // Both blocks, byte for byte.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v(persist->data(), persist->data() + persistBytes);
        v.insert(v.end(), scratch->data(), scratch->data() + scratchBytes);
        return v;
    }
};

TEST(DepthPipelineBlocks, SizeFunctionRefusesWhatItCannotCount) {
    struct Case {
        QXBI_SIZE size;
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {{{0, 480}, QXB_STS_ERR_IMG_SIZE},
                          {{640, 0}, QXB_STS_ERR_IMG_SIZE},
                          {{-1, 480}, QXB_STS_ERR_IMG_SIZE},
                          {{640, -480}, QXB_STS_ERR_IMG_SIZE},
                          {{INT32_MIN, INT32_MIN}, QXB_STS_ERR_IMG_SIZE},
                          {{780903144, 1073741825}, QXB_STS_ERR_OVERFLOW},
                          {{INT32_MAX, INT32_MAX}, QXB_STS_ERR_OVERFLOW}};
    for (const Case& c : cases) {
        // Outputs preset to 7: a refusal must leave both unchanged, so their sum stays 14.
        uint64_t p = 7, q = 7;
        EXPECT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(c.size, 288, &p, &q), c.want)
            << c.size.width << " x " << c.size.height;
        EXPECT_EQ(p + q, 14u);
        // The underscore-prefixed variant reports the same refusals by setting both outputs to
        // UINT64_MAX.
        _QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(c.size, 288, &p, &q);
        EXPECT_EQ(p, UINT64_MAX);
        EXPECT_EQ(q, UINT64_MAX);
    }
    // 2^56 pixels are counted exactly.
    const uint64_t n = uint64_t{1} << 56;
    uint64_t p = 0, q = 0;
    // 2^28 x 2^28 pixels: the persistent count 22 n + 640 and the scratch, at least 88 n here,
    // both stay below 2^64.
    ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(QXBI_SIZE{1 << 28, 1 << 28}, 288, &p, &q), QXB_STS_OK);
    EXPECT_EQ(p, 4 * (4 * n) + 640 + 3 * (2 * n));
    uint64_t sg = 0;
    QXB3D_BINOSTEREO_MultiSgbm_BufferSize(QXBI_SIZE{1 << 28, 1 << 28}, &sg);
    // The semi-global scratch alone exceeds 82 bytes a pixel.
    EXPECT_GT(sg, 82 * n);
    EXPECT_GE(q, 4 * n + 2 * n + sg);
}

TEST(DepthPipelineBlocks, InitRefusesSizesAndValuesBeforeTouchingTheBlock) {
    Blocks b(kSmall, 32);
    // Snapshot of both blocks right after construction.
    const std::vector<uint8_t> before = b.bytes();
    const auto r = SmallRect();
    struct Case {
        QXBI_SIZE size;
        QXB_ALG_STATUS want;
    };
    const Case cases[] = {{{0, 0}, QXB_STS_ERR_IMG_SIZE},
                          {{96, 0}, QXB_STS_ERR_IMG_SIZE},
                          {{780903144, 1073741825}, QXB_STS_ERR_OVERFLOW},
                          {{INT32_MAX, INT32_MAX}, QXB_STS_ERR_OVERFLOW},
                          {{96, -64}, QXB_STS_ERR_IMG_SIZE},
                          {{-1, 64}, QXB_STS_ERR_IMG_SIZE}};
    for (const Case& c : cases) {
        EXPECT_EQ(b.init(c.size, r), c.want) << c.size.width << " x " << c.size.height;
        // Every refusal leaves both blocks byte for byte as they were.
        ASSERT_TRUE(b.bytes() == before) << c.size.width << " x " << c.size.height;
    }
    auto nan = r;
    nan.Q[3] = std::nanf("");
    // A NaN in Q is refused before the blocks change, too.
    EXPECT_EQ(b.init(kSmall, nan), QXB_STS_ERR_BAD_ARG);
    EXPECT_TRUE(b.bytes() == before);
    // The same blocks then take a valid calibration.
    ASSERT_EQ(b.init(kSmall, r), QXB_STS_OK);
}

// Process and Rectfy take the size Init built the maps for and no other
// (nor any before a successful Init): a larger one would write past both
// blocks, a smaller one leave the maps reading past the images. The refusal
// comes before anything is read or written.
TEST(DepthPipelineBlocks, ProcessAndRectifyTakeOnlyTheBuiltSize) {
    constexpr uint32_t D = 32;
    Blocks b(kSmall, D);
    // Images of 100 x 70, larger than any size tried below, so no tried size reads past them.
    const auto p = qxtest::RenderStereo(qxtest::FrontoParallelScene(100, 70, 8.0, 3));
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfg{7, 0, D, 1, 0, 4, 1};
    // Outputs with room for every size below; their canaries must stay.
    std::vector<uint16_t> depth(100 * 70, 0xABCD);
    std::vector<uint8_t> rl(100 * 70, 1), rr(100 * 70, 2);
    const std::vector<uint16_t> depth0 = depth;
    const std::vector<uint8_t> rl0 = rl, rr0 = rr;
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT out{depth.data(), rl.data(), rr.data()};
    auto process = [&](QXBI_SIZE s, uint32_t rectify) {
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{s, p.left.data(), p.right.data(), rectify};
        return QXB3D_BINOSTEREO_FUSION_DEPTH_Process(b.persist->data(), &in, &cfg, &out, b.scratch->data());
    };
    // True when neither block nor any output changed since the given snapshot.
    auto untouched = [&](const std::vector<uint8_t>& blocks) {
        return b.bytes() == blocks && depth == depth0 && rl == rl0 && rr == rr0;
    };
    // A failed Init leaves no size to run.
    EXPECT_EQ(b.init(kSmall, SmallRect(), 2), QXB_STS_ERR_BAD_ARG);
    // Init with layout 2 has failed, so no size runs.
    std::vector<uint8_t> blocks = b.bytes();
    EXPECT_EQ(process(kSmall, 0), QXB_STS_ERR_IMG_SIZE);
    EXPECT_TRUE(untouched(blocks));

    ASSERT_EQ(b.init(kSmall, SmallRect()), QXB_STS_OK);
    blocks = b.bytes();
    // Two pixels smaller or larger in either dimension, a negative width and a zero height.
    const QXBI_SIZE others[] = {{94, 64}, {96, 62}, {-96, 64}, {96, 0}, {98, 64}, {96, 66}};
    for (const QXBI_SIZE& s : others) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        EXPECT_EQ(process(s, 1), QXB_STS_ERR_IMG_SIZE);
        EXPECT_EQ(process(s, 0), QXB_STS_ERR_IMG_SIZE);
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{s, p.left.data(), p.right.data(), 0};
        // The underscore-prefixed Process returns 0 for these sizes and writes nothing either.
        EXPECT_EQ(_QXB3D_BINOSTEREO_FUSION_DEPTH_Process(b.persist->data(), &in, &cfg, &out, b.scratch->data()), 0);
        EXPECT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(p.left.data(), p.right.data(), rl.data(), rr.data(), s,
                                                       b.persist->data()),
                  QXB_STS_ERR_IMG_SIZE);
        ASSERT_TRUE(untouched(blocks));
    }
    // The built size still runs.
    EXPECT_EQ(process(kSmall, 1), QXB_STS_OK);
    // The built size rectifies too.
    EXPECT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_Rectfy(p.left.data(), p.right.data(), rl.data(), rr.data(), kSmall,
                                                   b.persist->data()),
              QXB_STS_OK);
}

}  // namespace
