// Hysteresis of the sub-pixel edge extractor, shared with the tests.
#ifndef QX_EDGE_HYSTERESIS_H_
#define QX_EDGE_HYSTERESIS_H_

#include <stdint.h>

namespace qx::target {

// Grows the strong edge pixels (label 2) of a w x h label map through
// 8-connected weak ones (label 1): every weak pixel so reached gets a label
// above 2, the unreached ones keep 1. Only the interior (rows 1..h-2,
// columns 1..w-2) holds labels 1 and 2. `stack` has room for one i32 per
// labelled pixel (pixel indices fit i32). Returns the number of label cells
// examined (the work done).
uint64_t growWeakEdges(int32_t* map, int32_t w, int32_t h, int32_t* stack);

}  // namespace qx::target

#endif  // QX_EDGE_HYSTERESIS_H_
