// Second-version camera estimation through the graph optimiser: the
// optimisation from perturbed starts, held cameras, aliasing outputs, the
// estimators against the rig truth, the single-view pose, and the correction
// path with two extra boards a known distance apart. Scratch buffers are
// allocated with exactly the reported sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "calib_rig.h"
#include "correct_boards.h"
#include "qxbi_calib_mono.h"

namespace {

// The refusal code that the checked entry points return for a bad view count, maxPoints, square
// size or buffer request in the tests below. kErr is the code expected when an estimation that
// passes its checks still cannot produce a camera.
constexpr int32_t kBad = 0x10000019;
constexpr int32_t kErr = 0x10000000;
// One optimiser configuration shared by every RunOpti call, so the separate and aliased runs in
// HeldCameraAndAliasing differ only in where their arrays live.
const QXBI_MONO_CALIB_OPTI_CFG kCfg = {200, 0, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};

// The default camera with all five coefficients non-zero, so the tangential terms and k3 take part
// in every estimate below.
qxtest::RigCamera DistortedCamera() {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    const double d[5] = {-0.12, 0.08, 0.0012, -0.0008, -0.02};
    std::memcpy(cam.dist, d, sizeof(d));
    return cam;
}

// A single-camera rig. The generator is deterministic for a given seed (CornerSetLayout checks
// this), so each test fixes its own seed.
qxtest::RigData Rig(int captures, double noise, uint32_t seed) {
    qxtest::RigConfig cfg = qxtest::OneCamera(DistortedCamera());
    cfg.captures = captures;
    cfg.noiseSigma = noise;
    cfg.seed = seed;
    return qxtest::GenerateRig(cfg);
}

// Packs the truth in the order fx, fy, cx, cy, k1, k2, p1, p2, k3. Perturb, the cam[9] and
// flags[9] arrays of RunOpti and the tolerances of the tests all index this order.
void TruthVector(const qxtest::RigCamera& c, double v[9]) {
    const double t[9] = {c.fx, c.fy, c.cx, c.cy, c.dist[0], c.dist[1], c.dist[2], c.dist[3], c.dist[4]};
    std::memcpy(v, t, sizeof(t));
}

// ret starts at -1, so an OptiRun that was never filled in fails ASSERT_EQ(ret, 0).
struct OptiRun {
    int32_t ret = -1;
    double cam[9];
    std::vector<double> poses;
};

// Sizes the scratch from {maxCount, views} and preloads r.cam and r.poses with the start, because
// they are the output arrays. When alias is true, the input points at those same arrays. Otherwise
// it points at the separate copies startCam and startPoses. In both cases the caller's cam and
// poses are copied, never written.
OptiRun RunOpti(const qxtest::RigCameraSet& s, const double cam[9], const uint32_t flags[9],
                const std::vector<double>& poses, bool alias) {
    // The points per view come first, then the view count. This is the same pair the process call
    // works with.
    const int32_t size[2] = {s.maxCount(), int32_t(s.counts.size())};
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_MONO_CALIB_OPTI_BufferSize(size, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    OptiRun r;
    std::memcpy(r.cam, cam, sizeof(r.cam));
    r.poses = poses;
    std::vector<double> startPoses = poses;
    double startCam[9];
    std::memcpy(startCam, cam, sizeof(startCam));
    // The fields are the image points, the board points, the per-view counts, the view count, a
    // field that is 0 in every call here, the starting camera, the nine hold flags and the
    // starting poses.
    const QXBI_MONO_CALIB_OPTI_INPUT in = {s.points.data(),
                                           s.board2d.data(),
                                           s.counts.data(),
                                           int32_t(s.counts.size()),
                                           0,
                                           alias ? r.cam : startCam,
                                           flags,
                                           alias ? r.poses.data() : startPoses.data()};
    // The optimised camera goes to out[0] and the poses to out[1], written over the start values
    // loaded above.
    void* out[2] = {r.cam, r.poses.data()};
    r.ret = QXBI_MONO_CALIB_OPTI_Process(&in, out, &kCfg, buf.data());
    return r;
}

// Concatenates each view's row-major 4x4 pose in view order. The indices 3, 7 and 11 used below
// are therefore the translation x, y and z.
std::vector<double> TruePoses(const qxtest::RigCameraSet& s) {
    std::vector<double> p;
    for (const auto& v : s.views) p.insert(p.end(), v.pose, v.pose + 16);
    return p;
}

// Start: camera off by a few per cent, no distortion, poses shifted.
void Perturb(const double truth[9], std::vector<double>& poses, double cam[9]) {
    // The start is 4% high in fx, 3% low in fy and 8 and 6 pixels off in the centre, with all
    // distortion zero. The optimiser has to recover all nine values.
    cam[0] = truth[0] * 1.04;
    cam[1] = truth[1] * 0.97;
    cam[2] = truth[2] + 8;
    cam[3] = truth[3] - 6;
    for (int i = 4; i < 9; ++i) cam[i] = 0;
    // poses.size() / 16 is the view count. Each view's translation moves by (4, -3, 10) in board
    // units, while its rotation stays exact.
    for (size_t v = 0; v < poses.size() / 16; ++v) {
        poses[16 * v + 3] += 4;
        poses[16 * v + 7] -= 3;
        poses[16 * v + 11] += 10;
    }
}

// The rig is noise-free, so the minimum is the truth itself. Intrinsics must match to 0.1% of
// their value, distortion to 2e-3 absolute.
TEST(MonoCalibOpti, PerturbedStartReachesTruth) {
    const qxtest::RigData rig = Rig(12, 0.0, 7);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    double truth[9], cam[9];
    TruthVector(rig.config.cameras[0], truth);
    std::vector<double> poses = TruePoses(s);
    Perturb(truth, poses, cam);
    const uint32_t flags[9] = {};
    const OptiRun r = RunOpti(s, cam, flags, poses, false);
    ASSERT_EQ(r.ret, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.cam[i], truth[i], 1e-3 * std::fabs(truth[i])) << i;
    for (int i = 4; i < 9; ++i) EXPECT_NEAR(r.cam[i], truth[i], 2e-3) << i;
    const std::vector<double> tp = TruePoses(s);
    // i % 4 == 3 picks the translation column (and the constant 1 at index 15), which gets 0.5 in
    // board units. The rotation entries must match to 1e-3.
    for (size_t i = 0; i < tp.size(); ++i) EXPECT_NEAR(r.poses[i], tp[i], (i % 4 == 3) ? 0.5 : 1e-3) << i;
}

// Every flag non-zero holds the whole camera; outputs aliasing the starting
// arrays give what separate arrays give.
TEST(MonoCalibOpti, HeldCameraAndAliasing) {
    // Noisy points, so the camera held by the flags is tested against a start that is not the
    // minimum.
    const qxtest::RigData rig = Rig(8, 0.2, 9);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    double truth[9], cam[9];
    TruthVector(rig.config.cameras[0], truth);
    std::vector<double> poses = TruePoses(s);
    Perturb(truth, poses, cam);
    // Flag values 1, 2 and 7 are all non-zero. With every flag set, the returned camera must equal
    // the perturbed start bit for bit, whatever the poses do.
    for (uint32_t flag : {1u, 2u, 7u}) {
        uint32_t flags[9];
        for (uint32_t& f : flags) f = flag;
        const OptiRun r = RunOpti(s, cam, flags, poses, false);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(std::memcmp(r.cam, cam, sizeof(cam)), 0) << flag;
    }
    const uint32_t none[9] = {};
    // Same start and same settings. Run a reads from separate copies, run b reads from its own
    // output arrays, and the two results must be bitwise equal.
    const OptiRun a = RunOpti(s, cam, none, poses, false);
    const OptiRun b = RunOpti(s, cam, none, poses, true);
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(b.ret, 0);
    EXPECT_EQ(std::memcmp(a.cam, b.cam, sizeof(a.cam)), 0);
    EXPECT_EQ(a.poses, b.poses);
}

// The poses and per-view errors are prefilled with -7 by RunEstimate, so a slot the estimator
// never writes stands out.
struct EstRun {
    int32_t ret = -1;
    float K[9], dist[5], rms = -1;
    std::vector<float> poses, viewErr;
};

// checked picks the QXBI_ entry point or the underscore-prefixed one. One auto variable holds
// either, so they share a signature. The square is fixed at 20, so a rig with another square would
// give poses and errors for the wrong board size.
EstRun RunEstimate(const qxtest::RigCameraSet& s, bool withViewErr, bool checked = true) {
    const int views = int(s.counts.size());
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, s.maxCount(), &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    EstRun r;
    r.poses.assign(16 * views, -7.f);
    r.viewErr.assign(views, -7.f);
    // A function pointer, so both variants run with identical arguments.
    auto fn = checked ? QXBI_CameraParaEstimate_32f_v2 : _QXBI_CameraParaEstimate_32f_v2;
    r.ret = fn(s.ids.data(), s.points.data(), s.counts.data(), s.maxCount(), views, r.K, r.dist, r.poses.data(),
               withViewErr ? r.viewErr.data() : nullptr, &r.rms, buf.data(), float(20));
    return r;
}

TEST(MonoCalibEstimate, NoiseFreeTruthAndErrors) {
    const qxtest::RigData rig = Rig(10, 0.0, 11);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    // RunEstimate passes 20 as the square, so the rig's board must really have 20-unit squares for
    // the pose translations to match.
    ASSERT_EQ(rig.config.board.square, 20);
    double truth[9];
    TruthVector(rig.config.cameras[0], truth);
    const EstRun r = RunEstimate(s, true);
    ASSERT_EQ(r.ret, 0);
    EXPECT_NEAR(r.K[0], truth[0], 0.05);
    EXPECT_NEAR(r.K[4], truth[1], 0.05);
    EXPECT_NEAR(r.K[2], truth[2], 0.05);
    EXPECT_NEAR(r.K[5], truth[3], 0.05);
    // K[1] is the skew slot, and this model has no skew, so it must be exactly 0.
    EXPECT_EQ(r.K[1], 0.f);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(r.dist[i], truth[4 + i], 1e-3) << i;
    EXPECT_LT(r.rms, 1e-3);
    // rms is the point-weighted mean of the per-view errors.
    double num = 0, den = 0;
    // Example: two views with 10 and 30 points and errors 1 and 2 give sqrt((1·10 + 4·30) / 40) =
    // sqrt(3.25) ≈ 1.80. This is not the plain mean of 1.5.
    for (size_t v = 0; v < s.counts.size(); ++v) {
        num += double(r.viewErr[v]) * r.viewErr[v] * s.counts[v];
        den += s.counts[v];
    }
    EXPECT_NEAR(r.rms, std::sqrt(num / den), 1e-6);
    // Leaving out the per-view errors (nullptr) must not change the estimate: K and rms are
    // compared bit for bit.
    const EstRun n = RunEstimate(s, false);
    ASSERT_EQ(n.ret, 0);
    EXPECT_EQ(std::memcmp(n.K, r.K, sizeof(r.K)), 0);
    EXPECT_EQ(n.rms, r.rms);
}

// The scratch here is a bare 64 bytes rather than the reported size, and every call expects a
// non-zero code.
TEST(MonoCalibEstimate, CheckedRefusals) {
    const qxtest::RigData rig = Rig(6, 0.0, 13);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    std::vector<uint8_t> buf(64);
    float K[9], dist[5], rms;
    std::vector<float> poses(16 * s.counts.size());
    const int views = int(s.counts.size());
    const int32_t* ids = s.ids.data();
    const float* img = s.points.data();
    // A null id array gives its own code, distinct from kBad.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f_v2(nullptr, img, s.counts.data(), s.maxCount(), views, K, dist, poses.data(),
                                             nullptr, &rms, buf.data(), 20.f),
              0x10000014);
    // Four views are refused. CalibrateCamera-style comparisons elsewhere require at least five.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f_v2(ids, img, s.counts.data(), s.maxCount(), 4, K, dist, poses.data(), nullptr,
                                             &rms, buf.data(), 20.f),
              kBad);
    // A square of zero is refused.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f_v2(ids, img, s.counts.data(), s.maxCount(), views, K, dist, poses.data(),
                                             nullptr, &rms, buf.data(), 0.f),
              kBad);
    // A view above the declared maxPoints would overrun the scratch.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f_v2(ids, img, s.counts.data(), s.maxCount() - 1, views, K, dist, poses.data(),
                                             nullptr, &rms, buf.data(), 20.f),
              kBad);
    uint64_t bytes = 0;
    // A request for 41 views of 88 points is refused. With 5 views and a null output, the code is
    // the null-pointer one instead.
    EXPECT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(41, 88, &bytes), kBad);
    EXPECT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(5, 88, nullptr), 0x10000014);
}

// The single-view pose uses a camera that is given, not estimated, on the noise-free view 1 of
// three captures.
TEST(MonoCalibExtrins, SingleViewPoseWithCameraHeld) {
    const qxtest::RigData rig = Rig(3, 0.0, 17);
    const qxtest::RigCamera& c = rig.config.cameras[0];
    const qxtest::RigView& v = rig.cameras[0].views[1];
    const float K[9] = {float(c.fx), 0, float(c.cx), 0, float(c.fy), float(c.cy), 0, 0, 1};
    float dist[5];
    for (int i = 0; i < 5; ++i) dist[i] = float(c.dist[i]);
    float Kc[9], dc[5];
    std::memcpy(Kc, K, sizeof(K));
    std::memcpy(dc, dist, sizeof(dist));
    // ids holds (col, row) pairs, so the corner count is half its length.
    const int n = int(v.ids.size() / 2);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    float pose[16], err = -1;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(v.board2d.data(), v.image.data(), n, Kc, dc, pose, &err, buf.data()),
              0);
    // The camera and distortion are inputs only: after the call they must be unchanged bit for
    // bit.
    EXPECT_EQ(std::memcmp(Kc, K, sizeof(K)), 0);
    EXPECT_EQ(std::memcmp(dc, dist, sizeof(dist)), 0);
    // Only the 3x4 part is compared. Translation, at indices 3, 7 and 11, gets 0.05, rotation
    // 1e-4.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(pose[i], v.pose[i], (i % 4 == 3) ? 0.05 : 1e-4) << i;
    EXPECT_LT(err, 1e-3);
    // Three correspondences are refused with kBad.
    EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f_v2(v.board2d.data(), v.image.data(), 3, Kc, dc, pose, &err, buf.data()),
              kBad);
}

// The correction path adds boards A and B, 48 points each, generated d = 60 apart, to the ordinary
// views.
TEST(CorrectCalib, GraphFormOnTwoBoards) {
    const qxtest::RigData rig = Rig(8, 0.0, 19);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& truthCam = rig.config.cameras[0];
    const double d = 60;
    const qxtest::CorrectSet c = qxtest::MakeCorrectSet(truthCam, d);
    const int views = int(s.counts.size());
    // maxPts must cover the 48-point boards as well as the largest view, so it is at least 48.
    const int maxPts = std::max(s.maxCount(), 48);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    float K[9], dist[5], poseA[16], poseB[16], rms = -1;
    std::vector<float> poses(16 * views);
    // The array holds one error per view plus two more. All entries start at -1, and the check
    // after the call requires every one, the two extra slots included, to be written non-negative
    // and tiny.
    std::vector<float> viewErr(views + 2, -1.f);
    ASSERT_EQ(
        QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views, c.idsA.data(),
                                           c.imgA.data(), 48, c.idsB.data(), c.imgB.data(), 48, K, dist, poses.data(),
                                           poseA, poseB, viewErr.data(), &rms, buf.data(), 20.f, float(d), 0.1f, 1.f),
        0);
    EXPECT_NEAR(K[0], truthCam.fx, 0.1);
    EXPECT_NEAR(K[4], truthCam.fy, 0.1);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(poseA[i], c.poseA[i], (i % 4 == 3) ? 0.1 : 1e-4) << i;
        EXPECT_NEAR(poseB[i], c.poseB[i], (i % 4 == 3) ? 0.1 : 1e-4) << i;
    }
    for (float e : viewErr) EXPECT_TRUE(e >= 0 && e < 1e-3);
    EXPECT_LT(rms, 1e-3);
    // Height of A's centre over B's plane: z of A's origin in B's frame.
    double h = 0;
    // poseB's third rotation column is B's plane normal in camera coordinates. Dotting it with the
    // vector from B's origin to A's gives A's z in B's frame. Example: normal (0,0,1) with origins
    // at z 600 and 540 gives h = -60, so |h| = 60.
    for (int r = 0; r < 3; ++r) h += poseB[4 * r + 2] * (poseA[4 * r + 3] - poseB[4 * r + 3]);
    EXPECT_NEAR(std::fabs(h), d, 0.1);

    // Five views pass the view check but the initialisation needs six.
    uint64_t five = 0;
    // Five views are refused by the buffer size of the unchecked correction path, because its
    // initialisation needs six.
    EXPECT_EQ(_QXBI_CameraCorrectParaEstimate_BufferSize(5, maxPts, &five), kBad);
    // countA above maxPoints is refused, nothing written.
    float canary[16];
    // The canary fills poseA before the refused call, so any write to it would show in the memcmp.
    std::fill(canary, canary + 16, 123.f);
    std::memcpy(poseA, canary, sizeof(canary));
    // maxPoints is 40 and countB is 40, but countA is 48, above maxPoints, so the call is refused
    // with kBad.
    EXPECT_EQ(
        QXBI_CameraCorrectParaEstimate_32f(s.ids.data(), s.points.data(), s.counts.data(), 40, views, c.idsA.data(),
                                           c.imgA.data(), 48, c.idsB.data(), c.imgB.data(), 40, K, dist, poses.data(),
                                           poseA, poseB, nullptr, &rms, buf.data(), 20.f, float(d), 0.1f, 1.f),
        kBad);
    EXPECT_EQ(std::memcmp(poseA, canary, sizeof(canary)), 0);
}

// The boards are always generated 60 apart, while the claimed distance is either 60 or 2% more.
// The plain unchecked estimate is the reference.
TEST(CorrectCalib, IterativeFormCorrectsFx) {
    const qxtest::RigData rig = Rig(8, 0.0, 23);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& truthCam = rig.config.cameras[0];
    const int views = int(s.counts.size());
    const int maxPts = std::max(s.maxCount(), 48);
    uint64_t bytes = 0;
    ASSERT_EQ(_QXBI_CameraCorrectParaEstimateOri_BufferSize(views, maxPts, &bytes), 0);
    std::vector<uint8_t> buf(bytes);
    // The unchecked estimator runs on the same views, so the two K arrays can be compared bit for
    // bit.
    const EstRun plain = RunEstimate(s, false, false);
    ASSERT_EQ(plain.ret, 0);
    for (double d : {60.0, 60.0 * 1.02}) {
        SCOPED_TRACE(d);
        // The truth distance is always 60, whatever d claims.
        const qxtest::CorrectSet c = qxtest::MakeCorrectSet(truthCam, 60.0);
        float K[9], dist[5], poseA[16], poseB[16], rms = -1;
        std::vector<float> poses(16 * views);
        ASSERT_EQ(_QXBI_CameraCorrectParaEstimateOri_32f(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views,
                                                         c.idsA.data(), c.imgA.data(), 48, c.idsB.data(), c.imgB.data(),
                                                         48, K, dist, poses.data(), poseA, poseB, nullptr, &rms,
                                                         buf.data(), 20.f, float(d)),
                  0);
        // d is one of two literals, so exact comparison is sound.
        if (d == 60.0) {
            // Within one unit at once: the plain estimate stands.
            EXPECT_EQ(std::memcmp(K, plain.K, sizeof(K)), 0);
        } else {
            // fx pulled up with the claimed distance.
            EXPECT_GT(K[0], plain.K[0] * 1.005f);
        }
        // Whatever the claim, the error must stay a real number.
        EXPECT_TRUE(std::isfinite(rms));
    }
}

// A fixed focal length that is not positive gives no camera (every v equals
// cy with fy = 0): both graph estimators fail and leave the outputs alone.
TEST(MonoCalibEstimate, NonPositiveFixedFocalLengthIsAFailure) {
    // One scratch sized by the larger of the two reported sizes serves both estimators.
    const qxtest::RigData rig = Rig(6, 0.0, 13);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int views = int(s.counts.size());
    const int maxPts = std::max(s.maxCount(), 48);
    const qxtest::CorrectSet c = qxtest::MakeCorrectSet(rig.config.cameras[0], 60);
    uint64_t estBytes = 0, corrBytes = 0;
    ASSERT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, maxPts, &estBytes), 0);
    ASSERT_EQ(QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPts, &corrBytes), 0);
    std::vector<uint8_t> buf(std::max(estBytes, corrBytes));
    const float distFix[5] = {};
    const uint32_t distFlags[5] = {};
    // The pairs are (K index, value): fx fixed at -10, and fy fixed at 0. The hold flag is set for
    // that entry only.
    const std::pair<int, float> fixedFocal[] = {{0, -10.0f}, {4, 0.0f}};
    for (const auto& [k, value] : fixedFocal) {
        SCOPED_TRACE(testing::Message() << "K[" << k << "] fixed at " << value);
        // A valid camera that starts each case afresh. Only entry k is overwritten, so one bad
        // focal length is tested at a time.
        float Kfix[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
        uint32_t Kflags[9] = {};
        Kfix[k] = value;
        Kflags[k] = 1;
        float K[9], dist[5], poseA[16], poseB[16], rms = -7.f;
        // K and rms start at -7. A failed call must leave them at that value, which the final
        // checks confirm.
        std::fill(K, K + 9, -7.f);
        std::vector<float> poses(16 * views);
        EXPECT_EQ(QXBI_CameraParaEstimateFixPara_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), maxPts, views,
                                                        Kfix, Kflags, distFix, distFlags, K, dist, poses.data(),
                                                        nullptr, &rms, buf.data(), 20.f),
                  kErr);
        EXPECT_EQ(QXBI_CameraCorrectParaEstimateFixPara_32f(
                      s.ids.data(), s.points.data(), s.counts.data(), maxPts, views, c.idsA.data(), c.imgA.data(), 48,
                      c.idsB.data(), c.imgB.data(), 48, Kfix, Kflags, distFix, distFlags, K, dist, poses.data(), poseA,
                      poseB, nullptr, &rms, buf.data(), 20.f, 60.f, 0.1f, 1.f),
                  kErr);
        // K[0] and rms still at -7 show that nothing was written on failure.
        EXPECT_EQ(K[0], -7.f);
        EXPECT_EQ(rms, -7.f);
    }
}

}  // namespace
