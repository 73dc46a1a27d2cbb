// Hostile callers of the camera calibration area: the single-view pose with
// a camera at the edge of the float range; the stereo corner reduction with
// negative point counts; the estimators, the SVD, the corner collection and
// the calibration from images with a misaligned work buffer; the refinement
// on points and start values that are not finite and on calls beyond its
// work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_render.h"
#include "calib_lm_util.h"
#include "calib_rig.h"
#include "qx_test_image.h"
#include "qxbi_calib_corner.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_lm.h"
#include "qxbi_calib_mono.h"
#include "qxbi_calib_svd.h"
#include "board_cfg.h"

namespace {

constexpr int32_t kStsErr = 0x10000000;

// A 6 x 5 board of 30 mm squares, tilted by (rx, ry) at depth tz in front of
// the camera K = (500, 500, 320, 240): board points and their pixels.
void View(double rx, double ry, double tz, std::vector<float>* board, std::vector<float>* image) {
    const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry);
    const double R[9] = {cy, sx * sy, cx * sy, 0, cx, -sx, -sy, sx * cy, cx * cy};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const double X = c * 30.0 - 75, Y = r * 30.0 - 60;
            const double P[3] = {R[0] * X + R[1] * Y, R[3] * X + R[4] * Y, R[6] * X + R[7] * Y + tz};
            board->push_back(static_cast<float>(c * 30.0));
            board->push_back(static_cast<float>(r * 30.0));
            image->push_back(static_cast<float>(500 * P[0] / P[2] + 320));
            image->push_back(static_cast<float>(500 * P[1] / P[2] + 240));
        }
}

// The graph single-view pose holds the camera as given. A focal length or
// principal point near FLT_MAX leaves a finite pose whose reprojection error
// overflows single precision: status 0 came with err = inf before. Now such
// a call fails like the estimators (0x10000000) and writes neither pose nor
// err; every status 0 comes with a finite pose and error.
TEST(ExtrinsicV2Hostile, ErrorBeyondFloatRangeIsNoResult) {
    std::vector<float> board, image;
    View(0.1, 0.2, 600, &board, &image);
    const int32_t n = 30;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &bytes), 0);
    struct Case {
        int k;  // element of K changed
        float value;
        bool fails;
    };
    const Case cases[] = {{0, 3e38f, true}, {4, 3e38f, true}, {2, 3e38f, true}, {5, -3e38f, true}, {0, 500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "K[" << c.k << "] = " << c.value);
        float K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
        K[c.k] = c.value;
        const float dist[5] = {};
        qxtest::Scratch buffer(bytes);
        float pose[16], err = -7;
        for (float& p : pose) p = -7;
        const int32_t st =
            QXBI_CameraExtrinsEstimateErr_32f_v2(board.data(), image.data(), n, K, dist, pose, &err, buffer.data());
        if (c.fails) {
            EXPECT_EQ(st, kStsErr);
            EXPECT_EQ(err, -7.f);
            for (float p : pose) EXPECT_EQ(p, -7.f);
        } else {
            ASSERT_EQ(st, 0);
            EXPECT_LT(err, 1e-3f);
            for (float p : pose) EXPECT_TRUE(std::isfinite(p));
        }
        // The form without the error reports alike.
        qxtest::Scratch buffer2(bytes);
        float pose2[16];
        EXPECT_EQ(QXBI_CameraExtrinsEstimate_32f_v2(board.data(), image.data(), n, K, dist, pose2, buffer2.data()),
                  c.fails ? kStsErr : 0);
    }
}

// A corner set of views with the given image indices and point counts; view
// v's points are (100 v + k, -100 v - k) with ids (k, v), k = 0..count-1,
// packed by the non-negative counts.
struct Set {
    std::vector<int32_t> ids, counts, patterns, index;
    std::vector<float> points;
    std::vector<uint32_t> used;
    QXBI_CALIB_CORNERS c{};
    Set(const std::vector<int32_t>& idx, const std::vector<int32_t>& n, int32_t images) : counts(n), index(idx) {
        for (size_t v = 0; v < n.size(); ++v) {
            for (int32_t k = 0; k < n[v]; ++k) {
                ids.insert(ids.end(), {k, static_cast<int32_t>(v)});
                points.insert(points.end(), {100.f * v + k, -100.f * v - k});
            }
            patterns.insert(patterns.end(), {7, static_cast<int32_t>(v) + 2});
        }
        ids.resize(ids.size() + 2), points.resize(points.size() + 2);
        used.assign(static_cast<size_t>(images), 7);
        c = {ids.data(),
             points.data(),
             counts.data(),
             patterns.data(),
             index.data(),
             used.data(),
             static_cast<int32_t>(n.size()),
             0};
    }
};

// A view whose point count is negative holds no point: it is dropped, like a
// view the other camera lacks, and moves no offset. Before, a negative count
// on a view both cameras have became a memmove of about 2^64 bytes, and one
// on a dropped view moved the walk back over the previous view's points.
TEST(CornerSimplifyHostile, NegativeCountIsNoView) {
    struct Case {
        const char* what;
        std::vector<int32_t> leftIndex, leftCounts, rightIndex, rightCounts;
        std::vector<int32_t> keptLeft, keptRight;  // views kept, in order
    };
    const Case cases[] = {
        {"on a common view", {0, 1, 2, 3}, {3, -2, 4, 5}, {0, 1, 2, 3}, {3, 3, 3, 3}, {0, 2, 3}, {0, 2, 3}},
        {"on a dropped view", {0, 1, 2, 3}, {3, -2, 4, 5}, {0, 2, 3}, {3, 2, 6}, {0, 2, 3}, {0, 1, 2}},
        {"INT32_MIN", {0, 1, 2}, {4, 4, INT32_MIN}, {0, 1, 2}, {INT32_MIN, 3, 3}, {1}, {1}},
    };
    const int32_t images = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set L(c.leftIndex, c.leftCounts, images), R(c.rightIndex, c.rightCounts, images);
        std::vector<float> lp(64, -1), rp(64, -1);
        std::vector<int32_t> li(64, -1), ri(64, -1), lc(8, -1), rc(8, -1), lpat(16, -1), rpat(16, -1);
        std::vector<uint32_t> used(images, 9);
        QXBI_STEREO_CORNER_OUTPUT out = {lp.data(), li.data(), lc.data(),   lpat.data(), rp.data(),
                                         ri.data(), rc.data(), rpat.data(), used.data(), -1};
        QXBI_stereo_camera_corner_simplify(&L.c, &R.c, images, &out);
        const size_t kept = c.keptLeft.size();
        ASSERT_EQ(out.views, static_cast<int32_t>(kept));
        EXPECT_EQ(L.c.views, static_cast<int32_t>(kept));
        EXPECT_EQ(R.c.views, static_cast<int32_t>(kept));
        int32_t atL = 0, atR = 0;
        for (size_t q = 0; q < kept; ++q) {
            const int32_t vl = c.keptLeft[q], vr = c.keptRight[q];
            ASSERT_EQ(lc[q], c.leftCounts[vl]);
            ASSERT_EQ(rc[q], c.rightCounts[vr]);
            EXPECT_EQ(lpat[2 * q + 1], vl + 2);
            EXPECT_EQ(rpat[2 * q + 1], vr + 2);
            for (int32_t k = 0; k < lc[q]; ++k, ++atL) {
                EXPECT_EQ(lp[2 * atL], 100.f * vl + k);
                EXPECT_EQ(li[2 * atL + 1], vl);
            }
            for (int32_t k = 0; k < rc[q]; ++k, ++atR) {
                EXPECT_EQ(rp[2 * atR], 100.f * vr + k);
                EXPECT_EQ(ri[2 * atR + 1], vr);
            }
        }
        for (int32_t i = 0; i < images; ++i) {
            bool in = false;
            for (int32_t v : c.keptRight) in = in || c.rightIndex[v] == i;
            EXPECT_EQ(used[i], in ? 1u : 0u) << i;
        }
    }
}

// The first-version estimators carve doubles and pointers out of the work
// buffer: one that is not 8-byte aligned made them store doubles at
// misaligned addresses (undefined; UBSan stopped at the refinement's work
// carve). The checked forms now refuse it with QXB_STS_ERR_MEM_ADDR_ALIGN
// after their other checks and write no output; an 8-byte aligned buffer (not
// 16 or 128) of the exact size still gives the result of an aligned one.
TEST(EstimatorsHostile, MisalignedBufferRefused) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 7;
    cfg.seed = 4;
    const qxtest::RigCameraSet s = qxtest::GenerateRig(cfg).cameras[0];
    const int32_t views = static_cast<int32_t>(s.counts.size()), maxPoints = s.maxCount();
    ASSERT_GE(views, 5);
    struct Out {
        float K[9], dist[2], rms, err;
        std::vector<float> poses;
    };
    struct Form {
        const char* name;
        uint64_t (*bytes)(int32_t views, int32_t maxPoints);
        QXB_ALG_STATUS (*run)(Out* o, void* buffer);
    };
    // The forms over the rig's views; the single-view poses with the true
    // camera, over view 0 alone or every view.
    static const float* b;
    static const float* im;
    static const int32_t* c;
    static int32_t V, M;
    b = s.board2d.data(), im = s.points.data(), c = s.counts.data(), V = views, M = maxPoints;
    const Form forms[] = {
        {"estimate",
         [](int32_t v, int32_t m) {
             uint64_t n = 0;
             return QXBI_CameraParaEstimateBufferSize_32f(v, m, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             return QXBI_CameraParaEstimate_32f(b, im, c, M, V, o->K, o->dist, o->poses.data(), &o->rms, buf);
         }},
        {"estimate fixed",
         [](int32_t v, int32_t m) {
             uint64_t n = 0;
             return QXBI_CameraParaEstimateBufferSize_32f(v, m, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float kf[9] = {}, df[2] = {};
             const uint32_t kfl[9] = {}, dfl[2] = {};
             return QXBI_CameraParaEstimateFixPara_32f(b, im, c, M, V, 2, kf, kfl, df, dfl, o->K, o->dist,
                                                       o->poses.data(), &o->rms, buf);
         }},
        {"thinned",
         [](int32_t v, int32_t m) {
             uint64_t n = 0;
             return QXBI_CameraParaEstimateSampleBufferSize(v, m, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             return QXBI_CameraParaEstimate_sample(b, im, c, M, V, 2, o->K, o->dist, o->poses.data(), &o->rms, buf);
         }},
        {"thinned fixed",
         [](int32_t v, int32_t m) {
             uint64_t n = 0;
             return QXBI_CameraParaEstimateSampleBufferSize(v, m, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float kf[9] = {}, df[2] = {};
             const uint32_t kfl[9] = {}, dfl[2] = {};
             return QXBI_CameraParaEstimateFixPara_sample(b, im, c, M, V, 2, kf, kfl, df, dfl, o->K, o->dist,
                                                          o->poses.data(), &o->rms, buf);
         }},
        {"single-view pose",
         [](int32_t, int32_t) {
             uint64_t n = 0;
             return QXBI_CameraExtrinsEstimateBufferSize_32f(c[0], &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1}, d[2] = {};
             return QXBI_CameraExtrinsEstimateErr_32f(b, im, c[0], K, d, o->poses.data(), &o->err, buf);
         }},
        {"single-view pose without error",
         [](int32_t, int32_t) {
             uint64_t n = 0;
             return QXBI_CameraExtrinsEstimateBufferSize_32f(c[0], &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1}, d[2] = {};
             return QXBI_CameraExtrinsEstimate_32f(b, im, c[0], K, d, o->poses.data(), buf);
         }},
        {"poses of all views",
         [](int32_t v, int32_t m) {
             uint64_t n = 0;
             return QXBI_CameraExtrinsParaEstimateSampleBufferSize(v, m, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1}, d[2] = {};
             return QXBI_CameraExtrinsParaEstimate_sample(b, im, c, M, V, K, d, o->poses.data(), buf);
         }},
    };
    auto fresh = [&]() {
        Out o;
        std::fill(o.K, o.K + 9, -7.f);
        o.dist[0] = o.dist[1] = o.rms = o.err = -7.f;
        o.poses.assign(16 * static_cast<size_t>(views), -7.f);
        return o;
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const uint64_t bytes = f.bytes(views, maxPoints);
        ASSERT_GT(bytes, 0u);
        Out aligned = fresh();
        qxtest::Scratch a(bytes);
        ASSERT_EQ(f.run(&aligned, a.data()), 0);
        for (size_t offset : {size_t{1}, size_t{4}, size_t{7}}) {
            SCOPED_TRACE(offset);
            Out o = fresh();
            qxtest::Scratch m(bytes, offset);
            EXPECT_EQ(f.run(&o, m.data()), QXB_STS_ERR_MEM_ADDR_ALIGN);
            for (float v : o.K) EXPECT_EQ(v, -7.f);
            for (float v : o.poses) EXPECT_EQ(v, -7.f);
            EXPECT_EQ(o.dist[0], -7.f);
            EXPECT_EQ(o.rms, -7.f);
            EXPECT_EQ(o.err, -7.f);
        }
        // 8-byte aligned, not 16: the same result.
        Out o = fresh();
        qxtest::Scratch m(bytes, 8);
        ASSERT_EQ(f.run(&o, m.data()), 0);
        EXPECT_EQ(std::memcmp(o.K, aligned.K, sizeof o.K), 0);
        EXPECT_EQ(std::memcmp(o.poses.data(), aligned.poses.data(), o.poses.size() * sizeof(float)), 0);
        EXPECT_EQ(o.rms, aligned.rms);
        EXPECT_EQ(o.err, aligned.err);
    }
}

// The SVD keeps its vectors (float or double) in the work buffer: one not
// aligned to the element made it store them at misaligned addresses
// (undefined; UBSan stopped at the first store of the double form). The
// checked forms now refuse it with QXB_STS_ERR_MEM_ADDR_ALIGN and leave A, U
// and Vt alone; a buffer aligned to the element (not more) decomposes as an
// aligned one.
template <typename T>
void SvdMisaligned(QXB_ALG_STATUS (*size)(QXBI_SIZE, uint64_t*),
                   QXB_ALG_STATUS (*svd)(T*, int32_t, int32_t, T*, T*, void*, T), T tol) {
    constexpr int m = 5, n = 4;
    uint64_t bytes = 0;
    ASSERT_EQ(size(QXBI_SIZE{n, m}, &bytes), 0);
    struct Run {
        T A[m * n], U[m * m], Vt[n * n];
    };
    auto run = [&](size_t offset, Run* r) {
        for (int i = 0; i < m * n; ++i) r->A[i] = static_cast<T>(std::sin(i + 1.0));
        std::fill(r->U, r->U + m * m, T(-7));
        std::fill(r->Vt, r->Vt + n * n, T(-7));
        qxtest::Scratch buf(bytes, offset);
        return svd(r->A, m, n, r->U, r->Vt, buf.data(), tol);
    };
    Run aligned, r;
    ASSERT_EQ(run(0, &aligned), 0);
    for (size_t offset = 1; offset < sizeof(T); ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(run(offset, &r), QXB_STS_ERR_MEM_ADDR_ALIGN);
        for (int i = 0; i < m * n; ++i) EXPECT_EQ(r.A[i], static_cast<T>(std::sin(i + 1.0)));
        for (T v : r.U) EXPECT_EQ(v, T(-7));
        for (T v : r.Vt) EXPECT_EQ(v, T(-7));
    }
    ASSERT_EQ(run(sizeof(T), &r), 0);
    EXPECT_EQ(std::memcmp(&r, &aligned, sizeof r), 0);
}

TEST(SvdHostile, MisalignedBufferRefused) {
    {
        SCOPED_TRACE("float");
        SvdMisaligned<float>(QXBI_CALIB_SvdBufferSize_32f, QXBI_CALIB_Svd_32f, 1e-6f);
    }
    {
        SCOPED_TRACE("double");
        SvdMisaligned<double>(QXBI_CALIB_SvdBufferSize_64f, QXBI_CALIB_Svd_64f, 1e-12);
    }
}

// The graph-based estimators ask for an 8-byte aligned buffer and were to
// report a misaligned one as a failure of the optimiser, but wrote their
// board points (floats) into it first: stores at misaligned addresses
// (undefined; UBSan stopped there). Their checked forms now refuse such a
// buffer with QXB_STS_ERR_MEM_ADDR_ALIGN after their other checks and write
// no output; an 8-byte aligned buffer (not 16) gives the aligned result.
TEST(EstimatorsV2Hostile, MisalignedBufferRefused) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 7;
    cfg.seed = 4;
    static const qxtest::RigCameraSet s = qxtest::GenerateRig(cfg).cameras[0];
    static const int32_t V = static_cast<int32_t>(s.counts.size()), M = s.maxCount();
    ASSERT_GE(V, 5);
    struct Out {
        float K[9], dist[5], rms, err, poseA[16], poseB[16];
        std::vector<float> poses, viewErr;
    };
    struct Form {
        const char* name;
        bool full;  // also run on aligned buffers (the forms sharing a worker run once)
        uint64_t (*bytes)();
        int32_t (*run)(Out* o, void* buffer);
    };
    // The board A and B of the correction forms are views 0 and 1.
    const Form forms[] = {
        {"estimate", true,
         [] {
             uint64_t n = 0;
             return QXBI_CameraParaEstimate_BufferSize_v2(V, M, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             return QXBI_CameraParaEstimate_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), M, V, o->K, o->dist,
                                                   o->poses.data(), o->viewErr.data(), &o->rms, buf, 20.f);
         }},
        {"estimate fixed", false,
         [] {
             uint64_t n = 0;
             return QXBI_CameraParaEstimate_BufferSize_v2(V, M, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float kf[9] = {}, df[5] = {};
             const uint32_t kfl[9] = {}, dfl[5] = {};
             return QXBI_CameraParaEstimateFixPara_32f_v2(s.ids.data(), s.points.data(), s.counts.data(), M, V, kf, kfl,
                                                          df, dfl, o->K, o->dist, o->poses.data(), o->viewErr.data(),
                                                          &o->rms, buf, 20.f);
         }},
        {"single-view pose", true,
         [] {
             uint64_t n = 0;
             return QXBI_CameraExtrinsEstimateBufferSize_32f_v2(s.counts[0], &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1}, d[5] = {};
             return QXBI_CameraExtrinsEstimateErr_32f_v2(s.board2d.data(), s.points.data(), s.counts[0], K, d,
                                                         o->poses.data(), &o->err, buf);
         }},
        {"single-view pose without error", false,
         [] {
             uint64_t n = 0;
             return QXBI_CameraExtrinsEstimateBufferSize_32f_v2(s.counts[0], &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const float K[9] = {800, 0, 323.5f, 0, 801.6f, 237.75f, 0, 0, 1}, d[5] = {};
             return QXBI_CameraExtrinsEstimate_32f_v2(s.board2d.data(), s.points.data(), s.counts[0], K, d,
                                                      o->poses.data(), buf);
         }},
        {"correction", true,
         [] {
             uint64_t n = 0;
             return QXBI_CameraCorrectParaEstimate_BufferSize(V, M, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const int32_t at = 2 * s.counts[0];
             return QXBI_CameraCorrectParaEstimate_32f(
                 s.ids.data(), s.points.data(), s.counts.data(), M, V, s.ids.data(), s.points.data(), s.counts[0],
                 s.ids.data() + at, s.points.data() + at, s.counts[1], o->K, o->dist, o->poses.data(), o->poseA,
                 o->poseB, o->viewErr.data(), &o->rms, buf, 20.f, 100.f, 10.f, 1.f);
         }},
        {"correction fixed", false,
         [] {
             uint64_t n = 0;
             return QXBI_CameraCorrectParaEstimate_BufferSize(V, M, &n) == 0 ? n : 0;
         },
         [](Out* o, void* buf) {
             const int32_t at = 2 * s.counts[0];
             const float kf[9] = {}, df[5] = {};
             const uint32_t kfl[9] = {}, dfl[5] = {};
             return QXBI_CameraCorrectParaEstimateFixPara_32f(
                 s.ids.data(), s.points.data(), s.counts.data(), M, V, s.ids.data(), s.points.data(), s.counts[0],
                 s.ids.data() + at, s.points.data() + at, s.counts[1], kf, kfl, df, dfl, o->K, o->dist, o->poses.data(),
                 o->poseA, o->poseB, o->viewErr.data(), &o->rms, buf, 20.f, 100.f, 10.f, 1.f);
         }},
    };
    auto fresh = [] {
        Out o;
        std::fill(o.K, o.K + 9, -7.f);
        std::fill(o.dist, o.dist + 5, -7.f);
        std::fill(o.poseA, o.poseA + 16, -7.f);
        std::fill(o.poseB, o.poseB + 16, -7.f);
        o.rms = o.err = -7.f;
        o.poses.assign(16 * static_cast<size_t>(V), -7.f);
        o.viewErr.assign(V + 2, -7.f);
        return o;
    };
    auto untouched = [](const Out& o) {
        bool same = o.rms == -7.f && o.err == -7.f;
        for (float v : o.K) same = same && v == -7.f;
        for (float v : o.dist) same = same && v == -7.f;
        for (float v : o.poseA) same = same && v == -7.f;
        for (float v : o.poses) same = same && v == -7.f;
        for (float v : o.viewErr) same = same && v == -7.f;
        return same;
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const uint64_t bytes = f.bytes();
        ASSERT_GT(bytes, 0u);
        for (size_t offset : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(offset);
            Out o = fresh();
            qxtest::Scratch m(bytes, offset);
            EXPECT_EQ(f.run(&o, m.data()), static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN));
            EXPECT_TRUE(untouched(o));
        }
        if (!f.full) continue;
        Out aligned = fresh();
        qxtest::Scratch a(bytes);
        ASSERT_EQ(f.run(&aligned, a.data()), 0);
        Out o = fresh();
        qxtest::Scratch m(bytes, 8);
        ASSERT_EQ(f.run(&o, m.data()), 0);
        EXPECT_EQ(std::memcmp(o.K, aligned.K, sizeof o.K), 0);
        EXPECT_EQ(std::memcmp(o.poses.data(), aligned.poses.data(), o.poses.size() * sizeof(float)), 0);
        EXPECT_EQ(o.rms, aligned.rms);
    }
}

// The closed-form starts keep homographies and the SVD's matrices (doubles)
// in the work buffer and build no optimiser there: a buffer that is not
// 8-byte aligned gave stores at misaligned addresses (undefined; UBSan
// stopped at the first homography). Both starts now refuse it with
// 0x10000006 (QXB_STS_ERR_MEM_ADDR_ALIGN) after their other checks and write
// no output; an 8-byte aligned buffer gives the aligned result.
TEST(MonoStartHostile, MisalignedBufferRefused) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 9;
    cfg.seed = 4;
    const qxtest::RigCameraSet s = qxtest::GenerateRig(cfg).cameras[0];
    ASSERT_GE(s.counts.size(), 8u);
    const float fixValues[9] = {};
    const uint32_t fixFlags[9] = {};
    // The plain start over the first 6 views; the correction start over them
    // with views 6 and 7 as boards A and B.
    const int32_t views = 6;
    int64_t at = 0;
    for (int v = 0; v < views; ++v) at += s.counts[v];
    const int64_t atB = at + s.counts[6];
    const QXBI_MONO_CALIB_INIT_INPUT plain = {s.board2d.data(), s.points.data(), s.counts.data(), views, 0,
                                              fixValues,        fixFlags};
    QXBI_CORRECT_CALIB_INIT_INPUT corr{};
    corr.views = views;
    corr.imageA = s.points.data() + 2 * at, corr.boardA = s.board2d.data() + 2 * at, corr.countA = s.counts[6];
    corr.imageB = s.points.data() + 2 * atB, corr.boardB = s.board2d.data() + 2 * atB, corr.countB = s.counts[7];
    corr.board = s.board2d.data(), corr.image = s.points.data(), corr.counts = s.counts.data();
    corr.fixValues = fixValues, corr.fixFlags = fixFlags;
    const int32_t size[2] = {views, std::max(s.maxCount(), 5)};
    struct Out {
        double cam[9], poses[16 * 8];  // the views' poses, then A and B
    };
    for (bool correction : {false, true}) {
        SCOPED_TRACE(correction ? "correction start" : "plain start");
        uint64_t bytes = 0;
        ASSERT_EQ(correction ? QXBI_Correct_Calib_init_BufferSize(size, &bytes)
                             : QXBI_MONO_CALIB_INIT_BufferSize(size, &bytes),
                  0);
        auto run = [&](size_t offset, Out* o) {
            std::fill(o->cam, o->cam + 9, -7.0);
            std::fill(o->poses, o->poses + 16 * 8, -7.0);
            qxtest::Scratch buf(bytes, offset);
            void* out[4] = {o->cam, o->poses, o->poses + 16 * 6, o->poses + 16 * 7};
            return correction ? QXBI_Correct_Calib_init_Process(&corr, out, buf.data())
                              : QXBI_MONO_CALIB_INIT_Process(&plain, out, buf.data());
        };
        Out aligned, o;
        ASSERT_EQ(run(0, &aligned), 0);
        for (size_t offset : {size_t{1}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(offset, &o), static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN));
            for (double v : o.cam) EXPECT_EQ(v, -7.0);
            for (double v : o.poses) EXPECT_EQ(v, -7.0);
        }
        ASSERT_EQ(run(8, &o), 0);
        EXPECT_EQ(std::memcmp(&o, &aligned, sizeof o), 0);
    }
}

// The calibration from images collects the corners into a corner set carved
// from the buffer: one that is not 8-byte aligned made the collection store
// the used flags, counts and points at misaligned addresses (undefined; UBSan
// stopped at the first image's used flag) before the estimation refused the
// buffer, and a collection that failed on it reported 0x10000101. Both forms
// now fail with 0x10000000 (what the estimation's refusal gives) before they
// read an image, and leave the record alone; an 8-byte aligned buffer fails
// as an aligned one (blank images hold no board: 0x10000101).
TEST(ImageCalibHostile, MisalignedBufferRefusedBeforeCollection) {
    constexpr int32_t kImages = 5;
    const QXBI_SIZE size{64, 64};
    const std::vector<uint8_t> blank(64 * 64, 128);
    const uint8_t* images[kImages] = {blank.data(), blank.data(), blank.data(), blank.data(), blank.data()};
    QXBI_SINGLE_CALIB_CFG cfg{};
    cfg.board = qxtest::CollectionBoardCfg(9, 6, 1);
    cfg.estimate = QXBI_CALIB_ESTIMATE_CFG{9, 6, 20.0f, 2u, 1};
    uint32_t config[sizeof cfg / 4];
    std::memcpy(config, &cfg, sizeof cfg);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCalibBufferSize_8u(kImages, size, &bytes), QXB_STS_OK);
    const float Kfix[9] = {};
    const uint32_t flags[9] = {};
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        auto run = [&](size_t offset, std::string* printed) {
            qxtest::Scratch buf(bytes, offset);
            QXBI_CAMERA_PARA out;
            std::memset(&out, 0xA5, sizeof out);
            testing::internal::CaptureStdout();
            QXB_ALG_STATUS st = 0;
            if (form == 0)
                st = QXBI_SingleCameraCalib_8u(images, 64, size, kImages, &out, config, buf.data());
            else if (form == 1)
                st = _QXBI_SingleCameraCalib_8u(images, 64, size, kImages, &out, config, buf.data());
            else if (form == 2)
                st = QXBI_SingleCameraCalibFixPara_8u(images, 64, size, kImages, Kfix, flags, &out, config, buf.data());
            else
                st =
                    _QXBI_SingleCameraCalibFixPara_8u(images, 64, size, kImages, Kfix, flags, &out, config, buf.data());
            *printed = testing::internal::GetCapturedStdout();
            QXBI_CAMERA_PARA canary;
            std::memset(&canary, 0xA5, sizeof canary);
            EXPECT_EQ(std::memcmp(&out, &canary, sizeof out), 0);
            return st;
        };
        std::string aligned, printed;
        // The checked fixed form turns every failure into 0x10000000.
        const QXB_ALG_STATUS want = form == 2 ? kStsErr : QXB_STS_ERR_VIEWS;
        EXPECT_EQ(run(0, &aligned), want);
        EXPECT_NE(aligned, "");  // the collection ran
        for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
            SCOPED_TRACE(offset);
            EXPECT_EQ(run(offset, &printed), kStsErr);
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(run(8, &printed), want);
        EXPECT_EQ(printed, aligned);
    }
}

// The corner collection hands the board locator staging arrays (floats and
// int32) carved from its buffer: one that is not 8-byte aligned made the
// locator store the corners at misaligned addresses (undefined; UBSan stopped
// in the locator's corner output). The checked form now refuses it with
// QXB_STS_ERR_MEM_ADDR_ALIGN after its other checks, prints nothing and
// leaves the corner set alone; an 8-byte aligned buffer collects as an
// aligned one.
TEST(CornerCollectionHostile, MisalignedBufferRefused) {
    constexpr int32_t kImages = 5;
    const QXBI_SIZE size{320, 240};
    std::vector<std::vector<uint8_t>> imgs;
    for (int i = 0; i < kImages; ++i) {
        qxtest::RenderParams rp;
        rp.width = size.width;
        rp.height = size.height;
        rp.blur = 0.6;
        const double x0 = 40 + 7 * i, y0 = 30 + 5 * i;
        imgs.push_back(qxtest::Render(
            {qxtest::PlacedBoard{qxtest::Checkerboard(10, 7, 0.8), {20, 0, x0, 0, 20, y0, 0, 0, 1}}}, rp));
    }
    const uint8_t* images[kImages];
    for (int i = 0; i < kImages; ++i) images[i] = imgs[static_cast<size_t>(i)].data();
    QXBI_CALIBBOARD_CFG cfg{};
    cfg.cols = 9;
    cfg.rows = 6;
    cfg.boardType = 1;
    cfg.contrast = 30;
    cfg.searchWin = 3;
    cfg.winMode = 1;
    cfg.prefilter = 1;
    cfg.circularity = 75;
    cfg.shrink = 1;
    cfg.polarity = 1;
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_SingleCameraCorner_BufferSize_8u(size, &bytes), QXB_STS_OK);
    struct Set {
        std::vector<float> points = std::vector<float>(2 * 2500 * kImages, -1.0f);
        std::vector<int32_t> ids = std::vector<int32_t>(2 * 2500 * kImages, -1);
        std::vector<int32_t> counts = std::vector<int32_t>(kImages, -1),
                             patterns = std::vector<int32_t>(2 * kImages, -1),
                             index = std::vector<int32_t>(kImages, -1);
        std::vector<uint32_t> used = std::vector<uint32_t>(kImages, 7u);
        QXBI_CALIB_CORNERS rec{};
        QXB_ALG_STATUS status = 0;
        std::string printed;
        bool operator==(const Set& o) const {
            return points == o.points && ids == o.ids && counts == o.counts && patterns == o.patterns &&
                   index == o.index && used == o.used;
        }
    };
    auto run = [&](size_t offset) {
        Set s;
        s.rec.imagePoints = s.points.data();
        s.rec.boardIds = s.ids.data();
        s.rec.counts = s.counts.data();
        s.rec.patterns = s.patterns.data();
        s.rec.imageIndex = s.index.data();
        s.rec.used = s.used.data();
        s.rec.views = -1;
        qxtest::Scratch buf(bytes, offset);
        testing::internal::CaptureStdout();
        s.status = QXBI_SingleCamra_Corner(images, size.width, size, kImages, &s.rec, &cfg, buf.data());
        s.printed = testing::internal::GetCapturedStdout();
        return s;
    };
    const Set aligned = run(0), untouched;
    ASSERT_EQ(aligned.status, QXB_STS_OK);
    EXPECT_EQ(aligned.rec.views, kImages);
    for (size_t offset : {size_t{1}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE(offset);
        const Set s = run(offset);
        EXPECT_EQ(s.status, QXB_STS_ERR_MEM_ADDR_ALIGN);
        EXPECT_EQ(s.printed, "");
        EXPECT_TRUE(s == untouched);
        EXPECT_EQ(s.rec.views, -1);
    }
    const Set s = run(8);
    EXPECT_EQ(s.status, QXB_STS_OK);
    EXPECT_EQ(s.printed, aligned.printed);
    EXPECT_TRUE(s == aligned);
    EXPECT_EQ(s.rec.views, aligned.rec.views);
}

}  // namespace

namespace {

// The refinement on a rig set. A corner that is not a number left every
// trial rejected and the error NaN, and a focal length of infinity in mode 2
// (the camera held) an error of infinity: both returned 1, a success. A
// refinement whose error or vector is not finite now returns 0, as a
// singular damped matrix does, with x the last accepted vector and err and
// the iteration count untouched; the tame set still converges.
TEST(LmRefineHostile, NonFiniteErrorIsFailure) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 6;
    cfg.seed = 4;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int n = static_cast<int>(s.counts.size());
    struct Case {
        const char* what;
        int kind;  // 0 tame, 1 NaN image point, 2 infinite fx, 3 NaN board point
        int mode;
    };
    const Case cases[] = {{"tame", 0, 1},
                          {"tame", 0, 2},
                          {"NaN image point", 1, 1},
                          {"NaN image point", 1, 2},
                          {"infinite fx", 2, 2},
                          {"NaN board point", 3, 1},
                          {"NaN board point", 3, 2}};
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", mode " << c.mode);
        std::vector<double> x0 = qxtest::TruthVector(s, cfg.cameras[0]);
        x0[6 * n + 2] *= 1.01;
        std::vector<float> image = s.points, board = s.board2d;
        if (c.kind == 1) image[5] = std::nanf("");
        if (c.kind == 2) x0[6 * n + 2] = HUGE_VAL;
        if (c.kind == 3) board[0] = std::nanf("");
        std::vector<double> x(x0.size(), -7);
        qxtest::LmWork lw(n, s.maxCount());
        uint32_t it = 7;
        double err = -7;
        const int32_t r = _QXBI_CameraParaEstimate_LMRefine(board.data(), image.data(), s.counts.data(), n, mask.data(),
                                                            x0.data(), x.data(), &it, c.mode, &err, &lw.w);
        if (c.kind == 0) {
            ASSERT_EQ(r, 1);
            EXPECT_LT(err, 1.0);
            for (double v : x) EXPECT_TRUE(std::isfinite(v));
            continue;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(it, 7u);
        // (A NaN board point makes the damped matrix singular first, which
        // reports its error.)
        if (c.kind != 3) {
            EXPECT_EQ(err, -7.0);
        }
    }
}

// The work records the views and points a view it was carved for. More views
// than that, or counts above its points a view, ran the residual arrays over
// the blocks after them (the column table among them) and returned 1; a
// negative count or view number returned 1 as well. The refinement now
// returns 0 for such a call and writes nothing.
TEST(LmRefineHostile, CallBeyondTheWorkRefused) {
    qxtest::RigConfig cfg = qxtest::OneCamera();
    cfg.captures = 6;
    cfg.seed = 4;
    const qxtest::RigData rig = qxtest::GenerateRig(cfg);
    const qxtest::RigCameraSet& s = rig.cameras[0];
    const int n = static_cast<int>(s.counts.size()), mp = s.maxCount();
    struct Case {
        const char* what;
        int workViews, workPoints, views;
        int32_t count0;  // view 0's count (0: as in the set)
    };
    const Case cases[] = {
        {"one view more than the work", n - 1, mp, n, 0},
        {"counts above the work's", n, mp / 4, n, 0},
        {"negative count", n, mp, n, -3},
        {"negative views", n, mp, -1, 0},
    };
    const std::vector<uint32_t> mask = qxtest::FreeMask();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> x0 = qxtest::TruthVector(s, cfg.cameras[0]);
        std::vector<int32_t> counts = s.counts;
        if (c.count0 != 0) counts[0] = c.count0;
        std::vector<double> x(x0.size(), -7);
        qxtest::LmWork lw(c.workViews, c.workPoints);
        uint32_t it = 7;
        double err = -7;
        // The refinement never writes the column table (only the Jacobian
        // function fills the columns).
        const std::vector<double*> table(lw.w.colValues, lw.w.colValues + 6 * c.workViews + 7);
        for (int mode : {1, 2}) {
            EXPECT_EQ(_QXBI_CameraParaEstimate_LMRefine(s.board2d.data(), s.points.data(), counts.data(), c.views,
                                                        mask.data(), x0.data(), x.data(), &it, mode, &err, &lw.w),
                      0);
            EXPECT_TRUE(std::equal(table.begin(), table.end(), lw.w.colValues));
            for (double v : x) EXPECT_EQ(v, -7.0);
            EXPECT_EQ(it, 7u);
            EXPECT_EQ(err, -7.0);
        }
    }
}

}  // namespace
