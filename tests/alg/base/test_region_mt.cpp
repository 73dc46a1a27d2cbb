// The plain, SSE and pooled labellings give byte-identical models.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qxb_threadpool.h"
#include "qxbi_region.h"
#include "test_region_util.h"

namespace {

using qxtest::Form;
using qxtest::Labelled;

// Compares two models field by field; table entries as run indices.
::testing::AssertionResult sameModel(const QXBI_DOMAIN_ARRAY* a, const QXBI_DOMAIN_ARRAY* b) {
    // The header is checked first because the memcmp lengths below use a's counts, which apply to
    // b only once they are equal.
    if (a->width != b->width || a->height != b->height || a->domainCount != b->domainCount ||
        a->runCount != b->runCount)
        return ::testing::AssertionFailure() << "header differs: domains " << a->domainCount << " vs " << b->domainCount
                                             << ", runs " << a->runCount << " vs " << b->runCount;
    if (std::memcmp(a->runsPerRow, b->runsPerRow, a->height * sizeof(uint32_t)) != 0)
        return ::testing::AssertionFailure() << "runs per row differ";
    // Runs are compared byte by byte, so coordinates, labels and next links must all agree.
    if (std::memcmp(a->runs, b->runs, a->runCount * sizeof(QXBI_DOMAIN_RUN)) != 0)
        return ::testing::AssertionFailure() << "runs differ";
    // Each domain points into its own model's runs block. Comparing offsets from runs makes the
    // models comparable across blocks.
    for (int k = 0; k < a->domainCount; ++k)
        if (a->domains[k] - a->runs != b->domains[k] - b->runs)
            return ::testing::AssertionFailure() << "domain " << k << " differs";
    return ::testing::AssertionSuccess();
}

class Pool {
public:
    explicit Pool(uint32_t threads) {
        uint32_t size = 0, align = 0;
        EXPECT_EQ(QXB_THREADPOOL_GetMemSize(threads, &size, &align), 0u);
        // The size and alignment come from GetMemSize, and the pool is built inside this block.
        mem_ = static_cast<uint8_t*>(aligned_alloc(align, size));
        EXPECT_EQ(QXB_THREADPOOL_Create(int32_t(threads), mem_, size, align, &h_), 0u);
    }
    ~Pool() {
        // Destroy comes before free because the pool's state lives in mem_.
        QXB_THREADPOOL_Destroy(h_);
        free(mem_);
    }
    QXB_THREADPOOL_HANDLE handle() const { return h_; }

private:
    uint8_t* mem_ = nullptr;
    QXB_THREADPOOL_HANDLE h_ = nullptr;
};

TEST(RegionLabelMt, FormsAreByteIdentical) {
    // The widths sit just below, at and just above multiples of 16 and 64.
    const int widths[] = {1, 15, 16, 17, 63, 64, 65, 129};
    // Odd heights do not split evenly among up to 8 threads, and height 1 gives a single row.
    const int heights[] = {1, 23, 25, 97};
    for (uint32_t threads = 1; threads <= 8; ++threads) {
        Pool pool(threads);
        // Each thread count starts from its own seed, so every pool size sees different images.
        uint32_t seed = threads * 1000;
        for (int w : widths)
            for (int h : heights) {
                // Density cycles through nine values by seed % 9. Seed 1000 gives 1000 % 9 = 1, so
                // 0.1 + 0.8/8 = 0.2.
                const double density = 0.1 + 0.8 * double(seed % 9) / 8.0;
                // Foreground values other than 1 must also count as set. Seed 1000 gives 1; seed
                // 1001 gives 2.
                const uint8_t one = uint8_t(1 + seed % 200);
                std::vector<uint8_t> img = qxtest::randomBinary(w, h, density, seed, one);
                ++seed;
                for (bool multi : {false, true}) {
                    // The single-class pass runs first on the untouched image. The multi pass then
                    // rewrites it in place into classes 1 to 3 by pixel index.
                    if (multi)
                        for (size_t i = 0; i < img.size(); ++i) img[i] = img[i] ? uint8_t(1 + i % 3) : 0;
                    for (uint32_t conn : {4u, 8u}) {
                        Labelled p, s, m;
                        // The plain model is the reference, and the SSE and pooled models are each
                        // compared with it.
                        qxtest::label(img.data(), w, w, h, conn, p, Form::kPlain, multi);
                        qxtest::label(img.data(), w, w, h, conn, s, Form::kSse, multi);
                        qxtest::label(img.data(), w, w, h, conn, m, Form::kMt, multi, pool.handle(), threads);
                        ASSERT_TRUE(sameModel(p.model, s.model)) << w << "x" << h << " multi " << multi;
                        ASSERT_TRUE(sameModel(p.model, m.model))
                            << w << "x" << h << " multi " << multi << " threads " << threads;
                    }
                }
            }
    }
}

TEST(RegionLabelMt, NullPoolRunsSerially) {
    const std::vector<uint8_t> img = qxtest::randomBinary(40, 30, 0.5, 3);
    Labelled p, m;
    qxtest::label(img.data(), 40, 40, 30, 8, p);
    // The thread count of 4 is given with a null pool, and the model must still match the plain
    // one.
    qxtest::label(img.data(), 40, 40, 30, 8, m, Form::kMt, false, nullptr, 4);
    EXPECT_TRUE(sameModel(p.model, m.model));
}

// Beyond 65536 columns or rows the pooled labelling covers the same first
// 65536 as the serial one.
TEST(RegionLabelMt, ImagesBeyondRunCoordinatesMatchSerial) {
    Pool pool(4);
    // Each case exceeds 65536 along one axis only.
    const int sizes[][2] = {{70000, 3}, {3, 70000}};
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const std::vector<uint8_t> img = qxtest::randomBinary(w, h, 0.3, 11);
        for (bool multi : {false, true}) {
            Labelled p, m;
            qxtest::label(img.data(), w, w, h, 8, p, Form::kPlain, multi);
            qxtest::label(img.data(), w, w, h, 8, m, Form::kMt, multi, pool.handle(), 4);
            // The extent is clamped to 65536: a width of 70000 gives 65536, and a width of 3 stays
            // 3.
            EXPECT_EQ(m.model->width, 65536u > uint32_t(w) ? uint32_t(w) : 65536u);
            EXPECT_EQ(m.model->height, 65536u > uint32_t(h) ? uint32_t(h) : 65536u);
            EXPECT_TRUE(sameModel(p.model, m.model)) << w << "x" << h << " multi " << multi;
        }
    }
}

// Worst case on the pool: a tall checkerboard at connectivity 4 fills the run
// capacity exactly; the runs are written in place inside the model.
TEST(RegionLabelMt, WorstCaseInPlace) {
    Pool pool(4);
    const int w = 7, h = 301;
    std::vector<uint8_t> img(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t(((x + y) & 1) == 0);
    Labelled p, m;
    qxtest::label(img.data(), w, w, h, 4, p);
    qxtest::label(img.data(), w, w, h, 4, m, Form::kMt, false, pool.handle(), 4);
    EXPECT_TRUE(sameModel(p.model, m.model));
    // 7 × 301 = 2107 cells, and (2107 + 1) / 2 = 1054 of them have even x + y, since cell (0, 0)
    // is set.
    EXPECT_EQ(m.model->domainCount, (w * h + 1) / 2);
}

}  // namespace
