// Region kernels on regions that fill the image, one row, one column or one
// pixel, and the pooled labelling called from several threads at once on one
// pool (ThreadSanitizer in CI), against flood fill and the plain labelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "qxb_threadpool.h"
#include "qxbi_contour.h"
#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;
using qxtest::Labelled;

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

class Pool {
public:
    explicit Pool(uint32_t threads) {
        uint32_t size = 0, align = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(threads, &size, &align), 0u);
        mem_ = static_cast<uint8_t*>(std::aligned_alloc(align, (size + align - 1) / align * align));
        EXPECT_EQ(QXB_THREADPOOL_Create(int32_t(threads), mem_, size, align, &h_), 0u);
    }
    ~Pool() {
        QXB_THREADPOOL_Destroy(h_);
        std::free(mem_);
    }
    QXB_THREADPOOL_HANDLE handle() const { return h_; }

private:
    uint8_t* mem_ = nullptr;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
};

// Runs, rows and domain heads of the two models agree byte for byte.
bool sameModel(const QXBI_DOMAIN_ARRAY* a, const QXBI_DOMAIN_ARRAY* b) {
    if (a->width != b->width || a->height != b->height || a->domainCount != b->domainCount ||
        a->runCount != b->runCount)
        return false;
    if (std::memcmp(a->runsPerRow, b->runsPerRow, a->height * sizeof(uint32_t)) != 0) return false;
    if (std::memcmp(a->runs, b->runs, a->runCount * sizeof(QXBI_DOMAIN_RUN)) != 0) return false;
    for (int k = 0; k < a->domainCount; ++k)
        if (a->domains[k] - a->runs != b->domains[k] - b->runs) return false;
    return true;
}

// Every caller labels its own images on the one shared pool; each result is
// the plain labelling's.
TEST(HostileRegionPool, SeveralCallersShareOnePool) {
    for (uint32_t threads : {2u, 5u, 8u}) {
        Pool pool(threads);
        constexpr int kCallers = 4;
        std::vector<std::thread> callers;
        std::vector<int> bad(kCallers, 0);
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < 6; ++round) {
                    const int w = 17 + 16 * ((c + round) % 4), h = 9 + 7 * round;
                    const uint32_t seed = uint32_t(c * 100 + round);
                    std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.45, seed);
                    const bool multi = (round & 1) != 0;
                    if (multi)
                        for (size_t i = 0; i < img.size(); ++i) img[i] = img[i] ? uint8_t(1 + i % 3) : 0;
                    for (uint32_t conn : {4u, 8u}) {
                        Labelled p, m;
                        qxtest::label(img.data(), w, w, h, conn, p, Form::kPlain, multi);
                        qxtest::label(img.data(), w, w, h, conn, m, Form::kMt, multi, pool.handle(), threads);
                        if (!p.model || !m.model || !sameModel(p.model, m.model)) ++bad[size_t(c)];
                    }
                }
            });
        for (std::thread& t : callers) t.join();
        for (int c = 0; c < kCallers; ++c) EXPECT_EQ(bad[size_t(c)], 0) << "caller " << c << " threads " << threads;
    }
}

// Filled images of one pixel, one row, one column and full rectangles at
// widths around the vector widths: one domain of every pixel in every form,
// its outer chain code walking the rectangle's border once (2 (w - 1) +
// 2 (h - 1) moves; a line out and back), and no hole.
TEST(HostileRegionBorders, FilledImagesAtEveryShape) {
    const int sizes[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 64, 65};
    Pool pool(3);
    for (int w : sizes)
        for (int h : {1, 2, 3, 17, 33}) {
            const std::vector<uint8_t> img(size_t(w) * h, 1);
            for (Form f : {Form::kPlain, Form::kSse, Form::kMt})
                for (uint32_t conn : {4u, 8u}) {
                    Labelled L;
                    qxtest::label(img.data(), w, w, h, conn, L, f, false, pool.handle(), 3);
                    ASSERT_NE(L.model, nullptr);
                    ASSERT_EQ(L.model->domainCount, 1) << w << "x" << h;
                    uint32_t area = 0;
                    QXBI_RECT rc;
                    _QXBI_DomainBoundRectAndArea(&L.model->domains[0], &area, &rc);
                    EXPECT_EQ(area, uint32_t(w * h));
                    EXPECT_EQ(rc.x, 0);
                    EXPECT_EQ(rc.y, 0);
                    EXPECT_EQ(rc.width, w);
                    EXPECT_EQ(rc.height, h);
                }
            Labelled L;
            qxtest::label(img.data(), w, w, h, 8, L);
            QXBI_RECT rc;
            std::vector<uint8_t> model, mask;
            const QXBI_CHAIN_CODE* cc = qxtest::domainChainCode(&L.model->domains[0], model, mask, rc);
            const uint32_t want = (w == 1 || h == 1) ? uint32_t(2 * (w - 1) + 2 * (h - 1)) : uint32_t(2 * (w + h) - 4);
            ASSERT_EQ(cc->count, want) << w << "x" << h;
            int x = cc->x, y = cc->y;
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            for (uint32_t i = 0; i < cc->count; ++i) {
                x += kDx[cc->codes[i]], y += kDy[cc->codes[i]];
                ASSERT_TRUE(x == 0 || y == 0 || x == w - 1 || y == h - 1) << w << "x" << h << " move " << i;
                ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h);
            }
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            // Its spans fill back the whole image, in a count image and an
            // image of exactly w x h.
            std::vector<uint8_t> counts(size_t(w) * h, 0), fill(size_t(w) * h, 0);
            std::vector<int16_t> pts(size_t(2) * 2 * (w + h) * 2 + 4);
            QXBI_SEGMENT_TABLE spans{0, reinterpret_cast<int16_t(*)[2]>(pts.data())};
            QXBI_REG_GetSegmentTableMask(cc, counts.data(), uint32_t(w), &spans);
            ASSERT_EQ(spans.count, 2 * h) << w << "x" << h;
            QXBI_REG_FillContour(fill.data(), uint32_t(w), &spans);
            for (size_t i = 0; i < fill.size(); ++i) ASSERT_EQ(fill[i], 255) << w << "x" << h << " at " << i;
            float circ = -1;
            uint64_t cb = 0;
            _QXBI_DomainCircularityBufferSize(QXBI_SIZE{w, h}, &cb);
            std::vector<uint64_t> cbuf(cb / 8 + 1);
            _QXBI_DomainCircularity(&L.model->domains[0], &circ, reinterpret_cast<uint8_t*>(cbuf.data()));
            // area / (pi m): the centre lies at (w / 2, h / 2) in the frame of
            // the pixels' top-left corners, the farthest contour pixel at (0, 0).
            const double cx = w / 2.0, cy = h / 2.0;
            const double m = cx * cx + cy * cy;
            const double wantC = w * h == 1 ? 1.0 : std::min(1.0, double(w) * h / (3.14159265358979 * m));
            EXPECT_NEAR(circ, wantC, 1e-5 * wantC) << w << "x" << h;

            uint64_t hm = 0, hb = 0;
            _QXBI_FindHoleModelSize_8u(QXBI_SIZE{w, h}, &hm);
            _QXBI_FindHoleBufferSize_8u(QXBI_SIZE{w, h}, &hb);
            std::vector<uint8_t> hmodel(hm), hbuf(hb);
            QXBI_DOMAIN_ARRAY* holes = nullptr;
            _QXBI_FindHole_8u_C1R(img.data(), w, QXBI_SIZE{w, h}, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(hmodel.data()),
                                  hbuf.data(), &holes);
            ASSERT_NE(holes, nullptr);
            EXPECT_EQ(holes->domainCount, 0) << w << "x" << h;
        }
}

// A ring along every border of the image: one domain, one hole of every
// inner pixel, and filling the holes gives the full image.
TEST(HostileRegionBorders, RingAlongEveryBorder) {
    for (int w : {3, 4, 16, 17, 33})
        for (int h : {3, 5, 18}) {
            std::vector<uint8_t> img(size_t(w) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) img[size_t(y) * w + x] = 1;
            const QXBI_SIZE s{w, h};
            uint64_t hm = 0, hb = 0;
            _QXBI_FindHoleModelSize_8u(s, &hm);
            _QXBI_FindHoleBufferSize_8u(s, &hb);
            std::vector<uint8_t> hmodel(hm), hbuf(hb);
            QXBI_DOMAIN_ARRAY* holes = nullptr;
            _QXBI_FindHole_8u_C1R(img.data(), w, s, reinterpret_cast<QXBI_DOMAIN_ARRAY*>(hmodel.data()), hbuf.data(),
                                  &holes);
            ASSERT_NE(holes, nullptr);
            ASSERT_EQ(holes->domainCount, 1) << w << "x" << h;
            uint32_t area = 0;
            _QXBI_DomainArea(&holes->domains[0], &area);
            EXPECT_EQ(area, uint32_t((w - 2) * (h - 2)));
            uint64_t fb = 0;
            _QXBI_FillHoleRegionBufferSize_8u(s, &fb);
            std::vector<uint8_t> fbuf(fb), dst(size_t(w) * h, 7);
            _QXBI_FillHoleRegion_8u_C1R(img.data(), w, dst.data(), w, s, fbuf.data());
            for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], 1) << w << "x" << h << " at " << i;
        }
}

}  // namespace
