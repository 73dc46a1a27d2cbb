// Hostile callers, sixteenth round: the RGB-D calibration (process type 8)
// and the RGB-D stereo calibration (process type 10) with the captures given
// in other orders, and the RGB-D calibration with the lengths given in
// another unit. The problem stays the same, so every result must stay where
// the first call put it, within the rounding of least-squares fits summed in
// another order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "rgbd_record.h"
#include "rgbd_rig_fixture.h"

namespace {

using namespace qxtest;
using qx::stereocalib::CameraBlock;
using qx::stereocalib::StereoRecord;

constexpr int kCaptures = 6;
constexpr double kHeight = 60;

struct Scene {
    RigData rig;
    std::vector<RigImages> images;  // left, right, RGB
    std::vector<RigImages> extra;   // per camera: board 1, board 2
};

const Scene& ThreeCameraScene() {
    static const Scene* s = [] {
        auto* p = new Scene;
        const RigConfig cfg = RgbdRigConfig(3, kCaptures, 1, 3);
        p->rig = GenerateRig(cfg);
        for (int c = 0; c < 3; ++c) p->images.push_back(RenderRigCamera(p->rig, c));
        p->extra = RenderExtraBoards(cfg, 0.5 * (cfg.distanceMin + cfg.distanceMax), kHeight);
        return p;
    }();
    return *s;
}

// The orders tried: as rendered, reversed, rotated by two, pairs swapped.
std::vector<std::vector<int>> Orders() {
    std::vector<int> id(kCaptures);
    for (int i = 0; i < kCaptures; ++i) id[static_cast<size_t>(i)] = i;
    std::vector<int> rev(id.rbegin(), id.rend());
    std::vector<int> rot = id;
    std::rotate(rot.begin(), rot.begin() + 2, rot.end());
    std::vector<int> sw = id;
    for (size_t i = 0; i + 1 < sw.size(); i += 2) std::swap(sw[i], sw[i + 1]);
    return {id, rev, rot, sw};
}

std::string Name(const std::vector<int>& order) {
    std::string s;
    for (int i : order) s += std::to_string(i);
    return s;
}

// Tolerances of a comparison: relative for matrix entries and lengths
// (against at least 1), absolute for rotations and distortion terms. The
// sixth-order radial term is weakly determined by a 9 x 6 board and moves
// most.
struct Tol {
    double relative = 1e-3;
    double rotation = 1e-5;
    double dist = 1e-3;
    double k3 = 1e-3;
};

void ExpectNearRel(double a, double b, double rel, const char* what, int i) {
    EXPECT_NEAR(a, b, rel * std::max(1.0, std::fabs(a))) << what << i;
}

void ExpectSameCamera(const CameraBlock& a, const CameraBlock& b, const Tol& t) {
    for (int i = 0; i < 9; ++i) ExpectNearRel(a.K[i], b.K[i], t.relative, "K", i);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(a.dist[i], b.dist[i], i == 4 ? t.k3 : t.dist) << "dist" << i;
}

// Two stereo records, the second's translations divided by unit first.
void ExpectSameStereo(const StereoRecord& a, StereoRecord b, float unit, const Tol& t) {
    for (int i = 0; i < 3; ++i) b.T[i] /= unit;
    for (int i = 0; i < 3; ++i) b.P2[4 * i + 3] /= unit;
    {
        SCOPED_TRACE("left");
        ExpectSameCamera(a.left, b.left, t);
    }
    {
        SCOPED_TRACE("right");
        ExpectSameCamera(a.right, b.right, t);
    }
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.R[i], b.R[i], t.rotation) << "R" << i;
    for (int i = 0; i < 3; ++i) ExpectNearRel(a.T[i], b.T[i], t.relative, "T", i);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.R1[i], b.R1[i], t.rotation) << "R1" << i;
    for (int i = 0; i < 12; ++i) ExpectNearRel(a.P1[i], b.P1[i], t.relative, "P1", i);
    for (int i = 0; i < 12; ++i) ExpectNearRel(a.P2[i], b.P2[i], t.relative, "P2", i);
}

// Type 8 on the scene's captures in `order`, lengths times `unit`, with the
// focal correction on (1) or off (2) and its tolerance (a length, 0..10).
QXB_ALG_STATUS RunThreeCameras(const std::vector<int>& order, float unit, int32_t correction, int32_t tolerance,
                               std::vector<uint8_t>* out) {
    const Scene& s = ThreeCameraScene();
    _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT in;
    std::memset(&in, 0, sizeof in);
    for (int i = 0; i < kCaptures; ++i) {
        const size_t k = static_cast<size_t>(order[static_cast<size_t>(i)]);
        in.stLeft[i] = Mono(s.images[0], k);
        in.stRight[i] = Mono(s.images[1], k);
        in.stColour[i] = Mono(s.images[2], k);
    }
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k) in.stFurther[2 * c + k] = Mono(s.extra[static_cast<size_t>(c)], k);
    in.nViews = kCaptures;
    in.nBoardType = 1;
    in.fSquareSize = kRigSquare * unit;
    in.fValue = static_cast<float>(kHeight) * unit;
    std::vector<int32_t> boards(40, 1);
    in.pList1 = boards.data();
    out->assign(1368, 0);
    CalibEngine e;
    EXPECT_EQ(e.make(0x10, 10), 0u);
    EXPECT_EQ(e.set(1025, correction), 0u);
    EXPECT_EQ(e.set(1026, tolerance), 0u);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 8, &in, sizeof in, out->data(), out->size());
    testing::internal::GetCapturedStdout();
    return st;
}

// The type-8 outputs: the left-right record, the RGB camera, the
// rectified-left-to-RGB pose (translations divided by unit) and the RGB
// camera's rectified focal lengths and centre.
void ExpectSameThreeCameras(const std::vector<uint8_t>& first, const std::vector<uint8_t>& out, float unit,
                            const Tol& t) {
    StereoRecord a, b;
    std::memcpy(&a, first.data(), sizeof a);
    std::memcpy(&b, out.data(), sizeof b);
    ExpectSameStereo(a, b, unit, t);
    CameraBlock ra, rb;
    std::memcpy(&ra, first.data() + 1032, sizeof ra);
    std::memcpy(&rb, out.data() + 1032, sizeof rb);
    {
        SCOPED_TRACE("RGB");
        ExpectSameCamera(ra, rb, t);
    }
    float pa[16], pb[16], fa[4], fb[4];
    std::memcpy(pa, first.data() + 1288, sizeof pa);
    std::memcpy(pb, out.data() + 1288, sizeof pb);
    std::memcpy(fa, first.data() + 1352, sizeof fa);
    std::memcpy(fb, out.data() + 1352, sizeof fb);
    for (int i = 0; i < 16; ++i) {
        if (i % 4 == 3 && i < 12)
            ExpectNearRel(pa[i], pb[i] / unit, t.relative, "pose", i);
        else
            EXPECT_NEAR(pa[i], pb[i], t.rotation) << "pose" << i;
    }
    for (int i = 0; i < 4; ++i) ExpectNearRel(fa[i], fb[i], t.relative, "focal", i);
}

TEST(RgbdOrders, CalibrationOfThreeCamerasDoesNotDependOnTheCaptureOrder) {
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        std::vector<uint8_t> first, out;
        for (const std::vector<int>& order : Orders()) {
            SCOPED_TRACE(Name(order));
            ASSERT_EQ(RunThreeCameras(order, 1.0f, correction, 10, &out), 0u);
            if (first.empty())
                first = out;
            else
                ExpectSameThreeCameras(first, out, 1.0f, Tol{});
        }
    }
}

// The lengths in another unit. The focal correction's tolerance is a length
// of its own (0..10): at 0 every pass runs in every unit.
TEST(RgbdOrders, CalibrationOfThreeCamerasFollowsTheLengthUnit) {
    Tol t;
    t.relative = 5e-3;
    t.rotation = 5e-5;
    t.k3 = 1e-2;
    const std::vector<int> order = Orders()[0];
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        std::vector<uint8_t> first, out;
        for (float unit : {1.0f, 2.0f, 0.5f, 64.0f, 1.0f / 64}) {
            SCOPED_TRACE(unit);
            ASSERT_EQ(RunThreeCameras(order, unit, correction, 0, &out), 0u);
            if (first.empty())
                first = out;
            else
                ExpectSameThreeCameras(first, out, unit, t);
        }
    }
}

TEST(RgbdOrders, StereoCalibrationDoesNotDependOnTheCaptureOrder) {
    const Scene& s = ThreeCameraScene();
    for (int32_t correction : {2, 1}) {
        SCOPED_TRACE(correction == 1 ? "correction on" : "correction off");
        std::vector<uint8_t> first;
        for (const std::vector<int>& order : Orders()) {
            SCOPED_TRACE(Name(order));
            _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT in;
            std::memset(&in, 0, sizeof in);
            for (int i = 0; i < kCaptures; ++i) {
                const size_t k = static_cast<size_t>(order[static_cast<size_t>(i)]);
                in.stLeft[i] = Mono(s.images[0], k);
                in.stRight[i] = Mono(s.images[1], k);
            }
            in.nViews = kCaptures;
            for (int k = 0; k < 2; ++k) {
                in.stFurther[k] = Mono(s.extra[0], static_cast<size_t>(k));
                in.stFurther[2 + k] = Mono(s.extra[1], static_cast<size_t>(k));
            }
            in.nBoardType = 1;
            in.fSquareSize = kRigSquare;
            in.fValue = static_cast<float>(kHeight);
            std::vector<uint8_t> out(1032, 0);
            CalibEngine e;
            ASSERT_EQ(e.make(0x10, 10), 0u);
            ASSERT_EQ(e.set(1025, correction), 0u);
            testing::internal::CaptureStdout();
            const QXB_ALG_STATUS st = QXB3D_BINOSTEREO_Process(e.handle, 10, &in, sizeof in, out.data(), out.size());
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(st, 0u);
            if (first.empty()) {
                first = out;
                continue;
            }
            StereoRecord a, b;
            std::memcpy(&a, first.data(), sizeof a);
            std::memcpy(&b, out.data(), sizeof b);
            ExpectSameStereo(a, b, 1.0f, Tol{});
        }
    }
}

}  // namespace
