// The float forms of the pose, Lie-algebra, rotation and small matrix tools,
// and the unchecked kernels behind the checked rotation and matrix
// functions. Each float tool is run on float inputs and its double twin on
// the same values; the results must agree to float precision. Each kernel
// must give exactly what its checked form gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "prm_matrix.h"
#include "prcv_rectify.h"
#include "prm_pose.h"
#include "prmt_pose.h"

namespace {

// Used only as 2 * kPi, the period that std::remainder wraps angle differences into, so a float
// and double angle that differ by a whole turn count as equal.
constexpr double kPi = 3.141592653589793;

// Kinds of input record, each drawn as doubles that are exact floats.
enum class In {
    // Twelve values: the nine rotation entries in the layout _PRM_POSE_V2R_64f writes them, then a
    // translation with each part in (-5, 5).
    kPose3,
    // Two twelve-value poses, 24 values in all; the second is drawn with index i + 3, so for i = 0
    // the two rotation angles are 0 and 1e-3.
    kPose3x2,
    // A twelve-value pose followed by a 3D point with each part in (-9, 9), 15 values in all.
    kPose3Pt,
    // Three values: x and y in (-5, 5), then a third in (-3, 3) that the twins with angle = 2
    // compare modulo 2 pi.
    kPose2,
    kPose2x2,
    kPose2Pt,
    // A three-value planar pose followed by one factor in (-1.5, 1.5), which the POSE_2D_Scalar
    // twins read as i[3].
    kPose2K,
    kRotVec,
    // Six values: three free parts in (-3, 3), then a rotation vector in the last three slots.
    kTwist,
    // Four values whose last part lies in (0.1, 2), so it is always positive and never near zero.
    kHom4,
    kQuat,
    // The middle angle stays in (-1.5, 1.5), below pi / 2 (about 1.5708); this is what keeps the
    // Euler inputs away from gimbal lock.
    kEuler,
    kRot,
    kVec3,
    // A rotation vector followed by a translation, the order PRMT_POSE_3D_VToSE reads through i
    // and i + 3.
    kRotVecT
};

// Input generator with a fixed seed, so every run draws the same inputs. Each value depends on
// every draw made before it, so adding a kind or a twin shifts the inputs of all later cases.
struct Draw {
    std::mt19937 rng{20261214};
    // A new distribution is built on each call, so every draw comes straight from rng.
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    // A rotation vector whose angle is one of the listed special values or
    // drawn in (0, pi).
    std::array<double, 3> rotVec(int i) {
        // Cases 0 to 7 use these angles in order, reaching down to 0 and 1e-30 and up to 3.14159,
        // just below pi.
        static const double kAngles[] = {0.0, 1e-30, 1e-7, 1e-3, 0.5, 2.0, 3.1, 3.14159};
        // The axis comes from three draws in (-1, 1), divided by their length n. The three draws
        // are made even for angle 0, where the result is the zero vector whatever the axis.
        double a[3] = {uni(-1, 1), uni(-1, 1), uni(-1, 1)};
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // Example: i = 4 gives a vector of length 0.5 along the drawn axis. From i = 8 on, the
        // angle is uniform in (0.01, 3.1).
        const double th = i < 8 ? kAngles[i] : uni(0.01, 3.1);
        return {th * a[0] / n, th * a[1] / n, th * a[2] / n};
    }
    // The vector is rounded to float before it is turned into a matrix, so the double matrix is
    // the rotation of the same vector a float caller would hold. The nine entries are rounded to
    // float later, in operator().
    std::vector<double> rot(int i) {
        const auto v = rotVec(i);
        const float vf[3] = {float(v[0]), float(v[1]), float(v[2])};
        double vd[3] = {vf[0], vf[1], vf[2]}, r[9];
        // The unchecked double kernel gives no status; the rotation test below checks that it
        // matches its checked form bit for bit.
        _PRM_POSE_V2R_64f(vd, r);
        std::vector<double> out(r, r + 9);
        return out;
    }
    std::vector<double> pose3(int i) {
        std::vector<double> p = rot(i);
        for (int k = 0; k < 3; ++k) p.push_back(uni(-5, 5));
        return p;
    }
    std::vector<double> pose2() { return {uni(-5, 5), uni(-5, 5), uni(-3.0, 3.0)}; }
    // Builds one input record of the given kind by appending the pieces listed in the In enum.
    // Index i selects the special rotation angles where the kind has a rotation.
    std::vector<double> operator()(In kind, int i) {
        std::vector<double> v;
        // Appends w to the record v, which the switch fills in order.
        auto add = [&v](const std::vector<double>& w) { v.insert(v.end(), w.begin(), w.end()); };
        switch (kind) {
            case In::kPose3:
                add(pose3(i));
                break;
            case In::kPose3x2:
                add(pose3(i));
                // i + 3 keeps the second rotation among the special angles only while i < 5; past
                // that its angle is drawn.
                add(pose3(i + 3));
                break;
            case In::kPose3Pt:
                add(pose3(i));
                add({uni(-9, 9), uni(-9, 9), uni(-9, 9)});
                break;
            case In::kPose2:
                add(pose2());
                break;
            case In::kPose2x2:
                add(pose2());
                add(pose2());
                break;
            case In::kPose2Pt:
                add(pose2());
                add({uni(-9, 9), uni(-9, 9)});
                break;
            case In::kPose2K:
                add(pose2());
                add({uni(-1.5, 1.5)});
                break;
            case In::kRotVec: {
                const auto r = rotVec(i);
                add({r[0], r[1], r[2]});
                break;
            }
            case In::kTwist: {
                const auto r = rotVec(i);
                add({uni(-3, 3), uni(-3, 3), uni(-3, 3), r[0], r[1], r[2]});
                break;
            }
            case In::kHom4:
                add({uni(-9, 9), uni(-9, 9), uni(-9, 9), uni(0.1, 2)});
                break;
            case In::kQuat: {
                double q[4] = {uni(-1, 1), uni(-1, 1), uni(-1, 1), uni(-1, 1)};
                const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                add({q[0] / n, q[1] / n, q[2] / n, q[3] / n});
                break;
            }
            case In::kEuler:
                add({uni(-3.1, 3.1), uni(-1.5, 1.5), uni(-3.1, 3.1)});
                break;
            case In::kRot:
                add(rot(i));
                break;
            case In::kVec3:
                add({uni(-9, 9), uni(-9, 9), uni(-9, 9)});
                break;
            case In::kRotVecT: {
                const auto r = rotVec(i);
                add({r[0], r[1], r[2], uni(-5, 5), uni(-5, 5), uni(-5, 5)});
                break;
            }
        }
        // Every value is rounded to float but kept as a double. The float and double tools
        // therefore see identical numbers, and any difference comes only from their arithmetic.
        for (double& x : v) x = static_cast<float>(x);
        return v;
    }
};

using F32 = std::function<int(const float*, float*)>;
using F64 = std::function<int(const double*, double*)>;

// Pairs a float tool with its double twin. Both are wrapped to one input pointer and one output
// pointer, and both must return 0.
struct Twin {
    const char* name;
    In in;
    // The number of output elements compared; it also sets the size of both output buffers.
    int nOut;
    F32 f;
    F64 d;
    double tol;      // on |f - d| / (1 + |d|)
    int angle = -1;  // an output index compared modulo 2 pi
};

// The float tools against their double twins.
TEST(FloatForms, PoseAndLieToolsAgreeWithTheirDoubleTwins) {
    // Rows with tol 0 (ToT, the 2D VToSE and SEToV, the point conversions and CDot) must give the
    // double result exactly once widened. The others allow 4e-6 relative to 1 + |d|. Planar Mul,
    // Rel, Add and Scalar wrap output 2 as an angle. Tools with two outputs, such as SEToV, write
    // them to o and o + 3.
    const std::vector<Twin> twins = {
        {"POSE_3D_Mul", In::kPose3x2, 12, [](const float* i, float* o) { return PRMT_POSE_3D_Mul_f32(i, i + 12, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_Mul_f64(i, i + 12, o); }, 4e-6},
        {"POSE_3D_Inv", In::kPose3, 12, [](const float* i, float* o) { return PRMT_POSE_3D_Inv_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_Inv_f64(i, o); }, 4e-6},
        {"POSE_3D_Rel", In::kPose3x2, 12, [](const float* i, float* o) { return PRMT_POSE_3D_Rel_f32(i, i + 12, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_Rel_f64(i, i + 12, o); }, 4e-6},
        {"POSE_3D_ToT", In::kPose3, 16, [](const float* i, float* o) { return PRMT_POSE_3D_ToT_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_ToT_f64(i, o); }, 0},
        {"POSE_3D_VToSE", In::kRotVecT, 12,
         [](const float* i, float* o) { return PRMT_POSE_3D_VToSE_f32(i, i + 3, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_VToSE_f64(i, i + 3, o); }, 4e-6},
        {"POSE_3D_SEToV", In::kPose3, 6, [](const float* i, float* o) { return PRMT_POSE_3D_SEToV_f32(i, o, o + 3); },
         [](const double* i, double* o) { return PRMT_POSE_3D_SEToV_f64(i, o, o + 3); }, 4e-6},
        {"POSE_3D_ToSe2", In::kPose3, 3, [](const float* i, float* o) { return PRMT_POSE_3D_ToSe2_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_ToSe2_f64(i, o); }, 4e-6},
        {"POSE_3D_RelPt3", In::kPose3Pt, 3,
         [](const float* i, float* o) { return PRMT_POSE_3D_RelPt3_f32(i, i + 12, o); },
         [](const double* i, double* o) { return PRMT_POSE_3D_RelPt3_f64(i, i + 12, o); }, 4e-6},
        {"POSE_2D_Mul", In::kPose2x2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_Mul_f32(i, i + 3, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_Mul_f64(i, i + 3, o); }, 4e-6, 2},
        {"POSE_2D_Rel", In::kPose2x2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_Rel_f32(i, i + 3, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_Rel_f64(i, i + 3, o); }, 4e-6, 2},
        {"POSE_2D_Inv", In::kPose2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_Inv_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_Inv_f64(i, o); }, 4e-6},
        {"POSE_2D_Add", In::kPose2x2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_Add_f32(i, i + 3, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_Add_f64(i, i + 3, o); }, 4e-6, 2},
        {"POSE_2D_Scalar", In::kPose2K, 3, [](const float* i, float* o) { return PRMT_POSE_2D_Scalar_f32(i, o, i[3]); },
         [](const double* i, double* o) { return PRMT_POSE_2D_Scalar_f64(i, o, i[3]); }, 4e-6, 2},
        {"POSE_2D_RelPt2", In::kPose2Pt, 2,
         [](const float* i, float* o) { return PRMT_POSE_2D_RelPt2_f32(i, i + 3, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_RelPt2_f64(i, i + 3, o); }, 4e-6},
        {"POSE_2D_ToSe3", In::kPose2, 12, [](const float* i, float* o) { return PRMT_POSE_2D_ToSe3_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_ToSe3_f64(i, o); }, 4e-6},
        {"POSE_2D_VToSE", In::kPose2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_VToSE_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_VToSE_f64(i, o); }, 0},
        {"POSE_2D_SEToV", In::kPose2, 3, [](const float* i, float* o) { return PRMT_POSE_2D_SEToV_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POSE_2D_SEToV_f64(i, o); }, 0},
        {"POINT_3D_VToPT", In::kVec3, 3, [](const float* i, float* o) { return PRMT_POINT_3D_VToPT_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POINT_3D_VToPT_f64(i, o); }, 0},
        {"POINT_3D_PTToV", In::kVec3, 3, [](const float* i, float* o) { return PRMT_POINT_3D_PTToV_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POINT_3D_PTToV_f64(i, o); }, 0},
        {"POINT_2D_VToPT", In::kVec3, 2, [](const float* i, float* o) { return PRMT_POINT_2D_VToPT_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POINT_2D_VToPT_f64(i, o); }, 0},
        {"POINT_2D_PTToV", In::kVec3, 2, [](const float* i, float* o) { return PRMT_POINT_2D_PTToV_f32(i, o); },
         [](const double* i, double* o) { return PRMT_POINT_2D_PTToV_f64(i, o); }, 0},
        {"LIE_so3ToR", In::kRotVec, 9, [](const float* i, float* o) { return PRMT_LIE_so3ToR_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_so3ToR_f64(i, o); }, 4e-6},
        {"LIE_so3ToJ", In::kRotVec, 9, [](const float* i, float* o) { return PRMT_LIE_so3ToJ_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_so3ToJ_f64(i, o); }, 4e-6},
        {"LIE_so3ToJinv", In::kRotVec, 9, [](const float* i, float* o) { return PRMT_LIE_so3ToJinv_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_so3ToJinv_f64(i, o); }, 4e-6},
        {"LIE_se3ToSE3", In::kTwist, 12, [](const float* i, float* o) { return PRMT_LIE_se3ToSE3_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_se3ToSE3_f64(i, o); }, 4e-6},
        {"LIE_SE3Tose3", In::kPose3, 6, [](const float* i, float* o) { return PRMT_LIE_SE3Tose3_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_SE3Tose3_f64(i, o); }, 4e-6},
        {"LIE_CDot", In::kHom4, 24, [](const float* i, float* o) { return PRMT_LIE_CDot_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_CDot_f64(i, o); }, 0},
        {"LIE_Ad", In::kPose3, 36, [](const float* i, float* o) { return PRMT_LIE_Ad_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_Ad_f64(i, o); }, 4e-6},
        {"LIE_AdInv", In::kPose3, 36, [](const float* i, float* o) { return PRMT_LIE_AdInv_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_AdInv_f64(i, o); }, 4e-6},
        {"LIE_se3_hat", In::kPose3, 36, [](const float* i, float* o) { return PRMT_LIE_se3_hat_f32(i, o); },
         [](const double* i, double* o) { return PRMT_LIE_se3_hat_f64(i, o); }, 4e-6},
    };
    // One generator serves all twins in list order, so the inputs of each twin depend on the twins
    // before it.
    Draw draw;
    for (const Twin& t : twins) {
        // Forty cases per twin: for kinds built on rotVec, cases 0 to 7 are the special angles and
        // the rest are drawn.
        for (int i = 0; i < 40; ++i) {
            const std::vector<double> in = draw(t.in, i);
            // Copying to float loses nothing, since every value is already an exact float.
            const std::vector<float> inf(in.begin(), in.end());
            // Both outputs start at -7, so no value left over from an earlier case can be
            // compared.
            std::vector<float> of(static_cast<size_t>(t.nOut), -7.0f);
            std::vector<double> od(static_cast<size_t>(t.nOut), -7.0);
            // ASSERT ends the whole test on a non-zero status instead of going on to compare its
            // outputs.
            ASSERT_EQ(t.f(inf.data(), of.data()), 0) << t.name;
            ASSERT_EQ(t.d(in.data(), od.data()), 0) << t.name;
            for (int k = 0; k < t.nOut; ++k) {
                double diff = std::fabs(double(of[k]) - od[k]);
                // Example: float 3.1415925 and double -3.1415925 differ by about 6.283 raw, but by
                // about 0 after wrapping by 2 pi.
                if (k == t.angle) diff = std::fabs(std::remainder(double(of[k]) - od[k], 2 * kPi));
                EXPECT_TRUE(std::isfinite(of[k])) << t.name << " case " << i << " element " << k;
                // The bound grows with the size of the double value. For od = 100 it allows 4e-6 *
                // 101, about 4.04e-4.
                EXPECT_LE(diff, t.tol * (1.0 + std::fabs(od[k])))
                    << t.name << " case " << i << " element " << k << ": float " << of[k] << ", double " << od[k];
            }
        }
    }
}

// Every rotation conversion: the kernel gives the checked form's bits, and
// the float form agrees with the double one (Euler angles kept away from
// gimbal lock, where the split between the outer angles is arbitrary).
TEST(FloatForms, RotationKernelsMatchCheckedFormsAndDoubleTwins) {
    // One conversion in four forms: a float and a double unchecked kernel that return nothing, and
    // the checked float and double forms that return PR_STATUS.
    struct Conv {
        const char* name;
        In in;
        int nOut;
        void (*kf)(const float*, float*);
        PR_STATUS (*cf)(const float*, float*);
        void (*kd)(const double*, double*);
        PR_STATUS (*cd)(const double*, double*);
        bool angles;  // outputs are angles (compared modulo 2 pi)
    };
    // Q2Euler, R2Euler and V2Euler set angles, so each of their outputs is compared modulo 2 pi.
    // In every other row the outputs are compared directly.
    const Conv convs[] = {
        {"Q2R", In::kQuat, 9, _PRM_POSE_Q2R_32f, PRM_POSE_Q2R_32f, _PRM_POSE_Q2R_64f, PRM_POSE_Q2R_64f, false},
        {"R2Q", In::kRot, 4, _PRM_POSE_R2Q_32f, PRM_POSE_R2Q_32f, _PRM_POSE_R2Q_64f, PRM_POSE_R2Q_64f, false},
        {"Euler2Q", In::kEuler, 4, _PRM_POSE_Euler2Q_32f, PRM_POSE_Euler2Q_32f, _PRM_POSE_Euler2Q_64f,
         PRM_POSE_Euler2Q_64f, false},
        {"Q2Euler", In::kQuat, 3, _PRM_POSE_Q2Euler_32f, PRM_POSE_Q2Euler_32f, _PRM_POSE_Q2Euler_64f,
         PRM_POSE_Q2Euler_64f, true},
        {"Euler2R", In::kEuler, 9, _PRM_POSE_Euler2R_32f, PRM_POSE_Euler2R_32f, _PRM_POSE_Euler2R_64f,
         PRM_POSE_Euler2R_64f, false},
        {"R2Euler", In::kRot, 3, _PRM_POSE_R2Euler_32f, PRM_POSE_R2Euler_32f, _PRM_POSE_R2Euler_64f,
         PRM_POSE_R2Euler_64f, true},
        {"Q2V", In::kQuat, 3, _PRM_POSE_Q2V_32f, PRM_POSE_Q2V_32f, _PRM_POSE_Q2V_64f, PRM_POSE_Q2V_64f, false},
        {"V2Q", In::kRotVec, 4, _PRM_POSE_V2Q_32f, PRM_POSE_V2Q_32f, _PRM_POSE_V2Q_64f, PRM_POSE_V2Q_64f, false},
        {"R2V", In::kRot, 3, _PRM_POSE_R2V_32f, PRM_POSE_R2V_32f, _PRM_POSE_R2V_64f, PRM_POSE_R2V_64f, false},
        {"V2R", In::kRotVec, 9, _PRM_POSE_V2R_32f, PRM_POSE_V2R_32f, _PRM_POSE_V2R_64f, PRM_POSE_V2R_64f, false},
        {"Euler2V", In::kEuler, 3, _PRM_POSE_Euler2V_32f, PRM_POSE_Euler2V_32f, _PRM_POSE_Euler2V_64f,
         PRM_POSE_Euler2V_64f, false},
        {"V2Euler", In::kRotVec, 3, _PRM_POSE_V2Euler_32f, PRM_POSE_V2Euler_32f, _PRM_POSE_V2Euler_64f,
         PRM_POSE_V2Euler_64f, true},
    };
    Draw draw;
    for (const Conv& c : convs) {
        // The first eight rotation vectors and matrices are the special
        // angles (0 up to just below pi); past the half turn the axis sign of
        // a float and a double result may differ, so those compare only
        // kernel against checked form.
        for (int i = 0; i < 40; ++i) {
            const std::vector<double> in = draw(c.in, i);
            const std::vector<float> inf(in.begin(), in.end());
            // Nine slots fit the largest output, a rotation matrix. Shorter outputs leave their
            // tail at -7 in both buffers, so memcmp over all nine also shows whether only one of
            // the two wrote past nOut.
            float kf[9], cf[9];
            double kd[9], cd[9];
            std::fill(kf, kf + 9, -7.0f);
            std::fill(cf, cf + 9, -7.0f);
            std::fill(kd, kd + 9, -7.0);
            std::fill(cd, cd + 9, -7.0);
            // The kernel and the checked form get the same input and separate buffers. Only the
            // checked form's status is tested, since the kernel returns none.
            c.kf(inf.data(), kf);
            ASSERT_EQ(c.cf(inf.data(), cf), 0) << c.name;
            c.kd(in.data(), kd);
            ASSERT_EQ(c.cd(in.data(), cd), 0) << c.name;
            // memcmp asks for identical bits, so even -0 against +0 would fail, not only a numeric
            // difference.
            EXPECT_EQ(std::memcmp(kf, cf, sizeof kf), 0) << c.name << " case " << i;
            EXPECT_EQ(std::memcmp(kd, cd, sizeof kd), 0) << c.name << " case " << i;
            if (i == 7) continue;  // 3.14159 rad: float rounding can cross the half turn
            for (int k = 0; k < c.nOut; ++k) {
                double diff = std::fabs(double(kf[k]) - kd[k]);
                // For angle outputs the wrapped difference replaces the raw one on every element.
                // The bound is a fixed 4e-6 relative to 1 + |kd|.
                if (c.angles) diff = std::fabs(std::remainder(double(kf[k]) - kd[k], 2 * kPi));
                EXPECT_LE(diff, 4e-6 * (1.0 + std::fabs(kd[k])))
                    << c.name << " case " << i << " element " << k << ": float " << kf[k] << ", double " << kd[k];
            }
        }
    }
}

// The float matrix kernels and their checked forms against products and
// re-arrangements written in the test, summed in the documented order (so
// the float results are exact), on odd shapes.
TEST(FloatForms, MatrixKernelsAgainstBruteForce) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    auto fill = [&](int n) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v) x = u(rng);
        return v;
    };
    // Each triple is m, n, k. The list includes 1 x 1 x 1, a shape with n = 1 (4, 1, 7), and
    // square blocks (2, 6, 6).
    const int shapes[][3] = {{1, 1, 1}, {3, 5, 2}, {4, 1, 7}, {2, 6, 6}, {5, 3, 4}};
    for (const auto& sh : shapes) {
        const int m = sh[0], n = sh[1], k = sh[2];
        // A and B are m x n, C is n x k, At is n x m and Bt is k x n, all in row-major order.
        const std::vector<float> A = fill(m * n), B = fill(m * n), C = fill(n * k), At = fill(n * m), Bt = fill(k * n);
        // The buffers are longer than any output compared through them; the widest, column
        // augmentation, is m * (n + k). Whole vectors are compared, so any write past the output
        // in E or F differs from D's -7 there.
        std::vector<float> D(static_cast<size_t>(m * n + m * k + n * k + 64), -7.0f), E = D, F = D;
        // Checks kernel and checked results against the expected D. It then resets all three
        // buffers to -7, so each operation starts from the same state.
        auto same = [&](const char* what) {
            EXPECT_EQ(D, E) << what << " kernel, " << m << "x" << n << "x" << k;
            EXPECT_EQ(D, F) << what << " checked, " << m << "x" << n << "x" << k;
            std::fill(D.begin(), D.end(), -7.0f);
            E = D;
            F = D;
        };
        for (int i = 0; i < m * n; ++i) D[i] = A[i] + B[i];
        _PRM_MATRIX_MatAdd_32f(A.data(), B.data(), m, n, E.data());
        ASSERT_EQ(PRM_MATRIX_MatAdd_32f(A.data(), B.data(), m, n, F.data()), 0);
        same("add");
        for (int i = 0; i < m * n; ++i) D[i] = A[i] - B[i];
        _PRM_MATRIX_MatSub_32f(A.data(), B.data(), m, n, E.data());
        ASSERT_EQ(PRM_MATRIX_MatSub_32f(A.data(), B.data(), m, n, F.data()), 0);
        same("sub");
        for (int i = 0; i < m * n; ++i) D[i] = 1.5f * A[i];
        _PRM_MATRIX_MatScalar_32f(A.data(), m, n, E.data(), 1.5f);
        ASSERT_EQ(PRM_MATRIX_MatScalar_32f(A.data(), m, n, F.data(), 1.5f), 0);
        same("scalar");
        // D[0] is still -7 from the reset, so it must be cleared. The sum runs in float in
        // ascending index order, and the exact comparison holds only if the kernels sum in that
        // same order.
        D[0] = 0.0f;
        for (int i = 0; i < m * n; ++i) D[0] += A[i] * B[i];
        _PRM_MATRIX_MatDot_32f(A.data(), B.data(), m * n, E.data());
        ASSERT_EQ(PRM_MATRIX_MatDot_32f(A.data(), B.data(), m * n, F.data()), 0);
        same("dot");
        D[0] = 0.0f;
        for (int i = 0; i < m * n; ++i) D[0] += A[i] * A[i];
        D[0] = std::sqrt(D[0]);
        _PRM_MATRIX_VectorNorm_32f(A.data(), m * n, E.data());
        ASSERT_EQ(PRM_MATRIX_VectorNorm_32f(A.data(), m * n, F.data()), 0);
        same("norm");
        // Row-major product: element (r, c) sums over j from 0 up, in float, and is stored at r *
        // k + c.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < k; ++c) {
                float s = 0.0f;
                for (int j = 0; j < n; ++j) s += A[r * n + j] * C[j * k + c];
                D[r * k + c] = s;
            }
        _PRM_MATRIX_MatMul_32f(A.data(), C.data(), m, n, k, E.data());
        ASSERT_EQ(PRM_MATRIX_MatMul_32f(A.data(), C.data(), m, n, k, F.data()), 0);
        same("mul");
        // The result is n x m: element (r, c) of A goes to row c, column r.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < n; ++c) D[c * m + r] = A[r * n + c];
        _PRM_MATRIX_MatTrans_32f(A.data(), m, n, E.data());
        ASSERT_EQ(PRM_MATRIX_MatTrans_32f(A.data(), m, n, F.data()), 0);
        same("transpose");
        // Aᵀ·C with At n x m and C n x k.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < k; ++c) {
                float s = 0.0f;
                // At[j * m + r] walks column r of At, which is row r of Aᵀ, so the result is m x
                // k.
                for (int j = 0; j < n; ++j) s += At[j * m + r] * C[j * k + c];
                D[r * k + c] = s;
            }
        _PRM_MATRIX_MatTransMul_32f(At.data(), C.data(), m, n, k, E.data());
        ASSERT_EQ(PRM_MATRIX_MatTransMul_32f(At.data(), C.data(), m, n, k, F.data()), 0);
        same("transposed product");
        // A·Btᵀ with A m x n and Bt k x n.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < k; ++c) {
                float s = 0.0f;
                // Bt[c * n + j] walks row c of Bt, which is column c of Btᵀ, so the result is m x
                // k.
                for (int j = 0; j < n; ++j) s += A[r * n + j] * Bt[c * n + j];
                D[r * k + c] = s;
            }
        _PRM_MATRIX_MatMulTrans_32f(A.data(), Bt.data(), m, n, k, E.data());
        ASSERT_EQ(PRM_MATRIX_MatMulTrans_32f(A.data(), Bt.data(), m, n, k, F.data()), 0);
        same("product with a transpose");
        // [A C'] with C' the first m·k elements of C read as m x k (C holds
        // n·k elements).
        if (m <= n) {
            for (int r = 0; r < m; ++r) {
                for (int c = 0; c < n; ++c) D[r * (n + k) + c] = A[r * n + c];
                for (int c = 0; c < k; ++c) D[r * (n + k) + n + c] = C[r * k + c];
            }
            _PRM_MATRIX_MatColAug_32f(A.data(), C.data(), m, n, k, E.data());
            ASSERT_EQ(PRM_MATRIX_MatColAug_32f(A.data(), C.data(), m, n, k, F.data()), 0);
            same("column augmentation");
        }
        // Split of A (m x n) into its first n - 1 columns and the last one.
        if (n > 1) {
            std::vector<float> da(static_cast<size_t>(m * (n - 1))), db(static_cast<size_t>(m));
            for (int r = 0; r < m; ++r) {
                for (int c = 0; c < n - 1; ++c) da[r * (n - 1) + c] = A[r * n + c];
                db[r] = A[r * n + n - 1];
            }
            std::vector<float> ea(da.size(), -7.0f), eb(db.size(), -7.0f), fa = ea, fb = eb;
            // The sizes passed are the row count and the column counts of the two parts (n - 1 and
            // 1), not the width of A.
            _PRM_MATRIX_MatSplit_32f(A.data(), m, n - 1, 1, ea.data(), eb.data());
            ASSERT_EQ(PRM_MATRIX_MatSplit_32f(A.data(), m, n - 1, 1, fa.data(), fb.data()), 0);
            EXPECT_EQ(da, ea);
            EXPECT_EQ(db, eb);
            EXPECT_EQ(da, fa);
            EXPECT_EQ(db, fb);
        }
        // Kronecker product of A (m x n) and a 2 x 3 block of C (when C has
        // six elements).
        if (n * k >= 6) {
            std::vector<float> want(static_cast<size_t>(m * 2 * n * 3)), got(want.size(), -7.0f), chk = got;
            for (int r = 0; r < m * 2; ++r)
                for (int c = 0; c < n * 3; ++c) want[r * n * 3 + c] = A[(r / 2) * n + c / 3] * C[(r % 2) * 3 + c % 3];
            _PRM_MATRIX_MatKron_32f(A.data(), m, n, C.data(), 2, 3, got.data());
            ASSERT_EQ(PRM_MATRIX_MatKron_32f(A.data(), m, n, C.data(), 2, 3, chk.data()), 0);
            EXPECT_EQ(want, got);
            EXPECT_EQ(want, chk);
        }
    }
    // Skew matrix and cross product of 3-vectors.
    const float a[3] = {1.5f, -2.0f, 0.25f}, b[3] = {-3.0f, 0.5f, 4.0f};
    float s1[9], s2[9], c1[3], c2[3], w[3];
    _PRM_MATRIX_VectorSkew_32f(a, s1);
    ASSERT_EQ(PRM_MATRIX_VectorSkew_32f(a, s2), 0);
    // Row-major skew matrix of a, built so that skew times b is the cross product a × b.
    const float skew[9] = {0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0};
    EXPECT_EQ(std::memcmp(s1, skew, sizeof skew), 0);
    EXPECT_EQ(std::memcmp(s2, skew, sizeof skew), 0);
    _PRM_MATRIX_VectorCross3_32f(a, b, c1);
    ASSERT_EQ(PRM_MATRIX_VectorCross3_32f(a, b, c2), 0);
    // The cross products are checked against skew(a) · b, which ties the two kernels to the same
    // convention.
    for (int r = 0; r < 3; ++r) w[r] = skew[3 * r] * b[0] + skew[3 * r + 1] * b[1] + skew[3 * r + 2] * b[2];
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(c1[r], w[r]);
        EXPECT_EQ(c2[r], w[r]);
    }
}

// Balancing and the Hessenberg reduction in float against the double
// forms: the same similarity up to float rounding, and the kernels give the
// checked forms' bits.
TEST(FloatForms, BalanceAndHessenbergAgreeWithTheDoubleForms) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {1, 2, 3, 4, 7}) {
        std::vector<double> a(static_cast<size_t>(n * n));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) a[r * n + c] = static_cast<float>(u(rng) * std::ldexp(1.0, 3 * (c - r)));
        // op 0 balances and op 1 reduces to Hessenberg form; each starts from a fresh copy of a.
        for (int op = 0; op < 2; ++op) {
            std::vector<double> d = a;
            // kf goes through the float kernel and cf through the checked float form; d takes the
            // double kernel.
            std::vector<float> kf(a.begin(), a.end()), cf = kf;
            if (op == 0) {
                _PRM_MATRIX_MatBalanc_64f(d.data(), n);
                _PRM_MATRIX_MatBalanc_32f(kf.data(), n);
                ASSERT_EQ(PRM_MATRIX_MatBalanc_32f(cf.data(), n), 0);
            } else {
                _PRM_MATRIX_Hessenberg_64f(d.data(), n);
                _PRM_MATRIX_Hessenberg_32f(kf.data(), n);
                ASSERT_EQ(PRM_MATRIX_Hessenberg_32f(cf.data(), n), 0);
            }
            // Kernel and checked form must agree element for element, by ==.
            EXPECT_EQ(kf, cf) << "op " << op << " n " << n;
            // The bound is absolute, 1e-4 times the largest double entry, so small entries are
            // held to the scale of the largest one.
            double scale = 0.0;
            for (double x : d) scale = std::max(scale, std::fabs(x));
            for (int i = 0; i < n * n; ++i)
                EXPECT_LE(std::fabs(kf[i] - d[i]), 1e-4 * scale) << "op " << op << " n " << n << " element " << i;
        }
    }
}

// Undistortion into a new camera and another size through the float maps:
// every destination pixel is the Q15 mix of the 2 x 2 source pixels at the
// fixed-point position u·32 + 0.5 of its map entry (computed in float), or 0
// when that block leaves the source image.
TEST(FloatForms, UndistortRemapThroughFloatMaps) {
    // A 3 x 3 camera matrix with 90 and 88 on the diagonal and the principal point in the last
    // column, plus five distortion coefficients.
    const float k[9] = {90, 0, 31.5f, 0, 88, 24.25f, 0, 0, 1}, d[5] = {-0.3f, 0.08f, 0.002f, -0.001f, 0.01f};
    const QXBI_SIZE srcSize{64, 49};
    // Rows are padded by 3 bytes (step = 67 for width 64), so reading with the width instead of
    // the row step would pick up the wrong pixels.
    const int sw = srcSize.width, sh = srcSize.height, step = sw + 3;
    std::vector<uint8_t> src(static_cast<size_t>(step * sh));
    // The pattern also fills the padding, so reads that land in it give nonzero,
    // position-dependent bytes.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < step; ++x) src[y * step + x] = static_cast<uint8_t>((x * 37 + y * 11 + x * y) & 255);
    // Destinations larger and smaller than the source; the first one sees past
    // the source's edges, so that the border rule is reached.
    const QXBI_SIZE dstSizes[] = {{70, 53}, {33, 17}, {1, 1}};
    // One new camera matrix per destination size. The third, for the 1 x 1 image, puts its
    // principal point at 0, 0.
    const float knews[][9] = {
        {60, 0, 35, 0, 60, 26, 0, 0, 1}, {45, 0, 16, 0, 44, 8, 0, 0, 1}, {90, 0, 0, 0, 88, 0, 0, 0, 1}};
    for (int c = 0; c < 3; ++c) {
        const QXBI_SIZE ds = dstSizes[c];
        // Byte counts for the persistent and scratch areas. The uint64_t vectors give 8-byte
        // aligned storage rounded up a word: pb = 20 gives 3 words, 24 bytes.
        uint64_t pb = 0, sb = 0;
        ASSERT_EQ(PRCV_UndistortAndRemap_BufferSize_32f(ds, &pb, &sb), 0);
        std::vector<uint64_t> persistent(pb / 8 + 1), scratch(sb / 8 + 1);
        void* h = nullptr;
        // Init builds the maps from k, d and the new camera into the caller's buffers and returns
        // a handle that Process then uses.
        ASSERT_EQ(PRCV_UndistortAndRemap_Init_32f(k, d, knews[c], ds, persistent.data(), scratch.data(), &h), 0);
        // The handle starts with three pointers: the x map, the y map and the weight table. memcpy
        // reads them without relying on the alignment of the handle.
        const unsigned char* head = static_cast<const unsigned char*>(h);
        const float *mx = nullptr, *my = nullptr;
        const int16_t* table = nullptr;
        std::memcpy(&mx, head, sizeof mx);
        std::memcpy(&my, head + sizeof(void*), sizeof my);
        std::memcpy(&table, head + 2 * sizeof(void*), sizeof table);
        const int n = ds.width * ds.height;
        // Eight guard bytes set to 0xAB follow the n output pixels.
        std::vector<uint8_t> dst(static_cast<size_t>(n) + 8, 0xAB);
        ASSERT_EQ(PRCV_UndistortAndRemap_Process_32f(src.data(), step, srcSize, dst.data(), ds, h), 0);
        int inside = 0;
        for (int i = 0; i < n; ++i) {
            // Mirrors the fixed-point step in float: positions in 1/32 pixel, rounded by adding
            // 0.5 and truncating. Example: mx = 10.3 gives 329.6 + 0.5 = 330.1, so X = 330, ix =
            // 10 and fraction X & 31 = 10.
            const int X = static_cast<int>(mx[i] * 32.0f + 0.5f), Y = static_cast<int>(my[i] * 32.0f + 0.5f);
            const int ix = X >> 5, iy = Y >> 5;
            int want = 0;
            // ix < sw - 1 and iy < sh - 1 keep the right and lower neighbours of the 2 x 2 block
            // inside the image; anything else must come out as 0.
            if (ix >= 0 && ix < sw - 1 && iy >= 0 && iy < sh - 1) {
                // The table holds 32 x 32 fraction pairs with four Q15 weights each, indexed by
                // the 5-bit fractions of Y and X.
                const int16_t* w = table + ((Y & 31) * 32 + (X & 31)) * 4;
                const uint8_t* p = src.data() + iy * step + ix;
                // The weights apply to the top-left, top-right, lower-left and lower-right pixels.
                // Adding 16384, half of 2^15, rounds to nearest before the shift.
                want = (p[0] * w[0] + p[1] * w[1] + p[step] * w[2] + p[step + 1] * w[3] + 16384) >> 15;
                ++inside;
            }
            // ASSERT stops at the first wrong pixel and reports its x, y position.
            ASSERT_EQ(dst[i], want) << "case " << c << " pixel " << i % ds.width << "," << i / ds.width;
        }
        for (int i = n; i < n + 8; ++i) EXPECT_EQ(dst[i], 0xAB) << "case " << c << ": written past the destination";
        // The two larger destinations must map over a third of their pixels inside the source, so
        // the check cannot pass on zeros alone.
        if (c < 2) EXPECT_GT(inside, n / 3) << "case " << c;
        // Only the first destination must also have some pixels outside the source.
        if (c == 0) EXPECT_LT(inside, n) << "the border rule is not reached";
    }
}

}  // namespace
