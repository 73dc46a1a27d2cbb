// The per-iteration steps of the sub-pixel corner refinement outside the
// edge-line mask, AVX2 forms: eight float lanes, the same single-precision
// operations in the same order per element as the plain forms (no fused
// multiply-add: this file enables AVX2 only), so every bit agrees.
// Compiled for AVX2 by its file name (cmake/QxAlgArea.cmake); called only at
// AVX level 2 and above.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cornersubpix_edge.h"
#include "cornersubpix_loop_kernels.h"

namespace qx::target {
namespace {

inline __m256 bytesToFloats(const uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Smoothed row y (1 <= y <= ph - 2) of the patch p into s: the end samples
// copied, the others the sum from 0 of the nine products in raster order of
// the mask (smoothPixel). Every product is a nonnegative weight times a
// nonnegative sample, never -0, so adding it to the starting +0 gives the
// product itself: the sums start with the first product.
void smoothRow(const float* p, float* s, int32_t pw, int32_t y) {
    const float* r0 = p + (y - 1) * pw;
    const float* r1 = r0 + pw;
    const float* r2 = r1 + pw;
    float* d = s + y * pw;
    d[0] = r1[0];
    d[pw - 1] = r1[pw - 1];
    const __m256 vd = _mm256_set1_ps(kSmoothD), ve = _mm256_set1_ps(kSmoothE), vc = _mm256_set1_ps(kSmoothC);
    auto eight = [&](int32_t x) {
        __m256 a = _mm256_mul_ps(vd, _mm256_loadu_ps(r0 + x - 1));
        a = _mm256_add_ps(a, _mm256_mul_ps(ve, _mm256_loadu_ps(r0 + x)));
        a = _mm256_add_ps(a, _mm256_mul_ps(vd, _mm256_loadu_ps(r0 + x + 1)));
        a = _mm256_add_ps(a, _mm256_mul_ps(ve, _mm256_loadu_ps(r1 + x - 1)));
        a = _mm256_add_ps(a, _mm256_mul_ps(vc, _mm256_loadu_ps(r1 + x)));
        a = _mm256_add_ps(a, _mm256_mul_ps(ve, _mm256_loadu_ps(r1 + x + 1)));
        a = _mm256_add_ps(a, _mm256_mul_ps(vd, _mm256_loadu_ps(r2 + x - 1)));
        a = _mm256_add_ps(a, _mm256_mul_ps(ve, _mm256_loadu_ps(r2 + x)));
        a = _mm256_add_ps(a, _mm256_mul_ps(vd, _mm256_loadu_ps(r2 + x + 1)));
        _mm256_storeu_ps(d + x, a);
    };
    int32_t x = 1;
    for (; x + 8 <= pw - 1; x += 8) eight(x);
    // A row not a multiple of eight long ends with the eight pixels before
    // its end (the same values again where they overlap).
    if (x < pw - 1 && pw - 1 >= 9) {
        eight(pw - 9);
        x = pw - 1;
    }
    for (; x < pw - 1; ++x) d[x] = smoothPixel(r0, r1, r2, x);
}

// Derivative row y (1 <= y <= ph - 2) of the plane s into gx, gy, the end
// pixels 0.
void sobelRow(const float* s, float* gx, float* gy, int32_t pw, int32_t y) {
    const float* a = s + (y - 1) * pw;
    const float* m = a + pw;
    const float* b = m + pw;
    float* ox = gx + y * pw;
    float* oy = gy + y * pw;
    ox[0] = ox[pw - 1] = oy[0] = oy[pw - 1] = 0.0f;
    auto eight = [&](int32_t x) {
        const __m256 a0 = _mm256_loadu_ps(a + x - 1), a1 = _mm256_loadu_ps(a + x), a2 = _mm256_loadu_ps(a + x + 1);
        const __m256 m0 = _mm256_loadu_ps(m + x - 1), m2 = _mm256_loadu_ps(m + x + 1);
        const __m256 b0 = _mm256_loadu_ps(b + x - 1), b1 = _mm256_loadu_ps(b + x), b2 = _mm256_loadu_ps(b + x + 1);
        __m256 v = _mm256_add_ps(_mm256_add_ps(m2, m2), a2);
        v = _mm256_add_ps(v, b2);
        v = _mm256_sub_ps(v, a0);
        v = _mm256_sub_ps(v, _mm256_add_ps(m0, m0));
        _mm256_storeu_ps(ox + x, _mm256_sub_ps(v, b0));
        __m256 h = _mm256_add_ps(_mm256_add_ps(b1, b1), b0);
        h = _mm256_add_ps(h, b2);
        h = _mm256_sub_ps(h, a0);
        h = _mm256_sub_ps(h, _mm256_add_ps(a1, a1));
        _mm256_storeu_ps(oy + x, _mm256_sub_ps(h, a2));
    };
    int32_t x = 1;
    for (; x + 8 <= pw - 1; x += 8) eight(x);
    if (x < pw - 1 && pw - 1 >= 9) {
        eight(pw - 9);
        x = pw - 1;
    }
    for (; x < pw - 1; ++x) {
        ox[x] = sobelRight(a, m, b, x);
        oy[x] = sobelDown(a, b, x);
    }
}

// For each 8-bit set of lanes: the lanes in order, then zeros (the
// permutation that packs those lanes to the front).
constexpr std::array<uint8_t, 256 * 8> kPackLanes = [] {
    std::array<uint8_t, 256 * 8> t{};
    for (uint32_t m = 0; m < 256; ++m) {
        uint32_t k = 0;
        for (uint8_t lane = 0; lane < 8; ++lane)
            if ((m >> lane) & 1u) t[8 * m + k++] = lane;
    }
    return t;
}();

// Bit j set where p[j] != 0, j < n <= 64: nonzeroBytes in 32-byte lanes (a
// window row of 33 to 63 pixels otherwise ends in up to 15 bytes tested one
// at a time), a run not a multiple of 32 long ending with the 32 bytes
// before its end.
inline uint64_t nonzeroBytes32(const uint8_t* p, int32_t n) {
    if (n < 32) return nonzeroBytes(p, n);
    const __m256i zero = _mm256_setzero_si256();
    auto set = [&](int32_t j) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
        return static_cast<uint64_t>(~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero))));
    };
    const uint64_t bits = set(0);
    if (n >= 64) return bits | set(32) << 32;
    // Bytes n - 32 .. n - 1; where they overlap bytes 0 .. 31 they give the
    // same bits.
    return bits | set(n - 32) << (n - 32);
}

}  // namespace

int32_t getPatchAvx2(const uint8_t* img, int32_t step, QXBI_SIZE size, float* patch, int32_t pw, int32_t ph, float x,
                     float y, float* rowMix) {
    PatchPlace at;
    if (!patchPlace(size, pw, ph, x, y, &at)) return 0;
    const __m256 vgx = _mm256_set1_ps(at.gx), vfx = _mm256_set1_ps(at.fx), vgy = _mm256_set1_ps(at.gy),
                 vfy = _mm256_set1_ps(at.fy);
    for (int32_t j = 0; j < ph; ++j) {
        const uint8_t* r0 = img + static_cast<int64_t>(at.iy - 1 + j) * step + (at.ix - 1);
        const uint8_t* r1 = r0 + step;
        float* out = patch + static_cast<int64_t>(j) * pw;
        // The row mix of samples 0..pw, then the samples 0..pw-1; the row
        // reads pixels up to r0[pw], inside the image by the place's test.
        int32_t k = 0;
        for (; k + 8 <= pw + 1; k += 8)
            _mm256_storeu_ps(rowMix + k, _mm256_add_ps(_mm256_mul_ps(bytesToFloats(r0 + k), vgy),
                                                       _mm256_mul_ps(bytesToFloats(r1 + k), vfy)));
        for (; k <= pw; ++k) rowMix[k] = rowMixAt(r0, r1, at, k);
        k = 0;
        for (; k + 8 <= pw; k += 8)
            _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(rowMix + k), vgx),
                                                    _mm256_mul_ps(_mm256_loadu_ps(rowMix + k + 1), vfx)));
        for (; k < pw; ++k) out[k] = sampleAt(rowMix, at, k);
    }
    return 1;
}

void patchGradientsAvx2(const float* patch, float* smooth, float* gx, float* gy, int32_t pw, int32_t ph) {
    const size_t rowBytes = sizeof(float) * static_cast<size_t>(pw);
    std::memset(gx, 0, rowBytes);
    std::memset(gy, 0, rowBytes);
    const float* s = patch;
    if (smooth != nullptr) {
        std::memcpy(smooth, patch, rowBytes);
        smoothRow(patch, smooth, pw, 1);
        s = smooth;
    }
    for (int32_t y = 1; y < ph - 1; ++y) {
        // The smoothed row below this derivative row, just before it is read.
        if (smooth != nullptr) {
            if (y + 1 < ph - 1)
                smoothRow(patch, smooth, pw, y + 1);
            else
                std::memcpy(smooth + (ph - 1) * pw, patch + (ph - 1) * pw, rowBytes);
        }
        sobelRow(s, gx, gy, pw, y);
    }
    std::memset(gx + (ph - 1) * pw, 0, rowBytes);
    std::memset(gy + (ph - 1) * pw, 0, rowBytes);
}

void windowSumsAvx2(const float* wwin, const uint8_t* mask, const float* gx, const float* gy, int32_t ww, int32_t wh,
                    WindowSums* sums) {
    const int32_t nw = 2 * ww + 1, pw = 2 * ww + 3;
    float a = sums->a, b = sums->b, c = sums->c, bx = sums->bx, by = sums->by;
    // The terms of the pixels added, in pixel order, gathered over window
    // rows into lists and summed when a list holds kFlush or more (and at
    // the end): the chains of additions then run over long counted loops,
    // not one short loop per row whose end the branch predictor misses.
    constexpr int32_t kFlush = 256;
    alignas(32) float list[5][kFlush + 64 + 8];
    int32_t n = 0;
    auto flush = [&] {
        for (int32_t l = 0; l < n; ++l) {
            a += list[0][l];
            b += list[1][l];
            c += list[2][l];
            bx += list[3][l];
            by += list[4][l];
        }
        n = 0;
    };
    alignas(32) float t[5][64];
    float* const rows[5] = {t[0], t[1], t[2], t[3], t[4]};
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t j = 0; j <= 2 * wh; ++j) {
        const float dy = static_cast<float>(j - wh);
        const __m256 vdy = _mm256_set1_ps(dy);
        for (int32_t i0 = 0; i0 < nw; i0 += 64) {
            const int32_t len = std::min(64, nw - i0);
            const int32_t at = (j + 1) * pw + 1 + i0;
            const float* wr = wwin + j * nw + i0;
            const float* gxr = gx + at;
            const float* gyr = gy + at;
            // The pixels whose terms are added: all, or those of nonzero
            // mask bytes.
            const uint64_t all = len == 64 ? ~uint64_t{0} : (uint64_t{1} << len) - 1;
            const uint64_t sel = mask != nullptr ? nonzeroBytes32(mask + at, len) : all;
            // The terms of the eight pixels from i (at chunk position i),
            // those of the pixels of `take` (bit p: pixel i + p) moved to the
            // ends of the lists in pixel order.
            auto eight = [&](int32_t i, uint32_t take) {
                const __m256 w = _mm256_loadu_ps(wr + i);
                const __m256 vx = _mm256_loadu_ps(gxr + i), vy = _mm256_loadu_ps(gyr + i);
                const __m256 dx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i0 + i - ww), steps));
                const __m256 gxx = _mm256_mul_ps(vx, vx), gxy = _mm256_mul_ps(vx, vy), gyy = _mm256_mul_ps(vy, vy);
                const __m256i to = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackLanes.data() + 8 * take)));
                auto put = [&](int32_t k, __m256 v) { _mm256_storeu_ps(list[k] + n, _mm256_permutevar8x32_ps(v, to)); };
                put(0, _mm256_mul_ps(w, gxx));
                put(1, _mm256_mul_ps(w, gxy));
                put(2, _mm256_mul_ps(w, gyy));
                put(3, _mm256_mul_ps(w, _mm256_add_ps(_mm256_mul_ps(gxx, dx), _mm256_mul_ps(gxy, vdy))));
                put(4, _mm256_mul_ps(w, _mm256_add_ps(_mm256_mul_ps(gxy, dx), _mm256_mul_ps(gyy, vdy))));
                n += __builtin_popcount(take);
            };
            // Every group of eight with a pixel added; a chunk not a
            // multiple of eight long ends with the eight pixels before its
            // end (taking only those after the whole groups), or, shorter
            // than eight, one pixel at a time.
            int32_t i = 0;
            for (; i + 8 <= len; i += 8) {
                const uint32_t take = static_cast<uint32_t>(sel >> i) & 0xFFu;
                if (take != 0) eight(i, take);
            }
            if (i < len) {
                if (len >= 8) {
                    const uint32_t take = static_cast<uint32_t>(sel >> (len - 8)) & (0xFFu << (i - (len - 8))) & 0xFFu;
                    if (take != 0) eight(len - 8, take);
                } else {
                    windowTermsTail(wr, nullptr, gxr, gyr, i, len, ww - i0, dy, rows);
                    for (uint64_t rest = sel; rest != 0; rest &= rest - 1) {
                        const int32_t l = __builtin_ctzll(rest);
                        for (int32_t k = 0; k < 5; ++k) list[k][n] = t[k][l];
                        ++n;
                    }
                }
            }
            if (n >= kFlush) flush();
        }
    }
    flush();
    *sums = WindowSums{a, b, c, bx, by};
}

}  // namespace qx::target
