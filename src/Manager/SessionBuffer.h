// Growth of the device session's buffers (polling copy, chunk copies, RGBD,
// rescale, depth and point buffers): one rule for all of them.
#ifndef QX_SESSION_BUFFER_H_
#define QX_SESSION_BUFFER_H_

#include <cstdint>
#include <cstdlib>

namespace qx::device {

// What a buffer's capacity becomes after a failed allocation.
enum class GrowFailure {
    kKeepCapacity,  // the next growth allocates the remembered capacity again
    kZeroCapacity,  // the capacity is forgotten
};

// Makes *ppBuffer hold at least nNeed bytes. A buffer that exists and is
// large enough is kept with its contents. Otherwise the old one is freed
// and a new one of max(nNeed, *pCapacity) bytes is allocated (a session's
// first buffer gets at least its default capacity; at least 1 byte), and
// *pCapacity becomes its size. False when nNeed does not fit 32 bits or the
// allocation fails: *ppBuffer is then null and *pCapacity follows onFailure.
// The size of a new buffer for nNeed bytes beside a capacity of nCapacity:
// max(nNeed, nCapacity), at least 1; 0 when nNeed does not fit 32 bits.
inline uint64_t grownSize(uint32_t nCapacity, uint64_t nNeed) {
    if (nNeed > UINT32_MAX) {
        return 0;
    }
    const uint64_t nSize = nNeed > nCapacity ? nNeed : nCapacity;
    return nSize == 0 ? 1 : nSize;
}

template <class T>
bool growSessionBuffer(T** ppBuffer, uint32_t* pCapacity, uint64_t nNeed, GrowFailure onFailure) {
    if (*ppBuffer != nullptr && nNeed <= *pCapacity) {
        return true;
    }
    std::free(*ppBuffer);
    *ppBuffer = nullptr;
    const uint64_t nSize = grownSize(*pCapacity, nNeed);
    if (nSize == 0) {
        if (onFailure == GrowFailure::kZeroCapacity) {
            *pCapacity = 0;
        }
        return false;
    }
    *ppBuffer = static_cast<T*>(std::malloc(static_cast<size_t>(nSize)));
    if (*ppBuffer == nullptr) {
        if (onFailure == GrowFailure::kZeroCapacity) {
            *pCapacity = 0;
        }
        return false;
    }
    *pCapacity = static_cast<uint32_t>(nSize);
    return true;
}

// A growth that the caller may still abandon. When *ppBuffer is missing or
// smaller than nNeed, Reserve allocates a new buffer of max(nNeed,
// *pCapacity) bytes (at least 1) beside it; the old one, and whatever an
// earlier call handed out of it, stays in place until Commit puts the new
// one in its place and frees it. Without Commit (a later step failed) the
// new buffer is freed and the session's buffer and capacity are unchanged.
template <class T>
class StagedSessionBuffer {
public:
    StagedSessionBuffer(T** ppBuffer, uint32_t* pCapacity) : m_ppBuffer(ppBuffer), m_pCapacity(pCapacity) {}
    ~StagedSessionBuffer() { std::free(m_pFresh); }
    StagedSessionBuffer(const StagedSessionBuffer&) = delete;
    StagedSessionBuffer& operator=(const StagedSessionBuffer&) = delete;

    // False when nNeed does not fit 32 bits or the allocation fails; nothing
    // has changed then.
    bool Reserve(uint64_t nNeed) {
        std::free(m_pFresh);
        m_pFresh = nullptr;
        if (*m_ppBuffer != nullptr && nNeed <= *m_pCapacity) {
            return true;
        }
        const uint64_t nSize = grownSize(*m_pCapacity, nNeed);
        if (nSize == 0) {
            return false;
        }
        m_pFresh = static_cast<T*>(std::malloc(static_cast<size_t>(nSize)));
        if (m_pFresh == nullptr) {
            return false;
        }
        m_nFreshSize = static_cast<uint32_t>(nSize);
        return true;
    }

    // The buffer to write into: the new one when Reserve made one.
    T* Target() const { return m_pFresh != nullptr ? m_pFresh : *m_ppBuffer; }

    void Commit() {
        if (m_pFresh == nullptr) {
            return;
        }
        std::free(*m_ppBuffer);
        *m_ppBuffer = m_pFresh;
        *m_pCapacity = m_nFreshSize;
        m_pFresh = nullptr;
    }

private:
    T** m_ppBuffer;
    uint32_t* m_pCapacity;
    T* m_pFresh = nullptr;
    uint32_t m_nFreshSize = 0;
};

}  // namespace qx::device

#endif  // QX_SESSION_BUFFER_H_
