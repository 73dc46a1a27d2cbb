// Point sets, exact-size buffers and a double-precision homography oracle
// shared by the homography tests.
#ifndef QX_TESTS_HOMO_TEST_UTIL_H_
#define QX_TESTS_HOMO_TEST_UTIL_H_

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace qxtest {

// Heap block of exactly the reported size, so the sanitizers see overruns.
struct ExactBuffer {
    explicit ExactBuffer(uint64_t bytes) : p(std::malloc(bytes == 0 ? 1 : bytes)) {}
    ~ExactBuffer() { std::free(p); }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    void* p;
};

inline void MapD(const double H[9], double x, double y, double* u, double* v) {
    const double w = H[6] * x + H[7] * y + H[8];
    *u = (H[0] * x + H[1] * y + H[2]) / w;
    *v = (H[3] * x + H[4] * y + H[5]) / w;
}

// n points on a grid of step 1 / div: x and y each (draw % 1000) / div, with
// the draws of mt19937(seed) taken x then y, point by point.
inline void GridPoints(int n, uint32_t seed, double div, std::vector<double>* x, std::vector<double>* y) {
    std::mt19937 rng(seed);
    x->resize(static_cast<size_t>(n));
    y->resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        (*x)[i] = static_cast<double>(rng() % 1000) / div;
        (*y)[i] = static_cast<double>(rng() % 1000) / div;
    }
}

// n first points spread over [0, 640) x [0, 480), deterministic.
inline std::vector<float> SpreadPoints(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, 640), uy(0, 480);
    std::vector<float> p(2 * static_cast<size_t>(n));
    // The first four are the corners of a large quadrilateral, so every
    // four-pair subset test starts from a well-conditioned set.
    const float corners[8] = {20, 30, 610, 25, 600, 450, 35, 440};
    for (int i = 0; i < n; ++i) {
        if (i < 4) {
            p[2 * i] = corners[2 * i];
            p[2 * i + 1] = corners[2 * i + 1];
        } else {
            p[2 * i] = static_cast<float>(ux(rng));
            p[2 * i + 1] = static_cast<float>(uy(rng));
        }
    }
    return p;
}

inline std::vector<float> MapAll(const double H[9], const std::vector<float>& p) {
    std::vector<float> q(p.size());
    for (size_t i = 0; i < p.size() / 2; ++i) {
        double u, v;
        MapD(H, p[2 * i], p[2 * i + 1], &u, &v);
        q[2 * i] = static_cast<float>(u);
        q[2 * i + 1] = static_cast<float>(v);
    }
    return q;
}

// Largest distance between H p and Href p over the points (first-set side).
template <typename T>
double MaxMapDiff(const T H[9], const double Href[9], const std::vector<float>& p) {
    double hd[9];
    for (int i = 0; i < 9; ++i) hd[i] = static_cast<double>(H[i]);
    double worst = 0;
    for (size_t i = 0; i < p.size() / 2; ++i) {
        double u0, v0, u1, v1;
        MapD(hd, p[2 * i], p[2 * i + 1], &u0, &v0);
        MapD(Href, p[2 * i], p[2 * i + 1], &u1, &v1);
        worst = std::max(worst, std::hypot(u0 - u1, v0 - v1));
    }
    return worst;
}

}  // namespace qxtest

#endif  // QX_TESTS_HOMO_TEST_UTIL_H_
