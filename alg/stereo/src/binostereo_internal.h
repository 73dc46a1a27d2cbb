// Private helpers shared by the stereo engine's source files.
#ifndef QX_BINOSTEREO_INTERNAL_H_
#define QX_BINOSTEREO_INTERNAL_H_

#include <cstring>

#include "qxb3d_binostereo.h"

namespace qx::stereo {

// Length of the tag check: the 16 tag characters and their zero byte.
constexpr std::size_t kTagCheckBytes = 17;

// True when p starts with the engine's tag and its terminating zero byte.
inline bool hasTag(const void* p) { return std::memcmp(p, QXB3D_BINOSTEREO_TAG, kTagCheckBytes) == 0; }

inline _QXB3D_BINOSTEREO_SPEC* spec(QXB3D_BINOSTEREO_HANDLE h) { return static_cast<_QXB3D_BINOSTEREO_SPEC*>(h); }

}  // namespace qx::stereo

#endif  // QX_BINOSTEREO_INTERNAL_H_
