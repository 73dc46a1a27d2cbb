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
template <class T>
bool growSessionBuffer(T** ppBuffer, uint32_t* pCapacity, uint64_t nNeed, GrowFailure onFailure) {
    if (*ppBuffer != nullptr && nNeed <= *pCapacity) {
        return true;
    }
    std::free(*ppBuffer);
    *ppBuffer = nullptr;
    if (nNeed > UINT32_MAX) {
        if (onFailure == GrowFailure::kZeroCapacity) {
            *pCapacity = 0;
        }
        return false;
    }
    uint64_t nSize = nNeed > *pCapacity ? nNeed : *pCapacity;
    if (nSize == 0) {
        nSize = 1;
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

}  // namespace qx::device

#endif  // QX_SESSION_BUFFER_H_
