// Exported 1-D and 2-D nearest, linear and cubic point samplers for the seven
// element types; the bodies are the inline kernels of interp.h.
#include "qxbi_remap.h"

#include "interp.h"

using namespace qx::filter;

// A row or image without elements has nothing to sample: 0, without reading.
// (The clamping of the kernels would otherwise land on the element before the
// pointer.)
#define QX_INTERP_1D(SUF, T, C)                                                                                        \
    T QXBI_GEO_Interp1D_NN_##SUF(const T* row, int32_t len, C x) {                                                     \
        return len < 1 ? T(0) : nearest1D<T>(row, len, x);                                                             \
    }                                                                                                                  \
    T QXBI_GEO_Interp1D_BL_##SUF(const T* row, int32_t len, C x) { return len < 1 ? T(0) : linear1D<T>(row, len, x); } \
    T QXBI_GEO_Interp1D_BC_##SUF(const T* row, int32_t len, C x) { return len < 1 ? T(0) : cubic1D<T>(row, len, x); }

inline bool emptySize(QXBI_SIZE size) { return size.width < 1 || size.height < 1; }

#define QX_INTERP_2D(SUF, T, C)                                                          \
    T QXBI_GEO_Interp2D_NN_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return emptySize(size) ? T(0) : nearest2D<T>(src, step, size, x, y);             \
    }                                                                                    \
    T QXBI_GEO_Interp2D_BL_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return emptySize(size) ? T(0) : linear2D<T>(src, step, size, x, y);              \
    }                                                                                    \
    T QXBI_GEO_Interp2D_BC_##SUF(const T* src, int32_t step, QXBI_SIZE size, C x, C y) { \
        return emptySize(size) ? T(0) : cubic2D<T>(src, step, size, x, y);               \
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
