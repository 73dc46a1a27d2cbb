// A ring of preallocated buffer nodes (CBufList) and its owner (CBufCtrl).
//
// One producer fills the node at the write position and publishes it with
// CommitWrite; one consumer takes the node at the read position and releases
// it with CommitRead. The ring's mutex guards the positions only: a node
// between the read and the write position belongs to the consumer, the node
// at the write position to the producer while it fills it. With ring size n
// at most n - 1 nodes wait at once.
#ifndef QX_BUF_CTRL_H_
#define QX_BUF_CTRL_H_

#include <cstdint>

#include "QxPlatform.h"

// One ring slot (32 bytes).
typedef struct _DATA_NODE_ {
    unsigned char* pMainBuf;    // payload
    unsigned char* pSecondBuf;  // side data (may be null)
    uint32_t nMainBufSize;      // bytes allocated for pMainBuf
    uint32_t nMainDataLen;      // bookkeeping, not read by the ring
    uint32_t nSecondBufSize;    // bytes allocated for pSecondBuf
    uint32_t nSecondDataLen;    // bookkeeping, not read by the ring
} DATA_NODE;

static_assert(sizeof(DATA_NODE) == 32, "ring slot layout");

// Largest buffer of one node; larger requests are cut to it.
constexpr uint32_t QX_BUFLIST_MAX_BUF_SIZE = 0x2000000;
// Ring size used when the requested node count is outside 1..119.
constexpr uint32_t QX_BUFLIST_DEFAULT_RING = 10;
constexpr uint32_t QX_BUFLIST_MAX_NODES = 119;

class CBufList {
public:
    CBufList();
    ~CBufList();
    CBufList(const CBufList&) = delete;
    CBufList& operator=(const CBufList&) = delete;

    // Allocates the ring: node counts 1..119 give ring size count + 1, any
    // other count keeps size 10; ring size + 1 entries each get a zeroed main
    // buffer (and a second buffer when nSecondSize is not 0). 0, 0x80060004
    // (main size 0) or 0x80060005 (allocation failed; nothing stays allocated).
    uint32_t InitBufList(uint32_t nNodeCount, uint32_t nMainSize, uint32_t nSecondSize, uint32_t nReadPos,
                         uint32_t nWritePos);
    // Frees everything; ring size back to 10, positions to 0.
    void ReleaseBufList();

    // 1 when the ring is not full / not empty; 0 otherwise or without nodes.
    int IsCanWrite();
    int IsCanRead();
    // Wraps a position into 0..ring size - 1 (below 0: last, at or above the
    // size: 0).
    int AdjustIndex(int nIndex);

    // Node at the write position, or null when the ring is full.
    DATA_NODE* GetSpareNode();
    // Publishes the node at the write position: 1, or 0 without nodes or
    // when that node has no main buffer.
    int CommitWrite();
    // Oldest waiting node, or null when the ring is empty.
    DATA_NODE* GetNodeData();
    // Releases the oldest waiting node: 1, or 0 without nodes.
    int CommitRead();
    // Node at array index nOffset (an offset equal to the ring size gives
    // index 0) when the ring is not empty; else null.
    DATA_NODE* GetOffestNodeData(uint32_t nOffset);
    // Number of waiting nodes.
    uint32_t GetDataNodeCount();
    // Empties the ring (both positions 0); node contents stay.
    void EmptyDataNode();
    // Replaces one node's main buffer with a zeroed one of nSize bytes:
    // 0; 0x80060004 (null node or size 0); 0x80060003 (node without main
    // buffer); 0x80060005 (above 32 MB, or allocation failed: the node is then
    // left without a main buffer).
    uint32_t RellocNodeMainBuf(DATA_NODE* pNode, uint32_t nSize);

    uint32_t GetRingSize() const { return m_nRingSize; }

private:
    CQXMutex m_xMutex;
    DATA_NODE* m_pNodes = nullptr;
    uint32_t m_nRingSize = QX_BUFLIST_DEFAULT_RING;
    uint32_t m_nWritePos = 0;
    uint32_t m_nReadPos = 0;
};

class CBufCtrl {
public:
    CBufCtrl() = default;
    ~CBufCtrl();
    CBufCtrl(const CBufCtrl&) = delete;
    CBufCtrl& operator=(const CBufCtrl&) = delete;

    // Replaces the list with a new one and initialises it (see
    // CBufList::InitBufList); 0x80060005 when the list cannot be allocated.
    uint32_t Init(uint32_t nNodeCount, uint32_t nMainSize, uint32_t nSecondSize, uint32_t nReadPos, uint32_t nWritePos);
    DATA_NODE* GetSpareNode();
    int CommitWrite();
    DATA_NODE* GetDataNode();
    int CommitRead();
    DATA_NODE* GetOffsetDataNode(uint32_t nOffset);
    uint32_t GetDataNodeCount();
    void EmptyDataNode();
    uint32_t RellocNodeMainBuf(DATA_NODE* pNode, uint32_t nSize);

    CBufList* GetBufList() const { return m_pBufList; }

private:
    CBufList* m_pBufList = nullptr;
    uint32_t m_nNodeCount = 0;
    uint32_t m_nMainBufSize = 0;
};

#endif  // QX_BUF_CTRL_H_
