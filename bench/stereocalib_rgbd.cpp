// RGB-D calibration (process type 8, focal correction off) on 20 rendered
// captures of a three-camera rig at 1280 x 960, single-threaded: the time of
// the whole call (board location of all 60 images, three camera estimations,
// two stereo calibrations), and the left-right extrinsics against the rig's
// truth beside OpenCV's stereoCalibrate on the same located, paired corners
// with the same camera model (fx, fy, cx, cy, k1, k2, p1, p2, k3 per camera,
// from calibrateCamera starts; its time covers only those estimations).
// Counters: rotation error (rad), translation error and the ratios
// ours / OpenCV (goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/support/board_render.h"
#include "../tests/support/calib_rig.h"
#include "../tests/support/calib_rig_render.h"
#include "base_ratio.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_calibproc.h"
#include "qxbi_calibboard.h"

// The test renderers, compiled into this program; the rig's file-local pi is
// renamed so that it does not meet the board renderer's.
#include "../tests/support/board_render.cpp"
// The macro is defined only across the rig source's inclusion, so each kPi spelled there becomes
// kRigPi, while the board renderer's kPi, already compiled above, keeps its own name; after the
// #undef the name kPi is free again for the rig renderer.
#define kPi kRigPi
#include "../tests/support/calib_rig.cpp"
#undef kPi
#include "../tests/support/calib_rig_render.cpp"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

using namespace qxtest;

// Each capture is a board of kCols x kRows located corners, so a whole board gives 11 x 8 = 88
// points; both the engine and PairedCorners use these counts.
constexpr int kCaptures = 20, kCols = 11, kRows = 8;
constexpr float kSquare = 20.f;
constexpr int kW = 1280, kH = 960;

// Built once through TheScene: the rig's truth poses and, for cameras 0, 1 and 2 in that order,
// the rendered captures; images[c].images[i] is capture i of camera c.
struct Scene {
    RigData rig;
    std::vector<RigImages> images;
    Scene() {
        RigConfig cfg = RgbdModule();
        for (RigCamera& c : cfg.cameras) {
            // Each camera is rescaled to kW pixels wide, e.g. a 640-wide camera gives s = 2 and
            // doubles fx and fy.
            const double s = static_cast<double>(kW) / c.width;
            c.fx *= s;
            c.fy *= s;
            // The half-pixel shift scales about the pixel edge rather than the first pixel's
            // centre, e.g. cx = 319.5 at width 640 with s = 2 gives 320 * 2 - 0.5 = 639.5, still
            // the middle of 1280.
            c.cx = (c.cx + 0.5) * s - 0.5;
            c.cy = (c.cy + 0.5) * s - 0.5;
            // The height is set to kH directly rather than scaled by s.
            c.width = kW;
            c.height = kH;
        }
        cfg.board.cols = kCols;
        cfg.board.rows = kRows;
        cfg.board.square = kSquare;
        cfg.captures = kCaptures;
        cfg.seed = 11;
        // Pinhole distance at which the board's (kCols + 1) * kSquare = 240 units span 0.45 of the
        // image width under camera 0's scaled fx; e.g. fx = 1000 gives 1000 * 240 / 576 ≈ 417.
        const double z = cfg.cameras[0].fx * (kCols + 1) * kSquare / (0.45 * kW);
        // Over 0.9z to 1.2z the board spans about 0.45 / 0.9 = 0.5 down to 0.45 / 1.2 = 0.375 of
        // the image width.
        cfg.distanceMin = 0.9 * z;
        cfg.distanceMax = 1.2 * z;
        cfg.tiltMaxDeg = 35;
        cfg.rollMaxDeg = 15;
        cfg.coverage = 0.35;
        cfg.dropIncomplete = true;
        cfg.minPoints = kCols * kRows;
        rig = GenerateRig(cfg);
        for (int c = 0; c < 3; ++c) images.push_back(RenderRigCamera(rig, c));
    }
};

// A function-local static, so the scene is built on the first call, which both benchmarks make
// before their timed loops, and is then shared by them and by Measure.
const Scene& TheScene() {
    static const Scene s;
    return s;
}

// Rotation error in radians and translation error in the rig's units (those of kSquare).
struct Errors {
    double rot = 0, trans = 0;
};
// OpenCv is registered before Ours, so in the default run order this holds OpenCV's errors when
// Ours reports; it stays zero when OpenCV is not compiled in, and Report then leaves the ratios
// out.
Errors g_cv;

// Compares a row-major rotation R and translation T with camera 1's pose in the rig's truth.
Errors Measure(const double R[9], const double T[3]) {
    const RigCamera& truth = TheScene().rig.config.cameras[1];
    // Angle of M = R truth^T from its skew part (|v| = sin angle), which
    // keeps its precision for the small angles met here.
    double M[9];
    // M[r][k] is row r of R dotted with row k of truth.R, which gives R times the transpose of
    // truth.R; M is the identity when R matches.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            M[3 * r + k] =
                R[3 * r] * truth.R[3 * k] + R[3 * r + 1] * truth.R[3 * k + 1] + R[3 * r + 2] * truth.R[3 * k + 2];
    // The axial vector of the skew part (M - M^T) / 2.
    const double v[3] = {0.5 * (M[7] - M[5]), 0.5 * (M[2] - M[6]), 0.5 * (M[3] - M[1])};
    Errors e;
    // The clamp keeps rounding just above 1 out of asin; asin returns at most pi/2, which is
    // enough for the small errors measured here.
    e.rot = std::asin(std::min(1.0, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    // Euclidean distance between T and the true translation.
    e.trans = std::sqrt((T[0] - truth.t[0]) * (T[0] - truth.t[0]) + (T[1] - truth.t[1]) * (T[1] - truth.t[1]) +
                        (T[2] - truth.t[2]) * (T[2] - truth.t[2]));
    return e;
}

void Report(benchmark::State& state, const Errors& e) {
    state.counters["err_rot"] = e.rot;
    state.counters["err_T"] = e.trans;
    // The ratios need OpenCV's errors, which are zero until OpenCv has run.
    if (g_cv.trans > 0) {
        state.counters["rot_ratio"] = e.rot / g_cv.rot;
        state.counters["T_ratio"] = e.trans / g_cv.trans;
        std::printf("ours / OpenCV: rotation %.6f, translation %.6f\n", e.rot / g_cv.rot, e.trans / g_cv.trans);
    }
}

// The board configuration the engine builds from its default parameters.
QXBI_CALIBBOARD_CFG EngineBoard() {
    // The values go into the struct by position: memcpy copies sizeof c bytes from this 17-entry
    // array, so their order follows the struct's field order.
    const int32_t f[17] = {kCols, kRows, 1, 0, 18, 15, 7, 1, 1, 50, 20, 40, 2, 0, 1, 0, 1};
    QXBI_CALIBBOARD_CFG c;
    std::memcpy(&c, f, sizeof c);
    return c;
}

void Ours(benchmark::State& state) {
    const Scene& s = TheScene();
    _QXB3D_BINOSTEREO_ABILITY a{};
    a.nMaxWidth = kW;
    a.nMaxHeight = kH;
    a.nFlags = 0x10;
    a.nFrames = 1;
    a.nBoardCols = kCols;
    a.nBoardRows = kRows;
    a.nViews = kCaptures;
    QXB_MEM_TAB_V3 tab[8]{};
    // Only the first two entries of the filled table get memory here.
    QXB3D_BINOSTEREO_GetMemSize(&a, tab);
    // The 128 extra bytes leave room to round the base up to a 128-byte boundary and still keep
    // tab[i].size bytes after it.
    std::vector<uint8_t> m0(tab[0].size + 128), m1(tab[1].size + 128);
    // (p + 127) / 128 * 128 rounds up to the next multiple of 128; e.g. an address ending in 0x10
    // moves up by 0x70 bytes, and an aligned address stays where it is.
    tab[0].base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(m0.data()) + 127) / 128 * 128);
    tab[1].base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(m1.data()) + 127) / 128 * 128);
    QXB3D_BINOSTEREO_HANDLE h = nullptr;
    if (QXB3D_BINOSTEREO_Create(&a, tab, &h) != 0) {
        state.SkipWithError("engine");
        return;
    }
    _QXB3D_BINOSTEREO_PARAM off{1025, 2};
    QXB3D_BINOSTEREO_SetConfig(h, 1, &off, sizeof off);
    static _QXB3D_BINOSTEREO_RGBD_CALIB_INPUT in;
    // The input has static storage and outlives this call, so it is zeroed again each time before
    // it is filled.
    std::memset(&in, 0, sizeof in);
    // Left, right and colour are filled from scene cameras 0, 1 and 2; Measure compares against
    // camera 1, the right one.
    ZVA_IMAGE* arrays[3] = {in.stLeft, in.stRight, in.stColour};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kCaptures; ++i) {
            // Each image points into the scene's pixels without copying them; the static scene
            // outlives the engine call.
            ZVA_IMAGE& z = arrays[c][i];
            z.format = 1;
            z.width = kW;
            z.height = kH;
            z.step[0] = s.images[static_cast<size_t>(c)].step;
            z.plane[0] = const_cast<uint8_t*>(s.images[static_cast<size_t>(c)].images[static_cast<size_t>(i)].data());
        }
    // Entries k = 0, 1 take the left camera's first capture, 2, 3 the right's and 4, 5 the colour
    // camera's (k / 2).
    for (int k = 0; k < 6; ++k) in.stFurther[k] = arrays[k / 2][0];
    // One board is wanted per view.
    std::vector<int32_t> boards(kCaptures, 1);
    in.nViews = kCaptures;
    in.nBoardType = 1;
    in.fSquareSize = kSquare;
    in.fValue = 1;
    in.pList1 = boards.data();
    // Output buffer: the rotation is read as 9 floats at byte 512 (up to 548) and the translation
    // as 3 floats at byte 548 (up to 560).
    std::vector<uint8_t> out(1368);
    QXB_ALG_STATUS st = 0;
    // Flushing first sends pending output to the real stdout before fd 1 is pointed at /dev/null,
    // so only the engine's own printing during the timed call is discarded.
    std::fflush(stdout);
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    // The comma operator runs dup2 and then close, and only when /dev/null opened; otherwise
    // stdout stays as it was.
    if (devnull >= 0) dup2(devnull, 1), close(devnull);
    // With Iterations(1) the body runs once, so the time covers one whole type-8 call.
    for (auto _ : state) {
        st = QXB3D_BINOSTEREO_Process(h, 8, &in, sizeof in, out.data(), out.size());
        benchmark::DoNotOptimize(st);
    }
    // Buffered output written during the call is flushed into /dev/null before fd 1 is restored
    // from the saved copy.
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    // st is the status of the last and only call.
    if (st != 0) {
        state.SkipWithError("type 8 failed");
        return;
    }
    float Rf[9], Tf[3];
    // memcpy reads the floats from unaligned byte offsets without casting the buffer's pointer.
    std::memcpy(Rf, out.data() + 512, sizeof Rf);
    std::memcpy(Tf, out.data() + 548, sizeof Tf);
    double R[9], T[3];
    // Widened to double to share Measure with OpenCV's double matrices.
    for (int k = 0; k < 9; ++k) R[k] = Rf[k];
    for (int k = 0; k < 3; ++k) T[k] = Tf[k];
    Report(state, Measure(R, T));
}

#if QX_HAVE_OPENCV
// The corners of every capture seen whole by both cameras, located as the
// RGB-D calibration locates them (one board wanted, the engine's settings).
void PairedCorners(std::vector<std::vector<cv::Point3f>>& obj, std::vector<std::vector<cv::Point2f>>& il,
                   std::vector<std::vector<cv::Point2f>>& ir) {
    // Corners are located outside any timed loop, so OpenCV's time covers only the estimations.
    const Scene& s = TheScene();
    const QXBI_CALIBBOARD_CFG cfg = EngineBoard();
    uint64_t bytes = 0;
    _QXBI_CalibboardLocBufferSize_8u(QXBI_SIZE{kW, kH}, QXBI_SIZE{50, 50}, &bytes);
    std::vector<uint8_t> scratch(bytes);
    // Points are stored as x, y pairs and ids as pairs as well, so the 20000 entries hold up to
    // 10000 corners.
    std::vector<float> pts(20000);
    std::vector<int32_t> ids(20000);
    for (int i = 0; i < kCaptures; ++i) {
        std::vector<cv::Point2f> side[2];
        std::vector<std::pair<int, int>> sideIds[2];
        for (int c = 0; c < 2; ++c) {
            // n = 1 asks for a single board; counts and pats have room for 15 entries.
            int32_t counts[15], n = 1;
            QXBI_SIZE pats[15];
            const QXB_ALG_STATUS st = _QXBI_MulCalibboardLoc_8u_C1R(
                s.images[static_cast<size_t>(c)].images[static_cast<size_t>(i)].data(),
                s.images[static_cast<size_t>(c)].step, QXBI_POINT{0, 0}, QXBI_SIZE{kW, kH}, QXBI_SIZE{kW, kH},
                pts.data(), ids.data(), counts, pats, &n, &cfg, scratch.data());
            // A failure on the left camera skips the right one, leaving side[1] empty so the check
            // below rejects the capture.
            if (st != 0 || n != 1) break;
            for (int k = 0; k < counts[0]; ++k) {
                side[c].emplace_back(pts[2 * k], pts[2 * k + 1]);
                sideIds[c].emplace_back(ids[2 * k], ids[2 * k + 1]);
            }
        }
        // A capture is kept only when the left camera found all 88 corners and the right one found
        // the same ids in the same order, so point k on both sides is the same board corner.
        if (side[0].size() != static_cast<size_t>(kCols * kRows) || side[0].size() != side[1].size() ||
            sideIds[0] != sideIds[1])
            continue;
        std::vector<cv::Point3f> o;
        // Object points lie on z = 0 at id times the square size, e.g. id (3, 2) gives (60, 40,
        // 0).
        for (const auto& id : sideIds[0]) o.emplace_back(id.first * kSquare, id.second * kSquare, 0.f);
        obj.push_back(o);
        il.push_back(side[0]);
        ir.push_back(side[1]);
    }
}

void OpenCv(benchmark::State& state) {
    // One thread, to match the single-threaded engine call.
    cv::setNumThreads(1);
    std::vector<std::vector<cv::Point3f>> obj;
    std::vector<std::vector<cv::Point2f>> il, ir;
    PairedCorners(obj, il, ir);
    cv::Mat K1, K2, D1, D2, R, T, E, F;
    for (auto _ : state) {
        std::vector<cv::Mat> rv, tv;
        // With default flags calibrateCamera fits fx, fy, cx, cy and k1, k2, p1, p2, k3, the same
        // model given to the engine.
        cv::calibrateCamera(obj, il, cv::Size(kW, kH), K1, D1, rv, tv);
        cv::calibrateCamera(obj, ir, cv::Size(kW, kH), K2, D2, rv, tv);
        // CALIB_USE_INTRINSIC_GUESS replaces stereoCalibrate's default CALIB_FIX_INTRINSIC, so the
        // per-camera results are starting values that are refined along with R and T, up to 100
        // iterations or a change under 1e-10.
        const double rms = cv::stereoCalibrate(
            obj, il, ir, K1, D1, K2, D2, cv::Size(kW, kH), R, T, E, F, cv::CALIB_USE_INTRINSIC_GUESS,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        benchmark::DoNotOptimize(rms);
    }
    // The number of captures that survived pairing.
    state.counters["pairs"] = static_cast<double>(obj.size());
    // stereoCalibrate returns R as a 3 x 3 and T as a 3 x 1 continuous double matrix, so the
    // pointers read them row-major as Measure expects.
    g_cv = Measure(R.ptr<double>(), T.ptr<double>());
    Report(state, g_cv);
}
// One iteration and one repetition, matching the engine case.
BENCHMARK(OpenCv)->Name("rgbd_calib_20x1280x960/cv")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
#endif
BENCHMARK(Ours)->Name("rgbd_calib_20x1280x960/qx")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
