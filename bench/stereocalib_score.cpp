// Calibration quality scores, single threaded: the saddle score of a 640 x 480
// board image pair over the whole image for several window sizes (smaller
// windows: more, overlapping windows at steps of n/4); the sharpness score of
// five 640 x 480 board images, against OpenCV's checkerboard search with
// sub-pixel refinement on the same images (the location dominates the
// score); the RGB-D calibration score of a 640 x 480 / 320 x 240 pair.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base_ratio.h"
#include "qxb3d_binostereo_calib.h"
#include "qxbi_calibboard.h"

#ifdef QX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int32_t kW = 640, kH = 480;

// 40-pixel squares, 16 x 12 of them over the image, with dark squares at 40 to 48 and light ones
// at 210 to 218 through rng() % 9 noise; the seed gives the two images of a pair different noise.
std::vector<uint8_t> Board(uint32_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // Square (0, 0) has even parity and is therefore dark.
            const bool dark = ((x / 40) + (y / 40)) % 2 == 0;
            px[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>((dark ? 40 : 210) + static_cast<int>(rng() % 9));
        }
    return px;
}

void BM_SaddleScore(benchmark::State& state) {
    // The window size, taken from the registered arguments 32 to 256.
    const int32_t n = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> a = Board(1), b = Board(2);
    uint64_t bytes = 0;
    // The scratch size depends only on the image size, so one buffer serves every window size.
    QXB3D_BINOSTEREO_SaddleScore_BufferSize({kW, kH}, &bytes);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[bytes]);
    const uint32_t th[4] = {80, 80, 80, 80};
    // Four scores and a pass flag come back from each call.
    uint32_t s[4], pass = 0;
    for (auto _ : state) {
        // The whole image is scored: offset (0, 0) and a region of kW x kH.
        QXB3D_BINOSTEREO_SaddleScore(a.data(), kW, b.data(), kW, {kW, kH}, n, {0, 0}, {kW, kH}, th, &s[0], &s[1], &s[2],
                                     &s[3], &pass, scratch.get());
        benchmark::DoNotOptimize(s);
    }
    state.counters["scratch_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_SaddleScore)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// A board of 8 x 6 squares of `pitch` pixels at (x0, y0) on white, edges
// softened by a 3 x 3 box filter.
std::vector<uint8_t> PlacedBoard(int32_t w, int32_t h, int32_t pitch, int32_t x0, int32_t y0) {
    // Both buffers start white (220); the filter below skips the outer rows and columns, so px
    // keeps 220 there.
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h, 220), px(raw.size(), 220);
    // The board covers 8 * pitch x 6 * pitch pixels, clipped at the image edge; the top-left
    // square is dark (30).
    for (int32_t y = y0; y < y0 + 6 * pitch && y < h; ++y)
        for (int32_t x = x0; x < x0 + 8 * pitch && x < w; ++x)
            if (((x - x0) / pitch + (y - y0) / pitch) % 2 == 0) raw[static_cast<size_t>(y) * w + x] = 30;
    // A 3 x 3 mean with truncating division, e.g. three dark and six white neighbours give (90 +
    // 1320) / 9 = 156.
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x) {
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) sum += raw[static_cast<size_t>(y + dy) * w + x + dx];
            px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / 9);
        }
    return px;
}

_QXB3D_BINOSTEREO_BOARD_CFG BoardCfg() {
    QXBI_CALIBBOARD_CFG c{};
    // Cols 7 and rows 5 are the inner corners of PlacedBoard's 8 x 6 squares, the same pattern
    // size given to OpenCV.
    c.cols = 7, c.rows = 5, c.boardType = 1, c.reserved0 = 18, c.contrast = 15, c.searchWin = 9, c.winMode = 2;
    c.prefilter = 1, c.circularity = 50, c.lowEdge = 20, c.highEdge = 40, c.shrink = 2, c.polarity = 1;
    c.sortColour = 1;
    _QXB3D_BINOSTEREO_BOARD_CFG b;
    // sizeof b bytes are copied from the image-library configuration into the stereo one.
    std::memcpy(&b, &c, sizeof b);
    return b;
}

constexpr int32_t kViews = 5;

std::vector<std::vector<uint8_t>> Views() {
    std::vector<std::vector<uint8_t>> v;
    // View i sits 30 pixels right and 20 down from the one before; the last view starts at (180,
    // 130) and ends near (532, 394), inside 640 x 480.
    for (int32_t i = 0; i < kViews; ++i) v.push_back(PlacedBoard(kW, kH, 44, 60 + 30 * i, 50 + 20 * i));
    return v;
}

void BM_Sharpness_qx(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> views = Views();
    // Only the first kViews entries are set; the rest stay null.
    const uint8_t* planes[40] = {};
    for (int32_t i = 0; i < kViews; ++i) planes[i] = views[static_cast<size_t>(i)].data();
    // One board and a 9-pixel window per view.
    const int32_t boards[kViews] = {1, 1, 1, 1, 1};
    const uint32_t windows[kViews] = {9, 9, 9, 9, 9};
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = BoardCfg();
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_SharpnessScore_BufferSize({kW, kH}, kViews, kViews, &bytes);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[bytes]);
    uint32_t score = 0;
    for (auto _ : state) {
        if (QXB3D_BINOSTEREO_SharpnessScore(planes, kW, {kW, kH}, kViews, &cfg, boards, windows, &score,
                                            scratch.get()) != 0)
            state.SkipWithError("no board");
        benchmark::DoNotOptimize(score);
    }
    // The score of the last iteration.
    state.counters["score"] = score;
    state.counters["scratch_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_Sharpness_qx)->Name("Sharpness/qx")->Unit(benchmark::kMillisecond);

#ifdef QX_HAVE_OPENCV
void BM_Sharpness_opencv(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> views = Views();
    std::vector<cv::Point2f> corners;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& v : views) {
            const cv::Mat img(kH, kW, CV_8UC1, const_cast<uint8_t*>(v.data()));
            // Only adaptive thresholding is asked for.
            if (!cv::findChessboardCorners(img, cv::Size(7, 5), corners, cv::CALIB_CB_ADAPTIVE_THRESH))
                state.SkipWithError("no board");
            // A half-window of 4 gives a 9 x 9 search window, the same size as the engine's window
            // of 9.
            cv::cornerSubPix(img, corners, cv::Size(4, 4), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
            benchmark::DoNotOptimize(corners.data());
        }
    }
}
BENCHMARK(BM_Sharpness_opencv)->Name("Sharpness/opencv")->Unit(benchmark::kMillisecond);
#endif

void BM_RgbdCalibScore(benchmark::State& state) {
    // The half image is the full one halved (20 px squares); the depth is
    // constant, the calibration the identity between the two views.
    const std::vector<uint8_t> full = PlacedBoard(kW, kH, 40, 120, 100);
    // Every other pixel is taken without averaging, so the board at (120, 100) with 40-pixel
    // squares lands at (60, 50) with 20-pixel squares.
    std::vector<uint8_t> half(static_cast<size_t>(kW / 2) * (kH / 2));
    for (int32_t y = 0; y < kH / 2; ++y)
        for (int32_t x = 0; x < kW / 2; ++x)
            half[static_cast<size_t>(y) * (kW / 2) + x] = full[static_cast<size_t>(2 * y) * kW + 2 * x];
    // A depth of 1000 for every pixel of the half image, whose rows are kW / 2 wide.
    const std::vector<uint16_t> depth(half.size(), 1000);
    const _QXB3D_BINOSTEREO_BOARD_CFG cfg = BoardCfg();
    // The half camera's intrinsics are the full camera's halved (800 to 400, 320 to 160, 240 to
    // 120), matching the 2:1 decimation; distortion is zero.
    const float halfCam[4] = {400, 400, 160, 120}, fullCam[4] = {800, 800, 320, 240}, dist[4] = {0, 0, 0, 0};
    // A 3 x 4 projection [I | 0]: no rotation and no translation between the views.
    const float p[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const int32_t boards = 1, window = 0;
    uint64_t bytes = 0;
    QXB3D_BINOSTEREO_RgbdCalib_Score_BufferSize({kW, kH}, 1, &bytes);
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[bytes]);
    uint32_t score = 0;
    for (auto _ : state) {
        if (QXB3D_BINOSTEREO_RgbdCalibScore(full.data(), kW, {kW, kH}, half.data(), kW / 2, {kW / 2, kH / 2},
                                            depth.data(), kW / 2, {kW / 2, kH / 2}, &cfg, &boards, &window, halfCam, p,
                                            fullCam, dist, &score, scratch.get()) != 0)
            state.SkipWithError("no board");
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
    state.counters["scratch_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_RgbdCalibScore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qxbench::runWithRatios(argc, argv); }
