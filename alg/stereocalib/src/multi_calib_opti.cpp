// Multi-camera calibration: bundle adjustment on the graph optimiser. One cam
// node and one se3 node per camera, one se3 node per board view, one calib_uv
// edge per observed board point, solved by the dense block mode.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "multi_calib_internal.h"
#include "prgo.h"
#include "pr_status.h"
#include "prmt_pose.h"
#include "qx_scratch.h"
#include "qx_spread.h"
#include "qxbi_multi_calib.h"

namespace qx::stereocalib {

namespace {

constexpr int32_t kNull = -21;
constexpr int32_t kBadValue = -26;

// The graph of A views, B points and C cameras: se3 ids 0..A+C, cam ids
// 0..C, calib_uv ids 0..ABC, the dense block solver only.
int32_t specFor(int32_t A, int32_t B, int32_t C, PRGO_SPEC* spec) {
    // A * B fits 62 bits; the third factor is checked before it is applied.
    if (A < 1 || B < 1 || C < 1) return kBadValue;
    const int64_t poses = static_cast<int64_t>(A) + C;
    const int64_t perCamera = static_cast<int64_t>(A) * B;
    if (poses > INT32_MAX || perCamera > INT32_MAX / C) return kBadValue;
    const int64_t edges = perCamera * C;
    std::memset(spec, 0, sizeof(*spec));
    spec->node[PRGO_NODE_SE3] = {static_cast<uint32_t>(poses), static_cast<int32_t>(poses), 0};
    spec->node[PRGO_NODE_CAM] = {static_cast<uint32_t>(C), C, 0};
    spec->edge[PRGO_EDGE_CALIB_UV] = {static_cast<uint32_t>(edges), static_cast<int32_t>(edges), 0};
    spec->nSolverMask = 2;
    return 0;
}

// Persistent block (at the buffer start) and scratch block, each rounded up
// to 128 bytes.
struct OptiLayout {
    PRGO_SPEC spec;
    uint64_t scratchOffset;
    uint64_t total;
};

// PR_STS_ERR_OVERFLOW when the two blocks do not fit 64 bits.
int32_t layoutFor(int32_t A, int32_t B, int32_t C, OptiLayout* L) {
    int32_t s = specFor(A, B, C, &L->spec);
    if (s != 0) return s;
    uint64_t p = 0, sc = 0;
    s = PRGO_BufferSize(&L->spec, &p, &sc);
    if (s != 0) return s;
    qx::common::ScratchCarver carver;
    carver.takeBytes(p);
    L->scratchOffset = carver.bytes();
    carver.takeBytes(sc);
    L->total = carver.bytes();
    return carver.overflow() ? PR_STS_ERR_OVERFLOW : 0;
}

int32_t graphInit(const OptiLayout& L, const QXBI_MULTI_CALIB_OPTI_CFG& cfg, void* buffer, PRGO_HANDLE* h) {
    PRGO_CFG g;
    std::memset(&g, 0, sizeof(g));
    g.nMode = 1;
    g.nMaxIter = cfg.maxIter;
    g.fStepStop = cfg.stepStop;
    g.fCostStop = cfg.costStop;
    g.fInitLambda = cfg.initLambda;
    g.fLambdaFactor = cfg.lambdaFactor;
    g.fMinLambda = cfg.minLambda;
    g.bVerbose = 0;
    uint8_t* base = static_cast<uint8_t*>(buffer);
    return PRGO_Init(&L.spec, &g, base, base + L.scratchOffset, h);
}

int32_t addCam(PRGO_HANDLE h, int32_t id, const double* v) {
    PRGO_NODE_cam n;
    std::memset(&n, 0, sizeof(n));
    n.h = {id, 0, PRGO_NODE_CAM, 0};
    std::memcpy(n.v, v, sizeof(n.v));
    return PRGO_Node_Add(h, &n, PRGO_NODE_CAM);
}

int32_t addPose(PRGO_HANDLE h, int32_t id, int32_t state, const PRMT_POSE_3D& pose) {
    PRGO_NODE_se3 n;
    std::memset(&n, 0, sizeof(n));
    n.h = {id, state, PRGO_NODE_SE3, 0};
    std::memcpy(n.pose, pose.v, sizeof(n.pose));
    return PRGO_Node_Add(h, &n, PRGO_NODE_SE3);
}

// The graph of A views, B points and C cameras in the work buffer, with the
// cameras' cam nodes (ids 0..C-1) from their nine intrinsics each.
int32_t startGraph(int32_t A, int32_t B, int32_t C, const QXBI_MULTI_CALIB_OPTI_CFG& cfg, const double* intrinsics,
                   void* buffer, PRGO_HANDLE* h) {
    OptiLayout L;
    int32_t s = layoutFor(A, B, C, &L);
    if (s == 0) s = graphInit(L, cfg, buffer, h);
    for (int32_t j = 0; j < C && s == 0; ++j) s = addCam(*h, j, intrinsics + 9 * static_cast<int64_t>(j));
    return s;
}

// Edge template with the free flags (1 where the fix flag is 0) and the
// identity weight.
void edgeTemplate(const int32_t* fixFlags, PRGO_EDGE_calib_uv* e) {
    std::memset(e, 0, sizeof(*e));
    e->h.type = PRGO_EDGE_CALIB_UV;
    for (int i = 0; i < 9; ++i) e->freeFlag[i] = fixFlags[i] == 0 ? 1u : 0u;
    e->W[0] = e->W[3] = 1.0;
}

// Node slots of an edge: camera j's cam and se3 nodes and the view's se3 node.
int32_t edgeNodes(PRGO_HANDLE h, int32_t cam, int32_t viewId, PRGO_EDGE_calib_uv* e) {
    int32_t s = PRGO_Node_Get(h, cam, PRGO_NODE_CAM, &e->node[0]);
    if (s == 0) s = PRGO_Node_Get(h, cam, PRGO_NODE_SE3, &e->node[1]);
    if (s == 0) s = PRGO_Node_Get(h, viewId, PRGO_NODE_SE3, &e->node[2]);
    return s;
}

// Adds the edges of one observation row: point k when its byte is exactly 1,
// with the id from *nextId (consecutive) or rowBase + k (with gaps).
int32_t addRow(PRGO_HANDLE h, PRGO_EDGE_calib_uv* e, const double* board, const double* uv, const uint8_t* vis,
               int32_t B, int64_t rowBase, int32_t* nextId) {
    for (int32_t k = 0; k < B; ++k) {
        if (vis[k] != 1) continue;
        e->h.id = nextId != nullptr ? (*nextId)++ : static_cast<int32_t>(rowBase + k);
        e->uv[0] = uv[2 * k];
        e->uv[1] = uv[2 * k + 1];
        e->X[0] = board[2 * k];
        e->X[1] = board[2 * k + 1];
        e->X[2] = 0.0;
        const int32_t s = PRGO_Edge_Add(h, e, PRGO_EDGE_CALIB_UV);
        if (s != 0) return s;
    }
    return 0;
}

const double* poseOf(PRGO_HANDLE h, int32_t id, int32_t* status) {
    void* n = nullptr;
    *status = PRGO_Node_Get(h, id, PRGO_NODE_SE3, &n);
    return *status == 0 ? static_cast<const PRGO_NODE_se3*>(n)->pose : nullptr;
}

// The nine optimised values of cameras 0..C-1 into intr.
int32_t readIntrinsics(PRGO_HANDLE h, int32_t C, double* intr) {
    for (int32_t j = 0; j < C; ++j) {
        void* n = nullptr;
        const int32_t s = PRGO_Node_Get(h, j, PRGO_NODE_CAM, &n);
        if (s != 0) return s;
        std::memcpy(intr + 9 * static_cast<int64_t>(j), static_cast<const PRGO_NODE_cam*>(n)->v, 9 * sizeof(double));
    }
    return 0;
}

// Every observed point of a row (visibility exactly 1) has a finite image
// point and board point: the optimiser cannot move on a cost that is not a
// number and would report its starts as the result.
bool rowFinite(const double* board, const double* uv, const uint8_t* vis, int32_t B) {
    for (int32_t k = 0; k < B; ++k) {
        if (vis[k] != 1) continue;
        if (!std::isfinite(uv[2 * k]) || !std::isfinite(uv[2 * k + 1]) || !std::isfinite(board[2 * k]) ||
            !std::isfinite(board[2 * k + 1]))
            return false;
    }
    return true;
}

// Whether a row holds at least one observed point (visibility exactly 1).
bool rowObserved(const uint8_t* vis, int32_t B) {
    for (int32_t k = 0; k < B; ++k)
        if (vis[k] == 1) return true;
    return false;
}

// Spread of a camera's observed points, in the image and on the board: the
// scatter (second central moments) of the (u, v) and of the (x, y) pairs,
// accumulated in one stable pass. Points that all lie on one line (or at
// one spot) in either plane do not determine the camera: the optimiser then
// slides the focal lengths towards 0 or leaves them wherever the start put
// them, and reports that as a fit.
class Spread {
public:
    void addRow(const double* board, const double* uv, const uint8_t* vis, int32_t B) {
        for (int32_t k = 0; k < B; ++k)
            if (vis[k] == 1) {
                image_.add(uv[2 * k], uv[2 * k + 1]);
                board_.add(board[2 * k], board[2 * k + 1]);
            }
    }
    bool flat() const { return image_.flat() || board_.flat(); }

private:
    qx::common::PlaneSpread image_, board_;
};

// Whether a finite starting pose's 3 x 3 block is singular (a zero matrix,
// or rows in one plane): the optimiser turns such a block into an arbitrary
// rotation and settles from there in a wrong minimum. A scaled rotation is
// turned into its rotation and converges; a block that is not finite is left
// to the optimiser's own refusal.
bool singularStart(const PRMT_POSE_3D& pose) {
    const double* r = pose.v;
    double n2 = 0.0;
    for (int k = 0; k < 9; ++k) n2 += r[k] * r[k];
    const double det =
        r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
    if (!std::isfinite(det) || !std::isfinite(n2)) return false;
    return !(std::fabs(det) > 1e-12 * n2 * std::sqrt(n2));
}

bool anySingularStart(const PRMT_POSE_3D* poses, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        if (singularStart(poses[k])) return true;
    return false;
}

// Disjoint sets over the graph's camera and view nodes, kept as int32 parent
// links in the work buffer before the graph is built there (the buffer holds
// at least a 96-byte se3 node per camera and view, far more than these 4
// bytes each). Accessed byte-wise: the buffer's alignment is the caller's.
class NodeSets {
public:
    NodeSets(void* base, int32_t n) : p_(static_cast<uint8_t*>(base)), n_(n) {
        for (int32_t i = 0; i < n; ++i) set(i, i);
    }
    void join(int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) set(a, b);
    }
    // Whether every node lies in node 0's set.
    bool single() {
        const int32_t root = find(0);
        for (int32_t i = 1; i < n_; ++i)
            if (find(i) != root) return false;
        return true;
    }

private:
    int32_t get(int32_t i) const {
        int32_t v;
        std::memcpy(&v, p_ + 4 * static_cast<int64_t>(i), sizeof v);
        return v;
    }
    void set(int32_t i, int32_t v) { std::memcpy(p_ + 4 * static_cast<int64_t>(i), &v, sizeof v); }
    int32_t find(int32_t i) {
        while (get(i) != i) {
            const int32_t up = get(get(i));
            set(i, up);
            i = up;
        }
        return i;
    }
    uint8_t* p_;
    int32_t n_;
};

// Every camera's optimised focal lengths are positive and its nine values
// finite. Degenerate observations (a camera's points all on one image row or
// at one pixel) or a mirrored start let the solver carry a focal length
// through 0 to the mirrored solution, which fits the points as well but is
// no camera: kBadValue then.
int32_t camerasSound(PRGO_HANDLE h, int32_t C) {
    for (int32_t j = 0; j < C; ++j) {
        void* n = nullptr;
        const int32_t s = PRGO_Node_Get(h, j, PRGO_NODE_CAM, &n);
        if (s != 0) return s;
        const double* v = static_cast<const PRGO_NODE_cam*>(n)->v;
        if (!(v[0] > 0.0) || !(v[1] > 0.0)) return kBadValue;
        for (int q = 0; q < 9; ++q)
            if (!std::isfinite(v[q])) return kBadValue;
    }
    return 0;
}

bool rowsInside(const int32_t* idx, int32_t n, int32_t limit) {
    for (int32_t k = 0; k < n; ++k)
        if (idx[k] < 0 || idx[k] >= limit) return false;
    return true;
}

}  // namespace

int32_t multiCalibOptiSize(int32_t views, int32_t points, int32_t cameras, uint64_t* size) {
    if (views < 1 || points < 1 || cameras < 1) return kBadValue;
    OptiLayout L;
    const int32_t s = layoutFor(views, points, cameras, &L);
    if (s != 0) return s;
    *size = L.total;
    return 0;
}

}  // namespace qx::stereocalib

extern "C" {

int32_t QXBI_MULTI_CALIB_OPTI_BufferSize(const QXBI_MULTI_CALIB_OPTI_INPUT* input, uint64_t* size) {
    using namespace qx::stereocalib;
    if (input == nullptr) return kNull;
    if (input->views < 1 || input->points < 1 || input->cameras < 1) return kBadValue;
    if (size == nullptr) return kNull;
    return multiCalibOptiSize(input->views, input->points, input->cameras, size);
}

int32_t QXBI_MULTI_CALIB_OPTI_Process(const QXBI_MULTI_CALIB_OPTI_INPUT* input, void* const* outputs,
                                      const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer) {
    using namespace qx::stereocalib;
    if (input == nullptr) return kNull;
    const int32_t A = input->views;
    const int32_t B = input->points;
    const int32_t C = input->cameras;
    if (A < 1 || B < 1 || C < 1) return kBadValue;
    if (input->boardPoints == nullptr || input->imagePoints == nullptr || input->visible == nullptr ||
        input->viewPoses == nullptr || input->cameraPoses == nullptr || input->intrinsics == nullptr ||
        input->fixFlags == nullptr)
        return kNull;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || outputs[2] == nullptr ||
        config == nullptr || buffer == nullptr)
        return kNull;

    for (int64_t row = 0; row < static_cast<int64_t>(A) * C; ++row)
        if (!rowFinite(input->boardPoints, input->imagePoints + 2 * row * B, input->visible + row * B, B))
            return kBadValue;
    // The observed points must tie every camera and every view into one
    // graph: a camera or view without observations, or a group of them with
    // none shared with the rest, is not determined by the data (the solver
    // leaves it at its start, or moves it freely against the rest).
    {
        OptiLayout L;  // also refuses A + C beyond 31 bits before the sets use it
        const int32_t ls = layoutFor(A, B, C, &L);
        if (ls != 0) return ls;
        NodeSets sets(buffer, C + A);
        for (int32_t j = 0; j < C; ++j)
            for (int32_t i = 0; i < A; ++i)
                if (rowObserved(input->visible + (static_cast<int64_t>(j) * A + i) * B, B)) sets.join(j, C + i);
        if (!sets.single()) return kBadValue;
    }
    for (int32_t j = 0; j < C; ++j) {
        Spread spread;
        for (int32_t i = 0; i < A; ++i) {
            const int64_t row = static_cast<int64_t>(j) * A + i;
            spread.addRow(input->boardPoints, input->imagePoints + 2 * row * B, input->visible + row * B, B);
        }
        if (spread.flat()) return kBadValue;
    }
    if (anySingularStart(input->viewPoses, A) || anySingularStart(input->cameraPoses, C)) return kBadValue;

    PRGO_HANDLE h = nullptr;
    int32_t s = startGraph(A, B, C, *config, input->intrinsics, buffer, &h);
    // No node is held: the re-expression after the solve removes the rig's
    // free motion from the results.
    for (int32_t j = 0; j < C && s == 0; ++j) s = addPose(h, j, 0, input->cameraPoses[j]);
    for (int32_t i = 0; i < A && s == 0; ++i) s = addPose(h, C + i, 0, input->viewPoses[i]);
    PRGO_EDGE_calib_uv e;
    for (int32_t j = 0; j < C && s == 0; ++j) {
        edgeTemplate(input->fixFlags + 9 * static_cast<int64_t>(j), &e);
        for (int32_t i = 0; i < A && s == 0; ++i) {
            s = edgeNodes(h, j, C + i, &e);
            const int64_t row = (static_cast<int64_t>(j) * A + i) * B;
            if (s == 0)
                s = addRow(h, &e, input->boardPoints, input->imagePoints + 2 * row, input->visible + row, B, row,
                           nullptr);
        }
    }
    if (s == 0) s = PRGO_Optimize(h);
    if (s == 0) s = camerasSound(h, C);
    if (s != 0) return s;

    // Read back relative to camera 0: P0^-1 Pj and P0^-1 Vi. The graph lives
    // in the work buffer, so outputs that alias the inputs are safe.
    double P0[12];
    const double* p0 = poseOf(h, 0, &s);
    if (s != 0) return s;
    std::memcpy(P0, p0, sizeof(P0));
    s = readIntrinsics(h, C, static_cast<double*>(outputs[2]));
    if (s != 0) return s;
    PRMT_POSE_3D* cams = static_cast<PRMT_POSE_3D*>(outputs[1]);
    PRMT_POSE_3D* views = static_cast<PRMT_POSE_3D*>(outputs[0]);
    for (int32_t j = 0; j < C; ++j) {
        const double* p = poseOf(h, j, &s);
        if (s == 0) s = PRMT_POSE_3D_Rel_f64(P0, p, cams[j].v);
        if (s != 0) return s;
    }
    for (int32_t i = 0; i < A; ++i) {
        const double* p = poseOf(h, C + i, &s);
        if (s == 0) s = PRMT_POSE_3D_Rel_f64(P0, p, views[i].v);
        if (s != 0) return s;
    }
    return 0;
}

int32_t QXBI_MULTI_CALIB_OPTI_Process_V2(const QXBI_MULTI_CALIB_OPTI_INPUT_V2* input, void* const* outputs,
                                         const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer) {
    using namespace qx::stereocalib;
    if (input == nullptr) return kNull;
    const int32_t B = input->points;
    const int32_t C = input->cameras;
    if (B < 1 || C < 1) return kBadValue;
    if (input->boardPoints == nullptr || input->imagePoints == nullptr || input->visible == nullptr ||
        input->commonPoses == nullptr || input->only0Poses == nullptr || input->only1Poses == nullptr ||
        input->cameraPoses == nullptr || input->intrinsics == nullptr || input->fixFlags == nullptr)
        return kNull;
    const QXBI_MULTI_CALIB_VIEW_LINK* link = input->link;
    if (link == nullptr) return kNull;
    if (link->only0 == nullptr || link->only1 == nullptr || link->common0 == nullptr || link->common1 == nullptr)
        return kNull;
    const int32_t Nb = link->countBoth;
    const int32_t N0 = link->count0;
    const int32_t N1 = link->count1;
    // A negative one-camera count would shift the other groups' view ids
    // onto the common views and shrink the graph below its views.
    if (Nb < 1 || N0 < 0 || N1 < 0) return kBadValue;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || outputs[2] == nullptr ||
        outputs[3] == nullptr || outputs[4] == nullptr || config == nullptr || buffer == nullptr)
        return kNull;
    // Edges exist for cameras 0 and 1 only: further cameras' nodes would be
    // unconstrained. The link indices address the observation rows.
    if (C > 2) return kBadValue;
    const int64_t S64 = static_cast<int64_t>(Nb) + (N0 > N1 ? N0 : N1);
    const int64_t A64 = static_cast<int64_t>(Nb) + N0 + N1;
    if (S64 > INT32_MAX || A64 > INT32_MAX) return kBadValue;
    const int32_t S = static_cast<int32_t>(S64);
    const int32_t A = static_cast<int32_t>(A64);
    if (!rowsInside(link->common0, Nb, S) || !rowsInside(link->common1, Nb, S) || !rowsInside(link->only0, N0, S) ||
        !rowsInside(link->only1, N1, S))
        return kBadValue;
    // The rows the edges will read: camera 0's common and own views, camera
    // 1's common and own views (camera 1's only with two cameras).
    const struct {
        int32_t cam;
        const int32_t* rows;
        int32_t count;
    } linked[4] = {{0, link->common0, Nb}, {0, link->only0, N0}, {1, link->common1, Nb}, {1, link->only1, N1}};
    for (const auto& g : linked) {
        if (g.cam >= C) continue;
        for (int32_t k = 0; k < g.count; ++k) {
            const int64_t row = static_cast<int64_t>(g.cam) * S + g.rows[k];
            if (!rowFinite(input->boardPoints, input->imagePoints + 2 * row * B, input->visible + row * B, B))
                return kBadValue;
        }
    }

    // With both cameras, the observed points must tie camera 1 and every
    // view to the held camera 0 (a single camera fails at the lookup of
    // camera 1's nodes, below).
    if (C == 2) {
        OptiLayout L;
        const int32_t ls = layoutFor(A, B, C, &L);
        if (ls != 0) return ls;
        NodeSets sets(buffer, C + A);
        const struct {
            int32_t cam;
            const int32_t* rows;
            int32_t count;
            int32_t firstView;
        } edges[4] = {{0, link->common0, Nb, C},
                      {0, link->only0, N0, C + Nb},
                      {1, link->common1, Nb, C},
                      {1, link->only1, N1, C + Nb + N0}};
        for (const auto& g : edges)
            for (int32_t k = 0; k < g.count; ++k)
                if (rowObserved(input->visible + (static_cast<int64_t>(g.cam) * S + g.rows[k]) * B, B))
                    sets.join(g.cam, g.firstView + k);
        if (!sets.single()) return kBadValue;
    }
    // Each camera's observed points of the rows it is linked to must span
    // the image and the board.
    for (int32_t cam = 0; cam < C; ++cam) {
        Spread spread;
        for (const auto& g : linked) {
            if (g.cam != cam) continue;
            for (int32_t k = 0; k < g.count; ++k) {
                const int64_t row = static_cast<int64_t>(g.cam) * S + g.rows[k];
                spread.addRow(input->boardPoints, input->imagePoints + 2 * row * B, input->visible + row * B, B);
            }
        }
        if (spread.flat()) return kBadValue;
    }
    if (anySingularStart(input->commonPoses, Nb) || anySingularStart(input->only0Poses, N0) ||
        anySingularStart(input->only1Poses, N1) || anySingularStart(input->cameraPoses, C))
        return kBadValue;

    PRGO_HANDLE h = nullptr;
    int32_t s = startGraph(A, B, C, *config, input->intrinsics, buffer, &h);
    for (int32_t j = 0; j < C && s == 0; ++j) s = addPose(h, j, j == 0 ? 1 : 0, input->cameraPoses[j]);
    for (int32_t k = 0; k < Nb && s == 0; ++k) s = addPose(h, C + k, 0, input->commonPoses[k]);
    for (int32_t k = 0; k < N0 && s == 0; ++k) s = addPose(h, C + Nb + k, 0, input->only0Poses[k]);
    for (int32_t k = 0; k < N1 && s == 0; ++k) s = addPose(h, C + Nb + N0 + k, 0, input->only1Poses[k]);

    // Four groups with consecutive ids: common views and camera-0-only views
    // in camera 0, then common views and camera-1-only views in camera 1.
    struct Group {
        int32_t cam;
        const int32_t* rows;
        int32_t count;
        int32_t firstView;
    };
    const Group groups[4] = {{0, link->common0, Nb, C},
                             {0, link->only0, N0, C + Nb},
                             {1, link->common1, Nb, C},
                             {1, link->only1, N1, C + Nb + N0}};
    PRGO_EDGE_calib_uv e;
    edgeTemplate(input->fixFlags, &e);
    int32_t nextId = 0;
    for (const Group& g : groups) {
        for (int32_t k = 0; k < g.count && s == 0; ++k) {
            // The node lookup comes first: with one camera it fails before
            // camera 1's rows are read.
            s = edgeNodes(h, g.cam, g.firstView + k, &e);
            const int64_t row = (static_cast<int64_t>(g.cam) * S + g.rows[k]) * B;
            if (s == 0)
                s = addRow(h, &e, input->boardPoints, input->imagePoints + 2 * row, input->visible + row, B, 0,
                           &nextId);
        }
    }
    if (s == 0) s = PRGO_Optimize(h);
    if (s == 0) s = camerasSound(h, C);
    if (s != 0) return s;

    s = readIntrinsics(h, C, static_cast<double*>(outputs[4]));
    if (s != 0) return s;
    PRMT_POSE_3D* cams = static_cast<PRMT_POSE_3D*>(outputs[3]);
    for (int32_t j = 0; j < C; ++j) {
        const double* p = poseOf(h, j, &s);
        if (s != 0) return s;
        std::memcpy(cams[j].v, p, sizeof(PRMT_POSE_3D));
    }
    PRMT_POSE_3D* const dst[3] = {static_cast<PRMT_POSE_3D*>(outputs[0]), static_cast<PRMT_POSE_3D*>(outputs[1]),
                                  static_cast<PRMT_POSE_3D*>(outputs[2])};
    const int32_t counts[3] = {Nb, N0, N1};
    int32_t id = C;
    for (int g = 0; g < 3; ++g)
        for (int32_t k = 0; k < counts[g]; ++k, ++id) {
            const double* p = poseOf(h, id, &s);
            if (s != 0) return s;
            std::memcpy(dst[g][k].v, p, sizeof(PRMT_POSE_3D));
        }
    return 0;
}

}  // extern "C"
