// Aligned heap blocks and the memory-table walks (allocate, free, check).
#include "qxb_base.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSpaceBase2Checked = 4;  // records of this space carry a checked second base

// A base is aligned when it is a multiple of the alignment. The allocator
// serves any positive alignment, so the test is the remainder, not a mask
// (the same answer for powers of two). Alignment 0 aligns no non-null base.
bool misaligned(const void* p, uint32_t alignment) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return alignment == 0 ? a != 0 : a % alignment != 0;
}

// Base and address tests shared by the V2 and V3 checks.
template <typename Rec>
QXB_ALG_STATUS checkBases(const Rec* tab, int32_t count, uint32_t alignment) {
    // A null table and a count below one both return QXB_STS_ERR_NULL_PTR here, whereas the
    // allocation walks report a bad count as QXB_STS_ERR_BAD_ARG.
    if (tab == nullptr || count < 1) return QXB_STS_ERR_NULL_PTR;
    for (int32_t i = 0; i < count; ++i) {
        const Rec& r = tab[i];
        // Zero-size records are skipped and their base is not checked. Unlike QXB_CheckMemTab, no
        // size or size-multiple test is made.
        if (r.size == 0) continue;
        if (r.base == nullptr) return QXB_STS_ERR_MEMTAB_BASE;
        if (r.alignment != alignment) return QXB_STS_ERR_MEMTAB_ALIGN;
        if (misaligned(r.base, alignment)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
        // Only records whose space is 4 have their second base tested; for other spaces base2 is
        // ignored.
        if (r.space == kSpaceBase2Checked) {
            if (r.base2 == nullptr) return QXB_STS_ERR_MEMTAB_BASE;
            if (misaligned(r.base2, alignment)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
        }
    }
    return QXB_STS_OK;
}

}  // namespace

extern "C" {

void* QXB_CpuMemMalloc(uint64_t size, int32_t alignment) {
    if (size == 0 || alignment < 1) return nullptr;
    const uint64_t align = static_cast<uint64_t>(alignment);
    // size + alignment + 8 must not wrap, or the block would be too small.
    if (size > UINT64_MAX - align - 8) return nullptr;
    // Layout: 8 header bytes, then padding up to the next multiple of the alignment. The raw
    // malloc pointer is stored in the 8 bytes right below the returned pointer. Example with raw
    // 0x1004 and alignment 64: first is 0x100C and the remainder is 12, so p is raw + 8 + 52 =
    // 0x1040, and the header sits at 0x1038, inside the block.
    auto* raw = static_cast<unsigned char*>(std::malloc(size + align + 8));
    if (raw == nullptr) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + 8;
    const uintptr_t rem = first % align;
    // p is at most raw + 8 + align - 1, so p + size stays within the size + align + 8 bytes
    // requested.
    unsigned char* p = raw + 8 + (rem == 0 ? 0 : align - rem);
    std::memcpy(p - 8, &raw, sizeof raw);
    return p;
}

void QXB_CpuMemFree(void* p) {
    if (p == nullptr) return;
    void* raw = nullptr;
    // Reads back the raw pointer that QXB_CpuMemMalloc stored below p, so p must come from that
    // function.
    std::memcpy(&raw, static_cast<unsigned char*>(p) - 8, sizeof raw);
    std::free(raw);
}

void* QXBCUDA_Malloc(uint64_t /*size*/, int32_t /*alignment*/) { return nullptr; }

void QXBCUDA_Free(void* /*p*/) {}

void* QXB_MemMalloc(uint64_t size, int32_t alignment, int32_t space) {
    // Zero size, a non-positive alignment or a space outside 1..5 yields null before any dispatch.
    if (size == 0 || alignment < 1 || space < 1 || space > 5) return nullptr;
    if (space == QXB_MEM_SPACE_CPU) return QXB_CpuMemMalloc(size, alignment);
    if (space == QXB_MEM_SPACE_GPU) return QXBCUDA_Malloc(size, alignment);
    return nullptr;
}

void QXB_MemFree(void* p, int32_t space) {
    if (p == nullptr) return;
    if (space == QXB_MEM_SPACE_CPU)
        QXB_CpuMemFree(p);
    else if (space == QXB_MEM_SPACE_GPU)
        QXBCUDA_Free(p);
}

QXB_ALG_STATUS QXB_AllocMemTab(QXB_MEM_TAB* tab, int32_t count) {
    if (tab == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB& r = tab[i];
        // Zero-size records get a null base, so the free walk passes over them.
        if (r.size == 0) {
            r.base = nullptr;
            continue;
        }
        void* p = QXB_MemMalloc(r.size, static_cast<int32_t>(r.alignment), static_cast<int32_t>(r.space));
        // On a failed allocation the walk returns at once. Earlier records keep their bases and
        // later ones are left untouched, so the partial table can be released with QXB_FreeMemTab,
        // which skips null bases.
        if (p == nullptr) return QXB_STS_ERR_ALLOC;
        r.base = p;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_FreeMemTab(QXB_MEM_TAB* tab, int32_t count) {
    if (tab == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB& r = tab[i];
        if (r.base == nullptr) continue;
        QXB_MemFree(r.base, static_cast<int32_t>(r.space));
        // Clearing base and size lets a repeated free walk skip the record.
        r.base = nullptr;
        r.size = 0;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_CheckMemTab(const QXB_MEM_TAB* tab, int32_t count, uint32_t alignment) {
    if (tab == nullptr || count < 1) return QXB_STS_ERR_NULL_PTR;
    // The size tests divide by the alignment.
    if (alignment == 0) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        const QXB_MEM_TAB& r = tab[i];
        if (r.size == 0) continue;
        if (r.base == nullptr) return QXB_STS_ERR_MEMTAB_BASE;
        if (r.alignment != alignment) return QXB_STS_ERR_MEMTAB_ALIGN;
        // The tests run in this order. With alignment 64, a size of 32 reports
        // QXB_STS_ERR_MEM_SIZE and a size of 100 (remainder 36) reports
        // QXB_STS_ERR_MEM_SIZE_ALIGN. The base address is tested only after both pass.
        if (r.size < alignment) return QXB_STS_ERR_MEM_SIZE;
        if (r.size % alignment != 0) return QXB_STS_ERR_MEM_SIZE_ALIGN;
        if (misaligned(r.base, alignment)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_CheckMemTabV2(const QXB_MEM_TAB_V2* tab, int32_t count, uint32_t alignment) {
    // V2 and V3 share the same walk; the template uses only the size, base, base2, alignment and
    // space members.
    return checkBases(tab, count, alignment);
}

QXB_ALG_STATUS QXB_CheckMemTabV3(const QXB_MEM_TAB_V3* tab, int32_t count, uint32_t alignment) {
    return checkBases(tab, count, alignment);
}

QXB_ALG_STATUS QXB_AllocMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count) {
    if (tab == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB_V3& r = tab[i];
        void* p = nullptr;
        // A zero-size record leaves p null and stores null in both bases. A nonzero size in a
        // space other than CPU or GPU also leaves p null and ends the walk with QXB_STS_ERR_ALLOC.
        if (r.size != 0) {
            const auto align = static_cast<int32_t>(r.alignment);
            if (r.space == QXB_MEM_SPACE_CPU)
                p = QXB_CpuMemMalloc(r.size, align);
            else if (r.space == QXB_MEM_SPACE_GPU)
                p = QXBCUDA_Malloc(r.size, align);
            if (p == nullptr) return QXB_STS_ERR_ALLOC;
        }
        r.base = p;
        // base2 is set to the same address as base, so the space-4 test in checkBases sees a
        // non-null base2 with the same alignment.
        r.base2 = p;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_FreeMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count) {
    if (tab == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB_V3& r = tab[i];
        if (r.base == nullptr) continue;
        if (r.space == QXB_MEM_SPACE_CPU)
            QXB_CpuMemFree(r.base);
        else if (r.space == QXB_MEM_SPACE_GPU)
            QXBCUDA_Free(r.base);
        r.base = nullptr;
        r.base2 = nullptr;
        r.size = 0;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_AllocCpuMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count, const QXB_MEM_ALLOCATOR* allocator) {
    if (tab == nullptr || allocator == nullptr || allocator->alloc == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB_V3& r = tab[i];
        // A record outside the CPU space stops the walk with QXB_STS_ERR_ALLOC, and earlier
        // records keep the bases already filled in.
        if (r.space != QXB_MEM_SPACE_CPU) return QXB_STS_ERR_ALLOC;
        // Each record goes to the allocator alone, as a copy carrying the allocator's context.
        // Only the returned base is copied back, into both base and base2. Zero-size records are
        // passed on too.
        QXB_MEM_TAB_V3 request = r;
        request.context = allocator->context;
        const QXB_ALG_STATUS sts = allocator->alloc(&request, 1);
        if (sts != QXB_STS_OK) {
            r.base = nullptr;
            r.base2 = nullptr;
            return sts;
        }
        r.base = request.base;
        r.base2 = request.base;
    }
    return QXB_STS_OK;
}

QXB_ALG_STATUS QXB_FreeCpuMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count, const QXB_MEM_ALLOCATOR* allocator) {
    if (tab == nullptr || allocator == nullptr || allocator->free == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (count < 1) return QXB_STS_ERR_BAD_ARG;
    for (int32_t i = 0; i < count; ++i) {
        QXB_MEM_TAB_V3& r = tab[i];
        if (r.base == nullptr) continue;
        // A space mismatch or an allocator error returns at once and leaves this record's base
        // set; records freed before it stay cleared.
        if (r.space != QXB_MEM_SPACE_CPU) return QXB_STS_ERR_ALLOC;
        QXB_MEM_TAB_V3 request = r;
        request.context = allocator->context;
        const QXB_ALG_STATUS sts = allocator->free(&request, 1);
        if (sts != QXB_STS_OK) return sts;
        r.base = nullptr;
        r.base2 = nullptr;
        r.size = 0;
    }
    return QXB_STS_OK;
}

void* QXB_Mem_MallocCpuV3(uint64_t size, uint32_t alignment, const QXB_MEM_ALLOCATOR* allocator) {
    if (allocator == nullptr || allocator->alloc == nullptr) return nullptr;
    QXB_MEM_TAB_V3 request;
    std::memset(&request, 0, sizeof request);
    request.size = size;
    request.alignment = alignment;
    request.attribute = QXB_MEM_ATTR_SCRATCH;
    request.space = QXB_MEM_SPACE_CPU;
    request.context = allocator->context;
    // The request is zeroed first, so unset fields reach the allocator as zero. Any non-OK status
    // becomes a null return.
    if (allocator->alloc(&request, 1) != QXB_STS_OK) return nullptr;
    return request.base;
}

QXB_ALG_STATUS QXB_Mem_FreeCpuV3(void* p, uint64_t size, const QXB_MEM_ALLOCATOR* allocator) {
    if (allocator == nullptr || allocator->free == nullptr) return QXB_STS_ERR_NULL_PTR;
    QXB_MEM_TAB_V3 request;
    std::memset(&request, 0, sizeof request);
    request.size = size;
    // The release request carries a fixed alignment of 128 and points both bases at p. The
    // allocator's status is returned unchanged.
    request.alignment = 128;
    request.attribute = QXB_MEM_ATTR_RELEASE;
    request.base = p;
    request.base2 = p;
    request.space = QXB_MEM_SPACE_CPU;
    request.context = allocator->context;
    return allocator->free(&request, 1);
}

}  // extern "C"
