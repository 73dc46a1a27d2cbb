// calibrate: one camera, or a stereo pair, from photos of a calibration
// board.
//
//   calibrate [options] <cols> <rows> <square> <folder> [<right folder>]
//       cols, rows   the board's inner corners per row and per column (a
//                    checkerboard of 10 x 7 squares has 9 x 6), or its
//                    circles for a circle grid
//       square       the square side (circle pitch) in the unit wanted for
//                    the baseline (e.g. mm)
//       folder       5 to 40 board images of one camera (8-bit PGM, or PPM
//                    read as grey), all of one size, taken in name order
//       right folder the right camera's images of the same captures, in the
//                    same name order: the pair is calibrated as a stereo pair
//   options:
//       --type N     board type: 1 plain checkerboard (the default), 3 circle
//                    grid of dark circles on white, ... (qxbi_calibboard.h)
//       --out FILE   where to write the record (default: camera.txt, or
//                    stereo.txt for a pair, in the current folder)
//
// One camera goes through the single-camera driver (QXBI_SingleCameraCalib_8u,
// second-version estimator: fx, fy, cx, cy, k1, k2, p1, p2, k3); a pair
// through the stereo flow (QXBI_StereoCameraCalibFixPara_8u: both cameras,
// their rotation and translation, the rectification). The locator and the
// flow print their own progress lines first; the record follows in plain
// words and is written to the file.
//
// Pixel convention: checkerboard corners are in pixel-area coordinates (the
// centre of the top-left pixel is (0.5, 0.5)), so cx and cy are 0.5 larger
// than in the integer-centre convention (OpenCV's); circle grids use
// integer-centre coordinates.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "example_image.h"
#include "qxbi_calib_corner.h"
#include "qxbi_stereo_flow.h"

namespace {

// Board location settings that work for a plain checkerboard (type 1) and a
// circle grid (type 3) in photos of ordinary contrast; qxbi_calibboard.h
// gives the range of every field.
QXBI_CALIBBOARD_CFG BoardSettings(int cols, int rows, int type) {
    QXBI_CALIBBOARD_CFG b;
    std::memset(&b, 0, sizeof b);
    b.cols = cols;
    b.rows = rows;
    b.boardType = type;
    b.contrast = 30;     // grey-level step a corner needs
    b.searchWin = 3;     // smallest corner search window
    b.winMode = 1;       // a list of windows from searchWin up
    b.prefilter = 1;     // 3 x 3 median first
    b.circularity = 75;  // circle grids: the roundness a blob needs, percent
    b.lowEdge = 0;
    b.highEdge = 0;
    b.shrink = 1;    // circle grids: work on the full image
    b.polarity = 1;  // dark marks on a light board
    return b;
}

struct Camera {
    std::vector<example::Grey> images;
    std::vector<const uint8_t*> pointers;
    QXBI_SIZE size{0, 0};
};

bool Load(const std::string& folder, Camera* cam) {
    for (const std::string& file : example::ImageFiles(folder)) {
        example::Grey g;
        if (!example::ReadGrey(file, &g)) {
            std::fprintf(stderr, "calibrate: cannot read %s as PGM/PPM\n", file.c_str());
            return false;
        }
        if (!cam->images.empty() && (g.width != cam->images[0].width || g.height != cam->images[0].height)) {
            std::fprintf(stderr, "calibrate: %s differs in size from the first image\n", file.c_str());
            return false;
        }
        cam->images.push_back(std::move(g));
    }
    if (cam->images.size() < 5 || cam->images.size() > QXBI_CALIB_MAX_IMAGES) {
        std::fprintf(stderr, "calibrate: %s holds %zu images; 5 to 40 are needed\n", folder.c_str(),
                     cam->images.size());
        return false;
    }
    for (const example::Grey& g : cam->images) cam->pointers.push_back(g.pixels.data());
    cam->size = QXBI_SIZE{static_cast<int32_t>(cam->images[0].width), static_cast<int32_t>(cam->images[0].height)};
    return true;
}

// The work buffers: at least 8-byte aligned (the graph optimiser refuses
// anything less, and the failure shows only as 0x10000000 after the corners
// were found); 128 matches the library's own blocks.
std::vector<uint8_t*> g_blocks;
void* Block(uint64_t bytes) {
    void* p = std::aligned_alloc(128, (bytes + 127) / 128 * 128);
    g_blocks.push_back(static_cast<uint8_t*>(p));
    return p;
}

void Describe(FILE* fp, const char* name, const QXBI_CAMERA_PARA& c, const char* errorWord) {
    std::fprintf(fp, "%s camera:\n", name);
    std::fprintf(fp, "  fx %.3f  fy %.3f  (pixels)\n", c.K[0], c.K[4]);
    std::fprintf(fp, "  cx %.3f  cy %.3f  (pixel-area convention; integer-centre: %.3f %.3f)\n", c.K[2], c.K[5],
                 c.K[2] - 0.5, c.K[5] - 0.5);
    std::fprintf(fp, "  distortion k1 %.5f  k2 %.5f  p1 %.5f  p2 %.5f  k3 %.5f\n", c.dist[0], c.dist[1], c.dist[2],
                 c.dist[3], c.dist[4]);
    std::fprintf(fp, "  %s reprojection error %.3f px\n", errorWord, c.rms);
}

}  // namespace

int main(int argc, char** argv) {
    int type = 1;
    std::string outFile;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--type" && i + 1 < argc) {
            type = std::atoi(argv[++i]);
        } else if (a == "--out" && i + 1 < argc) {
            outFile = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "calibrate: unknown option %s\n", a.c_str());
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr,
                     "usage: calibrate [--type N] [--out FILE] <cols> <rows> <square> <folder> [<right folder>]\n");
        return 2;
    }
    const int cols = std::atoi(args[0].c_str()), rows = std::atoi(args[1].c_str());
    const float square = std::strtof(args[2].c_str(), nullptr);
    const bool stereo = args.size() == 5;
    if (outFile.empty()) outFile = stereo ? "stereo.txt" : "camera.txt";
    Camera left, right;
    if (!Load(args[3], &left) || (stereo && !Load(args[4], &right))) return 1;
    const int32_t n = static_cast<int32_t>(left.images.size());
    if (stereo && right.images.size() != left.images.size()) {
        std::fprintf(stderr, "calibrate: the two folders hold different numbers of images\n");
        return 1;
    }
    uint32_t r = 0;
    FILE* fp = nullptr;
    if (!stereo) {
        // One camera: board settings at +0, estimation settings at +68.
        QXBI_SINGLE_CALIB_CFG cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.board = BoardSettings(cols, rows, type);
        cfg.estimate.cols = cols;
        cfg.estimate.rows = rows;
        cfg.estimate.squareSize = square;
        cfg.estimate.distCount = 2;
        cfg.estimate.method = 2;  // graph optimiser: all five distortion coefficients
        uint64_t bytes = 0;
        if ((r = QXBI_SingleCameraCalibBufferSize_8u(n, left.size, &bytes)) != 0) {
            std::fprintf(stderr, "calibrate: QXBI_SingleCameraCalibBufferSize_8u failed: %#x\n", r);
            return 1;
        }
        QXBI_CAMERA_PARA cam;
        std::memset(&cam, 0, sizeof cam);  // poses and camera points not wanted (null)
        r = QXBI_SingleCameraCalib_8u(left.pointers.data(), left.size.width, left.size, n, &cam,
                                      reinterpret_cast<const uint32_t*>(&cfg), Block(bytes));
        if (r != 0) {
            std::fprintf(stderr, "calibrate: QXBI_SingleCameraCalib_8u failed: %#x%s\n", r,
                         r == 0x10000101u ? " (fewer than 5 images with a board)" : "");
            return 1;
        }
        int used = 0;
        for (int i = 0; i < n; ++i) used += cam.used[i];
        for (FILE* f : {stdout, fp = std::fopen(outFile.c_str(), "w")}) {
            if (!f) continue;
            std::fprintf(f, "images %d x %d, %d of %d with the board used, board %d x %d, square %g\n", left.size.width,
                         left.size.height, used, n, cols, rows, square);
            Describe(f, "the", cam, "RMS");
        }
    } else {
        QXBI_STEREO_CALIB_CFG cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.board = BoardSettings(cols, rows, type);
        cfg.estimate.imageSize = left.size;
        cfg.estimate.cols = cols;
        cfg.estimate.rows = rows;
        cfg.estimate.square = square;
        cfg.estimate.mode = 1;  // first-version stereo calibration of everything
        uint64_t bytes = 0;
        const QXBI_SIZE larger =
            right.size.width * right.size.height > left.size.width * left.size.height ? right.size : left.size;
        if ((r = QXBI_StereoCameraCalibBufferSize_8u(n, larger, &bytes)) != 0) {
            std::fprintf(stderr, "calibrate: QXBI_StereoCameraCalibBufferSize_8u failed: %#x\n", r);
            return 1;
        }
        QXBI_STEREO_FIX_PARA fix;  // nothing held
        std::memset(&fix, 0, sizeof fix);
        QXBI_STEREO_CAMERA_PARA rec;
        std::memset(&rec, 0, sizeof rec);
        r = QXBI_StereoCameraCalibFixPara_8u(left.pointers.data(), right.pointers.data(), left.size.width,
                                             right.size.width, left.size, right.size, static_cast<uint32_t>(n), fix,
                                             &rec, &cfg, Block(bytes));
        if (r != 0) {
            std::fprintf(stderr, "calibrate: QXBI_StereoCameraCalibFixPara_8u failed: %#x\n", r);
            return 1;
        }
        int used = 0;
        for (int i = 0; i < n; ++i) used += rec.usedPair[i];
        const float* T = rec.stereo.T;
        const double baseline = std::sqrt(double(T[0]) * T[0] + double(T[1]) * T[1] + double(T[2]) * T[2]);
        for (FILE* f : {stdout, fp = std::fopen(outFile.c_str(), "w")}) {
            if (!f) continue;
            std::fprintf(f, "stereo pair: images %d x %d, %d of %d pairs used, board %d x %d, square %g\n",
                         left.size.width, left.size.height, used, n, cols, rows, square);
            // After the stereo calibration a camera's error field holds the
            // mean reprojection error of the stereo model, not an RMS.
            Describe(f, "left", rec.left, "mean");
            Describe(f, "right", rec.right, "mean");
            std::fprintf(f, "right from left: P_right = R P_left + T\n");
            std::fprintf(f, "  R %.6f %.6f %.6f / %.6f %.6f %.6f / %.6f %.6f %.6f\n", rec.stereo.R[0], rec.stereo.R[1],
                         rec.stereo.R[2], rec.stereo.R[3], rec.stereo.R[4], rec.stereo.R[5], rec.stereo.R[6],
                         rec.stereo.R[7], rec.stereo.R[8]);
            std::fprintf(f, "  T %.3f %.3f %.3f\n", T[0], T[1], T[2]);
            std::fprintf(f, "  baseline %.3f (the square's unit)\n", baseline);
            std::fprintf(f, "  mean reprojection error of the pair %.3f px\n", rec.stereo.error);
            std::fprintf(f, "rectified: f %.3f, left cx %.3f cy %.3f, largest row difference of a view %.3f px\n",
                         rec.rect.P1[0], rec.rect.P1[2], rec.rect.P1[6], rec.rowCheckMax);
        }
    }
    const bool written = fp != nullptr && std::fclose(fp) == 0;
    for (uint8_t* p : g_blocks) std::free(p);
    if (!written) {
        std::fprintf(stderr, "calibrate: cannot write %s\n", outFile.c_str());
        return 1;
    }
    std::printf("wrote %s\n", outFile.c_str());
    return 0;
}
