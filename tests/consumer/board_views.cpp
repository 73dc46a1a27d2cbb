// qx_board_views <folder>: writes the board views of a synthetic stereo rig
// through the test renderer, for the calibration example: <folder>/left/ and
// <folder>/right/ hold one 8-bit PGM per capture (a 9 x 6 corner
// checkerboard of 20 mm squares, 640 x 480, Brown distortion, blur and
// noise; the right camera 60 mm along +x), and <folder>/truth.txt the rig's
// cameras in the calibration's own pixel convention (checkerboard corners in
// pixel-area coordinates: the renderer's cx + 0.5, cy + 0.5).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "calib_rig_render.h"

namespace {

constexpr int kCols = 9, kRows = 6, kCaptures = 12;
constexpr double kSquare = 20.0, kBaseline = 60.0;

bool writePgm(const std::string& path, const qxtest::RigImages& set, size_t i) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    std::fprintf(fp, "P5\n%d %d\n255\n", set.width, set.height);
    bool ok = true;
    for (int y = 0; y < set.height; ++y)
        ok = ok &&
             std::fwrite(set.images[i].data() + size_t(y) * set.step, 1, size_t(set.width), fp) == size_t(set.width);
    return std::fclose(fp) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx_board_views <folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    qxtest::RigConfig cfg =
        qxtest::ImageRig(qxtest::DefaultCamera(640, 480), kCols, kRows, kCaptures, 31, 0.4, 0.35, 35);
    cfg.board.square = kSquare;
    cfg.cameras = qxtest::StereoPair(kBaseline).cameras;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    FILE* truth = std::fopen((out + "/truth.txt").c_str(), "w");
    if (!truth) {
        std::fprintf(stderr, "qx_board_views: cannot write into %s\n", out.c_str());
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        const std::string folder = out + (c == 0 ? "/left" : "/right");
        std::filesystem::create_directories(folder);
        const qxtest::RigImages set = qxtest::RenderRigCamera(rig, c);
        for (size_t i = 0; i < set.images.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/view%02zu.pgm", i);
            if (!writePgm(folder + name, set, i)) {
                std::fprintf(stderr, "qx_board_views: cannot write %s%s\n", folder.c_str(), name);
                return 1;
            }
        }
        const qxtest::RigCamera& k = rig.config.cameras[c];
        std::fprintf(truth, "%s fx %.3f fy %.3f cx %.3f cy %.3f k1 %.5f k2 %.5f p1 %.5f p2 %.5f k3 %.5f\n",
                     c == 0 ? "left" : "right", k.fx, k.fy, k.cx + 0.5, k.cy + 0.5, k.dist[0], k.dist[1], k.dist[2],
                     k.dist[3], k.dist[4]);
    }
    const double* t = rig.config.cameras[1].t;
    std::fprintf(truth, "baseline %.3f\nboard %d x %d corners, square %.1f\n",
                 std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), kCols, kRows, kSquare);
    std::fclose(truth);
    std::printf(
        "wrote %d views per camera of a %d x %d checkerboard into %s/left and %s/right, truth in %s/truth.txt\n",
        kCaptures, kCols, kRows, out.c_str(), out.c_str(), out.c_str());
    return 0;
}
