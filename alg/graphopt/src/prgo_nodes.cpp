// The ten node types of the graph optimiser: their state-vector blocks, the
// update step applied on the right, and the header accessors.
#include <stddef.h>
#include <string.h>

#include "prgo.h"
#include "prm_pose.h"
#include "prmt_pose.h"

namespace {

// The header's fields at their byte offsets. Records are untyped addresses
// in the caller's memory (a record to be added may lie at any address), so
// they are read and written byte-wise rather than as PRGO_HEAD fields.
constexpr size_t kIdAt = offsetof(PRGO_HEAD, id);
constexpr size_t kStateAt = offsetof(PRGO_HEAD, state);
constexpr size_t kOffsetAt = offsetof(PRGO_HEAD, offset);
int32_t readI32(const void* r, size_t at) {
    int32_t v;
    memcpy(&v, static_cast<const uint8_t*>(r) + at, sizeof(v));
    return v;
}
void writeI32(void* r, size_t at, int32_t v) { memcpy(static_cast<uint8_t*>(r) + at, &v, sizeof(v)); }
// The values follow the header. A stored record lies wherever its store's
// record size puts it (a size that is not a multiple of 8 leaves records off
// the alignment of their doubles), so the values are copied through aligned
// locals rather than read or written in place.
uint8_t* vals(void* r) { return static_cast<uint8_t*>(r) + 16; }
const uint8_t* vals(const void* r) { return static_cast<const uint8_t*>(r) + 16; }
// The N stored values converted by f (values, estimate) into v.
template <int N, class F>
PR_STATUS readVals(const void* r, double* v, F f) {
    double a[N];
    memcpy(a, vals(r), sizeof(a));
    return f(a, v);
}
// v converted by f (estimate, values) into the N stored values; what f wrote
// is stored also when it fails, as a conversion in place would leave it.
template <int N, class F>
PR_STATUS writeVals(void* r, const double* v, F f) {
    double a[N];
    memcpy(a, vals(r), sizeof(a));
    const PR_STATUS s = f(v, a);
    memcpy(vals(r), a, sizeof(a));
    return s;
}

PR_STATUS getId(const void* r, int32_t* v) {
    *v = readI32(r, kIdAt);
    return 0;
}
PR_STATUS setId(void* r, int32_t v) {
    writeI32(r, kIdAt, v);
    return 0;
}
PR_STATUS getState(const void* r, int32_t* v) {
    *v = readI32(r, kStateAt);
    return 0;
}
PR_STATUS setState(void* r, int32_t v) {
    writeI32(r, kStateAt, v);
    return 0;
}
PR_STATUS getXofs(const void* r, int32_t* v) {
    *v = readI32(r, kOffsetAt);
    return 0;
}
PR_STATUS setXofs(void* r, int32_t v) {
    writeI32(r, kOffsetAt, v);
    return 0;
}

// se2's checked accessors.
PR_STATUS se2GetState(const void* r, int32_t* v) {
    if (!r || !v) return PR_STS_ERR_NULL;
    *v = readI32(r, kStateAt);
    return 0;
}
PR_STATUS se2SetState(void* r, int32_t v) {
    if (!r) return PR_STS_ERR_NULL;
    writeI32(r, kStateAt, v);
    return 0;
}
PR_STATUS se2GetXofs(const void* r, int32_t* v) {
    if (!r || !v) return PR_STS_ERR_NULL;
    *v = readI32(r, kOffsetAt);
    return 0;
}
PR_STATUS se2SetXofs(void* r, int32_t v) {
    if (!r) return PR_STS_ERR_NULL;
    if (v < 0) return PR_STS_ERR_VALUE;
    writeI32(r, kOffsetAt, v);
    return 0;
}

template <int D>
PR_STATUS plusAdd(void* r, double* x, const double* dx) {
    if (!r || !x || !dx) return PR_STS_ERR_NULL;
    for (int i = 0; i < D; ++i) x[i] += dx[i];
    return 0;
}
template <int D>
PR_STATUS getCopy(const void* r, double* v) {
    memcpy(v, vals(r), sizeof(double) * D);
    return 0;
}
template <int D>
PR_STATUS setCopy(void* r, const double* v) {
    memcpy(vals(r), v, sizeof(double) * D);
    return 0;
}

PR_STATUS se3Plus(void* r, double* x, const double* dx) {
    if (!r || !x || !dx) return PR_STS_ERR_NULL;
    double P1[12], P2[12], P[12];
    PR_STATUS s = PRMT_LIE_se3ToSE3_f64(x, P1);
    if (s == 0) s = PRMT_LIE_se3ToSE3_f64(dx, P2);
    if (s == 0) s = PRMT_POSE_3D_Mul_f64(P1, P2, P);
    if (s == 0) s = PRMT_LIE_SE3Tose3_f64(P, x);
    return s;
}
PR_STATUS se3Get(const void* r, double* v) { return readVals<12>(r, v, PRMT_LIE_SE3Tose3_f64); }
PR_STATUS se3Set(void* r, const double* v) { return writeVals<12>(r, v, PRMT_LIE_se3ToSE3_f64); }

PR_STATUS se2Plus(void* r, double* x, const double* dx) {
    if (!r || !x || !dx) return PR_STS_ERR_NULL;
    double a[3] = {x[0], x[1], x[2]};
    return PRMT_POSE_2D_Mul_f64(a, dx, x);
}
PR_STATUS se2Get(const void* r, double* v) { return readVals<3>(r, v, PRMT_POSE_2D_SEToV_f64); }
PR_STATUS se2Set(void* r, const double* v) { return writeVals<3>(r, v, PRMT_POSE_2D_VToSE_f64); }

PR_STATUS pt3Get(const void* r, double* v) { return readVals<3>(r, v, PRMT_POINT_3D_PTToV_f64); }
PR_STATUS pt3Set(void* r, const double* v) { return writeVals<3>(r, v, PRMT_POINT_3D_VToPT_f64); }

PR_STATUS so3Plus(void* r, double* x, const double* dx) {
    if (!r || !x || !dx) return PR_STS_ERR_NULL;
    double R1[9], R2[9], R[9];
    _PRM_POSE_V2R_64f(x, R1);
    _PRM_POSE_V2R_64f(dx, R2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[3 * i + j] = R1[3 * i] * R2[j] + R1[3 * i + 1] * R2[3 + j] + R1[3 * i + 2] * R2[6 + j];
    _PRM_POSE_R2V_64f(R, x);
    return 0;
}
PR_STATUS so3Get(const void* r, double* v) { return readVals<9>(r, v, PRM_POSE_R2V_64f); }
PR_STATUS so3Set(void* r, const double* v) { return writeVals<9>(r, v, PRM_POSE_V2R_64f); }

PR_STATUS fill(PRGO_NODE_INFO* info, uint32_t code, uint32_t dim, uint64_t size, PRGO_NODE_PLUS plus,
               PRGO_NODE_GETV get, PRGO_NODE_SETV set) {
    if (!info) return PR_STS_ERR_NULL;
    info->code = code;
    info->registered = 1;
    info->dim = dim;
    info->recSize = size;
    info->plus = plus;
    info->get_estimate = get;
    info->set_estimate = set;
    info->get_id = getId;
    info->set_id = setId;
    info->get_state = getState;
    info->set_state = setState;
    info->get_xofs = getXofs;
    info->set_xofs = setXofs;
    return 0;
}

}  // namespace

extern "C" {

PR_STATUS PRGO_NODE_set_info_se3(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_SE3, 6, sizeof(PRGO_NODE_se3), se3Plus, se3Get, se3Set);
}
PR_STATUS PRGO_NODE_set_info_se2(PRGO_NODE_INFO* info) {
    PR_STATUS s = fill(info, PRGO_NODE_SE2, 3, sizeof(PRGO_NODE_se2), se2Plus, se2Get, se2Set);
    if (s) return s;
    info->get_state = se2GetState;
    info->set_state = se2SetState;
    info->get_xofs = se2GetXofs;
    info->set_xofs = se2SetXofs;
    return 0;
}
PR_STATUS PRGO_NODE_set_info_pt3(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_PT3, 3, sizeof(PRGO_NODE_pt3), plusAdd<3>, pt3Get, pt3Set);
}
PR_STATUS PRGO_NODE_set_info_pt2(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_PT2, 2, sizeof(PRGO_NODE_pt2), plusAdd<2>, getCopy<2>, setCopy<2>);
}
PR_STATUS PRGO_NODE_set_info_cam(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_CAM, 9, sizeof(PRGO_NODE_cam), plusAdd<9>, getCopy<9>, setCopy<9>);
}
PR_STATUS PRGO_NODE_set_info_stp(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_STP, 1, sizeof(PRGO_NODE_scalar), plusAdd<1>, getCopy<1>, setCopy<1>);
}
PR_STATUS PRGO_NODE_set_info_zrt(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_ZRT, 1, sizeof(PRGO_NODE_scalar), plusAdd<1>, getCopy<1>, setCopy<1>);
}
PR_STATUS PRGO_NODE_set_info_so3(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_SO3, 3, sizeof(PRGO_NODE_so3), so3Plus, so3Get, so3Set);
}
PR_STATUS PRGO_NODE_set_info_theta(PRGO_NODE_INFO* info) {
    return fill(info, PRGO_NODE_THETA, 1, sizeof(PRGO_NODE_scalar), plusAdd<1>, getCopy<1>, setCopy<1>);
}
PR_STATUS PRGO_NODE_set_info_plane(PRGO_NODE_INFO* info) {
    // Four values (a, b, c, d), so that the plane edges carry the offset.
    return fill(info, PRGO_NODE_PLANE, 4, sizeof(PRGO_NODE_plane), plusAdd<4>, getCopy<4>, setCopy<4>);
}

}  // extern "C"
