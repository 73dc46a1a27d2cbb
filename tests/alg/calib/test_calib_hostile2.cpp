// Hostile callers of the camera calibration area, second round: the size
// function of the distance-corrected optimisation with view counts at the
// int range's end; the first-version estimator on views that do not fix the
// focal length; the graph-based refinement on starts that end in a camera
// without positive focal lengths; the reprojection errors that both
// estimators report, against a recomputation from their results; board poses
// from homographies when the board's origin lies behind the camera plane;
// single-view poses of four points far from the camera, and the first
// version's refinement from a poor start or onto the pose's mirror image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "calib_rig.h"
#include "qxb_base.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"
#include "qxbi_calib_project.h"
#include "prcv_fundam.h"

namespace {

// The optimisation of the distance-corrected estimation works on the views
// and the two extra boards: its size function formed views + 2 in int32,
// which overflowed for the two largest view counts (UBSan: signed integer
// overflow) and then sized a negative plane count. Such counts are refused
// with -26, as every count whose plane and point product outgrows int32
// already was, and the size is left unwritten.
TEST(CorrectCalibSizeHostile, ViewCountAtTheIntLimitRefused) {
    const int32_t cases[][2] = {{4, INT32_MAX}, {4, INT32_MAX - 1}, {2500, INT32_MAX}, {4, INT32_MAX - 2}};
    for (const auto& size : cases) {
        SCOPED_TRACE(testing::Message() << size[0] << " points, " << size[1] << " views");
        uint64_t bytes = 7;
        EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(size, &bytes), -26);
        EXPECT_EQ(bytes, 7u);
    }
    // A tame count still has its size.
    const int32_t tame[2] = {4, 40};
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_Correct_Calib_opti_BufferSize(tame, &bytes), 0);
    EXPECT_GT(bytes, 0u);
}

// Views of a board held (nearly) parallel to the image plane do not fix the
// focal length: only fx / depth is seen. The closed-form start of the
// first-version estimator then solves for a conic that is not positive
// definite (lambda / B11 < 0); taking the root of its magnitude gave a start
// from which the refinement ran off to a focal length of a few thousandths of
// a pixel (or to fx 1562, cx -10462 on noisy views), returned with status 0.
// With fx and fy both free such a start is now refused (QXB_STS_ERR, nothing
// written), as the graph-based estimator refuses it. A fixed fx anchors the
// scale, so that call still calibrates such views; tilted views keep their
// result.
struct TiltCase {
    double tiltDeg;
    uint32_t seed;
    double noise;
    bool fixFx;      // fx held at the truth
    bool fixCentre;  // cx and cy held at the truth
    bool mustFail;   // the views cannot give the focal length
};

TEST(EstimatorV1Hostile, FlatViewsWithoutFocalLengthAreFailure) {
    const TiltCase cases[] = {
        {0, 5, 0.0, false, false, true}, {0, 5, 0.3, false, false, true},   {1, 9, 0.0, false, false, true},
        {2, 9, 0.3, false, false, true}, {1, 5, 0.0, false, true, true},    {0, 5, 0.0, true, false, false},
        {2, 9, 0.0, true, true, false},  {12, 5, 0.0, false, false, false}, {12, 9, 0.3, false, true, false},
    };
    for (const TiltCase& tc : cases) {
        SCOPED_TRACE(testing::Message() << "tilt " << tc.tiltDeg << " seed " << tc.seed << " noise " << tc.noise
                                        << " fixFx " << tc.fixFx << " fixCentre " << tc.fixCentre);
        const qxtest::RigCamera cam = qxtest::DefaultCamera();
        qxtest::RigConfig cfg = qxtest::OneCamera(cam);
        cfg.captures = 10;
        cfg.seed = tc.seed;
        cfg.tiltMaxDeg = tc.tiltDeg;
        cfg.noiseSigma = tc.noise;
        const qxtest::RigData rig = qxtest::GenerateRig(cfg);
        const qxtest::RigCameraSet& s = rig.cameras[0];
        const int32_t views = static_cast<int32_t>(s.counts.size());
        const int32_t maxPoints = s.maxCount();
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes), QXB_STS_OK);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        const float Kfix[9] = {float(cam.fx), 0, float(cam.cx), 0, float(cam.fy), float(cam.cy), 0, 0, 1};
        uint32_t flags[9] = {};
        flags[0] = tc.fixFx ? 1u : 0u;
        flags[2] = flags[5] = tc.fixCentre ? 1u : 0u;
        const float distFix[2] = {};
        const uint32_t distFlags[2] = {};
        float K[9], dist[2], rms = -7.0f;
        std::vector<float> poses(16 * views, -7.0f);
        for (float& k : K) k = -7.0f;
        dist[0] = dist[1] = -7.0f;
        const QXB_ALG_STATUS st = QXBI_CameraParaEstimateFixPara_32f(
            s.board2d.data(), s.points.data(), s.counts.data(), maxPoints, views, 2, Kfix, flags, distFix, distFlags, K,
            dist, poses.data(), &rms, buffer.data());
        if (tc.mustFail) {
            EXPECT_EQ(st, QXB_STS_ERR) << "fx " << K[0] << " fy " << K[4] << " cx " << K[2] << " cy " << K[5];
            if (st == QXB_STS_ERR) {
                for (float k : K) EXPECT_EQ(k, -7.0f);
                EXPECT_EQ(rms, -7.0f);
                EXPECT_EQ(poses[0], -7.0f);
            }
            continue;
        }
        ASSERT_EQ(st, QXB_STS_OK);
        const double tol = tc.noise > 0 ? 0.03 : 1e-3;
        EXPECT_NEAR(K[0], cam.fx, tol * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, tol * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, tol * cam.fx);
        EXPECT_NEAR(K[5], cam.cy, tol * cam.fx);
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_LT(rms, tc.noise > 0 ? 2 * tc.noise : 1e-3);
    }
}

// Eight synthetic views of the default camera with the closed-form start
// of the graph refinement, and the refinement's scratch and settings.
struct MonoOptiRig {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    qxtest::RigData rig;
    int32_t views = 0;
    std::vector<double> start = std::vector<double>(9), startPoses, optiBuf;
    QXBI_MONO_CALIB_OPTI_CFG optiCfg = {50, 0, 1e-10, 1e-10, 1e-3, 10, 1e-9};

    const qxtest::RigCameraSet& set() const { return rig.cameras[0]; }

    // Builds the views and the start; false (with a failure) when either fails.
    bool build() {
        qxtest::RigConfig cfg = qxtest::OneCamera(cam);
        cfg.captures = 8;
        cfg.seed = 5;
        rig = qxtest::GenerateRig(cfg);
        const qxtest::RigCameraSet& s = set();
        views = static_cast<int32_t>(s.counts.size());
        const int32_t maxPoints = s.maxCount();
        const int32_t initSize[2] = {views, std::max(5, maxPoints)};
        uint64_t bytes = 0;
        EXPECT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(initSize, &bytes), 0);
        std::vector<double> initBuf(bytes / sizeof(double) + 1);
        startPoses.assign(16 * static_cast<size_t>(views), 0.0);
        const float fixValues[9] = {};
        const uint32_t noFlags[9] = {};
        const QXBI_MONO_CALIB_INIT_INPUT init = {s.board2d.data(), s.points.data(), s.counts.data(), views, 0,
                                                 fixValues,        noFlags};
        void* initOut[2] = {start.data(), startPoses.data()};
        if (QXBI_MONO_CALIB_INIT_Process(&init, initOut, initBuf.data()) != 0) {
            ADD_FAILURE() << "closed-form start failed";
            return false;
        }
        const int32_t optiSize[2] = {maxPoints, views};
        EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(optiSize, &bytes), 0);
        optiBuf.assign(bytes / sizeof(double) + 1, 0.0);
        return true;
    }

    // The refinement of the given points from the camera vector `camera`
    // with hold flags `flags`, into outputs filled with -7 first.
    int32_t run(const std::vector<float>& image, const std::vector<float>& board, const double* camera,
                const uint32_t* flags, std::vector<double>* camOut, std::vector<double>* posesOut) {
        const qxtest::RigCameraSet& s = set();
        const QXBI_MONO_CALIB_OPTI_INPUT in = {image.data(), board.data(), s.counts.data(),  views, 0,
                                               camera,       flags,        startPoses.data()};
        camOut->assign(9, -7.0);
        posesOut->assign(16 * static_cast<size_t>(views), -7.0);
        void* out[2] = {camOut->data(), posesOut->data()};
        return QXBI_MONO_CALIB_OPTI_Process(&in, out, &optiCfg, optiBuf.data());
    }

    void expectTruth(const std::vector<double>& camOut) const {
        EXPECT_NEAR(camOut[0], cam.fx, 1e-3 * cam.fx);
        EXPECT_NEAR(camOut[1], cam.fy, 1e-3 * cam.fy);
        EXPECT_NEAR(camOut[2], cam.cx, 1e-3 * cam.fx);
        EXPECT_NEAR(camOut[3], cam.cy, 1e-3 * cam.fx);
    }
};

// The graph-based refinement of a camera and its board poses returned
// whatever the optimiser left, with status 0: from a closed-form start with
// k2 held at 1e38 it ended at fx -7e-14, fy -1.5e-13, cx 1.2e15 (no camera:
// every point maps near the principal point, or behind the image). A camera
// whose free fx or fy is not positive, or a result that is not finite, is
// now refused with -26 and nothing is written; a sound start keeps its
// result.
TEST(MonoOptiHostile, CollapsedCameraIsNoResult) {
    MonoOptiRig r;
    ASSERT_TRUE(r.build());
    struct Case {
        const char* name;
        int held;      // camera-vector element held at `value`, or -1
        double value;  //
        bool sound;    // the refinement reaches the truth
    };
    const Case cases[] = {{"free", -1, 0, true}, {"k1 held at 0", 4, 0.0, false}, {"k2 held at 1e38", 5, 1e38, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> camera = r.start;
        uint32_t flags[9] = {};
        if (c.held >= 0) {
            camera[c.held] = c.value;
            flags[c.held] = 1;
        }
        std::vector<double> camOut, posesOut;
        const int32_t st = r.run(r.set().points, r.set().board2d, camera.data(), flags, &camOut, &posesOut);
        if (c.sound) {
            ASSERT_EQ(st, 0);
            r.expectTruth(camOut);
            continue;
        }
        // Either a camera (finite, positive focal lengths) or no result.
        if (st == 0) {
            for (double v : camOut) EXPECT_TRUE(std::isfinite(v));
            for (double v : posesOut) EXPECT_TRUE(std::isfinite(v));
            EXPECT_GT(camOut[0], 0.0);
            EXPECT_GT(camOut[1], 0.0);
        } else {
            EXPECT_EQ(st, -26);
            EXPECT_EQ(camOut, std::vector<double>(9, -7.0));
            EXPECT_EQ(posesOut, std::vector<double>(16 * r.views, -7.0));
        }
    }
}

}  // namespace

namespace {

// Corners that all sit at one pixel, or on one image row, and board points
// that coincide or lie on one row do not fix a camera. The graph refinement
// still came back with status 0 from a sound start: every corner at (0, 0)
// or at (100, 100) gave fx about 3e-13 (positive, so the sign check passed),
// coincident board points moved cx to 435 and board points on one row gave
// fy 1094 (truth fx 800, fy 801.6, cx 323.5). Such point sets are now
// refused with -26 and nothing is written; the sound views still reach the
// truth.
TEST(MonoOptiHostile, FlatPointSetsRefused) {
    MonoOptiRig r;
    ASSERT_TRUE(r.build());
    struct Case {
        const char* name;
        void (*spoil)(std::vector<float>* image, std::vector<float>* board);
    };
    const Case cases[] = {
        {"sound", [](std::vector<float>*, std::vector<float>*) {}},
        {"every corner at (0, 0)",
         [](std::vector<float>* im, std::vector<float>*) { std::fill(im->begin(), im->end(), 0.0f); }},
        {"every corner at (100, 100)",
         [](std::vector<float>* im, std::vector<float>*) { std::fill(im->begin(), im->end(), 100.0f); }},
        {"every corner on row 240",
         [](std::vector<float>* im, std::vector<float>*) {
             for (size_t k = 1; k < im->size(); k += 2) (*im)[k] = 240.0f;
         }},
        {"board points coincident",
         [](std::vector<float>*, std::vector<float>* b) { std::fill(b->begin(), b->end(), 0.0f); }},
        {"board points on one row",
         [](std::vector<float>*, std::vector<float>* b) {
             for (size_t k = 1; k < b->size(); k += 2) (*b)[k] = 0.0f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> image = r.set().points, board = r.set().board2d;
        c.spoil(&image, &board);
        const uint32_t flags[9] = {};
        std::vector<double> camOut, posesOut;
        const int32_t st = r.run(image, board, r.start.data(), flags, &camOut, &posesOut);
        if (std::string(c.name) == "sound") {
            ASSERT_EQ(st, 0);
            r.expectTruth(camOut);
            continue;
        }
        EXPECT_EQ(st, -26) << "fx " << camOut[0] << " fy " << camOut[1] << " cx " << camOut[2];
        EXPECT_EQ(camOut, std::vector<double>(9, -7.0));
        EXPECT_EQ(posesOut, std::vector<double>(16 * r.views, -7.0));
    }
}

// RMS reprojection error of a result, recomputed in double precision with
// the Brown model (k1, k2, p1, p2, k3) from the camera matrix (skew
// included), the distortion and the 4 x 4 board poses the estimator
// returned. perView, when given, receives the RMS of every view.
double RecomputedRms(const float K[9], const double dist[5], const qxtest::RigCameraSet& s, const float* poses,
                     std::vector<double>* perView = nullptr) {
    double total = 0;
    size_t at = 0;
    for (size_t v = 0; v < s.counts.size(); ++v) {
        const float* P = poses + 16 * v;
        double sum = 0;
        for (int32_t i = 0; i < s.counts[v]; ++i, ++at) {
            const double X = s.board2d[2 * at], Y = s.board2d[2 * at + 1];
            const double p[3] = {P[0] * X + P[1] * Y + P[3], P[4] * X + P[5] * Y + P[7], P[8] * X + P[9] * Y + P[11]};
            const double x = p[0] / p[2], y = p[1] / p[2], r2 = x * x + y * y;
            const double radial = 1 + dist[0] * r2 + dist[1] * r2 * r2 + dist[4] * r2 * r2 * r2;
            const double xd = x * radial + 2 * dist[2] * x * y + dist[3] * (r2 + 2 * x * x);
            const double yd = y * radial + 2 * dist[3] * x * y + dist[2] * (r2 + 2 * y * y);
            const double du = K[0] * xd + K[1] * yd + K[2] - s.points[2 * at];
            const double dv = K[4] * yd + K[5] - s.points[2 * at + 1];
            sum += du * du + dv * dv;
        }
        if (perView) perView->push_back(std::sqrt(sum / s.counts[v]));
        total += sum;
    }
    return std::sqrt(total / static_cast<double>(at));
}

// Both single-camera estimators on noisy views of a camera with strong
// radial distortion, in each of their fixed-parameter modes: the reported
// RMS error (and the second version's per-view errors) is the one the
// returned camera and poses give, the held values come back as given and
// the camera lies near the truth.
TEST(EstimatorsHostile, ReportedErrorIsTheErrorOfTheResult) {
    struct Case {
        int version;   // 1: first version (k1, k2), 2: graph-based (full Brown)
        int Kflag[9];  // camera-matrix flags (fx 0, s 1, cx 2, fy 4, cy 5)
        uint32_t distFlag[5];
        float skew;  // fixed skew value
    };
    const Case cases[] = {
        {1, {}, {}, 0},
        {1, {1, 0, 0, 0, 1}, {}, 0},
        {1, {0, 0, 1, 0, 0, 1}, {}, 0},
        {1, {0, 1}, {}, 0.5f},
        {1, {}, {1, 1}, 0},
        {2, {}, {}, 0},
        {2, {1, 0, 0, 0, 1}, {}, 0},
        {2, {0, 0, 1, 0, 0, 1}, {}, 0},
        {2, {}, {1, 1, 1, 1, 1}, 0},
        {2, {}, {0, 0, 2, 2, 2}, 0},
    };
    qxtest::RigConfig cfg = qxtest::OneCamera();
    const double truthDist[5] = {-0.25, 0.12, 0.001, -0.002, 0.01};
    for (int k = 0; k < 5; ++k) cfg.cameras[0].dist[k] = truthDist[k];
    cfg.captures = 10;
    cfg.noiseSigma = 0.5;
    cfg.seed = 3;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& cam = cfg.cameras[0];
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t maxPoints = s.maxCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", flags fx " << c.Kflag[0] << " s " << c.Kflag[1]
                                        << " cx " << c.Kflag[2] << " fy " << c.Kflag[4] << " cy " << c.Kflag[5]
                                        << ", distortion " << c.distFlag[0] << c.distFlag[1] << c.distFlag[2]
                                        << c.distFlag[3] << c.distFlag[4]);
        const float Kfix[9] = {float(cam.fx), c.skew, float(cam.cx), 0, float(cam.fy), float(cam.cy), 0, 0, 1};
        uint32_t Kflags[9];
        for (int k = 0; k < 9; ++k) Kflags[k] = static_cast<uint32_t>(c.Kflag[k]);
        float distFix[5];
        for (int k = 0; k < 5; ++k) distFix[k] = float(truthDist[k]);
        float K[9], rms = -1;
        float dist[5] = {};
        std::vector<float> poses(16 * static_cast<size_t>(views));
        std::vector<float> viewErr(static_cast<size_t>(views), -1.0f);
        uint64_t bytes = 0;
        if (c.version == 1) {
            ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes), QXB_STS_OK);
            std::vector<double> buffer(bytes / sizeof(double) + 1);
            ASSERT_EQ(QXBI_CameraParaEstimateFixPara_32f(s.board2d.data(), s.points.data(), s.counts.data(), maxPoints,
                                                         views, 2, Kfix, Kflags, distFix, c.distFlag, K, dist,
                                                         poses.data(), &rms, buffer.data()),
                      QXB_STS_OK);
        } else {
            ASSERT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes), 0);
            std::vector<double> buffer(bytes / sizeof(double) + 1);
            ASSERT_EQ(
                QXBI_CameraParaEstimateFixPara_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), maxPoints, views,
                                                      Kfix, Kflags, distFix, c.distFlag, K, dist, poses.data(),
                                                      viewErr.data(), &rms, buffer.data(), float(cfg.board.square)),
                0);
        }
        const double d[5] = {dist[0], dist[1], dist[2], dist[3], dist[4]};
        std::vector<double> perView;
        const double want = RecomputedRms(K, d, s, poses.data(), &perView);
        EXPECT_NEAR(rms, want, 1e-4 * want);
        if (c.version == 2) {
            for (int32_t v = 0; v < views; ++v) EXPECT_NEAR(viewErr[v], perView[v], 1e-4 * perView[v]) << v;
        }
        // Within noise of the truth, the held values exactly as given.
        EXPECT_LT(rms, 0.8f);
        EXPECT_NEAR(K[0], cam.fx, 0.02 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 0.02 * cam.fy);
        for (int k : {0, 1, 2, 4, 5}) {
            if (c.Kflag[k] == 1) {
                EXPECT_EQ(K[k], Kfix[k]) << k;
            }
        }
        for (int k = 0; k < (c.version == 1 ? 2 : 5); ++k) {
            if (c.distFlag[k] == 1) {
                EXPECT_EQ(dist[k], distFix[k]) << k;
            }
        }
    }
}

// A board pose from a homography is fixed up to its sign: the pose and its
// mirror image through the camera centre (R diag(-1, -1, 1), -t) project
// every board point to the same pixel. The sign used to be chosen so that the
// board's origin (X, Y) = (0, 0) lies in front of the camera. When the points
// lie far from the origin on a tilted board, the origin's plane point can lie
// behind the camera plane while every board point is in front of it: both
// single-view poses then returned, with status 0 and an error of 1e-5 px, the
// mirror image with every point behind the camera (t = (550, 100, 500) for the
// true (-550, -100, -500)), and the estimators started such views there. The
// sign is now the one that puts the points' centroid in front; where the
// origin and the points lie on the same side nothing changes.
struct PlaneView {
    double R[9], t[3];
    std::vector<float> board, image;
};

// A 10 x 8 grid of 20-unit squares from (x0, y0), turned by `deg` about the
// camera's y axis, seen by fx = fy = 800, (cx, cy) = (320, 240).
PlaneView planeView(double deg, double x0, double y0, const double t[3]) {
    PlaneView pv;
    const double a = deg * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
    const double R[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(R, R + 9, pv.R);
    std::copy(t, t + 3, pv.t);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 10; ++i) {
            const double X = x0 + 20 * i, Y = y0 + 20 * j;
            const double xc = R[0] * X + R[1] * Y + t[0], yc = R[3] * X + R[4] * Y + t[1];
            const double zc = R[6] * X + R[7] * Y + t[2];
            pv.board.insert(pv.board.end(), {float(X), float(Y)});
            pv.image.insert(pv.image.end(), {float(800 * xc / zc + 320), float(800 * yc / zc + 240)});
        }
    return pv;
}

// The pose (row-major 4 x 4, any element type) is the truth within tol
// (rotation elements absolute, translation relative to |t|), and every board
// point lies in front of the camera.
template <typename P>
void expectPose(const P* pose, const double* R, const double* t, const std::vector<float>& board, double tol) {
    const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pose[4 * r + c], R[3 * r + c], tol) << r << "," << c;
        EXPECT_NEAR(pose[4 * r + 3], t[r], tol * tn) << "t" << r;
    }
    int behind = 0;
    for (size_t k = 0; k + 1 < board.size(); k += 2)
        if (!(pose[8] * board[k] + pose[9] * board[k + 1] + pose[11] > 0)) ++behind;
    EXPECT_EQ(behind, 0);
}

TEST(ExtrinsicHostile, PoseKeepsTheBoardInFrontWhenItsOriginIsBehind) {
    struct Case {
        double deg, x0, y0, t[3];
    };
    // The first has its origin in front; the others behind the camera plane.
    const Case cases[] = {{-60, 0, 0, {-50, -100, 500}},
                          {-60, 1000, 0, {-550, -100, -500}},
                          {-70, 2000, 0, {-1000, -100, -1500}},
                          {-45, 500, -100, {-400, 0, -100}},
                          {50, -1500, 40, {1000, -150, -700}}};
    const float K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const float dist[5] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin depth " << c.t[2] << ", turn " << c.deg);
        const PlaneView pv = planeView(c.deg, c.x0, c.y0, c.t);
        const int32_t n = static_cast<int32_t>(pv.board.size() / 2);
        uint64_t bytes = 0, bytes2 = 0;
        ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(n, &bytes), QXB_STS_OK);
        ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes2), 0);
        std::vector<double> buffer(std::max(bytes, bytes2) / sizeof(double) + 1);
        float pose[16], err = -1;
        ASSERT_EQ(
            QXBI_CameraExtrinsEstimateErr_32f(pv.board.data(), pv.image.data(), n, K, dist, pose, &err, buffer.data()),
            QXB_STS_OK);
        expectPose(pose, pv.R, pv.t, pv.board, 1e-3);
        ASSERT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(pv.board.data(), pv.image.data(), n, K, dist, pose, &err,
                                                       buffer.data()),
                  0);
        expectPose(pose, pv.R, pv.t, pv.board, 1e-3);
    }
}

// The same views through the estimators' closed-form starts: a rig's board
// coordinates moved by (D, 0) leave the images as they are and move the true
// translations to t - R (D, 0, 0), which puts the origin behind the camera
// for boards turned towards it.
TEST(EstimatorsHostile, StartPosesKeepTheBoardInFrontWhenItsOriginIsBehind) {
    const qxtest::RigCamera cam = qxtest::DefaultCamera();
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.captures = 8;
    cfg.seed = 5;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t maxPoints = s.maxCount();
    for (const double D : {0.0, 3000.0, -3000.0}) {
        SCOPED_TRACE(testing::Message() << "board moved by " << D);
        std::vector<float> board = s.board2d;
        for (size_t k = 0; k < board.size(); k += 2) board[k] += static_cast<float>(D);
        std::vector<double> truth(16 * static_cast<size_t>(views));
        int originBehind = 0;
        for (int32_t v = 0; v < views; ++v) {
            const double* P = s.views[v].pose;
            double* T = &truth[16 * v];
            std::copy(P, P + 16, T);
            for (int r = 0; r < 3; ++r) T[4 * r + 3] = P[4 * r + 3] - P[4 * r] * D;
            if (T[11] < 0) ++originBehind;
        }
        if (D != 0) {
            EXPECT_GT(originBehind, 0);
        }
        auto expectViews = [&](const auto* poses, const std::vector<float>& b) {
            int32_t at = 0;
            for (int32_t v = 0; v < views; ++v) {
                SCOPED_TRACE(testing::Message() << "view " << v);
                const double* T = &truth[16 * v];
                const double R[9] = {T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]};
                const double t[3] = {T[3], T[7], T[11]};
                const std::vector<float> vb(b.begin() + 2 * at, b.begin() + 2 * (at + s.counts[v]));
                expectPose(poses + 16 * v, R, t, vb, 2e-3);
                at += s.counts[v];
            }
        };
        // First-version estimator.
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes), QXB_STS_OK);
        std::vector<double> buffer(bytes / sizeof(double) + 1);
        float K[9], dist[2], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views));
        ASSERT_EQ(QXBI_CameraParaEstimate_32f(board.data(), s.points.data(), s.counts.data(), maxPoints, views, K, dist,
                                              poses.data(), &rms, buffer.data()),
                  QXB_STS_OK);
        EXPECT_NEAR(K[0], cam.fx, 1e-3 * cam.fx);
        expectViews(poses.data(), board);
        // Second-version closed-form start.
        const int32_t initSize[2] = {views, std::max(5, maxPoints)};
        ASSERT_EQ(QXBI_MONO_CALIB_INIT_BufferSize(initSize, &bytes), 0);
        buffer.assign(bytes / sizeof(double) + 1, 0.0);
        std::vector<double> camera(9), start(16 * static_cast<size_t>(views));
        const float fixValues[9] = {};
        const uint32_t noFlags[9] = {};
        const QXBI_MONO_CALIB_INIT_INPUT init = {board.data(), s.points.data(), s.counts.data(), views, 0,
                                                 fixValues,    noFlags};
        void* out[2] = {camera.data(), start.data()};
        ASSERT_EQ(QXBI_MONO_CALIB_INIT_Process(&init, out, buffer.data()), 0);
        int32_t at = 0;
        for (int32_t v = 0; v < views; ++v) {
            int behind = 0;
            for (int32_t k = at; k < at + s.counts[v]; ++k)
                if (!(start[16 * v + 8] * board[2 * k] + start[16 * v + 9] * board[2 * k + 1] + start[16 * v + 11] > 0))
                    ++behind;
            EXPECT_EQ(behind, 0) << "start of view " << v;
            at += s.counts[v];
        }
    }
}

// Exact views of four board points (X, Y pairs) under the pose of a rotation
// vector and a translation, board and translation scaled by `scale`, seen by
// fx = fy = 800, (cx, cy) = (320, 240): the rotation (Rodrigues' formula),
// the scaled translation, and the float board and image points.
struct FourPoints {
    double rvec[3], t[3], X[8];
};

struct FourPointView {
    double R[9], t[3];
    std::vector<float> board, image;
};

FourPointView fourPointView(const FourPoints& c, double scale) {
    FourPointView v;
    const double th = std::sqrt(c.rvec[0] * c.rvec[0] + c.rvec[1] * c.rvec[1] + c.rvec[2] * c.rvec[2]);
    const double k[3] = {c.rvec[0] / th, c.rvec[1] / th, c.rvec[2] / th};
    const double co = std::cos(th), si = std::sin(th), u = 1 - co;
    const double R[9] = {co + k[0] * k[0] * u,        k[0] * k[1] * u - k[2] * si, k[0] * k[2] * u + k[1] * si,
                         k[1] * k[0] * u + k[2] * si, co + k[1] * k[1] * u,        k[1] * k[2] * u - k[0] * si,
                         k[2] * k[0] * u - k[1] * si, k[2] * k[1] * u + k[0] * si, co + k[2] * k[2] * u};
    std::copy(R, R + 9, v.R);
    for (int r = 0; r < 3; ++r) v.t[r] = c.t[r] * scale;
    for (int q = 0; q < 4; ++q) {
        const float bx = static_cast<float>(c.X[2 * q] * scale), by = static_cast<float>(c.X[2 * q + 1] * scale);
        const double xc = R[0] * bx + R[1] * by + v.t[0], yc = R[3] * bx + R[4] * by + v.t[1];
        const double zc = R[6] * bx + R[7] * by + v.t[2];
        v.board.insert(v.board.end(), {bx, by});
        v.image.insert(v.image.end(),
                       {static_cast<float>(800 * xc / zc + 320), static_cast<float>(800 * yc / zc + 240)});
    }
    return v;
}

// The single-view pose of the first or second version of exact 4-point
// views (camera fx = fy = 800, no distortion): status 0, an error below
// 0.01 px and the true pose.
template <size_t N>
void expectFourPointPoses(const FourPoints (&cases)[N], int version) {
    const float K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const float dist[5] = {};
    uint64_t bytes = 0;
    ASSERT_EQ(version == 1 ? QXBI_CameraExtrinsEstimateBufferSize_32f(4, &bytes)
                           : QXBI_CameraExtrinsEstimateBufferSize_32f_v2(4, &bytes),
              0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (const FourPoints& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << version << ", depth " << c.t[2]);
        const FourPointView v = fourPointView(c, 1.0);
        float pose[16], err = -1;
        const int64_t st = version == 1 ? QXBI_CameraExtrinsEstimateErr_32f(v.board.data(), v.image.data(), 4, K, dist,
                                                                            pose, &err, buffer.data())
                                        : QXBI_CameraExtrinsEstimateErr_32f_v2(v.board.data(), v.image.data(), 4, K,
                                                                               dist, pose, &err, buffer.data());
        ASSERT_EQ(st, 0);
        EXPECT_LT(err, 0.01f);
        expectPose(pose, v.R, v.t, v.board, 2e-3);
    }
}

// A single-view pose whose board lies far from the camera (translations of
// 1e5 units and more) stopped short of the optimum: the optimiser damps every
// parameter alike, and there the damping dwarfs the curvature of the
// translation, so the translation kept most of the error of its start. Four
// exact points gave, with status 0, errors of 0.07 to 1.2 px and poses off
// the truth, while the same views at unit scale come out exact. The oracle is
// scale invariance: board and translation scaled together leave every image
// point where it is, so each scale must give the truth.
TEST(ExtrinsicHostile, SecondVersionPoseOfABoardFarFromTheCamera) {
    const FourPoints cases[] = {{{-0.209924, -0.498728, -1.724933},
                                 {44.84, -15.78, 310.66},
                                 {-36.68, 114.04, -34.68, 117.49, -30.83, 121.19, -88.09, 68.27}},
                                {{-0.158685, -0.549321, 1.460388},
                                 {-9.64, 9.43, 316.41},
                                 {-36.91, -109.39, -47.53, -107.93, -57.07, -118.05, 51.02, -121.70}},
                                {{-0.518388, 0.371741, 1.056257},
                                 {26.35, -30.50, 646.32},
                                 {-140.67, 18.31, -138.49, -29.13, -95.71, 66.33, -103.23, 49.56}},
                                {{0.697536, 0.818158, 2.428457},
                                 {7.36, -45.00, 874.09},
                                 {107.45, -25.31, 94.77, -21.79, 59.78, 17.92, 2.56, 3.84}}};
    const float K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const float dist[5] = {};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(4, &bytes), 0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (const FourPoints& c : cases) {
        for (double scale : {1.0, 1e5, 1e6, 1e7}) {
            SCOPED_TRACE(testing::Message() << "depth " << c.t[2] << ", scale " << scale);
            const FourPointView v = fourPointView(c, scale);
            float pose[16], err = -1;
            ASSERT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(v.board.data(), v.image.data(), 4, K, dist, pose, &err,
                                                           buffer.data()),
                      0);
            EXPECT_LT(err, 0.01f);
            expectPose(pose, v.R, v.t, v.board, 2e-3);
        }
    }
}

// The first version's single-view pose can end its refinement on the mirror
// image of the pose: status 0 and an error of 1e-6 px, with every board point
// behind the camera (t = -truth). The start's sign rule already keeps the
// points' centroid in front; the result now follows the same rule. All four
// views failed before.
TEST(ExtrinsicHostile, FirstVersionPoseKeepsTheBoardInFrontAfterItsRefinement) {
    const FourPoints cases[] = {{{0.139088, 0.215667, 1.751472},
                                 {-46.95, -3.44, 518.49},
                                 {-13.77, -14.03, -115.93, 2.50, -125.43, -27.58, -103.35, -0.97}},
                                {{0.164269, -0.856425, 0.948804},
                                 {-34.75, 37.07, 515.13},
                                 {-36.17, 85.20, 51.12, 59.42, 49.37, 105.07, -4.88, 92.94}},
                                {{-0.277749, 0.526022, 0.754114},
                                 {41.04, 30.25, 773.50},
                                 {23.64, -98.93, 31.30, 0.45, -19.82, -21.74, 20.98, -112.10}},
                                {{0.358135, 0.135674, 1.153280},
                                 {10.40, 11.63, 760.53},
                                 {-149.13, 41.91, -118.23, 63.52, -99.62, 76.43, -98.93, 52.45}},
                                {{-0.209924, -0.498728, -1.724933},
                                 {44.84, -15.78, 310.66},
                                 {-36.68, 114.04, -34.68, 117.49, -30.83, 121.19, -88.09, 68.27}}};
    expectFourPointPoses(cases, 1);
}

// With few points the first version's robust homography fit can lie far
// from the points, and its refinement then ended in a local minimum: five
// exact 4-point views came back with status 0, errors of 0.29 to 23 px and
// translations 5% to 100% off. A second start from the direct homography
// fit reaches the truth; it replaces the first result only where its error
// is clearly smaller.
TEST(ExtrinsicHostile, FirstVersionPoseFromFourPointsReachesTheTruth) {
    const FourPoints cases[] = {{{0.584721, -0.216025, -1.500739},
                                 {33.33, -12.46, 416.07},
                                 {35.81, 103.45, 35.02, 103.52, 74.09, 83.98, 17.93, 49.91}},
                                {{-0.182349, 0.711621, 0.783036},
                                 {49.38, 33.02, 328.35},
                                 {-52.24, 15.17, -106.02, 14.76, -103.55, 0.57, -115.74, 93.35}},
                                {{-0.675604, 0.413161, 1.956690},
                                 {-7.04, 29.14, 501.05},
                                 {-19.48, 155.98, -3.43, 156.50, -85.93, 126.39, -24.37, 138.62}},
                                {{-0.357421, 0.823949, -0.442953},
                                 {-19.98, -24.95, 794.13},
                                 {80.02, -54.84, 111.18, -18.26, 108.33, -58.12, 139.62, -67.47}},
                                {{-0.767225, -0.961778, 2.733666},
                                 {-1.08, 27.48, 763.61},
                                 {7.11, -39.46, 66.25, 11.13, 10.12, 29.10, -28.70, 38.05}}};
    expectFourPointPoses(cases, 1);
}

// The rig of `captures` exact views of a 7x5 board, calibrated by the second
// version at square sizes 1 and 1e5 times the rig's: every scale must give
// the truth. More than 40 views go through the unchecked form, which takes
// them (the checked form refuses them).
void expectSecondVersionAtLargeUnits(int captures) {
    const qxtest::RigCamera cam = qxtest::DefaultCamera();
    qxtest::RigConfig cfg = qxtest::OneCamera(cam);
    cfg.captures = captures;
    cfg.board.cols = 7;
    cfg.board.rows = 5;
    cfg.seed = 5;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int32_t views = static_cast<int32_t>(s.counts.size());
    const int32_t maxPoints = s.maxCount();
    const bool checked = views <= 40;
    uint64_t bytes = 0;
    ASSERT_EQ(checked ? QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes)
                      : _QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes),
              0);
    std::vector<double> buffer(bytes / sizeof(double) + 1);
    for (double scale : {1.0, 1e5}) {
        SCOPED_TRACE(testing::Message() << views << " views, square size " << cfg.board.square * scale);
        float K[9], dist[5], rms = -1;
        std::vector<float> poses(16 * static_cast<size_t>(views)), viewErr(views);
        const auto estimate = checked ? QXBI_CameraParaEstimate_32f_v2 : _QXBI_CameraParaEstimate_32f_v2;
        ASSERT_EQ(estimate(s.ids.data(), s.points.data(), s.counts.data(), maxPoints, views, K, dist, poses.data(),
                           viewErr.data(), &rms, buffer.data(), static_cast<float>(cfg.board.square * scale)),
                  0);
        EXPECT_LT(rms, 0.01f);
        EXPECT_NEAR(K[0], cam.fx, 1e-4 * cam.fx);
        EXPECT_NEAR(K[4], cam.fy, 1e-4 * cam.fy);
        EXPECT_NEAR(K[2], cam.cx, 0.05);
        EXPECT_NEAR(K[5], cam.cy, 0.05);
        int32_t at = 0;
        for (int32_t v = 0; v < views; ++v) {
            const double* T = s.views[v].pose;
            const double R[9] = {T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]};
            const double t[3] = {T[3] * scale, T[7] * scale, T[11] * scale};
            std::vector<float> board(s.board2d.begin() + 2 * at, s.board2d.begin() + 2 * (at + s.counts[v]));
            for (float& b : board) b = static_cast<float>(b * scale);
            expectPose(poses.data() + 16 * v, R, t, board, 1e-3);
            at += s.counts[v];
        }
    }
}

// The second version's estimator on a board of large units (square size 2e6,
// translations near 1e9) stopped short of the optimum for the reason above:
// five exact views gave, with status 0, an RMS error of 0.12 px, fx 803.2,
// fy 823.1 and cx 378.9 where the camera has 800, 801.6 and 323.5, and
// rotations 0.03 off. The first version, and the same rig in ordinary units,
// give the truth; so must every scale.
TEST(EstimatorsHostile, SecondVersionOnBoardsOfLargeUnits) { expectSecondVersionAtLargeUnits(5); }

// The same past 40 views, which the rerun on the scaled board once skipped:
// 41 exact views at square size 2e6 gave, with status 0, an RMS error of
// 0.084 px, fx 801.04 and cx 350.6 where the camera has 800 and 323.5.
TEST(EstimatorsHostile, SecondVersionOnManyViewsOfLargeUnits) { expectSecondVersionAtLargeUnits(41); }

// A board seen from afar has a second pose, tilted the other way about the
// line of sight, whose image differs only slightly; an optimisation started
// near it ends there. Three exact 4-point views gave, with status 0, errors
// of 0.04 to 0.36 px and translations 7% to 27% off. The second version's
// single-view pose also starts from that other pose and keeps the better
// result (by the rule above).
TEST(ExtrinsicHostile, SecondVersionPoseOfABoardTiltedTheOtherWay) {
    const FourPoints cases[] = {{{0.655936, -0.211819, -0.665318},
                                 {-39.64, -8.03, 471.51},
                                 {-102.53, -100.67, -59.07, -3.54, -103.01, -101.74, -73.08, -40.57}},
                                {{-0.882752, -0.322753, 1.463946},
                                 {0.76, 6.37, 509.90},
                                 {87.58, -97.21, 11.27, -101.87, 6.74, -103.65, 26.98, -100.90}},
                                {{-0.776778, -0.111426, 3.017348},
                                 {37.51, -17.90, 749.97},
                                 {21.23, 147.01, 24.16, 129.73, 34.19, 78.30, 39.98, 36.02}}};
    expectFourPointPoses(cases, 2);
}

}  // namespace
