// Sorting kernels, entry points and selection against std::sort,
// std::partial_sort and std::nth_element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qxbs_sort_internal.h"
#include "qxbs_stat.h"

namespace {

// Input patterns for the sorting tests. Sorted, reversed, all-equal and organ-pipe inputs exercise
// ordered and duplicate-heavy cases that random data rarely produces.
enum class Shape { kRandom, kFewValues, kSorted, kReversed, kAllEqual, kOrgan };

// Every Shape is listed here, so loops over kShapes run each kernel on all six patterns.
const Shape kShapes[] = {Shape::kRandom,   Shape::kFewValues, Shape::kSorted,
                         Shape::kReversed, Shape::kAllEqual,  Shape::kOrgan};

// Builds n values from a seeded mt19937, so the same shape, n and seed always give the same
// vector. Every element is drawn first, and the shape then reorders or overwrites the values.
// Floating types get an integer in [-50000, 50000] divided by 16, which is exact and covers
// negatives and fractions; for example, a draw of 0 gives -50000/16 = -3125. Integer types take
// the raw 32-bit draw, narrowed by the cast.
template <typename T>
std::vector<T> make(Shape shape, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(static_cast<size_t>(n));
    for (auto& x : v) {
        if constexpr (std::is_floating_point_v<T>)
            x = static_cast<T>(static_cast<int>(rng() % 100001) - 50000) / T(16);
        else
            x = static_cast<T>(rng());
    }
    switch (shape) {
        case Shape::kRandom:
            break;
        case Shape::kFewValues:
            // Overwrites with fresh draws in {0, 1, 2}, so nearly every element has many
            // duplicates.
            for (auto& x : v) x = static_cast<T>(rng() % 3);
            break;
        case Shape::kSorted:
            std::sort(v.begin(), v.end());
            break;
        case Shape::kReversed:
            std::sort(v.begin(), v.end(), std::greater<T>());
            break;
        case Shape::kAllEqual:
            std::fill(v.begin(), v.end(), static_cast<T>(7));
            break;
        case Shape::kOrgan:  // ascending then descending
            // The first n/2 values ascend and the rest descend. With n = 1, n/2 is 0, so the
            // single element falls in the descending half.
            std::sort(v.begin(), v.begin() + n / 2);
            std::sort(v.begin() + n / 2, v.end(), std::greater<T>());
            break;
    }
    return v;
}

// Each range kernel is run on the middle of a buffer that has kGuard extra elements on each side.
constexpr int kGuard = 5;  // elements on each side of the range that must stay untouched

// Runs kernel(a, lo, hi) on a buffer with guards and compares the range with
// std::sort in the requested order.
template <typename T, typename Kernel>
void checkRangeSort(Kernel kernel, bool desc, int n, const std::string& what) {
    // Returns at the first shape that fails, because ASSERT_EQ is fatal.
    for (Shape shape : kShapes) {
        // The guards get random values from a fixed seed, so they generally differ from the body
        // values and any stray write shows up.
        std::vector<T> buf = make<T>(Shape::kRandom, n + 2 * kGuard, 99);
        const std::vector<T> body = make<T>(shape, n, static_cast<uint32_t>(n) * 7 + 1);
        std::copy(body.begin(), body.end(), buf.begin() + kGuard);
        // The whole buffer, guards included, is copied and only the middle is sorted. Comparing
        // entire vectors therefore also checks that the guards are untouched.
        std::vector<T> want = buf;
        if (desc)
            std::sort(want.begin() + kGuard, want.begin() + kGuard + n, std::greater<T>());
        else
            std::sort(want.begin() + kGuard, want.begin() + kGuard + n);
        // The kernel is called with lo = kGuard and hi = kGuard + n and must sort exactly n
        // elements, so hi is exclusive.
        kernel(buf.data(), kGuard, kGuard + n);
        ASSERT_EQ(buf, want) << what << " n=" << n << " shape=" << static_cast<int>(shape);
    }
}

// Function-pointer table for one element type. QXBS_MAKE_KERNELS fills it by position, so the
// field order here must match the macro's list.
template <typename T>
struct Kernels {
    // Range kernels take (array, lo, hi) with hi exclusive.
    void (*insertA)(T*, int32_t, int32_t);
    void (*insertD)(T*, int32_t, int32_t);
    void (*heapA)(T*, int32_t, int32_t);
    void (*heapD)(T*, int32_t, int32_t);
    void (*introA)(T*, int32_t, int32_t);
    void (*introD)(T*, int32_t, int32_t);
    // The fourth argument is k, the number of leading positions that must receive the smallest (or
    // largest) values in order.
    void (*partialA)(T*, int32_t, int32_t, int32_t);
    void (*partialD)(T*, int32_t, int32_t, int32_t);
    // Copying entry points take (source, destination, length).
    void (*sortA)(const T*, T*, int32_t);
    void (*sortD)(const T*, T*, int32_t);
    // In-place entry points take (array, length) and work on indices 0 to length-1.
    void (*sortAI)(T*, int32_t);
    void (*sortDI)(T*, int32_t);
    // Status-returning entry points; CheckChecked fixes which errors they report.
    QXB_ALG_STATUS (*checkedA)(const T*, T*, int32_t);
    QXB_ALG_STATUS (*checkedDI)(T*, int32_t);
    // Takes (array, lo, hi, rank), with hi inclusive and a 1-based rank, and returns the index
    // where the rank-th smallest value ends up.
    int32_t (*select)(T*, int32_t, int32_t, int32_t);
};

template <typename T>
void CheckAllSorts(const Kernels<T>& k, const char* type) {
    const std::string t = type;
    // Sizes cluster around 64 and 129 to cover both sides of small-size boundaries. Insertion sort
    // is tested only up to 1000 elements, while the other kernels also get 10000.
    for (int n : {0, 1, 2, 3, 17, 63, 64, 65, 66, 129, 1000}) {
        checkRangeSort<T>(k.insertA, false, n, t + " insert asc");
        checkRangeSort<T>(k.insertD, true, n, t + " insert desc");
    }
    for (int n : {0, 1, 2, 3, 17, 63, 64, 65, 66, 129, 1000, 10000}) {
        checkRangeSort<T>(k.heapA, false, n, t + " heap asc");
        checkRangeSort<T>(k.heapD, true, n, t + " heap desc");
        checkRangeSort<T>(k.introA, false, n, t + " intro asc");
        checkRangeSort<T>(k.introD, true, n, t + " intro desc");
        // Entry points work on 0..n-1.
        checkRangeSort<T>([&](T* a, int32_t lo, int32_t hi) { k.sortAI(a + lo, hi - lo); }, false, n,
                          t + " sort_I asc");
        checkRangeSort<T>([&](T* a, int32_t lo, int32_t hi) { k.sortDI(a + lo, hi - lo); }, true, n,
                          t + " sort_I desc");
        checkRangeSort<T>(
            [&](T* a, int32_t lo, int32_t hi) {
                // The source is copied into its own vector so that source and destination are
                // distinct buffers. The result is written back in place, where checkRangeSort
                // compares it.
                const std::vector<T> src(a + lo, a + hi);
                k.sortA(src.data(), a + lo, hi - lo);
            },
            false, n, t + " sort copy asc");
        checkRangeSort<T>(
            [&](T* a, int32_t lo, int32_t hi) {
                const std::vector<T> src(a + lo, a + hi);
                k.sortD(src.data(), a + lo, hi - lo);
            },
            true, n, t + " sort copy desc");
    }
}

template <typename T>
void CheckPartial(const Kernels<T>& k, const char* type) {
    for (int n : {1, 10, 64, 65, 300}) {
        // The k values cover one element, a few, just over half, and the whole range.
        for (int kk : {1, 3, n / 2 + 1, n}) {
            // This skips only the case n = 1 with k = 3. For n >= 1, n/2 + 1 never exceeds n.
            if (kk > n) continue;
            for (bool desc : {false, true}) {
                std::vector<T> buf = make<T>(Shape::kRandom, n + 2 * kGuard, static_cast<uint32_t>(n + kk));
                const std::vector<T> before = buf;
                (desc ? k.partialD : k.partialA)(buf.data(), kGuard, kGuard + n, kk);
                std::vector<T> want(before.begin() + kGuard, before.begin() + kGuard + n);
                if (desc)
                    std::partial_sort(want.begin(), want.begin() + kk, want.end(), std::greater<T>());
                else
                    std::partial_sort(want.begin(), want.begin() + kk, want.end());
                // Only the first kk values are checked against std::partial_sort, because the
                // order of the rest is unspecified there.
                for (int i = 0; i < kk; ++i)
                    ASSERT_EQ(buf[static_cast<size_t>(kGuard + i)], want[static_cast<size_t>(i)])
                        << type << " n=" << n << " k=" << kk;
                // The rest of the range and the guards keep their old contents.
                for (size_t i = 0; i < buf.size(); ++i)
                    if (i < static_cast<size_t>(kGuard) || i >= static_cast<size_t>(kGuard + kk)) {
                        // Every position outside [kGuard, kGuard + kk), including the tail of the
                        // range and both guards, must keep its original value.
                        ASSERT_EQ(buf[i], before[i]) << type << " n=" << n << " k=" << kk << " i=" << i;
                    }
            }
        }
    }
}

template <typename T>
void CheckSelect(const Kernels<T>& k, const char* type) {
    for (int n : {1, 2, 63, 64, 65, 66, 200, 10000}) {
        for (Shape shape : kShapes) {
            const std::vector<T> body = make<T>(shape, n, static_cast<uint32_t>(n) + 5);
            std::vector<T> sorted = body;
            std::sort(sorted.begin(), sorted.end());
            // Ranks 1, n and the median are always tested. Below 70 elements, every rank is tested
            // as well, so 1 and n appear twice.
            std::vector<int> ranks = {1, n, (n + 1) / 2};
            if (n < 70)
                for (int r = 1; r <= n; ++r) ranks.push_back(r);
            for (int r : ranks) {
                // Guards are filled with the constant 3 and checked for that exact value
                // afterwards.
                std::vector<T> buf(static_cast<size_t>(n + 2 * kGuard), T(3));
                std::copy(body.begin(), body.end(), buf.begin() + kGuard);
                // Unlike the sort kernels, selection takes an inclusive hi.
                const int32_t lo = kGuard, hi = kGuard + n - 1;
                const int32_t pos = k.select(buf.data(), lo, hi, r);
                // The selected element must land at its sorted position, which is offset lo + rank
                // - 1.
                ASSERT_EQ(pos, lo + r - 1);
                std::vector<T> nth = body;
                std::nth_element(nth.begin(), nth.begin() + (r - 1), nth.end());
                ASSERT_EQ(buf[static_cast<size_t>(pos)], nth[static_cast<size_t>(r - 1)])
                    << type << " n=" << n << " k=" << r;
                // The result must be partitioned: nothing before pos is greater, and nothing after
                // pos is smaller.
                for (int32_t i = lo; i < pos; ++i)
                    ASSERT_LE(buf[static_cast<size_t>(i)], buf[static_cast<size_t>(pos)]);
                for (int32_t i = pos + 1; i <= hi; ++i)
                    ASSERT_GE(buf[static_cast<size_t>(i)], buf[static_cast<size_t>(pos)]);
                // Sorting the selected range and comparing it with the sorted input proves the
                // range is a permutation, with no values lost or duplicated.
                std::vector<T> range(buf.begin() + lo, buf.begin() + hi + 1);
                std::sort(range.begin(), range.end());
                ASSERT_EQ(range, sorted);  // a permutation of the input
                for (int i = 0; i < kGuard; ++i) {
                    ASSERT_EQ(buf[static_cast<size_t>(i)], T(3));
                    ASSERT_EQ(buf[buf.size() - 1 - static_cast<size_t>(i)], T(3));
                }
                // For ranges of at most 64 elements, the test requires that selection leaves the
                // whole range fully sorted.
                if (n <= 64) {
                    ASSERT_TRUE(std::is_sorted(buf.begin() + lo, buf.begin() + hi + 1));
                }
            }
        }
    }
}

// A null pointer is reported even when the size is 0. The null check therefore comes before the
// size check.
template <typename T>
void CheckChecked(const Kernels<T>& k) {
    T one[1] = {T(4)};
    T out[1] = {T(0)};
    EXPECT_EQ(k.checkedA(one, out, 1), QXB_STS_OK);
    EXPECT_EQ(out[0], T(4));
    // A length of 0 is an error for the checked entry point, not a no-op.
    EXPECT_EQ(k.checkedA(one, out, 0), QXB_STS_ERR_SIZE);
    EXPECT_EQ(k.checkedA(one, nullptr, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(k.checkedA(nullptr, out, 0), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(k.checkedDI(nullptr, 3), QXB_STS_ERR_NULL_PTR);
    // A negative length with a valid pointer gives ERR_SIZE.
    EXPECT_EQ(k.checkedDI(one, -1), QXB_STS_ERR_SIZE);
    T two[2] = {T(1), T(2)};
    // Sorting {1, 2} in place in descending order must give {2, 1}.
    EXPECT_EQ(k.checkedDI(two, 2), QXB_STS_OK);
    EXPECT_EQ(two[0], T(2));
}

// The last three distinct names are the public status-returning functions, which have no leading
// underscore. The order of the list must match the fields of Kernels.
#define QXBS_MAKE_KERNELS(t)                                                                                          \
    {                                                                                                                 \
        _QXBS_InsertSortAscend_##t, _QXBS_InsertSortDescend_##t, _QXBS_HeapSortAscend_##t, _QXBS_HeapSortDescend_##t, \
            _QXBS_IntroSortAscend_##t, _QXBS_IntroSortDescend_##t, _QXBS_PartialSortAscend_##t,                       \
            _QXBS_PartialSortDescend_##t, _QXBS_SortAscend_##t, _QXBS_SortDescend_##t, _QXBS_SortAscend_##t##_I,      \
            _QXBS_SortDescend_##t##_I, QXBS_SortAscend_##t, QXBS_SortDescend_##t##_I, _QXBS_QuickSelect_##t           \
    }

// Generates two tests per element type: the sort and partial-sort checks with the checked entry
// points, and the selection checks.
#define QXBS_TYPE_TESTS(t, T)                      \
    TEST(QxbsSort, AllKernels_##t) {               \
        const Kernels<T> k = QXBS_MAKE_KERNELS(t); \
        CheckAllSorts(k, #t);                      \
        CheckPartial(k, #t);                       \
        CheckChecked(k);                           \
    }                                              \
    TEST(QxbsSelect, QuickSelect_##t) {            \
        const Kernels<T> k = QXBS_MAKE_KERNELS(t); \
        CheckSelect(k, #t);                        \
    }

// One set of tests for each of the six element types with full kernel tables. Bytes are covered
// separately below.
QXBS_TYPE_TESTS(16s, int16_t)
QXBS_TYPE_TESTS(16u, uint16_t)
QXBS_TYPE_TESTS(32s, int32_t)
QXBS_TYPE_TESTS(32u, uint32_t)
QXBS_TYPE_TESTS(32f, float)
QXBS_TYPE_TESTS(64f, double)

TEST(QxbsSort, Bytes) {
    for (int n : {0, 1, 2, 17, 63, 64, 65, 66, 1000, 10000}) {
        // Insertion sort is capped at 1000 elements, so the 10000 case repeats n = 1000 for it.
        checkRangeSort<uint8_t>(_QXBS_InsertSortAscend_8u, false, std::min(n, 1000), "8u insert asc");
        checkRangeSort<uint8_t>(_QXBS_InsertSortDescend_8u, true, std::min(n, 1000), "8u insert desc");
        checkRangeSort<uint8_t>(_QXBS_CountSortAscend_8u, false, n, "8u count asc");
        checkRangeSort<uint8_t>(_QXBS_CountSortDescend_8u, true, n, "8u count desc");
        checkRangeSort<uint8_t>([](uint8_t* a, int32_t lo, int32_t hi) { _QXBS_SortAscend_8u_I(a + lo, hi - lo); },
                                false, n, "8u sort_I asc");
        checkRangeSort<uint8_t>([](uint8_t* a, int32_t lo, int32_t hi) { _QXBS_SortDescend_8u_I(a + lo, hi - lo); },
                                true, n, "8u sort_I desc");
        checkRangeSort<uint8_t>(
            [](uint8_t* a, int32_t lo, int32_t hi) {
                const std::vector<uint8_t> src(a + lo, a + hi);
                // For an empty range, a is passed as the source so the pointer is non-null and the
                // size check is the one reached. Because nothing is written, the comparison in
                // checkRangeSort still passes.
                if (hi > lo) {
                    EXPECT_EQ(QXBS_SortDescend_8u(src.data(), a + lo, hi - lo), QXB_STS_OK);
                } else {
                    EXPECT_EQ(QXBS_SortDescend_8u(a, a + lo, hi - lo), QXB_STS_ERR_SIZE);
                }
            },
            true, n, "8u checked copy desc");
    }
    // Counting partial sort: the first k values in order; a range shorter than
    // k is written whole.
    std::vector<uint8_t> a = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 77};
    // Range [0, 10) with k = 3: positions 0 to 2 become 0, 1, 2, the rest of the range is
    // unchanged, and index 10 lies outside the range.
    _QXBS_CountPartialSortAscend_8u(a.data(), 0, 10, 3);
    EXPECT_EQ(a, (std::vector<uint8_t>{0, 1, 2, 6, 5, 4, 3, 2, 1, 0, 77}));
    a = {5, 1, 5, 200, 77};
    // Here k = 10 exceeds the range length of 4, so all four values are written in descending
    // order as 200, 5, 5, 1. The 77 outside the range stays.
    _QXBS_CountPartialSortDescend_8u(a.data(), 0, 4, 10);
    EXPECT_EQ(a, (std::vector<uint8_t>{200, 5, 5, 1, 77}));
    a = {3, 3, 9, 1, 2, 0};
    // Range [1, 5) holds {3, 9, 1, 2}. With k = 2, the two largest values 9 and 3 go to positions
    // 1 and 2, positions 3 and 4 keep 1 and 2, and indices 0 and 5 are outside the range.
    _QXBS_CountPartialSortDescend_8u(a.data(), 1, 5, 2);
    EXPECT_EQ(a, (std::vector<uint8_t>{3, 9, 3, 1, 2, 0}));
    // CheckPartial reads only partialA and partialD, so every other field can be null.
    CheckPartial<uint8_t>(
        Kernels<uint8_t>{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, _QXBS_PartialSortAscend_8u,
                         _QXBS_PartialSortDescend_8u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        "8u");
}

TEST(QxbsSort, PartExamples) {
    std::vector<int16_t> a = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // Only the first three positions change; the other seven keep their descending input.
    _QXBS_PartialSortAscend_16s(a.data(), 0, 10, 3);
    EXPECT_EQ(a, (std::vector<int16_t>{0, 1, 2, 6, 5, 4, 3, 2, 1, 0}));
    std::vector<int32_t> b(25);
    // Indices 5 to 19 hold 95 down to 81. Sorting them ascending puts 81 + (i - 5) at index i, so
    // index 5 gets 81 and index 19 gets 95.
    for (int i = 0; i < 25; ++i) b[static_cast<size_t>(i)] = 100 - i;
    _QXBS_HeapSortAscend_32s(b.data(), 5, 20);
    for (int i = 0; i < 25; ++i) {
        if (i < 5 || i >= 20)
            EXPECT_EQ(b[static_cast<size_t>(i)], 100 - i);
        else
            EXPECT_EQ(b[static_cast<size_t>(i)], 81 + (i - 5));
    }
    // 64 and 65 bytes: insertion and counting sort agree.
    std::vector<uint8_t> s(65);
    std::mt19937 rng(5);
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> d64(64), d65(65);
    // The 64-element call reads only the first 64 source bytes, so its reference w64 is built from
    // that same prefix.
    _QXBS_SortAscend_8u(s.data(), d64.data(), 64);
    _QXBS_SortAscend_8u(s.data(), d65.data(), 65);
    std::vector<uint8_t> w64(s.begin(), s.begin() + 64), w65 = s;
    std::sort(w64.begin(), w64.end());
    std::sort(w65.begin(), w65.end());
    EXPECT_EQ(d64, w64);
    EXPECT_EQ(d65, w65);
}

// Insertion sort keeps equal elements in order; -0.0 and +0.0 compare equal
// but can be told apart.
TEST(QxbsSort, InsertionSortIsStable) {
    // The zeros appear as +0, -0, +0, -0 in input order. A stable ascending sort must keep that
    // order after -1.0, which the sign-bit checks at positions 1 to 4 verify.
    std::vector<double> a = {0.0, -0.0, 1.0, 0.0, -0.0, -1.0};
    _QXBS_InsertSortAscend_64f(a.data(), 0, 6);
    EXPECT_EQ(a[0], -1.0);
    EXPECT_FALSE(std::signbit(a[1]));
    EXPECT_TRUE(std::signbit(a[2]));
    EXPECT_FALSE(std::signbit(a[3]));
    EXPECT_TRUE(std::signbit(a[4]));
}

// Selection on 81 values of which 60 are 0.
TEST(QxbsSelect, ManyDuplicates) {
    std::mt19937 rng(81);
    std::vector<int32_t> base(81, 0);
    // Only 21 writes change values, and a repeated index overwrites an earlier write. So at least
    // 60 zeros remain, and the nonzero values are in 1 to 255.
    for (int i = 0; i < 21; ++i) base[static_cast<size_t>(rng() % 81)] = static_cast<int32_t>(1 + rng() % 255);
    std::vector<int32_t> sorted = base;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 1; k <= 81; ++k) {
        std::vector<int32_t> a = base;
        // hi = 80 is inclusive, so all 81 values are searched for each rank.
        const int32_t p = _QXBS_QuickSelect_32s(a.data(), 0, 80, k);
        ASSERT_EQ(a[static_cast<size_t>(p)], sorted[static_cast<size_t>(k - 1)]);
        for (int i = 0; i < p; ++i) ASSERT_LE(a[static_cast<size_t>(i)], a[static_cast<size_t>(p)]);
    }
}

// NaN values may land anywhere, but the float sorts and selection must stay
// inside their range and terminate.
TEST(QxbsSort, NanStaysInRange) {
    std::mt19937 rng(13);
    for (int n : {65, 200, 5000}) {
        std::vector<float> buf(static_cast<size_t>(n + 2 * kGuard), 1.0f);
        for (int i = 0; i < n; ++i)
            buf[static_cast<size_t>(kGuard + i)] = (rng() % 4 == 0) ? std::nanf("") : static_cast<float>(rng() % 50);
        for (int round = 0; round < 4; ++round) {
            std::vector<float> a = buf;
            if (round == 0) _QXBS_IntroSortAscend_32f(a.data(), kGuard, kGuard + n);
            if (round == 1) _QXBS_IntroSortDescend_32f(a.data(), kGuard, kGuard + n);
            // Selection uses an inclusive hi and the middle rank n/2.
            if (round == 2) _QXBS_QuickSelect_32f(a.data(), kGuard, kGuard + n - 1, n / 2);
            if (round == 3) _QXBS_HeapSortDescend_32f(a.data(), kGuard, kGuard + n);
            for (int i = 0; i < kGuard; ++i) {
                EXPECT_EQ(a[static_cast<size_t>(i)], 1.0f);
                EXPECT_EQ(a[a.size() - 1 - static_cast<size_t>(i)], 1.0f);
            }
            // The guards hold 1.0, not NaN, so an equal NaN count over the whole buffer means the
            // range's NaNs were neither lost nor duplicated.
            int nans = 0;
            for (float v : a) nans += std::isnan(v) ? 1 : 0;
            int want = 0;
            for (float v : buf) want += std::isnan(v) ? 1 : 0;
            EXPECT_EQ(nans, want);
        }
    }
}

}  // namespace

// The 16-bit entry points take a radix path from 512 elements on; the
// introspective sort kernel is the reference. Sizes straddle the switch,
// values cover the type's extremes, and the skewed case crowds one high byte
// so that both the counted and the insertion-sorted buckets occur.
template <typename T>
void CheckRadixAgainstIntro(void (*sortI)(T*, int32_t), void (*sortCopy)(const T*, T*, int32_t),
                            void (*intro)(T*, int32_t, int32_t), const char* what) {
    // kMin and kMax bound variant 1. For int16_t, it produces -32768 to -32766 and 32765 to 32767.
    constexpr T kMin = std::numeric_limits<T>::min(), kMax = std::numeric_limits<T>::max();
    for (int n : {511, 512, 513, 4097, 100003}) {
        for (int variant = 0; variant < 4; ++variant) {
            // Each size and variant has its own seed, so a failure can be reproduced from the
            // message.
            std::mt19937 rng(static_cast<uint32_t>(n * 7 + variant));
            std::vector<T> in(static_cast<size_t>(n));
            for (auto& x : in) {
                const uint32_t r = rng();
                switch (variant) {
                    case 0:  // uniform over the whole type
                        // The cast keeps the low 16 bits of the 32-bit draw.
                        x = static_cast<T>(r);
                        break;
                    case 1:  // only the extremes and their neighbours
                        x = (r & 1) ? static_cast<T>(kMin + static_cast<T>((r >> 1) % 3))
                                    : static_cast<T>(kMax - static_cast<T>((r >> 1) % 3));
                        break;
                    case 2:  // one high byte crowded, a few others sparse
                        // Seven draws in eight give 0x1200 plus one byte, which share a single
                        // high byte. The rest take the narrowed value of r >> 4, spread across the
                        // type.
                        x = (r % 8) ? static_cast<T>(0x1200 + static_cast<int>((r >> 8) & 0xFF))
                                    : static_cast<T>(r >> 4);
                        break;
                    default:  // few distinct values around zero and the sign change
                        // Values are -2 to 2. For uint16_t, -2 and -1 wrap to 65534 and 65535, so
                        // this variant mixes the smallest and largest values.
                        x = static_cast<T>(static_cast<int>(r % 5) - 2);
                        break;
                }
            }
            std::vector<T> ref = in, got = in, copy(in.size());
            // The introspective sort kernel, on its full range [0, n), is the reference for both
            // entry points.
            intro(ref.data(), 0, n);
            sortI(got.data(), n);
            sortCopy(in.data(), copy.data(), n);
            EXPECT_EQ(got, ref) << what << " in place, n=" << n << " variant " << variant;
            EXPECT_EQ(copy, ref) << what << " copying, n=" << n << " variant " << variant;
        }
    }
}

// Covers both signednesses and both orders, in place and copying.
TEST(QxbsSort, RadixPathEqualsIntroSort) {
    CheckRadixAgainstIntro<int16_t>(_QXBS_SortAscend_16s_I, _QXBS_SortAscend_16s, _QXBS_IntroSortAscend_16s, "16s asc");
    CheckRadixAgainstIntro<int16_t>(_QXBS_SortDescend_16s_I, _QXBS_SortDescend_16s, _QXBS_IntroSortDescend_16s,
                                    "16s desc");
    CheckRadixAgainstIntro<uint16_t>(_QXBS_SortAscend_16u_I, _QXBS_SortAscend_16u, _QXBS_IntroSortAscend_16u,
                                     "16u asc");
    CheckRadixAgainstIntro<uint16_t>(_QXBS_SortDescend_16u_I, _QXBS_SortDescend_16u, _QXBS_IntroSortDescend_16u,
                                     "16u desc");
}

// Quick-select over an element that counts its comparisons.
namespace {

// Counts every comparison made on Counted values. It is reset before each selection.
int64_t gComparisons = 0;

struct Counted {
    int32_t v;
};
// Each operator increments the counter through the comma operator and then returns the plain
// int32_t comparison.
bool operator<(Counted a, Counted b) { return ++gComparisons, a.v < b.v; }
bool operator>(Counted a, Counted b) { return ++gComparisons, a.v > b.v; }
bool operator<=(Counted a, Counted b) { return ++gComparisons, a.v <= b.v; }
bool operator>=(Counted a, Counted b) { return ++gComparisons, a.v >= b.v; }

// Ranges of equal or few distinct keys: a partition with such a pivot splits
// off little more than the pivot itself, so an unbounded selection makes a
// number of comparisons quadratic in the range (minutes for a million equal
// depths). The count must stay within a small multiple of n log2 n, and the
// result must still be the k-th smallest with nothing larger before it and
// nothing smaller after it.
TEST(QxbsSelect, EqualKeysKeepComparisonsNearNLogN) {
    const int n = 20000;
    // For n = 20000, log2 n is about 14.29, so the bound is roughly 4.57 million comparisons.
    const double bound = 16.0 * n * std::log2(static_cast<double>(n));
    for (int pattern = 0; pattern < 5; ++pattern) {
        std::vector<int32_t> base(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (pattern) {
                case 0:  // all equal
                    base[static_cast<size_t>(i)] = 7;
                    break;
                case 1:  // two values alternating
                    base[static_cast<size_t>(i)] = i & 1;
                    break;
                case 2:  // mostly zero, a few others (a sparse depth map)
                    // Every 97th index holds its own index. Index 0 holds 0 either way.
                    base[static_cast<size_t>(i)] = (i % 97 == 0) ? i : 0;
                    break;
                case 3:  // sorted
                    base[static_cast<size_t>(i)] = i;
                    break;
                default:  // organ pipe
                    // The values rise from 0 to 9999 and then fall from 10000 at i = n/2 to 1 at
                    // the last index.
                    base[static_cast<size_t>(i)] = i < n / 2 ? i : n - i;
                    break;
            }
        }
        std::vector<int32_t> sorted = base;
        std::sort(sorted.begin(), sorted.end());
        for (int k : {1, n / 4, n / 2, n - 1, n}) {
            std::vector<Counted> a(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)].v = base[static_cast<size_t>(i)];
            gComparisons = 0;
            // Calls the quickSelect template directly so that it compares Counted values. As with
            // the typed kernels, hi is inclusive.
            const int32_t p = qx::base::sorting::quickSelect(a.data(), 0, n - 1, k);
            // The bound check is non-fatal, so the correctness checks that follow still run when
            // the comparison count is exceeded.
            EXPECT_LE(static_cast<double>(gComparisons), bound) << "pattern " << pattern << " k " << k;
            ASSERT_EQ(p, k - 1);
            const int32_t v = a[static_cast<size_t>(p)].v;
            ASSERT_EQ(v, sorted[static_cast<size_t>(k - 1)]) << "pattern " << pattern << " k " << k;
            for (int i = 0; i < p; ++i) ASSERT_LE(a[static_cast<size_t>(i)].v, v);
            for (int i = p + 1; i < n; ++i) ASSERT_GE(a[static_cast<size_t>(i)].v, v);
        }
    }
}

}  // namespace
