// The RANSAC driver of the projective estimators (homography, projection
// matrix, fundamental matrix) and its random draws, in the manner of a
// point-set registrator: the driver draws samples, fits candidate models,
// counts the inlier pairs of each, keeps the best model with its inliers,
// shrinks the bound of draws and refines the kept model at the end; a model
// policy of each estimator supplies the fit, the inlier measure and the
// refinement. The RANSAC over linear systems (prm_equa_ransac.cpp) shares the
// generator and the distinct draw, not the driver: its bound follows every
// draw's own inlier ratio with another formula, it reseeds per draw, a failing
// solve ends it, and it returns a mask instead of the inlier pairs.
#ifndef QX_PRCV_RANSAC_H_
#define QX_PRCV_RANSAC_H_

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "prm_core.h"

namespace qx::geometry {

// Tests may fix the seed of every sample generator (a negative value restores
// the documented clock seeds).
std::atomic<int64_t>& ransacSeedOverride();

// A generator local to one call: 31-bit values from a 64-bit LCG (the high
// bits), so calls share nothing.
class SampleRng {
public:
    explicit SampleRng(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    int32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int32_t>(state_ >> 33);
    }

private:
    uint64_t state_;
};

// The seed of a projective RANSAC call: the calendar time in seconds.
uint64_t callSeed();

// k distinct indices below n in draw order, each the next value modulo n; a
// repeated draw is drawn again. Requires k <= n.
void drawDistinct(SampleRng& rng, int32_t n, int32_t k, UnInt32* out);

// The sample of the projective estimators: the identity when n equals k (no
// value drawn), else drawDistinct.
void randomSample(SampleRng& rng, int32_t n, int32_t k, UnInt32* out);

// The RANSAC bound after a model with c of n inliers (sample size m), in
// double precision; N never grows.
void updateBound(int32_t* bound, int32_t c, int32_t n, int m, double confidence);

// The rules of one estimator's loop (the three projective estimators pass
// m, 2000, m, their confidence and randomSample).
struct RansacRules {
    int32_t sampleSize;  // m: pairs per sample, and the exponent of the bound
    int32_t maxDraws;    // the bound before a model is accepted (1 when n equals m)
    int32_t minInliers;  // a model is accepted when c > max(best, minInliers - 1)
    double confidence;   // of the bound update
    // m distinct indices below n from the call's generator, in draw order.
    void (*draw)(SampleRng& rng, int32_t n, int32_t m, UnInt32* out);
};

// The driver's arrays: the caller's two point arrays (pair j is kDimA
// elements at a + kDimA·j and kDimB at b + kDimB·j) and blocks of the
// caller's buffer for the current and the kept inlier pairs (n pairs each),
// the sample (m pairs) and its indices (m).
template <class T>
struct RansacArrays {
    T* a;
    T* b;
    Un<T>* curA;
    Un<T>* curB;
    Un<T>* bestA;
    Un<T>* bestB;
    Un<T>* sampleA;
    Un<T>* sampleB;
    UnInt32* idx;
};

// The order of the driver's blocks at the start of an estimator's buffer: by
// role (current inliers of a, of b, kept inliers of a, of b, sample of a, of
// b) or by array (current, kept and sample of a, then the same of b); the m
// indices follow either way.
enum class RansacBlocks { kByRole, kByArray };

// Points arr at the caller's arrays a (dimA elements a pair) and b (dimB) and
// at the driver's blocks for n pairs and samples of m, carved back to back
// from buffer in the given order; returns the first byte after them.
template <class T>
void* carveRansac(RansacArrays<T>* arr, T* a, int dimA, T* b, int dimB, int64_t n, int32_t m, RansacBlocks order,
                  void* buffer) {
    arr->a = a;
    arr->b = b;
    Un<T>* p = static_cast<Un<T>*>(buffer);
    auto take = [&p](int64_t count) {
        Un<T>* block = p;
        p += count;
        return block;
    };
    if (order == RansacBlocks::kByRole) {
        arr->curA = take(dimA * n);
        arr->curB = take(dimB * n);
        arr->bestA = take(dimA * n);
        arr->bestB = take(dimB * n);
        arr->sampleA = take(dimA * m);
        arr->sampleB = take(dimB * m);
    } else {
        arr->curA = take(dimA * n);
        arr->bestA = take(dimA * n);
        arr->sampleA = take(dimA * m);
        arr->curB = take(dimB * n);
        arr->bestB = take(dimB * n);
        arr->sampleB = take(dimB * m);
    }
    arr->idx = reinterpret_cast<UnInt32*>(p);
    return arr->idx + m;
}

// runRansac: the loop shared by the projective estimators.
//
// Model (the estimator's policy):
//   kDimA, kDimB  elements of a pair in the first and the second array
//   kParams       elements of a model; kMaxModels: models one fit may give
//   int32_t fit(const Un<T>* sampleA, const Un<T>* sampleB, T* models)
//       fits the sample; the number of candidates written to models, one
//       after another (0 when the fit fails: the draw is spent)
//   PR_STATUS prepare(const T* model, int32_t i)
//       readies candidate i for its inlier tests; a failure ends the call
//       with that status (out then holds the last accepted model, if any)
//   kErrs         components of a pair's error vector (at most 4)
//   bool error2(const T* model, const T* a, const T* b, T* e)
//       the kErrs components of one pair's error vector, whose squared
//       length d2 the inlier test uses; false when it cannot be measured
//       (the pair is then no inlier)
//   void accepted(const T* model, int32_t i)
//       candidate i was accepted (the policy may keep a copy in its blocks)
//   PR_STATUS refine(Un<T>* a, Un<T>* b, int32_t count, T* model)
//       refines model on the count kept inlier pairs (it may correct them)
//
// Per draw: rules.draw into idx, the sampled pairs copied in draw order,
// fit; per candidate in the order given: prepare, then pair j (index order)
// is an inlier when threshold² > d2 (strictly) and is copied to the current
// inlier arrays; acceptance when c > max(best, minInliers - 1) (an equal count
// keeps the earlier model, except under an infinite threshold, where one with
// a smaller sum of squared errors replaces it): the kept model and inlier
// pairs are replaced and the bound updated. The loop runs while bound > draws made. Then best = 0
// gives PR_STS_ERR_FAIL (nothing written); otherwise the kept model is
// refined (the refined value is taken only when refine returns 0), written to
// out, *inliers = best, and the first best pairs of a and b are replaced by
// the kept inlier pairs as refine left them. rng is the call's generator.
// Whether threshold² > d2 (strictly) for the error vector e of k
// components, d2 = e0² + e1² + ... in that order. Where threshold² itself
// overflows or underflows below the normal range (a threshold far from 1,
// as the coordinates it is measured in), the plain squares would make every
// pair an outlier; there both sides are compared scaled by the largest of
// |threshold| and |e_i|.
template <class T>
bool withinThreshold(T threshold, T th2, const T* e, int k) {
    T d2 = e[0] * e[0];
    for (int i = 1; i < k; ++i) d2 += e[i] * e[i];
    if (!(std::isinf(th2) || (th2 < std::numeric_limits<T>::min() && threshold != T(0)))) return th2 > d2;
    T big = std::fabs(threshold);
    for (int i = 0; i < k; ++i) big = std::fmax(big, std::fabs(e[i]));
    if (!std::isfinite(big)) return th2 > d2;
    const T ts = threshold / big;
    T ds = T(0);
    for (int i = 0; i < k; ++i) ds += (e[i] / big) * (e[i] / big);
    return ts * ts > ds;
}

template <class T, class Model>
PR_STATUS runRansac(Model& model, const RansacArrays<T>& arr, int32_t n, const RansacRules& rules, SampleRng& rng,
                    T threshold, T* out, int32_t* inliers) {
    constexpr int kA = Model::kDimA, kB = Model::kDimB, kP = Model::kParams;
    const int32_t m = rules.sampleSize;
    int32_t bound = n == m ? 1 : rules.maxDraws, best = 0;
    const T th2 = threshold * threshold;
    // An infinite threshold makes every pair whose error can be measured an
    // inlier of every candidate: the counts tie and say nothing about which
    // candidate fits (of the up to three 7-point solutions of exact pairs the
    // first could be a spurious one, refined into a local minimum several
    // pixels off). There a candidate with the same count replaces the kept
    // one when the sum of its inliers' squared errors is smaller. A finite
    // threshold decides by the counts alone.
    const bool countsTie = std::isinf(threshold);
    T keptSum = 0;
    T kept[kP] = {};
    for (int32_t k = 0;; ++k) {
        rules.draw(rng, n, m, arr.idx);
        for (int32_t j = 0; j < m; ++j) {
            const int64_t r = static_cast<int32_t>(arr.idx[j]);
            copyElems<T>(arr.sampleA + kA * j, arr.a + kA * r, kA);
            copyElems<T>(arr.sampleB + kB * j, arr.b + kB * r, kB);
        }
        T models[kP * Model::kMaxModels];
        const int32_t count = model.fit(arr.sampleA, arr.sampleB, models);
        for (int32_t i = 0; i < count; ++i) {
            const T* cand = models + kP * i;
            const PR_STATUS st = model.prepare(cand, i);
            if (st != PR_STS_OK) {
                if (best > 0) std::memcpy(out, kept, sizeof kept);
                return st;
            }
            int32_t c = 0;
            T sum = 0;
            for (int64_t j = 0; j < n; ++j) {
                T e[Model::kErrs];
                if (!model.error2(cand, arr.a + kA * j, arr.b + kB * j, e) ||
                    !withinThreshold<T>(threshold, th2, e, Model::kErrs))
                    continue;
                if (countsTie)
                    for (int q = 0; q < Model::kErrs; ++q) sum += e[q] * e[q];
                copyElems<T>(arr.curA + kA * static_cast<int64_t>(c), arr.a + kA * j, kA);
                copyElems<T>(arr.curB + kB * static_cast<int64_t>(c), arr.b + kB * j, kB);
                ++c;
            }
            const bool more = c > (best > rules.minInliers - 1 ? best : rules.minInliers - 1);
            if (more || (countsTie && best > 0 && c == best && sum < keptSum)) {
                std::memcpy(kept, cand, sizeof kept);
                model.accepted(cand, i);
                copyElems<T>(arr.bestA, arr.curA, kA * static_cast<int64_t>(c));
                copyElems<T>(arr.bestB, arr.curB, kB * static_cast<int64_t>(c));
                if (more) updateBound(&bound, c, n, m, rules.confidence);
                best = c;
                keptSum = sum;
            }
        }
        if (!(bound > k + 1)) break;
    }
    if (best == 0) return PR_STS_ERR_FAIL;
    T refined[kP];
    std::memcpy(refined, kept, sizeof refined);
    if (model.refine(arr.bestA, arr.bestB, best, refined) == PR_STS_OK) std::memcpy(kept, refined, sizeof kept);
    std::memcpy(out, kept, sizeof kept);
    *inliers = best;
    copyElems<T>(arr.a, arr.bestA, kA * static_cast<int64_t>(best));
    copyElems<T>(arr.b, arr.bestB, kB * static_cast<int64_t>(best));
    return PR_STS_OK;
}

// The entry of a projective estimator's RANSAC: the argument checks (null
// pointers, fewer pairs than a sample),
// the driver's blocks at the start of buffer, the model's own blocks after
// them (Model::place(first free element)), and the loop with the rules the
// three estimators share (sampleSize, 2000 draws, sampleSize inliers at the
// least, randomSample, the call's clock seed).
template <class T, class Model>
PR_STATUS runEstimator(Model& model, T* a, T* b, int32_t n, T* out, int32_t* inliers, void* buffer, T threshold,
                       T confidence, int32_t sampleSize, RansacBlocks order) {
    if (!a || !b || !out || !inliers || !buffer) return PR_STS_ERR_NULL;
    if (n < sampleSize) return PR_STS_ERR_FEW_POINTS;
    RansacArrays<T> arr{};
    model.place(
        static_cast<Un<T>*>(carveRansac<T>(&arr, a, Model::kDimA, b, Model::kDimB, n, sampleSize, order, buffer)));
    const RansacRules rules{sampleSize, 2000, sampleSize, static_cast<double>(confidence), randomSample};
    SampleRng rng(callSeed());
    return runRansac<T>(model, arr, n, rules, rng, threshold, out, inliers);
}

}  // namespace qx::geometry

#endif  // QX_PRCV_RANSAC_H_
