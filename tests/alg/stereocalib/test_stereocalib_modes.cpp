// Calibration modes on rig stereo sets: truth from perturbed starts, mode 2's
// untouched records, fixed translation, refusals before any write, canaries
// on a singular camera matrix, the report lines and mode 4's output block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stereo_rig_fixture.h"

using namespace qxtest;

namespace {

// Holds one calibration call's inputs and outputs, copied from a generated StereoSet. Each test
// can then edit cameras, poses, counts and fix flags while s.rig keeps the true values.
struct StereoRun {
    StereoSet s;
    QXBI_CAMERA_PARA L, R;
    std::vector<float> lp, rp;
    // Filled with 0xAB before any call, so a byte that still holds 0xAB afterwards was not
    // written; res() reads the start of this array as the stereo result.
    uint8_t out[284];
    // Scratch sized once for the set's view count and its m. Later calls with fewer views, or with
    // a lowered m, reuse this same buffer.
    std::vector<uint8_t> buf;
    QXBI_STEREO_FIX_PARA fix{};
    // The largest per-view corner count that is passed to the calibrator. RefusalsWriteNothing
    // lowers it below the real maximum and then restores it.
    uint32_t m;

    explicit StereoRun(StereoSet set) : s(std::move(set)) {
        L = s.left;
        R = s.right;
        lp = s.lposes;
        rp = s.rposes;
        std::memset(out, 0xAB, sizeof out);
        m = static_cast<uint32_t>(s.maxCount);
        uint64_t size = 0;
        // The size is asked for the full view count, so the call below that passes fewer views
        // still fits in buf.
        _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(s.n), m, &size);
        buf.resize(size);
    }
    // n < 0 means the set's own view count; otherwise the given count is passed, as the four-view
    // refusals do. L, R, lp and rp are passed by pointer and updated in place.
    uint32_t call(uint32_t mode, int n = -1) {
        return _QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), m,
                                     n < 0 ? s.n : n, mode, &L, lp.data(), &R, rp.data(), out, buf.data(), fix);
    }
    // Reads the first bytes of out as the stereo result record, which holds R, T, E and error.
    const QXBI_STEREO_CALIB_PARA& res() const { return *reinterpret_cast<const QXBI_STEREO_CALIB_PARA*>(out); }
    // Moves the start away from the truth: left fx up 1 %, left fy down 1 %, right cx by 3 pixels
    // and the right k1 by 0.02. A focal length of 800 would therefore start at 808.
    void perturb() {
        L.K[0] *= 1.01f;
        L.K[4] *= 0.99f;
        R.K[2] += 3;
        R.dist[0] += 0.02f;
        // Each pose is a 16-float block, and one element of each left and each right block is
        // shifted. rp is indexed with lp's size, so both arrays must have the same length.
        for (size_t i = 0; i < lp.size(); i += 16) {
            lp[i + 3] += 2;
            rp[i + 7] -= 2;
        }
    }
    // Widens the stored float rotation to double and measures its gap to the rig's true rotation
    // of camera 1.
    double rotErr() const {
        double Rr[9];
        for (int k = 0; k < 9; ++k) Rr[k] = res().R[k];
        return RotationGap(Rr, s.rig.config.cameras[1].R);
    }
    // Euclidean distance between the returned T and camera 1's true translation.
    double transErr() const {
        const double* t = s.rig.config.cameras[1].t;
        return std::sqrt(std::pow(res().T[0] - t[0], 2) + std::pow(res().T[1] - t[1], 2) +
                         std::pow(res().T[2] - t[2], 2));
    }
};

}  // namespace

// Noise-free data (last argument 0.0): from a perturbed start, modes 1, 3 and 5 must all return to
// the rig's intrinsics, poses and extrinsics.
TEST(StereoCalibModes, PerturbedNoiseFreeStartsReachTheTruth) {
    for (uint32_t mode : {1u, 3u, 5u}) {
        // A fresh run for each mode, so that the records updated by one mode never seed the next.
        StereoRun r(MakeStereoSet(8, 9, 6, 0.0));
        r.perturb();
        testing::internal::CaptureStdout();
        ASSERT_EQ(r.call(mode), 0u) << mode;
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_LT(r.rotErr(), 1e-4) << mode;
        EXPECT_LT(r.transErr(), 0.05) << mode;
        const RigCamera& tl = r.s.rig.config.cameras[0];
        const RigCamera& tr = r.s.rig.config.cameras[1];
        EXPECT_NEAR(r.L.K[0], tl.fx, 0.05) << mode;
        EXPECT_NEAR(r.L.K[4], tl.fy, 0.05) << mode;
        EXPECT_NEAR(r.R.K[2], tr.cx, 0.05) << mode;
        EXPECT_NEAR(r.R.dist[0], tr.dist[0], 1e-3) << mode;
        EXPECT_LT(r.res().error, 1e-2);
        EXPECT_LT(r.L.rms, 1e-3);
        // lp[3] was moved by 2 in perturb and must come back to the generated pose value.
        EXPECT_NEAR(r.lp[3], r.s.lposes[3], 0.05);
        // E = [T]x R as stored.
        const float* T = r.res().T;
        const float* R = r.res().R;
        // Tx is the row-major skew matrix of T, so Tx·v = T × v. The triple loop forms Tx·R and
        // compares it entry by entry with the stored E.
        const double Tx[9] = {0, -T[2], T[1], T[2], 0, -T[0], -T[1], T[0], 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double e = 0;
                for (int k = 0; k < 3; ++k) e += Tx[3 * i + k] * R[3 * k + j];
                EXPECT_NEAR(r.res().E[3 * i + j], e, 1e-3);
            }
        // Mode 3 prints nothing, while modes 1 and 5 must print exactly the header and the two
        // error lines.
        if (mode == 3) {
            EXPECT_EQ(text, "");
        } else {
            // "ALL calibration result:" then the two error lines with %f.
            float el = -1, er = -1;
            int used = 0;
            // %n records how many characters were consumed, so the size check that follows proves
            // nothing is printed after the second line.
            ASSERT_EQ(std::sscanf(text.c_str(),
                                  "ALL calibration result:\nLeft camera reporject error: %f\nRight camera reporject "
                                  "error: %f\n%n",
                                  &el, &er, &used),
                      2)
                << text;
            EXPECT_EQ(static_cast<size_t>(used), text.size()) << text;
            // Ties the printed left error to L.rms through the first four characters of
            // std::to_string. For example, 0.000123 gives "0.00".
            EXPECT_NE(text.find("error: " + std::to_string(double(r.L.rms)).substr(0, 4)), std::string::npos);
        }
        // Bytes after the 31 floats stay untouched except in mode 4.
        EXPECT_EQ(r.out[200], 0xAB);
    }
}

// Mode 2 on noisy data: the intrinsic records and both pose arrays must come back bytewise
// identical. R and T must still land near the truth, within looser bounds than the noise-free
// test.
TEST(StereoCalibModes, ExtrinsicModeKeepsRecordsAndPoses) {
    StereoRun r(MakeStereoSet(7, 9, 6, 0.3));
    const QXBI_CAMERA_PARA L0 = r.L, R0 = r.R;
    const std::vector<float> lp0 = r.lp, rp0 = r.rp;
    ASSERT_EQ(r.call(2), 0u);
    EXPECT_EQ(std::memcmp(&L0, &r.L, sizeof L0), 0);
    EXPECT_EQ(std::memcmp(&R0, &r.R, sizeof R0), 0);
    EXPECT_EQ(lp0, r.lp);
    EXPECT_EQ(rp0, r.rp);
    EXPECT_LT(r.rotErr(), 2e-3);
    EXPECT_LT(r.transErr(), 1.0);
}

// With all three TFlag entries set to 1, each T component must equal the given value exactly, not
// just approximately.
TEST(StereoCalibModes, FixedTranslationIsKeptExactly) {
    StereoRun r(MakeStereoSet(7, 9, 6, 0.3));
    r.fix.T[0] = -61.25f;
    r.fix.T[1] = 0.5f;
    r.fix.T[2] = 1.0f;
    for (int k = 0; k < 3; ++k) r.fix.TFlag[k] = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(r.call(1), 0u);
    // The output is captured only to keep the printed lines out of the test log.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.res().T[0], -61.25f);
    EXPECT_EQ(r.res().T[1], 0.5f);
    EXPECT_EQ(r.res().T[2], 1.0f);
    // Flags 0: the given values are ignored.
    StereoRun r2(MakeStereoSet(7, 9, 6, 0.3));
    // Flags left at 0, so the absurd 1000 must not leak into the solved translation.
    r2.fix.T[0] = 1000;
    testing::internal::CaptureStdout();
    ASSERT_EQ(r2.call(1), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(r2.transErr(), 1.0);
    // Held intrinsics keep the record's values bit for bit.
    StereoRun r3(MakeStereoSet(7, 9, 6, 0.3));
    // Moved off the truth, so a held value can be told apart from a solved one.
    r3.L.K[0] = 1000.5f;
    for (int k : {0, 2, 4, 5}) r3.fix.leftKFlag[k] = 1;
    r3.fix.leftDistFlag[0] = r3.fix.leftDistFlag[1] = 1;
    const QXBI_CAMERA_PARA L0 = r3.L;
    testing::internal::CaptureStdout();
    ASSERT_EQ(r3.call(5), 0u);
    testing::internal::GetCapturedStdout();
    // K[1] has no flag set, yet it is expected unchanged as well.
    for (int k : {0, 1, 2, 4, 5}) EXPECT_EQ(r3.L.K[k], L0.K[k]);
    EXPECT_EQ(r3.L.dist[0], L0.dist[0]);
    EXPECT_EQ(r3.L.dist[1], L0.dist[1]);
}

// Each case must return 0x10000000u, print nothing, and leave out, L, R and lp exactly as they
// were.
TEST(StereoCalibModes, RefusalsWriteNothing) {
    StereoRun r(MakeStereoSet(7, 9, 6, 0.3));
    const QXBI_CAMERA_PARA L0 = r.L, R0 = r.R;
    const std::vector<float> lp0 = r.lp;
    uint8_t canary[284];
    std::memset(canary, 0xAB, sizeof canary);
    struct Case {
        const char* what;
        uint32_t mode;
        int n;
        uint32_t m;
        bool singular;
        bool nanCorner = false;  // the solvers cannot move; every error is NaN
        bool noRight = false;    // no right point: no error can be formed
    };
    // Modes 0 and 6 lie outside the modes that other tests accept. In the "count above m" case, m
    // is one below maxCount, so the largest per-view count exceeds it.
    const Case cases[] = {
        {"mode 0", 0, -1, r.m, false},
        {"mode 6", 6, -1, r.m, false},
        {"four views", 1, 4, r.m, false},
        {"count above m", 1, -1, r.m - 1, false},
        {"singular K mode 1", 1, -1, r.m, true},
        {"singular K mode 2", 2, -1, r.m, true},
        {"singular K mode 3", 3, -1, r.m, true},
        {"NaN corner mode 1", 1, -1, r.m, false, true},
        {"NaN corner mode 2", 2, -1, r.m, false, true},
        {"NaN corner mode 3", 3, -1, r.m, false, true},
        {"NaN corner mode 5", 5, -1, r.m, false, true},
        {"right camera without points mode 1", 1, -1, r.m, false, false, true},
        {"right camera without points mode 2", 2, -1, r.m, false, false, true},
    };
    // Pristine copies of the left image points and the right counts are restored each round, so
    // one case's corruption cannot reach the next.
    const std::vector<float> li0 = r.s.li;
    const std::vector<int32_t> rc0 = r.s.rc;
    for (const Case& c : cases) {
        // L is reset because the singular cases zero K[8].
        r.L = L0;
        r.m = c.m;
        r.s.li = li0;
        r.s.rc = rc0;
        // Every right-view count is zero.
        if (c.noRight) std::fill(r.s.rc.begin(), r.s.rc.end(), 0);
        if (c.singular) r.L.K[8] = 0;  // not part of the model, only of E and F
        // A single left corner coordinate becomes NaN.
        if (c.nanCorner) r.s.li[5] = std::nanf("");
        const QXBI_CAMERA_PARA Lin = r.L;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.call(c.mode, c.n), 0x10000000u) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(std::memcmp(r.out, canary, sizeof canary), 0) << c.what;
        EXPECT_EQ(std::memcmp(&Lin, &r.L, sizeof Lin), 0) << c.what;
        EXPECT_EQ(std::memcmp(&R0, &r.R, sizeof R0), 0) << c.what;
        EXPECT_EQ(lp0, r.lp) << c.what;
        // Restores the real maximum, which the "count above m" case lowered.
        r.m = static_cast<uint32_t>(r.s.maxCount);
    }
}

// Identity rotations and zero left translations make each view's relative translation equal to tR.
// Each component of the initial T must then be the element at index n / 2 of its sorted values.
TEST(StereoCalibModes, InitialPoseIsTheUpperMedian) {
    const int n = 6;
    std::vector<double> RL(9 * n, 0), tL(3 * n, 0), RR(9 * n, 0), tR(3 * n);
    for (int i = 0; i < n; ++i) {
        RL[9 * i] = RL[9 * i + 4] = RL[9 * i + 8] = 1;
        RR[9 * i] = RR[9 * i + 4] = RR[9 * i + 8] = 1;
        // (i * 5) % 6 runs 0, 5, 4, 3, 2, 1, so x spreads over 0 to 50 in steps of 10, y runs 0 to
        // -5, and z stays 1.
        tR[3 * i] = 10.0 * ((i * 5) % n);  // 0, 50, 40, 30, 20, 10
        tR[3 * i + 1] = -i;
        tR[3 * i + 2] = 1;
    }
    // A fixed 8192-byte scratch; no size is queried for this call.
    std::vector<uint8_t> scratch(8192);
    double R[9], T[3], a[3];
    ASSERT_EQ(
        _QXBI_StereoCalibPara_InitExtrinsic(RL.data(), tL.data(), RR.data(), tR.data(), n, R, T, a, scratch.data()),
        0u);
    // Index 3 of six sorted values gives 30, not 25, which would be the mean of the middle pair.
    EXPECT_EQ(T[0], 30.0);  // sorted 0 10 20 30 40 50: position 3
    EXPECT_EQ(T[1], -2.0);  // sorted -5 .. 0: position 3
    EXPECT_EQ(T[2], 1.0);
    EXPECT_NEAR(R[0], 1.0, 1e-12);
}

// Mode 4 must zero every byte from 124 to 283, which the other modes leave untouched.
TEST(StereoCalibModes, FocalSweepWritesTheWholeBlock) {
    StereoRun r(MakeStereoSet(6, 8, 6, 0.2));
    r.perturb();
    ASSERT_EQ(r.call(4), 0u);
    for (int k = 124; k < 284; ++k) ASSERT_EQ(r.out[k], 0) << k;
    // The kept focal lengths lie on the sweep grid around the incoming mean.
    const double c = (double(r.s.left.K[0]) * 1.01f + r.s.right.K[0]) / 2.0;
    const double d = r.L.K[0] - c;
    EXPECT_NEAR(d, std::round(d / 3) * 3, 1e-3);
    EXPECT_EQ(r.L.K[0], r.R.K[0]);
    EXPECT_EQ(r.L.K[8], 1.0f);
    EXPECT_LT(r.rotErr(), 2e-2);  // focal lengths held on the grid
}

TEST(StereoCalibModes, ModesOneAndThreeReachTheSameOptimum) {
    // Everything free at the end of both chains: on noisy data the solvers
    // must not stall short of the optimum (a rounding-noisy objective did).
    StereoRun a(MakeStereoSet(10, 9, 7, 0.3, 5)), b(MakeStereoSet(10, 9, 7, 0.3, 5));
    a.perturb();
    b.perturb();
    testing::internal::CaptureStdout();
    ASSERT_EQ(a.call(1), 0u);
    // Only mode 1 prints, so only a's call needs capturing.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(b.call(3), 0u);
    EXPECT_NEAR(a.res().error, b.res().error, 1e-5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.res().T[k], b.res().T[k], 0.02) << k;
    EXPECT_NEAR(a.L.K[0], b.L.K[0], 0.02);
}

// Each mode's own entry point runs the chain that _QXBI_StereoCalibPara
// selects: the same bytes in the stereo output, the records and the poses,
// the same printed lines; modes 1 and 5 take the fifteen flags and the three
// T values directly. Four views are refused before anything is written.
TEST(StereoCalibModes, ModeFunctionsRunTheirChains) {
    using ModeFn = uint32_t (*)(StereoRun&, int);
    struct Case {
        const char* what;
        uint32_t mode;
        ModeFn fn;
    };
    const Case cases[] = {
        {"_QXBI_StereoCalibPara_All", 1,
         [](StereoRun& r, int n) -> uint32_t {
             const QXBI_STEREO_FIX_PARA& f = r.fix;
             // The flags are packed as left K 0, 2, 4, 5, then right K 0, 2, 4, 5, then left dist
             // 0, 1, right dist 0, 1, and TFlag 0 to 2; the order must match what
             // _QXBI_StereoCalibPara_All reads.
             const int32_t flags[15] = {f.leftKFlag[0],    f.leftKFlag[2],    f.leftKFlag[4],     f.leftKFlag[5],
                                        f.rightKFlag[0],   f.rightKFlag[2],   f.rightKFlag[4],    f.rightKFlag[5],
                                        f.leftDistFlag[0], f.leftDistFlag[1], f.rightDistFlag[0], f.rightDistFlag[1],
                                        f.TFlag[0],        f.TFlag[1],        f.TFlag[2]};
             return _QXBI_StereoCalibPara_All(r.s.li.data(), r.s.lb.data(), r.s.lc.data(), r.s.ri.data(), r.s.rb.data(),
                                              r.s.rc.data(), r.m, n, &r.L, r.lp.data(), &r.R, r.rp.data(), r.out,
                                              r.buf.data(), flags, f.T);
         }},
        {"_QXBI_StereoCalibPara_Ext", 2,
         [](StereoRun& r, int n) -> uint32_t {
             return _QXBI_StereoCalibPara_Ext(r.s.li.data(), r.s.lb.data(), r.s.lc.data(), r.s.ri.data(), r.s.rb.data(),
                                              r.s.rc.data(), r.m, n, &r.L, r.lp.data(), &r.R, r.rp.data(), r.out,
                                              r.buf.data());
         }},
        {"_QXBI_StereoCalibPara_ExtAll", 3,
         [](StereoRun& r, int n) -> uint32_t {
             return _QXBI_StereoCalibPara_ExtAll(r.s.li.data(), r.s.lb.data(), r.s.lc.data(), r.s.ri.data(),
                                                 r.s.rb.data(), r.s.rc.data(), r.m, n, &r.L, r.lp.data(), &r.R,
                                                 r.rp.data(), r.out, r.buf.data());
         }},
        {"_QXBI_StereoCalibPara_FixSample", 4,
         [](StereoRun& r, int n) -> uint32_t {
             return _QXBI_StereoCalibPara_FixSample(r.s.li.data(), r.s.lb.data(), r.s.lc.data(), r.s.ri.data(),
                                                    r.s.rb.data(), r.s.rc.data(), r.m, n, &r.L, r.lp.data(), &r.R,
                                                    r.rp.data(), r.out, r.buf.data());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two identical sets, perturbed and flagged alike: one goes through the general entry with
        // the case's mode, the other through the direct function.
        StereoRun viaMode(MakeStereoSet(6, 8, 6, 0.2)), direct(MakeStereoSet(6, 8, 6, 0.2));
        for (StereoRun* r : {&viaMode, &direct}) {
            r->perturb();
            // Held fx of the right camera and a held T_y with its value.
            r->fix.rightKFlag[0] = 1;
            r->fix.TFlag[1] = 1;
            r->fix.T[1] = 0.75f;
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(viaMode.call(c.mode), 0u);
        const std::string textMode = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        ASSERT_EQ(c.fn(direct, direct.s.n), 0u);
        const std::string textDirect = testing::internal::GetCapturedStdout();
        EXPECT_EQ(textDirect, textMode);
        // All 284 bytes of out must match, including those beyond the result floats.
        EXPECT_EQ(std::memcmp(direct.out, viaMode.out, sizeof direct.out), 0);
        EXPECT_EQ(std::memcmp(&direct.L, &viaMode.L, sizeof direct.L), 0);
        EXPECT_EQ(std::memcmp(&direct.R, &viaMode.R, sizeof direct.R), 0);
        EXPECT_EQ(direct.lp, viaMode.lp);
        EXPECT_EQ(direct.rp, viaMode.rp);
        // The direct calls for modes 2 to 4 take no flags, so the equal outputs above mean the
        // flags set here leave those modes' results unchanged.
        if (c.mode == 1) {
            EXPECT_EQ(direct.res().T[1], 0.75f);
        }

        StereoRun refused(MakeStereoSet(6, 8, 6, 0.2));
        const QXBI_CAMERA_PARA L0 = refused.L, R0 = refused.R;
        const std::vector<float> lp0 = refused.lp, rp0 = refused.rp;
        uint8_t canary[284];
        // The canary copies out's current fill instead of repeating the memset.
        std::memcpy(canary, refused.out, sizeof canary);
        testing::internal::CaptureStdout();
        // Four views must be refused by every direct function with the same code that the general
        // entry returns.
        EXPECT_EQ(c.fn(refused, 4), 0x10000000u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::memcmp(refused.out, canary, sizeof canary), 0);
        EXPECT_EQ(std::memcmp(&refused.L, &L0, sizeof L0), 0);
        EXPECT_EQ(std::memcmp(&refused.R, &R0, sizeof R0), 0);
        EXPECT_EQ(refused.lp, lp0);
        EXPECT_EQ(refused.rp, rp0);
    }
}
