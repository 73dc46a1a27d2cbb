// RGB-D stereo calibration: the stereo pair of an RGB-D module calibrated on
// its own, optionally with the focal-length correction from two extra board
// images per camera.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "checked_size.h"
#include "qxb3d_binostereo_calib.h"
#include "qxbi_calib_corner.h"
#include "qxbi_stereo_flow.h"
#include "rgbd_common.h"
#include "rgbd_record.h"

namespace {

using namespace qx::stereocalib;

// Corners of one camera: a collection with the configured window, then
// retries with fixed windows 7, 14, 28, ... below min(width, height) / 30
// while the collection failed or kept fewer than V - 3 views; the trial with
// the most views is kept. Each camera starts from the caller's board
// configuration (the retries change only this copy).
QXB_ALG_STATUS extractCorners(const uint8_t* const* images, int32_t step, QXBI_SIZE size, int32_t views,
                              const QXBI_CALIBBOARD_CFG& cfg, QXBI_CALIB_CORNERS* set, QXBI_CALIB_CORNERS* trial,
                              void* work) {
    QXBI_CALIBBOARD_CFG c = cfg;
    QXB_ALG_STATUS s = QXBI_SingleCamra_Corner(images, step, size, views, set, &c, work);
    const int32_t limit = std::min(size.width, size.height) / 30;
    int32_t w = 7;
    while ((s != QXB_STS_OK || set->views < views - 3) && w < limit) {
        c.searchWin = w;
        c.winMode = 2;
        w *= 2;
        s = QXBI_SingleCamra_Corner(images, step, size, views, trial, &c, work);
        if (trial->views > set->views) {
            copyCorners(*trial, set);
            std::memcpy(set->used, trial->used, sizeof(uint32_t) * static_cast<size_t>(views));
        }
    }
    // A failing last call means the windows ran out first.
    if (s != QXB_STS_OK) {
        return s;
    }
    if (set->views < 5) {
        set->views = 0;
    }
    return QXB_STS_OK;
}

// Extra-image board points: three runs (window list; the configured fixed
// window; the fixed window (min(width, height) / 30 + 7) / 2), keeping the
// run with strictly more points. Any locator failure is returned.
QXB_ALG_STATUS extractExtra(const ZVA_IMAGE& image, float square, const QXBI_CALIBBOARD_CFG& cfg,
                            const LocatorStage& stage, ExtraBoard* out, ExtraBoard* second, void* work) {
    QXBI_SIZE pattern;
    QXB_ALG_STATUS s = locateExtra(image, square, cfg, 1, 0, stage, out, &pattern, work);
    if (s != QXB_STS_OK) {
        return s;
    }
    const int32_t windows[2] = {cfg.searchWin, (std::min(image.width, image.height) / 30 + 7) / 2};
    for (int32_t w : windows) {
        s = locateExtra(image, square, cfg, 2, w, stage, second, &pattern, work);
        if (s != QXB_STS_OK) {
            return s;
        }
        if (second->count > out->count) {
            std::swap(*out, *second);
        }
    }
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(QXBI_SIZE maxSize, int32_t views, uint64_t* bytes) {
    StereoCalibLayout l;
    stereoCalibLayout(nullptr, maxSize, views, &l);
    *bytes = l.overflow ? 0 : l.total;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(QXBI_SIZE maxSize, int32_t views, uint64_t* bytes) {
    return checkedSize(bytes, [&](uint64_t* b) { _QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(maxSize, views, b); });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib(const uint8_t* const left[40], const uint8_t* const right[40],
                                                 int32_t leftStep, int32_t rightStep, QXBI_SIZE leftSize,
                                                 QXBI_SIZE rightSize, float height, int32_t views,
                                                 const ZVA_IMAGE* left1, const ZVA_IMAGE* left2,
                                                 const ZVA_IMAGE* right1, const ZVA_IMAGE* right2,
                                                 const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG* cfg, void* stereoOut,
                                                 void* scratch) {
    if (left == nullptr || right == nullptr || left1 == nullptr || left2 == nullptr || right1 == nullptr ||
        right2 == nullptr || cfg == nullptr || cfg->pEstimateCfg == nullptr || cfg->pStereoCfg == nullptr ||
        stereoOut == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (views < 5 || views > kMaxViews) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The extra images are read without a check of their own.
    const QXBI_SIZE maxSize{std::max(leftSize.width, rightSize.width), std::max(leftSize.height, rightSize.height)};
    if (cfg->nParam1025 == 1) {
        for (const ZVA_IMAGE* e : {left1, left2, right1, right2}) {
            if (e->plane[0] == nullptr) {
                return QXB_STS_ERR_NULL_PTR;
            }
        }
        if (!focalTargetUsable(height, cfg->fParam1026)) {
            return QXB_STS_ERR_BAD_ARG;
        }
        for (const ZVA_IMAGE* e : {left1, left2, right1, right2}) {
            if (!extraFitsWork(*e, maxSize)) {
                return QXB_STS_ERR_BAD_ARG;
            }
        }
    }
    // Copies of the caller's configurations: nothing of theirs is changed.
    QXBI_SINGLE_CALIB_CFG est;
    QXBI_STEREO_CALIB_CFG stereo;
    std::memcpy(&est, cfg->pEstimateCfg, sizeof est);
    std::memcpy(&stereo, cfg->pStereoCfg, sizeof stereo);
    if (!boardSizesUsable(est.estimate, stereo.estimate)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }

    StereoCalibLayout l;
    stereoCalibLayout(scratch, maxSize, views, &l);
    QXBI_CALIB_CORNERS& L = l.sets[0];
    QXBI_CALIB_CORNERS& R = l.sets[1];
    QXBI_CALIB_CORNERS& trial = l.sets[2];

    if (extractCorners(left, leftStep, leftSize, views, est.board, &L, &trial, l.work) != QXB_STS_OK ||
        extractCorners(right, rightStep, rightSize, views, est.board, &R, &trial, l.work) != QXB_STS_OK ||
        R.views <= 4) {
        return QXB_STS_ERR;
    }

    QXBI_CAMERA_PARA cam[2];
    std::memset(cam, 0, sizeof cam);
    if (cfg->nParam1025 == 1) {
        const ZVA_IMAGE* extra[4] = {left1, left2, right1, right2};
        for (int i = 0; i < 4; ++i) {
            if (extractExtra(*extra[i], est.estimate.squareSize, est.board, l.stage, &l.extra[i], &l.extra[4],
                             l.work) != QXB_STS_OK) {
                return QXB_STS_ERR;
            }
        }
        for (int c = 0; c < 2; ++c) {
            const FocalCorrection f{c == 0 ? &L : &R,
                                    c == 0 ? leftSize : rightSize,
                                    views,
                                    &est.estimate,
                                    &l.extra[2 * c],
                                    &l.extra[2 * c + 1],
                                    cfg->fParam1026,
                                    height,
                                    false};
            if (correctFocal(f, &cam[c], l.work) != QXB_STS_OK) {
                return QXB_STS_ERR;
            }
        }
    } else {
        const float Kfix[9] = {};
        const uint32_t flags[9] = {};
        for (int c = 0; c < 2; ++c) {
            const QXB_ALG_STATUS s = _QXBI_EstimateSingleParaFixPara_8u(
                c == 0 ? &L : &R, c == 0 ? leftSize : rightSize, views, Kfix, flags, &cam[c], &est.estimate, l.work);
            if (s != QXB_STS_OK) {
                return s;
            }
        }
    }

    // The stereo estimation holds K, k1 and k2 of both cameras.
    QXBI_STEREO_FIX_PARA fix;
    std::memset(&fix, 0, sizeof fix);
    std::memcpy(fix.leftK, cam[0].K, sizeof fix.leftK);
    std::memcpy(fix.rightK, cam[1].K, sizeof fix.rightK);
    for (int i = 0; i < 2; ++i) {
        fix.leftDist[i] = cam[0].dist[i];
        fix.rightDist[i] = cam[1].dist[i];
        fix.leftDistFlag[i] = 1;
        fix.rightDistFlag[i] = 1;
    }
    for (int i = 0; i < 9; ++i) {
        fix.leftKFlag[i] = 1;
        fix.rightKFlag[i] = 1;
    }
    stereo.estimate.mode = 1;
    // The rectification is built for the left image size.
    stereo.estimate.imageSize = leftSize;
    QXBI_STEREO_CAMERA_PARA full;
    if (_QXBI_StereoCameraParaEstimateFixPara_32f(&L, &R, views, &full, &stereo.estimate, l.work, fix) != QXB_STS_OK) {
        return QXB_STS_ERR;
    }
    StereoRecord rec;
    fullToStereoRecord(&full, &rec);
    std::memcpy(stereoOut, &rec, sizeof rec);
    return QXB_STS_OK;
}

}  // extern "C"
