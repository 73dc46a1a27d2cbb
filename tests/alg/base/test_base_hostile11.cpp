// Pixel, region, hull, enclosing-shape, matrix and sort kernels against
// brute-force oracles: regions inside larger images with foreign pixels and
// canary bytes around them, blocks of exactly the reported sizes, duplicate
// and collinear point sets, graded least-squares columns and a pool shared by
// the pooled labelling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <random>
#include <vector>

#include "qxbi_arith.h"
#include "qxbi_contour.h"
#include "qxbi_hull.h"
#include "qxbi_image.h"
#include "qxbi_region.h"
#include "qxbm_matrix.h"
#include "qxbm_householder.h"
#include "qxbs_stat.h"
#include <algorithm>
#include "test_hull_util.h"
#include "test_region_util.h"

namespace {

using qxtest::Pt;

// Image of w x h inside a buffer of step with a margin of garbage around.
struct Framed {
    // w and h give the region size in pixels, step is the byte stride of a row of buf, and margin
    // is the number of garbage rows above the region and the number of garbage bytes before it in
    // each row.
    int w, h, step, margin;
    std::vector<uint8_t> buf;
    // Skips margin whole rows and then margin bytes into the next row; e.g. w 3 and margin 5 give
    // step 16 and an offset of 5 * 16 + 5 = 85.
    uint8_t* roi() { return buf.data() + size_t(margin) * step + margin; }
};

// Copies a tightly packed w x h image into a garbage-filled buffer; the extra 3 bytes make the
// right margin margin + 3 wide, so step differs from w even when the margin is 0 (w 1, margin 4
// gives step 12 and h + 8 rows).
Framed frame(const std::vector<uint8_t>& img, int w, int h, int margin, uint8_t garbage) {
    // buf starts empty and must be sized on the next line before roi() is called, because roi()
    // points into buf.
    Framed f{w, h, w + 2 * margin + 3, margin, {}};
    f.buf.assign(size_t(f.step) * (h + 2 * margin), garbage);
    // Only w bytes are copied per row, so the right margin of each row and the whole top and
    // bottom margin rows keep the garbage byte.
    for (int y = 0; y < h; ++y) std::memcpy(f.roi() + size_t(y) * f.step, &img[size_t(y) * w], size_t(w));
    return f;
}

// The image hull of a region framed by foreground pixels equals the hull of
// the region alone, and holds the strict hull vertices of its pixels.
TEST(BaseFramedRoi, BinHullIgnoresPixelsAroundRoi) {
    // Widths sit on and around 16 and 32 and multiples of them, with tiny ones; the third argument
    // of randomBinary grows with the seed, taking 0.1, 0.3, 0.5 and 0.7.
    for (int w : {1, 2, 3, 15, 17, 31, 33, 63, 65}) {
        for (int h : {1, 2, 3, 17}) {
            for (uint32_t seed = 0; seed < 4; ++seed) {
                auto img = qxtest::randomBinary(w, h, 0.1 + 0.2 * seed, seed * 31 + w * 7 + h);
                // Garbage 1 makes every byte around the region nonzero, so a hull that read past a
                // row end or into the margin rows would pick up extra points and differ from the
                // packed reference below.
                Framed f = frame(img, w, h, 5, 1);
                const auto got = qxtest::binHull(f.roi(), f.step, w, h, 0);
                const auto ref = qxtest::binHull(img, w, h, 0);
                EXPECT_EQ(got, ref) << w << "x" << h << " seed " << seed;
                // brute force vertices
                std::vector<Pt> pts;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (img[size_t(y) * w + x]) pts.push_back(Pt{x, y});
                // Fewer than three pixels give no polygon, and the cap of 200 bounds the cost of
                // the brute-force vertex search.
                if (pts.size() >= 3 && pts.size() < 200) {
                    auto hv = qxtest::hullVertices(pts);
                    // Compared as sets, so the start vertex and the winding of the returned hull
                    // do not matter.
                    std::set<Pt> gs(got.begin(), got.end());
                    // Collinear pixels have no strict hull vertices to compare.
                    bool coll = true;
                    for (auto& q : pts)
                        if (qxtest::cross(pts[0], pts[1], q) != 0) coll = false;
                    if (!coll) {
                        EXPECT_EQ(gs, hv) << w << "x" << h << " seed " << seed;
                    }
                }
            }
        }
    }
}

// Hole filling from a framed region into a framed destination: every byte
// outside the destination region keeps its canary, and inside it the result
// is the region plus its 8-connected background pockets off the border.
TEST(BaseFramedRoi, FillHoleWritesOnlyTheRoi) {
    for (int w : {1, 2, 3, 15, 17, 33, 65}) {
        for (int h : {1, 2, 3, 5, 17}) {
            for (uint32_t seed = 0; seed < 4; ++seed) {
                // The density argument here runs 0.3, 0.45, 0.6 and 0.75 over the seeds.
                auto img = qxtest::randomBinary(w, h, 0.3 + 0.15 * seed, seed * 13 + w * 7 + h);
                // Foreground all around the source region means a fill that looked outside would
                // see background pockets on the border as closed and fill them wrongly.
                Framed src = frame(img, w, h, 4, 1);
                std::vector<uint8_t> z(size_t(w) * h, 0);
                // The destination frame holds canary 0xEE everywhere; the next line sets the
                // region to 0x77, a value that is neither 0 nor 1, so every region byte must be
                // written for the checks below to pass.
                Framed dst = frame(z, w, h, 4, 0xEE);
                for (int y = 0; y < h; ++y) std::memset(dst.roi() + size_t(y) * dst.step, 0x77, size_t(w));
                const QXBI_SIZE s{w, h};
                uint64_t bb = 0;
                _QXBI_FillHoleRegionBufferSize_8u(s, &bb);
                // The work buffer gets the queried size plus 8 spare bytes.
                std::vector<uint8_t> buf(bb + 8);
                _QXBI_FillHoleRegion_8u_C1R(src.roi(), src.step, dst.roi(), dst.step, s, buf.data());
                // brute: 0-pixels 8-connected... holes = 8-connected zero components not touching the bbox border
                std::vector<uint8_t> inv(size_t(w) * h);
                // Inverting the image lets floodLabel label the background components with
                // 8-connectivity.
                for (size_t i = 0; i < inv.size(); ++i) inv[i] = img[i] ? 0 : 1;
                std::vector<int> lab;
                int nl = qxtest::floodLabel(inv, w, h, 8, lab);
                // Per-label bounding boxes start empty: minima at 1 << 30 and maxima at -1, so the
                // first pixel of a label sets all four.
                std::vector<int> x0(nl, 1 << 30), x1(nl, -1), y0(nl, 1 << 30), y1(nl, -1);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        int l = lab[size_t(y) * w + x];
                        // Pixels with a negative label belong to no background component and leave
                        // the boxes alone.
                        if (l < 0) continue;
                        x0[l] = std::min(x0[l], x), x1[l] = std::max(x1[l], x), y0[l] = std::min(y0[l], y),
                        y1[l] = std::max(y1[l], y);
                    }
                // Scans the whole destination buffer: h + 8 rows cover the 4 margin rows above and
                // below, and step columns include the wider right margin.
                for (int y = 0; y < h + 8; ++y)
                    for (int x = 0; x < dst.step; ++x) {
                        int ry = y - 4, rx = x - 4;
                        uint8_t v = dst.buf[size_t(y) * dst.step + x];
                        // Any byte outside the region must still hold its canary.
                        if (ry < 0 || ry >= h || rx < 0 || rx >= w) {
                            ASSERT_EQ(v, 0xEE) << "outside written " << w << "x" << h << " at " << rx << "," << ry;
                            continue;
                        }
                        int l = lab[size_t(ry) * w + rx];
                        uint8_t want = img[size_t(ry) * w + rx] ? 1 : 0;
                        // A background component whose box stays strictly inside the region never
                        // reaches the border, so it is a hole and expected as 1; e.g. in a 3 x 3
                        // ring the centre zero has x0 = x1 = y0 = y1 = 1, with 1 > 0 and 1 < 2.
                        if (l >= 0 && x0[l] > 0 && y0[l] > 0 && x1[l] < w - 1 && y1[l] < h - 1) want = 1;
                        ASSERT_EQ(v, want) << w << "x" << h << " seed " << seed << " at " << rx << "," << ry;
                    }
            }
        }
    }
}

// A pool of three workers for the pooled labelling.
class Pool {
public:
    // Asks for the size and alignment of a three-worker pool, over-allocates by align bytes and
    // rounds the start up; e.g. align 16 and an address 3 past a multiple of 16 give an offset of
    // (16 - 3) % 16 = 13, and an already aligned address gives 16 % 16 = 0.
    Pool() {
        uint32_t size = 0, align = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(3, &size, &align), 0u);
        mem_.resize(size + align);
        void* p = mem_.data() + (align - reinterpret_cast<uintptr_t>(mem_.data()) % align) % align;
        EXPECT_EQ(QXB_THREADPOOL_Create(3, p, size, align, &pool_), 0u);
    }
    // Members are destroyed after the destructor body, so mem_ still holds the pool's memory while
    // it is destroyed.
    ~Pool() { QXB_THREADPOOL_Destroy(pool_); }
    QXB_THREADPOOL_HANDLE handle() const { return pool_; }

private:
    // Backing storage for the pool; it is sized once before Create and never resized, since
    // resizing could move the data under the pool.
    std::vector<uint8_t> mem_;
    QXB_THREADPOOL_HANDLE pool_ = nullptr;
};

// Plain, SSE and pooled labelling of a region whose neighbours in the larger
// image are foreground: the runs stop at the region's edge, and the domains
// are those of a flood fill of the region alone.
TEST(BaseFramedRoi, LabellingIgnoresPixelsAroundRoi) {
    Pool pool;
    for (int w : {1, 3, 15, 16, 17, 31, 33, 63, 64, 65, 130}) {
        for (int h : {1, 2, 17, 50}) {
            for (int conn : {4, 8}) {
                for (uint32_t seed = 0; seed < 3; ++seed) {
                    for (bool multi : {false, true}) {
                        // The generator depends only on seed, w and h, so both connectivities see
                        // the same image for a given multi value.
                        std::mt19937 rng(seed + w * 100 + h);
                        std::vector<uint8_t> img(size_t(w) * h);
                        // About a third of the pixels are 0; with multi set, foreground pixels
                        // take 1 or 2 at random, so neighbouring foreground pixels of different
                        // values occur.
                        for (auto& p : img) p = (rng() % 3 == 0) ? 0 : (multi ? uint8_t(1 + rng() % 2) : 1);
                        // Garbage 3 is nonzero and differs from both foreground values, so any
                        // pixel read from outside the region could join or split components and
                        // change the partition.
                        Framed f = frame(img, w, h, 7, 3);
                        std::vector<int> ref;
                        int nref = qxtest::floodLabel(img, w, h, conn, ref, multi);
                        for (auto form : {qxtest::Form::kPlain, qxtest::Form::kSse, qxtest::Form::kMt}) {
                            qxtest::Labelled L;
                            // The same pool handle and thread count 3 are passed for each form.
                            qxtest::label(f.roi(), f.step, w, h, conn, L, form, multi, pool.handle(), 3);
                            ASSERT_NE(L.model, nullptr);
                            auto got = qxtest::modelLabels(L.model, w, h);
                            // The flood-fill labels and the model's labels are compared together
                            // with their component counts, nref and domainCount.
                            EXPECT_TRUE(qxtest::samePartition(ref, got, nref, L.model->domainCount))
                                << w << "x" << h << " conn " << conn << " multi " << multi << " form " << int(form);
                        }
                    }
                }
            }
        }
    }
}

// The SSE mask inversion writes the bytes of the plain one and nothing else,
// at widths around the 16-pixel blocks.
TEST(BaseFramedRoi, NotSseMatchesPlainWithCanaries) {
    // Widths straddle the 16-pixel blocks: below, at and just above 16, 32 and 64, plus 1 and 3.
    for (int w : {1, 3, 15, 16, 17, 31, 33, 63, 65}) {
        for (int h : {1, 3}) {
            std::mt19937 rng(w);
            std::vector<uint8_t> img(size_t(w) * h);
            // A mix of zeros and arbitrary byte values.
            for (auto& p : img) p = rng() % 3 == 0 ? 0 : uint8_t(rng());
            Framed s = frame(img, w, h, 3, 0);
            // Both destinations start byte-identical, with the image in the region and 0x5A in the
            // margins, so comparing the whole buffers catches any differing byte and any store
            // outside the region.
            Framed d1 = frame(img, w, h, 3, 0x5A), d2 = frame(img, w, h, 3, 0x5A);
            _QXBI_Not_8u_C1R_SSE(s.roi(), s.step, d1.roi(), d1.step, QXBI_SIZE{w, h});
            _QXBI_Not_8u_C1R(s.roi(), s.step, d2.roi(), d2.step, QXBI_SIZE{w, h});
            EXPECT_EQ(d1.buf, d2.buf);
        }
    }
}

// The circle of a point hull holds every point and is no larger than the
// smallest circle through two or three of the points.
TEST(BaseGeometryOracle, EncloseCircleIsTheSmallest) {
    // bad counts reported failures; the loop stops after 5 so one systematic error does not flood
    // the log.
    int bad = 0;
    for (uint32_t seed = 0; seed < 3000 && bad < 5; ++seed) {
        std::mt19937 rng(seed);
        int n = 3 + rng() % 30;
        // Coordinate ranges cycle through 10, 1000 and 100000 by seed, from crowded small grids to
        // large values where float rounding matters.
        int range = (seed % 3 == 0) ? 10 : (seed % 3 == 1 ? 1000 : 100000);
        auto pts = qxtest::randomDistinct(n, range, seed);
        uint64_t bb = 0;
        _QXBI_PtConvexHullBufferSize_32s(uint32_t(n), &bb);
        std::vector<uint8_t> buf(bb);
        // The hull output holds up to n points, the most a hull of n points can have.
        std::vector<int32_t> hull(2 * size_t(n));
        uint32_t hn = 0;
        _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), n,
                               reinterpret_cast<int32_t(*)[2]>(hull.data()), &hn, buf.data());
        float c[2] = {0, 0}, r = 0;
        // Only the hull vertices go to the circle routine; the per-point check below confirms that
        // covering the hull covers all points.
        QXBI_REG_EncloseCircle(reinterpret_cast<const int32_t(*)[2]>(hull.data()), int32_t(hn), c, &r);
        double bx = 0, by = 0, br = 0;
        qxtest::bruteCircle(pts, &bx, &by, &br);
        // The negated comparison also counts a NaN radius as bad; tolerance is relative 1e-5 plus
        // 1e-3 absolute, e.g. 50000.501 for a brute radius of 50000.
        if (!(r <= br * (1 + 1e-5) + 1e-3)) {
            ++bad;
            ADD_FAILURE() << "seed " << seed << " n " << n << " hull " << hn << " r " << r << " brute " << br
                          << " centre " << c[0] << "," << c[1] << " vs " << bx << "," << by;
        }
        for (auto& p : pts) {
            double dx = p[0] - double(c[0]), dy = p[1] - double(c[1]);
            // Every original point must lie within the float radius, allowing a relative slack of
            // 1e-6.
            EXPECT_LE(std::sqrt(dx * dx + dy * dy), double(r) * (1 + 1e-6)) << seed;
        }
    }
}

// The spans of a domain's outer chain code paint the domain with its holes
// filled: every pixel not reached from outside through 4-connected background.
TEST(BaseGeometryOracle, ContourSpansFillTheDomainWithItsHoles) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 600 && bad < 5; ++seed) {
        std::mt19937 rng(seed);
        // Images are 2 to 15 pixels on a side.
        const int w = 2 + rng() % 14, h = 2 + rng() % 14;
        auto img = qxtest::randomBinary(w, h, 0.45 + 0.1 * (seed % 4), seed);
        qxtest::Labelled L;
        // Tight stride w and 8-connectivity for the labels.
        qxtest::label(img.data(), w, w, h, 8, L);
        ASSERT_NE(L.model, nullptr);
        for (int k = 0; k < L.model->domainCount; ++k) {
            QXBI_DOMAIN d = L.model->domains + k;
            std::vector<uint8_t> model, mask;
            uint64_t mb = 0, bb = 0;
            // Model and buffer sizes come from the whole image, and the chain code is traced with
            // origin 0,0.
            QXBI_REG_DomainChainCodeModelSize(QXBI_SIZE{w, h}, &mb);
            QXBI_REG_DomainChainCodeBufferSize(QXBI_SIZE{w, h}, &bb);
            model.assign(mb, 0);
            mask.assign(bb, 0);
            QXBI_CHAIN_CODE* cc = nullptr;
            QXBI_REG_DomainChainCode(d, QXBI_POINT{0, 0}, QXBI_SIZE{w, h}, model.data(), mask.data(), &cc);
            ASSERT_NE(cc, nullptr);
            std::vector<uint8_t> counts(size_t(w) * h, 0), filled(size_t(w) * h, 0);
            // Room for 2 * w * h + 4 int16 pairs of span data.
            std::vector<int16_t> pts(size_t(w) * h * 4 + 8);
            // The span table starts with count 0 and writes its pairs into pts.
            QXBI_SEGMENT_TABLE spans{0, reinterpret_cast<int16_t(*)[2]>(pts.data())};
            QXBI_REG_GetSegmentTableMask(cc, counts.data(), uint32_t(w), &spans);
            // Paints the spans into filled; the check below expects 255 inside the filled domain
            // and 0 elsewhere.
            QXBI_REG_FillContour(filled.data(), uint32_t(w), &spans);
            // brute: domain pixels plus background (4-connected) not reaching the frame
            auto lab = qxtest::modelLabels(L.model, w, h);
            // A one-pixel pad of background around the image joins all outside background, so one
            // flood from corner 0 reaches every background pixel open to the outside.
            const int W = w + 2, H = h + 2;
            std::vector<uint8_t> out(size_t(W) * H, 0);
            // Depth-first flood with an explicit stack of padded indices y * W + x, starting at
            // the padded corner.
            std::vector<int> st{0};
            out[0] = 1;
            while (!st.empty()) {
                int p = st.back();
                st.pop_back();
                int px = p % W, py = p / W;
                const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
                for (int q = 0; q < 4; ++q) {
                    int x = px + dx[q], y = py + dy[q];
                    if (x < 0 || y < 0 || x >= W || y >= H) continue;
                    if (out[size_t(y) * W + x]) continue;
                    // Only pixels of domain k (shifted by one for the pad) block the flood; other
                    // domains count as passable, so they stay outside unless domain k encloses
                    // them.
                    if (x >= 1 && y >= 1 && x <= w && y <= h && lab[size_t(y - 1) * w + x - 1] == k) continue;
                    out[size_t(y) * W + x] = 1;
                    st.push_back(y * W + x);
                }
            }
            bool ok = true;
            for (int y = 0; y < h && ok; ++y)
                for (int x = 0; x < w && ok; ++x) {
                    // Pixels the flood reached are outside domain k and its holes and must be 0;
                    // all others must be 255.
                    uint8_t want = out[size_t(y + 1) * W + x + 1] ? 0 : 255;
                    if (filled[size_t(y) * w + x] != want) ok = false;
                }
            if (!ok) {
                ++bad;
                std::string s;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        s += lab[size_t(y) * w + x] == k ? '#' : (img[size_t(y) * w + x] ? 'o' : '.');
                    s += "   ";
                    for (int x = 0; x < w; ++x) s += filled[size_t(y) * w + x] ? '#' : '.';
                    s += '\n';
                }
                ADD_FAILURE() << "seed " << seed << " domain " << k << " count " << cc->count << " spans "
                              << spans.count << "\n"
                              << s;
                // Stops at the first failing domain, so each seed adds at most one report.
                break;
            }
        }
    }
}

// Inversion of matrices whose step exceeds their width, against a
// long-double Gauss-Jordan inverse; the elements between rows stay as they were.
TEST(BaseMatrixOracle, InvertLeavesTheRowGapsAlone) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 5, 8, 13}) {
        for (int extra : {0, 1, 3}) {
            const int step = n + extra;
            // Every element starts as 777, so the gaps between rows and the 4 trailing elements
            // act as sentinels.
            std::vector<double> a(size_t(step) * n + 4, 777.0);
            std::vector<long double> ref(size_t(n) * n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) a[size_t(i) * step + j] = u(rng) + (i == j ? 3 : 0);
            // long double Gauss-Jordan
            std::vector<long double> m(size_t(n) * 2 * n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    m[size_t(i) * 2 * n + j] = a[size_t(i) * step + j], m[size_t(i) * 2 * n + n + j] = i == j;
            for (int k = 0; k < n; ++k) {
                // Partial pivoting: picks the row from k down with the largest magnitude in column
                // k, compared in double.
                int p = k;
                for (int i = k; i < n; ++i)
                    if (std::fabs((double)m[size_t(i) * 2 * n + k]) > std::fabs((double)m[size_t(p) * 2 * n + k]))
                        p = i;
                for (int j = 0; j < 2 * n; ++j) std::swap(m[size_t(k) * 2 * n + j], m[size_t(p) * 2 * n + j]);
                long double d = m[size_t(k) * 2 * n + k];
                // Scales the pivot row to a pivot of 1, then clears column k from every other row,
                // so the right half ends as the inverse.
                for (int j = 0; j < 2 * n; ++j) m[size_t(k) * 2 * n + j] /= d;
                for (int i = 0; i < n; ++i)
                    if (i != k) {
                        long double f = m[size_t(i) * 2 * n + k];
                        for (int j = 0; j < 2 * n; ++j) m[size_t(i) * 2 * n + j] -= f * m[size_t(k) * 2 * n + j];
                    }
            }
            // 1024 bytes give 256 uint32 pivot slots, more than n = 13 needs.
            std::vector<uint8_t> piv(1024);
            // The copy keeps the 777 sentinels, so any write into the row gaps shows up below.
            auto b = a;
            ASSERT_EQ(_QXBM_Invert_64f_I(b.data(), step, QXBI_SIZE{n, n}, reinterpret_cast<uint32_t*>(piv.data())), 1);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    EXPECT_NEAR(b[size_t(i) * step + j], (double)m[size_t(i) * 2 * n + n + j], 1e-12);
                // Columns n to step - 1 of each of the n rows must keep 777 after inversion.
                for (int j = n; j < step; ++j) EXPECT_EQ(b[size_t(i) * step + j], 777.0);
            }
            // The float run starts from the same matrix and sentinels but gets a looser tolerance
            // of 1e-4.
            std::vector<float> fa(a.begin(), a.end());
            ASSERT_EQ(_QXBM_Invert_32f_I(fa.data(), step, QXBI_SIZE{n, n}, reinterpret_cast<uint32_t*>(piv.data())), 1);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    EXPECT_NEAR(fa[size_t(i) * step + j], (double)m[size_t(i) * 2 * n + n + j], 1e-4);
                for (int j = n; j < step; ++j) EXPECT_EQ(fa[size_t(i) * step + j], 777.0f);
            }
        }
    }
}

// Sort sorts n elements in place; Sel is called as sel(data, 0, n - 1, k) and returns a position,
// and passing nullptr for it skips the selection checks.
template <typename T, typename Sort, typename Sel>
void sortCheck(Sort sortI, Sel sel, bool desc, uint32_t seed) {
    std::mt19937 rng(seed);
    // Sizes straddle 64 and 512 and include tiny and large arrays.
    for (int n : {1, 2, 5, 64, 65, 100, 511, 512, 513, 2000}) {
        // Mode 0 draws full random values, mode 1 only 0 to 2, mode 2 the range -500 to 499, which
        // unsigned types take modulo their width, and mode 3 makes every element 7.
        for (int mode = 0; mode < 4; ++mode) {
            std::vector<T> v(static_cast<size_t>(n));
            for (auto& x : v) {
                if (mode == 0)
                    x = T(rng());
                else if (mode == 1)
                    x = T(rng() % 3);
                else if (mode == 2)
                    x = T(int(rng() % 1000) - 500);
                else
                    x = T(7);
            }
            auto w = v;
            sortI(w.data(), n);
            auto r = v;
            if (desc)
                std::sort(r.begin(), r.end(), [](T a, T b) { return a > b; });
            else
                std::sort(r.begin(), r.end());
            // Both sides hold the same multiset, so equal vectors mean the order matches exactly.
            ASSERT_TRUE(w == r) << "n " << n << " mode " << mode;
            if constexpr (!std::is_same_v<Sel, std::nullptr_t>) {
                // k runs over the minimum, the middle and the maximum; for n = 1 all three are 1.
                for (int k : {1, n / 2 + 1, n}) {
                    auto z = v;
                    // Selection runs on a fresh copy with the inclusive range 0 to n - 1 and a
                    // 1-based rank k; it is checked against the ascending order whatever desc is.
                    int32_t p = sel(z.data(), 0, n - 1, k);
                    std::vector<T> s2 = v;
                    std::sort(s2.begin(), s2.end());
                    // The returned position must be exactly k - 1, and the element there must
                    // equal the k-th smallest.
                    ASSERT_EQ(p, k - 1);
                    ASSERT_TRUE(z[size_t(p)] == s2[size_t(k - 1)]) << n << " k " << k;
                }
            }
        }
    }
}

// Every sort entry point and selection against std::sort, around the
// insertion, counting and radix thresholds, on few and on equal keys.
TEST(BaseSortOracle, SortsAndSelectionMatchTheStandardSort) {
    // Each call gets its own seed; the descending entries pass nullptr and so get no selection
    // check.
    sortCheck<int16_t>(_QXBS_SortAscend_16s_I, _QXBS_QuickSelect_16s, false, 1);
    sortCheck<int16_t>(_QXBS_SortDescend_16s_I, nullptr, true, 2);
    sortCheck<uint16_t>(_QXBS_SortAscend_16u_I, _QXBS_QuickSelect_16u, false, 3);
    sortCheck<uint16_t>(_QXBS_SortDescend_16u_I, nullptr, true, 4);
    sortCheck<int32_t>(_QXBS_SortAscend_32s_I, _QXBS_QuickSelect_32s, false, 5);
    sortCheck<int32_t>(_QXBS_SortDescend_32s_I, nullptr, true, 6);
    sortCheck<uint32_t>(_QXBS_SortAscend_32u_I, _QXBS_QuickSelect_32u, false, 7);
    sortCheck<float>(_QXBS_SortAscend_32f_I, _QXBS_QuickSelect_32f, false, 8);
    sortCheck<double>(_QXBS_SortDescend_64f_I, nullptr, true, 9);
    sortCheck<uint8_t>(_QXBS_SortAscend_8u_I, nullptr, false, 10);
    sortCheck<uint8_t>(_QXBS_SortDescend_8u_I, nullptr, true, 11);
}

// Kind 0 is a checkerboard, 1 pixels at even x and y, 2 all ones, 3 random halves, 4 the border
// ring, 5 the pixels with x == y % w, and any other kind about one pixel in five; rng is only
// drawn for kind 3 and the default.
std::vector<uint8_t> pattern(int w, int h, int kind, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            switch (kind) {
                case 0:
                    v = ((x + y) & 1) ? 1 : 0;
                    break;  // checkerboard
                case 1:
                    v = (x % 2 == 0 && y % 2 == 0) ? 1 : 0;
                    break;  // isolated
                case 2:
                    v = 1;
                    break;  // full
                case 3:
                    v = (rng() % 2) ? 1 : 0;
                    break;
                case 4:
                    v = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 1 : 0;
                    break;  // ring
                case 5:
                    // y % w wraps when h > w, so the diagonal restarts; e.g. w 3 and h 5 put rows
                    // 3 and 4 at x 0 and 1.
                    v = (x == y % w) ? 1 : 0;
                    break;  // diagonal
                default:
                    v = (rng() % 5 == 0) ? 1 : 0;
                    break;
            }
            img[size_t(y) * w + x] = v;
        }
    return img;
}

// Domain hulls, boxes, circularity, rectangularity, sorting, removal, hole
// filling and point boxes on blocks of exactly the reported sizes, for
// checkerboards, isolated pixels, full images, rings and diagonals; the
// circularity and the box area against brute force.
TEST(BaseExactBlocks, DomainMeasuresOnBlocksOfTheReportedSize) {
    for (int w : {1, 2, 3, 4, 5, 7, 16, 17, 33}) {
        for (int h : {1, 2, 3, 4, 5, 9, 17}) {
            for (int kind = 0; kind < 7; ++kind) {
                auto img = pattern(w, h, kind, uint32_t(w * 31 + h * 7 + kind));
                const QXBI_SIZE s{w, h};
                for (uint32_t conn : {4u, 8u}) {
                    qxtest::Labelled L;
                    qxtest::label(img.data(), w, w, h, conn, L);
                    QXBI_DOMAIN_ARRAY* m = L.model;
                    ASSERT_NE(m, nullptr);
                    uint64_t b = 0;
                    // An area range from 0 to 1 << 30 covers any domain of these images, the
                    // largest being 33 x 17 pixels, so every domain must be selected.
                    _QXBI_SelectDomainAreaDstSize(s, &b);
                    std::vector<uint8_t> idx(b);
                    uint32_t cnt = 0;
                    _QXBI_SelectDomainArea(m, 0, 1 << 30, reinterpret_cast<uint32_t*>(idx.data()), &cnt);
                    ASSERT_EQ(int(cnt), m->domainCount);
                    for (int k = 0; k < m->domainCount; ++k) {
                        QXBI_DOMAIN d = m->domains + k;
                        QXBI_RECT rc;
                        // The bound rectangle gives the size for the ROI buffer queries below.
                        _QXBI_DomainBoundRect(d, &rc);
                        for (uint32_t flag : {0u, 1u}) {
                            uint64_t ob = 0, bb = 0;
                            _QXBI_DomainConvexHullDstSize(s, &ob);
                            _QXBI_DomainConvexHullBufferSize(s, &bb);
                            std::vector<uint8_t> out(ob), buf(bb);
                            uint32_t n = 0;
                            _QXBI_DomainConvexHull(d, flag, reinterpret_cast<int32_t(*)[2]>(out.data()), &n,
                                                   buf.data());
                            // The ROI forms get buffers sized from the bound rectangle, and the
                            // third form also gets the rectangle's origin; all three must report
                            // the same vertex count.
                            const QXBI_SIZE rs{rc.width, rc.height};
                            _QXBI_DomainConvexHullDstSize(rs, &ob);
                            _QXBI_DomainConvexHullRoiBufferSize(rs, &bb);
                            std::vector<uint8_t> out2(ob), buf2(bb);
                            uint32_t n2 = 0;
                            _QXBI_DomainConvexHullROI(d, flag, reinterpret_cast<int32_t(*)[2]>(out2.data()), &n2,
                                                      buf2.data());
                            std::vector<uint8_t> out3(ob), buf3(bb);
                            uint32_t n3 = 0;
                            _QXBI_DomainConvexHull_ROI(d, flag, QXBI_POINT{rc.x, rc.y}, rs,
                                                       reinterpret_cast<int32_t(*)[2]>(out3.data()), &n3, buf3.data());
                            EXPECT_EQ(n, n2) << w << "x" << h << " kind " << kind << " flag " << flag;
                            EXPECT_EQ(n2, n3);
                        }
                        uint64_t eb = 0;
                        // The enclosing-box buffer is sized from the bound rectangle, not the
                        // image.
                        _QXBI_DomainEncloseBoxBufferSize(QXBI_SIZE{rc.width, rc.height}, &eb);
                        std::vector<uint8_t> ebuf(eb);
                        float box[5];
                        _QXBI_DomainEncloseBox(d, box, ebuf.data());
                        uint64_t cb = 0;
                        _QXBI_DomainCircularityBufferSize(s, &cb);
                        std::vector<uint8_t> cbuf(cb);
                        float circ = -1;
                        // circ starts at -1 so a result that is never written fails the range
                        // checks below.
                        _QXBI_DomainCircularity(d, &circ, cbuf.data());
                        {
                            auto lab = qxtest::modelLabels(m, w, h);
                            double sx = 0, sy = 0, a = 0;
                            std::vector<Pt> dp;
                            for (int y = 0; y < h; ++y)
                                for (int x = 0; x < w; ++x)
                                    if (lab[size_t(y) * w + x] == k) sx += x, sy += y, a += 1, dp.push_back(Pt{x, y});
                            // Centroid of the pixel coordinates shifted by 0.5; mm is the largest
                            // squared distance from it to a pixel's integer coordinate, e.g. a 2 x
                            // 2 block gives centroid 1,1, mm = 2 from pixel 0,0, and want = 4 /
                            // (pi * 2), about 0.637.
                            const double cx = sx / a + 0.5, cy = sy / a + 0.5;
                            double mm = 0;
                            for (auto& q : dp) mm = std::max(mm, (q[0] - cx) * (q[0] - cx) + (q[1] - cy) * (q[1] - cy));
                            // A single pixel would give mm = 0.5 and a value near 0.64, so it is
                            // set to 1; the result is capped at 1.
                            const double want = a == 1 ? 1.0 : (mm == 0 ? 0 : std::min(1.0, a / (3.1415927 * mm)));
                            EXPECT_NEAR(circ, want, 1e-5 * want + 1e-6)
                                << w << "x" << h << " kind " << kind << " k " << k;
                            if (dp.size() >= 3) {
                                std::vector<Pt> hv;
                                for (auto& q : qxtest::hullVertices(dp)) hv.push_back(q);
                                bool coll = true;
                                for (auto& q : dp)
                                    if (qxtest::cross(dp[0], dp[1], q) != 0) coll = false;
                                if (!coll) {
                                    auto ph = qxtest::ptHull32s(dp);
                                    double ba = 0, bs = 0;
                                    qxtest::bruteBox(ph, dp, &ba, &bs);
                                    // Each side of the domain box is reduced by 1 before comparing
                                    // with the brute-force area of the pixel coordinates, since
                                    // the box spans whole pixels.
                                    EXPECT_NEAR(double(box[2] - 1) * double(box[3] - 1), ba, 1e-3 * ba + 1e-3)
                                        << w << "x" << h << " kind " << kind << " k " << k;
                                }
                            }
                        }
                        EXPECT_GE(circ, 0.0f);
                        EXPECT_LE(circ, 1.0f);
                        uint64_t rb = 0;
                        _QXBI_DomainRectangularityBufferSize(QXBI_SIZE{rc.width, rc.height}, &rb);
                        std::vector<uint8_t> rbuf(rb);
                        float rect = -1;
                        // Rectangularity also gets its buffer from the bound rectangle's size.
                        _QXBI_DomainRectangularity(d, &rect, rbuf.data());
                    }
                    // All six sort modes run one after another on the same model, each with its
                    // own buffer.
                    for (uint32_t mode = 0; mode < 6; ++mode) {
                        uint64_t sb = 0;
                        _QXBI_SortDomainBufferSize(s, &sb);
                        std::vector<uint8_t> sbuf(sb);
                        _QXBI_SortDomainArray(m, mode, sbuf.data());
                    }
                    while (m->domainCount > 0) _QXBI_RemoveDomain(m, m->domainCount / 2);
                }
                uint64_t fb = 0;
                _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
                std::vector<uint8_t> fbuf(fb), dst(size_t(w) * h);
                // Hole filling and the enclosing circle run on the whole pattern image with stride
                // w.
                _QXBI_FillHoleRegion_8u_C1R(img.data(), w, dst.data(), w, s, fbuf.data());
                uint64_t cb = 0;
                _QXBI_BinEncloseCircleBufferSize_8u(s, &cb);
                std::vector<uint8_t> cbuf(cb);
                float c[2] = {0, 0}, r = 0;
                _QXBI_BinEncloseCircle_8u_C1R(img.data(), w, s, c, &r, cbuf.data());
                // point box of the pixel set limited to 2 (w + h) points
                std::vector<int32_t> pts;
                // Collects at most 2 (w + h) foreground points (4 (w + h) ints); e.g. 33 x 17
                // allows 100 points.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (img[size_t(y) * w + x] && pts.size() < size_t(4 * (w + h)))
                            pts.push_back(x), pts.push_back(y);
                uint64_t pb = 0;
                _QXBI_PtEncloseBoxBufferSize_32s(s, &pb);
                std::vector<uint8_t> pbuf(pb);
                uint32_t found = 0;
                float pbox[5];
                // The point count can be 0, e.g. for a 1 x 1 checkerboard whose only pixel is 0,
                // so the calls also run on empty input.
                _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), s, uint32_t(pts.size() / 2),
                                       &found, pbox, pbuf.data());
                // The float form gets the same points, with its buffer sized by its own query.
                std::vector<float> fpts(pts.begin(), pts.end());
                _QXBI_PtEncloseBoxBufferSize_32f(s, &pb);
                std::vector<uint8_t> pbuf2(pb);
                _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(fpts.data()), s, uint32_t(fpts.size() / 2),
                                       &found, pbox, pbuf2.data());
                uint64_t hb = 0;
                _QXBI_PtConvexHullBufferSize_32s(uint32_t(pts.size() / 2), &hb);
                std::vector<uint8_t> hbuf(hb);
                // The hull output has room for one point more than the input.
                std::vector<int32_t> hout(pts.size() + 2);
                uint32_t hn = 0;
                _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), int32_t(pts.size() / 2),
                                       reinterpret_cast<int32_t(*)[2]>(hout.data()), &hn, hbuf.data());
            }
        }
    }
}

// Bidiagonalisation and unpacking of tall and square matrices with zero
// columns, zero rows and triangular or diagonal input: Q B V^T gives the
// matrix back and Q and V have orthonormal columns.
TEST(BaseMatrixOracle, BidiagonalisationReconstructs) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    int bad = 0;
    // Columns n run from 1 to 6 and rows m from n to n + 3, so matrices are square or tall; once
    // bad reaches 5 the later kinds are skipped.
    for (int n = 1; n <= 6; ++n)
        for (int m = n; m <= n + 3; ++m)
            for (int kind = 0; kind < 5 && bad < 5; ++kind) {
                std::vector<double> A(size_t(m) * n);
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < n; ++j) {
                        double v = u(rng);
                        if (kind == 1 && j == 0) v = 0;           // zero column
                        if (kind == 2 && i > j) v = 0;            // already upper triangular
                        if (kind == 3) v = (i == j) ? 2.0 : 0.0;  // diagonal
                        if (kind == 4 && i == 0) v = 0;           // zero first row
                        A[size_t(i) * n + j] = v;
                    }
                auto a = A;
                // tq and tp hold n + 1 values each from the decomposition, and V is n x n.
                std::vector<double> tq(size_t(n) + 1), tp(size_t(n) + 1), V(size_t(n) * n);
                // QXBI_SIZE is given as width n and height m; the decomposition works in place on
                // a.
                QXBM_BidiagDecomp_64f(a.data(), QXBI_SIZE{n, m}, tq.data(), tp.data());
                std::vector<double> d = tq, e = tp;
                // Unpacking turns a into the m x n Q, fills V and rewrites d and e, the copies of
                // tq and tp, as B's diagonal and superdiagonal, which is how the products below
                // read them.
                QXBM_BidiagUnpack2_64f(a.data(), QXBI_SIZE{n, m}, d.data(), e.data(), V.data());
                // Q B V^T
                double err = 0;
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < n; ++j) {
                        double sum = 0;
                        for (int k = 0; k < n; ++k) {
                            // (Q B)[i][k] = Q[i][k] d[k] + Q[i][k-1] e[k-1]
                            double qb = a[size_t(i) * n + k] * d[k] + (k > 0 ? a[size_t(i) * n + k - 1] * e[k - 1] : 0);
                            // Multiplying by V transpose: entry j,k of V is read as column k of V
                            // at row j.
                            sum += qb * V[size_t(j) * n + k];
                        }
                        err = std::max(err, std::fabs(sum - A[size_t(i) * n + j]));
                    }
                double orth = 0;
                for (int p = 0; p < n; ++p)
                    for (int q = 0; q < n; ++q) {
                        double s1 = 0, s2 = 0;
                        // s1 is an entry of Q^T Q and s2 of V^T V; both must be near the identity.
                        for (int i = 0; i < m; ++i) s1 += a[size_t(i) * n + p] * a[size_t(i) * n + q];
                        for (int i = 0; i < n; ++i) s2 += V[size_t(i) * n + p] * V[size_t(i) * n + q];
                        orth = std::max(orth, std::max(std::fabs(s1 - (p == q)), std::fabs(s2 - (p == q))));
                    }
                if (err > 1e-7 || orth > 1e-7) {
                    ++bad;
                    ADD_FAILURE() << m << "x" << n << " kind " << kind << " err " << err << " orth " << orth;
                }
            }
}

// Point boxes (integer and float) and the polygon box of the hull have the
// least area of the boxes flush with a hull edge and hold every point.
TEST(BaseGeometryOracle, PointAndPolygonBoxesAreTheSmallest) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 2000 && bad < 6; ++seed) {
        std::mt19937 rng(seed);
        const int n = 3 + rng() % 20;
        // Odd seeds use the range 20, where many points share lines, and even seeds the range
        // 1000.
        const int range = seed % 2 ? 20 : 1000;
        auto pts = qxtest::randomDistinct(n, range, seed);
        bool coll = true;
        for (auto& q : pts)
            if (qxtest::cross(pts[0], pts[1], q) != 0) coll = false;
        // Collinear sets have no box with area and are skipped.
        if (coll) continue;
        const QXBI_SIZE s{n, n};
        uint64_t pb = 0;
        _QXBI_PtEncloseBoxBufferSize_32s(s, &pb);
        std::vector<uint8_t> buf(pb);
        uint32_t found = 0;
        float box[5];
        int rc = _QXBI_PtEncloseBox_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), s, uint32_t(n), &found, box,
                                        buf.data());
        auto ph = qxtest::ptHull32s(pts);
        double ba = 0, bs = 0;
        qxtest::bruteBox(ph, pts, &ba, &bs);
        // The box must report 1 and match the brute-force least area within relative 1e-4 plus
        // 1e-3.
        bool ok = rc == 1 && std::fabs(double(box[2]) * box[3] - ba) <= 1e-4 * ba + 1e-3;
        // every point inside
        const double a = box[4] / 57.29578, c = std::cos(a), sn = std::sin(a);
        for (auto& q : pts) {
            double dx = q[0] - box[0], dy = q[1] - box[1];
            double u = std::fabs(dx * c + dy * sn), v = std::fabs(-dx * sn + dy * c);
            if (u > box[2] / 2 + 1e-3 * range || v > box[3] / 2 + 1e-3 * range) ok = false;
        }
        std::vector<float> fp;
        for (auto& q : pts) fp.push_back(float(q[0])), fp.push_back(float(q[1]));
        std::vector<uint8_t> buf2(pb);
        _QXBI_PtEncloseBoxBufferSize_32f(s, &pb);
        // buf2 was sized by the integer query; it is resized here by the float query before use.
        buf2.assign(pb, 0);
        float fbox[5];
        int rc2 = _QXBI_PtEncloseBox_32f(reinterpret_cast<const float(*)[2]>(fp.data()), s, uint32_t(n), &found, fbox,
                                         buf2.data());
        if (rc2 != 1 || std::fabs(double(fbox[2]) * fbox[3] - ba) > 1e-4 * ba + 1e-3) ok = false;
        // polygon box on the hull (clockwise: reversed)
        std::vector<int32_t> hv;
        // The brute hull is reversed to clockwise order and flattened into x, y ints.
        for (auto it = ph.rbegin(); it != ph.rend(); ++it) hv.push_back((*it)[0]), hv.push_back((*it)[1]);
        // Scratch space of one float pair per hull vertex.
        std::vector<float> edges(hv.size());
        float pbx[5];
        QXBI_REG_EncloseBox(reinterpret_cast<const int32_t(*)[2]>(hv.data()),
                            reinterpret_cast<float(*)[2]>(edges.data()), int32_t(ph.size()), 1, pbx);
        // Like the domain box, the polygon box's sides are reduced by 1 before comparing with the
        // brute-force area.
        if (std::fabs(double(pbx[2] - 1) * (pbx[3] - 1) - ba) > 1e-4 * ba + 1e-3) ok = false;
        if (!ok) {
            ++bad;
            ADD_FAILURE() << "seed " << seed << " n " << n << " rc " << rc << " box " << box[0] << "," << box[1] << " "
                          << box[2] << "x" << box[3] << " ang " << box[4] << " brute " << ba << " fbox " << fbox[2]
                          << "x" << fbox[3] << " poly " << pbx[2] << "x" << pbx[3];
        }
    }
}

// Long-double least squares by the normal equations on the exact data.
std::vector<long double> lsRef(const std::vector<double>& A, const std::vector<double>& b, int m, int n) {
    // M holds the normal equations [A^T A | A^T b] in n rows of n + 1 long doubles.
    std::vector<long double> M(size_t(n) * (n + 1), 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < m; ++k)
                M[size_t(i) * (n + 1) + j] += (long double)A[size_t(k) * n + i] * A[size_t(k) * n + j];
        for (int k = 0; k < m; ++k) M[size_t(i) * (n + 1) + n] += (long double)A[size_t(k) * n + i] * b[k];
    }
    // Gauss-Jordan with partial pivoting but no row scaling; each unknown is read off as right
    // side over diagonal afterwards.
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int i = c; i < n; ++i)
            if (std::fabs((double)M[size_t(i) * (n + 1) + c]) > std::fabs((double)M[size_t(p) * (n + 1) + c])) p = i;
        for (int j = 0; j <= n; ++j) std::swap(M[size_t(c) * (n + 1) + j], M[size_t(p) * (n + 1) + j]);
        for (int i = 0; i < n; ++i)
            if (i != c) {
                long double f = M[size_t(i) * (n + 1) + c] / M[size_t(c) * (n + 1) + c];
                for (int j = 0; j <= n; ++j) M[size_t(i) * (n + 1) + j] -= f * M[size_t(c) * (n + 1) + j];
            }
    }
    std::vector<long double> x(n);
    for (int i = 0; i < n; ++i) x[i] = M[size_t(i) * (n + 1) + n] / M[size_t(i) * (n + 1) + i];
    return x;
}

// Least squares on exact small data with columns graded by up to 2^87,
// against the long-double solution, in units of each column.
TEST(BaseMatrixOracle, LeastSquaresWithGradedColumns) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 300 && bad < 6; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        // Between 1 and 4 unknowns and n to n + 5 equations.
        const int n = 1 + rng() % 4, m = n + rng() % 6;
        // grade runs 0 to 29, and column j is scaled by 2^(j * grade), up to 2^87 for j = 3.
        const int grade = int(seed % 30);
        std::vector<double> A(size_t(m) * n), b(m);
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < n; ++j)
                A[size_t(i) * n + j] = std::ldexp(std::round(u(rng) * 64) / 64 + (i == j ? 2 : 0), j * grade);
            b[i] = std::round(u(rng) * 64) / 64;
        }
        auto ref = lsRef(A, b, m, n);
        std::vector<float> Af(A.begin(), A.end()), bf(b.begin(), b.end()), xf(n, 0);
        uint64_t bytes = 0;
        _QXBM_LeastSquareBufferSize_32f(m, n, &bytes);
        // The byte count is rounded up to whole doubles, which also aligns the buffer to 8 bytes.
        std::vector<double> buf(bytes / 8 + 1);
        int rc = _QXBM_LeastSquare_32f(Af.data(), bf.data(), m, xf.data(), n, buf.data());
        std::vector<double> xd(n, 0);
        _QXBM_LeastSquareBufferSize_64f(m, n, &bytes);
        std::vector<double> buf2(bytes / 8 + 1);
        int rc2 = _QXBM_LeastSquare_64f(A.data(), b.data(), m, xd.data(), n, buf2.data());
        // residual-based comparison: scaled unknown error
        double e32 = 0, e64 = 0;
        for (int j = 0; j < n; ++j) {
            // Unknown j scales like 2^-(j * grade), so its error is multiplied by 2^(j * grade) to
            // measure it in units of its column; e.g. grade 29 and j = 3 give a factor of 2^87.
            const double sc = std::ldexp(1.0, j * grade);
            e32 = std::max(e32, std::fabs((xf[j] - (double)ref[j]) * sc));
            e64 = std::max(e64, std::fabs((xd[j] - (double)ref[j]) * sc));
        }
        // The float solve may be off by 1e-3 in those units, the double solve by 1e-10.
        if (rc != 1 || rc2 != 1 || e32 > 1e-3 || e64 > 1e-10) {
            ++bad;
            ADD_FAILURE() << "seed " << seed << " m " << m << " n " << n << " grade " << grade << " rc " << rc << "/"
                          << rc2 << " e32 " << e32 << " e64 " << e64;
        }
    }
}

// Point hulls of small grids with repeated points: the strict hull vertices,
// each once; collinear sets give their two ends.
TEST(BaseGeometryOracle, PointHullsWithDuplicates) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 4000 && bad < 6; ++seed) {
        std::mt19937 rng(seed);
        const int n = 3 + rng() % 25;
        // Coordinates fall in a grid of 2 to 7 per axis, so duplicates and collinear points are
        // frequent.
        const int range = 2 + seed % 6;
        std::vector<Pt> pts(n);
        for (auto& q : pts) q = Pt{int32_t(rng() % range), int32_t(rng() % range)};
        uint64_t hb = 0;
        _QXBI_PtConvexHullBufferSize_32s(uint32_t(n), &hb);
        std::vector<uint8_t> buf(hb);
        std::vector<int32_t> out(2 * size_t(n));
        uint32_t k = 0;
        _QXBI_PtConvexHull_32s(reinterpret_cast<const int32_t(*)[2]>(pts.data()), n,
                               reinterpret_cast<int32_t(*)[2]>(out.data()), &k, buf.data());
        // Removes duplicates; d is sorted by Pt's ordering.
        std::set<Pt> ds(pts.begin(), pts.end());
        std::vector<Pt> d(ds.begin(), ds.end());
        std::set<Pt> want;
        bool coll = true;
        for (auto& q : d)
            if (d.size() >= 2 && qxtest::cross(d[0], d[1], q) != 0) coll = false;
        // Three or more distinct non-collinear points expect the strict vertices; one or two
        // distinct points expect themselves; a collinear set expects its lowest and highest point
        // in Pt order.
        if (d.size() >= 3 && !coll)
            want = qxtest::hullVertices(d);
        else if (d.size() <= 2)
            want = ds;
        else {
            Pt lo = *std::min_element(d.begin(), d.end()), hi = *std::max_element(d.begin(), d.end());
            want = {lo, hi};
        }
        std::set<Pt> got;
        for (uint32_t i = 0; i < k; ++i) got.insert(Pt{out[2 * i], out[2 * i + 1]});
        // The size check against k catches a vertex that is reported more than once.
        if (got != want || got.size() != k) {
            ++bad;
            std::string sp;
            for (auto& q : pts) sp += "(" + std::to_string(q[0]) + "," + std::to_string(q[1]) + ")";
            std::string sg;
            for (uint32_t i = 0; i < k; ++i)
                sg += "(" + std::to_string(out[2 * i]) + "," + std::to_string(out[2 * i + 1]) + ")";
            ADD_FAILURE() << "seed " << seed << " pts " << sp << " got " << sg << " want " << want.size();
        }
        // float form
        std::vector<float> fp;
        for (auto& q : pts) fp.push_back(float(q[0])), fp.push_back(float(q[1]));
        std::vector<float> fout(2 * size_t(n));
        uint32_t fk = 0;
        // The buffer from the integer size query is reused for the float form.
        _QXBI_PtConvexHull_32f(reinterpret_cast<const float(*)[2]>(fp.data()), n,
                               reinterpret_cast<float(*)[2]>(fout.data()), &fk, buf.data());
        std::set<Pt> fgot;
        // Coordinates are small integers, so converting them back from float is exact.
        for (uint32_t i = 0; i < fk; ++i) fgot.insert(Pt{int32_t(fout[2 * i]), int32_t(fout[2 * i + 1])});
        if (fgot != want || fgot.size() != fk) {
            ++bad;
            ADD_FAILURE() << "float seed " << seed;
        }
    }
}

// The image hull that keeps edge points lists exactly the collected points
// (first and last rows whole, the ends of the rows between) on the hull.
TEST(BaseGeometryOracle, ImageHullKeepsTheEdgePoints) {
    int bad = 0;
    for (uint32_t seed = 0; seed < 3000 && bad < 6; ++seed) {
        std::mt19937 rng(seed);
        const int w = 1 + rng() % 9, h = 1 + rng() % 9;
        auto img = qxtest::randomBinary(w, h, 0.2 + 0.1 * (seed % 6), seed);
        // Flag 1 asks for the hull that keeps edge points.
        auto got = qxtest::binHull(img, w, h, 1);
        // candidate points as the image hull collects them: every pixel of the
        // first and last rows, first and last pixel of the others
        std::vector<Pt> all;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (img[size_t(y) * w + x]) all.push_back(Pt{x, y});
        if (all.empty()) continue;
        std::vector<Pt> hv;
        bool coll = true;
        for (auto& q : all)
            if (all.size() >= 2 && qxtest::cross(all[0], all[1], q) != 0) coll = false;
        // Empty, collinear and fewer-than-three-point sets have no polygon to compare and are
        // skipped.
        if (coll || all.size() < 3) continue;
        auto vs = qxtest::hullVertices(all);
        auto ph = qxtest::ptHull32s(all);
        // points of the input candidates on the hull boundary
        int y0 = all.front()[1], y1 = all.back()[1];
        std::set<Pt> cand;
        for (auto& q : all) {
            bool rowEnd = true;
            // Rows between the top and bottom contribute only their leftmost and rightmost pixels.
            if (q[1] != y0 && q[1] != y1) {
                int first = w, last = -1;
                for (int x = 0; x < w; ++x)
                    if (img[size_t(q[1]) * w + x]) first = std::min(first, x), last = std::max(last, x);
                rowEnd = q[0] == first || q[0] == last;
            }
            if (!rowEnd) continue;
            // A candidate is kept if it lies on any hull edge, including the edge from the last
            // vertex back to the first.
            for (size_t i = 0; i < ph.size(); ++i)
                if (qxtest::onSegment(ph[i], ph[(i + 1) % ph.size()], q)) cand.insert(q);
        }
        std::set<Pt> gs;
        for (auto& q : got) gs.insert(Pt{q[0], q[1]});
        // Besides set equality, the size check catches points listed more than once.
        if (gs != cand || gs.size() != got.size()) {
            ++bad;
            std::string sm;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) sm += img[size_t(y) * w + x] ? '#' : '.';
                sm += '\n';
            }
            std::string sg;
            for (auto& q : got) sg += "(" + std::to_string(q[0]) + "," + std::to_string(q[1]) + ")";
            ADD_FAILURE() << "seed " << seed << " got " << got.size() << " want " << cand.size() << " " << sg << "\n"
                          << sm;
        }
    }
}

}  // namespace
