// Hostile callers of the stereo engine, third part: sequences of depth frames
// whose parameters or ability change between frames, run in caller memory
// that holds garbage, and the process types' functions called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_fuse.h"
#include "qxb3d_binostereo_msm.h"
#include "qxb3d_binostereo_rct.h"
#include "../stereocalib/score_scenes.h"
#include "binostereo_trans.h"
#include "qx_test_simd.h"
#include "stereo_test_util.h"

namespace {

constexpr int kW = 640, kH = 480;

// A textured pair whose right image is the left one shifted by 10 pixels.
struct Pair {
    std::vector<uint8_t> left, right;
    Pair() : left(static_cast<size_t>(kW) * kH), right(left.size()) {
        std::mt19937 g(7);
        for (uint8_t& v : left) v = static_cast<uint8_t>(g() & 255);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                right[static_cast<size_t>(y) * kW + x] = left[static_cast<size_t>(y) * kW + std::min(kW - 1, x + 10)];
    }
};

QXB_ALG_STATUS setParam(QXB3D_BINOSTEREO_HANDLE h, uint32_t id, int32_t value) {
    _QXB3D_BINOSTEREO_PARAM p{id, value};
    return QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &p, sizeof p);
}

// A change between the second and the third depth frame of a sequence.
struct FrameChange {
    const char* name;
    uint32_t frames;       // frame count of the ability
    int32_t matcher;       // parameter 4 of the first two frames
    int32_t laterMatcher;  // parameter 4 of the third frame
    uint32_t laterFrames;  // a frame count other than `frames`: re-create in place with it
};

// Tables of an engine of the working size, allocated once: fresh pages cost
// more than the frames.
struct Tables {
    QXB_MEM_TAB_V3 tab[8]{};
    qxtest::Block mem0, mem1;
    explicit Tables(const _QXB3D_BINOSTEREO_ABILITY& a) {
        EXPECT_EQ(QXB3D_BINOSTEREO_GetMemSize(&a, tab), QXB_STS_OK);
        mem0 = qxtest::alignedBlock(tab[0].size);
        mem1 = qxtest::alignedBlock(tab[1].size);
        tab[0].base = mem0.get();
        tab[1].base = mem1.get();
    }
};

_QXB3D_BINOSTEREO_ABILITY depthAbility(uint32_t frames) {
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_DEPTH;
    a.nFrames = frames;
    return a;
}

// The depth of the third frame of a sequence run in an engine created afresh
// in tables whose persistent bytes (the depth history's home) were all set to
// `fill` before.
std::vector<uint16_t> thirdDepth(const FrameChange& c, Tables& t, unsigned char fill) {
    _QXB3D_BINOSTEREO_ABILITY a = depthAbility(c.frames);
    QXB_MEM_TAB_V3* tab = t.tab;
    std::memset(tab[0].base, fill, tab[0].size);
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    EXPECT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), QXB_STS_OK);
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect = qxtest::pinholeRect(kW, kH, 500.0f, 60.0f);
    init.nWidth = kW;
    init.nHeight = kH;
    init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 1, &init, sizeof init, &io, sizeof io), QXB_STS_OK);
    EXPECT_EQ(setParam(h, 3, 16), QXB_STS_OK);
    EXPECT_EQ(setParam(h, 4, c.matcher), QXB_STS_OK);
    static const Pair pair;
    std::vector<uint16_t> depth(static_cast<size_t>(kW) * kH);
    _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
    in.stLeft =
        ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {const_cast<uint8_t*>(pair.left.data()), nullptr, nullptr, nullptr}};
    in.stRight =
        ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {const_cast<uint8_t*>(pair.right.data()), nullptr, nullptr, nullptr}};
    in.nRectify = 0;
    _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
    out.stDepth.plane[0] = depth.data();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    }
    if (c.laterFrames != c.frames) {
        a.nFrames = c.laterFrames;
        EXPECT_EQ(QXB3D_BINOSTEREO_Create(&a, tab, &h), QXB_STS_OK);
    }
    EXPECT_EQ(setParam(h, 4, c.laterMatcher), QXB_STS_OK);
    std::fill(depth.begin(), depth.end(), uint16_t{0});
    EXPECT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    return depth;
}

// A semi-global frame of three or more frames fuses with the second
// disparity buffer once the history has two frames. Reaching that state
// after block-matching frames, or after frames of a frame count of two that
// a re-create in place has raised, used to leave the buffer as the caller's
// memory held it: the depth came from garbage (with status 0) and changed
// with the bytes the tables held before Create. The depth depends only on
// the frames.
TEST(StereoHostile3, DepthHistoryIndependentOfCallerMemory) {
    const FrameChange cases[] = {
        {"block matching, then semi-global", 3, 1, 2, 3},
        {"two frames raised to three by a re-create", 2, 2, 2, 3},
    };
    Tables tables(depthAbility(3));
    for (const FrameChange& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> clean = thirdDepth(c, tables, 0x00);
        const std::vector<uint16_t> dirty = thirdDepth(c, tables, 0x55);
        const size_t valid =
            static_cast<size_t>(std::count_if(clean.begin(), clean.end(), [](uint16_t v) { return v != 0; }));
        EXPECT_GT(valid, clean.size() / 2);
        EXPECT_TRUE(clean == dirty);
    }
}

// The FPGA layout's row header holds the smallest and largest source row of
// the row's landing pixels as 16-bit values. The rows were compared as signed
// 16-bit numbers, so in a map taller than 32768 rows a target row whose
// sources straddle rows 32767 and 32768 got the header 32768..32767 (status
// 0). The header is checked against the rows that the offsets and weights of
// the same call give, for a sheared map whose target rows each span 16 source
// rows.
TEST(StereoHostile3, FpgaRowHeaderPastRow32767) {
    const uint32_t w = 16, h = 32790;
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam{};
    cam.K[0] = 1.0f;
    cam.K[4] = 1.0f;
    cam.K[8] = 1.0f;
    const float shear[9] = {1, 0, 0, 1, 1, 0, 0, 0, 1};
    const float P[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const size_t n = static_cast<size_t>(w) * h;
    const size_t recordWords = (32 + 8 * w) / 2;
    std::vector<uint32_t> offsets(n);
    std::vector<uint8_t> weights(4 * n);
    std::vector<uint16_t> fpga(recordWords * h);
    uint64_t workBytes = 0;
    _QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_BufferSize_64f(&workBytes);
    std::vector<double> work(workBytes / sizeof(double) + 1);
    ASSERT_EQ(QXB3D_BINOSTEREO_RCT_GeneUndistortRectMap_FPGA(w, h, &cam, 0, shear, P, offsets.data(), weights.data(),
                                                             fpga.data(), work.data()),
              QXB_STS_OK);
    int straddling = 0;
    for (uint32_t y = 32700; y < h; ++y) {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            uint32_t packed = 0;
            std::memcpy(&packed, &weights[4 * i], 4);
            if (packed != 0) {
                lo = std::min(lo, offsets[i] / w);
                hi = std::max(hi, offsets[i] / w);
            }
        }
        straddling += lo <= 32767 && hi >= 32768;
        const uint16_t* rec = fpga.data() + static_cast<size_t>(y) * recordWords;
        ASSERT_EQ(rec[2], lo == UINT32_MAX ? 0xFFFFu : lo) << "row " << y;
        ASSERT_EQ(rec[3], lo == UINT32_MAX ? 0xFFFFu : hi) << "row " << y;
    }
    EXPECT_GT(straddling, 0);
}

// Process type 2 on a fronto-parallel plane: a textured left image and the
// same rows shifted by a whole disparity d on the right, taken as rectified.
// With d at either end of the searched range (smallest disparity m, count
// D: d = m or d = m + D - 1) each matcher must find d exactly, and the
// conversion must give the depth of the calibration's units: f · b / d,
// formed as the engine forms it in single precision from Q. Every pixel
// that carries a depth carries that one (the columns left of d, which have
// no match, none), and the interior is complete.
TEST(StereoHostile3, DepthOfAPlaneAtTheEndsOfTheSearchRange) {
    struct Shift {
        int32_t matcher, window, minDisp, dispNum, d;
    };
    const Shift cases[] = {
        {1, 9, 20, 16, 20}, {1, 9, 100, 32, 131}, {1, 9, 0, 240, 239},  {1, 21, 0, 288, 287},
        {2, 9, 20, 16, 20}, {2, 9, 20, 16, 35},   {2, 9, 100, 32, 131}, {2, 11, 192, 64, 200},
    };
    const float f = 500.0f, b = 60.0f;
    Tables tables(depthAbility(1));
    std::mt19937 g(11);
    std::vector<uint8_t> left(static_cast<size_t>(kW) * kH), right(left.size());
    for (uint8_t& v : left) v = static_cast<uint8_t>(g() & 255);
    for (const Shift& c : cases) {
        SCOPED_TRACE(testing::Message() << "matcher " << c.matcher << ", disparities " << c.minDisp << " + "
                                        << c.dispNum << ", shift " << c.d);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                right[static_cast<size_t>(y) * kW + x] =
                    x + c.d < kW ? left[static_cast<size_t>(y) * kW + x + c.d] : static_cast<uint8_t>(g() & 255);
        _QXB3D_BINOSTEREO_ABILITY a = depthAbility(1);
        QXB3D_BINOSTEREO_HANDLE h = nullptr;
        ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tables.tab, &h), QXB_STS_OK);
        _QXB3D_BINOSTEREO_INIT_INPUT init{};
        init.stRect = qxtest::pinholeRect(kW, kH, f, b);
        init.nWidth = kW;
        init.nHeight = kH;
        init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 1, &init, sizeof init, &io, sizeof io), QXB_STS_OK);
        ASSERT_EQ(setParam(h, 1, c.window), QXB_STS_OK);
        ASSERT_EQ(setParam(h, 2, c.minDisp), QXB_STS_OK);
        ASSERT_EQ(setParam(h, 3, c.dispNum), QXB_STS_OK);
        ASSERT_EQ(setParam(h, 4, c.matcher), QXB_STS_OK);
        std::vector<uint16_t> depth(left.size(), 0xBEEF);
        _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
        in.stLeft = ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {left.data(), nullptr, nullptr, nullptr}};
        in.stRight = ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {right.data(), nullptr, nullptr, nullptr}};
        _QXB3D_BINOSTEREO_DEPTH_OUTPUT out{};
        out.stDepth.plane[0] = depth.data();
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
        const float scale = (f * 16.0f) / (1.0f / b);
        const auto want = static_cast<uint16_t>(scale / static_cast<float>(16 * c.d));
        int wrong = 0, holes = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint16_t v = depth[static_cast<size_t>(y) * kW + x];
                wrong += v != 0 && v != want;
                holes += v == 0 && y >= 20 && y < kH - 20 && x >= c.minDisp + c.dispNum + 20 && x < kW - 20;
            }
        }
        EXPECT_EQ(wrong, 0) << "depth " << want;
        EXPECT_EQ(holes, 0);
    }
}

// Output buffers that are the input images themselves. Process type 5
// rectified each image straight into its output: in place, pixels read
// sources that earlier pixels had already overwritten, and the result
// differed from the out-of-place one (status 0); with the outputs crossed
// over the inputs, the left image rectified into the right one's buffer
// replaced the right image before it was read. Process type 2 with block
// matching on images taken as rectified copied each input into its rectified
// output before matching: with the outputs crossed, the copy of the left
// image replaced the right one, and the depth and the right output came from
// the left image alone (status 0). Each call gives the results of the same
// call with separate outputs.
TEST(StereoHostile3, OutputsOverTheInputs) {
    Tables tables(depthAbility(1));
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    _QXB3D_BINOSTEREO_ABILITY a = depthAbility(1);
    ASSERT_EQ(QXB3D_BINOSTEREO_Create(&a, tables.tab, &h), QXB_STS_OK);
    // Maps that take every pixel from a few rows above and columns left:
    // rectifying in place reads rows already written.
    _QXB3D_BINOSTEREO_INIT_INPUT init{};
    init.stRect = qxtest::pinholeRect(kW, kH, 500.0f, 60.0f);
    for (float* P : {init.stRect.P1, init.stRect.P2}) {
        P[2] += 3.5f;
        P[6] += 5.25f;
    }
    init.nWidth = kW;
    init.nHeight = kH;
    init.nLayout = QXB3D_BINOSTEREO_RCT_LAYOUT_HISI;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 1, &init, sizeof init, &io, sizeof io), QXB_STS_OK);
    ASSERT_EQ(setParam(h, 3, 16), QXB_STS_OK);
    ASSERT_EQ(setParam(h, 4, 1), QXB_STS_OK);
    static const Pair pair;
    auto image = [](std::vector<uint8_t>& v) {
        return ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {v.data(), nullptr, nullptr, nullptr}};
    };
    {
        SCOPED_TRACE("type 5");
        std::vector<uint8_t> l = pair.left, r = pair.right, wantL(l.size()), wantR(l.size());
        _QXB3D_BINOSTEREO_IMAGE_PAIR in{image(l), image(r)};
        _QXB3D_BINOSTEREO_IMAGE_PAIR apart{image(wantL), image(wantR)};
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 5, &in, sizeof in, &apart, sizeof apart), QXB_STS_OK);
        _QXB3D_BINOSTEREO_IMAGE_PAIR same = in;
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 5, &in, sizeof in, &same, sizeof same), QXB_STS_OK);
        EXPECT_TRUE(l == wantL);
        EXPECT_TRUE(r == wantR);
        l = pair.left;
        r = pair.right;
        _QXB3D_BINOSTEREO_IMAGE_PAIR crossed{image(r), image(l)};
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 5, &in, sizeof in, &crossed, sizeof crossed), QXB_STS_OK);
        EXPECT_TRUE(r == wantL);
        EXPECT_TRUE(l == wantR);
    }
    for (uint32_t rectify : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "type 2, rectify flag " << rectify);
        std::vector<uint8_t> l = pair.left, r = pair.right, wantL(l.size()), wantR(l.size());
        std::vector<uint16_t> want(l.size()), depth(l.size());
        _QXB3D_BINOSTEREO_DEPTH_INPUT in{};
        in.stLeft = image(l);
        in.stRight = image(r);
        in.nRectify = rectify;
        _QXB3D_BINOSTEREO_DEPTH_OUTPUT apart{};
        apart.stDepth.plane[0] = want.data();
        apart.stRectLeft.plane[0] = wantL.data();
        apart.stRectRight.plane[0] = wantR.data();
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &apart, sizeof apart), QXB_STS_OK);
        ASSERT_GT(std::count_if(want.begin(), want.end(), [](uint16_t v) { return v != 0; }),
                  static_cast<std::ptrdiff_t>(want.size() / 2));
        for (bool cross : {false, true}) {
            SCOPED_TRACE(cross ? "outputs crossed over the inputs" : "outputs on their own inputs");
            l = pair.left;
            r = pair.right;
            _QXB3D_BINOSTEREO_DEPTH_OUTPUT over{};
            over.stDepth.plane[0] = depth.data();
            over.stRectLeft.plane[0] = cross ? r.data() : l.data();
            over.stRectRight.plane[0] = cross ? l.data() : r.data();
            ASSERT_EQ(QXB3D_BINOSTEREO_Process(h, 2, &in, sizeof in, &over, sizeof over), QXB_STS_OK);
            EXPECT_TRUE(depth == want);
            EXPECT_TRUE((cross ? r : l) == wantL);
            EXPECT_TRUE((cross ? l : r) == wantR);
        }
    }
}

// Process type 15 with an output placed over the depth map it reads (a
// registration or points "in place"). The outputs are cleared or written
// while the map is still being read, so the map was destroyed on the way: a
// registration in place came back all zero and points over the map came from
// samples already overwritten, with status 0. Such a call is refused and
// leaves the map as it was.
TEST(StereoHostile3, DepthTransformOutputsOverTheDepthMap) {
    qxtest::Engine e;
    ASSERT_EQ(e.make(qxtest::deviceAbility()), QXB_STS_OK);
    const float K1[4] = {580.0f, 580.0f, 319.5f, 239.5f};
    const float K2[4] = {600.0f, 600.0f, 325.0f, 245.0f};
    const float T[12] = {1, 0, 0, 25, 0, 1, 0, 0, 0, 0, 1, 0};
    constexpr size_t kN = static_cast<size_t>(kW) * kH;
    struct Over {
        const char* name;
        bool transform;
        int where;       // 0: registered map, 1: float points, 2: 16-bit points
        size_t depthAt;  // samples into the buffer: the map
        size_t outAt;    // samples into the buffer: the output
    };
    const Over cases[] = {
        {"registration in place", true, 0, 0, 0},
        {"registration starting inside the map", true, 0, 0, kN / 2},
        {"float points over the map", false, 1, 0, 0},
        {"float points ending inside the map", true, 1, 6 * kN, 2},
        {"16-bit points starting inside the map", true, 2, 0, 6},
    };
    for (const Over& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the largest output (three floats a pixel) around the map.
        std::vector<uint16_t> buf(7 * kN, 0);
        uint16_t* depth = buf.data() + c.depthAt;
        for (size_t i = 0; i < kN; ++i) depth[i] = static_cast<uint16_t>(900 + i % 400);
        const std::vector<uint16_t> before = buf;
        _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_INPUT in;
        _QXB3D_BINOSTEREO_COMMON_DATA_TRANS_OUTPUT out;
        qxtest::depthTransInput(in, out, depth, kW, kH, K1);
        if (c.transform) {
            in.pT = T;
            in.pK2 = K2;
        }
        uint16_t* at = buf.data() + c.outAt;
        if (c.where == 0) {
            out.stRegistered.plane[0] = at;
            out.stRegistered.step[0] = kW;
        } else if (c.where == 1) {
            out.pPoints32 = reinterpret_cast<float*>(at);
        } else {
            out.pPoints16 = reinterpret_cast<int16_t*>(at);
        }
        EXPECT_EQ(QXB3D_BINOSTEREO_Process(e.handle, 15, &in, sizeof in, &out, sizeof out), QXB_STS_ERR_BAD_ARG);
        EXPECT_TRUE(buf == before);
    }
}

// Registration stores trunc(Zc) for a depth Zc that lands. A depth just
// below 65536 truncates to 65535, which the 16-bit map holds: such a pixel
// used to be dropped (the map stayed 0 with status 0) while a depth of exactly
// 65535 landed. The depth map is uniform and the transform a pure shift along
// the optical axis, so every landing pixel carries the same stored depth,
// trunc(d + tz) taken in double, or nothing lands when that is not 1..65535;
// its point has z = d + tz (saturated in the 16-bit points).
TEST(StereoHostile3, RegisteredDepthAtTheTopOf16Bits) {
    struct Case {
        uint16_t d;
        float tz;
    };
    const Case cases[] = {{65535, 0.5f},  {65535, 0.99f},    {65535, 1.0f},    {65000, 535.75f},
                          {65534, 1.25f}, {300, 0.0f},       {2, -0.5f},       {1, -0.25f},
                          {65535, 0.0f},  {40000, 25535.5f}, {40000, 25536.0f}};
    constexpr int kWt = 37, kHt = 3;  // odd width: whole vectors and their tails
    const float K[4] = {500.0f, 500.0f, 18.0f, 1.0f};
    std::vector<qx::common::SimdLevel> levels{qx::common::SimdLevel::kPlain};
    for (qx::common::SimdLevel l : qxtest::simdLevelsRun(
             {qx::common::SimdLevel::kSse42, qx::common::SimdLevel::kAvx2, qx::common::SimdLevel::kAvx512}))
        levels.push_back(l);
    constexpr size_t kN = static_cast<size_t>(kWt) * kHt;
    for (const Case& c : cases) {
        const double z = static_cast<double>(c.d) + static_cast<double>(c.tz);
        const bool fits = z >= 1.0 && z < 65536.0;
        const uint16_t want = fits ? static_cast<uint16_t>(std::trunc(z)) : 0;
        const float T[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, c.tz};
        const std::vector<uint16_t> depth(kN, c.d);
        const auto* dp = reinterpret_cast<const uint8_t*>(depth.data());
        for (qx::common::SimdLevel level : levels) {
            SCOPED_TRACE(testing::Message() << c.d << " + " << c.tz << ", " << qxtest::simdLevelName(level));
            for (int pts = 0; pts < 3; ++pts) {  // no points, float points, 16-bit points
                std::vector<uint16_t> map(kN, 0xBEEF);
                std::vector<float> p32(3 * kN, -1.0f);
                std::vector<int16_t> p16(3 * kN, -1);
                auto* reg = reinterpret_cast<int16_t*>(map.data());
                const QXB_ALG_STATUS sts =
                    pts == 2
                        ? qx::stereo::commonTransS16(dp, kWt, {kWt, kHt}, p16.data(), reg, kWt, K, T, K, nullptr, level)
                        : qx::stereo::commonTransF32(dp, kWt, {kWt, kHt}, pts == 1 ? p32.data() : nullptr, reg, kWt, K,
                                                     T, K, nullptr, level);
                ASSERT_EQ(sts, QXB_STS_OK);
                size_t landed = 0;
                for (size_t i = 0; i < kN; ++i) {
                    if (map[i] == 0) continue;
                    ++landed;
                    EXPECT_EQ(map[i], want) << i;
                    if (pts == 1) EXPECT_EQ(p32[3 * i + 2], static_cast<float>(c.d) + c.tz) << i;
                    if (pts == 2)
                        EXPECT_EQ(p16[3 * i + 2], static_cast<int16_t>(std::min<double>(std::trunc(z), 32767))) << i;
                }
                if (fits) {
                    // The shift shrinks the view to d / (d + tz) >= 0.6 of the
                    // width about the centre column: a third of the map at least.
                    EXPECT_GE(landed, kN / 3) << pts;
                } else {
                    EXPECT_EQ(landed, 0u) << pts;
                }
            }
        }
    }
}

// The temporal fusion and the median check promise dst == an input. With the
// output's rows farther apart than the input's, writing an output row used to
// overwrite input rows (and samples of its own row) not read yet: a wrong map
// with status 0. The same call into a separate buffer is the reference.
TEST(StereoHostile3, FusionAndMedianInPlaceWithOtherSteps) {
    constexpr int kWm = 23, kHm = 9;
    struct Steps {
        int in, out;
    };
    const Steps steps[] = {{kWm, kWm + 5}, {kWm + 1, kWm + 40}, {kWm + 5, kWm}, {kWm + 3, kWm + 3}};
    std::mt19937 g(17);
    uint64_t midBytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_MSM_MidFilt_BufferSize(QXBI_SIZE{kWm, kHm}, &midBytes), QXB_STS_OK);
    qxtest::Block scratch = qxtest::alignedBlock(midBytes);
    for (const Steps& st : steps) {
        SCOPED_TRACE(testing::Message() << "input step " << st.in << ", output step " << st.out);
        const size_t room = static_cast<size_t>(std::max(st.in, st.out)) * kHm;
        // Disparities near each other (fused, kept by the median) and far apart.
        std::vector<uint16_t> a(room), b(room);
        for (size_t i = 0; i < room; ++i) {
            a[i] = static_cast<uint16_t>(g() % 4 == 0 ? 0 : 800 + g() % 40);
            b[i] = static_cast<uint16_t>(g() % 4 == 0 ? 0 : 800 + g() % 40);
        }
        const QXBI_SIZE size{kWm, kHm};
        for (int which = 0; which < 3; ++which) {  // fusion over a, fusion over b, median check
            SCOPED_TRACE(which);
            std::vector<uint16_t> want(static_cast<size_t>(st.out) * kHm, 0);
            std::vector<uint16_t> got = which == 1 ? b : a;
            const auto* bs = reinterpret_cast<const int16_t*>(b.data());
            QXB_ALG_STATUS s1, s2;
            if (which == 2) {
                s1 = QXB3D_BINOSTEREO_MSM_MidFilt(a.data(), st.in, want.data(), st.out, size, scratch.get());
                s2 = QXB3D_BINOSTEREO_MSM_MidFilt(got.data(), st.in, got.data(), st.out, size, scratch.get());
            } else {
                s1 = QXB3D_BINOSTEREO_MSM_UnionFuseDisp(a.data(), st.in, bs, st.in, want.data(), st.out, size);
                if (which == 0) {
                    s2 = QXB3D_BINOSTEREO_MSM_UnionFuseDisp(got.data(), st.in, bs, st.in, got.data(), st.out, size);
                } else {
                    s2 = QXB3D_BINOSTEREO_MSM_UnionFuseDisp(
                        a.data(), st.in, reinterpret_cast<const int16_t*>(got.data()), st.in, got.data(), st.out, size);
                }
            }
            ASSERT_EQ(s1, QXB_STS_OK);
            ASSERT_EQ(s2, QXB_STS_OK);
            int differ = 0;
            for (int y = 0; y < kHm; ++y) {
                for (int x = 0; x < kWm; ++x) {
                    const size_t i = static_cast<size_t>(y) * st.out + x;
                    differ += got[i] != want[i];
                }
            }
            EXPECT_EQ(differ, 0);
        }
    }
    // Over both inputs, one with closer and one with farther rows than the
    // output's, no pass order reads every sample first: refused, nothing written.
    std::vector<uint16_t> m(static_cast<size_t>(kWm + 10) * kHm);
    for (uint16_t& v : m) v = static_cast<uint16_t>(800 + g() % 40);
    const std::vector<uint16_t> before = m;
    EXPECT_EQ(QXB3D_BINOSTEREO_MSM_UnionFuseDisp(m.data(), kWm, reinterpret_cast<const int16_t*>(m.data()), kWm + 10,
                                                 m.data(), kWm + 5, QXBI_SIZE{kWm, kHm}),
              QXB_STS_ERR_BAD_ARG);
    EXPECT_TRUE(m == before);
}

// Block matching with a smallest disparity above 0 over two frames, run
// through the exported pipeline functions (the calibration subsystems call
// them directly). From the second frame on the map is fused with the previous
// one in a histogram of one bin per pixel of disparity; the bins stopped at
// the disparity count, so every disparity at or beyond it was left out of
// the fusion and the depth of a plane there vanished from the second frame
// on (status 0). Each frame of a textured fronto-parallel plane at a whole
// disparity d, taken as rectified, must carry the plane's depth f b / d on
// every pixel whose neighbourhood lies within the matched part of the map, at
// every vector level.
TEST(StereoHostile3, BlockMatchingFusionKeepsDisparitiesAboveTheCount) {
    using qx::common::SimdLevel;
    struct Case {
        uint32_t minD, D;
        int d;
    };
    const Case cases[] = {{0, 48, 40}, {8, 16, 20}, {32, 16, 40}, {40, 32, 47}};
    constexpr int W = 160, H = 48;
    constexpr uint32_t kWin = 9;
    constexpr float f = 500.0f, b = 60.0f;
    const QXBI_SIZE size{W, H};
    std::mt19937 g(11);
    std::vector<uint8_t> left(static_cast<size_t>(W) * H), right(left.size());
    for (uint8_t& v : left) v = static_cast<uint8_t>(g() & 255);
    const _QXB3D_BINOSTEREO_RECT_PARAM rect = qxtest::pinholeRect(W, H, f, b);
    const auto levels =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kSse42, SimdLevel::kAvx2, SimdLevel::kAvx512});
    for (const Case& c : cases) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                right[static_cast<size_t>(y) * W + x] =
                    x + c.d < W ? left[static_cast<size_t>(y) * W + x + c.d] : static_cast<uint8_t>(g() & 255);
        const double want = f * b / c.d;
        uint64_t pb = 0, sb = 0;
        ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(size, c.D, &pb, &sb), QXB_STS_OK);
        qxtest::Block persist = qxtest::alignedBlock(pb), scratch = qxtest::alignedBlock(sb);
        for (const SimdLevel level : levels) {
            SCOPED_TRACE(testing::Message()
                         << qxtest::simdLevelName(level) << " min " << c.minD << " D " << c.D << " d " << c.d);
            qx::common::setSimdLevelCap(level);
            const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT init{size, &rect, QXB3D_BINOSTEREO_RCT_LAYOUT_HISI};
            _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT io{};
            ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&init, &io, persist.get(), scratch.get()), QXB_STS_OK);
            const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG cfg{kWin, c.minD, c.D, 1, 0, 4, 2};
            const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{size, left.data(), right.data(), 0};
            for (int frame = 0; frame < 3; ++frame) {
                std::vector<uint16_t> depth(left.size(), 0);
                const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT out{depth.data(), nullptr, nullptr};
                ASSERT_EQ(QXB3D_BINOSTEREO_FUSION_DEPTH_Process(persist.get(), &in, &cfg, &out, scratch.get()),
                          QXB_STS_OK);
                const int maxD = static_cast<int>(c.minD + c.D) - 1, hw = kWin / 2;
                int off = 0, n = 0;
                // Pixels whose whole neighbourhood holds matched disparities.
                for (int y = 2 * hw; y < H - 2 * hw - 1; ++y)
                    for (int x = maxD + hw + 1; x < W - 2 * hw - 1; ++x, ++n)
                        off += std::abs(depth[static_cast<size_t>(y) * W + x] - want) > 0.01 * want;
                ASSERT_GT(n, 0);
                EXPECT_EQ(off, 0) << "frame " << frame << " of " << n << " pixels";
            }
        }
    }
    qx::common::setSimdLevelCap(SimdLevel::kAvx512);
}

// The process types' functions are exported beside the dispatch and take the
// same arguments. QXB3D_BINOSTEREO_Process checks the handle's tag and the
// type's ability bit first; a type function called directly did not. On an
// engine created without the type's bit it ran its worker in a scratch table
// sized for other modules: a sharpness score of five 640 x 480 views wrote
// past the multi-frame fusion's scratch (a segmentation fault under the
// sanitizer), and a saddle score ran and wrote its scores with status 0. On
// memory that is no handle it followed the pointers it found there. Each type
// function now refuses as the dispatch does, and writes nothing.
TEST(StereoHostile3, TypeFunctionsCalledDirectlyCheckTheHandle) {
    using TypeFn = QXB_ALG_STATUS (*)(QXB3D_BINOSTEREO_HANDLE, const void*, uint64_t, void*, uint64_t);
    struct TypeCase {
        int32_t type;
        TypeFn fn;
        uint64_t inSize, outSize;
    };
    const TypeCase types[] = {
        {1, QXB3D_BINOSTEREO_InitProcess, 428, 32},
        {2, QXB3D_BINOSTEREO_DepthProcess, 216, 256},
        {3, QXB3D_BINOSTEREO_DepthScoreProcess, 80, 4},
        {4, QXB3D_BINOSTEREO_SaddleScoreProcess, 152, 20},
        {5, QXB3D_BINOSTEREO_RectifyProcess, 128, 128},
        {6, QXB3D_BINOSTEREO_DepthFuseProcess, 128, 64},
        {7, QXB3D_BINOSTEREO_CalibProcess, 5568, 1040},
        {8, QXB3D_BINOSTEREO_RGBD_CalibProcess, 8096, 1368},
        {9, QXB3D_BINOSTEREO_RGBD_ParamTransProcess, 1416, 1368},
        {10, QXB3D_BINOSTEREO_RGBD_StereoCalib_Process, 5400, 1032},
        {11, QXB3D_BINOSTEREO_SharpnessScoreProcess, 2632, 4},
        {12, QXB3D_BINOSTEREO_RgbdCalibScoreProcess, 360, 4},
        {13, QXB3D_BINOSTEREO_DepthScoreMroiProcess, 80, 4},
        {14, QXB3D_BINOSTEREO_SaddleScoreMroiProcess, 152, 20},
    };
    // An engine with the depth transforms alone has none of these types'
    // bits; one with the multi-frame fusion lacks every bit but type 6's.
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    qxtest::Engine transOnly, fusion;
    ASSERT_EQ(transOnly.make(a), QXB_STS_OK);
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_FUSE | QXB3D_BINOSTEREO_ABILITY_TRANS;
    a.nBoardCols = qxtest::kScoreCols;
    a.nBoardRows = qxtest::kScoreRows;
    ASSERT_EQ(fusion.make(a), QXB_STS_OK);
    // Memory that holds no tag, with the pointers of a real engine's state.
    qxtest::Block notAHandle = qxtest::alignedBlock(fusion.tab[0].size);
    std::memcpy(notAHandle.get(), fusion.handle, QXB3D_BINOSTEREO_HANDLE_BYTES);
    notAHandle.get()[3] ^= 1;
    for (const TypeCase& t : types) {
        SCOPED_TRACE(testing::Message() << "type " << t.type);
        std::vector<unsigned char> in(t.inSize, 0), out(t.outSize, 0x5A);
        const bool fuse = t.type == QXB3D_BINOSTEREO_PROC_DEPTH_FUSE;
        struct Target {
            QXB3D_BINOSTEREO_HANDLE handle;
            QXB_ALG_STATUS want;
        };
        const Target targets[] = {{transOnly.handle, QXB_STS_ERR_MODE},
                                  {fusion.handle, fuse ? QXB_STS_ERR_NULL_PTR : QXB_STS_ERR_MODE},
                                  {notAHandle.get(), QXB_STS_ERR_HANDLE}};
        for (const Target& g : targets) {
            if (fuse && g.handle == fusion.handle) {
                continue;  // the one type that engine has
            }
            EXPECT_EQ(QXB3D_BINOSTEREO_Process(g.handle, t.type, in.data(), t.inSize, out.data(), t.outSize), g.want);
            EXPECT_EQ(t.fn(g.handle, in.data(), t.inSize, out.data(), t.outSize), g.want);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char v) { return v == 0x5A; }));
        }
    }
    // Scores whose records pass every other check, on the fusion engine: a
    // saddle score (whose layout fits that scratch) and a sharpness score of
    // five views (whose layout does not).
    std::mt19937 rng(5);
    std::vector<uint8_t> first(static_cast<size_t>(kW) * kH), second(first.size());
    for (uint8_t& v : first) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : second) v = static_cast<uint8_t>(rng());
    const int32_t region[4] = {0, 0, kW, kH};
    _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT saddle{};
    saddle.stFirst = ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {first.data(), nullptr, nullptr, nullptr}};
    saddle.stSecond = ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {second.data(), nullptr, nullptr, nullptr}};
    saddle.nWindow = 64;
    std::memcpy(&saddle.u.stRegion, region, sizeof region);
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT scores{{777, 777, 777, 777}, 777};
    EXPECT_EQ(QXB3D_BINOSTEREO_SaddleScoreProcess(fusion.handle, &saddle, sizeof saddle, &scores, sizeof scores),
              QXB_STS_ERR_MODE);
    for (uint32_t v : scores.nScore) EXPECT_EQ(v, 777u);
    EXPECT_EQ(scores.nPass, 777u);
    const std::vector<uint8_t> board = qxtest::ScoreBoards(kW, kH, 44, {qxtest::Pt2{60.25, 50.25}}, 1.0);
    auto sharp = std::make_unique<_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT>();
    std::memset(sharp.get(), 0, sizeof *sharp);
    for (int i = 0; i < 5; ++i)
        sharp->stImage[i] =
            ZVA_IMAGE{1, kW, kH, {kW, 0, 0, 0}, {}, {const_cast<uint8_t*>(board.data()), nullptr, nullptr, nullptr}};
    const int32_t boards[5] = {1, 1, 1, 1, 1};
    const uint32_t windows[5] = {9, 9, 9, 9, 9};
    sharp->nViews = 5;
    sharp->pList1 = boards;
    sharp->pList2 = windows;
    sharp->nBoardType = 1;
    uint32_t sharpness = 777;
    EXPECT_EQ(
        QXB3D_BINOSTEREO_SharpnessScoreProcess(fusion.handle, sharp.get(), sizeof *sharp, &sharpness, sizeof sharpness),
        QXB_STS_ERR_MODE);
    EXPECT_EQ(sharpness, 777u);
}

// The depth score's percentage of a block was formed in single precision:
// count x 100 rounded to float and divided by the area. For blocks of more
// than about 170 000 samples the rounding fell below the whole percentage: a
// fully covered 821 x 821 block scored 99 and a block with exactly half its
// samples set scored 49 (status 0). The percentage is now the exact
// truncated quotient, checked against a count made here. Blocks of that size
// arise from regions of about 2 500 x 2 500 in the one-region score and from
// single regions in the multi-region score, through the process types too.
TEST(StereoHostile3, DepthScoreOfLargeBlocksIsExact) {
    // Exact truncated percentage of the non-zero samples of a block.
    const auto truth = [](const std::vector<uint16_t>& map, int32_t step, int32_t x, int32_t y, int32_t w, int32_t h) {
        int64_t n = 0;
        for (int32_t r = y; r < y + h; ++r)
            for (int32_t c = x; c < x + w; ++c) n += map[static_cast<size_t>(r) * step + c] != 0;
        return static_cast<int32_t>(n * 100 / (static_cast<int64_t>(w) * h));
    };
    // A handle with the score ability built from the exported blocks: the
    // depth scores use no scratch, and the score tables cost more than the
    // scores.
    qxtest::Block handle = qxtest::alignedBlock(QXB3D_BINOSTEREO_HANDLE_BYTES);
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nFlags = QXB3D_BINOSTEREO_ABILITY_SCORE;
    auto* spec = reinterpret_cast<_QXB3D_BINOSTEREO_SPEC*>(handle.get());
    QXB3D_BINOSTEREO_InitSpec(&a, spec);
    QXB3D_BINOSTEREO_SetDefaultParam(spec);
    std::memcpy(spec->chTag, "QXB3D_BINOSTEREO", 16);
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT in{};
    int32_t score = -1;

    // Multi-region form: one region whose block is (1, 1) and the region's
    // size; a map every sample of which is set, and one of alternate empty rows.
    struct RegionCase {
        int32_t mapW, mapH, w, h;
        bool alternateRows;
    };
    const RegionCase regionCases[] = {{830, 830, 821, 821, false}, {680, 1995, 675, 1990, true}};
    for (const RegionCase& c : regionCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::vector<uint16_t> map(static_cast<size_t>(c.mapW) * c.mapH, 1000);
        if (c.alternateRows)
            for (int32_t y = 0; y < c.mapH; y += 2)
                std::fill_n(map.begin() + static_cast<ptrdiff_t>(y) * c.mapW, c.mapW, 0);
        const int32_t want = truth(map, c.mapW, 1, 1, c.w, c.h);
        EXPECT_EQ(want, c.alternateRows ? 50 : 100);
        const int32_t region[4] = {1, 1, c.w, c.h};
        ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore_MultiROI(map.data(), c.mapW, QXBI_SIZE{c.mapW, c.mapH}, 0, 0, 1, region,
                                                       &score),
                  QXB_STS_OK);
        EXPECT_EQ(score, want);
        score = -1;
        _QXB3D_BINOSTEREO_ValidDepthPercent(map.data() + c.mapW + 1, c.mapW, QXBI_SIZE{c.w, c.h}, &score);
        EXPECT_EQ(score, want);
        in.stDepth = ZVA_IMAGE{3, c.mapW, c.mapH, {c.mapW, 0, 0, 0}, {}, {map.data(), nullptr, nullptr, nullptr}};
        in.nX = 1;
        in.u.pRegions = region;
        score = -1;
        ASSERT_EQ(QXB3D_BINOSTEREO_Process(handle.get(), 13, &in, sizeof in, &score, sizeof score), QXB_STS_OK);
        EXPECT_EQ(score, want);
    }

    // One-region form: a fully covered region of 2463 x 2463 at (1, 1) is
    // split into blocks of 821 (the last ones 820): every block scores 100.
    const int32_t side = 2470, r = 2463;
    std::vector<uint16_t> full(static_cast<size_t>(side) * side, 1000);
    ASSERT_EQ(QXB3D_BINOSTEREO_DepthScore(full.data(), side, QXBI_SIZE{side, side}, 0, 0, &score, QXBI_SIZE{1, 1},
                                          QXBI_SIZE{r, r}),
              QXB_STS_OK);
    EXPECT_EQ(score, 100);
    in.stDepth = ZVA_IMAGE{3, side, side, {side, 0, 0, 0}, {}, {full.data(), nullptr, nullptr, nullptr}};
    in.nX = 1;
    in.nY = 1;
    in.u.stSize.nWidth = r;
    in.u.stSize.nHeight = r;
    score = -1;
    ASSERT_EQ(QXB3D_BINOSTEREO_Process(handle.get(), 3, &in, sizeof in, &score, sizeof score), QXB_STS_OK);
    EXPECT_EQ(score, 100);
}

// The engine's state holds pointers and 32-bit fields, so a tagged handle
// that starts off an 8-byte boundary (a copy of the handle area placed by the
// caller, or a pointer offset by mistake) was read and written through
// misaligned typed accesses: the sanitizer stopped SetConfig, GetConfig,
// Process, every type function and a re-create from such a slot. A handle
// from Create is always on a 128-byte boundary. Such a handle is now refused
// as a handle (nothing read past the tag, nothing written), and a re-create
// from it takes its parameters as from any other tagged slot.
TEST(StereoHostile3, HandleOffItsAlignment) {
    using TypeFn = QXB_ALG_STATUS (*)(QXB3D_BINOSTEREO_HANDLE, const void*, uint64_t, void*, uint64_t);
    const TypeFn typeFns[14] = {QXB3D_BINOSTEREO_InitProcess,
                                QXB3D_BINOSTEREO_DepthProcess,
                                QXB3D_BINOSTEREO_DepthScoreProcess,
                                QXB3D_BINOSTEREO_SaddleScoreProcess,
                                QXB3D_BINOSTEREO_RectifyProcess,
                                QXB3D_BINOSTEREO_DepthFuseProcess,
                                QXB3D_BINOSTEREO_CalibProcess,
                                QXB3D_BINOSTEREO_RGBD_CalibProcess,
                                QXB3D_BINOSTEREO_RGBD_ParamTransProcess,
                                QXB3D_BINOSTEREO_RGBD_StereoCalib_Process,
                                QXB3D_BINOSTEREO_SharpnessScoreProcess,
                                QXB3D_BINOSTEREO_RgbdCalibScoreProcess,
                                QXB3D_BINOSTEREO_DepthScoreMroiProcess,
                                QXB3D_BINOSTEREO_SaddleScoreMroiProcess};
    const uint64_t inSizes[15] = {428, 216, 80, 152, 128, 128, 5568, 8096, 1416, 5400, 2632, 360, 80, 152, 128};
    const uint64_t outSizes[15] = {32, 256, 4, 20, 128, 64, 1040, 1368, 1368, 1032, 4, 4, 4, 20, 80};
    // A state with every ability, built from the exported blocks (no type
    // may get past the handle check), with parameter 1 set to 17.
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nFlags = 0x3F;
    a.nViews = 5;
    _QXB3D_BINOSTEREO_SPEC state{};
    QXB3D_BINOSTEREO_InitSpec(&a, &state);
    QXB3D_BINOSTEREO_SetDefaultParam(&state);
    std::memcpy(state.chTag, QXB3D_BINOSTEREO_TAG, 16);
    state.nParamBasic[0] = 17;
    qxtest::Block mem = qxtest::alignedBlock(2 * QXB3D_BINOSTEREO_HANDLE_BYTES);
    for (const std::size_t offset : {1u, 2u, 4u, 12u, 8u, 0u}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        const bool aligned = offset % 8 == 0;
        std::memset(mem.get(), 0, 2 * QXB3D_BINOSTEREO_HANDLE_BYTES);
        unsigned char* h = mem.get() + offset;
        std::memcpy(h, &state, sizeof state);
        std::vector<unsigned char> before(h, h + sizeof state);
        const auto unchanged = [&] { return std::equal(before.begin(), before.end(), h); };
        const QXB_ALG_STATUS refused = aligned ? QXB_STS_OK : QXB_STS_ERR_HANDLE;

        // Configuration commands with well-formed records.
        _QXB3D_BINOSTEREO_PARAM param{1, 23};
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM, &param, sizeof param), refused);
        auto list = std::make_unique<_QXB3D_BINOSTEREO_PARAM_LIST>();
        std::memset(list.get(), 0, sizeof *list);
        list->nCount = 1;
        list->stParam[0] = _QXB3D_BINOSTEREO_PARAM{2, 5};
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_PARAM_LIST, list.get(), sizeof *list), refused);
        unsigned char reserved[88] = {};
        for (const uint32_t cmd : {QXB3D_BINOSTEREO_SET_DEFAULT, QXB3D_BINOSTEREO_SET_RESTART}) {
            EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(h, cmd, nullptr, 0), refused);
        }
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_RESERVED_40, reserved, 40), refused);
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(h, QXB3D_BINOSTEREO_SET_RESERVED_88, reserved, 88), refused);
        if (!aligned) {
            EXPECT_TRUE(unchanged());
        }
        struct Query {
            uint32_t cmd;
            std::size_t size;
        };
        const Query queries[] = {{QXB3D_BINOSTEREO_GET_PARAM, sizeof(_QXB3D_BINOSTEREO_PARAM)},
                                 {QXB3D_BINOSTEREO_GET_PARAM_LIST, sizeof(_QXB3D_BINOSTEREO_PARAM_LIST)},
                                 {QXB3D_BINOSTEREO_GET_ABILITY, sizeof(_QXB3D_BINOSTEREO_ABILITY)},
                                 {QXB3D_BINOSTEREO_GET_RESERVED_40, 40},
                                 {QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE, sizeof(_QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE)}};
        for (const Query& q : queries) {
            // An aligned record asking for parameter 1 (list: once), a map of
            // 640 x 480 in the second layout.
            std::vector<uint64_t> words(q.size / 8 + 1, 0);
            auto* data = reinterpret_cast<unsigned char*>(words.data());
            const uint32_t one[2] = {1, 1};
            std::memcpy(data, one, sizeof one);
            if (q.cmd == QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE) {
                const uint32_t query[3] = {640, 480, 1};
                std::memcpy(data, query, sizeof query);
            }
            const std::vector<uint64_t> sent = words;
            EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(h, q.cmd, data, q.size), refused) << "query " << q.cmd;
            if (!aligned) {
                EXPECT_TRUE(words == sent) << "query " << q.cmd;
            }
        }
        uint64_t version = 0;
        EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(h, QXB3D_BINOSTEREO_GET_VERSION, &version, sizeof version), QXB_STS_OK);
        EXPECT_EQ(static_cast<uint32_t>(version), QXB3D_BINOSTEREO_GetVersion());

        // Every process type, through the dispatch and directly, with zeroed
        // records of the right sizes: a misaligned handle is refused before
        // the records are looked at.
        if (!aligned) {
            for (int32_t type = 1; type <= 15; ++type) {
                SCOPED_TRACE(testing::Message() << "type " << type);
                std::vector<uint64_t> in(inSizes[type - 1] / 8 + 1, 0);
                std::vector<uint64_t> out(outSizes[type - 1] / 8 + 1, 0x5A5A5A5A5A5A5A5Aull);
                const std::vector<uint64_t> sent = out;
                EXPECT_EQ(
                    QXB3D_BINOSTEREO_Process(h, type, in.data(), inSizes[type - 1], out.data(), outSizes[type - 1]),
                    QXB_STS_ERR_HANDLE);
                if (type <= 14) {
                    EXPECT_EQ(typeFns[type - 1](h, in.data(), inSizes[type - 1], out.data(), outSizes[type - 1]),
                              QXB_STS_ERR_HANDLE);
                }
                EXPECT_TRUE(out == sent);
                EXPECT_TRUE(unchanged());
            }
        }

        // A re-create from this slot into tables of its own: the slot's
        // parameters carry over (as set above when the handle is aligned).
        std::memcpy(h, &state, sizeof state);
        _QXB3D_BINOSTEREO_ABILITY small = qxtest::deviceAbility();
        small.nMaxWidth = 640;
        small.nMaxHeight = 480;
        QXB_MEM_TAB_V3 tab[8]{};
        ASSERT_EQ(QXB3D_BINOSTEREO_GetMemSize(&small, tab), QXB_STS_OK);
        qxtest::Block t0 = qxtest::alignedBlock(tab[0].size), t1 = qxtest::alignedBlock(tab[1].size);
        tab[0].base = t0.get();
        tab[1].base = t1.get();
        QXB3D_BINOSTEREO_HANDLE slot = h;
        ASSERT_EQ(QXB3D_BINOSTEREO_Create(&small, tab, &slot), QXB_STS_OK);
        EXPECT_EQ(slot, t0.get());
        _QXB3D_BINOSTEREO_PARAM got{1, 0};
        EXPECT_EQ(QXB3D_BINOSTEREO_GetConfig(slot, QXB3D_BINOSTEREO_GET_PARAM, &got, sizeof got), QXB_STS_OK);
        EXPECT_EQ(got.nValue, 17);
        EXPECT_EQ(static_cast<const _QXB3D_BINOSTEREO_SPEC*>(slot)->nInitialised, 0u);
        EXPECT_EQ(static_cast<const _QXB3D_BINOSTEREO_SPEC*>(slot)->nFlags, small.nFlags);
        EXPECT_TRUE(unchanged());
    }
}

// The configuration records are read and written in the caller's memory, and
// a caller may hand them at any byte (a record inside a packed message, for
// one). They were accessed as typed records in place: a parameter, a list,
// an ability record or a map-size query off its natural boundary was a
// misaligned access that the sanitizer stopped. Every command now gives at
// any placement what it gives on the natural boundary, byte for byte.
TEST(StereoHostile3, ConfigurationRecordsAtAnyByte) {
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    qxtest::Engine e;
    ASSERT_EQ(e.make(a), QXB_STS_OK);
    struct Command {
        bool set;
        uint32_t cmd;
        std::size_t size;
        std::vector<unsigned char> record;  // the record as sent
    };
    const auto bytes = [](const auto& r) {
        const auto* p = reinterpret_cast<const unsigned char*>(&r);
        return std::vector<unsigned char>(p, p + sizeof r);
    };
    _QXB3D_BINOSTEREO_PARAM_LIST list{};
    list.nCount = 3;
    list.stParam[0] = _QXB3D_BINOSTEREO_PARAM{1, 15};
    list.stParam[1] = _QXB3D_BINOSTEREO_PARAM{260, -7};
    list.stParam[2] = _QXB3D_BINOSTEREO_PARAM{1, 9};
    _QXB3D_BINOSTEREO_PARAM_LIST badList = list;
    badList.stParam[1].nValue = 65;  // out of range: nothing stored
    _QXB3D_BINOSTEREO_PARAM_LIST query{};
    query.nCount = 4;
    query.stParam[0].nId = 1;
    query.stParam[1].nId = 260;
    query.stParam[2].nId = 3;
    query.stParam[3].nId = 1026;
    _QXB3D_BINOSTEREO_PARAM_LIST badQuery = query;
    badQuery.stParam[2].nId = 7;  // unknown: nothing written
    _QXB3D_BINOSTEREO_ABILITY ability;
    std::memset(&ability, 0xA5, sizeof ability);
    _QXB3D_BINOSTEREO_RECT_MAP_BUF_SIZE mapSize{{641, 3}, 0, 0, 0};
    const std::vector<Command> commands = {
        {true, QXB3D_BINOSTEREO_SET_PARAM, 8, bytes(_QXB3D_BINOSTEREO_PARAM{2, 33})},
        {true, QXB3D_BINOSTEREO_SET_PARAM, 8, bytes(_QXB3D_BINOSTEREO_PARAM{2, 401})},
        {true, QXB3D_BINOSTEREO_SET_PARAM_LIST, sizeof list, bytes(list)},
        {true, QXB3D_BINOSTEREO_SET_PARAM_LIST, sizeof list, bytes(badList)},
        {false, QXB3D_BINOSTEREO_GET_PARAM, 8, bytes(_QXB3D_BINOSTEREO_PARAM{260, 0})},
        {false, QXB3D_BINOSTEREO_GET_PARAM, 8, bytes(_QXB3D_BINOSTEREO_PARAM{262, 77})},
        {false, QXB3D_BINOSTEREO_GET_PARAM_LIST, sizeof query, bytes(query)},
        {false, QXB3D_BINOSTEREO_GET_PARAM_LIST, sizeof query, bytes(badQuery)},
        {false, QXB3D_BINOSTEREO_GET_ABILITY, sizeof ability, bytes(ability)},
        {false, QXB3D_BINOSTEREO_GET_RECT_MAP_BUF_SIZE, sizeof mapSize, bytes(mapSize)},
        {false, QXB3D_BINOSTEREO_GET_VERSION, 8, std::vector<unsigned char>(8, 0)},
    };
    // Runs the commands in order with each record at `offset` in a block of
    // its own; returns every status, record and the engine's parameters.
    const auto run = [&](std::size_t offset) {
        EXPECT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, QXB3D_BINOSTEREO_SET_DEFAULT, nullptr, 0), QXB_STS_OK);
        std::vector<unsigned char> trace;
        for (const Command& c : commands) {
            qxtest::Block block = qxtest::alignedBlock(c.size + 16);
            unsigned char* data = block.get() + offset;
            std::memcpy(data, c.record.data(), c.size);
            const QXB_ALG_STATUS sts = c.set ? QXB3D_BINOSTEREO_SetConfig(e.handle, c.cmd, data, c.size)
                                             : QXB3D_BINOSTEREO_GetConfig(e.handle, c.cmd, data, c.size);
            const auto* st = reinterpret_cast<const unsigned char*>(&sts);
            trace.insert(trace.end(), st, st + sizeof sts);
            trace.insert(trace.end(), data, data + c.size);
        }
        const unsigned char* params = e.mem0.get() + offsetof(_QXB3D_BINOSTEREO_SPEC, nParamBasic);
        trace.insert(
            trace.end(), params,
            params + offsetof(_QXB3D_BINOSTEREO_SPEC, pDepthBlock) - offsetof(_QXB3D_BINOSTEREO_SPEC, nParamBasic));
        return trace;
    };
    const std::vector<unsigned char> reference = run(0);
    // The reference itself, against values known here: parameter 1 ends at
    // 9 (the list's last), 2 at 33, 260 at -7.
    _QXB3D_BINOSTEREO_PARAM got{1, 0};
    ASSERT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, QXB3D_BINOSTEREO_GET_PARAM, &got, sizeof got), QXB_STS_OK);
    EXPECT_EQ(got.nValue, 9);
    got = _QXB3D_BINOSTEREO_PARAM{2, 0};
    ASSERT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, QXB3D_BINOSTEREO_GET_PARAM, &got, sizeof got), QXB_STS_OK);
    EXPECT_EQ(got.nValue, 33);
    got = _QXB3D_BINOSTEREO_PARAM{260, 0};
    ASSERT_EQ(QXB3D_BINOSTEREO_GetConfig(e.handle, QXB3D_BINOSTEREO_GET_PARAM, &got, sizeof got), QXB_STS_OK);
    EXPECT_EQ(got.nValue, -7);
    for (const std::size_t offset : {1u, 2u, 3u, 4u, 5u, 12u}) {
        EXPECT_TRUE(run(offset) == reference) << "offset " << offset;
    }
}

// The process records hold pointers, 32-bit fields and floats, and each type
// function read (and most wrote) them in place, so an input or output record
// handed off its natural boundary was a misaligned access that the sanitizer
// stopped, through the dispatch and directly. A record off its boundary is
// now refused with QXB_STS_ERR_MEM_ADDR_ALIGN and nothing is written; a
// record on its boundary, however small, is taken as before (here: the same
// refusal of a zeroed record as at a 16-byte boundary).
TEST(StereoHostile3, ProcessRecordsOffTheirAlignment) {
    using TypeFn = QXB_ALG_STATUS (*)(QXB3D_BINOSTEREO_HANDLE, const void*, uint64_t, void*, uint64_t);
    struct TypeCase {
        int32_t type;
        TypeFn fn;  // null: type 15, whose function takes no handle
        uint64_t inSize, outSize;
        std::size_t inAlign, outAlign;  // natural boundaries of the records
    };
    const TypeCase types[] = {
        {1, QXB3D_BINOSTEREO_InitProcess, 428, 32, 4, 8},
        {2, QXB3D_BINOSTEREO_DepthProcess, 216, 256, 8, 8},
        {3, QXB3D_BINOSTEREO_DepthScoreProcess, 80, 4, 8, 4},
        {4, QXB3D_BINOSTEREO_SaddleScoreProcess, 152, 20, 8, 1},
        {5, QXB3D_BINOSTEREO_RectifyProcess, 128, 128, 8, 8},
        {6, QXB3D_BINOSTEREO_DepthFuseProcess, 128, 64, 8, 8},
        {7, QXB3D_BINOSTEREO_CalibProcess, 5568, 1040, 8, 4},
        {8, QXB3D_BINOSTEREO_RGBD_CalibProcess, 8096, 1368, 8, 1},
        {9, QXB3D_BINOSTEREO_RGBD_ParamTransProcess, 1416, 1368, 4, 1},
        {10, QXB3D_BINOSTEREO_RGBD_StereoCalib_Process, 5400, 1032, 8, 1},
        {11, QXB3D_BINOSTEREO_SharpnessScoreProcess, 2632, 4, 8, 4},
        {12, QXB3D_BINOSTEREO_RgbdCalibScoreProcess, 360, 4, 8, 4},
        {13, QXB3D_BINOSTEREO_DepthScoreMroiProcess, 80, 4, 8, 4},
        {14, QXB3D_BINOSTEREO_SaddleScoreMroiProcess, 152, 20, 8, 1},
        {15, nullptr, 128, 80, 8, 8},
    };
    // A state with every ability built from the exported blocks: no type
    // gets past its record checks with zeroed records.
    _QXB3D_BINOSTEREO_ABILITY a = qxtest::deviceAbility();
    a.nFlags = 0x3F;
    a.nViews = 5;
    qxtest::Block handle = qxtest::alignedBlock(QXB3D_BINOSTEREO_HANDLE_BYTES);
    auto* state = reinterpret_cast<_QXB3D_BINOSTEREO_SPEC*>(handle.get());
    QXB3D_BINOSTEREO_InitSpec(&a, state);
    QXB3D_BINOSTEREO_SetDefaultParam(state);
    std::memcpy(state->chTag, QXB3D_BINOSTEREO_TAG, 16);
    const auto call = [&](const TypeCase& t, bool direct, const void* in, void* out) {
        if (!direct) return QXB3D_BINOSTEREO_Process(handle.get(), t.type, in, t.inSize, out, t.outSize);
        return t.fn != nullptr ? t.fn(handle.get(), in, t.inSize, out, t.outSize)
                               : QXB3D_BINOSTEREO_CommonTransProcess(in, t.inSize, out, t.outSize);
    };
    for (const TypeCase& t : types) {
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << t.type << (direct ? " directly" : " dispatched"));
            qxtest::Block inMem = qxtest::alignedBlock(t.inSize + 16), outMem = qxtest::alignedBlock(t.outSize + 16);
            std::memset(outMem.get(), 0x5A, t.outSize + 16);
            const QXB_ALG_STATUS aligned = call(t, direct, inMem.get(), outMem.get());
            EXPECT_NE(aligned, QXB_STS_OK);
            EXPECT_NE(aligned, QXB_STS_ERR_MEM_ADDR_ALIGN);
            for (const std::size_t offset : {1u, 2u, 4u, 12u}) {
                const bool inOff = offset % t.inAlign != 0, outOff = offset % t.outAlign != 0;
                // The input off, the output off, both off.
                const std::size_t places[3][2] = {{offset, 0}, {0, offset}, {offset, offset}};
                for (const auto& place : places) {
                    SCOPED_TRACE(testing::Message() << "in +" << place[0] << ", out +" << place[1]);
                    std::memset(inMem.get(), 0, t.inSize + 16);
                    std::memset(outMem.get(), 0x5A, t.outSize + 16);
                    const bool off = (place[0] != 0 && inOff) || (place[1] != 0 && outOff);
                    const QXB_ALG_STATUS sts = call(t, direct, inMem.get() + place[0], outMem.get() + place[1]);
                    if (off) {
                        EXPECT_EQ(sts, QXB_STS_ERR_MEM_ADDR_ALIGN);
                        EXPECT_TRUE(std::all_of(outMem.get(), outMem.get() + t.outSize + 16,
                                                [](unsigned char v) { return v == 0x5A; }));
                    } else {
                        EXPECT_EQ(sts, aligned);
                    }
                }
            }
        }
    }
}

}  // namespace
