// Run-time loader of the image-scaling library.
#include "FramixLoader.h"

#include <dlfcn.h>

#include "QxPeerLibrary.h"

namespace {

// Opens the library and looks up its three names; null when any is missing
// (the handle then stays open: it is never used, and closing a library that
// another part of the process may hold is not ours to do).
const qx::device::FramixFunctions* resolve() {
    static qx::device::FramixFunctions s_stFunctions;
    void* hLib = qx::device::openPeerLibrary(QX_FRAMIX_DLL_NAME);
    if (hLib == nullptr) return nullptr;
    s_stFunctions.pCreateHandle = reinterpret_cast<void* (*)()>(dlsym(hLib, "QX_MP_CreateHandle"));
    s_stFunctions.pScaling = reinterpret_cast<int (*)(void*, QX_MP_SCALING_PARAM*)>(dlsym(hLib, "QX_MP_Scaling"));
    s_stFunctions.pDestroyHandle = reinterpret_cast<void (*)(void*)>(dlsym(hLib, "QX_MP_DestroyHandle"));
    if (s_stFunctions.pCreateHandle == nullptr || s_stFunctions.pScaling == nullptr ||
        s_stFunctions.pDestroyHandle == nullptr)
        return nullptr;
    return &s_stFunctions;
}

}  // namespace

const qx::device::FramixFunctions* qx::device::loadFramix() {
    // A function-local static is initialised exactly once, and threads that
    // arrive meanwhile wait for it.
    static const FramixFunctions* const s_pFunctions = resolve();
    return s_pFunctions;
}
