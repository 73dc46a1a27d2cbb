// Undistort-rectify maps, AVX-512 level: the chunk body of rct_map_body.h
// with sixteen floats (eight doubles) a vector.
#include "rct_map_body.h"

namespace qx::stereo {

void rectChunkAvx512(const RectRow& row, uint32_t c, RectChunkOut* out) { rectChunkN<16>(row, c, out); }

}  // namespace qx::stereo
