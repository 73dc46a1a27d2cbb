// Stereo camera calibration flows on rig corner sets: the record against
// the rig's truth in every mode of flow 1 and in flow 2, the used-image and
// used-pair flags against the captures both cameras saw, the printed lines
// in their order, the caller's sets left alone, failing flows that leave the
// record as it was, and the checked forms' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_corner_transfer.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

constexpr int kCols = 8, kRows = 6;
constexpr float kSquare = 20.0f;

RigData MakeRig(int captures, double singleRatio, uint32_t seed) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = captures;
    cfg.board.cols = kCols;
    cfg.board.rows = kRows;
    cfg.board.square = kSquare;
    cfg.noiseSigma = 0.1;
    cfg.singleCameraRatio = singleRatio;
    cfg.seed = seed;
    return GenerateRig(cfg);
}

QXBI_STEREO_ESTIMATE_CFG Settings(int mode) {
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = kCols;
    c.rows = kRows;
    c.square = kSquare;
    c.mode = mode;
    return c;
}

QXBI_STEREO_CAMERA_PARA Canary() {
    QXBI_STEREO_CAMERA_PARA r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

bool SameBytes(const QXBI_STEREO_CAMERA_PARA& a, const QXBI_STEREO_CAMERA_PARA& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The printed lines appear in this order.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t p = out.find(l, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "\n" << out;
        at = p + l.size();
    }
}

// Tolerances against the truth: relative focal length, principal point
// (px), k1, stereo translation (board units) and rotation (degrees).
struct Tol {
    double focalRel, principal, k1, tMm, rDeg;
};

// Intrinsics, stereo pose and rectification of a record against the rig.
void ExpectNearTruth(const QXBI_STEREO_CAMERA_PARA& r, const RigData& rig, const Tol& tol) {
    const double focalRel = tol.focalRel, tMm = tol.tMm, rDeg = tol.rDeg;
    for (int c = 0; c < 2; ++c) {
        const RigCamera& t = rig.config.cameras[c];
        const QXBI_CAMERA_PARA& p = c == 0 ? r.left : r.right;
        EXPECT_NEAR(p.K[0], t.fx, focalRel * t.fx) << "camera " << c;
        EXPECT_NEAR(p.K[4], t.fy, focalRel * t.fy) << "camera " << c;
        EXPECT_NEAR(p.K[2], t.cx, tol.principal) << "camera " << c;
        EXPECT_NEAR(p.K[5], t.cy, tol.principal) << "camera " << c;
        EXPECT_NEAR(p.dist[0], t.dist[0], tol.k1) << "camera " << c;
        EXPECT_TRUE(std::isfinite(p.rms) && p.rms < 0.5f) << p.rms;
    }
    const RigCamera& R = rig.config.cameras[1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.stereo.T[k], R.t[k], tMm) << k;
    double tr = 0;
    for (int k = 0; k < 9; ++k) tr += r.stereo.R[k] * R.R[k];
    EXPECT_LT(std::acos(std::min(1.0, (tr - 1) / 2)) * 180 / M_PI, rDeg);
    EXPECT_TRUE(std::isfinite(r.stereo.error) && r.stereo.error < 0.5f) << r.stereo.error;
    EXPECT_TRUE(std::isfinite(r.rowCheckMax) && r.rowCheckMax >= 0 && r.rowCheckMax < 0.5f) << r.rowCheckMax;
    // Rectified projections share their focal length and rows.
    EXPECT_NEAR(r.rect.P1[0], r.rect.P2[0], 1e-3);
    EXPECT_NEAR(r.rect.P1[6], r.rect.P2[6], 1e-3);
}

struct Flow1Run {
    QXB_ALG_STATUS status;
    QXBI_STEREO_CAMERA_PARA rec;
    std::string out;
};

Flow1Run RunFlow1(CornerArrays& A, CornerArrays& B, int images, const QXBI_STEREO_ESTIMATE_CFG& cfg) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(images, &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    Flow1Run r{0, Canary(), {}};
    testing::internal::CaptureStdout();
    r.status = QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, images, &r.rec, &cfg, buf.data());
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace

TEST(StereoFlow1, FewerThanFiveCommonImagesFailsBeforeEstimation) {
    const RigData rig = MakeRig(8, 0, 4);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    ASSERT_EQ(A.rec.views, 8);
    ASSERT_EQ(B.rec.views, 8);
    // Each camera keeps 5 or 6 views, but only 2 or 4 images are common.
    for (int common : {2, 4}) {
        SCOPED_TRACE(common);
        CornerArrays a = A, b = B;
        const int each = (8 + common) / 2;  // A: 0..each-1, B: 8-each..7
        a.views.resize(each);
        b.views.erase(b.views.begin(), b.views.begin() + (8 - each));
        a.pack(8);
        b.pack(8);
        ASSERT_GE(b.rec.views, 5);
        const Flow1Run r = RunFlow1(a, b, 8, Settings(1));
        EXPECT_EQ(r.status, QXB_STS_ERR);
        EXPECT_TRUE(SameBytes(r.rec, Canary()));
        EXPECT_EQ(r.out.find("calib left camera"), std::string::npos) << r.out;
    }
}

// The left set given for both cameras: the pair has no baseline and cannot
// be rectified, so the flow fails after the stereo calibration and leaves
// the record as it was (a block of zeros would pass the row check).
TEST(StereoFlow1, PairWithoutBaselineFailsAndKeepsRecord) {
    const RigData rig = MakeRig(8, 0, 6);
    CornerArrays A = FromRig(rig, 0);
    CornerArrays B = A;
    A.pack(8);
    B.pack(8);
    for (int mode : {1, 5}) {
        SCOPED_TRACE(mode);
        const Flow1Run r = RunFlow1(A, B, 8, Settings(mode));
        EXPECT_EQ(r.status, QXB_STS_ERR) << r.out;
        EXPECT_TRUE(SameBytes(r.rec, Canary()));
        EXPECT_EQ(r.out.find("stereo dist check"), std::string::npos) << r.out;
    }
}

// Every mode on the same sets: the record against the rig, the used-pair
// flags exactly for the images both cameras saw, the printed lines, and the
// caller's sets untouched.
TEST(StereoFlow1, ModesAgainstTruth) {
    const RigData rig = MakeRig(9, 0, 4);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    // Image 2 is seen by the left camera only, image 6 by the right only.
    A.views.erase(A.views.begin() + 6);
    B.views.erase(B.views.begin() + 2);
    A.pack(9);
    B.pack(9);
    const CornerArrays A0 = A, B0 = B;
    std::vector<int32_t> both(40, 0);
    for (int i = 0; i < 9; ++i) both[i] = i != 2 && i != 6;
    for (int mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        const Flow1Run r = RunFlow1(A, B, 9, Settings(mode));
        ASSERT_EQ(r.status, QXB_STS_OK) << r.out;
        // Mode 2 keeps the single-camera intrinsics; mode 4's focal sweep is
        // coarser.
        const Tol tol = mode == 4   ? Tol{0.03, 15, 0.08, 6, 0.7}
                        : mode == 2 ? Tol{0.01, 5, 0.03, 1.5, 0.3}
                                    : Tol{0.01, 3, 0.03, 1.5, 0.2};
        ExpectNearTruth(r.rec, rig, tol);
        EXPECT_EQ(std::vector<int32_t>(r.rec.usedPair, r.rec.usedPair + 40), both);
        EXPECT_EQ(std::vector<int32_t>(r.rec.left.used, r.rec.left.used + 40), both);
        EXPECT_EQ(std::vector<int32_t>(r.rec.right.used, r.rec.right.used + 40), both);
        EXPECT_EQ(r.rec.left.poses, nullptr);
        EXPECT_EQ(r.rec.right.cameraPoints, nullptr);
        EXPECT_NE(r.rec.rect.K1[0], 0.0f);  // the library rectification writes K1' and K2'
        const std::string first = mode == 5 ? "\ncalib left camera...\n" : "calib left camera...\n";
        EXPECT_EQ(r.out.compare(0, first.size(), first), 0) << r.out;
        ExpectInOrder(r.out, {"calib left camera...\n", "calib right camera...\n", "calib results:\n",
                              "reporject error left = ", "reporject error right = ", "\ncalib stereo camera...\n",
                              "stereo dist check result: max:", "stereo 3d rms check result: left camera  ",
                              "stereo 3d rms check result: right camera "});
        EXPECT_EQ(A.ids, A0.ids);
        EXPECT_EQ(A.points, A0.points);
        EXPECT_EQ(B.counts, B0.counts);
        EXPECT_EQ(B.imageIndex, B0.imageIndex);
        EXPECT_EQ(A.used, A0.used);
        EXPECT_EQ(B.rec.views, B0.rec.views);
    }
}

TEST(StereoFlow, BufferSizes) {
    uint64_t b = 7, b40 = 0;
    EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(4, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(41, &b), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(5, nullptr), QXB_STS_ERR_NULL_PTR);
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(5, &b), QXB_STS_OK);
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(40, &b40), QXB_STS_OK);
    EXPECT_GT(b40, b);
    // The flows' buffer holds the corner transfer of one group of 40 views.
    uint64_t transfer = 0;
    ASSERT_EQ(QXBI_Common_a_b_corners_remap_BufferSize(40, 2500, &transfer), QXB_STS_OK);
    EXPECT_GT(b, 2401024u + transfer);
    uint64_t img = 7;
    EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(4, QXBI_SIZE{640, 480}, &img), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(5, QXBI_SIZE{63, 480}, &img), QXB_STS_ERR_IMG_SIZE);
    EXPECT_EQ(QXBI_StereoCameraCalibBufferSize_8u(5, QXBI_SIZE{640, 480}, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(img, 7u);
    ASSERT_EQ(QXBI_StereoCameraCalibBufferSize_8u(5, QXBI_SIZE{640, 480}, &img), QXB_STS_OK);
    EXPECT_GT(img, b);
}

// Refusals of the checked flows, each from an otherwise valid call.
TEST(StereoFlow, CheckedFormsRefuse) {
    const RigData rig = MakeRig(6, 0, 4);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(6, &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    struct Case {
        const char* name;
        void (*edit)(QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG& c, int& images);
        QXB_ALG_STATUS flow1, flow2;
    };
    const Case cases[] = {
        {"null ids", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.boardIds = nullptr; },
         QXB_STS_ERR_NULL_PTR, QXB_STS_ERR_NULL_PTR},
        {"null flags", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.used = nullptr; },
         QXB_STS_ERR_NULL_PTR, QXB_STS_ERR_NULL_PTR},
        {"4 images", [](QXBI_CALIB_CORNERS&, QXBI_STEREO_ESTIMATE_CFG&, int& n) { n = 4; }, QXB_STS_ERR_BAD_ARG,
         QXB_STS_OK},
        {"views above images", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.views = 7; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_OK},
        {"no view", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.views = 0; }, QXB_STS_ERR_BAD_ARG,
         QXB_STS_ERR_BAD_ARG},
        {"41 views", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.views = 41; }, QXB_STS_ERR_BAD_ARG,
         QXB_STS_ERR_BAD_ARG},
        {"pattern above settings", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.patterns[2] = 9; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_ERR_BAD_ARG},
        {"points above pattern", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.counts[1] = 49; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_ERR_BAD_ARG},
        {"3 points", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.counts[1] = 3; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_OK},
        {"no point", [](QXBI_CALIB_CORNERS& a, QXBI_STEREO_ESTIMATE_CFG&, int&) { a.counts[1] = 0; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_ERR_BAD_ARG},
        {"tiny square", [](QXBI_CALIB_CORNERS&, QXBI_STEREO_ESTIMATE_CFG& c, int&) { c.square = 1e-8f; },
         QXB_STS_ERR_BAD_ARG, QXB_STS_OK},
        {"mode 6", [](QXBI_CALIB_CORNERS&, QXBI_STEREO_ESTIMATE_CFG& c, int&) { c.mode = 6; }, QXB_STS_ERR_BAD_ARG,
         QXB_STS_OK},
        {"51 rows", [](QXBI_CALIB_CORNERS&, QXBI_STEREO_ESTIMATE_CFG& c, int&) { c.rows = 51; }, QXB_STS_ERR_BAD_ARG,
         QXB_STS_ERR_BAD_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CornerArrays a = A;
        a.pack(6);
        QXBI_STEREO_ESTIMATE_CFG cfg = Settings(1);
        int images = 6;
        c.edit(a.rec, cfg, images);
        QXBI_STEREO_CAMERA_PARA rec = Canary();
        if (c.flow1 != QXB_STS_OK) {
            EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f(&a.rec, &B.rec, images, &rec, &cfg, buf.data()), c.flow1);
            EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f(&B.rec, &a.rec, images, &rec, &cfg, buf.data()), c.flow1);
        }
        if (c.flow2 != QXB_STS_OK) {
            EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f_v2(&a.rec, &B.rec, &rec, &cfg, buf.data()), c.flow2);
        }
        EXPECT_TRUE(SameBytes(rec, Canary()));
    }
    QXBI_STEREO_CAMERA_PARA rec = Canary();
    const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(1);
    EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, 6, &rec, &cfg, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f(&A.rec, nullptr, 6, &rec, &cfg, buf.data()), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, nullptr, &cfg, buf.data()), QXB_STS_ERR_NULL_PTR);
}

// Flow 2 on sets of different view counts with views seen by one camera
// only: the record against the rig, no used-pair flags, each camera's common
// views marked by its own view index, the per-view data inside the buffer,
// the printed lines and the caller's sets untouched.
TEST(StereoFlow2, OwnViewsLinkedByGeometry) {
    const RigData rig = MakeRig(13, 0.3, 6);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    std::vector<int> capsA, capsB;
    for (const FlowView& v : A.views) capsA.push_back(v.capture);
    for (const FlowView& v : B.views) capsB.push_back(v.capture);
    ASSERT_NE(A.rec.views, B.rec.views);
    const CornerArrays A0 = A, B0 = B;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(A.rec.views, B.rec.views), &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    QXBI_STEREO_CAMERA_PARA rec = Canary();
    const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(3);  // the mode is not read
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QXB_STS_OK) << out;
    ExpectNearTruth(rec, rig, Tol{0.01, 3, 0.03, 1.5, 0.2});
    EXPECT_EQ(std::vector<int32_t>(rec.usedPair, rec.usedPair + 40), std::vector<int32_t>(40, 0));
    for (int c = 0; c < 2; ++c) {
        const std::vector<int>& own = c == 0 ? capsA : capsB;
        const std::vector<int>& other = c == 0 ? capsB : capsA;
        const QXBI_CAMERA_PARA& p = c == 0 ? rec.left : rec.right;
        for (int k = 0; k < 40; ++k) {
            const bool common =
                k < static_cast<int>(own.size()) && std::find(other.begin(), other.end(), own[k]) != other.end();
            EXPECT_EQ(p.used[k], common ? 1 : 0) << c << " view " << k;
        }
        const uint8_t* lo = buf.data();
        for (const void* q : {static_cast<const void*>(p.poses), static_cast<const void*>(p.cameraPoints)}) {
            EXPECT_GE(static_cast<const uint8_t*>(q), lo);
            EXPECT_LT(static_cast<const uint8_t*>(q), lo + bytes);
        }
        // The poses carry every view's board into the camera frame.
        EXPECT_NEAR(p.poses[3], rig.cameras[c].views[0].pose[3], 2.0);
        EXPECT_NEAR(p.poses[11], rig.cameras[c].views[0].pose[11], 5.0);
    }
    EXPECT_EQ(rec.rect.K1[0], 0.0f);  // the own rectification leaves K1' and K2' at 0
    const std::string first = "\ncalib left camera...\n";
    EXPECT_EQ(out.compare(0, first.size(), first), 0) << out;
    ExpectInOrder(out, {"\ncalib left camera...\n", "\ncalib right camera...\n", "calib results:\n",
                        "reporject error left = ", "reporject error right = ", "\ncalib stereo camera...\n",
                        "stereo dist check result: max:", "stereo 3d rms check result: left camera  ",
                        "stereo 3d rms check result: right camera "});
    EXPECT_EQ(A.ids, A0.ids);
    EXPECT_EQ(B.points, B0.points);
    EXPECT_EQ(A.counts, A0.counts);
    EXPECT_EQ(B.rec.views, B0.rec.views);
}

// Right ids ten columns off: each camera calibrates, but no view pair shares
// 4 corner ids, the link table has no common view, and the flow fails with
// the record as it was.
TEST(StereoFlow2, NoLinkedViewFailsAndKeepsRecord) {
    const RigData rig = MakeRig(8, 0, 6);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    for (size_t k = 0; k < B.ids.size(); k += 2) B.ids[k] += 10;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(A.rec.views, B.rec.views), &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    QXBI_STEREO_CAMERA_PARA rec = Canary();
    const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(1);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, QXB_STS_ERR) << out;
    // Both cameras were calibrated; the stereo calibration refused the empty
    // link table.
    ExpectInOrder(out, {"calib results:\n", "\ncalib stereo camera...\n"});
    EXPECT_EQ(out.find("stereo dist check"), std::string::npos);
    EXPECT_TRUE(SameBytes(rec, Canary()));
}

// Cameras whose captures overlap in no board, one or two: each camera
// calibrates on its own views, but fewer views than flow 1 requires are seen
// by both, and the flow fails with the record as it was (it used to report a
// nonsense baseline with a normal-looking error). With every capture seen by
// both, the flow links them all and calibrates the pair.
TEST(StereoFlow2, FewerCommonViewsThanFlowOneFail) {
    const RigData rig = MakeRig(14, 0, 6);
    struct Case {
        int endA, beginB;  // A keeps captures below endA, B those from beginB
    };
    for (const Case& c : {Case{7, 7}, Case{8, 7}, Case{8, 6}, Case{14, 0}}) {
        SCOPED_TRACE(testing::Message() << "A below " << c.endA << ", B from " << c.beginB);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        std::erase_if(A.views, [&](const FlowView& v) { return v.capture >= c.endA; });
        std::erase_if(B.views, [&](const FlowView& v) { return v.capture < c.beginB; });
        A.pack(14);
        B.pack(14);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(A.rec.views, B.rec.views), &bytes), QXB_STS_OK);
        Scratch buf(bytes);
        QXBI_STEREO_CAMERA_PARA rec = Canary();
        const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(1);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.endA - c.beginB <= 2) {
            EXPECT_EQ(st, QXB_STS_ERR) << out << " T " << rec.stereo.T[0] << " " << rec.stereo.T[1] << " "
                                       << rec.stereo.T[2];
            ExpectInOrder(out, {"calib results:\n", "\ncalib stereo camera...\n"});
            EXPECT_EQ(out.find("stereo dist check"), std::string::npos);
            EXPECT_TRUE(SameBytes(rec, Canary()));
        } else {
            ASSERT_EQ(st, QXB_STS_OK) << out;
            ExpectNearTruth(rec, rig, Tol{0.01, 5, 0.03, 1.5, 0.2});  // 8 x 6 board: principal point within 5 px
            for (int k = 0; k < 40; ++k) {
                const bool both =
                    k < A.rec.views && std::any_of(B.views.begin(), B.views.end(),
                                                   [&](const FlowView& v) { return v.capture == A.views[k].capture; });
                EXPECT_EQ(rec.left.used[k], both ? 1 : 0) << k;
            }
        }
    }
}
