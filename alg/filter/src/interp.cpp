// Exported 1-D and 2-D nearest, linear and cubic point samplers for the seven
// element types; the bodies are the inline kernels of interp.h.
#include "qxbi_remap.h"

#include "interp.h"

using namespace qx::filter;

#define QX_INTERP_1D(SUF, T, C)                                                                        \
    T QXBI_GEO_Interp1D_NN_##SUF(const T* row, int32_t len, C x) { return nearest1D<T>(row, len, x); } \
    T QXBI_GEO_Interp1D_BL_##SUF(const T* row, int32_t len, C x) { return linear1D<T>(row, len, x); }  \
    T QXBI_GEO_Interp1D_BC_##SUF(const T* row, int32_t len, C x) { return cubic1D<T>(row, len, x); }

#define QX_INTERP_2D(SUF, T, C)                                                          \
    T QXBI_GEO_Interp2D_NN_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return nearest2D<T>(src, step, size, x, y);                                      \
    }                                                                                    \
    T QXBI_GEO_Interp2D_BL_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return linear2D<T>(src, step, size, x, y);                                       \
    }                                                                                    \
    T QXBI_GEO_Interp2D_BC_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return cubic2D<T>(src, step, size, x, y);                                        \
    }

extern "C" {
QX_INTERP_1D(8u, uint8_t, float)
QX_INTERP_1D(16u, uint16_t, float)
QX_INTERP_1D(16s, int16_t, float)
QX_INTERP_1D(32u, uint32_t, float)
QX_INTERP_1D(32s, int32_t, float)
QX_INTERP_1D(32f, float, float)
QX_INTERP_1D(64f, double, double)

QX_INTERP_2D(8u, uint8_t, float)
QX_INTERP_2D(16u, uint16_t, float)
QX_INTERP_2D(16s, int16_t, float)
QX_INTERP_2D(32u, uint32_t, float)
QX_INTERP_2D(32s, int32_t, float)
QX_INTERP_2D(32f, float, float)
QX_INTERP_2D(64f, double, double)
}  // extern "C"
