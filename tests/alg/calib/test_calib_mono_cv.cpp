// Second-version camera estimation against OpenCV's calibrateCamera with the
// identical model (fx, fy, cx, cy, k1, k2, p1, p2, k3, no skew) on noisy rig
// sets: errors against the truth and the final RMS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_cv.h"
#include "qxbi_calib_mono.h"

namespace {

struct Errors {
    double f = 0, c = 0, dist = 0, rms = 0;
};

TEST(MonoCalibCv, NoWorseThanCalibrateCamera) {
    qxtest::RigCamera cam = qxtest::DefaultCamera();
    const double d[5] = {-0.12, 0.08, 0.0012, -0.0008, -0.02};
    std::memcpy(cam.dist, d, sizeof(d));
    for (int captures : {5, 20, 40}) {
        SCOPED_TRACE(captures);
        qxtest::RigConfig cfg = qxtest::OneCamera(cam);
        cfg.captures = captures;
        cfg.noiseSigma = 0.3;
        cfg.seed = 100 + captures;
        const qxtest::RigData rig = qxtest::GenerateRig(cfg);
        const qxtest::RigCameraSet& s = rig.cameras[0];
        const int views = int(s.counts.size());
        ASSERT_GE(views, 5);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimate_BufferSize_v2(views, s.maxCount(), &bytes), 0);
        std::vector<uint8_t> buf(bytes);
        float K[9], dist[5], rms = -1;
        std::vector<float> poses(16 * views);
        ASSERT_EQ(
            QXBI_CameraParaEstimate_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), s.maxCount(), views, K, dist,
                                           poses.data(), nullptr, &rms, buf.data(), float(rig.config.board.square)),
            0);
        const qxtest::CvMonoResult cv = qxtest::CvCalibrateCamera(s, cam, 0);
        Errors ours, peer;
        ours.f = std::max(std::fabs(K[0] - cam.fx) / cam.fx, std::fabs(K[4] - cam.fy) / cam.fy);
        ours.c = std::max(std::fabs(K[2] - cam.cx), std::fabs(K[5] - cam.cy));
        peer.f = cv.errF;
        peer.c = cv.errC;
        for (int i = 0; i < 5; ++i) {
            ours.dist = std::max(ours.dist, std::fabs(double(dist[i]) - cam.dist[i]));
            peer.dist = std::max(peer.dist, std::fabs(cv.dist.at<double>(i) - cam.dist[i]));
        }
        std::printf("views %d: f %.3g/%.3g c %.3g/%.3g dist %.3g/%.3g rms %.7g/%.7g\n", views, ours.f, peer.f, ours.c,
                    peer.c, ours.dist, peer.dist, rms, cv.rms);
        // Both reach the same least-squares minimum; allow the last digits of
        // the float outputs.
        EXPECT_LE(ours.f, peer.f * 1.01 + 1e-6);
        EXPECT_LE(ours.c, peer.c * 1.01 + 1e-3);
        EXPECT_LE(ours.dist, peer.dist * 1.01 + 1e-5);
        EXPECT_LE(rms, cv.rms * (1 + 1e-5));
    }
}

}  // namespace
