// Hostile callers, sixth set: point sets whose coordinates are all far above
// or far below 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "prcv_fundam.h"
#include "prm_test_util.h"

namespace {

using qxtest::ExactBuffer;

template <class T>
bool allFinite(const T* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A homography DLT between two point sets both scaled by s. The mapping
// (x, y) -> ((x + 0.3y), (y - 0.2x)) / (1 + 0.1x) of the unscaled points
// becomes S·H·S⁻¹ (S = diag(s, s, 1)), a finite matrix for every s, and the
// normalisation makes the estimate independent of s. The spread of the
// points was measured by a sum of squares, which underflowed to 0 for
// coordinates below about 1e-154 (double) or 1e-19 (float) and overflowed
// above about 1e154 or 1e19: such sets were refused with -26 as if they were
// coincident or on one line. The estimate maps every point onto its companion.
template <class T>
void homographyAtUniformScale(double s) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    constexpr int n = 12;
    std::vector<T> p1(2 * n), p2(2 * n);
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        p1[2 * i] = static_cast<T>(s * x);
        p1[2 * i + 1] = static_cast<T>(s * y);
        p2[2 * i] = static_cast<T>(s * (x + 0.3 * y) / (1 + 0.1 * x));
        p2[2 * i + 1] = static_cast<T>(s * (y - 0.2 * x) / (1 + 0.1 * x));
    }
    const std::string what = std::to_string(std::log10(s)) + (sizeof(T) == 4 ? " float" : " double");
    uint64_t bytes = 0;
    T h[9];
    PR_STATUS st;
    if constexpr (sizeof(T) == 4) {
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_FUNDAM_FindHomographyDLT_Process_32f(p1.data(), p2.data(), n, h, buf.get());
    } else {
        ASSERT_EQ(PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(n, &bytes), 0);
        ExactBuffer buf(bytes, 1);
        st = PRCV_FUNDAM_FindHomographyDLT_Process_64f(p1.data(), p2.data(), n, h, buf.get());
    }
    ASSERT_EQ(st, 0) << what;
    ASSERT_TRUE(allFinite(h, 9)) << what;
    const double tol = sizeof(T) == 4 ? 1e-4 : 1e-10;  // of the scale
    for (int i = 0; i < n; ++i) {
        // In units of s, so that no product leaves the range of double.
        const double x = p1[2 * i] / s, y = p1[2 * i + 1] / s;
        const double w = static_cast<double>(h[6]) * s * x + static_cast<double>(h[7]) * s * y + h[8];
        const double mx = (static_cast<double>(h[0]) * x + static_cast<double>(h[1]) * y + h[2] / s) / w;
        const double my = (static_cast<double>(h[3]) * x + static_cast<double>(h[4]) * y + h[5] / s) / w;
        EXPECT_NEAR(mx, p2[2 * i] / s, tol) << what << " point " << i;
        EXPECT_NEAR(my, p2[2 * i + 1] / s, tol) << what << " point " << i;
    }
}

TEST(GeometryHostile6, HomographyDltOfUniformlyScaledPointSets) {
    for (double s : {1.0, 1e-150, 1e-160, 1e-200, 1e-300, 1e150, 1e160, 1e200, 1e300})
        homographyAtUniformScale<double>(s);
    for (double s : {1.0, 1e-18, 1e-20, 1e-25, 1e-35, 1e18, 1e20, 1e25, 1e35}) homographyAtUniformScale<float>(s);
}

}  // namespace
