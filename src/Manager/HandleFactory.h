// Handle factory: creates and destroys device sessions and keeps, for every
// session that ever existed, a recursive mutex that outlives it and is
// recycled for later sessions.
//
// A handle is an opaque value that the process never hands out twice (a
// tagged 64-bit counter); it is not the session's address. The factory's
// nodes map a live handle to its session, so a stale handle of a closed
// session, or a value that was never handed out, matches no node and is
// refused, even when a new session now lives at the old session's address.
// Only the factory turns a handle into a session.
//
// The lists are append-only: nodes are fully built before they are linked
// (release store) and never unlinked or freed while the factory lives, so
// lookups run without a lock. A handle closed between lookup and lock is
// caught by re-checking GetMutexHandle after locking. Node mutexes and signal
// objects live as long as the factory, which is deleted at process exit only
// when no session is left.
#ifndef QX_HANDLE_FACTORY_H_
#define QX_HANDLE_FACTORY_H_

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "QxPlatform.h"

class CManager;

// Per-handle signal object, created and recycled beside each handle's mutex.
// The factory clears its two flags when it hands it to a new handle; nothing
// else uses it.
typedef struct _QX_HANDLE_SIGNAL_ {
    uint32_t nSignal0;
    pthread_mutex_t xMutex0;
    uint32_t nSignal1;
    pthread_mutex_t xMutex1;
    pthread_mutex_t xMutex2;
} QX_HANDLE_SIGNAL;

class CHandleFactory {
public:
    CHandleFactory();
    ~CHandleFactory();
    CHandleFactory(const CHandleFactory&) = delete;
    CHandleFactory& operator=(const CHandleFactory&) = delete;

    // Caller holds the factory mutex. Gives the handle (and its session) the
    // first free node of each list, or appends a new node. False when no
    // mutex could be allocated for it (the handle then has no node).
    bool MapHandleMutex(void* pHandle, CManager* pManager);
    // Caller holds the factory mutex. Frees the handle's nodes for reuse.
    void UnmapHandleMutex(void* pHandle);

    // Lock-free lookups; null when nothing matches (a null handle never
    // matches).
    CQXMutex* GetHandleMutex(void* pHandle) const;
    // The handle that the mutex serves now.
    void* GetMutexHandle(CQXMutex* pMutex) const;
    // The session of a live handle. The caller must hold the handle's mutex
    // or a pin for the session to stay alive.
    CManager* GetHandleManager(void* pHandle) const;
    QX_HANDLE_SIGNAL* GetHandleSignal(void* pHandle) const;
    void* GetSignalHandle(QX_HANDLE_SIGNAL* pSignal) const;

    // Session lifetime. An unlocked call pins its session for the length of
    // the call; a close marks the handle as closing (under its mutex), after
    // which pins and locked calls on it fail, and waits until no pin is left
    // before it frees the session.
    //
    // Pins the live session of pHandle unless it is closing. Returns an
    // opaque token for UnpinHandle (and the session in *ppManager), or null.
    void* PinHandle(void* pHandle, CManager** ppManager) const;
    static void UnpinHandle(void* pToken);
    // Caller holds the handle's mutex. False when the handle is unknown or
    // already closing.
    bool BeginClose(void* pHandle);
    // True when the handle is being closed (or is unknown).
    bool IsClosing(void* pHandle) const;
    // Waits until no call holds a pin on the handle's node.
    void WaitUnpinned(void* pHandle) const;

    // Number of nodes of each list (the number of mutexes ever made).
    uint32_t GetMutexNodeCount() const { return m_nMutexCount.load(); }
    uint32_t GetSignalNodeCount() const { return m_nSignalCount.load(); }
    // True when some node holds a live handle.
    bool HasLiveHandles() const;

private:
    template <class T>
    struct Node {
        std::atomic<uintptr_t> nHandle{0};  // 0 while the node is free
        std::atomic<CManager*> pManager{nullptr};
        T* pObject = nullptr;
        std::atomic<uint32_t> nPins{0};     // unlocked calls inside the session
        std::atomic<uint32_t> nClosing{0};  // 1 from BeginClose to the unmap
        std::atomic<Node*> pNext{nullptr};
    };
    using MutexNode = Node<CQXMutex>;
    using SignalNode = Node<QX_HANDLE_SIGNAL>;

    // The one list walk: the first node for which pred(node) holds, or null.
    template <class T, class Pred>
    static Node<T>* FindNode(const std::atomic<Node<T>*>& head, Pred pred);
    template <class T>
    static Node<T>* FindByHandle(const std::atomic<Node<T>*>& head, void* pHandle);

    template <class T>
    static void Append(std::atomic<Node<T>*>& head, Node<T>*& tail, Node<T>* pNode);
    template <class T>
    static void FreeNodes(std::atomic<Node<T>*>& head);
    static void FreeObject(CQXMutex* pMutex);
    static void FreeObject(QX_HANDLE_SIGNAL* pSignal);
    void MapSignal(void* pHandle);

    std::atomic<MutexNode*> m_pMutexHead{nullptr};
    MutexNode* m_pMutexTail = nullptr;
    std::atomic<uint32_t> m_nMutexCount{0};
    std::atomic<SignalNode*> m_pSignalHead{nullptr};
    SignalNode* m_pSignalTail = nullptr;
    std::atomic<uint32_t> m_nSignalCount{0};
};

class CMyHandleFactory : public CHandleFactory {
public:
    // The singleton, created on first use; null when it cannot be allocated.
    static CMyHandleFactory* CreateFactory();
    // The singleton without locking; null before the first CreateFactory.
    static CMyHandleFactory* GetFactory();

    // Allocates and constructs a session, gives it a new handle and maps a
    // mutex to it. Returns the handle, or null when the session or its mutex
    // cannot be allocated (nothing is left behind).
    void* CreateHandle();
    // Unmaps the handle, then destructs and frees its session (unknown or
    // null handle: nothing).
    void DestroyHandle(void* pHandle);

    // Guards creation of the singleton and every change of the lists. Never
    // destroyed.
    static CQXMutex& m_xFactory;

private:
    // Deletes the singleton at process exit, unless a session is still
    // alive (its threads may still reach the factory).
    class CGarbo {
    public:
        ~CGarbo();
    };

    static std::atomic<CMyHandleFactory*> m_pcHandleFactory;
    static CGarbo m_cgCarbo;
};

#endif  // QX_HANDLE_FACTORY_H_
