// Differential checks of the resampling and pixel filters. Resize against
// OpenCV where the definitions agree (linear enlargement, integer-factor box
// shrinking) and against the exact nearest index of the box enlargement at
// sizes 1 to 19; the 8-bit resize at every SIMD level against the plain form,
// with guard bytes after the buffer and the destination, on regions of wider
// and bottom-up rows; the 8- and 16-bit resizes against the rounded float
// resize; the float resize under power-of-two scaling up to the top of the
// range. Max, min, mean and median filters of every type, the 3x3 medians,
// the 5x5/7x7 median networks, the erosion of any byte values, the Sobel sums
// and Otsu's level against brute force on regions inside larger images with
// canaries, masks up to larger than the region, at every SIMD level. The remap
// at every SIMD level against the point kernels on hostile coordinates (NaN,
// infinities, -0, the last index and its neighbouring floats, 1e30).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qx_test_image.h"
#include "qx_test_simd.h"
#include "qxbi_resize.h"
#include "resize_cv_util.h"
#include "qxbi_remap.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"

namespace {

using qxtest::ours32f;

// Runs the 8-bit resize on a compact source, using the scratch size that the 32f query reports,
// and puts 64 guard bytes after both the scratch buffer and the destination. 0xAB and 0xCD are
// only fill markers. The destination is trimmed back to dw*dh before it is returned, so callers
// compare images without the guard.
std::vector<uint8_t> resize8(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, uint32_t code) {
    uint64_t bytes = 0;
    _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bytes);
    std::vector<uint8_t> buf(bytes + 64, 0xAB);
    std::vector<uint8_t> dst(size_t(dw) * dh + 64, 0xCD);
    _QXBI_Resize_8u_C1R(src.data(), sw, {sw, sh}, dst.data(), dw, {dw, dh}, code, buf.data());
    // A changed guard byte means the resize wrote past the size the buffer query reported.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buf[bytes + i], 0xAB) << "buf overrun";
    for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[size_t(dw) * dh + i], 0xCD) << "dst overrun";
    dst.resize(size_t(dw) * dh);
    return dst;
}

// Each trial computes a reference at the plain level and then requires byte-identical output at
// every SIMD level, for random sizes, codes and pixel kinds.
TEST(FilterDiff, Resize8uEveryLevelMatchesPlainWithinItsBuffer) {
    std::mt19937 g(1);
    // The lengths sit around powers of two and include small odd values, so many different vector
    // tail lengths occur on both axes.
    const int lens[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 64, 65, 100, 129, 257, 600, 1000, 1531, 2048, 3001};
    int bad = 0;
    // The loop stops after 20 mismatches, so one broken level cannot flood the log with thousands
    // of reports.
    for (int trial = 0; trial < 700 && bad < 20; ++trial) {
        int sw = lens[g() % 22], sh = lens[g() % 22], dw = lens[g() % 22], dh = lens[g() % 22];
        // A third of the trials halve both sides and a fifth double them. The doubling is drawn
        // second, so it overrides the halving when both draws hit. Example: sw=17 halves to 8 or
        // doubles to 34.
        if (g() % 3 == 0) {
            dw = std::max(1, sw / 2);
            dh = std::max(1, sh / 2);
        }
        if (g() % 5 == 0) {
            dw = sw * 2;
            dh = sh * 2;
        }
        const uint32_t codes[] = {1, 2, 4, 8, 16};
        uint32_t code = codes[g() % 5];
        // Trials whose source plus destination exceed 120000 pixels are skipped to bound the
        // runtime. The skip comes after the size draws but before any pixel draws.
        if (int64_t(sw) * sh + int64_t(dw) * dh > 120000) continue;
        std::vector<uint8_t> src(size_t(sw) * sh);
        int kind = g() % 3;
        // The three sources are uniform bytes, only 0 and 255 to reach the clamp at both ends, or
        // 128..130 for near-flat input.
        for (auto& v : src) v = kind == 0 ? g() % 256 : kind == 1 ? (g() % 2) * 255 : 128 + g() % 3;
        // The reference comes from the plain level. The cap is raised back to the widest level
        // before the sweep, otherwise atEveryLevel would stay capped at plain.
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kPlain);
        auto ref = resize8(src, sw, sh, dw, dh, code);
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            auto got = resize8(src, sw, sh, dw, dh, code);
            if (got != ref) {
                ++bad;
                // got and ref differ and have equal length, so this scan stops inside them. The
                // index is then split into column i % dw and row i / dw for the report.
                size_t i = 0;
                while (got[i] == ref[i]) ++i;
                ADD_FAILURE() << "level " << int(lv) << " " << sw << "x" << sh << "->" << dw << "x" << dh << " code "
                              << code << " at " << i % dw << "," << i / dw << " got " << int(got[i]) << " ref "
                              << int(ref[i]);
            }
        });
    }
}

// Float resize with code 2 is compared against OpenCV bilinear, and with code 1 against an exact
// nearest index, on every small enlargement. Code 1 is also compared against OpenCV area averaging
// on integer-factor shrinks.
TEST(FilterDiff, ResizeSmallSizesMatchOpenCvAndExactNearest) {
    std::mt19937 g(2);
    for (int sw = 1; sw <= 6; ++sw)
        for (int sh = 1; sh <= 4; ++sh)
            for (int dw = 1; dw <= 19; ++dw)
                for (int dh = 1; dh <= 5; ++dh) {
                    cv::Mat src(sh, sw, CV_32F);
                    for (int y = 0; y < sh; ++y)
                        for (int x = 0; x < sw; ++x) src.at<float>(y, x) = float(g() % 256);
                    // Only cases that enlarge or keep both axes, and are not the identity, take
                    // part in this half.
                    if (dw >= sw && dh >= sh && (dw != sw || dh != sh)) {
                        cv::Mat ref;
                        cv::resize(src, ref, {dw, dh}, 0, 0, cv::INTER_LINEAR);
                        // The 1e-3 tolerance absorbs float rounding differences between the two
                        // bilinear implementations on values up to 255.
                        double e = cv::norm(ours32f(src, {dw, dh}, 2), ref, cv::NORM_INF);
                        if (e > 1e-3) ADD_FAILURE() << "lin " << sw << "x" << sh << "->" << dw << "x" << dh << " " << e;
                        cv::Mat refn(dh, dw, CV_32F);
                        // The nearest source index is floor((i + 0.5) * src / dst), written in
                        // integers as (2i+1)*src/(2*dst). Example sw=3, dw=7: x=0 gives 3/14=0,
                        // x=3 gives 21/14=1, x=6 gives 39/14=2.
                        for (int y = 0; y < dh; ++y)
                            for (int x = 0; x < dw; ++x)
                                refn.at<float>(y, x) =
                                    src.at<float>((2 * y + 1) * sh / (2 * dh), (2 * x + 1) * sw / (2 * dw));
                        e = cv::norm(ours32f(src, {dw, dh}, 1), refn, cv::NORM_INF);
                        // Zero tolerance, since the nearest result only copies source values.
                        if (e > 0) ADD_FAILURE() << "near " << sw << "x" << sh << "->" << dw << "x" << dh << " " << e;
                    }
                }
    // dw must divide sw and sh is dh times 1..4, so every shrink factor is an integer. For
    // example, sw=12 runs dw=1, 2, 3, 4, 6 and 12.
    for (int sw = 1; sw <= 40; ++sw)
        for (int dw = 1; dw <= sw; ++dw) {
            if (sw % dw) continue;
            for (int dh : {1, 2, 3}) {
                int sh = dh * (1 + g() % 4);
                cv::Mat src(sh, sw, CV_32F);
                for (int y = 0; y < sh; ++y)
                    for (int x = 0; x < sw; ++x) src.at<float>(y, x) = float(g() % 256);
                // The pixels are drawn before this skip, so the generator advances the same way
                // whether or not the identity case is skipped.
                if (sw == dw && sh == dh) continue;
                cv::Mat ref;
                cv::resize(src, ref, {dw, dh}, 0, 0, cv::INTER_AREA);
                double e = cv::norm(ours32f(src, {dw, dh}, 1), ref, cv::NORM_INF);
                if (e > 1e-3) ADD_FAILURE() << "area " << sw << "x" << sh << "->" << dw << "x" << dh << " " << e;
            }
        }
}

// Mirrors an index with the edge pixel repeated. For n=4: -1→0, -2→1, 4→3, 5→2. The loop reflects
// again when the mask is more than twice the region, e.g. i=9, n=4 goes 9→-2→1. A length of 1
// always maps to 0.
int reflectIdx(int i, int n) {
    if (n == 1) return 0;
    for (;;) {
        if (i < 0)
            i = -i - 1;
        else if (i >= n)
            i = 2 * n - 1 - i;
        else
            return i;
    }
}

// Places a w x h region inside a larger buffer filled with a canary, with pad elements on every
// side plus 3 more at the end of each row. Example w=5, h=5, pad=4: step is 16 and mem holds 16*13
// elements. p() points at the region's top-left corner.
template <class T>
struct Img {
    int w, h, step, ox, oy;
    std::vector<T> mem;
    Img(int w_, int h_, int pad, T canary)
        : w(w_), h(h_), step(w_ + 2 * pad + 3), ox(pad), oy(pad), mem(size_t(step) * (h_ + 2 * pad), canary) {}
    T* p() { return mem.data() + size_t(oy) * step + ox; }
    // Coordinates are relative to the region, so negative x or y down to -pad still land inside
    // mem. Callers use this to read margins.
    T& at(int x, int y) { return p()[size_t(y) * step + x]; }
};

// Checks 8-bit max, min (out of place and in place), mean and two median variants against brute
// force for regions inside padded images, at every SIMD level.
TEST(FilterDiff, WindowFiltersMatchBruteForceInsideLargerImages) {
    std::mt19937 g(7);
    int bad = 0;
    for (int trial = 0; trial < 1500 && bad < 30; ++trial) {
        const int w = 1 + g() % 40, h = 1 + g() % 30;
        // Half the masks stay within 9, and the other half reach 50 or 40, so masks wider or
        // taller than the region are common.
        const int mw = 1 + g() % (g() % 2 ? 9 : 50), mh = 1 + g() % (g() % 2 ? 9 : 40);
        // The region sits 4 pixels inside a margin of 0x5A, so a filter that reads outside the
        // region picks up that value and fails the comparison.
        Img<uint8_t> src(w, h, 4, 0x5A);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src.at(x, y) = g() % 4 == 0 ? 255 : g() % 256;
        // brute references
        std::vector<uint8_t> rmax(w * h), rmin(w * h), rmean(w * h), rmed(w * h), rmedH(w * h);
        // The max, min and median windows start ax left of the pixel and are clipped to the
        // region. The mean window starts bx left and reflects outside. Example mw=4: ax=1 covers
        // x-1..x+2, while bx=2 covers x-2..x+1.
        const int ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
        const int bx = mw >> 1, by = mh >> 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int mx = 0, mn = 255;
                std::vector<int> vals;
                for (int yy = y - ay; yy < y - ay + mh; ++yy)
                    for (int xx = x - ax; xx < x - ax + mw; ++xx) {
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        int v = src.at(xx, yy);
                        mx = std::max(mx, v);
                        mn = std::min(mn, v);
                        vals.push_back(v);
                    }
                std::sort(vals.begin(), vals.end());
                size_t n = vals.size();
                // Clipping can leave even counts. rmed averages the middle pair rounding half up,
                // and rmedH truncates; 10 and 13 give 12 and 11.
                rmed[y * w + x] = n % 2 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2] + 1) >> 1;
                rmedH[y * w + x] = n % 2 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2]) >> 1;
                rmax[y * w + x] = mx;
                rmin[y * w + x] = mn;
                long s = 0;
                for (int yy = y - by; yy < y - by + mh; ++yy)
                    for (int xx = x - bx; xx < x - bx + mw; ++xx) s += src.at(reflectIdx(xx, w), reflectIdx(yy, h));
                // Truncating division by the full mask area, because reflection always supplies
                // exactly mw*mh samples.
                rmean[y * w + x] = s / (mw * mh);
            }
        // Scans all of d, including the margins and the three extra row elements. Inside the
        // region values must match ref, and everywhere else the 0xC3 canary must survive. Only the
        // first mismatch per call is reported.
        auto check = [&](const char* what, Img<uint8_t>& d, const std::vector<uint8_t>& ref, int lv) {
            for (int y = -d.oy; y < d.h + d.oy; ++y)
                for (int x = -d.ox; x < d.step - d.ox; ++x) {
                    bool in = x >= 0 && y >= 0 && x < w && y < h;
                    uint8_t got = d.p()[ptrdiff_t(y) * d.step + x];
                    if (in ? got != ref[y * w + x] : got != 0xC3) {
                        ++bad;
                        ADD_FAILURE() << what << " lv " << lv << " " << w << "x" << h << " mask " << mw << "x" << mh
                                      << " at " << x << "," << y << " got " << int(got) << " ref "
                                      << (in ? int(ref[y * w + x]) : 0xC3);
                        return;
                    }
                }
        };
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            uint64_t bytes = 0;
            // One scratch buffer sized by the max query also serves min and the in-place max
            // below.
            _QXBI_FilterMaxBufferSize_8u({w, h}, {mw, mh}, &bytes);
            std::vector<uint8_t> buf(bytes + 16, 0x77);
            Img<uint8_t> d(w, h, 4, 0xC3);
            _QXBI_FilterMax_8u_C1R(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, buf.data());
            check("max", d, rmax, int(lv));
            _QXBI_FilterMin_8u_C1R(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, buf.data());
            check("min", d, rmin, int(lv));
            // For the in-place max, the source margin value 0x5A is turned into 0xC3 so check
            // finds its canary. The region is then restored, because the replacement also hit
            // region pixels that happened to equal 0x5A.
            Img<uint8_t> ip = src;
            for (auto& v : ip.mem)
                if (v == 0x5A) v = 0xC3;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ip.at(x, y) = src.at(x, y);
            _QXBI_FilterMax_8u_C1IR(ip.p(), ip.step, {w, h}, {mw, mh}, buf.data());
            check("maxI", ip, rmax, int(lv));
            _QXBI_FilterMeanBufferSize_8u({w, h}, &bytes);
            std::vector<uint8_t> mb(bytes + 16, 0x77);
            _QXBI_FilterMean_8u_C1R(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, mb.data());
            check("mean", d, rmean, int(lv));
            // This median takes no scratch buffer and is checked against the round-half-up
            // reference.
            _QXBI_FilterMedian_8u_C1R(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh});
            check("median", d, rmed, int(lv));
            // The SSE median is checked against the truncating reference. The 3x3, 5x5 and 7x7
            // masks are skipped here; the median tests below cover those sizes.
            if (!((mw == 3 && mh == 3) || (mw == 5 && mh == 5) || (mw == 7 && mh == 7))) {
                _QXBI_FilterMedianBufferSize_8u_SSE({w, h}, &bytes);
                std::vector<uint8_t> sb(bytes + 16, 0x77);
                _QXBI_FilterMedian_8u_C1R_SSE(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, sb.data());
                check("medianSSE", d, rmedH, int(lv));
            }
        });
    }
}

// Function-pointer table of the buffer query and the max, min and mean filters for one element
// type, so a single sweep body runs for 16u, 16s, 32f and 64f.
template <class T>
struct WindowFns {
    void (*maxSize)(QXBI_SIZE, QXBI_SIZE, uint64_t*);
    void (*max)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
    void (*min)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
    void (*meanSize)(QXBI_SIZE, uint64_t*);
    void (*mean)(const T*, int32_t, T*, int32_t, QXBI_SIZE, QXBI_SIZE, void*);
};

template <class T>
void windowSweep(const WindowFns<T>& f, uint32_t seed) {
    std::mt19937 g(seed);
    int bad = 0;
    for (int trial = 0; trial < 500 && bad < 10; ++trial) {
        const int w = 1 + g() % 45, h = 1 + g() % 25;
        const int mw = 1 + g() % (g() % 2 ? 9 : 60), mh = 1 + g() % (g() % 2 ? 9 : 30);
        // A 3-element margin holds 7 in the source and 99 in the destination.
        Img<T> src(w, h, 3, T(7));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Float values are multiples of 0.125 within ±1250, which are exact in both float
                // and double.
                if constexpr (std::is_floating_point_v<T>)
                    src.at(x, y) = T(int(g() % 20001) - 10000) * T(0.125);
                else
                    src.at(x, y) = T(g() % 4 == 0   ? std::numeric_limits<T>::max()
                                     : g() % 3 == 0 ? std::numeric_limits<T>::min()
                                                    : T(g()));
            }
        std::vector<T> rmax(size_t(w) * h), rmin(size_t(w) * h);
        std::vector<double> rmean(size_t(w) * h);
        const int ax = (mw - 1) >> 1, ay = (mh - 1) >> 1, bx = mw >> 1, by = mh >> 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // lowest() rather than min() as the start value, because for float types min() is
                // the smallest positive value.
                T mx = std::numeric_limits<T>::lowest(), mn = std::numeric_limits<T>::max();
                for (int yy = std::max(0, y - ay); yy < std::min(h, y - ay + mh); ++yy)
                    for (int xx = std::max(0, x - ax); xx < std::min(w, x - ax + mw); ++xx) {
                        mx = std::max(mx, src.at(xx, yy));
                        mn = std::min(mn, src.at(xx, yy));
                    }
                rmax[size_t(y) * w + x] = mx;
                rmin[size_t(y) * w + x] = mn;
                // Accumulating in long double keeps the reference mean near exact for the float
                // comparison.
                long double sum = 0;
                for (int yy = y - by; yy < y - by + mh; ++yy)
                    for (int xx = x - bx; xx < x - bx + mw; ++xx) sum += src.at(reflectIdx(xx, w), reflectIdx(yy, h));
                rmean[size_t(y) * w + x] = double(sum / (mw * mh));
            }
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            uint64_t bytes = 0;
            f.maxSize({w, h}, {mw, mh}, &bytes);
            // The scratch is a uint64_t vector, so it is 8-byte aligned. bytes/8 + 4 words always
            // exceed bytes by at least 25 bytes.
            std::vector<uint64_t> buf(bytes / 8 + 4);
            Img<T> d(w, h, 3, T(99));
            auto check = [&](const char* what, auto want) {
                for (int y = -3; y < h + 3; ++y)
                    for (int x = -3; x < d.step - 3; ++x) {
                        const bool in = x >= 0 && y >= 0 && x < w && y < h;
                        const T got = d.p()[ptrdiff_t(y) * d.step + x];
                        const bool ok = in ? want(got, size_t(y) * w + x) : got == T(99);
                        // bad counts every mismatch but only the first 10 are reported. The return
                        // ends this filter's scan after its first failure.
                        if (!ok && bad++ < 10) {
                            ADD_FAILURE() << what << " lv " << int(lv) << " " << w << "x" << h << " mask " << mw << "x"
                                          << mh << " at " << x << "," << y << " got " << double(got);
                            return;
                        }
                    }
            };
            f.max(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, buf.data());
            check("max", [&](T v, size_t i) { return v == rmax[i]; });
            f.min(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, buf.data());
            check("min", [&](T v, size_t i) { return v == rmin[i]; });
            f.meanSize({w, h}, &bytes);
            std::vector<uint64_t> mb(bytes / 8 + 4);
            f.mean(src.p(), src.step, d.p(), d.step, {w, h}, {mw, mh}, mb.data());
            // Float means may differ by a relative 1e-3. Integer means must equal the mean
            // truncated toward zero; -3.75 gives -3 for 16s.
            check("mean", [&](T v, size_t i) {
                if constexpr (std::is_floating_point_v<T>)
                    return std::fabs(double(v) - rmean[i]) <= 1e-3 * (1 + std::fabs(rmean[i]));
                else
                    return v == T(std::trunc(rmean[i]));
            });
        });
    }
}

TEST(FilterDiff, WindowFiltersOfWiderTypesMatchBruteForce) {
    // Each element type gets its own seed, 31 to 34, so its inputs stay fixed from run to run.
    windowSweep<uint16_t>({_QXBI_FilterMaxBufferSize_16u, _QXBI_FilterMax_16u_C1R, _QXBI_FilterMin_16u_C1R,
                           _QXBI_FilterMeanBufferSize_16u, _QXBI_FilterMean_16u_C1R},
                          31);
    windowSweep<int16_t>({_QXBI_FilterMaxBufferSize_16s, _QXBI_FilterMax_16s_C1R, _QXBI_FilterMin_16s_C1R,
                          _QXBI_FilterMeanBufferSize_16s, _QXBI_FilterMean_16s_C1R},
                         32);
    windowSweep<float>({_QXBI_FilterMaxBufferSize_32f, _QXBI_FilterMax_32f_C1R, _QXBI_FilterMin_32f_C1R,
                        _QXBI_FilterMeanBufferSize_32f, _QXBI_FilterMean_32f_C1R},
                       33);
    windowSweep<double>({_QXBI_FilterMaxBufferSize_64f, _QXBI_FilterMax_64f_C1R, _QXBI_FilterMin_64f_C1R,
                         _QXBI_FilterMeanBufferSize_64f, _QXBI_FilterMean_64f_C1R},
                        34);
}

// Scales every input by 2^e and requires every output to equal the unscaled output times 2^e, bit
// for bit. This holds for results that stay in the normal float range.
TEST(FilterDiff, FloatResizeFollowsPowerOfTwoScaling) {
    std::mt19937 g(41);
    int bad = 0;
    const int lens[] = {1, 2, 3, 5, 8, 17, 33, 64};
    for (int trial = 0; trial < 600 && bad < 10; ++trial) {
        const int sw = lens[g() % 8], sh = lens[g() % 8], dw = lens[g() % 8], dh = lens[g() % 8];
        const uint32_t code = std::vector<uint32_t>{1, 2, 4, 8, 16}[g() % 5];
        std::vector<float> src(size_t(sw) * sh);
        // Inputs are k/65536 in [0,1), so even 2^128 times them still fits a float.
        for (auto& v : src) v = float(g() % 65536) / 65536.0f;
        uint64_t bytes = 0;
        _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bytes);
        // One scratch buffer serves the base run and every scaled run, since the sizes do not
        // change.
        std::vector<uint64_t> buf(bytes / 8 + 2);
        std::vector<float> base(size_t(dw) * dh);
        _QXBI_Resize_32f_C1R(src.data(), sw, {sw, sh}, base.data(), dw, {dw, dh}, code,
                             reinterpret_cast<uint8_t*>(buf.data()));
        // The exponents reach 128, the top of the float range, and go down to -120.
        for (int e : {40, 100, 125, 126, 127, 128, -100, -120}) {
            std::vector<float> s2(src.size()), out(base.size());
            for (size_t i = 0; i < src.size(); ++i) s2[i] = std::ldexp(src[i], e);
            _QXBI_Resize_32f_C1R(s2.data(), sw, {sw, sh}, out.data(), dw, {dw, dh}, code,
                                 reinterpret_cast<uint8_t*>(buf.data()));
            for (size_t i = 0; i < out.size(); ++i) {
                const double want = std::ldexp(double(base[i]), e);
                // Expected values above 3.0e38 or below 1e-30 in magnitude are skipped. This
                // leaves out results near overflow and the tiny results of e=-100 and -120, which
                // can lose bits as subnormals.
                if (std::fabs(want) > 3.0e38 || std::fabs(want) < 1e-30) continue;
                // Exact float equality is required; a power-of-two factor leaves the mantissas
                // unchanged.
                if (out[i] != float(want) && bad++ < 10)
                    ADD_FAILURE() << sw << "x" << sh << "->" << dw << "x" << dh << " code " << code << " e " << e
                                  << " at " << i << " got " << out[i] << " want " << want << " base " << base[i];
            }
        }
    }
}

TEST(FilterDiff, Resize8uIsTheRoundedFloatResize) {
    // Both run the same single-precision passes; the 8-bit form rounds half
    // up and clamps to 0..255 at the end.
    std::mt19937 g(43);
    int bad = 0;
    const int lens[] = {1, 2, 3, 5, 8, 16, 17, 33, 64, 100, 257};
    for (int trial = 0; trial < 800 && bad < 10; ++trial) {
        const int sw = lens[g() % 11], sh = lens[g() % 11], dw = lens[g() % 11], dh = lens[g() % 11];
        const uint32_t code = std::vector<uint32_t>{1, 2, 4, 8, 16}[g() % 5];
        std::vector<uint8_t> src(size_t(sw) * sh);
        // A third of the pixels sit at 0 or 255 so the clamp is reached.
        for (auto& v : src) v = uint8_t(g() % 3 == 0 ? (g() % 2) * 255 : g());
        std::vector<float> sf(src.begin(), src.end()), of(size_t(dw) * dh);
        uint64_t bytes = 0;
        _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 2);
        // The float reference is computed once per trial, outside the level sweep, and every
        // level's 8-bit output is compared against it.
        _QXBI_Resize_32f_C1R(sf.data(), sw, {sw, sh}, of.data(), dw, {dw, dh}, code,
                             reinterpret_cast<uint8_t*>(buf.data()));
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            const auto o8 = resize8(src, sw, sh, dw, dh, code);
            for (size_t i = 0; i < o8.size(); ++i) {
                const double a = of[i];
                // !(a >= 0) also sends NaN to 0. Values then round half up and clamp: 127.5→128,
                // -0.3→0, 255.7→255.
                const int want = !(a >= 0) ? 0 : std::min(255, int(std::trunc(a + 0.5)));
                if (o8[i] != want && bad++ < 10)
                    ADD_FAILURE() << "lv " << int(lv) << " " << sw << "x" << sh << "->" << dw << "x" << dh << " code "
                                  << code << " at " << i << " 8u " << int(o8[i]) << " 32f " << of[i];
            }
        });
    }
}

TEST(FilterDiff, Resize16sIsTheRoundedSaturatedFloatResize) {
    std::mt19937 g(44);
    int bad = 0;
    const int lens[] = {1, 2, 3, 5, 8, 17, 33, 100};
    for (int trial = 0; trial < 800 && bad < 10; ++trial) {
        const int sw = lens[g() % 8], sh = lens[g() % 8], dw = lens[g() % 8], dh = lens[g() % 8];
        const uint32_t code = std::vector<uint32_t>{1, 2, 4, 8, 16}[g() % 5];
        std::vector<int16_t> src(size_t(sw) * sh);
        // A third of the pixels take 32767 or -32768 to reach saturation, and the rest are uniform
        // over the whole int16 range.
        for (auto& v : src) v = int16_t(g() % 3 == 0 ? (g() % 2 ? 32767 : -32768) : int(g() % 65536) - 32768);
        std::vector<float> sf(src.begin(), src.end()), of(size_t(dw) * dh);
        std::vector<int16_t> o16(size_t(dw) * dh);
        uint64_t bytes = 0;
        _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 2);
        _QXBI_Resize_32f_C1R(sf.data(), sw, {sw, sh}, of.data(), dw, {dw, dh}, code,
                             reinterpret_cast<uint8_t*>(buf.data()));
        // The scratch sized by the 32f query is reused for the 16s resize.
        _QXBI_Resize_16s_C1R(src.data(), sw, {sw, sh}, o16.data(), dw, {dw, dh}, code,
                             reinterpret_cast<uint8_t*>(buf.data()));
        for (size_t i = 0; i < o16.size(); ++i) {
            const double a = of[i];
            // Rounds half away from zero, then saturates: -2.5→-3, and 32767.6→32768, which is
            // clamped to 32767.
            const double r = a >= 0 ? std::trunc(a + 0.5) : std::trunc(a - 0.5);
            const int want = int(std::max(-32768.0, std::min(32767.0, r)));
            if (o16[i] != want && bad++ < 10)
                ADD_FAILURE() << sw << "x" << sh << "->" << dw << "x" << dh << " code " << code << " at " << i
                              << " 16s " << o16[i] << " 32f " << of[i];
        }
    }
}

// The erosion's passes by their definition: products modulo 256 of the two
// neighbours where the centre is set (raised to 1 where two set neighbours
// wrap to 0), a neighbour outside the region counting as 1; a pass along a
// length of 1 copies.
uint8_t gateProduct(int centre, int a, int b) {
    if (!centre) return 0;
    const uint8_t v = uint8_t(a * b);
    // Examples: 3*5 gives 15. 16*16 wraps to 0 with both factors nonzero, so the result is 1.
    // 255*255=65025 is 1 modulo 256.
    return v == 0 && a != 0 && b != 0 ? 1 : v;
}

// Applies n rounds, each a horizontal pass into t followed by a vertical pass on t. n=0 returns
// the input unchanged.
std::vector<uint8_t> erodeRef(std::vector<uint8_t> img, int w, int h, int n) {
    for (int it = 0; it < n; ++it) {
        std::vector<uint8_t> t(img.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* r = &img[size_t(y) * w];
                const int l = x > 0 ? r[x - 1] : 1, rr = x < w - 1 ? r[x + 1] : 1;
                t[size_t(y) * w + x] = w == 1 ? r[x] : gateProduct(r[x], l, rr);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = y > 0 ? t[size_t(y - 1) * w + x] : 1, d = y < h - 1 ? t[size_t(y + 1) * w + x] : 1;
                img[size_t(y) * w + x] = h == 1 ? t[size_t(y) * w + x] : gateProduct(t[size_t(y) * w + x], u, d);
            }
    }
    return img;
}

TEST(FilterDiff, ErosionMatchesItsPassesAtEveryLevel) {
    std::mt19937 g(45);
    int bad = 0;
    for (int trial = 0; trial < 600 && bad < 10; ++trial) {
        // n ranges over 0..3, so the zero-iteration copy is tested too.
        const int w = 1 + g() % 70, h = 1 + g() % 20, n = int(g() % 4);
        const int kind = g() % 3;
        std::vector<uint8_t> img(size_t(w) * h);
        // The three inputs are 0/1 masks, 0/255 masks and arbitrary bytes.
        for (auto& v : img)
            v = kind == 0 ? uint8_t(g() % 5 != 0) : kind == 1 ? uint8_t(g() % 5 != 0 ? 255 : 0) : uint8_t(g());
        const auto ref = erodeRef(img, w, h, n);
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            Img<uint8_t> src(w, h, 3, 0x11), dst(w, h, 3, 0xC3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) src.at(x, y) = img[size_t(y) * w + x];
            uint64_t bytes = 0;
            _QXBI_Erode3x3BufferSize_8u({w, h}, &bytes);
            // 32 guard bytes of 0x5C follow the scratch and are checked after the call.
            std::vector<uint8_t> buf(bytes + 32, 0x5C);
            _QXBI_Erode3x3_8u_C1R(src.p(), src.step, dst.p(), dst.step, {w, h}, n, buf.data());
            for (int y = -3; y < h + 3 && bad < 10; ++y)
                for (int x = -3; x < dst.step - 3; ++x) {
                    const bool in = x >= 0 && y >= 0 && x < w && y < h;
                    const uint8_t got = dst.p()[ptrdiff_t(y) * dst.step + x];
                    const int want = in ? ref[size_t(y) * w + x] : 0xC3;
                    if (got != want && bad++ < 10)
                        ADD_FAILURE() << "lv " << int(lv) << " " << w << "x" << h << " n " << n << " kind " << kind
                                      << " at " << x << "," << y << " got " << int(got) << " want " << want;
                }
            for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[bytes + i], 0x5C);
        });
    }
}

// Runs the horizontal and vertical 3x3 Sobel for one source/destination type pair at every level.
// Interior pixels must equal the weighted sums. The one-pixel frame, and whole regions narrower or
// shorter than 3, must be 0. The 2-element margins must keep 55.
template <class S, class D>
void sobelSweep(void (*hori)(const S*, int32_t, D*, int32_t, QXBI_SIZE),
                void (*vert)(const S*, int32_t, D*, int32_t, QXBI_SIZE), uint32_t seed) {
    std::mt19937 g(seed);
    int bad = 0;
    for (int trial = 0; trial < 300 && bad < 10; ++trial) {
        const int w = 1 + g() % 70, h = 1 + g() % 12;
        Img<S> src(w, h, 2, S(77));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Float sources are multiples of 0.375 within ±375.
                if constexpr (std::is_floating_point_v<S>)
                    src.at(x, y) = S(int(g() % 2001) - 1000) * S(0.375);
                else
                    src.at(x, y) = S(g() % 3 == 0 ? (g() % 2) * 255 : g());
            }
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            for (int which = 0; which < 2; ++which) {
                // A fresh destination for each direction, so the canary check starts clean.
                Img<D> d(w, h, 2, D(55));
                (which ? vert : hori)(src.p(), src.step, d.p(), d.step, {w, h});
                for (int y = -2; y < h + 2; ++y)
                    for (int x = -2; x < d.step - 2; ++x) {
                        const bool in = x >= 0 && y >= 0 && x < w && y < h;
                        D want = D(55);
                        if (in) {
                            want = D(0);
                            if (w >= 3 && h >= 3 && x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2) {
                                auto p = [&](int dx, int dy) { return D(src.at(x + dx, y + dy)); };
                                // which==1 (vert) weights the right column minus the left column
                                // by 1, 2, 1. which==0 (hori) weights the row below minus the row
                                // above the same way.
                                want = which ? D((p(1, 0) + p(1, 0)) + p(1, -1) + p(1, 1) - p(-1, -1) -
                                                 (p(-1, 0) + p(-1, 0)) - p(-1, 1))
                                             : D((p(0, 1) + p(0, 1)) + p(-1, 1) + p(1, 1) - p(-1, -1) -
                                                 (p(0, -1) + p(0, -1)) - p(1, -1));
                            }
                        }
                        const D got = d.p()[ptrdiff_t(y) * d.step + x];
                        if (got != want && bad++ < 10)
                            ADD_FAILURE()
                                << "lv " << int(lv) << (which ? " vert " : " hori ") << w << "x" << h << " at " << x
                                << "," << y << " got " << double(got) << " want " << double(want);
                    }
            }
        });
    }
}

TEST(FilterDiff, SobelMatchesItsSumsAtEveryLevel) {
    sobelSweep<uint8_t, int16_t>(_QXBI_FilterSobelHori_8u16s_C1R, _QXBI_FilterSobelVert_8u16s_C1R, 51);
    sobelSweep<float, float>(_QXBI_FilterSobelHori_32f_C1R, _QXBI_FilterSobelVert_32f_C1R, 52);
    sobelSweep<double, double>(_QXBI_FilterSobelHori_64f_C1R, _QXBI_FilterSobelVert_64f_C1R, 53);
}

// Otsu's level by its single-precision steps over the normalised histogram.
int otsuLevelRef(const std::vector<uint8_t>& img) {
    uint64_t cnt[256] = {};
    for (uint8_t v : img) ++cnt[v];
    // The histogram is normalised by multiplying with the reciprocal of the pixel count.
    const float r = 1.0f / float(img.size());
    float p[256];
    for (int i = 0; i < 256; ++i) p[i] = float(cnt[i]) * r;
    float muT = 0;
    for (int i = 1; i < 256; ++i) muT += float(i) * p[i];
    float best = 0, P = 0, M = 0;
    int level = 0;
    for (int t = 0; t < 256; ++t) {
        P = P + p[t];
        // Stops once the running probability P has rounded to a value above 1.
        if (P >= 1.0000001f) break;
        M = M + float(t) * p[t];
        const float d = muT * P - M;
        // Between-class score (muT*P - M)^2 / (P(1-P)). The small added constant keeps the
        // denominator nonzero at P=0 and P=1.
        const float sc = (d * d) / ((P - P * P) + 1.1920929e-07f);
        // Strict > keeps the first threshold of a tie. With no positive score the level stays 0; a
        // constant image scores d=0 at every t.
        if (sc > best) {
            best = sc;
            level = t;
        }
    }
    return level;
}

TEST(FilterDiff, OtsuMatchesItsStepsAtEveryLevel) {
    std::mt19937 g(61);
    int bad = 0;
    for (int trial = 0; trial < 600 && bad < 10; ++trial) {
        // Widths up to 90 and heights up to 40 are drawn per trial.
        const int w = 1 + g() % 90, h = 1 + g() % 40;
        const int kind = g() % 4;
        std::vector<uint8_t> img(size_t(w) * h);
        const int a = g() % 256, b = g() % 256, spread = 1 + g() % 40;
        for (auto& v : img) {
            // The four kinds are uniform bytes; two values a and b; two clusters of width spread
            // around a and b, clamped to 0..255; and three consecutive values from a, which wrap
            // past 255 when a is 254 or 255.
            if (kind == 0)
                v = uint8_t(g());
            else if (kind == 1)
                v = uint8_t(g() % 2 ? a : b);
            else if (kind == 2)
                v = uint8_t(std::clamp(int(g() % 2 ? a : b) + int(g() % spread) - spread / 2, 0, 255));
            else
                v = uint8_t(a + g() % 3);
        }
        // The reference level is computed once and every level's thresholded image must match it.
        const int level = otsuLevelRef(img);
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            Img<uint8_t> src(w, h, 2, 0x33), dst(w, h, 2, 0xC3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) src.at(x, y) = img[size_t(y) * w + x];
            _QXBI_AdpThresholdOtsu_8u_C1R(src.p(), src.step, dst.p(), dst.step, {w, h});
            for (int y = -2; y < h + 2; ++y)
                for (int x = -2; x < dst.step - 2; ++x) {
                    const bool in = x >= 0 && y >= 0 && x < w && y < h;
                    // Pixels strictly above the level become 255 and the rest 0. Outside the
                    // region the 0xC3 canary must survive.
                    const int want = in ? (img[size_t(y) * w + x] > level ? 255 : 0) : 0xC3;
                    if (dst.p()[ptrdiff_t(y) * dst.step + x] != want && bad++ < 10) {
                        ADD_FAILURE() << "lv " << int(lv) << " " << w << "x" << h << " kind " << kind << " level "
                                      << level << " at " << x << "," << y;
                        return;
                    }
                }
        });
    }
}

// The reference replicates edges by clamping coordinates, so every pixel has nine samples.
// nth_element then picks the exact fifth smallest, which is compared by equality.
template <class T>
void median3x3Sweep(void (*fn)(const T*, int32_t, T*, int32_t, QXBI_SIZE), uint32_t seed) {
    std::mt19937 g(seed);
    int bad = 0;
    for (int trial = 0; trial < 300 && bad < 10; ++trial) {
        const int w = 1 + g() % 70, h = 1 + g() % 10;
        Img<T> src(w, h, 2, T(5));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Float pixels are half-integers within ±50. Integer pixels take the type's
                // maximum or minimum often.
                if constexpr (std::is_floating_point_v<T>)
                    src.at(x, y) = T(int(g() % 201) - 100) * T(0.5);
                else
                    src.at(x, y) = T(g() % 4 == 0   ? std::numeric_limits<T>::max()
                                     : g() % 4 == 0 ? std::numeric_limits<T>::min()
                                                    : T(g()));
            }
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            Img<T> d(w, h, 2, T(66));
            fn(src.p(), src.step, d.p(), d.step, {w, h});
            for (int y = -2; y < h + 2; ++y)
                for (int x = -2; x < d.step - 2; ++x) {
                    const bool in = x >= 0 && y >= 0 && x < w && y < h;
                    T want = T(66);
                    if (in) {
                        T v[9];
                        int k = 0;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                v[k++] = src.at(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
                        std::nth_element(v, v + 4, v + 9);
                        want = v[4];
                    }
                    const T got = d.p()[ptrdiff_t(y) * d.step + x];
                    if (got != want && bad++ < 10)
                        ADD_FAILURE() << "lv " << int(lv) << " " << w << "x" << h << " at " << x << "," << y << " got "
                                      << double(got) << " want " << double(want);
                }
        });
    }
}

TEST(FilterDiff, Median3x3OfEveryTypeMatchesTheReplicatedWindow) {
    median3x3Sweep<uint8_t>(_QXBI_FilterMedian3x3_8u_C1R, 71);
    median3x3Sweep<uint8_t>(_QXBI_FilterMedian3x3_8u_C1R_SSE, 72);
    median3x3Sweep<uint16_t>(_QXBI_FilterMedian3x3_16u_C1R, 73);
    median3x3Sweep<int16_t>(_QXBI_FilterMedian3x3_16s_C1R, 74);
    median3x3Sweep<float>(_QXBI_FilterMedian3x3_32f_C1R, 75);
    median3x3Sweep<double>(_QXBI_FilterMedian3x3_64f_C1R, 76);
}

TEST(FilterDiff, MedianNetworks5x5And7x7MatchTheirWindows) {
    std::mt19937 g(77);
    int bad = 0;
    for (int trial = 0; trial < 300 && bad < 10; ++trial) {
        // s is the half-width: 2 for 5x5 and 3 for 7x7.
        const int w = 1 + g() % 70, h = 1 + g() % 14, s = g() % 2 ? 2 : 3, k = 2 * s + 1;
        Img<uint8_t> src(w, h, 3, 0x44);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src.at(x, y) = uint8_t(g() % 3 == 0 ? (g() % 2) * 255 : g());
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            Img<uint8_t> d(w, h, 3, 0xC3);
            (s == 2 ? _QXBI_FilterMedian5x5_8u_C1R_SSE : _QXBI_FilterMedian7x7_8u_C1R_SSE)(src.p(), src.step, d.p(),
                                                                                           d.step, {w, h});
            for (int y = -3; y < h + 3; ++y)
                for (int x = -3; x < d.step - 3; ++x) {
                    const bool in = x >= 0 && y >= 0 && x < w && y < h;
                    int want = 0xC3;
                    if (in) {
                        std::vector<int> v;
                        // Columns within s of the left or right edge use only in-region samples.
                        // Other columns take full rows and clamp the row index, replicating the
                        // top and bottom rows. Example w=10, s=2: columns 0, 1, 8 and 9 are outer.
                        // When w ≤ 2s, every column is outer.
                        const bool outer = x < s || x >= w - s;
                        for (int yy = y - s; yy <= y + s; ++yy)
                            for (int xx = x - s; xx <= x + s; ++xx) {
                                if (outer) {
                                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                                    v.push_back(src.at(xx, yy));
                                } else {
                                    v.push_back(src.at(xx, std::clamp(yy, 0, h - 1)));
                                }
                            }
                        std::sort(v.begin(), v.end());
                        const size_t n = v.size();
                        // An even count, possible only in outer columns, averages the middle pair
                        // rounding half up.
                        want = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) >> 1;
                        // Inner columns must always collect k*k samples. This check guards the
                        // reference itself.
                        if (!outer) {
                            EXPECT_EQ(n, size_t(k * k));
                        }
                    }
                    const uint8_t got = d.p()[ptrdiff_t(y) * d.step + x];
                    if (got != want && bad++ < 10)
                        ADD_FAILURE() << "lv " << int(lv) << " k " << k << " " << w << "x" << h << " at " << x << ","
                                      << y << " got " << int(got) << " want " << want;
                }
        });
    }
}

// Each resize is run at every level on source and destination regions with padded rows, sometimes
// bottom-up, and must equal the compact plain-level result. The destination's row gaps and tail
// must keep their canaries.
TEST(FilterDiff, Resize8uRegionsInsideLargerImagesAtEveryLevel) {
    // The same resize on compact buffers and on regions of wider rows (also
    // bottom-up, negative steps), canaries in the row gaps of the destination.
    std::mt19937 g(5);
    int bad = 0;
    const int lens[] = {1, 2, 3, 5, 15, 17, 31, 33, 63, 65, 127, 130};
    for (int trial = 0; trial < 1500 && bad < 10; ++trial) {
        const int sw = lens[g() % 12], sh = lens[g() % 12];
        int dw = lens[g() % 12], dh = lens[g() % 12];
        if (g() % 3 == 0) {
            dw = std::max(1, sw / 2);
            dh = std::max(1, sh / 2);
        }
        if (g() % 4 == 0) {
            dw = 2 * sw;
            dh = 2 * sh;
        }
        // Code 3 appears in this test alongside the single-bit codes.
        const uint32_t code = std::vector<uint32_t>{1, 2, 4, 8, 16, 3}[g() % 6];
        std::vector<uint8_t> src(size_t(sw) * sh);
        for (auto& v : src) v = uint8_t(g());
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kPlain);
        const auto ref = resize8(src, sw, sh, dw, dh, code);
        qx::common::setSimdLevelCap(qx::common::SimdLevel::kAvx512);
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            // Source padding is 0..69 and destination padding 1..69, so every destination row has
            // a gap to guard. Both are drawn anew at each level.
            const int sp = int(g() % 70), dp = 1 + int(g() % 70);
            // flip stores the rows bottom-up and hands the resize a pointer to the last row with a
            // negative step, for both source and destination.
            const bool flip = g() % 2;
            const int ss = sw + sp, ds = dw + dp;
            std::vector<uint8_t> big(size_t(ss) * sh + 64, 0xEE), out(size_t(ds) * dh + 64, 0xC3);
            for (int y = 0; y < sh; ++y)
                std::memcpy(&big[size_t(flip ? sh - 1 - y : y) * ss], &src[size_t(y) * sw], sw);
            uint64_t bytes = 0;
            _QXBI_ResizeBufferSize_32f({sw, sh}, {dw, dh}, &bytes);
            std::vector<uint8_t> buf(bytes + 64, 0x7F);
            const uint8_t* s0 = flip ? &big[size_t(sh - 1) * ss] : big.data();
            uint8_t* d0 = flip ? &out[size_t(dh - 1) * ds] : out.data();
            _QXBI_Resize_8u_C1R(s0, flip ? -ss : ss, {sw, sh}, d0, flip ? -ds : ds, {dw, dh}, code, buf.data());
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < ds; ++x) {
                    // Maps logical row y back to its memory row, so rows are compared in the same
                    // order as in ref.
                    const uint8_t got = out[size_t(flip ? dh - 1 - y : y) * ds + x];
                    // Gap columns at x >= dw must still hold 0xC3.
                    const int want = x < dw ? ref[size_t(y) * dw + x] : 0xC3;
                    if (got != want && bad++ < 10)
                        ADD_FAILURE() << "lv " << int(lv) << " " << sw << "x" << sh << "->" << dw << "x" << dh
                                      << " code " << code << " flip " << flip << " steps " << ss << "/" << ds << " at "
                                      << x << "," << y << " got " << int(got) << " want " << want;
                }
            // Checks the 64 bytes after both the destination and the scratch.
            for (int i = 0; i < 64; ++i)
                if (out[size_t(ds) * dh + i] != 0xC3 || buf[bytes + i] != 0x7F) {
                    ADD_FAILURE() << "write past the end";
                    break;
                }
        });
    }
}

TEST(FilterDiff, FloatAndSignedMediansMatchBruteForce) {
    std::mt19937 g(9);
    int bad = 0;
    for (int trial = 0; trial < 400 && bad < 10; ++trial) {
        // Masks up to 30x24 can exceed the region, which is at most 25x20.
        const int w = 1 + g() % 25, h = 1 + g() % 20, mw = 1 + g() % 30, mh = 1 + g() % 24;
        // Rows carry 3 spare elements. The whole buffer is randomised, but windows never reach the
        // spare elements.
        const int step = w + 3;
        std::vector<float> sf(size_t(step) * h);
        std::vector<int16_t> ss(size_t(step) * h);
        for (size_t i = 0; i < sf.size(); ++i) {
            ss[i] = int16_t(int(g() % 65536) - 32768);
            if (g() % 3 == 0) ss[i] = int16_t(g() % 2 ? 32767 : -32768);
            sf[i] = float(int(g() % 2001) - 1000) * 0.25f;
        }
        // bf and bs are mw*mh-element scratch buffers passed to the medians.
        std::vector<float> df(size_t(step) * h), bf(size_t(mw) * mh);
        std::vector<int16_t> ds(size_t(step) * h), bs(size_t(mw) * mh);
        _QXBI_FilterMedian_32f_C1R(sf.data(), step, df.data(), step, {w, h}, {mw, mh}, bf.data());
        _QXBI_FilterMedian_16s_C1R(ss.data(), step, ds.data(), step, {w, h}, {mw, mh}, bs.data());
        // Same left anchor as the 8-bit median, with windows clipped to the region.
        const int ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::vector<float> vf;
                std::vector<int> vs;
                for (int yy = std::max(0, y - ay); yy < std::min(h, y - ay + mh); ++yy)
                    for (int xx = std::max(0, x - ax); xx < std::min(w, x - ax + mw); ++xx) {
                        vf.push_back(sf[yy * step + xx]);
                        vs.push_back(ss[yy * step + xx]);
                    }
                std::sort(vf.begin(), vf.end());
                std::sort(vs.begin(), vs.end());
                const size_t n = vf.size();
                // Even counts take the float mean of the middle pair. The int16 average is
                // truncated toward zero, so -3 and 0 give -1.
                const float mf = n % 2 ? vf[n / 2] : (vf[n / 2 - 1] + vf[n / 2]) * 0.5f;
                const int ms = n % 2 ? vs[n / 2] : (vs[n / 2 - 1] + vs[n / 2]) / 2;
                if ((df[y * step + x] != mf || ds[y * step + x] != ms) && bad++ < 10)
                    ADD_FAILURE() << w << "x" << h << " mask " << mw << "x" << mh << " at " << x << "," << y << " got "
                                  << df[y * step + x] << "/" << ds[y * step + x] << " want " << mf << "/" << ms;
            }
    }
}

// Draws one map coordinate for an axis of len pixels. The options are NaN, ±infinity, -0, the last
// index and its neighbouring floats, 1e30, the smallest negative subnormal (cases 8 and 10), pixel
// centres, integers, or a uniform value in [-1, last+1). Example len=5: the uniform case spans -1
// to just below 5.
float hostileCoord(std::mt19937& g, int len) {
    const float last = float(len - 1);
    switch (g() % 14) {
        case 0:
            return std::nanf("");
        case 1:
            return INFINITY;
        case 2:
            return -INFINITY;
        case 3:
            return -0.0f;
        case 4:
            return last;
        case 5:
            return std::nextafter(last, 1e9f);
        case 6:
            return std::nextafter(last, -1e9f);
        case 7:
            return 1e30f;
        case 8:
            return -1e-45f;
        case 9:
            return float(g() % len) + 0.5f;
        case 10:
            return std::nextafter(0.0f, -1.0f);
        case 11:
            return float(g() % len);
        default:
            return (float(g() % 100000) / 100000.0f) * (last + 2.0f) - 1.0f;
    }
}

// Reference point sample: code 1 uses the NN kernel, 4 the BC kernel, and every other code (2 and
// 8 here) the BL kernel.
template <class T>
T refSample(const T* s, int st, QXBI_SIZE sz, float x, float y, uint32_t code);
// The macro writes the specialisation for one suffix and its element type.
#define REF(SUF, T)                                                                     \
    template <>                                                                         \
    T refSample<T>(const T* s, int st, QXBI_SIZE sz, float x, float y, uint32_t code) { \
        return code == 1   ? QXBI_GEO_Interp2D_NN_##SUF(s, st, sz, x, y)                \
               : code == 4 ? QXBI_GEO_Interp2D_BC_##SUF(s, st, sz, x, y)                \
                           : QXBI_GEO_Interp2D_BL_##SUF(s, st, sz, x, y);               \
    }
REF(8u, uint8_t)
REF(16u, uint16_t)
REF(16s, int16_t)
REF(32u, uint32_t)
REF(32s, int32_t)
REF(32f, float)

template <class T, class Fill>
void remapSweep(void (*fn)(const T*, int32_t, QXBI_SIZE, T*, int32_t, QXBI_SIZE, const QXBI_REMAP_MAPS*, int32_t, Fill,
                           QXBI_INTERP_TYPE),
                Fill fill, T fillT) {
    std::mt19937 g(11);
    int bad = 0;
    for (int trial = 0; trial < 400 && bad < 10; ++trial) {
        const int sw = 1 + g() % 9, sh = 1 + g() % 6, dw = 1 + g() % 37, dh = 1 + g() % 5;
        // The source step is sw+2, the destination step dw+3 and the map step dw+1. Each step is
        // larger than its width, so the row strides are exercised.
        std::vector<T> src(size_t(sw + 2) * sh);
        // Half the draws are a full random word truncated to T and half are 0..255. For float,
        // these values are then overwritten with multiples of 0.37 within about ±370.
        for (auto& v : src) v = T(g() % 2 ? g() : g() % 256);
        if constexpr (std::is_same_v<T, float>)
            for (auto& v : src) v = float(int32_t(g() % 2000) - 1000) * 0.37f;
        std::vector<float> mx(size_t(dw + 1) * dh), my(size_t(dw + 1) * dh);
        for (auto& v : mx) v = hostileCoord(g, sw);
        for (auto& v : my) v = hostileCoord(g, sh);
        QXBI_REMAP_MAPS maps{mx.data(), my.data()};
        // The same maps serve all four codes and every level.
        for (uint32_t code : {1u, 2u, 4u, 8u}) {
            qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
                std::vector<T> dst(size_t(dw + 3) * dh);
                fn(src.data(), sw + 2, {sw, sh}, dst.data(), dw + 3, {dw, dh}, &maps, dw + 1, fill, code);
                for (int r = 0; r < dh; ++r)
                    for (int c = 0; c < dw; ++c) {
                        const float x = mx[r * (dw + 1) + c], y = my[r * (dw + 1) + c];
                        // A pixel counts as inside only when both coordinates lie in [0, len-1].
                        // NaN fails every comparison and lands outside. -0 compares equal to 0 and
                        // lands inside. The float just above the last index lands outside.
                        const bool in = x >= 0 && x <= float(sw - 1) && y >= 0 && y <= float(sh - 1);
                        const T want = in ? refSample<T>(src.data(), sw + 2, {sw, sh}, x, y, code) : fillT;
                        const T got = dst[r * (dw + 3) + c];
                        // memcmp compares bit patterns, so -0 against +0, or two different NaN
                        // encodings, also count as mismatches.
                        if (std::memcmp(&want, &got, sizeof(T)) != 0 && bad++ < 10)
                            ADD_FAILURE() << "lv " << int(lv) << " code " << code << " src " << sw << "x" << sh << " x "
                                          << x << " y " << y << " got " << double(got) << " want " << double(want);
                    }
            });
        }
    }
}

TEST(FilterDiff, RemapEveryLevelMatchesPointKernelsOnHostileCoordinates) {
    // The 8-bit fill is passed as the int32 value 300 and expected as 44, which is 300 - 256, the
    // value uint8_t(300) takes.
    remapSweep<uint8_t, int32_t>(_QXBI_Remap_8u_C1R, 300, uint8_t(44));
    remapSweep<uint16_t, int32_t>(_QXBI_Remap_16u_C1R, 7, uint16_t(7));
    remapSweep<int16_t, int32_t>(_QXBI_Remap_16s_C1R, -7, int16_t(-7));
    remapSweep<uint32_t, int32_t>(_QXBI_Remap_32u_C1R, 7, uint32_t(7));
    remapSweep<int32_t, int32_t>(_QXBI_Remap_32s_C1R, -7, int32_t(-7));
    remapSweep<float, float>(_QXBI_Remap_32f_C1R, -3.5f, -3.5f);
}

}  // namespace
