// The Euclidean length of n elements, also where the sum of their squares
// leaves the floating range; shared by the matrix kit and the vector tools.
#ifndef QX_MATH_NORM_H_
#define QX_MATH_NORM_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace qx::stereo {

// The largest magnitude of n elements; not finite when one of them is not.
template <typename T>
T largestMagnitude(const T* a, int64_t n) {
    T big = T(0);
    for (int64_t i = 0; i < n; ++i) {
        const T v = std::fabs(a[i]);
        if (!(v <= std::numeric_limits<T>::max())) return v;
        if (v > big) big = v;
    }
    return big;
}

// sqrt of the sum of squares in element order. Where that sum left the
// type's range (an infinite length of finite elements, or 0 or a subnormal
// one of elements that are not zero), the squares are summed again with the
// elements divided by a power of two near the largest, which is exact, and
// the root multiplied back.
template <typename T>
T scaledL2Norm(const T* a, int64_t n) {
    T s = T(0);
    for (int64_t i = 0; i < n; ++i) s += a[i] * a[i];
    if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) return std::sqrt(s);
    const T big = largestMagnitude(a, n);
    if (big == T(0) || !(big <= std::numeric_limits<T>::max())) return std::sqrt(s);
    const int e = std::ilogb(big);
    T t = T(0);
    for (int64_t i = 0; i < n; ++i) {
        const T v = std::ldexp(a[i], -e);
        t += v * v;
    }
    return std::ldexp(std::sqrt(t), e);
}

}  // namespace qx::stereo

#endif  // QX_MATH_NORM_H_
