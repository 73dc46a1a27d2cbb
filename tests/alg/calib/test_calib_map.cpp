// Fast correction map: the edge cases as a table, the radial and combined
// selectors against an analytic evaluation in the test, positions far
// outside or slightly left of the image, and the check order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "calib_map.h"
#include "qx_test_simd.h"
#include "qxbi_calib_project.h"

namespace {

struct Map {
    int W, H;
    std::vector<uint32_t> off;
    std::vector<uint16_t> w00, w01, w10, w11;
    QXBI_DISTORT_FAST_WEIGHTS wts;
    Map(int w, int h)
        : W(w),
          H(h),
          off(size_t(w) * h, 0xDEADBEEF),
          w00(size_t(w) * h, 7),
          w01(size_t(w) * h, 7),
          w10(size_t(w) * h, 7),
          w11(size_t(w) * h, 7),
          wts{w00.data(), w01.data(), w10.data(), w11.data()} {}
    size_t at(int i, int j) const { return size_t(j) * W + i; }
};

std::vector<float> Params(int W, int H) {
    std::vector<float> p(18, 0.f);
    p[1] = p[5] = p[9] = 1.f;  // identity projective map
    p[16] = float(W);
    p[17] = float(H);
    return p;
}

QXB_ALG_STATUS Build(Map& m, const std::vector<float>& p, int selector, int mode) {
    return QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE{m.W, m.H}, p.data(), selector, mode, m.off.data(), &m.wts);
}

TEST(CorrectionMap, IdentityProjectiveShiftsByOne) {
    const int W = 16, H = 12;
    for (int mode : {1, 2}) {
        Map m(W, H);
        ASSERT_EQ(Build(m, Params(W, H), 1, mode), QXB_STS_OK);
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                const size_t k = m.at(i, j);
                // Source (i + 1, j + 1): the last column and the last two rows
                // (offset beyond W H - 1 - W) fall outside; in the bilinear
                // mode also source column W - 1, whose right neighbours are
                // not in the image.
                const bool inside = i + 1 < (mode == 2 ? W - 1 : W) && j + 1 < H - 1;
                EXPECT_EQ(m.off[k], inside ? uint32_t((j + 1) * W + i + 1) : 0u) << i << "," << j << " mode " << mode;
                if (mode == 2) {
                    EXPECT_EQ(m.w00[k], inside ? 16384 : 0);
                    EXPECT_EQ(m.w01[k] + m.w10[k] + m.w11[k], 0);
                } else {
                    EXPECT_EQ(m.w00[k], 7);  // not written in mode 1
                }
            }
    }
}

// Table of single source positions through a pure translation (p3, p6).
TEST(CorrectionMap, EdgeCaseTable) {
    const int W = 10, H = 9;
    struct Case {
        float tx, ty;  // source = (i + 1 + tx, j + 1 + ty) for output (0, 0)
        int mode;
        uint32_t off;
        uint16_t w00, w01, w10, w11;
    };
    const Case cases[] = {
        {-1.0f, -1.0f, 2, 0, 16384, 0, 0, 0},           // (0, 0), integral
        {-0.5f, -0.75f, 2, 0, 6144, 6144, 2048, 2048},  // (0.5, 0.25)
        {1.25f, 0.5f, 2, 1 * W + 2, 6144, 2048, 6144, 2048},
        {-1.25f, 0.0f, 2, 0, 0, 0, 0, 0},         // x = -0.25: treated as outside
        {-1.0f, 6.0f, 2, 7 * W, 16384, 0, 0, 0},  // row 7 = H - 2: last usable row
        // Column W - 2 is the last whose right neighbours lie in the image;
        // from column W - 1 on (also with a zero fraction, and on row H - 2,
        // whose lower right neighbour would be one past the image) the pixel
        // is outside in the bilinear mode, while the nearest mode keeps it.
        {7.5f, 0.0f, 2, 1 * W + 8, 8192, 8192, 0, 0},
        {8.0f, 0.0f, 2, 0, 0, 0, 0, 0},
        {8.5f, 6.5f, 2, 0, 0, 0, 0, 0},
        {8.0f, 0.0f, 1, 1 * W + 9, 7, 7, 7, 7},
        {-1.0f, 7.0f, 2, 0, 0, 0, 0, 0},  // row H - 1: offset 0, zero weights
        {-1.0f, 7.0f, 1, 0, 7, 7, 7, 7},  // same in mode 1
        {-1.0f, 6.0f, 1, 7 * W, 7, 7, 7, 7},
        {-2.4f, -1.0f, 1, 0, 7, 7, 7, 7},        // x = -1.4 rounds to column 0
        {-2.6f, 0.0f, 1, 0, 7, 7, 7, 7},         // x = -1.6: outside, offset 0
        {2.6f, 0.0f, 1, 1 * W + 4, 7, 7, 7, 7},  // (3.6, 1) -> column 4, row 1
        {1e12f, 0.0f, 1, 0, 7, 7, 7, 7},         // far outside the int range
        {1e12f, 0.0f, 2, 0, 0, 0, 0, 0},
        {-3e11f, 2.0f, 2, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Map m(W, H);
        std::vector<float> p = Params(W, H);
        p[3] = c.tx;
        p[6] = c.ty;
        ASSERT_EQ(Build(m, p, 1, c.mode), QXB_STS_OK);
        SCOPED_TRACE(testing::Message() << c.tx << "," << c.ty << " mode " << c.mode);
        EXPECT_EQ(m.off[0], c.off);
        EXPECT_EQ(m.w00[0], c.w00);
        EXPECT_EQ(m.w01[0], c.w01);
        EXPECT_EQ(m.w10[0], c.w10);
        EXPECT_EQ(m.w11[0], c.w11);
    }
}

TEST(CorrectionMap, ProjectiveZeroDenominatorAndNaN) {
    const int W = 12, H = 10;
    Map m(W, H);
    std::vector<float> p = Params(W, H);
    // w = -x / 3 + 1 is exactly 0 in float at x = 3 (i = 2): f = 1 there.
    p[7] = -1.0f / 3.0f;
    ASSERT_EQ(Build(m, p, 1, 2), QXB_STS_OK);
    EXPECT_EQ(m.off[2], uint32_t(W + 3));
    EXPECT_EQ(m.w00[2], 16384);
    // NaN coefficients give NaN positions: outside everywhere.
    std::vector<float> q = Params(W, H);
    q[1] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(Build(m, q, 1, 2), QXB_STS_OK);
    for (size_t k = 0; k < m.off.size(); ++k) ASSERT_EQ(m.off[k] | m.w00[k], 0u);
}

// Reference positions evaluated in double from the same float parameters.
void RefPosition(const std::vector<float>& p, int selector, int i, int j, double* xs, double* ys) {
    double x = i + 1, y = j + 1;
    if (selector != 2) {
        const double w = p[7] * x + p[8] * y + p[9];
        const double f = std::fabs(w) > 1.1920929e-7 ? 1 / w : 1;
        const double u = (p[1] * x + p[2] * y + p[3]) * f;
        const double v = (p[4] * x + p[5] * y + p[6]) * f;
        x = u;
        y = v;
    }
    if (selector != 1) {
        const double dx = x - p[10], dy = y - p[11];
        const double r2 = dx * dx + p[14] * dy * dy;
        *xs = x + p[12] * dx * r2 + p[15] * p[12] * dx * r2 * r2;
        *ys = y + p[13] * dy * r2 + p[15] * p[13] * dy * r2 * r2;
    } else {
        *xs = x;
        *ys = y;
    }
}

TEST(CorrectionMap, RadialAndCombinedAgainstAnalytic) {
    const int W = 160, H = 120;
    std::vector<float> p = Params(W, H);
    p[1] = 1.01f;
    p[2] = 0.02f;
    p[3] = -1.5f;
    p[4] = -0.015f;
    p[5] = 0.99f;
    p[6] = 2.25f;
    p[7] = 1e-4f;
    p[8] = -5e-5f;
    p[9] = 1.0f;
    p[10] = 81.f;
    p[11] = 59.5f;
    p[12] = 2e-6f;
    p[13] = 2.2e-6f;
    p[14] = 1.05f;
    p[15] = 1e-4f;
    for (int selector : {2, 3}) {
        Map m(W, H);
        ASSERT_EQ(Build(m, p, selector, 2), QXB_STS_OK);
        Map n(W, H);
        ASSERT_EQ(Build(n, p, selector, 1), QXB_STS_OK);
        int inside = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                double xs, ys;
                RefPosition(p, selector, i, j, &xs, &ys);
                const size_t k = m.at(i, j);
                // Skip positions within float rounding of a pixel boundary.
                const double fx = (xs - std::floor(xs)) * 128, fy = (ys - std::floor(ys)) * 128;
                if (std::fabs(fx - std::round(fx)) < 1e-2 || std::fabs(fy - std::round(fy)) < 1e-2) continue;
                if (xs < 0 || ys < 0 || xs >= W - 1 || ys >= H - 1) {
                    EXPECT_EQ(m.off[k], 0u);
                    continue;
                }
                ++inside;
                const int ix = int(xs), iy = int(ys);
                const int ifx = int(fx), ify = int(fy);
                ASSERT_EQ(m.off[k], uint32_t(iy * W + ix)) << i << "," << j;
                EXPECT_EQ(m.w00[k], (128 - ify) * (128 - ifx));
                EXPECT_EQ(m.w01[k], (128 - ify) * ifx);
                EXPECT_EQ(m.w10[k], (128 - ifx) * ify);
                EXPECT_EQ(m.w11[k], ifx * ify);
                EXPECT_EQ(m.w00[k] + m.w01[k] + m.w10[k] + m.w11[k], 16384);
                const int nx = int(xs + 0.5), ny = int(ys + 0.5);
                if (std::fabs(xs + 0.5 - std::round(xs + 0.5)) > 1e-3 &&
                    std::fabs(ys + 0.5 - std::round(ys + 0.5)) > 1e-3 && nx < W && ny < H - 1) {
                    EXPECT_EQ(n.off[k], uint32_t(ny * W + nx)) << i << "," << j;
                }
            }
        EXPECT_GT(inside, W * H / 2);
    }
}

TEST(CorrectionMap, CheckOrder) {
    const int W = 16, H = 12;
    Map m(W, H);
    std::vector<float> p = Params(W, H);
    const QXBI_SIZE sz{W, H};
    uint32_t* off = m.off.data();
    QXBI_DISTORT_FAST_WEIGHTS nullPlane = m.wts;
    nullPlane.w10 = nullptr;
    std::vector<float> badW = p, badSel = p;
    badW[16] = 15.9f;
    badSel[9] = 1e-8f;
    struct Row {
        QXBI_SIZE size;
        const float* params;
        int selector, mode;
        uint32_t* offsets;
        QXBI_DISTORT_FAST_WEIGHTS* w;
        QXB_ALG_STATUS want;
    };
    const Row rows[] = {
        {QXBI_SIZE{7, H}, nullptr, 0, 0, nullptr, nullptr, QXB_STS_ERR_IMG_SIZE},
        {QXBI_SIZE{W, 7}, p.data(), 1, 1, off, &m.wts, QXB_STS_ERR_IMG_SIZE},
        {sz, nullptr, 1, 3, nullptr, nullptr, QXB_STS_ERR_BAD_ARG},
        {sz, nullptr, 4, 1, nullptr, nullptr, QXB_STS_ERR_BAD_ARG},
        {sz, nullptr, 1, 1, nullptr, nullptr, QXB_STS_ERR_NULL_PTR},
        {sz, badW.data(), 1, 1, nullptr, nullptr, QXB_STS_ERR_BAD_ARG},
        {sz, badSel.data(), 1, 1, nullptr, nullptr, QXB_STS_ERR_BAD_ARG},
        {sz, badSel.data(), 3, 1, nullptr, nullptr, QXB_STS_ERR_BAD_ARG},
        {sz, badSel.data(), 2, 1, nullptr, nullptr, QXB_STS_ERR_NULL_PTR},  // selector 2 ignores p9
        {sz, p.data(), 1, 2, off, nullptr, QXB_STS_ERR_NULL_PTR},
        {sz, p.data(), 1, 2, off, &nullPlane, QXB_STS_ERR_NULL_PTR},
        {sz, p.data(), 1, 1, off, nullptr, QXB_STS_OK},  // mode 1 needs no weights
        {sz, badSel.data(), 2, 2, off, &m.wts, QXB_STS_OK},
    };
    for (const Row& r : rows)
        EXPECT_EQ(QXBI_DistortCorrect_Init_Fast_v2(r.size, r.params, r.selector, r.mode, r.offsets, r.w), r.want)
            << r.size.width << " sel " << r.selector << " mode " << r.mode;
    // params[16] = 16.7 truncates to 16: accepted.
    std::vector<float> frac = p;
    frac[16] = 16.7f;
    EXPECT_EQ(Build(m, frac, 1, 1), QXB_STS_OK);
}

// The plain loop, the SSE2 loop (level kPlain: the x86-64 baseline) and the
// AVX2 loop give the same bits for every selector and mode, with strong and
// degenerate parameters and odd widths that leave tails; the exported builder
// at the CPU's own level too.
TEST(CorrectionMap, VectorAndPlainLoopsAgree) {
    const int W = 67, H = 23;
    std::vector<std::vector<float>> sets;
    std::vector<float> p = Params(W, H);
    p[1] = 1.03f, p[2] = -0.04f, p[3] = 3.5f, p[4] = 0.02f, p[5] = 0.97f, p[6] = -2.25f;
    p[7] = 2e-3f, p[8] = -1e-3f, p[9] = 1.0f;
    p[10] = 30.f, p[11] = 12.f, p[12] = 3e-4f, p[13] = -2e-4f, p[14] = 0.9f, p[15] = 0.05f;
    sets.push_back(p);
    std::vector<float> strong = p;
    strong[12] = 0.5f;  // positions far outside the int range
    strong[13] = -0.7f;
    sets.push_back(strong);
    std::vector<float> pole = p;
    pole[7] = -1.0f / 30.0f;  // w passes through 0 inside the image
    sets.push_back(pole);
    std::vector<float> nan = p;
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    sets.push_back(nan);
    using qx::common::SimdLevel;
    const std::vector<SimdLevel> levels = qxtest::simdLevelsRun({SimdLevel::kPlain, SimdLevel::kAvx2});
    for (const std::vector<float>& q : sets)
        for (int selector = 1; selector <= 3; ++selector)
            for (int mode = 1; mode <= 2; ++mode) {
                Map b(W, H);
                qx::calib::buildCorrectionMapPlain(QXBI_SIZE{W, H}, q.data(), selector, mode, b.off.data(), &b.wts);
                auto same = [&](const Map& a, const char* form) {
                    SCOPED_TRACE(testing::Message() << "selector " << selector << " mode " << mode << " " << form);
                    EXPECT_EQ(a.off, b.off);
                    EXPECT_EQ(a.w00, b.w00);
                    EXPECT_EQ(a.w01, b.w01);
                    EXPECT_EQ(a.w10, b.w10);
                    EXPECT_EQ(a.w11, b.w11);
                };
                for (SimdLevel level : levels) {
                    Map a(W, H);
                    qx::calib::buildCorrectionMap(QXBI_SIZE{W, H}, q.data(), selector, mode, a.off.data(), &a.wts,
                                                  level);
                    same(a, qxtest::simdLevelName(level));
                }
                Map e(W, H);
                _QXBI_DistortCorrect_Init_Fast_v2(QXBI_SIZE{W, H}, q.data(), selector, mode, e.off.data(), &e.wts);
                same(e, "exported");
            }
}

}  // namespace
