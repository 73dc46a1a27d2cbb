// Hostile callers, eighth round: solves, residuals and reports of problems
// stated far above or below unit scale, whose answers are finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "prmt_msp.h"

namespace {

// The scales of the cases: powers of ten and of two from far below to far
// above 1, each way.
const double kScales[] = {1.0,   1e-100, 1e100, 1e-150, 1e150, 1e-160, 1e160,     1e-200,
                          1e200, 1e-250, 1e250, 1e-300, 1e300, 1e-307, 0x1p-1000, 0x1p+1000};

// A record of the dense rows x cols matrix m times scale, every element an
// entry, in memory of exactly its reported size.
struct Sparse {
    std::vector<uint64_t> mem;
    PRMT_MSP_F64* rec = nullptr;
    Sparse(const double* m, int32_t rows, int32_t cols, double scale) {
        mem.assign(PRMT_MSP_BufSize_f64(rows, cols, rows * cols) / 8, 0);
        rec = PRMT_MSP_AllocBuf_f64(rows, cols, rows * cols, mem.data(), nullptr);
        for (int32_t i = 0; i < rows * cols; ++i)
            EXPECT_EQ(PRMT_MSP_AddEle_tpl_f64(rec, i / cols, i % cols, m[i] * scale), 0);
    }
};

// Every element of x within 1e-12 of the largest element of the expected x.
void expectNear(const double* x, const std::vector<long double>& want) {
    long double big = 0.0L;
    for (long double v : want) big = std::max(big, std::fabs(v));
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_LE(std::fabs(static_cast<long double>(x[i]) - want[i]), 1e-12L * big)
            << "x[" << i << "] = " << x[i] << ", expected " << static_cast<double>(want[i]);
}

// Conjugate gradients on A x = b with the right-hand side b scaled by s (and,
// in a second run, A scaled by s with b as it is): the solution is s times
// (or 1/s times) that of the unscaled system. The squared norm of the first
// residual, b^T b, overflowed from s = 1e160 on and underflowed from 1e-160
// down; the solver then refused the system with -1 (x not written) although
// every value of the solution is an ordinary number. The system is now solved
// at a power-of-two scale of b where the plain one fails, and the solution
// scaled back.
TEST(GraphoptHostile8, ConjugateGradientsOfScaledRightHandSides) {
    const int32_t n = 4;
    const double a[16] = {4, 1, 0, 0.5, 1, 3, 1, 0, 0, 1, 2, 0.25, 0.5, 0, 0.25, 1};
    const double b0[4] = {1, -2, 3, 0.5};
    uint64_t bytes = 0;
    ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(n, &bytes), 0);
    std::vector<uint64_t> buffer(bytes / 8);
    std::vector<long double> al(a, a + 16), bl(b0, b0 + 4);
    const std::vector<long double> x0 = prgotest::denseSolve(al, bl);
    for (double s : kScales) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Sparse A(a, n, n, 1.0);
        double b[4], x[4] = {};
        for (int i = 0; i < n; ++i) b[i] = b0[i] * s;
        std::vector<long double> want(n);
        for (int i = 0; i < n; ++i) want[i] = x0[i] * static_cast<long double>(s);
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Process_f64(A.rec, b, x, buffer.data()), 0);
        expectNear(x, want);
        Sparse As(a, n, n, s);
        for (int i = 0; i < n; ++i) want[i] = x0[i] / static_cast<long double>(s);
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Process_f64(As.rec, b0, x, buffer.data()), 0);
        expectNear(x, want);
    }
}

// Damped conjugate gradients, (J^T J + lambda I) x = -J^T r, with r scaled by
// s, and with J scaled by t as well for lambda = 0: the solution is s times
// (s / t times) that of the unscaled system. The first residual is J^T r;
// where its squared norm underflowed the solver stopped at once and returned
// x = 0 with status 0 (at s = 1e-200 and below), or a solution off by 1e-4
// (s = 1e-160); where it overflowed (s = 1e160 and above) it refused with -1.
TEST(GraphoptHostile8, DampedConjugateGradientsOfScaledResiduals) {
    const int32_t m = 4, n = 3;
    const double j[12] = {1, 2, 0, 3, 4, 1, 5, 7, -1, 0.5, 0, 2};
    const double r0[4] = {1, -1, 2, 0.25};
    uint64_t bytes = 0;
    ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m, &bytes), 0);
    std::vector<uint64_t> buffer(bytes / 8);
    struct Case {
        double s, t, lambda;
    };
    std::vector<Case> cases;
    for (double s : kScales) {
        cases.push_back({s, 1.0, 0.5});
        cases.push_back({s, 1.0, 0.0});
    }
    for (double t : {1e-120, 1e120})
        for (double s : {1.0, 1e-150, 1e150}) cases.push_back({s, t, 0.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r scaled by " << c.s << ", J by " << c.t << ", lambda " << c.lambda);
        // The unscaled system's solution in long double, then scaled.
        std::vector<long double> h(n * n, 0.0L), g(n, 0.0L);
        for (int r = 0; r < m; ++r)
            for (int k = 0; k < n; ++k) {
                g[k] -= static_cast<long double>(j[r * n + k]) * r0[r];
                for (int l = 0; l < n; ++l) h[k * n + l] += static_cast<long double>(j[r * n + k]) * j[r * n + l];
            }
        const long double tl = c.t;
        for (int k = 0; k < n; ++k) h[k * n + k] += c.lambda / (tl * tl);
        std::vector<long double> want = prgotest::denseSolve(h, g);
        for (long double& v : want) v *= static_cast<long double>(c.s) / tl;
        Sparse J(j, m, n, c.t);
        double r[4], x[3] = {};
        for (int i = 0; i < m; ++i) r[i] = r0[i] * c.s;
        ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Process_f64(J.rec, r, x, buffer.data(), c.lambda), 0);
        expectNear(x, want);
    }
}

// A cone edge (dcn, mode 1) with both poses at the identity and s = 0, so
// that q = u: its residual is |(u.x, u.y)| - sqrt(A) |u.z - B| and its
// derivative by q is g = (u.x, u.y) / |(u.x, u.y)|, -sqrt(A) sign(u.z - B).
// The point and the apex height B scaled by s scale the residual and the
// rotation and stp columns by s; the translation columns stay. Both norms
// were formed as square roots of sums of squares: from s = 1e155 on they
// overflowed and the residual came out NaN (inf - inf) with status 0 and
// the derivative by q as 0; from s = 1e-200 down they underflowed to 0 and
// the residual and the whole Jacobian came out 0 (at 1e-160, off by 1e-5).
TEST(GraphoptHostile8, ConeEdgeAtEveryScale) {
    const PRGO_EDGE_INFO ei = prgotest::edgeInfo(PRGO_EDGE_DCN);
    const long double A = 0.75L, w = 1.5L;
    for (double s : kScales) {
        for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "scale " << s << ", point side " << sign);
            PRGO_EDGE_dcn r;
            memset(&r, 0, sizeof(r));
            r.mode = 1;
            r.k = 3;
            r.w = static_cast<double>(w);
            r.coef[0] = static_cast<double>(A);
            r.coef[1] = 0.5 * s;
            r.u[0] = 2.0 * s;
            r.u[1] = -0.75 * s * sign;
            r.u[2] = 1.5 * s * sign;
            const double xb[13] = {};
            double e = 0.0, J[13];
            ASSERT_EQ(ei.residual(&r, xb, &e), 0);
            ASSERT_EQ(ei.jacobian(&r, xb, J), 0);
            const long double ux = r.u[0], uy = r.u[1], uz = r.u[2], dz = uz - static_cast<long double>(r.coef[1]);
            const long double rho = std::hypot(ux, uy);
            const long double eWant = w * (rho - std::sqrt(A) * std::fabs(dz));
            const long double g[3] = {ux / rho, uy / rho, -std::sqrt(A) * (dz > 0 ? 1.0L : -1.0L)};
            const long double u[3] = {ux, uy, uz};
            // g x u, the rotation columns' row vector times [u]x.
            const long double c[3] = {g[1] * u[2] - g[2] * u[1], g[2] * u[0] - g[0] * u[2], g[0] * u[1] - g[1] * u[0]};
            long double jWant[13];
            for (int k = 0; k < 3; ++k) {
                jWant[k] = jWant[6 + k] = w * g[k];
                jWant[3 + k] = jWant[9 + k] = -w * c[k];
            }
            jWant[12] = -w * c[2] * r.k;
            EXPECT_LE(std::fabs(e - eWant), 1e-13L * s) << "e = " << e << ", expected " << static_cast<double>(eWant);
            for (int k = 0; k < 13; ++k) {
                const bool scales = (k >= 3 && k < 6) || k >= 9;
                EXPECT_LE(std::fabs(J[k] - jWant[k]), 1e-13L * (scales ? s : 1.0))
                    << "J[" << k << "] = " << J[k] << ", expected " << static_cast<double>(jWant[k]);
            }
        }
    }
}

// A free pt2 point at p, seen from a fixed se2 pose at the origin by two
// pt2 edges that measure it at (s, s/2) and (-s, -s/2), in a handle that
// runs solver mode `mode` from lambda 1e-3 for at most maxIter iterations;
// the optimum is the origin.
struct PointGraph {
    std::vector<uint64_t> persist, scratch;
    PRGO_HANDLE h = nullptr;
    const PRGO_NODE_pt2* point = nullptr;
    PointGraph(uint32_t mode, double s, double px, double py, int32_t maxIter) {
        PRGO_SPEC spec;
        PRGO_CFG cfg;
        prgotest::smallGraphSetup(&spec, &cfg);
        spec.nSolverMask = 1u << mode;
        cfg.nMode = mode;
        cfg.nMaxIter = maxIter;
        uint64_t pb = 0, sb = 0;
        EXPECT_EQ(PRGO_BufferSize(&spec, &pb, &sb), 0);
        persist.assign(pb / 8, 0);
        scratch.assign(sb / 8, 0);
        EXPECT_EQ(PRGO_Init(&spec, &cfg, persist.data(), scratch.data(), &h), 0);
        if (!h) return;
        PRGO_NODE_se2 pose{};
        pose.h.id = 1;
        pose.h.state = 1;
        PRGO_NODE_pt2 pt{};
        pt.h.id = 2;
        pt.p[0] = px;
        pt.p[1] = py;
        EXPECT_EQ(PRGO_Node_Add(h, &pose, PRGO_NODE_SE2), 0);
        EXPECT_EQ(PRGO_Node_Add(h, &pt, PRGO_NODE_PT2), 0);
        void *a = nullptr, *b = nullptr;
        EXPECT_EQ(PRGO_Node_Get(h, 1, PRGO_NODE_SE2, &a), 0);
        EXPECT_EQ(PRGO_Node_Get(h, 2, PRGO_NODE_PT2, &b), 0);
        point = static_cast<const PRGO_NODE_pt2*>(b);
        for (int32_t id = 1; id <= 2; ++id) {
            PRGO_EDGE_pt2 e{};
            e.h.id = id;
            const double side = id == 1 ? 1.0 : -1.0;
            e.z[0] = side * s;
            e.z[1] = side * s / 2;
            e.info[0] = e.info[3] = 1.0;
            e.node[0] = a;
            e.node[1] = b;
            EXPECT_EQ(PRGO_Edge_Add(h, &e, PRGO_EDGE_PT2), 0);
        }
    }
};

// The point started at its optimum: every step is zero and is taken, and
// the run reports the root-mean-square of the residuals there, s sqrt(5/8).
// The RMSE was the square root of the mean of the squares: from s = 1e-155
// down the squares underflowed, and the handle reported an RMSE off by 6e-6
// (1e-160) and then 0 (1e-200 and below) for residuals that are not 0.
// Modes 0, 1, 2 and 4 report the RMSE (mode 3 the energy, s^2 / 2, which
// truly leaves the range there).
TEST(GraphoptHostile8, RmseOfResidualsFarBelowUnitScale) {
    const double scales[] = {1.0, 1e100, 1e150, 1e-100, 1e-150, 1e-160, 1e-200, 1e-250, 1e-300, 1e-307, 0x1p-1000};
    for (uint32_t mode : {0u, 1u, 2u, 4u}) {
        for (double s : scales) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", scale " << s);
            PointGraph g(mode, s, 0.0, 0.0, 5);
            ASSERT_NE(g.h, nullptr);
            ASSERT_EQ(PRGO_Optimize(g.h), 0);
            EXPECT_LE(std::fabs(g.point->p[0]), 1e-9 * s);
            EXPECT_LE(std::fabs(g.point->p[1]), 1e-9 * s);
            double rmse = -1.0;
            ASSERT_EQ(PRGO_Get_RMSE(g.h, &rmse), 0);
            const long double want = s * std::sqrt(5.0L / 8.0L);
            EXPECT_LE(std::fabs(rmse - want), 1e-14L * want)
                << "rmse " << rmse << ", expected " << static_cast<double>(want);
        }
    }
}

// The point started at s (0.5, -0.25): the gradient is -2 p and the damped
// normal matrix (2 + lambda) I, so the first step takes p to p lambda /
// (2 + lambda), and a run of one iteration ends there. Every mode takes
// that step at every scale. The conjugate-gradient
// mode (2) solved for the step with a first residual norm squared that
// underflowed from s = 1e-160 down: it took a zero step (s = 1e-200 and
// below) and reported the unmoved start as its result with status 0.
TEST(GraphoptHostile8, EveryModeTakesTheStepFarBelowUnitScale) {
    const double scales[] = {1.0, 1e-100, 1e-160, 1e-200, 1e-250, 1e-300, 1e-307};
    for (uint32_t mode : {0u, 1u, 2u, 4u}) {
        for (double s : scales) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", scale " << s);
            const double p0[2] = {0.5 * s, -0.25 * s};
            PointGraph g(mode, s, p0[0], p0[1], 1);
            ASSERT_NE(g.h, nullptr);
            ASSERT_EQ(PRGO_Optimize(g.h), 0);
            for (int i = 0; i < 2; ++i) {
                const long double want = p0[i] * (1e-3L / (2.0L + 1e-3L));
                EXPECT_LE(std::fabs(g.point->p[i] - want), 1e-6L * std::fabs(want))
                    << "p[" << i << "] = " << g.point->p[i] << ", expected " << static_cast<double>(want);
            }
        }
    }
}

// A pat_dist_z edge with both poses at the identity, so that q = X: its
// residual is w (|X.z| - d), and its Jacobian is the sign of X.z times
// w (0, 0, 1, X.y, -X.x, 0 | 0, 0, -1, -X.y, X.x, 0). The sign was taken as
// -1 for every X.z below 2.2e-16, not only below 0: a board point at depth
// 1e-17, or any point of a board far below unit scale, got the derivative
// of -|X.z|, which drives a solver away from the measured depth. Depths of 0
// and below keep the sign -1.
TEST(GraphoptHostile8, DepthEdgeJacobianSignAtTinyDepths) {
    const PRGO_EDGE_INFO ei = prgotest::edgeInfo(PRGO_EDGE_PAT_DIST_Z);
    for (double s : {1.0, 1e-10, 1e-16, 1e-17, 1e-100, 1e-200, 1e-300, 0x1p-1000}) {
        for (double side : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "scale " << s << ", depth sign " << side);
            PRGO_EDGE_pat_dist_z r;
            memset(&r, 0, sizeof(r));
            r.X[0] = 0.5 * s;
            r.X[1] = -0.25 * s;
            r.X[2] = 2.0 * s * side;
            r.d = 1.5 * s;
            r.w = 2.0;
            const double xb[12] = {};
            double e = 0.0, J[12];
            ASSERT_EQ(ei.residual(&r, xb, &e), 0);
            ASSERT_EQ(ei.jacobian(&r, xb, J), 0);
            EXPECT_DOUBLE_EQ(e, 2.0 * 0.5 * s);
            const double sw = side * r.w;
            const double want[12] = {0, 0, sw, sw * r.X[1], -sw * r.X[0], 0, 0, 0, -sw, -sw * r.X[1], sw * r.X[0], 0};
            for (int k = 0; k < 12; ++k) EXPECT_EQ(J[k], want[k]) << "J[" << k << "]";
        }
    }
}

// u^T A v over a 2 x 2 record whose entries, u and v lie at three scales
// whose product is near 1: every term A(i, j) v[i] u[j] and the sum are
// ordinary numbers. The terms were formed left to right, so A(i, j) v[i]
// overflowed (1e200 x 1e200) or underflowed (1e-200 x 1e-200) before u[j]
// brought it back: the form came out NaN (infinities of both signs) or 0
// with status 0, and with subnormal terms off by 2e-14.
TEST(GraphoptHostile8, BilinearFormOfEntriesAtThreeScales) {
    const double a[4] = {1.5, -0.5, 2.0, 0.25};
    const double v0[2] = {3.0, -1.0}, u0[2] = {0.5, 4.0};
    struct Case {
        double sa, sv, su;
    };
    const Case cases[] = {
        {1.0, 1.0, 1.0},        {1e200, 1e200, 1e-300}, {1e-200, 1e-200, 1e300},        {1e300, 1e-150, 1e-50},
        {1e-300, 1e300, 1e-10}, {1e-300, 1e-10, 1e300}, {0x1p1000, 0x1p100, 0x1p-1000}, {1e150, 1e150, 1e-200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scales " << c.sa << ", " << c.sv << ", " << c.su);
        Sparse A(a, 2, 2, c.sa);
        const double v[2] = {v0[0] * c.sv, v0[1] * c.sv}, u[2] = {u0[0] * c.su, u0[1] * c.su};
        long double want = 0.0L;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                want += static_cast<long double>(a[2 * i + j]) * c.sa * v[i] * static_cast<long double>(u[j]);
        double out = 0.0;
        ASSERT_EQ(PRMT_MSP_MulVec_ctAb_f64(A.rec, u, v, &out), 0);
        EXPECT_LE(std::fabs(out - want), 1e-14L * std::fabs(want))
            << "out " << out << ", expected " << static_cast<double>(want);
    }
}

}  // namespace
