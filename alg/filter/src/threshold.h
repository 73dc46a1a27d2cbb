// Private parts of the threshold filters.
#ifndef QX_THRESHOLD_H_
#define QX_THRESHOLD_H_

#include <cstdint>

#include "qxb_base.h"

// Writes the Otsu level of the region to *level (internal, not exported).
void _QXBI_OtsuLevel_8u(const uint8_t* src, int32_t srcStep, QXBI_SIZE roi, uint8_t* level);

#endif  // QX_THRESHOLD_H_
