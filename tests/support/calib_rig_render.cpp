// Board images of a synthetic calibration rig (see calib_rig_render.h).
#include "calib_rig_render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "board_render.h"

namespace qxtest {

std::vector<const uint8_t*> RigImages::Pointers() const {
    std::vector<const uint8_t*> p;
    for (const auto& img : images) p.push_back(img.data());
    return p;
}

BoardDesign RigCheckerboard(const RigBoard& board, double quiet) {
    return Checkerboard(board.cols + 1, board.rows + 1, quiet);
}

Mat3 RigViewHomography(const RigCamera& cam, const RigBoard& board, const double pose[16]) {
    // Design unit (u, v) is rig board point ((u - 1) s, (v - 1) s, 0).
    const double s = board.square;
    const double c0[3] = {pose[0] * s, pose[4] * s, pose[8] * s};
    const double c1[3] = {pose[1] * s, pose[5] * s, pose[9] * s};
    double c2[3];
    for (int i = 0; i < 3; ++i) c2[i] = pose[4 * i + 3] - c0[i] - c1[i];
    const double K[9] = {cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1};
    Mat3 H{};
    for (int i = 0; i < 3; ++i) {
        H[3 * i] = K[3 * i] * c0[0] + K[3 * i + 1] * c0[1] + K[3 * i + 2] * c0[2];
        H[3 * i + 1] = K[3 * i] * c1[0] + K[3 * i + 1] * c1[1] + K[3 * i + 2] * c1[2];
        H[3 * i + 2] = K[3 * i] * c2[0] + K[3 * i + 1] * c2[1] + K[3 * i + 2] * c2[2];
    }
    const double n = H[8];
    for (double& v : H) v /= n;
    return H;
}

RigImages RenderRigCamera(const RigData& rig, int camera, const RigRenderParams& p) {
    const RigCamera& cam = rig.config.cameras.at(static_cast<size_t>(camera));
    const RigCameraSet& set = rig.cameras.at(static_cast<size_t>(camera));
    RigImages out;
    out.width = cam.width;
    out.height = cam.height;
    out.step = cam.width + p.pad;
    const BoardDesign design = RigCheckerboard(rig.config.board, p.quiet);
    RenderParams rp;
    rp.width = cam.width;
    rp.height = cam.height;
    rp.camera.fx = cam.fx;
    rp.camera.fy = cam.fy;
    rp.camera.cx = cam.cx;
    rp.camera.cy = cam.cy;
    for (int k = 0; k < 5; ++k) rp.camera.dist[k] = cam.dist[k];
    rp.background = p.background;
    rp.black = p.black;
    rp.white = p.white;
    rp.blur = p.blur;
    rp.noise = p.noise;
    rp.supersample = p.supersample;
    for (int cap = 0; cap < rig.config.captures; ++cap) {
        std::vector<PlacedBoard> boards;
        for (const RigView& v : set.views)
            if (v.capture == cap)
                boards.push_back(PlacedBoard{design, RigViewHomography(cam, rig.config.board, v.pose)});
        rp.seed = p.seed + static_cast<uint32_t>(cap);
        const std::vector<uint8_t> img = Render(boards, rp);
        std::vector<uint8_t> padded(static_cast<size_t>(out.step) * cam.height, 0);
        for (int y = 0; y < cam.height; ++y)
            std::copy(img.begin() + static_cast<ptrdiff_t>(y) * cam.width,
                      img.begin() + static_cast<ptrdiff_t>(y + 1) * cam.width,
                      padded.begin() + static_cast<ptrdiff_t>(y) * out.step);
        out.images.push_back(std::move(padded));
    }
    return out;
}

RigConfig ImageRig(const RigCamera& cam, int cols, int rows, int captures, uint32_t seed, double span, double coverage,
                   double tiltDeg) {
    RigConfig cfg = OneCamera(cam);
    cfg.board.cols = cols;
    cfg.board.rows = rows;
    cfg.board.square = 20;
    cfg.captures = captures;
    cfg.seed = seed;
    const double z = cam.fx * (cols + 1) * cfg.board.square / (span * cam.width);
    cfg.distanceMin = 0.9 * z;
    cfg.distanceMax = 1.15 * z;
    cfg.tiltMaxDeg = tiltDeg;
    cfg.rollMaxDeg = 15;
    cfg.coverage = coverage;
    cfg.dropIncomplete = true;
    cfg.minPoints = cols * rows;
    return cfg;
}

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
    a.views = static_cast<int32_t>(set.counts.size());
    return a;
}

CalibCornerArrays CornersFromRecord(const QXBI_CALIB_CORNERS& rec, int images) {
    CalibCornerArrays a;
    size_t total = 0;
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
    for (int32_t id : a.ids) s.board2d.push_back(static_cast<float>(id * square));
    s.counts = a.counts;
    s.patterns = a.patterns;
    s.imageIndex = a.imageIndex;
    s.used = a.used;
    return s;
}

CornerMatch MatchToTruth(const float* points, int n, const RigView& truth, double offset) {
    CornerMatch m;
    const size_t t = truth.exact.size() / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < t; ++k) {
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
