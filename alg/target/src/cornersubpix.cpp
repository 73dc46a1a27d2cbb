// Sub-pixel corner refinement (plain and edge-line forms) and the edge
// direction search.
#include "qxbi_cornersubpix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "cornersubpix_edge.h"
#include "cornersubpix_loop_kernels.h"
#include "qxb_base.h"
#include "qxbi_morph.h"
#include "qx_scratch.h"
#include "qx_simd.h"

namespace {

using namespace qx::target;

constexpr float kEps32 = 1.1920929e-7f;

using qx::common::countOf;
using qx::common::ScratchCarver;

// The refinement's blocks for a window from `scratch` (null: sizes only):
// eleven float planes and two byte planes of (2 w + 5) x (2 h + 5) samples.
// *bytes is UINT64_MAX when the planes do not fit 64 bits.
SubpixBlocks carve(void* scratch, QXBI_SIZE win, uint64_t* bytes = nullptr) {
    const uint64_t cols = countOf(2 * static_cast<int64_t>(win.width) + 5);
    const uint64_t rows = countOf(2 * static_cast<int64_t>(win.height) + 5);
    ScratchCarver c(scratch);
    float* f[11];
    for (float*& q : f) q = c.take<float>(rows, cols);
    SubpixBlocks b{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], nullptr, nullptr};
    b.mask = c.take<uint8_t>(rows, cols);
    b.radial = c.take<uint8_t>(rows, cols);
    if (bytes != nullptr) *bytes = c.overflow() ? UINT64_MAX : c.bytes();
    return b;
}

// Bilinear patch of pw x ph samples one pixel up and left of a patch
// centred on (x, y). 0 when it would leave the image.
int32_t getPatch(const uint8_t* img, int32_t step, QXBI_SIZE size, float* patch, int32_t pw, int32_t ph, float x,
                 float y, float* rowMix) {
    PatchPlace at;
    if (!patchPlace(size, pw, ph, x, y, &at)) return 0;
    // Per row: the row mix v(k) = r0(k) (1 - fy) + r1(k) fy for k = 0..pw,
    // then out(k) = v(k) (1 - fx) + v(k + 1) fx, four at a time in SSE2 lanes.
    const __m128 vgx = _mm_set1_ps(at.gx), vfx = _mm_set1_ps(at.fx), vgy = _mm_set1_ps(at.gy), vfy = _mm_set1_ps(at.fy);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t j = 0; j < ph; ++j) {
        const uint8_t* r0 = img + static_cast<int64_t>(at.iy - 1 + j) * step + (at.ix - 1);
        const uint8_t* r1 = r0 + step;
        float* out = patch + static_cast<int64_t>(j) * pw;
        int32_t k = 0;
        for (; k + 4 <= pw + 1; k += 4) {
            int32_t b0, b1;
            std::memcpy(&b0, r0 + k, 4);
            std::memcpy(&b1, r1 + k, 4);
            const __m128 f0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b0), zero), zero));
            const __m128 f1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b1), zero), zero));
            _mm_storeu_ps(rowMix + k, _mm_add_ps(_mm_mul_ps(f0, vgy), _mm_mul_ps(f1, vfy)));
        }
        for (; k <= pw; ++k) rowMix[k] = rowMixAt(r0, r1, at, k);
        k = 0;
        for (; k + 4 <= pw; k += 4)
            _mm_storeu_ps(out + k, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(rowMix + k), vgx),
                                              _mm_mul_ps(_mm_loadu_ps(rowMix + k + 1), vfx)));
        for (; k < pw; ++k) out[k] = sampleAt(rowMix, at, k);
    }
    return 1;
}

int32_t invert2x2(const float m[4], float inv[4]) {
    const float det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) >= kEps32)) return 0;
    inv[0] = m[3] / det;
    inv[1] = -m[1] / det;
    inv[2] = -m[2] / det;
    inv[3] = m[0] / det;
    return 1;
}

// 3 x 3 weighted sum of the interior pixels; the outermost rows and columns
// keep the sampled values. Every output is the sum from 0 of the nine
// products in raster order of the mask, four outputs at a time in SSE2 lanes
// (the same single-precision operations in the same order).
void smoothPatch(const float* src, float* dst, int32_t pw, int32_t ph) {
    std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(pw) * static_cast<size_t>(ph));
    const __m128 vd = _mm_set1_ps(kSmoothD), ve = _mm_set1_ps(kSmoothE), vc = _mm_set1_ps(kSmoothC);
    for (int32_t y = 1; y < ph - 1; ++y) {
        const float* r0 = src + (y - 1) * pw;
        const float* r1 = r0 + pw;
        const float* r2 = r1 + pw;
        float* d = dst + y * pw;
        int32_t x = 1;
        for (; x + 4 <= pw - 1; x += 4) {
            __m128 a = _mm_setzero_ps();
            a = _mm_add_ps(a, _mm_mul_ps(vd, _mm_loadu_ps(r0 + x - 1)));
            a = _mm_add_ps(a, _mm_mul_ps(ve, _mm_loadu_ps(r0 + x)));
            a = _mm_add_ps(a, _mm_mul_ps(vd, _mm_loadu_ps(r0 + x + 1)));
            a = _mm_add_ps(a, _mm_mul_ps(ve, _mm_loadu_ps(r1 + x - 1)));
            a = _mm_add_ps(a, _mm_mul_ps(vc, _mm_loadu_ps(r1 + x)));
            a = _mm_add_ps(a, _mm_mul_ps(ve, _mm_loadu_ps(r1 + x + 1)));
            a = _mm_add_ps(a, _mm_mul_ps(vd, _mm_loadu_ps(r2 + x - 1)));
            a = _mm_add_ps(a, _mm_mul_ps(ve, _mm_loadu_ps(r2 + x)));
            a = _mm_add_ps(a, _mm_mul_ps(vd, _mm_loadu_ps(r2 + x + 1)));
            _mm_storeu_ps(d + x, a);
        }
        for (; x < pw - 1; ++x) d[x] = smoothPixel(r0, r1, r2, x);
    }
}

// Bins of the gradients of elements [base, base + len), len <= 64: the
// estimate of estimateBins4 checked as gradientBin checks it, two elements
// at a time in double lanes (the same double operations in the same order,
// so the same decisions); an element the check does not settle takes
// gradientBin itself, unless its magnitude is 0 (its bin is not used then
// and keeps the estimate, a valid bin).
void gradientBins(const float* gx, const float* gy, const float* mag, int32_t len, int32_t* bin) {
    int32_t j = 0;
    for (; j + 4 <= len; j += 4) estimateBins4(gx + j, gy + j, bin + j);
    for (; j < len; ++j) bin[j] = estimateBin(gx[j], gy[j]);
    const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), big = _mm_set1_pd(1e30), eps = _mm_set1_pd(1e-5);
    const BinEdges& edges = binEdges();
    j = 0;
    for (; j + 2 <= len; j += 2) {
        const int32_t b0 = bin[j], b1 = bin[j + 1];
        __m128d x = _mm_xor_pd(_mm_cvtps_pd(_mm_setr_ps(gx[j], gx[j + 1], 0.0f, 0.0f)), sign);
        __m128d y = _mm_cvtps_pd(_mm_setr_ps(gy[j], gy[j + 1], 0.0f, 0.0f));
        const __m128d flip = _mm_or_pd(_mm_cmplt_pd(y, zero), _mm_and_pd(_mm_cmpeq_pd(y, zero), _mm_cmplt_pd(x, zero)));
        x = _mm_xor_pd(x, _mm_and_pd(flip, sign));
        y = _mm_xor_pd(y, _mm_and_pd(flip, sign));
        const __m128d l1 = _mm_add_pd(_mm_andnot_pd(sign, x), y);
        const __m128d margin = _mm_mul_pd(eps, l1);
        const __m128d lo = _mm_sub_pd(_mm_mul_pd(_mm_setr_pd(edges.c[b0], edges.c[b1]), y),
                                      _mm_mul_pd(_mm_setr_pd(edges.s[b0], edges.s[b1]), x));
        const __m128d hi = _mm_sub_pd(_mm_mul_pd(_mm_setr_pd(edges.c[b0 + 1], edges.c[b1 + 1]), y),
                                      _mm_mul_pd(_mm_setr_pd(edges.s[b0 + 1], edges.s[b1 + 1]), x));
        const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(l1, zero), _mm_cmplt_pd(l1, big)),
                                      _mm_and_pd(_mm_cmpgt_pd(lo, margin), _mm_cmplt_pd(hi, _mm_xor_pd(margin, sign))));
        const int bits = _mm_movemask_pd(ok);
        if (!(bits & 1) && mag[j] != 0.0f) bin[j] = gradientBin(gx[j], gy[j], bin[j]);
        if (!(bits & 2) && mag[j + 1] != 0.0f) bin[j + 1] = gradientBin(gx[j + 1], gy[j + 1], bin[j + 1]);
    }
    for (; j < len; ++j)
        if (mag[j] != 0.0f) bin[j] = gradientBin(gx[j], gy[j], bin[j]);
}

// Mask of the pixels on the corner's two edge lines (second form).
void edgeMask(const SubpixBlocks& k, int32_t pw, int32_t ph, int32_t ww) {
    const int32_t np = pw * ph;
    int32_t i0 = 0;
    for (; i0 + 4 <= np; i0 += 4) {
        const __m128 gx = _mm_loadu_ps(k.gx + i0), gy = _mm_loadu_ps(k.gy + i0);
        _mm_storeu_ps(k.mag + i0, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))));
    }
    magnitudesTail(k, i0, np);
    // Orientation histogram in element order. A magnitude is a square root
    // of a sum of squares, never -0: an element of magnitude 0 adds +0 to a
    // bin that is never below +0, which leaves it as it is, so every element
    // is added without a test.
    float h[32] = {};
    int32_t bin[64];
    for (int32_t base = 0; base < np; base += 64) {
        const int32_t len = std::min(64, np - base);
        gradientBins(k.gx + base, k.gy + base, k.mag + base, len, bin);
        addToBins(h, bin, k.mag + base, len);
    }
    float e1[2], e2[2];
    if (edgeDirections(h, e1, e2) == 0) {
        std::memset(k.mask, 1, static_cast<size_t>(np));
        return;
    }
    // Unit gradients (0 where the magnitude is 0), four divisions at a time.
    i0 = 0;
    for (; i0 + 4 <= np; i0 += 4) {
        const __m128 m = _mm_loadu_ps(k.mag + i0);
        const __m128 pos = _mm_cmpgt_ps(m, _mm_setzero_ps());
        _mm_storeu_ps(k.ux + i0, _mm_and_ps(pos, _mm_div_ps(_mm_loadu_ps(k.gx + i0), m)));
        _mm_storeu_ps(k.uy + i0, _mm_and_ps(pos, _mm_div_ps(_mm_loadu_ps(k.gy + i0), m)));
    }
    unitGradientsTail(k, i0, np);
    // Structure tensors of the pixels along each direction, summed in element
    // order. The terms of each block of 64 elements are formed first, four at
    // a time in SSE2 lanes (the same products and tests); a pixel left out
    // would add +0 and is skipped (see addSelected3 and addSelected6).
    float a1 = 0, b1 = 0, c1 = 0, a2 = 0, b2 = 0, c2 = 0;
    {
        alignas(16) float t[6][64];
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), quarter = _mm_set1_ps(0.25f),
                     floor = _mm_set1_ps(0.0001f);
        const __m128 e10 = _mm_set1_ps(e1[0]), e11 = _mm_set1_ps(e1[1]), e20 = _mm_set1_ps(e2[0]),
                     e21 = _mm_set1_ps(e2[1]);
        for (int32_t base = 0; base < np; base += 64) {
            const int32_t len = std::min(64, np - base);
            const float* gxb = k.gx + base;
            const float* gyb = k.gy + base;
            const float* uxb = k.ux + base;
            const float* uyb = k.uy + base;
            const float* mb = k.mag + base;
            uint64_t sel1 = 0, sel2 = 0;
            int32_t j = 0;
            for (; j + 4 <= len; j += 4) {
                const __m128 gx = _mm_loadu_ps(gxb + j), gy = _mm_loadu_ps(gyb + j);
                const __m128 ux = _mm_loadu_ps(uxb + j), uy = _mm_loadu_ps(uyb + j);
                const __m128 valid = _mm_cmpgt_ps(_mm_loadu_ps(mb + j), floor);
                const __m128 s1 = _mm_and_ps(
                    valid,
                    _mm_cmplt_ps(_mm_and_ps(absMask, _mm_add_ps(_mm_mul_ps(ux, e10), _mm_mul_ps(uy, e11))), quarter));
                const __m128 s2 = _mm_and_ps(
                    valid,
                    _mm_cmplt_ps(_mm_and_ps(absMask, _mm_add_ps(_mm_mul_ps(ux, e20), _mm_mul_ps(uy, e21))), quarter));
                const __m128 gxx = _mm_mul_ps(gx, gx), gxy = _mm_mul_ps(gx, gy), gyy = _mm_mul_ps(gy, gy);
                sel1 |= static_cast<uint64_t>(_mm_movemask_ps(s1)) << j;
                sel2 |= static_cast<uint64_t>(_mm_movemask_ps(s2)) << j;
                _mm_store_ps(t[0] + j, _mm_and_ps(s1, gxx));
                _mm_store_ps(t[1] + j, _mm_and_ps(s1, gxy));
                _mm_store_ps(t[2] + j, _mm_and_ps(s1, gyy));
                _mm_store_ps(t[3] + j, _mm_and_ps(s2, gxx));
                _mm_store_ps(t[4] + j, _mm_and_ps(s2, gxy));
                _mm_store_ps(t[5] + j, _mm_and_ps(s2, gyy));
            }
            tensorTermsTail(j, len, mb, gxb, gyb, uxb, uyb, e1, e2, t, &sel1, &sel2);
            // The two directions' chains side by side, each in element order.
            addSelected6(sel1, sel2, t, a1, b1, c1, a2, b2, c2);
        }
    }
    float f1[2], f2[2];
    smallEigenvector(a1, b1, c1, f1);
    smallEigenvector(a2, b2, c2, f2);
    const float rc = std::fmax(3.0f, static_cast<float>(ph) / 10.0f);
    clearMaskFrame(k.mask, pw, ph);
    const float cx = static_cast<float>(ww + 1), cy = static_cast<float>(ww + 1);
    // A pixel of the band is kept when it lies near one of the two lines,
    // its unit gradient is across that line's direction, and it is outside
    // the radial exclusion: four pixels at a time in SSE2 lanes.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), quarter = _mm_set1_ps(0.25f);
    const __m128 f10 = _mm_set1_ps(f1[0]), f11 = _mm_set1_ps(f1[1]), f20 = _mm_set1_ps(f2[0]), f21 = _mm_set1_ps(f2[1]),
                 vrc = _mm_set1_ps(rc);
    const __m128i zeroI = _mm_setzero_si128();
    for (int32_t y = 2; y <= 2 * ww; ++y) {
        const float dy = static_cast<float>(y) - cy;
        const __m128 vdy = _mm_set1_ps(dy);
        int32_t x = 2;
        for (; x + 4 <= 2 * ww + 1; x += 4) {
            const int32_t i = y * pw + x;
            const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), _mm_set1_ps(cx));
            const __m128 d1 = _mm_and_ps(absMask, _mm_sub_ps(_mm_mul_ps(dx, f11), _mm_mul_ps(vdy, f10)));
            const __m128 d2 = _mm_and_ps(absMask, _mm_sub_ps(_mm_mul_ps(dx, f21), _mm_mul_ps(vdy, f20)));
            const __m128 line = _mm_or_ps(_mm_cmplt_ps(d1, vrc), _mm_cmplt_ps(d2, vrc));
            const __m128 ux = _mm_loadu_ps(k.ux + i), uy = _mm_loadu_ps(k.uy + i);
            const __m128 o1 =
                _mm_cmplt_ps(_mm_and_ps(absMask, _mm_add_ps(_mm_mul_ps(ux, f10), _mm_mul_ps(uy, f11))), quarter);
            const __m128 o2 =
                _mm_cmplt_ps(_mm_and_ps(absMask, _mm_add_ps(_mm_mul_ps(ux, f20), _mm_mul_ps(uy, f21))), quarter);
            const __m128 on = _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(k.mag + i), _mm_setzero_ps()), _mm_or_ps(o1, o2));
            int32_t rb;
            std::memcpy(&rb, k.radial + i, 4);
            const __m128i outside =
                _mm_cmpeq_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(rb), zeroI), zeroI), zeroI);
            const int bits = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(line, on), _mm_castsi128_ps(outside)));
            uint8_t* m = k.mask + i;
            for (int32_t j = 0; j < 4; ++j) m[j] = static_cast<uint8_t>((bits >> j) & 1);
        }
        for (; x <= 2 * ww; ++x)
            k.mask[y * pw + x] = edgeLineByte(k, y * pw + x, static_cast<float>(x) - cx, dy, f1, f2, rc);
    }
}

// The pixels nearer the patch centre (pw / 2, ph / 2) than rc = max(3, ph / 10).
void radialMask(const SubpixBlocks& k, int32_t pw, int32_t ph) {
    const float rc = std::fmax(3.0f, static_cast<float>(ph) / 10.0f);
    const float pcx = static_cast<float>(pw / 2), pcy = static_cast<float>(ph / 2);
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x) {
            const float dx = static_cast<float>(x) - pcx, dy = static_cast<float>(y) - pcy;
            k.radial[y * pw + x] = std::sqrt(dx * dx + dy * dy) < rc ? 1 : 0;
        }
}

// The five weighted terms of the pixels of one window row: w = the window
// weight (times the mask byte in the edge-line form), then w gx^2, w gx gy,
// w gy^2, w (gx^2 dx + gx gy dy), w (gx gy dx + gy^2 dy), four pixels at a
// time in SSE2 lanes (the same products); dx = i - ww for pixel i.
void windowTerms(const float* wrow, const uint8_t* mask, const float* gxr, const float* gyr, int32_t nw, int32_t ww,
                 float dy, float* const t[5]) {
    int32_t i = 0;
    const __m128 vdy = _mm_set1_ps(dy);
    for (; i + 4 <= nw; i += 4) {
        __m128 w = _mm_loadu_ps(wrow + i);
        if (mask != nullptr) {
            int32_t mb;
            std::memcpy(&mb, mask + i, 4);
            const __m128i zero = _mm_setzero_si128();
            w = _mm_mul_ps(w,
                           _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(mb), zero), zero)));
        }
        const __m128 gx = _mm_loadu_ps(gxr + i), gy = _mm_loadu_ps(gyr + i);
        const __m128 dx = _mm_cvtepi32_ps(_mm_setr_epi32(i - ww, i + 1 - ww, i + 2 - ww, i + 3 - ww));
        const __m128 gxx = _mm_mul_ps(gx, gx), gxy = _mm_mul_ps(gx, gy), gyy = _mm_mul_ps(gy, gy);
        _mm_storeu_ps(t[0] + i, _mm_mul_ps(w, gxx));
        _mm_storeu_ps(t[1] + i, _mm_mul_ps(w, gxy));
        _mm_storeu_ps(t[2] + i, _mm_mul_ps(w, gyy));
        _mm_storeu_ps(t[3] + i, _mm_mul_ps(w, _mm_add_ps(_mm_mul_ps(gxx, dx), _mm_mul_ps(gxy, vdy))));
        _mm_storeu_ps(t[4] + i, _mm_mul_ps(w, _mm_add_ps(_mm_mul_ps(gxy, dx), _mm_mul_ps(gyy, vdy))));
    }
    windowTermsTail(wrow, mask, gxr, gyr, i, nw, ww, dy, t);
}

// The window sums: per window row the five weighted terms of every pixel,
// 64 pixels at a time, then their sums in pixel order. In the edge-line form
// the pixels off the edge lines have weight 0 and terms of +0 or -0: skipped
// (see addSelected3). wwin: the (2 ww + 1) x (2 wh + 1) weights; gx, gy,
// mask: patch planes of row step 2 ww + 3.
void windowSums(const float* wwin, const uint8_t* mask, const float* gx, const float* gy, int32_t ww, int32_t wh,
                WindowSums* sums) {
    const int32_t nw = 2 * ww + 1, pw = 2 * ww + 3;
    float a = sums->a, b = sums->b, c = sums->c, bx = sums->bx, by = sums->by;
    alignas(16) float ta[64], tb[64], tc[64], tx[64], ty[64];
    float* const t[5] = {ta, tb, tc, tx, ty};
    for (int32_t j = 0; j <= 2 * wh; ++j) {
        const float dy = static_cast<float>(j - wh);
        const int32_t at0 = (j + 1) * pw + 1;
        for (int32_t i0 = 0; i0 < nw; i0 += 64) {
            const int32_t len = std::min(64, nw - i0);
            const int32_t at = at0 + i0;
            // Pixel i of the chunk lies i + i0 - ww right of the centre.
            windowTerms(wwin + j * nw + i0, mask != nullptr ? mask + at : nullptr, gx + at, gy + at, len, ww - i0, dy,
                        t);
            if (mask != nullptr) {
                for (uint64_t sel = nonzeroBytes(mask + at, len); sel != 0; sel &= sel - 1) {
                    const int32_t i = __builtin_ctzll(sel);
                    a += ta[i];
                    b += tb[i];
                    c += tc[i];
                    bx += tx[i];
                    by += ty[i];
                }
            } else {
                for (int32_t i = 0; i < len; ++i) {
                    a += ta[i];
                    b += tb[i];
                    c += tc[i];
                    bx += tx[i];
                    by += ty[i];
                }
            }
        }
    }
    *sums = WindowSums{a, b, c, bx, by};
}

// The patch's derivatives (smoothed first when `smooth` is not null): the
// plain form of patchGradientsAvx2.
void patchGradients(const float* patch, float* smooth, float* gx, float* gy, int32_t pw, int32_t ph) {
    const float* src = patch;
    if (smooth != nullptr) {
        smoothPatch(patch, smooth, pw, ph);
        src = smooth;
    }
    const QXBI_SIZE proi{pw, ph};
    _QXBI_FilterSobelVert_32f_C1R(src, pw, gx, pw, proi);
    _QXBI_FilterSobelHori_32f_C1R(src, pw, gy, pw, proi);
}

// The forms of the per-iteration steps at the usable level, chosen once per
// call (every form gives the same bits).
struct LoopForms {
    int32_t (*patch)(const uint8_t*, int32_t, QXBI_SIZE, float*, int32_t, int32_t, float, float, float*);
    void (*gradients)(const float*, float*, float*, float*, int32_t, int32_t);
    void (*mask)(const SubpixBlocks&, int32_t, int32_t, int32_t);
    void (*sums)(const float*, const uint8_t*, const float*, const float*, int32_t, int32_t, WindowSums*);
    // The edge-line mask and the window sums over it in one (null: mask,
    // then sums).
    void (*maskSums)(const SubpixBlocks&, int32_t, int32_t, int32_t, WindowSums*);
};

// The edge-line mask: AVX-512 at the AVX-512 level, there fused with the
// window sums (edgeMaskWindowSumsAvx512), AVX2 at the AVX2 level, else SSE2.
// The other steps: AVX2 at the AVX2 level and above (AVX-512 forms of the
// sampling and the derivatives measured no faster, again on this round's
// 16-lane forms with masked row ends), else the plain forms.
LoopForms loopForms() {
    using qx::common::SimdLevel;
    const SimdLevel level = qx::common::usableSimdLevel();
    if (level >= SimdLevel::kAvx512)
        return {getPatchAvx2, patchGradientsAvx2, edgeMaskAvx512, windowSumsAvx2, edgeMaskWindowSumsAvx512};
    if (level >= SimdLevel::kAvx2) return {getPatchAvx2, patchGradientsAvx2, edgeMaskAvx2, windowSumsAvx2, nullptr};
    return {getPatch, patchGradients, edgeMask, windowSums, nullptr};
}

// Positions kept per point for the cycle test: cycles that close within the
// first iterations (the board location's refinement stops at 40).
constexpr int32_t kKeptPositions = 64;

// A position's two coordinates as one value: cycles are found on the bits,
// which the iteration is a function of (-0 and +0 or two NaNs apart).
uint64_t positionBits(float x, float y) {
    uint32_t bx = 0, by = 0;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    return static_cast<uint64_t>(bx) << 32 | by;
}

void unpackPosition(uint64_t bits, float* x, float* y) {
    const uint32_t bx = static_cast<uint32_t>(bits >> 32), by = static_cast<uint32_t>(bits);
    std::memcpy(x, &bx, sizeof bx);
    std::memcpy(y, &by, sizeof by);
}

// The first of the n positions kept equal to `now`, or -1.
int32_t firstVisit(const uint64_t* visited, int32_t n, uint64_t now) {
    for (int32_t t = 0; t < n; ++t)
        if (visited[t] == now) return t;
    return -1;
}

void refine(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n, QXBI_SIZE win, int32_t maxIter,
            void* scratch, float eps, bool edgeForm) {
    if (n < 1 || win.width < 1 || win.height < 1) return;
    // The blocks are f32 arrays: a scratch off a 4-byte boundary leaves every
    // point at its start.
    if (!qx::common::aligned4(scratch)) return;
    const int32_t ww = win.width, wh = win.height;
    const int32_t pw = 2 * ww + 3, ph = 2 * wh + 3;
    const SubpixBlocks k = carve(scratch, win);
    const float ww2 = static_cast<float>(ww) * static_cast<float>(ww);
    const float wh2 = static_cast<float>(wh) * static_cast<float>(wh);
    // i^2 in f32: the product of two exact floats rounds once, as the
    // conversion of the exact integer square did, and a half side above
    // 46340 (a long thin window) no longer overflows 32 bits.
    auto sq = [](int32_t i) { return static_cast<float>(i) * static_cast<float>(i); };
    for (int32_t i = -ww; i <= ww; ++i) k.wx[i + ww] = std::exp(-sq(i) / ww2);
    for (int32_t j = -wh; j <= wh; ++j) k.wy[j + wh] = wh == ww ? k.wx[j + wh] : std::exp(-sq(j) / wh2);
    for (int32_t j = 0; j <= 2 * wh; ++j)
        for (int32_t i = 0; i <= 2 * ww; ++i) k.wwin[j * (2 * ww + 1) + i] = k.wx[i] * k.wy[j];
    if (edgeForm) radialMask(k, pw, ph);
    const LoopForms forms = loopForms();
    for (int32_t p = 0; p < n; ++p) {
        const float p0x = pts[2 * p], p0y = pts[2 * p + 1];
        float qx = p0x, qy = p0y, s = 1.0f;
        int32_t iter = 0;
        // The positions of the first iterations, to find a cycle.
        uint64_t visited[kKeptPositions];
        visited[0] = positionBits(qx, qy);
        if (maxIter >= 1 && eps < 1.0f) {
            while (true) {
                if (!forms.patch(img, step, size, k.patch, pw, ph, qx, qy, k.orient)) break;
                forms.gradients(k.patch, edgeForm ? k.smooth : nullptr, k.gx, k.gy, pw, ph);
                WindowSums sums{0, 0, 0, 0, 0};
                if (edgeForm && forms.maskSums != nullptr) {
                    forms.maskSums(k, pw, ph, ww, &sums);
                } else {
                    if (edgeForm) forms.mask(k, pw, ph, ww);
                    forms.sums(k.wwin, edgeForm ? k.mask : nullptr, k.gx, k.gy, ww, wh, &sums);
                }
                const float a = sums.a, b = sums.b, c = sums.c, bx = sums.bx, by = sums.by;
                const float G[4] = {a, b, b, c};
                float inv[4];
                if (!invert2x2(G, inv)) break;
                const float nx = qx + (inv[0] * bx + inv[1] * by) - 0.5f;
                const float ny = qy + (inv[2] * bx + inv[3] * by) - 0.5f;
                ++iter;
                s = (nx - qx) * (nx - qx) + (ny - qy) * (ny - qy);
                qx = nx;
                qy = ny;
                if (iter >= maxIter || s <= eps) break;
                // An iteration is a function of the position alone (it
                // samples, smooths, differentiates and masks its patch
                // anew), so a position held before starts a cycle of the
                // positions since: each of them went on without stopping, so
                // the iteration would go round the cycle up to the largest
                // count. The position it would end on is one of those kept.
                if (iter < kKeptPositions) {
                    const uint64_t now = positionBits(qx, qy);
                    const int32_t from = firstVisit(visited, iter, now);
                    if (from >= 0) {
                        const int64_t period = iter - from;
                        const int64_t last = from + (static_cast<int64_t>(maxIter) - from) % period;
                        unpackPosition(visited[last], &qx, &qy);
                        iter = maxIter;
                        break;
                    }
                    visited[iter] = now;
                }
            }
        }
        const bool done = iter >= maxIter || s <= eps;
        if (done && std::fabs(qx - p0x) <= static_cast<float>(ww) && std::fabs(qy - p0y) <= static_cast<float>(wh)) {
            pts[2 * p] = qx;
            pts[2 * p + 1] = qy;
        }
    }
}

}  // namespace

extern "C" {

void _QXBI_ChessboardCornerGetSubpixBufferSize_8u(QXBI_SIZE win, uint64_t* size) { carve(nullptr, win, size); }

void _QXBI_ChessboardCornerGetSubpix_8u_C1R(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n,
                                            QXBI_SIZE win, int32_t maxIter, void* scratch, float eps) {
    refine(img, step, size, pts, n, win, maxIter, scratch, eps, false);
}

void _QXBI_ChessboardCornerGetSubpix_8u_C1R_v2(const uint8_t* img, int32_t step, QXBI_SIZE size, float* pts, int32_t n,
                                               QXBI_SIZE win, int32_t maxIter, void* scratch, float eps) {
    // The edge-line band is laid out for a square window: a wider than high
    // window would write it past its scratch array, so such a call leaves
    // every point at its start.
    if (win.width != win.height) return;
    refine(img, step, size, pts, n, win, maxIter, scratch, eps, true);
}

int32_t QXBI_Common_around_edge_orit(const float* orientation, const float* magnitude, int32_t n, float d1[2],
                                     float d2[2]) {
    float h[32] = {};
    for (int32_t i = 0; i < n; ++i) h[orientBin(orientation[i])] += magnitude[i];
    return edgeDirections(h, d1, d2);
}

}  // extern "C"
