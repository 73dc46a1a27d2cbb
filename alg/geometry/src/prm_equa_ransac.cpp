// RANSAC over the rows of a linear system, with the SVD solvers of the
// least-squares module. Draws come from a generator local to the call, so the
// function shares no state: the double form with a right-hand side seeds it
// with the draw number before each draw (repeatable results), the other forms
// seed it once from the processor clock at the call's start and draw on from
// there (reseeding from a clock that has not moved would repeat the subset).
// Rows are drawn as the projective estimators draw pairs (drawDistinct); the
// loop is its own (see prcv_ransac.h for why the shared driver does not fit).
#include <cmath>
#include <ctime>

#include "prcv_ransac.h"
#include "prm_core.h"
#include "prm_equa.h"

namespace qx::geometry {
namespace {

template <class T>
PR_STATUS solverBytes(int32_t m, int32_t n, uint64_t* bytes) {
    uint64_t a = 0, b = 0;
    PR_STATUS st = sizeof(T) == 4 ? PRM_EQUA_LSM2_BufferSize_32f(m, n, &a) : PRM_EQUA_LSM2_BufferSize_64f(m, n, &a);
    if (st == PR_STS_OK)
        st = sizeof(T) == 4 ? PRM_EQUA_LSMH2_BufferSize_32f(m, n, &b) : PRM_EQUA_LSMH2_BufferSize_64f(m, n, &b);
    if (st != PR_STS_OK) return st;
    *bytes = a > b ? a : b;
    return PR_STS_OK;
}

template <class T>
PR_STATUS ransacBytes(int32_t m, int32_t n, uint64_t* bytes) {
    if (m < 1 || n < 1) return PR_STS_ERR_VALUE;
    if (!bytes) return PR_STS_ERR_NULL;
    uint64_t solver = 0;
    const PR_STATUS st = solverBytes<T>(m, n, &solver);
    if (st != PR_STS_OK) return st;
    // The areas lie back to back; only their sum is rounded up to 128 bytes:
    // one block of the carver.
    const SafeCount lm = m, ln = n;
    uint64_t extra = 0, sum = 0;
    if (!qx::common::addFits(solver, 8 * static_cast<uint64_t>(m), &extra) ||
        reportBytes(lm * ln + lm + ln + lm, sizeof(T), extra, &sum) != PR_STS_OK)
        return PR_STS_ERR_OVERFLOW;
    qx::common::ScratchCarver carver;
    carver.takeBytes(sum);
    if (carver.overflow() || carver.bytes() > kMaxBytes) return PR_STS_ERR_OVERFLOW;
    *bytes = carver.bytes();
    return PR_STS_OK;
}

template <class T>
PR_STATUS solve(const Un<T>* a, const Un<T>* b, int32_t rows, int32_t n, T* x, void* scratch) {
    if constexpr (sizeof(T) == 4)
        return b ? PRM_EQUA_LSM2_Process_32f(reinterpret_cast<const float*>(a), reinterpret_cast<const float*>(b), rows,
                                             n, x, scratch)
                 : PRM_EQUA_LSMH2_Process_32f(reinterpret_cast<const float*>(a), rows, n, x, scratch);
    else
        return b ? PRM_EQUA_LSM2_Process_64f(reinterpret_cast<const double*>(a), reinterpret_cast<const double*>(b),
                                             rows, n, x, scratch)
                 : PRM_EQUA_LSMH2_Process_64f(reinterpret_cast<const double*>(a), rows, n, x, scratch);
}

// Residuals r = A·x - b (or A·x) over all rows into r.
template <class T>
void residuals(const T* a, const T* b, int32_t m, int32_t n, const Un<T>* x, Un<T>* r) {
    matMul<T>(un(a), x, m, n, 1, r);
    if (b) matSub<T>(r, un(b), m, 1, r);
}

template <class T>
PR_STATUS ransacSolve(const T* a, const T* b, int32_t m, int32_t n, int32_t s, int32_t maxIter, T* x, uint32_t* mask,
                      T* ratio, T* residual, void* buffer, T threshold) {
    if (!a || !x || !mask || !ratio || !residual || !buffer) return PR_STS_ERR_NULL;
    if (n < 1 || m < 1 || s < 1) return PR_STS_ERR_VALUE;
    if (maxIter < 1) return PR_STS_ERR_VALUE;
    const int32_t k = s > n ? s : n;
    if (k > m) return PR_STS_ERR_VALUE;  // not enough distinct rows for one draw
    const int64_t lm = m, ln = n;
    Un<T>* sub = static_cast<Un<T>*>(buffer);
    Un<T>* subB = sub + lm * ln;
    Un<T>* cand = subB + lm;
    UnInt32* flags = reinterpret_cast<UnInt32*>(cand + ln);
    UnInt32* rows = flags + lm;
    Un<T>* res = reinterpret_cast<Un<T>*>(rows + lm);
    void* scratch = res + lm;

    const int32_t cap = maxIter > 2 ? maxIter : 2;
    int32_t bound = maxIter, best = 0;
    const bool perDrawSeed = sizeof(T) == 8 && b != nullptr;
    const int64_t fixed = ransacSeedOverride().load();
    SampleRng clockRng(fixed >= 0 ? static_cast<uint64_t>(fixed) : static_cast<uint64_t>(std::clock()));
    const T kConst = static_cast<T>(-105.96634777799558);
    for (int32_t i = 0; i < bound; ++i) {
        SampleRng drawRng(static_cast<uint64_t>(i));
        SampleRng& rng = perDrawSeed ? drawRng : clockRng;
        drawDistinct(rng, m, k, rows);
        for (int32_t r = 0; r < k; ++r) {
            copyElems<T>(sub + static_cast<int64_t>(r) * ln, a + static_cast<int64_t>(rows[r]) * ln, ln);
            if (b) subB[r] = b[rows[r]];
        }
        const PR_STATUS st = solve<T>(sub, b ? subB : nullptr, k, n, reinterpret_cast<T*>(cand), scratch);
        if (st != PR_STS_OK) return st;
        residuals<T>(a, b, m, n, cand, res);
        int32_t count = 0;
        for (int32_t r = 0; r < m; ++r) {
            const bool in = std::fabs(static_cast<T>(res[r])) < threshold;
            flags[r] = in ? 1 : 0;
            count += in ? 1 : 0;
        }
        if (count > best) {
            best = count;
            for (int32_t r = 0; r < m; ++r) mask[r] = static_cast<uint32_t>(static_cast<int32_t>(flags[r]));
        }
        const T w = static_cast<T>(count) / static_cast<T>(m);
        if (w > Eps<T>::kValue) {
            const T nq = kConst / std::log(T(1) - w * w);
            // When 1 - w² rounds to 1 (w below about 1.7e-4 in float) the
            // logarithm is 0 and the quotient minus infinity: the true count
            // is beyond any bound, so the cap holds.
            bound = nq >= T(0) && nq < static_cast<T>(cap) ? static_cast<int32_t>(nq) : cap;
        }
    }
    if (best == 0) return PR_STS_ERR_VALUE;
    *ratio = static_cast<T>(best) / static_cast<T>(m);
    int32_t g = 0;
    for (int32_t r = 0; r < m; ++r) {
        if (mask[r] != 1) continue;
        copyElems<T>(sub + static_cast<int64_t>(g) * ln, a + static_cast<int64_t>(r) * ln, ln);
        if (b) subB[g] = b[r];
        ++g;
    }
    const PR_STATUS st = solve<T>(sub, b ? subB : nullptr, best, n, x, scratch);
    if (st != PR_STS_OK) return st;
    matMul<T>(sub, un(x), best, n, 1, res);
    if (b) matSub<T>(res, subB, best, 1, res);
    T rr = 0;
    matMul<T>(res, res, 1, best, 1, un(&rr));
    T rms = std::sqrt(rr / static_cast<T>(best));
    if (!std::isnormal(rr)) {
        // The squares overflowed (an infinite RMS) or fell below the normal
        // range (0 for residuals that are not): the RMS of r / max|r|, which
        // is formed within range, times max|r|.
        T big = 0;
        for (int32_t r = 0; r < best; ++r) big = std::fmax(big, std::fabs(static_cast<T>(res[r])));
        if (big > T(0) && std::isfinite(big)) {
            T sum = 0;
            for (int32_t r = 0; r < best; ++r) {
                const T q = res[r] / big;
                sum += q * q;
            }
            rms = big * std::sqrt(sum / static_cast<T>(best));
        }
    }
    *residual = rms;
    return PR_STS_OK;
}

}  // namespace
}  // namespace qx::geometry

using namespace qx::geometry;

extern "C" {

PR_STATUS PRM_Equa_Ransac_BufferSize_32f(int32_t m, int32_t n, uint64_t* bytes) {
    return ransacBytes<float>(m, n, bytes);
}
PR_STATUS PRM_Equa_Ransac_BufferSize_64f(int32_t m, int32_t n, uint64_t* bytes) {
    return ransacBytes<double>(m, n, bytes);
}
PR_STATUS PRM_Equa_Ransac_Process_32f(const float* A, const float* b, int32_t m, int32_t n, int32_t s, int32_t maxIter,
                                      float* x, uint32_t* mask, float* ratio, float* residual, void* buffer,
                                      float threshold) {
    return ransacSolve<float>(A, b, m, n, s, maxIter, x, mask, ratio, residual, buffer, threshold);
}
PR_STATUS PRM_Equa_Ransac_Process_64f(const double* A, const double* b, int32_t m, int32_t n, int32_t s,
                                      int32_t maxIter, double* x, uint32_t* mask, double* ratio, double* residual,
                                      void* buffer, double threshold) {
    return ransacSolve<double>(A, b, m, n, s, maxIter, x, mask, ratio, residual, buffer, threshold);
}
}
