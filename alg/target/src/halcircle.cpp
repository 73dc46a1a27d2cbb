// Framed circle board location.
#include "qxbi_halcircle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_arith.h"
#include "qxbi_contour.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_hull.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"
#include "qxbi_region.h"
#include "qx_scratch.h"
#include "disc_patch.h"

namespace {

constexpr float kEps32 = 1.1920929e-7f;
constexpr int32_t kMaxRegions = 1250;
constexpr int32_t kIndexCap = 1312;

using qx::common::round128;
using qx::common::ScratchCarver;

struct Rec {
    float x, y;
    int32_t fit, row, col, key;
    float radius, resP, resQ;
    int32_t reserved;
};
static_assert(sizeof(Rec) == 40, "framed circle record");

// The centre of a disc from its edge chain. A closed chain runs round the
// whole disc: the mean of its points. An open chain is only an arc of the
// edge (a broken contour), whose mean lies off the centre towards the arc by
// up to the radius: its centre comes from a least-squares circle through its
// points instead. False when those points fix no circle (fewer than three,
// or all on one line) or when its centre lies outside the measuring box of
// bw x bh pixels (the disc's centre lies inside it).
bool chainCentre(const QXBI_EDGE_CHAIN& ch, int32_t bw, int32_t bh, double* cx, double* cy) {
    // Each edge point is counted once: the repeated start of a closed chain
    // would pull the mean by the radius over the point count (about 0.15 px
    // on a disc of 9 px).
    const int32_t m = qx::target::distinctChainPoints(ch);
    if (m < 1) return false;
    double sx = 0, sy = 0;
    for (int32_t k = 0; k < m; ++k) {
        sx += ch.points[2 * k];
        sy += ch.points[2 * k + 1];
    }
    const double mx = sx / m, my = sy / m;
    if (ch.kind == 1) {
        *cx = mx;
        *cy = my;
        return true;
    }
    if (m < 3) return false;
    // Algebraic fit about the mean: u^2 + v^2 + D u + E v + F = 0 in
    // coordinates relative to (mx, my), centre (-D / 2, -E / 2).
    double suu = 0, suv = 0, svv = 0, sz = 0, suz = 0, svz = 0;
    for (int32_t k = 0; k < m; ++k) {
        const double u = ch.points[2 * k] - mx, v = ch.points[2 * k + 1] - my, z = u * u + v * v;
        suu += u * u;
        suv += u * v;
        svv += v * v;
        sz += z;
        suz += u * z;
        svz += v * z;
    }
    // With sum u = sum v = 0 the normal equations split: F = -sz / m and
    // [suu suv; suv svv] (D, E) = -(suz, svz).
    const double det = suu * svv - suv * suv;
    if (!(std::fabs(det) > 1e-12 * (suu * svv + suv * suv))) return false;
    const double D = -(svv * suz - suv * svz) / det, E = -(suu * svz - suv * suz) / det;
    const double x = mx - D / 2, y = my - E / 2;
    if (!(x >= 0 && x < bw && y >= 0 && y < bh)) return false;
    *cx = x;
    *cy = y;
    return true;
}

struct Layout {
    uint8_t* board;
    uint8_t* mask;
    uint8_t* region;
    QXBI_DOMAIN_ARRAY* model;
    Rec* rec;
    uint8_t* scratch;
    uint8_t* edgeModel;
    uint8_t* edgeWork;
    uint32_t* index;
    uint64_t total;
};

Layout layout(QXBI_SIZE s, void* base) {
    const uint64_t N = static_cast<uint64_t>(std::max(s.width, 0)) * static_cast<uint64_t>(std::max(s.height, 0));
    // The labelling runs at 8-connectivity: the model is sized for it.
    uint64_t model = 0, lab = 0, box = 0, fill = 0, rect = 0, ero = 0, sort = 0, circ = 0, enc = 0;
    _QXBI_FindDomainModelSize_8u(s, 8, &model);
    _QXBI_FindDomainBufferSize_8u(s, 8, &lab);
    _QXBI_PtEncloseBoxBufferSize_32s(s, &box);
    _QXBI_FillHoleRegionBufferSize_8u(s, &fill);
    _QXBI_DomainRectangularityBufferSize(s, &rect);
    _QXBI_Erode3x3BufferSize_8u(s, &ero);
    _QXBI_SortDomainBufferSize(s, &sort);
    _QXBI_DomainCircularityBufferSize(s, &circ);
    _QXBI_BinEncloseCircleBufferSize_8u(s, &enc);
    const QXBI_SIZE half{std::max(s.width / 2, 1), std::max(s.height / 2, 1)};
    uint64_t em = 0, ew = 0;
    _QXBI_Calib_EdgeSubpix_ModelSize_8u(half, &em);
    _QXBI_Calib_EdgeSubpix_BufferSize_8u(half, &ew);
    // The shared block: the largest of the region passes' scratch, a 32-bit
    // plane, the edge model followed by its work, and the records' bytes.
    ScratchCarver edge;
    edge.takeBytes(em);
    edge.takeBytes(ew);
    uint64_t plane = 0;
    const bool planeFits = qx::common::mulFits(4, N, &plane);
    const uint64_t shared =
        std::max({lab, plane, box, fill, rect, ero, sort, circ, enc, edge.bytes(), static_cast<uint64_t>(25000)});
    Layout l{};
    ScratchCarver c(base);
    if (!planeFits || edge.overflow()) c.setOverflow();
    l.board = c.take<uint8_t>(N);
    l.mask = c.take<uint8_t>(N);
    l.region = c.take<uint8_t>(N);
    l.model = static_cast<QXBI_DOMAIN_ARRAY*>(c.takeBytes(model));
    l.rec = static_cast<Rec*>(c.takeBytes(25000));
    l.scratch = c.take<uint8_t>(shared);
    l.edgeModel = l.scratch;
    l.edgeWork = l.scratch ? l.scratch + round128(em) : nullptr;
    l.index = c.take<uint32_t>(kIndexCap);
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

// Stable exchange sort (only strictly out-of-order neighbours swap, in
// alternating forward and backward passes).
template <typename Key>
void shakerSort(Rec* r, int32_t n, Key key) {
    bool swapped = true;
    int32_t lo = 0, hi = n - 1;
    while (swapped && lo < hi) {
        swapped = false;
        for (int32_t i = lo; i < hi; ++i)
            if (key(r[i]) > key(r[i + 1])) {
                std::swap(r[i], r[i + 1]);
                swapped = true;
            }
        --hi;
        for (int32_t i = hi; i > lo; --i)
            if (key(r[i - 1]) > key(r[i])) {
                std::swap(r[i - 1], r[i]);
                swapped = true;
            }
        ++lo;
    }
}

void lineThrough(const Rec& a, const Rec& b, float line[3]) {
    const float dx = b.x - a.x;
    if (std::fabs(dx) < kEps32) {
        line[0] = 1;
        line[1] = 0;
        line[2] = -a.x;
    } else {
        const float k = (b.y - a.y) / dx;
        line[0] = k;
        line[1] = -1;
        line[2] = a.y - k * a.x;
    }
}

QXBI_DOMAIN_ARRAY* label(const uint8_t* img, QXBI_SIZE s, const Layout& l) {
    QXBI_DOMAIN_ARRAY* d = nullptr;
    _QXBI_FindDomain_8u_C1R(img, s.width, s, l.model, l.scratch, 8, &d);
    return d;
}

int32_t countOf(const QXBI_DOMAIN_ARRAY* d) {
    uint32_t n = 0;
    _QXBI_DomainCount(d, &n);
    return static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

uint64_t _QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    return *bytes = layout(size, nullptr).total;
}

QXB_ALG_STATUS QXBI_HalCircleboardLocBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    if (bytes == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 1 || size.height < 1) return QXB_STS_ERR_SIZE;
    const uint64_t t = layout(size, nullptr).total;
    if (t > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *bytes = t;
    return QXB_STS_OK;
}

int32_t _QXBI_HalCircleboardLoc_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE pattern, uint32_t,
                                       QXBI_CIRCLE_GRID_POINT* points, int32_t* count,
                                       const QXBI_CIRCLEBOARD_PARAM* param, void* buffer) {
    const int32_t W = size.width, H = size.height, cols = pattern.width, rows = pattern.height;
    const int64_t n64 = static_cast<int64_t>(cols) * rows;
    // The record block holds 625 circles.
    if (cols < 1 || rows < 1 || n64 > QXBI_HALCIRCLE_MAX_CIRCLES) return 0;
    const int32_t n = static_cast<int32_t>(n64);
    // The region tables hold pointers: a buffer off their 8-byte boundary
    // locates nothing.
    if (!qx::common::aligned8(buffer)) return 0;
    const Layout l = layout(size, buffer);
    std::memset(l.rec, 0, 25000);
    // Board image: dark parts 255.
    _QXBI_AdpThresholdOtsu_8u_C1R(src, step, l.board, W, size);
    _QXBI_Not_8u_C1R(l.board, W, l.board, W, size);
    QXBI_DOMAIN_ARRAY* dom = label(l.board, size, l);
    int32_t nr = countOf(dom);
    if (nr < n || nr > kMaxRegions) return 0;
    // Frame: a hollow, nearly square region.
    uint32_t sel = 0;
    _QXBI_SelectDomainArea(dom, 25, static_cast<int32_t>((static_cast<int64_t>(W) * H) / 4), l.index, &sel);
    std::memset(l.mask, 0, static_cast<size_t>(W) * static_cast<size_t>(H));
    bool frame = false;
    for (uint32_t i = 0; i < sel && !frame; ++i) {
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, static_cast<int32_t>(l.index[i]), &d);
        QXBI_RECT rc{};
        _QXBI_DomainBoundRect(d, &rc);
        if (rc.width < 1 || rc.height < 1) return 0;
        float rect = 0;
        _QXBI_DomainRectangularity(d, &rect, l.scratch);
        const float side =
            static_cast<float>(std::min(rc.width, rc.height)) / static_cast<float>(std::max(rc.width, rc.height));
        if (rect > 0.08f && rect < 0.2f && side > 0.75f) {
            _QXBI_DrawDomain_8u_C1IR(l.mask, W, d);
            frame = true;
        }
    }
    if (!frame) return 0;
    const int64_t N = static_cast<int64_t>(W) * H;
    for (int64_t p = 0; p < N; ++p) l.mask[p] = l.mask[p] ? 1 : 0;
    _QXBI_FillHoleRegion_8u_C1R(l.mask, W, l.region, W, size, l.scratch);
    for (int64_t p = 0; p < N; ++p) l.board[p] = (l.board[p] & l.region[p]) == 1 ? 1 : 0;
    // Circles: the round regions inside.
    dom = label(l.board, size, l);
    for (int32_t i = countOf(dom) - 1; i >= 0; --i) {
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, i, &d);
        float c = 0;
        _QXBI_DomainCircularity(d, &c, l.scratch);
        if (c < param->minCircularity) _QXBI_RemoveDomain(dom, i);
    }
    if (countOf(dom) != n) return 0;
    const QXBI_EDGESUBPIX_PARAM ep{static_cast<float>(param->highEdge), static_cast<float>(param->lowEdge),
                                   param->lowEdge == param->highEdge ? 1 : 0};
    const int64_t edgeCap = static_cast<int64_t>(std::max(W / 2, 1)) * std::max(H / 2, 1);
    int32_t written = 0;
    for (int32_t i = 0; i < n; ++i) {
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, i, &d);
        QXBI_RECT rc{};
        _QXBI_DomainBoundRect(d, &rc);
        const int32_t x0 = rc.x < 7 ? 0 : std::min(rc.x - 6, W), y0 = rc.y < 7 ? 0 : std::min(rc.y - 6, H);
        const int32_t bw = std::min(rc.width + 12, W - x0), bh = std::min(rc.height + 12, H - y0);
        if (x0 == 0 || y0 == 0 || bw < 1 || bh < 1) continue;
        const QXBI_SIZE bs{bw, bh};
        _QXBI_Copy_8u_C1R(src + static_cast<int64_t>(y0) * step + x0, step, l.mask, bw, bs);
        Rec& r = l.rec[written];
        bool done = false;
        // A box beyond the edge buffers ({W/2, H/2}) takes the Otsu fallback.
        if (static_cast<int64_t>(bw) * bh <= edgeCap) {
            QXBI_EDGESUBPIX_MODEL* em = nullptr;
            int32_t found = 0;
            _QXBI_Calib_EdgesSubpix_8u_C1R(l.mask, bw, bs, &em, &found, &ep, l.edgeWork, l.edgeModel);
            if (found == 1) {
                int32_t best = -1;
                float len = 0;
                for (int32_t c = 0; c < em->count; ++c)
                    if (em->chains[c].length > len) {
                        len = em->chains[c].length;
                        best = c;
                    }
                double cx = 0, cy = 0;
                if (best >= 0 && !chainCentre(em->chains[best], bw, bh, &cx, &cy)) best = -1;
                if (best >= 0) {
                    r.x = static_cast<float>(x0) + static_cast<float>(cx);
                    r.y = static_cast<float>(y0) + static_cast<float>(cy);
                    r.fit = 1;
                    r.key = i + 1;
                    r.radius = static_cast<float>(bw + bh - 20) * 0.25f;
                    if (r.x > 0 && r.y > 0) ++written;
                    done = true;
                }
            }
        }
        if (!done) {
            // The circles are dark: the enclosing circle of the pixels at or
            // below the Otsu level (the pixels above it are the background).
            uint8_t* bin = l.region;
            _QXBI_AdpThresholdOtsu_8u_C1R(l.mask, bw, bin, bw, bs);
            bool any = false;
            for (int64_t p = 0; p < static_cast<int64_t>(bw) * bh; ++p) {
                bin[p] = bin[p] ? 0 : 255;
                any = any || bin[p] != 0;
            }
            if (!any) continue;
            // A neighbouring disc or the mark reaching into the box is not
            // the disc: only the largest connected part is enclosed (the
            // shared block holds a 32-bit word per image pixel).
            qx::target::keepLargestPart(bin, bw, bh, reinterpret_cast<int32_t*>(l.scratch));
            float centre[2] = {0, 0}, radius = 0;
            _QXBI_BinEncloseCircle_8u_C1R(bin, bw, bs, centre, &radius, l.scratch);
            r.x = static_cast<float>(x0) + centre[0];
            r.y = static_cast<float>(y0) + centre[1];
            r.fit = 0;
            r.key = i + 1;
            r.radius = static_cast<float>(bw + bh - 20) * 0.25f;
            ++written;
        }
    }
    // A circle without a record would be labelled at (0, 0): the board fails.
    if (written != n) return 0;
    // Mark: the region that survives the most erosions.
    float M[2] = {0, 0};
    for (int32_t k = 4;; ++k) {
        _QXBI_Erode3x3_8u_C1R(l.board, W, l.region, W, size, k, l.scratch + round128(static_cast<uint64_t>(N)));
        QXBI_DOMAIN_ARRAY* e = label(l.region, size, l);
        const int32_t c = countOf(e);
        if (c == 0 || c > kIndexCap) return 0;
        uint32_t cnt = 0;
        _QXBI_SelectDomainArea(e, 0, static_cast<int32_t>(std::min<int64_t>(N, INT32_MAX)), l.index, &cnt);
        if (cnt == 0) return 0;
        if (cnt == 1) {
            QXBI_DOMAIN d;
            _QXBI_SelectDomainIndex(e, static_cast<int32_t>(l.index[0]), &d);
            _QXBI_DomainCenter(d, M);
            break;
        }
    }
    for (int32_t i = 0; i < n; ++i)
        if (std::fabs(M[0] - l.rec[i].x) < l.rec[i].radius && std::fabs(M[1] - l.rec[i].y) < l.rec[i].radius) return 0;
    auto d2 = [](float ax, float ay, float bx, float by) { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); };
    int32_t Ni = 0;
    for (int32_t i = 1; i < n; ++i)
        if (d2(l.rec[i].x, l.rec[i].y, M[0], M[1]) < d2(l.rec[Ni].x, l.rec[Ni].y, M[0], M[1])) Ni = i;
    const Rec Nr = l.rec[Ni];
    int32_t q = 0;
    if (Nr.x < M[0] && Nr.y > M[1]) {
        q = 1;
    } else if (Nr.x > M[0] && Nr.y < M[1]) {
        q = 2;
    } else if (Nr.x < M[0] && Nr.y < M[1]) {
        q = 3;
    }
    int32_t n1 = -1, n2 = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (i == Ni) continue;
        if (n1 < 0 || d2(l.rec[i].x, l.rec[i].y, Nr.x, Nr.y) < d2(l.rec[n1].x, l.rec[n1].y, Nr.x, Nr.y)) n1 = i;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (i == Ni || i == n1) continue;
        if (n2 < 0 || d2(l.rec[i].x, l.rec[i].y, Nr.x, Nr.y) < d2(l.rec[n2].x, l.rec[n2].y, Nr.x, Nr.y)) n2 = i;
    }
    if (n1 < 0 || n2 < 0) return 0;
    const Rec A = l.rec[n1], B = l.rec[n2];
    float line1[3], line2[3];
    lineThrough(Nr, A, line1);
    lineThrough(Nr, B, line2);
    bool exchange = false;
    switch (q) {
        case 0:
            exchange = A.x >= B.x && A.y <= B.y;
            break;
        case 1:
            exchange = A.x >= B.x && A.y >= B.y;
            break;
        case 2:
            exchange = B.x >= A.x && A.y <= B.y;
            break;
        default:
            exchange = B.x >= A.x && A.y >= B.y;
            break;
    }
    const float* P = exchange ? line1 : line2;
    const float* Q = exchange ? line2 : line1;
    for (int32_t i = 0; i < n; ++i) {
        Rec& r = l.rec[i];
        r.resP = std::fabs(P[0] * r.x + P[1] * r.y + P[2]);
        r.resQ = std::fabs(Q[0] * r.x + Q[1] * r.y + Q[2]);
    }
    shakerSort(l.rec, n, [](const Rec& r) { return r.resP; });
    for (int32_t k = 0; k < n; ++k) l.rec[k].row = k / rows;
    shakerSort(l.rec, n, [](const Rec& r) { return r.resQ; });
    for (int32_t k = 0; k < n; ++k) l.rec[k].col = k / cols;
    for (int32_t k = 0; k < n; ++k) l.rec[k].key = (l.rec[k].row - 1) * cols + l.rec[k].col;
    shakerSort(l.rec, n, [](const Rec& r) { return r.key; });
    // The keys of a consistent labelling follow one another. Two discs with
    // one label (or a gap) mean the lines through the corner disc do not
    // fit the board, for example a dark patch taken for the mark: the
    // labels are wrong, and the board is not reported.
    for (int32_t k = 1; k < n; ++k)
        if (l.rec[k].key != l.rec[k - 1].key + 1) return 0;
    for (int32_t k = 0; k < n; ++k) {
        const Rec& r = l.rec[k];
        points[k] = QXBI_CIRCLE_GRID_POINT{r.fit, r.row, r.col, r.radius, r.x, r.y};
    }
    *count = n;
    return 1;
}

QXB_ALG_STATUS QXBI_HalCircleboardLoc_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, QXBI_SIZE pattern,
                                             uint32_t mode, QXBI_CIRCLE_GRID_POINT* points, int32_t* count,
                                             const QXBI_CIRCLEBOARD_PARAM* param, void* buffer) {
    if (!param || !src || !buffer || !points || !count) return QXB_STS_ERR_NULL_PTR;
    if (size.width < 64 || size.height < 64) return QXB_STS_ERR_SIZE;
    if (pattern.width <= 3 || pattern.height <= 3 ||
        static_cast<int64_t>(pattern.width) * pattern.height > QXBI_HALCIRCLE_MAX_CIRCLES)
        return QXB_STS_ERR_BAD_ARG;
    if (size.width > step) return QXB_STS_ERR_STEP;
    if (!(param->minCircularity >= 0.2f && param->minCircularity <= 1.0f) || param->lowEdge > 255 ||
        param->highEdge > 255 || param->lowEdge > param->highEdge || mode > 1)
        return QXB_STS_ERR_BAD_ARG;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    return _QXBI_HalCircleboardLoc_8u_C1R(src, step, size, pattern, mode, points, count, param, buffer) == 1
               ? QXB_STS_OK
               : QXB_STS_ERR_FEW_CORNERS;
}

}  // extern "C"
