// Smallest enclosing boxes (rotating calipers) and circles of convex hulls.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "hull_internal.h"
#include "qxbi_hull.h"
#include "qxbi_region.h"
#include "qx_scratch.h"

using qx::common::round128;

using qx::base::pointCap;

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kHalfPi = 1.5707964f;

// b - a as a float; integer coordinates subtract in 64 bits, so vertices more
// than 2^31 apart do not wrap.
inline float diff(int32_t b, int32_t a) { return float(int64_t(b) - a); }
// The same in double, for lengths and areas of float vertices far apart.
inline double ddiff(int32_t b, int32_t a) { return double(int64_t(b) - a); }
inline double ddiff(float b, float a) { return double(b) - double(a); }

// ---------------------------------------------------------------------------
// Point boxes (counter-clockwise Graham hulls)

template <typename T>
void hullOf(const T pts[][2], int32_t n, T out[][2], uint32_t* k, uint8_t* buf, bool exact);
template <>
void hullOf<int32_t>(const int32_t pts[][2], int32_t n, int32_t out[][2], uint32_t* k, uint8_t* buf, bool) {
    _QXBI_PtConvexHull_32s(pts, n, out, k, buf);
}
template <>
void hullOf<float>(const float pts[][2], int32_t n, float out[][2], uint32_t* k, uint8_t* buf, bool exact) {
    if (exact)
        qx::base::ptConvexHullExact32f(pts, n, out, k, buf);
    else
        _QXBI_PtConvexHull_32f(pts, n, out, k, buf);
}

// Whether the float box holds every finite point, as a caller reads it (centre,
// sides and the angle in degrees, all in single precision). Allowed beyond a
// side: the rounding of those values, and the distance at which the hull's
// FLT_EPSILON tolerance leaves a point off its shortest edge.
bool boxHoldsPoints(const float pts[][2], uint32_t n, const float box[5], double shortestEdge) {
    const double a = double(box[4]) / double(kRadToDeg), c = std::cos(a), s = std::sin(a);
    double far = std::abs(double(box[0])) + std::abs(double(box[1]));
    for (uint32_t i = 0; i < n; ++i)
        if (std::isfinite(pts[i][0]) && std::isfinite(pts[i][1]))
            far = std::max(far, std::abs(double(pts[i][0])) + std::abs(double(pts[i][1])));
    const double tol = 32 * double(FLT_EPSILON) * (far + double(box[2]) + double(box[3])) +
                       (shortestEdge > 0 ? 2 * double(FLT_EPSILON) / shortestEdge : 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(pts[i][0]) || !std::isfinite(pts[i][1])) continue;
        const double dx = double(pts[i][0]) - box[0], dy = double(pts[i][1]) - box[1];
        const double u = std::abs(dx * c + dy * s) - double(box[2]) / 2;
        const double v = std::abs(-dx * s + dy * c) - double(box[3]) / 2;
        if (u > tol || v > tol) return false;
    }
    return true;
}

// Whether an integer hull has a vertex beyond the range where float holds
// every integer (2^24).
bool farFromOrigin(const int32_t V[][2], uint32_t k) {
    constexpr int64_t kExactFloat = int64_t(1) << 24;
    for (uint32_t i = 0; i < k; ++i)
        if (std::abs(int64_t(V[i][0])) > kExactFloat || std::abs(int64_t(V[i][1])) > kExactFloat) return true;
    return false;
}

// Whether the float box holds every vertex of an integer hull (and so every
// point of the set), as a caller reads the box. Allowed beyond a side: the
// rounding of the centre to float (half a step in each coordinate) and that
// of sides and angle.
bool intBoxHolds(const int32_t V[][2], uint32_t k, const float box[5]) {
    const auto halfStep = [](float v) { return double(std::nextafter(std::abs(v), FLT_MAX) - std::abs(v)) / 2; };
    const double a = double(box[4]) / double(kRadToDeg), c = std::cos(a), s = std::sin(a);
    const double tol = halfStep(box[0]) + halfStep(box[1]) + std::ldexp(double(box[2]) + double(box[3]), -20);
    for (uint32_t i = 0; i < k; ++i) {
        const double dx = double(V[i][0]) - double(box[0]), dy = double(V[i][1]) - double(box[1]);
        if (std::abs(dx * c + dy * s) - double(box[2]) / 2 > tol) return false;
        if (std::abs(-dx * s + dy * c) - double(box[3]) / 2 > tol) return false;
    }
    return true;
}

// Caliper arithmetic of the point boxes: single precision for integer points,
// whose squared lengths and areas stay far inside the float range; double for
// float points, whose squares and areas may not.
template <typename T>
struct BoxAcc {
    using Type = float;
    static Type diff(int32_t b, int32_t a) { return ::diff(b, a); }
};
template <>
struct BoxAcc<float> {
    using Type = double;
    static Type diff(float b, float a) { return double(b) - double(a); }
};

// Room of the point hull of 2 (w + h) points at the start of a point box's
// buffer: align128(48 x 2 (w + h)). The count reaches 2^33 and is kept in 64
// bits (a 32-bit point count wrapped to a fraction of it, even to 0).
uint64_t boxHullScratch(QXBI_SIZE size) {
    const uint64_t wh2 = 2 * (uint64_t(std::max(size.width, 0)) + uint64_t(std::max(size.height, 0)));
    return round128(48 * wh2);
}

// The box of the hull of pts (exact: the float hull without its tolerance).
// -1: a float box that misses a point (box and found stay zero).
template <typename T>
int32_t ptBox(const T pts[][2], QXBI_SIZE size, uint32_t n, uint32_t* found, float box[5], uint8_t* buffer,
              bool exact = false) {
    using F = typename BoxAcc<T>::Type;
    std::fill(box, box + 5, 0.0f);
    *found = 0;
    // The buffer holds the hull of 2 (w + h) points: more would run past it.
    if (n > 2 * (uint64_t(std::max(size.width, 0)) + uint64_t(std::max(size.height, 0)))) return 0;
    // Points and edges are stored as T and F: a buffer off their alignment
    // would take misaligned stores.
    constexpr uintptr_t kAlign = alignof(F) > alignof(T) ? alignof(F) : alignof(T);
    if (reinterpret_cast<uintptr_t>(buffer) % kAlign != 0) return 0;
    T(*V)[2] = reinterpret_cast<T(*)[2]>(buffer + boxHullScratch(size));
    uint32_t k = 0;
    hullOf<T>(pts, int32_t(n), V, &k, buffer, exact);
    if (k < 3) return 0;
    // k <= n edges of three values: inside the hull scratch of 48 n bytes.
    F(*E)[3] = reinterpret_cast<F(*)[3]>(buffer);
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t j = (i + 1) % k;
        const F ex = BoxAcc<T>::diff(V[j][0], V[i][0]), ey = BoxAcc<T>::diff(V[j][1], V[i][1]);
        E[i][0] = ex;
        E[i][1] = ey;
        E[i][2] = std::sqrt(ex * ex + ey * ey);
    }
    int32_t idx[4] = {0, 0, 0, 0};
    for (uint32_t i = 1; i < k; ++i) {
        if (V[i][1] < V[idx[0]][1]) idx[0] = int32_t(i);
        if (V[i][0] > V[idx[1]][0]) idx[1] = int32_t(i);
        if (V[i][1] > V[idx[2]][1]) idx[2] = int32_t(i);
        if (V[i][0] < V[idx[3]][0]) idx[3] = int32_t(i);
    }
    F c = -1, s = 0;
    F best = std::numeric_limits<F>::max(), bc = c, bs = s, bW = 0, bH = 0;
    int32_t b0 = idx[0], b3 = idx[3];
    for (uint32_t step = 0; step < k; ++step) {
        const F d[4][2] = {{c, s}, {-s, c}, {-c, -s}, {s, -c}};
        int32_t j = 0;
        F bestCos = -std::numeric_limits<F>::max();
        for (int32_t q = 0; q < 4; ++q) {
            const F* e = E[idx[q]];
            const F cs = e[2] > 0 ? (e[0] * d[q][0] + e[1] * d[q][1]) / e[2] : F(-2);
            if (cs > bestCos) bestCos = cs, j = q;
        }
        const F* e = E[idx[j]];
        if (e[2] > 0) {
            const F ex = e[0] / e[2], ey = e[1] / e[2];
            switch (j) {
                case 0:
                    c = ex, s = ey;
                    break;
                case 1:
                    c = ey, s = -ex;
                    break;
                case 2:
                    c = -ex, s = -ey;
                    break;
                default:
                    c = -ey, s = ex;
                    break;
            }
        }
        idx[j] = (idx[j] + 1) % int32_t(k);
        const F W = BoxAcc<T>::diff(V[idx[1]][0], V[idx[3]][0]) * c + BoxAcc<T>::diff(V[idx[1]][1], V[idx[3]][1]) * s;
        const F H = BoxAcc<T>::diff(V[idx[2]][0], V[idx[0]][0]) * -s + BoxAcc<T>::diff(V[idx[2]][1], V[idx[0]][1]) * c;
        if (W * H <= best) {
            best = W * H, bc = c, bs = s, bW = W, bH = H, b0 = idx[0], b3 = idx[3];
        }
    }
    const F p3 = F(V[b3][0]) * bc + F(V[b3][1]) * bs;   // V3 . d0
    const F p0 = F(V[b0][0]) * -bs + F(V[b0][1]) * bc;  // V0 . d1
    const F nn = bc * bc + bs * bs;
    const F qx = (p3 * bc - p0 * bs) / nn, qy = (p0 * bc + p3 * bs) / nn;
    F out[5] = {qx + bW / 2 * bc + bH / 2 * -bs, qy + bW / 2 * bs + bH / 2 * bc, std::abs(bW), std::abs(bH),
                std::atan2(bs * bW, bc * bW) * F(kRadToDeg)};
    if constexpr (!std::is_floating_point_v<T>) {
        // Vertices beyond 2^24 lose bits in the projections above, and the
        // centre can move a few float steps off: a box that misses points.
        // Where it does, the centre is taken again with the vertices shifted
        // to the hull's lowest corner (an exact integer shift, leaving small
        // differences that float holds) and shifted back in double. Sides and
        // angle come from differences and stay as they are.
        if (farFromOrigin(V, k)) {
            float fbox[5];
            for (int i = 0; i < 5; ++i) fbox[i] = float(out[i]);
            if (!intBoxHolds(V, k, fbox)) {
                int32_t ox = V[0][0], oy = V[0][1];
                for (uint32_t i = 1; i < k; ++i) ox = std::min(ox, V[i][0]), oy = std::min(oy, V[i][1]);
                const F r3 = ::diff(V[b3][0], ox) * bc + ::diff(V[b3][1], oy) * bs;
                const F r0 = ::diff(V[b0][0], ox) * -bs + ::diff(V[b0][1], oy) * bc;
                const F rx = (r3 * bc - r0 * bs) / nn, ry = (r0 * bc + r3 * bs) / nn;
                out[0] = F(double(ox) + double(rx + bW / 2 * bc + bH / 2 * -bs));
                out[1] = F(double(oy) + double(ry + bW / 2 * bs + bH / 2 * bc));
            }
        }
    }
    // Float points near the ends of the float range give extents (or a
    // centre) beyond it: such a box has no float form and counts as none.
    for (const F v : out)
        if (!(std::abs(v) <= F(std::numeric_limits<float>::max()))) return 0;
    if constexpr (std::is_floating_point_v<T>) {
        // The float hull decides orientations with an absolute tolerance: on
        // nearly collinear points its angular order is no consistent order,
        // and the hull can lose points far outside it.
        float fbox[5];
        for (int i = 0; i < 5; ++i) fbox[i] = float(out[i]);
        F shortest = 0;
        for (uint32_t i = 0; i < k; ++i)
            if (E[i][2] > 0 && (shortest == 0 || E[i][2] < shortest)) shortest = E[i][2];
        if (!boxHoldsPoints(pts, n, fbox, double(shortest))) return -1;
    }
    for (int i = 0; i < 5; ++i) box[i] = float(out[i]);
    *found = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Polygon boxes

template <typename T>
void initRef(const T hull[][2], int32_t n, int32_t idx[4]) {
    if (n < 1) return;
    idx[0] = idx[1] = idx[2] = idx[3] = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (hull[i][1] < hull[idx[0]][1]) idx[0] = i;
        if (hull[i][0] > hull[idx[1]][0]) idx[1] = i;
        if (hull[i][1] > hull[idx[2]][1]) idx[2] = i;
        if (hull[i][0] < hull[idx[3]][0]) idx[3] = i;
    }
}

template <typename T>
void caliperSize(const T hull[][2], const float d[4][2], const int32_t idx[4], float* W, float* H) {
    *W = float(ddiff(hull[idx[1]][0], hull[idx[3]][0]) * d[0][0] + ddiff(hull[idx[1]][1], hull[idx[3]][1]) * d[0][1]);
    *H = float(ddiff(hull[idx[2]][0], hull[idx[0]][0]) * d[1][0] + ddiff(hull[idx[2]][1], hull[idx[0]][1]) * d[1][1]);
}

void setDirs(float c, float s, float d[4][2]) {
    d[0][0] = c, d[0][1] = s;
    d[1][0] = -s, d[1][1] = c;
    d[2][0] = -c, d[2][1] = -s;
    d[3][0] = s, d[3][1] = -c;
}

template <typename T>
void segmentBox(T x0, T y0, T x1, T y1, float box[5]) {
    box[0] = (float(x0) + float(x1)) / 2;
    box[1] = (float(y0) + float(y1)) / 2;
    // Float ends near the top of the range: their sum overflows although the
    // midpoint does not. Halved in double instead (the finite sums above, and
    // every sum of integer ends, stay as they are).
    if (!std::isfinite(box[0])) box[0] = float((double(x0) + double(x1)) / 2);
    if (!std::isfinite(box[1])) box[1] = float((double(y0) + double(y1)) / 2);
    const float dx = float(x1) - float(x0), dy = float(y1) - float(y0);
    box[2] = float(std::sqrt(ddiff(x1, x0) * ddiff(x1, x0) + ddiff(y1, y0) * ddiff(y1, y0)) + 1);
    box[3] = 1;
    if (dx == 0 && dy == 0) {
        box[4] = 0;
        box[2] = 1;
    } else {
        box[4] = std::atan(dy / dx);
    }
}

template <typename T>
void polyBox(const T hull[][2], float edges[][2], int32_t n, uint32_t mode, float box[5]) {
    if (n < 1) return;
    if (n == 1) {
        box[0] = float(hull[0][0]), box[1] = float(hull[0][1]), box[2] = 1, box[3] = 1, box[4] = 0;
        return;
    }
    if (n == 2) {
        segmentBox<T>(hull[0][0], hull[0][1], hull[1][0], hull[1][1], box);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = (i + 1) % n;
        const double ex = ddiff(hull[j][0], hull[i][0]), ey = ddiff(hull[j][1], hull[i][1]);
        const double l = std::sqrt(ex * ex + ey * ey);
        edges[i][0] = l > 0 ? float(ex / l) : 0.0f;
        edges[i][1] = l > 0 ? float(ey / l) : 0.0f;
    }
    float o = 0;
    _QXBI_REG_ConvexOrientation_32f(edges, n, &o);
    if (o == 0) {
        // Repeated vertices put zero-length edges between the others, whose
        // turns the neighbouring pairs do not see: the turn from each
        // non-zero edge to the next non-zero one.
        int32_t prev = -1;
        for (int32_t i = n - 1; i >= 0 && prev < 0; --i)
            if (edges[i][0] != 0 || edges[i][1] != 0) prev = i;
        for (int32_t i = 0; i < n && prev >= 0 && o == 0; ++i) {
            if (edges[i][0] == 0 && edges[i][1] == 0) continue;
            const float c = edges[prev][0] * edges[i][1] - edges[prev][1] * edges[i][0];
            if (std::abs(c) > FLT_EPSILON) o = c > 0 ? 1.0f : -1.0f;
            prev = i;
        }
    }
    if (o == 0) {
        // All vertices on one line: the box of the segment between the extremes.
        int32_t lo = 0, hi = 0;
        for (int32_t i = 1; i < n; ++i) {
            if (hull[i][0] < hull[lo][0] || (hull[i][0] == hull[lo][0] && hull[i][1] < hull[lo][1])) lo = i;
            if (hull[i][0] > hull[hi][0] || (hull[i][0] == hull[hi][0] && hull[i][1] > hull[hi][1])) hi = i;
        }
        segmentBox<T>(hull[lo][0], hull[lo][1], hull[hi][0], hull[hi][1], box);
        return;
    }
    int32_t idx[4];
    initRef<T>(hull, n, idx);
    float d[4][2];
    setDirs(o, 0, d);
    float bW = FLT_MAX, bH = FLT_MAX, bc = d[0][0], bs = d[0][1];
    int32_t b0 = idx[0], b3 = idx[3];
    // A caliper resting on a zero-length edge (a vertex repeated) moves on
    // first, without a step: that edge has no direction, and among the others
    // it would never be chosen, so the caliper stayed behind on its vertex
    // while the others turned and the box lost the polygon's far side. Each
    // caliper passes each repeated vertex at most once per turn.
    int64_t moves = 5 * int64_t(n);
    for (int32_t step = 0; step < n && moves > 0; --moves) {
        uint32_t j = 0;
        bool repeated = false;
        for (uint32_t q = 0; q < 4 && !repeated; ++q)
            if (edges[idx[q]][0] == 0 && edges[idx[q]][1] == 0) j = q, repeated = true;
        if (repeated) {
            _QXBI_REG_CaliperRotateVector(edges, int32_t(j), n, d, idx);
            continue;
        }
        ++step;
        _QXBI_REG_CaliperSelectEdge(edges, d, idx, &j);
        _QXBI_REG_CaliperRotateVector(edges, int32_t(j), n, d, idx);
        float W, H;
        caliperSize<T>(hull, d, idx, &W, &H);
        // Areas in double: those of far-apart float vertices overflow a float.
        // So do the sums |W| + |H| of float boxes with sides near the top of
        // the range: infinity was never below infinity, no such box was
        // kept and the initial FLT_MAX sides came out. Where a float sum is
        // not finite the two are compared in double (the first step, whose
        // kept sum starts infinite, keeps every finite box as before).
        bool keep;
        if (mode == 2) {
            const float kept = std::abs(bW) + std::abs(bH), cand = std::abs(W) + std::abs(H);
            keep = std::isfinite(kept) && std::isfinite(cand)
                       ? kept > cand
                       : double(std::abs(bW)) + std::abs(bH) > double(std::abs(W)) + std::abs(H);
        } else {
            keep = double(bW) * bH >= double(W) * H;
        }
        if (keep) bW = W, bH = H, bc = d[0][0], bs = d[0][1], b0 = idx[0], b3 = idx[3];
    }
    const float p3 = float(hull[b3][0]) * bc + float(hull[b3][1]) * bs;
    const float p0 = float(hull[b0][0]) * -bs + float(hull[b0][1]) * bc;
    const float nn = bc * bc + bs * bs;
    const float qx = (p3 * bc - p0 * bs) / nn, qy = (p0 * bc + p3 * bs) / nn;
    box[0] = qx + bW / 2 * bc + bH / 2 * -bs;
    box[1] = qy + bW / 2 * bs + bH / 2 * bc;
    if (!std::isfinite(box[0]) || !std::isfinite(box[1])) {
        // Float vertices near the ends of the range: the projections (up to
        // sqrt(2) times a coordinate) left single precision although the
        // centre need not. The same steps in double.
        const double c = bc, s = bs, w = bW, h = bH;
        const double dp3 = double(hull[b3][0]) * c + double(hull[b3][1]) * s;
        const double dp0 = double(hull[b0][0]) * -s + double(hull[b0][1]) * c;
        const double dn = c * c + s * s;
        const double dqx = (dp3 * c - dp0 * s) / dn, dqy = (dp0 * c + dp3 * s) / dn;
        box[0] = float(dqx + w / 2 * c + h / 2 * -s);
        box[1] = float(dqy + w / 2 * s + h / 2 * c);
    }
    const float aw = std::abs(bW), ah = std::abs(bH);
    if (aw > ah - FLT_EPSILON)
        box[4] = std::abs(bc) <= FLT_EPSILON ? kHalfPi : std::atan(bs / bc);
    else
        box[4] = std::abs(bs) <= FLT_EPSILON ? kHalfPi : std::atan(-bc / bs);
    box[2] = std::max(aw, ah) + 1;
    box[3] = std::min(aw, ah) + 1;
}

// ---------------------------------------------------------------------------
// Circles. Computed in double with a relative tolerance on containment, so
// rounding never rejects every candidate.

struct Circle {
    double x, y, r2;
};

inline double d2(double x, double y, const int32_t p[2]) {
    const double dx = p[0] - x, dy = p[1] - y;
    return dx * dx + dy * dy;
}

inline bool inside(const Circle& c, const int32_t p[2]) { return d2(c.x, c.y, p) <= c.r2 * (1 + 1e-9) + 1e-9; }

Circle of4(int32_t pts[4][2], bool reorder) {
    int32_t q[4][2];
    std::memcpy(q, pts, sizeof(q));
    static const int32_t kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    double best = -1;
    int32_t bi = 0, bj = 1;
    for (const auto& pr : kPairs) {
        const double d = d2(q[pr[0]][0], q[pr[0]][1], q[pr[1]]);
        if (d > best) best = d, bi = pr[0], bj = pr[1];
    }
    std::swap(q[0][0], q[bi][0]);
    std::swap(q[0][1], q[bi][1]);
    std::swap(q[1][0], q[bj][0]);
    std::swap(q[1][1], q[bj][1]);
    Circle dia{(double(q[0][0]) + q[1][0]) / 2, (double(q[0][1]) + q[1][1]) / 2, 0};
    dia.r2 = d2(dia.x, dia.y, q[0]);
    static const int32_t kPat[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {2, 3, 0, 1}, {2, 3, 1, 0}};
    int32_t win = -1;
    Circle res = dia;
    if (!(inside(dia, q[2]) && inside(dia, q[3]))) {
        double bestR2 = DBL_MAX;
        for (int32_t t = 0; t < 4; ++t) {
            const int32_t* p0 = q[kPat[t][0]];
            const int32_t* p1 = q[kPat[t][1]];
            const int32_t* p2 = q[kPat[t][2]];
            const double d1x = double(p1[0]) - p0[0], d1y = double(p1[1]) - p0[1];
            const double d2x = double(p2[0]) - p0[0], d2y = double(p2[1]) - p0[1];
            const double det = d1x * d2y - d1y * d2x;
            if (det == 0) continue;  // collinear triple: no circumcircle
            const double a = (d1x * d1x + d1y * d1y) / 2, b = (d2x * d2x + d2y * d2y) / 2;
            Circle c{p0[0] + (d2y * a - d1y * b) / det, p0[1] + (d1x * b - d2x * a) / det, 0};
            c.r2 = d2(c.x, c.y, p0);
            if (inside(c, q[kPat[t][3]]) && c.r2 < bestR2) bestR2 = c.r2, res = c, win = t;
        }
        if (win < 0) {
            // Rounding rejected every candidate: the diameter circle grown to
            // hold all four points.
            for (const auto& p : q) res.r2 = std::max(res.r2, d2(res.x, res.y, p));
        }
    }
    if (reorder) {
        const int32_t t = win < 0 ? 0 : win;
        for (int32_t i = 0; i < 4; ++i) pts[i][0] = q[kPat[t][i]][0], pts[i][1] = q[kPat[t][i]][1];
    }
    return res;
}

void storeCircle(const Circle& c, const int32_t hull[][2], int32_t n, float centre[2], float* radius) {
    centre[0] = float(c.x);
    centre[1] = float(c.y);
    double r2 = c.r2;
    for (int32_t i = 0; i < n; ++i) r2 = std::max(r2, d2(centre[0], centre[1], hull[i]));
    const double r = std::sqrt(r2);
    float rf = float(r);
    if (double(rf) < r) rf = std::nextafter(rf, FLT_MAX);
    *radius = rf;
}

}  // namespace

extern "C" {

void _QXBI_PtEncloseBoxBufferSize_32s(QXBI_SIZE size, uint64_t* bytes) {
    const uint64_t wh = uint64_t(std::max(size.width, 0)) + uint64_t(std::max(size.height, 0));
    *bytes = boxHullScratch(size) + round128(16 * wh);
}

void _QXBI_PtEncloseBoxBufferSize_32f(QXBI_SIZE size, uint64_t* bytes) {
    _QXBI_PtEncloseBoxBufferSize_32s(size, bytes);
}

int32_t _QXBI_PtEncloseBox_32s(const int32_t pts[][2], QXBI_SIZE size, uint32_t n, uint32_t* found, float box[5],
                               uint8_t* buffer) {
    return ptBox<int32_t>(pts, size, n, found, box, buffer);
}

int32_t _QXBI_PtEncloseBox_32f(const float pts[][2], QXBI_SIZE size, uint32_t n, uint32_t* found, float box[5],
                               uint8_t* buffer) {
    const int32_t r = ptBox<float>(pts, size, n, found, box, buffer);
    if (r >= 0) return r;
    // A box that misses points: the box of the hull without tolerances, or
    // none when that one misses points too.
    return std::max(ptBox<float>(pts, size, n, found, box, buffer, true), 0);
}

void QXBI_REG_EncloseBox(const int32_t hull[][2], float edges[][2], int32_t n, uint32_t mode, float box[5]) {
    polyBox<int32_t>(hull, edges, n, mode, box);
}

void QXBI_REG_EncloseBox_32f(const float hull[][2], float edges[][2], int32_t n, uint32_t mode, float box[5]) {
    polyBox<float>(hull, edges, n, mode, box);
}

void QXBI_REG_InitRefPoint(const int32_t hull[][2], int32_t n, int32_t idx[4]) { initRef<int32_t>(hull, n, idx); }

void QXBI_REG_InitRefPoint_32f(const float hull[][2], int32_t n, int32_t idx[4]) { initRef<float>(hull, n, idx); }

void _QXBI_REG_ConvexOrientation_32f(const float edges[][2], int32_t n, float* sign) {
    *sign = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = (i + n - 1) % n;
        const float c = edges[p][0] * edges[i][1] - edges[p][1] * edges[i][0];
        if (std::abs(c) > FLT_EPSILON) {
            *sign = c > 0 ? 1.0f : -1.0f;
            return;
        }
    }
}

void _QXBI_REG_CaliperSelectEdge(const float edges[][2], const float dirs[4][2], const int32_t idx[4], uint32_t* j) {
    float best = -2;
    uint32_t bj = 0;
    for (uint32_t q = 0; q < 4; ++q) {
        const float v = dirs[q][0] * edges[idx[q]][0] + dirs[q][1] * edges[idx[q]][1];
        if (v >= best) best = v, bj = q;
    }
    *j = bj;
}

void _QXBI_REG_CaliperRotateVector(const float edges[][2], int32_t j, int32_t n, float dirs[4][2], int32_t idx[4]) {
    const float ex = edges[idx[j]][0], ey = edges[idx[j]][1];
    if (ex != 0 || ey != 0) {  // a zero-length edge leaves the directions
        float c, s;
        switch (j) {
            case 0:
                c = ex, s = ey;
                break;
            case 1:
                c = ey, s = -ex;
                break;
            case 2:
                c = -ex, s = -ey;
                break;
            default:
                c = -ey, s = ex;
                break;
        }
        setDirs(c, s, dirs);
    }
    idx[j] = idx[j] + 1 >= n ? 0 : idx[j] + 1;
}

void _QXBI_REG_CaliperBoxSize(const int32_t hull[][2], const float dirs[4][2], const int32_t idx[4], float* W,
                              float* H) {
    caliperSize<int32_t>(hull, dirs, idx, W, H);
}

void _QXBI_REG_CaliperBoxSize_32f(const float hull[][2], const float dirs[4][2], const int32_t idx[4], float* W,
                                  float* H) {
    caliperSize<float>(hull, dirs, idx, W, H);
}

void _QXBI_DomainEncloseBoxBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    uint8_t* parts[3];
    _QXBI_DomainEncloseBox_BufferLayout(size, nullptr, parts, bytes);
}

void _QXBI_DomainEncloseBox_BufferLayout(QXBI_SIZE size, uint8_t* base, uint8_t* parts[3], uint64_t* bytes) {
    uint64_t a = 0, b = 0;
    _QXBI_DomainConvexHullDstSize(size, &a);
    _QXBI_DomainConvexHullRoiBufferSize(size, &b);
    if (base) {
        parts[0] = base;
        parts[1] = base + a;
        parts[2] = base + a;
    }
    *bytes = a + std::max(a, b);
}

void _QXBI_DomainEncloseBoxWithRect(QXBI_DOMAIN d, QXBI_POINT origin, QXBI_SIZE rectSize, float box[5],
                                    uint8_t* buffer) {
    std::fill(box, box + 5, 0.0f);
    if (!*d) return;
    // Hull vertices and edge vectors are 32-bit: a buffer off their boundary
    // is refused (the box of zeros).
    if (!qx::common::alignedFor<int32_t>(buffer)) return;
    uint8_t* parts[3];
    uint64_t bytes = 0;
    _QXBI_DomainEncloseBox_BufferLayout(rectSize, buffer, parts, &bytes);
    int32_t(*hull)[2] = reinterpret_cast<int32_t(*)[2]>(parts[0]);
    uint32_t n = 0;
    _QXBI_DomainConvexHull_ROI(d, 0, origin, rectSize, hull, &n, parts[1]);
    if (n < 1) return;
    QXBI_REG_EncloseBox(hull, reinterpret_cast<float(*)[2]>(parts[2]), int32_t(n), 1, box);
}

void _QXBI_DomainEncloseBox(QXBI_DOMAIN d, float box[5], uint8_t* buffer) {
    std::fill(box, box + 5, 0.0f);
    if (!*d) return;
    QXBI_RECT rc;
    _QXBI_DomainBoundRect(d, &rc);
    _QXBI_DomainEncloseBoxWithRect(d, QXBI_POINT{rc.x, rc.y}, QXBI_SIZE{rc.width, rc.height}, box, buffer);
}

void _QXBI_DomainRectangularityBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    _QXBI_DomainEncloseBoxBufferSize(size, bytes);
}

void _QXBI_DomainRectangularity(QXBI_DOMAIN d, float* r, uint8_t* buffer) {
    float box[5];
    _QXBI_DomainEncloseBox(d, box, buffer);
    uint32_t a = 0;
    _QXBI_DomainArea(d, &a);
    const int32_t area = int32_t(a);
    if (area == 1) {
        *r = 1;
        return;
    }
    // A refused buffer has no box: the rectangularity is not written.
    if (area < 1 || !qx::common::alignedFor<int32_t>(buffer)) return;
    const float v = float(area) / (box[2] * box[3]);
    *r = std::min(1.0f, std::max(0.0f, v));
}

void _QXBI_REG_EncloseCircleOf4(int32_t pts[4][2], uint32_t reorder, float centre[2], float* radius) {
    const Circle c = of4(pts, reorder != 0);
    centre[0] = float(c.x);
    centre[1] = float(c.y);
    storeCircle(c, pts, 4, centre, radius);
}

void QXBI_REG_EncloseCircle(const int32_t hull[][2], int32_t n, float centre[2], float* radius) {
    if (n < 1) return;
    Circle cur;
    if (n == 1) {
        cur = Circle{double(hull[0][0]), double(hull[0][1]), 0};
    } else if (n == 2) {
        cur = Circle{(double(hull[0][0]) + hull[1][0]) / 2, (double(hull[0][1]) + hull[1][1]) / 2, 0};
        cur.r2 = d2(cur.x, cur.y, hull[0]);
    } else {
        int32_t idx[4];
        QXBI_REG_InitRefPoint(hull, n, idx);
        int32_t S[4][2];
        for (int32_t i = 0; i < 4; ++i) S[i][0] = hull[idx[i]][0], S[i][1] = hull[idx[i]][1];
        cur = of4(S, true);
        static const int32_t kPat[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
        for (int32_t it = 0; it < 100; ++it) {
            int32_t f = 0;
            double fd = -1;
            for (int32_t i = 0; i < n; ++i) {
                const double d = d2(cur.x, cur.y, hull[i]);
                if (d > fd) fd = d, f = i;
            }
            if (inside(cur, hull[f])) break;
            for (int32_t t = 0; t < 4; ++t) {
                int32_t T4[4][2];
                for (int32_t i = 0; i < 3; ++i) T4[i][0] = S[kPat[t][i]][0], T4[i][1] = S[kPat[t][i]][1];
                T4[3][0] = hull[f][0];
                T4[3][1] = hull[f][1];
                cur = of4(T4, false);
                const int32_t drop = kPat[t][3];
                if (inside(cur, S[drop])) {
                    S[drop][0] = hull[f][0];
                    S[drop][1] = hull[f][1];
                    break;
                }
            }
        }
    }
    storeCircle(cur, hull, n, centre, radius);
}

void _QXBI_BinEncloseCircleBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    uint64_t a = 0, b = 0;
    _QXBI_BinConvexHullDstSize_8u(size, &a);
    _QXBI_BinConvexHullBufferSize_8u(size, &b);
    *bytes = a + b;
}

void _QXBI_BinEncloseCircle_8u_C1R(const uint8_t* src, int32_t step, QXBI_SIZE size, float centre[2], float* radius,
                                   uint8_t* buffer) {
    // Hull and its scratch hold 32-bit words: a buffer off their boundary is
    // refused, centre and radius left as for an image without pixels.
    if (!qx::common::alignedFor<int32_t>(buffer)) return;
    uint64_t a = 0;
    _QXBI_BinConvexHullDstSize_8u(size, &a);
    int32_t(*hull)[2] = reinterpret_cast<int32_t(*)[2]>(buffer);
    uint32_t n = 0;
    _QXBI_BinConvexHull_8u_C1R(src, step, size, 0, hull, &n, buffer + a);
    QXBI_REG_EncloseCircle(hull, int32_t(n), centre, radius);
}

}  // extern "C"
