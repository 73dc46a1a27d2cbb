// Hostile callers, eleventh round: the stereo model's mean errors when each
// residual length is finite but their sum leaves the double range; the
// first-version stereo calibration on boards of small length units.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "one_point_rig.h"
#include "qxbi_stereo_calib.h"
#include "stereo_graph_fixture.h"
#include "stereo_rig_fixture.h"

namespace {

using qxtest::OnePointRig;

// Lengths near the top of the double range: each is finite, a mean of them
// is finite, only their sum is not. Before, the 3-D mean of the joint
// residual (2t / 2) and its total ((c + 2t) / 4) came out inf for
// c = t = 1e308 (and for c = t = DBL_MAX, where inf lies one step from the
// true mean, so finiteness is checked apart); the reprojection errors' total
// ((c + (|c - t| + t) / 2) / 2) came out inf for c = t = 1e308.
TEST(StereoModelHostile11, MeansOfLengthsWhoseSumLeavesTheDoubleRange) {
    const struct {
        double c, t;
    } cases[] = {{1e308, 1e308}, {DBL_MAX, DBL_MAX}, {1e308, -1e308}, {-1.5e308, 1e308}, {2.5, -1.5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " t " << k.t);
        const double c = std::fabs(k.c), t = std::fabs(k.t);
        {
            OnePointRig r(k.c, k.t);
            double res[10];
            double means[4] = {-1, -1, -1, -1};
            _QXBI_StereoCalibPara_AllResidual(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(),
                                              res, means);
            for (double m : means) EXPECT_TRUE(std::isfinite(m)) << m;
            EXPECT_DOUBLE_EQ(means[0], c);
            EXPECT_EQ(means[1], 0.0);
            EXPECT_DOUBLE_EQ(means[2], t);
            EXPECT_DOUBLE_EQ(means[3], c / 4 + t / 2);
        }
        // The cross residual |c - t| must itself be finite for the
        // reprojection errors to be.
        if (!std::isfinite(k.c - k.t)) continue;
        {
            OnePointRig r(k.c, k.t);
            double means[4] = {-1, -1, -1, -1};
            _QXBI_StereoCalibPara_ReprojError(r.image, r.board, r.counts, r.image, r.board, r.counts, 1, r.x.data(),
                                              means);
            const double cross = std::fabs(k.c - k.t) / 2 + t / 2;
            for (double m : means) EXPECT_TRUE(std::isfinite(m)) << m;
            EXPECT_DOUBLE_EQ(means[0], c);
            EXPECT_EQ(means[1], 0.0);
            EXPECT_DOUBLE_EQ(means[2], cross);
            EXPECT_DOUBLE_EQ(means[3], c / 4 + cross / 2);
        }
    }
}

// The extrinsic residual of three points on each side, every triple exactly
// (+-t, 0, 0): its mean is |t|. Before, the sum of six lengths of 1e308 (or
// of DBL_MAX) made it inf.
TEST(StereoModelHostile11, ExtrinsicMeanOfLengthsWhoseSumLeavesTheDoubleRange) {
    for (double t : {1e308, -DBL_MAX, 6e307, 3.0}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        const float pts[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        const int32_t counts[1] = {3};
        const double p[6] = {0, 0, 0, t, 0, 0};
        double res[18];
        double mean = -1;
        _QXBI_StereoCalibPara_ExtResidual(pts, pts, counts, pts, pts, counts, 1, p, res, &mean);
        EXPECT_TRUE(std::isfinite(mean)) << mean;
        EXPECT_DOUBLE_EQ(mean, std::fabs(t));
    }
}

}  // namespace

namespace {

// One first-version calibration of the rig's views with every length (board
// points and translations) multiplied by unit, started off the truth: focal
// lengths, a principal point and k1 off, and the translations of each view
// off by 0 to 4 units (so the median start of the stereo pose is 2 units off
// the optimum).
struct UnitRun {
    uint32_t status = 0;
    QXBI_STEREO_CALIB_PARA res{};
    QXBI_CAMERA_PARA L{}, R{};
    std::vector<float> lp, rp;
};

UnitRun RunAtUnit(const qxtest::StereoSet& base, uint32_t mode, double unit) {
    UnitRun r;
    std::vector<float> lb = base.lb, rb = base.rb;
    r.lp = base.lposes;
    r.rp = base.rposes;
    for (float& b : lb) b = static_cast<float>(b * unit);
    for (float& b : rb) b = static_cast<float>(b * unit);
    for (size_t i = 0; i < r.lp.size(); i += 16) {
        const double d = (static_cast<int>(i / 16) % 3 - 1) * 2.0;
        r.lp[i + 3] += static_cast<float>(2 + d);
        r.rp[i + 7] -= static_cast<float>(2 - d);
        for (int k : {3, 7, 11}) {
            r.lp[i + k] = static_cast<float>(r.lp[i + k] * unit);
            r.rp[i + k] = static_cast<float>(r.rp[i + k] * unit);
        }
    }
    r.L = base.left;
    r.R = base.right;
    r.L.K[0] *= 1.01f;
    r.L.K[4] *= 0.99f;
    r.R.K[2] += 3;
    r.R.dist[0] += 0.02f;
    const uint32_t m = static_cast<uint32_t>(base.maxCount);
    uint64_t size = 0;
    _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(base.n), m, &size);
    std::vector<uint64_t> buf(size / 8 + 1);
    uint8_t out[284];
    testing::internal::CaptureStdout();
    r.status = _QXBI_StereoCalibPara(base.li.data(), lb.data(), base.lc.data(), base.ri.data(), rb.data(),
                                     base.rc.data(), m, base.n, mode, &r.L, r.lp.data(), &r.R, r.rp.data(), out,
                                     buf.data(), QXBI_STEREO_FIX_PARA{});
    testing::internal::GetCapturedStdout();
    std::memcpy(&r.res, out, sizeof r.res);
    return r;
}

// Both solvers damp every unknown with one mu, 1e-3 of the largest element
// of J^T J at the start. On boards of small units the translation columns
// (about fx / z) outgrow the others by the unit's square: mode 3 on a board
// of unit 2^-17 (about 7.6e-6) ended with status 0 where it started, its
// stereo rotation 4.2e-3 rad and T_y 2 units off and an error of 0.41 px
// (unit 1: the truth, 8.6e-6 px); mode 2 on a board of unit 2^-24 left the
// start's rotation and translation unchanged (unit 1 moves them 8.3e-3 rad
// and 1 unit). Every unit must give the plain unit's result; for a power of 2
// it is that result scaled exactly.
TEST(StereoCalibHostile11, BoardsOfSmallUnitsGiveThePlainResult) {
    const qxtest::StereoSet base = qxtest::MakeStereoSet(8, 9, 6, 0.0);
    const qxtest::RigCamera& tr = base.rig.config.cameras[1];
    for (uint32_t mode : {1u, 2u, 3u}) {
        const UnitRun plain = RunAtUnit(base, mode, 1.0);
        ASSERT_EQ(plain.status, 0u) << mode;
        if (mode != 2) {
            // Modes 1 and 3 free the intrinsics: the truth.
            double Rr[9];
            for (int k = 0; k < 9; ++k) Rr[k] = plain.res.R[k];
            EXPECT_LT(qxtest::RotationGap(Rr, tr.R), 1e-4) << mode;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(plain.res.T[k], tr.t[k], 0.05) << mode << " " << k;
            EXPECT_LT(plain.res.error, 1e-3) << mode;
        }
        for (double unit : {0x1p-17, 0x1p-24}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", unit " << unit);
            const UnitRun r = RunAtUnit(base, mode, unit);
            ASSERT_EQ(r.status, 0u);
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(r.res.R[k], plain.res.R[k]) << k;
                EXPECT_EQ(r.res.E[k], static_cast<float>(plain.res.E[k] * unit)) << k;
            }
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r.res.T[k], static_cast<float>(plain.res.T[k] * unit)) << k;
            EXPECT_EQ(r.res.error, plain.res.error);
            EXPECT_EQ(std::memcmp(r.L.K, plain.L.K, sizeof r.L.K), 0);
            EXPECT_EQ(std::memcmp(r.R.K, plain.R.K, sizeof r.R.K), 0);
            EXPECT_EQ(r.L.dist[0], plain.L.dist[0]);
            for (size_t i = 0; i < r.lp.size(); i += 16)
                for (int k : {3, 7, 11}) EXPECT_EQ(r.lp[i + k], static_cast<float>(plain.lp[i + k] * unit)) << i;
        }
    }
}

}  // namespace

namespace {

// One stereo calibration with its own copies of everything it writes: the
// camera records, the per-view poses, the result and the work buffer.
// Returns the bytes of its outputs, to be compared between runs.
struct CalibJob {
    virtual ~CalibJob() = default;
    virtual std::string run() const = 0;
};

template <class T>
void append(std::string* out, const T* v, size_t n) {
    out->append(reinterpret_cast<const char*>(v), n * sizeof(T));
}

// The first version in one mode, from a start off the truth.
struct FirstVersionJob : CalibJob {
    const qxtest::StereoSet& s;
    uint32_t mode;
    FirstVersionJob(const qxtest::StereoSet& set, uint32_t m) : s(set), mode(m) {}
    std::string run() const override {
        QXBI_CAMERA_PARA L = s.left, R = s.right;
        L.K[0] *= 1.01f;
        R.K[2] += 3;
        std::vector<float> lp = s.lposes, rp = s.rposes;
        for (size_t i = 0; i < lp.size(); i += 16) lp[i + 3] += 2;
        const uint32_t m = static_cast<uint32_t>(s.maxCount);
        uint64_t size = 0;
        _QXBI_StereoCalibPara_BufferSize(static_cast<uint32_t>(s.n), m, &size);
        std::vector<uint64_t> buf(size / 8 + 1);
        uint8_t out[284] = {};
        const uint32_t st =
            _QXBI_StereoCalibPara(s.li.data(), s.lb.data(), s.lc.data(), s.ri.data(), s.rb.data(), s.rc.data(), m, s.n,
                                  mode, &L, lp.data(), &R, rp.data(), out, buf.data(), QXBI_STEREO_FIX_PARA{});
        std::string o;
        append(&o, &st, 1);
        append(&o, out, sizeof out);
        append(&o, &L, 1);
        append(&o, &R, 1);
        append(&o, lp.data(), lp.size());
        append(&o, rp.data(), rp.size());
        return o;
    }
};

// The graph-based versions: the second on paired views, the third on the
// lists of a left camera that saw views 0..7 and a right one that saw 1..8.
struct GraphJob : CalibJob {
    const qxtest::StereoLists& base;
    bool third;
    GraphJob(const qxtest::StereoLists& b, bool v3) : base(b), third(v3) {}
    std::string run() const override {
        qxtest::StereoLists s = base;
        for (int c = 0; c < 2; ++c) s.cam[c].cam.poses = s.cam[c].poses.data();
        const int views = static_cast<int>(s.cam[0].counts.size());
        uint64_t bytes = 0;
        _QXBI_StereoCalibPara_BufferSize_v2(views, s.pattern, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 1);
        QXBI_STEREO_CALIB_PARA res{};
        const QXBI_STEREO_FIX_PARA fix = qxtest::FreeFix();
        int32_t st = 0;
        if (third) {
            int32_t only0[1] = {0}, only1[1] = {7};
            int32_t common0[7], common1[7];
            for (int k = 0; k < 7; ++k) common0[k] = k + 1, common1[k] = k;
            QXBI_MULTI_CALIB_VIEW_LINK link{};
            link.only0 = only0, link.only1 = only1, link.common0 = common0, link.common1 = common1;
            link.count0 = 1, link.count1 = 1, link.countBoth = 7;
            st = _QXBI_StereoCalibPara_v3(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                          s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern,
                                          &link, &s.cam[0].cam, &s.cam[1].cam, &res, buf.data(), &fix);
        } else {
            st = _QXBI_StereoCalibPara_v2(s.square, s.cam[0].image.data(), s.cam[0].ids.data(), s.cam[0].counts.data(),
                                          s.cam[1].image.data(), s.cam[1].ids.data(), s.cam[1].counts.data(), s.pattern,
                                          views, &s.cam[0].cam, s.cam[0].poses.data(), &s.cam[1].cam,
                                          s.cam[1].poses.data(), &res, buf.data(), fix);
        }
        std::string o;
        append(&o, &st, 1);
        append(&o, &res, 1);
        for (int c = 0; c < 2; ++c) {
            append(&o, s.cam[c].cam.K, 9);
            append(&o, s.cam[c].cam.dist, 5);
            append(&o, &s.cam[c].cam.rms, 1);
            append(&o, s.cam[c].poses.data(), s.cam[c].poses.size());
        }
        return o;
    }
};

// The calibrations keep nothing between calls and share nothing but their
// read-only inputs: first-version modes 1 and 3 and both graph-based
// versions, run on four threads at once (each job once, in a different order
// on every thread), give the bytes of the same calls on one thread.
TEST(StereoCalibThreads11, CalibrationsOnSeveralThreadsGiveTheOneThreadResults) {
    const qxtest::StereoSet set = qxtest::MakeStereoSet(6, 7, 5, 0.2);
    std::vector<int> paired[2], linked[2];
    for (int i = 0; i < 8; ++i) {
        paired[0].push_back(i), paired[1].push_back(i);
        linked[0].push_back(i), linked[1].push_back(i + 1);
    }
    const qxtest::StereoLists pairedLists = qxtest::MakeStereoLists(8, paired, 0.2);
    const qxtest::StereoLists linkedLists = qxtest::MakeStereoLists(9, linked, 0.2);
    const FirstVersionJob mode1(set, 1), mode3(set, 3);
    const GraphJob v2(pairedLists, false), v3(linkedLists, true);
    const CalibJob* jobs[4] = {&mode1, &mode3, &v2, &v3};
    testing::internal::CaptureStdout();
    std::string single[4];
    for (int j = 0; j < 4; ++j) single[j] = jobs[j]->run();
    std::string results[4][4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k) results[t][k] = jobs[(t + k) % 4]->run();
        });
    for (std::thread& th : threads) th.join();
    testing::internal::GetCapturedStdout();
    for (int j = 0; j < 4; ++j) {
        int32_t st = -1;
        std::memcpy(&st, single[j].data(), sizeof st);
        EXPECT_EQ(st, 0) << j;
    }
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(results[t][k] == single[(t + k) % 4]) << "thread " << t << " run " << k;
}

}  // namespace
