// Stereo camera calibration flows, 20 views of an 11 x 8 board in both
// cameras at 0.3 px noise, single-threaded, from the corner sets: flow 1 in
// mode 5 and flow 2 against OpenCV's calibrateCamera (once per camera),
// stereoCalibrate and stereoRectify on the same corners. Counters:
// ground-truth errors of the stereo rotation (rad), translation, focal
// lengths and principal points (px), their ratios ours / OpenCV, and the mean
// row difference of rectified corner pairs (px, both pipelines' rectification
// applied through OpenCV's undistortPoints); the table at the end prints the
// time ratio. The flows' progress lines are silenced while they run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxbi_calib_math.h"
#include "qxbi_stereo_flow.h"

#if QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace {

// Each view yields all kN = 88 corners, so each camera's arrays hold kViews * kN = 1760 corners as
// x, y pairs.
constexpr int kViews = 20, kCols = 11, kRows = 8, kN = kCols * kRows;
// Board pitch in the same units as kT; corner (c, r) sits at (20c, 20r, 0), so the board spans 200
// by 140.
constexpr float kSquare = 20.0f;
// fx, fy, cx, cy, k1, k2 of the left and right cameras.
const double kCam[2][6] = {{800, 801.6, 323.5, 237.75, -0.12, 0.08}, {808, 811.2, 319.5, 239.25, -0.1, 0.05}};
// Euler angles turned into Rs by Data; Rs and kT take a left-camera point P to the right camera as
// Rs * P + kT, the ground truth the stereo errors are measured against.
const double kStereoAngles[3] = {0.004, -0.009, 0.003};
const double kT[3] = {-60, 0.3, 0.8};

// Corner data of one camera in the layout QXBI_CALIB_CORNERS points into: per corner a board id
// pair (column, row) and an image point pair (x, y), per view a count, a pattern size (cols,
// rows), an image index and a use flag.
struct Set {
    std::vector<int32_t> ids, counts, patterns, index;
    std::vector<float> points;
    std::vector<uint32_t> used;
    // Holds raw pointers into the vectors above; they are set only after all pushes, so no later
    // reallocation can leave them dangling.
    QXBI_CALIB_CORNERS rec{};
};

struct Data {
    Set cam[2];
    double Rs[9];
    Data() {
        _QXBI_Calib_eulerian_to_matrix(kStereoAngles, Rs);
        // Fixed seed, so every run and both pipelines see the same poses and noise.
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-1, 1);
        std::normal_distribution<double> noise(0, 0.3);
        for (int v = 0; v < kViews; ++v) {
            // Random board pose per view: angles within ±0.5, ±0.3, ±0.5 rad, x and y translation
            // in [-120, -20], depth in [500, 800].
            const double ang[3] = {0.5 * u(rng), 0.3 * u(rng), 0.5 * u(rng)};
            double R[9];
            _QXBI_Calib_eulerian_to_matrix(ang, R);
            const double t[3] = {-70 + 50 * u(rng), -70 + 50 * u(rng), 650 + 150 * u(rng)};
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    const double X = kSquare * c, Y = kSquare * r;
                    // The board lies in its own Z = 0 plane, so only the first two columns of R
                    // enter the camera-frame point.
                    double P[3] = {R[0] * X + R[1] * Y + t[0], R[3] * X + R[4] * Y + t[1], R[6] * X + R[7] * Y + t[2]};
                    for (int k = 0; k < 2; ++k) {
                        double Q[3];
                        // The left camera sees P directly; the right camera sees Rs * P + kT, with
                        // Rs row-major.
                        for (int i = 0; i < 3; ++i)
                            Q[i] =
                                k == 0 ? P[i] : Rs[3 * i] * P[0] + Rs[3 * i + 1] * P[1] + Rs[3 * i + 2] * P[2] + kT[i];
                        const double x = Q[0] / Q[2], y = Q[1] / Q[2], r2 = x * x + y * y;
                        const double* K = kCam[k];
                        // Radial model u = fx * x * (1 + k1 r^2 + k2 r^4) + cx; e.g. left camera
                        // at x = 0.1, y = 0.05: r2 = 0.0125, D = 1 - 0.0015 + 0.0000125 =
                        // 0.9985125, u = 800 * 0.09985 + 323.5 ≈ 403.38.
                        const double D = 1 + K[4] * r2 + K[5] * r2 * r2;
                        // Noise draws alternate between x and y and between the cameras, so the
                        // two cameras get independent noise on the same corner.
                        cam[k].points.push_back(float(K[0] * x * D + K[2] + noise(rng)));
                        cam[k].points.push_back(float(K[1] * y * D + K[3] + noise(rng)));
                        // Both cameras record the same (column, row) id, so corner i in one Set
                        // matches corner i in the other.
                        cam[k].ids.push_back(c);
                        cam[k].ids.push_back(r);
                    }
                }
            // Per-view entries are the same for both cameras: all 88 corners, the full 11 x 8
            // pattern, the view number as image index and the view marked as used.
            for (Set& s : cam) {
                s.counts.push_back(kN);
                s.patterns.push_back(kCols);
                s.patterns.push_back(kRows);
                s.index.push_back(v);
                s.used.push_back(1);
            }
        }
        for (Set& s : cam) {
            s.rec.boardIds = s.ids.data();
            s.rec.imagePoints = s.points.data();
            s.rec.counts = s.counts.data();
            s.rec.patterns = s.patterns.data();
            s.rec.imageIndex = s.index.data();
            s.rec.used = s.used.data();
            s.rec.views = kViews;
        }
    }
};

// Built once on first use and shared by every benchmark, so data generation is never timed.
const Data& TheData() {
    static const Data d;
    return d;
}

// rot is an angle in rad, trans a Euclidean distance, f and c the largest absolute error over both
// cameras and both axes, rows a mean in px.
struct Errors {
    double rot = 0, trans = 0, f = 0, c = 0, rows = 0;
};
// Filled by the OpenCV benchmark; while its rot is still zero, Report leaves the ratio counters
// out. The OpenCV benchmarks are registered first, so a default run fills it before ours report.
Errors g_cv;

// Camera model and rectification of one pipeline, as doubles.
struct Result {
    // K are row-major 3 x 3 matrices, D five coefficients that undistortPoints reads as k1, k2,
    // p1, p2, k3, R and T the right camera relative to the left, R1/R2 and P1/P2 the rectifying
    // rotations and 3 x 4 projections.
    double K[2][9], D[2][5], R[9], T[3], R1[9], R2[9], P1[12], P2[12];
};

Errors Measure(const Result& r) {
    const Data& d = TheData();
    Errors e;
    double tr = 0;
    // The sum of elementwise products is trace(R^T Rs), the trace of the residual rotation; its
    // angle is acos((tr - 1) / 2), e.g. an exact match gives tr = 3 and angle 0.
    for (int k = 0; k < 9; ++k) tr += r.R[k] * d.Rs[k];
    // Clamped because rounding can push the cosine just outside [-1, 1], where acos would return
    // NaN.
    e.rot = std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2)));
    e.trans = std::sqrt(std::pow(r.T[0] - kT[0], 2) + std::pow(r.T[1] - kT[1], 2) + std::pow(r.T[2] - kT[2], 2));
    for (int k = 0; k < 2; ++k) {
        // fx and fy sit at K[0] and K[4], cx and cy at K[2] and K[5] of the row-major matrix.
        e.f = std::max({e.f, std::fabs(r.K[k][0] - kCam[k][0]), std::fabs(r.K[k][4] - kCam[k][1])});
        e.c = std::max({e.c, std::fabs(r.K[k][2] - kCam[k][2]), std::fabs(r.K[k][5] - kCam[k][3])});
    }
#if QX_HAVE_OPENCV
    std::vector<cv::Point2f> in[2], out[2];
    for (int k = 0; k < 2; ++k) {
        // All views' noisy distorted corners in order, so index i is the same board corner in both
        // cameras.
        for (int i = 0; i < kViews * kN; ++i) in[k].emplace_back(d.cam[k].points[2 * i], d.cam[k].points[2 * i + 1]);
        // The Mats wrap the Result arrays without copying; const_cast only satisfies the
        // constructor, undistortPoints just reads them.
        const cv::Mat K(3, 3, CV_64F, const_cast<double*>(r.K[k])), D(1, 5, CV_64F, const_cast<double*>(r.D[k]));
        const cv::Mat Rr(3, 3, CV_64F, const_cast<double*>(k == 0 ? r.R1 : r.R2));
        const cv::Mat P(3, 4, CV_64F, const_cast<double*>(k == 0 ? r.P1 : r.P2));
        // With R and P given, the outputs are pixel coordinates in that camera's rectified image.
        cv::undistortPoints(in[k], out[k], K, D, Rr, P);
    }
    // After horizontal rectification both images of a corner lie on the same row, so the mean |yL
    // - yR| over all 1760 corners shows how far each pipeline is from that.
    for (int i = 0; i < kViews * kN; ++i) e.rows += std::fabs(out[0][i].y - out[1][i].y);
    e.rows /= kViews * kN;
#endif
    return e;
}

void Report(benchmark::State& state, const Errors& e) {
    state.counters["err_rot"] = e.rot;
    state.counters["err_T"] = e.trans;
    state.counters["err_f"] = e.f;
    state.counters["err_c"] = e.c;
    state.counters["row_err"] = e.rows;
    // Ratios above 1 mean ours lies further from the ground truth than OpenCV.
    if (g_cv.rot > 0) {
        state.counters["rot_ratio"] = e.rot / g_cv.rot;
        state.counters["T_ratio"] = e.trans / g_cv.trans;
        state.counters["f_ratio"] = e.f / g_cv.f;
        state.counters["c_ratio"] = e.c / g_cv.c;
    }
}

// Silences standard output while the flows print their progress.
class Quiet {
public:
    // Flushes first so text already buffered still reaches the real output, then keeps a duplicate
    // of descriptor 1 and points 1 at /dev/null.
    Quiet() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    // Flushes again so output the flows buffered is discarded rather than written after the
    // restore, then puts the saved descriptor back.
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

// flow picks the entry point: 1 calls QXBI_StereoCameraParaEstimate_32f, which also takes the view
// count; any other value calls the _v2 form.
void Ours(benchmark::State& state, int flow) {
    const Data& d = TheData();
    uint64_t size = 0;
    // The work buffer is sized once outside the timed loop and reused by every iteration.
    QXBI_EstimateStereoPara_BufferSize(kViews, &size);
    std::vector<uint8_t> buf(size);
    QXBI_STEREO_ESTIMATE_CFG cfg{};
    cfg.imageSize = QXBI_SIZE{640, 480};
    cfg.cols = kCols;
    cfg.rows = kRows;
    cfg.square = kSquare;
    cfg.mode = 5;
    QXBI_STEREO_CAMERA_PARA rec{};
    QXB_ALG_STATUS st = 0;
    {
        // The block bounds the redirection, so standard output is back before errors or counters
        // are reported.
        Quiet quiet;
        for (auto _ : state) {
            st = flow == 1
                     ? QXBI_StereoCameraParaEstimate_32f(&d.cam[0].rec, &d.cam[1].rec, kViews, &rec, &cfg, buf.data())
                     : QXBI_StereoCameraParaEstimate_32f_v2(&d.cam[0].rec, &d.cam[1].rec, &rec, &cfg, buf.data());
            benchmark::DoNotOptimize(st);
        }
    }
    // Only the last iteration's status is checked; on failure no accuracy counters are reported.
    if (st != 0) {
        state.SkipWithError("flow failed");
        return;
    }
    Result r{};
    const QXBI_CAMERA_PARA* cams[2] = {&rec.left, &rec.right};
    for (int k = 0; k < 2; ++k) {
        const float* K = cams[k]->K;
        // Only fx, cx, fy, cy are taken from the float matrix; skew is set to zero and the last
        // row to 0 0 1.
        const double Kd[9] = {K[0], 0, K[2], 0, K[4], K[5], 0, 0, 1};
        std::copy(Kd, Kd + 9, r.K[k]);
        std::copy(cams[k]->dist, cams[k]->dist + 5, r.D[k]);
    }
    std::copy(rec.stereo.R, rec.stereo.R + 9, r.R);
    std::copy(rec.stereo.T, rec.stereo.T + 3, r.T);
    std::copy(rec.rect.R1, rec.rect.R1 + 9, r.R1);
    std::copy(rec.rect.R2, rec.rect.R2 + 9, r.R2);
    std::copy(rec.rect.P1, rec.rect.P1 + 12, r.P1);
    std::copy(rec.rect.P2, rec.rect.P2 + 12, r.P2);
    // Reported as the flow returns it, with no OpenCV counterpart.
    state.counters["row_check_max"] = rec.rowCheckMax;
    Report(state, Measure(r));
}

#if QX_HAVE_OPENCV
void OpenCv(benchmark::State& state) {
    // Restricts OpenCV to one thread, matching the single-threaded flows.
    cv::setNumThreads(1);
    const Data& d = TheData();
    std::vector<std::vector<cv::Point3f>> obj(kViews);
    std::vector<std::vector<cv::Point2f>> img[2];
    for (auto& v : img) v.resize(kViews);
    for (int v = 0; v < kViews; ++v)
        for (int k = 0; k < kN; ++k) {
            const size_t i = size_t(v) * kN + k;
            // Object points come from the left camera's ids scaled by kSquare; the right camera's
            // ids are the same.
            obj[v].emplace_back(kSquare * d.cam[0].ids[2 * i], kSquare * d.cam[0].ids[2 * i + 1], 0.f);
            for (int c = 0; c < 2; ++c) img[c][v].emplace_back(d.cam[c].points[2 * i], d.cam[c].points[2 * i + 1]);
        }
    const cv::Size size(640, 480);
    cv::Mat K[2], D[2], R, T, E, F, R1, R2, P1, P2, Q;
    for (auto _ : state) {
        // Each camera is calibrated inside the loop, so the timing covers the whole pipeline as
        // the flows' timing does.
        for (int c = 0; c < 2; ++c) {
            std::vector<cv::Mat> rv, tv;
            cv::calibrateCamera(obj, img[c], size, K[c], D[c], rv, tv);
        }
        // CALIB_USE_INTRINSIC_GUESS starts from the single-camera K and D just computed; nothing
        // is fixed, so the stereo solve refines them too.
        const double rms = cv::stereoCalibrate(
            obj, img[0], img[1], K[0], D[0], K[1], D[1], size, R, T, E, F, cv::CALIB_USE_INTRINSIC_GUESS,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        cv::stereoRectify(K[0], D[0], K[1], D[1], size, R, T, R1, R2, P1, P2, Q);
        benchmark::DoNotOptimize(rms);
    }
    // Results of the last iteration; these 64-bit outputs are freshly allocated and continuous, so
    // their data is copied flat.
    Result r{};
    for (int c = 0; c < 2; ++c) {
        std::copy(K[c].ptr<double>(), K[c].ptr<double>() + 9, r.K[c]);
        std::copy(D[c].ptr<double>(), D[c].ptr<double>() + 5, r.D[c]);
    }
    std::copy(R.ptr<double>(), R.ptr<double>() + 9, r.R);
    std::copy(T.ptr<double>(), T.ptr<double>() + 3, r.T);
    std::copy(R1.ptr<double>(), R1.ptr<double>() + 9, r.R1);
    std::copy(R2.ptr<double>(), R2.ptr<double>() + 9, r.R2);
    std::copy(P1.ptr<double>(), P1.ptr<double>() + 12, r.P1);
    std::copy(P2.ptr<double>(), P2.ptr<double>() + 12, r.P2);
    // Stored before Report, so OpenCV's own ratio counters come out as 1.
    g_cv = Measure(r);
    Report(state, g_cv);
}
// Registered under each flow's name so each of our rows has an OpenCV row to compare with; both
// registrations do the same work.
BENCHMARK(OpenCv)->Name("stereo_flow1_mode5_20x88/cv")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv)->Name("stereo_flow2_20x88/cv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_CAPTURE(Ours, flow1, 1)->Name("stereo_flow1_mode5_20x88/qx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, flow2, 2)->Name("stereo_flow2_20x88/qx")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
