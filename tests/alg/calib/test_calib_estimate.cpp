// First-version camera estimation on synthetic rigs: accuracy against the
// truth without noise, fixed values, the thinning forms, the single-view pose
// with the camera held, and the check order of the checked forms. Scratch
// buffers are allocated with exactly the reported sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_math.h"

namespace {

// Tests the camera estimation library on synthetic one-camera rigs from calib_rig.h. Result
// gathers one call's outputs, and Fixed gathers the held values with their flags. The Estimate
// helpers query the scratch size for the given views and maxPoints and allocate exactly that many
// bytes before calling the fixed-value internal form, so the size query and the estimation must
// get the same view count and bound. Intrinsics, distortion and row-major 4x4 poses (16 floats per
// view, translation z at index 11) are checked against the generator's truth, against direct calls
// on hand-thinned points, and against the status codes of the checked public forms.
struct Result {
    // Starts at -1 so a call that never ran differs from the internal forms' 0 (failure) and 1
    // (success); rms starts at -1 for the same reason.
    int32_t ret = -1;
    // Row-major 3x3 camera matrix: the tests read fx at 0, skew at 1, cx at 2, fy at 4, cy at 5
    // and expect 1 at 8.
    float K[9] = {};
    float dist[2] = {};
    // Sixteen floats per view, a row-major 4x4 pose whose translation sits at indices 3, 7 and 11.
    std::vector<float> poses;
    float rms = -1;
};

// Each value pairs with a flag, and a flag of 1 asks the estimation to hold that value. A default
// Fixed sets no flag, so everything is estimated.
struct Fixed {
    float K[9] = {};
    uint32_t Kf[9] = {};
    float d[2] = {};
    uint32_t df[2] = {};
};

// Poses are preset to zeros because the call needs room for 16 floats per view. The raw status of
// the internal form is returned unchanged, so callers compare it with 1 or 0 rather than with
// QXB_STS codes.
Result Estimate(const std::vector<float>& board, const std::vector<float>& image, const std::vector<int32_t>& counts,
                int maxPoints, uint32_t distCount = 2, const Fixed& f = Fixed()) {
    const int views = int(counts.size());
    uint64_t bytes = 0;
    _QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes);
    std::vector<uint8_t> buf(bytes);
    Result r;
    r.poses.assign(16 * views, 0.f);
    r.ret = _QXBI_CameraParaEstimateFixPara_32f(board.data(), image.data(), counts.data(), maxPoints, views, distCount,
                                                f.K, f.Kf, f.d, f.df, r.K, r.dist, r.poses.data(), &r.rms, buf.data());
    return r;
}

// maxPoints is the set's largest view count, so no view exceeds the bound and none is refused for
// size.
Result Estimate(const qxtest::RigCameraSet& s, uint32_t distCount = 2, const Fixed& f = Fixed()) {
    return Estimate(s.board2d, s.points, s.counts, s.maxCount(), distCount, f);
}

// Coverage beyond 1.0 of the image is not used here, but 1.0 already lets boards leave the frame,
// which gives views with fewer points.
qxtest::RigData Rig(int captures, double noise, uint32_t seed, double coverage = 0.7) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = captures;
    cfg.noiseSigma = noise;
    cfg.seed = seed;
    cfg.coverage = coverage;
    return qxtest::GenerateRig(cfg);
}

// Largest element difference of the rotations (acos of the trace is too
// coarse near the identity for float poses).
double RotationError(const float* P, const double* T) {
    // Reads the upper-left 3x3 of each pose with a row stride of 4. For a turn of 1e-4 rad the
    // off-diagonal elements move by about 1e-4, while cos(1e-4) = 1 - 5e-9 lies below float's step
    // near 1, so a trace-based angle would read 0.
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(double(P[4 * i + k]) - T[4 * i + k]));
    return worst;
}

TEST(CalibEstimate, NoiseFreeViewsGiveTheTruth) {
    // Partial views (coverage beyond the image) give mixed counts.
    const qxtest::RigData rig = Rig(7, 0.0, 4, 1.0);
    qxtest::RigCameraSet s = rig.cameras[0];
    // At least 5 views are needed, because the checked forms refuse 4 views (see CheckOrder).
    ASSERT_GE(s.counts.size(), 5u);
    // View 0 keeps only 4 of its points (the fewest a view may have), two
    // from each end of its id order, so that they are not collinear.
    {
        const int n0 = s.counts[0];
        // For a view of 88 points this picks ids 0, 5, 82 and 87. The four ids are distinct only
        // if view 0 has at least 12 points.
        std::vector<int> pick = {0, 5, n0 - 6, n0 - 1};
        std::vector<float> b, p;
        for (int k : pick) {
            b.insert(b.end(), {s.board2d[2 * k], s.board2d[2 * k + 1]});
            p.insert(p.end(), {s.points[2 * k], s.points[2 * k + 1]});
        }
        // Points are stored as interleaved x,y pairs, so view 0 fills the first 2*n0 floats.
        // Replacing them with the 8 picked floats and setting counts[0] to 4 keeps the arrays and
        // counts consistent.
        s.board2d.erase(s.board2d.begin(), s.board2d.begin() + 2 * n0);
        s.points.erase(s.points.begin(), s.points.begin() + 2 * n0);
        s.board2d.insert(s.board2d.begin(), b.begin(), b.end());
        s.points.insert(s.points.begin(), p.begin(), p.end());
        s.counts[0] = 4;
    }
    const qxtest::RigCamera& c = rig.config.cameras[0];
    // Estimate(s) takes maxPoints from the edited counts, so the 4-point view lowers nothing
    // unless it was the largest.
    const Result r = Estimate(s);
    ASSERT_EQ(r.ret, 1);
    // With noise 0 the focal lengths must match to 1e-4 relative and the principal point to 0.05
    // px. Skew must come back exactly 0 and K[8] exactly 1.
    EXPECT_NEAR(r.K[0], c.fx, 1e-4 * c.fx);
    EXPECT_NEAR(r.K[4], c.fy, 1e-4 * c.fy);
    EXPECT_NEAR(r.K[2], c.cx, 0.05);
    EXPECT_NEAR(r.K[5], c.cy, 0.05);
    EXPECT_EQ(r.K[1], 0.0f);
    EXPECT_EQ(r.K[8], 1.0f);
    EXPECT_NEAR(r.dist[0], c.dist[0], 1e-3);
    // k2 gets a looser bound (5e-3) than k1 (1e-3).
    EXPECT_NEAR(r.dist[1], c.dist[1], 5e-3);
    EXPECT_LT(r.rms, 1e-3);
    // s.views keeps the true pose of every view, including the cut-down view 0, so each pose is
    // checked against the truth.
    for (size_t v = 0; v < s.views.size(); ++v) {
        EXPECT_LT(RotationError(&r.poses[16 * v], s.views[v].pose), 1e-4) << v;
        EXPECT_NEAR(r.poses[16 * v + 11], s.views[v].pose[11], 1e-4 * s.views[v].pose[11]);
        EXPECT_EQ(r.poses[16 * v + 15], 1.0f);
    }
}

TEST(CalibEstimate, FixedValuesComeBackExactly) {
    // Noise of 0.2 px means estimated values only come near the truth, while held values must come
    // back bit for bit.
    const qxtest::RigData rig = Rig(6, 0.2, 9);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& c = rig.config.cameras[0];
    struct Case {
        const char* name;
        // Up to three K indices to hold; -1 entries are skipped both when setting and when
        // checking.
        int kIdx[3];  // fixed K elements (-1 unused)
        uint32_t df[2];
        uint32_t distCount;
    };
    const Case cases[] = {
        {"fx fixed: no scan", {0, -1, -1}, {0, 0}, 2},
        {"fy fixed: no scan", {4, -1, -1}, {0, 0}, 2},
        {"cx fixed survives the scan", {2, -1, -1}, {0, 0}, 2},
        {"cx, cy and skew fixed", {2, 5, 1}, {0, 0}, 2},
        {"k1 fixed: no distortion stage", {-1, -1, -1}, {1, 0}, 2},
        {"k1 and k2 fixed", {-1, -1, -1}, {1, 1}, 2},
        {"k2 fixed, k1 estimated", {-1, -1, -1}, {0, 1}, 2},
        {"one coefficient", {-1, -1, -1}, {0, 0}, 1},
        {"no coefficient", {-1, -1, -1}, {0, 0}, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Fixed f;
        // Each value is moved off the truth (fx by 0.3%, cx by 1.5 px, skew 0.25 instead of 0), so
        // a held value cannot be mistaken for an estimated one.
        const float values[9] = {
            float(c.fx) * 1.003f, 0.25f, float(c.cx) + 1.5f, 0, float(c.fy) * 0.998f, float(c.cy) - 1.25f, 0, 0, 1};
        for (int k : cs.kIdx)
            if (k >= 0) {
                f.K[k] = values[k];
                f.Kf[k] = 1;
            }
        // Both coefficients are filled in every case, but only those whose df flag is 1 are held.
        f.d[0] = -0.1f;
        f.d[1] = 0.07f;
        f.df[0] = cs.df[0];
        f.df[1] = cs.df[1];
        // distCount limits how many distortion coefficients are estimated (0, 1 or 2).
        const Result r = Estimate(s, cs.distCount, f);
        ASSERT_EQ(r.ret, 1);
        for (int k : cs.kIdx) {
            if (k >= 0) {
                // Compared with exact equality: a held element must be passed through untouched,
                // not re-estimated and rounded.
                EXPECT_EQ(r.K[k], values[k]) << "element " << k;
            }
        }
        // When skew is not held, it must still come back exactly 0.
        if (f.Kf[1] != 1) {
            EXPECT_EQ(r.K[1], 0.0f);
        }
        for (int i = 0; i < 2; ++i) {
            if (f.df[i] == 1) {
                EXPECT_EQ(r.dist[i], f.d[i]) << "coefficient " << i;
            }
        }
        // These checks apply only while k1 is estimated. With distCount 0, k1 must be 0. With
        // distCount below 2 and k2 not held, k2 must be 0. With distCount at least 1, k1 must land
        // within 0.03 of the truth, also when k2 is held at 0.07.
        if (f.df[0] == 0) {
            // Coefficients beyond distCount (and not fixed) stay 0.
            if (cs.distCount < 1) {
                EXPECT_EQ(r.dist[0], 0.0f);
            }
            if (cs.distCount < 2 && f.df[1] == 0) {
                EXPECT_EQ(r.dist[1], 0.0f);
            }
            if (cs.distCount >= 1) {
                EXPECT_NEAR(r.dist[0], c.dist[0], 0.03);
            }
        }
        EXPECT_TRUE(std::isfinite(r.rms));
        // The 0.5 px bound applies only when two coefficients are allowed and k1 is free. Dropped
        // or held coefficients and moved intrinsics leave more residue, so those cases only need
        // to stay under 5 px.
        EXPECT_LT(r.rms, cs.distCount == 2 && f.df[0] == 0 ? 0.5 : 5.0);
    }
}

TEST(CalibEstimate, FailuresReturnZero) {
    const qxtest::RigData rig = Rig(5, 0.0, 2);
    qxtest::RigCameraSet s = rig.cameras[0];
    // Collinear points in one view: its homography fails.
    for (int k = 0; k < s.counts[0]; ++k) s.board2d[2 * k + 1] = 0.0f;
    EXPECT_EQ(Estimate(s).ret, 0);
}

// Nearly fronto-parallel views leave focal length and distance tied, and the
// refinement can slide through fx = 0 to the mirrored solution (negative
// focal lengths, boards behind the camera) that fits the points as well. A
// camera without positive focal lengths is a failure, also when a fixed
// value asks for one.
TEST(CalibEstimate, NonPositiveFocalLengthIsAFailure) {
    // Settings for a nearly flat rig; tiltDeg caps the board tilt in degrees.
    struct Flat {
        int captures;
        uint32_t seed;
        double noise, tiltDeg, coverage;
    };
    // Tilts of at most 1 and 2 degrees. Either outcome is allowed: the call may fail, but any
    // success must give a camera in front of the boards.
    for (const Flat& f : {Flat{5, 100, 0.0, 1, 0.3}, Flat{5, 113, 0.5, 2, 1.0}}) {
        SCOPED_TRACE(f.seed);
        qxtest::RigConfig cfg = qxtest::OneCamera();
        cfg.captures = f.captures;
        cfg.seed = f.seed;
        cfg.noiseSigma = f.noise;
        cfg.tiltMaxDeg = f.tiltDeg;
        cfg.coverage = f.coverage;
        const qxtest::RigData rig = qxtest::GenerateRig(cfg);
        const Result r = Estimate(rig.cameras[0]);
        if (r.ret == 1) {
            EXPECT_GT(r.K[0], 0.0f);
            EXPECT_GT(r.K[4], 0.0f);
            // Translation z (index 11) above 0 puts each board in front of the camera, which rules
            // out the mirrored solution.
            for (size_t v = 0; v < rig.cameras[0].counts.size(); ++v) EXPECT_GT(r.poses[16 * v + 11], 0.0f) << v;
        }
    }
    const qxtest::RigData rig = Rig(5, 0.2, 9);
    // fx held at -10 and fy held at 0: neither is positive, so the call must return 0 even though
    // the caller supplied the value.
    const std::pair<int, float> fixedFocal[] = {{0, -10.0f}, {4, 0.0f}};
    for (const auto& [k, value] : fixedFocal) {
        SCOPED_TRACE(testing::Message() << "K[" << k << "] fixed at " << value);
        Fixed f;
        f.K[k] = value;
        f.Kf[k] = 1;
        EXPECT_EQ(Estimate(rig.cameras[0], 2, f).ret, 0);
    }
}

// Copies of one view carry no more than that view: their homographies leave
// the closed-form start undetermined (a four-dimensional null space), and
// the estimation fails before writing anything instead of returning a
// "camera" with fx near 1e-3 and status 1. With fx, fy, cx and cy all held
// the copies determine what is left, and the estimation runs.
TEST(CalibEstimate, CopiesOfOneViewAreRefused) {
    const qxtest::RigData rig = Rig(3, 0.2, 21);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& c = rig.config.cameras[0];
    // Offset in points of view v in the packed arrays; it grows by n after all copy counts of that
    // view are done.
    size_t at = 0;
    for (size_t v = 0; v < s.counts.size(); ++v) {
        const int n = s.counts[v];
        // The copy counts start at 5, the fewest views the estimation accepts.
        for (int copies : {5, 6, 10, 20}) {
            SCOPED_TRACE(testing::Message() << "view " << v << ", " << copies << " copies");
            std::vector<float> board, image;
            std::vector<int32_t> counts(static_cast<size_t>(copies), n);
            for (int k = 0; k < copies; ++k) {
                board.insert(board.end(), s.board2d.begin() + 2 * at, s.board2d.begin() + 2 * (at + n));
                image.insert(image.end(), s.points.begin() + 2 * at, s.points.begin() + 2 * (at + n));
            }
            Result r;
            // Every output is filled with -7 before the call, so any write shows up in the checks
            // that follow.
            std::fill(std::begin(r.K), std::end(r.K), -7.f);
            r.dist[0] = r.dist[1] = r.rms = -7.f;
            uint64_t bytes = 0;
            _QXBI_CameraParaEstimateBufferSize_32f(copies, n, &bytes);
            std::vector<uint8_t> buf(bytes);
            r.poses.assign(16 * static_cast<size_t>(copies), -7.f);
            EXPECT_EQ(_QXBI_CameraParaEstimate_32f(board.data(), image.data(), counts.data(), n, copies, r.K, r.dist,
                                                   r.poses.data(), &r.rms, buf.data()),
                      0);
            for (float k : r.K) EXPECT_EQ(k, -7.f);
            EXPECT_EQ(r.rms, -7.f);
            EXPECT_EQ(r.poses, std::vector<float>(16 * static_cast<size_t>(copies), -7.f));
            // The checked public form turns the internal 0 into QXB_STS_ERR.
            EXPECT_EQ(QXBI_CameraParaEstimate_32f(board.data(), image.data(), counts.data(), n, copies, r.K, r.dist,
                                                  r.poses.data(), &r.rms, buf.data()),
                      QXB_STS_ERR);
            Fixed f;
            // Holds the true fx, cx, fy and cy, so only skew, distortion and poses remain free.
            f.K[0] = float(c.fx), f.K[2] = float(c.cx), f.K[4] = float(c.fy), f.K[5] = float(c.cy);
            f.Kf[0] = f.Kf[2] = f.Kf[4] = f.Kf[5] = 1;
            const Result held = Estimate(board, image, counts, n, 2, f);
            ASSERT_EQ(held.ret, 1);
            for (int k : {0, 2, 4, 5}) EXPECT_EQ(held.K[k], f.K[k]) << k;
            // The first copy's pose is compared with the true pose of view v within 5e-3 per
            // element.
            EXPECT_LT(RotationError(held.poses.data(), s.views[v].pose), 5e-3);
        }
        at += static_cast<size_t>(n);
    }
}

// Views of a dense board (cols x rows corners), each truncated to the given
// count (0: all corners), packed as a corner set.
struct Packed {
    // Interleaved x,y pairs for the board and image points, with one count per view. largest()
    // dereferences max_element, so counts must not be empty.
    std::vector<float> board, image;
    std::vector<int32_t> counts;
    int largest() const { return *std::max_element(counts.begin(), counts.end()); }
};

// Keeps the first n points of each view in the generator's order. A keep entry of 0 or less keeps
// the whole view, and a larger one is capped at the view's real count.
Packed DenseViews(int cols, int rows, double square, const std::vector<int>& keep) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.board.cols = cols;
    cfg.board.rows = rows;
    cfg.board.square = square;
    cfg.captures = int(keep.size());
    cfg.coverage = 0.3;
    cfg.tiltMaxDeg = 30;
    cfg.seed = 6;
    cfg.noiseSigma = 0.1;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    // keep is indexed by view, so the generator must return one view per capture.
    EXPECT_EQ(s.counts.size(), keep.size());
    Packed p;
    size_t at = 0;
    for (size_t v = 0; v < s.counts.size(); ++v) {
        const int n = keep[v] > 0 ? std::min(keep[v], s.counts[v]) : s.counts[v];
        p.board.insert(p.board.end(), s.board2d.begin() + 2 * at, s.board2d.begin() + 2 * (at + n));
        p.image.insert(p.image.end(), s.points.begin() + 2 * at, s.points.begin() + 2 * (at + n));
        p.counts.push_back(n);
        // Advances by the view's full count, so the dropped tail of each view is skipped.
        at += s.counts[v];
    }
    return p;
}

// A largest count of 401 thins every view (views of 400 or fewer points keep
// all of them) and a full 50 x 50 board of 2500 points is thinned to 400: the
// result equals a direct call on the thinned points.
TEST(CalibEstimate, ThinningForms) {
    // A 23 x 19 board has 437 corners, so the assert means view 3 saw the whole board. A 50 x 50
    // board keeps all 2500 corners.
    const Packed sets[] = {DenseViews(23, 19, 10, {401, 300, 250, 437, 120}), DenseViews(50, 50, 4, {0, 0, 0, 0, 0})};
    ASSERT_EQ(sets[0].largest(), 437);
    Packed first = sets[0];
    // Drop view 3 to 401 as well: the largest count is then exactly 401.
    {
        // View 3 starts after views 0 to 2, which is 2*(401+300+250) = 1902 floats, provided those
        // views kept their full keep counts. Erasing its points 401 to 436 leaves 401.
        const size_t at = 2 * size_t(401 + 300 + 250);
        first.board.erase(first.board.begin() + at + 2 * 401, first.board.begin() + at + 2 * 437);
        first.image.erase(first.image.begin() + at + 2 * 401, first.image.begin() + at + 2 * 437);
        first.counts[3] = 401;
    }
    for (const Packed* p : {static_cast<const Packed*>(&first), &sets[1]}) {
        const int views = int(p->counts.size());
        const int largest = p->largest();
        SCOPED_TRACE(testing::Message() << "largest " << largest);
        ASSERT_TRUE(largest == 401 || largest == 2500);
        uint64_t bytes = 0;
        ASSERT_EQ(QXBI_CameraParaEstimateSampleBufferSize(views, largest, &bytes), QXB_STS_OK);
        std::vector<uint8_t> buf(bytes);
        Result a;
        a.poses.resize(16 * views);
        // The public thinning form is given maxPoints equal to the largest count, so only its own
        // thinning reduces views above 400.
        ASSERT_EQ(QXBI_CameraParaEstimate_sample(p->board.data(), p->image.data(), p->counts.data(), largest, views, 2,
                                                 a.K, a.dist, a.poses.data(), &a.rms, buf.data()),
                  QXB_STS_OK);
        std::vector<float> tb, ti;
        std::vector<int32_t> tc;
        size_t at = 0;
        for (int v = 0; v < views; ++v) {
            // Uses the library's index selection to build the same thinned views by hand. cnt
            // reports how many of the at most 400 indices are valid.
            std::vector<int32_t> idx(400);
            int32_t cnt = 0;
            QXBI_Calib_point_sample_index(p->counts[v], 400, idx.data(), &cnt);
            for (int k = 0; k < cnt; ++k) {
                tb.insert(tb.end(), {p->board[2 * (at + idx[k])], p->board[2 * (at + idx[k]) + 1]});
                ti.insert(ti.end(), {p->image[2 * (at + idx[k])], p->image[2 * (at + idx[k]) + 1]});
            }
            tc.push_back(cnt);
            at += p->counts[v];
        }
        // In the first set view 1 has 300 points and keeps all of them; in the 2500-point set it
        // drops to 400.
        EXPECT_EQ(tc[1], std::min(p->counts[1], 400));
        const Result b = Estimate(tb, ti, tc, 400);
        ASSERT_EQ(b.ret, 1);
        // memcmp and vector equality require bit-identical floats, so the thinning form must pick
        // the same points and then run the same estimation as the direct call.
        EXPECT_EQ(std::memcmp(a.K, b.K, sizeof a.K), 0);
        EXPECT_EQ(std::memcmp(a.dist, b.dist, sizeof a.dist), 0);
        EXPECT_EQ(a.poses, b.poses);
        EXPECT_EQ(a.rms, b.rms);
        EXPECT_LT(a.rms, 0.3f);
        // A view above maxPoints is refused before any work.
        EXPECT_EQ(QXBI_CameraParaEstimate_sample(p->board.data(), p->image.data(), p->counts.data(), largest - 1, views,
                                                 2, a.K, a.dist, a.poses.data(), &a.rms, buf.data()),
                  QXB_STS_ERR_BAD_ARG);
    }
}

// The thinning forms refuse a view count below the 4 points that a view's
// homography needs, negative counts included, before any work: a negative
// count moved the thinning walk's read position back before the caller's
// arrays. The views are those of a thinned set (largest count 437), and 4
// passes the check.
TEST(CalibEstimate, ThinningFormsRefuseViewCountsBelowFour) {
    // The untrimmed set, whose largest count is 437, so thinning is active.
    const Packed p = DenseViews(23, 19, 10, {401, 300, 250, 437, 120});
    const int views = int(p.counts.size());
    const int largest = p.largest();
    uint64_t bytes = 0, poseBytes = 0;
    ASSERT_EQ(QXBI_CameraParaEstimateSampleBufferSize(views, largest, &bytes), QXB_STS_OK);
    ASSERT_EQ(QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, largest, &poseBytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes), poseBuf(poseBytes);
    const Fixed f;
    // A camera in the K layout for the pose form. Only return statuses are compared, so it need
    // not match the rig.
    const float Kc[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const float dc[2] = {0, 0};
    // -2000, -1, 0 and 3 must be refused, and 4 must pass the count check.
    for (int32_t bad : {-2000, -1, 0, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "count " << bad);
        std::vector<int32_t> counts(p.counts);
        // Only view 1's count changes; the point arrays keep their original sizes.
        counts[1] = bad;
        Result r;
        // The three calls share r.poses, so in the refused cases the -7 fill shows that none of
        // them wrote a pose.
        r.poses.assign(16 * views, -7.f);
        const QXB_ALG_STATUS plain =
            QXBI_CameraParaEstimate_sample(p.board.data(), p.image.data(), counts.data(), largest, views, 2, r.K,
                                           r.dist, r.poses.data(), &r.rms, buf.data());
        const QXB_ALG_STATUS fixed =
            QXBI_CameraParaEstimateFixPara_sample(p.board.data(), p.image.data(), counts.data(), largest, views, 2, f.K,
                                                  f.Kf, f.d, f.df, r.K, r.dist, r.poses.data(), &r.rms, buf.data());
        const QXB_ALG_STATUS pose = QXBI_CameraExtrinsParaEstimate_sample(
            p.board.data(), p.image.data(), counts.data(), largest, views, Kc, dc, r.poses.data(), poseBuf.data());
        if (bad < 4) {
            EXPECT_EQ(plain, QXB_STS_ERR_BAD_ARG);
            EXPECT_EQ(fixed, QXB_STS_ERR_BAD_ARG);
            EXPECT_EQ(pose, QXB_STS_ERR_BAD_ARG);
            EXPECT_EQ(r.poses, std::vector<float>(16 * views, -7.f));  // nothing written
        } else {
            // A count of 4 must get past the check; the estimation itself may still succeed or
            // fail.
            EXPECT_NE(plain, QXB_STS_ERR_BAD_ARG);
            EXPECT_NE(fixed, QXB_STS_ERR_BAD_ARG);
            EXPECT_NE(pose, QXB_STS_ERR_BAD_ARG);
        }
    }
}

TEST(CalibEstimate, ThinningLeavesFourHundredPointViewsAlone) {
    const qxtest::RigData rig = Rig(5, 0.1, 12);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int views = int(s.counts.size());
    // A bound of 400 is above every view's 88 points, so no view is thinned.
    const int maxPoints = 400;  // the caller's bound; views hold 88 points
    uint64_t bytes = 0;
    _QXBI_CameraParaEstimateSampleBufferSize(views, maxPoints, &bytes);
    std::vector<uint8_t> buf(bytes);
    Result a;
    a.poses.resize(16 * views);
    ASSERT_EQ(_QXBI_CameraParaEstimate_sample(s.board2d.data(), s.points.data(), s.counts.data(), maxPoints, views, 2,
                                              a.K, a.dist, a.poses.data(), &a.rms, buf.data()),
              QXB_STS_OK);
    const Result b = Estimate(s);
    // Must match Estimate(s), whose bound is the largest count, bit for bit: the bound alone must
    // not change the result.
    EXPECT_EQ(std::memcmp(a.K, b.K, sizeof a.K), 0);
    EXPECT_EQ(a.poses, b.poses);
}

TEST(CalibEstimate, SingleViewPoseHoldsTheCamera) {
    const qxtest::RigData rig = Rig(3, 0.2, 15);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const qxtest::RigCamera& c = rig.config.cameras[0];
    const float K[9] = {float(c.fx), 0, float(c.cx), 0, float(c.fy), float(c.cy), 0, 0, 1};
    const float dist[2] = {float(c.dist[0]), float(c.dist[1])};
    float Kc[9], dc[2];
    // The copies are passed to the call and compared afterwards, to show the held camera and
    // distortion are not written.
    std::memcpy(Kc, K, sizeof K);
    std::memcpy(dc, dist, sizeof dist);
    const int n = s.counts[0];
    uint64_t bytes = 0;
    // Sized for view 0's n points only.
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(n, &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf(bytes);
    float pose[16], err = -1;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateErr_32f(s.board2d.data(), s.points.data(), n, Kc, dc, pose, &err, buf.data()),
              QXB_STS_OK);
    EXPECT_EQ(std::memcmp(Kc, K, sizeof K), 0);
    EXPECT_EQ(std::memcmp(dc, dist, sizeof dist), 0);
    EXPECT_LT(RotationError(pose, s.views[0].pose), 2e-3);
    // Each translation element must lie within 1% of the true distance (the z element of the
    // pose).
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pose[4 * i + 3], s.views[0].pose[4 * i + 3], 0.01 * s.views[0].pose[11]);
    EXPECT_GT(err, 0.1f);  // the generator's noise: 0.2 px per axis
    EXPECT_LT(err, 0.4f);
    // All views through the pose thinning form.
    const int views = int(s.counts.size());
    // The earlier bytes value is overwritten with the multi-view size.
    ASSERT_EQ(QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, s.maxCount(), &bytes), QXB_STS_OK);
    std::vector<uint8_t> buf2(bytes);
    std::vector<float> poses(16 * views);
    ASSERT_EQ(QXBI_CameraExtrinsParaEstimate_sample(s.board2d.data(), s.points.data(), s.counts.data(), s.maxCount(),
                                                    views, K, dist, poses.data(), buf2.data()),
              QXB_STS_OK);
    // View 0's pose from the multi-view thinning form must equal the single-view result bit for
    // bit.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(poses[i], pose[i]);
    // A bound one below the largest count is refused.
    EXPECT_EQ(QXBI_CameraExtrinsParaEstimate_sample(s.board2d.data(), s.points.data(), s.counts.data(),
                                                    s.maxCount() - 1, views, K, dist, poses.data(), buf2.data()),
              QXB_STS_ERR_BAD_ARG);
}

// Each call breaks one rule, or two to show which is reported first. No call here is expected to
// reach estimation, so buf and poses are not sized by a query; poses has room for the 40-view
// maximum.
TEST(CalibEstimate, CheckOrder) {
    const qxtest::RigData rig = Rig(5, 0.0, 3);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const float* b = s.board2d.data();
    const float* i = s.points.data();
    const int32_t* c = s.counts.data();
    const int mp = s.maxCount();
    float K[9], d[2], poses[16 * 40], rms;
    uint8_t buf[16];
    const Fixed f;
    // big gives view 2 one point more than the 2500 limit; small gives view 1 one point fewer than
    // the 4 required.
    std::vector<int32_t> big(s.counts), small(s.counts);
    big[2] = 2501;
    small[1] = 3;
    // Estimation: nulls, then views and maxPoints, then the view counts.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(nullptr, i, c, mp, 5, K, d, poses, &rms, buf), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, mp, 5, K, d, poses, &rms, nullptr), QXB_STS_ERR_NULL_PTR);
    // View counts of 4 and 41 are refused; together with the size query accepting 40, this makes
    // the view range 5 to 40.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, mp, 4, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, mp, 41, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    // maxPoints of 3 and 2501 are refused (range 4 to 2500). mp - 1 is refused because one view
    // has mp points.
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, 3, 5, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, 2501, 5, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, c, mp - 1, 5, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimate_32f(b, i, small.data(), mp, 5, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    // A null flag array counts as a null argument even though the values are present.
    EXPECT_EQ(QXBI_CameraParaEstimateFixPara_32f(b, i, c, mp, 5, 2, f.K, nullptr, f.d, f.df, K, d, poses, &rms, buf),
              QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CameraParaEstimateFixPara_32f(b, i, c, mp, 41, 2, f.K, f.Kf, f.d, f.df, K, d, poses, &rms, buf),
              QXB_STS_ERR_BAD_ARG);
    // A maxPoints of 5000 paired with a view of 2501 points must also be refused.
    EXPECT_EQ(
        QXBI_CameraParaEstimateFixPara_32f(b, i, big.data(), 5000, 5, 2, f.K, f.Kf, f.d, f.df, K, d, poses, &rms, buf),
        QXB_STS_ERR_BAD_ARG);
    // Sizes.
    uint64_t bytes = 0;
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(5, 88, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(4, 88, &bytes), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(5, 2501, &bytes), QXB_STS_ERR_BAD_ARG);
    // 40 views of 2500 points is the largest pair the size query accepts.
    EXPECT_EQ(QXBI_CameraParaEstimateBufferSize_32f(40, 2500, &bytes), QXB_STS_OK);
    // Here the arguments are checked before the null pointer: 0 views with a null output gives
    // BAD_ARG.
    EXPECT_EQ(QXBI_CameraParaEstimateSampleBufferSize(0, 88, nullptr), QXB_STS_ERR_BAD_ARG);  // before the null
    EXPECT_EQ(QXBI_CameraParaEstimateSampleBufferSize(5, 3, &bytes), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimateSampleBufferSize(5, 88, nullptr), QXB_STS_ERR_NULL_PTR);
    // Also refused on its arguments before the null output.
    EXPECT_EQ(QXBI_CameraExtrinsParaEstimateSampleBufferSize(1, 3, nullptr), QXB_STS_ERR_BAD_ARG);
    // The single-view size query needs at least 4 points.
    EXPECT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(3, &bytes), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f(10, nullptr), QXB_STS_ERR_NULL_PTR);
    // Thinning forms.
    EXPECT_EQ(QXBI_CameraParaEstimate_sample(b, i, c, mp, 5, 2, K, d, nullptr, &rms, buf), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CameraParaEstimate_sample(b, i, c, 3, 5, 2, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraParaEstimate_sample(b, i, c, mp, 4, 2, K, d, poses, &rms, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(
        QXBI_CameraParaEstimateFixPara_sample(b, i, c, mp, 5, 2, f.K, f.Kf, nullptr, f.df, K, d, poses, &rms, buf),
        QXB_STS_ERR_NULL_PTR);
    // Single-view pose: n = 0 counts as a null argument.
    float pose[16], err;
    EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f(b, i, 0, K, d, pose, &err, buf), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f(b, i, 10, K, d, pose, nullptr, buf), QXB_STS_ERR_NULL_PTR);
    // n of 3 and 2501 are refused, which gives the single-view range 4 to 2500.
    EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f(b, i, 3, K, d, pose, &err, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraExtrinsEstimateErr_32f(b, i, 2501, K, d, pose, &err, buf), QXB_STS_ERR_BAD_ARG);
    // The form without an error output applies the same lower bound.
    EXPECT_EQ(QXBI_CameraExtrinsEstimate_32f(b, i, 3, K, d, pose, buf), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXBI_CameraExtrinsParaEstimate_sample(b, i, c, mp, 0, K, d, poses, buf), QXB_STS_ERR_BAD_ARG);
    // A null counts array is reported as NULL_PTR when the view count is valid.
    EXPECT_EQ(QXBI_CameraExtrinsParaEstimate_sample(b, i, nullptr, mp, 5, K, d, poses, buf), QXB_STS_ERR_NULL_PTR);
}

}  // namespace
