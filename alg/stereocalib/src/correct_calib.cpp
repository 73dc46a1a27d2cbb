// Stereo calibration correction: a stereo pair calibrated from board images,
// then its focal length corrected until the engine's own depth pipeline
// measures two flat targets the known distance apart.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_depth.h"
#include "qxb3d_binostereo_rct.h"
#include "qxb3d_geo.h"
#include "qxb3d_utils_mask.h"
#include "qxbi_calib_corner.h"
#include "checked_size.h"
#include "qxbi_stereo_flow.h"
#include "rgbd_common.h"
#include "rgbd_record.h"

namespace {

using namespace qx::stereocalib;

constexpr int32_t kMaxPasses = 7;
constexpr float kGoodEnough = 2.0f;  // measured distance within this of D ends the passes
constexpr float kBandWidth = 3.0f;   // target-2 points this close to plane 2 are measured
constexpr int32_t kMinBandPoints = 100;
constexpr int32_t kPlaneIterations = 9999;
constexpr int32_t kOutlineVertices = 10;

struct Layout {
    QXBI_CALIB_CORNERS sets[2];
    uint8_t* packed[2] = {};  // a target image with its rows packed
    uint16_t* depth[2] = {};  // depth maps of target pairs 1 and 2
    void* persistent = nullptr;
    void* work = nullptr;
    // Inside the work area, for the plane fits.
    uint8_t* mask = nullptr;
    double* points = nullptr;
    void* fitWork = nullptr;
    uint64_t total = 0;
    bool overflow = false;  // the layout does not fit 64 bits (its blocks are then null)
};

// The plane-fit work inside the shared area: a W x H mask, W x H point
// triples, and the larger of the polygon fill's and the RANSAC fit's work.
// Returns the bytes, or UINT64_MAX when they do not fit 64 bits.
uint64_t planeFitLayout(void* base, QXBI_SIZE size, Layout* l) {
    qx::common::ScratchCarver c(base);
    uint64_t n = 0;
    if (!qx::common::mulFits(static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height), &n)) {
        c.setOverflow();
    }
    l->mask = c.take<uint8_t>(n);
    l->points = c.take<double>(3, n);
    uint64_t maskWork = 0;
    uint64_t fit = 0;
    _QXB3D_UTILS_MASK_MaskBufferSize(kOutlineVertices, &maskWork);
    _QXB3D_MATH_PF_RansacBufferSize_64f(static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)), &fit);
    l->fitWork = c.takeBytes(std::max(maskWork, fit));
    return c.overflow() ? UINT64_MAX : c.bytes();
}

void layout(void* base, QXBI_SIZE size, int32_t views, uint32_t disparities, Layout* l) {
    qx::common::ScratchCarver c(base);
    for (QXBI_CALIB_CORNERS& s : l->sets) {
        carveCorners(c, views, &s);
    }
    const uint64_t n = static_cast<uint64_t>(std::max(size.width, 0)) * static_cast<uint64_t>(std::max(size.height, 0));
    for (uint8_t*& p : l->packed) {
        p = c.take<uint8_t>(n);
    }
    for (uint16_t*& d : l->depth) {
        d = c.take<uint16_t>(n);
    }
    c.takeBytes(128);
    uint64_t persistent = 0;
    uint64_t depthScratch = 0;
    _QXB3D_BINOSTEREO_FUSION_DEPTH_BufferSize(size, disparities, &persistent, &depthScratch);
    l->persistent = c.takeBytes(persistent);
    uint64_t corner = 0;
    uint64_t stereo = 0;
    _QXBI_SingleCameraCorner_BufferSize_8u(size, &corner);
    _QXBI_EstimateStereoPara_BufferSize(static_cast<uint32_t>(views), &stereo);
    Layout probe;
    const uint64_t fit = planeFitLayout(nullptr, size, &probe);
    // A sub-size of UINT64_MAX (cannot be formed) does not fit either.
    l->work = c.takeBytes(std::max({corner, stereo, depthScratch, fit}));
    if (base != nullptr) {
        planeFitLayout(l->work, size, l);
    }
    l->total = c.bytes();
    l->overflow = c.overflow();
}

// The rectification record the depth pipeline works with: both cameras with
// k1, k2 only, R1 and R2, P1 and P2 with their intrinsics only, Q with its
// four defining elements.
void rectParam(const StereoRecord& rec, _QXB3D_BINOSTEREO_RECT_PARAM* r) {
    std::memset(r, 0, sizeof *r);
    const CameraBlock* cams[2] = {&rec.left, &rec.right};
    _QXB3D_BINOSTEREO_CAMERA_PARAM* out[2] = {&r->stCam1, &r->stCam2};
    for (int c = 0; c < 2; ++c) {
        const float* K = cams[c]->K;
        float* k = out[c]->K;
        k[0] = K[0];
        k[2] = K[2];
        k[4] = K[4];
        k[5] = K[5];
        k[8] = 1.0f;
        out[c]->dist[0] = cams[c]->dist[0];
        out[c]->dist[1] = cams[c]->dist[1];
    }
    std::memcpy(r->R1, rec.R1, sizeof r->R1);
    std::memcpy(r->R2, rec.R2, sizeof r->R2);
    const float* P[2] = {rec.P1, rec.P2};
    float* Po[2] = {r->P1, r->P2};
    for (int c = 0; c < 2; ++c) {
        Po[c][0] = P[c][0];
        Po[c][2] = P[c][2];
        Po[c][5] = P[c][5];
        Po[c][6] = P[c][6];
        Po[c][10] = 1.0f;
    }
    r->Q[0] = 1.0f;
    r->Q[5] = 1.0f;
    r->Q[3] = rec.Q[3];
    r->Q[7] = rec.Q[7];
    r->Q[11] = rec.Q[11];
    r->Q[14] = rec.Q[14];
}

// Masked depth to points: every pixel with a non-zero mask and depth, rows
// top to bottom, as ((x - cx) d / f, (y - cy) d / f, d).
int32_t depthToPoints(const uint16_t* depth, const uint8_t* mask, QXBI_SIZE size, double* points, float f, float cx,
                      float cy) {
    int32_t n = 0;
    const float fe = f + FLT_EPSILON;
    for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x);
            const uint16_t d = depth[i];
            if (mask[i] == 0 || d == 0) {
                continue;
            }
            const float df = static_cast<float>(d);
            points[3 * n] = static_cast<double>((static_cast<float>(x) - cx) * df / fe);
            points[3 * n + 1] = static_cast<double>((static_cast<float>(y) - cy) * df / fe);
            points[3 * n + 2] = static_cast<double>(d);
            ++n;
        }
    }
    return n;
}

// The image rows packed (the depth pipeline reads rows without gaps).
const uint8_t* packed(const uint8_t* image, int32_t step, QXBI_SIZE size, uint8_t* buffer) {
    if (step == size.width) {
        return image;
    }
    for (int32_t y = 0; y < size.height; ++y) {
        std::memcpy(buffer + static_cast<size_t>(y) * static_cast<size_t>(size.width),
                    image + static_cast<size_t>(y) * static_cast<size_t>(step), static_cast<size_t>(size.width));
    }
    return buffer;
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxDisparities,
                                               uint64_t* bytes) {
    Layout l;
    layout(nullptr, maxSize, static_cast<int32_t>(std::min<uint32_t>(views, kMaxViews)), maxDisparities, &l);
    *bytes = l.overflow ? 0 : l.total;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_BufferSize(QXBI_SIZE maxSize, uint32_t views, uint32_t maxDisparities,
                                                        uint64_t* bytes) {
    return checkedSize(
        bytes, [&](uint64_t* b) { _QXB3D_BINOSTEREO_CorrectCalib_BufferSize(maxSize, views, maxDisparities, b); });
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_CorrectCalib_Process(
    const uint8_t* const left[40], const uint8_t* const right[40], const uint8_t* pair2Left, const uint8_t* pair2Right,
    const uint8_t* pair1Left, const uint8_t* pair1Right, double distance, int32_t step, QXBI_SIZE size, int32_t views,
    _QXB3D_BINOSTEREO_POLYGON outline1, _QXB3D_BINOSTEREO_POLYGON outline2, void* stereoOut, float* measured,
    const _QXB3D_BINOSTEREO_CORRECT_CALIB_CFG* cfg, void* scratch) {
    if (left == nullptr || right == nullptr || pair2Left == nullptr || pair2Right == nullptr || pair1Left == nullptr ||
        pair1Right == nullptr || stereoOut == nullptr || measured == nullptr || cfg == nullptr ||
        cfg->pStereoCfg == nullptr || scratch == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    for (int32_t i = 0; i < views && i < kMaxViews; ++i) {
        if (left[i] == nullptr || right[i] == nullptr) {
            return QXB_STS_ERR_NULL_PTR;
        }
    }
    // The outlines hold ten vertices; the corner sets 40 views.
    if (views < 5 || views > kMaxViews || outline1.nCount < 2 || outline1.nCount > kOutlineVertices ||
        outline2.nCount < 2 || outline2.nCount > kOutlineVertices) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The passes aim at the known distance: one that is not finite is never
    // met nor missed (a NaN would end them at once, uncorrected).
    if (!std::isfinite(distance)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // Disparity settings as the engine's depth type takes them.
    const _QXB3D_BINOSTEREO_FUSION_DEPTH_CFG depthCfg{static_cast<uint32_t>(cfg->nWinSize),
                                                      static_cast<uint32_t>(cfg->nMinDisp),
                                                      (static_cast<uint32_t>(cfg->nDispNum) + 15u) / 16u * 16u,
                                                      static_cast<uint32_t>(cfg->nMatcher),
                                                      0,
                                                      static_cast<uint32_t>(cfg->nPenalty),
                                                      1};
    if (cfg->nMatcher != 1 && static_cast<int64_t>(depthCfg.nMinDisp) + depthCfg.nDispNum - 1 > 256) {
        return QXB_STS_ERR_BAD_ARG;
    }
    if (!qx::common::aligned8(scratch)) {
        return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    QXBI_STEREO_CALIB_CFG stereo;
    std::memcpy(&stereo, cfg->pStereoCfg, sizeof stereo);
    // The rectification is built for the images' own size.
    stereo.estimate.imageSize = size;

    Layout l;
    layout(scratch, size, views, 288, &l);
    QXBI_CALIB_CORNERS& L = l.sets[0];
    QXBI_CALIB_CORNERS& R = l.sets[1];
    if (QXBI_SingleCamra_Corner(left, step, size, views, &L, &stereo.board, l.work) != QXB_STS_OK ||
        QXBI_SingleCamra_Corner(right, step, size, views, &R, &stereo.board, l.work) != QXB_STS_OK || L.views <= 4 ||
        R.views <= 4) {
        return QXB_STS_ERR;
    }
    if (stereo.board.boardType != 6 && stereo.board.boardType != 7 &&
        (L.patterns[0] != R.patterns[0] || L.patterns[1] != R.patterns[1])) {
        return QXB_STS_ERR;
    }

    // Initial calibration; the passes then hold both focal lengths.
    QXBI_STEREO_CAMERA_PARA full;
    stereo.estimate.mode = 3;
    QXB_ALG_STATUS s = QXBI_StereoCameraParaEstimate_32f(&L, &R, views, &full, &stereo.estimate, l.work);
    if (s != QXB_STS_OK) {
        return s;
    }
    stereo.estimate.mode = 1;
    StereoRecord rec;
    fullToStereoRecord(&full, &rec);

    const uint8_t* pairs[2][2] = {{pair1Left, pair1Right}, {pair2Left, pair2Right}};
    const _QXB3D_BINOSTEREO_POLYGON* outlines[2] = {&outline1, &outline2};
    float f = 0.0f;
    float e = FLT_MAX;
    float m = 0.0f;
    for (int32_t p = 0; e > kGoodEnough && p < kMaxPasses;) {
        if (p > 0) {
            QXBI_STEREO_FIX_PARA fix;
            std::memset(&fix, 0, sizeof fix);
            fix.leftK[0] = f;
            fix.rightK[0] = f;
            fix.leftKFlag[0] = 1;
            fix.rightKFlag[0] = 1;
            s = QXBI_StereoCameraParaEstimateFixPara_32f(&L, &R, views, &full, &stereo.estimate, l.work, fix);
            if (s != QXB_STS_OK) {
                return s;
            }
            fullToStereoRecord(&full, &rec);
        }
        _QXB3D_BINOSTEREO_RECT_PARAM rect;
        rectParam(rec, &rect);
        const _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_INPUT init{size, &rect, 0};
        _QXB3D_BINOSTEREO_FUSION_DEPTH_INIT_OUTPUT initOut;
        std::memset(&initOut, 0, sizeof initOut);
        s = QXB3D_BINOSTEREO_FUSION_DEPTH_Init(&init, &initOut, l.persistent, l.work);
        if (s != QXB_STS_OK) {
            return s;
        }
        for (int k = 0; k < 2; ++k) {
            const _QXB3D_BINOSTEREO_FUSION_DEPTH_INPUT in{size, packed(pairs[k][0], step, size, l.packed[0]),
                                                          packed(pairs[k][1], step, size, l.packed[1]), 1};
            const _QXB3D_BINOSTEREO_FUSION_DEPTH_OUTPUT out{l.depth[k], nullptr, nullptr};
            s = QXB3D_BINOSTEREO_FUSION_DEPTH_Process(l.persistent, &in, &depthCfg, &out, l.work);
            if (s != QXB_STS_OK) {
                return s;
            }
        }
        // The plane work lies in the shared area, after the depth pipeline.
        planeFitLayout(l.work, size, &l);
        const auto* ctx = static_cast<const _QXB3D_BINOSTEREO_FUSION_DEPTH_CTX*>(l.persistent);
        const _QXB3D_BINOSTEREO_RECT_PARAM* kept = ctx->pRect;
        double planes[2][4] = {};
        int32_t n = 0;
        for (int k = 0; k < 2; ++k) {
            int32_t vertices[2 * kOutlineVertices];
            _QXB3D_BINOSTEREO_RCT_UndistortPoints(outlines[k]->nXY, outlines[k]->nCount, &kept->stCam1, kept->R1,
                                                  kept->P1, vertices);
            _QXB3D_UTILS_MASK_Points2Mask_32s(size.width, size.height, vertices, outlines[k]->nCount, 255, l.mask,
                                              static_cast<int32_t*>(l.fitWork));
            n = depthToPoints(l.depth[k], l.mask, size, l.points, kept->stCam1.K[0], kept->stCam1.K[2],
                              kept->stCam1.K[5]);
            const QXB3D_MATH_PF_POINTS pts{0, n, l.points};
            if (QXB3D_MATH_PF_RansacEstimate_64f(&pts, kPlaneIterations, planes[k], l.fitWork,
                                                 static_cast<double>(0.95f), static_cast<double>(cfg->fFactor)) != 1) {
                return QXB_STS_ERR;
            }
        }
        // Mean distance to plane 1 of the target-2 points lying on plane 2.
        double sum = 0.0;
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            double d2 = 0.0;
            double d1 = 0.0;
            if (QXB3D_GEO_Pnt2PlaneDis_64f(l.points + 3 * i, planes[1], &d2) != 0 ||
                QXB3D_GEO_Pnt2PlaneDis_64f(l.points + 3 * i, planes[0], &d1) != 0) {
                return QXB_STS_ERR;
            }
            if (static_cast<float>(d2) <= kBandWidth) {
                sum += d1;
                ++count;
            }
        }
        if (count < kMinBandPoints) {
            return QXB_STS_ERR;
        }
        m = static_cast<float>(sum / count);
        if (!(m >= FLT_EPSILON) || !std::isfinite(m)) {
            return QXB_STS_ERR;
        }
        e = std::fabs(static_cast<float>(distance) - m);
        const float next = static_cast<float>(static_cast<double>(rec.P1[0]) * distance) / m;
        // No camera has a focal length that is not a positive number: a
        // known distance asking for one (0, or too small or too large) cannot
        // be met. Near 0 it would also equal the starting 0 and end the
        // passes at once, uncorrected, as if it had converged.
        if (!(next >= FLT_EPSILON) || !std::isfinite(next)) {
            return QXB_STS_ERR;
        }
        if (std::fabs(next - f) < FLT_EPSILON) {
            break;
        }
        f = next;
        ++p;
    }
    std::memcpy(stereoOut, &rec, sizeof rec);
    *measured = m;
    return QXB_STS_OK;
}

}  // extern "C"
