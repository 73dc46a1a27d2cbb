// Handle factory and its recycled per-handle mutexes.
#include "HandleFactory.h"

#include <cstring>
#include <new>
#include <thread>

#include "Manager.h"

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

void CHandleFactory::MapHandleMutex(CManager* pHandle) {
    // Mutex list: reuse the first free node, else append one.
    bool bMapped = false;
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == nullptr && p->pObject != nullptr) {
            p->pHandle.store(pHandle);
            bMapped = true;
            break;
        }
    }
    if (!bMapped) {
        CQXMutex* pMutex = new (std::nothrow) CQXMutex();  // initialised by its constructor
        if (pMutex != nullptr) {
            MutexNode* pNode = nullptr;
            try {
                pNode = new MutexNode();
            } catch (const std::bad_alloc&) {
                delete pMutex;
            }
            if (pNode != nullptr) {
                pNode->pHandle.store(pHandle);
                pNode->pObject = pMutex;
                Append(m_pMutexHead, m_pMutexTail, pNode);
                m_nMutexCount.fetch_add(1);
            }
        }
    }

    // Signal list: the same rule; a reused object gets its flags cleared.
    for (SignalNode* p = m_pSignalHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == nullptr && p->pObject != nullptr) {
            p->pObject->nSignal0 = 0;
            p->pObject->nSignal1 = 0;
            p->pHandle.store(pHandle);
            return;
        }
    }
    QX_HANDLE_SIGNAL* pSignal = new (std::nothrow) QX_HANDLE_SIGNAL;
    if (pSignal == nullptr) {
        return;
    }
    memset(static_cast<void*>(pSignal), 0, sizeof(*pSignal));
    QX_InitializeMutex(&pSignal->xMutex0);
    QX_InitializeMutex(&pSignal->xMutex1);
    QX_InitializeMutex(&pSignal->xMutex2);
    SignalNode* pNode = nullptr;
    try {
        pNode = new SignalNode();
    } catch (const std::bad_alloc&) {
        QX_DeleteMutex(&pSignal->xMutex0);
        QX_DeleteMutex(&pSignal->xMutex1);
        QX_DeleteMutex(&pSignal->xMutex2);
        delete pSignal;
        return;
    }
    pNode->pHandle.store(pHandle);
    pNode->pObject = pSignal;
    Append(m_pSignalHead, m_pSignalTail, pNode);
    m_nSignalCount.fetch_add(1);
}

void CHandleFactory::UnmapHandleMutex(CManager* pHandle) {
    if (pHandle == nullptr) {
        return;
    }
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == pHandle) {
            p->pHandle.store(nullptr);
            p->nClosing.store(0);
            break;
        }
    }
    for (SignalNode* p = m_pSignalHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == pHandle) {
            p->pHandle.store(nullptr);
            break;
        }
    }
}

CQXMutex* CHandleFactory::GetHandleMutex(void* pHandle) const {
    if (pHandle == nullptr) {
        return nullptr;
    }
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == pHandle) {
            return p->pObject;
        }
    }
    return nullptr;
}

CManager* CHandleFactory::GetMutexHandle(CQXMutex* pMutex) const {
    if (pMutex == nullptr) {
        return nullptr;
    }
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pObject == pMutex) {
            return p->pHandle.load();
        }
    }
    return nullptr;
}

CHandleFactory::MutexNode* CHandleFactory::FindMutexNode(void* pHandle) const {
    if (pHandle == nullptr) {
        return nullptr;
    }
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == pHandle) {
            return p;
        }
    }
    return nullptr;
}

void* CHandleFactory::PinHandle(void* pHandle, CManager** ppManager) const {
    MutexNode* pNode = FindMutexNode(pHandle);
    if (pNode == nullptr || pNode->pObject == nullptr) {
        return nullptr;
    }
    // Count in first, then check: a close that set nClosing before our
    // increment sees it when it waits, or we see nClosing here (both are
    // sequentially consistent).
    pNode->nPins.fetch_add(1);
    if (pNode->pHandle.load() != pHandle || pNode->nClosing.load() != 0) {
        pNode->nPins.fetch_sub(1);
        return nullptr;
    }
    if (ppManager != nullptr) {
        *ppManager = static_cast<CManager*>(pHandle);
    }
    return pNode;
}

void CHandleFactory::UnpinHandle(void* pToken) {
    if (pToken != nullptr) {
        static_cast<MutexNode*>(pToken)->nPins.fetch_sub(1);
    }
}

bool CHandleFactory::BeginClose(void* pHandle) {
    MutexNode* pNode = FindMutexNode(pHandle);
    if (pNode == nullptr) {
        return false;
    }
    uint32_t nExpected = 0;
    return pNode->nClosing.compare_exchange_strong(nExpected, 1);
}

bool CHandleFactory::IsClosing(void* pHandle) const {
    MutexNode* pNode = FindMutexNode(pHandle);
    return pNode == nullptr || pNode->nClosing.load() != 0;
}

void CHandleFactory::WaitUnpinned(void* pHandle) const {
    MutexNode* pNode = FindMutexNode(pHandle);
    if (pNode == nullptr) {
        return;
    }
    while (pNode->nPins.load() != 0) {
        std::this_thread::yield();
    }
}

QX_HANDLE_SIGNAL* CHandleFactory::GetHandleSignal(void* pHandle) const {
    if (pHandle == nullptr) {
        return nullptr;
    }
    for (SignalNode* p = m_pSignalHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() == pHandle) {
            return p->pObject;
        }
    }
    return nullptr;
}

CManager* CHandleFactory::GetSignalHandle(QX_HANDLE_SIGNAL* pSignal) const {
    if (pSignal == nullptr) {
        return nullptr;
    }
    for (SignalNode* p = m_pSignalHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pObject == pSignal) {
            return p->pHandle.load();
        }
    }
    return nullptr;
}

bool CHandleFactory::HasLiveHandles() const {
    for (MutexNode* p = m_pMutexHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() != nullptr) {
            return true;
        }
    }
    for (SignalNode* p = m_pSignalHead.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (p->pHandle.load() != nullptr) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
namespace {
CQxNoDestroy<CQXMutex> s_xFactoryMutex;
}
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

CManager* CMyHandleFactory::CreateHandle() {
    CQXMutexLock lock(&m_xFactory);
    CManager* pManager = new (std::nothrow) CManager();
    if (pManager == nullptr) {
        return nullptr;
    }
    MapHandleMutex(pManager);
    return pManager;
}

void CMyHandleFactory::DestroyHandle(void* pHandle) {
    if (pHandle == nullptr) {
        return;
    }
    CQXMutexLock lock(&m_xFactory);
    CManager* pManager = static_cast<CManager*>(pHandle);
    UnmapHandleMutex(pManager);
    delete pManager;
}
