// Synthetic calibration-board images: designs, image formation, ground
// truth and a seeded case generator.
#include "board_render.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace qxtest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 8 x 8 solve by Gaussian elimination with partial pivoting.
bool Solve8(double A[8][9]) {
    // Gauss-Jordan elimination on the augmented 8 x 9 system. Each pivot column is cleared in
    // every other row, so afterwards the matrix is diagonal and each unknown is its right-hand
    // side over the diagonal. Returns false, leaving A partly reduced, when the largest remaining
    // pivot is below 1e-300.
    for (int c = 0; c < 8; ++c) {
        int piv = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        if (std::fabs(A[piv][c]) < 1e-300) return false;
        for (int k = 0; k < 9; ++k) std::swap(A[c][k], A[piv][k]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 9; ++k) A[r][k] -= f * A[c][k];
        }
    }
    for (int r = 0; r < 8; ++r) A[r][8] /= A[r][r];
    return true;
}

Mat3 Mul(const Mat3& a, const Mat3& b) {
    Mat3 c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) c[r * 3 + j] += a[r * 3 + k] * b[k * 3 + j];
    return c;
}

Mat3 Transpose(const Mat3& a) {
    Mat3 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[c * 3 + r] = a[r * 3 + c];
    return t;
}

// Normalised Gaussian taps out to ceil(3 sigma), with a minimum radius of 1. For example, sigma
// 0.5 gives radius 2: five taps summing to 1. sigma must be positive.
std::vector<float> GaussKernel(double sigma) {
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<float> k(2 * static_cast<size_t>(r) + 1);
    double s = 0;
    for (int i = -r; i <= r; ++i)
        s += k[static_cast<size_t>(i + r)] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k) v = static_cast<float>(v / s);
    return k;
}

// Separable blur: rows first, then columns, through a temporary buffer. Taps past the border
// repeat the edge pixel, so a uniform image stays uniform.
void Blur(std::vector<float>& img, int W, int H, double sigma) {
    const std::vector<float> k = GaussKernel(sigma);
    const int r = static_cast<int>(k.size() / 2);
    std::vector<float> tmp(img.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[static_cast<size_t>(i + r)] * img[static_cast<size_t>(y) * W + std::clamp(x + i, 0, W - 1)];
            tmp[static_cast<size_t>(y) * W + x] = s;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[static_cast<size_t>(i + r)] * tmp[static_cast<size_t>(std::clamp(y + i, 0, H - 1)) * W + x];
            img[static_cast<size_t>(y) * W + x] = s;
        }
}

}  // namespace

// Returns board-space reflectance: 0 is dark, 1 is light, and -1 means beyond the board and its
// quiet margin, so Render tries the next board or uses the background. Checkerboard squares are
// unit cells, and square (0, 0) is dark because 0 + 0 is even.
double BoardDesign::Reflectance(double bx, double by) const {
    if (kind == Kind::kCheckerboard) {
        if (bx < -quiet || by < -quiet || bx >= cols + quiet || by >= rows + quiet) return -1;
        if (bx < 0 || by < 0 || bx >= cols || by >= rows) return 1;
        const long ix = static_cast<long>(std::floor(bx)), iy = static_cast<long>(std::floor(by));
        return ((ix + iy) % 2 == 0) ? 0.0 : 1.0;
    }
    if (kind == Kind::kFramedCircles) {
        // The frame's outer edge lies frameMargin outside the outer circle centres, with a dark
        // band of frameWidth inside it. A dark square of side markSide is centred at mc on both
        // axes, halfway between the band's inner edge and the first circle's edge.
        const double m = frameMargin, x1 = cols - 1 + m, y1 = rows - 1 + m;
        if (bx < -m - quiet || by < -m - quiet || bx >= x1 + quiet || by >= y1 + quiet) return -1;
        if (bx < -m || by < -m || bx >= x1 || by >= y1) return 1;
        if (bx < -m + frameWidth || by < -m + frameWidth || bx >= x1 - frameWidth || by >= y1 - frameWidth) return 0;
        const double mc = -(radius + (m - frameWidth - radius) / 2);
        if (std::fabs(bx - mc) < markSide / 2 && std::fabs(by - mc) < markSide / 2) return 0;
    } else if (bx < -quiet || by < -quiet || bx >= cols - 1 + quiet || by >= rows - 1 + quiet) {
        return -1;
    }
    // Snaps to the nearest grid centre, clamped so that points beyond the outer circles test
    // against an edge circle. Example: (3.6, 0.2) picks centre (4, 0) and lies inside only if 0.16
    // + 0.04 < radius^2.
    const double cx = std::clamp(std::round(bx), 0.0, static_cast<double>(cols - 1));
    const double cy = std::clamp(std::round(by), 0.0, static_cast<double>(rows - 1));
    const bool in = (bx - cx) * (bx - cx) + (by - cy) * (by - cy) < radius * radius;
    return (in != inverted) ? 0.0 : 1.0;
}

// Checkerboard points are the inner corners, (cols - 1) * (rows - 1) of them; 9 x 6 squares give
// 40. Circle designs give all cols * rows centres. Points are listed row by row.
std::vector<Pt2> BoardDesign::Points() const {
    std::vector<Pt2> p;
    if (kind == Kind::kCheckerboard) {
        for (int j = 1; j < rows; ++j)
            for (int i = 1; i < cols; ++i) p.push_back({static_cast<double>(i), static_cast<double>(j)});
    } else {
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) p.push_back({static_cast<double>(i), static_cast<double>(j)});
    }
    return p;
}

std::vector<std::array<int, 2>> BoardDesign::Ids() const {
    std::vector<std::array<int, 2>> ids;
    // Ids count from 0 in the order of Points().
    const int c0 = kind == Kind::kCheckerboard ? 1 : 0;
    for (int j = c0; j < rows; ++j)
        for (int i = c0; i < cols; ++i) ids.push_back({i - c0, j - c0});
    return ids;
}

// Returns the design's corners including its quiet margin (and frame), in order top-left,
// top-right, bottom-right, bottom-left. MakeCase maps exactly these four points to the image.
std::array<Pt2, 4> BoardDesign::Extent() const {
    if (kind == Kind::kFramedCircles) {
        const double e = frameMargin + quiet;
        return {Pt2{-e, -e}, Pt2{cols - 1 + e, -e}, Pt2{cols - 1 + e, rows - 1 + e}, Pt2{-e, rows - 1 + e}};
    }
    const double x1 = kind == Kind::kCheckerboard ? cols + quiet : cols - 1 + quiet;
    const double y1 = kind == Kind::kCheckerboard ? rows + quiet : rows - 1 + quiet;
    return {Pt2{-quiet, -quiet}, Pt2{x1, -quiet}, Pt2{x1, y1}, Pt2{-quiet, y1}};
}

BoardDesign Checkerboard(int squaresX, int squaresY, double quiet) {
    BoardDesign d;
    d.kind = BoardDesign::Kind::kCheckerboard;
    d.cols = squaresX;
    d.rows = squaresY;
    d.quiet = quiet;
    return d;
}

BoardDesign CircleGrid(int cols, int rows, double radius, bool inverted, double quiet) {
    BoardDesign d;
    d.kind = BoardDesign::Kind::kCircleGrid;
    d.cols = cols;
    d.rows = rows;
    d.radius = radius;
    d.inverted = inverted;
    d.quiet = quiet;
    return d;
}

BoardDesign FramedCircles(int cols, int rows, double quiet) {
    BoardDesign d = CircleGrid(cols, rows, 0.25, false, quiet);
    d.kind = BoardDesign::Kind::kFramedCircles;
    return d;
}

bool Camera::HasDistortion() const {
    for (double v : dist)
        if (v != 0) return true;
    return false;
}

Pt2 MapH(const Mat3& H, Pt2 p) {
    const double w = H[6] * p.x + H[7] * p.y + H[8];
    return {(H[0] * p.x + H[1] * p.y + H[2]) / w, (H[3] * p.x + H[4] * p.y + H[5]) / w};
}

Mat3 Inverse(const Mat3& a) {
    const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    return {c0 / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
            c1 / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
            c2 / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

// Radial-tangential lens model on normalised coordinates, with dist holding k1, k2, p1, p2 and k3
// in that order. The radial factor is 1 + k1 r^2 + k2 r^4 + k3 r^6, followed by the p1 and p2
// tangential terms.
Pt2 Distort(const Camera& c, Pt2 p) {
    const double x = (p.x - c.cx) / c.fx, y = (p.y - c.cy) / c.fy;
    const double r2 = x * x + y * y;
    const double rad = 1 + c.dist[0] * r2 + c.dist[1] * r2 * r2 + c.dist[4] * r2 * r2 * r2;
    const double xd = x * rad + 2 * c.dist[2] * x * y + c.dist[3] * (r2 + 2 * x * x);
    const double yd = y * rad + c.dist[2] * (r2 + 2 * y * y) + 2 * c.dist[3] * x * y;
    return {xd * c.fx + c.cx, yd * c.fy + c.cy};
}

// Inverts Distort by fixed-point iteration. Starting at the distorted point, each round removes
// the tangential offset and divides by the radial factor, both taken at the current estimate. The
// loop always runs 40 rounds, with no convergence test.
Pt2 Undistort(const Camera& c, Pt2 p) {
    const double xd = (p.x - c.cx) / c.fx, yd = (p.y - c.cy) / c.fy;
    double x = xd, y = yd;
    for (int it = 0; it < 40; ++it) {
        const double r2 = x * x + y * y;
        const double rad = 1 + c.dist[0] * r2 + c.dist[1] * r2 * r2 + c.dist[4] * r2 * r2 * r2;
        const double tx = 2 * c.dist[2] * x * y + c.dist[3] * (r2 + 2 * x * x);
        const double ty = c.dist[2] * (r2 + 2 * y * y) + 2 * c.dist[3] * x * y;
        x = (xd - tx) / rad;
        y = (yd - ty) / rad;
    }
    return {x * c.fx + c.cx, y * c.fy + c.cy};
}

// Linear solve for a homography with H[8] fixed at 1. Each point pair gives two rows of u = (h0 x
// + h1 y + h2) / (h6 x + h7 y + 1) multiplied out. If the system is singular, for example with
// three collinear points, an all-zero matrix is returned.
Mat3 HomographyFrom4(const std::array<Pt2, 4>& from, const std::array<Pt2, 4>& to) {
    double A[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r0, r0 + 9, A[2 * i]);
        std::copy(r1, r1 + 9, A[2 * i + 1]);
    }
    Mat3 H{};
    if (!Solve8(A)) return H;
    for (int i = 0; i < 8; ++i) H[i] = A[i][8];
    H[8] = 1;
    return H;
}

// Pinhole homography K [r1 r2 t]. Board points have z = 0, so the third rotation column drops out.
// The result is scaled so H[8] = 1, matching HomographyFrom4.
Mat3 HomographyFromPose(const Camera& cam, const std::array<double, 9>& R, const std::array<double, 3>& t) {
    const Mat3 K = {cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1};
    const Mat3 M = {R[0], R[1], t[0], R[3], R[4], t[1], R[6], R[7], t[2]};
    Mat3 H = Mul(K, M);
    const double s = H[8];
    for (double& v : H) v /= s;
    return H;
}

// Draws the placed boards into an 8-bit image. Earlier boards in the list hide later ones, because
// the first non-negative reflectance wins. With distortion, each image position is undistorted
// before the inverse homography, so straight board edges come out curved, consistent with
// TruthPoints.
std::vector<uint8_t> Render(const std::vector<PlacedBoard>& boards, const RenderParams& p) {
    const int W = p.width, H = p.height;
    std::vector<Mat3> inv;
    for (const PlacedBoard& b : boards) inv.push_back(Inverse(b.H));
    const bool dist = p.camera.HasDistortion();
    auto refl = [&](double u, double v) {
        Pt2 q{u, v};
        if (dist) q = Undistort(p.camera, q);
        for (size_t i = 0; i < boards.size(); ++i) {
            const Pt2 b = MapH(inv[i], q);
            const double r = boards[i].design.Reflectance(b.x, b.y);
            if (r >= 0) return r;
        }
        return -1.0;
    };
    std::vector<float> img(static_cast<size_t>(W) * H);
    const int S = std::max(1, p.supersample);
    // Adaptive anti-aliasing: the pixel centre and its four corners are probed. If all five agree,
    // that value is used; otherwise an S x S grid of sub-samples is averaged. A feature narrower
    // than a pixel that misses all five probes is lost.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double c = refl(x, y);
            const double probes[4] = {refl(x - 0.5, y - 0.5), refl(x + 0.5, y - 0.5), refl(x - 0.5, y + 0.5),
                                      refl(x + 0.5, y + 0.5)};
            bool uniform = true;
            for (double q : probes) uniform = uniform && q == c;
            double val = 0;
            if (uniform) {
                val = c < 0 ? p.background : c;
            } else {
                for (int j = 0; j < S; ++j)
                    for (int i = 0; i < S; ++i) {
                        const double r = refl(x - 0.5 + (i + 0.5) / S, y - 0.5 + (j + 0.5) / S);
                        val += r < 0 ? p.background : r;
                    }
                val /= S * S;
            }
            img[static_cast<size_t>(y) * W + x] = static_cast<float>(val);
        }
    std::mt19937 rng(p.seed);
    // Distractors are dark discs, radius 4 to 14 pixels at level 0.1, painted only on background
    // pixels. A disc whose centre lands on a board is skipped, but its three draws are still
    // consumed.
    for (int d = 0; d < p.distractors; ++d) {
        std::uniform_real_distribution<double> ux(0, W), uy(0, H), ur(4, 14);
        const double cx = ux(rng), cy = uy(rng), r = ur(rng);
        if (refl(cx, cy) >= 0) continue;
        for (int y = std::max(0, static_cast<int>(cy - r)); y < std::min(H, static_cast<int>(cy + r) + 1); ++y)
            for (int x = std::max(0, static_cast<int>(cx - r)); x < std::min(W, static_cast<int>(cx + r) + 1); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r && refl(x, y) < 0)
                    img[static_cast<size_t>(y) * W + x] = 0.1f;
    }
    if (p.blur > 0) Blur(img, W, H, p.blur);
    std::normal_distribution<double> noise(0, p.noise > 0 ? p.noise : 1);
    std::vector<uint8_t> out(img.size());
    // Squared half-diagonal; for 640 x 480 it is (409600 + 230400) / 4 = 160000. A corner pixel
    // (dx = 320, dy = 240) therefore loses exactly radialGain of its gain, while gradX and gradY
    // shift the gain by up to half their value at the image edges.
    const double rmax2 = (W * W + H * H) / 4.0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = x - W / 2.0, dy = y - H / 2.0;
            const double gain = 1 + p.gradX * dx / W + p.gradY * dy / H - p.radialGain * (dx * dx + dy * dy) / rmax2;
            double v = (p.black + (p.white - p.black) * img[static_cast<size_t>(y) * W + x]) * gain;
            if (p.noise > 0) v += noise(rng);
            out[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    return out;
}

// Ground-truth image points: each board point goes through H and then forward distortion, the
// reverse of the path Render takes per pixel.
std::vector<Pt2> TruthPoints(const PlacedBoard& b, const Camera& cam) {
    std::vector<Pt2> out;
    for (const Pt2& p : b.design.Points()) {
        Pt2 q = MapH(b.H, p);
        if (cam.HasDistortion()) q = Distort(cam, q);
        out.push_back(q);
    }
    return out;
}

// Image centres of the rendered circles. A circle seen in perspective becomes an ellipse whose
// centre is not the image of the circle's centre. So the circle's conic C is carried through as E
// = Hi^T C Hi, and the centre is solved from E. Lens distortion is not applied.
std::vector<Pt2> EllipseCentres(const PlacedBoard& b) {
    const Mat3 Hi = Inverse(b.H);
    std::vector<Pt2> out;
    const double r = b.design.radius;
    for (const Pt2& c : b.design.Points()) {
        const Mat3 C = {1, 0, -c.x, 0, 1, -c.y, -c.x, -c.y, c.x * c.x + c.y * c.y - r * r};
        const Mat3 E = Mul(Transpose(Hi), Mul(C, Hi));
        // Centre of the conic [A b; b^T c]: -A^-1 b.
        const double a = E[0], bb = E[1], d = E[4], e = E[2], f = E[5];
        const double det = a * d - bb * bb;
        out.push_back({-(d * e - bb * f) / det, -(a * f - bb * e) / det});
    }
    return out;
}

// Draws are taken in a fixed order, so adding or moving one changes every later value for a given
// seed.
Case MakeCase(const BoardDesign& design, const CaseRanges& r, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u01(0, 1);
    Case c;
    c.board.design = design;
    // With a turn step, the angle is a whole multiple of it. For example, step 90 gives floor(u *
    // 4) * 90, one of 0, 90, 180 or 270.
    c.turnDeg = r.turnStepDeg > 0 ? r.turnStepDeg * std::floor(u01(rng) * (360.0 / r.turnStepDeg)) : 360 * u01(rng);
    c.tiltDeg = r.maxTilt * u01(rng);
    const double axis = 2 * kPi * u01(rng);
    const std::array<Pt2, 4> ext = design.Extent();
    const double cxb = (ext[0].x + ext[2].x) / 2, cyb = (ext[0].y + ext[2].y) / 2;
    const double size = std::max(ext[2].x - ext[0].x, ext[2].y - ext[0].y);
    // Board in 3-D: turned in its plane, tilted about an in-plane axis, at
    // a depth of three board sizes, seen by a unit pinhole.
    const double th = c.turnDeg * kPi / 180, ti = c.tiltDeg * kPi / 180;
    const double ax = std::cos(axis), ay = std::sin(axis);
    std::array<Pt2, 4> img{};
    for (int i = 0; i < 4; ++i) {
        const double x0 = ext[i].x - cxb, y0 = ext[i].y - cyb;
        const double x1 = std::cos(th) * x0 - std::sin(th) * y0, y1 = std::sin(th) * x0 + std::cos(th) * y0;
        // Rodrigues rotation about (ax, ay, 0) by ti of (x1, y1, 0).
        const double dot = ax * x1 + ay * y1;
        const double ct = std::cos(ti), st = std::sin(ti);
        const double X = x1 * ct + ax * dot * (1 - ct);
        const double Y = y1 * ct + ay * dot * (1 - ct);
        // The rotation axis k = (ax, ay, 0) lies in the plane, so k x v has only a z part: X and Y
        // lose the sine term and Z gains it. A depth of three board sizes keeps every corner in
        // front of the pinhole.
        const double Z = (ax * y1 - ay * x1) * st + 3 * size;
        img[i] = {X / Z, Y / Z};
    }
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    for (const Pt2& p : img) {
        minx = std::min(minx, p.x);
        maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y);
        maxy = std::max(maxy, p.y);
    }
    const double fill = r.fillMin + (r.fillMax - r.fillMin) * u01(rng);
    // Fits the projected box into the image, then shrinks it to fill, a fraction drawn between
    // fillMin and fillMax, on the tighter axis. The offset then places the box anywhere it fits.
    const double scale = fill * std::min(r.width / (maxx - minx), r.height / (maxy - miny));
    const double bw = (maxx - minx) * scale, bh = (maxy - miny) * scale;
    double ox = (r.width - bw) * u01(rng), oy = (r.height - bh) * u01(rng);
    // Cut cases shift the board by 30 % of its width and 20 % of its height, each in a random
    // direction, so part of it can leave the image.
    if (r.cut) {
        ox += (u01(rng) < 0.5 ? -1 : 1) * 0.3 * bw;
        oy += (u01(rng) < 0.5 ? -1 : 1) * 0.2 * bh;
    }
    for (Pt2& p : img) p = {(p.x - minx) * scale + ox, (p.y - miny) * scale + oy};
    // The whole pose lives in H; the camera set below only supplies lens distortion.
    c.board.H = HomographyFrom4(ext, img);

    RenderParams& p = c.params;
    p.width = r.width;
    p.height = r.height;
    p.seed = seed;
    p.blur = r.blurMax * u01(rng);
    p.noise = r.noiseMax * u01(rng);
    // Contrast is drawn from contrastMin to 200 and black from 15 to 235 - contrast, so white
    // stays at or below 235 before gain and noise.
    const double contrast = r.contrastMin + (200 - r.contrastMin) * u01(rng);
    p.black = 15 + (235 - contrast - 15) * u01(rng);
    p.white = p.black + contrast;
    if (r.gradients) {
        p.gradX = 0.4 * (u01(rng) - 0.5);
        p.gradY = 0.4 * (u01(rng) - 0.5);
        p.radialGain = 0.2 * u01(rng);
    }
    p.camera = Camera{};
    p.camera.fx = p.camera.fy = r.width;
    p.camera.cx = r.width / 2.0;
    p.camera.cy = r.height / 2.0;
    if (r.distortion) {
        // k1 within ±0.15, k2 within ±0.025, p1 and p2 within ±0.001, and k3 zero.
        p.camera.dist = {0.3 * (u01(rng) - 0.5), 0.05 * (u01(rng) - 0.5), 0.002 * (u01(rng) - 0.5),
                         0.002 * (u01(rng) - 0.5), 0};
    }
    return c;
}

}  // namespace qxtest

// ---------------------------------------------------------------------------
// Coded marks.
// ---------------------------------------------------------------------------
namespace qxtest {

// GF(256) product by shift and add. For each set bit of b, the current multiple of a is XORed in,
// and a is doubled, reducing by 0x11D when it passes 8 bits. Example: a = 2, b = 0x80 doubles
// seven times to 0x100, which reduces to 0x1D, the result.
uint8_t GfMulRef(uint8_t a, uint8_t b) {
    uint32_t x = a, r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i)) r ^= x;
        x <<= 1;
        if (x & 0x100u) x ^= 0x11Du;
    }
    return static_cast<uint8_t>(r);
}

// Systematic Reed-Solomon encoding: the first checks positions hold the remainder and the data
// follows unchanged. The generator's roots are successive powers of 2, and its top coefficient is
// 1.
std::vector<uint8_t> RsEncode(const std::vector<uint8_t>& data, int checks) {
    // Generator g(x) = prod (x + alpha^i), constant term first.
    std::vector<uint8_t> g{1};
    uint8_t root = 1;
    for (int i = 0; i < checks; ++i) {
        std::vector<uint8_t> ng(g.size() + 1, 0);
        for (size_t k = 0; k < g.size(); ++k) {
            ng[k] ^= GfMulRef(g[k], root);
            ng[k + 1] ^= g[k];
        }
        g = ng;
        root = GfMulRef(root, 2);
    }
    std::vector<uint8_t> word(checks + data.size(), 0);
    for (size_t k = 0; k < data.size(); ++k) word[checks + k] = data[k];
    std::vector<uint8_t> rem = word;
    // Long division from the highest power down. Because g's top coefficient is 1, subtracting c *
    // g aligned at i zeroes rem[i], leaving the remainder in the low positions.
    for (int i = static_cast<int>(word.size()) - 1; i >= checks; --i) {
        const uint8_t c = rem[i];
        if (!c) continue;
        for (int j = 0; j <= checks; ++j) rem[i - checks + j] ^= GfMulRef(c, g[j]);
    }
    for (int j = 0; j < checks; ++j) word[j] = rem[j];
    return word;
}

// Lays a word on a 16 x 16 module grid split into 32 groups of 4 columns by 2 rows; group 5, for
// example, starts at column 4, row 2. The eight skipped groups are exactly those the four
// reference blocks cover, leaving 24 groups for 24 symbols. Symbols go in most significant bit
// first, XORed with the checker mask (c + r) & 1.
std::array<uint8_t, 256> CodedMarkModules(const std::vector<uint8_t>& word) {
    std::array<uint8_t, 256> mod{};
    int sym = 0;
    for (int g = 0; g < 32; ++g) {
        if (g == 0 || g == 3 || g == 4 || g == 7 || g == 24 || g == 26 || g == 28 || g == 30) continue;
        const int c0 = 4 * (g % 4), r0 = 2 * (g / 4);
        const uint8_t v = sym < static_cast<int>(word.size()) ? word[sym] : 0;
        for (int b = 0; b < 8; ++b) {
            const int c = c0 + b % 4, r = r0 + b / 4;
            const int bit = (v >> (7 - b)) & 1;
            mod[r * 16 + c] = static_cast<uint8_t>(bit ^ ((c + r) & 1));
        }
        ++sym;
    }
    // Reference blocks: dark centre square in a light block, readable as a
    // feature but carrying no data.
    const int blocks[4][2] = {{0, 0}, {12, 0}, {0, 12}, {8, 12}};
    for (const auto& b : blocks)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const bool inner = r >= 1 && r <= 2 && c >= 1 && c <= 2;
                mod[(b[1] + r) * 16 + b[0] + c] = inner ? 1 : 0;
            }
    return mod;
}

// Image positions of the reference-block centres: modules (2, 2), (14, 2), (10, 14) and (2, 14)
// are the middles of the blocks at (0, 0), (12, 0), (8, 12) and (0, 12).
std::array<Pt2, 4> CodedMarkCorners(const Mat3& H) {
    return {MapH(H, {2, 2}), MapH(H, {14, 2}), MapH(H, {10, 14}), MapH(H, {2, 14})};
}

// Renders marks on a light field, each mark being a 16 x 16 module square mapped by its H. A pixel
// touched by a mark gets the mean of 16 sub-samples, counting light for those outside it. Later
// marks therefore overwrite earlier ones where they overlap.
std::vector<uint8_t> RenderCodedMarks(int width, int height, const std::vector<PlacedMark>& marks, double black,
                                      double white, double blur, double noise, uint32_t seed) {
    std::vector<double> refl(static_cast<size_t>(width) * height, 1.0);
    const int ss = 4;
    for (const PlacedMark& m : marks) {
        const Mat3 Hi = Inverse(m.H);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double acc = 0;
                bool touched = false;
                for (int sy = 0; sy < ss; ++sy)
                    for (int sx = 0; sx < ss; ++sx) {
                        const Pt2 q = MapH(Hi, {x - 0.5 + (sx + 0.5) / ss, y - 0.5 + (sy + 0.5) / ss});
                        double v = 1.0;
                        if (q.x >= 0 && q.x < 16 && q.y >= 0 && q.y < 16) {
                            touched = true;
                            v = m.modules[static_cast<int>(q.y) * 16 + static_cast<int>(q.x)] ? 0.0 : 1.0;
                        }
                        acc += v;
                    }
                if (touched) refl[static_cast<size_t>(y) * width + x] = acc / (ss * ss);
            }
    }
    if (blur > 0) {
        const int r = static_cast<int>(std::ceil(3 * blur));
        std::vector<double> k(2 * r + 1);
        double sum = 0;
        for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (blur * blur));
        for (double& v : k) v /= sum;
        std::vector<double> tmp(refl.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double a = 0;
                for (int i = -r; i <= r; ++i) a += k[i + r] * refl[y * width + std::clamp(x + i, 0, width - 1)];
                tmp[y * width + x] = a;
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double a = 0;
                for (int i = -r; i <= r; ++i) a += k[i + r] * tmp[std::clamp(y + i, 0, height - 1) * width + x];
                refl[y * width + x] = a;
            }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0, noise > 0 ? noise : 1);
    std::vector<uint8_t> img(refl.size());
    for (size_t i = 0; i < refl.size(); ++i) {
        double v = black + (white - black) * refl[i] + (noise > 0 ? nd(rng) : 0);
        img[i] = static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
    }
    return img;
}

namespace {

Mat3 MulH(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

// Model square of a quad of `side` squares whose top-left board point is
// (bx, by): model (u, v) -> board (bx + side u / 20, by + side v / 20).
Mat3 QuadModel(double bx, double by, double side) { return {side / 20, 0, bx, 0, side / 20, by, 0, 0, 1}; }

}  // namespace

// Six data symbols plus 18 checks give the 24 symbols that CodedMarkModules places, with row and
// column stored as one byte each.
std::vector<uint8_t> CodedMarkWord(int column, int row, const std::array<uint8_t, 4>& digits) {
    // Data symbol k becomes symbol 18 + k: digits d5..d2, row, column.
    return RsEncode(
        {digits[3], digits[2], digits[1], digits[0], static_cast<uint8_t>(row), static_cast<uint8_t>(column)}, 18);
}

// Places one mark in each light square that does not touch the board's outer rows or columns; i +
// j even is dark, as in Reflectance. The quad spans 20 units per square, so the 16 modules sit
// inside a 2-unit margin. The id (i - 1, j - 1) is the Ids() id of the square's top-left corner.
std::vector<CodedMark> CodedSquareMarks(const PlacedBoard& b, const std::array<uint8_t, 4>& digits) {
    std::vector<CodedMark> marks;
    const BoardDesign& d = b.design;
    for (int j = 1; j + 1 < d.rows; ++j)
        for (int i = 1; i + 1 < d.cols; ++i) {
            if ((i + j) % 2 == 0) continue;  // dark square
            const int c = i - 1, r = j - 1;  // id of the square's top-left corner
            marks.push_back({CodedMarkModules(CodedMarkWord(c, r, digits)), MulH(b.H, QuadModel(i, j, 1)), {c, r}});
        }
    return marks;
}

// Each block is {column, row, side}. Its quad starts at board corner (column + 1, row + 1) and
// spans side squares on each axis.
std::vector<CodedMark> CodedBlockMarks(const PlacedBoard& b, const std::vector<std::array<int, 3>>& blocks,
                                       const std::array<uint8_t, 4>& digits) {
    std::vector<CodedMark> marks;
    for (const auto& bl : blocks)
        marks.push_back({CodedMarkModules(CodedMarkWord(bl[0], bl[1], digits)),
                         MulH(b.H, QuadModel(bl[0] + 1, bl[1] + 1, bl[2])),
                         {bl[0], bl[1]}});
    return marks;
}

// Paints marks into an existing image, visiting only pixels near each quad's image. Sub-samples
// outside the 20 x 20 quad keep the old value through the blend; margin samples are white when
// clearQuad is set and the old value otherwise. Example: with 4 of 16 samples inside, the result
// is (acc + 12 * old) / 16.
void PaintCodedMarks(std::vector<uint8_t>& img, int width, int height, const std::vector<CodedMark>& marks,
                     bool clearQuad, uint8_t black, uint8_t white) {
    const int ss = 4;
    for (const CodedMark& m : marks) {
        const Mat3 Hi = Inverse(m.quadH);
        // Only the pixels around the quad's image can take samples inside it.
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
        for (const Pt2 c : {Pt2{0, 0}, Pt2{20, 0}, Pt2{20, 20}, Pt2{0, 20}}) {
            const Pt2 q = MapH(m.quadH, c);
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        const int xa = std::max(0, static_cast<int>(std::floor(x0)) - 1);
        const int xb = std::min(width - 1, static_cast<int>(std::ceil(x1)) + 1);
        const int ya = std::max(0, static_cast<int>(std::floor(y0)) - 1);
        const int yb = std::min(height - 1, static_cast<int>(std::ceil(y1)) + 1);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                double acc = 0;
                int inQuad = 0;
                for (int sy = 0; sy < ss; ++sy)
                    for (int sx = 0; sx < ss; ++sx) {
                        const Pt2 q = MapH(Hi, {x - 0.5 + (sx + 0.5) / ss, y - 0.5 + (sy + 0.5) / ss});
                        if (q.x < 0 || q.x >= 20 || q.y < 0 || q.y >= 20) continue;
                        ++inQuad;
                        const double u = q.x - 2, v = q.y - 2;
                        double val = white;
                        if (u >= 0 && u < 16 && v >= 0 && v < 16)
                            val = m.modules[static_cast<int>(v) * 16 + static_cast<int>(u)] ? black : white;
                        else if (!clearQuad)
                            val = img[static_cast<size_t>(y) * width + x];
                        acc += val;
                    }
                if (inQuad == 0) continue;
                const double old = img[static_cast<size_t>(y) * width + x];
                const double v = (acc + old * (ss * ss - inQuad)) / (ss * ss);
                img[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
            }
    }
}

// Reference-block centres in quad units: module (2, 2) plus the 2-unit margin is (4, 4), and
// likewise for the others, matching CodedMarkCorners.
std::array<Pt2, 4> CodedMarkQuadReference(const CodedMark& m) {
    return {MapH(m.quadH, {4, 4}), MapH(m.quadH, {16, 4}), MapH(m.quadH, {12, 16}), MapH(m.quadH, {4, 16})};
}

}  // namespace qxtest

// ---------------------------------------------------------------------------
// Orientation marks painted over a rendered board.
// ---------------------------------------------------------------------------
namespace qxtest {

// Sets each pixel whose board position is within halfWidth of segment a-b. Because t keeps the
// foot of the perpendicular on the segment, the bar ends are square. The test runs on the board
// plane, so the bar warps with the board, and every image pixel is visited.
void PaintBar(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 a, Pt2 b, double halfWidth,
              uint8_t level) {
    const Mat3 Hi = Inverse(H);
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pt2 q = MapH(Hi, {static_cast<double>(x), static_cast<double>(y)});
            const double t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2;
            if (t < 0 || t > 1) continue;
            const double px = a.x + t * dx - q.x, py = a.y + t * dy - q.y;
            if (px * px + py * py <= halfWidth * halfWidth) img[static_cast<size_t>(y) * width + x] = level;
        }
}

// The ring is measured on the board plane, so in the image it appears as a warped ring.
void PaintAnnulus(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 centre, double r0, double r1,
                  uint8_t level) {
    const Mat3 Hi = Inverse(H);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pt2 q = MapH(Hi, {static_cast<double>(x), static_cast<double>(y)});
            const double d = std::hypot(q.x - centre.x, q.y - centre.y);
            if (d >= r0 && d <= r1) img[static_cast<size_t>(y) * width + x] = level;
        }
}

// A pixel is set when the three edge cross products are not of mixed sign, meaning it is inside or
// on the triangle, whichever way a, b and c wind.
void PaintTriangle(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 a, Pt2 b, Pt2 c,
                   uint8_t level) {
    const Mat3 Hi = Inverse(H);
    auto side = [](Pt2 p, Pt2 q, Pt2 r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pt2 q = MapH(Hi, {static_cast<double>(x), static_cast<double>(y)});
            const double d1 = side(a, b, q), d2 = side(b, c, q), d3 = side(c, a, q);
            const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
            if (!(neg && pos)) img[static_cast<size_t>(y) * width + x] = level;
        }
}

}  // namespace qxtest
