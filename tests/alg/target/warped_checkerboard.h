// A checkerboard of cols x rows squares seen through the homography H (board
// squares to pixels), rendered at 2x2 samples per pixel with a brightness
// ramp across the image and a fixed noise of up to +-noiseHalf levels
// derived from the position and the seed. Outside the board and its one
// square wide white border the image is grey (128).
#ifndef QX_TESTS_ALG_TARGET_WARPED_CHECKERBOARD_H_
#define QX_TESTS_ALG_TARGET_WARPED_CHECKERBOARD_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxtest {

inline std::vector<uint8_t> RenderWarpedCheckerboard(int32_t w, int32_t h, int32_t cols, int32_t rows,
                                                     const double H[9], uint32_t seed, uint32_t noiseHalf) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * static_cast<size_t>(h));
    // The inverse homography (adjugate) maps pixels back to the board.
    const double inv[9] = {H[4] * H[8] - H[5] * H[7], H[2] * H[7] - H[1] * H[8], H[1] * H[5] - H[2] * H[4],
                           H[5] * H[6] - H[3] * H[8], H[0] * H[8] - H[2] * H[6], H[2] * H[3] - H[0] * H[5],
                           H[3] * H[7] - H[4] * H[6], H[1] * H[6] - H[0] * H[7], H[0] * H[4] - H[1] * H[3]};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double acc = 0;
            for (int32_t s = 0; s < 4; ++s) {
                const double px = x + 0.25 + 0.5 * (s & 1), py = y + 0.25 + 0.5 * (s >> 1);
                const double z = inv[6] * px + inv[7] * py + inv[8];
                const double u = (inv[0] * px + inv[1] * py + inv[2]) / z;
                const double v = (inv[3] * px + inv[4] * py + inv[5]) / z;
                double val = 128;
                if (u >= -1 && v >= -1 && u < cols + 1 && v < rows + 1) {
                    const bool dark =
                        ((static_cast<int32_t>(std::floor(u)) + static_cast<int32_t>(std::floor(v))) & 1) != 0;
                    val = (u < 0 || v < 0 || u >= cols || v >= rows) ? 215 : dark ? 40 : 215;
                }
                acc += val * (0.85 + 0.15 * x / w);
            }
            const double noise =
                static_cast<double>(((x * 7919 + y * 104729 + x * y * 31) ^ seed) % (2 * noiseHalf + 1)) -
                static_cast<double>(noiseHalf);
            img[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::min(255.0, std::max(0.0, acc / 4 + noise)) + 0.5);
        }
    return img;
}

}  // namespace qxtest

#endif  // QX_TESTS_ALG_TARGET_WARPED_CHECKERBOARD_H_
