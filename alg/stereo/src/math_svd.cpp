// One-sided (Hestenes) Jacobi singular value decomposition of the engine's
// matrix kit, and the minimum-norm least-squares solve built on it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "qx_scratch.h"
#include "qxb3d_math.h"

namespace qx::stereo {
namespace {

template <typename T>
struct SvdConst;
template <>
struct SvdConst<float> {
    static constexpr float kTiny = FLT_MIN;
    static constexpr float kEps = FLT_EPSILON;
    static constexpr double kJacobiTol = 1.1920928955078125e-06;
};
template <>
struct SvdConst<double> {
    static constexpr double kTiny = DBL_MIN;
    static constexpr double kEps = DBL_EPSILON;
    static constexpr double kJacobiTol = 2.220446049250313e-15;
};

// Draws of a generated vector before the completion falls back to a unit
// basis vector. After its first four elements the sign generator yields a
// constant, so a draw that cancelled against the earlier vectors would repeat.
constexpr int32_t kMaxDraws = 4;

// Sign generator of the completion: a plain 32-bit multiplicative step.
// Seed and multiplier are even, so from the fifth element on the low nine
// bits of t are zero and every element is negative: a draw that starts there
// is the constant vector.
class SignGenerator {
public:
    bool nextPositive() {
        state_ *= kMul;
        const uint32_t t = state_ * kMul;
        if (drawn_ < 4) ++drawn_;
        return (t & 0x100u) != 0;
    }
    bool constantFromHere() const { return drawn_ >= 4; }
    // True once a constant draw has been used (kept or cancelled): it then
    // lies in the span of the vectors so far, and so does every later one.
    bool constantUsed = false;

private:
    static constexpr uint32_t kMul = 0xF83F630Au;
    uint32_t state_ = 0x12345678u;
    uint32_t drawn_ = 0;
};

template <typename T>
inline T dot(const T* x, const T* y, int32_t n) {
    T s = T(0);
    for (int32_t k = 0; k < n; ++k) s += x[k] * y[k];
    return s;
}

template <typename T>
inline void scale(T* x, int32_t n, T f) {
    for (int32_t k = 0; k < n; ++k) x[k] *= f;
}

// row -= (row . earlier_j) earlier_j for every earlier row j < i.
template <typename T>
inline void orthogonalise(T* row, const T* a, int64_t as, int32_t i, int32_t m) {
    for (int32_t j = 0; j < i; ++j) {
        const T* rj = a + j * as;
        const T d = dot(row, rj, m);
        for (int32_t k = 0; k < m; ++k) row[k] -= d * rj[k];
    }
}

template <typename T>
inline void l1Rescale(T* row, int32_t m) {
    T sum = T(0);
    for (int32_t k = 0; k < m; ++k) sum += std::fabs(row[k]);
    scale(row, m, sum != T(0) ? T(1) / sum : T(0));
}

// Vector helpers of the basis-vector completion (its own arithmetic, not the
// draw path's): x -= f y, and a dot product summed in 16-byte lanes.
typedef float Float4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));

template <typename T, typename V>
inline void subScaledV(T* x, const T* y, T f, int32_t m) {
    constexpr int32_t kLanes = static_cast<int32_t>(sizeof(V) / sizeof(T));
    int32_t k = 0;
    for (; k + kLanes <= m; k += kLanes) {
        V vx, vy;
        std::memcpy(&vx, x + k, sizeof(V));
        std::memcpy(&vy, y + k, sizeof(V));
        vx -= f * vy;
        std::memcpy(x + k, &vx, sizeof(V));
    }
    for (; k < m; ++k) x[k] -= f * y[k];
}

template <typename T, typename V>
inline T fastDotV(const T* x, const T* y, int32_t m) {
    constexpr int32_t kLanes = static_cast<int32_t>(sizeof(V) / sizeof(T));
    V acc = {};
    int32_t k = 0;
    for (; k + kLanes <= m; k += kLanes) {
        V vx, vy;
        std::memcpy(&vx, x + k, sizeof(V));
        std::memcpy(&vy, y + k, sizeof(V));
        acc += vx * vy;
    }
    T s = T(0);
    for (int32_t l = 0; l < kLanes; ++l) s += acc[l];
    for (; k < m; ++k) s += x[k] * y[k];
    return s;
}

inline void subScaled(float* x, const float* y, float f, int32_t m) { subScaledV<float, Float4>(x, y, f, m); }
inline void subScaled(double* x, const double* y, double f, int32_t m) { subScaledV<double, Double2>(x, y, f, m); }
inline float fastDot(const float* x, const float* y, int32_t m) { return fastDotV<float, Float4>(x, y, m); }
inline double fastDot(const double* x, const double* y, int32_t m) { return fastDotV<double, Double2>(x, y, m); }

// Replaces row i (m long) of `a` by a unit vector orthogonal to rows 0..i-1,
// which are orthonormal. A draw of +-1/m signs is orthogonalised twice with an
// L1 rescaling after each pass; a draw whose first residual is only rounding
// (it lay in the span of the earlier rows) is redrawn a bounded number of
// times, and then the unit basis vector with the largest residual (the first
// on ties) is orthogonalised instead.
template <typename T>
void generateRow(T* a, int64_t as, int32_t i, int32_t m, SignGenerator& gen) {
    T* row = a + i * as;
    const T inv = T(1) / static_cast<T>(m);
    const T tol = T(32) * SvdConst<T>::kEps * static_cast<T>(m);
    for (int32_t draw = 0; draw < kMaxDraws; ++draw) {
        if (gen.constantFromHere()) {
            // A constant draw met before would cancel again.
            if (gen.constantUsed) break;
            gen.constantUsed = true;
        }
        for (int32_t k = 0; k < m; ++k) row[k] = gen.nextPositive() ? inv : -inv;
        const T drawNorm = std::sqrt(dot(row, row, m));
        orthogonalise(row, a, as, i, m);
        const T residual = std::sqrt(dot(row, row, m));
        if (!(residual > tol * drawNorm)) continue;
        l1Rescale(row, m);
        orthogonalise(row, a, as, i, m);
        l1Rescale(row, m);
        const T r = std::sqrt(dot(row, row, m));
        if (!(r > SvdConst<T>::kTiny)) continue;
        scale(row, m, T(1) / r);
        return;
    }
    // Residual of each unit basis vector, 1 - sum_j rj[k]^2, gathered row by
    // row in the row being generated.
    for (int32_t k = 0; k < m; ++k) row[k] = T(1);
    for (int32_t j = 0; j < i; ++j) {
        const T* rj = a + j * as;
        for (int32_t k = 0; k < m; ++k) row[k] -= rj[k] * rj[k];
    }
    int32_t best = 0;
    for (int32_t k = 1; k < m; ++k)
        if (row[k] > row[best]) best = k;
    // First pass in classical form: the projections of e_best on the
    // orthonormal earlier rows are their elements at `best`; the second pass
    // in modified form.
    for (int32_t k = 0; k < m; ++k) row[k] = T(0);
    row[best] = T(1);
    for (int32_t j = 0; j < i; ++j) {
        const T* rj = a + j * as;
        subScaled(row, rj, rj[best], m);
    }
    for (int32_t j = 0; j < i; ++j) {
        const T* rj = a + j * as;
        subScaled(row, rj, fastDot(row, rj, m), m);
    }
    const T r = std::sqrt(fastDot(row, row, m));
    scale(row, m, r > T(0) ? T(1) / r : T(0));
}

inline bool skipPair(float p, float a, float b) {
    return std::fabs(static_cast<double>(p)) <= SvdConst<float>::kJacobiTol * std::sqrt(static_cast<double>(a * b));
}
inline bool skipPair(double p, double a, double b) {
    return std::fabs(p) <= SvdConst<double>::kJacobiTol * std::sqrt(a * b);
}

// The sweeps work on squared row norms and on products of two of them, which
// overflow far above unit scale (every value infinite, or no pair ever
// rotated because its skip test compares against infinity: in single
// precision already from elements of about 2^32) and underflow far below it
// (every value 0). A matrix whose largest element lies outside 2^-kScaleRange
// .. 2^kScaleRange is therefore decomposed multiplied by 2^-e, e the exponent
// of that element, which changes no bit of the rotations and vectors, and its
// values multiplied back. Returns e, or 0 when the matrix stays as it is
// (inside the range, all zero, or holding a value that is not finite).
template <typename T>
struct ScaleRange;
template <>
struct ScaleRange<float> {
    static constexpr int32_t kScaleRange = 20;
};
template <>
struct ScaleRange<double> {
    static constexpr int32_t kScaleRange = 200;
};

template <typename T>
int32_t unitScaleExponent(const T* a, int64_t as, int32_t m, int32_t n) {
    T big = T(0);
    for (int32_t i = 0; i < n; ++i) {
        const T* ri = a + i * as;
        for (int32_t k = 0; k < m; ++k) {
            const T x = std::fabs(ri[k]);
            if (!(x <= std::numeric_limits<T>::max())) return 0;
            if (x > big) big = x;
        }
    }
    if (big == T(0)) return 0;
    const int32_t e = std::ilogb(big);
    return e < -ScaleRange<T>::kScaleRange || e > ScaleRange<T>::kScaleRange ? e : 0;
}

// Steps shared by both precisions: Jacobi sweeps over the n rows (m long, row
// step as elements) of a, rotations accumulated in v (n x n, row step vs),
// norms sorted descending into values, then the first kRows rows normalised
// or generated.
template <typename T>
void jacobiCore(T* a, int64_t as, T* values, T* v, int64_t vs, T* S, int32_t m, int32_t n, int32_t kRows) {
    const int32_t e = unitScaleExponent(a, as, m, n);
    if (e != 0) {
        // Element by element: 2^-e itself may lie beyond the type's range.
        for (int32_t i = 0; i < n; ++i) {
            T* ri = a + i * as;
            for (int32_t k = 0; k < m; ++k) ri[k] = std::ldexp(ri[k], -e);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const T* ri = a + i * as;
        S[i] = dot(ri, ri, m);
        T* vi = v + i * vs;
        for (int32_t k = 0; k < n; ++k) vi[k] = T(0);
        vi[i] = T(1);
    }
    const int32_t maxSweeps = std::max(m, 30);
    for (int32_t sweep = 0; sweep < maxSweeps; ++sweep) {
        bool rotated = false;
        for (int32_t i = 0; i + 1 < n; ++i) {
            for (int32_t j = i + 1; j < n; ++j) {
                T* ai = a + i * as;
                T* aj = a + j * as;
                const T sa = S[i];
                const T sb = S[j];
                const T p = dot(ai, aj, m);
                if (skipPair(p, sa, sb)) continue;
                const T p2 = p * T(2);
                const T beta = sa - sb;
                const T gamma = std::hypot(p2, beta);
                T c;
                T s;
                T delta;
                if (beta < T(0)) {
                    delta = (gamma - beta) * T(0.5);
                    s = std::sqrt(delta / gamma);
                    c = p2 / (gamma * s * T(2));
                } else {
                    c = std::sqrt((gamma + beta) / (gamma * T(2)));
                    s = p2 / (gamma * c * T(2));
                    delta = p2 * p2 * T(0.5) / (gamma + beta);
                }
                S[i] += delta;
                S[j] -= delta;
                if (sweep % 2 == 0 || !(S[i] > T(0)) || !(S[j] > T(0))) {
                    T na = T(0);
                    T nb = T(0);
                    for (int32_t k = 0; k < m; ++k) {
                        const T t0 = c * ai[k] + s * aj[k];
                        const T t1 = -s * ai[k] + c * aj[k];
                        ai[k] = t0;
                        aj[k] = t1;
                        na += t0 * t0;
                        nb += t1 * t1;
                    }
                    S[i] = na;
                    S[j] = nb;
                } else {
                    for (int32_t k = 0; k < m; ++k) {
                        const T t0 = c * ai[k] + s * aj[k];
                        const T t1 = -s * ai[k] + c * aj[k];
                        ai[k] = t0;
                        aj[k] = t1;
                    }
                }
                T* vi = v + i * vs;
                T* vj = v + j * vs;
                for (int32_t k = 0; k < n; ++k) {
                    const T t0 = c * vi[k] + s * vj[k];
                    const T t1 = -s * vi[k] + c * vj[k];
                    vi[k] = t0;
                    vj[k] = t1;
                }
                rotated = true;
            }
        }
        if (!rotated) break;
    }
    for (int32_t i = 0; i < n; ++i) {
        const T* ri = a + i * as;
        S[i] = std::sqrt(dot(ri, ri, m));
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
        int32_t best = i;
        for (int32_t j = i + 1; j < n; ++j)
            if (S[j] > S[best]) best = j;
        if (best == i) continue;
        std::swap(S[i], S[best]);
        std::swap_ranges(a + i * as, a + i * as + m, a + best * as);
        std::swap_ranges(v + i * vs, v + i * vs + n, v + best * vs);
    }
    for (int32_t i = 0; i < n; ++i) values[i] = S[i];
    SignGenerator gen;
    for (int32_t i = 0; i < kRows; ++i) {
        if (i < n && S[i] > SvdConst<T>::kTiny) {
            scale(a + i * as, m, T(1) / S[i]);
        } else {
            generateRow(a, as, i, m, gen);
        }
    }
    if (e != 0) {
        for (int32_t i = 0; i < n; ++i) values[i] = std::ldexp(values[i], e);
    }
}

// Writes the four blocks of a carved layout and its size (UINT64_MAX when it
// does not fit 64 bits).
void putLayout(const qx::common::ScratchCarver& c, void* const (&p)[4], void* blocks[4], uint64_t* total) {
    if (blocks) std::copy(p, p + 4, blocks);
    *total = c.overflow() ? UINT64_MAX : c.bytes();
}

// m x m working matrix, n values, n x n rotations and n column norms
// (m = height, n = width).
template <typename T>
void svdLayout(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total) {
    const uint64_t mm = qx::common::countOf(size.height);
    const uint64_t nn = qx::common::countOf(size.width);
    qx::common::ScratchCarver c(base);
    void* const p[4] = {c.take<T>(mm, mm), c.take<T>(nn), c.take<T>(nn, nn), c.take<T>(nn)};
    putLayout(c, p, blocks, total);
}

// h x w matrix, w values, w x w rotations and w norms, in double.
void svdSolveLayout(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total) {
    const uint64_t w = qx::common::countOf(size.width);
    const uint64_t h = qx::common::countOf(size.height);
    qx::common::ScratchCarver c(base);
    void* const p[4] = {c.take<double>(h, w), c.take<double>(w), c.take<double>(w, w), c.take<double>(w)};
    putLayout(c, p, blocks, total);
}

template <typename T>
void transpose(const T* a, T* d, int32_t w, int32_t h) {
    for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) d[static_cast<int64_t>(j) * h + i] = a[static_cast<int64_t>(i) * w + j];
}

template <typename T>
void svd(const T* A, QXBI_SIZE sizeA, T* U, T* W, QXBI_SIZE sizeW, T* Vt, void* work) {
    const int64_t wCount = static_cast<int64_t>(sizeW.width) * sizeW.height;
    if (wCount > 0) std::memset(W, 0, static_cast<size_t>(wCount) * sizeof(T));
    const int32_t h = sizeA.height;
    const int32_t w = sizeA.width;
    if (h < 1 || w < 1) return;
    const int32_t bigM = std::max(h, w);
    const int32_t n = std::min(h, w);
    void* blocks[4];
    uint64_t total = 0;
    svdLayout<T>(QXBI_SIZE{n, bigM}, work, blocks, &total);
    T* a = static_cast<T*>(blocks[0]);
    T* values = static_cast<T*>(blocks[1]);
    T* r = static_cast<T*>(blocks[2]);
    T* norms = static_cast<T*>(blocks[3]);
    const size_t mm = static_cast<size_t>(bigM) * static_cast<size_t>(bigM);
    if (h >= w) {
        if (h > w) std::memset(a, 0, mm * sizeof(T));
        transpose(A, a, w, h);
    } else {
        std::memset(a, 0, mm * sizeof(T));
        std::memcpy(a, A, static_cast<size_t>(h) * static_cast<size_t>(w) * sizeof(T));
    }
    if constexpr (std::is_same_v<T, float>) {
        jacobiCore<float>(a, bigM, values, r, n, norms, bigM, n, bigM);
    } else {
        _QXB3D_MATH_MAT_JacobiSvd_64f(a, bigM * 8, values, r, n * 8, norms, bigM, n);
    }
    const int64_t stride = static_cast<int64_t>(sizeW.width) + 1;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t at = i * stride;
        if (at < wCount) W[at] = values[i];
    }
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    if (h >= w) {
        transpose(a, U, bigM, bigM);
        std::memcpy(Vt, r, nn * sizeof(T));
    } else {
        transpose(r, U, n, n);
        std::memcpy(Vt, a, mm * sizeof(T));
    }
}

}  // namespace
}  // namespace qx::stereo

using namespace qx::stereo;

extern "C" {

void _QXB3D_MATH_MAT_Svd_BufferLayout_32f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total) {
    svdLayout<float>(size, base, blocks, total);
}
void _QXB3D_MATH_MAT_Svd_BufferLayout_64f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total) {
    svdLayout<double>(size, base, blocks, total);
}
void _QXB3D_MATH_MAT_Svd_BufferSize_32f(QXBI_SIZE size, uint64_t* bytes) {
    void* blocks[4];
    _QXB3D_MATH_MAT_Svd_BufferLayout_32f(size, nullptr, blocks, bytes);
}
void _QXB3D_MATH_MAT_Svd_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes) {
    void* blocks[4];
    _QXB3D_MATH_MAT_Svd_BufferLayout_64f(size, nullptr, blocks, bytes);
}

void _QXB3D_MATH_MAT_JacobiSvd_64f(double* a, int32_t step, double* values, double* v, int32_t vstep, double* norms,
                                   int32_t m, int32_t n) {
    jacobiCore<double>(a, step / 8, values, v, vstep / 8, norms, m, n, n);
}

void _QXB3D_MATH_MAT_Svd_32f(const float* A, QXBI_SIZE sizeA, float* U, QXBI_SIZE, float* W, QXBI_SIZE sizeW, float* Vt,
                             QXBI_SIZE, void* work) {
    svd(A, sizeA, U, W, sizeW, Vt, work);
}
void _QXB3D_MATH_MAT_Svd_64f(const double* A, QXBI_SIZE sizeA, double* U, QXBI_SIZE, double* W, QXBI_SIZE sizeW,
                             double* Vt, QXBI_SIZE, void* work) {
    svd(A, sizeA, U, W, sizeW, Vt, work);
}

void _QXB3D_MATH_MAT_SvdSolve_BufferLayout_64f(QXBI_SIZE size, void* base, void* blocks[4], uint64_t* total) {
    svdSolveLayout(size, base, blocks, total);
}
void _QXB3D_MATH_MAT_SvdSolve_BufferSize_64f(QXBI_SIZE size, uint64_t* bytes) {
    void* blocks[4];
    svdSolveLayout(size, nullptr, blocks, bytes);
}

void _QXB3D_MATH_MAT_SvdSolve_64f(const double* A, QXBI_SIZE size, const double* b, double* x, void* work) {
    const int32_t h = size.height;
    const int32_t w = size.width;
    if (h < 1 || w < 1) return;
    void* blocks[4];
    uint64_t total = 0;
    svdSolveLayout(size, work, blocks, &total);
    double* a = static_cast<double*>(blocks[0]);
    double* values = static_cast<double*>(blocks[1]);
    double* r = static_cast<double*>(blocks[2]);
    double* norms = static_cast<double*>(blocks[3]);
    const bool wide = w > h;
    const int32_t bigM = wide ? w : h;
    const int32_t n = wide ? h : w;
    if (wide) {
        std::memcpy(a, A, static_cast<size_t>(h) * static_cast<size_t>(w) * sizeof(double));
    } else {
        transpose(A, a, w, h);
    }
    _QXB3D_MATH_MAT_JacobiSvd_64f(a, bigM * 8, values, r, n * 8, norms, bigM, n);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += values[i];
    const double threshold = DBL_EPSILON * sum;
    for (int32_t i = 0; i < n; ++i) {
        const double wi = values[i];
        if (std::fabs(wi) <= threshold) continue;
        // Left vector u_i (h long) and right vector v_i (w long).
        const double* u = wide ? r + static_cast<int64_t>(i) * n : a + static_cast<int64_t>(i) * bigM;
        const double* v = wide ? a + static_cast<int64_t>(i) * bigM : r + static_cast<int64_t>(i) * n;
        const double q = (b ? dot(u, b, h) : u[0]) / wi;
        for (int32_t k = 0; k < w; ++k) x[k] += q * v[k];
    }
}

}  // extern "C"
