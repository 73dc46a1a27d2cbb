// Rendered captures of a known stereo or RGB-D rig for the engine's RGB-D
// calibration tests: the rig's board captures per camera, and for each
// camera two extra images of one board at two positions a known height apart
// (board 2 is board 1 moved along its normal), plus an engine created in
// caller memory with the calibration ability.
#ifndef QX_RGBD_RIG_FIXTURE_H_
#define QX_RGBD_RIG_FIXTURE_H_

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calib_rig.h"
#include "calib_rig_render.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calibproc.h"
#include "zva_image.h"

namespace qxtest {

constexpr int kRigCols = 9;
constexpr int kRigRows = 6;
constexpr float kRigSquare = 20.0f;

// The rig of `cameras` cameras (2: a stereo pair; 3: with an 800 x 600 RGB
// camera) over `captures` captures of boardsPerCapture boards, each view
// whole inside its camera's image.
inline RigConfig RgbdRigConfig(int cameras, int captures, int boardsPerCapture, uint32_t seed) {
    RigConfig cfg = cameras == 3 ? RgbdModule() : StereoPair(60);
    cfg.board.cols = kRigCols;
    cfg.board.rows = kRigRows;
    cfg.board.square = kRigSquare;
    cfg.captures = captures;
    cfg.boardsPerCapture = boardsPerCapture;
    cfg.seed = seed;
    const RigCamera& cam = cfg.cameras[0];
    const double span = boardsPerCapture > 1 ? 0.3 : 0.45;
    const double z = cam.fx * (kRigCols + 1) * kRigSquare / (span * cam.width);
    cfg.distanceMin = 0.95 * z;
    cfg.distanceMax = 1.1 * z;
    cfg.tiltMaxDeg = 30;
    cfg.rollMaxDeg = 12;
    cfg.coverage = boardsPerCapture > 1 ? 0.6 : 0.3;
    cfg.dropIncomplete = true;
    cfg.minPoints = kRigCols * kRigRows;
    return cfg;
}

// Board pose in the rig frame: centred at depth z, tilted about x.
inline void BoardPose(double z, double tiltDeg, double shiftX, double pose[16]) {
    const double a = tiltDeg * 3.14159265358979323846 / 180;
    const double R[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double c[3] = {(kRigCols - 1) * kRigSquare / 2.0, (kRigRows - 1) * kRigSquare / 2.0, 0};
    std::memset(pose, 0, 16 * sizeof(double));
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) pose[4 * r + k] = R[3 * r + k];
        pose[4 * r + 3] = -(R[3 * r] * c[0] + R[3 * r + 1] * c[1]) + (r == 0 ? shiftX : r == 2 ? z : 0);
    }
    pose[15] = 1;
}

// Camera view of a rig-frame board pose.
inline void CameraPose(const RigCamera& cam, const double board[16], double out[16]) {
    std::memset(out, 0, 16 * sizeof(double));
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) {
            double s = 0;
            for (int j = 0; j < 3; ++j) s += cam.R[3 * r + j] * board[4 * j + k];
            out[4 * r + k] = s + (k == 3 ? cam.t[r] : 0.0);
        }
    }
    out[15] = 1;
}

// Two images per camera: board 1 at depth z, board 2 the same board moved by
// `height` along its normal.
inline std::vector<RigImages> RenderExtraBoards(const RigConfig& cfg, double z, double height) {
    double b1[16], b2[16];
    BoardPose(z, 12, 10, b1);
    std::memcpy(b2, b1, sizeof b2);
    for (int r = 0; r < 3; ++r) b2[4 * r + 3] += b1[4 * r + 2] * height;
    RigData extra;
    extra.config = cfg;
    extra.config.captures = 2;
    std::vector<RigImages> out;
    for (size_t c = 0; c < cfg.cameras.size(); ++c) {
        RigCameraSet set;
        for (int k = 0; k < 2; ++k) {
            RigView v;
            v.capture = k;
            CameraPose(cfg.cameras[c], k == 0 ? b1 : b2, v.pose);
            set.views.push_back(v);
        }
        extra.cameras.push_back(set);
    }
    for (size_t c = 0; c < cfg.cameras.size(); ++c) {
        RigRenderParams p;
        p.seed = 100 + static_cast<uint32_t>(c);
        out.push_back(RenderRigCamera(extra, static_cast<int>(c), p));
    }
    return out;
}

inline ZVA_IMAGE Mono(const RigImages& im, size_t i) {
    ZVA_IMAGE z{};
    z.format = 1;
    z.width = im.width;
    z.height = im.height;
    z.step[0] = im.step;
    z.plane[0] = const_cast<uint8_t*>(im.images[i].data());
    return z;
}

// A rendered rig: every camera's captures and each camera's two extra board
// images at depth z.
struct RgbdRigScene {
    RigData rig;
    std::vector<RigImages> images;  // per camera: left, right (, RGB)
    std::vector<RigImages> extra;   // per camera: board 1, board 2
    double z = 0;
};

// The rig of RgbdRigConfig(cameras, captures, boardsPerCapture, seed)
// rendered, with the extra boards midway between its nearest and farthest
// boards and the second `height` beyond the first.
inline RgbdRigScene RenderRgbdRigScene(int cameras, int captures, int boardsPerCapture, uint32_t seed, double height) {
    RgbdRigScene s;
    const RigConfig cfg = RgbdRigConfig(cameras, captures, boardsPerCapture, seed);
    s.rig = GenerateRig(cfg);
    for (int c = 0; c < cameras; ++c) s.images.push_back(RenderRigCamera(s.rig, c));
    s.z = 0.5 * (cfg.distanceMin + cfg.distanceMax);
    s.extra = RenderExtraBoards(cfg, s.z, height);
    return s;
}

// The extra board images of the first `cameras` cameras into in->stFurther,
// two per camera.
template <class Input>
void SetFurther(Input* in, const std::vector<RigImages>& extra, int cameras) {
    for (int c = 0; c < cameras; ++c)
        for (int k = 0; k < 2; ++k) in->stFurther[2 * c + k] = Mono(extra[static_cast<size_t>(c)], k);
}

// A board-less image of the geometry of `like`.
inline ZVA_IMAGE Blank(std::vector<uint8_t>& px, const ZVA_IMAGE& like, uint8_t v) {
    px.assign(static_cast<size_t>(like.step[0]) * like.height, v);
    ZVA_IMAGE z = like;
    z.plane[0] = px.data();
    return z;
}

// The board and calibration settings as the engine builds them from its
// default parameters.
inline void EngineCfgs(_QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* est, _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereo) {
    const int32_t board[17] = {kRigCols, kRigRows, 1, 0, 18, 15, 7, 1, 1, 50, 20, 40, 2, 0, 1, 0, 1};
    std::memset(est, 0, sizeof *est);
    std::memset(stereo, 0, sizeof *stereo);
    std::memcpy(est->stBoard.nField, board, sizeof board);
    std::memcpy(stereo->stBoard.nField, board, sizeof board);
    est->nCols = stereo->nCols = kRigCols;
    est->nRows = stereo->nRows = kRigRows;
    est->fSquareSize = stereo->fSquareSize = kRigSquare;
    est->nTwo = 2;
    est->nOne = 1;
    stereo->nOne = 1;
}

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// An engine with the calibration abilities in caller memory of exact size
// (rounded to the 128-byte alignment the tables ask for).
struct CalibEngine {
    QXB_MEM_TAB_V3 tab[8]{};
    std::unique_ptr<uint8_t, FreeBlock> mem0, mem1;
    QXB3D_BINOSTEREO_HANDLE handle = nullptr;
    QXB_ALG_STATUS make(uint32_t flags, int views, int maxW = 800, int maxH = 600) {
        _QXB3D_BINOSTEREO_ABILITY a{};
        a.nMaxWidth = maxW;
        a.nMaxHeight = maxH;
        a.nFlags = flags;
        a.nFrames = 1;
        a.nBoardCols = kRigCols;
        a.nBoardRows = kRigRows;
        a.nViews = static_cast<uint32_t>(views);
        QXB_ALG_STATUS s = QXB3D_BINOSTEREO_GetMemSize(&a, tab);
        if (s != 0) return s;
        for (int t = 0; t < 2; ++t) {
            const size_t n = (tab[t].size + 127) / 128 * 128;
            auto* p = static_cast<uint8_t*>(std::aligned_alloc(128, n == 0 ? 128 : n));
            (t == 0 ? mem0 : mem1).reset(p);
            tab[t].base = p;
        }
        return QXB3D_BINOSTEREO_Create(&a, tab, &handle);
    }
    QXB_ALG_STATUS set(uint32_t id, int32_t value) {
        _QXB3D_BINOSTEREO_PARAM p{id, value};
        return QXB3D_BINOSTEREO_SetConfig(handle, 1, &p, sizeof p);
    }
};

}  // namespace qxtest

#endif  // QX_RGBD_RIG_FIXTURE_H_
