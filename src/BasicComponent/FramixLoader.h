// Run-time loader of the image-scaling library "libFramix.so", which the
// frame path needs only to rescale colour images (the session key
// "ResolutionAlign" on a GigE camera whose colour image differs in size from
// its depth map). Loading it at run time keeps the library usable without
// it: an application that calls only the algorithms, or grabs without
// rescaling, never needs the file.
//
// The library is searched like the camera-control library (QxPeerLibrary.h),
// opened at the first rescale, resolved once per process (the outcome, found
// or not, stands for the life of the process; concurrent first calls wait for
// one search) and never closed.
#ifndef QX_FRAMIX_LOADER_H_
#define QX_FRAMIX_LOADER_H_

#include "FramixDefs.h"

#define QX_FRAMIX_DLL_NAME "libFramix.so"

namespace qx::device {

// The three calls of the image-scaling library.
struct FramixFunctions {
    void* (*pCreateHandle)();
    int (*pScaling)(void*, QX_MP_SCALING_PARAM*);
    void (*pDestroyHandle)(void*);
};

// The library's functions, or null when the file cannot be loaded or lacks
// one of the three names (the frame path then reports 0x8006000B). Null too
// when the search runs out of memory: *pbNoMemory (when given) becomes true
// and that outcome is not kept (the next call searches again).
const FramixFunctions* loadFramix(bool* pbNoMemory = nullptr);

}  // namespace qx::device

#endif  // QX_FRAMIX_LOADER_H_
