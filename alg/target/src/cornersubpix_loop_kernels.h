// The per-iteration steps of the sub-pixel corner refinement outside the
// edge-line mask: the bilinear patch, its gradients (3 x 3 smoothing first
// in the edge-line form, then both Sobel derivatives) and the weighted sums
// over the window. The plain forms are in cornersubpix.cpp; the AVX2 and
// AVX-512 forms give the same bits (the same single-precision operations in
// the same order per element; the sums stay sums in pixel order). The
// scalar bodies below have internal linkage: the vector files compile them
// too, for their tails.
#ifndef QX_CORNERSUBPIX_LOOP_KERNELS_H_
#define QX_CORNERSUBPIX_LOOP_KERNELS_H_

#include <cstdint>

#include "qxb_base.h"

namespace qx::target {

// Where the bilinear patch of a point lies: its first sample mixes the pixels
// (ix - 1, iy - 1) and (ix, iy) with the weights fx (right) and fy (down),
// gx = 1 - fx and gy = 1 - fy.
struct PatchPlace {
    int32_t ix, iy;
    float fx, fy, gx, gy;
};

// The five sums of the refinement's 2 x 2 system.
struct WindowSums {
    float a, b, c, bx, by;
};

// getPatch (cornersubpix.cpp) in AVX2 lanes: the pw x ph patch of the point
// (x, y) into `patch`, `rowMix` a row buffer of pw + 1 floats. 0 (nothing
// written) when the patch would leave the image.
int32_t getPatchAvx2(const uint8_t* img, int32_t step, QXBI_SIZE size, float* patch, int32_t pw, int32_t ph, float x,
                     float y, float* rowMix);

// The derivatives of the pw x ph patch (pw, ph >= 3) in one pass over its
// rows, AVX2 form: with `smooth` not null each row of the patch is smoothed
// into it (smoothPatch's sums; the outermost rows and columns keep the
// samples) just before the derivative row that reads it last; then gx the
// Sobel derivative to the right (_QXBI_FilterSobelVert_32f_C1R's sum) and gy
// the one downwards (_QXBI_FilterSobelHori_32f_C1R's), 0 on the outermost
// rows and columns.
void patchGradientsAvx2(const float* patch, float* smooth, float* gx, float* gy, int32_t pw, int32_t ph);

// The window sums of the refinement (windowSums in cornersubpix.cpp), AVX2
// form: the terms of eight pixels at a time, those of the pixels added
// packed in pixel order into lists that the sums then take in that order.
// With `mask` (the edge-line form) only the
// pixels of nonzero mask bytes are added, and only the groups of eight that
// hold one get their terms formed: a pixel's weight is w times its mask
// byte, 1 for the pixels added (w x 1 is w, so w is taken as it is) and 0
// for the others, whose terms are +0 or -0 and leave the sums as they are
// (they start at +0 and never turn -0, see addSelected3). wwin: the
// (2 ww + 1) x (2 wh + 1) weights; gx, gy, mask: patch planes of row step
// 2 ww + 3. sums: the sums to add to.
void windowSumsAvx2(const float* wwin, const uint8_t* mask, const float* gx, const float* gy, int32_t ww, int32_t wh,
                    WindowSums* sums);

namespace {

// The patch place of the point (x, y) for a pw x ph patch; 0 when the patch
// would leave the image.
inline int32_t patchPlace(QXBI_SIZE size, int32_t pw, int32_t ph, float x, float y, PatchPlace* at) {
    const float X0 = x - static_cast<float>(pw - 1) * 0.5f;
    const float Y0 = y - static_cast<float>(ph - 1) * 0.5f;
    // Range tests in float first (a start that is not finite fails here), so
    // the integer conversions are defined; X0 < 1 is exactly ix < 1.
    if (!(X0 >= 1.0f) || !(Y0 >= 1.0f) || !(X0 < static_cast<float>(size.width)) ||
        !(Y0 < static_cast<float>(size.height)))
        return 0;
    const int32_t ix = static_cast<int32_t>(X0), iy = static_cast<int32_t>(Y0);
    float fx = X0 - static_cast<float>(ix);
    const float fy = Y0 - static_cast<float>(iy);
    if (fx < 0.0001f) fx = 0.0001f;
    if (static_cast<int64_t>(ix) + pw >= size.width || static_cast<int64_t>(iy) + ph >= size.height) return 0;
    *at = PatchPlace{ix, iy, fx, fy, 1.0f - fx, 1.0f - fy};
    return 1;
}

// The row mix of the two image rows r0, r1 at k: r0(k) (1 - fy) + r1(k) fy.
inline float rowMixAt(const uint8_t* r0, const uint8_t* r1, const PatchPlace& at, int32_t k) {
    return static_cast<float>(r0[k]) * at.gy + static_cast<float>(r1[k]) * at.fy;
}

// Sample k of a patch row from its row mix v: v(k) (1 - fx) + v(k + 1) fx.
inline float sampleAt(const float* v, const PatchPlace& at, int32_t k) { return v[k] * at.gx + v[k + 1] * at.fx; }

// The Sobel derivatives of pixel x of row m (rows a above, b below), summed
// left to right as the filters sum them: to the right
// (m2 + m2) + a2 + b2 - a0 - (m0 + m0) - b0, downwards
// (b1 + b1) + b0 + b2 - a0 - (a1 + a1) - a2.
inline float sobelRight(const float* a, const float* m, const float* b, int32_t x) {
    return (m[x + 1] + m[x + 1]) + a[x + 1] + b[x + 1] - a[x - 1] - (m[x - 1] + m[x - 1]) - b[x - 1];
}
inline float sobelDown(const float* a, const float* b, int32_t x) {
    return (b[x] + b[x]) + b[x - 1] + b[x + 1] - a[x - 1] - (a[x] + a[x]) - a[x + 1];
}

}  // namespace
}  // namespace qx::target

#endif  // QX_CORNERSUBPIX_LOOP_KERNELS_H_
