// Test control of the image-scaling stand-in: scripted failures.
#ifndef QX_FRAMIX_CONTROL_H_
#define QX_FRAMIX_CONTROL_H_

extern "C" {

// Default result of an injected QX_MP_Scaling failure; the library's own
// codes are in FramixDefs.h.
enum { QX_MP_E_INJECTED = -100 };

// The next `count` calls of QX_MP_CreateHandle return null.
void QXFRAMIX_FailCreate(int count);
// After `skip` successful calls, the next `count` calls of QX_MP_Scaling
// return `code` (non-zero) without touching the destination.
void QXFRAMIX_FailScaling(int skip, int count, int code);
// Clears every scripted failure and the counters.
void QXFRAMIX_Reset();
// Runs the scaling passes in one build: 1 plain, 2 SSE2 (SSE4.1 for the
// vertical pass), 3 AVX2; 0 (or any other value) chooses from the CPU's
// features again. Call 2 and 3 only on a CPU that has them.
void QXFRAMIX_UseBuild(int build);
// Number of QX_MP_Scaling calls and of live handles since the last reset.
int QXFRAMIX_ScalingCalls();
int QXFRAMIX_LiveHandles();

}  // extern "C"

#endif  // QX_FRAMIX_CONTROL_H_
