// Corner-level arithmetic of the sharpness and RGB-D calibration scores: the
// grey-level transition width around a board corner, and the reprojection
// error of half-image corners lifted through a registered depth map.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "qxbi_calib_score.h"
#include "qxbs_stat.h"

namespace {
constexpr int32_t kSamples = 49;

// A corner coordinate truncated to its pixel, saturating at the int range's
// ends; a NaN gives 0.
int32_t truncSat(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Corner(const uint8_t* src, int32_t step, QXBI_SIZE size, int32_t x, int32_t y,
                                                 int32_t r, int32_t s) {
    uint32_t v[kSamples] = {};  // missing samples count as 0
    int32_t k = 0;
    // The window's bounds and the sample positions in 64 bits: a corner near
    // the int range's ends, or a large radius or stride, cannot wrap them. A
    // stride below 1 takes no sample (it would walk backwards, out of the
    // image).
    const int64_t x1 = std::min<int64_t>(int64_t{x} + r, size.width - 1);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + r, size.height - 1);
    for (int64_t yy = std::max<int64_t>(int64_t{y} - r, 0); s >= 1 && yy <= y1 && k < kSamples; yy += s)
        for (int64_t xx = std::max<int64_t>(int64_t{x} - r, 0); xx <= x1 && k < kSamples; xx += s)
            v[k++] = src[yy * step + xx];
    _QXBS_SortAscend_32u_I(v, kSamples);
    const double lo = v[0], hi = v[kSamples - 1];
    const double a = std::trunc(0.8 * (hi - lo) + lo), b = std::trunc(0.2 * (hi - lo) + lo);
    int32_t i80 = 0, i20 = 0;
    for (int32_t i = 0; i < kSamples; ++i) {
        if (v[i] <= a) i80 = i;
        if (v[i] <= b) i20 = i;
    }
    i20 = std::max(i20, 2);
    if (i80 == kSamples - 1) return 0;
    return static_cast<uint32_t>(std::trunc(100.0 * std::sqrt(1.0 - (i80 - i20) / 48.0)));
}

uint32_t _QXB3D_BINOSTEREO_SharpnessScore_Image(const uint8_t* src, int32_t step, QXBI_SIZE size, const float* xy,
                                                int32_t corners, int32_t firstCorners, int32_t cols, int32_t rows,
                                                uint32_t score) {
    if (corners < 1 || firstCorners < 1) return score;
    int32_t minX = truncSat(xy[0]), maxX = minX, minY = truncSat(xy[1]), maxY = minY;
    for (int32_t i = 1; i < firstCorners; ++i) {
        const int32_t x = truncSat(xy[2 * i]), y = truncSat(xy[2 * i + 1]);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // Spans of points far apart exceed 31 bits; their difference times the
    // pattern's (below 2^31) stays within 64 bits, and a span over 1 (below
    // 2^32) over 2 fits 32 bits again.
    const int64_t dx = int64_t{maxX} - minX, dy = int64_t{maxY} - minY;
    if (cols < 1 || rows < 1) return score;
    const int32_t g =
        static_cast<int32_t>(((dx - dy) * (int64_t{cols} - rows) > 0) ? std::min(dx / cols, dy / rows) / 2
                                                                      : std::min(dx / rows, dy / cols) / 2);
    const int32_t r = g / 2, s = std::max(r / 3, 1);
    for (int32_t i = 0; i < corners; ++i) {
        const int32_t x = truncSat(xy[2 * i]), y = truncSat(xy[2 * i + 1]);
        score = std::min(score, _QXB3D_BINOSTEREO_SharpnessScore_Corner(src, step, size, x, y, r, s));
    }
    return score;
}

uint32_t _QXB3D_BINOSTEREO_RgbdCalibScore_Pairs(const float* half, const float* full, int32_t n, const uint16_t* depth,
                                                int32_t depthStep, QXBI_SIZE depthSize, const float halfCam[4],
                                                const float p[12], const float fullCam[4], const float dist[4]) {
    if (n < 1) return 0;
    double sum = 0.0;
    int32_t valid = 0;
    for (int32_t k = 0; k < n; ++k) {
        const float x = half[2 * k], y = half[2 * k + 1];
        const float fx0 = std::floor(x), fy0 = std::floor(y);
        if (!(fx0 >= 0.0f && fy0 >= 0.0f && fx0 + 1.0f < static_cast<float>(depthSize.width) &&
              fy0 + 1.0f < static_cast<float>(depthSize.height)))
            continue;
        const int32_t ix = static_cast<int32_t>(fx0), iy = static_cast<int32_t>(fy0);
        const uint16_t* row = depth + static_cast<ptrdiff_t>(iy) * depthStep;
        const float d00 = row[ix], d10 = row[ix + 1], d01 = row[ix + depthStep], d11 = row[ix + 1 + depthStep];
        const float fx = x - fx0, fy = y - fy0;
        const float d = (d00 * (1 - fx) + d10 * fx) * (1 - fy) + (d01 * (1 - fx) + d11 * fx) * fy;
        if (!(d00 >= 1.0f) || std::trunc(d) - d00 > 100.0f) continue;
        // A depth below 1 is no depth: a neighbour that holds none but has a
        // weight in the interpolation would blend a hole into the corner's
        // depth. Such a corner has no depth, like one whose own pixel holds
        // none.
        if ((fx > 0.0f && !(d10 >= 1.0f)) || (fy > 0.0f && !(d01 >= 1.0f)) ||
            (fx > 0.0f && fy > 0.0f && !(d11 >= 1.0f)))
            continue;
        const float X = (x - halfCam[2]) * d / (halfCam[0] + FLT_EPSILON);
        const float Y = (y - halfCam[3]) * d / (halfCam[1] + FLT_EPSILON);
        const float Z = d;
        const float w = p[8] * X + p[9] * Y + p[10] * Z + p[11] + FLT_EPSILON;
        const float u = (p[0] * X + p[1] * Y + p[2] * Z + p[3]) / w;
        const float v = (p[4] * X + p[5] * Y + p[6] * Z + p[7]) / w;
        const float r2 = u * u + v * v;
        const float q = 1 + dist[0] * r2 + dist[1] * r2 * r2;
        const float ud = u * q + 2 * dist[2] * u * v + dist[3] * (r2 + 2 * u * u);
        const float vd = v * q + 2 * dist[3] * u * v + dist[2] * (r2 + 2 * v * v);
        const double px = fullCam[0] * ud + fullCam[2], py = fullCam[1] * vd + fullCam[3];
        const double e = std::hypot(px - full[2 * k], py - full[2 * k + 1]);
        if (!std::isfinite(e)) continue;
        sum += e;
        ++valid;
    }
    // More than 80 % of the pairs must be valid. Compared exactly in integers:
    // 8 / 10 rounded to single precision lies just above 0.8 and would pass.
    if (valid == 0 || static_cast<int64_t>(valid) * 5 <= static_cast<int64_t>(n) * 4) return 0;
    const double mean = sum / valid;
    if (mean >= 5.0) return 0;
    return static_cast<uint32_t>(std::trunc(100.0 - mean * 100.0 / 5.0));
}

}  // extern "C"
