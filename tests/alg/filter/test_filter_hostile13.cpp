// Filters whose definition is symmetric must commute with mirroring and
// transposing the image: the result of the mirrored region equals the
// mirrored result, bit for bit where the arithmetic is exact, at every SIMD
// level, on regions inside larger images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qx_test_simd.h"
#include "qxbi_gauss.h"
#include "qxbi_maxmin.h"
#include "qxbi_median.h"
#include "qxbi_morph.h"

namespace {

using qx::common::SimdLevel;
using qxtest::atEveryLevel;

// A plain w x h image, row after row.
template <typename T>
struct Img {
    // Width and height in pixels; px holds h rows of w values each, with no padding between rows.
    int32_t w = 0, h = 0;
    std::vector<T> px;
    Img() = default;
    // The vector constructor value-initialises, so a new image is all zeros; the size product is
    // taken in size_t, so it cannot overflow int32_t.
    Img(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * height) {}
    // Row-major index y * w + x: in a 4-wide image, (1, 2) is element 9. No bounds are checked
    // here.
    T& at(int32_t x, int32_t y) { return px[size_t(y) * w + x]; }
    const T& at(int32_t x, int32_t y) const { return px[size_t(y) * w + x]; }
};

// Each move is its own inverse: applying a flip or the transpose twice gives back the original
// image.
enum class Move { kFlipX, kFlipY, kTranspose };

// Used only to label failure messages.
const char* moveName(Move m) {
    return m == Move::kFlipX ? "left-right" : m == Move::kFlipY ? "top-bottom" : "transpose";
}

template <typename T>
Img<T> moved(const Img<T>& a, Move m) {
    // The transpose swaps width and height, so a 5 x 2 image becomes 2 x 5; the flips keep the
    // size.
    Img<T> b(m == Move::kTranspose ? a.h : a.w, m == Move::kTranspose ? a.w : a.h);
    // Each source pixel is written to exactly one destination, and each move is a bijection on the
    // pixel grid, so every pixel of b gets set.
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x) {
            // Column x goes to w - 1 - x: for w = 5, column 0 lands on 4 and the middle column 2
            // stays put.
            if (m == Move::kFlipX) b.at(a.w - 1 - x, y) = a.at(x, y);
            if (m == Move::kFlipY) b.at(x, a.h - 1 - y) = a.at(x, y);
            // b is a.h wide, so source (x, y) lands at element x * a.h + y of b.px.
            if (m == Move::kTranspose) b.at(y, x) = a.at(x, y);
        }
    return b;
}

// Runs a filter on `src` placed inside a larger image (margins of foreign
// values, step past the width) and returns the region of its result.
template <typename S, typename D>
using Filter = std::function<void(const S* src, int32_t ss, D* dst, int32_t ds, QXBI_SIZE roi)>;

template <typename S, typename D>
Img<D> runPlaced(const Img<S>& src, const Filter<S, D>& f, int32_t shift) {
    // Left/right margin mx and top/bottom margin my: shift 4 gives mx = 7 and my = 3, and shift 0
    // gives 3 and 2.
    const int32_t mx = 3 + shift, my = 2 + shift % 3;
    // The extra column makes the step exceed the region width by at least 7, and it is never just
    // the width plus both margins.
    const int32_t step = src.w + 2 * mx + 1;
    std::vector<S> big(size_t(step) * (src.h + 2 * my));
    // The generator seed depends on shift, so two calls with different shifts surround the same
    // region with different foreign values as well as different steps.
    std::mt19937 rng(99 + shift);
    // Values below 251 fit every tested element type, including uint8_t.
    for (S& v : big) v = static_cast<S>(rng() % 251);
    for (int32_t y = 0; y < src.h; ++y)
        for (int32_t x = 0; x < src.w; ++x) big[size_t(y + my) * step + x + mx] = src.at(x, y);
    // Region pixels that the filter leaves unwritten would read back as 77.
    std::vector<D> out(big.size(), D(77));
    // Both pointers go to the region's top-left corner. Source and destination share one step,
    // counted in elements of their own types.
    f(big.data() + size_t(my) * step + mx, step, out.data() + size_t(my) * step + mx, step, {src.w, src.h});
    Img<D> r(src.w, src.h);
    // Only the region is copied out; what the filter writes into the margins of out is not
    // examined.
    for (int32_t y = 0; y < src.h; ++y)
        for (int32_t x = 0; x < src.w; ++x) r.px[size_t(y) * src.w + x] = out[size_t(y + my) * step + x + mx];
    return r;
}

template <typename D>
int64_t firstDiff(const Img<D>& a, const Img<D>& b) {
    // -2 marks a size mismatch and -1 equality. Any other value is the index of the first
    // differing element.
    if (a.w != b.w || a.h != b.h) return -2;
    for (size_t i = 0; i < a.px.size(); ++i)
        if (std::memcmp(&a.px[i], &b.px[i], sizeof(D)) != 0) return int64_t(i);
    return -1;
}

template <typename S>
Img<S> randomImage(int32_t w, int32_t h, uint32_t seed, int kind) {
    // Equal arguments always give equal images, because the generator below is seeded only with
    // seed.
    Img<S> a(w, h);
    std::mt19937 rng(seed);
    for (S& v : a.px) {
        const uint32_t r = rng();
        // Kind 0 takes the raw 32-bit draw narrowed to S, which covers the full range for the
        // 8-bit type.
        if (kind == 0)
            v = static_cast<S>(r);
        else if (kind == 1)
            v = static_cast<S>(r % 4 == 0 ? 255 : 0);
        else
            v = static_cast<S>(r % 7);
    }
    return a;
}

// Tiny widths plus the neighbours of 16, 32 and 64 on either side; each width is checked with
// every height below.
const int32_t kWidths[] = {1, 2, 3, 15, 17, 31, 33, 63, 65};
const int32_t kHeights[] = {1, 3, 6, 17};

// For every move, size and pattern: f(move(a)) == move'(f(a)); `sign` maps
// the result of the moved image back (negation for derivatives).
template <typename S, typename D>
void checkMoves(const std::string& what, const std::function<Filter<S, D>(Move m, bool movedCall)>& make,
                const std::function<Img<D>(const Img<D>&, Move)>& expect, std::initializer_list<Move> moves) {
    // Every failing case is counted, but only the first six are reported in detail.
    int failures = 0;
    for (Move m : moves)
        for (int32_t w : kWidths)
            for (int32_t h : kHeights)
                for (int kind = 0; kind < 3; ++kind) {
                    // The seed comes from size and kind, so 17 x 6 kind 2 gives 17062; the same
                    // image is used for every move.
                    const Img<S> a = randomImage<S>(w, h, uint32_t(w * 1000 + h * 10 + kind), kind);
                    // make is told whether it builds the call for the moved image, so it can swap
                    // a non-square mask for the transposed run.
                    const Img<D> base = runPlaced<S, D>(a, make(m, false), w % 5);
                    // want is the base result carried through the move, and negated by expect
                    // where the move reverses the filter's sign.
                    const Img<D> want = expect(base, m);
                    // The moved run uses shift (w + 2) % 5 instead of w % 5, so its margins and
                    // step differ from the base run; w = 3 gives shifts 3 and 0.
                    const Img<D> got = runPlaced<S, D>(moved(a, m), make(m, true), (w + 2) % 5);
                    const int64_t d = firstDiff(got, want);
                    if (d != -1 && ++failures <= 6)
                        ADD_FAILURE() << what << ", " << moveName(m) << ", " << w << "x" << h << " kind " << kind
                                      << ": first difference at element " << d << " (x " << d % got.w << ", y "
                                      << d / got.w << ")";
                }
    // For each move the loops cover 9 widths x 4 heights x 3 kinds = 108 images.
    EXPECT_EQ(failures, 0) << what;
}

template <typename D>
Img<D> plainMove(const Img<D>& a, Move m) {
    // The expected result moves exactly as the input does; used wherever the move does not reverse
    // the sign of the output.
    return moved(a, m);
}

}  // namespace

// Max, min, mean and median filters with odd masks (windows centred on their
// pixel, clipped or reflected alike on both sides) against their own results
// on the mirrored and transposed region.
TEST(FilterMirror, OddMasksCommuteWithMirrorsAndTransposes) {
    // Every mask has odd sides, so each window has a centre pixel. The non-square masks, such as 9
    // x 3 and 15 x 11, check that the transposed run gets them swapped.
    const QXBI_SIZE masks[] = {{1, 3}, {3, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 3}, {15, 11}, {5, 1}};
    atEveryLevel([&](SimdLevel level) {
        // Every tag starts with the level's name, so each failure message names its level.
        const std::string lv = qxtest::simdLevelName(level);
        for (const QXBI_SIZE mk : masks) {
            const int32_t mw = mk.width, mh = mk.height;
            const std::string tag = lv + " mask " + std::to_string(mw) + "x" + std::to_string(mh);
// The factory returns a filter that copies mask by value, because mask is local to the factory
// call. Only the transposed run gets {mh, mw}, so a 9 x 3 mask becomes 3 x 9 there. b is the
// buffer size in bytes for this region and mask. b / 8 + 32 uint64_t words give 8-byte alignment
// and at least 249 spare bytes: b = 1000 gives 157 words, or 1256 bytes.
#define QX_MM(T, NAME, SIZE, FN)                                                                                       \
    checkMoves<T, T>(tag + " " NAME,                                                                                   \
                     [&](Move m, bool mv) -> Filter<T, T> {                                                            \
                         const QXBI_SIZE mask = (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh}; \
                         return [mask](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r) {                        \
                             uint64_t b = 0;                                                                           \
                             SIZE(r, mask, &b);                                                                        \
                             std::vector<uint64_t> buf(b / 8 + 32);                                                    \
                             FN(s, ss, d, ds, r, mask, buf.data());                                                    \
                         };                                                                                            \
                     },                                                                                                \
                     plainMove<T>, {Move::kFlipX, Move::kFlipY, Move::kTranspose})
            // Max filters for five element types, then the matching min filters.
            QX_MM(uint8_t, "max 8u", _QXBI_FilterMaxBufferSize_8u, _QXBI_FilterMax_8u_C1R);
            QX_MM(uint16_t, "max 16u", _QXBI_FilterMaxBufferSize_16u, _QXBI_FilterMax_16u_C1R);
            QX_MM(int16_t, "max 16s", _QXBI_FilterMaxBufferSize_16s, _QXBI_FilterMax_16s_C1R);
            QX_MM(float, "max 32f", _QXBI_FilterMaxBufferSize_32f, _QXBI_FilterMax_32f_C1R);
            QX_MM(double, "max 64f", _QXBI_FilterMaxBufferSize_64f, _QXBI_FilterMax_64f_C1R);
            QX_MM(uint8_t, "min 8u", _QXBI_FilterMinBufferSize_8u, _QXBI_FilterMin_8u_C1R);
            QX_MM(uint16_t, "min 16u", _QXBI_FilterMinBufferSize_16u, _QXBI_FilterMin_16u_C1R);
            QX_MM(int16_t, "min 16s", _QXBI_FilterMinBufferSize_16s, _QXBI_FilterMin_16s_C1R);
            QX_MM(float, "min 32f", _QXBI_FilterMinBufferSize_32f, _QXBI_FilterMin_32f_C1R);
            QX_MM(double, "min 64f", _QXBI_FilterMinBufferSize_64f, _QXBI_FilterMin_64f_C1R);
#undef QX_MM
// Same as QX_MM, except that the mean's buffer size is queried from the region alone, without the
// mask.
#define QX_MEAN(T, NAME, SIZE, FN)                                                                                     \
    checkMoves<T, T>(tag + " " NAME,                                                                                   \
                     [&](Move m, bool mv) -> Filter<T, T> {                                                            \
                         const QXBI_SIZE mask = (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh}; \
                         return [mask](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r) {                        \
                             uint64_t b = 0;                                                                           \
                             SIZE(r, &b);                                                                              \
                             std::vector<uint64_t> buf(b / 8 + 32);                                                    \
                             FN(s, ss, d, ds, r, mask, buf.data());                                                    \
                         };                                                                                            \
                     },                                                                                                \
                     plainMove<T>, {Move::kFlipX, Move::kFlipY, Move::kTranspose})
            // Here the mean is checked for the integer types only.
            QX_MEAN(uint8_t, "mean 8u", _QXBI_FilterMeanBufferSize_8u, _QXBI_FilterMean_8u_C1R);
            QX_MEAN(uint16_t, "mean 16u", _QXBI_FilterMeanBufferSize_16u, _QXBI_FilterMean_16u_C1R);
            QX_MEAN(int16_t, "mean 16s", _QXBI_FilterMeanBufferSize_16s, _QXBI_FilterMean_16s_C1R);
#undef QX_MEAN
// These medians take a scratch array of the mask's area plus 8 elements; a 15 x 11 mask gives 173,
// and swapping the mask keeps the area.
#define QX_MED(T, NAME, FN)                                                                                            \
    checkMoves<T, T>(tag + " " NAME,                                                                                   \
                     [&](Move m, bool mv) -> Filter<T, T> {                                                            \
                         const QXBI_SIZE mask = (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh}; \
                         return [mask](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r) {                        \
                             std::vector<T> buf(size_t(mask.width) * mask.height + 8);                                 \
                             FN(s, ss, d, ds, r, mask, buf.data());                                                    \
                         };                                                                                            \
                     },                                                                                                \
                     plainMove<T>, {Move::kFlipX, Move::kFlipY, Move::kTranspose})
            QX_MED(uint16_t, "median 16u", _QXBI_FilterMedian_16u_C1R);
            QX_MED(int16_t, "median 16s", _QXBI_FilterMedian_16s_C1R);
            QX_MED(float, "median 32f", _QXBI_FilterMedian_32f_C1R);
            QX_MED(double, "median 64f", _QXBI_FilterMedian_64f_C1R);
#undef QX_MED
            // The 8u median call takes no scratch buffer, so it is written out apart from the
            // macro, with the same mask swap.
            checkMoves<uint8_t, uint8_t>(
                tag + " median 8u",
                [&](Move m, bool mv) -> Filter<uint8_t, uint8_t> {
                    const QXBI_SIZE mask = (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh};
                    return [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                        _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, r, mask);
                    };
                },
                plainMove<uint8_t>, {Move::kFlipX, Move::kFlipY, Move::kTranspose});
            // The 5 x 5 and 7 x 7 networks clip their outer columns and
            // replicate their rows: symmetric under mirrors only.
            const bool network = mw == mh && (mw == 5 || mw == 7);
            // SSE median: its buffer is sized from the region alone, b bytes plus 64; for the
            // network masks the transpose is left out.
            checkMoves<uint8_t, uint8_t>(
                tag + " median 8u SSE",
                [&](Move m, bool mv) -> Filter<uint8_t, uint8_t> {
                    const QXBI_SIZE mask = (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh};
                    return [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                        uint64_t b = 0;
                        _QXBI_FilterMedianBufferSize_8u_SSE(r, &b);
                        std::vector<uint8_t> buf(b + 64);
                        _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                    };
                },
                plainMove<uint8_t>,
                network ? std::initializer_list<Move>{Move::kFlipX, Move::kFlipY}
                        : std::initializer_list<Move>{Move::kFlipX, Move::kFlipY, Move::kTranspose});
        }
    });
}

namespace {
// Moves the result, then negates each value: 12 at (0, 0) of a 3-wide image ends up as -12 at (2,
// 0) after a left-right flip.
template <typename D>
Img<D> negMove(const Img<D>& a, Move m) {
    Img<D> b = moved(a, m);
    for (D& v : b.px) v = D(-v);
    return b;
}
}  // namespace

// The fast Gaussian of even u (boxes of odd width, a kernel centred on its
// pixel) under mirrors; the 3 x 3 medians, the erosion (its passes in their
// fixed order: mirrors only, and 0/1 images), Sobel up to sign, the dynamic
// threshold over the local mean and Otsu's threshold.
TEST(FilterMirror, SymmetricKernelsCommuteWithMirrors) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        // k runs up to 613, far beyond the widest region of 65, so the kernel can be wider than
        // the image. The factory ignores the move because k is a single size with no orientation.
        for (int32_t k : {1, 7, 13, 31, 79, 613}) {
            const std::string tag = lv + " gauss k " + std::to_string(k);
            // The plain and the SSE entry points are both run at each level.
            for (int sse = 0; sse < 2; ++sse)
                checkMoves<uint8_t, uint8_t>(tag + (sse ? " SSE" : " plain"),
                                             [&](Move, bool) -> Filter<uint8_t, uint8_t> {
                                                 // The same sse choice selects both the buffer query
                                                 // and the filter call, so the buffer always matches
                                                 // the entry point used.
                                                 return [k, sse](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,
                                                                 QXBI_SIZE r) {
                                                     uint64_t b = 0;
                                                     if (sse)
                                                         _QXBI_FastGaussBufferSize_8u_SSE(r, k, &b);
                                                     else
                                                         _QXBI_FastGaussBufferSize_8u(r, k, &b);
                                                     std::vector<uint64_t> buf(b / 8 + 32);
                                                     if (sse)
                                                         _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, k, buf.data());
                                                     else
                                                         _QXBI_FastGauss_8u_C1R(s, ss, d, ds, r, k, buf.data());
                                                 };
                                             },
                                             plainMove<uint8_t>, {Move::kFlipX, Move::kFlipY});
        }
        // tagT is passed only to carry the element type T. fn takes source, step, destination,
        // step and region, with no mask or buffer. tr = false limits the check to the two flips.
        auto med3 = [&](auto tagT, const char* name, auto fn, bool tr = true) {
            using T = decltype(tagT);
            checkMoves<T, T>(
                lv + name,
                [&](Move, bool) -> Filter<T, T> {
                    // fn is copied into the filter, which outlives the factory call that builds
                    // it.
                    return [fn](const T* s, int32_t ss, T* d, int32_t ds, QXBI_SIZE r) { fn(s, ss, d, ds, r); };
                },
                plainMove<T>,
                tr ? std::initializer_list<Move>{Move::kFlipX, Move::kFlipY, Move::kTranspose}
                   : std::initializer_list<Move>{Move::kFlipX, Move::kFlipY});
        };
        // The fixed 3 x 3 medians are also checked under transposition.
        med3(uint8_t{}, " median3x3 8u", _QXBI_FilterMedian3x3_8u_C1R);
        med3(uint8_t{}, " median3x3 8u SSE", _QXBI_FilterMedian3x3_8u_C1R_SSE);
        med3(uint16_t{}, " median3x3 16u", _QXBI_FilterMedian3x3_16u_C1R);
        med3(int16_t{}, " median3x3 16s", _QXBI_FilterMedian3x3_16s_C1R);
        med3(float{}, " median3x3 32f", _QXBI_FilterMedian3x3_32f_C1R);
        med3(double{}, " median3x3 64f", _QXBI_FilterMedian3x3_64f_C1R);
        // The 5 x 5 and 7 x 7 SSE medians and the single erosion passes are checked under flips
        // only.
        med3(uint8_t{}, " median5x5 8u SSE flips", _QXBI_FilterMedian5x5_8u_C1R_SSE, false);
        med3(uint8_t{}, " median7x7 8u SSE flips", _QXBI_FilterMedian7x7_8u_C1R_SSE, false);
        med3(uint8_t{}, " erode row", _QXBI_ErodeRow3_8u_C1R, false);
        med3(uint8_t{}, " erode col", _QXBI_ErodeCol3_8u_C1R, false);
        // Otsu's threshold comes from the region's histogram, which no move changes, so all three
        // moves are checked.
        med3(uint8_t{}, " otsu", _QXBI_AdpThresholdOtsu_8u_C1R);
        // n is passed as the count argument of the erosion, with values 1, 2 and 5; the buffer is
        // b bytes plus 8.
        for (int32_t n : {1, 2, 5})
            checkMoves<uint8_t, uint8_t>(lv + " erode n " + std::to_string(n),
                                         [&](Move, bool) -> Filter<uint8_t, uint8_t> {
                                             return [n](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,
                                                        QXBI_SIZE r) {
                                                 uint64_t b = 0;
                                                 _QXBI_Erode3x3BufferSize_8u(r, &b);
                                                 std::vector<uint8_t> buf(b + 8);
                                                 _QXBI_Erode3x3_8u_C1R(s, ss, d, ds, r, n, buf.data());
                                             };
                                         },
                                         plainMove<uint8_t>, {Move::kFlipX, Move::kFlipY});
        // Sobel: horizontal derivative (row below minus above) keeps its sign
        // left-right, changes it top-bottom.
        checkMoves<uint8_t, int16_t>(
            lv + " sobel hori LR",
            [&](Move, bool) -> Filter<uint8_t, int16_t> { return _QXBI_FilterSobelHori_8u16s_C1R; }, plainMove<int16_t>,
            {Move::kFlipX});
        // A top-bottom flip swaps the rows above and below, so the horizontal derivative is
        // expected to change sign.
        checkMoves<uint8_t, int16_t>(
            lv + " sobel hori TB",
            [&](Move, bool) -> Filter<uint8_t, int16_t> { return _QXBI_FilterSobelHori_8u16s_C1R; }, negMove<int16_t>,
            {Move::kFlipY});
        // The vertical derivative is expected to keep its sign under a top-bottom flip and to
        // change it under a left-right flip.
        checkMoves<uint8_t, int16_t>(
            lv + " sobel vert TB",
            [&](Move, bool) -> Filter<uint8_t, int16_t> { return _QXBI_FilterSobelVert_8u16s_C1R; }, plainMove<int16_t>,
            {Move::kFlipY});
        checkMoves<uint8_t, int16_t>(
            lv + " sobel vert LR",
            [&](Move, bool) -> Filter<uint8_t, int16_t> { return _QXBI_FilterSobelVert_8u16s_C1R; }, negMove<int16_t>,
            {Move::kFlipX});
        // Transposing turns columns into rows, so the horizontal derivative of the image must
        // equal the transposed vertical derivative of the transposed image; movedCall picks the
        // vertical filter for the moved run.
        checkMoves<uint8_t, int16_t>(lv + " sobel transpose",
                                     [&](Move, bool mv) -> Filter<uint8_t, int16_t> {
                                         return mv ? _QXBI_FilterSobelVert_8u16s_C1R : _QXBI_FilterSobelHori_8u16s_C1R;
                                     },
                                     plainMove<int16_t>, {Move::kTranspose});
        // 4 widths x 3 heights x 4 modes x 3 offsets give 144 settings per level, each run through
        // all three moves.
        for (int32_t mw : {1, 3, 5, 9})
            for (int32_t mh : {1, 3, 7})
                for (int32_t mode : {0, 1, 2, 3})
                    for (int32_t off : {-3, 0, 2}) {
                        checkMoves<uint8_t, uint8_t>(
                            lv + " dynmean 8u " + std::to_string(mw) + "x" + std::to_string(mh) + " mode " +
                                std::to_string(mode) + " off " + std::to_string(off),
                            [&](Move m, bool mv) -> Filter<uint8_t, uint8_t> {
                                // The mask is swapped for the transposed run, as elsewhere: 9 x 1
                                // becomes 1 x 9.
                                const QXBI_SIZE mask =
                                    (mv && m == Move::kTranspose) ? QXBI_SIZE{mh, mw} : QXBI_SIZE{mw, mh};
                                // [=] copies mask, off and mode into the filter, since mask is
                                // local to this factory call.
                                return [=](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                                    uint64_t b = 0;
                                    _QXBI_ThresholdDynMeanBufferSize_8u(r, &b);
                                    // Allocated as uint64_t for 8-byte alignment, then handed over
                                    // as a byte pointer.
                                    std::vector<uint64_t> buf(b / 8 + 32);
                                    _QXBI_ThresholdDynMean_8u_C1R(s, ss, d, ds, r, mask, off, mode,
                                                                  reinterpret_cast<uint8_t*>(buf.data()));
                                };
                            },
                            plainMove<uint8_t>, {Move::kFlipX, Move::kFlipY, Move::kTranspose});
                    }
    });
}

namespace {
// f(a + c) == f(a) + c for images whose values leave room for c.
template <typename T>
void checkShift(const std::string& what, const Filter<T, T>& f, int c, int range) {
    // Same reporting scheme as checkMoves, with at most four detailed failures.
    int failures = 0;
    for (int32_t w : kWidths)
        for (int32_t h : kHeights)
            for (int kind = 0; kind < 3; ++kind) {
                Img<T> a = randomImage<T>(w, h, uint32_t(w * 31 + h * 7 + kind), kind);
                // For unsigned types this keeps values in [0, range): uint8_t with range 200 plus
                // c = 37 tops out at 236, below 256. For int16_t, % keeps the sign, so values lie
                // in -29999 .. 29999, and c = -1000 takes them no lower than -30999.
                for (T& v : a.px) v = T(int64_t(v) % range);
                Img<T> b = a;
                for (T& v : b.px) v = T(v + c);
                // The shifts w % 3 and h % 4 place the two runs in different margins.
                Img<T> ra = runPlaced<T, T>(a, f, w % 3), rb = runPlaced<T, T>(b, f, h % 4);
                // The result of a is shifted afterwards; an exact filter gives rb equal to ra + c
                // element by element.
                for (T& v : ra.px) v = T(v + c);
                const int64_t d = firstDiff(rb, ra);
                if (d != -1 && ++failures <= 4)
                    ADD_FAILURE() << what << " shift " << c << ", " << w << "x" << h << " kind " << kind
                                  << ": first difference at " << d << ": " << double(rb.px[d]) << " vs "
                                  << double(ra.px[d]);
            }
    EXPECT_EQ(failures, 0) << what;
}
}  // namespace

// Order statistics and integer means follow an added constant exactly.
TEST(FilterMirror, OrderStatisticsFollowAnAddedConstant) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        // Following an added constant needs no centre pixel, so even sizes such as 2 x 2, 4 x 6
        // and 16 x 16 appear here, along with the 1 x 1 identity.
        const QXBI_SIZE masks[] = {{1, 1}, {2, 2}, {3, 3}, {4, 6}, {5, 5}, {7, 7}, {9, 2}, {16, 16}, {17, 3}, {1, 11}};
        for (const QXBI_SIZE mask : masks) {
            const std::string tag = lv + " mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
            checkShift<uint8_t>(
                tag + " median 8u",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, r, mask);
                },
                37, 200);
            checkShift<uint8_t>(
                tag + " median 8u SSE",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianBufferSize_8u_SSE(r, &b);
                    std::vector<uint8_t> buf(b + 64);
                    _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                },
                37, 200);
            // Large-size variant: its buffer is b / 2 + 64 uint16_t elements, which is at least b
            // + 127 bytes.
            checkShift<uint8_t>(
                tag + " median 8u large",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianLargeSizeBufferSize_8u_SSE(r, &b);
                    std::vector<uint16_t> buf(b / 2 + 64);
                    _QXBI_FilterMedianLargeSize_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                },
                37, 200);
            // Small-size variant: b bytes plus 64.
            checkShift<uint8_t>(
                tag + " median 8u small",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianSmallSizeBufferSize_8u_SSE(r, &b);
                    std::vector<uint8_t> buf(b + 64);
                    _QXBI_FilterMedianSmallSize_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                },
                37, 200);
            // c = 1000 on values below 60000 stays below 61000, within uint16_t.
            checkShift<uint16_t>(
                tag + " median 16u",
                [mask](const uint16_t* s, int32_t ss, uint16_t* d, int32_t ds, QXBI_SIZE r) {
                    std::vector<uint16_t> buf(size_t(mask.width) * mask.height + 8);
                    _QXBI_FilterMedian_16u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                1000, 60000);
            checkShift<uint8_t>(
                tag + " mean 8u",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMeanBufferSize_8u(r, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMean_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                37, 200);
            checkShift<uint16_t>(
                tag + " mean 16u",
                [mask](const uint16_t* s, int32_t ss, uint16_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMeanBufferSize_16u(r, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMean_16u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                1000, 60000);
            checkShift<uint8_t>(
                tag + " max 8u",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMaxBufferSize_8u(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMax_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                37, 200);
            // A negative shift on a signed type; the int16_t range example above applies.
            checkShift<int16_t>(
                tag + " min 16s",
                [mask](const int16_t* s, int32_t ss, int16_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMinBufferSize_16s(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMin_16s_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                -1000, 30000);
        }
    });
}

namespace {
// The region placed at column offsets 0 .. 40 and step paddings 0 .. 9 of a
// larger image: every placement gives the same result.
template <typename S, typename D>
void checkPlacements(const std::string& what, const Filter<S, D>& f) {
    // For each size, the first placement's result becomes the reference, and every other placement
    // must match it exactly.
    int failures = 0;
    for (int32_t w : {1, 7, 16, 33, 64, 67, 130})
        for (int32_t h : {1, 2, 5, 9}) {
            // Kind 0 only: full-range random values.
            const Img<S> a = randomImage<S>(w, h, uint32_t(w * 77 + h), 0);
            Img<D> ref;
            // Offsets step by one from 0 to 17, then by seven to 24, 31 and 38; with three
            // paddings that makes 22 x 3 = 66 placements per size.
            for (int32_t off = 0; off <= 40; off += (off < 17 ? 1 : 7))
                for (int32_t pad : {0, 1, 9}) {
                    // With off 0 and pad 0 the step equals the width, and the region touches both
                    // ends of each row.
                    const int32_t step = off + w + pad;
                    // h + 2 rows give one foreign row above the region and one below it.
                    std::vector<S> big(size_t(step) * (h + 2));
                    // Foreign values are reseeded for each placement, so a result that depends on
                    // values outside the region would vary between placements.
                    std::mt19937 rng(off * 13 + pad);
                    for (S& v : big) v = static_cast<S>(rng());
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) big[size_t(y + 1) * step + off + x] = a.at(x, y);
                    // Region pixels that the filter leaves unwritten would read back as 5.
                    std::vector<D> out(big.size(), D(5));
                    // The region starts on row 1 at column off.
                    f(big.data() + step + off, step, out.data() + step + off, step, {w, h});
                    Img<D> r(w, h);
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) r.at(x, y) = out[size_t(y + 1) * step + off + x];
                    // The reference is the placement with off 0 and pad 0. Since w and h are at
                    // least 1, px is never empty after that.
                    if (ref.px.empty()) {
                        ref = r;
                        continue;
                    }
                    const int64_t d = firstDiff(r, ref);
                    if (d != -1 && ++failures <= 4)
                        ADD_FAILURE() << what << " " << w << "x" << h << " offset " << off << " pad " << pad
                                      << ": first difference at " << d;
                }
        }
    EXPECT_EQ(failures, 0) << what;
}
}  // namespace

// The region placed at different offsets and steps of a larger image.
TEST(FilterMirror, ResultsIndependentOfTheRegionsPlace) {
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        // No mirror is involved here, so even mask sizes such as 2 x 4 are included.
        for (QXBI_SIZE mask : {QXBI_SIZE{3, 3}, QXBI_SIZE{5, 5}, QXBI_SIZE{7, 7}, QXBI_SIZE{2, 4}, QXBI_SIZE{9, 3},
                               QXBI_SIZE{17, 5}, QXBI_SIZE{1, 19}}) {
            const std::string tag = lv + " mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
            checkPlacements<uint8_t, uint8_t>(
                tag + " median 8u SSE", [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianBufferSize_8u_SSE(r, &b);
                    std::vector<uint8_t> buf(b + 64);
                    _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                });
            checkPlacements<uint8_t, uint8_t>(
                tag + " median 8u", [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    _QXBI_FilterMedian_8u_C1R(s, ss, d, ds, r, mask);
                });
            checkPlacements<uint8_t, uint8_t>(
                tag + " max 8u", [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMaxBufferSize_8u(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMax_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                });
            checkPlacements<int16_t, int16_t>(
                tag + " min 16s", [mask](const int16_t* s, int32_t ss, int16_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMinBufferSize_16s(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMin_16s_C1R(s, ss, d, ds, r, mask, buf.data());
                });
            checkPlacements<float, float>(tag + " mean 32f",
                                          [mask](const float* s, int32_t ss, float* d, int32_t ds, QXBI_SIZE r) {
                                              uint64_t b = 0;
                                              _QXBI_FilterMeanBufferSize_32f(r, &b);
                                              std::vector<uint64_t> buf(b / 8 + 32);
                                              _QXBI_FilterMean_32f_C1R(s, ss, d, ds, r, mask, buf.data());
                                          });
            checkPlacements<uint8_t, uint8_t>(
                tag + " mean 8u", [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMeanBufferSize_8u(r, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMean_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                });
        }
        // SSE Gaussian with kernel sizes 3 to 31.
        for (int32_t k : {3, 5, 7, 13, 31}) {
            checkPlacements<uint8_t, uint8_t>(lv + " gauss SSE " + std::to_string(k),
                                              [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                                                  uint64_t b = 0;
                                                  _QXBI_FastGaussBufferSize_8u_SSE(r, k, &b);
                                                  std::vector<uint64_t> buf(b / 8 + 32);
                                                  _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, k, buf.data());
                                              });
        }
        // Functions whose signature matches Filter convert to it directly, without a wrapping
        // lambda.
        checkPlacements<uint8_t, int16_t>(lv + " sobel", _QXBI_FilterSobelVert_8u16s_C1R);
        checkPlacements<uint8_t, uint8_t>(lv + " median3 SSE", _QXBI_FilterMedian3x3_8u_C1R_SSE);
        checkPlacements<uint8_t, uint8_t>(lv + " median5 SSE", _QXBI_FilterMedian5x5_8u_C1R_SSE);
        checkPlacements<uint8_t, uint8_t>(lv + " median7 SSE", _QXBI_FilterMedian7x7_8u_C1R_SSE);
        checkPlacements<float, float>(lv + " median3 32f", _QXBI_FilterMedian3x3_32f_C1R);
    });
}

// Regions wider than the SIMD strips and blocks of the fast Gaussian, the
// histogram medians and the two-pass extrema.
TEST(FilterMirror, WideRegionsCommuteWithMirrors) {
    // Compares f(move(a)) with move(f(a)) using one and the same filter, so the mask is never
    // swapped. Callers pass tr = true only for square masks, which the transpose leaves unchanged;
    // the Gaussian and the 3 x 3 SSE median get flips only.
    auto wide = [](const std::string& what, const Filter<uint8_t, uint8_t>& f, bool tr) {
        int failures = 0;
        // Widths from 129 to 1283, each with heights 3 and 40.
        for (int32_t w : {129, 700, 1283})
            for (int32_t h : {3, 40})
                for (Move m : {Move::kFlipX, Move::kFlipY, Move::kTranspose}) {
                    if (m == Move::kTranspose && !tr) continue;
                    // The seed is w + h, with full-range random values.
                    const Img<uint8_t> a = randomImage<uint8_t>(w, h, uint32_t(w + h), 0);
                    // The fixed shifts 1 and 2 give the two runs different margins and steps.
                    const Img<uint8_t> want = moved(runPlaced<uint8_t, uint8_t>(a, f, 1), m);
                    const Img<uint8_t> got = runPlaced<uint8_t, uint8_t>(moved(a, m), f, 2);
                    const int64_t d = firstDiff(got, want);
                    if (d != -1 && ++failures <= 4)
                        ADD_FAILURE() << what << " " << moveName(m) << " " << w << "x" << h << " at x " << d % got.w
                                      << " y " << d / got.w;
                }
        EXPECT_EQ(failures, 0) << what;
    };
    atEveryLevel([&](SimdLevel level) {
        const std::string lv = qxtest::simdLevelName(level);
        // Kernel sizes 7, 13 and 73, flips only.
        for (int32_t k : {7, 13, 73}) {
            wide(
                lv + " gauss SSE " + std::to_string(k),
                [k](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FastGaussBufferSize_8u_SSE(r, k, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FastGauss_8u_C1R_SSE(s, ss, d, ds, r, k, buf.data());
                },
                false);
        }
        // Two square and two elongated masks; the elongated ones are checked under flips only.
        for (QXBI_SIZE mask : {QXBI_SIZE{3, 3}, QXBI_SIZE{9, 9}, QXBI_SIZE{21, 5}, QXBI_SIZE{5, 31}}) {
            const std::string tag = lv + " mask " + std::to_string(mask.width) + "x" + std::to_string(mask.height);
            wide(
                tag + " median SSE",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMedianBufferSize_8u_SSE(r, &b);
                    std::vector<uint8_t> buf(b + 64);
                    _QXBI_FilterMedian_8u_C1R_SSE(s, ss, d, ds, r, mask, buf.data());
                },
                mask.width == mask.height && mask.width != 3);
            wide(
                tag + " max",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMaxBufferSize_8u(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMax_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                mask.width == mask.height);
            wide(
                tag + " min in place",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    // The in-place variant: the region is first copied into d row by row, then
                    // filtered where it stands. memcpy counts bytes, which equal r.width elements
                    // only because the type is uint8_t.
                    uint64_t b = 0;
                    _QXBI_FilterMinBufferSize_8u(r, mask, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    for (int32_t y = 0; y < r.height; ++y)
                        std::memcpy(d + size_t(y) * ds, s + size_t(y) * ss, size_t(r.width));
                    _QXBI_FilterMin_8u_C1IR(d, ds, r, mask, buf.data());
                },
                mask.width == mask.height);
            // The mean is checked under transposition for the square masks only.
            wide(
                tag + " mean",
                [mask](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, QXBI_SIZE r) {
                    uint64_t b = 0;
                    _QXBI_FilterMeanBufferSize_8u(r, &b);
                    std::vector<uint64_t> buf(b / 8 + 32);
                    _QXBI_FilterMean_8u_C1R(s, ss, d, ds, r, mask, buf.data());
                },
                mask.width == mask.height);
        }
    });
}
