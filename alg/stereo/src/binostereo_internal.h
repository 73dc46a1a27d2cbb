// Private helpers shared by the stereo engine's source files.
#ifndef QX_BINOSTEREO_INTERNAL_H_
#define QX_BINOSTEREO_INTERNAL_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qx_scratch.h"
#include "qxb3d_binostereo.h"
#include "qxb3d_binostereo_rct.h"

namespace qx::stereo {

// Length of the tag check: the 16 tag characters and their zero byte.
constexpr std::size_t kTagCheckBytes = 17;

// True when p starts with the engine's tag and its terminating zero byte.
inline bool hasTag(const void* p) { return std::memcmp(p, QXB3D_BINOSTEREO_TAG, kTagCheckBytes) == 0; }

// True when p is a handle the engine may work through: tagged, and on the
// state's natural boundary (its fields are read and written in place). A
// handle from Create is always on a 128-byte boundary.
inline bool isHandle(const void* p) { return qx::common::alignedFor<_QXB3D_BINOSTEREO_SPEC>(p) && hasTag(p); }

inline _QXB3D_BINOSTEREO_SPEC* spec(QXB3D_BINOSTEREO_HANDLE h) { return static_cast<_QXB3D_BINOSTEREO_SPEC*>(h); }

// The handle checks of QXB3D_BINOSTEREO_Process, repeated by every process
// type's function, which is exported and may be called without the dispatch:
// QXB_STS_ERR_HANDLE for memory without the tag (its pointers lead nowhere
// known) or off the state's alignment (isHandle), QXB_STS_ERR_MODE for an
// engine created without the type's ability bit (its blocks and scratch were
// never sized for the type).
inline QXB_ALG_STATUS checkEngine(const void* h, uint32_t bit) {
    if (!isHandle(h)) {
        return QXB_STS_ERR_HANDLE;
    }
    return (static_cast<const _QXB3D_BINOSTEREO_SPEC*>(h)->nFlags & bit) != 0 ? QXB_STS_OK : QXB_STS_ERR_MODE;
}

// QXB_STS_ERR_MEM_ADDR_ALIGN when a process type's input record (of type In)
// or output record (of type Out) is off its natural boundary: the type
// functions read and write their fields in place.
template <typename In, typename Out>
inline QXB_ALG_STATUS checkRecords(const void* in, const void* out) {
    return qx::common::alignedFor<In>(in) && qx::common::alignedFor<Out>(out) ? QXB_STS_OK : QXB_STS_ERR_MEM_ADDR_ALIGN;
}

// The common checks of a process type's function: null pointers, then the
// exact input and output record sizes, then the engine (checkEngine), then
// the records' boundaries (checkRecords; an output only copied into counts
// as bytes).
template <typename In, typename Out>
inline QXB_ALG_STATUS checkTypeCall(const void* h, const void* in, uint64_t inSize, const void* out, uint64_t outSize,
                                    uint64_t wantIn, uint64_t wantOut, uint32_t bit) {
    if (h == nullptr || in == nullptr || out == nullptr) {
        return QXB_STS_ERR_NULL_PTR;
    }
    if (inSize != wantIn || outSize != wantOut) {
        return QXB_STS_ERR_IO_SIZE;
    }
    const QXB_ALG_STATUS sts = checkEngine(h, bit);
    return sts != QXB_STS_OK ? sts : checkRecords<In, Out>(in, out);
}

// True when every value of a rectified calibration (its reserved bytes
// aside) is finite: maps, f, cx, cy and depths are built from them.
inline bool rectIsFinite(const _QXB3D_BINOSTEREO_RECT_PARAM& r) {
    const auto finite = [](const float* v, int n) {
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(v[i])) {
                return false;
            }
        }
        return true;
    };
    return finite(r.stCam1.K, 9) && finite(r.stCam1.dist, 8) && finite(r.stCam2.K, 9) && finite(r.stCam2.dist, 8) &&
           finite(r.R1, 9) && finite(r.R2, 9) && finite(r.P1, 12) && finite(r.P2, 12) && finite(r.Q, 16);
}

}  // namespace qx::stereo

#endif  // QX_BINOSTEREO_INTERNAL_H_
