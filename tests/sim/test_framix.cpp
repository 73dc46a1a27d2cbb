// The image-scaling stand-in: bilinear kernel against a double-precision
// reference, argument checks and scripted failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "FramixDefs.h"
#include "framix_control.h"

namespace {

// Double-precision bilinear scaler used as the yardstick, with pixel centres at half-integers.
// Each destination coordinate maps to (d + 0.5) * s / n - 0.5 and is clamped to [0, s - 1], so
// edge pixels repeat the border. For example, shrinking 1920 to 640 sends column 0 to 1.5 - 0.5 =
// 1.0, an exact source column with weight 0.
std::vector<uint8_t> reference(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    auto coord = [](int d, int s, int n) {
        double v = (d + 0.5) * s / n - 0.5;
        return std::clamp(v, 0.0, double(s - 1));
    };
    std::vector<uint8_t> out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        double sy = coord(y, sh, dh);
        int y0 = int(std::floor(sy)), y1 = std::min(y0 + 1, sh - 1);
        double fy = sy - y0;
        for (int x = 0; x < dw; ++x) {
            double sx = coord(x, sw, dw);
            int x0 = int(std::floor(sx)), x1 = std::min(x0 + 1, sw - 1);
            double fx = sx - x0;
            double v = (1 - fy) * ((1 - fx) * src[y0 * sw + x0] + fx * src[y0 * sw + x1]) +
                       fy * ((1 - fx) * src[y1 * sw + x0] + fx * src[y1 * sw + x1]);
            out[size_t(y) * dw + x] = uint8_t(std::lround(v));
        }
    }
    return out;
}

// Builds a one-plane record over the two vectors, with every field not set here zeroed. The record
// holds raw pointers into src and dst, so both vectors must outlive its use and must not be
// resized meanwhile.
QX_MP_SCALING_PARAM makeParam(std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw, int dh) {
    QX_MP_SCALING_PARAM p;
    std::memset(&p, 0, sizeof p);
    p.nSrcWidth = sw;
    p.nSrcHeight = sh;
    p.pSrcData = src.data();
    p.nSrcDataLen = uint32_t(src.size());
    p.nDstWidth = dw;
    p.nDstHeight = dh;
    p.pDstData = dst.data();
    p.nDstBufSize = p.nDstDataLen = uint32_t(dst.size());
    p.nPlaneCount = 1;
    return p;
}

// Owns one library handle for a test's scope. Creation can fail, so tests check h against nullptr
// before using it.
struct Handle {
    void* h = QX_MP_CreateHandle();
    ~Handle() { QX_MP_DestroyHandle(h); }
};

// Pins the byte offsets of the record the tests fill. pSrcData at 8 and nSrcDataLen at 16 mean the
// pointer field takes 8 bytes, so these checks expect a 64-bit build.
TEST(Framix, RecordLayout) {
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, pSrcData), 8u);
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, nSrcDataLen), 16u);
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, nDstWidth), 20u);
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, pDstData), 32u);
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, nDstBufSize), 40u);
    EXPECT_EQ(offsetof(QX_MP_SCALING_PARAM, nPlaneCount), 52u);
}

TEST(Framix, MatchesBilinearReference) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{64, 48, 64, 48},      {32, 24, 64, 48}, {1920, 1080, 640, 480},
                          {1280, 960, 640, 480}, {1, 1, 5, 3},     {7, 3, 2, 9}};
    std::mt19937 rng(7);
    Handle h;
    ASSERT_NE(h.h, nullptr);
    for (const Case& c : cases) {
        std::vector<uint8_t> src(size_t(c.sw) * c.sh);
        for (auto& v : src) v = uint8_t(rng());
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh, 0);
        QX_MP_SCALING_PARAM p = makeParam(src, c.sw, c.sh, dst, c.dw, c.dh);
        ASSERT_EQ(QX_MP_Scaling(h.h, &p), QX_MP_OK);
        std::vector<uint8_t> ref = reference(src, c.sw, c.sh, c.dw, c.dh);
        int worst = 0;
        // This is the largest absolute byte difference over the image. A tolerance of 1 absorbs
        // rounding differences between the library's arithmetic and the double reference.
        for (size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::abs(int(dst[i]) - int(ref[i])));
        EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        // With equal sizes each coordinate maps to (d + 0.5) - 0.5 = d exactly. Both weights are
        // then 0, so the output must be a byte-for-byte copy.
        if (c.sw == c.dw && c.sh == c.dh) {
            EXPECT_EQ(dst, src);
        }
    }
}

// The one-pass fixed-point kernel the stand-in had before its two-pass form:
// the two-pass kernel must give exactly these bytes.
std::vector<uint8_t> onePassKernel(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    // Weights are 11-bit fixed point, so the two weights multiply to 2^22; adding 2^21 before
    // shifting by 22 rounds to nearest. Example: pixels 0 and 255 on both rows with wx = wy = 1024
    // give top = bot = 261120 and v = 534773760, so (v + 2097152) >> 22 = 128.
    constexpr int kOne = 2048;
    auto axis = [](int src, int dst, int d, int* i0, int* w1) {
        double s = (d + 0.5) * static_cast<double>(src) / dst - 0.5;
        s = std::clamp(s, 0.0, static_cast<double>(src - 1));
        int i = static_cast<int>(std::floor(s));
        if (i >= src - 1) i = src - 1;
        *i0 = i;
        *w1 = static_cast<int>(std::lround((s - i) * kOne));
    };
    std::vector<uint8_t> out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        int y0, wy;
        axis(sh, dh, y, &y0, &wy);
        const int y1 = std::min(y0 + 1, sh - 1);
        const uint8_t* r0 = src.data() + size_t(y0) * sw;
        const uint8_t* r1 = src.data() + size_t(y1) * sw;
        for (int x = 0; x < dw; ++x) {
            int x0, wx;
            axis(sw, dw, x, &x0, &wx);
            const int x1 = std::min(x0 + 1, sw - 1);
            const int top = r0[x0] * (kOne - wx) + r0[x1] * wx;
            const int bot = r1[x0] * (kOne - wx) + r1[x1] * wx;
            const int64_t v = int64_t(top) * (kOne - wy) + int64_t(bot) * wy;
            out[size_t(y) * dw + x] = uint8_t((v + (int64_t(1) << 21)) >> 22);
        }
    }
    return out;
}

// Every build of the two passes (plain, SSE2/SSE4.1, AVX2) gives the one-pass
// bytes; a build the CPU lacks is left out with a message.
TEST(Framix, TwoPassEqualsOnePassKernel) {
    struct Case {
        int sw, sh, dw, dh;
    };
    // Odd sizes, shrinking and enlarging on either axis, single rows and
    // columns, and the colour path's 1920x1080 -> 1280x960; shrinking by 2
    // (the widest 8-column window the AVX2 build reads at once) and by a bit
    // more (no window fits), and windows that reach the end of the row.
    const Case cases[] = {{97, 61, 45, 33}, {45, 33, 97, 61}, {1, 7, 13, 5},  {13, 1, 3, 9},          {257, 3, 31, 7},
                          {3, 101, 7, 55},  {33, 17, 33, 49}, {5, 5, 1, 1},   {640, 481, 961, 3},     {64, 9, 32, 5},
                          {67, 5, 31, 4},   {35, 4, 17, 3},   {24, 3, 16, 2}, {1920, 1080, 1280, 960}};
    // Loads the CPU feature data that __builtin_cpu_supports reads. Builds 0 and 1 are marked
    // present unconditionally; only the SSE4.1 and AVX2 builds depend on the checks.
    __builtin_cpu_init();
    const bool has[4] = {true, true, __builtin_cpu_supports("sse4.1") != 0, __builtin_cpu_supports("avx2") != 0};
    const char* names[4] = {"auto", "plain", "SSE2/SSE4.1", "AVX2"};
    std::mt19937 rng(11);
    Handle h;
    ASSERT_NE(h.h, nullptr);
    for (int build = 1; build <= 3; ++build) {
        if (!has[build]) {
            std::printf("[  SKIPPED ] the %s build: this CPU does not have it\n", names[build]);
            continue;
        }
        QXFRAMIX_UseBuild(build);
        for (const Case& c : cases) {
            // The third fill is a checkerboard, where adding the row index i / sw flips the phase
            // on each row. With sw = 4, row 0 is 0,255,0,255; row 1 starts at i = 4, and 4 + 1 = 5
            // is odd, so it reads 255,0,255,0.
            for (int fill = 0; fill < 3; ++fill) {  // random bytes, all 255, alternating 0/255
                std::vector<uint8_t> src(size_t(c.sw) * c.sh);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = fill == 0   ? uint8_t(rng())
                             : fill == 1 ? uint8_t(255)
                                         : uint8_t((i + i / c.sw) % 2 ? 255 : 0);
                std::vector<uint8_t> dst(size_t(c.dw) * c.dh, 0);
                QX_MP_SCALING_PARAM p = makeParam(src, c.sw, c.sh, dst, c.dw, c.dh);
                ASSERT_EQ(QX_MP_Scaling(h.h, &p), QX_MP_OK);
                EXPECT_EQ(dst, onePassKernel(src, c.sw, c.sh, c.dw, c.dh))
                    << names[build] << ": " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " fill " << fill;
            }
        }
    }
    QXFRAMIX_UseBuild(0);
}

TEST(Framix, RefusesBadArgumentsWithoutWriting) {
    Handle h;
    // The destination starts at 0xCD and is compared with this copy after each refused call. This
    // shows that no refused call wrote a byte.
    std::vector<uint8_t> src(16 * 8, 9), dst(8 * 4, 0xCD);
    const auto untouched = dst;
    struct Case {
        const char* what;
        void (*edit)(QX_MP_SCALING_PARAM&);
        int code;
    };
    const Case cases[] = {
        {"null source", [](QX_MP_SCALING_PARAM& p) { p.pSrcData = nullptr; }, QX_MP_E_PARAM},
        {"null destination", [](QX_MP_SCALING_PARAM& p) { p.pDstData = nullptr; }, QX_MP_E_PARAM},
        {"zero width", [](QX_MP_SCALING_PARAM& p) { p.nSrcWidth = 0; }, QX_MP_E_PARAM},
        {"zero dst height", [](QX_MP_SCALING_PARAM& p) { p.nDstHeight = 0; }, QX_MP_E_PARAM},
        {"short source", [](QX_MP_SCALING_PARAM& p) { p.nSrcDataLen -= 1; }, QX_MP_E_BUFFER},
        {"short destination", [](QX_MP_SCALING_PARAM& p) { p.nDstBufSize -= 1; }, QX_MP_E_BUFFER},
        {"huge product",
         [](QX_MP_SCALING_PARAM& p) {
             // 0x10000 * 0x10000 = 2^32, which does not fit in 32 bits. The expected buffer error
             // means the size check must not let that product wrap to 0.
             p.nSrcWidth = 0x10000;
             p.nSrcHeight = 0x10000;
         },
         QX_MP_E_BUFFER},
    };
    for (const Case& c : cases) {
        QX_MP_SCALING_PARAM p = makeParam(src, 16, 8, dst, 8, 4);
        c.edit(p);
        EXPECT_EQ(QX_MP_Scaling(h.h, &p), c.code) << c.what;
        EXPECT_EQ(dst, untouched) << c.what;
    }
    QX_MP_SCALING_PARAM p = makeParam(src, 16, 8, dst, 8, 4);
    EXPECT_EQ(QX_MP_Scaling(nullptr, &p), QX_MP_E_HANDLE);
    // An address never returned by QX_MP_CreateHandle must also give QX_MP_E_HANDLE.
    int notAHandle = 0;
    EXPECT_EQ(QX_MP_Scaling(&notAHandle, &p), QX_MP_E_HANDLE);
    EXPECT_EQ(QX_MP_Scaling(h.h, nullptr), QX_MP_E_PARAM);
    QX_MP_DestroyHandle(nullptr);  // ignored
}

TEST(Framix, ScriptedFailures) {
    // Clears scripted failures and counters left by earlier tests. FailCreate(1) then makes the
    // next creation return nullptr.
    QXFRAMIX_Reset();
    QXFRAMIX_FailCreate(1);
    EXPECT_EQ(QX_MP_CreateHandle(), nullptr);
    Handle h;
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(QXFRAMIX_LiveHandles(), 1);

    std::vector<uint8_t> src(4 * 4, 1), dst(2 * 2, 0);
    // Per the calls below, two calls pass, the third returns 77 without writing, and the fourth
    // passes again.
    QXFRAMIX_FailScaling(2, 1, 77);
    QX_MP_SCALING_PARAM p = makeParam(src, 4, 4, dst, 2, 2);
    EXPECT_EQ(QX_MP_Scaling(h.h, &p), 0);
    EXPECT_EQ(QX_MP_Scaling(h.h, &p), 0);
    // The 0xEE fill reveals any write by the failing call. The next good call overwrites it with
    // 1, because a constant source scales to the same constant.
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(QX_MP_Scaling(h.h, &p), 77);
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_EQ(QX_MP_Scaling(h.h, &p), 0);
    EXPECT_EQ(dst[0], 1);
    // The count includes the scripted failure, so there are four calls in all.
    EXPECT_EQ(QXFRAMIX_ScalingCalls(), 4);
}

}  // namespace
