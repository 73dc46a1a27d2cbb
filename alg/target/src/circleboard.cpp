// Circle-grid board location: local-mean threshold, region filters, circle
// measurement and grid ordering.
#include "qxbi_circleboard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxbi_arith.h"
#include "qxbi_contour.h"
#include "qxbi_edgesubpix.h"
#include "qxbi_homography.h"
#include "qxbi_hull.h"
#include "qxbi_image.h"
#include "qxbi_morph.h"
#include "qxbi_region.h"
#include "qxbm_matrix.h"
#include "qx_scratch.h"
#include "qx_simd.h"
#include "disc_patch.h"

namespace {

using qx::common::countOf;
using qx::common::round128;
using qx::common::ScratchCarver;

// The candidate records for a pattern: twice its circles, at least the
// fixed minimum (pattern sides below 2^31: the product fits).
uint64_t capacity(QXBI_SIZE pattern) {
    const uint64_t c = countOf(pattern.width) * countOf(pattern.height);
    return std::max<uint64_t>(2 * c, QXBI_CIRCLEBOARD_MAX_CANDIDATES);
}

struct Layout {
    QXBI_CIRCLE_CANDIDATE* cand;
    uint8_t* binary;
    uint32_t* integral;
    QXBI_DOMAIN_ARRAY* model;
    uint8_t* scratch;
    uint8_t* edgeModel;
    uint8_t* edgeWork;  // also the circle-fit block
    uint8_t* shared;    // the ordering's buffer (same memory as the detection)
    uint64_t sharedBytes;
    uint64_t total;  // UINT64_MAX when the layout does not fit 64 bits
};

struct FitBlocks {
    float* A;
    float* rhs;
    float* x;
    void* ls;
};

// The circle fit's blocks for n points, carved from c.
FitBlocks fitCarve(ScratchCarver& c, uint64_t n) {
    uint64_t ls = 0;
    _QXBM_LeastSquareBufferSize_32f(static_cast<int32_t>(std::min<uint64_t>(std::max<uint64_t>(n, 3), INT32_MAX)), 3,
                                    &ls);
    FitBlocks f{};
    f.A = c.take<float>(3, n);
    f.rhs = c.take<float>(n);
    f.x = c.take<float>(3);
    f.ls = c.takeBytes(ls);
    return f;
}

// The start of the block c carves next (null over a null base or once the
// layout does not fit).
uint8_t* nextBlock(const ScratchCarver& c) {
    return c.base() == nullptr || c.overflow() ? nullptr : c.base() + c.bytes();
}

Layout layout(QXBI_SIZE region, QXBI_SIZE pattern, void* base) {
    Layout l{};
    ScratchCarver c(base);
    const uint64_t cap = capacity(pattern);
    l.cand = c.take<QXBI_CIRCLE_CANDIDATE>(cap);
    // The detection blocks and the ordering's buffer share the rest.
    if (region.width > INT32_MAX - 2 || region.height > INT32_MAX - 2) c.setOverflow();
    uint8_t* const rest = nextBlock(c);
    l.shared = rest;
    const QXBI_SIZE big{c.overflow() ? 0 : region.width + 2, c.overflow() ? 0 : region.height + 2};
    const uint64_t P = countOf(big.width) * countOf(big.height);
    uint64_t modelBytes = 0, labelBytes = 0, circBytes = 0, encBytes = 0;
    _QXBI_FindDomainModelSize_8u(big, 8, &modelBytes);
    _QXBI_FindDomainBufferSize_8u(big, 8, &labelBytes);
    _QXBI_DomainCircularityBufferSize(big, &circBytes);
    _QXBI_BinEncloseCircleBufferSize_8u(region, &encBytes);
    const QXBI_SIZE quarter{std::max(region.width / 4, 1), std::max(region.height / 4, 1)};
    uint64_t eModel = 0, eWork = 0;
    _QXBI_Calib_EdgeSubpix_ModelSize_8u(quarter, &eModel);
    _QXBI_Calib_EdgeSubpix_BufferSize_8u(quarter, &eWork);
    const uint64_t nFit = countOf(quarter.width) * countOf(quarter.height) / 2;
    ScratchCarver d(rest);
    l.binary = d.take<uint8_t>(P);
    d.take<uint32_t>(P / 4);
    l.integral = d.take<uint32_t>(P);
    l.model = static_cast<QXBI_DOMAIN_ARRAY*>(d.takeBytes(modelBytes));
    // Shared scratch: labelling, circularity, enclosing circle, or the edge
    // model followed by the edge work or the circle fit.
    l.scratch = nextBlock(d);
    ScratchCarver e(l.scratch);
    l.edgeModel = e.take<uint8_t>(eModel);
    l.edgeWork = nextBlock(e);
    ScratchCarver fit;  // the fit's size for the most points a quarter holds
    fitCarve(fit, nFit);
    if (fit.overflow()) e.setOverflow();
    e.takeBytes(std::max(eWork, fit.bytes()));
    d.takeBytes(std::max({labelBytes, circBytes, encBytes, e.bytes()}));
    if (e.overflow()) d.setOverflow();
    uint64_t sortBytes = 0;
    _QXBI_CircleboardSort_BufferSize(static_cast<int32_t>(std::min<uint64_t>(cap, INT32_MAX)), &sortBytes);
    l.sharedBytes = std::max(d.bytes(), round128(sortBytes));
    c.takeBytes(l.sharedBytes);
    if (d.overflow()) c.setOverflow();
    l.total = c.overflow() ? UINT64_MAX : c.bytes();
    return l;
}

// Least-squares circle through the chain's points (box coordinates).
bool fitCircle(const float* pts, int32_t n, uint8_t* block, float centre[2]) {
    if (n < 3) return false;
    ScratchCarver c(block);
    const FitBlocks f = fitCarve(c, static_cast<uint64_t>(n));
    float* const A = f.A;
    float* const rhs = f.rhs;
    float* const x = f.x;
    void* const ls = f.ls;
    for (int32_t i = 0; i < n; ++i) {
        const float px = pts[2 * i], py = pts[2 * i + 1];
        A[3 * i] = px;
        A[3 * i + 1] = py;
        A[3 * i + 2] = 1;
        rhs[i] = -(px * px + py * py);
    }
    const QXB_ALG_STATUS st = QXBM_LeastSquare_32f(A, rhs, n, x, 3, ls);
    if (st != QXB_STS_OK && st != QXB_STS_WARN) return false;
    centre[0] = -x[0] / 2;
    centre[1] = -x[1] / 2;
    return std::isfinite(centre[0]) && std::isfinite(centre[1]);
}

// Whether the reduced image is the inverse of the region around a box: the
// correlation of the reduced pixels with the region pixels they were taken
// from (the region sampled at factor times the reduced position) over the
// box is clearly negative. A caller that inverts the reduced image (light
// discs on a dark board) makes the discs light in the region.
bool reducedInverted(const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize, int32_t factor,
                     const uint8_t* roi, int32_t roiStep, int32_t x0, int32_t y0, int32_t bw, int32_t bh) {
    const int64_t f = factor;
    const int64_t sx0 = x0 / f, sy0 = y0 / f;
    const int64_t sx1 = std::min<int64_t>((x0 + bw - 1) / f, shrunkSize.width - 1);
    const int64_t sy1 = std::min<int64_t>((y0 + bh - 1) / f, shrunkSize.height - 1);
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int64_t y = sy0; y <= sy1; ++y)
        for (int64_t x = sx0; x <= sx1; ++x) {
            const double a = shrunk[y * shrunkStep + x], b = roi[y * f * roiStep + x * f];
            n += 1;
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    // Clearly negative (below -0.5): a reduced image taken from the region
    // as it stands correlates with it.
    const double cov = n * sab - sa * sb, va = n * saa - sa * sa, vb = n * sbb - sb * sb;
    return n > 0 && cov < 0 && cov * cov > 0.25 * va * vb;
}

// The disc-sized regions among those the small-area and circularity filters
// dropped (area within half and twice the survivors' mean, discArea), counted
// where they lie inside an ordered grid but off its lattice: a quarter of a
// cell or more from the nearest whole cell along either grid axis, and within
// the grid and a quarter of a cell around its outer half cells. When the
// filters keep only every other disc of a board, or a diagonal set of them,
// the ordering finds a regular coarser grid among the survivors; the discs it
// skipped lie between its members, at half cells. A board's own discs,
// dropped or not, lie at whole cells. The grid's image-to-grid homography is
// fitted to its members in `scratch` (scratchBytes long); a grid whose fit
// needs more, or fails, counts none.
int32_t droppedDiscsOffTheLattice(const QXBI_CIRCLE_GRID_POINT* pts, int32_t m, int32_t nc, int32_t nr,
                                  const QXBI_CIRCLE_CANDIDATE* dropped, int32_t nDropped, int64_t discArea,
                                  void* scratch, uint64_t scratchBytes) {
    if (m < 4 || nDropped < 1) return 0;
    uint64_t lsBytes = 0;
    _QXBI_HomoEstLsBufferSize_64f(m, &lsBytes);
    ScratchCarver size;
    size.take<float>(2, static_cast<uint64_t>(m));
    size.take<float>(2, static_cast<uint64_t>(m));
    size.takeBytes(lsBytes);
    if (size.overflow() || size.bytes() > scratchBytes) return 0;
    ScratchCarver c(scratch);
    float* const img = c.take<float>(2, static_cast<uint64_t>(m));
    float* const grid = c.take<float>(2, static_cast<uint64_t>(m));
    void* const ls = nextBlock(c);
    for (int32_t i = 0; i < m; ++i) {
        img[2 * i] = pts[i].x;
        img[2 * i + 1] = pts[i].y;
        grid[2 * i] = static_cast<float>(pts[i].col);
        grid[2 * i + 1] = static_cast<float>(pts[i].row);
    }
    double H[9];
    if (_QXBI_HomoEstLs_64f(img, grid, m, H, ls) != 1) return 0;
    constexpr double kTol = 0.25;  // of a cell
    int32_t off = 0;
    for (int32_t j = 0; j < nDropped; ++j) {
        const int64_t a = dropped[j].index;
        if (2 * a < discArea || a > 2 * discArea) continue;
        const double x = dropped[j].x, y = dropped[j].y;
        const double w = H[6] * x + H[7] * y + H[8];
        const double u = (H[0] * x + H[1] * y + H[2]) / w, v = (H[3] * x + H[4] * y + H[5]) / w;
        // Non-finite positions fail every comparison and are not counted.
        if (!(u >= -0.5 - kTol && u <= nc - 0.5 + kTol && v >= -0.5 - kTol && v <= nr - 0.5 + kTol)) continue;
        if (std::fabs(u - std::nearbyint(u)) >= kTol || std::fabs(v - std::nearbyint(v)) >= kTol) ++off;
    }
    return off;
}

}  // namespace

extern "C" {

void QXBI_Common_adaptive_threshold(const uint8_t* src, uint32_t* integral, uint8_t* dst, QXBI_SIZE size,
                                    int32_t window) {
    const int32_t w = size.width, h = size.height, k = window;
    if (w < 1 || h < 1) return;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t row = 0;
        for (int32_t x = 0; x < w; ++x) {
            row += src[static_cast<int64_t>(y) * w + x];
            integral[static_cast<int64_t>(y) * w + x] =
                row + (y > 0 ? integral[static_cast<int64_t>(y - 1) * w + x] : 0u);
        }
    }
    const int32_t half = k / 2;
    // Window ends, clamped to the image (identical wherever the window fits).
    auto range = [k, half](int32_t p, int32_t n, int32_t* a, int32_t* b) {
        if (p - half < 0) {
            *a = 0;
            *b = k - 1;
        } else {
            *a = p - half;
            *b = p + half;
        }
        if (*b >= n) {
            *a = n - 1 - k;
            *b = n - 1;
        }
        *a = std::clamp(*a, 0, n - 1);
        *b = std::clamp(*b, 0, n - 1);
    };
    for (int32_t y = 0; y < h; ++y) {
        int32_t y0, y1;
        range(y, h, &y0, &y1);
        for (int32_t x = 0; x < w; ++x) {
            int32_t x0, x1;
            range(x, w, &x0, &x1);
            const int64_t A = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
            auto I = [&](int32_t xx, int32_t yy) { return integral[static_cast<int64_t>(yy) * w + xx]; };
            const uint32_t S = I(x1, y1) - I(x1, y0) - I(x0, y1) + I(x0, y0);
            const int64_t v = src[static_cast<int64_t>(y) * w + x];
            dst[static_cast<int64_t>(y) * w + x] = (v * A < ((static_cast<int64_t>(S) * 56) >> 6) - 8 * A) ? 0 : 255;
        }
    }
}

void _QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE pattern, uint64_t* size) {
    *size = layout(region, pattern, nullptr).total;
}

QXB_ALG_STATUS QXBI_CircleboardLocBufferSize_8u(QXBI_SIZE region, QXBI_SIZE pattern, uint64_t* size) {
    if (size == nullptr) return QXB_STS_ERR_NULL_PTR;
    if (region.width < 1 || region.height < 1) return QXB_STS_ERR_SIZE;
    if (pattern.width < 1 || pattern.height < 1) return QXB_STS_ERR_BAD_ARG;
    const uint64_t s = layout(region, pattern, nullptr).total;
    if (s > static_cast<uint64_t>(INT64_MAX)) return QXB_STS_ERR_OVERFLOW;
    *size = s;
    return QXB_STS_OK;
}

int32_t _QXBI_CircleboardLoc_8u_C1R(const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize, int32_t factor,
                                    const uint8_t* roi, int32_t roiStep, QXBI_SIZE roiSize,
                                    QXBI_CIRCLE_GRID_POINT* points, int32_t* count, int32_t pattern[2],
                                    const QXBI_CIRCLEBOARD_PARAM* param, QXBI_SIZE expected, void* buffer) {
    *count = 0;
    pattern[0] = 0;
    pattern[1] = 0;
    // The region tables hold pointers: a buffer off their 8-byte boundary
    // locates nothing.
    if (!qx::common::aligned8(buffer)) return 0;
    const Layout l = layout(roiSize, expected, buffer);
    const int64_t cap = static_cast<int64_t>(capacity(expected));
    std::memset(l.cand, 0, sizeof(QXBI_CIRCLE_CANDIDATE) * QXBI_CIRCLEBOARD_MAX_CANDIDATES);
    const int32_t sw = shrunkSize.width, sh = shrunkSize.height, W = roiSize.width, H = roiSize.height;
    // The shrunk rows are read through their step into a contiguous copy.
    for (int32_t y = 0; y < sh; ++y)
        std::memcpy(l.binary + static_cast<int64_t>(y) * sw, shrunk + static_cast<int64_t>(y) * shrunkStep,
                    static_cast<size_t>(sw));
    QXBI_Common_adaptive_threshold(l.binary, l.integral, l.binary, shrunkSize, sw / 8);
    QXBI_DOMAIN_ARRAY* dom = nullptr;
    if (qx::common::simdAtLeast(qx::common::SimdLevel::kSse42)) {
        _QXBI_Not_8u_C1R_SSE(l.binary, sw, l.binary, sw, shrunkSize);
        _QXBI_FindDomain_8u_C1R_SSE(l.binary, sw, shrunkSize, l.model, l.scratch, 8, &dom);
    } else {
        _QXBI_Not_8u_C1R(l.binary, sw, l.binary, sw, shrunkSize);
        _QXBI_FindDomain_8u_C1R(l.binary, sw, shrunkSize, l.model, l.scratch, 8, &dom);
    }
    auto regionCount = [&]() {
        uint32_t n = 0;
        _QXBI_DomainCount(dom, &n);
        return static_cast<int32_t>(n);
    };
    auto area = [&](int32_t i) {
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, i, &d);
        uint32_t a = 0;
        _QXBI_DomainArea(d, &a);
        return static_cast<int64_t>(a);
    };
    auto meanArea = [&]() {
        const int32_t n = regionCount();
        int64_t s = 0;
        for (int32_t i = 0; i < n; ++i) s += area(i);
        return n > 0 ? s / n : 0;
    };
    // The regions that the filters for small area and for circularity drop
    // are noted, as long as the records hold them, from the last record
    // down (area in the index field); the candidates fill the records from
    // the first one up and overwrite them where the two meet.
    int32_t nDropped = 0;
    auto dropped = [&](int32_t i) {
        if (nDropped >= cap) return true;
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, i, &d);
        QXBI_RECT rc{};
        uint32_t a = 0;
        _QXBI_DomainBoundRectAndArea(d, &a, &rc);
        float centre[2] = {0, 0};
        _QXBI_DomainCenter(d, centre);
        const double f = factor;
        QXBI_CIRCLE_CANDIDATE& q = l.cand[cap - 1 - nDropped];
        q = QXBI_CIRCLE_CANDIDATE{};
        q.x = static_cast<float>(centre[0] * f + (f - 1) / 2);
        q.y = static_cast<float>(centre[1] * f + (f - 1) / 2);
        q.index = static_cast<int32_t>(std::min<uint32_t>(a, INT32_MAX));
        ++nDropped;
        return true;
    };
    auto filter = [&](auto reject) {
        for (int32_t i = regionCount() - 1; i >= 0; --i)
            if (reject(i)) _QXBI_RemoveDomain(dom, i);
        return regionCount() >= 4;
    };
    if (regionCount() < 4) return 0;
    if (!filter([&](int32_t i) { return area(i) <= 11 && dropped(i); })) return 0;
    const int32_t mn = std::min(sw, sh);
    const int64_t bigArea = std::min<int64_t>(3 * ((static_cast<int64_t>(mn) * mn) >> 4), 8 * meanArea());
    if (!filter([&](int32_t i) { return area(i) >= bigArea; })) return 0;
    const int64_t small = meanArea() >> 2;
    if (!filter([&](int32_t i) { return area(i) <= small && dropped(i); })) return 0;
    if (!filter([&](int32_t i) {
            QXBI_DOMAIN d;
            _QXBI_SelectDomainIndex(dom, i, &d);
            float c = 0;
            _QXBI_DomainCircularity(d, &c, l.scratch);
            return c < param->minCircularity && dropped(i);
        }))
        return 0;

    const QXBI_EDGESUBPIX_PARAM ep{static_cast<float>(param->highEdge), static_cast<float>(param->lowEdge),
                                   param->lowEdge == param->highEdge ? 1 : 0};
    const int64_t maxBox = static_cast<int64_t>(sw / 4) * (sh / 4);
    int32_t nCand = 0;
    const int32_t nReg = regionCount();
    const int64_t discArea = meanArea();
    bool overflow = false;
    for (int32_t i = 0; i < nReg && !overflow; ++i) {
        QXBI_DOMAIN d;
        _QXBI_SelectDomainIndex(dom, i, &d);
        QXBI_RECT rc{};
        _QXBI_DomainBoundRect(d, &rc);
        // The box in 64 bits: a factor far above the region's scale would
        // overflow 32 bits; the clamps give the same box wherever it fits.
        const int64_t f = factor;
        const int32_t x0 = static_cast<int32_t>(std::clamp<int64_t>(rc.x * f - 6, 0, W));
        const int32_t y0 = static_cast<int32_t>(std::clamp<int64_t>(rc.y * f - 6, 0, H));
        const int32_t bw = static_cast<int32_t>(std::min<int64_t>(rc.width * f + 12, W - x0));
        const int32_t bh = static_cast<int32_t>(std::min<int64_t>(rc.height * f + 12, H - y0));
        if (static_cast<int64_t>(bw) * bh > maxBox || bw < 1 || bh < 1) continue;
        const uint8_t* box = roi + static_cast<int64_t>(y0) * roiStep + x0;
        const QXBI_SIZE bs{bw, bh};
        QXBI_EDGESUBPIX_MODEL* em = nullptr;
        int32_t found = 0;
        float centre[2] = {0, 0};
        bool fitted = false;
        if (QXBI_Calib_EdgesSubpix_8u_C1R(box, roiStep, bs, &em, &found, &ep, l.edgeWork, l.edgeModel) == QXB_STS_OK &&
            found == 1 && em->count > 0) {
            int32_t best = -1;
            for (int32_t c = 0; c < em->count; ++c)
                if (em->chains[c].length > 0 && (best < 0 || em->chains[c].length > em->chains[best].length)) best = c;
            // The chain points live in the edge model; the fit block follows
            // it (the edge work area is no longer needed).
            // Each edge point is fitted once (a closed chain repeats its start).
            if (best >= 0)
                fitted = fitCircle(em->chains[best].points, qx::target::distinctChainPoints(em->chains[best]),
                                   l.edgeWork, centre);
        }
        if (!fitted) {
            // Fallback: enclosing circle of the disc's pixels, the dark ones
            // (at or below the Otsu level) for dark discs, the pixels above
            // the level being the background around the disc. A caller that
            // inverted the reduced image has light discs in the region: their
            // pixels are those above the level. A patch without disc pixels
            // gives no candidate.
            const bool light = reducedInverted(shrunk, shrunkStep, shrunkSize, factor, roi, roiStep, x0, y0, bw, bh);
            _QXBI_AdpThresholdOtsu_8u_C1R(box, roiStep, l.binary, bw, bs);
            bool any = false;
            for (int64_t p = 0; p < static_cast<int64_t>(bw) * bh; ++p) {
                l.binary[p] = (l.binary[p] != 0) == light ? 255 : 0;
                any = any || l.binary[p] != 0;
            }
            if (!any) continue;
            // A neighbouring disc reaching into the box, or a shaded corner,
            // is not the disc: only the largest connected part is enclosed.
            qx::target::keepLargestPart(l.binary, bw, bh, reinterpret_cast<int32_t*>(l.edgeWork));
            float radius = 0;
            _QXBI_BinEncloseCircle_8u_C1R(l.binary, bw, bs, centre, &radius, l.scratch);
        }
        // More candidates than the records hold (at least 2500): no order.
        if (nCand >= cap) {
            overflow = true;
            break;
        }
        QXBI_CIRCLE_CANDIDATE& c = l.cand[nCand];
        c.x = static_cast<float>(x0) + centre[0];
        c.y = static_cast<float>(y0) + centre[1];
        c.fit = fitted ? 1 : 0;
        c.row = 0;
        c.col = 0;
        ++nCand;
        c.index = nCand;
        c.radius = static_cast<float>(bw + bh - 20) * 0.25f;
        c.reserved[0] = 0;
        c.reserved[1] = 0;
    }
    if (overflow || nCand < 4 || nCand > QXBI_CIRCLEBOARD_MAX_CANDIDATES) return 0;
    int32_t status = 1;
    const int32_t exp[2] = {expected.width, expected.height};
    _QXBI_Circleboard_Sort(l.cand, nCand, points, count, pattern, &status, exp, l.shared);
    // A full grid smaller than the board whose skipped discs lie between its
    // members is a coarser lattice of the board (every other disc, or a
    // diagonal set of them), not the board: its labels are wrong. A grid
    // with the board's size, with holes, or of a single row or column (its
    // homography is not determined) is not judged.
    const int64_t fullGrid = static_cast<int64_t>(pattern[0]) * pattern[1];
    if (*count >= 4 && *count == fullGrid && pattern[0] >= 2 && pattern[1] >= 2 &&
        fullGrid < static_cast<int64_t>(expected.width) * expected.height) {
        const int32_t kept = static_cast<int32_t>(std::min<int64_t>(nDropped, cap - nCand));
        const int32_t off = droppedDiscsOffTheLattice(points, *count, pattern[0], pattern[1], l.cand + (cap - kept),
                                                      kept, discArea, l.shared, l.sharedBytes);
        if (off >= 2) {
            *count = 0;
            pattern[0] = 0;
            pattern[1] = 0;
        }
    }
    return 1;
}

QXB_ALG_STATUS QXBI_CircleboardLoc_8u_C1R(const uint8_t* shrunk, int32_t shrunkStep, QXBI_SIZE shrunkSize,
                                          int32_t factor, const uint8_t* roi, int32_t roiStep, QXBI_SIZE roiSize,
                                          QXBI_CIRCLE_GRID_POINT* points, int32_t* count, int32_t pattern[2],
                                          const QXBI_CIRCLEBOARD_PARAM* param, QXBI_SIZE expected, void* buffer) {
    if (!param || !roi || !buffer || !points) return QXB_STS_ERR_NULL_PTR;
    if (!count || !pattern || !shrunk) return QXB_STS_ERR_NULL_PTR;
    if (roiSize.width < 64 || roiSize.height < 64) return QXB_STS_ERR_SIZE;
    if (roiStep < roiSize.width) return QXB_STS_ERR_STEP;
    if (shrunkSize.width < 64 || shrunkSize.height < 64) return QXB_STS_ERR_SIZE;
    // The region sizes the buffer: a larger shrunk image would overrun it.
    if (shrunkSize.width > roiSize.width || shrunkSize.height > roiSize.height) return QXB_STS_ERR_SIZE;
    if (factor < 1) return QXB_STS_ERR_BAD_ARG;
    if (shrunkSize.width > shrunkStep) return QXB_STS_ERR_STEP;
    if (!(param->minCircularity >= 0.2f && param->minCircularity <= 1.0f) || param->lowEdge > 255 ||
        param->highEdge > 255 || param->lowEdge > param->highEdge)
        return QXB_STS_ERR_BAD_ARG;
    // A pattern without circles keeps none of them (and sizes no buffer).
    if (expected.width < 1 || expected.height < 1) return QXB_STS_ERR_BAD_ARG;
    // A layout that does not fit 64 bits has no buffer (its size function
    // refuses it): its blocks would be null.
    if (layout(roiSize, expected, nullptr).total == UINT64_MAX) return QXB_STS_ERR_OVERFLOW;
    if (!qx::common::aligned8(buffer)) return QXB_STS_ERR_MEM_ADDR_ALIGN;
    const int32_t r = _QXBI_CircleboardLoc_8u_C1R(shrunk, shrunkStep, shrunkSize, factor, roi, roiStep, roiSize, points,
                                                  count, pattern, param, expected, buffer);
    return r == 1 ? QXB_STS_OK : QXB_STS_ERR_FEW_CORNERS;
}

}  // extern "C"
