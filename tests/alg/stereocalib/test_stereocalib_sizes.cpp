// Scratch sizes of the area's size functions over a table of inputs, as the
// layouts give them, and the block offsets of the exported score layouts: a
// change of the layout code that moves a size or a block shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_score.h"
#include "qxbi_corner_transfer.h"
#include "qxbi_multi_calib.h"
#include "qxbi_stereo_calib.h"
#include "qxbi_stereo_calib_graph.h"
#include "qxbi_stereo_check.h"
#include "qxbi_stereo_flow.h"

namespace {

// The largest signed and unsigned 32-bit inputs push the size arithmetic towards the 64-bit limit.
constexpr int32_t kMax32 = INT32_MAX;
constexpr uint32_t kMaxU32 = UINT32_MAX;

// A size function's status (0 where it has none) and the bytes it wrote.
struct Sized {
    // Status comes from the checked functions; the unchecked wrappers fix it at 0, so their rows
    // only test bytes.
    int64_t status;
    uint64_t bytes;
};

// A named table row: the call that produces a size and the bytes recorded for it.
struct SizeCase {
    const char* what;
    std::function<Sized()> size;
    uint64_t want;
};

// Each wrapper starts bytes at 0, so a function that writes nothing shows as 0 bytes.
Sized saddle(QXBI_SIZE s) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_SaddleScore_BufferSize(s, &b), b};
}
Sized sharpness(QXBI_SIZE s, uint32_t views, uint32_t boards) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_SharpnessScore_BufferSize(s, views, boards, &b), b};
}
Sized rgbdScore(QXBI_SIZE s, uint32_t boards) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(s, boards, &b), b};
}
Sized correct(QXBI_SIZE s, uint32_t views, uint32_t disparities) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_CorrectCalib_BufferSize(s, views, disparities, &b), b};
}
Sized rgbd(QXBI_SIZE s, uint32_t views, uint32_t boards) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(s, views, boards, &b), b};
}
Sized rgbdStereo(QXBI_SIZE s, int32_t views) {
    uint64_t b = 0;
    return {QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(s, views, &b), b};
}
Sized imageCalib(int32_t n, QXBI_SIZE s) {
    uint64_t b = 0;
    return {QXBI_StereoCameraCalibBufferSize_8u(n, s, &b), b};
}
// The return value is ignored here and the status is set to 0.
Sized imageCalibUnchecked(uint32_t n, QXBI_SIZE s) {
    uint64_t b = 0;
    _QXBI_StereoCameraCalibBufferSize_8u(n, s, &b);
    return {0, b};
}
Sized transfer(int32_t views, int32_t points) {
    uint64_t b = 0;
    return {QXBI_Common_a_b_corners_remap_BufferSize(views, points, &b), b};
}
Sized stereoCalib(uint32_t n, uint32_t m) {
    uint64_t b = 0;
    _QXBI_StereoCalibPara_BufferSize(n, m, &b);
    return {0, b};
}
Sized graph(int32_t views, QXBI_SIZE pattern) {
    uint64_t b = 0;
    return {_QXBI_StereoCalibPara_BufferSize_v2(views, pattern, &b), b};
}
// Only views, points and cameras are set; every other input field is value-initialised to zero.
Sized opti(int32_t views, int32_t points, int32_t cameras) {
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    in.views = views;
    in.points = points;
    in.cameras = cameras;
    uint64_t b = 0;
    return {QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &b), b};
}
Sized flow(int32_t images) {
    uint64_t b = 0;
    return {QXBI_EstimateStereoPara_BufferSize(images, &b), b};
}
Sized flowUnchecked(uint32_t images) {
    uint64_t b = 0;
    _QXBI_EstimateStereoPara_BufferSize(images, &b);
    return {0, b};
}
Sized rowCheck(uint32_t n) {
    uint64_t b = 0;
    _QXBI_StereoParaCheckY_BufferSize(n, &b);
    return {0, b};
}
Sized spaceCheck(uint32_t n) {
    uint64_t b = 0;
    _QXBI_StereoParaCheck3D_BufferSize(n, &b);
    return {0, b};
}
// Wraps size functions that return the byte count directly.
Sized plain(uint64_t b) { return {0, b}; }

}  // namespace

// Every size of the table is the one the layouts gave when the table was
// recorded; each status is 0.
TEST(StereocalibSizes, RecordedSizes) {
    // Each entry pairs a call with the size the layouts gave, so a change to any block's size or
    // rounding shows as a mismatch in its row.
    const SizeCase cases[] = {
        {"saddle 1 x 1",
         [] {
             return saddle({1, 1});
         },
         4224},
        {"saddle 640 x 480",
         [] {
             return saddle({640, 480});
         },
         5302912},
        {"saddle 4096 x 3072",
         [] {
             return saddle({4096, 3072});
         },
         217074432},
        {"saddle -5 x 10",
         [] {
             // A negative width is not refused here: a size is formed, and it is smaller than the
             // one for 1 × 1.
             return saddle({-5, 10});
         },
         3712},
        {"saddle largest",
         [] {
             // The largest image still gives a size below 2^63, and that size is recorded exactly.
             return saddle({kMax32, kMax32});
         },
         5764607570278875904ull},
        {"sharpness 0 x 0, 1, 0",
         [] {
             // An empty image with no boards still needs a large fixed part.
             return sharpness({0, 0}, 1, 0);
         },
         11313408},
        {"sharpness 640 x 480, 1, 40",
         [] {
             return sharpness({640, 480}, 1, 40);
         },
         17050752},
        {"sharpness 640 x 480, 40, 40",
         [] {
             // Going from 1 to 40 views at 640 × 480 adds only 128 bytes.
             return sharpness({640, 480}, 40, 40);
         },
         17050880},
        {"sharpness 1280 x 720, 40, 1",
         [] {
             return sharpness({1280, 720}, 40, 1);
         },
         43519232},
        {"sharpness 4096 x 3072, most",
         [] {
             // Maximal view and board counts give a size that fits in 64 bits, so it is reported,
             // not refused.
             return sharpness({4096, 3072}, kMaxU32, kMaxU32);
         },
         171868002754688},
        {"RGB-D score 1 x 1, 1",
         [] {
             return rgbdScore({1, 1}, 1);
         },
         11473280},
        {"RGB-D score 640 x 480, 1",
         [] {
             return rgbdScore({640, 480}, 1);
         },
         15769984},
        {"RGB-D score 640 x 480, 40",
         [] {
             return rgbdScore({640, 480}, 40);
         },
         72806144},
        {"RGB-D score 4096 x 3072, 40",
         [] {
             return rgbdScore({4096, 3072}, 40);
         },
         594677888},
        {"correction 1 x 1, 0, 0",
         [] {
             return correct({1, 1}, 0, 0);
         },
         11396864},
        {"correction 640 x 480, 6, 288",
         [] {
             return correct({640, 480}, 6, 288);
         },
         51014400},
        {"correction 1280 x 720, 40, 288",
         [] {
             return correct({1280, 720}, 40, 288);
         },
         149118464},
        {"correction 4096 x 3072, 41, 16",
         [] {
             return correct({4096, 3072}, 41, 16);
         },
         1876664832},
        {"RGB-D 1 x 1, 1, 0",
         [] {
             return rgbd({1, 1}, 1, 0);
         },
         11929088},
        {"RGB-D 640 x 480, 6, 6",
         [] {
             return rgbd({640, 480}, 6, 6);
         },
         21272064},
        {"RGB-D 640 x 480, 40, 40",
         [] {
             return rgbd({640, 480}, 40, 40);
         },
         127874816},
        {"RGB-D 1280 x 720, 6, 40",
         [] {
             return rgbd({1280, 720}, 6, 40);
         },
         127874432},
        {"RGB-D 4096 x 3072, most",
         [] {
             return rgbd({4096, 3072}, kMaxU32, kMaxU32);
         },
         602012928},
        {"RGB-D stereo 1 x 1, 1",
         [] {
             return rgbdStereo({1, 1}, 1);
         },
         11896832},
        {"RGB-D stereo 640 x 480, 6",
         [] {
             return rgbdStereo({640, 480}, 6);
         },
         20429056},
        {"RGB-D stereo 640 x 480, 40",
         [] {
             return rgbdStereo({640, 480}, 40);
         },
         122604672},
        {"RGB-D stereo 1280 x 720, 41",
         [] {
             return rgbdStereo({1280, 720}, 41);
         },
         48904192},
        {"RGB-D stereo 4096 x 3072, 1000",
         [] {
             return rgbdStereo({4096, 3072}, 1000);
         },
         2872847232},
        {"image calibration 5, 640 x 480",
         [] {
             return imageCalib(5, {640, 480});
         },
         16861440},
        {"image calibration 40, 1280 x 720",
         [] {
             return imageCalib(40, {1280, 720});
         },
         120542080},
        // The corner collection's part covers the 3072 x 4096 image too.
        {"image calibration 5, 4096 x 3072",
         [] {
             return imageCalib(5, {4096, 3072});
         },
         592043392},
        {"image calibration unchecked 0, 640 x 480",
         [] {
             return imageCalibUnchecked(0, {640, 480});
         },
         15609984},
        {"image calibration unchecked most, 1 x 1",
         [] {
             // The unchecked form takes the largest count and still writes a 64-bit size.
             return imageCalibUnchecked(kMaxU32, {1, 1});
         },
         1398463720693632},
        {"corner transfer 0, 4", [] { return transfer(0, 4); }, 211328},
        {"corner transfer 1, 54", [] { return transfer(1, 54); }, 214272},
        {"corner transfer 15, 2500", [] { return transfer(15, 2500); }, 1413248},
        {"corner transfer 40, 2500", [] { return transfer(40, 2500); }, 3419520},
        {"stereo calibration 0, 0", [] { return stereoCalib(0, 0); }, 22784},
        {"stereo calibration 5, 54", [] { return stereoCalib(5, 54); }, 177408},
        {"stereo calibration 40, 2500", [] { return stereoCalib(40, 2500); }, 11987712},
        {"stereo calibration 100000, 100000", [] { return stereoCalib(100000, 100000); }, 23528571610240},
        {"stereo calibration most", [] { return stereoCalib(kMaxU32, kMaxU32); }, 23528571610240},
        {"joint solver 1, 1", [] { return plain(_QXBI_StereoCalibPara_All_BufferSize(1, 1)); }, 18048},
        {"joint solver 5, 54", [] { return plain(_QXBI_StereoCalibPara_All_BufferSize(5, 54)); }, 148992},
        {"joint solver 40, 2500", [] { return plain(_QXBI_StereoCalibPara_All_BufferSize(40, 2500)); }, 20020992},
        {"joint solver 100000, 100000", [] { return plain(_QXBI_StereoCalibPara_All_BufferSize(100000, 100000)); },
         24640817207808},
        {"extrinsic solver 1, 1", [] { return plain(_QXBI_StereoCalibPara_Ext_BufferSize(1, 1)); }, 2048},
        {"extrinsic solver 40, 400", [] { return plain(_QXBI_StereoCalibPara_Ext_BufferSize(40, 400)); }, 1541632},
        {"extrinsic solver 1000, most", [] { return plain(_QXBI_StereoCalibPara_Ext_BufferSize(1000, kMax32)); },
         206158430209792},
        {"extrinsic solver most, 1", [] { return plain(_QXBI_StereoCalibPara_Ext_BufferSize(kMax32, 1)); },
         412316862080},
        {"joint wrapper 5, 401", [] { return plain(_QXBI_StereoCalibPara_AllOpti_BufferSize(5, 401)); }, 491648},
        {"joint wrapper 1000, 2500", [] { return plain(_QXBI_StereoCalibPara_AllOpti_BufferSize(1000, 2500)); },
         2388989568},
        {"joint wrapper 100000, 54", [] { return plain(_QXBI_StereoCalibPara_AllOpti_BufferSize(100000, 54)); },
         23041854809472},
        {"extrinsic wrapper 5, 401", [] { return plain(_QXBI_StereoCalibPara_ExtOpti_BufferSize(5, 401)); }, 356352},
        {"extrinsic wrapper 40, 2500", [] { return plain(_QXBI_StereoCalibPara_ExtOpti_BufferSize(40, 2500)); },
         2823808},
        {"extrinsic wrapper 100000, 100000",
         [] { return plain(_QXBI_StereoCalibPara_ExtOpti_BufferSize(100000, 100000)); }, 7050403456},
        {"graph 5, 2 x 2",
         [] {
             return graph(5, {2, 2});
         },
         210688},
        {"graph 10, 9 x 6",
         [] {
             return graph(10, {9, 6});
         },
         949376},
        {"graph 40, 50 x 50",
         [] {
             return graph(40, {50, 50});
         },
         105329792},
        {"optimisation 1, 1, 1", [] { return opti(1, 1, 1); }, 114176},
        {"optimisation 5, 54, 2", [] { return opti(5, 54, 2); }, 274816},
        {"optimisation 80, 2500, 3", [] { return opti(80, 2500, 3); }, 148516480},
        {"optimisation 1, 2500, 1000", [] { return opti(1, 2500, 1000); }, 4205425920},
        {"flows 5", [] { return flow(5); }, 16460032},
        {"flows 40", [] { return flow(40); }, 117339776},
        {"flows unchecked 0", [] { return flowUnchecked(0); }, 5820544},
        {"flows unchecked 1000", [] { return flowUnchecked(1000); }, 2752324736},
        {"flows unchecked most", [] { return flowUnchecked(kMaxU32); }, 1054694538401664},
        {"row check 0", [] { return rowCheck(0); }, 0},
        {"row check 40", [] { return rowCheck(40); }, 2304},
        {"row check most", [] { return rowCheck(kMaxU32); }, 206158430208},
        {"3-D check 0", [] { return spaceCheck(0); }, 512},
        {"3-D check 40", [] { return spaceCheck(40); }, 3712},
        {"3-D check most", [] { return spaceCheck(kMaxU32); }, 313532612736},
    };
    // SCOPED_TRACE names each row, and the non-fatal checks let every row report even after one
    // fails.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Sized s = c.size();
        // The unchecked and plain wrappers report 0 by construction, so only the checked functions
        // can fail this check.
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.bytes, c.want);
    }
}

// The exported score layouts: every block's offset from the base, and the
// blocks ending inside the reported size.
TEST(StereocalibSizes, ScoreLayoutBlocks) {
    // Byte distance of a block from the scratch base.
    auto offset = [](const void* p, const std::unique_ptr<uint8_t[]>& base) {
        return static_cast<uint64_t>(static_cast<const uint8_t*>(p) - base.get());
    };
    {
        _QXB3D_BINOSTEREO_SaddleScore_BufferLayout l;
        // A null base only computes the size; the second call, with a real buffer, fills the block
        // pointers, so the calls must come in this order.
        _QXB3D_BINOSTEREO_SaddleScore_Layout({640, 480}, nullptr, &l);
        ASSERT_EQ(l.bytes, 5302912u);
        std::unique_ptr<uint8_t[]> b(new uint8_t[l.bytes]);
        _QXB3D_BINOSTEREO_SaddleScore_Layout({640, 480}, b.get(), &l);
        // 17664 is 4389 × 4 = 17556 rounded up to a multiple of 128, the step between the first
        // four blocks.
        EXPECT_EQ(l.windowCapacity, 4389u);
        const uint64_t got[] = {offset(l.corr, b), offset(l.contrast, b), offset(l.blobCount, b), offset(l.blobSize, b),
                                offset(l.mask, b), offset(l.model, b),    offset(l.work, b)};
        // From mask to model is 307200 bytes, one per pixel of 640 × 480.
        const uint64_t want[] = {0, 17664, 35328, 52992, 70656, 377856, 4072064};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], want[k]) << k;
    }
    {
        _QXB3D_BINOSTEREO_SharpnessScore_BufferLayout l;
        _QXB3D_BINOSTEREO_SharpnessScore_Layout({640, 480}, 6, 40, nullptr, &l);
        ASSERT_EQ(l.bytes, 17050752u);
        std::unique_ptr<uint8_t[]> b(new uint8_t[l.bytes]);
        _QXB3D_BINOSTEREO_SharpnessScore_Layout({640, 480}, 6, 40, b.get(), &l);
        const uint64_t got[] = {offset(l.points, b),   offset(l.ids, b),      offset(l.counts, b),
                                offset(l.patterns, b), offset(l.reserved, b), offset(l.locate, b)};
        // The points and ids blocks take 800000 bytes each, the counts block 256 and the patterns
        // block 384.
        const uint64_t want[] = {0, 800000, 1600000, 1600256, 1600640, 1600768};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << k;
    }
    {
        _QXB3D_BINOSTEREO_RgbdCalibScore_BufferLayout l;
        _QXB3D_BINOSTEREO_RgbdCalibScore_Layout({640, 480}, 2, nullptr, &l);
        ASSERT_EQ(l.bytes, 15769984u);
        std::unique_ptr<uint8_t[]> b(new uint8_t[l.bytes]);
        _QXB3D_BINOSTEREO_RgbdCalibScore_Layout({640, 480}, 2, b.get(), &l);
        const uint64_t got[] = {offset(l.fullPoints, b), offset(l.fullIds, b), offset(l.halfPoints, b),
                                offset(l.halfIds, b), offset(l.work, b)};
        // The four point and id blocks take 80000 bytes each before the work area.
        const uint64_t want[] = {0, 80000, 160000, 240000, 320000};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], want[k]) << k;
    }
}

// A layout that does not fit 64 bits, or holds a part whose size cannot be
// formed, is reported as such: the checked score sizes return
// QXB_STS_ERR_OVERFLOW (their unchecked forms write 0), the solver sizes
// UINT64_MAX; never a size that leaves a part out.
TEST(StereocalibSizes, LayoutsThatDoNotFitAreReported) {
    struct Case {
        const char* what;
        std::function<Sized()> size;
    };
    const Case overflowing[] = {
        // The board locator cannot size so large an image.
        {"sharpness 100000 x 100000",
         [] {
             return sharpness({100000, 100000}, 1, 40);
         }},
        {"RGB-D score 100000 x 100000",
         [] {
             return rgbdScore({100000, 100000}, 40);
         }},
        // The extrinsic estimation has no size for no points.
        {"RGB-D score without boards",
         [] {
             return rgbdScore({640, 480}, 0);
         }},
    };
    for (const Case& c : overflowing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.size().status, QXB_STS_ERR_OVERFLOW);
    }
    // b starts at 1, so a write of 0 can be seen.
    uint64_t b = 1;
    _QXB3D_BINOSTEREO_SharpnessScore_BufferSize({100000, 100000}, 1, 40, &b);
    EXPECT_EQ(b, 0u);
    b = 1;
    _QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({640, 480}, 0, &b);
    EXPECT_EQ(b, 0u);
    // (12 n + 20)^2 doubles and 80 n m bytes beyond 64 bits.
    EXPECT_EQ(_QXBI_StereoCalibPara_All_BufferSize(kMax32, 1), UINT64_MAX);
    EXPECT_EQ(_QXBI_StereoCalibPara_AllOpti_BufferSize(kMax32, 1), UINT64_MAX);
    EXPECT_EQ(_QXBI_StereoCalibPara_Ext_BufferSize(kMax32, kMax32), UINT64_MAX);
}

// The extrinsic wrapper's head before the solver's work: 400 sample indices,
// two arrays of n thinned counts, four arrays of M (x, y) pairs and four of M
// (X, Y, Z) triples per view (M = min(m, 400)), each block rounded up to 128
// bytes; also where 4 n passes 32 bits.
TEST(StereocalibSizes, ExtrinsicWrapperHeadHoldsEveryCount) {
    // Rounds up to a multiple of 128: up(1600) = 1664.
    auto up = [](uint64_t v) { return (v + 127) / 128 * 128; };
    for (int32_t n : {5, 40, 1 << 30, kMax32}) {
        for (int32_t m : {1, 54, 2500}) {
            SCOPED_TRACE(testing::Message() << n << " views, " << m << " points");
            // Both counts are widened to 64 bits before multiplying, since 12 · 400 · (2^31 − 1)
            // exceeds 32 bits.
            const uint64_t M = static_cast<uint64_t>(std::min(m, 400)), un = static_cast<uint64_t>(n);
            // For n = 5, m = 54: 1664 + 2·128 + 4·2176 + 4·3328 = 23936 bytes.
            const uint64_t head = up(4 * 400) + 2 * up(4 * un) + 4 * up(8 * M * un) + 4 * up(12 * M * un);
            // The solver is sized for the thinned count M, not for m.
            const uint64_t solver = _QXBI_StereoCalibPara_Ext_BufferSize(n, static_cast<int32_t>(M));
            // ASSERT stops the case if the solver size is the overflow marker, since a sum with it
            // would be meaningless.
            ASSERT_NE(solver, UINT64_MAX);
            EXPECT_EQ(_QXBI_StereoCalibPara_ExtOpti_BufferSize(n, m), head + solver);
        }
    }
}

// Every checked engine-worker size refuses a null output.
TEST(StereocalibSizes, CheckedSizesRefuseANullOutput) {
    // Each engine worker has one checked size function here; each is given a null output and must
    // refuse it.
    const QXBI_SIZE s{640, 480};
    EXPECT_EQ(QXB3D_BINOSTEREO_SaddleScore_BufferSize(s, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_SharpnessScore_BufferSize(s, 6, 40, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize(s, 40, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_CorrectCalib_BufferSize(s, 6, 288, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(s, 6, 40, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(s, 6, nullptr), QXB_STS_ERR_NULL_PTR);
}
