// Synthetic calibration rigs for the calibration tests: cameras with a known
// camera matrix (zero skew) and Brown distortion (k1, k2, p1, p2, k3), planar
// boards of cols x rows corners, seeded board poses that vary tilt, distance
// and image coverage, several boards per capture in shuffled order, captures
// seen by one camera only, corners outside the image dropped and Gaussian
// pixel noise. The output per camera is a corner set in the layout of
// QXBI_CALIB_CORNERS (ids, image points, counts, pattern sizes, image
// indices, used flags) together with the true board poses and the board
// points in camera coordinates. No images are rendered.
//
// Also: a central-difference Jacobian for checking analytic derivatives.
#ifndef QX_CALIB_RIG_H_
#define QX_CALIB_RIG_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace qxtest {

// One camera of a rig. (R, t) maps rig coordinates (those of camera 0) into
// this camera's frame: Xc = R Xrig + t.
struct RigCamera {
    double fx = 800, fy = 800, cx = 320, cy = 240;
    double dist[5] = {0, 0, 0, 0, 0};  // k1, k2, p1, p2, k3
    int width = 640, height = 480;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double t[3] = {0, 0, 0};
};

struct RigBoard {
    int cols = 11;  // corners per row
    int rows = 8;   // corners per column
    double square = 20;
};

struct RigConfig {
    std::vector<RigCamera> cameras;
    RigBoard board;
    int captures = 12;
    int boardsPerCapture = 1;
    uint32_t seed = 1;
    double distanceMin = 400, distanceMax = 900;  // board centre depth in camera 0
    double tiltMaxDeg = 40;                       // largest tilt about x and y
    double rollMaxDeg = 20;                       // largest in-plane rotation
    double coverage = 0.7;                        // spread of board centres over the image, 0..1
    double noiseSigma = 0;                        // Gaussian pixel noise
    double singleCameraRatio = 0;                 // share of captures kept by one camera only
    bool dropIncomplete = false;                  // drop views with any corner outside the image
    int minPoints = 4;                            // views with fewer corners are dropped
};

// One board seen by one camera.
struct RigView {
    int capture = 0;
    int board = 0;
    double pose[16];                   // board -> camera, row-major [R t; 0 0 0 1]
    std::vector<float> image;          // (x, y) per kept corner, noisy
    std::vector<double> exact;         // (x, y) per kept corner, without noise
    std::vector<int32_t> ids;          // (column, row) per kept corner
    std::vector<float> board2d;        // (column x square, row x square) per kept corner
    std::vector<double> cameraPoints;  // (X, Y, Z) per kept corner in the camera frame
};

// The corner set of one camera in the layout of QXBI_CALIB_CORNERS plus truth.
struct RigCameraSet {
    std::vector<RigView> views;
    std::vector<int32_t> ids;         // (column, row) pairs, all views packed
    std::vector<float> points;        // (x, y) pairs, all views packed
    std::vector<float> board2d;       // board coordinates, all views packed
    std::vector<int32_t> counts;      // points per view
    std::vector<int32_t> patterns;    // (cols, rows) per view
    std::vector<int32_t> imageIndex;  // capture index per view
    std::vector<uint32_t> used;       // per capture: 1 when it gave a view
    std::vector<float> poses;         // 16 per view, float
    int maxCount() const;
};

struct RigData {
    RigConfig config;
    std::vector<RigCameraSet> cameras;
    // Board poses in the rig frame, boardsPerCapture per capture.
    std::vector<std::vector<double>> boardPoses;
};

// Typical cameras and rigs.
RigCamera DefaultCamera(int width = 640, int height = 480);
RigConfig OneCamera(const RigCamera& cam = DefaultCamera());
RigConfig StereoPair(double baseline = 60);
// Left and right infrared cameras and a colour camera between them.
RigConfig RgbdModule();
// n cameras on a line, each turned slightly towards the board area.
RigConfig NCameras(int n, double spacing = 80);

RigData GenerateRig(const RigConfig& config);

// The views of one camera with a moderately distorting lens (k1 = -0.12,
// k2 = 0.08): `captures` board poses drawn from `seed`, image points with
// Gaussian noise of `noise` px.
inline RigCameraSet DistortedCameraViews(uint32_t seed, double noise, int captures) {
    RigCamera cam = DefaultCamera();
    cam.dist[0] = -0.12;
    cam.dist[1] = 0.08;
    RigConfig rc = OneCamera(cam);
    rc.captures = captures;
    rc.seed = seed;
    rc.noiseSigma = noise;
    return GenerateRig(rc).cameras[0];
}

// Brown projection of a camera-frame point in double precision.
void ProjectBrown(const RigCamera& cam, const double Xc[3], double uv[2]);

// Rotation from a Rodrigues vector.
void RodriguesToMatrix(const double r[3], double R[9]);

// Central-difference Jacobian of f: R^n -> R^m at x (row-major m x n), step
// h * max(1, |x_i|).
std::vector<double> NumericJacobian(const std::function<void(const double*, double*)>& f, const std::vector<double>& x,
                                    int m, double h = 1e-6);

// Largest |a - b| / max(1, |b|) over two equal-sized arrays.
double MaxRelDiff(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace qxtest

#endif  // QX_CALIB_RIG_H_
