// Inline point-sampling kernels shared by the exported interpolation functions
// (interp.cpp) and the remap loops (remap.cpp). Not installed.
#ifndef QX_INTERP_H_
#define QX_INTERP_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qxb_base.h"

namespace qx::filter {

// Clamped position on one axis of len elements (last index L): i, its
// neighbours i - 1, i + 1, i + 2 (repeated at the ends) and the fraction t.
// v < 0 counts as 0, v >= L and NaN as L; t is 0 at both clamped ends.
// L is compared in double, where it is exact: in float, a last index beyond
// 2^24 can round down, and a whole position at that rounded value (before
// the last index) took the last element instead of its own.
template <typename F>
struct Axis {
    int32_t im1, i, i1, i2;
    F t;
};

template <typename F>
inline Axis<F> clampAxis(F v, int32_t len) {
    const int32_t last = len - 1;
    Axis<F> a;
    if (v < F(0)) {
        a.i = 0;
        a.t = F(0);
    } else if (static_cast<double>(v) < static_cast<double>(last)) {
        a.i = static_cast<int32_t>(v);  // truncation; v >= 0
        a.t = v - static_cast<F>(a.i);
    } else {
        a.i = last;
        a.t = F(0);
    }
    a.i1 = a.i < last ? a.i + 1 : last;
    a.i2 = a.i + 1 < last ? a.i + 2 : last;
    a.im1 = a.i > 0 ? a.i - 1 : 0;
    return a;
}

// Nearest index: round half up, clamped; NaN goes to the last index. The
// half is added, and the last index compared, in double, where both are
// exact for a float position: in float, v + 0.5 rounds to even from 2^23 on
// and moved odd whole positions to the next index. A double position plus
// 0.5 can still round up: the position just below 0.5 gave 1 and took the
// element at 1 (the last one of a row of two). A sum that rounded up is taken
// one unit in the last place lower, below the whole number it may have
// reached, as the exact sum is; every other sum keeps its index (r - 0.5 is
// exact for every r below 2^52, and larger positions are past any last index).
template <typename F>
inline int32_t nearestIndex(F v, int32_t len) {
    const int32_t last = len - 1;
    double r = static_cast<double>(v) + 0.5;
    if constexpr (std::is_same_v<F, double>) {
        if (r - 0.5 > v) r = std::nextafter(r, 0.0);
    }
    if (r < 0.0) return 0;
    if (r < static_cast<double>(last)) return static_cast<int32_t>(r);
    return last;
}

// Integer result: floor(s + 0.5) saturated to T's range (NaN gives 0). The
// half is added in double, where it is exact: in float, s + 0.5 rounds to even
// from 2^23 on and would move odd integer samples up by one.
template <typename T, typename F>
inline T roundSat(F s) {
    constexpr double kLo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kHi = static_cast<double>(std::numeric_limits<T>::max());
    const double d = static_cast<double>(s) + 0.5;
    if (d >= kHi) return std::numeric_limits<T>::max();
    if (d >= kLo) {
        // floor(d) by truncation and a correction for negative fractions.
        const int64_t i = static_cast<int64_t>(d);
        return static_cast<T>(i - (static_cast<double>(i) > d ? 1 : 0));
    }
    return d != d ? T(0) : std::numeric_limits<T>::min();
}

// Float working precision of an element type.
template <typename T>
using Work = std::conditional_t<std::is_same_v<T, double>, double, float>;

template <typename T>
inline T fromWork(Work<T> s) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(s);
    else
        return roundSat<T>(s);
}

// Catmull-Rom spline through pm, p0, p1, p2 at fraction t, in one fixed
// operation order.
template <typename F>
inline F cubicF(F pm, F p0, F p1, F p2, F t) {
    const F h = F(0.5) * t;
    return (((p1 - pm) + (((((pm + pm) - F(5) * p0) + F(4) * p1) - p2) + (((p0 - p1) * F(3) + p2) - pm) * t) * t) * h) +
           p0;
}

// The same spline with its three bracketed coefficients formed exactly in
// 64-bit integers (no overflow for any 32-bit element) and evaluated in float.
inline float cubicI(int64_t pm, int64_t p0, int64_t p1, int64_t p2, float t) {
    const int64_t c1 = p1 - pm;
    const int64_t c2 = 2 * pm - 5 * p0 + 4 * p1 - p2;
    const int64_t c3 = 3 * (p0 - p1) + p2 - pm;
    const float h = 0.5f * t;
    return ((static_cast<float>(c1) + (static_cast<float>(c2) + static_cast<float>(c3) * t) * t) * h) +
           static_cast<float>(p0);
}

template <typename T>
inline const T* row(const T* src, int32_t step, int32_t r) {
    return src + static_cast<ptrdiff_t>(r) * step;
}

// ---- 1-D ----
template <typename T>
inline T nearest1D(const T* row, int32_t len, Work<T> x) {
    return row[nearestIndex(x, len)];
}

template <typename T>
inline T linear1D(const T* row, int32_t len, Work<T> x) {
    using F = Work<T>;
    const Axis<F> a = clampAxis(x, len);
    const F s = static_cast<F>(row[a.i]) * (F(1) - a.t) + static_cast<F>(row[a.i1]) * a.t;
    if constexpr (std::is_floating_point_v<T>) {
        // At a whole position the next pixel has weight 0 and adds nothing:
        // 0 x infinity (or NaN) there must not make NaN of the pixel.
        if (!std::isfinite(s) && a.t == F(0)) return static_cast<T>(row[a.i]);
    }
    return fromWork<T>(s);
}

// The spline's intermediate sums (2 pm, 5 p0, 4 p1 ...) leave the range of a
// floating type for values above a fifth of its largest one, although the
// sample lies near the values. For such finite values the taps are scaled by
// the power of two 2^-k that brings the largest below 1 (exact), the spline
// evaluated on them and the sample scaled back: the same operations, so the
// result is what the unscaled evaluation would give without the overflow.
// n taps at v; false (nothing written) when a tap or the fraction is not
// finite, or every tap is 0.
template <typename F>
inline bool tapScale(const F* v, int n, F t, int* k) {
    if (!std::isfinite(t)) return false;
    F m = F(0);
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
        m = std::fabs(v[i]) > m ? std::fabs(v[i]) : m;
    }
    if (m == F(0)) return false;
    std::frexp(m, k);
    return true;
}

// A wider floating type whose range and precision hold every sum of the
// spline over finite taps of F exactly enough: its taps (2 pm, 5 p0, 4 p1 ...)
// need three more bits than F and a larger exponent range.
template <typename F>
using Wider = std::conditional_t<std::is_same_v<F, float>, double, long double>;

// A wider value rounded to the nearest value of F: from half a unit in the
// last place beyond F's largest value on, it overflows to infinity.
template <typename F>
inline F narrow(Wider<F> w) {
    using W = Wider<F>;
    constexpr F kMax = std::numeric_limits<F>::max();
    const W limit = static_cast<W>(kMax) + static_cast<W>(kMax - std::nextafter(kMax, F(0))) / 2;
    if (w >= limit) return std::numeric_limits<F>::infinity();
    if (w <= -limit) return -std::numeric_limits<F>::infinity();
    return static_cast<F>(w);
}

// The spline through taps of which some are not finite. Its weights at the
// fraction t (0 <= t < 1) are -t (1 - t)^2 / 2, (3 t^3 - 5 t^2 + 2) / 2,
// (-3 t^3 + 4 t^2 + t) / 2 and t^2 (t - 1) / 2: at t = 0 only p0 has one (the
// other taps add nothing, so an infinity or NaN there does not matter);
// for 0 < t < 1 they are negative, positive, positive, negative, so the value
// is the infinity that the infinite taps give together, and NaN where two of
// them give opposite ones or a tap is NaN. The factored evaluation forms
// infinity minus infinity from a single infinite tap, or 0 x infinity.
template <typename F>
inline F cubicNonFinite(F pm, F p0, F p1, F p2, F t) {
    if (t == F(0)) return p0;
    const F signedTaps[4] = {-pm, p0, p1, -p2};
    F r = F(0);
    for (const F e : signedTaps) {
        if (std::isnan(e)) return e;
        if (std::isinf(e)) {
            if (r != F(0) && r != e) return std::numeric_limits<F>::quiet_NaN();
            r = e;
        }
    }
    return r;
}

template <typename F>
inline bool allFinite(const F* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Taps within a few units in the last place of F's largest value: the scaled
// spline rounds the same way as the unscaled one, so a sample that lies at the
// top of the range (a constant row of the largest value, say) can still round
// past it. Such a sample is evaluated once more in the wider type, where the
// spline is exact enough to stay inside the range whenever the exact sample
// does; only samples that leave it become infinite.
template <typename F>
inline F cubicScaled(F pm, F p0, F p1, F p2, F t) {
    const F r = cubicF<F>(pm, p0, p1, p2, t);
    if (std::isfinite(r)) return r;
    const F v[4] = {pm, p0, p1, p2};
    if (std::isfinite(t) && !allFinite(v, 4)) return cubicNonFinite<F>(pm, p0, p1, p2, t);
    int k = 0;
    if (!tapScale(v, 4, t, &k)) return r;
    const F s =
        std::ldexp(cubicF<F>(std::ldexp(pm, -k), std::ldexp(p0, -k), std::ldexp(p1, -k), std::ldexp(p2, -k), t), k);
    if (std::isfinite(s)) return s;
    using W = Wider<F>;
    return narrow<F>(cubicF<W>(W(pm), W(p0), W(p1), W(p2), W(t)));
}

template <typename T>
inline T cubic1D(const T* row, int32_t len, Work<T> x) {
    using F = Work<T>;
    const Axis<F> a = clampAxis(x, len);
    if constexpr (std::is_floating_point_v<T>) {
        return cubicScaled<F>(static_cast<F>(row[a.im1]), static_cast<F>(row[a.i]), static_cast<F>(row[a.i1]),
                              static_cast<F>(row[a.i2]), a.t);
    } else {
        return roundSat<T>(cubicI(row[a.im1], row[a.i], row[a.i1], row[a.i2], a.t));
    }
}

// ---- 2-D ----
template <typename T>
inline T nearest2D(const T* src, int32_t step, QXBI_SIZE size, Work<T> x, Work<T> y) {
    return row(src, step, nearestIndex(y, size.height))[nearestIndex(x, size.width)];
}

template <typename T>
inline T linear2D(const T* src, int32_t step, QXBI_SIZE size, Work<T> x, Work<T> y) {
    using F = Work<T>;
    const Axis<F> ax = clampAxis(x, size.width);
    const Axis<F> ay = clampAxis(y, size.height);
    const T* r0 = row(src, step, ay.i);
    const T* r1 = row(src, step, ay.i1);
    const F wx0 = F(1) - ax.t;
    const F wy0 = F(1) - ay.t;
    const F s = (static_cast<F>(r0[ax.i]) * wx0 + static_cast<F>(r0[ax.i1]) * ax.t) * wy0 +
                (static_cast<F>(r1[ax.i]) * wx0 + static_cast<F>(r1[ax.i1]) * ax.t) * ay.t;
    if constexpr (std::is_floating_point_v<T>) {
        // The same blends without the terms of weight 0 (a fraction of 0),
        // whose pixels add nothing: 0 x infinity would make NaN of them.
        if (!std::isfinite(s)) {
            auto blend = [](F a, F b, F t) { return t == F(0) ? a : a * (F(1) - t) + b * t; };
            return blend(blend(r0[ax.i], r0[ax.i1], ax.t), blend(r1[ax.i], r1[ax.i1], ax.t), ay.t);
        }
    }
    return fromWork<T>(s);
}

template <typename T>
inline Work<T> cubicRow(const T* r, const Axis<Work<T>>& ax) {
    using F = Work<T>;
    if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) {
        return cubicI(r[ax.im1], r[ax.i], r[ax.i1], r[ax.i2], ax.t);
    } else {
        return cubicF<F>(static_cast<F>(r[ax.im1]), static_cast<F>(r[ax.i]), static_cast<F>(r[ax.i1]),
                         static_cast<F>(r[ax.i2]), ax.t);
    }
}

template <typename T>
inline T cubic2D(const T* src, int32_t step, QXBI_SIZE size, Work<T> x, Work<T> y) {
    using F = Work<T>;
    const Axis<F> ax = clampAxis(x, size.width);
    const Axis<F> ay = clampAxis(y, size.height);
    const F rm = cubicRow<T>(row(src, step, ay.im1), ax);
    const F r0 = cubicRow<T>(row(src, step, ay.i), ax);
    const F r1 = cubicRow<T>(row(src, step, ay.i1), ax);
    const F r2 = cubicRow<T>(row(src, step, ay.i2), ax);
    const F s = cubicF<F>(rm, r0, r1, r2, ay.t);
    if constexpr (std::is_floating_point_v<T>) {
        // Finite taps whose row or column spline left the range: the 16 taps
        // scaled by one power of two (see cubicScaled), the sample scaled back.
        if (!std::isfinite(s)) {
            const int32_t rows[4] = {ay.im1, ay.i, ay.i1, ay.i2};
            const int32_t cols[4] = {ax.im1, ax.i, ax.i1, ax.i2};
            F v[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) v[4 * r + c] = row(src, step, rows[r])[cols[c]];
            if (!std::isfinite(ax.t) || !std::isfinite(ay.t)) return s;
            if (!allFinite(v, 16)) {
                // Infinite or NaN pixels: each row's spline, then the column's,
                // without the taps of weight 0 (see cubicNonFinite).
                F rs[4];
                for (int r = 0; r < 4; ++r)
                    rs[r] = cubicScaled<F>(v[4 * r], v[4 * r + 1], v[4 * r + 2], v[4 * r + 3], ax.t);
                return cubicScaled<F>(rs[0], rs[1], rs[2], rs[3], ay.t);
            }
            int k = 0;
            if (!tapScale(v, 16, ay.t, &k)) return s;
            F rs[4];
            for (int r = 0; r < 4; ++r)
                rs[r] = cubicF<F>(std::ldexp(v[4 * r], -k), std::ldexp(v[4 * r + 1], -k), std::ldexp(v[4 * r + 2], -k),
                                  std::ldexp(v[4 * r + 3], -k), ax.t);
            const F scaled = std::ldexp(cubicF<F>(rs[0], rs[1], rs[2], rs[3], ay.t), k);
            if (std::isfinite(scaled)) return scaled;
            // Still past the range: once more in the wider type (see cubicScaled).
            using W = Wider<F>;
            W ws[4];
            for (int r = 0; r < 4; ++r)
                ws[r] = cubicF<W>(W(v[4 * r]), W(v[4 * r + 1]), W(v[4 * r + 2]), W(v[4 * r + 3]), W(ax.t));
            return narrow<F>(cubicF<W>(ws[0], ws[1], ws[2], ws[3], W(ay.t)));
        }
    }
    return fromWork<T>(s);
}

}  // namespace qx::filter

#endif  // QX_INTERP_H_
