// Forms that compute the same thing agree, and header promises hold at their
// words: interleaved-to-planar conversions against the one-channel form per
// plane, float/integer conversions at the range ends, region maxima with NaN
// and even-count medians at the range ends, domain hulls, boxes, circles and
// centres against the image forms of the same domain, sort stability and
// partial sorts against the standard library, the sign of zero and NaN under
// Abs, the region medians of every type against the sorted values, the
// polygon boxes of both modes and the outer chain code against brute force;
// the pixel kernels at every SIMD level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "qx_test_simd.h"
#include "qxbi_image.h"
#include "qxbs_stat.h"
#include "qxbi_median.h"
#include "qxbi_arith.h"
#include "test_region_util.h"

namespace {

// Runs a three-channel interleaved-to-planar conversion and checks each output plane, bit for bit,
// against the one-channel conversion of the same channel copied into a packed buffer, so both
// forms must round every value the same way at every SIMD level.
template <typename S, typename D, typename C1, typename C3>
void checkC3(const char* name, C1 c1, C3 c3, const std::vector<S>& vals) {
    std::mt19937 g(7);
    // The widths sit on both sides of 16, 32 and 64 so that full vector blocks, partial tails and
    // the one-pixel case are all reached.
    for (int w : {1, 2, 3, 7, 15, 16, 17, 31, 33, 63, 65}) {
        int h = 3;
        // The source stride 3*w+5 and plane stride w+4 leave padding at each row end, so a kernel
        // that used w as the stride, or read or wrote past the row, would show up as a mismatch.
        int ss = 3 * w + 5, ds = w + 4;
        std::vector<S> src(size_t(ss) * h);
        // Each source value is drawn from the given edge list, so every row mixes the hard cases
        // at varying lanes.
        for (auto& v : src) v = vals[g() % vals.size()];
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            std::vector<D> planes[3], one[3];
            D* p[3];
            for (int c = 0; c < 3; ++c) {
                // Planes are prefilled with 77 so a pixel the three-channel form skips is seen as
                // a value that differs from the one-channel result.
                planes[c].assign(size_t(ds) * h, D(77));
                p[c] = planes[c].data();
            }
            c3(src.data(), ss, p, ds, QXBI_SIZE{w, h});
            for (int c = 0; c < 3; ++c) {
                std::vector<S> plane(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = src[size_t(y) * ss + 3 * x + c];
                std::vector<D> out(size_t(w) * h);
                c1(plane.data(), w, out.data(), w, QXBI_SIZE{w, h});
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(std::memcmp(&out[size_t(y) * w + x], &planes[c][size_t(y) * ds + x], sizeof(D)), 0)
                            << name << " lv " << int(lv) << " w " << w << " x " << x << " c " << c << " src "
                            << double(src[size_t(y) * ss + 3 * x + c]) << " c1 " << double(out[size_t(y) * w + x])
                            << " c3 " << double(planes[c][size_t(y) * ds + x]);
            }
        });
    }
}

TEST(ConvertForms, InterleavedToPlanarEqualsEachPlaneAtEveryLevel) {
    // These values sit where float rounding is decided: 16777217 is 2^24+1, the first integer a
    // float cannot hold, and the values near 2^31 and 2^32 fall exactly on, just past, or halfway
    // between float steps of 256, where round-to-nearest-even must agree in every form.
    std::vector<uint32_t> u32{0u,          1u,          16777217u,   2147483647u, 2147483648u, 2147483649u,
                              4294967295u, 3000000001u, 2147483904u, 2147483905u, 4294967040u, 4294967168u};
    checkC3<uint32_t, float>("32u32f", _QXBI_Convert_32u32f_C1R, _QXBI_Convert_32u32f_C3P3R, u32);
    std::vector<int32_t> s32{0,         1,        -1,        16777217,   -16777217, INT32_MAX,
                             INT32_MIN, 16777219, -16777219, 2147483520, 2147483584};
    checkC3<int32_t, float>("32s32f", _QXBI_Convert_32s32f_C1R, _QXBI_Convert_32s32f_C3P3R, s32);
    std::vector<uint16_t> u16{0, 1, 65535, 32768, 255};
    checkC3<uint16_t, float>("16u32f", _QXBI_Convert_16u32f_C1R, _QXBI_Convert_16u32f_C3P3R, u16);
    checkC3<uint16_t, double>("16u64f", _QXBI_Convert_16u64f_C1R, _QXBI_Convert_16u64f_C3P3R, u16);
    std::vector<int16_t> s16{0, 1, -1, 32767, -32768};
    checkC3<int16_t, float>("16s32f", _QXBI_Convert_16s32f_C1R, _QXBI_Convert_16s32f_C3P3R, s16);
    checkC3<int16_t, double>("16s64f", _QXBI_Convert_16s64f_C1R, _QXBI_Convert_16s64f_C3P3R, s16);
    std::vector<uint8_t> u8{0, 1, 128, 255};
    checkC3<uint8_t, float>("8u32f", _QXBI_Convert_8u32f_C1R, _QXBI_Convert_8u32f_C3P3R, u8);
    checkC3<uint8_t, double>("8u64f", _QXBI_Convert_8u64f_C1R, _QXBI_Convert_8u64f_C3P3R, u8);
}

// Checks the unsigned and signed 32-bit to float conversions against the compiler's own cast, and
// the float to 8u, 16u, 16s and 32s conversions against a truncate-and-saturate reference.
TEST(ConvertForms, FloatIntegerConversionsAtTheRangeEnds) {
    std::vector<uint32_t> u32{0u,          1u,          16777217u,   2147483647u, 2147483648u, 2147483649u, 4294967295u,
                              3000000001u, 2147483904u, 2147483905u, 4294967040u, 4294967168u, 4294967167u};
    for (int w : {1, 3, 15, 17, 33, 65}) {
        std::vector<uint32_t> s(w);
        // The index i*7+w walks the edge list with a step of 7, so each width puts the values in
        // different lanes.
        for (int i = 0; i < w; ++i) s[i] = u32[(i * 7 + w) % u32.size()];
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            std::vector<float> d(w);
            _QXBI_Convert_32u32f_C1R(s.data(), w, d.data(), w, QXBI_SIZE{w, 1});
            for (int i = 0; i < w; ++i) ASSERT_EQ(d[i], float(s[i])) << int(lv) << " " << s[i];
            std::vector<int32_t> si(w);
            // The same bit patterns reinterpreted as signed give the negative counterparts, for
            // example 4294967295u becomes -1 and 2147483648u becomes INT32_MIN.
            for (int i = 0; i < w; ++i) si[i] = int32_t(s[i]);
            _QXBI_Convert_32s32f_C1R(si.data(), w, d.data(), w, QXBI_SIZE{w, 1});
            for (int i = 0; i < w; ++i) ASSERT_EQ(d[i], float(si[i])) << int(lv) << " " << si[i];
        });
    }
    // The list straddles each integer range end by a fraction and by one, and adds signed zero,
    // NaN, the infinities and the smallest denormals, which must all truncate to 0.
    std::vector<float> f{0.f,      -0.f,     -0.5f,        -1.f,         0.99f,         255.f,
                         255.5f,   256.f,    65535.9f,     65536.f,      -32768.5f,     -32769.f,
                         32767.9f, 32768.f,  2147483520.f, 2147483648.f, -2147483648.f, -2147483904.f,
                         NAN,      INFINITY, -INFINITY,    1e-45f,       -1e-45f};
    for (int w : {1, 3, 15, 17, 33, 65}) {
        std::vector<float> s(w);
        for (int i = 0; i < w; ++i) s[i] = f[(i * 5 + w) % f.size()];
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            std::vector<uint8_t> d8(w);
            std::vector<uint16_t> d16(w);
            std::vector<int16_t> ds16(w);
            std::vector<int32_t> d32(w);
            _QXBI_Convert_32f8u_C1RSfs(s.data(), w, d8.data(), w, QXBI_SIZE{w, 1});
            _QXBI_Convert_32f16u_C1RSfs(s.data(), w, d16.data(), w, QXBI_SIZE{w, 1});
            _QXBI_Convert_32f16s_C1RSfs(s.data(), w, ds16.data(), w, QXBI_SIZE{w, 1});
            _QXBI_Convert_32f32s_C1RSfs(s.data(), w, d32.data(), w, QXBI_SIZE{w, 1});
            // Reference for the conversions: below lo saturates to lo, otherwise truncation toward
            // zero, with anything at or above hi+1 saturated to hi. Because NaN fails v < hi+1,
            // NaN maps to hi; for 8u, 255.5 truncates to 255 while 256 saturates to 255, and -0.5
            // truncates to zero.
            auto ref = [](float v, double lo, double hi) -> double {
                if (v < lo) return lo;
                if (!(v < hi + 1)) return hi;
                return std::trunc(double(v));
            };
            for (int i = 0; i < w; ++i) {
                EXPECT_EQ(double(d8[i]), ref(s[i], 0, 255)) << int(lv) << " " << s[i];
                EXPECT_EQ(double(d16[i]), ref(s[i], 0, 65535)) << int(lv) << " " << s[i];
                EXPECT_EQ(double(ds16[i]), ref(s[i], -32768, 32767)) << int(lv) << " " << s[i];
                // For 32s, hi+1 is 2147483648.0 in double, so 2147483520.f converts exactly while
                // 2147483648.f saturates to INT32_MAX.
                EXPECT_EQ(double(d32[i]), ref(s[i], -2147483648.0, 2147483647.0)) << int(lv) << " " << s[i];
            }
        });
    }
}

}  // namespace

namespace {
// Checks that the float maxima ignore NaN, that the integer medians of an even count round as
// expected without overflowing at the type limits, and that the counting selection handles an
// out-of-range rank and an empty range.
TEST(RegionStatPromises, NaNMaximaAndEvenMediansAtTheRangeEnds) {
    const float nan = NAN;
    std::vector<float> allnan(12, nan);
    float mx = 5;
    // With every value NaN, the only requirement is that the result is not NaN; mx is preset to 5
    // so the call must write something.
    _QXBI_Max_32f_C1R(allnan.data(), 4, QXBI_SIZE{4, 3}, &mx);
    EXPECT_FALSE(std::isnan(mx)) << mx;
    std::vector<float> mixed{nan, 1.f, nan, -3.f};
    _QXBI_Max_32f_C1R(mixed.data(), 4, QXBI_SIZE{4, 1}, &mx);
    EXPECT_EQ(mx, 1.f);
    std::vector<double> mixedd{nan, 1., nan, -3.};
    double mxd;
    _QXBI_Max_64f_C1R(mixedd.data(), 4, QXBI_SIZE{4, 1}, &mxd);
    EXPECT_EQ(mxd, 1.);
    for (int n : {1, 2, 3, 15, 16, 17, 33, 64, 65}) {
        std::vector<float> v(n, nan);
        // Everything except the last element is NaN and that one is -7, so at every width the
        // single real value sits in the scalar tail or in the last lane of a vector, and a NaN
        // must never win.
        v[n - 1] = -7.f;
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            float m2 = 0;
            _QXBI_Max_32f_C1R(v.data(), n, QXBI_SIZE{n, 1}, &m2);
            EXPECT_EQ(m2, -7.f) << n << " lv " << int(lv);
            std::vector<double> vd(v.begin(), v.end());
            double md = 0;
            _QXBI_Max_64f_C1R(vd.data(), n, QXBI_SIZE{n, 1}, &md);
            EXPECT_EQ(md, -7.) << n << " lv " << int(lv);
        });
    }
    // count select
    std::vector<uint8_t> b{5, 3, 9, 3};
    uint8_t val = 77;
    // With b sorted as 3,3,5,9, ranks 0 and 4 give 3 and 9.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(b.data(), &val, 0, 4, 0), 3);
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(b.data(), &val, 0, 4, 4), 9);
    val = 77;
    // A rank past the element count returns 256, a value no 8-bit element can take, and leaves the
    // output byte at its preset 77.
    EXPECT_EQ(_QXBS_CountSelectAscend_8u(b.data(), &val, 0, 4, 5), 256);
    EXPECT_EQ(val, 77);
    uint32_t hist[256];
    uint8_t med = 0;
    // The even-count 8u median rounds half up: the middle pair 3 and 5 gives (3+5+1)>>1 = 4. An
    // empty range returns 0.
    EXPECT_EQ(_QXBS_CountMedian_8u(b.data(), &med, 0, 4, hist), 4);
    EXPECT_EQ(_QXBS_CountMedian_8u(b.data(), &med, 0, 0, hist), 0);
    std::vector<uint8_t> c{200, 255, 254, 255};
    // Sorted 200,254,255,255 gives (254+255+1)>>1 = 255, so the sum must not be formed in 8 bits.
    EXPECT_EQ(_QXBS_CountMedian_8u(c.data(), &med, 0, 4, hist), 255);
    uint8_t m8;
    _QXBI_Median_8u_C1R(c.data(), 4, QXBI_SIZE{4, 1}, &m8);
    EXPECT_EQ(m8, 255);
    std::vector<uint16_t> c16{65535, 65534};
    uint16_t m16, buf16[2];
    _QXBI_Median_16u_C1R(c16.data(), 2, QXBI_SIZE{2, 1}, &m16, buf16);
    // For 16u the middle pair is averaged rounding down: (65534+65535)/2 truncates to 65534.
    EXPECT_EQ(m16, 65534);
    std::vector<int16_t> cs{-32768, -32767};
    int16_t ms, bufs[2];
    _QXBI_Median_16s_C1R(cs.data(), 2, QXBI_SIZE{2, 1}, &ms, bufs);
    // The signed medians truncate the half toward zero: -32767.5 gives -32767, INT32_MIN+0.5 gives
    // INT32_MIN+1, INT32_MAX-0.5 gives INT32_MAX-1, and -1.5 gives -1, each without overflow at
    // the type limits.
    EXPECT_EQ(ms, -32767);
    std::vector<int32_t> c32{INT32_MIN, INT32_MIN + 1};
    int32_t m32, buf32[2];
    _QXBI_Median_32s_C1R(c32.data(), 2, QXBI_SIZE{2, 1}, &m32, buf32);
    EXPECT_EQ(m32, INT32_MIN + 1);
    std::vector<int32_t> c32b{INT32_MAX, INT32_MAX - 1};
    _QXBI_Median_32s_C1R(c32b.data(), 2, QXBI_SIZE{2, 1}, &m32, buf32);
    EXPECT_EQ(m32, INT32_MAX - 1);
    std::vector<int32_t> c32c{-3, 0};
    _QXBI_Median_32s_C1R(c32c.data(), 2, QXBI_SIZE{2, 1}, &m32, buf32);
    EXPECT_EQ(m32, -1);
    std::vector<uint32_t> cu{UINT32_MAX, UINT32_MAX - 2};
    uint32_t mu, bufu[2];
    _QXBI_Median_32u_C1R(cu.data(), 2, QXBI_SIZE{2, 1}, &mu, bufu);
    // For 32u the pair averages exactly to UINT32_MAX-1, so the sum must not wrap in 32 bits.
    EXPECT_EQ(mu, UINT32_MAX - 1);
    std::vector<float> cf{3e38f, 3.4e38f};
    float mf, buff[2];
    _QXBI_Median_32f_C1R(cf.data(), 2, QXBI_SIZE{2, 1}, &mf, buff);
    // 3e38f+3.4e38f exceeds the largest float, so the median must be formed without summing the
    // two in float.
    EXPECT_TRUE(std::isfinite(mf)) << mf;
}
}  // namespace

namespace {
// For random binary images, each 8-connected domain's hull, enclosing box, enclosing circle, area,
// bounding corner and centre from the domain API must equal the same quantities computed from the
// domain drawn back as an image, or by brute force.
TEST(DomainForms, HullsBoxesCirclesAndCentresAgreeWithTheImageForms) {
    std::mt19937 g(21);
    for (int trial = 0; trial < 300; ++trial) {
        // Images are 3 to 42 pixels a side with a random fill density of 20 to 79 percent, giving
        // domains from single pixels to large irregular blobs.
        int w = 3 + g() % 40, h = 3 + g() % 40;
        std::vector<uint8_t> img(size_t(w) * h, 0);
        int dens = 20 + g() % 60;
        for (auto& v : img) v = int(g() % 100) < dens ? 1 : 0;
        qxtest::Labelled L;
        qxtest::label(img.data(), w, w, h, 8, L);
        ASSERT_NE(L.model, nullptr);
        QXBI_SIZE s{w, h};
        uint64_t hb, hd, hr, eb, bb, cb;
        // Buffer sizes depend only on the image size, so they are queried once per image and
        // reused for every domain.
        _QXBI_DomainConvexHullBufferSize(s, &hb);
        _QXBI_DomainConvexHullDstSize(s, &hd);
        _QXBI_DomainConvexHullRoiBufferSize(s, &hr);
        _QXBI_DomainEncloseBoxBufferSize(s, &eb);
        _QXBI_BinConvexHullBufferSize_8u(s, &bb);
        _QXBI_BinEncloseCircleBufferSize_8u(s, &cb);
        for (int k = 0; k < L.model->domainCount; ++k) {
            QXBI_DOMAIN d = nullptr;
            _QXBI_SelectDomainIndex(L.model, k, &d);
            std::vector<uint8_t> one(size_t(w) * h, 0);
            // Drawing the domain into a zeroed image gives a mask holding only that domain, the
            // input to the image-form calls.
            _QXBI_DrawDomain_8u_C1IR(one.data(), w, d);
            // Both flag values of the hull calls are compared; the box and circle checks below use
            // only flag 0.
            for (uint32_t flag : {0u, 1u}) {
                // hd is used as a byte count, so hd/4 int32 slots, plus 8 spare, hold the hull
                // points as x,y pairs.
                std::vector<int32_t> o1(hd / 4 + 8), o2(hd / 4 + 8), o3(hd / 4 + 8);
                uint32_t n1 = 0, n2 = 0, n3 = 0;
                std::vector<uint8_t> b1(hb), b2(hr), b3(bb);
                _QXBI_DomainConvexHull(d, flag, reinterpret_cast<int32_t(*)[2]>(o1.data()), &n1, b1.data());
                _QXBI_DomainConvexHullROI(d, flag, reinterpret_cast<int32_t(*)[2]>(o2.data()), &n2, b2.data());
                _QXBI_BinConvexHull_8u_C1R(one.data(), w, s, flag, reinterpret_cast<int32_t(*)[2]>(o3.data()), &n3,
                                           b3.data());
                // All three forms must return the same hull point count and the same points in the
                // same order, not just the same point set.
                ASSERT_EQ(n1, n3) << trial << " k " << k << " flag " << flag;
                ASSERT_EQ(n2, n3) << trial << " k " << k << " flag " << flag;
                for (uint32_t i = 0; i < 2 * n3; ++i) {
                    ASSERT_EQ(o1[i], o3[i]) << trial << " k " << k;
                    ASSERT_EQ(o2[i], o3[i]) << trial << " k " << k;
                }
                if (flag == 0 && n3 >= 1) {
                    float box1[5], box2[5], box3[5];
                    std::vector<float> edges(2 * n3 + 4);
                    // Mode 1 asks for the box of least area; edges is scratch of two floats per
                    // hull point plus slack.
                    QXBI_REG_EncloseBox(reinterpret_cast<int32_t(*)[2]>(o3.data()),
                                        reinterpret_cast<float(*)[2]>(edges.data()), n3, 1, box1);
                    std::vector<float> hf(o3.begin(), o3.begin() + 2 * n3);
                    QXBI_REG_EncloseBox_32f(reinterpret_cast<float(*)[2]>(hf.data()),
                                            reinterpret_cast<float(*)[2]>(edges.data()), n3, 1, box2);
                    std::vector<uint8_t> eb1(eb);
                    _QXBI_DomainEncloseBox(d, box3, eb1.data());
                    for (int i = 0; i < 5; ++i) {
                        // The float-hull box may differ slightly from the integer-hull box, so a
                        // relative tolerance is used, while the domain form must match the integer
                        // form exactly.
                        EXPECT_NEAR(box1[i], box2[i], 1e-4 * (1 + std::fabs(box1[i])))
                            << trial << " k " << k << " i " << i << " n " << n3;
                        EXPECT_EQ(box1[i], box3[i]) << trial << " k " << k << " i " << i;
                    }
                    float c1[2] = {-1, -1}, r1 = -1, c2[2] = {-1, -1}, r2 = -1;
                    // The circle from the hull points and the one from the mask image must match
                    // exactly, centre and radius.
                    QXBI_REG_EncloseCircle(reinterpret_cast<int32_t(*)[2]>(o3.data()), n3, c1, &r1);
                    std::vector<uint8_t> cbuf(cb);
                    _QXBI_BinEncloseCircle_8u_C1R(one.data(), w, s, c2, &r2, cbuf.data());
                    EXPECT_EQ(c1[0], c2[0]);
                    EXPECT_EQ(c1[1], c2[1]);
                    EXPECT_EQ(r1, r2);
                }
            }
            // area, rect, centre against brute force
            uint32_t area = 0;
            QXBI_RECT rect;
            _QXBI_DomainBoundRectAndArea(d, &area, &rect);
            int64_t sx = 0, sy = 0, cnt = 0;
            int x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (one[size_t(y) * w + x]) {
                        sx += x;
                        sy += y;
                        ++cnt;
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                        y0 = std::min(y0, y);
                        y1 = std::max(y1, y);
                    }
            ASSERT_EQ(int64_t(area), cnt);
            float c[2];
            _QXBI_DomainCenter(d, c);
            // The centre is the mean pixel position plus 0.5, so it is measured from pixel centres
            // rather than pixel corners.
            EXPECT_NEAR(c[0], double(sx) / cnt + 0.5, 1e-5);
            EXPECT_NEAR(c[1], double(sy) / cnt + 0.5, 1e-5);
            // Only the rectangle's corner is compared with the brute-force minima; the maxima x1
            // and y1 are gathered but not checked.
            EXPECT_EQ(rect.x, x0);
            EXPECT_EQ(rect.y, y0);
        }
    }
}
}  // namespace

namespace {
TEST(SortPromises, StabilityPartialSortsAndSelectionAgainstTheStandardLibrary) {
    std::mt19937 g(41);
    // Sizes straddle 16, 64 and 512 so both small-array and large-array paths of the sorts are
    // reached.
    for (int n : {1, 2, 3, 5, 16, 17, 64, 65, 100, 511, 512, 513, 2000}) {
        for (int rep = 0; rep < 5; ++rep) {
            std::vector<float> a(n);
            // Values are -3..3 with about a third set to +0 or -0; the two zeros compare equal, so
            // only a stable sort keeps their input order, and comparing sign bits against
            // std::stable_sort exposes any swap.
            for (auto& v : a) v = (g() % 3 == 0) ? ((g() & 1) ? 0.0f : -0.0f) : float(int(g() % 7) - 3);
            // stable insertion sort: the order of +0 and -0 kept
            std::vector<float> b = a;
            _QXBS_InsertSortAscend_32f(b.data(), 0, n);
            std::vector<float> ref = a;
            std::stable_sort(ref.begin(), ref.end());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(std::signbit(b[i]), std::signbit(ref[i])) << "asc n " << n << " i " << i;
            b = a;
            _QXBS_InsertSortDescend_32f(b.data(), 0, n);
            ref = a;
            std::stable_sort(ref.begin(), ref.end(), std::greater<float>());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(std::signbit(b[i]), std::signbit(ref[i])) << "desc n " << n << " i " << i;
            // partial sorts against std
            for (int k : {1, 2, n / 2, n}) {
                // For n=1 the list gives k=2 and k=0, both out of range, and they are skipped;
                // duplicate k values are simply rerun.
                if (k < 1 || k > n) continue;
                std::vector<int32_t> ai(n);
                for (auto& v : ai) v = int32_t(g() % 50) - 25;
                std::vector<int32_t> bi = ai, ri = ai;
                _QXBS_PartialSortAscend_32s(bi.data(), 0, n, k);
                std::sort(ri.begin(), ri.end());
                // A partial sort guarantees only the first k positions, so the rest of the array
                // is not compared.
                for (int i = 0; i < k; ++i) ASSERT_EQ(bi[i], ri[i]) << "partial n " << n << " k " << k;
                bi = ai;
                _QXBS_PartialSortDescend_32s(bi.data(), 0, n, k);
                // ri is already sorted ascending; sorting it again with greater gives the
                // descending reference.
                std::sort(ri.begin(), ri.end(), std::greater<int32_t>());
                for (int i = 0; i < k; ++i) ASSERT_EQ(bi[i], ri[i]) << "partialD n " << n << " k " << k;
                std::vector<uint8_t> a8(n);
                for (auto& v : a8) v = g() % 256;
                std::vector<uint8_t> b8 = a8, r8 = a8;
                _QXBS_CountPartialSortAscend_8u(b8.data(), 0, n, k);
                std::sort(r8.begin(), r8.end());
                for (int i = 0; i < k; ++i) ASSERT_EQ(b8[i], r8[i]) << "cpartial n " << n << " k " << k;
                b8 = a8;
                _QXBS_CountPartialSortDescend_8u(b8.data(), 0, n, k);
                std::sort(r8.begin(), r8.end(), std::greater<uint8_t>());
                for (int i = 0; i < k; ++i) ASSERT_EQ(b8[i], r8[i]) << "cpartialD n " << n << " k " << k;
                b8 = a8;
                _QXBS_PartialSortAscend_8u(b8.data(), 0, n, k);
                std::sort(r8.begin(), r8.end());
                for (int i = 0; i < k; ++i) ASSERT_EQ(b8[i], r8[i]) << "partial8 n " << n << " k " << k;
                std::vector<double> ad(n);
                // Half-integer doubles with many repeats test ties in the 64f descending partial
                // sort.
                for (auto& v : ad) v = double(int(g() % 50)) - 25.5;
                std::vector<double> bd = ad, rd = ad;
                _QXBS_PartialSortDescend_64f(bd.data(), 0, n, k);
                std::sort(rd.begin(), rd.end(), std::greater<double>());
                for (int i = 0; i < k; ++i) ASSERT_EQ(bd[i], rd[i]) << "partial64 n " << n << " k " << k;
                std::vector<uint16_t> a16(n);
                for (auto& v : a16) v = g() % 65536;
                std::vector<uint16_t> b16 = a16, r16 = a16;
                // This form reads a16 and writes the sorted values to b16, leaving the source in
                // place.
                _QXBS_SortDescend_16u(a16.data(), b16.data(), n);
                std::sort(r16.begin(), r16.end(), std::greater<uint16_t>());
                ASSERT_EQ(b16, r16) << n;
                std::vector<int16_t> s16(n);
                for (auto& v : s16) v = int16_t(g());
                std::vector<int16_t> t16 = s16, q16 = s16;
                _QXBS_SortAscend_16s_I(t16.data(), n);
                std::sort(q16.begin(), q16.end());
                ASSERT_EQ(t16, q16) << n;
                t16 = s16;
                _QXBS_SortDescend_16s_I(t16.data(), n);
                std::sort(q16.begin(), q16.end(), std::greater<int16_t>());
                ASSERT_EQ(t16, q16) << n;
                std::vector<uint32_t> u32(n);
                for (auto& v : u32) v = g();
                std::vector<uint32_t> v32 = u32, w32 = u32;
                _QXBS_SortAscend_32u_I(v32.data(), n);
                std::sort(w32.begin(), w32.end());
                ASSERT_EQ(v32, w32);
                for (int kk : {1, n / 2 + 1, n}) {
                    std::vector<uint32_t> q = u32;
                    // Selection works on the inclusive range 0..n-1 with a 1-based rank kk,
                    // returns position kk-1, and the element left there must equal the kk-th
                    // smallest.
                    int32_t pos = _QXBS_QuickSelect_32u(q.data(), 0, n - 1, kk);
                    ASSERT_EQ(pos, kk - 1);
                    ASSERT_EQ(q[kk - 1], w32[kk - 1]);
                }
            }
        }
    }
}
}  // namespace

namespace {
// Checks that Abs, out-of-place and in-place, in float and double, gives at every SIMD level the
// bits of the scalar reference.
TEST(AbsForms, SignOfZeroAndNaNKeptAtEveryLevel) {
    // The reference v<0 ? -v : v keeps -0.0 as -0.0 and NaN with its sign bit, since both
    // comparisons are false; -1.5, -INFINITY and the denormal -1e-45 flip to positive.
    const float vals[] = {-0.0f, 0.0f, -1.5f, 2.f, -NAN, NAN, -INFINITY, -1e-45f};
    for (int w : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 65}) {
        std::vector<float> s(w);
        // Index i*3+w mod 8 spreads the eight values across lanes differently for each width.
        for (int i = 0; i < w; ++i) s[i] = vals[(i * 3 + w) % 8];
        std::vector<double> sd(s.begin(), s.end());
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            // d is prefilled with 5 so an unwritten pixel fails; e starts as a copy of s for the
            // in-place form.
            std::vector<float> d(w, 5.f), e = s;
            _QXBI_Abs_32f_C1R(s.data(), w, d.data(), w, QXBI_SIZE{w, 1});
            _QXBI_Abs_32f_C1IR(e.data(), w, QXBI_SIZE{w, 1});
            std::vector<double> dd(w, 5.), ed = sd;
            _QXBI_Abs_64f_C1R(sd.data(), w, dd.data(), w, QXBI_SIZE{w, 1});
            _QXBI_Abs_64f_C1IR(ed.data(), w, QXBI_SIZE{w, 1});
            for (int i = 0; i < w; ++i) {
                float r = s[i] < 0 ? -s[i] : s[i];
                // The comparison is on the bits, so a result that turned -0.0 into +0.0 or cleared
                // the sign of a NaN fails even though == would not notice.
                ASSERT_EQ(std::memcmp(&r, &d[i], 4), 0) << "lv " << int(lv) << " w " << w << " v " << s[i] << " got "
                                                        << d[i] << " sign " << std::signbit(d[i]);
                ASSERT_EQ(std::memcmp(&r, &e[i], 4), 0) << "IR lv " << int(lv) << " w " << w << " v " << s[i];
                double rd = sd[i] < 0 ? -sd[i] : sd[i];
                ASSERT_EQ(std::memcmp(&rd, &dd[i], 8), 0) << "64 lv " << int(lv) << " w " << w << " v " << sd[i]
                                                          << " got " << dd[i] << " sign " << std::signbit(dd[i]);
                ASSERT_EQ(std::memcmp(&rd, &ed[i], 8), 0) << "64IR lv " << int(lv) << " w " << w << " v " << sd[i];
            }
        });
    }
}
}  // namespace

namespace {
// Checks the 8u, 16u and 32f region medians, the 8u maximum and the normalized histograms on
// random padded images against the values collected and sorted directly.
TEST(RegionMedianForms, EveryTypeAgainstTheSortedValues) {
    std::mt19937 g(61);
    for (int trial = 0; trial < 400; ++trial) {
        // A step of w to w+4 leaves a padding tail on each row that must be skipped.
        int w = 1 + g() % 40, h = 1 + g() % 6, step = w + g() % 5;
        std::vector<uint8_t> img(size_t(step) * h);
        int kind = g() % 3;
        // Three fills: uniform bytes; only 0 and 255, where the middle pair of an even count may
        // straddle both; and 250 to 255, where half-up rounding meets the 8-bit limit.
        for (auto& v : img) v = kind == 0 ? g() % 256 : kind == 1 ? (g() % 2) * 255 : 250 + g() % 6;
        std::vector<uint8_t> vals;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) vals.push_back(img[size_t(y) * step + x]);
        std::sort(vals.begin(), vals.end());
        size_t n = vals.size();
        // 8u rounds the even median half up, for example 3 and 4 give 4.
        int ref = n % 2 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2] + 1) >> 1;
        qxtest::atEveryLevel([&](qx::common::SimdLevel lv) {
            uint8_t m1 = 0, m2 = 0;
            uint32_t hist[256];
            _QXBI_CountMedian_8u(img.data(), &m1, step, QXBI_SIZE{w, h}, hist);
            _QXBI_Median_8u_C1R(img.data(), step, QXBI_SIZE{w, h}, &m2);
            ASSERT_EQ(m1, ref) << "count lv " << int(lv) << " w " << w << " h " << h;
            ASSERT_EQ(m2, ref) << "median lv " << int(lv) << " w " << w << " h " << h;
            std::vector<uint16_t> i16(img.begin(), img.end()), b16(n);
            uint16_t m3;
            _QXBI_Median_16u_C1R(i16.data(), step, QXBI_SIZE{w, h}, &m3, b16.data());
            // 16u rounds down, for example 3 and 4 give 3.
            int ref16 = n % 2 ? vals[n / 2] : (vals[n / 2 - 1] + vals[n / 2]) >> 1;
            ASSERT_EQ(m3, ref16);
            std::vector<float> fi(img.begin(), img.end()), fb(n);
            float m4;
            _QXBI_Median_32f_C1R(fi.data(), step, QXBI_SIZE{w, h}, &m4, fb.data());
            // 32f takes the exact mean, for example 3 and 4 give 3.5.
            float ref32 = n % 2 ? vals[n / 2] : (float(vals[n / 2 - 1]) + float(vals[n / 2])) * 0.5f;
            ASSERT_EQ(m4, ref32);
            uint8_t mx;
            _QXBI_Max_8u_C1R(img.data(), step, QXBI_SIZE{w, h}, &mx);
            ASSERT_EQ(mx, vals.back());
            float hn[256];
            double hd[256];
            _QXBI_HistogramNorm_8u32f_C1R(img.data(), step, QXBI_SIZE{w, h}, hn);
            _QXBI_HistogramNorm_8u64f_C1R(img.data(), step, QXBI_SIZE{w, h}, hd);
            // The histogram is expected to be each count times the float reciprocal of the pixel
            // count; the 64f form uses that same float reciprocal widened to double, so both
            // compare exactly.
            float r = 1.0f / float(w * h);
            for (int v = 0; v < 256; ++v) {
                int c = int(std::count(vals.begin(), vals.end(), uint8_t(v)));
                ASSERT_EQ(hn[v], float(c) * r) << v;
                ASSERT_EQ(hd[v], double(c) * double(r)) << v;
            }
        });
    }
}
}  // namespace

namespace {

// The polygon box of least area (mode 1) and of least extent sum (mode 2),
// integer and float hulls of either orientation, against the brute force over
// every hull edge direction (an optimal box has a side on a hull edge): the
// sides are the extents + 1, every vertex lies inside, the longer side first.
TEST(PolygonBoxForms, BothModesAgainstEveryEdgeDirection) {
    std::mt19937 g(3);
    for (int trial = 0; trial < 20000; ++trial) {
        // Three to fourteen points with coordinates in [-range, range]; small ranges give many
        // collinear and repeated points.
        const int n = 3 + int(g() % 12), range = 1 + int(g() % 50);
        std::vector<int32_t> pts(2 * size_t(n));
        for (auto& v : pts) v = int32_t(g() % uint32_t(2 * range + 1)) - range;
        uint64_t bytes = 0;
        _QXBI_PtConvexHullBufferSize_32s(uint32_t(n), &bytes);
        std::vector<uint8_t> buf(bytes);
        std::vector<int32_t> hull(2 * size_t(n));
        uint32_t hn = 0;
        _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), n,
                               reinterpret_cast<int32_t(*)[2]>(hull.data()), &hn, buf.data());
        // Hulls of fewer than three points have no area, so they are skipped.
        if (hn < 3) continue;
        // Half the hulls are reversed so both orientations reach the box code.
        if (g() % 2)
            for (uint32_t i = 0; i < hn / 2; ++i) {
                std::swap(hull[2 * i], hull[2 * (hn - 1 - i)]);
                std::swap(hull[2 * i + 1], hull[2 * (hn - 1 - i) + 1]);
            }
        const std::vector<float> hullF(hull.begin(), hull.begin() + 2 * hn);
        for (uint32_t mode : {1u, 2u}) {
            double best = 1e300;
            for (uint32_t i = 0; i < hn; ++i) {
                const uint32_t j = (i + 1) % hn;
                // ex,ey becomes the unit direction of hull edge i to i+1, the axis of one
                // candidate box.
                double ex = hull[2 * j] - hull[2 * i], ey = hull[2 * j + 1] - hull[2 * i + 1];
                const double l = std::hypot(ex, ey);
                ex /= l;
                ey /= l;
                double a0 = 1e300, a1 = -1e300, c0 = 1e300, c1 = -1e300;
                for (uint32_t k = 0; k < hn; ++k) {
                    // a is the projection along the edge and c the projection across it, so a1-a0
                    // and c1-c0 are the candidate's extents.
                    const double a = hull[2 * k] * ex + hull[2 * k + 1] * ey;
                    const double c = hull[2 * k + 1] * ex - hull[2 * k] * ey;
                    a0 = std::min(a0, a), a1 = std::max(a1, a), c0 = std::min(c0, c), c1 = std::max(c1, c);
                }
                // Mode 1 keeps the least extent product and mode 2 the least extent sum.
                best = std::min(best, mode == 1 ? (a1 - a0) * (c1 - c0) : (a1 - a0) + (c1 - c0));
            }
            std::vector<float> edges(2 * size_t(hn));
            float boxI[5], boxF[5];
            QXBI_REG_EncloseBox(reinterpret_cast<const int32_t(*)[2]>(hull.data()),
                                reinterpret_cast<float(*)[2]>(edges.data()), int32_t(hn), mode, boxI);
            QXBI_REG_EncloseBox_32f(reinterpret_cast<const float(*)[2]>(hullF.data()),
                                    reinterpret_cast<float(*)[2]>(edges.data()), int32_t(hn), mode, boxF);
            for (const float* box : {boxI, boxF}) {
                // Box sides carry the extent plus 1, so 1 is subtracted before comparing with the
                // brute-force best.
                const double w = box[2] - 1.0, h = box[3] - 1.0;
                ASSERT_NEAR(mode == 1 ? w * h : w + h, best, 1e-3 * (1 + best)) << trial << " mode " << mode;
                ASSERT_GE(box[2], box[3]);
                // The angle must lie in (-pi/2, pi/2], bounded by the float nearest pi/2.
                ASSERT_TRUE(box[4] > -1.5707964f && box[4] <= 1.5707964f) << box[4];
                const double c = std::cos(box[4]), s = std::sin(box[4]);
                for (uint32_t k = 0; k < hn; ++k) {
                    const double dx = hull[2 * k] - box[0], dy = hull[2 * k + 1] - box[1];
                    // Each hull vertex, rotated into the box frame, must lie within half of the
                    // extents, with a small tolerance.
                    ASSERT_LE(std::fabs(dx * c + dy * s), w / 2 + 1e-3) << trial << " mode " << mode;
                    ASSERT_LE(std::fabs(dy * c - dx * s), h / 2 + 1e-3) << trial << " mode " << mode;
                }
            }
        }
    }
}

// The outer chain code of random regions: every step leads to a pixel of the
// start pixel's 8-connected region, the code closes on the start, and the
// pixels it visits are exactly those of the region 4-adjacent to the
// background that reaches the image border (brute-force flood fills).
TEST(ChainCodeForms, OuterContourVisitsExactlyTheOuterBoundary) {
    std::mt19937 g(13);
    // Code k moves by dxs[k],dys[k]: 0 is right, 2 is up, 4 is left and 6 is down, with the odd
    // codes diagonal.
    const int dxs[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dys[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    const int d4x[4] = {1, -1, 0, 0}, d4y[4] = {0, 0, 1, -1};
    for (int trial = 0; trial < 5000; ++trial) {
        const int w = 1 + int(g() % 14), h = 1 + int(g() % 14), dens = 20 + int(g() % 80);
        std::vector<uint8_t> img(size_t(w) * h);
        for (auto& v : img) v = int(g() % 100) < dens ? 1 : 0;
        const auto first = std::find(img.begin(), img.end(), uint8_t(1));
        if (first == img.end()) continue;
        // The start is the first set pixel in raster order, so it lies on the region's outer
        // boundary.
        const int start = int(first - img.begin()), sx = start % w, sy = start / w;
        // The 8-connected flood marks the start pixel's region; other components stay unmarked.
        std::vector<uint8_t> region(img.size(), 0);
        std::vector<int> stack{start};
        region[size_t(start)] = 1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            for (int k = 0; k < 8; ++k) {
                const int x = p % w + dxs[k], y = p / w + dys[k];
                if (x < 0 || y < 0 || x >= w || y >= h || region[size_t(y) * w + x] || !img[size_t(y) * w + x])
                    continue;
                region[size_t(y) * w + x] = 1;
                stack.push_back(y * w + x);
            }
        }
        // Background reaching the border, on a grid padded by one cell.
        const int pw = w + 2, ph = h + 2;
        auto inRegion = [&](int x, int y) {
            // Maps padded coordinates back to the image; the pad ring is never in the region.
            return x >= 1 && y >= 1 && x <= w && y <= h && region[size_t(y - 1) * w + x - 1];
        };
        std::vector<uint8_t> outside(size_t(pw) * ph, 0);
        // Cell (0,0) of the padded grid is pad, so the 4-connected flood of non-region cells from
        // there reaches all background connected to the border; set pixels of other components
        // count as background, because only the region blocks the flood.
        outside[0] = 1;
        stack.assign(1, 0);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            for (int k = 0; k < 4; ++k) {
                const int x = p % pw + d4x[k], y = p / pw + d4y[k];
                if (x < 0 || y < 0 || x >= pw || y >= ph || outside[size_t(y) * pw + x] || inRegion(x, y)) continue;
                outside[size_t(y) * pw + x] = 1;
                stack.push_back(y * pw + x);
            }
        }
        std::set<std::pair<int, int>> want;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 4 && region[size_t(y) * w + x]; ++k)
                    if (outside[size_t(y + 1 + d4y[k]) * pw + x + 1 + d4x[k]]) want.insert({x, y});
        // The code buffer holds two codes per pixel.
        std::vector<uint8_t> codes(2 * size_t(w) * h);
        QXBI_CHAIN_CODE cc{};
        cc.codes = codes.data();
        // The start pixel is packed with y in the high 16 bits and x in the low 16.
        QXBI_REG_GetOuterChainCode(img.data(), w, QXBI_SIZE{w, h}, (sy << 16) | sx, &cc);
        // The reported start is read as 16-bit coordinates and then followed code by code.
        int x = uint16_t(cc.x), y = uint16_t(cc.y);
        std::set<std::pair<int, int>> got{{x, y}};
        for (uint32_t i = 0; i < cc.count; ++i) {
            ASSERT_LT(codes[i], 8);
            x += dxs[codes[i]], y += dys[codes[i]];
            ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h && region[size_t(y) * w + x]) << trial;
            got.insert({x, y});
        }
        // After the last code the walk must stand on the start pixel, so the contour closes.
        ASSERT_EQ(x, sx) << trial;
        ASSERT_EQ(y, sy) << trial;
        ASSERT_EQ(got, want) << trial << " " << w << "x" << h;
    }
}

}  // namespace
