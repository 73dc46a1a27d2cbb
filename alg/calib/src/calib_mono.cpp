// Second-version single-camera estimation: closed-form start, graph
// optimisation of camera and board poses, estimators and single-view pose.
#include "qxbi_calib_mono.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "calib_far.h"
#include "prcv_fundam.h"
#include "prgo.h"
#include "prm_matrix.h"
#include "prmt_pose.h"
#include "qxb_base.h"
#include "qxbi_calib_project.h"
#include "qxbi_homoregres.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"
#include "qx_spread.h"

namespace {

using qx::common::aligned8;
using qx::common::countOf;
using qx::common::ScratchCarver;

constexpr int32_t kStsErr = static_cast<int32_t>(QXB_STS_ERR);
constexpr int32_t kMaxRetryViews = 40;
constexpr int32_t kStsNull = static_cast<int32_t>(QXB_STS_ERR_NULL_PTR);
constexpr int32_t kStsBadArg = static_cast<int32_t>(QXB_STS_ERR_BAD_ARG);
constexpr int32_t kStsOverflow = static_cast<int32_t>(QXB_STS_ERR_OVERFLOW);
constexpr int32_t kStsAlign = static_cast<int32_t>(QXB_STS_ERR_MEM_ADDR_ALIGN);
constexpr int32_t kPrNull = -21;
constexpr int32_t kPrOverflow = -22;
constexpr int32_t kPrBadValue = -26;
constexpr int32_t kMaxCount = 2500;

// v_ij of the plane-based calibration, h_i = column i of H.
void vij(const double* H, int i, int j, double* v) {
    const double hi[3] = {H[i], H[3 + i], H[6 + i]};
    const double hj[3] = {H[j], H[3 + j], H[6 + j]};
    v[0] = hi[0] * hj[0];
    v[1] = hi[0] * hj[1] + hi[1] * hj[0];
    v[2] = hi[1] * hj[1];
    v[3] = hi[2] * hj[0] + hi[0] * hj[2];
    v[4] = hi[2] * hj[1] + hi[1] * hj[2];
    v[5] = hi[2] * hj[2];
}

uint64_t sharedBytesSvd3Inv() {
    uint64_t a = 0, b = 0;
    PRM_MATRIX_SVD_BufferSize_64f(3, 3, &a);
    PRM_MATRIX_MatInv_BufferSize_64f(3, &b);
    return a > b ? a : b;
}

// Board pose from a homography H (board -> image) and K^-1; 16 doubles out.
// H fixes the pose only up to its mirror image through the camera centre
// (R diag(-1, -1, 1), -t), which projects every board point to the same
// pixel: the sign taken is the one that puts the centroid of the n board
// points in front of the camera (that of the origin, t_z > 0, wherever the
// origin lies on the points' side of the camera plane).
int32_t poseFromHomography(const double* H, const double* Kinv, const float* board, int32_t n, double* T,
                           void* scratch) {
    const double h1[3] = {H[0], H[3], H[6]};
    const double h2[3] = {H[1], H[4], H[7]};
    const double h3[3] = {H[2], H[5], H[8]};
    double r1[3], r2[3], r3[3], t[3];
    int32_t s = PRM_MATRIX_MatMul_64f(Kinv, h1, 3, 3, 1, r1);
    if (s == 0) s = PRM_MATRIX_MatMul_64f(Kinv, h2, 3, 3, 1, r2);
    if (s == 0) s = PRM_MATRIX_MatMul_64f(Kinv, h3, 3, 3, 1, t);
    double n1 = 0, n2 = 0;
    if (s == 0) s = PRM_MATRIX_VectorNorm_64f(r1, 3, &n1);
    if (s == 0) s = PRM_MATRIX_VectorNorm_64f(r2, 3, &n2);
    if (s == 0) s = PRM_MATRIX_VectorNormalize_64f(r1, 3, r1);
    if (s == 0) s = PRM_MATRIX_VectorNormalize_64f(r2, 3, r2);
    if (s == 0) s = PRM_MATRIX_VectorCross3_64f(r1, r2, r3);
    if (s != 0) return s;
    const double scale = (1.0 / n1 + 1.0 / n2) * 0.5;
    for (double& x : t) x *= scale;
    double M[9] = {r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]};
    double w[3], V[9], R[9];
    s = PRM_MATRIX_SVD_Process_64f(M, 3, 3, w, V, scratch);
    if (s == 0) s = PRM_MATRIX_MatMulTrans_64f(M, V, 3, 3, 3, R);
    if (s != 0) return s;
    double sx = 0, sy = 0;
    for (int32_t k = 0; k < n; ++k) {
        sx += board[2 * k];
        sy += board[2 * k + 1];
    }
    const double cx = n > 0 ? sx / n : 0.0, cy = n > 0 ? sy / n : 0.0;
    if (R[6] * cx + R[7] * cy + t[2] < 0) {
        for (double& x : t) x = -x;
        for (int r = 0; r < 3; ++r) {
            R[3 * r] = -R[3 * r];
            R[3 * r + 1] = -R[3 * r + 1];
        }
    }
    double P[12];
    std::memcpy(P, R, sizeof(R));
    std::memcpy(P + 9, t, sizeof(t));
    for (double x : P)
        if (!std::isfinite(x)) return kStsErr;
    return PRMT_POSE_3D_ToT_f64(P, T);
}

// One board plane: its points and where its pose goes (or comes from).
struct MonoPlane {
    const float* board;
    const float* image;
    int32_t count;
    double* pose;
};

struct InitLayout {
    double* H;
    double* V;
    double* Vsv;
    double* w;
    void* shared;
};

// `views` board planes (64 bits: the correction boards' form adds two). A
// system of 2 views rows beyond 31 bits cannot be sized for its
// decomposition: the layout does not fit.
ScratchCarver carveInit(uint8_t* base, int64_t views, int32_t points, InitLayout* L) {
    ScratchCarver c(base);
    L->H = c.take<double>(9, countOf(views));
    L->V = c.take<double>(12, countOf(views));
    L->Vsv = c.take<double>(36);
    L->w = c.take<double>(6);
    uint64_t fit = 0, svd = 0;
    _QXBI_HomoEstRegresBufferSize_32f(points, &fit);
    if (2 * views > INT32_MAX)
        c.setOverflow();
    else
        PRM_MATRIX_SVD_BufferSize_64f(static_cast<int32_t>(2 * views), 6, &svd);
    uint64_t shared = fit > svd ? fit : svd;
    const uint64_t other = sharedBytesSvd3Inv();
    if (other > shared) shared = other;
    L->shared = c.take<uint8_t>(shared);
    return c;
}

// Graph of the optimisation: `planes` board planes of at most `points`
// points; with `distEdge` two of them are the correction boards tied by one
// distance edge.
void spec4Opti(PRGO_SPEC* spec, int32_t points, int32_t planes, bool distEdge) {
    std::memset(spec, 0, sizeof(*spec));
    spec->node[PRGO_NODE_SE3] = {static_cast<uint32_t>(planes + 1), planes + 1, -1};
    spec->node[PRGO_NODE_CAM] = {1, 1, 0};
    if (distEdge) {
        spec->node[PRGO_NODE_PT3] = {1, 0, 0};
        spec->edge[PRGO_EDGE_PAT_DIST_Z] = {1, 1, 0};
    }
    const int64_t edges = static_cast<int64_t>(planes) * points;
    spec->edge[PRGO_EDGE_CALIB_UV] = {static_cast<uint32_t>(edges), static_cast<int32_t>(edges), 0};
    spec->nSolverMask = 2;
}

int32_t optiSizes(int32_t points, int32_t planes, bool distEdge, uint64_t* persist, uint64_t* scratch) {
    if (static_cast<int64_t>(planes) * points > INT32_MAX) return kPrBadValue;
    PRGO_SPEC spec;
    spec4Opti(&spec, points, planes, distEdge);
    const int32_t s = PRGO_BufferSize(&spec, persist, scratch);
    if (s != 0) return s;
    // The persistent block, then the scratch block, each on a 128-byte
    // boundary of the caller's buffer.
    ScratchCarver c;
    c.takeBytes(*persist);
    const uint64_t persistEnd = c.bytes();
    c.takeBytes(*scratch);
    if (c.overflow()) return kPrOverflow;
    *persist = persistEnd;
    *scratch = c.bytes() - persistEnd;
    return 0;
}

// Closed-form start over `planes` board planes: per-plane homography by the
// robust regression fit, camera matrix from the SVD of V, a pose per plane
// from its homography and the closed-form K^-1; fixed values with flag 1 go
// into the camera vector only after that.
template <typename GetPlane>
int32_t initPlanes(int32_t planes, GetPlane getPlane, const float* fixValues, const uint32_t* fixFlags, double* cam,
                   const InitLayout& L) {
    const QXBI_HOMO_REGRES_CFG fitCfg = {0, 1, 2, 40, 1e-7f, 0.02f};
    for (int32_t v = 0; v < planes; ++v) {
        MonoPlane p;
        getPlane(v, &p);
        float Hf[9];
        float meanDist = 0;
        uint32_t converged = 0;
        const QXB_ALG_STATUS fs =
            QXBI_HomoEstRegres_32f(p.board, p.image, p.count, Hf, &meanDist, &converged, &fitCfg, L.shared);
        if (fs != QXB_STS_OK) return static_cast<int32_t>(fs);
        double* H = L.H + 9 * v;
        for (int i = 0; i < 9; ++i) H[i] = Hf[i];
        double v11[6], v22[6];
        vij(H, 0, 1, L.V + 12 * v);
        vij(H, 0, 0, v11);
        vij(H, 1, 1, v22);
        for (int i = 0; i < 6; ++i) L.V[12 * v + 6 + i] = v11[i] - v22[i];
    }
    int32_t s = PRM_MATRIX_SVD_Process_64f(L.V, 2 * planes, 6, L.w, L.Vsv, L.shared);
    if (s != 0) return s;
    const double B11 = L.Vsv[5], B12 = L.Vsv[11], B22 = L.Vsv[17], B13 = L.Vsv[23], B23 = L.Vsv[29], B33 = L.Vsv[35];
    const double den = B11 * B22 - B12 * B12;
    const double v0 = (B12 * B13 - B11 * B23) / den;
    const double lambda = B33 - (B13 * B13 + v0 * (B12 * B13 - B11 * B23)) / B11;
    const double fx = std::sqrt(lambda / B11);
    const double fy = std::sqrt(lambda * B11 / den);
    const double cx = -B13 * fx * fx / lambda;
    const double cy = v0;
    // Weak or degenerate views can make lambda / B11 negative: refuse a
    // camera that is not finite and positive instead of passing NaN on.
    if (!(std::isfinite(fx) && std::isfinite(fy) && std::isfinite(cx) && std::isfinite(cy) && fx > 0 && fy > 0))
        return kStsErr;
    const double K[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    double Kinv[9];
    s = PRM_MATRIX_MatInv_Process_64f(K, 3, Kinv, L.shared);
    if (s != 0) return s;
    for (int32_t v = 0; v < planes; ++v) {
        MonoPlane p;
        getPlane(v, &p);
        s = poseFromHomography(L.H + 9 * v, Kinv, p.board, p.count, p.pose, L.shared);
        if (s != 0) return s;
    }
    const double closed[4] = {fx, fy, cx, cy};
    for (int i = 0; i < 9; ++i) {
        const double start = i < 4 ? closed[i] : 0.0;
        cam[i] = fixFlags[i] == 1 ? static_cast<double>(fixValues[i]) : start;
    }
    return 0;
}

// One plane of the optimisation: points, starting pose, output pose. The
// board points enter the graph multiplied by `boardScale` (a power of two, so
// exactly); the poses are then those of the scaled board.
struct OptiPlane {
    const float* board;
    const float* image;
    int32_t count;
    const double* start;
    double* out;
    double boardScale = 1.0;
    // The board points enter the graph less (shiftX, shiftY) (in double,
    // before the scaling): the poses are then those of the moved board.
    double shiftX = 0.0;
    double shiftY = 0.0;
    // With tExp != 0 the start translation enters the graph multiplied by
    // 2^-tExp and the output translation leaves it multiplied by 2^tExp.
    int tExp = 0;
};

// Takes every optimised result (see optiPlanes' `accept`).
struct AcceptAll {
    template <typename PoseOf>
    bool operator()(const double*, PoseOf) const {
        return true;
    }
};

// optiPlanes' status when `accept` turned the result down: nothing written.
constexpr int32_t kNotAccepted = 1;

struct DistEdgeSpec {
    double X[3];  // point on plane A (its own frame)
    double d;     // measured height over plane B
    double w;     // weight
};

// Builds the graph in `buffer` (persistent block, then scratch), runs it and
// reads back. Planes are se3 nodes 0..planes-1; with `dist` the last two are
// A and B and one distance edge ties them. Every input is copied into the
// graph before any output is written, so outputs may alias inputs. A finite
// result is handed to `accept` (the camera vector and a function giving the
// output pose of plane v) before anything is written; when it returns false
// nothing is written and the status is kNotAccepted.
template <typename GetPlane, typename Accept = AcceptAll>
int32_t optiPlanes(int32_t planes, int32_t maxCount, GetPlane getPlane, const double* camera, const uint32_t* fixFlags,
                   const DistEdgeSpec* dist, const QXBI_MONO_CALIB_OPTI_CFG& cfg, void* buffer, double* camOut,
                   Accept accept = Accept{}) {
    PRGO_SPEC spec;
    if (static_cast<int64_t>(planes) * maxCount > INT32_MAX) return kPrBadValue;
    spec4Opti(&spec, maxCount, planes, dist != nullptr);
    uint64_t persistBytes = 0, scratchBytes = 0;
    int32_t s = optiSizes(maxCount, planes, dist != nullptr, &persistBytes, &scratchBytes);
    if (s != 0) return s;
    PRGO_CFG gcfg;
    std::memset(&gcfg, 0, sizeof(gcfg));
    gcfg.nMode = 1;
    gcfg.nMaxIter = cfg.maxIter;
    gcfg.fStepStop = cfg.stepStop;
    gcfg.fCostStop = cfg.costStop;
    gcfg.fInitLambda = cfg.initLambda;
    gcfg.fLambdaFactor = cfg.lambdaFactor;
    gcfg.fMinLambda = cfg.minLambda;
    gcfg.bVerbose = 0;
    uint8_t* base = static_cast<uint8_t*>(buffer);
    PRGO_HANDLE h = nullptr;
    s = PRGO_Init(&spec, &gcfg, base, base + persistBytes, &h);
    if (s != 0) return s;

    PRGO_NODE_cam camNode;
    std::memset(&camNode, 0, sizeof(camNode));
    camNode.h = {0, 0, PRGO_NODE_CAM, 0};
    std::memcpy(camNode.v, camera, sizeof(camNode.v));
    s = PRGO_Node_Add(h, &camNode, PRGO_NODE_CAM);
    if (s != 0) return s;
    PRGO_NODE_se3 poseNode;
    std::memset(&poseNode, 0, sizeof(poseNode));
    poseNode.h = {-1, 1, PRGO_NODE_SE3, 0};
    poseNode.pose[0] = poseNode.pose[4] = poseNode.pose[8] = 1.0;
    s = PRGO_Node_Add(h, &poseNode, PRGO_NODE_SE3);
    if (s != 0) return s;
    for (int32_t v = 0; v < planes; ++v) {
        OptiPlane p;
        getPlane(v, &p);
        poseNode.h = {v, 0, PRGO_NODE_SE3, 0};
        double scaledStart[16];
        const double* start = p.start;
        if (p.tExp != 0) {
            std::memcpy(scaledStart, p.start, sizeof(scaledStart));
            for (int r = 0; r < 3; ++r) scaledStart[4 * r + 3] = std::ldexp(scaledStart[4 * r + 3], -p.tExp);
            start = scaledStart;
        }
        s = PRMT_T_To_POSE_3D_f64(start, poseNode.pose);
        if (s == 0) s = PRGO_Node_Add(h, &poseNode, PRGO_NODE_SE3);
        if (s != 0) return s;
    }
    void* camPtr = nullptr;
    void* rigPtr = nullptr;
    s = PRGO_Node_Get(h, 0, PRGO_NODE_CAM, &camPtr);
    if (s == 0) s = PRGO_Node_Get(h, -1, PRGO_NODE_SE3, &rigPtr);
    if (s != 0) return s;
    PRGO_EDGE_calib_uv e;
    std::memset(&e, 0, sizeof(e));
    e.h.type = PRGO_EDGE_CALIB_UV;
    for (int i = 0; i < 9; ++i) e.freeFlag[i] = fixFlags[i] == 0 ? 1u : 0u;
    e.W[0] = e.W[3] = 1.0;
    e.node[0] = camPtr;
    e.node[1] = rigPtr;
    int32_t id = 0;
    for (int32_t v = 0; v < planes; ++v) {
        OptiPlane p;
        getPlane(v, &p);
        s = PRGO_Node_Get(h, v, PRGO_NODE_SE3, &e.node[2]);
        if (s != 0) return s;
        for (int32_t k = 0; k < p.count; ++k) {
            e.h.id = id++;
            e.uv[0] = p.image[2 * k];
            e.uv[1] = p.image[2 * k + 1];
            e.X[0] = (p.board[2 * k] - p.shiftX) * p.boardScale;
            e.X[1] = (p.board[2 * k + 1] - p.shiftY) * p.boardScale;
            e.X[2] = 0.0;
            s = PRGO_Edge_Add(h, &e, PRGO_EDGE_CALIB_UV);
            if (s != 0) return s;
        }
    }
    if (dist != nullptr) {
        PRGO_EDGE_pat_dist_z de;
        std::memset(&de, 0, sizeof(de));
        de.type = PRGO_EDGE_PAT_DIST_Z;
        std::memcpy(de.X, dist->X, sizeof(de.X));
        de.d = dist->d;
        de.w = dist->w;
        s = PRGO_Node_Get(h, planes - 2, PRGO_NODE_SE3, &de.node[0]);
        if (s == 0) s = PRGO_Node_Get(h, planes - 1, PRGO_NODE_SE3, &de.node[1]);
        if (s == 0) s = PRGO_Edge_Add(h, &de, PRGO_EDGE_PAT_DIST_Z);
        if (s != 0) return s;
    }
    s = PRGO_Optimize(h);
    if (s != 0) return s;
    // A result that is not finite, or a camera whose free fx or fy is not
    // positive (collapsed or mirrored), is no calibration: nothing is
    // written.
    const double* camV = static_cast<const PRGO_NODE_cam*>(camPtr)->v;
    auto finite = [](const double* x, int n) {
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(x[i])) return false;
        return true;
    };
    if (!finite(camV, 9) || (fixFlags[0] == 0 && !(camV[0] > 0.0)) || (fixFlags[1] == 0 && !(camV[1] > 0.0)))
        return kPrBadValue;
    for (int32_t v = 0; v < planes; ++v) {
        void* node = nullptr;
        s = PRGO_Node_Get(h, v, PRGO_NODE_SE3, &node);
        if (s != 0) return s;
        if (!finite(static_cast<const PRGO_NODE_se3*>(node)->pose, 12)) return kPrBadValue;
    }
    // The output pose of plane v (its translation scaled back by tExp).
    auto poseOf = [&](int32_t v, double* T) -> int32_t {
        OptiPlane p;
        getPlane(v, &p);
        void* node = nullptr;
        int32_t st = PRGO_Node_Get(h, v, PRGO_NODE_SE3, &node);
        if (st == 0) st = PRMT_POSE_3D_ToT_f64(static_cast<const PRGO_NODE_se3*>(node)->pose, T);
        if (st == 0 && p.tExp != 0)
            for (int r = 0; r < 3; ++r) T[4 * r + 3] = std::ldexp(T[4 * r + 3], p.tExp);
        return st;
    };
    if (!accept(camV, poseOf)) return kNotAccepted;
    std::memcpy(camOut, camV, 9 * sizeof(double));
    for (int32_t v = 0; v < planes; ++v) {
        OptiPlane p;
        getPlane(v, &p);
        s = poseOf(v, p.out);
        if (s != 0) return s;
    }
    return 0;
}

const QXBI_MONO_CALIB_OPTI_CFG kEstimateCfg = {200, 0, 1e-5, 1e-5, 1e-3, 10.0, 1e-9};

// The pose of one view with the camera held, optimised on its board scaled by
// 2^-e (and the start translation with it) and scaled back: the projection
// does not change, and both scalings are exact. The optimiser damps every
// parameter by the same amount, which for a board far from the camera (|t| of
// 1e5 units and more) dwarfs the curvature of the translation, f^2 / |t|^2,
// so the translation hardly leaves its start there.
//
// With `shift` (sx, sy) the view is optimised on its board moved by -shift
// (its origin among its points again; see farFromOrigin) and its pose is
// moved back, t = t' - R (sx, sy, 0); `start` and `pose` are the caller's
// board's.
int32_t optimiseScaledView(const float* board, const float* image, int32_t n, const double* camera,
                           const uint32_t* flags, const double* start, int e, double* pose, void* buffer,
                           const double* shift = nullptr) {
    double scaled[16];
    std::memcpy(scaled, start, sizeof(scaled));
    const double sx = shift ? shift[0] : 0.0, sy = shift ? shift[1] : 0.0;
    for (int r = 0; r < 3; ++r) {
        const double t = shift ? start[4 * r + 3] + start[4 * r] * sx + start[4 * r + 1] * sy : start[4 * r + 3];
        scaled[4 * r + 3] = std::ldexp(t, -e);
    }
    const double boardScale = std::ldexp(1.0, -e);
    double camOut[9];
    const int32_t s = optiPlanes(
        1, n,
        [&](int32_t, OptiPlane* p) {
            p->board = board;
            p->image = image;
            p->count = n;
            p->start = scaled;
            p->out = pose;
            p->boardScale = boardScale;
            p->shiftX = sx;
            p->shiftY = sy;
        },
        camera, flags, nullptr, kEstimateCfg, buffer, camOut);
    if (s != 0) return s;
    for (int r = 0; r < 3; ++r) {
        pose[4 * r + 3] = std::ldexp(pose[4 * r + 3], e);
        if (shift) pose[4 * r + 3] -= pose[4 * r] * sx + pose[4 * r + 1] * sy;
    }
    return 0;
}

// Start translations from this length on get a second run on the board scaled
// to a translation in [1, 2) (see optimiseScaledView).
constexpr double kRescaledRunFrom = 65536.0;

// A further run's error replaces the first one's only when it is clearly
// smaller: by more than 1% and 1e-3 px.
inline bool clearlySmallerError(float after, float before) {
    return std::isfinite(after) && after < 0.99f * before - 1e-3f;
}

// A further run from a run's own result continues the same optimisation on
// the scaled board: it replaces the first whenever its error is smaller. A
// first run that stopped short on far views may lie only a fraction of a
// pixel's thousandth above the optimum in error and still be several tenths
// of a pixel off in the camera centre; a converged first run gives the same
// error again and keeps its bits.
inline bool smallerError(float after, float before) { return std::isfinite(after) && after < before; }

// Whether the observed image points, or the board points, of all views lie
// on one line or at one spot: they then fix neither the camera nor the
// poses, and the optimiser slides the focal lengths towards 0 or leaves the
// camera wherever its start put it.
bool pointsFlat(const float* image, const float* board, const int32_t* counts, int32_t views) {
    qx::common::PlaneSpread im, bd;
    int64_t off = 0;
    for (int32_t v = 0; v < views; ++v)
        for (int32_t k = 0; k < counts[v]; ++k, ++off) {
            im.add(image[2 * off], image[2 * off + 1]);
            bd.add(board[2 * off], board[2 * off + 1]);
        }
    return im.flat() || bd.flat();
}

// Plane accessor over packed views, followed (for the distance-corrected
// calibration) by two extra planes A and B. Planes may be asked for in any
// order; walking them in order costs one step each.
struct PackedPlanes {
    const float* board;
    const float* image;
    const int32_t* counts;
    int32_t views;
    const float* boardAB[2];
    const float* imageAB[2];
    int32_t countAB[2];
    int64_t off = 0;
    int32_t at = 0;

    void locate(int32_t v, const float** b, const float** im, int32_t* n) {
        if (v >= views) {
            *b = boardAB[v - views];
            *im = imageAB[v - views];
            *n = countAB[v - views];
            return;
        }
        if (v < at) off = 0, at = 0;
        for (; at < v; ++at) off += counts[at];
        *b = board + 2 * off;
        *im = image + 2 * off;
        *n = counts[v];
    }
};

// The error by which a further run's result is judged: the RMS, over all
// points, of the reprojection errors (in float, as the estimators report
// them) and, with `dist`, the distance edge's residual (A and B the last two
// planes). locate(v, &board, &image, &count) gives plane v's points,
// poseOf(v, T) its pose; both are called for v = 0, 1, ... in order. NaN
// when a pose cannot be formed.
template <typename Locate, typename PoseOf>
float planesError(int32_t planes, Locate locate, const double* cam, const DistEdgeSpec* dist, PoseOf poseOf) {
    const float Kf[9] = {static_cast<float>(cam[0]),
                         0,
                         static_cast<float>(cam[2]),
                         0,
                         static_cast<float>(cam[1]),
                         static_cast<float>(cam[3]),
                         0,
                         0,
                         1};
    float distf[5];
    for (int i = 0; i < 5; ++i) distf[i] = static_cast<float>(cam[4 + i]);
    double sum = 0, points = 0;
    double TA[16], TB[16];
    for (int32_t v = 0; v < planes; ++v) {
        const float* board = nullptr;
        const float* image = nullptr;
        int32_t n = 0;
        locate(v, &board, &image, &n);
        double T[16];
        if (poseOf(v, T) != 0) return NAN;
        if (v == planes - 2) std::memcpy(TA, T, sizeof(T));
        if (v == planes - 1) std::memcpy(TB, T, sizeof(T));
        float P[16];
        for (int i = 0; i < 16; ++i) P[i] = static_cast<float>(T[i]);
        float e = 0;
        QXBI_Common_reporject_rms_f32(Kf, distf, image, board, n, P, &e);
        sum += static_cast<double>(e) * e * n;
        points += n;
    }
    if (dist != nullptr) {
        // Height of A's point over B's plane: z of B^-1 A X.
        double h = 0;
        for (int r = 0; r < 3; ++r) {
            const double a = TA[4 * r] * dist->X[0] + TA[4 * r + 1] * dist->X[1] + TA[4 * r + 2] * dist->X[2] +
                             TA[4 * r + 3] - TB[4 * r + 3];
            h += TB[4 * r + 2] * a;
        }
        const double r = (std::fabs(h) - dist->d) * dist->w;
        sum += r * r;
    }
    return static_cast<float>(std::sqrt(sum / points));
}

// The longest start translation of planes 0..planes-1 (NaN when one is not
// finite), which decides on a further run on the scaled board.
template <typename StartOf>
double farthestStart(int32_t planes, StartOf startOf) {
    double farthest = 0;
    for (int32_t v = 0; v < planes; ++v) {
        const double* T = startOf(v);
        const double tn = std::sqrt(T[3] * T[3] + T[7] * T[7] + T[11] * T[11]);
        if (!std::isfinite(tn)) return NAN;
        if (tn > farthest) farthest = tn;
    }
    return farthest;
}

inline bool needsFarRerun(double farthest) { return farthest >= kRescaledRunFrom && std::isfinite(farthest); }

// Further runs the estimators may make from their optimisation's result
// (see monoOpti's `continuations`), and the iterations of the short run that
// decides on each.
constexpr int kContinuationRuns = 8;
constexpr int32_t kProbeIterations = 10;

// The further rounds of an estimator's optimisation, from the result so far:
// a short run of kProbeIterations iterations is taken only where its error is
// clearly smaller (clearlySmallerError), then a run of the full
// configuration from there wherever its error is smaller; at most
// `continuations` rounds, ending at the first short run not taken.
// `errorNow()` is the error of the result so far; `runFrom(runCfg, decide)`
// runs the optimisation with `runCfg` from that result and keeps what it
// gives where `decide(its error)` holds.
template <class ErrorNow, class RunFrom>
void continueWhileMoving(int continuations, const QXBI_MONO_CALIB_OPTI_CFG& cfg, ErrorNow errorNow, RunFrom runFrom) {
    QXBI_MONO_CALIB_OPTI_CFG probe = cfg;
    probe.maxIter = std::min(cfg.maxIter, kProbeIterations);
    for (int c = 0; c < continuations; ++c) {
        const float before = errorNow();
        bool taken = false;
        runFrom(probe, [&](float err) {
            taken = clearlySmallerError(err, before);
            return taken;
        });
        if (!taken) break;
        const float probed = errorNow();
        runFrom(cfg, [&](float err) { return smallerError(err, probed); });
    }
}

// QXBI_MONO_CALIB_OPTI_Process on checked input. With `farRerun`, views far
// from the camera (a start translation of kRescaledRunFrom and more) get a
// second run from the first one's result on the board scaled by 2^-e, e the
// exponent of the longest start translation (see optimiseScaledView): the
// optimiser's damping otherwise keeps such translations near their start.
// The second run's result replaces the first wherever its RMS error is
// smaller (see smallerError).
//
// With `continuations` above 0, the optimisation goes on from the result so
// far while it still moves (continueWhileMoving). The iteration budget can end a run that is still moving,
// far from the optimum (views whose principal point lies well outside their
// points: exact views left with the principal point a hundred pixels off and
// an error of tenths of a pixel); a run that reached the optimum is not
// moved by the short run and keeps its bits.
int32_t monoOpti(const QXBI_MONO_CALIB_OPTI_INPUT* in, int32_t maxCount, void* out[2],
                 const QXBI_MONO_CALIB_OPTI_CFG& cfg, void* buffer, bool farRerun, int continuations = 0) {
    const int32_t views = in->views;
    const double farthest = farthestStart(views, [&](int32_t v) { return in->poses + 16 * v; });
    double* outCam = static_cast<double*>(out[0]);
    double* outPoses = static_cast<double*>(out[1]);
    PackedPlanes pp{in->board, in->image, in->counts, views, {}, {}, {}};
    auto runWith = [&](const QXBI_MONO_CALIB_OPTI_CFG& runCfg, const double* camera, const double* start, int e,
                       auto accept) {
        return optiPlanes(
            views, maxCount,
            [&](int32_t v, OptiPlane* p) {
                pp.locate(v, &p->board, &p->image, &p->count);
                p->start = start + 16 * v;
                p->out = outPoses + 16 * v;
                if (e != 0) {
                    p->boardScale = std::ldexp(1.0, -e);
                    p->tExp = e;
                }
            },
            camera, in->fixFlags, nullptr, runCfg, buffer, outCam, accept);
    };
    auto run = [&](const double* camera, const double* start, int e, auto accept) {
        return runWith(cfg, camera, start, e, accept);
    };
    const int32_t s = run(in->camera, in->poses, 0, AcceptAll{});
    if (s != 0) return s;
    auto locate = [&](int32_t v, const float** board, const float** image, int32_t* n) {
        pp.locate(v, board, image, n);
    };
    auto currentError = [&]() {
        return planesError(views, locate, outCam, nullptr, [&](int32_t v, double* T) {
            std::memcpy(T, outPoses + 16 * v, 16 * sizeof(double));
            return 0;
        });
    };
    const bool far = farRerun && needsFarRerun(farthest);
    if (far) {
        const float before = currentError();
        // Any failure of the second run keeps the first run's result.
        run(outCam, outPoses, std::ilogb(farthest), [&](const double* cam, auto poseOf) {
            return smallerError(planesError(views, locate, cam, nullptr, poseOf), before);
        });
    }
    const int e = far ? std::ilogb(farthest) : 0;
    continueWhileMoving(continuations, cfg, currentError, [&](const QXBI_MONO_CALIB_OPTI_CFG& runCfg, auto decide) {
        runWith(runCfg, outCam, outPoses, e, [&](const double* cam, auto poseOf) {
            return decide(planesError(views, locate, cam, nullptr, poseOf));
        });
    });
    return 0;
}

// The optimisation stage's checks, then monoOpti.
int32_t monoOptiChecked(const QXBI_MONO_CALIB_OPTI_INPUT* in, void* out[2], const QXBI_MONO_CALIB_OPTI_CFG* cfg,
                        void* buffer, bool farRerun, int continuations = 0) {
    if (in == nullptr) return kPrNull;
    if (in->counts == nullptr || in->board == nullptr || in->image == nullptr || in->camera == nullptr ||
        in->fixFlags == nullptr || in->poses == nullptr)
        return kPrNull;
    const int32_t views = in->views;
    if (views < 1) return kPrBadValue;
    int32_t maxCount = 0;
    for (int32_t v = 0; v < views; ++v) {
        if (in->counts[v] < 4) return kPrBadValue;
        if (in->counts[v] > maxCount) maxCount = in->counts[v];
    }
    if (out == nullptr || out[0] == nullptr || out[1] == nullptr || cfg == nullptr || buffer == nullptr) return kPrNull;
    if (pointsFlat(in->image, in->board, in->counts, views)) return kPrBadValue;
    return monoOpti(in, maxCount, out, *cfg, buffer, farRerun, continuations);
}

}  // namespace

extern "C" {

int32_t QXBI_MONO_CALIB_INIT_BufferSize(const int32_t size[2], uint64_t* bytes) {
    if (size == nullptr) return kStsNull;
    if (size[0] < 1 || size[1] < 5) return kStsBadArg;
    if (bytes == nullptr) return kStsNull;
    InitLayout L;
    const ScratchCarver c = carveInit(nullptr, size[0], size[1], &L);
    if (c.overflow()) return kStsOverflow;
    *bytes = c.bytes();
    return 0;
}

int32_t QXBI_MONO_CALIB_INIT_Process(const QXBI_MONO_CALIB_INIT_INPUT* in, void* out[2], void* buffer) {
    if (in == nullptr) return kStsNull;
    const int32_t views = in->views;
    if (views < 1) return kStsBadArg;
    if (in->board == nullptr || in->image == nullptr) return kStsNull;
    if (in->counts == nullptr || in->fixValues == nullptr || in->fixFlags == nullptr) return kStsNull;
    int32_t maxCount = 0;
    for (int32_t v = 0; v < views; ++v) {
        if (in->counts[v] < 4 || in->counts[v] > kMaxCount) return kStsBadArg;
        if (in->counts[v] > maxCount) maxCount = in->counts[v];
    }
    if (out == nullptr) return kStsNull;
    if (out[0] == nullptr || out[1] == nullptr) return kStsBadArg;
    if (buffer == nullptr) return kStsNull;
    if (!aligned8(buffer)) return kStsAlign;

    InitLayout L;
    carveInit(static_cast<uint8_t*>(buffer), views, maxCount < 5 ? 5 : maxCount, &L);
    double* poses = static_cast<double*>(out[1]);
    int64_t off = 0;
    int32_t planeAt = -1;
    return initPlanes(
        views,
        [&](int32_t v, MonoPlane* p) {
            if (v == 0) off = 0, planeAt = 0;
            for (; planeAt < v; ++planeAt) off += in->counts[planeAt];
            p->board = in->board + 2 * off;
            p->image = in->image + 2 * off;
            p->count = in->counts[v];
            p->pose = poses + 16 * v;
        },
        in->fixValues, in->fixFlags, static_cast<double*>(out[0]), L);
}

int32_t QXBI_MONO_CALIB_OPTI_BufferSize(const int32_t size[2], uint64_t* bytes) {
    if (size == nullptr) return kPrNull;
    if (size[1] < 1 || size[0] < 4) return kPrBadValue;
    if (bytes == nullptr) return kPrNull;
    uint64_t p = 0, sc = 0;
    const int32_t s = optiSizes(size[0], size[1], false, &p, &sc);
    if (s != 0) return s;
    *bytes = p + sc;
    return 0;
}

int32_t QXBI_MONO_CALIB_OPTI_Process(const QXBI_MONO_CALIB_OPTI_INPUT* in, void* out[2],
                                     const QXBI_MONO_CALIB_OPTI_CFG* cfg, void* buffer) {
    return monoOptiChecked(in, out, cfg, buffer, true);
}

}  // extern "C"

namespace {

struct EstLayout {
    float* board;
    double* poses;
    double* camera;
    void* shared;
};

// Both graph calibrations run a start stage and an optimisation stage in one
// shared scratch block: its size is the larger of the two stages' sizes.
using StageSizeFn = int32_t (*)(const int32_t*, uint64_t*);
int32_t sharedStageBytes(StageSizeFn initSizeFn, StageSizeFn optiSizeFn, int32_t views, int32_t maxPoints,
                         uint64_t* shared) {
    const int32_t initSize[2] = {views, maxPoints < 5 ? 5 : maxPoints};
    const int32_t optiSize[2] = {maxPoints, views};
    uint64_t initBytes = 0, optiBytes = 0;
    int32_t s = initSizeFn(initSize, &initBytes);
    if (s != 0) return s;
    s = optiSizeFn(optiSize, &optiBytes);
    if (s != 0) return s;
    *shared = initBytes > optiBytes ? initBytes : optiBytes;
    return 0;
}

int32_t carveEstimate(uint8_t* base, int32_t views, int32_t maxPoints, EstLayout* L, uint64_t* bytes) {
    uint64_t sharedBytes = 0;
    const int32_t s = sharedStageBytes(QXBI_MONO_CALIB_INIT_BufferSize, QXBI_MONO_CALIB_OPTI_BufferSize, views,
                                       maxPoints, &sharedBytes);
    if (s != 0) return s;
    ScratchCarver c(base);
    L->board = c.take<float>(2 * countOf(views), countOf(maxPoints));
    L->poses = c.take<double>(16, countOf(views));
    L->camera = c.take<double>(9);
    L->shared = c.take<uint8_t>(sharedBytes);
    if (c.overflow()) return kStsOverflow;
    if (bytes) *bytes = c.bytes();
    return 0;
}

bool allFinite(const double* v, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A camera vector whose fx or fy is not positive (a fixed value asking for
// one) is no camera: with fy = 0 every point projects onto the row cy.
bool positiveFocal(const double* cam) { return cam[0] > 0.0 && cam[1] > 0.0; }

void cameraToK(const double* cam, float K[9], float dist[5]) {
    const float k[9] = {static_cast<float>(cam[0]),
                        0,
                        static_cast<float>(cam[2]),
                        0,
                        static_cast<float>(cam[1]),
                        static_cast<float>(cam[3]),
                        0,
                        0,
                        1};
    std::memcpy(K, k, sizeof(k));
    for (int i = 0; i < 5; ++i) dist[i] = static_cast<float>(cam[4 + i]);
}

// The RMS error over all views of a camera vector and double poses, in float
// as reported; the float poses go to `scratch` (16 per view).
float rmsOfViews(const double* cam, const double* poses, const float* image, const float* board, const int32_t* counts,
                 int32_t views, float* scratch) {
    float Kf[9], distf[5];
    cameraToK(cam, Kf, distf);
    for (int64_t i = 0; i < 16 * static_cast<int64_t>(views); ++i) scratch[i] = static_cast<float>(poses[i]);
    float rms = 0;
    QXBI_Common_reporject_rms_all_f32(Kf, distf, image, board, counts, views, scratch, &rms);
    return rms;
}

}  // namespace

extern "C" {

int32_t _QXBI_CameraParaEstimate_BufferSize_v2(int32_t views, int32_t maxPoints, uint64_t* bytes) {
    EstLayout L;
    uint64_t size = 0;
    const int32_t s = carveEstimate(nullptr, views, maxPoints, &L, &size);
    if (s != 0) return s;
    if (bytes) *bytes = size;
    return 0;
}

}  // extern "C"

namespace {

using qx::calib::farFromOrigin;
using qx::calib::otherPlanarPose;

// Whether the n ids of a view lie far from the board origin; `shift` takes
// their centroid rounded to whole squares then (0, 0 otherwise).
bool farIdShift(const int32_t* ids, int32_t n, int64_t shift[2]) {
    double c[2];
    const bool far = farFromOrigin(ids, n, c);
    shift[0] = far ? std::llround(c[0]) : 0;
    shift[1] = far ? std::llround(c[1]) : 0;
    return far;
}

// Whether any view lies far from the board origin (false where a count is
// outside 1..maxPoints).
bool anyFarView(const int32_t* boardIds, const int32_t* counts, int32_t views, int32_t maxPoints) {
    bool far = false;
    int64_t off = 0;
    for (int32_t v = 0; v < views; ++v) {
        if (counts[v] < 1 || counts[v] > maxPoints) return false;
        int64_t shift[2];
        far = farIdShift(boardIds + 2 * off, counts[v], shift) || far;
        off += counts[v];
    }
    return far;
}

// The board points of the caller's ids, id x squareSize.
void idsToBoardPoints(const int32_t* boardIds, int64_t total, float squareSize, float* board) {
    for (int64_t i = 0; i < total; ++i) {
        board[2 * i] = static_cast<float>(boardIds[2 * i]) * squareSize;
        board[2 * i + 1] = static_cast<float>(boardIds[2 * i + 1]) * squareSize;
    }
}

// The board points with every far view's ids moved by their rounded centroid
// (farIdShift) so that its origin lies among its points again; the ids stay
// integers, so the moved board is the caller's less (sx, sy) squares exactly.
void nearOriginBoardPoints(const int32_t* boardIds, const int32_t* counts, int32_t views, float squareSize,
                           float* board) {
    int64_t off = 0;
    for (int32_t v = 0; v < views; ++v) {
        int64_t shift[2];
        farIdShift(boardIds + 2 * off, counts[v], shift);
        for (int64_t i = off; i < off + counts[v]; ++i)
            for (int a = 0; a < 2; ++a)
                board[2 * i + a] =
                    static_cast<float>(static_cast<int64_t>(boardIds[2 * i + a]) - shift[a]) * squareSize;
        off += counts[v];
    }
}

// Takes the poses of the moved board (nearOriginBoardPoints) back to the
// caller's: t - R (sx, sy, 0) squareSize, in double.
void posesToCallerBoard(const int32_t* boardIds, const int32_t* counts, int32_t views, float squareSize,
                        double* poses) {
    int64_t off = 0;
    for (int32_t v = 0; v < views; ++v) {
        int64_t shift[2];
        if (farIdShift(boardIds + 2 * off, counts[v], shift)) {
            const double sx = static_cast<double>(shift[0]) * squareSize;
            const double sy = static_cast<double>(shift[1]) * squareSize;
            double* T = poses + 16 * static_cast<int64_t>(v);
            for (int r = 0; r < 3; ++r) T[4 * r + 3] -= T[4 * r] * sx + T[4 * r + 1] * sy;
        }
        off += counts[v];
    }
}

// With `nearOrigin` every stage runs on the board with its far views moved
// near their origin (nearOriginBoardPoints; the counts must lie in
// 1..maxPoints), and the poses and errors are then taken on the caller's
// board.
int32_t estimateV2(const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
                   const float Kfix[9], const uint32_t kfixFlags[9], const float distFix[5],
                   const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses, float* viewErr, float* rms,
                   void* buffer, float squareSize, bool nearOrigin = false) {
    EstLayout L;
    int32_t s = carveEstimate(static_cast<uint8_t*>(buffer), views, maxPoints, &L, nullptr);
    if (s != 0) return s;
    int64_t total = 0;
    for (int32_t v = 0; v < views; ++v) total += counts[v];
    if (nearOrigin)
        nearOriginBoardPoints(boardIds, counts, views, squareSize, L.board);
    else
        idsToBoardPoints(boardIds, total, squareSize, L.board);
    float fixValues[9] = {Kfix[0],    Kfix[4],    Kfix[2],    Kfix[5],   distFix[0],
                          distFix[1], distFix[2], distFix[3], distFix[4]};
    uint32_t fixFlags[9] = {kfixFlags[0],    kfixFlags[4],    kfixFlags[2],    kfixFlags[5],   distFixFlags[0],
                            distFixFlags[1], distFixFlags[2], distFixFlags[3], distFixFlags[4]};
    const QXBI_MONO_CALIB_INIT_INPUT initIn = {L.board, image, counts, views, 0, fixValues, fixFlags};
    void* stageOut[2] = {L.camera, L.poses};
    s = QXBI_MONO_CALIB_INIT_Process(&initIn, stageOut, L.shared);
    if (s != 0) return s;
    if (!positiveFocal(L.camera)) return kStsErr;
    const QXBI_MONO_CALIB_OPTI_INPUT optiIn = {image, L.board, counts, views, 0, L.camera, fixFlags, L.poses};
    s = monoOptiChecked(&optiIn, stageOut, &kEstimateCfg, L.shared, true, kContinuationRuns);
    if (s != 0) return s;
    if (nearOrigin) {
        posesToCallerBoard(boardIds, counts, views, squareSize, L.poses);
        idsToBoardPoints(boardIds, total, squareSize, L.board);
    }
    if (!allFinite(L.camera, 9) || !allFinite(L.poses, 16 * static_cast<int64_t>(views)) || !positiveFocal(L.camera))
        return kStsErr;

    // Errors computed in scratch; the outputs are written once, on success.
    float Kf[9], distf[5];
    cameraToK(L.camera, Kf, distf);
    float* posesF = static_cast<float*>(L.shared);
    float* errF = posesF + 16 * static_cast<int64_t>(views);
    const float rmsAll = rmsOfViews(L.camera, L.poses, image, L.board, counts, views, posesF);
    int64_t off = 0;
    for (int32_t v = 0; v < views; ++v) {
        QXBI_Common_reporject_rms_f32(Kf, distf, image + 2 * off, L.board + 2 * off, counts[v], posesF + 16 * v,
                                      &errF[v]);
        if (!std::isfinite(errF[v])) return kStsErr;
        off += counts[v];
    }
    if (!std::isfinite(rmsAll)) return kStsErr;
    std::memcpy(K, Kf, sizeof(Kf));
    std::memcpy(dist, distf, sizeof(distf));
    std::memcpy(poses, posesF, 16 * sizeof(float) * static_cast<size_t>(views));
    if (viewErr != nullptr) std::memcpy(viewErr, errF, sizeof(float) * static_cast<size_t>(views));
    *rms = rmsAll;
    return 0;
}

}  // namespace

extern "C" {

// The homography fits of the start judge the board points against absolute
// thresholds, so a square size far from the board's scale (a length unit of
// 1e6 or 1e-7) was refused although the views are exact. Where the plain
// estimation refuses, it runs once more with the square size scaled by the
// power of two 2^-e that brings it into [1, 2): the camera and the distortion
// do not depend on the board's unit, and the pose translations scale back
// exactly by 2^e. Square sizes already in [1, 2) are not run again, nor sets
// of more views than a calibration takes (the result is held on the stack
// until it is known to be finite).
int32_t _QXBI_CameraParaEstimateFixPara_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const float Kfix[9],
                                               const uint32_t kfixFlags[9], const float distFix[5],
                                               const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses,
                                               float* viewErr, float* rms, void* buffer, float squareSize) {
    const int32_t s = estimateV2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags, distFix, distFixFlags, K,
                                 dist, poses, viewErr, rms, buffer, squareSize);
    if ((s == 0 || s == kStsErr || s == kPrBadValue) && views >= 1 && views <= kMaxRetryViews &&
        anyFarView(boardIds, counts, views, maxPoints)) {
        // Views far from the board origin run again on the board moved near
        // it; that result is taken where the plain one failed, or where its
        // error is clearly smaller (a plain run that reached the optimum
        // keeps its bits).
        float Km[9], distM[5], rmsM = 0;
        float posesM[16 * kMaxRetryViews], errM[kMaxRetryViews];
        if (estimateV2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags, distFix, distFixFlags, Km, distM,
                       posesM, errM, &rmsM, buffer, squareSize, true) == 0 &&
            (s != 0 || clearlySmallerError(rmsM, *rms))) {
            std::memcpy(K, Km, sizeof(Km));
            std::memcpy(dist, distM, sizeof(distM));
            std::memcpy(poses, posesM, 16 * sizeof(float) * static_cast<size_t>(views));
            if (viewErr != nullptr) std::memcpy(viewErr, errM, sizeof(float) * static_cast<size_t>(views));
            *rms = rmsM;
            return 0;
        }
    }
    if (s == 0 || s != kStsErr || !(squareSize >= FLT_MIN) || !std::isfinite(squareSize)) return s;
    const int e = std::ilogb(squareSize);
    if (e == 0 || views < 1 || views > kMaxRetryViews) return s;
    float Kr[9], distR[5], rmsR = 0;
    float posesR[16 * kMaxRetryViews], errR[kMaxRetryViews];
    if (estimateV2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags, distFix, distFixFlags, Kr, distR, posesR,
                   errR, &rmsR, buffer, std::ldexp(squareSize, -e)) != 0)
        return s;
    for (int32_t v = 0; v < views; ++v)
        for (int r = 0; r < 3; ++r) {
            float& t = posesR[16 * v + 4 * r + 3];
            t = std::ldexp(t, e);
            if (!std::isfinite(t)) return s;  // a translation beyond the float range
        }
    std::memcpy(K, Kr, sizeof(Kr));
    std::memcpy(dist, distR, sizeof(distR));
    std::memcpy(poses, posesR, 16 * sizeof(float) * static_cast<size_t>(views));
    if (viewErr != nullptr) std::memcpy(viewErr, errR, sizeof(float) * static_cast<size_t>(views));
    *rms = rmsR;
    return 0;
}

int32_t _QXBI_CameraParaEstimate_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                        int32_t maxPoints, int32_t views, float K[9], float dist[5], float* poses,
                                        float* viewErr, float* rms, void* buffer, float squareSize) {
    const float Kfix[9] = {};
    const uint32_t kfixFlags[9] = {};
    const float distFix[5] = {};
    const uint32_t distFixFlags[5] = {};
    return _QXBI_CameraParaEstimateFixPara_32f_v2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags, distFix,
                                                  distFixFlags, K, dist, poses, viewErr, rms, buffer, squareSize);
}

int32_t QXBI_CameraParaEstimate_BufferSize_v2(int32_t views, int32_t maxPoints, uint64_t* bytes) {
    if (views < 5 || views > 40 || maxPoints < 4 || maxPoints > kMaxCount) return kStsBadArg;
    if (bytes == nullptr) return kStsNull;
    return _QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, bytes);
}

static int32_t checkEstimateArgs(const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints,
                                 int32_t views, const float* K, const float* dist, const float* poses, const float* rms,
                                 const void* buffer, float squareSize) {
    if (boardIds == nullptr || image == nullptr || counts == nullptr || K == nullptr || dist == nullptr ||
        poses == nullptr || rms == nullptr || buffer == nullptr)
        return kStsNull;
    if (views < 5 || views > 40) return kStsBadArg;
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] < 4 || counts[v] > kMaxCount) return kStsBadArg;
    if (!(squareSize >= 1.1920929e-7f) || maxPoints < 4 || maxPoints > kMaxCount) return kStsBadArg;
    // A view above maxPoints would overrun the board-point block.
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] > maxPoints) return kStsBadArg;
    return 0;
}

int32_t QXBI_CameraParaEstimate_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                       int32_t maxPoints, int32_t views, float K[9], float dist[5], float* poses,
                                       float* viewErr, float* rms, void* buffer, float squareSize) {
    const int32_t s =
        checkEstimateArgs(boardIds, image, counts, maxPoints, views, K, dist, poses, rms, buffer, squareSize);
    if (s != 0) return s;
    if (!aligned8(buffer)) return kStsAlign;
    return _QXBI_CameraParaEstimate_32f_v2(boardIds, image, counts, maxPoints, views, K, dist, poses, viewErr, rms,
                                           buffer, squareSize);
}

int32_t QXBI_CameraParaEstimateFixPara_32f_v2(const int32_t* boardIds, const float* image, const int32_t* counts,
                                              int32_t maxPoints, int32_t views, const float Kfix[9],
                                              const uint32_t kfixFlags[9], const float distFix[5],
                                              const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses,
                                              float* viewErr, float* rms, void* buffer, float squareSize) {
    // Every null pointer, the fixed arrays included, comes before the range
    // checks.
    if (Kfix == nullptr || kfixFlags == nullptr || distFix == nullptr || distFixFlags == nullptr) return kStsNull;
    const int32_t s =
        checkEstimateArgs(boardIds, image, counts, maxPoints, views, K, dist, poses, rms, buffer, squareSize);
    if (s != 0) return s;
    if (!aligned8(buffer)) return kStsAlign;
    return _QXBI_CameraParaEstimateFixPara_32f_v2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags, distFix,
                                                  distFixFlags, K, dist, poses, viewErr, rms, buffer, squareSize);
}

static uint64_t extrinsStartBytes(int32_t n) {
    uint64_t dlt = 0, svd = 0;
    PRCV_FUNDAM_FindHomographyDLT_BufferSize_32f(n, &dlt);
    PRM_MATRIX_SVD_BufferSize_64f(3, 3, &svd);
    uint64_t need = dlt > svd ? dlt : svd;
    return need > 64 ? need : 64;  // also 2 x 3 pivot indices of the inversion
}

int32_t _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(int32_t n, uint64_t* bytes) {
    const int32_t size[2] = {n, 1};
    uint64_t opti = 0;
    const int32_t s = QXBI_MONO_CALIB_OPTI_BufferSize(size, &opti);
    if (s != 0) return s;
    // The homography fit, the inversion and the SVD run at the start of the
    // same buffer before the optimiser is built there.
    const uint64_t start = extrinsStartBytes(n);
    if (bytes) *bytes = opti > start ? opti : start;
    return 0;
}

// The start pose of a board far from its own origin, fitted on its copy
// moved by `shift` (the centroid rounded to float): the direct homography of
// the caller's far points in single precision can miss the view by tens of
// pixels. The copy lives in the buffer past the homography fit's and the
// SVD's work, where the optimiser's graph later goes (false where the
// buffer's size leaves no room). T receives the pose of the caller's board.
bool movedBoardStart(const float* board, const float* image, int32_t n, const double* Kinv, const double* shift,
                     double* T, void* buffer) {
    uint64_t total = 0;
    if (_QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, &total) != 0) return false;
    const uint64_t at = (extrinsStartBytes(n) + 63) / 64 * 64;
    if (at > total || 8 * static_cast<uint64_t>(n) > total - at) return false;
    float* moved = reinterpret_cast<float*>(static_cast<uint8_t*>(buffer) + at);
    for (int64_t k = 0; k < 2 * static_cast<int64_t>(n); ++k) moved[k] = static_cast<float>(board[k] - shift[k % 2]);
    float Hf[9];
    if (PRCV_FUNDAM_FindHomographyDLT_Process_32f(moved, image, n, Hf, buffer) != 0) return false;
    double H[9];
    for (int i = 0; i < 9; ++i) H[i] = Hf[i];
    if (poseFromHomography(H, Kinv, moved, n, T, buffer) != 0) return false;
    for (int r = 0; r < 3; ++r) T[4 * r + 3] -= T[4 * r] * shift[0] + T[4 * r + 1] * shift[1];
    return allFinite(T, 16);
}

int32_t _QXBI_CameraExtrinsEstimateErr_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                              const float dist[5], float pose[16], float* err, void* buffer) {
    const double camera[9] = {K[0], K[4], K[2], K[5], dist[0], dist[1], dist[2], dist[3], dist[4]};
    const uint32_t flags[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    float Hf[9];
    int32_t s = PRCV_FUNDAM_FindHomographyDLT_Process_32f(board, image, n, Hf, buffer);
    if (s != 0) return s;
    double H[9];
    for (int i = 0; i < 9; ++i) H[i] = Hf[i];
    double Kinv[9] = {camera[0], 0, camera[2], 0, camera[1], camera[3], 0, 0, 1};
    const QXB_ALG_STATUS is = QXBM_Invert_64f_I(Kinv, 3, QXBI_SIZE{3, 3}, static_cast<uint32_t*>(buffer));
    if (is != QXB_STS_OK) return static_cast<int32_t>(is);
    double start[16];
    s = poseFromHomography(H, Kinv, board, n, start, buffer);
    if (s != 0) return s;
    double start0[16];
    std::memcpy(start0, start, sizeof(start0));
    const int32_t counts[1] = {n};
    const QXBI_MONO_CALIB_OPTI_INPUT in = {image, board, counts, 1, 0, camera, flags, start};
    double camOut[9];
    void* out[2] = {camOut, start};
    s = monoOptiChecked(&in, out, &kEstimateCfg, buffer, false);
    if (s != 0) return s;
    if (!allFinite(start, 16)) return kStsErr;
    float poseF[16];
    for (int i = 0; i < 16; ++i) poseF[i] = static_cast<float>(start[i]);
    float e = 0;
    QXBI_Common_reporject_rms_f32(K, dist, image, board, n, poseF, &e);
    // A camera at the edge of the float range (fx 3e38) can leave a finite
    // pose whose squared residuals sum beyond the float range (its error is
    // some 1e19 pixels or more): no result.
    if (!std::isfinite(e) || !(static_cast<double>(e) * e * n <= FLT_MAX)) return kStsErr;
    // A further run from another start, on the board scaled by 2^-scaleExp,
    // replaces the result only where it reaches a clearly smaller error, so a
    // converged pose is kept.
    auto tryStart = [&](const double* from, int scaleExp, bool (*better)(float, float), const double* shift = nullptr) {
        double runPose[16];
        if (!allFinite(from, 16) ||
            optimiseScaledView(board, image, n, camera, flags, from, scaleExp, runPose, buffer, shift) != 0 ||
            !allFinite(runPose, 16))
            return;
        float poseR[16];
        for (int i = 0; i < 16; ++i) poseR[i] = static_cast<float>(runPose[i]);
        float eR = 0;
        QXBI_Common_reporject_rms_f32(K, dist, image, board, n, poseR, &eR);
        if (better(eR, e)) {
            std::memcpy(poseF, poseR, sizeof(poseF));
            e = eR;
        }
    };
    // Far from the camera the run above may stop short of the optimum: the
    // same start on the board scaled to unit distance.
    const double tn = std::sqrt(start0[3] * start0[3] + start0[7] * start0[7] + start0[11] * start0[11]);
    const bool distant = tn >= kRescaledRunFrom && std::isfinite(tn);
    if (distant) tryStart(start0, std::ilogb(tn), clearlySmallerError);
    // The run above stops short there also when its error is already below
    // 1e-3 px (exact views 1e4 to 1e5 units of length away came back up to
    // 1.4e-5 rad off): the same optimisation continued from its own result on
    // the scaled board, kept whenever it lowers the error.
    if (distant) tryStart(start, std::ilogb(tn), smallerError);
    // Nearer than that the first run can also stop short of the optimum on
    // a small, nearly affine view: exact views of the 11 x 8 board 50 px wide
    // under k1 = -0.28 stopped at 0.20 px, and the other planar pose of that
    // result then ended on the mirrored tilt (0.067 px, 22 degrees off). The
    // run is continued from its own result; a converged run cannot lower its
    // error clearly and keeps its bits.
    if (!distant) tryStart(start, 0, clearlySmallerError);
    // The other planar pose as a further start.
    double alt[16];
    otherPlanarPose(start, board, n, alt);
    tryStart(alt, distant ? std::ilogb(tn) : 0, clearlySmallerError);
    // A board far from its own origin: the start fitted on the board moved
    // by its centroid (movedBoardStart; else the first start), optimised on
    // that moved board and scaled by the start's distance from it (exact
    // views of the 11 x 8 board at 30000 squares came back 77 px off).
    double shift[2];
    if (farFromOrigin(board, n, shift)) {
        shift[0] = static_cast<float>(shift[0]);
        shift[1] = static_cast<float>(shift[1]);
        double startM[16];
        const double* from = movedBoardStart(board, image, n, Kinv, shift, startM, buffer) ? startM : start0;
        double tm2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double t = from[4 * r + 3] + from[4 * r] * shift[0] + from[4 * r + 1] * shift[1];
            tm2 += t * t;
        }
        const double tm = std::sqrt(tm2);
        tryStart(from, tm >= kRescaledRunFrom && std::isfinite(tm) ? std::ilogb(tm) : 0, clearlySmallerError, shift);
    }
    // The optimiser can end on the mirror image of the pose (R diag(-1, -1,
    // 1), -t), which projects every point to the same pixel but puts the
    // board behind the camera (exact views of a board 30000 squares from its
    // origin came back so). The result takes the sign rule of the start: the
    // board points' centroid in front. Negating floats is exact, and the
    // error is the same for both.
    double c[2] = {0, 0};
    for (int32_t k = 0; k < n; ++k) {
        c[0] += board[2 * k];
        c[1] += board[2 * k + 1];
    }
    c[0] /= n;
    c[1] /= n;
    if (poseF[8] * c[0] + poseF[9] * c[1] + static_cast<double>(poseF[11]) < 0.0) {
        for (int r = 0; r < 3; ++r) {
            poseF[4 * r] = -poseF[4 * r];
            poseF[4 * r + 1] = -poseF[4 * r + 1];
            poseF[4 * r + 3] = -poseF[4 * r + 3];
        }
    }
    std::memcpy(pose, poseF, sizeof(poseF));
    if (err != nullptr) *err = e;
    return 0;
}

int32_t _QXBI_CameraExtrinsEstimate_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                           const float dist[5], float pose[16], void* buffer) {
    return _QXBI_CameraExtrinsEstimateErr_32f_v2(board, image, n, K, dist, pose, nullptr, buffer);
}

int32_t QXBI_CameraExtrinsEstimateBufferSize_32f_v2(int32_t n, uint64_t* bytes) {
    if (n < 4 || n > kMaxCount) return kStsBadArg;
    if (bytes == nullptr) return kStsNull;
    return _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(n, bytes);
}

int32_t QXBI_CameraExtrinsEstimateErr_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                             const float dist[5], float pose[16], float* err, void* buffer) {
    if (board == nullptr || image == nullptr || err == nullptr || buffer == nullptr || K == nullptr ||
        dist == nullptr || pose == nullptr)
        return kStsNull;
    if (n < 4 || n > kMaxCount) return kStsBadArg;
    if (!aligned8(buffer)) return kStsAlign;
    return _QXBI_CameraExtrinsEstimateErr_32f_v2(board, image, n, K, dist, pose, err, buffer);
}

int32_t QXBI_CameraExtrinsEstimate_32f_v2(const float* board, const float* image, int32_t n, const float K[9],
                                          const float dist[5], float pose[16], void* buffer) {
    if (board == nullptr || image == nullptr || K == nullptr || dist == nullptr || pose == nullptr || buffer == nullptr)
        return kStsNull;
    if (n < 4 || n > kMaxCount) return kStsBadArg;
    if (!aligned8(buffer)) return kStsAlign;
    return _QXBI_CameraExtrinsEstimateErr_32f_v2(board, image, n, K, dist, pose, nullptr, buffer);
}

}  // extern "C"

extern "C" {

int32_t QXBI_Correct_Calib_init_BufferSize(const int32_t size[2], uint64_t* bytes) {
    if (size == nullptr) return kStsNull;
    if (size[0] < 6 || size[1] < 5) return kStsBadArg;
    if (bytes == nullptr) return kStsNull;
    InitLayout L;
    const ScratchCarver c = carveInit(nullptr, int64_t{size[0]} + 2, size[1], &L);
    if (c.overflow()) return kStsOverflow;
    *bytes = c.bytes();
    return 0;
}

int32_t QXBI_Correct_Calib_init_Process(const QXBI_CORRECT_CALIB_INIT_INPUT* in, void* out[4], void* buffer) {
    if (in == nullptr) return kStsNull;
    const int32_t views = in->views;
    if (views < 6 || in->countA < 5 || in->countB < 5) return kStsBadArg;
    if (in->board == nullptr || in->image == nullptr) return kStsNull;
    if (in->counts == nullptr || in->imageA == nullptr || in->boardA == nullptr || in->imageB == nullptr ||
        in->boardB == nullptr || in->fixValues == nullptr || in->fixFlags == nullptr)
        return kStsNull;
    int32_t maxCount = in->countA > in->countB ? in->countA : in->countB;
    for (int32_t v = 0; v < views; ++v) {
        if (in->counts[v] < 4 || in->counts[v] > kMaxCount) return kStsBadArg;
        if (in->counts[v] > maxCount) maxCount = in->counts[v];
    }
    if (out == nullptr || out[0] == nullptr || out[1] == nullptr || out[2] == nullptr || out[3] == nullptr)
        return kStsNull;
    if (buffer == nullptr) return kStsNull;
    if (!aligned8(buffer)) return kStsAlign;
    InitLayout L;
    carveInit(static_cast<uint8_t*>(buffer), int64_t{views} + 2, maxCount, &L);
    PackedPlanes pp{in->board,
                    in->image,
                    in->counts,
                    views,
                    {in->boardA, in->boardB},
                    {in->imageA, in->imageB},
                    {in->countA, in->countB}};
    double* poses = static_cast<double*>(out[1]);
    return initPlanes(
        views + 2,
        [&](int32_t v, MonoPlane* p) {
            pp.locate(v, &p->board, &p->image, &p->count);
            p->pose = v < views ? poses + 16 * v : static_cast<double*>(out[2 + (v - views)]);
        },
        in->fixValues, in->fixFlags, static_cast<double*>(out[0]), L);
}

int32_t QXBI_Correct_Calib_opti_BufferSize(const int32_t size[2], uint64_t* bytes) {
    if (size == nullptr) return kPrNull;
    // The views and the two extra boards are counted in int32.
    if (size[1] < 5 || size[1] > INT32_MAX - 2 || size[0] < 4) return kPrBadValue;
    if (bytes == nullptr) return kPrNull;
    uint64_t p = 0, sc = 0;
    const int32_t s = optiSizes(size[0], size[1] + 2, true, &p, &sc);
    if (s != 0) return s;
    *bytes = p + sc;
    return 0;
}

}  // extern "C"

namespace {

// QXBI_Correct_Calib_opti_Process; with `continuations` above 0 the
// optimisation then goes on while it still moves, as in monoOpti.
int32_t correctOpti(const QXBI_CORRECT_CALIB_OPTI_INPUT* in, void* out[4], const QXBI_MONO_CALIB_OPTI_CFG* cfg,
                    void* buffer, int continuations) {
    constexpr double kEps = 1.1920928955078125e-7;
    if (in == nullptr) return kPrNull;
    const int32_t views = in->views;
    if (views < 5 || in->countA < 4 || in->countB < 4) return kPrBadValue;
    if (!(in->distance >= kEps) || !(in->tolerance >= kEps) || !(in->weightFactor >= kEps)) return kPrBadValue;
    if (in->imageA == nullptr || in->boardA == nullptr || in->imageB == nullptr || in->boardB == nullptr ||
        in->image == nullptr || in->board == nullptr)
        return kPrNull;
    if (in->counts == nullptr || in->poseA == nullptr || in->poseB == nullptr || in->poses == nullptr ||
        in->camera == nullptr || in->fixFlags == nullptr)
        return kPrNull;
    int32_t maxCount = in->countA > in->countB ? in->countA : in->countB;
    int64_t edges = static_cast<int64_t>(in->countA) + in->countB;
    for (int32_t v = 0; v < views; ++v) {
        if (in->counts[v] < 4) return kPrBadValue;
        if (in->counts[v] > maxCount) maxCount = in->counts[v];
        edges += in->counts[v];
    }
    if (out == nullptr || out[0] == nullptr || out[1] == nullptr || out[2] == nullptr || out[3] == nullptr ||
        cfg == nullptr || buffer == nullptr)
        return kPrNull;
    // Centre of A's board points, in single precision.
    float minX = in->boardA[0], maxX = minX, minY = in->boardA[1], maxY = minY;
    for (int32_t k = 1; k < in->countA; ++k) {
        const float x = in->boardA[2 * k], y = in->boardA[2 * k + 1];
        minX = x < minX ? x : minX;
        maxX = x > maxX ? x : maxX;
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
    }
    DistEdgeSpec dist;
    dist.X[0] = (minX + maxX) / 2.0f;
    dist.X[1] = (minY + maxY) / 2.0f;
    dist.X[2] = 0.0;
    dist.d = in->distance;
    dist.w = std::sqrt(2.0 * static_cast<double>(edges)) * in->weightFactor / in->tolerance;
    PackedPlanes pp{in->board,
                    in->image,
                    in->counts,
                    views,
                    {in->boardA, in->boardB},
                    {in->imageA, in->imageB},
                    {in->countA, in->countB}};
    double* outPoses = static_cast<double*>(out[2]);
    double* outCam = static_cast<double*>(out[3]);
    auto outOf = [&](int32_t v) { return v < views ? outPoses + 16 * v : static_cast<double*>(out[v - views]); };
    const double farthest = farthestStart(
        views + 2, [&](int32_t v) { return v < views ? in->poses + 16 * v : (v == views ? in->poseA : in->poseB); });
    int32_t s = optiPlanes(
        views + 2, maxCount,
        [&](int32_t v, OptiPlane* p) {
            pp.locate(v, &p->board, &p->image, &p->count);
            if (v < views) {
                p->start = in->poses + 16 * v;
                p->out = outPoses + 16 * v;
            } else {
                p->start = v == views ? in->poseA : in->poseB;
                p->out = static_cast<double*>(out[v - views]);
            }
        },
        in->camera, in->fixFlags, &dist, *cfg, buffer, outCam);
    if (s != 0) return s;
    auto locate = [&](int32_t v, const float** board, const float** image, int32_t* n) {
        pp.locate(v, board, image, n);
    };
    auto currentPose = [&](int32_t v, double* T) {
        std::memcpy(T, outOf(v), 16 * sizeof(double));
        return 0;
    };
    // A distance edge much stiffer than the reprojection edges (a tolerance
    // far below the length unit, or a large weight factor) stalls the
    // optimiser: it damps every parameter by the same amount, which the
    // edge's curvature sets, so the camera hardly leaves the point where the
    // distance was first met (exact views with tolerance 1e-5 ended 5.6 px
    // off in cx, with weight factor 1e6 19 px off). A further run with the
    // edge at the weight of a unit tolerance and factor, from this result,
    // then the run with the caller's edge from that one, replaces the result
    // only where its error is clearly smaller, so a result at the optimum
    // keeps its bits. Sets of more views than a calibration takes are not
    // run again (the soft run's result is held on the stack).
    const double softWeight = std::sqrt(2.0 * static_cast<double>(edges));
    if (dist.w > softWeight && views <= kMaxRetryViews) {
        DistEdgeSpec softDist = dist;
        softDist.w = softWeight;
        double softCam[9];
        double softPoses[16 * (kMaxRetryViews + 2)];
        const float before = planesError(views + 2, locate, outCam, &dist, currentPose);
        const int32_t soft = optiPlanes(
            views + 2, maxCount,
            [&](int32_t v, OptiPlane* p) {
                pp.locate(v, &p->board, &p->image, &p->count);
                p->start = outOf(v);
                p->out = softPoses + 16 * v;
            },
            outCam, in->fixFlags, &softDist, *cfg, buffer, softCam);
        if (soft == 0)
            optiPlanes(
                views + 2, maxCount,
                [&](int32_t v, OptiPlane* p) {
                    pp.locate(v, &p->board, &p->image, &p->count);
                    p->start = softPoses + 16 * v;
                    p->out = outOf(v);
                },
                softCam, in->fixFlags, &dist, *cfg, buffer, outCam,
                [&](const double* cam, auto poseOf) {
                    return clearlySmallerError(planesError(views + 2, locate, cam, &dist, poseOf), before);
                });
    }
    // A run of `runCfg` from the result so far, on the board scaled by 2^-e
    // with the distance edge's point and distance scaled alike and its weight
    // by 2^e, so that its residual keeps its value.
    auto runFromResult = [&](const QXBI_MONO_CALIB_OPTI_CFG& runCfg, int e, auto accept) {
        DistEdgeSpec scaledDist = dist;
        for (double& x : scaledDist.X) x = std::ldexp(x, -e);
        scaledDist.d = std::ldexp(dist.d, -e);
        scaledDist.w = std::ldexp(dist.w, e);
        return optiPlanes(
            views + 2, maxCount,
            [&](int32_t v, OptiPlane* p) {
                pp.locate(v, &p->board, &p->image, &p->count);
                p->start = outOf(v);
                p->out = outOf(v);
                if (e != 0) {
                    p->boardScale = std::ldexp(1.0, -e);
                    p->tExp = e;
                }
            },
            outCam, in->fixFlags, &scaledDist, runCfg, buffer, outCam, accept);
    };
    const bool far = needsFarRerun(farthest);
    const int e = far ? std::ilogb(farthest) : 0;
    if (far) {
        // Far from the camera: a further run from this result on the scaled
        // board (see monoOpti). It replaces the result wherever its error is
        // smaller.
        const float before = planesError(views + 2, locate, outCam, &dist, currentPose);
        runFromResult(*cfg, e, [&](const double* cam, auto poseOf) {
            return smallerError(planesError(views + 2, locate, cam, &dist, poseOf), before);
        });
    }
    continueWhileMoving(
        continuations, *cfg, [&]() { return planesError(views + 2, locate, outCam, &dist, currentPose); },
        [&](const QXBI_MONO_CALIB_OPTI_CFG& runCfg, auto decide) {
            runFromResult(runCfg, e, [&](const double* cam, auto poseOf) {
                return decide(planesError(views + 2, locate, cam, &dist, poseOf));
            });
        });
    return 0;
}

}  // namespace

extern "C" {

int32_t QXBI_Correct_Calib_opti_Process(const QXBI_CORRECT_CALIB_OPTI_INPUT* in, void* out[4],
                                        const QXBI_MONO_CALIB_OPTI_CFG* cfg, void* buffer) {
    return correctOpti(in, out, cfg, buffer, 0);
}

}  // extern "C"

namespace {

struct CorrectLayout {
    float* board;
    float* boardA;
    float* boardB;
    double* poses;
    double* poseA;
    double* poseB;
    double* camera;
    void* shared;
};

int32_t carveCorrect(uint8_t* base, int32_t views, int32_t maxPoints, CorrectLayout* L, uint64_t* bytes) {
    uint64_t sharedBytes = 0;
    const int32_t s = sharedStageBytes(QXBI_Correct_Calib_init_BufferSize, QXBI_Correct_Calib_opti_BufferSize, views,
                                       maxPoints, &sharedBytes);
    if (s != 0) return s;
    ScratchCarver c(base);
    L->board = c.take<float>(2 * countOf(views), countOf(maxPoints));
    L->boardA = c.take<float>(2, countOf(maxPoints));
    L->boardB = c.take<float>(2, countOf(maxPoints));
    L->poses = c.take<double>(16, countOf(views));
    L->poseA = c.take<double>(16);
    L->poseB = c.take<double>(16);
    L->camera = c.take<double>(9);
    L->shared = c.take<uint8_t>(sharedBytes);
    if (c.overflow()) return kStsOverflow;
    if (bytes) *bytes = c.bytes();
    return 0;
}

void idsToBoard(const int32_t* ids, int64_t n, float square, float* board) {
    for (int64_t i = 0; i < 2 * n; ++i) board[i] = static_cast<float>(ids[i]) * square;
}

}  // namespace

extern "C" {

int32_t _QXBI_CameraCorrectParaEstimate_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes) {
    CorrectLayout L;
    uint64_t size = 0;
    const int32_t s = carveCorrect(nullptr, views, maxPoints, &L, &size);
    if (s != 0) return s;
    if (bytes) *bytes = size;
    return 0;
}

}  // extern "C"

namespace {

int32_t estimateCorrect(const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints,
                        int32_t views, const int32_t* boardIdsA, const float* imageA, int32_t countA,
                        const int32_t* boardIdsB, const float* imageB, int32_t countB, const float Kfix[9],
                        const uint32_t kfixFlags[9], const float distFix[5], const uint32_t distFixFlags[5], float K[9],
                        float dist[5], float* poses, float poseA[16], float poseB[16], float* viewErr, float* rms,
                        void* buffer, float squareSize, float distance, float tolerance, float weightFactor,
                        bool nearOrigin = false) {
    CorrectLayout L;
    int32_t s = carveCorrect(static_cast<uint8_t*>(buffer), views, maxPoints, &L, nullptr);
    if (s != 0) return s;
    int64_t total = 0;
    for (int32_t v = 0; v < views; ++v) total += counts[v];
    // With `nearOrigin` every stage runs on the boards with their far views
    // (A and B included) moved near their origin: the distance edge's point,
    // the centre of A's points, moves with A, and B moves within its plane,
    // so the height of the one over the other does not change.
    if (nearOrigin) {
        nearOriginBoardPoints(boardIds, counts, views, squareSize, L.board);
        nearOriginBoardPoints(boardIdsA, &countA, 1, squareSize, L.boardA);
        nearOriginBoardPoints(boardIdsB, &countB, 1, squareSize, L.boardB);
    } else {
        idsToBoard(boardIds, total, squareSize, L.board);
        idsToBoard(boardIdsA, countA, squareSize, L.boardA);
        idsToBoard(boardIdsB, countB, squareSize, L.boardB);
    }
    const float fixValues[9] = {Kfix[0],    Kfix[4],    Kfix[2],    Kfix[5],   distFix[0],
                                distFix[1], distFix[2], distFix[3], distFix[4]};
    const uint32_t fixFlags[9] = {kfixFlags[0],    kfixFlags[4],    kfixFlags[2],    kfixFlags[5],   distFixFlags[0],
                                  distFixFlags[1], distFixFlags[2], distFixFlags[3], distFixFlags[4]};
    const QXBI_CORRECT_CALIB_INIT_INPUT initIn = {views,  0, imageA,  L.boardA, countA, 0,         imageB,  L.boardB,
                                                  countB, 0, L.board, image,    counts, fixValues, fixFlags};
    void* initOut[4] = {L.camera, L.poses, L.poseA, L.poseB};
    s = QXBI_Correct_Calib_init_Process(&initIn, initOut, L.shared);
    if (s != 0) return s;
    if (!positiveFocal(L.camera)) return kStsErr;
    const QXBI_CORRECT_CALIB_OPTI_INPUT optiIn = {
        views,   0,     imageA,  L.boardA, countA,   0,       L.poseA,  imageB,   L.boardB,  countB,      0,
        L.poseB, image, L.board, counts,   L.camera, L.poses, fixFlags, distance, tolerance, weightFactor};
    void* optiOut[4] = {L.poseA, L.poseB, L.poses, L.camera};
    s = correctOpti(&optiIn, optiOut, &kEstimateCfg, L.shared, kContinuationRuns);
    if (s != 0) return s;
    if (nearOrigin) {
        posesToCallerBoard(boardIds, counts, views, squareSize, L.poses);
        posesToCallerBoard(boardIdsA, &countA, 1, squareSize, L.poseA);
        posesToCallerBoard(boardIdsB, &countB, 1, squareSize, L.poseB);
        idsToBoard(boardIds, total, squareSize, L.board);
        idsToBoard(boardIdsA, countA, squareSize, L.boardA);
        idsToBoard(boardIdsB, countB, squareSize, L.boardB);
    }
    if (!allFinite(L.camera, 9) || !allFinite(L.poses, 16 * static_cast<int64_t>(views)) || !allFinite(L.poseA, 16) ||
        !allFinite(L.poseB, 16) || !positiveFocal(L.camera))
        return kStsErr;

    // Float results and errors in scratch; outputs written once, on success.
    float Kf[9], distf[5];
    cameraToK(L.camera, Kf, distf);
    float* posesF = static_cast<float*>(L.shared);
    float* poseAF = posesF + 16 * static_cast<int64_t>(views);
    float* poseBF = poseAF + 16;
    float* errF = poseBF + 16;
    for (int64_t i = 0; i < 16 * static_cast<int64_t>(views); ++i) posesF[i] = static_cast<float>(L.poses[i]);
    for (int i = 0; i < 16; ++i) {
        poseAF[i] = static_cast<float>(L.poseA[i]);
        poseBF[i] = static_cast<float>(L.poseB[i]);
    }
    double sumSq = 0, sumN = 0;
    int64_t off = 0;
    for (int32_t v = 0; v < views + 2; ++v) {
        const float* img = v < views ? image + 2 * off : (v == views ? imageA : imageB);
        const float* brd = v < views ? L.board + 2 * off : (v == views ? L.boardA : L.boardB);
        const int32_t n = v < views ? counts[v] : (v == views ? countA : countB);
        const float* pose = v < views ? posesF + 16 * v : (v == views ? poseAF : poseBF);
        QXBI_Common_reporject_rms_f32(Kf, distf, img, brd, n, pose, &errF[v]);
        if (!std::isfinite(errF[v])) return kStsErr;
        sumSq += static_cast<double>(errF[v]) * errF[v] * n;
        sumN += n;
        if (v < views) off += counts[v];
    }
    const float rmsAll = static_cast<float>(std::sqrt(sumSq / sumN));
    std::memcpy(K, Kf, sizeof(Kf));
    std::memcpy(dist, distf, sizeof(distf));
    std::memcpy(poses, posesF, 16 * sizeof(float) * static_cast<size_t>(views));
    std::memcpy(poseA, poseAF, 16 * sizeof(float));
    std::memcpy(poseB, poseBF, 16 * sizeof(float));
    if (viewErr != nullptr) std::memcpy(viewErr, errF, sizeof(float) * static_cast<size_t>(views + 2));
    *rms = rmsAll;
    return 0;
}

}  // namespace

extern "C" {

// As in the plain estimation, the homography fits of the start refused square
// sizes far from the board's scale (a length unit of 1e6 and more) although
// the views are exact. Where the plain estimation refuses, it runs once more
// with the square size, the measured distance and its tolerance scaled by the
// power of two 2^-e that brings the square size into [1, 2): the distance
// residual divided by the tolerance is the same, the camera and the
// distortion do not depend on the unit, and the pose translations scale back
// exactly by 2^e.
int32_t _QXBI_CameraCorrectParaEstimateFixPara_32f(
    const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
    const int32_t* boardIdsA, const float* imageA, int32_t countA, const int32_t* boardIdsB, const float* imageB,
    int32_t countB, const float Kfix[9], const uint32_t kfixFlags[9], const float distFix[5],
    const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses, float poseA[16], float poseB[16],
    float* viewErr, float* rms, void* buffer, float squareSize, float distance, float tolerance, float weightFactor) {
    const int32_t s = estimateCorrect(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA, boardIdsB,
                                      imageB, countB, Kfix, kfixFlags, distFix, distFixFlags, K, dist, poses, poseA,
                                      poseB, viewErr, rms, buffer, squareSize, distance, tolerance, weightFactor);
    if ((s == 0 || s == kStsErr || s == kPrBadValue) && views >= 1 && views <= kMaxRetryViews && countA >= 1 &&
        countA <= maxPoints && countB >= 1 && countB <= maxPoints &&
        (anyFarView(boardIds, counts, views, maxPoints) || anyFarView(boardIdsA, &countA, 1, maxPoints) ||
         anyFarView(boardIdsB, &countB, 1, maxPoints))) {
        // As in the plain estimation: boards far from their origin run again
        // moved near it; that result is taken where the plain one failed, or
        // where its error is clearly smaller.
        float Km[9], distM[5], rmsM = 0, poseAM[16], poseBM[16];
        float posesM[16 * kMaxRetryViews], errM[kMaxRetryViews + 2];
        if (estimateCorrect(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA, boardIdsB, imageB,
                            countB, Kfix, kfixFlags, distFix, distFixFlags, Km, distM, posesM, poseAM, poseBM, errM,
                            &rmsM, buffer, squareSize, distance, tolerance, weightFactor, true) == 0 &&
            (s != 0 || clearlySmallerError(rmsM, *rms))) {
            std::memcpy(K, Km, sizeof(Km));
            std::memcpy(dist, distM, sizeof(distM));
            std::memcpy(poses, posesM, 16 * sizeof(float) * static_cast<size_t>(views));
            std::memcpy(poseA, poseAM, sizeof(poseAM));
            std::memcpy(poseB, poseBM, sizeof(poseBM));
            if (viewErr != nullptr) std::memcpy(viewErr, errM, sizeof(float) * static_cast<size_t>(views + 2));
            *rms = rmsM;
            return 0;
        }
    }
    if (s != kStsErr || !(squareSize >= FLT_MIN) || !std::isfinite(squareSize)) return s;
    const int e = std::ilogb(squareSize);
    if (e == 0 || views < 1 || views > kMaxRetryViews) return s;
    float Kr[9], distR[5], rmsR = 0, poseAR[16], poseBR[16];
    float posesR[16 * kMaxRetryViews], errR[kMaxRetryViews + 2];
    if (estimateCorrect(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA, boardIdsB, imageB, countB,
                        Kfix, kfixFlags, distFix, distFixFlags, Kr, distR, posesR, poseAR, poseBR, errR, &rmsR, buffer,
                        std::ldexp(squareSize, -e), std::ldexp(distance, -e), std::ldexp(tolerance, -e),
                        weightFactor) != 0)
        return s;
    for (int32_t v = 0; v < views + 2; ++v) {
        float* T = v < views ? posesR + 16 * v : (v == views ? poseAR : poseBR);
        for (int r = 0; r < 3; ++r) {
            T[4 * r + 3] = std::ldexp(T[4 * r + 3], e);
            if (!std::isfinite(T[4 * r + 3])) return s;  // a translation beyond the float range
        }
    }
    std::memcpy(K, Kr, sizeof(Kr));
    std::memcpy(dist, distR, sizeof(distR));
    std::memcpy(poses, posesR, 16 * sizeof(float) * static_cast<size_t>(views));
    std::memcpy(poseA, poseAR, sizeof(poseAR));
    std::memcpy(poseB, poseBR, sizeof(poseBR));
    if (viewErr != nullptr) std::memcpy(viewErr, errR, sizeof(float) * static_cast<size_t>(views + 2));
    *rms = rmsR;
    return 0;
}

int32_t _QXBI_CameraCorrectParaEstimate_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                            int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                            const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                            const float* imageB, int32_t countB, float K[9], float dist[5],
                                            float* poses, float poseA[16], float poseB[16], float* viewErr, float* rms,
                                            void* buffer, float squareSize, float distance, float tolerance,
                                            float weightFactor) {
    const float Kfix[9] = {};
    const uint32_t kfixFlags[9] = {};
    const float distFix[5] = {};
    const uint32_t distFixFlags[5] = {};
    return _QXBI_CameraCorrectParaEstimateFixPara_32f(boardIds, image, counts, maxPoints, views, boardIdsA, imageA,
                                                      countA, boardIdsB, imageB, countB, Kfix, kfixFlags, distFix,
                                                      distFixFlags, K, dist, poses, poseA, poseB, viewErr, rms, buffer,
                                                      squareSize, distance, tolerance, weightFactor);
}

int32_t QXBI_CameraCorrectParaEstimate_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes) {
    if (views < 1) return kStsBadArg;
    if (maxPoints < 4 || maxPoints > kMaxCount) return kStsBadArg;
    if (bytes == nullptr) return kPrNull;
    return _QXBI_CameraCorrectParaEstimate_BufferSize(views, maxPoints, bytes);
}

static int32_t checkCorrectArgs(const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints,
                                int32_t views, const int32_t* boardIdsA, const float* imageA, int32_t countA,
                                const int32_t* boardIdsB, const float* imageB, int32_t countB, const float* K,
                                const float* dist, const float* poses, const float* poseA, const float* poseB,
                                const float* rms, const void* buffer, float squareSize) {
    if (boardIds == nullptr || image == nullptr || counts == nullptr || boardIdsA == nullptr || imageA == nullptr ||
        boardIdsB == nullptr || imageB == nullptr || K == nullptr || dist == nullptr || poses == nullptr ||
        poseA == nullptr || poseB == nullptr || rms == nullptr || buffer == nullptr)
        return kStsNull;
    if (views < 5 || views > 40) return kStsBadArg;
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] < 4 || counts[v] > kMaxCount) return kStsBadArg;
    if (!(squareSize >= 1.1920929e-7f) || maxPoints < 4 || maxPoints > kMaxCount) return kStsBadArg;
    // The scratch holds maxPoints points per view and per extra board.
    for (int32_t v = 0; v < views; ++v)
        if (counts[v] > maxPoints) return kStsBadArg;
    if (countA < 4 || countA > maxPoints || countB < 4 || countB > maxPoints) return kStsBadArg;
    if (!aligned8(buffer)) return kStsAlign;
    return 0;
}

int32_t QXBI_CameraCorrectParaEstimateFixPara_32f(
    const int32_t* boardIds, const float* image, const int32_t* counts, int32_t maxPoints, int32_t views,
    const int32_t* boardIdsA, const float* imageA, int32_t countA, const int32_t* boardIdsB, const float* imageB,
    int32_t countB, const float Kfix[9], const uint32_t kfixFlags[9], const float distFix[5],
    const uint32_t distFixFlags[5], float K[9], float dist[5], float* poses, float poseA[16], float poseB[16],
    float* viewErr, float* rms, void* buffer, float squareSize, float distance, float tolerance, float weightFactor) {
    if (Kfix == nullptr || kfixFlags == nullptr || distFix == nullptr || distFixFlags == nullptr) return kStsNull;
    const int32_t s = checkCorrectArgs(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA, boardIdsB,
                                       imageB, countB, K, dist, poses, poseA, poseB, rms, buffer, squareSize);
    if (s != 0) return s;
    return _QXBI_CameraCorrectParaEstimateFixPara_32f(boardIds, image, counts, maxPoints, views, boardIdsA, imageA,
                                                      countA, boardIdsB, imageB, countB, Kfix, kfixFlags, distFix,
                                                      distFixFlags, K, dist, poses, poseA, poseB, viewErr, rms, buffer,
                                                      squareSize, distance, tolerance, weightFactor);
}

int32_t QXBI_CameraCorrectParaEstimate_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                           int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                           const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                           const float* imageB, int32_t countB, float K[9], float dist[5], float* poses,
                                           float poseA[16], float poseB[16], float* viewErr, float* rms, void* buffer,
                                           float squareSize, float distance, float tolerance, float weightFactor) {
    const int32_t s = checkCorrectArgs(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA, boardIdsB,
                                       imageB, countB, K, dist, poses, poseA, poseB, rms, buffer, squareSize);
    if (s != 0) return s;
    return _QXBI_CameraCorrectParaEstimate_32f(boardIds, image, counts, maxPoints, views, boardIdsA, imageA, countA,
                                               boardIdsB, imageB, countB, K, dist, poses, poseA, poseB, viewErr, rms,
                                               buffer, squareSize, distance, tolerance, weightFactor);
}

int32_t _QXBI_CameraCorrect_BoardHeightErr(const float* imageA, const float* boardA, int32_t countA,
                                           const float* imageB, const float* boardB, int32_t countB, const float K[9],
                                           const float dist[5], float* height, float poseA[16], float poseB[16],
                                           void* buffer, uint32_t* pivots) {
    int32_t s = _QXBI_CameraExtrinsEstimateErr_32f_v2(boardA, imageA, countA, K, dist, poseA, nullptr, buffer);
    if (s != 0) return s;
    s = _QXBI_CameraExtrinsEstimateErr_32f_v2(boardB, imageB, countB, K, dist, poseB, nullptr, buffer);
    if (s != 0) return s;
    float Binv[16];
    std::memcpy(Binv, poseB, sizeof(Binv));
    const QXB_ALG_STATUS is = QXBM_Invert_32f_I(Binv, 4, QXBI_SIZE{4, 4}, pivots);
    if (is != QXB_STS_OK) return static_cast<int32_t>(is);
    // Row 2 of T = B^-1 A gives z in B's frame.
    float T[4];
    for (int c = 0; c < 4; ++c) {
        float acc = 0;
        for (int k = 0; k < 4; ++k) acc += Binv[8 + k] * poseA[4 * k + c];
        T[c] = acc;
    }
    double sum = 0;
    for (int32_t k = 0; k < countA; ++k) sum += T[0] * boardA[2 * k] + T[1] * boardA[2 * k + 1] + T[3];
    *height = static_cast<float>(std::fabs(sum) / (countA + 1.1920929e-7));
    return 0;
}

}  // extern "C"

namespace {

struct OriLayout {
    float* boardA;
    float* boardB;
    float* poses;
    uint32_t* pivots;
    void* shared;
};

int32_t carveOri(uint8_t* base, int32_t views, int32_t maxPoints, OriLayout* L, uint64_t* bytes) {
    uint64_t est = 0, single = 0;
    int32_t s = _QXBI_CameraParaEstimate_BufferSize_v2(views, maxPoints, &est);
    if (s != 0) return s;
    s = _QXBI_CameraExtrinsEstimateBufferSize_32f_v2(maxPoints, &single);
    if (s != 0) return s;
    ScratchCarver c(base);
    L->boardA = c.take<float>(2, countOf(maxPoints));
    L->boardB = c.take<float>(2, countOf(maxPoints));
    L->poses = c.take<float>(16, countOf(views));
    L->pivots = c.take<uint32_t>(8);
    L->shared = c.take<uint8_t>(est > single ? est : single);
    if (c.overflow()) return kStsOverflow;
    if (bytes) *bytes = c.bytes();
    return 0;
}

}  // namespace

extern "C" {

int32_t _QXBI_CameraCorrectParaEstimateOri_BufferSize(int32_t views, int32_t maxPoints, uint64_t* bytes) {
    OriLayout L;
    uint64_t size = 0;
    const int32_t s = carveOri(nullptr, views, maxPoints, &L, &size);
    if (s != 0) return s;
    if (bytes) *bytes = size;
    return 0;
}

int32_t _QXBI_CameraCorrectParaEstimateOri_32f(const int32_t* boardIds, const float* image, const int32_t* counts,
                                               int32_t maxPoints, int32_t views, const int32_t* boardIdsA,
                                               const float* imageA, int32_t countA, const int32_t* boardIdsB,
                                               const float* imageB, int32_t countB, float K[9], float dist[5],
                                               float* poses, float poseA[16], float poseB[16], void* reserved,
                                               float* rms, void* buffer, float squareSize, float distance) {
    (void)reserved;
    OriLayout L;
    int32_t s = carveOri(static_cast<uint8_t*>(buffer), views, maxPoints, &L, nullptr);
    if (s != 0) return s;
    idsToBoard(boardIdsA, countA, squareSize, L.boardA);
    idsToBoard(boardIdsB, countB, squareSize, L.boardB);
    float Kfix[9] = {};
    uint32_t kfixFlags[9] = {};
    const float distFix[5] = {};
    const uint32_t distFixFlags[5] = {};
    float Kc[9], distc[5], pA[16], pB[16], rmsc = 0, height = 0;
    // Every pass works in scratch and locals; the caller's arrays are written
    // once, after the last pass succeeded.
    auto pass = [&]() -> int32_t {
        int32_t st = _QXBI_CameraParaEstimateFixPara_32f_v2(boardIds, image, counts, maxPoints, views, Kfix, kfixFlags,
                                                            distFix, distFixFlags, Kc, distc, L.poses, nullptr, &rmsc,
                                                            L.shared, squareSize);
        if (st != 0) return st;
        return _QXBI_CameraCorrect_BoardHeightErr(imageA, L.boardA, countA, imageB, L.boardB, countB, Kc, distc,
                                                  &height, pA, pB, L.shared, L.pivots);
    };
    s = pass();
    if (s != 0) return s;
    for (int i = 0; i < 10; ++i) {
        const float e = std::fabs(height) - distance;
        if (e >= -1.0f && e <= 1.0f) break;
        const float ratio = std::fabs(distance) / (std::fabs(height) + 1.1920929e-7f);
        std::memcpy(Kfix, Kc, sizeof(Kfix));
        Kfix[0] = Kc[0] * ratio;
        std::memset(kfixFlags, 0, sizeof(kfixFlags));
        kfixFlags[0] = 1;
        s = pass();
        if (s != 0) return s;
    }
    std::memcpy(K, Kc, sizeof(Kc));
    std::memcpy(dist, distc, sizeof(distc));
    std::memcpy(poses, L.poses, 16 * sizeof(float) * static_cast<size_t>(views));
    std::memcpy(poseA, pA, sizeof(pA));
    std::memcpy(poseB, pB, sizeof(pB));
    *rms = rmsc;
    return 0;
}

}  // extern "C"
