// Hostile callers of the stereo calibration, twentieth round: the board's
// world frame moved far from the board. Moving the frame by whole board
// units (exact in float) leaves the calibration problem as it was: the
// cameras, the stereo pose and the errors must come out as in the plain
// frame, and the board poses moved with the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_stereo_flow.h"
#include "stereo_flow_fixture.h"
#include "stereo_rig_fixture.h"

namespace {

// Moves the board frame's origin to (-ox, -oy) in the old frame: every board
// point gains (ox, oy) and each pose's translation loses R (ox, oy, 0), so
// every camera-frame point stays where it was.
void MoveBoardFrame(std::vector<float>& board, std::vector<float>& poses, double ox, double oy) {
    for (size_t i = 0; i < board.size(); i += 2) {
        board[i] = static_cast<float>(board[i] + ox);
        board[i + 1] = static_cast<float>(board[i + 1] + oy);
    }
    for (size_t i = 0; i < poses.size(); i += 16)
        for (int r = 0; r < 3; ++r) {
            const double t =
                double(poses[i + 4 * r + 3]) - double(poses[i + 4 * r]) * ox - double(poses[i + 4 * r + 1]) * oy;
            poses[i + 4 * r + 3] = static_cast<float>(t);
        }
}

struct FirstVersionRun {
    uint32_t status = 0;
    QXBI_CAMERA_PARA left{}, right{};
    QXBI_STEREO_CALIB_PARA stereo{};
    std::vector<float> leftPoses, rightPoses;
};

FirstVersionRun RunFirstVersion(const qxtest::StereoSet& base, uint32_t mode, double ox, double oy) {
    FirstVersionRun r;
    std::vector<float> lb = base.lb, rb = base.rb;
    r.leftPoses = base.lposes;
    r.rightPoses = base.rposes;
    MoveBoardFrame(lb, r.leftPoses, ox, oy);
    MoveBoardFrame(rb, r.rightPoses, ox, oy);
    r.left = base.left;
    r.right = base.right;
    // The start: focal lengths 1 % off and the right principal point 3 px off.
    r.left.K[0] *= 1.01f;
    r.right.K[4] *= 0.99f;
    r.right.K[2] += 3;
    const uint32_t m = static_cast<uint32_t>(base.maxCount);
    uint64_t size = 0;
    _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(base.n), m, &size);
    std::vector<uint64_t> buf(size / 8 + 1);
    uint8_t out[284] = {};
    testing::internal::CaptureStdout();
    r.status = _QXBI_StereoCalibPara(base.li.data(), lb.data(), base.lc.data(), base.ri.data(), rb.data(),
                                     base.rc.data(), m, base.n, mode, &r.left, r.leftPoses.data(), &r.right,
                                     r.rightPoses.data(), out, buf.data(), QXBI_STEREO_FIX_PARA{});
    testing::internal::GetCapturedStdout();
    std::memcpy(&r.stereo, out, sizeof r.stereo);
    return r;
}

void ExpectSameCamera(const QXBI_CAMERA_PARA& a, const QXBI_CAMERA_PARA& b) {
    for (int k : {0, 2, 4, 5}) EXPECT_NEAR(a.K[k], b.K[k], 1e-3) << "K " << k;
    for (int k : {0, 1}) EXPECT_NEAR(a.dist[k], b.dist[k], 1e-6) << "dist " << k;
}

// Views of an 8-view rig, the board frame moved by up to 2^20 board
// units along one or both axes. Before, the joint solver took its unit from
// the pose translations, which the far frame made 2^20 long: the 3-D
// residuals tying the stereo pose shrank below its stopping bounds and mode
// 3 stopped where its first step left it (2^20 away: stereo rotation
// 2.2e-4 rad off, error 0.0022 px where the plain frame gives 8.6e-6); the
// focal sweep (mode 4) picked fx 813 instead of 801 (2^17 away).
TEST(StereoCalibHostile20, BoardFrameFarAwayGivesThePlainResult) {
    const qxtest::StereoSet exact = qxtest::MakeStereoSet(8, 9, 6, 0.0);
    // Noisy views of more than 400 points, which the solver thins first.
    const qxtest::StereoSet dense = qxtest::MakeStereoSet(8, 25, 20, 0.3);
    struct Move {
        double ox, oy;
    };
    struct Case {
        const char* views;
        const qxtest::StereoSet* set;
        uint32_t mode;
        std::vector<Move> moves;  // the focal sweep runs seven calibrations: one move keeps it short
    };
    const Case cases[] = {
        {"exact", &exact, 1, {{1048576.0, -524288.0}}},
        {"exact", &exact, 3, {{131072.0, -65536.0}, {1048576.0, -524288.0}, {-1048576.0, 0.0}, {0.0, 262144.0}}},
        {"exact", &exact, 4, {{131072.0, -65536.0}}},
        {"noisy dense", &dense, 3, {{1048576.0, -1048576.0}}},
    };
    for (const Case& cs : cases) {
        const FirstVersionRun plain = RunFirstVersion(*cs.set, cs.mode, 0.0, 0.0);
        ASSERT_EQ(plain.status, 0u) << cs.views << " views, mode " << cs.mode;
        for (const Move& mv : cs.moves) {
            SCOPED_TRACE(testing::Message()
                         << cs.views << " views, mode " << cs.mode << ", frame moved by " << mv.ox << ", " << mv.oy);
            const FirstVersionRun far = RunFirstVersion(*cs.set, cs.mode, mv.ox, mv.oy);
            ASSERT_EQ(far.status, 0u);
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(far.stereo.R[k], plain.stereo.R[k], 1e-6) << "R " << k;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(far.stereo.T[k], plain.stereo.T[k], 1e-3) << "T " << k;
            EXPECT_NEAR(far.stereo.error, plain.stereo.error, 1e-6);
            ExpectSameCamera(far.left, plain.left);
            ExpectSameCamera(far.right, plain.right);
            // The poses come back in the moved frame: moved back, the plain
            // frame's, within the float rounding of translations near 2^20.
            std::vector<float> back[2] = {far.leftPoses, far.rightPoses};
            std::vector<float> none;
            for (auto& p : back) MoveBoardFrame(none, p, -mv.ox, -mv.oy);
            for (size_t i = 0; i < back[0].size(); i += 16)
                for (int k : {3, 7, 11}) {
                    EXPECT_NEAR(back[0][i + k], plain.leftPoses[i + k], 0.5) << "left pose " << i / 16;
                    EXPECT_NEAR(back[1][i + k], plain.rightPoses[i + k], 0.5) << "right pose " << i / 16;
                }
        }
    }
}

// The checked first flow on corner sets whose board ids start far from 0
// (board coordinates up to 5.2e6 units, all exact in float). Before, mode 3
// on ids from 16384 reported an error of 0.00143 px and a row check of
// 0.0011 px where ids from 0 give 7.9e-6 and 3.4e-5 (T 0.01 units off).
TEST(StereoFlowHostile20, BoardIdsFarFromZeroGiveThePlainResult) {
    qxtest::RigConfig cfg = qxtest::StereoPair(60);
    cfg.captures = 9;
    cfg.board.cols = 8;
    cfg.board.rows = 6;
    cfg.seed = 4;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    auto run = [&](int mode, int32_t from, QXBI_STEREO_CAMERA_PARA* rec) {
        qxtest::CornerArrays A = qxtest::FromRig(rig, 0), B = qxtest::FromRig(rig, 1);
        for (auto* a : {&A, &B})
            for (int32_t& id : a->ids) id += from;
        const QXBI_STEREO_ESTIMATE_CFG c = qxtest::estimateCfg(cfg, mode);
        uint64_t bytes = 0;
        EXPECT_EQ(QXBI_EstimateStereoPara_BufferSize(cfg.captures, &bytes), QXB_STS_OK);
        qxtest::Scratch buf(bytes);
        std::memset(rec, 0, sizeof *rec);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, cfg.captures, rec, &c, buf.data());
        testing::internal::GetCapturedStdout();
        return st;
    };
    for (int mode : {1, 3}) {
        QXBI_STEREO_CAMERA_PARA plain;
        ASSERT_EQ(run(mode, 0, &plain), QXB_STS_OK) << "mode " << mode;
        for (int32_t from : {1024, 16384, 262144}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", ids from " << from);
            QXBI_STEREO_CAMERA_PARA far;
            ASSERT_EQ(run(mode, from, &far), QXB_STS_OK);
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(far.stereo.R[k], plain.stereo.R[k], 1e-6) << "R " << k;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(far.stereo.T[k], plain.stereo.T[k], 1e-3) << "T " << k;
            EXPECT_NEAR(far.stereo.error, plain.stereo.error, 1e-6);
            EXPECT_NEAR(far.rowCheckMax, plain.rowCheckMax, 1e-5);
            ExpectSameCamera(far.left, plain.left);
            ExpectSameCamera(far.right, plain.right);
        }
    }
}

}  // namespace
