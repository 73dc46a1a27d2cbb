// Brute-force references for the median tests: sort every window.
#ifndef QX_TEST_MEDIAN_REF_H_
#define QX_TEST_MEDIAN_REF_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qx_test_image.h"
#include "qxbi_median.h"

namespace qxtest {

template <typename T>
Image<T> randomImg(int32_t w, int32_t h, std::mt19937& rng, int lo = 0, int hi = 255) {
    Image<T> im(w, h);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if constexpr (std::is_floating_point_v<T>)
                im.at(x, y) = static_cast<T>(d(rng)) * T(0.25);
            else
                im.at(x, y) = static_cast<T>(d(rng));
        }
    return im;
}

// Median of the values by the even-count rule of the type; histRule selects
// the rounding-down rule of the histogram filters for bytes.
template <typename T>
T medianOf(std::vector<T> v, bool histRule = false) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n & 1) return v[n / 2];
    const T a = v[n / 2 - 1], b = v[n / 2];
    if constexpr (std::is_same_v<T, uint8_t>)
        return static_cast<T>(histRule ? (a + b) >> 1 : (a + b + 1) >> 1);
    else if constexpr (std::is_same_v<T, uint16_t>)
        return static_cast<T>((a + b) >> 1);
    else if constexpr (std::is_same_v<T, int16_t>)
        return static_cast<T>((a + b) / 2);
    else if constexpr (std::is_same_v<T, uint32_t>)
        return static_cast<T>((uint64_t{a} + b) >> 1);
    else if constexpr (std::is_same_v<T, int32_t>)
        return static_cast<T>((int64_t{a} + b) / 2);
    else
        return (a + b) * T(0.5);
}

// Median of the mask window clipped to the region.
template <typename T>
Image<T> refClipped(const Image<T>& s, int32_t mw, int32_t mh, bool histRule = false) {
    Image<T> d(s.w, s.h);
    const int32_t ax = (mw - 1) >> 1, ay = (mh - 1) >> 1;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            std::vector<T> v;
            for (int32_t yy = std::max(0, y - ay); yy <= std::min(s.h - 1, y - ay + mh - 1); ++yy)
                for (int32_t xx = std::max(0, x - ax); xx <= std::min(s.w - 1, x - ax + mw - 1); ++xx)
                    v.push_back(s.at(xx, yy));
            d.at(x, y) = medianOf(v, histRule);
        }
    return d;
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Median of k x k values, rows and columns clamped to the region.
template <typename T>
T replicatedAt(const Image<T>& s, int32_t x, int32_t y, int32_t k, bool clampCols) {
    std::vector<T> v;
    const int32_t r = k / 2;
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t xx = clampCols ? clampi(x + dx, 0, s.w - 1) : x + dx;
            v.push_back(s.at(xx, clampi(y + dy, 0, s.h - 1)));
        }
    return medianOf(v);
}

template <typename T>
Image<T> refReplicated3x3(const Image<T>& s) {
    Image<T> d(s.w, s.h);
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) d.at(x, y) = replicatedAt(s, x, y, 3, true);
    return d;
}

// The 5x5 / 7x7 network rule: the outer k/2 columns take the clipped window,
// the others the full width with rows clamped.
inline Image<uint8_t> refNetwork(const Image<uint8_t>& s, int32_t k) {
    const Image<uint8_t> clipped = refClipped(s, k, k);
    Image<uint8_t> d(s.w, s.h);
    const int32_t r = k / 2;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x)
            d.at(x, y) = (x < r || x >= s.w - r) ? clipped.at(x, y) : replicatedAt(s, x, y, k, false);
    return d;
}

// First differing pixel as text, or "" when equal.
template <typename T>
std::string firstDiff(const Image<T>& a, const Image<T>& b) {
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x)
            if (!(a.at(x, y) == b.at(x, y)))
                return "at (" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(+a.at(x, y)) +
                       " vs " + std::to_string(+b.at(x, y));
    return "";
}

}  // namespace qxtest

#endif  // QX_TEST_MEDIAN_REF_H_
