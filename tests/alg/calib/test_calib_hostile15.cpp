// Hostile callers of the camera calibration area, fifteenth round: every
// estimator and single-view pose on caller scratch that holds zeros, all
// ones, NaN patterns, huge doubles, random bytes or what a call on other
// views left there, and on outputs that held anything before the call; the
// decomposition of the calibration on matrices of every small shape and rank
// in scratch full of 0x7F bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "calib_rig.h"
#include "correct_boards.h"
#include "qx_test_scratch.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"
#include "qxbi_calib_svd.h"

namespace {

using namespace qxtest;

// Noisy views of one camera with distortion: `captures` captures of a
// cols x rows board (square 20 x 11 / cols).
struct Views {
    RigCameraSet set;
    int32_t views = 0;
    int32_t maxPoints = 0;
};

Views makeViews(uint32_t seed, double noise, int cols = 11, int rows = 8) {
    RigCamera cam = DefaultCamera();
    cam.dist[0] = -0.2;
    cam.dist[1] = 0.05;
    RigConfig rc = OneCamera(cam);
    rc.captures = 9;
    rc.seed = seed;
    rc.noiseSigma = noise;
    rc.board.cols = cols;
    rc.board.rows = rows;
    rc.board.square = 20.0 * 11 / cols;
    Views v;
    v.set = GenerateRig(rc).cameras[0];
    v.views = static_cast<int32_t>(v.set.counts.size());
    v.maxPoints = v.set.maxCount();
    return v;
}

enum class Form {
    kV1,
    kV1Sample,
    kV1Fixed,
    kV1Pose,
    kV1PoseSample,
    kV2,
    kV2Fixed,
    kV2Pose,
    kCorrect,
    kCorrectIterative
};

const char* formName(Form f) {
    static const char* const kNames[] = {
        "first version",      "first version thinned", "first version fixed", "pose",
        "poses thinned",      "second version",        "second fixed",        "second-version pose",
        "distance-corrected", "iterative corrected"};
    return kNames[static_cast<int>(f)];
}

constexpr int32_t kBoardABPoints = 48;

// Scratch bytes of a form for `views` views of at most maxPoints points.
uint64_t scratchBytes(Form f, int32_t views, int32_t maxPoints) {
    uint64_t bytes = 0;
    const int32_t withAB = std::max(maxPoints, kBoardABPoints);
    switch (f) {
        case Form::kV1:
        case Form::kV1Fixed:
            _QXBI_CameraParaEstimateBufferSize_32f(views, maxPoints, &bytes);
            break;
        case Form::kV1Sample:
            _QXBI_CameraParaEstimateSampleBufferSize(views, maxPoints, &bytes);
            break;
        case Form::kV1Pose:
            _QXBI_CameraExtrinsEstimateBufferSize_32f(maxPoints, &bytes);
            break;
        case Form::kV1PoseSample:
            _QXBI_CameraExtrinsParaEstimateSampleBufferSize(views, maxPoints, &bytes);
            break;
        case Form::kV2:
        case Form::kV2Fixed:
            _QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &bytes);
            break;
        case Form::kV2Pose:
            _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(maxPoints, &bytes);
            break;
        case Form::kCorrect:
            _QXBI_CameraCorrectParaEstimate_BufferSize(views, withAB, &bytes);
            break;
        case Form::kCorrectIterative:
            _QXBI_CameraCorrectParaEstimateOri_BufferSize(views, withAB, &bytes);
            break;
    }
    return bytes;
}

// Everything a form writes on success, after its status, with the outputs
// filled with `outFill` bytes before the call. Views other than the first
// leave the first view's pose alone in the single-view forms.
OutBytes runForm(Form f, const Views& v, const CorrectSet& ab, float distance, int32_t maxPoints, void* buf,
                 uint8_t outFill = 0) {
    struct Out {
        float K[9], dist[5], rms, err, poseA[16], poseB[16], viewErr[42];
        std::vector<float> poses;
    } o;
    std::memset(o.K, outFill, sizeof o.K);
    std::memset(o.dist, outFill, sizeof o.dist);
    std::memset(&o.rms, outFill, sizeof o.rms);
    std::memset(&o.err, outFill, sizeof o.err);
    std::memset(o.poseA, outFill, sizeof o.poseA);
    std::memset(o.poseB, outFill, sizeof o.poseB);
    std::memset(o.viewErr, outFill, sizeof o.viewErr);
    o.poses.resize(16 * static_cast<size_t>(v.views));
    std::memset(o.poses.data(), outFill, o.poses.size() * sizeof(float));
    const float* board = v.set.board2d.data();
    const float* image = v.set.points.data();
    const int32_t* ids = v.set.ids.data();
    const int32_t* counts = v.set.counts.data();
    const int32_t views = v.views;
    const int32_t withAB = std::max(maxPoints, kBoardABPoints);
    const float K0[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    const float d0[5] = {-0.2f, 0.05f, 0, 0, 0};
    const float kfix[9] = {0, 0, 323.5f, 0, 0, 237.75f, 0, 0, 1};
    const uint32_t kflags[9] = {0, 0, 1, 0, 0, 1, 0, 0, 0};
    const float dfix[5] = {-0.2f, 0, 0, 0, 0};
    const uint32_t dflags[5] = {1, 0, 1, 1, 1};
    int32_t st = 0;
    switch (f) {
        case Form::kV1:
            st = _QXBI_CameraParaEstimate_32f(board, image, counts, maxPoints, views, o.K, o.dist, o.poses.data(),
                                              &o.rms, buf);
            break;
        case Form::kV1Sample:
            st = _QXBI_CameraParaEstimate_sample(board, image, counts, maxPoints, views, 2, o.K, o.dist, o.poses.data(),
                                                 &o.rms, buf);
            break;
        case Form::kV1Fixed:
            st = _QXBI_CameraParaEstimateFixPara_32f(board, image, counts, maxPoints, views, 2, kfix, kflags, dfix,
                                                     dflags, o.K, o.dist, o.poses.data(), &o.rms, buf);
            break;
        case Form::kV1Pose:
            st = _QXBI_CameraExtrinsEstimateErr_32f(board, image, counts[0], K0, d0, o.poses.data(), &o.err, buf);
            break;
        case Form::kV1PoseSample:
            st = _QXBI_CameraExtrinsParaEstimate_sample(board, image, counts, maxPoints, views, K0, d0, o.poses.data(),
                                                        buf);
            break;
        case Form::kV2:
            st = _QXBI_CameraParaEstimate_32f_v2(ids, image, counts, maxPoints, views, o.K, o.dist, o.poses.data(),
                                                 o.viewErr, &o.rms, buf, 20.0f);
            break;
        case Form::kV2Fixed:
            st =
                _QXBI_CameraParaEstimateFixPara_32f_v2(ids, image, counts, maxPoints, views, kfix, kflags, dfix, dflags,
                                                       o.K, o.dist, o.poses.data(), o.viewErr, &o.rms, buf, 20.0f);
            break;
        case Form::kV2Pose:
            st = _QXBI_CameraExtrinsEstimateErr_32f_v2(board, image, counts[0], K0, d0, o.poses.data(), &o.err, buf);
            break;
        case Form::kCorrect:
            st = _QXBI_CameraCorrectParaEstimate_32f(ids, image, counts, withAB, views, ab.idsA.data(), ab.imgA.data(),
                                                     kBoardABPoints, ab.idsB.data(), ab.imgB.data(), kBoardABPoints,
                                                     o.K, o.dist, o.poses.data(), o.poseA, o.poseB, o.viewErr, &o.rms,
                                                     buf, 20.0f, distance, 1.0f, 1.0f);
            break;
        case Form::kCorrectIterative:
            st = _QXBI_CameraCorrectParaEstimateOri_32f(ids, image, counts, withAB, views, ab.idsA.data(),
                                                        ab.imgA.data(), kBoardABPoints, ab.idsB.data(), ab.imgB.data(),
                                                        kBoardABPoints, o.K, o.dist, o.poses.data(), o.poseA, o.poseB,
                                                        nullptr, &o.rms, buf, 20.0f, distance);
            break;
    }
    // The first version returns 1 for success in its unchecked forms.
    const bool v1Flag = f == Form::kV1 || f == Form::kV1Fixed || f == Form::kV1Pose || f == Form::kV1PoseSample;
    EXPECT_EQ(st, v1Flag ? 1 : 0) << formName(f);
    OutBytes out;
    out.add(&st, 1);
    const bool onePose = f == Form::kV1Pose || f == Form::kV2Pose;
    out.add(o.poses.data(), onePose ? 16 : o.poses.size());
    if (onePose) {
        out.add(&o.err, 1);
        return out;
    }
    if (f == Form::kV1PoseSample) return out;
    out.add(o.K, 9);
    out.add(&o.rms, 1);
    const bool firstVersion = f == Form::kV1 || f == Form::kV1Sample || f == Form::kV1Fixed;
    out.add(o.dist, firstVersion ? 2 : 5);
    if (f == Form::kV2 || f == Form::kV2Fixed) out.add(o.viewErr, static_cast<size_t>(views));
    if (f == Form::kCorrect) out.add(o.viewErr, static_cast<size_t>(views) + 2);
    if (f == Form::kCorrect || f == Form::kCorrectIterative) {
        out.add(o.poseA, 16);
        out.add(o.poseB, 16);
    }
    return out;
}

constexpr Form kEveryForm[] = {Form::kV1, Form::kV1Sample, Form::kV1Fixed, Form::kV1Pose,  Form::kV1PoseSample,
                               Form::kV2, Form::kV2Fixed,  Form::kV2Pose,  Form::kCorrect, Form::kCorrectIterative};

// Every estimator and single-view pose gives the same bits whatever its
// scratch held: zeros, all ones, 0x7F bytes, float NaNs, 1e300 doubles,
// random bytes, and what a call on nine other views (other noise, other
// poses, another distance between A and B) left in it.
TEST(CalibScratchHostile15, EstimatorsGiveTheSameBitsOnAnyScratch) {
    const Views a = makeViews(3, 0.3), b = makeViews(8, 0.5);
    const CorrectSet abA = MakeCorrectSet(DefaultCamera(), 60), abB = MakeCorrectSet(DefaultCamera(), 40);
    const int32_t maxPoints = std::max(a.maxPoints, b.maxPoints);
    const int32_t views = std::max(a.views, b.views);
    for (Form f : kEveryForm) {
        SCOPED_TRACE(formName(f));
        expectScratchIndependent(scratchBytes(f, views, maxPoints), [&](void* buf, bool other) {
            return other ? runForm(f, b, abB, 40.0f, maxPoints, buf) : runForm(f, a, abA, 60.0f, maxPoints, buf);
        });
    }
}

// The thinning forms on views of 651 points, which they reduce to 400 each in
// their scratch before the estimation.
TEST(CalibScratchHostile15, ThinnedViewsGiveTheSameBitsOnAnyScratch) {
    const Views a = makeViews(3, 0.3, 31, 21), b = makeViews(8, 0.5, 31, 21);
    ASSERT_GT(a.maxPoints, 400);
    const CorrectSet ab = MakeCorrectSet(DefaultCamera(), 60);
    const int32_t maxPoints = std::max(a.maxPoints, b.maxPoints);
    const int32_t views = std::max(a.views, b.views);
    for (Form f : {Form::kV1Sample, Form::kV1PoseSample}) {
        SCOPED_TRACE(formName(f));
        expectScratchIndependent(
            scratchBytes(f, views, maxPoints),
            [&](void* buf, bool other) { return runForm(f, other ? b : a, ab, 60.0f, maxPoints, buf); },
            {ScratchFill::kOnes, ScratchFill::kFloatNan, ScratchFill::kStale});
    }
}

// Whatever the outputs held before the call, what the call writes is the
// same: nothing it reports is accumulated into or read from an output.
TEST(CalibScratchHostile15, OutputsHoldingAnythingGiveTheSameBits) {
    const Views a = makeViews(3, 0.3);
    const CorrectSet ab = MakeCorrectSet(DefaultCamera(), 60);
    for (Form f : kEveryForm) {
        SCOPED_TRACE(formName(f));
        const uint64_t bytes = scratchBytes(f, a.views, a.maxPoints);
        std::vector<uint64_t> buf(bytes / 8 + 1);
        const OutBytes ref = runForm(f, a, ab, 60.0f, a.maxPoints, buf.data(), 0x00);
        for (uint8_t fill : {0xFF, 0x7F, 0x5A}) {
            std::fill(buf.begin(), buf.end(), 0);
            EXPECT_TRUE(runForm(f, a, ab, 60.0f, a.maxPoints, buf.data(), fill).b == ref.b) << int{fill};
        }
    }
}

// The decomposition of an m x n matrix of rank r (a product of Gaussian
// factors) in scratch full of 0x7F bytes: it converges, the singular values
// are descending and non-negative, U's first min(m, n) columns and Vt's rows
// are orthonormal, and U Sigma Vt gives the matrix back, within the
// tolerance the call was given.
template <class T>
void expectDecomposition(int m, int n, int rank, uint32_t seed, T tol) {
    SCOPED_TRACE(testing::Message() << (sizeof(T) * 8) << " bits, " << m << " x " << n << " rank " << rank << " seed "
                                    << seed << " tol " << tol);
    std::mt19937 g(seed);
    std::normal_distribution<double> nd;
    std::vector<double> L(static_cast<size_t>(m) * rank), R(static_cast<size_t>(rank) * n), A0(m * n, 0.0);
    for (double& x : L) x = nd(g);
    for (double& x : R) x = nd(g);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < rank; ++k) A0[i * n + j] += L[i * rank + k] * R[k * n + j];
    std::vector<T> A(A0.begin(), A0.end()), U(m * m, T(-7)), Vt(n * n, T(-7));
    uint64_t bytes = 0;
    int32_t st;
    if constexpr (sizeof(T) == 4) {
        _QXBI_CALIB_SvdBufferSize_32f(QXBI_SIZE{n, m}, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 1, 0x7F7F7F7F7F7F7F7Full);
        st = _QXBI_CALIB_Svd_32f(A.data(), m, n, U.data(), Vt.data(), buf.data(), tol);
    } else {
        _QXBI_CALIB_SvdBufferSize_64f(QXBI_SIZE{n, m}, &bytes);
        std::vector<uint64_t> buf(bytes / 8 + 1, 0x7F7F7F7F7F7F7F7Full);
        st = _QXBI_CALIB_Svd_64f(A.data(), m, n, U.data(), Vt.data(), buf.data(), tol);
    }
    ASSERT_EQ(st, 1);
    const int k = std::min(m, n);
    const double eps = std::max(sizeof(T) == 4 ? 1e-5 : 1e-12, static_cast<double>(tol)) * std::max(m, n) * 10;
    double scale = 1e-300;
    for (double x : A0) scale = std::max(scale, std::fabs(x));
    for (int q = 0; q < k; ++q) {
        EXPECT_GE(A[q * n + q], T(0)) << q;
        if (q + 1 < k) {
            EXPECT_GE(A[q * n + q], A[(q + 1) * n + q + 1]) << q;
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int q = 0; q < k; ++q) s += static_cast<double>(U[i * m + q]) * A[q * n + q] * Vt[q * n + j];
            EXPECT_NEAR(s, A0[i * n + j], eps * scale) << i << " " << j;
        }
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < n; ++c) {
            double d = 0;
            for (int j = 0; j < n; ++j) d += static_cast<double>(Vt[a * n + j]) * Vt[c * n + j];
            EXPECT_NEAR(d, a == c ? 1.0 : 0.0, eps) << "Vt rows " << a << " " << c;
        }
    for (int a = 0; a < k; ++a)
        for (int c = 0; c < k; ++c) {
            double d = 0;
            for (int i = 0; i < m; ++i) d += static_cast<double>(U[i * m + a]) * U[i * m + c];
            EXPECT_NEAR(d, a == c ? 1.0 : 0.0, eps) << "U columns " << a << " " << c;
        }
}

TEST(CalibSvdHostile15, EveryShapeAndRankInScratchOf7FBytes) {
    for (int m = 1; m <= 7; ++m)
        for (int n = 1; n <= 7; ++n)
            for (int rank = 0; rank <= std::min(m, n); ++rank)
                for (uint32_t seed : {1u, 2u}) {
                    expectDecomposition<float>(m, n, rank, seed, 1e-6f);
                    expectDecomposition<double>(m, n, rank, seed, 1e-6);
                    expectDecomposition<double>(m, n, rank, seed, 0.0);
                }
}

}  // namespace
