// Shared helpers of the orientation-mark detectors and the corner-bar
// detector.
#include "qxbi_orientmark.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "homo_internal.h"
#include "qxbi_cbsort.h"
#include "qxbi_circleboard.h"
#include "qxbi_median.h"
#include "qx_scratch.h"

namespace {

using qx::common::countOf;
using qx::common::ScratchCarver;
using qx::target::kEps32;

uint64_t sortScratch() {
    uint64_t a = 0, b = 0;
    QXBI_CB_long_width_short_height_BufferSize(&a, QXB_CALIB_SIGN_MAX_POINTS);
    QXBI_CB_corner_row_low_sort_BufferSize(&b, QXB_CALIB_SIGN_MAX_POINTS);
    return std::max(a, b);
}

struct SignBlocks {
    uint8_t* median;
    uint8_t* binary;
    uint32_t* integral;
    uint8_t* sortBuf;
    uint64_t total;  // UINT64_MAX when the layout does not fit 64 bits
};

// The mark reader's blocks for an image of `size` from `scratch` (null:
// sizes only).
SignBlocks signCarve(QXBI_SIZE size, void* scratch) {
    const uint64_t wh = countOf(size.width) * countOf(size.height);  // both below 2^31
    ScratchCarver c(scratch);
    SignBlocks b{};
    b.median = c.take<uint8_t>(wh);
    b.binary = c.take<uint8_t>(wh);
    b.integral = c.take<uint32_t>(wh);
    b.sortBuf = c.take<uint8_t>(sortScratch());
    b.total = c.overflow() ? UINT64_MAX : c.bytes();
    return b;
}

int roundHalfUp(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

// Length measure of the first dark run longer than the limit along a scan,
// 0 when there is none. v(k) reads the binary value of scan position k.
template <class Pos>
float firstRun(const Pos* pos, int count, const uint8_t* bin, int w) {
    auto dark = [&](int k) { return bin[pos[k].y * w + pos[k].x] == 0; };
    int k = 1;
    while (k < count) {
        if (!(dark(k) && !dark(k - 1))) {
            ++k;
            continue;
        }
        const int s = k;
        int e = -1;
        for (int j = s + 1; j + 1 < count; ++j) {
            if (dark(j) && !dark(j + 1)) {
                e = j;
                break;
            }
        }
        if (e < 0) return 0.0f;
        const float dx = static_cast<float>(pos[e].x - pos[s].x), dy = static_cast<float>(pos[e].y - pos[s].y);
        const float meas = std::sqrt(dx * dx * dx * dx + dy * dy * dy * dy);
        if (meas > 12.0f) return meas;
        k = e + 1;
    }
    return 0.0f;
}

struct IPos {
    int x, y;
};

// Scans the diagonal line outward from `corner` (away from `inner`) and
// returns the measure of its first long dark run.
// A scan starts 10 pixels beyond its rounded start coordinate and stops at
// the image border, so a coordinate farther than 16 pixels outside [0, limit)
// gives no scan position. Testing that first also keeps a non-finite or huge
// coordinate away from the integer rounding.
bool nearImage(float v, int limit) {
    return v > -16.0f && static_cast<double>(v) < std::min(static_cast<double>(limit) + 16.0, 2.0e9);
}

float scanLine(const float line[3], const float* corner, const float* inner, const uint8_t* bin, int w, int h,
               IPos* pos) {
    const float a = line[0], b = line[1], c = line[2];
    int count = 0;
    // A steep line (more than 45 degrees from the horizontal) is scanned
    // along y with x taken from the line. Stepping x instead moves y by more
    // than a pixel a step, skips thin dark runs and starts the scan up to 100
    // pixels along the line beyond the corner, past the mark; a fixed column
    // leaves a line a few degrees off the vertical, and the mark on it, within
    // a few dozen pixels. Only an exactly vertical line (or no line at all,
    // from two equal points) keeps the column of the corner.
    const bool steep = std::fabs(b) < std::fabs(a);
    if (std::fabs(b) < 0.1f && (b == 0.0f || !steep)) {
        if (!nearImage(corner[0], w) || !nearImage(corner[1], h)) return 0.0f;
        const int x = roundHalfUp(corner[0]);
        if (x < 0 || x >= w) return 0.0f;
        const bool down = inner[1] < corner[1];
        const int dir = down ? 1 : -1;
        for (int y = roundHalfUp(corner[1]) + 10 * dir; y > 0 && y < h - 1; y += dir) pos[count++] = {x, y};
    } else if (steep) {
        if (!nearImage(corner[0], w) || !nearImage(corner[1], h)) return 0.0f;
        const bool down = inner[1] < corner[1];
        const int dir = down ? 1 : -1;
        for (int y = roundHalfUp(corner[1]) + 10 * dir; y > 0 && y < h - 1; y += dir) {
            const float fx = (-c - b * static_cast<float>(y)) / a + 0.5f;
            if (!(fx >= 0.0f && fx < static_cast<float>(w))) break;
            pos[count++] = {static_cast<int>(fx), y};
        }
    } else {
        if (!nearImage(corner[0], w)) return 0.0f;
        const bool right = inner[0] <= corner[0];
        const int dir = right ? 1 : -1;
        for (int x = roundHalfUp(corner[0]) + 10 * dir; x > 0 && x < w - 1; x += dir) {
            const float fy = (-c - a * static_cast<float>(x)) / b + 0.5f;
            if (!(fy >= 0.0f && fy < static_cast<float>(h))) break;
            pos[count++] = {x, static_cast<int>(fy)};
        }
    }
    return firstRun(pos, count, bin, w);
}

const float* findPoint(const float* pts, const int32_t* ids, int n, int c, int r) {
    for (int i = 0; i < n; ++i) {
        if (ids[2 * i] == c && ids[2 * i + 1] == r) return pts + 2 * i;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void QXB_CALIB_points_orient_transform(int32_t* pts, QXBI_SIZE size, int32_t n, int32_t code) {
    // Differences are formed modulo 2^32: ids and sizes may be any int32, and
    // a difference that leaves the int32 range wraps instead of overflowing.
    const uint32_t W1 = static_cast<uint32_t>(size.width) - 1u, H1 = static_cast<uint32_t>(size.height) - 1u;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t x = static_cast<uint32_t>(pts[2 * i]), y = static_cast<uint32_t>(pts[2 * i + 1]);
        uint32_t nx = x, ny = y;
        switch (code) {
            case 0:
                nx = y;
                ny = x;
                break;
            case 1:
                break;
            case 2:
                nx = W1 - x;
                break;
            case 3:
                nx = y;
                ny = W1 - x;
                break;
            case 4:
                nx = H1 - y;
                ny = W1 - x;
                break;
            case 5:
                nx = W1 - x;
                ny = H1 - y;
                break;
            case 6:
                ny = H1 - y;
                break;
            case 7:
                nx = H1 - y;
                ny = x;
                break;
            default:
                return;
        }
        pts[2 * i] = static_cast<int32_t>(nx);
        pts[2 * i + 1] = static_cast<int32_t>(ny);
    }
}

void QXB_CALIB_template_sad_map_8u(const uint8_t* img, QXBI_SIZE size, const uint8_t* tmpl, QXBI_SIZE tsize, int32_t x0,
                                   int32_t y0, int32_t stepX, int32_t stepY, uint8_t* map, QXBI_SIZE* mapSize) {
    mapSize->width = 0;
    mapSize->height = 0;
    // The block is read with an odd row length; an even template would be
    // read past its end, so only odd sizes are taken.
    if (stepX < 1 || stepY < 1 || tsize.width < 1 || tsize.height < 1 || size.width < 1 || size.height < 1 ||
        (tsize.width & 1) == 0 || (tsize.height & 1) == 0)
        return;
    const int32_t hw = tsize.width / 2, hh = tsize.height / 2;
    const int32_t bw = (tsize.width & ~1) + 1, bh = 2 * hh + 1;
    const int32_t area = tsize.width * tsize.height;
    // Positions are stepped in 64 bits: a start far outside the image or a
    // step near the int32 range would overflow 32-bit sums.
    int32_t cols = 0, rows = 0;
    for (int64_t x = x0; x + hw < size.width; x += stepX) ++cols;
    for (int64_t y = y0; y + hh < size.height; y += stepY, ++rows) {
        int32_t c = 0;
        for (int64_t x = x0; x + hw < size.width; x += stepX, ++c) {
            int64_t sum = 0;
            for (int32_t j = 0; j < bh; ++j) {
                const int64_t iy = std::clamp<int64_t>(y - hh + j, 0, size.height - 1);
                const uint8_t* row = img + iy * size.width;
                const uint8_t* trow = tmpl + static_cast<int64_t>(j) * bw;
                for (int32_t i = 0; i < bw; ++i) {
                    const int64_t ix = std::clamp<int64_t>(x - hw + i, 0, size.width - 1);
                    sum += std::abs(static_cast<int32_t>(row[ix]) - static_cast<int32_t>(trow[i]));
                }
            }
            map[static_cast<int64_t>(rows) * cols + c] = static_cast<uint8_t>(sum / area);
        }
    }
    mapSize->width = cols;
    mapSize->height = rows;
}

void QXB_CALIB_warp_patch_homo_8u(const uint8_t* img, QXBI_SIZE size, const float H[9], uint8_t* out,
                                  QXBI_SIZE outSize) {
    const int32_t W = size.width, Hh = size.height;
    for (int32_t v = 0; v < outSize.height; ++v) {
        float X = H[1] * static_cast<float>(v) + H[2];
        float Y = H[4] * static_cast<float>(v) + H[5];
        float Z = H[7] * static_cast<float>(v) + H[8];
        uint8_t* o = out + static_cast<int64_t>(v) * outSize.width;
        for (int32_t u = 0; u < outSize.width; ++u, X += H[0], Y += H[3], Z += H[6]) {
            const float x = X / Z, y = Y / Z;
            if (!std::isfinite(x) || !std::isfinite(y) || x < -1.0f || y < -1.0f || x >= static_cast<float>(W) ||
                y >= static_cast<float>(Hh)) {
                o[u] = 0;
                continue;
            }
            const int32_t ix = static_cast<int32_t>(std::floor(x)), iy = static_cast<int32_t>(std::floor(y));
            if (ix < 0 || ix + 1 >= W || iy < 0 || iy + 1 >= Hh) {
                o[u] = 0;
                continue;
            }
            const int32_t fx = static_cast<int32_t>(16.0f * (x - static_cast<float>(ix)));
            const int32_t fy = static_cast<int32_t>(16.0f * (y - static_cast<float>(iy)));
            const uint8_t* p = img + static_cast<int64_t>(iy) * W + ix;
            const int32_t top = (16 - fx) * p[0] + fx * p[1];
            const int32_t bot = (16 - fx) * p[W] + fx * p[W + 1];
            o[u] = static_cast<uint8_t>((top * (16 - fy) + bot * fy) >> 8);
        }
    }
}

void QXB_CALIB_line_from_two_points(float line[3], const float p1[2], const float p2[2]) {
    const float dx = p1[0] - p2[0], dy = p1[1] - p2[1];
    const float sq = dx * dx + dy * dy;
    const float d = std::sqrt(sq) + kEps32;
    const float a = (p1[1] - p2[1]) / d, b = (p2[0] - p1[0]) / d;
    const float c = -(a * (p1[0] + p2[0]) / 2 + b * (p1[1] + p2[1]) / 2);
    // Finite points more than 1.8e19 apart overflow the squared distance (the
    // normal would vanish), and points near FLT_MAX the midpoint sum: only
    // there the line is formed in double precision.
    const bool finitePoints =
        std::isfinite(p1[0]) && std::isfinite(p1[1]) && std::isfinite(p2[0]) && std::isfinite(p2[1]);
    if (finitePoints && (!std::isfinite(sq) || !std::isfinite(c))) {
        const double ddx = static_cast<double>(p1[0]) - p2[0], ddy = static_cast<double>(p1[1]) - p2[1];
        const double dd = std::sqrt(ddx * ddx + ddy * ddy) + kEps32;
        const double da = ddy / dd, db = -ddx / dd;
        line[0] = static_cast<float>(da);
        line[1] = static_cast<float>(db);
        line[2] = static_cast<float>(
            -(da * (static_cast<double>(p1[0]) + p2[0]) / 2 + db * (static_cast<double>(p1[1]) + p2[1]) / 2));
        return;
    }
    line[0] = a;
    line[1] = b;
    line[2] = c;
}

void QXB_CALIB_sign_template_rotate(const uint8_t* src, uint8_t* dst, int32_t mode) {
    std::memset(dst, 0, 33 * 33);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            int nx, ny;
            switch (mode) {
                case 1:
                    nx = x;
                    ny = y;
                    break;
                case 2:
                    nx = 32 - y;
                    ny = x;
                    break;
                case 3:
                    nx = 32 - x;
                    ny = 32 - y;
                    break;
                case 4:
                    nx = y;
                    ny = 32 - x;
                    break;
                default:
                    return;
            }
            dst[ny * 33 + nx] = src[y * 33 + x];
        }
}

void _QXB_CALIB_checkerboard_corner_sign_BufferSize_8u(uint64_t* size, QXBI_SIZE imgSize) {
    *size = signCarve(imgSize, nullptr).total;
}

int32_t _QXB_CALIB_checkerboard_corner_sign(const uint8_t* img, int32_t step, QXBI_SIZE size, const float* ptsIn,
                                            const int32_t* idsIn, QXBI_SIZE patternIn, int32_t n, float* ptsOut,
                                            int32_t* idsOut, QXBI_SIZE* patternOut, void* scratch) {
    // The blocks hold u32 and i32 arrays: a scratch off that boundary is
    // refused before anything is written.
    if (n < 4 || n > QXB_CALIB_SIGN_MAX_POINTS || size.width < 3 || size.height < 3 || !qx::target::aligned4(scratch))
        return 0;
    std::memmove(ptsOut, ptsIn, sizeof(float) * 2 * static_cast<size_t>(n));
    std::memmove(idsOut, idsIn, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    QXBI_SIZE pat = patternIn;
    const SignBlocks b = signCarve(size, scratch);
    uint8_t* const median = b.median;
    uint8_t* const binary = b.binary;
    uint32_t* const integral = b.integral;
    uint8_t* const sortBuf = b.sortBuf;
    QXBI_CB_long_width_short_height(ptsOut, idsOut, &pat, n, sortBuf);
    const int Nc = pat.width, Nr = pat.height;
    if (Nc < 2 || Nr < 2) return 0;

    const int cc[4][4] = {
        {0, 0, 1, 1}, {Nc - 1, 0, Nc - 2, 1}, {0, Nr - 1, 1, Nr - 2}, {Nc - 1, Nr - 1, Nc - 2, Nr - 2}};
    const float* corner[4];
    const float* inner[4];
    for (int i = 0; i < 4; ++i) {
        corner[i] = findPoint(ptsOut, idsOut, n, cc[i][0], cc[i][1]);
        inner[i] = findPoint(ptsOut, idsOut, n, cc[i][2], cc[i][3]);
        if (!corner[i] || !inner[i]) return 0;
    }

    _QXBI_FilterMedian3x3_8u_C1R(img, step, median, size.width, size);
    QXBI_Common_adaptive_threshold(median, integral, binary, size, size.width / 8);

    // Scan positions reuse the integral image's memory (no longer needed).
    IPos* pos = reinterpret_cast<IPos*>(integral);
    float value[4];
    for (int i = 0; i < 4; ++i) {
        float line[3];
        QXB_CALIB_line_from_two_points(line, corner[i], inner[i]);
        value[i] = scanLine(line, corner[i], inner[i], binary, size.width, size.height, pos);
    }
    int k = 0;
    for (int i = 1; i < 4; ++i) {
        if (value[i] > value[k]) k = i;
    }
    if (Nc != Nr && (k == 1 || k == 2)) return 0;
    for (int i = 0; i < n; ++i) {
        const int32_t c = idsOut[2 * i], r = idsOut[2 * i + 1];
        int32_t nc = c, nr = r;
        switch (k) {
            case 1:
                nc = r;
                nr = Nc - 1 - c;
                break;
            case 2:
                nc = Nr - 1 - r;
                nr = c;
                break;
            case 3:
                nc = Nc - 1 - c;
                nr = Nr - 1 - r;
                break;
            default:
                break;
        }
        idsOut[2 * i] = nc;
        idsOut[2 * i + 1] = nr;
    }
    QXBI_CB_corner_row_low_sort(ptsOut, idsOut, n, sortBuf);
    *patternOut = pat;
    return 1;
}

}  // extern "C"
