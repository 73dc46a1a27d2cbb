// Undistort-rectify maps, AVX2 level: the chunk body of rct_map_body.h with
// eight floats (four doubles) a vector.
#include "rct_map_body.h"

namespace qx::stereo {

void rectChunkAvx2(const RectRow& row, uint32_t c, RectChunkOut* out) { rectChunkN<8>(row, c, out); }

}  // namespace qx::stereo
