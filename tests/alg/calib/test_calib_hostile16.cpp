// Hostile callers of the camera calibration area, sixteenth round: both
// estimators on views that describe the same problem differently: the views
// in another order, the board's frame scaled by two or turned a quarter turn
// in its plane, and the image mirrored left-right with the board (the camera
// then mirrored too: cx to W - 1 - cx, p2 to -p2). The camera, the error and
// the poses must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "calib_rig.h"
#include "qxbi_calib_estimate.h"
#include "qxbi_calib_mono.h"

namespace {

using namespace qxtest;

struct Views {
    std::vector<float> board, image;
    std::vector<int32_t> ids, counts;
    float square = 20;
    int W = 640;
};

struct Est {
    int32_t status = -1;
    float K[9] = {}, dist[5] = {}, rms = -1;
    std::vector<float> poses;
};

Views makeViews(uint32_t seed, double noise, int captures) {
    const RigCameraSet s = DistortedCameraViews(seed, noise, captures);
    Views v;
    v.board = s.board2d;
    v.image = s.points;
    v.ids = s.ids;
    v.counts = s.counts;
    return v;
}

int maxCount(const Views& v) { return *std::max_element(v.counts.begin(), v.counts.end()); }

Est runV1(const Views& v) {
    Est r;
    const int32_t n = static_cast<int32_t>(v.counts.size());
    uint64_t bytes = 0;
    QXBI_CameraParaEstimateBufferSize_32f(n, maxCount(v), &bytes);
    std::vector<double> buf(bytes / 8 + 1);
    r.poses.assign(16 * static_cast<size_t>(n), 0);
    r.status =
        static_cast<int32_t>(QXBI_CameraParaEstimate_32f(v.board.data(), v.image.data(), v.counts.data(), maxCount(v),
                                                         n, r.K, r.dist, r.poses.data(), &r.rms, buf.data()));
    return r;
}

Est runV2(const Views& v) {
    Est r;
    const int32_t n = static_cast<int32_t>(v.counts.size());
    uint64_t bytes = 0;
    QXBI_CameraParaEstimate_BufferSize_v2(n, maxCount(v), &bytes);
    std::vector<double> buf(bytes / 8 + 1);
    r.poses.assign(16 * static_cast<size_t>(n), 0);
    r.status = QXBI_CameraParaEstimate_32f_v2(v.ids.data(), v.image.data(), v.counts.data(), maxCount(v), n, r.K,
                                              r.dist, r.poses.data(), nullptr, &r.rms, buf.data(), v.square);
    return r;
}

// Views in another order.
Views permute(const Views& v, const std::vector<int>& order) {
    Views o = v;
    o.board.clear();
    o.image.clear();
    o.ids.clear();
    o.counts.clear();
    std::vector<size_t> start(v.counts.size() + 1, 0);
    for (size_t i = 0; i < v.counts.size(); ++i) start[i + 1] = start[i] + static_cast<size_t>(v.counts[i]);
    for (int k : order) {
        for (size_t p = start[k]; p < start[k + 1]; ++p) {
            o.board.insert(o.board.end(), {v.board[2 * p], v.board[2 * p + 1]});
            o.image.insert(o.image.end(), {v.image[2 * p], v.image[2 * p + 1]});
            o.ids.insert(o.ids.end(), {v.ids[2 * p], v.ids[2 * p + 1]});
        }
        o.counts.push_back(v.counts[k]);
    }
    return o;
}

// RMS of the reprojection of v's views through the result (Brown model: k1,
// k2, and with five terms p1, p2, k3), in long double.
double reprojRms(const Views& v, const Est& r, int distTerms) {
    long double total = 0;
    size_t p = 0;
    for (size_t i = 0; i < v.counts.size(); ++i) {
        const float* P = r.poses.data() + 16 * i;
        for (int k = 0; k < v.counts[i]; ++k, ++p) {
            const long double X = v.board[2 * p], Y = v.board[2 * p + 1];
            const long double xc = P[0] * X + P[1] * Y + P[3], yc = P[4] * X + P[5] * Y + P[7],
                              zc = P[8] * X + P[9] * Y + P[11];
            const long double x = xc / zc, y = yc / zc, r2 = x * x + y * y;
            const bool five = distTerms > 2;
            const long double k1 = r.dist[0], k2 = r.dist[1], p1 = five ? r.dist[2] : 0, p2 = five ? r.dist[3] : 0,
                              k3 = five ? r.dist[4] : 0;
            const long double rad = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
            const long double xd = x * rad + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
            const long double yd = y * rad + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
            const long double du = r.K[0] * xd + r.K[1] * yd + r.K[2] - v.image[2 * p];
            const long double dv = r.K[4] * yd + r.K[5] - v.image[2 * p + 1];
            total += du * du + dv * dv;
        }
    }
    return static_cast<double>(std::sqrt(total / p));
}

struct Variant {
    const char* name;
    Views views;
    std::vector<int> order;  // view k of the variant is view order[k] of the base
    double tScale;           // translations scale by this
    bool mirrored, turned;
};

std::vector<Variant> variants(const Views& v) {
    const int n = static_cast<int>(v.counts.size());
    std::vector<int> id(n), rev(n), rot(n);
    for (int i = 0; i < n; ++i) {
        id[i] = i;
        rev[i] = n - 1 - i;
        rot[i] = (i + 3) % n;
    }
    Views scaled = v, turned = v, mirrored = v;
    for (float& b : scaled.board) b *= 2;
    scaled.square *= 2;
    for (size_t p = 0; p < v.board.size() / 2; ++p) {
        turned.board[2 * p] = -v.board[2 * p + 1];
        turned.board[2 * p + 1] = v.board[2 * p];
        turned.ids[2 * p] = -v.ids[2 * p + 1];
        turned.ids[2 * p + 1] = v.ids[2 * p];
        mirrored.board[2 * p] = -v.board[2 * p];
        mirrored.ids[2 * p] = -v.ids[2 * p];
        mirrored.image[2 * p] = static_cast<float>(v.W - 1) - v.image[2 * p];
    }
    return {{"reversed", permute(v, rev), rev, 1, false, false},
            {"rotated", permute(v, rot), rot, 1, false, false},
            {"scaled by two", scaled, id, 2, false, false},
            {"turned in plane", turned, id, 1, false, true},
            {"mirrored", mirrored, id, 1, true, false}};
}

// Both estimators on 10 views with 0.2 px noise: the reported error is that
// of the result, and every variant gives the
// base camera and error within the rounding of the solvers, and poses that
// follow (the order, the scale; the mirror flips the x row and column).
TEST(EstimatorHostile16, EquivalentViewSetsGiveTheSameCamera) {
    for (uint32_t seed : {1u, 2u}) {
        const Views v = makeViews(seed, 0.2, 10);
        for (int ver : {1, 2}) {
            auto run = [&](const Views& x) { return ver == 1 ? runV1(x) : runV2(x); };
            const Est b = run(v);
            ASSERT_EQ(b.status, 0) << seed << " v" << ver;
            // The reported error is the RMS reprojection error of the result.
            EXPECT_NEAR(b.rms, reprojRms(v, b, ver == 1 ? 2 : 5), 1e-4 * b.rms) << seed << " v" << ver;
            for (const Variant& var : variants(v)) {
                const std::string what = std::to_string(seed) + " v" + std::to_string(ver) + " " + var.name;
                const Est r = run(var.views);
                ASSERT_EQ(r.status, 0) << what;
                EXPECT_NEAR(r.K[0], b.K[0], 1e-5 * b.K[0]) << what;
                EXPECT_NEAR(r.K[4], b.K[4], 1e-5 * b.K[4]) << what;
                EXPECT_NEAR(r.K[2], var.mirrored ? v.W - 1 - b.K[2] : b.K[2], 0.01) << what;
                EXPECT_NEAR(r.K[5], b.K[5], 0.01) << what;
                EXPECT_NEAR(r.dist[0], b.dist[0], 1e-4) << what;
                EXPECT_NEAR(r.dist[1], b.dist[1], 1e-3) << what;
                if (ver == 2) {
                    EXPECT_NEAR(r.dist[2], b.dist[2], 1e-5) << what;
                    EXPECT_NEAR(r.dist[3], var.mirrored ? -b.dist[3] : b.dist[3], 1e-5) << what;
                    EXPECT_NEAR(r.dist[4], b.dist[4], 1e-2) << what;
                }
                EXPECT_NEAR(r.rms, b.rms, 1e-5 * b.rms) << what;
                if (var.turned) continue;
                for (size_t k = 0; k < var.order.size(); ++k) {
                    const float* P = r.poses.data() + 16 * k;
                    const float* Q = b.poses.data() + 16 * static_cast<size_t>(var.order[k]);
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 4; ++j) {
                            const double sign = var.mirrored && (i == 0) != (j == 0) && j < 3 ? -1 : 1;
                            const double want = j == 3 ? Q[4 * i + j] * var.tScale * (var.mirrored && i == 0 ? -1 : 1)
                                                       : sign * Q[4 * i + j];
                            EXPECT_NEAR(P[4 * i + j], want, j == 3 ? 1e-3 * std::fabs(Q[11]) * var.tScale : 1e-4)
                                << what << " view " << k << " " << i << j;
                        }
                }
            }
        }
    }
}

}  // namespace
