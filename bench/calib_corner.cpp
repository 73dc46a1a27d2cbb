// Single-camera calibration from board images, end to end and single-
// threaded: 20 rendered 1280 x 960 images of an 11 x 8 checkerboard seen by a
// known camera (radial distortion, blur, noise). Ours: QXBI_SingleCameraCalib_8u
// with the second method ("m2") and the first ("m1"); the peer: OpenCV's
// findChessboardCorners + cornerSubPix + calibrateCamera on the same images
// (full distortion model beside m2, k1 and k2 only beside m1). Reported
// beside the times: the views used and the errors against the truth ("err_f"
// largest focal error relative to the truth, "err_c" largest principal point
// error in pixels, each in its own pixel convention, "err_k1"). Two further
// families split the time: corner collection against findChessboardCorners +
// cornerSubPix ("corners_..."), and the estimation alone on the located
// corners against calibrateCamera on OpenCV's corners ("estimate_...").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../tests/support/board_render.h"
#include "../tests/support/calib_rig.h"
#include "../tests/support/calib_rig_render.h"
#include "base_ratio.h"
#include "qxbi_calib_corner.h"

// The test-support sources, compiled into this program (the rig generator's
// file-local constant renamed: the renderer has one of the same name).
#include "../tests/support/board_render.cpp"
// The macro renames the rig generator's constant only for the include between it and the #undef.
#define kPi kPiOfTheRig
#include "../tests/support/calib_rig.cpp"
#undef kPi
#include "../tests/support/calib_rig_render.cpp"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Each image shows an 11 x 8 grid, which gives the 88 points per view in the "20x88" names.
// kSquare is the grid spacing in board units.
constexpr int kImages = 20, kCols = 11, kRows = 8;
constexpr float kSquare = 20;

struct Data {
    // This is the true camera that Report measures every estimate against.
    qxtest::RigCamera cam = qxtest::DefaultCamera(1280, 960);
    qxtest::RigImages images;
    Data() {
        // The rig is generated and rendered once in the constructor. Each benchmark reads the same
        // images from it.
        const qxtest::RigData rig =
            qxtest::GenerateRig(qxtest::ImageRig(cam, kCols, kRows, kImages, 31, 0.4, 0.55, 40));
        images = qxtest::RenderRigCamera(rig, 0);
    }
};

// The data is built on the first call and then shared by all benchmarks.
const Data& TheData() {
    static const Data d;
    return d;
}

// Standard output to /dev/null while corner collection prints its lines.
class Silence {
public:
    // Flushing before redirecting sends pending text to the real stdout. dup keeps a copy of
    // descriptor 1, dup2 points 1 at /dev/null, and the extra descriptor is closed.
    Silence() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    // Flushing first discards the silenced text rather than printing it after the restore. dup2
    // then puts the saved descriptor back at 1.
    ~Silence() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    // This is the duplicate of the original standard output, restored and closed in the
    // destructor.
    int saved_;
};

// The first two fields are the board's columns and rows. The same configuration is used by every
// corner collection here.
QXBI_CALIBBOARD_CFG BoardCfg() {
    return QXBI_CALIBBOARD_CFG{kCols, kRows, 1, 0, 0, 30, 3, 1, 1, 75, 0, 0, 1, 0, 1, 0, 0};
}

// Corner set of the images, collected once.
struct Corners {
    // The arrays are sized for kImages views, and rec is the record that the corner call fills.
    qxtest::CalibCornerArrays arrays = qxtest::CornerCapacity(kImages);
    QXBI_CALIB_CORNERS rec{};
    Corners() {
        const Data& d = TheData();
        const QXBI_CALIBBOARD_CFG cfg = BoardCfg();
        uint64_t bytes = 0;
        QXBI_SingleCameraCorner_BufferSize_8u(QXBI_SIZE{d.images.width, d.images.height}, &bytes);
        std::vector<uint8_t> buf(bytes);
        rec = arrays.Record();
        const std::vector<const uint8_t*> p = d.images.Pointers();
        // quiet lasts to the end of the constructor, so only the corner call's printing is
        // discarded.
        Silence quiet;
        _QXBI_SingleCamra_Corner(p.data(), d.images.step, QXBI_SIZE{d.images.width, d.images.height}, kImages, &rec,
                                 &cfg, buf.data());
    }
};

// OursEstimate uses these precollected corners, so its timing excludes the corner search.
const Corners& TheCorners() {
    static const Corners c;
    return c;
}

// offset is subtracted from the estimated principal point before comparing. Ours passes 0.5 and
// OpenCV passes 0. For example, an estimated cx of c.cx + 0.7 with offset 0.5 gives err_c 0.2.
void Report(benchmark::State& state, int views, double fx, double fy, double cx, double cy, double k1, double offset) {
    const qxtest::RigCamera& c = TheData().cam;
    state.counters["views"] = views;
    // The focal error is relative. For example, fx = 1010 against a true 1000 gives 0.01, and the
    // larger of the x and y errors is kept.
    state.counters["err_f"] = std::max(std::fabs(fx - c.fx) / c.fx, std::fabs(fy - c.fy) / c.fy);
    state.counters["err_c"] = std::max(std::fabs(cx - offset - c.cx), std::fabs(cy - offset - c.cy));
    // The error of k1 is the absolute difference from the true camera's first distortion
    // coefficient.
    state.counters["err_k1"] = std::fabs(k1 - c.dist[0]);
}

void Ours(benchmark::State& state, int method) {
    const Data& d = TheData();
    // The configuration is zero-initialised before its board and estimation parts are filled, so
    // unset fields are 0.
    QXBI_SINGLE_CALIB_CFG cfg{};
    cfg.board = BoardCfg();
    // method is 2 or 1 as registered, which gives the "m2" and "m1" names.
    cfg.estimate = QXBI_CALIB_ESTIMATE_CFG{kCols, kRows, kSquare, 2u, method};
    const QXBI_SIZE size{d.images.width, d.images.height};
    uint64_t bytes = 0;
    QXBI_SingleCameraCalibBufferSize_8u(kImages, size, &bytes);
    std::vector<uint8_t> buf(bytes);
    const std::vector<const uint8_t*> p = d.images.Pointers();
    QXBI_CAMERA_PARA out{};
    QXB_ALG_STATUS st = 0;
    {
        // The silence covers only the timed loop, so standard output is restored before the status
        // check and reporting.
        Silence quiet;
        for (auto _ : state) {
            // The whole configuration struct is passed through a uint32_t pointer.
            st = QXBI_SingleCameraCalib_8u(p.data(), d.images.step, size, kImages, &out,
                                           reinterpret_cast<const uint32_t*>(&cfg), buf.data());
            benchmark::DoNotOptimize(st);
        }
    }
    // Only the last iteration's status is checked.
    if (st != 0) {
        state.SkipWithError("calibration failed");
        return;
    }
    int views = 0;
    // The per-image used flags are summed to give the number of views the calibration kept.
    for (int i = 0; i < kImages; ++i) views += out.used[i];
    // The camera matrix is read as row-major 3 x 3: K[0] and K[4] are the focal lengths, and K[2]
    // and K[5] are the principal point.
    Report(state, views, out.K[0], out.K[4], out.K[2], out.K[5], out.dist[0], 0.5);
    state.counters["rms"] = out.rms;
}

void OursCorners(benchmark::State& state) {
    const Data& d = TheData();
    const QXBI_CALIBBOARD_CFG cfg = BoardCfg();
    const QXBI_SIZE size{d.images.width, d.images.height};
    uint64_t bytes = 0;
    QXBI_SingleCameraCorner_BufferSize_8u(size, &bytes);
    std::vector<uint8_t> buf(bytes);
    qxtest::CalibCornerArrays a = qxtest::CornerCapacity(kImages);
    QXBI_CALIB_CORNERS rec = a.Record();
    const std::vector<const uint8_t*> p = d.images.Pointers();
    {
        Silence quiet;
        // Every iteration refills the same record, so the view count below comes from the last
        // run.
        for (auto _ : state)
            benchmark::DoNotOptimize(
                _QXBI_SingleCamra_Corner(p.data(), d.images.step, size, kImages, &rec, &cfg, buf.data()));
    }
    state.counters["views"] = rec.views;
}

void OursEstimate(benchmark::State& state, int method) {
    const Data& d = TheData();
    const Corners& c = TheCorners();
    const QXBI_SIZE size{d.images.width, d.images.height};
    const QXBI_CALIB_ESTIMATE_CFG cfg{kCols, kRows, kSquare, 2u, method};
    uint64_t bytes = 0;
    // The buffer is sized from the image size and view count, outside the loop.
    QXBI_EstimateSingleParaBufferSize_8u(size, kImages, &bytes);
    std::vector<uint8_t> buf(bytes);
    QXBI_CAMERA_PARA out{};
    QXB_ALG_STATUS st = 0;
    for (auto _ : state) {
        st = QXBI_EstimateSinglePara_8u(&c.rec, size, kImages, &out, &cfg, buf.data());
        benchmark::DoNotOptimize(st);
    }
    if (st != 0) {
        state.SkipWithError("estimation failed");
        return;
    }
    // The view count comes from the shared corner record, because the estimation output is not
    // summed here.
    Report(state, c.rec.views, out.K[0], out.K[4], out.K[2], out.K[5], out.dist[0], 0.5);
}

#if QX_HAVE_OPENCV
// OpenCV's corners of every image where it finds the board.
void CvCorners(std::vector<std::vector<cv::Point2f>>* pts) {
    const Data& d = TheData();
    // Clearing first lets repeated timed calls avoid accumulating views.
    pts->clear();
    for (const auto& img : d.images.images) {
        // const_cast is needed only because cv::Mat takes non-const data. The pixels are only
        // read.
        const cv::Mat m(d.images.height, d.images.width, CV_8UC1, const_cast<uint8_t*>(img.data()),
                        static_cast<size_t>(d.images.step));
        std::vector<cv::Point2f> corners;
        // Images where the board is not found are skipped, so pts->size() is the number of views
        // OpenCV found.
        if (!cv::findChessboardCorners(m, cv::Size(kCols, kRows), corners,
                                       cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
            continue;
        // cornerSubPix refines each corner in an 11 x 11 window with no dead zone. It stops after
        // 30 iterations or once the shift falls below 0.01.
        cv::cornerSubPix(m, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
        pts->push_back(corners);
    }
}

void OpenCvCorners(benchmark::State& state) {
    cv::setNumThreads(1);
    std::vector<std::vector<cv::Point2f>> pts;
    for (auto _ : state) CvCorners(&pts);
    state.counters["views"] = static_cast<double>(pts.size());
}

void OpenCvEstimate(benchmark::State& state, int flags) {
    cv::setNumThreads(1);
    const Data& d = TheData();
    std::vector<std::vector<cv::Point2f>> pts;
    // Corners are found once, outside the loop, so only calibrateCamera is timed.
    CvCorners(&pts);
    std::vector<cv::Point3f> board;
    // Every view gets the same flat grid with kSquare spacing and z = 0.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) board.emplace_back(c * kSquare, r * kSquare, 0.f);
    const std::vector<std::vector<cv::Point3f>> obj(pts.size(), board);
    cv::Mat K, D;
    for (auto _ : state) {
        std::vector<cv::Mat> rv, tv;
        // Fresh, empty outputs are handed to calibrateCamera every iteration.
        K = cv::Mat();
        D = cv::Mat();
        benchmark::DoNotOptimize(
            cv::calibrateCamera(obj, pts, cv::Size(d.images.width, d.images.height), K, D, rv, tv, flags));
    }
    // OpenCV's principal point is compared with offset 0.
    Report(state, static_cast<int>(pts.size()), K.at<double>(0, 0), K.at<double>(1, 1), K.at<double>(0, 2),
           K.at<double>(1, 2), D.at<double>(0), 0.0);
}
// One iteration is enough for the end-to-end corner search over all 20 images.
BENCHMARK(OpenCvCorners)->Name("corners_20x1280x960/cv")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OpenCvEstimate, cv, 0)->Name("estimate_m2_20x88/cv")->Unit(benchmark::kMillisecond);
// Zero tangential distortion and a fixed k3 leave k1 and k2 as the peer of m1.
BENCHMARK_CAPTURE(OpenCvEstimate, cv, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3)
    ->Name("estimate_m1_20x88/cv")
    ->Unit(benchmark::kMillisecond);

void OpenCv(benchmark::State& state, int flags) {
    cv::setNumThreads(1);
    const Data& d = TheData();
    std::vector<cv::Point3f> board;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) board.emplace_back(c * kSquare, r * kSquare, 0.f);
    cv::Mat K, D;
    int views = 0;
    for (auto _ : state) {
        // The per-view arrays are rebuilt inside the loop, so the corner search and the
        // calibration are timed together.
        std::vector<std::vector<cv::Point3f>> obj;
        std::vector<std::vector<cv::Point2f>> pts;
        for (const auto& img : d.images.images) {
            const cv::Mat m(d.images.height, d.images.width, CV_8UC1, const_cast<uint8_t*>(img.data()),
                            static_cast<size_t>(d.images.step));
            std::vector<cv::Point2f> corners;
            if (!cv::findChessboardCorners(m, cv::Size(kCols, kRows), corners,
                                           cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
                continue;
            cv::cornerSubPix(m, corners, cv::Size(5, 5), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
            obj.push_back(board);
            pts.push_back(corners);
        }
        std::vector<cv::Mat> rv, tv;
        K = cv::Mat();
        D = cv::Mat();
        const double rms =
            cv::calibrateCamera(obj, pts, cv::Size(d.images.width, d.images.height), K, D, rv, tv, flags);
        benchmark::DoNotOptimize(rms);
        // Only views where the board was found enter obj, and their count is reported.
        views = static_cast<int>(obj.size());
    }
    Report(state, views, K.at<double>(0, 0), K.at<double>(1, 1), K.at<double>(0, 2), K.at<double>(1, 2),
           D.at<double>(0), 0.0);
}
BENCHMARK_CAPTURE(OpenCv, cv, 0)->Name("calib_m2_20x1280x960/cv")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OpenCv, cv, cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3)
    ->Name("calib_m1_20x1280x960/cv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif
BENCHMARK_CAPTURE(Ours, qx, 2)->Name("calib_m2_20x1280x960/qx")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Ours, qx, 1)->Name("calib_m1_20x1280x960/qx")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursCorners)->Name("corners_20x1280x960/qx")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OursEstimate, qx, 2)->Name("estimate_m2_20x88/qx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursEstimate, qx, 1)->Name("estimate_m1_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
