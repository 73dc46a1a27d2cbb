// Multi-camera calibration: bundle adjustment on the graph optimiser.
#include "qxbi_multi_calib.h"

extern "C" {

int32_t QXBI_MULTI_CALIB_OPTI_BufferSize(const QXBI_MULTI_CALIB_OPTI_INPUT* input, uint64_t* size) {
    (void)input;
    (void)size;
    return -1;
}

int32_t QXBI_MULTI_CALIB_OPTI_Process(const QXBI_MULTI_CALIB_OPTI_INPUT* input, void* const* outputs,
                                      const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer) {
    (void)input, (void)outputs, (void)config, (void)buffer;
    return -1;
}

int32_t QXBI_MULTI_CALIB_OPTI_Process_V2(const QXBI_MULTI_CALIB_OPTI_INPUT_V2* input, void* const* outputs,
                                         const QXBI_MULTI_CALIB_OPTI_CFG* config, void* buffer) {
    (void)input, (void)outputs, (void)config, (void)buffer;
    return -1;
}

}  // extern "C"
