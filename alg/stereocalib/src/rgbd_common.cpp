// Pieces shared by the engine's calibration workers.
#include "rgbd_common.h"

#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qx_c_numeric.h"
#include "qxb3d_math.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"
#include "qxbi_stereo_flow.h"

namespace qx {
namespace stereocalib {

// Sums counts over the views to get the total points, then copies two floats and two ids per
// point, plus one count, image index, used flag and pattern pair per view. For example, counts 30
// and 40 give 70 points, so 560 bytes of image points are copied. `to` must already hold at least
// that many points and views; carveCorners sizes kViewPoints points per view.
void copyCorners(const QXBI_CALIB_CORNERS& from, QXBI_CALIB_CORNERS* to) {
    int64_t points = 0;
    for (int32_t v = 0; v < from.views; ++v) {
        points += from.counts[v];
    }
    // A negative view count clamps to 0, so the per-view copies move nothing instead of wrapping
    // to a huge size_t.
    const size_t n = static_cast<size_t>(std::max(from.views, 0));
    std::memcpy(to->imagePoints, from.imagePoints, sizeof(float) * 2 * static_cast<size_t>(points));
    std::memcpy(to->boardIds, from.boardIds, sizeof(int32_t) * 2 * static_cast<size_t>(points));
    std::memcpy(to->counts, from.counts, sizeof(int32_t) * n);
    std::memcpy(to->imageIndex, from.imageIndex, sizeof(int32_t) * n);
    std::memcpy(to->patterns, from.patterns, sizeof(int32_t) * 2 * n);
    std::memcpy(to->used, from.used, sizeof(uint32_t) * n);
    to->views = from.views;
}

QXB_ALG_STATUS locateExtra(const ZVA_IMAGE& image, float square, const QXBI_CALIBBOARD_CFG& cfg, int32_t winMode,
                           int32_t window, const LocatorStage& stage, ExtraBoard* out, QXBI_SIZE* pattern,
                           void* scratch) {
    // The locator works on a local copy, so the caller's configuration keeps its own window
    // settings for later calls.
    QXBI_CALIBBOARD_CFG c = cfg;
    c.winMode = winMode;
    if (winMode == 2) {
        c.searchWin = window;
    }
    const QXBI_SIZE size{image.width, image.height};
    int32_t count = 0;
    *pattern = QXBI_SIZE{0, 0};
    QXB_ALG_STATUS s =
        _QXBI_CalibboardLoc_8u_C1R(static_cast<const uint8_t*>(image.plane[0]), image.step[0], QXBI_POINT{0, 0}, size,
                                   size, stage.points, stage.ids, &count, pattern, &c, scratch);
    // out's arrays hold kViewPoints points, so a board larger than that is refused with the same
    // status as one under four corners. The stage can take up to kLocatorPoints.
    if (s == QXB_STS_OK && (count < 4 || count > kViewPoints)) {
        s = QXB_STS_ERR_FEW_CORNERS;
    }
    if (s != QXB_STS_OK) {
        return s;
    }
    std::memcpy(out->points, stage.points, sizeof(float) * 2 * static_cast<size_t>(count));
    std::memcpy(out->ids, stage.ids, sizeof(int32_t) * 2 * static_cast<size_t>(count));
    // Board coordinates are id times square. For example, ids (3, 2) with square 20 give (60, 40),
    // the X, Y that boardHeight feeds to the pose estimate.
    for (int32_t k = 0; k < count; ++k) {
        out->board[2 * k] = static_cast<float>(out->ids[2 * k]) * square;
        out->board[2 * k + 1] = static_cast<float>(out->ids[2 * k + 1]) * square;
    }
    out->count = count;
    return QXB_STS_OK;
}

// Pose estimation and the 4x4 inverse use the same work block one after the other, so the block
// needs only the larger of their two sizes.
uint64_t boardHeightBytes(bool firstVersion) {
    uint64_t pose = 0;
    if (firstVersion) {
        _QXBI_CameraExtrinsEstimateBufferSize_32f(kViewPoints, &pose);
    } else {
        _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(kViewPoints, &pose);
    }
    uint64_t inv = 0;
    _QXB3D_MATH_MAT_Inv_BufferSize_32f(QXBI_SIZE{4, 4}, &inv);
    return std::max(pose, inv);
}

QXB_ALG_STATUS boardHeight(const ExtraBoard& b1, const ExtraBoard& b2, const float K[9], const float dist[5],
                           bool firstVersion, float* height, void* work) {
    float P1[16];
    float P2[16];
    float err = 0.0f;
    // Estimates each board's pose into a 4x4 matrix, indexed by rows of four. The returned
    // reprojection error in err is not used.
    for (int b = 0; b < 2; ++b) {
        const ExtraBoard& e = b == 0 ? b1 : b2;
        float* P = b == 0 ? P1 : P2;
        const QXB_ALG_STATUS s =
            firstVersion ? QXBI_CameraExtrinsEstimateErr_32f(e.board, e.points, e.count, K, dist, P, &err, work)
                         : static_cast<QXB_ALG_STATUS>(_QXBI_CameraExtrinsEstimateErr_32f_v2(e.board, e.points, e.count,
                                                                                             K, dist, P, &err, work));
        if (s != QXB_STS_OK) {
            return s;
        }
    }
    float P2inv[16];
    // The inverse reports success as 1. On failure the first version returns the generic error and
    // the second returns kPoseNotInvertible.
    if (_QXB3D_MATH_MAT_Inv_32f(P2, P2inv, QXBI_SIZE{4, 4}, work) != 1) {
        return firstVersion ? QXB_STS_ERR : kPoseNotInvertible;
    }
    // Row 2 of M = P2^-1 P1: the height of a board-1 point above board 2's plane.
    float m[4];
    // m[c] is row 2 of P2inv times column c of P1, so M's element (2, c) is read from P1[4r + c].
    for (int c = 0; c < 4; ++c) {
        m[c] = P2inv[8] * P1[c] + P2inv[9] * P1[4 + c] + P2inv[10] * P1[8 + c] + P2inv[11] * P1[12 + c];
    }
    float sum = 0.0f;
    for (int32_t k = 0; k < b1.count; ++k) {
        // Board points lie at Z = 0, so m[2] drops out. Each point contributes m0 X + m1 Y + m3,
        // its Z in board 2's frame.
        sum += m[0] * b1.board[2 * k] + m[1] * b1.board[2 * k + 1] + m[3];
    }
    *height = std::fabs(sum / (static_cast<float>(b1.count) + FLT_EPSILON));
    return std::isfinite(*height) ? QXB_STS_OK : QXB_STS_ERR;
}

namespace {

// GBK text of the correction's printout: fx, fy, reprojection error and
// height before the correction; the pass heading; the same after a pass.
const char* const kBeforeFx =
    "\n\xD0\xDE\xD5\xFD\xC7\xB0\xBD\xB9\xBE\xE0"
    "fx\t=%f\n";
const char* const kBeforeFy =
    "\xD0\xDE\xD5\xFD\xC7\xB0\xBD\xB9\xBE\xE0"
    "fy\t=%f\n";
const char* const kBeforeRms = "\xD0\xDE\xD5\xFD\xC7\xB0\xD6\xD8\xCD\xB6\xD3\xB0\t=%f\n";
const char* const kBeforeHeight = "\xD0\xDE\xD5\xFD\xC7\xB0\xB8\xDF\xB6\xC8\t=%f\n";
const char* const kPass = "\n\xCF\xE0\xBB\xFA\xB5\xDA%d\xB4\xCE\xD0\xDE\xD5\xFD:\n";
const char* const kAfterFx =
    "\xD0\xDE\xD5\xFD\xBA\xF3\xBD\xB9\xBE\xE0"
    "fx\t=%f\n";
const char* const kAfterFy =
    "\xD0\xDE\xD5\xFD\xBA\xF3\xBD\xB9\xBE\xE0"
    "fy\t=%f\n";
const char* const kAfterRms = "\xD0\xDE\xD5\xFD\xBA\xF3\xD6\xD8\xCD\xB6\xD3\xB0\t=%f\n";
const char* const kAfterHeight = "\xD0\xDE\xD5\xFD\xBA\xF3\xB8\xDF\xB6\xC8\t=%f\n";

// K is a row-major 3x3 matrix, so K[0] is fx and K[4] is fy. Each of the four formats takes
// exactly one double.
void printValues(const char* const f[4], const QXBI_CAMERA_PARA& c, float h) {
    std::printf(f[0], static_cast<double>(c.K[0]));
    std::printf(f[1], static_cast<double>(c.K[4]));
    std::printf(f[2], static_cast<double>(c.rms));
    std::printf(f[3], static_cast<double>(h));
}

}  // namespace

QXB_ALG_STATUS correctFocal(const FocalCorrection& f, QXBI_CAMERA_PARA* out, void* work) {
    // local starts zeroed. In the RGB-D form it borrows out's pose and point pointers, so the
    // estimation writes those arrays straight into the caller's buffers.
    QXBI_CAMERA_PARA local;
    std::memset(&local, 0, sizeof local);
    if (f.rgbdForm) {
        local.poses = out->poses;
        local.cameraPoints = out->cameraPoints;
    }
    float Kfix[9] = {};
    uint32_t flags[9] = {};
    float h = 0.0f;
    // The lambda shares Kfix, flags, local and h with the loop below, so each pass re-estimates
    // with the latest held fx and refreshes h.
    auto estimate = [&]() -> QXB_ALG_STATUS {
        QXB_ALG_STATUS s =
            _QXBI_EstimateSingleParaFixPara_8u(f.set, f.size, f.capacity, Kfix, flags, &local, f.estimate, work);
        if (s == QXB_STS_OK) {
            s = boardHeight(*f.board1, *f.board2, local.K, local.dist, !f.rgbdForm, &h, work);
        }
        return s;
    };
    QXB_ALG_STATUS s = estimate();
    if (s != QXB_STS_OK) {
        return s;
    }
    if (f.rgbdForm) {
        const char* const before[4] = {kBeforeFx, kBeforeFy, kBeforeRms, kBeforeHeight};
        printValues(before, local, h);
    }
    // Example: H = 100, h = 95, tolerance 1 gives fx × 100/95 ≈ 1.0526 fx held for the next pass.
    // The loop ends once |h − H| is within tolerance, or after five passes even if it is still
    // off.
    for (int32_t pass = 1; pass <= 5 && std::fabs(h - f.H) > f.tolerance; ++pass) {
        // Only flags[0] is set, so only fx is held. The other Kfix entries just mirror the latest
        // estimate.
        std::memcpy(Kfix, local.K, sizeof Kfix);
        Kfix[0] *= std::fabs(f.H) / (std::fabs(h) + FLT_EPSILON);
        flags[0] = 1;
        s = estimate();
        if (s != QXB_STS_OK) {
            return s;
        }
        if (f.rgbdForm) {
            std::printf(kPass, pass);
            const char* const after[4] = {kAfterFx, kAfterFy, kAfterRms, kAfterHeight};
            printValues(after, local, h);
        }
    }
    std::memcpy(out->K, local.K, sizeof local.K);
    // The stereo form writes only k1 and k2; out's other three distortion values stay as they
    // were.
    std::memcpy(out->dist, local.dist, (f.rgbdForm ? 5 : 2) * sizeof(float));
    out->rms = local.rms;
    if (f.rgbdForm) {
        out->cameraPointCount = local.cameraPointCount;
    }
    return QXB_STS_OK;
}

namespace {

// Appends one piece (formatted into at most 256 bytes) to a bounded text.
class Text {
public:
    // With capacity 0 nothing is ever written, not even a terminator. Otherwise the text is valid
    // and empty from the start.
    Text(char* text, size_t capacity) : text_(text), capacity_(capacity) {
        if (capacity_ > 0) {
            text_[0] = '\0';
        }
    }
    // The compilers check each call's arguments against its format.
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
        char piece[256];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n < 0 || capacity_ == 0) {
            return;
        }
        // vsnprintf returns the length it wanted, so it is clamped to the 255 characters piece
        // actually holds.
        const size_t len = std::min(static_cast<size_t>(n), sizeof piece - 1);
        // used_ never exceeds capacity_ − 1, so room cannot wrap. Example: capacity 10, used 7 and
        // piece "abcd" take "ab", and the terminator lands at index 9.
        const size_t room = capacity_ - 1 - used_;
        const size_t take = std::min(len, room);
        std::memcpy(text_ + used_, piece, take);
        used_ += take;
        text_[used_] = '\0';
    }
    size_t used() const { return used_; }

private:
    char* text_;
    size_t capacity_;
    size_t used_ = 0;
};

using qx::common::CNumericScope;

// Makes the float-to-double promotion of the variadic arguments explicit, matching the %f that the
// format check expects.
double d(float v) { return static_cast<double>(v); }

void addCamera(Text& t, int32_t number, const float* K, const float* dist, float rms, const int32_t* used) {
    t.add("Camera %d:\n", number);
    t.add("Intr:\t%7f\t%7f\t%7f\n\t%7f\t%7f\t%7f\n\t%7f\t%7f\t%7f\n", d(K[0]), d(K[1]), d(K[2]), d(K[3]), d(K[4]),
          d(K[5]), d(K[6]), d(K[7]), d(K[8]));
    t.add("Dist:\t%7f\t%7f\t%7f\t%7f\t%7f\n", d(dist[0]), d(dist[1]), d(dist[2]), d(dist[3]), d(dist[4]));
    t.add("RmsE:\t%7f\n", d(rms));
    t.add("Succ:");
    // Exactly 40 flags are printed, one per entry of used[40], each as a two-character field.
    for (int i = 0; i < 40; ++i) {
        t.add("%2d", used[i]);
    }
    t.add("\n");
}

void addMatrix(Text& t, const char* name, const float* m) {
    t.add("%s", name);
    for (int r = 0; r < 3; ++r) {
        t.add("\t%8f\t%8f\t%8f\n", d(m[3 * r]), d(m[3 * r + 1]), d(m[3 * r + 2]));
    }
}

}  // namespace

void formatCameraResult(int32_t number, const QXBI_CAMERA_PARA& cam, char* text, size_t capacity) {
    // The scope object stays alive until every piece is formatted, so all numbers of one text are
    // formatted under it.
    const CNumericScope cNumeric;
    Text t(text, capacity);
    addCamera(t, number, cam.K, cam.dist, cam.rms, cam.used);
}

void formatStereoResult(const StereoRecord& rec, char* text, size_t capacity) {
    const CNumericScope cNumeric;
    Text t(text, capacity);
    addCamera(t, 1, rec.left.K, rec.left.dist, rec.left.rms, rec.left.used);
    addCamera(t, 2, rec.right.K, rec.right.dist, rec.right.rms, rec.right.used);
    // After the two camera blocks come R, t, F, E, then rowMax labelled "dist", the stereo error
    // labelled "rms", and the stereo record's 40 used flags.
    t.add("Stereo results:\n");
    addMatrix(t, "R:\n", rec.R);
    t.add("t:\n");
    for (int i = 0; i < 3; ++i) {
        t.add("\t%8f\n", d(rec.T[i]));
    }
    addMatrix(t, "F:\n", rec.F);
    addMatrix(t, "E:\n", rec.E);
    t.add("dist:\t%8f\n", d(rec.rowMax));
    t.add("rms:\t%8f\n", d(rec.error));
    t.add("Succ:");
    for (int i = 0; i < 40; ++i) {
        t.add("%2d", rec.used[i]);
    }
    t.add("\n");
}

void printStereoResult(const StereoRecord& rec) {
    constexpr size_t kTextBytes = 4096;
    char* text = static_cast<char*>(std::malloc(kTextBytes));
    if (text == nullptr) {
        return;
    }
    formatStereoResult(rec, text, kTextBytes);
    std::printf("%s", text);
    std::free(text);
}

void stereoCalibLayout(void* base, QXBI_SIZE maxSize, int32_t views, StereoCalibLayout* l) {
    // Carves in a fixed order: three corner sets, five extra boards, the stage, then the work
    // block. Over a null base, only the sizes and total are meaningful.
    common::ScratchCarver c(base);
    for (QXBI_CALIB_CORNERS& s : l->sets) {
        carveCorners(c, views, &s);
    }
    for (ExtraBoard& e : l->extra) {
        carveExtra(c, &e);
    }
    carveStage(c, &l->stage);
    uint64_t corner = 0;
    uint64_t locate = 0;
    uint64_t estimate = 0;
    uint64_t stereo = 0;
    _QXBI_SingleCameraCorner_BufferSize_8u(maxSize, &corner);
    // The locator's buffer is sized for a 50 x 50 board, the largest that boardSizesUsable admits.
    _QXBI_CalibboardLocBufferSize_8u(maxSize, QXBI_SIZE{50, 50}, &locate);
    _QXBI_EstimateSingleParaBufferSize_8u(maxSize, views, &estimate);
    _QXBI_EstimateStereoPara_BufferSize(static_cast<uint32_t>(views), &stereo);
    // A sub-size of UINT64_MAX (cannot be formed) does not fit either.
    l->work = c.takeBytes(std::max({corner, locate, estimate, stereo, boardHeightBytes(true)}));
    // total is the carver's byte count after every take. overflow tells the caller the layout
    // cannot be used.
    l->total = c.bytes();
    l->overflow = c.overflow();
}

}  // namespace stereocalib
}  // namespace qx
