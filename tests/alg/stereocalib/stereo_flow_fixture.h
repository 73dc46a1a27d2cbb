// Rig corner sets in the layout of QXBI_CALIB_CORNERS for the corner
// transfer and the stereo calibration flows: the arrays of one camera, the
// truth of each view (capture, board, pose, camera-frame points) and a
// record pointing at the arrays.
#ifndef QX_TEST_STEREO_FLOW_FIXTURE_H_
#define QX_TEST_STEREO_FLOW_FIXTURE_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board_cfg.h"
#include "calib_rig.h"
#include "qxbi_calib_corner.h"
#include "qxbi_stereo_flow.h"

namespace qxtest {

struct FlowView {
    int capture = 0, board = 0, cols = 0, rows = 0;
    std::vector<int32_t> ids;
    std::vector<float> points, cam;  // image points, camera-frame points
    float pose[16];
};

struct CornerArrays {
    std::vector<int32_t> ids, counts, patterns, imageIndex;
    std::vector<float> points, cam, poses;
    std::vector<uint32_t> used;
    std::vector<FlowView> views;
    QXBI_CALIB_CORNERS rec{};

    // Packs the views; `images` flags (one per image, or one per view when
    // the transfer writes them).
    void pack(int images) {
        ids.clear(), counts.clear(), patterns.clear(), imageIndex.clear();
        points.clear(), cam.clear(), poses.clear();
        used.assign(std::max<size_t>(images, views.size()), 0);
        for (const FlowView& v : views) {
            ids.insert(ids.end(), v.ids.begin(), v.ids.end());
            points.insert(points.end(), v.points.begin(), v.points.end());
            cam.insert(cam.end(), v.cam.begin(), v.cam.end());
            poses.insert(poses.end(), v.pose, v.pose + 16);
            counts.push_back(static_cast<int32_t>(v.ids.size() / 2));
            patterns.push_back(v.cols);
            patterns.push_back(v.rows);
            imageIndex.push_back(v.capture);
            if (v.capture < images) used[v.capture] = 1;
        }
        // Room for at least one entry keeps every pointer non-null.
        for (auto* a : {&ids, &counts, &patterns, &imageIndex})
            if (a->empty()) a->push_back(0);
        for (auto* a : {&points, &cam, &poses})
            if (a->empty()) a->push_back(0);
        rec.boardIds = ids.data();
        rec.imagePoints = points.data();
        rec.counts = counts.data();
        rec.patterns = patterns.data();
        rec.imageIndex = imageIndex.data();
        rec.used = used.data();
        rec.views = static_cast<int32_t>(views.size());
    }
};
// Settings of the image-based stereo calibration for a cols x rows board of
// `boardType` in images of `size`: the corner collection's settings (contrast
// 30, automatic windows from 3, median prefilter) and the estimation's.
inline QXBI_STEREO_CALIB_CFG ImageCalibCfg(int cols, int rows, int boardType, int mode, QXBI_SIZE size, float square) {
    QXBI_STEREO_CALIB_CFG c{};
    c.board = qxtest::CollectionBoardCfg(cols, rows, boardType);
    c.estimate.imageSize = size;
    c.estimate.cols = cols;
    c.estimate.rows = rows;
    c.estimate.square = square;
    c.estimate.mode = mode;
    return c;
}

inline FlowView ToFlowView(const RigView& v, int cols, int rows) {
    FlowView f;
    f.capture = v.capture;
    f.board = v.board;
    f.cols = cols;
    f.rows = rows;
    f.ids = v.ids;
    f.points = v.image;
    for (double c : v.cameraPoints) f.cam.push_back(static_cast<float>(c));
    for (int k = 0; k < 16; ++k) f.pose[k] = static_cast<float>(v.pose[k]);
    return f;
}

inline CornerArrays FromRig(const RigData& rig, int camera) {
    CornerArrays a;
    for (const RigView& v : rig.cameras[camera].views)
        a.views.push_back(ToFlowView(v, rig.config.board.cols, rig.config.board.rows));
    a.pack(rig.config.captures);
    return a;
}

// Views per capture (one group per capture).
inline std::vector<int32_t> GroupCounts(const CornerArrays& a, int captures) {
    std::vector<int32_t> g(captures, 0);
    for (const FlowView& v : a.views) ++g[v.capture];
    return g;
}

// The estimation settings of a rig: its 640 x 480 images, its board and
// the mode.
inline QXBI_STEREO_ESTIMATE_CFG estimateCfg(const RigConfig& cfg, int32_t mode) {
    QXBI_STEREO_ESTIMATE_CFG c{};
    c.imageSize = QXBI_SIZE{640, 480};
    c.cols = cfg.board.cols;
    c.rows = cfg.board.rows;
    c.square = static_cast<float>(cfg.board.square);
    c.mode = mode;
    return c;
}

}  // namespace qxtest

#endif  // QX_TEST_STEREO_FLOW_FIXTURE_H_
