// Sub-pixel edge extraction of an 8-bit patch: Sobel gradients, non-maximum
// suppression with interpolated neighbours and a parabolic sub-pixel peak
// along the gradient, hysteresis between a high and a low threshold (given,
// or chosen from a 64-bin magnitude histogram), and linking of the edge
// points into open and closed chains with their length and strength.
//
// Coordinates are patch pixels with integer pixel centres (x along the row,
// y down). Everything lives in two caller buffers: the work buffer and the
// model buffer, which holds the result. No global state.
#ifndef QX_QXBI_EDGESUBPIX_H_
#define QX_QXBI_EDGESUBPIX_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settings (12 bytes).
typedef struct QXBI_EDGESUBPIX_PARAM {
    float high;    // +0: high threshold in grey levels (when autoMode is not 1)
    float low;     // +4: low threshold in grey levels
    int32_t mode;  // +8: 1 thresholds from the magnitude histogram, else the fields above
} QXBI_EDGESUBPIX_PARAM;

// One chain (24 bytes).
typedef struct QXBI_EDGE_CHAIN {
    int32_t kind;    // +0: 2 open (starts at an end point), 1 closed (start listed again at the end)
    float length;    // +4: sum of the distances between consecutive points
    float strength;  // +8: sum of the grey-level magnitudes at the listed points
    int32_t count;   // +12: listed points (at least 2)
    float* points;   // +16: f32 (x, y) pairs in the model's point store
} QXBI_EDGE_CHAIN;

// The model buffer's header: the chain array and its length.
typedef struct QXBI_EDGESUBPIX_MODEL {
    QXBI_EDGE_CHAIN* chains;  // +0
    int32_t count;            // +8
} QXBI_EDGESUBPIX_MODEL;

#ifdef __cplusplus
static_assert(sizeof(QXBI_EDGESUBPIX_PARAM) == 12, "QXBI_EDGESUBPIX_PARAM layout");
static_assert(sizeof(QXBI_EDGE_CHAIN) == 24, "QXBI_EDGE_CHAIN layout");
static_assert(offsetof(QXBI_EDGE_CHAIN, points) == 16, "QXBI_EDGE_CHAIN layout");
static_assert(offsetof(QXBI_EDGESUBPIX_MODEL, count) == 8, "QXBI_EDGESUBPIX_MODEL layout");
#endif

// Buffer sizes for a patch of N = w h pixels (blocks rounded to 128): the
// model holds N/4 chains and N/2 points; the work buffer the gradients,
// magnitudes, histogram, raw points, label map and links. Unchecked forms
// write and return the size; checked: null QXB_STS_ERR_NULL_PTR, a side
// below 5 QXB_STS_ERR_SIZE, overflow QXB_STS_ERR_OVERFLOW.
uint64_t _QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
uint64_t _QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE size, uint64_t* bytes);
QXB_ALG_STATUS QXBI_Calib_EdgeSubpix_BufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
QXB_ALG_STATUS QXBI_Calib_EdgeSubpix_ModelSize_8u(QXBI_SIZE size, uint64_t* bytes);

// Extraction. *found is 1 when at least one chain of strength at least the
// high threshold remains, and *model then points at the model buffer;
// otherwise *found is 0 and *model is not written. Collection stops at the
// model's capacities (N/2 points, N/4 chains). A work buffer not on a 4-byte
// boundary or a model buffer not on an 8-byte boundary (its chains hold
// pointers) gives *found 0 with nothing else written.
void _QXBI_Calib_EdgesSubpix_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_EDGESUBPIX_MODEL** model,
                                    int32_t* found, const QXBI_EDGESUBPIX_PARAM* param, void* work, void* modelBuf);
// Checked: a null model-out, param, work, model buffer or found pointer
// QXB_STS_ERR_NULL_PTR; then the image check; then a work buffer off a 4-byte
// or a model buffer off an 8-byte boundary QXB_STS_ERR_MEM_ADDR_ALIGN
// (nothing written); else 0 (outcome in *found).
QXB_ALG_STATUS QXBI_Calib_EdgesSubpix_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size,
                                             QXBI_EDGESUBPIX_MODEL** model, int32_t* found,
                                             const QXBI_EDGESUBPIX_PARAM* param, void* work, void* modelBuf);

// Automatic thresholds from the magnitudes (row step = width): bins of
// (int)(m 63 / M + 0.5), clamped to 0..63 (a NaN in bin 0); at the first bin
// k whose running count exceeds (int64)(w h quantile) (saturated; a NaN
// count is exceeded by none), high = (k + 1) M / 64 (65 M / 64 when none),
// low = ratio x high. A largest magnitude of 0 puts every pixel in bin 0
// (thresholds 0). Returns k (64 when none).
int32_t QXBI_CalibEdgeSubpix_cal_threshold(const float* magnitude, QXBI_SIZE size, float* low, float* high,
                                           uint32_t hist[64], float quantile, float ratio);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXBI_EDGESUBPIX_H_
