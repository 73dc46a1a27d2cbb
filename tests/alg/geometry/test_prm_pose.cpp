// Rotation conversions, quaternion operations, poses, Lie algebra, the
// camera projection and the odometer step, against OpenCV, Eigen and
// formulas written in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <random>
#include <string>
#include <vector>

#include "prm_pose.h"
#include "prmt_pose.h"
#include "qx_oracle_eigen.h"
#include "qx_test_dense.h"

namespace {

using qxtest::Dense;
using Mat3 = Dense;  // 3 x 3

Mat3 rotOf(const double* v) {
    Mat3 r(3, 3);
    _PRM_POSE_V2R_64f(v, r.data());
    return r;
}

Mat3 mat3(const double* v) { return Dense::of(v, 3, 3); }

// A 3-vector of three draws, the last component drawn first (the order the
// fixtures of these tests were made in).
template <class Draw>
Dense draw3(Draw draw) {
    // The three declarators in one declaration are evaluated in order, so z really takes the first
    // draw, then y, then x, and a given seed always rebuilds the same vector.
    const double z = draw(), y = draw(), x = draw();
    return Dense::vec({x, y, z});
}

// Angle between two rotations.
double angleBetween(const Mat3& a, const Mat3& b) {
    // The trace of a rotation is 1 + 2 cos θ, so c is the cosine of the angle of aᵀ·b; the
    // identity gives trace 3 and c = 1.
    const double c = ((a.t() * b).trace() - 1) / 2;
    const Mat3 d = a.t() * b;
    // The vee of d - dᵀ has length 2 sin θ, so half its norm is sin θ; atan2 of sine and cosine
    // then gives θ in [0, π] with full precision near 0 and near π, where an acos of c alone would
    // lose digits.
    const Dense sk = Dense::vec({d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)});
    return std::atan2(0.5 * sk.norm(), c);
}

// Elementary rotations about z, y and x, written row by row to match the row-major layout Dense
// uses here; they build the Euler reference Rz·Ry·Rx.
Mat3 rz(double a) { return Mat3(3, 3, {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}); }
Mat3 ry(double a) { return Mat3(3, 3, {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}); }
Mat3 rx(double a) { return Mat3(3, 3, {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}); }

// ---------------------------------------------------------------------------
TEST(PrmPose, EdgeCases) {
    double v[3], q[4], r[9];
    // diag(1, -1, -1) is a half turn about x, so the rotation vector must be exactly (π, 0, 0),
    // with no stray sign or rounding in the zero components.
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    ASSERT_EQ(PRM_POSE_R2V_64f(flip, v), 0);
    EXPECT_DOUBLE_EQ(v[0], M_PI);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    // This matrix swaps x and y and negates z, a half turn about (1, 1, 0)/√2, so each of the
    // first two components is π/√2, about 2.2214.
    const double diag[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    ASSERT_EQ(PRM_POSE_R2V_64f(diag, v), 0);
    EXPECT_NEAR(v[0], M_PI * M_SQRT1_2, 1e-15);
    EXPECT_NEAR(v[1], M_PI * M_SQRT1_2, 1e-15);
    EXPECT_EQ(v[2], 0);
    const double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(PRM_POSE_R2V_64f(eye, v), 0);
    EXPECT_EQ(v[0], 0);
    // A length of 1e-17 is below the rounding step of 1, so the rotation matrix and quaternion
    // must come out exactly as the identity.
    const double tiny[3] = {1e-17, 0, 0};
    ASSERT_EQ(PRM_POSE_V2R_64f(tiny, r), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], eye[i]);
    ASSERT_EQ(PRM_POSE_V2Q_64f(tiny, q), 0);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[1], 0);
    // A half turn about z has w = cos(π/2) = 0, so with w first the quaternion is (0, 0, 0, 1).
    const double zturn[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    ASSERT_EQ(PRM_POSE_R2Q_64f(zturn, q), 0);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 1);
    // The quaternion -1 is the same rotation as +1; a zero vector shows the sign is folded in
    // rather than read as a full turn.
    const double qneg[4] = {-1, 0, 0, 0};
    ASSERT_EQ(PRM_POSE_Q2V_64f(qneg, v), 0);
    EXPECT_EQ(v[0], 0);
    // The output is filled with ones beforehand, so the zero check proves the zero quaternion is
    // written as zeros and not left alone or made NaN.
    double z4[4] = {0, 0, 0, 0}, zo[4] = {1, 1, 1, 1};
    PRM_POSE_QuatNormalize_64f(z4, zo);
    for (double x : zo) EXPECT_EQ(x, 0);

    // Gimbal lock: a1 = π/2, a0 - a2 kept, no NaN from asin.
    const double e[3] = {0.7, M_PI / 2, 0.2};
    double er[9], eo[3];
    // With R = Rz·Ry·Rx, element (2, 0) is -sin a1, so a1 = π/2 makes it -1; only a0 - a2 = 0.7 -
    // 0.2 = 0.5 can be recovered, and the conversion puts it all in a0 and sets a2 to 0.
    ASSERT_EQ(PRM_POSE_Euler2R_64f(e, er), 0);
    EXPECT_NEAR(er[6], -1, 1e-15);
    ASSERT_EQ(PRM_POSE_R2Euler_64f(er, eo), 0);
    EXPECT_NEAR(eo[0], 0.5, 1e-7);
    EXPECT_NEAR(eo[1], M_PI / 2, 1e-7);
    EXPECT_EQ(eo[2], 0);
    double over[9];
    std::copy(er, er + 9, over);
    // One rounding step below -1 would give NaN from asin unless the argument is clamped; the
    // expected π/2 shows it is.
    over[6] = -1.0000000000000002;  // rounding beyond -1
    ASSERT_EQ(PRM_POSE_R2Euler_64f(over, eo), 0);
    EXPECT_DOUBLE_EQ(eo[1], M_PI / 2);
    // A quarter turn about y with the y term raised by one rounding step, so the quaternion is a
    // hair longer than 1 and its sine term can pass 1.
    const double qg[4] = {M_SQRT1_2, 0, M_SQRT1_2 * 1.0000000000000002, 0};
    ASSERT_EQ(PRM_POSE_Q2Euler_64f(qg, eo), 0);
    EXPECT_FALSE(std::isnan(eo[1]));
    // The same gimbal lock, reached through a rotation vector of π/2 about y.
    const double vg[3] = {0, M_PI / 2, 0};
    ASSERT_EQ(PRM_POSE_V2Euler_64f(vg, eo), 0);
    EXPECT_FALSE(std::isnan(eo[1]));
    EXPECT_NEAR(eo[1], M_PI / 2, 1e-7);

    // Every wrapper tests both pointers.
    float fq[4] = {1, 0, 0, 0}, fr[9];
    // Each wrapper returns -21 when either its input or its output pointer is null; the calls
    // below cover both sides across the 64f and 32f forms.
    EXPECT_EQ(PRM_POSE_Q2R_32f(fq, nullptr), -21);
    EXPECT_EQ(PRM_POSE_Q2R_32f(nullptr, fr), -21);
    EXPECT_EQ(PRM_POSE_R2Q_64f(eye, nullptr), -21);
    EXPECT_EQ(PRM_POSE_Euler2Q_64f(e, nullptr), -21);
    EXPECT_EQ(PRM_POSE_Q2Euler_64f(nullptr, eo), -21);
    EXPECT_EQ(PRM_POSE_Q2V_64f(nullptr, v), -21);
    EXPECT_EQ(PRM_POSE_V2Q_64f(v, nullptr), -21);
    EXPECT_EQ(PRM_POSE_R2V_64f(nullptr, v), -21);
    EXPECT_EQ(PRM_POSE_V2Euler_32f(nullptr, nullptr), -21);
}

TEST(PrmPose, RotationVectorRoundTripsUpToTheHalfTurn) {
    std::mt19937 rng(1);
    std::normal_distribution<double> g;
    // The angles close in on π at several scales, where sin θ vanishes and the axis has to come
    // from the diagonal of R rather than from its skew part.
    const double angles[] = {0,           1e-12,       1e-8,        1e-3,        0.5,          2,   3,
                             M_PI - 1e-3, M_PI - 1e-6, M_PI - 1e-7, M_PI - 1e-9, M_PI - 1e-12, M_PI};
    double worst = 0;
    for (int trial = 0; trial < 40; ++trial) {
        Dense axis = draw3([&] { return g(rng); });
        if (trial < 3) {  // each largest-diagonal branch
            axis = Dense(3, 1);
            axis[trial] = 1;
        }
        axis = axis.normalized();
        for (double th : angles) {
            const Dense v0 = th * axis;
            const Mat3 r0 = rotOf(v0.data());
            double v1[3];
            _PRM_POSE_R2V_64f(r0.data(), v1);
            const Mat3 r1 = rotOf(v1);
            // Rotations are compared, not vectors, because at θ = π both v and -v are the same
            // rotation and either may come back.
            worst = std::max(worst, angleBetween(r0, r1));
            // The returned vector is the principal one: its length stays at π or below, up to one
            // rounding step.
            EXPECT_LE(Dense::of(v1, 3, 1).norm(), M_PI + 1e-15);
            // Through quaternions and Euler angles as well.
            double q[4], rq[9], e[3], re[9];
            _PRM_POSE_R2Q_64f(r0.data(), q);
            _PRM_POSE_Q2R_64f(q, rq);
            EXPECT_LT((mat3(rq) - r0).maxAbs(), 1e-14);
            _PRM_POSE_R2Euler_64f(r0.data(), e);
            _PRM_POSE_Euler2R_64f(e, re);
            // The Euler path gets a looser bound than the quaternion path, because asin near ±1
            // magnifies rounding when the random axis lands near gimbal lock.
            EXPECT_LT((mat3(re) - r0).maxAbs(), 1e-7);
        }
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(PrmPose, AgainstOpenCvEigenAndElementaryRotations) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int trial = 0; trial < 50; ++trial) {
        const double v[3] = {u(rng), u(rng), u(rng)};
        // cv::Mat wraps v without copying; the const_cast is needed only because the constructor
        // takes non-const data, and Rodrigues just reads it.
        cv::Mat rv(3, 1, CV_64F, const_cast<double*>(v)), rcv, vcv;
        cv::Rodrigues(rv, rcv);
        double r[9];
        ASSERT_EQ(PRM_POSE_V2R_64f(v, r), 0);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], rcv.at<double>(i / 3, i % 3), 1e-14);
        double back[3];
        ASSERT_EQ(PRM_POSE_R2V_64f(r, back), 0);
        cv::Rodrigues(rcv, vcv);
        // Components reach ±3, so |v| can be up to about 5.2, past π; the back conversion then
        // gives a different, principal vector, which is why it is compared with OpenCV's own
        // inverse and not with v.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], vcv.at<double>(i), 1e-9);

        // Quaternions against Eigen (Hamilton convention, w first here).
        double q[4], q2[4], qm[4], qr[9];
        ASSERT_EQ(PRM_POSE_V2Q_64f(v, q), 0);
        const double v2[3] = {u(rng), u(rng), u(rng)};
        ASSERT_EQ(PRM_POSE_V2Q_64f(v2, q2), 0);
        PRM_POSE_QuatMul_64f(q, q2, qm);
        double em[4], eqr0[9];
        qxtest::eigen::quaternionProduct(q, q2, em);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(qm[i], em[i], 1e-14);
        ASSERT_EQ(PRM_POSE_Q2R_64f(q, qr), 0);
        qxtest::eigen::quaternionRotation(q, eqr0);
        EXPECT_LT((mat3(qr) - mat3(eqr0)).maxAbs(), 1e-14);
        EXPECT_NEAR(PRM_POSE_QuatNorm_64f(q), 1, 1e-15);
        double qc[4];
        PRM_POSE_QuatConj_64f(q, qc);
        EXPECT_EQ(qc[1], -q[1]);
        // The output aliases the second input; for a unit q, q·q* is the identity, so w must come
        // out 1.
        PRM_POSE_QuatMul_64f(q, qc, qc);  // in place: the identity
        EXPECT_NEAR(qc[0], 1, 1e-15);

        // Euler angles: R = Rz(a0)·Ry(a1)·Rx(a2).
        const double e[3] = {u(rng), u(rng) / 2, u(rng)};
        double er[9], eq3[4], eqr[9], ev[3], evr[9], eo[3];
        ASSERT_EQ(PRM_POSE_Euler2R_64f(e, er), 0);
        EXPECT_LT((mat3(er) - rz(e[0]) * ry(e[1]) * rx(e[2])).maxAbs(), 1e-14);
        ASSERT_EQ(PRM_POSE_Euler2Q_64f(e, eq3), 0);
        ASSERT_EQ(PRM_POSE_Q2R_64f(eq3, eqr), 0);
        EXPECT_LT((mat3(eqr) - mat3(er)).maxAbs(), 1e-14);
        ASSERT_EQ(PRM_POSE_Euler2V_64f(e, ev), 0);
        ASSERT_EQ(PRM_POSE_V2R_64f(ev, evr), 0);
        EXPECT_LT((mat3(evr) - mat3(er)).maxAbs(), 1e-13);
        ASSERT_EQ(PRM_POSE_R2Euler_64f(er, eo), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(eo[i], e[i], 1e-12);
        ASSERT_EQ(PRM_POSE_V2Euler_64f(ev, eo), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(eo[i], e[i], 1e-12);
        ASSERT_EQ(PRM_POSE_Q2Euler_64f(eq3, eo), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(eo[i], e[i], 1e-12);

        // The float twins on the same input.
        const float vf[3] = {(float)v[0], (float)v[1], (float)v[2]};
        float rf[9], bf[3];
        ASSERT_EQ(PRM_POSE_V2R_32f(vf, rf), 0);
        // Float results are checked against the double ones from the same input; the round trip
        // back to a vector gets a much wider bound than the forward map.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(rf[i], r[i], 1e-5);
        ASSERT_EQ(PRM_POSE_R2V_32f(rf, bf), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bf[i], back[i], 2e-3);
    }
}

// ---------------------------------------------------------------------------
// Poses and Lie algebra

PRMT_POSE_3D randomPose(std::mt19937& rng, double maxAngle = 3.0) {
    // Draws an axis direction, scales it to an angle of up to maxAngle (3 by default, under π),
    // and stores the rotation row-major in v[0..8] and a translation in (-3, 3) in v[9..11].
    std::uniform_real_distribution<double> u(-1, 1);
    Dense axis = draw3([&] { return u(rng); });
    axis = (maxAngle * std::fabs(u(rng))) * axis.normalized();
    PRMT_POSE_3D p;
    _PRM_POSE_V2R_64f(axis.data(), p.v);
    for (int i = 9; i < 12; ++i) p.v[i] = 3 * u(rng);
    return p;
}

TEST(PrmtPose, ComposeInvertAndConvert) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const PRMT_POSE_3D a = randomPose(rng), b = randomPose(rng);
        PRMT_POSE_3D inv, id, rel, ab, ab2;
        ASSERT_EQ(PRMT_POSE_3D_Inv_f64(a.v, inv.v), 0);
        ASSERT_EQ(PRMT_POSE_3D_Mul_f64(a.v, inv.v, id.v), 0);
        // Indices 0, 4 and 8 are the diagonal of the row-major rotation; the rest, translation
        // included, must be zero.
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(id.v[i], i < 9 && i % 4 == 0 ? 1 : 0, 1e-14);
        ASSERT_EQ(PRMT_POSE_3D_Rel_f64(a.v, a.v, rel.v), 0);
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(rel.v[i], i < 9 && i % 4 == 0 ? 1 : 0, 1e-14);
        ASSERT_EQ(PRMT_POSE_3D_Mul_f64(a.v, b.v, ab.v), 0);
        ASSERT_EQ(PRMT_POSE_3D_Rel_f64(inv.v, b.v, ab2.v), 0);  // (a⁻¹)⁻¹·b = a·b
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(ab.v[i], ab2.v[i], 1e-13);
        // Points: Pt3 then RelPt3 is the identity.
        const double p[3] = {0.3, -2, 5};
        double q[3], back[3];
        ASSERT_EQ(PRMT_POSE_3D_Pt3_f64(a.v, p, q), 0);
        ASSERT_EQ(PRMT_POSE_3D_RelPt3_f64(a.v, q, back), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-13);
        // The float point mapping is checked against the double one on the same pose and point.
        float af[12], pf[3] = {0.3f, -2, 5}, bf[3];
        for (int i = 0; i < 12; ++i) af[i] = (float)a.v[i];
        ASSERT_EQ(PRMT_POSE_3D_RelPt3_f32(af, pf, bf), 0);
        double ref[3];
        PRMT_POSE_3D_RelPt3_f64(a.v, p, ref);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bf[i], ref[i], 1e-4);
        // 4 x 4 form and rotation-vector form.
        double t4[16];
        PRMT_POSE_3D back4;
        // Row-major 4 × 4: t4[3] holds the first translation component, t4[12] opens the bottom
        // row (0) and t4[15] is 1.
        ASSERT_EQ(PRMT_POSE_3D_ToT_f64(a.v, t4), 0);
        EXPECT_EQ(t4[15], 1);
        EXPECT_EQ(t4[12], 0);
        EXPECT_EQ(t4[3], a.v[9]);
        ASSERT_EQ(PRMT_T_To_POSE_3D_f64(t4, back4.v), 0);
        // Exact equality holds because converting to and from the 4 × 4 form only moves entries.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(back4.v[i], a.v[i]);
        double rv[3], tv[3];
        PRMT_POSE_3D fromV;
        ASSERT_EQ(PRMT_POSE_3D_SEToV_f64(a.v, rv, tv), 0);
        ASSERT_EQ(PRMT_POSE_3D_VToSE_f64(rv, tv, fromV.v), 0);
        // Unlike the 4 × 4 form, this round trip goes through a log and an exp of the rotation, so
        // it is checked to 1e-13 and not exactly.
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(fromV.v[i], a.v[i], 1e-13);
    }
    // A yaw of 0.5 about z with translation (1, 2, 3): the planar pose keeps x = 1, y = 2 and the
    // yaw, and drops z.
    const double rz5[3] = {0, 0, 0.5}, t[3] = {1, 2, 3};
    PRMT_POSE_3D p;
    double se2[3];
    PRMT_POSE_3D_VToSE_f64(rz5, t, p.v);
    ASSERT_EQ(PRMT_POSE_3D_ToSe2_f64(p.v, se2), 0);
    EXPECT_EQ(se2[0], 1);
    EXPECT_EQ(se2[1], 2);
    EXPECT_NEAR(se2[2], 0.5, 1e-15);
    EXPECT_EQ(PRMT_POSE_3D_ToSe2_f64(nullptr, se2), -21);
}

TEST(PrmtPose, PlanarPoses) {
    const double a[3] = {0, 0, 3}, b[3] = {0, 0, 1};
    double o[3];
    ASSERT_EQ(PRMT_POSE_2D_Mul_f64(a, b, o), 0);
    // 3 + 1 = 4 rad is past π, so it wraps to 4 - 2π, about -2.283.
    EXPECT_NEAR(o[2], 4 - 2 * M_PI, 1e-15);
    const double pi[3] = {0, 0, M_PI};
    ASSERT_EQ(PRMT_POSE_2D_Inv_f64(pi, o), 0);
    // Inverting π gives exactly -π, so -π is a value the wrapping keeps rather than maps to +π.
    EXPECT_EQ(o[2], -M_PI);
    const double p[3] = {1, 2, 0.7}, q[3] = {-3, 0.5, -2.9};
    double pq[3], inv[3], rel[3], id[3];
    PRMT_POSE_2D_Mul_f64(p, q, pq);
    PRMT_POSE_2D_Rel_f64(p, pq, rel);
    // Rel(p, p·q) undoes the composition and returns q.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rel[i], q[i], 1e-14);
    PRMT_POSE_2D_Inv_f64(p, inv);
    PRMT_POSE_2D_Mul_f64(p, inv, id);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(id[i], 0, 1e-15);
    PRMT_POSE_2D_Add_f64(p, q, o);
    // Add sums the components; 0.7 - 2.9 = -2.2 already lies in range, so no wrap occurs.
    EXPECT_NEAR(o[2], 0.7 - 2.9, 1e-15);
    PRMT_POSE_2D_Scalar_f64(p, o, 10.0);
    // Scaling by 10 gives x = 10 and an angle of 7 rad, which wraps to 7 - 2π, about 0.717.
    EXPECT_NEAR(o[2], 7 - 2 * M_PI, 1e-14);
    EXPECT_EQ(o[0], 10);
    const double pt[2] = {3, -1};
    double local[2];
    PRMT_POSE_2D_RelPt2_f64(p, pt, local);
    // local is the point in p's frame; rotating it by 0.7 and adding p's x of 1 must give back the
    // world x of 3.
    EXPECT_NEAR(std::cos(0.7) * local[0] - std::sin(0.7) * local[1] + 1, 3, 1e-14);
    PRMT_POSE_3D se3;
    ASSERT_EQ(PRMT_POSE_2D_ToSe3_f64(p, se3.v), 0);
    // A planar yaw becomes a rotation about z: element (0, 0) is cos, (1, 0) at index 3 is sin,
    // and the translation is (1, 2, 0).
    EXPECT_NEAR(se3.v[0], std::cos(0.7), 1e-15);
    EXPECT_NEAR(se3.v[3], std::sin(0.7), 1e-15);
    EXPECT_EQ(se3.v[9], 1);
    EXPECT_EQ(se3.v[11], 0);
    float pf[3] = {0, 0, 3}, qf[3] = {0, 0, 1}, of[3];
    PRMT_POSE_2D_Mul_f32(pf, qf, of);
    EXPECT_NEAR(of[2], 4 - 2 * M_PI, 1e-6);
    double odo[3];
    // Equal counts of 100 at 0.01 per count move each wheel by 1, so the step is 1 straight ahead
    // with no turn.
    ASSERT_EQ(PRMT_ODO_DIF_Enc2Odo(odo, 100, 100, 0.01, 0.01, 0.5), 0);
    EXPECT_DOUBLE_EQ(odo[0], 1);
    EXPECT_EQ(odo[1], 0);
    EXPECT_EQ(odo[2], 0);
    // The wheels move 1 and 2: mean 1.5, and the difference 1 divided by 0.5 gives a turn of 2
    // rad; an x of 1.5·cos 1 shows the step is taken along the half-way heading.
    ASSERT_EQ(PRMT_ODO_DIF_Enc2Odo(odo, 100, 200, 0.01, 0.01, 0.5), 0);
    EXPECT_DOUBLE_EQ(odo[2], 2);
    EXPECT_DOUBLE_EQ(odo[0], 1.5 * std::cos(1));
}

Mat3 expSo3(const Dense& phi) {
    Mat3 r(3, 3);
    PRMT_LIE_so3ToR_f64(phi.data(), r.data());
    return r;
}

TEST(PrmtLie, ExpLogJacobiansAndAdjoint) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 20; ++trial) {
        Dense axis = draw3([&] { return u(rng); });
        axis = axis.normalized();
        // θ runs from 0.05 to 2.9 across the trials and stays below π, so the log returns the same
        // vector that went in.
        const double th = 0.05 + 3.0 * (trial / 20.0);  // (0, π)
        // The first three entries are the translational part and the last three the rotation
        // vector, as the V2R call on xi.data() + 3 below relies on.
        Dense xi = Dense::vec({2 * u(rng), 2 * u(rng), 2 * u(rng), 0, 0, 0});
        for (int i = 0; i < 3; ++i) xi[3 + i] = axis[i] * th;
        PRMT_POSE_3D p;
        double back[6];
        ASSERT_EQ(PRMT_LIE_se3ToSE3_f64(xi.data(), p.v), 0);
        ASSERT_EQ(PRMT_LIE_SE3Tose3_f64(p.v, back), 0);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], xi[i], 1e-12);
        Mat3 r2(3, 3);
        _PRM_POSE_V2R_64f(xi.data() + 3, r2.data());
        EXPECT_LT((mat3(p.v) - r2).maxAbs(), 1e-14);

        // Left Jacobian: exp(J·δ)·... ≈ exp(φ + δ)·exp(φ)ᵀ for small δ, by
        // central differences; J⁻¹·J = I.
        const Dense phi = xi.block(3, 0, 3, 1);
        Mat3 jm(3, 3), jinv(3, 3);
        ASSERT_EQ(PRMT_LIE_so3ToJ_f64(phi.data(), jm.data()), 0);
        ASSERT_EQ(PRMT_LIE_so3ToJinv_f64(phi.data(), jinv.data()), 0);
        EXPECT_LT((jinv * jm - Dense::identity(3)).maxAbs(), 1e-12);
        const double hstep = 1e-6;
        for (int k = 0; k < 3; ++k) {
            Dense dp = phi, dm = phi;
            dp[k] += hstep;
            dm[k] -= hstep;
            // The central difference of exp in φ_k, times exp(φ)ᵀ, is a skew matrix whose vee is
            // column k of the left Jacobian, with error of order h².
            const Mat3 d = (expSo3(dp) - expSo3(dm)) / (2 * hstep) * expSo3(phi).t();
            const Dense w = Dense::vec({d(2, 1), d(0, 2), d(1, 0)});  // the skew part
            EXPECT_LT((w - jm.col(k)).maxAbs(), 1e-8);
        }
        // Adjoint: T·exp(η)·T⁻¹ = exp(Ad(T)·η).
        const PRMT_POSE_3D t = randomPose(rng);
        const Dense eta =
            Dense::vec({0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng), 0.2 * u(rng), 0.2 * u(rng), 0.2 * u(rng)});
        PRMT_POSE_3D e, te, tinv, conj;
        PRMT_LIE_se3ToSE3_f64(eta.data(), e.v);
        PRMT_POSE_3D_Mul_f64(t.v, e.v, te.v);
        PRMT_POSE_3D_Inv_f64(t.v, tinv.v);
        PRMT_POSE_3D_Mul_f64(te.v, tinv.v, conj.v);
        Dense logc(6, 1);
        PRMT_LIE_SE3Tose3_f64(conj.v, logc.data());
        Dense adm(6, 6), adi(6, 6);
        ASSERT_EQ(PRMT_LIE_Ad_f64(t.v, adm.data()), 0);
        // The log of T·exp(η)·T⁻¹ must equal Ad(T)·η; the small η keeps the log away from the half
        // turn.
        EXPECT_LT((adm * eta - logc).maxAbs(), 1e-12);
        ASSERT_EQ(PRMT_LIE_AdInv_f64(t.v, adi.data()), 0);
        EXPECT_LT((adi * adm - Dense::identity(6)).maxAbs(), 1e-12);
        Dense hat(6, 6);
        ASSERT_EQ(PRMT_LIE_se3_hat_f64(p.v, hat.data()), 0);
        EXPECT_NEAR(hat(0, 1), -xi[5], 1e-12);
        EXPECT_NEAR(hat(0, 4), -xi[2], 1e-12);
        EXPECT_NEAR(hat(4, 3), xi[5], 1e-12);
        EXPECT_EQ(hat(3, 0), 0);
    }
    // Zero twist: identity pose and back.
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    PRMT_POSE_3D id;
    double back[6];
    ASSERT_EQ(PRMT_LIE_se3ToSE3_f64(zero, id.v), 0);
    // Exact equality: a zero twist must give the identity pose with no rounding at all.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(id.v[i], i < 9 && i % 4 == 0 ? 1 : 0);
    ASSERT_EQ(PRMT_LIE_SE3Tose3_f64(id.v, back), 0);
    for (double b : back) EXPECT_EQ(b, 0);
    // CDot against the derivative of exp(δ)·p at δ = 0.
    const double hp[4] = {0.5, -1, 2, 1};
    double cd[24];
    // The output is 4 × 6, row-major: rows 0 to 2 are the derivative of the moved point for each
    // twist component, and row 3, the homogeneous row, is zero.
    ASSERT_EQ(PRMT_LIE_CDot_f64(hp, cd), 0);
    for (int k = 0; k < 6; ++k) {
        double dp[6] = {}, dm[6] = {};
        dp[k] = 1e-6;
        dm[k] = -1e-6;
        PRMT_POSE_3D ep, em;
        PRMT_LIE_se3ToSE3_f64(dp, ep.v);
        PRMT_LIE_se3ToSE3_f64(dm, em.v);
        double qp[3], qm[3];
        PRMT_POSE_3D_Pt3_f64(ep.v, hp, qp);
        PRMT_POSE_3D_Pt3_f64(em.v, hp, qm);
        // cd[i * 6 + k] is row i, column k; the reference is a central difference with a step of
        // 1e-6 in component k.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(cd[i * 6 + k], (qp[i] - qm[i]) / 2e-6, 1e-8);
        EXPECT_EQ(cd[18 + k], 0);
    }
}

// ---------------------------------------------------------------------------
// Rotation vectors whose squared length overflows the type (from about
// 1.34e154 in double and 1.8e19 in float, up to the largest finite values,
// whose length exceeds the type's range): the length is formed from the
// scaled vector, so every conversion still gives a rotation about the
// vector's own axis (before, the infinite length gave NaN with status 0).

// R is finite, orthonormal with det 1 and leaves the unit axis a fixed.
template <class T>
void expectRotationAbout(const T* r, const double* a, double tol, const std::string& what) {
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(std::isfinite(r[i])) << what;
    const Mat3 m = Dense::of(r, 3, 3);
    EXPECT_LT((m.t() * m - Dense::identity(3)).maxAbs(), tol) << what;
    // Determinant by cofactor expansion along the first row; a reflection would give -1 and still
    // pass the orthonormality test.
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    EXPECT_NEAR(det, 1.0, tol) << what;
    const Dense ax = Dense::of(a, 3, 1);
    // R·a = a holds only for the rotation axis, so this checks the direction of the huge vector is
    // kept.
    EXPECT_LT((m * ax - ax).maxAbs(), tol) << what;
}

template <class T>
void hugeRotationVectors(std::initializer_list<T> lengths, double tol) {
    const double dirs[][3] = {{1, 0, 0}, {0, -1, 0}, {0.6, 0, 0.8}, {1, 2, -2}, {-1, 1, 1}};
    for (T len : lengths)
        for (const auto& d : dirs) {
            const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // The directions are not all unit length, for example (1, 2, -2) has length 3, so the
            // axis is normalized before the checks.
            const double a[3] = {d[0] / dn, d[1] / dn, d[2] / dn};
            // The largest component is len itself.
            const double big = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
            const T v[3] = {static_cast<T>(d[0] / big * len), static_cast<T>(d[1] / big * len),
                            static_cast<T>(d[2] / big * len)};
            const std::string what = std::to_string(len) + " along " + std::to_string(a[0]) + "," +
                                     std::to_string(a[1]) + "," + std::to_string(a[2]);
            T r[9], q[4], rq[9], p[12];
            // The element size picks the double or float functions for T.
            if constexpr (sizeof(T) == 8) {
                ASSERT_EQ(PRM_POSE_V2R_64f(v, r), 0);
                ASSERT_EQ(PRM_POSE_V2Q_64f(v, q), 0);
                ASSERT_EQ(PRM_POSE_Q2R_64f(q, rq), 0);
                const T xi[6] = {1, -2, 3, v[0], v[1], v[2]};
                ASSERT_EQ(PRMT_LIE_se3ToSE3_f64(xi, p), 0);
            } else {
                ASSERT_EQ(PRM_POSE_V2R_32f(v, r), 0);
                ASSERT_EQ(PRM_POSE_V2Q_32f(v, q), 0);
                ASSERT_EQ(PRM_POSE_Q2R_32f(q, rq), 0);
                const T xi[6] = {1, -2, 3, v[0], v[1], v[2]};
                ASSERT_EQ(PRMT_LIE_se3ToSE3_f32(xi, p), 0);
            }
            expectRotationAbout(r, a, tol, "V2R " + what);
            // The quaternion is a unit one of the same rotation.
            for (T x : q) ASSERT_TRUE(std::isfinite(x)) << what;
            EXPECT_NEAR(
                std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]), 1.0,
                tol)
                << what;
            // The quaternion route gets ten times the bound, since it adds one more conversion.
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(rq[i], r[i], 10 * tol) << "V2Q " << what;
            // The exponential map: the same rotation, and t = J·ρ, where J
            // tends to a·aᵀ as sin θ/θ and (1 - cos θ)/θ vanish.
            expectRotationAbout(p, a, tol, "se3ToSE3 " + what);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], r[i], 10 * tol) << "se3ToSE3 " << what;
            // along is a·ρ for ρ = (1, -2, 3); as θ grows, t = J·ρ tends to (a·ρ)·a.
            const double along = a[0] * 1 - a[1] * 2 + a[2] * 3;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[9 + i], along * a[i], 10 * tol) << "se3ToSE3 t " << what;
        }
}

TEST(PrmPose, RotationVectorsWhoseSquareOverflowsStayRotations) {
    // The double lengths straddle about 1.34e154, where the square of the length first overflows,
    // and go up to the largest finite double.
    hugeRotationVectors<double>({1.3e154, 1.35e154, 1.4e154, 1e200, 1e300, std::numeric_limits<double>::max() / 2,
                                 std::numeric_limits<double>::max()},
                                1e-14);
    // 1.9e19 is just past the float limit of about 1.8e19 for the square.
    hugeRotationVectors<float>({1.9e19f, 1e30f, std::numeric_limits<float>::max()}, 1e-5);
}

// Planar poses whose angles lie far outside [-π, π] still wrap into it (the
// sums, differences and multiples went on to -4 at 3e16).
TEST(PrmtPose, PlanarAnglesFarOutsideStayWrapped) {
    for (double th : {3e16, -3e16, 1e17, 7.7e18, 1e300}) {
        const double a[3] = {1, 2, th}, b[3] = {0.5, -1, 1.25}, big[3] = {0, 0, th};
        double o[4][3];
        ASSERT_EQ(PRMT_POSE_2D_Mul_f64(a, b, o[0]), 0);
        // big is a pure rotation, so Rel measures it from b with a huge angle on the second pose.
        ASSERT_EQ(PRMT_POSE_2D_Rel_f64(b, big, o[1]), 0);
        ASSERT_EQ(PRMT_POSE_2D_Add_f64(a, b, o[2]), 0);
        // Scalar multiplies b by th, so its angle of 1.25 becomes 1.25·th.
        ASSERT_EQ(PRMT_POSE_2D_Scalar_f64(b, o[3], th), 0);
        for (auto& r : o) {
            EXPECT_GE(r[2], -3.141592653589793) << th;
            EXPECT_LE(r[2], 3.141592653589793) << th;
        }
        // float tops out near 3.4e38, so 1e300 is skipped while 7.7e18 is still tested.
        if (std::fabs(th) > 1e38) continue;  // beyond float
        const float af[3] = {1, 2, float(th)}, bf[3] = {0.5f, -1, 1.25f};
        float of[3];
        ASSERT_EQ(PRMT_POSE_2D_Mul_f32(af, bf, of), 0);
        EXPECT_GE(of[2], -3.1415927f) << th;
        EXPECT_LE(of[2], 3.1415927f) << th;
        // 1.25 × 3e9 gives an angle of about 3.75e9 rad.
        ASSERT_EQ(PRMT_POSE_2D_Scalar_f32(bf, of, 3e9f), 0);
        EXPECT_GE(of[2], -3.1415927f);
        EXPECT_LE(of[2], 3.1415927f);
    }
}

TEST(PrmtProject, AgainstOpenCvProjectPoints) {
    // OpenCV ignores the skew element: compare without it.
    const double k6[6] = {800, 0, 320, 0, 780, 240};
    const double d5[5] = {-0.2, 0.05, 0.001, -0.002, 0.01};
    const cv::Matx33d kcv(800, 0, 320, 0, 780, 240, 0, 0, 1);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.4, 0.4), z(1, 5);
    std::vector<cv::Point3d> pts;
    for (int i = 0; i < 50; ++i) {
        const double zz = z(rng);
        // Normalized coordinates x/z and y/z lie within ±0.4 and depths within [1, 5), a range
        // where the distortion polynomial stays well behaved.
        pts.emplace_back(u(rng) * zz, u(rng) * zz, zz);
    }
    std::vector<cv::Point2d> ref;
    // Zero rotation and translation, so the camera frame is the world frame and only K and
    // distortion act.
    cv::projectPoints(pts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kcv, std::vector<double>(d5, d5 + 5), ref);
    for (size_t i = 0; i < pts.size(); ++i) {
        const double x[3] = {pts[i].x, pts[i].y, pts[i].z};
        double uv[2];
        ASSERT_EQ(PRMT_CV_Project(x, uv, k6, d5), 0);
        EXPECT_NEAR(uv[0], ref[i].x, 1e-9);
        EXPECT_NEAR(uv[1], ref[i].y, 1e-9);
        const float xf[3] = {(float)x[0], (float)x[1], (float)x[2]};
        const float kf[6] = {800, 0, 320, 0, 780, 240}, df[5] = {-0.2f, 0.05f, 0.001f, -0.002f, 0.01f};
        float uvf[2];
        ASSERT_EQ(PRMT_CV_Project_32f(xf, uvf, kf, df), 0);
        // Only u is compared for the float twin, within 1e-3 pixels.
        EXPECT_NEAR(uvf[0], uv[0], 1e-3);
    }
    // With no distortion, u = 500·(1/4) + 300 = 425 and v = 600·(2/4) + 200 = 500.
    const double x[3] = {1, 2, 4}, k0[6] = {500, 0, 300, 0, 600, 200}, d0[5] = {};
    double uv[2];
    PRMT_CV_Project(x, uv, k0, d0);
    EXPECT_DOUBLE_EQ(uv[0], 500 * 0.25 + 300);
    EXPECT_DOUBLE_EQ(uv[1], 600 * 0.5 + 200);
}

}  // namespace
