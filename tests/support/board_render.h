// Synthetic calibration-board images for tests and benchmarks (never part of
// the library).
//
// A board design is a reflectance function over board coordinates (unit: one
// square or one grid pitch) with its ground-truth points and ids. Images are
// formed through a known homography per board (board -> undistorted image
// pixels), optional lens distortion (k1, k2, p1, p2, k3 in the normalised
// coordinates of a camera matrix), supersampled pixel areas, Gaussian blur,
// black and white levels, an illumination gradient, seeded noise, rounding
// and clamping to 8 bits.
//
// Coordinate conventions (pinned by the renderer's tests):
// - Pixel (i, j) of an image covers [i - 0.5, i + 0.5] x [j - 0.5, j + 0.5]:
//   its centre is at integer coordinates. All ground truth uses this
//   convention (integer-centre coordinates), as edge-based circle routes and
//   OpenCV do.
// - Checkerboard routes of the library return pixel-area coordinates (the
//   centre of pixel (i, j) at (i + 0.5, j + 0.5)): compare them with
//   truth + 0.5.
#ifndef QX_TESTS_BOARD_RENDER_H_
#define QX_TESTS_BOARD_RENDER_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxtest {

using Mat3 = std::array<double, 9>;  // row-major 3 x 3

struct Pt2 {
    double x, y;
};

// A board design. Reflectance in [0, 1], or a negative value outside the
// board (the background shows there).
struct BoardDesign {
    enum class Kind { kCheckerboard, kCircleGrid, kFramedCircles };
    Kind kind = Kind::kCheckerboard;
    int cols = 0;           // checkerboard: squares across; circle grid: discs across
    int rows = 0;           // squares / discs down
    double quiet = 1.0;     // white margin around the pattern (board units)
    double radius = 0.25;   // circle grid: disc radius (pitch 1)
    bool inverted = false;  // circle grid: light discs on dark
    // Framed circles: a dark square frame whose outer edge lies frameMargin
    // outside the outer disc centres, frameWidth wide, and a dark square mark
    // of side markSide between the frame and the disc at (0, 0).
    double frameMargin = 1.4, frameWidth = 0.3, markSide = 0.6;
    double Reflectance(double bx, double by) const;
    // Ground-truth points in board coordinates and their ids (column, row):
    // the inner corners (i, j), i = 1..cols-1, j = 1..rows-1 of a
    // checkerboard; the disc centres (i, j) of a circle grid.
    std::vector<Pt2> Points() const;
    std::vector<std::array<int, 2>> Ids() const;
    // Outer corners of the board's extent (pattern plus quiet zone).
    std::array<Pt2, 4> Extent() const;
};

BoardDesign Checkerboard(int squaresX, int squaresY, double quiet = 1.0);
BoardDesign CircleGrid(int cols, int rows, double radius, bool inverted = false, double quiet = 1.0);
// Dark discs of radius 0.25 pitch inside a frame (about 3 % of its side) with
// the mark beside the disc at (0, 0); truth ids (column, row) of the discs.
BoardDesign FramedCircles(int cols, int rows, double quiet = 1.0);

struct Camera {
    double fx = 800, fy = 800, cx = 320, cy = 240;
    std::array<double, 5> dist{};  // k1, k2, p1, p2, k3
    bool HasDistortion() const;
};

struct PlacedBoard {
    BoardDesign design;
    Mat3 H{};  // board coordinates -> undistorted image pixels
};

struct RenderParams {
    int width = 640, height = 480;
    Camera camera;            // used only for the distortion
    double background = 0.5;  // reflectance where no board is
    double black = 20, white = 230;
    double blur = 0;              // Gaussian sigma in pixels (0: none)
    double gradX = 0, gradY = 0;  // linear gain change across the image
    double radialGain = 0;        // gain loss at the corners (0..1)
    double noise = 0;             // standard deviation in grey levels
    uint32_t seed = 1;            // noise generator seed
    int supersample = 8;          // samples per axis where reflectance varies
    int distractors = 0;          // random dark blobs off the boards
};

// A W x H image on a white background with a slight blur and noise, black
// 25 and white 225, four samples per axis: the scenes of the board-location
// tests.
inline RenderParams LocationRenderParams(int W, int H) {
    RenderParams p;
    p.width = W;
    p.height = H;
    p.background = 1.0;
    p.blur = 0.6;
    p.noise = 1;
    p.black = 25;
    p.white = 225;
    p.supersample = 4;
    return p;
}

// Renders the boards (the first board covering a sample wins).
std::vector<uint8_t> Render(const std::vector<PlacedBoard>& boards, const RenderParams& p);

// Ground truth: the design's points mapped by H and then the distortion.
std::vector<Pt2> TruthPoints(const PlacedBoard& b, const Camera& cam);
// Disc boards: the centre of each imaged ellipse (conic H^-T C H^-1), the
// point an edge fit finds under perspective (no distortion).
std::vector<Pt2> EllipseCentres(const PlacedBoard& b);

// Homography helpers.
Mat3 HomographyFrom4(const std::array<Pt2, 4>& from, const std::array<Pt2, 4>& to);
Mat3 HomographyFromPose(const Camera& cam, const std::array<double, 9>& R, const std::array<double, 3>& t);
Pt2 MapH(const Mat3& H, Pt2 p);
Mat3 Inverse(const Mat3& H);
Pt2 Distort(const Camera& cam, Pt2 undistorted);
Pt2 Undistort(const Camera& cam, Pt2 distorted);

// A seeded case: in-plane turn, tilt up to maxTilt degrees, the board filling
// fill of the image (shifted so it may be cut by the border when cut = true),
// blur, noise, contrast, gradient and distortion drawn from the ranges.
struct CaseRanges {
    int width = 640, height = 480;
    double maxTilt = 60;
    double fillMin = 0.3, fillMax = 0.95;
    double blurMax = 2, noiseMax = 8;
    double contrastMin = 40;
    bool gradients = true;
    bool distortion = false;
    bool cut = false;
    double turnStepDeg = 0;  // > 0: turns in multiples of this step
};

struct Case {
    PlacedBoard board;
    RenderParams params;
    double turnDeg = 0, tiltDeg = 0;
};

Case MakeCase(const BoardDesign& design, const CaseRanges& r, uint32_t seed);

// ---------------------------------------------------------------------------
// Coded marks (16 x 16 modules) and their Reed-Solomon code words.
// ---------------------------------------------------------------------------

// GF(2^8) product modulo 0x11D (bit-serial, independent of the library).
uint8_t GfMulRef(uint8_t a, uint8_t b);
// Systematic encoding with roots alpha^0 .. alpha^(checks-1): data[k] becomes
// symbol checks + k of an n = checks + data.size() word (symbol j the
// coefficient of x^j), the checks the remainder of data(x) x^checks.
std::vector<uint8_t> RsEncode(const std::vector<uint8_t>& data, int checks);
// Dark (1) or light (0) per module, row-major 16 x 16, of a mark carrying
// the 24-symbol word: symbols in 4 x 2 groups skipping the four reference
// blocks, most significant bit first, XORed with the chequer (c + r) mod 2.
std::array<uint8_t, 256> CodedMarkModules(const std::vector<uint8_t>& word);
// Image positions of the reference points (2, 2), (14, 2), (10, 14), (2, 14)
// under H (module coordinates -> image pixels, integer-centre convention).
std::array<Pt2, 4> CodedMarkCorners(const Mat3& H);
// White image with marks painted through their homographies (module square
// [0, 16]^2 -> image), supersampled, then blurred and noised.
struct PlacedMark {
    std::array<uint8_t, 256> modules;
    Mat3 H;
};
std::vector<uint8_t> RenderCodedMarks(int width, int height, const std::vector<PlacedMark>& marks, double black,
                                      double white, double blur, double noise, uint32_t seed);

// Coded checkerboards: marks over a rendered checkerboard. A mark fills its
// quad's model square [0, 20]^2 inset by 2 (10 %) on every side, module m at
// model m + 2, so the reference points sit at model (4, 4), (16, 4),
// (12, 16), (4, 16). Its word carries the board id (column, row) of the
// quad's top-left corner and four square-size digits as symbols 23 to 18.
struct CodedMark {
    std::array<uint8_t, 256> modules;
    Mat3 quadH;  // model square [0, 20]^2 -> image pixels
    std::array<int, 2> id;
};
std::vector<uint8_t> CodedMarkWord(int column, int row, const std::array<uint8_t, 4>& digits);
// One mark in every inner white square of a checkerboard design (squares
// whose four corners are inner corners).
std::vector<CodedMark> CodedSquareMarks(const PlacedBoard& b, const std::array<uint8_t, 4>& digits);
// Marks over square blocks: {top-left corner id column, row, squares per
// side (2 or 4)}; the block is painted white around its mark.
std::vector<CodedMark> CodedBlockMarks(const PlacedBoard& b, const std::vector<std::array<int, 3>>& blocks,
                                       const std::array<uint8_t, 4>& digits);
// Paints the marks (clearQuad: the whole quad white first).
void PaintCodedMarks(std::vector<uint8_t>& img, int width, int height, const std::vector<CodedMark>& marks,
                     bool clearQuad, uint8_t black, uint8_t white);
// The reference points of a mark in the image.
std::array<Pt2, 4> CodedMarkQuadReference(const CodedMark& m);

// ---------------------------------------------------------------------------
// Orientation marks painted over a rendered board.
// ---------------------------------------------------------------------------

// Paints a dark bar (grey level `level`) from board point a to board point b,
// halfWidth board units either side, through H (board -> image pixels).
void PaintBar(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 a, Pt2 b, double halfWidth,
              uint8_t level);
// Paints an annulus r0 <= |q - centre| <= r1 (board units; r0 = 0 gives a
// disc) at grey level `level` through H.
// Paints the filled triangle a, b, c (board coordinates) through H.
void PaintTriangle(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 a, Pt2 b, Pt2 c, uint8_t level);
void PaintAnnulus(std::vector<uint8_t>& img, int width, int height, const Mat3& H, Pt2 centre, double r0, double r1,
                  uint8_t level);

// Index of the point of `truth` nearest (x, y), its distance into *dist
// (the first of equally near points; 1e30 and index 0 for an empty list).
inline size_t NearestPoint(const std::vector<Pt2>& truth, double x, double y, double* dist) {
    size_t best = 0;
    double bd = 1e30;
    for (size_t k = 0; k < truth.size(); ++k) {
        const double e = std::hypot(x - truth[k].x, y - truth[k].y);
        if (e < bd) {
            bd = e;
            best = k;
        }
    }
    *dist = bd;
    return best;
}

}  // namespace qxtest

#endif  // QX_TESTS_BOARD_RENDER_H_
