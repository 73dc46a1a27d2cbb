// Region analysis on run-length domains: labelling of 8-bit images into
// connected regions ("domains") stored as chains of horizontal runs, holes,
// selection, removal and sorting of domains, area, bounding rectangle and
// centre, and painting.
//
// All functions are unchecked kernels: they trust their arguments and report
// nothing. Memory is the caller's: every size function gives the bytes of a
// model or scratch block, the caller allocates it (on an 8-byte boundary at
// least, as malloc gives: the blocks hold 32- and 64-bit records; sub-blocks
// are carved on 128-byte offsets from its start) and passes it in. A scratch
// block off the boundary of the records kept in it (4 bytes for the
// labelling and the holes, 8 for the hole filling and the domain sort) is
// refused: the call writes nothing (not even the model or *out) and leaves
// the block untouched. Nothing is taken from the heap. Calls on distinct
// models and buffers are independent; one model must not be used by two calls
// at once.
//
// Geometry: y grows downwards; a connectivity argument of 4 means 4-connected,
// every other value 8-connected.
#ifndef QX_QXBI_REGION_H_
#define QX_QXBI_REGION_H_

#include <stddef.h>
#include <stdint.h>

#include "qxb_base.h"
#include "qxb_threadpool.h"

#ifdef __cplusplus
extern "C" {
#endif

// One run of a domain (16 bytes).
typedef struct QXBI_DOMAIN_RUN {
    uint16_t row;    // image row of the run
    uint16_t first;  // first column (inclusive)
    uint16_t last;   // last column (inclusive)
    uint16_t cls;    // pixel value (multi-class labelling only; untouched otherwise)
    int32_t label;   // domain index after labelling; -1 for a run of a removed domain
    int32_t next;    // index of the next run of the same domain; -1 ends the chain
} QXBI_DOMAIN_RUN;

// The labelling model: a 128-byte header followed by the domain table, the
// runs-per-row array and the run array (each on a 128-byte offset).
typedef struct QXBI_DOMAIN_ARRAY {
    uint32_t width;       // width of the labelled image
    uint32_t height;      // height of the labelled image
    int32_t domainCount;  // entries 0 .. domainCount-1 of the table
    int32_t reserved0;
    QXBI_DOMAIN_RUN** domains;  // entry k: address of the first run of domain k
    uint32_t runCount;          // runs that belong to domains
    uint32_t reserved1;
    uint32_t* runsPerRow;   // runs of each image row
    QXBI_DOMAIN_RUN* runs;  // the run array
    uint8_t reserved2[80];
} QXBI_DOMAIN_ARRAY;

// Handle of one domain: the address of its entry in the model's domain table.
// It addresses a table position: after a removal or a sort it refers to
// whatever domain now sits there.
typedef QXBI_DOMAIN_RUN** QXBI_DOMAIN;

// One 8-byte entry of the label-equivalence scratch (labels 0 .. D).
typedef struct QXBI_LABEL_EQUIV {
    int32_t a;
    int32_t b;
} QXBI_LABEL_EQUIV;

// Context filled by QXBI_REG_alloc_find_domain_mem_8u.
typedef struct QXBI_FIND_DOMAIN_CTX {
    uint8_t* block0;
    uint8_t* block1;
    uint8_t* block2;
    uint32_t runCount;
    uint32_t labelCount;
    QXBI_LABEL_EQUIV* equiv;
    uint8_t* block3;
    QXBI_LABEL_EQUIV* equiv2;
} QXBI_FIND_DOMAIN_CTX;

/* ---------------------------------------------------------------------------
 * Capacities and sizes. Every size function writes the byte count through its
 * last argument. Capacities hold the worst case of any image of the size (at
 * least height x ceil(width / 2) runs, and as many labels and domains).
 * ------------------------------------------------------------------------- */

// Domain capacity D of a model for the size and connectivity (0 for an empty size).
int32_t QXBI_REG_max_domain_count(QXBI_SIZE size, uint32_t connectivity);
// Run capacity R of a model for the size and connectivity.
int32_t QXBI_REG_max_run_count(QXBI_SIZE size, uint32_t connectivity);
// Domain (= run) capacity of a multi-class model.
int32_t QXBI_REG_max_domain_count_multi_cls(QXBI_SIZE size);

// Model: 128 + align128(8 D) + align128(4 h) + align128(16 R); also returned.
uint64_t _QXBI_FindDomainModelSize_8u(QXBI_SIZE size, uint32_t connectivity, uint64_t* bytes);
// Labelling scratch: align128(8 (D + 1)).
void _QXBI_FindDomainBufferSize_8u(QXBI_SIZE size, uint32_t connectivity, uint64_t* bytes);
void _QXBI_FindDomainMultiClsModelSize_8u(QXBI_SIZE size, uint64_t* bytes);
void _QXBI_FindDomainMultiClsBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Hole model: the model at connectivity 8.
void _QXBI_FindHoleModelSize_8u(QXBI_SIZE size, uint64_t* bytes);
// Hole scratch: labelling scratch at connectivity 8 plus w x h.
void _QXBI_FindHoleBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// align128(w h) + align128(hole model) + align128(hole scratch).
void _QXBI_FillHoleRegionBufferSize_8u(QXBI_SIZE size, uint64_t* bytes);
// align128(w h).
void _QXBI_GenDomainArrayImageDstSize_8u(QXBI_SIZE size, uint64_t* bytes);
// align128(4 n): room of the index list; n = max(((w + 1)(h + 1)) >> 1, w h),
// the most domains a plain or multi-class model of the size can hold.
void _QXBI_SelectDomainAreaDstSize(QXBI_SIZE size, uint64_t* bytes);
// align128(16 n) + 2 align128(8 n), n as for _QXBI_SelectDomainAreaDstSize;
// UINT64_MAX when the count does not fit 64 bits (sizes near 2^31 x 2^31).
void _QXBI_SortDomainBufferSize(QXBI_SIZE size, uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Labelling. src is the ROI's first pixel, steps count elements; run
 * coordinates are relative to src. model and buffer come from the size
 * functions above for the same size and connectivity; *out = model.
 * Every non-zero pixel is foreground. Domains are numbered in increasing order
 * of the class name of their labels (see QXBI_REG_merge_label_equiv).
 * ------------------------------------------------------------------------- */

void _QXBI_FindDomain_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                             uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out);
// Same result; the run scan skips all-zero 16-byte blocks.
void _QXBI_FindDomain_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                 uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out);
// Same result; run extraction spread over the pool (null pool or threads < 2:
// serial). Runs are counted per tile, then written in place into the model.
void _QXBI_FindDomain_8u_C1R_SSE_MT(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                    uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out,
                                    QXB_THREADPOOL_HANDLE* pool, uint32_t threads);
// Multi-class forms: pixels join only when their values are equal; zero pixels
// belong to no domain; run.cls holds the value. Model and scratch from the
// multi-class size functions.
void _QXBI_FindDomainMultiCls_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                     uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out);
void _QXBI_FindDomainMultiCls_8u_C1R_SSE(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                         uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out);
void _QXBI_FindDomainMultiCls_8u_C1R_SSE_MT(const uint8_t* src, int32_t srcStep, QXBI_SIZE size,
                                            QXBI_DOMAIN_ARRAY* model, uint8_t* buffer, uint32_t connectivity,
                                            QXBI_DOMAIN_ARRAY** out, QXB_THREADPOOL_HANDLE* pool, uint32_t threads);

/* Steps of the labelling. */

// Header: width, height, counts 0; pointers to the arrays behind the header.
void QXBI_REG_InitFindDomainModel_8u(QXBI_SIZE size, uint32_t connectivity, QXBI_DOMAIN_ARRAY* model);
void QXBI_REG_InitFindDomainMultiClsModel_8u(QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model);
// flag 0: equivalence table at base, bytes = align128(8 (D + 1)). Non-zero
// flag: five blocks align128(8 R), align128(4 R), align128(4 h),
// align128(8 (D + 1)) (the table), align128(4 (D + 1)); counts zeroed. A null
// base only computes bytes.
void QXBI_REG_alloc_find_domain_mem_8u(QXBI_FIND_DOMAIN_CTX* ctx, QXBI_SIZE size, uint32_t connectivity, uint8_t* base,
                                       uint64_t* bytes, int32_t flag);
void QXBI_REG_alloc_find_domain_multi_cls_mem_8u(QXBI_FIND_DOMAIN_CTX* ctx, QXBI_SIZE size, uint8_t* base,
                                                 uint64_t* bytes, int32_t flag);
// Run starting at the non-zero pixel *x, extended while pixels are non-zero
// (multi-class: equal to the first one, whose value goes to cls); *x = last + 1.
void QXBI_REG_get_one_run_ext(const uint8_t* row, int32_t width, uint32_t* x, int32_t rowIndex, QXBI_DOMAIN_RUN* run);
void QXBI_REG_get_one_run_ext_multi_cls(const uint8_t* row, int32_t width, uint32_t* x, int32_t rowIndex,
                                        QXBI_DOMAIN_RUN* run);
// Provisional labels, class merging and final labels of the runs in raster
// order. equiv has room for labels 0 .. runCount and its first runCount + 1
// entries are zero. classHeads is scratch owned by the caller: null (the
// merging then runs without ranks and each run's class name is looked up on
// its own), or an array of at least runCount + 1 words that the call
// overwrites (merge ranks, then the class name of every label); it holds
// nothing for the caller afterwards.
void QXBI_REG_init_run_ext_label_conn4(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                       uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                       uint32_t* classHeads);
void QXBI_REG_init_run_ext_label_conn8(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                       uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                       uint32_t* classHeads);
void QXBI_REG_init_run_ext_label_conn4_multi_cls(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                                 uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                                 uint32_t* classHeads);
void QXBI_REG_init_run_ext_label_conn8_multi_cls(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                                 uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                                 uint32_t* classHeads);
// Merges the classes of labels a and b (a union-find with union by rank and
// path compression). The merged class is named after a's class when a has
// one, else after b's class when b has one, else after a. classHeads: null
// (no ranks), or the rank words of the labels, indexed by label (room for
// the largest label a, b or their classes can name), read and written.
void QXBI_REG_merge_label_equiv(int32_t a, int32_t b, QXBI_LABEL_EQUIV* equiv, uint32_t* classHeads);
// Class name of a label (the label itself when it belongs to no class).
int32_t QXBI_REG_label_class_name(int32_t label, QXBI_LABEL_EQUIV* equiv);
// Builds the domain chains and the domain table from final labels 1 .. labelCount.
void QXBI_REG_set_domain_array_ext(uint32_t runCount, QXBI_SIZE size, uint32_t labelCount, QXBI_DOMAIN_ARRAY* model);
// Pool task of the _MT forms (arg: the labelling's tile context).
void QXBI_REG_extract_runs_tile_sse(void* arg, uint32_t start, uint32_t count, uint32_t thread);
void QXBI_REG_extract_runs_tile_sse_multi_cls(void* arg, uint32_t start, uint32_t count, uint32_t thread);

/* ---------------------------------------------------------------------------
 * Holes (0/1 region images).
 * ------------------------------------------------------------------------- */

// The model receives the 8-connected regions of 0 pixels whose bounding
// rectangle touches none of the ROI borders, in labelling order.
void _QXBI_FindHole_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                           uint8_t* buffer, QXBI_DOMAIN_ARRAY** out);
// dst (0/1) = src with its holes set to 1.
void _QXBI_FillHoleRegion_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE size,
                                 uint8_t* buffer);
// parts = {image copy, hole model, hole scratch}; bytes = their sum. Null base: sizes only.
void QXBI_REG_AllocFillHoleRegionMem(QXBI_SIZE size, uint8_t* base, uint8_t* parts[3], uint64_t* bytes);

/* ---------------------------------------------------------------------------
 * Domains of a model. Indices must satisfy 0 <= index < domain count.
 * ------------------------------------------------------------------------- */

void _QXBI_DomainCount(const QXBI_DOMAIN_ARRAY* model, uint32_t* count);
void _QXBI_SelectDomainIndex(const QXBI_DOMAIN_ARRAY* model, int32_t index, QXBI_DOMAIN* out);
// Indices of the domains with minArea <= area <= maxArea, in table order.
void _QXBI_SelectDomainArea(const QXBI_DOMAIN_ARRAY* model, int32_t minArea, int32_t maxArea, uint32_t* indices,
                            uint32_t* count);
// Removes domain index: its runs get label -1 and stay in place; later
// domains move down one entry; the entry at the new count is cleared.
void _QXBI_RemoveDomain(QXBI_DOMAIN_ARRAY* model, int32_t index);
// Reorders the table: mode 0 area descending; 1 top row, 2 bottom row, 3 left
// column, 4 right column ascending; other modes change nothing. The quicksort
// is not stable; buffer from _QXBI_SortDomainBufferSize (32 bytes a domain of
// the table are used as scratch).
void _QXBI_SortDomainArray(QXBI_DOMAIN_ARRAY* model, uint32_t mode, uint8_t* buffer);
// (key, index) pairs of the domain sort.
typedef struct QXBI_SORT_KEY {
    int32_t key;
    int32_t index;
} QXBI_SORT_KEY;
// Quicksort of pairs[lo .. hi] (hi included) by key.
void _QXBI_SortDomainKeysAscend(QXBI_SORT_KEY* pairs, int32_t lo, int32_t hi);
void _QXBI_SortDomainKeysDescend(QXBI_SORT_KEY* pairs, int32_t lo, int32_t hi);
// Bounding rectangles of the count domains of table.
void _QXBI_SortDomainBoundRects(QXBI_DOMAIN_RUN* const* table, int32_t count, QXBI_RECT* rects);
// The model that holds d.
QXBI_DOMAIN_ARRAY* QXBI_REG_GetDomainArrPointer(QXBI_DOMAIN d);
// Sets the label of every run of d to -1; table and counts unchanged.
void QXBI_REG_InvalidDomainRunLen(QXBI_DOMAIN d);
// Sum of the first rows entries of runsPerRow (0 for rows < 1).
uint32_t QXBI_REG_GetPreRunCount(const uint32_t* runsPerRow, int32_t rows);

/* ---------------------------------------------------------------------------
 * Measures of one domain.
 * ------------------------------------------------------------------------- */

void _QXBI_DomainArea(QXBI_DOMAIN d, uint32_t* area);
void _QXBI_DomainBoundRect(QXBI_DOMAIN d, QXBI_RECT* rect);
void _QXBI_DomainBoundRectAndArea(QXBI_DOMAIN d, uint32_t* area, QXBI_RECT* rect);
// Adds, over the chain from firstRun, sumX += (first + last)(last - first + 1) / 2
// and sumY += row (last - first + 1). Sums are 64-bit so large domains do not overflow.
void QXBI_REG_DomainCenterRun(const QXBI_DOMAIN_RUN* firstRun, const QXBI_DOMAIN_RUN* runs, int64_t* sumX,
                              int64_t* sumY);
// centre = (sumX / area + 0.5, sumY / area + 0.5) in single precision.
void _QXBI_DomainCenter(QXBI_DOMAIN d, float centre[2]);
void _QXBI_DomainCenterWithArea(QXBI_DOMAIN d, int32_t area, float centre[2]);

/* ---------------------------------------------------------------------------
 * Painting.
 * ------------------------------------------------------------------------- */

// Every pixel of d set to 255; img's origin is the labelled ROI's first pixel.
void _QXBI_DrawDomain_8u_C1IR(uint8_t* img, int32_t step, QXBI_DOMAIN d);
// Pixel (x, y) of d goes to img[(y - origin.y) step + x - origin.x]; d must lie inside.
void _QXBI_DrawDomainROI_8u_C1IR(uint8_t* img, QXBI_POINT origin, int32_t step, QXBI_DOMAIN d);
// ROI of dst set to 0, then every run of every domain to 255 where it lies
// inside the ROI (a model of a larger image is cropped to it).
void _QXBI_GenDomainArrayImage_8u_C1R(uint8_t* dst, int32_t dstStep, QXBI_SIZE size, const QXBI_DOMAIN_ARRAY* model);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(QXBI_DOMAIN_RUN) == 16, "run record is 16 bytes");
static_assert(sizeof(QXBI_DOMAIN_ARRAY) == 128, "model header is 128 bytes");
static_assert(offsetof(QXBI_DOMAIN_ARRAY, domains) == 16, "domain table pointer at 16");
static_assert(offsetof(QXBI_DOMAIN_ARRAY, runCount) == 24, "run count at 24");
static_assert(offsetof(QXBI_DOMAIN_ARRAY, runsPerRow) == 32, "runs per row at 32");
static_assert(offsetof(QXBI_DOMAIN_ARRAY, runs) == 40, "runs at 40");
static_assert(offsetof(QXBI_DOMAIN_RUN, label) == 8 && offsetof(QXBI_DOMAIN_RUN, next) == 12, "run layout");
static_assert(sizeof(QXBI_LABEL_EQUIV) == 8, "equivalence entry is 8 bytes");
#endif

#endif  // QX_QXBI_REGION_H_
