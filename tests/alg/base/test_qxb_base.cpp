// Status map, aligned heap blocks, memory-table walks and CPU queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qxb_base.h"
#include "qxb_cpu_decode.h"

namespace {

// Codes -1 to -29 map to 0x10000000 + (k - 1), so -1 gives 0x10000000 and -21 gives 0x10000014,
// which equals QXB_STS_ERR_NULL_PTR.
TEST(QxbStatusMap, EveryRow) {
    for (int32_t k = 1; k <= 29; ++k)
        EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(-k), 0x10000000u + static_cast<uint32_t>(k - 1)) << k;
    EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(0), 0u);
    EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(1), QXB_STS_WARN);
    EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(-21), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(-29), 0x1000001Cu);
    // Any code outside -29..1 maps to QXB_STS_ERR, including both int32 extremes.
    for (int32_t s : {-30, 2, INT32_MIN, INT32_MAX, -1001, -3001})
        EXPECT_EQ(QXB_ZvaStatusToQxbAlgStatus(s), QXB_STS_ERR) << s;
}

// Alignments need not be powers of two: 3, 7 and 100 must also divide the returned address.
TEST(QxbCpuMem, AlignmentIsAnyPositiveDivisor) {
    for (int32_t align : {1, 2, 3, 7, 16, 100, 128, 4096}) {
        void* p = QXB_CpuMemMalloc(100, align);
        ASSERT_NE(p, nullptr) << align;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(align), 0u) << align;
        std::memset(p, 0xAB, 100);  // whole block writable (ASan checks the bounds)
        QXB_CpuMemFree(p);
    }
    // Freeing a null pointer must be accepted.
    QXB_CpuMemFree(nullptr);
}

TEST(QxbCpuMem, RejectsZeroSizeBadAlignmentAndOverflow) {
    // Zero size, zero alignment and negative alignment each give null.
    EXPECT_EQ(QXB_CpuMemMalloc(0, 16), nullptr);
    EXPECT_EQ(QXB_CpuMemMalloc(100, 0), nullptr);
    EXPECT_EQ(QXB_CpuMemMalloc(100, -8), nullptr);
    // size + alignment + 8 would wrap to a tiny request.
    EXPECT_EQ(QXB_CpuMemMalloc(UINT64_MAX - 10, 16), nullptr);
    // UINT64_MAX + 1 + 8 wraps as well, so it is refused.
    EXPECT_EQ(QXB_CpuMemMalloc(UINT64_MAX, 1), nullptr);
}

TEST(QxbMemMalloc, Spaces) {
    // Only space 1 allocates; every other listed space, including -1, gives null.
    void* p = QXB_MemMalloc(64, 32, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    QXB_MemFree(p, 1);
    for (int32_t space : {0, 2, 3, 4, 5, 6, -1}) EXPECT_EQ(QXB_MemMalloc(64, 32, space), nullptr) << space;
    EXPECT_EQ(QXB_MemMalloc(0, 32, 1), nullptr);
    EXPECT_EQ(QXB_MemMalloc(64, 0, 1), nullptr);
    // QXBCUDA_Malloc gives null here, and freeing null through either route is accepted.
    EXPECT_EQ(QXBCUDA_Malloc(64, 32), nullptr);
    QXB_MemFree(nullptr, 1);
    QXBCUDA_Free(nullptr);
}

// Zeroes the whole record first so every field not set here is 0.
QXB_MEM_TAB rec(uint64_t size, uint32_t align, uint32_t space, void* base = nullptr) {
    QXB_MEM_TAB r;
    std::memset(&r, 0, sizeof r);
    r.size = size;
    r.alignment = align;
    r.space = space;
    r.base = base;
    return r;
}

TEST(QxbMemTab, AllocWalkStopsAtFailingRecord) {
    // The record in space 2 cannot be allocated, so the walk stops there.
    QXB_MEM_TAB tab[3] = {rec(256, 64, 1), rec(128, 64, 2), rec(64, 64, 1)};
    // Record 0 keeps its block after the failure, so the caller must still free the table.
    EXPECT_EQ(QXB_AllocMemTab(tab, 3), QXB_STS_ERR_ALLOC);
    EXPECT_NE(tab[0].base, nullptr);
    EXPECT_EQ(tab[1].base, nullptr);
    EXPECT_EQ(tab[2].base, nullptr);  // later records not touched
    // Freeing clears base and size only of records that had a base; record 1 keeps size 128.
    EXPECT_EQ(QXB_FreeMemTab(tab, 3), QXB_STS_OK);
    EXPECT_EQ(tab[0].base, nullptr);
    EXPECT_EQ(tab[0].size, 0u);
    EXPECT_EQ(tab[1].size, 128u);  // never had a base
}

TEST(QxbMemTab, AllocCheckFreeRoundTrip) {
    // An empty record, even with an odd alignment 7 and space 3, is skipped by allocation.
    QXB_MEM_TAB tab[3] = {rec(256, 128, 1), rec(0, 7, 3), rec(1024, 128, 1)};
    tab[1].base = &tab;  // an empty record gets a null base
    ASSERT_EQ(QXB_AllocMemTab(tab, 3), QXB_STS_OK);
    EXPECT_EQ(tab[1].base, nullptr);
    // Checking the allocated table against 128 succeeds.
    EXPECT_EQ(QXB_CheckMemTab(tab, 3, 128), QXB_STS_OK);
    EXPECT_EQ(QXB_FreeMemTab(tab, 3), QXB_STS_OK);
}

TEST(QxbMemTab, ArgumentStatuses) {
    QXB_MEM_TAB t = rec(0, 1, 1);
    EXPECT_EQ(QXB_AllocMemTab(nullptr, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_AllocMemTab(&t, 0), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_FreeMemTab(nullptr, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_FreeMemTab(&t, -1), QXB_STS_ERR_BAD_ARG);
    EXPECT_EQ(QXB_CheckMemTab(nullptr, 1, 1), QXB_STS_ERR_NULL_PTR);
    // The check reports a count of 0 as NULL_PTR, while allocation and free report bad counts as
    // BAD_ARG.
    EXPECT_EQ(QXB_CheckMemTab(&t, 0, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_CheckMemTabV2(nullptr, 1, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_CheckMemTabV3(nullptr, 1, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_AllocMemTabV3(nullptr, 1), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_FreeMemTabV3(nullptr, 1), QXB_STS_ERR_NULL_PTR);
}

// Check order: each row breaks exactly one more rule than it fixes, so the
// first failing test decides the status.
TEST(QxbMemTab, CheckOrder) {
    // A 128-aligned block; odd = block + 1 is aligned to nothing above 1.
    alignas(128) static unsigned char block[512];
    unsigned char* odd = block + 1;
    struct Case {
        QXB_MEM_TAB rec;
        QXB_ALG_STATUS want;
    } cases[] = {
        {rec(256, 64, 1, nullptr), QXB_STS_ERR_MEMTAB_BASE},  // null base beats wrong alignment
        {rec(256, 32, 1, odd), QXB_STS_ERR_MEMTAB_ALIGN},     // wrong field beats bad address
        {rec(64, 128, 1, odd), QXB_STS_ERR_MEMTAB_ALIGN},
        {rec(32, 64, 1, odd), QXB_STS_ERR_MEM_SIZE},  // too small beats bad address
        {rec(100, 64, 1, odd), QXB_STS_ERR_MEM_SIZE_ALIGN},
        {rec(128, 64, 1, odd), QXB_STS_ERR_MEM_ADDR_ALIGN},
        {rec(128, 64, 1, block), QXB_STS_OK},
        {rec(0, 5, 1, nullptr), QXB_STS_OK},  // empty record skipped
    };
    // Tests run base, alignment field, size below alignment, size multiple, then address; e.g. 100
    // % 64 gives MEM_SIZE_ALIGN before the odd address is looked at.
    for (const Case& c : cases) EXPECT_EQ(QXB_CheckMemTab(&c.rec, 1, 64), c.want) << c.rec.size;
    // Size 64 with alignment 128 fails the size test only in the first check.
    QXB_MEM_TAB small = rec(64, 128, 1, block);
    // 64 is below the alignment 128, so the first form reports MEM_SIZE.
    EXPECT_EQ(QXB_CheckMemTab(&small, 1, 128), QXB_STS_ERR_MEM_SIZE);
    QXB_MEM_TAB_V3 v3;
    std::memset(&v3, 0, sizeof v3);
    v3.size = 64;
    v3.alignment = 128;
    v3.space = 1;
    v3.base = block;
    // V3 has no size tests, so the same record passes.
    EXPECT_EQ(QXB_CheckMemTabV3(&v3, 1, 128), QXB_STS_OK);
    // A failure in a later record is found after earlier ones pass.
    QXB_MEM_TAB two[2] = {rec(128, 64, 1, block), rec(128, 64, 1, nullptr)};
    // Record 0 passes; the null base of record 1 decides the status.
    EXPECT_EQ(QXB_CheckMemTab(two, 2, 64), QXB_STS_ERR_MEMTAB_BASE);
}

TEST(QxbMemTab, CheckAlignmentZeroIsBadArgument) {
    alignas(64) static unsigned char block[64];
    QXB_MEM_TAB r = rec(64, 0, 1, block);  // field matches the argument: the size test would divide by 0
    // An alignment argument of 0 is rejected before any test divides by it.
    EXPECT_EQ(QXB_CheckMemTab(&r, 1, 0), QXB_STS_ERR_BAD_ARG);
}

TEST(QxbMemTab, SecondBaseCheckedOnlyInSpace4) {
    alignas(64) static unsigned char block[128];
    QXB_MEM_TAB_V2 v2;
    std::memset(&v2, 0, sizeof v2);
    v2.size = 100;  // no size tests in V2/V3
    v2.alignment = 64;
    v2.base = block;
    v2.space = 4;
    // In space 4, a null second base fails with MEMTAB_BASE.
    EXPECT_EQ(QXB_CheckMemTabV2(&v2, 1, 64), QXB_STS_ERR_MEMTAB_BASE);
    v2.base2 = block + 4;
    // block + 4 is not 64-aligned, so the second base fails the address test.
    EXPECT_EQ(QXB_CheckMemTabV2(&v2, 1, 64), QXB_STS_ERR_MEM_ADDR_ALIGN);
    v2.base2 = block + 64;
    EXPECT_EQ(QXB_CheckMemTabV2(&v2, 1, 64), QXB_STS_OK);
    v2.space = 1;
    v2.base2 = nullptr;
    // Outside space 4 the null second base is not looked at.
    EXPECT_EQ(QXB_CheckMemTabV2(&v2, 1, 64), QXB_STS_OK);

    QXB_MEM_TAB_V3 v3;
    std::memset(&v3, 0, sizeof v3);
    v3.size = 100;
    v3.alignment = 64;
    v3.base = block;
    v3.space = 4;
    // V3 reports MEMTAB_BASE in space 4 although base is set, since base2 is left at 0.
    EXPECT_EQ(QXB_CheckMemTabV3(&v3, 1, 64), QXB_STS_ERR_MEMTAB_BASE);
    v3.space = 1;
    EXPECT_EQ(QXB_CheckMemTabV3(&v3, 1, 64), QXB_STS_OK);
    v3.alignment = 32;
    // An alignment field of 32 against the argument 64 gives MEMTAB_ALIGN.
    EXPECT_EQ(QXB_CheckMemTabV3(&v3, 1, 64), QXB_STS_ERR_MEMTAB_ALIGN);
}

QXB_MEM_TAB_V3 recV3(uint64_t size, uint32_t align, uint32_t space) {
    QXB_MEM_TAB_V3 r;
    std::memset(&r, 0, sizeof r);
    r.size = size;
    r.alignment = align;
    r.space = space;
    return r;
}

TEST(QxbMemTabV3, HeapWalks) {
    QXB_MEM_TAB_V3 tab[3] = {recV3(1000, 128, 1), recV3(0, 128, 1), recV3(64, 16, 1)};
    ASSERT_EQ(QXB_AllocMemTabV3(tab, 3), QXB_STS_OK);
    // After allocation base2 equals base; the empty record gets a null base.
    EXPECT_EQ(tab[0].base, tab[0].base2);
    EXPECT_EQ(tab[1].base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tab[0].base) % 128, 0u);
    EXPECT_EQ(QXB_FreeMemTabV3(tab, 3), QXB_STS_OK);
    EXPECT_EQ(tab[0].base, nullptr);
    EXPECT_EQ(tab[0].base2, nullptr);
    // Freeing clears base, base2 and size.
    EXPECT_EQ(tab[0].size, 0u);

    QXB_MEM_TAB_V3 bad[3] = {recV3(64, 16, 1), recV3(64, 16, 3), recV3(64, 16, 1)};
    // Record 1 in space 3 fails; record 0 keeps its block and record 2 stays untouched, and free
    // handles this partly filled table.
    EXPECT_EQ(QXB_AllocMemTabV3(bad, 3), QXB_STS_ERR_ALLOC);
    EXPECT_NE(bad[0].base, nullptr);
    EXPECT_EQ(bad[2].base, nullptr);
    EXPECT_EQ(QXB_FreeMemTabV3(bad, 3), QXB_STS_OK);
    EXPECT_EQ(QXB_AllocMemTabV3(bad, 0), QXB_STS_ERR_BAD_ARG);
}

// A recording allocator over the heap.
struct Recorder {
    int allocs = 0, frees = 0;
    QXB_ALG_STATUS allocResult = 0, freeResult = 0;
    QXB_MEM_TAB_V3 lastAlloc{}, lastFree{};
};

// Finds its Recorder through the record's context and expects one record per call; a nonzero
// allocResult is returned without allocating.
QXB_ALG_STATUS recAlloc(QXB_MEM_TAB_V3* req, int32_t count) {
    auto* r = static_cast<Recorder*>(req->context);
    EXPECT_EQ(count, 1);
    ++r->allocs;
    r->lastAlloc = *req;
    if (r->allocResult != 0) return r->allocResult;
    req->base = QXB_CpuMemMalloc(req->size, static_cast<int32_t>(req->alignment));
    return 0;
}

// Same pattern for free: a nonzero freeResult is returned without releasing the block.
QXB_ALG_STATUS recFree(QXB_MEM_TAB_V3* req, int32_t count) {
    auto* r = static_cast<Recorder*>(req->context);
    EXPECT_EQ(count, 1);
    ++r->frees;
    r->lastFree = *req;
    if (r->freeResult != 0) return r->freeResult;
    QXB_CpuMemFree(req->base);
    return 0;
}

TEST(QxbMemTabV3, CallerAllocator) {
    Recorder rec;
    // The allocator holds the alloc callback, the free callback and the context handed to them.
    QXB_MEM_ALLOCATOR a{recAlloc, recFree, &rec};
    QXB_MEM_TAB_V3 tab[2] = {recV3(256, 64, 1), recV3(512, 128, 1)};
    tab[1].attribute = 1;
    ASSERT_EQ(QXB_AllocCpuMemTabV3(tab, 2, &a), QXB_STS_OK);
    // One callback call per record, with the attribute passed through.
    EXPECT_EQ(rec.allocs, 2);
    EXPECT_EQ(rec.lastAlloc.attribute, 1u);
    EXPECT_EQ(tab[0].context, nullptr);  // the caller's record is not handed out
    EXPECT_EQ(tab[1].base, tab[1].base2);
    ASSERT_EQ(QXB_FreeCpuMemTabV3(tab, 2, &a), QXB_STS_OK);
    EXPECT_EQ(rec.frees, 2);
    EXPECT_EQ(tab[1].base, nullptr);
    EXPECT_EQ(tab[1].size, 0u);

    // A failing alloc: status returned as it stands, that record's bases null.
    rec.allocResult = 5;
    QXB_MEM_TAB_V3 f[2] = {recV3(64, 16, 1), recV3(64, 16, 1)};
    // Both bases are preset so the test shows that a failed alloc clears them.
    f[0].base = f[0].base2 = &rec;
    // The callback's status 5 is returned unchanged.
    EXPECT_EQ(QXB_AllocCpuMemTabV3(f, 2, &a), 5u);
    EXPECT_EQ(f[0].base, nullptr);
    EXPECT_EQ(f[0].base2, nullptr);

    // A record outside space 1 is refused, also when empty.
    rec.allocResult = 0;
    QXB_MEM_TAB_V3 g[1] = {recV3(0, 16, 2)};
    // A record in space 2 is refused even with size 0.
    EXPECT_EQ(QXB_AllocCpuMemTabV3(g, 1, &a), QXB_STS_ERR_ALLOC);

    // A failing free leaves the record as it was.
    QXB_MEM_TAB_V3 h[1] = {recV3(64, 16, 1)};
    ASSERT_EQ(QXB_AllocCpuMemTabV3(h, 1, &a), QXB_STS_OK);
    rec.freeResult = 9;
    // The free callback's status 9 comes back and the base stays set, so a later free can release
    // it.
    EXPECT_EQ(QXB_FreeCpuMemTabV3(h, 1, &a), 9u);
    EXPECT_NE(h[0].base, nullptr);
    rec.freeResult = 0;
    EXPECT_EQ(QXB_FreeCpuMemTabV3(h, 1, &a), QXB_STS_OK);

    // A null allocator or table is NULL_PTR; a count of 0 is BAD_ARG.
    EXPECT_EQ(QXB_AllocCpuMemTabV3(h, 1, nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_AllocCpuMemTabV3(nullptr, 1, &a), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_AllocCpuMemTabV3(h, 0, &a), QXB_STS_ERR_BAD_ARG);
}

TEST(QxbMemTabV3, SingleBlockRequests) {
    Recorder rec;
    QXB_MEM_ALLOCATOR a{recAlloc, recFree, &rec};
    void* p = QXB_Mem_MallocCpuV3(300, 64, &a);
    ASSERT_NE(p, nullptr);
    // The request carries size 300, alignment 64, attribute 0 and space 1.
    EXPECT_EQ(rec.lastAlloc.size, 300u);
    EXPECT_EQ(rec.lastAlloc.alignment, 64u);
    EXPECT_EQ(rec.lastAlloc.attribute, 0u);
    EXPECT_EQ(rec.lastAlloc.space, 1u);
    EXPECT_EQ(QXB_Mem_FreeCpuV3(p, 300, &a), QXB_STS_OK);
    // The free request uses alignment 128 and attribute 2 whatever the alignment at allocation,
    // with both bases set to p.
    EXPECT_EQ(rec.lastFree.alignment, 128u);
    EXPECT_EQ(rec.lastFree.attribute, 2u);
    EXPECT_EQ(rec.lastFree.base, p);
    EXPECT_EQ(rec.lastFree.base2, p);
    rec.allocResult = 3;
    EXPECT_EQ(QXB_Mem_MallocCpuV3(300, 64, &a), nullptr);
    rec.freeResult = 7;
    // Freeing null still calls the allocator and returns its status 7.
    EXPECT_EQ(QXB_Mem_FreeCpuV3(nullptr, 0, &a), 7u);
}

TEST(QxbCpu, LevelMatchesCompilerQueries) {
    uint32_t level = 99;
    ASSERT_EQ(QXB_CheckCpuSse(&level), QXB_STS_OK);
    uint32_t want = 0;
    // Prepares the data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    // Each level counts only if all lower levels are present, so the ladder stops at the first
    // missing feature.
    if (__builtin_cpu_supports("sse")) want = 1;
    if (want == 1 && __builtin_cpu_supports("sse2")) want = 2;
    if (want == 2 && __builtin_cpu_supports("sse3")) want = 3;
    if (want == 3 && __builtin_cpu_supports("ssse3")) want = 4;
    if (want == 4 && __builtin_cpu_supports("sse4.1")) want = 5;
    if (want == 5 && __builtin_cpu_supports("sse4.2")) want = 6;
    EXPECT_EQ(level, want);
    EXPECT_EQ(QXB_CheckCpuSse(nullptr), QXB_STS_ERR_NULL_PTR);

    uint32_t avx = 9, fma = 9;
    ASSERT_EQ(QXB_CheckCpuAvx(&avx), QXB_STS_OK);
    ASSERT_EQ(QXB_CheckCpuFma(&fma), QXB_STS_OK);
    // The compiler's queries include the OS's register-state check; ours reads
    // CPUID only, so ours may only be higher when the OS disabled AVX.
    uint32_t avxWant = __builtin_cpu_supports("avx") ? (__builtin_cpu_supports("avx2") ? 2u : 1u) : 0u;
    EXPECT_GE(avx, avxWant);
    // The FMA flag is 0 or 1, and must be 1 when the compiler reports FMA.
    EXPECT_LE(fma, 1u);
    if (__builtin_cpu_supports("fma")) {
        EXPECT_EQ(fma, 1u);
    }
    EXPECT_EQ(QXB_CheckCpuAvx(nullptr), QXB_STS_ERR_NULL_PTR);
    EXPECT_EQ(QXB_CheckCpuFma(nullptr), QXB_STS_ERR_NULL_PTR);

    QXB_CPU_FEATURE f;
    // 0xCC fill shows any flag slot the call leaves unwritten.
    std::memset(&f, 0xCC, sizeof f);
    _QXB_GetCpuFeature(f.flag);
    EXPECT_EQ(f.flag[0], 0);
    EXPECT_EQ(f.flag[9], 0);
    // Slots 0, 9 and 22 to 255 must be written as 0.
    for (int i = 22; i < 256; ++i) EXPECT_EQ(f.flag[i], 0) << i;
    EXPECT_EQ(f.flag[QXB_CPU_FEATURE_SSE42] != 0, __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(f.flag[QXB_CPU_FEATURE_POPCNT] != 0, __builtin_cpu_supports("popcnt") != 0);
    EXPECT_EQ(f.flag[QXB_CPU_FEATURE_AVX2] != 0, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(f.flag[QXB_CPU_FEATURE_AVX512F] != 0, __builtin_cpu_supports("avx512f") != 0);
}

// Register values of processors other than this one.
TEST(QxbCpu, DecodeSyntheticProcessors) {
    using qx::base::CpuidRegs;
    // Standard CPUID leaf 1 bits: SSE and SSE2 in EDX, SSE3 through SSE4.2 in ECX.
    const uint32_t sse = 1u << 25, sse2 = 1u << 26;
    const uint32_t sse3 = 1u << 0, ssse3 = 1u << 9, sse41 = 1u << 19, sse42 = 1u << 20;
    struct Case {
        uint32_t ecx, edx, level;
    } cases[] = {
        {0, 0, 0},
        {sse3 | ssse3 | sse41 | sse42, sse2, 0},  // no SSE: nothing above counts
        {0, sse, 1},
        {sse3, sse | sse2, 3},
        {sse3 | sse41 | sse42, sse | sse2, 3},  // no SSSE3 hides SSE4.x
        {sse3 | ssse3 | sse41, sse | sse2, 5},  // SSE4.1 without SSE4.2
        {sse3 | ssse3 | sse41 | sse42, sse | sse2, 6},
    };
    for (const Case& c : cases) {
        CpuidRegs r;
        r.ecx1 = c.ecx;
        r.edx1 = c.edx;
        EXPECT_EQ(qx::base::sseLevel(r), c.level) << std::hex << c.ecx << " " << c.edx;
    }

    // FMA, OSXSAVE and AVX are leaf 1 ECX bits; AVX2 is leaf 7 EBX bit 5.
    const uint32_t fmaBit = 1u << 12, osxsave = 1u << 27, avxBit = 1u << 28, avx2Bit = 1u << 5;
    CpuidRegs r;
    r.ecx1 = avxBit | fmaBit;  // AVX without OSXSAVE
    r.ebx7 = avx2Bit;
    r.eax0d = 0x7;
    // Without OSXSAVE neither AVX nor FMA counts, even with their bits set.
    EXPECT_EQ(qx::base::avxLevel(r), 0u);
    EXPECT_EQ(qx::base::fmaFlag(r), 0u);
    r.ecx1 |= osxsave;
    EXPECT_EQ(qx::base::avxLevel(r), 2u);
    EXPECT_EQ(qx::base::fmaFlag(r), 1u);
    // 0x3 lacks bit 2, which 0x7 has, so AVX reads as 0 again.
    r.eax0d = 0x3;  // AVX state component missing
    EXPECT_EQ(qx::base::avxLevel(r), 0u);
    r.eax0d = 0x7;
    r.ebx7 = 0;
    // With the AVX2 bit cleared the level drops to 1.
    EXPECT_EQ(qx::base::avxLevel(r), 1u);

    uint8_t f[256];
    // The family sits in bits 8..11 of leaf 1 EAX; family 5 leaves all 256 flags at 0.
    r.eax1 = 5u << 8;  // family 5: record stays zero
    qx::base::features(r, f);
    for (uint8_t b : f) EXPECT_EQ(b, 0);
    r.eax1 = 6u << 8;
    r.edx1 = 1u << 23;
    r.ecx7 = 1u << 1;
    // Family 6: MMX from EDX bit 23 and AVX512VBMI from leaf 7 ECX bit 1; AVX and FMA follow from
    // the ECX bits and 0x7 still set, while AVX2 stays 0 because EBX7 was cleared.
    qx::base::features(r, f);
    EXPECT_EQ(f[QXB_CPU_FEATURE_MMX], 1);
    EXPECT_EQ(f[QXB_CPU_FEATURE_AVX], 1);
    EXPECT_EQ(f[QXB_CPU_FEATURE_FMA], 1);
    EXPECT_EQ(f[QXB_CPU_FEATURE_AVX512VBMI], 1);
    EXPECT_EQ(f[QXB_CPU_FEATURE_AVX2], 0);
}

}  // namespace
