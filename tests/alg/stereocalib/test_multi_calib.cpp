// Multi-camera calibration on the graph optimiser: pose initialisation
// against composed truth, the plain and the linked bundle adjustment from
// perturbed starts on noise-free rigs of one to three cameras (truth reached,
// camera 0 the identity, ignored visibility bytes, held intrinsics, outputs
// over their inputs), and the argument checks with the link-index refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "multi_rig_fixture.h"
#include "qx_test_image.h"
#include "qxbi_multi_calib.h"

using namespace qxtest;

namespace {

// No early stop: noise-free data must be fitted to rounding.
const QXBI_MULTI_CALIB_OPTI_CFG kCfg = {30, {}, 0, 0, 1e-3, 10.0, 1e-12};

// Observations of every camera and view, visibility 1.
void Observe(const MultiRig& m, std::vector<double>* obs, std::vector<uint8_t>* vis) {
    // The x, y pair for camera j, view i, point k sits at 2 ((j A + i) B + k), and its visibility
    // byte at (j A + i) B + k. Every point is projected without noise.
    obs->assign(2ull * m.C * m.A * m.B, 0.0);
    vis->assign(static_cast<size_t>(m.C) * m.A * m.B, 1);
    for (int j = 0; j < m.C; ++j)
        for (int i = 0; i < m.A; ++i)
            for (int k = 0; k < m.B; ++k) m.Project(j, m.views[i], k, obs->data() + 2 * ((j * m.A + i) * m.B + k));
}

// Starting intrinsics about 1 % off, distortion from zero.
std::vector<double> PerturbedIntrinsics(const MultiRig& m) {
    // Nine values per camera: the first four are scaled or shifted and the last five zeroed, so
    // the solver starts away from the truth.
    std::vector<double> v(m.intr);
    for (int j = 0; j < m.C; ++j) {
        double* x = v.data() + 9 * j;
        x[0] *= 1.012, x[1] *= 0.991, x[2] += 4, x[3] -= 3;
        for (int q = 4; q < 9; ++q) x[q] = 0;
    }
    return v;
}

// Relative tolerance 1e-6 with a floor of 1e-6 for values below 1: a truth of 800 allows 8e-4, a
// zero distortion term allows 1e-6.
void ExpectIntrinsics(const double* got, const double* truth, int C) {
    for (int j = 0; j < C; ++j)
        for (int q = 0; q < 9; ++q)
            EXPECT_NEAR(got[9 * j + q], truth[9 * j + q], 1e-6 * std::max(1.0, std::fabs(truth[9 * j + q])))
                << "camera " << j << " value " << q;
}

// PoseGap reports separate rotation and translation gaps, each checked against its own bound.
void ExpectPose(const PRMT_POSE_3D& got, const PRMT_POSE_3D& truth, double tolRot, double tolTrans) {
    double r, t;
    PoseGap(got, truth, &r, &t);
    EXPECT_LT(r, tolRot);
    EXPECT_LT(t, tolTrans);
}

// For 1, 2 and 3 cameras, the initialisation must return view poses equal to camera 0's board
// poses and camera poses equal to the rig's, with camera 0 the identity.
TEST(MultiCalibInit, ComposesViewAndCameraPoses) {
    for (int C : {1, 2, 3}) {
        SCOPED_TRACE(C);
        const MultiRig m = MakeMultiRig(C, 4);
        QXBI_MULTI_CALIB_INIT_INPUT in = {m.A, m.C, m.boardPoses.data()};
        // Starts at 1 so the expected 0 proves the size was written.
        uint64_t bytes = 1;
        ASSERT_EQ(QXBI_MULTI_CALIB_INIT_BufferSize(&in, &bytes), 0);
        EXPECT_EQ(bytes, 0u);
        std::vector<PRMT_POSE_3D> views(m.A), cams(m.C);
        // No scratch is needed, but an address is passed because a null buffer is refused (-21,
        // below).
        uint8_t unused = 0;
        void* const out[2] = {views.data(), cams.data()};
        ASSERT_EQ(QXBI_MULTI_CALIB_INIT_Process(&in, out, &unused), 0);
        for (int i = 0; i < m.A; ++i) ExpectPose(views[i], m.boardPoses[i], 1e-15, 1e-12);
        for (int j = 0; j < m.C; ++j) ExpectPose(cams[j], m.camPoses[j], 1e-12, 1e-9);
        // Nine rotation values, then the three translation values.
        const PRMT_POSE_3D eye = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
        ExpectPose(cams[0], eye, 1e-15, 1e-12);
    }
}

struct PlainCase {
    int C;
    bool inPlace;
    bool holdLast;    // every flag of the last camera non-zero (its start is the truth)
    bool visibility;  // bytes of 0 and 2 over corrupted observations
};

// Five cases mix one to three cameras, in-place and separate outputs, a held last camera and
// corrupted points hidden by visibility bytes.
TEST(MultiCalibOpti, PlainReachesTruthFromPerturbedStarts) {
    const PlainCase cases[] = {{1, false, false, false},
                               {1, true, false, true},
                               {2, false, true, true},
                               {3, true, true, true},
                               {3, false, false, false}};
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "C=" << c.C << " inPlace=" << c.inPlace << " hold=" << c.holdLast);
        const MultiRig m = MakeMultiRig(c.C, 6);
        std::vector<double> obs;
        std::vector<uint8_t> vis;
        Observe(m, &obs, &vis);
        if (c.visibility)
            for (size_t k = 3; k < vis.size(); k += 7) {
                vis[k] = k % 2 ? 2 : 0;
                obs[2 * k] += 40, obs[2 * k + 1] -= 25;  // would spoil the fit if it entered
            }
        std::vector<double> intr = PerturbedIntrinsics(m);
        std::vector<int32_t> flags(9 * m.C, 0);
        // The last camera starts at its true intrinsics with all nine flags set to 7, and its
        // output must match that start bit for bit.
        if (c.holdLast) {
            std::copy(m.intr.end() - 9, m.intr.end(), intr.end() - 9);
            std::fill(flags.end() - 9, flags.end(), 7);
        }
        std::vector<PRMT_POSE_3D> views, cams;
        for (int i = 0; i < m.A; ++i) views.push_back(PosePerturb(m.views[i], 0.02, -0.01, 0.015, 4.0));
        // Camera 0 starts at its true pose; only the other cameras are perturbed.
        for (int j = 0; j < m.C; ++j)
            cams.push_back(j == 0 ? m.camPoses[0] : PosePerturb(m.camPoses[j], -0.01, 0.01, 0.005, 3.0));
        // Copied before the run, because in-place mode overwrites intr.
        const std::vector<double> startIntr = intr;
        QXBI_MULTI_CALIB_OPTI_INPUT in{};
        in.views = m.A, in.points = m.B, in.cameras = m.C;
        in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
        in.viewPoses = views.data(), in.cameraPoses = cams.data(), in.intrinsics = intr.data();
        in.fixFlags = flags.data();
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &bytes), 0);
        Scratch buf(bytes);
        std::vector<PRMT_POSE_3D> oViews(m.A), oCams(m.C);
        std::vector<double> oIntr(9 * m.C);
        // In place, each output aliases its input array; otherwise fresh arrays take the results.
        // The checks read through out, so they cover both modes.
        void* const out[3] = {c.inPlace ? views.data() : oViews.data(), c.inPlace ? cams.data() : oCams.data(),
                              c.inPlace ? intr.data() : oIntr.data()};
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_Process(&in, out, &kCfg, buf.data()), 0);
        const auto* gv = static_cast<const PRMT_POSE_3D*>(out[0]);
        const auto* gc = static_cast<const PRMT_POSE_3D*>(out[1]);
        const auto* gi = static_cast<const double*>(out[2]);
        ExpectIntrinsics(gi, m.intr.data(), m.C);
        if (c.holdLast) {
            EXPECT_EQ(std::memcmp(gi + 9 * (m.C - 1), startIntr.data() + 9 * (m.C - 1), 9 * sizeof(double)), 0);
        }
        // Every pose must come back within 1e-7 rotation and 1e-4 translation, even though all
        // views and the other cameras started perturbed.
        for (int j = 0; j < m.C; ++j) ExpectPose(gc[j], m.camPoses[j], 1e-7, 1e-4);
        // Tighter than the loop above: camera 0 must stay the identity up to rounding, not merely
        // end near it.
        ExpectPose(gc[0], m.camPoses[0], 1e-12, 1e-9);  // the identity up to rounding
        for (int i = 0; i < m.A; ++i) ExpectPose(gv[i], m.views[i], 1e-7, 1e-4);
    }
}

// Two cameras whose views are listed apart: true views 0..Nb-1 common, then
// N0 of camera 0 only, then N1 of camera 1 only; each camera lists its views
// in its own order.
struct LinkedRig {
    // m has Nb + N0 + N1 true views; nL and nR count the views each camera lists, and S is the
    // larger count. Tables put camera 0's rows at 0..S-1 and camera 1's at S..2S-1, each in that
    // camera's own order. Unused rows keep a zero pose and visibility 0.
    MultiRig m;
    int Nb, N0, N1, nL, nR, S;
    // common0[k] and common1[k] are the two cameras' indices of true view k; only0 and only1 list
    // the single-camera views in true order.
    std::vector<int32_t> only0, only1, common0, common1;
    std::vector<PRMT_POSE_3D> table;  // 2 S rows
    std::vector<double> obs;          // 2 S B
    std::vector<uint8_t> vis;
    QXBI_MULTI_CALIB_VIEW_LINK link{};
};

// Each true view is projected only into the cameras that see it, at the row that camera's own
// ordering gives it.
LinkedRig MakeLinked(int Nb, int N0, int N1) {
    LinkedRig r;
    r.m = MakeMultiRig(2, Nb + N0 + N1);
    r.Nb = Nb, r.N0 = N0, r.N1 = N1, r.nL = Nb + N0, r.nR = Nb + N1;
    r.S = std::max(r.nL, r.nR);
    const int B = r.m.B;
    r.table.assign(2 * r.S, PRMT_POSE_3D{});
    r.obs.assign(2ull * 2 * r.S * B, 0.0);
    r.vis.assign(2ull * r.S * B, 0);
    for (int g = 0; g < Nb + N0 + N1; ++g) {
        // in0 holds for the common views and camera 0's own; in1 holds for the common views and
        // the last N1.
        const bool in0 = g < Nb + N0, in1 = g < Nb || g >= Nb + N0;
        // Camera 0 lists its views backwards, camera 1 rotated by one.
        const int i0 = r.nL - 1 - g;
        // Camera 1 ranks the common views first, then its own (rank g - N0), and shifts each rank
        // by one modulo nR. With Nb = 3, N0 = 2, N1 = 1 (nR = 4), views 0, 1, 2 get 1, 2, 3 and
        // view 5 gets 0.
        const int i1 = g < Nb ? (g + 1) % r.nR : (g - N0 + 1) % r.nR;
        if (in0) {
            (g < Nb ? r.common0 : r.only0).push_back(i0);
            // boardPoses holds camera 0's board pose of view g at g and camera 1's at A + g.
            r.table[i0] = r.m.boardPoses[g];
            for (int k = 0; k < B; ++k) {
                r.m.Project(0, r.m.views[g], k, r.obs.data() + 2 * (i0 * B + k));
                r.vis[i0 * B + k] = 1;
            }
        }
        if (in1) {
            (g < Nb ? r.common1 : r.only1).push_back(i1);
            r.table[r.S + i1] = r.m.boardPoses[r.m.A + g];
            for (int k = 0; k < B; ++k) {
                r.m.Project(1, r.m.views[g], k, r.obs.data() + 2 * ((r.S + i1) * B + k));
                r.vis[(r.S + i1) * B + k] = 1;
            }
        }
    }
    // Empty arrays still need an address.
    for (auto* v : {&r.only0, &r.only1}) v->reserve(1);
    r.link.only0 = r.only0.data(), r.link.only1 = r.only1.data();
    r.link.common0 = r.common0.data(), r.link.common1 = r.common1.data();
    // The counts match the list lengths: N0, N1 and Nb entries.
    r.link.count0 = N0, r.link.count1 = N1, r.link.countBoth = Nb;
    return r;
}

TEST(MultiCalibOptiV2, LinkedViewsReachTruth) {
    struct Case {
        int Nb, N0, N1;
        bool inPlace;
    };
    // Cases cover no single-camera views, only camera 0's, only camera 1's, and both, alternating
    // in-place and separate outputs.
    for (const Case& c : {Case{5, 0, 0, false}, Case{4, 3, 0, true}, Case{4, 0, 3, false}, Case{3, 2, 3, true}}) {
        SCOPED_TRACE(testing::Message() << "Nb=" << c.Nb << " N0=" << c.N0 << " N1=" << c.N1);
        LinkedRig r = MakeLinked(c.Nb, c.N0, c.N1);
        const MultiRig& m = r.m;
        // Initialisation from the true per-camera board poses.
        const QXBI_MULTI_CALIB_INIT_INPUT_V2 init = {r.nL, r.nR, 2, {}, r.table.data(), &r.link};
        // Single-camera groups get one more entry than their count, so a zero count still has
        // storage.
        std::vector<PRMT_POSE_3D> common(c.Nb), only0(c.N0 + 1), only1(c.N1 + 1), cams(2);
        uint8_t unused = 0;
        void* const initOut[4] = {common.data(), only0.data(), only1.data(), cams.data()};
        ASSERT_EQ(QXBI_MULTI_CALIB_INIT_Process_V2(&init, initOut, &unused), 0);
        // Camera 1's pose must come out of the true per-camera board poses up to rounding.
        ExpectPose(cams[1], m.camPoses[1], 1e-12, 1e-9);
        for (int k = 0; k < c.Nb; ++k) ExpectPose(common[k], m.views[k], 1e-15, 1e-12);
        for (int k = 0; k < c.N0; ++k) ExpectPose(only0[k], m.views[c.Nb + k], 1e-15, 1e-12);
        // Views seen only by camera 1 pass through camera 1's pose, so they take that pose's
        // tolerance.
        for (int k = 0; k < c.N1; ++k) ExpectPose(only1[k], m.views[c.Nb + c.N0 + k], 1e-12, 1e-9);

        // Optimisation from perturbed starts.
        for (auto& p : common) p = PosePerturb(p, 0.01, 0.02, -0.01, 3.0);
        for (auto& p : only0) p = PosePerturb(p, -0.02, 0.01, 0.01, 2.0);
        for (auto& p : only1) p = PosePerturb(p, 0.01, -0.01, 0.02, 3.0);
        // Camera 0's pose is not perturbed, and the memcmp below requires it to come back bit for
        // bit.
        cams[1] = PosePerturb(cams[1], 0.01, 0.005, -0.01, 2.0);
        std::vector<double> intr = PerturbedIntrinsics(m);
        const std::vector<int32_t> flags(9, 0);
        QXBI_MULTI_CALIB_OPTI_INPUT_V2 in{};
        in.points = m.B, in.cameras = 2, in.boardPoints = m.board.data();
        in.imagePoints = r.obs.data(), in.visible = r.vis.data();
        in.commonPoses = common.data(), in.only0Poses = only0.data(), in.only1Poses = only1.data();
        in.cameraPoses = cams.data(), in.intrinsics = intr.data(), in.fixFlags = flags.data(), in.link = &r.link;
        // Scratch size comes from the plain size query: views, points and cameras with every array
        // null, using the total of true views over two cameras.
        const QXBI_MULTI_CALIB_OPTI_INPUT sizeIn = {
            c.Nb + c.N0 + c.N1, m.B, 2, {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&sizeIn, &bytes), 0);
        Scratch buf(bytes);
        std::vector<PRMT_POSE_3D> oc(c.Nb), o0(c.N0 + 1), o1(c.N1 + 1), ocam(2);
        std::vector<double> oi(18);
        void* const out[5] = {c.inPlace ? common.data() : oc.data(), c.inPlace ? only0.data() : o0.data(),
                              c.inPlace ? only1.data() : o1.data(), c.inPlace ? cams.data() : ocam.data(),
                              c.inPlace ? intr.data() : oi.data()};
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_Process_V2(&in, out, &kCfg, buf.data()), 0);
        ExpectIntrinsics(static_cast<const double*>(out[4]), m.intr.data(), 2);
        const auto* gcam = static_cast<const PRMT_POSE_3D*>(out[3]);
        EXPECT_EQ(std::memcmp(gcam[0].v, m.camPoses[0].v, sizeof(PRMT_POSE_3D)), 0) << "camera 0 is held";
        ExpectPose(gcam[1], m.camPoses[1], 1e-7, 1e-4);
        // Output group g holds its views in true order, starting at true view first[g]: common
        // views, then camera 0's only, then camera 1's only.
        const int first[3] = {0, c.Nb, c.Nb + c.N0};
        const int count[3] = {c.Nb, c.N0, c.N1};
        for (int g = 0; g < 3; ++g)
            for (int k = 0; k < count[g]; ++k)
                ExpectPose(static_cast<const PRMT_POSE_3D*>(out[g])[k], m.views[first[g] + k], 1e-7, 1e-4);
    }
}

// Every check: a mutation of valid arguments and the status it must give.
TEST(MultiCalibChecks, StatusesAndLinkIndices) {
    LinkedRig r = MakeLinked(3, 2, 1);
    const MultiRig& m = r.m;
    std::vector<double> intr(m.intr);
    std::vector<int32_t> flags(18, 0);
    std::vector<PRMT_POSE_3D> a(8), b(8), c(8), cams(3);
    std::vector<double> oi(27);
    // Sixteen bytes serve as scratch: the plain initialisation asks for none, and the optimisation
    // calls here are refused on their arguments.
    uint8_t buffer[16] = {};

    // Each check pairs a label and an expected status with a call that builds its own arguments.
    struct Check {
        const char* what;
        int32_t expected;
        std::function<int32_t()> call;
    };
    std::vector<Check> checks;
    // Plain initialisation: the mutation may null the input, the output array,
    // an output or the buffer.
    struct Init1 {
        QXBI_MULTI_CALIB_INIT_INPUT in;
        const QXBI_MULTI_CALIB_INIT_INPUT* pin;
        void* out[2];
        void** pout;
        void* buf;
    };
    // Each call rebuilds valid arguments, lets f mutate them and then runs, so no mutation reaches
    // another check. f is captured by value because the factory's parameter ends with the factory
    // call.
    auto init1 = [&](std::function<void(Init1&)> f) {
        return [&, f]() {
            Init1 t;
            t.in = {m.A, 2, m.boardPoses.data()};
            t.pin = &t.in;
            t.out[0] = a.data(), t.out[1] = cams.data();
            t.pout = t.out;
            t.buf = buffer;
            f(t);
            return QXBI_MULTI_CALIB_INIT_Process(t.pin, t.pout, t.buf);
        };
    };
    checks.push_back({"init ok", 0, init1([](Init1&) {})});
    checks.push_back({"init null input", -21, init1([](Init1& t) { t.pin = nullptr; })});
    checks.push_back({"init views 0", -26, init1([](Init1& t) { t.in.views = 0; })});
    checks.push_back({"init cameras 0", -26, init1([](Init1& t) { t.in.cameras = 0; })});
    checks.push_back({"init null poses", -21, init1([](Init1& t) { t.in.boardPoses = nullptr; })});
    checks.push_back({"init null out[1]", -21, init1([](Init1& t) { t.out[1] = nullptr; })});
    checks.push_back({"init null outputs", -21, init1([](Init1& t) { t.pout = nullptr; })});
    checks.push_back({"init null buffer", -21, init1([](Init1& t) { t.buf = nullptr; })});
    // The size query is checked on its own: null input, null size, and zero cameras even with null
    // poses.
    checks.push_back({"init size null input", -21, [] {
                          uint64_t s = 0;
                          return QXBI_MULTI_CALIB_INIT_BufferSize(nullptr, &s);
                      }});
    checks.push_back({"init size null size", -21, [&] {
                          QXBI_MULTI_CALIB_INIT_INPUT in = {1, 1, nullptr};
                          return QXBI_MULTI_CALIB_INIT_BufferSize(&in, nullptr);
                      }});
    checks.push_back({"init size cameras 0", -26, [&] {
                          QXBI_MULTI_CALIB_INIT_INPUT in = {1, 0, nullptr};
                          uint64_t s = 0;
                          return QXBI_MULTI_CALIB_INIT_BufferSize(&in, &s);
                      }});

    // _V2 initialisation.
    auto init2 = [&](std::function<void(QXBI_MULTI_CALIB_INIT_INPUT_V2&, QXBI_MULTI_CALIB_VIEW_LINK&, void**)> f) {
        // The link's index arrays are copied on every call, so mutations such as common0[1] = nL
        // change only the copy and later checks still see r's valid lists.
        return [&, f]() {
            QXBI_MULTI_CALIB_VIEW_LINK link = r.link;
            std::vector<int32_t> o0(r.only0), o1(r.only1), c0(r.common0), c1(r.common1);
            link.only0 = o0.data(), link.only1 = o1.data(), link.common0 = c0.data(), link.common1 = c1.data();
            QXBI_MULTI_CALIB_INIT_INPUT_V2 in = {r.nL, r.nR, 2, {}, r.table.data(), &link};
            // out[4] is passed as the scratch argument, so nulling it tests the null buffer.
            void* out[5] = {a.data(), b.data(), c.data(), cams.data(), buffer};
            f(in, link, out);
            return QXBI_MULTI_CALIB_INIT_Process_V2(&in, out, out[4]);
        };
    };
    using I2 = QXBI_MULTI_CALIB_INIT_INPUT_V2;
    using LK = QXBI_MULTI_CALIB_VIEW_LINK;
    // The unmutated V2 arguments must succeed, which shows the checks below fail only through
    // their one mutation.
    checks.push_back({"init2 ok", 0, init2([](I2&, LK&, void**) {})});
    checks.push_back({"init2 nR 0", -26, init2([](I2& in, LK&, void**) { in.views1 = 0; })});
    checks.push_back({"init2 cameras 0", -26, init2([](I2& in, LK&, void**) { in.cameras = 0; })});
    checks.push_back({"init2 null link", -21, init2([](I2& in, LK&, void**) { in.link = nullptr; })});
    checks.push_back({"init2 null only1", -21, init2([](I2&, LK& l, void**) { l.only1 = nullptr; })});
    // A zero common count gives -21 here, but -26 in the V2 optimisation below.
    checks.push_back({"init2 no common view", -21, init2([](I2&, LK& l, void**) { l.countBoth = 0; })});
    checks.push_back({"init2 null out[3]", -21, init2([](I2&, LK&, void** o) { o[3] = nullptr; })});
    checks.push_back({"init2 null buffer", -21, init2([](I2&, LK&, void** o) { o[4] = nullptr; })});
    // Index bounds are each camera's own count: nL = 5 for camera 0 and nR = 4 for camera 1. The
    // V2 optimisation bounds them by S = 5 instead.
    checks.push_back({"init2 common0 = nL", -26, init2([&](I2&, LK& l, void**) { l.common0[1] = r.nL; })});
    checks.push_back({"init2 common1 = nR", -26, init2([&](I2&, LK& l, void**) { l.common1[0] = r.nR; })});
    checks.push_back({"init2 only0 < 0", -26, init2([&](I2&, LK& l, void**) { l.only0[1] = -1; })});
    checks.push_back({"init2 only1 = nR", -26, init2([&](I2&, LK& l, void**) { l.only1[0] = r.nR; })});
    checks.push_back({"init2 size nL 0", -26, [] {
                          const QXBI_MULTI_CALIB_INIT_INPUT_V2 in = {0, 1, 1, {}, nullptr, nullptr};
                          uint64_t s = 0;
                          return QXBI_MULTI_CALIB_INIT_BufferSize_V2(&in, &s);
                      }});
    checks.push_back({"init2 size null size", -21, [] {
                          const QXBI_MULTI_CALIB_INIT_INPUT_V2 in = {1, 1, 1, {}, nullptr, nullptr};
                          return QXBI_MULTI_CALIB_INIT_BufferSize_V2(&in, nullptr);
                      }});

    // Plain optimisation (argument checks only: nothing reaches the solver).
    std::vector<double> obs(2ull * 2 * m.A * m.B, 0.0);
    std::vector<uint8_t> vis(2ull * m.A * m.B, 1);
    auto opti = [&](std::function<void(QXBI_MULTI_CALIB_OPTI_INPUT&, void**, const QXBI_MULTI_CALIB_OPTI_CFG*&)> f) {
        return [&, f]() {
            // Aggregate order: views, points, cameras, an empty-initialised member, then board
            // points, image points, visibility, view poses, camera poses, intrinsics and flags.
            // The size inputs elsewhere use the same order.
            QXBI_MULTI_CALIB_OPTI_INPUT in = {m.A,         m.B,        2,        {},          m.board.data(),
                                              obs.data(),  vis.data(), a.data(), cams.data(), intr.data(),
                                              flags.data()};
            void* out[4] = {b.data(), c.data(), oi.data(), buffer};
            // cfg is passed to f by reference, so a check can null the config pointer.
            const QXBI_MULTI_CALIB_OPTI_CFG* cfg = &kCfg;
            f(in, out, cfg);
            return QXBI_MULTI_CALIB_OPTI_Process(&in, out, cfg, out[3]);
        };
    };
    using O1 = QXBI_MULTI_CALIB_OPTI_INPUT;
    using CF = const QXBI_MULTI_CALIB_OPTI_CFG*;
    // Zero counts give -26 and null pointers give -21, as in the initialisation checks.
    checks.push_back({"opti points 0", -26, opti([](O1& in, void**, CF&) { in.points = 0; })});
    checks.push_back({"opti views 0", -26, opti([](O1& in, void**, CF&) { in.views = 0; })});
    checks.push_back({"opti null visible", -21, opti([](O1& in, void**, CF&) { in.visible = nullptr; })});
    checks.push_back({"opti null flags", -21, opti([](O1& in, void**, CF&) { in.fixFlags = nullptr; })});
    checks.push_back({"opti null out[2]", -21, opti([](O1&, void** o, CF&) { o[2] = nullptr; })});
    checks.push_back({"opti null config", -21, opti([](O1&, void**, CF& f) { f = nullptr; })});
    checks.push_back({"opti null buffer", -21, opti([](O1&, void** o, CF&) { o[3] = nullptr; })});
    checks.push_back({"opti size cameras 0", -26, [&] {
                          QXBI_MULTI_CALIB_OPTI_INPUT in{};
                          in.views = 1, in.points = 1;
                          uint64_t s = 0;
                          return QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &s);
                      }});
    checks.push_back({"opti size null size", -21, [&] {
                          QXBI_MULTI_CALIB_OPTI_INPUT in{};
                          in.views = in.points = in.cameras = 1;
                          return QXBI_MULTI_CALIB_OPTI_BufferSize(&in, nullptr);
                      }});

    // _V2 optimisation.
    auto opti2 = [&](std::function<void(QXBI_MULTI_CALIB_OPTI_INPUT_V2&, LK&, void**)> f) {
        return [&, f]() {
            QXBI_MULTI_CALIB_VIEW_LINK link = r.link;
            std::vector<int32_t> o0(r.only0), o1(r.only1), c0(r.common0), c1(r.common1);
            link.only0 = o0.data(), link.only1 = o1.data(), link.common0 = c0.data(), link.common1 = c1.data();
            QXBI_MULTI_CALIB_OPTI_INPUT_V2 in{};
            in.points = m.B, in.cameras = 2, in.boardPoints = m.board.data();
            in.imagePoints = r.obs.data(), in.visible = r.vis.data();
            in.commonPoses = a.data(), in.only0Poses = b.data(), in.only1Poses = c.data();
            in.cameraPoses = cams.data(), in.intrinsics = intr.data(), in.fixFlags = flags.data(), in.link = &link;
            // Fresh outputs on every call keep one check's writes away from another.
            std::vector<PRMT_POSE_3D> w0(8), w1(8), w2(8), w3(3);
            void* out[6] = {w0.data(), w1.data(), w2.data(), w3.data(), oi.data(), buffer};
            f(in, link, out);
            return QXBI_MULTI_CALIB_OPTI_Process_V2(&in, out, &kCfg, out[5]);
        };
    };
    using O2 = QXBI_MULTI_CALIB_OPTI_INPUT_V2;
    checks.push_back({"opti2 cameras 0", -26, opti2([](O2& in, LK&, void**) { in.cameras = 0; })});
    checks.push_back({"opti2 points 0", -26, opti2([](O2& in, LK&, void**) { in.points = 0; })});
    checks.push_back({"opti2 null only1 poses", -21, opti2([](O2& in, LK&, void**) { in.only1Poses = nullptr; })});
    checks.push_back({"opti2 null link", -21, opti2([](O2& in, LK&, void**) { in.link = nullptr; })});
    checks.push_back({"opti2 null common1", -21, opti2([](O2&, LK& l, void**) { l.common1 = nullptr; })});
    checks.push_back({"opti2 no common view", -26, opti2([](O2&, LK& l, void**) { l.countBoth = 0; })});
    checks.push_back({"opti2 null out[4]", -21, opti2([](O2&, LK&, void** o) { o[4] = nullptr; })});
    checks.push_back({"opti2 null buffer", -21, opti2([](O2&, LK&, void** o) { o[5] = nullptr; })});
    // The V2 optimisation accepts two cameras only, and it bounds every link index by S:
    // common0[0] = 5 or only1[0] = 5 is out, as is any negative index.
    checks.push_back({"opti2 three cameras", -26, opti2([](O2& in, LK&, void**) { in.cameras = 3; })});
    checks.push_back({"opti2 common0 = S", -26, opti2([&](O2&, LK& l, void**) { l.common0[0] = r.S; })});
    checks.push_back({"opti2 only1 = S", -26, opti2([&](O2&, LK& l, void**) { l.only1[0] = r.S; })});
    checks.push_back({"opti2 only0 < 0", -26, opti2([&](O2&, LK& l, void**) { l.only0[0] = -5; })});

    // Every call rebuilds its arguments, so the order of the checks does not affect their
    // statuses.
    for (const Check& ch : checks) EXPECT_EQ(ch.call(), ch.expected) << ch.what;
}

// One camera: the linked optimisation fails at the lookup of camera 1's
// nodes and writes none of its outputs.
TEST(MultiCalibOptiV2, OneCameraFailsWithoutWriting) {
    // Nb = 3, N0 = 1, N1 = 1: true views 0..2 are common, 3 is camera 0's and 4 is camera 1's,
    // matching the pose slices at 0, 3 and 4 below.
    LinkedRig r = MakeLinked(3, 1, 1);
    std::vector<PRMT_POSE_3D> poses(8, PRMT_POSE_3D{});
    for (int k = 0; k < 3; ++k) poses[k] = r.m.views[k];
    std::vector<double> intr(r.m.intr);
    const std::vector<int32_t> flags(9, 0);
    QXBI_MULTI_CALIB_OPTI_INPUT_V2 in{};
    in.points = r.m.B, in.cameras = 1, in.boardPoints = r.m.board.data();
    in.imagePoints = r.obs.data(), in.visible = r.vis.data();
    in.commonPoses = poses.data(), in.only0Poses = poses.data() + 3, in.only1Poses = poses.data() + 4;
    in.cameraPoses = r.m.camPoses.data(), in.intrinsics = intr.data(), in.fixFlags = flags.data(), in.link = &r.link;
    // Scratch is sized for five views and one camera.
    const QXBI_MULTI_CALIB_OPTI_INPUT sizeIn = {5,       r.m.B,   1,       {},      nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&sizeIn, &bytes), 0);
    Scratch buf(bytes);
    // Every output points into one 0xA5-filled block, at offsets 0, 512, 1024, 2048 and 3072, so a
    // write anywhere changes a byte.
    std::vector<uint8_t> canary(4096, 0xA5);
    void* const out[5] = {canary.data(), canary.data() + 512, canary.data() + 1024, canary.data() + 2048,
                          canary.data() + 3072};
    // Only a negative status is required, not a particular code.
    EXPECT_LT(QXBI_MULTI_CALIB_OPTI_Process_V2(&in, out, &kCfg, buf.data()), 0);
    EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
}

}  // namespace

namespace {

// A start the optimiser refuses (a NaN focal length): its status comes back
// and no output is written.
TEST(MultiCalibOpti, SolverFailureWritesNothing) {
    const MultiRig m = MakeMultiRig(2, 4);
    std::vector<double> obs;
    std::vector<uint8_t> vis;
    Observe(m, &obs, &vis);
    std::vector<double> intr(m.intr);
    // A NaN first intrinsic of camera 0 passes the argument checks and reaches the optimiser.
    intr[0] = std::nan("");
    std::vector<int32_t> flags(18, 0);
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    in.views = m.A, in.points = m.B, in.cameras = m.C;
    in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
    in.viewPoses = m.views.data(), in.cameraPoses = m.camPoses.data(), in.intrinsics = intr.data();
    in.fixFlags = flags.data();
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &bytes), 0);
    Scratch buf(bytes);
    std::vector<uint8_t> canary(4096, 0xA5);
    // Three outputs 1024 bytes apart inside the 0xA5 block.
    void* const out[3] = {canary.data(), canary.data() + 1024, canary.data() + 2048};
    const int32_t status = QXBI_MULTI_CALIB_OPTI_Process(&in, out, &kCfg, buf.data());
    EXPECT_LT(status, 0);
    // Neither argument status is allowed: the failure must come from the optimiser and be passed
    // back.
    EXPECT_NE(status, -21);
    EXPECT_NE(status, -26);
    EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
}

}  // namespace

namespace {

// An observed image point that is not a number: the graph optimiser cannot
// move on such a cost, so both optimisations refuse it (-26) and write
// nothing. A NaN on a point that is not observed (visibility 0) is never read.
TEST(MultiCalibOpti, NonFiniteObservationRefused) {
    const MultiRig m = MakeMultiRig(2, 4);
    std::vector<double> obs;
    std::vector<uint8_t> vis;
    Observe(m, &obs, &vis);
    std::vector<int32_t> flags(18, 0);
    QXBI_MULTI_CALIB_OPTI_INPUT in{};
    in.views = m.A, in.points = m.B, in.cameras = m.C;
    in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
    in.viewPoses = m.views.data(), in.cameraPoses = m.camPoses.data(), in.intrinsics = m.intr.data();
    in.fixFlags = flags.data();
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &bytes), 0);
    Scratch buf(bytes);
    // Camera 1's points start after A B points, so its view 0, point 3 is point A B + 3; the + 1
    // selects the second coordinate.
    const size_t at = 2 * (static_cast<size_t>(m.A) * m.B + 3) + 1;  // camera 1, view 0, point 3, v
    obs[at] = std::nan("");
    std::vector<uint8_t> canary(4096, 0xA5);
    void* const out[3] = {canary.data(), canary.data() + 1024, canary.data() + 2048};
    // An observed NaN is refused with the argument status -26, and the canary must stay whole.
    EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_Process(&in, out, &kCfg, buf.data()), -26);
    EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
    // The same point index without the factor 2. With visibility 0 the NaN is never read, and the
    // run succeeds, writing into the block.
    vis[m.A * m.B + 3] = 0;  // the point is no longer observed
    EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_Process(&in, out, &kCfg, buf.data()), 0);

    LinkedRig r = MakeLinked(3, 2, 1);
    const PRMT_POSE_3D* poses = r.m.views.data();
    QXBI_MULTI_CALIB_OPTI_INPUT_V2 in2{};
    in2.points = r.m.B, in2.cameras = 2, in2.boardPoints = r.m.board.data();
    in2.imagePoints = r.obs.data(), in2.visible = r.vis.data();
    // r.m.views in true order lines up with the groups: views 0..2 common, 3 and 4 camera 0's, 5
    // camera 1's.
    in2.commonPoses = poses, in2.only0Poses = poses + 3, in2.only1Poses = poses + 5;
    in2.cameraPoses = r.m.camPoses.data(), in2.intrinsics = r.m.intr.data(), in2.fixFlags = flags.data();
    in2.link = &r.link;
    // Row S + common1[0] is camera 1's listing of true view 0; the assert ensures the NaN sits on
    // an observed point.
    const size_t row = static_cast<size_t>(r.S + r.common1[0]) * r.m.B;  // camera 1's first common view
    ASSERT_EQ(r.vis[row], 1);
    r.obs[2 * row] = std::nan("");
    // Scratch is sized as a plain problem whose views are all 2 S rows.
    const QXBI_MULTI_CALIB_OPTI_INPUT sizeIn = {2 * r.S, r.m.B,   2,       {},      nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&sizeIn, &bytes), 0);
    Scratch buf2(bytes);
    // Refilled because the successful run above wrote into the block.
    std::fill(canary.begin(), canary.end(), 0xA5);
    void* const out2[5] = {canary.data(), canary.data() + 512, canary.data() + 1024, canary.data() + 2048,
                           canary.data() + 3072};
    EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_Process_V2(&in2, out2, &kCfg, buf2.data()), -26);
    EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
}

}  // namespace

namespace {

// Observations that leave a camera or a view without a path to the rest of
// the graph do not determine it: the solver returned such a camera or view at
// its start (or moved it freely) with status 0 before. Both optimisations
// refuse them now (-26) and write nothing; a graph joined by one shared view
// still runs.
TEST(MultiCalibOpti, DisconnectedObservationsRefused) {
    // Three cameras and four views; each case sets visibility per camera and view for all points
    // of that view.
    const MultiRig m = MakeMultiRig(3, 4);
    std::vector<double> obs;
    std::vector<uint8_t> full;
    Observe(m, &obs, &full);
    // Visibility of (camera j, view i).
    using Seen = bool (*)(int j, int i);
    // Cases: camera 2 cut off; view 3 unseen; camera 2 and view 3 forming an island apart from
    // cameras 0 and 1; and the same island joined by camera 0 also seeing view 3, which must run.
    const struct {
        const char* what;
        Seen seen;
        int32_t expected;
    } cases[] = {
        {"camera 2 sees nothing", [](int j, int) { return j != 2; }, -26},
        {"view 3 seen by nobody", [](int, int i) { return i != 3; }, -26},
        {"camera 2 sees view 3 alone", [](int j, int i) { return (j == 2) == (i == 3); }, -26},
        {"camera 2 joined by view 3", [](int j, int i) { return j == 2 ? i == 3 : (i != 3 || j == 0); }, 0},
    };
    // Camera 2's intrinsics held: one view alone does not determine them.
    std::vector<int32_t> flags(27, 0);
    // Entries 18..26 are camera 2's nine intrinsic flags.
    std::fill(flags.begin() + 18, flags.end(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> vis(full.size());
        for (int j = 0; j < m.C; ++j)
            for (int i = 0; i < m.A; ++i)
                for (int k = 0; k < m.B; ++k) vis[(j * m.A + i) * m.B + k] = c.seen(j, i) ? 1 : 0;
        std::vector<PRMT_POSE_3D> cams(m.camPoses);
        // Camera 2 starts off its truth, so the joined case must move it back to within 1e-7
        // rotation and 1e-4 translation.
        cams[2] = PosePerturb(cams[2], 0.01, -0.01, 0.005, 3.0);
        QXBI_MULTI_CALIB_OPTI_INPUT in{};
        in.views = m.A, in.points = m.B, in.cameras = m.C;
        in.boardPoints = m.board.data(), in.imagePoints = obs.data(), in.visible = vis.data();
        in.viewPoses = m.views.data(), in.cameraPoses = cams.data(), in.intrinsics = m.intr.data();
        in.fixFlags = flags.data();
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&in, &bytes), 0);
        Scratch buf(bytes);
        std::vector<uint8_t> canary(4096, 0xA5);
        void* const out[3] = {canary.data(), canary.data() + 1024, canary.data() + 2048};
        EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_Process(&in, out, &kCfg, buf.data()), c.expected);
        // Refusals must leave the canary whole; on success, camera 2's pose is read from out[1].
        if (c.expected != 0)
            EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
        else
            ExpectPose(static_cast<const PRMT_POSE_3D*>(out[1])[2], m.camPoses[2], 1e-7, 1e-4);
    }
}

// MakeLinked(3, 2, 1) gives S = 5, with camera 0 listing five views and camera 1 four. Each case
// hides rows of visibility before the run.
TEST(MultiCalibOptiV2, DisconnectedObservationsRefused) {
    // Rows of camera 0 are 0..S-1, of camera 1 S..2S-1 (index among its views).
    const struct {
        const char* what;
        void (*hide)(LinkedRig& r);
        int32_t expected;
    } cases[] = {
        {"camera 1 sees nothing",
         [](LinkedRig& r) { std::fill(r.vis.begin() + static_cast<size_t>(r.S) * r.m.B, r.vis.end(), 0); }, -26},
        {"common view 0 seen by nobody",
         [](LinkedRig& r) {
             // Both cameras' rows of true view 0 are hidden, so that view has no observation at
             // all.
             std::fill_n(r.vis.begin() + static_cast<size_t>(r.common0[0]) * r.m.B, r.m.B, 0);
             std::fill_n(r.vis.begin() + static_cast<size_t>(r.S + r.common1[0]) * r.m.B, r.m.B, 0);
         },
         -26},
        {"camera-1-only view unseen",
         [](LinkedRig& r) { std::fill_n(r.vis.begin() + static_cast<size_t>(r.S + r.only1[0]) * r.m.B, r.m.B, 0); },
         -26},
        {"camera 1 joined by common views 1 and 2",
         [](LinkedRig& r) { std::fill_n(r.vis.begin() + static_cast<size_t>(r.S + r.common1[0]) * r.m.B, r.m.B, 0); },
         0},
    };
    const std::vector<int32_t> flags(9, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for every case, because hide changes its visibility.
        LinkedRig r = MakeLinked(3, 2, 1);
        c.hide(r);
        // True views in group order: common views at 0..2, camera 0's at 3 and 4, camera 1's at 5.
        const PRMT_POSE_3D* poses = r.m.views.data();
        std::vector<PRMT_POSE_3D> cams(r.m.camPoses);
        // Camera 1 starts off its truth; in the joined case it must come back through common views
        // 1 and 2 alone.
        cams[1] = PosePerturb(cams[1], 0.01, 0.005, -0.01, 2.0);
        QXBI_MULTI_CALIB_OPTI_INPUT_V2 in{};
        in.points = r.m.B, in.cameras = 2, in.boardPoints = r.m.board.data();
        in.imagePoints = r.obs.data(), in.visible = r.vis.data();
        in.commonPoses = poses, in.only0Poses = poses + 3, in.only1Poses = poses + 5;
        in.cameraPoses = cams.data(), in.intrinsics = r.m.intr.data(), in.fixFlags = flags.data();
        in.link = &r.link;
        // Scratch is sized for six views, the total of true views.
        const QXBI_MULTI_CALIB_OPTI_INPUT sizeIn = {6,       r.m.B,   2,       {},      nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr};
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_MULTI_CALIB_OPTI_BufferSize(&sizeIn, &bytes), 0);
        Scratch buf(bytes);
        std::vector<uint8_t> canary(4096, 0xA5);
        void* const out[5] = {canary.data(), canary.data() + 512, canary.data() + 1024, canary.data() + 2048,
                              canary.data() + 3072};
        // The same pattern as the plain test: refusals leave the canary whole, and success is
        // judged on camera 1's pose in out[3].
        EXPECT_EQ(QXBI_MULTI_CALIB_OPTI_Process_V2(&in, out, &kCfg, buf.data()), c.expected);
        if (c.expected != 0)
            EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t v) { return v == 0xA5; }));
        else
            ExpectPose(static_cast<const PRMT_POSE_3D*>(out[3])[1], r.m.camPoses[1], 1e-7, 1e-4);
    }
}

}  // namespace
