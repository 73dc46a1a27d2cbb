// Chain codes: tracing, start points, span tables and fills, contour
// relations, point lists, domain chain codes and circularity.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qxbi_contour.h"
#include "qxbi_image.h"
#include "qxbi_region.h"
#include "qx_scratch.h"

using qx::common::round128;

namespace {

// Move offsets for the eight chain codes, counterclockwise with rows growing downward: 0 east, 2
// north (dy -1), 4 west, 6 south, and odd codes the diagonals between them.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Chain-code starts and span-table points keep columns and rows in 16-bit
// fields declared signed; they are image coordinates, 0 .. 65535, and are read
// unsigned (as the tracer decodes its start), or columns beyond 32767 would
// address memory in front of the row.

inline uint64_t area(QXBI_SIZE s) { return (s.width < 1 || s.height < 1) ? 0 : uint64_t(s.width) * uint64_t(s.height); }

// Span classes: '+' one more span end, '2' exactly two, '-' none; [in][out].
constexpr char kSpanClass[8][9] = {"-++++---", "-++++2--", "-++++22-", "-++++222",
                                   "+----+++", "+2---+++", "+22--+++", "+222-+++"};

// Tracer shared by the plain and the masked forms. Stops after cap codes.
template <typename In>
void trace(QXBI_SIZE size, int32_t start, In in, QXBI_CHAIN_CODE* code, uint64_t cap) {
    // The start packs the column in bits 0..15 and the row in bits 16..31.
    const int32_t sx = start & 0xFFFF, sy = (start >> 16) & 0xFFFF;
    code->x = int16_t(sx);
    code->y = int16_t(sy);
    uint32_t count = 0;
    // dir is the next direction to probe and fails counts failed probes since the last move.
    // Starting north and turning counterclockwise, a lone pixel fails nine probes in a row (every
    // direction, 2 twice) and ends with count 0.
    int32_t x = sx, y = sy, dir = 2, fails = 0;
    auto inside = [&](int32_t px, int32_t py) {
        return px >= 0 && py >= 0 && px < size.width && py < size.height && in(px, py);
    };
    for (;;) {
        const int32_t nx = x + kDx[dir], ny = y + kDy[dir];
        if (!inside(nx, ny)) {
            dir = (dir + 1) & 7;
            if (++fails >= 9) break;
            continue;
        }
        // The callers here pass 2 x area as cap, so codes must hold that many bytes; reaching cap
        // ends the trace unclosed.
        if (count >= cap) break;
        // The chain is closed when, back at the start, the next move would repeat the first one.
        // Example: pixels (0,0) and (1,0) give codes 0 then 4 back to the start, then code 0
        // toward (1,0) again, so count is 2.
        if (count > 0 && dir == code->codes[0] && nx == sx + kDx[code->codes[0]] && ny == sy + kDy[code->codes[0]])
            break;  // the first move repeats: closed
        code->codes[count++] = uint8_t(dir);
        x = nx;
        y = ny;
        // After a move the search restarts two codes clockwise of it, so the walk hugs the border.
        // The pixel just left is reached within seven probes, so a trace that has moved never ends
        // by failed probes.
        dir = (dir + 6) & 7;
        fails = 0;
    }
    code->count = count;
}

// Two codes per pixel of the rectangle, e.g. 10 x 10 allows 200 codes; an empty or negative size
// gives 0.
inline uint64_t codeCap(QXBI_SIZE s) { return 2 * area(s); }

// Appends v copies of the point (row, col) at spans->points[n] and advances n; the table's room is
// not checked.
void addSpanPoints(int32_t row, int32_t col, uint8_t v, QXBI_SEGMENT_TABLE* spans, int32_t& n) {
    for (uint8_t k = 0; k < v; ++k) {
        spans->points[n][0] = int16_t(row);
        spans->points[n][1] = int16_t(col);
        ++n;
    }
}

// Points are taken in pairs: the row and first column come from the even point, the last column
// from the odd one, and columns a..b inclusive are set to v. A pair with b < a and an unpaired
// last point are skipped.
void fillSpans(uint8_t* img, uint32_t step, const QXBI_SEGMENT_TABLE* spans, uint8_t v) {
    for (int32_t k = 0; k + 1 < spans->count; k += 2) {
        const int32_t row = uint16_t(spans->points[k][0]), a = uint16_t(spans->points[k][1]),
                      b = uint16_t(spans->points[k + 1][1]);
        if (b < a) continue;
        std::memset(img + int64_t(row) * step + a, v, size_t(b - a + 1));
    }
}

}  // namespace

extern "C" {

// The start pixel's value defines the region: the trace follows the border of the 8-connected
// pixels equal to it. code->codes must hold 2 x width x height bytes.
void QXBI_REG_GetOuterChainCode(const uint8_t* img, int32_t step, QXBI_SIZE size, int32_t start,
                                QXBI_CHAIN_CODE* code) {
    const int32_t sx = start & 0xFFFF, sy = (start >> 16) & 0xFFFF;
    const uint8_t v = img[int64_t(sy) * step + sx];
    trace(
        size, start, [&](int32_t x, int32_t y) { return img[int64_t(y) * step + x] == v; }, code, codeCap(size));
}

void QXBI_REG_GetChainCodeMask(const uint8_t* img, int32_t step, QXBI_SIZE size, const uint8_t* mark, int32_t start,
                               int32_t level, QXBI_CHAIN_CODE* code) {
    // Values that count as inside: level -1 wants image 1 with mark 0, odd levels image 1 with
    // mark 2, even levels image 0 with mark 1.
    uint8_t iv, mv;
    if (level == -1)
        iv = 1, mv = 0;
    else if (level & 1)
        iv = 1, mv = 2;
    else
        iv = 0, mv = 1;
    // The mark image is read with a row step of width, not step.
    const int32_t ms = size.width;
    trace(
        size, start,
        [&](int32_t x, int32_t y) { return img[int64_t(y) * step + x] == iv && mark[int64_t(y) * ms + x] == mv; }, code,
        codeCap(size));
}

void QXBI_REG_FindStartPoint(const uint8_t* img, int32_t step, QXBI_SIZE size, uint16_t out[2], const uint16_t pos[2],
                             uint32_t* done, uint32_t* found) {
    // Scans in raster order from column pos[0] of row pos[1], with later rows starting at column
    // 0. On a hit the point and found are written and done is left alone; when the image runs out,
    // found is 0 and done is 1.
    for (int32_t y = pos[1], x0 = pos[0]; y < size.height; ++y, x0 = 0) {
        const uint8_t* row = img + int64_t(y) * step;
        for (int32_t x = x0; x < size.width; ++x)
            if (row[x]) {
                out[0] = uint16_t(x);
                out[1] = uint16_t(y);
                *found = 1;
                return;
            }
    }
    *found = 0;
    *done = 1;
}

void QXBI_REG_FindStartPointMask(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                 QXBI_SIZE size, uint16_t out[2], const uint16_t pos[2], uint32_t* done,
                                 uint32_t* found) {
    // pos[0] is not read: every row, the start row too, is scanned from column 0, so a point
    // already returned is returned again unless its image or mark value changes.
    for (int32_t y = pos[1]; y < size.height; ++y) {
        const uint8_t* row = img + int64_t(y) * step;
        const uint8_t* m = mark + int64_t(y) * markStep;
        for (int32_t x = 0; x < size.width; ++x)
            if (row[x] == 1 && m[x] == 0) {
                out[0] = uint16_t(x);
                out[1] = uint16_t(y);
                *found = 1;
                return;
            }
    }
    *found = 0;
    *done = 1;
}

void QXBI_REG_FindStartPointSegmentMask(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                        const QXBI_SEGMENT_TABLE* spans, uint16_t out[2], uint32_t level,
                                        uint32_t* found) {
    // Same inside test as the masked tracer for a non-negative level. Only columns strictly
    // between each pair's two ends are searched, on that pair's row, and done is never written.
    const uint8_t iv = uint8_t(level & 1), mv = (level & 1) ? 2 : 1;
    for (int32_t k = 0; k + 1 < spans->count; k += 2) {
        const int32_t row = uint16_t(spans->points[k][0]);
        for (int32_t x = uint16_t(spans->points[k][1]) + 1; x <= uint16_t(spans->points[k + 1][1]) - 1; ++x)
            if (img[int64_t(row) * step + x] == iv && mark[int64_t(row) * markStep + x] == mv) {
                out[0] = uint16_t(x);
                out[1] = uint16_t(row);
                *found = 1;
                return;
            }
    }
    *found = 0;
}

void QXBI_REG_FindContourStartPoint(const uint8_t* img, int32_t step, const uint8_t* mark, int32_t markStep,
                                    QXBI_SIZE size, const QXBI_SEGMENT_TABLE* spans, uint32_t level, uint16_t out[2],
                                    uint16_t pos[2], uint32_t* done, uint32_t* found) {
    // 0xFFFFFFFF selects the whole-image search and moves pos to the hit, so the next call resumes
    // on that row. Other levels search inside the span table and read mark rows size.width apart.
    if (level == 0xFFFFFFFFu) {
        QXBI_REG_FindStartPointMask(img, step, mark, markStep, size, out, pos, done, found);
        if (*found) pos[0] = out[0], pos[1] = out[1];
    } else {
        QXBI_REG_FindStartPointSegmentMask(img, step, mark, size.width, spans, out, level, found);
    }
}

void QXBI_REG_ContourTrackMask(const uint8_t* img, int32_t step, QXBI_SIZE size, const uint8_t* mark,
                               QXBI_CHAIN_CODE* code, uint32_t level, int32_t start, uint32_t index,
                               QXBI_CONTOUR_TREE* tree) {
    // The cast turns level 0xFFFFFFFF into -1, the case the masked tracer treats apart.
    QXBI_REG_GetChainCodeMask(img, step, size, mark, start, int32_t(level), code);
    QXBI_REG_SetContourRelation(int32_t(index), level, tree);
}

// Walks the chain, taking the last code as the move that enters the start pixel. Each pixel's cell
// gains span ends per kSpanClass[entry][exit], and box receives x, y, width and height of the
// pixels visited.
void QXBI_REG_GetSegmentSortMask(const QXBI_CHAIN_CODE* code, uint8_t* counts, uint32_t step, uint32_t box[4]) {
    int32_t x = uint16_t(code->x), y = uint16_t(code->y);
    // A lone pixel is both ends of a one-pixel span: count 2, box 1 x 1.
    if (code->count == 0) {
        counts[int64_t(y) * step + x] = 2;
        box[0] = uint32_t(x), box[1] = uint32_t(y), box[2] = 1, box[3] = 1;
        return;
    }
    int32_t x0 = x, x1 = x, y0 = y, y1 = y;
    int in = code->codes[code->count - 1];
    for (uint32_t k = 0; k < code->count; ++k) {
        const int o = code->codes[k];
        uint8_t& cell = counts[int64_t(y) * step + x];
        const char c = kSpanClass[in][o];
        if (c == '+')
            ++cell;
        else if (c == '2')
            cell = 2;
        in = o;
        x += kDx[o];
        y += kDy[o];
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    box[0] = uint32_t(x0), box[1] = uint32_t(y0), box[2] = uint32_t(x1 - x0 + 1), box[3] = uint32_t(y1 - y0 + 1);
}

// The rectangle is walked by offsets from its origin: origin + size is never
// formed, so an empty rectangle anywhere in the range reads nothing.
void QXBI_REG_SegmentSort(uint8_t* counts, int32_t step, QXBI_POINT origin, QXBI_SIZE size, QXBI_SEGMENT_TABLE* spans) {
    int32_t n = 0;
    // A width below 1 makes the row count 0, so no row pointer is formed.
    const int32_t rows = size.width < 1 ? 0 : size.height;
    for (int32_t j = 0; j < rows; ++j) {
        const int64_t y = int64_t(origin.y) + j;
        uint8_t* row = counts + y * step + origin.x;
        for (int32_t i = 0; i < size.width; ++i)
            if (row[i]) {
                // Each nonzero cell yields that many copies of its point in raster order. The cell
                // is then zeroed, so counts is clear for the next contour.
                addSpanPoints(int32_t(y), int32_t(int64_t(origin.x) + i), row[i], spans, n);
                row[i] = 0;
            }
    }
    spans->count = n;
}

void QXBI_REG_SegmentSort_opt(uint8_t* counts, int32_t step, QXBI_POINT origin, QXBI_SIZE size,
                              QXBI_SEGMENT_TABLE* spans) {
    int32_t n = 0;
    // Width rounded down to a multiple of 8: an all-zero 8-byte word is skipped in one test and
    // the remaining columns go one by one. This form reads the cells but does not clear them.
    const int32_t w8 = size.width & ~7;
    const int32_t rows = size.width < 1 ? 0 : size.height;
    for (int32_t j = 0; j < rows; ++j) {
        const int64_t y = int64_t(origin.y) + j;
        const uint8_t* row = counts + y * step + origin.x;
        int32_t x = 0;
        for (; x < w8; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, 8);
            if (!word) continue;
            for (int32_t i = 0; i < 8; ++i)
                if (row[x + i]) addSpanPoints(int32_t(y), int32_t(int64_t(origin.x) + x + i), row[x + i], spans, n);
        }
        for (; x < size.width; ++x)
            if (row[x]) addSpanPoints(int32_t(y), int32_t(int64_t(origin.x) + x), row[x], spans, n);
    }
    spans->count = n;
}

void QXBI_REG_GetSegmentTableMask(const QXBI_CHAIN_CODE* code, uint8_t* counts, uint32_t step,
                                  QXBI_SEGMENT_TABLE* spans) {
    uint32_t box[4];
    // Fills counts from the chain code, then collects and clears only its bounding box into spans.
    QXBI_REG_GetSegmentSortMask(code, counts, step, box);
    QXBI_REG_SegmentSort(counts, int32_t(step), QXBI_POINT{int32_t(box[0]), int32_t(box[1])},
                         QXBI_SIZE{int32_t(box[2]), int32_t(box[3])}, spans);
}

void QXBI_REG_FillMarkImg(uint8_t* img, uint32_t step, int32_t level, const QXBI_SEGMENT_TABLE* spans) {
    // Odd levels paint 2 and even levels 1, the mark values the masked searches test for a level
    // of the same parity.
    fillSpans(img, step, spans, (level & 1) ? 2 : 1);
}

void QXBI_REG_FillOuterContour(uint8_t* img, uint32_t step, const QXBI_SEGMENT_TABLE* spans) {
    fillSpans(img, step, spans, 0);
}

void QXBI_REG_FillContour(uint8_t* img, uint32_t step, const QXBI_SEGMENT_TABLE* spans) {
    fillSpans(img, step, spans, 255);
}

void QXBI_REG_SetContourRelation(int32_t index, uint32_t level, QXBI_CONTOUR_TREE* tree) {
    QXBI_CONTOUR_NODE* nodes = tree->nodes;
    // Stored levels are one above the argument. Example: nodes 0, 1, 2 at levels 0, 1, 1 store 1,
    // 2, 2. Node 1 sees node 0 one level up and becomes its first child; node 2 finds node 1 at
    // its own stored level and becomes its next sibling.
    nodes[index].level = level + 1;
    if (index < 1) return;
    if (nodes[index - 1].level == level) {
        nodes[index - 1].firstChild = &nodes[index];
        return;
    }
    // The nearest earlier node with the same stored level gets this node as next sibling, and
    // deeper nodes in between are skipped. If there is none, nothing is linked.
    for (int32_t j = index - 1; j >= 0; --j)
        if (nodes[j].level == level + 1) {
            nodes[j].nextSibling = &nodes[index];
            return;
        }
}

void QXBI_REG_SetContourTree(uint64_t value, uint32_t count, QXBI_CONTOUR_TREE* tree) {
    tree->value = value;
    tree->count = int32_t(count);
}

void QXBI_REG_ChainCodeToPoints(uint64_t head, const uint8_t* codes, uint8_t* mark, int32_t markStep,
                                int16_t points[][2], uint32_t* n) {
    // The head packs the column in bits 0..15, the row in 16..31 and the code count in the high 32
    // bits. A count with its top bit set reads as negative and yields no points.
    int32_t x = int32_t(head & 0xFFFF), y = int32_t((head >> 16) & 0xFFFF);
    const int32_t count = int32_t(uint32_t(head >> 32));
    if (count < 0) {
        *n = 0;
        return;
    }
    // An empty chain is the start alone, listed without touching mark.
    if (count == 0) {
        points[0][0] = int16_t(x);
        points[0][1] = int16_t(y);
        *n = 1;
        return;
    }
    uint32_t k = 0;
    // Visits the start and the position after each of the first count - 1 moves. A pixel is listed
    // only while its mark is not 3 and is then marked 3, so repeats along thin parts, and pixels
    // already listed through the same mark image, are skipped.
    for (int32_t i = 0; i < count; ++i) {
        uint8_t& m = mark[int64_t(y) * markStep + x];
        if (m != 3) {
            points[k][0] = int16_t(x);
            points[k][1] = int16_t(y);
            ++k;
            m = 3;
        }
        x += kDx[codes[i] & 7];
        y += kDy[codes[i] & 7];
    }
    *n = k;
}

void QXBI_REG_GetContourPoints(uint8_t* mark, uint32_t markStep, QXBI_CONTOUR_TREE* tree,
                               const QXBI_CHAIN_CODE codes[]) {
    // Each record's first 8 bytes are read as the packed head. nodes[0].points must already point
    // at the caller's array; each later list starts right after the previous node's n points, so
    // the lists lie back to back.
    for (int32_t i = 0; i < tree->count; ++i) {
        uint64_t head;
        std::memcpy(&head, &codes[i], 8);
        uint32_t n = 0;
        QXBI_REG_ChainCodeToPoints(head, codes[i].codes, mark, int32_t(markStep), tree->nodes[i].points, &n);
        tree->nodes[i].pointCount = n;
        if (i + 1 < tree->count) tree->nodes[i + 1].points = tree->nodes[i].points + n;
    }
}

// Half of (width + 1) x (height + 1), e.g. 3 x 3 gives 16 >> 1 = 8; a negative size gives 0.
void QXBI_REG_GetMaxContourNum(QXBI_SIZE size, uint64_t* n) {
    if (size.width < 0 || size.height < 0) {
        *n = 0;
        return;
    }
    *n = ((uint64_t(size.width) + 1) * (uint64_t(size.height) + 1)) >> 1;
}

// 128 bytes for the record, then room for 2 x area codes rounded by round128; the codes start at
// model + 128.
void QXBI_REG_DomainChainCodeModelSize(QXBI_SIZE size, uint64_t* bytes) { *bytes = 128 + round128(codeCap(size)); }

// One mask byte per pixel of the rectangle, rounded by round128, returned and also written through
// bytes when it is non-null.
uint64_t QXBI_REG_DomainChainCodeBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    const uint64_t b = round128(area(size));
    if (bytes) *bytes = b;
    return b;
}

void QXBI_REG_DomainChainCode(QXBI_DOMAIN d, QXBI_POINT origin, QXBI_SIZE size, uint8_t* model, uint8_t* mask,
                              QXBI_CHAIN_CODE** out) {
    // The record holds a pointer: a model block off its boundary is refused.
    if (!qx::common::alignedFor<QXBI_CHAIN_CODE>(model)) return;
    // The record is emptied and handed out before the later early returns, so each of them leaves
    // an empty chain code.
    QXBI_CHAIN_CODE* cc = reinterpret_cast<QXBI_CHAIN_CODE*>(model);
    cc->codes = model + 128;
    cc->x = cc->y = 0;
    cc->count = 0;
    *out = cc;
    if (size.width < 1 || size.height < 1) return;
    // The mask's rows are width bytes apart. It is cleared over the whole rectangle, then the runs
    // are painted with 1.
    _QXBI_Set_8u_C1R(0, mask, size.width, size);
    // A null first run is an empty domain. Runs follow next as an index into the run array, and a
    // negative index ends the list.
    const QXBI_DOMAIN_RUN* r = *d;
    if (!r) return;
    const QXBI_DOMAIN_RUN* runs = QXBI_REG_GetDomainArrPointer(d)->runs;
    // The first painted pixel in raster order: the start of the trace.
    int64_t firstY = INT64_MAX, firstX = INT64_MAX;
    for (; r; r = r->next < 0 ? nullptr : runs + r->next) {
        // Relative coordinates in 64 bits: an origin far from the runs must
        // not wrap them into the rectangle.
        const int64_t y = int64_t(r->row) - origin.y;
        // Columns are clipped to 0 .. width - 1 of the rectangle; runs outside the rows, or
        // clipped to nothing, are skipped.
        const int64_t a = std::max<int64_t>(int64_t(r->first) - origin.x, 0);
        const int64_t b = std::min<int64_t>(int64_t(r->last) - origin.x, size.width - 1);
        if (y < 0 || y >= size.height || b < a) continue;
        std::memset(mask + int64_t(y) * size.width + a, 1, size_t(b - a + 1));
        if (y < firstY || (y == firstY && a < firstX)) firstY = y, firstX = a;
    }
    // The record keeps the start in 16-bit fields: a start beyond column or
    // row 65535 of the rectangle has no record, and the start search would
    // return it cut to 16 bits, naming some other pixel (the background, as
    // often as not). The chain code stays the empty one.
    if (firstY > 0xFFFF || firstX > 0xFFFF) return;
    // When nothing is painted, firstY stays INT64_MAX and the check above returns, so this search
    // from (0, 0) finds the first painted pixel.
    const uint16_t pos[2] = {0, 0};
    uint16_t p[2] = {0, 0};
    uint32_t done = 0, found = 0;
    QXBI_REG_FindStartPoint(mask, size.width, size, p, pos, &done, &found);
    if (!found) return;
    // The mask holds only 0 and 1, so the trace follows the border of the 1s that hold the start.
    QXBI_REG_GetOuterChainCode(mask, size.width, size, int32_t(p[0]) | (int32_t(p[1]) << 16), cc);
}

void _QXBI_DomainCircularityBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    uint64_t m = 0, b = 0;
    QXBI_REG_DomainChainCodeModelSize(size, &m);
    QXBI_REG_DomainChainCodeBufferSize(size, &b);
    *bytes = m + b;
}

// Sizes come from the domain array's width and height. parts[0] is the model block at the start of
// buffer and parts[1] the mask right after it; with a null buffer only the size is reported.
void _QXBI_AllocWorkBuf(QXBI_DOMAIN d, uint8_t* buffer, uint8_t* parts[2], uint64_t* bytes) {
    const QXBI_DOMAIN_ARRAY* m = QXBI_REG_GetDomainArrPointer(d);
    const QXBI_SIZE s{int32_t(m->width), int32_t(m->height)};
    uint64_t a = 0, b = 0;
    QXBI_REG_DomainChainCodeModelSize(s, &a);
    QXBI_REG_DomainChainCodeBufferSize(s, &b);
    if (buffer) {
        parts[0] = buffer;
        parts[1] = buffer + a;
    }
    *bytes = a + b;
}

void _QXBI_DomainCircularity(QXBI_DOMAIN d, float* circularity, uint8_t* buffer) {
    if (!*d) return;
    uint8_t* parts[2];
    uint64_t bytes = 0;
    _QXBI_AllocWorkBuf(d, buffer, parts, &bytes);
    uint32_t a = 0;
    QXBI_RECT rc;
    _QXBI_DomainBoundRectAndArea(d, &a, &rc);
    const int32_t area = int32_t(a);
    // A single pixel gives 1. A null first run, or an area that is 0 or negative as int32_t,
    // leaves circularity unwritten.
    if (area == 1) {
        *circularity = 1;
        return;
    }
    if (area < 1) return;
    // The chain-code record (a pointer) starts the buffer: off its boundary the
    // buffer is refused and the circularity left unwritten.
    if (!qx::common::alignedFor<QXBI_CHAIN_CODE>(buffer)) return;
    float c[2];
    _QXBI_DomainCenterWithArea(d, area, c);
    QXBI_CHAIN_CODE* cc = nullptr;
    QXBI_REG_DomainChainCode(d, QXBI_POINT{rc.x, rc.y}, QXBI_SIZE{rc.width, rc.height}, parts[0], parts[1], &cc);
    // The contour's points: the start and count - 1 moves (at least the start).
    // The start's 16-bit fields hold columns and rows of the rectangle, 0 ..
    // 65535: read unsigned, or a start beyond 32767 turns negative.
    int32_t x = uint16_t(cc->x), y = uint16_t(cc->y);
    // m is the largest squared distance from c to a contour point, with the rectangle origin added
    // back. The result is area / (pi x m) capped at 1: area 5 with m = 4 gives about 0.40, and
    // area 9 with m = 2 gives 1.43, so 1.
    float m = 0;
    // At least one point is examined, so an empty chain still measures its start.
    const uint32_t pts = std::max<uint32_t>(cc->count, 1);
    for (uint32_t k = 0; k < pts; ++k) {
        const float dx = float(x + rc.x) - c[0], dy = float(y + rc.y) - c[1];
        m = std::max(m, dx * dx + dy * dy);
        if (k < cc->count) x += kDx[cc->codes[k]], y += kDy[cc->codes[k]];
    }
    *circularity = m == 0 ? 0.0f : std::min(1.0f, float(area) / (3.1415927f * m));
}

}  // extern "C"
