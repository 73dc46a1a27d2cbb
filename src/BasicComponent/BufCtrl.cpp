// Ring of preallocated buffer nodes.
#include "BufCtrl.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Qx3dRgbdApi.h"

CBufList::CBufList() = default;

CBufList::~CBufList() { ReleaseBufList(); }

uint32_t CBufList::InitBufList(uint32_t nNodeCount, uint32_t nMainSize, uint32_t nSecondSize, uint32_t nReadPos,
                               uint32_t nWritePos) {
    // Frees any earlier ring and resets the ring size to 10 and both positions to 0, so a node
    // count outside 1..119 below falls back to 10 rather than to the previous size.
    ReleaseBufList();
    if (nMainSize == 0) {
        return QX3D_RGBD_E_PARAMETER;
    }
    // Oversized buffers are cut to 32 MB rather than refused; only a main size of 0 is an error.
    if (nMainSize > QX_BUFLIST_MAX_BUF_SIZE) {
        nMainSize = QX_BUFLIST_MAX_BUF_SIZE;
    }
    if (nSecondSize > QX_BUFLIST_MAX_BUF_SIZE) {
        nSecondSize = QX_BUFLIST_MAX_BUF_SIZE;
    }
    // The ring size is the count plus one because one slot always stays empty to tell a full ring
    // from an empty one: count 4 gives ring 5, which holds at most 4 waiting nodes.
    if (nNodeCount >= 1 && nNodeCount <= QX_BUFLIST_MAX_NODES) {
        m_nRingSize = nNodeCount + 1;
    }
    // Positions outside the ring would index past the node array.
    m_nReadPos = nReadPos % m_nRingSize;
    // With ring size 5, a requested write position of 7 becomes 2.
    m_nWritePos = nWritePos % m_nRingSize;

    // calloc zeroes every node, so if an allocation fails part-way, later buffer pointers are
    // still null and ReleaseBufList can free the whole array without knowing how far the loop got.
    m_pNodes = static_cast<DATA_NODE*>(calloc(m_nRingSize + 1, sizeof(DATA_NODE)));
    if (m_pNodes == nullptr) {
        ReleaseBufList();
        return QX3D_RGBD_E_RESOURCE;
    }
    for (uint32_t i = 0; i <= m_nRingSize; ++i) {
        DATA_NODE& stNode = m_pNodes[i];
        stNode.pMainBuf = static_cast<unsigned char*>(calloc(nMainSize, 1));
        if (stNode.pMainBuf == nullptr) {
            ReleaseBufList();
            return QX3D_RGBD_E_RESOURCE;
        }
        stNode.nMainBufSize = nMainSize;
        // With nSecondSize 0 the node's second buffer stays null and its size stays 0.
        if (nSecondSize != 0) {
            stNode.pSecondBuf = static_cast<unsigned char*>(calloc(nSecondSize, 1));
            if (stNode.pSecondBuf == nullptr) {
                ReleaseBufList();
                return QX3D_RGBD_E_RESOURCE;
            }
            stNode.nSecondBufSize = nSecondSize;
        }
    }
    return 0;
}

void CBufList::ReleaseBufList() {
    if (m_pNodes != nullptr) {
        for (uint32_t i = 0; i <= m_nRingSize; ++i) {
            free(m_pNodes[i].pMainBuf);
            free(m_pNodes[i].pSecondBuf);
        }
        free(m_pNodes);
        m_pNodes = nullptr;
    }
    m_nRingSize = QX_BUFLIST_DEFAULT_RING;
    m_nWritePos = 0;
    m_nReadPos = 0;
}

// The position reads below take the ring mutex as well, so a consumer on
// another thread always sees positions published by CommitWrite/CommitRead.
int CBufList::IsCanWrite() {
    CQXMutexLock lock(&m_xMutex);
    if (m_pNodes == nullptr) {
        return 0;
    }
    // The ring is full when advancing the write position would meet the read position: ring 5,
    // write 3, read 4 gives (3 + 1) % 5 = 4, equal to read, so 0.
    return (m_nWritePos + 1) % m_nRingSize != m_nReadPos ? 1 : 0;
}

int CBufList::IsCanRead() {
    CQXMutexLock lock(&m_xMutex);
    if (m_pNodes == nullptr) {
        return 0;
    }
    return m_nReadPos != m_nWritePos ? 1 : 0;
}

// Corrects only one step of wrap: -1 gives ring size - 1, and any value at or above the size gives
// 0, not the remainder.
int CBufList::AdjustIndex(int nIndex) {
    if (nIndex < 0) {
        return static_cast<int>(m_nRingSize) - 1;
    }
    if (nIndex >= static_cast<int>(m_nRingSize)) {
        return 0;
    }
    return nIndex;
}

DATA_NODE* CBufList::GetSpareNode() {
    CQXMutexLock lock(&m_xMutex);
    if (IsCanWrite() == 0) {
        return nullptr;
    }
    return &m_pNodes[m_nWritePos];
}

int CBufList::CommitWrite() {
    CQXMutexLock lock(&m_xMutex);
    if (m_pNodes == nullptr || m_pNodes[m_nWritePos].pMainBuf == nullptr) {
        return 0;
    }
    // Advances even when the ring is full; only GetSpareNode checks for room.
    m_nWritePos = (m_nWritePos + 1) % m_nRingSize;
    return 1;
}

DATA_NODE* CBufList::GetNodeData() {
    CQXMutexLock lock(&m_xMutex);
    if (IsCanRead() == 0) {
        return nullptr;
    }
    return &m_pNodes[m_nReadPos];
}

int CBufList::CommitRead() {
    CQXMutexLock lock(&m_xMutex);
    if (m_pNodes == nullptr) {
        return 0;
    }
    // On an empty ring the position stays where it is and 1 is still returned.
    if (m_nReadPos != m_nWritePos) {
        m_nReadPos = (m_nReadPos + 1) % m_nRingSize;
    }
    return 1;
}

DATA_NODE* CBufList::GetOffestNodeData(uint32_t nOffset) {
    CQXMutexLock lock(&m_xMutex);
    // The offset is an array index, not a distance from the read position; offsets up to the ring
    // size pass, and the ring size itself wraps to 0.
    if (nOffset > m_nRingSize || IsCanRead() == 0) {
        return nullptr;
    }
    return &m_pNodes[nOffset == m_nRingSize ? 0 : nOffset];
}

uint32_t CBufList::GetDataNodeCount() {
    CQXMutexLock lock(&m_xMutex);
    // Adding the ring size keeps the unsigned difference from wrapping: ring 5, write 1, read 4
    // gives (1 + 5 - 4) % 5 = 2.
    return (m_nWritePos + m_nRingSize - m_nReadPos) % m_nRingSize;
}

void CBufList::EmptyDataNode() {
    CQXMutexLock lock(&m_xMutex);
    m_nWritePos = 0;
    m_nReadPos = 0;
}

// Takes no ring mutex; the node must belong to the caller.
uint32_t CBufList::RellocNodeMainBuf(DATA_NODE* pNode, uint32_t nSize) {
    if (pNode == nullptr || nSize == 0) {
        return QX3D_RGBD_E_PARAMETER;
    }
    if (pNode->pMainBuf == nullptr) {
        return QX3D_RGBD_E_CALLORDER;
    }
    // Sizes above 32 MB are refused here, whereas InitBufList cuts them.
    if (nSize > QX_BUFLIST_MAX_BUF_SIZE) {
        return QX3D_RGBD_E_RESOURCE;
    }
    // The old buffer is freed before the new allocation, so on failure the node has no main
    // buffer, and CommitWrite returns 0 while that node sits at the write position.
    free(pNode->pMainBuf);
    pNode->pMainBuf = static_cast<unsigned char*>(calloc(nSize, 1));
    pNode->nMainDataLen = 0;
    if (pNode->pMainBuf == nullptr) {
        pNode->nMainBufSize = 0;
        return QX3D_RGBD_E_RESOURCE;
    }
    pNode->nMainBufSize = nSize;
    return 0;
}

// ---------------------------------------------------------------------------
CBufCtrl::~CBufCtrl() { delete m_pBufList; }

uint32_t CBufCtrl::Init(uint32_t nNodeCount, uint32_t nMainSize, uint32_t nSecondSize, uint32_t nReadPos,
                        uint32_t nWritePos) {
    // The earlier list and its nodes are freed first, so node pointers taken from it become
    // invalid.
    delete m_pBufList;
    m_pBufList = nullptr;
    try {
        m_pBufList = new CBufList();
    } catch (const std::bad_alloc&) {
        return QX3D_RGBD_E_RESOURCE;
    }
    // Stores the values as requested, before InitBufList cuts sizes to 32 MB or falls back to ring
    // size 10.
    m_nNodeCount = nNodeCount;
    m_nMainBufSize = nMainSize;
    return m_pBufList->InitBufList(nNodeCount, nMainSize, nSecondSize, nReadPos, nWritePos);
}

DATA_NODE* CBufCtrl::GetSpareNode() { return m_pBufList ? m_pBufList->GetSpareNode() : nullptr; }

int CBufCtrl::CommitWrite() { return m_pBufList ? m_pBufList->CommitWrite() : 0; }

DATA_NODE* CBufCtrl::GetDataNode() { return m_pBufList ? m_pBufList->GetNodeData() : nullptr; }

int CBufCtrl::CommitRead() { return m_pBufList ? m_pBufList->CommitRead() : 0; }

DATA_NODE* CBufCtrl::GetOffsetDataNode(uint32_t nOffset) {
    return m_pBufList ? m_pBufList->GetOffestNodeData(nOffset) : nullptr;
}

uint32_t CBufCtrl::GetDataNodeCount() { return m_pBufList ? m_pBufList->GetDataNodeCount() : 0; }

void CBufCtrl::EmptyDataNode() {
    if (m_pBufList) {
        m_pBufList->EmptyDataNode();
    }
}

uint32_t CBufCtrl::RellocNodeMainBuf(DATA_NODE* pNode, uint32_t nSize) {
    // Without a list, reports a call-order error rather than a parameter error.
    return m_pBufList ? m_pBufList->RellocNodeMainBuf(pNode, nSize) : QX3D_RGBD_E_CALLORDER;
}
