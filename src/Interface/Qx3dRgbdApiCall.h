// Internal: how an entry point turns a handle into its session.
//
// Locked form: factory, handle's mutex, lock, re-check that the mutex still
// belongs to this handle (a handle closed and recycled between lookup and
// lock fails here), call, unlock (also when an exception passes through).
// Unlocked form: the same lookups without taking the mutex.
#pragma once

#include <cstdint>

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"

namespace qx_api {

template <class F>
uint32_t CallLocked(void* handle, F&& fn)
{
    CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
    if (pFactory == nullptr || handle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(handle);
    if (pMutex == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutexLock lock(pMutex);
    CManager* pManager = pFactory->GetMutexHandle(pMutex);
    if (pManager == nullptr || pManager != handle) {
        return QX3D_RGBD_E_HANDLE;
    }
    return fn(pManager);
}

template <class F>
uint32_t CallUnlocked(void* handle, F&& fn)
{
    CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
    if (pFactory == nullptr || handle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(handle);
    if (pMutex == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CManager* pManager = pFactory->GetMutexHandle(pMutex);
    if (pManager == nullptr || pManager != handle) {
        return QX3D_RGBD_E_HANDLE;
    }
    return fn(pManager);
}

}  // namespace qx_api
