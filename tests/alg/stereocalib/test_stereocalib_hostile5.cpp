// Hostile callers, fifth round: the stereo flows on views whose order or
// count differs between the cameras (shuffled, duplicated), and both stereo
// checks against a recomputation in double precision written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_stereo_check.h"
#include "qxbi_stereo_flow.h"
#include "qxbi_stereo_rectify.h"
#include "stereo_flow_fixture.h"

using namespace qxtest;

namespace {

// Runs the two stereo calibration flows on views whose order or count differs between the cameras,
// and checks the row check and the 3-D check against recomputations in double precision. Every rig
// is a 60-unit pair with one 8 x 6 board of 20-unit squares, and Settings describes that same
// board to the flows. The flow tests edit the CornerArrays views and then call pack, so the record
// passed to the flow holds the edits. The check tests build a record from the rig's true cameras,
// pair corners by equal ids view by view, and then rectify or triangulate each pair in double.
constexpr int kCols = 8, kRows = 6;
constexpr float kSquare = 20.0f;

// Every test here passes a single-camera ratio of 0. The noise sigma and the seed vary per test so
// that each rig is different.
RigData MakeRig(int captures, double singleRatio, double noise, uint32_t seed) {
    RigConfig cfg = StereoPair(60);
    cfg.captures = captures;
    cfg.board.cols = kCols;
    cfg.board.rows = kRows;
    cfg.board.square = kSquare;
    cfg.noiseSigma = noise;
    cfg.singleCameraRatio = singleRatio;
    cfg.seed = seed;
    return GenerateRig(cfg);
}

// The image size is fixed at 640 x 480 and the board matches MakeRig. The tests use mode 3 for
// flow 2 and modes 3 and 5 for flow 1.
QXBI_STEREO_ESTIMATE_CFG Settings(int mode) {
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = kCols;
    c.rows = kRows;
    c.square = kSquare;
    c.mode = mode;
    return c;
}

// Intrinsics and stereo pose of a record against the rig.
void ExpectTruth(const QXBI_STEREO_CAMERA_PARA& r, const RigData& rig) {
    // Focal lengths must lie within 1 % and principal points within 4 px. Noisy views give no
    // exact result, so the bounds are loose.
    for (int c = 0; c < 2; ++c) {
        const RigCamera& t = rig.config.cameras[c];
        const QXBI_CAMERA_PARA& p = c == 0 ? r.left : r.right;
        EXPECT_NEAR(p.K[0], t.fx, 0.01 * t.fx) << "camera " << c;
        EXPECT_NEAR(p.K[4], t.fy, 0.01 * t.fy) << "camera " << c;
        EXPECT_NEAR(p.K[2], t.cx, 4.0) << "camera " << c;
        EXPECT_NEAR(p.K[5], t.cy, 4.0) << "camera " << c;
    }
    // The rig's second camera pose serves as the expected stereo pose. T must lie within 1.5 units
    // and each element of R within 4e-3.
    const RigCamera& R = rig.config.cameras[1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.stereo.T[k], R.t[k], 1.5) << k;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.stereo.R[k], R.R[k], 4e-3) << k;
    // The isfinite guard matters because a negative infinity would pass the bound alone.
    EXPECT_TRUE(std::isfinite(r.stereo.error) && r.stereo.error < 0.5f) << r.stereo.error;
    EXPECT_TRUE(std::isfinite(r.rowCheckMax) && r.rowCheckMax < 0.5f) << r.rowCheckMax;
}

}  // namespace

// Flow 2 pairs each camera's own views by geometry: the right camera's views
// in reverse order, one of them given twice, or both, still give the rig.
TEST(StereoFlowOrderHostile, ReversedAndRepeatedViewsOfOneCamera) {
    const RigData rig = MakeRig(12, 0.0, 0.1, 11);
    // Bit 0 reverses the right views and bit 1 appends a copy of right view 3. With both bits the
    // reversal runs first, so of 12 views the copy is original view 8.
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
        if (variant & 1) std::reverse(B.views.begin(), B.views.end());
        if (variant & 2) B.views.push_back(B.views[3]);
        B.pack(rig.config.captures);
        uint64_t bytes = 0;
        // The buffer is sized for the larger view count, which is 13 when a view is duplicated.
        ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(A.rec.views, B.rec.views), &bytes), QXB_STS_OK);
        Scratch buf(bytes);
        QXBI_STEREO_CAMERA_PARA rec;
        std::memset(&rec, 0, sizeof rec);
        const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(3);
        // Captured output is shown only when the status check fails.
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, QXB_STS_OK) << out;
        ExpectTruth(rec, rig);
    }
}

// Flow 1 pairs by image index: a left view given twice (same image) keeps
// one pair per image.
TEST(StereoFlowOrderHostile, RepeatedViewInFlowOne) {
    const RigData rig = MakeRig(10, 0.0, 0.1, 12);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    // View 4 is inserted again at position 4, so the left set has 11 views against the right's 10,
    // and both are packed to 12 slots.
    A.views.insert(A.views.begin() + 4, A.views[4]);
    A.pack(12);
    B.pack(12);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(12, &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    // The same scratch buffer serves both modes, one after the other.
    for (int mode : {3, 5}) {
        SCOPED_TRACE(mode);
        QXBI_STEREO_CAMERA_PARA rec;
        std::memset(&rec, 0, sizeof rec);
        const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(mode);
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f(&A.rec, &B.rec, 12, &rec, &cfg, buf.data());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, QXB_STS_OK) << out;
        ExpectTruth(rec, rig);
        // The duplicated view must not add a pair. Entries 0 to 9 are one per image and 10 to 39
        // stay 0, so usedPair must hold at least 40 entries.
        for (int k = 0; k < 40; ++k) EXPECT_EQ(rec.usedPair[k], k < 10 ? 1 : 0) << k;
    }
}

namespace {

// A stereo record holding the rig's own cameras and stereo pose, rectified
// by the own construction.
QXBI_STEREO_CAMERA_PARA TruthRecord(const RigData& rig) {
    // Zeroing first leaves every field the loop does not set at 0. The rectification is then built
    // by the library's own routine, so the checks measure only the corner data against the true
    // rig.
    QXBI_STEREO_CAMERA_PARA rec;
    std::memset(&rec, 0, sizeof rec);
    for (int c = 0; c < 2; ++c) {
        const RigCamera& t = rig.config.cameras[c];
        QXBI_CAMERA_PARA& p = c == 0 ? rec.left : rec.right;
        const float K[9] = {float(t.fx), 0, float(t.cx), 0, float(t.fy), float(t.cy), 0, 0, 1};
        std::memcpy(p.K, K, sizeof K);
        for (int k = 0; k < 5; ++k) p.dist[k] = float(t.dist[k]);
    }
    const RigCamera& r = rig.config.cameras[1];
    for (int k = 0; k < 9; ++k) rec.stereo.R[k] = float(r.R[k]);
    for (int k = 0; k < 3; ++k) rec.stereo.T[k] = float(r.t[k]);
    _QXBI_StereoRectifyPara(&rec.left, &rec.right, &rec.stereo, &rec.rect);
    return rec;
}

// Normalised, undistorted coordinates of pixel (u, v), the distortion
// inverted by Newton steps in double until the residual is below 1e-14.
void UndistortDouble(const QXBI_CAMERA_PARA& cam, double u, double v, double* x, double* y) {
    // The starting guess is the distorted normalised point. Each step solves the 2 x 2 Jacobian
    // system by its explicit inverse, with at most 100 iterations.
    const double fx = cam.K[0], cx = cam.K[2], fy = cam.K[4], cy = cam.K[5];
    const double k1 = cam.dist[0], k2 = cam.dist[1], p1 = cam.dist[2], p2 = cam.dist[3], k3 = cam.dist[4];
    const double xd = (u - cx) / fx, yd = (v - cy) / fy;
    auto distort = [&](double a, double b, double* da, double* db) {
        const double r2 = a * a + b * b, rad = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        *da = a * rad + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
        *db = b * rad + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
    };
    double a = xd, b = yd;
    for (int it = 0; it < 100; ++it) {
        double da, db;
        distort(a, b, &da, &db);
        const double ex = da - xd, ey = db - yd;
        if (std::fabs(ex) + std::fabs(ey) < 1e-14) break;
        // The Jacobian comes from forward differences with a step of 1e-7 in each coordinate.
        const double h = 1e-7;
        double ax, ay, bx, by;
        distort(a + h, b, &ax, &ay);
        distort(a, b + h, &bx, &by);
        const double j00 = (ax - da) / h, j10 = (ay - db) / h, j01 = (bx - da) / h, j11 = (by - db) / h;
        const double det = j00 * j11 - j01 * j10;
        a -= (j11 * ex - j01 * ey) / det;
        b -= (-j10 * ex + j00 * ey) / det;
    }
    *x = a;
    *y = b;
}

// Pixel of camera point X through K and the five-term distortion, in double.
void ProjectDouble(const QXBI_CAMERA_PARA& cam, const double X[3], double* u, double* v) {
    // This is the same distortion model that UndistortDouble inverts, so projecting an undistorted
    // point gives back its pixel.
    const double a = X[0] / X[2], b = X[1] / X[2];
    const double k1 = cam.dist[0], k2 = cam.dist[1], p1 = cam.dist[2], p2 = cam.dist[3], k3 = cam.dist[4];
    const double r2 = a * a + b * b, rad = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double da = a * rad + 2 * p1 * a * b + p2 * (r2 + 2 * a * a);
    const double db = b * rad + p1 * (r2 + 2 * b * b) + 2 * p2 * a * b;
    *u = cam.K[0] * da + cam.K[2];
    *v = cam.K[4] * db + cam.K[5];
}

// Both point vectors hold interleaved (u, v) pairs, and ids hold interleaved (column, row) pairs,
// all in the same order.
struct PairView {
    std::vector<double> l, r;  // (u, v) of the pairs
    std::vector<int32_t> ids;  // (c, r) of the pairs
};

// Pairs of equal ids of every view, views in order (both sets hold the same
// captures).
std::vector<PairView> PairsById(const CornerArrays& A, const CornerArrays& B) {
    // View v of A is paired with view v of B by index, so the callers assert equal view counts
    // first. The search is quadratic per view, and an id present twice in one view yields one pair
    // per match.
    std::vector<PairView> out;
    for (size_t v = 0; v < A.views.size(); ++v) {
        const FlowView& a = A.views[v];
        const FlowView& b = B.views[v];
        PairView p;
        // For example, left id (2, 3) at index 5 and right id (2, 3) at index 9 give one pair. It
        // joins left points 10 and 11 with right points 18 and 19.
        for (size_t i = 0; i < a.ids.size() / 2; ++i)
            for (size_t j = 0; j < b.ids.size() / 2; ++j)
                if (a.ids[2 * i] == b.ids[2 * j] && a.ids[2 * i + 1] == b.ids[2 * j + 1]) {
                    p.l.insert(p.l.end(), {a.points[2 * i], a.points[2 * i + 1]});
                    p.r.insert(p.r.end(), {b.points[2 * j], b.points[2 * j + 1]});
                    p.ids.insert(p.ids.end(), {a.ids[2 * i], a.ids[2 * i + 1]});
                }
        out.push_back(p);
    }
    return out;
}

}  // namespace

// The row check's mean and maximum against the rows of each pair rectified
// in double (distortion inverted to convergence, R1 / R2, then P1 / P2).
TEST(StereoCheckDoubleHostile, RowCheckAgainstDoubleRectification) {
    const RigData rig = MakeRig(8, 0.0, 0.4, 21);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    ASSERT_EQ(A.views.size(), B.views.size());
    const QXBI_STEREO_CAMERA_PARA rec = TruthRecord(rig);
    const std::vector<PairView> pv = PairsById(A, B);
    // total sums the absolute row gaps over all pairs, while maxMean is the largest per-view mean
    // gap. Views without pairs are skipped for the maximum.
    double total = 0, maxMean = 0;
    int64_t pairs = 0;
    for (const PairView& p : pv) {
        double sum = 0;
        const size_t n = p.l.size() / 2;
        for (size_t q = 0; q < n; ++q) {
            double rows[2];
            for (int c = 0; c < 2; ++c) {
                const QXBI_CAMERA_PARA& cam = c == 0 ? rec.left : rec.right;
                const float* R = c == 0 ? rec.rect.R1 : rec.rect.R2;
                const float* P = c == 0 ? rec.rect.P1 : rec.rect.P2;
                const std::vector<double>& pts = c == 0 ? p.l : p.r;
                double x, y;
                UndistortDouble(cam, pts[2 * q], pts[2 * q + 1], &x, &y);
                // Only the second and third rows of R are needed to get the rectified row. The
                // pixel row is then fy' * Y / Z + cy', taken from row 1 of the 3 x 4 P.
                const double Y = R[3] * x + R[4] * y + R[5], Z = R[6] * x + R[7] * y + R[8];
                rows[c] = P[5] * Y / Z + P[6];
            }
            sum += std::fabs(rows[0] - rows[1]);
        }
        if (n > 0) maxMean = std::max(maxMean, sum / n);
        total += sum;
        pairs += static_cast<int64_t>(n);
    }
    // More than 100 pairs are required, so the means do not rest on a few corners.
    ASSERT_GT(pairs, 100);
    uint64_t bytes = 0;
    // n is the corner count of a full view, 48.
    const uint32_t n = kCols * kRows;
    _QXBI_StereoParaCheckY_BufferSize(n, &bytes);
    Scratch buf(bytes);
    // The -1 sentinels make an output the check never wrote fail the comparison.
    float mean = -1, mx = -1;
    _QXBI_StereoParaCheckY(A.points.data(), A.ids.data(), A.counts.data(), B.points.data(), B.ids.data(),
                           B.counts.data(), n, static_cast<uint32_t>(A.views.size()), &rec, &mean, &mx, buf.data());
    const double wantMean = total / static_cast<double>(pairs);
    // The tolerance is 2e-3 px plus 0.1 % of the expected value, which leaves room for the check's
    // single-precision arithmetic.
    EXPECT_NEAR(mean, wantMean, 2e-3 + 1e-3 * wantMean);
    EXPECT_NEAR(mx, maxMean, 2e-3 + 1e-3 * maxMean);
}

// The 3-D check's left and right errors against a triangulation of the same
// four equations solved in double and projected in double.
TEST(StereoCheckDoubleHostile, SpaceCheckAgainstDoubleTriangulation) {
    const RigData rig = MakeRig(8, 0.0, 0.4, 22);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    ASSERT_EQ(A.views.size(), B.views.size());
    const QXBI_STEREO_CAMERA_PARA rec = TruthRecord(rig);
    const std::vector<PairView> pv = PairsById(A, B);
    const float* KR = rec.right.K;
    const float* R = rec.stereo.R;
    const float* T = rec.stereo.T;
    double M[12];
    // M is the right camera's 3 x 4 projection K_R [R | T], stored four entries per row.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            M[4 * r + k] =
                double(KR[3 * r]) * R[k] + double(KR[3 * r + 1]) * R[3 + k] + double(KR[3 * r + 2]) * R[6 + k];
        M[4 * r + 3] = double(KR[3 * r]) * T[0] + double(KR[3 * r + 1]) * T[1] + double(KR[3 * r + 2]) * T[2];
    }
    double sumL = 0, sumR = 0;
    int64_t pairs = 0;
    for (const PairView& p : pv) {
        for (size_t q = 0; q < p.l.size() / 2; ++q) {
            double xl, yl, xr, yr;
            UndistortDouble(rec.left, p.l[2 * q], p.l[2 * q + 1], &xl, &yl);
            UndistortDouble(rec.right, p.r[2 * q], p.r[2 * q + 1], &xr, &yr);
            // Mapping the undistorted point back through K gives the ideal pinhole pixel that the
            // linear equations need.
            const double u = rec.left.K[0] * xl + rec.left.K[2], v = rec.left.K[4] * yl + rec.left.K[5];
            const double u2 = KR[0] * xr + KR[2], v2 = KR[4] * yr + KR[5];
            // The rows are fx X + (cx - u) Z = 0 and fy Y + (cy - v) Z = 0 for the left camera at
            // the origin. The right camera adds rows M0 - u2 M8 and so on, with right-hand sides
            // u2 M11 - M3 and v2 M11 - M7.
            const double A4[4][3] = {{rec.left.K[0], 0, rec.left.K[2] - u},
                                     {0, rec.left.K[4], rec.left.K[5] - v},
                                     {M[0] - u2 * M[8], M[1] - u2 * M[9], M[2] - u2 * M[10]},
                                     {M[4] - v2 * M[8], M[5] - v2 * M[9], M[6] - v2 * M[10]}};
            const double b4[4] = {0, 0, u2 * M[11] - M[3], v2 * M[11] - M[7]};
            // The normal equations are N = A^T A and g = A^T b, a 3 x 3 least-squares system for
            // the point X.
            double N[3][3] = {}, g[3] = {};
            for (int e = 0; e < 4; ++e)
                for (int i = 0; i < 3; ++i) {
                    g[i] += A4[e][i] * b4[e];
                    for (int j = 0; j < 3; ++j) N[i][j] += A4[e][i] * A4[e][j];
                }
            // Cramer's rule on the normal equations.
            auto det3 = [](const double m[3][3]) {
                return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            };
            const double d = det3(N);
            double X[3];
            for (int c = 0; c < 3; ++c) {
                double Nc[3][3];
                std::memcpy(Nc, N, sizeof N);
                for (int r = 0; r < 3; ++r) Nc[r][c] = g[r];
                X[c] = det3(Nc) / d;
            }
            double pu, pvv;
            ProjectDouble(rec.left, X, &pu, &pvv);
            // Reprojection goes through the full distortion model. The right error first moves X
            // into the right frame with R and T.
            sumL += (pu - p.l[2 * q]) * (pu - p.l[2 * q]) + (pvv - p.l[2 * q + 1]) * (pvv - p.l[2 * q + 1]);
            double Xr[3];
            for (int r = 0; r < 3; ++r) Xr[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + T[r];
            ProjectDouble(rec.right, Xr, &pu, &pvv);
            sumR += (pu - p.r[2 * q]) * (pu - p.r[2 * q]) + (pvv - p.r[2 * q + 1]) * (pvv - p.r[2 * q + 1]);
            ++pairs;
        }
    }
    ASSERT_GT(pairs, 100);
    // Each side's error is the root mean square over all pairs, which is what the check is
    // expected to return.
    const double wantL = std::sqrt(sumL / static_cast<double>(pairs)),
                 wantR = std::sqrt(sumR / static_cast<double>(pairs));
    uint64_t bytes = 0;
    const uint32_t n = kCols * kRows;
    _QXBI_StereoParaCheck3D_BufferSize(n, &bytes);
    Scratch buf(bytes);
    float el = -1, er = -1;
    testing::internal::CaptureStdout();
    _QXBI_StereoParaCheck3D(kSquare, A.points.data(), A.ids.data(), A.counts.data(), A.patterns.data(), B.points.data(),
                            B.ids.data(), B.counts.data(), B.patterns.data(), n, static_cast<uint32_t>(A.views.size()),
                            &rec, &el, &er, buf.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // The tolerance is looser than the row check's, 2e-3 plus 0.2 %.
    EXPECT_NEAR(el, wantL, 2e-3 + 2e-3 * wantL) << out;
    EXPECT_NEAR(er, wantR, 2e-3 + 2e-3 * wantR) << out;
}

// The right camera sees every board turned by half a turn in its image
// plane, so its ids run the other way round: the same id names two different
// corners in the two cameras. Flow 2, which links the views by geometry,
// may not report such a pair as a calibrated rig unless the result is the
// rig; a refusal leaves the record as it was.
TEST(StereoFlowOrderHostile, TurnedIdsInOneCameraGiveTheRigOrFail) {
    const RigData rig = MakeRig(12, 0.0, 0.1, 11);
    CornerArrays A = FromRig(rig, 0), B = FromRig(rig, 1);
    // Each right id (c, r) becomes (7 - c, 5 - r), so (0, 0) becomes (7, 5), and points keep their
    // pixels. The order is reversed, with each point moving together with its new id.
    for (FlowView& v : B.views) {
        std::vector<int32_t> ids;
        std::vector<float> pts;
        for (size_t i = v.ids.size() / 2; i-- > 0;) {
            ids.insert(ids.end(), {kCols - 1 - v.ids[2 * i], kRows - 1 - v.ids[2 * i + 1]});
            pts.insert(pts.end(), {v.points[2 * i], v.points[2 * i + 1]});
        }
        v.ids = ids;
        v.points = pts;
    }
    B.pack(rig.config.captures);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_EstimateStereoPara_BufferSize(std::max(A.rec.views, B.rec.views), &bytes), QXB_STS_OK);
    Scratch buf(bytes);
    QXBI_STEREO_CAMERA_PARA rec, before;
    // Filling with 0xA5 and keeping a copy lets a failed call be checked for having written
    // nothing.
    std::memset(&rec, 0xA5, sizeof rec);
    before = rec;
    const QXBI_STEREO_ESTIMATE_CFG cfg = Settings(3);
    testing::internal::CaptureStdout();
    const QXB_ALG_STATUS st = QXBI_StereoCameraParaEstimate_32f_v2(&A.rec, &B.rec, &rec, &cfg, buf.data());
    testing::internal::GetCapturedStdout();
    // Either outcome passes: success must give the true rig, and failure must leave the record
    // untouched.
    if (st == QXB_STS_OK) {
        ExpectTruth(rec, rig);
    } else {
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    }
}
