// Private parts of the threshold filters.
#ifndef QX_FILTER_SRC_THRESHOLD_H
#define QX_FILTER_SRC_THRESHOLD_H

#include <cstdint>

#include "qxb_base.h"

// Writes the Otsu level of the region to *level (internal, not exported).
void _QXBI_OtsuLevel_8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE roi, uint8_t* level);

#endif
