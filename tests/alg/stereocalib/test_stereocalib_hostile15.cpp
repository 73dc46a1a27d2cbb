// Hostile callers, fifteenth round: the stereo calibration with the cameras
// exchanged, which describes the same rig.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

struct Out {
    uint32_t st = ~0u;
    QXBI_CAMERA_PARA L{}, R{};
    std::vector<float> lp, rp;
    uint8_t out[284];
    const QXBI_STEREO_CALIB_PARA& res() const { return *reinterpret_cast<const QXBI_STEREO_CALIB_PARA*>(out); }
};

// Runs mode on s with the cameras exchanged on request.
Out run(const StereoSet& s, uint32_t mode, bool swap) {
    Out o;
    o.L = swap ? s.right : s.left;
    o.R = swap ? s.left : s.right;
    o.lp = swap ? s.rposes : s.lposes;
    o.rp = swap ? s.lposes : s.rposes;
    std::memset(o.out, 0, sizeof o.out);
    uint64_t size = 0;
    _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(s.n), static_cast<uint32_t>(s.maxCount), &size);
    std::vector<double> buf(size / 8 + 1);
    QXBI_STEREO_FIX_PARA fix{};
    testing::internal::CaptureStdout();
    if (!swap)
        o.st = _QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(),
                                     static_cast<uint32_t>(s.maxCount), s.n, mode, &o.L, o.lp.data(), &o.R, o.rp.data(),
                                     o.out, buf.data(), fix);
    else
        o.st = _QXBI_StereoCalibPara(s.ri.data(), s.rb.data(), s.rc.data(), s.li.data(), s.lb.data(), s.lc.data(),
                                     static_cast<uint32_t>(s.maxCount), s.n, mode, &o.L, o.lp.data(), &o.R, o.rp.data(),
                                     o.out, buf.data(), fix);
    testing::internal::GetCapturedStdout();
    return o;
}

// Every mode with the cameras exchanged: the same total error, each camera
// record and its poses as before under its new side, and the stereo pose
// inverted (R to R^T, T to -R^T T).
TEST(StereoCalibHostile15, ExchangedCamerasInvertTheStereoPose) {
    const StereoSet s = MakeStereoSet(8, 9, 6, 0.3, 7);
    for (uint32_t mode : {1u, 2u, 3u, 4u, 5u}) {
        const Out a = run(s, mode, false), b = run(s, mode, true);
        ASSERT_EQ(a.st, 0u) << mode;
        ASSERT_EQ(b.st, 0u) << mode;
        EXPECT_NEAR(b.res().error, a.res().error, 1e-5 * a.res().error) << mode;
        for (int i = 0; i < 3; ++i) {
            double t = 0;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(b.res().R[3 * i + k], a.res().R[3 * k + i], 1e-6) << mode << " " << i << k;
                t -= double(a.res().R[3 * k + i]) * a.res().T[k];
            }
            EXPECT_NEAR(b.res().T[i], t, 1e-4) << mode << " " << i;
        }
        for (int k : {0, 2, 4, 5}) {
            EXPECT_NEAR(b.R.K[k], a.L.K[k], 1e-3) << mode << " " << k;
            EXPECT_NEAR(b.L.K[k], a.R.K[k], 1e-3) << mode << " " << k;
        }
        for (int k : {0, 1}) {
            EXPECT_NEAR(b.R.dist[k], a.L.dist[k], 1e-5) << mode << " " << k;
            EXPECT_NEAR(b.L.dist[k], a.R.dist[k], 1e-5) << mode << " " << k;
        }
        for (size_t k = 0; k < a.lp.size(); ++k) {
            EXPECT_NEAR(b.rp[k], a.lp[k], 1e-3 * (1 + std::fabs(a.lp[k]))) << mode << " " << k;
            EXPECT_NEAR(b.lp[k], a.rp[k], 1e-3 * (1 + std::fabs(a.rp[k]))) << mode << " " << k;
        }
    }
}

}  // namespace
