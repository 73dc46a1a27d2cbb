// Rectification parameters, maps, remaps and point rectification against
// OpenCV and in-test oracles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "qxbi_stereo_rectify.h"
#include "rectify_cameras.h"

namespace {

// Fills R with a row-major rotation about z by a radians.
void RotZ(double a, double R[9]) {
    const double M[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    std::memcpy(R, M, sizeof M);
}

// Builds a stereo result with only R and T set, rounded to float, and every other field zeroed.
QXBI_STEREO_CALIB_PARA Stereo(const double R[9], const double T[3]) {
    QXBI_STEREO_CALIB_PARA s;
    std::memset(&s, 0, sizeof s);
    for (int k = 0; k < 9; ++k) s.R[k] = float(R[k]);
    for (int k = 0; k < 3; ++k) s.T[k] = float(T[k]);
    return s;
}

}  // namespace

// 300 random rotation vectors in three bands. The first 100 angles lie between 0.01π and 0.99π,
// the next 100 lie within 0.01 of π/2, and the last 100 lie in [0, 3.1). Both directions must
// agree with cv::Rodrigues.
TEST(Rodrigues, AgreesWithOpenCvOverRandomRotations) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(-1, 1);
    for (int i = 0; i < 300; ++i) {
        double axis[3] = {U(rng), U(rng), U(rng)};
        const double na = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double angle = i < 100   ? M_PI * (0.5 + 0.49 * U(rng))
                             : i < 200 ? M_PI / 2 + 0.01 * U(rng)
                                       : 3.1 * std::fabs(U(rng));
        double v[3];
        for (int k = 0; k < 3; ++k) v[k] = axis[k] / na * angle;
        double R[9];
        _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, R);
        cv::Mat rv = (cv::Mat_<double>(3, 1) << v[0], v[1], v[2]), Rc;
        cv::Rodrigues(rv, Rc);
        for (int k = 0; k < 9; ++k) ASSERT_NEAR(R[k], Rc.at<double>(k / 3, k % 3), 1e-12);
        // Prefilled with 99, so an element that is never written cannot pass.
        double back[3] = {99, 99, 99};
        _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, back);
        cv::Mat rb;
        cv::Rodrigues(Rc, rb);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], rb.at<double>(k), 1e-6) << i;
    }
}

TEST(Rodrigues, SpecialCases) {
    // The identity must give exactly the zero vector, and Rz(0.5) must give 0.5 on z alone.
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double v[3] = {9, 9, 9};
    _QXBI_SRP_rodrigues_rot_matrix_to_angle(I, v);
    for (double x : v) EXPECT_EQ(x, 0.0);
    double R[9];
    RotZ(0.5, R);
    _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v);
    EXPECT_NEAR(v[0], 0, 1e-12);
    EXPECT_NEAR(v[1], 0, 1e-12);
    EXPECT_NEAR(v[2], 0.5, 1e-9);
    // Half-turns: pi times the axis, either sign.
    const double axes[3][3] = {{0, 0, 1}, {1, 0, 0}, {0.6, 0, 0.8}};
    for (const auto& a : axes) {
        // π times a unit axis, so this is an exact half-turn.
        const double w[3] = {M_PI * a[0], M_PI * a[1], M_PI * a[2]};
        _QXBI_SRP_rodrigues_angle_to_rot_matrix(w, R);
        // Clean the antisymmetric part to exactly zero.
        for (int r = 0; r < 3; ++r)
            for (int c = r + 1; c < 3; ++c) R[3 * c + r] = R[3 * r + c] = (R[3 * r + c] + R[3 * c + r]) / 2;
        _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v);
        // Both v and -v describe the same half-turn, so the expected sign follows the result's
        // direction.
        const double sgn = (v[0] * a[0] + v[1] * a[1] + v[2] * a[2]) < 0 ? -1 : 1;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], sgn * M_PI * a[k], 1e-9);
    }
    // An antisymmetric part of norm above 1 (rounding) still gives a result.
    const double S[9] = {0, -1 - 1e-9, 0, 1 + 1e-9, 0, 0, 0, 0, 1};
    // Prefilled with NaN, so only a written finite result can pass.
    v[0] = v[1] = v[2] = NAN;
    _QXBI_SRP_rodrigues_rot_matrix_to_angle(S, v);
    for (double x : v) EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(v[2], M_PI / 2, 1e-6);
    // A matrix with an unknown (NaN) element has no rotation vector: the
    // result is NaN, not the zero rotation.
    for (int k : {0, 1, 5}) {
        // k = 0 places the NaN on the diagonal, while k = 1 and k = 5 place it off the diagonal.
        double N[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        N[k] = NAN;
        v[0] = v[1] = v[2] = 0;
        _QXBI_SRP_rodrigues_rot_matrix_to_angle(N, v);
        for (double x : v) EXPECT_TRUE(std::isnan(x)) << k;
    }
    // The entry points without the leading underscore check their pointers and return 0x10000014u
    // for null.
    EXPECT_EQ(QXBI_SRP_rodrigues_rot_matrix_to_angle(nullptr, v), 0x10000014u);
    EXPECT_EQ(QXBI_SRP_rodrigues_angle_to_rot_matrix(v, nullptr), 0x10000014u);
}

// Rotations at or within a hair of a half-turn, as computed (sin(pi) is not
// exactly 0) or stored in single precision: the vector found must turn back
// into the same matrix.
TEST(Rodrigues, NearHalfTurnsRoundTrip) {
    const double axes[4][3] = {{0, 0, 1}, {1, 0, 0}, {0.6, 0, 0.8}, {0.48, -0.6, 0.64}};
    // Four angles times four axes, each with and without float rounding: 32 round trips, each
    // checked within 1e-6.
    for (double angle : {M_PI, M_PI - 1e-12, M_PI - 1e-9, M_PI - 1e-7})
        for (const auto& a : axes)
            for (bool single : {false, true}) {
                SCOPED_TRACE(testing::Message() << "pi - " << M_PI - angle << " axis " << a[0] << " " << a[1] << " "
                                                << a[2] << (single ? " float" : ""));
                const double w[3] = {angle * a[0], angle * a[1], angle * a[2]};
                double R[9], v[3], back[9];
                _QXBI_SRP_rodrigues_angle_to_rot_matrix(w, R);
                if (single)
                    for (double& x : R) x = static_cast<float>(x);
                _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v);
                _QXBI_SRP_rodrigues_angle_to_rot_matrix(v, back);
                for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], R[k], 1e-6) << k;
            }
}

// From pi - 1e-3 down to pi exactly, against a reference built in long
// double (the matrix rounded once to double): the vector must be theta times
// the axis and turn back into the matrix, both within 1e-9. (R + I) / 2 still
// holds sin(theta) / 2 [k]x, which left the axis off by about
// 0.6 (pi - theta) just inside pi - 1e-5.
TEST(Rodrigues, NearHalfTurnsAgainstLongDoubleReference) {
    // π to long double precision, so the reference matrices are built from an angle that is not
    // rounded to double.
    const long double pi = 3.141592653589793238462643383279502884L;
    const double axes[4][3] = {{0, 0, 1}, {0.6, 0, 0.8}, {0.48, -0.6, 0.64}, {-0.2, 0.3, 0.9}};
    // Rodrigues' formula in long double, R = cos θ I + (1 − cos θ) k kᵀ + sin θ [k]×, rounded once
    // to double. k must be a unit vector.
    const auto rotation = [](const long double k[3], long double th, double R[9]) {
        const long double c = std::cos(th), s = std::sin(th);
        const long double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                R[3 * r + q] = static_cast<double>((r == q ? c : 0.0L) + (1 - c) * k[r] * k[q] + s * K[3 * r + q]);
    };
    // Gaps from 1e-3 down to 0, with several values between 3e-5 and 9e-6 around 1e-5.
    for (long double gap : {1e-3L, 1e-4L, 3e-5L, 1.1e-5L, 1e-5L, 9e-6L, 3e-6L, 1e-6L, 1e-7L, 1e-9L, 1e-12L, 0.0L})
        for (const auto& a : axes) {
            SCOPED_TRACE(testing::Message()
                         << "pi - " << static_cast<double>(gap) << " axis " << a[0] << " " << a[1] << " " << a[2]);
            const long double na =
                std::sqrt(static_cast<long double>(a[0]) * a[0] + static_cast<long double>(a[1]) * a[1] +
                          static_cast<long double>(a[2]) * a[2]);
            const long double k[3] = {a[0] / na, a[1] / na, a[2] / na};
            const long double th = pi - gap;
            double R[9], v[3];
            rotation(k, th, R);
            _QXBI_SRP_rodrigues_rot_matrix_to_angle(R, v);
            // An exact half-turn has no preferred sign.
            const double sign = gap == 0 && v[0] * a[0] + v[1] * a[1] + v[2] * a[2] < 0 ? -1.0 : 1.0;
            // The expected vector is θ times the unit axis, with its sign flipped only for the
            // exact half-turn.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], static_cast<double>(sign * th * k[i]), 1e-9) << i;
            // nv is the angle found and kv the axis found; back rebuilds the matrix from them in
            // long double.
            const long double nv =
                std::sqrt(static_cast<long double>(v[0]) * v[0] + static_cast<long double>(v[1]) * v[1] +
                          static_cast<long double>(v[2]) * v[2]);
            const long double kv[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
            double back[9];
            rotation(kv, nv, back);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], R[i], 1e-9) << i;
        }
}

// An identity rotation with a baseline of ±60 along x needs no rectifying turn. P2[3] must be 800
// · b and Q[14] must be -1 / b, so b = 60 gives -0.016667. P1[6] is 242, the mean of the two cy
// values 240 and 244.
TEST(RectifyOwn, RectifiedPairAndSigns) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const QXBI_CAMERA_PARA L = qxtest::rectifyCamera(800, 800, 320, 240, nullptr),
                           R = qxtest::rectifyCamera(810, 805, 318, 244, nullptr);
    for (double b : {60.0, -60.0}) {
        const double T[3] = {b, 0, 0};
        const QXBI_STEREO_CALIB_PARA s = Stereo(I, T);
        QXBI_STEREO_RECT_PARA out;
        // The 0x5A fill shows which bytes the call writes.
        std::memset(&out, 0x5A, sizeof out);
        _QXBI_StereoRectifyPara(&L, &R, &s, &out);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(out.R1[k], I[k], 1e-7);
            EXPECT_NEAR(out.R2[k], I[k], 1e-7);
        }
        EXPECT_NEAR(out.P2[3], 800 * b, 1e-3);  // f T'_x with T' = T
        EXPECT_NEAR(out.Q[14], -1.0 / b, 1e-9);
        EXPECT_EQ(out.P1[0], 800.f);
        EXPECT_EQ(out.P1[6], 242.f);
        const uint8_t* k = reinterpret_cast<const uint8_t*>(out.K1);
        // Reads 72 bytes, the 18 floats starting at K1, which must keep the fill.
        for (int i = 0; i < 72; ++i) ASSERT_EQ(k[i], 0x5A);  // K1', K2' untouched
    }
}

// A pair without a baseline has no depth: Q[14] is 0 (W = 0 for every
// disparity) instead of -1/0 = -inf, also when T'_x is so small that its
// reciprocal overflows a float; every other value is what a tiny but usable
// baseline gives.
TEST(RectifyOwn, ZeroBaselineGivesNoDepth) {
    double Rz[9];
    RotZ(0.01, Rz);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const QXBI_CAMERA_PARA L = qxtest::rectifyCamera(800, 800, 320, 240, nullptr),
                           Rc = qxtest::rectifyCamera(810, 805, 318, 244, nullptr);
    struct Case {
        const char* what;
        const double* R;
        double T[3];
    };
    // The ±1e-45 values become a float subnormal when Stereo converts them, so 1 / T'_x overflows
    // float. -0.0 checks that a negative zero counts as zero.
    const Case cases[] = {{"zero", I, {0, 0, 0}},
                          {"negative zero", I, {-0.0, 0, 0}},
                          {"zero, rotated", Rz, {0, 0, 0}},
                          {"below float range", I, {1e-45, 0, 0}},
                          {"negative, below float range", I, {-1e-45, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QXBI_STEREO_CALIB_PARA s = Stereo(c.R, c.T);
        QXBI_STEREO_RECT_PARA out;
        std::memset(&out, 0x5A, sizeof out);
        _QXBI_StereoRectifyPara(&L, &Rc, &s, &out);
        // Views the result as 76 floats. Indices 42 to 59 are left out of the finiteness check.
        const float* f = reinterpret_cast<const float*>(&out);
        for (int k = 0; k < 76; ++k) {
            if (k < 42 || k >= 60) {
                EXPECT_TRUE(std::isfinite(f[k])) << k;
            }
        }
        EXPECT_EQ(out.Q[14], 0.0f);
        EXPECT_EQ(out.Q[15], 0.0f);
        // Q[11] carries the focal length 800.
        EXPECT_EQ(out.Q[11], 800.0f);
        EXPECT_LT(std::fabs(out.P2[3]), 1e-30f);
        // Everything but Q[14] as with a baseline of 1e-3 that the half
        // rotation already turns onto the x axis (R = Rz(a) turns by a / 2),
        // so that no turn of the baseline takes part either.
        const double half = c.R == Rz ? 0.005 : 0.0;
        // signbit catches -0.0, which compares equal to 0, so negative zero takes the sign of the
        // negative cases.
        const double sgn = c.T[0] < 0 || std::signbit(c.T[0]) ? -1.0 : 1.0;
        const double Tu[3] = {sgn * 1e-3 * std::cos(half), sgn * 1e-3 * std::sin(half), 0};
        const QXBI_STEREO_CALIB_PARA su = Stereo(c.R, Tu);
        QXBI_STEREO_RECT_PARA ref;
        std::memset(&ref, 0x5A, sizeof ref);
        _QXBI_StereoRectifyPara(&L, &Rc, &su, &ref);
        const float* g = reinterpret_cast<const float*>(&ref);
        for (int k = 0; k < 76; ++k) {
            if (k != 33 && k != 74) {  // P2[3] and Q[14] carry the baseline
                EXPECT_EQ(f[k], g[k]) << k;
            }
        }
        // The reference has Q[14] = -1 / T'_x: 1 / 1e-3 gives -1000 for a positive baseline and
        // +1000 for a negative one.
        EXPECT_NEAR(ref.Q[14], c.T[0] < 0 || std::signbit(c.T[0]) ? 1000.0f : -1000.0f, 0.1);
    }
}

// R = Rz(0.01) · Ry(0.02) with a baseline off the x axis. Points projected through both
// distortion-free cameras must land on the same rectified row within 2e-3 pixel.
TEST(RectifyOwn, CornersLandOnEqualRows) {
    double Rz[9], Ry[9], R[9];
    RotZ(0.01, Rz);
    const double a = 0.02;
    const double RyM[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    std::memcpy(Ry, RyM, sizeof Ry);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R[3 * r + c] = Rz[3 * r] * Ry[c] + Rz[3 * r + 1] * Ry[3 + c] + Rz[3 * r + 2] * Ry[6 + c];
    const double T[3] = {-60, 1.5, 2};
    const QXBI_CAMERA_PARA L = qxtest::rectifyCamera(800, 800, 320, 240, nullptr),
                           Rc = qxtest::rectifyCamera(810, 812, 318, 244, nullptr);
    const QXBI_STEREO_CALIB_PARA s = Stereo(R, T);
    QXBI_STEREO_RECT_PARA out;
    _QXBI_StereoRectifyPara(&L, &Rc, &s, &out);
    const _QXB3D_BINOSTEREO_CAMERA_PARAM pl = qxtest::pointCamera(L), pr = qxtest::pointCamera(Rc);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> U(-1, 1);
    for (int i = 0; i < 50; ++i) {
        const double P[3] = {200 * U(rng), 150 * U(rng), 700 + 200 * U(rng)};
        double Q[3];
        // Moves the point from the left frame into the right one with the float-rounded R and T,
        // as the library sees them.
        for (int r = 0; r < 3; ++r) Q[r] = s.R[3 * r] * P[0] + s.R[3 * r + 1] * P[1] + s.R[3 * r + 2] * P[2] + s.T[r];
        // Pinhole projections that use the same fx, fy, cx and cy passed to rectifyCamera.
        const float a2[2] = {float(800 * P[0] / P[2] + 320), float(800 * P[1] / P[2] + 240)};
        const float b2[2] = {float(810 * Q[0] / Q[2] + 318), float(812 * Q[1] / Q[2] + 244)};
        float ra[2], rb[2];
        _QXBI_StereoUndistortPoints_F32(a2, 1, &pl, out.R1, out.P1, ra);
        _QXBI_StereoUndistortPoints_F32(b2, 1, &pr, out.R2, out.P2, rb);
        EXPECT_NEAR(ra[1], rb[1], 2e-3) << i;
    }
}

// With k1 and k2 distortion, the v2 rectification must keep rows aligned: its summed row gaps over
// 60 points may exceed OpenCV's (stereoRectify, flags 0) by at most 5 % plus 1e-3.
TEST(RectifyLibrary, RowsNoWorseThanOpenCv) {
    const float dl[5] = {-0.1f, 0.05f, 0, 0, 0}, dr[5] = {-0.08f, 0.03f, 0, 0, 0};
    const QXBI_CAMERA_PARA L = qxtest::rectifyCamera(800, 801, 323, 238, dl),
                           Rc = qxtest::rectifyCamera(808, 811, 319, 240, dr);
    double R[9];
    RotZ(0.004, R);
    const double T[3] = {-60, 0.3, 0.8};
    const QXBI_STEREO_CALIB_PARA s = Stereo(R, T);
    QXBI_STEREO_RECT_PARA out;
    std::memset(&out, 0, sizeof out);
    _QXBI_StereoRectifyPara_v2({640, 480}, &L, &Rc, &s, &out);
    // The whole baseline is turned onto x, so Q[14] = 1 / |T| with |T|² = 3600 + 0.09 + 0.64.
    EXPECT_NEAR(out.Q[14], 1.0 / std::sqrt(60.0 * 60 + 0.09 + 0.64), 1e-6);
    cv::Mat K1 = (cv::Mat_<double>(3, 3) << 800, 0, 323, 0, 801, 238, 0, 0, 1);
    cv::Mat K2 = (cv::Mat_<double>(3, 3) << 808, 0, 319, 0, 811, 240, 0, 0, 1);
    cv::Mat D1 = (cv::Mat_<double>(1, 5) << dl[0], dl[1], 0, 0, 0),
            D2 = (cv::Mat_<double>(1, 5) << dr[0], dr[1], 0, 0, 0);
    cv::Mat Rm(3, 3, CV_64F), Tm(3, 1, CV_64F);
    for (int k = 0; k < 9; ++k) Rm.at<double>(k / 3, k % 3) = s.R[k];
    for (int k = 0; k < 3; ++k) Tm.at<double>(k) = s.T[k];
    cv::Mat R1, R2, P1, P2, Q;
    cv::stereoRectify(K1, D1, K2, D2, cv::Size(640, 480), Rm, Tm, R1, R2, P1, P2, Q, 0);
    const _QXB3D_BINOSTEREO_CAMERA_PARAM pl = qxtest::pointCamera(L), pr = qxtest::pointCamera(Rc);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> U(-1, 1);
    std::vector<cv::Point2f> al, ar;
    std::vector<float> ol, orr;
    for (int i = 0; i < 60; ++i) {
        const double P[3] = {200 * U(rng), 150 * U(rng), 700 + 200 * U(rng)};
        std::vector<cv::Point2d> pa, pb;
        // The left camera sits at the origin, while the right one uses R as a Rodrigues vector and
        // T.
        cv::projectPoints(std::vector<cv::Point3d>{{P[0], P[1], P[2]}}, cv::Mat::zeros(3, 1, CV_64F),
                          cv::Mat::zeros(3, 1, CV_64F), K1, D1, pa);
        cv::Mat rv;
        cv::Rodrigues(Rm, rv);
        cv::projectPoints(std::vector<cv::Point3d>{{P[0], P[1], P[2]}}, rv, Tm, K2, D2, pb);
        al.push_back(cv::Point2f(pa[0]));
        ar.push_back(cv::Point2f(pb[0]));
    }
    std::vector<cv::Point2f> ul, ur;
    cv::undistortPoints(al, ul, K1, D1, R1, P1);
    cv::undistortPoints(ar, ur, K2, D2, R2, P2);
    double ours = 0, theirs = 0;
    for (size_t i = 0; i < al.size(); ++i) {
        float a[2] = {al[i].x, al[i].y}, b[2] = {ar[i].x, ar[i].y}, ra[2], rb[2];
        _QXBI_StereoUndistortPoints_F32(a, 1, &pl, out.R1, out.P1, ra);
        _QXBI_StereoUndistortPoints_F32(b, 1, &pr, out.R2, out.P2, rb);
        ours += std::fabs(ra[1] - rb[1]);
        theirs += std::fabs(ul[i].y - ur[i].y);
    }
    // The 1e-3 term keeps the bound meaningful when OpenCV's total is near zero.
    EXPECT_LE(ours, theirs * 1.05 + 1e-3) << ours << " vs " << theirs;
    // Pure x baseline: the rotations agree with OpenCV's.
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double Tx[3] = {-60, 0, 0};
    const QXBI_STEREO_CALIB_PARA sx = Stereo(I, Tx);
    // The same output is reused; the assertions that follow read only R1 and R2.
    _QXBI_StereoRectifyPara_v2({640, 480}, &L, &Rc, &sx, &out);
    cv::Mat Tm2 = (cv::Mat_<double>(3, 1) << -60, 0, 0);
    cv::stereoRectify(K1, D1, K2, D2, cv::Size(640, 480), cv::Mat::eye(3, 3, CV_64F), Tm2, R1, R2, P1, P2, Q, 0);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(out.R1[k], R1.at<double>(k / 3, k % 3), 1e-6);
        EXPECT_NEAR(out.R2[k], R2.at<double>(k / 3, k % 3), 1e-6);
    }
}

// For each shift, output column col corresponds to OpenCV column col − shift. The OpenCV map is 2W
// + 20 wide, so positive shifts stay in range.
TEST(RectifyMap, AgreesWithInitUndistortRectifyMap) {
    const int W = 160, H = 120;
    const float d[5] = {-0.12f, 0.06f, 0.001f, -0.0005f, 0.01f};
    const QXBI_CAMERA_PARA c = qxtest::rectifyCamera(200, 201, 81, 59, d);
    double Rd[9];
    RotZ(0.01, Rd);
    float R[9], P[12] = {190, 0, 79, 0, 0, 190, 61, 0, 0, 0, 1, 0};
    for (int k = 0; k < 9; ++k) R[k] = float(Rd[k]);
    uint64_t bytes = 0;
    _QXBI_StereoGeneUndistortRectMap_BufferSize_64f(&bytes);
    // The map generator needs a fixed 128 bytes of scratch.
    EXPECT_EQ(bytes, 128u);
    std::vector<uint8_t> scratch(bytes);
    for (int shift : {0, 5, -7}) {
        // The -1 and 0xEE fills expose entries the call leaves unwritten.
        std::vector<int32_t> off(W * H, -1);
        std::vector<uint8_t> wt(4 * W * H, 0xEE);
        ASSERT_EQ(QXBI_StereoGeneUndistortRectMap(W, H, &c, shift, R, P, off.data(), wt.data(), scratch.data()), 0u);
        cv::Mat K = (cv::Mat_<double>(3, 3) << 200, 0, 81, 0, 201, 59, 0, 0, 1);
        cv::Mat D = (cv::Mat_<double>(1, 5) << d[0], d[1], d[2], d[3], d[4]);
        cv::Mat Rm(3, 3, CV_64F), Pm(3, 4, CV_64F);
        for (int k = 0; k < 9; ++k) Rm.at<double>(k / 3, k % 3) = R[k];
        for (int k = 0; k < 12; ++k) Pm.at<double>(k / 4, k % 4) = P[k];
        cv::Mat mx, my;
        cv::initUndistortRectifyMap(K, D, Rm, Pm, cv::Size(2 * W + 20, H), CV_32FC1, mx, my);
        int checked = 0;
        for (int y = 0; y < H; ++y)
            for (int col = 0; col < W; ++col) {
                const int i = y * W + col;
                const uint8_t* q = &wt[4 * i];
                const int x = col - shift;
                const bool inCv = x >= 0 && x < mx.cols;
                // Column 0 must always get offset 0, whatever OpenCV maps there.
                if (col == 0 || !inCv) {
                    if (col == 0) {
                        ASSERT_EQ(off[i], 0);
                    }
                    continue;
                }
                const float u = mx.at<float>(y, x), v = my.at<float>(y, x);
                // A 0.01-pixel band around the border separates clear inside points, with all four
                // bilinear neighbours present, from clear outside points. Pixels inside the band
                // are not checked.
                const bool inside = u >= 1.01f && u < W - 1.01f && v >= 1.01f && v < H - 1.01f;
                const bool outside = u < 0.99f || u >= W - 0.99f || v < 0.99f || v >= H - 0.99f;
                if (outside) {
                    ASSERT_EQ(off[i], 0) << y << "," << col;
                    ASSERT_EQ(q[0] | q[1] | q[2] | q[3], 0);
                }
                if (!inside) continue;
                // Weights sum to 64. off is y_s · W + x_s, and q[1], q[2] and q[3] weigh the
                // right, lower and lower-right neighbours. With q = {16, 16, 16, 16}, su = x_s +
                // 0.5 and sv = y_s + 0.5.
                ASSERT_EQ(q[0] + q[1] + q[2] + q[3], 64);
                const float su = off[i] % W + q[1] / 64.f + q[3] / 64.f;  // x_s + a/8
                const float sv = off[i] / W + q[2] / 64.f + q[3] / 64.f;
                ASSERT_NEAR(su, u, 0.125 + 1e-3) << y << "," << col;
                ASSERT_NEAR(sv, v, 0.125 + 1e-3) << y << "," << col;
                ++checked;
            }
        // More than a third of the pixels must be compared, so that passing is not vacuous.
        EXPECT_GT(checked, W * H / 3);
    }
    // Negative (above INT32_MAX) and empty sizes.
    std::vector<int32_t> off(4, 7);
    std::vector<uint8_t> wt(16, 7);
    // 0x80000000 as a width is negative as int32, so the call is refused with 0x10000019u.
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(0x80000000u, 2, &c, 0, R, P, off.data(), wt.data(), scratch.data()),
              0x10000019u);
    // More pixels than 32-bit offsets can address: refused before anything
    // is written.
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(0x10000u, 0x8000u, &c, 0, R, P, off.data(), wt.data(), scratch.data()),
              0x10000019u);
    // A zero width succeeds, and off stays at its fill of 7, so nothing is written.
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(0, 2, &c, 0, R, P, off.data(), wt.data(), scratch.data()), 0u);
    EXPECT_EQ(off[0], 7);
    // Missing rotation or projection.
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(2, 2, &c, 0, nullptr, P, off.data(), wt.data(), scratch.data()),
              0x10000014u);
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(2, 2, &c, 0, R, nullptr, off.data(), wt.data(), scratch.data()),
              0x10000014u);
    EXPECT_EQ(off[0], 7);
    // An all-zero projection is refused with 0x10000000u, and nothing is written.
    const float Pz[12] = {0};
    EXPECT_EQ(QXBI_StereoGeneUndistortRectMap(2, 2, &c, 0, R, Pz, off.data(), wt.data(), scratch.data()), 0x10000000u);
    EXPECT_EQ(off[0], 7);
}

// The 8-bit remap must equal the integer bilinear oracle: the four weighted neighbours summed and
// shifted right by 6. Pixels whose weights are all zero must become 0, overwriting dst's fill of
// 9.
TEST(RectifyImage, EightBitAgainstBilinearOracle) {
    const int W = 64, H = 48;
    const QXBI_CAMERA_PARA c = qxtest::rectifyCamera(80, 80, 31, 23, nullptr);
    double Rd[9];
    RotZ(0.05, Rd);
    float R[9], P[12] = {78, 0, 32, 0, 0, 78, 24, 0, 0, 0, 1, 0};
    for (int k = 0; k < 9; ++k) R[k] = float(Rd[k]);
    std::vector<uint8_t> scratch(128), wt(4 * W * H), src(W * H), dst(W * H, 9);
    std::vector<int32_t> off(W * H);
    ASSERT_EQ(QXBI_StereoGeneUndistortRectMap(W, H, &c, 0, R, P, off.data(), wt.data(), scratch.data()), 0u);
    std::mt19937 rng(4);
    for (auto& s : src) s = uint8_t(rng());
    ASSERT_EQ(QXBI_StereoRectifyImage(src.data(), off.data(), wt.data(), W, H, dst.data()), 0u);
    for (int i = 0; i < W * H; ++i) {
        // Splits the offset into the top-left source pixel; the neighbours are read only when some
        // weight is nonzero.
        const int o = off[i], x = o % W, y = o / W;
        const uint8_t* q = &wt[4 * i];
        int v = 0;
        if (q[0] | q[1] | q[2] | q[3])
            v = (q[0] * src[y * W + x] + q[1] * src[y * W + x + 1] + q[2] * src[(y + 1) * W + x] +
                 q[3] * src[(y + 1) * W + x + 1]) >>
                6;
        ASSERT_EQ(dst[i], v) << i;
    }
    // Width -1 returns 0x10000019u, and a null source returns 0x10000014u.
    EXPECT_EQ(QXBI_StereoRectifyImage(src.data(), off.data(), wt.data(), -1, H, dst.data()), 0x10000019u);
    EXPECT_EQ(QXBI_StereoRectifyImage(nullptr, off.data(), wt.data(), W, H, dst.data()), 0x10000014u);
}

TEST(RectifyImage, FloatTable) {
    // 3 x 3 image, every pixel sourced at offset 0 with all weight on s[0].
    const int W = 3, H = 3, D = 5;
    const float values[4] = {3.0f, 3.01f, 7.0f, -2.0f};
    for (float val : values) {
        std::vector<float> src(W * H, 1.0f), dst(W * H);
        src[0] = val;
        std::vector<int32_t> off(W * H, 0);
        std::vector<uint8_t> wt(4 * W * H, 0);
        wt[4 * 4] = 64;  // pixel (1, 1) only
        std::vector<uint16_t> table(H * D, 0xFFFF);
        ASSERT_EQ(QXBI_StereoRectifyImage_F32(src.data(), off.data(), wt.data(), W, H, D, table.data(), dst.data()),
                  0u);
        // 0.015625 is 1/64, so the expected value is val itself: full weight on src[0].
        const float expect = val * 64 * 0.015625f;
        if (val < 0) {
            EXPECT_EQ(dst[4], 0.f);  // product below FLT_EPSILON: skipped
        } else {
            EXPECT_EQ(dst[4], expect);
        }
        // 3.0 must set entry 3 of row 1 and 3.01 must set entry 4. For 7.0 and -2.0 none of
        // entries 1 to 4 is set, and every other checked entry must be 0.
        const int idx = val == 3.0f ? 3 : val == 3.01f ? 4 : -1;
        for (int k = 1; k < D; ++k) EXPECT_EQ(table[D + k], k == idx ? 1 : 0) << val << " " << k;
    }
    // All-null pointers are refused with 0x10000014u.
    EXPECT_EQ(QXBI_StereoRectifyImage_F32(nullptr, nullptr, nullptr, 1, 1, 1, nullptr, nullptr), 0x10000014u);
}

// An eight-coefficient distortion model against cv::undistortPoints over an 11 × 8 grid of 88
// points. The float version must match within 1e-3 pixel, and the integer version must equal the
// float result truncated by an int32_t cast.
TEST(RectifyPoints, AgainstUndistortPointsRationalModel) {
    _QXB3D_BINOSTEREO_CAMERA_PARAM cam;
    const float K[9] = {700, 0, 322, 0, 702, 241, 0, 0, 1};
    const float d[8] = {-0.05f, 0.01f, 0.0005f, -0.0003f, 0.001f, 0.002f, -0.001f, 0.0005f};
    std::memcpy(cam.K, K, sizeof K);
    std::memcpy(cam.dist, d, sizeof d);
    double Rd[9];
    RotZ(0.01, Rd);
    float R[9], P[12] = {690, 0, 318, 0, 0, 690, 240, 0, 0, 0, 1, 0};
    for (int k = 0; k < 9; ++k) R[k] = float(Rd[k]);
    cv::Mat Km(3, 3, CV_64F), Dm(1, 8, CV_64F), Rm(3, 3, CV_64F), Pm(3, 4, CV_64F);
    for (int k = 0; k < 9; ++k) Km.at<double>(k / 3, k % 3) = K[k], Rm.at<double>(k / 3, k % 3) = R[k];
    for (int k = 0; k < 8; ++k) Dm.at<double>(k) = d[k];
    for (int k = 0; k < 12; ++k) Pm.at<double>(k / 4, k % 4) = P[k];
    std::vector<cv::Point2f> in, outCv;
    std::vector<float> pts;
    std::vector<int32_t> ipts;
    for (int y = 20; y < 480; y += 60)
        for (int x = 20; x < 640; x += 60) {
            in.emplace_back(float(x), float(y));
            pts.insert(pts.end(), {float(x), float(y)});
            ipts.insert(ipts.end(), {x, y});
        }
    // A fixed five iterations, with no convergence threshold.
    cv::undistortPoints(in, outCv, Km, Dm, Rm, Pm, cv::TermCriteria(cv::TermCriteria::COUNT, 5, 0));
    std::vector<float> out(pts.size());
    std::vector<int32_t> iout(pts.size());
    _QXBI_StereoUndistortPoints_F32(pts.data(), int32_t(in.size()), &cam, R, P, out.data());
    _QXBI_StereoUndistortPoints(ipts.data(), int32_t(in.size()), &cam, R, P, iout.data());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_NEAR(out[2 * i], outCv[i].x, 1e-3) << i;
        EXPECT_NEAR(out[2 * i + 1], outCv[i].y, 1e-3) << i;
        EXPECT_EQ(iout[2 * i], int32_t(out[2 * i]));
        EXPECT_EQ(iout[2 * i + 1], int32_t(out[2 * i + 1]));
    }
}
