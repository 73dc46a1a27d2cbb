// Second-version camera estimation: the closed-form initialisation on rig
// sets (truth, fix flags, degenerate views) and the check order of the
// initialisation and the optimisation. Scratch buffers are allocated with
// exactly the reported sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_mono.h"

namespace {

// Status values the initialisation entry points are expected to return; the optimisation entry
// points are checked against plain negative numbers instead, with -21 where a pointer is null and
// -26 where a count is refused.
constexpr int32_t kErr = 0x10000000;
constexpr int32_t kNull = 0x10000014;
constexpr int32_t kBad = 0x10000019;
constexpr int32_t kOverflow = 0x10000015;

// The distortion is zeroed so the generated pixels follow a pure pinhole model. The
// initialisation's camera, whose entries 4..8 the tests expect to be 0, can then be compared with
// the rig's truth directly; captures and seed fix the number of views and their random layout.
qxtest::RigData NoiseFreeRig(int captures, uint32_t seed) {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    std::memset(cam.dist, 0, sizeof(cam.dist));
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.captures = captures;
    cfg.seed = seed;
    return qxtest::GenerateRig(cfg);
}

// cam holds the 9 camera values and poses holds 16 doubles per view, a row-major 4x4 whose bottom
// row the tests expect as 0 ... 1.
struct InitRun {
    int32_t ret = -1;
    double cam[9];
    std::vector<double> poses;
};

InitRun RunInit(const std::vector<float>& board, const std::vector<float>& image, const std::vector<int32_t>& counts,
                const float fixValues[9], const uint32_t fixFlags[9]) {
    // The floor of 5 keeps the size query valid, since a point count of 4 is refused by the size
    // function. For example, counts {48, 48} give size {2, 48}, and a single view of 3 points
    // still asks for {1, 5}.
    int32_t maxCount = 5;
    for (int32_t c : counts) maxCount = std::max(maxCount, c);
    const int32_t size[2] = {int32_t(counts.size()), maxCount};
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(size, &bytes), 0);
    // The scratch buffer has exactly the reported size, so any write past it is outside the
    // vector's allocation.
    std::vector<uint8_t> buf(bytes);
    InitRun r;
    // The -12345 sentinel makes an output the process leaves unwritten show up as a mismatch,
    // instead of passing against zeroed memory.
    for (double& x : r.cam) x = -12345.0;
    r.poses.assign(16 * counts.size(), -12345.0);
    const QXBI_MONO_CALIB_INIT_INPUT in = {board.data(), image.data(), counts.data(), int32_t(counts.size()), 0,
                                           fixValues,    fixFlags};
    // out[0] receives the camera and out[1] receives one 4x4 pose per view, in view order.
    void* out[2] = {r.cam, r.poses.data()};
    r.ret = QXBI_MONO_CALIB_INIT_Process(&in, out, buf.data());
    return r;
}

InitRun RunInit(const qxtest::RigCameraSet& s, const float fixValues[9], const uint32_t fixFlags[9]) {
    return RunInit(s.board2d, s.points, s.counts, fixValues, fixFlags);
}

// The denominator is at least 1, so values near zero are judged by absolute difference. For
// example, 801 against 800 gives 1/800 = 1.25e-3, and 0.3 against 0.1 gives 0.2.
double RelErr(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

TEST(MonoCalibInit, NoiseFreeRigGivesTruth) {
    const qxtest::RigData rig = NoiseFreeRig(12, 3);
    const qxtest::RigCamera& truth = rig.config.cameras[0];
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const float fix[9] = {};
    const uint32_t flags[9] = {};
    const InitRun r = RunInit(s, fix, flags);
    ASSERT_EQ(r.ret, 0);
    // The homographies are fitted in single precision from float pixels, so
    // the closed form is as good as those digits allow.
    EXPECT_LT(RelErr(r.cam[0], truth.fx), 1e-4);
    EXPECT_LT(RelErr(r.cam[1], truth.fy), 1e-4);
    EXPECT_LT(RelErr(r.cam[2], truth.cx), 1e-3);
    EXPECT_LT(RelErr(r.cam[3], truth.cy), 1e-3);
    // With no flags set, the initialisation leaves every entry after the four intrinsics at
    // exactly zero.
    for (int i = 4; i < 9; ++i) EXPECT_EQ(r.cam[i], 0.0);
    for (size_t v = 0; v < s.views.size(); ++v) {
        const double* T = r.poses.data() + 16 * v;
        const double* G = s.views[v].pose;
        for (int i = 0; i < 12; ++i) {
            // Indices 3, 7 and 11 are the translation column. Dividing by 1000 allows an absolute
            // error of up to 0.1 there, while rotation entries must agree to 1e-4.
            if (i % 4 == 3)
                EXPECT_LT(std::fabs(T[i] - G[i]) / 1000.0, 1e-4) << "view " << v << " t" << i / 4;
            else
                EXPECT_NEAR(T[i], G[i], 1e-4) << "view " << v << " R" << i;
        }
        // Only the two ends of the bottom row are checked; indices 13 and 14 are not.
        EXPECT_EQ(T[12], 0.0);
        EXPECT_EQ(T[15], 1.0);
    }
}

// Flag 1 puts the fixed value into the start; any other flag does not; the
// starting poses always come from the closed-form camera.
TEST(MonoCalibInit, FixFlagTable) {
    const qxtest::RigData rig = NoiseFreeRig(10, 5);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const float fixNone[9] = {};
    const uint32_t flagsNone[9] = {};
    // The run with no flags is the reference for both the closed-form camera and the poses in
    // every flagged run.
    const InitRun base = RunInit(s, fixNone, flagsNone);
    ASSERT_EQ(base.ret, 0);
    // These values differ from the closed form, so a copied value is distinguishable from an
    // estimated one.
    const float fix[9] = {700.f, 710.f, 300.f, 250.f, -0.1f, 0.05f, 0.001f, -0.002f, 0.01f};
    for (uint32_t flag : {0u, 1u, 2u}) {
        SCOPED_TRACE(flag);
        uint32_t flags[9];
        for (uint32_t& f : flags) f = flag;
        const InitRun r = RunInit(s, fix, flags);
        ASSERT_EQ(r.ret, 0);
        // A flag of 1 yields the float value widened to double. Flags 0 and 2 both reproduce the
        // unflagged camera exactly.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r.cam[i], flag == 1 ? double(fix[i]) : base.cam[i]) << i;
        // Exact equality: fixing camera values must not change a single bit of the starting poses.
        for (size_t i = 0; i < r.poses.size(); ++i) ASSERT_EQ(r.poses[i], base.poses[i]) << i;
    }
}

// All views parallel to the image plane leave the camera matrix undetermined;
// the initialisation fails rather than handing on NaN or a negative focal.
TEST(MonoCalibInit, ParallelViewsFail) {
    const double f = 800, cx = 320, cy = 240;
    std::vector<float> board, image;
    std::vector<int32_t> counts;
    // Each row is a translation with no rotation, so every board plane stays parallel to the
    // image. The 8 x 6 grid with spacing 20 is then projected with focal 800 and centre (320,
    // 240).
    const double shifts[5][3] = {{-50, -30, 600}, {40, -20, 700}, {-10, 35, 800}, {60, 50, 650}, {0, 0, 750}};
    for (const auto& t : shifts) {
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) {
                const double X = c * 20.0, Y = r * 20.0;
                board.push_back(float(X));
                board.push_back(float(Y));
                image.push_back(float(f * (X + t[0]) / t[2] + cx));
                image.push_back(float(f * (Y + t[1]) / t[2] + cy));
            }
        counts.push_back(48);
    }
    const float fix[9] = {};
    const uint32_t flags[9] = {};
    const InitRun r = RunInit(board, image, counts, fix, flags);
    EXPECT_NE(r.ret, 0);
    // If the call succeeds anyway, the finiteness and positive-focal checks still run, so the
    // failure report also says what the result looked like.
    if (r.ret == 0) {
        for (double x : r.cam) EXPECT_TRUE(std::isfinite(x));
        EXPECT_GT(r.cam[0], 0);
        EXPECT_GT(r.cam[1], 0);
    }
}

TEST(MonoCalibInit, BufferSizeChecks) {
    uint64_t bytes = 0;
    // The size array is {views, points per view}; zero views and 4 points are both below what the
    // function accepts.
    const int32_t ok[2] = {3, 20}, noViews[2] = {0, 20}, fewPoints[2] = {3, 4};
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(nullptr, &bytes), kNull);
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(noViews, &bytes), kBad);
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(fewPoints, &bytes), kBad);
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(ok, nullptr), kNull);
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(ok, &bytes), 0);
    EXPECT_GT(bytes, 0u);
    // So many views that the decomposition of their 2 views x 6 system cannot
    // be sized (its row count passes 31 bits), here and in the correction
    // boards' form (views + 2 planes): the overflow status, not a size
    // without that block.
    const uint64_t before = bytes;
    const int32_t huge[2] = {1 << 30, 20}, most[2] = {INT32_MAX, 20};
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(huge, &bytes), kOverflow);
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(most, &bytes), kOverflow);
    EXPECT_EQ(QXBI_Correct_Calib_init_BufferSize(most, &bytes), kOverflow);
    // None of the failing queries writes the size, so the value from the successful call survives.
    EXPECT_EQ(bytes, before);
}

TEST(MonoCalibInit, CheckOrder) {
    const std::vector<float> pts(2 * 8, 1.f);
    const int32_t counts[1] = {8};
    const int32_t badCounts[1] = {3};
    const float fix[9] = {};
    const uint32_t flags[9] = {};
    double cam[9], pose[16];
    uint8_t buf[128];
    struct Case {
        const char* name;
        int32_t want;
        void (*mutate)(QXBI_MONO_CALIB_INIT_INPUT&, void**&, void*&);
    };
    // Each case starts from a valid input and breaks one or two things. When two are broken, the
    // expected status shows which check runs first.
    const Case cases[] = {
        {"views 0 before null points", kBad,
         [](QXBI_MONO_CALIB_INIT_INPUT& in, void**&, void*&) {
             // Zero views plus a null board yields kBad, so the view count is checked before the
             // board pointer.
             in.views = 0;
             in.board = nullptr;
         }},
        {"null board", kNull, [](QXBI_MONO_CALIB_INIT_INPUT& in, void**&, void*&) { in.board = nullptr; }},
        {"null image", kNull, [](QXBI_MONO_CALIB_INIT_INPUT& in, void**&, void*&) { in.image = nullptr; }},
        {"null flags before count", kNull,
         [](QXBI_MONO_CALIB_INIT_INPUT& in, void**&, void*&) { in.fixFlags = nullptr; }},
        {"null output array", kNull, [](QXBI_MONO_CALIB_INIT_INPUT&, void**& o, void*&) { o = nullptr; }},
        {"null out[1]", kBad, [](QXBI_MONO_CALIB_INIT_INPUT&, void**& o, void*&) { o[1] = nullptr; }},
        {"null buffer", kNull, [](QXBI_MONO_CALIB_INIT_INPUT&, void**&, void*& b) { b = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXBI_MONO_CALIB_INIT_INPUT in = {pts.data(), pts.data(), counts, 1, 0, fix, flags};
        void* outArr[2] = {cam, pose};
        void** out = outArr;
        void* b = buf;
        // The mutator gets references, so a case can replace the output array pointer or the
        // buffer pointer, not just fields of the input.
        c.mutate(in, out, b);
        EXPECT_EQ(QXBI_MONO_CALIB_INIT_Process(&in, out, b), c.want);
    }
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_Process(nullptr, nullptr, nullptr), kNull);
    // A count outside 4..2500 is refused before the outputs are looked at.
    QXBI_MONO_CALIB_INIT_INPUT in = {pts.data(), pts.data(), badCounts, 1, 0, fix, flags};
    // With a count of 3 and null outputs and buffer, the count check still wins. Per the comment
    // above, counts must lie in 4..2500.
    EXPECT_EQ(QXBI_MONO_CALIB_INIT_Process(&in, nullptr, nullptr), kBad);
    (void)kErr;
}

TEST(MonoCalibOpti, CheckOrder) {
    const std::vector<float> pts(2 * 8, 1.f);
    const int32_t counts[1] = {8};
    const int32_t badCounts[1] = {3};
    const double cam[9] = {};
    const uint32_t flags[9] = {};
    const double pose[16] = {};
    double camOut[9], poseOut[16];
    void* out[2] = {camOut, poseOut};
    const QXBI_MONO_CALIB_OPTI_CFG cfg = {200, 0, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};
    uint8_t buf[128];
    QXBI_MONO_CALIB_OPTI_INPUT in = {pts.data(), pts.data(), counts, 1, 0, cam, flags, pose};
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(nullptr, out, &cfg, buf), -21);
    QXBI_MONO_CALIB_OPTI_INPUT t = in;
    t.poses = nullptr;
    t.views = 0;
    // Unlike the initialisation, zero views plus a null pose pointer yields the null status, so
    // input pointers are checked before the view count here.
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&t, out, &cfg, buf), -21);
    t = in;
    t.views = 0;
    // Zero views, or a count of 3, with null outputs yields -26, so counts are checked before the
    // output pointers.
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&t, nullptr, &cfg, buf), -26);
    t = in;
    t.counts = badCounts;
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&t, nullptr, &cfg, buf), -26);
    void* half[2] = {camOut, nullptr};
    // A null second output gives the null status here, where the initialisation reports kBad.
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&in, half, &cfg, buf), -21);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&in, out, nullptr, buf), -21);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_Process(&in, out, &cfg, nullptr), -21);

    uint64_t bytes = 0;
    // The optimisation's size array is ordered {points, views}, the reverse of the
    // initialisation's. So {20, 0} has no views and {3, 3} has too few points.
    const int32_t ok[2] = {20, 3}, noViews[2] = {20, 0}, fewPoints[2] = {3, 3};
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(nullptr, &bytes), -21);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(noViews, &bytes), -26);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(fewPoints, &bytes), -26);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(ok, nullptr), -21);
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(ok, &bytes), 0);
    // The reported size is always a multiple of 128 bytes.
    EXPECT_EQ(bytes % 128, 0u);
}

}  // namespace

namespace {

TEST(CorrectCalibInit, CheckOrder) {
    const std::vector<float> pts(2 * 8, 1.f);
    const int32_t counts[6] = {8, 8, 8, 8, 8, 8};
    // 2501 is one past the largest accepted point count.
    const int32_t badCounts[6] = {8, 8, 2501, 8, 8, 8};
    const float fix[9] = {};
    const uint32_t flags[9] = {};
    double cam[9], poses[96], a[16], b[16];
    void* out[4] = {cam, poses, a, b};
    uint8_t buf[128];
    const QXBI_CORRECT_CALIB_INIT_INPUT ok = {6, 0, pts.data(), pts.data(), 8,      0,   pts.data(), pts.data(),
                                              8, 0, pts.data(), pts.data(), counts, fix, flags};
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(nullptr, out, buf), kNull);
    QXBI_CORRECT_CALIB_INIT_INPUT t = ok;
    // Five views are refused before the null board is noticed; the size query below likewise
    // refuses 5 views and accepts 6.
    t.views = 5;
    t.board = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&t, out, buf), kBad);
    t = ok;
    // A countB of 4 is refused with kBad.
    t.countB = 4;
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&t, out, buf), kBad);
    t = ok;
    t.image = nullptr;
    // With image and counts both null, the status is kNull, so no count is read before that
    // pointer check.
    t.counts = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&t, out, buf), kNull);
    t = ok;
    t.counts = badCounts;
    // A bad count in the third view is refused before the null outputs and buffer are looked at.
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&t, nullptr, nullptr), kBad);
    void* partial[4] = {cam, poses, a, nullptr};
    // A null fourth output gives kNull here, unlike the mono initialisation's kBad for a null
    // out[1].
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&ok, partial, buf), kNull);
    EXPECT_EQ(QXBI_Correct_Calib_init_Process(&ok, out, nullptr), kNull);
    uint64_t bytes = 0;
    const int32_t five[2] = {5, 20}, six[2] = {6, 20};
    EXPECT_EQ(QXBI_Correct_Calib_init_BufferSize(five, &bytes), kBad);
    EXPECT_EQ(QXBI_Correct_Calib_init_BufferSize(six, nullptr), kNull);
    EXPECT_EQ(QXBI_Correct_Calib_init_BufferSize(six, &bytes), 0);
}

TEST(CorrectCalibOpti, CheckOrder) {
    const std::vector<float> pts(2 * 8, 1.f);
    const int32_t counts[5] = {8, 8, 8, 8, 8};
    const uint32_t flags[9] = {};
    const double cam[9] = {}, pose[16] = {}, poses[80] = {};
    double o0[16], o1[16], o2[80], o3[9];
    void* out[4] = {o0, o1, o2, o3};
    const QXBI_MONO_CALIB_OPTI_CFG cfg = {200, 0, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};
    uint8_t buf[128];
    const QXBI_CORRECT_CALIB_OPTI_INPUT ok = {
        5,    0,          pts.data(), pts.data(), 8,   0,     pose,  pts.data(), pts.data(), 8,  0,
        pose, pts.data(), pts.data(), counts,     cam, poses, flags, 60.0,       0.1,        1.0};
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(nullptr, out, &cfg, buf), -21);
    QXBI_CORRECT_CALIB_OPTI_INPUT t = ok;
    // Four views are refused before the null imageA pointer, and the size query below refuses 4
    // views while accepting 5.
    t.views = 4;
    t.imageA = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&t, out, &cfg, buf), -26);
    t = ok;
    // A tolerance of zero is also refused ahead of the null imageA pointer.
    t.tolerance = 0;
    t.imageA = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&t, out, &cfg, buf), -26);
    t = ok;
    // A NaN weightFactor is refused as a bad value, not passed on.
    t.weightFactor = std::nan("");
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&t, out, &cfg, buf), -26);
    t = ok;
    t.boardB = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&t, out, &cfg, buf), -21);
    t = ok;
    // A null camera with null outputs yields the null status, so input pointers are checked before
    // the outputs.
    t.camera = nullptr;
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&t, nullptr, &cfg, buf), -21);
    void* partial[4] = {o0, o1, o2, nullptr};
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&ok, partial, &cfg, buf), -21);
    EXPECT_EQ(QXBI_Correct_Calib_opti_Process(&ok, out, nullptr, buf), -21);
    uint64_t bytes = 0;
    // As in the mono optimisation, the size array is ordered {points, views}.
    const int32_t four[2] = {20, 4}, fiveViews[2] = {20, 5};
    EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(four, &bytes), -26);
    EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(fiveViews, nullptr), -21);
    EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(fiveViews, &bytes), 0);
}

}  // namespace
