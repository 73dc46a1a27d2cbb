// Contours of regions as Freeman chain codes and the building blocks of a
// contour hierarchy: start-point searches, tracing in a plain image or under
// a mark image, conversion of a traced contour into row spans and their
// filling, parent and sibling links, conversion of chain codes into point
// lists; on top of them the chain code of one domain (qxbi_region.h) and the
// domain circularity.
//
// All functions are unchecked kernels; they keep no state and take nothing
// from the heap. Freeman code k steps (dx, dy) = (1,0), (1,-1), (0,-1),
// (-1,-1), (-1,0), (-1,1), (0,1), (1,1) for k = 0..7, y growing downwards.
#ifndef QX_QXBI_CONTOUR_H_
#define QX_QXBI_CONTOUR_H_

#include <stdint.h>

#include "qxb_base.h"
#include "qxbi_region.h"

#ifdef __cplusplus
extern "C" {
#endif

// A chain code: code k leads from contour point k to point k + 1; point 0 is
// the start and the last code returns to it. count 0: a single isolated
// point. The first 8 bytes travel as one 64-bit value (x bits 0-15, y bits
// 16-31, count bits 32-63); a start point alone as one 32-bit value (x low
// 16 bits, y high 16 bits). x and y are image coordinates 0 .. 65535: the
// functions read the 16-bit fields unsigned.
typedef struct QXBI_CHAIN_CODE {
    int16_t x;
    int16_t y;
    uint32_t count;
    uint8_t* codes;
} QXBI_CHAIN_CODE;

// Row spans: points 2k and 2k + 1 bound a span of the row of point 2k, from
// the column of point 2k to that of point 2k + 1 inclusive. Rows and columns
// are 0 .. 65535, read unsigned from the 16-bit fields.
typedef struct QXBI_SEGMENT_TABLE {
    int32_t count;         // points written
    int16_t (*points)[2];  // {row, column}
} QXBI_SEGMENT_TABLE;

typedef struct QXBI_CONTOUR_NODE {
    struct QXBI_CONTOUR_NODE* firstChild;
    struct QXBI_CONTOUR_NODE* nextSibling;
    uint32_t level;  // level + 1 (0 for the outermost level -1)
    uint32_t pointCount;
    int16_t (*points)[2];  // {x, y}
} QXBI_CONTOUR_NODE;

typedef struct QXBI_CONTOUR_TREE {
    uint64_t value;  // the caller's, stored by QXBI_REG_SetContourTree
    int32_t count;
    QXBI_CONTOUR_NODE* nodes;
} QXBI_CONTOUR_TREE;

/* Tracing and start points. A traced contour of a w x h image has at most
 * 2 w h codes (a one-pixel-wide shape is walked out and back); the tracer
 * never writes more. */

// Outer contour of the region of pixels equal to the start pixel (start x in
// the low 16 bits, y in the high 16), counter-clockwise on the screen from a
// start that is the region's first pixel in raster order. Writes start,
// count and count codes to code->codes.
void QXBI_REG_GetOuterChainCode(const uint8_t* img, int32_t step, QXBI_SIZE size, int32_t start, QXBI_CHAIN_CODE* code);
// The same over the pixels whose image and mark values match the level:
// level -1: image 1, mark 0; odd: image 1, mark 2; even: image 0, mark 1. The
// mark image's step is the width.
void QXBI_REG_GetChainCodeMask(const uint8_t* img, int32_t step, QXBI_SIZE size, const uint8_t* mark, int32_t start,
                               int32_t level, QXBI_CHAIN_CODE* code);
// First non-zero pixel from (pos x, pos y): the rest of that row, then the
// following rows. found = 1 and out = {x, y}; none: found = 0, done = 1.
void QXBI_REG_FindStartPoint(const uint8_t* img, int32_t step, QXBI_SIZE size, uint16_t out[2], const uint16_t pos[2],
                             uint32_t* done, uint32_t* found);
// First pixel with image value 1 and mark 0, whole rows from row pos y.
void QXBI_REG_FindStartPointMask(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                 QXBI_SIZE size, uint16_t out[2], const uint16_t pos[2], uint32_t* done,
                                 uint32_t* found);
// First pixel strictly inside a span (columns first + 1 .. last - 1), spans
// in table order, with image value level AND 1 and mark 2 (odd level) or 1.
void QXBI_REG_FindStartPointSegmentMask(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                        const QXBI_SEGMENT_TABLE* spans, uint16_t out[2], uint32_t level,
                                        uint32_t* found);
// Level -1: FindStartPointMask, then pos = out; other levels:
// FindStartPointSegmentMask with the width as mark step.
void QXBI_REG_FindContourStartPoint(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                    QXBI_SIZE size, const QXBI_SEGMENT_TABLE* spans, uint32_t level, uint16_t out[2],
                                    uint16_t pos[2], uint32_t* done, uint32_t* found);
// GetChainCodeMask, then SetContourRelation(index, level, tree).
void QXBI_REG_ContourTrackMask(const uint8_t* img, int32_t step, QXBI_SIZE size, const uint8_t* mark,
                               QXBI_CHAIN_CODE* code, uint32_t level, int32_t start, uint32_t index,
                               QXBI_CONTOUR_TREE* tree);

/* Spans. The count image shares the chain code's coordinates. */

// Marks span ends in the count image; box = {x, y, width, height} of the points.
void QXBI_REG_GetSegmentSortMask(const QXBI_CHAIN_CODE* code, uint8_t* counts, uint32_t step, uint32_t box[4]);
// Reads the rectangle in raster order; a cell of value v adds v points
// {row, column} and is cleared. spans->count = points written.
void QXBI_REG_SegmentSort(uint8_t* counts, int32_t step, QXBI_POINT origin, QXBI_SIZE size, QXBI_SEGMENT_TABLE* spans);
// The same points, 8 cells at a time; cells are left as they were.
void QXBI_REG_SegmentSort_opt(uint8_t* counts, int32_t step, QXBI_POINT origin, QXBI_SIZE size,
                              QXBI_SEGMENT_TABLE* spans);
// GetSegmentSortMask, then SegmentSort over the returned box.
void QXBI_REG_GetSegmentTableMask(const QXBI_CHAIN_CODE* code, uint8_t* counts, uint32_t step,
                                  QXBI_SEGMENT_TABLE* spans);
// Every span set to 2 when level is odd (including -1), else to 1.
void QXBI_REG_FillMarkImg(uint8_t* img, uint32_t step, int32_t level, const QXBI_SEGMENT_TABLE* spans);
// Every span set to 0.
void QXBI_REG_FillOuterContour(uint8_t* img, uint32_t step, const QXBI_SEGMENT_TABLE* spans);
// Every span set to 255.
void QXBI_REG_FillContour(uint8_t* img, uint32_t step, const QXBI_SEGMENT_TABLE* spans);

/* Hierarchy and points. */

// Node index gets level + 1; it becomes the first child of node index - 1
// when that node is one level up, else the next sibling of the nearest
// earlier node of its own level (if any).
void QXBI_REG_SetContourRelation(int32_t index, uint32_t level, QXBI_CONTOUR_TREE* tree);
void QXBI_REG_SetContourTree(uint64_t value, uint32_t count, QXBI_CONTOUR_TREE* tree);
// The distinct points {x, y} of a chain code, in contour order, marking each
// with 3 in the mark image; count 0 gives the start point alone (at least one
// point: size point lists for max(count, 1)); a negative count gives none.
void QXBI_REG_ChainCodeToPoints(uint64_t head, const uint8_t* codes, uint8_t* mark, int32_t markStep,
                                int16_t points[][2], uint32_t* n);
// Points of every contour of the tree (chain code i for node i); the caller
// sets node 0's point pointer, each further node's points follow the previous.
void QXBI_REG_GetContourPoints(uint8_t* mark, uint32_t markStep, QXBI_CONTOUR_TREE* tree,
                               const QXBI_CHAIN_CODE codes[]);
// n = ((w + 1)(h + 1)) >> 1, the bound on contours and domains.
void QXBI_REG_GetMaxContourNum(QXBI_SIZE size, uint64_t* n);

/* Domains. */

// 128 + align128(2 w h): the record and room for the codes.
void QXBI_REG_DomainChainCodeModelSize(QXBI_SIZE size, uint64_t* bytes);
// align128(w h) (the mask), also returned.
uint64_t QXBI_REG_DomainChainCodeBufferSize(QXBI_SIZE size, uint64_t* bytes);
// Outer chain code of d inside the rectangle (origin, size), coordinates
// relative to origin; *out = the record at the start of model. A model block
// off an 8-byte boundary (the record holds a pointer) is refused: nothing is
// written. Pixels of d outside the rectangle are ignored.
void QXBI_REG_DomainChainCode(QXBI_DOMAIN d, QXBI_POINT origin, QXBI_SIZE size, uint8_t* model, uint8_t* mask,
                              QXBI_CHAIN_CODE** out);
// Chain-code model plus mask for the image size of the domain array.
void _QXBI_DomainCircularityBufferSize(QXBI_SIZE size, uint64_t* bytes);
// parts = {model, mask}, sized from d's model header; bytes = their sum.
void _QXBI_AllocWorkBuf(QXBI_DOMAIN d, uint8_t* buffer, uint8_t* parts[2], uint64_t* bytes);
// min(1, area / (pi m)), m the largest squared distance from the centre to a
// contour point; a one-pixel domain gives 1. A buffer off an 8-byte boundary
// is refused for larger domains: *circularity is not written.
void _QXBI_DomainCircularity(QXBI_DOMAIN d, float* circularity, uint8_t* buffer);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(QXBI_CHAIN_CODE) == 16, "chain code record is 16 bytes");
#endif

#endif  // QX_QXBI_CONTOUR_H_
