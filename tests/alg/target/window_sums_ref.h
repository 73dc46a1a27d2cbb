// The window sums of the sub-pixel refinement computed pixel by pixel: the
// reference the fused mask-and-sum kernels are checked against.
#ifndef QX_TESTS_ALG_TARGET_WINDOW_SUMS_REF_H
#define QX_TESTS_ALG_TARGET_WINDOW_SUMS_REF_H

#include <cstddef>
#include <cstdint>

#include "cornersubpix_loop_kernels.h"

namespace cbref {

// The window sums over `mask` in raster order of the window: the pixels of
// nonzero mask bytes, weight w times the mask byte, the five terms as the
// plain form forms them (it skips the pixels off the mask too: with finite
// gradients they add +0 or -0, with infinite ones NaN). gx, gy and mask are
// planes of row step pw with the window one pixel in; wwin holds the
// (2 ww + 1)^2 weights.
inline qx::target::WindowSums maskedWindowSums(const float* gx, const float* gy, const uint8_t* mask, int32_t pw,
                                               int32_t ww, const float* wwin) {
    const int32_t nw = 2 * ww + 1;
    qx::target::WindowSums s{0, 0, 0, 0, 0};
    for (int32_t j = 0; j < nw; ++j)
        for (int32_t i = 0; i < nw; ++i) {
            const size_t at = static_cast<size_t>((j + 1) * pw + i + 1);
            if (mask[at] == 0) continue;
            const float w = wwin[static_cast<size_t>(j * nw + i)] * static_cast<float>(mask[at]);
            const float x = gx[at], y = gy[at];
            const float dx = static_cast<float>(i - ww), dy = static_cast<float>(j - ww);
            const float gxx = x * x, gxy = x * y, gyy = y * y;
            s.a += w * gxx;
            s.b += w * gxy;
            s.c += w * gyy;
            s.bx += w * (gxx * dx + gxy * dy);
            s.by += w * (gxy * dx + gyy * dy);
        }
    return s;
}

}  // namespace cbref

#endif  // QX_TESTS_ALG_TARGET_WINDOW_SUMS_REF_H
