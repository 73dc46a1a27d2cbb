// Handle factory and its recycled per-handle mutexes.
#include "HandleFactory.h"

#include <cstring>
#include <new>
#include <thread>

#include "Manager.h"

namespace {

// Handles carry this tag in their top bits, so a small integer or an
// address is never mistaken for one; the low bits count up and never wrap
// within a process.
constexpr uintptr_t kHandleTag = static_cast<uintptr_t>(0x5158) << 48;
constexpr uintptr_t kHandleCountMask = (static_cast<uintptr_t>(1) << 48) - 1;

}  // namespace

CHandleFactory::CHandleFactory() = default;

CHandleFactory::~CHandleFactory() {
    // Runs only when no session is left (see CGarbo), so no handle can still
    // reach a node's mutex or signal object.
    FreeNodes(m_pMutexHead);
    FreeNodes(m_pSignalHead);
}

void CHandleFactory::FreeObject(CQXMutex* pMutex) { delete pMutex; }

void CHandleFactory::FreeObject(QX_HANDLE_SIGNAL* pSignal) {
    QX_DeleteMutex(&pSignal->xMutex0);
    QX_DeleteMutex(&pSignal->xMutex1);
    QX_DeleteMutex(&pSignal->xMutex2);
    delete pSignal;
}

template <class T, class Pred>
CHandleFactory::Node<T>* CHandleFactory::FindNode(const std::atomic<Node<T>*>& head, Pred pred) {
    for (Node<T>* p = head.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (pred(*p)) {
            return p;
        }
    }
    return nullptr;
}

template <class T>
CHandleFactory::Node<T>* CHandleFactory::FindByHandle(const std::atomic<Node<T>*>& head, void* pHandle) {
    if (pHandle == nullptr) {
        return nullptr;
    }
    const uintptr_t nHandle = reinterpret_cast<uintptr_t>(pHandle);
    return FindNode(head, [nHandle](const Node<T>& n) { return n.nHandle.load() == nHandle; });
}

template <class T>
void CHandleFactory::Append(std::atomic<Node<T>*>& head, Node<T>*& tail, Node<T>* pNode) {
    if (tail == nullptr) {
        head.store(pNode, std::memory_order_release);
    } else {
        tail->pNext.store(pNode, std::memory_order_release);
    }
    tail = pNode;
}

template <class T>
void CHandleFactory::FreeNodes(std::atomic<Node<T>*>& head) {
    Node<T>* pNode = head.exchange(nullptr);
    while (pNode != nullptr) {
        Node<T>* pNext = pNode->pNext.load();
        if (pNode->pObject != nullptr) {
            FreeObject(pNode->pObject);
        }
        delete pNode;
        pNode = pNext;
    }
}

bool CHandleFactory::MapHandleMutex(void* pHandle, CManager* pManager) {
    const uintptr_t nHandle = reinterpret_cast<uintptr_t>(pHandle);
    // Mutex list: reuse the first free node, else append one. The session
    // is stored before the handle, so a lookup that finds the handle finds
    // its session.
    MutexNode* pNode =
        FindNode(m_pMutexHead, [](const MutexNode& n) { return n.nHandle.load() == 0 && n.pObject != nullptr; });
    if (pNode == nullptr) {
        CQXMutex* pMutex = new (std::nothrow) CQXMutex();  // initialised by its constructor
        if (pMutex == nullptr) {
            return false;
        }
        pNode = new (std::nothrow) MutexNode();
        if (pNode == nullptr) {
            delete pMutex;
            return false;
        }
        pNode->pObject = pMutex;
        pNode->pManager.store(pManager);
        pNode->nHandle.store(nHandle);
        Append(m_pMutexHead, m_pMutexTail, pNode);
        m_nMutexCount.fetch_add(1);
    } else {
        pNode->pManager.store(pManager);
        pNode->nHandle.store(nHandle);
    }
    MapSignal(pHandle);
    return true;
}

void CHandleFactory::MapSignal(void* pHandle) {
    const uintptr_t nHandle = reinterpret_cast<uintptr_t>(pHandle);
    // Signal list: the same rule; a reused object gets its flags cleared.
    SignalNode* pNode =
        FindNode(m_pSignalHead, [](const SignalNode& n) { return n.nHandle.load() == 0 && n.pObject != nullptr; });
    if (pNode != nullptr) {
        pNode->pObject->nSignal0 = 0;
        pNode->pObject->nSignal1 = 0;
        pNode->nHandle.store(nHandle);
        return;
    }
    QX_HANDLE_SIGNAL* pSignal = new (std::nothrow) QX_HANDLE_SIGNAL;
    if (pSignal == nullptr) {
        return;
    }
    memset(static_cast<void*>(pSignal), 0, sizeof(*pSignal));
    QX_InitializeMutex(&pSignal->xMutex0);
    QX_InitializeMutex(&pSignal->xMutex1);
    QX_InitializeMutex(&pSignal->xMutex2);
    pNode = new (std::nothrow) SignalNode();
    if (pNode == nullptr) {
        FreeObject(pSignal);
        return;
    }
    pNode->pObject = pSignal;
    pNode->nHandle.store(nHandle);
    Append(m_pSignalHead, m_pSignalTail, pNode);
    m_nSignalCount.fetch_add(1);
}

void CHandleFactory::UnmapHandleMutex(void* pHandle) {
    if (MutexNode* p = FindByHandle(m_pMutexHead, pHandle)) {
        // nHandle before nClosing: PinHandle relies on this order.
        p->nHandle.store(0);
        p->pManager.store(nullptr);
        p->nClosing.store(0);
    }
    if (SignalNode* p = FindByHandle(m_pSignalHead, pHandle)) {
        p->nHandle.store(0);
    }
}

CQXMutex* CHandleFactory::GetHandleMutex(void* pHandle) const {
    MutexNode* p = FindByHandle(m_pMutexHead, pHandle);
    return p != nullptr ? p->pObject : nullptr;
}

void* CHandleFactory::GetMutexHandle(CQXMutex* pMutex) const {
    if (pMutex == nullptr) {
        return nullptr;
    }
    MutexNode* p = FindNode(m_pMutexHead, [pMutex](const MutexNode& n) { return n.pObject == pMutex; });
    return p != nullptr ? reinterpret_cast<void*>(p->nHandle.load()) : nullptr;
}

CManager* CHandleFactory::GetHandleManager(void* pHandle) const {
    MutexNode* p = FindByHandle(m_pMutexHead, pHandle);
    if (p == nullptr) {
        return nullptr;
    }
    CManager* pManager = p->pManager.load();
    // The node may have been handed to another handle in between.
    return p->nHandle.load() == reinterpret_cast<uintptr_t>(pHandle) ? pManager : nullptr;
}

void* CHandleFactory::PinHandle(void* pHandle, CManager** ppManager) const {
    MutexNode* pNode = FindByHandle(m_pMutexHead, pHandle);
    if (pNode == nullptr || pNode->pObject == nullptr) {
        return nullptr;
    }
    // Count in first, then check: a close that set nClosing before our
    // increment sees it when it waits, or we see nClosing here (both are
    // sequentially consistent). nClosing is read before nHandle: the unmap
    // clears nHandle before it clears nClosing, so a 0 read after a close
    // was already past its wait comes with a handle that no longer matches.
    // (Read the other way round, a handle read just before the unmap and a
    // nClosing read just after it would pin a session being destroyed.)
    pNode->nPins.fetch_add(1);
    if (pNode->nClosing.load() != 0 || pNode->nHandle.load() != reinterpret_cast<uintptr_t>(pHandle)) {
        pNode->nPins.fetch_sub(1);
        return nullptr;
    }
    CManager* pManager = pNode->pManager.load();
    if (pManager == nullptr) {
        pNode->nPins.fetch_sub(1);
        return nullptr;
    }
    if (ppManager != nullptr) {
        *ppManager = pManager;
    }
    return pNode;
}

void CHandleFactory::UnpinHandle(void* pToken) {
    if (pToken != nullptr) {
        static_cast<MutexNode*>(pToken)->nPins.fetch_sub(1);
    }
}

bool CHandleFactory::BeginClose(void* pHandle) {
    MutexNode* pNode = FindByHandle(m_pMutexHead, pHandle);
    if (pNode == nullptr) {
        return false;
    }
    uint32_t nExpected = 0;
    return pNode->nClosing.compare_exchange_strong(nExpected, 1);
}

bool CHandleFactory::IsClosing(void* pHandle) const {
    MutexNode* pNode = FindByHandle(m_pMutexHead, pHandle);
    return pNode == nullptr || pNode->nClosing.load() != 0;
}

void CHandleFactory::WaitUnpinned(void* pHandle) const {
    MutexNode* pNode = FindByHandle(m_pMutexHead, pHandle);
    if (pNode == nullptr) {
        return;
    }
    while (pNode->nPins.load() != 0) {
        std::this_thread::yield();
    }
}

QX_HANDLE_SIGNAL* CHandleFactory::GetHandleSignal(void* pHandle) const {
    SignalNode* p = FindByHandle(m_pSignalHead, pHandle);
    return p != nullptr ? p->pObject : nullptr;
}

void* CHandleFactory::GetSignalHandle(QX_HANDLE_SIGNAL* pSignal) const {
    if (pSignal == nullptr) {
        return nullptr;
    }
    SignalNode* p = FindNode(m_pSignalHead, [pSignal](const SignalNode& n) { return n.pObject == pSignal; });
    return p != nullptr ? reinterpret_cast<void*>(p->nHandle.load()) : nullptr;
}

bool CHandleFactory::HasLiveHandles() const {
    return FindNode(m_pMutexHead, [](const MutexNode& n) { return n.nHandle.load() != 0; }) != nullptr ||
           FindNode(m_pSignalHead, [](const SignalNode& n) { return n.nHandle.load() != 0; }) != nullptr;
}

// ---------------------------------------------------------------------------
namespace {
CQxNoDestroy<CQXMutex> s_xFactoryMutex;
uintptr_t s_nLastHandle = 0;  // guarded by m_xFactory
}  // namespace
CQXMutex& CMyHandleFactory::m_xFactory = s_xFactoryMutex.Get();
std::atomic<CMyHandleFactory*> CMyHandleFactory::m_pcHandleFactory{nullptr};
CMyHandleFactory::CGarbo CMyHandleFactory::m_cgCarbo;

CMyHandleFactory::CGarbo::~CGarbo() {
    CQXMutexLock lock(&m_xFactory);
    CMyHandleFactory* pFactory = m_pcHandleFactory.load();
    if (pFactory != nullptr && !pFactory->HasLiveHandles()) {
        m_pcHandleFactory.store(nullptr);
        delete pFactory;
    }
}

CMyHandleFactory* CMyHandleFactory::CreateFactory() {
    CQXMutexLock lock(&m_xFactory);
    CMyHandleFactory* pFactory = m_pcHandleFactory.load();
    if (pFactory == nullptr) {
        pFactory = new (std::nothrow) CMyHandleFactory();
        m_pcHandleFactory.store(pFactory);
    }
    return pFactory;
}

CMyHandleFactory* CMyHandleFactory::GetFactory() { return m_pcHandleFactory.load(); }

void* CMyHandleFactory::CreateHandle() {
    CQXMutexLock lock(&m_xFactory);
    CManager* pManager = new (std::nothrow) CManager();
    if (pManager == nullptr) {
        return nullptr;
    }
    s_nLastHandle = (s_nLastHandle + 1) & kHandleCountMask;
    void* pHandle = reinterpret_cast<void*>(kHandleTag | s_nLastHandle);
    if (!MapHandleMutex(pHandle, pManager)) {
        delete pManager;
        return nullptr;
    }
    return pHandle;
}

void CMyHandleFactory::DestroyHandle(void* pHandle) {
    if (pHandle == nullptr) {
        return;
    }
    CQXMutexLock lock(&m_xFactory);
    CManager* pManager = GetHandleManager(pHandle);
    if (pManager == nullptr) {
        return;
    }
    UnmapHandleMutex(pHandle);
    delete pManager;
}
