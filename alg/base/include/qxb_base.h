// Fundamental types of the algorithm library: sizes, points, rectangles,
// complex elements, status codes, memory-table records and the CPU-level
// queries. Every other algorithm header includes this one.
//
// All functions declared here are exported with C linkage, keep no state and
// may run on any thread; the records belong to the caller.
#ifndef QX_QXB_BASE_H_
#define QX_QXB_BASE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Shared geometry and element types
 * ------------------------------------------------------------------------- */

// A region, mask or matrix size. Passed by value as one 64-bit argument,
// width in the low half. The geometry headers declare the same record for
// their map sizes; whichever header comes first defines it.
#ifndef QX_QXBI_SIZE_DEFINED
#define QX_QXBI_SIZE_DEFINED
typedef struct QXBI_SIZE {
    int32_t width;
    int32_t height;
} QXBI_SIZE;
#endif

// A point, passed by value as one 64-bit argument, x in the low half.
typedef struct QXBI_POINT {
    int32_t x;
    int32_t y;
} QXBI_POINT;

// An axis-aligned rectangle: top-left corner and extent.
typedef struct QXBI_RECT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} QXBI_RECT;

// Complex element types ("32fc", "64fc"): {re, im}. A complex constant travels
// by value as one such pair.
typedef struct QXBI_32FC {
    float re;
    float im;
} QXBI_32FC;

typedef struct QXBI_64FC {
    double re;
    double im;
} QXBI_64FC;

/* ---------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------- */

// Result of every checked algorithm function: 0 success, 0x10000000 + k error.
typedef uint32_t QXB_ALG_STATUS;

// Signed status of the image-check, math and graph modules: 0 success,
// -1 failure, -21 null pointer, -26 bad value, ..., +1 warning.
typedef int32_t ZVA_STATUS;

#define QXB_STS_OK ((QXB_ALG_STATUS)0x00000000u)                 /* success */
#define QXB_STS_ERR ((QXB_ALG_STATUS)0x10000000u)                /* computation failed; unmapped ZVA status */
#define QXB_STS_ERR_HANDLE ((QXB_ALG_STATUS)0x10000001u)         /* invalid handle or ability record */
#define QXB_STS_ERR_MEMTAB_BASE ((QXB_ALG_STATUS)0x10000002u)    /* non-empty memory-table record with null base */
#define QXB_STS_ERR_MEMTAB_ALIGN ((QXB_ALG_STATUS)0x10000003u)   /* record alignment differs from the required one */
#define QXB_STS_ERR_MEM_SIZE ((QXB_ALG_STATUS)0x10000004u)       /* block smaller than the alignment or the need */
#define QXB_STS_ERR_MEM_SIZE_ALIGN ((QXB_ALG_STATUS)0x10000005u) /* block size not a multiple of the alignment */
#define QXB_STS_ERR_MEM_ADDR_ALIGN ((QXB_ALG_STATUS)0x10000006u) /* base address not aligned */
#define QXB_STS_ERR_IMG_FORMAT ((QXB_ALG_STATUS)0x10000007u)     /* image format code not accepted */
#define QXB_STS_ERR_IMG_SIZE ((QXB_ALG_STATUS)0x10000008u)       /* image width/height out of range or mismatched */
#define QXB_STS_ERR_IMG_STEP ((QXB_ALG_STATUS)0x10000009u)       /* image step shorter than its row */
#define QXB_STS_ERR_IMG_DATA ((QXB_ALG_STATUS)0x1000000Au)       /* null plane pointer (image of ZVA -11) */
#define QXB_STS_ERR_CMD ((QXB_ALG_STATUS)0x1000000Bu)            /* unknown configuration command */
#define QXB_STS_ERR_CMD_SIZE ((QXB_ALG_STATUS)0x1000000Cu)       /* configuration buffer size mismatch */
#define QXB_STS_ERR_MODE ((QXB_ALG_STATUS)0x1000000Du)           /* unknown process type or mode */
#define QXB_STS_ERR_IO_SIZE ((QXB_ALG_STATUS)0x1000000Eu)        /* wrong size of an input/output record */
#define QXB_STS_ERR_PARAM_ID ((QXB_ALG_STATUS)0x10000011u)       /* unknown parameter id */
#define QXB_STS_ERR_PARAM_VALUE ((QXB_ALG_STATUS)0x10000012u)    /* parameter value out of range */
#define QXB_STS_ERR_PARAM_COUNT ((QXB_ALG_STATUS)0x10000013u)    /* parameter count outside 1..256 */
#define QXB_STS_ERR_NULL_PTR ((QXB_ALG_STATUS)0x10000014u)       /* a pointer argument is null */
#define QXB_STS_ERR_OVERFLOW ((QXB_ALG_STATUS)0x10000015u)       /* computed buffer size negative or too large */
#define QXB_STS_ERR_BAD_ARG ((QXB_ALG_STATUS)0x10000019u)        /* argument value out of range */
#define QXB_STS_ERR_SIZE ((QXB_ALG_STATUS)0x1000001Au)           /* bad size, region or element count */
#define QXB_STS_ERR_STEP ((QXB_ALG_STATUS)0x1000001Bu)           /* step smaller than width x channels */
#define QXB_STS_WARN ((QXB_ALG_STATUS)0x1000001Du)               /* warning (image of ZVA +1); treat as success */
#define QXB_STS_ERR_ALLOC ((QXB_ALG_STATUS)0x1000002Bu)          /* allocation failed or memory space unsupported */
#define QXB_STS_ERR_VIEWS ((QXB_ALG_STATUS)0x10000101u)          /* corner extraction failed for a camera's views */
#define QXB_STS_ERR_NO_BOARD ((QXB_ALG_STATUS)0x10000102u)       /* board not located or corner grid incomplete */
#define QXB_STS_ERR_FEW_CORNERS ((QXB_ALG_STATUS)0x10000103u)    /* fewer than 4 board corners found */

// Maps a ZVA_STATUS onto a QXB_ALG_STATUS: -k (k = 1..29) to 0x10000000 + (k - 1),
// 0 to 0, +1 to QXB_STS_WARN, every other value to QXB_STS_ERR.
QXB_ALG_STATUS QXB_ZvaStatusToQxbAlgStatus(ZVA_STATUS status);

/* ---------------------------------------------------------------------------
 * Memory tables
 * ------------------------------------------------------------------------- */

// Memory spaces of a record's `space` field.
#define QXB_MEM_SPACE_CPU 1 /* process heap */
#define QXB_MEM_SPACE_GPU 2 /* GPU memory: never allocated (stubs only) */

// Attribute values of QXB_MEM_TAB_V3.
#define QXB_MEM_ATTR_SCRATCH 0    /* block is used within one call */
#define QXB_MEM_ATTR_PERSISTENT 1 /* block outlives a call (engine handles live here) */
#define QXB_MEM_ATTR_RELEASE 2    /* release request built by QXB_Mem_FreeCpuV3 */

// One block of a handle's memory (40 bytes). size 0 marks an unused record.
typedef struct QXB_MEM_TAB {
    uint64_t size;          // bytes required; 0 = unused
    uint32_t alignment;     // required alignment of base, at least 1
    uint8_t reserved0[12];  // not read or written
    void* base;             // the block
    uint32_t space;         // memory space
    uint32_t reserved1;
} QXB_MEM_TAB;

// As QXB_MEM_TAB with a second base (48 bytes).
typedef struct QXB_MEM_TAB_V2 {
    uint64_t size;
    uint32_t alignment;
    uint8_t reserved0[12];
    void* base;
    void* base2;  // second base (checked in space 4)
    uint32_t space;
    uint32_t reserved1;
} QXB_MEM_TAB_V2;

// The record through which engines are sized and placed (120 bytes).
typedef struct QXB_MEM_TAB_V3 {
    uint64_t size;       // bytes required; 0 = unused
    uint32_t alignment;  // required alignment of the bases
    uint32_t reserved0;
    uint32_t attribute;  // QXB_MEM_ATTR_*
    uint32_t reserved1;
    void* base;      // the block
    void* base2;     // second base; allocators write the same address as base
    uint32_t space;  // memory space
    uint32_t reserved2;
    void* context;          // caller allocator's context (in allocator requests)
    uint8_t reserved3[64];  // zero
} QXB_MEM_TAB_V3;

// Caller-supplied allocator. Each function receives a private copy of one
// record (count is always 1) whose `context` holds the allocator's context.
// alloc returns 0 after writing the block's address into the request's base;
// free returns 0 on success. Any other value is an error that the walks hand
// back unchanged.
typedef QXB_ALG_STATUS (*QXB_MEM_ALLOC_FUNC)(QXB_MEM_TAB_V3* request, int32_t count);
typedef QXB_ALG_STATUS (*QXB_MEM_FREE_FUNC)(QXB_MEM_TAB_V3* request, int32_t count);

typedef struct QXB_MEM_ALLOCATOR {
    QXB_MEM_ALLOC_FUNC alloc;
    QXB_MEM_FREE_FUNC free;
    void* context;
} QXB_MEM_ALLOCATOR;

#ifdef __cplusplus
static_assert(sizeof(QXBI_SIZE) == 8, "QXBI_SIZE layout");
static_assert(sizeof(QXBI_POINT) == 8, "QXBI_POINT layout");
static_assert(sizeof(QXBI_RECT) == 16, "QXBI_RECT layout");
static_assert(sizeof(QXBI_32FC) == 8, "QXBI_32FC layout");
static_assert(sizeof(QXBI_64FC) == 16, "QXBI_64FC layout");
static_assert(sizeof(QXB_MEM_TAB) == 40, "QXB_MEM_TAB layout");
static_assert(offsetof(QXB_MEM_TAB, alignment) == 8, "QXB_MEM_TAB layout");
static_assert(offsetof(QXB_MEM_TAB, base) == 24, "QXB_MEM_TAB layout");
static_assert(offsetof(QXB_MEM_TAB, space) == 32, "QXB_MEM_TAB layout");
static_assert(sizeof(QXB_MEM_TAB_V2) == 48, "QXB_MEM_TAB_V2 layout");
static_assert(offsetof(QXB_MEM_TAB_V2, base) == 24, "QXB_MEM_TAB_V2 layout");
static_assert(offsetof(QXB_MEM_TAB_V2, base2) == 32, "QXB_MEM_TAB_V2 layout");
static_assert(offsetof(QXB_MEM_TAB_V2, space) == 40, "QXB_MEM_TAB_V2 layout");
static_assert(sizeof(QXB_MEM_TAB_V3) == 120, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, alignment) == 8, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, attribute) == 16, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, base) == 24, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, base2) == 32, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, space) == 40, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, context) == 48, "QXB_MEM_TAB_V3 layout");
static_assert(offsetof(QXB_MEM_TAB_V3, reserved3) == 56, "QXB_MEM_TAB_V3 layout");
static_assert(sizeof(QXB_MEM_ALLOCATOR) == 24, "QXB_MEM_ALLOCATOR layout");
static_assert(offsetof(QXB_MEM_ALLOCATOR, free) == 8, "QXB_MEM_ALLOCATOR layout");
static_assert(offsetof(QXB_MEM_ALLOCATOR, context) == 16, "QXB_MEM_ALLOCATOR layout");
#endif

// Aligned heap block: one malloc of size + alignment + 8 bytes; the result is
// the first address at or after raw + 8 divisible by alignment (any positive
// alignment, not only powers of two). Null when size is 0, alignment < 1, the
// request overflows or malloc fails. Release with QXB_CpuMemFree.
void* QXB_CpuMemMalloc(uint64_t size, int32_t alignment);
// Frees a block of QXB_CpuMemMalloc; null does nothing.
void QXB_CpuMemFree(void* p);

// Block in a memory space: space 1 = QXB_CpuMemMalloc, space 2 = QXBCUDA_Malloc
// (always null), spaces 3..5 null. Null also for size 0, alignment < 1 or a
// space outside 1..5.
void* QXB_MemMalloc(uint64_t size, int32_t alignment, int32_t space);
// Releases a block of QXB_MemMalloc; null or spaces other than 1, 2 do nothing.
void QXB_MemFree(void* p, int32_t space);

// GPU stubs: no GPU memory exists. Malloc always returns null; Free does nothing.
void* QXBCUDA_Malloc(uint64_t size, int32_t alignment);
void QXBCUDA_Free(void* p);

// Allocates every non-empty record in order through QXB_MemMalloc (empty records
// get a null base). A null result stops the walk with QXB_STS_ERR_ALLOC; records
// before it stay allocated, the failing one keeps its base. Null table:
// QXB_STS_ERR_NULL_PTR; count < 1: QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXB_AllocMemTab(QXB_MEM_TAB* tab, int32_t count);
// Frees every record with a non-null base and clears base and size (also in
// spaces that have no release function). Same argument statuses.
QXB_ALG_STATUS QXB_FreeMemTab(QXB_MEM_TAB* tab, int32_t count);

// Checks the non-empty records in order, first failure wins: null base
// (ERR_MEMTAB_BASE), alignment field != alignment (ERR_MEMTAB_ALIGN), size <
// alignment (ERR_MEM_SIZE), size not a multiple of alignment (ERR_MEM_SIZE_ALIGN),
// base not a multiple of alignment (ERR_MEM_ADDR_ALIGN; for the powers of two
// base & (alignment - 1) != 0). Null table or count < 1:
// QXB_STS_ERR_NULL_PTR; alignment 0: QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXB_CheckMemTab(const QXB_MEM_TAB* tab, int32_t count, uint32_t alignment);
// As QXB_CheckMemTab with the base and address tests only (no size tests); a
// record in space 4 also has base2 tested (null, then address).
QXB_ALG_STATUS QXB_CheckMemTabV2(const QXB_MEM_TAB_V2* tab, int32_t count, uint32_t alignment);
QXB_ALG_STATUS QXB_CheckMemTabV3(const QXB_MEM_TAB_V3* tab, int32_t count, uint32_t alignment);

// Allocates every record in order: size 0 gives null bases, space 1 the heap,
// space 2 the GPU stub; a null result or another space stops the walk with
// QXB_STS_ERR_ALLOC. base and base2 receive the same address.
QXB_ALG_STATUS QXB_AllocMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count);
// Frees every record with a non-null base (space 1 heap, space 2 stub, others
// nothing) and clears base, base2 and size.
QXB_ALG_STATUS QXB_FreeMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count);

// The same walks through a caller allocator. A record of a space other than 1
// stops with QXB_STS_ERR_ALLOC; a non-zero allocator status nulls that record's
// bases (alloc) or leaves the record unchanged (free) and is returned as it
// stands. Null table or allocator: QXB_STS_ERR_NULL_PTR; count < 1:
// QXB_STS_ERR_BAD_ARG.
QXB_ALG_STATUS QXB_AllocCpuMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count, const QXB_MEM_ALLOCATOR* allocator);
QXB_ALG_STATUS QXB_FreeCpuMemTabV3(QXB_MEM_TAB_V3* tab, int32_t count, const QXB_MEM_ALLOCATOR* allocator);

// One block through the allocator (request: size, alignment, attribute 0,
// space 1, context); null when alloc fails or the allocator is null.
void* QXB_Mem_MallocCpuV3(uint64_t size, uint32_t alignment, const QXB_MEM_ALLOCATOR* allocator);
// Releases p through the allocator (request: size, alignment 128, attribute 2,
// base = base2 = p, space 1, context); returns the allocator's status, or
// QXB_STS_ERR_NULL_PTR for a null allocator.
QXB_ALG_STATUS QXB_Mem_FreeCpuV3(void* p, uint64_t size, const QXB_MEM_ALLOCATOR* allocator);

/* ---------------------------------------------------------------------------
 * CPU level and features
 * ------------------------------------------------------------------------- */

// SIMD level 0..6; each level implies all lower ones. Callers take an _SSE
// variant of a routine only at QXB_CPU_SSE42.
typedef uint32_t QXB_CPU_SSE_LEVEL;
#define QXB_CPU_NO_SSE 0u
#define QXB_CPU_SSE 1u
#define QXB_CPU_SSE2 2u
#define QXB_CPU_SSE3 3u
#define QXB_CPU_SSSE3 4u
#define QXB_CPU_SSE41 5u
#define QXB_CPU_SSE42 6u

// AVX level: 0 not usable, 1 AVX, 2 AVX and AVX2.
#define QXB_CPU_NO_AVX 0u
#define QXB_CPU_AVX 1u
#define QXB_CPU_AVX2 2u

// 256 one-byte feature flags (0 or 1), filled by _QXB_GetCpuFeature; bytes not
// listed below stay 0.
typedef struct QXB_CPU_FEATURE {
    uint8_t flag[256];
} QXB_CPU_FEATURE;
#ifdef __cplusplus
static_assert(sizeof(QXB_CPU_FEATURE) == 256, "QXB_CPU_FEATURE layout");
#endif

#define QXB_CPU_FEATURE_MMX 1
#define QXB_CPU_FEATURE_SSE 2
#define QXB_CPU_FEATURE_SSE2 3
#define QXB_CPU_FEATURE_SSE3 4
#define QXB_CPU_FEATURE_SSSE3 5
#define QXB_CPU_FEATURE_SSE41 6
#define QXB_CPU_FEATURE_SSE42 7
#define QXB_CPU_FEATURE_POPCNT 8
#define QXB_CPU_FEATURE_AVX 10 /* OSXSAVE and AVX both set */
#define QXB_CPU_FEATURE_AVX2 11
#define QXB_CPU_FEATURE_FMA 12
#define QXB_CPU_FEATURE_AVX512F 13
#define QXB_CPU_FEATURE_AVX512BW 14
#define QXB_CPU_FEATURE_AVX512CD 15
#define QXB_CPU_FEATURE_AVX512DQ 16
#define QXB_CPU_FEATURE_AVX512ER 17
#define QXB_CPU_FEATURE_AVX512IFMA 18
#define QXB_CPU_FEATURE_AVX512PF 19
#define QXB_CPU_FEATURE_AVX512VBMI 20
#define QXB_CPU_FEATURE_AVX512VL 21

// Writes the QXB_CPU_SSE_LEVEL of the calling processor (CPUID leaf 1).
void _QXB_CheckCpuSse(uint32_t* level);
// Null: QXB_STS_ERR_NULL_PTR; else writes the level and returns 0.
QXB_ALG_STATUS QXB_CheckCpuSse(uint32_t* level);

// Writes the AVX level (0, 1, 2); 0 when OSXSAVE is clear or CPUID leaf 0x0D
// does not list both the SSE and the AVX state components.
void _QXB_CheckCpuAvx(uint32_t* level);
QXB_ALG_STATUS QXB_CheckCpuAvx(uint32_t* level);

// Writes 1 when the AVX level is non-zero and CPUID leaf 1 reports FMA, else 0.
void _QXB_CheckCpuFma(uint32_t* flag);
QXB_ALG_STATUS QXB_CheckCpuFma(uint32_t* flag);

// Fills the 256-byte QXB_CPU_FEATURE record (all zero on processors whose base
// family is below 6). `feature` must point at 256 writable bytes.
void _QXB_GetCpuFeature(uint8_t* feature);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_QXB_BASE_H_
