// Fast Gaussian: scratch sizes, factors, plain vs SSE identity, and the
// output against an independent triple-box convolution (interior, exact) and
// a double-precision zero-extend-and-renormalise reference (borders, +-2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "gauss.h"
#include "qx_test_image.h"
#include "qxbi_gauss.h"
#include "qx_test_simd.h"

namespace {

using Image = qxtest::Image<uint8_t>;

Image randomImage(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Image im(w, h, 0);
    for (auto& v : im.px) v = static_cast<uint8_t>(rng());
    return im;
}

int gaussParamsU(int k) { return qx::filter::gaussParams(k).u; }

// The plain form, the SIMD pair's SSE, AVX2 and AVX-512 organisations (all over the
// SIMD scratch) and the exported SIMD entry point.
enum class Form { kPlain, kSse, kSseOnly, kAvx2, kAvx512 };

// The SIMD forms this CPU runs.
std::vector<Form> simdForms() {
    using qx::common::SimdLevel;
    static const std::vector<SimdLevel> levels = qxtest::simdLevelsRun({SimdLevel::kAvx2, SimdLevel::kAvx512});
    std::vector<Form> forms = {Form::kSse, Form::kSseOnly};
    for (SimdLevel level : levels) forms.push_back(level == SimdLevel::kAvx2 ? Form::kAvx2 : Form::kAvx512);
    return forms;
}

void runSimd(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE roi, int k, void* buf,
             Form form) {
    using qx::common::SimdLevel;
    if (form == Form::kSse)
        _QXBI_FastGauss_8u_C1R_SSE(src, srcStep, dst, dstStep, roi, k, buf);
    else
        qx::filter::fastGaussSimd(src, srcStep, dst, dstStep, roi, k, buf,
                                  form == Form::kAvx2     ? SimdLevel::kAvx2
                                  : form == Form::kAvx512 ? SimdLevel::kAvx512
                                                          : SimdLevel::kSse42);
}

Image smooth(const Image& src, int k, Form form) {
    const QXBI_SIZE roi{src.w, src.h};
    uint64_t size = 0;
    if (form == Form::kPlain)
        _QXBI_FastGaussBufferSize_8u(roi, k, &size);
    else
        _QXBI_FastGaussBufferSize_8u_SSE(roi, k, &size);
    qxtest::Scratch buf(size);
    Image dst(src.w, src.h, 0, 0xCD);
    if (form == Form::kPlain)
        _QXBI_FastGauss_8u_C1R(src.px.data(), src.w, dst.px.data(), dst.w, roi, k, buf.data());
    else
        runSimd(src.px.data(), src.w, dst.px.data(), dst.w, roi, k, buf.data(), form);
    return dst;
}

// Kernel coefficients of (1 + z + ... + z^(m-1))^3.
std::vector<int64_t> tripleBox(int m) {
    // Two boxes: a triangle; the third box as a running window over it.
    std::vector<int64_t> b2(2 * m - 1);
    for (int j = 0; j < 2 * m - 1; ++j) b2[j] = std::min(j + 1, 2 * m - 1 - j);
    std::vector<int64_t> c(3 * m - 2, 0);
    int64_t run = 0;
    for (int j = 0; j < 3 * m - 2; ++j) {
        if (j < 2 * m - 1) run += b2[j];
        if (j - m >= 0) run -= b2[j - m];
        c[j] = run;
    }
    return c;
}

// One pass along a line of len values, zero-extended: output x gets the raw
// sum over x + half - 3u + j, normalised by 1 / m^3 inside and by the double
// Gaussian mass of the window positions inside the line at the borders.
std::vector<uint8_t> refLine(const std::vector<int>& in, int k, bool exactInterior) {
    const int u = k >= 3 ? static_cast<int>(std::lround((k - 1) / 3.0)) : 1;
    const int m = u + 1, half = (3 * u + 1) >> 1, len = static_cast<int>(in.size());
    const std::vector<int64_t> c = tripleBox(m);
    const double m3 = double(m) * m * m;
    const double s2 = (double(m) * m - 1) / 4.0;
    std::vector<uint8_t> out(len);
    for (int x = 0; x < len; ++x) {
        int64_t S = 0;
        double mass = 0;
        for (int j = 0; j < 3 * m - 2; ++j) {
            const int p = x + half - 3 * u + j;
            if (p < 0 || p >= len) continue;
            S += c[j] * in[p];
        }
        // Window positions p of output x: x - half (+1 for odd u) .. x + half;
        // Gaussian offsets from the window centre (x, or x + 1/2 for odd u).
        const int first = (u & 1) ? x - half + 1 : x - half;
        const double centre = (u & 1) ? x + 0.5 : x;
        for (int p = first; p <= x + half; ++p)
            if (p >= 0 && p < len)
                mass += std::exp(-(p - centre) * (p - centre) / (2 * s2)) * m3 / std::sqrt(2 * M_PI * s2);
        const bool border = x < half || x >= len - half;
        if (!border && exactInterior)
            out[x] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(S) * (1.0f / static_cast<float>(m3))));
        else
            out[x] = static_cast<uint8_t>(std::min(255.0, std::trunc(double(S) / (border ? mass : m3))));
    }
    return out;
}

Image refSmooth(const Image& src, int k, bool exactInterior) {
    Image tmp = src;
    for (int y = 0; y < src.h; ++y) {
        std::vector<int> line(src.w);
        for (int x = 0; x < src.w; ++x) line[x] = src.at(x, y);
        const auto out = refLine(line, k, exactInterior);
        for (int x = 0; x < src.w; ++x) tmp.px[static_cast<size_t>(y) * src.w + x] = out[x];
    }
    Image dst = tmp;
    for (int x = 0; x < src.w; ++x) {
        std::vector<int> line(src.h);
        for (int y = 0; y < src.h; ++y) line[y] = tmp.at(x, y);
        const auto out = refLine(line, k, exactInterior);
        for (int y = 0; y < src.h; ++y) dst.px[static_cast<size_t>(y) * src.w + x] = out[y];
    }
    return dst;
}

TEST(FastGauss, ScratchSizesOfBothForms) {
    struct Case {
        int w, k;
        uint64_t plain, sse;
    };
    const Case cases[] = {{640, 11, 21888, 16128}, {1280, 11, 43648, 16128}};
    for (const Case& c : cases) {
        uint64_t plain = 0, sse = 0;
        _QXBI_FastGaussBufferSize_8u({c.w, 480}, c.k, &plain);
        _QXBI_FastGaussBufferSize_8u_SSE({c.w, 480}, c.k, &sse);
        EXPECT_EQ(plain, c.plain) << c.w;
        EXPECT_EQ(sse, c.sse) << c.w;
    }
    // Rows wider than (r + 12) x strip - 6m need room for the padded row.
    uint64_t sse = 0;
    _QXBI_FastGaussBufferSize_8u_SSE({20000, 4}, 11, &sse);
    EXPECT_GE(sse, 128u + 20000u + 24u);
}

TEST(FastGauss, ParametersAndBorderFactors) {
    using namespace qx::filter;
    struct Row {
        int k, u, m, half, r;
    };
    const Row rows[] = {{2, 1, 2, 2, 7},  {0, 1, 2, 2, 7},   {-3, 1, 2, 2, 7}, {5, 1, 2, 2, 7},
                        {6, 2, 3, 3, 10}, {11, 3, 4, 5, 13}, {14, 4, 5, 6, 16}};
    for (const Row& row : rows) {
        const GaussParams g = gaussParams(row.k);
        EXPECT_EQ(g.u, row.u) << row.k;
        EXPECT_EQ(g.m, row.m);
        EXPECT_EQ(g.half, row.half);
        EXPECT_EQ(g.r, row.r);
    }
    auto factors = [](int k) {
        const GaussParams g = gaussParams(k);
        std::vector<float> F(gaussTableFloats(g));
        gaussTables(g, F.data(), F.data() + g.half + 1);
        F.resize(g.nM);
        return F;
    };
    const std::vector<float> f3 = factors(3);
    ASSERT_EQ(f3.size(), 3u);
    EXPECT_NEAR(f3[0], 0.2537f, 1e-4);
    EXPECT_NEAR(f3[1], 0.1416f, 1e-4);
    EXPECT_NEAR(f3[2], 0.1268f, 1e-4);
    const std::vector<float> f11 = factors(11);
    const float want11[] = {0.03154f, 0.02249f, 0.01844f, 0.01668f, 0.01599f, 0.01577f};
    ASSERT_EQ(f11.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(f11[i], want11[i], 1e-5) << i;
}

// Every SIMD form against the plain one on random images of odd sizes
// (16-bit sums up to k = 17, 32-bit beyond), and at the extremes: all 255
// (the largest raw sums) and 0/255 stripes (the largest differences).
TEST(FastGauss, PlainAndSimdFormsAreBitIdentical) {
    std::vector<int> ks;
    for (int k = 1; k <= 20; ++k) ks.push_back(k);
    for (int k : {21, 27, 31, 51}) ks.push_back(k);
    std::vector<int> widths;
    for (int w = 1; w <= 40; ++w) widths.push_back(w);
    for (int w : {63, 65, 639, 640, 641, 1280, 4000}) widths.push_back(w);
    for (int k : ks)
        for (int w : widths) {
            const int h = w <= 40 ? 1 + (w * 7 + k) % 70 : 24 + k % 9;
            for (int kind = 0; kind < (w <= 40 ? 1 : 3); ++kind) {
                Image src = randomImage(w, h, static_cast<uint32_t>(w * 131 + k));
                if (kind == 1) std::fill(src.px.begin(), src.px.end(), uint8_t(255));
                if (kind == 2)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) src.at(x, y) = ((x / 3 + y / 2) & 1) ? 255 : 0;
                const Image a = smooth(src, k, Form::kPlain);
                for (Form form : simdForms()) {
                    const Image b = smooth(src, k, form);
                    ASSERT_EQ(a.px, b.px) << "k " << k << " width " << w << " height " << h << " image " << kind
                                          << " form " << static_cast<int>(form);
                }
            }
        }
}

TEST(FastGauss, WideRowsFitTheSseScratch) {
    // Wider than the strip layout alone can hold the padded row.
    const Image src = randomImage(16100, 12, 1);
    const Image plain = smooth(src, 11, Form::kPlain);
    for (Form form : simdForms()) EXPECT_EQ(smooth(src, 11, form).px, plain.px) << static_cast<int>(form);
}

TEST(FastGauss, InteriorEqualsIntegerConvolutionBordersFollowGaussianMass) {
    struct Case {
        int w, h, k;
    };
    // The last cases are narrower or lower than the kernel support.
    const Case cases[] = {{40, 31, 3}, {37, 29, 7}, {64, 48, 11}, {50, 45, 14}, {80, 70, 31}, {9, 30, 11},
                          {30, 4, 11}, {5, 5, 21},  {12, 5, 613}, {8, 8, 7200}};  // 64-bit sums; 255 m^2 beyond 32 bits
    for (const Case& c : cases) {
        const Image src = randomImage(c.w, c.h, static_cast<uint32_t>(c.k));
        const Image ref = refSmooth(src, c.k, true);
        const int u = gaussParamsU(c.k);
        const int half = (3 * u + 1) >> 1;
        for (Form form : {Form::kPlain, Form::kSse}) {
            const Image out = smooth(src, c.k, form);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const bool interior = x >= half && x < c.w - half && y >= half && y < c.h - half;
                    const int d = int(out.at(x, y)) - int(ref.at(x, y));
                    if (interior)
                        ASSERT_EQ(d, 0) << "k " << c.k << " at " << x << "," << y;
                    else
                        ASSERT_LE(std::abs(d), 2) << "k " << c.k << " " << c.w << "x" << c.h << " at " << x << "," << y;
                }
        }
    }
}

TEST(FastGauss, InPlaceEqualsSeparateImages) {
    const Image src = randomImage(203, 37, 6);
    std::vector<Form> forms = simdForms();
    forms.push_back(Form::kPlain);
    for (int k : {1, 5, 11, 19, 31})
        for (Form form : forms) {
            const Image sep = smooth(src, k, form);
            uint64_t size = 0;
            if (form == Form::kPlain)
                _QXBI_FastGaussBufferSize_8u({src.w, src.h}, k, &size);
            else
                _QXBI_FastGaussBufferSize_8u_SSE({src.w, src.h}, k, &size);
            qxtest::Scratch buf(size);
            Image io = src;
            if (form == Form::kPlain)
                _QXBI_FastGauss_8u_C1R(io.px.data(), io.w, io.px.data(), io.w, {io.w, io.h}, k, buf.data());
            else
                runSimd(io.px.data(), io.w, io.px.data(), io.w, {io.w, io.h}, k, buf.data(), form);
            EXPECT_EQ(io.px, sep.px) << k;
        }
}

TEST(FastGauss, SmallKernelSizesAndCopy) {
    const Image src = randomImage(33, 21, 4);
    EXPECT_EQ(smooth(src, 1, Form::kPlain).px, src.px);
    EXPECT_EQ(smooth(src, 1, Form::kSse).px, src.px);
    const Image k3 = smooth(src, 3, Form::kPlain);
    for (int k : {2, 0, -3, 4, 5}) EXPECT_EQ(smooth(src, k, Form::kPlain).px, k3.px) << k;
}

TEST(FastGauss, ConstantImageKeepsItsValue) {
    for (int k : {3, 11, 31, 51, 75}) {
        const int u = gaussParamsU(k), half = (3 * u + 1) >> 1;
        const int w = 3 * u + 20, h = 3 * u + 12;
        Image src(w, h, 0, 200);
        const Image out = smooth(src, k, Form::kSse);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool interior = x >= half && x < w - half && y >= half && y < h - half;
                if (interior)
                    ASSERT_EQ(out.at(x, y), 200) << k;
                else
                    ASSERT_NEAR(out.at(x, y), 200, 8) << k;
            }
    }
}

TEST(FastGauss, LargeKernelSumsDoNotOverflow) {
    // m = 205: raw sums of 255 x m^3 pass 2^31.
    const int k = 613;
    ASSERT_GT(qx::filter::gaussParams(k).m, 203);
    const int w = 700, h = 640, half = (3 * gaussParamsU(k) + 1) >> 1;
    Image src(w, h, 0, 255);
    const Image plain = smooth(src, k, Form::kPlain);
    EXPECT_EQ(smooth(src, k, Form::kSse).px, plain.px);
    for (int y = half; y < h - half; ++y)
        for (int x = half; x < w - half; ++x)
            ASSERT_GE(plain.at(x, y), 254) << x << "," << y;  // 255, or one lower from the float reciprocal
}

TEST(FastGauss, HugeKernelRunningSumsStayExact) {
    // m = 4101: the first running sum of a long constant row passes 2^31.
    // Only the SSE form: its strips keep the ring small (the plain ring is
    // r x w bytes). Every interior column must give the same value.
    const int k = 12300, w = 13000;
    const int u = gaussParamsU(k), half = (3 * u + 1) >> 1;
    const Image src(w, 1, 0, 255);
    const Image out = smooth(src, k, Form::kSse);
    const uint8_t v = out.at(half, 0);
    EXPECT_GE(v, 200);
    for (int x = half; x < w - half; ++x) ASSERT_EQ(out.at(x, 0), v) << x;
}

}  // namespace
