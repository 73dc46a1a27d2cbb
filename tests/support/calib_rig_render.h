// Board images of a synthetic calibration rig (calib_rig.h) for the
// image-based calibration tests and benchmarks: every view of a camera is
// rendered through the board renderer (board_render.h) with the camera's
// matrix and Brown distortion, a little blur and noise, one 8-bit image per
// capture (a capture the camera has no view of shows only the background).
// Beside it: corner arrays of the rig to and from QXBI_CALIB_CORNERS, and the
// match of located corners against the rig's truth.
//
// Pixel conventions: the rig's truth uses integer-centre coordinates; the
// checkerboard routes of the board locator return pixel-area coordinates
// (truth + 0.5), so a principal point estimated from them is cx + 0.5,
// cy + 0.5 of the rig camera.
#ifndef QX_CALIB_RIG_RENDER_H_
#define QX_CALIB_RIG_RENDER_H_

#include <cstdint>
#include <vector>

#include "board_render.h"
#include "calib_rig.h"
#include "qxbi_calib_corner.h"

namespace qxtest {

struct RigRenderParams {
    double blur = 0.7;   // Gaussian sigma, pixels
    double noise = 1.5;  // grey levels
    double black = 30, white = 215;
    double background = 0.55;  // reflectance around the boards
    double quiet = 1.0;        // white margin around the squares, in squares
    int supersample = 4;       // samples per axis at edges
    int pad = 3;               // row step = width + pad
    uint32_t seed = 1;         // noise seed of image 0 (image i: seed + i)
};

struct RigImages {
    int width = 0, height = 0, step = 0;
    std::vector<std::vector<uint8_t>> images;  // one per capture, rows of `step` bytes
    std::vector<const uint8_t*> Pointers() const;
};

// The checkerboard of the rig's board: (cols + 1) x (rows + 1) squares whose
// inner corner (c + 1, r + 1) is rig corner (c, r).
BoardDesign RigCheckerboard(const RigBoard& board, double quiet = 1.0);

// Homography from the design's square units to undistorted pixels for a
// board pose (board -> camera, 16 doubles).
Mat3 RigViewHomography(const RigCamera& cam, const RigBoard& board, const double pose[16]);

// Renders every capture of camera `camera` of the rig: the boards of its
// views in that capture through their poses.
RigImages RenderRigCamera(const RigData& rig, int camera, const RigRenderParams& p = RigRenderParams());

// A rig of one camera whose boards stay whole inside the image: board
// depth chosen so the board spans about `span` of the image width, centres
// spread over `coverage` of the image, tilts up to tiltDeg.
RigConfig ImageRig(const RigCamera& cam, int cols, int rows, int captures, uint32_t seed, double span = 0.5,
                   double coverage = 0.3, double tiltDeg = 35);

// Owning corner arrays in the layout of QXBI_CALIB_CORNERS; Record() points
// into them (valid while the arrays are neither resized nor moved).
struct CalibCornerArrays {
    std::vector<int32_t> ids;
    std::vector<float> points;
    std::vector<int32_t> counts, patterns, imageIndex;
    std::vector<uint32_t> used;
    int32_t views = 0;
    QXBI_CALIB_CORNERS Record();
};

// Room for `images` images of 2500 points each (what corner collection may
// write), filled with a marker value.
CalibCornerArrays CornerCapacity(int images);
// The rig's corner set of one camera, arrays sized exactly.
CalibCornerArrays CornersFromRig(const RigCameraSet& set);
// The views of a record (images flags), arrays sized exactly.
CalibCornerArrays CornersFromRecord(const QXBI_CALIB_CORNERS& rec, int images);
// A record's views as a rig corner set (board coordinates from the ids and
// the square size; no truth, no poses).
RigCameraSet RigSetFromRecord(const QXBI_CALIB_CORNERS& rec, int images, double square);

// Matches n located points (x, y) to the truth corners of a view (shifted by
// `offset` on both axes) by nearest neighbour: RMS and largest distance.
struct CornerMatch {
    double rms = 0, worst = 0;
};
CornerMatch MatchToTruth(const float* points, int n, const RigView& truth, double offset = 0.5);

}  // namespace qxtest

#endif  // QX_CALIB_RIG_RENDER_H_
