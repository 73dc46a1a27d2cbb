// The stereo engine's 3-D geometry helpers on small shapes far from the
// origin, and the principal-component plane fit of a spread without a unique
// normal, and the 3x3 eigenvectors of a repeated eigenvalue, against
// long-double references and exact cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qxb3d_geo.h"
#include "qxb3d_math.h"

namespace {

using LD = long double;

// The points where the circle {c, n, r} meets the plane pn . x + d = 0, in
// long double from the float input, in the order the function gives them:
// along u = n x pn, the farther one first. Returns 0 when they do not meet.
int exactCirclePlane(const float* c, const float* n, float r, const float* pn, float d, LD out[6]) {
    const LD nl = std::sqrt(LD{n[0]} * n[0] + LD{n[1]} * n[1] + LD{n[2]} * n[2]);
    const LD N[3] = {n[0] / nl, n[1] / nl, n[2] / nl};
    const LD u[3] = {LD{n[1]} * pn[2] - LD{n[2]} * pn[1], LD{n[2]} * pn[0] - LD{n[0]} * pn[2],
                     LD{n[0]} * pn[1] - LD{n[1]} * pn[0]};
    const LD ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const LD e1[3] = {u[0] / ul, u[1] / ul, u[2] / ul};
    // e2 lies in the circle's plane, across the meeting line; pn . e1 = 0.
    const LD e2[3] = {N[1] * e1[2] - N[2] * e1[1], N[2] * e1[0] - N[0] * e1[2], N[0] * e1[1] - N[1] * e1[0]};
    const LD h = LD{pn[0]} * c[0] + LD{pn[1]} * c[1] + LD{pn[2]} * c[2] + d;
    const LD b = -h / (pn[0] * e2[0] + pn[1] * e2[1] + pn[2] * e2[2]);
    if (std::fabs(b) > r) return 0;
    const LD a = std::sqrt(LD{r} * r - b * b);
    for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 3; ++k) out[3 * j + k] = c[k] + (j == 0 ? a : -a) * e1[k] + b * e2[k];
    }
    return 2;
}

// A unit circle 2500 units from the origin in the plane z = 1500.75, cut by
// the plane 3x + 4y + 4998.75 = 0 half a radius from its centre: the points
// (c + (0.3, 0.4, 0)) +- sqrt(0.75) (-0.8, 0.6, 0), exactly.
TEST(GeoCirclePlaneFar, ExactCaseOfAUnitCircleFarOut) {
    const QXB3D_GEO_CIRCLE circle{{1000.25f, -2000.5f, 1500.75f}, {0, 0, 1}, 1.0f};
    const QXB3D_GEO_PLANE plane{{3, 4, 0, 4998.75f}};
    int32_t count = 0;
    float pts[6];
    ASSERT_EQ(QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &plane, &count, pts), 0);
    ASSERT_EQ(count, 2);
    const LD a = std::sqrt(0.75L);
    const LD want[6] = {1000.55L - 0.8L * a, -2000.1L + 0.6L * a, 1500.75L,
                        1000.55L + 0.8L * a, -2000.1L - 0.6L * a, 1500.75L};
    // Coordinates near 2000 are held to 1.2e-4: a few of their units in the
    // last place.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(pts[k], static_cast<double>(want[k]), 5e-4) << "coordinate " << k;
}

// Random circles of radius 1 around centres up to 1e5 from the origin (of
// radius 1/64 up to 1000, where the circle still spans some 250 units in the
// last place of its coordinates), cut by planes 0.2 radii from the centre at an angle of 30
// degrees or more to the circle's plane (well-conditioned crossings): both
// points within 64 units in the last place of the coordinates' magnitude of
// the exact ones. The quadratic formed about a line point far from the
// centre lost the points by up to thousands of those units (a unit circle
// 1000 out: 0.24 off, 1e4 out: 4.8 off).
TEST(GeoCirclePlaneFar, SmallCirclesFarFromTheOriginMeetPlanesWhereTheyShould) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> U(-1.0f, 1.0f);
    for (const float radius : {1.0f, 1.0f / 64}) {
        for (const float far : {0.0f, 10.0f, 100.0f, 1000.0f, 1e4f, 1e5f}) {
            if (radius < 1.0f && far > 1000.0f) continue;
            SCOPED_TRACE(testing::Message() << "radius " << radius << " centre out to " << far);
            const double tol = 64 * FLT_EPSILON * std::max(far, 1.0f);
            int tested = 0, bad = 0;
            double worst = 0;
            for (int it = 0; it < 4000; ++it) {
                const float c[3] = {far * U(rng), far * U(rng), far * U(rng)};
                const float n[3] = {U(rng), U(rng), U(rng)};
                const float pn[3] = {U(rng), U(rng), U(rng)};
                const double nn = double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2];
                const double pp = double{pn[0]} * pn[0] + double{pn[1]} * pn[1] + double{pn[2]} * pn[2];
                const double np = double{n[0]} * pn[0] + double{n[1]} * pn[1] + double{n[2]} * pn[2];
                if (nn < 0.04 || pp < 0.04 || np * np > 0.75 * nn * pp) continue;
                const float d = -(pn[0] * c[0] + pn[1] * c[1] + pn[2] * c[2]) + 0.2f * radius * std::sqrt(float(pp));
                LD want[6];
                if (exactCirclePlane(c, n, radius, pn, d, want) != 2) continue;
                const QXB3D_GEO_CIRCLE circle{{c[0], c[1], c[2]}, {n[0], n[1], n[2]}, radius};
                const QXB3D_GEO_PLANE plane{{pn[0], pn[1], pn[2], d}};
                int32_t count = 0;
                float pts[6];
                ++tested;
                if (QXB3D_GEO_CirclePlaneIntersec_32f(&circle, &plane, &count, pts) != 0 || count != 2) {
                    ++bad;
                    continue;
                }
                double e = 0;
                for (int k = 0; k < 6; ++k) e = std::max(e, static_cast<double>(std::fabs(pts[k] - want[k])));
                worst = std::max(worst, e);
                bad += e > tol;
            }
            EXPECT_GT(tested, 2000);
            EXPECT_EQ(bad, 0) << "worst error " << worst << " against " << tol;
        }
    }
}

// A rotation from a quaternion of four uniform draws, normalised.
std::array<double, 9> randomRotation(std::mt19937& rng, std::uniform_real_distribution<double>& U) {
    double q[4] = {U(rng), U(rng), U(rng), U(rng)};
    const double qn = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= qn;
    return {
        1 - 2 * (q[2] * q[2] + q[3] * q[3]), 2 * (q[1] * q[2] - q[0] * q[3]),     2 * (q[1] * q[3] + q[0] * q[2]),
        2 * (q[1] * q[2] + q[0] * q[3]),     1 - 2 * (q[1] * q[1] + q[3] * q[3]), 2 * (q[2] * q[3] - q[0] * q[1]),
        2 * (q[1] * q[3] - q[0] * q[2]),     2 * (q[2] * q[3] + q[0] * q[1]),     1 - 2 * (q[1] * q[1] + q[2] * q[2])};
}

// Regular-octagon prisms of points (8 points of radius 1 on each of 5 levels
// along the axis), longer than they are wide, turned to random orientations
// and moved off the origin: the two smallest eigenvalues of the spread are
// equal, so no normal is unique. The fit must refuse, or give a plane through
// the axis, whose RMS distance is the least one, sqrt(1/2). It gave status 1
// with planes tilted towards the axis (RMS up to 2.99 in 1000 prisms).
TEST(PlaneFitPca, SpreadWithoutAUniqueNormalGivesNoTiltedPlane) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double best = std::sqrt(0.5);
    int accepted = 0, tilted = 0;
    double worst = 0;
    for (int it = 0; it < 1000; ++it) {
        const std::array<double, 9> R = randomRotation(rng, U);
        const double shift[3] = {3 * U(rng), 3 * U(rng), 3 * U(rng)};
        std::vector<double> pts;
        for (int z = 0; z < 5; ++z) {
            for (int k = 0; k < 8; ++k) {
                const double a = k * M_PI / 4, x = std::cos(a), y = std::sin(a), h = (z - 2) * 4.0;
                for (int i = 0; i < 3; ++i)
                    pts.push_back(R[3 * i] * x + R[3 * i + 1] * y + R[3 * i + 2] * h + shift[i]);
            }
        }
        const QXB3D_MATH_PF_POINTS set{0, 40, pts.data()};
        double plane[4] = {7, 7, 7, 7};
        if (_QXB3D_MATH_PF_PCAEstimate_64f(&set, plane) != 1) {
            for (double v : plane) EXPECT_EQ(v, 7.0);  // refused: untouched
            continue;
        }
        ++accepted;
        // RMS distance in long double against the least one.
        const LD nl = std::sqrt(LD{plane[0]} * plane[0] + LD{plane[1]} * plane[1] + LD{plane[2]} * plane[2]);
        LD sum = 0;
        for (int i = 0; i < 40; ++i) {
            const LD d =
                (plane[0] * LD{pts[3 * i]} + plane[1] * LD{pts[3 * i + 1]} + plane[2] * LD{pts[3 * i + 2]} + plane[3]) /
                nl;
            sum += d * d;
        }
        const double rms = static_cast<double>(std::sqrt(sum / 40));
        worst = std::max(worst, rms);
        tilted += rms > best * (1 + 1e-9);
    }
    EXPECT_EQ(tilted, 0) << "of " << accepted << " accepted; worst RMS " << worst << " against " << best;
}

// Symmetric matrices R diag(a, a, b) R^T with a repeated eigenvalue, turned
// by random rotations: every column of the eigen-decomposition is zero (what
// a repeated eigenvalue gives) or an eigenvector of its value, |A v - l v|
// within 1e-5 |A| |v| (long double); the vector of the simple value is a unit
// eigenvector. The repeated value's vectors came back as normalised rounding
// noise in a third of the cases, up to 0.4 of them along the other
// eigenvector.
TEST(Eigen33, RepeatedEigenvalueGivesZeroOrAnEigenvector) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    const double spectra[][2] = {{1, 2}, {2, 1}, {-1, 3}, {1e-3, 1}, {5, -5}};
    for (const auto& sp : spectra) {
        SCOPED_TRACE(testing::Message() << "diag(" << sp[0] << ", " << sp[0] << ", " << sp[1] << ")");
        int bad = 0, zero = 0;
        double worst = 0;
        for (int it = 0; it < 2000; ++it) {
            const std::array<double, 9> R = randomRotation(rng, U);
            const double l[3] = {sp[0], sp[0], sp[1]};
            double A[9];
            for (int i = 0; i < 3; ++i) {
                for (int j = i; j < 3; ++j) {
                    double v = 0;
                    for (int k = 0; k < 3; ++k) v += R[3 * i + k] * l[k] * R[3 * j + k];
                    A[3 * i + j] = A[3 * j + i] = v;
                }
            }
            double norm = 0;
            for (double v : A) norm = std::max(norm, std::fabs(v));
            double values[3], vectors[9];
            _QXB3D_MATH_ComputeEigenValsVecs33_64f(A, values, vectors);
            for (int k = 0; k < 3; ++k) {
                const double v[3] = {vectors[k], vectors[3 + k], vectors[6 + k]};
                const LD vn = std::sqrt(LD{v[0]} * v[0] + LD{v[1]} * v[1] + LD{v[2]} * v[2]);
                const bool simple = std::fabs(values[k] - sp[1]) < 1e-6 * norm;
                if (vn == 0) {
                    ++zero;
                    bad += simple;  // the simple value always has a vector
                    continue;
                }
                LD res = 0;
                for (int i = 0; i < 3; ++i) {
                    LD t = -LD{values[k]} * v[i];
                    for (int j = 0; j < 3; ++j) t += LD{A[3 * i + j]} * v[j];
                    res += t * t;
                }
                const double rel = static_cast<double>(std::sqrt(res) / (norm * vn));
                worst = std::max(worst, rel);
                bad += rel > 1e-5 || (simple && std::fabs(static_cast<double>(vn) - 1) > 1e-9);
            }
        }
        EXPECT_EQ(bad, 0) << "worst relative residual " << worst << "; zero vectors " << zero;
    }
}

}  // namespace
