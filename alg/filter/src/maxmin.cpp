// Rectangular maximum and minimum filters. The extremum is separable and
// exact, so the result is the extremum over the window clipped to the region
// whatever the order of the passes:
// - separate images (C1R): a column pass from src into dst that runs the van
//   Herk scheme on whole rows (blocks of mh source rows, a backward running
//   row for the suffix extrema, a forward one for the prefix extrema; every
//   step an element-wise extremum of two rows, done with SSE2), then a row
//   pass in place on every destination row by doubling spans;
// - in place (C1IR, and C1R with dst == src): the row pass, then the column
//   pass in bands of columns with the few rows it would overwrite too early
//   saved in the scratch; column by column where no band fits.
// One scratch block, sized from the longer region side and the longer mask
// side, serves every pass. Integer images with masks of at most 5 x 5 take a
// direct path (filterSmall), and with larger masks and separate images a
// block-wise path in registers (filterMid, maxmin_mid.h), with the same
// results; in place they keep the passes above with the row pass and the
// element-wise step of the mid-mask path's usable form.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "maxmin.h"
#include "maxmin_mid.h"
#include "maxmin_small.h"
#include "qxbi_maxmin.h"
#include "qx_scratch.h"

namespace {

template <typename T>
using LineInPlaceFn = void (*)(T*, int32_t, int32_t, int32_t, int32_t, void*);

// d = extremum(d, s) element-wise over n elements (Rows::apply or a wider
// form's).
template <typename T>
using ApplyFn = void (*)(T*, const T*, int32_t);

// Element-wise d = pick(d, s) over n elements, the same rule as the line
// filter: max keeps d unless d < s, min keeps d unless s < d.
template <typename T, bool IsMax>
struct Rows {
    static T pickScalar(T a, T b) {
        if constexpr (IsMax)
            return a < b ? b : a;
        else
            return b < a ? b : a;
    }
    static T border() {
        if constexpr (std::numeric_limits<T>::has_infinity)
            return IsMax ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        else
            return IsMax ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    }
    static __m128i vec(__m128i a, __m128i b) {
        if constexpr (std::is_same_v<T, uint8_t>)
            return IsMax ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
        else if constexpr (std::is_same_v<T, int16_t>)
            return IsMax ? _mm_max_epi16(a, b) : _mm_min_epi16(a, b);
        else  // uint16_t with SSE2: max = b + (a -sat b), min = a - (a -sat b)
            return IsMax ? _mm_add_epi16(b, _mm_subs_epu16(a, b)) : _mm_sub_epi16(a, _mm_subs_epu16(a, b));
    }
    static void apply(T* d, const T* s, int32_t n) {
        int32_t x = 0;
        constexpr int32_t kLanes = 16 / static_cast<int32_t>(sizeof(T));
        for (; x + kLanes <= n; x += kLanes) {
            if constexpr (std::is_same_v<T, float>) {
                const __m128 a = _mm_loadu_ps(d + x), b = _mm_loadu_ps(s + x);
                // (b > a) ? b : a, and (b < a) ? b : a: the scalar rule exactly.
                _mm_storeu_ps(d + x, IsMax ? _mm_max_ps(b, a) : _mm_min_ps(b, a));
            } else if constexpr (std::is_same_v<T, double>) {
                const __m128d a = _mm_loadu_pd(d + x), b = _mm_loadu_pd(s + x);
                _mm_storeu_pd(d + x, IsMax ? _mm_max_pd(b, a) : _mm_min_pd(b, a));
            } else {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), vec(a, b));
            }
        }
        for (; x < n; ++x) d[x] = pickScalar(d[x], s[x]);
    }
    static void fill(T* d, int32_t n) {
        const T b = border();
        for (int32_t x = 0; x < n; ++x) d[x] = b;
    }
};

// Column pass on whole rows. Rows are grouped in blocks of k rows (block c
// holds rows ck .. ck + k - 1; rows outside the region hold the border value,
// which never wins). With q0 = i - a the first window row of output i:
// out(i) = extremum of (suffix of q0's block from q0, prefix of the next block
// up to q0 + k - 1). The suffix of row q is kept in dst row q + a, which is
// output row i's own row, so outputs overwrite only values they consume.
// Source gives the original rows: row(q) (null outside the region) and a
// hook at the start of every block; apply is the element-wise step.
template <typename T, bool IsMax, typename Source>
void columnPass(Source& source, T* dst, int32_t dstStep, int32_t w, int32_t h, int32_t k, int32_t a, T* run,
                ApplyFn<T> apply) {
    using R = Rows<T, IsMax>;
    auto drow = [&](int64_t i) { return dst + i * dstStep; };
    const int64_t qFirst = -static_cast<int64_t>(a);
    const int64_t qLast = static_cast<int64_t>(h) - 1 - a;  // first window rows of the outputs
    int64_t c = qFirst >= 0 ? qFirst / k : -((-qFirst + k - 1) / k);
    for (;; ++c) {
        const int64_t b0 = c * k;
        if (b0 > qLast) break;
        source.blockStart(c);
        // Suffix extrema of block c, backward, into dst rows q + a.
        bool started = false;
        for (int64_t q = b0 + k - 1; q >= b0; --q) {
            const T* x = source.row(q);
            if (!started) {
                if (x)
                    std::memcpy(run, x, sizeof(T) * static_cast<size_t>(w));
                else
                    R::fill(run, w);
                started = true;
            } else if (x) {
                apply(run, x, w);
            }
            const int64_t i = q + a;
            if (i >= 0 && i < h && q <= qLast) std::memcpy(drow(i), run, sizeof(T) * static_cast<size_t>(w));
        }
        // Prefix extrema of block c + 1 combined into the outputs of block c.
        const int64_t n0 = b0 + k;
        for (int64_t j = 1; j < k; ++j) {
            const int64_t q0 = b0 + j;
            if (q0 > qLast) break;
            const T* x = source.row(n0 + j - 1);  // newest row of the prefix
            if (j == 1) {
                if (x)
                    std::memcpy(run, x, sizeof(T) * static_cast<size_t>(w));
                else
                    R::fill(run, w);
            } else if (x) {
                apply(run, x, w);
            }
            const int64_t i = q0 + a;
            if (i >= 0 && i < h) apply(drow(i), run, w);
        }
    }
}

// Original rows from a separate source image.
template <typename T>
struct SeparateRows {
    const T* src;
    int32_t step;
    int32_t h;
    const T* row(int64_t q) const { return q >= 0 && q < h ? src + q * step : nullptr; }
    void blockStart(int64_t) {}
};

// Original rows of a band of columns filtered in place. Block c's writes
// (rows up to ck + k - 1 + a) reach the first a rows of block c + 1, so these
// are saved at the start of block c into one of two slots (by the parity of
// the block they belong to) and read from there until block c + 1 is done.
template <typename T>
struct InPlaceRows {
    T* img;
    int32_t step;
    int32_t h, k, a, width;
    T* slots[2];
    static int64_t floorDiv(int64_t q, int64_t k) { return q >= 0 ? q / k : -((-q + k - 1) / k); }
    T* slot(int64_t c) const { return slots[c & 1]; }
    const T* row(int64_t q) const {
        if (q < 0 || q >= h) return nullptr;
        if (a > 0) {
            const int64_t c = floorDiv(q, k);
            const int64_t off = q - c * k;
            if (off < a) return slot(c) + off * width;
        }
        return img + q * step;
    }
    void blockStart(int64_t c) {
        const int64_t first = (c + 1) * k;
        for (int64_t j = 0; j < a; ++j) {
            const int64_t q = first + j;
            if (q >= 0 && q < h)
                std::memcpy(slot(c + 1) + j * width, img + q * step, sizeof(T) * static_cast<size_t>(width));
        }
    }
};

template <typename T, bool IsMax>
void columnPassRows(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t w, int32_t h, int32_t k, int32_t a,
                    T* run) {
    SeparateRows<T> source{src, srcStep, h};
    columnPass<T, IsMax>(source, dst, dstStep, w, h, k, a, run, &Rows<T, IsMax>::apply);
}

// In-place column pass in bands of columns; the scratch of capacity elements
// holds the running row and the two slots of saved rows, (2a + 1) rows of the
// band width. Returns false (nothing done) when no band of a full vector fits.
template <typename T, bool IsMax>
bool columnPassInPlace(T* img, int32_t step, int32_t w, int32_t h, int32_t k, int32_t a, T* scratch, uint64_t capacity,
                       ApplyFn<T> apply) {
    const uint64_t lanes = 16 / sizeof(T);
    uint64_t band = capacity / (2 * static_cast<uint64_t>(a) + 1);
    if (band >= static_cast<uint64_t>(w))
        band = static_cast<uint64_t>(w);
    else
        band -= band % lanes;
    if (band == 0 || (band < lanes && band < static_cast<uint64_t>(w))) return false;
    const int32_t bw = static_cast<int32_t>(band);
    for (int32_t x0 = 0; x0 < w; x0 += bw) {
        const int32_t n = w - x0 < bw ? w - x0 : bw;
        T* run = scratch;
        InPlaceRows<T> source{img + x0, step, h, k, a, n, {scratch + n, scratch + n + static_cast<int64_t>(a) * n}};
        columnPass<T, IsMax>(source, img + x0, step, n, h, k, a, run, apply);
    }
    return true;
}

// Row pass: out = extremum over the clipped window of mw elements with anchor
// a, by doubling: after each step g[j] covers 2^p elements from j; the window
// is the union of two such spans. log2(mw) + 1 vector passes over the row;
// in and out may be the same row (the row is copied into g first).
template <typename T, bool IsMax>
void rowPassDoubling(const T* in, T* out, int32_t w, int32_t k, int32_t a, T* g) {
    using R = Rows<T, IsMax>;
    const int32_t n = w + k - 1;
    R::fill(g, a);
    std::memcpy(g + a, in, sizeof(T) * static_cast<size_t>(w));
    R::fill(g + a + w, n - a - w);
    int32_t len = n;
    int32_t span = 1;
    while (span <= k / 2) {
        // In place, ascending: every chunk loads g[j + span ..] before storing g[j ..].
        R::apply(g, g + span, len - span);
        len -= span;
        span *= 2;
    }
    std::memcpy(out, g, sizeof(T) * static_cast<size_t>(w));
    if (span != k) R::apply(out, g + (k - span), w);
}

// Elements of the scratch block that the size companion reports for roi and
// mask (the caller sized it so).
template <typename T>
uint64_t scratchElements(QXBI_SIZE roi, QXBI_SIZE mask) {
    const uint64_t n = static_cast<uint64_t>(std::max(roi.width, roi.height)) +
                       2 * static_cast<uint64_t>(std::max(mask.width, mask.height));
    return 2 * qx::common::round128(n * sizeof(T)) / sizeof(T);
}

// The baseline (SSE2) vector type of the small-mask steps (maxmin_small.h).
template <typename Elem, bool IsMax>
struct BaseVec {
    using T = Elem;
    static constexpr int32_t kLanes = 16 / static_cast<int32_t>(sizeof(T));
    static constexpr bool kOverlap = false;
    static constexpr bool kMasked = false;
    static __m128i load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(T* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static constexpr bool kIsMax = IsMax;
    static __m128i pick(__m128i a, __m128i b) { return Rows<T, IsMax>::vec(a, b); }
    static __m128i splat(T v) {
        if constexpr (sizeof(T) == 1)
            return _mm_set1_epi8(static_cast<char>(v));
        else
            return _mm_set1_epi16(static_cast<int16_t>(v));
    }
    static T pickScalar(T a, T b) { return qx::filter::pickElement<T, IsMax>(a, b); }
    // Not used (kMasked is false); present so that the bodies compile.
    static __m128i loadPart(const T* p, int32_t) { return load(p); }
    static void storePart(T* p, __m128i v, int32_t) { store(p, v); }
};

using qx::common::SimdLevel;

// The step table of a level, built on first use of that level only (a
// vector table's constructor runs in its level's object).
template <typename Steps, Steps (*kMakeBase)(), Steps (*kMakeAvx2)(), Steps (*kMakeAvx512)()>
const Steps& stepsFor(SimdLevel level) {
    static const Steps kBase = kMakeBase();
    if (level >= SimdLevel::kAvx512) {
        static const Steps kSteps = kMakeAvx512();
        return kSteps;
    }
    if (level >= SimdLevel::kAvx2) {
        static const Steps kSteps = kMakeAvx2();
        return kSteps;
    }
    return kBase;
}

template <typename T, bool IsMax>
const qx::filter::SmallSteps<T>& smallSteps(SimdLevel level) {
    return stepsFor<qx::filter::SmallSteps<T>, &qx::filter::SmallBody<BaseVec<T, IsMax>>::steps,
                    &qx::filter::smallStepsAvx2<T, IsMax>, &qx::filter::smallStepsAvx512<T, IsMax>>(level);
}

// Small masks (both sides at most kSmallMaskMax) on integer images, separate
// source and destination: per output row the column extremum of the window's
// rows (clipped to the region) into a row g padded with the border value,
// then the extremum of the mask width's shifted copies of g. Two output rows
// whose windows lie inside the region share the extremum of their common
// rows. Every step is an element-wise extremum, which on integers is exact in
// any order, so this equals the van Herk passes bit for bit; floating-point
// images keep those passes, whose order fixes the result where a NaN meets a
// number. The two rows g take the two halves of the scratch, each at least
// w + 2 * max(mw, mh) elements (scratchElements), more than the w + mw - 1 of
// a padded row. The form is that of the level passed (the exported kernels: the usable one).
template <typename T, bool IsMax>
void filterSmall(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, T* buffer,
                 SimdLevel level) {
    using R = Rows<T, IsMax>;
    const qx::filter::SmallSteps<T>& steps = smallSteps<T, IsMax>(level);
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const int32_t mw = mask.width;
    const int32_t mh = mask.height;
    const int32_t ax = (mw - 1) >> 1;
    const int32_t ay = (mh - 1) >> 1;
    T* g[2] = {buffer, buffer + scratchElements<T>(roi, mask) / 2};
    for (T* gi : g) {
        R::fill(gi, ax);
        R::fill(gi + ax + w, mw - 1 - ax);
    }
    auto srow = [&](int32_t q) { return src + static_cast<int64_t>(q) * srcStep; };
    auto drow = [&](int32_t y) { return dst + static_cast<int64_t>(y) * dstStep; };
    // A mask one element wide needs no row step: the column step writes dst.
    auto colOut = [&](int32_t i, int32_t y) { return mw == 1 ? drow(y) : g[i] + ax; };
    const T* rows[qx::filter::kSmallMaskMax + 1];
    for (int32_t y = 0; y < h;) {
        const int32_t q0 = y - ay;
        if (mh >= 2 && y + 1 < h && q0 >= 0 && q0 + mh <= h - 1) {
            for (int32_t i = 0; i <= mh; ++i) rows[i] = srow(q0 + i);
            steps.pair(rows, mh, colOut(0, y), colOut(1, y + 1), w);
            if (mw != 1) {
                steps.horz(g[0], mw, drow(y), w);
                steps.horz(g[1], mw, drow(y + 1), w);
            }
            y += 2;
        } else {
            const int32_t y0 = std::max(0, q0);
            const int32_t y1 = std::min(h - 1, q0 + mh - 1);
            for (int32_t q = y0; q <= y1; ++q) rows[q - y0] = srow(q);
            steps.vert(rows, y1 - y0 + 1, colOut(0, y), w);
            if (mw != 1) steps.horz(g[0], mw, drow(y), w);
            y += 1;
        }
    }
}

template <typename T, bool IsMax>
const qx::filter::MidSteps<T>& midSteps(SimdLevel level) {
    return stepsFor<qx::filter::MidSteps<T>, &qx::filter::MidBody<BaseVec<T, IsMax>>::steps,
                    &qx::filter::midStepsAvx2<T, IsMax>, &qx::filter::midStepsAvx512<T, IsMax>>(level);
}

// Masks with a side above kSmallMaskMax on integer images, separate source
// and destination (maxmin_mid.h): the column pass block by block from src
// into dst, each block's finished rows then through the row pass (the row
// padded with the border value into rowA, rowB the second row of the
// halving steps); a mask one row high takes the row pass from src alone.
// rowA and rowB hold w + mw - 1 elements each. The form is that of the level
// passed (the exported kernels: the usable one).
template <typename T, bool IsMax>
void filterMid(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, T* rowA, T* rowB,
               SimdLevel level) {
    using R = Rows<T, IsMax>;
    const qx::filter::MidSteps<T>& steps = midSteps<T, IsMax>(level);
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const int32_t mw = mask.width;
    const int32_t mh = mask.height;
    const int32_t ax = (mw - 1) >> 1;
    const int32_t ay = (mh - 1) >> 1;
    auto drow = [&](int64_t y) { return dst + y * dstStep; };
    auto rowPass = [&](const T* in, T* out) {
        R::fill(rowA, ax);
        std::memcpy(rowA + ax, in, sizeof(T) * static_cast<size_t>(w));
        R::fill(rowA + ax + w, mw - 1 - ax);
        steps.horz(rowA, rowB, mw, out, w);
    };
    if (mh == 1) {
        for (int64_t y = 0; y < h; ++y) rowPass(src + y * srcStep, drow(y));
        return;
    }
    // Blocks of mh rows from the one that holds the first window's first row
    // (-ay) to the one that holds the last window's (h - 1 - ay).
    const int64_t k = mh;
    const int64_t qLast = static_cast<int64_t>(h) - 1 - ay;
    for (int64_t c = -((ay + k - 1) / k); c * k <= qLast; ++c) {
        const int64_t b0 = c * k;
        steps.block(src, srcStep, dst, dstStep, h, mh, ay, b0, w);
        if (mw == 1) continue;
        const int64_t i0 = std::max<int64_t>(0, b0 + ay);
        const int64_t i1 = std::min<int64_t>(h, b0 + ay + k);
        for (int64_t i = i0; i < i1; ++i) rowPass(drow(i), drow(i));
    }
}

// Both passes in place on one image: rows, then columns in bands (or column
// by column where no band fits the scratch). Integer images take the row pass
// and the element-wise step of the column pass in the usable form of the
// mid-mask steps (the same elements), the row padded into the scratch's first
// half, the second half the other row of the halving steps.
template <typename T, bool IsMax>
void filterInPlace(T* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, LineInPlaceFn<T> lineI) {
    using R = Rows<T, IsMax>;
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const int32_t mw = mask.width;
    const int32_t ax = (mw - 1) >> 1;
    const int32_t ay = (mask.height - 1) >> 1;
    ApplyFn<T> apply = &R::apply;
    if constexpr (std::is_integral_v<T>) {
        const qx::filter::MidSteps<T>& steps = midSteps<T, IsMax>(qx::common::usableSimdLevel());
        apply = steps.pickInto;
        T* rowA = static_cast<T*>(buffer);
        T* rowB = rowA + scratchElements<T>(roi, mask) / 2;
        if (mw != 1)
            for (int32_t y = 0; y < h; ++y) {
                T* row = img + static_cast<int64_t>(y) * step;
                R::fill(rowA, ax);
                std::memcpy(rowA + ax, row, sizeof(T) * static_cast<size_t>(w));
                R::fill(rowA + ax + w, mw - 1 - ax);
                steps.horz(rowA, rowB, mw, row, w);
            }
    } else if (mw != 1) {
        for (int32_t y = 0; y < h; ++y) {
            T* row = img + static_cast<int64_t>(y) * step;
            rowPassDoubling<T, IsMax>(row, row, w, mw, ax, static_cast<T*>(buffer));
        }
    }
    if (mask.height == 1) return;
    if (columnPassInPlace<T, IsMax>(img, step, w, h, mask.height, ay, static_cast<T*>(buffer),
                                    scratchElements<T>(roi, mask), apply))
        return;
    for (int32_t x = 0; x < w; ++x) lineI(img + x, step, h, mask.height, ay, buffer);
}

// Small masks in place (mask height at most kSmallInPlaceHeight, so a window
// reaches at most one row up): per row the column extremum into the padded
// row g as above, then the original row, which the next output row still
// needs, into the scratch's second half (the row above the next one comes
// from there), then the row step from g into the image.
constexpr int32_t kSmallInPlaceHeight = 4;

template <typename T, bool IsMax>
void filterSmallInPlace(T* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, T* buffer, SimdLevel level) {
    using R = Rows<T, IsMax>;
    const qx::filter::SmallSteps<T>& steps = smallSteps<T, IsMax>(level);
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    const int32_t mw = mask.width;
    const int32_t mh = mask.height;
    const int32_t ax = (mw - 1) >> 1;
    const int32_t ay = (mh - 1) >> 1;
    T* g = buffer;
    T* saved = buffer + scratchElements<T>(roi, mask) / 2;
    R::fill(g, ax);
    R::fill(g + ax + w, mw - 1 - ax);
    auto row = [&](int32_t q) { return img + static_cast<int64_t>(q) * step; };
    const T* rows[qx::filter::kSmallMaskMax];
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = std::max(0, y - ay);
        const int32_t y1 = std::min(h - 1, y - ay + mh - 1);
        for (int32_t q = y0; q <= y1; ++q) rows[q - y0] = q < y ? saved : row(q);
        steps.vert(rows, y1 - y0 + 1, g + ax, w);
        if (ay > 0 && y + 1 < h) std::memcpy(saved, row(y), sizeof(T) * static_cast<size_t>(w));
        steps.horz(g, mw, row(y), w);
    }
}

template <typename T, bool IsMax>
bool smallInPlace(T* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer) {
    if constexpr (std::is_integral_v<T>) {
        if (mask.width <= qx::filter::kSmallMaskMax && mask.height <= kSmallInPlaceHeight) {
            filterSmallInPlace<T, IsMax>(img, step, roi, mask, static_cast<T*>(buffer), qx::common::usableSimdLevel());
            return true;
        }
    }
    return false;
}

// A mask side of at least 2 n - 1 reaches the whole line of n elements from
// every position (anchor and reach both n - 1 or more), exactly as 2 n - 1
// does. Sides whose index arithmetic (n + 2 side) would pass 32 bits take
// that side; every other side is kept, so its results stay bit for bit.
inline int32_t boundedSide(int32_t side, int32_t n) {
    const int64_t whole = 2 * static_cast<int64_t>(n) - 1;
    if (static_cast<int64_t>(n) + 2 * static_cast<int64_t>(side) <= INT32_MAX || side < whole) return side;
    return static_cast<int32_t>(whole);
}

inline QXBI_SIZE boundedMask(QXBI_SIZE roi, QXBI_SIZE mask) {
    return QXBI_SIZE{boundedSide(mask.width, roi.width), boundedSide(mask.height, roi.height)};
}

template <typename T, bool IsMax>
void filterC1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer,
               LineInPlaceFn<T> lineI) {
    const int32_t w = roi.width;
    const int32_t h = roi.height;
    if (w <= 0 || h <= 0 || mask.width < 1 || mask.height < 1) return;
    // The scratch holds elements of T: a block off their boundary is refused.
    if (!qx::common::alignedFor<T>(buffer)) return;
    mask = boundedMask(roi, mask);
    if (src == dst) {
        if (!smallInPlace<T, IsMax>(dst, dstStep, roi, mask, buffer))
            filterInPlace<T, IsMax>(dst, dstStep, roi, mask, buffer, lineI);
        return;
    }
    if constexpr (std::is_integral_v<T>) {
        if (mask.width <= qx::filter::kSmallMaskMax && mask.height <= qx::filter::kSmallMaskMax) {
            filterSmall<T, IsMax>(src, srcStep, dst, dstStep, roi, mask, static_cast<T*>(buffer),
                                  qx::common::usableSimdLevel());
            return;
        }
        T* rowA = static_cast<T*>(buffer);
        filterMid<T, IsMax>(src, srcStep, dst, dstStep, roi, mask, rowA, rowA + scratchElements<T>(roi, mask) / 2,
                            qx::common::usableSimdLevel());
        return;
    }
    const int32_t ax = (mask.width - 1) >> 1;
    const int32_t ay = (mask.height - 1) >> 1;
    if (mask.height == 1) {
        for (int32_t y = 0; y < h; ++y)
            rowPassDoubling<T, IsMax>(src + static_cast<int64_t>(y) * srcStep, dst + static_cast<int64_t>(y) * dstStep,
                                      w, mask.width, ax, static_cast<T*>(buffer));
        return;
    }
    columnPassRows<T, IsMax>(src, srcStep, dst, dstStep, w, h, mask.height, ay, static_cast<T*>(buffer));
    if (mask.width != 1)
        for (int32_t y = 0; y < h; ++y) {
            T* row = dst + static_cast<int64_t>(y) * dstStep;
            rowPassDoubling<T, IsMax>(row, row, w, mask.width, ax, static_cast<T*>(buffer));
        }
}

template <typename T, bool IsMax>
void filterC1IR(T* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, LineInPlaceFn<T> lineI) {
    if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;
    if (!qx::common::alignedFor<T>(buffer)) return;
    mask = boundedMask(roi, mask);
    if (!smallInPlace<T, IsMax>(srcDst, step, roi, mask, buffer))
        filterInPlace<T, IsMax>(srcDst, step, roi, mask, buffer, lineI);
}

}  // namespace

namespace qx::filter {

#define QX_SMALL_MASK(T)                                                                                        \
    void filterSmallMask(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, \
                         void* buffer, bool isMax, SimdLevel level) {                                           \
        if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;                     \
        if (isMax)                                                                                              \
            filterSmall<T, true>(src, srcStep, dst, dstStep, roi, mask, static_cast<T*>(buffer), level);        \
        else                                                                                                    \
            filterSmall<T, false>(src, srcStep, dst, dstStep, roi, mask, static_cast<T*>(buffer), level);       \
    }
QX_SMALL_MASK(uint8_t)
QX_SMALL_MASK(uint16_t)
QX_SMALL_MASK(int16_t)
#undef QX_SMALL_MASK

#define QX_MID_MASK(T)                                                                                                 \
    void filterMidMask(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, QXBI_SIZE mask, T* rowA, \
                       T* rowB, bool isMax, SimdLevel level) {                                                         \
        if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;                            \
        if (isMax)                                                                                                     \
            filterMid<T, true>(src, srcStep, dst, dstStep, roi, mask, rowA, rowB, level);                              \
        else                                                                                                           \
            filterMid<T, false>(src, srcStep, dst, dstStep, roi, mask, rowA, rowB, level);                             \
    }
QX_MID_MASK(uint8_t)
QX_MID_MASK(uint16_t)
QX_MID_MASK(int16_t)
#undef QX_MID_MASK

#define QX_SMALL_MASK_I(T)                                                                                     \
    void filterSmallMaskInPlace(T* img, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer, bool isMax, \
                                SimdLevel level) {                                                             \
        if (roi.width <= 0 || roi.height <= 0 || mask.width < 1 || mask.height < 1) return;                    \
        if (isMax)                                                                                             \
            filterSmallInPlace<T, true>(img, step, roi, mask, static_cast<T*>(buffer), level);                 \
        else                                                                                                   \
            filterSmallInPlace<T, false>(img, step, roi, mask, static_cast<T*>(buffer), level);                \
    }
QX_SMALL_MASK_I(uint8_t)
QX_SMALL_MASK_I(uint16_t)
QX_SMALL_MASK_I(int16_t)
#undef QX_SMALL_MASK_I

}  // namespace qx::filter

#define QX_MAXMIN_SIZE(op, t)                                                                                     \
    void _QXBI_Filter##op##BufferSize_##t(QXBI_SIZE roi, QXBI_SIZE mask, uint64_t* size) {                        \
        QXBI_FLT_VanherkBufferSize_##t(std::max(roi.width, roi.height), std::max(mask.width, mask.height), size); \
    }

#define QX_MAXMIN_C1R(op, isMax, t, T)                                                                       \
    void _QXBI_Filter##op##_##t##_C1R(const T* src, int32_t srcStep, T* dst, int32_t dstStep, QXBI_SIZE roi, \
                                      QXBI_SIZE mask, void* buffer) {                                        \
        filterC1R<T, isMax>(src, srcStep, dst, dstStep, roi, mask, buffer, QXBI_FLT_Vanherk##op##_##t##_I);  \
    }

#define QX_MAXMIN_C1IR(op, isMax, t, T)                                                                        \
    void _QXBI_Filter##op##_##t##_C1IR(T* srcDst, int32_t step, QXBI_SIZE roi, QXBI_SIZE mask, void* buffer) { \
        filterC1IR<T, isMax>(srcDst, step, roi, mask, buffer, QXBI_FLT_Vanherk##op##_##t##_I);                 \
    }

#define QX_MAXMIN_TYPE(t, T)       \
    QX_MAXMIN_SIZE(Max, t)         \
    QX_MAXMIN_SIZE(Min, t)         \
    QX_MAXMIN_C1R(Max, true, t, T) \
    QX_MAXMIN_C1R(Min, false, t, T)

extern "C" {
QX_MAXMIN_TYPE(8u, uint8_t)
QX_MAXMIN_TYPE(16u, uint16_t)
QX_MAXMIN_TYPE(16s, int16_t)
QX_MAXMIN_TYPE(32f, float)
QX_MAXMIN_TYPE(64f, double)
QX_MAXMIN_C1IR(Max, true, 8u, uint8_t)
QX_MAXMIN_C1IR(Min, false, 8u, uint8_t)
QX_MAXMIN_C1IR(Max, true, 16s, int16_t)
QX_MAXMIN_C1IR(Min, false, 16s, int16_t)
QX_MAXMIN_C1IR(Max, true, 32f, float)
QX_MAXMIN_C1IR(Min, false, 32f, float)
}
