// Resize reference for the filter tests: the two passes written out over the
// library's own per-axis map tables, in the library's order of operations.
#ifndef QX_TEST_RESIZE_REFERENCE_H_
#define QX_TEST_RESIZE_REFERENCE_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "qxbi_resize.h"

namespace qxtest {

// A float sum as an element of type T: rounded half away from zero and
// saturated for the integer types (NaN gives 0), as it is for float.
template <typename T>
T resizeResult(float acc) {
    if constexpr (std::is_floating_point_v<T>) {
        return acc;
    } else {
        const double v = acc;
        if (std::isnan(v)) return T(0);
        const double r = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
        if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        if (r <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        return static_cast<T>(r);
    }
}

// The library's resize table of one axis (source length sl to dl) for
// interpolation `type`, in arrays with room for its widest support.
inline int32_t resizeTable(int32_t sl, int32_t dl, uint32_t type, std::vector<int32_t>& idx, std::vector<float>& wt) {
    const size_t n = static_cast<size_t>(6.0 * std::max(1.0, double(sl) / dl)) + 8;
    const size_t cap = static_cast<size_t>(dl) * n + 64;
    idx.assign(cap, 0);
    wt.assign(cap, 0.f);
    std::vector<int32_t> is(cap), kept(cap);
    std::vector<float> ws(cap);
    return QXBI_GEO_resize_map_table(sl, dl, type, idx.data(), wt.data(), is.data(), ws.data(), kept.data());
}

// Resize of a packed image: the vertical pass into a float intermediate,
// then the horizontal pass (the double form runs both in double over the
// float weights).
template <typename T>
std::vector<T> resizeTwoPasses(const std::vector<T>& src, QXBI_SIZE ss, QXBI_SIZE ds, uint32_t type) {
    std::vector<int32_t> vi, hi;
    std::vector<float> vw, hw;
    const int32_t nv = resizeTable(ss.height, ds.height, type, vi, vw);
    const int32_t nh = resizeTable(ss.width, ds.width, type, hi, hw);
    using A = std::conditional_t<std::is_same_v<T, double>, double, float>;
    std::vector<A> inter(static_cast<size_t>(ss.width) * ds.height);
    for (int32_t y = 0; y < ds.height; ++y)
        for (int32_t x = 0; x < ss.width; ++x) {
            A acc = 0;
            for (int32_t m = 0; m < nv; ++m) {
                const A prod =
                    static_cast<A>(src[static_cast<size_t>(vi[y * nv + m]) * ss.width + x]) * A(vw[y * nv + m]);
                acc = acc + prod;
            }
            inter[static_cast<size_t>(y) * ss.width + x] = acc;
        }
    std::vector<T> out(static_cast<size_t>(ds.width) * ds.height);
    for (int32_t y = 0; y < ds.height; ++y)
        for (int32_t x = 0; x < ds.width; ++x) {
            A acc = 0;
            for (int32_t m = 0; m < nh; ++m) {
                const A prod = A(hw[x * nh + m]) * inter[static_cast<size_t>(y) * ss.width + hi[x * nh + m]];
                acc = acc + prod;
            }
            if constexpr (std::is_same_v<T, double>)
                out[static_cast<size_t>(y) * ds.width + x] = acc;
            else
                out[static_cast<size_t>(y) * ds.width + x] = resizeResult<T>(acc);
        }
    return out;
}

}  // namespace qxtest

#endif  // QX_TEST_RESIZE_REFERENCE_H_
