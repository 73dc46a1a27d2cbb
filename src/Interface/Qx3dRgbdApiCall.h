// Internal: how an entry point turns a handle into its session.
//
// Locked form: factory, handle's mutex, lock, re-check that the mutex still
// serves this handle (a handle closed between lookup and lock fails here),
// call, unlock (also when an exception passes through). A handle that is
// being closed counts as closed. Unlocked form: the same lookups without
// taking the mutex; the session is pinned for the length of the call, so a
// concurrent close waits before it frees it.
#ifndef QX_QX3D_RGBD_API_CALL_H_
#define QX_QX3D_RGBD_API_CALL_H_

#include <cstdint>
#include <type_traits>

#include "HandleFactory.h"
#include "Manager.h"
#include "Qx3dRgbdApi.h"

namespace qx::device {

template <class F>
uint32_t callLocked(void* handle, F&& fn) {
    CMyHandleFactory* pFactory = CMyHandleFactory::GetFactory();
    if (pFactory == nullptr || handle == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutex* pMutex = pFactory->GetHandleMutex(handle);
    if (pMutex == nullptr) {
        return QX3D_RGBD_E_HANDLE;
    }
    CQXMutexLock lock(pMutex);
    if (pFactory->GetMutexHandle(pMutex) != handle || pFactory->IsClosing(handle)) {
        return QX3D_RGBD_E_HANDLE;
    }
    CManager* pManager = pFactory->GetHandleManager(handle);
    if (pManager == nullptr) {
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

// fn(pManager, pMutex): the session and the handle's mutex (which stays
// mapped to the handle while the pin is held).
template <class F>
uint32_t callUnlocked(void* handle, F&& fn) {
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
    if (pManager == nullptr || pFactory->GetMutexHandle(pMutex) != handle) {
        return QX3D_RGBD_E_HANDLE;
    }
    if constexpr (std::is_invocable_v<F, CManager*, CQXMutex*>) {
        return fn(pManager, pMutex);
    } else {
        return fn(pManager);
    }
}

}  // namespace qx::device

#endif  // QX_QX3D_RGBD_API_CALL_H_
