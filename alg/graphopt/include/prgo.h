// Graph optimiser (PRGO_*): sparse nonlinear least squares stated as a graph
// of parameter nodes (ten types) and residual edges (fourteen types), kept in
// id-keyed fixed-pool stores inside caller memory and minimised by the
// Levenberg-Marquardt solvers of prmt_lm.h.
//
// Use: PRGO_BufferSize, allocate the persistent and scratch blocks, PRGO_Init,
// add nodes, fetch each stored node's address with PRGO_Node_Get and write it
// into the edge records' node slots, add edges, PRGO_Optimize, read the
// stored nodes back. An edge slot must hold the address of a live stored
// node of the slot's type in the same handle (PRGO_Edge_Add checks it), and
// a node that a stored edge references cannot be deleted.
//
// Every record starts with the header {i32 id, i32 state, u32 type, i32
// offset}. Node states: 0 free, 1 fixed, -1 excluded; edge states 0 active,
// -1 excluded. Nothing allocates from the heap; one handle (with its scratch
// block) belongs to one thread at a time.
#ifndef QX_PRGO_H_
#define QX_PRGO_H_

#include <stddef.h>
#include <stdint.h>

#include "pr_status.h"
#include "prm_sparse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRGO_NODE_TYPES 10
#define PRGO_EDGE_TYPES 14

// Alignment in bytes that PRGO_Init requires of the persistent and the
// scratch block (they hold doubles and pointers); sub-blocks start at
// multiples of 128 bytes from each block's start.
#define PRGO_BLOCK_ALIGN 8

// Node type numbers.
#define PRGO_NODE_SE3 0
#define PRGO_NODE_SE2 1
#define PRGO_NODE_PT3 2
#define PRGO_NODE_PT2 3
#define PRGO_NODE_CAM 4
#define PRGO_NODE_STP 5
#define PRGO_NODE_ZRT 6
#define PRGO_NODE_SO3 7
#define PRGO_NODE_THETA 8
#define PRGO_NODE_PLANE 9
// Edge type numbers.
#define PRGO_EDGE_SE3 0
#define PRGO_EDGE_SE2 1
#define PRGO_EDGE_PT3 2
#define PRGO_EDGE_PT2 3
#define PRGO_EDGE_UV 4
#define PRGO_EDGE_PAT_DIST_Z 5
#define PRGO_EDGE_CALIB_UV 6
#define PRGO_EDGE_DPP 7
#define PRGO_EDGE_ERR 8
#define PRGO_EDGE_DCN 9
#define PRGO_EDGE_DCP 10
#define PRGO_EDGE_X2B 11
#define PRGO_EDGE_Y2S 12
#define PRGO_EDGE_TZO 13

// One type's sizing triple.
typedef struct PRGO_TYPE_SPEC {
    uint32_t nCapacity;  // records the store can hold
    int32_t nMaxId;      // largest id
    int32_t nMinId;      // smallest id
} PRGO_TYPE_SPEC;

// Sizing block (292 bytes).
typedef struct PRGO_SPEC {
    PRGO_TYPE_SPEC node[PRGO_NODE_TYPES];  // 0
    PRGO_TYPE_SPEC edge[PRGO_EDGE_TYPES];  // 120
    uint32_t nSolverMask;                  // 288: bit k enables mode k, 1..31
} PRGO_SPEC;

// Solver configuration (eight 64-bit words).
typedef struct PRGO_CFG {
    uint32_t nMode;  // 0 sparse LM, 1 dense blocks, 2 CG, 3 sparse Hessian, 4 numeric dense blocks
    uint32_t nPad0;
    int32_t nMaxIter;
    int32_t nPad1;
    double fStepStop;
    double fCostStop;
    double fInitLambda;
    double fLambdaFactor;
    double fMinLambda;
    uint8_t bVerbose;
    uint8_t pad[7];
} PRGO_CFG;

// Common record header.
typedef struct PRGO_HEAD {
    int32_t id;
    int32_t state;
    uint32_t type;
    int32_t offset;
} PRGO_HEAD;

// Node operations.
typedef PR_STATUS (*PRGO_NODE_PLUS)(void* node, double* x, const double* dx);
typedef PR_STATUS (*PRGO_NODE_GETV)(const void* node, double* v);
typedef PR_STATUS (*PRGO_NODE_SETV)(void* node, const double* v);
typedef PR_STATUS (*PRGO_GETI)(const void* rec, int32_t* value);
typedef PR_STATUS (*PRGO_SETI)(void* rec, int32_t value);

typedef struct PRGO_NODE_INFO {
    uint32_t code;
    uint8_t registered;
    uint32_t dim;
    uint64_t recSize;
    int32_t nMaxId;
    int32_t nMinId;
    int32_t nCapacity;
    PRGO_NODE_PLUS plus;
    PRGO_NODE_GETV get_estimate;
    PRGO_NODE_SETV set_estimate;
    PRGO_GETI get_id;
    PRGO_SETI set_id;
    PRGO_GETI get_state;
    PRGO_SETI set_state;
    PRGO_GETI get_xofs;
    PRGO_SETI set_xofs;
} PRGO_NODE_INFO;

// Edge operations. residual / jacobian read only the record and the x block
// (the nodes' blocks in slot order); J is row-major, dim rows.
typedef PR_STATUS (*PRGO_EDGE_RES)(const void* edge, const double* xblk, double* e);
typedef PR_STATUS (*PRGO_EDGE_ENG)(const void* edge, const double* xblk, double* energy);
typedef PR_STATUS (*PRGO_EDGE_GETN)(const void* edge, uint32_t slot, void** node);
typedef PR_STATUS (*PRGO_EDGE_SETN)(void* edge, uint32_t slot, void* node);

typedef struct PRGO_EDGE_INFO {
    uint32_t code;
    uint8_t registered;
    uint32_t dim;
    uint64_t recSize;
    int32_t nMaxId;
    int32_t nMinId;
    int32_t nCapacity;
    uint32_t nNodes;
    uint32_t nodeTypes[4];
    PRGO_EDGE_RES residual;
    PRGO_EDGE_RES jacobian;
    PRGO_EDGE_ENG energy;
    PRGO_EDGE_RES hessian;
    PRGO_EDGE_RES gradient;
    PRGO_GETI get_id;
    PRGO_SETI set_id;
    PRGO_EDGE_GETN get_node;
    PRGO_EDGE_SETN set_node;
    PRGO_GETI get_state;
    PRGO_SETI set_state;
    PRGO_GETI get_eofs;
    PRGO_SETI set_eofs;
    PRGO_NODE_GETV get_meas;
    PRGO_NODE_SETV set_meas;
    PRGO_NODE_GETV get_info;
    PRGO_NODE_SETV set_info;
} PRGO_EDGE_INFO;

// Handle head (4480 bytes) at the start of the persistent block.
typedef struct PRGO_HANDLE_HEAD {
    PRGO_SPEC spec;
    PRGO_CFG config;
    double rmse;
    PRGO_NODE_INFO nodeInfo[PRGO_NODE_TYPES];
    PRGO_EDGE_INFO edgeInfo[PRGO_EDGE_TYPES];
    void* data;
    void* core;
    void* scratch;
    uint8_t reserved[280];
} PRGO_HANDLE_HEAD;
typedef PRGO_HANDLE_HEAD* PRGO_HANDLE;

/* Node records (values f64 from byte 16). */
typedef struct PRGO_NODE_se3 {
    PRGO_HEAD h;
    double pose[12];  // PRMT_POSE_3D: R row-major, t
} PRGO_NODE_se3;
typedef struct PRGO_NODE_se2 {
    PRGO_HEAD h;
    double pose[3];  // x, y, angle
} PRGO_NODE_se2;
typedef struct PRGO_NODE_pt3 {
    PRGO_HEAD h;
    double p[3];
} PRGO_NODE_pt3;
typedef struct PRGO_NODE_pt2 {
    PRGO_HEAD h;
    double p[2];
} PRGO_NODE_pt2;
typedef struct PRGO_NODE_cam {
    PRGO_HEAD h;
    double v[9];  // fx, fy, cx, cy, k1, k2, p1, p2, k3
} PRGO_NODE_cam;
typedef struct PRGO_NODE_scalar {  // stp, zrt, theta
    PRGO_HEAD h;
    double v;
} PRGO_NODE_scalar;
typedef struct PRGO_NODE_so3 {
    PRGO_HEAD h;
    double R[9];
} PRGO_NODE_so3;
typedef struct PRGO_NODE_plane {  // a, b, c, d of a x + b y + c z + d = 0
    PRGO_HEAD h;
    double v[4];
} PRGO_NODE_plane;

/* Edge records of the pose and point types. Information matrices multiply
 * the raw error: e = Omega r. */
typedef struct PRGO_EDGE_se3 {
    PRGO_HEAD h;
    double Z[12];  // measured relative pose (PRMT_POSE_3D)
    double info[36];
    void* node[2];  // se3, se3
    uint8_t reserved[48];
} PRGO_EDGE_se3;
typedef struct PRGO_EDGE_se2 {
    PRGO_HEAD h;
    double Z[3];
    double info[9];
    void* node[2];  // se2, se2
    uint8_t reserved[48];
} PRGO_EDGE_se2;
typedef struct PRGO_EDGE_pt3 {
    PRGO_HEAD h;
    double z[3];
    double info[9];
    void* node[2];  // se3, pt3
    uint8_t reserved[48];
} PRGO_EDGE_pt3;
typedef struct PRGO_EDGE_pt2 {
    PRGO_HEAD h;
    double z[2];
    double info[4];
    void* node[2];  // se2, pt2
    uint8_t reserved[48];
} PRGO_EDGE_pt2;

/* Calibration and projection edge records. */
typedef struct PRGO_EDGE_calib_uv {  // 192 bytes; nodes cam, se3 A (camera), se3 B (board)
    PRGO_HEAD h;
    double uv[2];          // measured pixel
    double X[3];           // board point in the board's frame
    uint32_t freeFlag[9];  // per camera value: 0 holds it, anything else lets it move
    uint32_t pad;
    double W[4];  // weight, row-major
    void* node[3];
    uint8_t reserved[40];
} PRGO_EDGE_calib_uv;
typedef struct PRGO_EDGE_pat_dist_z {  // 128 bytes; nodes se3 A, se3 B
    int32_t id;
    int32_t state;
    uint32_t type;
    uint32_t unused;
    double X[3];   // point in A's frame
    int32_t eofs;  // residual offset
    int32_t pad;
    double d;  // measured distance
    double w;  // weight
    void* node[2];
    uint8_t reserved[48];
} PRGO_EDGE_pat_dist_z;
typedef struct PRGO_EDGE_uv {  // 128 bytes; nodes cam, se3, pt3
    PRGO_HEAD h;
    double uv[2];
    double W[4];
    void* node[3];
    uint8_t reserved[40];
} PRGO_EDGE_uv;
typedef struct PRGO_EDGE_tzo {  // 96 bytes; node se3 (slot 1 unused)
    PRGO_HEAD h;
    double m;  // kept, not used by the residual
    double w;
    void* node[2];
    uint8_t reserved[48];
} PRGO_EDGE_tzo;

/* Geometric edge records. The geometric fields have no accessor: the
 * caller writes them before adding the record. */
typedef struct PRGO_EDGE_dpp {  // 160 bytes; nodes se3, stp, so3, zrt
    PRGO_HEAD h;
    double n[3];  // plane normal
    double d;     // plane offset
    double u[3];  // point
    double meas;
    int32_t k;  // integer factor
    int32_t pad;
    double w;
    void* node[4];
    uint8_t reserved[32];
} PRGO_EDGE_dpp;
typedef struct PRGO_EDGE_err {  // 152 bytes; nodes pt3, theta
    PRGO_HEAD h;
    double n[3];
    double d;
    double u[3];
    double meas;
    double w;
    void* node[2];
    uint8_t reserved[48];
} PRGO_EDGE_err;
typedef struct PRGO_EDGE_dcn {  // 160 bytes; nodes se3, se3, stp
    PRGO_HEAD h;
    double coef[4];  // plane a, b, c, d; cone A, B (two unread)
    double u[3];
    double meas;
    int32_t k;
    int32_t mode;  // 0 plane, 1 cone, another value: residual 0
    double w;
    void* node[3];
    uint8_t reserved[40];
} PRGO_EDGE_dcn;
typedef struct PRGO_EDGE_dcp {  // 128 bytes; nodes se3, plane (a, b, c, d), stp
    PRGO_HEAD h;
    double u[3];
    double meas;
    int32_t k;
    int32_t pad;
    double w;
    void* node[3];
    uint8_t reserved[40];
} PRGO_EDGE_dcp;
typedef struct PRGO_EDGE_x2b {  // 152 bytes; node so3
    PRGO_HEAD h;
    double n[3];
    double d;
    double u[3];
    double meas;
    double w;
    void* node[1];
    uint8_t reserved[56];
} PRGO_EDGE_x2b;
typedef struct PRGO_EDGE_y2s {  // 232 bytes; nodes so3, so3
    PRGO_HEAD h;
    double R0[9];  // fixed rotation, row-major
    double meas;   // the one measurement value kept
    double info[9];
    void* node[2];
    uint8_t reserved[48];
} PRGO_EDGE_y2s;

/* ---------------------------------------------------------------------------
 * Status codes. Every function here returns a PR_STATUS: 0 (PR_STS_OK) or
 * one of the codes below; each contract lists its own. Shared codes of
 * pr_status.h: PR_STS_ERR_FAIL (-1), PR_STS_ERR_NULL (-21, also a block off
 * its alignment), PR_STS_ERR_OVERFLOW (-22), PR_STS_ERR_VALUE (-26). The
 * solvers' and containers' codes (prmt_lm.h, prmt_msp.h, prds_container.h)
 * pass through where a contract says so.
 * ------------------------------------------------------------------------- */

#define PRGO_STS_ERR_MASK (-1001)       /* solver mask outside 1..31 */
#define PRGO_STS_ERR_INIT_MODE (-1002)  /* PRGO_Init: mode not allowed by the mask; PRGO_BufferSize: registry */
#define PRGO_STS_ERR_CFG_MODE (-1003)   /* PRGO_SetConfig, PRGO_CORE_Init: mode not allowed by the mask */
#define PRGO_STS_ERR_REGISTRY (-1004)   /* PRGO_Init: the type registry could not be filled */
#define PRGO_STS_ERR_DATA_SIZE (-1005)  /* the data block cannot be sized (ids, capacities, 64 bits) */
#define PRGO_STS_ERR_CORE_SIZE (-1006)  /* the core block, a solver's or the files' scratch cannot be sized */
#define PRGO_STS_ERR_DATA_INIT (-1007)  /* the stores could not be built */
#define PRGO_STS_ERR_CORE_INIT (-1008)  /* the core could not be built */
#define PRGO_STS_ERR_NODE_ADD (-1101)   /* the node store refused the record */
#define PRGO_STS_ERR_NODE_DEL (-1102)   /* the node is referenced by a stored edge, or its removal failed */
#define PRGO_STS_ERR_NODE_ID (-1103)    /* no node of that id and type */
#define PRGO_STS_ERR_NODE_FIRST (-1104) /* a walk over a node store could not start */
#define PRGO_STS_ERR_NODE_NEXT (-1105)  /* a walk over a node store could not advance */
#define PRGO_STS_ERR_NODE_COUNT (-1106) /* a node store could not be counted */
#define PRGO_STS_ERR_EDGE_ADD (-1111)   /* the edge was refused (type, state, slots or store) */
#define PRGO_STS_ERR_EDGE_DEL (-1112)   /* the edge's removal failed */
#define PRGO_STS_ERR_EDGE_ID (-1113)    /* no edge of that id and type */
#define PRGO_STS_ERR_EDGE_FIRST (-1114) /* a walk over an edge store could not start */
#define PRGO_STS_ERR_EDGE_NEXT (-1115)  /* a walk over an edge store could not advance */
#define PRGO_STS_ERR_EDGE_COUNT (-1116) /* an edge store could not be counted */
#define PRGO_STS_ERR_SOLVER (-1201)     /* the run's solver failed or had nothing to solve */

/* ---------------------------------------------------------------------------
 * Public functions. The handle argument is a PRGO_HANDLE from PRGO_Init.
 * Pointer and type checks come first; a call that fails them changes
 * nothing.
 * ------------------------------------------------------------------------- */

// Sizes of the persistent and the scratch block for spec (their layout:
// PRGO_HANDLE_HEAD, then the data block, then the core block, each at a
// multiple of 128 bytes). Failures: PR_STS_ERR_NULL; PRGO_STS_ERR_MASK;
// PRGO_STS_ERR_INIT_MODE (the registry could not be filled);
// PRGO_STS_ERR_DATA_SIZE (a type whose smallest id passes its largest, a
// capacity beyond 31 bits, a size beyond 64 bits); PRGO_STS_ERR_CORE_SIZE (an
// enabled solver whose estimated counts are below 1 or beyond 31 bits, a size
// beyond 64 bits).
PR_STATUS PRGO_BufferSize(const PRGO_SPEC* spec, uint64_t* persistBytes, uint64_t* scratchBytes);
// Builds the handle at the start of persist (PRGO_BufferSize's persistent
// bytes) with scratch as its scratch block; both stay the caller's and are
// used until the handle is dropped. Both blocks must start on a
// PRGO_BLOCK_ALIGN boundary. Failures: PR_STS_ERR_NULL (a null argument or a
// block off its alignment); PRGO_STS_ERR_MASK; PRGO_STS_ERR_INIT_MODE (the
// configured mode is not allowed by the mask); PRGO_STS_ERR_REGISTRY;
// PRGO_STS_ERR_DATA_SIZE, PRGO_STS_ERR_CORE_SIZE as for PRGO_BufferSize;
// PRGO_STS_ERR_DATA_INIT; PRGO_STS_ERR_CORE_INIT. A failure after the checks
// leaves the block unusable (call PRGO_Init again).
PR_STATUS PRGO_Init(const PRGO_SPEC* spec, const PRGO_CFG* config, void* persist, void* scratch, PRGO_HANDLE* handle);
// Copies the node record (the type's record size) into its type's store
// under its id; the record may lie at any address (node and edge records
// are read byte-wise). Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (type above 9);
// PRGO_STS_ERR_NODE_ADD (id outside the type's range or present, store full).
PR_STATUS PRGO_Node_Add(PRGO_HANDLE handle, const void* node, uint32_t type);
// Writes the address of the stored record (valid until it is deleted or the
// stores cleared). Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (type above
// 9); PRGO_STS_ERR_NODE_ID.
PR_STATUS PRGO_Node_Get(PRGO_HANDLE handle, int32_t id, uint32_t type, void** node);
// Removes a node that no stored edge references. Failures: PR_STS_ERR_NULL;
// PR_STS_ERR_VALUE (type above 9); PRGO_STS_ERR_NODE_ID;
// PRGO_STS_ERR_NODE_DEL (referenced, or the store refused).
PR_STATUS PRGO_Node_Del(PRGO_HANDLE handle, int32_t id, uint32_t type);
// Copies the edge record into its type's store. Its state must be 0 or -1
// and each slot must hold a live stored node of the slot's type. Failures:
// PR_STS_ERR_NULL; PR_STS_ERR_VALUE (type above 13); PRGO_STS_ERR_EDGE_ADD
// (type not registered, other state, a slot that is not such a node, id
// outside the range or present, store full).
PR_STATUS PRGO_Edge_Add(PRGO_HANDLE handle, const void* edge, uint32_t type);
// Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (type above 13);
// PRGO_STS_ERR_EDGE_ID.
PR_STATUS PRGO_Edge_Get(PRGO_HANDLE handle, int32_t id, uint32_t type, void** edge);
// Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (type above 13);
// PRGO_STS_ERR_EDGE_ID; PRGO_STS_ERR_EDGE_DEL.
PR_STATUS PRGO_Edge_Del(PRGO_HANDLE handle, int32_t id, uint32_t type);
// One optimisation run over the graph (PRGO_CORE_Process): the free nodes'
// estimates and offsets, the active edges' offsets and the rmse change.
// Failures: PR_STS_ERR_NULL; PRGO_STS_ERR_NODE_FIRST, _NODE_NEXT,
// _NODE_COUNT, _EDGE_FIRST, _EDGE_NEXT, _EDGE_COUNT (store walks);
// PRGO_STS_ERR_SOLVER (no free node or no active edge, a free node that is
// not finite, a mode written into the configuration that the solver mask
// does not enable, any failure of the solver); a failing node or edge operation's
// own status. A failure before the write-back leaves every estimate as it
// was.
PR_STATUS PRGO_Optimize(PRGO_HANDLE handle);
// The solver's figure after its last accepted step (0 after PRGO_Init).
// Failure: PR_STS_ERR_NULL.
PR_STATUS PRGO_Get_RMSE(PRGO_HANDLE handle, double* rmse);
// Copies the configuration out. Failure: PR_STS_ERR_NULL.
PR_STATUS PRGO_GetConfig(PRGO_HANDLE handle, PRGO_CFG* config);
// Replaces the configuration. Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE
// (mode above 4); PRGO_STS_ERR_CFG_MODE (mode not allowed by the mask); the
// old configuration then stays.
PR_STATUS PRGO_SetConfig(PRGO_HANDLE handle, const PRGO_CFG* config);
// Empties every store; configuration, registry and rmse stay. Failures:
// PR_STS_ERR_NULL; the first failing store's status (none for a valid handle).
PR_STATUS PRGO_Clear(PRGO_HANDLE handle);
// The residual of one stored edge at the current estimates of its nodes
// (whatever their states) into e (the type's dimension). Failures:
// PR_STS_ERR_NULL (handle, out, a null slot); PR_STS_ERR_VALUE (type above
// 13, not registered, an id that is not stored: the store's own status); a
// node or edge operation's status.
PR_STATUS PRGO_EDGE_Res(PRGO_HANDLE handle, int32_t id, uint32_t type, double* e);
// Graph text files (see prgo_io.cpp for the format); numbers are written and
// read with '.' as the decimal point whatever numeric locale the calling
// thread runs in. Save writes every stored record. Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (before the file
// is opened) for a record whose line Load would skip: a value that is not
// finite, a node state other than -1, 0 and 1 or an edge state other than 0
// and -1, values that a conversion (se3, so3) carries within a factor 2 of
// the largest double; PR_STS_ERR_FAIL (the file cannot be opened, written or
// closed; a store that cannot be counted or walked); PRGO_STS_ERR_NODE_NEXT,
// PRGO_STS_ERR_EDGE_NEXT (a walk that cannot advance); a failing record
// operation's status. A save that fails after the open leaves a partly
// written file.
PR_STATUS PRGO_Save(PRGO_HANDLE handle, const char* path);
// Load reads only a regular file (the open does not block) and adds its
// records to the stores; lines that do not fit are skipped. Failures:
// PR_STS_ERR_NULL; PR_STS_ERR_FAIL (a FIFO, a device or a directory, a file
// that cannot be opened, a read error, a full store); PR_STS_ERR_VALUE (an id
// outside the type's range or present). Records added before a failure stay.
PR_STATUS PRGO_Load(PRGO_HANDLE handle, const char* path);
// Bytes of the files' scratch: a value vector, a measurement vector, an
// information matrix and a record buffer of the largest registered types,
// each rounded up to 128. Failures: PR_STS_ERR_NULL; PR_STS_ERR_OVERFLOW.
PR_STATUS PRGO_IO_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* bytes);
// PRGO_Save and PRGO_Load over a data block, its registries and a scratch
// block of PRGO_IO_BufferSize bytes (8-byte aligned); failures as there,
// PR_STS_ERR_NULL for any null argument or a scratch off 8 bytes,
// PR_STS_ERR_VALUE (before the file is opened) for a registered edge type
// with more than four slots or a slot of a node type above 9.
PR_STATUS PRGO_IO_Save(const char* path, void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                       void* scratch);
PR_STATUS PRGO_IO_Load(const char* path, void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg,
                       void* scratch);

/* Type fillers (registry entries): each writes its type's code, registered
 * flag, dimension, record size, (edges) node count and slot types, and its
 * operations; the id range and capacity are not theirs. Failure:
 * PR_STS_ERR_NULL for a null info. The operations return 0, or
 * PR_STS_ERR_FAIL from get_node / set_node for a slot beyond the type's
 * count, PR_STS_ERR_NULL / PR_STS_ERR_VALUE from the checked se2 accessors
 * (a null record, a negative offset), and a geometry kernel's status from
 * the conversions of se3 and so3. */
PR_STATUS PRGO_NODE_set_info_se3(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_se2(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_pt3(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_pt2(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_cam(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_stp(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_zrt(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_so3(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_theta(PRGO_NODE_INFO* info);
PR_STATUS PRGO_NODE_set_info_plane(PRGO_NODE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_se3(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_se2(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_pt3(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_pt2(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_uv(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_pat_dist_z(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_calib_uv(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_tzo(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_dpp(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_err(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_dcn(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_dcp(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_x2b(PRGO_EDGE_INFO* info);
PR_STATUS PRGO_EDGE_set_info_y2s(PRGO_EDGE_INFO* info);

/* ---------------------------------------------------------------------------
 * Data stores (the handle's data block): one PRDS_MAP_S32 per registered
 * type, keyed by the records' ids. Every function fails with
 * PR_STS_ERR_NULL for a null data block or pointer argument and with
 * PR_STS_ERR_VALUE for a type number beyond its range or not registered;
 * further failures below.
 * ------------------------------------------------------------------------- */

// Data block bytes (256 + each store rounded up to 128) and scratch 0.
// Further: a store's own status (PR_STS_ERR_VALUE: smallest id above
// largest, a negative capacity, a store beyond 64 bits); PR_STS_ERR_OVERFLOW
// (the sum beyond 64 bits).
PR_STATUS PRGO_DATA_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint64_t* bytes,
                               uint64_t* scratchBytes);
// Builds the empty stores in block (8-byte aligned, PRGO_DATA_BufferSize
// bytes). Further: PR_STS_ERR_NULL for a block off 8 bytes;
// PRGO_DATA_BufferSize's status. A refused call writes nothing.
PR_STATUS PRGO_DATA_Init(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, void* block, void* scratch,
                         void** data);
// Copies the record in under its id. Further: PR_STS_ERR_VALUE (id outside
// the range or present); PR_STS_ERR_FAIL (store full).
PR_STATUS PRGO_DATA_Node_Add(void* data, const void* node, uint32_t type);
PR_STATUS PRGO_DATA_Edge_Add(void* data, const void* edge, uint32_t type);
// Removes the stored record at that address (only the stored record itself,
// not a copy). Further: PR_STS_ERR_VALUE (its id is not stored);
// PR_STS_ERR_FAIL (the address is not the stored record's).
PR_STATUS PRGO_DATA_Node_Del(void* data, void* node, uint32_t type);
PR_STATUS PRGO_DATA_Edge_Del(void* data, void* edge, uint32_t type);
// Address of the record of that id. Further: PR_STS_ERR_VALUE (absent).
PR_STATUS PRGO_DATA_Node_Get(void* data, int32_t id, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_Get(void* data, int32_t id, uint32_t type, void** edge);
// Address of the record at a walk position. Further: PR_STS_ERR_VALUE
// (position outside 0..count - 1).
PR_STATUS PRGO_DATA_Node_Ofs(void* data, int32_t position, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_Ofs(void* data, int32_t position, uint32_t type, void** edge);
// First / last record of the walk, null (status 0) for an empty store.
PR_STATUS PRGO_DATA_Node_Beg(void* data, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_Beg(void* data, uint32_t type, void** edge);
PR_STATUS PRGO_DATA_Node_End(void* data, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_End(void* data, uint32_t type, void** edge);
// Replaces a stored record's address by the next / previous one of the walk
// (null, status 0, past either end). Further: PR_STS_ERR_NULL for a null
// address in; PR_STS_ERR_VALUE (its id is not stored); PR_STS_ERR_FAIL (the
// address is not the stored record's).
PR_STATUS PRGO_DATA_Node_Nxt(void* data, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_Nxt(void* data, uint32_t type, void** edge);
PR_STATUS PRGO_DATA_Node_Lst(void* data, uint32_t type, void** node);
PR_STATUS PRGO_DATA_Edge_Lst(void* data, uint32_t type, void** edge);
// Record count; 1 when the store holds its capacity; 1 when it is empty.
PR_STATUS PRGO_DATA_Node_Num(void* data, uint32_t type, uint32_t* count);
PR_STATUS PRGO_DATA_Edge_Num(void* data, uint32_t type, uint32_t* count);
PR_STATUS PRGO_DATA_Node_IsFull(void* data, uint32_t type, uint8_t* full);
PR_STATUS PRGO_DATA_Edge_IsFull(void* data, uint32_t type, uint8_t* full);
PR_STATUS PRGO_DATA_Node_IsEmpty(void* data, uint32_t type, uint8_t* empty);
PR_STATUS PRGO_DATA_Edge_IsEmpty(void* data, uint32_t type, uint8_t* empty);
// Empties every store. Further: the first failing store's status.
PR_STATUS PRGO_DATA_Clear(void* data);
// The residual of a stored edge at its nodes' current estimates. Further:
// PR_STS_ERR_VALUE (a type without a residual or with a slot list as
// PRGO_IO_Save refuses it, more than 256 values of node estimates); PR_STS_ERR_NULL (a null slot); a node or edge
// operation's status.
PR_STATUS PRGO_DATA_Edge_Res(void* data, uint32_t type, const void* edge, double* e);
// 1 in *live when node is the start of a live record in the store of that
// node type (64-bit address arithmetic on the exact slot start), else 0.
PR_STATUS PRGO_DATA_Node_IsLive(void* data, const void* node, uint32_t type, uint8_t* live);

/* ---------------------------------------------------------------------------
 * Optimiser core: the run, its planning at PRGO_Init time, and the
 * callbacks through which the solvers of prmt_lm.h see the graph. Store
 * walks and node or edge operations that fail inside these functions pass
 * their own status through unless a contract names a stage code.
 * ------------------------------------------------------------------------- */
typedef struct PRGO_CORE_CB_CTX {
    void* data;
    const PRGO_NODE_INFO* nodeReg;
    const PRGO_EDGE_INFO* edgeReg;
} PRGO_CORE_CB_CTX;

// Core block bytes (128 + the state-vector area) and the scratch the enabled
// solvers need for graphs within the capacities. Failures: PR_STS_ERR_NULL;
// PR_STS_ERR_OVERFLOW (a count beyond 31 bits, a size beyond 64 bits); a
// solver size function's status (PRMT_LM_STS_ERR_COUNT for an estimated
// count below 1).
PR_STATUS PRGO_CORE_BufferSize(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, const PRGO_SPEC* spec,
                               uint64_t* bytes, uint64_t* scratchBytes);
// Builds the core head in block (8-byte aligned). Failures: PR_STS_ERR_NULL
// (also a block off 8 bytes); PRGO_STS_ERR_CFG_MODE; PRGO_CORE_BufferSize's.
// A refused call writes nothing.
PR_STATUS PRGO_CORE_Init(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, double* rmse,
                         const PRGO_SPEC* spec, const PRGO_CFG* config, void* block, void* scratch, void** core);
// One run: get_x, set_e_offset, optimize, set_x, each only after the one
// before succeeded; the first failure is the run's. Failures of its own:
// PR_STS_ERR_NULL; PR_STS_ERR_VALUE when data and core are not the blocks
// of one handle (laid out over the same registries; also the two swapped).
// The four steps refuse such a pair the same way, before anything is read
// or written through it.
PR_STATUS PRGO_CORE_Process(void* data, void* core);
// The free nodes' estimates into the state vector and their offsets.
// Failures: PR_STS_ERR_NULL; PR_STS_ERR_VALUE (blocks of two handles);
// PRGO_STS_ERR_NODE_COUNT, _NODE_FIRST, _NODE_NEXT.
PR_STATUS PRGO_CORE_get_x(void* core, void* data);
// The active edges' residual offsets. Failures: PR_STS_ERR_NULL;
// PR_STS_ERR_VALUE (blocks of two handles); PRGO_STS_ERR_EDGE_COUNT,
// _EDGE_FIRST, _EDGE_NEXT.
PR_STATUS PRGO_CORE_set_e_offset(void* core, void* data);
// Counts the problem and runs the configured solver. Failures:
// PR_STS_ERR_NULL; PR_STS_ERR_VALUE (blocks of two handles); a count
// function's status; PRGO_STS_ERR_SOLVER (also, before any solver runs, a
// configured mode that the solver mask does not enable: the scratch was
// planned for those solvers only, and the configuration record may have
// been written since PRGO_CORE_Init).
PR_STATUS PRGO_CORE_optimize(void* core, void* data);
// The state vector back into the free nodes. Failures: PR_STS_ERR_NULL;
// PR_STS_ERR_VALUE (blocks of two handles); PRGO_STS_ERR_NODE_COUNT, _NODE_FIRST, _NODE_NEXT; PR_STS_ERR_FAIL (before
// any node is written) for a free node whose block at its offset leaves the
// dim_x values of the free nodes (an offset the gathering did not give).
PR_STATUS PRGO_CORE_set_x(void* core, void* data);

// Capacity estimates in 64 bits, saturating at 2^64 - 1 (callers check them
// against the solvers' 32-bit range). The compute functions add the graph's
// counts to *count (nnz_H sets it); failures: PR_STS_ERR_NULL, a store's
// status, PR_STS_ERR_OVERFLOW for a count beyond 32 bits, PR_STS_ERR_VALUE
// for an edge type with more than four slots or a slot of a node type above
// 9 (*count then unchanged; the estimates saturate for such a type).
// compute_edge_dimx: PR_STS_ERR_NULL, and the two codes above. check_edge_valid (1 for an
// active edge): PR_STS_ERR_NULL, get_state's status. null_bufsize writes 0:
// PR_STS_ERR_NULL.
uint64_t CORE_estimate_dim_x(const PRGO_NODE_INFO* nodeReg);
uint64_t CORE_estimate_dim_e(const PRGO_EDGE_INFO* edgeReg);
uint64_t CORE_estimate_nnz_J(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg);
uint64_t CORE_estimate_nnz_H(const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg);
PR_STATUS CORE_compute_dim_x(void* data, const PRGO_NODE_INFO* nodeReg, uint32_t* count);
PR_STATUS CORE_compute_dim_e(void* data, const PRGO_EDGE_INFO* edgeReg, uint32_t* count);
PR_STATUS CORE_compute_nnz_J(void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint32_t* count);
PR_STATUS CORE_compute_nnz_H(void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, uint32_t* count);
PR_STATUS CORE_compute_edge_dimx(const PRGO_EDGE_INFO* edgeInfo, const PRGO_NODE_INFO* nodeReg, uint32_t* n);
PR_STATUS CORE_check_edge_valid(const void* edge, const PRGO_EDGE_INFO* edgeInfo, const PRGO_NODE_INFO* nodeReg,
                                uint8_t* valid);
PR_STATUS CORE_null_bufsize(void* ctx, uint64_t* size);

// Per-edge block functions (edgeReg is the registry, type the edge's number).
// Failures: PR_STS_ERR_NULL (an argument, a null slot); a node or edge
// operation's status; CORE_set_J_blk also PRMT_MSP_AddEle_tpl_f64's
// (PR_STS_ERR_FAIL), CORE_set_Hb_rbt_blk the tree's (PRDS_STS_ERR_TREE_FULL),
// CORE_set_Hb_blk PR_STS_ERR_VALUE for n below the edge's n and
// PR_STS_ERR_FAIL for a free node's block outside dim_x (H, g untouched);
// CORE_gen_x_blk and CORE_set_Hb_rbt_blk PR_STS_ERR_FAIL for a free node's
// offset below 0 (CORE_set_Hb_rbt_blk also for a block ending past
// INT32_MAX), CORE_gen_e_blk and CORE_set_e_blk for an edge offset below 0,
// CORE_set_J_blk for the edge's rows or a free node's columns outside J
// (nothing read or written).
PR_STATUS CORE_gen_x_blk(const double* x, const void* edge, uint32_t type, const PRGO_NODE_INFO* nodeReg,
                         const PRGO_EDGE_INFO* edgeReg, double* xblk);
PR_STATUS CORE_gen_e_blk(const double* e, const void* edge, const PRGO_EDGE_INFO* edgeInfo, double* eblk);
PR_STATUS CORE_set_e_blk(const double* eblk, const void* edge, const PRGO_EDGE_INFO* edgeInfo, double* e);
PR_STATUS CORE_set_J_blk(const double* Jblk, const void* edge, uint32_t type, const PRGO_NODE_INFO* nodeReg,
                         const PRGO_EDGE_INFO* edgeReg, PRMT_MSP_F64* J);
PR_STATUS CORE_set_Hb_blk(const double* Hb, const double* b, const void* edge, uint32_t type,
                          const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, int32_t n, int32_t dimX,
                          double* H, double* g);
struct PRDS_RBTREE;
PR_STATUS CORE_set_Hb_rbt_blk(const double* Hb, const double* b, const void* edge, uint32_t type,
                              const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg, struct PRDS_RBTREE* tree,
                              double* g);

// Solver callbacks (ctx is a PRGO_CORE_CB_CTX). Failures: PR_STS_ERR_NULL
// (x, the outputs, ctx, scratch, a scratch off 8 bytes); PR_STS_ERR_VALUE (dimX below 1, or dimE
// below 1 for res and jac); PR_STS_ERR_FAIL (a free node whose block leaves
// x, in res and jac an active edge whose rows leave e: offsets of another
// run); a store walk's, a node or edge operation's, a sparse tool's or the
// tree's status (PRDS_STS_ERR_TREE_FULL). The size callbacks:
// PR_STS_ERR_NULL, PR_STS_ERR_OVERFLOW.
PR_STATUS PRGO_CORE_res(const double* x, double* e, int32_t dimX, int32_t dimE, void* ctx, void* scratch);
PR_STATUS PRGO_CORE_jac(const double* x, PRMT_MSP_F64* J, int32_t dimX, int32_t dimE, void* ctx, void* scratch);
PR_STATUS PRGO_CORE_hes(const double* x, const double* e, double* H, double* g, int32_t dimX, void* ctx, void* scratch);
PR_STATUS PRGO_CORE_hes_num(const double* x, const double* e, double* H, double* g, int32_t dimX, void* ctx,
                            void* scratch);
PR_STATUS PRGO_CORE_hmsp_hes(const double* x, PRMT_MSP_F64* H, double* g, int32_t dimX, void* ctx, void* scratch,
                             double lambda);
PR_STATUS PRGO_CORE_hmsp_eng(const double* x, double* energy, int32_t dimX, void* ctx, void* scratch);
PR_STATUS PRGO_CORE_stp(double* x, const double* dx, int32_t dimX, void* ctx, void* scratch);
PR_STATUS PRGO_CORE_res_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_jac_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_hes_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_hes_num_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_hmsp_hes_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_hmsp_eng_bufsize(void* ctx, uint64_t* size);
PR_STATUS PRGO_CORE_stp_bufsize(void* ctx, uint64_t* size);

#ifdef __cplusplus
}
static_assert(sizeof(PRGO_SPEC) == 292, "PRGO_SPEC is 292 bytes");
static_assert(sizeof(PRGO_CFG) == 64, "PRGO_CFG is eight 64-bit words");
static_assert(offsetof(PRGO_CFG, fStepStop) == 16 && offsetof(PRGO_CFG, bVerbose) == 56, "PRGO_CFG layout");
static_assert(sizeof(PRGO_HANDLE_HEAD) == 4480, "handle head is 4480 bytes");
static_assert(sizeof(PRGO_HEAD) == 16, "record header is 16 bytes");
static_assert(sizeof(PRGO_NODE_se3) == 112 && sizeof(PRGO_NODE_se2) == 40 && sizeof(PRGO_NODE_pt3) == 40 &&
                  sizeof(PRGO_NODE_pt2) == 32 && sizeof(PRGO_NODE_cam) == 88 && sizeof(PRGO_NODE_scalar) == 24 &&
                  sizeof(PRGO_NODE_so3) == 88 && sizeof(PRGO_NODE_plane) == 48,
              "node record sizes");
static_assert(sizeof(PRGO_EDGE_se3) == 464 && sizeof(PRGO_EDGE_se2) == 176 && sizeof(PRGO_EDGE_pt3) == 176 &&
                  sizeof(PRGO_EDGE_pt2) == 128,
              "edge record sizes");
static_assert(sizeof(PRGO_EDGE_calib_uv) == 192 && offsetof(PRGO_EDGE_calib_uv, W) == 96 &&
                  offsetof(PRGO_EDGE_calib_uv, node) == 128,
              "calib_uv layout");
static_assert(sizeof(PRGO_EDGE_pat_dist_z) == 128 && offsetof(PRGO_EDGE_pat_dist_z, eofs) == 40 &&
                  offsetof(PRGO_EDGE_pat_dist_z, d) == 48 && offsetof(PRGO_EDGE_pat_dist_z, node) == 64,
              "pat_dist_z layout");
static_assert(sizeof(PRGO_EDGE_dpp) == 160 && sizeof(PRGO_EDGE_err) == 152 && sizeof(PRGO_EDGE_dcn) == 160 &&
                  sizeof(PRGO_EDGE_dcp) == 128 && sizeof(PRGO_EDGE_x2b) == 152 && sizeof(PRGO_EDGE_y2s) == 232,
              "geometric edge record sizes");
static_assert(offsetof(PRGO_EDGE_dpp, node) == 96 && offsetof(PRGO_EDGE_dcn, node) == 96 &&
                  offsetof(PRGO_EDGE_dcp, node) == 64 && offsetof(PRGO_EDGE_y2s, node) == 168,
              "geometric edge layouts");
static_assert(sizeof(PRGO_EDGE_uv) == 128 && offsetof(PRGO_EDGE_uv, node) == 64, "uv layout");
static_assert(sizeof(PRGO_EDGE_tzo) == 96 && offsetof(PRGO_EDGE_tzo, node) == 32, "tzo layout");
#endif

#endif  // QX_PRGO_H_
