// Hostile callers of the linear-algebra and geometry area: index ranges at the
// ends of the 32-bit range, NaN and infinite input that must not come back as
// a result with status 0, and probabilities outside [0, 1]. Buffers have
// exactly the reported size; UBSan watches the index and count arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prcv_fundam_internal.h"
#include "prds_sort.h"
#include "prm_equa.h"
#include "prm_matrix.h"
#include "prm_test_util.h"

using qxtest::ExactBuffer;

namespace {

template <class T>
constexpr T kNaN = std::numeric_limits<T>::quiet_NaN();
template <class T>
constexpr T kInf = std::numeric_limits<T>::infinity();

template <class T>
bool allFinite(const T* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Sorts of ranges that touch INT32_MIN or INT32_MAX: the caller's pointer
// stands so far before (or after) a small array that a[lo..hi] is that
// array. The partition ends next to a bound and the next range (or the index
// after the last element) must not be formed past it.

// A view of `n` values as a[lo..lo + n - 1].
template <class T>
T* shifted(T* base, int32_t lo) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) - static_cast<intptr_t>(lo) * sizeof(T));
}

template <class T>
void quickSortAt(int32_t lo, bool ascend, std::vector<T> values) {
    const int32_t n = static_cast<int32_t>(values.size());
    std::vector<int32_t> idx(values.size());
    for (int32_t i = 0; i < n; ++i) idx[i] = i;
    std::vector<T> want = values;
    std::sort(want.begin(), want.end());
    if (!ascend) std::reverse(want.begin(), want.end());
    T* a = shifted(values.data(), lo);
    int32_t* ix = shifted(idx.data(), lo);
    const int32_t hi = lo + (n - 1);
    if (sizeof(T) == 4) {
        auto* f = reinterpret_cast<float*>(a);
        ascend ? PRDS_SORT_QuickSortAscend_32f(lo, hi, f, ix) : PRDS_SORT_QuickSortDescend_32f(lo, hi, f, ix);
    } else {
        auto* d = reinterpret_cast<double*>(a);
        ascend ? PRDS_SORT_QuickSortAscend_64f(lo, hi, d, ix) : PRDS_SORT_QuickSortDescend_64f(lo, hi, d, ix);
    }
    EXPECT_EQ(values, want) << "lo " << lo;
}

TEST(GeometryHostile, QuickSortsAtTheEndsOfTheIndexRange) {
    // The pivot lands last (the largest first) or first (the smallest first).
    const std::vector<std::vector<double>> inputs = {{3, 2, 1}, {1, 2, 3}, {2, 3, 1}, {5, 1, 4, 2, 3}, {4, 4, 4}};
    for (const auto& in : inputs)
        for (int32_t lo : {INT32_MAX - static_cast<int32_t>(in.size()) + 1, INT32_MIN})
            for (bool ascend : {true, false}) {
                quickSortAt<double>(lo, ascend, in);
                quickSortAt<float>(lo, ascend, std::vector<float>(in.begin(), in.end()));
            }
}

TEST(GeometryHostile, MergeSortUpToTheLastIndex) {
    const std::vector<double> in = {4, -1, 3, 3, 0.5};
    const int32_t n = static_cast<int32_t>(in.size());
    const int32_t lo = INT32_MAX - n + 1;
    uint64_t bytes = 0;
    ASSERT_EQ(PRDS_SORT_MergeSortAscend_BufferSize_64f(n, &bytes), 0);
    ExactBuffer buf(bytes);
    std::vector<double> a = in;
    std::vector<int32_t> idx = {0, 1, 2, 3, 4};
    ASSERT_EQ(
        PRDS_SORT_MergeSortAscend_Process_64f(lo, INT32_MAX, shifted(a.data(), lo), shifted(idx.data(), lo), buf.get()),
        0);
    EXPECT_EQ(a, (std::vector<double>{-1, 0.5, 3, 3, 4}));
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 4, 2, 3, 0}));  // stable: the two 3s keep their order
}
}  // namespace
