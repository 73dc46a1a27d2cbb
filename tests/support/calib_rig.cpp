// Synthetic calibration rigs (see calib_rig.h).
#include "calib_rig.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace qxtest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Row-major 3 x 3 product C = A B. C should be a separate array from A and B, because entries of C
// are written while the rows of A and columns of B are still being read.
void matMul3(const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
}

// Right-handed rotation about x by a radians, row-major. rotY and rotZ below follow the same
// layout.
void rotX(double a, double* R) {
    const double c = std::cos(a), s = std::sin(a);
    const double m[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    std::copy(m, m + 9, R);
}

void rotY(double a, double* R) {
    const double c = std::cos(a), s = std::sin(a);
    const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(m, m + 9, R);
}

void rotZ(double a, double* R) {
    const double c = std::cos(a), s = std::sin(a);
    const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::copy(m, m + 9, R);
}

// Board pose (4 x 4) in the frame of camera `cam` from its pose in the rig frame.
void toCamera(const RigCamera& cam, const double* rigPose, double* pose) {
    // Takes the 3 x 3 rotation out of the row-major 4 x 4 rig pose, skipping the translation
    // column (indices 3, 7 and 11).
    double Rb[9] = {rigPose[0], rigPose[1], rigPose[2], rigPose[4], rigPose[5],
                    rigPose[6], rigPose[8], rigPose[9], rigPose[10]};
    double R[9];
    // The camera maps rig points as Xcam = cam.R Xrig + cam.t. So the board rotation becomes cam.R
    // Rb, and the board translation below becomes cam.R trig + cam.t.
    matMul3(cam.R, Rb, R);
    for (int i = 0; i < 3; ++i) {
        pose[i * 4 + 0] = R[i * 3 + 0];
        pose[i * 4 + 1] = R[i * 3 + 1];
        pose[i * 4 + 2] = R[i * 3 + 2];
        pose[i * 4 + 3] =
            cam.R[i * 3] * rigPose[3] + cam.R[i * 3 + 1] * rigPose[7] + cam.R[i * 3 + 2] * rigPose[11] + cam.t[i];
    }
    // Restores the homogeneous bottom row (0, 0, 0, 1), so the output is a full rigid transform.
    pose[12] = pose[13] = pose[14] = 0;
    pose[15] = 1;
}

}  // namespace

// Largest number of points in any kept view; 0 when there are no views.
int RigCameraSet::maxCount() const {
    int m = 0;
    for (int c : counts) m = std::max(m, c);
    return m;
}

// For width 640 and height 480 this gives fx 800, fy 801.6, cx 323.5 and cy 237.75, with barrel
// radial terms k1 -0.12 and k2 0.08.
RigCamera DefaultCamera(int width, int height) {
    RigCamera c;
    c.width = width;
    c.height = height;
    c.fx = 1.25 * width;
    c.fy = 1.25 * width * 1.002;
    c.cx = 0.5 * width + 3.5;
    c.cy = 0.5 * height - 2.25;
    c.dist[0] = -0.12;
    c.dist[1] = 0.08;
    return c;
}

RigConfig OneCamera(const RigCamera& cam) {
    RigConfig cfg;
    cfg.cameras.push_back(cam);
    return cfg;
}

// The right camera is turned by Ry(-0.5 deg) Rx(0.2 deg) and has t = (-baseline, 0.3, 0.8). Its
// centre -R^T t therefore lies about baseline units along +x of the left (rig) camera.
RigConfig StereoPair(double baseline) {
    RigConfig cfg;
    RigCamera left = DefaultCamera();
    RigCamera right = DefaultCamera();
    right.fx *= 1.01;
    right.fy *= 1.012;
    right.cx -= 4;
    right.cy += 1.5;
    right.dist[0] = -0.1;
    right.dist[1] = 0.05;
    double Ry[9], Rx[9];
    rotY(-0.5 * kPi / 180, Ry);
    rotX(0.2 * kPi / 180, Rx);
    matMul3(Ry, Rx, right.R);
    right.t[0] = -baseline;
    right.t[1] = 0.3;
    right.t[2] = 0.8;
    cfg.cameras = {left, right};
    return cfg;
}

// Adds an 800 x 600 colour camera with t x = -25, so its centre sits about 25 units along x,
// roughly midway across the 50-unit stereo pair.
RigConfig RgbdModule() {
    RigConfig cfg = StereoPair(50);
    RigCamera colour = DefaultCamera(800, 600);
    colour.fx = colour.fy = 900;
    colour.cx = 402;
    colour.cy = 297;
    colour.dist[0] = 0.05;
    colour.dist[1] = -0.02;
    rotY(0.3 * kPi / 180, colour.R);
    colour.t[0] = -25;
    colour.t[1] = 1;
    cfg.cameras.push_back(colour);
    return cfg;
}

// Cameras lie on the x axis, centred on 0. For n = 3 and spacing 100, off is -100, 0 and 100. Each
// camera's focal length is 1 % longer than the previous one's.
RigConfig NCameras(int n, double spacing) {
    RigConfig cfg;
    for (int i = 0; i < n; ++i) {
        RigCamera c = DefaultCamera();
        c.fx *= 1 + 0.01 * i;
        c.fy *= 1 + 0.01 * i;
        const double off = (i - 0.5 * (n - 1)) * spacing;
        // Turn each camera towards a point about 700 units in front of the middle.
        rotY(std::atan2(off, 700.0), c.R);
        // Camera centre at (off, 0, 0) in a frame at the middle: t = -R C.
        const double C[3] = {off, 0, 0};
        for (int r = 0; r < 3; ++r) c.t[r] = -(c.R[r * 3] * C[0] + c.R[r * 3 + 1] * C[1] + c.R[r * 3 + 2] * C[2]);
        cfg.cameras.push_back(c);
    }
    // Camera 0 must be the rig frame: express all poses relative to it.
    const RigCamera c0 = cfg.cameras[0];
    for (RigCamera& c : cfg.cameras) {
        double R0t[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R0t[i * 3 + j] = c0.R[j * 3 + i];
        double R[9];
        matMul3(c.R, R0t, R);
        double t[3];
        for (int r = 0; r < 3; ++r)
            t[r] = c.t[r] - (R[r * 3] * c0.t[0] + R[r * 3 + 1] * c0.t[1] + R[r * 3 + 2] * c0.t[2]);
        std::copy(R, R + 9, c.R);
        std::copy(t, t + 3, c.t);
    }
    return cfg;
}

// Pinhole division by depth, then Brown-Conrady distortion in OpenCV order: radial k1, k2, k3 in
// d[0], d[1], d[4] and tangential p1, p2 in d[2], d[3]. GenerateRig drops points with Xc[2] <= 0
// after this call.
void ProjectBrown(const RigCamera& cam, const double Xc[3], double uv[2]) {
    const double x = Xc[0] / Xc[2], y = Xc[1] / Xc[2];
    const double r2 = x * x + y * y;
    const double* d = cam.dist;
    const double radial = 1 + d[0] * r2 + d[1] * r2 * r2 + d[4] * r2 * r2 * r2;
    const double xd = x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
    const double yd = y * radial + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
    uv[0] = cam.fx * xd + cam.cx;
    uv[1] = cam.fy * yd + cam.cy;
}

// Axis-angle to rotation: the angle is the vector's norm. It uses R = cos I + sin [k]x + (1 - cos)
// k k^T. A zero vector gives the identity.
void RodriguesToMatrix(const double r[3], double R[9]) {
    const double th = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (th < 1e-300) {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(I, I + 9, R);
        return;
    }
    const double k[3] = {r[0] / th, r[1] / th, r[2] / th};
    const double c = std::cos(th), s = std::sin(th), v = 1 - c;
    R[0] = c + k[0] * k[0] * v;
    R[1] = k[0] * k[1] * v - k[2] * s;
    R[2] = k[0] * k[2] * v + k[1] * s;
    R[3] = k[1] * k[0] * v + k[2] * s;
    R[4] = c + k[1] * k[1] * v;
    R[5] = k[1] * k[2] * v - k[0] * s;
    R[6] = k[2] * k[0] * v - k[1] * s;
    R[7] = k[2] * k[1] * v + k[0] * s;
    R[8] = c + k[2] * k[2] * v;
}

RigData GenerateRig(const RigConfig& config) {
    RigData out;
    out.config = config;
    std::mt19937 rng(config.seed);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    // The standard deviation must be positive, so 1 is used when noiseSigma <= 0; no draws are
    // taken from it in that case.
    std::normal_distribution<double> noise(0.0, config.noiseSigma > 0 ? config.noiseSigma : 1.0);
    const RigBoard& b = config.board;
    const RigCamera& ref = config.cameras.at(0);
    const size_t nc = config.cameras.size();
    out.cameras.resize(nc);
    for (auto& cs : out.cameras) cs.used.assign(config.captures, 0);

    for (int cap = 0; cap < config.captures; ++cap) {
        // Which cameras keep this capture.
        std::vector<bool> keep(nc, true);
        // With probability singleCameraRatio, only one uniformly chosen camera keeps the capture.
        // The modulo keeps the index below nc.
        if (nc > 1 && config.singleCameraRatio > 0 && 0.5 * (uni(rng) + 1) < config.singleCameraRatio) {
            const size_t only = static_cast<size_t>(0.5 * (uni(rng) + 1) * nc) % nc;
            for (size_t c = 0; c < nc; ++c) keep[c] = c == only;
        }
        std::vector<int> order(config.boardsPerCapture);
        for (int i = 0; i < config.boardsPerCapture; ++i) order[i] = i;
        // Views are appended in this shuffled board order. v.board and boardPoses still use the
        // generation index bi.
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<double> capPoses;
        for (int bi = 0; bi < config.boardsPerCapture; ++bi) {
            // Board centre: a pixel of camera 0 within the coverage, at a depth.
            const double z = config.distanceMin + 0.5 * (uni(rng) + 1) * (config.distanceMax - config.distanceMin);
            const double px = ref.cx + uni(rng) * config.coverage * 0.5 * ref.width;
            const double py = ref.cy + uni(rng) * config.coverage * 0.5 * ref.height;
            const double T[3] = {(px - ref.cx) / ref.fx * z, (py - ref.cy) / ref.fy * z, z};
            double Rx[9], Ry[9], Rz[9], Ryx[9], R[9];
            rotX(uni(rng) * config.tiltMaxDeg * kPi / 180, Rx);
            rotY(uni(rng) * config.tiltMaxDeg * kPi / 180, Ry);
            rotZ(uni(rng) * config.rollMaxDeg * kPi / 180, Rz);
            matMul3(Ry, Rx, Ryx);
            matMul3(Rz, Ryx, R);
            // Centre of the corner grid in board units. The translation T - R cb puts this centre,
            // not corner (0, 0), at T. The z term is dropped because cb z is 0.
            const double cb[3] = {0.5 * (b.cols - 1) * b.square, 0.5 * (b.rows - 1) * b.square, 0};
            double pose[16] = {0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) pose[i * 4 + j] = R[i * 3 + j];
                pose[i * 4 + 3] = T[i] - (R[i * 3] * cb[0] + R[i * 3 + 1] * cb[1]);
            }
            pose[15] = 1;
            capPoses.insert(capPoses.end(), pose, pose + 16);
        }
        for (int bi : order) {
            const double* rigPose = &capPoses[16 * bi];
            for (size_t c = 0; c < nc; ++c) {
                // The noise draws do not depend on which cameras keep the view.
                const RigCamera& cam = config.cameras[c];
                RigView v;
                v.capture = cap;
                v.board = bi;
                toCamera(cam, rigPose, v.pose);
                bool complete = true;
                for (int r = 0; r < b.rows; ++r)
                    for (int col = 0; col < b.cols; ++col) {
                        const double X = col * b.square, Y = r * b.square;
                        const double Xc[3] = {v.pose[0] * X + v.pose[1] * Y + v.pose[3],
                                              v.pose[4] * X + v.pose[5] * Y + v.pose[7],
                                              v.pose[8] * X + v.pose[9] * Y + v.pose[11]};
                        double uv[2];
                        ProjectBrown(cam, Xc, uv);
                        // Noise is drawn for every grid point, before the visibility, keep and
                        // point-count tests. This keeps the random sequence, and so every later
                        // capture, independent of which points or views survive.
                        const double nx = config.noiseSigma > 0 ? noise(rng) : 0.0;
                        const double ny = config.noiseSigma > 0 ? noise(rng) : 0.0;
                        // A point counts only if it is in front of the camera and inside [0, width
                        // - 1] x [0, height - 1]. Any rejection marks the view incomplete for
                        // dropIncomplete.
                        if (Xc[2] <= 0 || uv[0] < 0 || uv[1] < 0 || uv[0] > cam.width - 1 || uv[1] > cam.height - 1) {
                            complete = false;
                            continue;
                        }
                        v.exact.push_back(uv[0]);
                        v.exact.push_back(uv[1]);
                        v.image.push_back(static_cast<float>(uv[0] + nx));
                        v.image.push_back(static_cast<float>(uv[1] + ny));
                        v.ids.push_back(col);
                        v.ids.push_back(r);
                        v.board2d.push_back(static_cast<float>(X));
                        v.board2d.push_back(static_cast<float>(Y));
                        v.cameraPoints.insert(v.cameraPoints.end(), Xc, Xc + 3);
                    }
                // Filters are applied after projection, so that a dropped view still consumes its
                // random draws.
                if (!keep[c]) continue;
                if (config.dropIncomplete && !complete) continue;
                const int n = static_cast<int>(v.ids.size() / 2);
                if (n < config.minPoints) continue;
                RigCameraSet& cs = out.cameras[c];
                cs.ids.insert(cs.ids.end(), v.ids.begin(), v.ids.end());
                cs.points.insert(cs.points.end(), v.image.begin(), v.image.end());
                cs.board2d.insert(cs.board2d.end(), v.board2d.begin(), v.board2d.end());
                // Parallel per-view arrays: a point count, a (cols, rows) pair, the capture index
                // and 16 pose floats. ids, points and board2d hold two values per point.
                cs.counts.push_back(n);
                cs.patterns.push_back(b.cols);
                cs.patterns.push_back(b.rows);
                cs.imageIndex.push_back(cap);
                cs.used[cap] = 1;
                for (double p : v.pose) cs.poses.push_back(static_cast<float>(p));
                cs.views.push_back(std::move(v));
            }
        }
        // One entry per capture: 16 doubles per board in generation order, whether or not any
        // camera kept it.
        out.boardPoses.push_back(capPoses);
    }
    return out;
}

// Central differences, J[i n + j] = (f(x + s e_j) - f(x - s e_j))_i / 2s, with s = h max(1,
// |x_j|). For x_j = 250 and h = 1e-6, s = 2.5e-4. f is called 2n times, and xp is restored after
// each column.
std::vector<double> NumericJacobian(const std::function<void(const double*, double*)>& f, const std::vector<double>& x,
                                    int m, double h) {
    const int n = static_cast<int>(x.size());
    std::vector<double> J(static_cast<size_t>(m) * n), xp(x), fp(m), fm(m);
    for (int j = 0; j < n; ++j) {
        const double step = h * std::max(1.0, std::fabs(x[j]));
        xp[j] = x[j] + step;
        f(xp.data(), fp.data());
        xp[j] = x[j] - step;
        f(xp.data(), fm.data());
        xp[j] = x[j];
        for (int i = 0; i < m; ++i) J[static_cast<size_t>(i) * n + j] = (fp[i] - fm[i]) / (2 * step);
    }
    return J;
}

// Difference relative to b, with a floor of 1 in the divisor. For a = 2.01 and b = 2 it gives
// 0.005; for a = 0.01 and b = 0 it gives 0.01. Only the shorter length is compared, and an empty
// input gives 0.
double MaxRelDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(b[i])));
    return worst;
}

}  // namespace qxtest
