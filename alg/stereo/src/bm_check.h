// Argument checks shared by the plain and _SSE block matchers.
#ifndef QX_BM_CHECK_H_
#define QX_BM_CHECK_H_

#include "qxb3d_binostereo_bm.h"

namespace qx::stereo {

// Largest disparity a 16-bit map of sixteenths holds.
constexpr uint64_t kBmMaxDisparity = 2047;

// QXB_STS_ERR_NULL_PTR for a null record, scratch, image or output;
// QXB_STS_ERR_BAD_ARG for nDispNum outside 1..300 (or, with sse, not a
// multiple of 16), a largest disparity maxD above 2047, nWinSize + 1 above
// 55, or W <= maxD + 2 hw + 1; QXB_STS_ERR_MEM_ADDR_ALIGN for a scratch not
// 8-byte aligned.
QXB_ALG_STATUS bmCheck(const _QXB3D_BINOSTEREO_STEREO_PAIR* in, const _QXB3D_BINOSTEREO_BM_CFG* cfg,
                       const _QXB3D_BINOSTEREO_DISP_OUT* out, const void* scratch, bool sse);

}  // namespace qx::stereo

#endif
