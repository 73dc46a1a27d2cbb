// RGB-D calibration of a three-camera module (left and right of a stereo
// pair, an RGB camera): board location per capture, single-camera
// calibration with optional focal correction, left-right pairing and stereo
// calibration, then the RGB camera calibrated against the fixed rectified
// left camera.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "checked_size.h"
#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_corner_transfer.h"
#include "qxbi_stereo_flow.h"
#include "rgbd_common.h"
#include "rgbd_record.h"

namespace {

using namespace qx::stereocalib;

enum Camera { kLeft = 0, kRight = 1, kRgb = 2, kLeftCopy = 3 };

struct Layout {
    QXBI_CALIB_CORNERS sets[4];   // left, right, RGB, the left copy
    float* poses[3] = {};         // 16 floats per view
    float* cameraPoints[3] = {};  // (X, Y, Z) per corner
    ExtraBoard extra[6];          // left 1, left 2, right 1, right 2, RGB 1, RGB 2
    int32_t* found[3] = {};       // boards found per capture
    LocatorStage stage;
    int32_t* stageCounts = nullptr;  // per board of one capture
    QXBI_SIZE* stagePatterns = nullptr;
    void* work = nullptr;
    uint64_t total = 0;
    bool overflow = false;  // the layout does not fit 64 bits (its blocks are then null)
};

// V captures, T boards in all, images up to maxSize.
void layout(void* base, QXBI_SIZE maxSize, int32_t views, int32_t boards, Layout* l) {
    qx::common::ScratchCarver c(base);
    const uint64_t T = static_cast<uint64_t>(std::max(boards, 1));
    for (QXBI_CALIB_CORNERS& s : l->sets) {
        carveCorners(c, static_cast<int32_t>(T), &s);
    }
    for (float*& p : l->poses) {
        p = c.take<float>(T * 16);
    }
    for (ExtraBoard& e : l->extra) {
        carveExtra(c, &e);
    }
    for (int32_t*& f : l->found) {
        f = c.take<int32_t>(static_cast<uint64_t>(std::max(views, 1)));
    }
    for (float*& p : l->cameraPoints) {
        p = c.take<float>(T * kViewPoints * 3);
    }
    carveStage(c, &l->stage);
    l->stageCounts = c.take<int32_t>(kMaxBoardsPerCapture);
    l->stagePatterns = c.take<QXBI_SIZE>(kMaxBoardsPerCapture);
    uint64_t locate = 0;
    uint64_t estimate = 0;
    uint64_t stereo = 0;
    uint64_t transfer = 0;
    _QXBI_CalibboardLocBufferSize_8u(maxSize, QXBI_SIZE{50, 50}, &locate);
    _QXBI_EstimateSingleParaBufferSize_8u(maxSize, static_cast<int32_t>(T), &estimate);
    _QXBI_EstimateStereoPara_BufferSize(static_cast<uint32_t>(T), &stereo);
    QXBI_Common_a_b_corners_remap_BufferSize(kMaxBoardsPerCapture, kViewPoints, &transfer);
    // A sub-size of UINT64_MAX (cannot be formed) does not fit either.
    l->work = c.takeBytes(std::max({locate, estimate, stereo, transfer, boardHeightBytes(false)}));
    l->total = c.bytes();
    l->overflow = c.overflow();
}

// Board location over the captures of one camera: `want[i]` boards in
// capture i, with the window of windows[i] (3 or more: that fixed window;
// else the window list). The configuration is copied once for the camera, so
// a fixed window stays in its window field for the later captures. Found
// boards become views (image index = capture); a capture whose location
// fails contributes none. Returns the view count.
int32_t extractGroups(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t views, const int32_t* want,
                      const int32_t* windows, const QXBI_CALIBBOARD_CFG& cfg, const Layout& l, QXBI_CALIB_CORNERS* set,
                      int32_t* found) {
    std::printf("start group images extraction...\n");
    QXBI_CALIBBOARD_CFG c = cfg;
    int32_t v = 0;
    int64_t cursor = 0;  // points already kept
    for (int32_t i = 0; i < views; ++i) {
        const int32_t w = windows != nullptr ? windows[i] : 0;
        if (w >= 3) {
            c.searchWin = w;
            c.winMode = 2;
        } else {
            c.winMode = 1;
        }
        int32_t n = want[i];
        const QXB_ALG_STATUS s =
            _QXBI_MulCalibboardLoc_8u_C1R(images[i], step, QXBI_POINT{0, 0}, size, size, l.stage.points, l.stage.ids,
                                          l.stageCounts, l.stagePatterns, &n, &c, l.work);
        n = std::clamp(n, 0, want[i]);
        std::printf("ID:%d\tpatnum:%d:\n", i, n);
        for (int32_t b = 0; b < n; ++b) {
            std::printf("\tpat_size:<%d,%d>,\tptsnum:%d.\n", l.stagePatterns[b].height, l.stagePatterns[b].width,
                        l.stageCounts[b]);
        }
        found[i] = 0;
        if (s != QXB_STS_OK) {
            continue;
        }
        int64_t from = 0;
        for (int32_t b = 0; b < n; ++b) {
            const int32_t k = l.stageCounts[b];
            // A board beyond the view capacity is dropped.
            if (k >= 4 && k <= kViewPoints) {
                std::memcpy(set->imagePoints + 2 * cursor, l.stage.points + 2 * from, sizeof(float) * 2 * k);
                std::memcpy(set->boardIds + 2 * cursor, l.stage.ids + 2 * from, sizeof(int32_t) * 2 * k);
                set->counts[v] = k;
                set->patterns[2 * v] = l.stagePatterns[b].width;
                set->patterns[2 * v + 1] = l.stagePatterns[b].height;
                set->imageIndex[v] = i;
                set->used[v] = 1;
                cursor += k;
                ++v;
                ++found[i];
            }
            from += std::max(k, 0);
        }
    }
    std::printf("group image eatraction finished.\n");
    set->views = v;
    return v;
}

// Maps a locator failure on an extra image to the RGB-D calibration's codes.
QXB_ALG_STATUS extraStatus(QXB_ALG_STATUS s) {
    if (s == QXB_STS_ERR_NO_BOARD) {
        return kExtraNoBoard;
    }
    if (s == QXB_STS_ERR_FEW_CORNERS) {
        return kExtraNoCorners;
    }
    return kExtraOther;
}

// Moves every image point of the set's views into the rectified left image:
// undistorted with the left camera (five fixed-point steps), rotated by R1
// and projected with the left 3 x 3 of P1.
void rectifyPoints(QXBI_CALIB_CORNERS* set, const StereoRecord& rec) {
    const float* K = rec.left.K;
    const float* k = rec.left.dist;
    float M[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            M[3 * r + c] =
                rec.P1[4 * r] * rec.R1[c] + rec.P1[4 * r + 1] * rec.R1[3 + c] + rec.P1[4 * r + 2] * rec.R1[6 + c];
        }
    }
    int64_t n = 0;
    for (int32_t v = 0; v < set->views; ++v) {
        n += set->counts[v];
    }
    for (int64_t i = 0; i < n; ++i) {
        float* p = set->imagePoints + 2 * i;
        const float x0 = (p[0] - K[2]) / K[0];
        const float y0 = (p[1] - K[5]) / K[4];
        float x = x0;
        float y = y0;
        for (int it = 0; it < 5; ++it) {
            const float r2 = x * x + y * y;
            const float c = 1.0f / (((k[4] * r2 + k[1]) * r2 + k[0]) * r2 + 1.0f);
            const float dx = 2.0f * k[2] * x * y + k[3] * (r2 + 2.0f * x * x);
            const float dy = k[2] * (r2 + 2.0f * y * y) + 2.0f * k[3] * x * y;
            x = (x0 - dx) * c;
            y = (y0 - dy) * c;
        }
        const float w = 1.0f / (M[6] * x + M[7] * y + M[8]);
        p[0] = (M[0] * x + M[1] * y + M[2]) * w;
        p[1] = (M[3] * x + M[4] * y + M[5]) * w;
    }
}

// One run's inputs as the passes read them: the captures of the three
// cameras (left, right, RGB), the boards and windows per capture, the six
// extra images (left 1, left 2, right 1, right 2, RGB 1, RGB 2), the height
// between the extra boards and the copies of the caller's configurations.
struct Run {
    const uint8_t* const* images[3];
    int32_t steps[3];
    QXBI_SIZE sizes[3];
    int32_t views;
    const int32_t* boards;
    const int32_t* windows;
    const ZVA_IMAGE* extra[6];
    float height;
    float tolerance;  // of the focal correction
    bool correct;     // focal correction from the extra images
    QXBI_SINGLE_CALIB_CFG est;
    QXBI_STEREO_CALIB_CFG stereo;
};

// The captures the scratch can hold: 1..40 captures of 1..15 boards each, 40
// boards in all (written to *total), every image of every capture there.
QXB_ALG_STATUS checkCaptures(const uint8_t* const* const images[3], int32_t views, const int32_t* boards,
                             int32_t* total) {
    if (views < 1 || views > kMaxViews) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The scratch holds 40 boards in all; the locator and the transfer at most
    // 15 per capture.
    int32_t T = 0;
    for (int32_t i = 0; i < views; ++i) {
        if (boards[i] < 1 || boards[i] > kMaxBoardsPerCapture) {
            return QXB_STS_ERR_BAD_ARG;
        }
        T += boards[i];
    }
    if (T > kMaxBoards) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // Every image the call reads must be there (the board search does not
    // check its image).
    for (int32_t i = 0; i < views; ++i) {
        if (images[0][i] == nullptr || images[1][i] == nullptr || images[2][i] == nullptr) {
            return QXB_STS_ERR_NULL_PTR;
        }
    }
    *total = T;
    return QXB_STS_OK;
}

// Copies of the caller's configurations: the method, mode and image size
// are set here only.
void copyConfigs(const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG& cfg, QXBI_SIZE leftSize, Run* run) {
    std::memcpy(&run->est, cfg.pEstimateCfg, sizeof run->est);
    std::memcpy(&run->stereo, cfg.pStereoCfg, sizeof run->stereo);
    run->est.estimate.method = 2;
    run->stereo.estimate.mode = 5;
    run->stereo.estimate.imageSize = leftSize;
}

// Board location over every camera's captures, then the left set copied
// for the RGB pairing. QXB_STS_ERR_VIEWS when a camera keeps 4 views or
// fewer.
QXB_ALG_STATUS locateBoards(const Run& run, Layout& l) {
    for (int c = 0; c < 3; ++c) {
        if (extractGroups(run.images[c], run.steps[c], run.sizes[c], run.views, run.boards, run.windows, run.est.board,
                          l, &l.sets[c], l.found[c]) <= 4) {
            return QXB_STS_ERR_VIEWS;
        }
    }
    copyCorners(l.sets[kLeft], &l.sets[kLeftCopy]);
    return QXB_STS_OK;
}

// Single-camera calibration of the three cameras, with the focal correction
// from the extra images (located first, all six) or without; the poses and
// camera-frame points land in the scratch, where the corner transfer reads
// them.
QXB_ALG_STATUS calibrateCameras(const Run& run, Layout& l, QXBI_CAMERA_PARA cam[3]) {
    std::memset(cam, 0, 3 * sizeof *cam);
    for (int c = 0; c < 3; ++c) {
        cam[c].poses = l.poses[c];
        cam[c].cameraPoints = l.cameraPoints[c];
    }
    const float square = run.est.estimate.squareSize;
    if (run.correct) {
        for (int i = 0; i < 6; ++i) {
            QXBI_SIZE pattern;
            const QXB_ALG_STATUS s =
                locateExtra(*run.extra[i], square, run.est.board, 1, 0, l.stage, &l.extra[i], &pattern, l.work);
            if (s != QXB_STS_OK) {
                return extraStatus(s);
            }
            std::printf("single image extraction: patsz:<%d,%d>,\tptsnum:%d.\n", pattern.height, pattern.width,
                        l.extra[i].count);
        }
        for (int c = 0; c < 3; ++c) {
            const FocalCorrection f{&l.sets[c],        run.sizes[c],    l.sets[c].views,
                                    &run.est.estimate, &l.extra[2 * c], &l.extra[2 * c + 1],
                                    run.tolerance,     run.height,      true};
            const QXB_ALG_STATUS s = correctFocal(f, &cam[c], l.work);
            if (s != QXB_STS_OK) {
                return s;
            }
        }
    } else {
        const float Kfix[9] = {};
        const uint32_t flags[9] = {};
        for (int c = 0; c < 3; ++c) {
            const QXB_ALG_STATUS s = _QXBI_EstimateSingleParaFixPara_8u(&l.sets[c], run.sizes[c], l.sets[c].views, Kfix,
                                                                        flags, &cam[c], &run.est.estimate, l.work);
            if (s != QXB_STS_OK) {
                return s;
            }
        }
    }
    std::printf("Left Right RGB camera calibration.\n");
    return QXB_STS_OK;
}

// A stereo estimation of views a against views b (a's view count) with the
// run's settings and the fixed parameters; the record is printed under its
// title.
QXB_ALG_STATUS estimateStereo(const Run& run, const Layout& l, const QXBI_CALIB_CORNERS& a, const QXBI_CALIB_CORNERS& b,
                              const QXBI_STEREO_FIX_PARA& fix, const char* title, StereoRecord* out) {
    // The stereo estimation writes its full record; the engine's record drops
    // the two new camera matrices of the rectification.
    QXBI_STEREO_CAMERA_PARA full;
    const QXB_ALG_STATUS s =
        _QXBI_StereoCameraParaEstimateFixPara_32f(&a, &b, a.views, &full, &run.stereo.estimate, l.work, fix);
    if (s != QXB_STS_OK) {
        return s;
    }
    fullToStereoRecord(&full, out);
    std::printf("%s", title);
    printStereoResult(*out);
    return QXB_STS_OK;
}

// Left and right views paired capture by capture, then the stereo estimation
// with both camera matrices (fx held when corrected) and distortions from
// the single-camera results. Prints the record.
QXB_ALG_STATUS calibrateLeftRight(const Run& run, Layout& l, const QXBI_CAMERA_PARA cam[3], StereoRecord* leftRight) {
    QXB_ALG_STATUS s = QXBI_Common_a_b_corners_remap(
        &l.sets[kLeft], &l.sets[kRight], l.found[kLeft], l.found[kRight], l.cameraPoints[kLeft], l.cameraPoints[kRight],
        l.poses[kLeft], l.poses[kRight], nullptr, run.views, l.work, run.est.estimate.squareSize);
    if (s != QXB_STS_OK) {
        return s;
    }
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    std::memcpy(fix.leftK, cam[kLeft].K, sizeof fix.leftK);
    std::memcpy(fix.rightK, cam[kRight].K, sizeof fix.rightK);
    std::memcpy(fix.leftDist, cam[kLeft].dist, sizeof fix.leftDist);
    std::memcpy(fix.rightDist, cam[kRight].dist, sizeof fix.rightDist);
    if (run.correct) {
        fix.leftKFlag[0] = 1;
        fix.rightKFlag[0] = 1;
    }
    return estimateStereo(run, l, l.sets[kLeft], l.sets[kRight], fix, "Left and Right camera calibration:\n",
                          leftRight);
}

// The RGB camera against the fixed rectified left camera: the left copy and
// the RGB views paired, the left points moved into the rectified left image,
// then the stereo estimation with the left camera fully held at the
// rectified one. Prints the record.
QXB_ALG_STATUS calibrateRgbToLeft(const Run& run, Layout& l, const QXBI_CAMERA_PARA cam[3],
                                  const StereoRecord& leftRight, StereoRecord* rgbLeft) {
    QXBI_CALIB_CORNERS* leftCopy = &l.sets[kLeftCopy];
    QXB_ALG_STATUS s = QXBI_Common_a_b_corners_remap(
        leftCopy, &l.sets[kRgb], l.found[kLeft], l.found[kRgb], l.cameraPoints[kLeft], l.cameraPoints[kRgb],
        l.poses[kLeft], l.poses[kRgb], nullptr, run.views, l.work, run.est.estimate.squareSize);
    if (s != QXB_STS_OK) {
        return s;
    }
    rectifyPoints(leftCopy, leftRight);
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            fix.leftK[3 * r + c] = leftRight.P1[4 * r + c];
        }
    }
    for (int i = 0; i < 9; ++i) {
        fix.leftKFlag[i] = 1;
    }
    for (int i = 0; i < 5; ++i) {
        fix.leftDistFlag[i] = 1;
    }
    std::memcpy(fix.rightK, cam[kRgb].K, sizeof fix.rightK);
    std::memcpy(fix.rightDist, cam[kRgb].dist, sizeof fix.rightDist);
    fix.rightKFlag[0] = run.correct ? 1 : 0;
    return estimateStereo(run, l, *leftCopy, l.sets[kRgb], fix, "\nRGB and Left camera calibration:\n", rgbLeft);
}

// The results, written together: the left-right record, the RGB camera
// (pose and point pointers null), the 4 x 4 rectified-left-to-RGB transform
// and the RGB camera's rectified fx, fy, cx, cy.
void writeResults(const StereoRecord& leftRight, const StereoRecord& rgbLeft, void* stereoOut, void* rgbCameraOut,
                  void* poseOut, void* focalOut) {
    CameraBlock rgbCam = rgbLeft.right;
    rgbCam.poses = nullptr;
    rgbCam.cameraPoints = nullptr;
    const float* R = rgbLeft.R;
    const float* T3 = rgbLeft.T;
    const float pose[16] = {R[0], R[1], R[2], T3[0], R[3], R[4], R[5], T3[1],
                            R[6], R[7], R[8], T3[2], 0.0f, 0.0f, 0.0f, 1.0f};
    const float focal[4] = {rgbLeft.P2[0], rgbLeft.P2[5], rgbLeft.P2[2], rgbLeft.P2[6]};
    std::memcpy(stereoOut, &leftRight, sizeof leftRight);
    std::memcpy(rgbCameraOut, &rgbCam, sizeof rgbCam);
    std::memcpy(poseOut, pose, sizeof pose);
    std::memcpy(focalOut, focal, sizeof focal);
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t boards, uint64_t* bytes) {
    const int32_t v = static_cast<int32_t>(std::min<uint32_t>(views, kMaxViews));
    const int32_t t = static_cast<int32_t>(std::min<uint32_t>(boards, kMaxBoards));
    Layout l;
    layout(nullptr, maxSize, v, t, &l);
    // The RGB-D stereo calibration (process type 10) runs in the same scratch.
    StereoCalibLayout s;
    stereoCalibLayout(nullptr, maxSize, v, &s);
    *bytes = (l.overflow || s.overflow) ? 0 : std::max(l.total, s.total);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t boards,
                                                      uint64_t* bytes) {
    return checkedSize(bytes, [&](uint64_t* b) { _QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(maxSize, views, boards, b); });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_Calib(const uint8_t* const left[40], const uint8_t* const right[40],
                                           const uint8_t* const rgb[40], int32_t leftStep, int32_t rightStep,
                                           int32_t rgbStep, float height, QXBI_SIZE leftSize, QXBI_SIZE rightSize,
                                           QXBI_SIZE rgbSize, int32_t views, const int32_t* boards,
                                           const int32_t* windows, const ZVA_IMAGE* left1, const ZVA_IMAGE* left2,
                                           const ZVA_IMAGE* right1, const ZVA_IMAGE* right2, const ZVA_IMAGE* rgb1,
                                           const ZVA_IMAGE* rgb2, const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG* cfg,
                                           void* stereoOut, void* rgbCameraOut, void* poseOut, void* focalOut,
                                           void* scratch) {
    if (left == nullptr || right == nullptr || rgb == nullptr || left1 == nullptr || left2 == nullptr ||
        right1 == nullptr || right2 == nullptr || rgb1 == nullptr || rgb2 == nullptr || cfg == nullptr ||
        cfg->pEstimateCfg == nullptr || cfg->pStereoCfg == nullptr || boards == nullptr || stereoOut == nullptr ||
        rgbCameraOut == nullptr || poseOut == nullptr || focalOut == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    Run run{{left, right, rgb},
            {leftStep, rightStep, rgbStep},
            {leftSize, rightSize, rgbSize},
            views,
            boards,
            windows,
            {left1, left2, right1, right2, rgb1, rgb2},
            height,
            cfg->fParam1026,
            cfg->nParam1025 == 1,
            {},
            {}};
    int32_t T = 0;
    QXB_ALG_STATUS s = checkCaptures(run.images, views, boards, &T);
    if (s != QXB_STS_OK) {
        return s;
    }
    const QXBI_SIZE maxSize{std::max({leftSize.width, rightSize.width, rgbSize.width}),
                            std::max({leftSize.height, rightSize.height, rgbSize.height})};
    if (run.correct) {
        for (const ZVA_IMAGE* e : run.extra) {
            if (e->plane[0] == nullptr) {
                return QXB_STS_ERR_NULL_PTR;
            }
        }
        if (!focalTargetUsable(height, cfg->fParam1026)) {
            return QXB_STS_ERR_BAD_ARG;
        }
        for (const ZVA_IMAGE* e : run.extra) {
            if (!extraFitsWork(*e, maxSize)) {
                return QXB_STS_ERR_BAD_ARG;
            }
        }
    }
    copyConfigs(*cfg, leftSize, &run);
    if (!boardSizesUsable(run.est.estimate, run.stereo.estimate)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }

    Layout l;
    layout(scratch, maxSize, views, T, &l);
    QXBI_CAMERA_PARA cam[3];
    StereoRecord leftRight;
    StereoRecord rgbLeft;
    if ((s = locateBoards(run, l)) != QXB_STS_OK || (s = calibrateCameras(run, l, cam)) != QXB_STS_OK ||
        (s = calibrateLeftRight(run, l, cam, &leftRight)) != QXB_STS_OK ||
        (s = calibrateRgbToLeft(run, l, cam, leftRight, &rgbLeft)) != QXB_STS_OK) {
        return s;
    }
    // Success: the results go out together.
    writeResults(leftRight, rgbLeft, stereoOut, rgbCameraOut, poseOut, focalOut);
    return QXB_STS_OK;
}

}  // extern "C"
