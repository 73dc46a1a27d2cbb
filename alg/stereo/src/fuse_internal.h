// Private seam of the multi-frame fusion: sizes and layout for an explicit
// blur form, so that tests size and run both forms on any machine.
#ifndef QX_FUSE_INTERNAL_H_
#define QX_FUSE_INTERNAL_H_

#include <cstdint>

#include "qxb3d_binostereo_fuse.h"

namespace qx::stereo {

// True from SimdLevel::kSse42 on, where the fusion takes the SIMD blur.
bool fuseUsesSse();
// Byte counts of a fusion context whose scratch holds the given blur form's
// work; the statuses of QXB3D_BINOSTEREO_MULTI_FUSE_BufferSize.
QXB_ALG_STATUS multiFuseSizes(QXBI_SIZE maxSize, bool sse, uint64_t* persistentBytes, uint64_t* scratchBytes);
// QXB3D_BINOSTEREO_MULTI_FUSE_Init for the given blur form.
QXB_ALG_STATUS multiFuseInit(QXBI_SIZE maxSize, bool sse, void** context, void* persistentBlock, void* scratch);

}  // namespace qx::stereo

#endif
