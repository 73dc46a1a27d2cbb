// Convex hulls: Graham scan of point lists, deque hull of simple polylines,
// and the image and domain hulls fed by row end points.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hull_internal.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "qx_scratch.h"

using qx::common::round128;

using qx::base::pointCap;

namespace {

// Sort record of the angular sort: point, pivot and reference point (the sum
// of three non-collinear points, three times a point strictly inside the hull).
template <typename T>
struct SortRec {
    T p[2];
    T pivot[2];
    T ref[2];
};
static_assert(sizeof(SortRec<int32_t>) == 24 && sizeof(SortRec<float>) == 24, "sort record is 24 bytes");

template <typename T>
struct Kind;
// Acc holds coordinates and their differences; Wide their products. Integer
// differences reach 2^32, so their products and sums need 128 bits.
template <>
struct Kind<int32_t> {
    using Acc = int64_t;
    using Wide = __int128;
    static constexpr double kEps = 0.0;
};
template <>
struct Kind<float> {
    using Acc = double;
    using Wide = double;
    static constexpr double kEps = FLT_EPSILON;
};

template <typename T>
using Acc = typename Kind<T>::Acc;
template <typename T>
using Wide = typename Kind<T>::Wide;

template <typename T>
inline Wide<T> cross(Acc<T> ax, Acc<T> ay, Acc<T> bx, Acc<T> by) {
    return Wide<T>(ax) * by - Wide<T>(ay) * bx;
}

template <typename T>
inline Wide<T> norm2(Acc<T> x, Acc<T> y) {
    return Wide<T>(x) * x + Wide<T>(y) * y;
}

// kTol false: the float forms without their tolerance (exact signs of the
// double products), for the fallback of the float point box.
template <typename T, bool kTol = true>
inline int sign(Wide<T> v) {
    if constexpr (std::is_integral_v<T> || !kTol) return v > 0 ? 1 : (v < 0 ? -1 : 0);  // no tolerance
    const double e = Kind<T>::kEps;
    if (double(v) > e) return 1;
    if (double(v) < -e) return -1;
    return 0;
}

template <typename T>
int yxCmp(const void* a, const void* b) {
    const T* p = static_cast<const T*>(a);
    const T* q = static_cast<const T*>(b);
    if (p[1] < q[1]) return -1;
    if (p[1] > q[1]) return 1;
    if (p[0] < q[0]) return -1;
    if (p[0] > q[0]) return 1;
    return 0;
}

// The same records with the reference point in Acc: the sum of three points
// of the far ends of the coordinate range does not fit T.
template <typename T>
struct __attribute__((packed)) WideSortRec {  // no more alignment than the 24-byte records
    T p[2];
    T pivot[2];
    Acc<T> ref[2];
};
static_assert(sizeof(WideSortRec<int32_t>) == 32, "wide record is 32 bytes");

template <typename T, typename Rec = SortRec<T>, bool kTol = true>
int angleCmp(const void* a, const void* b) {
    const Rec* r = static_cast<const Rec*>(a);
    const Rec* s = static_cast<const Rec*>(b);
    const Acc<T> px = r->pivot[0], py = r->pivot[1];
    const Acc<T> ax = Acc<T>(r->p[0]) - px, ay = Acc<T>(r->p[1]) - py;
    const Acc<T> bx = Acc<T>(s->p[0]) - px, by = Acc<T>(s->p[1]) - py;
    const int c = sign<T, kTol>(cross<T>(ax, ay, bx, by));
    if (c) return c;
    // Same ray: nearer first when the ray lies before the reference
    // direction (the first ray), farther first after it (the last ray).
    const Acc<T> rx = Acc<T>(r->ref[0]) - 3 * px, ry = Acc<T>(r->ref[1]) - 3 * py;
    const bool after = cross<T>(rx, ry, ax, ay) < 0;
    const Wide<T> da = norm2<T>(ax, ay), db = norm2<T>(bx, by);
    if (da == db) return 0;
    return (da < db) != after ? -1 : 1;
}

// Copies the points that can be hull vertices: every point but those strictly
// inside the quadrilateral of the extreme points (least y, greatest x,
// greatest y, least x), which no hull vertex is. The hull is unchanged; the
// sort then sees far fewer points on typical sets.
template <typename T>
inline bool finitePoint(const T p[2]) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(p[0]) && std::isfinite(p[1]);
    else
        return true;
}

// Non-finite float points lie nowhere in the plane and are left out.
template <typename T, bool kTol = true>
int32_t filterInterior(const T pts[][2], int32_t n, T (*work)[2]) {
    int32_t f = 0;
    while (f < n && !finitePoint<T>(pts[f])) ++f;
    if (f == n) return 0;
    int32_t e[4] = {f, f, f, f};
    for (int32_t i = f + 1; i < n; ++i) {
        if (!finitePoint<T>(pts[i])) continue;
        if (pts[i][1] < pts[e[0]][1]) e[0] = i;
        if (pts[i][0] > pts[e[1]][0]) e[1] = i;
        if (pts[i][1] > pts[e[2]][1]) e[2] = i;
        if (pts[i][0] < pts[e[3]][0]) e[3] = i;
    }
    Wide<T> area = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const T* a = pts[e[k]];
        const T* b = pts[e[(k + 1) & 3]];
        area += cross<T>(a[0], a[1], b[0], b[1]);
    }
    const int orient = sign<T, kTol>(area);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!finitePoint<T>(pts[i])) continue;
        bool inside = orient != 0;
        for (int32_t k = 0; k < 4 && inside; ++k) {
            const T* a = pts[e[k]];
            const T* b = pts[e[(k + 1) & 3]];
            const Wide<T> c =
                cross<T>(Acc<T>(b[0]) - a[0], Acc<T>(b[1]) - a[1], Acc<T>(pts[i][0]) - a[0], Acc<T>(pts[i][1]) - a[1]);
            if (sign<T, kTol>(c) != orient) inside = false;
        }
        if (!inside) {
            work[m][0] = pts[i][0];
            work[m][1] = pts[i][1];
            ++m;
        }
    }
    return m;
}

// Sorts work[1 .. k] by angle around the pivot work[0] through records at
// recs (k records of Rec: 24 bytes, or 32 for the wide reference; the hull
// scratch keeps 32 n bytes for them) and writes the order back to work.
template <typename T, typename Rec, bool kTol, typename R>
void sortAround(T (*work)[2], int32_t k, uint8_t* recBase, R refx, R refy) {
    Rec* recs = reinterpret_cast<Rec*>(recBase);
    for (int32_t i = 0; i < k; ++i) {
        recs[i].p[0] = work[i + 1][0];
        recs[i].p[1] = work[i + 1][1];
        recs[i].pivot[0] = work[0][0];
        recs[i].pivot[1] = work[0][1];
        recs[i].ref[0] = refx;
        recs[i].ref[1] = refy;
    }
    qsort(recs, size_t(k), sizeof(Rec), angleCmp<T, Rec, kTol>);
    for (int32_t i = 0; i < k; ++i) {
        work[i + 1][0] = recs[i].p[0];
        work[i + 1][1] = recs[i].p[1];
    }
}

template <typename T, bool kTol = true>
void ptHull(const T pts[][2], int32_t n, T out[][2], uint32_t* outN, uint8_t* buffer) {
    constexpr double kEps = kTol ? Kind<T>::kEps : 0.0;
    if (n < 3) {
        for (int32_t i = 0; i < std::max(n, 0); ++i) out[i][0] = pts[i][0], out[i][1] = pts[i][1];
        *outN = uint32_t(std::max(n, 0));
        return;
    }
    // The scratch holds points of T: off their boundary it is refused, and
    // the hull found is empty.
    if (!qx::common::alignedFor<T>(buffer)) {
        *outN = 0;
        return;
    }
    T(*work)[2] = reinterpret_cast<T(*)[2]>(buffer);
    T(*stack)[2] = reinterpret_cast<T(*)[2]>(buffer + 8 * size_t(n));
    const int32_t n0 = n;
    n = filterInterior<T, kTol>(pts, n, work);
    qsort(work, size_t(n), 8, yxCmp<T>);
    int32_t m = n > 0 ? 1 : 0;
    for (int32_t i = 1; i < n; ++i)
        if (work[i][0] != work[m - 1][0] || work[i][1] != work[m - 1][1]) {
            work[m][0] = work[i][0];
            work[m][1] = work[i][1];
            ++m;
        }
    // Pivot: the lowest point (float: y within FLT_EPSILON counts as equal).
    int32_t pv = 0;
    for (int32_t i = 1; i < m; ++i) {
        const double dy = double(work[i][1]) - double(work[pv][1]);
        const double dx = double(work[i][0]) - double(work[pv][0]);
        if (dy < -kEps || (std::abs(dy) <= kEps && dx < -kEps)) pv = i;
    }
    if (pv) {
        std::swap(work[0][0], work[pv][0]);
        std::swap(work[0][1], work[pv][1]);
    }
    const Acc<T> px = work[0][0], py = work[0][1];
    if (m < 3) {
        for (int32_t i = 0; i < m; ++i) out[i][0] = work[(i + 1) % m][0], out[i][1] = work[(i + 1) % m][1];
        *outN = uint32_t(m);
        return;
    }
    // A point off the line through the pivot and the first other point.
    int32_t off = -1;
    const Acc<T> ux = Acc<T>(work[1][0]) - px, uy = Acc<T>(work[1][1]) - py;
    for (int32_t i = 2; i < m && off < 0; ++i)
        if (sign<T, kTol>(cross<T>(ux, uy, Acc<T>(work[i][0]) - px, Acc<T>(work[i][1]) - py)) != 0) off = i;
    if (off < 0) {
        // All on one line: the segment from the far end to the pivot.
        int32_t far = 1;
        Wide<T> best = -1;
        for (int32_t i = 1; i < m; ++i) {
            const Acc<T> dx = Acc<T>(work[i][0]) - px, dy = Acc<T>(work[i][1]) - py;
            if (norm2<T>(dx, dy) > best) best = norm2<T>(dx, dy), far = i;
        }
        out[0][0] = work[far][0];
        out[0][1] = work[far][1];
        out[1][0] = work[0][0];
        out[1][1] = work[0][1];
        *outN = 2;
        return;
    }
    // The reference point: the sum of the pivot and two points off one line.
    // Integer sums near the ends of the range do not fit 32 bits: those
    // records carry it in 64.
    const int32_t k = m - 1;
    uint8_t* recBase = buffer + 16 * size_t(n0);
    if constexpr (std::is_floating_point_v<T>) {
        const T refx = T(work[0][0] + work[1][0] + work[off][0]);
        const T refy = T(work[0][1] + work[1][1] + work[off][1]);
        sortAround<T, SortRec<T>, kTol>(work, k, recBase, refx, refy);
    } else {
        const Acc<T> refx = Acc<T>(work[0][0]) + work[1][0] + work[off][0];
        const Acc<T> refy = Acc<T>(work[0][1]) + work[1][1] + work[off][1];
        if (refx == T(refx) && refy == T(refy))
            sortAround<T, SortRec<T>, kTol>(work, k, recBase, T(refx), T(refy));
        else
            sortAround<T, WideSortRec<T>, kTol>(work, k, recBase, refx, refy);
    }
    int32_t top = 0;
    stack[0][0] = work[0][0];
    stack[0][1] = work[0][1];
    for (int32_t i = 0; i < k; ++i) {
        const Acc<T> x = work[i + 1][0], y = work[i + 1][1];
        while (top >= 2) {
            const Acc<T> ax = stack[top - 1][0], ay = stack[top - 1][1];
            const Acc<T> bx = stack[top][0], by = stack[top][1];
            if (sign<T, kTol>(cross<T>(bx - ax, by - ay, x - bx, y - by)) > 0)
                --top;
            else
                break;
        }
        ++top;
        stack[top][0] = work[i + 1][0];
        stack[top][1] = work[i + 1][1];
    }
    const int32_t s = top + 1;
    uint32_t o = 0;
    for (int32_t i = 1; i <= s; ++i) {
        const int32_t c = i % s, prev = (c + s - 1) % s, next = (c + 1) % s;
        const Acc<T> nx = stack[next][0], ny = stack[next][1];
        const Wide<T> cr = cross<T>(Acc<T>(stack[prev][0]) - nx, Acc<T>(stack[prev][1]) - ny, Acc<T>(stack[c][0]) - nx,
                                    Acc<T>(stack[c][1]) - ny);
        if (sign<T, kTol>(cr) == 0) continue;
        out[o][0] = stack[c][0];
        out[o][1] = stack[c][1];
        ++o;
    }
    *outN = o;
}

// Sign of (b - a) x (p - a): differences reach 2^32, their products 2^64.
inline int64_t orient(const int32_t a[2], const int32_t b[2], const int32_t p[2]) {
    const __int128 c = __int128(int64_t(b[0]) - a[0]) * (int64_t(p[1]) - a[1]) -
                       __int128(int64_t(b[1]) - a[1]) * (int64_t(p[0]) - a[0]);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// Collects the polyline of a domain from its runs: per row the first pixel of
// the first run and the last pixel of the last run; with a non-zero flag all
// pixels of the first row and of lastRow. At most cap points.
uint32_t domainRowPoints(QXBI_DOMAIN d, uint32_t flag, int32_t lastRow, int32_t (*pts)[2], uint32_t cap) {
    const QXBI_DOMAIN_RUN* r = *d;
    if (!r || cap == 0) return 0;
    const QXBI_DOMAIN_RUN* runs = QXBI_REG_GetDomainArrPointer(d)->runs;
    const int32_t firstRow = r->row;
    uint32_t n = 0;
    auto put = [&](int32_t x, int32_t y) {
        if (n < cap) pts[n][0] = x, pts[n][1] = y, ++n;
    };
    while (r) {
        const int32_t row = r->row;
        const QXBI_DOMAIN_RUN* last = r;
        const QXBI_DOMAIN_RUN* q = r;
        const bool full = flag != 0 && (row == firstRow || row == lastRow);
        for (;;) {
            if (full)
                for (int32_t x = q->first; x <= q->last; ++x) put(x, row);
            last = q;
            const QXBI_DOMAIN_RUN* nx = q->next < 0 ? nullptr : runs + q->next;
            if (!nx || nx->row != row) {
                q = nx;
                break;
            }
            q = nx;
        }
        if (!full) {
            put(r->first, row);
            if (last->last != r->first) put(last->last, row);
        }
        r = q;
    }
    return n;
}

int32_t domainLastRow(QXBI_DOMAIN d) {
    QXBI_RECT rc;
    _QXBI_DomainBoundRect(d, &rc);
    return rc.y + rc.height - 1;
}

// The FLT_EPSILON tolerances are absolute: for a set spanning less than 1
// they can take every cross product for 0, and a square of side 1e-4 came
// out as a segment. Where the plain hull has fewer than three vertices, the
// set is scaled by a power of two (exact both ways) so that its extent lies
// in [1, 2) and hulled again; when that hull has three vertices or more it
// replaces the plain one, its vertices scaled back to the caller's points.
// out (room for n points) holds the scaled copy. Sets of a larger extent, or
// whose scaled coordinates would leave the float range, keep the plain hull.
void smallSetHull(const float pts[][2], int32_t n, float out[][2], uint32_t* outN, uint8_t* buffer) {
    if (!qx::common::alignedFor<float>(buffer)) return;
    double lo[2] = {0, 0}, hi[2] = {0, 0}, far = 0;
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
        if (!finitePoint<float>(pts[i])) continue;
        for (int c = 0; c < 2; ++c) {
            const double v = pts[i][c];
            lo[c] = any ? std::min(lo[c], v) : v;
            hi[c] = any ? std::max(hi[c], v) : v;
            far = std::max(far, std::abs(v));
        }
        any = true;
    }
    const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    if (!any || !(extent > 0) || extent >= 1) return;
    int e = 0;
    std::frexp(extent, &e);  // extent = f 2^e, 0.5 <= f < 1
    const int k = 1 - e;     // extent 2^k lies in [1, 2)
    if (std::ldexp(far, k) > double(FLT_MAX) / 4) return;
    const uint32_t plainN = *outN;
    float plain[2][2] = {{0, 0}, {0, 0}};
    for (uint32_t i = 0; i < plainN; ++i) plain[i][0] = out[i][0], plain[i][1] = out[i][1];
    for (int32_t i = 0; i < n; ++i) {
        out[i][0] = std::ldexp(pts[i][0], k);
        out[i][1] = std::ldexp(pts[i][1], k);
    }
    // ptHull reads its input only before it writes out, so out may be both.
    uint32_t m = 0;
    ptHull<float>(out, n, out, &m, buffer);
    if (m >= 3) {
        for (uint32_t i = 0; i < m; ++i) out[i][0] = std::ldexp(out[i][0], -k), out[i][1] = std::ldexp(out[i][1], -k);
        *outN = m;
        return;
    }
    for (uint32_t i = 0; i < plainN; ++i) out[i][0] = plain[i][0], out[i][1] = plain[i][1];
    *outN = plainN;
}

// Whether the float hull out[0 .. m) of the finite points of pts is one: a
// convex polygon, counter-clockwise on the screen, that holds every finite
// point. Signs are taken from the double products of the float differences
// (exact for coordinates of like magnitude), with a slack of a few
// FLT_EPSILON (the scan's own tolerance, which a chain of dropped points can
// add up) and of the products' rounding. The absolute tolerances of the scan
// fail on sets whose neighbouring hull points are close at an ordinary scale:
// every turn of 10000 points on the unit circle is below FLT_EPSILON, and the
// hull came out empty; a sort whose near-collinear pairs compare
// inconsistently gave polygons that zigzag through the set. O(m + n log m).
bool floatHullHolds(const float pts[][2], int32_t n, const float out[][2], uint32_t m) {
    constexpr double kSlack = 16.0 * FLT_EPSILON;
    constexpr double kRel = 0x1p-40;
    // orient(a, b, p) > 0 where p lies to the left of a -> b on the screen
    // drawn with y up, that is inside a counter-clockwise hull on the screen.
    auto orient = [](const float* a, const float* b, const float* p, double* scale) {
        const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1];
        const double vx = double(p[0]) - a[0], vy = double(p[1]) - a[1];
        *scale = (std::abs(ux) + std::abs(uy)) * (std::abs(vx) + std::abs(vy));
        return -(ux * vy - uy * vx);
    };
    auto outside = [&](const float* a, const float* b, const float* p) {
        double s = 0;
        const double o = orient(a, b, p, &s);
        return o < -(kSlack + kRel * s);
    };
    int32_t first = 0;
    while (first < n && !finitePoint<float>(pts[first])) ++first;
    if (first == n) return true;
    if (m == 0) return false;
    if (m < 3) {
        // A point or a segment: every point on it.
        const float* a = out[0];
        const float* b = out[m - 1];
        const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1];
        for (int32_t i = first; i < n; ++i) {
            if (!finitePoint<float>(pts[i])) continue;
            const float* p = pts[i];
            double s = 0;
            const double o = orient(a, b, p, &s);
            if (std::abs(o) > kSlack + kRel * s) return false;
            const double da = (double(p[0]) - a[0]) * ux + (double(p[1]) - a[1]) * uy;
            const double db = (double(p[0]) - b[0]) * -ux + (double(p[1]) - b[1]) * -uy;
            const double len = std::abs(ux) + std::abs(uy);
            const double reach = kSlack + kRel * len * len;
            if (m == 1 && (double(p[0]) != a[0] || double(p[1]) != a[1]) &&
                std::abs(double(p[0]) - a[0]) + std::abs(double(p[1]) - a[1]) > kSlack)
                return false;
            if (m == 2 && (da < -reach || db < -reach)) return false;
        }
        return true;
    }
    // Convex and wound once: no turn against the orientation beyond the slack,
    // and the edge directions change the sign of x and of y at most twice.
    int32_t signX = 0, signY = 0, changesX = 0, changesY = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const float* a = out[i];
        const float* b = out[(i + 1) % m];
        const float* c = out[(i + 2) % m];
        if (outside(a, b, c)) return false;
        const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
        const int32_t sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
        if (sx != 0) {
            if (signX != 0 && sx != signX) ++changesX;
            signX = sx;
        }
        if (sy != 0) {
            if (signY != 0 && sy != signY) ++changesY;
            signY = sy;
        }
    }
    if (changesX > 2 || changesY > 2) return false;
    // Every point inside: the wedge of out[0] that holds it by binary search,
    // then the edge that closes the wedge.
    const float* v0 = out[0];
    for (int32_t i = first; i < n; ++i) {
        if (!finitePoint<float>(pts[i])) continue;
        const float* p = pts[i];
        if (outside(v0, out[1], p) || outside(out[m - 1], v0, p)) return false;
        uint32_t lo = 1, hi = m - 1;
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            double s = 0;
            if (orient(v0, out[mid], p, &s) >= 0)
                lo = mid;
            else
                hi = mid;
        }
        if (outside(out[lo], out[lo + 1], p)) return false;
    }
    return true;
}

}  // namespace

namespace qx::base {

void ptConvexHullExact32f(const float pts[][2], int32_t n, float out[][2], uint32_t* outN, uint8_t* buffer) {
    ptHull<float, false>(pts, n, out, outN, buffer);
}

}  // namespace qx::base

extern "C" {

void _QXBI_PtConvexHullBufferSize_32s(uint32_t n, uint64_t* bytes) { *bytes = round128(48 * uint64_t(n)); }
void _QXBI_PtConvexHullBufferSize_32f(uint32_t n, uint64_t* bytes) { *bytes = round128(48 * uint64_t(n)); }

void _QXBI_PtConvexHull_32s(const int32_t pts[][2], int32_t n, int32_t out[][2], uint32_t* outN, uint8_t* buffer) {
    ptHull<int32_t>(pts, n, out, outN, buffer);
}

void _QXBI_PtConvexHull_32f(const float pts[][2], int32_t n, float out[][2], uint32_t* outN, uint8_t* buffer) {
    ptHull<float>(pts, n, out, outN, buffer);
    if (n >= 3 && *outN < 3) smallSetHull(pts, n, out, outN, buffer);
    // A result that is no hull of the set is replaced by the hull taken with
    // exact signs; every hull that holds the set keeps its points.
    if (n >= 3 && qx::common::alignedFor<float>(buffer) && !floatHullHolds(pts, n, out, *outN))
        ptHull<float, false>(pts, n, out, outN, buffer);
}

int _QXBI_PtYXCmp_32s(const void* a, const void* b) { return yxCmp<int32_t>(a, b); }
int _QXBI_PtYXCmp_32f(const void* a, const void* b) { return yxCmp<float>(a, b); }
int _QXBI_PtAngleCmp_32s(const void* a, const void* b) { return angleCmp<int32_t>(a, b); }
int _QXBI_PtAngleCmp_32f(const void* a, const void* b) { return angleCmp<float>(a, b); }

int32_t _QXBI_PtOrientation_32f(const float a[2], const float b[2], const float c[2]) {
    // Formed in double like the float hull's own orientation tests: in single
    // precision products beyond 2^24 round together (a cross product of 2
    // read as 0) and differences or products beyond FLT_MAX overflow (the
    // difference of two infinities, NaN, read as -1).
    const double v = cross<float>(double(a[0]) - c[0], double(a[1]) - c[1], double(b[0]) - c[0], double(b[1]) - c[1]);
    if (std::abs(v) < FLT_EPSILON) return 0;
    return v > 0 ? 1 : -1;
}

void _QXBI_ConvexHullFromRowPoints(const int32_t pts[][2], int32_t n, int32_t* dq, uint32_t flag, int32_t out[][2],
                                   uint32_t* outN) {
    if (n < 3) {
        for (int32_t i = 0; i < std::max(n, 0); ++i) out[i][0] = pts[i][0], out[i][1] = pts[i][1];
        *outN = uint32_t(std::max(n, 0));
        return;
    }
    int32_t bot = n, top = n - 1;
    dq[++top] = 0;
    dq[++top] = 1;
    int32_t k = 2;
    if (flag == 0) {
        while (k < n && orient(pts[0], pts[dq[top]], pts[k]) == 0) dq[top] = k++;
        if (k == n) {
            out[0][0] = pts[0][0], out[0][1] = pts[0][1];
            out[1][0] = pts[dq[top]][0], out[1][1] = pts[dq[top]][1];
            *outN = 2;
            return;
        }
        const int64_t c = orient(pts[0], pts[dq[top]], pts[k]);
        dq[++top] = k;
        if (c < 0) std::swap(dq[bot], dq[bot + 1]);
        dq[--bot] = k;
        ++k;
    } else {
        bool started = false;
        while (k < n) {
            const int64_t c = orient(pts[dq[top - 1]], pts[dq[top]], pts[k]);
            dq[++top] = k;
            ++k;
            if (c == 0) continue;
            if (c < 0) std::reverse(dq + bot, dq + top);
            dq[--bot] = k - 1;
            started = true;
            break;
        }
        if (!started) {
            for (int32_t i = 0; i < n; ++i) out[i][0] = pts[i][0], out[i][1] = pts[i][1];
            *outN = uint32_t(n);
            return;
        }
    }
    for (; k < n; ++k) {
        const int32_t* p = pts[k];
        int64_t t = orient(pts[dq[top - 1]], pts[dq[top]], p);
        int64_t b = orient(pts[dq[bot]], pts[dq[bot + 1]], p);
        if (t > 0 && b > 0) continue;
        while ((t < 0 || (flag == 0 && t == 0)) && top - bot > 1) {
            --top;
            t = orient(pts[dq[top - 1]], pts[dq[top]], p);
        }
        dq[++top] = k;
        while ((b < 0 || (flag == 0 && b == 0)) && top - bot > 1) {
            ++bot;
            b = orient(pts[dq[bot]], pts[dq[bot + 1]], p);
        }
        dq[--bot] = k;
    }
    // A simple polyline leaves each of its points in the deque at most once.
    // One that is not (a point repeated, points out of order) can leave up to
    // 2 n - 1 entries, more than the output's room of n: no hull is given.
    if (top - bot > n) {
        *outN = 0;
        return;
    }
    uint32_t o = 0;
    for (int32_t i = bot + 1; i <= top; ++i, ++o) out[o][0] = pts[dq[i]][0], out[o][1] = pts[dq[i]][1];
    *outN = o;
}

void _QXBI_BinRowEndPoints_8u(const uint8_t* img, int32_t step, int32_t width, int32_t firstRow, int32_t endRow,
                              int32_t out[][2], uint32_t* n) {
    uint32_t k = 0;
    for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = img + int64_t(y) * step;
        int32_t a = 0;
        while (a < width && !row[a]) ++a;
        if (a >= width) continue;  // no pixel set (or no pixel at all: width below 1)
        int32_t b = width - 1;
        while (!row[b]) --b;
        out[k][0] = a, out[k][1] = y, ++k;
        if (b != a) out[k][0] = b, out[k][1] = y, ++k;
    }
    *n = k;
}

void _QXBI_BinConvexHullDstSize_8u(QXBI_SIZE size, uint64_t* bytes) { *bytes = round128(8 * pointCap(size)); }

void _QXBI_BinConvexHullBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) { *bytes = 2 * round128(8 * pointCap(size)); }

void _QXBI_BinConvexHullRoiBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) { *bytes = round128(8 * pointCap(size)); }

void _QXBI_BinConvexHull_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, uint32_t flag, int32_t out[][2],
                                uint32_t* outN, uint8_t* buffer) {
    *outN = 0;
    if (size.width < 1 || size.height < 1) return;
    // Point list and deque hold 32-bit words: a buffer off their boundary is
    // refused (no hull).
    if (!qx::common::alignedFor<int32_t>(buffer)) return;
    int32_t(*pts)[2] = reinterpret_cast<int32_t(*)[2]>(buffer);
    int32_t* dq = reinterpret_cast<int32_t*>(buffer + round128(8 * pointCap(size)));
    const int32_t w = size.width, h = size.height;
    uint32_t n = 0;
    if (flag == 0) {
        _QXBI_BinRowEndPoints_8u(src, step, w, 0, h, pts, &n);
    } else {
        auto empty = [&](int32_t y) {
            const uint8_t* row = src + int64_t(y) * step;
            for (int32_t x = 0; x < w; ++x)
                if (row[x]) return false;
            return true;
        };
        int32_t y0 = 0, y1 = h - 1;
        while (y0 < h && empty(y0)) ++y0;
        if (y0 == h) return;
        while (empty(y1)) --y1;
        auto all = [&](int32_t y) {
            const uint8_t* row = src + int64_t(y) * step;
            for (int32_t x = 0; x < w; ++x)
                if (row[x]) pts[n][0] = x, pts[n][1] = y, ++n;
        };
        all(y0);
        if (y1 > y0) {
            uint32_t m = 0;
            _QXBI_BinRowEndPoints_8u(src, step, w, y0 + 1, y1, pts + n, &m);
            n += m;
            all(y1);
        }
    }
    _QXBI_ConvexHullFromRowPoints(pts, int32_t(n), dq, flag, out, outN);
}

void _QXBI_BinConvexHullROI_8u_C1R(const int32_t pts[][2], int32_t n, QXBI_SIZE size, uint32_t flag, int32_t out[][2],
                                   uint32_t* outN, uint8_t* buffer) {
    // The deque and the output hold the points of the polyline: a polyline of
    // more points than the room the size gives them is refused (no hull).
    if (!qx::common::alignedFor<int32_t>(buffer) || (n > 0 && uint64_t(n) > pointCap(size))) {
        *outN = 0;
        return;
    }
    _QXBI_ConvexHullFromRowPoints(pts, n, reinterpret_cast<int32_t*>(buffer), flag, out, outN);
}

void _QXBI_DomainConvexHullDstSize(QXBI_SIZE size, uint64_t* bytes) { _QXBI_BinConvexHullDstSize_8u(size, bytes); }

void _QXBI_DomainConvexHullBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    uint64_t b = 0;
    _QXBI_BinConvexHullBufferSize_8u(size, &b);
    const uint64_t wh = (size.width < 1 || size.height < 1) ? 0 : uint64_t(size.width) * uint64_t(size.height);
    *bytes = round128(wh) + b;
}

void _QXBI_DomainConvexHullRoiBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    uint8_t* parts[2];
    _QXBI_DomainConvexHullRoiBufferLayout(size, nullptr, parts, bytes);
}

void _QXBI_DomainConvexHullRoiBufferLayout(QXBI_SIZE size, uint8_t* base, uint8_t* parts[2], uint64_t* bytes) {
    const uint64_t list = round128(8 * pointCap(size));
    uint64_t dq = 0;
    _QXBI_BinConvexHullRoiBufferSize_8u(size, &dq);
    if (base) {
        parts[0] = base;
        parts[1] = base + list;
    }
    *bytes = list + dq;
}

void _QXBI_DomainConvexHull(QXBI_DOMAIN d, uint32_t flag, int32_t out[][2], uint32_t* outN, uint8_t* buffer) {
    *outN = 0;
    if (!*d) return;
    // The point list and deque behind the mask keep its 128-byte offset.
    if (!qx::common::alignedFor<int32_t>(buffer)) return;
    QXBI_RECT rc;
    _QXBI_DomainBoundRect(d, &rc);
    const int32_t W = rc.x + rc.width, H = rc.y + rc.height;
    const QXBI_SIZE s{W, H};
    std::memset(buffer, 0, size_t(W) * size_t(H));
    if (flag == 0) {
        const QXBI_DOMAIN_RUN* runs = QXBI_REG_GetDomainArrPointer(d)->runs;
        for (const QXBI_DOMAIN_RUN* r = *d; r; r = r->next < 0 ? nullptr : runs + r->next) {
            buffer[size_t(r->row) * W + r->first] = 1;
            buffer[size_t(r->row) * W + r->last] = 1;
        }
    } else {
        _QXBI_DrawDomain_8u_C1IR(buffer, W, d);
    }
    _QXBI_BinConvexHull_8u_C1R(buffer, W, s, flag, out, outN, buffer + round128(uint64_t(W) * uint64_t(H)));
}

void _QXBI_DomainConvexHull_ROI(QXBI_DOMAIN d, uint32_t flag, QXBI_POINT origin, QXBI_SIZE size, int32_t out[][2],
                                uint32_t* outN, uint8_t* buffer) {
    if (!qx::common::alignedFor<int32_t>(buffer)) {
        *outN = 0;
        return;
    }
    uint8_t* parts[2];
    uint64_t bytes = 0;
    _QXBI_DomainConvexHullRoiBufferLayout(size, buffer, parts, &bytes);
    int32_t(*pts)[2] = reinterpret_cast<int32_t(*)[2]>(parts[0]);
    // The rectangle's last row, formed in 64 bits; beyond the 32-bit range it
    // is no run's row either way.
    const int64_t lastRow = std::clamp<int64_t>(int64_t(origin.y) + size.height - 1, INT32_MIN, INT32_MAX);
    const uint32_t n =
        domainRowPoints(d, flag, int32_t(lastRow), pts, uint32_t(std::min<uint64_t>(pointCap(size), UINT32_MAX)));
    _QXBI_BinConvexHullROI_8u_C1R(pts, int32_t(n), size, flag, out, outN, parts[1]);
}

void _QXBI_DomainConvexHullROI(QXBI_DOMAIN d, uint32_t flag, int32_t out[][2], uint32_t* outN, uint8_t* buffer) {
    *outN = 0;
    if (!*d) return;
    if (!qx::common::alignedFor<int32_t>(buffer)) return;
    QXBI_RECT rc;
    _QXBI_DomainBoundRect(d, &rc);
    uint8_t* parts[2];
    uint64_t bytes = 0;
    const QXBI_SIZE s{rc.width, rc.height};
    _QXBI_DomainConvexHullRoiBufferLayout(s, buffer, parts, &bytes);
    int32_t(*pts)[2] = reinterpret_cast<int32_t(*)[2]>(parts[0]);
    const uint32_t n = domainRowPoints(d, flag, domainLastRow(d), pts, uint32_t(pointCap(s)));
    _QXBI_BinConvexHullROI_8u_C1R(pts, int32_t(n), s, flag, out, outN, parts[1]);
}

}  // extern "C"
