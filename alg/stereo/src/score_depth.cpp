// Depth scores: the share of samples with a depth over the blocks of a region
// (process type 3) or over several regions (process type 13).
#include <algorithm>
#include <climits>
#include <cstdint>

#include "binostereo_internal.h"
#include "qxb3d_binostereo_fuse.h"

namespace {

// Region rules shared by both scores: origin inside, region within the image
// and at least 3 x 3.
bool regionOk(QXBI_SIZE img, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (x < 0 || y < 0 || x > img.width || y > img.height) {
        return false;
    }
    if (static_cast<int64_t>(x) + w > img.width || static_cast<int64_t>(y) + h > img.height) {
        return false;
    }
    return w >= 3 && h >= 3;
}

// Percentage of non-zero samples of a block with pixels, rows `step` samples
// apart (a 64-bit step: the one-region score takes unsigned 32-bit steps).
// The quotient is taken exactly in integers and truncated: in single
// precision count x 100 is rounded once it passes 2^24, and a fully covered
// block of some 170 000 samples or more came out as 99.
int32_t validPercent(const uint16_t* block, int64_t step, QXBI_SIZE size) {
    int64_t n = 0;
    for (int32_t y = 0; y < size.height; ++y) {
        const uint16_t* row = block + static_cast<ptrdiff_t>(y) * step;
        for (int32_t x = 0; x < size.width; ++x) {
            n += row[x] != 0;
        }
    }
    const int64_t area = static_cast<int64_t>(size.width) * size.height;
    return area > 0 ? static_cast<int32_t>(n * 100 / area) : 0;
}

// Percentage of a block, or -1 when the block has no pixels.
int32_t blockPercent(const uint16_t* depth, int64_t step, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w < 1 || h < 1) {
        return -1;
    }
    return validPercent(depth + y * step + x, step, QXBI_SIZE{w, h});
}

}  // namespace

extern "C" {

void _QXB3D_BINOSTEREO_ValidDepthPercent(const uint16_t* block, int32_t step, QXBI_SIZE size, int32_t* percent) {
    *percent = validPercent(block, step, size);
}

void _QXB3D_BINOSTEREO_DepthScore(const uint16_t* depth, uint32_t step, QXBI_SIZE size, uint32_t, uint32_t,
                                  int32_t* score, QXBI_SIZE origin, QXBI_SIZE regionSize) {
    const int32_t x = origin.width;
    const int32_t y = origin.height;
    const int32_t X0 = std::max(x, 1);
    const int32_t Y0 = std::max(y, 1);
    const int32_t X1 = x + regionSize.width < size.width ? x + regionSize.width - 1 : size.width - 1;
    const int32_t Y1 = y + regionSize.height < size.height ? y + regionSize.height - 1 : size.height - 1;
    const int32_t bx = (X1 - X0 + 1) / 3;
    const int32_t by = (Y1 - Y0 + 1) / 3;
    int32_t best = INT32_MAX;
    bool any = false;
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t w = std::min(bx, X1 - X0 - j * bx);
            const int32_t h = std::min(by, Y1 - Y0 - i * by);
            const int32_t p = blockPercent(depth, step, X0 + j * bx, Y0 + i * by, w, h);
            if (p >= 0) {
                best = std::min(best, p);
                any = true;
            }
        }
    }
    *score = any ? best : 0;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScore(const uint16_t* depth, uint32_t step, QXBI_SIZE size, uint32_t window,
                                           uint32_t D, int32_t* score, QXBI_SIZE origin, QXBI_SIZE regionSize) {
    if (depth == nullptr || score == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    // A step below the width would run the region's rows past the map (the
    // multi-region score refuses it too).
    if (!regionOk(size, origin.width, origin.height, regionSize.width, regionSize.height) ||
        static_cast<int64_t>(step) < size.width) {
        return QXB_STS_ERR_BAD_ARG;
    }
    _QXB3D_BINOSTEREO_DepthScore(depth, step, size, window, D, score, origin, regionSize);
    return QXB_STS_OK;
}

void _QXB3D_BINOSTEREO_DepthScore_MultiROI(const uint16_t* depth, int32_t step, QXBI_SIZE size, uint32_t, uint32_t,
                                           int32_t count, const int32_t* regions, int32_t* score) {
    int32_t s = 100;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t* r = regions + 4 * k;
        const int32_t x = std::max(r[0], 1);
        const int32_t y = std::max(r[1], 1);
        const int32_t p =
            blockPercent(depth, step, x, y, std::min(r[2], size.width - x), std::min(r[3], size.height - y));
        if (p >= 0) {
            s = std::min(s, p);
        }
    }
    *score = s;
}

QXB_ALG_STATUS QXB3D_BINOSTEREO_DepthScore_MultiROI(const uint16_t* depth, int32_t step, QXBI_SIZE size,
                                                    uint32_t window, uint32_t D, int32_t count, const int32_t* regions,
                                                    int32_t* score) {
    if (depth == nullptr || score == nullptr || (count >= 1 && regions == nullptr)) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (count > 9 || step < size.width) {
        return QXB_STS_ERR_BAD_ARG;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t* r = regions + 4 * k;
        if (!regionOk(size, r[0], r[1], r[2], r[3])) {
            return QXB_STS_ERR_BAD_ARG;
        }
    }
    _QXB3D_BINOSTEREO_DepthScore_MultiROI(depth, step, size, window, D, count, regions, score);
    return QXB_STS_OK;
}

}  // extern "C"
