// Resize: kernel functions, map tables, buffer layout and the seven element
// types against a double-precision brute-force reference and exact cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_resize.h"
#include "resize.h"
#include "qx_test_simd.h"

namespace {

// Interpolation codes run by most tests. definedTable maps them to box (1), cubic (4), Lanczos-2
// (8) and Lanczos-3 (16), and every other code to the triangle kernel. refKernel and refSupport
// make the same choice.
constexpr uint32_t kCodes[] = {1, 2, 4, 8, 16};

// Signature shared by the typed _QXBI_Resize_* entries: source pointer, step and size, destination
// pointer, step and size, interpolation code, and the caller's work buffer.
template <typename T>
using ResizeFn = void (*)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, QXBI_INTERP_TYPE, uint8_t*);

using qxtest::Image;
using qxtest::Scratch;

// Runs one resize with a work buffer of exactly the reported size.
template <typename T>
Image<T> resize(ResizeFn<T> fn, const Image<T>& src, int32_t dw, int32_t dh, uint32_t code, int32_t dstPad = 3) {
    // The size query depends on the element type: double uses the 64f query, and every other type,
    // the integer ones included, uses the 32f query.
    uint64_t bytes = 0;
    const QXBI_SIZE ss{src.w, src.h}, ds{dw, dh};
    if (std::is_same_v<T, double>)
        _QXBI_ResizeBufferSize_64f(ss, ds, &bytes);
    else
        _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
    // The work buffer is exactly the reported size, so any write past it falls outside the
    // allocation instead of landing in slack.
    Scratch buf(bytes);
    Image<T> dst(dw, dh, dstPad);
    // Source and destination are passed with their own steps, so rows are addressed through the
    // step and not through the width.
    fn(src.px.data(), src.step, ss, dst.px.data(), dst.step, ds, code, buf.data());
    return dst;
}

// ---- double-precision reference ----
double refKernel(uint32_t code, double x) {
    // Reference kernels in double precision, evaluated at a distance x measured in source pixels
    // after the shrink stretch.
    const double pi = 3.14159265358979323846;
    // a is |x|, used by the symmetric kernels. The box kernel tests the signed x instead.
    const double a = std::fabs(x);
    switch (code) {
        case 1:
            // The half-open interval [-0.5, 0.5) gives a tie at exactly half a pixel to only one
            // neighbour: x = -0.5 weighs 1 and x = 0.5 weighs 0, the same as the box checks in
            // ResizeKernels.
            return (x >= -0.5 && x < 0.5) ? 1.0 : 0.0;
        case 4:
            // Cubic with a = -0.5. At 0.5 it gives 0.1875 - 0.625 + 1 = 0.5625, and at 1.5 it
            // gives -1.6875 + 5.625 - 4 = -0.0625, both checked in ResizeKernels.
            if (a < 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
            if (a < 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
            return 0;
        case 8:
            if (a >= 2) return 0;
            // At zero the product form below is 0/0, so the limit value 1 is returned directly.
            if (a == 0) return 1;
            // Lanczos-2 written as sin(πx/2)·sin(πx)/(π²x²/2), which is sinc(x)·sinc(x/2). It is
            // zero from |x| = 2 on.
            return std::sin(pi * x / 2) * std::sin(pi * x) / (pi * pi * x * x / 2);
        case 16:
            if (a >= 3) return 0;
            if (a == 0) return 1;
            return std::sin(pi * x / 3) * std::sin(pi * x) / (pi * pi * x * x / 3);
        // Triangle 1 - |x|, used for code 2 and for every unrecognised code.
        default:
            return a < 1 ? 1 - a : 0;
    }
}
// Full kernel width in source pixels at scale 1: 1 for box, 2 for triangle, 4 for cubic and
// Lanczos-2, 6 for Lanczos-3. These match W in definedTable.
double refSupport(uint32_t code) {
    switch (code) {
        case 1:
            return 1;
        case 4:
        case 8:
            return 4;
        case 16:
            return 6;
        default:
            return 2;
    }
}

// Normalised weights of destination position i over source positions
// (unclamped j, then clamped into 0..S-1 and accumulated).
std::vector<double> refWeights(int32_t S, int32_t D, uint32_t code, int32_t i) {
    // Shrinking (D < S) stretches the kernel by k = S/D so that each output averages a wider band.
    // Enlarging keeps k = 1.
    const double scale = double(D) / S;
    const double k = D < S ? 1.0 / scale : 1.0;
    // Pixel-centre mapping of output i to source coordinate c. For S = 16 and D = 8, i = 0 gives c
    // = 0.5/0.5 - 0.5 = 0.5.
    const double c = (i + 0.5) / scale - 0.5;
    // Half the stretched support plus 2 spare pixels on each side, so the loop reaches every j
    // with a nonzero weight. The extra j only add zeros.
    const double half = refSupport(code) * k / 2 + 2;
    std::vector<double> w(S, 0.0);
    double sum = 0;
    // For triangle halving with c = 0.5 and k = 2, j runs from -4 to 5. Only j = -1..2 weigh
    // anything: 0.25, 0.75, 0.75 and 0.25.
    for (int32_t j = int32_t(std::floor(c - half)); j <= int32_t(std::ceil(c + half)); ++j) {
        const double v = refKernel(code, (c - j) / k);
        // Taps outside the image are folded onto the edge pixel by clamping, and their weight is
        // added there. This models a replicated border, and several j can land on the same source
        // index.
        w[std::clamp(j, 0, S - 1)] += v;
        sum += v;
    }
    // Every tap, folded or not, is in the sum, so each output's weights add up to 1. In the
    // halving example this gives 0.125, 0.375, 0.375 and 0.125, with j = -1 merged into source 0.
    for (double& v : w) v /= sum;
    return w;
}

// Brute-force separable resize in double precision. It runs the vertical pass into mid (src.w ×
// dh) first, then the horizontal pass into out (dw × dh). This is the same order the table replay
// below uses. The result is row-major and unrounded.
template <typename T>
std::vector<double> refResize(const Image<T>& src, int32_t dw, int32_t dh, uint32_t code) {
    // mid keeps full source width, because only rows are resampled in the first pass.
    std::vector<double> mid(size_t(src.w) * dh, 0.0), out(size_t(dw) * dh, 0.0);
    for (int32_t y = 0; y < dh; ++y) {
        // Weights are rebuilt for each destination row and summed over every source row, including
        // zero weights. This is quadratic work, so the callers keep sizes small.
        const auto w = refWeights(src.h, dh, code, y);
        for (int32_t x = 0; x < src.w; ++x)
            for (int32_t j = 0; j < src.h; ++j) mid[size_t(y) * src.w + x] += w[j] * double(src.at(x, j));
    }
    // The horizontal pass reads only mid, never the source.
    for (int32_t x = 0; x < dw; ++x) {
        const auto w = refWeights(src.w, dw, code, x);
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t j = 0; j < src.w; ++j) out[size_t(y) * dw + x] += w[j] * mid[size_t(y) * src.w + j];
    }
    return out;
}

// Random test image. Every element of px is filled, including any padding.
template <typename T>
Image<T> random(int32_t w, int32_t h, double lo, double hi, uint32_t seed, int32_t pad = 2) {
    Image<T> img(w, h, pad);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    // The cast truncates toward zero for integer types, so callers pass upper bounds such as
    // 255.99 to make the top value reachable.
    for (auto& v : img.px) v = static_cast<T>(d(rng));
    return img;
}

// Spot values of the exported kernels. Each of them must return 0 for NaN.
TEST(ResizeKernels, ValuesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The box kernel is half-open, the same as refKernel: weight 1 at -0.5 and 0 at +0.5.
    EXPECT_EQ(QXBI_GEO_resize_box(-0.5f), 1.0f);
    EXPECT_EQ(QXBI_GEO_resize_box(0.5f), 0.0f);
    EXPECT_EQ(QXBI_GEO_resize_triangle(0.25f), 0.75f);
    EXPECT_EQ(QXBI_GEO_resize_cubic(0.0f), 1.0f);
    EXPECT_EQ(QXBI_GEO_resize_cubic(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(QXBI_GEO_resize_cubic(0.5f), 0.5625f);
    EXPECT_FLOAT_EQ(QXBI_GEO_resize_cubic(1.5f), -0.0625f);
    EXPECT_EQ(QXBI_GEO_resize_lanczos2(0.0f), 1.0f);
    EXPECT_EQ(QXBI_GEO_resize_lanczos3(0.0f), 1.0f);
    EXPECT_NEAR(QXBI_GEO_resize_lanczos3(1.0f), 0.0f, 1e-6);
    EXPECT_NEAR(QXBI_GEO_resize_lanczos2(0.5f), refKernel(8, 0.5), 1e-6);
    EXPECT_NEAR(QXBI_GEO_resize_lanczos3(-1.7f), refKernel(16, -1.7), 1e-6);
    EXPECT_EQ(QXBI_GEO_resize_lanczos2(2.0f), 0.0f);
    EXPECT_EQ(QXBI_GEO_resize_lanczos3(3.0f), 0.0f);
    for (auto fn : {QXBI_GEO_resize_box, QXBI_GEO_resize_triangle, QXBI_GEO_resize_cubic, QXBI_GEO_resize_lanczos2,
                    QXBI_GEO_resize_lanczos3})
        EXPECT_EQ(fn(nan), 0.0f);
    // The weights sum to 8, so normalising scales each by 1/8, and w[2] becomes 3/8.
    float w[4] = {1, 2, 3, 2};
    QXBI_GEO_resize_normalize_row(w, 4);
    EXPECT_FLOAT_EQ(w[0] + w[1] + w[2] + w[3], 1.0f);
    EXPECT_FLOAT_EQ(w[2], 3.0f / 8);
}

// Tables of every code and many scales: weights sum to 1, indices clamped,
// and strong shrinks fit the scratch sizes the work buffer provides.
TEST(ResizeMapTable, WeightsSumToOneAndFitTheBuffer) {
    // Length pairs including single-pixel axes, and shrinks such as 1000 → 1 whose stretched
    // kernels need thousands of taps.
    const int32_t lens[][2] = {{1, 1},     {1, 7},   {7, 1},    {5, 13},  {13, 5},  {640, 480},
                               {480, 640}, {100, 3}, {1000, 1}, {999, 2}, {3, 1000}};
    for (uint32_t code : kCodes) {
        for (auto [s, d] : lens) {
            // Slots filled by the carving call. This test uses p[2] and p[3] as the index and
            // weight tables and p[4] as the kept-column list.
            void* p[6];
            uint64_t bytes = 0;
            const QXBI_SIZE ss{s, 1}, ds{d, 1};
            _QXBI_ResizeBufferSize_32f(ss, ds, &bytes);
            Scratch buf(bytes);
            uint64_t carved = 0;
            // The carved total must equal the size query, so both functions describe the same
            // layout.
            QXBI_GEO_resize_alloc_mem_32f(p, ss, ds, buf.data(), &carved);
            ASSERT_EQ(carved, bytes);
            // The final tables share the scratch memory here (as in the 64f layout).
            const int32_t nk = QXBI_GEO_resize_map_table(s, d, code, static_cast<int32_t*>(p[2]),
                                                         static_cast<float*>(p[3]), static_cast<int32_t*>(p[2]),
                                                         static_cast<float*>(p[3]), static_cast<int32_t*>(p[4]));
            // At least one tap must survive pruning for every code and length.
            ASSERT_GE(nk, 1) << code << " " << s << "->" << d;
            // Tables are position-major: nk entries for position i start at i * nk.
            const int32_t* idx = static_cast<int32_t*>(p[2]);
            const float* wt = static_cast<float*>(p[3]);
            for (int32_t i = 0; i < d; ++i) {
                double sum = 0;
                // got sums weights per source index, so clamped duplicates merge the same way as
                // in refWeights. The comparison therefore does not depend on tap order.
                std::vector<double> ref = refWeights(s, d, code, i), got(s, 0.0);
                for (int32_t m = 0; m < nk; ++m) {
                    ASSERT_GE(idx[i * nk + m], 0);
                    ASSERT_LT(idx[i * nk + m], s);
                    sum += wt[i * nk + m];
                    got[idx[i * nk + m]] += wt[i * nk + m];
                }
                EXPECT_NEAR(sum, 1.0, 1e-5) << code << " " << s << "->" << d << " at " << i;
                if (code != 1) {  // box ties can fall either way between float and double
                    for (int32_t j = 0; j < s; ++j) ASSERT_NEAR(got[j], ref[j], 2e-5) << code << " " << s << "->" << d;
                }
            }
        }
    }
}

// Triangle, 16 → 8. This is the worked case from refWeights: taps at 2i - 1 .. 2i + 2 with weights
// 1/8, 3/8, 3/8, 1/8.
TEST(ResizeMapTable, HalvingTriangleKeepsFourTaps) {
    int32_t idx[8 * 6], idxS[8 * 6], kept[6];
    float w[8 * 6], wS[8 * 6];
    // Before pruning there are ceil(4) + 2 = 6 columns starting at j = floor(0.5 - 2) = -2.
    // Columns 0 (j = -2) and 5 (j = 3) weigh 0 at every position, so kept lists columns 1 to 4.
    const int32_t nk = QXBI_GEO_resize_map_table(16, 8, 2, idx, w, idxS, wS, kept);
    ASSERT_EQ(nk, 4);
    EXPECT_EQ(kept[0], 1);
    EXPECT_EQ(kept[3], 4);
    for (int32_t i = 0; i < 8; ++i) {
        const float want[4] = {0.125f, 0.375f, 0.375f, 0.125f};
        for (int32_t m = 0; m < 4; ++m) {
            EXPECT_FLOAT_EQ(w[i * 4 + m], want[m]);
            // Index -1 for position 0 clamps to 0, and 16 for position 7 clamps to 15.
            EXPECT_EQ(idx[i * 4 + m], std::clamp(2 * i - 1 + m, 0, 15));
        }
    }
    // Grouped layout: tap m of four neighbouring positions side by side; the
    // lanes past the end of an incomplete last group are left alone.
    {
        // Prefilled with -7 so that any lane the grouped builder writes shows up.
        int32_t pi[8 * 4];
        float pw[8 * 4];
        std::fill(pi, pi + 32, -7);
        std::fill(pw, pw + 32, -7.0f);
        // With 12 → 6 there are 6 positions: one full group of four and a last group with lanes 0
        // and 1. Each group holds 4 taps × 4 lanes, so group 1 starts at element 16.
        ASSERT_EQ(QXBI_GEO_resize_map_table_sse_horz(12, 6, 2, pi, pw, idxS, wS, kept), 4);
        for (int32_t m = 0; m < 4; ++m)
            for (int32_t lane = 2; lane < 4; ++lane) {
                // Lanes 2 and 3 of the incomplete group must keep the sentinel.
                EXPECT_EQ(pi[16 + 4 * m + lane], -7);
                EXPECT_EQ(pw[16 + 4 * m + lane], -7.0f);
            }
        EXPECT_EQ(pi[16 + 4 * 1 + 1], 10);  // position 5, tap 1: source 2 * 5
    }
    int32_t gi[8 * 4];
    float gw[8 * 4];
    ASSERT_EQ(QXBI_GEO_resize_map_table_sse_horz(16, 8, 2, gi, gw, idxS, wS, kept), 4);
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t m = 0; m < 4; ++m) {
            // In grouped layout, tap m of position i sits at group i/4, block 16 * (i/4), row 4m,
            // lane i % 4. Its entries must equal the plain table.
            EXPECT_EQ(gi[(i / 4) * 16 + 4 * m + i % 4], idx[i * 4 + m]);
            EXPECT_EQ(gw[(i / 4) * 16 + 4 * m + i % 4], w[i * 4 + m]);
        }
}

// Only differences from base are compared, so base is just a reference point for offsets.
TEST(ResizeBuffer, LayoutOffsets) {
    const QXBI_SIZE s{100, 50}, d{40, 30};
    void* p[6];
    uint64_t total32 = 0, total64 = 0, size32 = 0, size64 = 0;
    uint8_t* base = reinterpret_cast<uint8_t*>(uintptr_t{0x10000});
    QXBI_GEO_resize_alloc_mem_32f(p, s, d, base, &total32);
    const uint64_t B = 3712, A = 2432, I32 = 12032, I64 = 24064;  // m = 100
    // In the 32f layout a B-sized block comes first. It is followed in order by p[1] (B), p[4]
    // (A), p[2] (B), p[3] (B) and finally p[5], which takes I32 bytes.
    EXPECT_EQ(static_cast<uint8_t*>(p[1]) - base, int64_t(B));
    EXPECT_EQ(static_cast<uint8_t*>(p[4]) - base, int64_t(2 * B));
    EXPECT_EQ(static_cast<uint8_t*>(p[2]) - base, int64_t(2 * B + A));
    EXPECT_EQ(static_cast<uint8_t*>(p[3]) - base, int64_t(3 * B + A));
    EXPECT_EQ(static_cast<uint8_t*>(p[5]) - base, int64_t(4 * B + A));
    EXPECT_EQ(total32, 4 * B + A + I32);
    QXBI_GEO_resize_alloc_mem_64f(p, s, d, base, &total64);
    // In the 64f layout the final tables p[2] and p[3] alias the scratch tables p[0] and p[1].
    // That is why the map-table test above passes the same pointers for both.
    EXPECT_EQ(p[2], p[0]);
    EXPECT_EQ(p[3], p[1]);
    // With the two table blocks shared, p[5] moves forward by 2B, and the total is smaller
    // accordingly.
    EXPECT_EQ(static_cast<uint8_t*>(p[5]) - base, int64_t(2 * B + A));
    EXPECT_EQ(total64, 2 * B + A + I64);
    // The public size queries must report exactly what the carving functions use.
    _QXBI_ResizeBufferSize_32f(s, d, &size32);
    _QXBI_ResizeBufferSize_64f(s, d, &size64);
    EXPECT_EQ(size32, total32);
    EXPECT_EQ(size64, total64);
}

// Equal source and destination sizes must reproduce the source exactly, for every code and for
// code 0, in 8-bit and double. The source pads differ.
TEST(Resize, EqualSizesCopyForEveryCode) {
    const auto src8 = random<uint8_t>(13, 9, 0, 255, 1, 5);
    const auto src64 = random<double>(13, 9, -1e6, 1e6, 2, 1);
    for (uint32_t code : {1u, 2u, 4u, 8u, 16u, 0u}) {
        const auto d8 = resize<uint8_t>(_QXBI_Resize_8u_C1R, src8, 13, 9, code);
        const auto d64 = resize<double>(_QXBI_Resize_64f_C1R, src64, 13, 9, code);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 13; ++x) {
                ASSERT_EQ(d8.at(x, y), src8.at(x, y));
                ASSERT_EQ(d64.at(x, y), src64.at(x, y));
            }
    }
}

// Box doubling: destination x maps to c = (x + 0.5)/2 - 0.5, so x = 0 and x = 1 (c = -0.25 and
// 0.25) both select source 0, and so on, giving src(x/2, y/2).
TEST(Resize, DoublingExactCases) {
    const auto src = random<float>(6, 5, 0, 100, 3);
    const auto nn = resize<float>(_QXBI_Resize_32f_C1R, src, 12, 10, 1);
    // Triangle doubling across only, with the height unchanged. Position 2k has c = k - 0.25 and
    // weighs k-1 and k by 1/4 and 3/4. Position 2k+1 has c = k + 0.25 and weighs k and k+1 by 3/4
    // and 1/4.
    const auto bl = resize<float>(_QXBI_Resize_32f_C1R, src, 12, 5, 2);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(nn.at(x, y), src.at(x / 2, y / 2));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t k = 0; k < 6; ++k) {
            // Neighbours are clamped the same way as the tables. At k = 0 the left tap is source 0
            // itself.
            const float l = src.at(std::max(k - 1, 0), y), c = src.at(k, y), r = src.at(std::min(k + 1, 5), y);
            EXPECT_NEAR(bl.at(2 * k, y), 0.25f * l + 0.75f * c, 1e-4);
            EXPECT_NEAR(bl.at(2 * k + 1, y), 0.75f * c + 0.25f * r, 1e-4);
        }
    // Because of that clamp, the first output is 1/4·s0 + 3/4·s0 = s0 exactly.
    EXPECT_EQ(bl.at(0, 0), src.at(0, 0));
}

// Codes 0, 3, 32 and all-ones must give output identical to code 2, padding included.
TEST(Resize, UnknownCodesBehaveAsLinear) {
    const auto src = random<uint8_t>(17, 11, 0, 255, 4);
    const auto ref = resize<uint8_t>(_QXBI_Resize_8u_C1R, src, 29, 6, 2);
    for (uint32_t code : {0u, 3u, 32u, 0xFFFFFFFFu}) {
        const auto d = resize<uint8_t>(_QXBI_Resize_8u_C1R, src, 29, 6, code);
        // The whole px vectors are compared, so writes into destination padding also count.
        EXPECT_EQ(d.px, ref.px) << code;
    }
}

// A double-precision brute force of the same definition, for every code and
// enlarging, shrinking and mixed scales.
TEST(Resize, MatchesBruteForceReference) {
    // Each row is source width, height, destination width, height, mixing enlarging and shrinking
    // on each axis.
    const int32_t sizes[][4] = {{17, 11, 31, 5}, {23, 19, 9, 40}, {40, 7, 13, 7}, {5, 5, 20, 3}};
    for (uint32_t code : kCodes) {
        for (auto [sw, sh, dw, dh] : sizes) {
            if (code == 1 && (dw % sw != 0 && sw % dw != 0)) continue;  // box ties: float vs double
            const auto src = random<float>(sw, sh, -50, 200, 7 + code);
            const auto got = resize<float>(_QXBI_Resize_32f_C1R, src, dw, dh, code);
            const auto ref = refResize(src, dw, dh, code);
            // The same seed draws the same values for the float and double images, each rounded to
            // its own type.
            const auto src64 = random<double>(sw, sh, -50, 200, 7 + code);
            const auto got64 = resize<double>(_QXBI_Resize_64f_C1R, src64, dw, dh, code);
            const auto ref64 = refResize(src64, dw, dh, code);
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    // 2e-3 absolute, on values up to 200, covers single-precision table and
                    // accumulation error.
                    ASSERT_NEAR(got.at(x, y), ref[size_t(y) * dw + x], 2e-3)
                        << code << " " << sw << "x" << sh << "->" << dw << "x" << dh << " at " << x << "," << y;
                    ASSERT_NEAR(got64.at(x, y), ref64[size_t(y) * dw + x], 2e-3);
                }
        }
    }
}

// Constant images in three integer types must come back exactly, for every code and for sizes from
// 1×1 upward. The normalised weights must round back onto the constant after any overshoot lobes
// cancel.
TEST(Resize, ConstantStaysConstant) {
    const int32_t sizes[][2] = {{1, 1}, {3, 17}, {64, 5}, {7, 7}, {100, 2}};
    for (uint32_t code : kCodes)
        for (auto [dw, dh] : sizes) {
            Image<uint8_t> s8(21, 13, 2);
            // Padding is filled too, since fill covers all of px.
            std::fill(s8.px.begin(), s8.px.end(), 173);
            Image<int16_t> s16(21, 13, 0);
            std::fill(s16.px.begin(), s16.px.end(), -1234);
            Image<uint32_t> s32(21, 13, 1);
            std::fill(s32.px.begin(), s32.px.end(), 70000u);
            const auto d8 = resize<uint8_t>(_QXBI_Resize_8u_C1R, s8, dw, dh, code);
            const auto d16 = resize<int16_t>(_QXBI_Resize_16s_C1R, s16, dw, dh, code);
            const auto d32 = resize<uint32_t>(_QXBI_Resize_32u_C1R, s32, dw, dh, code);
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    ASSERT_EQ(d8.at(x, y), 173) << code << " " << dw << "x" << dh;
                    ASSERT_EQ(d16.at(x, y), -1234) << code;
                    ASSERT_EQ(d32.at(x, y), 70000u) << code;
                }
        }
}

// Lanczos-3 from 1000 to 1 keeps thousands of taps: the buffer must hold them
// (run under ASan with the buffer allocated at exactly the reported size).
TEST(Resize, StrongShrinkFitsTheBuffer) {
    // Each code shrinks 1000 → 1 once per axis. This forces the largest tap counts these sizes
    // allow.
    for (uint32_t code : kCodes) {
        Image<uint8_t> row(1000, 3, 0);
        std::fill(row.px.begin(), row.px.end(), 99);
        // A flat row must stay 99 however many taps are summed.
        const auto d = resize<uint8_t>(_QXBI_Resize_8u_C1R, row, 1, 1, code);
        EXPECT_EQ(d.at(0, 0), 99) << code;
        Image<float> col(2, 1000, 0);
        // Ramp down the column. The single output's centre is c = 0.5 · 1000 - 0.5 = 499.5. The
        // kernel is symmetric about it, and its clamped tails fold equally onto rows 0 and 999, so
        // the weighted mean is 499.5.
        for (int32_t y = 0; y < 1000; ++y) col.at(0, y) = col.at(1, y) = float(y);
        const auto c = resize<float>(_QXBI_Resize_32f_C1R, col, 1, 1, code);
        EXPECT_NEAR(c.at(0, 0), 499.5f, 0.5f) << code;
    }
}

// Overshoot of the cubic and Lanczos kernels saturates in every integer type.
TEST(Resize, IntegerOvershootSaturates) {
    // Only the kernels with negative lobes, whose enlargement of a step can leave the value range.
    for (uint32_t code : {4u, 8u, 16u}) {
        Image<uint8_t> e8(8, 1, 0);
        Image<uint16_t> e16u(8, 1, 0);
        Image<int16_t> e16s(8, 1, 0);
        Image<uint32_t> e32u(8, 1, 0);
        Image<int32_t> e32s(8, 1, 0);
        for (int32_t x = 0; x < 8; ++x) {
            // A step from each type's minimum to its maximum at x = 4, enlarged 8 → 29.
            const bool hi = x >= 4;
            e8.at(x, 0) = hi ? 255 : 0;
            e16u.at(x, 0) = hi ? 65535 : 0;
            e16s.at(x, 0) = hi ? 32767 : -32768;
            e32u.at(x, 0) = hi ? 4294967295u : 0u;
            e32s.at(x, 0) = hi ? INT32_MAX : INT32_MIN;
        }
        const auto d8 = resize<uint8_t>(_QXBI_Resize_8u_C1R, e8, 29, 1, code);
        const auto d16u = resize<uint16_t>(_QXBI_Resize_16u_C1R, e16u, 29, 1, code);
        const auto d16s = resize<int16_t>(_QXBI_Resize_16s_C1R, e16s, 29, 1, code);
        const auto d32u = resize<uint32_t>(_QXBI_Resize_32u_C1R, e32u, 29, 1, code);
        const auto d32s = resize<int32_t>(_QXBI_Resize_32s_C1R, e32s, 29, 1, code);
        // The double reference runs on the 8-bit step. The other types hold the same profile
        // scaled to their range.
        const auto ref = refResize(e8, 29, 1, code);
        // under and over use a ±0.5 margin, so they record only overshoot large enough to survive
        // rounding.
        bool under = false, over = false;
        for (int32_t x = 0; x < 29; ++x) {
            under |= ref[x] < -0.5;
            over |= ref[x] > 255.5;
            // The same profile scaled to each type's range.
            if (ref[x] < -0.01) {
                // A reference value clearly below 0 must saturate to each type's minimum.
                EXPECT_EQ(d8.at(x, 0), 0);
                EXPECT_EQ(d16u.at(x, 0), 0);
                EXPECT_EQ(d16s.at(x, 0), -32768);
                EXPECT_EQ(d32u.at(x, 0), 0u);
                EXPECT_EQ(d32s.at(x, 0), INT32_MIN);
            } else if (ref[x] > 255.01) {
                EXPECT_EQ(d8.at(x, 0), 255);
                EXPECT_EQ(d16u.at(x, 0), 65535);
                EXPECT_EQ(d16s.at(x, 0), 32767);
                EXPECT_EQ(d32u.at(x, 0), 4294967295u);
                EXPECT_EQ(d32s.at(x, 0), INT32_MAX);
            } else {
                // 257 = 65535/255 maps the 8-bit profile onto 16 bits, and 4 allows for float
                // rounding.
                EXPECT_NEAR(d16u.at(x, 0), ref[x] * 257, 4) << x;
                // Near 2^32 neighbouring floats are 256 apart, so the 32-bit comparison uses a
                // wide bound.
                EXPECT_NEAR(double(d32u.at(x, 0)), ref[x] / 255 * 4294967295.0, 4096) << x;
            }
        }
        // Guards the test itself: without overshoot on both sides, the saturating branches above
        // are never reached.
        EXPECT_TRUE(under && over) << "the profile must overshoot on both sides, code " << code;
    }
}

// Box 4 → 2: position 0 has c = 0.5 and k = 2, and only j = 0 and 1 fall in [-0.5, 0.5). The
// outputs are pair means -2.5 and 2.5, which must round to -3 and 3.
TEST(Resize, HalvesRoundAwayFromZero) {
    Image<int16_t> s(4, 1, 0);
    s.at(0, 0) = -2;
    s.at(1, 0) = -3;
    s.at(2, 0) = 2;
    s.at(3, 0) = 3;
    // Existing rounding is half away from zero, matching convertRef.
    const auto d = resize<int16_t>(_QXBI_Resize_16s_C1R, s, 2, 1, 1);  // box shrink: pair means
    EXPECT_EQ(d.at(0, 0), -3);
    EXPECT_EQ(d.at(1, 0), 3);
    Image<int32_t> s32(4, 1, 0);
    s32.at(0, 0) = -2;
    s32.at(1, 0) = -3;
    s32.at(2, 0) = 2;
    s32.at(3, 0) = 3;
    const auto d32 = resize<int32_t>(_QXBI_Resize_32s_C1R, s32, 2, 1, 1);
    EXPECT_EQ(d32.at(0, 0), -3);
    EXPECT_EQ(d32.at(1, 0), 3);
    Image<uint8_t> s8(2, 1, 0);
    s8.at(0, 0) = 2;
    s8.at(1, 0) = 3;
    // The 8-bit form gets its own pair mean 2.5 and must give 3.
    EXPECT_EQ(resize<uint8_t>(_QXBI_Resize_8u_C1R, s8, 1, 1, 1).at(0, 0), 3);
}

// Integer types against the float path: same filter, rounding and clamping.
TEST(Resize, IntegerTypesFollowTheFloatPath) {
    // Full-range 16-bit source, copied exactly into a float image.
    const auto src = random<uint16_t>(19, 14, 0, 65535, 11);
    Image<float> srcF(19, 14, 2);
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 19; ++x) srcF.at(x, y) = src.at(x, y);
    for (uint32_t code : kCodes) {
        const auto d = resize<uint16_t>(_QXBI_Resize_16u_C1R, src, 33, 8, code);
        const auto f = resize<float>(_QXBI_Resize_32f_C1R, srcF, 33, 8, code);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 33; ++x) {
                // std::round rounds half away from zero, and the clamp to [0, 65535] models
                // saturation. Each 16-bit output must equal the rounded and clamped float result.
                const double want = std::clamp(std::round(double(f.at(x, y))), 0.0, 65535.0);
                ASSERT_EQ(d.at(x, y), uint16_t(want)) << code << " " << x << "," << y;
            }
    }
}

// The two passes replayed in scalar code over the library's own tables, with
// the documented conversions: the vectorised passes must agree bit for bit.
template <typename T>
T convertRef(float acc) {
    // Conversion the passes must apply to a float sum. Floating types take the sum unchanged.
    if constexpr (std::is_floating_point_v<T>) {
        return acc;
    } else {
        const double v = acc;
        // For 8-bit, a negative sum or NaN gives 0. !(acc >= 0) is true for NaN as well.
        if (std::is_same_v<T, uint8_t> && !(acc >= 0)) return 0;
        // Half away from zero, done in double so that adding 0.5 is exact. For example, -2.5
        // becomes trunc(-3.0) = -3 and 2.5 becomes 3.
        const double r = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
        // Clamping in double before the cast makes out-of-range sums saturate. Every integer
        // type's limits are exact in double.
        return T(std::clamp(r, double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max())));
    }
}

// Builds each axis's table with the library and replays the vertical pass, then the horizontal
// pass, in scalar single precision, adding tap products in table order. Each output must then
// equal the library's result after convertRef.
template <typename T>
void expectMatchesTableReplay(ResizeFn<T> fn, double lo, double hi) {
    struct Sizes {
        int32_t sw, sh, dw, dh;
    };
    // Sizes include enlarging, shrinking, and a 300 → 1 shrink with few rows.
    const Sizes sizes[] = {{37, 23, 50, 61}, {64, 48, 19, 13}, {9, 33, 2, 5}, {300, 4, 1, 3}};
    for (uint32_t code : kCodes)
        for (const Sizes& z : sizes) {
            const int32_t sw = z.sw, sh = z.sh, dw = z.dw, dh = z.dh;
            const auto src = random<T>(sw, sh, lo, hi, 100 + code, 3);
            const auto got = resize<T>(fn, src, dw, dh, code);
            // Per-position tap capacity before pruning. A shrink of S → D needs ceil(6S/D) + 2
            // taps, at most 6 · 300 + 2 here, which 6 · max + 8 covers.
            const int32_t nmax = 6 * std::max(sw, sh) + 8;
            // idx and w serve both axes, so they are sized for the longer destination axis.
            std::vector<int32_t> idx(size_t(nmax) * std::max(dw, dh)), kept(nmax);
            std::vector<float> w(idx.size());
            std::vector<float> mid(size_t(sw) * dh);
            // Final and scratch tables are passed as the same arrays, as the 64f layout does.
            int32_t nk =
                QXBI_GEO_resize_map_table(sh, dh, code, idx.data(), w.data(), idx.data(), w.data(), kept.data());
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < sw; ++x) {
                    float acc = 0.0f;
                    // Vertical pass: the source value times the weight, accumulated in tap order.
                    // The intermediate stays float and is not rounded to T.
                    for (int32_t m = 0; m < nk; ++m) acc = acc + float(src.at(x, idx[y * nk + m])) * w[y * nk + m];
                    mid[size_t(y) * sw + x] = acc;
                }
            // Rebuilding the horizontal table overwrites the vertical one, which is no longer
            // needed.
            nk = QXBI_GEO_resize_map_table(sw, dw, code, idx.data(), w.data(), idx.data(), w.data(), kept.data());
            for (int32_t y = 0; y < dh; ++y)
                for (int32_t x = 0; x < dw; ++x) {
                    float acc = 0.0f;
                    // Horizontal pass over the float intermediate, with the same single-precision
                    // accumulation.
                    for (int32_t m = 0; m < nk; ++m) acc = acc + w[x * nk + m] * mid[size_t(y) * sw + idx[x * nk + m]];
                    // Exact equality: the vector passes may not reorder sums or change precision.
                    ASSERT_EQ(got.at(x, y), convertRef<T>(acc))
                        << code << " " << sw << "x" << sh << "->" << dw << "x" << dh << " at " << x << "," << y;
                }
        }
}

TEST(Resize, PassesMatchScalarReplayOfTables) {
    // Upper bounds sit just above each type's maximum so that truncation in random can produce the
    // maximum.
    expectMatchesTableReplay<uint8_t>(_QXBI_Resize_8u_C1R, 0, 255.99);
    expectMatchesTableReplay<uint16_t>(_QXBI_Resize_16u_C1R, 0, 65535.99);
    expectMatchesTableReplay<int16_t>(_QXBI_Resize_16s_C1R, -32768, 32767.99);
    expectMatchesTableReplay<uint32_t>(_QXBI_Resize_32u_C1R, 0, 4294967295.0);
    expectMatchesTableReplay<int32_t>(_QXBI_Resize_32s_C1R, -2147483648.0, 2147483647.0);
    expectMatchesTableReplay<float>(_QXBI_Resize_32f_C1R, -1e4, 1e4);
}

// A destination of height 0 must leave every byte of dst untouched.
TEST(Resize, EmptyDestinationWritesNothing) {
    const auto src = random<uint8_t>(8, 8, 0, 255, 5);
    std::vector<uint8_t> dst(16, 7);
    uint64_t bytes = 0;
    // The buffer size is still queried for the empty destination and used as given.
    _QXBI_ResizeBufferSize_32f(QXBI_SIZE{8, 8}, QXBI_SIZE{4, 0}, &bytes);
    Scratch buf(bytes);
    _QXBI_Resize_8u_C1R(src.px.data(), src.step, QXBI_SIZE{8, 8}, dst.data(), 4, QXBI_SIZE{4, 0}, 2, buf.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 7));
}

}  // namespace

namespace {

// The horizontal tap groups of the float arrangement, block by block (they
// share one work block, where an overrun of one stays inside the buffer): the
// row buffer, the two tables, the bases and the even and odd rows lie apart
// inside the work block; a group is kStrided exactly when its taps step by 2
// from lane to lane (and not one window), and then reads only elements that
// the split of a row writes; without room for the halves no group is.
template <int L>
void checkTapGroups(int32_t sw, int32_t dw, uint32_t code, bool roomy) {
    // Tables sized generously for these cases. The largest stretch is Lanczos-3 at 301 → 100, with
    // ceil(18.06) + 2 = 21 taps.
    std::vector<int32_t> idx(size_t(dw) * 64 + 64), kept(size_t(sw) * 6 + 64);
    std::vector<float> w(idx.size());
    const int32_t nk = QXBI_GEO_resize_map_table(sw, dw, code, idx.data(), w.data(), idx.data(), w.data(), kept.data());
    // Positions are grouped L at a time, and the last group may be incomplete.
    const uint64_t groups = (uint64_t(dw) + L - 1) / L;
    // Row buffer in bytes: sw rounded up to a multiple of L, plus one more L, at 4 bytes each.
    const uint64_t rowBytes = 4 * ((uint64_t(sw) + L - 1) / L * L + L);
    // The smallest work block: the row buffer, two grouped tables (indices and weights, L × groups
    // × nk entries each) and one base per group.
    const uint64_t rest = rowBytes + 2 * 4 * L * groups * uint64_t(nk) + 4 * groups;
    // The roomy size adds space for the even and odd halves of a row. Without it, groupTaps must
    // not set up halves.
    const uint64_t bytes = roomy ? rest + 64 + 8 * (uint64_t(sw) / 2 + 3 * L) : rest;
    Scratch work(bytes);
    qx::filter::TapGroups t{};
    // Grouping must succeed at both sizes, and the result is described in t.
    ASSERT_TRUE(qx::filter::groupTaps<L>(sw, dw, idx.data(), w.data(), nk, work.data(), bytes, &t));
    // Even columns number ceil(sw/2) and odd columns floor(sw/2). For example, sw = 263 gives 132
    // and 131.
    const uint64_t halfCount = (uint64_t(sw) + 1) / 2;
    struct Block {
        const void* p;
        uint64_t bytes;
    };
    // The row buffer is checked for sw floats only, since that is what a row occupies.
    std::vector<Block> blocks = {{t.tmp, 4 * uint64_t(sw)},
                                 {t.gi, 4 * L * groups * uint64_t(nk)},
                                 {t.gw, 4 * L * groups * uint64_t(nk)},
                                 {t.gbase, 4 * groups}};
    // even and odd are set exactly when the block is roomy.
    ASSERT_EQ(t.even != nullptr, roomy);
    ASSERT_EQ(t.odd != nullptr, roomy);
    if (roomy) {
        blocks.push_back({t.even, 4 * halfCount});
        blocks.push_back({t.odd, 4 * (uint64_t(sw) / 2)});
    }
    auto at = [&](const void* p) { return uint64_t(static_cast<const uint8_t*>(p) - work.data()); };
    for (size_t a = 0; a < blocks.size(); ++a) {
        // Every block must lie inside the buffer, and each pair must not overlap.
        ASSERT_LE(at(blocks[a].p) + blocks[a].bytes, bytes) << "block " << a;
        for (size_t b = a + 1; b < blocks.size(); ++b)
            ASSERT_TRUE(at(blocks[a].p) + blocks[a].bytes <= at(blocks[b].p) ||
                        at(blocks[b].p) + blocks[b].bytes <= at(blocks[a].p))
                << "blocks " << a << " and " << b;
    }
    int32_t strided = 0;
    for (uint64_t g = 0; g < groups; ++g) {
        // steps2 means that for every tap, lane l reads column col0 + 2l. An incomplete last group
        // never qualifies, because its missing lanes fail i < dw.
        bool steps2 = nk > 0;
        for (int32_t m = 0; m < nk; ++m)
            for (int32_t l = 0; l < L; ++l) {
                const int64_t i = int64_t(g * L) + l;
                const int64_t col0 = idx[size_t(g * L) * nk + m];
                steps2 = steps2 && i < dw && idx[size_t(i) * nk + m] == col0 + 2 * l;
            }
        // A non-negative base marks a group read as one window, which is exempt from the stride
        // rule.
        if (t.gbase[g] >= 0) continue;  // one window
        // Any other group must be marked kStrided exactly when halves exist and its taps step by
        // 2.
        ASSERT_EQ(t.gbase[g] == qx::filter::kStrided, roomy && steps2) << sw << "->" << dw << " group " << g;
        if (t.gbase[g] != qx::filter::kStrided) continue;
        ++strided;
        for (int32_t m = 0; m < nk; ++m) {
            // c is lane 0's column for tap m. An even c reads the even half from c >> 1, and an
            // odd c reads the odd half.
            const int32_t c = t.gi[(g * nk + m) * L];
            // L consecutive reads from c >> 1 must stay inside that half. For example, c = 7 with
            // L = 8 reads odd entries 3 to 10, which needs sw/2 ≥ 11.
            ASSERT_LE(uint64_t(c >> 1) + L, (c & 1) != 0 ? uint64_t(sw) / 2 : halfCount);
        }
    }
    // An exact halving with room and at least four groups must use the strided form somewhere.
    if (roomy && sw == 2 * dw && dw >= 4 * L) {
        EXPECT_GT(strided, 0) << sw << "->" << dw << " code " << code;
    }
}

TEST(Resize, TapGroupsKeepTheirBlocksApart) {
    struct Case {
        int32_t sw, dw;
    };
    // Even and odd halvings, near-halvings, a mild shrink, an enlargement and a 3× shrink.
    for (const Case c : {Case{1280, 640}, Case{262, 131}, Case{263, 131}, Case{97, 48}, Case{34, 17}, Case{60, 50},
                         Case{20, 41}, Case{301, 100}})
        for (const uint32_t code : kCodes)
            for (const bool roomy : {true, false}) {
                checkTapGroups<8>(c.sw, c.dw, code, roomy);
                checkTapGroups<16>(c.sw, c.dw, code, roomy);
            }
}

// The 8-bit forms against the base form, bit for bit, on odd sizes and the
// arrangements the vector form picks from the tables: pixel selection (box
// enlarging), exact integer sums (box shrinking by 2 and 4, one axis alone,
// triangle halving) and float sums (everything else; shrinking by 2 across
// reads the inner groups' taps from the even and odd columns of the row, the
// border groups gather them), with source rows that end at the end of their
// buffer, on random images and at the value extremes.
TEST(Resize, EightBitFormsMatchTheBaseForm) {
    using qx::common::SimdLevel;
    // The plain result is the reference for each other level the helper returns.
    const std::vector<SimdLevel> levels =
        qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2, SimdLevel::kAvx512});
    // With fewer than two levels there is nothing to compare, and the test passes without
    // checking.
    if (levels.size() < 2) return;
    struct Case {
        int32_t sw, sh, dw, dh;
        uint32_t code;
    };
    const Case cases[] = {
        {74, 42, 37, 21, 1},   {66, 34, 33, 17, 1},   {70, 30, 35, 30, 1},  {40, 50, 40, 25, 1}, {96, 40, 24, 10, 1},
        {74, 42, 37, 21, 2},   {75, 43, 37, 21, 2},   {96, 40, 48, 20, 0},  {42, 30, 63, 45, 1}, {21, 15, 42, 30, 1},
        {37, 23, 50, 61, 1},   {42, 30, 63, 45, 2},   {37, 23, 50, 61, 2},  {37, 23, 50, 61, 4}, {64, 48, 19, 13, 16},
        {9, 33, 2, 5, 8},      {5, 3, 7, 2, 2},       {300, 4, 1, 3, 2},    {31, 3, 16, 2, 1},   {33, 9, 65, 3, 2},
        {130, 6, 65, 3, 2},    {129, 7, 64, 3, 1},    {64, 64, 1, 1, 1},    {48, 2, 24, 1, 2},   {40, 40, 120, 7, 16},
        {74, 128, 37, 2, 1},  // vertical sums first: 64 source rows per destination row
        {148, 192, 37, 3, 1},  {130, 66, 65, 33, 1},  {262, 6, 131, 3, 1},  // halving: 32 or 64-wide steps,
        {262, 10, 131, 5, 2},                                               // an overlapping last one
        {2, 2, 1, 1, 1},       {64, 4, 32, 2, 1},     {128, 2, 64, 1, 1},   {86, 9, 129, 13, 2}, {86, 9, 129, 13, 1},
        {101, 7, 151, 10, 4},  // 1.5x enlarging: windows of 16 or 64, a partial last one
        {262, 30, 131, 15, 4}, {200, 21, 100, 7, 16}, {130, 20, 65, 20, 8}, {98, 12, 49, 5, 2},  // float sums
        {263, 9, 131, 4, 4},   {96, 8, 48, 4, 4},     {34, 5, 17, 2, 4},  // shrinking by 2 across
    };
    std::mt19937 rng(3);
    for (const Case& c : cases)
        for (int kind = 0; kind < 4; ++kind) {
            // Random, all 0, all 255, and a 0/255 checkerboard (overshoot).
            const int32_t pad = kind % 2 == 0 ? 0 : 5;
            Image<uint8_t> src(c.sw, c.sh, pad);
            for (int32_t y = 0; y < c.sh; ++y)
                for (int32_t x = 0; x < c.sw; ++x)
                    src.at(x, y) = kind == 0   ? uint8_t(rng())
                                   : kind == 1 ? 0
                                   : kind == 2 ? 255
                                               : uint8_t(((x / 3 + y / 2) & 1) * 255);
            Image<uint8_t> want;
            for (const SimdLevel path : levels) {
                uint64_t bytes = 0;
                // The 8-bit form runs with the buffer size of the 32f query at every level.
                _QXBI_ResizeBufferSize_32f(src.size(), {c.dw, c.dh}, &bytes);
                Scratch buf(bytes);
                Image<uint8_t> dst(c.dw, c.dh, 2, 0xCD);
                // resize8u takes the SIMD level explicitly, so every path runs on the same input
                // and buffer size.
                qx::filter::resize8u(src.data(), src.step, src.size(), dst.data(), dst.step, {c.dw, c.dh}, c.code,
                                     buf.data(), path);
                // The plain path's output, padding included, becomes want for the later levels.
                if (path == SimdLevel::kPlain) {
                    want = dst;
                    continue;
                }
                // The whole px vector is compared, padding included, so an overrun into the gap
                // between rows is caught.
                ASSERT_EQ(dst.px, want.px) << qxtest::simdLevelName(path) << " " << c.sw << "x" << c.sh << "->" << c.dw
                                           << "x" << c.dh << " code " << c.code << " image " << kind;
            }
        }
}

}  // namespace

namespace {

// The map table written out from its definition, in single precision with
// one scalar operation at a time and the library's exported kernels.
int32_t definedTable(int32_t S, int32_t D, uint32_t code, std::vector<int32_t>* idx, std::vector<float>* w) {
    // Triangle and width 2 are the default, so any code other than 1, 4, 8 and 16 falls back to
    // them, matching refKernel.
    float (*K)(float) = QXBI_GEO_resize_triangle;
    float W = 2.0f;
    if (code == 1) K = QXBI_GEO_resize_box, W = 1.0f;
    if (code == 4) K = QXBI_GEO_resize_cubic, W = 4.0f;
    if (code == 8) K = QXBI_GEO_resize_lanczos2, W = 4.0f;
    if (code == 16) K = QXBI_GEO_resize_lanczos3, W = 6.0f;
    const float scale = float(D) / float(S);
    float kscale = 1.0f;
    // Shrinking widens W by S/D and stretches the kernel argument by the same factor. Enlarging
    // leaves both alone.
    if (D < S) {
        W = W / scale;
        kscale = 1.0f / scale;
    }
    // Unpruned taps per position: for triangle halving, W = 4 gives 6.
    const int32_t n = int32_t(std::ceil(W)) + 2;
    std::vector<int32_t> si(size_t(D) * n);
    std::vector<float> sw(si.size());
    for (int32_t i = 0; i < D; ++i) {
        // Same centre as refWeights, computed in float.
        const float c = (0.5f + float(i)) / scale - 0.5f;
        // The window starts at floor(c - W/2). For the halving case, c = 0.5 gives left = -2.
        const int32_t left = int32_t(std::floor(c - 0.5f * W));
        float sum = 0.0f;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = left + k;
            // The distance is divided by kscale, so for shrinks the kernel spans W source pixels.
            const float v = K((c - float(j)) / kscale);
            sw[size_t(i) * n + k] = v;
            // Unlike refWeights, clamped duplicates stay separate entries, so weights are not
            // merged.
            si[size_t(i) * n + k] = std::clamp(j, 0, S - 1);
            sum += v;
        }
        // One reciprocal and then a multiply per weight. This is the operation order the bit-exact
        // comparison holds the library to.
        const float inv = 1.0f / sum;
        for (int32_t k = 0; k < n; ++k) sw[size_t(i) * n + k] *= inv;
    }
    std::vector<int32_t> kept;
    // A column is kept only if its weights summed over all positions exceed the single-precision
    // machine epsilon in magnitude. Columns that are zero everywhere, such as j = -2 and j = 3 in
    // the halving case, are dropped.
    for (int32_t k = 0; k < n; ++k) {
        float sum = 0.0f;
        for (int32_t i = 0; i < D; ++i) sum += sw[size_t(i) * n + k];
        if (sum > 1.1920929e-07f || sum < -1.1920929e-07f) kept.push_back(k);
    }
    idx->clear();
    w->clear();
    // The output is position-major with only the kept columns, in ascending column order.
    for (int32_t i = 0; i < D; ++i)
        for (int32_t k : kept) {
            idx->push_back(si[size_t(i) * n + k]);
            w->push_back(sw[size_t(i) * n + k]);
        }
    return int32_t(kept.size());
}

// The table builder (four positions at a time where it can) equals the
// definition bit for bit: every code, enlarging, shrinking by powers of two
// and other factors, lengths that are not multiples of four.
TEST(ResizeMapTable, EqualsTheDefinitionBitForBit) {
    const int32_t lens[][2] = {{1280, 640}, {1280, 1920}, {960, 480}, {37, 50}, {50, 37}, {7, 1},
                               {1, 7},      {101, 3},     {640, 427}, {33, 66}, {9, 2},   {4096, 1023}};
    for (uint32_t code : kCodes)
        for (auto [S, D] : lens) {
            // Bounds the unpruned count ceil(W) + 2 for the largest kernel, at width 6, and the
            // largest shrink ratio.
            const int32_t nMax = int32_t(std::ceil(6.0 * std::max(1.0, double(S) / D))) + 4;  // taps before pruning
            std::vector<int32_t> wantI, gotI(size_t(D) * nMax), scratchI(gotI.size()), kept(nMax);
            std::vector<float> wantW, gotW(gotI.size()), scratchW(gotI.size());
            // The tap count from the definition must equal the library's return value.
            const int32_t nk = definedTable(S, D, code, &wantI, &wantW);
            ASSERT_EQ(QXBI_GEO_resize_map_table(S, D, code, gotI.data(), gotW.data(), scratchI.data(), scratchW.data(),
                                                kept.data()),
                      nk)
                << code << " " << S << "->" << D;
            for (size_t e = 0; e < wantI.size(); ++e) {
                ASSERT_EQ(gotI[e], wantI[e]) << code << " " << S << "->" << D << " entry " << e;
                // memcmp compares the float bits, so even -0.0 against 0.0 would count as a
                // mismatch, unlike ==.
                ASSERT_EQ(std::memcmp(&gotW[e], &wantW[e], sizeof(float)), 0)
                    << code << " " << S << "->" << D << " entry " << e << ": " << gotW[e] << " vs " << wantW[e];
            }
        }
}

}  // namespace
