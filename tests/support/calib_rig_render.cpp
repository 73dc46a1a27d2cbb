// Board images of a synthetic calibration rig (see calib_rig_render.h).
#include "calib_rig_render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "board_render.h"

namespace qxtest {

// Collects each image's data() in capture order, so index i of the result is capture i; the
// pointers stay valid only while `images` and its inner vectors are not resized, reassigned or
// destroyed.
std::vector<const uint8_t*> RigImages::Pointers() const {
    std::vector<const uint8_t*> p;
    for (const auto& img : images) p.push_back(img.data());
    return p;
}

// A board of cols x rows inner corners needs one more square on each axis: the default 11 x 8
// corners give a 12 x 9 checkerboard.
BoardDesign RigCheckerboard(const RigBoard& board, double quiet) {
    return Checkerboard(board.cols + 1, board.rows + 1, quiet);
}

// Builds H = K [s r1 | s r2 | t - s r1 - s r2] from the pose's first two rotation columns
// (pose[0], pose[4], pose[8] and pose[1], pose[5], pose[9]) and its translation. Design point (u,
// v) then maps to K (R ((u - 1) s, (v - 1) s, 0) + t), the undistorted pixel; lens distortion is
// applied by the caller.
Mat3 RigViewHomography(const RigCamera& cam, const RigBoard& board, const double pose[16]) {
    // Design unit (u, v) is rig board point ((u - 1) s, (v - 1) s, 0).
    const double s = board.square;
    const double c0[3] = {pose[0] * s, pose[4] * s, pose[8] * s};
    const double c1[3] = {pose[1] * s, pose[5] * s, pose[9] * s};
    double c2[3];
    // Subtracting both scaled columns folds the one-square offset into the constant column; design
    // point (1, 1) then lands on t, the board origin.
    for (int i = 0; i < 3; ++i) c2[i] = pose[4 * i + 3] - c0[i] - c1[i];
    const double K[9] = {cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1};
    Mat3 H{};
    for (int i = 0; i < 3; ++i) {
        H[3 * i] = K[3 * i] * c0[0] + K[3 * i + 1] * c0[1] + K[3 * i + 2] * c0[2];
        H[3 * i + 1] = K[3 * i] * c1[0] + K[3 * i + 1] * c1[1] + K[3 * i + 2] * c1[2];
        H[3 * i + 2] = K[3 * i] * c2[0] + K[3 * i + 1] * c2[1] + K[3 * i + 2] * c2[2];
    }
    // H[8] is the camera-frame depth of design point (0, 0), which is board point (-s, -s, 0);
    // dividing by it makes H[8] = 1.
    const double n = H[8];
    for (double& v : H) v /= n;
    return H;
}

namespace {

// Separable Gaussian blur with edge clamping.
void blurImage(std::vector<float>& img, int W, int H, double sigma) {
    // Kernel radius is 3 sigma rounded up, and at least 1: sigma 0.7 gives ceil(2.1) = 3, so 7
    // taps.
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    // Normalising the weights to sum 1 keeps a flat area at its level after blurring.
    for (float& v : k) v = static_cast<float>(v / sum);
    std::vector<float> tmp(img.size());
    // Horizontal pass into tmp; clamping the column index repeats the edge pixel instead of
    // reading outside the row. The vertical pass below reads tmp, so this pass has to run first.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float a = 0;
            for (int i = -r; i <= r; ++i) a += k[i + r] * img[static_cast<size_t>(y) * W + std::clamp(x + i, 0, W - 1)];
            tmp[static_cast<size_t>(y) * W + x] = a;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float a = 0;
            for (int i = -r; i <= r; ++i) a += k[i + r] * tmp[static_cast<size_t>(std::clamp(y + i, 0, H - 1)) * W + x];
            img[static_cast<size_t>(y) * W + x] = a;
        }
}

// Undistorted pixel of a distorted one (fixed point, stopped once settled).
Pt2 undistortFast(const Camera& c, Pt2 p) {
    const double xd = (p.x - c.cx) / c.fx, yd = (p.y - c.cy) / c.fy;
    double x = xd, y = yd;
    // Fixed-point inversion of the Brown model: starting from the distorted point, each step sets
    // x = (xd - tangential(x)) / radial(x). It stops when the L1 step falls below 1e-13, or after
    // 60 steps.
    for (int it = 0; it < 60; ++it) {
        const double r2 = x * x + y * y;
        const double rad = 1 + c.dist[0] * r2 + c.dist[1] * r2 * r2 + c.dist[4] * r2 * r2 * r2;
        const double tx = 2 * c.dist[2] * x * y + c.dist[3] * (r2 + 2 * x * x);
        const double ty = c.dist[2] * (r2 + 2 * y * y) + 2 * c.dist[3] * x * y;
        const double nx = (xd - tx) / rad, ny = (yd - ty) / rad;
        // The settled test runs before the assignment, so the last computed step is still applied
        // before the loop exits.
        const bool settled = std::fabs(nx - x) + std::fabs(ny - y) < 1e-13;
        x = nx;
        y = ny;
        if (settled) break;
    }
    return {x * c.fx + c.cx, y * c.fy + c.cy};
}

}  // namespace

// Renders one image per capture. Each pixel is seen through the undistortion map and the inverse
// view homographies, giving board reflectance or the background. Edge pixels are supersampled,
// then the image is blurred, scaled to grey levels, given noise and quantised into padded rows.
RigImages RenderRigCamera(const RigData& rig, int camera, const RigRenderParams& p) {
    const RigCamera& cam = rig.config.cameras.at(static_cast<size_t>(camera));
    const RigCameraSet& set = rig.cameras.at(static_cast<size_t>(camera));
    const int W = cam.width, H = cam.height;
    RigImages out;
    out.width = W;
    out.height = H;
    // The `pad` bytes at the end of each row are left at 0.
    out.step = W + p.pad;
    const BoardDesign design = RigCheckerboard(rig.config.board, p.quiet);
    Camera lens;
    lens.fx = cam.fx;
    lens.fy = cam.fy;
    lens.cx = cam.cx;
    lens.cy = cam.cy;
    for (int k = 0; k < 5; ++k) lens.dist[k] = cam.dist[k];
    // Undistorted positions of the pixel corners (x - 0.5, y - 0.5), shared
    // by all captures; inside a pixel they are interpolated bilinearly (the
    // lens map bends far less than a thousandth of a pixel across one pixel).
    std::vector<Pt2> corner(static_cast<size_t>(W + 1) * (H + 1));
    // Grid of (W + 1) x (H + 1) pixel corners: for 640 x 480 that is 641 x 481 undistortions, done
    // once per camera and not once per capture.
    for (int y = 0; y <= H; ++y)
        for (int x = 0; x <= W; ++x)
            corner[static_cast<size_t>(y) * (W + 1) + x] = undistortFast(lens, Pt2{x - 0.5, y - 0.5});
    const int S = std::max(1, p.supersample);
    // Every capture gets an image, including those with no view of this camera; their `inv` is
    // empty, so refl always returns -1 and the image shows only background.
    for (int cap = 0; cap < rig.config.captures; ++cap) {
        std::vector<Mat3> inv;
        for (const RigView& v : set.views)
            if (v.capture == cap) inv.push_back(Inverse(RigViewHomography(cam, rig.config.board, v.pose)));
        // The first view in set order whose design covers the point decides it; a negative
        // Reflectance means the point is outside that design.
        auto refl = [&](Pt2 q) {
            for (const Mat3& Hi : inv) {
                const Pt2 b = MapH(Hi, q);
                const double r = design.Reflectance(b.x, b.y);
                if (r >= 0) return r;
            }
            return -1.0;
        };
        std::vector<float> img(static_cast<size_t>(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Pt2 c00 = corner[static_cast<size_t>(y) * (W + 1) + x];
                const Pt2 c10 = corner[static_cast<size_t>(y) * (W + 1) + x + 1];
                const Pt2 c01 = corner[static_cast<size_t>(y + 1) * (W + 1) + x];
                const Pt2 c11 = corner[static_cast<size_t>(y + 1) * (W + 1) + x + 1];
                // Bilinear position inside the pixel between its four undistorted corners: (0, 0)
                // is c00 and (0.5, 0.5) is the centre.
                auto at = [&](double fx, double fy) {
                    return Pt2{(1 - fy) * ((1 - fx) * c00.x + fx * c10.x) + fy * ((1 - fx) * c01.x + fx * c11.x),
                               (1 - fy) * ((1 - fx) * c00.y + fx * c10.y) + fy * ((1 - fx) * c01.y + fx * c11.y)};
                };
                const double c = refl(at(0.5, 0.5));
                // A pixel whose centre and four corners give exactly the same reflectance takes
                // that value directly; any other pixel averages S x S samples.
                const bool uniform = refl(c00) == c && refl(c10) == c && refl(c01) == c && refl(c11) == c;
                double val = 0;
                if (uniform) {
                    val = c < 0 ? p.background : c;
                } else {
                    for (int j = 0; j < S; ++j)
                        for (int i = 0; i < S; ++i) {
                            // Samples sit at (i + 0.5) / S: with S = 4, at 0.125, 0.375, 0.625 and
                            // 0.875 on each axis.
                            const double r = refl(at((i + 0.5) / S, (j + 0.5) / S));
                            val += r < 0 ? p.background : r;
                        }
                    val /= S * S;
                }
                img[static_cast<size_t>(y) * W + x] = static_cast<float>(val);
            }
        // Blur runs on reflectance, before grey scaling, noise and rounding.
        if (p.blur > 0) blurImage(img, W, H, p.blur);
        // Seeding with seed + cap makes image i's noise depend only on p.seed and i.
        std::mt19937 rng(p.seed + static_cast<uint32_t>(cap));
        // std::normal_distribution needs a positive sigma, so 1 is used when noise is off; the
        // distribution is then never sampled.
        std::normal_distribution<double> noise(0, p.noise > 0 ? p.noise : 1);
        std::vector<uint8_t> padded(static_cast<size_t>(out.step) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Maps reflectance 0..1 linearly onto black..white: with the defaults, background
                // 0.55 gives 30 + 185 x 0.55 = 131.75 before noise.
                double v = p.black + (p.white - p.black) * img[static_cast<size_t>(y) * W + x];
                if (p.noise > 0) v += noise(rng);
                padded[static_cast<size_t>(y) * out.step + x] =
                    static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        out.images.push_back(std::move(padded));
    }
    return out;
}

// Builds a one-camera rig whose boards are meant to stay whole in the image. Every view must keep
// all corners, and board depth follows from the wanted span of the image width.
RigConfig ImageRig(const RigCamera& cam, int cols, int rows, int captures, uint32_t seed, double span, double coverage,
                   double tiltDeg) {
    RigConfig cfg = OneCamera(cam);
    cfg.board.cols = cols;
    cfg.board.rows = rows;
    cfg.board.square = 20;
    cfg.captures = captures;
    cfg.seed = seed;
    // Pinhole width: the board is (cols + 1) x square wide. For fx 800, cols 11 and square 20 that
    // is 240 units; span 0.5 of 640 px is 320 px, so z = 800 x 240 / 320 = 600.
    const double z = cam.fx * (cols + 1) * cfg.board.square / (span * cam.width);
    // Depth varies from 0.9 z to 1.15 z, 540 to 690 in the example above.
    cfg.distanceMin = 0.9 * z;
    cfg.distanceMax = 1.15 * z;
    cfg.tiltMaxDeg = tiltDeg;
    cfg.rollMaxDeg = 15;
    cfg.coverage = coverage;
    cfg.dropIncomplete = true;
    // With dropIncomplete, requiring all cols x rows corners drops every view that lost any
    // corner.
    cfg.minPoints = cols * rows;
    return cfg;
}

// The record borrows each vector's buffer; only `views` is copied into it.
QXBI_CALIB_CORNERS CalibCornerArrays::Record() {
    QXBI_CALIB_CORNERS r{};
    r.boardIds = ids.data();
    r.imagePoints = points.data();
    r.counts = counts.data();
    r.patterns = patterns.data();
    r.imageIndex = imageIndex.data();
    r.used = used.data();
    r.views = views;
    return r;
}

CalibCornerArrays CornerCapacity(int images) {
    CalibCornerArrays a;
    const size_t n = static_cast<size_t>(images);
    // Two entries per point for each of QXBI_CALIB_MAX_VIEW_POINTS points per image. The -77 and
    // 77 markers let a test see which entries the collector left unwritten.
    a.ids.assign(2 * n * QXBI_CALIB_MAX_VIEW_POINTS, -77);
    a.points.assign(2 * n * QXBI_CALIB_MAX_VIEW_POINTS, -77.0f);
    a.counts.assign(n, -77);
    a.patterns.assign(2 * n, -77);
    a.imageIndex.assign(n, -77);
    a.used.assign(n, 77u);
    a.views = -77;
    return a;
}

CalibCornerArrays CornersFromRig(const RigCameraSet& set) {
    CalibCornerArrays a;
    a.ids = set.ids;
    a.points = set.points;
    a.counts = set.counts;
    a.patterns = set.patterns;
    a.imageIndex = set.imageIndex;
    a.used = set.used;
    // The view count comes from the counts array, one entry per view.
    a.views = static_cast<int32_t>(set.counts.size());
    return a;
}

CalibCornerArrays CornersFromRecord(const QXBI_CALIB_CORNERS& rec, int images) {
    CalibCornerArrays a;
    size_t total = 0;
    // Total points is the sum of counts over the views; ids and points hold two values per point.
    // The record's arrays must hold at least that much, and `used` at least `images` entries.
    for (int v = 0; v < rec.views; ++v) total += static_cast<size_t>(rec.counts[v]);
    a.ids.assign(rec.boardIds, rec.boardIds + 2 * total);
    a.points.assign(rec.imagePoints, rec.imagePoints + 2 * total);
    a.counts.assign(rec.counts, rec.counts + rec.views);
    a.patterns.assign(rec.patterns, rec.patterns + 2 * rec.views);
    a.imageIndex.assign(rec.imageIndex, rec.imageIndex + rec.views);
    a.used.assign(rec.used, rec.used + images);
    a.views = rec.views;
    return a;
}

RigCameraSet RigSetFromRecord(const QXBI_CALIB_CORNERS& rec, int images, double square) {
    const CalibCornerArrays a = CornersFromRecord(rec, images);
    RigCameraSet s;
    s.ids = a.ids;
    s.points = a.points;
    // Each id component times the square gives board coordinates: id (3, 2) with square 20 becomes
    // (60, 40), matching RigView::board2d. Views and poses stay empty.
    for (int32_t id : a.ids) s.board2d.push_back(static_cast<float>(id * square));
    s.counts = a.counts;
    s.patterns = a.patterns;
    s.imageIndex = a.imageIndex;
    s.used = a.used;
    return s;
}

// Each located point takes its nearest truth corner by squared distance, without one-to-one
// assignment, so two points may match the same corner. rms is the root of the mean squared nearest
// distance, and worst is the largest distance. With n = 0 both stay 0; with no truth corners the
// distances are infinite.
CornerMatch MatchToTruth(const float* points, int n, const RigView& truth, double offset) {
    CornerMatch m;
    const size_t t = truth.exact.size() / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < t; ++k) {
            // The offset moves the truth onto the locator's convention: 0.5 turns integer-centre
            // truth into pixel-area coordinates.
            const double dx = points[2 * i] - (truth.exact[2 * k] + offset);
            const double dy = points[2 * i + 1] - (truth.exact[2 * k + 1] + offset);
            best = std::min(best, dx * dx + dy * dy);
        }
        sum += best;
        m.worst = std::max(m.worst, std::sqrt(best));
    }
    m.rms = n > 0 ? std::sqrt(sum / n) : 0;
    return m;
}

}  // namespace qxtest
