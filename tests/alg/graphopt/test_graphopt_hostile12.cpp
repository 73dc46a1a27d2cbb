// Hostile callers, twelfth round: results that must depend only on the
// input, never on what the caller's blocks held before. The solvers and the
// graph optimiser run with their buffers filled with zeros, ones, a
// large-float / NaN pattern and random bytes, and again on blocks that
// another problem used just before (a cleared graph rebuilt, a graph
// optimised twice); every output bit must match.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qx_test_scratch.h"
#include "prds_container.h"
#include "prgo.h"
#include "prgo_calib_graph.h"
#include "prgo_test_util.h"
#include "prmt_lm.h"
#include "prmt_msp.h"
#include "prmt_pose.h"

namespace {

// The byte patterns a caller's block may hold; the last is random.
constexpr uint32_t kFills[] = {0xCDCDCDCDu, 0x00000000u, 0xFFFFFFFFu, 0x7F7F7F7Fu, 0x7FF80000u, 0u};
// Pattern count derived from the table, six entries; index kFillCount - 1 (5) selects random bytes
// in fillBlock rather than its table word.
constexpr int kFillCount = sizeof(kFills) / sizeof(kFills[0]);

// Writes pattern f over the first `bytes` bytes of p: a repeated 32-bit word from kFills for f
// below kFillCount - 1, seeded random bytes for the last, so a seed only matters for the random
// pattern.
void fillBlock(void* p, uint64_t bytes, int f, uint32_t seed) {
    if (f == kFillCount - 1)
        qxtest::fillScratch(static_cast<uint8_t*>(p), bytes, qxtest::ScratchFill::kRandom, seed);
    else
        qxtest::fillScratchWord(p, bytes, kFills[f]);
}

// Turns doubles into their exact hexadecimal form, so comparing two strings compares every bit of
// every value, tells -0.0 from 0.0, and prints failing values readably.
std::string hex(const std::vector<double>& v) {
    std::string s;
    // 32 bytes hold the longest %a form of a double plus the space.
    char buf[32];
    for (double d : v) {
        std::snprintf(buf, sizeof buf, "%a ", d);
        s += buf;
    }
    return s;
}

/* Levenberg-Marquardt forms --------------------------------------------------- */

// Exponential curve fit y = exp(a t + b) over m samples; callbacks that do not
// touch their scratch share.
struct Curve {
    // Two parameters (slope and offset of the exponent) and 24 samples; res, jac and the callbacks
    // use these fields rather than the counts the solver passes in.
    int n = 2, m = 24;
    std::vector<double> y;
    // Samples of exp(s t + 0.1) with t = i/10 and s = 0.3 + 0.1 variant, plus a small sine ripple
    // so the optimum keeps a nonzero residual; variant 0 is the problem under test, variant 1 the
    // other problem run in between.
    explicit Curve(int variant) {
        for (int i = 0; i < m; ++i)
            y.push_back(std::exp((0.3 + 0.1 * variant) * i / 10.0 + 0.1) + 0.05 * std::sin(3.0 * i));
    }
    void res(const double* x, double* e) const {
        // Residual is model minus sample, e.g. i = 10 gives t = 1 and e = exp(x0 + x1) - y[10].
        for (int i = 0; i < m; ++i) e[i] = std::exp(x[0] * i / 10.0 + x[1]) - y[i];
    }
    // Row-major m x n: row i holds d e_i / d x0 = t exp(x0 t + x1) and d e_i / d x1 = exp(x0 t +
    // x1).
    void jac(const double* x, double* j) const {  // m x n
        for (int i = 0; i < m; ++i) {
            const double t = i / 10.0, v = std::exp(x[0] * t + x[1]);
            j[i * 2] = t * v;
            j[i * 2 + 1] = v;
        }
    }
};

Curve* C(void* ctx) { return static_cast<Curve*>(ctx); }

// Every solver scratch request is answered with 64 bytes; the callbacks here never use their
// scratch pointer, so those bytes stay untouched.
PR_STATUS sizeCb(void*, uint64_t* s) {
    *s = 64;
    return 0;
}
PR_STATUS resCb(const double* x, double* e, int32_t, int32_t, void* ctx, void*) {
    C(ctx)->res(x, e);
    return 0;
}
// Builds the dense Jacobian locally and adds it entry by entry, column by column, to the solver's
// record; the first nonzero status from AddEle is passed back at once.
PR_STATUS jacCb(const double* x, PRMT_MSP_F64* J, int32_t n, int32_t m, void* ctx, void*) {
    std::vector<double> j(static_cast<size_t>(m) * n);
    C(ctx)->jac(x, j.data());
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r) {
            const PR_STATUS st = PRMT_MSP_AddEle_tpl_f64(J, r, c, j[r * n + c]);
            if (st != 0) return st;
        }
    return 0;
}
// Plain additive update: the parameters live in a flat vector space.
PR_STATUS plusCb(double* x, const double* dx, int32_t n, void*, void*) {
    for (int i = 0; i < n; ++i) x[i] += dx[i];
    return 0;
}
// Gauss-Newton normal equations: h = J^T J and g = -J^T e, both zeroed first because the loop only
// accumulates.
void normal(const Curve* p, const double* x, std::vector<double>* h, std::vector<double>* g) {
    std::vector<double> j(p->m * p->n), e(p->m);
    p->jac(x, j.data());
    p->res(x, e.data());
    h->assign(p->n * p->n, 0.0);
    g->assign(p->n, 0.0);
    for (int r = 0; r < p->m; ++r)
        for (int a = 0; a < p->n; ++a) {
            (*g)[a] -= j[r * p->n + a] * e[r];
            for (int b = 0; b < p->n; ++b) (*h)[a * p->n + b] += j[r * p->n + a] * j[r * p->n + b];
        }
}
// Adds into H and g rather than overwriting them, so the solver must clear them before each call;
// the second input is not used.
PR_STATUS hblkCb(const double* x, const double*, double* H, double* g, int32_t n, void* ctx, void*) {
    std::vector<double> h, gg;
    normal(C(ctx), x, &h, &gg);
    for (int i = 0; i < n; ++i) g[i] += gg[i];
    for (int i = 0; i < n * n; ++i) H[i] += h[i];
    return 0;
}
// Writes J^T J with lambda added on the diagonal, so for this form the damping is applied by the
// callback; g is overwritten, not accumulated.
PR_STATUS hmspCb(const double* x, PRMT_MSP_F64* H, double* g, int32_t n, void* ctx, void*, double lambda) {
    std::vector<double> h, gg;
    normal(C(ctx), x, &h, &gg);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const PR_STATUS st = PRMT_MSP_AddEle_tpl_f64(H, r, c, h[r * n + c] + (r == c ? lambda : 0.0));
            if (st != 0) return st;
        }
    for (int i = 0; i < n; ++i) g[i] = gg[i];
    return 0;
}
PR_STATUS energyCb(const double* x, double* energy, int32_t, void* ctx, void*) {
    std::vector<double> e(C(ctx)->m);
    C(ctx)->res(x, e.data());
    double s = 0.0;
    // Energy is half the squared residual norm, e.g. residuals 1 and 2 give 0.5 + 2 = 2.5.
    for (double v : e) s += v * 0.5 * v;
    *energy = s;
    return 0;
}

// Values index the names array in the test, so the two orders must stay the same.
enum Form { kSparse, kDense, kCg, kHmsp, kJacNum };

// Each form's size query takes different counts: with n = 2 and m = 24, 48 Jacobian entries and 4
// Hessian entries; CG drops the Hessian count, HMSP takes only n and the Hessian count, JacNum
// takes n and m with two size callbacks.
uint64_t lmSize(Form f, Curve* p) {
    const int n = p->n, m = p->m;
    uint64_t size = 0;
    PR_STATUS st = -1;
    switch (f) {
        case kSparse:
            st = PRMT_LM_BufferSize_f64(n, m, n * m, n * n, p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kDense:
            st = PRMT_LM_HBLK_BufferSize_f64(n, m, n * m, n * n, p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kCg:
            st = PRMT_LM_CG_BufferSize_f64(n, m, n * m, p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_BufferSize_f64(n, n * n, p, sizeCb, sizeCb, sizeCb, &size);
            break;
        case kJacNum:
            st = PRMT_JacNum_BufferSize_f64(n, m, p, sizeCb, sizeCb, &size);
            break;
    }
    EXPECT_EQ(st, 0);
    return size;
}

// One run of form f on curve `variant` in buf: the status, x, out (and the
// Jacobian's entries for the numeric Jacobian).
std::vector<double> lmRun(Form f, int variant, void* buf, int maxIter) {
    // A fresh Curve each call, so no state outside buf carries over between runs.
    Curve p(variant);
    std::vector<double> x = {0.1, 0.0};
    // Starts at -1 so a form that never writes it is seen in the compared output.
    double out = -1.0;
    PRMT_LM_PARAM prm{};
    prm.fStepStop = 1e-14;
    // A zero cost stop and a tiny step stop leave the iteration count as the limit that usually
    // ends the run.
    prm.fCostStop = 0.0;
    prm.nMaxIter = maxIter;
    prm.fMinLambda = 1e-12;
    prm.fInitLambda = 1e-3;
    prm.fLambdaFactor = 10.0;
    const int n = p.n, m = p.m;
    PR_STATUS st = -1;
    std::vector<double> r;
    switch (f) {
        case kSparse:
            st = PRMT_LM_Process_f64(x.data(), &out, n, m, n * m, n * n, &p, resCb, jacCb, plusCb, &prm, buf);
            break;
        case kDense:
            st = PRMT_LM_HBLK_Process_f64(x.data(), &out, n, m, &p, resCb, hblkCb, plusCb, &prm, buf);
            break;
        case kCg:
            st = PRMT_LM_CG_Process_f64(x.data(), &out, n, m, n * m, &p, resCb, jacCb, plusCb, &prm, buf);
            break;
        case kHmsp:
            st = PRMT_LM_HMSP_Process_f64(x.data(), &out, n, n * n, &p, energyCb, hmspCb, plusCb, &prm, buf);
            break;
        case kJacNum: {
            // The Jacobian record owns room for all n * m = 48 entries and starts empty; JacNum
            // fills it by finite steps.
            std::vector<int32_t> col(n * m), row(n * m);
            std::vector<double> val(n * m);
            PRMT_MSP_F64 J{};
            J.nCap = n * m;
            J.nRows = m;
            J.nCols = n;
            J.pCol = col.data();
            J.pRow = row.data();
            J.pVal = val.data();
            J.nCount = 0;
            st = PRMT_JacNum_Process_f64(x.data(), n, m, &p, resCb, plusCb, &J, buf);
            r.push_back(J.nCount);
            // Each entry is appended as row, column, value after the count, so any difference in
            // the order of entries also shows.
            for (int k = 0; k < J.nCount; ++k) r.insert(r.end(), {double(J.pRow[k]), double(J.pCol[k]), J.pVal[k]});
            break;
        }
    }
    // Result layout: status, x0, x1, out, then for JacNum the count and entries.
    r.insert(r.begin(), {static_cast<double>(st), x[0], x[1], out});
    return r;
}

// Every form at 0, 1, 2 and 50 iterations, so the result at each stage of the iteration, including
// a run that takes no step, is checked against the buffer's prior contents.
TEST(GraphoptHostile12, LevenbergMarquardtFormsIgnoreWhatTheirBufferHeld) {
    const char* names[] = {"sparse", "dense", "cg", "hmsp", "jacnum"};
    for (Form f : {kSparse, kDense, kCg, kHmsp, kJacNum})
        for (int maxIter : {0, 1, 2, 50}) {
            SCOPED_TRACE(std::string(names[f]) + " iterations " + std::to_string(maxIter));
            Curve probe(0);
            const uint64_t bytes = lmSize(f, &probe);
            // Rounded up to whole 64-bit words, which also gives the block 8-byte alignment.
            std::vector<uint64_t> block(bytes / 8 + 1);
            std::vector<double> ref;
            for (int fill = 0; fill < kFillCount; ++fill) {
                fillBlock(block.data(), bytes, fill, 7u + fill);
                const std::vector<double> got = lmRun(f, 0, block.data(), maxIter);
                // The run on the first pattern is the reference; only the 50-iteration run must
                // also end with status 0.
                if (fill == 0) {
                    ref = got;
                    if (maxIter == 50) {
                        EXPECT_EQ(ref[0], 0.0);
                    }
                    continue;
                }
                EXPECT_EQ(hex(got), hex(ref)) << "fill " << fill;
            }
            (void)lmRun(f, 1, block.data(), maxIter);
            // After variant 1 ran in the same block, variant 0 must still give the reference bits.
            EXPECT_EQ(hex(lmRun(f, 0, block.data(), maxIter)), hex(ref)) << "after another problem";
        }
}

/* The graph optimiser ---------------------------------------------------------- */

struct Blocks {
    // Persistent and scratch byte counts from PRGO_BufferSize; the vectors are 64-bit words for
    // alignment.
    uint64_t ps = 0, ss = 0;
    std::vector<uint64_t> persist, scratch;
};

Blocks blocksFor(const PRGO_SPEC& spec) {
    Blocks b;
    EXPECT_EQ(PRGO_BufferSize(&spec, &b.ps, &b.ss), 0);
    // One spare word covers sizes that are not a multiple of 8.
    b.persist.resize(b.ps / 8 + 1);
    b.scratch.resize(b.ss / 8 + 1);
    return b;
}

// The calibration graph of `seed` with its projections moved by up to 0.3
// pixels.
bool addCalibGraph(PRGO_HANDLE h, unsigned seed, int boards = 3, int fixedBoard = -1) {
    // Fixes the projection noise at 0.3 pixels; boards and fixedBoard pass through unchanged.
    return prgotest::addCalibGraph(h, seed, boards, fixedBoard, 0.3);
}

// The camera and board values and the rmse of h.
std::vector<double> calibValues(PRGO_HANDLE h) {
    // Layout: 9 camera values (node id 0), then 12 pose values for each board id 0..2, then the
    // rmse, 46 values in all; any missing node gives an empty vector.
    std::vector<double> out;
    void* camNode;
    if (PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode)) return {};
    const double* c = static_cast<const PRGO_NODE_cam*>(camNode)->v;
    out.insert(out.end(), c, c + 9);
    for (int v = 0; v < 3; ++v) {
        void* board;
        if (PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board)) return {};
        const double* P = static_cast<const PRGO_NODE_se3*>(board)->pose;
        out.insert(out.end(), P, P + 12);
    }
    double rmse = -1.0;
    PRGO_Get_RMSE(h, &rmse);
    out.push_back(rmse);
    return out;
}

// Init on blocks as they are, the graph of `seed`, one optimisation: the
// status followed by the values.
std::vector<double> calibOnce(Blocks* b, uint32_t mode, unsigned seed) {
    // Init runs on whatever the blocks hold, so the fills reach the optimiser; an empty result
    // means init or graph building failed, otherwise it has the status plus 46 values.
    const PRGO_SPEC spec = prgotest::calibSpec();
    const PRGO_CFG cfg = prgotest::calibCfg(mode);
    PRGO_HANDLE h;
    if (PRGO_Init(&spec, &cfg, b->persist.data(), b->scratch.data(), &h)) return {};
    if (!addCalibGraph(h, seed)) return {};
    std::vector<double> out(1, static_cast<double>(PRGO_Optimize(h)));
    const std::vector<double> v = calibValues(h);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Modes 0 to 4 each get their own blocks; persist and scratch use different seeds so the random
// pattern differs between them.
TEST(GraphoptHostile12, OptimiserIgnoresWhatItsBlocksHeld) {
    const PRGO_SPEC spec = prgotest::calibSpec();
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Blocks b = blocksFor(spec);
        std::vector<double> ref;
        for (int fill = 0; fill < kFillCount; ++fill) {
            fillBlock(b.persist.data(), b.ps, fill, 100u + fill);
            fillBlock(b.scratch.data(), b.ss, fill, 200u + fill);
            const std::vector<double> got = calibOnce(&b, mode, 11u);
            // ASSERT, since the comparisons below need a full result.
            ASSERT_FALSE(got.empty());
            if (fill == 0) {
                ref = got;
                EXPECT_EQ(ref[0], 0.0);
                continue;
            }
            EXPECT_EQ(hex(got), hex(ref)) << "fill " << fill;
        }
        // The same blocks right after another graph was optimised in them.
        ASSERT_FALSE(calibOnce(&b, mode, 12u).empty());
        EXPECT_EQ(hex(calibOnce(&b, mode, 11u)), hex(ref)) << "blocks reused";
    }
}

// A handle cleared and refilled gives the bits of a fresh handle; a graph
// optimised twice gives the bits of a fresh graph started from the first
// run's result.
TEST(GraphoptHostile12, OptimiserReusedHandle) {
    // The reference comes from blocks that the vectors zero-initialise, and the handle under test
    // gets fresh blocks too, so only its earlier graph can differ.
    const PRGO_SPEC spec = prgotest::calibSpec();
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const PRGO_CFG cfg = prgotest::calibCfg(mode);
        Blocks fresh = blocksFor(spec);
        const std::vector<double> ref = calibOnce(&fresh, mode, 11u);
        ASSERT_FALSE(ref.empty());

        Blocks b = blocksFor(spec);
        PRGO_HANDLE h;
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b.persist.data(), b.scratch.data(), &h), 0);
        ASSERT_TRUE(addCalibGraph(h, 12u));
        ASSERT_EQ(PRGO_Optimize(h), 0);
        // Clear must drop the seed-12 graph completely before seed 11 is added in the same handle.
        ASSERT_EQ(PRGO_Clear(h), 0);
        ASSERT_TRUE(addCalibGraph(h, 11u));
        std::vector<double> got(1, static_cast<double>(PRGO_Optimize(h)));
        std::vector<double> v = calibValues(h);
        got.insert(got.end(), v.begin(), v.end());
        // The rmse before the run is the cleared handle's: compare the values.
        EXPECT_EQ(hex(got), hex(ref)) << "cleared and refilled";
    }
}

// Writes the camera and board values of v (as calibValues gives them) into
// the stored nodes of h.
bool setCalibValues(PRGO_HANDLE h, const std::vector<double>& v) {
    // Writes through the pointers Node_Get returns, so the stored nodes change in place; board b's
    // pose is read at offset 9 + 12 b, e.g. 33 for board 2.
    void* camNode;
    if (PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode)) return false;
    std::memcpy(static_cast<PRGO_NODE_cam*>(camNode)->v, v.data(), 9 * sizeof(double));
    for (int b = 0; b < 3; ++b) {
        void* board;
        if (PRGO_Node_Get(h, b, PRGO_NODE_SE3, &board)) return false;
        std::memcpy(static_cast<PRGO_NODE_se3*>(board)->pose, v.data() + 9 + 12 * b, 12 * sizeof(double));
    }
    return true;
}

// A graph optimised twice ends where a fresh graph started from the first
// run's result ends; an edge deleted and added again (it takes back its slot
// and place in the walk) leaves the run as it was.
TEST(GraphoptHostile12, OptimiserRunTwiceAndEdgeReadded) {
    // Two handles with the same graph: h1 runs twice, h2 starts from h1's first result and runs
    // once; rmse is the last compared value.
    const PRGO_SPEC spec = prgotest::calibSpec();
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const PRGO_CFG cfg = prgotest::calibCfg(mode);
        Blocks b1 = blocksFor(spec), b2 = blocksFor(spec);
        PRGO_HANDLE h1, h2;
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b1.persist.data(), b1.scratch.data(), &h1), 0);
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b2.persist.data(), b2.scratch.data(), &h2), 0);
        ASSERT_TRUE(addCalibGraph(h1, 11u));
        ASSERT_TRUE(addCalibGraph(h2, 11u));
        ASSERT_EQ(PRGO_Optimize(h1), 0);
        const std::vector<double> first = calibValues(h1);
        ASSERT_EQ(PRGO_Optimize(h1), 0);
        ASSERT_TRUE(setCalibValues(h2, first));
        ASSERT_EQ(PRGO_Optimize(h2), 0);
        EXPECT_EQ(hex(calibValues(h1)), hex(calibValues(h2))) << "second run";

        // Delete the last edge and add it again in a third graph.
        Blocks b3 = blocksFor(spec);
        PRGO_HANDLE h3;
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b3.persist.data(), b3.scratch.data(), &h3), 0);
        ASSERT_TRUE(addCalibGraph(h3, 11u));
        void* last = nullptr;
        // Edge id 35 is the one deleted and re-added; Get fails the test if it is not stored.
        ASSERT_EQ(PRGO_Edge_Get(h3, 35, PRGO_EDGE_CALIB_UV, &last), 0);
        PRGO_EDGE_calib_uv copy;
        // Copied before Del because `last` points into the store, whose record Del releases.
        std::memcpy(&copy, last, sizeof(copy));
        ASSERT_EQ(PRGO_Edge_Del(h3, 35, PRGO_EDGE_CALIB_UV), 0);
        ASSERT_EQ(PRGO_Edge_Add(h3, &copy, PRGO_EDGE_CALIB_UV), 0);
        ASSERT_EQ(PRGO_Optimize(h3), 0);
        Blocks b4 = blocksFor(spec);
        const std::vector<double> ref = calibOnce(&b4, mode, 11u);
        // Leading 0.0 stands in for the status, which was asserted 0, to line up with calibOnce's
        // layout.
        std::vector<double> got(1, 0.0);
        const std::vector<double> v = calibValues(h3);
        got.insert(got.end(), v.begin(), v.end());
        EXPECT_EQ(hex(got), hex(ref)) << "edge deleted and added";
    }
}

// A smaller graph after a larger one in the same handle, and a board fixed
// after a run (its offset from that run left in its record), give the bits
// of a fresh handle.
TEST(GraphoptHostile12, OptimiserAfterAnotherGraphOrAFixedNode) {
    // hu first holds a three-board graph of another seed, then after Clear the same two-board
    // graph as the fresh hf.
    const PRGO_SPEC spec = prgotest::calibSpec();
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const PRGO_CFG cfg = prgotest::calibCfg(mode);
        Blocks fresh = blocksFor(spec), used = blocksFor(spec);
        PRGO_HANDLE hf, hu;
        ASSERT_EQ(PRGO_Init(&spec, &cfg, fresh.persist.data(), fresh.scratch.data(), &hf), 0);
        ASSERT_EQ(PRGO_Init(&spec, &cfg, used.persist.data(), used.scratch.data(), &hu), 0);
        ASSERT_TRUE(addCalibGraph(hu, 12u, 3));
        ASSERT_EQ(PRGO_Optimize(hu), 0);
        ASSERT_EQ(PRGO_Clear(hu), 0);
        ASSERT_TRUE(addCalibGraph(hu, 11u, 2));
        ASSERT_TRUE(addCalibGraph(hf, 11u, 2));
        // Both statuses must match; the values are compared below.
        EXPECT_EQ(PRGO_Optimize(hu), PRGO_Optimize(hf));
        std::vector<double> a, b;
        for (PRGO_HANDLE h : {hu, hf}) {
            // Chooses the output vector by handle, a for the reused one and b for the fresh one.
            std::vector<double>& out = h == hu ? a : b;
            void* camNode;
            ASSERT_EQ(PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camNode), 0);
            const double* c = static_cast<const PRGO_NODE_cam*>(camNode)->v;
            out.insert(out.end(), c, c + 9);
            // Only two boards exist here, so 9 + 24 = 33 values per handle and no rmse.
            for (int v = 0; v < 2; ++v) {
                void* board;
                ASSERT_EQ(PRGO_Node_Get(h, v, PRGO_NODE_SE3, &board), 0);
                const double* P = static_cast<const PRGO_NODE_se3*>(board)->pose;
                out.insert(out.end(), P, P + 12);
            }
        }
        EXPECT_EQ(hex(a), hex(b)) << "smaller graph after a larger one";

        // Board 1 fixed after a run, against a graph with it fixed from the
        // start at the same values.
        Blocks b1 = blocksFor(spec), b2 = blocksFor(spec);
        PRGO_HANDLE h1, h2;
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b1.persist.data(), b1.scratch.data(), &h1), 0);
        ASSERT_EQ(PRGO_Init(&spec, &cfg, b2.persist.data(), b2.scratch.data(), &h2), 0);
        ASSERT_TRUE(addCalibGraph(h1, 11u));
        ASSERT_EQ(PRGO_Optimize(h1), 0);
        const std::vector<double> first = calibValues(h1);
        void* board1;
        ASSERT_EQ(PRGO_Node_Get(h1, 1, PRGO_NODE_SE3, &board1), 0);
        // Fixes board 1 by setting its state in the stored node, with no call, between two runs.
        static_cast<PRGO_NODE_se3*>(board1)->h.state = 1;
        ASSERT_EQ(PRGO_Optimize(h1), 0);
        // The last argument fixes board 1 from the start; setCalibValues then gives every node
        // h1's values after its first run.
        ASSERT_TRUE(addCalibGraph(h2, 11u, 3, 1));
        ASSERT_TRUE(setCalibValues(h2, first));
        ASSERT_EQ(PRGO_Optimize(h2), 0);
        std::vector<double> v1 = calibValues(h1), v2 = calibValues(h2);
        v1.pop_back();  // the rmse of the previous run is not part of the values
        v2.pop_back();
        EXPECT_EQ(hex(v1), hex(v2)) << "board fixed after a run";
    }
}

/* Sparse solves and kernels -------------------------------------------------- */

// A record over arrays of its own.
struct Rec {
    // rec points into the vectors below; a returned Rec keeps the same buffers because vectors
    // move their storage, but a copied Rec would still point at the original's arrays.
    PRMT_MSP_F64 rec{};
    std::vector<int32_t> col, row;
    std::vector<double> val;
};

// Triplet of (row, col, value) entries, the column array large enough to be
// compressed in place.
Rec triplet(int rows, int cols, const std::vector<std::pair<std::pair<int, int>, double>>& t) {
    // Copies t into owned arrays and fills rec with capacity and count equal to the number of
    // entries.
    Rec r;
    const int cap = static_cast<int>(t.size());
    // The column array gets at least cols + 1 slots so it can hold column starts after
    // compression, e.g. 4 columns and 3 entries give 5 slots.
    r.col.assign(std::max(cap, cols + 1), 0);
    // At least one slot so data() points at storage even for an empty list.
    r.row.assign(std::max(cap, 1), 0);
    r.val.assign(std::max(cap, 1), 0.0);
    for (int k = 0; k < cap; ++k) {
        r.row[k] = t[k].first.first;
        r.col[k] = t[k].first.second;
        r.val[k] = t[k].second;
    }
    r.rec.nCap = cap;
    r.rec.nRows = rows;
    r.rec.nCols = cols;
    r.rec.pCol = r.col.data();
    r.rec.pRow = r.row.data();
    r.rec.nCount = cap;
    r.rec.pVal = r.val.data();
    return r;
}

// A symmetric positive definite n x n pattern: a k x k grid Laplacian
// (n = k^2) with random couplings added (seed), both triangles stored.
std::vector<std::pair<std::pair<int, int>, double>> spdEntries(int k, unsigned seed) {
    // Diagonal entries start at 1 and gain |v| for each coupling, so every row is strictly
    // diagonally dominant with a positive diagonal, which with the symmetric entries makes the
    // matrix positive definite.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, k * k - 1);
    const int n = k * k;
    std::vector<double> diag(n, 1.0);
    std::vector<std::pair<std::pair<int, int>, double>> t;
    // Stores both triangles; a pair drawn twice, or drawn again after a grid coupling, gives
    // repeated (row, col) entries, and the diagonal counts each.
    auto couple = [&](int a, int b, double v) {
        t.push_back({{a, b}, v});
        t.push_back({{b, a}, v});
        diag[a] += std::fabs(v);
        diag[b] += std::fabs(v);
    };
    // Right and down neighbours: k = 5 gives 40 couplings, 80 entries.
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x) {
            if (x + 1 < k) couple(y * k + x, y * k + x + 1, u(rng));
            if (y + 1 < k) couple(y * k + x, (y + 1) * k + x, u(rng));
        }
    // n / 3 random pairs, none for k = 1; a pair with a == b is skipped but still uses up its
    // draws.
    for (int i = 0; i < n / 3; ++i) {
        const int a = pick(rng), b = pick(rng);
        if (a != b) couple(a, b, u(rng));
    }
    // Diagonal last, after every coupling has added to it; k = 1 gives just the single entry 1.0.
    for (int i = 0; i < n; ++i) t.push_back({{i, i}, diag[i]});
    return t;
}

// Runs call on a block of `bytes` filled with every pattern and after a call
// on other input; every result must equal the first.
void expectBlockFree(const std::string& what, uint64_t bytes,
                     const std::function<std::vector<double>(void*, int)>& call) {
    // call(buf, 0) is the problem under test and call(buf, 1) another input; a fill's result must
    // equal the first fill's, whose status must be 0.
    SCOPED_TRACE(what);
    std::vector<uint64_t> block(bytes / 8 + 1);
    std::vector<double> ref;
    for (int fill = 0; fill < kFillCount; ++fill) {
        fillBlock(block.data(), bytes, fill, 300u + fill);
        const std::vector<double> got = call(block.data(), 0);
        if (fill == 0) {
            ref = got;
            EXPECT_EQ(ref[0], 0.0) << "status";
            continue;
        }
        EXPECT_EQ(hex(got), hex(ref)) << "fill " << fill;
    }
    (void)call(block.data(), 1);
    // The rerun after variant 1 must equal the reference, so nothing of the earlier call can leak
    // into the result.
    EXPECT_EQ(hex(call(block.data(), 0)), hex(ref)) << "after another call";
}

TEST(GraphoptHostile12, SparseSolvesIgnoreWhatTheirBufferHeld) {
    // Grids of 1, 4, 25 and 81 unknowns, from a single entry to a sparse pattern with extra
    // couplings.
    for (int k : {1, 2, 5, 9}) {
        const int n = k * k;
        const auto entries = spdEntries(k, 40u + k);
        const int nnz = static_cast<int>(entries.size());
        uint64_t bytes = 0;
        ASSERT_EQ(PRM_Cholseky_BufferSize_64f(n, n, nnz, &bytes), 0);
        expectBlockFree("cholesky n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            // The record is rebuilt from the triplets on every call, so each run starts from the
            // same input even if the solver changed the record.
            Rec a = triplet(n, n, v == 0 ? entries : spdEntries(k, 90u + k));
            std::vector<double> b(n);
            for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i + v);
            // The solution is read back from b, which the call leaves holding the result.
            std::vector<double> out(1, static_cast<double>(PRM_Cholesky_Process_64f(&a.rec, b.data(), buf)));
            out.insert(out.end(), b.begin(), b.end());
            return out;
        });
        ASSERT_EQ(PRMT_MSP_SolveLinCG_Bufsize_f64(n, &bytes), 0);
        expectBlockFree("cg n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            Rec a = triplet(n, n, v == 0 ? entries : spdEntries(k, 90u + k));
            // CG starts from -7 everywhere, so the result shows that x is read as the start.
            std::vector<double> b(n), x(n, -7.0);
            for (int i = 0; i < n; ++i) b[i] = std::sin(1.0 + i + v);
            std::vector<double> out(
                1, static_cast<double>(PRMT_MSP_SolveLinCG_Process_f64(&a.rec, b.data(), x.data(), buf)));
            out.insert(out.end(), x.begin(), x.end());
            return out;
        });
        // Damped normal equations with J (2n x n): the grid's entries over two
        // row blocks.
        const int m = 2 * n;
        std::vector<std::pair<std::pair<int, int>, double>> jt;
        for (const auto& e : entries)
            jt.push_back({{e.first.first + (e.first.second % 2) * n, e.first.second}, e.second});
        std::vector<std::pair<std::pair<int, int>, double>> rt, dt;
        // Residual as an m x 1 record; dt is the damping diagonal of 0.01.
        for (int i = 0; i < m; ++i) rt.push_back({{i, 0}, std::cos(0.5 * i)});
        for (int i = 0; i < n; ++i) dt.push_back({{i, i}, 0.01});
        ASSERT_EQ(PRM_CholeskyLM_BufferSize_64f(m, n, static_cast<int>(jt.size() + rt.size() + dt.size()), &bytes), 0);
        expectBlockFree("cholesky lm n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            Rec J = triplet(m, n, jt), r = triplet(m, 1, rt), D = triplet(n, n, dt);
            // The other input changes only the first Jacobian value.
            if (v) J.val[0] += 1.0;
            std::vector<double> x(n, -7.0);
            std::vector<double> out(
                1, static_cast<double>(PRM_CholeskyLM_Process_64f(&J.rec, &r.rec, &D.rec, x.data(), buf)));
            out.insert(out.end(), x.begin(), x.end());
            return out;
        });
        ASSERT_EQ(PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m, &bytes), 0);
        expectBlockFree("cg lm n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            Rec J = triplet(m, n, jt);
            if (v) J.val[0] += 1.0;
            std::vector<double> rv(m), x(n, -7.0);
            for (int i = 0; i < m; ++i) rv[i] = std::cos(0.5 * i);
            std::vector<double> out(
                1, static_cast<double>(PRMT_MSP_SolveLinCG_LM_Process_f64(&J.rec, rv.data(), x.data(), buf, 0.01)));
            out.insert(out.end(), x.begin(), x.end());
            return out;
        });
        // Sum and product into records of room enough.
        ASSERT_EQ(PRMT_MSP_Add_bufsize_f64(n, n, nnz, nnz, &bytes), 0);
        expectBlockFree("add n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            Rec a = triplet(n, n, entries), b = triplet(n, n, spdEntries(k, 60u + k + v));
            // Room for 2 nnz entries, enough for a sum whose patterns do not overlap.
            Rec r = triplet(n, n, std::vector<std::pair<std::pair<int, int>, double>>(2 * nnz, {{0, 0}, 0.0}));
            std::vector<double> out(1, static_cast<double>(PRMT_MSP_Add_f64(&a.rec, &b.rec, &r.rec, buf, 2.0, -0.5)));
            std::vector<double> dense(n * n, 0.0);
            // The conversion status is compared too, followed by the dense n x n result.
            out.push_back(PRMT_MSP_MspToMat_f64(&r.rec, dense.data(), n, n));
            out.insert(out.end(), dense.begin(), dense.end());
            return out;
        });
        // n * n bounds the entries of any n x n product.
        const int capR = n * n;
        ASSERT_EQ(PRMT_MSP_Mul_bufsize_f64(n, n, n, nnz, nnz, capR, &bytes), 0);
        expectBlockFree("mul n=" + std::to_string(n), bytes, [&](void* buf, int v) {
            Rec a = triplet(n, n, entries), b = triplet(n, n, spdEntries(k, 60u + k + v));
            Rec r = triplet(n, n, std::vector<std::pair<std::pair<int, int>, double>>(capR, {{0, 0}, 0.0}));
            std::vector<double> out(1, static_cast<double>(PRMT_MSP_Mul_f64(&a.rec, &b.rec, &r.rec, buf)));
            std::vector<double> dense(n * n, 0.0);
            out.push_back(PRMT_MSP_MspToMat_f64(&r.rec, dense.data(), n, n));
            out.insert(out.end(), dense.begin(), dense.end());
            return out;
        });
    }
}

/* Containers reused after deletions ------------------------------------------- */

uint8_t compareInt(const void* nodeKey, const void* key) {
    // Keys are copied out since the tree's key storage need not be 4-byte aligned.
    int32_t a, b;
    std::memcpy(&a, nodeKey, 4);
    std::memcpy(&b, key, 4);
    // Greater is 1, less is 255, equal is 0.
    return a > b ? 1 : a < b ? 255 : 0;
}

// Random inserts and deletions against a std::map: every key keeps the value
// written into its node, a newly inserted key (in a node that a deleted key
// used before) has a zeroed value, and the walk in key order is the map's.
TEST(GraphoptHostile12, TreeNodesReusedAfterDeletion) {
    // Capacities from 2 up, so the tree runs full often and nodes freed by deletions are taken
    // again.
    for (int capacity : {2, 3, 9, 64}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        constexpr uint64_t kValue = 24;
        uint64_t bytes = 0;
        ASSERT_EQ(PRDS_RBTREE_BufferSize(capacity, 4, kValue, &bytes), 0);
        std::vector<uint64_t> block(bytes / 8 + 1);
        // Pattern 2 (an all-ones word) is written over the block, so a new key's zero value can
        // only come from the tree clearing it.
        fillBlock(block.data(), bytes, 2, 0);
        PRDS_RBTREE* tree = nullptr;
        ASSERT_EQ(PRDS_RBTREE_Init(capacity, 4, kValue, compareInt, nullptr, nullptr, block.data(), &tree), 0);
        std::map<int32_t, std::vector<uint8_t>> model;
        std::mt19937 rng(77u + capacity);
        std::uniform_int_distribution<int32_t> keyOf(-20, 20);
        for (int op = 0; op < 4000; ++op) {
            // Every 97th op uses an end of the int32 range, INT32_MIN for even op (0, 194) and
            // INT32_MAX for odd (97); other keys lie in -20..20 so they repeat and collide.
            const int32_t key = op % 97 == 0 ? (op % 2 ? INT32_MAX : INT32_MIN) : keyOf(rng);
            // Two ops in three insert, the rest delete.
            if (rng() % 3 != 0) {
                PRDS_RBTREE_NODE* node = nullptr;
                // 9 is neither 0 nor 1, so a flag the call leaves unwritten fails the check.
                uint8_t inserted = 9;
                const PR_STATUS st = PRDS_RBTREE_Insert(tree, &key, &node, &inserted);
                const bool present = model.count(key) != 0;
                // The test expects at most capacity - 1 keys: a new key beyond that must fail with
                // the full status.
                if (!present && static_cast<int>(model.size()) >= capacity - 1) {
                    ASSERT_EQ(st, PRDS_STS_ERR_TREE_FULL) << op;
                    continue;
                }
                ASSERT_EQ(st, 0) << op;
                ASSERT_EQ(inserted, present ? 0 : 1) << op;
                std::vector<uint8_t> v(kValue);
                std::memcpy(v.data(), node->value, kValue);
                if (!present) {
                    ASSERT_EQ(v, std::vector<uint8_t>(kValue, 0)) << "value of a new key " << key << ", op " << op;
                    // New random bytes go into the node, and the model keeps the same copy, so a
                    // later hit or walk shows whether the tree moved or changed the value.
                    for (auto& b : v) b = static_cast<uint8_t>(rng());
                    std::memcpy(node->value, v.data(), kValue);
                    model[key] = v;
                } else {
                    ASSERT_EQ(v, model[key]) << "value of key " << key << ", op " << op;
                }
            } else {
                uint8_t deleted = 9;
                ASSERT_EQ(PRDS_RBTREE_KeyDelete(tree, &key, &deleted), 0) << op;
                ASSERT_EQ(deleted, model.erase(key) ? 1 : 0) << op;
            }
            // The walk in key order.
            auto it = model.begin();
            // Successor of nil starts at the smallest key; the walk ends at nil or null and must
            // match the model key by key, value by value, and in length.
            for (PRDS_RBTREE_NODE* n = PRDS_RBTREE_Successor(tree, tree->nil); n && n != tree->nil;
                 n = PRDS_RBTREE_Successor(tree, n), ++it) {
                ASSERT_TRUE(it != model.end()) << op;
                int32_t k;
                std::memcpy(&k, n->key, 4);
                ASSERT_EQ(k, it->first) << op;
                ASSERT_EQ(std::memcmp(n->value, it->second.data(), kValue), 0) << "key " << k << ", op " << op;
            }
            ASSERT_TRUE(it == model.end()) << op;
        }
    }
}

}  // namespace
