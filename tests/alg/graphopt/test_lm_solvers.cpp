// Levenberg-Marquardt solvers: the four forms on exponential curve fitting,
// Powell's function, Rosenbrock and a 2-D pose alignment against analytic
// optima and a dense Gauss-Newton reference; the loop's rules (defaults,
// Delta = 0, rejection, lambda floor, iteration limit, failing callbacks) read
// from the printed table; the forward-difference Jacobian; buffers of exactly
// the reported size, with callbacks that use all of their scratch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "prmt_lm.h"
#include "prmt_msp.h"
#include "sparse_test_util.h"

using namespace qxtest;
namespace eigen = qxtest::eigen;

namespace {

// Plain 2-D point, used by rotate and by the pose-alignment problem and its closed-form optimum.
struct V2 {
    double x, y;
};

// R(angle) q with R = ((cos, -sin), (sin, cos)).
V2 rotate(double angle, const V2& q) {
    // Cosine and sine are computed once and shared by both output coordinates; the result is the
    // matrix product spelled out, so rotate(0, q) returns q.
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * q.x + -s * q.y, s * q.x + c * q.y};
}

// Everything one test problem needs. The solvers get a pointer to it as ctx, and the C callbacks
// below recover it through P. The dense Jacobian, normal equations and costs are all derived from
// res and jac, so each form sees the same problem.
struct Problem {
    int n = 0, m = 0;
    std::function<void(const double*, double*)> res;
    std::function<void(const double*, Dense&)> jac;    // m x n
    std::function<void(double*, const double*)> plus;  // null: additive
    std::function<double(const double*)> energy;       // null: from res
    // Every size query reports this figure, and every callback clears exactly this many bytes of
    // its scratch, so a solver that hands a callback less than it reported writes past the buffer.
    uint64_t scratchBytes = 96;
    // With the default -1 the && short-circuits and calls is never incremented. With 15, the first
    // 15 counted calls succeed and the 16th and every later one return -77.
    int failAfter = -1;  // residual calls after which the residual fails
    int calls = 0;
};

// ctx is always a Problem in this file; the cast does no checking.
Problem* P(void* ctx) { return static_cast<Problem*>(ctx); }

// Used for all three callback slots, so each callback is budgeted the same scratchBytes.
PR_STATUS sizeCb(void* ctx, uint64_t* s) {
    *s = P(ctx)->scratchBytes;
    return 0;
}

// The count check comes before the memset, so a failing call leaves scratch untouched. The n and m
// arguments are ignored because Problem already holds them.
PR_STATUS resCb(const double* x, double* e, int32_t, int32_t, void* ctx, void* scratch) {
    Problem* p = P(ctx);
    if (p->failAfter >= 0 && p->calls++ >= p->failAfter) return -77;
    std::memset(scratch, 0, p->scratchBytes);
    p->res(x, e);
    return 0;
}

// Builds the dense m x n Jacobian, then copies only its nonzero entries into the sparse J column
// by column. This keeps the entry count within the nzJ the test declared; the few-entries test
// declares exactly 2. The first AddEle failure is passed back unchanged.
PR_STATUS jacCb(const double* x, PRMT_MSP_F64* J, int32_t n, int32_t m, void* ctx, void* scratch) {
    Problem* p = P(ctx);
    std::memset(scratch, 0, p->scratchBytes);
    Dense j(m, n);
    p->jac(x, j);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r)
            if (j(r, c) != 0.0) {
                PR_STATUS st = PRMT_MSP_AddEle_tpl_f64(J, r, c, j(r, c));
                if (st != 0) return st;
            }
    return 0;
}

// Additive update unless the Problem supplies its own plus; the pose problem does, to wrap the
// angle.
PR_STATUS plusCb(double* x, const double* dx, int32_t n, void* ctx, void* scratch) {
    Problem* p = P(ctx);
    std::memset(scratch, 0, p->scratchBytes);
    if (p->plus)
        p->plus(x, dx);
    else
        for (int i = 0; i < n; ++i) x[i] += dx[i];
    return 0;
}

// Gauss-Newton normal equations at x: h = J^T J and g = -J^T e. They are shared by the dense and
// sparse-Hessian callbacks and by the reference solver, so all three agree on the model.
void normal(Problem* p, const double* x, Dense& h, Dense& g) {
    Dense j(p->m, p->n);
    p->jac(x, j);
    Dense e(p->m, 1);
    p->res(x, e.data());
    h = j.t() * j;
    g = -(j.t() * e);
}

// Adds into H (row-major n x n) and g with += rather than assigning, so whatever the solver placed
// there beforehand is kept as the base. The second input pointer is ignored.
PR_STATUS hblkCb(const double* x, const double*, double* H, double* g, int32_t n, void* ctx, void* scratch) {
    Problem* p = P(ctx);
    std::memset(scratch, 0, p->scratchBytes);
    Dense h, gg;
    normal(p, x, h, gg);
    for (int r = 0; r < n; ++r) {
        g[r] += gg[r];
        for (int c = 0; c < n; ++c) H[r * n + c] += h(r, c);
    }
    return 0;
}

PR_STATUS hmspCb(const double* x, PRMT_MSP_F64* H, double* g, int32_t n, void* ctx, void* scratch, double lambda) {
    Problem* p = P(ctx);
    std::memset(scratch, 0, p->scratchBytes);
    Dense h, gg;
    normal(p, x, h, gg);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            double v = h(r, c) + (r == c ? lambda : 0.0);
            if (v != 0.0 || r == c) {
                PR_STATUS st = PRMT_MSP_AddEle_tpl_f64(H, r, c, v);
                if (st != 0) return st;
            }
        }
    for (int i = 0; i < n; ++i) g[i] = gg[i];
    return 0;
}

// Stands in for the residual callback in the sparse-Hessian form, so it counts calls against
// failAfter the same way. Without a custom energy it returns 0.5 sum e^2, the same figure costOf
// computes.
PR_STATUS energyCb(const double* x, double* energy, int32_t, void* ctx, void* scratch) {
    Problem* p = P(ctx);
    if (p->failAfter >= 0 && p->calls++ >= p->failAfter) return -77;
    std::memset(scratch, 0, p->scratchBytes);
    if (p->energy) {
        *energy = p->energy(x);
        return 0;
    }
    std::vector<double> e(p->m);
    p->res(x, e.data());
    double s = 0.0;
    for (double v : e) s += v * 0.5 * v;
    *energy = s;
    return 0;
}

// Cost computed on the test side, independently of any solver output, from the returned state.
double costOf(Problem& p, const std::vector<double>& x) {
    std::vector<double> e(p.m);
    p.res(x.data(), e.data());
    double s = 0.0;
    for (double v : e) s += 0.5 * v * v;
    return s;
}

// Values double as indices into kFormNames.
enum Form { kSparse, kDense, kCg, kHmsp };
const char* kFormNames[] = {"sparse", "dense", "cg", "hmsp"};

// Runs one form with a buffer of exactly the reported size.
PR_STATUS run(Form f, Problem& p, std::vector<double>& x, PRMT_LM_PARAM& prm, double* out) {
    // nzJ and nzH are the dense counts, so any sparsity pattern the callbacks produce fits the
    // declared capacity.
    const int n = p.n, m = p.m, nzJ = n * m, nzH = n * n;
    uint64_t size = 0;
    PR_STATUS st = 0;
    switch (f) {
        case kSparse:
            st = PRMT_LM_BufferSize_f64(n, m, nzJ, nzH, &p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kDense:
            st = PRMT_LM_HBLK_BufferSize_f64(n, m, nzJ, nzH, &p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kCg:
            st = PRMT_LM_CG_BufferSize_f64(n, m, nzJ, &p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_BufferSize_f64(n, nzH, &p, sizeCb, sizeCb, sizeCb, &size);
            break;
    }
    // EXPECT rather than ASSERT, because this helper returns a status; a failed size call leaves
    // size at 0 and the process call then gets an empty buffer.
    EXPECT_EQ(st, 0);
    // No slack beyond the reported figure, so any use past it leaves the allocation.
    Buf buf(size);
    switch (f) {
        case kSparse:
            return PRMT_LM_Process_f64(x.data(), out, n, m, nzJ, nzH, &p, resCb, jacCb, plusCb, &prm, buf.get());
        case kDense:
            return PRMT_LM_HBLK_Process_f64(x.data(), out, n, m, &p, resCb, hblkCb, plusCb, &prm, buf.get());
        case kCg:
            return PRMT_LM_CG_Process_f64(x.data(), out, n, m, nzJ, &p, resCb, jacCb, plusCb, &prm, buf.get());
        case kHmsp:
            // This form takes energy instead of residuals and has no residual count m.
            return PRMT_LM_HMSP_Process_f64(x.data(), out, n, nzH, &p, energyCb, hmspCb, plusCb, &prm, buf.get());
    }
    // Reached only for a value outside the enum.
    return -1;
}

// Step stop 1e-14, no cost stop and 300 iterations, so the runs go on until the step itself
// vanishes; the 1e-6 relative cost check in the optimum test depends on this.
PRMT_LM_PARAM tight() {
    PRMT_LM_PARAM p{};
    p.fStepStop = 1e-14;
    p.fCostStop = 0.0;
    p.nMaxIter = 300;
    p.fMinLambda = 1e-12;
    p.fInitLambda = 1e-3;
    p.fLambdaFactor = 10.0;
    return p;
}

// Fits exp(a t + b) to 40 samples at t = 0, 0.1, ..., 3.9 generated with a = 0.3, b = 0.1 plus a
// small sine perturbation. The optimum cost is therefore nonzero and is taken from the
// Gauss-Newton reference.
Problem curveFit() {
    Problem p;
    p.n = 2;
    p.m = 40;
    // Held by shared_ptr so the lambda copies inside copied Problems keep the data alive and share
    // it.
    auto y = std::make_shared<std::vector<double>>();
    for (int i = 0; i < p.m; ++i) {
        double t = i / 10.0;
        y->push_back(std::exp(0.3 * t + 0.1) + 0.05 * std::sin(3.0 * i));
    }
    p.res = [y, m = p.m](const double* x, double* e) {
        for (int i = 0; i < m; ++i) e[i] = std::exp(x[0] * i / 10.0 + x[1]) - (*y)[i];
    };
    p.jac = [m = p.m](const double* x, Dense& j) {
        for (int i = 0; i < m; ++i) {
            double t = i / 10.0, v = std::exp(x[0] * t + x[1]);
            j(i, 0) = t * v;
            j(i, 1) = v;
        }
    };
    return p;
}

// Powell's singular function: the minimum is the origin with cost 0, and the Jacobian is singular
// there, which tests convergence without a well-conditioned Hessian.
Problem powell() {
    Problem p;
    p.n = 4;
    p.m = 4;
    p.res = [](const double* x, double* e) {
        e[0] = x[0] + 10 * x[1];
        e[1] = std::sqrt(5.0) * (x[2] - x[3]);
        e[2] = (x[1] - 2 * x[2]) * (x[1] - 2 * x[2]);
        e[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
    };
    p.jac = [](const double* x, Dense& j) {
        j.setZero();
        j(0, 0) = 1;
        j(0, 1) = 10;
        j(1, 2) = std::sqrt(5.0);
        j(1, 3) = -std::sqrt(5.0);
        j(2, 1) = 2 * (x[1] - 2 * x[2]);
        j(2, 2) = -4 * (x[1] - 2 * x[2]);
        j(3, 0) = 2 * std::sqrt(10.0) * (x[0] - x[3]);
        j(3, 3) = -2 * std::sqrt(10.0) * (x[0] - x[3]);
    };
    return p;
}

// Rosenbrock as two residuals, 10 (y - x^2) and 1 - x; the minimum is (1, 1) with cost 0, and the
// tests start from (-1.2, 1).
Problem rosenbrock() {
    Problem p;
    p.n = 2;
    p.m = 2;
    p.res = [](const double* x, double* e) {
        e[0] = 10 * (x[1] - x[0] * x[0]);
        e[1] = 1 - x[0];
    };
    p.jac = [](const double* x, Dense& j) {
        j(0, 0) = -20 * x[0];
        j(0, 1) = 10;
        j(1, 0) = -1;
        j(1, 1) = 0;
    };
    return p;
}

// 2-D rigid alignment of 8 points, state (theta, tx, ty); the plus step wraps
// the angle into (-pi, pi].
Problem poseAlign(std::vector<double>* truth) {
    // Eight points rotated by 2.5 rad and shifted by (1, -2). The observations carry noise of
    // amplitude 0.01, so the optimum is near, but not at, those values.
    Problem p;
    p.n = 3;
    p.m = 16;
    auto pts = std::make_shared<std::vector<V2>>();
    auto obs = std::make_shared<std::vector<V2>>();
    const double th = 2.5, tx = 1.0, ty = -2.0;
    for (int k = 0; k < 8; ++k) {
        const V2 q{std::cos(k) * (k + 1), std::sin(2.0 * k) + 0.5 * k};
        pts->push_back(q);
        const V2 rq = rotate(th, q);
        obs->push_back({rq.x + tx + 0.01 * std::sin(7.0 * k), rq.y + ty + 0.01 * std::cos(5.0 * k)});
    }
    p.res = [pts, obs](const double* x, double* e) {
        for (int k = 0; k < 8; ++k) {
            const V2 rq = rotate(x[0], (*pts)[k]);
            e[2 * k] = rq.x + x[1] - (*obs)[k].x;
            e[2 * k + 1] = rq.y + x[2] - (*obs)[k].y;
        }
    };
    p.jac = [pts](const double* x, Dense& j) {
        const double c = std::cos(x[0]), s = std::sin(x[0]);
        for (int k = 0; k < 8; ++k) {
            const V2& q = (*pts)[k];
            j(2 * k, 0) = -s * q.x - c * q.y;
            j(2 * k + 1, 0) = c * q.x - s * q.y;
            j(2 * k, 1) = 1;
            j(2 * k, 2) = 0;
            j(2 * k + 1, 1) = 0;
            j(2 * k + 1, 2) = 1;
        }
    };
    p.plus = [](double* x, const double* dx) {
        // std::remainder by 2 pi keeps the angle within [-pi, pi], so x[0] stays comparable with
        // the atan2 result in truth.
        x[0] = std::remainder(x[0] + dx[0], 2 * M_PI);
        x[1] += dx[1];
        x[2] += dx[2];
    };
    // Least-squares optimum in closed form (centred Procrustes in 2-D).
    V2 pm{0.0, 0.0}, qm{0.0, 0.0};
    // Centroids of the model points and of the observations.
    for (int k = 0; k < 8; ++k) {
        pm = {pm.x + (*pts)[k].x / 8.0, pm.y + (*pts)[k].y / 8.0};
        qm = {qm.x + (*obs)[k].x / 8.0, qm.y + (*obs)[k].y / 8.0};
    }
    double sc = 0.0, ss = 0.0;
    // With both point sets centred, the sums of dot and cross products give the cosine and sine of
    // the best rotation, up to a common positive factor.
    for (int k = 0; k < 8; ++k) {
        const V2 a{(*pts)[k].x - pm.x, (*pts)[k].y - pm.y}, b{(*obs)[k].x - qm.x, (*obs)[k].y - qm.y};
        sc += a.x * b.x + a.y * b.y;
        ss += a.x * b.y - a.y * b.x;
    }
    // The best angle; the translation is then the observation centroid minus the rotated point
    // centroid.
    double t = std::atan2(ss, sc);
    const V2 rpm = rotate(t, pm);
    *truth = {t, qm.x - rpm.x, qm.y - rpm.y};
    return p;
}

// Dense Gauss-Newton to convergence: the reference optimum.
std::vector<double> gaussNewton(Problem& p, std::vector<double> x) {
    // At most 200 undamped steps, stopping once the step norm drops below 1e-15. plusCb is used so
    // the pose angle wraps exactly as in the solvers, and it gets a fresh scratch vector because
    // it clears scratchBytes bytes.
    for (int it = 0; it < 200; ++it) {
        Dense h, g, dx(p.n, 1);
        normal(&p, x.data(), h, g);
        // Solves h dx = g; since g = -J^T e, dx is the Gauss-Newton step.
        eigen::solveLdlt(h.data(), p.n, g.data(), dx.data());
        plusCb(x.data(), dx.data(), p.n, &p, std::vector<uint8_t>(p.scratchBytes).data());
        if (dx.norm() < 1e-15) break;
    }
    return x;
}

TEST(LmSolvers, EveryFormReachesTheOptimum) {
    // Filled while building the pose case, before the loop reads it.
    std::vector<double> poseTruth;
    struct Case {
        const char* name;
        Problem p;
        std::vector<double> x0;
        double optimumCost;  // < 0: take it from the Gauss-Newton reference
    };
    std::vector<Case> cases;
    // -1 means the optimum cost comes from the Gauss-Newton reference; 0.0 means a known zero
    // optimum.
    cases.push_back({"curve", curveFit(), {0.0, 0.0}, -1});
    cases.push_back({"powell", powell(), {3.0, -1.0, 0.0, 1.0}, 0.0});
    cases.push_back({"rosenbrock", rosenbrock(), {-1.2, 1.0}, 0.0});
    cases.push_back({"pose", poseAlign(&poseTruth), {0.0, 0.0, 0.0}, -1});
    for (Case& c : cases) {
        double ref = c.optimumCost;
        std::vector<double> xr;
        if (ref < 0) {
            // The curve reference starts from the generating parameters (0.3, 0.1) and the pose
            // reference from the closed-form optimum, so Gauss-Newton only has to polish a point
            // already near the minimum.
            xr = gaussNewton(c.p, c.name == std::string("pose") ? poseTruth : std::vector<double>{0.3, 0.1});
            ref = costOf(c.p, xr);
        }
        for (Form f : {kSparse, kDense, kCg, kHmsp}) {
            SCOPED_TRACE(std::string(c.name) + " " + kFormNames[f]);
            std::vector<double> x = c.x0;
            PRMT_LM_PARAM prm = tight();
            double out = -1.0;
            // Captured and discarded, so whatever the solver prints stays out of the test log.
            testing::internal::CaptureStdout();
            ASSERT_EQ(run(f, c.p, x, prm, &out), 0);
            testing::internal::GetCapturedStdout();
            const double cost = costOf(c.p, x);
            // A zero optimum needs an absolute bound, because a relative one would be zero.
            if (c.optimumCost == 0.0)
                EXPECT_LT(cost, 1e-12);
            else
                EXPECT_LE(std::fabs(cost - ref), 1e-6 * ref);
            // out is the RMSE (energy for the sparse-Hessian form) of the
            // state returned.
            EXPECT_NEAR(out, f == kHmsp ? cost : std::sqrt(2.0 * cost / c.p.m), 1e-9);
            // For the pose the state itself must match the closed form, not just the cost, which
            // also checks the angle wrap.
            if (c.name == std::string("pose")) {
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], poseTruth[i], 1e-7);
            }
        }
    }
}

// The verbose table as (lambda, before, after, delta, dxnorm) rows; checks the
// header before every row and the row format.
std::vector<std::vector<double>> parseTable(const std::string& out, bool energy) {
    // The sparse-Hessian form prints energy columns; the other forms print RMSE columns.
    const std::string header = energy ? "iter |lambda     |energy_init|energy_post|d_energy   |dx_norm    "
                                      : "iter |lambda     |rmse_init  |rmse_post  |drmse      |dxnorm     ";
    std::vector<std::vector<double>> rows;
    std::istringstream in(out);
    std::string line;
    int k = 0;
    while (std::getline(in, line)) {
        // The conjugate-gradient form's progress lines end in a carriage
        // return and share the line with the header.
        const size_t cr = line.rfind('\r');
        // Keeps only the text after the last carriage return, dropping the progress text that
        // precedes the header.
        if (cr != std::string::npos) line = line.substr(cr + 1);
        // A header must precede every row, so the table is read strictly as header and row pairs.
        EXPECT_EQ(line, header);
        // A trailing header with no row after it ends the table.
        if (!std::getline(in, line)) break;
        int it = -1;
        double v[5];
        // Six fields: the iteration number and the five values.
        if (std::sscanf(line.c_str(), "%d |%lf |%lf |%lf |%lf |%lf", &it, &v[0], &v[1], &v[2], &v[3], &v[4]) != 6) {
            ADD_FAILURE() << line;
            break;
        }
        // The row must be exactly what the format prints for those values.
        char again[160];
        // The parsed values are printed again with the solver's format and must reproduce the line
        // exactly. Since only four significant digits survive, later tests compare lambdas with
        // relative tolerances.
        std::snprintf(again, sizeof again, "%04d |%+6.3e |%+6.3e |%+6.3e |%+6.3e |%+6.3e", it, v[0], v[1], v[2], v[3],
                      v[4]);
        EXPECT_EQ(line, again);
        // Iterations must be numbered 0, 1, 2, ... with no gaps.
        EXPECT_EQ(it, k++);
        rows.push_back({v[0], v[1], v[2], v[3], v[4]});
    }
    return rows;
}

// prm is taken by value, so turning on bVerbose does not reach the caller's copy.
std::vector<std::vector<double>> runVerbose(Form f, Problem& p, std::vector<double>& x, PRMT_LM_PARAM prm, double* out,
                                            PR_STATUS* st) {
    prm.bVerbose = 1;
    testing::internal::CaptureStdout();
    *st = run(f, p, x, prm, out);
    return parseTable(testing::internal::GetCapturedStdout(), f == kHmsp);
}

// With bUseDefaults set, the defaults overwrite the caller's fields, including nMaxIter = 3
// becoming 500. The conjugate-gradient form alone also sets bVerbose.
TEST(LmSolvers, DefaultsAreWrittenOnRequest) {
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        Problem p = rosenbrock();
        std::vector<double> x{-1.2, 1.0};
        PRMT_LM_PARAM prm{};
        prm.nMaxIter = 3;
        prm.bUseDefaults = 1;
        double out = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(f, p, x, prm, &out), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(prm.fStepStop, 1e-6);
        EXPECT_EQ(prm.fCostStop, 1e-6);
        EXPECT_EQ(prm.nMaxIter, 500);
        EXPECT_EQ(prm.fMinLambda, 1e-6);
        EXPECT_EQ(prm.fInitLambda, 0.01);
        EXPECT_EQ(prm.fLambdaFactor, 10.0);
        EXPECT_EQ(prm.bVerbose, f == kCg ? 1 : 0) << kFormNames[f];
    }
}

// Constant residuals (1, 2) give cost 0.5 (1 + 4) = 2.5. The sparse-Hessian form reports that
// energy; the others report RMSE sqrt(2 x 2.5 / 2) = sqrt(2.5).
TEST(LmSolvers, UnchangedCostIsAcceptedThenStops) {
    // Residuals that do not depend on x: dx = 0, Delta = 0, accepted (out
    // written, lambda lowered), then the cost stop ends the loop.
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        Problem p;
        p.n = 2;
        p.m = 2;
        p.res = [](const double*, double* e) {
            e[0] = 1.0;
            e[1] = 2.0;
        };
        p.jac = [](const double*, Dense& j) { j.setZero(); };
        std::vector<double> x{0.5, 0.5};
        double out = -1.0;
        PR_STATUS st = 0;
        PRMT_LM_PARAM prm = tight();
        auto rows = runVerbose(f, p, x, prm, &out, &st);
        ASSERT_EQ(st, 0) << kFormNames[f];
        ASSERT_EQ(rows.size(), 1u) << kFormNames[f];
        EXPECT_EQ(rows[0][3], 0.0);
        EXPECT_EQ(out, f == kHmsp ? 2.5 : std::sqrt(2.5));
        EXPECT_EQ(x, (std::vector<double>{0.5, 0.5}));
    }
}

// Residual x - 3, whose true slope is +1, is given a Jacobian of -1. From x = 1 (e = -2), g = -J^T
// e = -2 and dx is about -2, which reaches x = -1 with e = -4, so the cost grows. The
// sparse-Hessian form is not in the loop.
TEST(LmSolvers, RejectionRaisesLambdaFromTheSameState) {
    // A Jacobian of the wrong sign sends every step uphill: each iteration is
    // rejected, lambda grows by the factor, the state and out stay.
    Problem p;
    p.n = 1;
    p.m = 1;
    p.res = [](const double* x, double* e) { e[0] = x[0] - 3.0; };
    p.jac = [](const double*, Dense& j) { j(0, 0) = -1.0; };
    for (Form f : {kSparse, kDense, kCg}) {
        std::vector<double> x{1.0};
        double out = -1.0;
        PR_STATUS st = 0;
        PRMT_LM_PARAM prm = tight();
        prm.nMaxIter = 3;
        prm.fInitLambda = 0.01;
        auto rows = runVerbose(f, p, x, prm, &out, &st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(rows.size(), 3u);
        // Lambda goes 0.01, 0.1, 1.0, with tolerances scaled to the four printed digits.
        EXPECT_NEAR(rows[0][0], 0.01, 1e-6);
        EXPECT_NEAR(rows[1][0], 0.1, 1e-5);
        EXPECT_NEAR(rows[2][0], 1.0, 1e-4);
        EXPECT_EQ(rows[1][1], rows[0][1]);
        EXPECT_EQ(rows[2][1], rows[0][1]);
        EXPECT_EQ(x[0], 1.0);
        EXPECT_EQ(out, -1.0);
    }
}

// A floor of 1e-4 with a start of 1e-8 below it: the first row shows 1e-8 as given, and the replay
// expects each accepted step to give max(1e-4, lambda / 10). An acceptance right at the start
// jumps straight to 1e-4.
TEST(LmSolvers, LambdaFloorAndInitialLambdaBelowIt) {
    Problem p = curveFit();
    std::vector<double> x{0.0, 0.0};
    PRMT_LM_PARAM prm = tight();
    prm.nMaxIter = 6;
    prm.fMinLambda = 1e-4;
    prm.fInitLambda = 1e-8;  // below the floor: used once
    double out = 0;
    PR_STATUS st = 0;
    auto rows = runVerbose(kSparse, p, x, prm, &out, &st);
    ASSERT_EQ(st, 0);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_NEAR(rows[0][0], 1e-8, 1e-11);
    double lambda = 1e-8;
    for (size_t k = 1; k < rows.size(); ++k) {
        // A row counts as accepted when its cost change (fourth column) is negative.
        const bool accepted = rows[k - 1][3] < 0;
        lambda = accepted ? std::max(1e-4, lambda / 10) : lambda * 10;
        EXPECT_NEAR(rows[k][0], lambda, lambda * 1e-3) << k;
        if (accepted) {
            EXPECT_GE(rows[k][0], 1e-4 * (1 - 1e-3));
        }
    }
}

// nMaxIter = 1 must produce exactly one table row in every form.
TEST(LmSolvers, MaxIterationsOneRunsOneIteration) {
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        Problem p = rosenbrock();
        std::vector<double> x{-1.2, 1.0};
        PRMT_LM_PARAM prm = tight();
        prm.nMaxIter = 1;
        double out = 0;
        PR_STATUS st = 0;
        EXPECT_EQ(runVerbose(f, p, x, prm, &out, &st).size(), 1u);
        EXPECT_EQ(st, 0);
    }
}

// The caller's x must be left at the start when the run fails with -77, even though an earlier
// accepted step has already written out.
TEST(LmSolvers, FailingCallbackLeavesStateUnchanged) {
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        Problem p = curveFit();
        p.failAfter = 15;  // fails in the eighth iteration, after acceptances
        std::vector<double> x{0.0, 0.0};
        PRMT_LM_PARAM prm = tight();
        double out = -1.0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(f, p, x, prm, &out), -77);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(x, (std::vector<double>{0.0, 0.0}));
        EXPECT_NE(out, -1.0) << "an accepted step wrote out before the failure";
    }
}

// A start whose cost is not finite, and no step that reaches a finite cost:
// the run has found nothing and must not report success (x and out stay).
TEST(LmSolvers, NonFiniteStartWithoutAcceptedStepFails) {
    // The first residual is NaN at every x, so neither the start nor any trial has a finite cost.
    for (Form f : {kSparse, kDense, kCg, kHmsp}) {
        Problem p = curveFit();
        const auto fit = p.res;
        p.res = [fit](const double* x, double* e) {
            fit(x, e);
            e[0] = std::numeric_limits<double>::quiet_NaN();
        };
        std::vector<double> x{0.0, 0.0};
        PRMT_LM_PARAM prm = tight();
        double out = -1.0;
        testing::internal::CaptureStdout();
        const PR_STATUS st = run(f, p, x, prm, &out);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(st, 0) << kFormNames[f];
        EXPECT_EQ(x, (std::vector<double>{0.0, 0.0})) << kFormNames[f];
        EXPECT_EQ(out, -1.0) << kFormNames[f];
    }
}

// Zero dimensions give -19; a null callback, ctx or pointer argument gives -21; a size callback's
// own failure (-9) is passed back unchanged.
TEST(LmSolvers, SizeFunctionsAndArguments) {
    uint64_t s = 0;
    Problem p = rosenbrock();
    EXPECT_EQ(PRMT_LM_BufferSize_f64(0, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr), -19);
    EXPECT_EQ(PRMT_LM_HBLK_BufferSize_f64(1, 0, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr), -19);
    EXPECT_EQ(PRMT_LM_CG_BufferSize_f64(0, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr), -19);
    EXPECT_EQ(PRMT_LM_HMSP_BufferSize_f64(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr), -19);
    EXPECT_EQ(PRMT_LM_BufferSize_f64(1, 1, 1, 1, &p, sizeCb, nullptr, sizeCb, &s), -21);
    EXPECT_EQ(PRMT_LM_HMSP_BufferSize_f64(1, 1, nullptr, sizeCb, sizeCb, sizeCb, &s), -21);
    auto failing = [](void*, uint64_t*) -> PR_STATUS { return -9; };
    EXPECT_EQ(PRMT_LM_CG_BufferSize_f64(1, 1, 1, &p, sizeCb, failing, sizeCb, &s), -9);
    // Forward differences: 16 n + 16 m + the larger callback size.
    auto s100 = [](void*, uint64_t* v) -> PR_STATUS { return *v = 100, 0; };
    auto s40 = [](void*, uint64_t* v) -> PR_STATUS { return *v = 40, 0; };
    // Forward differences: 16 x 2 + 16 x 3 + max(100, 40) = 180.
    EXPECT_EQ(PRMT_JacNum_BufferSize_f64(2, 3, &p, s100, s40, &s), 0);
    EXPECT_EQ(s, 180u);
    // The sparse form's budget covers J^T as placed (n x m) for nzJ <= m.
    ASSERT_EQ(PRMT_LM_BufferSize_f64(2, 300, 5, 4, &p, sizeCb, sizeCb, sizeCb, &s), 0);
    // A lower bound: 8 (8 + 900) bytes of doubles plus storage for J both as 300 x 2 and as 2 x
    // 300 with 5 entries.
    EXPECT_GE(s, 8u * (8 + 900) + PRMT_MSP_BufSize_f64(300, 2, 5) + PRMT_MSP_BufSize_f64(2, 300, 5));
    std::vector<double> x{0, 0};
    double out = 0;
    PRMT_LM_PARAM prm = tight();
    Buf buf(1024);
    // Each call nulls one pointer (state, parameters, buffer, output) and expects -21.
    EXPECT_EQ(PRMT_LM_Process_f64(nullptr, &out, 2, 2, 4, 4, &p, resCb, jacCb, plusCb, &prm, buf.get()), -21);
    EXPECT_EQ(PRMT_LM_HBLK_Process_f64(x.data(), &out, 2, 2, &p, resCb, hblkCb, plusCb, nullptr, buf.get()), -21);
    EXPECT_EQ(PRMT_LM_CG_Process_f64(x.data(), &out, 2, 2, 4, &p, resCb, jacCb, plusCb, &prm, nullptr), -21);
    EXPECT_EQ(PRMT_LM_HMSP_Process_f64(x.data(), nullptr, 2, 4, &p, energyCb, hmspCb, plusCb, &prm, buf.get()), -21);
}

// Only two Jacobian entries exist and nzJ is exactly 2; the residuals are linear, so the optimum
// (1, -1) is exact to within 1e-9.
TEST(LmSolvers, SparseFormWithFewJacobianEntriesPerResidual) {
    // nzJ below m with m > n: J^T is placed n x m, its column array needs
    // m + 1 entries; the reported size holds it (exact buffer).
    Problem p;
    p.n = 2;
    p.m = 300;
    p.res = [](const double* x, double* e) {
        for (int i = 0; i < 300; ++i) e[i] = 0.0;
        e[0] = x[0] - 1.0;
        e[299] = 2.0 * (x[1] + 1.0);
    };
    p.jac = [](const double*, Dense& j) {
        j.setZero();
        j(0, 0) = 1.0;
        j(299, 1) = 2.0;
    };
    std::vector<double> x{0.0, 0.0};
    PRMT_LM_PARAM prm = tight();
    uint64_t size = 0;
    ASSERT_EQ(PRMT_LM_BufferSize_f64(2, 300, 2, 4, &p, sizeCb, sizeCb, sizeCb, &size), 0);
    Buf buf(size);
    double out = 0;
    ASSERT_EQ(PRMT_LM_Process_f64(x.data(), &out, 2, 300, 2, 4, &p, resCb, jacCb, plusCb, &prm, buf.get()), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-9);
    EXPECT_NEAR(x[1], -1.0, 1e-9);
}

// The first 20 residuals are replaced by exp(a t), which does not depend on x[1]; their column-1
// derivatives are then exactly zero.
TEST(LmSolvers, ForwardDifferenceJacobian) {
    Problem p = curveFit();
    // A residual that ignores x[1] for the first half: no entries there.
    auto base = p.res;
    p.res = [base](const double* x, double* e) {
        double y[2] = {x[0], x[1]};
        base(y, e);
        for (int i = 0; i < 20; ++i) e[i] = std::exp(x[0] * i / 10.0);
    };
    std::vector<double> x{0.2, 0.05};
    uint64_t size = 0;
    ASSERT_EQ(PRMT_JacNum_BufferSize_f64(2, 40, &p, sizeCb, sizeCb, &size), 0);
    Buf buf(size);
    // Capacity 80 = 40 x 2, the dense count, so every difference could be stored.
    const uint64_t jsz = PRMT_MSP_BufSize_f64(40, 2, 80);
    Buf jm(jsz);
    PRMT_MSP_F64* J = PRMT_MSP_AllocBuf_f64(40, 2, 80, jm.get(), &size);
    ASSERT_EQ(PRMT_JacNum_Process_f64(x.data(), 2, 40, &p, resCb, plusCb, J, buf.get()), 0);
    SpMat j = toSparse(J);
    int col1 = 0;
    // Counts column-1 entries in the first 20 rows; the forward difference must store none where
    // the residual did not change.
    for (int k = 0; k < J->nCount; ++k) col1 += J->pCol[k] == 1 && J->pRow[k] < 20;
    EXPECT_EQ(col1, 0);
    for (int i = 0; i < 40; ++i) {
        double t = i / 10.0;
        double v = i < 20 ? std::exp(x[0] * t) : std::exp(x[0] * t + x[1]);
        // Forward differences carry truncation error, so the check is a relative 1e-4 against the
        // analytic derivative t exp(a t + b).
        EXPECT_NEAR(j.coeff(i, 0), t * v, 1e-4 * (1 + t * v));
        if (i >= 20) {
            EXPECT_NEAR(j.coeff(i, 1), v, 1e-4 * v);
        }
    }
}

// Residuals whose squares overflow while the cost (half of them) is finite:
// the step is accepted and its RMSE, about 1.3e154, must be reported finite.
TEST(LmSolvers, RmseOfHugeResidualsIsFinite) {
    // 1.3e154 squared is about 1.7e308, so the sum of both squares exceeds the double range while
    // the cost 0.5 sum stays finite. The reported RMSE, sqrt(2 cost / 2), must come out near
    // 1.3e154.
    for (Form f : {kSparse, kDense, kCg}) {
        Problem p;
        p.n = 2;
        p.m = 2;
        p.res = [](const double*, double* e) { e[0] = e[1] = 1.3e154; };
        p.jac = [](const double*, Dense& j) { j.setZero(); };
        std::vector<double> x{0.5, 0.5};
        PRMT_LM_PARAM prm = tight();
        double out = -1.0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(f, p, x, prm, &out), 0) << kFormNames[f];
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(out, 1.3e154, 1.3e154 * 1e-15) << kFormNames[f];
    }
}

// A trial state or cost that is not finite is never accepted: a plus step
// that yields NaN, a Jacobian of NaN (the conjugate-gradient increment then
// is NaN), an energy of minus infinity. Residuals that ignore x make the
// cost unchanged, which the loop otherwise accepts. A run reported as
// success returns a finite state and figure.
TEST(LmSolvers, NonFiniteTrialIsRejected) {
    // The sparse-Hessian form is left out of the Jacobian-NaN cases, and only it runs the energy
    // case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Form form;
        int hostile;  // 0 plus gives NaN, 1 Jacobian NaN, 2 energy -inf away from the start
    };
    const Case cases[] = {
        {"plus nan", kSparse, 0}, {"plus nan", kDense, 0}, {"plus nan", kCg, 0},      {"plus nan", kHmsp, 0},
        {"jac nan", kCg, 1},      {"jac nan", kDense, 1},  {"energy -inf", kHmsp, 2},
    };
    for (const Case& c : cases) {
        Problem p;
        p.n = 2;
        p.m = 2;
        p.res = [](const double*, double* e) {
            e[0] = 1.0;
            e[1] = 2.0;
        };
        // Captures c by reference, so each iteration's Jacobian and plus see the current case.
        p.jac = [&](const double*, Dense& j) {
            j.setZero();
            if (c.hostile == 1) j(0, 0) = nan;
        };
        if (c.hostile == 0) p.plus = [&](double* x, const double*) { x[0] = nan; };
        // Energy 2.5 at the start and -inf once plus has moved x[0] by one, so every trial is
        // infinitely lower.
        if (c.hostile == 2) p.energy = [&](const double* x) { return x[0] == 0.5 ? 2.5 : -inf; };
        if (c.hostile == 2) p.plus = [](double* x, const double*) { x[0] += 1.0; };
        std::vector<double> x{0.5, 0.5};
        PRMT_LM_PARAM prm = tight();
        prm.nMaxIter = 3;
        double out = -1.0;
        testing::internal::CaptureStdout();
        const PR_STATUS st = run(c.form, p, x, prm, &out);
        testing::internal::GetCapturedStdout();
        // A failing status is allowed; only a successful run is checked, and it must return the
        // finite start state untouched.
        if (st != 0) continue;
        EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << c.name << " " << kFormNames[c.form];
        EXPECT_TRUE(std::isfinite(out) || out == -1.0) << c.name << " " << kFormNames[c.form] << " " << out;
        EXPECT_EQ(x, (std::vector<double>{0.5, 0.5})) << c.name << " " << kFormNames[c.form];
    }
}

}  // namespace
