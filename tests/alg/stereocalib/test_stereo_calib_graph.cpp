// Graph-based stereo calibrations on noise-free two-camera rigs: both
// versions reach the truth and agree on paired views (R, T, intrinsics,
// poses, E and F against the epipolar constraint of true points, the
// report), a view with a corner outside the grid (rejected with its warning
// by the second version, partly kept by the third), the fix flags, the third
// version with views of one camera only in a buffer of exactly the reported
// size, and failing calls that leave records, poses and result untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "stereo_graph_fixture.h"

using namespace qxtest;

namespace {

struct Outcome {
    int32_t status = 0;
    std::string printed;
    QXBI_STEREO_CALIB_PARA res{};
};

std::vector<int> Iota(int n, int from = 0) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

Outcome RunV2(StereoLists& s, const QXBI_STEREO_FIX_PARA& fix, int views = -1) {
    if (views < 0) views = static_cast<int>(s.cam[0].counts.size());
    uint64_t bytes = 0;
    EXPECT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(views, s.pattern, &bytes), 0);
    Scratch buf(bytes);
    Outcome o;
    std::memset(&o.res, 0x5A, sizeof o.res);
    testing::internal::CaptureStdout();
    o.status = _QXBI_StereoCalibPara_v2(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                        s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern,
                                        views, &s.cam[0].cam, s.cam[0].poses.data(), &s.cam[1].cam,
                                        s.cam[1].poses.data(), &o.res, buf.data(), fix);
    o.printed = testing::internal::GetCapturedStdout();
    return o;
}

struct Link {
    std::vector<int32_t> only0, only1, common0, common1;
    QXBI_MULTI_CALIB_VIEW_LINK link{};
};

// The link of two view lists: views listed by both are common (in camera
// 0's order), the others belong to one camera.
Link MakeLink(const std::vector<int> views[2]) {
    Link l;
    for (size_t i = 0; i < views[0].size(); ++i) {
        const auto it = std::find(views[1].begin(), views[1].end(), views[0][i]);
        if (it == views[1].end()) {
            l.only0.push_back(static_cast<int32_t>(i));
        } else {
            l.common0.push_back(static_cast<int32_t>(i));
            l.common1.push_back(static_cast<int32_t>(it - views[1].begin()));
        }
    }
    for (size_t i = 0; i < views[1].size(); ++i)
        if (std::find(views[0].begin(), views[0].end(), views[1][i]) == views[0].end())
            l.only1.push_back(static_cast<int32_t>(i));
    for (auto* v : {&l.only0, &l.only1, &l.common0, &l.common1}) v->reserve(1);
    l.link.only0 = l.only0.data(), l.link.only1 = l.only1.data();
    l.link.common0 = l.common0.data(), l.link.common1 = l.common1.data();
    l.link.count0 = static_cast<int32_t>(l.only0.size());
    l.link.count1 = static_cast<int32_t>(l.only1.size());
    l.link.countBoth = static_cast<int32_t>(l.common0.size());
    return l;
}

Outcome RunV3(StereoLists& s, Link& l, const QXBI_STEREO_FIX_PARA& fix) {
    const int S = std::max(l.link.countBoth + l.link.count0, l.link.countBoth + l.link.count1);
    uint64_t bytes = 0;
    EXPECT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(std::max(S, 5), s.pattern, &bytes), 0);
    Scratch buf(bytes);
    Outcome o;
    std::memset(&o.res, 0x5A, sizeof o.res);
    testing::internal::CaptureStdout();
    o.status = _QXBI_StereoCalibPara_v3(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                        s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern,
                                        &l.link, &s.cam[0].cam, &s.cam[1].cam, &o.res, buf.data(), &fix);
    o.printed = testing::internal::GetCapturedStdout();
    return o;
}

void ExpectCameraTruth(const QXBI_CAMERA_PARA& p, const RigCamera& c) {
    EXPECT_NEAR(p.K[0], c.fx, 2e-5 * c.fx);
    EXPECT_NEAR(p.K[4], c.fy, 2e-5 * c.fy);
    EXPECT_NEAR(p.K[2], c.cx, 2e-2);
    EXPECT_NEAR(p.K[5], c.cy, 2e-2);
    // k2 and k3 lie along a shallow valley on a board this small; the fixed
    // stop rule ends the search inside it, and the error shows the fit.
    for (int q : {0, 2, 3}) EXPECT_NEAR(p.dist[q], c.dist[q], 2e-4) << q;
    EXPECT_LT(p.rms, 1e-3);
}

// R, T against the truth; E = [T]x R of the truth; F through the epipolar
// constraint of undistorted pinhole projections of true points.
void ExpectStereoTruth(const QXBI_STEREO_CALIB_PARA& r, const MultiRig& m) {
    const RigCamera& c1 = m.cams[1];
    for (int q = 0; q < 9; ++q) EXPECT_NEAR(r.R[q], c1.R[q], 2e-6) << q;
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(r.T[q], c1.t[q], 1e-3) << q;
    const double* t = c1.t;
    const double Tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double e = 0;
            for (int k = 0; k < 3; ++k) e += Tx[3 * i + k] * c1.R[3 * k + j];
            EXPECT_NEAR(r.E[3 * i + j], e, 2e-3) << "E " << i << j;
        }
    double fNorm = 0;
    for (float f : r.F) fNorm += double(f) * f;
    fNorm = std::sqrt(fNorm);
    for (int i = 0; i < m.A; ++i)
        for (int k = 0; k < m.B; k += 7) {
            const PRMT_POSE_3D P = m.boardPoses[i];
            const double X[3] = {m.board[2 * k], m.board[2 * k + 1], 0};
            double XL[3], XR[3];
            for (int a = 0; a < 3; ++a) XL[a] = P.v[3 * a] * X[0] + P.v[3 * a + 1] * X[1] + P.v[9 + a];
            for (int a = 0; a < 3; ++a)
                XR[a] = c1.R[3 * a] * XL[0] + c1.R[3 * a + 1] * XL[1] + c1.R[3 * a + 2] * XL[2] + c1.t[a];
            const RigCamera& c0 = m.cams[0];
            const double xl[3] = {c0.fx * XL[0] / XL[2] + c0.cx, c0.fy * XL[1] / XL[2] + c0.cy, 1};
            const double xr[3] = {c1.fx * XR[0] / XR[2] + c1.cx, c1.fy * XR[1] / XR[2] + c1.cy, 1};
            double v = 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) v += xr[a] * r.F[3 * a + b] * xl[b];
            const double scale = fNorm * std::hypot(xl[0], xl[1], 1.0) * std::hypot(xr[0], xr[1], 1.0);
            EXPECT_LT(std::fabs(v) / scale, 1e-6) << "view " << i << " point " << k;
        }
}

void ExpectPoseNear(const float* got, const PRMT_POSE_3D& truth) {
    const PRMT_POSE_3D g = PoseFromF32(got);
    double r, t;
    PoseGap(g, truth, &r, &t);
    EXPECT_LT(r, 2e-5);
    EXPECT_LT(t, 2e-2);
}

TEST(StereoCalibGraph, VersionsAgreeOnPairedViews) {
    const std::vector<int> views[2] = {Iota(7), Iota(7)};
    StereoLists a = MakeStereoLists(7, views), b = MakeStereoLists(7, views);
    const Outcome o2 = RunV2(a, FreeFix());
    ASSERT_EQ(o2.status, 0);
    Link l = MakeLink(views);
    const Outcome o3 = RunV3(b, l, FreeFix());
    ASSERT_EQ(o3.status, 0);
    const std::string report =
        "PR5 calibration result:\nLeft camera reporject error: [0-9.]+\nRight camera reporject error: [0-9.]+\n";
    EXPECT_THAT(o2.printed, testing::MatchesRegex(report));
    EXPECT_THAT(o3.printed, testing::MatchesRegex(report));
    for (const StereoLists* s : {&a, &b}) {
        ExpectCameraTruth(s->cam[0].cam, s->m.cams[0]);
        ExpectCameraTruth(s->cam[1].cam, s->m.cams[1]);
    }
    ExpectStereoTruth(o2.res, a.m);
    ExpectStereoTruth(o3.res, b.m);
    for (int q = 0; q < 9; ++q) EXPECT_NEAR(o2.res.R[q], o3.res.R[q], 1e-6);
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(o2.res.T[q], o3.res.T[q], 1e-4);
    for (int c = 0; c < 2; ++c)
        for (int q : {0, 2, 4, 5}) EXPECT_NEAR(a.cam[c].cam.K[q], b.cam[c].cam.K[q], 1e-3);
    for (int i = 0; i < 7; ++i) {
        ExpectPoseNear(a.cam[0].poses.data() + 16 * i, a.m.boardPoses[i]);
        ExpectPoseNear(b.cam[0].poses.data() + 16 * i, b.m.boardPoses[i]);
        ExpectPoseNear(b.cam[1].poses.data() + 16 * i, b.m.boardPoses[7 + i]);
    }
    // Both cameras used every cell: the combined error weighs them equally.
    for (const Outcome* o : {&o2, &o3}) {
        const StereoLists& s = o == &o2 ? a : b;
        const float e0 = s.cam[0].cam.rms, e1 = s.cam[1].cam.rms;
        EXPECT_FLOAT_EQ(o->res.error, std::sqrt((e0 * e0 + e1 * e1) / 2));
    }
}

// View 2's left list names a corner beyond the grid at position 11.
TEST(StereoCalibGraph, CornerOutsideTheGrid) {
    const std::vector<int> views[2] = {Iota(7), Iota(7)};
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        StereoLists s = MakeStereoLists(7, views);
        const int at = 2 * s.m.B + 11;
        s.cam[0].ids[2 * at] = s.m.cols + 2;
        // Its image point is where that board point would be seen.
        MultiRig extended = s.m;
        extended.board[2 * 11] = (s.m.cols + 2) * s.m.square;
        double uv[2];
        extended.Project(0, s.m.views[2], 11, uv);
        s.cam[0].image[2 * at] = float(uv[0]), s.cam[0].image[2 * at + 1] = float(uv[1]);
        const std::vector<float> posesBefore = s.cam[0].poses;
        if (version == 2) {
            const Outcome o = RunV2(s, FreeFix());
            ASSERT_EQ(o.status, 0);
            EXPECT_THAT(o.printed, testing::StartsWith("Warinning: stereo calib para 2 is not match, maybe points is "
                                                       "not in correct order.\nPR5 calibration result:\n"));
            ExpectStereoTruth(o.res, s.m);
            // The kept views move up: entry 2 is view 3; the last entry is left.
            ExpectPoseNear(s.cam[0].poses.data() + 16 * 1, s.m.boardPoses[1]);
            ExpectPoseNear(s.cam[0].poses.data() + 16 * 2, s.m.boardPoses[3]);
            ExpectPoseNear(s.cam[0].poses.data() + 16 * 5, s.m.boardPoses[6]);
            EXPECT_EQ(std::memcmp(s.cam[0].poses.data() + 16 * 6, posesBefore.data() + 16 * 6, 64), 0);
        } else {
            Link l = MakeLink(views);
            const Outcome o = RunV3(s, l, FreeFix());
            ASSERT_EQ(o.status, 0);
            EXPECT_EQ(o.printed.find("Warinning"), std::string::npos);
            ExpectStereoTruth(o.res, s.m);
            // The cells walked before the corner keep view 2 in the fit.
            ExpectPoseNear(s.cam[0].poses.data() + 16 * 2, s.m.boardPoses[2]);
        }
    }
}

// Flag 0 lets a value move, 1 starts it from the fix record and holds it,
// any other non-zero value holds the camera record's own start. The third
// version holds what the left flags hold, in both cameras.
TEST(StereoCalibGraph, FixFlags) {
    const std::vector<int> views[2] = {Iota(6), Iota(6)};
    for (int version : {2, 3})
        for (int flag : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " flag " << flag);
            StereoLists s = MakeStereoLists(6, views);
            QXBI_STEREO_FIX_PARA fix = FreeFix();
            fix.leftK[0] = float(s.m.cams[0].fx * 1.003);
            fix.leftKFlag[0] = flag;
            fix.rightK[5] = float(s.m.cams[1].cy + 1.5);
            fix.rightKFlag[5] = flag;
            const QXBI_CAMERA_PARA startL = s.cam[0].cam, startR = s.cam[1].cam;
            Link l = MakeLink(views);
            const Outcome o = version == 2 ? RunV2(s, fix) : RunV3(s, l, fix);
            ASSERT_EQ(o.status, 0);
            const float leftFx = s.cam[0].cam.K[0], rightCy = s.cam[1].cam.K[5], rightFx = s.cam[1].cam.K[0];
            if (flag == 0) {
                ExpectCameraTruth(s.cam[0].cam, s.m.cams[0]);
                ExpectCameraTruth(s.cam[1].cam, s.m.cams[1]);
                continue;
            }
            EXPECT_EQ(leftFx, flag == 1 ? fix.leftK[0] : startL.K[0]);
            if (version == 2) {
                EXPECT_EQ(rightCy, flag == 1 ? fix.rightK[5] : startR.K[5]);
            } else {
                EXPECT_EQ(rightFx, startR.K[0]) << "held by the left flag";
                EXPECT_NE(rightCy, fix.rightK[5]) << "free under the left flags";
            }
        }
}

// Views of one camera only: the graph holds Nb + N0 + N1 = 13 views while
// the areas are laid out for S = 7; the buffer has exactly the reported size.
TEST(StereoCalibGraph, ThirdVersionWithOneCameraViews) {
    const std::vector<int> views[2] = {{1, 2, 0, 3, 4, 5, 6}, {7, 8, 9, 10, 0, 11, 12}};
    StereoLists s = MakeStereoLists(13, views);
    Link l = MakeLink(views);
    ASSERT_EQ(l.link.countBoth, 1);
    const Outcome o = RunV3(s, l, FreeFix());
    ASSERT_EQ(o.status, 0);
    ExpectCameraTruth(s.cam[0].cam, s.m.cams[0]);
    ExpectCameraTruth(s.cam[1].cam, s.m.cams[1]);
    ExpectStereoTruth(o.res, s.m);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < views[c].size(); ++i)
            ExpectPoseNear(s.cam[c].poses.data() + 16 * i, s.m.boardPoses[c * s.m.A + views[c][i]]);
}

// Failing calls write neither records, poses nor result, and print no report.
TEST(StereoCalibGraph, FailuresLeaveOutputsUntouched) {
    struct Case {
        const char* what;
        int version;
        int32_t status;
        std::function<void(StereoLists&, Link&)> spoil;
    };
    const std::vector<int> paired[2] = {Iota(6), Iota(6)};
    const std::vector<int> apart[2] = {{0, 1, 2}, {3, 4, 5}};
    const Case cases[] = {
        {"every view beyond the grid", 2, -26,
         [](StereoLists& s, Link&) {
             for (size_t k = 0; k < s.cam[1].ids.size(); k += 2 * s.m.B) s.cam[1].ids[k] = 100;
         }},
        {"singular left camera matrix", 2, -1, [](StereoLists& s, Link&) { s.cam[0].cam.K[8] = 0; }},
        {"singular right camera matrix", 3, -1, [](StereoLists& s, Link&) { s.cam[1].cam.K[8] = 0; }},
        {"no common view", 3, -21, nullptr},
        {"a view listing more points than cells", 3, -26,
         [](StereoLists& s, Link&) {
             // Refused before any point is read: the lists stay as they are.
             s.cam[0].counts[4] = s.m.B + 1;
         }},
        {"right camera without points", 3, -26,
         [](StereoLists& s, Link&) {
             for (auto& c : s.cam[1].counts) c = 0;
         }},
        // Refused before the walk: the read position would move back before
        // the start of the lists.
        {"a negative count", 2, -26, [](StereoLists& s, Link&) { s.cam[0].counts[0] = -3; }},
        // The optimiser cannot move on a cost that is not a number; its
        // errors would be NaN.
        {"a corner that is not a number (second version)", 2, -26,
         [](StereoLists& s, Link&) { s.cam[0].image[7] = std::nanf(""); }},
        {"a corner that is not a number (third version)", 3, -26,
         [](StereoLists& s, Link&) { s.cam[1].image[7] = std::nanf(""); }},
        // Negative own-view counts shrink the view count the buffer is laid
        // out for below the common views the link table names (indices
        // repeat within the views): the poses of 5000 common views would be
        // written past the buffer.
        {"negative own-view counts", 3, -26,
         [](StereoLists&, Link& l) {
             l.common0.resize(5000), l.common1.resize(5000);
             for (int k = 0; k < 5000; ++k) l.common0[k] = l.common1[k] = k % 6;
             l.link.common0 = l.common0.data(), l.link.common1 = l.common1.data();
             l.link.countBoth = 5000;
             l.link.count0 = l.link.count1 = -4994;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool noCommon = c.spoil == nullptr;
        StereoLists s = MakeStereoLists(6, noCommon ? apart : paired);
        Link l = MakeLink(noCommon ? apart : paired);
        if (c.spoil) c.spoil(s, l);
        const QXBI_CAMERA_PARA before[2] = {s.cam[0].cam, s.cam[1].cam};
        const std::vector<float> poses[2] = {s.cam[0].poses, s.cam[1].poses};
        const Outcome o = c.version == 2 ? RunV2(s, FreeFix()) : RunV3(s, l, FreeFix());
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.printed.find("PR5"), std::string::npos);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&s.cam[k].cam, &before[k], sizeof before[k]), 0) << "record " << k;
            EXPECT_EQ(s.cam[k].poses, poses[k]) << "poses " << k;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(&o.res);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof o.res, [](uint8_t v) { return v == 0x5A; }));
    }
}

TEST(StereoCalibGraph, BufferSizeChecks) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(10, {6, 5}, nullptr), -21);
    for (int views : {4, 41}) EXPECT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(views, {6, 5}, &a), -26);
    for (QXBI_SIZE p : {QXBI_SIZE{3, 1}, QXBI_SIZE{-2, -3}, QXBI_SIZE{0, 9}})
        EXPECT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(10, p, &a), -26);
    ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(10, {6, 5}, &a), 0);
    ASSERT_EQ(_QXBI_StereoCalibPara_BufferSize_v2(20, {6, 5}, &b), 0);
    EXPECT_GT(b, a);
}

}  // namespace
