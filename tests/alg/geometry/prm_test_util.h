// Helpers of the linear-algebra tests: scratch buffers of exactly the
// reported size (so the sanitizer sees an overrun of one byte), at an aligned
// or an odd address, and random matrices.
#ifndef QX_TESTS_PRM_TEST_UTIL_H_
#define QX_TESTS_PRM_TEST_UTIL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "prcv_fundam.h"
#include "prm_equa.h"

namespace qxtest {

// The image of the 3-D point x under the 3x4 camera p (row-major).
inline void Project34(const double* p, const double* x, double* out) {
    const double u = p[0] * x[0] + p[1] * x[1] + p[2] * x[2] + p[3];
    const double v = p[4] * x[0] + p[5] * x[1] + p[6] * x[2] + p[7];
    const double w = p[8] * x[0] + p[9] * x[1] + p[10] * x[2] + p[11];
    out[0] = u / w;
    out[1] = v / w;
}

// splitmix64: uniform doubles in [lo, hi).
class Gen {
public:
    explicit Gen(uint64_t s) : s_(s) {}
    double uniform(double lo, double hi) {
        s_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = s_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return lo + (hi - lo) * static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    uint64_t s_;
};

// Whether all of v[0..n) are finite.
template <class T>
bool allFinite(const T* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// size bytes ending exactly at the end of the allocation; offset 0 gives an
// address aligned for doubles, offset 1..7 an odd one.
class ExactBuffer {
public:
    // new[] returns 16-byte aligned memory; the block starts 16 + offset bytes
    // in and ends with the allocation.
    explicit ExactBuffer(uint64_t size, unsigned offset = 0)
        : mem_(new uint8_t[size + 16 + offset]), ptr_(mem_.get() + 16 + offset), size_(size) {
        std::memset(ptr_, 0xA5, size);
    }
    void* get() const { return ptr_; }
    uint64_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> mem_;
    uint8_t* ptr_;
    uint64_t size_;
};

// PRCV_FUNDAM_FindHomographyDLT, respectively FindProjectionDLT, of n pairs a, b into out, in a buffer of exactly the
// reported size at `offset` bytes past an aligned address: the status, also that of a failing size call.
template <class T>
PR_STATUS homographyDlt(const T* a, const T* b, int32_t n, T* out, unsigned offset) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        const PR_STATUS s = PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(n, &bytes);
        if (s != 0) return s;
        ExactBuffer buf(bytes, offset);
        return PRCV_FUNDAM_FindHomographyDLT_Process_32f(a, b, n, out, buf.get());
    } else {
        const PR_STATUS s = PRCV_FUNDAM_FindHomographyDLT_BufferSize_64f(n, &bytes);
        if (s != 0) return s;
        ExactBuffer buf(bytes, offset);
        return PRCV_FUNDAM_FindHomographyDLT_Process_64f(a, b, n, out, buf.get());
    }
}
template <class T>
PR_STATUS projectionDlt(const T* a, const T* b, int32_t n, T* out, unsigned offset) {
    uint64_t bytes = 0;
    if constexpr (sizeof(T) == 4) {
        const PR_STATUS s = PRCV_FUNDAM_FindProjectionDLT_BufferSize_32f(n, &bytes);
        if (s != 0) return s;
        ExactBuffer buf(bytes, offset);
        return PRCV_FUNDAM_FindProjectionDLT_Process_32f(a, b, n, out, buf.get());
    } else {
        const PR_STATUS s = PRCV_FUNDAM_FindProjectionDLT_BufferSize_64f(n, &bytes);
        if (s != 0) return s;
        ExactBuffer buf(bytes, offset);
        return PRCV_FUNDAM_FindProjectionDLT_Process_64f(a, b, n, out, buf.get());
    }
}

// PRM_EQUA_PolyRoots of c (degree c.size() - 1) in a buffer of exactly its
// size at `offset` bytes past an aligned address: the roots found, none
// when the status (*st, also that of a failing size call) is not 0.
template <class T>
std::vector<T> polyRoots(const std::vector<T>& c, PR_STATUS* st, unsigned offset = 1) {
    const int32_t n = static_cast<int32_t>(c.size()) - 1;
    uint64_t bytes = 0;
    std::vector<T> r(c.size() + 1, T(-7));
    uint32_t count = 99;
    if constexpr (sizeof(T) == 4) {
        *st = PRM_EQUA_PolyRoots_BufferSize_32f(n, &bytes);
        if (*st != 0) return {};
        ExactBuffer buf(bytes, offset);
        *st = PRM_EQUA_PolyRoots_Process_32f(c.data(), n, r.data(), &count, buf.get());
    } else {
        *st = PRM_EQUA_PolyRoots_BufferSize_64f(n, &bytes);
        if (*st != 0) return {};
        ExactBuffer buf(bytes, offset);
        *st = PRM_EQUA_PolyRoots_Process_64f(c.data(), n, r.data(), &count, buf.get());
    }
    r.resize(*st == 0 ? count : 0);
    return r;
}

template <class T>
std::vector<T> randomMatrix(int rows, int cols, std::mt19937& rng, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<T> m(static_cast<size_t>(rows) * cols);
    for (auto& v : m) v = static_cast<T>(u(rng));
    return m;
}

// A random n x n matrix with a dominant diagonal (well conditioned).
template <class T>
std::vector<T> wellConditioned(int n, std::mt19937& rng) {
    std::vector<T> m = randomMatrix<T>(n, n, rng);
    for (int i = 0; i < n; ++i) m[static_cast<size_t>(i) * n + i] += static_cast<T>(n);
    return m;
}

template <class A, class B>
double maxAbsDiff(const A* a, const B* b, size_t n) {
    double d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    return d;
}

template <class T>
std::vector<T> toType(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// FNV-1a over the bytes of results, for tests that pin outputs bit for bit.
class BitHash {
public:
    template <class T>
    BitHash& add(const T* p, size_t count) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        for (size_t i = 0; i < count * sizeof(T); ++i) h_ = (h_ ^ b[i]) * 0x100000001B3ull;
        return *this;
    }
    template <class T>
    BitHash& add(const T& v) {
        return add(&v, 1);
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

// Exact pairs of n random points 3 to 6 units in front of two cameras with
// focal length f and principal point (cx, cy) (the second turned 0.1 rad
// about y and moved half a unit), image 1 moved by o1 px and image 2 by o2 px
// in x and y; appended to a and b as (x, y) pairs.
inline void TwoViewPairs(int n, uint64_t seed, double f, double cx, double cy, double o1, double o2,
                         std::vector<double>* a, std::vector<double>* b) {
    Gen g(seed);
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double p1[12] = {f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0};
    const double rt[12] = {c, 0, s, -0.5, 0, 1, 0, 0.05, -s, 0, c, 0.1};
    const double k[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    double p2[12];
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
            p2[4 * r + j] = k[3 * r] * rt[j] + k[3 * r + 1] * rt[4 + j] + k[3 * r + 2] * rt[8 + j];
    for (int i = 0; i < n; ++i) {
        const double x[3] = {g.uniform(-1, 1), g.uniform(-1, 1), g.uniform(3, 6)};
        double u1[2], u2[2];
        Project34(p1, x, u1);
        Project34(p2, x, u2);
        for (int d = 0; d < 2; ++d) {
            a->push_back(u1[d] + o1);
            b->push_back(u2[d] + o2);
        }
    }
}

// The largest distance (px) of a second-image point from the epipolar line
// F·x1 of its partner, in long double.
template <class T>
double WorstEpipolarDistance(const T* f, const std::vector<double>& a, const std::vector<double>& b) {
    long double worst = 0;
    for (size_t i = 0; i < a.size() / 2; ++i) {
        const long double x1[3] = {a[2 * i], a[2 * i + 1], 1}, x2[3] = {b[2 * i], b[2 * i + 1], 1};
        long double l[3], r = 0;
        for (int k = 0; k < 3; ++k) l[k] = (long double)f[3 * k] * x1[0] + f[3 * k + 1] * x1[1] + f[3 * k + 2] * x1[2];
        for (int k = 0; k < 3; ++k) r += l[k] * x2[k];
        worst = std::fmax(worst, std::fabs(r) / std::sqrt(l[0] * l[0] + l[1] * l[1]));
    }
    return static_cast<double>(worst);
}

}  // namespace qxtest

#endif  // QX_TESTS_PRM_TEST_UTIL_H_
