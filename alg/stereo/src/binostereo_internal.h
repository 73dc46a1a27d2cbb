// Private helpers shared by the stereo engine's source files.
#ifndef QXB3D_BINOSTEREO_INTERNAL_H
#define QXB3D_BINOSTEREO_INTERNAL_H

#include <cstring>

#include "qxb3d_binostereo.h"

namespace qxb3d {

// Length of the tag check: the 16 tag characters and their zero byte.
constexpr std::size_t kTagCheckBytes = 17;

// True when p starts with the engine's tag and its terminating zero byte.
inline bool HasTag(const void* p) { return std::memcmp(p, QXB3D_BINOSTEREO_TAG, kTagCheckBytes) == 0; }

inline _QXB3D_BINOSTEREO_SPEC* Spec(QXB3D_BINOSTEREO_HANDLE h) { return static_cast<_QXB3D_BINOSTEREO_SPEC*>(h); }

}  // namespace qxb3d

#endif
