// Multi-camera bundle adjustment under hostile arguments: counts whose
// product passes 31 bits, negative link counts, and degenerate observations
// or starts that collapse or mirror a camera; starting poses composed from
// board poses that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "multi_rig_fixture.h"
#include "qx_test_image.h"
#include "qxbi_multi_calib.h"

using namespace qxtest;

namespace {

const QXBI_MULTI_CALIB_OPTI_CFG kCfg = {30, {}, 0, 0, 1e-3, 10.0, 1e-12};

struct Plain {
    MultiRig m;
    std::vector<double> obs, intr;
    std::vector<uint8_t> vis;
    std::vector<int32_t> flags;
    std::vector<PRMT_POSE_3D> views, cams;
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    explicit Plain(int C, int A) : m(MakeMultiRig(C, A)) {
        obs.assign(2ull * m.C * m.A * m.B, 0.0);
        vis.assign(static_cast<size_t>(m.C) * m.A * m.B, 1);
        for (int j = 0; j < m.C; ++j)
            for (int i = 0; i < m.A; ++i)
                for (int k = 0; k < m.B; ++k) m.Project(j, m.views[i], k, obs.data() + 2 * ((j * m.A + i) * m.B + k));
        intr = m.intr;
        for (int j = 0; j < m.C; ++j) intr[9 * j] *= 1.01, intr[9 * j + 1] *= 0.99;
        flags.assign(9 * m.C, 0);
        for (int i = 0; i < m.A; ++i) views.push_back(PosePerturb(m.views[i], 0.02, -0.01, 0.015, 4.0));
        for (int j = 0; j < m.C; ++j) cams.push_back(m.camPoses[j]);
        refresh();
    }
    void refresh() {
        in.views = m.A, in.points = m.B, in.cameras = m.C;
        in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
        in.viewPoses = views.data(), in.cameraPoses = cams.data(), in.intrinsics = intr.data();
        in.fixFlags = flags.data();
    }
};

int32_t RunPlain(Plain& p, const QXBI_MULTI_CALIB_OPTI_CFG& cfg, size_t offset, std::vector<double>* out) {
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&p.in, &bytes), 0);
    Scratch buf(bytes, offset);
    out->assign(12 * p.m.A + 12 * p.m.C + 9 * p.m.C, 7.25);
    void* const o[3] = {out->data(), out->data() + 12 * p.m.A, out->data() + 12 * p.m.A + 12 * p.m.C};
    return QXBI_MULTI_CALIB_OPTI_Process(&p.in, o, &cfg, buf.data());
}

// The size function formed views x points x cameras in 64 bits before
// checking it: with all three at INT32_MAX the product overflowed (UBSan:
// signed integer overflow in the sizing). Counts whose edge total passes 31
// bits are refused with -26 and the size is left alone; a tame rig still
// gets a size.
TEST(MultiCalibHostile, SizeRefusesCountsBeforeTheirProduct) {
    const int32_t M = INT32_MAX;
    const int32_t refused[][3] = {{M, M, M}, {M, M, 2}, {2, M, M}, {46341, 46341, 1}, {65536, 32768, 2}, {1, 1, M}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c[0] << " x " << c[1] << " x " << c[2]);
        QXBI_MULTI_CALIB_OPTI_INPUT in{};
        in.views = c[0], in.points = c[1], in.cameras = c[2];
        uint64_t size = 99;
        EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &size), -26);
        EXPECT_EQ(size, 99u);
    }
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    in.views = 4, in.points = 30, in.cameras = 2;
    uint64_t size = 0;
    EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &size), 0);
    EXPECT_GT(size, 0u);
}

// One camera's corners all on one image row or all at one pixel, or a start
// that mirrors a camera (all-zero rotation), let the solver pass a focal
// length through 0: the plain optimisation came back with status 0 and fy
// about -1.6e-14 (one row), fx about -1.2e-14 (one pixel) or fx about -852
// (mirrored). Such a camera is no calibration: the call now fails with -26
// and writes nothing. The tame rig still calibrates.
TEST(MultiCalibHostile, PlainCollapsedCameraRefused) {
    struct Case {
        const char* what;
        int kind;  // 0 tame, 1 camera 1 on one row, 2 camera 1 at one pixel, 3 mirrored start
    };
    for (const Case& c : {Case{"tame", 0}, Case{"one row", 1}, Case{"one pixel", 2}, Case{"mirrored start", 3}}) {
        SCOPED_TRACE(c.what);
        Plain p(2, 4);
        const size_t half = p.obs.size() / 2;  // camera 1's observations
        if (c.kind == 1)
            for (size_t k = half; k < p.obs.size(); k += 2) p.obs[k + 1] = 240;
        if (c.kind == 2)
            for (size_t k = half; k < p.obs.size(); k += 2) p.obs[k] = 320, p.obs[k + 1] = 240;
        if (c.kind == 3) std::memset(&p.cams[1], 0, sizeof p.cams[1]);
        std::vector<double> out;
        const int32_t st = RunPlain(p, kCfg, 0, &out);
        if (c.kind == 0) {
            ASSERT_EQ(st, 0);
            const double* intr = out.data() + 12 * p.m.A + 12 * p.m.C;
            for (int j = 0; j < 2; ++j) {
                EXPECT_NEAR(intr[9 * j], p.m.intr[9 * j], 1e-6);
                EXPECT_NEAR(intr[9 * j + 1], p.m.intr[9 * j + 1], 1e-6);
            }
            continue;
        }
        EXPECT_EQ(st, -26);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
    }
}

// The plain rig as a linked one: every view common, camera 0's rows first and
// camera 1's after them (S = A), the link naming rows 0..A-1 for both.
struct Linked {
    Plain p;
    std::vector<int32_t> rows, extra{0};
    QXBI_MULTI_CALIB_VIEW_LINK link{};
    QXBI_MULTI_CALIB_OPTI_INPUT_V2 in{};
    Linked() : p(2, 4) {
        for (int i = 0; i < p.m.A; ++i) rows.push_back(i);
        link.common0 = link.common1 = rows.data();
        link.only0 = link.only1 = extra.data();
        link.countBoth = p.m.A;
        in.points = p.m.B, in.cameras = 2, in.boardPoints = p.m.board.data();
        in.imagePoints = p.obs.data(), in.visible = p.vis.data();
        in.commonPoses = p.views.data(), in.only0Poses = p.views.data(), in.only1Poses = p.views.data();
        in.cameraPoses = p.cams.data(), in.intrinsics = p.intr.data(), in.fixFlags = p.flags.data(), in.link = &link;
    }
    // Runs with a buffer of the size for A + 1 views (room for one more view
    // than the tame link has) and outputs filled with 7.25.
    int32_t run(std::vector<double>* out) {
        const QXBI_MULTI_CALIB_OPTI_INPUT sizeIn = {p.m.A + 1, p.m.B,   2,       {},      nullptr, nullptr,
                                                    nullptr,   nullptr, nullptr, nullptr, nullptr};
        uint64_t bytes = 0;
        EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&sizeIn, &bytes), 0);
        Scratch buf(bytes);
        const int A = p.m.A;
        out->assign(12 * 3 * (A + 1) + 24 + 18, 7.25);
        double* o = out->data();
        void* const outs[5] = {o, o + 12 * (A + 1), o + 24 * (A + 1), o + 36 * (A + 1), o + 36 * (A + 1) + 24};
        return QXBI_MULTI_CALIB_OPTI_Process_V2(&in, outs, &kCfg, buf.data());
    }
};

// The linked optimisation on the same degenerate corners: status 0 with
// camera 1's fy about -1.6e-14 (one row) or fx about -1.2e-14 (one pixel).
// Now -26 with nothing written; the tame link still calibrates.
TEST(MultiCalibHostile, LinkedCollapsedCameraRefused) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        Linked l;
        const size_t half = l.p.obs.size() / 2;
        if (kind == 1)
            for (size_t k = half; k < l.p.obs.size(); k += 2) l.p.obs[k + 1] = 240;
        if (kind == 2)
            for (size_t k = half; k < l.p.obs.size(); k += 2) l.p.obs[k] = 320, l.p.obs[k + 1] = 240;
        std::vector<double> out;
        const int32_t st = l.run(&out);
        if (kind == 0) {
            ASSERT_EQ(st, 0);
            const double* intr = out.data() + out.size() - 18;
            for (int j = 0; j < 2; ++j) EXPECT_NEAR(intr[9 * j + 1], l.p.m.intr[9 * j + 1], 1e-6);
            continue;
        }
        EXPECT_EQ(st, -26);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
    }
}

// A negative count of one-camera views shifted the other group's view ids
// onto the common views (count0 = -1, count1 = 1: camera 1's own view took
// the id of the last common view) and shrank the graph. A count below 0 is
// refused with -26 before anything is read or written.
TEST(MultiCalibHostile, LinkedNegativeCountRefused) {
    const int32_t counts[][2] = {{-1, 1}, {1, -1}, {-1, 0}, {INT32_MIN, 1}};
    for (const auto& c : counts) {
        SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1]);
        Linked l;
        l.link.count0 = c[0], l.link.count1 = c[1];
        // Observation rows for S = 4 + max(count0, count1) as documented:
        // camera 1's rows move up to row S (the added rows unobserved).
        const int A = l.p.m.A, B = l.p.m.B, S = A + std::max(std::max(c[0], c[1]), 0);
        std::vector<double> obs(2ull * 2 * S * B, 0.0);
        std::vector<uint8_t> vis(2ull * S * B, 0);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < A; ++i) {
                std::copy_n(l.p.obs.begin() + 2 * (j * A + i) * B, 2 * B, obs.begin() + 2 * (j * S + i) * B);
                std::copy_n(l.p.vis.begin() + (j * A + i) * B, B, vis.begin() + (j * S + i) * B);
            }
        l.in.imagePoints = obs.data(), l.in.visible = vis.data();
        std::vector<double> out;
        EXPECT_EQ(l.run(&out), -26);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
    }
}

}  // namespace

namespace {

// The linked form, or the plain form on the same rig (after a spoil of its
// points), into *out; *intr: the two cameras' intrinsics in *out.
int32_t runEither(Linked* l, bool linked, std::vector<double>* out, const double** intr) {
    if (linked) {
        const int32_t st = l->run(out);
        *intr = out->data() + out->size() - 18;
        return st;
    }
    l->p.refresh();
    const int32_t st = RunPlain(l->p, kCfg, 0, out);
    *intr = out->data() + 12 * l->p.m.A + 12 * l->p.m.C;
    return st;
}

// Observations that lie on one line (or at one spot) in the image, or board
// points that do, do not determine a camera. The optimisation still came back
// with status 0: every corner at pixel (0, 0) gave focal lengths of about
// 1e-184 (camera 1 alone there: 4e-307, which the sign check lets pass),
// coincident board points left the intrinsics near their start (fx 808 for
// 800), board points on one row or one diagonal and camera 1's corners on a
// slanted image line gave fx 778, 694 or 219. Such a camera is refused with
// -26 before the optimiser runs, in both forms, and nothing is written; the
// tame rig still calibrates to the truth.
TEST(MultiCalibHostile, FlatPointSetsRefused) {
    struct Case {
        const char* what;
        void (*spoil)(Plain&);
    };
    const Case cases[] = {
        {"tame", [](Plain&) {}},
        {"every corner at pixel (0, 0)", [](Plain& p) { std::fill(p.obs.begin(), p.obs.end(), 0.0); }},
        {"camera 1 at pixel (0, 0)",
         [](Plain& p) { std::fill(p.obs.begin() + static_cast<std::ptrdiff_t>(p.obs.size() / 2), p.obs.end(), 0.0); }},
        {"camera 1 on a slanted line",
         [](Plain& p) {
             for (size_t k = p.obs.size() / 2; k < p.obs.size(); k += 2) p.obs[k] = 1e-3 * p.obs[k + 1];
         }},
        {"board points coincident", [](Plain& p) { std::fill(p.m.board.begin(), p.m.board.end(), 0.0); }},
        {"board points on one row",
         [](Plain& p) {
             for (size_t k = 1; k < p.m.board.size(); k += 2) p.m.board[k] = 0.0;
         }},
        {"board points on the diagonal",
         [](Plain& p) {
             for (size_t k = 0; k < p.m.board.size(); k += 2) p.m.board[k] = p.m.board[k + 1];
         }},
    };
    for (const Case& c : cases) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (linked ? ", linked" : ", plain"));
            Linked l;
            c.spoil(l.p);
            std::vector<double> out;
            const double* intr = nullptr;
            const int32_t st = runEither(&l, linked, &out, &intr);
            if (std::string(c.what) == "tame") {
                ASSERT_EQ(st, 0);
                for (int q = 0; q < 18; ++q)
                    EXPECT_NEAR(intr[q], l.p.m.intr[q], 1e-6 * std::max(1.0, std::fabs(l.p.m.intr[q]))) << q;
                continue;
            }
            EXPECT_EQ(st, -26) << "fx " << intr[0] << " fy " << intr[1] << " fx1 " << intr[9] << " fy1 " << intr[10];
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
        }
    }
}

}  // namespace

namespace {

// A starting pose whose rotation block is singular is no pose: the optimiser
// turned a zero block (or one with two equal rows) into some rotation and
// settled in a wrong minimum, with status 0 (a zero block for view 1 gave
// fx 1135 for 800 and view poses 295 off). Such a start is refused with -26
// in both forms and nothing is written. A scaled rotation still converges to
// the truth.
TEST(MultiCalibHostile, SingularStartPoseRefused) {
    struct Case {
        const char* what;
        bool refused;
        void (*spoil)(Plain&);
    };
    const Case cases[] = {
        {"view 1 scaled by 3", false,
         [](Plain& p) {
             for (int k = 0; k < 9; ++k) p.views[1].v[k] *= 3;
         }},
        {"view 1 zero block", true,
         [](Plain& p) {
             for (int k = 0; k < 9; ++k) p.views[1].v[k] = 0;
         }},
        {"view 2 with two equal rows", true,
         [](Plain& p) {
             for (int k = 0; k < 3; ++k) p.views[2].v[6 + k] = p.views[2].v[k];
         }},
        {"camera 1 zero block", true,
         [](Plain& p) {
             for (int k = 0; k < 9; ++k) p.cams[1].v[k] = 0;
         }},
    };
    for (const Case& c : cases) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (linked ? ", linked" : ", plain"));
            Linked l;
            c.spoil(l.p);
            std::vector<double> out;
            const double* intr = nullptr;
            const int32_t st = runEither(&l, linked, &out, &intr);
            const double* views = out.data();
            if (!c.refused) {
                ASSERT_EQ(st, 0);
                for (int q = 0; q < 18; ++q)
                    EXPECT_NEAR(intr[q], l.p.m.intr[q], 1e-6 * std::max(1.0, std::fabs(l.p.m.intr[q]))) << q;
                for (int i = 0; i < l.p.m.A; ++i)
                    for (int k = 0; k < 12; ++k) EXPECT_NEAR(views[12 * i + k], l.p.m.views[i].v[k], 1e-6) << i;
                continue;
            }
            EXPECT_EQ(st, -26) << "fx " << intr[0] << " fx1 " << intr[9];
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
        }
    }
}

}  // namespace

namespace {

// The initialisations compose the board poses they read and returned status
// 0 with NaN or infinite poses when one of those held a NaN or an infinity,
// or when a finite but huge element (1e308) overflowed in a product. A pose
// that is read and not finite, or a composed pose that is not, is now refused
// with -26 before anything is written. Poses the call does not read do not
// matter; the tame rig still gives camera 1's pose T(0, 0) T(1, 0)^-1.
TEST(MultiCalibHostile, InitialisationFromPosesThatAreNotFinite) {
    const MultiRig m = MakeMultiRig(2, 3);  // board poses camera-major: entry j * 3 + i
    struct Case {
        const char* what;
        int entry, element;  // entry -1: nothing spoilt
        double value;
        bool refusedPlain, refusedLinked;
    };
    const Case cases[] = {
        {"tame", -1, 0, 0.0, false, false},
        {"NaN in camera 0's view 0", 0, 9, std::nan(""), true, true},
        {"inf in camera 0's view 2, read by the plain form only", 2, 4, HUGE_VAL, true, false},
        {"-inf in camera 1's view 0", 3, 11, -HUGE_VAL, true, true},
        {"1e308 in camera 1's view 0 overflows", 3, 0, 1e308, true, true},
        {"NaN in camera 1's view 2, read by the linked form only", 5, 1, std::nan(""), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PRMT_POSE_3D> T = m.boardPoses;
        if (c.entry >= 0) T[c.entry].v[c.element] = c.value;
        // Plain form.
        {
            QXBI_MULTI_CALIB_INIT_INPUT in{};
            in.views = 3, in.cameras = 2, in.boardPoses = T.data();
            std::vector<double> out(12 * 5, 7.25);
            void* const o[2] = {out.data(), out.data() + 36};
            int32_t buffer = 0;
            const int32_t st = QXBI_MULTI_CALIB_INIT_Process(&in, o, &buffer);
            if (c.refusedPlain) {
                EXPECT_EQ(st, -26);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
            } else {
                ASSERT_EQ(st, 0);
                const PRMT_POSE_3D cam1 = PoseMul(T[0], PoseInv(T[3]));
                for (int k = 0; k < 12; ++k) EXPECT_NEAR(out[36 + 12 + k], cam1.v[k], 1e-9) << k;
                for (int k = 0; k < 36; ++k) EXPECT_EQ(out[k], T[k / 12].v[k % 12]) << k;
            }
        }
        // Linked form: both cameras' rows (S = 3), views 0 and 1 common, view
        // 2 seen only by camera 1. The row of camera 1 starts at entry 3, so
        // entry 5 (camera 1's view 2) is read here.
        {
            int32_t common[2] = {0, 1}, only1[1] = {2}, none[1] = {0};
            QXBI_MULTI_CALIB_VIEW_LINK link{};
            link.common0 = link.common1 = common, link.only1 = only1, link.only0 = none;
            link.countBoth = 2, link.count0 = 0, link.count1 = 1;
            QXBI_MULTI_CALIB_INIT_INPUT_V2 in{};
            in.views0 = 3, in.views1 = 3, in.cameras = 2, in.boardPoses = T.data(), in.link = &link;
            std::vector<double> out(12 * 6, 7.25);
            void* const o[4] = {out.data(), out.data() + 24, out.data() + 36, out.data() + 48};
            int32_t buffer = 0;
            const int32_t st = QXBI_MULTI_CALIB_INIT_Process_V2(&in, o, &buffer);
            if (c.refusedLinked) {
                EXPECT_EQ(st, -26);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.25; }));
            } else {
                ASSERT_EQ(st, 0);
                const PRMT_POSE_3D cam1 = PoseMul(T[0], PoseInv(T[3]));
                const PRMT_POSE_3D view2 = PoseMul(cam1, T[5]);
                for (int k = 0; k < 12; ++k) {
                    EXPECT_NEAR(out[60 + k], cam1.v[k], 1e-9) << k;
                    EXPECT_NEAR(out[36 + k], view2.v[k], 1e-6) << k;
                }
            }
        }
    }
}

}  // namespace
