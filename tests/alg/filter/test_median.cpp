// Region maximum and median, the any-mask, 3x3, network and histogram median
// filters against brute-force window medians.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "qxbi_median.h"
#include "test_median_ref.h"

using qxtest::firstDiff;
using qxtest::Image;
using qxtest::randomImg;

namespace {

// Builds a QXBI_SIZE as a constant expression so the mask table below can be a plain array.
constexpr QXBI_SIZE sz(int32_t w, int32_t h) { return QXBI_SIZE{w, h}; }

// The masks every filter form is checked with, and the regions per mask:
// larger than the mask, exactly the mask, one smaller per side, and tiny.
const QXBI_SIZE kMasks[] = {sz(1, 1), sz(2, 2),   sz(3, 3),   sz(4, 3),  sz(7, 1),
                            sz(9, 9), sz(15, 15), sz(20, 20), sz(31, 9), sz(3, 17)};

// Also covers thin regions one pixel wide or tall; max(1, ...) keeps the one-smaller region
// non-empty for masks with a side of 1.
std::vector<QXBI_SIZE> regionsFor(QXBI_SIZE m) {
    return {sz(m.width + 14, m.height + 9),
            m,
            sz(std::max(1, m.width - 1), std::max(1, m.height - 1)),
            sz(1, 1),
            sz(2, 3),
            sz(1, m.height + 2),
            sz(m.width + 3, 1)};
}

// ---------------------------------------------------------------------------
TEST(QxbiMax, EmptyRegionsNaNAndValues) {
    int16_t s16 = 5, m16 = 0;
    // Height 0 makes the region empty; the maximum is then the type's lowest value.
    _QXBI_Max_16s_C1R(&s16, 1, sz(1, 0), &m16);
    EXPECT_EQ(m16, -32768);
    float f[3] = {NAN, -3.0f, NAN}, mf = 0;
    // Width 0: the float maximum of nothing is -FLT_MAX.
    _QXBI_Max_32f_C1R(f, 3, sz(0, 1), &mf);
    EXPECT_EQ(mf, -FLT_MAX);
    // The NaN entries are skipped, so only -3 counts.
    _QXBI_Max_32f_C1R(f, 3, sz(3, 1), &mf);
    EXPECT_EQ(mf, -3.0f);
    double d[4] = {-1e300, NAN, -2.0, -5.0}, md = 0;
    // -2 beats -1e300 and -5, and the NaN is skipped.
    _QXBI_Max_64f_C1R(d, 2, sz(2, 2), &md);  // rows {-1e300, NaN}, {-2, -5}
    EXPECT_EQ(md, -2.0);

    std::mt19937 rng(1);
    const Image<int32_t> im = randomImg<int32_t>(13, 7, rng, -100000, 100000);
    // Brute-force maximum over the whole image for comparison.
    int32_t want = INT32_MIN, got = 0;
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) want = std::max(want, im.at(x, y));
    _QXBI_Max_32s_C1R(im.data(), im.step, im.size(), &got);
    EXPECT_EQ(got, want);
    const uint32_t u[2] = {0xFFFFFFFFu, 7};
    uint32_t mu = 0;
    // The largest 32-bit unsigned value must win, which a signed comparison would not give.
    _QXBI_Max_32u_C1R(u, 2, sz(2, 1), &mu);
    EXPECT_EQ(mu, 0xFFFFFFFFu);
    const uint8_t b[4] = {3, 9, 200, 1};
    uint8_t mb = 0;
    _QXBI_Max_8u_C1R(b, 2, sz(1, 2), &mb);  // column {3, 200}
    EXPECT_EQ(mb, 200);
    const uint16_t w16[3] = {1, 65535, 2};
    uint16_t mw16 = 0;
    _QXBI_Max_16u_C1R(w16, 3, sz(3, 1), &mw16);
    EXPECT_EQ(mw16, 65535);
}

// ---------------------------------------------------------------------------
TEST(QxbiMedian, EvenCountRulePerType) {
    uint8_t b[2] = {1, 2}, mb = 0;
    // The 8u median takes no buffer; the wider types pass a scratch buffer with one element per
    // value.
    _QXBI_Median_8u_C1R(b, 2, sz(2, 1), &mb);
    // Two values 1 and 2: 8u expects the rounded-up mean, (1 + 2 + 1) >> 1 = 2.
    EXPECT_EQ(mb, 2);
    uint16_t u[2] = {1, 2}, mu = 9, bu[2];
    _QXBI_Median_16u_C1R(u, 2, sz(2, 1), &mu, bu);
    // 16u expects the rounded-down mean, (1 + 2) >> 1 = 1.
    EXPECT_EQ(mu, 1);
    int16_t s[2] = {-3, 0}, ms = 9, bs[2];
    _QXBI_Median_16s_C1R(s, 2, sz(2, 1), &ms, bs);
    // 16s expects -3 / 2 truncated toward zero, which is -1.
    EXPECT_EQ(ms, -1);
    float f[2] = {1, 2}, mf = 0, bf[2];
    _QXBI_Median_32f_C1R(f, 2, sz(2, 1), &mf, bf);
    // Floats take the exact mean, 1.5.
    EXPECT_EQ(mf, 1.5f);
    int32_t i[2] = {INT32_MAX, INT32_MAX}, mi = 0, bi[2];
    _QXBI_Median_32s_C1R(i, 2, sz(2, 1), &mi, bi);
    // Two INT32_MAX values must average to INT32_MAX even though their sum exceeds 32 bits.
    EXPECT_EQ(mi, INT32_MAX);
    int32_t j[2] = {INT32_MIN, INT32_MIN + 1}, mj = 0;
    _QXBI_Median_32s_C1R(j, 2, sz(2, 1), &mj, bi);
    EXPECT_EQ(mj, INT32_MIN + 1);  // -4294967295 / 2 toward zero
    uint32_t v[2] = {UINT32_MAX, UINT32_MAX}, mv = 0, bv[2];
    _QXBI_Median_32u_C1R(v, 2, sz(2, 1), &mv, bv);
    EXPECT_EQ(mv, UINT32_MAX);
    double d[2] = {1, 4}, md = 0, bd[2];
    // Step 1 with a 1 x 2 region reads d[0] and d[1] as a column; (1 + 4) / 2 = 2.5.
    _QXBI_Median_64f_C1R(d, 1, sz(1, 2), &md, bd);
    EXPECT_EQ(md, 2.5);
}

template <typename T, typename Fn>
void checkRegionMedians(Fn fn) {
    // For each size, values 0 to 3 force many ties and 0 to 255 give mostly distinct values; sizes
    // run from a single pixel to 200 x 3.
    std::mt19937 rng(7);
    const QXBI_SIZE sizes[] = {sz(1, 1), sz(2, 1), sz(8, 8), sz(9, 8), sz(7, 9), sz(30, 31), sz(200, 3)};
    for (const QXBI_SIZE sz : sizes) {
        for (const int hi : {3, 255}) {  // many ties, then mostly distinct values
            const Image<T> im = randomImg<T>(sz.width, sz.height, rng, 0, hi);
            std::vector<T> all;
            for (int y = 0; y < im.h; ++y)
                for (int x = 0; x < im.w; ++x) all.push_back(im.at(x, y));
            std::vector<T> buf(all.size());
            T got{};
            // fn receives source, step, size, the output value and a scratch buffer with one
            // element per pixel.
            fn(im.data(), im.step, im.size(), &got, buf.data());
            // medianOf from the reference header supplies the expected middle of all values.
            EXPECT_EQ(got, qxtest::medianOf(all)) << sz.width << "x" << sz.height;
        }
    }
}

TEST(QxbiMedian, RegionsOfEveryTypeMatchSortedMiddle) {
    checkRegionMedians<uint8_t>([](const uint8_t* s, int32_t st, QXBI_SIZE r, uint8_t* m, uint8_t*) {
        _QXBI_Median_8u_C1R(s, st, r, m);  // 64 elements sort, 72 count: same rule
    });
    checkRegionMedians<uint16_t>(_QXBI_Median_16u_C1R);
    checkRegionMedians<int16_t>(_QXBI_Median_16s_C1R);
    checkRegionMedians<uint32_t>(_QXBI_Median_32u_C1R);
    checkRegionMedians<int32_t>(_QXBI_Median_32s_C1R);
    checkRegionMedians<float>(_QXBI_Median_32f_C1R);
    checkRegionMedians<double>(_QXBI_Median_64f_C1R);
}

TEST(QxbiMedian, NegativeValuesAndNaNStayInBounds) {
    std::mt19937 rng(3);
    const Image<int16_t> im = randomImg<int16_t>(11, 9, rng, -32768, 32767);
    // The 99-element buffer matches the 11 x 9 region.
    std::vector<int16_t> all, buf(99);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) all.push_back(im.at(x, y));
    int16_t got = 0;
    _QXBI_Median_16s_C1R(im.data(), im.step, im.size(), &got, buf.data());
    EXPECT_EQ(got, qxtest::medianOf(all));
    // NaN placement is unspecified; the call must stay within its buffer.
    std::vector<float> f(300, NAN), fb(300);
    // Every third element is a number; the rest stay NaN.
    for (size_t i = 0; i < f.size(); i += 3) f[i] = static_cast<float>(i);
    float mf = 0;
    _QXBI_Median_32f_C1R(f.data(), 300, sz(300, 1), &mf, fb.data());
    // Only returning is checked; no value is expected for a median over NaN.
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Any-mask filters of the five types against the clipped-window reference.
template <typename T, typename Fn>
void checkAnyMask(Fn fn, uint32_t seed) {
    // Values 0 to 40 keep ties frequent within each window.
    std::mt19937 rng(seed);
    for (const QXBI_SIZE m : kMasks)
        for (const QXBI_SIZE r : regionsFor(m)) {
            const Image<T> src = randomImg<T>(r.width, r.height, rng, 0, 40);
            Image<T> dst(r.width, r.height, 5);
            // Scratch of one full window of elements; the 8u lambda ignores it because that form
            // takes none.
            std::vector<T> buf(static_cast<size_t>(m.width) * m.height);
            fn(src, dst, m, buf.data());
            // firstDiff returns an empty string when the two images agree.
            const std::string diff = firstDiff(dst, qxtest::refClipped(src, m.width, m.height));
            EXPECT_EQ(diff, "") << "mask " << m.width << "x" << m.height << " region " << r.width << "x" << r.height;
        }
}

TEST(QxbiFilterMedian, AnyMaskEveryTypeMatchesClippedReference) {
    checkAnyMask<uint8_t>([](const Image<uint8_t>& s, Image<uint8_t>& d, QXBI_SIZE m,
                             uint8_t*) { _QXBI_FilterMedian_8u_C1R(s.data(), s.step, d.data(), d.step, s.size(), m); },
                          11);
    checkAnyMask<uint16_t>(
        [](const Image<uint16_t>& s, Image<uint16_t>& d, QXBI_SIZE m, uint16_t* b) {
            _QXBI_FilterMedian_16u_C1R(s.data(), s.step, d.data(), d.step, s.size(), m, b);
        },
        12);
    checkAnyMask<int16_t>(
        [](const Image<int16_t>& s, Image<int16_t>& d, QXBI_SIZE m, int16_t* b) {
            _QXBI_FilterMedian_16s_C1R(s.data(), s.step, d.data(), d.step, s.size(), m, b);
        },
        13);
    checkAnyMask<float>(
        [](const Image<float>& s, Image<float>& d, QXBI_SIZE m, float* b) {
            _QXBI_FilterMedian_32f_C1R(s.data(), s.step, d.data(), d.step, s.size(), m, b);
        },
        14);
    checkAnyMask<double>(
        [](const Image<double>& s, Image<double>& d, QXBI_SIZE m, double* b) {
            _QXBI_FilterMedian_64f_C1R(s.data(), s.step, d.data(), d.step, s.size(), m, b);
        },
        15);
}

TEST(QxbiFilterMedian, BorderWindowsOfThe3x3And2x2Masks) {
    // 3x3 mask, 8u: a corner is the rounded-up mean of the middle two of four.
    Image<uint8_t> s(3, 3);
    // The 3x3 corner window at (0, 0) clips to the top-left 2 x 2 block: 10, 21, 30, 40.
    const uint8_t v[9] = {10, 21, 0, 30, 40, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) s.at(i % 3, i / 3) = v[i];
    Image<uint8_t> d(3, 3);
    _QXBI_FilterMedian_8u_C1R(s.data(), s.step, d.data(), d.step, s.size(), sz(3, 3));
    EXPECT_EQ(d.at(0, 0), 26);  // {10, 21, 30, 40}: (21 + 30 + 1) >> 1
    // 2x2 mask, 32f: the bottom-right window is the pixel itself.
    Image<float> f(2, 2);
    f.at(0, 0) = 1;
    f.at(1, 0) = 2;
    f.at(0, 1) = 4;
    f.at(1, 1) = 8;
    Image<float> g(2, 2);
    float buf[4];
    // A 2x2 mask has anchor (0, 0), so each window covers x to x + 1 and y to y + 1, clipped at
    // the right and bottom.
    _QXBI_FilterMedian_32f_C1R(f.data(), f.step, g.data(), g.step, f.size(), sz(2, 2), buf);
    // Four values, so (2 + 4) / 2 = 3.
    EXPECT_EQ(g.at(0, 0), 3.0f);  // {1, 2, 4, 8}
    EXPECT_EQ(g.at(1, 0), 5.0f);  // {2, 8}
    EXPECT_EQ(g.at(0, 1), 6.0f);  // {4, 8}
    EXPECT_EQ(g.at(1, 1), 8.0f);
}

// ---------------------------------------------------------------------------
template <typename T, typename Fn>
void check3x3(Fn fn, uint32_t seed) {
    std::mt19937 rng(seed);
    // Regions from 1 x 1 up to 20 x 5 include every width and height smaller than the mask as well
    // as larger ones.
    for (int32_t h = 1; h <= 5; ++h)
        for (int32_t w = 1; w <= 20; ++w) {
            const Image<T> src = randomImg<T>(w, h, rng, 0, 9);
            Image<T> dst(w, h, 2);
            fn(src.data(), src.step, dst.data(), dst.step, src.size());
            // The 3x3 form replicates edge pixels instead of clipping its window.
            EXPECT_EQ(firstDiff(dst, qxtest::refReplicated3x3(src)), "") << w << "x" << h;
        }
}

TEST(QxbiFilterMedian3x3, EveryTypeMatchesReplicatedReferenceDownTo1x1) {
    check3x3<uint8_t>(_QXBI_FilterMedian3x3_8u_C1R, 21);
    check3x3<uint16_t>(_QXBI_FilterMedian3x3_16u_C1R, 22);
    check3x3<int16_t>(_QXBI_FilterMedian3x3_16s_C1R, 23);
    check3x3<float>(_QXBI_FilterMedian3x3_32f_C1R, 24);
    check3x3<double>(_QXBI_FilterMedian3x3_64f_C1R, 25);
}

TEST(QxbiFilterMedian3x3, AgreesWithAnyMaskInsideOnly) {
    std::mt19937 rng(5);
    const Image<uint8_t> s = randomImg<uint8_t>(12, 9, rng);
    Image<uint8_t> a(12, 9), b(12, 9);
    _QXBI_FilterMedian3x3_8u_C1R(s.data(), s.step, a.data(), a.step, s.size());
    _QXBI_FilterMedian_8u_C1R(s.data(), s.step, b.data(), b.step, s.size(), sz(3, 3));
    // Only interior pixels are compared, because at the border the 3x3 form replicates while the
    // any-mask form clips.
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 11; ++x) EXPECT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Fast 8-bit networks.
TEST(QxbiFilterMedianSse, Network3x3EqualsPlain3x3) {
    std::mt19937 rng(31);
    for (int32_t h = 1; h <= 6; ++h)
        for (int32_t w = 1; w <= 48; ++w) {
            // Odd heights use values 0 to 255, even heights 0 to 5, mixing distinct values with
            // heavy ties.
            const Image<uint8_t> src = randomImg<uint8_t>(w, h, rng, 0, h % 2 ? 255 : 5);
            Image<uint8_t> a(w, h, 1), b(w, h, 4);
            _QXBI_FilterMedian3x3_8u_C1R_SSE(src.data(), src.step, a.data(), a.step, src.size());
            _QXBI_FilterMedian3x3_8u_C1R(src.data(), src.step, b.data(), b.step, src.size());
            // ASSERT ends the test at the first mismatching size.
            ASSERT_EQ(firstDiff(a, b), "") << w << "x" << h;
        }
}

TEST(QxbiFilterMedianSse, Networks5x5And7x7MatchTheirBorderRule) {
    std::mt19937 rng(37);
    // Heights fall below, at and above each mask's height, and widths run from 1 to 40.
    for (const int k : {5, 7})
        for (const int32_t h : {1, 2, 3, 4, 6, 7, 8, 13, 41})
            for (int32_t w = 1; w <= 40; ++w) {
                // Every third width uses values 0 to 7 to force ties.
                const Image<uint8_t> src = randomImg<uint8_t>(w, h, rng, 0, (w % 3) ? 255 : 7);
                Image<uint8_t> d(w, h, 2);
                (k == 5 ? _QXBI_FilterMedian5x5_8u_C1R_SSE : _QXBI_FilterMedian7x7_8u_C1R_SSE)(
                    src.data(), src.step, d.data(), d.step, src.size());
                // refNetwork supplies the border rule these networks follow.
                ASSERT_EQ(firstDiff(d, qxtest::refNetwork(src, k)), "") << k << ": " << w << "x" << h;
            }
}

TEST(QxbiFilterMedianSse, NetworkOuterColumnsEqualAnyMaskFilter) {
    std::mt19937 rng(41);
    const Image<uint8_t> src = randomImg<uint8_t>(30, 11, rng);
    Image<uint8_t> a(30, 11), b(30, 11);
    _QXBI_FilterMedian5x5_8u_C1R_SSE(src.data(), src.step, a.data(), a.step, src.size());
    _QXBI_FilterMedian_8u_C1R(src.data(), src.step, b.data(), b.step, src.size(), sz(5, 5));
    // The two outer columns on each side match the clipped any-mask filter on every row; the top
    // and bottom two rows between them are not compared.
    for (int y = 0; y < 11; ++y)
        for (const int x : {0, 1, 28, 29}) EXPECT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
    for (int y = 2; y < 9; ++y)  // full windows agree everywhere
        for (int x = 2; x < 28; ++x) EXPECT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Constant-time histogram filters: clipped window, even counts round down.
using HistFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, QXBI_SIZE, QXBI_SIZE, uint8_t*);
// Adapts the large form, whose buffer is uint16_t, to the byte-pointer HistFn signature so both
// forms share one table.
void largeForm(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r, QXBI_SIZE m, uint8_t* b) {
    _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, r, m, reinterpret_cast<uint16_t*>(b));
}
struct HistForm {
    const char* name;
    HistFn fn;
    void (*size)(QXBI_SIZE, uint64_t*);
};
// Each form is paired with its buffer-size query; index 0 is the large form and 1 the small one,
// which the dispatch test relies on.
const HistForm kHistForms[] = {
    {"large", largeForm, _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE},
    {"small", _QXBI_FilterMedianSmallSize_8u_C1R_SSE, _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE},
};

void runHist(const HistForm& f, const Image<uint8_t>& s, Image<uint8_t>& d, QXBI_SIZE m) {
    uint64_t size = 0;
    // The buffer size is queried from the region alone, whatever the mask.
    f.size(s.size(), &size);
    qxtest::Scratch buf(size, 1);  // one byte off alignment
    f.fn(s.data(), s.step, d.data(), d.step, s.size(), m, buf.data());
}

TEST(QxbiFilterMedianHist, BothFormsMatchClippedReferenceRoundingDown) {
    std::mt19937 rng(51);
    for (const HistForm& f : kHistForms)
        for (const QXBI_SIZE m : kMasks)
            for (const QXBI_SIZE r : regionsFor(m)) {
                const Image<uint8_t> src = randomImg<uint8_t>(r.width, r.height, rng, 0, 255);
                Image<uint8_t> d(r.width, r.height, 1);
                runHist(f, src, d, m);
                // The extra true selects the round-down reference that the section heading
                // describes.
                EXPECT_EQ(firstDiff(d, qxtest::refClipped(src, m.width, m.height, true)), "")
                    << f.name << " mask " << m.width << "x" << m.height << " region " << r.width << "x" << r.height;
            }
}

TEST(QxbiFilterMedianHist, EvenWindowsRoundDownWhereAnyMaskRoundsUp) {
    Image<uint8_t> s(3, 3);
    const uint8_t v[9] = {10, 21, 0, 30, 40, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) s.at(i % 3, i / 3) = v[i];
    for (const HistForm& f : kHistForms) {
        Image<uint8_t> d(3, 3);
        runHist(f, s, d, sz(3, 3));
        // The 3x3 any-mask filter gives 26 for this same corner.
        EXPECT_EQ(d.at(0, 0), 25) << f.name;  // (21 + 30) >> 1
    }
}

TEST(QxbiFilterMedianHist, CountersAtTheirLimits) {
    // One coarse bin holding whole windows: 400 counts (16-bit counters) and
    // 225 counts (8-bit counters, the small form's largest dispatched mask).
    std::mt19937 rng(61);
    const struct {
        const HistForm* form;
        QXBI_SIZE mask;
        QXBI_SIZE region;
    } cases[] = {
        {&kHistForms[0], sz(20, 20), sz(45, 33)},
        {&kHistForms[1], sz(15, 15), sz(40, 30)},
        {&kHistForms[1], sz(16, 17), sz(40, 30)},  // 272 > 255: wider kernel counters
        {&kHistForms[1], sz(1, 301), sz(3, 300)},  // 300 rows > 255: column counters too
    };
    for (const auto& c : cases) {
        // Values stay within 0 to 15, so each window falls in the single coarse bin the heading
        // describes and counters reach the full window size.
        const Image<uint8_t> src = randomImg<uint8_t>(c.region.width, c.region.height, rng, 0, 15);
        Image<uint8_t> d(c.region.width, c.region.height);
        runHist(*c.form, src, d, c.mask);
        EXPECT_EQ(firstDiff(d, qxtest::refClipped(src, c.mask.width, c.mask.height, true)), "")
            << c.form->name << " " << c.mask.width << "x" << c.mask.height;
    }
}

// Windows too large for brute force: the image holds only the values 0, 9
// and 200, so the reference counts each window with 2-D prefix sums.
Image<uint8_t> refThreeValued(const Image<uint8_t>& s, QXBI_SIZE m) {
    // Only these three values appear, so each window's median follows from three counts.
    const uint8_t vals[3] = {0, 9, 200};
    const size_t W = static_cast<size_t>(s.w) + 1;
    // pre has an extra leading row and column of zeros, so pre[(y + 1) W + x + 1] holds the counts
    // over rows 0 to y and columns 0 to x.
    std::vector<std::array<int64_t, 3>> pre(W * (static_cast<size_t>(s.h) + 1));
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            std::array<int64_t, 3> c{};
            // Inclusion-exclusion: the cell above plus the cell to the left minus their shared
            // corner, plus this pixel's match.
            for (int k = 0; k < 3; ++k)
                c[k] = pre[y * W + x + 1][k] + pre[(y + 1) * W + x][k] - pre[y * W + x][k] + (s.at(x, y) == vals[k]);
            pre[(y + 1) * W + x + 1] = c;
        }
    Image<uint8_t> d(s.w, s.h);
    // Same anchor as the filters, (size - 1) >> 1, with the window then clipped to the image.
    const int32_t ax = (m.width - 1) >> 1, ay = (m.height - 1) >> 1;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            // Bounds are clamped to the image, since masks here can be far taller than the region.
            const int64_t y0 = std::max(0, y - ay), y1 = std::min<int64_t>(s.h - 1, int64_t{y} - ay + m.height - 1);
            const int64_t x0 = std::max(0, x - ax), x1 = std::min<int64_t>(s.w - 1, int64_t{x} - ax + m.width - 1);
            int64_t cnt[3];
            for (int k = 0; k < 3; ++k)
                cnt[k] = pre[(y1 + 1) * W + x1 + 1][k] - pre[y0 * W + x1 + 1][k] - pre[(y1 + 1) * W + x0][k] +
                         pre[y0 * W + x0][k];
            const int64_t n = cnt[0] + cnt[1] + cnt[2];
            // at(r) is the r-th smallest value in the window: counts {3, 1, 2} give 0 for r up to
            // 2, 9 for r = 3 and 200 after.
            auto at = [&](int64_t r) { return r < cnt[0] ? 0 : (r < cnt[0] + cnt[1] ? 9 : 200); };
            // Odd n takes the middle; even n the rounded-down mean of the two middles: counts {3,
            // 1, 2} give n = 6 and (0 + 9) >> 1 = 4.
            d.at(x, y) = static_cast<uint8_t>((n & 1) ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) >> 1);
        }
    return d;
}

// Windows holding more values than the counters: more than 65535 in one
// coarse bin (0 and 9 share one) for the 16-bit form, more than 255 for the
// byte form, and columns taller than either counter.
TEST(QxbiFilterMedianHist, WindowsBeyondTheCounterRange) {
    std::mt19937 rng(71);
    const struct {
        const HistForm* form;
        QXBI_SIZE region, mask;
        double zeros;  // weight of 0 against 2 for 9 and 3 for 200
    } cases[] = {
        {&kHistForms[0], sz(3, 40000), sz(3, 60001), 6},    // 120000-value windows
        {&kHistForms[0], sz(3, 40000), sz(2, 50001), 6},    // even widths, 80000 values
        {&kHistForms[0], sz(2, 70000), sz(3, 140001), 90},  // columns over 65535 zeros
        {&kHistForms[1], sz(300, 300), sz(301, 299), 90},   // byte form, 290 zeros a column
        {&kHistForms[1], sz(40, 200), sz(33, 41), 6},       // byte form, 1353-value windows
    };
    const uint8_t vals[3] = {0, 9, 200};
    for (const auto& c : cases) {
        // Weights zeros : 2 : 3 pick 0, 9 and 200 respectively.
        std::discrete_distribution<int> pick({c.zeros, 2, 3});
        Image<uint8_t> src(c.region.width, c.region.height);
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) src.at(x, y) = vals[pick(rng)];
        Image<uint8_t> d(src.w, src.h);
        runHist(*c.form, src, d, c.mask);
        EXPECT_EQ(firstDiff(d, refThreeValued(src, c.mask)), "")
            << c.form->name << " mask " << c.mask.width << "x" << c.mask.height;
    }
}

TEST(QxbiFilterMedianHist, BufferSizes) {
    uint64_t s = 0;
    _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(sz(640, 480), &s);
    // Each query overwrites s; the expected sizes pin down each form's formula at sample regions.
    EXPECT_EQ(s, 32u * 640 + 512u * 640);
    _QXBI_FilterMedianBufferSize_8u_SSE(sz(640, 480), &s);
    EXPECT_EQ(s, 348160u);
    _QXBI_FilterMedianBufferSize_8u_SSE(sz(3, 3), &s);
    EXPECT_EQ(s, 128u + 512u * 3);
    _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(sz(3, 5), &s);
    EXPECT_EQ(s, 128u + 256u * 5);
    _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(sz(480, 640), &s);  // m = max side
    EXPECT_EQ(s, 16u * 640 + 256u * 640);
    // A zero-width region needs no buffer.
    _QXBI_FilterMedianBufferSize_8u_SSE(sz(0, 5), &s);
    EXPECT_EQ(s, 0u);
}

// ---------------------------------------------------------------------------
// Dispatch: each mask reaches the member the routing table names; the
// histogram members differ from the networks in their border and even-count
// rules, so a wrong route shows in the output.
TEST(QxbiFilterMedianSse, DispatchRoutingTable) {
    enum Member { kNet3, kNet5, kNet7, kLarge, kSmall };
    // 15 x 15 routes to the small form but 15 x 16 to the large one, and 3 x 17 or 16 x 1 go large
    // while 3 x 5 goes small.
    const struct {
        QXBI_SIZE mask;
        Member member;
    } table[] = {
        {sz(3, 3), kNet3},   {sz(5, 5), kNet5},   {sz(7, 7), kNet7},    {sz(3, 17), kLarge},  {sz(17, 3), kLarge},
        {sz(16, 1), kLarge}, {sz(1, 16), kLarge}, {sz(15, 15), kSmall}, {sz(4, 4), kSmall},   {sz(3, 5), kSmall},
        {sz(5, 3), kSmall},  {sz(7, 5), kSmall},  {sz(1, 1), kSmall},   {sz(15, 16), kLarge},
    };
    std::mt19937 rng(81);
    const Image<uint8_t> src = randomImg<uint8_t>(40, 36, rng);
    uint64_t size = 0;
    _QXBI_FilterMedianBufferSize_8u_SSE(src.size(), &size);
    for (const auto& c : table) {
        Image<uint8_t> got(40, 36), want(40, 36);
        // A fresh one-byte-misaligned buffer per mask, sized by the dispatching query for the
        // region.
        qxtest::Scratch buf(size, 1);  // one byte off alignment
        _QXBI_FilterMedian_8u_C1R_SSE(src.data(), src.step, got.data(), got.step, src.size(), c.mask, buf.data());
        switch (c.member) {
            case kNet3:
                want = qxtest::refReplicated3x3(src);
                break;
            case kNet5:
                want = qxtest::refNetwork(src, 5);
                break;
            case kNet7:
                want = qxtest::refNetwork(src, 7);
                break;
            // Both histogram members share the clipped, round-down reference.
            default:
                want = qxtest::refClipped(src, c.mask.width, c.mask.height, true);
                break;
        }
        EXPECT_EQ(firstDiff(got, want), "") << c.mask.width << "x" << c.mask.height;
        if (c.member == kLarge || c.member == kSmall) {
            // Both histogram members give the same output; compare directly.
            Image<uint8_t> other(40, 36);
            // kLarge selects form 0 and kSmall form 1.
            runHist(kHistForms[c.member == kLarge ? 0 : 1], src, other, c.mask);
            EXPECT_EQ(firstDiff(got, other), "");
        }
    }
    // The network sizes read no buffer.
    Image<uint8_t> d(40, 36);
    // Passing nullptr for 5 x 5 shows the network route never touches the buffer.
    _QXBI_FilterMedian_8u_C1R_SSE(src.data(), src.step, d.data(), d.step, src.size(), sz(5, 5), nullptr);
    EXPECT_EQ(firstDiff(d, qxtest::refNetwork(src, 5)), "");
}

}  // namespace
