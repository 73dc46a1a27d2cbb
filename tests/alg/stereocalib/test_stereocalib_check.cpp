// Row and 3-D checks on rig stereo sets built from the rig's truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qxbi_stereo_check.h"
#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

struct CheckSet {
    StereoSet s;
    std::vector<int32_t> lids, rids, lpat, rpat;
    QXBI_STEREO_CAMERA_PARA rec;
    uint32_t n;
};

CheckSet MakeCheckSet(double noise) {
    CheckSet c;
    c.s = MakeStereoSet(6, 9, 7, noise, 9);
    for (int cam = 0; cam < 2; ++cam)
        for (const RigView& v : c.s.rig.cameras[cam].views) {
            auto& ids = cam == 0 ? c.lids : c.rids;
            ids.insert(ids.end(), v.ids.begin(), v.ids.end());
            auto& pat = cam == 0 ? c.lpat : c.rpat;
            pat.insert(pat.end(), {9, 7});
        }
    std::memset(&c.rec, 0, sizeof c.rec);
    c.rec.left = c.s.left;
    c.rec.right = c.s.right;
    const RigCamera& tr = c.s.rig.config.cameras[1];
    for (int k = 0; k < 9; ++k) c.rec.stereo.R[k] = float(tr.R[k]);
    for (int k = 0; k < 3; ++k) c.rec.stereo.T[k] = float(tr.t[k]);
    _QXBI_StereoRectifyPara(&c.rec.left, &c.rec.right, &c.rec.stereo, &c.rec.rect);
    c.n = 63;
    return c;
}

}  // namespace

TEST(StereoCheckY, ExactRectificationGivesZeroRows) {
    CheckSet c = MakeCheckSet(0.0);
    uint64_t bytes = 0;
    _QXBI_StereoParaCheckY_BufferSize(c.n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float mean = -1, mx = -1;
    _QXBI_StereoParaCheckY(c.s.li.data(), c.lids.data(), c.s.lc.data(), c.s.ri.data(), c.rids.data(), c.s.rc.data(),
                           c.n, c.s.n, &c.rec, &mean, &mx, buf.data());
    EXPECT_LT(mean, 2e-3);
    EXPECT_LT(mx, 5e-3);
    EXPECT_GE(mx, mean);
    // A wrong stereo rotation shows up.
    CheckSet d = MakeCheckSet(0.0);
    d.rec.rect.R2[5] += 0.01f;
    _QXBI_StereoParaCheckY(d.s.li.data(), d.lids.data(), d.s.lc.data(), d.s.ri.data(), d.rids.data(), d.s.rc.data(),
                           d.n, d.s.n, &d.rec, &mean, &mx, buf.data());
    EXPECT_GT(mean, 1.0f);
    // No pairs at all: 0 and 0, no NaN.
    std::vector<int32_t> none(c.s.n, 0);
    _QXBI_StereoParaCheckY(c.s.li.data(), c.lids.data(), none.data(), c.s.ri.data(), c.rids.data(), none.data(), c.n,
                           c.s.n, &c.rec, &mean, &mx, buf.data());
    EXPECT_EQ(mean, 0.f);
    EXPECT_EQ(mx, 0.f);
}

TEST(StereoCheck3D, ExactSquaresAndPrintedLines) {
    CheckSet c = MakeCheckSet(0.0);
    uint64_t bytes = 0;
    _QXBI_StereoParaCheck3D_BufferSize(c.n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float el = -1, er = -1;
    // View 1 loses all its right points: it prints zeros, no NaN.
    const int drop = c.s.rc[1], start = c.s.rc[0];
    c.s.ri.erase(c.s.ri.begin() + 2 * start, c.s.ri.begin() + 2 * (start + drop));
    c.rids.erase(c.rids.begin() + 2 * start, c.rids.begin() + 2 * (start + drop));
    c.s.rc[1] = 0;
    testing::internal::CaptureStdout();
    _QXBI_StereoParaCheck3D(20.0f, c.s.li.data(), c.lids.data(), c.s.lc.data(), c.lpat.data(), c.s.ri.data(),
                            c.rids.data(), c.s.rc.data(), c.rpat.data(), c.n, c.s.n, &c.rec, &el, &er, buf.data());
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_LT(el, 0.05f);
    EXPECT_LT(er, 0.05f);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    ASSERT_EQ(text.rfind("\nstereo calib 3d reconstruct error:\n", 0), 0u) << text;
    const char* p = text.c_str() + std::strlen("\nstereo calib 3d reconstruct error:\n");
    for (int v = 0; v < c.s.n; ++v) {
        int id = -1, used = 0;
        float l, r, fit, mx, my, sx, sy;
        ASSERT_EQ(std::sscanf(p,
                              "ID:%d,\tleft 3drms:%f,\tright 3drms:%f,\t fit err:%f\n\tmean(x):%f,\tmean(y):%f,"
                              "\tsigma(x):%f,\tsigma(y):%f\n%n",
                              &id, &l, &r, &fit, &mx, &my, &sx, &sy, &used),
                  8)
            << p;
        EXPECT_EQ(id, v);
        EXPECT_LT(std::fabs(mx), 0.02f) << v;
        EXPECT_LT(std::fabs(my), 0.02f) << v;
        EXPECT_LT(fit, 0.01f) << v;
        if (v == 1) {
            EXPECT_EQ(l, 0.f);
            EXPECT_EQ(mx, 0.f);
        }
        p += used;
    }
    EXPECT_EQ(*p, '\0');
}

TEST(StereoCheck3D, LaterViewWithSmallerIdsMovesTheOrigin) {
    // View 0's ids shifted by +2 in both cameras: the origin starts at 2, and
    // view 1 (ids from 0) moves it to 0. Cells beyond the 9 x 7 grid of view 0
    // are dropped, yet every view still finds exact squares.
    CheckSet c = MakeCheckSet(0.0);
    for (int k = 0; k < 2 * c.s.lc[0]; ++k) c.lids[k] += 2;
    for (int k = 0; k < 2 * c.s.rc[0]; ++k) c.rids[k] += 2;
    uint64_t bytes = 0;
    _QXBI_StereoParaCheck3D_BufferSize(c.n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float el, er;
    testing::internal::CaptureStdout();
    _QXBI_StereoParaCheck3D(20.0f, c.s.li.data(), c.lids.data(), c.s.lc.data(), c.lpat.data(), c.s.ri.data(),
                            c.rids.data(), c.s.rc.data(), c.rpat.data(), c.n, c.s.n, &c.rec, &el, &er, buf.data());
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_NE(text.find("ID:1,"), std::string::npos);
    EXPECT_LT(el, 0.05f);
}
