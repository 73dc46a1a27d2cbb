// End-to-end single-camera calibration of rendered rig images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxbi_calib_corner.h"

namespace {

using namespace qxtest;

QXBI_SINGLE_CALIB_CFG CalibCfg(int cols, int rows, float square, int method) {
    QXBI_SINGLE_CALIB_CFG c{};
    c.board.cols = cols;
    c.board.rows = rows;
    c.board.boardType = 1;
    c.board.contrast = 30;
    c.board.searchWin = 3;
    c.board.winMode = 1;
    c.board.prefilter = 1;
    c.board.circularity = 75;
    c.board.shrink = 1;
    c.board.polarity = 1;
    c.estimate.cols = cols;
    c.estimate.rows = rows;
    c.estimate.squareSize = square;
    c.estimate.distCount = 2;
    c.estimate.method = method;
    return c;
}

TEST(CalibCornerE2E, Explore) {
    RigCamera cam = DefaultCamera(640, 480);
    const RigData rig = GenerateRig(ImageRig(cam, 9, 6, 10, 7));
    const RigImages imgs = RenderRigCamera(rig, 0);
    const std::vector<const uint8_t*> ptrs = imgs.Pointers();
    for (int method : {1, 2}) {
        const QXBI_SINGLE_CALIB_CFG cfg = CalibCfg(9, 6, 20, method);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(10, QXBI_SIZE{imgs.width, imgs.height}, &bytes), 0u);
        std::vector<uint8_t> buf(bytes);
        QXBI_CAMERA_PARA out{};
        const QXB_ALG_STATUS st =
            QXBI_SingleCameraCalib_8u(ptrs.data(), imgs.step, QXBI_SIZE{imgs.width, imgs.height}, 10, &out,
                                      reinterpret_cast<const uint32_t*>(&cfg), buf.data());
        std::printf("method %d st %x fx %f fy %f cx %f cy %f k1 %f k2 %f rms %f cov %f spread %f\n", method, st,
                    out.K[0], out.K[4], out.K[2], out.K[5], out.dist[0], out.dist[1], out.rms, out.coverage,
                    out.spread);
    }
    std::printf("truth fx %f fy %f cx %f cy %f views %zu\n", cam.fx, cam.fy, cam.cx + 0.5, cam.cy + 0.5,
                rig.cameras[0].views.size());
}

}  // namespace
