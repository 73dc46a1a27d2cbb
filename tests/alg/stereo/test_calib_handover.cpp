// The hand-over of the calibration and image-score process types (4, 7 to
// 12, 14) to the stereo calibration's services. This program defines every
// service itself (recording fakes with fixed sizes), so the library's objects
// holding the real services are not linked in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxb3d_binostereo_fuse.h"
#include "stereo_test_util.h"

namespace {

// Every fake service below writes into this one recorder, so a test can compare what the engine
// handed over with what it put in. The saddle rows add up over calls. The pointer, integer and
// real lists are assigned again on each call, so they hold only the latest call's arguments.
struct Record {
    // Each work fake adds one per call and the size fakes add none. A test that expects 0 after a
    // run of rejected inputs shows that those checks come before any hand-over.
    int calls = 0;
    // The work fakes return this status, and the saddle fake returns it only when its call is not
    // listed in saddleFailAt. The size fakes always return 0, whatever this holds.
    QXB_ALG_STATUS ret = QXB_STS_OK;
    // Sizes.
    QXBI_SIZE sizeMax{};
    // The size fakes fill these during engine creation. SetUp clears the recorder before make, so
    // they are still set when MemoryPlanUsesTheServiceSizes reads them.
    uint32_t sizeViews = 0, sizeCount = 0, sharpViews = 0, correctDisp = 0;
    // Saddle.
    std::vector<std::vector<int64_t>> saddle;  // per call: x, y, w, h, window, thresholds...
    // These are base values: call k of the saddle fake reports base + k for each score and (base4
    // + k) & 1 as its pass flag. With base4 = 1, call 0 passes and call 1 does not, which is how
    // one run gets regions that differ.
    uint32_t saddleResult[5] = {0, 0, 0, 0, 0};
    // These are 0-based call indices, compared with the same counter that offsets the scores, so
    // an entry of 0 fails only the first region of a run.
    std::vector<uint32_t> saddleFailAt;  // calls (0-based) that fail
    // Everything else.
    std::vector<const void*> ptrs;
    std::vector<int64_t> ints;
    std::vector<double> reals;
    // These are raw byte copies of configuration blocks. Each fake copies a fixed length (24, 68,
    // 88 or 92 bytes), and the tests read fields out of them with Ints and memcpy.
    std::vector<uint8_t> cfgA, cfgB;  // bytes of the configurations handed over
    void* scratch = nullptr;
    // Assigning a new Record resets every field, the fail list and results included, so a test
    // that clears in the middle starts its next part from zero calls.
    void clear() { *this = Record(); }
};
// There is a single global instance shared by the fakes and the tests. Fixture::SetUp clears it
// before each test builds its engine.
Record g;

}  // namespace

extern "C" {

// It records the maximum image size the engine plans for and asks for 1000 bytes.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore_BufferSize(QXBI_SIZE m, uint64_t* bytes) {
    g.sizeMax = m;
    *bytes = 1000;
    return 0;
}
// It records the view count and the second count. With the ability's 20 views the tests expect 20
// and 40.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore_BufferSize(QXBI_SIZE, uint32_t views, uint32_t count, uint64_t* bytes) {
    g.sharpViews = views;
    g.sizeCount = count;
    *bytes = 3000;
    return 0;
}
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(QXBI_SIZE, uint32_t, uint64_t* bytes) {
    *bytes = 2000;
    return 0;
}
// At 5000 bytes this is the largest of the five requests, so it sets the scratch size. Rounded up
// to a multiple of 128 it becomes 5120, which is 40 × 128.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE, uint32_t views, uint32_t disp, uint64_t* bytes) {
    g.sizeViews = views;
    g.correctDisp = disp;
    *bytes = 5000;
    return 0;
}
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE, uint32_t, uint32_t, uint64_t* bytes) {
    *bytes = 4000;
    return 0;
}

// It records one row per call: both strides, the size, the window, the region origin and size, and
// the four thresholds. The rows accumulate, so a multi-region run leaves one row per region in
// call order.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScore(const uint8_t* first, int32_t firstStep, const uint8_t* second,
                                            int32_t secondStep, QXBI_SIZE size, int32_t window, QXBI_SIZE origin,
                                            QXBI_SIZE regionSize, const uint32_t thresholds[4], uint32_t* s1,
                                            uint32_t* s2, uint32_t* s3, uint32_t* s4, uint32_t* pass, void* scratch) {
    // The index is taken before the increment, so the first call counts as 0, matching the
    // saddleFailAt entries and the k offset.
    const int call = g.calls++;
    g.ptrs = {first, second};
    g.saddle.push_back({firstStep, secondStep, size.width, size.height, window, origin.width, origin.height,
                        regionSize.width, regionSize.height, thresholds[0], thresholds[1], thresholds[2],
                        thresholds[3]});
    g.scratch = scratch;
    const uint32_t k = static_cast<uint32_t>(call);
    *s1 = g.saddleResult[0] + k;
    *s2 = g.saddleResult[1] + k;
    *s3 = g.saddleResult[2] + k;
    *s4 = g.saddleResult[3] + k;
    *pass = (g.saddleResult[4] + k) & 1u;
    // The failure test comes after the outputs are written, so a failing call still fills every
    // score and the pass flag. Whether the engine uses them is up to the engine.
    for (uint32_t f : g.saddleFailAt)
        if (f == k) return 0x32001001u;
    return g.ret;
}

// Only the first two left planes and the first right plane are kept. The four extra planes are
// kept in the order the engine passes them. The two polygons arrive by value, and the test marks
// each with a count and one vertex value that it then finds in ints.
QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_Process(const uint8_t* const left[40], const uint8_t* const right[40],
                                                     const uint8_t* e0, const uint8_t* e1, const uint8_t* e2,
                                                     const uint8_t* e3, double distance, int32_t step, QXBI_SIZE size,
                                                     int32_t views, _QXB3D_BINOSTEREO_POLYGON p1,
                                                     _QXB3D_BINOSTEREO_POLYGON p2, void* stereoOut, float* measured,
                                                     const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG* depth, void* scratch) {
    ++g.calls;
    g.ptrs = {left[0], left[1], right[0], e0, e1, e2, e3, stereoOut, measured};
    g.ints = {step, size.width, size.height, views, p1.nCount, p1.nXY[3], p2.nCount, p2.nXY[19]};
    g.reals = {distance};
    const auto* d = reinterpret_cast<const uint8_t*>(depth);
    g.cfgA.assign(d, d + 24);  // the depth settings before the pointer
    // It follows the pointer inside the depth block and copies 92 bytes, the board fields the test
    // rebuilds with Board plus a few fields after them.
    const auto* c = static_cast<const uint8_t*>(depth->pStereoCfg);
    g.cfgB.assign(c, c + 92);
    g.scratch = scratch;
    return g.ret;
}

// Of each image array only the first entry is kept. The six further arguments are descriptor
// pointers, not planes, and the test compares them with the addresses of the input's ZVA_IMAGE
// fields. Both configuration blocks are reached through pointers stored in the settings block.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib(const uint8_t* const left[40], const uint8_t* const right[40],
                                           const uint8_t* const colour[40], int32_t ls, int32_t rs, int32_t cs,
                                           float value, QXBI_SIZE lz, QXBI_SIZE rz, QXBI_SIZE cz, int32_t views,
                                           const int32_t* l1, const int32_t* l2, const ZVA_IMAGE* f0,
                                           const ZVA_IMAGE* f1, const ZVA_IMAGE* f2, const ZVA_IMAGE* f3,
                                           const ZVA_IMAGE* f4, const ZVA_IMAGE* f5,
                                           const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG* st, void* o0, void* o1, void* o2,
                                           void* o3, void* scratch) {
    ++g.calls;
    g.ptrs = {left[0], right[0], colour[0], l1, l2, f0, f1, f2, f3, f4, f5, o0, o1, o2, o3};
    g.ints = {ls, rs, cs, lz.width, rz.width, cz.width, views, st->nParam1025};
    g.reals = {value, st->fParam1026};
    const auto* a = static_cast<const uint8_t*>(st->pEstimateCfg);
    const auto* b = static_cast<const uint8_t*>(st->pStereoCfg);
    g.cfgA.assign(a, a + 88);
    g.cfgB.assign(b, b + 92);
    g.scratch = scratch;
    return g.ret;
}

// Only the first size's width and the sixth argument are kept, along with the four input and four
// output pointers. This is enough to check that sizes 0 and 5 arrive in their places.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTrans(QXBI_SIZE s0, QXBI_SIZE, QXBI_SIZE, int32_t, int32_t, int32_t w5,
                                                const void* i0, const void* i1, const void* i2, const void* i3,
                                                void* o0, void* o1, void* o2, void* o3) {
    ++g.calls;
    g.ptrs = {i0, i1, i2, i3, o0, o1, o2, o3};
    g.ints = {s0.width, w5};
    return g.ret;
}

// It records the same kinds of values as the RGBD fake but with heights instead of widths, which
// lets the test check the height fields of the sizes.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib(const uint8_t* const left[40], const uint8_t* const right[40],
                                                 int32_t ls, int32_t rs, QXBI_SIZE lz, QXBI_SIZE rz, float value,
                                                 int32_t views, const ZVA_IMAGE* f0, const ZVA_IMAGE* f1,
                                                 const ZVA_IMAGE* f2, const ZVA_IMAGE* f3,
                                                 const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG* st, void* out,
                                                 void* scratch) {
    ++g.calls;
    g.ptrs = {left[0], right[0], f0, f1, f2, f3, out};
    g.ints = {ls, rs, lz.height, rz.height, views, st->nParam1025};
    g.reals = {value, st->fParam1026};
    const auto* a = static_cast<const uint8_t*>(st->pEstimateCfg);
    const auto* b = static_cast<const uint8_t*>(st->pStereoCfg);
    g.cfgA.assign(a, a + 88);
    g.cfgB.assign(b, b + 92);
    g.scratch = scratch;
    return g.ret;
}

// It keeps the plane of the first and of the last used view, so a wrong view count shows up as the
// wrong last pointer. It writes 77 to the score before returning.
QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScore(const uint8_t* const planes[40], int32_t step, QXBI_SIZE size,
                                               int32_t views, const _QXB3D_BINOSTEREO_BOARD_CFG* cfg, const int32_t* l1,
                                               const uint32_t* l2, uint32_t* score, void* scratch) {
    ++g.calls;
    g.ptrs = {planes[0], planes[views - 1], l1, l2};
    g.ints = {step, size.width, views};
    const auto* a = reinterpret_cast<const uint8_t*>(cfg);
    g.cfgA.assign(a, a + 68);
    g.scratch = scratch;
    *score = 77;
    return g.ret;
}

// The v-numbered pointers are compared with byte offsets inside the test's input record, which
// shows that the engine passes addresses into that record. It writes 55 to the score on every
// call.
QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScore(const uint8_t* full, int32_t fs, QXBI_SIZE fz, const uint8_t* half,
                                               int32_t hs, QXBI_SIZE hz, const uint16_t* depth, int32_t ds,
                                               QXBI_SIZE dz, const _QXB3D_BINOSTEREO_BOARD_CFG* cfg,
                                               const int32_t* v196, const int32_t* v200, const float* v204,
                                               const float* v220, const float* v284, const float* v300, uint32_t* score,
                                               void* scratch) {
    ++g.calls;
    g.ptrs = {full, half, depth, v196, v200, v204, v220, v284, v300};
    g.ints = {fs, fz.width, hs, hz.width, ds, dz.width, dz.height};
    const auto* a = reinterpret_cast<const uint8_t*>(cfg);
    g.cfgA.assign(a, a + 68);
    g.scratch = scratch;
    *score = 55;
    return g.ret;
}

}  // extern "C"

namespace {

using qxtest::deviceAbility;

// This fixed failure status is given to the fakes. Tests expect it to come back from Process
// unchanged.
constexpr QXB_ALG_STATUS kFail = 0x32002001u;

// Each test gets its own engine built from a chosen ability, and the recorder is cleared first.
// The size queries made during creation are therefore recorded, and no earlier test's calls
// remain.
struct Fixture : testing::Test {
    qxtest::Engine e;
    // It is one 640×480 plane filled with 9. Every descriptor made by Img points here, so pointer
    // checks compare with img.data().
    std::vector<uint8_t> img = std::vector<uint8_t>(static_cast<size_t>(640) * 480, 9);
    std::vector<uint16_t> depth = std::vector<uint16_t>(static_cast<size_t>(320) * 240, 1);
    // The ability fields chosen here show up later: the 800×600 maximum in the size fakes and the
    // size checks, the 20 views as the view limit, and the 11×8 board in the board fields. A
    // height of 601 or 21 views is rejected because of these.
    void SetUp() override {
        g.clear();
        _QXB3D_BINOSTEREO_ABILITY a = deviceAbility();
        a.nMaxWidth = 800;
        a.nMaxHeight = 600;
        a.nFlags = 0x02 | 0x08 | 0x10;
        a.nViews = 20;
        a.nBoardCols = 11;
        a.nBoardRows = 8;
        ASSERT_EQ(e.make(a), QXB_STS_OK);
    }
    // It makes a format-1 descriptor over img with the given size and step. Sizes larger than
    // 640×480 overrun img, so RgbdCalibration points such descriptors at a buffer of its own.
    ZVA_IMAGE Img(int w = 640, int h = 480, int step = 640) {
        return ZVA_IMAGE{1, w, h, {step, 0, 0, 0}, {}, {img.data(), nullptr, nullptr, nullptr}};
    }
    // The ASSERT here ends only this helper on failure, not the calling test. A comma list of Set
    // calls goes on after a failed one.
    void Set(uint32_t id, int32_t v) {
        _QXB3D_BINOSTEREO_PARAM p{id, v};
        ASSERT_EQ(QXB3D_BINOSTEREO_SetConfig(e.handle, 1, &p, 8), QXB_STS_OK);
    }
    QXB_ALG_STATUS Run(int type, const void* in, size_t inSize, void* out, size_t outSize) {
        return QXB3D_BINOSTEREO_Process(e.handle, type, in, inSize, out, outSize);
    }
    // The 17 board fields as the engine fills them, with the given board type.
    std::vector<int32_t> Board(int type) const {
        // Fields 5 to 11 and 14 are taken from the engine's own parameter table. After Set(770,
        // 200) in CalibrationCorrection, field 5 reads 200 both here and in the handed-over block.
        const int32_t* p = e.spec()->nParamOther;
        return {11, 8, type, 0, 18, p[9], p[10], p[11], p[12], p[14], p[15], p[16], 2, 0, p[17], 0, 1};
    }
    // It copies n 32-bit values starting at byte from, without any bounds check. The bytes from
    // from to from + 4n must lie inside b, so Ints(cfgB, 88, 1) reads the last 4 of the 92 copied
    // bytes.
    static std::vector<int32_t> Ints(const std::vector<uint8_t>& b, size_t from, size_t n) {
        std::vector<int32_t> v(n);
        std::memcpy(v.data(), b.data() + from, n * 4);
        return v;
    }
};

TEST_F(Fixture, MemoryPlanUsesTheServiceSizes) {
    EXPECT_EQ(e.tab[0].size, 384u);
    // The plan takes the largest service request, 5000, and rounds it up to the next multiple of
    // 128, which gives 5120.
    EXPECT_EQ(e.tab[1].size, 5120u);  // the largest (5000) rounded up to 128
    EXPECT_EQ(g.sizeMax.width, 800);
    EXPECT_EQ(g.sharpViews, 20u);
    EXPECT_EQ(g.sizeCount, 40u);
    EXPECT_EQ(g.sizeViews, 20u);
    EXPECT_EQ(g.correctDisp, 288u);
    // The scratch pointer in the spec is the start of the second memory block, and every work fake
    // must receive that same pointer.
    EXPECT_EQ(e.spec()->pScratch, e.mem1.get());
}

// Types 3 and 13 are answered without any fake. The same input record carries the region for type
// 3 and a pointer to one four-value region for type 13, with nX changed to 1.
TEST_F(Fixture, DepthScoresRunOnTheCreatedEngine) {
    _QXB3D_BINOSTEREO_DEPTH_SCORE_INPUT in{};
    in.stDepth = ZVA_IMAGE{3, 320, 240, {320, 0, 0, 0}, {}, {depth.data(), nullptr, nullptr, nullptr}};
    in.nX = 10, in.nY = 10, in.u.stSize.nWidth = 30, in.u.stSize.nHeight = 30;
    int32_t out = -1;
    ASSERT_EQ(Run(3, &in, sizeof in, &out, 4), QXB_STS_OK);
    EXPECT_EQ(out, 100);
    const int32_t regions[] = {0, 0, 10, 10};
    in.nX = 1;
    in.u.pRegions = regions;
    ASSERT_EQ(Run(13, &in, sizeof in, &out, 4), QXB_STS_OK);
    EXPECT_EQ(out, 100);
}

TEST_F(Fixture, SaddleScoreChecksAndHandOver) {
    _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT in{};
    in.stFirst = Img();
    in.stSecond = Img(600, 400, 640);
    in.u.stRegion = {10, 20, 300, 200};
    in.nWindow = 64;
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT out{};
    struct Case {
        const char* name;
        void (*edit)(_QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT&);
        QXB_ALG_STATUS want;
    };
    // Several cases break two fields at once. The status that comes back shows which check runs
    // first. In "images before region", a step of 1 and a window of 1 are both wrong, and the
    // image error -10 wins over the bad-argument error.
    const Case cases[] = {
        {"second format before first", [](auto& i) { i.stSecond.format = 3, i.stFirst.format = 3; },
         QXB_STS_ERR_IMG_FORMAT},
        {"second descriptor raw", [](auto& i) { i.stSecond.plane[0] = nullptr; }, static_cast<QXB_ALG_STATUS>(-11)},
        {"first format", [](auto& i) { i.stFirst.format = 2; }, QXB_STS_ERR_IMG_FORMAT},
        // The first image is read with the second one's size.
        {"first lower than second", [](auto& i) { i.stFirst.height = 399; }, QXB_STS_ERR_IMG_SIZE},
        {"first narrower than second", [](auto& i) { i.stFirst.width = 599; }, QXB_STS_ERR_IMG_SIZE},
        {"images before region", [](auto& i) { i.stFirst.step[0] = 1, i.nWindow = 1; },
         static_cast<QXB_ALG_STATUS>(-10)},
        {"window 31", [](auto& i) { i.nWindow = 31; }, QXB_STS_ERR_BAD_ARG},
        {"window 1441",
         [](auto& i) {
             i.nWindow = 1441, i.u.stRegion = {0, 0, 600, 400};
         },
         QXB_STS_ERR_BAD_ARG},
        {"window above height", [](auto& i) { i.nWindow = 201; }, QXB_STS_ERR_BAD_ARG},
        {"region beyond second", [](auto& i) { i.u.stRegion.nX = 301; }, QXB_STS_ERR_BAD_ARG},
        {"region under 32", [](auto& i) { i.u.stRegion.nWidth = 31, i.nWindow = 31; }, QXB_STS_ERR_BAD_ARG},
    };
    // Each case edits a fresh copy of the valid input, so only that case's change is tested.
    for (const Case& c : cases) {
        auto bad = in;
        c.edit(bad);
        EXPECT_EQ(Run(4, &bad, sizeof bad, &out, sizeof out), c.want) << c.name;
    }
    EXPECT_EQ(g.calls, 0);
    // Parameters 513 to 516 become the four thresholds. They appear as 11 to 14 at the end of the
    // recorded saddle row.
    Set(513, 11), Set(514, 12), Set(515, 13), Set(516, 14);
    // The fake fails but still reports scores 40 to 70 and pass 1. The run must return kFail and
    // still copy those values out.
    g.ret = kFail;
    g.saddleResult[0] = 40, g.saddleResult[1] = 50, g.saddleResult[2] = 60, g.saddleResult[3] = 70;
    g.saddleResult[4] = 1;
    EXPECT_EQ(Run(4, &in, sizeof in, &out, sizeof out), kFail);
    // Results are copied whatever the worker returned.
    EXPECT_EQ(out.nScore[0], 40u);
    EXPECT_EQ(out.nScore[3], 70u);
    EXPECT_EQ(out.nPass, 1u);
    ASSERT_EQ(g.saddle.size(), 1u);
    // The second image's 600×400 is the size handed over, together with both 640 strides, window
    // 64 and the region (10, 20, 300, 200).
    EXPECT_EQ(g.saddle[0], (std::vector<int64_t>{640, 640, 600, 400, 64, 10, 20, 300, 200, 11, 12, 13, 14}));
    EXPECT_EQ(g.scratch, e.spec()->pScratch);
}

TEST_F(Fixture, SaddleScoreRegions) {
    _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT in{};
    in.stFirst = Img();
    in.stSecond = Img();
    const int32_t regions[] = {0, 0, 100, 100, 200, 200, 64, 64, 10, 10, 64, 64};
    in.u.stRegions.nCount = 2;
    in.u.stRegions.pRegions = regions;
    in.nWindow = 64;
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT out{};
    // Counts of 0 and 10 are both rejected before any image or region is looked at.
    for (uint32_t n : {0u, 10u}) {
        auto bad = in;
        bad.u.stRegions.nCount = n;
        EXPECT_EQ(Run(14, &bad, sizeof bad, &out, sizeof out), QXB_STS_ERR_BAD_ARG) << n;
    }
    auto bad = in;
    bad.u.stRegions.pRegions = nullptr;
    EXPECT_EQ(Run(14, &bad, sizeof bad, &out, sizeof out), QXB_STS_ERR_NULL_PTR);
    bad = in;
    bad.stFirst.height = 240;
    EXPECT_EQ(Run(14, &bad, sizeof bad, &out, sizeof out), QXB_STS_ERR_IMG_SIZE);
    bad = in;
    // The second region is 63 wide, one less than the 64 window, so it is rejected even though it
    // lies inside the image.
    const int32_t badRegions[] = {0, 0, 100, 100, 200, 200, 63, 64};
    bad.u.stRegions.pRegions = badRegions;
    bad.u.stRegions.nCount = 2;
    EXPECT_EQ(Run(14, &bad, sizeof bad, &out, sizeof out), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(g.calls, 0);
    // Two regions: pass flags 1 and 0 give 0; each score the smaller one.
    g.saddleResult[0] = 90, g.saddleResult[4] = 1;
    ASSERT_EQ(Run(14, &in, sizeof in, &out, sizeof out), QXB_STS_OK);
    EXPECT_EQ(out.nScore[0], 90u);
    EXPECT_EQ(out.nScore[1], 0u);
    EXPECT_EQ(out.nPass, 0u);
    ASSERT_EQ(g.saddle.size(), 2u);
    // Element 5 of a row is the region's x origin, so the second call carries the second region's
    // 200.
    EXPECT_EQ(g.saddle[1][5], 200);
    // A failing region is left out and its status returned, though a later one succeeds.
    g.clear();
    g.saddleResult[0] = 30;
    // Only call 0 fails. All three regions are still run, and the combined score comes from calls
    // 1 and 2, which give 31 and 32.
    g.saddleFailAt = {0};
    in.u.stRegions.nCount = 3;
    EXPECT_EQ(Run(14, &in, sizeof in, &out, sizeof out), 0x32001001u);
    EXPECT_EQ(g.calls, 3);
    EXPECT_EQ(out.nScore[0], 31u);  // the second region's 30 + 1, not the first's 30
}

TEST_F(Fixture, CalibrationCorrection) {
    // The calibration input is large, so it lives on the heap and is zeroed before the fields the
    // test needs are set.
    auto in = std::make_unique<_QXB3D_BINOSTEREO_CALIB_INPUT>();
    std::memset(in.get(), 0, sizeof *in);
    for (int i = 0; i < 40; ++i) in->stLeft[i] = in->stRight[i] = Img();
    for (auto& f : in->stFurther) f = Img();
    std::vector<uint8_t> extra(4 * 640 * 480);
    // Each of the four further images gets its own 640×480 slice, so the order in which they are
    // handed over can be told apart by pointer.
    for (int i = 0; i < 4; ++i) in->stFurther[i].plane[0] = extra.data() + i * 640 * 480;
    in->nViews = 6;
    in->nBoardType = 3;
    in->fSquareSize = 25.0f;
    in->nDistance = 1500;
    // The polygon values are markers. Count 2 with vertex value 480 and count 10 with vertex value
    // 7 reappear at the end of the recorded integers, and a count of 11 is rejected.
    in->stPolygon[0].nCount = 2;
    in->stPolygon[0].nXY[3] = 480;
    in->stPolygon[1].nCount = 10;
    in->stPolygon[1].nXY[19] = 7;
    auto out = std::make_unique<_QXB3D_BINOSTEREO_CALIB_OUTPUT>();
    struct Case {
        const char* name;
        void (*edit)(_QXB3D_BINOSTEREO_CALIB_INPUT&);
        QXB_ALG_STATUS want;
    };
    // Cases that break two fields show the order of the checks. Views 4 with a 639 width is
    // reported as a bad argument, so the view count is checked before the image sizes. A null
    // plane at index 6 with 6 views is ignored, and only the square size error comes back.
    const Case cases[] = {
        {"square size", [](auto& i) { i.fSquareSize = 1e-8f; }, QXB_STS_ERR_BAD_ARG},
        {"square size NaN", [](auto& i) { i.fSquareSize = std::nanf(""); }, QXB_STS_ERR_BAD_ARG},
        {"square size inf", [](auto& i) { i.fSquareSize = INFINITY; }, QXB_STS_ERR_BAD_ARG},
        {"board type", [](auto& i) { i.nBoardType = 12; }, QXB_STS_ERR_BAD_ARG},
        {"views 41", [](auto& i) { i.nViews = 41; }, QXB_STS_ERR_BAD_ARG},
        {"views above the ability's 20", [](auto& i) { i.nViews = 21; }, QXB_STS_ERR_BAD_ARG},
        {"views before sizes", [](auto& i) { i.nViews = 4, i.stLeft[0].width = 639; }, QXB_STS_ERR_BAD_ARG},
        {"first left under 640", [](auto& i) { i.stLeft[0].width = 639; }, QXB_STS_ERR_IMG_SIZE},
        {"first left above max", [](auto& i) { i.stLeft[0].height = 601, i.stRight[0].height = 601; },
         QXB_STS_ERR_IMG_SIZE},
        {"further one pixel narrower", [](auto& i) { i.stFurther[2].width = 639; }, QXB_STS_ERR_IMG_SIZE},
        // The worker reads every board image with the first left image's size and step.
        {"left image 5 lower", [](auto& i) { i.stLeft[5].height = 240; }, QXB_STS_ERR_IMG_SIZE},
        {"right image 1 with another step", [](auto& i) { i.stRight[1].step[0] = 700; }, QXB_STS_ERR_IMG_SIZE},
        {"polygon count", [](auto& i) { i.stPolygon[1].nCount = 11; }, QXB_STS_ERR_BAD_ARG},
        {"polygon vertex", [](auto& i) { i.stPolygon[0].nXY[2] = 641; }, QXB_STS_ERR_BAD_ARG},
        {"left image, mapped", [](auto& i) { i.stLeft[5].plane[0] = nullptr; }, QXB_STS_ERR_IMG_DATA},
        {"right image format", [](auto& i) { i.stRight[1].format = 2; }, QXB_STS_ERR_IMG_FORMAT},
        {"unused views not checked", [](auto& i) { i.stLeft[6].plane[0] = nullptr, i.fSquareSize = 1e-8f; },
         QXB_STS_ERR_BAD_ARG},
        {"further at 5264 first", [](auto& i) { i.stFurther[0].format = 2, i.stFurther[2].plane[0] = nullptr; },
         QXB_STS_ERR_IMG_DATA},
    };
    // Each case gets a heap copy of the valid input so the edits stay separate.
    for (const Case& c : cases) {
        auto bad = std::make_unique<_QXB3D_BINOSTEREO_CALIB_INPUT>(*in);
        c.edit(*bad);
        EXPECT_EQ(Run(7, bad.get(), sizeof *bad, out.get(), sizeof *out), c.want) << c.name;
    }
    EXPECT_EQ(g.calls, 0);
    // Parameters 1, 2, 3, 4 and 6 become the first five integers of the depth block. Parameter 773
    // becomes its float, 45 scaled by 0.1. Parameters 770 and 777 change board fields 5 and 14.
    Set(1, 13), Set(2, 4), Set(3, 100), Set(4, 1), Set(6, 7), Set(773, 45), Set(770, 200), Set(777, 2);
    in->stLeft[6].height = 240;  // past the views: not compared
    g.ret = kFail;
    EXPECT_EQ(Run(7, in.get(), sizeof *in, out.get(), sizeof *out), kFail);
    ASSERT_EQ(g.calls, 1);
    EXPECT_EQ(g.ptrs[0], img.data());
    // The further images are handed over in the order 2, 3, 0, 1, not in array order.
    EXPECT_EQ(g.ptrs[3], in->stFurther[2].plane[0]);  // 5264, 5328, 5136, 5200
    EXPECT_EQ(g.ptrs[4], in->stFurther[3].plane[0]);
    EXPECT_EQ(g.ptrs[5], in->stFurther[0].plane[0]);
    EXPECT_EQ(g.ptrs[6], in->stFurther[1].plane[0]);
    EXPECT_EQ(g.ptrs[7], out->stereo);
    EXPECT_EQ(g.ptrs[8], &out->fDistance);
    // The integers are the first left image's step and size, the 6 views, and then the two polygon
    // markers: count 2 and 480, count 10 and 7.
    EXPECT_EQ(g.ints, (std::vector<int64_t>{640, 640, 480, 6, 2, 480, 10, 7}));
    EXPECT_EQ(g.reals[0], 1500.0);
    EXPECT_EQ(Ints(g.cfgA, 0, 5), (std::vector<int32_t>{13, 4, 100, 1, 7}));  // parameter 3 as set
    float f = 0;
    std::memcpy(&f, g.cfgA.data() + 20, 4);
    EXPECT_EQ(f, 45.0f * 0.1f);
    std::vector<int32_t> want = Board(3);
    EXPECT_EQ(want[5], 200);
    EXPECT_EQ(want[14], 2);
    // The stereo block holds the 17 board fields followed by 0, 0 and the 11×8 board. The square
    // size is at byte 84 and the value 1 is at byte 88.
    want.insert(want.end(), {0, 0, 11, 8});
    EXPECT_EQ(Ints(g.cfgB, 0, 21), want);
    std::memcpy(&f, g.cfgB.data() + 84, 4);
    EXPECT_EQ(f, 25.0f);
    EXPECT_EQ(Ints(g.cfgB, 88, 1)[0], 1);
    EXPECT_EQ(g.scratch, e.spec()->pScratch);
}

TEST_F(Fixture, RgbdCalibration) {
    auto in = std::make_unique<_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT>();
    std::memset(in.get(), 0, sizeof *in);
    for (int i = 0; i < 40; ++i) {
        in->stLeft[i] = Img();
        // The right images use step 700 and the colour images 800×600. Each array is checked
        // against its own first image, so the three arrays may differ from one another.
        in->stRight[i] = Img(640, 480, 700);
        in->stColour[i] = Img(800, 600, 800);
    }
    // This buffer is big enough for one 800×600 colour plane and also holds any 700-step, 480-row
    // right plane. Both arrays point into it so that no read goes past img.
    std::vector<uint8_t> big(static_cast<size_t>(800) * 600 + 700 * 480);
    for (auto& c : in->stColour) c.plane[0] = big.data();
    for (auto& r : in->stRight) r.plane[0] = big.data();
    // Further images 0 and 1 copy the first left descriptor, 2 and 3 the first right and 4 and 5
    // the first colour. Each pair must match the first image of its array.
    in->stFurther[0] = in->stFurther[1] = in->stLeft[0];
    in->stFurther[2] = in->stFurther[3] = in->stRight[0];
    in->stFurther[4] = in->stFurther[5] = in->stColour[0];
    in->nViews = 5;
    in->nBoardType = 11;
    in->fSquareSize = 10.0f;
    in->fValue = 0.5f;
    const int32_t l1[5] = {1, 2, 3, 4, 5};
    const int32_t l2[5] = {100, 0, 50, 1, 2};
    // The second entry 101 is rejected where 100 passes.
    const int32_t l2bad[5] = {100, 101, 50, 1, 2};
    in->pList1 = l1;
    in->pList2 = l2;
    auto out = std::make_unique<_QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT>();
    auto bad = std::make_unique<_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT>(*in);
    // A value of 0 is rejected before any image is looked at.
    bad->fValue = 0.0f;
    EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_BAD_ARG);
    // A square size that is not a finite number describes no board.
    for (float sq : {std::nanf(""), INFINITY}) {
        *bad = *in;
        bad->fSquareSize = sq;
        EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_BAD_ARG) << sq;
    }
    *bad = *in;
    bad->stFurther[3].step[0] = 640;  // must match the first right image
    EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_IMG_SIZE);
    // Every image of an array is read with the first one's size and step.
    for (ZVA_IMAGE* im : {&bad->stLeft[4], &bad->stRight[1], &bad->stColour[2]}) {
        *bad = *in;
        im->width -= 1;
        EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_IMG_SIZE);
    }
    *bad = *in;
    bad->pList1 = nullptr;
    EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_NULL_PTR);
    *bad = *in;
    bad->pList2 = l2bad;
    EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_BAD_ARG);
    *bad = *in;
    bad->stFurther[0].format = 3;  // 7744 is checked before 7680
    bad->stFurther[1].plane[0] = nullptr;
    EXPECT_EQ(Run(8, bad.get(), sizeof *bad, out.get(), sizeof *out), QXB_STS_ERR_IMG_DATA);
    EXPECT_EQ(g.calls, 0);
    // Parameter 1025 becomes the last recorded integer and 1026 the second real. Parameter 769
    // changes board field 6, which reads 50 in the estimate block.
    Set(1025, 2), Set(1026, 7), Set(769, 50);
    ASSERT_EQ(Run(8, in.get(), sizeof *in, out.get(), sizeof *out), QXB_STS_OK);
    ASSERT_EQ(g.calls, 1);
    EXPECT_EQ(g.ptrs[3], l1);
    EXPECT_EQ(g.ptrs[4], l2);
    // Here the further arguments are the input's descriptors themselves, while type 7 hands over
    // the planes.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g.ptrs[5 + i], &in->stFurther[i]);
    EXPECT_EQ(g.ptrs[11], out->stereo);
    EXPECT_EQ(g.ptrs[12], out->camera);
    EXPECT_EQ(g.ptrs[13], out->block64);
    EXPECT_EQ(g.ptrs[14], out->block16);
    // The integers are the three strides 640, 700 and 800, the widths of the first left, right and
    // colour images, the 5 views and parameter 1025.
    EXPECT_EQ(g.ints, (std::vector<int64_t>{640, 700, 800, 640, 640, 800, 5, 2}));
    EXPECT_EQ(g.reals, (std::vector<double>{0.5, 7.0}));
    std::vector<int32_t> est = Board(11);
    EXPECT_EQ(est[6], 50);
    est.insert(est.end(), {11, 8});
    // The estimate block holds the 17 board fields with board type 11 and then the 11×8 board. The
    // square size is at byte 76 and the integers 2 and 1 are at byte 80.
    EXPECT_EQ(Ints(g.cfgA, 0, 19), est);
    EXPECT_EQ(Ints(g.cfgA, 80, 2), (std::vector<int32_t>{2, 1}));
    float f = 0;
    std::memcpy(&f, g.cfgA.data() + 76, 4);
    EXPECT_EQ(f, 10.0f);
    EXPECT_EQ(Ints(g.cfgB, 68, 4), (std::vector<int32_t>{0, 0, 11, 8}));
}

TEST_F(Fixture, ParameterTransferAndStereoCalibration) {
    auto in = std::make_unique<_QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT>();
    std::memset(in.get(), 0, sizeof *in);
    for (auto& z : in->stSize) z = QXBI_SIZE{800, 600};
    auto out = std::make_unique<_QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT>();
    // A height of 601 is one more than the ability's 600, so the run fails with a size error and
    // no call is made.
    in->stSize[4].height = 601;
    EXPECT_EQ(Run(9, in.get(), sizeof *in, out.get(), sizeof *out), QXB_STS_ERR_IMG_SIZE);
    // An all-zero size in slot 4 is accepted. Slot 5's width, 10, is the second integer recorded.
    in->stSize[4] = QXBI_SIZE{0, 0};
    in->stSize[5] = QXBI_SIZE{10, 20};
    g.ret = kFail;
    EXPECT_EQ(Run(9, in.get(), sizeof *in, out.get(), sizeof *out), kFail);
    const auto& r = in->stResult;
    // The four result blocks of the input come first in the order stereo, camera, block16,
    // block64, followed by the output's blocks in the same order.
    EXPECT_EQ(g.ptrs, (std::vector<const void*>{r.stereo, r.camera, r.block16, r.block64, out->stereo, out->camera,
                                                out->block16, out->block64}));
    EXPECT_EQ(g.ints, (std::vector<int64_t>{800, 10}));  // sizes 0-2 whole, the widths of 3-5

    g.clear();
    auto sc = std::make_unique<_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT>();
    std::memset(sc.get(), 0, sizeof *sc);
    for (int i = 0; i < 40; ++i) sc->stLeft[i] = sc->stRight[i] = Img();
    for (auto& f : sc->stFurther) f = Img();
    // Twenty views is the ability's limit. The run below checks that the last one, stLeft[19], is
    // still compared.
    sc->nViews = 20;
    sc->nBoardType = 1;
    sc->fSquareSize = 5.0f;
    sc->fValue = 2.5f;
    std::vector<uint8_t> calib(1032);
    auto bad = std::make_unique<_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT>(*sc);
    bad->fValue = -1.0f;
    // A negative value is rejected, and so is a 0 value for type 8 above.
    EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_BAD_ARG);
    for (float sq : {std::nanf(""), INFINITY}) {
        *bad = *sc;
        bad->fSquareSize = sq;
        EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_BAD_ARG) << sq;
    }
    *bad = *sc;
    bad->stFurther[1].height = 479;
    EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_IMG_SIZE);
    *bad = *sc;
    bad->stLeft[19].height = 240;
    EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_IMG_SIZE);
    *bad = *sc;
    bad->stRight[3].step[0] = 700;
    EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_IMG_SIZE);
    *bad = *sc;
    // Both further descriptors are broken. The format error of image 1 is what comes back.
    bad->stFurther[0].plane[0] = nullptr;  // 5192 before 5128
    bad->stFurther[1].format = 3;
    EXPECT_EQ(Run(10, bad.get(), sizeof *bad, calib.data(), 1032), QXB_STS_ERR_IMG_FORMAT);
    EXPECT_EQ(g.calls, 0);
    Set(1025, 2);
    ASSERT_EQ(Run(10, sc.get(), sizeof *sc, calib.data(), 1032), QXB_STS_OK);
    EXPECT_EQ(g.ptrs, (std::vector<const void*>{img.data(), img.data(), &sc->stFurther[0], &sc->stFurther[1],
                                                &sc->stFurther[2], &sc->stFurther[3], calib.data()}));
    EXPECT_EQ(g.ints, (std::vector<int64_t>{640, 640, 480, 480, 20, 2}));
    // The 1.0 is the engine's fParam1026 with parameter 1026 not set on this test's engine.
    EXPECT_EQ(g.reals, (std::vector<double>{2.5, 1.0}));
    // Both blocks start with the same 17 board fields for board type 1.
    EXPECT_EQ(Ints(g.cfgA, 0, 17), Board(1));
    EXPECT_EQ(Ints(g.cfgB, 0, 17), Board(1));
}

TEST_F(Fixture, SharpnessAndRgbdScores) {
    auto in = std::make_unique<_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT>();
    std::memset(in.get(), 0, sizeof *in);
    for (auto& i : in->stImage) i = Img();
    in->nViews = 7;
    in->nBoardType = 2;
    const int32_t l1[7] = {1, 1, 1, 1, 1, 1, 1};
    // The second entry 100 is accepted and 101, in l2bad, is rejected.
    const uint32_t l2[7] = {3, 100, 3, 3, 3, 3, 3};
    const uint32_t l2bad[7] = {3, 101, 3, 3, 3, 3, 3};
    in->pList1 = l1;
    in->pList2 = l2;
    uint32_t score = 1;
    auto bad = std::make_unique<_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT>(*in);
    bad->pList1 = nullptr;
    EXPECT_EQ(Run(11, bad.get(), sizeof *bad, &score, 4), QXB_STS_ERR_NULL_PTR);
    *bad = *in;
    bad->pList2 = l2bad;
    EXPECT_EQ(Run(11, bad.get(), sizeof *bad, &score, 4), QXB_STS_ERR_BAD_ARG);
    *bad = *in;
    bad->stImage[6].height = 240;  // read with the first image's size
    EXPECT_EQ(Run(11, bad.get(), sizeof *bad, &score, 4), QXB_STS_ERR_IMG_SIZE);
    *bad = *in;
    bad->stImage[6].format = 3;
    EXPECT_EQ(Run(11, bad.get(), sizeof *bad, &score, 4), QXB_STS_ERR_IMG_FORMAT);
    // The rejected runs leave the score untouched at the caller's 1.
    EXPECT_EQ(score, 1u);
    // Parameter 776 changes board field 11 to 99.
    Set(776, 99);
    g.ret = kFail;
    EXPECT_EQ(Run(11, in.get(), sizeof *in, &score, 4), kFail);
    EXPECT_EQ(score, 77u);  // written whatever the worker returned
    EXPECT_EQ(Ints(g.cfgA, 0, 17), Board(2));
    EXPECT_EQ(Board(2)[11], 99);
    // The integers are the first image's step and width and the 7 views.
    EXPECT_EQ(g.ints, (std::vector<int64_t>{640, 640, 7}));

    // Type 12.
    g.clear();
    _QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT r{};
    r.stFull = Img();
    // The half image is 320×240, the same as the depth image. The cases below tie the depth
    // image's size and step to the half image.
    r.stHalf = Img(320, 240, 320);
    r.stDepth = ZVA_IMAGE{3, 320, 240, {320, 0, 0, 0}, {}, {depth.data(), nullptr, nullptr, nullptr}};
    r.nBoardType = 4;
    r.nValue196 = 1;
    struct Case {
        const char* name;
        void (*edit)(_QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT&);
        QXB_ALG_STATUS want;
    };
    // The full image's step of 600 is less than its 640 width, which is reported as a size error.
    // In the last case, the half image's null plane is reported before the depth image's format.
    const Case cases[] = {
        {"half width 321", [](auto& i) { i.stHalf.width = 321, i.stHalf.step[0] = 321; }, QXB_STS_ERR_IMG_SIZE},
        {"depth of another size", [](auto& i) { i.stDepth.height = 239; }, QXB_STS_ERR_IMG_SIZE},
        {"depth step not the half's", [](auto& i) { i.stDepth.step[0] = 330; }, QXB_STS_ERR_IMG_SIZE},
        {"full beyond its step", [](auto& i) { i.stFull.step[0] = 600; }, QXB_STS_ERR_IMG_SIZE},
        {"value 196", [](auto& i) { i.nValue196 = 0; }, QXB_STS_ERR_BAD_ARG},
        {"value 200", [](auto& i) { i.nValue200 = -1; }, QXB_STS_ERR_BAD_ARG},
        {"depth format", [](auto& i) { i.stDepth.format = 1; }, QXB_STS_ERR_IMG_FORMAT},
        {"half before depth", [](auto& i) { i.stDepth.format = 1, i.stHalf.plane[0] = nullptr; }, QXB_STS_ERR_IMG_DATA},
    };
    for (const Case& c : cases) {
        auto b = r;
        c.edit(b);
        EXPECT_EQ(Run(12, &b, sizeof b, &score, 4), c.want) << c.name;
    }
    score = 5;
    g.ret = kFail;
    // Unlike type 11, a failed run of type 12 writes 0 to the score and does not copy the fake's
    // 55.
    EXPECT_EQ(Run(12, &r, sizeof r, &score, 4), kFail);
    EXPECT_EQ(score, 0u);  // set to 0, the score not copied
    g.ret = QXB_STS_OK;
    ASSERT_EQ(Run(12, &r, sizeof r, &score, 4), QXB_STS_OK);
    EXPECT_EQ(score, 55u);
    EXPECT_EQ(g.ptrs[2], depth.data());
    // The pointers lead to byte offsets 196, 220 and 300 of the input record itself, so the
    // service reads those fields in place.
    EXPECT_EQ(g.ptrs[3], &reinterpret_cast<const uint8_t*>(&r)[196]);
    EXPECT_EQ(g.ptrs[6], &reinterpret_cast<const uint8_t*>(&r)[220]);
    EXPECT_EQ(g.ptrs[8], &reinterpret_cast<const uint8_t*>(&r)[300]);
    // The integers are the full image's step and width, the half image's step and width, and the
    // depth image's step, width and height.
    EXPECT_EQ(g.ints, (std::vector<int64_t>{640, 640, 320, 320, 320, 320, 240}));
    EXPECT_EQ(Ints(g.cfgA, 0, 17), Board(4));
}

}  // namespace
