// Internal: how an entry point turns a handle into its session.
//
// Locked form: factory, handle's mutex, lock, re-check that the mutex still
// belongs to this handle (a handle closed and recycled between lookup and
// lock fails here), call, unlock (also when an exception passes through).
// A handle that is being closed counts as closed. Unlocked form: the same
// lookups without taking the mutex; the session is pinned for the length of
// the call, so a concurrent close waits before it frees it.
#pragma once

#include <cstdint>

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"

namespace qx_api {

template <class F>
uint32_t CallLocked(void* handle, F&& fn) {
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
    if (pManager == nullptr || pManager != handle || pFactory->IsClosing(handle)) {
        return QX3D_RGBD_E_HANDLE;
    }
    return fn(pManager);
}

// Holds a pin on a session for the life of the object.
class CSessionPin {
public:
    CSessionPin(CMyHandleFactory* pFactory, void* handle) : m_pToken(pFactory->PinHandle(handle, &m_pManager)) {}
    ~CSessionPin() { CHandleFactory::UnpinHandle(m_pToken); }
    CSessionPin(const CSessionPin&) = delete;
    CSessionPin& operator=(const CSessionPin&) = delete;
    CManager* Get() const { return m_pToken != nullptr ? m_pManager : nullptr; }

private:
    CManager* m_pManager = nullptr;
    void* m_pToken;
};

template <class F>
uint32_t CallUnlocked(void* handle, F&& fn) {
    CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
    if (pFactory == nullptr || handle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(handle);
    if (pMutex == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CSessionPin pin(pFactory, handle);
    CManager* pManager = pin.Get();
    if (pManager == nullptr || pFactory->GetMutexHandle(pMutex) != pManager) {
        return QX3D_RGBD_E_HANDLE;
    }
    return fn(pManager);
}

}  // namespace qx_api
