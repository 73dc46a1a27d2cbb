// Run-time loader of the image-scaling library.
#include "FramixLoader.h"

#include <dlfcn.h>

#include <new>

#include "QxPeerLibrary.h"

namespace {

// Opens the library and looks up its three names; null when any is missing
// (the handle then stays open: it is never used, and closing a library that
// another part of the process may hold is not ours to do). A search that
// ran out of memory throws std::bad_alloc: no outcome to keep.
const qx::device::FramixFunctions* resolve() {
    static qx::device::FramixFunctions s_stFunctions;
    bool bNoMemory = false;
    void* hLib = qx::device::openPeerLibrary(QX_FRAMIX_DLL_NAME, &bNoMemory);
    if (bNoMemory) throw std::bad_alloc();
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

const qx::device::FramixFunctions* qx::device::loadFramix(bool* pbNoMemory) {
    if (pbNoMemory != nullptr) *pbNoMemory = false;
    // A function-local static is initialised exactly once, and threads that
    // arrive meanwhile wait for it; an initialisation that throws counts as
    // not made, so the next call searches again.
    try {
        static const FramixFunctions* const s_pFunctions = resolve();
        return s_pFunctions;
    } catch (const std::bad_alloc&) {
        if (pbNoMemory != nullptr) *pbNoMemory = true;
        return nullptr;
    }
}
