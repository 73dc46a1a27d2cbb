// The smallest enclosing circle and the least-area point box against brute
// force and OpenCV on random integer sets (a circle within the rounding of a
// float centre of the true smallest radius, every point inside; a box of the
// area of cv::minAreaRect holding every point); the sorts, the selections and
// the sort entry points against the standard library on inputs that stress
// the partitions; and one block of pool memory reused by pools of 1 to 8
// workers in turn, their pooled labellings on images of changing sizes equal
// to the plain labelling bit for bit (ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qxbi_hull.h"
#include "qxb_threadpool.h"
#include "qxbs_stat.h"
#include "test_region_util.h"
#include <cstdlib>

namespace {

// Brute-force smallest enclosing circle radius in long double.
long double bruteRadius(const std::vector<cv::Point>& p) {
    // Returns the exact smallest enclosing radius by trying every circle through two points as a
    // diameter and every circumcircle of three points, and keeping the least one that covers the
    // whole set. It costs O(n^4), so the test passes it only hull vertices. An empty set returns
    // 1e300.
    const size_t n = p.size();
    long double best = 1e300L;
    // A point counts as covered when its squared distance exceeds r2 by at most a relative and an
    // absolute 1e-12. Without this, long-double rounding of centres found from integer points
    // would reject the true circle.
    auto covers = [&](long double cx, long double cy, long double r2) {
        for (const auto& q : p) {
            long double dx = q.x - cx, dy = q.y - cy;
            if (dx * dx + dy * dy > r2 * (1 + 1e-12L) + 1e-12L) return false;
        }
        return true;
    };
    // One point gives radius 0. With no pair to try, best would stay at 1e300.
    if (n == 1) return 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // The circle with p[i]p[j] as its diameter. For example, (0,0) and (4,0) give centre
            // (2,0) and r2 = 4.
            long double cx = (p[i].x + p[j].x) / 2.0L, cy = (p[i].y + p[j].y) / 2.0L;
            long double dx = p[i].x - cx, dy = p[i].y - cy, r2 = dx * dx + dy * dy;
            // The comparison is made with squares against best*best, so the O(n) cover scan runs
            // only for candidates smaller than the best found so far.
            if (r2 < best * best && covers(cx, cy, r2)) best = std::sqrt(r2);
            for (size_t k = j + 1; k < n; ++k) {
                // The circumcentre is computed relative to p[i]. It solves u·A = |A|²/2 and u·B =
                // |B|²/2 by Cramer's rule. For p[i]=(0,0), p[j]=(2,0), p[k]=(0,2): det = 4, a = b
                // = 2, u = (1,1), r2b = 2.
                long double ax = p[j].x - p[i].x, ay = p[j].y - p[i].y, bx = p[k].x - p[i].x, by = p[k].y - p[i].y;
                long double det = ax * by - ay * bx;
                // Collinear triples have no circumcircle. Their smallest circle is already among
                // the diameter candidates.
                if (det == 0) continue;
                long double a = (ax * ax + ay * ay) / 2, b = (bx * bx + by * by) / 2;
                long double ux = (by * a - ay * b) / det, uy = (ax * b - bx * a) / det;
                long double r2b = ux * ux + uy * uy;
                if (r2b < best * best && covers(p[i].x + ux, p[i].y + uy, r2b)) best = std::sqrt(r2b);
            }
        }
    return best;
}

// OpenCV's hull of random integer points is fed both to the routine and to the brute force. The
// test then checks that the radius is no larger than the reference and that no input point lies
// outside, each within a tolerance. It stops after 15 reported failures.
TEST(BaseDiff, EncloseCircleIsTheSmallestAndHoldsEveryPoint) {
    std::mt19937 g(3);
    int bad = 0;
    for (int trial = 0; trial < 20000 && bad < 15; ++trial) {
        const int n = 3 + g() % 30;
        // Each g() call draws anew. The span is 2 to 11 about half the time, otherwise 2 to 2001
        // or 2 to 4000001.
        const int span = 2 + g() % (g() % 2 ? 10 : (g() % 2 ? 2000 : 4000000));
        // About a third of the sets are shifted by the same offset on both axes, up to ±4·10^6.
        // This puts coordinates where float centres lose precision.
        const int off = g() % 3 == 0 ? int(g() % 8000000) - 4000000 : 0;
        std::vector<cv::Point> pts;
        for (int i = 0; i < n; ++i) pts.emplace_back(off + int(g() % span), off + int(g() % span));
        std::vector<cv::Point> hull;
        cv::convexHull(pts, hull, false);
        std::vector<int32_t> h(hull.size() * 2);
        for (size_t i = 0; i < hull.size(); ++i) {
            h[2 * i] = hull[i].x;
            h[2 * i + 1] = hull[i].y;
        }
        float c[2] = {0, 0}, r = 0;
        QXBI_REG_EncloseCircle(reinterpret_cast<const int32_t(*)[2]>(h.data()), int32_t(hull.size()), c, &r);
        const long double ref = bruteRadius(hull);
        // The centre is a float: beyond 2^23 or so its rounding alone moves the
        // smallest circle that holds the points by up to a unit in its last
        // place (see the far-origin limits of the float outputs).
        int maxAbs = 1;
        for (const auto& q : pts) maxAbs = std::max({maxAbs, std::abs(q.x), std::abs(q.y)});
        // One float unit in the last place at the largest coordinate is 2^(ilogb − 23). For
        // example, maxAbs = 5,000,000 has ilogb 22, so ulp = 0.5.
        const long double ulp = std::ldexp(1.0L, std::ilogb(float(maxAbs)) - 23);
        long double worstOut = 0;
        for (const auto& q : pts)
            worstOut = std::max(worstOut, std::hypot((long double)q.x - c[0], (long double)q.y - c[1]) - r);
        // One allowance serves both checks: a relative 1e-5 of the reference radius, an absolute
        // 1e-4, and the centre's float step.
        const long double allow = 1e-5L * ref + 1e-4L + ulp;
        if ((r > ref + allow || worstOut > allow) && bad++ < 15) {
            std::string s;
            for (auto& q : hull) s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
            ADD_FAILURE() << "n " << hull.size() << " r " << r << " ref " << double(ref) << " out " << double(worstOut)
                          << " " << s;
        }
    }
}

// The routine's box must hold every point and have an area no larger than cv::minAreaRect's,
// within tolerance.
TEST(BaseDiff, PointBoxHasTheLeastAreaAndHoldsEveryPoint) {
    std::mt19937 g(4);
    int bad = 0;
    for (int trial = 0; trial < 20000 && bad < 15; ++trial) {
        const int n = 3 + g() % 30;
        const int span = 2 + g() % (g() % 2 ? 10 : 3000);
        std::vector<cv::Point> pts;
        for (int i = 0; i < n; ++i) pts.emplace_back(int(g() % span), int(g() % span));
        std::vector<cv::Point> hull;
        cv::convexHull(pts, hull);
        // Sets whose hull has fewer than three vertices (all points equal or collinear) are
        // skipped.
        if (hull.size() < 3) continue;
        // The size is passed as {n, n}, with the point count n repeated, as in the other callers
        // of this routine.
        const QXBI_SIZE sz{n, n};
        uint64_t bytes = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(sz, &bytes);
        std::vector<uint8_t> buf(bytes + 8);
        std::vector<int32_t> pp(2 * n);
        for (int i = 0; i < n; ++i) {
            pp[2 * i] = pts[i].x;
            pp[2 * i + 1] = pts[i].y;
        }
        uint32_t found = 0;
        float box[5] = {};
        const int32_t ok = _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pp.data()), sz, uint32_t(n),
                                                  &found, box, buf.data());
        const cv::RotatedRect rr = cv::minAreaRect(pts);
        const double ref = double(rr.size.width) * rr.size.height;
        const double got = double(box[2]) * box[3];
        // containment
        const double a = box[4] * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        double out = 0;
        for (auto& q : pts) {
            const double dx = q.x - box[0], dy = q.y - box[1];
            out = std::max(out, std::fabs(dx * c + dy * s) - box[2] / 2);
            out = std::max(out, std::fabs(-dx * s + dy * c) - box[3] / 2);
        }
        // A zero-area reference disables the check. Otherwise a failure is a status other than 1,
        // an area more than 1e-4 relative plus 1e-3 above minAreaRect, or a point farther out than
        // 1e-3·(1+span).
        if (ref > 1e-6 && (ok != 1 || got > ref * (1 + 1e-4) + 1e-3 || out > 1e-3 * (1 + span)) && bad++ < 15)
            ADD_FAILURE() << "ok " << ok << " n " << n << " got " << got << " ref " << ref << " out " << out << " box "
                          << box[0] << "," << box[1] << "," << box[2] << "," << box[3] << "," << box[4];
    }
}

TEST(BaseDiff, PoolMemoryReusedAcrossThreadCountsAndImageSizes) {
    // One block of pool memory, pools of different sizes created in it in
    // turn; pooled labelling on images of changing sizes, with thread
    // arguments above and below the pool's count.
    uint32_t maxSize = 0, align = 0;
    // The block's size comes from the request for eight workers, rounded up to a multiple of align
    // because std::aligned_alloc wants a size that is a multiple of the alignment. Each pool is
    // later created in this same block.
    QXB_THREADPOOL_GetMemSize(8, &maxSize, &align);
    void* mem = std::aligned_alloc(align, (maxSize + align - 1) / align * align);
    std::mt19937 g(21);
    int bad = 0;
    for (int cycle = 0; cycle < 16 && bad < 10; ++cycle) {
        // The worker count is drawn from 1, 2, 3, 5 and 8.
        const int32_t t = int32_t(std::vector<int>{1, 2, 3, 5, 8}[g() % 5]);
        uint32_t size = 0;
        QXB_THREADPOOL_GetMemSize(uint32_t(t), &size, &align);
        QXB_THREADPOOL_HANDLE pool = nullptr;
        // Create returns 0 on success. Every pool gets the same memory, so the previous one must
        // be destroyed first.
        ASSERT_EQ(QXB_THREADPOOL_Create(t, mem, size, align, &pool), 0u);
        for (int k = 0; k < 6; ++k) {
            const int w = 1 + g() % 300, h = 1 + g() % 200;
            const bool multi = g() % 2;
            const uint32_t conn = g() % 2 ? 4 : 8;
            // The foreground density runs from 0.3 up to 0.696 in steps of 0.004.
            std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.3 + 0.4 * (g() % 100) / 100.0, g());
            // In multi mode the nonzero pixels get values 1 to 3, so regions of different values
            // touch.
            if (multi)
                for (auto& v : img)
                    if (v) v = uint8_t(1 + g() % 3);
            qxtest::Labelled a, b;
            qxtest::label(img.data(), w, w, h, conn, a, qxtest::Form::kPlain, multi);
            // The thread argument may be 0, may equal the pool's count, or may exceed it (13
            // against at most 8 workers).
            const uint32_t threads = uint32_t(std::vector<int>{0, 1, 2, 3, 5, 8, 13}[g() % 7]);
            qxtest::label(img.data(), w, w, h, conn, b, qxtest::Form::kMt, multi, pool, threads);
            ASSERT_NE(a.model, nullptr);
            ASSERT_NE(b.model, nullptr);
            // The two labellings are compared by domain and run counts, per-pixel labels and the
            // raw run array, byte for byte.
            const bool same =
                a.model->domainCount == b.model->domainCount && a.model->runCount == b.model->runCount &&
                qxtest::modelLabels(a.model, w, h) == qxtest::modelLabels(b.model, w, h) &&
                std::memcmp(a.model->runs, b.model->runs, sizeof(QXBI_DOMAIN_RUN) * a.model->runCount) == 0;
            if (!same && bad++ < 10)
                ADD_FAILURE() << "cycle " << cycle << " pool " << t << " threads " << threads << " " << w << "x" << h
                              << " multi " << multi << " conn " << conn << " domains " << a.model->domainCount << " vs "
                              << b.model->domainCount;
        }
        // The pool is destroyed before the next cycle builds a new one in mem.
        ASSERT_EQ(QXB_THREADPOOL_Destroy(pool), 0u);
    }
    std::free(mem);
}

// Arrays that stress the quicksort's partitions: random with few or many
// distinct keys, sorted, reversed, all equal, organ pipe, sawtooth.
template <class T>
std::vector<T> sortInput(std::mt19937& g, int n) {
    std::vector<T> v(static_cast<size_t>(n));
    const int kind = int(g() % 7);
    // Keys take 1 to 4 distinct values or 1 to 100000. Only kinds 0 and the signed offset use
    // this.
    const int distinct = 1 + int(g() % (g() % 2 ? 4 : 100000));
    for (int i = 0; i < n; ++i) {
        int64_t k = 0;
        switch (kind) {
            case 0:
                k = int64_t(g() % distinct);
                break;
            case 1:
                k = i;
                break;
            case 2:
                k = n - i;
                break;
            case 3:
                k = 7;
                break;
            case 4:
                // Organ pipe: the keys rise to the middle, then fall.
                k = std::min(i, n - i);
                break;
            case 5:
                // Sawtooth with a period of 17.
                k = i % 17;
                break;
            default:
                // Kind 6 spreads keys over the whole 32-bit signed range.
                k = int64_t(g()) - (int64_t(1) << 31);
                break;
        }
        // Floats get quarter steps around −1000. Signed types are shifted down by distinct/2 so
        // that negative keys appear.
        if constexpr (std::is_floating_point_v<T>)
            v[size_t(i)] = T(k) * T(0.25) - T(1000);
        else if constexpr (std::is_signed_v<T>)
            v[size_t(i)] = T(k - (distinct / 2));
        else
            v[size_t(i)] = T(k);
    }
    return v;
}

// Only [lo, hi) is sorted, hi exclusive, with four untouched elements on each side. Comparing the
// whole vector also catches writes outside the range. n may be 0.
template <class T>
void sortSweep(void (*asc)(T*, int32_t, int32_t), void (*desc)(T*, int32_t, int32_t), const char* name, uint32_t seed) {
    std::mt19937 g(seed);
    int bad = 0;
    for (int trial = 0; trial < 400 && bad < 5; ++trial) {
        // Sizes are mostly below 140, and a quarter of the time below 3000.
        const int n = int(g() % (g() % 4 == 0 ? 3000 : 140));
        std::vector<T> v = sortInput<T>(g, n + 8);
        const int lo = 4, hi = 4 + n;
        for (int d = 0; d < 2; ++d) {
            std::vector<T> w = v, want = v;
            if (d == 0)
                std::sort(want.begin() + lo, want.begin() + hi);
            else
                std::sort(want.begin() + lo, want.begin() + hi, std::greater<T>());
            (d == 0 ? asc : desc)(w.data(), lo, hi);
            if (w != want && bad++ < 5) ADD_FAILURE() << name << (d ? " descending" : " ascending") << " n " << n;
        }
    }
}

template <class T>
void selectSweep(int32_t (*sel)(T*, int32_t, int32_t, int32_t), const char* name, uint32_t seed) {
    std::mt19937 g(seed);
    int bad = 0;
    for (int trial = 0; trial < 600 && bad < 5; ++trial) {
        const int n = 1 + int(g() % (g() % 4 == 0 ? 3000 : 140));
        std::vector<T> v = sortInput<T>(g, n + 8);
        // The selection takes inclusive bounds lo..hi and a 1-based rank k. For example, n = 5
        // gives hi = 8 and k from 1 to 5.
        const int lo = 4, hi = 4 + n - 1, k = 1 + int(g() % n);
        std::vector<T> w = v, sorted(v.begin() + lo, v.begin() + hi + 1);
        std::sort(sorted.begin(), sorted.end());
        const int32_t at = sel(w.data(), lo, hi, k);
        // The returned index must be lo+k−1 and hold the k-th smallest value. Smaller or equal
        // values must lie before it and greater or equal ones after it.
        bool ok = at == lo + k - 1 && w[size_t(at)] == sorted[size_t(k - 1)];
        for (int i = lo; ok && i <= hi; ++i)
            ok = i < at ? w[size_t(i)] <= w[size_t(at)] : w[size_t(i)] >= w[size_t(at)];
        // Elements outside lo..hi must be untouched, and the range must stay a permutation of its
        // input.
        for (int i = 0; ok && i < lo; ++i) ok = w[size_t(i)] == v[size_t(i)];
        for (size_t i = size_t(hi) + 1; ok && i < v.size(); ++i) ok = w[i] == v[i];
        std::vector<T> perm(w.begin() + lo, w.begin() + hi + 1);
        std::sort(perm.begin(), perm.end());
        ok = ok && perm == sorted;
        if (!ok && bad++ < 5) ADD_FAILURE() << name << " n " << n << " k " << k;
    }
}

// Each sort kind and element type gets its own seed, so a failure can be rerun alone.
TEST(BaseDiff, SortsAndSelectionsMatchTheStandardLibrary) {
    sortSweep<uint8_t>(_QXBS_InsertSortAscend_8u, _QXBS_InsertSortDescend_8u, "insert 8u", 1);
    sortSweep<int16_t>(_QXBS_InsertSortAscend_16s, _QXBS_InsertSortDescend_16s, "insert 16s", 2);
    sortSweep<float>(_QXBS_InsertSortAscend_32f, _QXBS_InsertSortDescend_32f, "insert 32f", 3);
    sortSweep<int16_t>(_QXBS_HeapSortAscend_16s, _QXBS_HeapSortDescend_16s, "heap 16s", 4);
    sortSweep<uint32_t>(_QXBS_HeapSortAscend_32u, _QXBS_HeapSortDescend_32u, "heap 32u", 5);
    sortSweep<double>(_QXBS_HeapSortAscend_64f, _QXBS_HeapSortDescend_64f, "heap 64f", 6);
    sortSweep<int16_t>(_QXBS_IntroSortAscend_16s, _QXBS_IntroSortDescend_16s, "intro 16s", 7);
    sortSweep<uint16_t>(_QXBS_IntroSortAscend_16u, _QXBS_IntroSortDescend_16u, "intro 16u", 8);
    sortSweep<int32_t>(_QXBS_IntroSortAscend_32s, _QXBS_IntroSortDescend_32s, "intro 32s", 9);
    sortSweep<uint32_t>(_QXBS_IntroSortAscend_32u, _QXBS_IntroSortDescend_32u, "intro 32u", 10);
    sortSweep<float>(_QXBS_IntroSortAscend_32f, _QXBS_IntroSortDescend_32f, "intro 32f", 11);
    sortSweep<double>(_QXBS_IntroSortAscend_64f, _QXBS_IntroSortDescend_64f, "intro 64f", 12);
    sortSweep<uint8_t>(_QXBS_CountSortAscend_8u, _QXBS_CountSortDescend_8u, "count 8u", 13);
    selectSweep<int16_t>(_QXBS_QuickSelect_16s, "select 16s", 14);
    selectSweep<uint16_t>(_QXBS_QuickSelect_16u, "select 16u", 15);
    selectSweep<int32_t>(_QXBS_QuickSelect_32s, "select 32s", 16);
    selectSweep<uint32_t>(_QXBS_QuickSelect_32u, "select 32u", 17);
    selectSweep<float>(_QXBS_QuickSelect_32f, "select 32f", 18);
    selectSweep<double>(_QXBS_QuickSelect_64f, "select 64f", 19);
}

TEST(BaseDiff, SortEntryPointsMatchTheStandardLibrary) {
    std::mt19937 g(20);
    int bad = 0;
    for (int trial = 0; trial < 300 && bad < 5; ++trial) {
        const int n = int(g() % (g() % 3 == 0 ? 5000 : 600));
        // The tag only fixes the element type. ascI and descI sort in place, while asc writes its
        // result to a separate buffer and leaves its source unchanged.
        auto run = [&](auto tag, auto ascI, auto descI, auto asc, const char* name) {
            using T = decltype(tag);
            std::vector<T> v = sortInput<T>(g, n), w = v, c(v.size()), want = v;
            std::sort(want.begin(), want.end());
            ascI(w.data(), n);
            asc(v.data(), c.data(), n);
            if ((w != want || c != want) && bad++ < 5) ADD_FAILURE() << name << " ascending n " << n;
            std::sort(want.begin(), want.end(), std::greater<T>());
            // The descending sort gets the in-place ascending output as its input, so every
            // descending sort here starts from fully reversed order.
            descI(w.data(), n);
            if (w != want && bad++ < 5) ADD_FAILURE() << name << " descending n " << n;
        };
        // n may be 0, which tests empty input on every entry point.
        run(uint8_t{}, _QXBS_SortAscend_8u_I, _QXBS_SortDescend_8u_I, _QXBS_SortAscend_8u, "8u");
        run(int16_t{}, _QXBS_SortAscend_16s_I, _QXBS_SortDescend_16s_I, _QXBS_SortAscend_16s, "16s");
        run(uint16_t{}, _QXBS_SortAscend_16u_I, _QXBS_SortDescend_16u_I, _QXBS_SortAscend_16u, "16u");
        run(int32_t{}, _QXBS_SortAscend_32s_I, _QXBS_SortDescend_32s_I, _QXBS_SortAscend_32s, "32s");
        run(uint32_t{}, _QXBS_SortAscend_32u_I, _QXBS_SortDescend_32u_I, _QXBS_SortAscend_32u, "32u");
        run(float{}, _QXBS_SortAscend_32f_I, _QXBS_SortDescend_32f_I, _QXBS_SortAscend_32f, "32f");
        run(double{}, _QXBS_SortAscend_64f_I, _QXBS_SortDescend_64f_I, _QXBS_SortAscend_64f, "64f");
    }
}

}  // namespace
