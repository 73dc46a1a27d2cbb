// What the optimiser core asks of a data block beyond the exported store
// functions.
#ifndef QX_PRGO_DATA_INTERNAL_H_
#define QX_PRGO_DATA_INTERNAL_H_

#include "prgo.h"

namespace qx::graphopt {

// True when the data block (built by PRGO_DATA_Init) was laid out over these
// registries, i.e. belongs to the same handle as a core built over them.
bool dataUsesRegistries(const void* data, const PRGO_NODE_INFO* nodeReg, const PRGO_EDGE_INFO* edgeReg);

}  // namespace qx::graphopt

#endif  // QX_PRGO_DATA_INTERNAL_H_
