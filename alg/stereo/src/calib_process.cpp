// Calibration and image-score process types (4, 7 to 12, 14): record checks,
// the board configurations from the engine's parameters, and the hand-over
// to the stereo calibration's workers with the engine's scratch memory.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "binostereo_internal.h"
#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"

namespace {

using Spec = _QXB3D_BINOSTEREO_SPEC;

// Places of parameters 513..516 and 769..777, 1025, 1026 in nParamOther.
constexpr int kP513 = 0, kP770 = 9, kP769 = 10, kP771 = 11, kP772 = 12, kP773 = 13, kP774 = 14, kP775 = 15, kP776 = 16,
              kP777 = 17, kP1025 = 18, kP1026 = 19;
// Smallest square size: FLT_EPSILON / 10 in single precision.
constexpr float kMinSquare = 1.1920929e-8f;
// A board square of at least kMinSquare; a size that is not a finite number
// (NaN compares false with the bound) describes no board.
bool squareOk(float size) { return size >= kMinSquare && std::isfinite(size); }

// Accepts an image only if it is at least 640 by 480, no larger than the spec's maximum size, and
// its first row step is not smaller than its width. For example, 1280x720 with step 1280 passes if
// the maximum allows it, while 600x480 fails on width.
bool sizeLimits(const Spec* s, const ZVA_IMAGE& im) {
    return im.width >= 640 && im.height >= 480 && im.width <= s->stMaxSize.width && im.height <= s->stMaxSize.height &&
           im.width <= im.step[0];
}

// Compares width, height and first row step only. The format is not compared here; the format
// checks that come later handle it.
bool sameGeometry(const ZVA_IMAGE& a, const ZVA_IMAGE& b) {
    return a.width == b.width && a.height == b.height && a.step[0] == b.step[0];
}

// The workers read every image of an array with the first image's size and
// step: each used image must have them, or a smaller one would be read past
// its end.
bool arrayGeometry(const ZVA_IMAGE* ims, int32_t views) {
    // Image 0 is the reference, so the loop starts at 1. A count of 0 or 1 passes at once, and
    // entries past the view count are never compared.
    for (int32_t i = 1; i < views; ++i) {
        if (!sameGeometry(ims[i], ims[0])) {
            return false;
        }
    }
    return true;
}

// Allows 5 to 40 views and no more than the spec's nViews. Because views >= 5 is tested first, the
// unsigned cast never sees a negative value. With nViews 20, a count of 25 fails.
bool viewsOk(const Spec* s, int32_t views) {
    return views >= 5 && views <= 40 && static_cast<uint32_t>(views) <= s->nViews;
}

// Board types 1 through 11 inclusive are valid; 0 and 12 are rejected.
bool boardTypeOk(uint32_t t) { return t >= 1 && t <= 11; }

// Mapped descriptor check, then the format.
QXB_ALG_STATUS checkMapped(const ZVA_IMAGE& im, uint32_t format) {
    // A descriptor failure is converted to a QXB status and reported before the format check, so
    // an image with a bad descriptor never yields a format error.
    const ZVA_STATUS zs = ZVA_CheckImage(&im);
    if (zs != 0) {
        return QXB_ZvaStatusToQxbAlgStatus(zs);
    }
    return im.format == format ? QXB_STS_OK : QXB_STS_ERR_IMG_FORMAT;
}

// Images are checked in index order up to the view count. The first failing image decides the
// status returned.
QXB_ALG_STATUS checkArray(const ZVA_IMAGE* ims, int32_t views) {
    for (int32_t i = 0; i < views; ++i) {
        const QXB_ALG_STATUS sts = checkMapped(ims[i], ZVA_FMT_MONO8);
        if (sts != QXB_STS_OK) {
            return sts;
        }
    }
    return QXB_STS_OK;
}

// Format before descriptor; the raw ZVA_STATUS (types 4 and 14).
QXB_ALG_STATUS checkRaw(const ZVA_IMAGE& im) {
    // Unlike checkMapped, this checks the format first and returns the ZVA_CheckImage result cast
    // as it is, not converted, so callers of types 4 and 14 see the raw code.
    if (im.format != ZVA_FMT_MONO8) {
        return QXB_STS_ERR_IMG_FORMAT;
    }
    return static_cast<QXB_ALG_STATUS>(ZVA_CheckImage(&im));
}

// Copies plane 0 of all 40 descriptors, not just the first views. The callers check only the
// entries below their view count.
void planesOf(const ZVA_IMAGE* ims, const uint8_t* planes[40]) {
    for (int i = 0; i < 40; ++i) {
        planes[i] = static_cast<const uint8_t*>(ims[i].plane[0]);
    }
}

// Carries width and height only; the row step is always passed to the workers as its own argument.
QXBI_SIZE sizeOf(const ZVA_IMAGE& im) { return QXBI_SIZE{im.width, im.height}; }

const uint8_t* plane8(const ZVA_IMAGE& im) { return static_cast<const uint8_t*>(im.plane[0]); }

// Builds the board's 17 fields in a fixed order: columns, rows, board type, then constants mixed
// with the parameters picked through the kP places. Parameter 770 comes before 769, so the order
// of this initializer matters.
void boardCfg(const Spec* s, uint32_t boardType, _QXB3D_BINOSTEREO_BOARD_CFG* b) {
    const int32_t* p = s->nParamOther;
    const int32_t v[17] = {static_cast<int32_t>(s->nBoardCols),
                           static_cast<int32_t>(s->nBoardRows),
                           static_cast<int32_t>(boardType),
                           0,
                           18,
                           p[kP770],
                           p[kP769],
                           p[kP771],
                           p[kP772],
                           p[kP774],
                           p[kP775],
                           p[kP776],
                           2,
                           0,
                           p[kP777],
                           0,
                           1};
    // Copies sizeof v, which is 17 int32 values or 68 bytes, so nField must hold at least 17 int32
    // fields.
    std::memcpy(b->nField, v, sizeof v);
}

// The whole config is zeroed first, so every field not set below stays zero. Columns and rows are
// stored both in the board block and in the config itself.
void fillStereoCfg(const Spec* s, uint32_t boardType, float square, _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* c) {
    std::memset(c, 0, sizeof *c);
    boardCfg(s, boardType, &c->stBoard);
    c->nCols = static_cast<int32_t>(s->nBoardCols);
    c->nRows = static_cast<int32_t>(s->nBoardRows);
    c->fSquareSize = square;
    c->nOne = 1;
}

// The same as the stereo config plus nTwo. The RGBD callers fill both configs from one board type
// and square size, so the two share identical board blocks.
void fillEstimateCfg(const Spec* s, uint32_t boardType, float square, _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* c) {
    std::memset(c, 0, sizeof *c);
    boardCfg(s, boardType, &c->stBoard);
    c->nCols = static_cast<int32_t>(s->nBoardCols);
    c->nRows = static_cast<int32_t>(s->nBoardRows);
    c->fSquareSize = square;
    c->nTwo = 2;
    c->nOne = 1;
}

// Region rules of the saddle score against the second image.
bool saddleRegionOk(const ZVA_IMAGE& second, const int32_t* r, int32_t window) {
    // r holds x, y, width and height. The origin must be non-negative, each side at least 32, and
    // the region inside the second image. The sums are taken in int64 so that x plus width cannot
    // overflow int32. The window must lie between 32 and 1440 and be no larger than either side.
    // For a 640x480 second image, {0,0,64,64} with window 48 passes, {600,0,64,64} fails because
    // 664 > 640, and window 80 fails on that region.
    return r[0] >= 0 && r[1] >= 0 && r[3] >= 32 && r[2] >= 32 && static_cast<int64_t>(r[0]) + r[2] <= second.width &&
           static_cast<int64_t>(r[1]) + r[3] <= second.height && window <= r[3] && window <= r[2] && window >= 32 &&
           window <= 1440;
}

// The second image is checked before the first, so when both are bad, the second image's status is
// returned.
QXB_ALG_STATUS saddleImages(const Spec* s, const _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT* ip) {
    QXB_ALG_STATUS sts = checkRaw(ip->stSecond);
    if (sts == QXB_STS_OK) {
        sts = checkRaw(ip->stFirst);
    }
    // The worker reads the first image with the second one's size: a smaller
    // first image would be read past its end.
    if (sts == QXB_STS_OK && (ip->stFirst.width < ip->stSecond.width || ip->stFirst.height < ip->stSecond.height)) {
        sts = QXB_STS_ERR_IMG_SIZE;
    }
    // The scratch holds the worker's layout for images up to the max size: a
    // larger second image would have it laid out past the scratch's end.
    if (sts == QXB_STS_OK && (ip->stSecond.width > s->stMaxSize.width || ip->stSecond.height > s->stMaxSize.height)) {
        sts = QXB_STS_ERR_IMG_SIZE;
    }
    return sts;
}

// The four thresholds come from the consecutive places of parameters 513 to 516 and are
// reinterpreted as unsigned. The four scores and the pass value are written into res.
QXB_ALG_STATUS saddleRun(const Spec* s, const _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT* ip, const int32_t* r,
                         _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT* res) {
    const uint32_t thr[4] = {
        static_cast<uint32_t>(s->nParamOther[kP513]), static_cast<uint32_t>(s->nParamOther[kP513 + 1]),
        static_cast<uint32_t>(s->nParamOther[kP513 + 2]), static_cast<uint32_t>(s->nParamOther[kP513 + 3])};
    // Both images are read with the second image's size, and the region's origin and extent are
    // each passed as a QXBI_SIZE. The worker lays out its memory in the spec's scratch.
    return QXB3D_BINOSTEREO_SaddleScore(plane8(ip->stFirst), ip->stFirst.step[0], plane8(ip->stSecond),
                                        ip->stSecond.step[0], sizeOf(ip->stSecond), ip->nWindow, QXBI_SIZE{r[0], r[1]},
                                        QXBI_SIZE{r[2], r[3]}, thr, &res->nScore[0], &res->nScore[1], &res->nScore[2],
                                        &res->nScore[3], &res->nPass, s->pScratch);
}

}  // namespace

extern "C" {

void QXB3D_BINOSTEREO_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state, const _QXB3D_BINOSTEREO_CALIB_INPUT* input,
                                    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg) {
    // CalibProcess calls this with its own input to build the config it hands to the worker.
    fillStereoCfg(state, input->nBoardType, input->fSquareSize, stereoCfg);
}

void QXB3D_BINOSTEREO_RGBD_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state,
                                         const _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT* input,
                                         _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* estimateCfg,
                                         _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg) {
    // The estimate and stereo configs are filled from the same board type and square size.
    fillEstimateCfg(state, input->nBoardType, input->fSquareSize, estimateCfg);
    fillStereoCfg(state, input->nBoardType, input->fSquareSize, stereoCfg);
}

void QXB3D_BINOSTEREO_RGBD_StereoCalib_get_calib_cfg(const _QXB3D_BINOSTEREO_SPEC* state,
                                                     const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT* input,
                                                     _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG* estimateCfg,
                                                     _QXB3D_BINOSTEREO_STEREO_CALIB_CFG* stereoCfg) {
    // The same as the RGBD variant, but driven by the stereo-calibration input.
    fillEstimateCfg(state, input->nBoardType, input->fSquareSize, estimateCfg);
    fillStereoCfg(state, input->nBoardType, input->fSquareSize, stereoCfg);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                   void* out, uint64_t outSize) {
    // The record is validated first against the handle, the buffer sizes and the score ability.
    // Nothing in the input is read until this passes.
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT, uint8_t>(
        handle, in, inSize, out, outSize, 152, 20, QXB3D_BINOSTEREO_ABILITY_SCORE);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT*>(in);
    if ((sts = saddleImages(qx::stereo::spec(handle), ip)) != QXB_STS_OK) {
        return sts;
    }
    // The single region is copied out of the union into an r array, so it goes through the same
    // check and run as each region of the multi-region type.
    const int32_t r[4] = {ip->u.stRegion.nX, ip->u.stRegion.nY, ip->u.stRegion.nWidth, ip->u.stRegion.nHeight};
    // A bad region is reported as a bad argument, not as an image size error.
    if (!saddleRegionOk(ip->stSecond, r, ip->nWindow)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // res is zero-initialised, so any field the worker leaves unwritten reaches the caller as
    // zero.
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT res{};
    sts = saddleRun(qx::stereo::spec(handle), ip, r, &res);
    // The output is copied whether or not the worker succeeded, and the caller receives its status
    // alongside it.
    std::memcpy(out, &res, sizeof res);
    return sts;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SaddleScoreMroiProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                       void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT, uint8_t>(
        handle, in, inSize, out, outSize, 152, 20, QXB3D_BINOSTEREO_ABILITY_SCORE);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_SADDLE_SCORE_INPUT*>(in);
    if ((sts = saddleImages(qx::stereo::spec(handle), ip)) != QXB_STS_OK) {
        return sts;
    }
    const uint32_t count = ip->u.stRegions.nCount;
    // Between 1 and 9 regions are allowed. The count is checked before the pointer, so a count of
    // 0 with a null pointer reports a bad argument.
    if (count < 1 || count > 9) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const int32_t* regions = ip->u.stRegions.pRegions;
    if (regions == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Every region is validated before any is scored. One bad region aborts the call with a bad
    // argument and leaves out unwritten.
    for (uint32_t k = 0; k < count; ++k) {
        if (!saddleRegionOk(ip->stSecond, regions + 4 * k, ip->nWindow)) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    // Each output is the smallest over the regions that succeeded; the first
    // failing region's status is returned, and the loop runs on.
    _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT acc{{100, 100, 100, 100}, 100};
    // This holds the first failing region's status. Later failures do not replace it.
    QXB_ALG_STATUS first = QXB_STS_OK;
    for (uint32_t k = 0; k < count; ++k) {
        _QXB3D_BINOSTEREO_SADDLE_SCORE_OUTPUT res{};
        const QXB_ALG_STATUS rs = saddleRun(qx::stereo::spec(handle), ip, regions + 4 * k, &res);
        if (rs != QXB_STS_OK) {
            if (first == QXB_STS_OK) {
                first = rs;
            }
            continue;
        }
        // The minimum is taken per field. For example, if score 0 is 80 in one region and 65 in
        // another, the result is 65. If every region fails, each output stays at its starting
        // value of 100.
        for (int i = 0; i < 4; ++i) {
            acc.nScore[i] = res.nScore[i] < acc.nScore[i] ? res.nScore[i] : acc.nScore[i];
        }
        acc.nPass = res.nPass < acc.nPass ? res.nPass : acc.nPass;
    }
    // The output is written even when some region failed, so it reflects only the regions that
    // succeeded.
    std::memcpy(out, &acc, sizeof acc);
    return first;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_CalibProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize, void* out,
                                             uint64_t outSize) {
    // The record and buffer sizes are checked against the handle, and the correct ability is
    // required before the input is read.
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_CALIB_INPUT, _QXB3D_BINOSTEREO_CALIB_OUTPUT>(
        handle, in, inSize, out, outSize, 5568, 1040, QXB3D_BINOSTEREO_ABILITY_CORRECT);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_CALIB_INPUT*>(in);
    // The order of checks fixes which error wins: arguments first, then sizes, polygons, and
    // finally image descriptors and formats.
    if (!squareOk(ip->fSquareSize) || !boardTypeOk(ip->nBoardType) || !viewsOk(s, ip->nViews)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_IMAGE& l0 = ip->stLeft[0];
    // Only the first left image is tested against the size limits. The right array's first image
    // must match it, and each array must be uniform, so every used left and right image shares one
    // geometry.
    if (!sizeLimits(s, l0) || !sameGeometry(ip->stRight[0], l0) || !arrayGeometry(ip->stLeft, ip->nViews) ||
        !arrayGeometry(ip->stRight, ip->nViews)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    // The loop covers the whole further-image array, not a view count, so every entry must match
    // the first left image.
    for (const ZVA_IMAGE& f : ip->stFurther) {
        if (!sameGeometry(f, l0)) {
            return QXB_STS_ERR_IMG_SIZE;
        }
    }
    for (const _QXB3D_BINOSTEREO_POLYGON& pg : ip->stPolygon) {
        // Each polygon must have 2 to 10 vertices.
        if (pg.nCount < 2 || pg.nCount > 10) {
            return QXB_STS_ERR_BAD_ARG;
        }
        for (int32_t v = 0; v < pg.nCount; ++v) {
            // nXY holds x,y pairs. A coordinate equal to the image width or height is still
            // accepted.
            if (pg.nXY[2 * v] > l0.width || pg.nXY[2 * v + 1] > l0.height) {
                return QXB_STS_ERR_BAD_ARG;
            }
        }
    }
    // Descriptor and format checks run only after all the geometry checks pass, so size errors
    // take precedence over format errors.
    if ((sts = checkArray(ip->stLeft, ip->nViews)) != QXB_STS_OK ||
        (sts = checkArray(ip->stRight, ip->nViews)) != QXB_STS_OK) {
        return sts;
    }
    // The further images are checked in the order 2, 3, 0, 1, the same order in which their planes
    // are handed to the worker. The first failure in that order decides the status.
    for (int i : {2, 3, 0, 1}) {
        if ((sts = checkMapped(ip->stFurther[i], ZVA_FMT_MONO8)) != QXB_STS_OK) {
            return sts;
        }
    }
    // The stereo config lives on the stack, and depth keeps a pointer to it, so both are valid
    // only for the duration of this call.
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    QXB3D_BINOSTEREO_get_calib_cfg(s, ip, &stereo);
    const int32_t* b = s->nParamBasic;
    // Basic parameters 0 to 3 and 5 are used, and 4 is skipped. Parameter 773 is scaled by 0.1, so
    // a stored value of 25 becomes 2.5f.
    const _QXB3D_BINOSTEREO_CORRECT_DEPTH_CFG depth{
        b[0], b[1], b[2], b[3], b[5], static_cast<float>(s->nParamOther[kP773]) * 0.1f, &stereo};
    const uint8_t* left[40];
    const uint8_t* right[40];
    planesOf(ip->stLeft, left);
    planesOf(ip->stRight, right);
    auto* op = static_cast<_QXB3D_BINOSTEREO_CALIB_OUTPUT*>(out);
    // The stereo result and fDistance are written straight into the output record, and nDistance
    // is widened to double.
    return QXB3D_BINOSTEREO_CorrectCalib_Process(
        left, right, plane8(ip->stFurther[2]), plane8(ip->stFurther[3]), plane8(ip->stFurther[0]),
        plane8(ip->stFurther[1]), static_cast<double>(ip->nDistance), l0.step[0], sizeOf(l0), ip->nViews,
        ip->stPolygon[0], ip->stPolygon[1], op->stereo, &op->fDistance, &depth, s->pScratch);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_CalibProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                  void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts =
        qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_RGBD_CALIB_INPUT, _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT>(
            handle, in, inSize, out, outSize, 8096, 1368, QXB3D_BINOSTEREO_ABILITY_RGBD);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT*>(in);
    // Writing the test as !(fValue > 0) rejects NaN as well as zero and negative values.
    if (!squareOk(ip->fSquareSize) || !boardTypeOk(ip->nBoardType) || !(ip->fValue > 0.0f) || !viewsOk(s, ip->nViews)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_IMAGE& l0 = ip->stLeft[0];
    const ZVA_IMAGE& r0 = ip->stRight[0];
    const ZVA_IMAGE& c0 = ip->stColour[0];
    // Each sensor's first image is limited on its own, so the left, right and colour images may
    // differ in size. Further images 0 and 1 must match the left image, 2 and 3 the right, and 4
    // and 5 the colour image.
    if (!sizeLimits(s, l0) || !sizeLimits(s, r0) || !sizeLimits(s, c0) || !sameGeometry(ip->stFurther[0], l0) ||
        !sameGeometry(ip->stFurther[1], l0) || !sameGeometry(ip->stFurther[2], r0) ||
        !sameGeometry(ip->stFurther[3], r0) || !sameGeometry(ip->stFurther[4], c0) ||
        !sameGeometry(ip->stFurther[5], c0) || !arrayGeometry(ip->stLeft, ip->nViews) ||
        !arrayGeometry(ip->stRight, ip->nViews) || !arrayGeometry(ip->stColour, ip->nViews)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    // pList1 is required, but pList2 may be null and is then skipped.
    if (ip->pList1 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // Both lists are read for exactly nViews entries. Each pList1 entry must be at least 1, and
    // each pList2 entry, when the list is given, at most 100.
    for (int32_t i = 0; i < ip->nViews; ++i) {
        if (ip->pList1[i] < 1 || (ip->pList2 != nullptr && ip->pList2[i] > 100)) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    if ((sts = checkArray(ip->stLeft, ip->nViews)) != QXB_STS_OK ||
        (sts = checkArray(ip->stRight, ip->nViews)) != QXB_STS_OK ||
        (sts = checkArray(ip->stColour, ip->nViews)) != QXB_STS_OK) {
        return sts;
    }
    // The further images are checked in pairs in the order 1, 0, 3, 2, 5, 4. The first failure
    // returns its status.
    for (int i : {1, 0, 3, 2, 5, 4}) {
        if ((sts = checkMapped(ip->stFurther[i], ZVA_FMT_MONO8)) != QXB_STS_OK) {
            return sts;
        }
    }
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    QXB3D_BINOSTEREO_RGBD_get_calib_cfg(s, ip, &est, &stereo);
    // The settings point at the two configs on the stack. Parameter 1025 is taken as unsigned, and
    // parameter 1026 is converted to float without scaling.
    const _QXB3D_BINOSTEREO_RGBD_CALIB_SETTINGS settings{&est, &stereo, static_cast<uint32_t>(s->nParamOther[kP1025]),
                                                         static_cast<float>(s->nParamOther[kP1026])};
    const uint8_t* left[40];
    const uint8_t* right[40];
    const uint8_t* colour[40];
    planesOf(ip->stLeft, left);
    planesOf(ip->stRight, right);
    planesOf(ip->stColour, colour);
    const ZVA_IMAGE* f = ip->stFurther;
    auto* op = static_cast<_QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT*>(out);
    // Each sensor passes its own step and size. The further images are passed as whole descriptors
    // rather than planes, and the results are written straight into the output record.
    return QXB3D_BINOSTEREO_RGBD_Calib(left, right, colour, l0.step[0], r0.step[0], c0.step[0], ip->fValue, sizeOf(l0),
                                       sizeOf(r0), sizeOf(c0), ip->nViews, ip->pList1, ip->pList2, &f[0], &f[1], &f[2],
                                       &f[3], &f[4], &f[5], &settings, op->stereo, op->camera, op->block64, op->block16,
                                       s->pScratch);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_ParamTransProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                       void* out, uint64_t outSize) {
    const QXB_ALG_STATUS sts =
        qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT, _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT>(
            handle, in, inSize, out, outSize, 1416, 1368, QXB3D_BINOSTEREO_ABILITY_RGBD);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_RGBD_PARAMTRANS_INPUT*>(in);
    // No image data is involved here. Each stSize entry must lie between zero and the spec's
    // maximum, with zero allowed.
    for (const QXBI_SIZE& z : ip->stSize) {
        if (z.width < 0 || z.width > s->stMaxSize.width || z.height < 0 || z.height > s->stMaxSize.height) {
            return QXB_STS_ERR_IMG_SIZE;
        }
    }
    const _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT& r = ip->stResult;
    auto* op = static_cast<_QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT*>(out);
    const QXBI_SIZE* z = ip->stSize;
    // Sizes 0 to 2 are passed whole, but only the widths of sizes 3 to 5 are used. The result
    // blocks pass block16 before block64, the reverse of the RGBD_Calib call.
    return QXB3D_BINOSTEREO_RGBD_ParamTrans(z[0], z[1], z[2], z[3].width, z[4].width, z[5].width, r.stereo, r.camera,
                                            r.block16, r.block64, op->stereo, op->camera, op->block16, op->block64);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RGBD_StereoCalib_Process(QXB3D_BINOSTEREO_HANDLE handle, const void* in,
                                                         uint64_t inSize, void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT, uint8_t>(
        handle, in, inSize, out, outSize, 5400, 1032, QXB3D_BINOSTEREO_ABILITY_RGBD);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_INPUT*>(in);
    // These are the same argument rules as the RGBD calibration, but without a colour camera.
    if (!squareOk(ip->fSquareSize) || !boardTypeOk(ip->nBoardType) || !(ip->fValue > 0.0f) || !viewsOk(s, ip->nViews)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_IMAGE& l0 = ip->stLeft[0];
    const ZVA_IMAGE& r0 = ip->stRight[0];
    // Further images 0 and 1 must match the first left image and 2 and 3 the first right image,
    // and each array must be uniform in geometry.
    if (!sizeLimits(s, l0) || !sizeLimits(s, r0) || !sameGeometry(ip->stFurther[0], l0) ||
        !sameGeometry(ip->stFurther[1], l0) || !sameGeometry(ip->stFurther[2], r0) ||
        !sameGeometry(ip->stFurther[3], r0) || !arrayGeometry(ip->stLeft, ip->nViews) ||
        !arrayGeometry(ip->stRight, ip->nViews)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    if ((sts = checkArray(ip->stLeft, ip->nViews)) != QXB_STS_OK ||
        (sts = checkArray(ip->stRight, ip->nViews)) != QXB_STS_OK) {
        return sts;
    }
    // The checks run in the order 1, 0, 3, 2, and the first failure returns its status.
    for (int i : {1, 0, 3, 2}) {
        if ((sts = checkMapped(ip->stFurther[i], ZVA_FMT_MONO8)) != QXB_STS_OK) {
            return sts;
        }
    }
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est;
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo;
    QXB3D_BINOSTEREO_RGBD_StereoCalib_get_calib_cfg(s, ip, &est, &stereo);
    // The field order differs from the RGBD settings: the two parameters come first, then the
    // config pointers.
    const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_SETTINGS settings{
        static_cast<uint32_t>(s->nParamOther[kP1025]), static_cast<float>(s->nParamOther[kP1026]), &est, &stereo};
    const uint8_t* left[40];
    const uint8_t* right[40];
    planesOf(ip->stLeft, left);
    planesOf(ip->stRight, right);
    const ZVA_IMAGE* f = ip->stFurther;
    // out is handed to the worker untyped. Its layout is fixed only by the size check at entry.
    return QXB3D_BINOSTEREO_RGBD_StereoCalib(left, right, l0.step[0], r0.step[0], sizeOf(l0), sizeOf(r0), ip->fValue,
                                             ip->nViews, &f[0], &f[1], &f[2], &f[3], &settings, out, s->pScratch);
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_SharpnessScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT, uint32_t>(
        handle, in, inSize, out, outSize, 2632, 4, QXB3D_BINOSTEREO_ABILITY_SCORE);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_SHARPNESS_SCORE_INPUT*>(in);
    // There is no square size in this input, so only the board type and the view count are
    // checked.
    if (!boardTypeOk(ip->nBoardType) || !viewsOk(s, ip->nViews)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_IMAGE& i0 = ip->stImage[0];
    if (!sizeLimits(s, i0) || !arrayGeometry(ip->stImage, ip->nViews)) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    if (ip->pList1 == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    for (int32_t i = 0; i < ip->nViews; ++i) {
        if (ip->pList1[i] < 1) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    if (ip->pList2 != nullptr) {
        for (int32_t i = 0; i < ip->nViews; ++i) {
            // When pList2 is given, each entry must lie between 3 and 100. This is tighter than
            // the RGBD calibration's upper-only bound.
            if (ip->pList2[i] < 3 || ip->pList2[i] > 100) {
                return QXB_STS_ERR_BAD_ARG;
            }
        }
    }
    if ((sts = checkArray(ip->stImage, ip->nViews)) != QXB_STS_OK) {
        return sts;
    }
    // The board is zeroed because boardCfg writes only nField, so every other field stays zero.
    _QXB3D_BINOSTEREO_BOARD_CFG board;
    std::memset(&board, 0, sizeof board);
    boardCfg(s, ip->nBoardType, &board);
    const uint8_t* planes[40];
    planesOf(ip->stImage, planes);
    // score starts at 0 and is written to out regardless of status, so a failed run reports 0
    // unless the worker set a value.
    uint32_t score = 0;
    sts = QXB3D_BINOSTEREO_SharpnessScore(planes, i0.step[0], sizeOf(i0), ip->nViews, &board, ip->pList1, ip->pList2,
                                          &score, s->pScratch);
    *static_cast<uint32_t*>(out) = score;
    return sts;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_RgbdCalibScoreProcess(QXB3D_BINOSTEREO_HANDLE handle, const void* in, uint64_t inSize,
                                                      void* out, uint64_t outSize) {
    QXB_ALG_STATUS sts = qx::stereo::checkTypeCall<_QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT, uint32_t>(
        handle, in, inSize, out, outSize, 360, 4, QXB3D_BINOSTEREO_ABILITY_SCORE);
    if (sts != QXB_STS_OK) {
        return sts;
    }
    const Spec* s = qx::stereo::spec(handle);
    const auto* ip = static_cast<const _QXB3D_BINOSTEREO_RGBD_CALIB_SCORE_INPUT*>(in);
    if (!boardTypeOk(ip->nBoardType)) {
        return QXB_STS_ERR_BAD_ARG;
    }
    const ZVA_IMAGE& full = ip->stFull;
    const ZVA_IMAGE& half = ip->stHalf;
    const ZVA_IMAGE& depth = ip->stDepth;
    // The worker reads the depth map with the half image's step: it must be
    // the depth map's own.
    if (!sizeLimits(s, full) || half.width != full.width / 2 || half.height != full.height / 2 ||
        depth.width != half.width || depth.height != half.height || depth.step[0] != half.step[0]) {
        return QXB_STS_ERR_IMG_SIZE;
    }
    // nValue196 must be at least 1 and nValue200 non-negative.
    if (ip->nValue196 < 1 || ip->nValue200 < 0) {
        return QXB_STS_ERR_BAD_ARG;
    }
    // The full and half images must be mono8, but the depth map must be DEPTH16.
    if ((sts = checkMapped(full, ZVA_FMT_MONO8)) != QXB_STS_OK ||
        (sts = checkMapped(half, ZVA_FMT_MONO8)) != QXB_STS_OK ||
        (sts = checkMapped(depth, ZVA_FMT_DEPTH16)) != QXB_STS_OK) {
        return sts;
    }
    _QXB3D_BINOSTEREO_BOARD_CFG board;
    std::memset(&board, 0, sizeof board);
    boardCfg(s, ip->nBoardType, &board);
    *static_cast<uint32_t*>(out) = 0;
    uint32_t score = 0;
    // The depth map is passed with the half image's step and size, which the earlier check made
    // equal to its own.
    sts = QXB3D_BINOSTEREO_RgbdCalibScore(plane8(full), full.step[0], sizeOf(full), plane8(half), half.step[0],
                                          sizeOf(half), static_cast<const uint16_t*>(depth.plane[0]), half.step[0],
                                          sizeOf(half), &board, &ip->nValue196, &ip->nValue200, &ip->fValue204,
                                          ip->fValues220, ip->fValues284, ip->fValues300, &score, s->pScratch);
    if (sts == QXB_STS_OK) {
        *static_cast<uint32_t*>(out) = score;
    }
    return sts;
}

}  // extern "C"
