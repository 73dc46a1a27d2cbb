// Row and 3-D checks on rig stereo sets built from the rig's truth, and both
// checks' outputs on an exactly built rig as recorded.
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

namespace {

// A rig built with arithmetic only (no library maths), so that the checks'
// outputs are the same bits on every machine: both cameras with radial
// distortion, the right one turned about y (cos 0.96, sin 0.28) and moved
// 100 along x; views of tilted boards (square 20) seen through both, the
// right image points off by a fixed pattern of up to 0.2 pixels.
struct ExactView {
    int32_t w, h;          // pattern
    int32_t c0, r0;        // first ids
    double z, ax, ay;      // plane Z = z + ax X + ay Y
    int32_t skipC, skipR;  // a cell neither camera found (-1: none)
};

struct ExactRig {
    QXBI_STEREO_CAMERA_PARA rec;
    std::vector<float> lp, rp;
    std::vector<int32_t> lid, rid, lc, rc, lpat, rpat;
};

void project(const float K[9], const float d[5], const float R[9], const float T[3], const double X[3], float* uv) {
    double c[3];
    for (int r = 0; r < 3; ++r) c[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + T[r];
    const double x = c[0] / c[2], y = c[1] / c[2], r2 = x * x + y * y;
    const double s = 1 + d[0] * r2 + d[1] * r2 * r2;
    uv[0] = static_cast<float>(K[0] * x * s + K[2]);
    uv[1] = static_cast<float>(K[4] * y * s + K[5]);
}

ExactRig MakeExactRig() {
    ExactRig g;
    std::memset(&g.rec, 0, sizeof g.rec);
    const float KL[9] = {500, 0, 320, 0, 505, 240, 0, 0, 1}, KR[9] = {510, 0, 330, 0, 512, 236, 0, 0, 1};
    const float dL[5] = {0.02f, -0.01f, 0, 0, 0}, dR[5] = {-0.05f, 0.01f, 0, 0, 0};
    const float R[9] = {0.96f, 0, -0.28f, 0, 1, 0, 0.28f, 0, 0.96f}, T[3] = {-100, 2, 5};
    const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    std::memcpy(g.rec.left.K, KL, sizeof KL);
    std::memcpy(g.rec.right.K, KR, sizeof KR);
    std::memcpy(g.rec.left.dist, dL, sizeof dL);
    std::memcpy(g.rec.right.dist, dR, sizeof dR);
    std::memcpy(g.rec.stereo.R, R, sizeof R);
    std::memcpy(g.rec.stereo.T, T, sizeof T);
    const ExactView views[] = {
        {4, 3, 0, 0, 1000, 0.05, -0.02, -1, -1},
        {5, 4, 0, 0, 800, -0.1, 0.03, 2, 1},
        {6, 5, 0, 0, 900, 0, 0, -1, -1},  // 30 points: more than n, left out
        {3, 2, 1, 1, 1200, 0.02, 0.02, -1, -1},
    };
    for (const ExactView& v : views) {
        int32_t count = 0;
        for (int32_t r = 0; r < v.h; ++r)
            for (int32_t c = 0; c < v.w; ++c) {
                if (c == v.skipC && r == v.skipR) continue;
                const double Xb = 20.0 * (v.c0 + c), Yb = 20.0 * (v.r0 + r);
                const double X[3] = {Xb - 40, Yb - 30, v.z + v.ax * Xb + v.ay * Yb};
                float uv[2];
                project(KL, dL, I, zero, X, uv);
                g.lp.insert(g.lp.end(), {uv[0], uv[1]});
                project(KR, dR, R, T, X, uv);
                const int32_t k = static_cast<int32_t>(g.rp.size() / 2);
                g.rp.insert(g.rp.end(), {uv[0] + 0.1f * static_cast<float>((7 * k) % 5 - 2),
                                         uv[1] + 0.1f * static_cast<float>((3 * k) % 5 - 2)});
                for (auto* ids : {&g.lid, &g.rid}) ids->insert(ids->end(), {v.c0 + c, v.r0 + r});
                ++count;
            }
        g.lc.push_back(count);
        g.rc.push_back(count);
        for (auto* p : {&g.lpat, &g.rpat}) p->insert(p->end(), {v.w, v.h});
    }
    // A rectification written out (the library's construction would bring its
    // trigonometry in): the left camera kept, the right one turned back.
    const float R2[9] = {0.96f, 0, 0.28f, 0, 1, 0, -0.28f, 0, 0.96f};
    const float P1[12] = {505, 0, 320, 0, 0, 505, 238, 0, 0, 0, 1, 0};
    const float P2[12] = {505, 0, 320, -50500, 0, 505, 238, 0, 0, 0, 1, 0};
    std::memcpy(g.rec.rect.R1, I, sizeof I);
    std::memcpy(g.rec.rect.R2, R2, sizeof R2);
    std::memcpy(g.rec.rect.P1, P1, sizeof P1);
    std::memcpy(g.rec.rect.P2, P2, sizeof P2);
    return g;
}

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// Both checks on the exact rig: the 3-D check's printed lines and both
// errors, and the row check's figures, as recorded (to the bit), so that a
// rework of the checks can be seen to change nothing.
TEST(StereoCheck3D, RecordedOutputOnAnExactRig) {
    ExactRig g = MakeExactRig();
    const uint32_t n = 20, views = static_cast<uint32_t>(g.lc.size());
    uint64_t bytes = 0;
    _QXBI_StereoParaCheck3D_BufferSize(n, &bytes);
    std::vector<uint8_t> buf(bytes);
    float el = -1, er = -1;
    testing::internal::CaptureStdout();
    _QXBI_StereoParaCheck3D(20.0f, g.lp.data(), g.lid.data(), g.lc.data(), g.lpat.data(), g.rp.data(), g.rid.data(),
                            g.rc.data(), g.rpat.data(), n, views, &g.rec, &el, &er, buf.data());
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text,
              "\nstereo calib 3d reconstruct error:\n"
              "ID:0,\tleft 3drms:0.070193,\tright 3drms:0.071403,\t fit err:2.252509\n"
              "\tmean(x):0.589668,\tmean(y):0.573679,\tsigma(x):0.093728,\tsigma(y):0.273716\n"
              "ID:1,\tleft 3drms:0.069977,\tright 3drms:0.070642,\t fit err:1.505005\n"
              "\tmean(x):0.467115,\tmean(y):0.079821,\tsigma(x):0.421690,\tsigma(y):0.169476\n"
              "ID:2,\tleft 3drms:0.000000,\tright 3drms:0.000000,\t fit err:0.000000\n"
              "\tmean(x):0.000000,\tmean(y):0.000000,\tsigma(x):0.000000,\tsigma(y):0.000000\n"
              "ID:3,\tleft 3drms:0.065787,\tright 3drms:0.066731,\t fit err:3.140883\n"
              "\tmean(x):0.943150,\tmean(y):0.000000,\tsigma(x):0.000000,\tsigma(y):0.000000\n");
    EXPECT_EQ(Bits(el), 1032722957u) << el;
    EXPECT_EQ(Bits(er), 1032842005u) << er;
    _QXBI_StereoParaCheckY_BufferSize(n, &bytes);
    buf.assign(bytes, 0);
    float mean = -1, mx = -1;
    _QXBI_StereoParaCheckY(g.lp.data(), g.lid.data(), g.lc.data(), g.rp.data(), g.rid.data(), g.rc.data(), n, views,
                           &g.rec, &mean, &mx, buf.data());
    EXPECT_EQ(Bits(mean), 1066339366u) << mean;
    EXPECT_EQ(Bits(mx), 1067029288u) << mx;
}
