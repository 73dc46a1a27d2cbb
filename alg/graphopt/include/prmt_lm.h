// Levenberg-Marquardt solvers (PRMT_LM_*): four forms of one damped
// Gauss-Newton loop that minimise a cost over a state of n doubles, each with
// a buffer-size function, and a forward-difference Jacobian (PRMT_JacNum_*).
// The caller supplies the problem through callbacks (residuals, Jacobian or
// Hessian, energy, and a plus step that applies an increment to a state, so
// that states on manifolds work), a parameter record and one buffer.
//
//   form               increment from
//   sparse             (J^T J + lambda I) dx = -J^T e by sparse Cholesky
//   dense block (HBLK) (H + lambda I) dx = g, dense H and g from a callback
//   conjugate gradient (J^T J + lambda I) dx = -J^T e by damped CG
//   sparse Hessian     H dx = g, H (damping included) and g from a callback
//
// The loop: cost at the working state, increment, trial state = plus(state,
// dx), cost there, Delta = cost1 - cost0; accept when Delta < 2^-52 and the
// trial state and cost1 are finite (lambda divided by the factor, not below
// the minimum; state and out updated), else reject (lambda multiplied). Then stop after max iterations, when |Delta| is
// not above the cost stop (NaN included, except the NaN of a trial whose cost
// is NaN from a finite cost: that rejection goes on with the damping raised)
// or ||dx|| not above the step stop.
// Cost = sum of 0.5 e^2 (the energy callback in the sparse-Hessian form); out
// = the RMSE sqrt(sum e^2 / m) (sqrt(2 cost / m) when the sum of squares
// overflows) of the last accepted step (the energy in the
// sparse-Hessian form), written only on accepted steps.
//
// Nothing allocates; buffers must be 8-byte aligned and of the size their
// size function reports. Results: 0 when the loop ends by a stop;
// PRMT_LM_STS_ERR_COUNT (-19) a count below 1; PR_STS_ERR_NULL (-21) a null
// argument or a buffer off its alignment; PR_STS_ERR_VALUE (-26) when a stop
// threshold is NaN (before anything is written), when the damping of an
// iteration is negative or NaN (x left as it was), or when the cost or a
// value of the state at the start is not finite and no step was accepted (x
// and out unchanged);
// otherwise the first non-zero status of a callback or kernel (the
// conjugate-gradient solve included), with x left as it was (out may hold an
// accepted step). The size functions
// add PR_STS_ERR_OVERFLOW (-22) for a figure beyond 64 bits.
// With verbose 1 the iteration table goes to standard output.
//
// Threads: no global state.
#ifndef QX_PRMT_LM_H_
#define QX_PRMT_LM_H_

#include <stddef.h>
#include <stdint.h>

#include "pr_status.h"
#include "prm_sparse.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRMT_LM_STS_ERR_COUNT (-19) /* a count (n, m, nzJ, nzH) below 1 */

// Parameters (56 bytes), filled by the caller. With bUseDefaults = 1 the
// Process function first writes the defaults into the record: 1e-6, 1e-6,
// 500, 1e-6, 0.01, 10.0 (and bVerbose = 1 in the conjugate-gradient form).
typedef struct PRMT_LM_PARAM {
    double fStepStop;      // 0:  stop when ||dx|| is not above this
    double fCostStop;      // 8:  stop when |Delta| is not above this
    int32_t nMaxIter;      // 16: stop after this many iterations
    int32_t nPad;          // 20
    double fMinLambda;     // 24: floor of lambda after an accepted step
    double fInitLambda;    // 32: lambda of the first iteration
    double fLambdaFactor;  // 40: divisor after acceptance, multiplier after rejection
    uint8_t bVerbose;      // 48: 1 prints the iteration table
    uint8_t bUseDefaults;  // 49: 1 writes the defaults first
    uint8_t pad[6];        // 50
} PRMT_LM_PARAM;

// Callbacks; ctx is the caller's context, scratch the callbacks' share of
// the buffer. A non-zero status ends the Process function with it.
// Residuals e (m) at state x.
typedef PR_STATUS (*PRMT_LM_RES_FUNC)(const double* x, double* e, int32_t n, int32_t m, void* ctx, void* scratch);
// J at x as an m x n triplet (J arrives empty, m x n).
typedef PR_STATUS (*PRMT_LM_JAC_FUNC)(const double* x, PRMT_MSP_F64* J, int32_t n, int32_t m, void* ctx, void* scratch);
// x = x [+] dx in place.
typedef PR_STATUS (*PRMT_LM_PLUS_FUNC)(double* x, const double* dx, int32_t n, void* ctx, void* scratch);
// Dense block form: add J^T J into H (n x n row-major, cleared) and -J^T e into
// g (cleared), e being the residuals at x.
typedef PR_STATUS (*PRMT_LM_HBLK_FUNC)(const double* x, const double* e, double* H, double* g, int32_t n, void* ctx,
                                       void* scratch);
// Sparse-Hessian form: fill H (an empty n x n triplet) with J^T J + lambda I
// and g (cleared) with -J^T e.
typedef PR_STATUS (*PRMT_LM_HMSP_FUNC)(const double* x, PRMT_MSP_F64* H, double* g, int32_t n, void* ctx, void* scratch,
                                       double lambda);
// The cost at x.
typedef PR_STATUS (*PRMT_LM_ENERGY_FUNC)(const double* x, double* energy, int32_t n, void* ctx, void* scratch);
// Scratch bytes that the matching callback needs.
typedef PR_STATUS (*PRMT_LM_SIZE_FUNC)(void* ctx, uint64_t* size);

// Buffer sizes (n unknowns, m residuals, nzJ nonzeros of J, nzH capacity of
// the Hessian records). PRMT_LM_STS_ERR_COUNT when a count is below 1 (tested
// first), PR_STS_ERR_NULL for a null ctx, callback or out, a size callback's
// status, PR_STS_ERR_OVERFLOW when the figure would pass 2^64 - 1 (nothing
// written then), else 0.
// Sparse: 8 (4n + 3m) + the seven records J (m x n), J^T (n x m), J^T J,
// lambda I, e, H, g + r(max(callback sizes, sparse Cholesky of (n, n, nzH),
// the products J^T J and J^T e, the sum J^T J + lambda I)).
PR_STATUS PRMT_LM_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                 PRMT_LM_SIZE_FUNC jacSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size);
// Dense block: 8 (n^2 + 4n + 2m) + r(max(callback sizes, least squares n x n)).
PR_STATUS PRMT_LM_HBLK_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx,
                                      PRMT_LM_SIZE_FUNC resSize, PRMT_LM_SIZE_FUNC hesSize, PRMT_LM_SIZE_FUNC plusSize,
                                      uint64_t* size);
// Conjugate gradient: 8 (4n + 2m) + the J record + r(max(callback sizes,
// PRMT_MSP_SolveLinCG_LM_Bufsize_f64(n, m))).
PR_STATUS PRMT_LM_CG_BufferSize_f64(int32_t n, int32_t m, int32_t nzJ, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                    PRMT_LM_SIZE_FUNC jacSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size);
// Sparse Hessian: 32 n + the H record + r(max(callback sizes, sparse Cholesky
// of (n, n, nzH), which holds the solve's compressed copy of the triplet H)).
PR_STATUS PRMT_LM_HMSP_BufferSize_f64(int32_t n, int32_t nzH, void* ctx, PRMT_LM_SIZE_FUNC energySize,
                                      PRMT_LM_SIZE_FUNC hesSize, PRMT_LM_SIZE_FUNC plusSize, uint64_t* size);
// Forward differences: 16 n + 16 m + the larger of the two callback sizes
// (negative counts as 0). PR_STS_ERR_NULL for a null callback or out, a
// callback's status, PR_STS_ERR_OVERFLOW beyond 64 bits.
PR_STATUS PRMT_JacNum_BufferSize_f64(int32_t n, int32_t m, void* ctx, PRMT_LM_SIZE_FUNC resSize,
                                     PRMT_LM_SIZE_FUNC plusSize, uint64_t* size);

// x (n doubles) is read at the start and overwritten with the final state.
PR_STATUS PRMT_LM_Process_f64(double* x, double* out, int32_t n, int32_t m, int32_t nzJ, int32_t nzH, void* ctx,
                              PRMT_LM_RES_FUNC residual, PRMT_LM_JAC_FUNC jacobian, PRMT_LM_PLUS_FUNC plus,
                              PRMT_LM_PARAM* param, void* buffer);
PR_STATUS PRMT_LM_HBLK_Process_f64(double* x, double* out, int32_t n, int32_t m, void* ctx, PRMT_LM_RES_FUNC residual,
                                   PRMT_LM_HBLK_FUNC hessian, PRMT_LM_PLUS_FUNC plus, PRMT_LM_PARAM* param,
                                   void* buffer);
// The conjugate-gradient form does not look at its inner solve's status (a
// failing solve leaves dx as far as it got, 0 at worst).
PR_STATUS PRMT_LM_CG_Process_f64(double* x, double* out, int32_t n, int32_t m, int32_t nzJ, void* ctx,
                                 PRMT_LM_RES_FUNC residual, PRMT_LM_JAC_FUNC jacobian, PRMT_LM_PLUS_FUNC plus,
                                 PRMT_LM_PARAM* param, void* buffer);
PR_STATUS PRMT_LM_HMSP_Process_f64(double* x, double* out, int32_t n, int32_t nzH, void* ctx,
                                   PRMT_LM_ENERGY_FUNC energy, PRMT_LM_HMSP_FUNC hessian, PRMT_LM_PLUS_FUNC plus,
                                   PRMT_LM_PARAM* param, void* buffer);
// J becomes the m x n forward-difference Jacobian at x (step 1e-6 through the
// plus callback, whose status is not checked); exactly zero differences
// leave no entry. PR_STS_ERR_NULL for a null x, ctx, callback, J or buffer
// (or a buffer off 8 bytes); PRMT_LM_STS_ERR_COUNT for n or m below 1; the
// residual's or PRMT_MSP_AddEle_tpl_f64's failure.
PR_STATUS PRMT_JacNum_Process_f64(const double* x, int32_t n, int32_t m, void* ctx, PRMT_LM_RES_FUNC residual,
                                  PRMT_LM_PLUS_FUNC plus, PRMT_MSP_F64* J, void* buffer);

#ifdef __cplusplus
}
static_assert(sizeof(PRMT_LM_PARAM) == 56, "PRMT_LM_PARAM is 56 bytes");
static_assert(offsetof(PRMT_LM_PARAM, fMinLambda) == 24 && offsetof(PRMT_LM_PARAM, bVerbose) == 48,
              "PRMT_LM_PARAM layout");
#endif

#endif  // QX_PRMT_LM_H_
